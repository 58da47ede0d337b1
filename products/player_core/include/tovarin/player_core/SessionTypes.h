#pragma once

// The records the session factory, the sessions, the supervisor and the launcher exchange: what a
// session is, how it is asked to start, how it ends and how it fails, and the callbacks through
// which a running session (and the launcher's script interface) reaches back into the player.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/player_core/LauncherSnapshots.h"
#include "tovarin/steamworks/TextEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

class LauncherChanges;

enum class SessionKind : std::uint32_t {
    Launcher = 0,
    Game = 1,
};

enum class SessionEndReason : std::uint32_t {
    UserExit = 0,
    BootFailed = 1,
    Crash = 2,
};

// Why a launch request was refused.
enum class LaunchErrorCode : std::uint32_t {
    NotInstalled = 0,
    AlreadyLaunching = 1,
    SignInRequired = 2,
    Unknown = 3,
};

// "user-exit", "boot-failed", "crash"; "unknown" for any other value.
[[nodiscard]] std::string_view sessionEndReasonName(SessionEndReason reason) noexcept;
// "NOT_INSTALLED", "ALREADY_LAUNCHING", "SIGN_IN_REQUIRED"; "UNKNOWN" for any other value.
[[nodiscard]] std::string_view launchErrorCodeName(LaunchErrorCode code) noexcept;
// One line of at most 300 bytes, safe to show the player: absolute paths become "[path]",
// white space and control or bidirectional-override characters fold into single spaces. Empty
// when nothing is left. Pure; any thread.
[[nodiscard]] std::optional<std::string> sanitizeResumeDetail(std::string_view input);

// What a new launcher is told about the session before it.
struct ResumeInfo {
    std::string gameId;
    SessionEndReason reason = SessionEndReason::UserExit;
    std::optional<std::string> detail; // made by sanitizeResumeDetail
};

// The answer to a launch request of the launcher script.
struct LaunchRequestResult {
    bool accepted = false;
    LaunchErrorCode code = LaunchErrorCode::Unknown;
    std::string message;
    std::optional<std::string> detail;
};

// A host failure reported to the supervisor; `runtime` is non-zero for failures after boot and
// `sequence` counts the session's failures from 1.
struct SessionFailure {
    std::uint32_t runtime = 0;
    bool restartable = false;
    std::string message;
    std::string code; // "graphics-recovery", "startup-deadline", "watchdog", ... or empty
    std::uint64_t sequence = 0;
};

// Why a session could not start or a bundle could not be prepared: 1 a start that could not run
// or failed, 2 a game host that failed while starting (0 an installer failure that is no verdict
// on the content). The last two members are the factory's, for preparation failures.
struct SessionStartError {
    std::uint32_t code = 1;
    std::string message;
    struct Installation {
        std::string identity;
        std::uint64_t installedAt = 0;
    };
    std::optional<Installation> installation;
    std::uint32_t installerCode = 0;
};

// The answer to a launcher's install, uninstall or update request: refusals carry an upper-case
// code ("NOT_AVAILABLE", "INSTALLING", "UNKNOWN", ...).
struct InstallRequestResult {
    bool accepted = false;
    std::string code;
    std::string message;
};

enum class ContentState : std::uint8_t {
    ready = 0,
    needsContent = 1,
};

struct InstalledGame {
    std::string id;
    std::optional<std::string> version;
    std::optional<ContentState> contentState; // absent when nothing is known of its content
    std::string contentReason;
    std::string contentCommand;
};

// What the session factory offers: the first session's bundle, whether it is a launcher from
// which games are started, and the games that may be started.
struct SessionCatalog {
    std::string startupBundleId;
    bool launcherMode = false;
    std::vector<std::string> installedGameIds;
    std::vector<InstalledGame> installedGames;
};

// "ready" for ready, "needs-content" otherwise.
[[nodiscard]] std::string_view contentStateName(ContentState state) noexcept;

// A launch asked for from outside the launcher (a deep link), taken once by the launcher.
struct LaunchIntent {
    std::string gameId;
};

// Which sign-in methods the launcher offers; all false without a sign-in service.
struct AccountCapabilities {
    bool appleSignIn = false;
    bool steamSignIn = false;
    bool steamLink = false;
    bool signInRequired = false;
};

struct SessionCallbacks {
    std::function<std::shared_ptr<steamworks::TextEntryLease>()> textEntryLease;
    std::function<std::vector<std::string>()> startableGameIds;
    std::function<std::vector<InstalledGame>()> installedGames;
    std::function<LaunchRequestResult(std::string_view gameId)> requestLaunch;
    std::function<InstallRequestResult(std::string_view gameId)> requestInstall;
    std::function<InstallRequestResult(std::string_view gameId)> cancelInstall;
    std::function<std::vector<InstallProgress>()> installStates;
    std::function<LauncherUpdateSnapshot()> launcherUpdate;
    std::function<NativeUpdateSnapshot()> nativeUpdate;
    std::function<InstallRequestResult()> applyNativeUpdate;
    std::function<InstallRequestResult()> refreshNativeUpdate;
    std::function<InstallRequestResult()> startLauncherUpdate;
    std::function<InstallRequestResult()> cancelLauncherUpdate;
    std::function<InstallRequestResult()> applyLauncherUpdate;
    std::function<ChannelSnapshot()> channelSnapshot;
    std::function<void()> refreshChannel;
    std::function<void(std::vector<std::string> gameIds)> requestCardArt;
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view reference)> cardArt;
    std::function<InstallRequestResult(std::string_view gameId)> requestUninstall;
    std::function<StorageUsageSnapshot()> storageUsage;
    std::function<bool()> windowFullscreen;
    std::function<bool(bool)> setWindowFullscreen;
    std::function<DeviceDiagnosticsSnapshot()> deviceDiagnostics;
    std::function<DeviceDiagnosticsSnapshot(bool enabled)> setDeviceDiagnostics;
    std::function<AccountSnapshot()> accountSnapshot;
    std::function<void(ClientEventRecord)> recordClientEvent;
    std::function<void(bool focused)> noteGuestTextFocus;
    // Whether the host's text input is on for the session's text control.
    std::function<void(bool focused)> noteHostTextFocus;
    std::function<OpenUrlResult(const ExternalDestination&)> openExternalDestination;
    std::function<AccountActionPlan(const AccountActionRequest&)> planAccountAction;
    std::function<AccountActionPlan(const FeedbackSubmissionRequest&)> planFeedback;
    std::function<OwnFeedbackSnapshot()> ownFeedback;
    std::function<AccountActionPlan(const GameReportRequest&)> planReport;
    AccountCapabilities accountCapabilities;
    std::function<BindExternalContentPlan(std::string_view gameId)> planContentBinding;
    std::function<void()> contentBindingsChanged;
    // Settles the launcher's waits when the state it shows may have changed.
    std::shared_ptr<LauncherChanges> launcherChanges;
    std::function<std::optional<LaunchIntent>()> consumeLaunchIntent;
    std::function<std::optional<std::string>()> consumeConfirmationToken;
    std::function<void()> cancelQueuedLaunch;
    std::function<void(SessionEndReason)> onExit;
    std::function<void(SessionFailure)> onFailure;
    std::function<void()> onGameRunning;
    std::function<void()> onBridgeReady;
};

// Everything a session is started with. It carries no generation: the callbacks that reach the
// supervisor hold the generation they were built for.
struct SessionStartRequest {
    std::string gameId;
    SessionKind kind = SessionKind::Game;
    dom_core::ViewportState viewport;
    // A game of a player that runs a catalogue offers the way back to it.
    bool catalogReturnOffered = false;
    // The new session starts while the outgoing one still shows; it owns no input until its
    // handoff presentation is committed.
    bool handoffLaunch = false;
    bool systemSleeping = false;
    std::optional<ResumeInfo> resume; // launchers only
    SessionCallbacks callbacks;
};

} // namespace tovarin::player_core
