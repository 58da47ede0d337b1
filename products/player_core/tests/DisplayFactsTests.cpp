// The display facts the device reports carry, read on a private X server and compared with what
// xrandr lists for it.

#include "PrivateXvfb.h"
#include "os/LinuxDesktop.h"
#include "tovarin/player_core/GameSessionSupervisorContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

namespace tovarin::player_core {
namespace {

// Returns what the command prints, or an empty string if the pipe cannot be opened. The deleter
// closes the pipe and waits for the command, but its exit status is dropped, so a failed command
// shows up as missing text.
std::string run(const char* command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

TEST(DisplayFacts, CountAndPrimarySizeAreThoseOfTheWindowSystem) {
    ASSERT_TRUE(test::startPrivateXvfb("1280x720x24"));
    const std::string listing = run("xrandr --listmonitors 2>/dev/null");
    std::smatch count, first;
    ASSERT_TRUE(std::regex_search(listing, count, std::regex("Monitors: (\\d+)"))) << listing;
    // A monitor is listed like "0: +*screen 1280/339x720/191+0+0": pixels, a slash, millimetres.
    // The groups take 1280 and 720 and skip the millimetres.
    ASSERT_TRUE(std::regex_search(listing, first, std::regex(" 0: \\S+ (\\d+)/\\d+x(\\d+)/"))) << listing;

    EXPECT_FALSE(captureDisplayFacts().has_value()) << "no window system started yet";
    os::linux_desktop::initialize();
    const std::optional<DisplayFacts> facts = captureDisplayFacts();
    // Comes before the assertions because a failed ASSERT leaves the test at once and would skip
    // the shutdown.
    os::linux_desktop::shutdown();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->monitorCount, static_cast<std::uint32_t>(std::stoul(count[1])));
    EXPECT_EQ(facts->primaryWidth, static_cast<std::uint32_t>(std::stoul(first[1])));
    EXPECT_EQ(facts->primaryHeight, static_cast<std::uint32_t>(std::stoul(first[2])));
    ASSERT_TRUE(facts->primaryScale.has_value());
    EXPECT_GT(*facts->primaryScale, 0.0);
    EXPECT_FALSE(facts->primaryRefreshRate.has_value()) << "the server's mode has no timings";
}

} // namespace
} // namespace tovarin::player_core
