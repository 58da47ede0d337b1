// V8 as the runtime configures it: the flags, system ICU, explicit microtasks, WebAssembly through
// the platform's task loop, our own array-buffer allocator and termination from a watchdog thread.

#include "engine_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libplatform/libplatform.h>
#include <v8.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tovarin::script_smoke::CountingAllocator;
using tovarin::script_smoke::runScript;
using tovarin::script_smoke::toUtf8;
using ::testing::StartsWith;

// Scopes that make `context` current for one test body. Stack-only, like the scopes it holds.
struct Entered {
  Entered(v8::Isolate* isolate, const v8::Global<v8::Context>& global)
      : isolateScope(isolate), handles(isolate), context(global.Get(isolate)), contextScope(context) {}

  v8::Isolate::Scope isolateScope;
  v8::HandleScope handles;
  v8::Local<v8::Context> context;
  v8::Context::Scope contextScope;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = &tovarin::script_smoke::engine();
    isolate_ = tovarin::script_smoke::newIsolate(allocator_.get());
    v8::Isolate::Scope isolateScope(isolate_);
    v8::HandleScope handles(isolate_);
    context_.Reset(isolate_, v8::Context::New(isolate_));
  }

  void TearDown() override { disposeIsolate(); }

  void disposeIsolate() {
    context_.Reset();
    tovarin::script_smoke::disposeIsolate(isolate_);
    isolate_ = nullptr;
  }

  // Completion value of `source` as text, or "threw: ..." / "terminated" so that a failing
  // expectation shows what the script did.
  std::string evaluate(std::string_view source) {
    tovarin::script_smoke::ScriptOutcome outcome = runScript(isolate_, source);
    if (outcome.terminated) {
      return "terminated";
    }
    if (outcome.value.IsEmpty()) {
      return "threw: " + outcome.error;
    }
    return toUtf8(isolate_, outcome.value);
  }

  v8::Platform* platform_ = nullptr;
  CountingAllocator allocator_;  // outlives the isolate: disposed in TearDown before members die
  v8::Isolate* isolate_ = nullptr;
  v8::Global<v8::Context> context_;
};

TEST_F(EngineTest, RunsWithTheRuntimeFlagsAndSystemIcu) {
  EXPECT_THAT(v8::V8::GetVersion(), StartsWith("10.2."));

  Entered entered(isolate_, context_);
  struct Case {
    const char* what;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"--expose-gc gives a global gc", "typeof gc", "function"},
      {"gc runs", "gc(); 'collected'", "collected"},
      {"SharedArrayBuffer is per context and off without a callback", "typeof SharedArrayBuffer", "undefined"},
      {"Atomics stays until the embedder deletes it", "typeof Atomics + ' ' + delete globalThis.Atomics + ' ' + typeof Atomics",
       "object true undefined"},
      {"Intl numbers use ICU locale data", "new Intl.NumberFormat('de-DE').format(1234567.5)", "1.234.567,5"},
      {"Intl dates use ICU locale data",
       "new Intl.DateTimeFormat('fr-FR', {timeZone: 'UTC', month: 'long'}).format(new Date(Date.UTC(2024, 2, 1)))",
       "mars"},
      {"case mapping is locale aware", "'istanbul'.toLocaleUpperCase('tr-TR')", "\xC4\xB0STANBUL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(c.source), c.expected) << c.what;
  }

  // --wasm-max-mem-pages=16384 caps a memory at 1 GiB (the engine's own cap is 4 GiB). Only address
  // space is reserved: the pages are never touched.
  const char* memoryOf = "(pages) => { try { return new WebAssembly.Memory({initial: pages}).buffer.byteLength; }"
                         "catch (e) { return e.name + ': ' + e.message; } }";
  EXPECT_EQ(evaluate(std::string("(") + memoryOf + ")(16384)"), "1073741824");
  EXPECT_EQ(evaluate(std::string("(") + memoryOf + ")(16385)"), "RangeError: WebAssembly.Memory(): could not allocate memory");
}

TEST_F(EngineTest, RunsClosuresJsonAndExplicitMicrotasks) {
  Entered entered(isolate_, context_);
  EXPECT_EQ(evaluate(R"js(
      function counter() { let n = 0; return { add(k) { n += k; return n; } }; }
      const c = counter();
      [1, 2, 3, 4].forEach(k => c.add(k));
      const doc = JSON.parse('{"name":"probe","items":[3,1,2]}');
      doc.items.sort((a, b) => a - b);
      globalThis.settled = 'pending';
      Promise.resolve(c.add(0)).then(v => { settled = 'resolved ' + v; });
      JSON.stringify({total: c.add(0), doc});
    )js"),
            R"({"total":10,"doc":{"name":"probe","items":[1,2,3]}})");

  // With the explicit policy neither the end of that script nor this one runs the reaction.
  EXPECT_EQ(evaluate("settled"), "pending");
  isolate_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(evaluate("settled"), "resolved 10");
}

TEST_F(EngineTest, ScriptArrayBuffersComeFromOurAllocator) {
  constexpr std::size_t kBytes = 1 << 20;
  {
    Entered entered(isolate_, context_);
    EXPECT_EQ(evaluate("globalThis.big = new ArrayBuffer(1 << 20); new Uint8Array(big).fill(7)[(1 << 20) - 1]"), "7");
    EXPECT_GE(allocator_.largestAllocation(), kBytes);
    EXPECT_GE(allocator_.liveBytes(), kBytes);
  }
  // Disposing the isolate gives back every buffer, including the one still referenced.
  disposeIsolate();
  EXPECT_EQ(allocator_.liveBytes(), 0u);
}

// (module (import "env" "twice" (func (param i32) (result i32)))
//         (func (export "run") (param i32 i32) (result i32) local.get 0 call 0 local.get 1 i32.add))
const std::vector<std::uint8_t> kTwiceModule = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,                                // header
    0x01, 0x0c, 0x02, 0x60, 0x01, 0x7f, 0x01, 0x7f, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f,  // types
    0x02, 0x0d, 0x01, 0x03, 'e',  'n',  'v',  0x05, 't',  'w',  'i',  'c',  'e',  0x00, 0x00,  // import
    0x03, 0x02, 0x01, 0x01,                                                        // functions
    0x07, 0x07, 0x01, 0x03, 'r',  'u',  'n',  0x00, 0x01,                          // export
    0x0a, 0x0b, 0x01, 0x09, 0x00, 0x20, 0x00, 0x10, 0x00, 0x20, 0x01, 0x6a, 0x0b,  // code
};

TEST_F(EngineTest, InstantiatesWebAssemblyFromBytesThroughThePlatformLoop) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* expected;
  };
  std::vector<std::uint8_t> truncated(kTwiceModule.begin(), kTwiceModule.end() - 3);
  std::vector<std::uint8_t> badCall = kTwiceModule;
  badCall[badCall.size() - 5] = 0x05;  // call 5: no such function
  const Case cases[] = {
      {"valid module calls back into script", kTwiceModule, "42"},
      {"truncated code section", truncated, "CompileError"},
      {"call to a missing function", badCall, "CompileError"},
  };

  Entered entered(isolate_, context_);
  for (const Case& c : cases) {
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate_, c.bytes.size());
    std::memcpy(store->Data(), c.bytes.data(), c.bytes.size());
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate_, std::move(store));
    ASSERT_TRUE(entered.context->Global()
                    ->Set(entered.context, v8::String::NewFromUtf8Literal(isolate_, "wasmBytes"),
                          v8::Uint8Array::New(buffer, 0, c.bytes.size()))
                    .FromMaybe(false));
    ASSERT_EQ(evaluate(R"js(
        globalThis.outcome = 'pending';
        WebAssembly.instantiate(wasmBytes, {env: {twice: x => x * 2}}).then(
            ({instance}) => { outcome = String(instance.exports.run(20, 2)); },
            e => { outcome = e.name; });
        outcome;
      )js"),
              "pending")
        << c.what;

    // Compilation finishes on worker threads and resolves through foreground tasks, which only
    // run when the embedder pumps; the reactions then need a checkpoint.
    std::string outcome = "pending";
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (outcome == "pending" && std::chrono::steady_clock::now() < giveUp) {
      while (v8::platform::PumpMessageLoop(platform_, isolate_)) {
      }
      isolate_->PerformMicrotaskCheckpoint();
      outcome = evaluate("outcome");
      if (outcome == "pending") {
        std::this_thread::sleep_for(1ms);
      }
    }
    EXPECT_EQ(outcome, c.expected) << c.what;
  }
}

TEST_F(EngineTest, WatchdogThreadTerminatesAnEndlessLoop) {
  Entered entered(isolate_, context_);
  for (int round = 0; round < 2; ++round) {
    std::mutex mutex;
    std::condition_variable wake;
    bool scriptReturned = false;
    bool fired = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!wake.wait_for(lock, 50ms, [&] { return scriptReturned; })) {
        fired = true;
        isolate_->TerminateExecution();  // allowed from any thread
      }
    });

    tovarin::script_smoke::ScriptOutcome outcome = runScript(isolate_, "(() => { let i = 0; for (;;) { i++; } })()");
    {
      std::lock_guard lock(mutex);
      scriptReturned = true;
    }
    wake.notify_all();
    watchdog.join();

    EXPECT_TRUE(fired) << "round " << round;
    EXPECT_TRUE(outcome.terminated) << "round " << round;
    EXPECT_TRUE(outcome.value.IsEmpty()) << "round " << round;

    // As the runtime does when it re-arms: drop any termination still pending, then run again.
    isolate_->CancelTerminateExecution();
    EXPECT_FALSE(isolate_->IsExecutionTerminating());
    EXPECT_EQ(evaluate("[1, 2, 3].map(x => x * 14).pop()"), "42") << "round " << round;
  }
}

}  // namespace
