// Argument conversion as the dispatch receives it: WebIDL integers (against the realm's own typed
// arrays), floats and booleans, list arguments, buffer sources, pixel types, ranges and overloads.

#include "BindingTestSupport.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::test {
namespace {

using Conversion = BindingTest;

// A value as the dispatch sees it after a 32-bit conversion, and the same value through the
// realm's Uint32Array and Int32Array, which apply the script's ToUint32 and ToInt32.
TEST_F(Conversion, ThirtyTwoBitIntegersWrapAsTheRealmsTypedArraysDo) {
    // Each entry is script source, not a C++ value, and is pasted both into a call and into an
    // array literal, so it must be a valid expression in both places. Worked values: 2 ** 32 +
    // 3042 wraps to 3042 either way, 2 ** 31 stays 2147483648 unsigned but becomes -2147483648
    // signed, and undefined turns into NaN and then 0.
    const char* values[] = {"-1", "2 ** 32 + 3042", "2 ** 31", "NaN", "Infinity", "-Infinity", "-0", "3.9", "-3.9",
                            "1e20", "-1e20", "2 ** 53 + 2", "'12'", "true", "null", "undefined", "4294967296"};
    for (const char* value : values) {
        // The result of run is dropped without hiding a throw: the dispatch would then still hold
        // the clearStencil record of the previous round, or nothing in the first, and the
        // comparison below would fail.
        run(std::string("gl.activeTexture(") + value + ")");
        // The expected text comes from the engine itself, so no wrapped numbers are written out
        // here. For "-1" it is activeTexture(4294967295), and for the signed parameter further
        // down clearStencil(-1).
        EXPECT_EQ(dispatch->last(), "activeTexture(" + run(std::string("new Uint32Array([") + value + "])[0]") + ")") << value;
        run(std::string("gl.clearStencil(") + value + ")");
        EXPECT_EQ(dispatch->last(), "clearStencil(" + run(std::string("new Int32Array([") + value + "])[0]") + ")") << value;
    }
}

TEST_F(Conversion, SixtyFourBitIntegersAndFloatsAndBooleans) {
    struct Case {
        const char* script;
        const char* call;
    };
    // 4294967297 is 2 ** 32 + 1 and wraps to 1, while 2 ** 40 passes whole because those
    // parameters are 64 bits wide. 1e40 is beyond the range of a float and arrives as inf. The
    // string 'false' is not empty and so counts as true, as does {}, while '' is false. A null
    // buffer is recorded as 0.
    const Case cases[] = {
        {"gl.drawElements(4, 3, 5123, -1)", "drawElements(4, 3, 5123, -1)"},
        {"gl.viewport(0, 0, -1, 4294967297)", "viewport(0, 0, -1, 1)"},
        {"gl.lineWidth(NaN)", "lineWidth(NaN)"},
        {"gl.clearColor(1e40, 0, -0.5, 1)", "clearColor(inf, 0, -0.5, 1)"},
        {"gl.depthMask('false')", "depthMask(1)"},
        {"gl.colorMask(0, 1, '', {})", "colorMask(0, 1, 0, 1)"},
        {"gl.clear(undefined)", "clear(0)"},
        {"gl.bindBufferRange(1, 2, null, 2 ** 40, -(2 ** 40))", "bindBufferRange(1, 2, 0, 1099511627776, -1099511627776)"},
        {"gl.clearBufferfi(1, 0, NaN, 0)", "clearBufferfi(1, 0, NaN, 0)"},
    };
    for (const Case& c : cases) {
        // A call without a return value completes as "undefined". A thrown error would come back
        // as "Name: message", so a failure here shows its reason.
        EXPECT_EQ(run(c.script), "undefined") << c.script;
        EXPECT_EQ(dispatch->last(), c.call) << c.script;
    }
}

// Calls the conversion directly on doubles, with no realm, so edge values are checked apart from
// script evaluation and the dispatch.
TEST(ConvertNumber, WrapsWithoutClampingAsTheWebIdlIntegerConversion) {
    EXPECT_EQ(convertNumber<std::uint32_t>(4294967296.0), 0u);
    EXPECT_EQ(convertNumber<std::uint32_t>(-1.0), 4294967295u);
    EXPECT_EQ(convertNumber<std::int32_t>(2147483648.0), -2147483648);
    // The fraction is cut toward zero before wrapping; rounding down would give -4.
    EXPECT_EQ(convertNumber<std::int32_t>(-3.9), -3);
    // A negative remainder plus the modulus rounds to the modulus in double precision: 0.
    EXPECT_EQ(convertNumber<std::uint64_t>(-1.0), 0u);
    // Doubles just below 2 ** 64 lie 2048 apart, so 2 ** 64 - 4096 is exact and survives, unlike
    // the result for -1 above.
    EXPECT_EQ(convertNumber<std::uint64_t>(-4096.0), 18446744073709547520ull);
    EXPECT_EQ(convertNumber<std::uint64_t>(1.5), 1u);
    EXPECT_EQ(convertNumber<std::int64_t>(-1.0), -1);
    // The argument is 2 ** 63, one more than the largest signed value, so it wraps to the smallest
    // instead of stopping at the maximum.
    EXPECT_EQ(convertNumber<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(convertNumber<std::uint32_t>(std::nan("")), 0u);
}

TEST_F(Conversion, SyncTimeoutsConvertAsUnsignedAndSignedSixtyFourBits) {
    // The sync object is kept as a script global because each run is a separate evaluation and the
    // cases below need the same object.
    run("globalThis.sync = gl.fenceSync(0x9117, 0)");
    // 0x9117 is 37143 in decimal. If the fence was not recorded in this form, the id becomes "?",
    // which makes every comparison in the loop fail instead of letting the test go on with a wrong
    // premise.
    const std::string id = dispatch->last() == "fenceSync(37143, 0)" ? "1" : "?";
    // The same -1 gives two results: the timeout of clientWaitSync is unsigned and ends up as 0,
    // while that of waitSync is signed and stays -1.
    const std::pair<const char*, std::string> cases[] = {
        {"gl.clientWaitSync(sync, 0, -1)", "clientWaitSync(sync " + id + ", 0, 0)"},
        {"gl.clientWaitSync(sync, 0, 1.5)", "clientWaitSync(sync " + id + ", 0, 1)"},
        {"gl.clientWaitSync(sync, 0, -4096)", "clientWaitSync(sync " + id + ", 0, 18446744073709547520)"},
        {"gl.waitSync(sync, 0, -1)", "waitSync(sync " + id + ", 0, -1)"},
    };
    for (const auto& [script, call] : cases) {
        run(script);
        EXPECT_EQ(dispatch->last(), call) << script;
    }
    // A null sync is refused with an exception, unlike the null buffer of bindBufferRange, which
    // goes through as 0.
    EXPECT_EQ(run("gl.clientWaitSync(null, 0, 0)"), "TypeError: WebGL argument must be a WebGLSync");
}

TEST_F(Conversion, ListArgumentsAcceptTypedArraysAndIterables) {
    // A null location is a valid argument and is recorded as -1, the first value in the uniform
    // records below.
    run("globalThis.loc = null");
    struct Case {
        const char* script;
        const char* result;
        const char* call; // "" when the dispatch must not be reached
    };
    // The two numbers after a uniform list are offset and length, 0 when omitted; they are passed
    // along and the list is recorded whole. With 8 elements, offset 8 is still allowed and 9 is
    // not; 2 with length 6 ends exactly at 8, while 2 with length 7 would reach 9. An offset of -1
    // becomes 0 as an unsigned 64-bit value, but a length of -1 is out of range. Elements convert
    // one by one, so [1, '2', true] arrives as 1 2 1.
    const Case cases[] = {
        {"gl.uniform1fv(loc, [1, '2', true])", "undefined", "uniform1fv(-1, [1 2 1], 0, 0)"},
        {"gl.uniform1fv(loc, new Float64Array([1.5, 2]))", "undefined", "uniform1fv(-1, [1.5 2], 0, 0)"},
        {"gl.uniform1fv(loc, new Float32Array([0.25]))", "undefined", "uniform1fv(-1, [0.25], 0, 0)"},
        {"gl.uniform1fv(loc, new Set([3, 4]))", "undefined", "uniform1fv(-1, [3 4], 0, 0)"},
        {"gl.uniform1fv(loc, (function* () { yield 5; })())", "undefined", "uniform1fv(-1, [5], 0, 0)"},
        {"gl.uniform1iv(loc, [2147483648, NaN, -1.5])", "undefined", "uniform1iv(-1, [-2147483648 0 -1], 0, 0)"},
        {"gl.uniform1iv(loc, new Float32Array([1.7]))", "undefined", "uniform1iv(-1, [1], 0, 0)"},
        {"gl.uniform1uiv(loc, [-1])", "undefined", "uniform1uiv(-1, [4294967295], 0, 0)"},
        {"gl.uniform1uiv(loc, new Uint32Array([7]))", "undefined", "uniform1uiv(-1, [7], 0, 0)"},
        {"gl.uniform1fv(loc, 5)", "TypeError: WebGL sequence argument must be an object", ""},
        {"gl.uniform1fv(loc, null)", "TypeError: WebGL sequence argument must be an object", ""},
        {"gl.uniform1fv(loc, {})", "TypeError: WebGL argument must be iterable", ""},
        {"gl.uniform1fv(loc, [1n])", "TypeError: BigInt is not a WebIDL number", ""},
        {"gl.uniform2fv(loc, new Float32Array(8), 8)", "undefined", "uniform2fv(-1, [0 0 0 0 0 0 0 0], 8, 0)"},
        {"gl.uniform2fv(loc, new Float32Array(8), 2, 6)", "undefined", "uniform2fv(-1, [0 0 0 0 0 0 0 0], 2, 6)"},
        {"gl.uniform2fv(loc, new Float32Array(8), -1)", "undefined", "uniform2fv(-1, [0 0 0 0 0 0 0 0], 0, 0)"},
        {"gl.uniform2fv(loc, new Float32Array(8), 9)", "RangeError: WebGL view offset/length is out of range", ""},
        {"gl.uniform2fv(loc, new Float32Array(8), 2, 7)", "RangeError: WebGL view offset/length is out of range", ""},
        {"gl.uniform2fv(loc, new Float32Array(8), 0, -1)", "RangeError: WebGL view offset/length is out of range", ""},
        {"gl.uniformMatrix2fv(loc, 'yes', [1, 2, 3, 4])", "undefined", "uniformMatrix2fv(-1, 1, [1 2 3 4], 0, 0)"},
        {"gl.clearBufferfv(6144, 0, new Float32Array(4), 4)", "undefined", "clearBufferfv(6144, 0, [0 0 0 0], 4)"},
        {"gl.clearBufferfv(6144, 0, new Float32Array(4), 5)", "RangeError: WebGL view offset/length is out of range", ""},
        {"gl.vertexAttrib4fv(0, [1, 2], 5)", "undefined", "vertexAttrib4fv(0, [1 2])"},
        {"gl.drawBuffers(new Set([36064, -1]))", "undefined", "drawBuffers([36064 4294967295])"},
        {"gl.transformFeedbackVaryings(gl.createProgram(), [1, null], 35980)", "undefined",
         "transformFeedbackVaryings(1, ['1' 'null'], 35980)"},
        {"gl.transformFeedbackVaryings(gl.createProgram(), 'a', 35980)",
         "TypeError: WebGL sequence argument must be an object", ""},
    };
    for (const Case& c : cases) {
        // Without clearing, a record left by an earlier case could be taken for the outcome of
        // this one.
        dispatch->calls.clear();
        EXPECT_EQ(run(c.script), c.result) << c.script;
        if (*c.call) {
            EXPECT_EQ(dispatch->last(), c.call) << c.script;
        } else {
            // One rejected script calls createProgram while its arguments are evaluated, so a
            // record starting with "create" may be there although the tested call never arrived.
            // The rfind with position 0 is a test for that prefix.
            EXPECT_TRUE(dispatch->last().rfind("create", 0) == 0 || dispatch->last().empty()) << c.script;
        }
    }
}

TEST_F(Conversion, OverloadsResolveByCountAndTheDistinguishingArgument) {
    struct Case {
        const char* script;
        const char* result;
        const char* call;
    };
    // The suffix in the expected record names the overload reached, and "view 8/2" means 8 bytes
    // in elements of 2. With three arguments bufferData takes a number as a size and null or a
    // buffer as data; a fourth argument selects the form that accepts only views. An ArrayBuffer
    // as the ninth argument of texImage2D is neither view nor source, so it is converted as a
    // numeric offset: NaN, then 0. A trailing undefined gives the default 0.
    const Case cases[] = {
        {"gl.bufferData(34962, 1024, 35044)", "undefined", "bufferData_0(34962, 1024, 35044)"},
        {"gl.bufferData(34962, null, 35044)", "undefined", "bufferData_1(34962, null view, 35044)"},
        {"gl.bufferData(34962, new ArrayBuffer(8), 35044)", "undefined", "bufferData_1(34962, view 8/1 buffer, 35044)"},
        {"gl.bufferData(34962, new Uint16Array(4), 35044, 1)", "undefined", "bufferData_2(34962, view 8/2, 35044, 1, 0)"},
        {"gl.bufferData(34962, new ArrayBuffer(8), 35044, 0)",
         "TypeError: WebGL argument must be an ArrayBufferView or BufferSource", ""},
        {"gl.bufferData(34962, 1)", "TypeError: WebGL2RenderingContext.bufferData: no matching overload", ""},
        {"gl.bufferSubData(34962, 0, new DataView(new ArrayBuffer(4)), 0, undefined)", "undefined",
         "bufferSubData_1(34962, 0, view 4/1, 0, 0)"},
        {"gl.bufferSubData(34962, 0, null)", "TypeError: WebGL argument must be a buffer source", ""},
        {"gl.texImage2D(3553, 0, 6408, 1, 1, 0, 6408, 5121, null)", "undefined",
         "texImage2D_0(3553, 0, 6408, 1, 1, 0, 6408, 5121, null view)"},
        {"gl.texImage2D(3553, 0, 6408, 1, 1, 0, 6408, 5121, new ArrayBuffer(4))", "undefined",
         "texImage2D_2(3553, 0, 6408, 1, 1, 0, 6408, 5121, 0)"},
        {"gl.texImage2D(3553, 0, 6408, 1, 1, 0, 6408, 5121, new ImageBitmap())", "undefined",
         "texImage2D_3(3553, 0, 6408, 1, 1, 0, 6408, 5121, source ImageBitmap)"},
        {"gl.texImage2D(3553, 0, 6408, 6408, 5121, new ImageBitmap())", "undefined",
         "texImage2D_1(3553, 0, 6408, 6408, 5121, source ImageBitmap)"},
        {"gl.texImage2D(3553, 0, 6408, 6408, 5121, {})", "TypeError: WebGL argument must be a TexImageSource", ""},
        {"gl.texImage2D(3553, 0, 6408, 1, 1, 0, 6408)", "TypeError: WebGL2RenderingContext.texImage2D: no matching overload", ""},
        {"gl.texImage2D(3553, 0, 6408, 1, 1, 0, 6408, 5121)", "TypeError: WebGL2RenderingContext.texImage2D: no matching overload", ""},
        {"gl.compressedTexImage2D(3553, 0, 33776, 4, 4, 0, null, 0)", "undefined",
         "compressedTexImage2D_0(3553, 0, 33776, 4, 4, 0, 0, 0)"},
        {"gl.compressedTexImage2D(3553, 0, 33776, 4, 4, 0, new Uint8Array(8))", "undefined",
         "compressedTexImage2D_1(3553, 0, 33776, 4, 4, 0, view 8/1, 0, 0)"},
        {"gl.texSubImage3D(32879, 0, 0, 0, 0, 1, 1, 1, 6408, 5121, new Uint8Array(4), undefined)", "undefined",
         "texSubImage3D_2(32879, 0, 0, 0, 0, 1, 1, 1, 6408, 5121, view 4/1, 0)"},
        {"gl.texSubImage3D(32879, 0, 0, 0, 0, 1, 1, 1, 6408, 5121, 16)", "undefined",
         "texSubImage3D_0(32879, 0, 0, 0, 0, 1, 1, 1, 6408, 5121, 16)"},
        {"gl.readPixels(0, 0, 1, 1, 6408, 5121, 64)", "undefined", "readPixels_1(0, 0, 1, 1, 6408, 5121, 64)"},
        {"gl.readPixels(0, 0, 1, 1, 6408, 5121, new Uint8Array(4), 5)",
         "RangeError: WebGL view offset/length is out of range", ""},
    };
    for (const Case& c : cases) {
        dispatch->calls.clear();
        EXPECT_EQ(run(c.script), c.result) << c.script;
        // An empty expected call means that nothing was recorded. No script here creates a GL
        // object, so the check needs no exception for "create" records.
        EXPECT_EQ(dispatch->last(), c.call) << c.script;
    }
}

// With a dispatch that applies the WebGL rules, view faults are GL errors instead of exceptions.
TEST_F(Conversion, PixelTypesAndRangesBecomeGlErrorsUnderWebGlValidation) {
    // The flag stays within this test, since googletest builds a new fixture, and with it a new
    // dispatch, for each test.
    dispatch->webGlValidation = true;
    struct Case {
        const char* script;
        const char* call; // the last call the dispatch sees
    };
    // Offsets and lengths count elements, not bytes: a Float32Array(4) holds 16 bytes, yet offset
    // 4 is the last one allowed. In a Uint8Array(4), offset 2 with length 2 fits and length 3
    // would end at 5. An offset past the end yields 1282 from readPixels but 1281 from the buffer
    // calls.
    const Case cases[] = {
        {"gl.readPixels(0, 0, 1, 1, 6408, 5121, new Uint8ClampedArray(4))", "readPixels_0(0, 0, 1, 1, 6408, 5121, view 4/1)"},
        {"gl.readPixels(0, 0, 1, 1, 6408, 5121, new Float32Array(4))", "injectError(1282)"},
        {"gl.readPixels(0, 0, 1, 1, 6408, 5121, new DataView(new ArrayBuffer(4)))", "injectError(1282)"},
        {"gl.readPixels(0, 0, 1, 1, 6408, 5126, new Float32Array(4))", "readPixels_0(0, 0, 1, 1, 6408, 5126, view 16/4)"},
        {"gl.readPixels(0, 0, 1, 1, 34041, 36269, new Float32Array(4))", "injectError(1282)"},
        {"gl.readPixels(0, 0, 1, 1, 6408, 5121, new Uint8Array(4), 5)", "injectError(1282)"},
        {"gl.texImage2D(3553, 0, 6408, 1, 1, 0, 6408, 5121, new Uint16Array(2))", "injectError(1282)"},
        {"gl.bufferData(34962, new Uint8Array(4), 35044, 5)", "injectError(1281)"},
        {"gl.getBufferSubData(34962, 0, new Uint8Array(4), 5)", "injectError(1281)"},
        {"gl.getBufferSubData(34962, 0, new Uint8Array(4), 2, 3)", "injectError(1281)"},
        {"gl.getBufferSubData(34962, 0, new Uint8Array(4), 2, 2)", "getBufferSubData(34962, 0, view 4/1, 2, 2)"},
        {"gl.getBufferSubData(34962, 0, new Float32Array(4), 4)", "getBufferSubData(34962, 0, view 16/4, 4, 0)"},
        {"gl.getBufferSubData(34962, 0, new Float32Array(4), 5)", "injectError(1281)"},
        {"gl.compressedTexImage2D(3553, 0, 33776, 4, 4, 0, new Uint8Array(8), 2, 7)", "injectError(1281)"},
    };
    for (const Case& c : cases) {
        dispatch->calls.clear();
        // The script sees no exception even for a faulty view; the fault shows only in the
        // injectError record checked next.
        EXPECT_EQ(run(c.script), "undefined") << c.script;
        EXPECT_EQ(dispatch->last(), c.call) << c.script;
    }
}

TEST_F(Conversion, GetBufferSubDataReadsItsDestinationLast) {
    // Validation is off here, so a bad range is an exception: the omitted offset counts as 0, and
    // length 8 exceeds the 4 elements.
    const std::pair<const char*, const char*> cases[] = {
        {"gl.getBufferSubData(34962, 0, new ArrayBuffer(4))",
         "TypeError: WebGL argument must be an ArrayBufferView or BufferSource"},
        {"gl.getBufferSubData(34962, 0, null)", "TypeError: WebGL argument must be a buffer source"},
        {"gl.getBufferSubData(34962, 0)", "TypeError: WebGL2RenderingContext.getBufferSubData: not enough arguments"},
        {"gl.getBufferSubData(34962, 0, new Uint8Array(4), undefined, 8)",
         "RangeError: WebGL view offset/length is out of range"},
        // The length argument is converted before the destination is looked at.
        {"gl.getBufferSubData(34962, 0, null, 0, {valueOf() { throw new Error('length first'); }})", "Error: length first"},
    };
    for (const auto& [script, result] : cases) {
        EXPECT_EQ(run(script), result) << script;
    }
    // The record is not cleared between the cases, so this one check covers all of them: a single
    // call that got through would fail it.
    EXPECT_TRUE(dispatch->calls.empty());
}

TEST_F(Conversion, AThrowingConversionEndsTheCallBeforeTheDispatch) {
    // Arguments convert from left to right. The second valueOf would leave a global behind, so its
    // absence, checked next, proves that conversion stopped at the first throw.
    EXPECT_EQ(run("gl.blendFunc({valueOf() { throw new RangeError('first'); }}, {valueOf() { globalThis.second = 1; }})"),
              "RangeError: first");
    EXPECT_EQ(run("typeof second"), "undefined");
    // A missing argument is an error, whereas an explicit undefined counts as given and converts
    // to 0.
    EXPECT_EQ(run("gl.clear()"), "TypeError: WebGL2RenderingContext.clear: not enough arguments");
    EXPECT_EQ(run("gl.uniform3f(null, 1, 2)"), "TypeError: WebGL2RenderingContext.uniform3f: not enough arguments");
    EXPECT_TRUE(dispatch->calls.empty());
    // A failed conversion is reported as a script exception alone and leaves no GL error behind.
    EXPECT_EQ(run("gl.getError()"), "0");
}

TEST(BufferViewRange, CountsWholeElements) {
    // 40 bytes in elements of 4 make 10 elements. The data pointer is null, so the range check has
    // to work from the sizes alone.
    BufferView floats{nullptr, 40, 4, false, false};
    EXPECT_EQ(floats.validateRange(8, 2), 2u);
    // An offset equal to the element count is valid and leaves nothing to use; 11, tried below, is
    // refused even with length 0.
    EXPECT_EQ(floats.validateRange(10, 0), 0u);
    EXPECT_THROW((void)floats.validateRange(8, 3), js_runtime::NativeError);
    EXPECT_THROW((void)floats.validateRange(11, 0), js_runtime::NativeError);
    // 5 bytes in elements of 2 hold two whole elements. The odd byte does not count as a third, so
    // length 3 is refused.
    BufferView shorts{nullptr, 5, 2, false, false};
    EXPECT_THROW((void)shorts.validateRange(0, 3), js_runtime::NativeError);
    // A view of no bytes still accepts the empty range at offset 0.
    BufferView none{nullptr, 0, 1, false, true};
    EXPECT_EQ(none.validateRange(0, 0), 0u);
}

} // namespace
} // namespace tovarin::webgl::generated::test
