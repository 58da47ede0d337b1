#pragma once

// Process-wide V8 set-up shared by the script smoke tests. engine_support.cpp is compiled without
// RTTI because it subclasses V8 classes and libnode ships no V8 type information; nothing here is
// a V8 subclass, so files compiled with RTTI may use all of it.

#include <v8.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tovarin::script_smoke {

// The flag strings the runtime hands to V8 before initialising it, one call per string, in order.
inline constexpr const char* kEngineFlagStrings[] = {
    "--expose-gc",
    "--enable-sharedarraybuffer-per-context --wasm-max-mem-pages=16384",
    // A hot loop's optimized entry compiles on a compiler thread while the loop runs on; on the
    // main thread it stalls the frame for the whole compile (several ms for a query loop).
    "--concurrent-osr",
};

// Initialises ICU, the flags, the default platform and V8 on the first call; later calls only
// return the platform. V8 and the platform are torn down at process exit.
v8::Platform& engine();

// Owns an array-buffer allocator over the C heap that counts what it hands out, so that tests see
// which buffers the engine placed with us and that each one is given back. The V8 subclass lives
// behind Impl in engine_support.cpp: this class is not polymorphic, so files compiled with RTTI
// (and UBSan's vptr checks, which need type information V8 lacks) can hold and query one.
class CountingAllocator {
 public:
  CountingAllocator();
  ~CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  // The allocator to hand to an isolate; owned here.
  v8::ArrayBuffer::Allocator* get() const;
  // Bytes handed out and not yet freed.
  std::size_t liveBytes() const;
  // The largest single allocation so far (bytes).
  std::size_t largestAllocation() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// An isolate over `allocator` (which must outlive it) that runs microtasks only at explicit
// checkpoints, as the runtime's isolates do.
v8::Isolate* newIsolate(v8::ArrayBuffer::Allocator* allocator);

// Tells the platform the isolate is going away, then disposes it. Null is ignored.
void disposeIsolate(v8::Isolate* isolate);

// What running one script gave: a value, or the thrown exception's text, or a termination.
struct ScriptOutcome {
  v8::Local<v8::Value> value;      // empty unless the script completed
  v8::Local<v8::Value> exception;  // empty unless the script threw
  std::string error;               // "Name: message" of a thrown exception, else empty
  std::string stack;               // stack text of a thrown exception, may be empty
  bool terminated = false;         // execution was terminated
};

// Compiles and runs `source` in the current context of `isolate`.
ScriptOutcome runScript(v8::Isolate* isolate, std::string_view source);

// UTF-8 text of `value` by ToString; "<unconvertible>" when that throws.
std::string toUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value);

}  // namespace tovarin::script_smoke
