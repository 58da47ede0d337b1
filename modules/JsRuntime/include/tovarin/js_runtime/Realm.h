#pragma once

// One script global environment on its own engine instance, bound for life to the thread that
// created it. Operations not marked "any thread" throw std::logic_error "Realm accessed from a
// non-owner thread" elsewhere. Everything that may run script goes through one guarded entry:
// script failures leave the outermost entry as JsException (inside script they reach the calling
// script unchanged), and the outermost entry ends with a microtask checkpoint.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/FramePump.h"
#include "tovarin/js_runtime/NativeError.h"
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

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace facebook::jsi {
class Runtime;
}

namespace tovarin::js_runtime {

class JsRuntime;

namespace detail {
struct RealmState;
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
    // (declared by the event-loop sources below this line)

    // Any thread: the session's shared pause control; empty when the realm has none.
    [[nodiscard]] std::shared_ptr<SessionExecutionControl> sessionExecutionControl() const;

    // Owner: the external wake bits gathered since the last take (cleared by taking them).
    [[nodiscard]] std::uint32_t takeExternalWakeBits();
    // Owner: engine work is pending or completions are queued (deferred ones included).
    [[nodiscard]] bool hasReadyNativeCompletions() const;
    // Owner: queues a script callback as a message task of this realm instance; dropped silently
    // when the port is closed.
    void postMessageTask(ValueHandle callback);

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

    // ---- end of event loop ----

    // ---- properties, arrays and globals; batched number properties; external buffers, byte
    // views and conversion scratch (owner thread; see PropertyAtom.h, ExternalArrayBuffer.h and
    // ConversionScratch.h) ----

    // Interns every byte of `name` (NUL bytes included); the same name gives the same atom. Checks
    // only the owner thread: works while paused and after termination.
    [[nodiscard]] PropertyAtom intern(std::string_view name);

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

    // Internal: the realm's private state, for the realm's own sources.
    [[nodiscard]] detail::RealmState& state() const noexcept { return *state_; }

private:
    std::unique_ptr<detail::RealmState> state_;
};

} // namespace tovarin::js_runtime
