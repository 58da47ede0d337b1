// The collider overlay: what it copies of a collider source into the buffer the realm's script
// draws from, when it copies, how the buffer grows, how failures disable it, and what the system
// menu is told; last, the physics binding's own wireframe in that buffer.

#include "tovarin/game_host/ColliderOverlay.h"
#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>

#include <array>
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
        add(new Jolt.BoxShape(new Jolt.Vec3(1, 2, 3), 0, null), 0, Jolt.EMotionType_Static);
        add(new Jolt.SphereShape(0.5, null), 5, Jolt.EMotionType_Dynamic);
    )");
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

} // namespace
} // namespace tovarin::game_host
