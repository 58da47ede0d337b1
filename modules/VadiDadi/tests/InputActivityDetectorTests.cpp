/*
 * Pins down which input events InputActivityDetector reports as user activity and which gamepad
 * records it dismisses as noise. Two helpers build gamepad records, and the tests feed them to
 * observe in sequence. Order matters because the detector judges a record against a baseline kept
 * from earlier ones, so the expected results belong to whole sequences rather than single records.
 */
#include "tovarin/game_host/InputActivityDetector.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tovarin::game_host {
namespace {

using Kind = os::StandardGamepadRecordKind;

// Varies one stick axis, one analogue button and one face button, always in slot 0, so only the id
// can tell two pads apart. The connected flag follows from the kind.
os::StandardGamepadRecord pad(Kind kind, double axis0 = 0.0, double trigger = 0.0, bool facePressed = false,
                              const char* id = "pad") {
    os::StandardGamepadRecord r;
    r.kind = kind;
    r.id = id;
    r.index = 0;
    r.connected = kind != Kind::Disconnected;
    r.axes[0] = axis0;
    r.buttons[6].value = trigger;
    r.buttons[0].pressed = facePressed;
    r.buttons[0].value = facePressed ? 1.0 : 0.0;
    return r;
}

os::StandardGamepadRecord state(double axis0, double trigger = 0.0, bool facePressed = false) {
    return pad(Kind::Snapshot, axis0, trigger, facePressed);
}

TEST(InputActivityDetector, EveryNonGamepadEventIsActivity) {
    // One detector serves all four events, which include a key release and the pointer leaving, so
    // activity is not limited to presses and moves.
    InputActivityDetector detector;
    os::KeyboardEvent release;
    release.state = os::kKeyReleased;
    os::InputFocusEvent focus;
    const std::vector<os::InputEvent> events{os::MouseMoveEvent{}, release, focus, os::WindowPointerLeftEvent{}};
    for (const os::InputEvent& event : events) {
        EXPECT_TRUE(detector.observe(event)) << "variant index " << event.index();
    }
}

TEST(InputActivityDetector, GamepadRecordsCountOnlyForHeldButtonsOrClearMoves) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<os::StandardGamepadRecord> records;
        std::vector<bool> expected;
    };
    // Distance alone does not decide: 0.2 to 0.3 counts while 0.1 to 0.2, an equal step, does not.
    // A first record is judged against rest, so 0.5 counts at once but 0.2 does not. In the last
    // case the axis stays at 0.5, yet the new id makes it count again.
    const Case cases[] = {
        {"connect and disconnect always count", {pad(Kind::Disconnected), pad(Kind::Connected)}, {true, true}},
        {"first state at rest stores a baseline only", {state(0.2), state(0.2)}, {false, false}},
        {"axis 0.2 to 0.3 crosses the active radius", {state(0.2), state(0.3)}, {false, true}},
        {"axis 0.1 to 0.2 stays inside it", {state(0.1), state(0.2)}, {false, false}},
        {"trigger to 0.08 is noise", {state(0.0), state(0.0, 0.08)}, {false, false}},
        {"trigger to 0.12 counts", {state(0.0), state(0.0, 0.12)}, {false, true}},
        {"a held face button counts on every record",
         {state(0.0, 0.0, true), state(0.0, 0.0, true), state(0.0, 0.0, true)},
         {true, true, true}},
        {"drift accumulates against the last active state",
         {state(0.3, 0.0, true), state(0.31), state(0.33), state(0.35), state(0.37)},
         // The release counts (pressed flag changed); from 0.31 on, the change passes 0.05 at 0.37.
         {true, true, false, false, true}},
        {"a non-finite axis keeps the stored value", {state(0.5), state(nan)}, {true, false}},
        {"another pad in the same slot starts over", {state(0.5), pad(Kind::Snapshot, 0.5, 0.0, false, "other")},
         {true, true}},
    };
    for (const Case& c : cases) {
        // A fresh detector per case keeps one sequence's baseline from affecting the next.
        InputActivityDetector detector;
        // ASSERT leaves the test on a mismatch, so the loop below cannot index past the expected
        // results.
        ASSERT_EQ(c.records.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(detector.observe(c.records[i]), c.expected[i]) << c.name << ", record " << i;
        }
    }
}

TEST(InputActivityDetector, ResetAndMatchingDisconnectForgetTheBaseline) {
    InputActivityDetector detector;
    EXPECT_TRUE(detector.observe(state(0.5)));
    // An unchanged 0.5 is quiet now, which shows that the first record became the baseline.
    EXPECT_FALSE(detector.observe(state(0.5)));
    detector.reset();
    EXPECT_TRUE(detector.observe(state(0.5))); // judged against rest again

    // The disconnect itself counts even though its id does not match the stored pad.
    EXPECT_TRUE(detector.observe(pad(Kind::Disconnected, 0.5, 0.0, false, "other")));
    EXPECT_FALSE(detector.observe(state(0.5))); // another id's disconnect left the baseline alone
    EXPECT_TRUE(detector.observe(pad(Kind::Disconnected, 0.5)));
    // The same 0.5 counts once more because the disconnect with the matching id dropped the
    // baseline.
    EXPECT_TRUE(detector.observe(state(0.5)));
}

} // namespace
} // namespace tovarin::game_host
