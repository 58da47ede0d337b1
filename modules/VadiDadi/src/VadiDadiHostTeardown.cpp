// The game host's stop, terminal failures and restarts: tearing a realm down, its last diagnostics
// and the restart requests that follow.

#include "VadiDadiHost.h"

namespace tovarin::game_host {

// The queue is emptied along with the gate, so input meant for the old realm cannot reach the next
// one. bootRealm() opens the gate again.
void VadiDadi::Impl::closeGuestInput() {
    guestInputOpen = false;
    inputQueue.clear();
}

void VadiDadi::Impl::dropPrepared() {
    framePrepared = false;
    preparedList.reset();
    preparedException = nullptr;
    shellItemsBuiltForPrepared = false;
}

void VadiDadi::Impl::dropAdopted() {
    if (adopted) {
        // The sequence number is read from the adopted frame, so the provider is told before the
        // frame is reset. A caller with an adopted frame must also have a provider.
        provider->gpvPhaseTraceFrameDropped(adopted->guestFrameSequence);
        adopted.reset();
    }
}

// Clears the per-realm state of the host first, then the compositor's guest resources, then the
// realm itself. It leaves state and failure alone, so callers set those for a stop, a failure or a
// restart.
void VadiDadi::Impl::teardownRealm(GuestTeardownCause cause) {
    preparedException = nullptr;
    edgePort->detach();
    closeGuestInput();
    contacts.contacts.clear();
    gamepadKeys.reset();
    lastInputActivity.reset();
    activity.reset();
    startupSettled = false;
    startupSettledSeen.reset();
    firstPresentable = false;
    bridgeReadyPending = false;
    startupFailureText.reset();
    startupDeadline.reset();
    // Requests made against this realm end with it. This also keeps one pass of
    // consumeRestartRequests() from restarting again for a menu or failure button flag that was
    // set before the first restart.
    menuRestartRequested = false;
    failureRestartRequested = false;
    suspensionRestartRequested = false;
    hold.resetForRealm();
    menu.reset();
    // Taken after the menu reset, so the reset itself does not look like a change still to be
    // composed.
    lastComposedMenuChange = menu.changeCount;
    activationBaseline.reset();
    if (provider) {
        dropAdopted();
    }
    // Covers the case without a provider, where dropAdopted() was skipped because it has nobody to
    // notify.
    adopted.reset();
    compositor->releaseGuestResources();
    if (!provider) {
        return;
    }
    // The provider must call the completion exactly once before teardownRealm returns, since the
    // callback holds a reference to this local. A second call is caught inside the callback, and a
    // count of 0 is caught after the return.
    int completions = 0;
    provider->teardownRealm(
        cause,
        [this] {
            if (!realmRetiredNotified) {
                realmRetiredNotified = true;
                if (options.onRealmRetired) {
                    // An exception from the owner's callback is swallowed so that the teardown can
                    // go on. The flag is set beforehand, so a callback that throws is not called
                    // again for the same realm.
                    try {
                        options.onRealmRetired();
                    } catch (...) {
                    }
                }
            }
        },
        [&completions] {
            if (++completions > 1) {
                failInlineCompletionContract("teardownRealm");
            }
        });
    if (completions != 1) {
        failInlineCompletionContract("teardownRealm");
    }
}

// The order matters: input is closed and the owner told while the realm still exists, then the
// lease is given back, the realm torn down and the provider shut down. Diagnostics are discarded
// near the end so that what the teardown itself reported does not linger.
void VadiDadi::Impl::stopSequence(GuestTeardownCause cause) {
    state = VadiDadiState::Stopping;
    resetRecoveryToIdle();
    stagedRecoveryFailure.reset();
    systemSuspended = false;
    deferredStart = false;
    edgePort->detach();
    closeGuestInput();
    if (options.onStop) {
        try {
            options.onStop();
        } catch (...) {
        }
    }
    if (lease) {
        (void)lease->release();
        lease.reset();
    }
    // The teardown a failure may have put off is done by the next call, so the flag must not ask
    // for it again.
    deferredTeardown = false;
    teardownRealm(cause);
    compositor->reset();
    if (provider) {
        provider->shutdown();
    }
    discardDiagnostics();
    state = VadiDadiState::Stopped;
}

void VadiDadi::Impl::discardDiagnostics() {
    const std::lock_guard lock(pending->mutex);
    pending->guest.clear();
    pending->gpu.clear();
}

// Empties both queues and returns the first record that should end the game, GPU records before
// guest ones. Whatever follows that record is dropped with the rest, so one call yields at most
// one failure.
std::optional<VadiDadiFailure> VadiDadi::Impl::terminalDiagnostic() {
    std::vector<GuestDiagnostic> guest;
    std::vector<PendingDiagnostics::Gpu> gpu;
    {
        // The lists are swapped out under the lock and scanned without it, so threads that report
        // diagnostics are not held up by the scan.
        const std::lock_guard lock(pending->mutex);
        guest.swap(pending->guest);
        gpu.swap(pending->gpu);
    }
    if (guest.empty() && gpu.empty()) {
        return std::nullopt;
    }
    const std::optional<GuestRealmEpoch> current = epoch();
    for (const PendingDiagnostics::Gpu& record : gpu) {
        // A GPU record from an earlier realm, or one read when there is no realm, must not fail
        // the current game.
        if (!current || *current != record.epoch) {
            continue;
        }
        const webgpu::SessionDiagnostic& d = record.diagnostic;
        std::optional<VadiDadiFailureStage> stage;
        switch (d.kind) {
        case webgpu::SessionDiagnosticKind::Teardown:
        // A GPU error the game did not catch is its own to hear (an event on its device) and is
        // logged by the console router; the game goes on, as in a browser.
        case webgpu::SessionDiagnosticKind::Validation:
        case webgpu::SessionDiagnosticKind::UncapturedError:
            continue;
        case webgpu::SessionDiagnosticKind::DeviceLost:
            // A device the game destroyed, or whose work the game made outlive the deadline,
            // is the game's to hear (its device's lost promise); the game goes on.
            if (d.lostReason == webgpu::kDeviceLossReasonDestroyed || d.pageWorkPastDeadline) {
                continue;
            }
            if (options.graphicsRecoverySupported) {
                spdlog::warn("Guest GPU device lost: {}", d.message);
                // The loss becomes a recovery request instead of a failure. A further loss while
                // recovery is under way does not start it over.
                if (recoveryPhase == RecoveryPhase::Idle) {
                    recoveryPhase = RecoveryPhase::Requested;
                }
                continue;
            }
            stage = booting() ? VadiDadiFailureStage::Boot : VadiDadiFailureStage::Runtime;
            break;
        case webgpu::SessionDiagnosticKind::PresentationTransport:
            stage = VadiDadiFailureStage::Presentation;
            break;
        default:
            stage = booting() ? VadiDadiFailureStage::Boot : VadiDadiFailureStage::Runtime;
            break;
        }
        return VadiDadiFailure{*stage, d.message, std::nullopt, d, record.epoch};
    }
    for (const GuestDiagnostic& d : guest) {
        // Unlike a GPU record, a guest record may carry no epoch; it is then accepted and charged
        // to the current realm.
        if (d.epoch && (!current || *current != *d.epoch)) {
            continue;
        }
        // Severity 3 alone is not enough. A severity 3 record in category "compilation" that does
        // not continue ends the game with stage Preparation, while the same record in category
        // "console" is skipped.
        if (d.severity != 3 || d.continues || d.category == "console" || d.category == "realm-termination") {
            continue;
        }
        VadiDadiFailureStage stage = booting() ? VadiDadiFailureStage::Boot : VadiDadiFailureStage::Runtime;
        if (d.category == "host-module-installation") {
            stage = VadiDadiFailureStage::ModuleInstallation;
        } else if (d.category == "compilation") {
            stage = VadiDadiFailureStage::Preparation;
        }
        return VadiDadiFailure{stage, d.message, d.category, std::nullopt, d.epoch ? d.epoch : current};
    }
    return std::nullopt;
}

void VadiDadi::Impl::handleTerminalFailure(VadiDadiFailure failed) {
    // A failure caused by suspension is answered with a restart while the budget lasts and the
    // provider is prepared. The failure is then not stored and the state does not change;
    // consumeRestartRequests() does the restart.
    if (!failure && failed.category && *failed.category == "background-suspension" &&
        suspensionRestartBudget > 0 && (active() || state == VadiDadiState::Failed) && provider &&
        provider->prepared()) {
        // A repeated report while the restart is waiting must not spend the budget twice.
        if (suspensionRestartRequested) {
            return;
        }
        suspensionRestartRequested = true;
        --suspensionRestartBudget;
        dropAdopted();
        suspensionRestartWait = 0;
        spdlog::warn("Game host restarting after suspension | stage={} message={}",
                     failureStageName(failed.stage), failed.message);
        return;
    }
    spdlog::error("Game host terminal failure | stage={} message={}", failureStageName(failed.stage),
                  failed.message);
    // The first failure is the one kept and shown; later ones are just logged until restart()
    // clears it.
    if (failure) {
        return;
    }
    // The entry had started but its bridge readiness was not yet reported. It is marked here,
    // ahead of the boot summary below.
    if (bridgeReadyPending && timeline.open && !timeline.bridgeReadyMs) {
        bridgeReadyPending = false;
        markBridgeReady();
        if (options.onBridgeReady) {
            options.onBridgeReady();
        }
    }
    if (provider) {
        dropAdopted();
    }
    failure = std::move(failed);
    failureNotice.reset();
    failureRestartButton.reset();
    state = VadiDadiState::Failed;
    edgePort->detach();
    failureScreenChanged = true;
    closeGuestInput();
    activity.reset();
    lastInputActivity.reset();
    if (timeline.open && !timeline.summaryEmitted) {
        spdlog::info("game host boot | transition=failed stage={} elapsedMs={:.2f}",
                     failureStageName(failure->stage), millisecondsSince(timeline.startedAt));
        emitBootSummary("failed", failureStageName(failure->stage));
    }
    finishSamplingProfile("failed");
    // With a lease held the realm is left standing and the teardown is noted for later.
    if (lease) {
        deferredTeardown = true;
    } else {
        teardownRealm(GuestTeardownCause{"Game host failed", "host-failure", "game-host", 3});
    }
    if (options.onFailure) {
        try {
            options.onFailure(*failure);
        } catch (...) {
        }
    }
}

// An empty result means a restart may be requested. A failed host qualifies too, which is what
// lets a restart leave the failure screen.
std::optional<VadiDadiRestartBlocker> VadiDadi::Impl::eligibility() const {
    if (!active() && state != VadiDadiState::Failed) {
        return VadiDadiRestartBlocker::InvalidState;
    }
    if (!provider || !provider->prepared()) {
        return VadiDadiRestartBlocker::PreparationIncomplete;
    }
    if (restartRequest == VadiDadiRestartRequestState::Pending || menuRestartRequested ||
        failureRestartRequested || suspensionRestartRequested) {
        return VadiDadiRestartBlocker::RestartPending;
    }
    return std::nullopt;
}

// Just records the request; consumeRestartRequests() carries it out once no host frame is busy. A
// refused attempt leaves the serial and epoch of the earlier request untouched, and the status is
// returned either way.
VadiDadiRestartAttempt VadiDadi::Impl::tryRestart(bool guestReload) {
    VadiDadiRestartAttempt attempt;
    attempt.blocker = eligibility();
    if (!attempt.blocker) {
        restartSerial = g_nextRestartRequestSerial.fetch_add(1);
        restartRequestedEpoch = epoch();
        restartFromGuestReload = guestReload;
        restartRequest = VadiDadiRestartRequestState::Pending;
    }
    attempt.status = restartStatus();
    return attempt;
}

// The three checks come before any change, so a call that throws leaves the host as it was. The
// prepared provider is reused, and just the realm is replaced.
void VadiDadi::Impl::restart(GuestTeardownCause cause) {
    if (!active() && state != VadiDadiState::Failed) {
        throw std::logic_error("VadiDadi cannot restart from its current state");
    }
    if (!provider || !provider->prepared()) {
        throw std::logic_error("VadiDadi cannot restart before preparation is complete");
    }
    if (hostFrameBusy()) {
        throw std::logic_error("VadiDadi cannot restart before its host frame completes");
    }
    closeGuestInput();
    resetRecoveryToIdle();
    stagedRecoveryFailure.reset();
    teardownRealm(cause);
    failure.reset();
    failureNotice.reset();
    failureRestartButton.reset();
    failureScreenChanged = false;
    // Must follow the teardown and precede the boot. Guest records without an epoch would
    // otherwise pass the filter in terminalDiagnostic() and fail the new realm.
    discardDiagnostics();
    dropPrepared();
    state = VadiDadiState::Preparing;
    openTimeline(std::string(cause.code));
    timeline.bootstrapStartCallMs = 0.0;
    timeline.bootstrapMode = readyMode;
    spdlog::info("game host boot | transition=bootstrap-started mode={} callMs=0.00", readyMode);
    markScriptReady();
    markWarmUpReady();
    bootRealm();
}

void VadiDadi::Impl::consumeRestartRequests() {
    // The reload request is taken before the state is checked, so one made by a game that has
    // since failed is used up and cannot fire later.
    if (provider && provider->takeReloadRequest() && active()) {
        (void)tryRestart(true);
    }
    if (restartRequest == VadiDadiRestartRequestState::Pending) {
        // A guest reload is void once its game has failed, whereas a request from the internal API
        // may still restart a failed host.
        if ((!active() && state != VadiDadiState::Failed) ||
            (restartFromGuestReload && state == VadiDadiState::Failed)) {
            restartRequest = VadiDadiRestartRequestState::Dropped;
            menuRestartRequested = false;
        } else if (!hostFrameBusy()) {
            spdlog::info("game host restart | source={}",
                         restartFromGuestReload ? "guest-reload" : "internal-api");
            // Set before restart() so that eligibility() no longer sees a pending request while
            // the new realm boots.
            restartRequest = VadiDadiRestartRequestState::Performed;
            if (restartFromGuestReload) {
                restart(
                    {"Game host realm restarted by guest reload", "guest-reload-restart", "game-host", 1});
            } else {
                restart({"Game host realm restarted from the internal API", "internal-api-restart",
                         "game-host", 1});
            }
        }
    }
    bool skipFailureButton = false;
    if (menuRestartRequested) {
        if (!active()) {
            menuRestartRequested = false;
        } else if (hostFrameBusy()) {
            // The menu request stays set and is tried again on the next update; it takes
            // precedence over the failure button.
            failureRestartRequested = false;
            skipFailureButton = true;
        } else {
            menuRestartRequested = false;
            spdlog::info("game host restart | source=system-menu");
            restart(
                {"Game host realm restarted from the system menu", "system-menu-restart", "game-host", 1});
        }
    }
    if (!skipFailureButton && failureRestartRequested) {
        if (state != VadiDadiState::Failed) {
            failureRestartRequested = false;
        } else if (!hostFrameBusy()) {
            failureRestartRequested = false;
            spdlog::info("game host restart | source=failure-button");
            restart({"Game host realm restarted from the failure screen", "failure-button-restart",
                     "game-host", 1});
        }
    }
    if (suspensionRestartRequested) {
        if (!active() && state != VadiDadiState::Failed) {
            suspensionRestartRequested = false;
        } else if (hostFrameBusy()) {
            // The counter starts at 0 with the request, so 239 busy updates are tolerated and the
            // 240th gives up.
            if (++suspensionRestartWait > 239) {
                suspensionRestartRequested = false;
                suspensionRestartWait = 0;
                // The category is "runtime", not "background-suspension", so this failure cannot
                // ask for yet another suspension restart.
                handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Runtime,
                                                      "Game host could not restart after app suspension",
                                                      std::string("runtime"),
                                                      {},
                                                      epoch()});
            }
        } else {
            suspensionRestartWait = 0;
            suspensionRestartRequested = false;
            spdlog::info("game host restart | source=background-resume");
            restart({"Game host realm restarted after app suspension", "background-resume-restart",
                     "game-host", 1});
        }
    }
}

// Composition time is what remains of the elapsed time after encoding and, unless the guest runs
// on its own clock, pumping. With 10 ms elapsed, 4 pumped and 3 encoded it is 3 ms, or 7 ms for a
// self-clocked guest.
void VadiDadi::Impl::finishResult(VadiDadiFrameResult& result, Clock::time_point began) {
    float composeMs = static_cast<float>(millisecondsSince(began));
    if (!result.stats.guestSelfClocked) {
        composeMs -= result.stats.pumpMs;
    }
    composeMs -= result.stats.encodeMs;
    // The parts are measured separately and may add up to more than the whole: 5 ms elapsed less 4
    // and 3 gives -2, reported as 0.
    result.stats.composeMs = std::max(0.0f, composeMs);
    result.hostState = state;
}

} // namespace tovarin::game_host
