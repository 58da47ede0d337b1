// Input routing on the realm state: each window event asks the DOM script for its owner, and the
// hit-test queries hand the script's answers back as input targets of this realm generation. The
// record's mutex is held only to read its state; the script always runs with it released.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"

#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/Realm.h"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace tovarin::dom_core {

namespace {

using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

constexpr const char* kClosed = "DOM core realm is closed";
constexpr const char* kOwnerThread = "DOM layout operations require the realm owner thread";

// Returns the position of the name, which also serves as the index into the record's `hooks`, so
// the two lists must keep the same order. An unknown name throws, so a misspelt hook fails at its
// first use instead of picking another function.
std::size_t hookIndex(std::string_view name) {
    const auto names = domCoreHookNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return i;
    throw std::invalid_argument("Unknown DOM hook " + std::string(name));
}

// With the record's mutex held: the input record of the current generation, opened on first use
// with the script's dispatch hooks.
std::shared_ptr<detail::RealmInputControl> inputControlLocked(detail::RealmControl& control) {
    // An existing record is handed out again, so targets and ports made while it stands share one
    // pointer. explicitInputTarget compares that pointer after its script call to notice a change.
    if (control.input)
        return control.input;
    auto input = std::make_shared<detail::RealmInputControl>();
    // Taken while the caller already holds the record's mutex, which fixes the lock order as
    // record first, input second. Code that locks them the other way round could deadlock with
    // this.
    std::lock_guard inputLock(input->mutex);
    input->openInput(control.realm, control.realmName, control.generation,
                     control.completionPort.value_or(js_runtime::CompletionPort{}), control.diagnosticSink);
    const auto hook = [&](const char* name) { return control.hooks[hookIndex(name)]; };
    input->dispatchMouse = hook("dispatchMouse");
    input->dispatchPointer = hook("dispatchPointer");
    input->dispatchWheel = hook("dispatchWheel");
    input->dispatchKeyboard = hook("dispatchKeyboard");
    input->dispatchTextCharacter = hook("dispatchTextCharacter");
    input->dispatchTextComposition = hook("dispatchTextComposition");
    input->dispatchEditingCommand = hook("dispatchEditingCommand");
    input->dispatchFocus = hook("dispatchFocus");
    input->dispatchWindowPointerLeft = hook("dispatchWindowPointerLeft");
    input->applyGamepad = hook("applyGamepad");
    // Published last: if openInput or a hook lookup throws, the half-filled record is dropped and
    // the next call starts afresh.
    control.input = input;
    return input;
}

// A hook together with the realm it must be called on, copied out so that both can be used after
// the record's mutex is released.
struct OwnerHook {
    Realm* realm = nullptr;
    ValueHandle function;
};

// The open record's realm and one of its hooks, on the owner thread; the mutex is released on return.
OwnerHook ownerHook(detail::RealmControl& control, std::string_view name) {
    // Resolved before locking, so an unknown name throws without touching the record.
    const std::size_t index = hookIndex(name);
    OwnerHook out;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open || control.realm == nullptr)
            throw std::logic_error(kClosed);
        out.realm = control.realm;
        out.function = control.hooks[index];
    }
    // Checked before kind() looks at the script value. Whatever message the realm gives is
    // replaced, so callers get a logic_error with the DOM wording.
    try {
        out.realm->requireOwnerThread();
    } catch (const std::exception&) {
        throw std::logic_error(kOwnerThread);
    }
    // The empty test comes first, so kind() is not asked about a hook that was not set.
    if (out.function.empty() || out.realm->kind(out.function) != ValueKind::Function)
        throw std::logic_error("DOM hook " + std::string(name) + " is not a function");
    return out;
}

// The call runs with no lock held here, so a script that calls back into this class can take the
// record's mutex again.
ValueHandle callOwnerHook(detail::RealmControl& control, std::string_view name, std::span<const NativeValue> arguments) {
    OwnerHook hook = ownerHook(control, name);
    return hook.realm->call(hook.function, arguments);
}

// What the script needs to choose a target, plus the scaled geometry for the routed record. The
// defaults describe a record without a position: all coordinates 0 and pointer id 1.
struct InputTargetQuery {
    const char* kind = "keyboard";
    double x = 0.0;
    double y = 0.0;
    int pointerId = 1;
    bool pointerLocked = false;
    bool geometry = false;
    double clientX = 0.0, clientY = 0.0, screenX = 0.0, screenY = 0.0, movementX = 0.0, movementY = 0.0;
};

// Sorts the record into one of five kinds and multiplies its positions by `s`. With `s` = 0.5, a
// pointer at x = 300 gives clientX 150, and a movementX of 8 gives 4.
InputTargetQuery inputTargetQuery(const os::InputEvent& event, double s) {
    InputTargetQuery q;
    std::visit(
        [&](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            // The base-class test takes in mouse moves, buttons and pointer records alike. The
            // wheel is named separately because it is not handled as a MouseSample.
            if constexpr (std::is_base_of_v<os::MouseSample, T> || std::is_same_v<T, os::MouseWheelEvent>) {
                q.kind = "pointer";
                q.geometry = true;
                q.clientX = double(record.x) * s;
                q.clientY = double(record.y) * s;
                q.screenX = double(record.screenX) * s;
                q.screenY = double(record.screenY) * s;
                // Wheel records skip this, so their movement stays 0.
                if constexpr (std::is_base_of_v<os::MouseSample, T>) {
                    q.movementX = record.movementX * s;
                    q.movementY = record.movementY * s;
                }
                // Records not derived from PointerMoveEvent, such as plain mouse and wheel ones,
                // keep the default id 1.
                if constexpr (std::is_base_of_v<os::PointerMoveEvent, T>)
                    q.pointerId = record.pointerId;
                q.x = q.clientX;
                q.y = q.clientY;
                q.pointerLocked = record.pointerLocked;
            } else if constexpr (std::is_same_v<T, os::InputCharacterEvent> ||
                                 std::is_same_v<T, os::TextCompositionEvent> ||
                                 std::is_same_v<T, os::EditingCommandEvent>) {
                q.kind = "text";
            } else if constexpr (std::is_same_v<T, os::InputFocusEvent>) {
                q.kind = "focus";
            } else if constexpr (std::is_same_v<T, os::StandardGamepadRecord>) {
                q.kind = "gamepad";
            } else {
                q.kind = "keyboard"; // keys, and the pointer leaving the window
            }
        },
        event);
    return q;
}

} // namespace

// Asks the script twice: selectInputTargetForRecord picks the owner from the query, then
// explicitInputTarget turns that answer into a checked target. The stored event keeps its native
// coordinates; the scaled ones go into the record's own fields. A closed realm, a wrong thread or
// an unusable target throws, so no partial record is returned.
RoutedInputRecord DomCoreRealmState::routeInput(const os::InputEvent& event, double cssPixelScale) const {
    if (!std::isfinite(cssPixelScale) || !(cssPixelScale > 0.0))
        throw std::invalid_argument("DOM input CSS-pixel scale must be finite and positive");
    const InputTargetQuery q = inputTargetQuery(event, cssPixelScale);
    // The order is the hook's argument list. For records without geometry x and y are 0, so the
    // script has to choose by kind.
    const NativeValue arguments[] = {q.kind, q.x, q.y, q.pointerId, q.pointerLocked};
    const ValueHandle answer = callOwnerHook(*control_, "selectInputTargetForRecord", arguments);
    RoutedInputRecord record;
    record.event = event;
    record.target = explicitInputTarget(answer);
    record.boundary = RoutedInputBoundary::Default;
    // Tells a real position of (0, 0) from the zeros left in records that have no position.
    record.hasCssGeometry = q.geometry;
    // Keys, characters, composition and editing commands are marked; the focus event itself,
    // gamepad and pointer records are not.
    record.followsFocus = std::holds_alternative<os::KeyboardEvent>(event) ||
                          std::holds_alternative<os::InputCharacterEvent>(event) ||
                          std::holds_alternative<os::TextCompositionEvent>(event) ||
                          std::holds_alternative<os::EditingCommandEvent>(event);
    record.clientX = q.clientX;
    record.clientY = q.clientY;
    record.screenX = q.screenX;
    record.screenY = q.screenY;
    record.movementX = q.movementX;
    record.movementY = q.movementY;
    return record;
}

// A scale of 1 means the script sees the event's own coordinates, so this matches routeInput only
// where no scaling applies.
ExplicitInputTarget DomCoreRealmState::inputTarget(const os::InputEvent& event) const {
    return routeInput(os::InputEvent(event), 1.0).target;
}

// Turns a script value into a target tied to this generation. State is copied under the mutex, the
// script is asked for the value's numeric identity without it, and the state is then compared
// again before the target is built.
ExplicitInputTarget DomCoreRealmState::explicitInputTarget(const ValueHandle& value) const {
    detail::RealmControl& control = *control_;
    Realm* realm = nullptr;
    ValueHandle select;
    js_runtime::RealmGeneration generation;
    std::shared_ptr<detail::RealmInputControl> input;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open || control.realm == nullptr)
            throw std::logic_error(kClosed);
        realm = control.realm;
        select = control.hooks[hookIndex("selectInputTarget")];
        generation = control.generation;
        // Fetched under the same lock as the generation, so the two belong together when they are
        // compared later.
        input = inputControlLocked(control);
    }
    try {
        realm->requireOwnerThread();
    } catch (const std::exception&) {
        throw std::logic_error("Explicit input targets must be selected on the realm owner thread");
    }
    if (select.empty() || realm->kind(select) != ValueKind::Function)
        throw std::logic_error("DOM hook selectInputTarget is not a function");
    const NativeValue arguments[] = {value};
    const ValueHandle answer = realm->call(select, arguments);
    // An answer that is not a number becomes 0, which the next test refuses along with the other
    // bad identities.
    const double identity = realm->kind(answer) == ValueKind::Number ? realm->number(answer) : 0.0;
    // Accepts whole numbers from 1 to 2^53 - 1, the range in which a double holds each integer
    // exactly, so the cast to 64 bits below loses nothing. 7 passes; 0, -1, 2.5 and NaN are
    // refused.
    if (!std::isfinite(identity) || !(identity > 0.0) || identity > 9007199254740991.0 ||
        std::trunc(identity) != identity)
        throw std::invalid_argument("Explicit input target is not a DomCore EventTarget");
    {
        // The script ran unlocked and may have closed the realm or started another generation.
        // Without this second look, the target could pair an old identity with state that is no
        // longer current.
        std::lock_guard lock(control.mutex);
        if (!control.open || control.generation != generation || control.input != input)
            throw std::logic_error("DOM core realm closed while selecting an input target");
    }
    return ExplicitInputTarget(input, generation, static_cast<std::uint64_t>(identity), value);
}

// The coordinates go to the script as given, with no scaling here, so the caller must already use
// the units the hook expects. Pointer id 0 is allowed.
ExplicitInputTarget DomCoreRealmState::hitTest(double x, double y, int pointerId) const {
    if (!std::isfinite(x) || !std::isfinite(y) || pointerId < 0)
        throw std::invalid_argument("DOM hit-test coordinates are invalid");
    const NativeValue arguments[] = {x, y, pointerId};
    return explicitInputTarget(callOwnerHook(*control_, "hitTest", arguments));
}

namespace {

// Reads the answer's properties through the realm's conversions, then checks the element like any
// other target. That check calls the script and locks the record again, so this must not be called
// with the record's mutex held.
RawHitResult rawAnswer(const DomCoreRealmState& state, Realm& realm, const ValueHandle& answer) {
    RawHitResult out;
    out.clientX = realm.toNumber(realm.property(answer, "clientX"));
    out.clientY = realm.toNumber(realm.property(answer, "clientY"));
    out.insideClient = realm.toBoolean(realm.property(answer, "insideClient"));
    const ValueHandle element = realm.property(answer, "element");
    const ValueKind kind = realm.kind(element);
    // A miss is not an error: the coordinates are still returned and `element` keeps its default.
    if (kind != ValueKind::Null && kind != ValueKind::Undefined)
        out.element = state.explicitInputTarget(element);
    return out;
}

} // namespace

RawHitResult DomCoreRealmState::rawHitTest(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y))
        throw std::invalid_argument("DOM raw hit-test coordinates are invalid");
    const NativeValue arguments[] = {x, y};
    // ownerHook is used directly because rawAnswer needs the realm as well as the answer.
    OwnerHook hook = ownerHook(*control_, "rawHitTest");
    const ValueHandle answer = hook.realm->call(hook.function, arguments);
    return rawAnswer(*this, *hook.realm, answer);
}

std::optional<RawHitResult> DomCoreRealmState::rawHover(int pointerId) const {
    if (pointerId < 0)
        throw std::invalid_argument("DOM raw-hover pointer identifier is invalid");
    const NativeValue arguments[] = {pointerId};
    OwnerHook hook = ownerHook(*control_, "rawHover");
    const ValueHandle answer = hook.realm->call(hook.function, arguments);
    const ValueKind kind = hook.realm->kind(answer);
    // No answer at all gives nullopt, which differs from a result whose element is missing.
    if (kind == ValueKind::Null || kind == ValueKind::Undefined)
        return std::nullopt;
    return rawAnswer(*this, *hook.realm, answer);
}

// The script's answer is dropped, here and in the four calls below, but a closed realm, a wrong
// thread or a missing hook still throws.
void DomCoreRealmState::refreshHover() const { (void)callOwnerHook(*control_, "refreshHover", {}); }

void DomCoreRealmState::focus(const ValueHandle& element) const {
    const NativeValue arguments[] = {element};
    (void)callOwnerHook(*control_, "focus", arguments);
}

void DomCoreRealmState::clearFocus() const { (void)callOwnerHook(*control_, "clearFocus", {}); }

void DomCoreRealmState::releaseInputOwnership() const { (void)callOwnerHook(*control_, "releaseInputOwnership", {}); }

void DomCoreRealmState::deliverResizeObservers() const { (void)callOwnerHook(*control_, "deliverResizeObservers", {}); }

// Unlike the calls above, a closed realm gives a default port instead of an exception, and neither
// the owner thread is checked nor the script called. An open realm's port shares the input record
// that explicitInputTarget uses.
NativeInputPort DomCoreRealmState::inputPort() const {
    std::shared_ptr<detail::RealmInputControl> input;
    {
        std::lock_guard lock(control_->mutex);
        if (!control_->open || control_->realm == nullptr)
            return NativeInputPort();
        input = inputControlLocked(*control_);
    }
    return NativeInputPort(input);
}

} // namespace tovarin::dom_core
