// The base application's input gate against a real window and input system on a private Xvfb:
// native key presses and focus changes from XTest through the window layer's poll, injected events
// through the injected-event queue, and the pointer fallback reading the real pointer after raw
// XInput 2 events from XTest.

#include "EdgesTestDisplay.h"

#include "os/EventPoll.h"
#include "os/InjectedInput.h"
#include "os/InputSystem.h"
#include "tovarin/app/InputGate.h"
#include "x11/Display.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using tovarin::app::InputGate;

constexpr std::uint8_t kKeycodeA = 38; // "a" in the server's default keymap
constexpr glm::ivec2 kWindowOrigin{200, 150};

class InputGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        display_ = edges_test::display(&error);
        if (!display_) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << error;
        movePointer({5, 5}); // outside the window
        releaseButtons();
        window_ = edges_test::mappedWindow(kWindowOrigin, {320, 240});
        inputSystem_ = std::make_unique<os::InputSystem>();
        gate_ = std::make_unique<InputGate>(window_, *inputSystem_, [this] { return blocked_; });
        window_.onInput([this](const os::InputEvent& e) {
            if (std::holds_alternative<os::KeyboardEvent>(e)) allowedDuringKeyDispatch_ = gate_->shouldProcessInput();
            gate_->onInput(e, [this](const os::InputEvent& routedEvent) {
                routed_.push_back(routedEvent);
                gate_->notifyNativeInput(routedEvent);
            });
        });
    }
    void TearDown() override {
        if (!display_) return;
        releaseButtons();
        gate_.reset();
        window_ = os::Window();
    }

    xcb_connection_t* peer() const { return display_->peer->connection(); }
    void roundTrip() const { std::free(xcb_get_input_focus_reply(peer(), xcb_get_input_focus(peer()), nullptr)); }

    void movePointer(glm::ivec2 root) const {
        xcb_test_fake_input(peer(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display_->peer->root(),
                            std::int16_t(root.x), std::int16_t(root.y), 0);
        roundTrip();
    }
    void button(std::uint8_t number, bool down) const {
        xcb_test_fake_input(peer(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        roundTrip();
    }
    void releaseButtons() const {
        for (std::uint8_t b : {1, 2, 3}) button(b, false);
    }
    void key(std::uint8_t code, bool down) const {
        xcb_test_fake_input(peer(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        roundTrip();
    }
    void focusWindow(bool focused) const {
        xcb_set_input_focus(peer(), XCB_INPUT_FOCUS_NONE, focused ? window_.getNativeData()->window : XCB_NONE,
                            XCB_CURRENT_TIME);
        roundTrip();
    }

    // One main-loop iteration as the base application runs it, the event poll and then the fallback,
    // after the server has handled what the test sent.
    void loopIteration(double elapsedSeconds) {
        edges_test::settle();
        gate_->pollMouseFallback(elapsedSeconds);
    }
    // The number of the next request on the window layer's connection; itself a request.
    static std::uint32_t sequence() { return xcb_no_operation(x11::getConnection()).sequence; }
    static std::uint32_t requestsSince(std::uint32_t from) { return sequence() - from - 1; }
    // Maps a peer's input-only window over ours; the peer selects no events on it.
    xcb_window_t coverWindow() const {
        const xcb_window_t cover = xcb_generate_id(peer());
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(peer(), XCB_COPY_FROM_PARENT, cover, display_->peer->root(), std::int16_t(kWindowOrigin.x),
                          std::int16_t(kWindowOrigin.y), 320, 240, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(peer(), cover);
        roundTrip();
        return cover;
    }

    template <typename Event>
    std::vector<Event> routedOf() const {
        std::vector<Event> result;
        for (const auto& e : routed_) {
            if (const auto* match = std::get_if<Event>(&e)) result.push_back(*match);
        }
        return result;
    }

    edges_test::Display* display_ = nullptr;
    os::Window window_;
    std::unique_ptr<os::InputSystem> inputSystem_;
    std::unique_ptr<InputGate> gate_;
    bool blocked_ = false;
    std::vector<os::InputEvent> routed_;
    std::optional<bool> allowedDuringKeyDispatch_; // the predicate while the last key event was dispatched
};

TEST_F(InputGateTest, BlockDropsNativeInputButLetsInjectedInputAndFocusLossThrough) {
    const struct {
        bool blocked;
        bool keyRouted;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked ? "blocked" : "open");
        blocked_ = c.blocked;
        routed_.clear();
        EXPECT_EQ(gate_->shouldProcessInput(), !c.blocked);

        // A real key press on the focused window.
        focusWindow(true);
        edges_test::settle();
        key(kKeycodeA, true);
        edges_test::settle();
        EXPECT_EQ(routedOf<os::KeyboardEvent>().size(), c.keyRouted ? 1u : 0u);
        EXPECT_EQ(inputSystem_->isKeyDown(os::KeyCode::KeyA), c.keyRouted);
        key(kKeycodeA, false);
        edges_test::settle();

        // An injected key press passes either way, and the predicate says so while it is dispatched.
        routed_.clear();
        allowedDuringKeyDispatch_.reset();
        os::KeyboardEvent injected;
        injected.state = os::kKeyPressed;
        injected.keyCode = os::KeyCode::KeyB;
        injected.code = "KeyB";
        os::enqueueInjectedEvent(&window_, injected);
        EXPECT_EQ(os::pumpInjectedEvents(), 1u);
        ASSERT_EQ(routedOf<os::KeyboardEvent>().size(), 1u);
        EXPECT_EQ(allowedDuringKeyDispatch_, true);
        EXPECT_TRUE(inputSystem_->isKeyDown(os::KeyCode::KeyB));

        // A real focus loss releases the held key, blocked or not.
        focusWindow(false);
        edges_test::settle();
        EXPECT_FALSE(inputSystem_->isKeyDown(os::KeyCode::KeyB));
        EXPECT_EQ(routedOf<os::InputFocusEvent>().empty(), c.blocked);
    }
}

TEST_F(InputGateTest, BlockedNativeMouseStillCountsAsSeenAndKeepsTheFallbackOff) {
    blocked_ = true;
    movePointer(kWindowOrigin + glm::ivec2{30, 40}); // a real motion over the window
    edges_test::settle();
    EXPECT_TRUE(gate_->nativeMouseSeen());
    EXPECT_TRUE(routedOf<os::MouseMoveEvent>().empty()) << "the move itself is dropped";

    gate_->pollMouseFallback(5.0);
    EXPECT_FALSE(gate_->mouseFallbackActive());
}

TEST_F(InputGateTest, PointerPollingFallbackInjectsChangesOfTheRealPointer) {
    edges_test::LogCapture log;
    // Another client's input-only window over ours takes the pointer's events: this window never
    // receives native mouse events, whatever the pointer does over it.
    const xcb_window_t cover = coverWindow();
    movePointer(kWindowOrigin + glm::ivec2{10, 20});

    loopIteration(0.99);
    EXPECT_FALSE(gate_->mouseFallbackActive()) << "not before one second of frame time";

    loopIteration(1.0);
    ASSERT_TRUE(gate_->mouseFallbackActive());
    ASSERT_TRUE(gate_->mouseFallbackWatchesEvents()) << "the private server has XInput 2";
    EXPECT_FALSE(gate_->mouseFallbackNeedsProbing());
    EXPECT_EQ(gate_->mouseFallbackPosition(), (glm::ivec2{10, 20}));
    EXPECT_TRUE(routed_.empty()) << "the first poll only takes the reference";

    // An idle loop asks the server nothing, neither for the pointer (the input system's look at it
    // included) nor in the event poll (whose keyboard layouts wait for the server's report).
    (void)inputSystem_->getMousePosition();
    std::uint32_t requests = 0;
    for (int i = 0; i < 50; ++i) {
        const std::uint32_t from = sequence();
        os::pollEvents();
        gate_->pollMouseFallback(1.1);
        EXPECT_FALSE(gate_->mouseFallbackPointerChanged());
        inputSystem_->update();
        requests += requestsSince(from);
    }
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(inputSystem_->getMousePosition(), (kWindowOrigin + glm::ivec2{10, 20}));
    EXPECT_TRUE(routed_.empty()) << "a pointer that does not move produces nothing";

    movePointer(kWindowOrigin + glm::ivec2{50, 60});
    edges_test::settle();
    EXPECT_TRUE(gate_->mouseFallbackPointerChanged()) << "the raw motion tells the idle loop";
    const std::uint32_t from = sequence();
    gate_->pollMouseFallback(1.2);
    EXPECT_EQ(requestsSince(from), 1u) << "one read of the pointer";
    EXPECT_EQ(inputSystem_->getMousePosition(), (kWindowOrigin + glm::ivec2{50, 60})) << "read again after the move";
    // A warp makes no raw event: the next look reads the pointer again.
    x11::setCursorPosition(kWindowOrigin + glm::ivec2{52, 62});
    EXPECT_EQ(inputSystem_->getMousePosition(), (kWindowOrigin + glm::ivec2{52, 62}));
    x11::setCursorPosition(kWindowOrigin + glm::ivec2{50, 60});
    auto moves = routedOf<os::MouseMoveEvent>();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, 50);
    EXPECT_EQ(moves[0].y, 60);
    EXPECT_EQ(inputSystem_->getMousePosition(), (kWindowOrigin + glm::ivec2{50, 60})) << "base routing fed it";
    EXPECT_FALSE(gate_->nativeMouseSeen()) << "neither injected fallback input nor raw input is native";
    EXPECT_FALSE(gate_->mouseFallbackPointerChanged());

    // Left (X button 1) and right (X button 3) in one iteration: left first.
    routed_.clear();
    button(1, true);
    button(3, true);
    loopIteration(1.3);
    auto presses = routedOf<os::MouseButtonEvent>();
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].button, os::MouseButton::Left);
    EXPECT_EQ(presses[1].button, os::MouseButton::Right);
    for (const auto& p : presses) {
        EXPECT_EQ(p.state, os::kMouseButtonPressed);
        EXPECT_EQ(p.x, 50);
        EXPECT_EQ(p.y, 60);
    }
    EXPECT_EQ(gate_->mouseFallbackButtons(), (InputGate::kLeftButtonBit | InputGate::kRightButtonBit));

    routed_.clear();
    button(1, false);
    loopIteration(1.4);
    auto releases = routedOf<os::MouseButtonEvent>();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].button, os::MouseButton::Left);
    EXPECT_EQ(releases[0].state, os::kMouseButtonReleased);
    button(3, false);
    loopIteration(1.5);

    // A second gate in the same process activates silently (the warning is once per process) and
    // leaves the first one's raw events in place when it goes.
    // The first gate's warning is in the log only when no earlier test of this process gave it.
    const auto warnings = log.count("Activating Linux mouse polling fallback.");
    EXPECT_LE(warnings, 1u);
    {
        InputGate second(window_, *inputSystem_, [] { return false; });
        second.pollMouseFallback(2.0);
        EXPECT_TRUE(second.mouseFallbackActive());
        EXPECT_TRUE(second.mouseFallbackWatchesEvents());
    }
    EXPECT_EQ(log.count("Activating Linux mouse polling fallback."), warnings);
    routed_.clear();
    movePointer(kWindowOrigin + glm::ivec2{60, 70});
    loopIteration(1.6);
    ASSERT_EQ(routedOf<os::MouseMoveEvent>().size(), 1u);
    EXPECT_EQ(routedOf<os::MouseMoveEvent>()[0].x, 60);

    // The first native mouse event stops the polling and the raw events.
    xcb_destroy_window(peer(), cover);
    roundTrip();
    movePointer(kWindowOrigin + glm::ivec2{70, 80});
    loopIteration(1.7);
    ASSERT_TRUE(gate_->nativeMouseSeen());
    EXPECT_FALSE(gate_->mouseFallbackWatchesEvents());
    routed_.clear();
    const std::uint64_t rawBefore = x11::pointerActivityCount();
    movePointer(kWindowOrigin + glm::ivec2{80, 90});
    loopIteration(1.8);
    EXPECT_EQ(x11::pointerActivityCount(), rawBefore) << "no raw events once the window has its own";
    EXPECT_TRUE(routedOf<os::MouseButtonEvent>().empty());
    for (const auto& move : routedOf<os::MouseMoveEvent>()) EXPECT_EQ(move.x, 80) << "only the native move";
}

} // namespace
