/*
 * Puts the session state machine, held in Impl, behind a gate that callers on different threads
 * can share. Nearly all calls run as a body inside underGate(), which takes the gate's mutex,
 * checks that the gate is open, pins Impl and otherwise returns a fallback; viewport() and
 * makeContentBinder() go round it. Bodies ask Impl which state it holds (launcher, queued launch,
 * game, queued return) and pass the call to the session that state puts in front. Requests such as
 * a launch intent are recorded or queued, while frames drive the transitions. Teardown has a fixed
 * order: mark stopping, stop the preparation service without the mutex, then close the gate.
 */
#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// ---- the core: every call under the gate ----

namespace {

// Result is deduced from the fallback, not from the body, so callers spell the fallback's type
// out: a bare nullptr would deduce std::nullptr_t, and std::nullopt would deduce nullopt_t. Calls
// with nothing to return use 0 as a dummy result. A missing gate, a closed gate and an expired
// target all give the same fallback.
template <typename Gate, typename Result, typename Body>
Result underGate(const std::shared_ptr<Gate>& gate, Result fallback, Body&& body) {
    if (!gate) {
        return fallback;
    }
    // Held until the body has returned. Closing the gate takes the same mutex, so another thread
    // cannot close it between the check below and the end of the body.
    std::lock_guard lock(gate->mutex);
    if (!gate->open) {
        return fallback;
    }
    // The strong reference keeps Impl alive for the length of the body. It is declared after the
    // lock, so it is released before the mutex is.
    const auto impl = gate->target.lock();
    if (!impl) {
        return fallback;
    }
    return body(*impl);
}

} // namespace

// viewport_ is copied in the initialiser list, before services is moved into Impl. The gate refers
// to Impl without owning it, so whoever holds a copy of the gate does not prolong Impl's life.
GameSessionSupervisorCore::GameSessionSupervisorCore(GameSessionSupervisorCoreServices services)
    : viewport_(services.initialViewport) {
    impl_ = std::make_shared<Impl>(std::move(services));
    gate_ = std::make_shared<LifetimeDispatchGate<Impl>>();
    gate_->target = impl_;
    try {
        // start() runs with the mutex held, so a call that arrives from another thread through the
        // gate waits until start-up has finished instead of seeing a half-started Impl.
        std::lock_guard lock(gate_->mutex);
        impl_->start(gate_);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the teardown has to be repeated
        // here. Unwinding has already released the lock from the try block, which leaves the
        // preparation service free to stop without it and lets the mutex be taken again below.
        impl_->stopping = true;
        if (impl_->preparation) {
            impl_->preparation->shutdown();
        }
        {
            std::lock_guard lock(gate_->mutex);
            gate_->open = false;
            gate_->target.reset();
        }
        impl_.reset();
        throw;
    }
}

// Works in three steps because the mutex must not be held while the preparation service stops: its
// worker may be waiting to hand over a result. Setting stopping first makes a frame that gets in
// between return nothing. Once the gate is closed and its target reset, remaining holders of the
// gate get fallbacks, and impl_ can be dropped.
GameSessionSupervisorCore::~GameSessionSupervisorCore() {
    {
        std::lock_guard lock(gate_->mutex);
        if (gate_->open && impl_) {
            impl_->stopping = true;
        }
    }
    if (impl_ && impl_->preparation) {
        impl_->preparation->shutdown();
    }
    {
        std::lock_guard lock(gate_->mutex);
        gate_->open = false;
        gate_->target.reset();
    }
    impl_.reset();
}

std::optional<ConsoleFrameOutcome> GameSessionSupervisorCore::advance(const ConsoleFrameRequest& request) {
    // The fence token is captured before waiting for the mutex, so it describes the moment of the
    // call. If the fence moves on while this thread waits, the commit check in sessionStep() sees
    // an outdated token and does not present. A token the caller already supplied is kept.
    ConsoleFrameRequest copy = request;
    if (copy.fence && !copy.fenceToken) {
        copy.fenceToken = copy.fence->capture();
    }
    return underGate(gate_, std::optional<ConsoleFrameOutcome>{}, [&](Impl& impl) { return impl.advance(copy); });
}

void GameSessionSupervisorCore::setPlatformOverlayActive(bool active) {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        // Stored here and handed to the session by Impl::advance(), so the change takes effect
        // with the next frame that gets that far.
        impl.platformOverlayActive = active;
        return 0;
    });
}

void GameSessionSupervisorCore::resize(dom_core::ViewportState viewport) {
    // Set outside underGate(), so viewport() reports the new size whether or not the body below
    // runs.
    viewport_ = viewport;
    (void)underGate(gate_, 0, [&](Impl& impl) {
        impl.viewport = viewport;
        ISession* active = impl.activeSession();
        if (active != nullptr) {
            active->resize(viewport);
        }
        // During a handoff two sessions are alive and the outgoing one may still be put on screen,
        // so it needs the new size too. The comparison with active avoids resizing the same
        // session twice when the outgoing one is also the active one.
        SessionPtr* outgoing = nullptr;
        if (auto* l = impl.as<LauncherActive>()) {
            outgoing = &l->outgoing;
        } else if (auto* g = impl.as<GameActive>()) {
            outgoing = &g->outgoing;
        }
        if (outgoing != nullptr && *outgoing && outgoing->get() != active) {
            (*outgoing)->resize(viewport);
        }
        return 0;
    });
}

namespace {

// What takes the player back from "Starting…": Escape, Ctrl+Shift+L, or a pad's east face or
// back button.
bool launchCancelGesture(const os::InputEvent& event) {
    // Modifiers must match exactly and key repeats do not count: Escape alone matches,
    // Shift+Escape does not, and Ctrl+Alt+Shift+L does not either. The gamepad branch looks at the
    // button state in the record, not at a change, so a button that stays down matches in every
    // record that reports it.
    if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
        if (key->state != os::kKeyPressed || key->repeated) {
            return false;
        }
        const os::InputModifiers& m = key->modifiers;
        return (key->keyCode == os::KeyCode::Escape && !m.control && !m.shift && !m.alt && !m.meta) ||
               (key->keyCode == os::KeyCode::KeyL && m.control && m.shift && !m.alt && !m.meta);
    }
    if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event)) {
        return pad->buttons[1].pressed || pad->buttons[8].pressed;
    }
    return false;
}

} // namespace

// True means the event was consumed here. The order of the checks matters: focus is observed even
// during a handoff, and the cancel gesture is tested before the handoff swallows everything else,
// since otherwise a pending launch could not be given up.
bool GameSessionSupervisorCore::routeSessionInput(const os::InputEvent& event) {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* session = impl.activeSession();
        if (session == nullptr) {
            return false;
        }
        if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
            if (game_host::VadiDadi* host = session->host()) {
                host->observeInputFocus(*focus);
            }
            if (!focus->focused) {
                impl.keyOwners.clear(); // focus loss releases every held key
            }
        }
        const auto* l = impl.as<LauncherActive>();
        const auto* g = impl.as<GameActive>();
        const auto* key = std::get_if<os::KeyboardEvent>(&event);
        const bool handoffRuns = (l != nullptr && l->outgoing) || (g != nullptr && g->outgoing);
        // While a handoff runs, 0 is passed instead of the active generation, the same value used
        // when there is none, so a key is not matched to a session that has yet to take over. A
        // key claimed here returns early and therefore cannot cancel a launch either.
        if (key != nullptr && impl.keyBelongsElsewhere(*key, handoffRuns ? 0 : impl.activeGeneration().value_or(0))) {
            return true;
        }
        // A game still booting behind the launcher's "Starting…" can be given up: back to the
        // launcher as after a user exit, the launcher presenting meanwhile.
        if (g != nullptr && g->outgoing && !g->presentationReported && impl.catalog().launcherMode &&
            launchCancelGesture(event)) {
            spdlog::info("Pending launch of '{}' cancelled by the player", g->session->gameId());
            impl.queueCatalogReturn(g->generation, SessionEndReason::UserExit, std::nullopt);
            return true;
        }
        if (handoffRuns) {
            return true; // swallowed while the handoff runs
        }
        if (session->routeCatalogReturnShortcut(event)) {
            return true;
        }
        // An open system menu keeps the event away from the return control. The shortcut was
        // tested before this, so it still works with the menu open.
        if (game_host::VadiDadi* host = session->host(); host != nullptr && host->systemMenuOpen()) {
            return false;
        }
        return session->routeCatalogReturnControl(event);
    });
}

bool GameSessionSupervisorCore::flushDeferredPresent() {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* active = impl.activeSession();
        // In a handoff the outgoing session is the one being shown, so its deferred frame is
        // flushed. The incoming session's own flush belongs to sessionStep(), which ties it to the
        // commit.
        if (auto* l = impl.as<LauncherActive>(); l != nullptr && l->session.get() == active && l->outgoing) {
            return l->outgoing->flushDeferredPresent();
        }
        if (auto* g = impl.as<GameActive>(); g != nullptr && g->session.get() == active && g->outgoing) {
            return g->outgoing->flushDeferredPresent();
        }
        if (active == nullptr) {
            return false;
        }
        const bool presented = active->flushDeferredPresent();
        if (auto* g = impl.as<GameActive>();
            g != nullptr && g->session.get() == active && g->gameRunning && presented) {
            // The exchange is evaluated first, so the flag is set even without telemetry.
            // sessionStep() and retireOutgoingHandoff() test the same flag, which keeps the first
            // presentation from being reported twice.
            if (!std::exchange(g->presentationReported, true) && impl.services.telemetry) {
                impl.services.telemetry->sessionPresented(g->generation);
            }
        }
        // A present flushed between frames counts as the surface submission the launch hold waits
        // for. At kContent it does not advance the hold, because that frame may still show the
        // launcher as it was before the launch was requested.
        if (auto* q = impl.as<LaunchQueued>(); q != nullptr && presented && q->holdStage == kSurfaceSubmission) {
            q->holdStage = kDisplayTick;
            spdlog::info("Launcher Starting surface submitted; waiting for post-submit display tick");
        }
        return presented;
    });
}

bool GameSessionSupervisorCore::presentationPending() {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* active = impl.activeSession();
        return active != nullptr && active->presentationPending();
    });
}

bool GameSessionSupervisorCore::sessionMenuOpen() {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* active = impl.activeSession();
        return active != nullptr && active->sessionMenuOpen();
    });
}

bool GameSessionSupervisorCore::recordingFrame() {
    return underGate(gate_, false, [&](Impl& impl) {
        bool recording = false;
        if (impl.as<ShuttingDown>() == nullptr) {
            impl.forEachHeld([&](ISession& session) { recording = recording || session.recordingFrame(); });
        }
        return recording;
    });
}

// Tells whether frames must keep coming although nothing may need redrawing. Queued launches and
// handoffs move forward inside advance(): the hold, for example, leaves kDisplayTick only when
// another frame arrives, so without a steady cadence it would stall.
bool GameSessionSupervisorCore::demandsCadence() {
    return underGate(gate_, false, [&](Impl& impl) {
        if (impl.as<LaunchQueued>() != nullptr || impl.as<ReturnQueued>() != nullptr) {
            return true;
        }
        if (auto* g = impl.as<GameActive>()) {
            return g->outgoing != nullptr;
        }
        if (auto* l = impl.as<LauncherActive>()) {
            if (l->outgoing || l->handoffFailed) {
                return true;
            }
            // A recorded intent or token asks for frames only once the launcher session exists.
            return l->session && (impl.pendingLaunchIntent || impl.pendingConfirmationToken);
        }
        return false;
    });
}

// Counts a game from the moment its launch is queued, although the launcher is still in front. On
// the way back it counts until the launcher has taken over: in ReturnQueued while the game keeps
// presenting and no launcher exists yet, in LauncherActive while the outgoing session is a game.
bool GameSessionSupervisorCore::gameSessionActive() {
    return underGate(gate_, false, [&](Impl& impl) {
        if (impl.as<LaunchQueued>() != nullptr || impl.as<GameActive>() != nullptr) {
            return true;
        }
        if (auto* r = impl.as<ReturnQueued>()) {
            return r->keepGamePresenting && r->game && !r->launcher;
        }
        if (auto* l = impl.as<LauncherActive>()) {
            return l->outgoing && !l->outgoingIsLauncher;
        }
        return false;
    });
}

std::optional<std::uint64_t> GameSessionSupervisorCore::activeSessionGeneration() {
    return underGate(gate_, std::optional<std::uint64_t>{}, [&](Impl& impl) { return impl.activeGeneration(); });
}

// The gate is released before the caller uses the result, so the pointer is borrowed: do not keep
// it across calls such as advance() or shutdown(), which can retire the session it came from.
game_host::VadiDadi* GameSessionSupervisorCore::activeHost() {
    return underGate(gate_, static_cast<game_host::VadiDadi*>(nullptr), [&](Impl& impl) {
        ISession* active = impl.activeSession();
        return active != nullptr ? active->host() : nullptr;
    });
}

bool GameSessionSupervisorCore::pointerLockActive() {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr && session->pointerLockActive();
    });
}

void GameSessionSupervisorCore::releasePointerLock() {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        if (ISession* active = impl.activeSession()) {
            active->releasePointerLock();
        }
        return 0;
    });
}

void GameSessionSupervisorCore::controllerLost() {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        if (ISession* session = impl.interactiveSession()) {
            session->controllerLost();
        }
        return 0;
    });
}

std::optional<TouchControlSettings> GameSessionSupervisorCore::touchControlSettings() {
    return underGate(gate_, std::optional<TouchControlSettings>{}, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr ? session->touchControlSettings() : std::nullopt;
    });
}

void GameSessionSupervisorCore::setTouchControlSettings(TouchControlSettings settings) {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        if (ISession* session = impl.interactiveSession()) {
            session->setTouchControlSettings(settings);
        }
        return 0;
    });
}

std::optional<dom_core::CssRect> GameSessionSupervisorCore::catalogReturnControlRect() {
    return underGate(gate_, std::optional<dom_core::CssRect>{}, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr ? session->catalogReturnControlRect() : std::nullopt;
    });
}

bool GameSessionSupervisorCore::catalogReturnControlHitTest(double x, double y) {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr && session->catalogReturnControlHitTest(x, y);
    });
}

bool GameSessionSupervisorCore::activateCatalogReturnControl() {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr && session->activateCatalogReturnControl();
    });
}

bool GameSessionSupervisorCore::activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action) {
    return underGate(gate_, false, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr && session->activateCatalogReturnAccessibility(action);
    });
}

CatalogReturnAccessibilitySnapshot GameSessionSupervisorCore::catalogReturnAccessibilitySnapshot() {
    return underGate(gate_, CatalogReturnAccessibilitySnapshot{}, [&](Impl& impl) {
        ISession* session = impl.interactiveSession();
        return session != nullptr ? session->catalogReturnAccessibilitySnapshot() : CatalogReturnAccessibilitySnapshot{};
    });
}

// True means the id was recorded, not that the game was launched. One id is kept, so a second call
// before the first is taken up replaces it. If a game is active, a return to the catalog is queued
// as well, as for a user exit. An unset nativeUpdateRequired callback counts as no update
// required.
bool GameSessionSupervisorCore::submitLaunchIntent(std::string_view gameId) {
    return underGate(gate_, false, [&](Impl& impl) {
        if (!bundle_loader::isStableBundleId(gameId) ||
            (impl.services.nativeUpdateRequired && impl.services.nativeUpdateRequired())) {
            return false;
        }
        impl.pendingLaunchIntent = std::string(gameId);
        if (auto* g = impl.as<GameActive>()) {
            impl.queueCatalogReturn(g->generation, SessionEndReason::UserExit, std::nullopt);
        }
        return true;
    });
}

// Keeps one token, the latest; an empty one is refused and leaves an earlier token in place.
bool GameSessionSupervisorCore::submitConfirmationToken(std::string_view token) {
    return underGate(gate_, false, [&](Impl& impl) {
        if (token.empty()) {
            return false;
        }
        impl.pendingConfirmationToken = std::string(token);
        return true;
    });
}

void GameSessionSupervisorCore::setSystemSleeping(bool sleeping) {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        if (const auto& fetcher = impl.services.fetcher) {
            if (sleeping) {
                fetcher->pauseTransfers();
                fetcher->pauseArtTransfers();
            } else {
                fetcher->resumeTransfers();
                fetcher->resumeArtTransfers();
            }
        }
        impl.systemSleeping = sleeping;
        // One refusal is enough to clear accepted, but the remaining sessions are still told.
        // wakePausedLogged limits the warning: if two held sessions both refuse, one line is
        // logged, and further attempts stay quiet until all accept or Impl::advance() gets past
        // its sleep check.
        bool accepted = true;
        impl.forEachHeld([&](ISession& session) {
            auto result = session.setSystemSleeping(sleeping);
            if (!result) {
                accepted = false;
                if (!impl.wakePausedLogged) {
                    spdlog::warn("System wake remains paused: {}", result.error());
                    impl.wakePausedLogged = true;
                }
            }
        });
        if (accepted) {
            impl.wakePausedLogged = false;
        }
        return 0;
    });
}

bool GameSessionSupervisorCore::graphicsRecoveryRequested() {
    return underGate(gate_, false, [&](Impl& impl) {
        bool requested = false;
        impl.forEachHeld([&](ISession& session) {
            if (game_host::VadiDadi* host = session.host()) {
                requested = requested || host->graphicsRecoveryRequested();
            }
        });
        return requested;
    });
}

// The result has three levels: an error outranks false, and false outranks true. Hosts answering
// true, false, true give false; an error followed by false stays an error, because false is stored
// only while result holds a value. With several errors the last is returned, and with no hosts the
// answer is true.
os::Expected<bool, std::string> GameSessionSupervisorCore::prepareGraphicsRecovery() {
    using Result = os::Expected<bool, std::string>;
    return underGate(gate_, Result(os::Unexpected(std::string("Session supervisor is shutting down"))), [&](Impl& impl) {
        Result result = true;
        // Set before the hosts are asked and left set if one fails. Impl::advance() produces no
        // frames from here until attachGraphicsDevice() succeeds.
        impl.graphicsRecoveryPending = true;
        impl.forEachHeld([&](ISession& session) {
            game_host::VadiDadi* host = session.host();
            if (host == nullptr) {
                return;
            }
            (void)session.discardDeferredPresent();
            Result prepared = host->prepareGraphicsRecovery();
            if (!prepared) {
                result = std::move(prepared);
            } else if (!*prepared && result) {
                result = false;
            }
        });
        return result;
    });
}

// A failing host does not stop the loop, so the others still get the device, and the last error is
// returned. The pending flag is cleared only when no host failed; otherwise frames stay paused and
// the call can be repeated.
os::Expected<void, std::string> GameSessionSupervisorCore::attachGraphicsDevice(std::uint64_t deviceGeneration) {
    using Result = os::Expected<void, std::string>;
    return underGate(gate_, Result(os::Unexpected(std::string("Session supervisor is shutting down"))), [&](Impl& impl) {
        Result result;
        impl.forEachHeld([&](ISession& session) {
            if (game_host::VadiDadi* host = session.host()) {
                Result attached = host->attachGraphicsDevice(deviceGeneration);
                if (!attached) {
                    result = std::move(attached);
                }
            }
        });
        if (result) {
            impl.graphicsRecoveryPending = false;
        }
        return result;
    });
}

// The exchange hands a failure out once; the next call returns nothing unless a new one was
// recorded.
std::optional<std::string> GameSessionSupervisorCore::takeTerminalFailure() {
    return underGate(gate_, std::optional<std::string>{}, [&](Impl& impl) { return std::exchange(impl.terminalFailure, std::nullopt); });
}

// Enters the gate twice, with the worker stopped in between. The raw pointer stays usable there
// because impl_ still owns Impl, and stopping, set on the first entry, keeps frames from starting
// new work meanwhile. The gate itself stays open; the destructor closes it.
void GameSessionSupervisorCore::shutdown() {
    StagedBundlePreparationService* preparation = underGate(gate_, static_cast<StagedBundlePreparationService*>(nullptr), [&](Impl& impl) {
        impl.stopping = true;
        return impl.preparation.get();
    });
    // The worker hands results to the owner thread: it is stopped outside the gate.
    if (preparation != nullptr) {
        preparation->shutdown();
    }
    (void)underGate(gate_, 0, [&](Impl& impl) {
        impl.shutdown();
        return 0;
    });
}

LaunchRequestResult GameSessionSupervisorCore::requestLaunch(std::uint64_t launcherGeneration, std::string_view gameId) {
    return underGate(gate_, LaunchRequestResult{false, LaunchErrorCode::Unknown, "Session supervisor is stopped", std::nullopt},
                     [&](Impl& impl) { return impl.requestLaunch(launcherGeneration, gameId); });
}

void GameSessionSupervisorCore::cancelQueuedLaunch(std::uint64_t launcherGeneration) {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        impl.cancelQueuedLaunch(launcherGeneration);
        return 0;
    });
}

std::function<BindExternalContentPlan(std::string_view)>
GameSessionSupervisorCore::makeContentBinder(std::uint64_t generation) {
    // Tests impl_ directly and does not enter the gate. If Impl is gone, the caller still receives
    // a callable function, one that reports failure with the code "stale", so it need not check
    // for an empty one.
    return impl_ ? impl_->makeContentBinder(generation)
                 : std::function<BindExternalContentPlan(std::string_view)>([](std::string_view) {
                       return BindExternalContentPlan{
                           BindExternalContentResult{false, "stale", "Session supervisor is stopped", {}, {}}, {}, {}, {}};
                   });
}

void GameSessionSupervisorCore::refreshInstalledCatalog() {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        impl.refreshInstalledCatalog();
        return 0;
    });
}

void GameSessionSupervisorCore::otaVerificationSettled() {
    (void)underGate(gate_, 0, [&](Impl& impl) {
        // A verification that settles after shutdown has begun is ignored, so no results are
        // admitted while stopping.
        if (!impl.stopping) {
            impl.factory().admitVerifiedOtaResults();
        }
        return 0;
    });
}

std::optional<SessionLifecycle> GameSessionSupervisorCore::lifecycle() {
    // The state's index is cast straight to the enum, so the enumerators of SessionLifecycle must
    // keep the order of the states. Inserting or moving a state on one side alone would report the
    // wrong lifecycle.
    return underGate(gate_, std::optional<SessionLifecycle>{},
                     [&](Impl& impl) { return std::optional(static_cast<SessionLifecycle>(impl.index())); });
}

InstallRequestResult GameSessionSupervisorCore::requestUninstall(std::string_view gameId) {
    return underGate(gate_, InstallRequestResult{false, "UNKNOWN", "Session supervisor is stopped"},
                     [&](Impl& impl) { return impl.requestUninstall(gameId); });
}

std::size_t GameSessionSupervisorCore::sessionsHeld() {
    return underGate(gate_, std::size_t{0}, [&](Impl& impl) {
        std::size_t held = 0;
        impl.forEachHeld([&](ISession&) { ++held; });
        return held;
    });
}

// Returns this object's own copy, not Impl's, so it works without the gate. The reference is valid
// as long as this object lives and shows later resizes.
const dom_core::ViewportState& GameSessionSupervisorCore::viewport() const { return viewport_; }


} // namespace tovarin::player_core::internal
