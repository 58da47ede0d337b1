// The touch controls as a plain object: layout, routing, key edges, animation and drawing.

#include "tovarin/player_core/TouchControls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tovarin::player_core {
namespace {

using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using namespace std::chrono_literals;

// Builds a declaration with the stick and the first keys of a fixed list. The count must not
// exceed four, the length of that list, since the loop doesn't check it. "Hit" is the one label
// longer than a character, so it shows up in the text widths of the drawing test.
bundle_loader::TouchControls declaration(std::size_t keys) {
    bundle_loader::TouchControls d;
    // The position in this array gives the direction: up, down, left, right. The stick test relies
    // on it when a thumb moved to the right presses KeyD and one moved down presses KeyS.
    d.stick = {bundle_loader::TouchKey{"KeyW", "w", ""}, bundle_loader::TouchKey{"KeyS", "s", ""},
               bundle_loader::TouchKey{"KeyA", "a", ""}, bundle_loader::TouchKey{"KeyD", "d", ""}};
    const bundle_loader::TouchKey all[] = {{"Space", " ", "J"}, {"KeyJ", "j", "Hit"}, {"KeyK", "k", "K"},
                                           {"KeyL", "l", "L"}};
    for (std::size_t i = 0; i < keys; ++i) d.buttons.push_back(all[i]);
    // kAccent below holds the same colour as fractions, so the two must change together.
    d.accent = "#33AAFF";
    return d;
}

// Sets the size alone; a test that needs safe-area insets or shell regions adds them to the
// result.
dom_core::ViewportState touchViewport(std::uint32_t w, std::uint32_t h) {
    dom_core::ViewportState v;
    v.width = w;
    v.height = h;
    return v;
}

// The default state is a press. The same helper ends a touch when given the released or cancelled
// state, with the id that began it.
os::PointerButtonEvent finger(std::int32_t id, int x, int y, std::int32_t state = os::kPointerButtonPressed) {
    os::PointerButtonEvent e;
    e.pointerId = id;
    e.pointerType = os::kPointerTypeTouch;
    e.x = x;
    e.y = y;
    e.state = state;
    return e;
}

os::PointerMoveEvent slide(std::int32_t id, int x, int y) {
    os::PointerMoveEvent e;
    e.pointerId = id;
    e.pointerType = os::kPointerTypeTouch;
    e.x = x;
    e.y = y;
    return e;
}

// Writes key edges as text: a press of Space then a release of KeyW reads "+Space -KeyW", and no
// events give an empty string. The order is kept, so a comparison also checks the order in which
// the edges were sent.
std::string describe(const std::vector<os::KeyboardEvent>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : " ") + std::string(k.state == os::kKeyPressed ? "+" : "-") + k.code;
    return out;
}

// The tolerance is there because some positions come from a sine or cosine and needn't be exact to
// the last bit.
void expectRect(const CssRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

// Controls made visible and ready for touch, with the key events they send and a clock that the
// test moves. The callback given to the controls holds the address of this object, so a Rig must
// stay where it was built and not be copied or moved.
struct Rig {
    explicit Rig(std::size_t keys = 4, std::uint32_t w = 1280, std::uint32_t h = 720)
        : controls(declaration(keys), true, [this] { ++keyPresses; }) {
        controls.setReducedMotion(false);
        controls.setViewport(touchViewport(w, h));
        (void)controls.setActive(true);
    }
    // Events are added to the keys member, which grows until take() or a clear empties it. The
    // time passed is the test's own, so animations depend on changes to now and not on real time.
    bool route(const os::InputEvent& event) { return controls.route(event, keys, now); }
    // Empties the list as it reads it, so each check sees just the edges since the one before.
    std::string take() { return describe(std::exchange(keys, {})); }

    // Declared before the controls, so that it is initialised before the callback that counts in
    // it is handed over.
    int keyPresses = 0;
    TouchControls controls;
    std::vector<os::KeyboardEvent> keys;
    TouchControls::Clock::time_point now = TouchControls::Clock::now();
};

// At scale 1 a hit rectangle is 88 wide and stays 16 from the edges: 1280 - 16 - 88 = 1176 and 720
// - 16 - 88 = 616. The other keys lie 128 from key 0, centre to centre: to the left, at 45
// degrees, and straight above.
TEST(TouchControlsLayout, FollowsTheViewportTheHandAndTheAnchors) {
    Rig rig;
    TouchControls& c = rig.controls;
    EXPECT_DOUBLE_EQ(c.scale(), 1.0);
    expectRect(c.stickArea(), 17, 240, 559, 463);
    expectRect(c.buttonHitRect(0), 1176, 616, 88, 88);
    expectRect(c.buttonHitRect(1), 1048, 616, 88, 88);
    expectRect(c.buttonHitRect(2), 1176 - 128 * std::cos(M_PI / 4), 616 - 128 * std::sin(M_PI / 4), 88, 88);
    EXPECT_NEAR(c.buttonHitRect(2).x, 1085.49, 0.01);
    expectRect(c.buttonHitRect(3), 1176, 488, 88, 88);
    // The drawn disc shares its centre with the hit rectangle but is smaller: key 0 is 80 wide, so
    // it starts 4 further in, and key 1 is 72 wide and starts 8 further in.
    expectRect(c.buttonRect(0), 1180, 620, 80, 80);
    expectRect(c.buttonRect(1), 1056, 624, 72, 72);
    expectRect(c.pauseRect(), 1216, 16, 48, 48);

    // The second setting swaps the hands. The stick area is mirrored, 1280 - 17 - 559 = 704, and
    // key 0 moves to the left margin of 16.
    c.setSettings(TouchControlSettings{1, true, 1.0});
    expectRect(c.stickArea(), 704, 240, 559, 463);
    expectRect(c.buttonHitRect(0), 16, 616, 88, 88);

    // With two keys the second takes the place at 45 degrees, not the one to the left: 1176 -
    // 90.51 = 1085.49.
    Rig two(2);
    EXPECT_NEAR(two.controls.buttonHitRect(1).x, 1085.49, 0.01);
    EXPECT_NEAR(two.controls.buttonHitRect(1).y, 525.49, 0.01);

    // A small viewport can hold the scale below the chosen size. Four keys span 88 + 128 = 216,
    // and may fill 0.55 of the 480 - 32 = 448 between the margins: 246.4 / 216 is about 1.14. Two
    // keys span less, so they get the full 1.2.
    const struct {
        std::size_t keys;
        double scale;
    } small[] = {{4, 0.55 * 448 / 216}, {2, 1.2}};
    for (const auto& s : small) {
        Rig r(s.keys, 480, 320);
        r.controls.setSettings(TouchControlSettings{2, false, 1.0});
        EXPECT_DOUBLE_EQ(r.controls.scale(), s.scale) << s.keys << " keys";
    }

    // An anchor of 50 lifts the bottom of key 0 from 704 to 344, which is half of 720 less the
    // margin of 16. The stick area shrinks to a height of 132, the diameter of the stick, so a
    // whole stick still fits.
    bundle_loader::TouchControls anchored = declaration(4);
    anchored.stickAnchor = 50;
    anchored.buttonsAnchor = 50;
    TouchControls lifted(anchored, true, {});
    lifted.setViewport(touchViewport(1280, 720));
    expectRect(lifted.stickArea(), 17, 240, 559, 132);
    EXPECT_DOUBLE_EQ(lifted.buttonHitRect(0).y, 256);
}

TEST(TouchControlsLayout, RegionsWhileVisibleStartWithTheStickAreaAndSkipWhatIsUnavailable) {
    Rig rig;
    // One region for the stick area and one for each of the four keys; the pause control adds the
    // sixth.
    EXPECT_EQ(rig.controls.regions().size(), 5u);
    rig.controls.enablePauseControl();
    const auto regions = rig.controls.regions();
    ASSERT_EQ(regions.size(), 6u);
    EXPECT_EQ(regions[0], (dom_core::ShellUiRegion{17, 240, 559, 463}));
    EXPECT_EQ(regions[1], (dom_core::ShellUiRegion{1216, 16, 48, 48}));
    // A shell region over key 0 takes it out, also from the routing.
    dom_core::ViewportState v = touchViewport(1280, 720);
    // Covers 1200 to 1210 across and 650 to 660 down, inside the circle of key 0 but not over its
    // centre. That is enough to drop the whole key: the touch at 1230, 680 lies outside the region
    // and is still refused.
    v.shellUiRegions.push_back(dom_core::ShellUiRegion{1200, 650, 10, 10});
    rig.controls.setViewport(v);
    EXPECT_EQ(rig.controls.regions().size(), 5u);
    EXPECT_FALSE(rig.route(finger(1, 1230, 680)));
    EXPECT_FALSE(rig.route(finger(2, 1205, 655))) << "the shell region's own touch";
    (void)rig.controls.setActive(false);
    EXPECT_TRUE(rig.controls.regions().empty());
}

// Key 0 has its centre at 1220, 660 and a hit radius of 44. Taking the key and keeping it use
// different radii, so a finger that wobbles at the edge doesn't press and release in turn. A
// finger that has slid off stays owned until it ends, and its events don't reach the game.
TEST(TouchControlsRouting, AKeyIsTakenWithinItsHitCircleAndLetGoWhenTheFingerSlidesOff) {
    Rig rig;
    EXPECT_FALSE(rig.route(finger(1, 1220 + 45, 660))) << "one pixel beyond the hit circle";
    EXPECT_TRUE(rig.route(finger(2, 1220 + 44, 660)));
    EXPECT_EQ(rig.take(), "+Space");
    EXPECT_EQ(rig.keyPresses, 1);
    // Drawn radius 40 plus 24.
    EXPECT_TRUE(rig.route(slide(2, 1220 + 64, 660)));
    EXPECT_EQ(rig.take(), "");
    EXPECT_TRUE(rig.route(slide(2, 1220 + 65, 660)));
    EXPECT_EQ(rig.take(), "-Space");
    EXPECT_TRUE(rig.route(slide(2, 1220, 660)));
    EXPECT_EQ(rig.take(), "") << "sliding back does not take the key again";
    EXPECT_TRUE(rig.route(finger(2, 1220, 660, os::kPointerButtonReleased)));
    EXPECT_FALSE(rig.route(slide(2, 1220, 660))) << "an ended pointer is the game's";

    // Two fingers on one key: the key is released with the last.
    EXPECT_TRUE(rig.route(finger(3, 1220, 660)));
    // The key has two holders now, but the press was sent for the first one alone.
    EXPECT_TRUE(rig.route(finger(4, 1221, 661)));
    EXPECT_EQ(rig.take(), "+Space");
    EXPECT_TRUE(rig.route(finger(3, 1220, 660, os::kPointerButtonReleased)));
    EXPECT_EQ(rig.take(), "");
    EXPECT_TRUE(rig.route(finger(4, 1220, 660, os::kPointerButtonCancelled)));
    EXPECT_EQ(rig.take(), "-Space");

    // The same pointer id from another source is another pointer.
    os::PointerButtonEvent other = finger(5, 1220, 660);
    EXPECT_TRUE(rig.route(other));
    // Ownership goes by source and id together, so this press makes a second owner and not a
    // repeat of the first. The key is already down, hence a single "+Space" for both.
    other.identity.source = 7;
    EXPECT_TRUE(rig.route(other));
    EXPECT_EQ(rig.controls.ownerCount(), 2u);
    EXPECT_EQ(rig.take(), "+Space");
    // Mouse and pen pointers never reach the controls.
    os::PointerButtonEvent pen = finger(6, 1056 + 36, 660);
    // The point is the centre of key 1, so the pointer type is the sole reason for the refusal.
    pen.pointerType = os::kPointerTypePen;
    EXPECT_FALSE(rig.route(pen));
}

TEST(TouchControlsRouting, TheStickEngagesBeyondItsInnerRingAndKeepsASectorWithin45Degrees) {
    Rig rig;
    // The stick centres itself on the point of the first touch, so the moves below are offsets
    // from 300, 500.
    ASSERT_TRUE(rig.route(finger(1, 300, 500)));
    EXPECT_TRUE(rig.controls.stickHeld());
    const struct {
        int x, y;
        std::int32_t direction;
        const char* keys;
    } moves[] = {
        {312, 500, -1, ""},      // 12 px: outside the dead zone, short of 35 %
        {324, 500, 0, "+KeyD"},  // 24 px of 66 engages right
        {340, 540, 0, ""},       // exactly 45° off stays
        {340, 541, 1, "+KeyS"},  // beyond: down and right
        {311, 500, -1, "-KeyD -KeyS"}, // 11 px: the dead zone
        {400, 500, 0, "+KeyD"},  // the offset is clamped, the direction is not
    };
    // The rows build on each other: one finger makes all the moves, and each row expects just the
    // edges that differ from the row before. Going from right to down-right therefore gives
    // "+KeyS" alone, as KeyD is already held.
    for (const auto& m : moves) {
        // Packs the two coordinates into one number for the failure message: 324, 500 reads
        // 324500.
        SCOPED_TRACE(m.x * 1000 + m.y);
        EXPECT_TRUE(rig.route(slide(1, m.x, m.y)));
        EXPECT_EQ(rig.controls.direction(), m.direction);
        EXPECT_EQ(rig.take(), m.keys);
    }
    // A second finger in the stick area is the controls' but drives nothing.
    EXPECT_TRUE(rig.route(finger(2, 200, 400)));
    EXPECT_TRUE(rig.route(slide(2, 100, 400)));
    EXPECT_EQ(rig.take(), "");
    EXPECT_TRUE(rig.route(finger(1, 400, 500, os::kPointerButtonReleased)));
    EXPECT_EQ(rig.take(), "-KeyD");
    EXPECT_FALSE(rig.controls.stickHeld());
    EXPECT_TRUE(rig.route(finger(2, 100, 400, os::kPointerButtonReleased)));

    // Up and right from rest: both presses, in the byte order of their codes, with the declared keys.
    ASSERT_TRUE(rig.route(finger(3, 300, 500)));
    // The offset is 40, -40, exactly between right and up. With no earlier sector to keep, the
    // stick picks the diagonal, whereas the same angle in the table above kept "right".
    EXPECT_TRUE(rig.route(slide(3, 340, 460)));
    // The events are looked at before take(), which would empty the list.
    ASSERT_EQ(rig.keys.size(), 2u);
    EXPECT_EQ(rig.keys[0].key, "d");
    EXPECT_EQ(rig.keys[0].location, os::kKeyLocationStandard);
    EXPECT_EQ(rig.keys[0].keyCode, os::KeyCode::None);
    EXPECT_GT(rig.keys[0].identity.timestamp, 0.0);
    EXPECT_EQ(rig.take(), "+KeyD +KeyW");

    // A stick that would not fit around the thumb is not taken.
    EXPECT_FALSE(rig.route(finger(4, 40, 500)));
}

TEST(TouchControlsRouting, KeyboardGamepadFocusAndLeavingLetGoOfEverything) {
    Rig rig;
    ASSERT_TRUE(rig.route(finger(1, 1220, 660)));
    ASSERT_TRUE(rig.route(finger(2, 300, 500)));
    ASSERT_TRUE(rig.route(slide(2, 300, 460)));
    EXPECT_EQ(rig.take(), "+Space +KeyW");

    // A key press on a real keyboard hides the controls and releases what they hold. It returns
    // false, so the event still goes on to the game. KeyW comes before Space because releases too
    // are sent in the byte order of their codes.
    os::KeyboardEvent press;
    press.state = os::kKeyPressed;
    press.code = "KeyQ";
    EXPECT_FALSE(rig.route(press));
    EXPECT_EQ(rig.take(), "-KeyW -Space");
    EXPECT_FALSE(rig.controls.shown());
    EXPECT_TRUE(rig.route(finger(1, 1220, 660, os::kPointerButtonReleased))) << "an inert finger stays owned";
    EXPECT_FALSE(rig.route(finger(3, 1220, 660))) << "the first touch only shows the controls";
    EXPECT_TRUE(rig.controls.shown());
    EXPECT_EQ(rig.take(), "");
    // The same id can press again without a release between, because the touch that showed the
    // controls was not taken and left no owner.
    EXPECT_TRUE(rig.route(finger(3, 1220, 660)));
    EXPECT_EQ(rig.take(), "+Space");

    // A pad at 0.2 on an axis is at rest; 0.21 is play.
    os::StandardGamepadRecord pad;
    pad.axes[1] = 0.2;
    EXPECT_FALSE(rig.route(pad));
    EXPECT_TRUE(rig.controls.shown());
    // The sign is of no account; the distance from zero is what is compared with 0.2.
    pad.axes[1] = -0.21;
    EXPECT_FALSE(rig.route(pad));
    EXPECT_FALSE(rig.controls.shown());
    EXPECT_EQ(rig.take(), "-Space");
    EXPECT_TRUE(rig.route(finger(3, 1220, 660, os::kPointerButtonReleased)));

    // Losing the focus or the pointer releases the keys at once, since the end of the touch may
    // never arrive. When it does arrive it is still consumed, but sends no second release. Each
    // case needs a fresh Rig, as the first leaves an inert finger behind.
    for (const os::InputEvent& away : {os::InputEvent{os::InputFocusEvent{}}, os::InputEvent{os::WindowPointerLeftEvent{}}}) {
        Rig r;
        ASSERT_TRUE(r.route(finger(1, 1220, 660)));
        r.keys.clear();
        EXPECT_FALSE(r.route(away));
        EXPECT_EQ(r.take(), "-Space");
        EXPECT_TRUE(r.route(finger(1, 1220, 660, os::kPointerButtonReleased)));
        EXPECT_EQ(r.take(), "");
    }
}

TEST(TouchControlsRouting, ThePauseControlAndActivityAndTheDeliveryReceiptOfAnEnd) {
    Rig rig;
    EXPECT_FALSE(rig.route(finger(1, 1240, 40))) << "not enabled";
    rig.controls.enablePauseControl();
    // The point is the centre of the pause rectangle, 1216 + 24 and 16 + 24.
    EXPECT_TRUE(rig.route(finger(2, 1240, 40)));
    EXPECT_TRUE(rig.controls.takePauseRequest());
    // Reading the request clears it, so one touch pauses once.
    EXPECT_FALSE(rig.controls.takePauseRequest());

    const std::uint64_t revision = rig.controls.presentationRevision();
    // Activating controls that are already active changes nothing, and the unchanged revision
    // shows that no new drawing is needed.
    EXPECT_TRUE(rig.controls.setActive(true).empty());
    EXPECT_EQ(rig.controls.presentationRevision(), revision);
    ASSERT_TRUE(rig.route(finger(3, 1220, 660)));
    rig.keys.clear();
    // Here the releases come back as the return value and not through the list given to route(). A
    // caller that drops them leaves the game with a key held down.
    EXPECT_EQ(describe(rig.controls.setActive(false)), "-Space");
    EXPECT_FALSE(rig.route(finger(4, 1056 + 36, 660))) << "inactive controls take nothing new";
    (void)rig.controls.setActive(true);

    // The end that releases a key hands its receipt to the release; one that releases nothing
    // settles it as unused.
    ASSERT_TRUE(rig.route(finger(5, 1220, 660)));
    ASSERT_TRUE(rig.route(finger(6, 1220, 660)));
    rig.keys.clear();
    os::PointerButtonEvent end = finger(5, 1220, 660, os::kPointerButtonReleased);
    end.identity.deliveryReceipt = std::make_shared<os::InputDeliveryReceipt>();
    EXPECT_TRUE(rig.route(end));
    EXPECT_TRUE(rig.keys.empty());
    EXPECT_EQ(end.identity.deliveryReceipt->state.load(), os::kInputReceiptUnused);
    // Finger 3 never ended, but leaving the active state made it inert, so it doesn't count as a
    // holder. Finger 6 is the last one, and its end sends the release.
    end = finger(6, 1220, 660, os::kPointerButtonReleased);
    end.identity.deliveryReceipt = std::make_shared<os::InputDeliveryReceipt>();
    EXPECT_TRUE(rig.route(end));
    ASSERT_EQ(rig.keys.size(), 1u);
    // The key event shares the receipt object itself, which is still pending because the release
    // has yet to be delivered.
    EXPECT_EQ(rig.keys[0].identity.deliveryReceipt, end.identity.deliveryReceipt);
    EXPECT_EQ(end.identity.deliveryReceipt->state.load(), os::kInputReceiptPending);
}

// A press shrinks the key from 1 to 0.94 in 60 ms, so 30 ms gives 0.97. The way back takes 120 ms:
// 60 ms after the release it is at 0.97 again. Reduced motion holds the scale at 1, while the idle
// fade runs the same in both cases.
TEST(TouchControlsAnimation, KeysShrinkWhilePressedAndTheControlsFadeWhenIdle) {
    for (const bool reduced : {false, true}) {
        Rig rig;
        rig.controls.setReducedMotion(reduced);
        const auto t0 = rig.now;
        ASSERT_TRUE(rig.route(finger(1, 1220, 660)));
        rig.controls.advance(t0 + 30ms);
        EXPECT_DOUBLE_EQ(rig.controls.keyState(0).pressScale, reduced ? 1.0 : 0.97);
        rig.controls.advance(t0 + 200ms);
        EXPECT_DOUBLE_EQ(rig.controls.keyState(0).pressScale, reduced ? 1.0 : 0.94);
        // The release is routed with this time, and the idle time below counts from it. The fade
        // begins after 4000 ms and takes 300 ms down to 0.6, so at 4150 ms it is halfway, at 0.8.
        rig.now = t0 + 1000ms;
        ASSERT_TRUE(rig.route(finger(1, 1220, 660, os::kPointerButtonReleased)));
        rig.controls.advance(t0 + 1060ms);
        EXPECT_DOUBLE_EQ(rig.controls.keyState(0).pressScale, reduced ? 1.0 : 0.97);

        const struct {
            std::chrono::milliseconds after;
            double fade;
        } fades[] = {{3999ms, 1.0}, {4150ms, 0.8}, {4300ms, 0.6}, {9000ms, 0.6}};
        for (const auto& f : fades) {
            rig.controls.advance(rig.now + f.after);
            EXPECT_DOUBLE_EQ(rig.controls.idleFade(), f.fade) << f.after.count();
        }
        const std::uint64_t revision = rig.controls.presentationRevision();
        rig.controls.advance(rig.now + 9500ms);
        EXPECT_EQ(rig.controls.presentationRevision(), revision) << "nothing changed";
        rig.now += 9600ms;
        // The controls don't own this pointer and leave it to the game, yet it counts as activity.
        EXPECT_FALSE(rig.route(slide(9, 10, 10)));
        EXPECT_DOUBLE_EQ(rig.controls.idleFade(), 1.0) << "any touch brings them back";
    }
}

// -- Drawing

struct Drawn {
    std::vector<DisplayItem> items;
    bool exceeded = false;
};

Drawn draw(const TouchControls& c, std::uint64_t limit = 1000) {
    Drawn d;
    // The fragment writes into the list of d, so d has to be there first. The flag is copied out
    // because the fragment ends with this function.
    game_host::ShellFragment fragment{d.items, limit};
    c.appendTo(fragment);
    d.exceeded = fragment.exceeded;
    return d;
}

// Checks the three items that make one disc, in drawing order: the fill, a 1 px outline just
// outside it, and a 2 px rim on its edge. White and accent rims differ here in red, 1 against 0.2,
// as both have a blue of 1.
void expectDisc(const std::vector<DisplayItem>& items, std::size_t at, double x, double y, double w, double fillAlpha,
                double opacity, bool light, const dom_core::CssColor& ring) {
    SCOPED_TRACE(at);
    // A failed ASSERT leaves this helper alone; the calling test goes on with its next line.
    ASSERT_GE(items.size(), at + 3);
    const DisplayItem& fill = items[at];
    EXPECT_EQ(fill.kind, DisplayItemKind::Solid);
    expectRect(fill.bounds, x, y, w, w);
    expectRect(fill.clip, x, y, w, w);
    EXPECT_NEAR(fill.radii.horizontal[0], w / 2, 1e-9);
    EXPECT_EQ(fill.primaryColor.r, light ? 1.0 : 0.0);
    EXPECT_NEAR(fill.primaryColor.a, fillAlpha, 1e-12);
    EXPECT_NEAR(fill.opacity, opacity, 1e-12);
    const DisplayItem& outline = items[at + 1];
    EXPECT_EQ(outline.kind, DisplayItemKind::Border);
    expectRect(outline.bounds, x - 1, y - 1, w + 2, w + 2);
    EXPECT_NEAR(outline.radii.horizontal[3], w / 2 + 1, 1e-9);
    EXPECT_EQ(outline.borderWidths[2], 1.0);
    EXPECT_EQ(outline.primaryColor.a, 0.3);
    const DisplayItem& rim = items[at + 2];
    EXPECT_EQ(rim.kind, DisplayItemKind::Border);
    expectRect(rim.bounds, x, y, w, w);
    EXPECT_EQ(rim.borderWidths[0], 2.0);
    EXPECT_NEAR(rim.primaryColor.r, ring.r, 1e-12);
    EXPECT_NEAR(rim.primaryColor.b, ring.b, 1e-12);
    EXPECT_NEAR(rim.primaryColor.a, 0.55, 1e-12);
    EXPECT_NEAR(rim.opacity, opacity, 1e-12);
}

const dom_core::CssColor kWhite{1, 1, 1, 1};
const dom_core::CssColor kAccent{0x33 / 255.0, 0xAA / 255.0, 1.0, 1};

// The 31 items are 5 for the pause control (a disc and two bars), 6 for the stick (base and knob)
// and 5 for each of four keys (a disc, a halo and a label). The indexes below follow from that
// order.
TEST(TouchControlsDrawing, TheFullDrawingOfA1280By720Viewport) {
    Rig rig;
    rig.controls.enablePauseControl();
    rig.controls.setSettings(TouchControlSettings{1, false, 0.8});
    const Drawn d = draw(rig.controls);
    ASSERT_EQ(d.items.size(), 31u);
    expectDisc(d.items, 0, 1222, 22, 36, 0.16, 0.8, false, kWhite);
    expectRect(d.items[3].bounds, 1234, 32, 3, 16);
    expectRect(d.items[4].bounds, 1243, 32, 3, 16);
    EXPECT_EQ(d.items[4].primaryColor, kWhite);
    // A stick at rest has 0.35 of the chosen opacity of 0.8. Its base of 132 sits in the lower
    // outer corner of the stick area: 703 - 132 = 571.
    expectDisc(d.items, 5, 17, 571, 132, 0.16, 0.35 * 0.8, false, kWhite);
    expectDisc(d.items, 8, 55, 609, 56, 0.22, 0.35 * 0.8, true, kWhite);
    expectDisc(d.items, 11, 1180, 620, 80, 0.16, 0.8, false, kWhite);
    const DisplayItem& halo = d.items[14];
    const DisplayItem& label = d.items[15];
    EXPECT_EQ(halo.kind, DisplayItemKind::Text);
    // One character is 9 wide, centred on the key: 1220 - 4.5 = 1215.5. The text keeps an opacity
    // of 1, whatever the setting for the discs.
    expectRect(halo.bounds, 1215.5, 650, 9, 21);
    expectRect(halo.clip, 1180, 620, 80, 80);
    EXPECT_EQ(halo.text, "J");
    EXPECT_EQ(halo.spreadRadius, 2.0);
    EXPECT_EQ(label.spreadRadius, 0.0);
    EXPECT_EQ(halo.primaryColor, (dom_core::CssColor{0, 0, 0, 0.6}));
    EXPECT_EQ(label.primaryColor, kWhite);
    for (const DisplayItem* t : {&halo, &label}) {
        EXPECT_EQ(t->flags, dom_core::kDisplayItemFlagTextShadow);
        EXPECT_EQ(t->textStyle.fontSize, 15.0);
        EXPECT_EQ(t->textStyle.fontWeight, 600.0);
        EXPECT_EQ(t->textStyle.lineHeight, 21.0);
        EXPECT_EQ(t->textStyle.fontFamily, "'DejaVu Sans Mono', monospace");
        EXPECT_EQ(t->opacity, 1.0);
    }
    expectDisc(d.items, 16, 1056, 624, 72, 0.16, 0.8, false, kWhite);
    EXPECT_EQ(d.items[19].bounds.width, 27.0) << "three code points";

    // Pressed: the accent rim, fill 0.28 and the press scale.
    ASSERT_TRUE(rig.route(finger(1, 1220, 660)));
    rig.controls.advance(rig.now + 100ms);
    const Drawn pressed = draw(rig.controls);
    // 80 * 0.94 = 75.2, and half of the 4.8 lost goes to each side: 1180 + 2.4 = 1182.4.
    expectDisc(pressed.items, 11, 1182.4, 622.4, 75.2, 0.28, 0.8, false, kAccent);

    // A full fragment keeps what came first.
    const Drawn cut = draw(rig.controls, 10);
    EXPECT_EQ(cut.items.size(), 10u);
    EXPECT_TRUE(cut.exceeded);
    EXPECT_FALSE(draw(rig.controls).exceeded);

    (void)rig.controls.setActive(false);
    EXPECT_TRUE(draw(rig.controls).items.empty());
}

TEST(TouchControlsDrawing, TheHeldStickAndItsClampedKnobAndTheRestingStickOfEachHand) {
    Rig rig(1);
    // 83 is the smallest x at which a stick fits: the area starts at 17 and the radius is 66. One
    // key and no pause control put the stick base at item 0.
    ASSERT_TRUE(rig.route(finger(1, 83, 500)));
    ASSERT_TRUE(rig.route(slide(1, 0, 500)));
    Drawn d = draw(rig.controls);
    expectDisc(d.items, 0, 17, 434, 132, 0.28, 1.0, false, kAccent);
    // The knob stops 17 pixels inside the safe edge.
    expectDisc(d.items, 3, 17, 472, 56, 0.22, 1.0, true, kAccent);

    Rig left(1);
    left.controls.setSettings(TouchControlSettings{1, true, 1.0});
    d = draw(left.controls);
    // For the other hand the resting stick lies against the right end of the area, again the outer
    // side.
    expectDisc(d.items, 0, 704 + 559 - 132, 571, 132, 0.16, 0.35, false, kWhite);

    // Too narrow a stick area: no stick, the keys are still drawn.
    Rig narrow(4);
    dom_core::ViewportState v = touchViewport(1280, 720);
    v.safeAreaInsets.left = 500;
    narrow.controls.setViewport(v);
    EXPECT_LT(narrow.controls.stickArea().width, 132.0);
    // Four keys of 5 items each; the 6 of the stick are gone.
    EXPECT_EQ(draw(narrow.controls).items.size(), 20u);
}

TEST(TouchControlsDrawing, LabelBoxesCountCodePointsAndStayWithinTheDisc) {
    // The first label is two bytes but one character, so 9 wide. Ten characters would need 90 and
    // are held to 72, the diameter of key 1. An empty label still yields its two text items, with
    // no width, so the item count doesn't change.
    const struct {
        const char* label;
        double width;
    } labels[] = {{"\xC3\xA9", 9.0}, {"ABCDEFGHIJ", 72.0}, {"", 0.0}};
    for (const auto& l : labels) {
        bundle_loader::TouchControls decl = declaration(2);
        decl.buttons[1].label = l.label;
        TouchControls c(decl, true, {});
        c.setViewport(touchViewport(1280, 720));
        (void)c.setActive(true);
        const Drawn d = draw(c);
        ASSERT_EQ(d.items.size(), 6u + 10u);
        // Item 14 is the halo of key 1: 6 items for the stick, 5 for key 0 and 3 for the disc come
        // before it.
        EXPECT_DOUBLE_EQ(d.items[14].bounds.width, l.width) << l.label;
        // 8 + 36 = 44 leads from the hit rectangle to the centre of the key. The position is read
        // from the controls because with two keys this one sits at 45 degrees.
        EXPECT_DOUBLE_EQ(d.items[14].bounds.x, c.buttonHitRect(1).x + 8 + 36 - l.width / 2) << l.label;
    }
}

} // namespace
} // namespace tovarin::player_core
