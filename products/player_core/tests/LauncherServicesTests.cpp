// The launcher's account, feedback, report and client-event requests through the real module and
// ingress, over the player's services as the supervisor wires them: with the services off the
// methods are simply not there, and with a cloud that cannot be reached or nobody signed in the
// services refuse each request with their own texts.

#include "LauncherTestSupport.h"
#include "tovarin/player_core/ClientEventRecord.h"
#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/PlayerServices.h"
#include "tovarin/player_core/SelectedBuiltinModules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace tovarin::player_core::test {
namespace {

// A null pointer means that the service is off. The function below then leaves the matching
// callbacks unset, and the launcher's methods for them do not exist.
struct Services {
    std::shared_ptr<AccountWatch> watch;
    std::shared_ptr<SignInService> signIn;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<ReportService> report;
    std::shared_ptr<DeviceDiagnosticsService> diagnostics;
};

// The launcher callbacks the supervisor puts into a start request for the services it has.
LauncherIngress launcherIngressOver(const Services& s) {
    SessionStartRequest request;
    request.kind = SessionKind::Launcher;
    SessionCallbacks& c = request.callbacks;
    if (s.diagnostics) {
        // Each callback holds its own shared pointer, so the service lives as long as the ingress
        // that can call it, even after the Services value is gone.
        c.deviceDiagnostics = [d = s.diagnostics] { return d->snapshot(); };
        c.setDeviceDiagnostics = [d = s.diagnostics](bool on) { return d->setEnabled(on); };
    }
    if (s.watch) {
        c.accountSnapshot = [w = s.watch] { return w->snapshot(); };
    }
    if (s.signIn) {
        c.planAccountAction = [in = s.signIn](const AccountActionRequest& r) { return in->plan(r); };
        // The capabilities are asked for once, while the request is being built, and stored as
        // plain values; the callbacks around them ask their service on each call.
        c.accountCapabilities = AccountCapabilities{s.signIn->supportsApple(), s.signIn->supportsSteam(),
                                                    s.signIn->supportsSteam(), s.signIn->requiresSignIn()};
    }
    if (s.feedback) {
        c.planFeedback = [f = s.feedback](const FeedbackSubmissionRequest& r) { return f->plan(r); };
        c.ownFeedback = [f = s.feedback] { return f->snapshot(); };
    }
    if (s.report) {
        c.planReport = [r = s.report](const GameReportRequest& q) { return r->plan(q); };
    }
    return composeLauncherIngress(request, false, true, false, InputPreference::pointer,
                                  std::make_shared<std::atomic<bool>>(true));
}

TEST(LauncherServices, WithTheServicesOffTheLauncherSeesNoAccountFeaturesAndKeepsWorking) {
    // The empty braces give five null pointers, so none of the optional callbacks is set.
    LauncherRealm launcher(launcherIngressOver({}));
    // typeof gives "undefined" for all ten names on both launcher objects: the methods are absent,
    // not present and failing, so a page can test for them before use.
    EXPECT_EQ(launcher.eval("const L = tovarinLauncherV2; JSON.stringify(['account', 'signIn', 'signOut', 'signInWithSteam',"
                            " 'submitFeedback', 'myFeedback', 'reportGame', 'recordClientEvent', 'deviceDiagnostics',"
                            " 'setDeviceDiagnostics'].map(name => [typeof L[name], typeof tovarinLauncher[name]]))"),
              R"([["undefined","undefined"],["undefined","undefined"],["undefined","undefined"],)"
              R"(["undefined","undefined"],["undefined","undefined"],["undefined","undefined"],)"
              R"(["undefined","undefined"],["undefined","undefined"],["undefined","undefined"],)"
              R"(["undefined","undefined"]])");
    // What does not depend on the services still answers: no sign-in is required, the game list is
    // empty, and a launch request returns a plain refusal.
    EXPECT_EQ(launcher.eval("JSON.stringify([L.requireSignIn, L.installedGames(), L.requestLaunch('comet-run').accepted])"),
              "[false,[],false]");
}

TEST(LauncherServices, TheServicesRefuseEachRequestWithTheirOwnTextsWithoutAUsableCloud) {
    // No usable cloud address and no stored session: nothing goes out.
    const std::string origin;
    const std::filesystem::path sessionPath = "/nonexistent-tovarin-state/cloud/auth/console-session.json";
    Services services;
    services.watch = std::make_shared<AccountWatch>(AccountWatch::Options{origin, sessionPath});
    // The watch is refreshed once before the realm exists; the account status read at the end is
    // expected to be "anonymous".
    services.watch->refreshNow({});
    SignInService::Options signIn;
    signIn.origin = origin;
    signIn.sessionPath = sessionPath;
    services.signIn = std::make_shared<SignInService>(signIn);
    services.feedback = std::make_shared<FeedbackService>(FeedbackService::Options{origin, sessionPath});
    services.report = std::make_shared<ReportService>(ReportService::Options{origin, sessionPath});
    services.diagnostics = std::make_shared<DeviceDiagnosticsService>();
    LauncherRealm launcher(launcherIngressOver(services));
    // The constants declared here stay visible to the later eval calls, which go on using L, log
    // and note.
    launcher.eval("const L = tovarinLauncherV2; const log = [];"
                  "const note = tag => [v => log.push([tag, 'ok', JSON.stringify(v)]),"
                  "                     e => log.push([tag, e instanceof Error, e.code, e.message])];"
                  "L.signIn({email: 'a@b.c', password: 'pw'}).then(...note('signIn'));"
                  "L.submitFeedback({sentiment: 'positive', comment: 'fun'}).then(...note('feedback without game'));"
                  "L.reportGame({reason: 'cheating'}).then(...note('report without game')); ''");
    // Each kind runs one request at a time, so the second round waits for the first.
    ASSERT_TRUE(launcher.settle("log.length === 3"));
    // Signing out succeeds even though nobody is signed in and no cloud can be reached. The other
    // two requests now name a game, so they get past the first check and fail for a later reason.
    launcher.eval("L.signOut().then(...note('signOut'));"
                  "L.submitFeedback({sentiment: 'negative', gameId: 'comet-run'}).then(...note('feedback'));"
                  "L.reportGame({gameId: 'comet-run', reason: '  '}).then(...note('report')); ''");
    ASSERT_TRUE(launcher.settle("log.length === 6"));
    // The kinds finish in no fixed order, so the log is sorted before comparing. Each entry sorts
    // as its joined text, which puts "feedback without game" before "feedback": a space comes
    // before the comma that follows the shorter tag.
    EXPECT_EQ(launcher.eval("JSON.stringify(log.sort())"),
              R"([["feedback without game",true,"invalid","A game is required"],)"
              R"(["feedback",true,"signed-out","Sign in to send feedback"],)"
              R"(["report without game",true,"invalid","A game is required"],)"
              R"(["report",true,"unreachable","The report could not be sent"],)"
              R"(["signIn",true,"unreachable","Couldn't connect. Check your connection and try again"],)"
              R"(["signOut","ok","{\"ok\":true}"]])");
    // The sign-in service is on, yet the Steam and Apple methods are missing because their
    // capabilities are false here. recordClientEvent is missing because the helper above sets no
    // callback for it. Switching diagnostics off returns the same state as before, still enabled
    // and not available.
    EXPECT_EQ(launcher.eval("JSON.stringify([L.requireSignIn, typeof L.signInWithSteam, typeof L.signInWithApple,"
                            " L.account().status, L.myFeedback(), L.deviceDiagnostics(), L.setDeviceDiagnostics(false),"
                            " typeof L.recordClientEvent])"),
              R"([false,"undefined","undefined","anonymous",{"games":[],"fetchedAtSeconds":0},)"
              R"({"enabled":true,"available":false,"busy":false,"error":"","chosen":true},)"
              R"({"enabled":true,"available":false,"busy":false,"error":"","chosen":true},"undefined"])");
}

TEST(LauncherServices, TheReportServiceAsksForAReasonOnlyAfterAGame) {
    const ReportService report(ReportService::Options{});
    // The first request lacks both game and reason and is told about the game only, which fixes
    // the order of the two checks.
    const std::vector<std::pair<GameReportRequest, std::string>> cases = {
        {{"", "", ""}, "A game is required"},
        {{"comet-run", "", "detail"}, "A reason is required"},
    };
    for (const auto& [request, message] : cases) {
        const AccountActionPlan plan = report.plan(request);
        // An empty work function means that the refusal is already complete in the plan, so no
        // worker is needed for it.
        EXPECT_FALSE(plan.work);
        EXPECT_EQ(plan.immediate.code, "invalid");
        EXPECT_EQ(plan.immediate.message, message);
    }
}

TEST(ClientEventStorage, WritesOnlyThePresentFields) {
    // The values follow the order type, elapsed time, method, code, reason, support code, screen.
    // The type is not among the written fields.
    ClientEventRecord full{ClientEventType::signinResult, 1200, "password", "refused", "inactive", "0a1b2c3d", "email"};
    nlohmann::json written = nlohmann::json::object();
    writeClientEventFields(written, full);
    EXPECT_EQ(written.dump(), R"({"code":"refused","elapsedMs":1200,"method":"password","reason":"inactive",)"
                              R"("screen":"email","supportCode":"0a1b2c3d"})");
    nlohmann::json sparse = nlohmann::json::object();
    // An elapsed time of 0 is written because the optional holds a value, while empty strings are
    // skipped. Testing the number itself for zero would lose this field.
    writeClientEventFields(sparse, ClientEventRecord{ClientEventType::appLaunch, 0, "", "", "", "", ""});
    EXPECT_EQ(sparse.dump(), R"({"elapsedMs":0})");
    EXPECT_EQ(clientEventTypeName(ClientEventType::processHang), "process_hang");
    // A number without a type gives an empty name, not an exception.
    EXPECT_EQ(clientEventTypeName(static_cast<ClientEventType>(24)), "");
}

TEST(PlayerBuiltinModules, TheInstallerAdmitsOnlyTheProvidersTheHostRegisters) {
    const auto registry = selectedBuiltinModuleRegistry();
    ASSERT_NE(registry, nullptr);
    // A second call returns the same object, so whoever asks for the registry works with one
    // shared instance. Selecting no dependencies at all is valid and succeeds.
    EXPECT_EQ(registry, selectedBuiltinModuleRegistry());
    EXPECT_TRUE(registry->select({}).has_value());
    // The physics package as npm publishes it: the tarball's integrity and the SHA-256 of its
    // dist/types.d.ts, the interface a bundle built against it declares.
    const bundle_loader::BuiltinDependency physics{
        "jolt-physics", "1.1.0",
        "sha512-Erl+X0yK2f9/8Wrl55Nb2y9FYS5xDx375EabnHq+TbSDYEuPZBLvpaLV4nbc1M5gyA5Llbug81wSj1zSMRUr7Q==",
        "jolt-physics", "527031416140ab087d069615f9b04d105fd64b49d11625a48037e8f2283e9347"};
    // The span covers this single object, so no array is needed. Name, version, integrity and
    // interface hash are those the registry knows; a change to the registered package has to be
    // repeated in the values here.
    EXPECT_TRUE(registry->select(std::span(&physics, 1)).has_value());
    // The navigation package likewise: its tarball's integrity and the SHA-256 of
    // @recast-navigation/core's dist/index.d.ts.
    const bundle_loader::BuiltinDependency navigation{
        "recast-navigation", "0.43.1",
        "sha512-BVBQEHE6uqD36opJomVkI5TxMVZ8bBLdDn90mYtBUYJnNlqEuNFOL8DH8lLOksfVVaC+kjykYuS57P6MrxVB7A==",
        "recast-navigation", "fb71ed2ae3bb679abbb1709c563074b71239f7c6b70e446aa7dd3a820ef9a4c3"};
    EXPECT_TRUE(registry->select(std::span(&navigation, 1)).has_value());
    // Name and version match the registered package, but the integrity does not and the interface
    // hash is empty. The expected error names the integrity, so knowing the package by name is not
    // enough to select it.
    const bundle_loader::BuiltinDependency other{"recast-navigation", "0.43.1", "sha512-x", "recast-navigation", ""};
    const auto selected = registry->select(std::span(&other, 1));
    ASSERT_FALSE(selected.has_value());
    EXPECT_TRUE(selected.error().message.starts_with("Built-in integrity mismatch for recast-navigation"))
        << selected.error().message;

    // Building the options works with a runtime folder that does not exist. The installer must
    // receive the very registry tested above, and the same graph kind that selectedBundleGraphKind
    // reports.
    const bundle_loader::BundleInstallerOptions options = playerBundleInstallerOptions("/nonexistent-runtime", "/tmp/state");
    EXPECT_EQ(options.builtinModules, registry);
    EXPECT_EQ(options.graphKind, selectedBundleGraphKind());
}

} // namespace
} // namespace tovarin::player_core::test
