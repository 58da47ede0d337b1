// The real player executable on the runner's X display with a lavapipe device: start-up to the
// first presented frame and the reveal, closing by the window manager's request and by SIGTERM,
// window state kept across runs (hostile files included), fatal start-up errors, and a game
// launched from the built-in launcher by a click and a key press sent through the X server, then
// played with the arrow keys.

#include "tovarin/player_core/SessionChrome.h"
#include "tovarin/player_core/WindowStatePersistence.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarin::player_core::DesktopWindowState;

constexpr const char* kRevealLine = "Startup checkpoint: reveal reason=first-frame";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Environment variables that would change what the player does; the tests set what they need.
const char* const kClearedVariables[] = {
    "HOME", "XDG_STATE_HOME", "TOVARIN_INSTANCE_LOG_PATH", "TOVARIN_WINDOW_STATE_PATH", "TOVARIN_AGENT_MODE",
    "TOVARIN_WINDOW_FRAME_SIZE", "TOVARIN_WINDOW_CONTENT_SIZE", "TOVARIN_RUNTIME_LAUNCH_BACKGROUND",
    "TOVARIN_STARTUP_SPLASH", "GAMESCOPE_WAYLAND_DISPLAY", "TOVARIN_MANUAL_SESSION_TRACE_DIR",
    "TOVARIN_PERF_OVERLAY", "TOVARIN_BLOCK_NATIVE_INPUT", "TOVARIN_DISABLE_NATIVE_INPUT", "DISPLAY",
    "WAYLAND_DISPLAY"};

// One run of the player, killed if a test leaves it running.
class Player {
public:
    Player(const fs::path& scratch, const std::map<std::string, std::string>& env) : scratch_(scratch) {
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const char* name : kClearedVariables) merged.erase(name);
        merged["TOVARIN_GPU_PIPELINE_CACHE"] = "0";
        for (const auto& [name, value] : env) merged[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch_ / "stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch_ / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(TOVARIN_PLAYER_PATH), nullptr};
        if (posix_spawn(&pid_, TOVARIN_PLAYER_PATH, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running() {
        if (exited_ || pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        exited_ = true;
        return false;
    }
    // The exit status, or -1 when the player did not exit normally in time.
    int waitForExit(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    [[nodiscard]] std::string stdErr() const { return readFile(scratch_ / "stderr.txt"); }
    [[nodiscard]] std::string stdOut() const { return readFile(scratch_ / "stdout.txt"); }

private:
    fs::path scratch_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// Polls `done` until it holds; false when the player ends first or time runs out.
bool waitWhileRunning(Player& player, const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (!player.running() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// A second X client that finds and talks to the player's window.
class Observer {
public:
    explicit Observer(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // The window layer looks these up only if they exist; a window manager would have made
        // them, and without one the player could not be asked to close.
        (void)atom(connection_, "WM_PROTOCOLS");
        (void)atom(connection_, "WM_DELETE_WINDOW");
    }
    ~Observer() { xcb_disconnect(connection_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    // The viewable top-level window whose _NET_WM_PID is `pid`, or 0.
    [[nodiscard]] xcb_window_t viewableWindowOf(pid_t pid) {
        const xcb_atom_t pidAtom = atom(connection_, "_NET_WM_PID");
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (property != nullptr && xcb_get_property_value_length(property) == 4 &&
                *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) == std::uint32_t(pid)) {
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
                if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE) found = children[i];
                std::free(attributes);
            }
            std::free(property);
        }
        std::free(tree);
        return found;
    }

    [[nodiscard]] std::string title(xcb_window_t window) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        std::string text;
        if (property != nullptr) {
            text.assign(static_cast<const char*>(xcb_get_property_value(property)),
                        std::size_t(xcb_get_property_value_length(property)));
        }
        std::free(property);
        return text;
    }

    // Position relative to the root and size of `window` (the root itself for 0).
    [[nodiscard]] Geometry geometry(xcb_window_t window) {
        if (window == 0) window = root_;
        Geometry g;
        if (xcb_get_geometry_reply_t* reply =
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr)) {
            g.width = reply->width;
            g.height = reply->height;
            std::free(reply);
        }
        if (xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr)) {
            g.x = reply->dst_x;
            g.y = reply->dst_y;
            std::free(reply);
        }
        return g;
    }

    // The pixels of a column of `window`'s content as 0xRRGGBB, top to bottom.
    [[nodiscard]] std::vector<std::uint32_t> column(xcb_window_t window, int x, int height) {
        std::vector<std::uint32_t> pixels;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(x), 0, 1, std::uint16_t(height),
                          ~0u),
            nullptr);
        if (image == nullptr) return pixels;
        const std::uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        // Depth 24 in 32-bit units, blue first; one pixel per scanline, padded to 32 bits.
        for (int i = 0; i + 3 < length; i += 4) {
            pixels.push_back(std::uint32_t(data[i + 2]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i]);
        }
        std::free(image);
        return pixels;
    }

    // All of `window`'s content pixels, as the server holds them.
    [[nodiscard]] std::vector<std::uint8_t> image(xcb_window_t window, int width, int height) {
        std::vector<std::uint8_t> bytes;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(width),
                          std::uint16_t(height), ~0u),
            nullptr);
        if (image == nullptr) return bytes;
        const std::uint8_t* data = xcb_get_image_data(image);
        bytes.assign(data, data + xcb_get_image_data_length(image));
        std::free(image);
        return bytes;
    }

    [[nodiscard]] std::uint32_t pixel(xcb_window_t window, int x, int y) {
        const std::vector<std::uint32_t> pixels = column(window, x, y + 1);
        return pixels.size() > std::size_t(y) ? pixels[std::size_t(y)] : 0xffffffffu;
    }

    // Input as a user at the keyboard and mouse gives it, through the server's test extension.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    void moveTo(int rootX, int rootY) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(rootX),
                            std::int16_t(rootY), XCB_NONE);
        xcb_flush(connection_);
    }
    void click() {
        for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_test_fake_input(connection_, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
        }
        xcb_flush(connection_);
    }
    void pressKey(std::uint32_t keysym) {
        const std::uint8_t code = keycodeOf(keysym);
        for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
        }
        xcb_flush(connection_);
    }

    // Presses the keys in order and releases them in reverse, as a player holds a chord.
    void pressChord(std::initializer_list<std::uint32_t> keysyms) {
        std::vector<std::uint8_t> codes;
        for (const std::uint32_t keysym : keysyms) codes.push_back(keycodeOf(keysym));
        for (const std::uint8_t code : codes) {
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
        }
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
        }
        xcb_flush(connection_);
    }

    // What a window manager sends when the user closes the window.
    void requestClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(connection_, "WM_PROTOCOLS");
        event.data.data32[0] = atom(connection_, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    [[nodiscard]] std::uint8_t keycodeOf(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const std::uint8_t first = setup->min_keycode;
        const std::uint8_t count = std::uint8_t(setup->max_keycode - first + 1);
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
        std::uint8_t found = 0;
        if (mapping != nullptr) {
            const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
            const int perCode = mapping->keysyms_per_keycode;
            for (int code = 0; code < count && found == 0; ++code) {
                if (symbols[code * perCode] == keysym) found = std::uint8_t(first + code);
            }
            std::free(mapping);
        }
        return found;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

class PlayerShell : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            display_ = x11_test::sharedDisplay();
        } catch (const std::exception& e) {
            TOVARIN_SKIP_WITHOUT_PEER() << "no X server: " << e.what();
        }
        char pattern[] = "/tmp/player-shell-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        observer_ = std::make_unique<Observer>(display_);
        ASSERT_TRUE(observer_->ok());
    }
    void TearDown() override {
        observer_.reset();
        if (!root_.empty()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    [[nodiscard]] fs::path stateHome() const { return root_ / "state"; }
    [[nodiscard]] fs::path playerState() const { return stateHome() / "tovarin" / "game_catalogue" / "game_host"; }
    [[nodiscard]] fs::path defaultWindowState() const { return playerState() / "window.json"; }
    [[nodiscard]] fs::path logOf(const Player& player) const {
        return playerState() / "logs" / ("runtime-" + std::to_string(player.pid()) + ".log");
    }

    // The usual environment plus `extra` (an empty value removes the variable).
    [[nodiscard]] std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const {
        // Telemetry off: the launcher's first-run question about it is not what these tests drive.
        std::map<std::string, std::string> env{{"DISPLAY", display_},
                                               {"HOME", root_.string()},
                                               {"XDG_STATE_HOME", stateHome().string()},
                                               {"TOVARIN_TELEMETRY_DISABLED", "1"}};
        for (auto& [name, value] : extra) {
            if (value.empty()) {
                env.erase(name);
            } else {
                env[name] = value;
            }
        }
        return env;
    }

    // Waits until the log holds `line`; false when the player ends first or time runs out.
    bool waitForLogLine(Player& player, const std::string& line, std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readFile(logOf(player)).find(line) == std::string::npos) {
            if (!player.running() || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Starts the player and waits for the reveal and its mapped window.
    xcb_window_t startAndReveal(Player& player) {
        EXPECT_GT(player.pid(), 0);
        // The first frame builds every pipeline on the software rasterizer: on a loaded machine that
        // alone has taken over a minute.
        if (!waitForLogLine(player, kRevealLine, 150s)) {
            ADD_FAILURE() << "no reveal; log:\n" << readFile(logOf(player)) << "\nstderr:\n" << player.stdErr();
            return 0;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        xcb_window_t window = 0;
        while ((window = observer_->viewableWindowOf(player.pid())) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(window, 0u) << "the player's window is not viewable";
        return window;
    }

    // Tests that inject input get an X server of their own: the pointer, the keyboard focus and
    // the injected events are server-wide, and tests run side by side on the shared display.
    void usePrivateDisplay() {
        privateServer_ = std::make_unique<x11_test::ServerProcess>(x11_test::ServerProcess::xvfb());
        ASSERT_TRUE(privateServer_->running()) << privateServer_->error();
        display_ = privateServer_->display();
        observer_ = std::make_unique<Observer>(display_);
        ASSERT_TRUE(observer_->ok());
    }

    std::unique_ptr<x11_test::ServerProcess> privateServer_;
    std::string display_;
    fs::path root_;
    std::unique_ptr<Observer> observer_;
};

TEST_F(PlayerShell, StartsLogsItsCheckpointsRevealsAndEndsCleanlyOnEitherCloseRequest) {
    struct Case {
        const char* name;
        std::function<void(Player&, Observer&, xcb_window_t)> close;
        const char* closeLogLine;
    };
    const Case cases[] = {
        {"window manager close",
         [](Player&, Observer& observer, xcb_window_t window) { observer.requestClose(window); },
         "Window close event received; shutting down the application."},
        {"SIGTERM", [](Player& player, Observer&, xcb_window_t) { kill(player.pid(), SIGTERM); },
         "Stop signal 15 received; closing the application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stateHome());
        Player player(root_, environment());
        const xcb_window_t window = startAndReveal(player);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(observer_->title(window), "Brevane");

        c.close(player, *observer_, window);
        EXPECT_EQ(player.waitForExit(20s), 0) << player.stdErr();

        // The checkpoints come in start-up order, the reveal after the first frame, then the close.
        const std::string log = readFile(logOf(player));
        std::size_t at = 0;
        for (const char* line :
             {"Startup checkpoint: render-device.begin", "Startup checkpoint: render-device.ready",
              "Startup checkpoint: window.begin", "Startup checkpoint: window.ready",
              "Startup checkpoint: input-context.begin", "Startup checkpoint: input-context.ready",
              "Startup checkpoint: swapchain.ready extent=", "Startup checkpoint: frame-controller.ready", kRevealLine,
              c.closeLogLine, "Application close requested; leaving the main loop after this frame."}) {
            const std::size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            at = found;
        }
        EXPECT_EQ(log.find("[critical]"), std::string::npos) << log;

        // The empty state folder (so an empty pipeline cache) on a CPU driver starts the helper
        // device that warms the compositor's pipelines: whatever the close caught it doing,
        // releasing it waited for at most one of its draws.
        std::smatch helper;
        if (std::regex_search(log, helper, std::regex(R"(dom compositor helper warm-up \| .*pendingAtRelease=(\d+))"))) {
            EXPECT_LE(std::stoul(helper[1].str()), 1u) << helper[0].str();
        }

        // The window state was written on the way out.
        const std::optional<DesktopWindowState> saved = tovarin::player_core::decodeWindowState(
            nlohmann::json::parse(readFile(defaultWindowState()), nullptr, false));
        ASSERT_TRUE(saved.has_value()) << readFile(defaultWindowState());
        EXPECT_GT(saved->width, 0);
        EXPECT_GT(saved->height, 0);
    }
}

TEST_F(PlayerShell, WindowStateIsRestoredOnTheNextStartAndHostileFilesAreHandled) {
    const Geometry screen = observer_->geometry(0);
    struct Case {
        const char* name;
        std::string file;
        // Where the window must end up; empty: anywhere on the screen.
        std::optional<Geometry> expected;
        const char* warning; // logged at warning level, or null
        bool rewrittenUnchanged;
    };
    const Case cases[] = {
        {"kept from the last run",
         R"({"fullscreen":false,"maximized":false,"normal":{"height":500,"width":640,"x":30,"y":40}})",
         Geometry{30, 40, 640, 500}, nullptr, true},
        {"off-screen and huge: fitted onto the monitor",
         R"({"fullscreen":false,"maximized":false,"normal":{"height":1000000,"width":1000000,"x":-1000000,"y":1000000}})",
         Geometry{0, 0, screen.width, screen.height}, nullptr, false},
        {"far off-screen at a sane size: moved inside",
         R"({"fullscreen":false,"maximized":false,"normal":{"height":300,"width":400,"x":999000,"y":-999000}})",
         Geometry{screen.width - 400, 0, 400, 300}, nullptr, false},
        {"wrong types", R"({"fullscreen":"no","maximized":false,"normal":{"height":300,"width":400,"x":"10","y":0}})",
         std::nullopt, "Window preference ignored: invalid state", false},
        {"beyond the allowed range", R"({"fullscreen":false,"maximized":false,"normal":{"height":300,"width":400,"x":2000000,"y":0}})",
         std::nullopt, "Window preference ignored: invalid state", false},
        {"not JSON", R"({"normal":{"x":)", std::nullopt, "Window preference ignored: ", false},
    };
    const fs::path statePath = root_ / "prefs" / "window.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(statePath, c.file);
        Player player(root_, environment({{"TOVARIN_WINDOW_STATE_PATH", statePath.string()}}));
        const xcb_window_t window = startAndReveal(player);
        ASSERT_NE(window, 0u);

        const Geometry g = observer_->geometry(window);
        if (c.expected) {
            EXPECT_EQ(g.x, c.expected->x);
            EXPECT_EQ(g.y, c.expected->y);
            EXPECT_EQ(g.width, c.expected->width);
            EXPECT_EQ(g.height, c.expected->height);
        }
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.width, screen.width);
        EXPECT_LE(g.y + g.height, screen.height);

        observer_->requestClose(window);
        EXPECT_EQ(player.waitForExit(20s), 0) << player.stdErr();
        const std::string log = readFile(logOf(player));
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(std::string("[warning] ") + c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("[warning] Window preference"), std::string::npos) << log;
        }

        // Whatever was read, what is left is a valid state file for the window as it was.
        const std::string written = readFile(statePath);
        if (c.rewrittenUnchanged) {
            EXPECT_EQ(written, c.file);
        }
        const std::optional<DesktopWindowState> saved =
            tovarin::player_core::decodeWindowState(nlohmann::json::parse(written, nullptr, false));
        ASSERT_TRUE(saved.has_value()) << written;
        EXPECT_EQ(saved->x, g.x);
        EXPECT_EQ(saved->y, g.y);
        EXPECT_EQ(saved->width, g.width);
        EXPECT_EQ(saved->height, g.height);
    }
}

TEST_F(PlayerShell, ManualSessionTraceRecordsTheRunFromStartToACleanEnd) {
    const fs::path traceDirectory = root_ / "traces";
    // Blanks around the directory are not part of it.
    Player player(root_, environment({{"TOVARIN_MANUAL_SESSION_TRACE_DIR", " \t" + traceDirectory.string() + "\r\n"}}));
    const xcb_window_t window = startAndReveal(player);
    ASSERT_NE(window, 0u);
    observer_->requestClose(window);
    EXPECT_EQ(player.waitForExit(20s), 0) << player.stdErr();

    std::vector<fs::path> traces;
    for (const auto& entry : fs::directory_iterator(traceDirectory)) traces.push_back(entry.path());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].filename().string().rfind("manual-session-", 0), 0u);
    EXPECT_NE(readFile(logOf(player)).find("Manual session software-present trace | path=" + traces[0].string()),
              std::string::npos);

    std::vector<nlohmann::json> records;
    std::ifstream in(traces[0]);
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_GE(records.size(), 2u);
    const nlohmann::json& start = records.front();
    EXPECT_EQ(start["type"], "sessionStart");
    EXPECT_EQ(start["provenance"]["product"], "game_catalogue");
    EXPECT_EQ(start["provenance"]["runtime"], "V8");
    EXPECT_EQ(start["viewport"]["windowContentWidth"], 1280);
    EXPECT_EQ(start["viewport"]["softwareSurfaceHeight"], 720);
    const nlohmann::json& end = records.back();
    EXPECT_EQ(end["type"], "sessionEnd");
    EXPECT_EQ(end["cleanShutdown"], true);
    EXPECT_GT(end["softwarePresentCount"].get<std::uint64_t>(), 0u) << end.dump();
}

// The launcher's colours (launcher.css) and the sliding puzzle's page (slide-garden/style.css).
constexpr std::uint32_t kLauncherCard = 0x181e2a;
constexpr std::uint32_t kLauncherSelectedCard = 0x1f2838;
constexpr std::uint32_t kSlideGardenPage = 0x163021;
constexpr std::uint32_t kReturnKeysym = 0xff0d; // Up, Down, Left and Right are 0xff52, 0xff54, 0xff51, 0xff53
constexpr std::uint32_t kLauncherPage = 0x10141c;

// The middle of the longest run of `colour` in a column, or nothing.
std::optional<int> middleOfRun(const std::vector<std::uint32_t>& column, std::uint32_t colour) {
    int best = 0, bestStart = 0;
    for (int y = 0; y < int(column.size());) {
        int end = y;
        while (end < int(column.size()) && column[std::size_t(end)] == colour) ++end;
        if (end - y > best) {
            best = end - y;
            bestStart = y;
        }
        y = end == y ? y + 1 : end;
    }
    return best >= 8 ? std::optional<int>(bestStart + best / 2) : std::nullopt;
}

TEST_F(PlayerShell, AClickAndKeysThroughTheWindowLaunchAGameFromTheLauncherAndPlayIt) {
    usePrivateDisplay();
    if (HasFatalFailure()) return;
    Player player(root_, environment());
    const xcb_window_t window = startAndReveal(player);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForLogLine(player, "launcher: ready")) << readFile(logOf(player));
    const Geometry g = observer_->geometry(window);
    const int x = g.width * 3 / 4;
    const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds timeout) {
        return waitWhileRunning(player, done, timeout);
    };

    // The first game is selected; the second card is the only one in the plain card colour.
    std::optional<int> second;
    ASSERT_TRUE(waitFor([&] { return (second = middleOfRun(observer_->column(window, x, g.height), kLauncherCard)).has_value(); },
                        20s))
        << "no unselected game card on screen";

    // A click on the second card selects it: the hit test found the card under the pointer.
    observer_->focus(window);
    observer_->moveTo(g.x + x, g.y + *second);
    std::this_thread::sleep_for(100ms);
    observer_->click();
    ASSERT_TRUE(waitFor([&] { return observer_->pixel(window, x, *second) == kLauncherSelectedCard; }, 20s))
        << "the clicked card is not selected; 0x" << std::hex << observer_->pixel(window, x, *second) << "\n"
        << readFile(logOf(player));

    // Enter plays the selected game; its page takes the screen over.
    observer_->pressKey(kReturnKeysym);
    ASSERT_TRUE(waitForLogLine(player, "launcher: launch slide-garden accepted", 20s)) << readFile(logOf(player));
    ASSERT_TRUE(waitForLogLine(player, "slide-garden: ready", 60s)) << readFile(logOf(player));
    EXPECT_TRUE(waitFor([&] { return observer_->pixel(window, g.width - 4, g.height - 4) == kSlideGardenPage; }, 60s))
        << "0x" << std::hex << observer_->pixel(window, g.width - 4, g.height - 4);

    // Once the launcher is retired the keys are the game's: some arrow always moves a tile (the
    // gap has a neighbour on two sides at least), and the page, still until then, changes.
    ASSERT_TRUE(waitForLogLine(player, "Session handoff candidate is ready and presented; retiring outgoing realm", 20s));
    std::vector<std::uint8_t> before;
    ASSERT_TRUE(waitFor(
        [&] {
            std::vector<std::uint8_t> first = observer_->image(window, g.width, g.height);
            std::this_thread::sleep_for(250ms);
            const bool still = !first.empty() && first == observer_->image(window, g.width, g.height);
            before = std::move(first);
            return still;
        },
        20s))
        << "the game's page never settled";
    for (const std::uint32_t arrow : {0xff52u, 0xff54u, 0xff51u, 0xff53u}) observer_->pressKey(arrow);
    EXPECT_TRUE(waitFor([&] { return observer_->image(window, g.width, g.height) != before; }, 20s))
        << "the game's page did not answer the arrow keys";

    observer_->requestClose(window);
    EXPECT_EQ(player.waitForExit(20s), 0) << player.stdErr();
    const std::string log = readFile(logOf(player));
    EXPECT_EQ(log.find("launcher: launch comet-run"), std::string::npos) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

TEST_F(PlayerShell, ThePerformanceOverlayIsDrawnOverTheSessionsFrames) {
    Player player(root_, environment({{"TOVARIN_PERF_OVERLAY", " On"}, {"TOVARIN_PERF_OVERLAY_MODE", "dot"}}));
    const xcb_window_t window = startAndReveal(player);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForLogLine(player, "launcher: ready")) << readFile(logOf(player));
    const Geometry g = observer_->geometry(window);
    const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds timeout) {
        return waitWhileRunning(player, done, timeout);
    };
    // The launcher's own page is on screen, so the frames are the session's.
    ASSERT_TRUE(waitFor([&] { return middleOfRun(observer_->column(window, g.width * 3 / 4, g.height), kLauncherCard).has_value(); },
                        20s));
    // The status dot, 28 x 24 at 16 from the left and bottom edges: its inner square in one of the
    // health colours, the launcher's page beside it.
    const auto isHealthColour = [](std::uint32_t rgb) {
        return rgb == 0x9BB0C9 || rgb == 0x69DB7C || rgb == 0xFFD43B || rgb == 0xFF6B6B;
    };
    EXPECT_TRUE(waitFor([&] { return isHealthColour(observer_->pixel(window, 30, g.height - 28)); }, 20s))
        << "0x" << std::hex << observer_->pixel(window, 30, g.height - 28);
    EXPECT_EQ(observer_->pixel(window, 8, g.height - 28), kLauncherPage);

    observer_->requestClose(window);
    EXPECT_EQ(player.waitForExit(20s), 0) << player.stdErr();
    EXPECT_EQ(readFile(logOf(player)).find("Perf overlay disabled"), std::string::npos);
}

TEST_F(PlayerShell, TheCatalogueReturnShortcutAndItsConfirmationBringTheLauncherBack) {
    usePrivateDisplay();
    if (HasFatalFailure()) return;
    Player player(root_, environment());
    const xcb_window_t window = startAndReveal(player);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForLogLine(player, "launcher: ready")) << readFile(logOf(player));
    const Geometry g = observer_->geometry(window);
    const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds timeout) {
        return waitWhileRunning(player, done, timeout);
    };
    const auto corner = [&] { return observer_->pixel(window, g.width - 4, g.height - 4); };

    // Down selects the second game, Enter plays it.
    observer_->focus(window);
    ASSERT_TRUE(waitFor([&] { return corner() == kLauncherPage; }, 20s)) << "0x" << std::hex << corner();
    observer_->pressKey(0xff54);
    observer_->pressKey(kReturnKeysym);
    ASSERT_TRUE(waitForLogLine(player, "launcher: launch slide-garden accepted", 20s)) << readFile(logOf(player));
    ASSERT_TRUE(waitForLogLine(player, "Session handoff candidate is ready and presented; retiring outgoing realm", 60s))
        << readFile(logOf(player));
    ASSERT_TRUE(waitFor([&] { return corner() == kSlideGardenPage; }, 20s)) << "0x" << std::hex << corner();

    // Ctrl+Shift+L asks first: the confirmation dims the game, and the game stays.
    observer_->pressChord({0xffe3u, 0xffe1u, 0x6cu});
    ASSERT_TRUE(waitFor([&] { return corner() != kSlideGardenPage; }, 20s)) << "no confirmation drawn";
    EXPECT_NE(corner(), kLauncherPage);
    // Escape and Enter keep playing; the shortcut again and a click on "Exit game" return.
    for (const std::uint32_t stay : {0xff1bu, kReturnKeysym}) {
        observer_->pressKey(stay);
        ASSERT_TRUE(waitFor([&] { return corner() == kSlideGardenPage; }, 20s)) << "0x" << std::hex << corner();
        observer_->pressChord({0xffe3u, 0xffe1u, 0x6cu});
        ASSERT_TRUE(waitFor([&] { return corner() != kSlideGardenPage; }, 20s)) << "no confirmation drawn";
    }
    tovarin::dom_core::ViewportState viewport;
    viewport.width = std::uint32_t(g.width);
    viewport.height = std::uint32_t(g.height);
    const tovarin::dom_core::CssRect exitGame = tovarin::player_core::CatalogReturnControl::exitRect(viewport);
    observer_->moveTo(g.x + int(exitGame.x + exitGame.width / 2), g.y + int(exitGame.y + exitGame.height / 2));
    observer_->click();
    ASSERT_TRUE(waitForLogLine(player, "launcher: resume slide-garden user-exit", 60s)) << readFile(logOf(player));
    EXPECT_TRUE(waitFor([&] { return corner() == kLauncherPage; }, 20s)) << "0x" << std::hex << corner();

    observer_->requestClose(window);
    EXPECT_EQ(player.waitForExit(20s), 0) << player.stdErr();
    const std::string log = readFile(logOf(player));
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    EXPECT_NE(log.find("Press Cmd/Ctrl+Shift+L to return to the game catalog."), std::string::npos) << log;
    // The game's realm can pause, so the game runs with its session menu.
    EXPECT_EQ(log.find("Session pause capability absent"), std::string::npos) << log;
}

TEST_F(PlayerShell, FatalStartupErrorsAreReportedWithTheProductNameAndStatus255) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* message;
    };
    const Case cases[] = {
        {"no state directory", {{"HOME", ""}, {"XDG_STATE_HOME", ""}},
         "Cannot determine app state directory: neither $XDG_STATE_HOME nor $HOME is set."},
        {"relative window state path", {{"TOVARIN_WINDOW_STATE_PATH", "prefs/window.json"}},
         "Window preference path must be absolute"},
        {"agent mode", {{"TOVARIN_AGENT_MODE", "1"}},
         "Internal API is compiled out (tovarin.debug_tools=0) but agent mode requires it"},
        {"malformed window size", {{"TOVARIN_WINDOW_CONTENT_SIZE", "800 x 600"}},
         "TOVARIN_WINDOW_CONTENT_SIZE must be WIDTHxHEIGHT with positive integer dimensions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(root_, environment(c.env));
        ASSERT_GT(player.pid(), 0);
        EXPECT_EQ(player.waitForExit(60s), 255);
        const std::string expected = std::string("Brevane failed to start: ") + c.message + "\n";
        const std::string err = player.stdErr();
        ASSERT_GE(err.size(), expected.size()) << err;
        EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << err;
    }
}

} // namespace
