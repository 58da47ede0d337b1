// The engine of one realm on V8.

#include "engine/RealmEngine.h"

#include "engine/V8Engine.h"
#include "engine/v8/V8CloneTransfer.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <utility>

namespace tovarin::js_runtime::detail {

namespace {

using v8_engine::V8CloneTransfer;

// Builds the callback that adds one collection's duration to the shared counters and passes it to
// the reporter, if there is one. State needs atomic members named milliseconds and collections,
// which lets the young and full generations share this code. The kind is kept as a view, so its
// text must outlive the observer; both callers pass a literal.
template <typename State>
std::function<void(std::uint64_t)> makeCollectionObserver(std::shared_ptr<State> state, GcAnalyticsReporter reporter,
                                                          std::string_view kind) {
    // Touched only by this observer, on the owner thread.
    auto remainderMicroseconds = std::make_shared<std::uint64_t>(0);
    return [state = std::move(state), reporter = std::move(reporter), remainderMicroseconds,
            kind](std::uint64_t microseconds) {
        std::uint64_t& remainder = *remainderMicroseconds;
        // Carries the part below one millisecond to the next collection, so short collections
        // still add up. Two collections of 700 and 600 microseconds add 0 and then 1 millisecond,
        // and leave 300 for the next. Adding each duration already divided by 1000 would count
        // nothing for both.
        remainder += microseconds;
        state->milliseconds.fetch_add(remainder / 1000, std::memory_order_relaxed);
        remainder %= 1000;
        // The counters are added to separately and with relaxed order, so a reader on another
        // thread may see the time of a collection before its count. Neither may be used to
        // conclude that the other is up to date.
        state->collections.fetch_add(1, std::memory_order_relaxed);
        if (reporter) {
            // The report rounds each collection down on its own: 700 microseconds is reported as 0
            // and 1700 as 1. The sum of the reports can therefore be smaller than the shared
            // milliseconds counter.
            reporter(kind, microseconds / 1000);
        }
    };
}

} // namespace

// Turns a collection's kind and duration into a Heap diagnostic for the services' sink. The
// returned function owns the realm's name and a share of the services, so it stays usable after
// the caller's arguments are gone.
GcAnalyticsReporter makeGcAnalyticsReporter(std::shared_ptr<const RuntimeServices> services, std::uint64_t realmId,
                                            std::string realmName) {
    return [services = std::move(services), realmId, realmName = std::move(realmName)](std::string_view kind,
                                                                                        std::uint64_t milliseconds) {
        // Without services or a sink there is nobody to tell, and the diagnostic is not even
        // built.
        if (!services || !services->diagnosticSink) {
            return;
        }
        // Covers building the diagnostic as well as the sink, since copying the name and
        // formatting the message can throw too.
        try {
            Diagnostic diagnostic;
            diagnostic.realmId = realmId;
            diagnostic.realmName = realmName;
            diagnostic.phase = DiagnosticPhase::Heap;
            diagnostic.severity = DiagnosticSeverity::Info;
            // A young collection of 1700 microseconds arrives here as 1 and gives "gc analytics |
            // kind=v8-approximation collection=young duration_ms=1".
            diagnostic.message =
                fmt::format("gc analytics | kind=v8-approximation collection={} duration_ms={}", kind, milliseconds);
            diagnostic.cause = "gc-analytics";
            services->diagnosticSink(diagnostic);
        } catch (...) {
            // A failing sink must never reach the engine's collection callback.
        }
    };
}

// Observes minor collections: create installs it as onMinorGc. An empty reporter is allowed and
// leaves only the counting.
std::function<void(std::uint64_t)> makeYoungCollectionObserver(std::shared_ptr<YoungGenerationAnalyticsState> state,
                                                               GcAnalyticsReporter reporter) {
    return makeCollectionObserver(std::move(state), std::move(reporter), "young");
}

// The counterpart for major collections, with a state and a remainder of its own, so the two kinds
// never mix their time.
std::function<void(std::uint64_t)> makeFullCollectionObserver(std::shared_ptr<FullGenerationAnalyticsState> state,
                                                              GcAnalyticsReporter reporter) {
    return makeCollectionObserver(std::move(state), std::move(reporter), "full");
}

// Records that the heap passed its tripwire, for whoever watches the shared state. No heap
// snapshot is written on this engine; the snapshot request is answered at once with an error, so
// that a reader waiting for it is not left waiting. The state must not be null.
std::function<void(std::uint64_t)> makeHeapTripwireObserver(std::shared_ptr<HeapTripwireState> state) {
    return [state = std::move(state)](std::uint64_t usedBytes) {
        spdlog::warn("V8 heap tripwire crossed | used_bytes={}", usedBytes);
        bool expected = false;
        // Only the caller that changes the flag from false to true may write the snapshot result.
        // At a later crossing the exchange fails, and the recorded result stays untouched.
        if (state->snapshotClaimed.compare_exchange_strong(expected, true)) {
            state->snapshotError = std::make_error_code(std::errc::operation_not_supported);
            // The error is written first and the flag stored with release order, so a thread that
            // loads the flag with acquire order and finds it true also sees the error.
            state->snapshotDone.store(true, std::memory_order_release);
        }
        // Set at each crossing and stored last, so a thread that sees it through an acquire load
        // also sees the snapshot answer this call recorded.
        state->crossed.store(true, std::memory_order_release);
    };
}

// Decides whether the runtime gets the realm's wake function. A realm with WebAssembly gets it in
// any case, and so does one without animation frames; only a realm with animation frames and no
// WebAssembly gets an empty function. Code that receives the result must therefore accept an empty
// one.
std::function<void()> engineWakeFor(const RealmOptions& options, const std::function<void()>& wake) {
    if (options.webAssembly || !options.animationFrames) {
        return wake;
    }
    return {};
}

// Members in this order so that destruction releases the tripwire share, the clone transfer, the
// runtime and then the code cache the runtime points at.
struct RealmEngine::Impl {
    // Null when no directory is configured or the cache could not be opened. The runtime holds
    // only a plain pointer to it, so it must not be replaced while the runtime lives.
    std::unique_ptr<v8_engine::V8CodeCache> codeCache;
    std::unique_ptr<v8_engine::V8JsiRuntime> runtime;
    std::unique_ptr<V8CloneTransfer> cloneTransfer;
    std::shared_ptr<HeapTripwireState> heapTripwire;
};

// runtime_ is read through impl_, not through the parameter, which is already moved from at that
// point. impl_ must therefore stay declared ahead of runtime_ in the class. The plain pointer
// remains valid because the runtime is set once in create and lives as long as impl_.
RealmEngine::RealmEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), runtime_(impl_->runtime.get()) {}
RealmEngine::~RealmEngine() = default;

// Builds the parts in the order they depend on each other: the code cache, the heap settings and
// collection observers, the runtime that takes all of these, and then the clone transfer that
// works on the runtime. The limits are an output: whatever the caller had in them is overwritten.
std::unique_ptr<RealmEngine> RealmEngine::create(const RealmEngineInit& init, HeapLimits& limits) {
    limits = init.options.heapLimits;

    auto impl = std::make_unique<Impl>();
    impl->heapTripwire = init.heapTripwire;

    // A realm runs without a code cache if there are no services or no directory. A cache that
    // fails to open is logged and otherwise treated the same way, so it never keeps a realm from
    // starting.
    if (init.services && init.services->codeCacheDirectory) {
        try {
            impl->codeCache = std::make_unique<v8_engine::V8CodeCache>(
                *init.services->codeCacheDirectory / "v8-code-cache", init.services->codeCacheQuotas.maxEntryBytes,
                init.services->codeCacheQuotas.maxTotalBytes, init.services->shippedCodeCacheDirectory);
        } catch (...) {
            spdlog::warn("V8 code cache unavailable | realm={}", init.realmName);
            impl->codeCache.reset();
        }
    }

    v8_engine::V8HeapConfig heap;
    heap.initialHeapBytes = limits.initialBytes;
    heap.maxHeapBytes = limits.maximumBytes;
    heap.heapTripwireBytes = limits.tripwireBytes;
    // Both young generation figures are derived from the maximum heap size, so a change to that
    // limit moves them as well.
    heap.youngGenerationBytes = engineConfiguredYoungGenerationBytes(limits.maximumBytes);
    heap.youngGenerationFloorBytes = engineYoungGenerationFloorBytes(limits.maximumBytes);

    // Stays empty unless the realm asked for collection analytics. The observers below are
    // installed either way, so the shared counters are kept even when nothing is reported.
    GcAnalyticsReporter reporter;
    if (init.options.gcAnalytics) {
        reporter = makeGcAnalyticsReporter(init.services, init.realmId, init.realmName);
    }
    v8_engine::V8GcSink sink;
    // The reporter is copied into each of the two observers, while each observer gets the state of
    // its own generation.
    sink.onMinorGc = makeYoungCollectionObserver(init.youngGenerationAnalytics, reporter);
    sink.onMajorGc = makeFullCollectionObserver(init.fullGenerationAnalytics, reporter);
    sink.onHeapTripwire = makeHeapTripwireObserver(init.heapTripwire);

    // Created after the cache, whose plain pointer it receives and which may be null. The sink is
    // moved in, so the runtime owns the observers and, through them, shares of the analytics and
    // tripwire states.
    impl->runtime = std::make_unique<v8_engine::V8JsiRuntime>(init.realmName, heap, std::move(sink),
                                                              impl->codeCache.get(), init.options.webAssembly,
                                                              engineWakeFor(init.options, init.wake));
    impl->cloneTransfer = std::make_unique<V8CloneTransfer>(*impl->runtime);
    // Done before the engine is returned, so no script can run in the realm before these globals
    // exist.
    impl->cloneTransfer->installGlobals();
    return std::unique_ptr<RealmEngine>(new RealmEngine(std::move(impl)));
}

v8_engine::V8JsiRuntime& RealmEngine::runtime() noexcept {
    return *impl_->runtime;
}

// False both when no cache was configured and when opening it failed; the two cases differ only in
// the logged warning.
bool RealmEngine::hasCodeCache() const noexcept {
    return impl_->codeCache != nullptr;
}

std::size_t RealmEngine::writeCodeCacheAfterFirstUse() {
    return impl_->runtime->writeCodeCacheAfterFirstUse();
}

// The string is the cause that JSI's instrumentation interface takes with a collection request; it
// does not select a kind of collection.
void RealmEngine::collectGarbageWhileIdle() {
    impl_->runtime->instrumentation().collectGarbage("idle");
}

bool RealmEngine::collectYoungGenerationBetweenFrames() {
    return impl_->runtime->collectYoungGenerationBetweenFrames();
}

// Reads the same used-heap figure as allocatedBytes, so on this engine the two answers differ only
// by what happens between the calls.
std::uint64_t RealmEngine::totalAllocatedBytes() const {
    return impl_->runtime->usedHeapBytes();
}

std::uint64_t RealmEngine::allocatedBytes() const {
    return impl_->runtime->usedHeapBytes();
}

// Forwards to the runtime, which holds all deadline state; this class keeps none. Arming,
// disarming, the credit and the expiry test must therefore all go through the same engine.
void RealmEngine::armExecutionDeadline(std::uint64_t milliseconds) {
    impl_->runtime->armExecutionDeadline(milliseconds);
}

void RealmEngine::disarmExecutionDeadline() noexcept {
    impl_->runtime->disarmExecutionDeadline();
}

std::int64_t RealmEngine::executionDeadlineCredit() const noexcept {
    return impl_->runtime->executionDeadlineCredit();
}

bool RealmEngine::fatallyTerminated() const {
    return impl_->runtime->permanentlyTerminated();
}

bool RealmEngine::microtaskDrainIdle() const {
    return impl_->runtime->microtaskDrainIdle();
}

bool RealmEngine::heapLimitTerminated() const noexcept {
    return impl_->runtime->heapLimitTerminated();
}

bool RealmEngine::deadlineExpired() const {
    return impl_->runtime->deadlineExpired();
}

// Asks for the permanent kind of termination, the state fatallyTerminated reports. An expired
// deadline and a heap limit have queries of their own.
void RealmEngine::requestTermination() noexcept {
    impl_->runtime->requestPermanentTermination();
}

bool RealmEngine::isHostFailure(const facebook::jsi::Value& value) const {
    return impl_->runtime->isHostFailure(value);
}

std::optional<v8_engine::ExceptionLocation> RealmEngine::takeExceptionLocation() noexcept {
    return impl_->runtime->takeExceptionLocation();
}

// The qualifier is required: inside this member the plain name finds the member itself and hides
// the free function. Data that carries a compile error makes this throw std::runtime_error before
// anything reaches the runtime.
facebook::jsi::Value RealmEngine::evaluatePrepared(const PreparedScriptData& data) {
    return detail::evaluatePrepared(*impl_->runtime, data);
}

facebook::jsi::Value RealmEngine::compileFunction(std::string_view body, std::span<const std::string> parameterNames,
                                                  std::span<const facebook::jsi::Value> scopes,
                                                  const std::string& sourceUrl, std::uint32_t line,
                                                  std::string_view name) {
    return impl_->runtime->compileFunction(body, parameterNames, scopes, sourceUrl, line, name);
}

facebook::jsi::Value RealmEngine::runClassicScript(std::string_view source, const std::string& sourceUrl,
                                                   bool* compiled) {
    return impl_->runtime->runClassicScript(source, sourceUrl, compiled);
}

BorrowedBytes RealmEngine::borrowIntrinsicTypedArrayBytes(const facebook::jsi::Value& value) {
    return impl_->runtime->borrowIntrinsicTypedArrayBytes(value);
}

std::string_view RealmEngine::intrinsicTypedArrayName(const facebook::jsi::Value& value) const {
    return impl_->runtime->intrinsicTypedArrayName(value);
}

bool RealmEngine::isUint32Array(const facebook::jsi::Value& value) const {
    return impl_->runtime->isUint32Array(value);
}

std::optional<v8_engine::BufferSourceSlots> RealmEngine::bufferSourceSlots(const facebook::jsi::Value& value,
                                                                          bool withData) {
    return impl_->runtime->bufferSourceSlots(value, withData);
}

void RealmEngine::stringUtf8(const facebook::jsi::Value& value, std::string& out) const {
    impl_->runtime->stringUtf8(value, out);
}

void RealmEngine::detachArrayBuffer(const facebook::jsi::ArrayBuffer& arrayBuffer) {
    impl_->runtime->detachArrayBuffer(arrayBuffer);
}

// Both refusals go to the clone transfer instead of the runtime, since it is the object that
// serializeClone and serializeTransfer later work with.
void RealmEngine::refuseTransfer(const facebook::jsi::ArrayBuffer& arrayBuffer) {
    impl_->cloneTransfer->refuseTransfer(arrayBuffer);
}

void RealmEngine::refuseClone(const facebook::jsi::Object& object) {
    impl_->cloneTransfer->refuseClone(object);
}

// Returns the count or result of the clone transfer unchanged. The list holds only the built-in
// name; interfaces defined by the realm's scripts come in through registerSerialisable and need no
// entry here.
std::size_t RealmEngine::markPlatformInterfaces() {
    // DOMException's instances the clone writes as their name and message; the other serialisable
    // interfaces are the ones the realm's scripts registered, passed over by their own mark.
    static constexpr std::string_view kSerialisable[] = {"DOMException"};
    return impl_->cloneTransfer->markPlatformInterfaces(kSerialisable);
}

void RealmEngine::registerSerialisable(const facebook::jsi::String& name, const facebook::jsi::String& kinds,
                                       const facebook::jsi::Object& prototype,
                                       const facebook::jsi::Function& write,
                                       const facebook::jsi::Function& read) {
    impl_->cloneTransfer->registerSerialisable(name, kinds, prototype, write, read);
}

// Uses the error mode for native callers, as serializeTransfer does. The two should change
// together, or C++ code would have to deal with failures in two ways.
ClonePacket RealmEngine::serializeClone(const facebook::jsi::Value& value) {
    return impl_->cloneTransfer->serializeClone(value, V8CloneTransfer::SerializationErrorMode::NativeCaller);
}

TransferPacket RealmEngine::serializeTransfer(const facebook::jsi::Value& value,
                                              std::span<const facebook::jsi::Value> transferList) {
    return impl_->cloneTransfer->serializeTransfer(value, transferList,
                                                   V8CloneTransfer::SerializationErrorMode::NativeCaller);
}

facebook::jsi::Value RealmEngine::deserializeClone(const ClonePacket& packet) {
    return impl_->cloneTransfer->deserializeClone(packet);
}

// The packet comes as an rvalue and is moved on, so the caller must treat it as used up.
// deserializeClone differs: it takes its packet by const reference.
facebook::jsi::Value RealmEngine::deserializeTransfer(TransferPacket&& packet) {
    return impl_->cloneTransfer->deserializeTransfer(std::move(packet));
}

// Narrows the runtime's sink to what the tracker wants: only reports with handled false are passed
// on, and a handler added later is dropped here. An empty tracker still installs the sink, which
// then does nothing.
void RealmEngine::installPromiseRejectionTracker(std::function<void(const facebook::jsi::Value&)> tracker) {
    impl_->runtime->setPromiseRejectionSink(
        [tracker = std::move(tracker)](v8_engine::V8JsiRuntime&, const facebook::jsi::Value& reason, bool handled) {
            if (!handled && tracker) {
                tracker(reason);
            }
        });
}

// Hands over unhandled and handled promises as two lists, where the tracker above passes single
// reasons.
void RealmEngine::installPromiseRejectionNotifier(RejectionNotifier notifier) {
    // An empty notifier removes the runtime's notifier instead of wrapping it. The lambda below
    // calls its notifier without a test, so an empty one must not get that far: calling an empty
    // std::function throws std::bad_function_call.
    if (!notifier) {
        impl_->runtime->setPromiseRejectionNotifier(nullptr);
        return;
    }
    impl_->runtime->setPromiseRejectionNotifier(
        [notifier = std::move(notifier)](v8_engine::V8JsiRuntime&, std::vector<facebook::jsi::Value>& unhandled,
                                         std::vector<facebook::jsi::Value>& handled) { notifier(unhandled, handled); });
}

bool RealmEngine::promiseHasHandler(const facebook::jsi::Value& value) const {
    return impl_->runtime->promiseHasHandler(value);
}

// As with the rejection tracker, an empty reporter is accepted: the sink is installed all the same
// and ignores each exception it is given.
void RealmEngine::installUncaughtExceptionReporter(std::function<void(const facebook::jsi::Value&)> reporter) {
    impl_->runtime->setUncaughtExceptionSink(
        [reporter = std::move(reporter)](v8_engine::V8JsiRuntime&, const facebook::jsi::Value& thrown) {
            if (reporter) {
                reporter(thrown);
            }
        });
}

bool RealmEngine::tryNumberProperties(facebook::jsi::Object& object,
                                      std::span<const facebook::jsi::PropNameID* const> names,
                                      const facebook::jsi::Function& convert, std::span<double> out) {
    return impl_->runtime->numberProperties(object, names, convert, out);
}

bool RealmEngine::ownNumberProperties(const facebook::jsi::Value& target, const facebook::jsi::Value& expectedPrototype,
                                      std::span<const facebook::jsi::PropNameID* const> names,
                                      std::span<double> out) {
    return impl_->runtime->ownNumberProperties(target, expectedPrototype, names, out);
}

bool RealmEngine::setNumberProperties(const facebook::jsi::Value& target,
                                      std::span<const facebook::jsi::PropNameID* const> names,
                                      std::span<const double> values) {
    return impl_->runtime->setNumberProperties(target, names, values);
}

std::optional<facebook::jsi::Value> RealmEngine::constructWithNumbers(const facebook::jsi::Value& constructor,
                                                                      std::span<const double> numbers) {
    return impl_->runtime->constructWithNumbers(constructor, numbers);
}

std::shared_ptr<facebook::jsi::NativeState> RealmEngine::nativeState(const facebook::jsi::Value& value) {
    return impl_->runtime->nativeState(value);
}

facebook::jsi::NativeState* RealmEngine::nativeStatePointer(const facebook::jsi::Value& value) {
    return impl_->runtime->nativeStatePointer(value);
}

// The shared state is moved on, so this call adds no owner of its own to it.
facebook::jsi::Object RealmEngine::createNativeStateObject(const facebook::jsi::Value& prototype,
                                                           std::shared_ptr<facebook::jsi::NativeState> state) {
    return impl_->runtime->createNativeStateObject(prototype, std::move(state));
}

// The word count is part of the span's type, so a call with a fixed span of another length does
// not compile. An empty optional comes straight from the runtime, and callers must test for it.
std::optional<facebook::jsi::Object> RealmEngine::createWordObject(const facebook::jsi::Value& prototype,
                                                                   std::span<const std::uint32_t, kObjectWords> words) {
    return impl_->runtime->createWordObject(prototype, words);
}

void RealmEngine::setObjectWord(const facebook::jsi::Value& value, std::size_t index, std::uint32_t word) {
    impl_->runtime->setObjectWord(value, index, word);
}

facebook::jsi::Object RealmEngine::createSlotChunk() {
    // Callers divide their slots into chunks by this class's constant, while the runtime lays the
    // chunks out by its own. If the two differed, an index valid for one could lie outside the
    // other, so a mismatch stops the build.
    static_assert(kSlotChunkValues == v8_engine::V8JsiRuntime::kSlotChunkValues);
    return impl_->runtime->createSlotChunk();
}

// This and the next two methods use the plain runtime_ pointer, which saves the step through impl_
// on each slot access. It is the same runtime that impl_ owns.
void RealmEngine::setSlotChunkValue(const facebook::jsi::Object& chunk, std::uint32_t index,
                                    const facebook::jsi::Value& value) {
    runtime_->setSlotChunkValue(chunk, index, value);
}

void RealmEngine::setSlotChunkObject(const facebook::jsi::Object& chunk, std::uint32_t index,
                                     const facebook::jsi::Object& object) {
    runtime_->setSlotChunkObject(chunk, index, object);
}

facebook::jsi::Value RealmEngine::slotChunkValue(const facebook::jsi::Object& chunk, std::uint32_t index) {
    return runtime_->slotChunkValue(chunk, index);
}

int RealmEngine::objectKind(const facebook::jsi::Value& value) const {
    return impl_->runtime->objectKind(value);
}

facebook::jsi::Value RealmEngine::createNamedPropertiesObject(const facebook::jsi::Value& prototype,
                                                              const facebook::jsi::Value& resolver) {
    return impl_->runtime->createNamedPropertiesObject(prototype, resolver);
}

// The resolver is moved into the runtime and may run long after this call returns, so it must not
// capture references to the caller's locals.
void RealmEngine::defineLazyGlobal(std::string_view name, std::function<facebook::jsi::Value()> resolve) {
    impl_->runtime->defineLazyGlobal(name, std::move(resolve));
}

// The resolver is kept in the same way as for a lazy global, and the same rule applies to what it
// captures. The attributes go to the runtime as a plain int, without a check here.
void RealmEngine::defineLazyProperty(const facebook::jsi::Value& object, std::string_view name, int attributes,
                                     std::function<facebook::jsi::Value()> resolve) {
    impl_->runtime->defineLazyProperty(object, name, attributes, std::move(resolve));
}

void RealmEngine::setNamedPropertyPresence(const facebook::jsi::Value& object, const facebook::jsi::Value& name,
                                           bool present) {
    impl_->runtime->setNamedPropertyPresence(object, name, present);
}

bool RealmEngine::samplingProfileStart() {
    return impl_->runtime->samplingProfileStart();
}

// The stream is passed as a plain pointer and stays the caller's; nothing here tests it for null
// or closes it.
void RealmEngine::samplingProfileStop(std::ostream* stream) {
    impl_->runtime->samplingProfileStop(stream);
}

} // namespace tovarin::js_runtime::detail
