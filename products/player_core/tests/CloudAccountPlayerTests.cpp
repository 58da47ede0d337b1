// The launcher's account road through the real supervisor, launcher module and script realm under
// Xvfb, against the fake cloud over TLS: a test launcher signs in with e-mail and password, sends
// feedback, reports a game, signs out, signs in again and deletes the account. The session token
// lives only in the owner-only console-session.json and never reaches a log line. The same road then
// runs in the real player executable with a staged test launcher, and there the window's focus,
// moved away and back through the X server, reaches the cloud as the application's activity.

#include "FakeCloud.h"
#include "PlayerProcess.h"
#include "SupervisorHarness.h"
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/player_core/TelemetryClient.h"

#include "os/Window.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <xcb/xcb.h>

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

// A runtime root of its own: the executable, its resources and a content set whose launcher is
// the test launcher, with one game of the shipped library.
fs::path stageAccountPlayer(FakeCloud& cloud) {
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
    EXPECT_EQ(staged.exitCode, 0) << staged.output;
    return staged.exitCode == 0 ? root : fs::path();
}

// Waits until the log holds the line, the player ended or the deadline passed; gives the log. The
// first frame builds every pipeline on the software rasteriser, which on a loaded machine has taken
// over a minute.
std::string waitForLogLine(PlayerProcess& player, const fs::path& logFile, std::string_view line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (fileText(logFile).find(line) == std::string::npos && player.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fileText(logFile);
}

TEST(CloudAccountPlayer, TheRealPlayerRunsTheSameRoadFromAStagedTestLauncher) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-1234"}});
    const fs::path root = stageAccountPlayer(cloud);
    ASSERT_FALSE(root.empty());

    const fs::path logFile = root / "player.log";
    const fs::path sessionFile = root / "state" / "tovarin" / "cloud" / "auth" / "console-session.json";
    PlayerProcess player(root / "tovarin-player",
                         {"HOME=" + root.string(), "XDG_STATE_HOME=" + (root / "state").string(),
                          "TOVARIN_INSTANCE_LOG_PATH=" + logFile.string(), "TOVARIN_CLOUD_BASE_URL=" + cloud.origin(),
                          "TOVARIN_TELEMETRY_DISABLED=1", "TOVARIN_GPU_PIPELINE_CACHE=0"},
                         root / "output.txt");
    const std::string log = waitForLogLine(player, logFile, "account: done");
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

// The client events the cloud received, as "type reason", in the order received.
std::vector<std::string> receivedClientEvents(const FakeCloud& cloud) {
    std::vector<std::string> events;
    for (const nlohmann::json& entry : cloud.log()) {
        if (entry.at("path") != "/api/telemetry/client-events") continue;
        const nlohmann::json body = nlohmann::json::parse(entry.at("body").get<std::string>());
        for (const nlohmann::json& event : body.at("events")) {
            events.push_back(event.value("type", "") + " " + event.value("reason", ""));
        }
    }
    return events;
}

// The largest viewable top-level window other than `except`: the player's on this private server.
xcb_window_t largestViewableWindow(xcb_connection_t* connection, xcb_window_t root, xcb_window_t except) {
    xcb_window_t best = XCB_NONE;
    std::uint32_t bestArea = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree == nullptr) return best;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (children[i] == except) continue;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
        if (attributes != nullptr && geometry != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            std::uint32_t(geometry->width) * geometry->height > bestArea) {
            best = children[i];
            bestArea = std::uint32_t(geometry->width) * geometry->height;
        }
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    return best;
}

// The window's focus is the application's activity: the focus moved through the X server to another
// window and back, the real player tells the cloud "app_inactive" and then "app_active", both for
// the reason "inactive", and nothing else of the kind.
TEST(CloudAccountPlayer, TheWindowLosingAndRegainingTheFocusIsToldAsInactiveAndActive) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-1234"}});
    const fs::path root = stageAccountPlayer(cloud);
    ASSERT_FALSE(root.empty());
    // The player's choice to collect is made already, so no first-run question waits for it.
    ASSERT_TRUE(storeCollectionPreference(root / "state" / "tovarin" / "game_catalogue" / "game_host", true));
    const fs::path logFile = root / "player.log";
    PlayerProcess player(root / "tovarin-player",
                         {"HOME=" + root.string(), "XDG_STATE_HOME=" + (root / "state").string(),
                          "TOVARIN_INSTANCE_LOG_PATH=" + logFile.string(), "TOVARIN_CLOUD_BASE_URL=" + cloud.origin(),
                          // Collecting, whatever an earlier test of this process left in the environment.
                          "TOVARIN_TELEMETRY_DISABLED=0", "TOVARIN_GPU_PIPELINE_CACHE=0"},
                         root / "output.txt");
    const std::string log = waitForLogLine(player, logFile, "account: done");
    ASSERT_NE(log.find("account: done"), std::string::npos) << log;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_window_t screenRoot = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t other = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, other, screenRoot, 0, 0, 64, 64, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(connection, other);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const xcb_window_t playerWindow = largestViewableWindow(connection, screenRoot, other);
    ASSERT_NE(playerWindow, XCB_NONE);
    const auto focusOn = [&](xcb_window_t window) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    };
    const auto received = [&](const std::string& event) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> events = receivedClientEvents(cloud);
            if (std::find(events.begin(), events.end(), event) != events.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    focusOn(playerWindow); // the player starts out active: taking the focus tells nothing
    focusOn(other);
    EXPECT_TRUE(received("app_inactive inactive")) << ::testing::PrintToString(receivedClientEvents(cloud));
    focusOn(playerWindow);
    EXPECT_TRUE(received("app_active inactive")) << ::testing::PrintToString(receivedClientEvents(cloud));
    EXPECT_TRUE(player.stop(std::chrono::seconds(30)));
    xcb_disconnect(connection);

    std::vector<std::string> lifecycle;
    for (const std::string& event : receivedClientEvents(cloud)) {
        if (event.rfind("app_inactive", 0) == 0 || event.rfind("app_active", 0) == 0) lifecycle.push_back(event);
    }
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"app_inactive inactive", "app_active inactive"}));
}

// The guest's text focus against the window's text input, with a real window and telemetry client:
// a focus while the session owns the window's input is no mismatch, however long it lasts; a focus
// while it does not (a game booting behind the launcher) is reported as one once it has lasted a
// second, and taking the input gives the standing focus to the window.
TEST(CloudAccountPlayer, AGuestTextFocusTheWindowDoesNotFollowIsReportedAsAMismatch) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    FakeCloud cloud;
    os::Window window = os::Window::Builder().setExtent({64, 64}).setCaption("text focus").build();
    struct Case {
        const char* name;
        bool owned;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"owned", true, {"text_input_state focus_acquired", "text_input_state focus_lost"}},
        {"not owned", false,
         {"text_input_state focus_acquired", "text_input_desync host_unfocused", "text_input_state focus_lost"}},
    };
    // The text-input events the cloud received after the first `skip`.
    const auto textEvents = [&](std::size_t skip) {
        std::vector<std::string> events;
        for (const std::string& event : receivedClientEvents(cloud)) {
            if (event.rfind("text_input", 0) == 0) events.push_back(event);
        }
        events.erase(events.begin(), events.begin() + std::ptrdiff_t(std::min(skip, events.size())));
        return events;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = textEvents(0).size();
        const fs::path root = cloud.scratch() / c.name;
        ASSERT_TRUE(storeCollectionPreference(root, true));
        TelemetryClient::Options o;
        o.origin = cloud.origin();
        o.stateRoot = root;
        o.sessionFile = root / "console-session.json";
        o.platform = "linux";
        o.appVersion = "1.2.3";
        o.clientEventInterval = 50;
        o.initialSession = [] { return CloudSessionRead{}; };
        o.launchKey = root.string();
        auto telemetry = std::make_shared<TelemetryClient>(std::move(o));
        auto inputActive = std::make_shared<std::atomic<bool>>(c.owned);
        GuestTextInput input(
            &window, inputActive, [telemetry](bool focused) { telemetry->noteGuestTextFocus(focused); },
            [telemetry](bool focused) { telemetry->noteHostTextFocus(focused); });
        input.request(true, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // longer than a mismatch may last
        inputActive->store(true);
        input.inputTaken();
        input.request(false, {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (textEvents(before).size() < c.events.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        telemetry->shutdown();
        EXPECT_EQ(textEvents(before), c.events);
    }
}

} // namespace
} // namespace tovarin::player_core::test
