// Scheduler statistics of a thread: the file's text parsed or refused, and the time on a processor
// read beside the kernel's own clock of the thread's CPU time.

#include "os/ThreadSchedStat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

TEST(ThreadSchedStat, ParsesTheKernelsLineAndRefusesAnyOther) {
    struct Case {
        const char* text;
        bool parsed;
        std::int64_t onCpu;
        std::int64_t queued;
    };
    const Case cases[] = {
        {"138786697 680275699 63\n", true, 138786697, 680275699},
        {"0 0 0\n", true, 0, 0},
        {"9223372036854775807 1 2", true, 9223372036854775807, 1},
        {"12 34", true, 12, 34},
        {"", false, 0, 0},
        {"12", false, 0, 0},
        {"12 ", false, 0, 0},
        {"12\t34 5\n", false, 0, 0},
        {"-1 34 5\n", false, 0, 0},
        {"12 -34 5\n", false, 0, 0},
        {"12 34x 5\n", false, 0, 0},
        {"9223372036854775808 1 2\n", false, 0, 0},
        {"a b c\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<os::ThreadTimes> times = os::parseSchedStat(c.text);
        ASSERT_EQ(times.has_value(), c.parsed);
        if (times) {
            EXPECT_EQ(times->onCpu, c.onCpu);
            EXPECT_EQ(times->queued, c.queued);
        }
    }
}

std::int64_t cpuClockNanoseconds(pthread_t thread) {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1;
    timespec at{};
    if (clock_gettime(clock, &at) != 0)
        return -1;
    return std::int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec;
}

// The thread's state in its stat file is the kernel's "S": it sleeps, off any processor.
bool asleep(int thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// A thread that ran, then blocks: its time on a processor is the kernel's CPU clock of that thread,
// read from another thread through its id, and from itself through its own file.
TEST(ThreadSchedStat, ATimeOnAProcessorIsTheThreadsCpuClock) {
    if (access("/proc/thread-self/schedstat", R_OK) != 0)
        GTEST_SKIP() << "the kernel keeps no scheduler statistics";
    std::mutex mutex;
    std::condition_variable changed;
    int tid = 0;
    bool release = false;
    std::optional<os::ThreadTimes> ownRead;
    std::int64_t ownClock = -1;
    std::thread worker([&] {
        // 30 ms on a processor, however long the machine takes to give them.
        volatile std::uint64_t spins = 0;
        while (cpuClockNanoseconds(pthread_self()) < 30'000'000)
            spins = spins + 1;
        os::ThreadSchedStat own;
        ownRead = own.read();
        ownClock = cpuClockNanoseconds(pthread_self());
        std::unique_lock lock(mutex);
        tid = os::currentThreadId();
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return tid != 0; });
    // Once the kernel has put the worker to sleep on the condition, neither clock moves.
    while (!asleep(tid))
        std::this_thread::yield();
    os::ThreadSchedStat other(tid);
    const std::optional<os::ThreadTimes> read = other.read();
    const std::int64_t clock = cpuClockNanoseconds(worker.native_handle());
    release = true;
    changed.notify_all();
    lock.unlock();
    worker.join();
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(ownRead.has_value());
    EXPECT_GE(read->onCpu, 30'000'000);
    EXPECT_EQ(read->onCpu, clock);
    EXPECT_LE(ownRead->onCpu, ownClock);
    EXPECT_LE(ownRead->onCpu, read->onCpu);
    EXPECT_GE(read->queued, ownRead->queued);
    // A thread that has ended has no file.
    EXPECT_FALSE(os::ThreadSchedStat(tid).read().has_value());
}

} // namespace
