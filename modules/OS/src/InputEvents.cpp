/*
 * Checks input events field by field and gives display names for their enum-like values.
 * inputEventViolation() visits the variant and picks the check() overload for the record it holds.
 * Each overload returns the message for the first rule broken, or nullopt, so the order of tests
 * decides which fault is reported. Mouse and pointer records share helpers for their common
 * fields. The functions keep no state.
 */
#include "os/InputEvents.h"
#include "os/Utf8.h"

#include "InputNumberText.h"

#include <cmath>

namespace os {

namespace {

using Violation = std::optional<std::string>;

std::string quoted(double value) { return " (" + detail::numberText(value) + ")."; }
// Callers wrap smaller integers in std::int64_t{...}, because a plain int would be ambiguous
// between this overload and the double one. A value of 7 gives " (7).", which closes the sentence.
std::string quoted(std::int64_t value) { return " (" + std::to_string(value) + ")."; }

bool isFinite(double value) { return std::isfinite(value); }

// Finite and within [low, high] (or [low, high) when the top is open). NaN fails every comparison.
bool within(double value, double low, double high) { return value >= low && value <= high; }

Violation checkIdentity(const NativeInputIdentity& identity) {
    if (identity.window == 0) return std::string("Input event identity has no window.");
    // The finite test is needed for NaN, as NaN < 0.0 is false and would pass the second test
    // alone.
    if (!isFinite(identity.timestamp) || identity.timestamp < 0.0)
        return "Input event timestamp is not a finite, non-negative time" + quoted(identity.timestamp);
    return std::nullopt;
}

// Common to mouse and pointer records. The identity comes last, so a bad movement is reported
// before a missing window.
Violation checkMouseSample(const MouseSample& sample) {
    if (!isFinite(sample.movementX)) return "Pointer movementX is not finite" + quoted(sample.movementX);
    if (!isFinite(sample.movementY)) return "Pointer movementY is not finite" + quoted(sample.movementY);
    if (sample.coordinateSpace != 0)
        return "Pointer coordinate space is invalid" + quoted(std::int64_t{sample.coordinateSpace});
    return checkIdentity(sample.identity);
}

Violation checkButton(MouseButton button, const char* what) {
    // Compared as a number because an enum variable can hold a value that matches no enumerator,
    // for instance after a cast from outside data.
    const auto value = static_cast<std::int32_t>(button);
    if (value < 0 || value > 4) return std::string(what) + " button is invalid" + quoted(std::int64_t{value});
    return std::nullopt;
}

// Serves both pointer overloads. It includes the mouse sample checks, and with them the identity,
// so callers need not repeat those.
Violation checkPointer(const PointerMoveEvent& event) {
    if (auto violation = checkMouseSample(event)) return violation;
    if (event.pointerId < 0) return "Pointer id is negative" + quoted(std::int64_t{event.pointerId});
    if (event.pointerType > kPointerTypeTouch)
        return "Pointer type is invalid" + quoted(std::int64_t{event.pointerType});
    if (!isFinite(event.width) || event.width < 0.0)
        return "Pointer width is not a finite, non-negative size" + quoted(event.width);
    if (!isFinite(event.height) || event.height < 0.0)
        return "Pointer height is not a finite, non-negative size" + quoted(event.height);
    if (!within(event.pressure, 0.0, 1.0)) return "Pointer pressure is outside [0, 1]" + quoted(event.pressure);
    if (!within(event.tangentialPressure, -1.0, 1.0))
        return "Pointer tangential pressure is outside [-1, 1]" + quoted(event.tangentialPressure);
    if (!within(event.tiltX, -90.0, 90.0)) return "Pointer tiltX is outside [-90, 90]" + quoted(event.tiltX);
    if (!within(event.tiltY, -90.0, 90.0)) return "Pointer tiltY is outside [-90, 90]" + quoted(event.tiltY);
    // Written out because within() accepts its upper end, while a twist of 360 must be rejected as
    // the same angle as 0. The negated form also rejects NaN, for which both comparisons are
    // false.
    if (!(event.twist >= 0.0 && event.twist < 360.0))
        return "Pointer twist is outside [0, 360)" + quoted(event.twist);
    return std::nullopt;
}

Violation check(const MouseMoveEvent& event) { return checkMouseSample(event); }

Violation check(const MouseButtonEvent& event) {
    if (auto violation = checkMouseSample(event)) return violation;
    // A range test, so it relies on released being the lowest and double click the highest of the
    // state constants.
    if (event.state < kMouseButtonReleased || event.state > kMouseButtonDoubleClick)
        return "Mouse button state is invalid" + quoted(std::int64_t{event.state});
    if (auto violation = checkButton(event.button, "Mouse")) return violation;
    if (event.clickCount < 1 || event.clickCount > 2)
        return "Mouse click count is invalid" + quoted(std::int64_t{event.clickCount});
    return std::nullopt;
}

Violation check(const PointerMoveEvent& event) { return checkPointer(event); }

Violation check(const PointerButtonEvent& event) {
    if (auto violation = checkPointer(event)) return violation;
    // Cancelled is accepted here as the top of the range, where mouse buttons have double click
    // instead.
    if (event.state < kPointerButtonReleased || event.state > kPointerButtonCancelled)
        return "Pointer button state is invalid" + quoted(std::int64_t{event.state});
    return checkButton(event.button, "Pointer");
}

Violation check(const MouseWheelEvent& event) {
    const auto axis = static_cast<std::int32_t>(event.axis);
    if (axis < 0 || axis > 1) return "Wheel axis is invalid" + quoted(std::int64_t{axis});
    if (!isFinite(event.step)) return "Wheel step is not finite" + quoted(double{event.step});
    if (!isFinite(event.deltaX)) return "Wheel deltaX is not finite" + quoted(event.deltaX);
    if (!isFinite(event.deltaY)) return "Wheel deltaY is not finite" + quoted(event.deltaY);
    if (!isFinite(event.deltaZ)) return "Wheel deltaZ is not finite" + quoted(event.deltaZ);
    if (event.deltaMode > kWheelDeltaPage) return "Wheel delta mode is invalid" + quoted(std::int64_t{event.deltaMode});
    if (event.coordinateSpace != 0)
        return "Wheel coordinate space is invalid" + quoted(std::int64_t{event.coordinateSpace});
    return checkIdentity(event.identity);
}

Violation check(const KeyboardEvent& event) {
    if (event.state != kKeyReleased && event.state != kKeyPressed)
        return "Keyboard state is invalid" + quoted(std::int64_t{event.state});
    if (event.location > kKeyLocationNumpad)
        return "Keyboard location is invalid" + quoted(std::int64_t{event.location});
    return checkIdentity(event.identity);
}

Violation check(const InputCharacterEvent& event) { return checkIdentity(event.identity); }

Violation check(const TextCompositionEvent& event) {
    const auto phase = static_cast<std::int32_t>(event.phase);
    if (phase < 0 || phase > 3) return "Text composition phase is invalid" + quoted(std::int64_t{phase});
    // The offset may equal the text size, which puts the caret after the last byte. With three
    // bytes of text, 0 to 3 are inside, -1 is the one accepted value outside the text, and 4 or -2
    // is rejected.
    const bool caretInText = event.cursorOffset >= 0 && static_cast<std::size_t>(event.cursorOffset) <= event.text.size();
    if (event.cursorOffset != -1 && !caretInText)
        return "Text composition cursor offset is outside its text" + quoted(std::int64_t{event.cursorOffset});
    return checkIdentity(event.identity);
}

Violation check(const EditingCommandEvent& event) {
    // The unsigned cast lets one comparison catch negative values too: -1 becomes 4294967295,
    // which is above 3.
    const auto command = static_cast<unsigned>(event.command);
    if (command > 3) return "Editing command is invalid" + quoted(std::int64_t{command});
    // Paste must bring its text along, while the other commands must bring none.
    if (event.command == EditingCommand::Paste) {
        if (event.text.empty()) return std::string("Paste command carries no text.");
        // The limit counts bytes, not characters, and a text of exactly that size passes. Testing
        // it before the UTF-8 check keeps oversized text from being scanned.
        if (event.text.size() > kMaxPasteTextBytes)
            return "Paste command text is too long" + quoted(static_cast<std::int64_t>(event.text.size()));
        if (!isWellFormedUtf8(event.text))
            return std::string("Paste command text is not valid UTF-8.");
    } else if (!event.text.empty()) {
        // The name is never empty here, since the range test above has already turned unknown
        // commands away.
        return "Editing command " + std::string(editingCommandName(event.command)) + " carries text.";
    }
    return checkIdentity(event.identity);
}

Violation check(const InputFocusEvent& event) { return checkIdentity(event.identity); }
Violation check(const WindowPointerLeftEvent& event) { return checkIdentity(event.identity); }
Violation check(const StandardGamepadRecord& record) { return standardGamepadRecordViolation(record); }

} // namespace

// A value outside the enum falls past the switch to an empty view, whose data() is null. The other
// results view string literals, so they stay valid for the whole run. The name functions below
// follow the same rule.
std::string_view mouseButtonName(MouseButton button) {
    switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Middle: return "middle";
    case MouseButton::X1: return "x1";
    case MouseButton::X2: return "x2";
    }
    return {};
}

std::string_view mouseButtonStateName(std::int32_t state) {
    switch (state) {
    case kMouseButtonReleased: return "released";
    case kMouseButtonPressed: return "pressed";
    case kMouseButtonDoubleClick: return "doubleClick";
    default: return {};
    }
}

std::string_view pointerButtonStateName(std::int32_t state) {
    switch (state) {
    case kPointerButtonReleased: return "released";
    case kPointerButtonPressed: return "pressed";
    case kPointerButtonCancelled: return "cancelled";
    default: return {};
    }
}

std::string_view pointerTypeName(std::uint8_t pointerType) {
    switch (pointerType) {
    case kPointerTypeMouse: return "mouse";
    case kPointerTypePen: return "pen";
    case kPointerTypeTouch: return "touch";
    default: return {};
    }
}

std::string_view keyStateName(std::int32_t state) {
    switch (state) {
    case kKeyReleased: return "released";
    case kKeyPressed: return "pressed";
    default: return {};
    }
}

std::string_view textCompositionPhaseName(TextCompositionPhase phase) {
    switch (phase) {
    case TextCompositionPhase::Started: return "started";
    case TextCompositionPhase::Updated: return "updated";
    case TextCompositionPhase::Committed: return "committed";
    case TextCompositionPhase::Ended: return "ended";
    }
    return {};
}

std::string_view editingCommandName(EditingCommand command) {
    switch (command) {
    case EditingCommand::Copy: return "copy";
    case EditingCommand::Cut: return "cut";
    case EditingCommand::SelectAll: return "selectAll";
    case EditingCommand::Paste: return "paste";
    }
    return {};
}

std::optional<std::string> inputEventViolation(const InputEvent& event) {
    // Overload resolution happens at compile time for each alternative, so a new record type in
    // InputEvent needs a check() it can be passed to, or this will not compile.
    return std::visit([](const auto& record) { return check(record); }, event);
}

bool isValidInputEvent(const InputEvent& event) { return !inputEventViolation(event).has_value(); }

} // namespace os
