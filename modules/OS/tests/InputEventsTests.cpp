/*
 * Checks the input event variant, its validity rules, the names used in traces and the input
 * timestamp clock. Small builders turn default events into delivered ones by stamping a common
 * identity on them, and validityCases gathers the results into one table. ValidityRules walks that
 * table and compares what inputEventViolation reports with the expected outcome. A new rule is
 * therefore covered by adding rows rather than another test. No state is kept between the tests.
 */
#include "os/InputClock.h"
#include "os/InputEvents.h"
#include "os/WindowEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// NaN compares false with every number, so a range check written as value < low || value > high
// would let it through. The rows using this value catch that.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pins sizes, positions and relative motion to integer vectors at compile time. Switching one of
// these fields to floats stops the build here instead of converting silently where the events are
// used.
static_assert(std::is_same_v<decltype(os::ResizeWindowEvent::extent), glm::ivec2>);
static_assert(std::is_same_v<decltype(os::MoveWindowEvent::position), glm::ivec2>);
static_assert(std::is_same_v<decltype(os::RelativeMouseMoveEvent::delta), glm::ivec2>);

// The index of a variant alternative is its place in the type list, so inserting or reordering a
// type shifts those after it. Code that stores or switches on index() would then pick the wrong
// type. A new alternative keeps these twelve numbers only if it goes at the end.
TEST(InputEvent, AlternativesKeepTheirIndex) {
    EXPECT_EQ(os::InputEvent{os::MouseMoveEvent{}}.index(), 0u);
    EXPECT_EQ(os::InputEvent{os::MouseButtonEvent{}}.index(), 1u);
    EXPECT_EQ(os::InputEvent{os::PointerMoveEvent{}}.index(), 2u);
    EXPECT_EQ(os::InputEvent{os::PointerButtonEvent{}}.index(), 3u);
    EXPECT_EQ(os::InputEvent{os::MouseWheelEvent{}}.index(), 4u);
    EXPECT_EQ(os::InputEvent{os::KeyboardEvent{}}.index(), 5u);
    EXPECT_EQ(os::InputEvent{os::InputCharacterEvent{}}.index(), 6u);
    EXPECT_EQ(os::InputEvent{os::TextCompositionEvent{}}.index(), 7u);
    EXPECT_EQ(os::InputEvent{os::EditingCommandEvent{}}.index(), 8u);
    EXPECT_EQ(os::InputEvent{os::InputFocusEvent{}}.index(), 9u);
    EXPECT_EQ(os::InputEvent{os::WindowPointerLeftEvent{}}.index(), 10u);
    EXPECT_EQ(os::InputEvent{os::StandardGamepadRecord{}}.index(), 11u);
}

TEST(InputEvent, CopiesOwnTheirTextsAndShareTheReceipt) {
    os::KeyboardEvent key;
    key.code = "KeyA";
    key.key = "a";
    key.identity.deliveryReceipt = std::make_shared<os::InputDeliveryReceipt>();
    const os::InputEvent original{key};
    os::InputEvent copy = original;
    auto& copied = std::get<os::KeyboardEvent>(copy);
    EXPECT_EQ(copied.identity.deliveryReceipt, key.identity.deliveryReceipt);
    // Three owners: key, the event inside original and the one inside copy. If copying an event
    // cloned the receipt, the count would be lower.
    EXPECT_EQ(key.identity.deliveryReceipt.use_count(), 3);
    copied.key = "b";
    EXPECT_EQ(std::get<os::KeyboardEvent>(original).key, "a");
    // Assigning another alternative destroys the KeyboardEvent that copied refers to, so that
    // reference must not be used from here on.
    copy = os::InputFocusEvent{};
    EXPECT_EQ(key.identity.deliveryReceipt.use_count(), 2); // destroying the copy releases its share
}

// A default event holds a readable word in both texts rather than empty strings. Window 0 and the
// null receipt mark it as not yet published, and the validity rules reject window 0 for events
// that need delivery.
TEST(InputEvent, UnknownKeyHasNoCodeAndUnidentifiedTexts) {
    const os::KeyboardEvent key;
    EXPECT_EQ(key.keyCode, os::KeyCode::None);
    EXPECT_EQ(key.code, "Unidentified");
    EXPECT_EQ(key.key, "Unidentified");
    EXPECT_EQ(key.identity.window, 0u); // filled in when the window publishes it
    EXPECT_FALSE(key.identity.deliveryReceipt);
}

// Supplies what the identity rules ask for: a nonzero window and a finite timestamp that is not
// negative. Apart from the gamepad record, the rows expected to be valid get their identity from
// here.
os::NativeInputIdentity deliveredIdentity() {
    os::NativeInputIdentity identity;
    identity.window = 0x2a00001;
    identity.source = 1;
    identity.timestamp = 5000.25;
    return identity;
}

// Works on its own copy and replaces the whole identity, so the other fields keep the values the
// caller gave them.
template <typename Event>
Event delivered(Event event) {
    event.identity = deliveredIdentity();
    return event;
}

// Sets the click count along with the state, because a press with a count of 0 is rejected. The
// double click row raises both to 2, and a count of 3 is already out of range.
os::MouseButtonEvent mousePress() {
    auto event = delivered(os::MouseButtonEvent{});
    event.state = os::kMouseButtonPressed;
    event.button = os::MouseButton::Right;
    event.clickCount = 1;
    return event;
}

os::PointerButtonEvent touchDown() {
    auto event = delivered(os::PointerButtonEvent{});
    event.pointerId = 7;
    event.pointerType = os::kPointerTypeTouch;
    event.primary = true;
    event.width = 12.0;
    event.height = 12.0;
    event.pressure = 1.0;
    event.tangentialPressure = -1.0;
    event.tiltX = -90.0;
    event.tiltY = 90.0;
    event.twist = 359.5;
    event.state = os::kPointerButtonPressed;
    return event;
}

// A paste must carry text, and an empty one is rejected. Copy and selectAll are the reverse: they
// fail as soon as they have text.
os::EditingCommandEvent paste(std::string text) {
    auto event = delivered(os::EditingCommandEvent{});
    event.command = os::EditingCommand::Paste;
    event.text = std::move(text);
    return event;
}

// The cursor is an offset into text and may equal its length: with "ka", 0 and 2 pass while 3 and
// -2 fail. An empty text is accepted with -1, but 1 lies outside it.
os::TextCompositionEvent composition(os::TextCompositionPhase phase, std::u16string text, int cursor) {
    auto event = delivered(os::TextCompositionEvent{});
    event.phase = phase;
    event.text = std::move(text);
    event.cursorOffset = cursor;
    return event;
}

// Edits its own copy of the event and wraps the result in the variant. Callers must spell out
// Event, because a lambda is not a std::function and the type cannot be deduced from it.
template <typename Event>
os::InputEvent changed(Event event, const std::function<void(Event&)>& change) {
    change(event);
    return os::InputEvent{std::move(event)};
}

// The id is what a default record lacks; without one the record fails with "id is empty". No
// window or timestamp is stamped on it, and it still has to pass.
os::StandardGamepadRecord gamepad() {
    os::StandardGamepadRecord record;
    record.id = "Pad";
    return record;
}

struct ValidityCase {
    const char* name;
    os::InputEvent event;
    const char* violation; // nullptr: valid; else a fragment of the message
};

// Rejected rows made with changed start from an event that another row shows to be valid, so the
// expected fragment has to come from the edit. Some fragments include the offending value in
// brackets, such as (3) for a caret past "ka". When a limit moves, change the accepted and the
// rejected neighbour together, for example click counts 2 and 3.
std::vector<ValidityCase> validityCases() {
    using os::MouseMoveEvent;
    using os::MouseWheelEvent;
    using os::KeyboardEvent;
    using Phase = os::TextCompositionPhase;
    // The paste limit is tested from both sides: kMaxPasteTextBytes bytes pass and one more fails
    // as 1048577, so the limit is 1048576 bytes. The text with an embedded NUL is built with an
    // explicit length of 3, because a string made from the bare literal would stop after the "a".
    std::vector<ValidityCase> cases = {
        // Valid records of every alternative.
        {"mouse move", delivered(MouseMoveEvent{}), nullptr},
        {"mouse press", mousePress(), nullptr},
        {"double click", changed<os::MouseButtonEvent>(mousePress(), [](auto& e) { e.state = 2; e.clickCount = 2; }), nullptr},
        {"pointer move", delivered(os::PointerMoveEvent{}), nullptr},
        {"touch down", touchDown(), nullptr},
        {"wheel", delivered(MouseWheelEvent{}), nullptr},
        {"key", delivered(KeyboardEvent{}), nullptr},
        {"character", delivered(os::InputCharacterEvent{}), nullptr},
        {"composition started", composition(Phase::Started, u"", -1), nullptr},
        {"caret at end", composition(Phase::Updated, u"ka", 2), nullptr},
        {"caret at start", composition(Phase::Updated, u"ka", 0), nullptr},
        {"copy", delivered(os::EditingCommandEvent{}), nullptr},
        {"paste", paste("h\xC3\xA9llo \xF0\x9F\x98\x80"), nullptr},
        {"largest paste", paste(std::string(os::kMaxPasteTextBytes, 'x')), nullptr},
        {"paste with NUL", paste(std::string("a\0b", 3)), nullptr},
        {"focus", delivered(os::InputFocusEvent{}), nullptr},
        {"pointer left", delivered(os::WindowPointerLeftEvent{}), nullptr},
        {"time zero delivered", changed<KeyboardEvent>(delivered(KeyboardEvent{}), [](auto& e) { e.identity.timestamp = 0.0; }), nullptr},
        {"gamepad", gamepad(), nullptr},

        // Identity.
        {"no window", MouseMoveEvent{}, "has no window"},
        {"negative time", changed<os::InputFocusEvent>(delivered(os::InputFocusEvent{}), [](auto& e) { e.identity.timestamp = -1.0; }), "(-1)"},
        {"nan time", changed<os::InputCharacterEvent>(delivered(os::InputCharacterEvent{}), [](auto& e) { e.identity.timestamp = kNan; }), "(nan)"},
        {"infinite time", changed<os::WindowPointerLeftEvent>(delivered(os::WindowPointerLeftEvent{}), [](auto& e) { e.identity.timestamp = kInf; }), "(inf)"},
        {"wheel without window", MouseWheelEvent{}, "has no window"},

        // Pointer fields.
        {"nan movement", changed<MouseMoveEvent>(delivered(MouseMoveEvent{}), [](auto& e) { e.movementY = kNan; }), "movementY"},
        {"coordinate space 1", changed<MouseMoveEvent>(delivered(MouseMoveEvent{}), [](auto& e) { e.coordinateSpace = 1; }), "coordinate space"},
        {"button state 3", changed<os::MouseButtonEvent>(mousePress(), [](auto& e) { e.state = 3; }), "state is invalid (3)"},
        {"button 5", changed<os::MouseButtonEvent>(mousePress(), [](auto& e) { e.button = static_cast<os::MouseButton>(5); }), "button is invalid (5)"},
        {"click count 0", changed<os::MouseButtonEvent>(mousePress(), [](auto& e) { e.clickCount = 0; }), "click count"},
        {"click count 3", changed<os::MouseButtonEvent>(mousePress(), [](auto& e) { e.clickCount = 3; }), "click count is invalid (3)"},
        {"negative pointer id", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.pointerId = -1; }), "Pointer id"},
        {"pointer type 3", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.pointerType = 3; }), "Pointer type"},
        {"negative width", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.width = -1.0; }), "width"},
        {"infinite height", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.height = kInf; }), "height"},
        {"pressure above 1", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.pressure = 1.01; }), "pressure is outside"},
        {"nan pressure", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.pressure = kNan; }), "pressure"},
        {"tangential below -1", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.tangentialPressure = -1.5; }), "tangential"},
        {"tilt 91", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.tiltX = 91.0; }), "tiltX"},
        {"nan tilt", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.tiltY = kNan; }), "tiltY"},
        {"twist 360", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.twist = 360.0; }), "twist"},
        {"negative twist", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.twist = -0.5; }), "twist"},
        {"pointer state 3", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.state = 3; }), "Pointer button state"},
        {"pointer button -1", changed<os::PointerButtonEvent>(touchDown(), [](auto& e) { e.button = static_cast<os::MouseButton>(-1); }), "Pointer button is invalid (-1)"},

        // Wheel.
        {"wheel axis 2", changed<MouseWheelEvent>(delivered(MouseWheelEvent{}), [](auto& e) { e.axis = static_cast<os::MouseWheel>(2); }), "axis"},
        {"nan step", changed<MouseWheelEvent>(delivered(MouseWheelEvent{}), [](auto& e) { e.step = std::numeric_limits<float>::quiet_NaN(); }), "step"},
        {"infinite deltaX", changed<MouseWheelEvent>(delivered(MouseWheelEvent{}), [](auto& e) { e.deltaX = -kInf; }), "deltaX is not finite (-inf)"},
        {"nan deltaZ", changed<MouseWheelEvent>(delivered(MouseWheelEvent{}), [](auto& e) { e.deltaZ = kNan; }), "deltaZ"},
        {"delta mode 3", changed<MouseWheelEvent>(delivered(MouseWheelEvent{}), [](auto& e) { e.deltaMode = 3; }), "delta mode"},
        {"wheel coordinate space", changed<MouseWheelEvent>(delivered(MouseWheelEvent{}), [](auto& e) { e.coordinateSpace = 2; }), "coordinate space"},

        // Keyboard.
        {"key state 2", changed<KeyboardEvent>(delivered(KeyboardEvent{}), [](auto& e) { e.state = 2; }), "Keyboard state"},
        {"key location 4", changed<KeyboardEvent>(delivered(KeyboardEvent{}), [](auto& e) { e.location = 4; }), "Keyboard location is invalid (4)"},

        // Composition.
        {"phase 4", composition(static_cast<Phase>(4), u"", -1), "phase"},
        {"caret past text", composition(Phase::Updated, u"ka", 3), "cursor offset is outside its text (3)"},
        {"caret -2", composition(Phase::Updated, u"ka", -2), "cursor offset"},
        {"caret in empty text", composition(Phase::Ended, u"", 1), "cursor offset"},

        // Editing commands.
        {"command 4", changed<os::EditingCommandEvent>(delivered(os::EditingCommandEvent{}), [](auto& e) { e.command = static_cast<os::EditingCommand>(4); }), "Editing command is invalid (4)"},
        {"empty paste", paste(""), "carries no text"},
        {"paste too long", paste(std::string(os::kMaxPasteTextBytes + 1, 'x')), "too long (1048577)"},
        {"overlong UTF-8", paste("\xC0\xAF"), "not valid UTF-8"},
        {"encoded surrogate", paste("\xED\xA0\x80"), "not valid UTF-8"},
        {"above U+10FFFF", paste("\xF4\x90\x80\x80"), "not valid UTF-8"},
        {"truncated sequence", paste("ab\xE2\x82"), "not valid UTF-8"},
        {"stray continuation", paste("\x80"), "not valid UTF-8"},
        {"copy with text", changed<os::EditingCommandEvent>(delivered(os::EditingCommandEvent{}), [](auto& e) { e.text = "x"; }), "copy carries text"},
        {"select all with text", changed<os::EditingCommandEvent>(delivered(os::EditingCommandEvent{}), [](auto& e) { e.command = os::EditingCommand::SelectAll; e.text = "x"; }), "selectAll carries text"},

        // Gamepad records follow their own rules.
        {"gamepad without id", os::StandardGamepadRecord{}, "id is empty"},
    };
    return cases;
}

TEST(InputEvent, ValidityRules) {
    for (const auto& c : validityCases()) {
        const auto violation = os::inputEventViolation(c.event);
        // Both functions are asked about the same event, so they cannot drift apart unnoticed when
        // a rule is added to one of them.
        EXPECT_EQ(os::isValidInputEvent(c.event), !violation.has_value()) << c.name;
        if (c.violation == nullptr) {
            // The streamed *violation is evaluated only when the expectation fails, and in that
            // case the optional holds a value.
            EXPECT_FALSE(violation.has_value()) << c.name << ": " << *violation;
        } else {
            // This has to be an ASSERT, because the next check reads through the optional. It ends
            // the whole test, so the rows after a missing violation are not run.
            ASSERT_TRUE(violation.has_value()) << c.name;
            EXPECT_NE(violation->find(c.violation), std::string::npos) << c.name << ": " << *violation;
        }
    }
}

// A value outside its enumeration gives an empty name. Each family has its own numbering: 2 is
// doubleClick for a mouse button but cancelled for a pointer button, so the lookups are not
// interchangeable.
TEST(InputEvent, TraceNames) {
    EXPECT_EQ(os::mouseButtonName(os::MouseButton::Left), "left");
    EXPECT_EQ(os::mouseButtonName(os::MouseButton::X2), "x2");
    EXPECT_EQ(os::mouseButtonName(static_cast<os::MouseButton>(5)), "");
    EXPECT_EQ(os::mouseButtonStateName(2), "doubleClick");
    EXPECT_EQ(os::mouseButtonStateName(3), "");
    EXPECT_EQ(os::pointerButtonStateName(2), "cancelled");
    EXPECT_EQ(os::pointerTypeName(os::kPointerTypePen), "pen");
    EXPECT_EQ(os::pointerTypeName(3), "");
    EXPECT_EQ(os::keyStateName(os::kKeyPressed), "pressed");
    EXPECT_EQ(os::textCompositionPhaseName(os::TextCompositionPhase::Committed), "committed");
    EXPECT_EQ(os::editingCommandName(os::EditingCommand::SelectAll), "selectAll");
    EXPECT_EQ(os::editingCommandName(static_cast<os::EditingCommand>(9)), "");
}

// Takes two readings between two direct readings of steady_clock, so the order of these four calls
// is what makes the comparison valid. Equal readings are allowed, since two calls may fall in the
// same tick.
TEST(InputClock, IsTheSteadyClockInMilliseconds) {
    using namespace std::chrono;
    const double before = duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    const double first = os::nativeInputTimestampMilliseconds();
    const double second = os::nativeInputTimestampMilliseconds();
    const double after = duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    EXPECT_TRUE(std::isfinite(first));
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, second);
    // Same clock and unit: the readings fall between two steady-clock readings (1 ms of slack for
    // the rounding of the double conversions).
    EXPECT_GE(first, before - 1.0);
    EXPECT_LE(second, after + 1.0);
}

} // namespace
