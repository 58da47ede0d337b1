// External array buffers, byte views and conversion scratch in real realms: script works on the
// backing's memory itself, backings released on the owner thread, detach and rebind, the borrowing
// refusals with their texts, and scratch frames that are zeroed, nested and grown only when empty.

#include "RealmCoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

// Records how many backings were destroyed and whether each went on the recording thread.
struct ReleaseLog {
    // Atomic because a backing might be destroyed on another thread, which is the very case this
    // log has to be able to record.
    std::atomic<int> destroyed{0};
    std::atomic<bool> offThread{false};
    // The owner is whichever thread constructs the log, so create it on the realm's thread.
    std::thread::id owner = std::this_thread::get_id();
};

// Backing with real memory of its own. The vector is never resized, so data() stays the same
// address for the object's whole life. A null log means that its destruction goes unrecorded; a
// non-null log must outlive the backing.
class TestBacking final : public ExternalArrayBufferBacking {
public:
    TestBacking(std::size_t size, ReleaseLog* log) : bytes_(size), log_(log) {}
    ~TestBacking() override {
        if (log_ != nullptr) {
            if (std::this_thread::get_id() != log_->owner) {
                // The flag is set before the count goes up, so whoever sees the new count also
                // sees whether the release came from the wrong thread.
                log_->offThread = true;
            }
            ++log_->destroyed;
        }
    }
    std::uint8_t* data() override { return bytes_.data(); }
    std::size_t size() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    ReleaseLog* log_;
};

// Memory that ends before its backing does: never moved by a transfer.
class LentBacking final : public ExternalArrayBufferBacking {
public:
    std::uint8_t* data() override { return bytes_.data(); }
    std::size_t size() const override { return bytes_.size(); }
    bool transferable() const override { return false; }

private:
    // The parentheses matter: they make 16 zero bytes, where braces around the number would make a
    // single byte of value 16.
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(16);
};

// Reports null data with whatever size it is given, to try both sides of the rule: null is
// accepted for size 0 and refused for a larger size.
class NullBacking final : public ExternalArrayBufferBacking {
public:
    explicit NullBacking(std::size_t size) : size_(size) {}
    std::uint8_t* data() override { return nullptr; }
    std::size_t size() const override { return size_; }

private:
    std::size_t size_;
};

// The order of the members matters twice: realm is built by makeRealm, which needs runtime to
// exist already, and it is destroyed before runtime. A test that wants WebAssembly or another
// scratch size makes a second realm from the same runtime.
class RealmBuffers : public ::testing::Test {
protected:
    JsRuntime runtime = makeRuntime();
    std::unique_ptr<Realm> realm = makeRealm(false, 4096);

    std::unique_ptr<Realm> makeRealm(bool webAssembly, std::uint64_t scratchBytes) {
        RealmOptions options = realmOptions("buffers");
        options.webAssembly = webAssembly;
        options.conversionScratchBytes = scratchBytes;
        return runtime.createRealm(std::move(options));
    }
    ValueHandle eval(std::string_view source) { return evalHandle(*realm, source); }
    std::string text(std::string_view source) { return evalText(*realm, source); }
    // The view is given the address of the value behind the handle, so the handle has to stay
    // alive while the view is used. In view(eval(...)).borrowBytes() the temporary handle lasts
    // until the end of the full expression, which is long enough.
    ValueView view(const ValueHandle& handle) { return ValueView(realm.get(), &realm->state().value(handle)); }
};

TEST_F(RealmBuffers, ScriptWorksOnTheBackingsMemory) {
    // The test keeps its own reference so that it can look at the memory after script has written
    // to it.
    auto backing = std::make_shared<TestBacking>(16, nullptr);
    backing->data()[0] = 42;
    const ValueHandle buffer = realm->createExternalArrayBuffer(backing);
    realm->setGlobal("shared", buffer);
    EXPECT_EQ(text("const bytes = new Uint8Array(shared); bytes[15] = 7; [shared.byteLength, bytes[0]].join()"),
              "16,42");
    // Both directions are covered: script read the 42 stored from C++, and C++ now sees the 7 that
    // script stored.
    EXPECT_EQ(backing->data()[15], 7);
    // Equal addresses show that the buffer is the backing's memory and not a copy of it.
    EXPECT_EQ(view(buffer).borrowBytes().data, backing->data());

    // Null data is allowed when the size is 0, and script still gets a proper ArrayBuffer.
    realm->setGlobal("empty", realm->createExternalArrayBuffer(std::make_shared<NullBacking>(0)));
    EXPECT_EQ(text("empty instanceof ArrayBuffer && empty.byteLength"), "0");

    EXPECT_EQ(thrownMessage([&] { (void)realm->createExternalArrayBuffer(nullptr); }),
              "External ArrayBuffer backing is required");
    EXPECT_EQ(thrownMessage([&] { (void)realm->createExternalArrayBuffer(std::make_shared<NullBacking>(16)); }),
              "External ArrayBuffer backing has null data");
}

// A transfer of a lent buffer is a TypeError that detaches nothing, from script and from native
// code; a clone copies it; native code still detaches it.
TEST_F(RealmBuffers, LentBuffersAreNeverTransferred) {
    ExternalArrayBuffer lent(realm->createExternalArrayBuffer(std::make_shared<LentBacking>()));
    realm->setGlobal("lent", lent.value());
    realm->setGlobal("plain", realm->evaluate("new ArrayBuffer(8)", "test:plain"));
    EXPECT_EQ(text("try { structuredClone(lent, {transfer: [lent]}); 'moved' } catch (e) { e.name }"), "TypeError");
    // The plain buffer comes first in the list, so a transfer that detached as it went would
    // already have emptied it when the lent one is refused. The plain.byteLength of 8 below rules
    // that out.
    EXPECT_EQ(text("try { structuredClone([plain, lent], {transfer: [plain, lent]}); 'moved' } catch (e) { e.name }"),
              "TypeError");
    // The third 16 is the length of a clone made without a transfer list.
    EXPECT_EQ(text("[lent.byteLength, plain.byteLength, structuredClone(lent).byteLength].join()"), "16,8,16");
    const std::vector<ValueHandle> list{lent.value()};
    EXPECT_ANY_THROW((void)realm->serializeTransfer(lent.value(), list));
    EXPECT_EQ(text("lent.byteLength"), "16");
    // Detaching is a separate operation from transferring, and a backing that is not transferable
    // does not prevent it.
    realm->detach(lent);
    EXPECT_EQ(text("lent.byteLength"), "0");
}

TEST_F(RealmBuffers, BackingsAreReleasedOnTheOwnerThread) {
    // The log is a local while the realm belongs to the fixture, so the realm is reset before this
    // function ends; backings still pointing at the log must be gone by then.
    ReleaseLog log;
    {
        // No local reference to the backing is kept, so nothing in the test itself delays its
        // destruction.
        ExternalArrayBuffer holder(realm->createExternalArrayBuffer(std::make_shared<TestBacking>(64, &log)));
        realm->detach(holder);
        realm->detach(holder); // harmless
        // A detached buffer can still be handed to script, which sees a length of 0. Deleting the
        // global and leaving the block then drops both references.
        realm->setGlobal("kept", holder.value());
        EXPECT_EQ(text("kept.byteLength"), "0");
        text("delete globalThis.kept");
    }
    // The engine gives up detached memory at once or at a later collection; the realm drops the
    // backing in its next drain, on this thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls because the moment of release is the engine's choice: collect, drain, then wait 5 ms
    // and try again, for at most 20 seconds. Running out of time is not reported here but by the
    // count check that follows.
    while (log.destroyed == 0 && std::chrono::steady_clock::now() < until) {
        realm->state().engine->runtime().instrumentation().collectGarbage("test");
        realm->drainMicrotasks();
        if (log.destroyed == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(log.destroyed, 1);

    // Still held by script when the realm goes: released with the realm.
    realm->setGlobal("held", realm->createExternalArrayBuffer(std::make_shared<TestBacking>(8, &log)));
    realm.reset();
    // Reset is synchronous: the second backing is gone as soon as it returns, with no drain or
    // collection asked for.
    EXPECT_EQ(log.destroyed, 2);
    EXPECT_FALSE(log.offThread);
}

TEST_F(RealmBuffers, DetachAndRebind) {
    // A default-constructed holder has no buffer yet; the first rebind gives it one.
    ExternalArrayBuffer holder;
    auto first = std::make_shared<TestBacking>(4, nullptr);
    realm->rebind(holder, first); // nothing to detach yet
    realm->setGlobal("old", holder.value());
    auto second = std::make_shared<TestBacking>(8, nullptr);
    // Rebinding detaches the previous buffer and puts a new one in the holder. Script that kept
    // the old object sees 0 bytes and does not follow along to the new memory, so the new buffer
    // has to be published again.
    realm->rebind(holder, second);
    realm->setGlobal("fresh", holder.value());
    EXPECT_EQ(text("[old.byteLength, fresh.byteLength].join()"), "0,8");
    EXPECT_EQ(view(holder.value()).borrowBytes().data, second->data());

    const ValueHandle before = holder.value();
    // The replacement is refused for its null data, and the holder must come out unchanged: it
    // still refers to the same root as before.
    EXPECT_THROW(realm->rebind(holder, std::make_shared<NullBacking>(4)), std::invalid_argument);
    EXPECT_EQ(holder.value().root(), before.root());

    const std::vector<std::pair<const char*, const char*>> refusals{
        {"({})", "JavaScript value is not an ArrayBuffer"},
        {"new Uint8Array(4)", "JavaScript value is not an ArrayBuffer"},
    };
    for (const auto& [source, message] : refusals) {
        EXPECT_EQ(thrownMessage([&] { realm->detachArrayBuffer(eval(source)); }), message) << source;
    }
    try {
        // A primitive fails differently from a wrong kind of object: as a JsException whose
        // diagnostic names the native call phase.
        realm->detachArrayBuffer(eval("42"));
        ADD_FAILURE() << "a number was detached";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::NativeCall);
    }
    const ValueHandle plain = eval("new ArrayBuffer(8)");
    realm->detachArrayBuffer(plain);
    // A second detach of the same buffer is accepted quietly, here for a buffer that script
    // created.
    realm->detachArrayBuffer(plain);
    realm->setGlobal("plain", plain);
    EXPECT_EQ(text("plain.byteLength"), "0");
}

TEST_F(RealmBuffers, WebAssemblyMemoryCannotBeDetached) {
    // The fixture's realm has WebAssembly switched off, so this test makes its own.
    auto wasm = makeRealm(true, 4096);
    const ValueHandle memory = evalHandle(*wasm, "new WebAssembly.Memory({ initial: 1 }).buffer");
    EXPECT_EQ(thrownMessage([&] { wasm->detachArrayBuffer(memory); }), "ArrayBuffer cannot be detached");
    // An initial size of 1 is one WebAssembly page, which is 65,536 bytes.
    EXPECT_EQ(evalText(*wasm, "new WebAssembly.Memory({ initial: 1 }).buffer.byteLength"), "65536");
    ExternalArrayBuffer holder(memory);
    // Rebinding has to detach the held buffer, which is impossible here, so it throws and the
    // holder keeps the memory it had.
    EXPECT_THROW(wasm->rebind(holder, std::make_shared<TestBacking>(4, nullptr)), std::invalid_argument);
    EXPECT_EQ(holder.value().root(), memory.root());
}

TEST_F(RealmBuffers, BorrowedBytesOfBuffersAndViews) {
    const ValueHandle buffer = eval("globalThis.buffer = new ArrayBuffer(32)");
    // The start of the shared 32-byte buffer; the views below are expected at fixed distances from
    // it.
    std::uint8_t* const base = view(buffer).borrowBytes().data;
    ASSERT_NE(base, nullptr);

    struct Case {
        const char* source;
        std::ptrdiff_t offset;
        std::uint64_t byteLength;
        std::uint64_t elementSize;
        bool isArrayBuffer;
    };
    // Offset and length are in bytes, whatever the element type: four floats at 8 cover 16 bytes,
    // and a Uint16Array starting at 2 without a length takes the remaining 32 - 2 = 30. A DataView
    // has no element type and counts as size 1. A view starting at 32 is empty, but its pointer is
    // still the base plus 32.
    const std::vector<Case> cases{
        {"buffer", 0, 32, 1, true},
        {"new Float32Array(buffer, 8, 4)", 8, 16, 4, false},
        {"new DataView(buffer, 4, 10)", 4, 10, 1, false},
        {"new Uint16Array(buffer, 2)", 2, 30, 2, false},
        {"new BigInt64Array(buffer, 16, 1)", 16, 8, 8, false},
        {"new Uint8Array(buffer, 32)", 32, 0, 1, false},
    };
    for (const Case& c : cases) {
        const ValueHandle source = eval(c.source);
        const BorrowedBytes bytes = view(source).borrowBytes();
        EXPECT_EQ(bytes.data, base + c.offset) << c.source;
        EXPECT_EQ(bytes.byteLength, c.byteLength) << c.source;
        EXPECT_EQ(bytes.elementSize, c.elementSize) << c.source;
        EXPECT_EQ(bytes.isArrayBuffer, c.isArrayBuffer) << c.source;
        // Validation must accept whatever can be borrowed; here it passes by not throwing.
        view(source).validateBytes();
    }

    // The view starts at byte 1, so its index 1 is byte 2 of the buffer. The temporary view object
    // may go away before the write, since the global named buffer keeps the memory alive.
    const MutableBorrowedBytes writable = view(eval("new Uint8Array(buffer, 1, 2)")).borrowMutableBytes();
    writable.data[1] = 200;
    EXPECT_EQ(text("new Uint8Array(buffer)[2]"), "200");

    // An empty buffer without engine memory is lent as nothing, not refused.
    const BorrowedBytes empty = view(eval("new ArrayBuffer(0)")).borrowBytes();
    EXPECT_EQ(empty.byteLength, 0u);
    EXPECT_TRUE(empty.isArrayBuffer);
}

TEST_F(RealmBuffers, BorrowingRefusals) {
    text(R"(
        globalThis.detachedBuffer = new ArrayBuffer(8);
        globalThis.detachedArray = new Uint8Array(new ArrayBuffer(8));
        globalThis.detachedView = new DataView(new ArrayBuffer(8));
    )");
    for (const char* name : {"detachedBuffer", "detachedArray", "detachedView"}) {
        const ValueHandle value = realm->global(name);
        // Only an ArrayBuffer can be detached, so for the array and the DataView their buffer
        // property is fetched first.
        const ValueHandle buffer = realm->kind(value) == ValueKind::ArrayBuffer ? value : realm->property(value, "buffer");
        realm->detachArrayBuffer(buffer);
    }
    // The rows hold functions rather than values, so that each value is made or looked up only
    // when its row runs. Being detached is worded differently for a buffer, a typed array and a
    // DataView.
    const std::vector<std::pair<std::function<ValueHandle()>, const char*>> cases{
        {[&] { return eval("'text'"); }, "Expected an ArrayBuffer or ArrayBufferView"},
        {[&] { return eval("({ byteLength: 4 })"); }, "Expected an ArrayBuffer or ArrayBufferView"},
        {[&] { return realm->global("detachedBuffer"); }, "ArrayBuffer is detached"},
        {[&] { return realm->global("detachedArray"); }, "TypedArray buffer is detached"},
        {[&] { return realm->global("detachedView"); }, "ArrayBufferView buffer is detached"},
    };
    for (const auto& [make, message] : cases) {
        const ValueHandle value = make();
        // The three entry points must agree: the same value gives the same error kind and the same
        // text through each.
        for (const auto& borrow : std::vector<std::function<void()>>{
                 [&] { (void)view(value).borrowBytes(); },
                 [&] { (void)view(value).borrowMutableBytes(); },
                 [&] { view(value).validateBytes(); },
             }) {
            try {
                borrow();
                ADD_FAILURE() << message << " was not refused";
            } catch (const NativeError& error) {
                EXPECT_EQ(error.kind(), NativeErrorKind::TypeError);
                EXPECT_STREQ(error.what(), message);
            }
        }
    }
    // Script cannot make SharedArrayBuffers in these realms; native code can.
    {
        v8_engine::V8JsiRuntime& rt = engineOf(*realm);
        // Calling V8 directly needs the isolate entered and a handle scope open, so the scope
        // comes before the allocation. The inner block closes it again before eval is used.
        const v8_engine::V8JsiRuntime::V8Scope scope(rt);
        realm->setGlobal("sab", realm->state().root(rt.toJsi(v8::SharedArrayBuffer::New(rt.isolate(), 8))));
    }
    // A view over shared memory is refused just like the shared buffer itself.
    for (const char* source : {"sab", "new Uint8Array(sab)"}) {
        const ValueHandle shared = eval(source);
        EXPECT_EQ(thrownMessage([&] { (void)view(shared).borrowBytes(); }), "SharedArrayBuffer is not supported")
            << source;
    }
}

TEST_F(RealmBuffers, IntrinsicTypedArrays) {
    // The name comes from what the object really is. A DataView has none, and a plain object that
    // sets Symbol.toStringTag to 'Uint8Array' does not pass for one.
    const std::vector<std::pair<const char*, const char*>> names{
        {"new Int8Array(1)", "Int8Array"},       {"new Uint8ClampedArray(1)", "Uint8ClampedArray"},
        {"new Float64Array(1)", "Float64Array"}, {"new BigUint64Array(1)", "BigUint64Array"},
        {"new DataView(new ArrayBuffer(1))", ""}, {"({ [Symbol.toStringTag]: 'Uint8Array' })", ""},
    };
    for (const auto& [source, name] : names) {
        EXPECT_EQ(view(eval(source)).intrinsicTypedArrayName(), name) << source;
    }
    // An instance of a subclass is a real Uint32Array underneath and counts; an object that merely
    // inherits from the prototype does not.
    EXPECT_TRUE(view(eval("new (class Sub extends Uint32Array {})(2)")).isUint32Array());
    EXPECT_FALSE(view(eval("Object.create(Uint32Array.prototype)")).isUint32Array());

    // The element size against the engine's own BYTES_PER_ELEMENT, with elements and without.
    const std::vector<std::pair<const char*, std::uint64_t>> borrows{
        {"new Int16Array(new ArrayBuffer(16), 4, 3)", 6}, {"new Float64Array(3)", 24}, {"new Float64Array(0)", 0},
        {"new BigInt64Array(new ArrayBuffer(16), 16)", 0}, {"new Uint8ClampedArray(5)", 5},
    };
    for (const auto& [source, byteLength] : borrows) {
        const BorrowedBytes bytes = view(eval(source)).borrowIntrinsicTypedArrayBytes();
        EXPECT_EQ(bytes.byteLength, byteLength) << source;
        EXPECT_EQ(std::to_string(bytes.elementSize), text(std::string("(") + source + ").BYTES_PER_ELEMENT")) << source;
        EXPECT_FALSE(bytes.isArrayBuffer) << source;
    }
    // Stricter than borrowBytes, which accepts a whole ArrayBuffer.
    EXPECT_EQ(thrownMessage([&] { (void)view(eval("new ArrayBuffer(4)")).borrowIntrinsicTypedArrayBytes(); }),
              "Expected a TypedArray");
}

TEST_F(RealmBuffers, ExternalMemoryHint) {
    const ValueHandle object = eval("({})");
    realm->setExternalMemoryPressure(object, 1024);
    // Setting 0 after 1024 is a valid call on the same object, not an error.
    realm->setExternalMemoryPressure(object, 0);
    // A primitive is turned down with a JSError, while the Proxy below, although an object, has a
    // refusal text of its own.
    EXPECT_THROW(realm->setExternalMemoryPressure(eval("1"), 1), jsi::JSError);
    EXPECT_EQ(thrownMessage([&] { realm->setExternalMemoryPressure(eval("new Proxy({}, {})"), 1); }),
              "Cannot set external memory on Proxy");
    // 4294967296 is 2 to the power 32, exactly one more than a 32-bit unsigned integer can hold.
    EXPECT_EQ(thrownMessage([&] { realm->setExternalMemoryPressure(object, 4294967296ull); }),
              "Cannot set external memory above UINT32_MAX");
}

TEST_F(RealmBuffers, ScratchGrowsOnlyWhileEmpty) {
    struct Case {
        std::size_t size;
        std::size_t expectedCapacity;
    };
    // A capacity of 64 grows to a power of two that fits: 100 bytes lead to 128 and 300 to 512,
    // while a request for exactly 64 fits without growth. A new realm for each row keeps one row's
    // growth from helping the next.
    for (const Case c : {Case{100, 128}, Case{300, 512}, Case{64, 64}}) {
        auto small = makeRealm(false, 64);
        {
            // The block ends the frame before the checks, which expect the offset to be back at 0
            // while the grown capacity remains.
            ConversionScratchFrame frame = small->conversionScratch();
            EXPECT_NE(frame.allocate(c.size, 8), nullptr);
        }
        EXPECT_EQ(small->state().scratch.size(), c.expectedCapacity) << c.size;
        // The high-water mark counts bytes in use, not capacity: 100 here, although the storage is
        // 128.
        EXPECT_EQ(small->conversionScratchHighWater(), c.size);
        EXPECT_EQ(small->state().scratchOffset, 0u);
    }

    auto small = makeRealm(false, 64);
    ConversionScratchFrame frame = small->conversionScratch();
    (void)frame.allocate(8, 8);
    // With 8 bytes in use, 100 more do not fit into 64. Growing now could move memory whose
    // addresses have already been handed out, so the request is refused instead.
    EXPECT_EQ(thrownMessage([&] { (void)frame.allocate(100, 8); }),
              "Conversion scratch capacity exceeded during an active frame");
    // Zero is refused along with 3 and 24; a multiple of 8 is not enough, it has to be a power of
    // two.
    for (const std::size_t alignment : {std::size_t{3}, std::size_t{0}, std::size_t{24}}) {
        EXPECT_EQ(thrownMessage([&] { (void)frame.allocate(1, alignment); }),
                  "Conversion scratch alignment must be a power of two");
    }
    // Adding SIZE_MAX to the 8 bytes in use would wrap round to a small number and seem to fit, so
    // overflow is reported as an error of its own.
    EXPECT_EQ(thrownMessage([&] { (void)frame.allocate(SIZE_MAX, 8); }), "Conversion scratch allocation overflow");
    // Refusals change nothing.
    EXPECT_EQ(small->state().scratchOffset, 8u);
    EXPECT_EQ(small->state().scratch.size(), 64u);
    EXPECT_EQ(small->conversionScratchHighWater(), 8u);
}

TEST_F(RealmBuffers, ScratchFramesNestAndHandOutZeroedAlignedBytes) {
    {
        ConversionScratchFrame outer = realm->conversionScratch();
        auto* first = static_cast<std::uint8_t*>(outer.allocate(3, 1));
        // Leaves a non-zero pattern behind, so that the zero check on reused bytes near the end
        // means something.
        std::memset(first, 0xAB, 3);
        {
            ConversionScratchFrame inner = realm->conversionScratch();
            // A frame remembers the offset at which it began and rewinds to it when it ends.
            EXPECT_EQ(inner.mark(), 3u);
            auto* aligned = static_cast<double*>(inner.allocate(4 * sizeof(double), alignof(double)));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % alignof(double), 0u);
            // The offset 3 is first rounded up to 8 for the doubles, then four of them add 32
            // bytes, giving 40.
            EXPECT_EQ(realm->state().scratchOffset, 8u + 32u);
            aligned[0] = 1.0;
        }
        // Ending the inner frame gives back its alignment padding as well as its 32 bytes, so the
        // offset is 3 again and not 8.
        EXPECT_EQ(realm->state().scratchOffset, 3u);
        // The bytes the inner frame wrote come back zeroed.
        auto* again = static_cast<std::uint8_t*>(outer.allocate(40, 1));
        // The new block covers offsets 3 to 42 and so overlaps the double written at 8, which must
        // read as zero now.
        EXPECT_EQ(again, first + 3);
        EXPECT_TRUE(std::all_of(again, again + 40, [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(realm->state().scratchOffset, 0u);
    // The peak comes from the outer frame's 3 + 40 = 43 bytes, past the 40 reached while the inner
    // frame was open.
    EXPECT_EQ(realm->conversionScratchHighWater(), 43u);
    {
        ConversionScratchFrame frame = realm->conversionScratch();
        auto* reused = static_cast<std::uint8_t*>(frame.allocate(3, 1));
        // These are the three bytes that were filled with 0xAB; zeroing takes place on allocation
        // even across separate outermost frames.
        EXPECT_TRUE(reused[0] == 0 && reused[1] == 0 && reused[2] == 0);
    }

    // Moves: the source becomes inactive; an assigned-over frame rewinds its own allocations.
    ConversionScratchFrame first = realm->conversionScratch();
    (void)first.allocate(16, 8);
    // The move hands the 16 allocated bytes to the new frame; they are not rewound, as the offset
    // of 24 further down shows.
    ConversionScratchFrame moved(std::move(first));
    EXPECT_FALSE(first.active());
    EXPECT_EQ(thrownMessage([&] { (void)first.allocate(1, 1); }), "Conversion scratch frame is inactive");
    ConversionScratchFrame nested = realm->conversionScratch();
    (void)nested.allocate(8, 8);
    EXPECT_EQ(realm->state().scratchOffset, 24u);
    // Nested gives back its own 8 bytes, taking the offset from 24 to 16. Because the source is
    // inactive, nested ends up inactive too and has nothing left to rewind at its destruction.
    nested = std::move(first); // rewinds `nested`, takes an inactive frame
    EXPECT_FALSE(nested.active());
    EXPECT_EQ(realm->state().scratchOffset, 16u);
    // Moving a frame onto itself must be a no-op: rewinding first would throw away the 16 bytes
    // the frame still owns.
    moved = std::move(moved);
    EXPECT_TRUE(moved.active());
}

} // namespace
} // namespace tovarin::js_runtime::test
