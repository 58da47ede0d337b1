// Readings of a realm's heap, collections and tables, and the process's one sampling profile.

#include "Realm/RealmSampling.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <mutex>
#include <ostream>
#include <spdlog/spdlog.h>

namespace tovarin::js_runtime {
namespace detail {

// The realm whose sampling session is running, or null when there is none. It is claimed and
// released by compare-exchange, so two realms cannot both hold it and a realm clears only its own
// claim.
std::atomic<RealmState*> samplingProfileLease{nullptr};

// Returns at once when this realm has no active session, so finishing twice stops the engine's
// profiler once.
void finishSamplingProfile(RealmState& state, std::ostream* out) {
    if (!state.samplingProfileActive) {
        return;
    }
    // Cleared before the stop, so a stop that throws is not attempted again by a later finish.
    state.samplingProfileActive = false;
    const auto releaseLease = [&state] {
        RealmState* expected = &state;
        samplingProfileLease.compare_exchange_strong(expected, nullptr);
    };
    try {
        state.engine->samplingProfileStop(out);
    } catch (...) {
        // The profiler is stopped either way; the next session must not be refused for it.
        releaseLease();
        throw;
    }
    releaseLease();
}

} // namespace detail

// Not bound to the owner thread. The two counters are loaded one after the other, so a reading may
// pair a count with a time from a slightly different moment.
YoungGenerationMetrics Realm::youngGenerationMetrics() const {
    const detail::YoungGenerationAnalyticsState& analytics = *state_->youngGenerationAnalytics;
    return YoungGenerationMetrics{analytics.collections.load(), analytics.milliseconds.load()};
}

FullGenerationMetrics Realm::fullGenerationMetrics() const {
    const detail::FullGenerationAnalyticsState& analytics = *state_->fullGenerationAnalytics;
    return FullGenerationMetrics{analytics.collections.load(), analytics.milliseconds.load()};
}

YoungGenerationUsage Realm::youngGenerationUsage() const {
    requireOwnerThread();
    const std::uint64_t used = state_->engine->totalAllocatedBytes();
    const std::uint64_t baseline = state_->youngGenerationAnalytics->constructionBaselineBytes.load();
    // A total of 500 bytes over a baseline of 200 reports 300; a total of 150 reports 0, where the
    // unsigned subtraction would wrap to a huge number.
    return YoungGenerationUsage{used > baseline ? used - baseline : 0,
                                state_->configuredYoungGenerationBytes};
}

std::uint64_t Realm::liveHeapBytes() const {
    requireOwnerThread();
    return state_->engine->allocatedBytes();
}

RealmResourceSnapshot Realm::resourceSnapshot() const {
    requireOwnerThread();
    const detail::RealmState& state = *state_;
    RealmResourceSnapshot snapshot;
    {
        // Both queue sizes are read under one lock, so a completion moving between the queues is
        // not missed or counted twice.
        std::lock_guard lock(state.completion->mutex);
        snapshot.pendingCompletions = state.completion->ready.size() + state.completion->deferred.size();
    }
    snapshot.roots = state.roots.size();
    snapshot.timers = state.timerQueue.size();
    snapshot.animationFrames = state.animationFrameQueue.size();
    snapshot.hostModuleStateCount = state.hostModuleStates.size();
    return snapshot;
}

bool Realm::beginSamplingProfile() {
    detail::RealmState& state = *state_;
    if (!state.onOwnerThread()) {
        spdlog::warn("Sampling profile begin refused on non-owner thread | realm={}", state.name);
        return false;
    }
    detail::RealmState* expected = nullptr;
    if (!detail::samplingProfileLease.compare_exchange_strong(expected, &state)) {
        spdlog::warn(
            "Sampling profile begin refused: a session is already active (another realm's, or a repeat "
            "start from this one) | realm={}",
            state.name);
        return false;
    }
    bool started = false;
    try {
        started = state.engine->samplingProfileStart();
    } catch (...) {
        // The successful claim left `expected` null, so it must name this realm again for the
        // release to match. Without the release, every later begin in the process would be
        // refused.
        expected = &state;
        detail::samplingProfileLease.compare_exchange_strong(expected, nullptr);
        throw;
    }
    if (!started) {
        expected = &state;
        detail::samplingProfileLease.compare_exchange_strong(expected, nullptr);
        return false;
    }
    // Set only once the engine has started: finishing does nothing without this flag, which is why
    // the failure paths above release the lease themselves.
    state.samplingProfileActive = true;
    return true;
}

void Realm::finishSamplingProfile(std::ostream& out) {
    detail::RealmState& state = *state_;
    // A refused call writes nothing to `out` and leaves the session running with its lease held,
    // so the owner thread must still finish it.
    if (!state.onOwnerThread()) {
        spdlog::warn("Sampling profile finish refused on non-owner thread | realm={}", state.name);
        return;
    }
    detail::finishSamplingProfile(state, &out);
}

} // namespace tovarin::js_runtime
