// Canvas WebGL contexts in a realm with the DOM: getContext through the provider, the drawing
// buffer following the canvas, and context events with restoration at the end of a frame.

#include "three/ClassicThree.h"
#include "GuardedScript.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/Sanitizers.h"

#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <sstream>
#include <vector>

namespace tovarin::game_host {
namespace {

// The host's WebGL notes, in the order they were sent.
struct SentNotes {
    std::mutex mutex;
    std::vector<js_runtime::Diagnostic> notes;
};

js_runtime::JsRuntimeOptions runtimeOptions(const std::shared_ptr<SentNotes>& sent) {
    js_runtime::JsRuntimeOptions options;
    options.diagnosticSink = [sent](const js_runtime::Diagnostic& diagnostic) {
        if (diagnostic.moduleName == "WebGlBinding") {
            const std::lock_guard lock(sent->mutex);
            sent->notes.push_back(diagnostic);
        }
    };
    return options;
}

webgl::GuestGlSessionOptions defaultSessionOptions() {
    webgl::GuestGlSessionOptions options;
    options.attributes.antialias = false;
    return options;
}

class WebGlRealm : public ::testing::Test {
protected:
    explicit WebGlRealm(webgl::GuestGlSessionOptions options = defaultSessionOptions())
        : runtime(runtimeOptions(sent)) {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime.registerHostModule(std::make_shared<WebGlHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "game:webgl";
        realmOptions.watchdogTimeout = std::chrono::milliseconds(20'000);
        realm = runtime.createRealm(std::move(realmOptions));
        state = &realm->hostModuleState<WebGlHostModuleRealmState>(realm->hostModuleStateSlot("webgl"));
    }
    ~WebGlRealm() override {
        state->close();
        realm.reset();
    }

    std::vector<std::string> notes(std::string_view label) {
        const std::lock_guard lock(sent->mutex);
        std::vector<std::string> texts;
        for (const js_runtime::Diagnostic& note : sent->notes) {
            if (note.source == label) {
                texts.push_back(note.message);
            }
        }
        return texts;
    }

    std::shared_ptr<SentNotes> sent = std::make_shared<SentNotes>();
    std::string run(std::string_view source) { return test::runGuarded(*realm, source); }

    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    WebGlHostModuleRealmState* state = nullptr;
};

TEST_F(WebGlRealm, CanvasGivesOneWebGl2ContextOverItsSize) {
    EXPECT_EQ(run("var canvas = document.createElement('canvas'); canvas.width = 24; canvas.height = 12;"
                  "document.body.appendChild(canvas); var gl = canvas.getContext('webgl2');"
                  "[gl instanceof WebGL2RenderingContext, gl === canvas.getContext('webgl2'), gl.canvas === canvas,"
                  " canvas.getContext('2d'), gl.drawingBufferWidth, gl.drawingBufferHeight].join()"),
              "true,true,true,,24,12");
    EXPECT_EQ(state->contextCount(), 1u);
    EXPECT_EQ(run("gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.getError()"), "0");
    EXPECT_EQ(run("canvas.width = 32; [gl.drawingBufferWidth, gl.drawingBufferHeight, gl.getError()].join()"), "32,12,0");
    state->endFrame(1);
    EXPECT_EQ(run("var other = document.createElement('canvas');"
                  "[other.getContext('webgl').constructor.name, other.getContext('webgl', {alpha: false})"
                  ".getContextAttributes().alpha].join()"),
              "WebGL2RenderingContext,true");
}

TEST_F(WebGlRealm, LostContextsAreRestoredWhenThePageAsks) {
    ASSERT_EQ(run("var canvas = document.createElement('canvas'); var gl = canvas.getContext('webgl2');"
                  "var seen = [];"
                  "canvas.addEventListener('webglcontextlost', (e) => { seen.push(e.type); e.preventDefault(); });"
                  "canvas.addEventListener('webglcontextrestored', (e) => seen.push(e.type));"
                  "var ext = gl.getExtension('WEBGL_lose_context'); ext.loseContext(); gl.isContextLost()"),
              "true");
    state->endFrame(1);
    // The page prevented the lost event's default, so its request restores the context.
    EXPECT_EQ(run("ext.restoreContext(); [seen.join(' '), gl.isContextLost()].join()"), "webglcontextlost,false");
    state->endFrame(2);
    EXPECT_EQ(run("[seen.join(' '), gl.getError()].join()"), "webglcontextlost webglcontextrestored,0");
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// three.js (npm, fetched by tools/setup.sh) draws a lit, textured, shadowed scene 300 times; the
// drawing buffer matches Chromium's (three/record.sh) within rasteriser rounding.
TEST_F(WebGlRealm, ThreeSceneMatchesChromium) {
    const std::filesystem::path three = TOVARIN_THREE_BUILD;
    ASSERT_TRUE(std::filesystem::exists(three / "three.module.js")) << "run tools/setup.sh for " << three;
    const std::filesystem::path here = TOVARIN_VADI_DADI_THREE_DIR;
    (void)realm->evaluate(test::classicThree(readText(three / "three.core.js"), readText(three / "three.module.js")),
                          "three.js");
    (void)realm->evaluate(readText(here / "scene.js"), "three-scene.js");
    const std::string text = run("var canvas = document.createElement('canvas'); canvas.width = 64; canvas.height = 64;"
                                 "var drawn = threeScene(THREE, canvas, 300); JSON.stringify(drawn)");
    ASSERT_EQ(text.rfind("{", 0), 0u) << text.substr(0, 400);
    const nlohmann::json ours = nlohmann::json::parse(text);
    const nlohmann::json theirs = nlohmann::json::parse(readText(here / "chromium-three.json"));
    EXPECT_EQ(ours.at("error"), theirs.at("error"));
    // At most 1% of the pixels beyond 3 levels (edges and shadow texels), and little drift overall.
    const test::ThreeDifference difference = test::compareThree(ours, theirs);
    EXPECT_LE(difference.off, difference.pixels / 100) << difference.off << " pixels differ by more than 3 levels";
    EXPECT_LE(difference.mean, 1.0);
    // In steady state a frame of the scene waits for the GL thread not once.
    const std::uint64_t before = state->binding().waitedCalls();
    EXPECT_EQ(run("drawn.more(30); 'drawn'"), "drawn");
    EXPECT_EQ(state->binding().waitedCalls(), before);
}

// Compressed uploads reach the GL: the asset decoders' BC7, BC3 and ETC blocks of the glTF scene's
// textures decode as Chromium's software WebGL decoded them (AssetDecoders/tests/three/record.mjs),
// within a level of rounding between the two rasterisers; client bytes while an unpack buffer is
// bound, and a size the block grid does not need, are refused.
TEST_F(WebGlRealm, CompressedImagesDecodeAsInChromium) {
    const std::filesystem::path here = TOVARIN_ASSET_DECODERS_THREE_DIR;
    (void)realm->evaluate(readText(here / "blocks/decode-blocks.js"), "decode-blocks.js");
    const nlohmann::json recorded = nlohmann::json::parse(readText(here / "chromium-blocks.json"));
    int checked = 0;
    for (const auto& entry : recorded.at("entries")) {
        if (!entry.contains("blocks")) {
            continue;
        }
        const std::string name = entry.at("file").get<std::string>() + " " + entry.at("target").get<std::string>();
        const nlohmann::json image = {{"format", entry.at("format")}, {"width", entry.at("width")},
                                      {"height", entry.at("height")}, {"bytes", entry.at("blocks")}};
        EXPECT_EQ(run("var got = decodeBlocks([" + image.dump() + "])[0];"
                      "var a = fromBase64(got.pixels), b = fromBase64('" + entry.at("decoded").get<std::string>() + "'), worst = 0;"
                      "for (var i = 0; i < b.length; ++i) worst = Math.max(worst, Math.abs(a[i] - b[i]));"
                      "[got.error, a.length === b.length, worst <= 1].join()"),
                  "0,true,true")
            << name << ": " << run("worst");
        ++checked;
    }
    EXPECT_EQ(checked, 6);
    EXPECT_EQ(run("var gl = document.createElement('canvas').getContext('webgl2');"
                  "var bptc = gl.getExtension('EXT_texture_compression_bptc');"
                  "gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());"
                  "var format = bptc.COMPRESSED_RGBA_BPTC_UNORM_EXT, seen = [];"
                  "gl.compressedTexImage2D(gl.TEXTURE_2D, 0, format, 8, 8, 0, new Uint8Array(48)); seen.push(gl.getError());"
                  "gl.compressedTexImage2D(gl.TEXTURE_2D, 0, format, 8, 8, 0, new Uint8Array(64)); seen.push(gl.getError());"
                  "gl.compressedTexSubImage2D(gl.TEXTURE_2D, 0, 4, 4, 4, 4, format, new Uint8Array(16)); seen.push(gl.getError());"
                  "gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, gl.createBuffer());"
                  "gl.compressedTexImage2D(gl.TEXTURE_2D, 0, format, 8, 8, 0, new Uint8Array(64)); seen.push(gl.getError());"
                  "gl.bufferData(gl.PIXEL_UNPACK_BUFFER, 64, gl.STATIC_DRAW);"
                  "gl.compressedTexImage2D(gl.TEXTURE_2D, 0, format, 8, 8, 0, 64, 0); seen.push(gl.getError());"
                  "seen.join()"),
              "1281,0,0,1282,0");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(WebGlRealm, CanvasSizesFollowTheEglRule) {
    EXPECT_EQ(run("var c = document.createElement('canvas'); c.width = 0; c.height = 5;"
                  "var g = c.getContext('webgl2'); [g.drawingBufferWidth, g.drawingBufferHeight].join()"),
              "1,5");
    for (const char* width : {"2147483648", "1.5", "-1", "NaN", "Infinity"}) {
        EXPECT_EQ(run("var d = document.createElement('canvas'); Object.defineProperty(d, 'width', {value: " +
                      std::string(width) + "}); String(d.getContext('webgl2'))"),
                  "RangeError: Canvas dimensions must be nonnegative EGL integers")
            << width;
    }
    EXPECT_EQ(state->contextCount(), 1u);
}

TEST_F(WebGlRealm, AttributesReadAsBooleansAndAbsentOnesKeepTheModules) {
    // alpha null is false and a left-out member takes its default, also over the module's (antialias
    // off): the DOM hands an empty dictionary when the page gives none.
    EXPECT_EQ(run("var a = document.createElement('canvas').getContext('webgl2', {alpha: null, stencil: 1})"
                  ".getContextAttributes(); var b = document.createElement('canvas').getContext('webgl2')"
                  ".getContextAttributes(); [a.alpha, a.stencil, a.antialias, a.depth, b.alpha, b.antialias].join()"),
              "false,true,true,true,true,true");
}

TEST_F(WebGlRealm, ContextCreationInsideACreationIsRefused) {
    // Reading the canvas size during a creation runs the game's getter, which asks for another context.
    EXPECT_EQ(run("var inner; var c = document.createElement('canvas');"
                  "Object.defineProperty(c, 'width', {get() { try { document.createElement('canvas')"
                  ".getContext('webgl2'); inner = 'made'; } catch (e) { inner = e.name + ': ' + e.message; }"
                  " return 8; }}); [c.getContext('webgl2') !== null, inner].join()"),
              "true,InvalidStateError: Recursive WebGL context creation");
    EXPECT_EQ(state->contextCount(), 1u);
    EXPECT_NE(run("document.createElement('canvas').getContext('webgl2')"), "null");
}

TEST_F(WebGlRealm, AnUncancelledLossKeepsTheContextLost) {
    ASSERT_EQ(run("var canvas = document.createElement('canvas'); var gl = canvas.getContext('webgl2');"
                  "var seen = []; canvas.addEventListener('webglcontextlost', (e) => seen.push(e.cancelable));"
                  "var ext = gl.getExtension('WEBGL_lose_context'); ext.loseContext(); gl.isContextLost()"),
              "true");
    state->endFrame(1);
    EXPECT_EQ(run("ext.restoreContext(); seen.join()"), "true");
    state->endFrame(2);
    state->endFrame(3);
    EXPECT_EQ(run("[gl.isContextLost(), gl.drawingBufferWidth].join()"), "true,0");
}

TEST_F(WebGlRealm, OnlySixteenLostContextsAreKept) {
    // Each is lost as soon as it is made, so that no more than two are ever live.
    ASSERT_EQ(run("var canvases = [], contexts = [];"
                  "for (var i = 0; i < 17; ++i) { var c = document.createElement('canvas'); c.width = c.height = 1;"
                  " canvases.push(c); contexts.push(c.getContext('webgl2'));"
                  " if (i > 0) contexts[i].getExtension('WEBGL_lose_context').loseContext(); }"
                  "contexts.filter(g => g.isContextLost()).length"),
              "16");
    state->endFrame(1);
    EXPECT_EQ(state->contextCount(), 17u);
    EXPECT_EQ(run("var first = contexts[0].getExtension('WEBGL_lose_context'); first.loseContext();"
                  "contexts[0].isContextLost()"),
              "true");
    state->endFrame(2);
    // The first lost one in creation order is given up for good: its canvas keeps answering it, lost.
    EXPECT_EQ(state->contextCount(), 16u);
    EXPECT_EQ(run("first.restoreContext();"
                  "[canvases[0].getContext('webgl2') === contexts[0], contexts[0].isContextLost(),"
                  " contexts[0].drawingBufferWidth].join()"),
              "true,true,0");
    state->endFrame(3);
    state->endFrame(4);
    EXPECT_EQ(run("contexts[0].isContextLost()"), "true");
    EXPECT_EQ(state->contextCount(), 16u);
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

std::size_t threadCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

// 550 throwaway contexts, as feature detection makes them: the oldest live one is lost for each
// past sixteen, as in Chromium (tests/webgl-contexts/record.sh), and what it held goes at once.
TEST_F(WebGlRealm, PastSixteenLiveContextsTheOldestIsLost) {
    const std::filesystem::path here = TOVARIN_VADI_DADI_WEBGL_CONTEXTS_DIR;
    const nlohmann::json theirs = nlohmann::json::parse(readText(here / "chromium-contexts.json"));
    (void)realm->evaluate(readText(here / "contexts.js"), "contexts.js");
    const std::size_t threadsBefore = threadCount();
    ASSERT_EQ(run("document.createElement('canvas').getContext('webgl2') !== null"), "true"); // the first is costly
    const std::size_t threadsPerContext = threadCount() - threadsBefore;
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long rssBefore = statusKibibytes("VmRSS:");
    // One task, run in parts that each stay within the realm's script time limit.
    for (int part = 0; part < 11; ++part) {
        ASSERT_EQ(run("make(50); 'made'"), "made");
    }
    const std::string first = run("JSON.stringify(summary())");
    const long peakGrowth = statusKibibytes("VmHWM:") - rssBefore;
    ASSERT_EQ(first.rfind("{", 0), 0u) << first;
    EXPECT_EQ(nlohmann::json::parse(first), theirs.at("first"));
    EXPECT_EQ(state->contextCount(), 16u);
    EXPECT_LE(threadCount(), threadsBefore + 16 * threadsPerContext);
    // Sixteen live contexts' worth and what the allocator keeps of the freed ones (about 540 MB
    // here, flat from 300 contexts on), where 550 kept ones took gigabytes.
    EXPECT_LT(peakGrowth, 768L * 1024) << peakGrowth << " KiB";
    state->endFrame(1);
    const std::string later = run("JSON.stringify(later())");
    ASSERT_EQ(later.rfind("{", 0), 0u) << later;
    EXPECT_EQ(nlohmann::json::parse(later), theirs.at("later"));
    EXPECT_FALSE(notes("webgl:getContext").empty());
}

// Throwaway contexts that script drops, thirty batches of ten with a collection before each: the
// collected ones give their GL threads and memory back and count no more against the live limit,
// so the four kept contexts stay live, as in Chromium (tests/webgl-contexts/record.sh).
TEST_F(WebGlRealm, DroppedContextsAreReleasedWhenCollected) {
    const std::filesystem::path here = TOVARIN_VADI_DADI_WEBGL_CONTEXTS_DIR;
    const nlohmann::json theirs = nlohmann::json::parse(readText(here / "chromium-dropped.json"));
    (void)realm->evaluate(readText(here / "dropped.js"), "dropped.js");
    ASSERT_EQ(run("keep(4); 'kept'"), "kept");
    const std::size_t threadsKept = threadCount();
    ASSERT_EQ(run("dropBatch(10)"), "10"); // the allocator's first growth
    // What the process holds, not what the allocator keeps of freed memory: that depends on how many
    // arenas the GL threads happened to contend into.
    malloc_trim(0);
    const long rssBefore = statusKibibytes("VmRSS:");
    int made = 10;
    for (int batch = 1; batch < 30; ++batch) {
        // Each batch is a task of its own: what the previous one dropped is collectable.
        ASSERT_EQ(run("collect()"), "true");
        made += std::stoi(run("dropBatch(10)"));
        state->endFrame(static_cast<std::uint64_t>(batch));
    }
    EXPECT_EQ(made, theirs.at("made").get<int>());
    ASSERT_EQ(run("collect()"), "true");
    const std::string first = run("JSON.stringify(keptStatus())");
    ASSERT_EQ(first.rfind("{", 0), 0u) << first;
    EXPECT_EQ(nlohmann::json::parse(first), theirs.at("first"));
    state->endFrame(30);
    // The kept four and at most the last batch, which may not be collected yet; the dropped
    // contexts' GL threads are gone (sixteen live contexts kept twelve more here, and 340 MB).
    EXPECT_LE(state->contextCount(), 14u);
    EXPECT_LE(threadCount(), threadsKept + 10);
    malloc_trim(0);
    const long growth = statusKibibytes("VmRSS:") - rssBefore;
    // Not under ASan, whose quarantine keeps what was freed.
    if (!tovarin::testing::underAddressSanitizer()) {
        EXPECT_LT(growth, 192L * 1024) << growth << " KiB";
    }
    const std::string later = run("JSON.stringify(keptStatus())");
    ASSERT_EQ(later.rfind("{", 0), 0u) << later;
    EXPECT_EQ(nlohmann::json::parse(later), theirs.at("later"));
    EXPECT_TRUE(notes("webgl:getContext").empty());
}

// Small answers at a context's edges, each as Chromium gives it (WebGL/tests/edges/record.sh).
TEST_F(WebGlRealm, EdgeAnswersMatchChromium) {
    const std::filesystem::path here = TOVARIN_WEBGL_EDGES_DIR;
    const nlohmann::json theirs = nlohmann::json::parse(readText(here / "chromium-edges.json"));
    (void)realm->evaluate(readText(here / "edges.js"), "edges.js");
    const std::string text = run("JSON.stringify(edges(() => document.createElement('canvas')))");
    ASSERT_EQ(text.rfind("{", 0), 0u) << text;
    const nlohmann::json ours = nlohmann::json::parse(text);
    // Not yet as Chromium: a canvas wider than any drawing buffer gets a context whose buffer is as
    // wide as the EGL surfaces allow (4096 on Mesa), where Chromium's is as wide as its largest
    // texture.
    const std::set<std::string> differing = {"widestCanvas"};
    EXPECT_EQ(ours.value("widestCanvas", nlohmann::json()), nlohmann::json::parse("[false, 1]"));
    for (const auto& [key, value] : theirs.items()) {
        if (differing.count(key) == 0) {
            EXPECT_EQ(ours.value(key, nlohmann::json()), value) << key;
        }
    }
}

TEST_F(WebGlRealm, GlThreadReportsAtStartupThenEvery120Frames) {
    ASSERT_EQ(run("var gl = document.body.appendChild(document.createElement('canvas')).getContext('webgl2');"
                  "gl.clear(gl.COLOR_BUFFER_BIT); gl.getError()"),
              "0");
    state->endFrame(1);
    state->endFrame(1); // the same frame again passes no gate
    for (std::uint64_t frame = 2; frame <= 240; ++frame) {
        state->endFrame(frame);
    }
    const std::vector<std::string> reports = notes("webgl:gl-thread");
    ASSERT_EQ(reports.size(), 3u);
    const std::string_view prefixes[] = {"WebGL GL thread startup: frames=1 flushWaits/frame=",
                                         "WebGL GL thread steady: frames=119 flushWaits/frame=",
                                         "WebGL GL thread steady: frames=120 flushWaits/frame="};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].rfind(prefixes[i], 0), 0u) << reports[i];
        EXPECT_NE(reports[i].find(" retirementIdleTicks="), std::string::npos) << reports[i];
        EXPECT_NE(reports[i].find(" sourceGpuCopies=0 sourceCpuUploads=0 "), std::string::npos) << reports[i];
        EXPECT_NE(reports[i].find(" metalSwitchesPerCanvasFrame=[]"), std::string::npos) << reports[i];
    }
    EXPECT_TRUE(notes("webgl:presentation-timing").empty());
    state->close();
    // Nothing moved in the absent texture-source transport, so there is no final note.
    EXPECT_EQ(notes("webgl:gl-thread").size(), 3u);
}

TEST_F(WebGlRealm, TheBindingIsHandedOverUntilClosed) {
    int handed = 0;
    state->configureSourceTransport([&](webgl::WebGlBinding& binding) {
        EXPECT_EQ(&binding, &state->binding());
        ++handed;
    });
    EXPECT_EQ(state->drawingBufferBytes(), 0u);
    ASSERT_EQ(run("var c = document.createElement('canvas'); c.width = 4; c.height = 2; c.getContext('webgl2') !== null"),
              "true");
    EXPECT_GT(state->drawingBufferBytes(), 0u);
    state->close();
    state->configureSourceTransport([&](webgl::WebGlBinding&) { ++handed; });
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(state->guestGpuMemoryTelemetry(), webgl::MemoryTelemetry{});
    EXPECT_EQ(state->drawingBufferBytes(), 0u);
}

TEST(WebGlGlThreadSwitch, OnlyTheValueOneOrNoneRunsAGlThread) {
    struct Case {
        const char* value;
        bool reports;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"1", true}, Case{"true", false}, Case{"11", false}}) {
        const ScopedEnvironment environment("TOVARIN_WEBGL_GL_THREAD", c.value);
        class Realm : public WebGlRealm {
        public:
            void TestBody() override {}
            using WebGlRealm::notes;
            using WebGlRealm::run;
            using WebGlRealm::state;
        } fixture;
        ASSERT_EQ(fixture.run("var gl = document.body.appendChild(document.createElement('canvas'))"
                              ".getContext('webgl2'); gl.clear(gl.COLOR_BUFFER_BIT); gl.getError()"),
                  "0");
        fixture.state->endFrame(1);
        // The GL-thread report samples only sessions with a GL thread.
        EXPECT_EQ(fixture.notes("webgl:gl-thread").size(), c.reports ? 1u : 0u) << (c.value ? c.value : "unset");
    }
}

webgl::GuestGlSessionOptions readBackOptions() {
    webgl::GuestGlSessionOptions options = defaultSessionOptions();
    options.presentPixels = true;
    return options;
}

class WebGlReadBackRealm : public WebGlRealm {
protected:
    WebGlReadBackRealm() : WebGlRealm(readBackOptions()) {}
};

TEST_F(WebGlReadBackRealm, OnlyCanvasesInTheDocumentPresent) {
    ASSERT_EQ(run("var shown = document.body.appendChild(document.createElement('canvas')).getContext('webgl2');"
                  "var hidden = document.createElement('canvas').getContext('webgl2');"
                  "function draw() { for (var g of [shown, hidden]) { g.clearColor(1, 0, 0, 1);"
                  " g.clear(g.COLOR_BUFFER_BIT); } return [shown.getError(), hidden.getError()].join(); } draw()"),
              "0,0");
    // Frames read back on the GL thread arrive later; wait for the shown canvas's at a generous deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uint64_t frame = 0;
    const auto nextShown = [&] {
        std::vector<WebGlCanvasFrame> shown;
        while (shown.empty() && std::chrono::steady_clock::now() < deadline) {
            state->endFrame(++frame);
            shown = state->takeCanvasFrames();
            if (shown.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                (void)run("draw()");
            }
        }
        return shown;
    };
    std::vector<WebGlCanvasFrame> frames = nextShown();
    ASSERT_EQ(frames.size(), 1u);
    const std::uint64_t shownIdentity = frames[0].canvasIdentity;
    EXPECT_NE(shownIdentity, 0u);
    ASSERT_TRUE(frames[0].pixels);
    // The hidden canvas keeps its context and draws, but is never shown.
    EXPECT_EQ(run("[hidden.isContextLost(), draw()].join()"), "false,0,0");
    EXPECT_EQ(run("document.body.appendChild(hidden.canvas); shown.canvas.remove(); draw()"), "0,0");
    frames = nextShown();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].canvasIdentity, 0u);
    EXPECT_NE(frames[0].canvasIdentity, shownIdentity);
}

TEST(WebGlPresentationTiming, EveryHundredTwentiethShownFrameIsReported) {
    // Any value turns timing on; "0" also keeps the sessions inline, so each frame is read back at
    // its end of frame and none lags.
    const ScopedEnvironment environment("TOVARIN_WEBGL_GL_THREAD", "0");
    class Realm : public WebGlReadBackRealm {
    public:
        void TestBody() override {}
        using WebGlRealm::notes;
        using WebGlRealm::run;
        using WebGlRealm::state;
    } fixture;
    ASSERT_EQ(fixture.run("var gl = document.body.appendChild(document.createElement('canvas')).getContext('webgl2');"
                          "function draw() { gl.clear(gl.COLOR_BUFFER_BIT); return gl.getError(); } draw()"),
              "0");
    std::size_t shown = 0;
    for (std::uint64_t frame = 1; frame <= 240; ++frame) {
        (void)fixture.run("draw()");
        fixture.state->endFrame(frame);
        shown += fixture.state->takeCanvasFrames().size();
    }
    ASSERT_EQ(shown, 240u);
    const std::vector<std::string> reports = fixture.notes("webgl:presentation-timing");
    ASSERT_EQ(reports.size(), 2u);
    for (const std::string& report : reports) {
        EXPECT_EQ(report, "WebGL presentation: frames=120 guestLagMean=0.000 guestLagMax=0 inputSamples=0 "
                          "inputToMailboxMean=0.000ms inputToMailboxMax=0.000ms");
    }
}

} // namespace
} // namespace tovarin::game_host
