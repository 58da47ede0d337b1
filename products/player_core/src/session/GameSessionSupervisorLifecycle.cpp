// The supervisor's own life and state: its start and shutdown, the state transitions, the sessions
// it holds and the failures it records.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// Sets the supervisor up, creates its first session, and takes down whatever it holds at the end.
// The constructor insists on a factory and a task queue and fills in a default clock and error
// reporter, so other code calls those two without a check. start enters LauncherActive or
// GameActive, and shutdown goes through ShuttingDown to Stopped. transitionTo replaces the state
// and ends the process on an illegal move, while the session and generation lookups read that same
// state for input and presentation.
GameSessionSupervisorCore::Impl::Impl(GameSessionSupervisorCoreServices s) : services(std::move(s)) {
    if (!services.factory) {
        throw std::invalid_argument("Game session factory is required");
    }
    if (services.taskQueue == nullptr) {
        throw std::invalid_argument("Owner-thread task queue is required");
    }
    viewport = services.initialViewport;
    if (!services.reportRuntimeError) {
        services.reportRuntimeError = [](std::string text) {
            runtime_diagnostics::processRuntimeErrors().push(std::move(text));
        };
    }
    if (!services.clock) {
        services.clock = [] { return Clock::now(); };
    }
}

// A destructor must not let an exception out, so one from shutdown is swallowed. The preparation
// service is then destroyed while the members its callbacks refer to still exist.
GameSessionSupervisorCore::Impl::~Impl() {
    try {
        shutdown();
    } catch (...) {
    }
    preparation.reset();
}

// A key belongs to the session that saw its first press. If 4 sees the press and 5 then gets the
// repeat and the release, both return true for 5, and the release removes the entry. A key with no
// recorded press returns false.
bool GameSessionSupervisorCore::Impl::keyBelongsElsewhere(const os::KeyboardEvent& key, std::uint64_t owner) {
    if (key.keyCode == os::KeyCode::None) {
        return false;
    }
    if (key.state == os::kKeyPressed && !key.repeated) {
        keyOwners[key.keyCode] = owner;
        return false;
    }
    const auto held = keyOwners.find(key.keyCode);
    if (held == keyOwners.end()) {
        return false;
    }
    const bool elsewhere = held->second != owner;
    if (key.state != os::kKeyPressed) {
        keyOwners.erase(held);
    }
    return elsewhere;
}

// An illegal move ends the process instead of throwing, so no caller can carry on with sessions in
// an unexpected state. The old alternative and the sessions left in it are destroyed by the
// assignment, so callers move out what they want to keep.
void GameSessionSupervisorCore::Impl::transitionTo(State next) {
    if (state.valueless_by_exception() || next.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    const std::size_t from = state.index();
    const std::size_t to = next.index();
    if (!legalTransition(from, to)) {
        spdlog::critical("Illegal session lifecycle transition {} -> {}", from, to);
        std::terminate();
    }
    state = std::move(next);
}

ISession* GameSessionSupervisorCore::Impl::activeSession() {
    if (auto* s = as<LauncherActive>()) {
        // The launcher slot is empty while recoverFailedReturnHandoff retries; the outgoing
        // session stands in until a new launcher exists.
        return s->session ? s->session.get() : s->outgoing.get();
    }
    if (auto* s = as<LaunchQueued>()) {
        return s->launcher.get();
    }
    if (auto* s = as<GameActive>()) {
        return s->session.get();
    }
    if (auto* s = as<ReturnQueued>()) {
        if (s->launcher) {
            return s->launcher.get();
        }
        return s->keepGamePresenting ? s->game.get() : nullptr;
    }
    return nullptr;
}

// Makes the same choice as activeSession in each state, so the two must be changed together or a
// generation would be paired with the wrong session.
std::optional<std::uint64_t> GameSessionSupervisorCore::Impl::activeGeneration() {
    if (auto* s = as<LauncherActive>()) {
        if (s->session) {
            return s->generation;
        }
        return s->outgoing ? std::optional(s->outgoingGeneration) : std::nullopt;
    }
    if (auto* s = as<LaunchQueued>()) {
        return s->launcher ? std::optional(s->launcherGeneration) : std::nullopt;
    }
    if (auto* s = as<GameActive>()) {
        return s->session ? std::optional(s->generation) : std::nullopt;
    }
    if (auto* s = as<ReturnQueued>()) {
        if (s->launcher) {
            return s->launcherGeneration;
        }
        return s->keepGamePresenting && s->game ? std::optional(s->gameGeneration) : std::nullopt;
    }
    return std::nullopt;
}

// Stricter than activeSession: during a handoff it returns null, so neither the arriving nor the
// leaving session is treated as interactive.
ISession* GameSessionSupervisorCore::Impl::interactiveSession() {
    if (auto* s = as<LauncherActive>()) {
        return s->outgoing ? nullptr : s->session.get();
    }
    if (auto* s = as<GameActive>()) {
        return s->outgoing ? nullptr : s->session.get();
    }
    return activeSession();
}

void GameSessionSupervisorCore::Impl::start(std::shared_ptr<Gate> g) {
    // Stored first because startPreparationService captures a weak reference to it.
    gate = std::move(g);
    if (catalog().launcherMode && factory().supportsOffOwnerThreadPreparation()) {
        startPreparationService();
    }
    const bool launcher = catalog().launcherMode;
    const SessionKind kind = launcher ? SessionKind::Launcher : SessionKind::Game;
    std::uint64_t generation = nextGeneration();
    auto created =
        factory().create(makeRequest(catalog().startupBundleId, kind, generation, std::nullopt, false));
    // If a delivered launcher cannot start, it is demoted and the create is tried once more under
    // a new generation. A second failure throws, and no state has been entered by then.
    if (!created && launcher && demoteDeliveredLauncher()) {
        generation = nextGeneration();
        created =
            factory().create(makeRequest(catalog().startupBundleId, kind, generation, std::nullopt, false));
    }
    if (!created) {
        throw std::runtime_error("Could not start initial game session: " + created.error().message);
    }
    if (launcher) {
        LauncherActive next;
        next.session = std::move(*created);
        next.generation = generation;
        transitionTo(std::move(next));
        launcherSessionStarted();
        if (services.telemetry) {
            services.telemetry->launcherShown(generation);
        }
    } else {
        GameActive next;
        next.session = std::move(*created);
        next.generation = generation;
        transitionTo(std::move(next));
        if (services.telemetry) {
            services.telemetry->sessionStarted(generation, catalog().startupBundleId,
                                               std::chrono::milliseconds(0));
        }
    }
}

void GameSessionSupervisorCore::Impl::stopSession(SessionPtr primary, SessionPtr secondary,
                                                  std::uint64_t secondaryGeneration) {
    // Only when two sessions are held does the primary get the handoff intent; a lone session
    // keeps the intent it had.
    if (primary && secondary) {
        primary->setTeardownIntent(kHandoff);
    }
    // The raw pointers are taken before ownership moves into ShuttingDown. Code run during either
    // shutdown then already sees that state, and the sessions stay alive until Stopped replaces
    // it.
    ISession* first = primary.get();
    ISession* second = secondary.get();
    const bool hadSecondary = second != nullptr;
    transitionTo(ShuttingDown{std::move(primary), std::move(secondary), secondaryGeneration});
    if (first != nullptr) {
        first->shutdown();
    }
    if (second != nullptr) {
        second->shutdown();
    }
    // A secondaryGeneration of 0 means the secondary is not a launcher to be reported hidden.
    if (hadSecondary && services.telemetry && secondaryGeneration != 0) {
        services.telemetry->launcherHidden(secondaryGeneration);
    }
    transitionTo(Stopped{});
}

void GameSessionSupervisorCore::Impl::shutdown() {
    // Set even when the rest is deferred, so posted work that checks stopping gives up at once.
    // While advanceDepth is non-zero no session is touched and only shutdownDeferred is left
    // behind. Once Stopped, a further call matches no branch and does nothing.
    stopping = true;
    if (advanceDepth != 0) {
        shutdownDeferred = true;
        return;
    }
    if (auto* s = as<LauncherActive>()) {
        // The outgoing session may be a game; passing 0 then prevents a launcher-hidden report for
        // it.
        const std::uint64_t g = s->outgoingIsLauncher ? s->outgoingGeneration : 0;
        stopSession(std::move(s->session), std::move(s->outgoing), g);
    } else if (auto* s = as<LaunchQueued>()) {
        stopSession(std::move(s->launcher), nullptr, 0);
    } else if (auto* s = as<GameActive>()) {
        stopSession(std::move(s->session), std::move(s->outgoing), s->outgoingGeneration);
    } else if (auto* s = as<ReturnQueued>()) {
        stopSession(std::move(s->game), std::move(s->launcher), s->launcherGeneration);
    }
}

void GameSessionSupervisorCore::Impl::recordTerminalFailure(const std::string& text) {
    if (!terminalFailure) {
        terminalFailure = "Launcher recovery exhausted: " + text;
    }
}

void GameSessionSupervisorCore::Impl::reportLaunchFailure(std::uint64_t generation, std::string_view gameId,
                                                          std::string_view reason) {
    if (services.telemetry) {
        services.telemetry->sessionLaunchFailed(generation, std::string(gameId), reason);
    }
}

// A refusal does not end the loop, so the other held sessions are still told the sleep state. The
// result is false if at least one refused, and wakePausedLogged keeps repeated attempts from
// filling the log.
bool GameSessionSupervisorCore::Impl::reconcileSystemSleep() {
    bool accepted = true;
    forEachHeld([&](ISession& session) {
        auto result = session.setSystemSleeping(systemSleeping);
        if (!result) {
            accepted = false;
            if (!wakePausedLogged) {
                spdlog::warn("System wake remains paused: {}", result.error());
                wakePausedLogged = true;
            }
        }
    });
    return accepted;
}

} // namespace tovarin::player_core::internal
