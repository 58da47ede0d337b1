// The launcher's account road through the real supervisor, launcher module and script realm under
// Xvfb, against the fake cloud over TLS: a test launcher signs in with e-mail and password, sends
// feedback, reports a game, signs out, signs in again and deletes the account. The session token
// lives only in the owner-only console-session.json and never reaches a log line. The same road then
// runs in the real player executable with a staged test launcher.

#include "FakeCloud.h"
#include "PlayerProcess.h"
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

namespace fs = std::filesystem;

TEST(CloudAccountPlayer, TheRealPlayerRunsTheSameRoadFromAStagedTestLauncher) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-1234"}});

    // A runtime root of its own: the executable, its resources and a content set whose launcher is
    // the test launcher, with one game of the shipped library.
    const fs::path root = cloud.scratch() / "root";
    const fs::path content = cloud.scratch() / "content";
    fs::create_directories(root);
    fs::create_directories(content / "library");
    std::error_code linked;
    fs::create_hard_link(TOVARIN_PLAYER_PATH, root / "tovarin-player", linked);
    if (linked) fs::copy_file(TOVARIN_PLAYER_PATH, root / "tovarin-player");
    for (const char* folder : {"resources", "console"}) {
        fs::copy(fs::path(PLAYER_BUILD_DIR) / folder, root / folder, fs::copy_options::recursive);
    }
    fs::copy(ACCOUNT_LAUNCHER_DIR, content / "launcher", fs::copy_options::recursive);
    fs::copy(fs::path(PLAYER_CONTENT_SOURCE) / "library" / "comet-run", content / "library" / "comet-run",
             fs::copy_options::recursive);
    const net_testing::CommandResult staged = net_testing::runCommand(
        {"python3", fs::path(PLAYER_CONTENT_SOURCE) / "stage-player-content.py", "--content", content, "--output", root});
    ASSERT_EQ(staged.exitCode, 0) << staged.output;

    const fs::path logFile = root / "player.log";
    const fs::path sessionFile = root / "state" / "tovarin" / "cloud" / "auth" / "console-session.json";
    PlayerProcess player(root / "tovarin-player",
                         {"HOME=" + root.string(), "XDG_STATE_HOME=" + (root / "state").string(),
                          "TOVARIN_INSTANCE_LOG_PATH=" + logFile.string(), "TOVARIN_CLOUD_BASE_URL=" + cloud.origin(),
                          "TOVARIN_TELEMETRY_DISABLED=1", "TOVARIN_GPU_PIPELINE_CACHE=0"},
                         root / "output.txt");
    // The first frame builds every pipeline on the software rasteriser, which on a loaded machine
    // has taken over a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (fileText(logFile).find("account: done") == std::string::npos && player.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string log = fileText(logFile);
    ASSERT_NE(log.find("account: done"), std::string::npos) << log;
    for (const char* line : {"account: sign-in ok", "account: status signed-in ada@example.test", "account: feedback ok",
                             "account: report ok", "account: sign-out ok", "account: status anonymous",
                             "account: sign-in again ok", "account: delete ok",
                             "account: sign-in after deletion refused Email or password is incorrect"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(player.stop(std::chrono::seconds(30)));

    const nlohmann::json state = cloud.state();
    ASSERT_EQ(state["feedback"].size(), 1u);
    EXPECT_EQ(state["feedback"][0]["body"]["gameId"], "comet-run");
    ASSERT_EQ(state["reports"].size(), 1u);
    EXPECT_EQ(state["accounts"], nlohmann::json::array());
    EXPECT_FALSE(fs::exists(sessionFile));
    std::set<std::string> tokens;
    for (const nlohmann::json& entry : cloud.log()) {
        const std::string cookie = loggedHeader(entry, "cookie");
        if (cookie.rfind("session=", 0) == 0) tokens.insert(cookie.substr(8));
    }
    EXPECT_GE(tokens.size(), 2u);
    for (const std::string& token : tokens) EXPECT_EQ(log.find(token), std::string::npos) << token;
}

} // namespace
} // namespace tovarin::player_core::test
