/*
 * Answers the shell's calls on the supervisor with fixed results or by recording a value. Queries
 * about sessions, input and presentation report that nothing is active or pending. The viewport,
 * overlay, sleep and suspend calls store their argument or a flag and do nothing further.
 */
#include "tovarin/player_core/GameSessionSupervisor.h"

#include <utility>

namespace tovarin::player_core {

GameSessionSupervisor::GameSessionSupervisor(GameSessionSupervisorContext context)
    : viewport_(context.initialViewport) {
    sessionFactory_ = std::make_unique<NativeSessionFactory>(std::move(context));
    // FIXME: Start the launcher session here.
}

GameSessionSupervisor::~GameSessionSupervisor() {
    // An explicit shutdown sets the flag, so destruction does not run it a second time.
    if (!shutDown_) {
        shutdown();
    }
}

game_host::VadiDadi* GameSessionSupervisor::activeHost() {
    // The lock covers reading the pointer, not what the caller later does with the host.
    std::lock_guard lock(mutex_);
    return activeHost_;
}

std::optional<std::uint64_t> GameSessionSupervisor::activeSessionGeneration() const { return std::nullopt; }

std::optional<game_host::ConsoleFrameOutcome> GameSessionSupervisor::advance(const game_host::ConsoleFrameRequest&) {
    return std::nullopt;
}

bool GameSessionSupervisor::catalogReturnControlHitTest(double, double) const { return false; }

void GameSessionSupervisor::controllerLost() {}

bool GameSessionSupervisor::demandsCadence() const { return false; }

bool GameSessionSupervisor::presentationPending() const { return false; }

bool GameSessionSupervisor::gameSessionActive() const { return false; }

bool GameSessionSupervisor::pointerLockActive() const { return false; }

bool GameSessionSupervisor::graphicsRecoveryRequested() { return false; }

void GameSessionSupervisor::flushDeferredPresent() {}

// Without sessions nothing holds GPU objects of the old device: the shell may go on.
os::Expected<bool, std::string> GameSessionSupervisor::prepareGraphicsRecovery() { return true; }

// The empty braces build a successful result, not an error; the argument is ignored.
os::Expected<void, std::string> GameSessionSupervisor::attachGraphicsDevice(std::uint64_t) { return {}; }

void GameSessionSupervisor::releasePointerLock() {}

void GameSessionSupervisor::resize(dom_core::ViewportState viewport) { viewport_ = std::move(viewport); }

bool GameSessionSupervisor::routeSessionInput(const os::InputEvent&) { return false; }

void GameSessionSupervisor::setPlatformOverlayActive(bool active) { platformOverlayActive_ = active; }

void GameSessionSupervisor::setSystemSleeping(bool sleeping) { systemSleeping_ = sleeping; }

// Repeated calls are harmless, as this only sets the flag that the destructor tests.
void GameSessionSupervisor::shutdown() { shutDown_ = true; }

void GameSessionSupervisor::suspend() { suspended_ = true; }

void GameSessionSupervisor::resume() { suspended_ = false; }

// Hands a failure out once: the exchange leaves the member empty, so the next call returns nullopt
// unless a new failure was stored.
std::optional<std::string> GameSessionSupervisor::takeTerminalFailure() { return std::exchange(terminalFailure_, {}); }

} // namespace tovarin::player_core
