// The touch controls fed by a real window on a private Xvfb: touch records through the injected-event
// queue and the window's publication, a real key press from XTest through the window layer's poll.

#include "EdgesTestDisplay.h"

#include "os/InjectedInput.h"
#include "tovarin/player_core/TouchControls.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tovarin::player_core {
namespace {

constexpr std::uint8_t kKeycodeA = 38; // "a" in the server's default keymap

// The stick keys stand in the order up, down, left, right. The single button is Space, so index 0
// in buttonHitRect(0) means the jump button.
bundle_loader::TouchControls declaration() {
    bundle_loader::TouchControls d;
    d.stick = {bundle_loader::TouchKey{"KeyW", "w", ""}, bundle_loader::TouchKey{"KeyS", "s", ""},
               bundle_loader::TouchKey{"KeyA", "a", ""}, bundle_loader::TouchKey{"KeyD", "d", ""}};
    d.buttons = {bundle_loader::TouchKey{"Space", " ", "Jump"}};
    d.accent = "#FFFFFF";
    return d;
}

// Phase 0 builds a move, 1 a press and any other value a release. The event is a variant, so a
// move has to be converted to PointerMoveEvent first; otherwise it would arrive as the button
// alternative. The id ties the records of one finger together.
os::InputEvent touch(std::int32_t id, int x, int y, int phase) {
    os::PointerButtonEvent e;
    e.pointerId = id;
    e.pointerType = os::kPointerTypeTouch;
    e.x = x;
    e.y = y;
    if (phase == 0) return os::InputEvent{static_cast<os::PointerMoveEvent>(e)};
    e.state = phase == 1 ? os::kPointerButtonPressed : os::kPointerButtonReleased;
    return e;
}

// The window's input callback offers each event to the controls first. Keys they produce are
// written into seen_, and events they don't consume land in gameSaw_, which stands for the game.
class TouchControlsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        display_ = edges_test::display(&error);
        if (!display_) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << error;
        window_ = edges_test::mappedWindow({100, 100}, {640, 400});
        dom_core::ViewportState v;
        v.width = 640;
        v.height = 400;
        controls_.setReducedMotion(false);
        controls_.setViewport(v);
        (void)controls_.setActive(true);
        window_.onInput([this](const os::InputEvent& e) {
            std::vector<os::KeyboardEvent> keys;
            const bool consumed = controls_.route(e, keys, TouchControls::Clock::now());
            // The log holds one signed code per key with a trailing space, so pressing Space reads
            // "+Space ". Expectations compare the whole string, order included.
            for (const os::KeyboardEvent& k : keys) seen_ += std::string(k.state == os::kKeyPressed ? "+" : "-") + k.code + " ";
            if (!consumed) gameSaw_.push_back(e);
        });
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when display_ is null and no window was made.
        if (display_) window_ = os::Window();
    }
    void inject(const os::InputEvent& event) {
        os::enqueueInjectedEvent(&window_, event);
        // Exactly one event must be pumped: zero would mean it was not delivered, more that an
        // earlier one was left in the queue.
        EXPECT_EQ(os::pumpInjectedEvents(), 1u);
    }
    void key(std::uint8_t code, bool down) const {
        xcb_connection_t* peer = display_->peer->connection();
        xcb_test_fake_input(peer, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // Waiting for a reply forces the buffered fake key out, and the server handles requests of
        // one connection in order, so the key has been processed on return. The reply belongs to
        // the caller and is freed.
        std::free(xcb_get_input_focus_reply(peer, xcb_get_input_focus(peer), nullptr));
    }
    // Reading empties the log, so the next expectation sees only keys sent since.
    std::string take() { return std::exchange(seen_, {}); }

    edges_test::Display* display_ = nullptr;
    os::Window window_;
    TouchControls controls_{declaration(), true, {}};
    std::string seen_;
    std::vector<os::InputEvent> gameSaw_;
};

TEST_F(TouchControlsWindowTest, TouchesThroughTheWindowBecomeKeysAndARealKeyPressLetsGo) {
    const dom_core::CssRect jump = controls_.buttonHitRect(0);
    const int jx = int(jump.x + jump.width / 2);
    const int jy = int(jump.y + jump.height / 2);
    inject(touch(1, jx, jy, 1));
    EXPECT_EQ(take(), "+Space ");
    const dom_core::CssRect area = controls_.stickArea();
    const int sx = int(area.x + area.width / 2);
    const int sy = int(area.y + area.height / 2);
    inject(touch(2, sx, sy, 1));
    // Moving 40 pixels left and 40 up from the centre is a diagonal, so two stick keys go down at
    // once.
    inject(touch(2, sx - 40, sy - 40, 0));
    EXPECT_EQ(take(), "+KeyA +KeyW ");
    inject(touch(3, 320, 60, 1));
    EXPECT_TRUE(gameSaw_.size() == 1u && std::holds_alternative<os::PointerButtonEvent>(gameSaw_[0]))
        << "a touch on the game goes on to the game";
    EXPECT_TRUE(gameSaw_.empty() || std::get<os::PointerButtonEvent>(gameSaw_[0]).pointerType == os::kPointerTypeTouch);

    // A real key press hides the controls and lets go of everything; it goes on to the game.
    gameSaw_.clear();
    xcb_connection_t* peer = display_->peer->connection();
    // The server sends key events to the focused window, so without this the XTest key would not
    // reach the one under test.
    xcb_set_input_focus(peer, XCB_INPUT_FOCUS_NONE, window_.getNativeData()->window, XCB_CURRENT_TIME);
    edges_test::settle();
    (void)take(); // a focus gained lets go of nothing, and the controls stay shown
    ASSERT_TRUE(controls_.visible());
    // Cleared again after the focus change so that gameSaw_[0] below can only come from the key
    // itself.
    gameSaw_.clear();
    key(kKeycodeA, true);
    edges_test::settle();
    key(kKeycodeA, false);
    edges_test::settle();
    // The stick's keys are let go before the button's, although Space was pressed first.
    EXPECT_EQ(take(), "-KeyA -KeyW -Space ");
    EXPECT_FALSE(controls_.visible());
    ASSERT_FALSE(gameSaw_.empty());
    const auto* press = std::get_if<os::KeyboardEvent>(&gameSaw_[0]);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->code, "KeyA");
    // The fingers still down end as the controls' own.
    gameSaw_.clear();
    // The game never saw these two fingers go down, so it must not see them lift. Their keys were
    // already released, so no second release may follow.
    inject(touch(1, jx, jy, 2));
    inject(touch(2, sx, sy, 2));
    EXPECT_TRUE(gameSaw_.empty());
    EXPECT_EQ(take(), "");
}

} // namespace
} // namespace tovarin::player_core
