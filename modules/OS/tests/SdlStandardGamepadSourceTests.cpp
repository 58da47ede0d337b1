/*
 * Drives the SDL gamepad source with virtual devices and checks the records it emits: their order,
 * slots, mapped state, timestamps and failures. A test sets buttons and axes on a pad, an SDL
 * update turns them into state and queued events, and a poll turns those into Disconnected,
 * Connected and Snapshot records. The poll runs an update of its own, so a test calls report()
 * itself only when it needs several separate changes between two polls. The fixture owns the
 * source and the pads and keeps the joystick subsystem alive around both.
 */
#include "os/SdlStandardGamepadSource.h"

#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The gamepads here are SDL's own virtual joysticks: they go through SDL's real device list,
// gamepad mapping, state and event queue, so the source sees them as it sees hardware.

namespace {

using Kind = os::StandardGamepadRecordKind;
using Records = std::vector<os::StandardGamepadRecord>;

// The defaults describe a gamepad without vendor or product ids. Tests fill the fields by
// position, so their order matters.
struct PadDescription {
    const char* name = "Test Pad";
    Uint16 vendorId = 0;
    Uint16 productId = 0;
    SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMEPAD;
};

// A virtual joystick whose every button and axis is a gamepad button and axis of the same number.
class VirtualPad {
public:
    // Attaching only makes the device known to SDL. It must also be opened, because the calls that
    // set virtual buttons and axes take an open joystick and not an id.
    explicit VirtualPad(const PadDescription& description = {}) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = static_cast<Uint16>(description.type);
        desc.vendor_id = description.vendorId;
        desc.product_id = description.productId;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = description.name;
        id_ = SDL_AttachVirtualJoystick(&desc);
        if (id_ == 0) throw std::runtime_error(std::string("virtual joystick: ") + SDL_GetError());
        joystick_ = SDL_OpenJoystick(id_);
        if (joystick_ == nullptr) throw std::runtime_error(std::string("open joystick: ") + SDL_GetError());
    }
    ~VirtualPad() { unplug(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    SDL_JoystickID id() const { return id_; }
    int instance() const { return static_cast<int>(id_); }

    // This and axis() only store a value on the device; SDL's state follows at the next update. A
    // press and a release with no update between them therefore leave no trace.
    void button(SDL_GamepadButton button, bool down) { SDL_SetJoystickVirtualButton(joystick_, button, down); }
    void axis(SDL_GamepadAxis axis, Sint16 value) { SDL_SetJoystickVirtualAxis(joystick_, axis, value); }

    // One hardware report: what the device holds now becomes SDL's state and queued events.
    static void report() { SDL_UpdateJoysticks(); }

    // Closes the handle before the device is detached. The null handle marks the pad as unplugged,
    // so the destructor may call this again, while id_ is kept so that tests can still match later
    // records against it.
    void unplug() {
        if (joystick_ == nullptr) return;
        SDL_CloseJoystick(joystick_);
        SDL_DetachVirtualJoystick(id_);
        joystick_ = nullptr;
    }

private:
    SDL_JoystickID id_ = 0;
    SDL_Joystick* joystick_ = nullptr;
};

class SdlStandardGamepadSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the virtual devices of each test: no HIDAPI probing of whatever is plugged in.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        // The dummy driver needs no display, should video be started.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        // The joystick subsystem is held by the test so that virtual devices outlive the source.
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_JOYSTICK)) << SDL_GetError();
        source = std::make_unique<os::SdlStandardGamepadSource>();
    }

    // The order matters: the source closes its gamepads first, then the pads detach their devices,
    // and SDL's joysticks are released last because both earlier steps still call into SDL.
    void TearDown() override {
        source.reset();
        pads.clear();
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // A fresh source with no devices, for one case of a table.
    void restart() {
        source.reset();
        pads.clear();
        source = std::make_unique<os::SdlStandardGamepadSource>();
    }

    // The reference stays valid when more pads are plugged, since the vector holds pointers and
    // the pads themselves do not move. The source learns of the pad only at its next poll or
    // through connect().
    VirtualPad& plug(const PadDescription& description = {}) {
        pads.push_back(std::make_unique<VirtualPad>(description));
        return *pads.back();
    }

    // Every record the source emits must pass the checks of the DOM's input port.
    Records poll(double now, bool reannounce = false, bool includeInput = true) {
        Records records = source->poll(now, reannounce, includeInput);
        for (const auto& record : records) {
            // These checks are non-fatal because Google Test's fatal assertions cannot be used in
            // a function that returns a value.
            EXPECT_EQ(os::standardGamepadRecordViolation(record), std::nullopt);
            EXPECT_EQ(record.timestamp, now);
            EXPECT_EQ(record.timestampSource, os::kGamepadTimestampIsSamplingTime);
        }
        return records;
    }

    // TearDown resets both members by hand. Left to automatic destruction, the pads would go
    // before the source, and both only after the joystick subsystem had been released.
    std::unique_ptr<os::SdlStandardGamepadSource> source;
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

// The part of a record that the ordering tests compare. Whether it should read as connected
// follows from the kind.
struct Shape {
    Kind kind;
    std::uint32_t index;
    SDL_JoystickID device;
};

// Order counts, since records are compared position by position. The size is a fatal check so that
// the loop cannot index past the end; it ends this helper, not the calling test.
void expectShapes(const Records& records, const std::vector<Shape>& expected) {
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(records[i].kind, expected[i].kind);
        EXPECT_EQ(records[i].index, expected[i].index);
        EXPECT_EQ(records[i].deviceId, expected[i].device);
        EXPECT_EQ(records[i].connected, expected[i].kind != Kind::Disconnected);
    }
}

// The standard indices whose button reads pressed.
std::vector<std::size_t> pressedButtons(const os::StandardGamepadRecord& record) {
    std::vector<std::size_t> pressed;
    for (std::size_t i = 0; i < record.buttons.size(); ++i) {
        if (record.buttons[i].pressed) pressed.push_back(i);
    }
    return pressed;
}

// Whole buttons are compared with a default one, so a leftover value or touch counts as input too,
// not just a press.
void expectNoInput(const os::StandardGamepadRecord& record) {
    for (double axis : record.axes) EXPECT_EQ(axis, 0.0);
    for (const auto& button : record.buttons) EXPECT_EQ(button, os::StandardGamepadButton{});
}

// The whole message must match. An exception of an unrelated type is not caught here and leaves
// the helper, so the test fails on it as well.
template <typename Exception>
void expectThrowsWith(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected an exception with \"" << message << "\"";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

// For messages that end in SDL's own error text.
template <typename Exception>
void expectThrowsStartingWith(const std::function<void()>& call, const std::string& prefix) {
    try {
        call();
        ADD_FAILURE() << "expected an exception starting with \"" << prefix << "\"";
    } catch (const Exception& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_GT(text.size(), prefix.size()) << "SDL's error text is appended";
    }
}

TEST_F(SdlStandardGamepadSourceTest, ConnectionsKeepStableSlotsAndReuseTheLowestFreeOne) {
    VirtualPad& first = plug({"First Pad"});
    expectShapes(poll(10.0), {{Kind::Connected, 0, first.id()}, {Kind::Snapshot, 0, first.id()}});

    VirtualPad& second = plug({"Second Pad"});
    const Records joined = poll(20.0);
    // Connected records come ahead of all snapshots, so slot 1 is announced before the snapshot of
    // slot 0.
    expectShapes(joined, {{Kind::Connected, 1, second.id()}, {Kind::Snapshot, 0, first.id()},
                          {Kind::Snapshot, 1, second.id()}});
    EXPECT_EQ(joined[0].id, "Second Pad");
    EXPECT_EQ(joined[1].id, "First Pad");

    // The last state before the unplug travels in the Disconnected record.
    first.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    first.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    // This poll lets the source read the press and the axis. The Disconnected record repeats that
    // state after the device has gone.
    poll(30.0);
    first.unplug();
    VirtualPad& third = plug({"Third Pad"});
    const Records swapped = poll(40.0);
    // One pad leaves and another arrives between the same two polls. The departure is handled
    // first and frees slot 0, so the third pad takes slot 0 while the second keeps slot 1.
    expectShapes(swapped, {{Kind::Disconnected, 0, first.id()}, {Kind::Connected, 0, third.id()},
                           {Kind::Snapshot, 0, third.id()}, {Kind::Snapshot, 1, second.id()}});
    EXPECT_EQ(swapped[0].id, "First Pad");
    EXPECT_EQ(pressedButtons(swapped[0]), std::vector<std::size_t>{0});
    EXPECT_EQ(swapped[0].axes[0], -1.0);
    EXPECT_EQ(swapped[1].id, "Third Pad");
    // The new pad in slot 0 must not inherit the button that the former one held down.
    EXPECT_TRUE(pressedButtons(swapped[2]).empty());
    EXPECT_EQ(source->slotCount(), 2u);

    // Steady state: snapshots only, in slot order.
    expectShapes(poll(50.0), {{Kind::Snapshot, 0, third.id()}, {Kind::Snapshot, 1, second.id()}});

    second.unplug();
    third.unplug();
    // Departures are reported in slot order, not in the order of unplugging: slot 1 was unplugged
    // first but comes second.
    expectShapes(poll(60.0), {{Kind::Disconnected, 0, third.id()}, {Kind::Disconnected, 1, second.id()}});
    EXPECT_TRUE(poll(70.0).empty());
    // Empty slots still count. They are kept for reuse, so the number does not fall when the pads
    // leave.
    EXPECT_EQ(source->slotCount(), 2u);
}

TEST_F(SdlStandardGamepadSourceTest, AxesAndTriggersMapOntoTheStandardRanges) {
    VirtualPad& pad = plug();
    poll(1.0);

    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, 32767);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHTX, -16384);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHTY, 0);
    // SDL maps a trigger's full joystick range onto 0..32767; raw 1 is the gamepad value 16384.
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1);
    // This raw value lies 8192 steps above the minimum of a range of 65535, an eighth of the way,
    // so the trigger reads about 0.125.
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768 + 8192);
    const Records records = poll(2.0);
    ASSERT_EQ(records.size(), 1u);
    const auto& snapshot = records[0];

    // SDL's own reading is checked first, so that a change in its mapping is not mistaken for one
    // in the source's scaling. From 16384 the source should get 16384 / 32767, or about 0.500015.
    Sint16 leftTrigger = SDL_GetGamepadAxis(SDL_GetGamepadFromID(pad.id()), SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
    ASSERT_EQ(leftTrigger, 16384);
    // The two halves of an axis need different divisors to hit these exact values: -32768 / 32768
    // is -1, 32767 / 32767 is 1 and -16384 / 32768 is -0.5.
    EXPECT_EQ(snapshot.axes[0], -1.0);
    EXPECT_EQ(snapshot.axes[1], 1.0);
    EXPECT_EQ(snapshot.axes[2], -0.5);
    EXPECT_EQ(snapshot.axes[3], 0.0);

    EXPECT_NEAR(snapshot.buttons[6].value, 0.50002, 1e-5);
    EXPECT_TRUE(snapshot.buttons[6].pressed);
    EXPECT_TRUE(snapshot.buttons[6].touched);
    // A light pull is touched but not pressed.
    EXPECT_GT(snapshot.buttons[7].value, 0.0);
    EXPECT_LT(snapshot.buttons[7].value, 0.5);
    EXPECT_FALSE(snapshot.buttons[7].pressed);
    EXPECT_TRUE(snapshot.buttons[7].touched);

    // A trigger at rest is the lowest raw value, not raw 0, which would be a half pull.
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    const Records released = poll(3.0);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].buttons[6], os::StandardGamepadButton{});
    EXPECT_EQ(released[0].buttons[7], (os::StandardGamepadButton{1.0, true, true}));
}

TEST_F(SdlStandardGamepadSourceTest, DigitalButtonsFollowTheStandardMapping) {
    // An empty list means that the button must not show up at any index. Indices 6 and 7 do not
    // appear because they are the triggers, which SDL reports as axes.
    struct Case {
        SDL_GamepadButton sdlButton;
        std::vector<std::size_t> pressed;
    };
    const std::vector<Case> cases{
        {SDL_GAMEPAD_BUTTON_SOUTH, {0}},         {SDL_GAMEPAD_BUTTON_EAST, {1}},
        {SDL_GAMEPAD_BUTTON_WEST, {2}},          {SDL_GAMEPAD_BUTTON_NORTH, {3}},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, {4}}, {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, {5}},
        {SDL_GAMEPAD_BUTTON_BACK, {8}},          {SDL_GAMEPAD_BUTTON_START, {9}},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, {10}},   {SDL_GAMEPAD_BUTTON_RIGHT_STICK, {11}},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, {12}},      {SDL_GAMEPAD_BUTTON_DPAD_DOWN, {13}},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, {14}},    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, {15}},
        {SDL_GAMEPAD_BUTTON_GUIDE, {16}},
        // Nothing else is carried.
        {SDL_GAMEPAD_BUTTON_TOUCHPAD, {}},       {SDL_GAMEPAD_BUTTON_MISC1, {}},
        {SDL_GAMEPAD_BUTTON_LEFT_PADDLE1, {}},
    };
    VirtualPad& pad = plug();
    double now = 1.0;
    poll(now);
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetGamepadStringForButton(c.sdlButton));
        pad.button(c.sdlButton, true);
        const Records held = poll(now += 1.0);
        ASSERT_FALSE(held.empty());
        // With a single pad, the last record is its snapshot, whatever comes before it.
        EXPECT_EQ(pressedButtons(held.back()), c.pressed);
        for (std::size_t index : c.pressed) {
            EXPECT_EQ(held.back().buttons[index], (os::StandardGamepadButton{1.0, true, true}));
        }
        // Released and polled again so that the next case starts with nothing held.
        pad.button(c.sdlButton, false);
        poll(now += 1.0);
    }
}

// Presses that begin and end between two polls come out as transition records.
TEST_F(SdlStandardGamepadSourceTest, ButtonEdgesBetweenPollsBecomeTransitions) {
    struct Step {
        SDL_GamepadButton button;
        bool down;
    };
    struct Case {
        // Each transition lists the full set of buttons held after one change, not just the button
        // that changed. The last change gets no transition, as the snapshot shows its result. In
        // "overlapping presses" the set goes {12}, then {9, 12}, then {9}: two transitions and the
        // snapshot.
        const char* name;
        std::vector<Step> steps; // each step is one hardware report
        std::vector<std::vector<std::size_t>> transitions;
        std::vector<std::size_t> snapshot;
    };
    const std::vector<Case> cases{
        {"press and release", {{SDL_GAMEPAD_BUTTON_SOUTH, true}, {SDL_GAMEPAD_BUTTON_SOUTH, false}}, {{0}}, {}},
        {"press and hold", {{SDL_GAMEPAD_BUTTON_SOUTH, true}}, {}, {0}},
        {"press, release, press",
         {{SDL_GAMEPAD_BUTTON_EAST, true}, {SDL_GAMEPAD_BUTTON_EAST, false}, {SDL_GAMEPAD_BUTTON_EAST, true}},
         {{1}, {}},
         {1}},
        {"overlapping presses",
         {{SDL_GAMEPAD_BUTTON_DPAD_UP, true}, {SDL_GAMEPAD_BUTTON_START, true}, {SDL_GAMEPAD_BUTTON_DPAD_UP, false}},
         {{12}, {9, 12}},
         {9}},
        {"tap of an uncarried button", {{SDL_GAMEPAD_BUTTON_TOUCHPAD, true}, {SDL_GAMEPAD_BUTTON_TOUCHPAD, false}}, {}, {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Slots, held buttons and queued events of the former case would otherwise show up in this
        // one.
        restart();
        VirtualPad& pad = plug();
        VirtualPad& other = plug({"Other Pad"});
        poll(5.0);

        for (const auto& step : c.steps) {
            pad.button(step.button, step.down);
            pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767); // moves only in the snapshot
            // The other pad's own tap must not leak into this pad's transitions.
            other.button(SDL_GAMEPAD_BUTTON_NORTH, step.down);
            // One update per step keeps the edges apart. Without it, a release would overwrite the
            // press before SDL had seen it.
            VirtualPad::report();
        }
        // Needed where the steps end with a press. The update inside the poll delivers this
        // release.
        other.button(SDL_GAMEPAD_BUTTON_NORTH, false);

        const Records records = poll(6.0);
        Records mine;
        for (const auto& record : records) {
            if (record.deviceId == pad.id()) mine.push_back(record);
        }
        // The extra one is the snapshot. A tap on a button that is not carried gives no
        // transition, which leaves the snapshot alone.
        ASSERT_EQ(mine.size(), c.transitions.size() + 1);
        for (std::size_t i = 0; i < c.transitions.size(); ++i) {
            EXPECT_EQ(mine[i].kind, Kind::Snapshot);
            EXPECT_EQ(mine[i].index, 0u);
            EXPECT_EQ(pressedButtons(mine[i]), c.transitions[i]) << "transition " << i;
            // The axis was already at full deflection in the first report, yet a transition shows
            // the value of the poll before, which is 0. Only the snapshot below reads 1.
            EXPECT_EQ(mine[i].axes[0], 0.0) << "transitions keep the previous axes";
        }
        EXPECT_EQ(pressedButtons(mine.back()), c.snapshot);
        EXPECT_EQ(mine.back().axes[0], 1.0);
        // Transitions of a device come right before its own snapshot, ahead of the next slot.
        EXPECT_EQ(records.back().deviceId, other.id());
    }
}

TEST_F(SdlStandardGamepadSourceTest, AGamepadConnectedInThisPollHasNoTransitions) {
    VirtualPad& pad = plug();
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    VirtualPad::report();
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    // The tap was over before the source first saw the pad, so there are two records and no extra
    // snapshot with button 0 pressed.
    expectShapes(poll(1.0), {{Kind::Connected, 0, pad.id()}, {Kind::Snapshot, 0, pad.id()}});
}

TEST_F(SdlStandardGamepadSourceTest, WithheldInputKeepsTheRecordsButCarriesNoState) {
    VirtualPad& kept = plug();
    poll(1.0);
    kept.axis(SDL_GAMEPAD_AXIS_LEFTY, -32768);
    kept.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    kept.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    VirtualPad::report();
    kept.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    kept.button(SDL_GAMEPAD_BUTTON_WEST, true);
    VirtualPad::report();
    VirtualPad& joined = plug({"Joined Pad"});

    // The last argument withholds input. The tap on South and the press of West would otherwise
    // add transitions for the pad in slot 0; here it gets just one snapshot, and an empty one.
    const Records records = poll(2.0, false, false);
    expectShapes(records, {{Kind::Connected, 1, joined.id()}, {Kind::Snapshot, 0, kept.id()},
                           {Kind::Snapshot, 1, joined.id()}});
    for (const auto& record : records) expectNoInput(record);

    // The real state is still read: input returns with the next ordinary poll.
    const Records resumed = poll(3.0);
    ASSERT_EQ(resumed.size(), 2u);
    // Button 2 is West, still held, and 7 is the right trigger at full pull. The tap on South is
    // not replayed late: the two records are one snapshot for each pad.
    EXPECT_EQ(pressedButtons(resumed[0]), (std::vector<std::size_t>{2, 7}));
    EXPECT_EQ(resumed[0].axes[1], -1.0);
}

TEST_F(SdlStandardGamepadSourceTest, ReannounceReportsEveryGamepadOnceAsConnected) {
    VirtualPad& first = plug();
    VirtualPad& second = plug();
    VirtualPad& leaving = plug();
    poll(1.0);
    first.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    VirtualPad::report();
    first.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    leaving.unplug();
    VirtualPad& fresh = plug();

    // The second argument asks for the announcement. It takes the place of transitions: the tap on
    // the first pad is not reported separately.
    const Records records = poll(2.0, true, true);
    // The departure still comes first and frees slot 2 for the new pad. That pad is both new and
    // announced again, but gets a single Connected record.
    expectShapes(records, {{Kind::Disconnected, 2, leaving.id()},
                           {Kind::Connected, 0, first.id()},
                           {Kind::Connected, 1, second.id()},
                           {Kind::Connected, 2, fresh.id()},
                           {Kind::Snapshot, 0, first.id()},
                           {Kind::Snapshot, 1, second.id()},
                           {Kind::Snapshot, 2, fresh.id()}});
}

TEST_F(SdlStandardGamepadSourceTest, NamesAndFaceLabelsComeFromSdl) {
    // The labels follow the standard indices 0 to 3: South, East, West and North. A pad whose
    // South button is marked "b" therefore starts its list with "b".
    struct Case {
        PadDescription pad;
        std::string id;
        std::array<std::string, 4> labels;
    };
    // SDL tells the family of a pad from its vendor and product ids, and the labels depend on
    // that. An empty device name is replaced by a fixed id.
    const std::vector<Case> cases{
        {{"Plain Pad"}, "Plain Pad", {"a", "b", "x", "y"}},
        {{""}, "SDL Standard Gamepad", {"a", "b", "x", "y"}},
        {{"Xbox Pad", 0x045e, 0x0b12}, "Xbox Pad", {"a", "b", "x", "y"}},
        {{"DualSense Pad", 0x054c, 0x0ce6}, "DualSense Pad", {"cross", "circle", "square", "triangle"}},
        {{"Switch Pro Pad", 0x057e, 0x2009}, "Switch Pro Pad", {"b", "a", "y", "x"}},
    };
    double now = 1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        VirtualPad& pad = plug(c.pad);
        // Connecting directly returns the record at once, without a poll. The pads of earlier
        // cases stay plugged and open, so each case takes a further slot.
        const auto connected = source->connect(pad.instance(), now += 1.0);
        ASSERT_TRUE(connected.has_value());
        EXPECT_EQ(connected->kind, Kind::Connected);
        EXPECT_EQ(connected->id, c.id);
        EXPECT_EQ(connected->buttonLabels, c.labels);
        // SDL gives zero when a gamepad has no Steam handle, as with these virtual devices.
        EXPECT_EQ(connected->steamHandle, 0u);
        EXPECT_EQ(os::standardGamepadRecordViolation(*connected), std::nullopt);
    }
}

TEST_F(SdlStandardGamepadSourceTest, DirectConnectAndDisconnect) {
    VirtualPad& pad = plug();
    VirtualPad& flightStick = plug({"Stick", 0, 0, SDL_JOYSTICK_TYPE_FLIGHT_STICK});

    // Each refused device returns no record and takes no slot, which the count of 0 below
    // confirms.
    EXPECT_EQ(source->connect(-1, 1.0), std::nullopt);
    EXPECT_EQ(source->connect(flightStick.instance(), 1.0), std::nullopt) << "not a gamepad";
    EXPECT_EQ(source->connect(pad.instance() + 1000, 1.0), std::nullopt) << "no such device";
    EXPECT_EQ(source->slotCount(), 0u);

    const auto connected = source->connect(pad.instance(), 1.0);
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->index, 0u);
    EXPECT_EQ(connected->deviceId, pad.id());
    EXPECT_EQ(source->connect(pad.instance(), 2.0), std::nullopt) << "already open";
    EXPECT_EQ(source->slotCount(), 1u);

    // The poll sees the device as known: no second Connected record.
    expectShapes(poll(2.0), {{Kind::Snapshot, 0, pad.id()}});

    EXPECT_EQ(source->disconnect(flightStick.instance(), 3.0), std::nullopt);
    EXPECT_EQ(source->disconnect(-5, 3.0), std::nullopt);
    const auto gone = source->disconnect(pad.instance(), 3.0);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->kind, Kind::Disconnected);
    EXPECT_FALSE(gone->connected);
    EXPECT_EQ(gone->timestamp, 3.0);
    // The first call freed the slot, so the same device is now unknown. The two calls below find
    // no open gamepad either and return empty lists.
    EXPECT_EQ(source->disconnect(pad.instance(), 3.0), std::nullopt);
    EXPECT_TRUE(source->disconnectAll(4.0).empty());
    EXPECT_TRUE(source->snapshots(4.0).empty());
}

TEST_F(SdlStandardGamepadSourceTest, SnapshotsAndDisconnectAllWorkInSlotOrder) {
    VirtualPad& first = plug();
    VirtualPad& second = plug();
    VirtualPad& third = plug();
    poll(1.0);

    // An unplugged device that no poll has seen yet is left out of the snapshots.
    second.unplug();
    // Slot 1 is skipped but not freed, and the slots after it are not renumbered, hence the jump
    // from 0 to 2. Taking snapshots does not report the unplug; the record comes with the next
    // call.
    expectShapes(source->snapshots(2.0), {{Kind::Snapshot, 0, first.id()}, {Kind::Snapshot, 2, third.id()}});

    const Records all = source->disconnectAll(3.0);
    expectShapes(all, {{Kind::Disconnected, 0, first.id()}, {Kind::Disconnected, 1, second.id()},
                       {Kind::Disconnected, 2, third.id()}});
    EXPECT_EQ(SDL_GetGamepadFromID(first.id()), nullptr) << "closed";

    // Devices still present are found again by the next poll, lowest slots first.
    expectShapes(poll(4.0), {{Kind::Connected, 0, first.id()}, {Kind::Connected, 1, third.id()},
                             {Kind::Snapshot, 0, first.id()}, {Kind::Snapshot, 1, third.id()}});
}

TEST_F(SdlStandardGamepadSourceTest, TimestampsOutsideTheClockAreRefusedBeforeAnyChange) {
    VirtualPad& pad = plug();
    poll(10.0);
    const std::string message = "SDL gamepad timestamp must be finite and non-negative";
    // Each entry calls the source directly, and the same message is expected from all five
    // operations.
    const std::vector<std::pair<const char*, std::function<void(double)>>> operations{
        {"poll", [&](double now) { source->poll(now, false, true); }},
        {"connect", [&](double now) { source->connect(pad.instance(), now); }},
        {"disconnect", [&](double now) { source->disconnect(pad.instance(), now); }},
        {"disconnectAll", [&](double now) { source->disconnectAll(now); }},
        {"snapshots", [&](double now) { source->snapshots(now); }},
    };
    for (const auto& [name, operation] : operations) {
        // NaN needs a case of its own: it compares false with everything, so a plain test for
        // "less than zero" would let it through.
        for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), -0.5}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(bad));
            expectThrowsWith<std::invalid_argument>([&] { operation(bad); }, message);
        }
    }
    // The lone snapshot shows that the refused disconnects did not free the slot and that the
    // refused polls did not announce the pad again.
    expectShapes(poll(11.0), {{Kind::Snapshot, 0, pad.id()}});
}

TEST_F(SdlStandardGamepadSourceTest, SlotTimeNeverGoesBack) {
    VirtualPad& pad = plug();
    // Slot 0 now holds the time 100, the lower bound for the calls that follow.
    poll(100.0);
    const std::string message = "SDL gamepad timestamps must be monotonic per slot";

    // A tap queued before the refused poll is still reported by the next good one.
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    VirtualPad::report();
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    // The refusal must come before queued events are used up; otherwise the tap would be missing
    // from the next poll.
    expectThrowsWith<std::invalid_argument>([&] { source->poll(99.0, false, true); }, message);
    expectThrowsWith<std::invalid_argument>([&] { source->snapshots(99.9); }, message);
    expectThrowsWith<std::invalid_argument>([&] { source->disconnect(pad.instance(), 50.0); }, message);
    expectThrowsWith<std::invalid_argument>([&] { source->disconnectAll(0.0); }, message);

    const Records records = poll(100.0); // equal times are accepted
    ASSERT_EQ(records.size(), 2u);
    // The first record is the transition with South down, and the second is the snapshot after its
    // release.
    EXPECT_EQ(pressedButtons(records[0]), std::vector<std::size_t>{0});
    EXPECT_TRUE(pressedButtons(records[1]).empty());

    // An unplug at a time behind the slot keeps the slot, so the record is not lost either.
    pad.unplug();
    expectThrowsWith<std::invalid_argument>([&] { source->poll(20.0, false, true); }, message);
    expectShapes(poll(101.0), {{Kind::Disconnected, 0, pad.id()}});

    // Time is per slot: a freed slot starts afresh.
    VirtualPad& next = plug();
    // The slot was last used at 101, but it is empty now, so a time of 5 is neither refused nor
    // reported on. The connect below may then start it again at 5.
    expectShapes(source->snapshots(5.0), {});
    EXPECT_TRUE(source->connect(next.instance(), 5.0).has_value());
}

TEST_F(SdlStandardGamepadSourceTest, AClosedEventQueueIsReportedAsAReadFailure) {
    VirtualPad& pad = plug();
    poll(1.0);

    // The test and the source each hold the event subsystem; release both so SDL shuts it down.
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    // Confirms that both holds are gone. With one left, the event queue would stay open and the
    // poll would not fail.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
    expectThrowsStartingWith<std::runtime_error>([&] { source->poll(2.0, false, true); },
                                                 "SDL game controller event read failed: ");
    // The slots are untouched.
    expectShapes(source->snapshots(2.0), {{Kind::Snapshot, 0, pad.id()}});

    // Both holds are taken again, one for the test and one for the source, so that their later
    // releases match.
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    // The failed read did not lose the pad: it is still known in slot 0, and no Connected record
    // appears.
    expectShapes(poll(3.0), {{Kind::Snapshot, 0, pad.id()}});
}

TEST_F(SdlStandardGamepadSourceTest, DestructionClosesGamepadsAndReleasesTheSubsystem) {
    VirtualPad& pad = plug();
    poll(1.0);
    ASSERT_NE(SDL_GetGamepadFromID(pad.id()), nullptr);
    EXPECT_NE(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);

    // The device stays attached, so the checks below show just what the source itself lets go: its
    // open gamepad and its hold on the gamepad subsystem.
    source.reset();
    EXPECT_EQ(SDL_GetGamepadFromID(pad.id()), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the test's own hold on the joysticks stays";

    // A second source starts from nothing and finds the device again in slot 0.
    source = std::make_unique<os::SdlStandardGamepadSource>();
    expectShapes(poll(2.0), {{Kind::Connected, 0, pad.id()}, {Kind::Snapshot, 0, pad.id()}});
}

} // namespace
