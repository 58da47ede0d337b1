// The supervisor's frame: advancing the active session, the launch hold and the outgoing handoff.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

std::optional<ConsoleFrameOutcome>
GameSessionSupervisorCore::Impl::advance(const ConsoleFrameRequest& request) {
    ++advanceDepth;
    // A shutdown requested while a frame is on the stack would destroy sessions that the frame is
    // still using, so it is marked as deferred and run when the outermost frame leaves. With two
    // nested calls the inner exit lowers the depth from 2 to 1 and does nothing; the outer one
    // reaches 0 and shuts down. Being a destructor, it covers the early returns too.
    struct Unwind {
        Impl& impl;
        ~Unwind() {
            if (--impl.advanceDepth == 0 && impl.shutdownDeferred) {
                impl.shutdownDeferred = false;
                // Destructors are noexcept by default, so an exception leaving this one would end
                // the process.
                try {
                    impl.shutdown();
                } catch (...) {
                }
            }
        }
    } unwind{*this};
    if (stopping) {
        return std::nullopt;
    }
    if (!reconcileSystemSleep()) {
        return std::nullopt;
    }
    // Getting here means the sessions have caught up with the sleep state, so a later refusal to
    // wake is logged again.
    wakePausedLogged = false;
    if (systemSleeping || graphicsRecoveryPending) {
        return std::nullopt;
    }
    ISession* active = activeSession();
    if (active == nullptr) {
        return std::nullopt;
    }
    active->setPlatformOverlayActive(platformOverlayActive);
    if (as<LaunchQueued>() != nullptr) {
        return launchHold(request);
    }
    return sessionStep(request, active);
}

// Holds a queued launch until the launcher's "Starting…" screen has had its chance to appear. The
// stages run kContent, kSurfaceSubmission, kDisplayTick, kComplete: the content changes, that
// content is submitted, one more frame arrives, then the game is prepared. A time limit gets past
// the first two stages if they do not finish.
std::optional<ConsoleFrameOutcome>
GameSessionSupervisorCore::Impl::launchHold(const ConsoleFrameRequest& request) {
    LaunchQueued* q = as<LaunchQueued>();
    // The arrival of this call is the awaited tick, since the stage was reached in an earlier
    // step. The stage is set to kComplete before the launch begins, so a later frame cannot begin
    // it again.
    if (q->holdStage == kDisplayTick) {
        q->holdStage = kComplete;
        spdlog::info("Launcher Starting post-submit display tick passed; preparing game '{}'", q->gameId);
        // Copied because beginQueuedLaunch() can replace the state that q points into, which would
        // leave a view of q->gameId dangling. For the same reason q is fetched again afterwards,
        // and if the state has changed the frame goes to sessionStep().
        const std::string gameId = q->gameId;
        beginQueuedLaunch(q->launcherGeneration, gameId);
        ISession* active = activeSession();
        if (active == nullptr) {
            return ConsoleFrameOutcome{};
        }
        active->setPlatformOverlayActive(platformOverlayActive);
        q = as<LaunchQueued>();
        if (q == nullptr) {
            return sessionStep(request, active);
        }
    }
    if (q->holdStage == kComplete) {
        std::optional<ConsoleFrameOutcome> outcome = q->launcher->advance(request);
        if (outcome) {
            clearIdle(*outcome);
        }
        return outcome;
    }
    ISession& launcher = *q->launcher;
    ConsoleFrameRequest forced = request;
    // Forces a present so that the hold can see a submission even when the launcher has nothing
    // new to draw.
    forced.forcePresent = true;
    std::optional<ConsoleFrameOutcome> outcome = launcher.advance(forced);
    // The launcher's frame can cancel the launch or stop the supervisor, so q must be read again
    // before use.
    q = as<LaunchQueued>();
    if (stopping || q == nullptr) {
        return outcome;
    }
    ++q->holdAdvances;
    if (outcome) {
        // With a baseline and a reported revision, any difference counts as the change: baseline
        // 41 and revision 42 move on, 41 again waits. If either is missing, contentChanged()
        // decides. The stages are tested in separate ifs, so one frame can pass from kContent
        // through to kDisplayTick.
        if (q->holdStage == kContent) {
            const bool changed = q->activationBaseline && outcome->domRevision
                                     ? *q->activationBaseline != *outcome->domRevision
                                     : contentChanged(*outcome);
            if (changed) {
                q->holdStage = kSurfaceSubmission;
            }
        }
        if (q->holdStage == kSurfaceSubmission) {
            const bool flushed = launcher.flushDeferredPresent();
            if (flushed || surfaceSubmitted(*outcome)) {
                q->holdStage = kDisplayTick;
                spdlog::info("Launcher Starting surface submitted; waiting for post-submit display tick");
            }
        }
        if (q->holdStage == kDisplayTick) {
            clearIdle(*outcome);
            return outcome;
        }
    } else if (q->holdStage == kDisplayTick) {
        return ConsoleFrameOutcome{};
    }
    // Reached only in the stages before kDisplayTick, which has returned above. The limit stops a
    // launcher that never changes or never submits from blocking the game for good. The id is
    // copied for the same reason as above.
    if (services.clock() - q->holdStartedAt > kHoldBound) {
        spdlog::warn("Launcher Starting barrier expired at stage '{}' after {} advances; preparing game '{}'",
                     holdStageName(q->holdStage), q->holdAdvances, q->gameId);
        q->holdStage = kComplete;
        const std::string gameId = q->gameId;
        beginQueuedLaunch(q->launcherGeneration, gameId);
        if (as<LaunchQueued>() == nullptr) {
            return ConsoleFrameOutcome{};
        }
    }
    if (outcome) {
        clearIdle(*outcome);
        return outcome;
    }
    return ConsoleFrameOutcome{};
}

// Advances the active session and, during a handoff, the outgoing one before it. The outgoing
// session stays on screen until the incoming one is ready, has presented and commits; until then
// its frame is put back whenever the incoming one has submitted over it.
std::optional<ConsoleFrameOutcome>
GameSessionSupervisorCore::Impl::sessionStep(const ConsoleFrameRequest& request, ISession* active) {
    ConsoleFrameRequest copy = request;
    // Looked up afresh after each step that can change the state, because both pointers are
    // borrowed from it. A null pair means that no handoff into active is running.
    const auto primaryWithOutgoing = [&]() -> std::pair<ISession*, ISession*> {
        if (auto* s = as<GameActive>(); s != nullptr && s->session.get() == active && s->outgoing) {
            return {s->session.get(), s->outgoing.get()};
        }
        if (auto* s = as<LauncherActive>();
            s != nullptr && s->session && s->session.get() == active && s->outgoing) {
            return {s->session.get(), s->outgoing.get()};
        }
        return {nullptr, nullptr};
    };
    if (auto [primary, outgoing] = primaryWithOutgoing(); primary != nullptr) {
        outgoing->setPlatformOverlayActive(platformOverlayActive);
        (void)outgoing->advance(request);
        if (stopping) {
            return std::nullopt;
        }
        (void)outgoing->flushDeferredPresent();
        copy.forcePresent = true;
        copy.handoff = true;
        // A returning launcher must be fully running before it may take over, while a game may do
        // so when still booting, which matches hostReady below.
        copy.handoffRequiresRunning = as<LauncherActive>() != nullptr;
    }
    std::optional<ConsoleFrameOutcome> outcome = active->advance(copy);
    if (stopping) {
        return outcome;
    }
    if (auto* g = as<GameActive>(); g != nullptr && g->session.get() == active && outcome) {
        if (outcome->hostState == VadiDadiState::Running) {
            g->gameRunning = true;
        }
        // Covers a game that has no handoff pending. With an outgoing session the report is left
        // to retireOutgoingHandoff(), after the commit.
        if (!g->outgoing && g->gameRunning && surfacePresented(*outcome) && !g->presentationReported) {
            g->presentationReported = true;
            if (services.telemetry) {
                services.telemetry->sessionPresented(g->generation);
            }
        }
    }
    // A handoff in progress: the incoming session commits once it has presented.
    auto [primary, outgoing] = primaryWithOutgoing();
    auto* launcherState = as<LauncherActive>();
    if (primary != nullptr && (as<GameActive>() != nullptr || !launcherState->handoffFailed)) {
        const bool flushed = active->flushDeferredPresent();
        if (!outcome) {
            return outcome;
        }
        const bool presentedNow = surfacePresented(*outcome) || flushed;
        bool returnedPresented = presentedNow;
        const bool gameState = as<GameActive>() != nullptr;
        const bool hostReady = outcome->hostState == VadiDadiState::Running ||
                               (gameState && outcome->hostState == VadiDadiState::Booting);
        bool commitTried = false;
        if (hostReady && presentedNow && active->handoffReady()) {
            commitTried = true;
            // The outgoing session is told of the handoff before the commit is tried, so a commit
            // that fails has to put another intent back below.
            outgoing->setTeardownIntent(kHandoff);
            std::function<bool()> current;
            if (request.fence) {
                const auto token = request.fenceToken ? *request.fenceToken : request.fence->capture();
                current = [fence = request.fence, token] { return fence->isCurrent(token); };
            }
            if (active->commitHandoffPresentation(current)) {
                spdlog::info("Session handoff candidate is ready and presented; retiring outgoing realm");
                retireOutgoingHandoff(active);
                returnedPresented = true;
            } else if (current && !current()) {
                // The fence moved on during the commit, so this frame is outdated: nothing is
                // presented again and the outcome says so.
                returnedPresented = false;
            } else {
                // The commit failed with the fence still current, so the outgoing session stays.
                // Its intent becomes kCatalogReturn if a game is being left by user exit,
                // otherwise kHostStop, and its frame is shown again.
                GuestTeardownIntent intent = kHostStop;
                if (auto* l = as<LauncherActive>(); l != nullptr && !l->outgoingIsLauncher && l->resume &&
                                                    l->resume->reason == SessionEndReason::UserExit) {
                    intent = kCatalogReturn;
                }
                outgoing->setTeardownIntent(intent);
                represent(*outgoing, request);
                returnedPresented = true;
            }
        }
        // After a successful commit the outgoing session is gone and this lookup gives null, which
        // skips both the repaint and clearIdle().
        auto [stillPrimary, stillOutgoing] = primaryWithOutgoing();
        if (!commitTried && frameSubmitted(*outcome) && stillOutgoing != nullptr) {
            represent(*stillOutgoing, request);
        }
        if (stillOutgoing != nullptr) {
            clearIdle(*outcome);
        }
        outcome->presentedNow = returnedPresented;
        return outcome;
    }
    // After a failed handoff the launcher still gets its frames, but its present is dropped and
    // the outgoing session is shown in its place.
    if (launcherState != nullptr && launcherState->handoffFailed && launcherState->session &&
        launcherState->session.get() == active && launcherState->outgoing) {
        (void)active->discardDeferredPresent();
        active->setTeardownIntent(kHandoff);
        represent(*launcherState->outgoing, request);
        if (outcome) {
            clearIdle(*outcome);
        }
        return outcome;
    }
    // The mirrored case: the game is still the active session, but it should no longer be seen, so
    // its present is dropped and the waiting launcher is shown.
    if (auto* r = as<ReturnQueued>();
        r != nullptr && !r->keepGamePresenting && r->launcher && r->game && r->game.get() == active) {
        (void)r->game->discardDeferredPresent();
        r->game->setTeardownIntent(kHandoff);
        represent(*r->launcher, request);
        return outcome;
    }
    return outcome;
}

// Moves the outgoing session out of the state before shutting it down, so a lookup made during its
// shutdown no longer finds a handoff in progress. The old generation is saved by the exchange
// because telemetry needs it after the field is cleared.
void GameSessionSupervisorCore::Impl::retireOutgoingHandoff(ISession* incoming) {
    if (auto* g = as<GameActive>(); g != nullptr && g->session.get() == incoming) {
        SessionPtr outgoing = std::move(g->outgoing);
        const std::uint64_t outgoingGeneration = std::exchange(g->outgoingGeneration, 0);
        if (outgoing) {
            outgoing->shutdown();
            if (services.telemetry) {
                services.telemetry->launcherHidden(outgoingGeneration);
            }
            outgoing.reset();
        }
        if (!g->presentationReported) {
            g->presentationReported = true;
            if (services.telemetry) {
                services.telemetry->sessionPresented(g->generation);
            }
        }
        return;
    }
    if (auto* l = as<LauncherActive>(); l != nullptr && l->session.get() == incoming && l->outgoing) {
        SessionPtr outgoing = std::move(l->outgoing);
        const std::uint64_t outgoingGeneration = std::exchange(l->outgoingGeneration, 0);
        const bool outgoingIsLauncher = std::exchange(l->outgoingIsLauncher, false);
        l->resume.reset();
        l->handoffAttemptsLeft = 0;
        l->handoffFailed = false;
        l->handoffFailure.clear();
        outgoing->setTeardownIntent(kHandoff);
        outgoing->shutdown();
        if (services.telemetry) {
            // The outgoing session may itself be a launcher, as when one launcher replaces
            // another; then it is reported hidden first. Coming from a game, only shown and ready
            // are sent.
            if (outgoingIsLauncher) {
                services.telemetry->launcherHidden(outgoingGeneration);
            }
            services.telemetry->launcherShown(l->generation);
            services.telemetry->launcherReady(l->generation);
        }
        // An adoption put off during the handoff is posted as a task instead of run here, because
        // sessionStep() is still working with the incoming session.
        if (deliveredLauncherAdoptionDeferred) {
            (void)postTask([](Impl& impl) { impl.adoptDeliveredLauncher(); });
        }
    }
}

} // namespace tovarin::player_core::internal
