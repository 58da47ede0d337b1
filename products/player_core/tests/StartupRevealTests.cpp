/*
 * Drives the switch from the startup splash to the real content, and checks the small functions
 * around it. A StartupReveal receives frame events, updates and explicit reveal requests, and
 * answers through its hooks: restore the backdrop, end the splash, log one line. Times are passed
 * in as arguments, so the ten-second fallback is tested without waiting. The other tests are
 * mostly tables of inputs and results for switches, geometry, process age and pixels. One of them
 * forks a child to compare the age calculation with the kernel's own data.
 */
#include "tovarin/player_core/StartupReveal.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

using namespace tovarin::player_core;
using namespace std::chrono_literals;

namespace {

// Keeps the two actions in one list so that their order can be checked, and the log text in
// another.
struct RecordingHooks : StartupRevealHooks {
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    void restoreBackdrop() override { calls.push_back("restore"); }
    void endSplash() override { calls.push_back("end"); }
    // A fixed value makes the whole log line predictable.
    std::int64_t sinceProcessStartMs() override { return 1234; }
    void logInfo(std::string_view message) override { lines.emplace_back(message); }
};

// The map is captured by value, so the lookup stays valid after the argument is gone. A missing
// variable gives nullopt, which differs from one set to an empty string.
EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(StartupReveal, ReasonTexts) {
    EXPECT_EQ(startupRevealReasonText(StartupRevealReason::FirstFrame), "first-frame");
    EXPECT_EQ(startupRevealReasonText(StartupRevealReason::Fallback), "fallback");
    EXPECT_EQ(startupRevealReasonText(StartupRevealReason::TerminalFailure), "terminal-failure");
    EXPECT_EQ(startupRevealReasonText(StartupRevealReason::Shutdown), "shutdown");
    // A value outside the enumeration gets a text too instead of failing.
    EXPECT_EQ(startupRevealReasonText(static_cast<StartupRevealReason>(7)), "unknown");
}

TEST(StartupReveal, PresentationSwitches) {
    struct Case {
        std::map<std::string, std::string> env;
        bool agentMode;
        bool enabled;
    };
    // Agent mode disables the presentation by itself. OFF and False match whatever their case, but
    // values are not trimmed, so " off" and " yes" have no effect, and neither has an unknown word
    // such as disabled. A window size counts as given unless it is blank: even "x" disables the
    // splash, while spaces and a tab do not.
    const std::vector<Case> cases = {
        {{}, false, true},
        {{}, true, false},
        {{{"TOVARIN_STARTUP_SPLASH", ""}}, false, true},
        {{{"TOVARIN_STARTUP_SPLASH", "OFF"}}, false, false},
        {{{"TOVARIN_STARTUP_SPLASH", "False"}}, false, false},
        {{{"TOVARIN_STARTUP_SPLASH", "0"}}, false, false},
        {{{"TOVARIN_STARTUP_SPLASH", "disabled"}}, false, true},
        {{{"TOVARIN_STARTUP_SPLASH", " off"}}, false, true},
        {{{"TOVARIN_RUNTIME_LAUNCH_BACKGROUND", "Yes"}}, false, false},
        {{{"TOVARIN_RUNTIME_LAUNCH_BACKGROUND", "1"}}, false, false},
        {{{"TOVARIN_RUNTIME_LAUNCH_BACKGROUND", " yes"}}, false, true},
        {{{"TOVARIN_RUNTIME_LAUNCH_BACKGROUND", "0"}}, false, true},
        {{{"TOVARIN_WINDOW_CONTENT_SIZE", "   \t"}}, false, true},
        {{{"TOVARIN_WINDOW_CONTENT_SIZE", "1280x720"}}, false, false},
        {{{"TOVARIN_WINDOW_FRAME_SIZE", "x"}}, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(startupPresentationEnabled(envOf(cases[i].env), cases[i].agentMode), cases[i].enabled) << "case " << i;
}

TEST(StartupReveal, LogoBoxAndCoverMonitor) {
    struct Case {
        int refW, refH;
        double scale;
        StartupLogoBox box;
    };
    // The box is centred with a 16:9 shape. For 1920x1080 the width is 720, the height 720 * 9 /
    // 16 = 405, x is (1920 - 720) / 2 = 600 and y is 337.5 cut to 337. At width 600 the height
    // 337.5 becomes 338, so y is (700 - 338) / 2 = 181. Scale 2 doubles 720 to 1440, and a 1x1
    // area still gets a box of one pixel.
    const std::vector<Case> cases = {
        {1920, 1080, 1.0, {600, 337, 720, 405}},
        {1000, 700, 1.0, {200, 181, 600, 338}},
        {1, 1, 1.0, {0, 0, 1, 1}},
        {3840, 2160, 2.0, {1200, 675, 1440, 810}},
    };
    for (const auto& c : cases) {
        const auto box = startupLogoBox(c.refW, c.refH, c.scale);
        EXPECT_EQ(box.width, c.box.width) << c.refW;
        EXPECT_EQ(box.height, c.box.height) << c.refW;
        EXPECT_EQ(box.x, c.box.x) << c.refW;
        EXPECT_EQ(box.y, c.box.y) << c.refW;
    }
    // Without a first value the second one decides; a first value of true is enough even when the
    // second is false.
    EXPECT_FALSE(startupBackdropCoversMonitor(std::nullopt, false));
    EXPECT_TRUE(startupBackdropCoversMonitor(std::nullopt, true));
    EXPECT_TRUE(startupBackdropCoversMonitor(true, false));
    EXPECT_FALSE(startupBackdropCoversMonitor(false, false));
}

TEST(StartupReveal, RevealTiming) {
    // Each case drives the state and expects one line with the reason, or none.
    struct Case {
        const char* name;
        std::function<void(StartupReveal&, StartupReveal::Clock::time_point)> drive;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"present then next pre-update",
         [](StartupReveal& r, auto t0) {
             // The frame is reported between two updates, and the second update comes long before
             // the fallback, so the reason has to be the frame.
             r.preUpdate(t0);
             r.notifyFramePresented();
             r.preUpdate(t0 + 16ms);
         },
         "first-frame"},
        {"surface present needs the startup frame",
         [](StartupReveal& r, auto t0) {
             r.preUpdate(t0);
             // The same notify and service pair runs before and after the startup frame is marked
             // as seen, and exactly one line may come out of both rounds.
             r.notifySurfacePresented();
             r.serviceStartupReveal();
             r.markStartupFrameSeen();
             r.notifySurfacePresented();
             r.serviceStartupReveal();
         },
         "first-frame"},
        {"no request before 10 s",
         [](StartupReveal& r, auto t0) {
             r.preUpdate(t0);
             // One nanosecond short of ten seconds after the first update, so the fallback must
             // not fire yet.
             r.preUpdate(t0 + 9'999'999'999ns);
         },
         std::nullopt},
        {"fallback at 10 s",
         [](StartupReveal& r, auto t0) {
             r.preUpdate(t0);
             // The limit is inclusive: exactly ten seconds is enough. The update at 11 s must not
             // log a second line.
             r.preUpdate(t0 + 10s);
             r.preUpdate(t0 + 11s);
         },
         "fallback"},
        {"terminal failure then shutdown logs once",
         [](StartupReveal& r, auto) {
             r.revealStartup(StartupRevealReason::TerminalFailure);
             // The first reason wins, and a later request adds neither a line nor another hook
             // call.
             r.revealStartup(StartupRevealReason::Shutdown);
         },
         "terminal-failure"},
        {"shutdown before first frame",
         [](StartupReveal& r, auto) { r.revealStartup(StartupRevealReason::Shutdown); }, "shutdown"},
        {"failed backdrop never reveals",
         [](StartupReveal& r, auto t0) {
             // After this call a presented frame, a 20 s wait and a shutdown all leave the log
             // empty.
             r.backdropInstallFailed();
             r.notifyFramePresented();
             r.preUpdate(t0);
             r.preUpdate(t0 + 20s);
             r.revealStartup(StartupRevealReason::Shutdown);
         },
         std::nullopt},
    };
    // Lies away from the clock's epoch, so a default time point cannot be mistaken for the start.
    const auto t0 = StartupReveal::Clock::time_point{} + 100s;
    for (const auto& c : cases) {
        RecordingHooks hooks;
        StartupReveal reveal(hooks, true);
        c.drive(reveal, t0);
        if (c.reason) {
            // Stops this test on a mismatch, because the next check reads lines[0].
            ASSERT_EQ(hooks.lines.size(), 1u) << c.name;
            EXPECT_EQ(hooks.lines[0], "Startup checkpoint: reveal reason=" + *c.reason + " sinceProcessStartMs=1234")
                << c.name;
            // The backdrop is restored before the splash ends, and each happens once.
            EXPECT_EQ(hooks.calls, (std::vector<std::string>{"restore", "end"})) << c.name;
            EXPECT_FALSE(reveal.pending()) << c.name;
        } else {
            EXPECT_TRUE(hooks.lines.empty()) << c.name;
        }
    }
}

TEST(StartupReveal, DisabledPresentationNeverReveals) {
    RecordingHooks hooks;
    StartupReveal reveal(hooks, false);
    reveal.notifyFramePresented();
    reveal.notifyFramePresented();
    reveal.serviceStartupReveal();
    reveal.revealStartup(StartupRevealReason::Shutdown);
    EXPECT_TRUE(hooks.lines.empty());
    // Notifications are counted even when the presentation is disabled.
    EXPECT_EQ(reveal.presentNotificationCount(), 2u);
}

TEST(StartupReveal, ProcessClockIsMonotonic) {
    const auto a = startup_splash::sinceProcessStartMs();
    const auto b = startup_splash::sinceProcessStartMs();
    EXPECT_GE(a, 0);
    // Two calls may fall within the same millisecond, so equal values are allowed.
    EXPECT_GE(b, a);
}

TEST(StartupReveal, ProcessAgeFromStatLines) {
    // Fields as proc(5) gives them: the start time (22nd) after the command name in parentheses.
    const std::string tail = " S 1 2 3 0 -1 4194304 10 0 0 0 5 6 0 0 20 0 9 0 12345 1000 50 18446744073709551615";
    struct Case {
        std::string stat;
        std::int64_t ticksPerSecond;
        std::chrono::nanoseconds sinceBoot;
        std::optional<std::chrono::nanoseconds> age;
    };
    // At 100 ticks per second 12345 ticks are 123.45 s, so 200 s after boot the age is 76.55 s; at
    // 250 ticks the start is 49.38 s. The name ends at the last closing parenthesis, since
    // stopping at the first would shift the fields for "(a) b (c)". A start one millisecond in the
    // future gives no age instead of a negative one, and so does a number too large for 64 bits.
    const std::vector<Case> cases = {
        {"4242 (tovarin-player)" + tail, 100, 200s, 200s - 123450ms},
        // A name with spaces and parentheses of its own.
        {"4242 (a) b (c))" + tail, 100, 200s, 200s - 123450ms},
        {"4242 ()" + tail, 250, 100s, 100s - 49380ms},
        // Started in the tick that is now.
        {"4242 (x)" + tail, 100, 123450ms, 0ns},
        // A start after now, a missing or malformed start, no name, no tick rate.
        {"4242 (x)" + tail, 100, 123449ms, std::nullopt},
        {"4242 (x) S 1 2 3 0 -1 4194304 10 0 0 0 5 6 0 0 20 0 9 0", 100, 200s, std::nullopt},
        {"4242 (x) S 1 2 3 0 -1 4194304 10 0 0 0 5 6 0 0 20 0 9 0 12a45 1000", 100, 200s, std::nullopt},
        {"4242 (x) S 1 2 3 0 -1 4194304 10 0 0 0 5 6 0 0 20 0 9 0 -5 1000", 100, 200s, std::nullopt},
        {"4242 (x) S 1 2 3 0 -1 4194304 10 0 0 0 5 6 0 0 20 0 9 0 99999999999999999999999 1", 100, 200s, std::nullopt},
        {"4242 tovarin-player" + tail, 100, 200s, std::nullopt},
        {"", 100, 200s, std::nullopt},
        {"4242 (x)" + tail, 0, 200s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup_splash::processAgeFromStat(c.stat, c.ticksPerSecond, c.sinceBoot), c.age) << c.stat;
    }
}

// The kernel's own line for a process of known age: a child that has slept is at least that old.
TEST(StartupReveal, ProcessAgeCountsFromTheKernelsStart) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither returns into the test runner nor flushes
    // buffers copied from the parent.
    if (child == 0) {
        ::close(fds[0]);
        ::usleep(300'000);
        std::ifstream file("/proc/self/stat");
        std::string stat;
        std::getline(file, stat);
        // The kernel counts start times from boot, so the current time has to come from the boot
        // clock and not from the wall clock.
        timespec boot{};
        ::clock_gettime(CLOCK_BOOTTIME, &boot);
        const auto age = startup_splash::processAgeFromStat(
            stat, ::sysconf(_SC_CLK_TCK), std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec));
        // -1 reports that no age was found, and the parent's initial -2 means that nothing
        // arrived; both fail the lower bound.
        const std::int64_t ms = age ? std::chrono::duration_cast<std::chrono::milliseconds>(*age).count() : -1;
        (void)!::write(fds[1], &ms, sizeof ms);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::int64_t ms = -2;
    // Blocks until the child has written. The parent has closed its own write end, so a child that
    // dies early gives end of file here and not an endless wait.
    EXPECT_EQ(::read(fds[0], &ms, sizeof ms), static_cast<ssize_t>(sizeof ms));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The start is rounded down to a whole tick, which can only make the age larger, so the 300 ms
    // of sleep are a firm lower bound.
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 600'000);
}

TEST(StartupReveal, LogoPixels) {
    // 2x1 picture: opaque white, half-transparent red; a transparent picture stays black.
    const std::vector<std::uint8_t> pic = {255, 255, 255, 255, 255, 0, 0, 128};
    EXPECT_EQ(startupLogoSample(pic, 2, 1, 2, 1, 0, 0), (Rgb8{255, 255, 255}));
    // Alpha 128 over black scales red to 255 * 128 / 255 = 128.
    EXPECT_EQ(startupLogoSample(pic, 2, 1, 2, 1, 1, 0), (Rgb8{128, 0, 0}));
    // Shrinking to one pixel averages both: red is (255 + 128) / 2 = 191.5, rounded to 192, and
    // the others are 127.5, rounded to 128.
    EXPECT_EQ(startupLogoSample(pic, 2, 1, 1, 1, 0, 0), (Rgb8{192, 128, 128}));
    // Enlarged to 4x2, column 3 falls in the right half and so takes the red pixel.
    EXPECT_EQ(startupLogoSample(pic, 2, 1, 4, 2, 3, 1), (Rgb8{128, 0, 0}));
    const std::vector<std::uint8_t> clear(4 * 4, 0);
    for (int u = 0; u < 3; ++u) EXPECT_EQ(startupLogoSample(clear, 2, 2, 3, 3, u, 1), (Rgb8{}));

    // Each channel goes to the bits of its mask: 255, 128 and 1 become ff, 80 and 01.
    EXPECT_EQ(startupVisualPixel({255, 128, 1}, 0xff0000, 0x00ff00, 0x0000ff), 0xff8001u);
    // 16-bit 565 visual.
    EXPECT_EQ(startupVisualPixel({255, 255, 255}, 0xf800, 0x07e0, 0x001f), 0xffffu);
    // Five bits hold 0 to 31, so 128 becomes 16, placed at bit 11 where the red mask starts.
    EXPECT_EQ(startupVisualPixel({128, 0, 0}, 0xf800, 0x07e0, 0x001f), 16u << 11);
}
