// A stop signal ends a stuck process within 2 s and a closing one within 5 s of its main thread's
// own time: a child of this test program installs the player's stop handlers, then spins in native
// code that never returns to a main loop, while a worker may be writing a state file atomically;
// the parent sends SIGTERM and times the end, then reads the state file. A child whose main thread
// is held off its processor closes in order all the same, and one hardly run is still ended.

#include "ChildMainThreadClock.h"
#include "os/AtomicFile.h"
#include "rhi/GpuWaitBounds.h"
#include "tovarin/player_core/StopSignals.h"
#include "tovarin/testing/SelfChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaseVariable = "TOVARIN_STOP_SIGNAL_CASE";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The new content of the state file: large enough that a cut write would show.
std::string newState() { return std::string(1 << 20, 'n'); }

// The child: "<write pause in ms>:<state file>" (a pause of 0: no write). It prints "ready" once
// the main thread is about to spin and, with a write, once the write is under way.
TEST(DISABLED_StopSignalChild, Run) {
    const char* request = std::getenv(kCaseVariable);
    ASSERT_NE(request, nullptr);
    const std::string text(request);
    const int pauseMs = std::stoi(text.substr(0, text.find(':')));
    const fs::path state = text.substr(text.find(':') + 1);
    installStopSignalHandlers();
    std::thread writer;
    if (pauseMs > 0) {
        os::detail::setAtomicWriteStepHook([pauseMs](std::string_view step, const fs::path&) {
            if (step == "temporary-written") {
                std::cout << "writing\n" << std::flush;
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        });
        writer = std::thread([state] { (void)os::writeTextFileAtomically(state, newState()); });
        writer.detach();
    }
    std::cout << "ready\n" << std::flush;
    // A long native call that never comes back to a loop (as a stroke of millions of segments).
    volatile std::uint64_t spins = 0;
    for (;;) spins = spins + 1;
}

// The child for a normal close: the main loop sees the signal and begins to close; the close
// takes "<close ms>" (-1: never ends), then the exit takes "<exit ms>" (as a sanitizer's leak check
// at exit does). The request is "<close ms>:<exit ms>".
TEST(DISABLED_StopSignalChild, Closes) {
    const char* request = std::getenv(kCaseVariable);
    ASSERT_NE(request, nullptr);
    const std::string text(request);
    const int closeMs = std::stoi(text.substr(0, text.find(':')));
    const int exitMs = std::stoi(text.substr(text.find(':') + 1));
    installStopSignalHandlers();
    std::cout << "ready\n" << std::flush;
    while (!stopSignalReceived()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    markApplicationClosing();
    if (closeMs < 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(closeMs));
    markApplicationClosed();
    std::this_thread::sleep_for(std::chrono::milliseconds(exitMs));
    std::exit(0);
}

std::int64_t ownCpuNanoseconds() {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return std::int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec;
}

// The child whose main thread is starved: it and "<busy threads>" spinning threads share one
// processor. With "<close CPU ms>" of 0 the main thread spins, never back at a loop; otherwise it
// sees the signal, begins to close, and closes after that much of its own time on the processor.
TEST(DISABLED_StopSignalChild, Starved) {
    const char* request = std::getenv(kCaseVariable);
    ASSERT_NE(request, nullptr);
    const std::string text(request);
    const int busy = std::stoi(text.substr(0, text.find(':')));
    const int closeCpuMs = std::stoi(text.substr(text.find(':') + 1));
    // The stop's own thread is made first, on any processor at the normal priority.
    installStopSignalHandlers();
    ASSERT_TRUE(tovarin::testing::keepToOneProcessor());
    for (int i = 0; i < busy; ++i) {
        std::thread([] {
            volatile std::uint64_t spins = 0;
            for (;;)
                spins = spins + 1;
        }).detach();
    }
    std::cout << "ready\n" << std::flush;
    volatile std::uint64_t spins = 0;
    if (closeCpuMs == 0) {
        for (;;)
            spins = spins + 1;
    }
    while (!stopSignalReceived())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    markApplicationClosing();
    const std::int64_t until = ownCpuNanoseconds() + std::int64_t{closeCpuMs} * 1'000'000;
    while (ownCpuNanoseconds() < until)
        spins = spins + 1;
    markApplicationClosed();
    std::cout << "closed\n" << std::flush;
    std::exit(0);
}

// The child for the process's end: an exit handler stands for a driver's teardown; "left" notes a
// thread left inside a driver first. Its last line stays in the output buffer until the end.
TEST(DISABLED_StopSignalChild, Ends) {
    const char* request = std::getenv(kCaseVariable);
    ASSERT_NE(request, nullptr);
    std::atexit([] { (void)!::write(STDOUT_FILENO, "teardown\n", 9); });
    if (std::string(request) == "left")
        rhi::noteThreadLeftInDriver();
    markApplicationClosed();
    std::cout << "buffered\n";
    endProcess(7);
}

// Runs the child case with `request`, sends it SIGTERM once it has printed "ready" and `wanted`, and
// times its end from the signal, on the wall clock and on its main thread's own.
struct StoppedChild {
    tovarin::testing::SelfChildResult child;
    bool signalled = false;
    double seconds = 0;
    double ownSeconds = 0;
};
StoppedChild stopChild(const char* test, const std::string& request, const std::string& wanted) {
    test::ChildMainThreadClock clock;
    StoppedChild out;
    out.child = tovarin::testing::runSelfChild(
        test, kCaseVariable, request, std::chrono::seconds(40),
        [&](pid_t pid, const std::string& output) {
            if (!out.signalled && output.find(wanted) != std::string::npos &&
                output.find("ready\n") != std::string::npos) {
                out.signalled = true;
                clock.signalled(pid);
                ::kill(pid, SIGTERM);
            }
        },
        [&](pid_t pid) { clock.exited(pid); });
    out.seconds = clock.wallSeconds();
    out.ownSeconds = clock.ownSeconds();
    return out;
}

struct StopCase {
    const char* name;
    int writePauseMs;      // how long the write takes past its temporary file's contents
    bool writeCompletes;   // the state file holds the new content afterwards
};

TEST(StopSignalsTest, ASignalEndsABusyProcessWithinTwoSecondsAndNoStateWriteIsCut) {
    const StopCase cases[] = {
        {"busy main thread", 0, false},
        {"a state write that finishes within the grace", 400, true},
        // Past the 6.35 s on the clock the grace and the write grace may take for a main thread
        // held off its processor.
        {"a state write that outlasts the grace", 8000, false},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::temp_directory_path() / ("tovarin-stop-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path state = dir / "state.json";
        {
            std::ofstream(state) << "old";
        }
        const StoppedChild stopped = stopChild("DISABLED_StopSignalChild.Run",
                                               std::to_string(c.writePauseMs) + ":" + state.string(),
                                               c.writePauseMs > 0 ? "writing\n" : "ready\n");
        const double seconds = stopped.ownSeconds;
        ASSERT_TRUE(stopped.signalled) << stopped.child.output;
        ASSERT_TRUE(stopped.child.started && !stopped.child.timedOut) << stopped.child.describe();
        ASSERT_TRUE(WIFEXITED(stopped.child.status)) << stopped.child.describe();
        EXPECT_EQ(WEXITSTATUS(stopped.child.status), 128 + SIGTERM);
        EXPECT_LT(seconds, 2.0);
        EXPECT_EQ(readText(state), c.writeCompletes ? newState() : std::string("old"));
        fs::remove_all(dir);
    }
}

TEST(StopSignalsTest, AStartedCloseGetsItsLongerGraceAndAFinishedOneIsNeverCutShort) {
    struct Case {
        const char* name;
        const char* request;  // "<close ms>:<exit ms>"
        int status;
        double atLeastSeconds;
        double underSeconds;
    };
    const Case cases[] = {
        {"closed at once, slow exit", "0:2500", 0, 0.0, 20.0},
        {"a close that outlasts the first grace", "2500:0", 0, 0.0, 20.0},
        {"a close that never finishes", "-1:0", 128 + SIGTERM, 4.5, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoppedChild stopped = stopChild("DISABLED_StopSignalChild.Closes", c.request, "ready\n");
        ASSERT_TRUE(stopped.signalled) << stopped.child.output;
        ASSERT_TRUE(stopped.child.started && !stopped.child.timedOut) << stopped.child.describe();
        ASSERT_TRUE(WIFEXITED(stopped.child.status)) << stopped.child.describe();
        EXPECT_EQ(WEXITSTATUS(stopped.child.status), c.status) << stopped.child.output;
        EXPECT_GE(stopped.seconds, c.atLeastSeconds);
        EXPECT_LT(stopped.ownSeconds, c.underSeconds);
    }
}

// The main thread shares one processor with busy threads. Given a third of it, a close of 2 s of its
// own work takes at least 6 s on the clock, past the 4.5 s that both graces allow on it: the close
// still ends in order. Given a ninth and spinning, never back at its loop, it has run well under
// the 1.5 s grace when the credit for its wait stops at three times that grace: the process ends
// at 6 s on the clock, within the 18.35 s the whole stop may take at most.
TEST(StopSignalsTest, AStarvedMainThreadClosesInOrderAndOneHardlyRunIsStillEnded) {
    if (access("/proc/thread-self/schedstat", R_OK) != 0)
        GTEST_SKIP() << "the kernel keeps no scheduler statistics";
    struct Case {
        const char* name;
        const char* request; // "<busy threads>:<close CPU ms>"
        int status;
        double atLeastSeconds; // on the clock
        double underSeconds;   // on the clock
        double ownUnderSeconds;
    };
    const Case cases[] = {
        {"a close given a third of a processor", "2:2000", 0, 1.5 + 3.0, 1.5 * 4 + 3.0 * 4 + 0.35, 1.5 + 3.0},
        {"a main thread hardly run", "8:0", 128 + SIGTERM, 1.5 * 4, 1.5 * 4 + 3.0 * 4 + 0.35, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoppedChild stopped = stopChild("DISABLED_StopSignalChild.Starved", c.request, "ready\n");
        ASSERT_TRUE(stopped.signalled) << stopped.child.output;
        ASSERT_TRUE(stopped.child.started && !stopped.child.timedOut) << stopped.child.describe();
        ASSERT_TRUE(WIFEXITED(stopped.child.status)) << stopped.child.describe();
        EXPECT_EQ(WEXITSTATUS(stopped.child.status), c.status) << stopped.child.output;
        EXPECT_EQ(stopped.child.output.find("closed\n") != std::string::npos, c.status == 0)
            << stopped.child.output;
        EXPECT_GE(stopped.seconds, c.atLeastSeconds);
        EXPECT_LT(stopped.seconds, c.underSeconds);
        EXPECT_LT(stopped.ownSeconds, c.ownUnderSeconds) << stopped.seconds << " s on the clock";
        RecordProperty(c.name, std::to_string(stopped.seconds) + " s on the clock, " +
                                   std::to_string(stopped.ownSeconds) + " s of the main thread's");
    }
}

// A thread left inside a GPU driver may use what the driver's exit teardown frees: the process then
// ends without that teardown, with its status and its buffered output; otherwise the exit runs it.
TEST(StopSignalsTest, AThreadLeftInADriverEndsTheProcessWithoutTheLibrariesTeardown) {
    for (const bool left : {false, true}) {
        SCOPED_TRACE(left ? "a thread left in a driver" : "none left");
        const auto child = tovarin::testing::runSelfChild("DISABLED_StopSignalChild.Ends", kCaseVariable,
                                                          left ? "left" : "none", std::chrono::seconds(20));
        ASSERT_TRUE(child.started && !child.timedOut) << child.describe();
        ASSERT_TRUE(WIFEXITED(child.status)) << child.describe();
        EXPECT_EQ(WEXITSTATUS(child.status), 7) << child.output;
        EXPECT_NE(child.output.find("buffered\n"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("teardown\n") != std::string::npos, !left) << child.output;
    }
}

} // namespace
} // namespace tovarin::player_core
