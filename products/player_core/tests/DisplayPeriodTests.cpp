// The shell's display period against a real window on a private Xvfb, whose RandR modes another
// client changes with xrandr.

#include "EdgesTestDisplay.h"

#include "tovarin/player_core/DisplayPeriod.h"
#include "x11/Display.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;
using tovarin::player_core::DisplayPeriod;

std::uint32_t requestSequence() { return xcb_no_operation(x11::getConnection()).sequence; }

TEST(DisplayPeriod, ReadAgainOnlyAfterAModeChange) {
    std::string error;
    edges_test::Display* display = edges_test::display(&error);
    if (!display) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << error;
    ASSERT_TRUE(x11::monitorChanges().has_value()) << "Xvfb has RandR";
    const os::Window window = edges_test::mappedWindow({200, 150}, {320, 240});
    const auto xrandr = [&](const std::string& arguments) {
        return std::system(("xrandr -display " + display->server.display() + " " + arguments + " >/dev/null 2>&1").c_str());
    };
    // 50 MHz over 1000 x 640 dots: 78.125 Hz, 78 in whole hertz.
    ASSERT_EQ(xrandr("--newmode tested 50 800 840 880 1000 600 610 620 640"), 0);
    struct Restore {
        decltype(xrandr)& run;
        ~Restore() {
            run("--output screen --mode 1280x720");
            run("--delmode screen tested");
            run("--rmmode tested");
            edges_test::settle();
        }
    } restore{xrandr};
    ASSERT_EQ(xrandr("--addmode screen tested"), 0);
    edges_test::settle();

    DisplayPeriod period;
    auto now = DisplayPeriod::Clock::now();
    EXPECT_EQ(period.get(window, now), 0) << "Xvfb's own mode has no timings";

    // Idle, seconds apart: nothing is asked of the server.
    for (int i = 0; i < 10; ++i) {
        edges_test::settle();
        const std::uint32_t before = requestSequence();
        now += 10s;
        EXPECT_EQ(period.get(window, now), 0);
        EXPECT_EQ(requestSequence() - before - 1, 0u);
    }

    // Another client switches the mode: the next frame after the report has the new period, with
    // no time gone by.
    ASSERT_EQ(xrandr("--output screen --mode tested"), 0);
    edges_test::settle();
    EXPECT_EQ(period.get(window, now), 1'000'000'000 / 78);
    EXPECT_EQ(period.get(window, now), 1'000'000'000 / 78);

    ASSERT_EQ(xrandr("--output screen --mode 1280x720"), 0);
    edges_test::settle();
    EXPECT_EQ(period.get(window, now), 0);
}

} // namespace
