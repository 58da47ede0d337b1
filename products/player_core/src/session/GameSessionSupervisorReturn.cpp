// Returning from a game to the launcher's catalog, and recovery when that return fails.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// Acts only in launcher mode and while the active game still has the given generation, so a late
// or repeated call for a game that has already left GameActive does nothing.
void GameSessionSupervisorCore::Impl::queueCatalogReturn(std::uint64_t gameGeneration,
                                                         SessionEndReason reason,
                                                         std::optional<std::string> detail) {
    auto* g = as<GameActive>();
    if (!catalog().launcherMode || g == nullptr || g->generation != gameGeneration) {
        return;
    }
    // Copied into an own string because the session is moved out of this state further down, while
    // the posted task still needs the id.
    const std::string gameId(g->session->gameId());
    if (services.telemetry) {
        services.telemetry->sessionEnded(gameGeneration, sessionEndReasonName(reason));
    }
    ResumeInfo resume{gameId, reason, std::move(detail)};
    const auto post = [this, gameGeneration, gameId, reason] {
        return postTask([gameGeneration, gameId, reason](Impl& impl) {
            impl.returnToLauncher(gameGeneration, gameId, reason);
        });
    };
    // For a user exit the task is posted before the state changes, so a closed queue leaves the
    // game in GameActive. The other reasons change state first and post afterwards. Either way the
    // task must run after transitionTo, because returnToLauncher does nothing unless it finds
    // ReturnQueued.
    if (reason == SessionEndReason::UserExit) {
        g->session->beginCatalogReturnProgress();
        if (!post()) {
            spdlog::warn("Catalog return for '{}' dropped: owner task queue is closed.", gameId);
            return;
        }
    }
    ReturnQueued next;
    next.game = std::move(g->session);
    next.gameGeneration = gameGeneration;
    next.resume = std::move(resume);
    next.keepGamePresenting = reason == SessionEndReason::UserExit;
    next.launcher = std::move(g->outgoing);
    // Generation 0 goes with having no outgoing launcher to carry over.
    next.launcherGeneration = next.launcher ? g->outgoingGeneration : 0;
    transitionTo(std::move(next));
    if (reason != SessionEndReason::UserExit) {
        (void)post();
    }
}

// Gives the queued return only if generation, game id and reason all match, otherwise null. The
// pointer refers into the current state, so callers fetch it again after any call that may have
// changed that state.
ReturnQueued* GameSessionSupervisorCore::Impl::returning(std::uint64_t gameGeneration,
                                                         std::string_view gameId, SessionEndReason reason) {
    auto* r = as<ReturnQueued>();
    return r != nullptr && r->gameGeneration == gameGeneration && r->resume.gameId == gameId &&
                   r->resume.reason == reason
               ? r
               : nullptr;
}

void GameSessionSupervisorCore::Impl::returnToLauncher(std::uint64_t gameGeneration,
                                                       const std::string& gameId, SessionEndReason reason) {
    ReturnQueued* r = returning(gameGeneration, gameId, reason);
    if (r == nullptr) {
        return;
    }
    // A game that need not keep presenting is shut down before the new launcher is created. It is
    // moved out first, so the queued state no longer owns it during shutdown.
    if (!r->keepGamePresenting && r->game) {
        SessionPtr game = std::move(r->game);
        if (r->launcher) {
            (void)game->discardDeferredPresent();
            game->setTeardownIntent(kHandoff);
        }
        game->shutdown();
    }
    attemptReturnRecovery(gameGeneration, gameId, reason);
}

// Spends one attempt per call on creating a launcher. A failure posts this method again as a new
// task instead of looping here, and the match check at the top drops retries whose return is no
// longer current.
void GameSessionSupervisorCore::Impl::attemptReturnRecovery(std::uint64_t gameGeneration,
                                                            const std::string& gameId,
                                                            SessionEndReason reason) {
    ReturnQueued* r = returning(gameGeneration, gameId, reason);
    if (r == nullptr || r->attemptsLeft == 0) {
        return;
    }
    --r->attemptsLeft;
    const bool hasOutgoing = r->launcher || (r->keepGamePresenting && r->game);
    const std::uint64_t generation = nextGeneration();
    auto created = factory().create(
        makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, r->resume, hasOutgoing));
    // Creating a session may have changed the state, so the return is looked up again. If it is
    // gone, nobody owns the new session and it has to be shut down here.
    r = returning(gameGeneration, gameId, reason);
    if (r == nullptr) {
        if (created) {
            if (hasOutgoing) {
                (*created)->setTeardownIntent(kHandoff);
            }
            (*created)->shutdown();
        }
        return;
    }
    if (created) {
        LauncherActive next;
        next.session = std::move(*created);
        next.generation = generation;
        next.resume = r->resume;
        next.handoffAttemptsLeft = kRecoveryAttempts;
        SessionPtr game;
        // A launcher still held takes precedence as the outgoing session, and the game is then
        // shut down after the transition. Without one, a game that is still presenting becomes the
        // outgoing session under its own generation.
        if (r->launcher) {
            next.outgoing = std::move(r->launcher);
            next.outgoingGeneration = r->launcherGeneration;
            next.outgoingIsLauncher = true;
            game = std::move(r->game);
        } else if (r->keepGamePresenting && r->game) {
            next.outgoing = std::move(r->game);
            next.outgoingGeneration = gameGeneration;
        }
        const bool withOutgoing = next.outgoing != nullptr;
        transitionTo(std::move(next));
        if (game) {
            game->setTeardownIntent(kHandoff);
            game->shutdown();
            game.reset();
        }
        launcherSessionStarted();
        // With an outgoing session the launcher is not reported as shown at this point.
        if (!withOutgoing && services.telemetry) {
            services.telemetry->launcherShown(generation);
        }
        return;
    }
    const std::string message = created.error().message;
    spdlog::error("Launcher failed: {}", message);
    runtime_diagnostics::processRuntimeErrors().push("Launcher failed: " + message);
    bool giveUp = false;
    // When the last attempt has failed, demoting a delivered launcher can earn a fresh set of
    // attempts. That call may also change the state, hence the new lookup before the counter is
    // touched.
    if (r->attemptsLeft == 0) {
        const bool demoted = demoteDeliveredLauncher();
        r = returning(gameGeneration, gameId, reason);
        if (stopping || r == nullptr) {
            return;
        }
        if (demoted) {
            r->attemptsLeft = kRecoveryAttempts;
        } else {
            giveUp = true;
        }
    }
    if (!giveUp && !postTask([gameGeneration, gameId, reason](Impl& impl) {
            impl.attemptReturnRecovery(gameGeneration, gameId, reason);
        })) {
        giveUp = true;
    }
    // Reached when no attempts remain or the retry could not be posted. Both sessions are taken
    // out of the state and stopped, and the creation error is recorded as the terminal failure.
    if (giveUp) {
        SessionPtr game = std::move(r->game);
        SessionPtr launcher = std::move(r->launcher);
        if (game && launcher) {
            game->setTeardownIntent(kHandoff);
        }
        stopSession(std::move(game), std::move(launcher), r->launcherGeneration);
        recordTerminalFailure(message);
    }
}

} // namespace tovarin::player_core::internal
