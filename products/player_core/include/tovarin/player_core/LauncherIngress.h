#pragma once

// The one record through which the launcher host module reaches the player: the platform traits
// the launcher script sees and one callback per launcher operation. composeLauncherIngress builds
// it from a launcher session's start request, wrapping nearly every callback in a guard that
// answers a fixed stale value once the session's launcher-live flag is cleared. Owner thread; the
// ingress starts no thread and holds no lock.

#include "tovarin/player_core/ChannelSnapshot.h"
#include "tovarin/player_core/ClientEventRecord.h"
#include "tovarin/player_core/ExternalDestination.h"
#include "tovarin/player_core/LauncherChanges.h"
#include "tovarin/player_core/LauncherRecords.h"
#include "tovarin/player_core/LauncherRequests.h"
#include "tovarin/player_core/SessionTypes.h"
#include "tovarin/steamworks/TextEntry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::player_core {

// The session's preferred input; the launcher reads 1 as touch, 2 as gamepad, anything else as
// pointer.
enum class InputPreference : std::uint32_t { pointer = 0, touch = 1, gamepad = 2 };

inline constexpr std::string_view kLauncherStaleMessage = "Launcher realm is stale";

struct LauncherIngress {
    bool touch = false;
    bool finePointer = false;
    InputPreference preferredInput = InputPreference::pointer;
    bool textControls = false;
    bool steamDeck = false;
    std::function<ActionBindingSnapshot(std::string_view)> inputBindings;
    std::function<KeyboardLayoutSnapshot()> keyboardLayouts;
    std::function<std::shared_ptr<steamworks::TextEntryLease>()> leaseTextEntry;
    std::function<std::vector<InstalledGame>()> installedGames;
    std::function<LaunchRequestResult(std::string_view)> requestLaunch;
    std::function<void()> exitToCatalog;
    std::function<std::optional<ResumeInfo>()> consumeResumeInfo;
    std::function<std::optional<LaunchIntent>()> consumeLaunchIntent;
    std::function<std::optional<std::string>()> consumeConfirmationToken;
    std::function<InstallRequestResult(std::string_view)> install;
    std::function<InstallRequestResult(std::string_view)> cancelInstall;
    std::function<std::vector<InstallProgress>()> installStates;
    std::function<LauncherUpdateSnapshot()> launcherUpdate;
    std::function<NativeUpdateSnapshot()> nativeUpdate;
    std::function<InstallRequestResult()> applyNativeUpdate;
    std::function<InstallRequestResult()> refreshNativeUpdate;
    std::function<InstallRequestResult()> startLauncherUpdate;
    std::function<InstallRequestResult()> cancelLauncherUpdate;
    std::function<InstallRequestResult()> applyLauncherUpdate;
    std::function<ChannelSnapshot()> channel;
    std::function<void()> refreshChannel;
    std::function<void(std::vector<std::string>)> requestCardArt;
    std::function<InstallRequestResult(std::string_view)> uninstall;
    std::function<StorageUsageSnapshot()> storageUsage;
    std::function<bool()> windowDisplay;
    std::function<bool(bool)> setWindowFullscreen;
    std::function<DeviceDiagnosticsSnapshot()> deviceDiagnostics;
    std::function<DeviceDiagnosticsSnapshot(bool)> setDeviceDiagnostics;
    std::function<AccountSnapshot()> account;
    std::function<void(ClientEventRecord)> recordClientEvent;
    ExternalUrlOpener openExternalUrl;
    std::function<AccountActionPlan(const FeedbackSubmissionRequest&)> submitFeedback;
    std::function<OwnFeedbackSnapshot()> myFeedback;
    std::function<AccountActionPlan(const GameReportRequest&)> reportGame;
    std::function<AccountActionPlan(const AccountActionRequest&)> accountAction;
    bool appleSignIn = false;
    bool steamSignIn = false;
    bool steamLink = false;
    bool requireSignIn = false;
    std::function<BindExternalContentPlan(std::string_view)> bindExternalContent;
    std::function<void()> contentBindingChanged;
    std::shared_ptr<LauncherChanges> changes;
};

// The launcher's text controls come with capability profile "vor-uzaduzov-urezode/4" only.
[[nodiscard]] inline bool launcherTextControls(std::string_view capabilityProfile) noexcept {
    return capabilityProfile == "vor-uzaduzov-urezode/4";
}

// True on Steam Deck hardware (read once per process), else the Steam session's answer.
[[nodiscard]] bool steamDeckHost();

namespace internal {

// The stale answers of the guarded fields.
[[nodiscard]] LaunchRequestResult staleLaunchResult();
[[nodiscard]] InstallRequestResult staleInstallResult();
[[nodiscard]] AccountActionPlan staleAccountPlan();
[[nodiscard]] BindExternalContentPlan staleBindPlan();
[[nodiscard]] NativeUpdateSnapshot staleNativeUpdate();
[[nodiscard]] ActionBindingSnapshot steamInputBindings(std::string_view name);
[[nodiscard]] KeyboardLayoutSnapshot desktopKeyboardLayouts();

using LiveFlag = std::shared_ptr<std::atomic<bool>>;

inline bool live(const LiveFlag& flag) { return flag && flag->load(); }

// A guarded copy of `callback`: `stale` answers once the flag is cleared; absent stays absent.
template <typename R, typename... Args, typename Source, typename Stale>
std::function<R(Args...)> guard(const LiveFlag& flag, const Source& callback, Stale stale) {
    if (!callback) {
        return {};
    }
    return [flag, callback, stale](Args... args) -> R {
        if (!live(flag)) {
            return stale();
        }
        return callback(std::forward<Args>(args)...);
    };
}

template <typename Signature>
struct Guarded;
template <typename R, typename... Args>
struct Guarded<std::function<R(Args...)>> {
    template <typename Source, typename Stale>
    static std::function<R(Args...)> make(const LiveFlag& flag, const Source& callback, Stale stale) {
        return guard<R, Args...>(flag, callback, std::move(stale));
    }
};

} // namespace internal

// Built once per launcher session. `request` is the session's start request: its resume
// information is moved out, its launcher callbacks are copied. textControls is true only for a
// launcher bundle of capability profile "vor-uzaduzov-urezode/4".
[[nodiscard]] LauncherIngress composeLauncherIngress(SessionStartRequest& request, bool touch, bool finePointer,
                                                     bool textControls, InputPreference preferredInput,
                                                     const std::shared_ptr<std::atomic<bool>>& launcherLive);

} // namespace tovarin::player_core
