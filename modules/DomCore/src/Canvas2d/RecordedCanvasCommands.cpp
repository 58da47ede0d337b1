#include "Canvas2d/RecordedCanvasCommands.h"

#include "tovarin/dom_core/PathRaster.h"
#include "tovarin/js_runtime/ExecutionInterrupt.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <vector>
#include <utility>

namespace tovarin::dom_core::detail {
namespace {

using State = RecordedCanvasCommands::State;

// Ends a command taken off the queue (lock not held; held on return). The closure's captures (sources,
// clip caches) go before the queue can be seen settled.
void finish(State& state, State::Command& command, bool wrote, const std::exception_ptr& error,
            std::unique_lock<std::mutex>& lock) {
    command.draw = nullptr;
    command.banding.settle = nullptr;
    lock.lock();
    if (command.sequence > state.presentationMark)
        state.dirty = state.dirty || wrote;
    if (error && !state.failure)
        state.failure = error;
}

bool bandable(const State::Command& command, const State::Command& first) {
    return command.banding.settle && command.banding.width == first.banding.width &&
           command.banding.height == first.banding.height;
}

// Runs consecutive banded draws over the pool in bands of rows, each band every draw in order.
void runBanded(State& state, std::vector<State::Command>& batch, std::unique_lock<std::mutex>& lock) {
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
        runPathRasterRows(0, extent.height, extent.width, [&](std::uint32_t first, std::uint32_t last) {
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
        });
    } catch (...) {
        poolError = std::current_exception();
    }
    for (std::size_t i = 0; i < n; ++i) {
        State::Command& command = batch[i];
        const bool w = wrote[i].load(std::memory_order_relaxed);
        std::exception_ptr error = errors[i] ? errors[i] : poolError;
        if (!error) {
            try {
                command.banding.settle(w);
            } catch (...) {
                error = std::current_exception();
            }
        }
        finish(state, command, w, error, lock);
        lock.unlock();
    }
    batch.clear();
}

// Runs the queue empty with no lock held: one command at a time, or a run of banded draws at once.
void drain(State& state) {
    std::unique_lock lock(state.mutex);
    std::vector<State::Command> batch;
    while (!state.commands.empty()) {
        if (bandable(state.commands.front(), state.commands.front())) {
            std::size_t run = 1;
            while (run < state.commands.size() && bandable(state.commands[run], state.commands.front()))
                ++run;
            if (run >= RecordedCanvasCommands::bandedBatchMinimum) {
                for (std::size_t i = 0; i < run; ++i) {
                    batch.push_back(std::move(state.commands.front()));
                    state.commands.pop_front();
                }
                lock.unlock();
                runBanded(state, batch, lock);
                lock.lock();
                continue;
            }
        }
        State::Command command = std::move(state.commands.front());
        state.commands.pop_front();
        lock.unlock();
        bool wrote = false;
        std::exception_ptr error;
        if (!state.abandoned.load(std::memory_order_relaxed)) {
            try {
                const PathRasterAbandonScope abandon(&state.abandoned);
                wrote = command.draw();
            } catch (...) {
                error = std::current_exception();
            }
        }
        finish(state, command, wrote, error, lock);
    }
    state.draining = false;
    state.pendingBytes = 0;
    state.pendingCount = 0;
    lock.unlock();
    state.settled.notify_all();
}

} // namespace

RecordedCanvasCommands::RecordedCanvasCommands() : state_(std::make_shared<State>()) {}

RecordedCanvasCommands::~RecordedCanvasCommands() {
    try {
        flush();
    } catch (...) {
        // A command's failure has nobody left to report to.
    }
}

bool RecordedCanvasCommands::record(std::function<bool()> draw, unsigned long bytes, Banding banding) {
    State& state = *state_;
    bool flushed = false;
    std::unique_lock lock(state.mutex);
    const std::uint64_t size = bytes;
    if (state.pendingBytes > pendingByteBudget || size > pendingByteBudget - state.pendingBytes ||
        state.pendingCount > pendingCommandBudget - 1) {
        lock.unlock();
        flushed = flush();
        lock.lock();
    }
    state.commands.push_back(State::Command{std::move(draw), ++state.sequence, std::move(banding)});
    // Saturating: a single command may hold more than the budget.
    state.pendingBytes = size > std::numeric_limits<std::uint64_t>::max() - state.pendingBytes
                             ? std::numeric_limits<std::uint64_t>::max()
                             : state.pendingBytes + size;
    state.pendingCount += 1;
    // Waking a worker for every draw cost the realm thread more than a small draw itself: a drain
    // starts once a few draws, or a large one, wait, and at the latest when the queue is flushed.
    if (state.draining ||
        (state.commands.size() < drainStartCount && state.pendingBytes < drainStartBytes))
        return flushed;
    startDrain(lock);
    return flushed;
}

void RecordedCanvasCommands::startDrain(std::unique_lock<std::mutex>& lock) {
    State& state = *state_;
    state.draining = true;
    lock.unlock();
    try {
        submitPathRasterTask([shared = state_] { drain(*shared); });
    } catch (...) {
        drain(state);
        throw;
    }
}

bool RecordedCanvasCommands::flush() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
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
    if (state.failure)
        std::rethrow_exception(std::exchange(state.failure, nullptr));
    return std::exchange(state.dirty, false);
}

void RecordedCanvasCommands::beginPresentation() {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    state.dirty = false;
    state.presentationMark = state.sequence;
}

} // namespace tovarin::dom_core::detail
