/*
 * Turns one routed native input record into at most one call of a script hook kept in the realm's
 * input control. dispatchRecord visits the event variant, picks the DOM event name and button for
 * the payload, and either builds the argument list itself or leaves that to dispatchMouse or
 * dispatchPointer. Arguments are positional, so their order is a contract with the script side.
 * The control is held weakly and locked just long enough to copy a hook handle, so its mutex is
 * not held by this code while script runs. Pointer and keyboard records also settle their delivery
 * receipt as taken or unused.
 */
#include "tovarin/dom_core/NativeInput.h"

#include "os/InputClock.h"
#include "os/WebKeyCodes.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <type_traits>
#include <vector>

namespace tovarin::dom_core {
namespace {

using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;

// The native order differs from the DOM order in the middle: native 1 becomes DOM 2 and native 2
// becomes DOM 1, while 0, 3 and 4 stay as they are. The value indexes the table directly, so it
// must lie in 0 to 4, and a new native button needs a new entry here.
int domButton(os::MouseButton button) {
    static constexpr int kMap[] = {0, 2, 1, 3, 4};
    return kMap[static_cast<std::uint32_t>(button)];
}

// The type is used as an index, so it must be 0, 1 or 2; the order of the words has to follow the
// native numbering.
const char* pointerTypeWord(std::uint8_t type) {
    static constexpr const char* kWords[] = {"mouse", "pen", "touch"};
    return kWords[type];
}

// The pointer to member lets one function fetch whichever hook the caller names. The handle is
// copied out under the mutex and the lock ends on return, before the caller enters script. If the
// control is already gone, the result is a default-constructed handle.
ValueHandle hookOf(const std::weak_ptr<detail::RealmInputControl>& weak, ValueHandle detail::RealmInputControl::*hook) {
    const std::shared_ptr<detail::RealmInputControl> control = weak.lock();
    if (!control)
        return {};
    std::lock_guard lock(control->mutex);
    return (*control).*hook;
}

// A record that follows the focus hands the script no target: it takes the focus as it runs.
NativeValue focusTargetValue(const RoutedInputRecord& record) {
    if (record.followsFocus)
        return NativeValue(nullptr);
    return NativeValue(record.target.value());
}

// Script always gets this argument, as null when there is no related target, so that the positions
// of the other arguments do not shift.
NativeValue relatedValue(const RoutedInputRecord& record) {
    if (record.relatedTarget)
        return NativeValue(record.relatedTarget->value());
    return NativeValue(nullptr);
}

struct Geometry {
    double screenX, screenY, clientX, clientY, movementX, movementY;
};

// Prefers the CSS geometry stored on the record and otherwise falls back to the native sample,
// whose integer-like positions are widened to double. All six values come from the same source, so
// native and CSS coordinates are never mixed in one event.
Geometry geometryOf(const RoutedInputRecord& record, const os::MouseSample& sample) {
    if (record.hasCssGeometry)
        return {record.screenX, record.screenY, record.clientX, record.clientY, record.movementX, record.movementY};
    return {static_cast<double>(sample.screenX), static_cast<double>(sample.screenY), static_cast<double>(sample.x),
            static_cast<double>(sample.y), sample.movementX, sample.movementY};
}

// Anything other than Over yields the `out` word, so callers must handle the Default boundary
// themselves.
const char* boundaryWord(RoutedInputBoundary boundary, const char* over, const char* out) {
    return boundary == RoutedInputBoundary::Over ? over : out;
}

void dispatchMouse(const std::weak_ptr<detail::RealmInputControl>& weak, Realm& realm, const RoutedInputRecord& record,
                   const os::MouseSample& sample, const char* type, int button, int clickCount) {
    // Takes `type` and `button` ready-made, because an over or out event shares its payload with
    // the move or button event that caused it and only the caller knows which name applies.
    const Geometry g = geometryOf(record, sample);
    const ValueHandle hook = hookOf(weak, &detail::RealmInputControl::dispatchMouse);
    const NativeValue arguments[] = {record.target.value(), type, g.screenX, g.screenY, g.clientX, g.clientY,
                                     g.movementX, g.movementY, button, static_cast<double>(sample.buttons),
                                     sample.modifiers.control, sample.modifiers.shift, sample.modifiers.alt,
                                     sample.modifiers.meta, sample.identity.timestamp, clickCount,
                                     relatedValue(record)};
    realm.callDiscardingResult(hook, arguments);
}

void dispatchPointer(const std::weak_ptr<detail::RealmInputControl>& weak, Realm& realm,
                     const RoutedInputRecord& record, const os::PointerMoveEvent& pointer, const char* type,
                     int button) {
    // Works like dispatchMouse with the pen and touch readings added, and takes a PointerMoveEvent
    // reference so that moves and buttons share one path.
    const Geometry g = geometryOf(record, pointer);
    const ValueHandle hook = hookOf(weak, &detail::RealmInputControl::dispatchPointer);
    const NativeValue arguments[] = {record.target.value(), type, g.screenX, g.screenY, g.clientX, g.clientY,
                                     g.movementX, g.movementY, button, static_cast<double>(pointer.buttons),
                                     pointer.modifiers.control, pointer.modifiers.shift, pointer.modifiers.alt,
                                     pointer.modifiers.meta, pointer.pointerId, pointerTypeWord(pointer.pointerType),
                                     pointer.primary, pointer.width, pointer.height, pointer.pressure,
                                     pointer.tangentialPressure, pointer.tiltX, pointer.tiltY, pointer.twist,
                                     pointer.identity.timestamp, relatedValue(record)};
    const std::shared_ptr<os::InputDeliveryReceipt>& receipt = pointer.identity.deliveryReceipt;
    // A boundary record must leave the receipt alone, since the port ties a receipt to the Default
    // record only. Without a receipt nobody needs the outcome, so the result is discarded.
    if (!receipt || record.boundary != RoutedInputBoundary::Default) {
        realm.callDiscardingResult(hook, arguments);
        return;
    }
    const ValueHandle outcome = realm.call(hook, arguments);
    std::uint32_t state = os::kInputReceiptUnused;
    // Only a pointerup can be taken, and it is unless the hook returns exactly the boolean false.
    // For example, a pointerup whose hook returns undefined settles as taken, one that returns
    // false settles as unused, and a pointerdown settles as unused whatever it returns.
    if (std::string_view(type) == "pointerup") {
        state = os::kInputReceiptTaken;
        if (realm.kind(outcome) == js_runtime::ValueKind::Boolean && !realm.boolean(outcome))
            state = os::kInputReceiptUnused;
    }
    os::settleInputReceipt(receipt, state);
}

} // namespace

void dispatchRecord(const std::weak_ptr<detail::RealmInputControl>& weak, Realm& realm,
                    const RoutedInputRecord& record) {
    using Control = detail::RealmInputControl;
    // The branches are chosen at compile time from the exact payload type. A payload type with no
    // branch would compile and do nothing, so a new variant alternative needs its own branch here.
    // The caller checks that the realm is open and that dispatch is not held; this function does
    // not.
    std::visit(
        [&](const auto& event) {
            using T = std::decay_t<decltype(event)>;
            const RoutedInputBoundary boundary = record.boundary;
            if constexpr (std::is_same_v<T, os::MouseMoveEvent>) {
                // Moves pass button 0 and click count 0, because no button changed.
                const char* type = boundary == RoutedInputBoundary::Default ? "mousemove"
                                                                            : boundaryWord(boundary, "mouseover", "mouseout");
                dispatchMouse(weak, realm, record, event, type, 0, 0);
            } else if constexpr (std::is_same_v<T, os::MouseButtonEvent>) {
                // States other than pressed and double click fall through to "mouseup".
                const char* type = event.state == os::kMouseButtonPressed         ? "mousedown"
                                   : event.state == os::kMouseButtonDoubleClick ? "dblclick"
                                                                                : "mouseup";
                // A boundary record replaces the name chosen from the button state: a press that
                // also enters an element is sent as "mouseover" in its boundary record and as
                // "mousedown" in its Default one.
                if (boundary != RoutedInputBoundary::Default)
                    type = boundaryWord(boundary, "mouseover", "mouseout");
                // A double click reports 2 whatever clickCount holds; presses and releases pass
                // the native count on.
                const int clicks = event.state == os::kMouseButtonDoubleClick ? 2 : event.clickCount;
                dispatchMouse(weak, realm, record, event, type, domButton(event.button), clicks);
            } else if constexpr (std::is_same_v<T, os::PointerButtonEvent>) {
                const char* type = event.state == os::kPointerButtonPressed     ? "pointerdown"
                                   : event.state == os::kPointerButtonCancelled ? "pointercancel"
                                                                                : "pointerup";
                if (boundary != RoutedInputBoundary::Default)
                    type = boundaryWord(boundary, "pointerover", "pointerout");
                dispatchPointer(weak, realm, record, event, type, domButton(event.button));
            } else if constexpr (std::is_same_v<T, os::PointerMoveEvent>) {
                const char* type = boundary == RoutedInputBoundary::Default
                                       ? "pointermove"
                                       : boundaryWord(boundary, "pointerover", "pointerout");
                // Button -1 is the Pointer Events value for "no button changed", unlike the 0 that
                // mouse moves use.
                dispatchPointer(weak, realm, record, event, type, -1);
            } else if constexpr (std::is_same_v<T, os::MouseWheelEvent>) {
                double screenX = event.screenX, screenY = event.screenY, clientX = event.x, clientY = event.y;
                // Only the four positions are replaced by CSS values. The wheel hook has no
                // movement arguments, and the deltas go out as the event carries them, to be read
                // together with deltaMode.
                if (record.hasCssGeometry) {
                    screenX = record.screenX;
                    screenY = record.screenY;
                    clientX = record.clientX;
                    clientY = record.clientY;
                }
                const ValueHandle hook = hookOf(weak, &Control::dispatchWheel);
                const NativeValue arguments[] = {record.target.value(), screenX, screenY, clientX, clientY,
                                                 static_cast<double>(event.buttons), event.modifiers.control,
                                                 event.modifiers.shift, event.modifiers.alt, event.modifiers.meta,
                                                 event.deltaX, event.deltaY, event.deltaZ,
                                                 static_cast<double>(event.deltaMode), event.identity.timestamp};
                realm.callDiscardingResult(hook, arguments);
            } else if constexpr (std::is_same_v<T, os::KeyboardEvent>) {
                const ValueHandle hook = hookOf(weak, &Control::dispatchKeyboard);
                const NativeValue arguments[] = {focusTargetValue(record),
                                                 event.state == os::kKeyPressed ? "keydown" : "keyup",
                                                 std::string_view(event.code), std::string_view(event.key),
                                                 static_cast<double>(event.location), event.modifiers.control,
                                                 event.modifiers.shift, event.modifiers.alt, event.modifiers.meta,
                                                 event.repeated, event.isComposing, event.identity.timestamp,
                                                 static_cast<double>(os::webLegacyKeyCode(event.keyCode, event.code))};
                realm.callDiscardingResult(hook, arguments);
                // A key counts as taken once the hook has returned. The result is discarded, so
                // script has no say in this, unlike with pointerup. The step comes after the call
                // so that the receipt is not settled before the key has been delivered.
                os::settleInputReceipt(event.identity.deliveryReceipt, os::kInputReceiptTaken);
            } else if constexpr (std::is_same_v<T, os::InputCharacterEvent>) {
                const ValueHandle hook = hookOf(weak, &Control::dispatchTextCharacter);
                // Text goes to script as an array of numeric code units, so half of a surrogate
                // pair can be passed without conversion. The port calls the same hook with two
                // elements when it has joined a pair, so the script side must accept both lengths.
                // No receipt is settled here; the task's lifetime object does that later.
                ValueHandle units = realm.createArray(1);
                realm.setArrayElement(units, 0, static_cast<double>(event.codeUnit));
                const NativeValue arguments[] = {focusTargetValue(record), units, event.identity.timestamp};
                realm.callDiscardingResult(hook, arguments);
            } else if constexpr (std::is_same_v<T, os::TextCompositionEvent>) {
                const ValueHandle hook = hookOf(weak, &Control::dispatchTextComposition);
                // One array element per unit of the text, in order. Empty text gives an empty
                // array, and the hook is still called, so the phase reaches script.
                ValueHandle units = realm.createArray(event.text.size());
                for (std::size_t i = 0; i < event.text.size(); ++i)
                    realm.setArrayElement(units, i, static_cast<double>(event.text[i]));
                const NativeValue arguments[] = {focusTargetValue(record), nativeCompositionPhaseName(event.phase), units,
                                                 event.cursorOffset, event.identity.timestamp};
                realm.callDiscardingResult(hook, arguments);
            } else if constexpr (std::is_same_v<T, os::EditingCommandEvent>) {
                const ValueHandle hook = hookOf(weak, &Control::dispatchEditingCommand);
                const NativeValue arguments[] = {focusTargetValue(record), nativeEditingCommandName(event.command),
                                                 std::string_view(event.text), event.identity.timestamp};
                realm.callDiscardingResult(hook, arguments);
            } else if constexpr (std::is_same_v<T, os::InputFocusEvent>) {
                const ValueHandle hook = hookOf(weak, &Control::dispatchFocus);
                // Focus changes carry no target; the word and the timestamp are all that script
                // receives.
                const NativeValue arguments[] = {event.focused ? "focus" : "blur", event.identity.timestamp};
                realm.callDiscardingResult(hook, arguments);
            } else if constexpr (std::is_same_v<T, os::WindowPointerLeftEvent>) {
                const ValueHandle hook = hookOf(weak, &Control::dispatchWindowPointerLeft);
                realm.callDiscardingResult(hook, {});
            } else if constexpr (std::is_same_v<T, os::StandardGamepadRecord>) {
                // Indexed by the native kind, so the order must match that enum and the value must
                // be 0, 1 or 2.
                static constexpr const char* kKinds[] = {"snapshot", "connected", "disconnected"};
                const ValueHandle hook = hookOf(weak, &Control::applyGamepad);
                std::vector<NativeValue> arguments;
                // The reservation only avoids regrowth; the list may grow past 64 entries.
                arguments.reserve(64);
                arguments.emplace_back(kKinds[static_cast<std::uint8_t>(event.kind)]);
                arguments.emplace_back(std::string_view(event.id));
                arguments.emplace_back(static_cast<double>(event.index));
                arguments.emplace_back(event.connected);
                // A sampling-time record is stamped here on the input clock, the clock every other
                // record carries, so gamepad and window timestamps stay comparable in script.
                arguments.emplace_back(event.timestampSource == os::kGamepadTimestampIsSamplingTime
                                           ? os::nativeInputTimestampMilliseconds()
                                           : event.timestamp);
                // Axes, buttons and labels are flattened after the five leading values with no
                // counts between them, so script must know how many to expect. With 4 axes and 16
                // buttons, for instance, buttons start at index 9 and labels at 5 + 4 + 48 = 57.
                for (double axis : event.axes)
                    arguments.emplace_back(axis);
                // Each button takes three consecutive slots in the order value, pressed, touched;
                // changing that shifts everything behind it.
                for (const os::StandardGamepadButton& button : event.buttons) {
                    arguments.emplace_back(button.value);
                    arguments.emplace_back(button.pressed);
                    arguments.emplace_back(button.touched);
                }
                for (const std::string& label : event.buttonLabels)
                    arguments.emplace_back(std::string_view(label));
                realm.callDiscardingResult(hook, arguments);
            }
        },
        record.event);
}

} // namespace tovarin::dom_core
