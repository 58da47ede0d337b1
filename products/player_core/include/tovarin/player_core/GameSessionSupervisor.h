#pragma once

// The composition root of the player's services and the session state machine: starts the
// launcher, queues and performs game launches, and returns to the launcher when a game ends or
// fails. Main thread only; activeHost() is taken under the supervisor's lock.
//
// FIXME: There is no launcher or game session yet. The supervisor composes the session factory,
// keeps the shell's lifecycle, sleep, overlay and viewport facts, and reports that no session is
// active: advance() gives no outcome, so the shell presents its own (empty) frame.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/GameSessionSupervisorContext.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include "os/Expected.h"
#include "os/InputEvents.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovarin::player_core {

class GameSessionSupervisor {
public:
    explicit GameSessionSupervisor(GameSessionSupervisorContext context);
    ~GameSessionSupervisor();
    GameSessionSupervisor(const GameSessionSupervisor&) = delete;
    GameSessionSupervisor& operator=(const GameSessionSupervisor&) = delete;

    // The active session's game host, or null.
    [[nodiscard]] game_host::VadiDadi* activeHost();
    [[nodiscard]] std::optional<std::uint64_t> activeSessionGeneration() const;
    // Advances the active session by one frame; no value when no session advanced.
    [[nodiscard]] std::optional<game_host::ConsoleFrameOutcome> advance(const game_host::ConsoleFrameRequest& request);
    [[nodiscard]] bool catalogReturnControlHitTest(double x, double y) const;
    void controllerLost();
    [[nodiscard]] bool demandsCadence() const;
    [[nodiscard]] bool presentationPending() const;
    // True while a game, not the launcher, is the active session.
    [[nodiscard]] bool gameSessionActive() const;
    [[nodiscard]] bool pointerLockActive() const;
    [[nodiscard]] bool graphicsRecoveryRequested();
    void flushDeferredPresent();
    // The session layer's halves of a GPU-device recovery; the error text describes the failure.
    [[nodiscard]] os::Expected<bool, std::string> prepareGraphicsRecovery();
    [[nodiscard]] os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t generation);
    void releasePointerLock();
    void resize(dom_core::ViewportState viewport);
    // Offers an event to the active session's chrome; true when consumed.
    [[nodiscard]] bool routeSessionInput(const os::InputEvent& event);
    void setPlatformOverlayActive(bool active);
    void setSystemSleeping(bool sleeping);
    void shutdown();
    void suspend();
    void resume();
    // The session layer's terminal failure, once.
    [[nodiscard]] std::optional<std::string> takeTerminalFailure();

    // What the supervisor was told, for the shell's own checks.
    [[nodiscard]] const dom_core::ViewportState& viewport() const { return viewport_; }
    [[nodiscard]] bool suspended() const { return suspended_; }
    [[nodiscard]] bool systemSleeping() const { return systemSleeping_; }
    [[nodiscard]] bool platformOverlayActive() const { return platformOverlayActive_; }
    [[nodiscard]] bool isShutDown() const { return shutDown_; }
    [[nodiscard]] NativeSessionFactory& sessionFactory() { return *sessionFactory_; }

private:
    mutable std::mutex mutex_; // guards the active host
    game_host::VadiDadi* activeHost_ = nullptr;
    std::unique_ptr<NativeSessionFactory> sessionFactory_;
    dom_core::ViewportState viewport_;
    std::optional<std::string> terminalFailure_;
    bool suspended_ = false;
    bool systemSleeping_ = false;
    bool platformOverlayActive_ = false;
    bool shutDown_ = false;
};

} // namespace tovarin::player_core
