// The merge of window-layer gamepads with Steam Input controllers into one list per frame.

#include "tovarin/player_core/SteamGamepads.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tovarin::player_core {
namespace {

using Kind = os::StandardGamepadRecordKind;
using Record = os::StandardGamepadRecord;

// Feeds made-up window gamepad records and Steam Input controllers to the merge frame by frame and
// checks the list that comes back, then the button glyphs published per slot and the decoding of
// glyph pictures. pad() and controller() build the inputs, and outline() shortens a result so that
// kinds, slots and order are compared in one string. A SteamGamepads object carries its slots and
// last records from one update() to the next, so the calls within a test form a sequence: moving
// or changing one alters what the later ones must return.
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

// The values checked exactly after the change from float to double, such as -0.25 and 0.75, have
// exact binary forms; 0.2f would not compare equal to 0.2.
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
        // Any kind other than a snapshot or a connection is written as D. A new gamepad on slot 0
        // reads "C@0 S@0".
        const char* kind = r.kind == Kind::Snapshot ? "S" : r.kind == Kind::Connected ? "C" : "D";
        out += (out.empty() ? "" : " ") + std::string(kind) + "@" + std::to_string(r.index);
    }
    return out;
}

TEST(SteamGamepads, AWindowGamepadConnectsOnceAndIsStampedWithTheFrameTime) {
    SteamGamepads merge;
    // The arguments are the window records, the controllers, the frame time, whether a new session
    // begins and whether the window has focus.
    EXPECT_TRUE(merge.update({}, {}, 10.0, false, true).empty());

    const std::vector<Record> first = merge.update({pad(0, 7, "Xbox Controller", Kind::Connected), pad(0, 7)}, {}, 20.0,
                                                   false, true);
    ASSERT_EQ(outline(first), "C@0 S@0");
    for (const Record& r : first) {
        // pad() stamps its records with 5.0, so 20.0 can only be the frame time.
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
    // Two records came in and one goes out: without focus the gamepad stays listed, but its axes
    // and buttons read as untouched.
    ASSERT_EQ(outline(unfocused), "S@0");
    EXPECT_EQ(unfocused[0].axes[0], 0.0);
    EXPECT_FALSE(unfocused[0].buttons[0].pressed);
    EXPECT_EQ(unfocused[0].buttons[0].value, 0.0);
    // Without new records the gamepad is published again; a new session sees it connect anew.
    EXPECT_EQ(outline(merge.update({}, {}, 50.0, false, true)), "S@0");
    // The new session gets a connection without a disconnection before it, since it never saw the
    // earlier one.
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
    // The first update stored axis 0.0, so 0.3 shows that the dropped snapshot had already become
    // the slot's stored record.
    EXPECT_EQ(stray[0].axes[0], 0.3) << "the stored record is published again";

    // A snapshot by kind that says it isn't connected: it must not be published as a snapshot.
    Record notConnected = pad(0, 7);
    notConnected.connected = false;
    const std::vector<Record> swapped =
        merge.update({notConnected, pad(0, 9, "DualSense", Kind::Connected), pad(0, 9, "DualSense")}, {}, 3.0, false,
                     true);
    // One disconnection, although both the flag and the new device on the slot would end the old
    // gamepad. It comes before the connection, so a reader never sees two gamepads on one slot.
    ASSERT_EQ(outline(swapped), "D@0 C@0 S@0");
    // The disconnection carries the identity of the gamepad that leaves, not of the one that takes
    // its place, but the time of the current frame.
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
    // No window record arrives in this frame; the stored twin is hidden because a controller with
    // the same Steam handle is listed. That frees slot 0, which the controller takes at once.
    const std::vector<Record> listed = merge.update({}, {controller(40, 0.75f)}, 2.0, false, true);
    ASSERT_EQ(outline(listed), "D@0 C@0 S@0");
    EXPECT_EQ(listed[0].id, "Steam Virtual Gamepad");
    const Record& steam = listed[2];
    EXPECT_EQ(steam.id, "Steam Input 40");
    // The device id is the complement of the slot number: all bits set for slot 0, and one less
    // for slot 1 further down. It changes when the controller moves, while the Steam handle stays.
    EXPECT_EQ(steam.deviceId, ~std::uint64_t{0});
    EXPECT_EQ(steam.steamHandle, 40u);
    EXPECT_EQ(steam.axes[1], -0.25);
    EXPECT_TRUE(steam.buttons[0].pressed);
    EXPECT_EQ(steam.buttons[0].value, 0.75);
    EXPECT_EQ(steam.buttonLabels, (std::array<std::string, 4>{}));
    EXPECT_EQ(merge.controllerSlots(), (SteamControllerSlots{{40, 0}}));

    // A window gamepad takes slot 0: the controller moves to the lowest free slot.
    const std::vector<Record> moved = merge.update({pad(0, 8, "Xbox Controller")}, {controller(40)}, 3.0, false, true);
    // Moving to another slot appears as a disconnection on the old slot and a connection on the
    // new one. The old slot's disconnection has to come before the window gamepad connects there.
    ASSERT_EQ(outline(moved), "D@0 C@0 S@0 C@1 S@1");
    EXPECT_EQ(moved[0].id, "Steam Input 40");
    EXPECT_EQ(moved[2].id, "Xbox Controller");
    EXPECT_EQ(moved[4].deviceId, ~std::uint64_t{1});
    EXPECT_EQ(merge.controllerSlots(), (SteamControllerSlots{{40, 1}}));

    // A second controller takes slot 2; a handle listed twice keeps the later values.
    const std::vector<Record> twice =
        merge.update({}, {controller(40), controller(41, 0.2f), controller(41, 1.0f)}, 4.0, false, true);
    // Handle 41 is listed twice but gives one connection and one snapshot. The window gamepad sent
    // nothing and is repeated from its stored record.
    ASSERT_EQ(outline(twice), "S@0 S@1 C@2 S@2");
    EXPECT_EQ(twice[3].buttons[0].value, 1.0);

    // A controller that leaves the list disconnects, and its slot is free again.
    ASSERT_EQ(outline(merge.update({}, {controller(41)}, 5.0, false, true)), "D@1 S@0 S@2");
    EXPECT_EQ(merge.controllerSlots(), (SteamControllerSlots{{41, 2}}));
    // The new controller takes slot 1, the lowest free one. Records follow the slots and not the
    // list, where 41 comes first.
    ASSERT_EQ(outline(merge.update({}, {controller(41), controller(42)}, 6.0, false, true)), "S@0 C@1 S@1 S@2");
}

TEST(SteamGamepads, ButtonFloatsArePressedAboveAHalfAndTouchedAboveZero) {
    struct Case {
        float value;
        bool pressed;
        bool touched;
    };
    // 0.5 itself isn't pressed, as the limit is exclusive. NaN fails every comparison and so
    // counts as neither pressed nor touched.
    const Case cases[] = {{0.5f, false, true}, {0.51f, true, true}, {0.0f, false, false},
                          {std::nanf(""), false, false}, {-0.2f, false, false}, {1.5f, true, true}};
    for (const Case& c : cases) {
        // A fresh merge for each value, so each result is a connection followed by the snapshot at
        // index 1.
        SteamGamepads merge;
        const std::vector<Record> records = merge.update({}, {controller(3, c.value)}, 1.0, false, true);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].buttons[0].pressed, c.pressed) << c.value;
        EXPECT_EQ(records[1].buttons[0].touched, c.touched) << c.value;
    }
}

// 1 x 1 PNG files made by ImageMagick and encoded by base64(1): no padding, "==" and "=".
constexpr std::string_view kRedRgb =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVQI12P4z8AAAAMBAQAY3Y2wAAAAAElFTkSuQmCC";
constexpr std::string_view kRedRgba =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVQI12P4z8DwHwAFAAH/cpxSZwAAAABJRU5ErkJggg==";
constexpr std::string_view kWhiteRgba =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVQI12P4DwQACfsD/WMmxY8AAAAASUVORK5CYII=";

TEST(SteamGlyphImages, PngDataUrlsDecodeOnlyWhenWellFormed) {
    struct Case {
        std::string url;
        int red; // -1: refused
    };
    const std::string redRgba(kRedRgba);
    // The prefix "data:image/png;base64," is 22 characters long, so this leaves the bare base64
    // text.
    const std::string body = redRgba.substr(22);
    // The cases that swap a character keep the length, so a check for a multiple of four would not
    // refuse them. They cover a line break, the "-" and "_" of the URL-safe alphabet, and "="
    // before the end. "AAAA" is correct base64, but its three zero bytes are no PNG.
    const Case cases[] = {
        {std::string(kRedRgb), 255},
        {redRgba, 255},
        {std::string(kWhiteRgba), 255},
        {"data:image/png;base64,", -1},
        {redRgba.substr(0, redRgba.size() - 1), -1},
        {"data:image/jpeg;base64," + body, -1},
        {"DATA:IMAGE/PNG;BASE64," + body, -1},
        {"data:image/png;base64," + body.substr(0, 20) + "\n" + body.substr(21), -1},
        {"data:image/png;base64," + body.substr(0, 20) + "-" + body.substr(21), -1},
        {"data:image/png;base64," + body.substr(0, 20) + "_" + body.substr(21), -1},
        {"data:image/png;base64,=" + body.substr(1), -1},
        {"data:image/png;base64," + body.substr(0, body.size() - 2) + "=A", -1},
        {"data:image/png;base64,AAAA", -1},
    };
    for (const Case& c : cases) {
        const auto image = decodePngDataUrl(c.url);
        if (c.red < 0) {
            EXPECT_EQ(image, nullptr) << c.url;
            continue;
        }
        ASSERT_NE(image, nullptr) << c.url;
        EXPECT_EQ(image->width, 1u);
        EXPECT_EQ(image->height, 1u);
        EXPECT_EQ(image->format, image_loader::DecodedPixelFormat::Rgba8Unorm);
        // Four bytes for the RGB picture as well: it is widened to RGBA with an opaque alpha.
        ASSERT_EQ(image->pixels.size(), 4u);
        EXPECT_EQ(std::to_integer<int>(image->pixels[0]), c.red);
        EXPECT_EQ(std::to_integer<int>(image->pixels[3]), 255);
    }
    // Red and white both have 255 in the red byte, so the green byte has to tell them apart.
    const auto white = decodePngDataUrl(kWhiteRgba);
    EXPECT_EQ(std::to_integer<int>(white->pixels[1]), 255);
    EXPECT_EQ(std::to_integer<int>(decodePngDataUrl(kRedRgb)->pixels[1]), 0);
}

// The first 17 entries carry the names of the button actions, and those after them a name that is
// no button. The pointer is to a non-const list, so a test can still change entries after handing
// it over.
std::shared_ptr<std::vector<steamworks::InputActionBinding>> bindings(std::size_t count) {
    auto list = std::make_shared<std::vector<steamworks::InputActionBinding>>(count);
    for (std::size_t i = 0; i < count; ++i) {
        (*list)[i].action = i < 17 ? std::string(steamworks::InputButtonActions[i]) : "extra";
        (*list)[i].label = "L" + std::to_string(i);
        (*list)[i].image = "I" + std::to_string(i);
    }
    return list;
}

TEST(SteamButtonGlyphs, PublishesPerSlotOnlyWhenTheControllersChange) {
    SteamButtonGlyphs glyphs;
    // The revision starts at 1, and publishing nothing when nothing was published leaves it there.
    EXPECT_EQ(glyphs.revision(), 1u);
    EXPECT_EQ(glyphs.glyphs(0), nullptr);
    glyphs.publish(nullptr, {});
    EXPECT_EQ(glyphs.revision(), 1u);

    // Twenty entries reach past the 17 buttons. Entry 17 is bound too, yet it may not show up in
    // the set.
    auto list = bindings(20);
    (*list)[0].bound = true;
    (*list)[17].bound = true;
    // Two named glyphs go in, and only "dpad" is expected among the controls: names that aren't
    // known are left out.
    auto named = std::make_shared<std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"dpad", "D"}, {"touchpad", "T"}});
    // Builds a new controller vector on each call around the same two lists, so a comparison of
    // the outer pointers would see a change where there is none.
    const auto snapshot = [&](std::uint8_t type) {
        auto controllers = std::make_shared<std::vector<steamworks::InputController>>(3);
        (*controllers)[0].handle = 7;
        (*controllers)[0].type = type;
        (*controllers)[0].bindings = list;
        (*controllers)[0].glyphs = named;
        (*controllers)[1].handle = 8; // no slot
        (*controllers)[1].bindings = list;
        (*controllers)[2].handle = 9; // no lists
        return controllers;
    };
    // Handle 8 has lists but no slot, and handle 9 has slot 1 but no lists; neither may yield a
    // glyph set.
    const SteamControllerSlots slots{{7, 0}, {9, 1}};
    glyphs.publish(snapshot(2), slots);
    EXPECT_EQ(glyphs.revision(), 2u);
    const auto set = glyphs.glyphs(0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->family, "playstation");
    ASSERT_TRUE(set->buttons[0]);
    EXPECT_EQ(set->buttons[0]->label, "L0");
    EXPECT_EQ(set->buttons[0]->image, "I0");
    // Entries that aren't bound leave their button empty, although they have a label and a
    // picture.
    for (std::size_t b = 1; b < 17; ++b) EXPECT_FALSE(set->buttons[b]) << b;
    ASSERT_EQ(set->controls.size(), 1u);
    EXPECT_EQ(set->controls.at("dpad").label, "D-pad");
    EXPECT_EQ(set->controls.at("dpad").image, "D");
    EXPECT_EQ(glyphs.glyphs(1), nullptr);

    glyphs.publish(snapshot(2), slots);
    EXPECT_EQ(glyphs.revision(), 2u) << "a new snapshot of the same lists changes nothing";
    for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{9}}) {
        glyphs.publish(snapshot(type), slots);
        EXPECT_EQ(glyphs.glyphs(0)->family, "") << int(type);
    }
    // The revision went from 2 to 3 to 4: a change of controller type counts even when the
    // resulting family is the same.
    EXPECT_EQ(glyphs.revision(), 4u);
    glyphs.publish(nullptr, {});
    // Losing the last glyph set is a change. The empty list published next means the same as null,
    // so the revision stays at 5.
    EXPECT_EQ(glyphs.revision(), 5u);
    EXPECT_EQ(glyphs.glyphs(0), nullptr);
    glyphs.publish(std::make_shared<std::vector<steamworks::InputController>>(), {});
    EXPECT_EQ(glyphs.revision(), 5u);
}

TEST(SteamGlyphImages, ConfirmAndBackPicturesAreDecodedOncePerBindingsList) {
    SteamControllerGlyphImages images;
    std::vector<steamworks::InputController> controllers(1);
    controllers[0].handle = 5;
    // In this test entry 0 supplies the confirm picture and entry 1 the back picture.
    auto list = bindings(2);
    (*list)[0].image = std::string(kRedRgba);
    (*list)[1].image = "not a picture";
    controllers[0].bindings = list;
    const auto confirm = images.image(controllers, 5, ControllerAction::confirm);
    ASSERT_NE(confirm, nullptr);
    // The same pointer comes back, so the picture wasn't decoded a second time.
    EXPECT_EQ(images.image(controllers, 5, ControllerAction::confirm), confirm) << "cached";
    EXPECT_EQ(images.image(controllers, 5, ControllerAction::back), nullptr);
    (*list)[1].image = std::string(kWhiteRgba);
    // The entry was changed in place, but the list is still the same object, so the earlier
    // failure is remembered. New pictures have to arrive in a new list to be seen.
    EXPECT_EQ(images.image(controllers, 5, ControllerAction::back), nullptr) << "not looked for again";
    EXPECT_EQ(images.image(controllers, 5, ControllerAction::menu), nullptr);
    // A handle that isn't among the controllers gives null.
    EXPECT_EQ(images.image(controllers, 6, ControllerAction::confirm), nullptr);
    // The controller keeps its handle and gets another list, which makes the cache decode again.
    // The cast may drop const here because the list was created as non-const, and the picture must
    // be in place before the first look-up.
    controllers[0].bindings = bindings(2);
    (*std::const_pointer_cast<std::vector<steamworks::InputActionBinding>>(controllers[0].bindings))[1].image =
        std::string(kWhiteRgba);
    EXPECT_NE(images.image(controllers, 5, ControllerAction::back), nullptr) << "a new list is decoded afresh";
}

} // namespace
} // namespace tovarin::player_core
