// Array buffers over native memory and declared external memory: no copies, native owners released
// exactly once and only on the owner thread, declarations that follow the object's life.

#include "HostTestSupport.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace tovarin::js_runtime::test {
namespace {

using v8_engine::V8JsiRuntime;
using PayloadKind = V8JsiRuntime::PayloadKind;

// Runs the array buffer and external memory operations on a runtime that the fixture makes afresh
// for each test. The release tests hand a buffer to script through a global, drop that global and
// then poll with collections until the release shows up or ten seconds pass. Two tests destroy the
// fixture's runtime themselves, to see what its teardown releases. The external memory tests
// compare the runtime's counters with a baseline read just before, so they do not depend on what a
// new runtime already holds.
class ArrayBufferTest : public ::testing::Test {
protected:
    // Must stay declared before `rt`, which binds to `*runtime` during member initialisation.
    // After a test calls `runtime.reset()`, `rt` refers to a destroyed object and must not be
    // used.
    std::unique_ptr<V8JsiRuntime> runtime = newRuntime();
    V8JsiRuntime& rt = *runtime;
};

TEST_F(ArrayBufferTest, ScriptReadsAndWritesTheNativeMemoryItself) {
    auto buffer = std::make_shared<LoggedBuffer>(16, nullptr);
    buffer->data()[0] = 9;
    {
        // This handle ends with the block. From there on the global alone keeps the array buffer
        // reachable, and the script below works on it through that global.
        const jsi::ArrayBuffer arrayBuffer = rt.createArrayBuffer(buffer);
        EXPECT_EQ(arrayBuffer.data(rt), buffer->data());
        EXPECT_EQ(arrayBuffer.size(rt), 16u);
        setGlobal(rt, "nativeBuffer", arrayBuffer);
    }
    // Checks both directions at once: the 9 written natively at index 0 is what script returns,
    // and the 7 script writes at index 3 is then read through the native pointer. A copy on either
    // path would fail one of the two.
    EXPECT_EQ(
        eval(rt, "(() => { const view = new Uint8Array(nativeBuffer); view[3] = 7; return view[0]; })()")
            .getNumber(),
        9);
    EXPECT_EQ(buffer->data()[3], 7);
}

// A release that dropped the buffer inside the collection (or on an engine thread) instead of in
// a drain fails here: the destructor may only run while the test is inside drainMicrotasks.
// Knows whether the test is inside drainMicrotasks when it is destroyed.
struct DrainCheckedBuffer final : jsi::MutableBuffer {
    explicit DrainCheckedBuffer(DestructionLog& destroyed) : log(destroyed) {}
    ~DrainCheckedBuffer() override {
        // Stored before the log is updated, so the flag already holds its result when the polling
        // loop sees the new count.
        droppedOutsideDrain = !insideDrain;
        log.record();
    }
    size_t size() const override { return sizeof(bytes); }
    uint8_t* data() override { return bytes; }

    std::uint8_t bytes[64] = {};
    DestructionLog& log;
    // Static because the test gives its only pointer to the runtime and has no object left to ask.
    // Atomic because a wrong release could run the destructor on another thread while the test
    // sets the flag.
    static inline std::atomic<bool> insideDrain{false};
    static inline std::atomic<bool> droppedOutsideDrain{false};
};

TEST_F(ArrayBufferTest, CollectedBufferIsDroppedOnceByADrainOnTheOwnerThread) {
    DestructionLog log;
    // The temporary shared_ptr is the only native reference, so once this statement ends the
    // runtime's side is the sole owner and its release destroys the buffer.
    setGlobal(rt, "held", rt.createArrayBuffer(std::make_shared<DrainCheckedBuffer>(log)));
    eval(rt, "delete globalThis.held");

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Leaves at the first drop. If the time runs out instead, the count is still 0 and the check
    // after the loop fails, so a lost release cannot hang the test.
    while (log.count == 0 && std::chrono::steady_clock::now() < until) {
        // The engine may free the backing store on a worker thread some time after the collection.
        rt.instrumentation().collectGarbage("test");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Raised only around the drain. A drop during the collection or the sleep finds it false
        // and sets `droppedOutsideDrain`.
        DrainCheckedBuffer::insideDrain = true;
        rt.drainMicrotasks();
        DrainCheckedBuffer::insideDrain = false;
    }
    // Also guards the last check: `droppedOutsideDrain` starts out false, so it would pass without
    // any drop having happened.
    EXPECT_EQ(log.count, 1);
    EXPECT_TRUE(log.onOwnerThread);
    EXPECT_FALSE(DrainCheckedBuffer::droppedOutsideDrain);
}

TEST_F(ArrayBufferTest, NativeOwnerKeepsItsBufferAfterScriptLetsGo) {
    DestructionLog log;
    auto buffer = std::make_shared<LoggedBuffer>(32, &log);
    setGlobal(rt, "held", rt.createArrayBuffer(buffer));
    // Shows that the runtime took a share of its own. Without this, the wait below could end at
    // once and prove nothing.
    EXPECT_GT(buffer.use_count(), 1);
    eval(rt, "delete globalThis.held");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Watches the use count and not the log, because the test's own reference keeps the buffer
    // alive and the log must stay at 0 here.
    while (buffer.use_count() > 1 && std::chrono::steady_clock::now() < until) {
        collectGarbage(rt);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(buffer.use_count(), 1);
    EXPECT_EQ(log.count, 0);
    // Drops the last reference, so the destructor runs inside this call and the count can be
    // checked straight away, with no collection.
    buffer.reset();
    EXPECT_EQ(log.count, 1);
}

TEST_F(ArrayBufferTest, BuffersStillHeldByScriptAreDroppedOnceWhenTheRuntimeGoes) {
    DestructionLog log;
    setGlobal(rt, "first", rt.createArrayBuffer(std::make_shared<LoggedBuffer>(8, &log)));
    setGlobal(rt, "second", rt.createArrayBuffer(std::make_shared<LoggedBuffer>(4096, &log)));
    EXPECT_EQ(log.count, 0);
    // No collection was asked for and both globals still exist, so the two drops must come from
    // tearing down the runtime. Only `log` is used after this.
    runtime.reset();
    EXPECT_EQ(log.count, 2);
    EXPECT_TRUE(log.onOwnerThread);
}

TEST_F(ArrayBufferTest, BuffersWithoutMemoryAreRefusedUnlessEmpty) {
    try {
        rt.createArrayBuffer(nullptr);
        // Reached only when no exception was thrown; without it the test would pass silently if
        // null were accepted.
        ADD_FAILURE() << "a null buffer was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "MutableBuffer is required");
    }
    // Claims 4 bytes but has no memory behind them. The refusal depends on that combination, since
    // a size of 0 is accepted below.
    struct Hollow final : jsi::MutableBuffer {
        size_t size() const override { return 4; }
        uint8_t* data() override { return nullptr; }
    };
    EXPECT_THROW(rt.createArrayBuffer(std::make_shared<Hollow>()), std::invalid_argument);

    // An empty buffer without memory still reaches script and is still released exactly once.
    DestructionLog log;
    setGlobal(rt, "empty", rt.createArrayBuffer(std::make_shared<LoggedBuffer>(0, &log)));
    EXPECT_EQ(eval(rt, "empty.byteLength").getNumber(), 0);
    runtime.reset();
    EXPECT_EQ(log.count, 1);
}

TEST_F(ArrayBufferTest, DetachingTwiceAndDetachingWhatCannotBeDetachedChangeNothing) {
    const jsi::ArrayBuffer buffer = eval(rt, "new ArrayBuffer(8)").getObject(rt).getArrayBuffer(rt);
    rt.detachArrayBuffer(buffer);
    EXPECT_TRUE(buffer.detached(rt));
    // The second call must return quietly and leave the buffer detached with size 0.
    rt.detachArrayBuffer(buffer);
    EXPECT_TRUE(buffer.detached(rt));
    EXPECT_EQ(buffer.size(rt), 0u);

    // WebAssembly memory is not detachable; the engine would abort the process if asked.
    auto wasmRuntime = newRuntime(WebAssembly::On);
    // The handle is declared after `wasmRuntime`, so it is destroyed first; a JSI handle must not
    // outlive its runtime.
    const jsi::ArrayBuffer memory = eval(*wasmRuntime, "new WebAssembly.Memory({ initial: 1 }).buffer")
                                        .getObject(*wasmRuntime)
                                        .getArrayBuffer(*wasmRuntime);
    wasmRuntime->detachArrayBuffer(memory);
    EXPECT_FALSE(memory.detached(*wasmRuntime));
    // One WebAssembly page is 65536 bytes, and `initial: 1` asks for one page. The full size shows
    // that the call left the memory alone.
    EXPECT_EQ(memory.size(*wasmRuntime), 65536u);
}

TEST_F(ArrayBufferTest, ExternalMemoryDeclarationsReplaceEachOtherAndEndWithTheObject) {
    const std::uint64_t before = rt.externalMemoryBytes();
    const std::size_t entriesBefore = rt.payloadCount(PayloadKind::ExternalMemory);
    {
        // The block limits the life of this handle. If it were still alive at the collection
        // below, the object would stay reachable and its declaration would never end.
        const jsi::Object object = eval(rt, "globalThis.holder = {}").getObject(rt);
        rt.setExternalMemoryPressure(object, 1000);
        EXPECT_EQ(rt.externalMemoryBytes(), before + 1000);
        // A second declaration replaces the first: after 1000 and then 400 the total is `before +
        // 400`, not `before + 1400`, and there is still a single entry for the object.
        rt.setExternalMemoryPressure(object, 400);
        EXPECT_EQ(rt.externalMemoryBytes(), before + 400);
        EXPECT_EQ(rt.payloadCount(PayloadKind::ExternalMemory), entriesBefore + 1);
    }
    eval(rt, "delete globalThis.holder");
    collectGarbage(rt);
    EXPECT_EQ(rt.externalMemoryBytes(), before);
    EXPECT_EQ(rt.payloadCount(PayloadKind::ExternalMemory), entriesBefore);
}

TEST_F(ArrayBufferTest, ExternalMemoryRefusalsChangeNothing) {
    const jsi::Object object = rt.createObject();
    const jsi::Object proxy = eval(rt, "new Proxy({}, {})").getObject(rt);
    struct Case {
        const jsi::Object* target;
        std::size_t bytes;
        const char* error; // null: accepted
    };
    // The two sizes sit on either side of the limit: 4294967295 is UINT32_MAX and is accepted, and
    // one byte more is refused. The proxy row uses a small size, so only the kind of object can be
    // the reason for its refusal.
    const Case cases[] = {
        {&proxy, 10, "Cannot set external memory on Proxy"},
        {&object, std::size_t{4'294'967'296}, "Cannot set external memory above UINT32_MAX"},
        {&object, std::size_t{4'294'967'295}, nullptr},
    };
    for (const Case& c : cases) {
        // Read again for each row, so that a refusal is measured against the total just before its
        // own call.
        const std::uint64_t before = rt.externalMemoryBytes();
        try {
            rt.setExternalMemoryPressure(*c.target, c.bytes);
            // Catches a row that should have been refused but was accepted.
            EXPECT_EQ(c.error, nullptr) << c.bytes;
            EXPECT_EQ(rt.externalMemoryBytes(), before + c.bytes);
        } catch (const jsi::JSINativeException& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.error);
            EXPECT_EQ(rt.externalMemoryBytes(), before);
        }
    }
}

} // namespace
} // namespace tovarin::js_runtime::test
