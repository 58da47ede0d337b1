#pragma once

// The session state machine of the supervisor: owns the launcher and game sessions (one, or two
// during a presentation handoff), launches games from the launcher with a handoff, returns to a
// fresh launcher when a game ends or fails, and recovers failed launchers within fixed budgets.
// Owner thread only. Every call goes through the lifetime gate: once the core is destroyed,
// callbacks and posted tasks that outlive it answer neutral values and touch nothing.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/ota_delivery/BundleFetcher.h"
#include "tovarin/player_core/ISession.h"
#include "tovarin/player_core/ISessionFactory.h"
#include "tovarin/player_core/PlayerServices.h"
#include "tovarin/player_core/SessionTypes.h"

#include "os/Expected.h"
#include "os/InputEvents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

class OwnerThreadTaskQueue;

namespace internal {

// Posted tasks and session callbacks hold it weakly; its mutex is held while one of them runs
// and while the owner closes it, so each either runs completely before the close or not at all.
template <typename Target>
struct LifetimeDispatchGate {
    std::recursive_mutex mutex;
    std::weak_ptr<Target> target;
    bool open = true;
};

// What the core is built with, in the order the composition root hands it over. Every shared
// service may be empty (off); an empty reporter or clock is replaced by its default.
struct GameSessionSupervisorCoreServices {
    std::unique_ptr<ISessionFactory> factory;
    OwnerThreadTaskQueue* taskQueue = nullptr;
    dom_core::ViewportState initialViewport;
    std::function<void(std::string)> reportRuntimeError;
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher;
    std::shared_ptr<AccountWatch> accountWatch;
    std::shared_ptr<TelemetryClient> telemetry;
    std::shared_ptr<SignInService> signIn;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<ReportService> report;
    std::shared_ptr<StorageUsageCache> storageUsage;
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::function<OpenUrlResult(const ExternalDestination&)> openExternalDestination;
    std::shared_ptr<DeviceDiagnosticsService> diagnostics;
    std::shared_ptr<LauncherChanges> launcherChanges;
    std::function<std::shared_ptr<steamworks::TextEntryLease>()> textEntryLease;
    std::function<bool()> windowFullscreen;
    std::function<bool(bool)> setWindowFullscreen;
    std::function<void()> markBootReady;
    std::function<void()> markBootHealthy;
    std::function<bool()> nativeUpdateRequired;
    std::function<NativeUpdateSnapshot()> nativeUpdateSnapshot;
    std::function<InstallRequestResult()> applyNativeUpdate;
    std::function<InstallRequestResult()> refreshNativeUpdate;
};

// The state alternatives, in the index order the illegal-transition message prints.
enum class SessionLifecycle : std::uint8_t {
    Stopped = 0,
    LauncherActive = 1,
    LaunchQueued = 2,
    GameActive = 3,
    ReturnQueued = 4,
    ShuttingDown = 5,
};

class GameSessionSupervisorCore {
public:
    class Impl;

    // Starts the first session (the launcher, or the single game); throws std::invalid_argument
    // without a factory and std::runtime_error ("Could not start initial game session: ...")
    // when no first session can be created.
    explicit GameSessionSupervisorCore(GameSessionSupervisorCoreServices services);
    // Stops the preparation worker and every session, then closes the gate.
    ~GameSessionSupervisorCore();
    GameSessionSupervisorCore(const GameSessionSupervisorCore&) = delete;
    GameSessionSupervisorCore& operator=(const GameSessionSupervisorCore&) = delete;

    // ---- per-frame and shell-facing operations ----
    [[nodiscard]] std::optional<game_host::ConsoleFrameOutcome> advance(const game_host::ConsoleFrameRequest& request);
    void setPlatformOverlayActive(bool active);
    void resize(dom_core::ViewportState viewport);
    [[nodiscard]] bool routeSessionInput(const os::InputEvent& event);
    bool flushDeferredPresent();
    [[nodiscard]] bool presentationPending();
    [[nodiscard]] bool sessionMenuOpen();
    [[nodiscard]] bool recordingFrame();
    [[nodiscard]] bool demandsCadence();
    [[nodiscard]] bool gameSessionActive();
    [[nodiscard]] std::optional<std::uint64_t> activeSessionGeneration();
    [[nodiscard]] game_host::VadiDadi* activeHost();
    [[nodiscard]] bool pointerLockActive();
    void releasePointerLock();
    void controllerLost();
    [[nodiscard]] std::optional<TouchControlSettings> touchControlSettings();
    void setTouchControlSettings(TouchControlSettings settings);
    [[nodiscard]] std::optional<dom_core::CssRect> catalogReturnControlRect();
    [[nodiscard]] bool catalogReturnControlHitTest(double x, double y);
    bool activateCatalogReturnControl();
    bool activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action);
    [[nodiscard]] CatalogReturnAccessibilitySnapshot catalogReturnAccessibilitySnapshot();
    // A launch asked for from outside the launcher; false for an id that is not a stable bundle
    // id. A running game is returned from so that the launcher can act on it.
    bool submitLaunchIntent(std::string_view gameId);
    // Kept for the launcher to take once; false for an empty token.
    bool submitConfirmationToken(std::string_view token);
    void setSystemSleeping(bool sleeping);
    [[nodiscard]] bool graphicsRecoveryRequested();
    [[nodiscard]] os::Expected<bool, std::string> prepareGraphicsRecovery();
    [[nodiscard]] os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t deviceGeneration);
    // The first unrecoverable failure text, once.
    [[nodiscard]] std::optional<std::string> takeTerminalFailure();
    // Stops the preparation worker (outside the gate) and every session; idempotent.
    void shutdown();

    // ---- what the launcher's callbacks and the composition's relays reach ----
    [[nodiscard]] LaunchRequestResult requestLaunch(std::uint64_t launcherGeneration, std::string_view gameId);
    // Back to the launcher that asked, when its launch is still queued; otherwise nothing.
    void cancelQueuedLaunch(std::uint64_t launcherGeneration);
    // The launcher's content binder: plans are handed out only while that launcher is current.
    [[nodiscard]] std::function<BindExternalContentPlan(std::string_view)> makeContentBinder(std::uint64_t generation);
    // Removes an installed delivered game; refusals carry an upper-case code.
    [[nodiscard]] InstallRequestResult requestUninstall(std::string_view gameId);
    void refreshInstalledCatalog();
    void otaVerificationSettled();

    // ---- what the shell and tests may observe ----
    [[nodiscard]] std::optional<SessionLifecycle> lifecycle();
    // How many sessions the state holds: two during a presentation handoff.
    [[nodiscard]] std::size_t sessionsHeld();
    [[nodiscard]] const dom_core::ViewportState& viewport() const;

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<LifetimeDispatchGate<Impl>> gate_;
    dom_core::ViewportState viewport_;
};

} // namespace internal
} // namespace tovarin::player_core
