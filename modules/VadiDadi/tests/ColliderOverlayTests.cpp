// The collider overlay: what it copies of a collider source into the buffer the realm's script
// draws from, when it copies, how the buffer grows, how failures disable it, and what the system
// menu is told; last, the physics binding's own wireframe in that buffer.

#include "tovarin/game_host/ColliderOverlay.h"
#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/WebGpuHostModule.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::game_host {
namespace {

struct Vertex {
    float x, y, z;
    std::array<std::uint8_t, 4> rgba;
};
static_assert(sizeof(Vertex) == 16);

// What the test's source hands out; `calls` counts its calls.
struct ScriptedSource {
    std::vector<Vertex> vertices;
    std::size_t byteLength = std::size_t(-1); // the vertices' own length unless set
    std::uint32_t bodies = 0, characters = 0;
    bool truncated = false;
    bool throws = false;
    int calls = 0;

    std::function<ColliderDebugFrame()> source() {
        return [this] {
            ++calls;
            if (throws)
                throw std::runtime_error("the physics world is gone");
            ColliderDebugFrame frame;
            frame.vertices = vertices.data();
            frame.byteLength = byteLength != std::size_t(-1) ? byteLength : vertices.size() * sizeof(Vertex);
            frame.bodies = bodies;
            frame.characters = characters;
            frame.truncated = truncated;
            return frame;
        };
    }
    void lines(std::size_t count, std::array<std::uint8_t, 4> colour) {
        vertices.clear();
        for (std::size_t i = 0; i < count; ++i)
            vertices.push_back({float(i), float(i % 7), -float(i), colour});
    }
};

class ColliderOverlayTest : public ::testing::Test {
protected:
    ColliderOverlayTest() : host(hostSettings()), runtime(js_runtime::JsRuntimeOptions{}) {
        // The WebGPU module reads the realm's images through the DOM.
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime.registerHostModule(std::make_shared<WebGpuHostModule>(host));
        runtime.registerHostModule(std::make_shared<jolt_binding::JoltBindingHostModule>());
        runtime.registerHostModule(std::make_shared<bundle_loader::BuiltinModulesHostModule>(
            bundle_loader::BuiltinModuleSelection({jolt_binding::joltBuiltinRegistration()})));
        realm = runtime.createRealm(js_runtime::RealmOptions{});
    }
    static rhi::detail::GpuHostSettings hostSettings() {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        return settings;
    }
    WebGpuHostModuleRealmState& gpuState() {
        return realm->hostModuleState<WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
    }
    std::string run(const std::string& source) { return realm->toString(realm->evaluate(source, "test://collider.js")); }
    // Runs `expression` (a promise of a string) to its settlement, serving the GPU meanwhile.
    std::string settle(const std::string& expression) {
        run("globalThis.__done = undefined; Promise.resolve(" + expression +
            ").then(function (v) { globalThis.__done = String(v); }, function (e) { globalThis.__done = 'failed: ' + e; });");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (realm->kind(realm->global("__done")) != js_runtime::ValueKind::String) {
            if (std::chrono::steady_clock::now() > deadline)
                return "timed out";
            gpuState().session().processEvents();
            gpuState().binding().endFrame();
            (void)realm->drainMailbox();
            realm->drainMicrotasks();
        }
        return realm->toString(realm->global("__done"));
    }
    void makeWorld(const std::string& bodies) {
        run("var Jolt; __tovarinBuiltinModules.resolve('jolt-physics').exports.default().then(function (m) { Jolt = m; });");
        realm->drainMicrotasks();
        run(R"(
            var settings = new Jolt.JoltSettings();
            var layers = new Jolt.BroadPhaseLayerInterfaceTable(1, 1);
            layers.MapObjectToBroadPhaseLayer(0, new Jolt.BroadPhaseLayer(0));
            settings.mObjectLayerPairFilter = new Jolt.ObjectLayerPairFilterTable(1);
            settings.mBroadPhaseLayerInterface = layers;
            settings.mObjectVsBroadPhaseLayerFilter = new Jolt.ObjectVsBroadPhaseLayerFilterTable(layers, 1, settings.mObjectLayerPairFilter, 1);
            var jolt = new Jolt.JoltInterface(settings);
            var bodies = jolt.GetPhysicsSystem().GetBodyInterface();
            function add(shape, x, motion) {
                var cs = new Jolt.BodyCreationSettings(shape, new Jolt.RVec3(x, 0, 0), new Jolt.Quat(0, 0, 0, 1), motion, 0);
                bodies.CreateAndAddBody(cs, Jolt.EActivation_Activate);
            }
        )" + bodies);
    }
    // The buffer's four header words as script reads them.
    std::string header() {
        return run("(function () { var w = new Float64Array(__bvColliderOverlay, 0, 4); return [w[0], w[1], w[2]].join(); })()");
    }

    rhi::GpuHost host;
    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

TEST_F(ColliderOverlayTest, ARealmStartsWithAZeroedBufferOfFourThousandVertices) {
    EXPECT_EQ(run("[__bvColliderOverlayProtocolVersion, __bvColliderOverlay.byteLength,"
                  " new Uint8Array(__bvColliderOverlay).every(function (b) { return b === 0; })].join()"),
              "1,65568,true");
    EXPECT_EQ(gpuState().colliderBacking()->capacity(), 4096u);
}

TEST_F(ColliderOverlayTest, FillsCopyOncePerUpdateAndCountOnlyChangedFrames) {
    ScriptedSource source;
    source.lines(6, {80, 210, 120, 190});
    source.bodies = 2;
    ColliderOverlay overlay(source.source());
    overlay.bind(*realm, gpuState());
    // Switched off, the hook does nothing.
    overlay.update(false);
    EXPECT_EQ(run("String(__bvColliderFill())"), "null");
    EXPECT_EQ(source.calls, 0);
    EXPECT_EQ(header(), "0,0,0");

    overlay.update(true);
    EXPECT_EQ(run("[__bvColliderFill(), __bvColliderFill()].join()"), ",");
    EXPECT_EQ(source.calls, 1); // the second call of the frame copies nothing
    EXPECT_EQ(header(), "1,1,6");
    // Positions and colours in their own tables, as the source gave them.
    EXPECT_EQ(run("var b = __bvColliderOverlay, p = new Float32Array(b, 32, 18), c = new Uint8Array(b, 32 + 12 * 4096, 24);"
                  "[p[15], p[16], p[17], c[20], c[21], c[22], c[23]].join()"),
              "5,5,-5,80,210,120,190");

    const std::pair<std::function<void()>, const char*> frames[] = {
        {[] {}, "1,1,6"},                                                   // identical: no change
        {[&] { source.vertices[3].rgba[1] = 0; }, "1,2,6"},                  // one colour changed
        {[&] { source.vertices.clear(); }, "1,2,0"},                         // nothing to draw
        {[&] { source.lines(4, {1, 2, 3, 4}); }, "1,3,4"},
    };
    for (const auto& [change, want] : frames) {
        change();
        overlay.update(true);
        overlay.fill();
        EXPECT_EQ(header(), want);
    }
    // Switched off again, the buffer says the overlay is not live.
    overlay.update(false);
    EXPECT_EQ(header().substr(0, 1), "0");
}

TEST_F(ColliderOverlayTest, AFrameLargerThanTheBufferIsCutAndTheBufferGrowsAtTheNextUpdate) {
    ScriptedSource source;
    source.lines(5000, {255, 170, 60, 200});
    source.bodies = 12;
    source.characters = 3;
    ColliderOverlay overlay(source.source());
    overlay.bind(*realm, gpuState());
    overlay.update(true);
    run("var first = __bvColliderOverlay; __bvColliderFill();");
    EXPECT_EQ(header(), "1,1,4096");
    SystemMenuStatus status;
    overlay.describe(status, true);
    EXPECT_TRUE(status.colliderTruncated);
    EXPECT_EQ(status.colliderBodies, 12u);
    EXPECT_EQ(status.colliderCharacters, 3u);

    overlay.update(true);
    EXPECT_EQ(gpuState().colliderBacking()->capacity(), 8192u);
    EXPECT_EQ(run("[first.byteLength, __bvColliderOverlay.byteLength, __bvColliderOverlay === first].join()"),
              "0,131104,false");
    run("__bvColliderFill()");
    EXPECT_EQ(header(), "1,1,5000");
    status = {};
    overlay.describe(status, true);
    EXPECT_FALSE(status.colliderTruncated);
}

TEST_F(ColliderOverlayTest, ABrokenSourceDisablesTheOverlayForTheRealm) {
    struct Case {
        const char* name;
        std::function<void(ScriptedSource&)> breakIt;
    };
    const Case cases[] = {
        {"three vertices", [](ScriptedSource& s) { s.lines(3, {1, 1, 1, 1}); }},
        {"twenty bytes", [](ScriptedSource& s) { s.lines(2, {1, 1, 1, 1}); s.byteLength = 20; }},
        {"a throwing source", [](ScriptedSource& s) { s.throws = true; }},
    };
    for (const Case& c : cases) {
        ScriptedSource source;
        source.lines(2, {1, 1, 1, 1});
        ColliderOverlay overlay(source.source());
        overlay.bind(*realm, gpuState());
        overlay.update(true);
        overlay.fill();
        EXPECT_EQ(header().substr(0, 1), "1") << c.name;
        c.breakIt(source);
        overlay.update(true);
        overlay.fill();
        EXPECT_EQ(header().substr(0, 1), "0") << c.name;
        SystemMenuStatus status;
        overlay.describe(status, true);
        EXPECT_TRUE(status.colliderFailed) << c.name;
        // It stays failed: later updates neither revive it nor call the source.
        const int calls = source.calls;
        overlay.update(true);
        overlay.fill();
        EXPECT_EQ(source.calls, calls) << c.name;
        EXPECT_EQ(header().substr(0, 1), "0") << c.name;
        // A new binding starts it afresh.
        overlay.bind(*realm, gpuState());
        status = {};
        overlay.describe(status, true);
        EXPECT_FALSE(status.colliderFailed) << c.name;
    }
}

TEST_F(ColliderOverlayTest, TheMenuHearsWhetherTheOverlayIsAvailableOnAndDrawn) {
    SystemMenuStatus status;
    ColliderOverlay none;
    none.describe(status, true);
    EXPECT_EQ(status.colliderOverlay, SystemMenuStatus::Collider::Unavailable);

    ScriptedSource source;
    source.lines(2, {1, 1, 1, 1});
    ColliderOverlay overlay(source.source());
    overlay.describe(status, false);
    EXPECT_EQ(status.colliderOverlay, SystemMenuStatus::Collider::Off);
    overlay.bind(*realm, gpuState());
    overlay.update(true);
    overlay.fill();
    status = {};
    overlay.describe(status, true);
    EXPECT_EQ(status.colliderOverlay, SystemMenuStatus::Collider::On);
    EXPECT_TRUE(status.colliderWaiting); // the drawing script has not answered yet
    run("new Float64Array(__bvColliderOverlay, 24, 1)[0] = 1;");
    status = {};
    overlay.describe(status, true);
    EXPECT_FALSE(status.colliderWaiting);
    // Unbound, the menu still hears it is on, but nothing waits on a buffer.
    overlay.unbind();
    status = {};
    overlay.describe(status, true);
    EXPECT_EQ(status.colliderOverlay, SystemMenuStatus::Collider::On);
    EXPECT_FALSE(status.colliderWaiting);
    // The realm's hook outlives the overlay harmlessly.
    {
        ColliderOverlay shortLived(source.source());
        shortLived.bind(*realm, gpuState());
    }
    EXPECT_EQ(run("String(__bvColliderFill())"), "null");
}

// The physics world of the realm, as the product source gives it: a static box and a dynamic
// sphere, each line on its collider's surface, in its state's colour.
TEST_F(ColliderOverlayTest, TheProductSourceFillsThePhysicsWorldsWireframe) {
    makeWorld("add(new Jolt.BoxShape(new Jolt.Vec3(1, 2, 3), 0, null), 0, Jolt.EMotionType_Static);"
              "add(new Jolt.SphereShape(0.5, null), 5, Jolt.EMotionType_Dynamic);");
    ColliderOverlay overlay(makeProductColliderDebugSource());
    overlay.bind(*realm, gpuState());
    overlay.update(true);
    run("__bvColliderFill()");
    SystemMenuStatus status;
    overlay.describe(status, true);
    EXPECT_EQ(status.colliderBodies, 2u);
    EXPECT_EQ(status.colliderCharacters, 0u);
    EXPECT_FALSE(status.colliderTruncated);
    // Every vertex of the box lies on its surface (one coordinate at its half extent) in the
    // static colour; every vertex of the sphere 0.5 from its centre in the active colour.
    const std::string report = run(R"((function () {
        var b = __bvColliderOverlay, n = new Float64Array(b, 0, 4)[2], cap = (b.byteLength - 32) / 16;
        var p = new Float32Array(b, 32, 3 * cap), c = new Uint8Array(b, 32 + 12 * cap, 4 * cap);
        var box = 0, sphere = 0, wrong = [];
        for (var i = 0; i < n; ++i) {
            var x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2], colour = [c[4 * i], c[4 * i + 1], c[4 * i + 2], c[4 * i + 3]].join(' ');
            if (x < 2.5) {
                var onFace = Math.abs(Math.abs(x) - 1) < 1e-4 || Math.abs(Math.abs(y) - 2) < 1e-4 || Math.abs(Math.abs(z) - 3) < 1e-4;
                var inside = Math.abs(x) <= 1.0001 && Math.abs(y) <= 2.0001 && Math.abs(z) <= 3.0001;
                if (!onFace || !inside || colour !== '80 210 120 190') wrong.push([x, y, z, colour].join(' '));
                ++box;
            } else {
                var r = Math.sqrt((x - 5) * (x - 5) + y * y + z * z);
                if (Math.abs(r - 0.5) > 0.02 || colour !== '255 170 60 200') wrong.push([x, y, z, colour].join(' '));
                ++sphere;
            }
        }
        return [n % 6, box, sphere > 0, wrong.slice(0, 3).join('; ')].join('|');
    })())");
    EXPECT_EQ(report, "0|72|true|"); // a box is 12 triangles of 6 vertices
}

// A drawing script in the realm, as a game's debug view would be: it draws the buffer's line list
// with WebGPU through an orthographic camera looking down the z axis (a world unit is 8 pixels of
// a 64 × 64 target) and reads the pixels back. The static box of half extents 1 × 2 × 3 at the
// origin outlines pixels 24 to 40 across and 16 to 48 down in the static colour; the dynamic
// sphere of radius 0.5 at x = 2.5 covers pixels 48 to 56 across and 28 to 36 down in the active
// colour; nothing else is drawn.
TEST_F(ColliderOverlayTest, AScriptDrawsTheWireframeWhereTheCollidersAreInTheirColours) {
    makeWorld("add(new Jolt.BoxShape(new Jolt.Vec3(1, 2, 3), 0, null), 0, Jolt.EMotionType_Static);"
              "add(new Jolt.SphereShape(0.5, null), 2.5, Jolt.EMotionType_Dynamic);");
    ColliderOverlay overlay(makeProductColliderDebugSource());
    overlay.bind(*realm, gpuState());
    overlay.update(true);
    run(R"(
        async function drawColliders() {
            __bvColliderFill();
            var b = __bvColliderOverlay, n = new Float64Array(b, 0, 4)[2], cap = (b.byteLength - 32) / 16;
            var adapter = await navigator.gpu.requestAdapter();
            var device = await adapter.requestDevice();
            var positions = device.createBuffer({ size: 12 * n, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
            var colours = device.createBuffer({ size: 4 * n, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
            device.queue.writeBuffer(positions, 0, new Float32Array(b, 32, 3 * n));
            device.queue.writeBuffer(colours, 0, new Uint8Array(b, 32 + 12 * cap, 4 * n));
            var module = device.createShaderModule({ code:
                'struct Out { @builtin(position) p: vec4f, @location(0) c: vec4f };' +
                '@vertex fn vs(@location(0) pos: vec3f, @location(1) col: vec4f) -> Out {' +
                '  var o: Out; o.p = vec4f(pos.x / 4.0, pos.y / 4.0, 0.5, 1.0); o.c = col; return o; }' +
                '@fragment fn fs(i: Out) -> @location(0) vec4f { return i.c; }' });
            var pipeline = device.createRenderPipeline({ layout: 'auto',
                vertex: { module: module, entryPoint: 'vs', buffers: [
                    { arrayStride: 12, attributes: [{ shaderLocation: 0, offset: 0, format: 'float32x3' }] },
                    { arrayStride: 4, attributes: [{ shaderLocation: 1, offset: 0, format: 'unorm8x4' }] }] },
                fragment: { module: module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] },
                primitive: { topology: 'line-list' } });
            var target = device.createTexture({ size: [64, 64], format: 'rgba8unorm',
                usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC });
            var readback = device.createBuffer({ size: 256 * 64, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ });
            var encoder = device.createCommandEncoder();
            var pass = encoder.beginRenderPass({ colorAttachments: [{ view: target.createView(), loadOp: 'clear',
                clearValue: { r: 0, g: 0, b: 0, a: 0 }, storeOp: 'store' }] });
            pass.setPipeline(pipeline);
            pass.setVertexBuffer(0, positions);
            pass.setVertexBuffer(1, colours);
            pass.draw(n);
            pass.end();
            encoder.copyTextureToBuffer({ texture: target }, { buffer: readback, bytesPerRow: 256 }, [64, 64]);
            device.queue.submit([encoder.finish()]);
            await readback.mapAsync(GPUMapMode.READ);
            var pixels = new Uint8Array(readback.getMappedRange());
            var found = {}, others = 0;
            for (var y = 0; y < 64; ++y) {
                for (var x = 0; x < 64; ++x) {
                    var i = y * 256 + x * 4, colour = [pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]].join(' ');
                    if (colour === '0 0 0 0') continue;
                    var f = found[colour] || (found[colour] = { count: 0, x0: 64, x1: -1, y0: 64, y1: -1 });
                    f.count++; f.x0 = Math.min(f.x0, x); f.x1 = Math.max(f.x1, x); f.y0 = Math.min(f.y0, y); f.y1 = Math.max(f.y1, y);
                }
            }
            // The outline's top and bottom sides are drawn: each column between the corners is lit.
            var box = '80 210 120 190', edges = 0;
            for (var ex = 25; ex < 39; ++ex) {
                var top = pixels.slice(15 * 256 + ex * 4, 15 * 256 + ex * 4 + 4).join(' ') === box ||
                          pixels.slice(16 * 256 + ex * 4, 16 * 256 + ex * 4 + 4).join(' ') === box;
                var bottom = pixels.slice(47 * 256 + ex * 4, 47 * 256 + ex * 4 + 4).join(' ') === box ||
                             pixels.slice(48 * 256 + ex * 4, 48 * 256 + ex * 4 + 4).join(' ') === box;
                if (top && bottom) ++edges;
            }
            return JSON.stringify({ found: found, edges: edges });
        }
    )");
    const std::string drawn = settle("drawColliders()");
    ASSERT_EQ(drawn.rfind("{", 0), 0u) << drawn;
    const nlohmann::json result = nlohmann::json::parse(drawn);
    ASSERT_EQ(result["found"].size(), 2u) << drawn; // nothing but the two state colours
    const auto within = [&](const char* colour, const char* field, int low, int high) {
        const int value = result["found"][colour][field].get<int>();
        EXPECT_TRUE(value >= low && value <= high) << colour << " " << field << " = " << value;
    };
    // A line on a pixel boundary lights the pixel on either side of it.
    within("80 210 120 190", "x0", 23, 24);
    within("80 210 120 190", "x1", 39, 40);
    within("80 210 120 190", "y0", 15, 16);
    within("80 210 120 190", "y1", 47, 48);
    within("255 170 60 200", "x0", 47, 48);
    within("255 170 60 200", "x1", 55, 56);
    within("255 170 60 200", "y0", 27, 28);
    within("255 170 60 200", "y1", 35, 36);
    EXPECT_EQ(result["edges"], 14) << drawn;
}

} // namespace
} // namespace tovarin::game_host
