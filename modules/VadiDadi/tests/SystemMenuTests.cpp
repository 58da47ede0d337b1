#include "tovarin/game_host/SystemMenu.h"

#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

dom_core::ViewportState viewport(std::uint32_t width, std::uint32_t height = 400) {
    dom_core::ViewportState v;
    v.width = width;
    v.height = height;
    return v;
}

os::KeyboardEvent key(os::KeyCode code, std::int32_t state, bool ctrl = false, bool shift = false,
                      bool repeated = false) {
    os::KeyboardEvent event;
    event.keyCode = code;
    event.state = state;
    event.modifiers.control = ctrl;
    event.modifiers.shift = shift;
    event.repeated = repeated;
    return event;
}

os::PointerButtonEvent touch(std::int32_t id, std::int32_t state, double ms) {
    os::PointerButtonEvent event;
    event.pointerId = id;
    event.pointerType = os::kPointerTypeTouch;
    event.state = state;
    event.identity.window = 1;
    event.identity.timestamp = ms;
    return event;
}

void tap(SystemMenu& menu, double start, double lift, int fingers = 3) {
    for (int i = 0; i < fingers; ++i) {
        menu.trackTouchForGesture(touch(i + 1, os::kPointerButtonPressed, start));
    }
    for (int i = 0; i < fingers; ++i) {
        menu.trackTouchForGesture(touch(i + 1, os::kPointerButtonReleased, lift));
    }
}

TEST(SystemMenu, PanelGeometryFollowsWidthAndInsets) {
    struct Case {
        std::uint32_t width;
        double x;
        double w;
    };
    for (const Case& c : {Case{100, 16, 68}, Case{30, 14, 0}, Case{1000, 524, 460}}) {
        SCOPED_TRACE(c.width);
        const dom_core::CssRect panel = SystemMenu::panelRect(viewport(c.width));
        EXPECT_EQ(panel.x, c.x);
        EXPECT_EQ(panel.width, c.w);
        EXPECT_EQ(panel.y, 16);
        EXPECT_EQ(panel.height, 232);
    }
    dom_core::ViewportState inset = viewport(1000);
    inset.safeAreaInsets = {20, 30, 0, 0};
    EXPECT_EQ(SystemMenu::panelRect(inset).x, 1000 - 16 - 30 - 460);
    EXPECT_EQ(SystemMenu::rowRect(4, inset).y, 36 + 38 + 128);
}

TEST(SystemMenu, ChordTogglesAndKeepsItsKeysFromTheGame) {
    SystemMenu menu;
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::KeyD, 1, true, true)));
    EXPECT_TRUE(menu.open);
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::KeyD, 1, true, true, true)));
    // Shift let go first: the D release is still the menu's.
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::KeyD, 0, true, false)));
    EXPECT_FALSE(menu.routeKey(key(os::KeyCode::KeyD, 0)));
    // Arrows wrap; Escape closes; its release stays with the menu.
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::ArrowUp, 1)));
    EXPECT_EQ(menu.selected, 4u);
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::ArrowUp, 0)));
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::ArrowDown, 1)));
    EXPECT_EQ(menu.selected, 0u);
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::Escape, 1)));
    EXPECT_FALSE(menu.open);
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::Escape, 0)));
    EXPECT_FALSE(menu.routeKey(key(os::KeyCode::Escape, 1)));
}

TEST(SystemMenu, RowsApplyAndUnavailableHudOnlyCountsAChange) {
    SystemMenu menu(SystemMenuOptions{false, false});
    menu.routeKey(key(os::KeyCode::KeyD, 1, true, true));
    menu.selected = 1;
    const std::uint64_t before = menu.changeCount;
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::Enter, 1)));
    EXPECT_FALSE(menu.performanceHudVisible);
    EXPECT_EQ(menu.changeCount, before + 1);
    menu.selected = 4;
    EXPECT_TRUE(menu.routeKey(key(os::KeyCode::Space, 1)));
    EXPECT_TRUE(menu.restartRequested);
    EXPECT_FALSE(menu.open);
}

TEST(SystemMenu, PressesOnTheEdgesOfThePanel) {
    const dom_core::ViewportState v = viewport(1000);
    const dom_core::CssRect panel = SystemMenu::panelRect(v);
    SystemMenu menu;
    menu.open = true;
    EXPECT_TRUE(menu.routePress(SystemMenu::OwnedPress::Family::Mouse, true, false, os::MouseButton::Left, 0, panel.x,
                                panel.y, v));
    EXPECT_TRUE(menu.routePress(SystemMenu::OwnedPress::Family::Mouse, false, true, os::MouseButton::Left, 0, panel.x,
                                panel.y, v));
    EXPECT_FALSE(menu.routePress(SystemMenu::OwnedPress::Family::Mouse, true, false, os::MouseButton::Left, 0,
                                 panel.x + panel.width, panel.y, v));
    EXPECT_FALSE(menu.open);
    // A press on row 2 toggles the debug interface and selects the row.
    menu.open = true;
    const dom_core::CssRect row = SystemMenu::rowRect(2, v);
    EXPECT_TRUE(menu.routePress(SystemMenu::OwnedPress::Family::Pointer, true, false, os::MouseButton::Left, 5,
                                row.x + 1, row.y + 1, v));
    EXPECT_TRUE(menu.debugUx);
    EXPECT_EQ(menu.selected, 2u);
    EXPECT_TRUE(menu.ownsPress(SystemMenu::OwnedPress::Family::Pointer, 5));
}

TEST(SystemMenu, ThreeThreeFingerTapsOpenTheMenu) {
    struct Case {
        double gap;
        int fingers;
        double hold;
        bool opens;
    };
    for (const Case& c : {Case{450, 3, 100, true}, Case{600, 3, 100, false}, Case{450, 4, 100, false},
                          Case{450, 3, 401, false}}) {
        SCOPED_TRACE(c.gap + c.fingers + c.hold);
        SystemMenu menu;
        double t = 1000;
        for (int i = 0; i < 3; ++i) {
            tap(menu, t, t + c.hold, c.fingers);
            t += c.hold + c.gap;
        }
        EXPECT_EQ(menu.open, c.opens);
    }
}

TEST(SystemMenu, DrawsOnlyWhileOpenWithinItsBudget) {
    SystemMenu menu;
    std::vector<dom_core::DisplayItem> items;
    ShellFragment fragment{items, SystemMenu::MaxAppendedItems};
    menu.appendTo(fragment, viewport(1000), {});
    EXPECT_TRUE(items.empty());
    menu.open = true;
    SystemMenuStatus status;
    status.colliderOverlay = SystemMenuStatus::Collider::On;
    status.colliderBodies = 12;
    status.colliderCharacters = 3;
    status.colliderTruncated = true;
    menu.appendTo(fragment, viewport(1000), status);
    EXPECT_FALSE(fragment.exceeded);
    EXPECT_LE(items.size(), 24u);
    bool found = false;
    for (const auto& item : items) {
        found = found || item.text == "12 bodies, 3 characters (truncated)";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(items.front().kind, dom_core::DisplayItemKind::Solid);
    EXPECT_EQ(items.front().primaryColor, (dom_core::CssColor{0.05, 0.06, 0.08, 0.93}));
}

TEST(ShellItems, BeaconShowsTheSequenceBetweenWhiteEnds) {
    std::vector<dom_core::DisplayItem> items;
    ShellFragment fragment{items, 14};
    appendPresentBeacon(fragment, 4, 640, 360);
    ASSERT_EQ(items.size(), 14u);
    for (int k = 0; k < 14; ++k) {
        const bool white = k == 0 || k == 3 || k == 13;
        EXPECT_EQ(items[k].primaryColor.r, white ? 1.0 : 0.0) << k;
        EXPECT_EQ(items[k].bounds.x, 24.0 * k);
    }
    dom_core::DisplayItem extra;
    EXPECT_FALSE(fragment.append(extra));
    EXPECT_TRUE(fragment.exceeded);
}

} // namespace
} // namespace tovarin::game_host
