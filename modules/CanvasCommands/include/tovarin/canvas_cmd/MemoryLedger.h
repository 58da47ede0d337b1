#pragma once

// The per-realm ledger of native memory that canvas work and decoded bitmaps are charged to. One
// ledger per realm, shared by the DOM core and the canvas executor; charges are move-only tokens
// that give their bytes back when destroyed.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tovarin::canvas_cmd {

// Indexes the ledger's per-category figures. The executor charges 0 (GPU bytes), 2 (held and
// fallback pixels), 3 (journal), 4 (queued commands) and 5 (captures); 1 is CPU pixels handed out
// (materialised canvases, decoded bitmaps); 6 and 7 are the DOM core's.
enum class MemoryCategory : std::uint8_t {
    Gpu = 0,
    CpuPixels = 1,
    Held = 2,
    Journal = 3,
    Queued = 4,
    Captures = 5,
    DomCore6 = 6,
    DomCore7 = 7,
};
inline constexpr std::size_t kMemoryCategoryCount = 8;

struct MemoryLedgerFigures {
    std::uint64_t limit = 0; // the realm's overall limit
    std::uint64_t secondLimit = 0;
    std::uint64_t thirdLimit = 0;
    std::uint64_t total = 0;
    std::array<std::uint64_t, kMemoryCategoryCount> categories{};
    std::uint64_t refusedCharges = 0;
};

class RealmMemoryLedger final : public std::enable_shared_from_this<RealmMemoryLedger> {
public:
    // Bytes charged under one category; released (subtracted again) when destroyed or moved over.
    class Charge {
    public:
        Charge() = default;
        Charge(Charge&& other) noexcept;
        Charge& operator=(Charge&& other) noexcept;
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge();

        [[nodiscard]] const std::shared_ptr<RealmMemoryLedger>& ledger() const noexcept { return ledger_; }
        [[nodiscard]] MemoryCategory category() const noexcept { return category_; }
        [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
        // Moves the charge to `bytes`, adding the difference (wrapping) to its category and the total.
        void adjust(std::uint64_t bytes) noexcept;

    private:
        friend class RealmMemoryLedger;
        Charge(std::shared_ptr<RealmMemoryLedger> ledger, MemoryCategory category, std::uint64_t bytes) noexcept
            : ledger_(std::move(ledger)), category_(category), bytes_(bytes) {}
        void release() noexcept;

        std::shared_ptr<RealmMemoryLedger> ledger_;
        MemoryCategory category_ = MemoryCategory::Gpu;
        std::uint64_t bytes_ = 0;
    };

    RealmMemoryLedger(std::uint64_t limit, std::uint64_t secondLimit, std::uint64_t thirdLimit) noexcept;

    // Adds `bytes` to the category and the total. The ledger must be owned by a shared pointer
    // (std::bad_weak_ptr otherwise, nothing charged); a category outside the eight throws
    // std::invalid_argument.
    [[nodiscard]] Charge charge(MemoryCategory category, std::uint64_t bytes);
    // Charges only when the total stays within the overall limit and the category within the second
    // limit; a refusal is counted and gives nothing.
    [[nodiscard]] std::optional<Charge> chargeWithinLimits(MemoryCategory category, std::uint64_t bytes);
    // Counts a charge its caller refused for lack of room.
    void noteRefusedCharge() noexcept;
    [[nodiscard]] MemoryLedgerFigures figures() const;

private:
    mutable std::mutex mutex_;
    MemoryLedgerFigures figures_;
};

} // namespace tovarin::canvas_cmd
