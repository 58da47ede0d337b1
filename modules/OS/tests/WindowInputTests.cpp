/*
 * Injects input records into a real X11 window and checks what comes out at its handlers. A record
 * passes through injectInputEvent, which fills in identity, time, screen position and movement
 * before calling the handler for that record type. The fixture's callback appends each record it
 * receives to received_, and the tests read the newest entry back. A test that installs another
 * callback with onInput stops this recording and counts calls or watches the window itself
 * instead.
 */
#include "os/Window.h"

#include "WindowInternal.h"
#include "os/InputClock.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using os::InputEvent;
using os::Window;
using os::detail::WindowAccess;

// The returned reference points into the event, so the event must outlive it. A gamepad record
// throws, since it has nothing to refer to.
const os::NativeInputIdentity& identityOf(const InputEvent& event) {
    return std::visit(
        [](const auto& e) -> const os::NativeInputIdentity& {
            // The visitor is instantiated for every alternative, so the identity read has to be
            // discarded at compile time for gamepad records; a run-time test would still need
            // e.identity to compile.
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, os::StandardGamepadRecord>) {
                throw std::logic_error("gamepad records carry no identity");
            } else {
                return e.identity;
            }
        },
        event);
}

// Zero movement stands for a move that carries none, which lets the window work it out from the
// previous position.
os::MouseMoveEvent move(int x, int y, double movementX = 0.0, double movementY = 0.0) {
    os::MouseMoveEvent event;
    event.x = x;
    event.y = y;
    event.movementX = movementX;
    event.movementY = movementY;
    return event;
}

// A real window whose content origin is (100, 50), with one input callback recording what arrives.
class WindowInput : public ::testing::Test {
protected:
    WindowInput() : session_(x11_test::sharedDisplay()) {
        window_ = Window::Builder().setPosition({100, 50}).setExtent({200, 100}).build();
        window_.onInput([this](const InputEvent& event) { received_.push_back(event); });
    }

    std::uint32_t id() const { return window_.getNativeData()->window; }

    // Returns a copy of the newest record. std::get throws if it holds another type, so each use
    // also checks the type; received_ must not be empty.
    template <typename Event>
    Event last() const {
        return std::get<Event>(received_.back());
    }

    // Declared before the window so that the connection is opened first and closed last.
    x11_test::X11Session session_;
    Window window_;
    std::vector<InputEvent> received_;
};

TEST_F(WindowInput, PublicationCompletesScreenPositionIdentityAndTime) {
    const struct {
        const char* what;
        InputEvent event;
        std::optional<glm::ivec2> screen; // expected screen position, for records that have one
    } cases[] = {
        {"mouse move", move(10, 20), glm::ivec2{110, 70}},
        {"mouse button", os::MouseButtonEvent{{10, 20}}, glm::ivec2{110, 70}},
        {"pointer move", os::PointerMoveEvent{{3, 4}}, glm::ivec2{103, 54}},
        {"pointer button", os::PointerButtonEvent{{{0, 0}}}, glm::ivec2{100, 50}},
        {"keyboard", os::KeyboardEvent{}, std::nullopt},
        {"character", os::InputCharacterEvent{u'a'}, std::nullopt},
        {"composition", os::TextCompositionEvent{}, std::nullopt},
        {"editing", os::EditingCommandEvent{}, std::nullopt},
        {"focus gained", os::InputFocusEvent{true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The exact stamp cannot be known, so the clock is read on both sides of the injection and
        // the stamp must lie between.
        const double before = os::nativeInputTimestampMilliseconds();
        window_.injectInputEvent(c.event);
        const double after = os::nativeInputTimestampMilliseconds();
        ASSERT_FALSE(received_.empty());
        const InputEvent& got = received_.back();
        // Fatal on a mismatch, because the checks below would otherwise look at a record of the
        // wrong type.
        ASSERT_EQ(got.index(), c.event.index());
        EXPECT_EQ(identityOf(got).window, id());
        EXPECT_GE(identityOf(got).timestamp, before);
        EXPECT_LE(identityOf(got).timestamp, after);
        if (c.screen) {
            std::visit(
                [&](const auto& e) {
                    // Compiled only for types derived from MouseSample, because the visitor is
                    // also instantiated for records such as keyboard ones.
                    if constexpr (std::is_base_of_v<os::MouseSample, std::decay_t<decltype(e)>>) {
                        EXPECT_EQ((glm::ivec2{e.screenX, e.screenY}), *c.screen);
                    }
                },
                got);
        }
        // Emptying the list makes the check for emptiness prove that the next case delivered a
        // record of its own.
        received_.clear();
    }

    // A wheel record gets its screen position like a mouse record.
    os::MouseWheelEvent wheel;
    wheel.x = 10;
    wheel.y = 20;
    window_.injectInputEvent(wheel);
    EXPECT_EQ(last<os::MouseWheelEvent>().screenX, 110);
    EXPECT_EQ(last<os::MouseWheelEvent>().screenY, 70);

    // What the producer filled in stays.
    os::MouseMoveEvent placed = move(10, 20);
    // One filled coordinate keeps the pair: screenY stays 0 instead of becoming 50 + 20 = 70.
    placed.screenX = 5;
    placed.identity.window = 77;
    placed.identity.timestamp = 0.5;
    window_.injectInputEvent(placed);
    EXPECT_EQ(last<os::MouseMoveEvent>().screenX, 5);
    EXPECT_EQ(last<os::MouseMoveEvent>().screenY, 0);
    EXPECT_EQ(last<os::MouseMoveEvent>().identity.window, 77u);
    EXPECT_EQ(last<os::MouseMoveEvent>().identity.timestamp, 0.5);
}

TEST_F(WindowInput, MovementFromThePreviousMoveUntilFocusIsLost) {
    window_.injectInputEvent(move(10, 10));
    EXPECT_EQ(last<os::MouseMoveEvent>().movementX, 0.0) << "the first move only records its position";
    // The difference to (10, 10): 13 - 10 = 3 and 6 - 10 = -4.
    window_.injectInputEvent(move(13, 6));
    EXPECT_EQ(last<os::MouseMoveEvent>().movementX, 3.0);
    EXPECT_EQ(last<os::MouseMoveEvent>().movementY, -4.0);
    // The positions differ by 7, but the carried 1.5 wins. The position is still recorded, so the
    // next move yields 22 - 20 = 2.
    window_.injectInputEvent(move(20, 6, 1.5, 0.0));
    EXPECT_EQ(last<os::MouseMoveEvent>().movementX, 1.5) << "a move that carries movement keeps it";
    EXPECT_EQ(WindowAccess::lastMousePosition(window_), (glm::ivec2{20, 6}));
    window_.injectInputEvent(move(22, 6));
    EXPECT_EQ(last<os::MouseMoveEvent>().movementX, 2.0);

    window_.injectInputEvent(os::InputFocusEvent{false});
    // Had (22, 6) been kept, this would report a movement of 28 and 44.
    window_.injectInputEvent(move(50, 50));
    EXPECT_EQ(last<os::MouseMoveEvent>().movementX, 0.0) << "no movement across a focus loss";
    EXPECT_EQ(last<os::MouseMoveEvent>().movementY, 0.0);

    // A focus loss forgets the position even when nobody listens to focus records.
    window_.erase<os::InputFocusEvent>();
    // The move to (50, 50) has set a position again, so there is something to forget.
    window_.injectInputEvent(os::InputFocusEvent{false});
    EXPECT_FALSE(WindowAccess::lastMousePosition(window_));

    // Without a handler for mouse moves nothing is completed or recorded.
    window_.erase<os::MouseMoveEvent>();
    received_.clear();
    // The position was already empty, so finding it still empty shows that this move left no
    // trace.
    window_.injectInputEvent(move(5, 5));
    EXPECT_TRUE(received_.empty());
    EXPECT_FALSE(WindowAccess::lastMousePosition(window_));
}

TEST_F(WindowInput, OneCallbackForTenRecordTypesReplacedAsAWhole) {
    int firstCalls = 0;
    window_.onInput([&](const InputEvent&) { ++firstCalls; });
    int secondCalls = 0;
    window_.onInput([&](const InputEvent&) { ++secondCalls; });
    window_.injectInputEvent(os::KeyboardEvent{});
    window_.injectInputEvent(move(1, 1));
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 2);

    // A handler installed for one of the ten types is replaced by the next onInput.
    int keyHandlerCalls = 0;
    // Takes over keyboard records alone. The total of 3 below confirms it: two earlier calls and
    // one after the next onInput, with none for the record this handler received.
    window_.on<os::KeyboardEvent>([&](os::KeyboardEvent&, Window&) { ++keyHandlerCalls; });
    window_.injectInputEvent(os::KeyboardEvent{});
    EXPECT_EQ(keyHandlerCalls, 1);
    window_.onInput([&](const InputEvent&) { ++secondCalls; });
    window_.injectInputEvent(os::KeyboardEvent{});
    EXPECT_EQ(keyHandlerCalls, 1);
    EXPECT_EQ(secondCalls, 3);

    // Pointer-left events and gamepad records go to handlers of their own, never to the callback.
    window_.injectInputEvent(os::WindowPointerLeftEvent{});
    os::StandardGamepadRecord record;
    record.id = "pad";
    // Neither type has a handler yet; injecting them is no error and leaves the count at 3.
    window_.injectInputEvent(record);
    EXPECT_EQ(secondCalls, 3);

    std::optional<os::WindowPointerLeftEvent> left;
    window_.on<os::WindowPointerLeftEvent>([&](os::WindowPointerLeftEvent& e, Window&) { left = e; });
    std::optional<os::StandardGamepadRecord> pad;
    window_.on<os::StandardGamepadRecord>([&](os::StandardGamepadRecord& r, Window&) { pad = r; });
    window_.injectInputEvent(os::WindowPointerLeftEvent{});
    window_.injectInputEvent(record);
    ASSERT_TRUE(left);
    // A pointer-left event has its identity completed like the other records, in contrast to the
    // gamepad record below.
    EXPECT_EQ(left->identity.window, id());
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->id, "pad");
    EXPECT_EQ(pad->timestamp, 0.0) << "gamepad records pass unchanged";
    EXPECT_EQ(secondCalls, 3);

    // An empty callback is refused when it is installed, not when the first record arrives.
    EXPECT_THROW(window_.onInput({}), std::invalid_argument);
}

TEST_F(WindowInput, CallbackExceptionsReachThePublisher) {
    window_.onInput([](const InputEvent&) { throw std::runtime_error("consumer failed"); });
    // The handler runs inside injectInputEvent, so its exception unwinds straight to the caller.
    EXPECT_THROW(window_.injectInputEvent(os::KeyboardEvent{}), std::runtime_error);
    // A callback that destroys the window it is called for.
    window_.onInput([this](const InputEvent&) { window_._destroy(); });
    // The handlers are torn down while one of them is running, and injectInputEvent must still
    // return normally. The Window object itself lives on in the fixture, so it can be queried
    // afterwards.
    window_.injectInputEvent(os::KeyboardEvent{});
    EXPECT_FALSE(window_.isOpen());
    EXPECT_TRUE(window_.empty());
}

} // namespace
