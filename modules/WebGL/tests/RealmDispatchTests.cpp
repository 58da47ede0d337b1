// WebGL from script in a realm: the call scenes through the generated binding and the realm-side
// dispatch against Chromium's recordings, and what the realm thread waits for.

#include "SceneCompare.h"
#include "SessionTestSupport.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/webgl/ThreadedAngleDispatch.h"
#include "tovarin/webgl/WebGlBinding.h"

#include <GLES3/gl3.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace tovarin::webgl {
namespace {

using nlohmann::json;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const json& load(const std::string& path) {
    static std::map<std::string, json> files;
    json& file = files[path];
    if (file.is_null()) {
        file = json::parse(readText(path));
    }
    return file;
}

js_runtime::RealmOptions
realmOptions(std::chrono::milliseconds watchdog = std::chrono::milliseconds(20'000)) {
    js_runtime::RealmOptions options;
    options.name = "webgl-realm";
    options.watchdogTimeout = watchdog;
    return options;
}

// A realm with the WebGL binding, where `makeContext()` gives a context over a new 16×16 session
// with its own GL thread, as a canvas of the recordings is.
class RealmGl {
public:
    explicit RealmGl(std::uint64_t queueBytes = 8 * 1024 * 1024,
                     std::uint64_t memoryBudgetBytes = GuestGlSessionOptions{}.memoryBudgetBytes,
                     std::chrono::milliseconds watchdog = std::chrono::milliseconds(20'000))
        : runtime_(js_runtime::JsRuntimeOptions{}), realm(runtime_.createRealm(realmOptions(watchdog))) {
        (void)realm->evaluate("globalThis.ImageBitmap = class ImageBitmap {};"
                              "globalThis.Event = class Event {};"
                              "globalThis.ImageData = class ImageData {"
                              "  constructor(data, width, height) { this.data = data; this.width = width; this.height = height; }"
                              "};",
                              "setup.js");
        binding = std::make_unique<WebGlBinding>(*realm);
        binding->install();
        realm->setGlobal("makeContext",
                         js_runtime::NativeValue(realm->createFunction(
                             "makeContext", 0, [this, queueBytes, memoryBudgetBytes](const js_runtime::CallFrame&) {
                                 GuestGlSessionOptions options = test::mesaOptions(16, 16, true);
                                 options.attributes.antialias = false;
                                 options.attributes.preserveDrawingBuffer = true;
                                 options.commandQueueBytes = queueBytes;
                                 options.memoryBudgetBytes = memoryBudgetBytes;
                                 auto session = std::make_shared<GuestGlSession>(std::move(options));
                                 sessions.push_back(session);
                                 js_runtime::ValueHandle context = binding->createContext(session);
                                 contexts.push_back(context);
                                 return js_runtime::NativeValue(context);
                             })));
    }
    ~RealmGl() {
        contexts.clear();
        binding.reset();
        realm.reset();
        sessions.clear();
    }
    RealmGl(const RealmGl&) = delete;
    RealmGl& operator=(const RealmGl&) = delete;

    std::string run(std::string_view source) {
        const std::string text =
            "try {\n" + std::string(source) + "\n} catch (e) { (e && e.name) + ': ' + (e && e.message); }";
        return realm->toString(realm->evaluate(text, "test.js"));
    }

    ThreadedAngleDispatch& dispatch(std::size_t i = 0) {
        return dynamic_cast<ThreadedAngleDispatch&>(*binding->dispatch(contexts.at(i)));
    }

private:
    js_runtime::JsRuntime runtime_;

public:
    std::unique_ptr<js_runtime::Realm> realm;
    std::unique_ptr<WebGlBinding> binding;
    std::vector<std::shared_ptr<GuestGlSession>> sessions;
    std::vector<js_runtime::ValueHandle> contexts;
};

struct SceneCase {
    std::string file;
    std::string recording;
    std::string name;
};

void PrintTo(const SceneCase& scene, std::ostream* out) { *out << scene.name; }

class RealmScenes : public ::testing::TestWithParam<SceneCase> {};

// The recorder's own runner, over a document whose canvases make contexts of this realm.
TEST_P(RealmScenes, MatchChromium) {
    const SceneCase& param = GetParam();
    const json& file = load(param.file);
    json input = {{"sources", file.at("sources")}, {"scenes", json::array()}};
    for (const json& scene : file.at("scenes")) {
        if (scene.at("name") == param.name) {
            input["scenes"].push_back(scene);
        }
    }
    ASSERT_EQ(input["scenes"].size(), 1u);
    RealmGl gl;
    const std::string script =
        "globalThis.navigator = {userAgent: 'tovarin'};\n"
        "const out = {textContent: ''};\n"
        "globalThis.document = {createElement: () => ({getContext: () => makeContext()}), getElementById: () => out};\n"
        "var input = " + input.dump() + ";\n" + readText(TOVARIN_WEBGL_SCENE_RUNNER) + "\nout.textContent";
    const std::string text = gl.realm->toString(gl.realm->evaluate(script, "runner.js"));
    const json ours = json::parse(text).at("scenes").at(param.name);
    const json& theirs = load(param.recording).at("scenes").at(param.name);
    const json& calls = input["scenes"][0].at("calls");
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string where = param.name + " call " + std::to_string(i) + " " + calls[i].dump() +
                                  "\n ours: " + ours[i].dump() + "\n Chromium: " + theirs[i].dump();
        EXPECT_EQ(ours[i].value("error", json()), theirs[i].value("error", json())) << where;
        EXPECT_EQ(ours[i].value("threw", json()), theirs[i].value("threw", json())) << where;
        if (calls[i].value("check", std::string()) == "error") {
            continue;
        }
        // A log's first line: the reference browser's compiler goes on to errors that follow from it.
        if (calls[i].value("check", std::string()) == "firstLine") {
            const auto firstLine = [](const json& entry) {
                const std::string text = entry.value("result", json("")).get<std::string>();
                return text.substr(0, text.find('\n'));
            };
            EXPECT_EQ(firstLine(ours[i]), firstLine(theirs[i])) << where;
            continue;
        }
        EXPECT_TRUE(test::sameAnswer(ours[i].value("result", json()), theirs[i].value("result", json()), false)) << where;
        EXPECT_TRUE(test::sameAnswer(ours[i].value("output", json()), theirs[i].value("output", json()), true)) << where;
    }
}

std::vector<SceneCase> sceneCases() {
    std::vector<SceneCase> cases;
    for (const auto& [file, recording] :
         {std::pair{TOVARIN_WEBGL_SCENES, TOVARIN_WEBGL_SCENE_RECORDING},
          std::pair{TOVARIN_WEBGL_REALM_SCENES, TOVARIN_WEBGL_REALM_RECORDING},
          std::pair{TOVARIN_WEBGL_LIMIT_SCENES, TOVARIN_WEBGL_LIMIT_RECORDING},
          std::pair{TOVARIN_WEBGL_HOSTILE_SCENES, TOVARIN_WEBGL_HOSTILE_RECORDING},
          std::pair{TOVARIN_WEBGL_BOUNDS_SCENES, TOVARIN_WEBGL_BOUNDS_RECORDING},
          std::pair{TOVARIN_WEBGL_LOOP_SCENES, TOVARIN_WEBGL_LOOP_RECORDING},
          std::pair{TOVARIN_WEBGL_LOST_SCENES, TOVARIN_WEBGL_LOST_RECORDING},
          std::pair{TOVARIN_WEBGL_SHADER_RULE_SCENES, TOVARIN_WEBGL_SHADER_RULE_RECORDING},
          std::pair{TOVARIN_WEBGL_UPLOAD_SCENES, TOVARIN_WEBGL_UPLOAD_RECORDING}}) {
        for (const json& scene : load(file).at("scenes")) {
            cases.push_back({file, recording, scene.at("name").get<std::string>()});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Recorded, RealmScenes, ::testing::ValuesIn(sceneCases()),
                         [](const auto& info) { return info.param.name; });

// A program and a buffer set up once; each frame then sets state, uniforms and draws.
constexpr const char* kFrameSetup = R"(
var gl = makeContext();
var shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
var program = gl.createProgram();
gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;\nuniform mat4 m;\nvoid main() { gl_Position = m * vec4(p, 0.0, 1.0); }\n'));
gl.attachShader(program, shader(gl.FRAGMENT_SHADER, '#version 300 es\nprecision mediump float;\nuniform vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n'));
gl.linkProgram(program);
var buffer = gl.createBuffer();
gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
var matrix = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
function frame(i) {
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error('not linked');
  const p = gl.getAttribLocation(program, 'p');
  const m = gl.getUniformLocation(program, 'm');
  const c = gl.getUniformLocation(program, 'c');
  gl.viewport(0, 0, 16, 16);
  gl.clearColor(0, 0, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  gl.enable(gl.BLEND);
  if (!gl.isEnabled(gl.BLEND) || gl.getParameter(gl.DEPTH_FUNC) !== gl.LESS) throw new Error('shadow');
  gl.getParameter(gl.UNPACK_ALIGNMENT);
  gl.useProgram(program);
  gl.uniformMatrix4fv(m, false, matrix);
  gl.uniform4f(c, i / 100, 1, 0, 1);
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferSubData(gl.ARRAY_BUFFER, 0, new Float32Array([-1, -1]));
  gl.enableVertexAttribArray(p);
  gl.vertexAttribPointer(p, 2, gl.FLOAT, false, 0, 0);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  gl.disable(gl.BLEND);
}
frame(0);
)";

TEST(RealmDispatch, SteadyFramesWaitForNothing) {
    RealmGl gl;
    ASSERT_EQ(gl.run(kFrameSetup), "undefined");
    const std::uint64_t before = gl.binding->waitedCalls();
    ASSERT_EQ(gl.run("for (let i = 1; i <= 30; ++i) frame(i); 'drawn'"), "drawn");
    EXPECT_EQ(gl.binding->waitedCalls(), before);
    EXPECT_EQ(gl.run("gl.getError()"), "0");
}

// A small sub-range of a view larger than the ring travels alone and is not waited for.
TEST(RealmDispatch, SubRangesOfLargeViewsArePostedAlone) {
    RealmGl gl(4096);
    ASSERT_EQ(gl.run("var gl = makeContext(); var big = new Float32Array(65536);"
                     "big.set([1.5, 2.5, 3.5, 4.5], 1000);"
                     "gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());"
                     "gl.bufferData(gl.ARRAY_BUFFER, 32, gl.DYNAMIC_DRAW); gl.getError();"),
              "0");
    const std::uint64_t before = gl.binding->waitedCalls();
    ASSERT_EQ(gl.run("gl.bufferSubData(gl.ARRAY_BUFFER, 4, big, 1000, 4); big.fill(7); 'posted'"), "posted");
    EXPECT_EQ(gl.binding->waitedCalls(), before);
    EXPECT_EQ(gl.run("const back = new Float32Array(8); gl.getBufferSubData(gl.ARRAY_BUFFER, 0, back);"
                     "[gl.getError(), back.join()].join(' ')"),
              "0 0,1.5,2.5,3.5,4.5,0,0,0");
    // The whole view still goes in place, waited for, when no range is selected.
    const std::uint64_t whole = gl.binding->waitedCalls();
    ASSERT_EQ(gl.run("gl.bufferData(gl.ARRAY_BUFFER, big, gl.STATIC_DRAW); 'whole'"), "whole");
    EXPECT_EQ(gl.binding->waitedCalls(), whole + 1);
}

// The per-frame memory reading takes what the GL thread published and never waits.
TEST(RealmDispatch, MemoryTelemetryReadsWhatTheGlSidePublished) {
    RealmGl gl;
    ASSERT_EQ(gl.run("var gl = makeContext(); gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());"
                     "gl.bufferData(gl.ARRAY_BUFFER, 4096, gl.STATIC_DRAW); 'sized'"),
              "sized");
    const std::uint64_t before = gl.binding->waitedCalls();
    (void)gl.binding->guestGpuMemoryTelemetry();
    (void)gl.binding->guestGpuMemoryTelemetry();
    EXPECT_EQ(gl.binding->waitedCalls(), before);
    ASSERT_EQ(gl.run("gl.getError()"), "0");
    const MemoryTelemetry figures = gl.binding->guestGpuMemoryTelemetry();
    EXPECT_EQ(figures.bufferBytes, 4096u);
    EXPECT_EQ(figures.textureBytes, gl.sessions.at(0)->drawingBufferBytes());
}

TEST(RealmDispatch, LoseAndRestoreThroughTheExtension) {
    RealmGl gl;
    ASSERT_EQ(gl.run("var gl = makeContext(); var ext = gl.getExtension('WEBGL_lose_context');"
                     "[ext === gl.getExtension('webgl_lose_context'), gl.isContextLost()].join()"),
              "true,false");
    ASSERT_EQ(gl.run("gl.clearDepth(0.5); ext.loseContext(); 'lost'"), "lost");
    EXPECT_TRUE(gl.dispatch().contextLostKnown());
    EXPECT_EQ(gl.run("[gl.isContextLost(), gl.getError(), gl.getError(), gl.getParameter(gl.DEPTH_CLEAR_VALUE)].join()"),
              "true,37442,0,");
    gl.sessions.at(0)->allowRestoration(true);
    EXPECT_EQ(gl.run("ext.restoreContext(); [gl.isContextLost(), gl.getError()].join()"), "false,0");
    const std::uint64_t before = gl.binding->waitedCalls();
    EXPECT_EQ(gl.run("gl.getParameter(gl.DEPTH_CLEAR_VALUE)"), "1");
    EXPECT_EQ(gl.binding->waitedCalls(), before);
}

// A page's calls while the GL thread is held past its deadline (a driver slowed by load): the
// waited call meets the deadline and the context is lost; it and every call after it answer as a
// lost context does, none throws, and getError reports the loss once, as Chromium after
// WEBGL_lose_context (realm/chromium-lost-scenes.json). The teardown meets the held thread too.
// Many rounds, the GL thread held by an event released at the end of each, never by a sleep.
TEST(RealmDispatch, CallsMeetingAGlThreadPastItsDeadlineAnswerAsLost) {
    const json& lostCalls = load(TOVARIN_WEBGL_LOST_RECORDING).at("scenes").at("everyMethodOfALostContext");
    const auto loss = std::find_if(lostCalls.begin(), lostCalls.end(),
                                   [](const json& entry) { return entry.value("error", 0) == 37442; });
    ASSERT_NE(loss, lostCalls.end());
    const std::string lossErrors = std::to_string(loss->at("error").get<int>()) + "," +
                                   std::to_string(std::next(loss)->at("error").get<int>());
    struct Case {
        const char* name;
        const char* waited; // the call that meets the deadline; empty: the teardown does
    };
    const Case cases[] = {
        {"readPixels", "gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));"},
        {"draw then finish",
         "gl.clear(gl.COLOR_BUFFER_BIT); gl.drawArrays(gl.TRIANGLES, 0, 3); gl.finish();"},
        {"getParameter", "gl.getParameter(gl.VIEWPORT);"},
        {"createShader", "const w = gl.createShader(gl.FRAGMENT_SHADER); gl.attachShader(program, w);"},
        {"linkProgram status", "gl.linkProgram(program); gl.getProgramParameter(program, gl.LINK_STATUS);"},
        {"teardown", ""},
    };
    constexpr int kRounds = 4;
    for (const Case& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            auto release = std::make_shared<std::promise<void>>();
            std::shared_future<void> released = release->get_future().share();
            {
                RealmGl gl;
                ASSERT_EQ(gl.run("var gl = makeContext(); var program = gl.createProgram(); 'made'"), "made");
                GlCommandQueue& queue = *gl.sessions.at(0)->commandQueue();
                queue.setWaitDeadline(std::chrono::milliseconds(20));
                auto holding = std::make_shared<std::promise<void>>();
                std::future<void> held = holding->get_future();
                queue.post(0, [&] {
                    return GlCommandQueue::Job([released, holding] {
                        holding->set_value();
                        released.wait();
                    });
                });
                held.wait();
                if (*c.waited != '\0') {
                    EXPECT_EQ(
                        gl.run(std::string(c.waited) +
                               "const v = gl.createShader(gl.VERTEX_SHADER); gl.attachShader(program, v);"
                               "gl.shaderSource(v, 'x'); gl.compileShader(v); gl.useProgram(program);"
                               "[gl.isContextLost(), gl.getError(), gl.getError(),"
                               " Object.prototype.toString.call(v), gl.getParameter(gl.VIEWPORT)].join()"),
                        "true," + lossErrors + ",[object WebGLShader],");
                }
            }
            release->set_value();
        }
    }
}

// A batched operation charges its argument words against the ring's byte budget, and nothing more.
TEST(RealmDispatch, BatchedOperationsChargeTheirArgumentWords) {
    struct Case {
        std::uint64_t queueBytes;
        const char* call;
        const char* answer;
    };
    for (const Case& c : {Case{39, "gl.blitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, gl.COLOR_BUFFER_BIT, gl.NEAREST)",
                               "Error: GL command exceeds queue capacity"},
                          Case{40, "gl.blitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, gl.COLOR_BUFFER_BIT, gl.NEAREST)", "posted"},
                          Case{15, "gl.viewport(0, 0, 16, 16)", "Error: GL command exceeds queue capacity"},
                          Case{16, "gl.viewport(0, 0, 16, 16)", "posted"},
                          Case{1, "gl.flush()", "posted"}}) {
        RealmGl gl(c.queueBytes);
        EXPECT_EQ(gl.run(std::string("var gl = makeContext(); ") + c.call + "; gl.getError(); 'posted'"), c.answer)
            << c.call << " with " << c.queueBytes << " bytes";
    }
    RealmGl gl;
    ASSERT_EQ(gl.run("var gl = makeContext(); 'made'"), "made");
    const std::array<std::byte, 4> block{};
    EXPECT_THROW(gl.dispatch().replay(static_cast<gpvgl::Op>(0), block), std::logic_error);
    EXPECT_THROW(gl.dispatch().replay(static_cast<gpvgl::Op>(gpvgl::kOpCount + 1), block), std::logic_error);
}

// Extension methods are defined once, on the extension's prototype, the first time one is handed out.
TEST(RealmDispatch, ExtensionsComeWithTheirMethods) {
    RealmGl gl;
    ASSERT_EQ(gl.run("var gl = makeContext(); var ext = gl.getExtension('EXT_clip_control');"
                     "ext === null ? 'absent' : typeof ext"),
              "object")
        << "the GL side offers EXT_clip_control on llvmpipe";
    EXPECT_EQ(
        gl.run("var own = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(ext), 'clipControlEXT');"
               "[typeof own.value, own.value.length, own.enumerable, own.writable,"
               " gl.getExtension('ext_CLIP_control') === ext, ext.clipControlEXT === own.value,"
               " makeContext().getExtension('EXT_clip_control').clipControlEXT === own.value].join()"),
        "function,2,true,true,true,true,true");
    EXPECT_EQ(gl.run("ext.clipControlEXT(ext.LOWER_LEFT_EXT)"), "TypeError: clipControlEXT: not enough arguments");
    EXPECT_EQ(gl.run("gl.getExtension()"), "TypeError: WebGL2RenderingContext.getExtension: not enough arguments");
    EXPECT_EQ(gl.run("gl.getExtension('no_such_extension')"), "null");
}

// What a context, an object and an extension hold of their own, against Chromium's: nothing, since
// constants, attributes and methods live on their prototypes (a context made no faster for it).
TEST(RealmDispatch, InstancesHoldNothingOfTheirOwnAsInChromium) {
    const json& expected = load(TOVARIN_WEBGL_CHROMIUM_EXPECTATIONS).at("ownProperties");
    RealmGl gl;
    const std::string answer = gl.run(
        "var gl = makeContext(); var lose = gl.getExtension('WEBGL_lose_context');"
        "var clip = gl.getExtension('EXT_clip_control');"
        "var anisotropic = gl.getExtension('EXT_texture_filter_anisotropic');"
        "var prototype = (name) => Object.getOwnPropertyDescriptor(WebGL2RenderingContext.prototype, name);"
        "JSON.stringify({context: Object.getOwnPropertyNames(gl), texture: "
        "Object.getOwnPropertyNames(gl.createTexture()),"
        " loseContext: Object.getOwnPropertyNames(lose),"
        " loseContextPrototype: Object.getOwnPropertyNames(Object.getPrototypeOf(lose)).sort(),"
        " clipControl: clip && Object.getOwnPropertyNames(clip),"
        " anisotropic: anisotropic && Object.getOwnPropertyNames(anisotropic), constant: "
        "prototype('TEXTURE_2D'),"
        " drawingBufferWidth: [typeof prototype('drawingBufferWidth').get, "
        "prototype('drawingBufferWidth').enumerable,"
        "   prototype('drawingBufferWidth').configurable]})");
    const json ours = json::parse(answer, nullptr, false);
    ASSERT_TRUE(ours.is_object()) << answer;
    for (const auto& [key, value] : expected.items()) {
        if (value.is_null() || ours.at(key).is_null()) {
            continue; // an extension one side does not offer
        }
        EXPECT_EQ(ours.at(key), value) << key;
    }
    EXPECT_EQ(gl.run("gl.TEXTURE_2D = 1; [gl.TEXTURE_2D, lose.loseContext === makeContext().getExtension("
                     "'WEBGL_lose_context').loseContext].join()"),
              "3553,true");
}

// Buffers, textures and renderbuffers are charged against the context's budget and the process's
// before GL allocates; what is deleted or goes with its context is given back.
TEST(RealmMemoryBudget, AllocationsPastTheBudgetsAreOutOfMemory) {
    RealmGl gl(8 * 1024 * 1024, 1 << 20);
    ASSERT_EQ(gl.run("var gl = makeContext(); var b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b);"
                     "var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
                     "var r = gl.createRenderbuffer(); gl.bindRenderbuffer(gl.RENDERBUFFER, r);"
                     "var step = (f) => { f(); const e = gl.getError(); return e === gl.OUT_OF_MEMORY ? 'oom' : String(e); };"
                     "'made'"),
              "made");
    struct Case {
        const char* call;
        const char* answer;
    };
    for (const Case& c : {
             Case{"gl.bufferData(gl.ARRAY_BUFFER, 786432, gl.STATIC_DRAW)", "0"},
             Case{"gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 512, 256, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)", "oom"},
             Case{"gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, 512, 256)", "oom"},
             Case{"gl.renderbufferStorage(gl.RENDERBUFFER, gl.RGBA8, 512, 256)", "oom"},
             Case{"gl.bufferData(gl.ARRAY_BUFFER, new Uint8Array(1048577), gl.STATIC_DRAW)", "oom"},
             // A store replaced counts once: the buffer's own bytes make room for its new store.
             Case{"gl.bufferData(gl.ARRAY_BUFFER, 1048576, gl.STATIC_DRAW)", "0"},
             Case{"gl.bufferData(gl.ARRAY_BUFFER, 128, gl.STATIC_DRAW)", "0"},
             Case{"gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 512, 512, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)", "oom"},
             Case{"gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 512, 511, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)", "0"},
             Case{"gl.deleteTexture(t); t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t)", "0"},
             Case{"gl.renderbufferStorage(gl.RENDERBUFFER, gl.RGBA8, 512, 511)", "0"},
         }) {
        EXPECT_EQ(gl.run(std::string("step(() => { ") + c.call + "; })"), c.answer) << c.call;
    }
    // Copied images and compressed images from the unpack buffer are charged before GL allocates
    // them: the refused ones are far larger than the process could hold.
    ASSERT_EQ(gl.run("gl.deleteRenderbuffer(r); var s3tc = gl.getExtension('WEBGL_compressed_texture_s3tc');"
                     "gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, gl.createBuffer());"
                     "gl.bufferData(gl.PIXEL_UNPACK_BUFFER, 4096, gl.STREAM_DRAW); String(s3tc !== null && "
                     "gl.getError() === 0)"),
              "true");
    for (const Case& c : {
             Case{"gl.copyTexImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 0, 0, 16384, 16384, 0)", "oom"},
             Case{"gl.copyTexImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 0, 0, 16, 16, 0)", "0"},
             Case{"gl.compressedTexImage2D(gl.TEXTURE_2D, 0, s3tc.COMPRESSED_RGBA_S3TC_DXT5_EXT, 8192, 8192, "
                  "0, 67108864, 0)",
                  "oom"},
             Case{"gl.compressedTexImage2D(gl.TEXTURE_2D, 0, s3tc.COMPRESSED_RGBA_S3TC_DXT5_EXT, 64, 64, 0, "
                  "4096, 0)",
                  "0"},
         }) {
        EXPECT_EQ(gl.run(std::string("step(() => { ") + c.call + "; })"), c.answer) << c.call;
    }
    ASSERT_EQ(gl.run("gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, null); String(gl.getError())"), "0");
    EXPECT_EQ(gl.run("[gl.getBufferParameter(gl.ARRAY_BUFFER, gl.BUFFER_SIZE), gl.isContextLost()].join()"), "128,false");

    // The process's budget holds across contexts.
    const std::uint64_t before = processGpuMemoryBudget();
    const std::uint64_t charged = processGpuMemoryCharged();
    setProcessGpuMemoryBudget(charged + (1 << 20));
    EXPECT_EQ(gl.run("var gl2 = makeContext(); gl2.bindBuffer(gl2.ARRAY_BUFFER, gl2.createBuffer());"
                     "gl2.bufferData(gl2.ARRAY_BUFFER, 1048576, gl2.STATIC_DRAW); String(gl2.getError())"),
              "0");
    EXPECT_EQ(gl.run("gl.bufferData(gl.ARRAY_BUFFER, 1024, gl.STATIC_DRAW); gl.getError() === gl.OUT_OF_MEMORY"), "true");
    EXPECT_EQ(gl.run("gl2.bufferData(gl2.ARRAY_BUFFER, 0, gl2.STATIC_DRAW); gl2.getError();"
                     "gl.bufferData(gl.ARRAY_BUFFER, 1024, gl.STATIC_DRAW); String(gl.getError())"),
              "0");
    setProcessGpuMemoryBudget(before);
}

long statusKibibytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

// ThreadSanitizer keeps four bytes of shadow for every byte the program touches.
#if defined(__SANITIZE_THREAD__)
constexpr long kResidentPerStoreByte = 5;
#else
constexpr long kResidentPerStoreByte = 1;
#endif

// Stores past every limit are refused before anything is allocated, and a new store is zeroed
// without a copy of its size: the process's peak grows by the store alone. In a child process, as
// these once took the process down.
TEST(RealmMemoryBudgetDeathTest, HugeStoresLeaveTheProcessAliveAndSmall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RealmGl gl;
            (void)gl.run("var gl = makeContext(); gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer()); gl.getError()");
            const long before = statusKibibytes("VmRSS:");
            const std::string answer = gl.run(
                "var errors = [];"
                "for (const size of [2 ** 31, 2 ** 34, 2 ** 40, 256 * 1024 * 1024]) {"
                "  gl.bufferData(gl.ARRAY_BUFFER, size, gl.STATIC_DRAW); errors.push(gl.getError());"
                "}"
                "var back = new Uint8Array(4); gl.getBufferSubData(gl.ARRAY_BUFFER, 256 * 1024 * 1024 - 4, back);"
                "errors.join() + ' ' + back.join() + ' ' + gl.getError()");
            const long grown = statusKibibytes("VmHWM:") - before;
            std::fprintf(stderr, "%s grown %s\n", answer.c_str(), grown < (256 * kResidentPerStoreByte + 96) * 1024 ? "bounded" : "unbounded");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "1282,1282,1282,0 0,0,0,0 0 grown bounded");
}

// Shaders whose expressions or macro expansions grow past every limit are refused before the
// driver's compiler, which they once crashed. In a child process.
TEST(RealmShaderLimitsDeathTest, ExpressionBombsAreRefusedAndTheProcessLives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const json& sources = load(TOVARIN_WEBGL_LIMIT_SCENES).at("sources");
    EXPECT_EXIT(
        {
            RealmGl gl;
            std::string answers;
            for (const char* name : {"longSum", "macroTerms", "macroBomb"}) {
                answers += gl.run("var gl = makeContext(); var s = gl.createShader(gl.FRAGMENT_SHADER);"
                                  "gl.shaderSource(s, " + sources.at(name).dump() + "); gl.compileShader(s);"
                                  "String(gl.getShaderParameter(s, gl.COMPILE_STATUS))") + " ";
            }
            std::fprintf(stderr, "%s\n", answers.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "false false false");
}

// GPU work that never ends: the realm waits for the GL thread no longer than the queue's deadline,
// then the context is lost for good and the realm goes on; a process with such a GL thread still
// exits. In a child process, as these once hung the process.
TEST(RealmGlDeadlineDeathTest, WorkThatNeverEndsLosesTheContext) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RealmGl gl;
            (void)gl.realm->evaluate(readText(TOVARIN_WEBGL_HANG_SCRIPT), "hangs.js");
            (void)gl.run(
                "var gl = makeContext(); var other = makeContext(); var made = foreverProgram(gl); 'made'");
            // The short deadline is the endless draw's alone: the contexts' making, the program's
            // link and the other context's work may outlast it on a loaded machine.
            gl.sessions[0]->commandQueue()->setWaitDeadline(std::chrono::seconds(1));
            const auto start = std::chrono::steady_clock::now();
            const std::string forever = gl.run("JSON.stringify(foreverDraw(gl, made))");
            // Instances past all reason over a one-element instanced attribute stop where it does:
            // no wait, no loss (Chromium: realm/bounds-scenes.json).
            const std::string instances = gl.run(
                "var p = other.createProgram(); var sh = (t, s) => { const x = other.createShader(t);"
                " other.shaderSource(x, s); other.compileShader(x); other.attachShader(p, x); };"
                "sh(other.VERTEX_SHADER, '#version 300 es\\nin float k;\\nvoid main() { gl_Position = vec4(k); gl_PointSize = 1.0; }\\n');"
                "sh(other.FRAGMENT_SHADER, '#version 300 es\\nprecision mediump float;\\nout vec4 o;\\nvoid main() { o = vec4(1.0); }\\n');"
                "other.linkProgram(p); other.useProgram(p);"
                "other.bindBuffer(other.ARRAY_BUFFER, other.createBuffer());"
                "other.bufferData(other.ARRAY_BUFFER, new Float32Array([0.5]), other.STATIC_DRAW);"
                "other.enableVertexAttribArray(0); other.vertexAttribPointer(0, 1, other.FLOAT, false, 0, 0);"
                "other.vertexAttribDivisor(0, 1); other.drawArraysInstanced(other.POINTS, 0, 1, 2147483647);"
                "var back = new Uint8Array(4); other.readPixels(0, 0, 1, 1, other.RGBA, other.UNSIGNED_BYTE, back);"
                "[other.isContextLost(), other.getError(), other.getError()].join()");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%s %s %s\n", forever.c_str(), instances.c_str(), seconds < 10 ? "in-time" : "late");
            // A later frame of the same realm still runs, and the process ends as usual.
            std::fprintf(stderr, "%s\n", gl.run("1 + 1").c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":\\[37442,0\\]\\} false,0,0 "
        "in-time\n2");
}

// The realm's watchdog ending the script that waits on a read-back of endless work ends the wait
// too: the thread is not held to the GL deadline, far longer here, for script that is over.
TEST(RealmGlDeadlineDeathTest, TheWatchdogEndsAReadBackOfWorkThatNeverEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr auto kWatchdog = std::chrono::milliseconds(500);
            RealmGl gl;
            (void)gl.realm->evaluate(readText(TOVARIN_WEBGL_HANG_SCRIPT), "hangs.js");
            (void)gl.run("var gl = makeContext(); var made = foreverProgram(gl); 'made'");
            // Only the draw's read-back runs under the short watchdog: a context made, or a program
            // linked, on a loaded machine (a sanitizer's) can take longer than it.
            gl.realm->setWatchdogTimeout(kWatchdog);
            const auto deadline = std::chrono::seconds(60);
            gl.sessions[0]->commandQueue()->setWaitDeadline(deadline);
            const auto start = std::chrono::steady_clock::now();
            std::string ended = "not ended";
            try {
                (void)gl.run("JSON.stringify(foreverDraw(gl, made))");
            } catch (const std::exception& error) {
                ended = error.what();
            }
            const auto took = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "%s: %s %s\n", ended.c_str(), took < deadline / 4 ? "in-time" : "late",
                         gl.sessions[0]->commandQueue()->isStalled() ? "given-up" : "kept");
            // The given-up GL thread still runs the endless shader: the libraries' exit handlers
            // would free what it uses (the process's exit is not what this test is about).
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "JavaScript execution exceeded its time limit: in-time given-up");
}

// A fragment shader that loops for ever, while another context has drawn: at the deadline the
// looping context is lost and its loops end, so the rasteriser every context shares is free at once:
// the other context and a new one draw, and the lost one is restored and draws again. In a child
// process, as the rasteriser once stayed busy until the process ended.
TEST(RealmGlDeadlineDeathTest, AnEndlessFragmentShaderEndsAndItsContextComesBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RealmGl gl;
            (void)gl.realm->evaluate(readText(TOVARIN_WEBGL_HANG_SCRIPT), "hangs.js");
            (void)gl.run("var gl = makeContext(); var other = makeContext(); var lose = "
                         "gl.getExtension('WEBGL_lose_context');"
                         "function cleared(c, r) { c.clearColor(r, 0, 1, 1); c.clear(c.COLOR_BUFFER_BIT);"
                         "  var p = new Uint8Array(4); c.readPixels(0, 0, 1, 1, c.RGBA, c.UNSIGNED_BYTE, p);"
                         "  return [p.join(' '), c.isContextLost(), c.getError()].join(); }"
                         "other.clearColor(0, 1, 0, 1); other.clear(other.COLOR_BUFFER_BIT);"
                         "var made = foreverProgram(gl); 'made'");
            // The short deadline is the endless draw's alone: the program's link, and the other
            // contexts' draws after the loss (they wait for the rasteriser they share, which a
            // loaded machine frees later), may outlast it.
            gl.sessions[0]->commandQueue()->setWaitDeadline(std::chrono::seconds(1));
            const auto start = std::chrono::steady_clock::now();
            std::string answers = gl.run("JSON.stringify(foreverDraw(gl, made))");
            answers += " " + gl.run("cleared(other, 1)");
            (void)gl.run("var fresh = makeContext(); 'made'");
            answers += " " + gl.run("cleared(fresh, 0)");
            // The lost context's GL thread is back from GL well within the deadline it declares.
            const auto limit =
                std::chrono::steady_clock::now() + gl.sessions[0]->commandQueue()->waitDeadline() * 5;
            while (!gl.sessions[0]->restorationReady() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            answers += " " + gl.run("lose.restoreContext(); cleared(gl, 1)");
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%s %s\n", answers.c_str(), seconds < 10 ? "in-time" : "late");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":\\[37442,0\\]\\} "
        "255 0 255 255,false,0 0 0 255 255,false,0 255 0 255 255,false,0 in-time");
}

// The endless loop written inside macros or put together by them, or with a condition that declares
// a variable, ends as the plain one does: each
// context is lost at the deadline and the other context draws at once; a header a macro writes for a
// loop and for other code is refused at compile; a new context draws. In a child process, as the rasteriser
// once stayed busy until the process ended.
TEST(RealmGlDeadlineDeathTest, EndlessLoopsWrittenThroughMacrosEndToo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RealmGl gl;
            (void)gl.realm->evaluate(readText(TOVARIN_WEBGL_HANG_SCRIPT), "hangs.js");
            (void)gl.run("var other = makeContext();"
                         "function cleared(c, r) { c.clearColor(r, 0, 1, 1); c.clear(c.COLOR_BUFFER_BIT);"
                         "  var p = new Uint8Array(4); c.readPixels(0, 0, 1, 1, c.RGBA, c.UNSIGNED_BYTE, p);"
                         "  return [p.join(' '), c.isContextLost(), c.getError()].join(); } 'made'");
            const auto start = std::chrono::steady_clock::now();
            std::string answers;
            for (const char* form :
                 {"header", "functionLike", "keyword", "continuedThenUndefined", "declaringCondition"}) {
                (void)gl.run(
                    std::string(
                        "var c = makeContext(); var made = foreverProgram(c, foreverMacroFragments.") +
                    form + "); 'made'");
                // The short deadline is the endless draw's alone: the program's link, and the other
                // context's draw after the loss (it waits for the rasteriser they share, which a
                // loaded machine frees later), may outlast it.
                gl.sessions.back()->commandQueue()->setWaitDeadline(std::chrono::seconds(1));
                answers += std::string(form) + " " + gl.run("JSON.stringify(foreverDraw(c, made))");
                answers += " " + gl.run("cleared(other, 1)") + "\n";
            }
            answers += "refused " + gl.run("var c = makeContext(); JSON.stringify(foreverShader(c, "
                                           "unboundableMacroFragment))") + "\n";
            answers += "fresh " + gl.run("var fresh = makeContext(); cleared(fresh, 0)") + "\n";
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%s%s\n", answers.c_str(), seconds < 30 ? "in-time" : "late");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "header \\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":\\[37442,0\\]\\} "
        "255 0 255 255,false,0\n"
        "functionLike \\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":\\[37442,0\\]\\} "
        "255 0 255 255,false,0\n"
        "keyword \\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":\\[37442,0\\]\\} "
        "255 0 255 255,false,0\n"
        "continuedThenUndefined \\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":"
        "\\[37442,0\\]\\} 255 0 255 255,false,0\n"
        "declaringCondition \\{\"linked\":true,\"pixels\":\\[7,7,7,7\\],\"lost\":true,\"errors\":"
        "\\[37442,0\\]\\} 255 0 255 255,false,0\n"
        "refused \\{\"linked\":false,.*\"lost\":false,\"errors\":\\[1282,0\\]\\}\n"
        "fresh 0 0 255 255,false,0\n"
        "in-time");
}

// Objects the script deletes reach the binding as retired once the GL side lets them go.
TEST(RealmDispatch, DeletedObjectsRetireAfterTheNextWait) {
    RealmGl gl;
    ASSERT_EQ(gl.run("var gl = makeContext(); var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
                     "gl.getError()"),
              "0");
    const std::uint64_t held = gl.binding->retainedObjectCount();
    ASSERT_EQ(gl.run("gl.deleteTexture(t); [gl.getError(), gl.isTexture(t)].join()"), "0,false");
    EXPECT_LT(gl.binding->retainedObjectCount(), held);
    EXPECT_TRUE(gl.dispatch().takeRetiredObjects().empty()); // the binding took them after the wait
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

// The realm side's records of the levels uploads define, read without waiting for the GL thread.
TEST(RealmLevelRecords, DefiningCallsRecordAndStorageStartsAfresh) {
    RealmGl gl;
    ASSERT_EQ(gl.run("var gl = makeContext(); var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
                     "gl.texImage2D(gl.TEXTURE_2D, 30, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);"
                     "gl.texImage2D(gl.TEXTURE_2D, 31, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);"
                     "gl.texImage2D(gl.TEXTURE_2D, -1, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);"
                     "gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 5, 3, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);"
                     "gl.texImage2D(gl.TEXTURE_2D, 1, gl.RGBA, 9, 9, 0, gl.RGBA, gl.UNSIGNED_BYTE, 0);"
                     "gl.texImage2D(gl.TEXTURE_2D, 2, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE,"
                     "  new ImageData(new Uint8ClampedArray(24), 3, 2)); 'ok'"),
              "ok");
    ThreadedAngleDispatch& d = gl.dispatch();
    const std::uint32_t texture = d.sourceTexture(GL_TEXTURE_2D);
    ASSERT_NE(texture, 0u);
    EXPECT_TRUE(d.sourceLevel(texture, GL_TEXTURE_2D, 30));
    EXPECT_FALSE(d.sourceLevel(texture, GL_TEXTURE_2D, 31));
    EXPECT_FALSE(d.sourceLevel(texture, GL_TEXTURE_2D, -1));
    EXPECT_EQ(d.sourceLevel(texture, GL_TEXTURE_2D, 0), (SourceDestinationLevel{5, 3, GL_RGBA, GL_UNSIGNED_BYTE}));
    // The unpack-buffer form records even though GL refuses it (no buffer is bound).
    EXPECT_EQ(d.sourceLevel(texture, GL_TEXTURE_2D, 1), (SourceDestinationLevel{9, 9, GL_RGBA, GL_UNSIGNED_BYTE}));
    // A texture source records its own extent.
    EXPECT_EQ(d.sourceLevel(texture, GL_TEXTURE_2D, 2), (SourceDestinationLevel{3, 2, GL_RGBA8, GL_UNSIGNED_BYTE}));
    // Levels 31 and -1 are GL's INVALID_VALUE, the unbound unpack buffer INVALID_OPERATION.
    EXPECT_EQ(gl.run("[gl.getError(), gl.getError(), gl.getError()].join(',')"), "1281,1282,0");
    // A compressed level forgets its record; storage forgets every record before it writes its own.
    EXPECT_EQ(gl.run("gl.compressedTexImage2D(gl.TEXTURE_2D, 0, 0x9274, 4, 4, 0, new Uint8Array(8)); 'ok'"), "ok");
    EXPECT_FALSE(d.sourceLevel(texture, GL_TEXTURE_2D, 0));
    EXPECT_EQ(gl.run("gl.texStorage2D(gl.TEXTURE_2D, 2, gl.RGBA8, 8, 4);"
                     "gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 5, 3, 0, gl.RGBA, gl.UNSIGNED_BYTE, null); 'ok'"),
              "ok");
    EXPECT_FALSE(d.sourceLevel(texture, GL_TEXTURE_2D, 30));
    EXPECT_EQ(d.sourceLevel(texture, GL_TEXTURE_2D, 0), (SourceDestinationLevel{8, 4, GL_RGBA8, GL_UNSIGNED_BYTE}));
    EXPECT_EQ(d.sourceLevel(texture, GL_TEXTURE_2D, 1), (SourceDestinationLevel{4, 2, GL_RGBA8, GL_UNSIGNED_BYTE}));
    // Losing the context forgets them all.
    EXPECT_EQ(gl.run("gl.getExtension('WEBGL_lose_context').loseContext(); 'lost'"), "lost");
    EXPECT_FALSE(d.sourceLevel(texture, GL_TEXTURE_2D, 0));
}

// Source uploads count their CPU pixels; an ImageData read once keeps no hold on script memory.
TEST(RealmSourceUploads, ImageDataTravelsAsACopyAndIsCounted) {
    RealmGl gl;
    EXPECT_EQ(gl.run("var gl = makeContext(); var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
                     "var data = new Uint8ClampedArray(16).fill(7); var image = new ImageData(data, 2, 2);"
                     "gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);"
                     "data.fill(9);"
                     "var fb = gl.createFramebuffer(); gl.bindFramebuffer(gl.FRAMEBUFFER, fb);"
                     "gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, 0);"
                     "var out = new Uint8Array(16); gl.readPixels(0, 0, 2, 2, gl.RGBA, gl.UNSIGNED_BYTE, out);"
                     "out.join(',') + ' ' + gl.getError()"),
              "7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7 0");
    const SourceTransportSnapshot counters = gl.binding->sourceTransportCounters();
    EXPECT_EQ(counters.sourceCpuUploads, 1u);
    EXPECT_EQ(counters.sourceCpuBytes, 16u);
    // An extent that is no positive number is refused on the GL thread with INVALID_VALUE.
    EXPECT_EQ(gl.run("gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE,"
                     "  new ImageData(new Uint8ClampedArray(16), 0, 4)); String(gl.getError())"),
              "1281");
}

} // namespace
} // namespace tovarin::webgl
