// Construction, destruction, scopes and pointer values of the engine runtime object.

#include "engine/v8/V8JsiRuntime.h"

#include "engine/v8/ForegroundPlatform.h"
#include "engine/v8/V8Instrumentation.h"
#include "engine/v8/V8Payloads.h"
#include "engine/v8/WasmGuard.h"

#include <os/StackThread.h>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime::v8_engine {
namespace {

// The isolate embedder-data slot that points back at the runtime.
constexpr std::uint32_t kRuntimeSlot = 0;

// `ToLocalChecked` ends the process when the engine cannot make the string, so this is for short,
// fixed names only. The length is passed along, so `text` needs no terminating zero.
v8::Local<v8::String> internalized(v8::Isolate* isolate, std::string_view text) {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized,
                                   static_cast<int>(text.size()))
        .ToLocalChecked();
}

// "Absent": deleting the property succeeds without an exception, and a has-property test that
// follows answers false without one.
bool becomesAbsent(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> target,
                   std::string_view name) {
    const v8::Local<v8::String> key = internalized(isolate, name);
    {
        // Closed before the second catch opens, so each of the two steps is judged by its own
        // exceptions only.
        v8::TryCatch tryCatch(isolate);
        const v8::Maybe<bool> deleted = target->Delete(context, key);
        // `Delete` gives nothing when it throws and false for a non-configurable property;
        // `FromMaybe(false)` turns both into a refusal.
        if (tryCatch.HasCaught() || !deleted.FromMaybe(false)) {
            return false;
        }
    }
    v8::TryCatch tryCatch(isolate);
    // `Has` also walks the prototype chain, so a name that was deleted from the object itself but
    // is still inherited counts as present.
    const v8::Maybe<bool> present = target->Has(context, key);
    return !tryCatch.HasCaught() && present.IsJust() && !present.FromJust();
}

// Only looks, where `becomesAbsent` deletes first. An exception during the test counts as "not
// absent", so an unanswered question fails the check.
bool testsAbsent(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> target,
                 std::string_view name) {
    v8::TryCatch tryCatch(isolate);
    const v8::Maybe<bool> present = target->Has(context, internalized(isolate, name));
    return !tryCatch.HasCaught() && present.IsJust() && !present.FromJust();
}

// Compiles and runs the guard text in `context`. True only when the string was made, it compiled
// and it ran to its end without an exception; the script's own result is ignored. The catch keeps
// any failure from reaching the caller as a pending exception.
bool runWasmGuard(v8::Isolate* isolate, v8::Local<v8::Context> context) {
    v8::TryCatch tryCatch(isolate);
    const std::string_view text = wasmGuard();
    v8::Local<v8::String> source;
    if (!v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
             .ToLocal(&source)) {
        return false;
    }
    v8::ScriptOrigin origin(isolate, internalized(isolate, wasmGuardSourceUrl()));
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(context, source, &origin).ToLocal(&script)) {
        return false;
    }
    v8::Local<v8::Value> result;
    return script->Run(context).ToLocal(&result) && !tryCatch.HasCaught();
}

} // namespace

// -- pointer values

void V8JsiRuntime::V8PointerValue::invalidate() noexcept {
    // A lent value has no pool and lives on the caller's stack, so it must be neither deleted nor
    // put on the free list.
    if (pool == nullptr) {
        return;
    }
    // Reset before pooling: a handle left in a pooled value would keep its script object alive
    // until the value was used again.
    handle.Reset();
    if (!pool->put(this)) {
        delete this;
    }
}

// Pops the head of the free list, or gives null when it is empty, and `makePointer` then
// allocates. The link is cleared so that a value in use never points into the list.
V8JsiRuntime::V8PointerValue* V8JsiRuntime::PointerValuePool::take() noexcept {
    V8PointerValue* value = head_;
    if (value != nullptr) {
        head_ = value->nextFree;
        value->nextFree = nullptr;
        --count_;
    }
    return value;
}

// Pushes at the head, so the value returned last is reused first. With 4096 values held, the next
// one is refused, and `invalidate` deletes it instead.
bool V8JsiRuntime::PointerValuePool::put(V8PointerValue* value) noexcept {
    if (closed_ || count_ >= kCapacity) {
        return false;
    }
    value->nextFree = head_;
    head_ = value;
    ++count_;
    return true;
}

// Closing first means a value that comes back from now on is refused and freed by its holder. A
// second call finds an empty list and does nothing, which matters because the runtime's destructor
// closes the pool and the pool's own destructor does so again.
void V8JsiRuntime::PointerValuePool::close() noexcept {
    closed_ = true;
    while (head_ != nullptr) {
        V8PointerValue* value = head_;
        head_ = value->nextFree;
        delete value;
    }
    count_ = 0;
}

V8JsiRuntime::V8PointerValue* V8JsiRuntime::makePointer(v8::Local<v8::Value> value) {
    V8PointerValue* pointer = pool_.take();
    if (pointer == nullptr) {
        pointer = new V8PointerValue(&pool_);
    }
    // An empty local still yields a pointer value. Its handle and its `lent` are both empty, so
    // `toLocal` gives an empty local back for it.
    if (value.IsEmpty()) {
        pointer->handle.Reset();
    } else {
        pointer->handle.Reset(isolate_, value);
    }
    return pointer;
}

// Needs an open handle scope when the value holds a handle, as a new local is made in it. A lent
// value has an empty handle and hands back the call's own local, at no cost of a new one. Null
// gives an empty local, so callers have to expect one.
v8::Local<v8::Value> V8JsiRuntime::toLocal(const facebook::jsi::IRuntime::PointerValue* value) const {
    const auto* pointer = static_cast<const V8PointerValue*>(value);
    if (pointer == nullptr) {
        return {};
    }
    if (pointer->handle.IsEmpty()) {
        return pointer->lent;
    }
    return v8::Local<v8::Value>::New(isolate_, pointer->handle);
}

v8::Local<v8::Context> V8JsiRuntime::context() const {
    return v8::Local<v8::Context>::New(isolate_, context_);
}

// -- scopes

V8JsiRuntime::V8Scope::IsolateEntry::IsolateEntry(v8::Isolate* isolate) {
    // `entered` stays null when the isolate was current already, so the destructor leaves only
    // what this object entered and nested scopes stay balanced.
    if (v8::Isolate::GetCurrent() != isolate) {
        isolate->Enter();
        entered = isolate;
    }
}

V8JsiRuntime::V8Scope::IsolateEntry::~IsolateEntry() {
    if (entered != nullptr) {
        entered->Exit();
    }
}

V8JsiRuntime::V8Scope::ContextEntry::ContextEntry(v8::Isolate* isolate,
                                                  const v8::Global<v8::Context>& context) {
    // Any context already entered on the isolate is kept, even one other than the runtime's. The
    // local made here lives in the handle scope that `V8Scope` declares before this member, so
    // that scope is open first and closes after the context is left.
    if (!isolate->InContext()) {
        entered = v8::Local<v8::Context>::New(isolate, context);
        entered->Enter();
    }
}

V8JsiRuntime::V8Scope::ContextEntry::~ContextEntry() {
    if (!entered.IsEmpty()) {
        entered->Exit();
    }
}

V8JsiRuntime::V8Scope::V8Scope(const V8JsiRuntime& runtime)
    : isolateEntry_(runtime.isolate_), handles_(runtime.isolate_),
      contextEntry_(runtime.isolate_, runtime.context_) {
    // Counted because script can run inside such a scope, which tells an idle check that a drain
    // may be needed again. `V8HandleOnlyScope` enters no context and leaves the count alone.
    ++runtime.scopesOpened_;
}

V8JsiRuntime::V8HandleOnlyScope::V8HandleOnlyScope(const V8JsiRuntime& runtime)
    : isolateEntry_(runtime.isolate_), handles_(runtime.isolate_) {}

// -- isolate callbacks

V8JsiRuntime* V8JsiRuntime::fromIsolate(v8::Isolate* isolate) noexcept {
    return isolate == nullptr ? nullptr : static_cast<V8JsiRuntime*>(isolate->GetData(kRuntimeSlot));
}

// Answers from the runtime's own setting, found through the isolate's data slot. An isolate whose
// slot is empty, as it is just before disposal, gets a refusal.
bool V8JsiRuntime::allowWasmCodeGeneration(v8::Local<v8::Context> context, v8::Local<v8::String> /*source*/) {
    const V8JsiRuntime* runtime = fromIsolate(context->GetIsolate());
    return runtime != nullptr && runtime->webAssemblyEnabled_;
}

bool V8JsiRuntime::sharedArrayBufferConstructorEnabled(v8::Local<v8::Context> /*context*/) {
    return false;
}

// -- construction and destruction

V8JsiRuntime::V8JsiRuntime(std::string name, V8HeapConfig heapConfig, V8GcSink gcSink, V8CodeCache* codeCache,
                           bool webAssemblyEnabled, std::function<void()> platformWake)
    : name_(std::move(name)), webAssemblyEnabled_(webAssemblyEnabled), heapConfig_(heapConfig),
      gcSink_(std::move(gcSink)), codeCache_(codeCache),
      allocator_(v8::ArrayBuffer::Allocator::NewDefaultAllocator()),
      bufferRegistry_(std::make_shared<ExternalBufferRegistry>()), deadline_(std::make_unique<DeadlineState>()) {
    ForegroundPlatform* platform = sharedPlatform();
    // The bounds are those of the constructing thread, so the limit derived from them fits that
    // thread alone. The stack grows downwards: with 8 MiB, the limit lies 4 MiB above the low end
    // and script can use the upper 4 MiB.
    const auto [stackLow, stackHigh] = os::currentThreadStackBounds();

    v8::Isolate::CreateParams params;
    params.array_buffer_allocator_shared = allocator_;
    // Derives all the space sizes from the two heap sizes, so it has to come before the
    // young-generation settings below, which it would otherwise overwrite.
    params.constraints.ConfigureDefaultsFromHeapSize(static_cast<std::size_t>(heapConfig_.initialHeapBytes),
                                                     static_cast<std::size_t>(heapConfig_.maxHeapBytes));
    if (heapConfig_.youngGenerationBytes != 0) {
        params.constraints.set_max_young_generation_size_in_bytes(
            static_cast<std::size_t>(heapConfig_.youngGenerationBytes));
    }
    if (heapConfig_.youngGenerationFloorBytes != 0) {
        // The engine's reducing mode shrinks the young generation back to its initial size, not below.
        params.constraints.set_initial_young_generation_size_in_bytes(
            static_cast<std::size_t>(heapConfig_.youngGenerationFloorBytes));
    }
    // From here on a failure must go through `releaseIsolateAfterFailure`: a constructor that
    // throws never runs its destructor, and `isolate_` is a plain pointer that frees nothing.
    isolate_ = v8::Isolate::New(params);

    // An unmet profile is noted here and thrown only after the block below has closed its handle,
    // isolate and context scopes, because an isolate must not be disposed while it is entered.
    std::string failure;
    try {
        // Half the thread's stack for the engine; native frames below it keep the rest.
        isolate_->SetStackLimit(stackLow + (stackHigh - stackLow) / 2);
        // Promise reactions and other microtasks now run only when the queue is drained
        // explicitly, not whenever the outermost script call returns.
        isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
        // Set before any callback is registered and before the context exists, since `fromIsolate`
        // finds the runtime through this slot.
        isolate_->SetData(kRuntimeSlot, this);
        if (platformWake) {
            platform->attach(isolate_, std::move(platformWake));
        }

        isolate_->SetAllowWasmCodeGenerationCallback(&V8JsiRuntime::allowWasmCodeGeneration);
        isolate_->AddGCPrologueCallback(&V8JsiRuntime::gcPrologue, this, v8::kGCTypeAll);
        isolate_->AddGCEpilogueCallback(&V8JsiRuntime::gcEpilogue, this, v8::kGCTypeAll);
        isolate_->SetPromiseRejectCallback(&V8JsiRuntime::promiseRejectCallback);
        isolate_->AddMessageListenerWithErrorLevel(&V8JsiRuntime::uncaughtExceptionCallback,
                                                   v8::Isolate::kMessageError);
        // Has to be in place before `Context::New`, which asks it whether to install the
        // constructor on the new global.
        isolate_->SetSharedArrayBufferConstructorEnabledCallback(
            &V8JsiRuntime::sharedArrayBufferConstructorEnabled);

        {
            v8::Isolate::Scope isolateScope(isolate_);
            v8::HandleScope handles(isolate_);
            const v8::Local<v8::Context> context = v8::Context::New(isolate_);
            // Turns off `eval` and `new Function` on strings. The setting is read back on the next
            // line, and a realm that still allows them is refused.
            context->AllowCodeGenerationFromStrings(false);
            const bool stringsAllowed = context->IsCodeGenerationFromStringsAllowed();

            const std::string failingName = checkConsoleProfile(context);
            if (!failingName.empty()) {
                failure = "The V8 realm still exposes " + failingName +
                          "; the console profile declares that capability absent";
            } else if (stringsAllowed) {
                failure = "The V8 realm still permits string code generation; the console profile forbids it";
            } else {
                // Members are filled only once the realm has passed, so on a refused one they are
                // still empty and resetting them during release does nothing. The private keys
                // carry no name: each `Private::New` makes a distinct key, and script can neither
                // list nor guess it.
                context_.Reset(isolate_, context);
                hostFunctionKey_.Reset(isolate_, v8::Private::New(isolate_));
                hostFailureKey_.Reset(isolate_, v8::Private::New(isolate_));
                hostObjectKey_.Reset(isolate_, v8::Private::New(isolate_));
                namedPropertiesMarkerKey_.Reset(isolate_, v8::Private::New(isolate_));
                namedPropertiesResolverKey_.Reset(isolate_, v8::Private::New(isolate_));
                nativeStateKey_.Reset(isolate_, v8::Private::New(isolate_));
                externalMemoryKey_.Reset(isolate_, v8::Private::New(isolate_));
            }
        }

        if (failure.empty()) {
            isolate_->AddNearHeapLimitCallback(&V8JsiRuntime::nearHeapLimitCallback, this);
            // Set before the watchdog thread starts, so the thread never sees a deadline state
            // without its isolate.
            deadline_->isolate = isolate_;
            startWatchdog();
            instrumentation_ = std::make_unique<V8Instrumentation>(*this);
        }
    } catch (...) {
        // Stopped before the isolate goes, because the deadline state the thread works on points
        // at it. The refusal path further down has no such step, as the watchdog starts only when
        // `failure` is empty.
        stopWatchdog();
        releaseIsolateAfterFailure(platform);
        throw;
    }
    if (!failure.empty()) {
        releaseIsolateAfterFailure(platform);
        throw std::runtime_error(failure);
    }
}

void V8JsiRuntime::releaseIsolateAfterFailure(ForegroundPlatform* platform) noexcept {
    // Removal needs the same function and data pair as registration. Once both are gone, a
    // collection during the teardown no longer calls into this object.
    isolate_->RemoveGCPrologueCallback(&V8JsiRuntime::gcPrologue, this);
    isolate_->RemoveGCEpilogueCallback(&V8JsiRuntime::gcEpilogue, this);
    resetPrivateKeys();
    // Persistent handles live in storage the isolate owns, so they are reset while it still
    // exists; resetting them after `Dispose` would touch freed memory.
    context_.Reset();
    // Also tells the engine platform that the isolate goes away, attached or not.
    platform->detach(isolate_);
    isolate_->SetData(kRuntimeSlot, nullptr);
    isolate_->Dispose();
    isolate_ = nullptr;
}

void V8JsiRuntime::resetPrivateKeys() noexcept {
    hostFunctionKey_.Reset();
    hostFailureKey_.Reset();
    hostObjectKey_.Reset();
    namedPropertiesMarkerKey_.Reset();
    namedPropertiesResolverKey_.Reset();
    nativeStateKey_.Reset();
    externalMemoryKey_.Reset();
}

// Order matters throughout: profiling and the watchdog stop first, then everything holding engine
// handles is released with the isolate entered, and only after leaving it is the isolate detached
// and disposed.
V8JsiRuntime::~V8JsiRuntime() {
    samplingProfileStop(nullptr);
    // Values released by the entries destroyed below still find the pool, but it refuses them, so
    // each is freed at once instead of being kept.
    pool_.close();
    stopWatchdog();
    isolate_->RemoveGCPrologueCallback(&V8JsiRuntime::gcPrologue, this);
    isolate_->RemoveGCEpilogueCallback(&V8JsiRuntime::gcEpilogue, this);
    {
        // The list is swapped out under the lock and destroyed after the inner block has released
        // it, so no buffer's destructor runs with the registry's mutex held.
        std::vector<std::shared_ptr<facebook::jsi::MutableBuffer>> released;
        {
            std::lock_guard lock(bufferRegistry_->mutex);
            released.swap(bufferRegistry_->released);
        }
    }
    // Weak records whose second pass the engine may still hold; freed once the isolate is gone.
    std::vector<std::unique_ptr<WeakPayload>> orphanedPayloads;
    {
        v8::Isolate::Scope isolateScope(isolate_);
        // Back pointers are cleared in a pass of their own, before the first entry is destroyed,
        // so no entry still names this runtime while the tables are emptied.
        for (auto& [id, entry] : hostFunctions_) {
            entry->runtime = nullptr;
        }
        for (auto& [id, entry] : hostObjects_) {
            entry->runtime = nullptr;
        }
        for (auto& entry : lazyProperties_) {
            entry->runtime = nullptr;
        }
        for (PendingRejection& rejection : pendingRejections_) {
            rejection.promise.Reset();
            rejection.reason.Reset();
        }
        pendingRejections_.clear();
        codeCacheRewrites_.clear();
        for (v8::Global<v8::Promise>& promise : lateHandledPromises_) {
            promise.Reset();
        }
        lateHandledPromises_.clear();
        // Room is reserved up front so that `emplace_back` never has to grow the vector while it
        // takes over a raw pointer.
        orphanedPayloads.reserve(weakPayloads_.size());
        for (WeakPayload* payload : weakPayloads_) {
            // Resetting a weak handle also cancels a callback that has not run yet.
            payload->handle.Reset();
            orphanedPayloads.emplace_back(payload);
        }
        weakPayloads_.clear();
        // Entries go before the isolate: their host objects and states may still release values.
        hostFunctions_.clear();
        hostObjects_.clear();
        namedPropertiesEntries_.clear();
        lazyProperties_.clear();
        nativeStates_.clear();
        // Takes back what is still declared to the engine: with 3 MiB outstanding, the adjustment
        // is minus 3 MiB.
        if (externalMemoryBytes_ != 0) {
            isolate_->AdjustAmountOfExternalAllocatedMemory(-static_cast<std::int64_t>(externalMemoryBytes_));
            externalMemoryBytes_ = 0;
        }
        externalMemoryEntries_.clear();
        resetPrivateKeys();
        namedPropertiesTemplate_.Reset();
        hostObjectTemplate_.Reset();
        slotChunkTemplate_.Reset();
        // These are raw pointers into `internalFieldClasses_`, so they are dropped before the
        // table that owns what they point to.
        recentFieldClasses_ = {};
        internalFieldClasses_.clear();
        context_.Reset();
    }
    sharedPlatform()->detach(isolate_);
    isolate_->SetData(kRuntimeSlot, nullptr);
    isolate_->Dispose();
    isolate_ = nullptr;
    orphanedPayloads.clear();
    instrumentation_.reset();
}

// Gives an empty string when the profile is met, otherwise the first thing that breaks it, worded
// to fit the constructor's message: "unguarded WebAssembly" becomes "The V8 realm still exposes
// unguarded WebAssembly; ...". It changes the realm as it checks, deleting names from the global
// object.
std::string V8JsiRuntime::checkConsoleProfile(v8::Local<v8::Context> context) {
    const v8::Local<v8::Object> global = context->Global();
    if (!webAssemblyEnabled_) {
        for (const std::string_view name : {"SharedArrayBuffer", "Atomics", "WebAssembly"}) {
            if (!becomesAbsent(isolate_, context, global, name)) {
                return std::string(name);
            }
        }
        return {};
    }
    {
        // Entered for the guard script alone; the other checks pass the context explicitly.
        v8::Context::Scope contextScope(context);
        if (!runWasmGuard(isolate_, context)) {
            return "unguarded WebAssembly";
        }
    }
    for (const std::string_view name : {"SharedArrayBuffer", "Atomics"}) {
        if (!becomesAbsent(isolate_, context, global, name)) {
            return std::string(name);
        }
    }
    v8::Local<v8::Value> webAssembly;
    {
        // Reading the property may throw. The catch keeps that exception here, and it is reported
        // as a missing object, as is a value that is no object.
        v8::TryCatch tryCatch(isolate_);
        if (!global->Get(context, internalized(isolate_, "WebAssembly")).ToLocal(&webAssembly) ||
            !webAssembly->IsObject()) {
            return "missing WebAssembly";
        }
    }
    // These two are tested and not deleted, so a realm that offers either one is refused.
    for (const std::string_view name : {"compileStreaming", "instantiateStreaming"}) {
        if (!testsAbsent(isolate_, context, webAssembly.As<v8::Object>(), name)) {
            return std::string(name);
        }
    }
    return {};
}

// -- identity

std::string V8JsiRuntime::description() {
    return "V8JsiRuntime(" + name_ + ", v8 " + std::string(v8Version()) + ")";
}

std::string_view V8JsiRuntime::v8Version() noexcept {
    return v8::V8::GetVersion();
}

facebook::jsi::Instrumentation& V8JsiRuntime::instrumentation() {
    // Made as the last step of a successful construction, so it is set for as long as callers can
    // use the runtime.
    return *instrumentation_;
}

void writeUsvUtf8(v8::Isolate* isolate, v8::Local<v8::String> text, std::string& out) {
    // A lone surrogate is three bytes either way (its own encoding or U+FFFD's), so the length
    // holds for the replacing write; the terminator lands on the string's own.
    const int length = text->Utf8Length(isolate);
    // Replaces what `out` held. For "é" the length is 2, so the string gets two bytes and the
    // engine's terminating zero goes into the third, where the string keeps its own zero.
    out.resize(static_cast<std::size_t>(length));
    text->WriteUtf8(isolate, out.data(), -1, nullptr, v8::String::REPLACE_INVALID_UTF8);
}

// Strings are written out as they are; other values go through `ToString`, which can run script,
// such as an object's own `toString`. A symbol cannot be converted and gives an empty string, so
// an empty result does not prove that the value was an empty string.
std::string toStdString(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if (value.IsEmpty()) {
        return {};
    }
    v8::Local<v8::String> text;
    if (value->IsString()) {
        text = value.As<v8::String>();
    } else {
        // As v8::String::Utf8Value converts: in the current context, an exception kept from the caller.
        v8::TryCatch tryCatch(isolate);
        const v8::Local<v8::Context> context = isolate->GetCurrentContext();
        // With no context entered there is nothing to convert in, so the result is empty; strings
        // do not need one.
        if (context.IsEmpty() || !value->ToString(context).ToLocal(&text)) {
            return {};
        }
    }
    std::string out;
    writeUsvUtf8(isolate, text, out);
    return out;
}

} // namespace tovarin::js_runtime::v8_engine
