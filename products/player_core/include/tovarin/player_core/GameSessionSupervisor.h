#pragma once

// The composition root of the player's services and the facade the shell drives: builds the
// session factory and the services, starts the launcher through the session state machine
// (GameSessionSupervisorCore), forwards the shell's per-frame calls to the right session, and
// stops the services in a fixed order. Main thread only.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/GameSessionSupervisorContext.h"
#include "tovarin/player_core/GameSessionSupervisorCore.h"
#include "tovarin/player_core/ISessionFactory.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/PlayerServices.h"

#include "os/Expected.h"
#include "os/InputEvents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin {
struct GamesDeliveryConfig;
} // namespace tovarin

namespace tovarin::player_core {

class DeviceReporter;

class GameSessionSupervisor {
public:
    // Builds the native session factory from the context and starts its first session.
    //
    // FIXME: The staged player content is not read from the runtime root yet: a factory without
    // a startup bundle starts no session, and the supervisor then reports none (the shell
    // presents its own empty frames).
    explicit GameSessionSupervisor(GameSessionSupervisorContext context);
    // The same with a factory built by the caller (staged content, tests).
    GameSessionSupervisor(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory);
    // The same when `factory` wraps the native factory `native` (which it keeps alive): the
    // delivery services are wired from `native`.
    GameSessionSupervisor(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory,
                          NativeSessionFactory* native);
    ~GameSessionSupervisor();
    GameSessionSupervisor(const GameSessionSupervisor&) = delete;
    GameSessionSupervisor& operator=(const GameSessionSupervisor&) = delete;

    // ---- telemetry and delivery ----
    void markActive();
    void markInactive();
    void noteHostTextFocus(bool focused);
    void noteKeyboardVisible(bool visible, std::chrono::steady_clock::time_point since);
    void suspend();
    void resume();
    [[nodiscard]] bool hasActiveDownloads() const;

    // ---- sessions ----
    void setPlatformOverlayActive(bool active);
    void resize(dom_core::ViewportState viewport);
    // One host frame of the active session (both sessions during a handoff); no value when no
    // session advanced.
    [[nodiscard]] std::optional<game_host::ConsoleFrameOutcome> advance(const game_host::ConsoleFrameRequest& request);
    // Offers an event to the active session's chrome; true when consumed (always during a handoff).
    [[nodiscard]] bool routeSessionInput(const os::InputEvent& event);
    bool flushDeferredPresent();
    [[nodiscard]] bool presentationPending() const;
    [[nodiscard]] bool sessionMenuOpen() const;
    [[nodiscard]] bool recordingFrame() const;
    [[nodiscard]] bool demandsCadence() const;
    // True while a game, not the launcher, is the session the player is in.
    [[nodiscard]] bool gameSessionActive() const;
    [[nodiscard]] std::optional<std::uint64_t> activeSessionGeneration() const;
    // The active session's game host, or null.
    [[nodiscard]] game_host::VadiDadi* activeHost();
    [[nodiscard]] const game_host::VadiDadi* activeHost() const;
    [[nodiscard]] bool pointerLockActive() const;
    void releasePointerLock();
    void controllerLost();
    [[nodiscard]] std::optional<TouchControlSettings> touchControlSettings() const;
    void setTouchControlSettings(TouchControlSettings settings);
    [[nodiscard]] std::optional<dom_core::CssRect> catalogReturnControlRect() const;
    [[nodiscard]] bool catalogReturnControlHitTest(double x, double y) const;
    bool activateCatalogReturnControl();
    bool activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action);
    [[nodiscard]] CatalogReturnAccessibilitySnapshot catalogReturnAccessibilitySnapshot() const;
    bool submitLaunchIntent(std::string_view gameId);
    bool submitConfirmationToken(std::string_view token);
    void setSystemSleeping(bool sleeping);
    [[nodiscard]] bool graphicsRecoveryRequested();
    // The session layer's halves of a GPU-device recovery; the error text describes the failure.
    [[nodiscard]] os::Expected<bool, std::string> prepareGraphicsRecovery();
    [[nodiscard]] os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t generation);
    // The session layer's terminal failure, once.
    [[nodiscard]] std::optional<std::string> takeTerminalFailure();
    void shutdown();

    // What the supervisor was told, for the shell's own checks.
    [[nodiscard]] const dom_core::ViewportState& viewport() const { return viewport_; }
    [[nodiscard]] bool suspended() const { return suspended_; }
    [[nodiscard]] bool systemSleeping() const { return systemSleeping_; }
    [[nodiscard]] bool platformOverlayActive() const { return platformOverlayActive_; }
    [[nodiscard]] bool isShutDown() const { return shutDown_; }
    // The native factory when the supervisor built it, else null.
    [[nodiscard]] NativeSessionFactory* nativeSessionFactory() { return nativeFactory_; }
    // The verification service of delivered games, started in a game catalogue; else null.
    [[nodiscard]] internal::VerifiedOtaBundles* verifiedOtaBundles() const { return verifiedOtaBundles_.get(); }
    // The state machine, absent when no session could run (no staged content).
    [[nodiscard]] internal::GameSessionSupervisorCore* core() const { return core_.get(); }

private:
    void compose(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory);

    std::shared_ptr<TelemetryClient> telemetry_;
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher_;
    std::shared_ptr<ota_delivery::NativeRuntimeUpdater> updater_;
    std::function<void()> drainBootMarkers_;
    std::shared_ptr<DeviceReporter> reporter_;
    std::shared_ptr<DeviceDiagnosticsService> diagnostics_;
    std::shared_ptr<AccountWatch> accountWatch_;
    std::shared_ptr<SignInService> signIn_;
    std::shared_ptr<FeedbackService> feedback_;
    std::shared_ptr<ReportService> reports_;
    std::shared_ptr<internal::StorageUsageCache> storageUsage_;
    std::shared_ptr<LauncherChanges> launcherChanges_;
    std::shared_ptr<internal::VerifiedOtaBundles> verifiedOtaBundles_; // the factory's
    std::shared_ptr<internal::GameSessionSupervisorCore> core_;
    std::unique_ptr<ISessionFactory> idleFactory_; // a factory with nothing to start
    NativeSessionFactory* nativeFactory_ = nullptr;
    dom_core::ViewportState viewport_;
    bool suspended_ = false;
    bool systemSleeping_ = false;
    bool platformOverlayActive_ = false;
    bool shutDown_ = false;
};

namespace internal {

// Records the outer launcher's install directory for it: reads `bootstrap-v1.json` from the boot
// install directory and writes `install-v1.json` into the boot state root. Does nothing unless
// the boot state root, the boot attempt directory and the install directory are all given;
// failures are logged and never stop the player.
void recordBootInstall(const std::optional<std::filesystem::path>& bootStateRoot, bool bootAttemptPresent,
                       const std::optional<std::filesystem::path>& bootInstallDir);

// The telemetry event of a fetcher's install report; none for an install the player cancelled.
[[nodiscard]] std::optional<TelemetryEvent> installReportEvent(const ota_delivery::OtaInstallReport& report);

// The options the bundle fetcher is started with, or none when delivery may not run (not
// configured, a broken product identity, no release signing key; the last two are logged).
[[nodiscard]] std::optional<ota_delivery::BundleFetcherOptions>
bundleFetcherOptions(const GameSessionSupervisorContext& context, const GamesDeliveryConfig& delivery,
                     std::shared_ptr<TelemetryClient> telemetry,
                     std::optional<ota_delivery::OtaLauncherIdentity> launcher,
                     std::shared_ptr<LiveBundleIdentities> live, std::uint32_t contract);

} // namespace internal

} // namespace tovarin::player_core
