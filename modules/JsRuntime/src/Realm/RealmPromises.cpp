// Promises that native code creates and settles, promise-returning native functions, and native
// observers of script promises.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;
using facebook::jsi::Value;

// The status is held as an integer and moves from Pending to Queued to Settled for a posted
// settlement, or straight from Pending to Settled on the owner thread. Queued returns to Pending
// if posting throws and becomes Abandoned if the post is refused.
constexpr auto kPending = static_cast<std::uint32_t>(PromiseSettleState::Pending);
constexpr auto kQueued = static_cast<std::uint32_t>(PromiseSettleState::Queued);
constexpr auto kSettled = static_cast<std::uint32_t>(PromiseSettleState::Settled);
constexpr auto kAbandoned = static_cast<std::uint32_t>(PromiseSettleState::Abandoned);

// Takes the status that made a claim fail. Queued and Settled both report AlreadySettled, since in
// either case another call owns the outcome.
PromiseSettleResult failedClaim(std::uint32_t observed) noexcept {
    return observed == kAbandoned ? PromiseSettleResult::Unavailable : PromiseSettleResult::AlreadySettled;
}

// The work item an off-thread settlement posts. Copyable, as completions are.
struct SettleCompletion {
    // This copy shares ownership of the PromiseState, keeping the rooted functions alive until the
    // completion is gone, even if the caller drops its own resolver.
    PromiseResolver resolver;
    NativeValue value;
    bool reject = false;

    // Runs with the realm at hand, so the engine is not touched by the thread that called settle.
    // The status becomes Settled even when the call throws, so a failed delivery is not retried.
    void operator()(Realm& realm) const {
        detail::PromiseState& state = *resolver.state();
        try {
            (void)realm.call(reject ? state.rejectFunction : state.resolveFunction, std::span(&value, 1));
        } catch (...) {
            state.status.store(kSettled);
            throw;
        }
        state.status.store(kSettled);
    }
};

// Filled by the executor the Promise constructor runs synchronously.
struct Capture {
    // Both stay empty until the executor runs, which lets createPromise detect that it did not.
    std::optional<jsi::Function> resolve;
    std::optional<jsi::Function> reject;
};

struct PromiseRoots {
    ValueHandle promise;
    ValueHandle resolve;
    ValueHandle reject;
};

// The rooted handles hold their own copies: engine values must not outlive the call in a capture
// the engine may keep until it is torn down.
class CaptureRelease {
public:
    // Keeps only a reference, so it must be declared after the owner of the capture and is then
    // destroyed before it. The destructor empties the capture on every way out of createPromise,
    // exceptions included.
    explicit CaptureRelease(Capture& capture) noexcept : capture_(capture) {}
    ~CaptureRelease() {
        capture_.resolve.reset();
        capture_.reject.reset();
    }
    CaptureRelease(const CaptureRelease&) = delete;
    CaptureRelease& operator=(const CaptureRelease&) = delete;

private:
    Capture& capture_;
};

constexpr const char* kRejectedWithoutReason = "Observed promise rejected without a reason";

// Tries a string message property first, then the reason's own string form, then a fixed text, so
// the result is never empty. An object with message "boom" gives "boom"; one whose message is the
// number 5 falls through to toString.
std::string describeRejection(const CallFrame& frame, PropertyAtom messageAtom) {
    if (frame.size() == 0) {
        return kRejectedWithoutReason;
    }
    const ValueView reason = frame.argument(0);
    std::string description;
    if (reason.kind() == ValueKind::Object) {
        // Reading the property can run a script getter that throws. That failure is swallowed so
        // that the next way of describing the reason gets its turn.
        try {
            const ScopedValue message = reason.property(messageAtom);
            if (message.view().kind() == ValueKind::String) {
                description = message.view().string();
            }
        } catch (const std::exception&) {
            description.clear();
        }
    }
    if (description.empty()) {
        try {
            description = reason.toString();
        } catch (const std::exception&) {
            description = "Observed promise rejected with a reason that could not be described";
        }
    }
    if (description.empty()) {
        description = kRejectedWithoutReason;
    }
    return description;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// resolver

bool PromiseResolver::pending() const noexcept {
    // Only a snapshot: another thread may claim the promise right after the load. The result of
    // settle is what tells a caller whether it won.
    return state_ && state_->status.load() == kPending;
}

// Claims the promise, then posts the work to the realm's port. Queued means the post was accepted,
// not that script has seen the value yet.
PromiseSettleResult PromiseResolver::settle(NativeValue value, bool reject) const {
    if (!state_) {
        return PromiseSettleResult::Unavailable;
    }
    std::uint32_t observed = kPending;
    // The exchange lets one of several competing callers through. A loser finds the status it met
    // in observed.
    if (!state_->status.compare_exchange_strong(observed, kQueued)) {
        return failedClaim(observed);
    }
    try {
        CompletionPort::Completion completion = SettleCompletion{*this, std::move(value), reject};
        if (state_->port.post(state_->generation, std::move(completion)) == CompletionPostOutcome::Posted) {
            return PromiseSettleResult::Queued;
        }
    } catch (...) {
        // Gives the claim back so that a later settle can try again; value was already moved from,
        // so the caller has to supply it anew.
        state_->status.store(kPending);
        throw;
    }
    // A refused post is final: pending() now gives false and later attempts get Unavailable
    // through failedClaim.
    state_->status.store(kAbandoned);
    return PromiseSettleResult::Unavailable;
}

// Settles at once, without the port. The realm checks come before the claim, so a call with the
// wrong realm leaves the promise pending for the right one.
PromiseSettleResult PromiseResolver::settleOnOwner(Realm& realm, NativeValue value, bool reject) const {
    realm.requireOwnerThread();
    detail::RealmState& realmState = realm.state();
    if (!state_ || state_->realmId != realm.id() || state_->generation != realm.generation()) {
        return PromiseSettleResult::Unavailable;
    }
    // Ids and generations repeat across runtimes: the functions must be rooted in this very realm.
    const std::shared_ptr<detail::ValueRoot>& root = state_->resolveFunction.root();
    // Compares the identity of the completion objects. If the root's realm is gone, the weak
    // pointer locks to null and does not match.
    if (!root || root->completion.lock() != realmState.completion) {
        return PromiseSettleResult::Unavailable;
    }
    std::uint32_t observed = kPending;
    // Goes directly to Settled before any script runs, so a nested attempt from that script gets
    // AlreadySettled. An exception below does not reopen the promise.
    if (!state_->status.compare_exchange_strong(observed, kSettled)) {
        return failedClaim(observed);
    }
    const ValueHandle& function = reject ? state_->rejectFunction : state_->resolveFunction;
    detail::invokeJs(
        realmState, DiagnosticPhase::NativeCompletion, {},
        [&] {
            const detail::GuestNativeTimeSuspension suspended; // script time is not native time
            jsi::Runtime& rt = realmState.runtime();
            const Value argument = realmState.materialize(value);
            const jsi::Function callee = realmState.value(function).asObject(rt).asFunction(rt);
            (void)callee.call(rt, argument);
        },
        true);
    return PromiseSettleResult::Settled;
}

// ---------------------------------------------------------------------------------------------
// realm

Promise Realm::createPromise() {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    jsi::Runtime& rt = state.runtime();

    // Shared because the executor closure holds it too and the engine may keep that closure after
    // this method returns.
    auto capture = std::make_shared<Capture>();
    const CaptureRelease release(*capture);
    const jsi::Function executor = jsi::Function::createFromHostFunction(
        rt, jsi::PropNameID::forAscii(rt, "promiseExecutor"), 2,
        [capture](jsi::Runtime& runtime, const Value&, const Value* arguments, std::size_t count) -> Value {
            if (count != 2 || !arguments[0].isObject() || !arguments[1].isObject()) {
                throw std::runtime_error("Promise executor did not receive resolvers");
            }
            // Both arguments are converted before either is stored, so a failure on the second
            // leaves the capture empty rather than half filled.
            jsi::Function resolve = arguments[0].getObject(runtime).asFunction(runtime);
            jsi::Function reject = arguments[1].getObject(runtime).asFunction(runtime);
            capture->resolve = std::move(resolve);
            capture->reject = std::move(reject);
            return Value::undefined();
        });

    PromiseRoots roots = detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            const jsi::Function constructor = state.intrinsics.promise->getObject(rt).asFunction(rt);
            Value promise = constructor.callAsConstructor(rt, executor);
            if (!capture->resolve || !capture->reject) {
                throw std::runtime_error("Promise executor did not run synchronously");
            }
            PromiseRoots made;
            made.promise = state.root(std::move(promise));
            made.resolve = state.root(Value(rt, *capture->resolve));
            made.reject = state.root(Value(rt, *capture->reject));
            return made;
        },
        true);

    // The port lets other threads post without the realm, while the id and generation let a
    // settlement be matched to the realm that made the promise.
    auto shared = std::make_shared<detail::PromiseState>();
    shared->port = CompletionPort(state.completion);
    shared->realmId = state.realmId;
    shared->generation = state.realmGeneration;
    shared->resolveFunction = std::move(roots.resolve);
    shared->rejectFunction = std::move(roots.reject);
    return Promise{std::move(roots.promise), PromiseResolver(std::move(shared))};
}

ValueHandle Realm::createPromiseFunction(std::string name, std::size_t parameterCount,
                                         std::function<NativeValue(const CallFrame&)> callable) {
    return createNativeFunction(std::move(name), parameterCount, std::move(callable), true);
}

// Works with any object or function that has a callable then, and returns false for other values.
// True means the handlers were passed to then, not that the promise has settled.
bool Realm::observePromise(const ValueHandle& promise, std::function<void()> onFulfilled,
                           std::function<void(std::string)> onRejected) {
    requireExecutionAllowed();
    if (!onFulfilled || !onRejected) {
        throw std::invalid_argument("Promise observation needs both settlement callbacks");
    }
    const ValueKind promiseKind = kind(promise);
    if (promiseKind != ValueKind::Object && promiseKind != ValueKind::Function) {
        return false;
    }
    // Read now, so that a replaced `then` (the traced one included) is the one used.
    const ValueHandle then = property(promise, std::string_view("then"));
    if (kind(then) != ValueKind::Function) {
        return false;
    }
    // Interned up front and captured by value, so the rejection handler needs no access to the
    // realm to find the message property.
    const PropertyAtom messageAtom = intern("message");
    const ValueHandle fulfilled =
        createFunction("tovarinObservedPromiseFulfilled", 1, [callback = std::move(onFulfilled)](const CallFrame&) {
            callback();
            return NativeValue();
        });
    const ValueHandle rejected = createFunction(
        "tovarinObservedPromiseRejected", 1,
        [callback = std::move(onRejected), messageAtom](const CallFrame& frame) {
            callback(describeRejection(frame, messageAtom));
            return NativeValue();
        });
    // The order is that of then's parameters: fulfilment first, rejection second. Whatever then
    // returns is dropped, while an exception from it reaches the caller.
    const NativeValue handlers[] = {NativeValue(fulfilled), NativeValue(rejected)};
    (void)callWithThis(then, promise, handlers);
    return true;
}

} // namespace tovarin::js_runtime
