/*
 * Drives the audio device supervisor against a fake core and checks when it resumes or reopens the
 * device and what it logs. The tests set the fake's fields, call service() with time points
 * reckoned from t0_ and then read the fake's counters, so no test sleeps. The fixture swaps the
 * default logger for one that collects lines in memory.
 */
#include "tovarin/game_host/AudioDeviceSupervisor.h"

#include "os/Expected.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace tovarin::game_host {
namespace {

using namespace std::chrono_literals;

// Derives from nothing, so service() depends on these member names and signatures alone. Resuming
// clears the hold, but recovering leaves healthy as it was, so a test decides when the device is
// well again.
struct FakeCore {
    std::uint64_t takeovers = 0;
    std::uint8_t cause = 1;
    bool healthy = true;
    bool held = false;
    bool recoverFails = false;
    int resumes = 0;
    int recoveries = 0;

    std::uint64_t renderStallTakeovers() const { return takeovers; }
    std::uint8_t lastRenderTakeoverCause() const { return cause; }
    bool deviceHealthy() const { return healthy; }
    bool deviceSuspendHeld() const { return held; }
    os::Expected<void, std::string> resumeDevice() {
        ++resumes;
        held = false;
        return {};
    }
    os::Expected<void, std::string> recoverDevice() {
        ++recoveries;
        if (recoverFails) {
            return os::Unexpected(std::string("no device"));
        }
        return {};
    }
};

struct Lines : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& message) override {
        // The payload is the bare message without time or level, which lets the tests compare
        // whole strings. It is only a view into the logger's buffer, so the text has to be copied.
        lines.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}
};

class AudioSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("audio", lines_));
    }
    // The default logger is shared by the whole process; without this, later tests would go on
    // logging into this fixture's sink.
    void TearDown() override { spdlog::set_default_logger(previous_); }

    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
    std::shared_ptr<spdlog::logger> previous_;
    AudioDeviceSupervisor supervisor_;
    FakeCore core_;
    AudioDeviceSupervisor::Clock::time_point t0_ = AudioDeviceSupervisor::Clock::now();
};

TEST_F(AudioSupervisorTest, StallsInARowDoubleTheBackOff) {
    for (int i = 0; i < 3; ++i) {
        // Each raised counter is one new stall. The back-off goes 2, 4, 8 s over the three rounds,
        // and the stall at 10 s arrives when the first 2 s are long over, yet no resume may be
        // counted by the check at 27 s.
        ++core_.takeovers;
        core_.held = true;
        supervisor_.service(core_, t0_ + std::chrono::seconds(10 * i));
    }
    EXPECT_EQ(supervisor_.streak(), 3);
    EXPECT_EQ(supervisor_.backOff(), 8s);
    ASSERT_EQ(lines_->lines.size(), 3u);
    EXPECT_EQ(lines_->lines[0], "the audio command ring was full and the render thread made no progress; holding the device");
    EXPECT_EQ(lines_->lines[1],
              "the audio command ring was full and the render thread made no progress; holding the device (2 in a row; "
              "next reopen in 4 s)");
    // Resumed 8 s after the last stall, not before.
    supervisor_.service(core_, t0_ + 27s);
    EXPECT_EQ(core_.resumes, 0);
    supervisor_.service(core_, t0_ + 28s);
    EXPECT_EQ(core_.resumes, 1);
}

TEST_F(AudioSupervisorTest, StreakCapsAtSixAndRestartsAfterTwoMinutes) {
    // Seven stalls one second apart would give 2^7 = 128 s without a cap; held at six, the
    // back-off is 2^6 = 64 s.
    for (int i = 0; i < 7; ++i) {
        ++core_.takeovers;
        supervisor_.service(core_, t0_ + std::chrono::seconds(i));
    }
    EXPECT_EQ(supervisor_.streak(), 6);
    EXPECT_EQ(supervisor_.backOff(), 64s);
    ++core_.takeovers;
    // The seventh stall was at 6 s, so this one follows after 121 s of quiet and counts as the
    // first of a new row.
    supervisor_.service(core_, t0_ + 6s + 121s);
    EXPECT_EQ(supervisor_.streak(), 1);
}

TEST_F(AudioSupervisorTest, UnhealthyDeviceIsReopenedAfterItsGraceOnly) {
    core_.healthy = false;
    supervisor_.service(core_, t0_);
    supervisor_.service(core_, t0_ + 1500ms);
    // Healthy again after 1.6 s, inside the 2 s grace, so no reopening is due and the next fault
    // starts a grace of its own.
    core_.healthy = true;
    supervisor_.service(core_, t0_ + 1600ms);
    EXPECT_EQ(core_.recoveries, 0);

    core_.healthy = false;
    core_.recoverFails = true;
    supervisor_.service(core_, t0_ + 2s);
    // The fault was first seen at 2 s, so the grace ends exactly here and the first attempt is
    // made, which fails.
    supervisor_.service(core_, t0_ + 4s);
    EXPECT_EQ(core_.recoveries, 1);
    // The next attempt waits out the 5 s hold and a fresh 2 s grace.
    supervisor_.service(core_, t0_ + 8s);
    // The hold ends at 4 + 5 = 9 s, which alone must not cause an attempt; the new grace then runs
    // out at 9 + 2 = 11 s.
    supervisor_.service(core_, t0_ + 9s);
    EXPECT_EQ(core_.recoveries, 1);
    supervisor_.service(core_, t0_ + 10s);
    supervisor_.service(core_, t0_ + 11s);
    EXPECT_EQ(core_.recoveries, 2);
    EXPECT_EQ(lines_->lines.back(), "Audio device reopen failed; retrying periodically");
}

} // namespace
} // namespace tovarin::game_host
