// The gamepad session menu and the touch controls settings file as plain objects.

#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/SessionChrome.h"

#include "tovarin/player_core/ShellPrimitives.h"

#include "ChromeTestEvents.h"

#include "tovarin/bundle_loader/TouchControls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tovarin::player_core {
namespace {

using test::key;

// Coordinates are cut to whole pixels, so callers aim a few pixels inside a row rather than at its
// edge.
os::InputEvent click(double x, double y, std::int32_t state = os::kMouseButtonPressed) {
    os::MouseButtonEvent event;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    event.button = os::MouseButton::Left;
    event.state = state;
    return event;
}

dom_core::ViewportState viewport(std::uint32_t width = 1280, std::uint32_t height = 720) {
    dom_core::ViewportState v;
    v.width = width;
    v.height = height;
    return v;
}

constexpr std::int32_t kDown = os::kKeyPressed;
constexpr std::int32_t kUp = os::kKeyReleased;
// Indices into a pad record's buttons array.
constexpr std::size_t kSouth = 0, kEast = 1, kMenu = 9, kPadUp = 12, kPadDown = 13;

// A positive stickY points down: axis 1 is the vertical one. Device and slot are separate because
// the menu tells a new device in the same slot from the one it knew there.
os::StandardGamepadRecord pad(std::initializer_list<std::size_t> held, double stickY = 0.0, std::uint64_t device = 7,
                              std::uint32_t slot = 0) {
    os::StandardGamepadRecord record;
    record.id = "Xbox Wireless Controller";
    record.deviceId = device;
    record.index = slot;
    record.axes[1] = stickY;
    for (const std::size_t b : held) {
        record.buttons[b].pressed = true;
        record.buttons[b].value = 1.0;
    }
    return record;
}

using Clock = GamepadSessionMenu::Clock;
using namespace std::chrono_literals;

// A menu with a pad at rest, so that the pad counts.
struct MenuRig {
    // The flag goes with the wording of the exit row: the drawing test expects "Exit to catalogue"
    // from a menu made with true and "Exit game" from one made with false.
    GamepadSessionMenu menu{true};
    dom_core::ViewportState v = viewport();
    // Time stands still unless a test moves it, so no held direction repeats and no hold completes
    // by accident.
    Clock::time_point now = Clock::now();

    MenuRig() { (void)route(pad({})); }
    std::uint8_t route(const os::InputEvent& event) { return menu.route(event, v, now); }
    // A full press and release. The outcome is that of the press; the release is needed because a
    // page change disarms the pad until it is seen at rest, so the next press would otherwise be
    // ignored.
    std::uint8_t press(std::size_t button) {
        const std::uint8_t outcome = route(pad({button}));
        (void)route(pad({}));
        return outcome;
    }
};

TEST(GamepadSessionMenu, TheMenuButtonOpensPagesThatLeadOutOrBack) {
    MenuRig rig;
    EXPECT_EQ(rig.press(kSouth), passThrough) << "closed: the game's";
    EXPECT_EQ(rig.press(kMenu), opened);
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::main);
    EXPECT_EQ(rig.menu.rowCount(), 2);
    EXPECT_EQ(rig.press(kPadDown), consumed);
    EXPECT_EQ(rig.menu.selectedRow(), 1);
    EXPECT_EQ(rig.press(kSouth), consumed);
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::confirmExit);
    EXPECT_EQ(rig.menu.selectedRow(), 0);
    EXPECT_EQ(rig.press(kEast), consumed) << "back to the main page";
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::main);
    EXPECT_EQ(rig.press(kEast), resumed);
    EXPECT_FALSE(rig.menu.open());

    EXPECT_EQ(rig.press(kMenu), opened);
    EXPECT_EQ(rig.press(kMenu), resumed) << "the menu button closes it too";
    // The second way to the exit: Up from row 0 wraps to row 1, South opens the confirm page at
    // row 0, Down selects row 1 there, and South asks for the exit.
    EXPECT_EQ(rig.press(kMenu), opened);
    EXPECT_EQ(rig.press(kPadUp), consumed);
    EXPECT_EQ(rig.press(kSouth), consumed);
    EXPECT_EQ(rig.press(kPadDown), consumed);
    EXPECT_EQ(rig.press(kSouth), exitRequested);
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::exiting);
    EXPECT_EQ(rig.press(kEast), consumed) << "nothing leaves the exit page";
    EXPECT_EQ(rig.route(key(os::KeyCode::Escape, kDown)), consumed);
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::exiting);
    // Back and Escape have just been swallowed on the exit page; the overlay reset is what closes
    // it.
    rig.menu.resetOverlay();
    EXPECT_FALSE(rig.menu.open());
}

TEST(GamepadSessionMenu, APadCountsOnlyOnceSeenAtRestAndHeldButtonsStayHidden) {
    GamepadSessionMenu menu(false);
    const dom_core::ViewportState v = viewport();
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(menu.route(pad({kMenu}), v, now), passThrough) << "held from before the session";
    EXPECT_FALSE(menu.open());
    EXPECT_EQ(menu.route(pad({}), v, now), passThrough);
    // The rest record just before is what makes this press count; the same record was passed
    // through when it was the first one seen.
    EXPECT_EQ(menu.route(pad({kMenu}), v, now), opened);
    // The menu button never reaches an unclaimed game; while open the pad is blank.
    os::StandardGamepadRecord held = pad({kMenu, kSouth}, 0.7);
    os::StandardGamepadRecord seen = menu.gameplayRecord(held);
    EXPECT_FALSE(seen.buttons[kSouth].pressed);
    EXPECT_EQ(seen.axes[1], 0.0);
    // Both buttons are down, yet neither closing nor Continue happens: the press that opened the
    // menu must be let go before the open page takes any button.
    EXPECT_EQ(menu.route(pad({kMenu, kSouth}), v, now), consumed) << "disarmed by the page change";
    EXPECT_TRUE(menu.open());
    (void)menu.route(pad({}), v, now);
    EXPECT_EQ(menu.route(pad({kSouth}), v, now), resumed) << "Continue";
    // Closed with the button still held: blank until the pad rests once.
    seen = menu.gameplayRecord(pad({kSouth}));
    // Without this blanking, the South press that chose Continue would also reach the game as an
    // action.
    EXPECT_FALSE(seen.buttons[kSouth].pressed);
    (void)menu.route(pad({}), v, now);
    seen = menu.gameplayRecord(pad({kSouth, kMenu}));
    EXPECT_TRUE(seen.buttons[kSouth].pressed);
    EXPECT_FALSE(seen.buttons[kMenu].pressed) << "unclaimed: hidden";
    menu.claimMenuButton();
    // A claim changes what the game sees from the next record on: the menu button is no longer
    // stripped.
    EXPECT_TRUE(menu.gameplayRecord(pad({kMenu})).buttons[kMenu].pressed);
    EXPECT_EQ(seen.id, "Xbox Wireless Controller");

    // A new device in the slot starts afresh; a focus loss hides every pad until it rests.
    (void)menu.route(pad({kSouth}, 0.0, 8), v, now);
    // Its first record already holds South and the game sees it at once. Having been at rest is a
    // condition for steering the menu, while blanking follows from an open menu, a close with
    // buttons held, or a lost focus.
    EXPECT_TRUE(menu.gameplayRecord(pad({kSouth}, 0.0, 8)).buttons[kSouth].pressed);
    os::InputFocusEvent lost;
    lost.focused = false;
    EXPECT_EQ(menu.route(lost, v, now), passThrough);
    EXPECT_FALSE(menu.gameplayRecord(pad({kSouth}, 0.0, 8)).buttons[kSouth].pressed);
    // This pad sits in slot 3 with an id of its own, so its state is kept apart from device 8 in
    // slot 0. It is routed at rest first, after the menu opens, so that its later press counts.
    os::StandardGamepadRecord synthetic = pad({}, 0.0, 0xFFFF000000000003ull, 3);
    (void)menu.openForControllerLoss();
    EXPECT_EQ(menu.route(synthetic, v, now), consumed);
    EXPECT_EQ(menu.route(pad({kMenu}, 0.0, 8), v, now), consumed) << "an unfocused pad is ignored";
    EXPECT_TRUE(menu.open());
    synthetic.buttons[kMenu] = {1.0, true, true};
    // The menu button is still claimed here, but a plain press closes an open menu; the long hold
    // is asked for opening only.
    EXPECT_EQ(menu.route(synthetic, v, now), resumed) << "reserved pads work without focus";
}

TEST(GamepadSessionMenu, AHeldDirectionRepeatsAfterAPauseAndTheStickNeedsAFirmPush) {
    MenuRig rig;
    (void)rig.menu.openForControllerLoss();
    (void)rig.route(pad({}));
    const Clock::time_point start = rig.now;
    // Times are offsets from one start, not steps from the previous call. The clock moves before
    // the record is routed, and the row is returned after it.
    const auto at = [&](std::chrono::milliseconds t, const os::StandardGamepadRecord& record) {
        rig.now = start + t;
        (void)rig.route(record);
        return rig.menu.selectedRow();
    };
    // The press moves at once, the first repeat comes at 350 ms and the next 120 ms later, at 470
    // ms. With two rows the selection therefore goes 0, 1, 0, 1, and the millisecond before each
    // repeat changes nothing.
    EXPECT_EQ(at(0ms, pad({kPadDown})), 1);
    EXPECT_EQ(at(349ms, pad({kPadDown})), 1);
    EXPECT_EQ(at(350ms, pad({kPadDown})), 0) << "wraps";
    EXPECT_EQ(at(469ms, pad({kPadDown})), 0);
    EXPECT_EQ(at(470ms, pad({kPadDown})), 1);
    // Letting go ends the repeat without moving, and lets the stick start a new push.
    EXPECT_EQ(at(500ms, pad({})), 1);
    EXPECT_EQ(at(510ms, pad({}, 0.54)), 1) << "below the threshold";
    // The threshold itself counts: 0.54 left row 1 selected, 0.55 moves down and wraps to row 0.
    EXPECT_EQ(at(520ms, pad({}, 0.55)), 0);
    os::StandardGamepadRecord diagonal = pad({}, -0.6);
    diagonal.axes[0] = 0.6;
    // A rest between the two pushes, so that the diagonal is a fresh direction and not a held one.
    EXPECT_EQ(at(530ms, pad({})), 0);
    EXPECT_EQ(at(540ms, diagonal), 1) << "equal magnitudes: the y axis decides (up)";
}

TEST(GamepadSessionMenu, AClaimedMenuButtonOpensOnlyWhenHeldForASecondWithACue) {
    MenuRig rig;
    rig.menu.claimMenuButton();
    const Clock::time_point start = rig.now;
    // The hint shows on the first tick after the claim, without any button being pressed.
    rig.menu.tick(start);
    EXPECT_EQ(rig.menu.cue(), SessionMenuCue::hint) << "the one-time hint";
    EXPECT_EQ(rig.route(pad({kMenu})), passThrough) << "the game sees the press";
    rig.now = start + 999ms;
    // At 999 ms the hold is one millisecond short, and the game still gets the record.
    EXPECT_EQ(rig.route(pad({kMenu})), passThrough);
    rig.now = start + 1000ms;
    // The tick has its own time argument, apart from the time given to route. Asking at 500 ms,
    // half of the one-second hold, gives a progress of 24; the menu opens with the routed record
    // at 1000 ms, not with the tick.
    rig.menu.tick(start + 500ms);
    EXPECT_EQ(rig.menu.cue(), SessionMenuCue::hold);
    EXPECT_EQ(rig.menu.cueProgress(), 24);
    EXPECT_EQ(rig.route(pad({kMenu})), opened);
    EXPECT_EQ(rig.menu.cue(), SessionMenuCue::none);
    (void)rig.menu.resume();

    // A short press does not open; the hint is gone after four seconds and never returns.
    rig.now = start + 2s;
    (void)rig.route(pad({}));
    (void)rig.route(pad({kMenu}));
    // Pressed at 2 s and let go at 2.5 s, so held for 500 ms, half of what opening needs. The
    // release goes to the game as well.
    rig.now = start + 2500ms;
    EXPECT_EQ(rig.route(pad({})), passThrough);
    EXPECT_FALSE(rig.menu.open());
    rig.menu.tick(start + 4s);
    EXPECT_EQ(rig.menu.cue(), SessionMenuCue::none);
    // A reset does not forget that the hint was shown: claiming again and ticking gives no cue.
    rig.menu.reset();
    rig.menu.claimMenuButton();
    rig.menu.tick(start + 5s);
    EXPECT_EQ(rig.menu.cue(), SessionMenuCue::none);
}

TEST(GamepadSessionMenu, KeyboardMouseAndTouchNavigateTheRows) {
    MenuRig rig;
    EXPECT_EQ(rig.route(key(os::KeyCode::Tab, kDown)), passThrough) << "closed";
    (void)rig.menu.openForControllerLoss();
    EXPECT_EQ(rig.route(key(os::KeyCode::Tab, kDown)), consumed);
    EXPECT_EQ(rig.menu.selectedRow(), 1);
    // The last argument marks the event as an auto-repeat. It is still consumed, so a key held
    // while the menu is open does not leak into the game.
    EXPECT_EQ(rig.route(key(os::KeyCode::ArrowDown, kDown, false, false, false, false, true)), consumed);
    EXPECT_EQ(rig.menu.selectedRow(), 1) << "auto-repeat does nothing";
    EXPECT_EQ(rig.route(key(os::KeyCode::ArrowUp, kUp)), consumed);
    EXPECT_EQ(rig.route(key(os::KeyCode::ArrowUp, kDown)), consumed);
    EXPECT_EQ(rig.menu.selectedRow(), 0);
    // Sideways keys have no row to go to, but are swallowed like the others.
    EXPECT_EQ(rig.route(key(os::KeyCode::ArrowRight, kDown)), consumed);
    EXPECT_EQ(rig.menu.selectedRow(), 0);

    const dom_core::CssRect row0 = rig.menu.menuRowRect(rig.v, 0);
    const dom_core::CssRect row1 = rig.menu.menuRowRect(rig.v, 1);
    EXPECT_EQ(rig.route(click(row1.x + 5, row1.y + 5)), consumed);
    EXPECT_EQ(rig.menu.selectedRow(), 1) << "selected at the press";
    // A row is activated only if press and release fall on the same row. The press was on row 1
    // and the release is on row 0, so Continue does not run.
    EXPECT_EQ(rig.route(click(row0.x + 5, row0.y + 5, os::kMouseButtonReleased)), consumed);
    EXPECT_TRUE(rig.menu.open()) << "released elsewhere: nothing";

    os::PointerButtonEvent finger;
    finger.pointerId = 4;
    finger.pointerType = os::kPointerTypeTouch;
    finger.x = int(row0.x + 5);
    finger.y = int(row0.y + 5);
    finger.state = os::kPointerButtonPressed;
    EXPECT_EQ(rig.route(finger), consumed);
    // The release lands on the row the finger pressed and would resume if pointers were not kept
    // apart.
    EXPECT_EQ(rig.route(click(row0.x + 5, row0.y + 5, os::kMouseButtonReleased)), consumed) << "the mouse never ends a touch";
    EXPECT_TRUE(rig.menu.open());
    // A cancel drops the press without activating its row, so a new press is needed before the
    // release below can resume.
    finger.state = os::kPointerButtonCancelled;
    EXPECT_EQ(rig.route(finger), consumed);
    finger.state = os::kPointerButtonPressed;
    (void)rig.route(finger);
    finger.state = os::kPointerButtonReleased;
    EXPECT_EQ(rig.route(finger), resumed) << "press and release on Continue";

    (void)rig.menu.openForControllerLoss();
    EXPECT_EQ(rig.route(key(os::KeyCode::Enter, kDown)), resumed);
    (void)rig.menu.openForControllerLoss();
    (void)rig.route(key(os::KeyCode::ArrowDown, kDown));
    EXPECT_EQ(rig.route(key(os::KeyCode::Enter, kDown)), consumed);
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::confirmExit);
    // Escape acts like the pad's East button: one page back from the confirmation, then out of the
    // menu from the main page.
    EXPECT_EQ(rig.route(key(os::KeyCode::Escape, kDown)), consumed);
    EXPECT_EQ(rig.menu.page(), SessionMenuPage::main);
    EXPECT_EQ(rig.route(key(os::KeyCode::Escape, kDown)), resumed);
}

TEST(GamepadSessionMenu, RowsFollowTheSafeAreaAndTinyViewportsHaveNone) {
    GamepadSessionMenu menu(true);
    const dom_core::ViewportState v = viewport();
    // Panel 400 x 286 centred in 1248 x 688 from (16, 16): (440, 217); rows of 52 from 82 below its top.
    EXPECT_EQ(menu.menuRowRect(v, 0), (dom_core::CssRect{460, 299, 360, 52}));
    // Rows here have a pitch of 62: 299 + 62 = 361, which leaves a gap of 10 below a row of 52.
    EXPECT_EQ(menu.menuRowRect(v, 1), (dom_core::CssRect{460, 361, 360, 52}));
    menu.setTouchSettings(TouchControlSettings{}, {});
    (void)menu.openForControllerLoss();
    // Touch settings add three rows to the two standing ones, and the panel grows and tightens its
    // pitch to hold them: 127 + 62 + 4 x 56 = 413.
    EXPECT_EQ(menu.rowCount(), 5);
    // Panel 400 x 466 at (440, 127); rows of 52 at a pitch of 56 from 62 below its top.
    EXPECT_EQ(menu.menuRowRect(v, 4), (dom_core::CssRect{460, 413, 360, 52}));
    // The static form keeps the two-row layout whatever an instance has been given; the member
    // form follows the instance's row count.
    EXPECT_EQ(GamepadSessionMenu::rowRect(v, 1), (dom_core::CssRect{460, 361, 360, 52}));
    // A zero height stands for no row. With 16 taken off at the top and bottom, the five-row
    // layout has no room at 148 - 32 = 116, while the two-row one has none at 112 but some at 114.
    EXPECT_EQ(menu.menuRowRect(viewport(1280, 148), 0).height, 0.0);
    EXPECT_EQ(GamepadSessionMenu::rowRect(viewport(1280, 144), 0).height, 0.0);
    EXPECT_GT(GamepadSessionMenu::rowRect(viewport(1280, 146), 0).height, 0.0);
}

TEST(GamepadSessionMenu, TouchSettingsRowsStepSizeHandAndOpacity) {
    GamepadSessionMenu menu(true);
    std::vector<TouchControlSettings> handedOn;
    // The callback receives the full settings after each step, so the vector holds one complete
    // snapshot per activation.
    menu.setTouchSettings(TouchControlSettings{2, false, 0.9}, [&](TouchControlSettings s) { handedOn.push_back(s); });
    const dom_core::ViewportState v = viewport();
    const Clock::time_point now = Clock::now();
    (void)menu.openForControllerLoss();
    // Tab moves down one row and wraps, so each of the rows 0 to 4 is reached from wherever the
    // selection stands. A number outside that range would loop forever.
    const auto activateRow = [&](int row) {
        while (menu.selectedRow() != row) (void)menu.route(key(os::KeyCode::Tab, kDown), v, now);
        return menu.route(key(os::KeyCode::Enter, kDown), v, now);
    };
    // Row 2 steps the size, row 3 flips the hand and row 4 raises the opacity by 0.1. Each step
    // builds on the one before: size 2 to 0, hand to left, then opacity 0.9 to 1.0 and on to 0.5.
    EXPECT_EQ(activateRow(2), consumed);
    EXPECT_EQ(activateRow(3), consumed);
    EXPECT_EQ(activateRow(4), consumed);
    EXPECT_EQ(activateRow(4), consumed);
    ASSERT_EQ(handedOn.size(), 4u);
    EXPECT_EQ(handedOn[0], (TouchControlSettings{0, false, 0.9})) << "size 2 wraps to 0";
    EXPECT_EQ(handedOn[1], (TouchControlSettings{0, true, 0.9}));
    EXPECT_EQ(handedOn[2], (TouchControlSettings{0, true, 1.0}));
    EXPECT_EQ(handedOn[3], (TouchControlSettings{0, true, 0.5})) << "past full it starts again";
    menu.showTouchSettings(TouchControlSettings{1, false, 0.95});
    (void)activateRow(4);
    // The step does not stop at 1.0: 1.05 is over the limit, so the opacity goes straight to the
    // lowest value.
    EXPECT_EQ(handedOn.back().opacity, 0.5) << "0.95 + 0.1 is past full";
}

// Keeps the words in drawing order and drops boxes and images, so a test can compare the wording
// without counting shapes.
std::vector<std::string> texts(const std::vector<dom_core::DisplayItem>& items) {
    std::vector<std::string> out;
    for (const dom_core::DisplayItem& item : items) {
        if (item.kind == dom_core::DisplayItemKind::Text) out.push_back(item.text);
    }
    return out;
}

TEST(GamepadSessionMenu, ItDrawsEachPageWithItsWordsAndFooter) {
    GamepadSessionMenu menu(true);
    const dom_core::ViewportState v = viewport();
    std::vector<dom_core::DisplayItem> items;
    // The fragment appends to items, so clearing that vector is enough to use the same fragment
    // for the next page.
    game_host::ShellFragment fragment{items, 200};
    menu.appendTo(fragment, v);
    EXPECT_TRUE(items.empty()) << "closed, without a cue";

    (void)menu.openForControllerLoss();
    menu.appendTo(fragment, v);
    // The title stays "Pausing…" until setPaused(true) is called, even though the menu is already
    // open.
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Pausing\u2026", "Continue", "Exit to catalogue", "Enter", "Select",
                                                      "Esc", "Back"}));
    // The items come in painting order: backdrop, panel, title, then a box and its label for each
    // row, then the footer. So items 3 and 4 are the selected row and 5 is the box of the other
    // one.
    EXPECT_EQ(items[0].bounds, (dom_core::CssRect{0, 0, 1280, 720}));
    EXPECT_EQ(items[0].primaryColor, rgba(2, 2, 2, 0.72));
    EXPECT_EQ(items[1].bounds, (dom_core::CssRect{440, 217, 400, 286}));
    EXPECT_EQ(items[1].radii.horizontal[0], 14.0);
    EXPECT_EQ(items[2].bounds, (dom_core::CssRect{460, 235, 360, 34}));
    EXPECT_EQ(items[2].textStyle.fontSize, 22.0);
    EXPECT_EQ(items[3].primaryColor, rgba(249, 124, 61, 1)) << "the selected row";
    EXPECT_EQ(items[4].primaryColor, rgba(25, 21, 18, 1));
    // The label is set in from its row by 14 on each side, 460 + 14 = 474 and 360 - 28 = 332, and
    // centred in height: 299 + (52 - 26) / 2 = 312.
    EXPECT_EQ(items[4].bounds, (dom_core::CssRect{474, 312, 332, 26}));
    EXPECT_EQ(items[5].primaryColor, rgba(34, 30, 26, 1));
    // Footer: "Enter" 40 wide, "Select" 48, then 18 apart.
    EXPECT_EQ(items[7].bounds, (dom_core::CssRect{460, 465, 40, 26}));
    EXPECT_EQ(items[8].bounds, (dom_core::CssRect{506, 465, 48, 26}));
    EXPECT_EQ(items[9].bounds, (dom_core::CssRect{572, 465, 25, 26}));

    items.clear();
    menu.setPaused(true);
    menu.setTouchSettings(TouchControlSettings{}, {});
    (void)menu.route(pad({}), v, Clock::now());
    menu.appendTo(fragment, v);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Paused", "Continue", "Exit to catalogue", "Touch size: M",
                                                      "Left-handed: Off", "Touch opacity: 100%", "Select", "Back"}))
        << "a prompted controller shows its glyphs instead of the key names";
    // With a pad the footer ends in glyph, "Select", glyph, "Back", so the fourth item from the
    // end is an image.
    EXPECT_EQ(items[items.size() - 4].kind, dom_core::DisplayItemKind::Image);

    items.clear();
    (void)menu.route(key(os::KeyCode::Tab, kDown), v, Clock::now());
    (void)menu.route(key(os::KeyCode::Enter, kDown), v, Clock::now());
    menu.appendTo(fragment, v);
    // Tab and Enter brought the menu here, yet the footer still shows "Select" and "Back" without
    // key names: key events do not take the prompts back from the controller.
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Exit game?", "Your current game session will end.",
                                                      "Stay in game", "Exit game", "Select", "Back"}));
    items.clear();
    (void)menu.route(key(os::KeyCode::Tab, kDown), v, Clock::now());
    EXPECT_EQ(menu.route(key(os::KeyCode::Enter, kDown), v, Clock::now()), exitRequested);
    menu.appendTo(fragment, v);
    EXPECT_EQ(texts(items), std::vector<std::string>{"Exiting the game\u2026"});
    // Backdrop, panel and the one line of text: this page has neither rows nor a footer, as there
    // is nothing left to choose.
    EXPECT_EQ(items.size(), 3u);

    // A narrow panel stops the footer at the hint that does not fit.
    GamepadSessionMenu narrow(false);
    (void)narrow.openForControllerLoss();
    items.clear();
    // The safe width is 200 - 32 = 168, less than the usual panel. At the widths above, "Enter"
    // and "Select" take 40 + 6 + 48 = 94; the gap and "Esc" would bring that to 137 before "Back"
    // is added.
    narrow.appendTo(fragment, viewport(200, 400));
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Pausing\u2026", "Continue", "Exit game", "Enter", "Select"}));
}

TEST(GamepadSessionMenu, TheClosedMenuDrawsOnlyItsCornerCue) {
    GamepadSessionMenu menu(true);
    const dom_core::ViewportState v = viewport();
    const Clock::time_point start = Clock::now();
    (void)menu.route(pad({}), v, start);
    menu.claimMenuButton();
    menu.tick(start);
    std::vector<dom_core::DisplayItem> items;
    game_host::ShellFragment fragment{items, 50};
    menu.appendTo(fragment, v);
    ASSERT_EQ(items.size(), 3u) << "box, glyph, words; no bar for the hint";
    // The box ends at the safe area's right edge, 1111 + 153 = 1264 = 1280 - 16. Its words end 12
    // before that, at 1149 + 103 = 1252.
    EXPECT_EQ(items[0].bounds, (dom_core::CssRect{1111, 16, 153, 32}));
    EXPECT_EQ(items[1].kind, dom_core::DisplayItemKind::Image);
    EXPECT_EQ(items[2].text, "Hold for menu");
    EXPECT_EQ(items[2].bounds, (dom_core::CssRect{1149, 22.9, 103, 18.2}));

    (void)menu.route(pad({kMenu}), v, start);
    menu.tick(start + 500ms);
    items.clear();
    menu.appendTo(fragment, v);
    ASSERT_EQ(items.size(), 4u);
    // While the button is held a bar comes in as item 1, ahead of the glyph. Its full length is
    // the box less 16 on each side, 153 - 32 = 121, and half a second of the hold fills half of
    // it, 60.5.
    EXPECT_EQ(items[1].bounds, (dom_core::CssRect{1127, 43, 60.5, 3}));
    items.clear();
    // The safe area is 184 - 32 = 152 wide, one less than the box of 153, so the cue is left out
    // rather than cut.
    menu.appendTo(fragment, viewport(184, 720));
    EXPECT_TRUE(items.empty()) << "too narrow a safe area";
}

// A file that cannot be opened reads as an empty string, so a failed save shows up as a text
// mismatch.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TouchControlSettingsFile, OneCompactObjectWhoseThreeMembersAreReadAllOrNone) {
    // The process id keeps test runs going on at the same time out of each other's directory; what
    // an earlier process with that id left is removed first.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("touch-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "touch-controls.json";
    EXPECT_EQ(loadTouchControlSettings(file), (TouchControlSettings{1, false, 1.0})) << "no file";
    ASSERT_TRUE(saveTouchControlSettings(file, TouchControlSettings{}));
    EXPECT_EQ(fileText(file), R"({"leftHanded":false,"opacity":1.0,"size":1})");
    // Saving brings values into range: size 5 becomes 2, and an opacity that is not a number
    // becomes 1.0. JSON has no way to write NaN, so it could not be read back as a number.
    ASSERT_TRUE(saveTouchControlSettings(file, TouchControlSettings{5, false, std::nan("")}));
    EXPECT_EQ(fileText(file), R"({"leftHanded":false,"opacity":1.0,"size":2})");
    ASSERT_TRUE(saveTouchControlSettings(file, TouchControlSettings{0, true, 0.7}));
    EXPECT_EQ(fileText(file), R"({"leftHanded":true,"opacity":0.7,"size":0})");
    EXPECT_EQ(loadTouchControlSettings(file), (TouchControlSettings{0, true, 0.7}));

    const TouchControlSettings fallback;
    // A missing member, a wrong type or text around the object gives the defaults for all three. A
    // number out of range keeps the rest and is limited: size to 0 through 2, opacity to 0.5
    // through 1.0. Size also takes true as 1 and drops a fraction, 1.9 to 1. The size 4294967297
    // is 2^32 + 1 and reads as 1, while 1e300 reads as 2.
    const struct {
        const char* text;
        TouchControlSettings expected;
    } files[] = {
        {R"({"leftHanded":true,"opacity":0.7,"size":0})", {0, true, 0.7}},
        {R"({"leftHanded":1,"opacity":0.7,"size":0})", fallback},
        {R"({"opacity":0.7,"size":2})", fallback},
        {R"({"leftHanded":true,"opacity":true,"size":0})", fallback},
        {R"({"leftHanded":true,"opacity":0.7,"size":"1"})", fallback},
        {R"({"leftHanded":true,"opacity":0.7,"size":7})", {2, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":-1})", {0, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":1.9})", {1, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":true})", {1, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":4294967297})", {1, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":1e300})", {2, true, 0.7}},
        {R"({"leftHanded":false,"opacity":0.2,"size":1})", {1, false, 0.5}},
        {R"({"leftHanded":false,"opacity":3,"size":1,"extra":[]})", {1, false, 1.0}},
        {R"({"leftHanded":true,"opacity":0.7,"size":0}{"size":1})", fallback},
        {R"({"leftHanded":true,"opacity":0.7,"size":0} // note)", fallback},
        {R"(/* note */ {"leftHanded":true,"opacity":0.7,"size":0})", fallback},
        {"[true, 0.7, 0]", fallback},
        {"", fallback},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.text);
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the load on the next line.
        std::ofstream(file, std::ios::trunc) << c.text;
        EXPECT_EQ(loadTouchControlSettings(file), c.expected);
    }
    // A directory where the file should be cannot be replaced, and stays as it was.
    EXPECT_FALSE(saveTouchControlSettings(dir, TouchControlSettings{}));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // A state root not made yet is made for the first save.
    const std::filesystem::path fresh = dir / "new-state" / "deeper" / "touch-controls.json";
    ASSERT_TRUE(saveTouchControlSettings(fresh, TouchControlSettings{2, true, 0.5}));
    EXPECT_EQ(loadTouchControlSettings(fresh), (TouchControlSettings{2, true, 0.5}));
    std::filesystem::remove_all(dir);
}

// The desktop setting read in a child process, whose GIO takes a private keyfile settings backend.
int reducedMotionUnder(const std::string& keyfile) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("reduced-motion-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    // With its keyfile backend, GIO looks for glib-2.0/settings/keyfile under XDG_CONFIG_HOME, so
    // this path must match exactly or the defaults would be read.
    std::filesystem::create_directories(home / "glib-2.0" / "settings");
    std::ofstream(home / "glib-2.0" / "settings" / "keyfile") << keyfile;
    // GIO picks its default backend once per process, so each keyfile needs a process of its own.
    // The environment changes in the child leave the test process alone.
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither returns into the test framework nor runs the
    // parent's exit handlers. Its exit status carries the answer.
    if (child == 0) {
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::_exit(systemTouchReducedMotion() ? 1 : 0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(home);
    // 1 is reduced motion, 0 is animation, and -1 a child that did not exit normally. The starting
    // status of -1 also counts as no normal exit, so a failed wait cannot pass for an answer.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TouchReducedMotion, FollowsTheDesktopsAnimationSetting) {
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
        GTEST_SKIP() << "the desktop interface schema is not installed";
    }
    // The two settings are opposites: animations off means reduced motion on.
    EXPECT_EQ(reducedMotionUnder("[org/gnome/desktop/interface]\nenable-animations=false\n"), 1);
    EXPECT_EQ(reducedMotionUnder("[org/gnome/desktop/interface]\nenable-animations=true\n"), 0);
    EXPECT_EQ(reducedMotionUnder(""), 0) << "the schema's default animates";
}

// Reads in one process follow the setting as it changes: each read asks the settings backend
// (GIO's in-memory one here, written through a settings object of the child's own).
TEST(TouchReducedMotion, ReadsFollowTheSettingAsItChanges) {
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
        GTEST_SKIP() << "the desktop interface schema is not installed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // GIO is loaded at run time, so the test itself need not link against it.
        void* const gio = ::dlopen("libgio-2.0.so.0", RTLD_LAZY);
        // The check matters because dlsym with a null handle would search the libraries already
        // loaded instead of failing.
        const auto settingsNew = gio ? reinterpret_cast<void* (*)(const char*)>(::dlsym(gio, "g_settings_new")) : nullptr;
        const auto setBoolean =
            gio ? reinterpret_cast<int (*)(void*, const char*, int)>(::dlsym(gio, "g_settings_set_boolean")) : nullptr;
        // The early exits 10 and 11 differ from the expected status of 22, so a child that could
        // not do its work fails the test.
        if (!settingsNew || !setBoolean) ::_exit(10);
        // Bit k of the exit status: the k-th read's answer.
        int seen = systemTouchReducedMotion() ? 1 : 0;
        void* const writer = settingsNew("org.gnome.desktop.interface");
        // The value false is written twice in a row, so a read after an unchanged setting is
        // checked too.
        const bool steps[] = {false, false, true, false};
        for (std::size_t k = 0; k < std::size(steps); ++k) {
            if (!setBoolean(writer, "enable-animations", steps[k] ? 1 : 0)) ::_exit(11);
            // The shift is k + 1 because bit 0 holds the read made before any write. Five reads
            // use bits 0 to 4, which fit in the eight bits of an exit status.
            seen |= (systemTouchReducedMotion() ? 1 : 0) << (k + 1);
        }
        ::_exit(seen);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Animating by default, then off, off, on, off.
    EXPECT_EQ(WEXITSTATUS(status), 0b10110);
}

} // namespace
} // namespace tovarin::player_core
