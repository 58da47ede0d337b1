// The launcher ingress composed from a launcher start request: the resume information handed out
// once, stale answers once the launcher-live flag is cleared, absent callbacks staying absent, and
// the installed-games fallback to catalogue ids.

#include "tovarin/player_core/LauncherIngress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tovarin::player_core {
namespace {

// Composes a LauncherIngress from a SessionStartRequest and calls its fields directly, with no
// launcher session running. The stub callbacks either bump a counter or answer with a recognisable
// value, so a test can tell an answer that came from a callback from one the ingress gave by
// itself. Each test keeps its own handle on the shared live flag it passes in. The callbacks hold
// references to the test's locals, which therefore have to outlive both the request and the
// ingress.
struct Counts {
    int launches = 0;
    int fullscreen = 0;
    int events = 0;
    int bindingChanges = 0;
    int opened = 0;
};

// Install, cancel-install, channel and cancelQueuedLaunch callbacks are left unset on purpose: the
// absent-callback test reads the matching ingress fields. Setting one here would change what that
// test proves.
SessionStartRequest startRequest(Counts& counts) {
    SessionStartRequest request;
    request.kind = SessionKind::Launcher;
    // The reason is given by number, and the first test expects value 1 to be named "boot-failed",
    // so renumbering the enum breaks that test.
    request.resume = ResumeInfo{"comet-run", static_cast<SessionEndReason>(1), std::string("Script error")};
    request.callbacks.requestLaunch = [&counts](std::string_view) {
        ++counts.launches;
        // Accepted is true here, so a refused launch in the stale test cannot have come from this
        // callback. The code would not tell them apart, as the stale answer also reads "UNKNOWN".
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, {}};
    };
    request.callbacks.setWindowFullscreen = [&counts](bool on) {
        ++counts.fullscreen;
        // Echoes its argument: setWindowFullscreen(true) would answer true if it got this far.
        return on;
    };
    request.callbacks.recordClientEvent = [&counts](ClientEventRecord) { ++counts.events; };
    request.callbacks.contentBindingsChanged = [&counts] { ++counts.bindingChanges; };
    request.callbacks.openExternalDestination = [&counts](const ExternalDestination&) {
        ++counts.opened;
        return OpenUrlResult{true, OpenUrlErrorCode::refused};
    };
    // The order matters: the fallback test expects "comet-run" at index 1.
    request.callbacks.startableGameIds = [] { return std::vector<std::string>{"tile-garden", "comet-run"}; };
    request.callbacks.accountCapabilities.steamLink = true;
    request.callbacks.accountCapabilities.signInRequired = true;
    return request;
}

TEST(LauncherIngress, HandsOutTheResumeInformationOnceAcrossCopies) {
    Counts counts;
    SessionStartRequest request = startRequest(counts);
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, true, false, InputPreference::touch, live);
    // Copied before anything is consumed, so that the copy and the original could each still hold
    // the information.
    const LauncherIngress copy = ingress;
    const std::optional<ResumeInfo> first = copy.consumeResumeInfo();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->gameId, "comet-run");
    EXPECT_EQ(sessionEndReasonName(first->reason), "boot-failed");
    EXPECT_EQ(first->detail, "Script error");
    // The copy took the information, yet the original has none left: the one-time state is shared
    // between copies, not duplicated with them.
    EXPECT_FALSE(ingress.consumeResumeInfo());
    EXPECT_FALSE(copy.consumeResumeInfo());
    EXPECT_FALSE(request.resume) << "the resume information is moved out of the request";
    EXPECT_TRUE(ingress.steamLink);
    EXPECT_TRUE(ingress.requireSignIn);
    EXPECT_FALSE(ingress.appleSignIn);
    EXPECT_EQ(ingress.preferredInput, InputPreference::touch);
}

TEST(LauncherIngress, AnswersStaleOnceTheLauncherIsNoLongerLive) {
    Counts counts;
    SessionStartRequest request = startRequest(counts);
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, true, false, InputPreference::pointer, live);
    // Cleared only after composing, so what follows shows that the flag is read at each call and
    // not captured as a value at composition.
    live->store(false);

    // Nothing has consumed the resume information yet, so the empty answer is due to the flag
    // alone.
    EXPECT_FALSE(ingress.consumeResumeInfo());
    const LaunchRequestResult launch = ingress.requestLaunch("comet-run");
    EXPECT_FALSE(launch.accepted);
    EXPECT_EQ(launchErrorCodeName(launch.code), "UNKNOWN");
    EXPECT_EQ(launch.message, "Launcher realm is stale");
    EXPECT_FALSE(ingress.setWindowFullscreen(true));
    ingress.recordClientEvent(ClientEventRecord{});
    EXPECT_FALSE(ingress.openExternalUrl(ExternalDestination::privacyPolicy()).ok);
    // The request's startableGameIds would give two games; a stale ingress does not fall back to
    // them.
    EXPECT_TRUE(ingress.installedGames().empty());
    EXPECT_EQ(ingress.keyboardLayouts().coverage, "unavailable");
    EXPECT_TRUE(ingress.keyboardLayouts().layouts.empty());
    // The exception among these calls: it still reaches its callback after the flag is cleared,
    // hence the count of 1 below while the others stay at 0.
    ingress.contentBindingChanged();
    EXPECT_EQ(counts.launches, 0);
    EXPECT_EQ(counts.fullscreen, 0);
    EXPECT_EQ(counts.events, 0);
    EXPECT_EQ(counts.opened, 0);
    EXPECT_EQ(counts.bindingChanges, 1);
}

TEST(LauncherIngress, AbsentCallbacksStayAbsentAndInstalledGamesFallBackToTheCatalogue) {
    Counts counts;
    SessionStartRequest request = startRequest(counts);
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, false, false, InputPreference::pointer, live);
    // Without call parentheses these check whether the field holds a callable at all, not what it
    // answers.
    EXPECT_FALSE(ingress.install);
    EXPECT_FALSE(ingress.cancelInstall);
    EXPECT_FALSE(ingress.channel);
    EXPECT_TRUE(ingress.requestLaunch);
    // Present although the request sets no cancelQueuedLaunch, the callback this field forwards
    // to.
    EXPECT_TRUE(ingress.exitToCatalog);
    EXPECT_TRUE(ingress.consumeResumeInfo);
    const std::vector<InstalledGame> games = ingress.installedGames();
    // An ASSERT, because the lines below index games[1].
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[1].id, "comet-run");
    EXPECT_FALSE(games[1].version);
    EXPECT_FALSE(games[1].contentState);
    EXPECT_TRUE(ingress.inputBindings("menu").bindings.empty()); // no Steam session in this build

    SessionStartRequest bare;
    const LauncherIngress empty = composeLauncherIngress(bare, false, false, false, InputPreference::pointer, live);
    EXPECT_TRUE(empty.installedGames().empty());
    // The flag is still true here: a missing launch callback gets the same message as a cleared
    // flag, so the text alone does not tell which of the two happened.
    EXPECT_EQ(empty.requestLaunch("x").message, "Launcher realm is stale");
    EXPECT_FALSE(empty.consumeResumeInfo());
    // These two have no callback behind them and nothing to compare; the test passes if they
    // simply return.
    empty.exitToCatalog();
    empty.contentBindingChanged();
}

// Every stub answers with its own name or a distinct value, so crossed wiring shows up: an install
// field joined to the cancel callback would answer "cancelInstall" where "requestInstall" is
// expected.
TEST(LauncherIngress, EachLauncherCallbackFeedsTheIngressFieldOfItsRole) {
    SessionStartRequest request;
    request.kind = SessionKind::Launcher;
    std::vector<std::string> calls;
    auto& c = request.callbacks;
    // The name is captured by value because the parameter is gone once answer returns. The
    // variadic lambda fits callbacks that take a game id as well as those that take nothing.
    const auto answer = [&calls](std::string name) {
        return [&calls, name](auto&&...) {
            calls.push_back(name);
            return InstallRequestResult{true, name, {}};
        };
    };
    c.requestInstall = answer("requestInstall");
    c.cancelInstall = answer("cancelInstall");
    c.requestUninstall = answer("requestUninstall");
    c.applyNativeUpdate = answer("applyNativeUpdate");
    c.refreshNativeUpdate = answer("refreshNativeUpdate");
    c.startLauncherUpdate = answer("startLauncherUpdate");
    c.cancelLauncherUpdate = answer("cancelLauncherUpdate");
    c.applyLauncherUpdate = answer("applyLauncherUpdate");
    c.cancelQueuedLaunch = [&calls] { calls.push_back("cancelQueuedLaunch"); };
    c.windowFullscreen = [] { return true; };
    // The 7 here and the 11 in ownFeedback differ so that swapped snapshots would be noticed.
    c.channelSnapshot = [] { return ChannelSnapshot{{}, {}, 7, "live"}; };
    c.accountSnapshot = [] { return AccountSnapshot{AccountStatus::signedIn, "a@b.c", 3, {}, {}, {}, {}}; };
    c.ownFeedback = [] { return OwnFeedbackSnapshot{{}, 11}; };
    c.planFeedback = [](const FeedbackSubmissionRequest&) { return AccountActionPlan{{true, "feedback", {}, {}}, {}}; };
    c.planReport = [](const GameReportRequest&) { return AccountActionPlan{{true, "report", {}, {}}, {}}; };
    c.planAccountAction = [](const AccountActionRequest&) { return AccountActionPlan{{true, "account", {}, {}}, {}}; };
    c.planContentBinding = [](std::string_view) {
        BindExternalContentPlan plan;
        plan.immediate.code = "binding";
        return plan;
    };
    c.openExternalDestination = [&calls](const ExternalDestination& destination) {
        calls.push_back(destination.url());
        return OpenUrlResult{true, OpenUrlErrorCode::refused};
    };
    // The reverse of startRequest, which turns on steamLink and signInRequired: here the two
    // sign-in flags are true and those two false.
    c.accountCapabilities = AccountCapabilities{true, true, false, false};
    auto live = std::make_shared<std::atomic<bool>>(true);
    const LauncherIngress ingress = composeLauncherIngress(request, false, false, false, InputPreference::pointer, live);

    // Fields that need a game id are wrapped in lambdas; those without arguments are copied in as
    // they are.
    const std::pair<std::function<InstallRequestResult()>, std::string> forwarded[] = {
        {[&] { return ingress.install("g"); }, "requestInstall"},
        {[&] { return ingress.cancelInstall("g"); }, "cancelInstall"},
        {[&] { return ingress.uninstall("g"); }, "requestUninstall"},
        {ingress.applyNativeUpdate, "applyNativeUpdate"},
        {ingress.refreshNativeUpdate, "refreshNativeUpdate"},
        {ingress.startLauncherUpdate, "startLauncherUpdate"},
        {ingress.cancelLauncherUpdate, "cancelLauncherUpdate"},
        {ingress.applyLauncherUpdate, "applyLauncherUpdate"},
    };
    for (const auto& [call, name] : forwarded) {
        EXPECT_EQ(call().code, name);
    }
    // The order of these two calls matters: the first appends "cancelQueuedLaunch" and the second
    // the URL, which the checks below read as the last but one and the last entry.
    ingress.exitToCatalog();
    EXPECT_TRUE(ingress.openExternalUrl(ExternalDestination::privacyPolicy()).ok);
    EXPECT_EQ(calls.back(), std::string(kPrivacyPolicyUrl));
    EXPECT_EQ(calls[calls.size() - 2], "cancelQueuedLaunch");
    EXPECT_TRUE(ingress.windowDisplay());
    EXPECT_EQ(ingress.channel().fetchedAtSeconds, 7);
    EXPECT_EQ(ingress.account().email, "a@b.c");
    EXPECT_EQ(ingress.myFeedback().fetchedAtSeconds, 11);
    EXPECT_EQ(ingress.submitFeedback({}).immediate.code, "feedback");
    EXPECT_EQ(ingress.reportGame({}).immediate.code, "report");
    EXPECT_EQ(ingress.accountAction({}).immediate.code, "account");
    EXPECT_EQ(ingress.bindExternalContent("g").immediate.code, "binding");
    EXPECT_TRUE(ingress.appleSignIn);
    EXPECT_TRUE(ingress.steamSignIn);
    EXPECT_FALSE(ingress.steamLink);
    EXPECT_FALSE(ingress.requireSignIn);
}

TEST(LauncherIngress, TextControlsComeWithTheFourthProfileOnly) {
    EXPECT_TRUE(launcherTextControls("vor-uzaduzov-urezode/4"));
    // The entry with a trailing space shows that the whole string has to match, not just its
    // beginning.
    for (const std::string_view profile : {"vor-uzaduzov-urezode/2", "vor-uzaduzov-urezode/3", "vor-uzaduzov-urezode/4 ", ""}) {
        EXPECT_FALSE(launcherTextControls(profile)) << profile;
    }
}

TEST(LauncherIngress, GuardedPlansAnswerTheirStaleValues) {
    SessionStartRequest request;
    int planned = 0;
    request.callbacks.planAccountAction = [&planned](const AccountActionRequest&) {
        ++planned;
        return AccountActionPlan{};
    };
    request.callbacks.planContentBinding = [&planned](std::string_view) {
        ++planned;
        return BindExternalContentPlan{};
    };
    // False from the start: composing still works, and the guarded fields answer stale from their
    // first call.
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
    // Both callbacks are set and share this counter, so zero means that the flag is checked before
    // either planner runs.
    EXPECT_EQ(planned, 0);
}

} // namespace
} // namespace tovarin::player_core
