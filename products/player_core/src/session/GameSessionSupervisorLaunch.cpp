// Launching a game: the request, the queued launch and its preparation, and the launch itself.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// Takes a launcher's play request through to a running game session. requestLaunch moves the
// launcher from LauncherActive into LaunchQueued; beginQueuedLaunch and onPreparationComplete then
// see the bundle prepared and post performLaunch, which creates the game and enters GameActive
// with the launcher kept as outgoing. The steps after the request carry a launcher generation and
// game id, checked against the current state, so work for a cancelled or replaced launch falls
// away. A failed preparation or creation is written into the queued state and passed to
// attemptLaunchFailureRecovery, which brings up a fresh launcher.
void GameSessionSupervisorCore::Impl::onGameRunning(std::uint64_t generation) {
    bool launcherReady = false;
    if (auto* s = as<GameActive>()) {
        if (s->generation == generation) {
            if (services.telemetry) {
                services.telemetry->sessionRealmLoaded(generation);
            }
        } else if (s->outgoing && s->outgoingGeneration == generation) {
            // The launcher that started the game may still be held as outgoing, and its late
            // report counts as a launcher report, not as the game's.
            launcherReady = true;
        }
    } else if (auto* s = as<LauncherActive>()) {
        // A launcher that is still replacing something is not counted as ready. With launcher 7
        // taking over from launcher 6, a report for 6 counts through the second half and one for 7
        // does not; if 6 were a game, neither would count.
        launcherReady = (s->generation == generation && !s->outgoing) ||
                        (s->outgoingIsLauncher && s->outgoing && s->outgoingGeneration == generation);
    } else if (auto* s = as<LaunchQueued>()) {
        launcherReady = s->launcherGeneration == generation;
    } else if (auto* s = as<ReturnQueued>()) {
        // ReturnQueued can exist without a launcher, so the pointer is tested before its
        // generation is believed.
        launcherReady = s->launcher && s->launcherGeneration == generation;
    }
    if (launcherReady) {
        if (services.telemetry) {
            services.telemetry->launcherReady(generation);
        }
        // Reached for launcher generations only; a running game on its own does not mark the boot
        // healthy.
        if (services.markBootHealthy) {
            services.markBootHealthy();
        }
    }
}

LaunchRequestResult GameSessionSupervisorCore::Impl::refuse(LaunchErrorCode code, std::string message,
                                                            std::optional<std::string> detail) {
    return LaunchRequestResult{false, code, std::move(message), std::move(detail)};
}

// Each refusal returns before the state changes, so the launcher stays active and can ask again.
// Success means the launch is queued, not that the game has started.
LaunchRequestResult GameSessionSupervisorCore::Impl::requestLaunch(std::uint64_t launcherGeneration,
                                                                   std::string_view gameId) {
    if (services.nativeUpdateRequired && services.nativeUpdateRequired()) {
        return refuse(LaunchErrorCode::Unknown, "Update required",
                      "Update the native player before launching games.");
    }
    if (stopping) {
        return refuse(LaunchErrorCode::Unknown, "Session supervisor is stopping");
    }
    // Only a repeat from the same launcher gets AlreadyLaunching. A request with another
    // generation falls through to the stale answer below, because the state is then not
    // LauncherActive.
    if (auto* q = as<LaunchQueued>(); q != nullptr && q->launcherGeneration == launcherGeneration) {
        return refuse(LaunchErrorCode::AlreadyLaunching, "A game launch is already queued");
    }
    auto* s = as<LauncherActive>();
    if (s == nullptr || !s->session || s->generation != launcherGeneration) {
        return refuse(LaunchErrorCode::Unknown, "Launcher realm is stale");
    }
    // The queued state built below takes over the current session only. Launching during a handoff
    // would destroy the outgoing session along with the old state.
    if (s->outgoing) {
        return refuse(LaunchErrorCode::AlreadyLaunching, "The catalog is still becoming visible");
    }
    // Has to be taken while the launcher session is still held by s; the value travels with the
    // queued launch as its activation baseline.
    const std::optional<std::uint64_t> baseline = s->session->takeActivationDomRevisionBaseline();
    if (services.signIn && services.signIn->requiresSignIn()) {
        const AccountStatus status =
            services.accountWatch ? services.accountWatch->snapshot().status : AccountStatus::unknown;
        // Without an account watch the status stays unknown, and unknown is treated like
        // anonymous: when sign-in is required, both are refused.
        if (!services.accountWatch || status == AccountStatus::unknown ||
            status == AccountStatus::anonymous) {
            return refuse(LaunchErrorCode::SignInRequired, "Sign in to play",
                          "Sign in to play anything in the library.");
        }
    }
    const std::vector<std::string>& startable = catalog().installedGameIds;
    if (std::find(startable.begin(), startable.end(), gameId) == startable.end()) {
        return refuse(LaunchErrorCode::NotInstalled, "Game is not present in the staged bundle library");
    }
    // The empty task is a probe. It does no work, but shows whether the owner queue still accepts
    // tasks before the launcher is moved out of its active state.
    if (!postTask([](Impl&) {})) {
        return refuse(LaunchErrorCode::Unknown, "Owner thread is unavailable");
    }
    bool enqueued = false;
    // Preparation starts at request time, so it can run while the hold is still in progress. A
    // factory that does not override isPrepared is not asked, and nothing is enqueued here.
    if (preparation && factory().overrides().isPrepared && !factory().isPrepared(gameId)) {
        if (!preparation->enqueue(gameId)) {
            return refuse(LaunchErrorCode::Unknown, "Bundle preparation is unavailable");
        }
        enqueued = true;
    }
    LaunchQueued next;
    // From here on nothing refuses. The session is moved out first because transitionTo replaces
    // the state that s points into.
    next.launcher = std::move(s->session);
    next.launcherGeneration = launcherGeneration;
    next.gameId = std::string(gameId);
    next.preparationEnqueued = enqueued;
    next.activationBaseline = baseline;
    next.holdStartedAt = services.clock();
    next.requestedAt = services.clock();
    transitionTo(std::move(next));
    return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, std::nullopt};
}

// Puts the same launcher session back under the same generation, and drops any recorded failure
// with the queued state. Preparation already enqueued is left to finish; its completion finds no
// matching launch and stops there.
void GameSessionSupervisorCore::Impl::cancelQueuedLaunch(std::uint64_t launcherGeneration) {
    auto* q = as<LaunchQueued>();
    if (q == nullptr || q->launcherGeneration != launcherGeneration) {
        return;
    }
    LauncherActive next;
    next.session = std::move(q->launcher);
    next.generation = launcherGeneration;
    transitionTo(std::move(next));
}

// The pointer leads into the state variant, so it dies with the next transition. Callers look it
// up again after calls that may run other code, and treat null as a launch that is no longer
// theirs.
LaunchQueued* GameSessionSupervisorCore::Impl::queued(std::uint64_t launcherGeneration,
                                                      std::string_view gameId) {
    auto* q = as<LaunchQueued>();
    return q != nullptr && q->launcherGeneration == launcherGeneration && q->gameId == gameId ? q : nullptr;
}

void GameSessionSupervisorCore::Impl::startPreparationService() {
    std::weak_ptr<Gate> weakGate = gate;
    // The worker holds this as a raw pointer. The destructor resets preparation in its body,
    // before services and the factory it owns are destroyed.
    ISessionFactory* f = services.factory.get();
    OwnerThreadTaskQueue* queue = services.taskQueue;
    // The old service is destroyed before the new one is built; plain assignment would construct
    // the second while the first still existed.
    preparation.reset();
    preparation = std::make_unique<StagedBundlePreparationService>(
        [f](std::string_view gameId, std::stop_token stop) -> PreparationResult {
            if (!f->overrides().installOffOwnerThread) {
                return os::Unexpected(
                    SessionStartError{1, "Off-owner-thread bundle preparation is unavailable"});
            }
            return f->installOffOwnerThread(gameId, std::move(stop));
        },
        [weakGate, queue](std::string gameId, PreparationResult result) {
            // The worker does not touch the supervisor itself. It posts the result to the owner
            // queue, and the task holds the gate weakly, so a completion that outlives the
            // supervisor finds nothing to call.
            const bool posted =
                queue->post([weakGate, gameId = std::move(gameId), result = std::move(result)]() mutable {
                    const std::shared_ptr<Gate> g = weakGate.lock();
                    if (!g) {
                        return;
                    }
                    // The lock is held through the whole of onPreparationComplete, not just for
                    // the check of open.
                    std::lock_guard lock(g->mutex);
                    if (!g->open) {
                        return;
                    }
                    const std::shared_ptr<Impl> impl = g->target.lock();
                    if (impl && !impl->stopping) {
                        impl->onPreparationComplete(std::move(gameId), std::move(result));
                    }
                });
            if (!posted) {
                spdlog::warn("Bundle preparation completion dropped: owner task queue is closed");
            }
            return posted;
        });
}

// Records the failure without leaving LaunchQueued. The stored ResumeInfo is later given to the
// replacement launcher, and the attempt count starts afresh; starting the recovery is left to the
// caller.
void GameSessionSupervisorCore::Impl::failLaunch(LaunchQueued& q, std::string_view reason,
                                                 std::string_view message) {
    reportLaunchFailure(q.launcherGeneration, q.gameId, reason);
    std::optional<std::string> detail = sanitizeResumeDetail(message);
    q.failure = ResumeInfo{q.gameId, SessionEndReason::BootFailed, std::move(detail)};
    q.recoveryAttemptsLeft = kRecoveryAttempts;
}

void GameSessionSupervisorCore::Impl::beginQueuedLaunch(std::uint64_t launcherGeneration,
                                                        const std::string& gameId) {
    LaunchQueued* q = queued(launcherGeneration, gameId);
    if (q == nullptr) {
        return;
    }
    // Preparation can fail before the hold stage is complete. onPreparationComplete then only
    // records the failure, and recovery starts here.
    if (q->failure) {
        attemptLaunchFailureRecovery(launcherGeneration, gameId);
        return;
    }
    // The pending completion will post the launch; posting here as well would start it before the
    // bundle is ready.
    if (q->preparationEnqueued) {
        return;
    }
    if (preparation) {
        // Covers a bundle that was prepared when the launch was requested, so nothing was
        // enqueued, but no longer is. The flag hands the rest of the launch to
        // onPreparationComplete.
        if (factory().overrides().isPrepared && !factory().isPrepared(gameId)) {
            if (preparation->enqueue(gameId)) {
                q->preparationEnqueued = true;
            } else {
                spdlog::error("Could not prepare '{}': bundle preparation is unavailable", gameId);
                onPreparationFailedToQueue(launcherGeneration, gameId);
            }
            return;
        }
    } else {
        // With no preparation service the bundle is prepared synchronously on the calling thread.
        auto prepared = factory().prepare(gameId);
        if (!prepared) {
            const std::string message = prepared.error().message;
            spdlog::error("Could not prepare '{}': {}", gameId, message);
            services.reportRuntimeError("Game preparation failed: " + message);
            // prepare and the error reporter may have run code that changed the state, so the
            // earlier q is not reused.
            if (LaunchQueued* again = queued(launcherGeneration, gameId); again != nullptr && !stopping) {
                failLaunch(*again, "prepare_failed", message);
                attemptLaunchFailureRecovery(launcherGeneration, gameId);
            }
            return;
        }
    }
    postLaunch(launcherGeneration, gameId);
}

// The launch runs as a task of its own, and performLaunch checks the request again when it starts.
// A closed queue is handled like a failed preparation.
void GameSessionSupervisorCore::Impl::postLaunch(std::uint64_t launcherGeneration,
                                                 const std::string& gameId) {
    if (!postTask(
            [launcherGeneration, gameId](Impl& impl) { impl.performLaunch(launcherGeneration, gameId); })) {
        onPreparationFailedToQueue(launcherGeneration, gameId);
    }
}

void GameSessionSupervisorCore::Impl::onPreparationComplete(std::string gameId, PreparationResult result) {
    if (preparation) {
        // Acknowledged ahead of the early returns, so a completion nobody is waiting for is
        // acknowledged too.
        preparation->acknowledge(gameId);
    }
    if (stopping || as<Stopped>() != nullptr || as<ShuttingDown>() != nullptr) {
        return;
    }
    // A factory that overrides neither hook leaves the verdict at stands, and the result is used
    // as delivered.
    PreparationAdmission verdict = PreparationAdmission::stands;
    const ISessionFactory::Overrides overrides = factory().overrides();
    if (result) {
        if (overrides.admitPrepared) {
            verdict = factory().admitPrepared(gameId, *result);
        }
    } else if (overrides.preparationFailed) {
        verdict = factory().preparationFailed(gameId, result.error());
    }
    if (verdict == PreparationAdmission::refused) {
        result = os::Unexpected(SessionStartError{1, "Prepared bundle does not match the requested game"});
    }
    // The factory has heard the result by now, whether or not a launch still wants it. A cancelled
    // launch, or one queued for another game, ends here.
    auto* q = as<LaunchQueued>();
    if (q == nullptr || !q->preparationEnqueued || q->gameId != gameId) {
        return;
    }
    const std::uint64_t generation = q->launcherGeneration;
    if (verdict == PreparationAdmission::prepareAgain) {
        // The catalog is read again because the game may have left it since the request. On a
        // successful enqueue preparationEnqueued stays true, so beginQueuedLaunch keeps waiting
        // for the next completion.
        const auto& startable = catalog().installedGameIds;
        if (std::find(startable.begin(), startable.end(), gameId) != startable.end()) {
            if (preparation && preparation->enqueue(gameId)) {
                return;
            }
            result = os::Unexpected(SessionStartError{1, "Bundle preparation service is stopping"});
        } else {
            result =
                os::Unexpected(SessionStartError{0, "Game is no longer present in the installed catalog"});
        }
    }
    q->preparationEnqueued = false;
    if (!result) {
        const std::string message = result.error().message;
        spdlog::error("Could not prepare '{}': {}", gameId, message);
        services.reportRuntimeError("Game preparation failed: " + message);
        LaunchQueued* again = queued(generation, gameId);
        // While the error was being reported, the same launcher may have cancelled and queued the
        // same game again. A launch with a preparation of its own pending must not be failed by
        // this older result.
        if (!stopping && again != nullptr && !again->preparationEnqueued) {
            failLaunch(*again, "prepare_failed", message);
            if (again->holdStage == kComplete) {
                attemptLaunchFailureRecovery(generation, gameId);
            }
        }
        return;
    }
    // If the hold is still running, nothing is posted here: preparationEnqueued is now false, so
    // beginQueuedLaunch can post the launch itself.
    if (q->holdStage == kComplete) {
        postLaunch(generation, gameId);
    }
}

// Serves both a refused enqueue and a refused post. Unlike a failed preparation it does not wait
// for the hold stage, but goes straight to recovery.
void GameSessionSupervisorCore::Impl::onPreparationFailedToQueue(std::uint64_t launcherGeneration,
                                                                 const std::string& gameId) {
    LaunchQueued* q = queued(launcherGeneration, gameId);
    if (q == nullptr) {
        return;
    }
    reportLaunchFailure(launcherGeneration, gameId, "prepare_failed");
    q->failure =
        ResumeInfo{gameId, SessionEndReason::BootFailed, std::string("The game could not be started.")};
    q->recoveryAttemptsLeft = kRecoveryAttempts;
    attemptLaunchFailureRecovery(launcherGeneration, gameId);
}

void GameSessionSupervisorCore::Impl::performLaunch(std::uint64_t launcherGeneration,
                                                    const std::string& gameId) {
    LaunchQueued* q = queued(launcherGeneration, gameId);
    if (stopping || q == nullptr) {
        return;
    }
    // Asked again because the answer may have changed since the request. The launch is cancelled
    // rather than failed, so the player gets the same launcher back and no replacement is created.
    if (services.nativeUpdateRequired && services.nativeUpdateRequired()) {
        reportLaunchFailure(launcherGeneration, gameId, "update_required");
        cancelQueuedLaunch(launcherGeneration);
        return;
    }
    (void)q->launcher->flushDeferredPresent();
    // The launcher is now expected to give way to the game. rollBack sets kHostStop again if the
    // game fails before it is presented.
    q->launcher->setTeardownIntent(kHandoff);
    const std::uint64_t generation = nextGeneration();
    auto created = factory().create(makeRequest(gameId, SessionKind::Game, generation, std::nullopt, true));
    // Creating a session may change the state underneath. If the launch has gone, the new game has
    // no owner and is retired instead of being stored.
    q = queued(launcherGeneration, gameId);
    if (q == nullptr) {
        if (created) {
            retire(std::move(*created), kHandoff);
        }
        return;
    }
    if (created) {
        const Clock::time_point now = services.clock();
        // Copied before transitionTo, which destroys the queued state. A request at 1,000 ms with
        // the game created at 1,450 ms is reported as 450 ms.
        const Clock::time_point requestedAt = q->requestedAt;
        GameActive next;
        next.session = std::move(*created);
        next.generation = generation;
        // Keeping the launcher as outgoing is what lets rollBack return to it if the game fails
        // before presentation.
        next.outgoing = std::move(q->launcher);
        next.outgoingGeneration = launcherGeneration;
        transitionTo(std::move(next));
        if (services.telemetry) {
            services.telemetry->sessionStarted(
                generation, gameId, std::chrono::duration_cast<std::chrono::milliseconds>(now - requestedAt));
        }
        spdlog::info("Launcher handoff started | launcherGeneration={} gameGeneration={} game={}",
                     launcherGeneration, generation, gameId);
        return;
    }
    const std::string message = created.error().message;
    spdlog::error("Could not start game '{}': {}", gameId, message);
    runtime_diagnostics::processRuntimeErrors().push("Game launch failed: " + message);
    failLaunch(*q, "start_failed", message);
    attemptLaunchFailureRecovery(launcherGeneration, gameId);
}

} // namespace tovarin::player_core::internal
