/*
 * Feeds a GamepadKeyboardMap hand-built pad records and keyboard events and compares the key edges
 * it answers, written as pairs of state and code with 1 for a press and 0 for a release. The
 * fixture binds two buttons to KeyZ, one to KeyX and the first stick to WASD, then connects a pad
 * and sends it at rest. The map remembers what is held, so the order of calls matters: an
 * expectation is the change since the calls before it, not the whole set of held keys.
 */
#include "tovarin/game_host/GamepadKeyboardMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovarin::game_host {
namespace {

using Keys = std::vector<std::pair<std::int32_t, std::string>>;

// Keeps the order of the events, so a comparison checks the order of the edges as well as their
// content.
Keys keysOf(const std::vector<os::KeyboardEvent>& events) {
    Keys keys;
    for (const os::KeyboardEvent& event : events) {
        keys.emplace_back(event.state, event.code);
    }
    return keys;
}

// The slots run up, down, left, right. Pushing x above zero gives KeyD and y above zero gives
// KeyS, since y grows downwards.
std::array<bundle_loader::TouchKey, 4> wasd() {
    return {bundle_loader::TouchKey{"KeyW", "w", "up"}, bundle_loader::TouchKey{"KeyS", "s", "down"},
            bundle_loader::TouchKey{"KeyA", "a", "left"}, bundle_loader::TouchKey{"KeyD", "d", "right"}};
}

// Buttons and axes keep their defaults, which stand for a pad at rest. Tests that need another
// device change deviceId afterwards.
os::StandardGamepadRecord padRecord(os::StandardGamepadRecordKind kind = os::StandardGamepadRecordKind::Snapshot) {
    os::StandardGamepadRecord record;
    record.kind = kind;
    record.deviceId = 9;
    record.id = "pad";
    record.index = 0;
    record.connected = kind != os::StandardGamepadRecordKind::Disconnected;
    return record;
}

// The key text is "z" whatever the code is, so only state and code tell these events apart in the
// tests.
os::KeyboardEvent key(std::int32_t state, std::string code, std::uint64_t source = 1, bool repeated = false) {
    os::KeyboardEvent event;
    event.state = state;
    event.code = std::move(code);
    event.key = "z";
    event.repeated = repeated;
    event.identity.window = 1;
    event.identity.source = source;
    return event;
}

class GamepadKeyboardMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        GamepadKeyboardMap::Sticks sticks;
        sticks[0] = wasd();
        map_.configure({{0, "KeyZ", "z"}, {1, "KeyZ", "z"}, {2, "KeyX", "x"}}, sticks);
        (void)map_.gamepad(padRecord(os::StandardGamepadRecordKind::Connected));
        EXPECT_TRUE(map_.gamepad(padRecord()).empty()); // at rest: arms
    }

    // Sends a whole snapshot with no button pressed, so the answer holds only the edges between
    // this stick position and the last one.
    Keys stick(double x, double y) {
        os::StandardGamepadRecord record = padRecord();
        record.axes[0] = x;
        record.axes[1] = y;
        return keysOf(map_.gamepad(record));
    }

    GamepadKeyboardMap map_;
};

TEST_F(GamepadKeyboardMapTest, ButtonAndPhysicalKeyShareOneKeyPress) {
    os::StandardGamepadRecord held = padRecord();
    held.buttons[0].pressed = true;
    EXPECT_EQ(keysOf(map_.gamepad(held)), (Keys{{1, "KeyZ"}}));
    // The button already holds KeyZ, so the physical press is swallowed: no event is answered, but
    // the map notes the keyboard as a second holder.
    EXPECT_FALSE(map_.keyboard(key(1, "KeyZ")));
    EXPECT_TRUE(map_.gamepad(padRecord()).empty()); // the keyboard still holds Z
    const auto release = map_.keyboard(key(0, "KeyZ"));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->state, 0);
}

TEST_F(GamepadKeyboardMapTest, TwoButtonsOnOneCodePressOnceAndReleaseWithTheLast) {
    os::StandardGamepadRecord record = padRecord();
    record.buttons[0].pressed = true;
    EXPECT_EQ(keysOf(map_.gamepad(record)), (Keys{{1, "KeyZ"}}));
    record.buttons[1].pressed = true;
    EXPECT_TRUE(map_.gamepad(record).empty());
    record.buttons[0].pressed = false;
    EXPECT_TRUE(map_.gamepad(record).empty());
    record.buttons[1].pressed = false;
    EXPECT_EQ(keysOf(map_.gamepad(record)), (Keys{{0, "KeyZ"}}));
}

TEST_F(GamepadKeyboardMapTest, StickHasDeadZoneEngageRadiusAndHysteresis) {
    EXPECT_TRUE(stick(0.3, 0.0).empty()); // below the engage radius
    EXPECT_EQ(stick(0.5, 0.0), (Keys{{1, "KeyD"}}));
    EXPECT_TRUE(stick(0.3, 0.0).empty()); // kept down to the dead zone
    // Turning towards down keeps right until more than 45 degrees from it.
    const double a = 40.0 * M_PI / 180.0;
    // At 40 degrees the stick is at about (0.38, 0.32), well off centre on both axes, and still no
    // KeyS is pressed.
    EXPECT_TRUE(stick(0.5 * std::cos(a), 0.5 * std::sin(a)).empty());
    const double b = 50.0 * M_PI / 180.0;
    // At 50 degrees, about (0.32, 0.38), KeyS joins. KeyD has no edge because it stays held.
    EXPECT_EQ(stick(0.5 * std::cos(b), 0.5 * std::sin(b)), (Keys{{1, "KeyS"}})); // right and down
    // 0.18 is inside the dead zone while 0.3 was not, so both directions are released together.
    EXPECT_EQ(stick(0.18, 0.0), (Keys{{0, "KeyD"}, {0, "KeyS"}}));
}

// The fixture has already armed the stick, and the second Connected record undoes that. A push
// gives no key until a snapshot at rest has been seen.
TEST_F(GamepadKeyboardMapTest, PadConnectedWithStickPushedWaitsForRest) {
    os::StandardGamepadRecord connected = padRecord(os::StandardGamepadRecordKind::Connected);
    connected.axes[0] = 0.9;
    (void)map_.gamepad(connected);
    os::StandardGamepadRecord pushed = padRecord();
    pushed.axes[0] = 0.9;
    EXPECT_TRUE(map_.gamepad(pushed).empty());
    EXPECT_TRUE(map_.gamepad(padRecord()).empty());
    EXPECT_EQ(keysOf(map_.gamepad(pushed)), (Keys{{1, "KeyD"}}));
}

TEST_F(GamepadKeyboardMapTest, SuspensionReleasesPadKeysAndKeyboardKeysOnlyWhenAsked) {
    os::StandardGamepadRecord record = padRecord();
    record.buttons[2].pressed = true;
    (void)map_.gamepad(record);
    (void)map_.keyboard(key(1, "KeyZ"));
    EXPECT_EQ(keysOf(map_.suspend(false, {})), (Keys{{0, "KeyX"}}));
    EXPECT_TRUE(map_.suspended());
    EXPECT_TRUE(map_.gamepad(record).empty()); // suspended: held codes stay released
    // Suspending again while suspended still releases the keyboard's KeyZ, which the first call
    // had left held.
    EXPECT_EQ(keysOf(map_.suspend(true, {})), (Keys{{0, "KeyZ"}}));
}

TEST_F(GamepadKeyboardMapTest, DisconnectOfAnotherDeviceLeavesThePadAndEdgesComeInCodeOrder) {
    os::StandardGamepadRecord record = padRecord();
    record.buttons[0].pressed = true;
    record.buttons[2].pressed = true;
    record.axes[0] = -0.9;
    // This comes to -0.0001, a push up far too slight to add KeyW to KeyA.
    record.axes[1] = -0.9 * 0 - 0.0001;
    EXPECT_EQ(keysOf(map_.gamepad(record)), (Keys{{1, "KeyA"}, {1, "KeyX"}, {1, "KeyZ"}}));
    os::StandardGamepadRecord other = padRecord(os::StandardGamepadRecordKind::Disconnected);
    other.deviceId = 99;
    EXPECT_TRUE(map_.gamepad(other).empty());
    EXPECT_EQ(keysOf(map_.gamepad(padRecord(os::StandardGamepadRecordKind::Disconnected))),
              (Keys{{0, "KeyA"}, {0, "KeyX"}, {0, "KeyZ"}}));
}

TEST(GamepadKeyboardMap, UnboundCodesAndUnconfiguredMapPassThrough) {
    GamepadKeyboardMap empty;
    EXPECT_FALSE(empty.enabled());
    const auto passed = empty.keyboard(key(1, "KeyQ", 1, true));
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->repeated);
    EXPECT_TRUE(empty.gamepad(padRecord()).empty());
    GamepadKeyboardMap map;
    map.configure({{0, "KeyZ", "z"}}, {});
    // Having a binding for KeyZ does not affect KeyQ: its repeated press and its release both get
    // through.
    EXPECT_TRUE(map.keyboard(key(1, "KeyQ", 1, true)));
    EXPECT_TRUE(map.keyboard(key(0, "KeyQ")));
}

} // namespace
} // namespace tovarin::game_host
