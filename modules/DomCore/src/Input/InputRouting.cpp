// The realm state's side of window input: each event becomes a routed record in CSS pixels whose
// target the DOM script chose, the realm's input port is opened over the script's dispatch hooks,
// and the host can take input away again (held keys, captures, focus).

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"

#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/Realm.h"

#include <cmath>
#include <stdexcept>
#include <variant>

namespace tovarin::dom_core {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

constexpr const char* kThreadMessage = "DOM layout operations require the realm owner thread";
constexpr double kLargestSafeInteger = 9007199254740991.0;

// What the script is asked about an event, in CSS pixels.
struct InputTargetQuery {
    const char* kind = "keyboard";
    double x = 0.0;
    double y = 0.0;
    int pointerId = 1;
    bool pointerLocked = false;
    bool geometry = false;
    double clientX = 0.0, clientY = 0.0, screenX = 0.0, screenY = 0.0, movementX = 0.0, movementY = 0.0;
};

InputTargetQuery inputTargetQuery(const os::InputEvent& event, double s) {
    InputTargetQuery query;
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_base_of_v<os::MouseSample, T> || std::is_same_v<T, os::MouseWheelEvent>) {
                query.kind = "pointer";
                query.pointerLocked = e.pointerLocked;
                query.geometry = true;
                query.clientX = static_cast<double>(e.x) * s;
                query.clientY = static_cast<double>(e.y) * s;
                query.screenX = static_cast<double>(e.screenX) * s;
                query.screenY = static_cast<double>(e.screenY) * s;
                query.x = query.clientX;
                query.y = query.clientY;
                if constexpr (std::is_base_of_v<os::MouseSample, T>) {
                    query.movementX = e.movementX * s;
                    query.movementY = e.movementY * s;
                }
                if constexpr (std::is_base_of_v<os::PointerMoveEvent, T>) {
                    query.pointerId = e.pointerId;
                }
            } else if constexpr (std::is_same_v<T, os::InputCharacterEvent> ||
                                 std::is_same_v<T, os::TextCompositionEvent> ||
                                 std::is_same_v<T, os::EditingCommandEvent>) {
                query.kind = "text";
            } else if constexpr (std::is_same_v<T, os::InputFocusEvent>) {
                query.kind = "focus";
            } else if constexpr (std::is_same_v<T, os::StandardGamepadRecord>) {
                query.kind = "gamepad";
            }
        },
        event);
    return query;
}

// The record's realm and one of its hooks, checked open and on the owner thread; the lock is
// released before script runs.
struct HookCall {
    js_runtime::Realm* realm = nullptr;
    ValueHandle hook;
    js_runtime::RealmGeneration generation;
};

std::size_t hookIndex(std::string_view name) {
    const std::span<const std::string_view> names = domCoreHookNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    throw std::invalid_argument("Unknown DOM hook " + std::string(name));
}

HookCall hookFor(detail::RealmControl& control, std::string_view name, std::size_t index, const char* threadMessage) {
    HookCall call;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open || control.realm == nullptr) {
            throw std::logic_error("DOM core realm is closed");
        }
        call.realm = control.realm;
        call.hook = control.hooks[index];
        call.generation = control.generation;
    }
    try {
        call.realm->requireOwnerThread();
    } catch (const std::exception&) {
        throw std::logic_error(threadMessage);
    }
    if (call.hook.empty() || call.realm->kind(call.hook) != ValueKind::Function) {
        throw std::logic_error("DOM hook " + std::string(name) + " is not a function");
    }
    return call;
}

} // namespace

namespace detail {

void openRealmInput(RealmControl& control) {
    const auto hook = [&control](std::string_view name) { return control.hooks[hookIndex(name)]; };
    RealmInputControl& input = *control.input;
    std::lock_guard lock(input.mutex);
    input.openInput(control.realm, control.realmName, control.generation,
                    control.completionPort.value_or(js_runtime::CompletionPort{}), control.diagnosticSink);
    input.dispatchMouse = hook("dispatchMouse");
    input.dispatchPointer = hook("dispatchPointer");
    input.dispatchWheel = hook("dispatchWheel");
    input.dispatchKeyboard = hook("dispatchKeyboard");
    input.dispatchTextCharacter = hook("dispatchTextCharacter");
    input.dispatchTextComposition = hook("dispatchTextComposition");
    input.dispatchEditingCommand = hook("dispatchEditingCommand");
    input.dispatchFocus = hook("dispatchFocus");
    input.dispatchWindowPointerLeft = hook("dispatchWindowPointerLeft");
    input.applyGamepad = hook("applyGamepad");
}

void closeRealmInput(RealmControl& control) noexcept {
    RealmInputControl& input = *control.input;
    input.closeInput();
    std::lock_guard lock(input.mutex);
    for (ValueHandle* hook : {&input.dispatchMouse, &input.dispatchPointer, &input.dispatchWheel,
                              &input.dispatchKeyboard, &input.dispatchTextCharacter, &input.dispatchTextComposition,
                              &input.dispatchEditingCommand, &input.dispatchFocus, &input.dispatchWindowPointerLeft,
                              &input.applyGamepad}) {
        *hook = ValueHandle();
    }
}

} // namespace detail

NativeInputPort DomCoreRealmState::inputPort() const { return NativeInputPort(control_->input); }

RoutedInputRecord DomCoreRealmState::routeInput(const os::InputEvent& event, double cssPixelsPerWindowPixel) const {
    if (!std::isfinite(cssPixelsPerWindowPixel) || !(cssPixelsPerWindowPixel > 0.0)) {
        throw std::invalid_argument("DOM input CSS-pixel scale must be finite and positive");
    }
    const InputTargetQuery query = inputTargetQuery(event, cssPixelsPerWindowPixel);
    static const std::size_t index = hookIndex("selectInputTargetForRecord");
    const HookCall call = hookFor(*control_, "selectInputTargetForRecord", index, kThreadMessage);
    const NativeValue arguments[] = {query.kind, query.x, query.y, query.pointerId, query.pointerLocked};
    const ValueHandle answer = call.realm->call(call.hook, arguments);

    RoutedInputRecord record;
    record.event = event;
    record.target = explicitInputTarget(answer);
    if (query.geometry) {
        record.clientX = query.clientX;
        record.clientY = query.clientY;
        record.screenX = query.screenX;
        record.screenY = query.screenY;
        record.movementX = query.movementX;
        record.movementY = query.movementY;
        record.hasCssGeometry = true;
    }
    return record;
}

ExplicitInputTarget DomCoreRealmState::inputTarget(const os::InputEvent& event) const {
    return routeInput(event, 1.0).target;
}

ExplicitInputTarget DomCoreRealmState::explicitInputTarget(const ValueHandle& value) const {
    static const std::size_t index = hookIndex("selectInputTarget");
    const HookCall call = hookFor(*control_, "selectInputTarget", index,
                                  "Explicit input targets must be selected on the realm owner thread");
    const NativeValue arguments[] = {value};
    const ValueHandle answer = call.realm->call(call.hook, arguments);
    const double identity =
        call.realm->kind(answer) == ValueKind::Number ? call.realm->number(answer) : std::nan("");
    if (!std::isfinite(identity) || !(identity > 0.0) || identity > kLargestSafeInteger ||
        std::trunc(identity) != identity) {
        throw std::invalid_argument("Explicit input target is not a DomCore EventTarget");
    }
    std::lock_guard lock(control_->mutex);
    if (!control_->open || control_->generation != call.generation) {
        throw std::logic_error("DOM core realm closed while selecting an input target");
    }
    return ExplicitInputTarget(control_->input, call.generation, static_cast<std::uint64_t>(identity), value);
}

void DomCoreRealmState::releaseInputOwnership() const {
    static const std::size_t index = hookIndex("releaseInputOwnership");
    const HookCall call = hookFor(*control_, "releaseInputOwnership", index, kThreadMessage);
    (void)call.realm->call(call.hook, {});
}

} // namespace tovarin::dom_core
