// The launcher's account road through the real supervisor, launcher module and script realm under
// Xvfb, against the fake cloud over TLS: a test launcher signs in with e-mail and password, sends
// feedback, reports a game, signs out, signs in again and deletes the account. The session token
// lives only in the owner-only console-session.json and never reaches a log line.

#include "FakeCloud.h"
#include "SupervisorHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tovarin::player_core::test {
namespace {

// Each step logs "account: <step> ok" or its error code and message; the launcher's own module is
// the only way to the services.
constexpr const char* kAccountLauncher = R"JS(
const L = globalThis.tovarinLauncherV2;
const say = (text) => console.log('account: ' + text);
const step = (name, promise) =>
  promise.then(() => say(name + ' ok'), (e) => say(name + ' ' + e.code + ' ' + e.message));
const status = () => { const a = L.account(); say('status ' + a.status + (a.email ? ' ' + a.email : '')); };
(async () => {
  await step('sign-in', L.signIn({email: 'ada@example.test', password: 'pw-ada-1234'}));
  status();
  await step('feedback', L.submitFeedback({gameId: 'painter', sentiment: 'positive', comment: 'fun', feedbackEpoch: 4}));
  await step('report', L.reportGame({gameId: 'painter', reason: 'cheating', detail: 'seen twice'}));
  await step('sign-out', L.signOut());
  status();
  await step('sign-in again', L.signIn({email: 'ada@example.test', password: 'pw-ada-1234'}));
  await step('delete', L.deleteAccount());
  status();
  await step('sign-in after deletion', L.signIn({email: 'ada@example.test', password: 'pw-ada-1234'}));
  say('done');
})();
Promise.resolve();
)JS";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(CloudAccountPlayer, TheLauncherSignsInSendsFeedbackReportsSignsOutAndDeletesTheAccount) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-1234"}});
    cloud.script({{"method", "POST"}, {"path", "/api/auth/logout"}, {"hold", "sign-out"}});
    // The process configuration is read once, on first use, after these.
    const std::filesystem::path stateHome = cloud.scratch() / "state-home";
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    setenv("TOVARIN_CLOUD_BASE_URL", cloud.origin().c_str(), 1);
    setenv("TOVARIN_TELEMETRY_DISABLED", "1", 1);
    const std::filesystem::path sessionFile = stateHome / "tovarin" / "cloud" / "auth" / "console-session.json";

    gt::LogLines log;
    SupervisorHarness h(true, kAccountLauncher);
    const auto dump = [&] {
        std::string text;
        for (const std::string& line : log.lines()) text += line + "\n";
        return text;
    };

    // Signed in, feedback and report sent; the sign-out waits at the cloud.
    ASSERT_TRUE(h.frameUntil([&] { return log.count("account: report") == 1; })) << dump();
    EXPECT_EQ(log.count("account: sign-in ok"), 1u) << dump();
    EXPECT_EQ(log.count("account: status signed-in ada@example.test"), 1u) << dump();
    EXPECT_EQ(log.count("account: feedback ok"), 1u) << dump();
    EXPECT_EQ(log.count("account: report ok"), 1u) << dump();
    const nlohmann::json state = cloud.state();
    ASSERT_EQ(state["feedback"].size(), 1u);
    EXPECT_EQ(state["feedback"][0]["body"],
              nlohmann::json::parse(R"({"comment":"fun","feedbackEpoch":4,"gameId":"painter","sentiment":"positive"})"));
    ASSERT_EQ(state["reports"].size(), 1u);
    EXPECT_EQ(state["reports"][0]["email"], "ada@example.test");

    struct stat info {};
    ASSERT_EQ(::lstat(sessionFile.c_str(), &info), 0) << sessionFile;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const nlohmann::json stored = nlohmann::json::parse(fileText(sessionFile));
    const std::string token = stored.at("session").get<std::string>();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(stored.at("method"), "password");
    EXPECT_EQ(stored.at("origin"), cloud.origin());

    cloud.release("sign-out");
    ASSERT_TRUE(h.frameUntil([&] { return log.count("account: done") == 1; })) << dump();
    for (const char* line : {"account: sign-out ok", "account: status anonymous", "account: sign-in again ok",
                             "account: delete ok",
                             "account: sign-in after deletion refused Email or password is incorrect"}) {
        EXPECT_GE(log.count(line), 1u) << line << "\n" << dump();
    }
    EXPECT_FALSE(std::filesystem::exists(sessionFile));
    const nlohmann::json after = cloud.state();
    EXPECT_EQ(after["accounts"], nlohmann::json::array());

    // Every request that carried a session named one the cloud issued; none of them reached a log.
    std::set<std::string> tokens{token};
    for (const nlohmann::json& entry : cloud.log()) {
        const std::string cookie = loggedHeader(entry, "cookie");
        if (cookie.rfind("session=", 0) == 0) tokens.insert(cookie.substr(8));
    }
    EXPECT_GE(tokens.size(), 2u);
    for (const std::string& line : log.lines()) {
        for (const std::string& t : tokens) EXPECT_EQ(line.find(t), std::string::npos) << line;
    }
}

} // namespace
} // namespace tovarin::player_core::test
