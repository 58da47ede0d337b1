/*
 * Holds small helpers for a game host: wording for failures, merging of frame statistics, guards
 * for startup hooks, default answers for graphics recovery, and bookkeeping for diagnostics,
 * presents and held animation frames. They are mostly independent of one another. The frame hold
 * is the one with a protocol: acquire hands out a token, step and release must present that token,
 * and resetForRealm drops the hold and starts a new generation. The diagnostics store takes its
 * own mutex, while the present audit and the frame hold take no lock here.
 */
#include "VadiDadiHost.h"

namespace tovarin::game_host {

// ---- small shared types ----

std::string_view failureStageName(VadiDadiFailureStage stage) {
    // There is no default label, so a compiler can warn when a new stage lacks a name; a value
    // outside the enum falls through to "unknown".
    switch (stage) {
    case VadiDadiFailureStage::Preparation:
        return "preparation";
    case VadiDadiFailureStage::WarmUp:
        return "warm-up";
    case VadiDadiFailureStage::ModuleInstallation:
        return "module-installation";
    case VadiDadiFailureStage::Boot:
        return "boot";
    case VadiDadiFailureStage::Runtime:
        return "runtime";
    case VadiDadiFailureStage::Presentation:
        return "presentation";
    }
    return "unknown";
}

// Compares the enumerator's number, so the numeric order of the stages matters: values 0 and 1 are
// final, 2 and up can be restarted. Inserting or reordering stages changes the answer.
bool isRestartableFailureStage(VadiDadiFailureStage stage) { return static_cast<std::uint8_t>(stage) > 1; }

FailureFrameCopy failureFrameCopy(const VadiDadiFailure& failure) {
    FailureFrameCopy copy;
    copy.title = "Something went wrong";
    copy.restartable = isRestartableFailureStage(failure.stage);
    copy.message = copy.restartable ? "The game hit a problem and had to stop."
                                    : "The game hit a problem and had to stop.\n\nPlease relaunch the player.";
    return copy;
}

void FramePhaseStats::merge(const FramePhaseStats& o) {
    // A flag set on either side stays set, while the times and call counts below are added up.
    for (std::size_t i = 0; i < phaseFlags.size(); ++i) {
        phaseFlags[i] |= o.phaseFlags[i];
    }
    pumpMs += o.pumpMs;
    composeMs += o.composeMs;
    settleMs += o.settleMs;
    domBuildMs += o.domBuildMs;
    encodeMs += o.encodeMs;
    jsNativeMs += o.jsNativeMs;
    jsNativeGpuMs += o.jsNativeGpuMs;
    jsNativeDomMs += o.jsNativeDomMs;
    jsNativePhysicsMs += o.jsNativePhysicsMs;
    jsNativeUnbucketedMs += o.jsNativeUnbucketedMs;
    jsNativeCalls += o.jsNativeCalls;
    jsNativeCallsGpu += o.jsNativeCallsGpu;
    jsNativeCallsDom += o.jsNativeCallsDom;
    jsNativeCallsPhysics += o.jsNativeCallsPhysics;
    jsNativeCallsUnbucketed += o.jsNativeCallsUnbucketed;
    // A level rather than an amount, so the larger one is kept: 2 merged with 3 gives 3, not 5.
    jsNativeOpenFrames = std::max(jsNativeOpenFrames, o.jsNativeOpenFrames);
    guestSelfClocked = guestSelfClocked || o.guestSelfClocked;
}

// The reference points into the variant, so it dangles once the model is destroyed or switches to
// another alternative. Each alternative needs a consumer member.
GuestHostFrameConsumer& frameModelConsumer(GuestFrameModel& model) {
    return std::visit([](auto& m) -> GuestHostFrameConsumer& { return m.consumer; }, model);
}

// The epoch is asked for again at the moment a hook fires, so a late hook from a replaced realm is
// dropped silently.
GuestStartupHooks detail::epochGuardedGuestStartupHooks(std::function<std::optional<GuestRealmEpoch>()> currentEpoch,
                                                         GuestRealmEpoch epoch, GuestStartupHooks hooks) {
    const auto current = [currentEpoch, epoch] {
        const std::optional<GuestRealmEpoch> now = currentEpoch();
        return now && *now == epoch;
    };
    const auto wrap = [&](std::function<void()> hook) -> std::function<void()> {
        // The returned closure copies the check, since wrap refers to locals that are gone when
        // the hook fires. An empty hook becomes a callable that does nothing.
        return [current, hook = std::move(hook)] {
            if (hook && current()) {
                hook();
            }
        };
    };
    GuestStartupHooks guarded;
    guarded.onStartupSettled = wrap(std::move(hooks.onStartupSettled));
    guarded.onFirstPresentable = wrap(std::move(hooks.onFirstPresentable));
    guarded.onEntryStarting = wrap(std::move(hooks.onEntryStarting));
    guarded.onStartupFailed = [current, hook = std::move(hooks.onStartupFailed)](std::string text) {
        if (hook && current()) {
            hook(std::move(text));
        }
    };
    return guarded;
}

// Having nothing to commit counts as success; a throwing commit counts as a failed one, so no
// exception leaves this call.
bool GuestRealmProvider::commitHandoffPresentation(const std::function<bool()>& commit) {
    if (!commit) {
        return true;
    }
    try {
        return commit();
    } catch (...) {
        return false;
    }
}

// Recovery is not supported by this implementation: the four recovery calls answer with the same
// error text and change nothing.
os::Expected<bool, std::string> GuestRealmProvider::prepareGraphicsRecovery() {
    return os::Unexpected(std::string(kGraphicsRecoveryUnsupported));
}
os::Expected<void, std::string> GuestRealmProvider::attachGraphicsDevice(std::uint64_t) {
    return os::Unexpected(std::string(kGraphicsRecoveryUnsupported));
}
GuestGraphicsRecoveryPoll GuestRealmProvider::pollGraphicsRecovery() {
    GuestGraphicsRecoveryPoll poll;
    poll.error = std::string(kGraphicsRecoveryUnsupported);
    return poll;
}
os::Expected<void, std::string> GuestRealmProvider::completeGraphicsRecovery() {
    return os::Unexpected(std::string(kGraphicsRecoveryUnsupported));
}

void PendingDiagnostics::withdrawFrom(std::string_view source) {
    std::vector<GuestDiagnostic> takenGuest;
    std::vector<Gpu> takenGpu;
    {
        // The lists are swapped out under the lock and filtered outside it; each kept entry then
        // goes back under a lock of its own. Entries added meanwhile stay, and the returned ones
        // land behind them.
        const std::lock_guard lock(mutex);
        takenGuest.swap(guest);
        takenGpu.swap(gpu);
    }
    for (GuestDiagnostic& diagnostic : takenGuest) {
        if (diagnostic.source == source) {
            continue;
        }
        const std::lock_guard lock(mutex);
        guest.push_back(std::move(diagnostic));
    }
    const std::lock_guard lock(mutex);
    for (Gpu& record : takenGpu) {
        gpu.push_back(std::move(record));
    }
}

// Compares a present with the one just before it. The order 5, 7, 6, 6 counts one inversion (6
// after 7) and one duplicate; gaps are not counted.
void PresentSequenceAudit::recordPresent(std::uint64_t sequence) {
    if (last) {
        if (sequence < *last) {
            ++inversions;
            const Clock::time_point now = Clock::now();
            // At most one warning per 250 ms, since the difference must exceed 249,999,999 ns.
            // Inversions in between are still counted.
            if (!lastWarning || now - *lastWarning > std::chrono::nanoseconds(249'999'999)) {
                spdlog::warn("present order | inversion: presenting seq={} after seq={}", sequence, *last);
                lastWarning = now;
            }
        } else if (sequence == *last) {
            ++duplicates;
        }
    }
    // Follows the sequence down after an inversion too, so one step back is counted once and not
    // for the presents that follow it.
    last = sequence;
}

AnimationFrameHold::AnimationFrameHold() = default;

AnimationFrameHoldState AnimationFrameHold::state() const {
    return AnimationFrameHoldState{token_ != 0, generation_, token_, completedRounds_, permits_};
}

os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> AnimationFrameHold::acquire() {
    if (token_ != 0) {
        return os::Unexpected(AnimationFrameHoldError::AlreadyHeld);
    }
    // Zero means "not held", so the counter must not hand out 0.
    token_ = g_nextHoldToken.fetch_add(1);
    return state();
}

os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> AnimationFrameHold::release(std::uint64_t token) {
    if (token_ == 0) {
        return os::Unexpected(AnimationFrameHoldError::NotHeld);
    }
    if (token != token_) {
        return os::Unexpected(AnimationFrameHoldError::TokenMismatch);
    }
    // Unused permits end with the hold, while the completed rounds and the generation carry on.
    token_ = 0;
    permits_ = 0;
    return state();
}

os::Expected<AnimationFrameStepGrant, AnimationFrameHoldError> AnimationFrameHold::step(std::uint64_t count,
                                                                                       std::uint64_t token) {
    if (token_ == 0) {
        return os::Unexpected(AnimationFrameHoldError::NotHeld);
    }
    if (token != token_) {
        return os::Unexpected(AnimationFrameHoldError::TokenMismatch);
    }
    // The bound on count is tested before the sum, so the addition cannot wrap. With 500 permits
    // open, 100 more are granted and 101 are refused.
    if (count < 1 || count > 600 || permits_ + count > 600) {
        return os::Unexpected(AnimationFrameHoldError::StepCountOutOfRange);
    }
    permits_ += count;
    // The last value is the round count at which these permits are used up: 40 completed and 5
    // open give 45.
    return AnimationFrameStepGrant{generation_, token_, permits_ + completedRounds_};
}

void AnimationFrameHold::resetForRealm() {
    token_ = 0;
    // The new generation lets a caller tell grants made for the earlier realm from those of this
    // one.
    generation_ = g_nextHoldGeneration.fetch_add(1);
    completedRounds_ = 0;
    permits_ = 0;
}

} // namespace tovarin::game_host
