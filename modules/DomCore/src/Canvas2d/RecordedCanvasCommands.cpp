#include "Canvas2d/RecordedCanvasCommands.h"

#include "tovarin/dom_core/PathRaster.h"
#include "tovarin/js_runtime/ExecutionInterrupt.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <vector>
#include <utility>

namespace tovarin::dom_core::detail {
namespace {

using State = RecordedCanvasCommands::State;

// The queue's lock is held for a few pushes and counters at a time, while the realm thread records
// and the drain takes draws off it hundreds of times a frame: a contender that went straight to sleep
// made the holder's unlock a futex wake, each costing both threads more than the draw's own
// bookkeeping. A contender spins a little first.
void lockQueue(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 64; ++i) {
        if (lock.try_lock())
            return;
        _mm_pause();
    }
    lock.lock();
}

// Ends a command taken off the queue (lock held). The closure, made on the owner's thread, is handed
// back to be freed there: freed here, each of its blocks took the owner's allocator lock from under
// the realm thread as it allocated the next draw's. Its captures (sources, clip caches) still go
// before a flush returns.
void retire(State& state, State::Command& command, bool wrote, const std::exception_ptr& error,
            std::unique_lock<std::mutex>& lock) {
    try {
        state.retired.push_back(std::move(command.draw));
        if (command.banding.settle)
            state.retiredSettles.push_back(std::move(command.banding.settle));
    } catch (...) {
        // No room to hand it back: freed here after all.
        lock.unlock();
        command.draw = nullptr;
        command.banding.settle = nullptr;
        lockQueue(lock);
    }
    if (command.sequence > state.presentationMark)
        state.dirty = state.dirty || wrote;
    if (error && !state.failure)
        state.failure = error;
}

// Runs one draw on the calling thread unless the queue was abandoned; what it threw goes to `error`.
template <class Draw>
bool runOne(State& state, const Draw& draw, std::exception_ptr& error) {
    if (state.abandoned.load(std::memory_order_relaxed))
        return false;
    try {
        const PathRasterAbandonScope abandon(&state.abandoned);
        return draw();
    } catch (...) {
        error = std::current_exception();
        return false;
    }
}

bool bandable(const RecordedCanvasBanding& banding, const RecordedCanvasBanding& first) {
    return banding.settle && banding.width == first.width && banding.height == first.height;
}

bool bandable(const State::Command& command, const State::Command& first) {
    return bandable(command.banding, first.banding);
}

// Runs consecutive banded draws in bands of rows, each band every draw in order: over the pool when
// `wide`, else as one band on this thread.
void runBanded(State& state, std::vector<State::Command>& batch, std::unique_lock<std::mutex>& lock, bool wide) {
    const std::size_t n = batch.size();
    const std::unique_ptr<std::atomic<bool>[]> wrote(new std::atomic<bool>[n]);
    const std::unique_ptr<std::exception_ptr[]> errors(new std::exception_ptr[n]);
    std::mutex errorMutex;
    for (std::size_t i = 0; i < n; ++i)
        wrote[i].store(false, std::memory_order_relaxed);
    const RecordedCanvasBanding& extent = batch.front().banding;
    std::exception_ptr poolError;
    try {
        const PathRasterAbandonScope abandon(&state.abandoned);
        const auto band = [&](std::uint32_t first, std::uint32_t last) {
            const PathRasterBandScope band(first, last);
            for (std::size_t i = 0; i < n; ++i) {
                if (state.abandoned.load(std::memory_order_relaxed))
                    break;
                if (batch[i].banding.bottom <= first || batch[i].banding.top >= last)
                    continue;
                try {
                    if (batch[i].draw())
                        wrote[i].store(true, std::memory_order_relaxed);
                } catch (...) {
                    std::lock_guard errorLock(errorMutex);
                    if (!errors[i])
                        errors[i] = std::current_exception();
                }
            }
            return false;
        };
        if (wide)
            runPathRasterRows(0, extent.height, extent.width, band);
        else
            band(0, extent.height);
    } catch (...) {
        poolError = std::current_exception();
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!errors[i])
            errors[i] = poolError;
        if (errors[i])
            continue;
        try {
            batch[i].banding.settle(wrote[i].load(std::memory_order_relaxed));
        } catch (...) {
            errors[i] = std::current_exception();
        }
    }
    // Handed back under one lock: taken a draw at a time, the realm thread recording the next
    // batch met the lock held at every one of them.
    lockQueue(lock);
    for (std::size_t i = 0; i < n; ++i)
        retire(state, batch[i], wrote[i].load(std::memory_order_relaxed), errors[i], lock);
    lock.unlock();
    batch.clear();
}

// Runs the queue empty with no lock held: one command at a time, or a run of banded draws at once.
void drain(State& state) {
    std::unique_lock lock(state.mutex, std::defer_lock);
    lockQueue(lock);
    std::vector<State::Command> batch;
    while (!state.commands.empty()) {
        if (bandable(state.commands.front(), state.commands.front())) {
            std::size_t run = 1;
            while (run < state.commands.size() && bandable(state.commands[run], state.commands.front()))
                ++run;
            if (run == state.commands.size() && run < RecordedCanvasCommands::bandedBatchTarget &&
                state.flushing == 0 && !state.abandoned.load(std::memory_order_relaxed)) {
                // Held for more: the budgets now count only what is left.
                state.held = true;
                state.draining = false;
                state.pendingCount = run;
                state.pendingBytes = 0;
                for (const State::Command& command : state.commands)
                    state.pendingBytes = command.bytes > std::numeric_limits<std::uint64_t>::max() - state.pendingBytes
                                             ? std::numeric_limits<std::uint64_t>::max()
                                             : state.pendingBytes + command.bytes;
                state.pendingPixels = 0;
                return;
            }
            if (run >= RecordedCanvasCommands::bandedBatchMinimum) {
                for (std::size_t i = 0; i < run; ++i) {
                    batch.push_back(std::move(state.commands.front()));
                    state.commands.pop_front();
                }
                // Over the pool only when a flush waits for it or another batch is queued behind it:
                // drawn while the script records, a batch on this thread alone keeps up with it,
                // and waking the pool for each one (five futex wakes, each a few microseconds in
                // a virtual machine, and the woken threads' switches) was about a sixth of the
                // workers' time on a sprite engine's frame.
                const bool wide = state.flushing != 0 ||
                                  state.commands.size() >= RecordedCanvasCommands::bandedBatchTarget;
                lock.unlock();
                runBanded(state, batch, lock, wide);
                lockQueue(lock);
                continue;
            }
        }
        // Draws that are not banded, a few at a time, taken off the queue and handed back under one
        // lock each way: a draw at a time, the drain and the realm thread recording met at the
        // queue's lock at most draws.
        constexpr std::size_t unbandedTake = 16;
        std::size_t count = 1;
        if (!bandable(state.commands.front(), state.commands.front()))
            while (count < state.commands.size() && count < unbandedTake &&
                   !bandable(state.commands[count], state.commands[count]))
                ++count;
        // Taken into slots of their own, so that taking them allocates nothing.
        std::array<State::Command, unbandedTake> taken;
        for (std::size_t i = 0; i < count; ++i) {
            taken[i] = std::move(state.commands.front());
            state.commands.pop_front();
        }
        lock.unlock();
        std::array<bool, unbandedTake> wrote{};
        std::array<std::exception_ptr, unbandedTake> errors;
        for (std::size_t i = 0; i < count; ++i)
            wrote[i] = runOne(state, taken[i].draw, errors[i]);
        lockQueue(lock);
        for (std::size_t i = 0; i < count; ++i)
            retire(state, taken[i], wrote[i], errors[i], lock);
    }
    state.draining = false;
    state.pendingBytes = 0;
    state.pendingCount = 0;
    state.pendingPixels = 0;
    lock.unlock();
    state.settled.notify_all();
}

} // namespace

namespace {

// Blocks in 64-byte classes up to 1 KiB (a scaled sprite's closure is about 300 bytes); a thread
// keeps up to a queue's budget and a half of each class.
constexpr std::size_t drawStorageGrain = 64;
constexpr std::size_t drawStorageClasses = 16;
constexpr std::size_t drawStorageKept = RecordedCanvasCommands::pendingCommandBudget * 3 / 2;

// One class's free blocks, taken oldest first: the newest were read by a raster worker a moment
// ago, and writing the next closure into one waited for the worker's core to give up its lines.
struct DrawStorageRing {
    std::unique_ptr<void*[]> slots; // drawStorageKept, made at the first block
    std::size_t head = 0, count = 0;
};

struct DrawStorage {
    std::array<DrawStorageRing, drawStorageClasses> free;
    ~DrawStorage() {
        for (DrawStorageRing& ring : free)
            for (std::size_t i = 0; i < ring.count; ++i)
                ::operator delete(ring.slots[(ring.head + i) % drawStorageKept]);
    }
};

// The thread's storage; null once the thread has ended it (a closure freed by a later thread-exit
// destructor goes straight back to the allocator).
thread_local DrawStorage* threadDrawStorage = nullptr;
thread_local bool threadDrawStorageEnded = false;

DrawStorage* drawStorage() {
    if (threadDrawStorage || threadDrawStorageEnded)
        return threadDrawStorage;
    struct End {
        ~End() {
            delete threadDrawStorage;
            threadDrawStorage = nullptr;
            threadDrawStorageEnded = true;
        }
    };
    thread_local End end;
    threadDrawStorage = new DrawStorage;
    return threadDrawStorage;
}

// Whether the CPU has PREFETCHW (CPUID 0x80000001, ECX bit 8).
bool prefetchesWrites() {
    static const bool supported = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
    }();
    return supported;
}

// The class of a closure of `bytes`, from 1; 0 for those the allocator serves.
std::size_t drawStorageClass(std::size_t bytes) {
    const std::size_t k = (bytes + drawStorageGrain - 1) / drawStorageGrain;
    return k <= drawStorageClasses ? k : 0;
}

} // namespace

void* takeRecordedDrawStorage(std::size_t bytes) {
    const std::size_t k = drawStorageClass(bytes);
    DrawStorage* storage = k != 0 ? drawStorage() : nullptr;
    if (!storage || storage->free[k - 1].count == 0)
        return ::operator new(k != 0 ? k * drawStorageGrain : bytes);
    DrawStorageRing& ring = storage->free[k - 1];
    void* block = ring.slots[ring.head];
    ring.head = (ring.head + 1) % drawStorageKept;
    --ring.count;
    // The next block's lines were read by a raster worker: asked for now, for writing, they are
    // this core's by the time the next closure is made in them.
    if (ring.count != 0 && prefetchesWrites())
        for (std::size_t line = 0; line < k; ++line)
            asm volatile("prefetchw %0" : : "m"(static_cast<const char*>(ring.slots[ring.head])[line * drawStorageGrain]));
    return block;
}

void giveRecordedDrawStorage(void* block, std::size_t bytes) noexcept {
    const std::size_t k = drawStorageClass(bytes);
    DrawStorage* storage = k != 0 ? drawStorage() : nullptr;
    if (!storage || storage->free[k - 1].count == drawStorageKept) {
        ::operator delete(block);
        return;
    }
    DrawStorageRing& ring = storage->free[k - 1];
    if (!ring.slots) {
        ring.slots.reset(new (std::nothrow) void*[drawStorageKept]);
        if (!ring.slots) {
            ::operator delete(block);
            return;
        }
    }
    ring.slots[(ring.head + ring.count) % drawStorageKept] = block;
    ++ring.count;
}

RecordedCanvasCommands::RecordedCanvasCommands() : state_(std::make_shared<State>()) {}

RecordedCanvasCommands::~RecordedCanvasCommands() {
    try {
        flush();
    } catch (...) {
        // A command's failure has nobody left to report to.
    }
}

namespace {

template <class T> void takeAll(std::vector<T>& into, std::vector<T>& from) {
    if (into.empty()) {
        into.swap(from);
        return;
    }
    // Still holding what a record took before the flush it forced.
    for (T& item : from)
        into.push_back(std::move(item));
    from.clear();
}

} // namespace

void RecordedCanvasCommands::takeRetired() {
    State& state = *state_;
    takeAll(released_, state.retired);
    takeAll(releasedSettles_, state.retiredSettles);
}

void RecordedCanvasCommands::releaseRetired() noexcept {
    released_.clear();
    releasedSettles_.clear();
}

namespace {

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace

bool RecordedCanvasCommands::record(std::function<bool()> draw, unsigned long bytes, Banding banding,
                                    std::uint64_t pixels) {
    const std::uint64_t size = bytes;
    const std::uint64_t area = std::min(pixels, drainStartPixels);
    const bool alike =
        banding.settle && lastBanded_ && banding.width == lastWidth_ && banding.height == lastHeight_;
    lastBanded_ = bool(banding.settle);
    lastWidth_ = banding.width;
    lastHeight_ = banding.height;
    // OPTIMIZATION: staged on this side while it fits the budgets as last seen and would start no
    // drain of its own; handed over with the draw that fills the stage, a flush or a presentation. A
    // held run (its count as last seen) stages only draws that join it and leave it short of a batch:
    // the one completing it, or one that does not join, starts the drain at once.
    const bool joinsOrNoneHeld = !state_->held.load(std::memory_order_relaxed) ||
                                 (alike && seenCount_ + staged_.size() + 1 < bandedBatchTarget);
    if (staged_.size() + 1 < stagedHandOver && joinsOrNoneHeld && size <= pendingByteBudget &&
        seenBytes_ + stagedBytes_ <= pendingByteBudget - size &&
        seenCount_ + staged_.size() <= pendingCommandBudget - 1 && stagedBytes_ + size < drainStartBytes &&
        stagedPixels_ + area < drainStartPixels) {
        if (staged_.capacity() == 0)
            staged_.reserve(stagedHandOver);
        staged_.push_back(State::Command{std::move(draw), 0, std::move(banding), size});
        stagedBytes_ += size;
        stagedPixels_ += area;
        settled_ = false;
        return false;
    }
    State& state = *state_;
    bool flushed = false;
    // The drawn closures go once the lock is released (the guard below ends first).
    struct Release {
        RecordedCanvasCommands& owner;
        ~Release() { owner.releaseRetired(); }
    } release{*this};
    std::unique_lock lock(state.mutex, std::defer_lock);
    lockQueue(lock);
    takeRetired();
    bool stagedJoin = handOver();
    if (state.pendingBytes > pendingByteBudget || size > pendingByteBudget - state.pendingBytes ||
        state.pendingCount > pendingCommandBudget - 1) {
        lock.unlock();
        flushed = flush();
        lockQueue(lock);
        stagedJoin = true; // the flush drew them
    }
    const bool joinsHeld = stagedJoin && state.held && bandable(banding, state.commands.front().banding);
    // After the budget's flush, which leaves the queue empty before this draw joins it.
    settled_ = false;
    state.commands.push_back(State::Command{std::move(draw), ++state.sequence, std::move(banding), size});
    // Saturating: a single command may hold more than the budget.
    state.pendingBytes = saturatingSum(state.pendingBytes, size);
    state.pendingCount += 1;
    state.pendingPixels = std::min(state.pendingPixels + area, drainStartPixels);
    seenCount_ = state.pendingCount;
    seenBytes_ = state.pendingBytes;
    startIfDue(lock, joinsHeld);
    return flushed;
}

bool RecordedCanvasCommands::handOver() {
    State& state = *state_;
    bool joins = true;
    std::size_t moved = 0;
    try {
        for (State::Command& command : staged_) {
            joins = joins && state.held && !state.commands.empty() &&
                    bandable(command.banding, state.commands.front().banding);
            const std::uint64_t size = command.bytes;
            command.sequence = state.sequence + 1;
            state.commands.push_back(std::move(command));
            ++state.sequence;
            state.pendingBytes = saturatingSum(state.pendingBytes, size);
            state.pendingCount += 1;
            ++moved;
        }
    } catch (...) {
        // What did not fit stays staged, in order.
        staged_.erase(staged_.begin(), staged_.begin() + std::ptrdiff_t(moved));
        stagedBytes_ = 0;
        for (const State::Command& command : staged_)
            stagedBytes_ += command.bytes;
        throw;
    }
    state.pendingPixels = std::min(state.pendingPixels + stagedPixels_, drainStartPixels);
    staged_.clear();
    stagedBytes_ = 0;
    stagedPixels_ = 0;
    seenCount_ = state.pendingCount;
    seenBytes_ = state.pendingBytes;
    return joins;
}

void RecordedCanvasCommands::startIfDue(std::unique_lock<std::mutex>& lock, bool joinsHeld) {
    State& state = *state_;
    // Waking a worker for every draw cost the realm thread more than a small draw itself: a drain
    // starts once a few draws, or a large one, wait, and at the latest when the queue is flushed.
    if (state.draining)
        return;
    if (state.held ? joinsHeld && state.commands.size() < bandedBatchTarget
                   : state.commands.size() < drainStartCount && state.pendingBytes < drainStartBytes &&
                         state.pendingPixels < drainStartPixels)
        return;
    startDrain(lock);
}

void RecordedCanvasCommands::startDrain(std::unique_lock<std::mutex>& lock) {
    State& state = *state_;
    state.draining = true;
    state.held = false;
    lock.unlock();
    try {
        submitPathRasterTask([shared = state_] { drain(*shared); });
    } catch (...) {
        drain(state);
        throw;
    }
}

bool RecordedCanvasCommands::flush() {
    // OPTIMIZATION: nothing recorded or drawn since the last flush found the queue empty, so it
    // still is, with no failure and nothing drawn to report (a canvas used as a sprite sheet is
    // flushed at every draw of it, thousands a frame).
    if (settled_)
        return false;
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    handOver();
    // Counted before the drain can look: it holds no draws back from a waiting flush.
    state.flushing += 1;
    struct Waiting {
        State& state;
        std::unique_lock<std::mutex>& lock;
        bool counted = true;
        void end() {
            if (!std::exchange(counted, false))
                return;
            if (!lock.owns_lock())
                lock.lock();
            state.flushing -= 1;
        }
        ~Waiting() { end(); }
    } waiting{state, lock};
    if (!state.draining && !state.commands.empty()) {
        startDrain(lock);
        lock.lock();
    }
    const auto settled = [&] { return !state.draining; };
    if (const std::atomic<bool>* interrupted = js_runtime::currentExecutionInterruptFlag()) {
        // Script waits: a draw that outlives its watchdog deadline is abandoned, not waited for.
        while (!state.settled.wait_for(lock, std::chrono::milliseconds(10), settled)) {
            if (!interrupted->load(std::memory_order_relaxed))
                continue;
            state.abandoned.store(true);
            state.settled.wait(lock, settled);
            state.abandoned.store(false);
            state.failure = nullptr;
            throw std::runtime_error("Canvas drawing stopped: JavaScript execution exceeded its time limit");
        }
    } else {
        state.settled.wait(lock, settled);
    }
    waiting.end();
    takeRetired();
    const std::exception_ptr failure = std::exchange(state.failure, nullptr);
    // A failure is reported first; the dirty flag waits for the next flush.
    const bool dirty = !failure && std::exchange(state.dirty, false);
    settled_ = state.commands.empty() && !state.held && !state.draining && !state.dirty;
    const bool drawnAll = state.commands.empty() && !state.draining && staged_.empty();
    seenCount_ = state.pendingCount;
    seenBytes_ = state.pendingBytes;
    lock.unlock();
    releaseRetired();
    if (drawnAll) {
        // Every draw that wrote into a kept target has run.
        kept_.clear();
    }
    if (failure)
        std::rethrow_exception(failure);
    return dirty;
}

bool RecordedCanvasCommands::drawIfIdle(const std::function<bool()>& draw) {
    State& state = *state_;
    settled_ = false;
    std::unique_lock lock(state.mutex, std::defer_lock);
    lockQueue(lock);
    if (!staged_.empty()) {
        const bool joinsHeld = handOver();
        startIfDue(lock, joinsHeld);
        return false;
    }
    if (state.draining || state.held || !state.commands.empty() || state.flushing != 0)
        return false;
    takeRetired();
    const std::uint64_t sequence = ++state.sequence;
    // Only the owner records: marked draining, the queue stays as a drain would leave it.
    state.draining = true;
    lock.unlock();
    std::exception_ptr error;
    const bool wrote = runOne(state, draw, error);
    lockQueue(lock);
    state.draining = false;
    if (sequence > state.presentationMark)
        state.dirty = state.dirty || wrote;
    if (error && !state.failure)
        state.failure = error;
    lock.unlock();
    state.settled.notify_all();
    releaseRetired();
    return true;
}

void RecordedCanvasCommands::keepOne(std::shared_ptr<const void> target) {
    if (target) {
        kept_.push_back(std::move(target));
    }
}

bool RecordedCanvasCommands::holdsDrawsForTesting() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

void RecordedCanvasCommands::beginPresentation() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    const bool staged = !staged_.empty();
    const bool joinsHeld = handOver();
    state.dirty = false;
    state.presentationMark = state.sequence;
    if (staged)
        startIfDue(lock, joinsHeld);
}

} // namespace tovarin::dom_core::detail
