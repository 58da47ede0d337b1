// Compiled with -fno-rtti like every file that touches V8 classes from the inside. Throws JSI
// exceptions anyway: throwing needs only the type information the JSI library already carries.

#include "engine_bridge.h"

#include "engine_support.h"

#include <v8.h>

#include <memory>
#include <optional>
#include <string>

namespace tovarin::script_smoke {
namespace {

namespace jsi = facebook::jsi;

// The backing store's deleter: hands the bytes back to their owner.
void releaseExternalBytes(void* /*data*/, std::size_t /*length*/, void* deleterData) {
  std::unique_ptr<ExternalBytes> bytes(static_cast<ExternalBytes*>(deleterData));
  if (bytes->release != nullptr) {
    bytes->release(bytes->context);
  }
}

// The JSI value of a primitive that needs no runtime to hold; nothing for anything else.
std::optional<jsi::Value> primitiveValue(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) {
    return jsi::Value::undefined();
  }
  if (value->IsNull()) {
    return jsi::Value::null();
  }
  if (value->IsBoolean()) {
    return jsi::Value(value.As<v8::Boolean>()->Value());
  }
  if (value->IsNumber()) {
    return jsi::Value(value.As<v8::Number>()->Value());
  }
  return std::nullopt;
}

const char* kindName(v8::Local<v8::Value> value) {
  if (value->IsString()) {
    return "a string";
  }
  if (value->IsFunction()) {
    return "a function";
  }
  if (value->IsObject()) {
    return "an object";
  }
  return "another kind of value";
}

// Holds the bytes until the engine takes them over; gives them back itself if it never does.
struct PendingRelease {
  explicit PendingRelease(ExternalBytes bytes) : bytes(std::make_unique<ExternalBytes>(bytes)) {}
  ~PendingRelease() {
    if (bytes) {
      releaseExternalBytes(nullptr, 0, bytes.release());
    }
  }
  PendingRelease(const PendingRelease&) = delete;
  PendingRelease& operator=(const PendingRelease&) = delete;
  std::unique_ptr<ExternalBytes> bytes;
};

// Disposes the isolate on every way out, exceptions included.
struct IsolateOwner {
  explicit IsolateOwner(v8::Isolate* isolate) : isolate(isolate) {}
  ~IsolateOwner() { disposeIsolate(isolate); }
  IsolateOwner(const IsolateOwner&) = delete;
  IsolateOwner& operator=(const IsolateOwner&) = delete;
  v8::Isolate* isolate;
};

}  // namespace

jsi::Value runOverBytes(std::string_view source, ExternalBytes bytes) {
  // Take the bytes over first so that they are released even if the isolate cannot be made.
  PendingRelease pending(bytes);
  CountingAllocator allocator;
  std::optional<jsi::Value> result;
  std::optional<jsi::JSError> scriptError;
  std::string unusableResult;
  {
    // Declared after the allocator: the isolate goes first.
    IsolateOwner owner(newIsolate(allocator.get()));
    v8::Isolate* isolate = owner.isolate;
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope contextScope(context);

    std::unique_ptr<v8::BackingStore> store =
        v8::ArrayBuffer::NewBackingStore(bytes.data, bytes.size, releaseExternalBytes, pending.bytes.release());
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, std::move(store));
    if (!context->Global()->Set(context, v8::String::NewFromUtf8Literal(isolate, "bytes"), buffer).FromMaybe(false)) {
      throw jsi::JSINativeException("Could not define the global \"bytes\"");
    }

    ScriptOutcome outcome = runScript(isolate, source);
    if (outcome.terminated) {
      unusableResult = "Script execution was terminated";
    } else if (outcome.value.IsEmpty()) {
      std::optional<jsi::Value> thrown =
          outcome.exception.IsEmpty() ? std::nullopt : primitiveValue(outcome.exception);
      scriptError.emplace(thrown ? std::move(*thrown) : jsi::Value::undefined(), outcome.error, outcome.stack);
    } else if (std::optional<jsi::Value> value = primitiveValue(outcome.value)) {
      result = std::move(value);
    } else {
      unusableResult = std::string("Script completion value is ") + kindName(outcome.value) +
                       ", expected a boolean, number, undefined or null";
    }
  }
  // Thrown only once the isolate is gone, so that the bytes have been released by then.
  if (scriptError) {
    throw *scriptError;
  }
  if (!result) {
    throw jsi::JSINativeException(unusableResult);
  }
  return std::move(*result);
}

}  // namespace tovarin::script_smoke
