#pragma once

// One script global environment on its own engine instance, bound for life to the thread that
// created it. Operations not marked "any thread" throw std::logic_error "Realm accessed from a
// non-owner thread" elsewhere. Everything that may run script goes through one guarded entry:
// script failures leave the outermost entry as JsException (inside script they reach the calling
// script unchanged), and the outermost entry ends with a microtask checkpoint.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/EventLoopWait.h"
#include "tovarin/js_runtime/FramePump.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/RealmTermination.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"
#include "tovarin/js_runtime/ValueHandle.h"
// properties, number properties, buffers and scratch
#include "tovarin/js_runtime/BorrowedBytes.h"
#include "tovarin/js_runtime/ConversionScratch.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/PropertyAtom.h"
// evaluation, metrics and sampling profile, clone and transfer
#include "tovarin/js_runtime/ClonePacket.h"
#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/RealmMetrics.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace facebook::jsi {
class Runtime;
}

namespace tovarin::js_runtime {

class JsRuntime;

namespace detail {
struct RealmState;
struct RealmAccess;
struct RuntimeServices;
struct HostModulePlan;
} // namespace detail

class Realm {
public:
    // Only JsRuntime::createRealm constructs realms.
    Realm(std::shared_ptr<const detail::RuntimeServices> services, std::shared_ptr<const detail::HostModulePlan> plan,
          std::uint64_t realmId, std::uint64_t generation, RealmOptions options);
    // On the owner thread only; elsewhere the process ends.
    ~Realm();
    Realm(const Realm&) = delete;
    Realm& operator=(const Realm&) = delete;
    Realm(Realm&&) = delete;
    Realm& operator=(Realm&&) = delete;

    // -- identity and configuration (any thread)
    [[nodiscard]] std::uint64_t id() const noexcept;
    [[nodiscard]] std::string_view name() const noexcept;
    [[nodiscard]] RealmGeneration generation() const noexcept;
    [[nodiscard]] HeapLimits configuredHeapLimits() const noexcept;
    [[nodiscard]] std::uint64_t configuredYoungGenerationBytes() const noexcept;
    [[nodiscard]] std::string_view heapSnapshotPath() const noexcept;
    [[nodiscard]] CompletionPort completionPort() const;
    [[nodiscard]] bool ownsCurrentThread() const noexcept;
    void requireOwnerThread() const;
    // The owner-thread check, then "Realm execution has terminated" when termination was requested
    // and no script of this realm is running.
    void requireExecutionAllowed() const;

    // Owner. After termination was requested only while script is on the stack.
    facebook::jsi::Runtime& rawJsiRuntime();

    // -- handles: exact accessors (no script) and conversions by script rules
    [[nodiscard]] ValueKind kind(const ValueHandle& value) const;
    [[nodiscard]] bool boolean(const ValueHandle& value) const;
    [[nodiscard]] double number(const ValueHandle& value) const;
    [[nodiscard]] std::string string(const ValueHandle& value) const;
    [[nodiscard]] bool strictlyEquals(const ValueHandle& a, const ValueHandle& b) const;
    // The length of a script array (not a proxy of one); nothing for any other value.
    [[nodiscard]] std::optional<std::size_t> arrayLength(const ValueHandle& value) const;
    [[nodiscard]] bool toBoolean(const ValueHandle& value) const;
    [[nodiscard]] double toNumber(const ValueHandle& value) const;
    [[nodiscard]] std::string toString(const ValueHandle& value) const;

    // -- creating plain values
    [[nodiscard]] ValueHandle createObject();
    [[nodiscard]] ValueHandle createNullPrototypeObject();
    [[nodiscard]] ValueHandle createObject(const ValueHandle& prototype);
    [[nodiscard]] ValueHandle createString(std::string_view utf8);
    // `value` points to an engine value owned elsewhere (a view's); the copy is rooted.
    [[nodiscard]] ValueHandle rootView(const void* value);

    // -- views (the borrowed value as an engine value pointer)
    [[nodiscard]] ValueKind viewKind(const void* value) const;
    [[nodiscard]] bool viewBoolean(const void* value) const;
    [[nodiscard]] bool viewToBoolean(const void* value) const;
    [[nodiscard]] double viewNumber(const void* value) const;
    [[nodiscard]] double viewToNumber(const void* value) const;
    [[nodiscard]] std::string viewString(const void* value, bool convert) const;
    [[nodiscard]] ScopedValue viewToStringValue(const void* value);
    [[nodiscard]] std::optional<std::size_t> viewArrayLength(const void* value) const;
    [[nodiscard]] bool viewStrictlyEquals(const void* value, const ValueHandle& other) const;
    [[nodiscard]] bool viewInstanceOf(const void* value, const ValueHandle& constructor) const;

    // -- calls into script (this-value undefined unless given)
    ScopedValue callScoped(const ValueHandle& function, std::span<const NativeValue> arguments);
    ValueHandle call(const ValueHandle& function, std::span<const NativeValue> arguments);
    ValueHandle callWithThis(const ValueHandle& function, const ValueHandle& thisValue,
                             std::span<const NativeValue> arguments);
    // The result unrooted, for a caller that only reads it.
    ScopedValue callWithThisScoped(const ValueHandle& function, const ValueHandle& thisValue,
                                   std::span<const NativeValue> arguments);
    void callDiscardingResult(const ValueHandle& function, std::span<const NativeValue> arguments);
    ScopedValue viewCallWithThis(const void* function, const void* thisValue);

    // -- diagnostics and errors
    // A script error of `kind` (Error, TypeError, RangeError, or an Error named after the kind).
    [[nodiscard]] ValueHandle createError(NativeErrorKind kind, std::string_view message);
    // Any thread: a sink stamped with this realm's id and name; usable after the realm is gone.
    [[nodiscard]] std::function<void(const Diagnostic&)> diagnosticSink() const;
    // The record of a script error thrown by `callback`, not emitted; empty when nothing was thrown.
    std::optional<Diagnostic> captureException(const std::function<void()>& callback, bool checkpointAfter);
    [[nodiscard]] Diagnostic diagnosticForException(const ValueHandle& exception) const;

    // ---- event loop: session control, completions, watchdog and termination, frame pump ----

    // Any thread: the session's shared pause control; empty when the realm has none.
    [[nodiscard]] std::shared_ptr<SessionExecutionControl> sessionExecutionControl() const;

    // Owner: the external wake bits gathered since the last take (cleared by taking them).
    [[nodiscard]] std::uint32_t takeExternalWakeBits();
    // Owner: engine work is pending or completions are queued (deferred ones included).
    [[nodiscard]] bool hasReadyNativeCompletions() const;
    // Owner: queues a script callback as a message task of this realm instance; dropped silently
    // when the port is closed.
    void postMessageTask(ValueHandle callback);

    // Owner: the rejections the realm would report as unhandled go to `notify` instead. It is called
    // at the end of each microtask drain that has news with two arrays: the promises rejected
    // without a handler since the last drain, each followed by its reason, and the promises handed
    // over earlier that have been given a handler since. Its exceptions are dropped. An empty
    // handle gives the reports back to the realm.
    void setPromiseRejectionNotifier(const ValueHandle& notify);
    // Owner: an exception that escapes a timer, an animation-frame callback or a microtask is first
    // given to `dispatch` (the thrown value, the file, line and column the engine saw); when it
    // answers true the page handled it and no diagnostic is emitted. Its exceptions are dropped.
    // An empty handle removes it; it goes with the host modules.
    void setUncaughtExceptionDispatcher(const ValueHandle& dispatch);
    // Owner: `observer` runs at the end of each microtask checkpoint, that is after each task and
    // its microtasks, until it is removed. It must not run script; its exceptions are dropped.
    std::uint64_t addCheckpointObserver(std::function<void()> observer);
    void removeCheckpointObserver(std::uint64_t id) noexcept;
    // Owner: false only for a promise that has no reaction attached.
    [[nodiscard]] bool promiseHasHandler(const ValueHandle& value) const;
    // Owner: reports `reason` as the realm reports a rejection nobody handled.
    void reportUnhandledRejection(const ValueHandle& reason);

    // Owner, outside script: 1 to 4,294,967,295 ms; the next outermost entry arms with it.
    void setWatchdogTimeout(std::chrono::milliseconds timeout);
    // Owner: the steps run (in order, the second only when the first ran into the watchdog
    // again) before the next outermost entry after script was interrupted. `fallback` may be empty.
    void setWatchdogRecoveryCallback(const ValueHandle& recover, const ValueHandle& fallback);
    // Any thread.
    [[nodiscard]] RealmTerminationPort terminationPort() const;
    // Any thread: terminates the realm for good and closes its completion port.
    void requestTermination(RealmTerminationCause cause);
    [[nodiscard]] bool terminationRequested() const noexcept;
    // Owner: termination was requested, or the engine is terminated or past its deadline.
    [[nodiscard]] bool executionTerminating() const;

    // Owner, outside script: one pump of microtasks, mailbox, timers and animation frames within
    // the realm's per-pump limits. Does nothing while a session pause reason is set.
    FramePumpResult pumpFrame();
    FramePumpResult pumpFrame(FramePumpOptions options);
    // Owner, outside script; under the active pump's budget or a fresh one.
    void drainMicrotasks();
    // Returns the number of completions run.
    std::uint64_t drainMailbox();
    // Owner, outside script, once the page has been used (after its first frame, at an idle
    // moment): writes the code cache again for the scripts whose stored entry lacks the functions
    // compiled since their top-level run. Later calls do nothing. Returns the entries queued.
    std::size_t writeCodeCacheAfterFirstUse();
    // Owner, outside script, while the page idles: collects the heap as fully as the engine can,
    // as under memory pressure, so that the pages it frees go back to the system.
    IdleCollection collectGarbageWhileIdle();
    // Owner, outside script, once a frame is handed over: collects the young generation when what
    // the last frame allocated would fill it during the next, so that the collection falls between
    // frames instead of in the next frame's script. True when one ran.
    bool collectBetweenFrames();

    // ---- end of event loop ----

    // ---- timers, animation frames and the worker event-loop wait ----
    // Owner: only changes whether requestAnimationFrame admits more callbacks than the held-frame
    // limit; queued callbacks neither run nor go.
    void setAnimationFramesHeld(bool held);
    // Owner (no termination or pause check).
    [[nodiscard]] bool hasAnimationFrameCallbacks() const;
    // Owner: the earliest timer deadline in steady-clock time (paused time added back; the largest
    // time point while paused or for a timer that never fires); empty with no timer.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextTimerDeadline() const;
    // Owner, outside script and pumps: blocks until there is event-loop work, a timer is due, `stop`
    // is asked to stop or the completion port is closed. While a pause reason is set it returns
    // only for a stop or a closed port. Refuses realms built with a clock of their own.
    EventLoopWaitResult waitForEventLoopWork(std::stop_token stop);
    // ---- end of timers, animation frames and the worker event-loop wait ----

    // ---- native functions and native objects ----
    // None of these enters script; they work on a terminated or paused realm, except that
    // createNativeFunction refuses a terminated one outside script.

    // Owner: a script function (its `name` and `length` as given) whose calls, also with `new`, run
    // `callback`. A NativeError thrown by the callback becomes a script error of its kind; other
    // exceptions reach script as an Error with their text. With `promiseReturning` every failure
    // returns a rejected promise instead.
    [[nodiscard]] ValueHandle createNativeFunction(std::string name, std::size_t parameterCount,
                                                   std::function<NativeValue(const CallFrame&)> callback,
                                                   bool promiseReturning);
    [[nodiscard]] ValueHandle createFunction(std::string name, std::size_t parameterCount,
                                             std::function<NativeValue(const CallFrame&)> callback);
    // Owner: the realm's one wrapper for `token`: the live one if there is one (whatever prototype
    // and lifetime are passed now), else a new object of `prototype` carrying the token.
    [[nodiscard]] ValueHandle wrapNativeObject(NativeObjectToken token, const ValueHandle& prototype,
                                               NativeObjectLifetime lifetime);
    // Owner: lists `owner`'s wrappers in an array by slot instead of the token table, for an owner
    // whose slots are small indices it reuses, that wraps only the newest generation of a slot and
    // only as Manual: wrapping another token at a slot unlists the one before, as forgetting it
    // would, and a Collected wrap is refused. Before the owner's first wrap; its listing lasts as
    // long as the realm.
    void listNativeObjectsBySlot(std::uint64_t owner);
    // Owner: as listNativeObjectsBySlot, but the listing holds each wrapper (in one table of the
    // realm, with no engine handle per wrapper) until its token is forgotten, retired or replaced
    // at its slot, so what script added to a wrapper it let go of is there when the token is
    // wrapped again, collections or not.
    void holdNativeObjectsBySlot(std::uint64_t owner);
    // Owner: lists a wrapper made outside the listing (wrapNewNativeObject) at its slot of an owner
    // that holds its wrappers, so that wrapNativeObject of its token answers with it from now on;
    // std::invalid_argument for anything else. Holding it again does nothing more.
    void holdNativeObject(const ValueHandle& wrapper);
    // Owner: a new Manual wrapper for a token its owner never wraps again (an object made for it
    // once), kept out of the token table: wrapNativeObject of the token makes another wrapper.
    [[nodiscard]] ValueHandle wrapNewNativeObject(NativeObjectToken token, const ValueHandle& prototype);
    // Owner: unlists the wrapper (it keeps its token and answers retired); its collection is never
    // reported. Retiring twice does nothing more.
    void retireNativeObject(const ValueHandle& wrapper);
    // Owner: unlists the wrapper of a token its owner will never wrap again (the object it named is
    // gone); a wrapper already made keeps the token. A Collected one's collection goes unreported.
    void forgetNativeObject(NativeObjectToken token);
    // Owner: tokens of `owner` whose Collected wrappers the engine collected, each reported once.
    [[nodiscard]] std::vector<NativeObjectToken> takeCollectedNativeObjects(std::uint64_t owner);
    // Owner: the token of a wrapper (retired or not); nothing for any other value.
    [[nodiscard]] std::optional<NativeObjectToken> nativeObjectToken(const ValueHandle& value) const;
    // Owner: forgets `owner`'s collected wrappers, reported or not, for an owner done with its
    // objects; answers whether a listed wrapper of `owner` is still alive (retired ones are not
    // listed). A walk over every listed wrapper.
    [[nodiscard]] bool forgetCollectedNativeObjects(std::uint64_t owner);
    // The same for several owners in one walk: whether each, in order, still has a live wrapper.
    [[nodiscard]] std::vector<bool> forgetCollectedNativeObjects(std::span<const std::uint64_t> owners);
    [[nodiscard]] std::optional<NativeObjectToken> viewNativeObjectToken(const void* value) const;
    [[nodiscard]] bool viewNativeObjectRetired(const void* value) const;
    // ---- end of native functions and native objects ----

    // ---- promises ----
    // Owner: a pending script promise, made with the Promise constructor captured at construction,
    // and the resolver that settles it once from any thread.
    [[nodiscard]] Promise createPromise();
    // Owner: a native function whose failures return a rejected promise instead of throwing.
    [[nodiscard]] ValueHandle createPromiseFunction(std::string name, std::size_t parameterCount,
                                                    std::function<NativeValue(const CallFrame&)> callable);
    // Owner: attaches the callbacks through the value's current `then`; false, attaching nothing,
    // for a value that is not an object or function with a callable `then`. `onRejected` receives
    // a description of the reason. Both run later, inside the realm's microtask processing.
    bool observePromise(const ValueHandle& promise, std::function<void()> onFulfilled,
                        std::function<void(std::string)> onRejected);
    // ---- end of promises ----

    // ---- host modules: per-realm states ----
    // Owner: std::invalid_argument when no module of that name is registered.
    [[nodiscard]] HostModuleStateSlot hostModuleStateSlot(std::string_view moduleName) const;
    // Owner: std::logic_error when the slot is of another realm generation or the module is not
    // installed any more. A module still waiting for its first use is installed first; its failure
    // throws std::runtime_error.
    [[nodiscard]] HostModuleState& hostModuleState(const HostModuleStateSlot& slot);
    [[nodiscard]] const HostModuleState& hostModuleState(const HostModuleStateSlot& slot) const;
    // Owner: the module's state exists (false while it waits for its first use); never installs.
    [[nodiscard]] bool hostModuleInstalled(const HostModuleStateSlot& slot) const;
    // Owner: installs every module still waiting for its first use; throws std::runtime_error with
    // the first failure.
    void installDeferredHostModules();
    // Owner: called with a module's name right after it installed on its first use; replaces any
    // earlier observer.
    void setHostModuleInstallObserver(std::function<void(std::string_view moduleName)> observer);
    // Owner: std::invalid_argument when the state is not a T.
    template <typename T> [[nodiscard]] T& hostModuleState(const HostModuleStateSlot& slot) {
        static_assert(std::is_base_of_v<HostModuleState, T>);
        T* typed = dynamic_cast<T*>(&hostModuleState(slot));
        if (typed == nullptr) {
            throw std::invalid_argument("Host module state type does not match registration");
        }
        return *typed;
    }
    // ---- end of host modules ----

    // ---- properties, arrays and globals; batched number properties; external buffers, byte
    // views and conversion scratch (owner thread; see PropertyAtom.h, ExternalArrayBuffer.h and
    // ConversionScratch.h) ----

    // Interns every byte of `name` (NUL bytes included); the same name gives the same atom. Checks
    // only the owner thread: works while paused and after termination.
    [[nodiscard]] PropertyAtom intern(std::string_view name);
    // Interns a symbol (Symbol.iterator, say) as an atom; the same symbol gives the same atom. Reads
    // by it are the engine's own, as reads by a name atom are. std::invalid_argument for a value
    // that is not a symbol.
    [[nodiscard]] PropertyAtom internSymbol(const ValueHandle& symbol);

    // Reads follow the prototype chain (getters and proxy traps run); assignments are non-strict
    // (a refused one is dropped). By-name forms and globals use `name` up to its first NUL byte.
    [[nodiscard]] ValueHandle property(const ValueHandle& object, const ValueHandle& key);
    [[nodiscard]] ValueHandle property(const ValueHandle& object, PropertyAtom atom);
    [[nodiscard]] ValueHandle property(const ValueHandle& object, std::string_view name);
    void setProperty(const ValueHandle& object, PropertyAtom atom, NativeValue value);
    void setProperty(const ValueHandle& object, std::string_view name, NativeValue value);
    // Through the captured Object.defineProperty with a null-prototype descriptor. The by-name form
    // defines under the whole name (NUL bytes included).
    void defineDataProperty(const ValueHandle& object, PropertyAtom atom, NativeValue value,
                            PropertyAttributes attributes);
    void defineDataProperty(const ValueHandle& object, const ValueHandle& key, NativeValue value,
                            PropertyAttributes attributes);
    void defineDataProperty(const ValueHandle& object, std::string_view name, NativeValue value,
                            PropertyAttributes attributes);
    // A data property of `object` whose value `resolve` gives when it is first read (its descriptor
    // read included); it then holds that value. A write or redefinition before that
    // replaces it without calling `resolve`. An exception `resolve` throws reaches the reading script.
    void defineLazyDataProperty(const ValueHandle& object, std::string_view name, PropertyAttributes attributes,
                                std::function<NativeValue()> resolve);
    // An empty `setter` defines a getter-only accessor; the writable flag is not used.
    void defineAccessorProperty(const ValueHandle& object, PropertyAtom atom, const ValueHandle& getter,
                                const ValueHandle& setter, PropertyAttributes attributes);
    // What the captured Object.keys gives, as UTF-8.
    [[nodiscard]] std::vector<std::string> ownEnumerablePropertyNames(const ValueHandle& value);

    // Arrays of holes with the captured Array.prototype (or none); std::range_error "JavaScript
    // array length is too large" above 4,294,967,295.
    [[nodiscard]] ValueHandle createArray(unsigned long length);
    [[nodiscard]] ValueHandle createNullPrototypeArray(unsigned long length);
    // NativeError RangeError "JavaScript array index is out of range" at or past the length.
    [[nodiscard]] ValueHandle arrayElement(const ValueHandle& array, unsigned long index);
    // Extends the array as a script assignment does; indexes from 4,294,967,295 are refused.
    void setArrayElement(const ValueHandle& array, unsigned long index, NativeValue value);

    // A missing global reads as undefined; setting one creates it.
    [[nodiscard]] ValueHandle global(std::string_view name);
    void setGlobal(std::string_view name, NativeValue value);

    // An object for a global's prototype chain that answers reads of the names marked present by
    // calling `resolver` with the name.
    [[nodiscard]] ValueHandle createNamedPropertiesObject(const ValueHandle& prototype, const ValueHandle& resolver);
    void setNamedPropertyPresence(const ValueHandle& object, const ValueHandle& name, bool present);

    // View forms: on a borrowed engine value (a ValueView's or a call argument's), unrooted.
    [[nodiscard]] ScopedValue viewProperty(const void* value, PropertyAtom atom);
    [[nodiscard]] ScopedValue viewProperty(const void* value, const ValueHandle& key);
    [[nodiscard]] ScopedValue viewArrayElement(const void* value, unsigned long index);

    // Up to eight properties in one engine call, more one at a time; conversions through the
    // captured Number, a BigInt refused with "Cannot convert BigInt to a WebIDL number".
    void viewNumberProperties(const void* value, std::span<const PropertyAtom> atoms, std::span<double> out);
    void setNumberProperties(const ValueHandle& object, std::span<const PropertyAtom> atoms,
                             std::span<const double> values);
    // `new constructor(...numbers)` in one engine call, so that native code makes value objects of
    // the shape script makes them; what the constructor throws is thrown. std::invalid_argument for
    // a constructor that is no function or for more than 8 numbers.
    [[nodiscard]] ValueHandle constructWithNumbers(const ValueHandle& constructor, std::span<const double> numbers);
    // Runs no script (works while paused): true when `value` is a plain object of exactly
    // `prototype` whose named properties are own data properties holding numbers; at most 8 atoms.
    [[nodiscard]] bool viewOwnNumberProperties(const void* value, const ValueHandle& prototype,
                                               std::span<const PropertyAtom> atoms, std::span<double> out);

    // An ArrayBuffer over the backing's memory, no copy; the engine keeps the backing while it
    // holds the memory.
    [[nodiscard]] ValueHandle createExternalArrayBuffer(std::shared_ptr<ExternalArrayBufferBacking> backing);
    // Detaching a detached buffer does nothing; a buffer the engine cannot detach (WebAssembly
    // memory) is refused with std::invalid_argument "ArrayBuffer cannot be detached".
    void detachArrayBuffer(const ValueHandle& buffer);
    void detach(ExternalArrayBuffer& holder);
    // A new buffer over `backing` replaces the holder's, which is detached; on failure the holder
    // is unchanged.
    void rebind(ExternalArrayBuffer& holder, std::shared_ptr<ExternalArrayBufferBacking> backing);
    // The native bytes `object` keeps alive, for the engine's collection heuristics.
    void setExternalMemoryPressure(const ValueHandle& object, std::size_t bytes);

    // Bytes of an ArrayBuffer, typed array or DataView for the current native call; refusals are
    // NativeError TypeErrors.
    [[nodiscard]] BorrowedBytes viewBorrowBytes(const void* value) const;
    [[nodiscard]] MutableBorrowedBytes viewBorrowMutableBytes(const void* value) const;
    void viewValidateBytes(const void* value) const;
    [[nodiscard]] bool viewIsUint32Array(const void* value) const;
    [[nodiscard]] BorrowedBytes viewBorrowIntrinsicTypedArrayBytes(const void* value) const;
    [[nodiscard]] std::string_view viewIntrinsicTypedArrayName(const void* value) const;

    [[nodiscard]] ConversionScratchFrame conversionScratch();
    [[nodiscard]] std::uint64_t conversionScratchHighWater() const;
    // The primitives behind ConversionScratchFrame; use a frame instead.
    [[nodiscard]] void* allocateScratch(std::size_t size, std::size_t alignment);
    void rewindScratch(std::size_t offset);

    // ---- end of properties, number properties, buffers and scratch ----

    // ---- script evaluation and function compilation; metrics and sampling profile; clone and
    // transfer ----
    // Owner, guarded (phase Evaluation, the script's URL as label). std::invalid_argument for an
    // empty prepared script; a failed preparation is emitted and thrown as JsException.
    ValueHandle evaluate(const PreparedScript& script);
    ValueHandle evaluate(std::string_view source, std::string url);
    // As evaluate, for text built into the program (it must stay valid as long as the process):
    // ASCII text is read where it lies, not copied onto the script heap. `sourceSha256`, when
    // given, is the text's SHA-256 (64 lowercase hex digits) computed when the program was built:
    // the code cache then takes it instead of hashing the text at every start.
    ValueHandle evaluateEmbedded(std::string_view source, std::string url, std::string_view sourceSha256 = {});
    // At most once per URL: a repeat with the same source returns the first completion value
    // without running anything; another source under the same URL is std::invalid_argument.
    ValueHandle evaluateHostOnce(std::string_view source, std::string url);
    // An ordinary script error goes to `reporter` with its diagnostic and the thrown value, and is
    // emitted only when the reporter returns false; nothing is thrown for it. Terminating
    // conditions and host failures still leave as the guarded entry reports them.
    void evaluateClassicScript(std::string_view source, std::string url,
                               const std::function<bool(const Diagnostic&, const ValueHandle&)>& reporter);
    void evaluateClassicScript(const PreparedScript& script, std::string url,
                               const std::function<bool(const Diagnostic&, const ValueHandle&)>& reporter);
    // A script element's source (at most 65536 bytes). With `reportOutcome` the result is a
    // null-prototype object { failed, error (only when failed), compiled } instead of a throw.
    ValueHandle runClassicScript(std::string_view source, std::string url, bool reportOutcome);
    // An event-handler function: free names resolve through `scopeObjects` before the global scope.
    ValueHandle compileFunction(std::string_view body, std::span<const std::string> parameterNames,
                                std::span<const ValueHandle> scopeObjects, std::string url, unsigned int line,
                                std::string_view name);

    // Any thread: copies of the collection counters.
    [[nodiscard]] YoungGenerationMetrics youngGenerationMetrics() const;
    [[nodiscard]] FullGenerationMetrics fullGenerationMetrics() const;
    // Owner.
    [[nodiscard]] YoungGenerationUsage youngGenerationUsage() const;
    [[nodiscard]] std::uint64_t liveHeapBytes() const;
    [[nodiscard]] RealmResourceSnapshot resourceSnapshot() const;
    // One sampling session per process. Refusals (another thread, a session already active
    // anywhere) are logged as warnings; begin then returns false.
    bool beginSamplingProfile();
    // Writes the profile to `out`; does nothing without an active session.
    void finishSamplingProfile(std::ostream& out);

    // Owner, guarded (phase NativeCall). Refusals of the value or the transfer list are
    // DataCloneError, except a listed buffer whose backing is not transferable (a TypeError). A
    // successful transfer detaches every listed buffer; a failed one none.
    [[nodiscard]] ClonePacket serializeClone(const ValueHandle& value);
    [[nodiscard]] TransferPacket serializeTransfer(const ValueHandle& value, std::span<const ValueHandle> transferList);
    // Owner. A platform object the clone algorithm does not serialise: from then on cloning it, or
    // anything holding it, is a DataCloneError, also where it is a DOMException instance (a platform
    // interface derived from DOMException). Throws std::invalid_argument for a value that is no object.
    void refuseClone(const ValueHandle& object);
    // Owner. A function `(object)` that does `refuseClone` from script, for a binding's own scripts.
    [[nodiscard]] ValueHandle createCloneRefuser();
    // Owner. Called once the platform's interfaces are installed and before a game's script runs:
    // every global constructor the language does not define is a platform interface from then on,
    // and no clone writes its instances (DataCloneError), but DOMException's and those of the
    // interfaces registered serialisable. Returns how many interfaces it marked.
    std::size_t markPlatformInterfaces();
    // Owner. A function `(name, kinds, prototype, write, read)` for a binding's own scripts that
    // makes the interface of `prototype` one whose instances clones write: `write(object)` gives an
    // array of numbers, strings, booleans and Uint8Arrays or Uint8ClampedArrays holding the
    // instance's state, of the kinds `kinds` names a letter each ('n', 's', 'b', 'u', 'c')
    // (anything else for an object that only borrows the prototype, which is copied as an ordinary
    // object; a detached buffer refuses the clone). The reading realm makes an object of its own
    // prototype of the same name and gives it its state with its `read(object, fields)`.
    [[nodiscard]] ValueHandle createSerialisableRegistrar();
    // The packet stays valid and may be read again, here or in another realm.
    [[nodiscard]] ValueHandle deserializeClone(const ClonePacket& packet);
    // The packet is consumed once the engine starts reading it (also when reading fails); a refusal
    // before that leaves it as it was.
    [[nodiscard]] ValueHandle deserializeTransfer(TransferPacket&& packet);
    // ---- end of evaluation, metrics and sampling profile, clone and transfer ----

    // Internal: the realm's private state, for the realm's own sources. Owner thread only, like
    // every other operation: std::logic_error "Realm accessed from a non-owner thread" elsewhere.
    [[nodiscard]] detail::RealmState& state() const;

private:
    friend struct detail::RealmAccess;
    std::unique_ptr<detail::RealmState> state_;
};

} // namespace tovarin::js_runtime
