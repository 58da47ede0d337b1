#pragma once

// The process-wide arena every physics object lives in, addressed by 32-bit offsets from its base.
// It is one reservation in two regions: script reaches the lower one through the heap views
// (blocks from _malloc and data the package hands out for reading), while engine objects, with
// their virtual tables and native pointers, live above it where no view reaches. Allocation is
// first-fit by address over an index of free blocks (the engine's small blocks, and values script
// constructs, are kept on release for the next of their layout); every live block has an allocation record
// whose generation turns zero when the block is released, so wrappers can tell a stale block.
// All operations take one mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tovarin::jolt_binding {

// Thrown when the arena cannot supply a block; the message names the size setting.
class ArenaExhaustion : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ArenaAllocationRecord {
    std::uint32_t generation = 0; // 0 once released
    std::uint32_t address = 0;
    // The arena's own, while the block is taken: its rounded size, and the kept blocks of the
    // pool it goes back to (null: back to the free blocks).
    std::uint32_t size = 0;
    std::vector<ArenaAllocationRecord*>* keptBy = nullptr;
    // Not the arena's: the binding that chains its wrapper entries of the block here (its tag in the
    // high half, the first entry's slot in the low half; 0 while none does). Kept across the
    // record's reuse, for the binding to tell its old entries by generation and address.
    std::atomic<std::uint64_t> wrapperEntries{0};
};

// Live blocks by first address, open addressing with linear probing: the exact lookups a free,
// a release and most wrappers' checks make, without the ordered index's walk.
class ArenaBlockStarts {
public:
    [[nodiscard]] ArenaAllocationRecord* find(std::uint32_t address) const noexcept {
        if (m_slots.empty())
            return nullptr;
        for (std::size_t i = slotOf(address);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.address == address && slot.record != nullptr)
                return slot.record;
            if (slot.record == nullptr)
                return nullptr;
        }
    }
    void insert(ArenaAllocationRecord* record);
    void erase(std::uint32_t address) noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return m_count; }

private:
    struct Slot {
        std::uint32_t address = 0;
        ArenaAllocationRecord* record = nullptr; // null: empty
    };
    [[nodiscard]] std::size_t slotOf(std::uint32_t address) const noexcept {
        return (static_cast<std::uint64_t>(address >> 4) * 0x9E3779B97F4A7C15ull >> 32) & m_mask;
    }
    void grow();

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

// First-fit allocation over [begin, end) with free blocks indexed by address and by size class,
// so a request looks at one set head per larger class and scans only its own class.
class FirstFitRange {
public:
    FirstFitRange(std::uint32_t begin, std::uint32_t end);
    // The lowest address whose free block holds `size` bytes at `alignment`; nothing when none.
    [[nodiscard]] std::optional<std::uint32_t> allocate(std::uint32_t size, std::uint32_t alignment);
    // Returns [address, address + size) and merges it with free neighbours.
    void release(std::uint32_t address, std::uint32_t size);
    [[nodiscard]] std::size_t freeBlockCount() const noexcept { return m_byAddress.size(); }

private:
    static unsigned sizeClass(std::uint64_t size) noexcept;
    void insertFree(std::uint32_t address, std::uint32_t size);
    void eraseFree(std::map<std::uint32_t, std::uint32_t>::iterator block);

    std::map<std::uint32_t, std::uint32_t> m_byAddress; // address -> size
    std::set<std::uint32_t> m_classes[33];               // addresses of free blocks by floor(log2(size))
};

class ArenaHeap {
public:
    enum class Region : std::uint8_t { Script, Engine };

    struct Allocation {
        std::uint32_t address = 0;
        ArenaAllocationRecord* record = nullptr;
        std::uint32_t generation = 0;
    };

    // Released blocks of one value layout, kept for the next value of that layout; they go back
    // to the free blocks only when an allocation would otherwise fail.
    struct ValuePool {
        std::size_t size = 0;
        std::size_t alignment = 0;
        Region region = Region::Engine;
        std::vector<ArenaAllocationRecord*> dead;
    };

    // The process's arena, reserved on first use: TOVARIN_JOLT_ARENA_BYTES (16 MiB to 1 GiB,
    // default 512 MiB), a quarter of it script-visible. Throws std::invalid_argument for a setting
    // out of range and std::bad_alloc when the reservation fails.
    static ArenaHeap& instance();
    // The size setting: decimal digits only, within [16777216, 1073741824]; std::invalid_argument
    // naming the setting otherwise.
    [[nodiscard]] static std::size_t parseArenaBytes(std::string_view text);
    // A separate arena (tests).
    ArenaHeap(std::size_t totalBytes, std::size_t scriptBytes);
    ~ArenaHeap();
    ArenaHeap(const ArenaHeap&) = delete;
    ArenaHeap& operator=(const ArenaHeap&) = delete;

    [[nodiscard]] std::uint8_t* base() const noexcept { return m_base; }
    [[nodiscard]] std::size_t totalBytes() const noexcept { return m_total; }
    [[nodiscard]] std::size_t scriptBytes() const noexcept { return m_script; }
    // The pointer at `address`, null at or beyond the end; no liveness check.
    [[nodiscard]] void* data(std::uint32_t address) const noexcept {
        return address < m_total ? m_base + address : nullptr;
    }
    [[nodiscard]] bool contains(const void* pointer) const noexcept {
        auto* p = static_cast<const std::uint8_t*>(pointer);
        return p >= m_base && p < m_base + m_total;
    }
    [[nodiscard]] std::uint32_t addressOf(const void* pointer) const noexcept {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(pointer) - m_base);
    }

    // A block of `size` bytes (1 when 0); std::invalid_argument for alignment 0 or not a power of
    // two, ArenaExhaustion when no free block fits.
    Allocation allocate(std::size_t size, std::size_t alignment, Region region);
    // As allocate, but a block of up to kReusableBytes (rounded) at an alignment of up to 64 is
    // kept on release for the next request of its rounded size and alignment, as a value pool's;
    // the kept blocks go back to the free blocks only when an allocation would otherwise fail.
    Allocation allocateReusable(std::size_t size, std::size_t alignment, Region region);
    static constexpr std::size_t kReusableBytes = 1024;
    // The pool of one layout, shared by every value class of that size and alignment;
    // std::invalid_argument for a size or alignment of 0.
    ValuePool& valuePool(std::size_t size, std::size_t alignment, Region region);
    // A block of the pool's layout: a kept one (same address, new generation) when there is one.
    Allocation allocateValue(ValuePool& pool);
    // Returns the blocks the pools keep to the free blocks; true when there was one.
    bool reclaimPooled() noexcept;
    // Frees the live block starting at `address`; any other address is ignored. A pooled block
    // stays with its pool.
    void free(std::uint32_t address) noexcept;
    // Frees the block only while its record still has `generation`.
    void release(ArenaAllocationRecord* record, std::uint32_t generation) noexcept;
    // The live block holding `address` (its first byte or an inner one).
    [[nodiscard]] std::optional<Allocation> liveBlockAt(std::uint32_t address) const;
    // The block the calling thread took last from this arena, when it starts at `address` and is
    // still taken: the object an engine call just made (a body) is wrapped without the lock. For
    // blocks only the calling thread frees meanwhile, as a realm's objects are.
    [[nodiscard]] std::optional<Allocation> lastTakenHere(std::uint32_t address) const noexcept;
    [[nodiscard]] std::size_t blockSize(std::uint32_t address) const;
    [[nodiscard]] std::size_t liveBlocks() const;
    [[nodiscard]] std::size_t bytesInUse() const;

private:
    Allocation allocateLocked(std::size_t size, std::size_t alignment, Region region, ValuePool* pool);
    void freeLocked(ArenaAllocationRecord* record) noexcept;
    // Back to the free blocks; `counted` when its bytes still count as in use (not a pool's).
    void returnBlockLocked(ArenaAllocationRecord* record, bool counted) noexcept;
    bool reclaimPooledLocked() noexcept;
    // Notes the block as the calling thread's last taken one.
    Allocation taken(Allocation allocation) const noexcept;

    // Told apart from an arena that lay at the same address before (tests make and end arenas).
    const std::uint64_t m_serial;
    mutable std::mutex m_mutex;
    std::uint8_t* m_base = nullptr;
    std::size_t m_total = 0;
    std::size_t m_script = 0;
    FirstFitRange m_scriptRange;
    FirstFitRange m_engineRange;
    // Every block taken from the free blocks, kept ones included: by address for inner-address
    // lookups, and by first address for exact ones.
    std::map<std::uint32_t, ArenaAllocationRecord*> m_live;
    ArenaBlockStarts m_starts;
    // Blocks liveBlockAt found, by the address asked (a wrapper's object, or a member inside it, is
    // looked up call after call); an entry serves only while its record is still in the index and
    // holds the address, so nothing needs clearing when a block ends.
    static constexpr unsigned kRecentHolderBits = 10;
    mutable ArenaAllocationRecord* m_recentHolders[std::size_t{1} << kRecentHolderBits] = {};
    std::vector<std::unique_ptr<ArenaAllocationRecord[]>> m_recordChunks;
    std::vector<ArenaAllocationRecord*> m_freeRecords;
    std::uint32_t m_nextGeneration = 1;
    std::size_t m_bytesInUse = 0;
    std::map<std::tuple<std::size_t, std::size_t, Region>, std::unique_ptr<ValuePool>> m_pools;
    // allocateReusable's pools by region, alignment 16, 32 or 64, and rounded size / 16 - 1; null
    // until first asked.
    ValuePool* m_reusable[2][3][kReusableBytes / 16] = {};
};

} // namespace tovarin::jolt_binding
