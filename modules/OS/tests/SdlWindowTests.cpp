// The Wayland back end on SDL3 under a private headless weston. The headless compositor has no seat,
// so keyboard, text, pointer and focus events are pushed into SDL's queue as the Wayland driver
// would queue them; window creation, native handles, monitors and the polling itself are real.

#include "SdlWindow.h"
#include "WindowInternal.h"
#include "os/EventPoll.h"
#include "os/InputSystem.h"
#include "os/LinuxDesktop.h"
#include "os/Window.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>
#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <variant>
#include <vector>

namespace {

using os::detail::SdlWindow;

// Starts the private compositor once for the whole test program and brings the desktop layer up
// against it. A failure at either step is not reported here: the reason goes to error_ and
// started_ stays false, and the fixture reads both before it touches a window.
class WaylandEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<x11_test::ServerProcess>(x11_test::ServerProcess::weston());
        if (!server_->running()) {
            error_ = server_->error();
            return;
        }
        // The variables must be in place before initialize() runs, because that call picks the
        // back end and connects. They are held as members so that they outlast SetUp().
        runtime_ = std::make_unique<x11_test::ScopedEnv>("XDG_RUNTIME_DIR", server_->runtimeDir().c_str());
        display_ = std::make_unique<x11_test::ScopedEnv>("WAYLAND_DISPLAY", server_->display().c_str());
        backend_ = std::make_unique<x11_test::ScopedEnv>("TOVARIN_LINUX_WINDOW_BACKEND", "wayland");
        try {
            os::linux_desktop::initialize();
            started_ = true;
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    void TearDown() override {
        // shutdown() runs just when initialize() succeeded, and before the server handle is
        // dropped, so the client side closes while its compositor is still there.
        if (started_) os::linux_desktop::shutdown();
        server_.reset();
    }
    // Static, because the fixture has no pointer to the environment object that GoogleTest holds.
    static inline std::string error_;
    static inline bool started_ = false;

private:
    std::unique_ptr<x11_test::ServerProcess> server_;
    std::unique_ptr<x11_test::ScopedEnv> runtime_, display_, backend_;
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// to make the registration run during static initialization, before the tests are started.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WaylandEnvironment);

// Gives each test a fresh hidden window and an ordered log of its input records. Tests push SDL
// events addressed to id(), call SdlWindow::poll() and then compare records_; nothing is expected
// in the log before that poll.
class SdlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest calls TearDown() after a skipped SetUp() too, so _destroy() has to accept a
        // window_ that is still default constructed.
        if (!WaylandEnvironment::started_) TOVARIN_SKIP_WITHOUT_PEER() << "weston/SDL Wayland unavailable: " << WaylandEnvironment::error_;
        window_ = os::Window(nullptr, {0, 0}, {320, 240}, 1.0f, "sdl test");
        listen(window_);
        // Creating the window can leave events of its own in the queue. They are thrown away here,
        // so that counts and record orders in a test come from what the test pushes.
        drain();
        records_.clear();
    }
    void TearDown() override {
        window_._destroy();
        drain();
    }

    // Pointer-leave events come through their own typed handler and not through onInput, so they
    // are wrapped and appended to the same vector. That keeps their order relative to the other
    // records visible.
    void listen(os::Window& window) {
        window.onInput([this](const os::InputEvent& event) { records_.push_back(event); });
        window.on<os::WindowPointerLeftEvent>(
            [this](os::WindowPointerLeftEvent& e, os::Window&) { records_.push_back(os::InputEvent{e}); });
    }
    // SDL's id of the window, by which a poll finds the target of an event. Read it while the
    // window exists: tests that destroy the window fill in their events first.
    std::uint32_t id() const { return window_.getNativeData()->window; }

    // Pumping comes first so that events still waiting at the platform enter the queue and are
    // flushed with the rest. A flush alone would let them turn up in a later poll.
    static void drain() {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }

    // SDL copies the event structure into its queue and fills in a zero timestamp, which is why
    // the records later carry a time above zero. A failed assertion leaves this helper but not the
    // test that called it.
    void push(SDL_Event event) { ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError(); }
    void key(bool down, SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = id();
        e.key.scancode = scancode;
        e.key.mod = mod;
        e.key.down = down;
        e.key.repeat = repeat;
        push(e);
    }
    // The queue keeps the pointer and not the characters, so the string must live until the poll
    // has run. Callers pass literals or static arrays; the same holds for editing().
    void text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.windowID = id();
        e.text.text = utf8;
        push(e);
    }
    void editing(const char* utf8, int start) {
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_EDITING;
        e.edit.windowID = id();
        e.edit.text = utf8;
        e.edit.start = start;
        push(e);
    }
    // A windowId of 0 stands for the fixture's own window; SDL never gives a real window the id 0.
    void windowEvent(SDL_EventType type, std::uint32_t windowId = 0) {
        SDL_Event e{};
        e.type = type;
        e.window.windowID = windowId ? windowId : id();
        push(e);
    }

    // Picks the records of one type in delivery order. The position relative to other types is
    // lost; kinds() shows that.
    template <typename T>
    std::vector<T> recordsOf() const {
        std::vector<T> out;
        for (const auto& r : records_) {
            if (const auto* e = std::get_if<T>(&r)) out.push_back(*e);
        }
        return out;
    }
    // The variant index of each record, which lets a test compare the whole delivery order across
    // types in one expectation.
    std::vector<std::size_t> kinds() const {
        std::vector<std::size_t> out;
        for (const auto& r : records_) out.push_back(r.index());
        return out;
    }

    os::Window window_;
    std::vector<os::InputEvent> records_;
};

// Positions of the alternatives in os::InputEvent. They must follow the order of that variant:
// inserting an alternative before one of them shifts these numbers and the bare 9 and 10 used in
// expectations below.
constexpr std::size_t kKey = 5, kChar = 6, kComposition = 7;

TEST_F(SdlWindowTest, CreationFillsNativeWaylandHandles) {
    const auto* data = window_.getNativeData();
    ASSERT_NE(data->sdlWindow, nullptr);
    EXPECT_NE(data->display, nullptr);
    EXPECT_NE(data->waylandSurface, nullptr);
    EXPECT_EQ(data->window, SDL_GetWindowID(data->sdlWindow));
    // Wayland tells a client nothing about where its toplevel window lies, so the position reads
    // 0,0, and the setPosition() below is expected to change nothing.
    EXPECT_EQ(window_.getPosition(), glm::ivec2(0, 0));
    EXPECT_EQ(window_.getExtent(), glm::ivec2(320, 240));
    EXPECT_FALSE(window_.hasFocus());
    // A new window stays hidden and without text input until show() and setTextInputActive() ask
    // for them.
    EXPECT_NE(SDL_GetWindowFlags(data->sdlWindow) & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_FALSE(SDL_TextInputActive(data->sdlWindow));

    // A parent window is refused with an exception instead of being ignored, so callers must not
    // rely on child windows with this back end.
    EXPECT_THROW(os::Window(&window_, {0, 0}, {10, 10}, 1.0f, "child"), std::invalid_argument);

    // The alpha of 3.0 lies above full opacity; it must be accepted without an exception and
    // without breaking the chain of setters.
    window_.setCaption("renamed").setAlpha(3.0f).setPosition({50, 60});
    EXPECT_EQ(std::string(SDL_GetWindowTitle(data->sdlWindow)), "renamed");
    EXPECT_EQ(window_.getCaption(), "renamed");
    EXPECT_EQ(window_.getPosition(), glm::ivec2(0, 0));
    window_.show(os::Window::ShowMode::Background);
    EXPECT_EQ(SDL_GetWindowFlags(data->sdlWindow) & SDL_WINDOW_HIDDEN, 0u);
    window_.hide();
    EXPECT_NE(SDL_GetWindowFlags(data->sdlWindow) & SDL_WINDOW_HIDDEN, 0u);

    // getNativeData() stays callable after destruction and then shows a null SDL window.
    // TearDown() destroys the same window a second time, so _destroy() must be repeatable.
    window_._destroy();
    EXPECT_EQ(window_.getNativeData()->sdlWindow, nullptr);
    EXPECT_FALSE(window_.isOpen());
}

// A key press is held back until the text that follows it is known. Scancode A without a modifier
// would give "a", but the text "A" differs just in case, so the press is delivered with "A" and
// its release repeats that. The text "c" does not match B, so both of its records keep "b".
TEST_F(SdlWindowTest, TextCorrectsTheHeldPressAndItsRelease) {
    window_.setTextInputActive(true, {});
    key(true, SDL_SCANCODE_A);
    text("A");
    key(false, SDL_SCANCODE_A);
    key(true, SDL_SCANCODE_B);
    text("c"); // not the case of the key: the press keeps its own key
    key(false, SDL_SCANCODE_B);
    SdlWindow::poll();

    // The corrected press still comes before its character, and the character before the release,
    // for both keys.
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{kKey, kChar, kKey, kKey, kChar, kKey}));
    const auto keys = recordsOf<os::KeyboardEvent>();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].state, os::kKeyPressed);
    EXPECT_EQ(keys[0].keyCode, os::KeyCode::KeyA);
    EXPECT_EQ(keys[0].code, "KeyA");
    EXPECT_EQ(keys[0].key, "A");
    EXPECT_EQ(keys[1].state, os::kKeyReleased);
    EXPECT_EQ(keys[1].key, "A");
    EXPECT_EQ(keys[2].key, "b");
    EXPECT_EQ(keys[3].key, "b");
    const auto chars = recordsOf<os::InputCharacterEvent>();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].codeUnit, u'A');
    // The text is attributed to the press that produced it.
    EXPECT_EQ(chars[0].identity.timestamp, keys[0].identity.timestamp);
    EXPECT_EQ(keys[0].identity.window, id());
    EXPECT_EQ(keys[0].identity.source, 1u);
    EXPECT_GT(keys[0].identity.timestamp, 0.0);
    // On a failure the message names the rule that the record breaks.
    for (const auto& r : records_) EXPECT_TRUE(os::isValidInputEvent(r)) << *os::inputEventViolation(r);
}

TEST_F(SdlWindowTest, KeysTranslateToWebCodesAndHeldPressesNeverOutliveThePoll) {
    // One physical key with the modifiers SDL reports, and the fields expected in the record.
    // Location follows the web numbering: 0 standard, 2 right, 3 numpad.
    struct Case {
        SDL_Scancode scancode;
        SDL_Keymod mod;
        os::KeyCode keyCode;
        const char* code;
        const char* key;
        std::uint8_t location;
    };
    // Semicolon has no KeyCode of its own and yet must carry its code and key strings, so handlers
    // cannot rely on keyCode alone. Digit2 with shift shows the modifier reaching the key: "@" and
    // not "2".
    const Case cases[] = {
        {SDL_SCANCODE_SEMICOLON, SDL_KMOD_NONE, os::KeyCode::None, "Semicolon", ";", 0},
        {SDL_SCANCODE_KP_ENTER, SDL_KMOD_NONE, os::KeyCode::Enter, "NumpadEnter", "Enter", 3},
        {SDL_SCANCODE_KP_7, SDL_KMOD_NONE, os::KeyCode::Numpad7, "Numpad7", "Unidentified", 3},
        {SDL_SCANCODE_RSHIFT, SDL_KMOD_RSHIFT, os::KeyCode::ShiftRight, "ShiftRight", "Shift", 2},
        {SDL_SCANCODE_F5, SDL_KMOD_NONE, os::KeyCode::F5, "F5", "F5", 0},
        {SDL_SCANCODE_2, SDL_KMOD_LSHIFT, os::KeyCode::Digit2, "Digit2", "@", 0},
    };
    for (const Case& c : cases) {
        records_.clear();
        key(true, c.scancode, c.mod);
        SdlWindow::poll(); // the press is the poll's last event: delivered at its end
        const auto keys = recordsOf<os::KeyboardEvent>();
        ASSERT_EQ(keys.size(), 1u) << c.code;
        EXPECT_EQ(keys[0].keyCode, c.keyCode) << c.code;
        EXPECT_EQ(keys[0].code, c.code);
        if (c.keyCode != os::KeyCode::Numpad7) {
            EXPECT_EQ(keys[0].key, c.key) << c.code;
        }
        EXPECT_EQ(keys[0].location, c.location) << c.code;
        EXPECT_EQ(keys[0].modifiers.shift, (c.mod & SDL_KMOD_SHIFT) != 0) << c.code;
        // The release gets a poll of its own so that no key is still down when the next case
        // starts; the records it makes are cleared there.
        key(false, c.scancode);
        SdlWindow::poll();
    }

    // Press and release in one poll without text: the press comes first; a repeat is a repeat.
    records_.clear();
    key(true, SDL_SCANCODE_X, SDL_KMOD_LCTRL);
    key(true, SDL_SCANCODE_X, SDL_KMOD_LCTRL, true);
    key(false, SDL_SCANCODE_X, SDL_KMOD_LCTRL);
    SdlWindow::poll();
    const auto keys = recordsOf<os::KeyboardEvent>();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].state, os::kKeyPressed);
    EXPECT_FALSE(keys[0].repeated);
    EXPECT_TRUE(keys[1].repeated);
    EXPECT_EQ(keys[2].state, os::kKeyReleased);
    EXPECT_TRUE(keys[0].modifiers.control);
    // A release carries no character, even though its press may have had one.
    EXPECT_EQ(keys[2].character, 0u);
}

TEST_F(SdlWindowTest, TextNeedsTextInputAndValidUtf8) {
    // The event does reach the queue; the window drops it because text input was never switched
    // on, so no record appears.
    text("x"); // text input is off
    SdlWindow::poll();
    EXPECT_TRUE(records_.empty());

    window_.setTextInputActive(true, {});
    // The bytes C0 AF spell "/" in two bytes where one is enough, which UTF-8 forbids. The whole
    // text is dropped and no replacement character is sent. The array is static because the queue
    // keeps a pointer to it.
    static const char kInvalid[] = {'\xC0', '\xAF', 0}; // overlong
    text(kInvalid);
    text("\xF0\x9F\x98\x80"); // U+1F600
    SdlWindow::poll();
    const auto chars = recordsOf<os::InputCharacterEvent>();
    ASSERT_EQ(chars.size(), 2u);
    // Characters above U+FFFF arrive as two UTF-16 records. 0x1F600 - 0x10000 is 0xF600: its upper
    // ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00. Both share one timestamp
    // because they come from one event.
    EXPECT_EQ(chars[0].codeUnit, 0xD83D);
    EXPECT_EQ(chars[1].codeUnit, 0xDE00);
    EXPECT_EQ(chars[0].identity.timestamp, chars[1].identity.timestamp);
}

// Covers the life of a composition. The first editing event yields two records, Started and
// Updated, and the second one Updated. The empty edit is held back, so the text after it becomes
// Committed and then Ended, which makes five records in all.
TEST_F(SdlWindowTest, CompositionOpensUpdatesCommitsAndEndsOnce) {
    window_.setTextInputActive(true, {});
    editing("abcde", 2);
    editing("a\xF0\x9F\x98\x80z", 2); // the pair before the caret counts two units
    editing("", 0);
    text("done");
    SdlWindow::poll();
    const auto events = recordsOf<os::TextCompositionEvent>();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].phase, os::TextCompositionPhase::Started);
    EXPECT_EQ(events[1].phase, os::TextCompositionPhase::Updated);
    EXPECT_EQ(events[1].text, u"abcde");
    EXPECT_EQ(events[1].cursorOffset, 2);
    // SDL counts the caret in characters, the record in UTF-16 units. Two characters stand before
    // it here: "a" takes one unit and the emoji two, so 2 becomes 3.
    EXPECT_EQ(events[2].cursorOffset, 3);
    EXPECT_EQ(events[3].phase, os::TextCompositionPhase::Committed);
    EXPECT_EQ(events[3].text, u"done");
    EXPECT_EQ(events[4].phase, os::TextCompositionPhase::Ended);
    EXPECT_EQ(events[4].cursorOffset, -1);
    // Committed text is reported through the composition alone. Sending characters as well would
    // insert "done" twice.
    EXPECT_TRUE(recordsOf<os::InputCharacterEvent>().empty());

    // Empty editing text ends the composition at the end of the poll, unless more text reopens it.
    records_.clear();
    // The caret of 9 lies past the end of "xy"; the update must still be delivered.
    editing("xy", 9);
    editing("", 0);
    editing("xyz", 1);
    SdlWindow::poll();
    EXPECT_EQ(recordsOf<os::TextCompositionEvent>().size(), 3u); // started, updated, updated
    records_.clear();
    // The composition from the previous poll is still open, so one empty edit now produces Ended
    // with no second Started or Updated.
    editing("", 0);
    SdlWindow::poll();
    const auto ended = recordsOf<os::TextCompositionEvent>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].phase, os::TextCompositionPhase::Ended);

    // Without keyboard focus, switching text input off only records it; focus loss ends a composition.
    records_.clear();
    editing("q", 1);
    windowEvent(SDL_EVENT_WINDOW_FOCUS_GAINED);
    windowEvent(SDL_EVENT_WINDOW_FOCUS_LOST);
    SdlWindow::poll();
    // Started and Updated come first, then the focus gain (9). On focus loss the composition must
    // end before the focus record, so a handler never sees an open composition in a window that
    // has lost focus.
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{kComposition, kComposition, 9, kComposition, 9}));
    EXPECT_EQ(recordsOf<os::TextCompositionEvent>().back().phase, os::TextCompositionPhase::Ended);
    EXPECT_FALSE(window_.hasFocus());
}

TEST_F(SdlWindowTest, MouseRecordsCarryButtonsAndWheelLines) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = id();
    // Fractions are cut off and not rounded: 10.7 becomes 10 in the record. The relative movement
    // is passed on as it is.
    e.motion.x = 10.7f;
    e.motion.y = 20.2f;
    e.motion.xrel = 3.0f;
    e.motion.yrel = -1.0f;
    // SDL and the record number the buttons differently: SDL has middle as 2 and right as 4, the
    // record right as 2 and middle as 4. Left (1) and X2 (16) agree, so this mask reads 17 on both
    // sides.
    e.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_X2MASK;
    push(e);
    struct Button {
        std::uint8_t sdl;
        bool down;
        std::uint8_t clicks;
    };
    // Click counts fold into single and double: 0 and 3 give 1, 4 gives 2. So a third quick click
    // counts as a new single click and a fourth as another double.
    for (const Button b : {Button{SDL_BUTTON_RIGHT, true, 0}, Button{SDL_BUTTON_MIDDLE, true, 3},
                           Button{SDL_BUTTON_X1, true, 4}, Button{SDL_BUTTON_RIGHT, false, 1}, Button{9, true, 1}}) {
        SDL_Event be{};
        be.type = b.down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        be.button.windowID = id();
        be.button.button = b.sdl;
        be.button.down = b.down;
        be.button.clicks = b.clicks;
        be.button.x = 5.0f;
        be.button.y = 6.0f;
        push(be);
    }
    for (const auto direction : {SDL_MOUSEWHEEL_NORMAL, SDL_MOUSEWHEEL_FLIPPED}) {
        SDL_Event we{};
        we.type = SDL_EVENT_MOUSE_WHEEL;
        we.wheel.windowID = id();
        we.wheel.y = 2.0f;
        we.wheel.direction = direction;
        push(we);
    }
    SDL_Event hw{};
    hw.type = SDL_EVENT_MOUSE_WHEEL;
    hw.wheel.windowID = id();
    hw.wheel.x = -1.0f;
    push(hw);
    SdlWindow::poll();

    const auto moves = recordsOf<os::MouseMoveEvent>();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, 10);
    EXPECT_EQ(moves[0].y, 20);
    EXPECT_EQ(moves[0].movementX, 3.0);
    EXPECT_EQ(moves[0].movementY, -1.0);
    EXPECT_EQ(moves[0].buttons, 17u);
    EXPECT_FALSE(moves[0].pointerLocked);

    const auto buttons = recordsOf<os::MouseButtonEvent>();
    ASSERT_EQ(buttons.size(), 4u); // the unknown button 9 is dropped
    EXPECT_EQ(buttons[0].button, os::MouseButton::Right);
    EXPECT_EQ(buttons[0].clickCount, 1);
    // The held mask builds up from event to event. Starting from the motion's 17, right adds 2,
    // middle 4 and X1 8; releasing right takes its 2 away again, which leaves 1 + 4 + 8 + 16.
    EXPECT_EQ(buttons[0].buttons, 17u | 2u);
    EXPECT_EQ(buttons[1].button, os::MouseButton::Middle);
    EXPECT_EQ(buttons[1].clickCount, 1);
    EXPECT_EQ(buttons[2].button, os::MouseButton::X1);
    EXPECT_EQ(buttons[2].clickCount, 2);
    EXPECT_EQ(buttons[3].state, os::kMouseButtonReleased);
    EXPECT_EQ(buttons[3].buttons, 1u | 4u | 8u | 16u);
    EXPECT_EQ(buttons[3].x, 5);

    const auto wheels = recordsOf<os::MouseWheelEvent>();
    ASSERT_EQ(wheels.size(), 3u);
    EXPECT_EQ(wheels[0].axis, os::MouseWheel::Vertical);
    EXPECT_EQ(wheels[0].step, 2.0f);
    // Chromium's 120 pixels a notch (DomCore's tests/Input/record/expectations/pointer-state.json).
    EXPECT_EQ(wheels[0].deltaY, -240.0);
    EXPECT_EQ(wheels[0].deltaMode, os::kWheelDeltaPixel);
    EXPECT_EQ(wheels[1].step, 2.0f);
    EXPECT_EQ(wheels[1].deltaY, 240.0);
    EXPECT_EQ(wheels[2].axis, os::MouseWheel::Horizontal);
    EXPECT_EQ(wheels[2].step, -1.0f);
    EXPECT_EQ(wheels[2].deltaX, -120.0);
    for (const auto& r : records_) EXPECT_TRUE(os::isValidInputEvent(r)) << *os::inputEventViolation(r);

    // Focus loss forgets the buttons; the next motion reports what SDL still holds.
    records_.clear();
    windowEvent(SDL_EVENT_WINDOW_FOCUS_LOST);
    // A wheel event brings no button state from SDL, so its record exposes the remembered mask,
    // which must be 0 after the focus loss. The motion that follows brings its own state and sets
    // the mask to 1.
    push(hw);
    e.motion.state = SDL_BUTTON_LMASK;
    push(e);
    SdlWindow::poll();
    ASSERT_EQ(recordsOf<os::MouseWheelEvent>().size(), 1u);
    EXPECT_EQ(recordsOf<os::MouseWheelEvent>()[0].buttons, 0u);
    EXPECT_EQ(recordsOf<os::MouseMoveEvent>()[0].buttons, 1u);
}

// Fingers become touch pointers in window pixels (SDL gives them normalized to the window): each
// finger its own pointer id, the first one primary, buttons held between down and up or cancel.
// The mouse SDL makes of a finger is dropped: the page makes its own from the touch.
TEST_F(SdlWindowTest, FingersBecomeTouchPointersAndOtherReadersKeepTheirEvents) {
    int pw = 0, ph = 0;
    // The expected positions need the size in pixels, which can differ from the window's logical
    // size on a scaled output.
    ASSERT_TRUE(SDL_GetWindowSizeInPixels(SDL_GetWindowFromID(id()), &pw, &ph));
    // One finger event and the record it must produce. The table is compared with records_ index
    // by index, so a step has to yield exactly one record.
    struct Step {
        Uint32 type;
        SDL_FingerID finger;
        float x, y;
        std::size_t kind;    // the record's alternative
        std::int32_t state;  // a button record's state
        bool primary;
        std::uint32_t buttons;
    };
    // More variant positions of os::InputEvent, tied to its order like the constants above.
    constexpr std::size_t kMove = 2, kButton = 3;
    // Finger 7 goes down first and is primary. Finger 9 stays non-primary even after 7 has lifted,
    // since being primary is settled when a finger goes down. Cancel clears the buttons as a
    // release does but has a state of its own.
    const Step steps[] = {
        {SDL_EVENT_FINGER_DOWN, 7, 0.25f, 0.5f, kButton, os::kPointerButtonPressed, true, 1},
        {SDL_EVENT_FINGER_DOWN, 9, 0.75f, 0.25f, kButton, os::kPointerButtonPressed, false, 1},
        {SDL_EVENT_FINGER_MOTION, 7, 0.5f, 0.5f, kMove, 0, true, 1},
        {SDL_EVENT_FINGER_UP, 7, 0.5f, 0.5f, kButton, os::kPointerButtonReleased, true, 0},
        {SDL_EVENT_FINGER_CANCELED, 9, 0.75f, 0.25f, kButton, os::kPointerButtonCancelled, false, 0},
    };
    for (const Step& step : steps) {
        SDL_Event finger{};
        finger.type = step.type;
        finger.tfinger.windowID = id();
        finger.tfinger.touchID = 1;
        finger.tfinger.fingerID = step.finger;
        finger.tfinger.x = step.x;
        finger.tfinger.y = step.y;
        finger.tfinger.pressure = 1.0f;
        push(finger);
    }
    SDL_Event synthetic{};
    synthetic.type = SDL_EVENT_MOUSE_BUTTON_DOWN; // the mouse SDL makes of the first finger
    synthetic.button.windowID = id();
    synthetic.button.which = SDL_TOUCH_MOUSEID;
    synthetic.button.button = SDL_BUTTON_LEFT;
    synthetic.button.down = true;
    push(synthetic);
    // SDL_Event is a union, so the window and mouse ids are set again through the motion member
    // after the type changes.
    synthetic.type = SDL_EVENT_MOUSE_MOTION;
    synthetic.motion.windowID = id();
    synthetic.motion.which = SDL_TOUCH_MOUSEID;
    push(synthetic);
    SDL_Event stray{};
    stray.type = SDL_EVENT_FINGER_UP; // a finger never seen down
    stray.tfinger.windowID = id();
    stray.tfinger.fingerID = 11;
    push(stray);
    SDL_Event user{};
    user.type = SDL_EVENT_USER;
    push(user);
    SDL_Event stranger{};
    stranger.type = SDL_EVENT_KEY_DOWN;
    // An id that belongs to no window: the event is taken from the queue and produces no record.
    stranger.key.windowID = id() + 1000; // no such window
    stranger.key.scancode = SDL_SCANCODE_A;
    push(stranger);

    // Five finger steps, two synthetic mouse events, the stray finger and the stranger's key make
    // nine handled events. The user event is not among them. The compositor may add real ones,
    // hence "at least".
    EXPECT_GE(SdlWindow::poll(), 9);
    ASSERT_EQ(records_.size(), std::size(steps));
    std::int32_t firstId = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        ASSERT_EQ(records_[i].index(), step.kind);
        // Reads the fields that moves and buttons share through one reference; the button's own
        // state is checked separately below.
        const os::PointerMoveEvent& move = step.kind == kMove ? std::get<os::PointerMoveEvent>(records_[i])
                                                              : std::get<os::PointerButtonEvent>(records_[i]);
        EXPECT_EQ(move.pointerType, os::kPointerTypeTouch);
        // For example, a finger at 0.25 in a window 320 pixels wide lands at x 80. The product is
        // truncated like the mouse position.
        EXPECT_EQ(move.x, static_cast<std::int32_t>(step.x * float(pw)));
        EXPECT_EQ(move.y, static_cast<std::int32_t>(step.y * float(ph)));
        EXPECT_EQ(move.primary, step.primary);
        EXPECT_EQ(move.buttons, step.buttons);
        if (step.finger == 7) {
            // Zero means not seen yet. The first step belongs to finger 7, so its id is known
            // before finger 9 is compared with it.
            if (firstId == 0) firstId = move.pointerId;
            EXPECT_EQ(move.pointerId, firstId);
        } else {
            EXPECT_NE(move.pointerId, firstId);
        }
        if (step.kind == kButton) {
            EXPECT_EQ(std::get<os::PointerButtonEvent>(records_[i]).state, step.state);
        }
    }
    EXPECT_NE(firstId, 1) << "the mouse's pointer id";
    SDL_Event left{};
    // The poll must have taken the finger events out of the queue, while the user event is still
    // there for whoever else reads the queue.
    EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_EVENT_FINGER_DOWN, SDL_EVENT_FINGER_CANCELED), 0);
    EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_EVENT_USER, SDL_EVENT_USER), 1);
}

TEST_F(SdlWindowTest, WindowEventsUpdateTheWindowAndReachTheirHandlers) {
    std::vector<glm::ivec2> resizes;
    std::vector<bool> visibility;
    window_.on<os::ResizeWindowEvent>([&](os::ResizeWindowEvent& e, os::Window&) { resizes.push_back(e.extent); });
    window_.on<os::WindowVisibilityEvent>(
        [&](os::WindowVisibilityEvent& e, os::Window&) { visibility.push_back(e.hidden); });
    // The pushed event carries no size, so the window has to ask SDL for the current one; the
    // handler and getExtent() must both show that answer.
    windowEvent(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED);
    windowEvent(SDL_EVENT_WINDOW_MINIMIZED);
    EXPECT_GE(SdlWindow::poll(), 2);
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window_.getNativeData()->sdlWindow, &pw, &ph);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0], glm::ivec2(pw, ph));
    EXPECT_EQ(window_.getExtent(), glm::ivec2(pw, ph));
    EXPECT_EQ(window_.getState(), os::Window::State::Minimized);
    windowEvent(SDL_EVENT_WINDOW_MAXIMIZED);
    windowEvent(SDL_EVENT_WINDOW_MOUSE_LEAVE);
    SdlWindow::poll();
    EXPECT_EQ(window_.getState(), os::Window::State::Maximized);
    windowEvent(SDL_EVENT_WINDOW_RESTORED);
    SdlWindow::poll();
    EXPECT_EQ(window_.getState(), os::Window::State::Normal);
    // Minimizing reports hidden, maximizing and restoring both report visible. The last two show
    // that a repeated state is reported again and not filtered out.
    EXPECT_EQ(visibility, (std::vector<bool>{true, false, false}));
    // Of all the events pushed so far, the mouse leaving is the one that becomes a record.
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{10}));

    // A compositor close request: ignored while not allowed, published to a handler, else destroys.
    int closes = 0;
    window_.setUserCloseAllowed(false);
    windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SdlWindow::poll();
    EXPECT_TRUE(window_.isOpen());
    window_.setUserCloseAllowed(true);
    // With a handler set, the request is just published and the window stays open; destroying it
    // is then up to the handler.
    window_.on<os::CloseWindowEvent>([&](os::CloseWindowEvent&, os::Window&) { ++closes; });
    windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SdlWindow::poll();
    EXPECT_EQ(closes, 1);
    // The program's own close arrives at the end of the next poll.
    window_.close();
    EXPECT_EQ(closes, 1);
    SdlWindow::poll();
    EXPECT_EQ(closes, 2);
    window_.erase<os::CloseWindowEvent>();
    windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SdlWindow::poll();
    EXPECT_FALSE(window_.isOpen());
}

// The idle wait on the Wayland connection: wakes end it, the compositor's answer makes it report
// events (read for the library, which dispatches them at the next poll), and otherwise it lasts
// until its deadline.
TEST_F(SdlWindowTest, TheIdleWaitEndsForWakesAndTheCompositorsEventsAndOtherwiseAtItsDeadline) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    // Empties the connection and, with a deadline that has already come, uses up any wake left
    // behind. Otherwise the timed wait below could return early.
    SdlWindow::poll();
    (void)os::waitEvents(Clock::now());
    Clock::time_point start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 60ms), os::EventWaitResult::DeadlinePassed);
    EXPECT_GE(Clock::now() - start, 60ms);

    // A wake sent while nobody is waiting is remembered, so the next wait returns at once. Losing
    // it would let a wake between two waits go unnoticed for a full deadline.
    os::wakeEventWait();
    EXPECT_EQ(os::waitEvents(Clock::now() + 10s), os::EventWaitResult::Woken);
    start = Clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(40ms);
        os::wakeEventWait();
    });
    EXPECT_EQ(os::waitEvents(start + 10s), os::EventWaitResult::Woken);
    // The bound is far above the 40 ms sleep and far below the 10 s deadline, so a slow machine
    // passes and a missed wake does not.
    EXPECT_LT(Clock::now() - start, 5s);
    waker.join();

    // A sync request: the compositor's done event arrives on the connection.
    auto* display = static_cast<wl_display*>(window_.getNativeData()->display);
    ASSERT_NE(display, nullptr);
    bool done = false;
    // libwayland stores the pointer to the listener and not a copy, so the listener must outlive
    // the callback. The flag behind data must likewise live until the event is dispatched.
    static const wl_callback_listener listener{[](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    // The request may still sit in the client's send buffer here. The wait has to flush it before
    // sleeping, or the compositor would never see it and never answer.
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 10s), os::EventWaitResult::EventsReady);
    EXPECT_LT(Clock::now() - start, 5s);
    // Read but not dispatched yet: still ready, until the poll dispatches it.
    EXPECT_EQ(os::waitEvents(Clock::now() + 10s), os::EventWaitResult::EventsReady);
    SdlWindow::poll();
    EXPECT_TRUE(done);
    wl_callback_destroy(callback);
    // Once the event is dispatched, the wait must sleep again. Staying ready would make an idle
    // loop spin.
    start = Clock::now();
    EXPECT_EQ(os::waitEvents(start + 60ms), os::EventWaitResult::DeadlinePassed);
}

// A quit event names no window, so it applies to every open one. Neither window has a close
// handler; the fixture listens just for input.
TEST_F(SdlWindowTest, QuitDestroysEveryWindowWithoutACloseHandler) {
    os::Window second(nullptr, {0, 0}, {100, 100}, 1.0f, "second");
    ASSERT_TRUE(second.isOpen());
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    push(quit);
    SdlWindow::poll();
    EXPECT_FALSE(window_.isOpen());
    EXPECT_FALSE(second.isOpen());
}

// Events are looked up by SDL's window id, so a move has to redirect that lookup to the new object
// and leave the old one closed.
TEST_F(SdlWindowTest, MovedWindowKeepsReceivingItsEvents) {
    os::Window moved(std::move(window_));
    EXPECT_FALSE(window_.isOpen());
    std::vector<os::InputEvent> got;
    moved.onInput([&](const os::InputEvent& e) { got.push_back(e); });
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.windowID = moved.getNativeData()->window;
    e.key.scancode = SDL_SCANCODE_Q;
    e.key.down = true;
    push(e);
    SdlWindow::poll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<os::KeyboardEvent>(got[0]).code, "KeyQ");
    window_ = std::move(moved); // back for the fixture's teardown
}

// The first record destroys the window while the same poll still has events for it. The release,
// text, composition, motion and pending close must all be dropped without touching the destroyed
// window, which leaves the one key press.
TEST_F(SdlWindowTest, AHandlerMayDestroyTheWindowMidPoll) {
    window_.setTextInputActive(true, {});
    // This replaces the handler set by listen(); with both in place the press would be logged
    // twice.
    window_.onInput([this](const os::InputEvent& event) {
        records_.push_back(event);
        window_._destroy();
    });
    key(true, SDL_SCANCODE_A);
    key(false, SDL_SCANCODE_A);
    text("a");
    editing("ab", 1);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = id();
    push(e);
    window_.close();
    SdlWindow::poll();
    EXPECT_FALSE(window_.isOpen());
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{kKey}));
}

TEST_F(SdlWindowTest, InputSystemUsesSdlForThePointerAndCursor) {
    os::InputSystem system;
    EXPECT_FALSE(system.shouldRecenterCapturedCursor());
    float x = 0.0f, y = 0.0f;
    SDL_GetMouseState(&x, &y); // no pointer focus on a seatless compositor: factors 1
    EXPECT_EQ(system.getMousePosition(), glm::ivec2(static_cast<int>(x), static_cast<int>(y)));
    system.update();
    // The next delta is measured from this position. With the mouse reported at 0,0 the update
    // gives -40,-50, even though no real pointer moved.
    system.setMousePosition({40, 50}); // nothing to warp in, but the sample moves
    system.update();
    EXPECT_EQ(system.getMouseDelta(), system.getMousePosition() - glm::ivec2(40, 50));
    system.showCursor(false);
    EXPECT_FALSE(system.isCursorVisible());
    system.showCursor(true);
    EXPECT_TRUE(system.isCursorVisible());
    // Capture without a keyboard-focus window switches nothing at SDL and never re-centres.
    system.setInputBoundsInScreenSpace({0, 0}, {320, 240});
    system.notify(os::MouseMoveEvent{});
    system.setMouseCaptureActive(true);
    EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(window_.getNativeData()->sdlWindow));
    system.notify(os::MouseMoveEvent{});
    EXPECT_EQ(system.consumeCapturedMouseDelta(), glm::ivec2(0, 0));
    system.setMouseCaptureActive(false);
}

TEST_F(SdlWindowTest, MonitorsComeFromTheCompositorsOutputs) {
    const auto monitors = os::getMonitors();
    ASSERT_FALSE(monitors.empty());
    int primaries = 0;
    for (const auto& m : monitors) {
        EXPECT_GT(m.extent.x, 0);
        EXPECT_GT(m.extent.y, 0);
        EXPECT_GT(m.contentScale, 0.0f);
        // Zero is allowed, for an output that gives no refresh rate; the extent and scale must be
        // positive.
        EXPECT_GE(m.refreshRate, 0);
        primaries += m.primary ? 1 : 0;
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_FALSE(SdlWindow::quitRequested());
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    push(quit);
    // quitRequested() finds the event without a poll and takes it with the answer, so the same
    // quit is reported once and the second call returns false.
    EXPECT_TRUE(SdlWindow::quitRequested());
    EXPECT_FALSE(SdlWindow::quitRequested());
}

} // namespace
