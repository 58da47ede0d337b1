#include "os/StackThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kEightMiB = 8388608;

// A body that spins on its token; `running` tells the test it has started and `finished` that it
// returned.
auto loopUntilStopped(std::atomic<bool>& running, std::atomic<bool>& finished) {
    return [&running, &finished](std::stop_token token) {
        running = true;
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms); // the destructor must wait for this too
        finished = true;
    };
}

void waitFor(const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::yield();
}

TEST(StackThread, EmptyObject) {
    os::StackThread empty;
    EXPECT_FALSE(empty.joinable());
    EXPECT_FALSE(empty.request_stop());
    try {
        empty.join();
        FAIL() << "join of an empty object must throw";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
        EXPECT_EQ(error.code().category(), std::generic_category());
        EXPECT_EQ(std::string(error.what()).rfind("thread join", 0), 0u) << error.what();
    }
}

TEST(StackThread, DestructorStopsAndWaitsForTheBody) {
    std::atomic<bool> running{false}, finished{false};
    {
        os::StackThread thread(kEightMiB, loopUntilStopped(running, finished));
        EXPECT_TRUE(thread.joinable());
        waitFor(running);
    }
    EXPECT_TRUE(finished);
}

TEST(StackThread, StopRequestIsMadeOnce) {
    std::atomic<bool> running{false}, finished{false};
    os::StackThread thread(kEightMiB, loopUntilStopped(running, finished));
    EXPECT_TRUE(thread.request_stop());
    EXPECT_FALSE(thread.request_stop());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thread.request_stop());
}

TEST(StackThread, StopCallbacksRunOnTheRequestingThread) {
    std::atomic<std::thread::id> callbackThread{};
    std::atomic<bool> registered{false};
    os::StackThread thread(kEightMiB, [&](std::stop_token token) {
        std::stop_callback onStop(token, [&] { callbackThread = std::this_thread::get_id(); });
        registered = true;
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    waitFor(registered);
    EXPECT_TRUE(thread.request_stop());
    EXPECT_EQ(callbackThread.load(), std::this_thread::get_id());
}

TEST(StackThread, StackHasTheRequestedSize) {
    // More than the default 8 MiB, so that the size cannot come from the default by accident. The
    // C library may hand out a cached stack that is larger than asked for, never a smaller one.
    constexpr std::size_t kRequested = 12 * 1024 * 1024;
    std::pair<std::uintptr_t, std::uintptr_t> bounds{};
    std::uintptr_t local = 0;
    {
        os::StackThread thread(kRequested, [&](std::stop_token) {
            int marker = 0;
            local = reinterpret_cast<std::uintptr_t>(&marker);
            bounds = os::currentThreadStackBounds();
        });
    }
    EXPECT_GE(bounds.second - bounds.first, kRequested);
    EXPECT_GT(local, bounds.first);
    EXPECT_LT(local, bounds.second);

    // The main thread's stack contains a local of its own as well.
    int marker = 0;
    const auto mainBounds = os::currentThreadStackBounds();
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(&marker), mainBounds.first);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(&marker), mainBounds.second);
}

// What the C library says of the calling thread's stack, asked afresh.
std::pair<std::uintptr_t, std::uintptr_t> libraryStackBounds() {
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    void* low = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(pthread_attr_getstack(&attributes, &low, &size), 0);
    pthread_attr_destroy(&attributes);
    const auto base = reinterpret_cast<std::uintptr_t>(low);
    return {base, base + size};
}

// The answer is kept per thread: a thread asking after another (the main thread first, then
// threads of other sizes) gets its own stack, and the main thread's answer is still the C
// library's after many new mappings have lengthened /proc/self/maps.
TEST(StackThread, StackBoundsAreEachThreadsOwn) {
    const auto mainFirst = os::currentThreadStackBounds();
    EXPECT_EQ(mainFirst, libraryStackBounds());

    for (const std::size_t requested : {std::size_t{1} << 20, kEightMiB, std::size_t{12} << 20}) {
        SCOPED_TRACE(requested);
        std::pair<std::uintptr_t, std::uintptr_t> first{}, again{}, library{};
        std::uintptr_t local = 0;
        {
            os::StackThread thread(requested, [&](std::stop_token) {
                int marker = 0;
                local = reinterpret_cast<std::uintptr_t>(&marker);
                first = os::currentThreadStackBounds();
                again = os::currentThreadStackBounds();
                library = libraryStackBounds();
            });
        }
        EXPECT_EQ(first, library);
        EXPECT_EQ(again, library);
        EXPECT_GE(first.second - first.first, requested);
        EXPECT_GT(local, first.first);
        EXPECT_LT(local, first.second);
        EXPECT_NE(first, mainFirst);
    }

    // Alternating protections keep the kernel from merging the pages into one mapping.
    constexpr std::size_t kPages = 512;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* region = mmap(nullptr, kPages * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    for (std::size_t i = 0; i < kPages; i += 2)
        ASSERT_EQ(mprotect(static_cast<char*>(region) + i * page, page, PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(os::currentThreadStackBounds(), mainFirst);
    EXPECT_EQ(libraryStackBounds(), mainFirst);
    munmap(region, kPages * page);
}

TEST(StackThread, TooSmallStackIsRefusedAndNothingRuns) {
    std::atomic<bool> ran{false};
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    try {
        os::StackThread thread(1, [&ran, captured](std::stop_token) { ran = true; });
        FAIL() << "a 1-byte stack must be refused";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("pthread stack/thread creation", 0), 0u) << error.what();
        EXPECT_EQ(error.code().category(), std::generic_category());
    }
    captured.reset();
    EXPECT_TRUE(watch.expired()) << "the body must be destroyed with the failed object";
    EXPECT_FALSE(ran);
}

TEST(StackThread, BodyCapturesAreDestroyedOnTheThread) {
    struct Witness {
        std::atomic<std::thread::id>* where;
        ~Witness() { *where = std::this_thread::get_id(); }
    };
    std::atomic<std::thread::id> destroyedOn{};
    std::atomic<std::thread::id> ranOn{};
    std::atomic<bool> released{false};
    {
        auto witness = std::make_shared<Witness>(Witness{&destroyedOn});
        // The body waits until this thread has dropped its reference, so the capture is the last.
        os::StackThread thread(kEightMiB, [witness, &ranOn, &released](std::stop_token) {
            released.wait(false);
            ranOn = std::this_thread::get_id();
        });
        witness.reset();
        released = true;
        released.notify_one();
        thread.join();
    }
    EXPECT_EQ(destroyedOn.load(), ranOn.load());
    EXPECT_NE(destroyedOn.load(), std::this_thread::get_id());
}

TEST(StackThread, MoveAssignmentJoinsTheOldThreadFirst) {
    std::atomic<bool> oldRunning{false}, oldFinished{false};
    std::atomic<bool> newRunning{false}, newFinished{false};
    os::StackThread target(kEightMiB, loopUntilStopped(oldRunning, oldFinished));
    os::StackThread source(kEightMiB, loopUntilStopped(newRunning, newFinished));
    waitFor(oldRunning);
    waitFor(newRunning);

    target = std::move(source);
    EXPECT_TRUE(oldFinished) << "the old thread must have been stopped and joined";
    EXPECT_FALSE(newFinished);
    EXPECT_FALSE(source.joinable());
    EXPECT_TRUE(target.joinable());

    auto& self = target;
    target = std::move(self); // assignment to itself does nothing
    EXPECT_TRUE(target.joinable());

    os::StackThread moved(std::move(target));
    EXPECT_FALSE(target.joinable());
    EXPECT_TRUE(moved.request_stop());
    moved.join();
    EXPECT_TRUE(newFinished);
}

TEST(StackThreadDeathTest, EscapingExceptionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            os::StackThread thread(kEightMiB, [](std::stop_token) { throw std::runtime_error("body failed"); });
            thread.join();
        },
        "");
    EXPECT_DEATH(
        {
            os::StackThread thread(kEightMiB, std::function<void(std::stop_token)>{});
            thread.join();
        },
        "");
}

} // namespace
