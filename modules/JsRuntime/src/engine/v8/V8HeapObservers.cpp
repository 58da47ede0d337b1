// Promise rejections, collection timing, the heap tripwire and heap figures of the engine runtime.

#include "engine/v8/V8Instrumentation.h"
#include "engine/v8/V8JsiRuntime.h"

#include <stdexcept>
#include <string_view>
#include <utility>

namespace tovarin::js_runtime::v8_engine {
namespace {

bool isMinorCollection(v8::GCType type) {
    return type == v8::kGCTypeScavenge || type == v8::kGCTypeMinorMarkCompact;
}

std::uint64_t elapsedMicroseconds(std::chrono::steady_clock::time_point start) {
    if (start == std::chrono::steady_clock::time_point{}) {
        return 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
           1000;
}

} // namespace

void V8JsiRuntime::gcPrologue(v8::Isolate* /*isolate*/, v8::GCType type, v8::GCCallbackFlags /*flags*/,
                              void* data) {
    auto* runtime = static_cast<V8JsiRuntime*>(data);
    // Objects may move or die from here on.
    ++runtime->nativeStateCacheEpoch_;
    ++runtime->numberShapeEpoch_;
    if (isMinorCollection(type)) {
        runtime->minorGcStart_ = std::chrono::steady_clock::now();
    } else if (type == v8::kGCTypeMarkSweepCompact) {
        runtime->majorGcStart_ = std::chrono::steady_clock::now();
    }
}

void V8JsiRuntime::gcEpilogue(v8::Isolate* /*isolate*/, v8::GCType type, v8::GCCallbackFlags /*flags*/,
                              void* data) {
    auto* runtime = static_cast<V8JsiRuntime*>(data);
    if (isMinorCollection(type)) {
        ++runtime->minorGcCount_;
        if (runtime->gcSink_.onMinorGc) {
            runtime->gcSink_.onMinorGc(elapsedMicroseconds(runtime->minorGcStart_));
        }
    } else if (type == v8::kGCTypeMarkSweepCompact) {
        if (runtime->gcSink_.onMajorGc) {
            runtime->gcSink_.onMajorGc(elapsedMicroseconds(runtime->majorGcStart_));
        }
    }
}

void V8JsiRuntime::promiseRejectCallback(v8::PromiseRejectMessage message) {
    const v8::Local<v8::Promise> promise = message.GetPromise();
    if (promise.IsEmpty()) {
        return;
    }
    v8::Isolate* isolate = promise->GetIsolate();
    V8JsiRuntime* runtime = fromIsolate(isolate);
    if (runtime == nullptr) {
        return;
    }
    v8::HandleScope handles(isolate);
    switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler: {
        PendingRejection rejection;
        rejection.promise.Reset(isolate, promise);
        v8::Local<v8::Value> reason = message.GetValue();
        if (reason.IsEmpty()) {
            reason = v8::Undefined(isolate);
        }
        rejection.reason.Reset(isolate, reason);
        runtime->pendingRejections_.push_back(std::move(rejection));
        break;
    }
    case v8::kPromiseHandlerAddedAfterReject: {
        bool pending = false;
        for (auto it = runtime->pendingRejections_.begin(); it != runtime->pendingRejections_.end(); ++it) {
            if (it->promise == promise) {
                runtime->pendingRejections_.erase(it);
                pending = true;
                break;
            }
        }
        // Already handed over: the notifier decides whether anyone was told about it.
        if (!pending && runtime->rejectionNotifier_) {
            runtime->lateHandledPromises_.emplace_back(isolate, promise);
        }
        break;
    }
    default:
        break;
    }
}

void V8JsiRuntime::uncaughtExceptionCallback(v8::Local<v8::Message> message, v8::Local<v8::Value> exception) {
    V8JsiRuntime* runtime = fromIsolate(message->GetIsolate());
    if (runtime == nullptr || !runtime->uncaughtSink_) {
        return;
    }
    // Nothing may leave a listener: the engine is in the middle of running the task.
    try {
        // The place of the throw, for the sink to take as it takes a caught exception's.
        runtime->lastExceptionLocation_.reset();
        const v8::Local<v8::Context> ctx = runtime->context();
        const v8::Maybe<int> line = message->GetLineNumber(ctx);
        const v8::Maybe<int> column = message->GetStartColumn(ctx);
        if (line.IsJust() && column.IsJust() && line.FromJust() >= 1 && column.FromJust() >= 0) {
            ExceptionLocation location;
            const v8::Local<v8::Value> resource = message->GetScriptResourceName();
            if (!resource.IsEmpty() && resource->IsString()) {
                location.file = toStdString(message->GetIsolate(), resource);
            }
            location.line = static_cast<std::uint64_t>(line.FromJust());
            location.column = static_cast<std::uint64_t>(column.FromJust()) + 1;
            runtime->lastExceptionLocation_ = std::move(location);
        }
        runtime->uncaughtSink_(*runtime, runtime->toJsi(exception));
    } catch (...) {
    }
}

void V8JsiRuntime::setUncaughtExceptionSink(UncaughtExceptionSink sink) {
    uncaughtSink_ = std::move(sink);
}

void V8JsiRuntime::setPromiseRejectionSink(RejectionSink sink) {
    rejectionSink_ = std::move(sink);
}

// A rejection is reported at the second flush that finds it still unhandled, which gives script one
// microtask drain to attach a late handler.
void V8JsiRuntime::setPromiseRejectionNotifier(RejectionNotifier notifier) {
    rejectionNotifier_ = std::move(notifier);
    if (!rejectionNotifier_) {
        lateHandledPromises_.clear();
    }
}

bool V8JsiRuntime::promiseHasHandler(const facebook::jsi::Value& value) const {
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    return !local->IsPromise() || local.As<v8::Promise>()->HasHandler();
}

void V8JsiRuntime::flushPendingRejections() {
    if (rejectionNotifier_) {
        if (pendingRejections_.empty() && lateHandledPromises_.empty()) {
            return;
        }
        std::vector<PendingRejection> taken = std::move(pendingRejections_);
        pendingRejections_.clear();
        std::vector<v8::Global<v8::Promise>> late = std::move(lateHandledPromises_);
        lateHandledPromises_.clear();
        V8Scope scope(*this);
        std::vector<facebook::jsi::Value> unhandled;
        unhandled.reserve(taken.size() * 2);
        for (PendingRejection& rejection : taken) {
            unhandled.push_back(toJsi(v8::Local<v8::Promise>::New(isolate_, rejection.promise)));
            unhandled.push_back(toJsi(v8::Local<v8::Value>::New(isolate_, rejection.reason)));
        }
        std::vector<facebook::jsi::Value> handled;
        handled.reserve(late.size());
        for (v8::Global<v8::Promise>& promise : late) {
            handled.push_back(toJsi(v8::Local<v8::Promise>::New(isolate_, promise)));
        }
        try {
            rejectionNotifier_(*this, unhandled, handled);
        } catch (...) {
            // The notifier's failure is its own; the engine goes on.
        }
        return;
    }
    if (pendingRejections_.empty() || !rejectionSink_) {
        return;
    }
    std::vector<PendingRejection> taken = std::move(pendingRejections_);
    pendingRejections_.clear();
    std::vector<PendingRejection> kept;
    V8Scope scope(*this);
    for (PendingRejection& rejection : taken) {
        if (!rejection.seen) {
            rejection.seen = true;
            kept.push_back(std::move(rejection));
            continue;
        }
        try {
            const facebook::jsi::Value reason = toJsi(v8::Local<v8::Value>::New(isolate_, rejection.reason));
            rejectionSink_(*this, reason, false);
        } catch (...) {
            // A failing sink must not stop the others.
        }
    }
    for (PendingRejection& rejection : kept) {
        pendingRejections_.push_back(std::move(rejection));
    }
}

void V8JsiRuntime::maybeFireHeapTripwire() {
    if (heapTripwireFired_.load()) {
        return;
    }
    const std::uint64_t used = usedHeapBytes();
    if (used < heapConfig_.heapTripwireBytes) {
        return;
    }
    bool expected = false;
    if (!heapTripwireFired_.compare_exchange_strong(expected, true)) {
        return;
    }
    if (gcSink_.onHeapTripwire) {
        gcSink_.onHeapTripwire(used);
    }
}

std::uint64_t V8JsiRuntime::usedHeapBytes() const {
    v8::HeapStatistics statistics;
    isolate_->GetHeapStatistics(&statistics);
    return statistics.used_heap_size();
}

bool V8JsiRuntime::collectYoungGenerationBetweenFrames() {
    V8Scope scope(*this);
    const std::uint64_t minorBefore = minorGcCount_;
    struct YoungUse {
        std::uint64_t used = 0;
        std::uint64_t capacity = 0;
        // The young large objects (a typed array's store of more than a page), whose space holds
        // as much as the semi-space: when it is full the engine scavenges too.
        std::uint64_t largeUsed = 0;
        std::uint64_t largeCapacity = 0;
    };
    const auto youngUse = [this] {
        YoungUse use;
        v8::HeapSpaceStatistics space;
        for (std::size_t i = 0, n = isolate_->NumberOfHeapSpaces(); i < n; ++i) {
            if (!isolate_->GetHeapSpaceStatistics(&space, i)) continue;
            const std::string_view name = space.space_name();
            if (name == "new_space") {
                use.used = space.space_used_size();
                use.capacity = space.space_used_size() + space.space_available_size();
            } else if (name == "new_large_object_space") {
                use.largeUsed = space.space_used_size();
                use.largeCapacity = space.space_used_size() + space.space_available_size();
            }
        }
        return use;
    };
    const YoungUse use = youngUse();
    // What the last frame allocated: at least what it added since its last collection when it
    // made one. When that much again would take either space past the point where the engine
    // queues its own collection (four fifths), the next frame's script would run it.
    const bool collectedInFrame = minorGcCount_ != minorGcCountAtFrameEnd_;
    const auto added = [collectedInFrame](std::uint64_t now, std::uint64_t atFrameEnd) {
        return collectedInFrame ? now : (now > atFrameEnd ? now - atFrameEnd : 0);
    };
    const std::uint64_t frameAllocation = added(use.used, youngUsedAtFrameEnd_);
    const std::uint64_t frameLargeAllocation = added(use.largeUsed, youngLargeUsedAtFrameEnd_);
    if (minorGcCount_ == minorBefore && ((use.used + frameAllocation) * 5 >= use.capacity * 4 ||
                                         (use.largeUsed + frameLargeAllocation) * 5 >= use.largeCapacity * 4)) {
        isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
    }
    reduceGrownYoungGenerationWhenQuiet(collectedInFrame, frameAllocation, frameLargeAllocation);
    const YoungUse left = youngUse();
    youngUsedAtFrameEnd_ = left.used;
    youngLargeUsedAtFrameEnd_ = left.largeUsed;
    minorGcCountAtFrameEnd_ = minorGcCount_;
    return minorGcCount_ != minorBefore;
}

void V8JsiRuntime::reduceGrownYoungGenerationWhenQuiet(bool collectedInFrame, std::uint64_t frameAllocation,
                                                       std::uint64_t frameLargeAllocation) {
    // Only a realm with a young-generation floor grows its semi-spaces far past it (to 64 MiB each
    // for a large page's first layout). The engine shrinks them again only in a memory-reducing
    // full collection, which nothing makes once the page stops allocating: both stay committed and
    // resident, eight times what the next frames use.
    const std::uint64_t floorSemiSpace = heapConfig_.youngGenerationFloorBytes / 3;
    if (floorSemiSpace == 0) {
        return;
    }
    std::uint64_t committed = 0;
    v8::HeapSpaceStatistics space;
    for (std::size_t i = 0, n = isolate_->NumberOfHeapSpaces(); i < n; ++i) {
        if (isolate_->GetHeapSpaceStatistics(&space, i) && std::string_view(space.space_name()) == "new_space") {
            committed = space.space_size();
        }
    }
    // A quiet frame: no scavenge, less allocated than a quarter of the floor's semi-space (at the
    // floor four such frames would not fill it) and young large objects of less than half of it
    // (their space holds as much as the semi-space; more would scavenge inside every frame and
    // grow the young generation again). Given back only when that is worth a full collection:
    // semi-spaces of four times the floor's or more, grown by survivors of at least three times
    // its size since the last time.
    const bool quiet = !collectedInFrame && frameAllocation * 4 <= floorSemiSpace &&
                       frameLargeAllocation * 2 <= floorSemiSpace;
    quietFramesAboveFloor_ = quiet && committed >= 8 * floorSemiSpace ? quietFramesAboveFloor_ + 1 : 0;
    if (quietFramesAboveFloor_ < kQuietFramesBeforeYoungReduction) {
        return;
    }
    // One full collection for the whole grown stretch: after it the young generation is at its
    // floor and only a layout whose survivors outgrow it grows it again.
    quietFramesAboveFloor_ = 0;
    isolate_->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
    isolate_->MemoryPressureNotification(v8::MemoryPressureLevel::kNone);
}

std::unordered_map<std::string, std::uint64_t> V8JsiRuntime::heapInfo() const {
    v8::HeapStatistics statistics;
    isolate_->GetHeapStatistics(&statistics);
    return {
        {"v8_usedHeapBytes", statistics.used_heap_size()},
        {"v8_totalHeapBytes", statistics.total_heap_size()},
        {"v8_totalAvailableBytes", statistics.total_available_size()},
        {"v8_mallocedBytes", statistics.malloced_memory()},
        {"v8_externalBytes", statistics.external_memory()},
        {"v8_externalMemoryPressureBytes", externalMemoryBytes_},
        {"v8_heapLimitBytes", statistics.heap_size_limit()},
    };
}

std::unordered_map<std::string, int64_t> V8Instrumentation::getHeapInfo(bool includeExpensive) {
    std::unordered_map<std::string, int64_t> info;
    for (const auto& [key, value] : runtime_->heapInfo()) {
        info.emplace(key, static_cast<int64_t>(value));
    }
    if (includeExpensive) {
        // A walk over the heap: the bytecode the scripts hold, compiled or read from the code cache.
        V8JsiRuntime::V8Scope scope(*runtime_);
        v8::HeapCodeStatistics code;
        runtime_->isolate()->GetHeapCodeAndMetadataStatistics(&code);
        info.emplace("v8_bytecodeAndMetadataBytes", static_cast<int64_t>(code.bytecode_and_metadata_size()));
        info.emplace("v8_codeAndMetadataBytes", static_cast<int64_t>(code.code_and_metadata_size()));
    }
    return info;
}

void V8Instrumentation::collectGarbage(std::string /*cause*/) {
    V8JsiRuntime::V8Scope scope(*runtime_);
    runtime_->isolate()->LowMemoryNotification();
}

void V8Instrumentation::createSnapshotToFile(const std::string& path, const HeapSnapshotOptions& /*options*/) {
    if (!runtime_->heapSnapshotToFile(path)) {
        throw std::runtime_error("V8 heap snapshot failed");
    }
}

void V8Instrumentation::startTrackingHeapObjectStackTraces(
    std::function<void(uint64_t, std::chrono::microseconds, std::vector<HeapStatsUpdate>)>) {
    runtime_->allocationTrackingStart();
}

void V8Instrumentation::stopTrackingHeapObjectStackTraces() {
    runtime_->allocationTrackingStop();
}

void V8Instrumentation::createSnapshotToStream(std::ostream& /*os*/, const HeapSnapshotOptions& /*options*/) {
    throw std::runtime_error("V8 heap snapshot to stream is unsupported");
}

} // namespace tovarin::js_runtime::v8_engine
