// The merge of window-layer gamepads with Steam Input controllers into one list per frame.

#include "tovarin/player_core/SteamGamepads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tovarin::player_core {
namespace {

using Kind = os::StandardGamepadRecordKind;
using Record = os::StandardGamepadRecord;

Record pad(std::uint32_t slot, std::uint64_t device, std::string id = "Xbox Controller", Kind kind = Kind::Snapshot,
           double axis = 0.0, std::uint64_t steam = 0) {
    Record r;
    r.kind = kind;
    r.index = slot;
    r.deviceId = device;
    r.id = std::move(id);
    r.connected = kind != Kind::Disconnected;
    r.timestamp = 5.0;
    r.timestampSource = 1;
    r.axes[0] = axis;
    r.buttons[0] = {axis, axis > 0.5, axis > 0.0};
    r.steamHandle = steam;
    return r;
}

steamworks::InputController controller(std::uint64_t handle, float button0 = 0.0f) {
    steamworks::InputController c;
    c.handle = handle;
    c.axes[1] = -0.25f;
    c.buttons[0] = button0;
    return c;
}

// "kind@slot" for each record, in order.
std::string outline(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) {
        const char* kind = r.kind == Kind::Snapshot ? "S" : r.kind == Kind::Connected ? "C" : "D";
        out += (out.empty() ? "" : " ") + std::string(kind) + "@" + std::to_string(r.index);
    }
    return out;
}

TEST(SteamGamepads, AWindowGamepadConnectsOnceAndIsStampedWithTheFrameTime) {
    SteamGamepads merge;
    EXPECT_TRUE(merge.update({}, {}, 10.0, false, true).empty());

    const std::vector<Record> first = merge.update({pad(0, 7, "Xbox Controller", Kind::Connected), pad(0, 7)}, {}, 20.0,
                                                   false, true);
    ASSERT_EQ(outline(first), "C@0 S@0");
    for (const Record& r : first) {
        EXPECT_EQ(r.timestamp, 20.0);
        EXPECT_EQ(r.timestampSource, 1);
        EXPECT_EQ(r.id, "Xbox Controller");
    }
    // Three snapshots in one frame: all three, in order; unfocused: the last, blank.
    const std::vector<Record> three = merge.update({pad(0, 7, "Xbox Controller", Kind::Snapshot, 0.1),
                                                    pad(0, 7, "Xbox Controller", Kind::Snapshot, 0.2),
                                                    pad(0, 7, "Xbox Controller", Kind::Snapshot, 0.9)},
                                                   {}, 30.0, false, true);
    ASSERT_EQ(outline(three), "S@0 S@0 S@0");
    EXPECT_EQ(three[0].axes[0], 0.1);
    EXPECT_EQ(three[2].axes[0], 0.9);
    EXPECT_TRUE(three[2].buttons[0].pressed);
    const std::vector<Record> unfocused = merge.update({pad(0, 7, "Xbox Controller", Kind::Snapshot, 0.2),
                                                        pad(0, 7, "Xbox Controller", Kind::Snapshot, 0.9)},
                                                       {}, 40.0, false, false);
    ASSERT_EQ(outline(unfocused), "S@0");
    EXPECT_EQ(unfocused[0].axes[0], 0.0);
    EXPECT_FALSE(unfocused[0].buttons[0].pressed);
    EXPECT_EQ(unfocused[0].buttons[0].value, 0.0);
    // Without new records the gamepad is published again; a new session sees it connect anew.
    EXPECT_EQ(outline(merge.update({}, {}, 50.0, false, true)), "S@0");
    EXPECT_EQ(outline(merge.update({}, {}, 60.0, true, true)), "C@0 S@0");
}

TEST(SteamGamepads, DisconnectionsFollowTheIdentityOfTheirSlot) {
    SteamGamepads merge;
    (void)merge.update({pad(0, 7)}, {}, 1.0, false, true);
    // Another device's disconnection leaves the pad, and drops the slot's earlier snapshots.
    const std::vector<Record> stray = merge.update({pad(0, 7, "Xbox Controller", Kind::Snapshot, 0.3),
                                                    pad(0, 8, "Xbox Controller", Kind::Disconnected)},
                                                   {}, 2.0, false, true);
    ASSERT_EQ(outline(stray), "S@0");
    EXPECT_EQ(stray[0].axes[0], 0.3) << "the stored record is published again";

    Record notConnected = pad(0, 7);
    notConnected.connected = false;
    const std::vector<Record> swapped =
        merge.update({notConnected, pad(0, 9, "DualSense", Kind::Connected), pad(0, 9, "DualSense")}, {}, 3.0, false,
                     true);
    ASSERT_EQ(outline(swapped), "D@0 C@0 S@0");
    EXPECT_EQ(swapped[0].id, "Xbox Controller");
    EXPECT_EQ(swapped[0].timestamp, 3.0);
    EXPECT_FALSE(swapped[0].connected);
    EXPECT_EQ(swapped[1].id, "DualSense");
}

TEST(SteamGamepads, SteamInputControllersTakeFreeSlotsAndHideTheirWindowTwins) {
    SteamGamepads merge;
    // The twin (Steam handle 40) is published until its controller is listed.
    ASSERT_EQ(outline(merge.update({pad(0, 7, "Steam Virtual Gamepad", Kind::Snapshot, 0.0, 40)}, {}, 1.0, false, true)),
              "C@0 S@0");
    const std::vector<Record> listed = merge.update({}, {controller(40, 0.75f)}, 2.0, false, true);
    ASSERT_EQ(outline(listed), "D@0 C@0 S@0");
    EXPECT_EQ(listed[0].id, "Steam Virtual Gamepad");
    const Record& steam = listed[2];
    EXPECT_EQ(steam.id, "Steam Input 40");
    EXPECT_EQ(steam.deviceId, ~std::uint64_t{0});
    EXPECT_EQ(steam.steamHandle, 40u);
    EXPECT_EQ(steam.axes[1], -0.25);
    EXPECT_TRUE(steam.buttons[0].pressed);
    EXPECT_EQ(steam.buttons[0].value, 0.75);
    EXPECT_EQ(steam.buttonLabels, (std::array<std::string, 4>{}));
    EXPECT_EQ(merge.controllerSlots(), (SteamControllerSlots{{40, 0}}));

    // A window gamepad takes slot 0: the controller moves to the lowest free slot.
    const std::vector<Record> moved = merge.update({pad(0, 8, "Xbox Controller")}, {controller(40)}, 3.0, false, true);
    ASSERT_EQ(outline(moved), "D@0 C@0 S@0 C@1 S@1");
    EXPECT_EQ(moved[0].id, "Steam Input 40");
    EXPECT_EQ(moved[2].id, "Xbox Controller");
    EXPECT_EQ(moved[4].deviceId, ~std::uint64_t{1});
    EXPECT_EQ(merge.controllerSlots(), (SteamControllerSlots{{40, 1}}));

    // A second controller takes slot 2; a handle listed twice keeps the later values.
    const std::vector<Record> twice =
        merge.update({}, {controller(40), controller(41, 0.2f), controller(41, 1.0f)}, 4.0, false, true);
    ASSERT_EQ(outline(twice), "S@0 S@1 C@2 S@2");
    EXPECT_EQ(twice[3].buttons[0].value, 1.0);

    // A controller that leaves the list disconnects, and its slot is free again.
    ASSERT_EQ(outline(merge.update({}, {controller(41)}, 5.0, false, true)), "D@1 S@0 S@2");
    EXPECT_EQ(merge.controllerSlots(), (SteamControllerSlots{{41, 2}}));
    ASSERT_EQ(outline(merge.update({}, {controller(41), controller(42)}, 6.0, false, true)), "S@0 C@1 S@1 S@2");
}

TEST(SteamGamepads, ButtonFloatsArePressedAboveAHalfAndTouchedAboveZero) {
    struct Case {
        float value;
        bool pressed;
        bool touched;
    };
    const Case cases[] = {{0.5f, false, true}, {0.51f, true, true}, {0.0f, false, false},
                          {std::nanf(""), false, false}, {-0.2f, false, false}, {1.5f, true, true}};
    for (const Case& c : cases) {
        SteamGamepads merge;
        const std::vector<Record> records = merge.update({}, {controller(3, c.value)}, 1.0, false, true);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].buttons[0].pressed, c.pressed) << c.value;
        EXPECT_EQ(records[1].buttons[0].touched, c.touched) << c.value;
    }
}

TEST(SteamButtonGlyphs, PublishesTheSnapshotAndTheSlots) {
    auto controllers = std::make_shared<std::vector<steamworks::InputController>>(1);
    SteamButtonGlyphs glyphs;
    glyphs.publish(controllers, SteamControllerSlots{{9, 2}});
    EXPECT_EQ(glyphs.controllers(), controllers);
    EXPECT_EQ(glyphs.controllerSlots(), (SteamControllerSlots{{9, 2}}));
}

} // namespace
} // namespace tovarin::player_core
