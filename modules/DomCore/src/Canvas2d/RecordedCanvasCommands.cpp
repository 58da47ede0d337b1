#include "Canvas2d/RecordedCanvasCommands.h"

#include "tovarin/dom_core/PathRaster.h"

#include <limits>
#include <utility>

namespace tovarin::dom_core::detail {
namespace {

using State = RecordedCanvasCommands::State;

// Runs the queue empty, one command at a time with no lock held.
void drain(State& state) {
    std::unique_lock lock(state.mutex);
    while (!state.commands.empty()) {
        State::Command command = std::move(state.commands.front());
        state.commands.pop_front();
        lock.unlock();
        bool wrote = false;
        std::exception_ptr error;
        try {
            wrote = command.draw();
        } catch (...) {
            error = std::current_exception();
        }
        // The closure's captures (sources, clip caches) go before the queue can be seen settled.
        command.draw = nullptr;
        lock.lock();
        if (command.sequence > state.presentationMark)
            state.dirty = state.dirty || wrote;
        if (error && !state.failure)
            state.failure = error;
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

bool RecordedCanvasCommands::record(std::function<bool()> draw, unsigned long bytes) {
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
    state.commands.push_back(State::Command{std::move(draw), ++state.sequence});
    // Saturating: a single command may hold more than the budget.
    state.pendingBytes = size > std::numeric_limits<std::uint64_t>::max() - state.pendingBytes
                             ? std::numeric_limits<std::uint64_t>::max()
                             : state.pendingBytes + size;
    state.pendingCount += 1;
    if (state.draining)
        return flushed;
    state.draining = true;
    lock.unlock();
    try {
        submitPathRasterTask([shared = state_] { drain(*shared); });
    } catch (...) {
        drain(state);
        throw;
    }
    return flushed;
}

bool RecordedCanvasCommands::flush() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.settled.wait(lock, [&] { return !state.draining; });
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
