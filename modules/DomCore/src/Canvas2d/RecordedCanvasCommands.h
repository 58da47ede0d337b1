#pragma once

// The queue of recorded draws of one CPU canvas. The realm thread records closures that each call one
// paint operation; one background task on the raster worker pool drains them in recording order while
// the script goes on, started once a few are queued. Reads of the canvas's pixels and presentations
// settle the queue first (flush).
// Record, flush and beginPresentation belong to the owner's thread; the drain runs on a pool worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace tovarin::dom_core::detail {

// A draw that reads and writes only its own rows' pixels, through runPathRasterRows alone, may run
// in bands: once per band with a PathRasterBandScope, leaving the revision alone; `settle` then
// runs once with whether any band wrote. Run whole (a short run), it is an ordinary draw. Without
// `settle` the draw is a barrier and runs whole.
struct RecordedCanvasBanding {
    std::uint32_t width = 0, height = 0; // the raster's extent when recorded
    // The rows the draw can write, end exclusive: a band outside them skips the draw (most of a
    // sprite batch's draws reach one band of several).
    std::uint32_t top = 0, bottom = std::numeric_limits<std::uint32_t>::max();
    std::function<void(bool)> settle;
};

// Storage for recorded draws' closures, kept by the thread that frees it for the closures it makes
// next. A sprite engine records and frees thousands a frame, and a batch's closures come back
// together: the allocator keeps a few blocks of a size at hand, and served most of them from its
// slow bins, about a tenth of the realm thread's time on a frame of 5,000 sprites.
void* takeRecordedDrawStorage(std::size_t bytes);
void giveRecordedDrawStorage(void* storage, std::size_t bytes) noexcept;

// A draw's closure whose storage comes from there: std::function makes and frees it with these.
template <class Draw> struct PooledRecordedDraw {
    Draw draw;
    bool operator()() { return draw(); }
    static void* operator new(std::size_t bytes) { return takeRecordedDrawStorage(bytes); }
    static void operator delete(void* storage, std::size_t bytes) noexcept { giveRecordedDrawStorage(storage, bytes); }
};

class RecordedCanvasCommands {
public:
    using Banding = RecordedCanvasBanding;

    // Shared by the owner and the drain task, so it outlives the owner while a drain runs.
    struct State {
        struct Command {
            std::function<bool()> draw; // returns whether it wrote
            std::uint64_t sequence = 0;
            Banding banding;
            std::uint64_t bytes = 0; // as recorded
        };
        std::mutex mutex; // guards every field below
        std::condition_variable settled; // a drain found the queue empty
        std::deque<Command> commands;    // oldest first
        std::uint64_t sequence = 0;          // number of the last recorded command
        std::uint64_t presentationMark = 0;  // sequence when the last presentation began
        std::uint64_t pendingBytes = 0;      // payload recorded since the queue last ran empty
        std::uint64_t pendingCount = 0;      // commands recorded since the queue last ran empty
        std::uint64_t pendingPixels = 0;     // the pixels they may touch
        bool draining = false;               // a drain task is submitted or running
        // The drain left a short run of banded draws queued to grow into a larger batch. Written
        // under the lock; the owner also reads it without, to hand a held run its next draws at once.
        std::atomic<bool> held{false};
        unsigned flushing = 0;               // flushes waiting for the queue to run empty
        bool dirty = false;                  // a command recorded after the mark wrote
        std::exception_ptr failure;          // the first exception since the last flush
        // Drawn closures (and settle steps) waiting to be freed on the owner's thread.
        std::vector<std::function<bool()>> retired;
        std::vector<std::function<void(bool)>> retiredSettles;
        // Set (any thread, no lock) when the script waiting for the queued draws was interrupted:
        // the running draw stops at its next row and the drain drops the rest.
        std::atomic<bool> abandoned{false};
    };

    // How far recording may run ahead of drawing before it settles the queue.
    static constexpr std::uint64_t pendingByteBudget = 8388608;
    static constexpr std::uint64_t pendingCommandBudget = 1024;
    // A drain starts once this many draws, this many bytes of them or draws over this many pixels
    // are queued (or at a flush). A sprite engine's small draws drain faster than they are recorded:
    // started at 32, about twice as many drains each woke a worker that ran the queue dry and slept.
    // A small text drawn on the realm's thread instead of queued for a worker was measured: no faster.
    static constexpr std::size_t drainStartCount = 128;
    static constexpr std::uint64_t drainStartBytes = 262144;
    static constexpr std::uint64_t drainStartPixels = 262144;
    // Draws the owner keeps before handing them to the queue under one lock: taken a draw at a time,
    // the lock's two atomic operations met the drain's on the same line at most of a sprite engine's
    // draws. A divisor of drainStartCount, so a batch still starts the drain at the same draw.
    static constexpr std::size_t stagedHandOver = 16;
    // Fewer consecutive banded draws than this run one after another on the draining worker.
    static constexpr std::size_t bandedBatchMinimum = 16;
    // A run of banded draws alone in the queue, shorter than this, waits for more draws or a flush:
    // each batch wakes a worker (and the whole pool when a flush waits for it), and a sprite engine's
    // frame sent as batches of the few draws queued at a time spent a quarter of the pool's time
    // waking and waiting.
    static constexpr std::size_t bandedBatchTarget = 256;

    RecordedCanvasCommands();
    // Waits for the drain; a pending exception is dropped.
    ~RecordedCanvasCommands();
    RecordedCanvasCommands(const RecordedCanvasCommands&) = delete;
    RecordedCanvasCommands& operator=(const RecordedCanvasCommands&) = delete;

    // Appends a draw; bytes is the size of the data the closure holds, pixels the area it may touch.
    // Returns the result of the flush that the pending budget forced, or false when none was needed.
    bool record(std::function<bool()> draw, unsigned long bytes, Banding banding = {},
                std::uint64_t pixels = 0);
    // Waits until the queue ran empty; rethrows the first exception a command threw since the last
    // flush, else returns whether a command recorded after the presentation mark wrote, and clears it.
    // Called by script whose execution is then interrupted (its watchdog deadline passes, its realm
    // is terminated), it abandons the queued draws, waits for the drain to stop and throws
    // std::runtime_error naming the time limit.
    bool flush();
    // Runs `draw` at once on the owner's thread when nothing is queued or drawing, as the drain
    // would have run it had it been recorded (its failure waits for the next flush); returns false,
    // running nothing, otherwise. A large copy is then made once, from its source into the raster.
    bool drawIfIdle(const std::function<bool()>& draw);
    // Commands recorded so far belong to the presentation being built: they no longer raise dirty.
    void beginPresentation();
    // Keeps `target` (what the draws recorded from now on write into: a raster's owner, a count)
    // alive until a flush has drawn them, once however many draws use it; an expired or empty one
    // is not kept.
    template <class T> void keepTarget(const std::weak_ptr<T>& target) {
        if (!keeps(target)) {
            keepOne(target.lock());
        }
    }
    template <class T> void keepTarget(const std::shared_ptr<T>& target) {
        if (!keeps(target)) {
            keepOne(target);
        }
    }
    // Whether the drain left a short banded run queued for more draws.
    bool holdsDrawsForTesting() const;
    // How many targets the queue keeps alive.
    std::size_t keptTargetsForTesting() const { return kept_.size(); }

private:
    // Submits the drain task (lock held on entry, released on return).
    void startDrain(std::unique_lock<std::mutex>& lock);
    // Moves the staged draws onto the queue (lock held); returns whether each joins a held run.
    bool handOver();
    // Starts the drain when a batch, a large draw or a held run's completion is queued (lock held
    // on entry, released when it starts one).
    void startIfDue(std::unique_lock<std::mutex>& lock, bool joinsHeld);
    // Takes the drawn closures (lock held), then frees them (lock released), keeping both vectors'
    // storage for the next swap.
    void takeRetired();
    void releaseRetired() noexcept;

    template <class Pointer> bool keeps(const Pointer& target) const {
        for (const std::shared_ptr<const void>& kept : kept_) {
            if (!kept.owner_before(target) && !target.owner_before(kept)) {
                return true;
            }
        }
        return false;
    }
    void keepOne(std::shared_ptr<const void> target);

    std::shared_ptr<State> state_;
    // The targets of the draws recorded since the last flush that left the queue empty (the
    // owner's; let go only after such a flush, or after the destructor's).
    std::vector<std::shared_ptr<const void>> kept_;
    // The owner's: no draw was recorded or run since a flush left the queue empty.
    bool settled_ = true;
    std::vector<std::function<bool()>> released_;
    std::vector<std::function<void(bool)>> releasedSettles_;
    // Recorded draws not yet on the queue (the owner's), their bytes and pixels, and the queue's
    // pending count and bytes when last seen: the drain only lowers them, so a draw that fits the
    // budgets with those fits them when it is handed over.
    std::vector<State::Command> staged_;
    std::uint64_t stagedBytes_ = 0;
    std::uint64_t stagedPixels_ = 0;
    std::uint64_t seenCount_ = 0;
    std::uint64_t seenBytes_ = 0;
    // The last recorded draw's banding: a held run ends with it, so a draw banded alike joins the run.
    bool lastBanded_ = false;
    std::uint32_t lastWidth_ = 0, lastHeight_ = 0;
};

} // namespace tovarin::dom_core::detail
