/*
 * Builds the record of callbacks and platform traits through which the launcher reaches its host
 * session. Session callbacks are copied out of the request, and nearly all are tied to one shared
 * live flag and a fallback, the empty or stale value to give once that flag has dropped. Resume
 * information is instead moved out of the request and handed over at most once. Traits and sign-in
 * flags are plain values, read during composition and not refreshed afterwards.
 */
#include "tovarin/player_core/LauncherIngress.h"

#include <utility>

namespace tovarin::player_core {

// The request is not const because its resume information is moved out, while its callbacks are
// only copied. Composing twice from one request therefore gives the second ingress no resume
// information.
LauncherIngress composeLauncherIngress(SessionStartRequest& request, bool touch, bool finePointer, bool textControls,
                                       InputPreference preferredInput,
                                       const std::shared_ptr<std::atomic<bool>>& launcherLive) {
    using internal::Guarded;
    using internal::live;
    // The closures below capture copies of this flag and of the callbacks, not references to the
    // request, so they can still be called after the request is gone.
    const internal::LiveFlag flag = launcherLive;
    const SessionCallbacks& source = request.callbacks;
    LauncherIngress ingress;

    // 1. The resume information, handed out once by whichever copy asks first.
    auto holder = std::make_shared<std::optional<ResumeInfo>>();
    if (request.resume) {
        *holder = std::move(request.resume);
        // Moving from an optional leaves it engaged around a moved-from value. Without this reset
        // the request would still claim to hold resume information.
        request.resume.reset();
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
    // Needs no session callback: the layouts are read from the desktop at the time of each call,
    // so a changed layout shows up on the next one.
    ingress.keyboardLayouts = [flag] { return live(flag) ? internal::desktopKeyboardLayouts() : KeyboardLayoutSnapshot{}; };
    // Passed through without the live check, and left at its default when the session offers no
    // lease.
    if (source.textEntryLease) {
        ingress.leaseTextEntry = source.textEntryLease;
    }
    // The answer has three levels: an empty list when the flag is down, the session's own list
    // when it supplies one, and otherwise a list built from the startable ids. An empty list from
    // the session is final and does not fall through to the ids.
    ingress.installedGames = [flag, installed = source.installedGames,
                              catalogIds = source.startableGameIds] {
        if (!live(flag)) {
            return std::vector<InstalledGame>{};
        }
        if (installed) {
            return installed();
        }
        std::vector<InstalledGame> games;
        if (catalogIds) {
            for (std::string& id : catalogIds()) {
                // Only the id is known here, so the other fields stay empty. Catalog ids "a" and
                // "b" give two games that carry nothing but those ids.
                games.push_back(InstalledGame{std::move(id), std::nullopt, std::nullopt, {}, {}});
            }
        }
        return games;
    };
    ingress.requestLaunch = [flag, launch = source.requestLaunch](
                                std::string_view gameId) {
        // A missing launch callback gets the same stale answer as a dropped flag, so the caller
        // always receives a result and an empty function is not called.
        if (!live(flag) || !launch) {
            return internal::staleLaunchResult();
        }
        return launch(gameId);
    };
    ingress.exitToCatalog = [flag, exit = source.cancelQueuedLaunch] {
        if (live(flag) && exit) {
            exit();
        }
    };
    // Copies of this closure share one holder through the shared pointer, so the first live call
    // takes the value and later calls, from whichever copy, get nullopt.
    ingress.consumeResumeInfo = [flag, holder]() -> std::optional<ResumeInfo> {
        // Tested before the holder is touched, so a call made while the flag is down does not use
        // up the information.
        if (!live(flag)) {
            return std::nullopt;
        }
        std::optional<ResumeInfo> taken = std::move(*holder);
        // The move alone would leave the holder engaged, and a second call would then return a
        // hollowed-out value instead of nullopt.
        holder->reset();
        return taken;
    };
    const auto none = [] { return std::nullopt; };
    const auto staleInstall = [] { return internal::staleInstallResult(); };
    // From here on each wrapper takes its signature from the ingress member through decltype, so
    // changing a member's type changes its wrapper too. The last argument supplies the fallback
    // and must yield something convertible to that member's return type.
    ingress.consumeLaunchIntent = Guarded<decltype(ingress.consumeLaunchIntent)>::make(flag, source.consumeLaunchIntent, none);
    ingress.consumeConfirmationToken =
        Guarded<decltype(ingress.consumeConfirmationToken)>::make(flag, source.consumeConfirmationToken, none);
    ingress.install = Guarded<decltype(ingress.install)>::make(flag, source.requestInstall, staleInstall);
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
    ingress.channel = Guarded<decltype(ingress.channel)>::make(flag, source.channelSnapshot, [] { return ChannelSnapshot{}; });
    ingress.refreshChannel = Guarded<decltype(ingress.refreshChannel)>::make(flag, source.refreshChannel, [] {});
    ingress.requestCardArt = Guarded<decltype(ingress.requestCardArt)>::make(flag, source.requestCardArt, [] {});
    ingress.uninstall = Guarded<decltype(ingress.uninstall)>::make(flag, source.requestUninstall, staleInstall);
    ingress.storageUsage = Guarded<decltype(ingress.storageUsage)>::make(
        flag, source.storageUsage, [] { return StorageUsageSnapshot{}; });
    ingress.windowDisplay = Guarded<decltype(ingress.windowDisplay)>::make(flag, source.windowFullscreen, [] { return false; });
    ingress.setWindowFullscreen =
        Guarded<decltype(ingress.setWindowFullscreen)>::make(flag, source.setWindowFullscreen, [] { return false; });
    ingress.deviceDiagnostics = Guarded<decltype(ingress.deviceDiagnostics)>::make(
        flag, source.deviceDiagnostics, [] { return DeviceDiagnosticsSnapshot{}; });
    ingress.setDeviceDiagnostics = Guarded<decltype(ingress.setDeviceDiagnostics)>::make(
        flag, source.setDeviceDiagnostics, [] { return DeviceDiagnosticsSnapshot{}; });
    ingress.account = Guarded<decltype(ingress.account)>::make(flag, source.accountSnapshot, [] { return AccountSnapshot{}; });
    ingress.recordClientEvent = Guarded<decltype(ingress.recordClientEvent)>::make(flag, source.recordClientEvent, [] {});
    // The member stays unset when the session has no opener, so its presence tells whether
    // external links are supported.
    if (source.openExternalDestination) {
        ingress.openExternalUrl = guardLauncherExternalOpener(source.openExternalDestination, launcherLive);
    }
    const auto stalePlan = [] { return internal::staleAccountPlan(); };
    ingress.submitFeedback = Guarded<decltype(ingress.submitFeedback)>::make(flag, source.planFeedback, stalePlan);
    ingress.myFeedback = Guarded<decltype(ingress.myFeedback)>::make(
        flag, source.ownFeedback, [] { return OwnFeedbackSnapshot{}; });
    ingress.reportGame = Guarded<decltype(ingress.reportGame)>::make(flag, source.planReport, stalePlan);
    ingress.accountAction = Guarded<decltype(ingress.accountAction)>::make(flag, source.planAccountAction, stalePlan);
    ingress.bindExternalContent = Guarded<decltype(ingress.bindExternalContent)>::make(
        flag, source.planContentBinding, [] { return internal::staleBindPlan(); });
    // Tolerates a missing callback but does not consult the live flag, unlike the guarded members
    // above.
    ingress.contentBindingChanged = [changed = source.contentBindingsChanged] {
        if (changed) {
            changed();
        }
    };

    ingress.changes = source.launcherChanges;

    // 4. Sign-in flags.
    const AccountCapabilities& offered = source.accountCapabilities;
    // Copied by value, so a later change to the session's capabilities does not reach an ingress
    // that has already been composed.
    ingress.appleSignIn = offered.appleSignIn;
    ingress.steamSignIn = offered.steamSignIn;
    ingress.steamLink = offered.steamLink;
    ingress.requireSignIn = offered.signInRequired;
    return ingress;
}

} // namespace tovarin::player_core
