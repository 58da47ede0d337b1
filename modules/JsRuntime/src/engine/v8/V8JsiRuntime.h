#pragma once

// The engine runtime object: the JSI runtime interface on exactly one V8 isolate that owns exactly
// one context, plus the non-virtual extensions the realm engine calls directly (execution deadline,
// error crossing, evaluation, rejections and heap observation, buffers over native memory, host
// objects, named-properties objects and batched number properties).
//
// Threads: everything runs on the thread that constructed the runtime (the realm's owner thread),
// except requestPermanentTermination, which any thread may call. The runtime's watchdog thread
// touches only the deadline state.
//
// This class derives from a JSI class only, so files that use it keep RTTI; nothing here subclasses
// a V8 class.

#include "tovarin/js_runtime/BorrowedBytes.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <jsi/instrumentation.h>
#include <jsi/jsi.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <v8-profiler.h>
#include <v8.h>
#include <vector>

namespace tovarin::js_runtime::v8_engine {

class ForegroundPlatform;
class V8CodeCache;
class V8Instrumentation;

// Heap sizes handed to the engine (bytes).
struct V8HeapConfig {
    std::uint64_t initialHeapBytes = 16ull * 1024 * 1024;
    std::uint64_t maxHeapBytes = 256ull * 1024 * 1024;
    // Used-heap size at which the heap tripwire fires once; all ones: never.
    std::uint64_t heapTripwireBytes = std::numeric_limits<std::uint64_t>::max();
    // 0 keeps the engine's own young-generation size.
    std::uint64_t youngGenerationBytes = 0;
    // The size the young generation starts at and never shrinks below, at most youngGenerationBytes
    // (0: the engine's own, one 1 MiB semi-space).
    std::uint64_t youngGenerationFloorBytes = 0;
};

// Collection and tripwire observers; each may be empty.
struct V8GcSink {
    std::function<void(std::uint64_t)> onMinorGc;      // duration (microseconds)
    std::function<void(std::uint64_t)> onMajorGc;      // duration (microseconds)
    std::function<void(std::uint64_t)> onHeapTripwire; // used heap (bytes)
};

// Where the last converted script exception was thrown; line and column count from 1.
struct ExceptionLocation {
    std::string file;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    bool operator==(const ExceptionLocation&) const = default;
};

// Thrown by native code to unwind while the engine is terminating. Carries nothing and derives from
// nothing, so that no generic handler mistakes it for a reportable failure.
struct V8TerminationSignal {};

// Fixed failure texts.
inline constexpr std::string_view kTimeLimitMessage = "JavaScript execution exceeded its time limit";
inline constexpr std::string_view kHeapLimitMessage = "JavaScript heap limit exceeded";

// UTF-8 text of an engine value by the engine's own conversion, each lone surrogate as U+FFFD (a
// USV string's bytes); empty for an empty value or when the conversion gives nothing.
std::string toStdString(v8::Isolate* isolate, v8::Local<v8::Value> value);
// The string's UTF-8 into `out`, each lone surrogate as U+FFFD: every road from script text to
// native text goes through here.
void writeUsvUtf8(v8::Isolate* isolate, v8::Local<v8::String> text, std::string& out);

// The execution deadline of one runtime. Every field except `thread` is guarded by `mutex`.
struct DeadlineState {
    std::mutex mutex;
    std::condition_variable wakeCondition;
    std::thread thread;
    bool stop = false;
    bool armed = false;
    bool expired = false;
    std::int64_t deadline = 0; // steady clock (nanoseconds)
    // The arming thread and its run-queue wait then (-1 when unreadable): time the system kept
    // the ready thread off every processor is not the script's, and moves the deadline on expiry.
    int ownerThread = 0;
    std::int64_t queuedAtArm = -1;
    // When the watchdog's current wait ends (INT64_MAX while it waits untimed): arming a later
    // deadline need not wake it, since it re-reads the deadline when that wait ends.
    std::int64_t waitingUntil = INT64_MAX;
    bool permanentlyTerminated = false;
    // A terminate request was sent to the engine and not cancelled since. The engine reports
    // termination only once script is unwinding; a run that returns before it notices is still
    // refused at the boundary through this flag. Written under the mutex; read without it at every
    // return from script to native code.
    std::atomic<bool> terminationRequested{false};
    v8::Isolate* isolate = nullptr;
    // Set with `expired` and with permanent termination, cleared when an entry arms a deadline:
    // native work of the armed entry reads it without the mutex (ExecutionInterrupt.h).
    std::atomic<bool> interrupted{false};
    // The owner thread's interrupt flag before this runtime's armed entry installed its own.
    const std::atomic<bool>* previousInterruptFlag = nullptr;
    bool interruptFlagInstalled = false;
};

// What a buffer source is; the values are fixed.
enum class BufferSourceKind : std::uint32_t {
    ArrayBuffer = 0, // also SharedArrayBuffer
    TypedArray = 1,
    DataView = 2, // any other ArrayBuffer view
};

// A buffer source (ArrayBuffer, typed array, DataView) described as plain slots for native reads.
struct BufferSourceSlots {
    BufferSourceKind kind = BufferSourceKind::ArrayBuffer;
    bool detached = false;
    bool shared = false;
    bool resizable = false;
    // A non-zero length but no data pointer.
    bool noBackingMemory = false;
    std::uint8_t* data = nullptr;    // first byte of the source's range, or null
    std::uint64_t dataLength = 0;    // bytes reachable through `data`
    std::uint64_t byteOffset = 0;    // of the view in its buffer
    std::uint64_t byteLength = 0;    // of the source
    std::uint64_t elementSize = 1;   // bytes per element
};

class V8JsiRuntime final : public facebook::jsi::Runtime {
public:
    class PointerValuePool;

    // One held engine value behind a JSI handle object.
    class V8PointerValue final : public facebook::jsi::IRuntime::PointerValue {
    public:
        explicit V8PointerValue(PointerValuePool* owner) : pool(owner) {}
        // A value lent to native code for one call from script: it refers to the engine's own
        // handle of the call (valid until the call returns) and holds none itself. It lives on the
        // caller's stack and reaches native code only through const references, so it can be
        // cloned but never kept.
        explicit V8PointerValue(v8::Local<v8::Value> lentValue) : pool(nullptr), lent(lentValue) {}
        ~V8PointerValue() override { handle.Reset(); }
        // Disposes the handle, then goes back to the pool or is freed; a lent value stays as it is.
        void invalidate() noexcept override;
        // A value lent to the call in progress: only seen inside it, on the isolate's thread.
        bool isLent() const { return handle.IsEmpty() && !lent.IsEmpty(); }

        v8::Global<v8::Value> handle;
        PointerValuePool* pool;
        V8PointerValue* nextFree = nullptr;
        v8::Local<v8::Value> lent;
    };

    // Free list of pointer values so that the many short-lived values made per frame do not
    // allocate. Holds at most kCapacity values.
    class PointerValuePool {
    public:
        static constexpr std::size_t kCapacity = 4096;

        PointerValuePool() = default;
        ~PointerValuePool() { close(); }
        PointerValuePool(const PointerValuePool&) = delete;
        PointerValuePool& operator=(const PointerValuePool&) = delete;

        V8PointerValue* take() noexcept;
        // False (the caller frees the value) when closed or full.
        bool put(V8PointerValue* value) noexcept;
        // Frees every held value; later puts are refused.
        void close() noexcept;
        std::size_t size() const noexcept { return count_; }
        bool closed() const noexcept { return closed_; }

    private:
        V8PointerValue* head_ = nullptr;
        std::size_t count_ = 0;
        bool closed_ = false;
    };

    // Enters the isolate unless it is current, opens a handle scope, and enters the runtime's
    // context unless the isolate already has one entered. Closes in reverse order.
    // Inside a native call of this runtime the isolate and a context are entered, and a handle
    // scope is all a read needs; elsewhere it takes a V8Scope.
    bool inNativeCall() const { return v8::Isolate::GetCurrent() == isolate_ && isolate_->InContext(); }

    class V8Scope {
    public:
        explicit V8Scope(const V8JsiRuntime& runtime);
        V8Scope(const V8Scope&) = delete;
        V8Scope& operator=(const V8Scope&) = delete;

        struct IsolateEntry {
            explicit IsolateEntry(v8::Isolate* isolate);
            ~IsolateEntry();
            IsolateEntry(const IsolateEntry&) = delete;
            IsolateEntry& operator=(const IsolateEntry&) = delete;
            v8::Isolate* entered = nullptr;
        };

    private:
        struct ContextEntry {
            ContextEntry(v8::Isolate* isolate, const v8::Global<v8::Context>& context);
            ~ContextEntry();
            v8::Local<v8::Context> entered;
        };

        IsolateEntry isolateEntry_;
        v8::HandleScope handles_;
        ContextEntry contextEntry_;
    };

    // Enters the isolate unless it is current and opens a handle scope; no context. For
    // predicates and lookups.
    class V8HandleOnlyScope {
    public:
        explicit V8HandleOnlyScope(const V8JsiRuntime& runtime);
        V8HandleOnlyScope(const V8HandleOnlyScope&) = delete;
        V8HandleOnlyScope& operator=(const V8HandleOnlyScope&) = delete;

    private:
        V8Scope::IsolateEntry isolateEntry_;
        v8::HandleScope handles_;
    };

    // One promise rejection that no handler has taken yet.
    struct PendingRejection {
        v8::Global<v8::Promise> promise;
        v8::Global<v8::Value> reason;
        bool seen = false;
    };

    using RejectionSink = std::function<void(V8JsiRuntime&, const facebook::jsi::Value&, bool)>;
    // Takes over from the sink: at the end of each drain, the promises rejected without a handler
    // since the last one (promise, reason, promise, reason...) and the promises handed over earlier
    // that have been given a handler since.
    using RejectionNotifier = std::function<void(V8JsiRuntime&, std::vector<facebook::jsi::Value>& unhandled,
                                                 std::vector<facebook::jsi::Value>& handled)>;

    // The JSI prepared-script form: the text and its URL, nothing compiled.
    class V8Prepared final : public facebook::jsi::PreparedJavaScript {
    public:
        std::string source;
        std::string sourceUrl;
    };

    // What compileForPreparation gives: the engine's code cache, or the compile error and its
    // position (1-based; 0 when the engine gives none).
    struct PreparationOutput {
        std::vector<std::byte> bytes;
        std::string errorMessage;
        std::uint32_t errorLine = 0;
        std::uint32_t errorColumn = 0;
    };

    // Native records tied to the life of script objects; each kind has a table of its own. One id
    // counter serves all kinds.
    enum class PayloadKind : std::uint8_t {
        HostFunction = 0,
        HostObject = 1,
        NativeState = 2,
        ExternalMemory = 3,
        NamedProperties = 4,
    };
    // Defined in V8Payloads.h.
    struct HostFunctionEntry;
    struct HostObjectEntry;
    struct NativeStateEntry;
    struct NamedPropertiesEntry;
    struct LazyPropertyEntry;
    struct WeakPayload;
    struct ExternalBufferRegistry;

    // Builds the isolate and its context and checks the console capability profile; throws
    // std::runtime_error when the profile is not met. Nothing (no isolate, no thread) is left behind
    // on failure. `codeCache` may be null and is not owned.
    V8JsiRuntime(std::string name, V8HeapConfig heapConfig, V8GcSink gcSink, V8CodeCache* codeCache,
                 bool webAssemblyEnabled, std::function<void()> platformWake);
    ~V8JsiRuntime() override;
    V8JsiRuntime(const V8JsiRuntime&) = delete;
    V8JsiRuntime& operator=(const V8JsiRuntime&) = delete;

    // -- identity and access
    std::string description() override;
    static std::string_view v8Version() noexcept;
    bool isInspectable() override { return false; }
    facebook::jsi::Instrumentation& instrumentation() override;
    const std::string& name() const noexcept { return name_; }
    bool webAssemblyEnabled() const noexcept { return webAssemblyEnabled_; }
    v8::Isolate* isolate() const noexcept { return isolate_; }
    // The runtime's context as a local of the current handle scope.
    v8::Local<v8::Context> context() const;
    const PointerValuePool& pointerPool() const noexcept { return pool_; }

    // -- pointer values and conversion
    V8PointerValue* makePointer(v8::Local<v8::Value> value);
    v8::Local<v8::Value> toLocal(const facebook::jsi::IRuntime::PointerValue* value) const;
    // Identity of two pointer values of one kind; false when either is gone.
    bool strictEqualPointers(const facebook::jsi::IRuntime::PointerValue* a,
                             const facebook::jsi::IRuntime::PointerValue* b) const;
    facebook::jsi::Value toJsi(v8::Local<v8::Value> value);
    v8::Local<v8::Value> toV8(const facebook::jsi::Value& value) const;
    v8::Local<v8::Value> toV8Name(const facebook::jsi::PropNameID& name) const;

    // -- execution deadline, termination and heap limit
    void armExecutionDeadline(std::uint64_t milliseconds);
    void disarmExecutionDeadline() noexcept;
    // Excludes the time from `since` to now from the running deadline.
    void creditExecutionDeadline(std::chrono::steady_clock::time_point since) noexcept;
    std::int64_t executionDeadlineCredit() const noexcept; // nanoseconds
    bool deadlineExpired() const;
    bool permanentlyTerminated() const;
    bool heapLimitTerminated() const noexcept { return heapLimitReached_; }
    // The text of a termination: the heap's when the heap limit caused it, else the deadline's.
    std::string_view terminationMessage() const noexcept {
        return heapLimitReached_ ? kHeapLimitMessage : kTimeLimitMessage;
    }
    // Any thread.
    void requestPermanentTermination() noexcept;
    // True while the engine is terminating or a termination request is outstanding.
    bool terminationPending() const;
    // Throws V8TerminationSignal while termination is pending.
    void throwIfTerminationPending() const;
    // Throws JSINativeException with kHeapLimitMessage (heap limit) or kTimeLimitMessage while
    // termination is pending. Called after a successful run, call or compilation.
    void throwIfTerminationPendingAtBoundary() const;
    // The end of a successful run or compilation: the boundary check, the heap tripwire, then the
    // result.
    facebook::jsi::Value completeAtBoundary(v8::Local<v8::Value> result);
    // The engine's near-heap-limit callback; `data` is the runtime.
    static std::size_t nearHeapLimitCallback(void* data, std::size_t currentHeapLimit,
                                             std::size_t initialHeapLimit);

    // -- errors crossing the boundary
    [[noreturn]] void throwPendingJsError(v8::TryCatch& tryCatch);
    [[noreturn]] void throwEmptyResultFailure(v8::TryCatch& tryCatch, std::string_view label);
    v8::Local<v8::Value> storedEntry(const facebook::jsi::Object& object, const v8::Global<v8::Private>& key,
                                     const char* notOurs);
    void checkPending(v8::TryCatch& tryCatch);
    // Schedules a script Error marked as a host failure; the native callback then returns to the
    // engine, which throws it.
    void throwHostFailure(std::string_view message);
    bool isHostFailure(const facebook::jsi::Value& value) const;
    std::optional<ExceptionLocation> takeExceptionLocation() noexcept;
    [[noreturn]] void throwTypeError(std::string_view message);
    [[noreturn]] void throwRangeError(std::string_view message);
    [[noreturn]] void throwHtmlCompilationError(v8::TryCatch& tryCatch, std::string_view url);

    // -- evaluation
    // `embedded`: the source is text built into the program, read in place where it is ASCII;
    // `sourceSha256`: its digest from the build, if any (see V8CodeCache::identity).
    facebook::jsi::Value evaluateSource(std::string_view source, const std::string& url, std::uint32_t line,
                                        std::uint32_t column, bool embedded = false,
                                        std::string_view sourceSha256 = {});
    facebook::jsi::Value evaluateJavaScriptWithOrigin(std::string_view source, const std::string& url,
                                                      std::uint32_t line, std::uint32_t column);
    facebook::jsi::Value runClassicScript(std::string_view source, const std::string& url, bool* compiled);
    // Writes the code cache again for every script evaluated through the cache whose stored entry
    // was not made after first use, now that layout and the first frame have compiled the functions
    // they call; marks those entries. Once per runtime: scripts evaluated later are not revisited.
    // Returns how many entries were queued for writing. Cache problems only drop entries.
    std::size_t writeCodeCacheAfterFirstUse();
    // An event-handler function: `scopes` are objects put in scope around the body.
    facebook::jsi::Value compileFunction(std::string_view body, std::span<const std::string> parameterNames,
                                         std::span<const facebook::jsi::Value> scopes, const std::string& url,
                                         std::uint32_t line, std::string_view name);

    // -- script preparation
    // Compiles in a temporary isolate of its own on the calling thread (any thread); needs no
    // runtime. A compile error is a result; throws std::runtime_error when the source is refused or
    // no code cache comes out.
    static PreparationOutput compileForPreparation(std::string_view source, const std::string& sourceUrl,
                                                   std::uint32_t lineOffset, std::uint32_t columnOffset);
    // Runs prepared code cache bytes (not copied; they must outlive the call). Rejected bytes throw,
    // unless `compileOnRejection` lets the source be compiled alone instead. With a code cache, the
    // script's entry is written again after first use unless `cachedAfterFirstUse` says it was.
    facebook::jsi::Value evaluatePreparedCode(std::string_view source, std::span<const std::byte> bytes,
                                              const std::string& sourceUrl, std::uint32_t lineOffset,
                                              std::uint32_t columnOffset, bool compileOnRejection = false,
                                              bool cachedAfterFirstUse = false);

    // -- rejections, collections and heap
    void setPromiseRejectionSink(RejectionSink sink);
    void flushPendingRejections();
    void setPromiseRejectionNotifier(RejectionNotifier notifier);
    // False only for a promise that no reaction has been attached to.
    [[nodiscard]] bool promiseHasHandler(const facebook::jsi::Value& value) const;
    // Exceptions the engine reports as uncaught, such as one thrown by a queued microtask; on the
    // owner thread, while the engine runs. Without a sink the engine would print them itself.
    using UncaughtExceptionSink = std::function<void(V8JsiRuntime&, const facebook::jsi::Value&)>;
    void setUncaughtExceptionSink(UncaughtExceptionSink sink);
    void maybeFireHeapTripwire();
    std::uint64_t usedHeapBytes() const;
    // Outside script, once a frame is handed over: collects the young generation now when what the
    // last frame allocated would fill it in the next one (a collection the engine queued is due
    // then too; its tasks, which may run script, are left to the next drain). True when one ran.
    // After quiet frames in a row it gives back a young generation grown past its floor.
    bool collectYoungGenerationBetweenFrames();
    // Quiet frames in a row, each allocating little, before a young generation grown past its
    // floor is given back (one memory-reducing full collection).
    static constexpr std::uint32_t kQuietFramesBeforeYoungReduction = 3;
    std::unordered_map<std::string, std::uint64_t> heapInfo() const;
    // Writes the engine's JSON heap snapshot to `path`; false when it cannot be taken or written.
    bool heapSnapshotToFile(const std::string& path);
    // At most one profile per runtime; false when one runs or the engine refuses.
    bool samplingProfileStart();
    // Stops the running profile (if any) and writes its JSON CPU profile to `stream` when given.
    void samplingProfileStop(std::ostream* stream);
    // Records every allocation's stack from now on (freed ones too), so that a heap snapshot taken
    // before the stop carries the trace tree of what each function allocated (objects and bytes).
    // Slow: the engine allocates through its runtime while it records.
    void allocationTrackingStart();
    void allocationTrackingStop();

    // -- array buffers over native memory, payloads and buffer sources
    // Drops the native buffers whose backing stores the engine released (on any thread) since the
    // last drain.
    void drainReleasedBuffers();
    void trackPayload(v8::Local<v8::Object> object, PayloadKind kind, std::uint64_t id);
    // Destroys the entry; an absent entry is ignored.
    void releasePayload(PayloadKind kind, std::uint64_t id);
    std::size_t payloadCount(PayloadKind kind) const noexcept;
    // Declared external memory of live objects (bytes).
    std::uint64_t externalMemoryBytes() const noexcept { return externalMemoryBytes_; }
    // Does nothing when the buffer is detached already or cannot be detached.
    void detachArrayBuffer(const facebook::jsi::ArrayBuffer& arrayBuffer);
    // Empty for anything but an ArrayBuffer, SharedArrayBuffer or ArrayBuffer view. Without data a
    // view's buffer is never materialised.
    std::optional<BufferSourceSlots> bufferSourceSlots(v8::Local<v8::Value> value, bool withData);
    std::optional<BufferSourceSlots> bufferSourceSlots(const facebook::jsi::Value& value, bool withData);
    BufferSourceSlots typedArraySlots(const facebook::jsi::TypedArray& typedArray);
    bool isUint32Array(const facebook::jsi::Value& value) const;
    // By the engine's own type test, not by prototype; empty for anything else.
    std::string_view intrinsicTypedArrayName(const facebook::jsi::Value& value) const;
    // Throws NativeError (TypeError) for anything but an attached, unshared typed array.
    BorrowedBytes borrowIntrinsicTypedArrayBytes(const facebook::jsi::Value& value);

    // -- host objects, host functions and native state
    // The body of a native function made by createNativeFunction.
    class NativeFunctionBody {
    public:
        virtual ~NativeFunctionBody();
        // The result, or a value that outlives the call (one the caller keeps rooted), which is set
        // as the return value without a handle of its own.
        struct Result {
            facebook::jsi::Value value;
            const facebook::jsi::Value* kept = nullptr;
        };
        // The receiver and arguments are lent for the call (see V8PointerValue). What the body throws
        // reaches script as a host function's failures do.
        virtual Result call(const facebook::jsi::Value& thisValue, const facebook::jsi::Value* arguments,
                            std::size_t count) = 0;
    };
    // A function like a host function (name, length, construction allowed, collected with its
    // body), whose calls reach `body` straight from the engine's callback, without the engine
    // interface's host-function record in between. It is no host function to the engine interface.
    facebook::jsi::Function createNativeFunction(const facebook::jsi::PropNameID& name, unsigned int paramCount,
                                                 std::unique_ptr<NativeFunctionBody> body);
    // Never fails: empty for non-objects and objects without native state.
    std::shared_ptr<facebook::jsi::NativeState> nativeState(const facebook::jsi::Value& value);
    // The same without a share of ownership: the object keeps the state, so it lasts while the
    // caller's value does. Inside a call into native code it opens no isolate or context scope.
    facebook::jsi::NativeState* nativeStatePointer(const facebook::jsi::Value& value);
    // An ordinary object of `prototype` (an object) holding `state`: the state sits in an internal
    // field, so reading it back is no property lookup. Objects of one prototype share a
    // constructor of their own, so they share one shape from the start.
    facebook::jsi::Object createNativeStateObject(const facebook::jsi::Value& prototype,
                                                  std::shared_ptr<facebook::jsi::NativeState> state);
    // An ordinary object of `prototype` carrying kObjectWords numbers in internal fields and no
    // native record, so nothing follows its collection; none when `prototype` is no object or
    // there are too many prototypes for a class each.
    static constexpr std::size_t kObjectWords = 6;
    std::optional<facebook::jsi::Object> createWordObject(const facebook::jsi::Value& prototype,
                                                          std::span<const std::uint32_t, kObjectWords> words);
    // A word object's words; false for any other value. Runs no script.
    bool objectWords(const facebook::jsi::Value& value, std::span<std::uint32_t, kObjectWords> out);
    void setObjectWord(const facebook::jsi::Value& value, std::size_t index, std::uint32_t word);
    // A chunk of kSlotChunkValues values held in the fields of one object no script can reach:
    // the values cost no engine handle each, and a field is written and read with no lookup.
    static constexpr std::uint32_t kSlotChunkValues = 128;
    facebook::jsi::Object createSlotChunk();
    void setSlotChunkValue(const facebook::jsi::Object& chunk, std::uint32_t index,
                           const facebook::jsi::Value& value);
    // The same for an object, with no copy of its value made.
    void setSlotChunkObject(const facebook::jsi::Object& chunk, std::uint32_t index,
                            const facebook::jsi::Object& object);
    facebook::jsi::Value slotChunkValue(const facebook::jsi::Object& chunk, std::uint32_t index);
    // What kind of object an object value is, told without a copy of the value: 1 for a function,
    // 2 for an array buffer, 0 for any other object.
    int objectKind(const facebook::jsi::Value& value) const;

    // -- named-properties objects and batched number properties
    facebook::jsi::Value createNamedPropertiesObject(const facebook::jsi::Value& prototype,
                                                     const facebook::jsi::Value& resolver);
    void setNamedPropertyPresence(const facebook::jsi::Value& object, const facebook::jsi::Value& name,
                                  bool present);
    // An own data property of the global object (writable, enumerable, configurable) whose value
    // `resolve` gives on its first read, descriptor query included; the property then holds that
    // value. A write before the first read replaces it without calling `resolve`.
    void defineLazyGlobal(std::string_view name, std::function<facebook::jsi::Value()> resolve);
    // The same on `object` with the given attributes (V8 property attributes: read-only 1,
    // not enumerable 2, not configurable 4).
    void defineLazyProperty(const facebook::jsi::Value& object, std::string_view name, int attributes,
                            std::function<facebook::jsi::Value()> resolve);
    // At most 8 names; false (nothing written) beyond. `values` runs parallel to `names`.
    bool setNumberProperties(const facebook::jsi::Value& target,
                             std::span<const facebook::jsi::PropNameID* const> names,
                             std::span<const double> values);
    // `new constructor(...numbers)`; nothing for more than 8 numbers or a constructor that is no
    // function. Objects a script constructor makes share the shape it gives its own.
    std::optional<facebook::jsi::Value> constructWithNumbers(const facebook::jsi::Value& constructor,
                                                             std::span<const double> numbers);
    // At most 8 names; false (nothing read) beyond. Values that are not numbers go through `convert`.
    bool numberProperties(facebook::jsi::Object& object, std::span<const facebook::jsi::PropNameID* const> names,
                          const facebook::jsi::Function& convert, std::span<double> out);
    // Reads own data properties without running script; false when the caller must take the
    // ordinary path.
    bool ownNumberProperties(const facebook::jsi::Value& target, const facebook::jsi::Value& expectedPrototype,
                             std::span<const facebook::jsi::PropNameID* const> names, std::span<double> out);
    // call() on a value held as a plain value, with no function object made for it; nothing (and
    // no script run) when the value is no function.
    std::optional<facebook::jsi::Value> callValue(const facebook::jsi::Value& function,
                                                  const facebook::jsi::Value& jsThis,
                                                  const facebook::jsi::Value* args, size_t count);
    // One argument of a batch call: the engine value `value` points to, or `number` when it is null.
    struct BatchArgument {
        const facebook::jsi::Value* value = nullptr;
        double number = 0;
    };
    // Calls made one after another from one native frame, inside a native call of this runtime:
    // one handle scope (renewed every kCallsPerScope calls, so a long query holds a bounded number
    // of handles) and one exception catch for all of them. Failures and termination leave each
    // call as they leave call(). Made in a frame above every call it makes: the engine places its
    // catch by the frame it was made in.
    class CallBatch {
    public:
        static constexpr unsigned kCallsPerScope = 64;
        explicit CallBatch(V8JsiRuntime& runtime);
        ~CallBatch();
        CallBatch(const CallBatch&) = delete;
        CallBatch& operator=(const CallBatch&) = delete;
        // Nothing, and no script run, when `function` is no function.
        std::optional<facebook::jsi::Value> call(const facebook::jsi::Value& function,
                                                 const facebook::jsi::Value& jsThis,
                                                 std::span<const BatchArgument> arguments);

    private:
        V8JsiRuntime& runtime_;
        // Only outside a native call of this runtime: inside one the isolate and its context are
        // entered already, and the calls' own handle scope is all a batch needs.
        std::optional<V8Scope> entry_;
        v8::TryCatch tryCatch_;
        std::optional<v8::HandleScope> handles_;
        v8::Local<v8::Context> context_; // made in handles_
        unsigned callsInScope_ = 0;
    };

    // -- facebook::jsi::Runtime
    facebook::jsi::Value evaluateJavaScript(const std::shared_ptr<const facebook::jsi::Buffer>& buffer,
                                            const std::string& sourceURL) override;
    std::shared_ptr<const facebook::jsi::PreparedJavaScript>
    prepareJavaScript(const std::shared_ptr<const facebook::jsi::Buffer>& buffer,
                      std::string sourceURL) override;
    facebook::jsi::Value
    evaluatePreparedJavaScript(const std::shared_ptr<const facebook::jsi::PreparedJavaScript>& js) override;
    void queueMicrotask(const facebook::jsi::Function& callback) override;
    bool drainMicrotasks(int maxMicrotasksHint = -1) override;
    // No scope was opened since the last drain ran its queue empty, and nothing that only a drain
    // handles is waiting (rejections to report, buffers to release).
    bool microtaskDrainIdle() const;
    facebook::jsi::Object global() override;

    PointerValue* cloneSymbol(const PointerValue* pv) override;
    PointerValue* cloneBigInt(const PointerValue* pv) override;
    PointerValue* cloneString(const PointerValue* pv) override;
    PointerValue* cloneObject(const PointerValue* pv) override;
    PointerValue* clonePropNameID(const PointerValue* pv) override;

    facebook::jsi::PropNameID createPropNameIDFromAscii(const char* str, size_t length) override;
    facebook::jsi::PropNameID createPropNameIDFromUtf8(const uint8_t* utf8, size_t length) override;
    facebook::jsi::PropNameID createPropNameIDFromString(const facebook::jsi::String& str) override;
    facebook::jsi::PropNameID createPropNameIDFromSymbol(const facebook::jsi::Symbol& sym) override;
    std::string utf8(const facebook::jsi::PropNameID& name) override;
    bool compare(const facebook::jsi::PropNameID& a, const facebook::jsi::PropNameID& b) override;
    std::string symbolToString(const facebook::jsi::Symbol& symbol) override;

    facebook::jsi::BigInt createBigIntFromInt64(int64_t value) override;
    facebook::jsi::BigInt createBigIntFromUint64(uint64_t value) override;
    bool bigintIsInt64(const facebook::jsi::BigInt& value) override;
    bool bigintIsUint64(const facebook::jsi::BigInt& value) override;
    uint64_t truncate(const facebook::jsi::BigInt& value) override;
    facebook::jsi::String bigintToString(const facebook::jsi::BigInt& value, int radix) override;

    facebook::jsi::String createStringFromAscii(const char* str, size_t length) override;
    facebook::jsi::String createStringFromUtf8(const uint8_t* utf8, size_t length) override;
    std::string utf8(const facebook::jsi::String& str) override;
    // A string value's UTF-8 text as utf8() gives it, written straight into `out` without taking
    // a counted reference to the string.
    void stringUtf8(const facebook::jsi::Value& value, std::string& out) const;

    facebook::jsi::Object createObject() override;
    facebook::jsi::Object createObjectWithPrototype(const facebook::jsi::Value& prototype) override;
    facebook::jsi::Object createObject(std::shared_ptr<facebook::jsi::HostObject> hostObject) override;
    std::shared_ptr<facebook::jsi::HostObject> getHostObject(const facebook::jsi::Object& object) override;
    facebook::jsi::HostFunctionType& getHostFunction(const facebook::jsi::Function& function) override;

    bool hasNativeState(const facebook::jsi::Object& object) override;
    std::shared_ptr<facebook::jsi::NativeState> getNativeState(const facebook::jsi::Object& object) override;
    void setNativeState(const facebook::jsi::Object& object,
                        std::shared_ptr<facebook::jsi::NativeState> state) override;

    using facebook::jsi::Runtime::getProperty;
    using facebook::jsi::Runtime::hasProperty;
    using facebook::jsi::Runtime::setPropertyValue;
    facebook::jsi::Value getProperty(const facebook::jsi::Object& object,
                                     const facebook::jsi::PropNameID& name) override;
    facebook::jsi::Value getProperty(const facebook::jsi::Object& object,
                                     const facebook::jsi::String& name) override;
    bool hasProperty(const facebook::jsi::Object& object, const facebook::jsi::PropNameID& name) override;
    bool hasProperty(const facebook::jsi::Object& object, const facebook::jsi::String& name) override;
    void setPropertyValue(const facebook::jsi::Object& object, const facebook::jsi::PropNameID& name,
                          const facebook::jsi::Value& value) override;
    void setPropertyValue(const facebook::jsi::Object& object, const facebook::jsi::String& name,
                          const facebook::jsi::Value& value) override;

    bool isArray(const facebook::jsi::Object& object) const override;
    bool isArrayBuffer(const facebook::jsi::Object& object) const override;
    bool isTypedArray(const facebook::jsi::Object& object) const override;
    bool isUint8Array(const facebook::jsi::Object& object) const override;
    bool isFunction(const facebook::jsi::Object& object) const override;
    bool isHostObject(const facebook::jsi::Object& object) const override;
    bool isHostFunction(const facebook::jsi::Function& function) const override;
    facebook::jsi::Array getPropertyNames(const facebook::jsi::Object& object) override;

    facebook::jsi::WeakObject createWeakObject(const facebook::jsi::Object& object) override;
    facebook::jsi::Value lockWeakObject(const facebook::jsi::WeakObject& weak) override;

    facebook::jsi::Array createArray(size_t length) override;
    facebook::jsi::ArrayBuffer
    createArrayBuffer(std::shared_ptr<facebook::jsi::MutableBuffer> buffer) override;
    size_t size(const facebook::jsi::Array& array) override;
    size_t size(const facebook::jsi::ArrayBuffer& buffer) override;
    uint8_t* data(const facebook::jsi::ArrayBuffer& buffer) override;
    bool detached(const facebook::jsi::ArrayBuffer& buffer) override;
    facebook::jsi::Value getValueAtIndex(const facebook::jsi::Array& array, size_t index) override;
    void setValueAtIndexImpl(const facebook::jsi::Array& array, size_t index,
                             const facebook::jsi::Value& value) override;

    facebook::jsi::Function createFunctionFromHostFunction(const facebook::jsi::PropNameID& name,
                                                           unsigned int paramCount,
                                                           facebook::jsi::HostFunctionType func) override;
    facebook::jsi::Value call(const facebook::jsi::Function& function, const facebook::jsi::Value& jsThis,
                              const facebook::jsi::Value* args, size_t count) override;
    facebook::jsi::Value callAsConstructor(const facebook::jsi::Function& function,
                                           const facebook::jsi::Value* args, size_t count) override;

    bool strictEquals(const facebook::jsi::Symbol& a, const facebook::jsi::Symbol& b) const override;
    bool strictEquals(const facebook::jsi::BigInt& a, const facebook::jsi::BigInt& b) const override;
    bool strictEquals(const facebook::jsi::String& a, const facebook::jsi::String& b) const override;
    bool strictEquals(const facebook::jsi::Object& a, const facebook::jsi::Object& b) const override;
    bool instanceOf(const facebook::jsi::Object& object, const facebook::jsi::Function& function) override;

    void setExternalMemoryPressure(const facebook::jsi::Object& object, size_t amount) override;

    using facebook::jsi::Runtime::length;
    facebook::jsi::ArrayBuffer buffer(const facebook::jsi::TypedArray& typedArray) override;
    size_t byteOffset(const facebook::jsi::TypedArray& typedArray) override;
    size_t byteLength(const facebook::jsi::TypedArray& typedArray) override;
    size_t length(const facebook::jsi::TypedArray& typedArray) override;
    facebook::jsi::Uint8Array createUint8Array(size_t length) override;
    facebook::jsi::Uint8Array createUint8Array(const facebook::jsi::ArrayBuffer& buffer, size_t byteOffset,
                                               size_t length) override;

private:
    friend class V8Instrumentation;
    // The engine callbacks of host objects, host functions, named-properties objects and payloads.
    friend struct V8PayloadCallbacks;

    static V8JsiRuntime* fromIsolate(v8::Isolate* isolate) noexcept;
    static void gcPrologue(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags, void* data);
    static void gcEpilogue(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags, void* data);
    static void promiseRejectCallback(v8::PromiseRejectMessage message);
    static void uncaughtExceptionCallback(v8::Local<v8::Message> message, v8::Local<v8::Value> exception);
    static bool allowWasmCodeGeneration(v8::Local<v8::Context> context, v8::Local<v8::String> source);
    static bool sharedArrayBufferConstructorEnabled(v8::Local<v8::Context> context);

    // Construction steps that need the isolate entered; the failing name of the capability check,
    // or empty when the profile is met.
    std::string checkConsoleProfile(v8::Local<v8::Context> context);
    void releaseIsolateAfterFailure(ForegroundPlatform* platform) noexcept;
    // Drops the private keys made at construction; the isolate must be entered.
    void resetPrivateKeys() noexcept;
    void startWatchdog();
    void stopWatchdog() noexcept;
    // With the deadline mutex held.
    void requestTerminationLocked() noexcept;
    void cancelTerminationLocked() noexcept;
    v8::Local<v8::Object> objectLocal(const facebook::jsi::Object& object) const;
    facebook::jsi::Value callLocal(v8::Local<v8::Function> function, const facebook::jsi::Value& jsThis,
                                   const facebook::jsi::Value* args, size_t count);

    PointerValuePool pool_;
    std::string name_;
    bool webAssemblyEnabled_;
    V8HeapConfig heapConfig_;
    V8GcSink gcSink_;
    V8CodeCache* codeCache_;
    // Scripts whose cache entry is to be written again after first use.
    struct CodeCacheRewrite {
        V8CodeCache::Identity identity;
        v8::Global<v8::UnboundScript> script;
    };
    std::vector<CodeCacheRewrite> codeCacheRewrites_;
    bool codeCacheRewritten_ = false;
    std::shared_ptr<v8::ArrayBuffer::Allocator> allocator_;
    v8::Isolate* isolate_ = nullptr;
    v8::Global<v8::Context> context_;
    v8::Global<v8::Private> hostFunctionKey_;
    v8::Global<v8::Private> hostFailureKey_;
    v8::Global<v8::Private> hostObjectKey_;
    v8::Global<v8::FunctionTemplate> namedPropertiesTemplate_;
    // Shared by every host object; built on first use.
    v8::Global<v8::ObjectTemplate> hostObjectTemplate_;
    v8::Global<v8::ObjectTemplate> slotChunkTemplate_; // built on first use
    v8::Global<v8::Private> namedPropertiesMarkerKey_;
    v8::Global<v8::Private> namedPropertiesResolverKey_;
    v8::Global<v8::Private> nativeStateKey_;
    v8::Global<v8::Private> externalMemoryKey_;
    std::unordered_map<std::uint64_t, std::unique_ptr<HostFunctionEntry>> hostFunctions_;
    std::unordered_map<std::uint64_t, std::unique_ptr<HostObjectEntry>> hostObjects_;
    std::unordered_map<std::uint64_t, std::unique_ptr<NativeStateEntry>> nativeStates_;
    // Native state entries of recently looked-up objects by heap address, so that a wrapper passed
    // call after call is found without a private property read. Addresses hold only until a
    // collection moves or frees objects: every collection (and every entry freed) starts a new epoch.
    struct NativeStateCacheSlot {
        std::uintptr_t address = 0;
        std::uint64_t epoch = 0;
        NativeStateEntry* entry = nullptr;
    };
    static constexpr std::size_t kNativeStateCacheSlots = 1024;
    std::array<NativeStateCacheSlot, kNativeStateCacheSlots> nativeStateCache_{};
    std::uint64_t nativeStateCacheEpoch_ = 1;
    // Shapes (the engine's hidden classes) of objects ownNumberProperties has checked: an object
    // of a listed shape has the expected prototype, no interceptor, no native state and the names
    // as own data properties, so only its values are read. Held until the next collection, which
    // may free a shape or move a prototype and reuse its address; a freed native state entry
    // changes no shape.
    struct NumberShapeSlot {
        std::uintptr_t shape = 0;
        std::uintptr_t prototype = 0;
        std::array<const facebook::jsi::PropNameID*, 4> names{};
        std::uint64_t epoch = 0;
        // Per name, the in-object fields that held its value in every object of the shape read by
        // name (the shape fixes where its fields lie, so the name's own field is always among
        // them). Where they all hold one number it is the value, read without a lookup.
        std::array<std::uint16_t, 4> fields{};
        bool laidOut = false;
    };
    static constexpr std::size_t kNumberShapeSlots = 64;
    std::uint64_t numberShapeEpoch_ = 1;
    // Shapes whose field count was asked since the last collection (which may free a shape and
    // reuse its address), by a hash of the shape: whether an object of one has the word fields.
    // A binding call's arguments are of as many shapes as it has wrapper classes, so the table is
    // wider than any call's argument list.
    struct WordShape {
        std::uintptr_t shape = 0;
        bool words = false;
    };
    struct WordShapes {
        std::uint64_t epoch = 0;
        std::array<WordShape, 64> slots{};
    };
    WordShapes wordShapes_;
    bool readWordFields(v8::Local<v8::Object> object, std::span<std::uint32_t, kObjectWords> out);
    std::array<NumberShapeSlot, kNumberShapeSlots> numberShapes_{};
    // The properties word of an object without a properties store (0 until first asked).
    std::uintptr_t emptyPropertiesWord_ = 0;
    // The shape of a boxed number, once a box read through it gave back its number (1 when it
    // did not: fields are then never read directly).
    std::uintptr_t heapNumberShape_ = 0;
    // Narrows the listed slot's fields to those holding the values the object's names read;
    // no engine allocation.
    void layOutNumberShape(NumberShapeSlot& slot, std::uintptr_t object, std::span<const double> values);
    // False where the fields disagree or hold what is not a number: the names are then read.
    bool readLaidOutNumbers(const NumberShapeSlot& slot, std::uintptr_t object, std::span<double> out) const;
    // The slot listing the shape of `object` for this prototype and these names (at most four), or null.
    NumberShapeSlot* listedShape(std::uintptr_t object, std::uintptr_t prototype,
                                 std::span<const facebook::jsi::PropNameID* const> names);
    // Instance templates of internal-field objects by their prototype's identity hash. Prototypes
    // are per class, so the table stays small; past its bound, objects are made the generic way.
    struct InternalFieldClass {
        int fields = 0;
        v8::Global<v8::Object> prototype;
        v8::Global<v8::ObjectTemplate> instances;
        // A word object of the class that script never sees, copied for each new one (made on
        // first use): a copy skips the template's instantiation.
        v8::Global<v8::Object> model;
    };
    std::unordered_multimap<int, InternalFieldClass> internalFieldClasses_;
    static constexpr std::size_t kMaxInternalFieldClasses = 4096;
    // The classes asked for last (the table's nodes stay put), so that wrappers of a few classes
    // made in turn (a settings object, the body made from it, its id) take no identity hash and no
    // table lookup.
    std::array<InternalFieldClass*, 4> recentFieldClasses_{};
    std::uint32_t nextRecentFieldClass_ = 0;
    // Null past the bound.
    InternalFieldClass* internalFieldClass(v8::Local<v8::Object> prototype, int fields);
    std::unordered_map<std::uint64_t, std::unique_ptr<NamedPropertiesEntry>> namedPropertiesEntries_;
    std::vector<std::unique_ptr<LazyPropertyEntry>> lazyProperties_;
    std::unordered_map<std::uint64_t, std::unique_ptr<std::uint64_t>> externalMemoryEntries_; // bytes
    std::uint64_t externalMemoryBytes_ = 0;
    std::uint64_t nextPayloadId_ = 1;
    std::optional<ExceptionLocation> lastExceptionLocation_;
    std::unordered_set<WeakPayload*> weakPayloads_;
    std::shared_ptr<ExternalBufferRegistry> bufferRegistry_;
    std::unique_ptr<DeadlineState> deadline_;
    std::atomic<std::int64_t> deadlineCredit_{0};
    RejectionSink rejectionSink_;
    UncaughtExceptionSink uncaughtSink_;
    std::vector<PendingRejection> pendingRejections_;
    RejectionNotifier rejectionNotifier_;
    std::vector<v8::Global<v8::Promise>> lateHandledPromises_;
    // Scopes opened so far (script can run in each), and the count when a drain last ran the
    // queue empty; both owner thread only.
    mutable std::uint64_t scopesOpened_ = 0;
    std::uint64_t scopesAtDrain_ = ~std::uint64_t{0};
    std::unique_ptr<V8Instrumentation> instrumentation_;
    std::chrono::steady_clock::time_point minorGcStart_{};
    std::chrono::steady_clock::time_point majorGcStart_{};
    std::uint64_t minorGcCount_ = 0;
    // The new space's use and the minor collections so far when the last frame was handed over.
    std::uint64_t youngUsedAtFrameEnd_ = 0;
    std::uint64_t youngLargeUsedAtFrameEnd_ = 0;
    std::uint64_t minorGcCountAtFrameEnd_ = 0;
    // Frames handed over in a row that allocated little while the young generation stood above
    // its floor; owner thread only.
    std::uint32_t quietFramesAboveFloor_ = 0;
    void reduceGrownYoungGenerationWhenQuiet(bool collectedInFrame, std::uint64_t frameAllocation,
                                             std::uint64_t frameLargeAllocation);
    std::atomic<bool> heapTripwireFired_{false};
    v8::CpuProfiler* cpuProfiler_ = nullptr;
    std::uint32_t cpuProfileId_ = 0;
    bool heapLimitReached_ = false;
};

} // namespace tovarin::js_runtime::v8_engine
