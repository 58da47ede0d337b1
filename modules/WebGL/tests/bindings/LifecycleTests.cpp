// Contexts and objects over their life: the lost-context gate, release, the binding going away,
// retired objects, install and creation faults, receivers, interface objects, placeholders and
// stubs, and what a context answers for its canvas, colour spaces and String().

#include "BindingTestSupport.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace tovarin::webgl::generated::test {
namespace {

using Lifecycle = BindingTest;

// Reads the recorded answers from disk on each call. With the file missing the parse throws, so a
// test fails instead of comparing with nothing.
nlohmann::json chromiumContext() {
    std::ifstream in(TOVARIN_WEBGL_CHROMIUM_SURFACE);
    return nlohmann::json::parse(in)["context"];
}

TEST_F(Lifecycle, ALostContextAnswersWithoutTheHandlers) {
    run("globalThis.program = gl.createProgram();");
    dispatch->lost = true;
    dispatch->calls.clear();
    // The lost value belongs to the method: -1 for getAttribLocation, 0 for getUniformBlockIndex,
    // null, false or undefined for others. Conversion runs before the gate, so a missing or wrong
    // argument still throws on a lost context.
    const std::pair<const char*, const char*> cases[] = {
        {"gl.activeTexture(33984)", "undefined"},
        {"gl.getParameter(2978)", "null"},
        {"gl.getAttribLocation(program, 'a')", "-1"},
        // As Chromium answers (WebGL/tests/realm/chromium-lost-scenes.json).
        {"gl.getUniformBlockIndex(program, 'b')", "0"},
        // Arguments are still converted, as Chromium does (WebGL/tests/edges/record.sh).
        {"gl.activeTexture()", "TypeError: WebGL2RenderingContext.activeTexture: not enough arguments"},
        {"gl.clientWaitSync(null, 0, 0)", "TypeError: WebGL argument must be a WebGLSync"},
        {"gl.checkFramebufferStatus(36160)", "36061"},
        {"gl.isBuffer(null)", "false"},
        {"gl.getExtension('WEBGL_lose_context')", "null"},
        {"gl.fenceSync(37143, 0)", "undefined"},
    };
    for (const auto& [script, result] : cases) {
        EXPECT_EQ(run(script), result) << script;
    }
    // The recording dispatch answers contextLostKnown without logging it, so an empty log means
    // that no row reached an operation.
    EXPECT_TRUE(dispatch->calls.empty());
    // isContextLost and getError still reach the dispatch.
    EXPECT_EQ(run("gl.isContextLost()"), "true");
    EXPECT_EQ(dispatch->last(), "isContextLost()");
    run("gl.getError()");
    EXPECT_EQ(dispatch->last(), "getError()");
}

// Browsers hand out objects from create calls of a lost context; passed back they name nothing.
TEST_F(Lifecycle, CreateCallsOfALostContextGiveObjectsThatNameNothing) {
    dispatch->lost = true;
    const nlohmann::json chromium = chromiumContext();
    EXPECT_EQ(run("[gl.createBuffer(), gl.createTexture(), gl.createShader(35633), gl.createVertexArray()]"
                  ".map((o) => Object.prototype.toString.call(o)).join()"),
              chromium["lostCreates"][0].get<std::string>() + "," + chromium["lostCreates"][1].get<std::string>() + "," +
                  chromium["lostCreates"][2].get<std::string>() + "," + chromium["lostCreates"][3].get<std::string>());
    EXPECT_EQ(run("globalThis.ghost = gl.createBuffer(); ghost !== gl.createBuffer()"), "true");
    dispatch->lost = false;
    run("gl.bindBuffer(34962, ghost)");
    // The ghost passes 4294967295 and not the 0 that null passes. With 0 this call would read as
    // an unbind.
    EXPECT_EQ(dispatch->last(), "bindBuffer(34962, 4294967295)");
}

// A context lost while a call runs (a GL thread past its deadline) answers that call as a lost
// context does, create calls included, so the page's next calls go on as on any lost context.
TEST_F(Lifecycle, AContextLostDuringACallAnswersItAsLost) {
    int losses = 0;
    const std::pair<const char*, const char*> cases[] = {
        {"Object.prototype.toString.call(gl.createShader(35633))", "[object WebGLShader]"},
        {"Object.prototype.toString.call(gl.createProgram())", "[object WebGLProgram]"},
        {"gl.getParameter(2978)", "null"},
        {"gl.isBuffer(null)", "false"},
        {"gl.getAttribLocation(gl.createProgram(), 'a')", "-1"},
        {"gl.clear(16384)", "undefined"},
    };
    for (const auto& [script, result] : cases) {
        dispatch->lost = false;
        // The hook throws inside the call, after it is logged and with the flag already set, so
        // the binding finds the context lost when it handles the exception. isContextLost and
        // getError stay usable meanwhile.
        dispatch->onCall = [this, &losses](const std::string& name) {
            if (name != "isContextLost" && name != "getError") {
                ++losses;
                dispatch->lost = true;
                throw std::runtime_error("WebGL context lost");
            }
        };
        EXPECT_EQ(run(script), result) << script;
    }
    // Each row loses the context once. In the getAttribLocation row createProgram does so, and the
    // outer call then answers -1 at the gate without running the hook.
    EXPECT_EQ(losses, static_cast<int>(std::size(cases)));
    dispatch->onCall = nullptr;
    // Objects handed out then are taken by the next calls, as those of any lost context.
    EXPECT_EQ(run("globalThis.vs = gl.createShader(35633); globalThis.fs = gl.createShader(35632);"
                  "globalThis.p = gl.createProgram(); gl.shaderSource(vs, 'x'); gl.attachShader(p, vs);"
                  "gl.attachShader(p, fs); gl.linkProgram(p); String(gl.getProgramParameter(p, 35714))"),
              "null");
}

TEST_F(Lifecycle, AReleasedContextReportsItsLossOnceAndTakesTheLostPath) {
    // gl has no error waiting when it is released and answers 0 at once. pending has 0x0500
    // waiting, and its first getError gives 37442 instead of that code, then 0.
    const std::shared_ptr<RecordingDispatch> pending = addContext("pending");
    pending->injected.push_back(0x0500);
    binding->releaseContext(context);
    binding->releaseContext(realm->global("pending"));
    binding->releaseContext(context);
    EXPECT_EQ(run("[gl.getError(), gl.getError(), pending.getError(), pending.getError()].join()"), "0,0,37442,0");
    // join writes null as an empty string, so the text ends with the comma before getParameter's
    // null.
    EXPECT_EQ(run("[gl.createBuffer(), gl.isContextLost(), gl.getParameter(1)].join()"), "[object WebGLBuffer],true,");
    EXPECT_EQ(run("gl.clear(0)"), "undefined");
    EXPECT_THROW(binding->releaseContext(realm->createObject()), js_runtime::NativeError);
}

TEST_F(Lifecycle, AfterTheBindingIsGoneMethodsAnswerAsLost) {
    dispatch->lost = true;
    // 0x9242 is the 37442 in the result. It is queued before binding.reset() and read once after
    // it, so a waiting error survives the binding.
    dispatch->injected.push_back(0x9242);
    run("globalThis.clear = gl.clear; globalThis.getError = gl.getError;");
    binding.reset();
    // The functions stay alive in the realm and must cope without the binding. Null from
    // getParameter and undefined from clear are empty in the joined text, which gives the gaps
    // around false.
    EXPECT_EQ(run("[getError.call(gl), getError.call(gl), gl.getParameter(1), gl.isEnabled(1), gl.clear(1)].join()"),
              "37442,0,,false,");
    EXPECT_EQ(run("getError.call({})"), "TypeError: Illegal invocation of WebGL2RenderingContext");
}

TEST_F(Lifecycle, RetiredObjectsGetNewWrappersAndNameNothingWhenPassedBack) {
    // Two objects are retained before a buffer exists; one buffer adds two more, and retiring it
    // gives both back.
    EXPECT_EQ(binding->retainedObjectCount(), 2u);
    run("globalThis.first = gl.createBuffer();");
    EXPECT_EQ(binding->retainedObjectCount(), 4u);
    dispatch->values["getParameter"] = ObjectHandle{"WebGLBuffer", 1};
    EXPECT_EQ(run("first === gl.getParameter(34964)"), "true");
    // Takes effect in the course of the next call, here deleteBuffer. The dispatch goes on
    // answering id 1 for getParameter, so the binding makes a second wrapper for that id.
    dispatch->retired.push_back({"WebGLBuffer", 1});
    run("gl.deleteBuffer(first)");
    EXPECT_EQ(binding->retainedObjectCount(), 2u);
    EXPECT_EQ(run("first === gl.getParameter(34964)"), "false");
    // first must not pass id 1 again, as that number now belongs to the newer wrapper; it passes
    // 4294967295 instead.
    run("gl.bindBuffer(34962, first)");
    EXPECT_EQ(dispatch->last(), "bindBuffer(34962, 4294967295)");
}

TEST_F(Lifecycle, InstallRunsOnceAndContextsNeedAnInstallAndADispatch) {
    binding->install();
    EXPECT_EQ(run("Object.getOwnPropertyNames(WebGL2RenderingContext.prototype).length"), "791");
    // This binding shares the realm but has not been installed itself; the interfaces installed by
    // the other binding do not count for it.
    WebGlGenerated fresh(*realm);
    EXPECT_EQ(fresh.retainedObjectCount(), 0u);
    try {
        (void)fresh.createContext(std::make_shared<RecordingDispatch>());
        ADD_FAILURE();
    } catch (const js_runtime::NativeError& error) {
        EXPECT_STREQ(error.what(), "Install WebGL interfaces before creating a context");
    }
    try {
        (void)binding->createContext(nullptr);
        ADD_FAILURE();
    } catch (const js_runtime::NativeError& error) {
        EXPECT_STREQ(error.what(), "WebGL context requires a dispatch");
    }
}

TEST_F(Lifecycle, MethodsRequireAReceiverOfTheirOwnInterface) {
    // The two context interfaces have methods of the same name but check for their own receivers,
    // so the WebGL 1 clear refuses a WebGL 2 context. length is the smallest argument count of the
    // overloads, 7 for texSubImage2D. Writes to a constant are dropped in non-strict code and
    // leave no own property on gl.
    const std::pair<const char*, const char*> cases[] = {
        {"WebGL2RenderingContext.prototype.clear.call({}, 0)",
         "TypeError: Illegal invocation of WebGL2RenderingContext"},
        {"WebGLRenderingContext.prototype.clear.call(gl, 0)",
         "TypeError: Illegal invocation of WebGLRenderingContext"},
        {"gl instanceof WebGLRenderingContext", "false"},
        {"gl instanceof WebGL2RenderingContext", "true"},
        {"new WebGLBuffer()", "TypeError: WebGLBuffer: Illegal constructor"},
        {"WebGLBuffer()", "TypeError: WebGLBuffer: Illegal constructor"},
        {"new WebGLContextEvent('webglcontextlost')",
         "NotSupportedError: WebGLContextEvent.constructor is not supported by this console"},
        {"Object.getPrototypeOf(WebGLBuffer.prototype) === WebGLObject.prototype", "true"},
        {"[WebGLRenderingContext.prototype.viewport.length, "
         "WebGLRenderingContext.prototype.texSubImage2D.length].join()",
         "4,7"},
        {"gl.TEXTURE_2D = 1; WebGL2RenderingContext.TEXTURE_2D = 1; "
         "WebGL2RenderingContext.prototype.TEXTURE_2D = 1;"
         "[gl.TEXTURE_2D, WebGL2RenderingContext.TEXTURE_2D, WebGL2RenderingContext.prototype.TEXTURE_2D,"
         " Object.getOwnPropertyNames(gl).includes('TEXTURE_2D')].join()",
         "3553,3553,3553,false"},
        {"Object.getOwnPropertyDescriptor(WebGL2RenderingContext.prototype, "
         "'drawingBufferWidth').get.call(gl)",
         "NotSupportedError: WebGL2RenderingContext.drawingBufferWidth is not supported by this console"},
        {"Object.getOwnPropertyDescriptor(WebGLBuffer.prototype, 'label').set === undefined", "false"},
    };
    for (const auto& [script, result] : cases) {
        EXPECT_EQ(run(script), result) << script;
    }
}

TEST_F(Lifecycle, StubsFailWithoutReadingTheirArgumentsAndAnswerAsLostWhenLost) {
    dispatch->values["getExtension"] = ObjectHandle{"WEBGL_compressed_texture_astc", 8};
    run("globalThis.astc = gl.getExtension('WEBGL_compressed_texture_astc');");
    // The argument throws 'read' when it is converted. Getting NotSupportedError instead shows
    // that the stub fails first.
    EXPECT_EQ(run("Object.getPrototypeOf(astc).getSupportedProfiles.call(astc, {valueOf() { throw new Error('read'); }})"),
              "NotSupportedError: WEBGL_compressed_texture_astc.getSupportedProfiles is not supported by this console");
    // The lost check comes before the stub's error, so the same method now answers null.
    dispatch->lost = true;
    EXPECT_EQ(run("Object.getPrototypeOf(astc).getSupportedProfiles.call(astc)"), "null");
}

// What Chromium answers for a context's canvas, colour spaces and String().
TEST_F(Lifecycle, AContextAnswersItsCanvasColourSpacesAndNameAsChromiumDoes) {
    const nlohmann::json chromium = chromiumContext();
    const js_runtime::ValueHandle canvas = realm->createObject();
    realm->setGlobal("canvas", js_runtime::NativeValue(canvas));
    // A plain object serves as the canvas, since the comparison below is by identity. gl has none
    // and answers null.
    realm->setGlobal("drawn", js_runtime::NativeValue(binding->createContext(std::make_shared<RecordingDispatch>(), canvas)));
    EXPECT_EQ(run("drawn.canvas === canvas"), chromium["canvasIsCanvas"].get<bool>() ? "true" : "false");
    EXPECT_EQ(run("gl.canvas"), "null");
    EXPECT_EQ(run("String(drawn)"), chromium["string"].get<std::string>());
    EXPECT_EQ(run("drawn.drawingBufferColorSpace"), chromium["drawingBufferColorSpace"].get<std::string>());
    EXPECT_EQ(run("drawn.unpackColorSpace"), chromium["unpackColorSpace"].get<std::string>());
    EXPECT_EQ(run("drawn.drawingBufferColorSpace = 'display-p3'; drawn.unpackColorSpace = 'display-p3';"
                  "[drawn.drawingBufferColorSpace, drawn.unpackColorSpace].join()"),
              chromium["afterP3"][0].get<std::string>() + "," + chromium["afterP3"][1].get<std::string>());
    EXPECT_EQ(run("drawn.drawingBufferColorSpace = 'bogus'; drawn.drawingBufferColorSpace"),
              chromium["afterBogus"].get<std::string>());
    // drawn was changed above and gl was not: the colour space is kept per context.
    EXPECT_EQ(run("gl.drawingBufferColorSpace"), "srgb");
    EXPECT_EQ(run("Object.getOwnPropertyDescriptor(WebGL2RenderingContext.prototype, 'canvas').get.call({})"),
              "TypeError: Illegal invocation of WebGL2RenderingContext");
}

// A conversion's script may release the context before the dispatch is reached.
TEST_F(Lifecycle, AContextReleasedDuringAConversionGivesTheLostValue) {
    // valueOf runs while getParameter converts its argument, after the call has begun on a live
    // context. The binding must therefore look at the context again once the conversions are done.
    realm->setGlobal("release", js_runtime::NativeValue(realm->createFunction("release", 0, [this](const js_runtime::CallFrame&) {
        binding->releaseContext(context);
        return js_runtime::NativeValue();
    })));
    EXPECT_EQ(run("gl.getParameter({valueOf() { release(); return 1; }})"), "null");
    // The one logged call is the error read made by the release. getParameter itself is absent, so
    // the dispatch was not used for it after the release.
    EXPECT_EQ(dispatch->calls, std::vector<std::string>{"getError()"});
}

} // namespace
} // namespace tovarin::webgl::generated::test

namespace tovarin::webgl::generated::test {
namespace {

TEST_F(Lifecycle, DispatchResolversFindTheContextOfAnObjectOfTheirInterface) {
    dispatch->values["getExtension"] = ObjectHandle{"WEBGL_lose_context", 13};
    run("globalThis.lose = gl.getExtension('WEBGL_lose_context');");
    const auto contexts = binding->dispatchResolver("WebGL2RenderingContext");
    const auto extensions = binding->dispatchResolver("WEBGL_lose_context");
    // The resolver takes the view of a scoped value, so the global goes through an identity
    // function to get one. The scoped value has to live until the resolver returns.
    const auto resolve = [&](const auto& resolver, const char* global) {
        const js_runtime::ValueHandle value = realm->global(global);
        const js_runtime::ScopedValue scoped = realm->callScoped(realm->evaluate("(x => x)", "identity.js"),
                                                                 std::vector<js_runtime::NativeValue>{js_runtime::NativeValue(value)});
        return resolver(scoped.view());
    };
    EXPECT_EQ(resolve(contexts, "gl").get(), dispatch.get());
    EXPECT_EQ(resolve(extensions, "lose").get(), dispatch.get());
    // A value of another interface fails when it is resolved, an unknown interface name already
    // when the resolver is made.
    EXPECT_THROW((void)resolve(extensions, "gl"), js_runtime::NativeError);
    EXPECT_THROW((void)binding->dispatchResolver("WEBGL_nothing"), js_runtime::NativeError);
    // A released context still passes the interface check, so the resolver gives null here and
    // does not throw. It also outlives the binding: after the reset the same resolver gives null
    // again.
    binding->releaseContext(context);
    EXPECT_EQ(resolve(contexts, "gl"), nullptr);
    binding.reset();
    EXPECT_EQ(resolve(contexts, "gl"), nullptr);
}

} // namespace
} // namespace tovarin::webgl::generated::test

namespace tovarin::webgl::generated::test {
namespace {

TEST_F(Lifecycle, DispatchFailuresBecomeGlErrorsOrReachTheScript) {
    // GlValidationError turns into a GL error on the context: getParameter gives null and 0x0500
    // is injected. The other exception reaches the script as an Error with its own text.
    dispatch->onCall = [this](const std::string& name) {
        if (name == "getParameter") {
            throw GlValidationError(0x0500);
        }
        if (name == "flush") {
            throw std::runtime_error("queue failure");
        }
    };
    EXPECT_EQ(run("gl.getParameter(1)"), "null");
    EXPECT_EQ(dispatch->injected, std::vector<std::uint32_t>{0x0500});
    EXPECT_EQ(run("gl.flush()"), "Error: queue failure");
    dispatch->lost = true;
    EXPECT_EQ(run("gl.isContextLost()"), "true");
    // The hook now throws for isContextLost as well. The answer is still true: contextLostKnown,
    // which does not run the hook, goes on reporting the loss.
    dispatch->onCall = [](const std::string&) { throw std::runtime_error("lost meanwhile"); };
    EXPECT_EQ(run("gl.isContextLost()"), "true");
}

} // namespace
} // namespace tovarin::webgl::generated::test
