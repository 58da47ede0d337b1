#pragma once

// The engine of one realm: its V8 runtime, its compiled-code cache, its structured clone and the
// collection and tripwire observers that feed the realm's records. The realm core reaches the
// engine only through this class; most operations forward to the runtime.

#include "engine/v8/V8JsiRuntime.h"
#include "tovarin/js_runtime/BorrowedBytes.h"
#include "tovarin/js_runtime/ClonePacket.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/detail/PreparedScriptData.h"
#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <jsi/jsi.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::js_runtime::detail {

// Everything the realm core hands over when it builds a realm's engine.
struct RealmEngineInit {
    std::string realmName;
    std::uint64_t realmId = 0;
    RealmOptions options; // validated
    std::shared_ptr<const RuntimeServices> services;
    std::shared_ptr<HeapTripwireState> heapTripwire;
    std::shared_ptr<YoungGenerationAnalyticsState> youngGenerationAnalytics;
    std::shared_ptr<FullGenerationAnalyticsState> fullGenerationAnalytics;
    std::function<void()> wake; // may be empty
};

// The young-generation maximum of a realm engine whose heap may grow to `maximumHeapBytes` (bytes).
// Every scavenge walks each page of the old generation for its remembered slots, about 3 ms at a
// 4 GB heap: above the default 1 GiB session heap the engine may grow to 64 MiB semi-spaces (from
// the floor below while survivors stay many), so that a large page's first layout makes an eighth
// as many scavenges. Ordinary realms keep 16 MiB.
constexpr std::uint64_t engineConfiguredYoungGenerationBytes(std::uint64_t maximumHeapBytes) noexcept {
    return maximumHeapBytes > 1024ull * 1024 * 1024 ? 3 * 64ull * 1024 * 1024 : 16ull * 1024 * 1024;
}

// The young generation's floor of a realm whose heap may grow to `maximumHeapBytes` (0: the engine's
// own). Near a large heap's limit the engine would keep the young generation at its initial 1 MiB
// semi-spaces, a scavenge of the whole remembered set every megabyte; above the default 1 GiB
// session heap it starts and stays at 8 MiB semi-spaces (a young generation of two semi-spaces and
// a large-object space of that size). Ordinary realms keep the engine's small one for their memory.
constexpr std::uint64_t engineYoungGenerationFloorBytes(std::uint64_t maximumHeapBytes) noexcept {
    return maximumHeapBytes > 1024ull * 1024 * 1024 ? 3 * 8ull * 1024 * 1024 : 0;
}

// -- the engine callbacks, built by RealmEngine::create (exposed so that their arithmetic can be
// checked without forcing collections)

// Reports one collection: kind ("young" or "full") and its own duration in whole milliseconds.
using GcAnalyticsReporter = std::function<void(std::string_view kind, std::uint64_t milliseconds)>;
GcAnalyticsReporter makeGcAnalyticsReporter(std::shared_ptr<const RuntimeServices> services, std::uint64_t realmId,
                                            std::string realmName);
// Called with each collection's duration in microseconds; keeps the sub-millisecond remainder so
// that the record's milliseconds lose nothing across collections.
std::function<void(std::uint64_t)> makeYoungCollectionObserver(std::shared_ptr<YoungGenerationAnalyticsState> state,
                                                               GcAnalyticsReporter reporter);
std::function<void(std::uint64_t)> makeFullCollectionObserver(std::shared_ptr<FullGenerationAnalyticsState> state,
                                                              GcAnalyticsReporter reporter);
// Called with the used heap bytes when the tripwire fires. No heap snapshot is taken at the
// tripwire: the claim winner records operation-not-supported for the event loop to report.
std::function<void(std::uint64_t)> makeHeapTripwireObserver(std::shared_ptr<HeapTripwireState> state);
// The wake the runtime attaches to the foreground platform: none when animation frames are on and
// WebAssembly is off (the frame loop wakes the realm anyway and nothing runs off-thread).
std::function<void()> engineWakeFor(const RealmOptions& options, const std::function<void()>& wake);

class RealmEngine {
public:
    // Writes the option heap limits into `limits` first, so they hold even when construction
    // fails. Throws what the runtime's constructor or the clone globals throw; nothing is left.
    static std::unique_ptr<RealmEngine> create(const RealmEngineInit& init, HeapLimits& limits);
    ~RealmEngine();
    RealmEngine(const RealmEngine&) = delete;
    RealmEngine& operator=(const RealmEngine&) = delete;

    [[nodiscard]] v8_engine::V8JsiRuntime& runtime() noexcept;
    [[nodiscard]] bool hasCodeCache() const noexcept;
    // Writes the code cache again after the scripts' first use; see the runtime's method.
    std::size_t writeCodeCacheAfterFirstUse();
    // Every collection the engine would make under memory pressure, at once.
    void collectGarbageWhileIdle();
    // The young generation when the next frame would fill it; see the runtime's method.
    bool collectYoungGenerationBetweenFrames();
    // Frames handed over in a row that allocate little before a young generation grown past its
    // floor is given back.
    [[nodiscard]] static constexpr std::uint32_t quietFramesBeforeYoungReduction() noexcept {
        return v8_engine::V8JsiRuntime::kQuietFramesBeforeYoungReduction;
    }

    [[nodiscard]] std::uint64_t totalAllocatedBytes() const;
    [[nodiscard]] std::uint64_t allocatedBytes() const;

    // -- deadline and termination
    void armExecutionDeadline(std::uint64_t milliseconds);
    void disarmExecutionDeadline() noexcept;
    [[nodiscard]] std::int64_t executionDeadlineCredit() const noexcept;
    // One drain of this engine runs the microtask queue until it is empty.
    [[nodiscard]] static constexpr bool drainsWholeMicrotaskQueue() noexcept { return true; }
    [[nodiscard]] bool fatallyTerminated() const;
    // Nothing ran on the engine since its last drain emptied the microtask queue, and no rejection
    // waits for its report nor a released buffer for its release.
    [[nodiscard]] bool microtaskDrainIdle() const;
    [[nodiscard]] bool heapLimitTerminated() const noexcept;
    [[nodiscard]] bool deadlineExpired() const;
    // Any thread; never throws.
    void requestTermination() noexcept;

    // -- errors
    [[nodiscard]] bool isHostFailure(const facebook::jsi::Value& value) const;
    [[nodiscard]] std::optional<v8_engine::ExceptionLocation> takeExceptionLocation() noexcept;

    // -- evaluation
    // A failed preparation throws std::runtime_error with its text and evaluates nothing.
    facebook::jsi::Value evaluatePrepared(const PreparedScriptData& data);
    facebook::jsi::Value compileFunction(std::string_view body, std::span<const std::string> parameterNames,
                                         std::span<const facebook::jsi::Value> scopes, const std::string& sourceUrl,
                                         std::uint32_t line, std::string_view name);
    facebook::jsi::Value runClassicScript(std::string_view source, const std::string& sourceUrl,
                                          bool* compiled = nullptr);

    // -- buffers
    BorrowedBytes borrowIntrinsicTypedArrayBytes(const facebook::jsi::Value& value);
    [[nodiscard]] std::string_view intrinsicTypedArrayName(const facebook::jsi::Value& value) const;
    [[nodiscard]] bool isUint32Array(const facebook::jsi::Value& value) const;
    std::optional<v8_engine::BufferSourceSlots> bufferSourceSlots(const facebook::jsi::Value& value, bool withData);
    // A string value's UTF-8 text, written into `out`.
    void stringUtf8(const facebook::jsi::Value& value, std::string& out) const;
    void detachArrayBuffer(const facebook::jsi::ArrayBuffer& arrayBuffer);
    // From then on a transfer of the buffer is a TypeError; a clone still copies it.
    void refuseTransfer(const facebook::jsi::ArrayBuffer& arrayBuffer);
    // From then on a clone of the object, or of anything holding it, is a DataCloneError.
    void refuseClone(const facebook::jsi::Object& object);
    std::size_t markPlatformInterfaces();
    void registerSerialisable(const facebook::jsi::String& name, const facebook::jsi::String& kinds,
                              const facebook::jsi::Object& prototype, const facebook::jsi::Function& write,
                              const facebook::jsi::Function& read);

    // -- structured clone (native-caller error mode)
    ClonePacket serializeClone(const facebook::jsi::Value& value);
    TransferPacket serializeTransfer(const facebook::jsi::Value& value,
                                     std::span<const facebook::jsi::Value> transferList);
    facebook::jsi::Value deserializeClone(const ClonePacket& packet);
    facebook::jsi::Value deserializeTransfer(TransferPacket&& packet);

    // Replaces any earlier tracker; called with the reason of each rejection still unhandled.
    void installPromiseRejectionTracker(std::function<void(const facebook::jsi::Value&)> tracker);
    // Replaces the tracker's reports: at the end of each drain, with the promises rejected without a
    // handler since the last one (promise, reason, ...) and the earlier ones handled since; an empty
    // notifier gives the tracker back.
    using RejectionNotifier = std::function<void(std::span<const facebook::jsi::Value> unhandled,
                                                 std::span<const facebook::jsi::Value> handled)>;
    void installPromiseRejectionNotifier(RejectionNotifier notifier);
    [[nodiscard]] bool promiseHasHandler(const facebook::jsi::Value& value) const;
    // Called with what a queued microtask threw (the engine reports it as uncaught).
    void installUncaughtExceptionReporter(std::function<void(const facebook::jsi::Value&)> reporter);

    // -- properties and host objects
    bool tryNumberProperties(facebook::jsi::Object& object, std::span<const facebook::jsi::PropNameID* const> names,
                             const facebook::jsi::Function& convert, std::span<double> out);
    bool ownNumberProperties(const facebook::jsi::Value& target, const facebook::jsi::Value& expectedPrototype,
                             std::span<const facebook::jsi::PropNameID* const> names, std::span<double> out);
    bool setNumberProperties(const facebook::jsi::Value& target,
                             std::span<const facebook::jsi::PropNameID* const> names, std::span<const double> values);
    std::optional<facebook::jsi::Value> constructWithNumbers(const facebook::jsi::Value& constructor,
                                                             std::span<const double> numbers);
    std::shared_ptr<facebook::jsi::NativeState> nativeState(const facebook::jsi::Value& value);
    // Owned by the object: valid while the caller's value lives.
    facebook::jsi::NativeState* nativeStatePointer(const facebook::jsi::Value& value);
    // 1 for a function, 2 for an array buffer, 0 for another object; the value is an object.
    int objectKind(const facebook::jsi::Value& value) const;
    facebook::jsi::Value createNamedPropertiesObject(const facebook::jsi::Value& prototype,
                                                     const facebook::jsi::Value& resolver);
    void setNamedPropertyPresence(const facebook::jsi::Value& object, const facebook::jsi::Value& name, bool present);
    // An ordinary object of `prototype` whose state nativeStatePointer reads without a lookup.
    facebook::jsi::Object createNativeStateObject(const facebook::jsi::Value& prototype,
                                                  std::shared_ptr<facebook::jsi::NativeState> state);
    // An ordinary object of `prototype` carrying kObjectWords numbers and no native record; none
    // when the engine cannot make one for that prototype.
    static constexpr std::size_t kObjectWords = 6;
    std::optional<facebook::jsi::Object> createWordObject(const facebook::jsi::Value& prototype,
                                                          std::span<const std::uint32_t, kObjectWords> words);
    // False for a value that is no word object. Inline: every wrapper argument of a native call
    // is read here.
    bool objectWords(const facebook::jsi::Value& value, std::span<std::uint32_t, kObjectWords> out) {
        return runtime_->objectWords(value, out);
    }
    void setObjectWord(const facebook::jsi::Value& value, std::size_t index, std::uint32_t word);
    // Values held in the fields of an object script never sees, kSlotChunkValues to an object.
    static constexpr std::uint32_t kSlotChunkValues = 128;
    facebook::jsi::Object createSlotChunk();
    void setSlotChunkValue(const facebook::jsi::Object& chunk, std::uint32_t index,
                           const facebook::jsi::Value& value);
    // The same for an object, with no copy of its value made.
    void setSlotChunkObject(const facebook::jsi::Object& chunk, std::uint32_t index,
                            const facebook::jsi::Object& object);
    facebook::jsi::Value slotChunkValue(const facebook::jsi::Object& chunk, std::uint32_t index);
    void defineLazyGlobal(std::string_view name, std::function<facebook::jsi::Value()> resolve);
    void defineLazyProperty(const facebook::jsi::Value& object, std::string_view name, int attributes,
                            std::function<facebook::jsi::Value()> resolve);

    // -- profiling
    bool samplingProfileStart();
    void samplingProfileStop(std::ostream* stream);

    // The engine stays usable until it is destroyed.
    void close() noexcept {}

private:
    struct Impl;
    explicit RealmEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    v8_engine::V8JsiRuntime* runtime_; // the one impl_ owns, for calls made inline
};

} // namespace tovarin::js_runtime::detail
