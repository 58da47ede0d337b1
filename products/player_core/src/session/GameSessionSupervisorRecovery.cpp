// A session's failure: rolling back, and recovery from a failed launch or return handoff.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// Decides what a failed session leads to: a report only, a rollback to the outgoing session, a
// return to the catalog, or a new launcher. onFailure filters out stale and repeated failures and
// posts the follow-up work where a handoff is involved. attemptLaunchFailureRecovery retries from
// LaunchQueued and recoverFailedReturnHandoff from a LauncherActive whose outgoing session is
// still held. Both count their attempts, read the state again after a create or a demotion, and
// try demoting a delivered launcher before they stop the supervisor for good.
void GameSessionSupervisorCore::Impl::onFailure(std::uint64_t generation, SessionFailure failure) {
    if (auto* q = as<LaunchQueued>()) {
        if (q->launcherGeneration != generation) {
            return;
        }
        // Cancelling restores LauncherActive under the same generation, so the code below goes on
        // to treat this as an ordinary launcher failure.
        cancelQueuedLaunch(generation);
    }
    const bool graphics = failure.code == "graphics-recovery";
    bool primary = false;
    bool launcherFailed = false;
    if (auto* l = as<LauncherActive>()) {
        if (l->session && l->generation == generation) {
            primary = true;
            // An outgoing session's failure matters only if it is a graphics one; its other
            // failures are ignored because it is already on its way out.
            launcherFailed = true;
        } else if (!(graphics && l->outgoing && l->outgoingGeneration == generation)) {
            return;
        } else {
            launcherFailed = l->outgoingIsLauncher;
        }
    } else if (auto* g = as<GameActive>()) {
        if (g->generation == generation) {
            primary = true;
        } else if (!(graphics && g->outgoing && g->outgoingGeneration == generation)) {
            return;
        } else {
            launcherFailed = true;
        }
    } else {
        return;
    }
    // The same failure can arrive twice. Generation 12 with sequence 3 is handled once, while 12
    // with sequence 4 counts as new.
    if (lastFailure && lastFailure->first == generation && lastFailure->second == failure.sequence) {
        return;
    }
    lastFailure = std::pair{generation, failure.sequence};
    // Until the game has been presented its failure counts as a failed launch. The two deadline
    // codes come first: "watchdog" with runtime 2 gives boot_watchdog, another code with runtime 2
    // gives runtime_failed, and runtime 0 gives realm_failed.
    if (auto* g = as<GameActive>(); g != nullptr && primary && !g->presentationReported) {
        const char* reason = failure.code == "startup-deadline" || failure.code == "watchdog"
                                 ? "boot_watchdog"
                             : failure.runtime != 0 ? "runtime_failed"
                                                    : "realm_failed";
        reportLaunchFailure(generation, g->session->gameId(), reason);
    }
    const std::string text =
        (launcherFailed ? "Launcher session failed: " : "Game session failed: ") + failure.message;
    spdlog::error("{}", text);
    services.reportRuntimeError(text);
    // An outgoing session's failure has been reported by now; the primary session carries on, so
    // the state is left alone.
    if (stopping || !primary) {
        return;
    }
    // Posted rather than run here, so the failed session is not retired while its failure is still
    // being handled.
    const auto postRollBack = [this, generation] {
        (void)postTask([generation](Impl& impl) { impl.rollBack(generation); });
    };
    if (auto* g = as<GameActive>()) {
        if (graphics) {
            // Going back needs a launcher still held as outgoing and a game that was not yet
            // presented. Otherwise a graphics failure leaves the game in place.
            if (g->outgoing && !g->presentationReported) {
                postRollBack();
            }
            return;
        }
        // Outside launcher mode there is no catalog to return to, so the failure is only reported.
        if (catalog().launcherMode) {
            queueCatalogReturn(generation,
                               failure.runtime != 0 ? SessionEndReason::Crash : SessionEndReason::BootFailed,
                               sanitizeResumeDetail(failure.message));
        }
        return;
    }
    auto* l = as<LauncherActive>();
    if (graphics) {
        if (l->outgoing) {
            postRollBack();
        }
        return;
    }
    if (l->outgoing) {
        // The newest message is kept even if a recovery is already posted; handoffFailed makes
        // sure that only one is pending at a time.
        l->handoffFailure = failure.message;
        if (l->handoffFailed) {
            return;
        }
        l->handoffFailed = true;
        if (!postTask([generation](Impl& impl) { impl.recoverFailedReturnHandoff(generation); })) {
            l->handoffFailed = false;
            recordTerminalFailure(failure.message);
        }
        return;
    }
    if (factory().deliveredLauncherActive()) {
        // One restartable failure of a delivered launcher is tolerated: the count becomes 1 and
        // the method returns. A second one, or a first that is not restartable, demotes it.
        // Demotion and a successful adoption both set the count back to 0.
        ++deliveredLauncherFailures;
        if (failure.restartable && deliveredLauncherFailures <= 1) {
            return;
        }
        const bool demoted = demoteDeliveredLauncher();
        // Demotion calls out to other code, so the state is read again before the launcher is
        // judged still to be the failed one.
        l = as<LauncherActive>();
        if (stopping || l == nullptr || l->generation != generation) {
            return;
        }
        if (demoted && postTask([](Impl& impl) { impl.replaceLauncherWithStaged(); })) {
            return;
        }
    }
    if (failure.restartable) {
        return;
    }
    if (!terminalFailure) {
        terminalFailure = text;
    }
}

// Acts only if the given generation is still in the middle of a handoff, because the state may
// have moved on since the task was posted.
void GameSessionSupervisorCore::Impl::rollBack(std::uint64_t generation) {
    SessionPtr failed;
    if (auto* l = as<LauncherActive>(); l != nullptr && l->generation == generation && l->outgoing) {
        SessionPtr outgoing = std::move(l->outgoing);
        const std::uint64_t outgoingGeneration = l->outgoingGeneration;
        const bool outgoingIsLauncher = l->outgoingIsLauncher;
        failed = std::move(l->session);
        outgoing->cancelCatalogReturnProgress();
        // The outgoing session becomes the primary again, so the handoff intent it may carry is
        // replaced.
        outgoing->setTeardownIntent(kHostStop);
        if (outgoingIsLauncher) {
            LauncherActive next;
            next.session = std::move(outgoing);
            next.generation = outgoingGeneration;
            transitionTo(std::move(next));
        } else {
            GameActive next;
            next.session = std::move(outgoing);
            next.generation = outgoingGeneration;
            // This game was already running before the return began. With presentationReported
            // left false, a later failure would be reported as a failed launch.
            next.gameRunning = true;
            next.presentationReported = true;
            transitionTo(std::move(next));
        }
    } else if (auto* g = as<GameActive>();
               g != nullptr && g->generation == generation && g->outgoing && !g->presentationReported) {
        SessionPtr launcher = std::move(g->outgoing);
        const std::uint64_t launcherGeneration = g->outgoingGeneration;
        failed = std::move(g->session);
        launcher->setTeardownIntent(kHostStop);
        LauncherActive next;
        next.session = std::move(launcher);
        next.generation = launcherGeneration;
        transitionTo(std::move(next));
    }
    // Retired last, when the restored session is already the active one.
    retire(std::move(failed), kHandoff);
}

// Replaces the launcher of a failed launch with a new one that is given the failure as its resume
// information. Each run makes a single attempt, and the old launcher stays held in the queued
// state until the new one exists.
void GameSessionSupervisorCore::Impl::attemptLaunchFailureRecovery(std::uint64_t launcherGeneration,
                                                                   const std::string& gameId) {
    LaunchQueued* q = queued(launcherGeneration, gameId);
    if (q == nullptr || !q->failure || q->recoveryAttemptsLeft == 0) {
        return;
    }
    // Counted before the create, so a failed attempt is spent. Starting from 2, the first failure
    // leaves 1 and posts another try; the second leaves 0 and leads to demotion or giving up.
    --q->recoveryAttemptsLeft;
    (void)q->launcher->flushDeferredPresent();
    q->launcher->setTeardownIntent(kHandoff);
    const std::uint64_t generation = nextGeneration();
    auto created = factory().create(
        makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, q->failure, true));
    // The launch may have been cancelled during the create; a launcher made for it is then retired
    // instead of replacing the current one.
    q = queued(launcherGeneration, gameId);
    if (q == nullptr || !q->failure) {
        if (created) {
            retire(std::move(*created), kHandoff);
        }
        return;
    }
    if (created) {
        LauncherActive next;
        next.session = std::move(*created);
        next.generation = generation;
        next.outgoing = std::move(q->launcher);
        next.outgoingGeneration = launcherGeneration;
        next.outgoingIsLauncher = true;
        // Kept in the state so that recoverFailedReturnHandoff can hand the same information to a
        // later launcher if this one fails too.
        next.resume = q->failure;
        next.handoffAttemptsLeft = kRecoveryAttempts;
        transitionTo(std::move(next));
        launcherSessionStarted();
        return;
    }
    const std::string message = created.error().message;
    spdlog::error("Launcher failed: {}", message);
    runtime_diagnostics::processRuntimeErrors().push("Launcher failed: " + message);
    bool giveUp = false;
    if (q->recoveryAttemptsLeft == 0) {
        const bool demoted = demoteDeliveredLauncher();
        q = queued(launcherGeneration, gameId);
        if (stopping || q == nullptr) {
            return;
        }
        if (demoted) {
            // After a demotion the next create may use a different launcher, so it gets a full set
            // of attempts.
            q->recoveryAttemptsLeft = kRecoveryAttempts;
        } else {
            giveUp = true;
        }
    }
    if (!giveUp && !postTask([launcherGeneration, gameId](Impl& impl) {
            impl.attemptLaunchFailureRecovery(launcherGeneration, gameId);
        })) {
        giveUp = true;
    }
    if (giveUp) {
        // q is invalid once stopSession has replaced the state; message is a local copy and can
        // still be recorded.
        stopSession(std::move(q->launcher), nullptr, 0);
        recordTerminalFailure(message);
    }
}

// Retries a launcher that failed while the outgoing session was still held. The state stays
// LauncherActive with an empty session slot and the failed generation, which is how later steps
// recognise their own work.
void GameSessionSupervisorCore::Impl::recoverFailedReturnHandoff(std::uint64_t launcherGeneration) {
    auto* l = as<LauncherActive>();
    if (l == nullptr || l->generation != launcherGeneration || !l->outgoing || !l->handoffFailed) {
        return;
    }
    // Copied out because handoffFailure is overwritten by a failed retry, and the text is needed
    // for the terminal record.
    std::string text = l->handoffFailure.empty() ? std::string("Launcher handoff failed") : l->handoffFailure;
    l->handoffFailed = false;
    retire(std::move(l->session), kHandoff);
    // Demotion runs other code, so l is fetched again here. The empty session slot shows that no
    // other path has supplied a launcher meanwhile.
    const auto stillMatches = [&] {
        l = as<LauncherActive>();
        return !stopping && l != nullptr && l->generation == launcherGeneration && l->outgoing && !l->session;
    };
    bool giveUp = false;
    if (l->handoffAttemptsLeft != 0) {
        --l->handoffAttemptsLeft;
    } else {
        const bool demoted = demoteDeliveredLauncher();
        if (!stillMatches()) {
            return;
        }
        if (demoted) {
            // The create below does not use this up: if it fails, the count is still 1, another
            // run is posted, and that run takes it to 0 before its own create.
            l->handoffAttemptsLeft = 1;
        } else {
            giveUp = true;
        }
    }
    // The body runs at most once: each path returns, breaks or sets giveUp. Another try comes from
    // a newly posted task, not from going round again.
    while (!giveUp) {
        const std::uint64_t generation = nextGeneration();
        auto created = factory().create(
            makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, l->resume, true));
        l = as<LauncherActive>();
        if (l == nullptr || l->generation != launcherGeneration || !l->outgoing) {
            if (created) {
                retire(std::move(*created), kHandoff);
            }
            return;
        }
        if (created) {
            l->session = std::move(*created);
            // The new launcher takes over the slot without a transition. The outgoing session,
            // resume information and remaining attempts stay in place in case it fails as well.
            l->generation = generation;
            l->handoffFailure.clear();
            launcherSessionStarted();
            return;
        }
        const std::string message = created.error().message;
        spdlog::error("Launcher handoff retry failed: {}", message);
        runtime_diagnostics::processRuntimeErrors().push("Launcher failed: " + message);
        l->handoffFailure = message;
        text = message;
        if (l->handoffAttemptsLeft == 0) {
            const bool demoted = demoteDeliveredLauncher();
            if (!stillMatches()) {
                return;
            }
            if (demoted) {
                l->handoffAttemptsLeft = kRecoveryAttempts;
            } else {
                giveUp = true;
                break;
            }
        }
        // Set again before posting because the task returns at once without it, and cleared if no
        // task could be posted.
        l->handoffFailed = true;
        if (postTask(
                [launcherGeneration](Impl& impl) { impl.recoverFailedReturnHandoff(launcherGeneration); })) {
            return;
        }
        l->handoffFailed = false;
        giveUp = true;
    }
    SessionPtr outgoing = std::move(l->outgoing);
    // Only an outgoing launcher is reported as hidden; for an outgoing game, 0 suppresses that
    // report.
    const std::uint64_t outgoingGeneration = l->outgoingIsLauncher ? l->outgoingGeneration : 0;
    stopSession(nullptr, std::move(outgoing), outgoingGeneration);
    recordTerminalFailure(text);
}

} // namespace tovarin::player_core::internal
