#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using x11_test::ServerProcess;
using x11_test::X11Session;

struct Monitor {
    std::string name;
    bool primary;
    glm::ivec2 position, extent;
    int outputs;
    std::int32_t hertz;
};

std::vector<Monitor> monitors() {
    std::vector<Monitor> list;
    x11::iterateMonitors([&](const xcb_randr_monitor_info_t& m) {
        list.push_back({x11::getAtomName(m.name), m.primary != 0, {m.x, m.y}, {m.width, m.height}, m.nOutput,
                        x11::refreshRate(m)});
    });
    return list;
}

// xrandr stands in for the desktop's display settings.
void xrandr(const std::string& arguments) {
    const std::string command = "xrandr " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The monitor change count once the poll has taken every event the server sent so far.
std::uint64_t reportedChanges() {
    xcb_connection_t* c = x11::getConnection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (x11::pollForEvent()) {
    }
    return x11::monitorChanges().value_or(0);
}

TEST(X11Monitors, XvfbScreenHasNoTimings) {
    const ServerProcess server = ServerProcess::xvfb();
    ASSERT_TRUE(server.running()) << server.error();
    X11Session session(server.display());
    const auto list = monitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "screen");
    EXPECT_EQ(list[0].position, (glm::ivec2{0, 0}));
    EXPECT_EQ(list[0].extent, (glm::ivec2{1280, 720}));
    EXPECT_EQ(list[0].outputs, 1);
    EXPECT_EQ(list[0].hertz, 0) << "Xvfb's only mode has no dot clock or totals";

    // Changes made by another client are reported; nothing else is.
    ASSERT_TRUE(x11::monitorChanges().has_value()) << "Xvfb has RandR";
    x11_test::ScopedEnv display("DISPLAY", server.display().c_str());
    std::uint64_t changes = reportedChanges();
    EXPECT_EQ(reportedChanges(), changes);
    xrandr("--newmode tested 50 800 840 880 1000 600 610 620 640"); // a mode no output has yet
    EXPECT_EQ(reportedChanges(), changes);
    for (const char* change : {"--addmode screen tested", "--output screen --mode tested", "--output screen --mode 1280x720"}) {
        SCOPED_TRACE(change);
        xrandr(change);
        const std::uint64_t after = reportedChanges();
        EXPECT_GT(after, changes);
        changes = after;
    }
    EXPECT_EQ(monitors().size(), 1u);
}

// The dummy video driver keeps real mode timings, as a monitor's would be.
TEST(X11Monitors, RefreshRatesFromTheCurrentMode) {
    const ServerProcess server = ServerProcess::xorgDummy(
        {"\"hd60\" 148.5 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync",
         "\"hd5994\" 148.351648 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync",
         "\"sxga75\" 135.0 1280 1296 1440 1688 1024 1025 1028 1066 +hsync +vsync"},
        {"hd60", "hd5994", "sxga75"});
    if (!server.running() && server.error().find("not installed") != std::string::npos) TOVARIN_SKIP_WITHOUT_PEER() << server.error();
    ASSERT_TRUE(server.running()) << server.error();
    x11_test::ScopedEnv display("DISPLAY", server.display().c_str());
    X11Session session(server.display());

    auto list = monitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "DUMMY0");
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].extent, (glm::ivec2{1920, 1080}));
    EXPECT_EQ(list[0].hertz, 60);

    const struct {
        const char* mode;
        glm::ivec2 extent;
        std::int32_t hertz;
    } cases[] = {
        {"hd5994", {1920, 1080}, 60},
        {"sxga75", {1280, 1024}, 75},
        {"hd60", {1920, 1080}, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::uint64_t before = reportedChanges();
        xrandr(std::string("--output DUMMY0 --mode ") + c.mode);
        EXPECT_GT(reportedChanges(), before) << "a mode change is reported";
        list = monitors();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].extent, c.extent);
        EXPECT_EQ(list[0].hertz, c.hertz);
    }

    // An interlaced mode refreshes once per field.
    xrandr("--newmode hd60i 74.25 1920 2008 2052 2200 1080 1084 1094 1125 Interlace +hsync +vsync");
    xrandr("--addmode DUMMY0 hd60i");
    xrandr("--output DUMMY0 --mode hd60i");
    list = monitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].hertz, 60);

    // Monitors the desktop defines itself: one without outputs, one on an output that has no CRTC.
    xrandr("--setmonitor bare 640/160x360/90+640+0 none");
    xrandr("--setmonitor dark 320/80x200/50+0+0 DUMMY3");
    list = monitors();
    ASSERT_EQ(list.size(), 3u);
    for (const auto& m : list) {
        SCOPED_TRACE(m.name);
        if (m.name == "bare") {
            EXPECT_EQ(m.outputs, 0);
            EXPECT_EQ(m.position, (glm::ivec2{640, 0}));
            EXPECT_EQ(m.extent, (glm::ivec2{640, 360}));
            EXPECT_EQ(m.hertz, 0);
        } else if (m.name == "dark") {
            EXPECT_EQ(m.outputs, 1);
            EXPECT_EQ(m.hertz, 0);
        } else {
            EXPECT_EQ(m.name, "DUMMY0");
            EXPECT_EQ(m.hertz, 60);
        }
    }
}

} // namespace
