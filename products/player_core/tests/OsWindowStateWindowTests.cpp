// Window-state persistence over a real window on a private Xvfb (one 1280x720 monitor, no window
// manager): hostile "window.json" files restored onto the window, then the window moved by another
// client and sampled back into the file.

#include "EdgesTestDisplay.h"

#include "tovarin/player_core/OsWindowStateWindow.h"
#include "x11/Display.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using tovarin::player_core::DesktopWindowState;
using tovarin::player_core::encodeWindowState;
using tovarin::player_core::OsWindowStateWindow;
using tovarin::player_core::WindowRect;
using tovarin::player_core::WindowRestoreSettings;
using tovarin::player_core::WindowStatePersistence;
using Clock = std::chrono::steady_clock;

// Restores window state from a JSON file onto a real X window, samples later changes and checks
// what is written back. The fixture supplies the display and a temporary directory; each test
// builds a window, an adapter over it and a persistence object that owns the state. Data runs from
// the file through restore() to the window, then from the window through sample() into the state,
// and back to the file through a save. The tests settle the display before reading geometry from
// the server and call finishWrite() before reading the file.
class OsWindowStateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        display_ = edges_test::display(&error);
        if (!display_) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << error;
        // The process id keeps test processes running side by side out of each other's files; the
        // directory is emptied first because tests in one process share the name.
        dir_ = fs::temp_directory_path() / ("window-state-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    WindowRestoreSettings settings() const {
        WindowRestoreSettings s;
        s.playerStateRoot = dir_ / "state";
        return s;
    }
    // Has to agree with the path persistence derives from settings(); the first test checks that
    // against windowStatePath().
    fs::path statePath() const { return dir_ / "state" / "window.json"; }
    // Creates the folder because the table loop deletes it between cases. The temporary stream
    // closes at the end of its statement, so the text is on disk before restore() reads it.
    void writeState(const std::string& text) const {
        fs::create_directories(statePath().parent_path());
        std::ofstream(statePath(), std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so an absent file shows up as a
    // failed text comparison.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Asks the X server by window id instead of using the adapter, so a wrong value held on the
    // client side cannot hide a wrong window.
    static WindowRect serverRect(const os::Window& window) {
        const auto id = window.getNativeData()->window;
        const glm::ivec2 p = x11::getPosition(id), e = x11::getExtent(id);
        return {p.x, p.y, e.x, e.y};
    }

    // Borrowed from edges_test::display(); the fixture does not free it. Null means that no server
    // could be started.
    edges_test::Display* display_ = nullptr;
    fs::path dir_;
};

TEST_F(OsWindowStateWindowTest, HostileFilesAreFittedOrRefusedOnTheRealWindow) {
    const std::string invalid = "Window preference ignored: invalid state";
    const WindowRect start{100, 100, 400, 300};
    // Fitting first limits the size to the monitor, then moves the rectangle inside it: x 5000
    // with width 300 becomes 1280 - 300 = 980, and y -3000 becomes 0. A coordinate of 1000000 is
    // still accepted and fitted, while 2000000 is refused. Numbers must be JSON integers, so 2e2
    // is refused although it equals 200. A refused file gives the same state as a first run,
    // maximized at the start rectangle; with no window manager to carry that out, the server still
    // reports the start rectangle.
    const struct {
        const char* name;
        std::optional<std::string> file; // none: no file at all
        WindowRect expected;             // the server's view of the window afterwards
        bool maximized;
        bool fullscreen;
        std::string warning; // empty: none; "parse": a parser message
    } cases[] = {
        {"first run", std::nullopt, start, true, false, ""},
        {"valid", R"({"fullscreen":false,"maximized":false,"normal":{"height":200,"width":300,"x":50,"y":60}})",
         {50, 60, 300, 200}, false, false, ""},
        {"off-screen", R"({"fullscreen":false,"maximized":false,"normal":{"height":200,"width":300,"x":5000,"y":-3000}})",
         {980, 0, 300, 200}, false, false, ""},
        {"huge", R"({"fullscreen":true,"maximized":false,"normal":{"height":1000000,"width":1000000,"x":-1000000,"y":1000000}})",
         {0, 0, 1280, 720}, false, true, ""},
        {"extra keys", R"({"a":[1],"fullscreen":false,"maximized":false,"normal":{"height":9,"width":9,"x":1,"y":2,"z":0}})",
         {1, 2, 9, 9}, false, false, ""},
        {"string x", R"({"fullscreen":false,"maximized":false,"normal":{"height":200,"width":300,"x":"10","y":60}})",
         start, true, false, invalid},
        {"fraction x", R"({"fullscreen":false,"maximized":false,"normal":{"height":200,"width":300,"x":1.5,"y":60}})",
         start, true, false, invalid},
        {"whole float", R"({"fullscreen":false,"maximized":false,"normal":{"height":2e2,"width":300,"x":1,"y":60}})",
         start, true, false, invalid},
        {"x beyond bounds", R"({"fullscreen":false,"maximized":false,"normal":{"height":200,"width":300,"x":2000000,"y":60}})",
         start, true, false, invalid},
        {"zero width", R"({"fullscreen":false,"maximized":false,"normal":{"height":200,"width":0,"x":1,"y":60}})",
         start, true, false, invalid},
        {"numeric flag", R"({"fullscreen":false,"maximized":1,"normal":{"height":200,"width":300,"x":1,"y":60}})",
         start, true, false, invalid},
        {"no fullscreen", R"({"maximized":false,"normal":{"height":200,"width":300,"x":1,"y":60}})", start, true, false,
         invalid},
        {"array", "[1,2,3]", start, true, false, invalid},
        {"empty", "", start, true, false, "parse"},
        {"cut off", R"({"fullscreen":false,"maximized":false,"normal":{"hei)", start, true, false, "parse"},
        {"not utf-8", "\xff\xfe{\x80}", start, true, false, "parse"},
        {"comment", "/* x */ {}", start, true, false, "parse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends by saving a file, which a case without one of its own would otherwise
        // restore.
        fs::remove_all(dir_ / "state");
        if (c.file) writeState(*c.file);
        edges_test::LogCapture log;

        os::Window window = edges_test::mappedWindow({start.x, start.y}, {start.width, start.height});
        OsWindowStateWindow adapter(window);
        // Fixes the baseline: a later match with the start rectangle then means that the restore
        // left the geometry alone.
        EXPECT_EQ(adapter.frameRect(), start);
        WindowStatePersistence persistence;
        persistence.restore(settings(), adapter);
        edges_test::settle();

        ASSERT_TRUE(persistence.windowState());
        EXPECT_EQ(persistence.windowStatePath(), statePath());
        EXPECT_EQ(serverRect(window), c.expected);
        const DesktopWindowState& state = *persistence.windowState();
        // The state holds the fitted rectangle, not the one read, so the off-screen case goes on
        // to save x as 980 instead of 5000.
        EXPECT_EQ((WindowRect{state.x, state.y, state.width, state.height}), c.expected);
        EXPECT_EQ(state.maximized, c.maximized);
        EXPECT_EQ(state.fullscreen, c.fullscreen);
        EXPECT_EQ(window.isWindowedFullscreen(), c.fullscreen);

        const auto messages = log.messages();
        if (c.warning.empty()) {
            // The streamed part runs on failure alone, so front() is not called on an empty list.
            EXPECT_TRUE(messages.empty()) << messages.front();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            if (c.warning == "parse") {
                // rfind with position 0 can match at the very start only, which makes this a
                // prefix test. The next check tells a parser message from the fixed text for JSON
                // that parses but holds bad values.
                EXPECT_EQ(messages[0].rfind("Window preference ignored: ", 0), 0u) << messages[0];
                EXPECT_NE(messages[0], invalid);
            } else {
                EXPECT_EQ(messages[0], c.warning);
            }
        }
        // The file the next start reads is always well formed, whatever was there before.
        persistence.saveWhenSettled(Clock::now());
        // The file is compared after this call, so a write still under way cannot be read half
        // done.
        persistence.finishWrite();
        EXPECT_EQ(read(statePath()), encodeWindowState(state));
    }
}

// Time is passed in as a value and moved forward by hand, so the half-second delay is tested
// without sleeping.
TEST_F(OsWindowStateWindowTest, SamplingFollowsTheRealWindowIntoTheFile) {
    writeState(R"({"fullscreen":false,"maximized":false,"normal":{"height":240,"width":320,"x":40,"y":30}})");
    os::Window window = edges_test::mappedWindow({0, 0}, {200, 200});
    OsWindowStateWindow adapter(window);
    const auto monitors = adapter.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    // With no window manager or panel reserving space, the work area is the whole screen.
    EXPECT_EQ(monitors[0].workArea, (WindowRect{0, 0, 1280, 720}));

    WindowStatePersistence persistence;
    persistence.restore(settings(), adapter);
    edges_test::settle();
    auto now = Clock::now();
    persistence.sample(adapter, now);
    persistence.saveWhenSettled(now);
    persistence.finishWrite();
    // The comparison is on exact text, so it also fixes the key order and the absence of spaces.
    EXPECT_EQ(read(statePath()), R"({"fullscreen":false,"maximized":false,"normal":{"height":240,"width":320,"x":40,"y":30}})");

    // Another client moves and resizes the window; the poll tells the window, sampling the state.
    xcb_connection_t* peer = display_->peer->connection();
    // xcb reads the values in ascending order of the mask bits: x, y, width, height.
    const std::uint32_t geometry[] = {300, 200, 500, 400};
    xcb_configure_window(peer, window.getNativeData()->window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    // xcb buffers requests on the client side; without the flush the move might not have reached
    // the server when the window is sampled.
    xcb_flush(peer);
    edges_test::settle();
    const auto sample = adapter.sample();
    EXPECT_TRUE(sample.open);
    ASSERT_TRUE(sample.normalFrame);
    EXPECT_EQ(*sample.normalFrame, (WindowRect{300, 200, 500, 400}));

    now += std::chrono::seconds(1);
    // This sample is the first to show persistence the new rectangle, so the delay counts from
    // here.
    persistence.sample(adapter, now);
    persistence.saveWhenSettled(now); // the change is not yet half a second old
    persistence.finishWrite();
    EXPECT_EQ(read(statePath()).find("\"x\":300"), std::string::npos);
    // Now 501 ms have passed since the change was first sampled. Sampling the same rectangle again
    // does not restart the delay, so this save writes.
    now += std::chrono::milliseconds(501);
    persistence.sample(adapter, now);
    persistence.saveWhenSettled(now);
    persistence.finishWrite();
    EXPECT_EQ(read(statePath()), R"({"fullscreen":false,"maximized":false,"normal":{"height":400,"width":500,"x":300,"y":200}})");

    // Host fullscreen is sampled as such and keeps the normal rectangle.
    adapter.setHostFullscreen(true);
    now += std::chrono::seconds(1);
    persistence.sample(adapter, now);
    // Unlike saveWhenSettled(), save() does not wait: it writes a change sampled at this same
    // instant.
    persistence.save(now);
    persistence.finishWrite();
    EXPECT_EQ(read(statePath()), R"({"fullscreen":true,"maximized":false,"normal":{"height":400,"width":500,"x":300,"y":200}})");

    // A closed window is not sampled.
    window._destroy();
    EXPECT_FALSE(adapter.sample().open);
    persistence.sample(adapter, now + std::chrono::seconds(1));
    // The last state from before the closing survives, so a later save would still record
    // fullscreen.
    EXPECT_TRUE(persistence.windowState()->fullscreen);
}

} // namespace
