// Recovery from a lost graphics device: the new device's attachment and the realm's recovery steps.

#include "VadiDadiHost.h"

namespace tovarin::game_host {

// Ends the current recovery and clears its deadlines and attach count, so the next loss starts
// afresh. A staged failure is left in place for whoever reports it.
void VadiDadi::Impl::resetRecoveryToIdle() {
    restoredContentSeen = false;
    ++recoveryGeneration;
    recoveryPhase = RecoveryPhase::Idle;
    restoredFrameReady = false;
    guestDeviceRequested = false;
    quiesceDeadline.reset();
    restoredDeadline.reset();
    attachCount = 0;
}

// The first failure's message is kept; later ones only repeat the cleanup. The phase is left to
// the caller.
void VadiDadi::Impl::stageGraphicsRecoveryFailure(std::string message) {
    if (!stagedRecoveryFailure) {
        stagedRecoveryFailure = std::move(message);
    }
    if (lease) {
        (void)lease->release();
        lease.reset();
    }
    teardownRealm(GuestTeardownCause{"Graphics recovery failed", "graphics-recovery-failed", "game-host", 3});
    discardDiagnostics();
}

// Called repeatedly until it yields true, which means that the old device's resources are gone.
// False asks for another call, and an error means that recovery isn't supported.
os::Expected<bool, std::string> VadiDadi::Impl::prepareGraphicsRecovery() {
    if (!options.graphicsRecoverySupported || !provider) {
        return os::Unexpected(std::string("Guest provider does not support graphics recovery"));
    }
    if (recoveryPhase == RecoveryPhase::Released) {
        return true;
    }
    dropPrepared();
    recoveryPhase = RecoveryPhase::Requested;
    releaseInputOwnership();
    bool release = false;
    // The time limit isn't checked during system suspension. Otherwise the first call sets it and
    // later calls compare: begun at 0 s, the first call at 20 s or later fails.
    if (!systemSuspended) {
        const Clock::time_point now = Clock::now();
        if (!quiesceDeadline) {
            quiesceDeadline = now + std::chrono::seconds(20);
        } else if (now >= *quiesceDeadline) {
            stageGraphicsRecoveryFailure("Guest graphics recovery did not quiesce within 20 seconds");
            release = true;
        }
    }
    // attachCount goes back to zero only on return to Idle, so a device lost after the third
    // attachment in one recovery ends it.
    if (!release && attachCount > 2) {
        stageGraphicsRecoveryFailure("Graphics device was lost repeatedly during recovery");
        release = true;
    }
    if (!release) {
        auto prepared = provider->prepareGraphicsRecovery();
        // A provider error doesn't return; the release below still runs, so a new device can be
        // attached without the realm.
        if (!prepared.has_value()) {
            stageGraphicsRecoveryFailure(prepared.error());
        } else if (!*prepared) {
            return false; // still quiescing; asked again on a later frame
        }
    }
    dropAdopted();
    if (lease) {
        (void)lease->release();
        lease.reset();
    }
    compositor->releaseGpuResources();
    restoredFrameReady = false;
    guestDeviceRequested = false;
    recoveryPhase = RecoveryPhase::Released;
    return true;
}

// Needs the Released phase. Later failures are staged, not returned, so the caller still gets
// success and can go on with the new device.
os::Expected<void, std::string> VadiDadi::Impl::attachGraphicsDevice(std::uint64_t deviceGeneration) {
    if (recoveryPhase != RecoveryPhase::Released) {
        return os::Unexpected(
            std::string("Guest graphics resources were not released before device attachment"));
    }
    ++recoveryGeneration;
    quiesceDeadline.reset();
    compositor->attachGpuDevice();
    // The realm was already given up, so only the compositor needed the device.
    if (stagedRecoveryFailure) {
        resetRecoveryToIdle();
        return {};
    }
    ++attachCount;
    // Set once per recovery: losing the device again doesn't extend the 30 seconds. If the system
    // is suspended, that time is counted from here too.
    if (!restoredDeadline) {
        restoredDeadline = Clock::now() + std::chrono::seconds(30);
        if (systemSuspended) {
            suspendedSince = Clock::now();
        }
    }
    auto attached =
        provider ? provider->attachGraphicsDevice(deviceGeneration)
                 : os::Expected<void, std::string>(os::Unexpected(std::string(kGraphicsRecoveryUnsupported)));
    if (!attached.has_value()) {
        stageGraphicsRecoveryFailure(attached.error());
        resetRecoveryToIdle();
        return {};
    }
    // A live realm still has to present a restored frame, which serviceRecovery waits for;
    // otherwise recovery completes at once.
    if (realmLive()) {
        recoveryPhase = RecoveryPhase::Attached;
        return {};
    }
    auto completed = provider->completeGraphicsRecovery();
    if (!completed.has_value()) {
        stageGraphicsRecoveryFailure(completed.error());
    }
    resetRecoveryToIdle();
    return {};
}

// Moves an attached recovery on by polling the provider; deadline and poll both rest while the
// system is suspended.
void VadiDadi::Impl::serviceRecovery() {
    if (!systemSuspended) {
        if (restoredDeadline && Clock::now() >= *restoredDeadline) {
            stageGraphicsRecoveryFailure(
                "Graphics recovery did not present a restored frame within 30 seconds");
            recoveryPhase = RecoveryPhase::Idle;
            return;
        }
        if (recoveryPhase == RecoveryPhase::Attached || recoveryPhase == RecoveryPhase::RestoredComposed) {
            GuestGraphicsRecoveryPoll poll = provider->pollGraphicsRecovery();
            // Back to Requested so that prepareGraphicsRecovery runs again, with the attach count
            // and deadline kept.
            if (poll.deviceLostAgain) {
                recoveryPhase = RecoveryPhase::Requested;
                restoredFrameReady = false;
                guestDeviceRequested = false;
            } else if (!poll.error.empty()) {
                stageGraphicsRecoveryFailure(poll.error);
                recoveryPhase = RecoveryPhase::Idle;
                return;
            } else {
                restoredFrameReady = poll.restoredFrameReady;
                guestDeviceRequested = poll.guestDeviceRequested;
                if (poll.presentedFrame) {
                    adopted = GuestPresentation{std::move(*poll.presentedFrame), 0};
                    // Read from the adopted frame, since the poll's own has been moved from.
                    adopted->guestFrameSequence = adopted->frame.guestFrameSequence();
                }
            }
        }
    }
    if (recoveryPhase != RecoveryPhase::Idle) {
        if (auto found = terminalDiagnostic()) {
            stageGraphicsRecoveryFailure(found->message);
            // In Requested and Released the device still has to be released or attached, and
            // attachGraphicsDevice accepts only Released, so those phases stay.
            if (recoveryPhase != RecoveryPhase::Requested && recoveryPhase != RecoveryPhase::Released) {
                recoveryPhase = RecoveryPhase::Idle;
            }
        }
    }
}

} // namespace tovarin::game_host
