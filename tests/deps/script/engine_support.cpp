// Compiled with -fno-rtti: subclasses v8::ArrayBuffer::Allocator.

#include "engine_support.h"

#include <libplatform/libplatform.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tovarin::script_smoke {
namespace {

// Owns V8's process-wide state. The function-local static in engine() makes the first caller pay
// and every later one wait for it, whichever test runs first.
class EngineProcess {
 public:
  EngineProcess() {
    // libnode links the system ICU with its data library, so V8's ICU set-up has no file to find:
    // InitializeICU ignores any path and InitializeICUDefaultLocation forwards to it.
    if (!v8::V8::InitializeICU()) {
      throw std::runtime_error("V8 could not initialise ICU");
    }
    // Flags first: V8 reads some of them only while it initialises.
    for (const char* flags : kEngineFlagStrings) {
      v8::V8::SetFlagsFromString(flags);
    }
    platform_ = v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                                 v8::platform::InProcessStackDumping::kDisabled, nullptr);
    v8::V8::InitializePlatform(platform_.get());
    // The inline Initialize() also checks our build configuration against the library's and aborts
    // when they differ (pointer compression, Smi size, sandbox).
    if (!v8::V8::Initialize()) {
      throw std::runtime_error("V8 failed to initialise");
    }
  }

  ~EngineProcess() {
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  v8::Platform& platform() { return *platform_; }

 private:
  std::unique_ptr<v8::Platform> platform_;
};

}  // namespace

v8::Platform& engine() {
  static EngineProcess process;
  return process.platform();
}

class CountingAllocator::Impl final : public v8::ArrayBuffer::Allocator {
 public:
  // At least one byte: calloc(0) may give null, which V8 would take for exhaustion.
  void* Allocate(std::size_t length) override {
    return noteAllocation(std::calloc(std::max<std::size_t>(length, 1), 1), length);
  }

  void* AllocateUninitialized(std::size_t length) override {
    return noteAllocation(std::malloc(std::max<std::size_t>(length, 1)), length);
  }

  void Free(void* data, std::size_t length) override {
    if (data == nullptr) {
      return;
    }
    std::free(data);
    liveBytes -= length;
  }

  // The engine frees backing stores on its own threads too.
  std::atomic<std::size_t> liveBytes{0};
  std::atomic<std::size_t> largestAllocation{0};

 private:
  void* noteAllocation(void* data, std::size_t length) {
    if (data == nullptr) {
      return nullptr;
    }
    liveBytes += length;
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (seen < length && !largestAllocation.compare_exchange_weak(seen, length, std::memory_order_relaxed)) {
    }
    return data;
  }
};

CountingAllocator::CountingAllocator() : impl_(std::make_unique<Impl>()) {}
CountingAllocator::~CountingAllocator() = default;

v8::ArrayBuffer::Allocator* CountingAllocator::get() const { return impl_.get(); }
std::size_t CountingAllocator::liveBytes() const { return impl_->liveBytes.load(); }
std::size_t CountingAllocator::largestAllocation() const { return impl_->largestAllocation.load(); }

v8::Isolate* newIsolate(v8::ArrayBuffer::Allocator* allocator) {
  engine();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator;
  v8::Isolate* isolate = v8::Isolate::New(params);
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  return isolate;
}

void disposeIsolate(v8::Isolate* isolate) {
  if (isolate == nullptr) {
    return;
  }
  v8::platform::NotifyIsolateShutdown(&engine(), isolate);
  isolate->Dispose();
}

std::string toUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty()) {
    return {};
  }
  v8::TryCatch conversionFailure(isolate);
  v8::String::Utf8Value text(isolate, value);
  if (*text == nullptr) {
    return "<unconvertible>";
  }
  return std::string(*text, static_cast<std::size_t>(text.length()));
}

ScriptOutcome runScript(v8::Isolate* isolate, std::string_view source) {
  ScriptOutcome outcome;
  if (source.size() > static_cast<std::size_t>(v8::String::kMaxLength)) {
    outcome.error = "Script source is too long (" + std::to_string(source.size()) + " bytes)";
    return outcome;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::TryCatch tryCatch(isolate);
  v8::Local<v8::String> text;
  v8::Local<v8::Script> script;
  if (v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
          .ToLocal(&text) &&
      v8::Script::Compile(context, text).ToLocal(&script)) {
    // A throw or termination leaves the value empty; the try-catch tells which.
    if (!script->Run(context).ToLocal(&outcome.value)) {
      outcome.value.Clear();
    }
  }
  if (tryCatch.HasTerminated()) {
    outcome.terminated = true;
    outcome.value.Clear();
    return outcome;
  }
  if (tryCatch.HasCaught()) {
    outcome.exception = tryCatch.Exception();
    outcome.error = toUtf8(isolate, outcome.exception);
    v8::Local<v8::Value> stack;
    if (tryCatch.StackTrace(context).ToLocal(&stack) && stack->IsString()) {
      outcome.stack = toUtf8(isolate, stack);
    }
  }
  return outcome;
}

}  // namespace tovarin::script_smoke
