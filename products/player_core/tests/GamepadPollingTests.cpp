/*
 * Polls SDL's virtual joysticks through GamepadPolling and compares the records that come back
 * when polls succeed, when one fails, and when a pad is attached before or after the source
 * starts. The fixture starts and stops SDL's joystick subsystem around each test, so pads and
 * sources are made as locals of the test body and are gone before the subsystem stops. Times are
 * passed in by hand, which lets a test choose a good or a failing poll.
 */
#include "tovarin/player_core/GamepadPolling.h"

#include <SDL3/SDL.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

// SDL's own virtual joysticks stand in for hardware; a poll at a time behind the pads' last sample
// is how the source fails here.

namespace {

using tovarin::player_core::GamepadPolling;
using Kind = os::StandardGamepadRecordKind;

class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        // Level and message only, so a test can check the severity along with the text.
        sink->set_pattern("%l|%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    }
    // Runs before the members are destroyed, so the default logger no longer writes to stream_
    // when that goes away.
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

class VirtualPad {
public:
    VirtualPad() {
        SDL_VirtualJoystickDesc desc;
        // Clears the struct and records its size, which SDL checks on attaching; it must come
        // before the fields are filled in.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = "Test Pad";
        id_ = SDL_AttachVirtualJoystick(&desc);
        // Zero is SDL's invalid id. Throwing here also means that the destructor does not run, so
        // nothing is detached that was never attached.
        if (id_ == 0) throw std::runtime_error(std::string("virtual joystick: ") + SDL_GetError());
    }
    ~VirtualPad() { SDL_DetachVirtualJoystick(id_); }
    // A copy would detach the same joystick a second time.
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

private:
    SDL_JoystickID id_ = 0;
};

class GamepadPollingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Hints go before the subsystem starts, because SDL picks its joystick drivers then.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_JOYSTICK)) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }
};

TEST_F(GamepadPollingTest, AFailingPollDisconnectsEveryPadLogsOnceAndEndsGamepadInput) {
    struct Case {
        const char* name;
        double failingNow;
        const char* reason;
    };
    // The good poll below is at 10.0, so 5.0 runs backwards, while NaN fails the check on the
    // value itself.
    for (const Case& c : {Case{"time behind the pads", 5.0, "SDL gamepad timestamps must be monotonic per slot"},
                          Case{"time not a number", std::nan(""), "SDL gamepad timestamp must be finite and non-negative"}}) {
        SCOPED_TRACE(c.name);
        VirtualPad first, second;
        GamepadPolling pads(std::make_unique<os::SdlStandardGamepadSource>());
        ASSERT_EQ(pads.poll(10.0, false, true).size(), 4u) << "two connections and two snapshots";

        // Capturing starts after the good poll, so the text compared below comes from the failing
        // poll and the one after it.
        CapturedLog log;
        std::vector<os::StandardGamepadRecord> records;
        ASSERT_NO_THROW(records = pads.poll(c.failingNow, false, true));
        ASSERT_EQ(records.size(), 2u);
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            EXPECT_EQ(records[slot].kind, Kind::Disconnected);
            EXPECT_EQ(records[slot].index, slot);
            EXPECT_FALSE(records[slot].connected);
            // The time of the last good poll, not the failing one, so a record never carries a
            // time that runs backwards or is not a number.
            EXPECT_EQ(records[slot].timestamp, 10.0);
        }
        EXPECT_FALSE(pads.active());
        // The failure is final: both pads are still attached and 20.0 is a valid time, yet nothing
        // is reported and no second warning is logged.
        EXPECT_TRUE(pads.poll(20.0, false, true).empty());
        EXPECT_EQ(log.text(), std::string("warning|Gamepad input unavailable; keyboard/mouse remain active: ") +
                                  c.reason + "\n");
    }
}

TEST_F(GamepadPollingTest, GoodPollsPassThroughAndAnEmptyPollingHasNoRecords) {
    GamepadPolling none;
    EXPECT_FALSE(none.active());
    EXPECT_TRUE(none.poll(1.0, false, true).empty());

    VirtualPad pad;
    GamepadPolling pads(std::make_unique<os::SdlStandardGamepadSource>());
    ASSERT_EQ(pads.poll(1.0, false, true).size(), 2u);
    // The connection is reported once, so the second poll returns the snapshot alone.
    ASSERT_EQ(pads.poll(1.0, false, true).size(), 1u) << "equal times are accepted";
    EXPECT_TRUE(pads.active());
}

// The shell starts its source only once the first frame is on screen: a pad plugged in before that
// must be reported just as one plugged in after the start.
TEST_F(GamepadPollingTest, APadPluggedInBeforeTheSourceStartsIsReportedAsOnePluggedInAfterIt) {
    // Leaves out the timestamps, which differ by design: one pad is polled at 1.0, the other at
    // 2.0.
    const auto summary = [](const std::vector<os::StandardGamepadRecord>& records) {
        std::vector<std::tuple<Kind, std::string, std::uint32_t, bool>> out;
        for (const auto& r : records) out.emplace_back(r.kind, r.id, r.index, r.connected);
        return out;
    };
    std::vector<os::StandardGamepadRecord> before;
    {
        // Detached at the end of this block, so the second half starts with no pad attached.
        auto pad = std::make_unique<VirtualPad>();
        GamepadPolling pads(std::make_unique<os::SdlStandardGamepadSource>());
        before = pads.poll(1.0, false, true);
    }
    std::vector<os::StandardGamepadRecord> after;
    {
        GamepadPolling pads(std::make_unique<os::SdlStandardGamepadSource>());
        // This empty poll starts the source before the pad exists, which makes the pad below a
        // later arrival.
        ASSERT_TRUE(pads.poll(1.0, false, true).empty());
        auto pad = std::make_unique<VirtualPad>();
        after = pads.poll(2.0, false, true);
    }
    ASSERT_EQ(before.size(), 2u) << "a connection and a snapshot";
    EXPECT_EQ(before[0].kind, Kind::Connected);
    EXPECT_EQ(summary(before), summary(after));
    // Bounded by both sizes, since a failed comparison above does not stop the test.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        EXPECT_EQ(before[i].axes, after[i].axes);
        EXPECT_EQ(before[i].buttonLabels, after[i].buttonLabels);
    }
}

} // namespace
