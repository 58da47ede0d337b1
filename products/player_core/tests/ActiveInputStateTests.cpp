/*
 * Feeds hand-made gamepad, keyboard, pointer and focus records into ActiveInputState and checks
 * which input kind is active, which pad slot is selected and when the loss of a pad is reported.
 * Times come from fixed offsets, so the tests neither sleep nor depend on the real clock. The
 * order of records carries the meaning: a press counts only after the pad was seen released, and a
 * focus change wipes that knowledge. Small builders make the records, mostly by changing one field
 * of a pad at rest.
 */
#include "tovarin/player_core/ActiveInputState.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tovarin::player_core;
using namespace std::chrono_literals;

namespace {

using Clock = ActiveInputState::Clock;
// Lies well past the clock's zero, so no test time falls close to a default-constructed time
// point.
const Clock::time_point kStart = Clock::time_point{} + 1000s;

Clock::time_point at(std::chrono::milliseconds offset) {
    return kStart + offset;
}

// The connected flag follows from the kind: only a Disconnected record clears it. Device, slot and
// name together tell pads apart in these tests.
os::StandardGamepadRecord pad(os::StandardGamepadRecordKind kind, std::uint64_t deviceId, std::uint32_t slot,
                              const char* id = "Pad") {
    os::StandardGamepadRecord record;
    record.kind = kind;
    record.deviceId = deviceId;
    record.index = slot;
    record.id = id;
    record.connected = kind != os::StandardGamepadRecordKind::Disconnected;
    return record;
}

os::StandardGamepadRecord connected(std::uint64_t deviceId, std::uint32_t slot = 0, const char* id = "Pad") {
    return pad(os::StandardGamepadRecordKind::Connected, deviceId, slot, id);
}
os::StandardGamepadRecord disconnected(std::uint64_t deviceId, std::uint32_t slot = 0,
                                       const char* id = "Pad") {
    return pad(os::StandardGamepadRecordKind::Disconnected, deviceId, slot, id);
}
// A snapshot with buttons and axes left as constructed, which the state takes as a pad at rest.
// The pressed, stick and trigger builders start from it.
os::StandardGamepadRecord rest(std::uint64_t deviceId, std::uint32_t slot = 0, const char* id = "Pad") {
    return pad(os::StandardGamepadRecordKind::Snapshot, deviceId, slot, id);
}
os::StandardGamepadRecord pressed(std::uint64_t deviceId, std::size_t button, std::uint32_t slot = 0) {
    auto record = rest(deviceId, slot);
    record.buttons[button].pressed = true;
    record.buttons[button].value = 1.0;
    return record;
}
os::StandardGamepadRecord stick(std::uint64_t deviceId, std::size_t axis, double value) {
    auto record = rest(deviceId);
    record.axes[axis] = value;
    return record;
}
os::StandardGamepadRecord trigger(std::uint64_t deviceId, double value) {
    auto record = rest(deviceId);
    // Only the analog value is set, not the pressed flag, so the value thresholds are tested on
    // their own.
    record.buttons[6].value = value;
    return record;
}

os::KeyboardEvent keyPress() {
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    return key;
}
os::InputFocusEvent focus(bool focused) {
    os::InputFocusEvent event;
    event.focused = focused;
    return event;
}

// Uses at(), so a pad that is missing from the list raises an exception and fails the test instead
// of reading past the end.
std::uint32_t maskOf(const ActiveInputState& state, std::size_t index = 0) {
    return state.knownGamepads().at(index).activeMask;
}

// A state in which pad 1 in slot 0 was there at start-up and has been seen at rest.
ActiveInputState withStartupPadAtRest() {
    ActiveInputState state(ActiveInputKind::Pointer);
    // This first record opens the start-up period, so the pad is added without becoming the active
    // input.
    state.observe(connected(1), at(0ms));
    state.observe(rest(1), at(10ms));
    return state;
}

TEST(ActiveInputState, StartupPadsAreAddedButDoNotTakeOver) {
    ActiveInputState state(ActiveInputKind::Pointer);
    state.observe(connected(1, 0), at(0ms));
    // Still inside the two seconds that began with the first record at 0 ms, so this pad does not
    // take over either.
    state.observe(connected(2, 1), at(1900ms));
    EXPECT_EQ(state.knownGamepads().size(), 2u);
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    // A slot of -1 means that no pad is selected.
    EXPECT_EQ(state.selectedGamepadSlot(), -1);

    // Later than two seconds after the first record, a new pad counts as plugged in by the user.
    EXPECT_TRUE(state.hotPlugged(at(2001ms)));
    // Device 3 sits in slot 2; the different numbers show that selection reports the slot and not
    // the device id.
    state.observe(connected(3, 2), at(2500ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
    EXPECT_EQ(state.selectedGamepadSlot(), 2);
    ASSERT_TRUE(state.selectedGamepad());
    EXPECT_EQ(state.selectedGamepad()->deviceId, 3u);
}

TEST(ActiveInputState, HotPlugWhileUnfocusedOrRightAfterADisconnectDoesNotTakeOver) {
    ActiveInputState state(ActiveInputKind::Pointer);
    state.observe(connected(1, 0), at(0ms));
    state.observe(focus(false), at(3000ms));
    // 3100 ms is past the start-up period, so the missing focus is the only thing that holds this
    // pad back.
    state.observe(connected(2, 1), at(3100ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    state.observe(focus(true), at(3200ms));

    // Re-enumeration: the pad disappears and reappears within half a second.
    state.observe(disconnected(2, 1), at(4000ms));
    // The disconnect at 4000 ms blocks take-over for half a second: 4499 ms is inside that time
    // and 4501 ms, asked below, is outside. The reconnect at 4300 ms does not start it again.
    EXPECT_FALSE(state.hotPlugged(at(4499ms)));
    state.observe(connected(2, 1), at(4300ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    EXPECT_EQ(state.selectedGamepadSlot(), -1);
    EXPECT_TRUE(state.hotPlugged(at(4501ms)));
}

TEST(ActiveInputState, HeldPadMustBeSeenReleasedBeforeAPressCounts) {
    ActiveInputState state(ActiveInputKind::Pointer);
    state.observe(connected(1), at(0ms));
    state.observe(pressed(1, 0), at(10ms));
    // A second snapshot of the same held button must not pass for a new press.
    state.observe(pressed(1, 0), at(20ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    // The release arms the pad but does not itself switch the active kind; the next press does.
    state.observe(rest(1), at(30ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    state.observe(pressed(1, 0), at(40ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
    EXPECT_EQ(state.selectedGamepadSlot(), 0);
}

TEST(ActiveInputState, StickHeldFromTheStartCountsOnlyAfterRest) {
    ActiveInputState state(ActiveInputKind::Pointer);
    state.observe(connected(1), at(0ms));
    state.observe(stick(1, 0, -0.9), at(10ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    // Buttons released: the release is noted, but stick motion alone needs a pad seen at rest.
    EXPECT_TRUE(state.knownGamepads()[0].releaseSeen);
    EXPECT_FALSE(state.knownGamepads()[0].seenAtRest);
    // A deflection of 0.1 is small enough to count as rest, so a stick need not return to exactly
    // zero.
    state.observe(stick(1, 0, 0.1), at(20ms));
    EXPECT_TRUE(state.knownGamepads()[0].seenAtRest);
    // A different axis from the one held at the start: rest is noted for the pad as a whole.
    state.observe(stick(1, 1, 0.8), at(30ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
    EXPECT_EQ(state.selectedGamepadSlot(), 0);
}

TEST(ActiveInputState, MaskUsesPressAndReleaseThresholds) {
    auto state = withStartupPadAtRest();
    constexpr std::uint32_t kTrigger = 1u << 6;
    // The order of the steps matters, because the result depends on the previous state. A value of
    // 0.5 is inactive on the way up but stays active after 0.55; 0.35 still holds, 0.349 releases,
    // and 0.54 is then too low to activate again.
    const struct {
        double value;
        bool active;
    } steps[] = {{0.5, false}, {0.55, true}, {0.5, true}, {0.35, true}, {0.349, false}, {0.54, false}};
    for (const auto& step : steps) {
        state.observe(trigger(1, step.value), at(100ms));
        EXPECT_EQ((maskOf(state) & kTrigger) != 0, step.active) << step.value;
    }
    // Each axis has two mask bits, negative first, from bit 17 on: 17 + 2 * axis, plus one for
    // positive. Axis 0 gives 17 and 18, and axis 3 negative gives 17 + 6 = 23. Every stick record
    // has its other axes at rest, so the previous bit must clear and the mask equals a single bit.
    state.observe(stick(1, 0, -0.6), at(200ms));
    EXPECT_EQ(maskOf(state), 1u << 17);
    state.observe(stick(1, 0, 0.6), at(210ms));
    EXPECT_EQ(maskOf(state), 1u << 18);
    state.observe(stick(1, 3, -0.6), at(220ms));
    EXPECT_EQ(maskOf(state), 1u << 23);
    // A value that is not a number never activates an input and is never at rest.
    state.observe(stick(1, 2, std::numeric_limits<double>::quiet_NaN()), at(230ms));
    EXPECT_EQ(maskOf(state), 0u);
}

TEST(ActiveInputState, FocusChangeRequiresRestAgain) {
    auto state = withStartupPadAtRest();
    state.observe(focus(false), at(100ms));
    EXPECT_FALSE(state.windowFocused());
    // Losing focus clears both marks, since the pad may be pressed or released while its records
    // are not evaluated.
    EXPECT_FALSE(state.knownGamepads()[0].seenAtRest);
    EXPECT_FALSE(state.knownGamepads()[0].releaseSeen);
    // Not evaluated while unfocused, so neither rest nor presses are noted.
    state.observe(rest(1), at(110ms));
    state.observe(pressed(1, 0), at(120ms));
    EXPECT_FALSE(state.knownGamepads()[0].seenAtRest);
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);

    state.observe(focus(true), at(130ms));
    // The button may have gone down while the window was unfocused, so this press is ignored until
    // a release has been seen.
    state.observe(pressed(1, 0), at(140ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    state.observe(rest(1), at(150ms));
    state.observe(pressed(1, 1), at(160ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
}

TEST(ActiveInputState, OnlyFreshKeyboardAndMouseActivitySwitchesBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto mouseMove = [](double dx, double dy) {
        os::MouseMoveEvent e;
        e.movementX = dx;
        e.movementY = dy;
        return os::InputEvent(e);
    };
    auto mouseButton = [](std::int32_t state) {
        os::MouseButtonEvent e;
        e.state = state;
        return os::InputEvent(e);
    };
    auto pointerButton = [](std::int32_t state) {
        os::PointerButtonEvent e;
        e.state = state;
        return os::InputEvent(e);
    };
    auto pointerMove = [](double dx) {
        os::PointerMoveEvent e;
        e.movementX = dx;
        return os::InputEvent(e);
    };
    // Any one of the three values is enough; a wheel event counts as idle only when step and both
    // deltas are zero.
    auto wheel = [](float step, double dx, double dy) {
        os::MouseWheelEvent e;
        e.step = step;
        e.deltaX = dx;
        e.deltaY = dy;
        return os::InputEvent(e);
    };
    // An auto-repeat comes from a key that is already held, so it must not take over from the
    // gamepad.
    auto key = [](std::int32_t state, bool repeated) {
        os::KeyboardEvent e;
        e.state = state;
        e.repeated = repeated;
        return os::InputEvent(e);
    };
    // Presses and real movement count; releases, cancels, zero movement and text events do not. A
    // NaN movement is expected to count, in line with NaN comparing unequal to zero.
    const struct {
        const char* name;
        os::InputEvent event;
        bool counts;
    } cases[] = {
        {"mouse move", mouseMove(1, 0), true},
        {"mouse move y", mouseMove(0, -2), true},
        {"mouse move NaN", mouseMove(nan, 0), true},
        {"mouse move zero", mouseMove(0, 0), false},
        {"pointer move", pointerMove(0.5), true},
        {"pointer move zero", pointerMove(0), false},
        {"mouse press", mouseButton(os::kMouseButtonPressed), true},
        {"mouse double click", mouseButton(os::kMouseButtonDoubleClick), true},
        {"mouse release", mouseButton(os::kMouseButtonReleased), false},
        {"pointer press", pointerButton(os::kPointerButtonPressed), true},
        {"pointer cancel", pointerButton(os::kPointerButtonCancelled), false},
        {"pointer release", pointerButton(os::kPointerButtonReleased), false},
        {"wheel step", wheel(1.0f, 0, 0), true},
        {"wheel delta x", wheel(0.0f, 3, 0), true},
        {"wheel delta y", wheel(0.0f, 0, -3), true},
        {"wheel zero", wheel(0.0f, 0, 0), false},
        {"key press", key(os::kKeyPressed, false), true},
        {"key repeat", key(os::kKeyPressed, true), false},
        {"key release", key(os::kKeyReleased, false), false},
        {"character", os::InputEvent(os::InputCharacterEvent{}), false},
        {"composition", os::InputEvent(os::TextCompositionEvent{}), false},
        {"editing", os::InputEvent(os::EditingCommandEvent{}), false},
        {"pointer left", os::InputEvent(os::WindowPointerLeftEvent{}), false},
    };
    for (const auto& c : cases) {
        // Starts as Gamepad so that a switch to Pointer is visible, and is made anew for each row
        // so that one event cannot affect the next.
        ActiveInputState state(ActiveInputKind::Gamepad);
        state.observe(c.event, at(0ms));
        EXPECT_EQ(state.activeKind(), c.counts ? ActiveInputKind::Pointer : ActiveInputKind::Gamepad)
            << c.name;

        // Nothing counts while the window is unfocused.
        ActiveInputState unfocused(ActiveInputKind::Gamepad);
        // Focus has to be lost before the event arrives, or the event would switch the kind first.
        unfocused.observe(focus(false), at(0ms));
        unfocused.observe(c.event, at(1ms));
        EXPECT_EQ(unfocused.activeKind(), ActiveInputKind::Gamepad) << c.name;
    }
}

TEST(ActiveInputState, LosingTheOnlyPadInUseSettlesOnceAfterHalfASecond) {
    auto state = withStartupPadAtRest();
    state.observe(pressed(1, 0), at(100ms));
    ASSERT_EQ(state.activeKind(), ActiveInputKind::Gamepad);

    state.observe(disconnected(1), at(1000ms));
    // The kind falls back at once; only the report through settle waits.
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Pointer);
    EXPECT_EQ(state.selectedGamepadSlot(), -1);
    EXPECT_TRUE(state.knownGamepads().empty());
    // The loss at 1000 ms becomes final after 500 ms, so 1499 ms is too early and 1501 ms reports
    // it. That report is given once, which is why the call at 2000 ms returns false again.
    EXPECT_FALSE(state.settle(at(1499ms)));
    EXPECT_TRUE(state.settle(at(1501ms)));
    EXPECT_FALSE(state.settle(at(2000ms)));
}

TEST(ActiveInputState, PluggingBackInOrUsingTheKeyboardCancelsAPendingLoss) {
    {
        auto state = withStartupPadAtRest();
        state.observe(pressed(1, 0), at(100ms));
        state.observe(disconnected(1), at(1000ms));
        // The pad was in use when it vanished, so its return 200 ms later makes it active again
        // without a press. A pad that was not in use gets no such treatment in the re-enumeration
        // test above.
        state.observe(connected(1), at(1200ms));
        EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
        EXPECT_FALSE(state.settle(at(3000ms)));
    }
    {
        auto state = withStartupPadAtRest();
        state.observe(pressed(1, 0), at(100ms));
        state.observe(disconnected(1), at(1000ms));
        // Pointer is already the active kind here, so the key press changes only the pending loss.
        state.observe(keyPress(), at(1100ms));
        // 3000 ms is far past the deadline of 1500 ms, so false here means the loss was cancelled
        // and not merely early.
        EXPECT_FALSE(state.settle(at(3000ms)));
    }
    {
        // A pad that was not in use is lost silently.
        auto state = withStartupPadAtRest();
        // No button was pressed before, so Pointer was still active and there is no loss to
        // announce.
        state.observe(disconnected(1), at(1000ms));
        EXPECT_FALSE(state.settle(at(3000ms)));
    }
}

TEST(ActiveInputState, DisconnectOfAnUnknownPadChangesNothing) {
    auto state = withStartupPadAtRest();
    state.observe(pressed(1, 0), at(100ms));
    state.observe(disconnected(9), at(3000ms));
    // Device and slot match the known pad but the name does not, so the record belongs to another
    // pad and must not remove this one.
    state.observe(disconnected(1, 0, "Other name"), at(3000ms));
    EXPECT_EQ(state.knownGamepads().size(), 1u);
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
    // The disconnect time was not touched, so a pad plugged in now is still a user's plug-in.
    EXPECT_TRUE(state.hotPlugged(at(3001ms)));
}

TEST(ActiveInputState, NewPadInAnOccupiedSlotReplacesTheOldOne) {
    auto state = withStartupPadAtRest();
    state.observe(pressed(1, 0), at(100ms));
    ASSERT_EQ(state.selectedGamepadSlot(), 0);
    // A plain snapshot, without a Connected record, is enough to replace the pad in its slot. The
    // selection belonged to device 1 and is dropped; it does not pass to the newcomer.
    state.observe(rest(2, 0), at(200ms));
    ASSERT_EQ(state.knownGamepads().size(), 1u);
    EXPECT_EQ(state.knownGamepads()[0].identity.deviceId, 2u);
    EXPECT_EQ(state.selectedGamepadSlot(), -1);
    // The same device under another name counts as another pad too.
    state.observe(rest(2, 0, "Renamed"), at(300ms));
    ASSERT_EQ(state.knownGamepads().size(), 1u);
    EXPECT_EQ(state.knownGamepads()[0].gamepadId, "Renamed");
}

TEST(ActiveInputState, RemovingTheSelectedPadOfTwoKeepsTheGamepadKind) {
    ActiveInputState state(ActiveInputKind::Pointer);
    state.observe(connected(1, 0), at(0ms));
    // Both pads arrive during start-up, so neither is selected until the press at 20 ms.
    state.observe(connected(2, 1), at(0ms));
    state.observe(rest(1, 0), at(10ms));
    state.observe(pressed(1, 0), at(20ms));
    ASSERT_EQ(state.selectedGamepadSlot(), 0);
    // The pad in slot 1 remains, so Gamepad stays the active kind, but that pad is not selected in
    // place of the lost one.
    state.observe(disconnected(1, 0), at(30ms));
    EXPECT_EQ(state.activeKind(), ActiveInputKind::Gamepad);
    EXPECT_EQ(state.selectedGamepadSlot(), -1);
    // Half a second after the disconnect would be 530 ms. At 5000 ms nothing is reported, because
    // a loss is pending only when no pad is left.
    EXPECT_FALSE(state.settle(at(5000ms)));
}

} // namespace
