#include "tovarin/js_runtime/CompletionPort.h"

#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include "os/EventPoll.h"

#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {
namespace {

bool acceptsLocked(const detail::CompletionState& state, RealmGeneration generation) {
    return state.open && state.realmGeneration == generation;
}

CompletionPostOutcome postOne(const std::shared_ptr<detail::CompletionState>& state, RealmGeneration generation,
                              CompletionPort::Completion completion, bool deferred) {
    if (!completion) {
        throw std::invalid_argument("Native completion is empty");
    }
    if (!state) {
        return CompletionPostOutcome::Refused;
    }
    {
        std::lock_guard lock(state->mutex);
        if (!acceptsLocked(*state, generation)) {
            return CompletionPostOutcome::Refused; // `completion` dies here, on the posting thread
        }
        (deferred ? state->deferred : state->ready).push_back(std::move(completion));
    }
    state->signal();
    return CompletionPostOutcome::Posted;
}

} // namespace

ExternalWakeHandle::ExternalWakeHandle(std::weak_ptr<detail::CompletionState> state) : state_(std::move(state)) {}

ExternalWakeOutcome ExternalWakeHandle::wake(unsigned int bits) const noexcept {
    if (bits == 0) {
        return ExternalWakeOutcome::NothingToDeliver;
    }
    const std::shared_ptr<detail::CompletionState> state = state_.lock();
    if (!state) {
        return ExternalWakeOutcome::Gone;
    }
    try {
        {
            std::lock_guard lock(state->mutex);
            if (!state->open) {
                return ExternalWakeOutcome::Gone;
            }
            state->externalWakeBits |= static_cast<std::uint32_t>(bits);
        }
        // After the unlock, so that the woken thread does not block at once on the mutex still
        // held here; the shared pointer keeps the state alive until the call returns.
        state->wake.notify_one();
        if (state->wakesEventLoop) os::wakeEventWait();
        return ExternalWakeOutcome::Delivered;
    } catch (...) {
        return ExternalWakeOutcome::Gone;
    }
}

CompletionPort::CompletionPort(std::shared_ptr<detail::CompletionState> state) : state_(std::move(state)) {}

CompletionPostOutcome CompletionPort::post(RealmGeneration generation, Completion completion) const {
    return postOne(state_, generation, std::move(completion), false);
}

CompletionPostOutcome CompletionPort::postDeferred(RealmGeneration generation, Completion completion) const {
    return postOne(state_, generation, std::move(completion), true);
}

CompletionPostOutcome CompletionPort::postBatch(RealmGeneration generation, std::vector<Completion> completions) const {
    for (const Completion& completion : completions) {
        if (!completion) {
            throw std::invalid_argument("Native completion batch contains an empty completion");
        }
    }
    if (!state_) {
        return CompletionPostOutcome::Refused;
    }
    std::vector<Completion> takenBack; // dies after the lock is released
    {
        std::lock_guard lock(state_->mutex);
        if (!acceptsLocked(*state_, generation)) {
            return CompletionPostOutcome::Refused;
        }
        if (completions.empty()) {
            return CompletionPostOutcome::Posted;
        }
        const std::size_t before = state_->ready.size();
        try {
            for (Completion& completion : completions) {
                state_->ready.push_back(std::move(completion));
            }
        } catch (...) {
            // All or nothing: take back what was appended; it dies unrun after the lock.
            takenBack.reserve(state_->ready.size() - before);
            while (state_->ready.size() > before) {
                takenBack.push_back(std::move(state_->ready.back()));
                state_->ready.pop_back();
            }
            throw;
        }
    }
    state_->signal();
    return CompletionPostOutcome::Posted;
}

bool CompletionPort::open() const noexcept {
    if (!state_) {
        return false;
    }
    try {
        std::lock_guard lock(state_->mutex);
        return state_->open;
    } catch (...) {
        return false;
    }
}

ExternalWakeHandle CompletionPort::externalWake() const {
    return ExternalWakeHandle(state_);
}

} // namespace tovarin::js_runtime
