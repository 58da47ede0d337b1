/*
 * Holds the data through which callers hand work to one worker thread and wait for its answer. A
 * Command sits in the State queue until the worker moves it out, publishes its Completion as the
 * one in flight, and settles it, which releases whoever is blocked in wait(). Bytes are counted
 * twice, per client and for the whole executor, so each change must reach both sets of counters.
 * CanvasState records are reached from the worker alone, while ClientState entries are shared
 * under the lock.
 */
#pragma once

// The executor's shared state: what client threads and the worker both touch, under `lock` unless
// a member says otherwise. The worker's own state lives in ExecutorWorker.cpp.

#include "Canvas2d/CanvasDamage.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tovarin::canvas_cmd {

// Cancellation travels as an ordinary exception known by this exact text. Wrapping or prefixing
// the message would turn a cancel into a canvas failure or a counted error.
inline constexpr const char* kCancelled = "canvas2d: cancelled";

[[nodiscard]] inline bool isCancelled(const std::exception& error) {
    return std::string_view(error.what()) == kCancelled;
}

// The image an op draws (DrawImage, DrawImageScaled), or none.
[[nodiscard]] std::shared_ptr<const DecodedImage> imagePixels(const Op& op);
// The op's pattern paint, or null.
[[nodiscard]] const PatternPaint* patternOf(const Op& op);

using WeakOwner = std::weak_ptr<const void>;
using OwnerLess = std::owner_less<WeakOwner>;

struct CanvasKey {
    std::uint64_t client = 0;
    std::uint64_t canvas = 0;
    friend bool operator==(const CanvasKey&, const CanvasKey&) = default;
};
struct CanvasHash {
    // The shift keeps swapped pairs apart: client 1, canvas 2 gives 1 ^ 4 = 5, client 2, canvas 1
    // gives 2 ^ 2 = 0.
    std::size_t operator()(const CanvasKey& key) const noexcept { return key.client ^ (key.canvas << 1); }
};

struct CanvasState {
    // The last checkpoint. Replaying the journal over it rebuilds the canvas; when null, a rebuild
    // starts from a transparent image of width by height.
    std::shared_ptr<const DecodedImage> held;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t generation = 0;
    // Mirrored in the worker's dirtyCount: whoever flips this flag must adjust that count too.
    bool writtenSinceCheckpoint = false;
    bool changedSincePresent = false;
    // Set by an op whose metaFlag is not 0. Checkpoints then take no picture of the canvas, yet
    // still drop its journal entries.
    bool noHistory = false;
    // Set once such a canvas has been read as a draw source; from then on metaFlag no longer
    // brings noHistory back.
    bool snapshotAsSource = false;
    std::optional<std::string> failure;
    std::uint64_t fallbackBytes = 0;
    std::uint32_t snapshotFailures = 0;
    std::chrono::steady_clock::time_point firstSnapshotFailure{};
    // The workSequence of the last counted snapshot failure, so several tries within one command
    // count once.
    std::uint64_t lastFailureSequence = ~0ULL;
    // What the canvas's draws touched since the last present that handed its pixels over (the
    // sequence of that present, while `presented`).
    dom_core::detail::CanvasDamage changed;
    bool presented = false;
    std::uint64_t presentedSequence = 0;

    // The 4ULL comes first so the product is 64-bit: 65536 by 65536 gives 17179869184, where
    // 32-bit arithmetic would give 0.
    [[nodiscard]] std::uint64_t area() const { return 4ULL * width * height; }
    [[nodiscard]] std::uint64_t heldBytes() const { return held ? held->pixels.size() : 0; }
};

// The next generation of a canvas for this op (throws on a bad given generation).
[[nodiscard]] std::uint64_t nextGeneration(const CanvasState& state, const Op& op,
                                           std::optional<std::uint64_t> generation);

struct ClientState {
    // `lost` flips once, by exchange; whoever flips it gives back one of liveTransients, so the
    // slot is not returned twice.
    struct TransientCapture {
        std::atomic<bool> lost{false};
    };
    // Held by shared pointer because a capture handed out can outlive the client's entry.
    struct CapturePins {
        std::atomic<std::uint64_t> liveTransients{0};
        std::atomic<std::uint64_t> pinnedBytes{0};
        std::atomic<std::uint64_t> chargedBytes{0};
        std::deque<std::weak_ptr<TransientCapture>> transients; // the worker's only
    };

    std::shared_ptr<CapturePins> pins;
    std::uint64_t realmId = 0;
    std::shared_ptr<RealmMemoryLedger> ledger;
    // Categories 4 (queued), 3 (journal), 2 (held + fallback), 0 (GPU), in this order.
    RealmMemoryLedger::Charge queuedCharge;
    RealmMemoryLedger::Charge journalCharge;
    RealmMemoryLedger::Charge heldCharge;
    RealmMemoryLedger::Charge gpuCharge;
    std::atomic<std::uint64_t> queuedBytes{0};
    std::atomic<std::uint64_t> queuedOps{0};
    std::atomic<std::uint64_t> journalBytes{0};
    std::atomic<std::uint64_t> heldBytes{0};
    std::atomic<std::uint64_t> fallbackBytes{0};
    // Area of the primary canvases that have history but no held picture.
    std::uint64_t unheldBytes = 0;
    std::uint64_t demotedBytes = 0;
    std::uint64_t gpuBytes = 0;
    std::uint64_t failedCanvasCount = 0;
    bool overBudget = false;
    bool ledgerOverWarned = false;
    bool budgetUnresolvedWarned = false;
    bool budgetRecovering = false;
    std::chrono::steady_clock::time_point recoveryStart{};
    std::unordered_set<std::uint64_t> recoveryDemoted;
    // Canvases moved to the CPU to meet the budget, with the time of the move. Their bytes are
    // discounted for a short window.
    std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> pendingDemotions;
    std::uint32_t opsSincePendingDemotion = 0;
    // Use counts per image: pixels shared by several queued ops are charged once and given back
    // with the last of them.
    std::unordered_map<const DecodedImage*, std::uint64_t> queuedImages;
    std::unordered_map<const DecodedImage*, std::uint64_t> journalImages;
    // The first error of an Apply, kept until a later read, snapshot or present takes it out and
    // throws it.
    std::exception_ptr pendingError;
    std::uint64_t opSequence = 0;
    bool closed = false;
    std::unordered_map<std::uint64_t, std::string> canvasFailures;
    std::shared_ptr<std::atomic<std::uint64_t>> failureEpoch;
};

struct Executor::Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    ReadResult read;
    std::shared_ptr<const DecodedImage> snapshot;
    std::vector<PresentedCanvas> presented;
    ImageResult<CanvasSourceBinding> captured{os::Unexpected(ImageFailure::UnknownVersion)};
    ImageResult<std::shared_ptr<const DecodedImage>> materialized{os::Unexpected(ImageFailure::UnknownVersion)};

    // Only the first result counts.
    void finish(std::exception_ptr failure) {
        std::lock_guard guard(mutex);
        if (!done) {
            error = std::move(failure);
            done = true;
            cv.notify_all();
        }
    }
    template <typename Store>
    void complete(Store&& store) {
        std::lock_guard guard(mutex);
        if (!done) {
            // Runs under the mutex and before `done` is set, so a woken waiter sees the whole
            // result.
            store(*this);
            done = true;
            cv.notify_all();
        }
    }
    // Waits until done; rethrows a stored error. The error is taken out, so that its last holder is
    // the waiter that handles it.
    void wait() {
        std::exception_ptr failure;
        {
            std::unique_lock guard(mutex);
            cv.wait(guard, [&] { return done; });
            failure = std::move(error);
        }
        if (failure) {
            std::rethrow_exception(std::move(failure));
        }
    }
};

enum class CommandKind : std::uint32_t {
    Apply = 0,
    Read = 1,
    Snapshot = 2,
    SnapshotForDemotion = 3,
    Capture = 4,
    MaterializeCpu = 5,
    Present = 6,
    Release = 7,
    ReleaseClient = 8,
};

struct Command {
    CommandKind kind = CommandKind::Apply;
    std::uint64_t client = 0;
    Op op;
    std::uint64_t canvas = 0;
    Rect rect;
    CaptureLifetime lifetime = CaptureLifetime::Transient;
    GpuSource source;
    std::shared_ptr<const DecodedImage> cpuPixels;
    std::vector<std::uint64_t> canvases;
    std::shared_ptr<Executor::Completion> completion;
    std::uint64_t opBytes = 0;
    std::uint64_t sequence = 0;
    std::uint64_t captureEpoch = 0;
    std::uint64_t generation = 0;
    bool hasGeneration = false;
    std::uint8_t metaFlag = 0;
};

struct Executor::State {
    // One charge shared by the transient captures of the same version. The captures own it and the
    // map below only watches it, so it ends with the last capture.
    struct SharedVersionCharge {
        std::optional<RealmMemoryLedger::Charge> charge;
        std::shared_ptr<ClientState::CapturePins> pins;
        std::uint64_t bytes = 0;
        std::weak_ptr<const DecodedImage> pixels;
        ~SharedVersionCharge() {
            if (pins) {
                pins->chargedBytes.fetch_sub(bytes);
            }
        }
    };

    mutable std::mutex lock;
    // Signalled for new work as well as for finished or dequeued work, so a waiter must test its
    // own condition again after waking.
    std::condition_variable changed;
    std::deque<Command> queue;
    std::shared_ptr<Completion> inFlightCompletion;
    std::uint64_t inFlightClient = 0;
    std::atomic<bool> cancel{false};
    std::unordered_map<std::uint64_t, ClientState> clients;
    // Raised when the primary is replaced; a capture stamped with a lower number belongs to the
    // device that was lost.
    std::uint64_t captureFloor = 0;
    // Ordered by owner, not by address, so an aliasing pointer finds the entry of the object that
    // keeps it alive.
    std::map<WeakOwner, std::uint64_t, OwnerLess> captureEpochs;
    std::map<WeakOwner, std::weak_ptr<ClientState::TransientCapture>, OwnerLess> transientCaptures;
    std::map<WeakOwner, std::weak_ptr<SharedVersionCharge>, OwnerLess> sharedVersionCharges;
    std::thread worker;
    std::mutex joinLock;
    std::uint64_t nextClientId = 1;
    bool stopping = false;
    std::atomic<std::uint64_t> queuedBytes{0}, queuedOps{0}, journalBytes{0}, heldBytes{0}, fallbackBytes{0};
    std::atomic<std::uint64_t> executorDemotions{0}, journaledOps{0}, fallbackOps{0}, deadlineCheckpoints{0},
        maintenanceFailures{0}, budgetUnresolved{0}, uncapturedErrors{0}, versionReads{0}, primarySnapshots{0},
        reads{0}, partialSnapshots{0}, snapshotCopiedBytes{0};
    std::function<std::unique_ptr<Replayer>()> cpuFallbackFactory;
    std::function<void(std::string_view)> log;
    ExecutorOptions options;

    void enqueue(Command command);
    // Brings the client's four charges in line with its counters; `lock` held.
    void syncLedger(ClientState& client);
    [[nodiscard]] std::chrono::steady_clock::time_point policyNow() const;
    void run(std::unique_ptr<Replayer> primary);
};

} // namespace tovarin::canvas_cmd
