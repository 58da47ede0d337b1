/*
 * These tests drive a ReducedMotionReader through a fake setting whose first read blocks until the
 * test opens it. The reader gets that setting as a callback, so an early read and the frame's read
 * both land in GatedSetting::read, which counts calls and overlaps. Each case starts the reader,
 * steers the gate, then checks the counts. The setting must outlive the reader, since the reader's
 * end can still be waiting for a read inside it.
 */
#include "tovarin/player_core/TouchReducedMotion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

// The early read is held at a gate so that it ends before or after the frame loop's first read, in
// whichever order a case asks for; no case depends on timing.

namespace {

using namespace std::chrono_literals;
using tovarin::player_core::ReducedMotionReader;

class GatedSetting {
public:
    // The value every read gives; the first read waits at the gate until it is opened.
    explicit GatedSetting(bool value) : value_(value) {}

    // The running count goes up before the mutex is taken, so a second reader shows up as an
    // overlap even while it is blocked on the lock.
    bool read() {
        const int running = ++running_;
        if (running > most_) most_ = running;
        std::unique_lock lock(mutex_);
        // The call is counted on entry, so calls() already gives 1 while the first read is still
        // held at the gate.
        const bool first = calls_++ == 0;
        if (first) {
            entered_ = true;
            changed_.notify_all();
            // The wait releases the mutex, which lets open() and calls() run meanwhile. The 20 s
            // limit lets a broken case fail instead of hanging.
            changed_.wait_for(lock, 20s, [&] { return open_; });
            firstDone_ = true;
            changed_.notify_all();
        }
        --running_;
        return value_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return entered_; });
    }
    bool waitFirstDone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return firstDone_; });
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int mostAtOnce() const { return most_; }

private:
    const bool value_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
    bool firstDone_ = false;
    int calls_ = 0;
    std::atomic<int> running_{0};
    std::atomic<int> most_{0};
};

TEST(ReducedMotionReader, ReadsGiveTheSettingWhetherTheEarlyReadEndsBeforeOrAfterTheFirstOne) {
    for (const bool value : {true, false}) {
        SCOPED_TRACE(value);
        {
            SCOPED_TRACE("the early read ends first");
            GatedSetting setting(value);
            ReducedMotionReader reader([&] { return setting.read(); });
            reader.prepareInBackground();
            setting.open();
            ASSERT_TRUE(setting.waitFirstDone());
            EXPECT_EQ(reader.read(), value);
            EXPECT_EQ(reader.read(), value);
            // One early read plus two reads by the test make 3, so the early answer does not
            // replace a later read.
            EXPECT_EQ(setting.calls(), 3);
            EXPECT_EQ(setting.mostAtOnce(), 1);
        }
        {
            SCOPED_TRACE("the first read comes while the early one runs");
            GatedSetting setting(value);
            ReducedMotionReader reader([&] { return setting.read(); });
            reader.prepareInBackground();
            ASSERT_TRUE(setting.waitEntered());
            std::future<bool> first = std::async(std::launch::async, [&] { return reader.read(); });
            EXPECT_EQ(setting.calls(), 1) << "the frame's read waits for the early one";
            setting.open();
            ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
            EXPECT_EQ(first.get(), value);
            EXPECT_EQ(reader.read(), value);
            EXPECT_EQ(setting.calls(), 3);
            EXPECT_EQ(setting.mostAtOnce(), 1) << "the two reads never overlap";
        }
    }
}

TEST(ReducedMotionReader, WithoutAnEarlyReadEveryReadAsksTheSettingAndAStartIsMadeOnce) {
    GatedSetting setting(true);
    setting.open();
    {
        // The inner scope ends the reader before the last count: 2 direct reads + 1 early read =
        // 3, although the start was asked for twice.
        ReducedMotionReader reader([&] { return setting.read(); });
        EXPECT_TRUE(reader.read());
        EXPECT_TRUE(reader.read());
        EXPECT_EQ(setting.calls(), 2);
        reader.prepareInBackground();
        reader.prepareInBackground();
    }
    EXPECT_EQ(setting.calls(), 3) << "the reader's end waits for its early read, made once";
}

TEST(ReducedMotionReader, AnEarlyReadStillRunningIsWaitedForAtTheEnd) {
    GatedSetting setting(false);
    // Declared outside the reader's scope because a future from std::async blocks in its
    // destructor. Inside, it would be destroyed before the reader and hide whether the reader
    // itself waits.
    std::future<void> opener;
    {
        ReducedMotionReader reader([&] { return setting.read(); });
        reader.prepareInBackground();
        ASSERT_TRUE(setting.waitEntered());
        opener = std::async(std::launch::async, [&] { setting.open(); });
    }
    EXPECT_EQ(setting.calls(), 1);
    opener.get();
}

} // namespace
