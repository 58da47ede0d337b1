/*
 * Checks native input records before use, throwing std::invalid_argument for a value outside its
 * range, and fills in a few values that a record may omit. validateNativeInputRecord picks the
 * checks by the record's exact type; the helpers build on each other, from pointer sample to mouse
 * sample to identity. The functions at the end translate between enum values and their text names.
 * Nothing here keeps state, so each result depends on the arguments alone.
 */
#include "tovarin/dom_core/NativeInput.h"

#include "os/GamepadFamilies.h"
#include "os/NativeFile.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tovarin::dom_core {
namespace {

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

// Finiteness is tested first because NaN compares false with everything and would slip through the
// `< 0` test. A timestamp of 0 is accepted, a window of 0 is not.
void checkIdentity(const os::NativeInputIdentity& identity) {
    requireFiniteNativeInput(identity.timestamp, "timestamp");
    if (identity.timestamp < 0)
        refuse("Native input timestamp must not be negative");
    if (identity.window == 0)
        refuse("Native input window identity must not be zero");
}

// Movement may be negative and has no upper limit; it only has to be finite. Coordinate space 0 is
// the one value accepted.
void checkMouseSample(const os::MouseSample& sample) {
    checkIdentity(sample.identity);
    requireFiniteNativeInput(sample.movementX, "movementX");
    requireFiniteNativeInput(sample.movementY, "movementY");
    if (sample.coordinateSpace != 0)
        refuse("Native pointer coordinate space is invalid");
}

// The unsigned cast turns a negative value into a very large one, so a single upper bound covers
// both ends: 4 passes, 5 and -1 are refused.
void checkButton(os::MouseButton button) {
    if (static_cast<std::uint32_t>(button) > 4)
        refuse("Native pointer button is invalid");
}

// All the finite checks must stay ahead of the range test, since each comparison there is false
// for NaN and would let it pass.
void checkPointerSample(const os::PointerMoveEvent& pointer) {
    checkMouseSample(pointer);
    requireFiniteNativeInput(pointer.width, "pointer width");
    requireFiniteNativeInput(pointer.height, "pointer height");
    requireFiniteNativeInput(pointer.pressure, "pointer pressure");
    requireFiniteNativeInput(pointer.tangentialPressure, "pointer tangential pressure");
    requireFiniteNativeInput(pointer.tiltX, "pointer tiltX");
    requireFiniteNativeInput(pointer.tiltY, "pointer tiltY");
    requireFiniteNativeInput(pointer.twist, "pointer twist");
    // Both ends of the pressure and tilt ranges are included, but twist stops short of a full
    // turn: 0 and 359.5 pass, 360 is refused.
    if (pointer.pointerType > 2 || pointer.pointerId < 0 || pointer.width < 0 || pointer.height < 0 ||
        pointer.pressure < 0 || pointer.pressure > 1 || pointer.tangentialPressure < -1 ||
        pointer.tangentialPressure > 1 || pointer.tiltX < -90 || pointer.tiltX > 90 || pointer.tiltY < -90 ||
        pointer.tiltY > 90 || pointer.twist < 0 || pointer.twist >= 360)
        refuse("Native pointer record is outside canonical ranges");
}

// Counts code units, not characters: a character stored as a surrogate pair counts as 2, so a
// cursor placed after it has offset 2.
std::size_t utf16Length(const std::u16string& text) { return text.size(); }

// Gamepad records do not go through checkIdentity; their own timestamp is checked here by the same
// finite and non-negative rule.
void checkGamepad(const os::StandardGamepadRecord& record) {
    if (static_cast<std::uint8_t>(record.kind) > 2)
        refuse("Standard gamepad record kind is invalid");
    if (record.timestampSource > 1)
        refuse("Standard gamepad timestamp source is invalid");
    if (record.id.empty())
        refuse("Standard gamepad id must not be empty");
    // An empty label is allowed and means there is nothing to check; any other must be a token
    // that os::isStandardGamepadFaceLabelToken knows.
    for (const std::string& label : record.buttonLabels)
        if (!label.empty() && !os::isStandardGamepadFaceLabelToken(label))
            refuse("Standard gamepad button label is invalid");
    requireFiniteNativeInput(record.timestamp, "gamepad timestamp");
    if (record.timestamp < 0)
        refuse("Standard gamepad timestamp must not be negative");
    for (double axis : record.axes) {
        requireFiniteNativeInput(axis, "gamepad axis");
        if (axis < -1 || axis > 1)
            refuse("Standard gamepad axis is outside [-1, 1]");
    }
    for (const os::StandardGamepadButton& button : record.buttons) {
        requireFiniteNativeInput(button.value, "gamepad button");
        if (button.value < 0 || button.value > 1)
            refuse("Standard gamepad button is outside [0, 1]");
    }
    // Ties the `connected` flag to the kind, so later code cannot meet a Disconnected record that
    // claims to be connected, or a Snapshot that claims not to be.
    switch (record.kind) {
    case os::StandardGamepadRecordKind::Snapshot:
        if (!record.connected)
            refuse("Gamepad snapshot record must carry connected=true");
        break;
    case os::StandardGamepadRecordKind::Connected:
        if (!record.connected)
            refuse("Connected gamepad record must carry connected=true");
        break;
    case os::StandardGamepadRecordKind::Disconnected:
        if (record.connected)
            refuse("Disconnected gamepad record must carry connected=false");
        break;
    }
}

} // namespace

// The name becomes part of the message: "wheel step" gives "Native input wheel step must be
// finite". It is appended as a string_view, so it need not end in a null character.
void requireFiniteNativeInput(double value, std::string_view name) {
    if (!std::isfinite(value)) {
        std::string message = "Native input ";
        message += name;
        message += " must be finite";
        throw std::invalid_argument(message);
    }
}

// Takes the event by mutable reference because wheel and keyboard records may be completed in
// place. Those writes come after the last check of their branch, so a refused event is left
// unchanged.
void validateNativeInputRecord(os::InputEvent& event) {
    std::visit(
        [](auto& record) {
            using T = std::decay_t<decltype(record)>;
            // Types are compared exactly, so a pointer record derived from a mouse sample still
            // reaches its own branch with the stricter checks.
            if constexpr (std::is_same_v<T, os::MouseMoveEvent>) {
                checkMouseSample(record);
            } else if constexpr (std::is_same_v<T, os::MouseButtonEvent>) {
                checkMouseSample(record);
                checkButton(record.button);
                if (static_cast<std::uint32_t>(record.state) > 2)
                    refuse("Mouse button record is undefined");
                // A count of 0 or of 3 and more is refused, so a source that counts longer runs of
                // clicks has to reduce them first.
                if (record.clickCount != 1 && record.clickCount != 2)
                    refuse("Mouse button clickCount must be 1 or 2");
            } else if constexpr (std::is_same_v<T, os::PointerMoveEvent>) {
                checkPointerSample(record);
            } else if constexpr (std::is_same_v<T, os::PointerButtonEvent>) {
                checkPointerSample(record);
                checkButton(record.button);
                if (static_cast<std::uint32_t>(record.state) > 2)
                    refuse("Pointer button record is undefined");
            } else if constexpr (std::is_same_v<T, os::MouseWheelEvent>) {
                checkIdentity(record.identity);
                if (static_cast<std::uint32_t>(record.axis) > 1)
                    refuse("Wheel record axis is invalid");
                requireFiniteNativeInput(record.step, "wheel step");
                if (record.coordinateSpace != 0)
                    refuse("Wheel record coordinate space is invalid");
                if (record.deltaMode > 2)
                    refuse("Wheel record deltaMode is invalid");
                // A wheel record with only a step gets its delta from it: a step of -3 on the
                // vertical axis becomes deltaY = -3. If a delta is already set, the step is
                // ignored, so validating the same event twice changes nothing more. A NaN delta is
                // not equal to 0 and therefore falls to the finite checks below.
                if (record.deltaX == 0 && record.deltaY == 0 && record.deltaZ == 0) {
                    if (record.axis == os::MouseWheel::Horizontal)
                        record.deltaX = record.step;
                    else
                        record.deltaY = record.step;
                } else {
                    requireFiniteNativeInput(record.deltaX, "wheel deltaX");
                    requireFiniteNativeInput(record.deltaY, "wheel deltaY");
                    requireFiniteNativeInput(record.deltaZ, "wheel deltaZ");
                }
            } else if constexpr (std::is_same_v<T, os::KeyboardEvent>) {
                checkIdentity(record.identity);
                if (static_cast<std::uint32_t>(record.state) > 1)
                    refuse("Keyboard record state is undefined");
                if (record.location > 3)
                    refuse("Keyboard record location is invalid");
                // After this, neither `code` nor `key` is empty, and readers need no case of their
                // own for a key the platform could not name.
                if (record.code.empty())
                    record.code = "Unidentified";
                if (record.key.empty())
                    record.key = "Unidentified";
            } else if constexpr (std::is_same_v<T, os::TextCompositionEvent>) {
                checkIdentity(record.identity);
                if (static_cast<std::uint32_t>(record.phase) > 3)
                    refuse("Native composition phase is invalid");
                // -1 is accepted whatever the text, as the one value that is no position.
                // Otherwise the offset may run from 0 to the length itself, which is the end of
                // the text: for "ab", 0, 1 and 2 pass and 3 is refused.
                if (record.cursorOffset != -1 &&
                    (record.cursorOffset < 0 || static_cast<std::size_t>(record.cursorOffset) > utf16Length(record.text)))
                    refuse("Native composition cursor offset is outside the UTF-16 text");
            } else if constexpr (std::is_same_v<T, os::EditingCommandEvent>) {
                checkIdentity(record.identity);
                // Switches on the raw number so that a value outside the enum reaches the default
                // branch and is refused. Commands 0 to 2 must have no text; 3, the paste, must
                // have some.
                switch (static_cast<std::uint8_t>(record.command)) {
                case 0:
                case 1:
                case 2:
                    if (!record.text.empty())
                        refuse("Native editing command carries text without a paste");
                    break;
                case 3:
                    if (record.text.empty())
                        refuse("Native paste command carries no text");
                    // The size is tested before the UTF-8 check, so oversized text is refused
                    // without being scanned. Text of exactly the limit passes.
                    if (record.text.size() > os::kMaxPasteTextBytes)
                        refuse("Native editing command text exceeds the paste limit");
                    if (!os::strictUtf8(record.text))
                        refuse("Native editing command text is not UTF-8");
                    break;
                default:
                    refuse("Native editing command is invalid");
                }
            } else if constexpr (std::is_same_v<T, os::StandardGamepadRecord>) {
                checkGamepad(record);
            } else {
                checkIdentity(record.identity); // character, focus, pointer left
            }
        },
        event);
}

// The names are string literals, so the returned view stays valid for the whole run. There is no
// default case; a value cast from outside the enum falls out of the switch and throws.
std::string_view nativeCompositionPhaseName(os::TextCompositionPhase phase) {
    switch (phase) {
    case os::TextCompositionPhase::Started: return "started";
    case os::TextCompositionPhase::Updated: return "updated";
    case os::TextCompositionPhase::Committed: return "committed";
    case os::TextCompositionPhase::Ended: return "ended";
    }
    throw std::invalid_argument("Native composition phase is invalid");
}

// Follows the same pattern as the phase names: literals for the known commands, an exception for
// anything else.
std::string_view nativeEditingCommandName(os::EditingCommand command) {
    switch (command) {
    case os::EditingCommand::Copy: return "copy";
    case os::EditingCommand::Cut: return "cut";
    case os::EditingCommand::SelectAll: return "selectAll";
    case os::EditingCommand::Paste: return "paste";
    }
    throw std::invalid_argument("Native editing command is invalid");
}

// Matches the whole text with its case, so "Email", " email" and an empty string all give nullopt.
// The caller decides what an unknown word means; it is not turned into Default here.
std::optional<TextInputKeyboard> parseTextInputKeyboard(std::string_view text) {
    if (text == "default") return TextInputKeyboard::Default;
    if (text == "email") return TextInputKeyboard::Email;
    if (text == "numeric") return TextInputKeyboard::Numeric;
    if (text == "one-time-code") return TextInputKeyboard::OneTimeCode;
    return std::nullopt;
}

// Same exact matching as for the keyboard, with nullopt for an unknown word.
std::optional<TextInputReturnKey> parseTextInputReturnKey(std::string_view text) {
    if (text == "default") return TextInputReturnKey::Default;
    if (text == "next") return TextInputReturnKey::Next;
    if (text == "done") return TextInputReturnKey::Done;
    return std::nullopt;
}

} // namespace tovarin::dom_core
