// The per-frame input state on X11: a private Xvfb (the pointer is server-wide), pointer motion
// through XTest, warps read back from the server.

#include "os/InjectedInput.h"
#include "os/InputSystem.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <xcb/xtest.h>

#include <memory>

namespace {

using os::InputSystem;
using os::KeyCode;
using os::detail::CapturedMouseDelta;

// Runs InputSystem against one X server that is started once for the suite. The peer is a separate
// connection that moves the pointer from outside, as a user would, while the tests read the result
// through InputSystem and x11. Each test gets a fresh InputSystem, but the server lives on, so the
// pointer position and other server state carry over from one test to the next.
class InputSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new x11_test::ServerProcess(x11_test::ServerProcess::xvfb());
        // Leaves peer_ and session_ null. SetUp takes the null session_ as the sign to skip each
        // test.
        if (!server_->running()) return;
        peer_ = new x11_test::Peer(server_->display());
        session_ = new x11_test::X11Session(server_->display());
    }
    // The session and the peer go before the server they were opened on. After a failed start both
    // are null, and deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete session_;
        delete peer_;
        delete server_;
        session_ = nullptr;
        peer_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!session_) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << server_->error();
        // Parks the pointer before the InputSystem exists, so a position left by an earlier test
        // cannot leak into this one.
        movePointer({0, 0});
        system_ = std::make_unique<InputSystem>();
    }

    // A real motion of the server's pointer, as a device would make it.
    static void movePointer(glm::ivec2 p) {
        // A request may sit in the connection's output buffer until something flushes it. Waiting
        // for the focus reply sends it, and because the server handles the requests of one
        // connection in order, the motion is done when the reply arrives. Without the wait, a
        // following update() could still read the old position. xcb allocates the reply with
        // malloc, hence the free.
        xcb_connection_t* c = peer_->connection();
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, peer_->root(), static_cast<std::int16_t>(p.x),
                            static_cast<std::int16_t>(p.y), 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: processed
    }

    static os::KeyboardEvent key(KeyCode code, bool down, bool repeated = false) {
        os::KeyboardEvent e;
        e.keyCode = code;
        e.state = down ? os::kKeyPressed : os::kKeyReleased;
        e.repeated = repeated;
        return e;
    }
    static os::MouseMoveEvent move(int x, int y) {
        os::MouseMoveEvent e;
        e.x = x;
        e.y = y;
        return e;
    }

    static inline x11_test::ServerProcess* server_ = nullptr;
    static inline x11_test::Peer* peer_ = nullptr;
    static inline x11_test::X11Session* session_ = nullptr;
    std::unique_ptr<InputSystem> system_;
};

// The jump limit applies to each axis. From anchor (100, 100), x = 350 gives 250 and is kept,
// while x = 360 gives 260 and y = -151 gives -251, and both are dropped. One axis over the limit
// discards the whole delta, so the harmless 10 in y of the first case is lost too.
TEST(CapturedMouseDeltaTest, ConsumeDropsJumpsAndPrefersRelativeMotion) {
    struct Case {
        glm::ivec2 anchor, last, delta;
    };
    for (const Case& c : {Case{{100, 100}, {360, 110}, {0, 0}}, Case{{100, 100}, {350, 110}, {250, 10}},
                          Case{{100, 100}, {100, -151}, {0, 0}}, Case{{5, 5}, {2, 9}, {-3, 4}}}) {
        CapturedMouseDelta tracker;
        tracker.setActive(true, c.anchor);
        tracker.noteAbsolutePosition(c.last);
        const auto consumed = tracker.consume();
        EXPECT_EQ(consumed.delta, c.delta) << c.last.x << "," << c.last.y;
        EXPECT_FALSE(consumed.fromRelative);
        // The anchor moves on even when the delta was dropped. If it stayed, the following moves
        // would be measured from the old place and dropped as well.
        EXPECT_EQ(tracker.anchor(), c.last);
        EXPECT_EQ(tracker.consume().delta, glm::ivec2(0, 0)); // measured from the new anchor
    }

    CapturedMouseDelta tracker;
    tracker.noteRelativeDelta({5, 5}); // inactive: ignored
    tracker.setActive(true, glm::ivec2{10, 10});
    // A zero delta must not count as relative motion, or the tracker would turn away from absolute
    // positions although nothing moved.
    tracker.noteRelativeDelta({0, 0});
    EXPECT_FALSE(tracker.hasRelativeMotion());
    tracker.noteRelativeDelta({3, 0});
    // Relative deltas add up until they are consumed: (3, 0) + (-1, 2) = (2, 2). The absolute
    // position noted next adds nothing to that sum, yet it still becomes the new anchor.
    tracker.noteRelativeDelta({-1, 2});
    tracker.noteAbsolutePosition({400, 400});
    const auto relative = tracker.consume();
    EXPECT_TRUE(relative.fromRelative);
    EXPECT_EQ(relative.delta, glm::ivec2(2, 2));
    EXPECT_EQ(tracker.anchor(), glm::ivec2(400, 400));
    // Once relative motion came, re-centring stops for the capture.
    EXPECT_FALSE(tracker.recenterAnchorForAbsoluteFallback({800, 600}, 32).needed);
    // Deactivating clears the anchor even though a position is passed in.
    tracker.setActive(false, glm::ivec2{1, 1});
    EXPECT_FALSE(tracker.anchor().has_value());
}

// The margin is counted from the outermost pixel and includes its own limit. For 800 x 600 and a
// margin of 32, x asks for re-centring at 32 or less and at 767 or more (799 - 32), and y at 32 or
// less and at 567 or more (599 - 32).
TEST(CapturedMouseDeltaTest, RecentresNearTheEdges) {
    struct Case {
        glm::ivec2 last;
        bool needed;
    };
    for (const Case& c : {Case{{33, 300}, false}, Case{{32, 300}, true}, Case{{767, 300}, true},
                          Case{{766, 566}, false}, Case{{400, 567}, true}, Case{{400, 32}, true}}) {
        CapturedMouseDelta tracker;
        tracker.setActive(true, c.last);
        const auto r = tracker.recenterAnchorForAbsoluteFallback({800, 600}, 32);
        EXPECT_EQ(r.needed, c.needed) << c.last.x << "," << c.last.y;
        if (r.needed) {
            EXPECT_EQ(r.centre, glm::ivec2(400, 300));
        }
    }
    CapturedMouseDelta tracker;
    tracker.setActive(true, glm::ivec2{5, 5});
    // An area without width never asks for re-centring, although (5, 5) is well inside the margin.
    EXPECT_FALSE(tracker.recenterAnchorForAbsoluteFallback({0, 600}, 32).needed);
    // A negative margin acts like 0: (5, 5) is left alone, but x = 0 still counts as the edge.
    // Used as it is, -4 would miss that, since 0 <= -4 is false.
    EXPECT_TRUE(tracker.recenterAnchorForAbsoluteFallback({800, 600}, -4).needed == false);
    tracker.noteAbsolutePosition({0, 5});
    EXPECT_TRUE(tracker.recenterAnchorForAbsoluteFallback({800, 600}, -4).needed);
    CapturedMouseDelta idle;
    EXPECT_FALSE(idle.recenterAnchorForAbsoluteFallback({800, 600}, 32).needed);
}

// Keys and buttons are levels, not edges. The state changes within notify, without waiting for
// update(), and a press and release between two updates leave no trace of the press.
TEST_F(InputSystemTest, KeysAndButtonsReportLevels) {
    EXPECT_TRUE(system_->isKeyUp(KeyCode::KeyQ)); // never seen
    system_->notify(key(KeyCode::KeyA, true));
    system_->notify(key(KeyCode::KeyA, false));
    system_->update();
    EXPECT_FALSE(system_->isKeyDown(KeyCode::KeyA));
    EXPECT_TRUE(system_->isKeyUp(KeyCode::KeyA));

    system_->notify(key(KeyCode::ShiftLeft, true));
    EXPECT_TRUE(system_->isKeyDown(KeyCode::Shift));
    // The Shift without a side follows the latest event of either side. Releasing the right key
    // lifts it although ShiftLeft is still down, so code that must know about one key has to ask
    // for that side.
    system_->notify(key(KeyCode::ShiftRight, true));
    system_->notify(key(KeyCode::ShiftRight, false));
    EXPECT_TRUE(system_->isKeyUp(KeyCode::ShiftRight));
    EXPECT_TRUE(system_->isKeyUp(KeyCode::Shift));
    EXPECT_TRUE(system_->isKeyDown(KeyCode::ShiftLeft));
    system_->notify(key(KeyCode::AltRight, true, true)); // a repeat is a press
    EXPECT_TRUE(system_->isKeyDown(KeyCode::Alt));
    system_->notify(key(KeyCode::ControlLeft, true));
    EXPECT_TRUE(system_->isKeyDown(KeyCode::Control));

    const std::uint64_t before = system_->getEventCounter();
    // A key without a code is counted as an event but keeps no level, so it can never appear held.
    system_->notify(key(KeyCode::None, true));
    EXPECT_EQ(system_->getEventCounter(), before + 1);
    EXPECT_TRUE(system_->isKeyUp(KeyCode::None));

    os::MouseButtonEvent press;
    press.button = os::MouseButton::Right;
    press.state = os::kMouseButtonPressed;
    system_->notify(press);
    EXPECT_TRUE(system_->isMouseDown(os::MouseButton::Right));
    EXPECT_TRUE(system_->isMouseUp(os::MouseButton::Left));

    // Focus loss releases everything held: left Shift, right Alt, Alt, left Control, Control, the button.
    const std::uint64_t held = system_->getEventCounter();
    system_->notify(os::InputFocusEvent{true, {}});
    EXPECT_EQ(system_->getEventCounter(), held);
    system_->notify(os::InputFocusEvent{false, {}});
    // Each release counts as one event. Shift is not among the six, because letting go of
    // ShiftRight had already lifted it.
    EXPECT_EQ(system_->getEventCounter(), held + 6);
    EXPECT_TRUE(system_->isKeyUp(KeyCode::ShiftLeft));
    EXPECT_TRUE(system_->isKeyUp(KeyCode::Shift));
    EXPECT_TRUE(system_->isMouseUp(os::MouseButton::Right));
    system_->notify(os::InputFocusEvent{false, {}});
    EXPECT_EQ(system_->getEventCounter(), held + 6);
}

// Releasing held input puts the capture anchor back to the last event position, but only when
// something was held. With nothing down the anchor stays at (70, 80); once KeyZ is down, the
// release returns it to (50, 60).
TEST_F(InputSystemTest, FocusLossWithNothingHeldKeepsTheCaptureAnchor) {
    system_->notify(move(50, 60));
    system_->setMouseCaptureActive(true);
    system_->noteMouseCaptureAnchor({70, 80});
    system_->notify(os::InputFocusEvent{false, {}});
    EXPECT_EQ(system_->capturedMouseDelta().anchor(), glm::ivec2(70, 80));
    system_->notify(key(KeyCode::KeyZ, true));
    system_->releaseAllHeldButtonsAndKeys();
    EXPECT_EQ(system_->capturedMouseDelta().anchor(), glm::ivec2(50, 60)); // back to the last event position
    system_->setMouseCaptureActive(false);
}

// Two sources feed the delta of a frame. Without relative motion it is the difference between the
// pointer samples of two updates, (130, 90) - (100, 100) = (30, -10). If relative motion arrived
// since the last update, its sum is used instead.
TEST_F(InputSystemTest, MouseDeltaFollowsThePointerAndRelativeMotionWins) {
    movePointer({100, 100});
    system_->update();
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(0, 0)); // first sample
    EXPECT_EQ(system_->getMousePosition(), glm::ivec2(100, 100));
    movePointer({130, 90});
    system_->update();
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(30, -10));

    const std::uint64_t before = system_->getEventCounter();
    system_->notifyRelativeMouseMove({0, 0});
    EXPECT_EQ(system_->getEventCounter(), before);
    system_->notifyRelativeMouseMove({3, 0});
    system_->notifyRelativeMouseMove({-1, 2});
    system_->update();
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(2, 2));
    movePointer({120, 95});
    system_->update();
    // The relative sum was used up by the previous frame, so samples count again: (120, 95) -
    // (130, 90) = (-10, 5).
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(-10, 5));
    EXPECT_EQ(system_->getUpdateCounter(), 4u);

    // Wheel amounts per frame, in detents; an unknown axis counts but moves nothing.
    os::MouseWheelEvent wheel;
    wheel.axis = os::MouseWheel::Vertical;
    wheel.step = -2.0f;
    system_->notify(wheel);
    wheel.axis = os::MouseWheel::Horizontal;
    wheel.step = 1.5f;
    system_->notify(wheel);
    wheel.axis = static_cast<os::MouseWheel>(7);
    const std::uint64_t wheels = system_->getEventCounter();
    system_->notify(wheel);
    EXPECT_EQ(system_->getEventCounter(), wheels + 1);
    system_->update();
    // Horizontal steps land in x and vertical ones in y, whatever order they came in. The next
    // update without wheel events brings both back to zero.
    EXPECT_EQ(system_->getMouseWheelDelta(), glm::vec2(1.5f, -2.0f));
    system_->update();
    EXPECT_EQ(system_->getMouseWheelDelta(), glm::vec2(0.0f, 0.0f));

    // This motion has not been picked up by an update yet. The clear must drop it too, or the
    // update after it would report (9, 9).
    system_->notifyRelativeMouseMove({9, 9});
    system_->notify(wheel);
    system_->clearTransientPointerState();
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(0, 0));
    system_->update();
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(0, 0));
}

// Bounds at (10, 20) with size (100, 50) cover x from 10 to 109 and y from 20 to 69. That is why
// (300, 300) is pulled to (109, 69) and (500, 0) to (109, 20). Setting bounds alone confines
// nothing until confinement is switched on.
TEST_F(InputSystemTest, BoundsTranslateAndConfinementWarpsThePointer) {
    system_->setInputBoundsInScreenSpace({10, 20}, {100, 50});
    EXPECT_EQ(system_->translateScreenToInputPosition({10, 20}), glm::ivec2(0, 0));
    EXPECT_FALSE(system_->getMouseConfinementBoundsInScreenSpace().has_value());
    // A size with a zero side clears the bounds instead of keeping the previous ones, and
    // translation then returns screen positions unchanged.
    system_->setInputBoundsInScreenSpace({10, 20}, {0, 5});
    EXPECT_FALSE(system_->getInputBoundsInScreenSpace().has_value());
    EXPECT_EQ(system_->translateScreenToInputPosition({10, 20}), glm::ivec2(10, 20));
    system_->setInputBoundsInScreenSpace({10, 20}, {100, 50});

    movePointer({300, 300});
    system_->setMouseConfinementActive(true); // pulls the pointer in at once
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(109, 69));
    ASSERT_TRUE(system_->getMouseConfinementBoundsInScreenSpace().has_value());

    movePointer({500, 0});
    system_->update();
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(109, 20));
    // The warp is the new sample: confinement's own correction is no motion.
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(0, 0));
    EXPECT_EQ(system_->confineMousePosition({50, 30}), glm::ivec2(50, 30));

    // The virtual mouse is left alone.
    os::setVirtualMouseActive(true);
    os::setVirtualMousePosition({900, 900});
    EXPECT_EQ(system_->getMousePosition(), glm::ivec2(900, 900));
    EXPECT_EQ(system_->confineMousePosition({900, 900}), glm::ivec2(900, 900));
    // The warp takes a screen position, while the virtual mouse stores one relative to the bounds:
    // (60, 70) - (10, 20) = (50, 50). The server's pointer stays where confinement left it.
    system_->warpMouseToScreenPosition({60, 70});
    EXPECT_EQ(os::getVirtualMousePosition(), glm::ivec2(50, 50)); // content-area position
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(109, 20));
    // This switch is set through a free function and not through system_, so a fresh InputSystem
    // in the next test would not reset it.
    os::setVirtualMouseActive(false);

    system_->setMouseConfinementActive(false);
    movePointer({500, 0});
    system_->update();
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(500, 0));
    system_->clearInputBoundsInScreenSpace();
    EXPECT_FALSE(system_->getInputBoundsInScreenSpace().has_value());
}

TEST_F(InputSystemTest, CapturedPointerIsRecentredNearTheEdges) {
    system_->setInputBoundsInScreenSpace({100, 50}, {800, 600});
    system_->notify(move(400, 300));
    system_->setMouseCaptureActive(true);
    EXPECT_TRUE(system_->shouldRecenterCapturedCursor());
    system_->notify(move(410, 296));
    EXPECT_EQ(system_->consumeCapturedMouseDelta(), glm::ivec2(10, -4));
    // Puts the real pointer far from the centre, so the checks below can tell whether a warp took
    // place. The event positions are fed in by hand and do not depend on it.
    movePointer({0, 0});
    system_->notify(move(190, 296));
    EXPECT_EQ(system_->consumeCapturedMouseDelta(), glm::ivec2(-220, 0));
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(0, 0)); // far from the edges: no warp
    // The motion is reported first, 20 - 190 = -170, and then the pointer is warped. The centre
    // (400, 300) is relative to the window; adding the origin (100, 50) gives (500, 350) on the
    // screen. The anchor moves to the centre as well, so the jump is not measured as motion
    // afterwards.
    system_->notify(move(20, 296)); // within 32 pixels of the left edge
    EXPECT_EQ(system_->consumeCapturedMouseDelta(), glm::ivec2(-170, 0));
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(500, 350)); // the window centre
    EXPECT_EQ(system_->capturedMouseDelta().anchor(), glm::ivec2(400, 300));
    // The warp's own motion event reads as no motion.
    system_->notify(move(400, 300));
    EXPECT_EQ(system_->consumeCapturedMouseDelta(), glm::ivec2(0, 0));

    system_->setMouseCaptureActive(false);
    EXPECT_FALSE(system_->capturedMouseDelta().isActive());
    movePointer({0, 0});
    system_->recenterCapturedMouse({300, 300}); // not captured: nothing
    EXPECT_EQ(x11::getCursorPosition(), glm::ivec2(0, 0));
}

TEST_F(InputSystemTest, CursorVisibilityGoesThroughTheServer) {
    EXPECT_TRUE(system_->isCursorVisible());
    system_->showCursor(false);
    EXPECT_FALSE(system_->isCursorVisible());
    EXPECT_FALSE(x11::isCursorVisible());
    // Hiding twice and showing once must bring the cursor back: visibility is a flag here, not a
    // nesting count.
    system_->showCursor(false);
    EXPECT_FALSE(system_->isCursorVisible());
    system_->showCursor(true);
    EXPECT_TRUE(system_->isCursorVisible());
    EXPECT_TRUE(x11::isCursorVisible());
}

} // namespace
