#include "os/EventPoll.h"

#include "WindowInternal.h"
#include "X11EventPoll.h"
#include "X11TextInput.h"
#include "os/Window.h"
#include "os/WindowEvents.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using os::InputEvent;
using os::Window;
using x11_test::Peer;
using x11_test::ServerProcess;
using x11_test::X11Session;

bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        os::pollEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Drains whatever is still on its way for a short while.
void settle() {
    for (int i = 0; i < 20; ++i) {
        os::pollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

template <typename Event>
std::vector<Event> only(const std::vector<InputEvent>& events) {
    std::vector<Event> out;
    for (const InputEvent& e : events) {
        if (const auto* x = std::get_if<Event>(&e)) out.push_back(*x);
    }
    return out;
}

// A private server per test: XTest moves the server's pointer and focus. No window manager, so maps
// and moves take effect at once.
class PollOnDisplay : public ::testing::Test {
protected:
    PollOnDisplay() : server_(ServerProcess::xvfb()), peer_(server_.display()) {
        x11_test::announceDesktopAtoms(peer_);
        session_.emplace(server_.display());
    }

    void SetUp() override { ASSERT_TRUE(server_.running()) << server_.error(); }

    Window& openWindow() {
        window_ = Window::Builder().setCaption("poll").setExtent({200, 150}).setPosition({40, 30}).build();
        window_.onInput([this](const InputEvent& e) { events_.push_back(e); });
        window_.on<os::WindowPointerLeftEvent>(
            [this](os::WindowPointerLeftEvent& e, Window&) { events_.push_back(InputEvent{e}); });
        window_.show();
        id_ = window_.getNativeData()->window;
        EXPECT_TRUE(pumpUntil([&] { return peer_.attributes(id_).map_state == XCB_MAP_STATE_VIEWABLE; }));
        xcb_set_input_focus(peer_.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, id_, XCB_CURRENT_TIME);
        xcb_flush(peer_.connection());
        EXPECT_TRUE(pumpUntil([&] { return window_.hasFocus() && !only<os::InputFocusEvent>(events_).empty(); }));
        settle();
        events_.clear();
        return window_;
    }

    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_test_fake_input(peer_.connection(), type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? peer_.root() : XCB_NONE, x, y, XCB_NONE);
        xcb_flush(peer_.connection());
    }
    std::uint8_t keycode(unsigned long keysym) {
        return static_cast<std::uint8_t>(XKeysymToKeycode(static_cast<Display*>(x11::getDisplay()), keysym));
    }
    void tap(std::uint8_t key) {
        fake(XCB_KEY_PRESS, key);
        fake(XCB_KEY_RELEASE, key);
    }
    bool waitForKeys(std::size_t count) {
        return pumpUntil([&] { return only<os::KeyboardEvent>(events_).size() >= count; });
    }

    ServerProcess server_;
    Peer peer_;
    std::optional<X11Session> session_;
    Window window_;
    std::uint32_t id_ = 0;
    std::vector<InputEvent> events_;
};

TEST_F(PollOnDisplay, KeyPressesBecomeKeyboardRecordsWithWebCodesAndText) {
    openWindow();
    const std::uint8_t a = keycode(XK_a);
    const std::uint8_t shiftLeft = keycode(XK_Shift_L);
    const std::uint8_t shiftRight = keycode(XK_Shift_R);
    tap(a);
    fake(XCB_KEY_PRESS, shiftLeft);
    tap(a);
    fake(XCB_KEY_RELEASE, shiftLeft);
    tap(shiftRight);
    ASSERT_TRUE(waitForKeys(8));
    settle();
    const auto keys = only<os::KeyboardEvent>(events_);
    ASSERT_EQ(keys.size(), 8u);
    struct Expected {
        std::int32_t state;
        const char* code;
        const char* key;
        std::int32_t keyCode;
        std::uint8_t location;
        bool shift;
    };
    const Expected expected[] = {
        {1, "KeyA", "a", 0x41, 0, false},        {0, "KeyA", "a", 0x41, 0, false},
        {1, "ShiftLeft", "Shift", 0xA0, 1, true}, {1, "KeyA", "A", 0x41, 0, true},
        {0, "KeyA", "A", 0x41, 0, true},          {0, "ShiftLeft", "Shift", 0xA0, 1, false},
        {1, "ShiftRight", "Shift", 0xA1, 2, true}, {0, "ShiftRight", "Shift", 0xA1, 2, false},
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].state, expected[i].state);
        EXPECT_EQ(keys[i].code, expected[i].code);
        EXPECT_EQ(keys[i].key, expected[i].key);
        EXPECT_EQ(static_cast<std::int32_t>(keys[i].keyCode), expected[i].keyCode);
        EXPECT_EQ(keys[i].location, expected[i].location);
        EXPECT_EQ(keys[i].modifiers.shift, expected[i].shift);
        EXPECT_FALSE(keys[i].repeated);
        EXPECT_EQ(keys[i].identity.window, id_);
        EXPECT_GT(keys[i].identity.timestamp, 0.0);
    }
    // The typed text follows each press as character records.
    const auto characters = only<os::InputCharacterEvent>(events_);
    ASSERT_EQ(characters.size(), 2u);
    EXPECT_EQ(characters[0].codeUnit, u'a');
    EXPECT_EQ(characters[1].codeUnit, u'A');
}

TEST_F(PollOnDisplay, NumpadControlKeysRepeatAndFocusLoss) {
    openWindow();
    const std::uint8_t kp1 = keycode(XK_KP_End); // the numpad 1 key with NumLock off
    const std::uint8_t kpDelete = keycode(XK_KP_Delete);
    const std::uint8_t control = keycode(XK_Control_L);
    const std::uint8_t f5 = keycode(XK_F5);
    tap(kp1);
    tap(kpDelete);
    fake(XCB_KEY_PRESS, control);
    fake(XCB_KEY_RELEASE, control);
    fake(XCB_KEY_PRESS, f5);
    fake(XCB_KEY_PRESS, f5); // held: the server repeats without a release
    ASSERT_TRUE(waitForKeys(8));
    const auto keys = only<os::KeyboardEvent>(events_);
    EXPECT_EQ(keys[0].code, "Numpad1");
    EXPECT_EQ(static_cast<std::int32_t>(keys[0].keyCode), 0x23); // End, as Chromium names it
    EXPECT_EQ(keys[0].location, os::kKeyLocationNumpad);
    EXPECT_EQ(keys[2].code, "NumpadDecimal");
    EXPECT_EQ(static_cast<std::int32_t>(keys[2].keyCode), 0x2E);
    EXPECT_EQ(keys[4].code, "ControlLeft");
    EXPECT_TRUE(keys[4].modifiers.control);
    EXPECT_FALSE(keys[5].modifiers.control);
    EXPECT_EQ(keys[6].code, "F5");
    EXPECT_EQ(keys[6].key, "F5");
    EXPECT_FALSE(keys[6].repeated);
    EXPECT_TRUE(keys[7].repeated);

    // Losing the focus forgets held keys: F5 is let go elsewhere, and the next press is no repeat.
    xcb_set_input_focus(peer_.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, peer_.root(), XCB_CURRENT_TIME);
    xcb_flush(peer_.connection());
    ASSERT_TRUE(pumpUntil([&] { return !window_.hasFocus(); }));
    fake(XCB_KEY_RELEASE, f5);
    settle();
    ASSERT_EQ(only<os::KeyboardEvent>(events_).size(), 8u);
    auto focus = only<os::InputFocusEvent>(events_);
    ASSERT_FALSE(focus.empty());
    EXPECT_FALSE(focus.back().focused);
    xcb_set_input_focus(peer_.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, id_, XCB_CURRENT_TIME);
    xcb_flush(peer_.connection());
    ASSERT_TRUE(pumpUntil([&] { return window_.hasFocus(); }));
    fake(XCB_KEY_PRESS, f5);
    fake(XCB_KEY_RELEASE, f5);
    ASSERT_TRUE(waitForKeys(10));
    const auto after = only<os::KeyboardEvent>(events_);
    EXPECT_FALSE(after[8].repeated);
}

TEST_F(PollOnDisplay, PointerMotionButtonsAndWheel) {
    openWindow();
    fake(XCB_MOTION_NOTIFY, 0, 50, 40);
    fake(XCB_MOTION_NOTIFY, 0, 55, 50);
    ASSERT_TRUE(pumpUntil([&] { return only<os::MouseMoveEvent>(events_).size() >= 2; }));
    auto moves = only<os::MouseMoveEvent>(events_);
    EXPECT_EQ(moves.back().x, 15);
    EXPECT_EQ(moves.back().y, 20);
    EXPECT_EQ(moves.back().screenX, 55);
    EXPECT_EQ(moves.back().screenY, 50);
    EXPECT_EQ(moves.back().movementX, 5.0);
    EXPECT_EQ(moves.back().movementY, 10.0);
    EXPECT_EQ(moves.back().identity.window, id_);

    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    fake(XCB_BUTTON_PRESS, 1); // a double click: two ordinary clicks on X11
    fake(XCB_BUTTON_RELEASE, 1);
    fake(XCB_BUTTON_PRESS, 3);
    fake(XCB_BUTTON_RELEASE, 3);
    fake(XCB_BUTTON_PRESS, 4);
    fake(XCB_BUTTON_RELEASE, 4);
    fake(XCB_BUTTON_PRESS, 5);
    fake(XCB_BUTTON_RELEASE, 5);
    fake(XCB_BUTTON_PRESS, 6);
    fake(XCB_BUTTON_RELEASE, 6);
    ASSERT_TRUE(pumpUntil([&] { return only<os::MouseWheelEvent>(events_).size() >= 3; }));
    settle();
    const auto buttons = only<os::MouseButtonEvent>(events_);
    ASSERT_EQ(buttons.size(), 6u);
    const std::int32_t states[] = {1, 0, 1, 0, 1, 0};
    const std::uint32_t bits[] = {1, 0, 1, 0, 2, 0};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i].state, states[i]);
        EXPECT_EQ(buttons[i].buttons, bits[i]);
        EXPECT_EQ(buttons[i].button, i < 4 ? os::MouseButton::Left : os::MouseButton::Right);
        EXPECT_EQ(buttons[i].clickCount, 1);
        EXPECT_EQ(buttons[i].x, 15);
        EXPECT_EQ(buttons[i].screenX, 55);
    }
    // Browsers: wheel up and left are negative deltas, 120 pixels a tick as Chromium gives them
    // on X11; the releases make nothing.
    const auto wheels = only<os::MouseWheelEvent>(events_);
    ASSERT_EQ(wheels.size(), 3u);
    EXPECT_EQ(wheels[0].axis, os::MouseWheel::Vertical);
    EXPECT_EQ(wheels[0].step, 1.0f);
    EXPECT_EQ(wheels[0].deltaY, -120.0);
    EXPECT_EQ(wheels[0].deltaX, 0.0);
    EXPECT_EQ(wheels[0].deltaMode, os::kWheelDeltaPixel);
    EXPECT_EQ(wheels[1].step, -1.0f);
    EXPECT_EQ(wheels[1].deltaY, 120.0);
    EXPECT_EQ(wheels[2].axis, os::MouseWheel::Horizontal);
    EXPECT_EQ(wheels[2].deltaX, -120.0);
    EXPECT_EQ(wheels[2].x, 15);

    // Movement never spans a focus loss.
    xcb_set_input_focus(peer_.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, peer_.root(), XCB_CURRENT_TIME);
    xcb_flush(peer_.connection());
    ASSERT_TRUE(pumpUntil([&] { return !window_.hasFocus(); }));
    events_.clear();
    fake(XCB_MOTION_NOTIFY, 0, 70, 60);
    ASSERT_TRUE(pumpUntil([&] { return !only<os::MouseMoveEvent>(events_).empty(); }));
    moves = only<os::MouseMoveEvent>(events_);
    EXPECT_EQ(moves[0].x, 30);
    EXPECT_EQ(moves[0].movementX, 0.0);
    EXPECT_EQ(moves[0].movementY, 0.0);

    // Leaving the window is heard (hover ends there), but not while a held button grabs the
    // pointer: the drag's motion goes on arriving.
    events_.clear();
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_MOTION_NOTIFY, 0, 5, 5);
    fake(XCB_MOTION_NOTIFY, 0, 70, 60);
    fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(pumpUntil([&] { return only<os::MouseButtonEvent>(events_).size() >= 2; }));
    settle();
    EXPECT_TRUE(only<os::WindowPointerLeftEvent>(events_).empty());
    EXPECT_EQ(only<os::MouseMoveEvent>(events_).front().x, -35);
    fake(XCB_MOTION_NOTIFY, 0, 5, 5);
    ASSERT_TRUE(pumpUntil([&] { return !only<os::WindowPointerLeftEvent>(events_).empty(); }));
    EXPECT_EQ(only<os::WindowPointerLeftEvent>(events_).front().identity.window, id_);
}

// Touches: the window asks the server for XInput 2 touch events (Xvfb has the extension but no
// touch device, and the server test extension cannot make touches, so the events are built here
// as the server sends them and handed to the poll's translation).
TEST_F(PollOnDisplay, TouchEventsBecomeTouchPointers) {
    openWindow();
    xcb_connection_t* c = x11::getConnection();
    xcb_input_xi_get_selected_events_reply_t* selected =
        xcb_input_xi_get_selected_events_reply(c, xcb_input_xi_get_selected_events(c, id_), nullptr);
    ASSERT_NE(selected, nullptr);
    std::uint32_t touchBits = 0;
    for (auto it = xcb_input_xi_get_selected_events_masks_iterator(selected); it.rem > 0;
         xcb_input_event_mask_next(&it)) {
        if (it.data->deviceid == XCB_INPUT_DEVICE_ALL_MASTER && it.data->mask_len > 0)
            touchBits = xcb_input_event_mask_mask(it.data)[0];
    }
    std::free(selected);
    EXPECT_EQ(touchBits, std::uint32_t(XCB_INPUT_XI_EVENT_MASK_TOUCH_BEGIN | XCB_INPUT_XI_EVENT_MASK_TOUCH_UPDATE |
                                       XCB_INPUT_XI_EVENT_MASK_TOUCH_END));

    struct Step {
        std::uint16_t type;
        std::uint32_t touch;
        double x, y;
        std::uint32_t window; // 0: the test's window
    };
    const std::vector<Step> steps = {
        {XCB_INPUT_TOUCH_BEGIN, 7, 10.25, 20.75, 0},
        {XCB_INPUT_TOUCH_BEGIN, 9, 100, 50, 0},
        {XCB_INPUT_TOUCH_BEGIN, 7, 11, 21, 0},   // already down: nothing
        {XCB_INPUT_TOUCH_UPDATE, 7, 12.5, 22, 0},
        {XCB_INPUT_TOUCH_UPDATE, 11, 5, 5, 0},   // never began here: nothing
        {XCB_INPUT_TOUCH_BEGIN, 12, 5, 5, 1},    // another window: nothing
        {XCB_INPUT_TOUCH_END, 9, 101, 51, 0},
        {XCB_INPUT_TOUCH_END, 7, 13, 23, 0},
        {XCB_INPUT_TOUCH_BEGIN, 9, 30, 40, 0},   // a new contact group: primary again
        {XCB_INPUT_TOUCH_END, 9, 30, 40, 0},
    };
    const auto fixed = [](double value) { return static_cast<xcb_input_fp1616_t>(value * 65536.0); };
    for (const Step& step : steps) {
        xcb_input_touch_begin_event_t e{};
        e.response_type = XCB_GE_GENERIC;
        e.event_type = step.type;
        e.detail = step.touch;
        e.event = step.window == 0 ? id_ : id_ + 1000;
        e.event_x = fixed(step.x);
        e.event_y = fixed(step.y);
        e.root_x = fixed(step.x + 40);
        e.root_y = fixed(step.y + 30);
        e.time = 1000;
        e.mods.effective = 0x1; // Shift
        os::detail::handleTouchEvent(e);
    }
    // "kind pointer x,y buttons primary"
    std::vector<std::string> seen;
    for (const InputEvent& event : events_) {
        const auto* move = std::get_if<os::PointerMoveEvent>(&event);
        const auto* button = std::get_if<os::PointerButtonEvent>(&event);
        const os::PointerMoveEvent* sample = button != nullptr ? button : move;
        if (sample == nullptr) continue;
        EXPECT_EQ(sample->pointerType, os::kPointerTypeTouch);
        EXPECT_TRUE(sample->modifiers.shift);
        EXPECT_EQ(sample->screenX, sample->x + 40);
        const std::string kind = button == nullptr                            ? "move"
                                 : button->state == os::kPointerButtonPressed ? "down"
                                                                              : "up";
        seen.push_back(kind + " " + std::to_string(sample->pointerId) + " " + std::to_string(sample->x) + "," +
                       std::to_string(sample->y) + " " + std::to_string(sample->buttons) +
                       (sample->primary ? " primary" : ""));
    }
    ASSERT_EQ(seen.size(), 7u) << ::testing::PrintToString(seen);
    // Pointer ids are given in order from the first touch; the ids themselves are the window layer's.
    const std::int32_t first = std::get<os::PointerButtonEvent>(events_.front()).pointerId;
    const auto id = [&](int n) { return std::to_string(first + n); };
    EXPECT_EQ(seen, (std::vector<std::string>{"down " + id(0) + " 10,21 1 primary", "down " + id(1) + " 100,50 1",
                                              "move " + id(0) + " 13,22 1 primary", "up " + id(1) + " 101,51 0",
                                              "up " + id(0) + " 13,23 0 primary", "down " + id(2) + " 30,40 1 primary",
                                              "up " + id(2) + " 30,40 0 primary"}));
}

TEST_F(PollOnDisplay, WindowStateChangesAndCloseRequests) {
    openWindow();
    std::vector<std::string> log;
    window_.on<os::WindowVisibilityEvent>(
        [&](os::WindowVisibilityEvent& e, Window&) { log.push_back(e.hidden ? "hidden" : "visible"); });
    window_.on<os::ResizeWindowEvent>([&](os::ResizeWindowEvent& e, Window&) {
        log.push_back("resize " + std::to_string(e.extent.x) + "x" + std::to_string(e.extent.y));
    });
    window_.on<os::MoveWindowEvent>([&](os::MoveWindowEvent&, Window&) { log.push_back("move"); });

    window_.hide();
    ASSERT_TRUE(pumpUntil([&] { return window_.getState() == Window::State::Minimized; }));
    window_.show();
    ASSERT_TRUE(pumpUntil([&] { return window_.getState() == Window::State::Normal && log.size() >= 3; }));
    settle();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "hidden");
    EXPECT_EQ(log[1], "visible");
    EXPECT_EQ(log[2], "resize 200x150");

    log.clear();
    window_.setPosition({60, 70});
    ASSERT_TRUE(pumpUntil([&] { return std::find(log.begin(), log.end(), "move") != log.end(); }));
    EXPECT_EQ(window_.getPosition(), (glm::ivec2{60, 70}));

    const xcb_atom_t protocols = peer_.atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = peer_.atom("WM_DELETE_WINDOW");
    auto requestClose = [&] {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id_;
        message.type = protocols;
        message.data.data32[0] = deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(peer_.connection(), 0, id_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(peer_.connection());
    };
    int closes = 0;
    window_.on<os::CloseWindowEvent>([&](os::CloseWindowEvent&, Window&) { ++closes; });
    window_.setUserCloseAllowed(false);
    requestClose();
    settle();
    EXPECT_EQ(closes, 0);
    window_.setUserCloseAllowed(true);
    requestClose();
    ASSERT_TRUE(pumpUntil([&] { return closes == 1; }));
    EXPECT_TRUE(window_.isOpen());
    // Without a close handler the request destroys the window.
    window_.erase<os::CloseWindowEvent>();
    requestClose();
    ASSERT_TRUE(pumpUntil([&] { return !window_.isOpen(); }));
    EXPECT_EQ(os::detail::findRegisteredWindow(id_), nullptr);
}

// Xlib's built-in input method (no input-method server runs here) composes dead keys from the
// locale's compose table and commits through a synthetic key press that the poll replays; a window
// made while the input method is held gets its context at the first pump after the release.
TEST_F(PollOnDisplay, DeadKeyComposesThroughTheInputMethod) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held while the window is made" : "opened with the window");
        // Turn the Q key into a dead acute before anything reads the keymap.
        const xcb_keycode_t dead = 24;
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            peer_.connection(), xcb_get_keyboard_mapping(peer_.connection(), dead, 1), nullptr);
        ASSERT_NE(mapping, nullptr);
        const std::uint8_t perKey = mapping->keysyms_per_keycode;
        std::free(mapping);
        const std::vector<xcb_keysym_t> syms(perKey, XK_dead_acute);
        xcb_change_keyboard_mapping(peer_.connection(), 1, dead, perKey, syms.data());
        xcb_flush(peer_.connection());
        ASSERT_TRUE(peer_.waitForEvent(XCB_MAPPING_NOTIFY));

        os::holdInputMethod(held);
        openWindow();
        if (held) {
            EXPECT_EQ(window_.getNativeData()->inputContext, nullptr) << "held: no input method yet";
            os::holdInputMethod(false);
            os::pollEvents();
        }
        ASSERT_NE(window_.getNativeData()->inputContext, nullptr) << "Xlib's own input method should open";
        EXPECT_FALSE(window_.hasX11TextCompositionIngress()); // no pre-edit callbacks from the built-in method
        tap(dead);
        tap(keycode(XK_e));
        ASSERT_TRUE(pumpUntil([&] { return !only<os::InputCharacterEvent>(events_).empty(); }));
        settle();
        const auto characters = only<os::InputCharacterEvent>(events_);
        ASSERT_EQ(characters.size(), 1u);
        EXPECT_EQ(characters[0].codeUnit, u'\u00E9');
        // The keys the input method consumed publish no keyboard press; their releases still arrive.
        for (const auto& key : only<os::KeyboardEvent>(events_)) EXPECT_EQ(key.state, os::kKeyReleased) << key.code;
        window_ = Window{};
        settle();
        events_.clear();
    }
}

// The idle loop's wait: it ends for a wake (from before the wait or from another thread), for input
// on the connection and for an event xcb already holds, and otherwise only at its deadline.
TEST_F(PollOnDisplay, IdleWaitEndsForWakesInputAndQueuedEventsAndOtherwiseAtItsDeadline) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    openWindow();
    const auto elapsedSince = [](Clock::time_point start) { return Clock::now() - start; };

    Clock::time_point start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 60ms), os::EventWaitResult::DeadlinePassed);
    EXPECT_GE(elapsedSince(start), 60ms);

    // A wake before the wait ends it at once, and only that one wait.
    os::wakeEventWait();
    os::wakeEventWait();
    start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 10s), os::EventWaitResult::Woken);
    EXPECT_LT(elapsedSince(start), 5s);
    start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 60ms), os::EventWaitResult::DeadlinePassed);
    EXPECT_GE(elapsedSince(start), 60ms);

    // A wake from another thread while the wait is under way.
    start = Clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(50ms);
        os::wakeEventWait();
    });
    EXPECT_EQ(os::waitEvents(start + 10s), os::EventWaitResult::Woken);
    EXPECT_LT(elapsedSince(start), 5s);
    waker.join();

    // Input arriving on the connection; the next poll has it.
    const std::uint8_t a = keycode(XK_a);
    start = Clock::now();
    std::thread typist([&] {
        std::this_thread::sleep_for(50ms);
        tap(a);
    });
    EXPECT_EQ(os::waitEvents(start + 10s), os::EventWaitResult::EventsReady);
    EXPECT_LT(elapsedSince(start), 5s);
    typist.join();
    ASSERT_TRUE(waitForKeys(2));
    settle();
    events_.clear();

    // An event xcb read off the socket while waiting for a reply leaves the socket quiet: the wait
    // must still see it, and the poll must still deliver it.
    tap(a);
    // The peer's round trip: the server has made the key events once it answers.
    std::free(xcb_get_input_focus_reply(peer_.connection(), xcb_get_input_focus(peer_.connection()), nullptr));
    (void)x11::getAtom("WM_NAME", x11::AtomGetterMode::OnlyIfExists); // a round trip reads the keys
    start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 10s), os::EventWaitResult::EventsReady);
    EXPECT_LT(elapsedSince(start), 5s);
    ASSERT_TRUE(waitForKeys(2));
}

TEST(X11KeyTables, XkbNamesAndKeyCodeFallback) {
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"AE01", "Digit1"}, {"AE10", "Digit0"}, {"AE12", "Equal"},   {"AD11", "BracketLeft"}, {"AC11", "Quote"},
        {"AC12", "Unidentified"}, {"AB10", "Slash"}, {"FK12", "F12"}, {"KP7", "Numpad7"}, {"LSGT", "IntlBackslash"},
        {"AE13", "IntlYen"}, {"AE00", "Unidentified"}, {"AEx1", "Unidentified"}, {"", "Unidentified"},
    };
    for (const Case& c : cases) EXPECT_EQ(os::detail::webCodeFromXkbName(c.name), c.code) << c.name;
    EXPECT_EQ(static_cast<int>(os::detail::keyCodeFromWebCode("KeyQ")), 0x51);
    EXPECT_EQ(static_cast<int>(os::detail::keyCodeFromWebCode("Numpad4")), 0x64);
    EXPECT_EQ(static_cast<int>(os::detail::keyCodeFromWebCode("F10")), 0x79);
    EXPECT_EQ(static_cast<int>(os::detail::keyCodeFromWebCode("NumpadComma")), 0x6C);
    EXPECT_EQ(static_cast<int>(os::detail::keyCodeFromWebCode("PrintScreen")), 0);
    EXPECT_EQ(static_cast<int>(os::detail::keyCodeFromWebCode("F13")), 0);
}

} // namespace
