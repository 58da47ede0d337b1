// The host-decided requests of the DOM script (pointer lock, fullscreen, clipboard) and its
// text-input reports: the natives that hand them to the host's handlers, and the ports through
// which the host answers, from any thread, as tasks on the realm's owner thread.

#include "tovarin/dom_core/Clipboard.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/HostRequests.h"
#include "tovarin/dom_core/PointerLock.h"

#include "DomCoreRealmControl.h"

#include "os/NativeFile.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core {

using js_runtime::CallFrame;
using js_runtime::CompletionPostOutcome;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

// Positions in the control record's `hooks` array, looked up by hook name in a constant
// expression. Every use below indexes `hooks` with one of these, so the script function behind
// each name is found without a string search at run time.
constexpr std::size_t kDispatchPageHideHook = detail::hookIndex("dispatchPageHide");
constexpr std::size_t kApplyPointerLockDecisionHook = detail::hookIndex("applyPointerLockDecision");
constexpr std::size_t kApplyPointerLockReleaseHook = detail::hookIndex("applyPointerLockRelease");
constexpr std::size_t kApplyFullscreenDecisionHook = detail::hookIndex("applyFullscreenDecision");
constexpr std::size_t kApplyFullscreenReleaseHook = detail::hookIndex("applyFullscreenRelease");
constexpr std::size_t kApplyClipboardResultHook = detail::hookIndex("applyClipboardResult");

// Turns a weak reference into a usable record, or null if the record is gone or no longer open.
// The returned pointer keeps the record alive but does not keep it open: the mutex is released on
// return, so another thread may close it straight after. Code that depends on openness later must
// check again under the lock, as `postDecision` does.
std::shared_ptr<detail::RealmControl> liveControl(const std::weak_ptr<detail::RealmControl>& weak) {
    auto control = weak.lock();
    if (!control) {
        return nullptr;
    }
    std::lock_guard lock(control->mutex);
    return control->open ? control : nullptr;
}


// The empty test comes first, so the realm is only asked about a handle that holds something. A
// hook that is missing or is not a function makes the posted tasks below end quietly instead of
// throwing.
bool callable(Realm& realm, const ValueHandle& hook) {
    return !hook.empty() && realm.kind(hook) == ValueKind::Function;
}

// Posts `task` (run with the live record) to the record's completion port under its generation.
template <typename Task>
CompletionPostOutcome postToRealm(const std::weak_ptr<detail::RealmControl>& weak,
                                  const js_runtime::RealmGeneration* expected, Task task) {
    // Callable from any thread. `expected` null means whichever generation is current at the time
    // of posting; a non-null one must equal the current generation, or the post is refused.
    // Refused also covers a record that is gone, closed, or without a completion port.
    const auto control = weak.lock();
    if (!control) {
        return CompletionPostOutcome::Refused;
    }
    std::lock_guard lock(control->mutex);
    if (!control->open || !control->completionPort.has_value() ||
        (expected != nullptr && !(control->generation == *expected))) {
        return CompletionPostOutcome::Refused;
    }
    // The task captures the weak reference, not `control`, so a queued task does not prolong the
    // record's life. Openness is tested again when it runs, because the realm may close between
    // posting and running; the work is then dropped without an error, even though the post itself
    // was accepted.
    return control->completionPort->post(control->generation, [weak, task = std::move(task)](Realm& realm) mutable {
        if (const auto live = liveControl(weak)) {
            task(realm, *live);
        }
    });
}

// The decision hook of a pending request, with the request's element; nothing once it was settled.
CompletionPostOutcome postDecision(const std::weak_ptr<detail::RealmControl>& weak, std::uint64_t requestId,
                                   bool fullscreen, std::string_view decision) {
    // The `string_view` is captured without copying its characters. That is sound only because the
    // decision names passed in are string literals, which outlive any queued task. A caller
    // passing a view of temporary text would leave it dangling.
    return postToRealm(weak, nullptr, [requestId, fullscreen, decision](Realm& realm, detail::RealmControl& control) {
        ValueHandle hook;
        ValueHandle element;
        {
            // Hook and element are copied out under the lock, and the lock ends before the script
            // is called. The script may call back into `settle`, which takes the same mutex, so
            // calling the hook inside this block could block on itself.
            std::lock_guard lock(control.mutex);
            auto& table = fullscreen ? control.pendingFullscreen : control.pendingPointerLocks;
            const auto found = table.find(requestId);
            // The entry is looked up but not removed; only `settle` or the closing of the record
            // removes it. Two decisions for request 7 can therefore both be posted, and the second
            // does nothing if the entry was settled before it runs.
            if (!control.open || found == table.end()) {
                return;
            }
            hook = control.hooks[fullscreen ? kApplyFullscreenDecisionHook : kApplyPointerLockDecisionHook];
            element = found->second.element;
        }
        if (callable(realm, hook)) {
            // Ids in the table came through `requestIdArgument`, so they are at most 2^53 - 1 and
            // convert to a double without losing precision. The script gets back exactly the
            // number it passed in.
            const std::array<NativeValue, 3> arguments{static_cast<double>(requestId), element, decision};
            realm.callDiscardingResult(hook, arguments);
        }
    });
}

// Posts a release hook that takes no arguments. Unlike a decision it is tied to no request id, so
// the pending tables are not consulted and it runs whether or not a request is waiting.
CompletionPostOutcome postRelease(const std::weak_ptr<detail::RealmControl>& weak, std::size_t hookIndex) {
    return postToRealm(weak, nullptr, [hookIndex](Realm& realm, detail::RealmControl& control) {
        ValueHandle hook;
        {
            std::lock_guard lock(control.mutex);
            if (!control.open) {
                return;
            }
            hook = control.hooks[hookIndex];
        }
        if (callable(realm, hook)) {
            realm.callDiscardingResult(hook, {});
        }
    });
}

// Calls a hook at once on the current thread instead of posting it, so the caller learns whether
// it ran. Being noexcept, it reports every exception as Failed: those thrown by the script as well
// as those from locking or from the engine.
HookDelivery callLifecycleHook(const std::weak_ptr<detail::RealmControl>& weak, std::size_t hookIndex) noexcept {
    try {
        const auto control = liveControl(weak);
        if (!control) {
            return HookDelivery::Unavailable;
        }
        Realm* realm = nullptr;
        ValueHandle hook;
        {
            std::lock_guard lock(control->mutex);
            realm = control->realm;
            hook = control->hooks[hookIndex];
        }
        if (realm == nullptr || hook.empty() || !hook.valid()) {
            return HookDelivery::Unavailable;
        }
        // Thread ownership is tested before `kind` and the call, because both work on the realm. A
        // call from another thread gets WrongThread and never enters the engine; it is not
        // rerouted through the completion port.
        if (!realm->ownsCurrentThread()) {
            return HookDelivery::WrongThread;
        }
        if (realm->kind(hook) != ValueKind::Function) {
            return HookDelivery::Unavailable;
        }
        try {
            realm->callDiscardingResult(hook, {});
        } catch (...) {
            return HookDelivery::Failed;
        }
        return HookDelivery::Delivered;
    } catch (...) {
        return HookDelivery::Failed;
    }
}

// A request id argument: a number (else TypeError), whole and from 1 to 2^53 - 1 (else RangeError).
std::uint64_t requestIdArgument(const CallFrame& frame, std::size_t index, std::string_view family) {
    // The index is compared with the frame size first, so a missing argument gives the same
    // TypeError as one of the wrong kind. The string "5" is not converted to a number.
    if (index >= frame.size() || frame.argument(index).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, std::string(family) + " request id must be numeric");
    }
    const double value = frame.argument(index).number();
    // NaN and the infinities fail the finite test, 1.5 fails because truncating it gives 1, and 0
    // fails the lower bound. Checking all this before the cast matters, since converting an
    // out-of-range double to an integer is undefined behaviour.
    if (!std::isfinite(value) || std::trunc(value) != value || value < 1.0 ||
        value > static_cast<double>(kMaxHostRequestId)) {
        throw NativeError(NativeErrorKind::RangeError,
                          std::string(family) + " request id is outside the safe integer range");
    }
    return static_cast<std::uint64_t>(value);
}

// Used by the natives that start a request, where a closed realm must be visible to the script as
// an InvalidStateError. Exits, settlements and text-input reports use `liveControl` directly and
// return undefined instead.
std::shared_ptr<detail::RealmControl> requireOpen(const std::weak_ptr<detail::RealmControl>& weak) {
    auto control = liveControl(weak);
    if (!control) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    return control;
}

bool isKind(const CallFrame& frame, std::size_t index, ValueKind kind) {
    return index < frame.size() && frame.argument(index).kind() == kind;
}

// Inserts the pending entry for a new request; a pending id is refused and changes nothing.
js_runtime::Promise startPending(Realm& realm, detail::RealmControl& control, const ValueHandle& element,
                                 std::uint64_t id, bool fullscreen) {
    // The promise is created before the lock is taken, which keeps this engine call outside the
    // mutex. If the id turns out to be pending already, this new promise is simply dropped when
    // the exception leaves.
    js_runtime::Promise promise = realm.createPromise();
    std::lock_guard lock(control.mutex);
    auto& table = fullscreen ? control.pendingFullscreen : control.pendingPointerLocks;
    // `try_emplace` leaves an existing entry untouched, so the first request with an id keeps its
    // element and resolver and can still be settled after a duplicate was turned away.
    if (!table.try_emplace(id, detail::PendingHostRequest{element, promise.resolver}).second) {
        throw NativeError(NativeErrorKind::InvalidStateError, fullscreen ? "Fullscreen request id is already pending"
                                                                         : "Pointer-lock request id is already pending");
    }
    return promise;
}

// Registers the request, hands it to the host, and returns a promise that stays pending until
// `settle` is called with the same id. The activation flag is passed to the host without being
// judged here, unlike in `fullscreenRequest`.
NativeValue pointerLockRequest(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 3 || !isKind(frame, 2, ValueKind::Boolean)) {
        throw NativeError(NativeErrorKind::TypeError, "Pointer-lock request requires an element, id, and activation");
    }
    const std::uint64_t id = requestIdArgument(frame, 1, "Pointer-lock");
    const bool activation = frame.argument(2).boolean();
    const auto control = requireOpen(weak);
    Realm& realm = *frame.realm();
    // The entry must exist before the handler runs. A handler may decide at once, possibly from
    // another thread, and a decision whose task finds no entry is discarded, which would leave the
    // promise pending.
    const js_runtime::Promise promise = startPending(realm, *control, frame.argument(0).root(), id, false);
    std::function<void(const PointerLockRequest&, const PointerLockPort&)> handler;
    PointerLockRequest request{0, id, activation, {}};
    {
        // The handler is copied and called after the lock is released. It may use the port right
        // away, and the port takes this same mutex to post. The copy also stays callable if the
        // record's handler is replaced or cleared meanwhile.
        std::lock_guard lock(control->mutex);
        handler = control->pointerLockHandler;
        request.generation = control->generation;
    }
    const PointerLockPort port(weak);
    if (!handler) {
        (void)port.decide(id, PointerLockDecision::NativeCapabilityDenied);
    } else {
        // A host exception does not reach the script; it becomes a denial so that the promise
        // still gets an answer. If the handler had already decided before throwing, both decisions
        // are queued, and the later one has no effect once the entry is settled.
        try {
            handler(request, port);
        } catch (...) {
            (void)port.decide(id, PointerLockDecision::NativeCapabilityDenied);
        }
    }
    return promise.value;
}

// Leaves no pending entry and returns no promise. The request carries id 0, which no real request
// can have, since valid ids start at 1. With no handler, or one that throws, the release hook is
// posted so that the script is still told the lock has ended.
NativeValue pointerLockExit(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1) {
        throw NativeError(NativeErrorKind::TypeError, "Pointer-lock exit requires the locked element");
    }
    const auto control = liveControl(weak);
    if (!control) {
        return {};
    }
    std::function<void(const PointerLockRequest&, const PointerLockPort&)> handler;
    PointerLockRequest request{1, 0, false, {}};
    {
        std::lock_guard lock(control->mutex);
        handler = control->pointerLockHandler;
        request.generation = control->generation;
    }
    const PointerLockPort port(weak);
    if (!handler) {
        (void)port.release();
        return {};
    }
    try {
        handler(request, port);
    } catch (...) {
        (void)port.release();
    }
    return {};
}

// Serves both entering and leaving fullscreen. An exit also carries an id and gets a promise, so
// both go through the same pending table, and an id cannot be pending for an entry and an exit at
// once. The expected argument count is two for an exit and three for an entry.
NativeValue fullscreenRequest(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame, bool exit) {
    if (exit ? frame.size() != 2 : (frame.size() != 3 || !isKind(frame, 2, ValueKind::Boolean))) {
        throw NativeError(NativeErrorKind::TypeError, exit ? "Fullscreen exit requires the owning element and id"
                                                           : "Fullscreen request requires an element, id, and activation");
    }
    const std::uint64_t id = requestIdArgument(frame, 1, "Fullscreen");
    // An exit has no third argument. The `!exit` test short-circuits so that argument 2 is read
    // only when the size check above has shown it to exist.
    const bool activation = !exit && frame.argument(2).boolean();
    const auto control = requireOpen(weak);
    Realm& realm = *frame.realm();
    const ValueHandle element = frame.argument(0).root();
    const js_runtime::Promise promise = startPending(realm, *control, element, id, true);
    std::function<void(const FullscreenRequest&, const FullscreenPort&)> handler;
    bool enabled = false;
    FullscreenRequest request{static_cast<std::uint8_t>(exit ? 1 : 0), id, {}, element, activation};
    {
        std::lock_guard lock(control->mutex);
        handler = control->fullscreenHandler;
        enabled = control->fullscreenEnabled;
        request.generation = control->generation;
    }
    const FullscreenPort port(weak);
    // Enablement and activation play no part in an exit; without a host an exit simply succeeds.
    std::optional<FullscreenDecision> refusal;
    // The order decides which reason is reported. With fullscreen disabled and no activation the
    // answer is PermissionDenied; enabled but without activation it is ActivationDenied; with both
    // satisfied but no handler it is NativeCapabilityDenied. The host sees only requests that pass
    // all three.
    if (!exit && !enabled) {
        refusal = FullscreenDecision::PermissionDenied;
    } else if (!exit && !activation) {
        refusal = FullscreenDecision::ActivationDenied;
    } else if (!handler) {
        refusal = exit ? FullscreenDecision::Granted : FullscreenDecision::NativeCapabilityDenied;
    }
    // Even an immediate refusal goes through the port and arrives as a posted task. The script
    // therefore receives the promise first and learns every outcome by the same route, the
    // decision hook.
    if (refusal) {
        (void)port.decide(id, *refusal);
    } else {
        try {
            handler(request, port);
        } catch (...) {
            (void)port.decide(id, FullscreenDecision::NativeCapabilityDenied);
        }
    }
    return promise.value;
}

// The last step of a pointer-lock or fullscreen request: the script calls it with the id and a
// result, and the promise handed out earlier is settled. `fullscreen` selects the table, so the
// same number may be pending in both families without conflict.
NativeValue settle(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame, bool fullscreen) {
    if (frame.size() != 2) {
        throw NativeError(NativeErrorKind::TypeError, fullscreen ? "Fullscreen settlement requires an id and result"
                                                                 : "Pointer-lock settlement requires an id and result");
    }
    const std::uint64_t id = requestIdArgument(frame, 0, fullscreen ? "Fullscreen" : "Pointer-lock");
    const auto control = liveControl(weak);
    if (!control) {
        return {};
    }
    js_runtime::PromiseResolver resolver;
    {
        std::lock_guard lock(control->mutex);
        auto& table = fullscreen ? control->pendingFullscreen : control->pendingPointerLocks;
        const auto found = table.find(id);
        // An unknown or already settled id is ignored, so settling 7 twice affects the promise
        // only once.
        if (found == table.end()) {
            return {};
        }
        // The resolver is moved out and the entry erased under the lock, but the promise is
        // settled after the lock is released. This keeps the engine call outside the mutex and
        // frees the id for a new request.
        resolver = std::move(found->second.resolver);
        table.erase(found);
    }
    Realm& realm = *frame.realm();
    // The second argument chooses the outcome: null or undefined resolves the promise with
    // undefined, and any other value, even false or 0, rejects it with that value as the reason.
    const ValueKind kind = frame.argument(1).kind();
    if (kind == ValueKind::Null || kind == ValueKind::Undefined) {
        (void)resolver.resolveOnOwner(realm, NativeValue());
    } else {
        (void)resolver.rejectOnOwner(realm, NativeValue(frame.argument(1).root()));
    }
    return {};
}

// Unlike the lock and fullscreen requests, this makes no promise and records no pending entry. The
// id is only carried to the host and back to the result hook, so matching answers to requests, and
// spotting repeated ids, is left to the script.
NativeValue clipboardRequest(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 3 || !isKind(frame, 1, ValueKind::String) || !isKind(frame, 2, ValueKind::String)) {
        throw NativeError(NativeErrorKind::TypeError, "Clipboard request requires an id, operation, and owned text");
    }
    const std::uint64_t id = requestIdArgument(frame, 0, "Clipboard");
    const std::string operation = frame.argument(1).string();
    if (operation != "read" && operation != "write") {
        throw NativeError(NativeErrorKind::TypeError, "Clipboard operation is invalid");
    }
    const auto control = requireOpen(weak);
    ClipboardRequest request;
    request.id = id;
    request.operation = operation == "read" ? ClipboardOperation::Read : ClipboardOperation::Write;
    // The text argument must be a string for a read too, but only a write copies it into the
    // request. A read reaches the host with empty text.
    if (request.operation == ClipboardOperation::Write) {
        request.text = frame.argument(2).string();
    }
    std::function<void(const ClipboardRequest&, const ClipboardPort&)> handler;
    {
        std::lock_guard lock(control->mutex);
        handler = control->clipboardHandler;
        request.generation = control->generation;
    }
    // The port is bound to the generation stored in the request. An answer that arrives after the
    // record has moved on to another generation is refused instead of reaching a script that never
    // asked.
    const ClipboardPort port(weak, request.generation);
    if (!handler) {
        (void)port.complete(id, ClipboardResult{ClipboardStatus::Unavailable, {}});
        return {};
    }
    try {
        handler(request, port);
    } catch (...) {
        (void)port.complete(id, ClipboardResult{ClipboardStatus::Unavailable, {}});
    }
    return {};
}

NativeValue textInputFocusChanged(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame) {
    // The expected kinds in argument order: focused, secure, keyboard, return key, selection,
    // text. The size is compared before the loop, so the loop never reads past the frame, and it
    // stops at the first mismatch.
    constexpr std::array<ValueKind, 6> kinds = {ValueKind::Boolean, ValueKind::Boolean, ValueKind::String,
                                                ValueKind::String,  ValueKind::Boolean, ValueKind::Boolean};
    bool shaped = frame.size() == kinds.size();
    for (std::size_t i = 0; shaped && i < kinds.size(); ++i) {
        shaped = frame.argument(i).kind() == kinds[i];
    }
    if (!shaped) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Text-input focus requires focus, security, keyboard, return-key, selection, and text traits");
    }
    const bool focused = frame.argument(0).boolean();
    TextInputTraits traits;
    traits.secure = frame.argument(1).boolean();
    // Both names are parsed even for a blur, and an unrecognised one is rejected below. A blur
    // must therefore still send valid keyboard and return-key names, while its secure, selection
    // and text flags must all be false.
    const auto keyboard = parseTextInputKeyboard(frame.argument(2).string());
    const auto returnKey = parseTextInputReturnKey(frame.argument(3).string());
    traits.selection = frame.argument(4).boolean();
    traits.text = frame.argument(5).boolean();
    // A masked control never offers a selection to act on; a blurred one reports nothing.
    if (!keyboard || !returnKey || (focused && traits.secure && traits.selection) ||
        (!focused && (traits.secure || traits.selection || traits.text))) {
        throw NativeError(NativeErrorKind::TypeError, "Text-input focus traits are inconsistent");
    }
    traits.keyboard = *keyboard;
    traits.returnKey = *returnKey;
    // Arguments are checked before liveness, so a malformed report throws even when the realm is
    // closed, while a well-formed one then does nothing.
    const auto control = liveControl(weak);
    if (!control) {
        return {};
    }
    std::function<void(bool, const TextInputTraits&)> handler;
    {
        std::lock_guard lock(control->mutex);
        handler = control->textInputFocusHandler;
    }
    if (handler) {
        try {
            handler(focused, traits);
        } catch (...) {
            // A host handler's failure never reaches the script.
        }
    }
    return {};
}

// Takes exactly four numbers and passes them to the host unchanged, in the order x, y, width,
// height. Nothing is recorded and no answer is expected, so a missing handler simply means the
// report is dropped.
NativeValue textInputEditMenuRequested(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame) {
    bool shaped = frame.size() == 4;
    for (std::size_t i = 0; shaped && i < 4; ++i) {
        shaped = frame.argument(i).kind() == ValueKind::Number;
    }
    if (!shaped) {
        throw NativeError(NativeErrorKind::TypeError, "Edit-menu request requires an x, y, width, height anchor");
    }
    const TextInputEditMenuAnchor anchor{frame.argument(0).number(), frame.argument(1).number(),
                                         frame.argument(2).number(), frame.argument(3).number()};
    const auto control = liveControl(weak);
    if (!control) {
        return {};
    }
    std::function<void(const TextInputEditMenuAnchor&)> handler;
    {
        std::lock_guard lock(control->mutex);
        handler = control->editMenuHandler;
    }
    if (handler) {
        try {
            handler(anchor);
        } catch (...) {
            // A host handler's failure never reaches the script.
        }
    }
    return {};
}

} // namespace

// The switch has no default, so a value outside the enumeration falls through to an empty view,
// which `decide` treats as invalid. The names are literals because `postDecision` keeps only a
// view of them, and the script receives these exact strings.
std::string_view pointerLockDecisionName(PointerLockDecision decision) noexcept {
    switch (decision) {
    case PointerLockDecision::Granted: return "granted";
    case PointerLockDecision::ActivationDenied: return "activation-denied";
    case PointerLockDecision::NativeCapabilityDenied: return "native-capability-denied";
    case PointerLockDecision::WrongDocument: return "wrong-document";
    }
    return {};
}

std::string_view fullscreenDecisionName(FullscreenDecision decision) noexcept {
    switch (decision) {
    case FullscreenDecision::Granted: return "granted";
    case FullscreenDecision::PermissionDenied: return "permission-denied";
    case FullscreenDecision::ActivationDenied: return "activation-denied";
    case FullscreenDecision::NativeCapabilityDenied: return "native-capability-denied";
    case FullscreenDecision::WrongDocument: return "wrong-document";
    }
    return {};
}

// Used twice for each result: `ClipboardPort::complete` calls it first to reject an invalid
// status, and the posted task calls it again to give the script the name.
std::string_view clipboardStatusName(ClipboardStatus status) noexcept {
    switch (status) {
    case ClipboardStatus::Success: return "success";
    case ClipboardStatus::Unavailable: return "unavailable";
    case ClipboardStatus::InvalidText: return "invalid-text";
    case ClipboardStatus::TooLarge: return "too-large";
    }
    return {};
}

// -- pointer lock
std::uint32_t RealmPointerLockSink::decide(std::uint64_t requestId, PointerLockDecision decision) {
    // An invalid decision throws here, on the host's calling thread, before anything is posted.
    // The returned number is the `CompletionPostOutcome` cast to an integer; it tells whether the
    // post was accepted, not whether the hook ran.
    const std::string_view name = pointerLockDecisionName(decision);
    if (name.empty()) {
        throw std::invalid_argument("Pointer-lock decision is invalid");
    }
    return static_cast<std::uint32_t>(postDecision(control_, requestId, false, name));
}

std::uint32_t RealmPointerLockSink::release() {
    return static_cast<std::uint32_t>(postRelease(control_, kApplyPointerLockReleaseHook));
}

bool RealmPointerLockSink::open() const { return detail::realmPortOpen(control_); }

PointerLockPort::PointerLockPort(std::weak_ptr<detail::RealmControl> control)
    : sink_(std::make_shared<RealmPointerLockSink>(std::move(control))) {}

// A port without a sink counts as closed. The catch is needed because the function is noexcept
// while the sink's `open` makes no such promise; an exception would otherwise end the program.
bool PointerLockPort::open() const noexcept {
    try {
        return sink_ && sink_->open();
    } catch (...) {
        return false;
    }
}

// -- fullscreen
bool FullscreenPort::open() const noexcept { return detail::realmPortOpen(control_); }

CompletionPostOutcome FullscreenPort::decide(std::uint64_t requestId, FullscreenDecision decision) const {
    // Id 0 is refused because requests from the script start at 1. An id in range that is not
    // pending passes this check and is posted, and the task then finds no entry and does nothing.
    if (requestId == 0 || requestId > kMaxHostRequestId) {
        throw std::invalid_argument("Fullscreen request id is outside the safe integer range");
    }
    const std::string_view name = fullscreenDecisionName(decision);
    if (name.empty()) {
        throw std::invalid_argument("Fullscreen decision is invalid");
    }
    return postDecision(control_, requestId, true, name);
}

CompletionPostOutcome FullscreenPort::release() const { return postRelease(control_, kApplyFullscreenReleaseHook); }

// -- lifecycle
bool LifecyclePort::open() const noexcept { return detail::realmPortOpen(control_); }

HookDelivery LifecyclePort::dispatchPageHide() const noexcept { return callLifecycleHook(control_, kDispatchPageHideHook); }

// Runs the same hook that a pointer-lock release posts, but synchronously, so it must be called on
// the realm's owner thread and returns after the hook has finished.
HookDelivery LifecyclePort::releaseInteractiveState() const noexcept {
    return callLifecycleHook(control_, kApplyPointerLockReleaseHook);
}

// -- clipboard
bool ClipboardPort::open() const noexcept {
    try {
        const auto control = control_.lock();
        if (!control) {
            return false;
        }
        std::lock_guard lock(control->mutex);
        // Stricter than the other ports' test, because the generation must match as well. A
        // clipboard port kept from an earlier generation reads as closed even while the current
        // one is open.
        return control->open && control->generation == generation_ && control->completionPort.has_value() &&
               control->completionPort->open();
    } catch (...) {
        return false;
    }
}

// Cleans up the host's result before posting it. Problems with the text turn into a status the
// script can read, while a bad id or status is a host programming error and throws before anything
// is posted.
CompletionPostOutcome ClipboardPort::complete(std::uint64_t requestId, ClipboardResult result) const {
    if (!validRequestId(requestId)) {
        throw std::invalid_argument("Clipboard request id is outside the safe integer range");
    }
    const std::string_view status = clipboardStatusName(result.status);
    if (status.empty()) {
        throw std::invalid_argument("Clipboard status is invalid");
    }
    // Text survives only with Success, so a failed read cannot pass text to the script. The size
    // is counted in bytes, and exactly `kMaxTextBytes` is still accepted. It is tested before the
    // encoding, so oversized text is reported as TooLarge without being scanned.
    if (result.status != ClipboardStatus::Success) {
        result.text.clear();
    } else if (result.text.size() > kMaxTextBytes) {
        result = ClipboardResult{ClipboardStatus::TooLarge, {}};
    } else if (!os::strictUtf8(result.text)) {
        result = ClipboardResult{ClipboardStatus::InvalidText, {}};
    }
    return postToRealm(control_, &generation_,
                       [requestId, result = std::move(result)](Realm& realm, detail::RealmControl& control) {
                           ValueHandle hook;
                           {
                               std::lock_guard lock(control.mutex);
                               hook = control.hooks[kApplyClipboardResultHook];
                           }
                           if (callable(realm, hook)) {
                               const std::array<NativeValue, 3> arguments{
                                   static_cast<double>(requestId), clipboardStatusName(result.status), result.text};
                               realm.callDiscardingResult(hook, arguments);
                           }
                       });
}

namespace {

// A script count as unsigned, clamped: not a number or negative is 0.
std::uint64_t countOf(Realm& realm, const ValueHandle& value) {
    return value.empty() ? 0 : detail::clampToUint64(realm.toNumber(value));
}

} // namespace

// Combines counts kept in the control record with counts asked of the script. A closed record
// gives an all-default snapshot. Exceptions thrown by the script hooks are not caught here and
// reach the caller.
DomCoreResourceSnapshot DomCoreRealmState::resourceSnapshot() const {
    DomCoreResourceSnapshot snapshot;
    Realm* realm = nullptr;
    ValueHandle hook;
    ValueHandle svgStats;
    std::uint64_t pendingLocks = 0;
    {
        // Handles and native counts are collected in one locked step, and the script is called
        // only after the lock is released, since a hook may re-enter natives that take the same
        // mutex.
        std::lock_guard lock(control().mutex);
        if (!control().open || control().realm == nullptr) {
            return snapshot;
        }
        realm = control().realm;
        hook = control().hooks[detail::hookIndex("resourceSnapshot")];
        svgStats = control().hooks[detail::hookIndex("svgImageDocumentStats")];
        pendingLocks = control().pendingPointerLocks.size();
        detail::fillImageSnapshot(control(), snapshot);
    }
    // Without the script hook a fresh snapshot is returned, so the image counts just filled in are
    // discarded as well. This test precedes the thread check, so a wrong-thread call throws only
    // when there is a hook to call.
    if (hook.empty()) {
        return DomCoreResourceSnapshot{};
    }
    if (!realm->ownsCurrentThread()) {
        throw std::logic_error("DomCore resource snapshot requires the realm owner thread");
    }
    if (!hook.valid() || realm->kind(hook) != ValueKind::Function) {
        return DomCoreResourceSnapshot{};
    }
    const ValueHandle counts = realm->call(hook, {});
    // Reads one slot of the array returned by the hook. If the hook returned something other than
    // an object, every slot reads as 0. The indices below form a contract with the script:
    // reordering its array would silently swap the counts.
    const auto element = [&](unsigned long index) {
        return realm->kind(counts) == ValueKind::Object ? countOf(*realm, realm->arrayElement(counts, index)) : 0;
    };
    snapshot.activeEventListeners = element(0);
    // Takes the larger of the native and script counts, not their sum, so a request known to both
    // sides is not counted twice. For example, 1 native entry and a script count of 2 give 2.
    snapshot.pendingPointerLockRequests = std::max(pendingLocks, element(1));
    snapshot.pointerLocked = element(2) != 0;
    snapshot.resizeObservers = element(3);
    snapshot.mediaQueryLists = element(4);
    // The SVG figures are optional. If this hook is missing or does not return an object, its four
    // fields keep their defaults and the rest of the snapshot is still returned.
    if (!svgStats.empty() && realm->kind(svgStats) == ValueKind::Function) {
        const ValueHandle stats = realm->call(svgStats, {});
        if (realm->kind(stats) == ValueKind::Object) {
            snapshot.svgImageDocuments = countOf(*realm, realm->property(stats, "documents"));
            snapshot.svgImageDocumentBytes = countOf(*realm, realm->property(stats, "documentBytes"));
            snapshot.svgImageLeases = countOf(*realm, realm->property(stats, "leases"));
            snapshot.svgImageElementLeases = countOf(*realm, realm->property(stats, "imageLeases"));
        }
    }
    return snapshot;
}

// The generation is read under the lock and fixed in the port for good. A host that keeps the port
// across a generation change must ask for a new one, because the old one will refuse to post.
ClipboardPort DomCoreRealmState::clipboardPort() const {
    std::lock_guard lock(control().mutex);
    return ClipboardPort(control_, control().generation);
}

namespace detail {

// Shared by the pointer-lock, fullscreen and lifecycle ports. True describes only the moment of
// the call, since the realm may close right after; the outcome of the post itself is what settles
// the matter.
bool realmPortOpen(const std::weak_ptr<detail::RealmControl>& weak) noexcept {
    try {
        const auto control = weak.lock();
        if (!control) {
            return false;
        }
        std::lock_guard lock(control->mutex);
        return control->open && control->completionPort.has_value() && control->completionPort->open();
    } catch (...) {
        return false;
    }
}


// Maps a script-side member name to its native. An empty optional means the name is not handled
// here, which differs from a native that returned undefined: that comes back as an optional
// holding an undefined value.
std::optional<NativeValue> hostRequestNative(std::string_view member, const std::weak_ptr<RealmControl>& weak,
                                             const CallFrame& frame) {
    if (member == "pointerLockRequest") return pointerLockRequest(weak, frame);
    if (member == "pointerLockExit") return pointerLockExit(weak, frame);
    if (member == "pointerLockSettle") return settle(weak, frame, false);
    if (member == "fullscreenRequest") return fullscreenRequest(weak, frame, false);
    if (member == "fullscreenExit") return fullscreenRequest(weak, frame, true);
    if (member == "fullscreenSettle") return settle(weak, frame, true);
    if (member == "clipboardRequest") return clipboardRequest(weak, frame);
    if (member == "textInputFocusChanged") return textInputFocusChanged(weak, frame);
    if (member == "textInputEditMenuRequested") return textInputEditMenuRequested(weak, frame);
    return std::nullopt;
}

// Drops every host handler and every pending request, resolvers included, without settling their
// promises. It takes no lock itself. The text-input focus handler is moved out and returned
// instead of being destroyed, so the caller can still use it after the record has let go of it.
std::function<void(bool, const TextInputTraits&)> releaseHostRequests(RealmControl& control) noexcept {
    control.pointerLockHandler = nullptr;
    control.fullscreenHandler = nullptr;
    control.clipboardHandler = nullptr;
    control.editMenuHandler = nullptr;
    control.cursorImageHandler = nullptr;
    control.cursorKeywordHandler = nullptr;
    control.pendingPointerLocks.clear();
    control.pendingFullscreen.clear();
    return std::exchange(control.textInputFocusHandler, nullptr);
}

} // namespace detail

} // namespace tovarin::dom_core
