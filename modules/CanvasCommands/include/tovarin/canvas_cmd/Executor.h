#pragma once

// The canvas command executor: one worker thread replays the Canvas 2D commands of every connected
// realm on a back end, keeps the journal and CPU snapshots from which any canvas can be rebuilt on
// the CPU, moves failed canvases to a per-client CPU fallback and the whole executor to the CPU
// after device loss, answers reads, snapshots, captures and presents, and bounds each realm's
// memory through its ledger. Realms reach it through one Client each.

#include "tovarin/canvas_cmd/Exchange.h"
#include "tovarin/canvas_cmd/MemoryLedger.h"
#include "tovarin/canvas_cmd/Op.h"
#include "tovarin/canvas_cmd/Replayer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::canvas_cmd {

struct ExecutorOptions {
    bool presentCheckpoints = true;
    bool presentationExports = false;
    std::uint64_t checkpointIntervalMs = 500;
    std::uint64_t journalByteLimit = 67108864;
    std::uint64_t journalOpLimit = 65536;
    std::uint64_t clientBudget = 805306368;
    std::uint64_t captureBudget = 268435456;
    std::function<std::chrono::steady_clock::time_point()> clock;
};

struct ExecutorStats {
    std::uint64_t queuedBytes = 0;
    std::uint64_t queuedOps = 0;
    std::uint64_t journalBytes = 0;
    std::uint64_t heldBytes = 0;
    std::uint64_t fallbackBytes = 0;
    std::uint64_t capturePins = 0;
    std::uint64_t capturePinBytes = 0;
    std::uint64_t executorDemotions = 0;
    std::uint64_t journaledOps = 0;
    std::uint64_t fallbackOps = 0;
    std::uint64_t deadlineCheckpoints = 0;
    std::uint64_t budgetUnresolved = 0;
    std::uint64_t maintenanceFailures = 0;
    std::uint64_t uncapturedErrors = 0;
    std::uint64_t versionReads = 0;
    std::uint64_t primarySnapshots = 0;
    std::uint64_t reads = 0;
    // Snapshots that copied only what changed since an earlier one, and the bytes all copied.
    std::uint64_t partialSnapshots = 0;
    std::uint64_t snapshotCopiedBytes = 0;
};

class Executor final {
public:
    struct State;
    struct Completion;

    class Client final {
    public:
        class PresentTicket {
        public:
            PresentTicket() = default;
            PresentTicket(PresentTicket&&) noexcept = default;
            PresentTicket& operator=(PresentTicket&&) noexcept = default;
            PresentTicket(const PresentTicket&) = delete;
            PresentTicket& operator=(const PresentTicket&) = delete;
            [[nodiscard]] bool empty() const noexcept { return !completion_; }

        private:
            friend class Client;
            explicit PresentTicket(std::shared_ptr<Completion> completion) : completion_(std::move(completion)) {}
            std::shared_ptr<Completion> completion_;
        };

        Client(std::shared_ptr<State> state, std::uint64_t id, std::shared_ptr<std::atomic<std::uint64_t>> failureEpoch);
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        void record(Op op, RecordMeta meta);
        void record(Op op);
        [[nodiscard]] PresentTicket beginPresent(std::span<const std::uint64_t> canvases);
        [[nodiscard]] std::vector<PresentedCanvas> collectPresent(PresentTicket ticket);
        [[nodiscard]] std::vector<PresentedCanvas> present(std::span<const std::uint64_t> canvases);
        [[nodiscard]] std::shared_ptr<const DecodedImage> snapshot(std::uint64_t canvas);
        [[nodiscard]] std::shared_ptr<const DecodedImage> snapshotForDemotion(std::uint64_t canvas);
        [[nodiscard]] ReadResult read(std::uint64_t canvas, Rect rect);
        [[nodiscard]] ImageResult<CanvasSourceBinding> captureSource(std::uint64_t canvas, CaptureLifetime lifetime);
        [[nodiscard]] ImageResult<std::shared_ptr<const DecodedImage>>
        materializeCpu(const CanvasSourceBinding& binding, const std::atomic<bool>* cancel);
        void release(std::uint64_t canvas);
        void release(std::span<const std::uint64_t> canvases);
        // Accepts no further commands; this client's queued and in-flight work fails with
        // "canvas2d: cancelled". Idempotent, never throws.
        void close() noexcept;
        void throwPendingError();
        [[nodiscard]] bool hasPendingError() const;
        [[nodiscard]] ExecutorStats stats() const;
        [[nodiscard]] std::optional<std::string> canvasFailure(std::uint64_t canvas) const;
        [[nodiscard]] std::vector<std::uint64_t> failedCanvases() const;
        [[nodiscard]] bool captureLost(const CanvasSourceBinding& binding) const;

        [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
        // Moves whenever one of this client's canvases moves to the CPU fallback; read without a lock.
        [[nodiscard]] std::uint64_t failureEpoch() const noexcept { return failureEpoch_->load(); }
        // Closed, released, or its executor stopping.
        [[nodiscard]] bool closed() const;

    private:
        std::shared_ptr<State> state_;
        std::uint64_t id_;
        std::shared_ptr<std::atomic<std::uint64_t>> failureEpoch_;
    };

    static std::shared_ptr<Executor> create(std::unique_ptr<Replayer> primary,
                                            std::function<std::unique_ptr<Replayer>()> cpuFallbackFactory,
                                            std::function<void(std::string_view)> log, ExecutorOptions options);
    static std::shared_ptr<Executor> create(std::unique_ptr<Replayer> primary,
                                            std::function<std::unique_ptr<Replayer>()> cpuFallbackFactory,
                                            std::function<void(std::string_view)> log);
    // Over CPU back ends, with the default options.
    static std::shared_ptr<Executor> create();
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Registers a realm; the ledger may be empty, else it must be owned by a shared pointer
    // (std::bad_weak_ptr). After shutdown: std::runtime_error "canvas2d: cancelled".
    [[nodiscard]] std::shared_ptr<Client> connect(std::uint64_t realmId, std::shared_ptr<RealmMemoryLedger> ledger);
    // Cancels all pending work and joins the worker; safe to call more than once.
    void shutdown();
    [[nodiscard]] ExecutorStats stats() const;
    // Clients connected and not closed.
    [[nodiscard]] std::size_t openClients() const;

private:
    explicit Executor(std::shared_ptr<State> state) noexcept;
    std::shared_ptr<State> state_;
};

} // namespace tovarin::canvas_cmd
