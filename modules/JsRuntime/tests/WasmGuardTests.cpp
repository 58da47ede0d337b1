/*
 * Runs small JavaScript snippets in an engine with WebAssembly switched on and checks what the
 * replaced WebAssembly entry points accept, refuse and report. Each fixture test gets its own
 * runtime with the prelude's helpers as globals, so whatever a test overwrites ends with it.
 * Modules are hand-assembled byte arrays, and outcome() turns a throw into a string that the
 * checks compare. The asynchronous test records settled promises in a global instead and drains
 * the runtime until all have arrived.
 */
#include "EngineTestRuntime.h"
#include "engine/v8/WasmGuard.h"

#include <gtest/gtest.h>
#include <os/Sha256.h>
#include <span>

namespace tovarin::js_runtime::v8_engine {
namespace {

using test::drainUntil;
using test::eval;
using test::evalString;

// Exactly what outcome() builds from the refusal: constructor name, colon, message. A change to
// the error's class or wording therefore fails these checks.
constexpr std::string_view kRefusal = "CompileError: Shared or malformed WebAssembly memory declaration";

// Module builders; every section here is shorter than 128 bytes, so its size is one byte.
constexpr std::string_view kPrelude = R"js(
globalThis.wasmModule = (...sections) => {
  const bytes = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];
  for (const [id, content] of sections) bytes.push(id, content.length, ...content);
  return new Uint8Array(bytes);
};
// One import "m"."x" of the given kind and payload.
globalThis.importOf = (kind, ...payload) => [2, [1, 1, 0x6d, 1, 0x78, kind, ...payload]];
globalThis.importMemory = (...limits) => importOf(2, ...limits);
globalThis.importTable = (...limits) => importOf(1, 0x70, ...limits);
globalThis.memorySection = (...limits) => [5, [1, ...limits]];
globalThis.outcome = (f) => {
  try { f(); return 'ok'; } catch (e) { return e.constructor.name + ': ' + e.message; }
};
)js";

class WasmGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = test::newRuntime(test::WebAssembly::On);
        eval(*runtime_, kPrelude, "prelude.js");
    }

    // The text is pasted into an arrow function body, so it must be one JavaScript expression and
    // must not start with a brace.
    std::string outcomeOf(std::string_view expression) {
        return evalString(*runtime_, "outcome(() => " + std::string(expression) + ")");
    }

    std::unique_ptr<V8JsiRuntime> runtime_;
};

TEST(WasmGuardScript, DigestIsTheSha256OfTheTextAndTheUrlIsFixed) {
    const std::string_view text = wasmGuard();
    // An empty text has a valid SHA-256 too, so the digest comparison alone could pass with no
    // script at all.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(os::sha256(std::as_bytes(std::span(text.data(), text.size()))), wasmGuardSourceSha256());
    EXPECT_EQ(wasmGuardSourceUrl(), "tovarin://runtime/wasm-guard.js");
}

TEST_F(WasmGuardTest, ModuleCheckRefusesSharedAndMalformedMemoryDeclarationsOnly) {
    struct Case {
        const char* module;
        bool refused;
    };
    // For importMemory(3, 1, 1) the bytes after the 8-byte header are 02 09 01 01 6d 01 78 02 03
    // 01 01: section 2, nine bytes long, one import "m"."x" of kind 2 (memory), flags 3, minimum
    // 1, maximum 1. Flag bit 0 announces a maximum and bit 1 sharing, so flags 2 and 3 are both
    // shared.
    const Case cases[] = {
        {"wasmModule()", false},
        {"wasmModule(importMemory(1, 1, 1))", false},
        {"wasmModule(importMemory(3, 1, 1))", true},                  // maximum and shared
        {"wasmModule(importMemory(2, 1))", true},                     // shared
        {"wasmModule(memorySection(3, 1, 1))", true},                 // a defined shared memory
        {"wasmModule(importTable(3, 1, 1))", false},                  // tables are not examined for sharing
        {"wasmModule(importOf(7, 0))", true},                         // unknown import kind
        {"wasmModule([2, [1, 1, 0x6d]])", true},                      // truncated import section
        {"wasmModule([2, [1, 1, 0x6d, 1, 0x78, 2, 0, 1, 0]])", true}, // section longer than its entries
        {"wasmModule(importMemory(1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 1))", true}, // 6-byte 32-bit LEB
        {"new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x02, 0x00, 0x00, 0x00])", true},   // version 2
        {"new Uint8Array([0x00, 0x61, 0x73])", true},
        {"new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x02, 0x05])",
         true}, // size past end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string module = c.module;
        if (c.refused) {
            EXPECT_EQ(outcomeOf("new WebAssembly.Module(" + module + ")"), kRefusal);
            // For bytes it refuses, validate answers false where the constructor throws.
            EXPECT_FALSE(eval(*runtime_, "WebAssembly.validate(" + module + ")").getBool());
        } else {
            // Only the guard's own refusal is ruled out here; the engine may still reject the
            // module for reasons of its own, as it may a shared table.
            EXPECT_NE(outcomeOf("new WebAssembly.Module(" + module + ")"), kRefusal);
        }
    }
    // The inequality above would also hold if another error were thrown, so an unshared memory is
    // taken to real success through both entry points.
    EXPECT_EQ(outcomeOf("new WebAssembly.Module(wasmModule(importMemory(1, 1, 1)))"), "ok");
    EXPECT_TRUE(eval(*runtime_, "WebAssembly.validate(wasmModule(importMemory(1, 1, 1)))").getBool());
}

// Flags 4 and 5 make the limits 64-bit numbers: a 6-byte encoding is then well formed, and what the
// engine makes of a 64-bit memory is its own answer, not the guard's refusal.
TEST_F(WasmGuardTest, SixtyFourBitMemoryLimitsAreReadAsSixtyFourBitNumbers) {
    // The value 1 padded to six bytes: 0x81 carries the 1 and a continuation bit, each 0x80 adds
    // zero and continues, 0x00 ends it. A 32-bit LEB number may take at most five bytes, a 64-bit
    // one ten.
    const std::string sixBytes = "0x81, 0x80, 0x80, 0x80, 0x80, 0x00";
    EXPECT_NE(outcomeOf("new WebAssembly.Module(wasmModule(memorySection(4, " + sixBytes + ")))"), kRefusal);
    EXPECT_NE(outcomeOf("new WebAssembly.Module(wasmModule(memorySection(5, " + sixBytes + ", 2)))"),
              kRefusal);
    // The same bytes under flags 0 are a 32-bit limit and one byte too long, which shows that the
    // width follows the flags.
    EXPECT_EQ(outcomeOf("new WebAssembly.Module(wasmModule(memorySection(0, " + sixBytes + ")))"), kRefusal);
}

TEST_F(WasmGuardTest, SourcesMustBeUnsharedBufferSourcesAndDetachedOnesReadAsEmpty) {
    EXPECT_EQ(outcomeOf("new WebAssembly.Module(wasmModule().buffer)"), "ok");
    EXPECT_EQ(outcomeOf("new WebAssembly.Module(new DataView(wasmModule().buffer))"), "ok");
    EXPECT_EQ(outcomeOf("new WebAssembly.Module(wasmModule(importMemory(1, 1, 1)).subarray(0))"), "ok");
    // rfind from position 0 can match only at the start, so this pins the error's class and leaves
    // its wording free.
    EXPECT_EQ(outcomeOf("new WebAssembly.Module({})").rfind("TypeError", 0), 0u);
    // A source of the wrong type throws even from validate; false is kept for bytes that are not
    // acceptable.
    EXPECT_EQ(outcomeOf("WebAssembly.validate('bytes')").rfind("TypeError", 0), 0u);

    // Both views sit on the same buffer, so the single Detach below empties all three sources.
    eval(*runtime_, "globalThis.buf = wasmModule().buffer; globalThis.view = new Uint8Array(buf);"
                    "globalThis.dataView = new DataView(buf);");
    {
        // A v8::Local needs an open handle scope, so the direct V8 work stays in this block and is
        // over before the next eval.
        V8JsiRuntime::V8Scope scope(*runtime_);
        const v8::Local<v8::Value> buffer = runtime_->toV8(runtime_->global().getProperty(*runtime_, "buf"));
        buffer.As<v8::ArrayBuffer>()->Detach();
    }
    for (const char* source : {"buf", "view", "dataView"}) {
        SCOPED_TRACE(source);
        // A detached source has length zero and so lacks even the 8-byte header: it is refused as
        // malformed, not as a wrong type.
        EXPECT_EQ(outcomeOf("new WebAssembly.Module(" + std::string(source) + ")"), kRefusal);
    }
}

TEST_F(WasmGuardTest, MemoryRefusesSharedDescriptorsAndReadsEachMemberOnceInOrder) {
    EXPECT_EQ(outcomeOf("new WebAssembly.Memory({ initial: 1, shared: true })"),
              "TypeError: Shared WebAssembly memory is disabled");
    EXPECT_TRUE(
        eval(*runtime_, "new WebAssembly.Memory({ initial: 1, shared: false }).buffer instanceof ArrayBuffer")
            .getBool());
    EXPECT_EQ(outcomeOf("WebAssembly.Memory({ initial: 1 })"), "TypeError: WebAssembly.Memory requires new");
    EXPECT_EQ(outcomeOf("WebAssembly.Module(wasmModule())"), "TypeError: WebAssembly.Module requires new");
    EXPECT_EQ(outcomeOf("new WebAssembly.Memory(1)"), "TypeError: WebAssembly.Memory requires a descriptor");
    EXPECT_EQ(outcomeOf("new WebAssembly.Memory()"), "TypeError: WebAssembly.Memory requires a descriptor");
    // The getters are defined in another order than the expected one, so the result shows the
    // order of reading, not of definition. A member read twice would appear twice in the list.
    // Only initial yields a value; undefined counts as a member left out.
    EXPECT_EQ(evalString(*runtime_, R"js(
        const order = [];
        const descriptor = {};
        for (const key of ['shared', 'maximum', 'minimum', 'initial', 'address']) {
          Object.defineProperty(descriptor, key, { get() { order.push(key); return key === 'initial' ? 1 : undefined; } });
        }
        new WebAssembly.Memory(descriptor);
        order.join(',');
    )js"),
              "address,initial,minimum,maximum,shared");
}

TEST_F(WasmGuardTest, ReplacementsKeepPrototypesAndTheStreamingEntryPointsAreGone) {
    // The value of the script is its last expression, the && chain, so one false link fails the
    // whole check.
    EXPECT_TRUE(eval(*runtime_, R"js(
        const m = new WebAssembly.Module(wasmModule());
        WebAssembly.Module.prototype.constructor === WebAssembly.Module &&
          m instanceof WebAssembly.Module &&
          Object.getPrototypeOf(m) === WebAssembly.Module.prototype &&
          WebAssembly.Memory.prototype.constructor === WebAssembly.Memory &&
          Array.isArray(WebAssembly.Module.exports(m)) &&
          typeof WebAssembly.compileStreaming === 'undefined' &&
          !('instantiateStreaming' in WebAssembly) &&
          typeof installWebAssemblyGuard === 'undefined'
    )js")
                    .getBool());
}

TEST_F(WasmGuardTest, ReplacingGlobalsAfterwardsDoesNotSteerTheGuard) {
    // The module is built before the overrides because wasmModule itself calls Uint8Array, which
    // throws afterwards. If the guard looked up a replaced function such as Reflect.construct at
    // call time, the outcome would be "Error: tampered" and not the refusal.
    eval(*runtime_, R"js(
        const ok = wasmModule(importMemory(3, 1, 1));
        globalThis.shared = ok;
        Reflect.apply = () => { throw new Error('tampered'); };
        Reflect.construct = () => { throw new Error('tampered'); };
        Object.defineProperty(Uint8Array.prototype.__proto__, 'length', { get() { return 0; } });
        globalThis.Uint8Array = function () { throw new Error('tampered'); };
        Math.ceil = () => 1;
    )js");
    EXPECT_EQ(outcomeOf("new WebAssembly.Module(shared)"), kRefusal);
}

TEST_F(WasmGuardTest, AsynchronousEntryPointsCompileTheirCopyAndRejectInsteadOfThrowing) {
    // A synchronous throw from any of these calls would abort the script before the later ones are
    // recorded, so the refused cases must come back as rejected promises. Instantiating a module
    // yields an instance, while instantiating bytes yields a module and instance pair.
    eval(*runtime_, R"js(
        globalThis.results = {};
        const record = (key, promise) => promise.then(
            (value) => { results[key] = value instanceof WebAssembly.Module ? 'module'
                          : value instanceof WebAssembly.Instance ? 'instance'
                          : value && value.module && value.instance ? 'pair' : 'other'; },
            (error) => { results[key] = error.constructor.name + ': ' + error.message; });
        const bytes = wasmModule(importMemory(1, 1, 1));
        record('copied', WebAssembly.compile(bytes));
        bytes[0] = 0xff; // after the call: the copy was taken first
        record('shared', WebAssembly.compile(wasmModule(importMemory(3, 1, 1))));
        record('notBytes', WebAssembly.compile({}));
        record('fromModule', WebAssembly.instantiate(new WebAssembly.Module(wasmModule())));
        record('fromBytes', WebAssembly.instantiate(wasmModule()));
        record('sharedBytes', WebAssembly.instantiate(wasmModule(importMemory(2, 1)), {}));
    )js");
    // Six is the number of record() calls above; change them together.
    ASSERT_TRUE(drainUntil(*runtime_, "Object.keys(results).length === 6"));
    // bytes[0] = 0xff destroys the module's magic number, so "module" is possible only if compile
    // works on bytes taken before that write.
    EXPECT_EQ(evalString(*runtime_, "results.copied"), "module");
    EXPECT_EQ(evalString(*runtime_, "results.shared"), kRefusal);
    EXPECT_EQ(evalString(*runtime_, "results.notBytes").rfind("TypeError", 0), 0u);
    EXPECT_EQ(evalString(*runtime_, "results.fromModule"), "instance");
    EXPECT_EQ(evalString(*runtime_, "results.fromBytes"), "pair");
    EXPECT_EQ(evalString(*runtime_, "results.sharedBytes"), kRefusal);
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine
