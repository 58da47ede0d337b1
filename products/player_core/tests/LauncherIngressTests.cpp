// The launcher ingress composed from a launcher start request: the resume information handed out
// once, stale answers once the launcher-live flag is cleared, absent callbacks staying absent, and
// the installed-games fallback to catalogue ids.

#include "tovarin/player_core/LauncherIngress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tovarin::player_core {
namespace {

// The launcher callbacks a supervisor places into a launcher start request, by the ingress's names.
struct TestCallbacks {
    std::function<std::shared_ptr<steamworks::TextEntryLease>()> leaseTextEntry;
    std::function<std::vector<std::string>()> catalogIds;
    std::function<std::vector<InstalledGame>()> installedGames;
    std::function<LaunchRequestResult(std::string_view)> requestLaunch;
    std::function<void()> exitToCatalog;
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
    std::function<AccountActionPlan(const AccountActionRequest&)> accountAction;
    std::function<AccountActionPlan(const FeedbackSubmissionRequest&)> submitFeedback;
    std::function<OwnFeedbackSnapshot()> myFeedback;
    std::function<AccountActionPlan(const GameReportRequest&)> reportGame;
    std::function<BindExternalContentPlan(std::string_view)> bindExternalContent;
    std::function<void()> contentBindingChanged;
};

struct TestStartRequest {
    std::optional<ResumeInfo> resume;
    TestCallbacks callbacks;
    bool appleSignInOffered = false;
    bool steamSignInOffered = false;
    bool steamLinkOffered = false;
    bool signInRequired = false;
};

struct Counts {
    int launches = 0;
    int fullscreen = 0;
    int events = 0;
    int bindingChanges = 0;
    int opened = 0;
};

TestStartRequest startRequest(Counts& counts) {
    TestStartRequest request;
    request.resume = ResumeInfo{"comet-run", static_cast<SessionEndReason>(1), std::string("Script error")};
    request.callbacks.requestLaunch = [&counts](std::string_view) {
        ++counts.launches;
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, {}};
    };
    request.callbacks.setWindowFullscreen = [&counts](bool on) {
        ++counts.fullscreen;
        return on;
    };
    request.callbacks.recordClientEvent = [&counts](ClientEventRecord) { ++counts.events; };
    request.callbacks.contentBindingChanged = [&counts] { ++counts.bindingChanges; };
    request.callbacks.openExternalUrl = [&counts](const ExternalDestination&) {
        ++counts.opened;
        return OpenUrlResult{true, OpenUrlErrorCode::refused};
    };
    request.callbacks.catalogIds = [] { return std::vector<std::string>{"tile-garden", "comet-run"}; };
    request.steamLinkOffered = true;
    request.signInRequired = true;
    return request;
}

TEST(LauncherIngress, HandsOutTheResumeInformationOnceAcrossCopies) {
    Counts counts;
    TestStartRequest request = startRequest(counts);
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, true, false, InputPreference::touch, live);
    const LauncherIngress copy = ingress;
    const std::optional<ResumeInfo> first = copy.consumeResumeInfo();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->gameId, "comet-run");
    EXPECT_EQ(sessionEndReasonName(first->reason), "boot-failed");
    EXPECT_EQ(first->detail, "Script error");
    EXPECT_FALSE(ingress.consumeResumeInfo());
    EXPECT_FALSE(copy.consumeResumeInfo());
    EXPECT_TRUE(ingress.steamLink);
    EXPECT_TRUE(ingress.requireSignIn);
    EXPECT_FALSE(ingress.appleSignIn);
    EXPECT_EQ(ingress.preferredInput, InputPreference::touch);
}

TEST(LauncherIngress, AnswersStaleOnceTheLauncherIsNoLongerLive) {
    Counts counts;
    TestStartRequest request = startRequest(counts);
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, true, false, InputPreference::pointer, live);
    live->store(false);

    EXPECT_FALSE(ingress.consumeResumeInfo());
    const LaunchRequestResult launch = ingress.requestLaunch("comet-run");
    EXPECT_FALSE(launch.accepted);
    EXPECT_EQ(launchErrorCodeName(launch.code), "UNKNOWN");
    EXPECT_EQ(launch.message, "Launcher realm is stale");
    EXPECT_FALSE(ingress.setWindowFullscreen(true));
    ingress.recordClientEvent(ClientEventRecord{});
    EXPECT_FALSE(ingress.openExternalUrl(ExternalDestination::privacyPolicy()).ok);
    EXPECT_TRUE(ingress.installedGames().empty());
    EXPECT_EQ(ingress.keyboardLayouts().coverage, "unavailable");
    EXPECT_TRUE(ingress.keyboardLayouts().layouts.empty());
    ingress.contentBindingChanged();
    EXPECT_EQ(counts.launches, 0);
    EXPECT_EQ(counts.fullscreen, 0);
    EXPECT_EQ(counts.events, 0);
    EXPECT_EQ(counts.opened, 0);
    EXPECT_EQ(counts.bindingChanges, 1);
}

TEST(LauncherIngress, AbsentCallbacksStayAbsentAndInstalledGamesFallBackToTheCatalogue) {
    Counts counts;
    TestStartRequest request = startRequest(counts);
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, false, false, InputPreference::pointer, live);
    EXPECT_FALSE(ingress.install);
    EXPECT_FALSE(ingress.cancelInstall);
    EXPECT_FALSE(ingress.channel);
    EXPECT_TRUE(ingress.requestLaunch);
    EXPECT_TRUE(ingress.exitToCatalog);
    EXPECT_TRUE(ingress.consumeResumeInfo);
    const std::vector<InstalledGame> games = ingress.installedGames();
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[1].id, "comet-run");
    EXPECT_FALSE(games[1].version);
    EXPECT_FALSE(games[1].contentState);
    EXPECT_TRUE(ingress.inputBindings("menu").bindings.empty()); // no Steam session in this build

    TestStartRequest bare;
    const LauncherIngress empty = composeLauncherIngress(bare, false, false, false, InputPreference::pointer, live);
    EXPECT_TRUE(empty.installedGames().empty());
    EXPECT_EQ(empty.requestLaunch("x").message, "Launcher realm is stale");
    EXPECT_FALSE(empty.consumeResumeInfo());
    empty.exitToCatalog();
    empty.contentBindingChanged();
}

TEST(LauncherIngress, TextControlsComeWithTheFourthProfileOnly) {
    EXPECT_TRUE(launcherTextControls("vor-uzaduzov-urezode/4"));
    for (const std::string_view profile : {"vor-uzaduzov-urezode/2", "vor-uzaduzov-urezode/3", "vor-uzaduzov-urezode/4 ", ""}) {
        EXPECT_FALSE(launcherTextControls(profile)) << profile;
    }
}

TEST(LauncherIngress, GuardedPlansAnswerTheirStaleValues) {
    TestStartRequest request;
    int planned = 0;
    request.callbacks.accountAction = [&planned](const AccountActionRequest&) {
        ++planned;
        return AccountActionPlan{};
    };
    request.callbacks.bindExternalContent = [&planned](std::string_view) {
        ++planned;
        return BindExternalContentPlan{};
    };
    auto live = std::make_shared<std::atomic<bool>>(false);
    const LauncherIngress ingress = composeLauncherIngress(request, false, false, false, InputPreference::pointer, live);
    const AccountActionPlan plan = ingress.accountAction(AccountActionRequest{});
    EXPECT_EQ(plan.immediate.code, "stale");
    EXPECT_EQ(plan.immediate.message, "Launcher realm is stale");
    EXPECT_FALSE(plan.work);
    const BindExternalContentPlan bind = ingress.bindExternalContent("g");
    EXPECT_EQ(bind.immediate.code, "stale");
    EXPECT_FALSE(bind.pick);
    EXPECT_FALSE(bind.prepare);
    EXPECT_EQ(planned, 0);
}

} // namespace
} // namespace tovarin::player_core
