// The canvas raster natives called from script in a real realm: registration and context claims,
// acquisition and resize limits with their error texts, fill/clear/put/get round trips through the
// recorded CPU commands, budget charges and their release at close, and, over a scripted GPU
// canvas client (the tree's executor takes no canvas commands yet), the hand-off of ops, read-back
// demotion, failure settlement and their diagnostics.

#include "Canvas2d/CanvasCapture.h"
#include "Canvas2d/CanvasNatives.h"
#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "DomCoreRealmControl.h"
#include "ScriptedCanvasExecutor.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/testing/TexelBytes.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using detail::CanvasCpuReason;
using js_runtime::Diagnostic;

// The realm's executor client over a scripted back end.
struct GpuBinding {
    // Declared before the client, so the client is destroyed first, while the executor it came
    // from still exists.
    test::ScriptedCanvasExecutor executor;
    std::shared_ptr<canvas_cmd::Executor::Client> client;

    test::ScriptedCanvasBackend& backend() { return *executor.backend; }
    // Waits until everything queued so far ran.
    void drain() { (void)client->present({}); }
    // The commands applied on the back end, in order.
    std::vector<canvas_cmd::Op> ops() {
        drain();
        return backend().appliedOps();
    }
    // The canvas fails on the back end at its next command; the executor then carries it on its
    // CPU fallback and reports it.
    void failCanvas(std::uint64_t canvas) {
        // The mark has to be set before the command that trips over it. A clear of zero width and
        // height serves as that command because it changes no texel, and the wait makes sure the
        // failure is known when this returns.
        backend().fail(canvas);
        client->record(canvas_cmd::Op{canvas, canvas_cmd::ClearRect{0, 0, 0, 0}});
        drain();
    }
};

// A DOM realm whose canvas natives are installed on `canvas`, over a realm record of the test's
// own, so the record and its close are the test's to inspect.
struct CanvasRealm {
    // Builds a realm whose natives work on a control that the fixture owns, not the one the DOM
    // module makes for itself. `budget` is the decoded-image budget, 32 MiB unless given; without
    // a sink demotions have nowhere to be reported. The setup script registers `el` as the first
    // canvas, so `id` is 1. It also defines err(), which turns a call into "ok:result" or "Name:
    // message", and pixels(), which reads texels back as a comma-separated list.
    explicit CanvasRealm(std::uint64_t budget = 33554432, bool withSink = true) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "canvas-natives";
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(realmOptions));
        control = std::make_shared<detail::RealmControl>();
        control->realm = realm.get();
        control->realmName = "canvas-natives";
        control->generation = realm->generation();
        control->decodedImageBudgetBytes = budget;
        control->memoryLedger =
            std::make_shared<canvas_cmd::RealmMemoryLedger>(805306368, 201326592, 201326592);
        // The control and its raster ledger share one memory ledger, so a charge made through the
        // raster ledger shows up in ledgerCategory0().
        control->rasterLedger->memoryLedger = control->memoryLedger;
        if (withSink) {
            control->diagnosticSink = [seen = diagnostics](const Diagnostic& d) { seen->push_back(d); };
        }
        const js_runtime::ValueHandle probe = realm->createObject();
        detail::installCanvasRasterNatives(*realm, probe, control, DomCoreOptions{});
        realm->setGlobal("canvas", probe);
        state = std::make_unique<DomCoreRealmState>(control);
        (void)realm->evaluate(R"(
            globalThis.err = (f) => { try { const r = f(); return 'ok:' + String(r); } catch (e) { return e.name + ': ' + e.message; } };
            globalThis.el = {};
            globalThis.id = canvas.canvasRegister(el);
            globalThis.pixels = (x, y, w, h) => { const a = new Uint8ClampedArray(w * h * 4); canvas.canvasRasterGet(id, a, w, h, x, y); return Array.from(a).join(','); };
        )",
                              "setup.js");
    }
    ~CanvasRealm() {
        // The state goes first, while the realm and the control it closes are intact; the realm
        // follows before the runtime that created it. Left to the member order, the fixture's
        // control would be let go before the realm.
        state.reset();
        realm.reset();
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // Connects a scripted GPU client with the realm's own identity and ledger. Call it before
    // acquiring a canvas that should live on the GPU; canvases acquired earlier are on the CPU.
    // The fixture keeps the binding, so the returned pointer is valid as long as the fixture.
    GpuBinding* withGpu() {
        gpu = std::make_unique<GpuBinding>();
        gpu->client = gpu->executor.executor->connect(control->generation.realmId, control->memoryLedger);
        std::lock_guard lock(control->mutex);
        control->canvas.gpu = gpu->client;
        return gpu.get();
    }
    // Looks the record up with at(), so an unknown identity throws instead of adding an empty
    // record. The reference points into the map, and no lock is taken.
    detail::CanvasRasterRecord& record(std::uint64_t identity = 1) {
        return control->canvas.records.at(identity);
    }
    // CPU rasters of canvases count here as well: tests without a GPU client read width * height *
    // 4 from this category.
    std::uint64_t ledgerCategory0() const {
        return control->memoryLedger->figures()
            .categories[static_cast<std::size_t>(canvas_cmd::MemoryCategory::Gpu)];
    }
    void advanceFrame() {
        {
            // The policy runs under the mutex, but the flush is built after the lock is gone, so
            // the sink is not called with the mutex held here.
            std::lock_guard lock(control->mutex);
            detail::advanceCanvasReadPolicy(*control, true);
        }
        CanvasDiagnosticFlush flush(control);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Diagnostic& d : *diagnostics) {
            out.push_back(d.message);
        }
        return out;
    }

    std::shared_ptr<std::vector<Diagnostic>> diagnostics = std::make_shared<std::vector<Diagnostic>>();
    // Declared ahead of the runtime, realm and control, so it is destroyed after them and the
    // executor outlives the realm that records on it.
    std::unique_ptr<GpuBinding> gpu;
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<detail::RealmControl> control;
    std::unique_ptr<DomCoreRealmState> state;
};

TEST(CanvasNatives, InstalledOnTheBootstrapWithTheirNamesAndArities) {
    CanvasRealm realm;
    // Reads name and length from the function objects. The length counts required arguments only:
    // canvasRasterAcquire reports 4 although it takes a CPU reason as an optional fifth.
    const std::string shape = realm.eval(
        "['canvasContext','canvasWebGlAvailable','canvasWebGlContext','canvasResized','canvasRegister',"
        "'canvasAssociateOwner','canvasClaimWebGpu','canvasClaimWebGl','canvasRasterAcquire','"
        "canvasRasterResize',"
        "'canvasRasterFill','canvasRasterClear','canvasRasterClearBounds','canvasRasterStroke','"
        "canvasRasterPut',"
        "'canvasRasterGet','canvasRelease'].map((m) => canvas[m].name + '/' + canvas[m].length).join(' ')");
    EXPECT_EQ(shape, "domCoreCanvasContext/1 domCoreCanvasWebGlAvailable/0 domCoreCanvasWebGlContext/2 "
                     "domCoreCanvasResized/1 "
                     "domCoreCanvasRegister/1 domCoreCanvasAssociateOwner/2 domCoreCanvasClaimWebGpu/3 "
                     "domCoreCanvasClaimWebGl/3 "
                     "domCoreCanvasRasterAcquire/4 domCoreCanvasRasterResize/3 domCoreCanvasRasterFill/6 "
                     "domCoreCanvasRasterClear/5 "
                     "domCoreCanvasRasterClearBounds/5 domCoreCanvasRasterStroke/7 domCoreCanvasRasterPut/6 "
                     "domCoreCanvasRasterGet/6 domCoreCanvasRelease/2");
}

TEST(CanvasNatives, RegistrationIssuesIdentitiesOnceAndChecksItsArguments) {
    CanvasRealm realm;
    EXPECT_EQ(realm.eval("[canvas.canvasRegister({}), canvas.canvasRegister(() => 0)].join()"), "2,3");
    // Arguments are checked by kind, then range, then registration, then receiver: '1' is a
    // TypeError, 0 and 2 ** 53 are RangeErrors, 99 is in range but unregistered, and a wrong
    // object for a registered identity is a TypeError again. Releasing an unregistered identity is
    // no error and gives undefined. 2 ** 53 is the first integer past the accepted range.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"canvas.canvasRegister(1)", "TypeError: Canvas registration requires an element"},
        {"canvas.canvasRegister()", "TypeError: Canvas registration requires an element"},
        {"canvas.canvasAssociateOwner(1, {})",
         "TypeError: Canvas owner association requires an owner and handle"},
        {"canvas.canvasAssociateOwner({}, {})", "ok:undefined"},
        {"canvas.canvasClaimWebGpu(id, el)",
         "TypeError: Canvas context claim requires an identity, element, and commit flag"},
        {"canvas.canvasClaimWebGl(id, el, 1)",
         "TypeError: Canvas context claim requires an identity, element, and commit flag"},
        {"canvas.canvasClaimWebGpu('1', el, false)", "TypeError: Canvas identity must be numeric"},
        {"canvas.canvasClaimWebGpu(0, el, false)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"canvas.canvasClaimWebGpu(1.5, el, false)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"canvas.canvasClaimWebGpu(2 ** 53, el, false)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"canvas.canvasClaimWebGpu(99, el, false)", "InvalidStateError: Canvas identity is not registered"},
        {"canvas.canvasClaimWebGpu(id, {}, false)", "TypeError: Canvas identity does not match its receiver"},
        {"canvas.canvasRelease(id, 3)", "TypeError: Canvas release requires an identity and element"},
        {"canvas.canvasRelease(99, el)", "ok:undefined"},
        {"canvas.canvasContext()", "TypeError: Canvas context request requires a canvas"},
        {"canvas.canvasContext(el)", "ok:null"},
        {"canvas.canvasWebGlContext(el)", "TypeError: Canvas context request requires a canvas"},
        {"canvas.canvasWebGlContext(el, {})", "ok:null"},
        {"canvas.canvasWebGlAvailable()", "ok:false"},
        {"canvas.canvasResized()", "TypeError: Canvas resize notification requires a canvas"},
        {"canvas.canvasResized(el)", "ok:null"},
    };
    // The refused registrations used up no identity. With 2 and 3 issued above, the script after
    // the loop gets 4 for h and 5 for the next canvas, although 4 has been released by then.
    for (const auto& c : cases) {
        EXPECT_EQ(realm.eval(std::string("err(() => ") + c.call + ")"), c.want) << c.call;
    }
    // A released identity is never issued again.
    EXPECT_EQ(
        realm.eval(
            "const h = {}; const n = canvas.canvasRegister(h); String(canvas.canvasRelease(n, h)) + ' ' + "
            "canvas.canvasRegister({})"),
        "0 5");
}

TEST(CanvasNatives, ClaimsBindACanvasToOneApiAndAProbeChangesNothing) {
    CanvasRealm realm;
    // A probe leaves the canvas eligible for 2D.
    EXPECT_EQ(
        realm.eval(
            "[canvas.canvasClaimWebGpu(id, el, false), canvas.canvasRasterAcquire(id, el, 2, 2)].join()"),
        "true,true");
    // The 2D acquisition above bound the canvas, so even a probe for another API answers false
    // now.
    EXPECT_EQ(
        realm.eval("[canvas.canvasClaimWebGpu(id, el, true), canvas.canvasClaimWebGl(id, el, false)].join()"),
        "false,false");
    // Claiming again for the same API succeeds, while WebGL and 2D are turned away. The
    // acquisition reports this as false and does not throw.
    EXPECT_EQ(realm.eval("const g = {}; const n = canvas.canvasRegister(g);"
                         "[canvas.canvasClaimWebGpu(n, g, true), canvas.canvasClaimWebGpu(n, g, true),"
                         " canvas.canvasClaimWebGl(n, g, true), canvas.canvasRasterAcquire(n, g, 2, 2),"
                         " canvas.canvasRelease(n, g)].join()"),
              "true,true,false,false,0");
}

TEST(CanvasNatives, ProvidersAreCalledWithTheHandleAndInstalledOnce) {
    CanvasRealm realm;
    // The two observers add 1 and 10, so the total of 11 shows that one notification reached both
    // of them exactly once.
    int resized = 0;
    realm.state->installCanvasContextProvider([](js_runtime::Realm&, const js_runtime::ValueHandle&) {
        return js_runtime::NativeValue("gpu-context");
    });
    realm.state->installCanvasWebGlContextProvider(
        [](js_runtime::Realm& r, const js_runtime::ValueHandle&, const js_runtime::ValueHandle& attributes) {
            return js_runtime::NativeValue(r.toString(r.property(attributes, "alpha")));
        });
    realm.state->installCanvasResizeObserver(
        [&](js_runtime::Realm&, const js_runtime::ValueHandle&) { ++resized; });
    realm.state->installCanvasWebGlResizeObserver(
        [&](js_runtime::Realm&, const js_runtime::ValueHandle&) { resized += 10; });
    // The fourth field is the text "undefined", which the provider's toString makes because 3 has
    // no alpha. The last field is empty because join writes a missing result as nothing, hence the
    // trailing comma.
    EXPECT_EQ(realm.eval("[canvas.canvasContext(el), canvas.canvasWebGlAvailable(), "
                         "canvas.canvasWebGlContext(el, {alpha: 7}),"
                         " canvas.canvasWebGlContext(el, 3), canvas.canvasResized(el)].join()"),
              "gpu-context,true,7,undefined,");
    EXPECT_EQ(resized, 11);
    try {
        realm.state->installCanvasContextProvider(
            [](js_runtime::Realm&, const js_runtime::ValueHandle&) { return js_runtime::NativeValue(); });
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Canvas context provider is already installed");
    }
    EXPECT_THROW(realm.state->installCanvasWebGlSnapshot(nullptr), std::invalid_argument);
    realm.state->removeCanvasWebGlSnapshot(); // never installed: nothing happens
    realm.state->removeCanvasContextProvider();
    EXPECT_EQ(realm.eval("String(canvas.canvasContext(el))"), "null");
}

TEST(CanvasNatives, AcquireAndResizeRefuseWhatTheyCannotHoldWithTheirTexts) {
    CanvasRealm realm;
    // The rows share one canvas and depend on their order. The refused acquisitions must leave no
    // raster, which the fill then checks, and the first complete resize finds none to change. The
    // 4096 x 4096 acquisition needs 64 MiB, twice the fixture's decoded-image budget, and is still
    // accepted.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"canvas.canvasRasterAcquire(id, el, 2, 2, 1)",
         "TypeError: Canvas raster acquisition has an invalid CPU reason"},
        {"canvas.canvasRasterAcquire(id, el, 2, 2, 6)",
         "TypeError: Canvas raster acquisition has an invalid CPU reason"},
        {"canvas.canvasRasterAcquire(id, el, 2, 2, 2.5)",
         "TypeError: Canvas raster acquisition has an invalid CPU reason"},
        {"canvas.canvasRasterAcquire(id, el, 2, 2, '2')",
         "TypeError: Canvas raster acquisition requires an identity, element, and extent"},
        {"canvas.canvasRasterAcquire(id, 1, 2, 2)",
         "TypeError: Canvas raster acquisition requires an identity, element, and extent"},
        {"canvas.canvasRasterAcquire(id, el, -1, 2)", "RangeError: Canvas width must be an unsigned long"},
        {"canvas.canvasRasterAcquire(id, el, 2, 2 ** 32)",
         "RangeError: Canvas height must be an unsigned long"},
        {"canvas.canvasRasterAcquire(id, {}, 2, 2)",
         "TypeError: Canvas identity does not match its receiver"},
        // The failed first allocations left no backing store behind.
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1, 0)", "InvalidStateError: Canvas has no 2D backing store"},
        {"canvas.canvasRasterResize(id, 2)",
         "TypeError: Canvas raster resize requires an identity and extent"},
        {"canvas.canvasRasterResize(id, 2, 2)", "ok:undefined"}, // no backing store: left alone
        {"canvas.canvasRasterAcquire(id, el, 4096, 4096)", "ok:true"},
        {"canvas.canvasRasterResize(id, 3, 2)", "ok:undefined"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realm.eval(std::string("err(() => ") + c.call + ")"), c.want) << c.call;
    }
    EXPECT_EQ(realm.record().raster->width, 3U);
    // The acquisition set generation 1 and the resize to 3 x 2 made it 2; the resize without a
    // raster did not count.
    EXPECT_EQ(realm.record().generation, 2U);
    EXPECT_EQ(realm.record().cpuReason, CanvasCpuReason::NoGpuBackend);
    // Beyond a 65,535-pixel side or 16,384 x 16,384 pixels a canvas holds no pixels, as in
    // Chromium: drawing succeeds and changes nothing.
    for (const char* extent : {"65536, 1", "1, 65536", "16385, 16384"}) {
        // 65,536 breaks the limit on a side. 16,385 x 16,384 keeps both sides within it and breaks
        // the one on the area, by one column.
        EXPECT_EQ(realm.eval(std::string("err(() => canvas.canvasRasterResize(id, ") + extent + "))"), "ok:undefined")
            << extent;
        EXPECT_EQ(realm.record().raster->width, 0U) << extent;
        EXPECT_TRUE(realm.record().raster->pixels.empty()) << extent;
        EXPECT_EQ(realm.eval("err(() => canvas.canvasRasterFill(id, 0, 0, 1, 1, 0xff0000ff))"), "ok:undefined");
    }
}

TEST(CanvasNatives, PaintArgumentsAreCheckedInOrderBeforeAnythingIsQueued) {
    CanvasRealm realm;
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 4, 4)"), "true");
    // Where a row has two bad arguments, its text shows which check comes first: the stroke has a
    // zero line width and the colour 'bad', and the width is reported. 4294967296 is 2 ** 32, one
    // past the largest packed colour. A 1 x 1 extent needs exactly 4 bytes; put reports another
    // length as a RangeError, get as an InvalidStateError.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1)",
         "TypeError: Canvas fillRect requires an identity, rect, and color"},
        {"canvas.canvasRasterFill(id, NaN, 0, 1, 1, 0)", "TypeError: Canvas x must be finite"},
        {"canvas.canvasRasterFill(id, '0', 0, 1, 1, 0)", "TypeError: Canvas x must be numeric"},
        {"canvas.canvasRasterFill(id, 0, 0, Infinity, 1, 0)", "TypeError: Canvas width must be finite"},
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1, 4294967296)",
         "RangeError: Canvas color is outside the packed RGBA range"},
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1, -1)",
         "RangeError: Canvas color is outside the packed RGBA range"},
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1, 1.5)",
         "RangeError: Canvas color is outside the packed RGBA range"},
        {"canvas.canvasRasterStroke(id, 0, 0, 1, 1, 0, 'bad')",
         "RangeError: Canvas line width must be positive"},
        {"canvas.canvasRasterStroke(id, 0, 0, 1, 1, 1)",
         "TypeError: Canvas strokeRect requires an identity, rect, line width, and color"},
        {"canvas.canvasRasterClear(id, 0, 0, 1)",
         "TypeError: Canvas clear requires an identity and four coordinates"},
        {"canvas.canvasRasterClearBounds(id, 0, 0, 1, NaN)",
         "TypeError: Canvas height or bottom must be finite"},
        {"canvas.canvasRasterClear(id, 0, 0, 'w', 1)", "TypeError: Canvas width or right must be numeric"},
        {"canvas.canvasRasterPut(id, new Uint8Array(4), 1, 1, 0)",
         "TypeError: Canvas putImageData requires an identity, storage, extent, and offset"},
        {"canvas.canvasRasterPut(id, new Uint8Array(8), 1, 1, 0, 0)",
         "RangeError: ImageData storage has the wrong size"},
        {"canvas.canvasRasterPut(id, new Float32Array(1), 1, 1, 0, 0)",
         "TypeError: ImageData storage must be a byte-sized typed array"},
        {"canvas.canvasRasterPut(id, new ArrayBuffer(4), 1, 1, 0, 0)",
         "TypeError: ImageData storage must be a byte-sized typed array"},
        {"canvas.canvasRasterPut(id, 7, 1, 1, 0, 0)",
         "TypeError: ImageData storage must be a byte-sized typed array"},
        {"canvas.canvasRasterPut(id, new Uint8Array(4), 1.5, 1, 0, 0)",
         "RangeError: ImageData width must be an unsigned long"},
        {"canvas.canvasRasterGet(id, new Uint16Array(2), 1, 1, 0, 0)",
         "TypeError: ImageData storage must be a byte-sized typed array"},
        {"canvas.canvasRasterGet(id, new Uint8Array(3), 1, 1, 0, 0)",
         "InvalidStateError: ImageData storage does not match its extent"},
        {"canvas.canvasRasterGet(id, new Uint8Array(4), 1, 1, 0)",
         "TypeError: Canvas getImageData requires an identity, storage, extent, and offset"},
        {"canvas.canvasRasterFill(7, 0, 0, 1, 1, 0)", "InvalidStateError: Canvas identity is not registered"},
    };
    // The read after this loop waits for the recorded commands, so a fill that had been queued
    // despite its error would show up there as a non-zero byte.
    for (const auto& c : cases) {
        EXPECT_EQ(realm.eval(std::string("err(() => ") + c.call + ")"), c.want) << c.call;
    }
    // Nothing above painted.
    EXPECT_EQ(realm.eval("pixels(0, 0, 4, 4).split(',').every((v) => v === '0')"), "true");
}

TEST(CanvasNatives, FillClearPutAndGetRoundTripThroughTheRecordedCommands) {
    CanvasRealm realm;
    // The raster is two rows of four texels. After the blue fill and the clear of column 1, the
    // stroke around (2.5, 0.5) with line width 1 touches columns 2 and 3, and the last clear takes
    // (3, 0) away again.
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 4, 2)"), "true");
    // 0xFF0000FF is opaque blue; the script's packed order is 0xAARRGGBB.
    (void)realm.eval(
        "canvas.canvasRasterFill(id, 0, 0, 4, 2, 0xFF0000FF); canvas.canvasRasterClear(id, 1, 0, 1, 2);"
        "canvas.canvasRasterStroke(id, 2.5, 0.5, 1, 1, 1, 0x80FF0000);"
        "canvas.canvasRasterClearBounds(id, 3, 0, 4, 1);");
    EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "0,0,255,255");
    EXPECT_EQ(realm.eval("pixels(1, 1, 1, 1)"), "0,0,0,0");
    // canvasRasterClearBounds takes edges, not a size: 3, 0, 4, 1 is left, top, right and bottom
    // of the single texel (3, 0), which the stroke had painted.
    EXPECT_EQ(realm.eval("pixels(3, 0, 1, 1)"), "0,0,0,0");
    // Put copies texels verbatim, also where they overhang the raster; get pads with transparency.
    (void)realm.eval("canvas.canvasRasterPut(id, new Uint8ClampedArray([1,2,3,4, 5,6,7,8, 9,10,11,12, "
                     "13,14,15,16]), 2, 2, 3, 1)");
    // The 2 x 2 block is put at (3, 1) of a 4 x 2 raster, so only its first texel lands. It reads
    // back as 1, 2, 3, 4 because a put replaces and does not blend.
    EXPECT_EQ(realm.eval("pixels(3, 1, 2, 2)"), "1,2,3,4,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(realm.eval("pixels(-1, -1, 1, 1)"), "0,0,0,0");
    EXPECT_TRUE(realm.control->paintDirty);
    // The same extent keeps the pixels; a resize clears them, also at the same extent.
    EXPECT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 4, 2)"), "true");
    EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "0,0,255,255");
    (void)realm.eval("canvas.canvasRasterResize(id, 4, 2)");
    EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "0,0,0,0");
}

// A put large enough to be copied in bands holds its own copy of the texels: writing the array after
// the put changes nothing, and every texel lands where it was put, the overhang left off.
TEST(CanvasNatives, ALargePutKeepsTheTexelsGivenAtTheCall) {
    CanvasRealm realm;
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 700, 500)"), "true");
    // The block reaches to column 730 and row 511 of a 700 x 500 raster, so 30 columns and 11 rows
    // hang over and must read back as 0. A row is 2560 bytes, and 2560 * 7 is a multiple of 256,
    // so i * 7 alone would give identical rows; the i >> 11 part makes them differ and lets a band
    // in the wrong place show. The array is overwritten right after the put to prove that the copy
    // was taken at the call.
    EXPECT_EQ(realm.eval(R"(
        const w = 640, h = 480, x = 90, y = 31;
        const data = new Uint8ClampedArray(w * h * 4);
        for (let i = 0; i < data.length; i++) data[i] = (i * 7 + (i >> 11)) & 255;
        for (let i = 3; i < data.length; i += 4) data[i] |= 1;
        const given = data.slice();
        canvas.canvasRasterPut(id, data, w, h, x, y);
        data.fill(9);
        const got = new Uint8ClampedArray(w * h * 4);
        canvas.canvasRasterGet(id, got, w, h, x, y);
        let wrong = 0;
        for (let r = 0; r < h; r++)
          for (let c = 0; c < w; c++)
            for (let k = 0; k < 4; k++) {
              const at = (r * w + c) * 4 + k;
              const want = x + c < 700 && y + r < 500 ? given[at] : 0;
              if (got[at] !== want) wrong++;
            }
        wrong)"),
              "0");
}

// A put on a canvas with nothing queued lands at once, one behind queued fills after them, and a
// fill after either draws over it; both mark the canvas for presentation.
TEST(CanvasNatives, PutsOnAnIdleOrABusyCanvasKeepTheirPlaceAmongTheDraws) {
    CanvasRealm realm;
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 8, 8)"), "true");
    EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "0,0,0,0"); // settles the queue
    realm.control->paintDirty = false;
    const char* red = "new Uint8ClampedArray([255,0,0,255, 255,0,0,255, 255,0,0,255, 255,0,0,255])";
    (void)realm.eval(std::string("canvas.canvasRasterPut(id, ") + red + ", 2, 2, 0, 0);" +
                     "canvas.canvasRasterFill(id, 0, 0, 1, 1, 0xFF0000FF);" +
                     "for (let i = 0; i < 20; ++i) canvas.canvasRasterFill(id, 4, 4, 2, 2, 0xFF00FF00 + i);" +
                     "canvas.canvasRasterPut(id, " + red + ", 2, 2, 4, 4);" +
                     "canvas.canvasRasterFill(id, 5, 5, 1, 1, 0xFF0000FF);");
    EXPECT_EQ(realm.eval("pixels(0, 0, 2, 1)"), "0,0,255,255,255,0,0,255");
    EXPECT_EQ(realm.eval("pixels(1, 1, 1, 1)"), "255,0,0,255");
    // Twenty green fills are queued first, the red put covers them, and the blue fill then takes
    // (5, 5), the last of the four texels. Losing the order would leave green or red there.
    EXPECT_EQ(realm.eval("pixels(4, 4, 2, 2)"), "255,0,0,255,255,0,0,255,255,0,0,255,0,0,255,255");
    EXPECT_TRUE(realm.control->paintDirty);
}

TEST(CanvasNatives, ManyRecordedPaintsReplayInOrder) {
    CanvasRealm realm;
    // The 3,000 fills exceed the 1,024 closures, and the put copies 1500 * 1500 * 4 = 9,000,000
    // bytes against 8,388,608 allowed, so the queue has to be worked off in between without
    // changing the order. The fill that must win in column 0 has i = 2992 = 0xBB0, which makes
    // green 0x0B = 11 and blue 0xB0 = 176.
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 8, 8)"), "true");
    // More than the queue's 1024 closures and a put above its 8 MiB allowance on the way.
    (void)realm.eval(
        "for (let i = 0; i < 3000; ++i) canvas.canvasRasterFill(id, i % 8, 0, 1, 1, 0xFF000000 + i);"
        "canvas.canvasRasterPut(id, new Uint8Array(1500 * 1500 * 4), 1500, 1500, 4, 4);");
    // The last fill of column 0 was i = 2992.
    EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "0,11,176,255");
    EXPECT_EQ(realm.eval("pixels(4, 4, 1, 1)"), "0,0,0,0");
}

TEST(CanvasNatives, RasterChargesFollowTheRasterAndGoWithTheRecordAndAtClose) {
    CanvasRealm realm;
    // Each size replaces the previous charge and does not add to it: 64 x 32 gives 8,192 bytes and
    // the following 3 x 3 only 36. The last one has no area and must charge 0.
    const struct {
        int width;
        int height;
    } sizes[] = {{10, 10}, {64, 32}, {3, 3}, {100, 1}, {0, 5}};
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 1, 1)"), "true");
    for (const auto& size : sizes) {
        (void)realm.eval("canvas.canvasRasterResize(id, " + std::to_string(size.width) + ", " +
                         std::to_string(size.height) + ")");
        EXPECT_EQ(realm.ledgerCategory0(), static_cast<std::uint64_t>(size.width) * size.height * 4);
    }
    (void)realm.eval(
        "globalThis.other = {}; globalThis.otherId = canvas.canvasRegister(other);"
        "canvas.canvasRasterAcquire(otherId, other, 8, 8); canvas.canvasRasterResize(id, 2, 2);");
    // The second canvas adds 8 * 8 * 4 = 256 bytes, the first is down to 2 * 2 * 4 = 16; releasing
    // the second takes back its share alone.
    EXPECT_EQ(realm.ledgerCategory0(), 256U + 16U);
    EXPECT_EQ(realm.eval("String(canvas.canvasRelease(otherId, other))"), "0");
    EXPECT_EQ(realm.ledgerCategory0(), 16U);
    realm.state->close();
    EXPECT_EQ(realm.ledgerCategory0(), 0U);
    EXPECT_TRUE(realm.control->canvas.records.empty());
    // A closed realm answers neutrally, after the argument checks.
    const struct {
        const char* call;
        const char* want;
    } closed[] = {
        {"canvas.canvasRasterAcquire(id, el, 2, 2)", "ok:false"},
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1, 0)", "ok:undefined"},
        {"canvas.canvasRasterFill(id, 0, 0, 1, 1, -1)",
         "RangeError: Canvas color is outside the packed RGBA range"},
        {"canvas.canvasRasterGet(id, new Uint8Array(4), 1, 1, 0, 0)", "ok:undefined"},
        {"canvas.canvasRasterPut(id, new Uint8Array(4), 1, 1, 0, 0)", "ok:undefined"},
        {"canvas.canvasRasterResize(id, 1, 1)", "ok:undefined"},
        {"canvas.canvasClaimWebGl(id, el, true)", "ok:false"},
        {"canvas.canvasRelease(id, el)", "ok:undefined"},
        {"canvas.canvasContext(el)", "ok:null"},
        {"canvas.canvasRegister(el)", "InvalidStateError: DOM core realm is closed"},
    };
    // In a closed realm acquisitions and claims answer false, painting and reading give undefined,
    // and a colour out of range is still refused. canvasRegister throws even for a valid element,
    // so no new identity comes out of a closed realm.
    for (const auto& c : closed) {
        EXPECT_EQ(realm.eval(std::string("err(() => ") + c.call + ")"), c.want) << c.call;
    }
}

TEST(CanvasNatives, NativeChargesFitTheSharedBudgetEvictingOnlyWhatTheyNeed) {
    CanvasRealm realm(100);
    detail::RealmControl& control = *realm.control;
    std::lock_guard lock(control.mutex);
    // Two unused decoded images of 40 bytes each.
    for (const char* url : {"a.png", "b.png"}) {
        auto image = std::make_shared<image_loader::DecodedImage>();
        image->width = 10;
        image->height = 1;
        image->pixels.assign(40, std::byte{1});
        // One entry per URL. Touching a.png before b.png makes it the older one, and `loading` is
        // cleared because no real load is going to finish it.
        detail::DecodedImageCacheEntry* entry = detail::requestDecodedImage(control, url).entry;
        detail::DecodedImageDelivery delivery;
        detail::admitDecodedImage(control, *entry, image, delivery);
        entry->loading = false;
        detail::touchDecodedImage(control.images, *entry);
    }
    ASSERT_EQ(control.rasterLedger->charged(RasterChargeKind::DecodedImages), 80U);
    // 0 bytes counts nothing; 50 bytes fit once the older image went, the newer one stays.
    auto none = reserveNativeRasterCharge(control, 0, RasterChargeKind::SvgRasters, "full");
    // Of 100 bytes 80 are taken, so 50 more need 30 to be freed. Dropping a.png alone frees 40,
    // and b.png can stay.
    auto half = reserveNativeRasterCharge(control, 50, RasterChargeKind::CanvasRasters, "full");
    EXPECT_EQ(control.rasterLedger->charged(RasterChargeKind::DecodedImages), 40U);
    EXPECT_FALSE(control.images.cache.at("a.png").image);
    EXPECT_TRUE(control.images.cache.at("b.png").image);
    EXPECT_EQ(control.memoryLedger->figures().categories[0], 50U);
    // Exactly the bytes left fit (after evicting the other image); one more byte does not.
    try {
        (void)reserveNativeRasterCharge(control, 51, RasterChargeKind::SvgRasters,
                                        "SVG raster exceeds the budget");
        FAIL();
    } catch (const js_runtime::NativeError& error) {
        // 50 bytes belong to the canvas charge and cannot be evicted; even without b.png only 50
        // remain, so 51 fail with the text the caller passed in.
        EXPECT_EQ(error.kind(), js_runtime::NativeErrorKind::RangeError);
        EXPECT_STREQ(error.what(), "SVG raster exceeds the budget");
    }
    // This one fits to the byte, with b.png gone to make room.
    auto rest = reserveNativeRasterCharge(control, 50, RasterChargeKind::SvgRasters, "full");
    EXPECT_EQ(nativeImageBudgetAvailable(control, true), 0U);
    EXPECT_EQ(control.memoryLedger->figures().categories[1], 50U);
    EXPECT_THROW((void)reserveNativeRasterCharge(control, 1, RasterChargeKind::Reserved, "full"),
                 std::logic_error);
    // A charge released on another thread gives its bytes back.
    std::thread([moved = std::move(half)]() mutable { moved.reset(); }).join();
    // The other thread gave the charge back while this one held control.mutex and waited in join,
    // so a release must not take that mutex or the two would block for good.
    EXPECT_EQ(control.rasterLedger->charged(RasterChargeKind::CanvasRasters), 0U);
    EXPECT_EQ(control.memoryLedger->figures().categories[0], 0U);
    EXPECT_EQ(nativeImageBudgetAvailable(control, false), 50U);
}

TEST(CanvasNatives, AResizeOfAReservedRasterIsChargedToTheBudget) {
    // A budget of 1,000 bytes holds a 10 x 10 raster (400 bytes) but not one of 20 x 20 (1,600
    // bytes).
    CanvasRealm realm(1000);
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 2, 2)"), "true");
    {
        // As an SVG store leaves it: the raster's scratch reservation stays with the raster owner.
        std::lock_guard lock(realm.control->mutex);
        const auto owner = realm.record().rasterOwner.lock();
        ASSERT_EQ(reserveCanvasRasterAllocation(*realm.control, realm.record(), 2, 2), nullptr);
        owner->reservation =
            reserveNativeRasterCharge(*realm.control, 16, RasterChargeKind::CanvasRasters, "full");
        // Books the raster again now that its owner has a reservation, which keeps the same 16
        // bytes from being counted twice.
        chargeCanvasRasterToRealm(*realm.control, realm.record());
    }
    EXPECT_EQ(realm.ledgerCategory0(), 16U); // counted once, by the reservation
    (void)realm.eval("canvas.canvasRasterResize(id, 10, 10)");
    // The resize replaces the 16-byte reservation by one of 10 * 10 * 4 bytes, and budget and
    // memory ledger agree.
    EXPECT_EQ(realm.control->rasterLedger->charged(RasterChargeKind::CanvasRasters), 400U);
    EXPECT_EQ(realm.ledgerCategory0(), 400U);
    EXPECT_EQ(realm.eval("err(() => canvas.canvasRasterResize(id, 20, 20))"),
              "RangeError: Canvas raster exceeds the shared decoded-image budget");
    EXPECT_EQ(realm.record().raster->width, 10U);
    EXPECT_EQ(realm.control->rasterLedger->charged(RasterChargeKind::CanvasRasters), 400U);
}

TEST(CanvasNatives, AGpuBoundCanvasRecordsOpsAndMarksOnlyWhatPresentationNeeds) {
    CanvasRealm realm;
    const auto gpu = realm.withGpu();
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 4, 4)"), "true");
    // The client is connected before the acquisition, so the canvas goes to the GPU and its first
    // command is the Acquire with the extent.
    const std::vector<canvas_cmd::Op> acquired = gpu->ops();
    ASSERT_EQ(acquired.size(), 1U);
    EXPECT_EQ(std::get<canvas_cmd::Acquire>(acquired[0].kind).width, 4U);
    const std::uint64_t one[] = {1};
    EXPECT_EQ(gpu->client->present(one).at(0).generation, 1U) << "the acquisition carries the generation";
    EXPECT_EQ(realm.record().onGpu, 1);
    EXPECT_TRUE(realm.control->canvas.gpuDirty.empty()); // a first Acquire is not presentation work
    (void)realm.eval("canvas.canvasRasterFill(id, 0, 0, 1, 1, 0xFF0000FF)");
    EXPECT_EQ(std::get<canvas_cmd::FillRect>(gpu->ops().back().kind).colour, 0xFF0000FFU);
    EXPECT_EQ(realm.control->canvas.gpuDirty.count(1), 1U);
    // Whole-canvas clears set the second presentation flag.
    const struct {
        const char* call;
        // The expected pendingLatch. It is 1 only if the cleared rectangle covers the whole 4 x 4
        // canvas: starting at x = 0.5 leaves half a column, -10 with a size of 24 reaches to 14
        // and covers it, and a right edge of 0 is empty. The rows with 0 also show that such a
        // clear takes back the flag set by the row before.
        std::uint8_t whole;
    } clears[] = {
        {"canvas.canvasRasterClear(id, 0, 0, 4, 4)", 1},
        {"canvas.canvasRasterClear(id, 0.5, 0, 4, 4)", 0},
        {"canvas.canvasRasterClear(id, -10, -10, 24, 24)", 1},
        {"canvas.canvasRasterClearBounds(id, 0, 0, 0, 4)", 0},
        {"canvas.canvasRasterClearBounds(id, 0, 0, 4, 4)", 1},
    };
    for (const auto& c : clears) {
        (void)realm.eval(c.call);
        EXPECT_EQ(realm.record().pendingLatch, c.whole) << c.call;
    }
    // A latched canvas drops the next whole-canvas clear.
    realm.record().latched = 1;
    // The count of recorded commands is compared, since a dropped clear leaves nothing on the back
    // end to look for.
    const std::uint64_t before = realm.record().opCount;
    (void)realm.eval("canvas.canvasRasterClear(id, 0, 0, 4, 4)");
    EXPECT_EQ(realm.record().opCount, before);
    (void)realm.eval("canvas.canvasRasterResize(id, 5, 5)");
    EXPECT_EQ(std::get<canvas_cmd::Resize>(gpu->ops().back().kind).width, 5U);
    EXPECT_EQ(gpu->client->present(one).at(0).generation, 2U) << "the resize carries the new generation";
    EXPECT_EQ(realm.record().latched, 0);
    // willReadFrequently keeps a canvas on the CPU.
    EXPECT_EQ(realm.eval("globalThis.r = {}; globalThis.rid = canvas.canvasRegister(r);"
                         "canvas.canvasRasterAcquire(rid, r, 2, 2, 2) + ' ' + canvas.canvasRelease(rid, r)"),
              "true 2");
    // The second canvas was acquired with reason 2 and released, so it is counted as an
    // acquisition but not among the GPU canvases. canvasRelease gives the canvas's CPU reason as a
    // number: 2 there, 0 for the canvas that stayed on the GPU.
    EXPECT_EQ(realm.state->canvasBackendStats().willReadFrequentlyAcquisitions, 1U);
    EXPECT_EQ(realm.state->canvasBackendStats().gpuCanvases, 1U);
    EXPECT_EQ(realm.eval("String(canvas.canvasRelease(id, el))"), "0");
    gpu->drain();
    // The release is a queued command too; only after the wait does the executor no longer know
    // canvas 1.
    EXPECT_THROW((void)gpu->client->snapshot(1), std::exception) << "released on the executor";
}

TEST(CanvasNatives, TheFourthReadBackInAFrameDemotesACanvas) {
    CanvasRealm realm;
    const auto gpu = realm.withGpu();
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 4, 4)"), "true");
    (void)realm.eval("canvas.canvasRasterFill(id, 0, 0, 4, 3, 0xFF5A5A5A)");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "90,90,90,255");
    }
    EXPECT_EQ(realm.record().onGpu, 1);
    EXPECT_EQ(realm.eval("pixels(0, 0, 1, 1)"), "90,90,90,255"); // read, then demoted
    EXPECT_EQ(realm.record().onGpu, 0);
    EXPECT_EQ(realm.record().cpuReason, CanvasCpuReason::FrequentReadback);
    // The CPU raster now holds the GPU content, and later reads come from it.
    EXPECT_EQ(realm.eval("pixels(3, 2, 1, 2)"), "90,90,90,255,0,0,0,0");
    // Only the four reads up to the demotion reached the back end; the later ones were served by
    // the CPU raster. That raster has to match row for row: the fill covers rows 0 to 2, so column
    // 3 is grey in row 2 and transparent in row 3.
    EXPECT_EQ(gpu->backend().readCount(), 4);
    EXPECT_EQ(realm.messages(),
              std::vector<std::string>{"canvas2d-gpu: canvas 1 demoted to CPU: frequent-readback"});
    const Diagnostic& d = realm.diagnostics->front();
    EXPECT_EQ(d.cause, "canvas2d-gpu-demotion");
    EXPECT_EQ(d.moduleName, "dom-core");
    EXPECT_EQ(d.severity, js_runtime::DiagnosticSeverity::Warning);
    EXPECT_EQ(d.phase, js_runtime::DiagnosticPhase::NativeCall);
    EXPECT_EQ(d.realmName, "canvas-natives");
    const CanvasBackendStats stats = realm.state->canvasBackendStats();
    EXPECT_EQ(stats.frequentReadbackDemotions, 1U);
    EXPECT_EQ(stats.gpuReadbacks, 4U);
    EXPECT_EQ(realm.eval("String(canvas.canvasRelease(id, el))"), "3");
}

TEST(CanvasNatives, ReadsInThreeConsecutiveFramesDemoteAndAQuietFrameResetsTheStreak) {
    const struct {
        const char* frames; // one letter a frame: r reads once, - reads nothing
        // 1 as long as the canvas is still on the GPU. "rr-rr" reads in four frames, but the quiet
        // one sets the streak back, so it gets only to two; "rr-rrr" reaches three after the
        // pause.
        std::uint8_t onGpuAfter;
    } cases[] = {{"rr", 1}, {"rrr", 0}, {"rr-rr", 1}, {"rr-rrr", 0}};
    for (const auto& c : cases) {
        CanvasRealm realm;
        realm.withGpu();
        ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 2, 2)"), "true");
        for (const char* frame = c.frames; *frame != 0; ++frame) {
            if (*frame == 'r') {
                (void)realm.eval("pixels(0, 0, 1, 1)");
            }
            // The frame ends whether or not it was read in; the streak of frames is counted at
            // this point and not at the read.
            realm.advanceFrame();
        }
        EXPECT_EQ(realm.record().onGpu, c.onGpuAfter) << c.frames;
    }
}

TEST(CanvasNatives, AFailedGpuCanvasIsSettledOntoTheCpuAtItsNextUse) {
    CanvasRealm realm;
    const auto gpu = realm.withGpu();
    (void)realm.eval("for (let i = 0; i < 5; ++i) globalThis['e' + i] = canvas.canvasRegister({});"
                     "globalThis.h7 = {}; globalThis.id7 = canvas.canvasRegister(h7); "
                     "canvas.canvasRasterAcquire(id7, h7, 4, 4);");
    // Five throw-away registrations take 2 to 6, which makes this canvas number 7 and lets the
    // message below show that it names the right one.
    ASSERT_EQ(realm.eval("String(id7)"), "7");
    (void)realm.eval("canvas.canvasRasterFill(id7, 1, 0, 1, 1, 0xFF0000FF)");
    gpu->failCanvas(7);
    // Before any frame advance: the fill finds the failure, demotes and paints on the CPU, over
    // the content the executor's fallback kept.
    (void)realm.eval("canvas.canvasRasterFill(id7, 0, 0, 1, 1, 0xFF00FF00)");
    // The next use settles the canvas by itself; no frame advance and no build has run since the
    // failure.
    EXPECT_EQ(realm.record(7).onGpu, 0);
    EXPECT_EQ(realm.record(7).cpuReason, CanvasCpuReason::GpuCanvasFailure);
    // Texel (1, 0) is the blue fill made before the failure and (0, 0) the green one made after
    // it, so the content moved over before the new fill was painted.
    EXPECT_EQ(realm.eval("const a = new Uint8Array(8); canvas.canvasRasterGet(id7, a, 2, 1, 0, 0); a.join()"),
              "0,255,0,255,0,0,255,255");
    EXPECT_EQ(realm.messages(),
              std::vector<std::string>{"canvas2d-gpu: canvas 7 demoted to CPU: gpu-canvas-failure"});
    EXPECT_EQ(realm.state->canvasBackendStats().gpuFailureDemotions, 1U);
    EXPECT_EQ(realm.eval("String(canvas.canvasRelease(id7, h7))"), "4");
}

TEST(CanvasNatives, AFailingSettlementIsRetriedAfterItsDelayAndReportedOnce) {
    CanvasRealm realm;
    const auto gpu = realm.withGpu();
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 4, 4)"), "true");
    gpu->failCanvas(1);
    // A snapshot with a side of 3 does not fit the 4 x 4 canvas, so copying the content to the CPU
    // has to fail.
    gpu->backend().setSnapshotSide(3); // the content cannot be copied: settlement fails
    const int before = gpu->backend().snapshotCount();
    realm.advanceFrame();
    // A settlement attempt takes exactly one snapshot, so the count tells how often it was tried.
    // After the failure the canvas stays marked as on the GPU, since the CPU raster did not
    // receive its content.
    EXPECT_EQ(gpu->backend().snapshotCount(), before + 1);
    EXPECT_EQ(realm.record().onGpu, 1);
    realm.advanceFrame(); // not due yet
    EXPECT_EQ(gpu->backend().snapshotCount(), before + 1);
    // Has to be longer than the retry delay, or the next frame would skip the attempt as the one
    // before did.
    std::this_thread::sleep_for(std::chrono::milliseconds(520));
    realm.advanceFrame(); // due: retried, fails again, not reported again
    EXPECT_EQ(gpu->backend().snapshotCount(), before + 2);
    EXPECT_EQ(realm.messages(),
              std::vector<std::string>{
                  "canvas2d-gpu: canvas 1 CPU settlement failed: Canvas GPU snapshot extent mismatch"});
    gpu->backend().setSnapshotSide(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(520));
    realm.advanceFrame();
    EXPECT_EQ(realm.record().onGpu, 0);
    // A settled canvas leaves no retry behind, or later frames would go on trying.
    EXPECT_TRUE(realm.control->canvas.settlementRetries.empty());
    EXPECT_EQ(realm.control->canvas.lastFailureGeneration, 1U);
}

TEST(CanvasNatives, WithoutASinkDemotionsAreCountedButNotReported) {
    CanvasRealm realm(33554432, false);
    realm.withGpu();
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 2, 2)"), "true");
    for (int i = 0; i < 4; ++i) {
        (void)realm.eval("pixels(0, 0, 1, 1)");
    }
    EXPECT_EQ(realm.record().onGpu, 0);
    // With no sink nobody would collect the messages, so they must not be queued; the counter
    // still records the demotion.
    EXPECT_TRUE(realm.control->canvas.pendingDiagnostics.empty());
    EXPECT_EQ(realm.state->canvasBackendStats().frequentReadbackDemotions, 1U);
}

TEST(CanvasNatives, WithoutAGpuClientTheFrameAdvanceChangesNoCounters) {
    CanvasRealm realm;
    ASSERT_EQ(realm.eval("canvas.canvasRasterAcquire(id, el, 2, 2)"), "true");
    // Set by hand to values that an advance with a client would change: the reads would go back to
    // 0 and the streak would become 2.
    realm.record().readsThisFrame = 2;
    realm.record().readFrames = 1;
    realm.advanceFrame();
    EXPECT_EQ(realm.record().readsThisFrame, 2U);
    EXPECT_EQ(realm.record().readFrames, 1U);
}

TEST(CanvasNatives, ARasterCanvasItemShowsTheReplayedRaster) {
    CanvasRealm realm;
    ASSERT_EQ(
        realm.eval(
            "canvas.canvasRasterAcquire(id, el, 2, 2); canvas.canvasRasterFill(id, 0, 0, 2, 2, 0xFFFF0000)"),
        "undefined");
    std::lock_guard lock(realm.control->mutex);
    const detail::ImageRecordSources sources(realm.control->images, realm.control.get());
    const auto shown = sources.canvas(1);
    // The fill may still be queued when the sources are asked; the returned picture must already
    // contain it. 0xFFFF0000 is opaque red, so its bytes are 255, 0, 0, 255.
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::vector<std::byte>(shown->pixels.begin(), shown->pixels.begin() + 4),
              (std::vector<std::byte>{std::byte{255}, std::byte{0}, std::byte{0}, std::byte{255}}));
    EXPECT_FALSE(sources.canvas(2));
    // A copy, kept while the raster does not change and remade when it does.
    EXPECT_NE(shown.get(), realm.record().raster.get());
    EXPECT_EQ(sources.canvas(1), shown);
    // Raising the revision alone is enough to make the copy stale; the texels are not compared.
    realm.record().raster->revision += 1;
    EXPECT_NE(sources.canvas(1), shown);
}

// Runs `body` and gives "Kind: message" of the NativeError it threw, or "ok".
template <typename Body> std::string outcome(Body body) {
    try {
        body();
        return "ok";
    } catch (const js_runtime::NativeError& error) {
        // Indexed by the numeric value of the kind, so the names have to stand in the order of the
        // enum.
        static const char* const kinds[] = {
            "Error",          "TypeError",         "RangeError",    "AbortError", "InvalidStateError",
            "DataCloneError", "NotSupportedError", "OperationError"};
        return std::string(kinds[static_cast<int>(error.kind())]) + ": " + error.what();
    }
}

TEST(CanvasNatives, SnapshotsCopyTheCanvasWhereverItsContentLives) {
    CanvasRealm realm;
    const auto gpu = realm.withGpu();
    (void)realm.eval(
        "globalThis.cpu = {}; globalThis.cpuId = canvas.canvasRegister(cpu);"
        "canvas.canvasRasterAcquire(cpuId, cpu, 2, 1, 5); canvas.canvasRasterFill(cpuId, 0, 0, 1, 1, "
        "0xFF102030);"
        "globalThis.empty = {}; canvas.canvasRasterAcquire(canvas.canvasRegister(empty), empty, 0, 3, 5);"
        "globalThis.gl = {}; const glId = canvas.canvasRegister(gl); canvas.canvasClaimWebGl(glId, gl, true);"
        "canvas.canvasRasterAcquire(id, el, 4, 4); canvas.canvasRasterFill(id, 0, 0, 4, 4, 0xFF777777);");
    // Evaluates a global's name, or an expression, to the handle the native functions expect. The
    // canvases are 1 for el, 2 for cpu, 3 for empty and 4 for gl.
    const auto handle = [&](const char* name) { return realm.realm->evaluate(name, "handle.js"); };
    std::lock_guard lock(realm.control->mutex);
    detail::RealmControl& control = *realm.control;
    const auto cpu = snapshotCanvas(control, handle("cpu"));
    ASSERT_TRUE(cpu);
    EXPECT_EQ(tovarin::testing::texelValues(cpu->pixels),
              (std::vector<std::uint8_t>{16, 32, 48, 255, 0, 0, 0, 0}));
    EXPECT_NE(cpu.get(), realm.record(2).raster.get()); // a copy, not the live raster
    // An object that is not a canvas gives a null result, while a canvas without area or without a
    // 2D context is an error.
    EXPECT_FALSE(snapshotCanvas(control, handle("({})")));
    EXPECT_EQ(outcome([&] { (void)snapshotCanvas(control, handle("empty")); }),
              "InvalidStateError: The canvas has zero width or height");
    EXPECT_EQ(outcome([&] { (void)snapshotCanvas(control, handle("gl")); }),
              "NotSupportedError: External canvas images require a 2D context; WebGPU canvas readback is "
              "unsupported");
    // On the GPU the client's snapshot is the answer; once the canvas failed, the demoted raster.
    const auto onGpu = snapshotCanvas(control, handle("el"));
    ASSERT_TRUE(onGpu);
    EXPECT_EQ(std::to_integer<int>(onGpu->pixels[0]), 0x77);
    gpu->failCanvas(1);
    const auto demoted = snapshotCanvas(control, handle("el"));
    // The snapshot itself found the failure and demoted the canvas, so its content now comes from
    // the raster, again as a copy.
    EXPECT_EQ(realm.record(1).onGpu, 0);
    EXPECT_NE(demoted.get(), realm.record(1).raster.get());
    EXPECT_EQ(demoted->pixels, realm.record(1).raster->pixels);
}

TEST(CanvasNatives, RasterStateNamesTheCanvasItsModeExtentAndPixels) {
    CanvasRealm realm;
    (void)realm.eval(
        "canvas.canvasRasterAcquire(id, el, 3, 2); canvas.canvasRasterFill(id, 0, 0, 3, 2, 0xFFFFFFFF);"
        "globalThis.bare = {}; canvas.canvasRegister(bare);");
    const CanvasRasterState state = realm.state->canvasRasterState(realm.realm->evaluate("el", "handle.js"));
    EXPECT_EQ(state.identity, 1U);
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(state.width, 3U);
    EXPECT_EQ(state.height, 2U);
    ASSERT_TRUE(state.pixels);
    EXPECT_EQ(state.revision, state.pixels->revision);
    // Byte 20 is the red of texel 5, the last one of the 3 x 2 raster at (2, 1), so the whole fill
    // was replayed before the state was handed out.
    EXPECT_EQ(std::to_integer<int>(state.pixels->pixels[20]), 255);
    const CanvasRasterState bare = realm.state->canvasRasterState(realm.realm->evaluate("bare", "handle.js"));
    EXPECT_EQ(bare.identity, 2U);
    EXPECT_FALSE(bare.pixels);
    // Identity 0 is not issued to a canvas, so it can mean that the object is none.
    EXPECT_EQ(realm.state->canvasRasterState(realm.realm->evaluate("({})", "handle.js")).identity, 0U);
}

TEST(CanvasNatives, DrawableImagesAreStraightAlphaAndBelongToTheirElement) {
    CanvasRealm realm;
    // The hook turns a WeakRef back into its object. Image sources refer to their element through
    // one, and the lookup uses it to compare the element with the one passed in.
    const js_runtime::ValueHandle deref = realm.realm->evaluate(
        "globalThis.img = {}; globalThis.imgRef = new WeakRef(img); (w) => w.deref()", "hook.js");
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = 2;
    image->height = 1;
    // The colours are stored multiplied by alpha. For the first texel 128 * 255 / 128 gives 255
    // and 64 * 255 / 128 gives 127.5, rounded to 128. The second has alpha 0, where nothing can be
    // divided back, and becomes 0, 0, 0, 0.
    image->premultipliedAlpha = true;
    image->pixels = {std::byte{128}, std::byte{64}, std::byte{0},  std::byte{128},
                     std::byte{10},  std::byte{20}, std::byte{30}, std::byte{0}};
    {
        std::lock_guard lock(realm.control->mutex);
        realm.control->hooks[detail::hookIndex("imageWeakDeref")] = deref;
        detail::DecodedImageSourceRecord record;
        record.weakElement = realm.realm->evaluate("imgRef", "ref.js");
        record.image = image;
        realm.control->images.sources.emplace(5, std::move(record));
    }
    const js_runtime::ValueHandle img = realm.realm->evaluate("img", "img.js");
    const auto straight = canvasDrawableImage(realm.control, img, 5, true);
    ASSERT_TRUE(straight);
    EXPECT_FALSE(straight->premultipliedAlpha);
    EXPECT_EQ(straight->pixels, tovarin::testing::texelBytes({255, 128, 0, 128, 0, 0, 0, 0}));
    // The source is still premultiplied at this point, so the call above converted a copy. With
    // false as the last argument no conversion is made and such an image is refused.
    EXPECT_EQ(outcome([&] { (void)canvasDrawableImage(realm.control, img, 5, false); }),
              "InvalidStateError: Canvas drawImage requires straight-alpha sRGB RGBA8 pixels");
    EXPECT_EQ(outcome([&] { (void)canvasDrawableImage(realm.control, img, 6, true); }),
              "TypeError: Canvas drawImage requires an image source");
    EXPECT_EQ(outcome([&] {
                  (void)canvasDrawableImage(realm.control, realm.realm->evaluate("({})", "o.js"), 5, true);
              }),
              "TypeError: Canvas drawImage requires an image source");
    image->premultipliedAlpha = false;
    // A straight image needs no conversion and is returned itself, the same object and not a copy.
    EXPECT_EQ(canvasDrawableImage(realm.control, img, 5, false), image);
}

TEST(CanvasNatives, SharedArgumentReadersAcceptExactlyTheirShapes) {
    CanvasRealm realm;
    const js_runtime::ValueHandle probe = realm.realm->createObject();
    realm.realm->setProperty(
        probe, "paint", realm.realm->createFunction("paint", 3, [](const js_runtime::CallFrame& frame) {
            const auto block =
                detail::canvasPaintArray(frame, 0, static_cast<std::size_t>(frame.argument(1).number()),
                                         frame.argument(2).boolean(), false);
            return js_runtime::NativeValue(static_cast<double>(block.size()));
        }));
    realm.realm->setProperty(
        probe, "image", realm.realm->createFunction("image", 3, [](const js_runtime::CallFrame& frame) {
            // The identity is read from the third argument, which is why the calls below start
            // with two zeros.
            return js_runtime::NativeValue(static_cast<double>(canvasImageIdentity(frame)));
        }));
    realm.realm->setGlobal("probe", probe);
    // With longer blocks allowed, the lengths taken here are the basic one, two more and fourteen
    // more: 6, 8 and 20. 7 and 19 are refused, and so is 8 when the flag is false. The element
    // type is checked as well as the length. For identities the last value accepted is 2 ** 53 -
    // 1.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"probe.paint(new Float64Array(6), 6, true)", "ok:6"},
        {"probe.paint(new Float64Array(7), 6, true)", "TypeError: Canvas paint block has the wrong arity"},
        {"probe.paint(new Float64Array(8), 6, true)", "ok:8"},
        {"probe.paint(new Float64Array(19), 6, true)", "TypeError: Canvas paint block has the wrong arity"},
        {"probe.paint(new Float64Array(20), 6, true)", "ok:20"},
        {"probe.paint(new Float64Array(8), 6, false)", "TypeError: Canvas paint block has the wrong arity"},
        {"probe.paint(new Float64Array([0, 0, 0, 0, 0, NaN]), 6, true)",
         "TypeError: Canvas paint block must be finite"},
        {"probe.paint(new Float32Array(6), 6, true)", "TypeError: Canvas paint must be a Float64Array"},
        {"probe.image(0, 0, 0)", "ok:0"},
        {"probe.image(0, 0, 9007199254740991)", "ok:9007199254740991"},
        {"probe.image(0, 0, 0.5)", "RangeError: Image identity is outside the safe integer range"},
        {"probe.image(0, 0, -1)", "RangeError: Image identity is outside the safe integer range"},
        {"probe.image(0, 0, 2 ** 53)", "RangeError: Image identity is outside the safe integer range"},
        {"probe.image(0, 0, '1')", "TypeError: Image identity must be numeric"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realm.eval(std::string("err(() => ") + c.call + ")"), c.want) << c.call;
    }
}

TEST(CanvasNatives, AClipStreamIsValidatedOnceAndAnUnterminatedRegionIsRefused) {
    CanvasRealm realm;
    detail::CanvasRasterRecord& record = realm.record();
    const std::vector<double> square = {1, 0, 0, 2, 4, 0, 2, 4, 4, 3, 5, 0, 1, 1, 1, 2, 2, 1, 2, 2, 2, 5, 1};
    detail::validateCanvasClip(record, square);
    EXPECT_EQ(record.clipVerbs, square);
    // The first six numbers of `square`, cut off before its first region is finished.
    const std::vector<double> open = {1, 0, 0, 2, 4, 0};
    // Run under underCanvasErrors so that the refusal arrives as a NativeError, the one kind that
    // outcome() catches.
    EXPECT_EQ(outcome([&] { underCanvasErrors([&] { detail::validateCanvasClip(record, open); }); }),
              "InvalidStateError: Canvas clip region is unterminated");
    EXPECT_EQ(record.clipVerbs, square); // a refused stream leaves the validated one
    detail::validateCanvasClip(record, {});
    EXPECT_TRUE(record.clipVerbs.empty());
    // The stream last validated is not decoded again.
    record.clipVerbs = open;
    // The unterminated stream would be refused if it were decoded. It passes because it equals the
    // stored one, so the stored stream must be written only after a successful check.
    EXPECT_EQ(outcome([&] { detail::validateCanvasClip(record, open); }), "ok");
}

TEST(CanvasNatives, TheTextSizeQueryAndTheGpuFilterReadTheRecords) {
    CanvasRealm realm;
    realm.withGpu();
    (void)realm.eval("canvas.canvasRasterAcquire(id, el, 6, 3); globalThis.c = {}; globalThis.cid = "
                     "canvas.canvasRegister(c);"
                     "canvas.canvasRasterAcquire(cid, c, 2, 2, 2); canvas.canvasRegister({});");
    EXPECT_EQ(detail::canvasRasterSizeQuery(*realm.control, 1)(), (std::array<double, 2>{6, 3}));
    EXPECT_EQ(detail::canvasRasterSizeQuery(*realm.control, 2)(), (std::array<double, 2>{2, 2}));
    // Canvas 3 is registered but was not acquired, so it has no size to report, and that is an
    // error rather than 0 x 0.
    EXPECT_EQ(outcome([&] { (void)detail::canvasRasterSizeQuery(*realm.control, 3)(); }),
              "InvalidStateError: Canvas has no 2D backing store");
    // 2 was acquired for frequent reading and lives on the CPU, 3 has no raster. What remains
    // keeps its order and its duplicate.
    std::vector<std::uint64_t> identities = {2, 1, 3, 1};
    detail::keepGpuBoundCanvases(*realm.control, identities);
    EXPECT_EQ(identities, (std::vector<std::uint64_t>{1, 1}));
    std::vector<std::uint64_t> unknown = {9};
    // An identity without a record is an error of the caller and is not silently filtered out like
    // a CPU canvas.
    EXPECT_THROW(detail::keepGpuBoundCanvases(*realm.control, unknown), std::out_of_range);
}

TEST(CanvasNatives, CapturesAreCpuCopiesOrTheClientsGpuVersions) {
    CanvasRealm realm;
    (void)realm.eval(
        "canvas.canvasRasterAcquire(id, el, 2, 2); canvas.canvasRasterFill(id, 0, 0, 1, 1, 0xFFFFFFFF);"
        "globalThis.gpuCanvas = {}; globalThis.gpuId = canvas.canvasRegister(gpuCanvas);"
        "globalThis.webgpu = {}; const w = canvas.canvasRegister(webgpu); canvas.canvasClaimWebGpu(w, "
        "webgpu, true);");
    const auto handle = [&](const char* name) { return realm.realm->evaluate(name, "handle.js"); };
    const CanvasCaptureResult cpu =
        realm.state->captureSource(handle("el"), canvas_cmd::CaptureLifetime::Frame);
    ASSERT_TRUE(std::holds_alternative<canvas_cmd::CanvasSourceBinding>(cpu));
    const auto& binding = std::get<canvas_cmd::CanvasSourceBinding>(cpu);
    EXPECT_EQ(binding.identity.canvas, 1U);
    EXPECT_EQ(binding.generation, 1U);
    // Tells where `sequence` comes from: 1 is the raster's revision, 0 a version of the executor,
    // as seen further down.
    EXPECT_EQ(binding.sequenceKind, 1);
    EXPECT_EQ(binding.identity.realm, realm.control->generation.realmId);
    const auto& source = std::get<canvas_cmd::CpuSource>(binding.source);
    EXPECT_TRUE(source.straightAlpha);
    EXPECT_EQ(std::to_integer<int>(source.pixels->pixels[0]), 255);
    EXPECT_EQ(binding.sequence, source.pixels->revision);
    EXPECT_FALSE(realm.state->captureLost(binding));
    EXPECT_EQ(
        std::get<std::shared_ptr<const image_loader::DecodedImage>>(realm.state->materializeCpu(binding)),
        source.pixels);
    // A canvas with only a WebGPU context, or none at all, is no source.
    for (const char* name : {"webgpu", "gpuCanvas", "({})"}) {
        // The three names stand for a canvas claimed by WebGPU, one that has no context yet, and
        // an object that is not a canvas; they share one failure value.
        EXPECT_EQ(std::get<canvas_cmd::ImageFailure>(
                      realm.state->captureSource(handle(name), canvas_cmd::CaptureLifetime::Frame)),
                  canvas_cmd::ImageFailure::UnknownVersion)
            << name;
    }
    // A GPU binding needs the client: without one it is lost and has no pixels.
    canvas_cmd::CanvasSourceBinding gpuBinding;
    // Built by hand, so no client has captured it. First there is no client at all, later there is
    // one that does not know it; the binding counts as lost both times.
    gpuBinding.source = canvas_cmd::GpuSource{};
    EXPECT_TRUE(realm.state->captureLost(gpuBinding));
    EXPECT_EQ(std::get<canvas_cmd::ImageFailure>(realm.state->materializeCpu(gpuBinding)),
              canvas_cmd::ImageFailure::DeviceLost);
    const auto gpu = realm.withGpu();
    EXPECT_TRUE(realm.state->captureLost(gpuBinding)) << "the client never captured it";
    EXPECT_TRUE(std::holds_alternative<canvas_cmd::ImageFailure>(realm.state->materializeCpu(gpuBinding)));
    (void)realm.eval("canvas.canvasRasterAcquire(gpuId, gpuCanvas, 4, 4);"
                     "canvas.canvasRasterFill(gpuId, 0, 0, 4, 4, 0xFF777777)");
    const CanvasCaptureResult onGpu =
        realm.state->captureSource(handle("gpuCanvas"), canvas_cmd::CaptureLifetime::Frame);
    // The executor's version of it (its CPU back end captures pixels), not the stale raster.
    const auto& captured = std::get<canvas_cmd::CanvasSourceBinding>(onGpu);
    // The canvas was acquired after the client was connected, so its fill ran on the executor, and
    // the grey 0x77 has to come from there.
    EXPECT_EQ(captured.sequenceKind, 0);
    EXPECT_EQ(std::to_integer<int>(std::get<canvas_cmd::CpuSource>(captured.source).pixels->pixels[0]), 0x77);
    // Failed before the capture: captured from the raster the demotion filled.
    gpu->failCanvas(2);
    // gpuCanvas is identity 2, the one made to fail above. Capturing settles it first, and the
    // grey must have been carried over into the raster.
    const CanvasCaptureResult demoted =
        realm.state->captureSource(handle("gpuCanvas"), canvas_cmd::CaptureLifetime::Frame);
    const auto& demotedSource =
        std::get<canvas_cmd::CpuSource>(std::get<canvas_cmd::CanvasSourceBinding>(demoted).source);
    EXPECT_EQ(std::to_integer<int>(demotedSource.pixels->pixels[0]), 0x77);
}

TEST(CanvasNatives, PaintQueuedBeforeAReleaseOrACloseFinishesWithItsRaster) {
    // The array has 512 * 512 * 4 bytes, 1 MiB, and a put keeps its own copy, so the eight puts
    // and fills may well be unfinished when the release comes. Commands still in the queue write
    // to the raster after its record is gone and therefore have to keep it alive themselves.
    CanvasRealm realm;
    (void)realm.eval("globalThis.big = new Uint8Array(512 * 512 * 4).fill(9);"
                     "canvas.canvasRasterAcquire(id, el, 512, 512);"
                     "for (let i = 0; i < 8; ++i) { canvas.canvasRasterPut(id, big, 512, 512, i, 0); "
                     "canvas.canvasRasterFill(id, 0, 0, 512, 512, 0x80112233); }"
                     "globalThis.kept = {}; globalThis.keptId = canvas.canvasRegister(kept); "
                     "canvas.canvasRasterAcquire(keptId, kept, 256, 256);"
                     "for (let i = 0; i < 8; ++i) canvas.canvasRasterPut(keptId, big, 512, 512, -i, 0);");
    EXPECT_EQ(realm.eval("String(canvas.canvasRelease(id, el))"), "0");
    // Right after the release only the 256 x 256 raster of the second canvas still counts, whether
    // or not the paint of the first is done.
    EXPECT_EQ(realm.ledgerCategory0(), 256U * 256U * 4U);
    realm.state->close();
    EXPECT_EQ(realm.ledgerCategory0(), 0U);
}

TEST(CanvasNatives, IdentitiesStopAtTheSafeIntegerRange) {
    CanvasRealm realm;
    // Set to the last identity that a script number can tell from its neighbours. It is still
    // issued; the next request fails, because 2 ** 53 and 2 ** 53 + 1 would be the same number in
    // script.
    realm.control->canvas.nextCanvasIdentity = 9007199254740991ULL;
    EXPECT_EQ(realm.eval("err(() => canvas.canvasRegister({}))"), "ok:9007199254740991");
    EXPECT_EQ(realm.eval("err(() => canvas.canvasRegister({}))"),
              "RangeError: DOM canvas element identity space is exhausted");
}

TEST(CanvasNatives, EachDisplayListBuildAdvancesTheReadPolicyAndDeliversItsDiagnostics) {
    // Uses a runtime of its own, because the build has to run on the state and control that the
    // DOM module creates, and the diagnostics arrive at the runtime's sink.
    js_runtime::JsRuntimeOptions options;
    auto sink = std::make_shared<std::vector<Diagnostic>>();
    options.diagnosticSink = [sink](const Diagnostic& d) { sink->push_back(d); };
    js_runtime::JsRuntime runtime(std::move(options));
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
    std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm(js_runtime::RealmOptions{});
    auto& dom =
        realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    detail::RealmControl& control = dom.control();
    GpuBinding gpu;
    gpu.client = gpu.executor.executor->connect(control.generation.realmId, control.memoryLedger);
    {
        std::lock_guard lock(control.mutex);
        control.canvas.gpu = gpu.client;
        detail::CanvasRasterRecord record;
        createCanvasRasterOwner(record);
        record.raster->width = record.raster->height = 4;
        record.raster->pixels.assign(64, std::byte{0});
        record.mode = 1;
        record.onGpu = 1;
        record.readsThisFrame = 2;
        control.canvas.records.emplace(3, std::move(record));
        // Canvas 3 did not come from a script, so the back end has to be told of it before a
        // command can fail there.
        detail::recordCanvasOp(control, canvas_cmd::Op{3, canvas_cmd::Acquire{4, 4}});
    }
    (void)dom.buildDisplayList();
    // The two reads count as one frame with reads, and the per-frame counter starts again at 0.
    EXPECT_EQ(control.canvas.records.at(3).readFrames, 1U);
    EXPECT_EQ(control.canvas.records.at(3).readsThisFrame, 0U);
    // A canvas that failed on the GPU is settled by the next build, and its demotion reported.
    gpu.failCanvas(3);
    (void)dom.buildDisplayList();
    EXPECT_EQ(control.canvas.records.at(3).onGpu, 0);
    ASSERT_FALSE(sink->empty());
    EXPECT_EQ(sink->back().message, "canvas2d-gpu: canvas 3 demoted to CPU: gpu-canvas-failure");
    // `gpu` is declared after the realm and is destroyed before it. Closing here ends the realm's
    // use of the client while its executor still exists.
    dom.close();
}

} // namespace
} // namespace tovarin::dom_core
