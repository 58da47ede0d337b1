/*
 * Fronts one game session and the services around it, passing session calls to core_ and lifecycle
 * and focus notes to telemetry_. Each part may be absent, so calls check for null and answer with
 * false, nullopt, a null pointer or a neutral default. Viewport, overlay, sleep and suspend states
 * are also stored here, whether or not the part they are passed to exists. Ending takes two steps:
 * shutdown() asks for a stop, and the destructor stops the services and then takes everything down
 * in a fixed order.
 */
#include "tovarin/player_core/GameSessionSupervisor.h"

#include <utility>

namespace tovarin::player_core {

// Works in two passes. The first drains the boot markers and stops each service while all the
// objects still exist; the second resets them one by one. Keep the passes apart, so that no
// service is still being stopped after another one has been taken away.
GameSessionSupervisor::~GameSessionSupervisor() {
    if (drainBootMarkers_) {
        drainBootMarkers_();
    }
    if (diagnostics_) {
        diagnostics_->stop();
    }
    if (fetcher_) {
        fetcher_->shutdown();
    }
    if (verifiedOtaBundles_) {
        verifiedOtaBundles_->shutdown();
    }
    if (telemetry_) {
        telemetry_->shutdown();
    }
    // The session core goes first, while the services are stopped but still present. Telemetry
    // goes last, after the updater and the fetcher.
    core_.reset();
    verifiedOtaBundles_.reset();
    storageUsage_.reset();
    reports_.reset();
    feedback_.reset();
    signIn_.reset();
    accountWatch_.reset();
    diagnostics_.reset();
    // Clearing the function also destroys whatever it captured, ahead of the updater, fetcher and
    // telemetry.
    drainBootMarkers_ = nullptr;
    updater_.reset();
    fetcher_.reset();
    telemetry_.reset();
}

void GameSessionSupervisor::markActive() {
    if (telemetry_) telemetry_->markActive();
}

void GameSessionSupervisor::markInactive() {
    if (telemetry_) telemetry_->markInactive();
}

void GameSessionSupervisor::noteHostTextFocus(bool focused) {
    if (telemetry_) telemetry_->noteHostTextFocus(focused);
}

void GameSessionSupervisor::noteKeyboardVisible(bool visible, std::chrono::steady_clock::time_point since) {
    if (telemetry_) telemetry_->noteKeyboardVisible(visible, since);
}

// Only telemetry is told here; the fetcher is not paused. resume() does more than the reverse, as
// it also restarts pending downloads.
void GameSessionSupervisor::suspend() {
    suspended_ = true;
    if (telemetry_) telemetry_->suspend();
}

void GameSessionSupervisor::resume() {
    suspended_ = false;
    if (telemetry_) telemetry_->resume();
    if (fetcher_) fetcher_->resumePendingDownloads();
}

bool GameSessionSupervisor::hasActiveDownloads() const { return fetcher_ && fetcher_->hasActiveDownloads(); }

void GameSessionSupervisor::setPlatformOverlayActive(bool active) {
    platformOverlayActive_ = active;
    if (core_) core_->setPlatformOverlayActive(active);
}

void GameSessionSupervisor::resize(dom_core::ViewportState viewport) {
    // The copy must come before the move below, which may leave the parameter empty.
    viewport_ = viewport;
    if (core_) core_->resize(std::move(viewport));
}

// Without a core there is no frame outcome, so nullopt stands for nothing advanced.
std::optional<game_host::ConsoleFrameOutcome> GameSessionSupervisor::advance(const game_host::ConsoleFrameRequest& request) {
    return core_ ? core_->advance(request) : std::nullopt;
}

bool GameSessionSupervisor::routeSessionInput(const os::InputEvent& event) {
    return core_ && core_->routeSessionInput(event);
}

bool GameSessionSupervisor::flushDeferredPresent() { return core_ && core_->flushDeferredPresent(); }

bool GameSessionSupervisor::presentationPending() const { return core_ && core_->presentationPending(); }

bool GameSessionSupervisor::sessionMenuOpen() const { return core_ && core_->sessionMenuOpen(); }

bool GameSessionSupervisor::recordingFrame() const { return core_ && core_->recordingFrame(); }

bool GameSessionSupervisor::demandsCadence() const { return core_ && core_->demandsCadence(); }

bool GameSessionSupervisor::gameSessionActive() const { return core_ && core_->gameSessionActive(); }

std::optional<std::uint64_t> GameSessionSupervisor::activeSessionGeneration() const {
    return core_ ? core_->activeSessionGeneration() : std::nullopt;
}

// The pointer is null when there is no core, so callers must check it before use.
game_host::VadiDadi* GameSessionSupervisor::activeHost() { return core_ ? core_->activeHost() : nullptr; }

const game_host::VadiDadi* GameSessionSupervisor::activeHost() const { return core_ ? core_->activeHost() : nullptr; }

bool GameSessionSupervisor::pointerLockActive() const { return core_ && core_->pointerLockActive(); }

void GameSessionSupervisor::releasePointerLock() {
    if (core_) core_->releasePointerLock();
}

void GameSessionSupervisor::controllerLost() {
    if (core_) core_->controllerLost();
}

std::optional<TouchControlSettings> GameSessionSupervisor::touchControlSettings() const {
    return core_ ? core_->touchControlSettings() : std::nullopt;
}

// Without a core the settings are dropped, not stored for later, unlike the viewport and the
// overlay state.
void GameSessionSupervisor::setTouchControlSettings(TouchControlSettings settings) {
    if (core_) core_->setTouchControlSettings(settings);
}

std::optional<dom_core::CssRect> GameSessionSupervisor::catalogReturnControlRect() const {
    return core_ ? core_->catalogReturnControlRect() : std::nullopt;
}

bool GameSessionSupervisor::catalogReturnControlHitTest(double x, double y) const {
    return core_ && core_->catalogReturnControlHitTest(x, y);
}

bool GameSessionSupervisor::activateCatalogReturnControl() { return core_ && core_->activateCatalogReturnControl(); }

bool GameSessionSupervisor::activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action) {
    return core_ && core_->activateCatalogReturnAccessibility(action);
}

CatalogReturnAccessibilitySnapshot GameSessionSupervisor::catalogReturnAccessibilitySnapshot() const {
    // Without a core the caller gets a default-constructed snapshot, so it needs no null check of
    // its own.
    return core_ ? core_->catalogReturnAccessibilitySnapshot() : CatalogReturnAccessibilitySnapshot{};
}

bool GameSessionSupervisor::submitLaunchIntent(std::string_view gameId) {
    return core_ && core_->submitLaunchIntent(gameId);
}

bool GameSessionSupervisor::submitConfirmationToken(std::string_view token) {
    return core_ && core_->submitConfirmationToken(token);
}

void GameSessionSupervisor::setSystemSleeping(bool sleeping) {
    systemSleeping_ = sleeping;
    if (core_) core_->setSystemSleeping(sleeping);
}

bool GameSessionSupervisor::graphicsRecoveryRequested() { return core_ && core_->graphicsRecoveryRequested(); }

// Without sessions nothing holds GPU objects of the old device: the shell may go on.
os::Expected<bool, std::string> GameSessionSupervisor::prepareGraphicsRecovery() {
    return core_ ? core_->prepareGraphicsRecovery() : os::Expected<bool, std::string>(true);
}

os::Expected<void, std::string> GameSessionSupervisor::attachGraphicsDevice(std::uint64_t generation) {
    // A default-constructed Expected<void> holds success, so attaching a device with no core
    // counts as done.
    return core_ ? core_->attachGraphicsDevice(generation) : os::Expected<void, std::string>{};
}

std::optional<std::string> GameSessionSupervisor::takeTerminalFailure() {
    return core_ ? core_->takeTerminalFailure() : std::nullopt;
}

// Starts the stop but destroys nothing: the bundles are asked to stop before the core shuts down,
// and their own shutdown() waits for the destructor. Calls made in between still reach core_.
void GameSessionSupervisor::shutdown() {
    shutDown_ = true;
    if (verifiedOtaBundles_) verifiedOtaBundles_->requestStop();
    if (core_) core_->shutdown();
}

} // namespace tovarin::player_core
