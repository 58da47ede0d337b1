#pragma once

// The one record through which the launcher host module reaches the player: the platform traits
// the launcher script sees and one callback per launcher operation. composeLauncherIngress builds
// it from a launcher session's start request, wrapping nearly every callback in a guard that
// answers a fixed stale value once the session's launcher-live flag is cleared. Owner thread; the
// ingress starts no thread and holds no lock.

#include "tovarin/player_core/ChannelSnapshot.h"
#include "tovarin/player_core/ClientEventRecord.h"
#include "tovarin/player_core/ExternalDestination.h"
#include "tovarin/player_core/LauncherRecords.h"
#include "tovarin/player_core/LauncherRequests.h"
#include "tovarin/player_core/SessionTypes.h"
#include "tovarin/steamworks/TextEntryService.h"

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
template <typename StartRequest>
LauncherIngress composeLauncherIngress(StartRequest& request, bool touch, bool finePointer, bool textControls,
                                       InputPreference preferredInput,
                                       const std::shared_ptr<std::atomic<bool>>& launcherLive) {
    using internal::Guarded;
    using internal::live;
    const internal::LiveFlag flag = launcherLive;
    auto& source = request.callbacks;
    LauncherIngress ingress;

    // 1. The resume information, handed out once by whichever copy asks first.
    auto holder = std::make_shared<std::optional<ResumeInfo>>();
    if (request.resume) {
        *holder = ResumeInfo{std::move(request.resume->gameId), request.resume->reason, std::move(request.resume->detail)};
    }

    // 2. Platform traits.
    ingress.touch = touch;
    ingress.finePointer = finePointer;
    ingress.preferredInput = preferredInput;
    ingress.textControls = textControls;
    ingress.steamDeck = steamDeckHost();

    // 3. Callbacks, in record order.
    ingress.inputBindings = [flag](std::string_view name) {
        return live(flag) ? internal::steamInputBindings(name) : ActionBindingSnapshot{};
    };
    ingress.keyboardLayouts = [flag] { return live(flag) ? internal::desktopKeyboardLayouts() : KeyboardLayoutSnapshot{}; };
    if (source.leaseTextEntry) {
        ingress.leaseTextEntry = source.leaseTextEntry;
    }
    ingress.installedGames = [flag, installed = std::function<std::vector<InstalledGame>()>(source.installedGames),
                              catalogIds = std::function<std::vector<std::string>()>(source.catalogIds)] {
        if (!live(flag)) {
            return std::vector<InstalledGame>{};
        }
        if (installed) {
            return installed();
        }
        std::vector<InstalledGame> games;
        if (catalogIds) {
            for (std::string& id : catalogIds()) {
                games.push_back(InstalledGame{std::move(id), std::nullopt, std::nullopt, {}, {}});
            }
        }
        return games;
    };
    ingress.requestLaunch = [flag, launch = std::function<LaunchRequestResult(std::string_view)>(source.requestLaunch)](
                                std::string_view gameId) {
        if (!live(flag) || !launch) {
            return internal::staleLaunchResult();
        }
        return launch(gameId);
    };
    ingress.exitToCatalog = [flag, exit = std::function<void()>(source.exitToCatalog)] {
        if (live(flag) && exit) {
            exit();
        }
    };
    ingress.consumeResumeInfo = [flag, holder]() -> std::optional<ResumeInfo> {
        if (!live(flag)) {
            return std::nullopt;
        }
        std::optional<ResumeInfo> taken = std::move(*holder);
        holder->reset();
        return taken;
    };
    const auto none = [] { return std::nullopt; };
    const auto staleInstall = [] { return internal::staleInstallResult(); };
    ingress.consumeLaunchIntent = Guarded<decltype(ingress.consumeLaunchIntent)>::make(flag, source.consumeLaunchIntent, none);
    ingress.consumeConfirmationToken =
        Guarded<decltype(ingress.consumeConfirmationToken)>::make(flag, source.consumeConfirmationToken, none);
    ingress.install = Guarded<decltype(ingress.install)>::make(flag, source.install, staleInstall);
    ingress.cancelInstall = Guarded<decltype(ingress.cancelInstall)>::make(flag, source.cancelInstall, staleInstall);
    ingress.installStates = Guarded<decltype(ingress.installStates)>::make(
        flag, source.installStates, [] { return std::vector<InstallProgress>{}; });
    ingress.launcherUpdate = Guarded<decltype(ingress.launcherUpdate)>::make(
        flag, source.launcherUpdate, [] { return LauncherUpdateSnapshot{}; });
    ingress.nativeUpdate = Guarded<decltype(ingress.nativeUpdate)>::make(
        flag, source.nativeUpdate, [] { return internal::staleNativeUpdate(); });
    ingress.applyNativeUpdate = Guarded<decltype(ingress.applyNativeUpdate)>::make(flag, source.applyNativeUpdate, staleInstall);
    ingress.refreshNativeUpdate =
        Guarded<decltype(ingress.refreshNativeUpdate)>::make(flag, source.refreshNativeUpdate, staleInstall);
    ingress.startLauncherUpdate =
        Guarded<decltype(ingress.startLauncherUpdate)>::make(flag, source.startLauncherUpdate, staleInstall);
    ingress.cancelLauncherUpdate =
        Guarded<decltype(ingress.cancelLauncherUpdate)>::make(flag, source.cancelLauncherUpdate, staleInstall);
    ingress.applyLauncherUpdate =
        Guarded<decltype(ingress.applyLauncherUpdate)>::make(flag, source.applyLauncherUpdate, staleInstall);
    ingress.channel = Guarded<decltype(ingress.channel)>::make(flag, source.channel, [] { return ChannelSnapshot{}; });
    ingress.refreshChannel = Guarded<decltype(ingress.refreshChannel)>::make(flag, source.refreshChannel, [] {});
    ingress.requestCardArt = Guarded<decltype(ingress.requestCardArt)>::make(flag, source.requestCardArt, [] {});
    ingress.uninstall = Guarded<decltype(ingress.uninstall)>::make(flag, source.uninstall, staleInstall);
    ingress.storageUsage = Guarded<decltype(ingress.storageUsage)>::make(
        flag, source.storageUsage, [] { return StorageUsageSnapshot{}; });
    ingress.windowDisplay = Guarded<decltype(ingress.windowDisplay)>::make(flag, source.windowDisplay, [] { return false; });
    ingress.setWindowFullscreen =
        Guarded<decltype(ingress.setWindowFullscreen)>::make(flag, source.setWindowFullscreen, [] { return false; });
    ingress.deviceDiagnostics = Guarded<decltype(ingress.deviceDiagnostics)>::make(
        flag, source.deviceDiagnostics, [] { return DeviceDiagnosticsSnapshot{}; });
    ingress.setDeviceDiagnostics = Guarded<decltype(ingress.setDeviceDiagnostics)>::make(
        flag, source.setDeviceDiagnostics, [] { return DeviceDiagnosticsSnapshot{}; });
    ingress.account = Guarded<decltype(ingress.account)>::make(flag, source.account, [] { return AccountSnapshot{}; });
    ingress.recordClientEvent = Guarded<decltype(ingress.recordClientEvent)>::make(flag, source.recordClientEvent, [] {});
    if (source.openExternalUrl) {
        ingress.openExternalUrl = guardLauncherExternalOpener(ExternalUrlOpener(source.openExternalUrl), launcherLive);
    }
    const auto stalePlan = [] { return internal::staleAccountPlan(); };
    ingress.submitFeedback = Guarded<decltype(ingress.submitFeedback)>::make(flag, source.submitFeedback, stalePlan);
    ingress.myFeedback = Guarded<decltype(ingress.myFeedback)>::make(
        flag, source.myFeedback, [] { return OwnFeedbackSnapshot{}; });
    ingress.reportGame = Guarded<decltype(ingress.reportGame)>::make(flag, source.reportGame, stalePlan);
    ingress.accountAction = Guarded<decltype(ingress.accountAction)>::make(flag, source.accountAction, stalePlan);
    ingress.bindExternalContent = Guarded<decltype(ingress.bindExternalContent)>::make(
        flag, source.bindExternalContent, [] { return internal::staleBindPlan(); });
    ingress.contentBindingChanged = [changed = std::function<void()>(source.contentBindingChanged)] {
        if (changed) {
            changed();
        }
    };

    // 4. Sign-in flags.
    ingress.appleSignIn = request.appleSignInOffered;
    ingress.steamSignIn = request.steamSignInOffered;
    ingress.steamLink = request.steamLinkOffered;
    ingress.requireSignIn = request.signInRequired;
    return ingress;
}

} // namespace tovarin::player_core
