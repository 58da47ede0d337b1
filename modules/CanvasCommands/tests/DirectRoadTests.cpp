// The same Canvas 2D calls through the DOM core's own road (the canvas natives called from script,
// drawn by the realm's recorded CPU commands) and as ops through the executor over the CPU back
// end: the rasters must be byte-identical.

#include "Canvas2d/CanvasNatives.h"
#include "DomCoreRealmControl.h"
#include "OpSamples.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace tovarin::canvas_cmd {
namespace {

using namespace samples;

// A realm with the canvas natives on `canvas`, as the DOM core installs them.
struct DirectRealm {
    DirectRealm() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.name = "canvas-direct-road";
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(options));
        control = std::make_shared<dom_core::detail::RealmControl>();
        // The control holds a plain pointer and does not own the realm, which is why the
        // destructor's order matters.
        control->realm = realm.get();
        control->realmName = "canvas-direct-road";
        control->generation = realm->generation();
        control->decodedImageBudgetBytes = 33554432;
        control->memoryLedger = std::make_shared<RealmMemoryLedger>(805306368, 201326592, 201326592);
        control->rasterLedger->memoryLedger = control->memoryLedger;
        // Both installers put their natives on this one object, which then becomes the global
        // `canvas` that the generated scripts call.
        const js_runtime::ValueHandle probe = realm->createObject();
        dom_core::detail::installCanvasRasterNatives(*realm, probe, control, dom_core::DomCoreOptions{});
        dom_core::detail::installCanvasDrawNatives(*realm, probe, control, dom_core::DomCoreOptions{});
        realm->setGlobal("canvas", probe);
        (void)eval("globalThis.els = []; globalThis.F = (a) => new Float64Array(a);"
                   "globalThis.pixels = (id, w, h) => { const a = new Uint8ClampedArray(w * h * 4);"
                   " canvas.canvasRasterGet(id, a, w, h, 0, 0); return Array.from(a).join(','); };");
    }
    // Members are destroyed in reverse order, which would take the control away first. Resetting
    // the realm here ends it while the control and the runtime still exist.
    ~DirectRealm() { realm.reset(); }
    // The result comes back as text. The global pixels() therefore joins the bytes with commas,
    // and joined() below builds the same form from the executor's bytes.
    std::string eval(const std::string& source) { return realm->toString(realm->evaluate(source, "scene.js")); }

    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<dom_core::detail::RealmControl> control;
};

// Writes a JavaScript array literal. Seventeen significant digits let every double survive the
// trip through text, so the script works with the very value stored in the op: 0.1 is printed as
// 0.10000000000000001. An empty vector gives "[]".
std::string list(const std::vector<double>& values) {
    std::ostringstream out;
    out.precision(17);
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i ? "," : "") << values[i];
    }
    out << ']';
    return out.str();
}

// The same 17-digit rule for a single argument; fewer digits could shift an edge and make the two
// rasters differ for no real reason.
std::string number(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

// One call, as script source and as the op the canvas natives make of it.
struct Call {
    // The two members must describe the same drawing. A change to an argument in one needs the
    // same change in the other, or the comparison tests two different scenes.
    std::string script;
    Op op;
};

// Eight paint numbers followed by a 19-number gradient block that carries both x positions and
// both colours. The total of 27 is what lets scene() tell this paint from a plain one of size 8.
std::vector<double> gradientFill(double x0, double x1, std::uint32_t a, std::uint32_t b) {
    std::vector<double> paint = {0, 0, 1, 0, 0, 0, 0, 0};
    const double block[] = {1, x0, 0, 0, x1, 4, 0, 1, 0, 0, 1, 0, 0, 2, 0, double(a), 1, double(b), -1};
    paint.insert(paint.end(), std::begin(block), std::end(block));
    return paint;
}

// Builds four canvases and then `count` random calls on them. Each random value used by both roads
// is drawn once into a variable, so script and op share it.
std::vector<Call> scene(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::vector<Call> calls;
    // The test body keeps an equal table and reads the rasters back with it, so both tables have
    // to change together.
    const std::uint32_t extents[4][2] = {{64, 48}, {40, 40}, {33, 21}, {48, 64}};
    for (std::uint64_t id = 1; id <= 4; ++id) {
        const std::uint32_t w = extents[id - 1][0];
        const std::uint32_t h = extents[id - 1][1];
        // Canvas ids start at 1 and the script's els array at 0, hence id - 1. The array also
        // keeps a reference to each element for as long as the scene runs.
        calls.push_back({"els.push({}); canvas.canvasRegister(els[" + std::to_string(id - 1) +
                             "]); canvas.canvasRasterAcquire(" + std::to_string(id) + ", els[" +
                             std::to_string(id - 1) + "], " + std::to_string(w) + ", " + std::to_string(h) + ");",
                         op(id, Acquire{w, h})});
    }
    // Steps of a quarter are exact in binary. quarter(40) takes 0 to 159, divides by 4 and
    // subtracts 4, giving -4 to 35.75, so shapes also start left of or above the canvas.
    const auto quarter = [&](int range) { return double(int(random() % (range * 4))) / 4.0 - 4.0; };
    for (int i = 0; i < count; ++i) {
        const std::uint64_t id = 1 + random() % 4;
        const std::string target = std::to_string(id);
        const double x = quarter(40);
        const double y = quarter(30);
        // quarter(20) runs from -4 to 15.75, so the width runs from -3 to 16.75 and the height
        // below from -3 to 12.75. Zero and negative sizes are part of what both roads must agree
        // on.
        const double w = 1 + quarter(20);
        const double h = 1 + quarter(16);
        // The alpha byte lies between 64 and 255, so no colour is fully transparent. The language
        // leaves open which operand draws first, but both roads receive the one result.
        const std::uint32_t colour = (std::uint32_t(64 + random() % 192) << 24) | (random() & 0xffffffu);
        switch (random() % 10) {
        case 0:
            calls.push_back({"canvas.canvasRasterFill(" + target + "," + number(x) + "," + number(y) + "," +
                                 number(w) + "," + number(h) + "," + std::to_string(colour) + ");",
                             op(id, FillRect{x, y, w, h, colour})});
            break;
        case 1:
            calls.push_back({"canvas.canvasRasterClear(" + target + "," + number(x) + "," + number(y) + "," +
                                 number(w) + "," + number(h) + ");",
                             op(id, ClearRect{x, y, w, h})});
            break;
        case 2:
            // This call takes edges instead of a size, so the script gets x + w and y + h just as
            // the op does.
            calls.push_back({"canvas.canvasRasterClearBounds(" + target + "," + number(x) + "," + number(y) + "," +
                                 number(x + w) + "," + number(y + h) + ");",
                             op(id, ClearBounds{x, y, x + w, y + h})});
            break;
        case 3: {
            const double line = 0.5 + double(random() % 8) / 2.0;
            calls.push_back({"canvas.canvasRasterStroke(" + target + "," + number(x) + "," + number(y) + "," +
                                 number(w) + "," + number(h) + "," + number(line) + "," + std::to_string(colour) + ");",
                             op(id, StrokeRect{x, y, w, h, line, colour})});
            break;
        }
        case 4: {
            Put put;
            put.width = 1 + random() % 6;
            put.height = 1 + random() % 5;
            // The cast to int comes before the subtraction because random() is unsigned: 0 - 3
            // would wrap to a huge number. The position runs from -3 to 36, which leaves some
            // blocks partly outside.
            put.x = double(int(random() % 40) - 3);
            put.y = double(int(random() % 30) - 3);
            put.rgba.resize(std::size_t(put.width) * put.height * 4);
            for (auto& b : put.rgba) {
                b = std::uint8_t(random());
            }
            // Widened to double so that list() can print the bytes as numbers.
            std::vector<double> bytes(put.rgba.begin(), put.rgba.end());
            calls.push_back({"canvas.canvasRasterPut(" + target + ", new Uint8Array(" + list(bytes) + ")," +
                                 std::to_string(put.width) + "," + std::to_string(put.height) + "," + number(put.x) +
                                 "," + number(put.y) + ");",
                             op(id, put)});
            break;
        }
        case 5: {
            // The path is a rectangle with an arc block appended, so straight and curved edges go
            // through the same fill.
            std::vector<double> path = rectPath(x, y, w, h);
            const double arc[] = {4, x + w, y, 5.5, 0, 4.5, 0, 1, 0, 0, 1, 0, 0};
            path.insert(path.end(), std::begin(arc), std::end(arc));
            std::vector<double> paint = random() % 3 == 0 ? gradientFill(x, x + w, colour, 0xff00ff00u)
                                                          : fillPaint(double(colour), 0.75 + double(random() % 2) / 4.0);
            // Only a plain eight-number paint gets these changes; a gradient paint is left as
            // gradientFill built it. Slots 4 to 7 are the last four of the eight.
            if (random() % 3 == 0 && paint.size() == 8) {
                paint[4] = double(0xa0000000u | (random() & 0xffffffu));
                paint[5] = double(random() % 4);
                paint[6] = 2;
                paint[7] = -1.5;
            }
            const std::vector<double> clip = random() % 2 ? rectClip(2, 2, 30, 30) : std::vector<double>{};
            calls.push_back({"canvas.canvasRasterFillPath(" + target + ",F(" + list(path) + "),F(" + list(clip) +
                                 "),F(" + list(paint) + "));",
                             op(id, FillPath{path, clip, paint})});
            break;
        }
        case 6: {
            const std::vector<double> path = {1, x, y, 6, x + w, y - 4, x + w, y + h, 7, x, y + h, x - 3, y + 2, x + 1, y};
            std::vector<double> paint = strokePaint(double(colour), 0.5 + double(random() % 6) / 2.0);
            paint[6] = double(random() % 3);
            paint[7] = double(random() % 2);
            const bool dashed = random() % 2;
            const std::vector<double> dash = dashed ? std::vector<double>{3, 2} : std::vector<double>{};
            const double offset = dashed ? 1 : 0;
            // The script takes one block with the offset in front of the dash lengths, {1, 3, 2},
            // while the op holds the dash {3, 2} and the offset 1 separately. Without dashes the
            // block is empty and the offset 0.
            const std::vector<double> block = dashed ? std::vector<double>{1, 3, 2} : std::vector<double>{};
            calls.push_back({"canvas.canvasRasterStrokePath(" + target + ",F(" + list(path) + "),F([]),F(" +
                                 list(paint) + "),F(" + list(block) + "));",
                             op(id, StrokePath{path, {}, paint, dash, offset})});
            break;
        }
        case 7: {
            // The source may be the target itself, so drawing a canvas into itself is covered,
            // here and in the scaled draw below.
            const std::uint64_t source = 1 + random() % 4;
            const double dx = double(int(random() % 30) - 8);
            const double dy = double(int(random() % 20) - 8);
            calls.push_back({"canvas.canvasRasterDraw(" + target + "," + std::to_string(source) + "," + number(dx) + "," +
                                 number(dy) + ");",
                             op(id, DrawCanvas{source, dx, dy, 0})});
            break;
        }
        case 8: {
            const std::uint64_t source = 1 + random() % 4;
            std::vector<double> paint = imagePaint(x, y, 1 + double(random() % 24) * 1.5, 1 + double(random() % 16) * 1.25, 0.5 + double(random() % 3) / 4.0);
            paint[4] = double(random() % 2);
            paint[7] = double(random() % 3);
            // Half of the scaled draws carry four extra numbers at the end of the paint, so both
            // lengths of the list are exercised.
            if (random() % 2) {
                paint.insert(paint.end(), {1, 2, 9, 7});
            }
            const std::vector<double> clip = random() % 2 ? rectClip(0, 0, 25, 19) : std::vector<double>{};
            calls.push_back({"canvas.canvasRasterDrawScaled(" + target + "," + std::to_string(source) + ",F(" +
                                 list(clip) + "),F(" + list(paint) + "));",
                             op(id, DrawCanvasScaled{source, clip, paint, 0})});
            break;
        }
        default: {
            std::vector<double> paint = fillPaint(double(colour), 1, double(random() % 3));
            calls.push_back({"canvas.canvasRasterFillPath(" + target + ",F(" + list(rectPath(x, y, w, h)) +
                                 "),F([]),F(" + list(paint) + "));",
                             op(id, FillPath{rectPath(x, y, w, h), {}, paint})});
        }
        }
    }
    return calls;
}

// Has to match JavaScript's Array.join(','): the bytes 255, 0, 16 become "255,0,16". The reserve
// counts at most three digits and one comma per byte.
std::string joined(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) {
            out += ',';
        }
        out += std::to_string(bytes[i]);
    }
    return out;
}

TEST(CanvasDirectRoad, ExecutorOverTheCpuBackEndDrawsTheSameBytes) {
    const std::uint32_t extents[4][2] = {{64, 48}, {40, 40}, {33, 21}, {48, 64}};
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        // 160 random calls follow the four acquires. Realm and executor are both new for each
        // seed, because every scene starts with canvas ids 1 to 4 again.
        const std::vector<Call> calls = scene(seed, 160);
        DirectRealm direct;
        std::string script;
        for (const Call& call : calls) {
            script += call.script;
            script += '\n';
        }
        (void)direct.eval(script + "'done'");
        const auto executor = Executor::create();
        const auto client = executor->connect(1, std::make_shared<RealmMemoryLedger>(805306368, 201326592, 201326592));
        for (const Call& call : calls) {
            // The calls are const and record takes over the op it is given, so it gets a copy.
            client->record(Op(call.op));
        }
        for (std::uint64_t id = 1; id <= 4; ++id) {
            const std::uint32_t w = extents[id - 1][0];
            const std::uint32_t h = extents[id - 1][1];
            const std::string expected =
                direct.eval("pixels(" + std::to_string(id) + "," + std::to_string(w) + "," + std::to_string(h) + ")");
            // Any character besides 0 and the comma proves that something was drawn. Without this
            // check two blank rasters would count as agreement.
            EXPECT_NE(expected.find_first_not_of("0,"), std::string::npos) << "seed " << seed << " canvas " << id;
            const ReadResult read = client->read(id, Rect{0, 0, w, h});
            ASSERT_EQ(joined(read.rgba), expected) << "seed " << seed << " canvas " << id;
        }
        // The reads above would already have thrown an error from an earlier op; this confirms
        // that none is left afterwards.
        EXPECT_FALSE(client->hasPendingError());
    }
}

} // namespace
} // namespace tovarin::canvas_cmd
