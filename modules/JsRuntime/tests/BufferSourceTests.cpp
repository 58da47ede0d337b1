// Buffer sources described to native code: every kind of source, with and without data, detached,
// shared and out of range; typed-array names, borrowed bytes and the JSI typed-array operations.

#include "HostTestSupport.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tovarin::js_runtime::test {
namespace {

using v8_engine::BufferSourceKind;
using v8_engine::BufferSourceSlots;
using v8_engine::V8JsiRuntime;

// Checks what native code is told about script buffer sources, mostly through tables whose rows
// pair a script expression with the expected result or error text. The fixture first publishes a
// shared buffer, a detached buffer and a view on the detached one as globals, which the
// expressions then use by name. Tests that compare addresses store the value in
// `globalThis.subject`, so that the native call and the later look at its buffer concern the same
// object. Refusals come in different forms: an empty optional, a flag, a NativeError or a
// JavaScript error, depending on the operation.
constexpr std::int64_t kNullData = -1; // `data` must be null
// Both marks are negative so that they cannot be confused with a real offset, which is 0 or more.
constexpr std::int64_t kAnyData = -2;  // `data` is not checked

class BufferSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Script cannot make SharedArrayBuffers in this runtime; native code can.
        {
            // The raw V8 call below creates a local handle, which needs an active handle scope.
            // The block ends the scope before the rest of the setup runs.
            V8JsiRuntime::V8Scope scope(rt);
            setGlobal(rt, "sab", rt.toJsi(v8::SharedArrayBuffer::New(rt.isolate(), 8)));
        }
        eval(rt, R"(
            globalThis.detachedBuffer = new ArrayBuffer(8);
            globalThis.detachedView = new Float32Array(detachedBuffer, 4, 1);
        )");
        // Has to come after the script above: constructing a typed array on a buffer that is
        // already detached throws a TypeError, so `detachedView` must exist first.
        rt.detachArrayBuffer(eval(rt, "detachedBuffer").getObject(rt).getArrayBuffer(rt));
    }

    // First byte of the value's underlying buffer.
    std::uint8_t* bufferStart(const std::string& expression) {
        // A view yields its `buffer`; an ArrayBuffer has no such property, so the fallback picks
        // the value itself. The expression can be evaluated twice and must therefore name an
        // existing object, as "subject" does. With `new ArrayBuffer(4)` the address would belong
        // to a second buffer.
        const jsi::Value buffer = eval(rt, "(" + expression + ").buffer || (" + expression + ")");
        return buffer.getObject(rt).getArrayBuffer(rt).data(rt);
    }

    std::unique_ptr<V8JsiRuntime> runtime = newRuntime();
    V8JsiRuntime& rt = *runtime;
};

struct SlotsCase {
    const char* expression; // evaluated into globalThis.subject
    bool withData;
    // Empty means that the value is no buffer source at all.
    std::optional<BufferSourceSlots> expected; // `data` is not compared here
    // Addresses are not known when the table is written, so a row gives a distance that the test
    // adds to the actual start of the buffer.
    std::int64_t dataOffset;                   // from the buffer start, or kNullData / kAnyData
};

// Expected result for a source that is neither detached nor shared; those two flags keep their
// defaults. An element size of 1 suits buffers and DataViews, so only typed arrays of wider
// elements need to pass one.
BufferSourceSlots slots(BufferSourceKind kind, std::uint64_t byteOffset, std::uint64_t byteLength,
                        std::uint64_t dataLength, std::uint64_t elementSize = 1) {
    BufferSourceSlots result;
    result.kind = kind;
    result.byteOffset = byteOffset;
    result.byteLength = byteLength;
    result.dataLength = dataLength;
    result.elementSize = elementSize;
    return result;
}

// Expected result for a detached or shared source. Offset, lengths and element size keep their
// defaults, and since the test compares them too, a row built here also demands that no real range
// is reported.
BufferSourceSlots flagged(BufferSourceKind kind, bool detached, bool shared) {
    BufferSourceSlots result;
    result.kind = kind;
    result.detached = detached;
    result.shared = shared;
    return result;
}

constexpr auto AB = BufferSourceKind::ArrayBuffer;
constexpr auto TA = BufferSourceKind::TypedArray;
constexpr auto DV = BufferSourceKind::DataView;

TEST_F(BufferSourceTest, SlotsDescribeEverySourceKind) {
    // Lengths are in bytes: a Uint16Array of 3 elements at offset 2 gives 3 * 2 = 6, and a
    // DataView from offset 2 of an 8-byte buffer runs to the end, 8 - 2 = 6. `byteLength` is
    // filled in without data for views that have a buffer, while `dataLength` is then 0. The rows
    // marked `kAnyData` are the empty sources, whose address is left open.
    const SlotsCase cases[] = {
        {"5", true, std::nullopt, kNullData},
        {"({ byteLength: 4 })", true, std::nullopt, kNullData},
        {"new ArrayBuffer(16)", true, slots(AB, 0, 16, 16), 0},
        {"new ArrayBuffer(16)", false, slots(AB, 0, 16, 0), kNullData},
        {"new ArrayBuffer(0)", true, slots(AB, 0, 0, 0), kAnyData},
        {"new Uint8Array(new ArrayBuffer(16), 4, 3)", true, slots(TA, 4, 3, 3, 1), 4},
        // Without data a view reports its length but neither offset nor data.
        {"new Uint8Array(new ArrayBuffer(16), 4, 3)", false, slots(TA, 0, 3, 0, 1), kNullData},
        {"new Uint16Array(new ArrayBuffer(16), 2, 3)", true, slots(TA, 2, 6, 6, 2), 2},
        {"new DataView(new ArrayBuffer(8), 2)", true, slots(DV, 2, 6, 6, 1), 2},
        {"new DataView(new ArrayBuffer(8), 2)", false, slots(DV, 0, 6, 0, 1), kNullData},
        // A small array the engine keeps inline has no buffer yet; without data it is not made.
        {"new Int32Array(4)", false, slots(TA, 0, 0, 0, 1), kNullData},
        {"new Int32Array(4)", true, slots(TA, 0, 16, 16, 4), 0},
        // Empty arrays are sized by their type.
        {"new Float64Array(0)", true, slots(TA, 0, 0, 0, 8), kAnyData},
        {"new BigUint64Array(0)", true, slots(TA, 0, 0, 0, 8), kAnyData},
        {"new Float32Array(0)", true, slots(TA, 0, 0, 0, 4), kAnyData},
        {"new Int16Array(0)", true, slots(TA, 0, 0, 0, 2), kAnyData},
        {"new Uint8ClampedArray(0)", true, slots(TA, 0, 0, 0, 1), kAnyData},
        {"detachedBuffer", true, flagged(AB, true, false), kNullData},
        {"detachedView", true, flagged(TA, true, false), kNullData},
        {"detachedView", false, flagged(TA, true, false), kNullData},
        {"sab", true, flagged(AB, false, true), kNullData},
        {"new Uint8Array(sab, 2)", true, flagged(TA, false, true), kNullData},
        {"new DataView(sab)", false, flagged(DV, false, true), kNullData},
    };
    for (const SlotsCase& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + (c.withData ? " with data" : " without data"));
        // Makes a new object for each row, so a buffer created for an inline array in one row
        // cannot affect the next.
        eval(rt, std::string("globalThis.subject = ") + c.expression);
        const std::optional<BufferSourceSlots> actual = rt.bufferSourceSlots(eval(rt, "subject"), c.withData);
        ASSERT_EQ(actual.has_value(), c.expected.has_value());
        // Both sides are empty here, because the assertion above has already compared them. Going
        // on would dereference an empty optional.
        if (!actual) {
            continue;
        }
        const BufferSourceSlots& e = *c.expected;
        EXPECT_EQ(actual->kind, e.kind);
        EXPECT_EQ(actual->detached, e.detached);
        EXPECT_EQ(actual->shared, e.shared);
        // No row makes a resizable buffer or one without backing memory, so both flags must be
        // false throughout.
        EXPECT_FALSE(actual->resizable);
        EXPECT_FALSE(actual->noBackingMemory);
        EXPECT_EQ(actual->byteOffset, e.byteOffset);
        EXPECT_EQ(actual->byteLength, e.byteLength);
        EXPECT_EQ(actual->dataLength, e.dataLength);
        EXPECT_EQ(actual->elementSize, e.elementSize);
        if (c.dataOffset == kNullData) {
            EXPECT_EQ(actual->data, nullptr);
        } else if (c.dataOffset != kAnyData) {
            // Asked only after the slots were read, because reading `.buffer` from script would
            // itself give a small inline array its buffer.
            EXPECT_EQ(actual->data, bufferStart("subject") + c.dataOffset);
        }
    }
}

TEST_F(BufferSourceTest, BorrowedBytesOfTypedArraysAndTheirRefusals) {
    struct Case {
        const char* expression;
        std::uint64_t byteLength;
        std::uint64_t elementSize;
        std::int64_t dataOffset;
        const char* error; // a TypeError text, or null
    };
    // Sizes follow the view and not its buffer: a Uint8ClampedArray from offset 1 of 4 bytes has
    // 3, and a BigInt64Array from offset 8 of 16 bytes has 8. ArrayBuffers and DataViews are
    // refused with the same text as a plain number.
    const Case cases[] = {
        {"new Float32Array(new ArrayBuffer(16), 4, 2)", 8, 4, 4, nullptr},
        {"new Uint8ClampedArray(new ArrayBuffer(4), 1)", 3, 1, 1, nullptr},
        {"new Uint16Array(new ArrayBuffer(8))", 8, 2, 0, nullptr},
        {"new BigInt64Array(new ArrayBuffer(16), 8)", 8, 8, 8, nullptr},
        {"new Int32Array(2)", 8, 4, 0, nullptr},
        {"7", 0, 0, 0, "Expected a TypedArray"},
        {"new DataView(new ArrayBuffer(4))", 0, 0, 0, "Expected a TypedArray"},
        {"new ArrayBuffer(4)", 0, 0, 0, "Expected a TypedArray"},
        {"new Uint8Array(sab)", 0, 0, 0, "Shared TypedArray buffers are not supported"},
        {"detachedView", 0, 0, 0, "TypedArray buffer is detached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        eval(rt, std::string("globalThis.subject = ") + c.expression);
        try {
            // Where `bufferSourceSlots` reports shared and detached sources through flags, this
            // call throws. The global keeps the object alive while the borrowed pointer is
            // compared.
            const BorrowedBytes bytes = rt.borrowIntrinsicTypedArrayBytes(eval(rt, "subject"));
            ASSERT_EQ(c.error, nullptr);
            EXPECT_EQ(bytes.byteLength, c.byteLength);
            EXPECT_EQ(bytes.elementSize, c.elementSize);
            EXPECT_FALSE(bytes.isArrayBuffer);
            // The pointer already includes the view's offset, so it is the first byte of the view
            // and not of the buffer.
            EXPECT_EQ(bytes.data, bufferStart("subject") + c.dataOffset);
        } catch (const NativeError& error) {
            // Stops with the message of an unexpected error, before the comparisons that need an
            // expected text.
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_EQ(error.kind(), NativeErrorKind::TypeError);
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST_F(BufferSourceTest, TypedArrayNamesComeFromTheEngineNotThePrototype) {
    // The last rows separate real typed arrays from lookalikes. A Uint8Array given Int8Array's
    // prototype keeps its own name, while a plain object with a matching `Symbol.toStringTag` gets
    // an empty one, as do DataViews, buffers and strings.
    const std::pair<const char*, const char*> cases[] = {
        {"new Int8Array(1)", "Int8Array"},
        {"new Uint8Array(1)", "Uint8Array"},
        {"new Uint8ClampedArray(1)", "Uint8ClampedArray"},
        {"new Int16Array(1)", "Int16Array"},
        {"new Uint16Array(1)", "Uint16Array"},
        {"new Int32Array(1)", "Int32Array"},
        {"new Uint32Array(1)", "Uint32Array"},
        {"new Float32Array(1)", "Float32Array"},
        {"new Float64Array(1)", "Float64Array"},
        {"new BigInt64Array(1)", "BigInt64Array"},
        {"new BigUint64Array(1)", "BigUint64Array"},
        {"Object.setPrototypeOf(new Uint8Array(2), Int8Array.prototype)", "Uint8Array"},
        {"({ [Symbol.toStringTag]: 'Uint8Array' })", ""},
        {"new DataView(new ArrayBuffer(1))", ""},
        {"new ArrayBuffer(1)", ""},
        {"'Uint8Array'", ""},
    };
    for (const auto& [expression, name] : cases) {
        EXPECT_EQ(rt.intrinsicTypedArrayName(eval(rt, std::string("(") + expression + ")")), name)
            << expression;
    }
    EXPECT_TRUE(rt.isUint32Array(eval(rt, "new Uint32Array(1)")));
    // Int32Array has the same element size, so a check by width alone would fail here.
    EXPECT_FALSE(rt.isUint32Array(eval(rt, "new Int32Array(1)")));
    EXPECT_FALSE(rt.isUint32Array(jsi::Value(3)));
}

TEST_F(BufferSourceTest, JsiTypedArrayOperations) {
    jsi::TypedArray view = eval(rt, "globalThis.view = new Uint16Array(new ArrayBuffer(16), 2, 3)")
                               .getObject(rt)
                               .asTypedArray(rt);
    // Offset and byte length count bytes and `length` counts elements: 3 elements of 2 bytes are 6
    // bytes.
    EXPECT_EQ(view.byteOffset(rt), 2u);
    EXPECT_EQ(view.byteLength(rt), 6u);
    EXPECT_EQ(view.length(rt), 3u);
    // Compares identity: the operation must return the very object script sees, not another
    // ArrayBuffer over the same memory.
    EXPECT_TRUE(jsi::Object::strictEquals(rt, view.buffer(rt), eval(rt, "view.buffer").getObject(rt)));

    // The conversion itself accepts a view on shared memory; the refusal comes from the operations
    // called on it.
    jsi::TypedArray shared = eval(rt, "new Uint8Array(sab)").getObject(rt).asTypedArray(rt);
    EXPECT_EQ(jsErrorOf(rt, [&] { shared.byteLength(rt); }), "TypeError: SharedArrayBuffer is not supported");
    EXPECT_EQ(jsErrorOf(rt, [&] { shared.buffer(rt); }), "TypeError: SharedArrayBuffer is not supported");
}

TEST_F(BufferSourceTest, Uint8ArraysOverBuffersAreCheckedAgainstTheirRange) {
    const jsi::ArrayBuffer buffer =
        eval(rt, "globalThis.target = new ArrayBuffer(16)").getObject(rt).getArrayBuffer(rt);
    const jsi::ArrayBuffer detached = eval(rt, "detachedBuffer").getObject(rt).getArrayBuffer(rt);
    struct Case {
        const jsi::ArrayBuffer* buffer;
        std::size_t offset;
        std::size_t length;
        const char* error; // "Name: message", or null
    };
    // The end of the range may touch the end of the buffer: 3 + 13 = 16 fits and 8 + 9 = 17 does
    // not. An empty array may start at 16 but not at 17. The detached row asks for 0 + 0, which
    // would fit even an empty buffer, so its TypeError must come from the detached state.
    const Case cases[] = {
        {&buffer, 8, 9, "RangeError: Uint8Array range is out of bounds"},
        {&buffer, 17, 0, "RangeError: Uint8Array range is out of bounds"},
        {&buffer, 0, std::size_t{1} << 53, "RangeError: Uint8Array range is out of bounds"},
        {&buffer, 16, 0, nullptr},
        {&buffer, 3, 13, nullptr},
        {&detached, 0, 0, "TypeError: Uint8Array requires an attached ArrayBuffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        try {
            jsi::Uint8Array array = rt.createUint8Array(*c.buffer, c.offset, c.length);
            ASSERT_EQ(c.error, nullptr);
            EXPECT_EQ(array.byteOffset(rt), c.offset);
            EXPECT_EQ(array.length(rt), c.length);
            // The new array has to be a view on the buffer passed in, not on a copy.
            EXPECT_TRUE(jsi::Object::strictEquals(rt, array.buffer(rt), *c.buffer));
        } catch (const jsi::JSError& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_EQ(errorText(rt, error.value()), c.error);
        }
    }
}

TEST_F(BufferSourceTest, NewUint8ArraysAreZeroedOrRefusedWithARangeError) {
    jsi::Uint8Array array = rt.createUint8Array(5);
    setGlobal(rt, "fresh", array);
    // The length is tested as well because `every` returns true for an empty array.
    EXPECT_EQ(eval(rt, "fresh.length === 5 && fresh.every((b) => b === 0)").getBool(), true);
    EXPECT_EQ(rt.createUint8Array(0).length(rt), 0u);
    // These two calls reach different refusals. A length of 2^53 is rejected as a number, while
    // 2^53 - 1 passes that check and fails in the allocation. Both must surface as a RangeError
    // that script can catch.
    EXPECT_EQ(jsErrorOf(rt, [&] { rt.createUint8Array(std::size_t{1} << 53); }),
              "RangeError: Uint8Array length is out of range");
    EXPECT_EQ(jsErrorOf(rt, [&] { rt.createUint8Array((std::size_t{1} << 53) - 1); }),
              "RangeError: Uint8Array allocation failed");
}

} // namespace
} // namespace tovarin::js_runtime::test
