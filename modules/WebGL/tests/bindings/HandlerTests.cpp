// Object arguments and results: wrappers made once per object, object faults, uniform locations,
// the result conversions, records, lists and extension objects.

#include "BindingTestSupport.h"

namespace tovarin::webgl::generated::test {
namespace {

using Handlers = BindingTest;

// The dispatch numbers created objects from one counter, whatever their kind, so buffer is 1,
// texture 2 and program 3. The createShader(0) inside a later row then takes 4, and a new create
// call before it would shift these numbers.
TEST_F(Handlers, ObjectArgumentsResolveToTheirIdsOrFailByKind) {
    run("globalThis.buffer = gl.createBuffer(); globalThis.texture = gl.createTexture(); globalThis.program = gl.createProgram();");
    // The second context has its own dispatch and its own counter, so foreign has id 1 there, the
    // same number as buffer here. The number alone cannot tell them apart; the owner must be
    // compared.
    const std::shared_ptr<RecordingDispatch> other = addContext("gl2");
    run("globalThis.foreign = gl2.createProgram();");
    struct Case {
        const char* script;
        const char* result;
        const char* call;
    };
    // Null and undefined become id 0 where the operation accepts no object, as in bindBuffer, and
    // a TypeError naming the wanted type where it needs one, as in linkProgram. An empty call text
    // means that the row failed before it reached the dispatch.
    const Case cases[] = {
        {"gl.bindBuffer(34962, buffer)", "undefined", "bindBuffer(34962, 1)"},
        {"gl.bindBuffer(34962, null)", "undefined", "bindBuffer(34962, 0)"},
        {"gl.bindTexture(3553, buffer)", "TypeError: WebGL argument has the wrong object type or context", ""},
        {"gl.bindTexture(3553, {})", "TypeError: WebGL argument has the wrong object type or context", ""},
        {"gl.useProgram(null)", "undefined", "useProgram(0)"},
        {"gl.linkProgram(null)", "TypeError: WebGL argument must be a WebGLProgram", ""},
        {"gl.beginQuery(35887, null)", "TypeError: WebGL argument must be a WebGLQuery", ""},
        {"gl.uniformBlockBinding(null, 0, 0)", "TypeError: WebGL argument must be a WebGLProgram", ""},
        {"gl.deleteTexture(undefined)", "undefined", "deleteTexture(0)"},
        {"gl.isBuffer(null)", "false", "isBuffer(0)"},
        {"gl.shaderSource(gl.createShader(0), 42)", "undefined", "shaderSource(4, '42')"},
        {"gl.bindAttribLocation(program, 0, undefined)", "undefined", "bindAttribLocation(3, 0, 'undefined')"},
        // An object of another context: INVALID_OPERATION on this one and the lost-context value.
        {"gl.getProgramParameter(foreign, 35714)", "null", "injectError(1282)"},
        {"gl.getAttribLocation(foreign, 'a')", "-1", "injectError(1282)"},
        {"gl.linkProgram(foreign)", "undefined", "injectError(1282)"},
    };
    for (const Case& c : cases) {
        // Without this, a row that expects no call would see the call of the row before it.
        dispatch->calls.clear();
        EXPECT_EQ(run(c.script), c.result) << c.script;
        EXPECT_EQ(dispatch->last(), c.call) << c.script;
    }
    EXPECT_TRUE(other->injected.empty());
    // The three rows with foreign queued one 1282 each, and clearing calls left that queue alone.
    // Three reads drain it and the fourth answers 0.
    EXPECT_EQ(run("[gl.getError(), gl.getError(), gl.getError(), gl.getError()].join()"), "1282,1282,1282,0");
}

TEST_F(Handlers, UniformLocationsAreObjectsPerIdWithMinusOneForNone) {
    run("globalThis.program = gl.createProgram();");
    EXPECT_EQ(run("gl.getUniformLocation(program, 'missing')"), "null");
    // Location 0 is valid, so it must produce an object and not be taken for a missing one. Asking
    // twice for the same id gives the same object.
    dispatch->numbers["getUniformLocation"] = 0;
    EXPECT_EQ(run("globalThis.loc = gl.getUniformLocation(program, 'u'); loc === gl.getUniformLocation(program, 'u')"), "true");
    EXPECT_EQ(run("String(loc)"), "[object WebGLUniformLocation]");
    // A null or undefined location reaches the dispatch as -1. The value conversions show too: 2.9
    // is cut to the integer 2, and -1 as an unsigned 32-bit value wraps to 4294967295.
    const std::pair<const char*, const char*> cases[] = {
        {"gl.uniform1f(loc, 1)", "uniform1f(0, 1)"},
        {"gl.uniform1f(null, 1)", "uniform1f(-1, 1)"},
        {"gl.uniform4fv(undefined, [1, 2, 3, 4])", "uniform4fv(-1, [1 2 3 4], 0, 0)"},
        {"gl.uniform1i(loc, 2.9)", "uniform1i(0, 2)"},
        {"gl.uniform1ui(loc, -1)", "uniform1ui(0, 4294967295)"},
        {"gl.getUniform(program, loc)", "getUniform(1, 0)"},
    };
    for (const auto& [script, call] : cases) {
        run(script);
        EXPECT_EQ(dispatch->last(), call) << script;
    }
    EXPECT_EQ(run("gl.getUniform(program, null)"), "TypeError: WebGL argument must be a WebGLUniformLocation");
    // Retired, the location names nothing: -2.
    dispatch->retired.push_back({"WebGLUniformLocation", 0});
    // The binding picks up the retired list in the course of a call, so flush stands between the
    // retirement and the use of the stale location.
    run("gl.flush()");
    run("gl.uniform1f(loc, 1)");
    EXPECT_EQ(dispatch->last(), "uniform1f(-2, 1)");
}

// The C++ type decides the script form: signed, unsigned and float vectors become typed arrays, a
// bool vector a plain Array, and a handle with id 0 null. An empty vector stays an empty array and
// does not turn into null.
TEST_F(Handlers, GlesValuesBecomeScriptValuesOfTheirKind) {
    const std::pair<GlesValue, const char*> cases[] = {
        {GlesValue{}, "null"},
        {GlesValue{true}, "true"},
        {GlesValue{513.0}, "513"},
        {GlesValue{std::string("ANGLE")}, "ANGLE"},
        {GlesValue{std::vector<std::int32_t>{0, 0, 300, -150}}, "[object Int32Array] 0,0,300,-150"},
        {GlesValue{std::vector<std::uint32_t>{4294967295u}}, "[object Uint32Array] 4294967295"},
        {GlesValue{std::vector<float>{0.5f, 1.0f}}, "[object Float32Array] 0.5,1"},
        {GlesValue{std::vector<float>{}}, "[object Float32Array] "},
        {GlesValue{std::vector<bool>{true, false}}, "[object Array] true,false"},
        {GlesValue{std::vector<bool>{}}, "[object Array] "},
        {GlesValue{ObjectHandle{"WebGLBuffer", 0}}, "null"},
    };
    // A game's own Float32Array does not change what the binding returns.
    run("globalThis.Float32Array = function Fake() {}; globalThis.Int32Array = function Fake() {};");
    // Objects are shown as their tag, a space and their elements, so an Int32Array and an Array
    // with equal contents differ in the text. The two empty vectors end in that space.
    for (const auto& [value, shown] : cases) {
        dispatch->values["getParameter"] = value;
        EXPECT_EQ(run("(v => typeof v === 'object' && v !== null ? Object.prototype.toString.call(v) + ' ' + Array.from(v) : v)"
                      "(gl.getParameter(2978))"),
                  shown);
    }
    // Id 9 was not created by the script. The binding makes a wrapper when it first meets the id
    // and returns the same one for the second query.
    dispatch->values["getParameter"] = ObjectHandle{"WebGLBuffer", 9};
    EXPECT_EQ(run("const b = gl.getParameter(34964); [b === gl.getParameter(34964), String(b)].join()"),
              "true,[object WebGLBuffer]");
    // The kind of vector that getParameter returns as an Int32Array comes back here as a plain
    // Array: the result form depends on the operation as well as on the value.
    dispatch->values["getActiveUniforms"] = std::vector<std::int32_t>{5, 6};
    EXPECT_EQ(run("const u = gl.getActiveUniforms(gl.createProgram(), new Uint32Array([0, 1]), 35383);"
                  "[Array.isArray(u), u.join()].join()"),
              "true,5,6");
    EXPECT_EQ(dispatch->last(), "getActiveUniforms(1, [0 1], 35383)");
}

TEST_F(Handlers, RecordsAreFreshObjectsWithFixedFields) {
    // Both queries read the same stored record, yet a and b are different objects. The write to
    // a.precision is ignored, as the 23 in the result shows.
    dispatch->precisionFormat = WebGLShaderPrecisionFormat{127, 127, 23};
    EXPECT_EQ(run("const a = gl.getShaderPrecisionFormat(35633, 36338), b = gl.getShaderPrecisionFormat(35633, 36338);"
                  "a.precision = 1;"
                  "[a !== b, Object.keys(a).join(), a.precision, a instanceof WebGLShaderPrecisionFormat].join()"),
              "true,rangeMin,rangeMax,precision,23,true");
    // 0x8B52 is the 35666 in the result. The name survives delete because the field is not
    // configurable; the script is not strict code, so the failed delete does not throw.
    dispatch->activeInfo = WebGLActiveInfo{2, 0x8B52, "colour"};
    EXPECT_EQ(run("const i = gl.getActiveAttrib(gl.createProgram(), 0); delete i.name;"
                  "[i.size, i.type, i.name, Object.getPrototypeOf(i) === WebGLActiveInfo.prototype].join()"),
              "2,35666,colour,true");
    dispatch->activeInfo.reset();
    EXPECT_EQ(run("gl.getActiveUniform(gl.createProgram(), 99)"), "null");
    // Two fields move away from their defaults and the rest keep them, so the JSON text below pins
    // the default values and the field order at once.
    dispatch->contextAttributes = WebGLContextAttributes{};
    dispatch->contextAttributes->antialias = false;
    dispatch->contextAttributes->preserveDrawingBuffer = true;
    EXPECT_EQ(run("JSON.stringify(gl.getContextAttributes())"),
              R"({"alpha":true,"depth":true,"stencil":false,"antialias":false,"premultipliedAlpha":true,)"
              R"("preserveDrawingBuffer":true,"powerPreference":"default","failIfMajorPerformanceCaveat":false,)"
              R"("desynchronized":false})");
}

TEST_F(Handlers, ListsAndStringsOfQueries) {
    EXPECT_EQ(run("gl.getSupportedExtensions()"), "null");
    dispatch->stringLists["getSupportedExtensions"] = {"EXT_color_buffer_float", "WEBGL_lose_context"};
    EXPECT_EQ(run("const e = gl.getSupportedExtensions(); [e !== gl.getSupportedExtensions(), e.join()].join()"),
              "true,EXT_color_buffer_float,WEBGL_lose_context");
    run("globalThis.program = gl.createProgram();");
    // Ids 7 and 8 come from no create call. They get WebGLShader wrappers because of the operation
    // that returned them, and a second query finds the same wrapper.
    dispatch->idLists["getAttachedShaders"] = {7, 8};
    EXPECT_EQ(run("const s = gl.getAttachedShaders(program); [s.length, String(s[0]), s[1] === gl.getAttachedShaders(program)[1]].join()"),
              "2,[object WebGLShader],true");
    // The entry exists but holds no ids, so the answer is an empty array and not the null of an
    // operation without an entry.
    dispatch->idLists["getAttachedShaders"] = {};
    EXPECT_EQ(run("JSON.stringify(gl.getAttachedShaders(program))"), "[]");
    dispatch->idLists["getUniformIndices"] = {0, 4294967295u};
    EXPECT_EQ(run("gl.getUniformIndices(program, ['a', 'b']).join()"), "0,4294967295");
    EXPECT_EQ(dispatch->last(), "getUniformIndices(1, ['a' 'b'])");
    EXPECT_EQ(run("gl.getUniformIndices(program, 'a')"), "TypeError: WebGL sequence argument must be an object");
    dispatch->strings["getProgramInfoLog"] = "";
    EXPECT_EQ(run("JSON.stringify(gl.getProgramInfoLog(program))"), "\"\"");
    EXPECT_EQ(run("gl.getShaderSource(gl.createShader(35633))"), "null");
    dispatch->numbers["getUniformBlockIndex"] = 4294967295.0;
    dispatch->numbers["getAttribLocation"] = -1;
    EXPECT_EQ(run("[gl.getUniformBlockIndex(program, 'missing'), gl.getAttribLocation(program, 'missing')].join()"),
              "4294967295,-1");
}

TEST_F(Handlers, ExtensionObjectsAreOnePerContextWithTheirPrototypesConstants) {
    // The preset answer ignores the name asked for, so both spellings, and later 'x', give the one
    // object that this interface and id stand for. The typeof shows that the interface is no
    // global.
    dispatch->values["getExtension"] = ObjectHandle{"WEBGL_lose_context", 13};
    EXPECT_EQ(run("const l = gl.getExtension('webgl_lose_context'); const u = gl.getExtension('WEBGL_LOSE_CONTEXT');"
                  "[l === u, String(l), typeof WEBGL_lose_context].join()"),
              "true,[object WEBGL_lose_context],undefined");
    EXPECT_EQ(dispatch->last(), "getExtension('WEBGL_LOSE_CONTEXT')");
    // The prototype's own method is the unsupported stub; the context is live.
    EXPECT_EQ(run("Object.getPrototypeOf(gl.getExtension('x')).loseContext.call(gl.getExtension('x'))"),
              "NotSupportedError: WEBGL_lose_context.loseContext is not supported by this console");
    const std::shared_ptr<RecordingDispatch> other = addContext("gl2");
    // Interface and id match those of the first context, so a wrapper table shared between
    // contexts would return the same object here.
    other->values["getExtension"] = ObjectHandle{"WEBGL_lose_context", 13};
    EXPECT_EQ(run("gl.getExtension('a') !== gl2.getExtension('a')"), "true");
    dispatch->values["getExtension"] = ObjectHandle{"EXT_texture_filter_anisotropic", 5};
    EXPECT_EQ(run("const a = gl.getExtension('EXT_texture_filter_anisotropic');"
                  "const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(a), "
                  "'TEXTURE_MAX_ANISOTROPY_EXT');"
                  "[d.value, d.writable, a.TEXTURE_MAX_ANISOTROPY_EXT, "
                  "Object.getOwnPropertyNames(a).length].join()"),
              "34046,false,34046,0");
    dispatch->values.erase("getExtension");
    EXPECT_EQ(run("gl.getExtension('MOZ_nothing')"), "null");
    EXPECT_EQ(run("gl.getExtension()"), "TypeError: WebGL2RenderingContext.getExtension: not enough arguments");
    // The expected text comes from the engine's own failure to turn a symbol into a string, so the
    // test does not depend on its wording.
    EXPECT_EQ(run("gl.getExtension(Symbol('x'))"), run("`${Symbol('x')}`"));
}

} // namespace
} // namespace tovarin::webgl::generated::test
