/*
 * Checks the validation of native input records from both sides: bad fields are refused with an
 * exact message, and acceptable records pass, some of them rewritten in place. Records are built
 * from defaults plus a valid identity, then changed by a small function. The refusal table runs
 * through a helper that turns the exception into text, while the normalisation test keeps its own
 * variables so it can read the rewritten fields.
 */
#include "InputTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace tovarin::dom_core {
namespace {

using test::identity;

// Takes the event by value because validation may rewrite the record it is given. An empty result
// means the record was accepted; exceptions other than invalid_argument pass through to the test.
std::string failure(os::InputEvent event) {
    try {
        validateNativeInputRecord(event);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

// T has to be named by the caller, as it cannot be deduced from a lambda passed for a
// std::function.
template <typename T>
os::InputEvent with(std::function<void(T&)> change) {
    T event{};
    // Record types without an `identity` member compile too; the assignment is simply dropped for
    // them.
    if constexpr (requires { event.identity; })
        event.identity = identity();
    // Runs after the identity is filled in, so a case can spoil the identity itself, for example
    // with window 0 or timestamp -1.
    change(event);
    return event;
}

// Starting point for the gamepad cases, which each change one thing: a button label, an axis or
// the record kind.
os::StandardGamepadRecord gamepad() {
    os::StandardGamepadRecord record;
    record.id = "pad";
    return record;
}

TEST(NativeInputValidationTest, RefusesEachFieldWithItsMessage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Several values sit just past a limit: twist 360, a cursor offset of 3 in the two UTF-16
    // units of "ab", and a paste of 1048577 bytes. The messages are compared in full, so rewording
    // one in the validator means changing it here.
    const struct {
        const char* name;
        os::InputEvent event;
        const char* message;
    } cases[] = {
        {"negative time", with<os::MouseMoveEvent>([](auto& e) { e.identity.timestamp = -1; }),
         "Native input timestamp must not be negative"},
        {"NaN time", with<os::MouseMoveEvent>([&](auto& e) { e.identity.timestamp = nan; }),
         "Native input timestamp must be finite"},
        {"window 0", with<os::InputFocusEvent>([](auto& e) { e.identity.window = 0; }),
         "Native input window identity must not be zero"},
        {"movement", with<os::MouseMoveEvent>([&](auto& e) { e.movementY = nan; }), "Native input movementY must be finite"},
        {"click count", with<os::MouseButtonEvent>([](auto& e) { e.clickCount = 3; }),
         "Mouse button clickCount must be 1 or 2"},
        {"button", with<os::MouseButtonEvent>([](auto& e) { e.button = static_cast<os::MouseButton>(5); }),
         "Native pointer button is invalid"},
        {"twist 360", with<os::PointerMoveEvent>([](auto& e) { e.twist = 360; }),
         "Native pointer record is outside canonical ranges"},
        {"pointer width", with<os::PointerMoveEvent>([&](auto& e) { e.width = nan; }),
         "Native input pointer width must be finite"},
        {"pointer action", with<os::PointerButtonEvent>([](auto& e) { e.state = 3; }), "Pointer button record is undefined"},
        {"wheel mode", with<os::MouseWheelEvent>([](auto& e) { e.deltaMode = 3; }), "Wheel record deltaMode is invalid"},
        {"wheel delta", with<os::MouseWheelEvent>([&](auto& e) { e.deltaX = 1; e.deltaZ = nan; }),
         "Native input wheel deltaZ must be finite"},
        {"key state", with<os::KeyboardEvent>([](auto& e) { e.state = 2; }), "Keyboard record state is undefined"},
        {"composition caret", with<os::TextCompositionEvent>([](auto& e) { e.text = u"ab"; e.cursorOffset = 3; }),
         "Native composition cursor offset is outside the UTF-16 text"},
        {"copy with text", with<os::EditingCommandEvent>([](auto& e) { e.text = "x"; }),
         "Native editing command carries text without a paste"},
        {"paste too long",
         with<os::EditingCommandEvent>([](auto& e) { e.command = os::EditingCommand::Paste; e.text.assign(1048577, 'a'); }),
         "Native editing command text exceeds the paste limit"},
        {"paste not UTF-8",
         with<os::EditingCommandEvent>([](auto& e) { e.command = os::EditingCommand::Paste; e.text = "\xC0\xAF"; }),
         "Native editing command text is not UTF-8"},
        {"gamepad label", [] { auto g = gamepad(); g.buttonLabels[1] = "A"; return os::InputEvent(g); }(),
         "Standard gamepad button label is invalid"},
        {"gamepad axis", [] { auto g = gamepad(); g.axes[2] = 1.5; return os::InputEvent(g); }(),
         "Standard gamepad axis is outside [-1, 1]"},
        {"disconnected still connected",
         [] { auto g = gamepad(); g.kind = os::StandardGamepadRecordKind::Disconnected; return os::InputEvent(g); }(),
         "Disconnected gamepad record must carry connected=false"},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the case name tells which one
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.event), c.message) << c.name;
}

TEST(NativeInputValidationTest, NormalisesWheelStepsAndEmptyKeys) {
    // With a step and no deltas, the step becomes the vertical delta: step 3 gives deltaY 3 and
    // leaves deltaX at 0.
    os::InputEvent wheel = with<os::MouseWheelEvent>([](auto& e) { e.step = 3; });
    validateNativeInputRecord(wheel);
    EXPECT_EQ(std::get<os::MouseWheelEvent>(wheel).deltaY, 3);
    EXPECT_EQ(std::get<os::MouseWheelEvent>(wheel).deltaX, 0);
    // One delta that is already set, here deltaZ 2, is enough to keep the step from being applied,
    // so deltaY stays 0.
    os::InputEvent kept = with<os::MouseWheelEvent>([](auto& e) { e.step = 3; e.deltaZ = 2; });
    validateNativeInputRecord(kept);
    EXPECT_EQ(std::get<os::MouseWheelEvent>(kept).deltaY, 0);
    // Empty code and key strings are not refused; both are replaced by "Unidentified".
    os::InputEvent key = with<os::KeyboardEvent>([](auto& e) { e.code.clear(); e.key.clear(); });
    validateNativeInputRecord(key);
    EXPECT_EQ(std::get<os::KeyboardEvent>(key).code, "Unidentified");
    EXPECT_EQ(std::get<os::KeyboardEvent>(key).key, "Unidentified");
    // The accepted side of the twist limit: 359.9 passes where 360 is refused.
    EXPECT_EQ(failure(with<os::PointerMoveEvent>([](auto& e) { e.twist = 359.9; })), "");
    // Offset 2 in "ab" puts the cursor after the last unit, which is still inside the allowed
    // range.
    EXPECT_EQ(failure(with<os::TextCompositionEvent>([](auto& e) { e.text = u"ab"; e.cursorOffset = 2; })), "");
    // Exactly 1048576 bytes is the longest paste accepted; the refusal table uses one byte more.
    EXPECT_EQ(failure(with<os::EditingCommandEvent>([](auto& e) {
                  e.command = os::EditingCommand::Paste;
                  e.text.assign(1048576, 'a');
              })),
              "");
    // A name that does not match gives a false result and not an exception; the capitalised
    // "Email" is such a name.
    EXPECT_FALSE(parseTextInputKeyboard("Email"));
    EXPECT_EQ(parseTextInputReturnKey("done"), TextInputReturnKey::Done);
    EXPECT_EQ(nativeEditingCommandName(os::EditingCommand::SelectAll), "selectAll");
}

} // namespace
} // namespace tovarin::dom_core
