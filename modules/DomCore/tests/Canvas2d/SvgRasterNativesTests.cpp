// The SVG natives in a real realm over a bootstrap of their own (published as `probe`): the SVG
// raster store into canvas records and the private SVG image natives, with hand-built streams.

#include "../ProbeRealm.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/SvgRealmState.h"
#include "Canvas2d/SvgReplay.h"
#include "Canvas2d/SvgTextRaster.h"
#include "DomCoreRealmControl.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "ScriptedCanvasExecutor.h"
#include "tovarin/testing/TexelBytes.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using js_runtime::ValueHandle;

// 32 MiB, far above the few hundred bytes these small rasters take, so a store meets the budget
// only where a test shrinks it or adds an artificial charge. Tests that change the budget and go
// on storing put this value back first.
constexpr std::uint64_t kBudget = 32ull << 20;

// A fresh realm per test, so identities, ledger charges and script globals do not carry over. The
// host side is read through `control`, the script side through `eval` and `error`, and a test
// usually drives a native from script and then checks the host records it left.
struct Probe : test::ProbeRealm {
    // The same options go to the base realm and to the second bootstrap, so both agree on whether
    // private SVG image sources are on. `probe` has to be published before the script below runs,
    // because that script already calls probe.canvasRegister.
    explicit Probe(bool privateSvgImageSources = true)
        : ProbeRealm("svg-natives", options(privateSvgImageSources)) {
        control->decodedImageBudgetBytes = kBudget;
        realm->setGlobal("probe", bootstrap(options(privateSvgImageSources)));
        // registerImage hands the native a WeakRef instead of the element, and this hook is the
        // script function that turns such a reference back into its element.
        control->hooks[detail::hookIndex("imageWeakDeref")] = realm->evaluate("(weak) => weak.deref()", "test.js");
        // A red square over a 4 × 4 raster's top-left 2 × 2 pixels, and a stream failing after it.
        eval("globalThis.red = new Float64Array([1,1,0,0,1,0,0, 2, 3,0,0, 4,2,0, 4,2,2, 4,0,2, 9, 10,0, 1,0,0,1]);"
             "globalThis.bad = new Float64Array([...red, 15, 1]);"
             "globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);");
    }
    // Static because the base class initializer calls it before the Probe itself is constructed.
    // Options other than the switch keep their defaults.
    static DomCoreOptions options(bool privateSvgImageSources) {
        DomCoreOptions options;
        options.privateSvgImageSources = privateSvgImageSources;
        return options;
    }
    // Results come back as text, so numeric identities are read with std::stod. That is exact for
    // whole numbers up to 2^53, far above the identities used here.
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // Runs one call and folds both outcomes into a string: 'ok:undefined' for a call without a
    // result, 'ok:1' for a number, 'RangeError: ...' for a throw. A single comparison thus checks
    // the error's class and its message. `call` is pasted after `const r =`, so it must be an
    // expression, not a statement.
    std::string error(std::string_view call) {
        return eval("(() => { try { const r = " + std::string(call) +
                    "; return 'ok:' + String(r); } catch (e) { return e.name + ': ' + e.message; } })()");
    }
    // Looks the record up by the script's `id` at each call and throws std::out_of_range if the
    // canvas is not registered.
    detail::CanvasRasterRecord& canvasRecord() {
        return control->canvas.records.at(static_cast<std::uint64_t>(std::stod(eval("id"))));
    }
    // An image element registered for load generation 1.
    std::uint64_t registerImage(const char* name) {
        // `name` is used as a global and must be a valid script identifier. The global holds the
        // element strongly, so the WeakRef passed here keeps resolving. Registering the same name
        // again creates a new object and drops the previous one from the global.
        const std::uint64_t identity = static_cast<std::uint64_t>(std::stod(eval(
            std::string("globalThis.") + name + " = {}; probe.imageRegister(" + name + ", new WeakRef(" + name + "))"))); 
        // No load runs in these tests, so the generation is set by hand. The SVG image natives
        // compare it with the generation they are passed, which is why the calls below say 1 and a
        // call saying 2 is answered as stale.
        control->images.sources.at(identity).loadGeneration = 1;
        return identity;
    }
};

// Reads one pixel as a number with the first byte lowest. There is no bounds check: x and y must
// lie inside the image, and `pixels` must hold four bytes per pixel.
std::uint32_t pixelAt(const image_loader::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    // Rows are packed without padding. Pixel (1, 1) of an image 4 wide starts at byte (1 * 4 + 1)
    // * 4 = 20. Widening y first keeps the multiplication in std::size_t.
    const std::uint8_t* p =
        reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + (std::size_t(y) * image.width + x) * 4;
    // Assembled by shifts, so the value does not depend on the host's byte order. Bytes FF 00 00
    // FF, opaque red, read as 0xFF0000FF, and 00 00 FF FF, opaque blue, as 0xFFFF0000.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

TEST(SvgRasterStore, RefusesArgumentsBeforeTheRealm) {
    Probe probe;
    // Each row departs from the valid call `probe.svgRasterStore(id, canvas, 4, 4, red)` in one
    // argument, so the message belongs to that argument. 2 ** 53 is one past the largest safe
    // integer, while id + 1 is a well-formed number that no canvas was registered under.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"probe.svgRasterStore(id, canvas, 4, 4)",
         "TypeError: SVG raster store requires an identity, element, extent, and commands"},
        {"probe.svgRasterStore(id, 5, 4, 4, red)",
         "TypeError: SVG raster store requires an identity, element, extent, and commands"},
        {"probe.svgRasterStore('1', canvas, 4, 4, red)", "TypeError: Canvas identity must be numeric"},
        {"probe.svgRasterStore(0, canvas, 4, 4, red)", "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.svgRasterStore(2 ** 53, canvas, 4, 4, red)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.svgRasterStore(id, canvas, -1, 4, red)", "RangeError: SVG raster width must be an unsigned long"},
        {"probe.svgRasterStore(id, canvas, 4, 4.5, red)", "RangeError: SVG raster height must be an unsigned long"},
        {"probe.svgRasterStore(id, canvas, 4, 4, [1])", "TypeError: SVG command stream must be a Float64Array"},
        {"probe.svgRasterStore(id, canvas, 4, 4, new Float32Array(4))",
         "TypeError: SVG command stream must be a Float64Array"},
        {"probe.svgRasterStore(id, canvas, 4, 4, new BigInt64Array(4))",
         "TypeError: SVG command stream must be a Float64Array"},
        {"probe.svgRasterStore(id, canvas, 4, 4, new DataView(new ArrayBuffer(8)))",
         "TypeError: SVG command stream must be a Float64Array"},
        {"probe.svgRasterStore(id + 1, canvas, 4, 4, red)", "InvalidStateError: Canvas identity is not registered"},
        {"probe.svgRasterStore(id, {}, 4, 4, red)", "TypeError: SVG raster identity does not match its receiver"},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(probe.error(call), expected) << call;
    // The canvas is registered, but none of the refused calls may have given it a raster.
    EXPECT_FALSE(probe.canvasRecord().raster);
}

TEST(SvgRasterStore, StoresWholeRastersAndKeepsTheOldOneOnFailure) {
    Probe probe;
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
    detail::CanvasRasterRecord& record = probe.canvasRecord();
    ASSERT_TRUE(record.raster);
    EXPECT_EQ(record.mode, 1);
    EXPECT_EQ(record.svgCanvas, 1);
    EXPECT_TRUE(probe.control->paintDirty);
    EXPECT_EQ(record.raster->width, 4u);
    // (1, 1) is the inner corner of the square, and (3, 3) below lies outside it, where the raster
    // stays transparent black.
    EXPECT_EQ(pixelAt(*record.raster, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(pixelAt(*record.raster, 3, 3), 0u);
    const std::uint64_t revision = record.raster->revision;
    // A copy, not a reference: the comparison after the failed store would otherwise hold the
    // buffer against itself.
    const std::vector<std::byte> before = record.raster->pixels;
    // The reservation of the stored raster counts against the realm's image budget.
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::CanvasRasters), 64u);

    // A stream that throws part way leaves the previous pixels and revision, and no charge behind.
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 8, 8, bad)"),
              "InvalidStateError: SVG opacity layer is malformed");
    // The failing stream starts with the whole red square and asks for 8 × 8, so a store that drew
    // straight into the record would show here as other bytes or another size.
    EXPECT_EQ(record.raster->pixels, before);
    EXPECT_EQ(record.raster->revision, revision);
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::CanvasRasters), 64u);

    // A second store replaces the pixels whole, one revision on.
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 2, 3, new Float64Array([]))"), "ok:undefined");
    EXPECT_EQ(record.raster->width, 2u);
    EXPECT_EQ(record.raster->height, 3u);
    // An empty stream is valid and gives a fully transparent raster: 2 * 3 pixels * 4 bytes = 24
    // zero bytes. None of the old red square survives the change of size.
    EXPECT_EQ(record.raster->pixels, std::vector<std::byte>(24, std::byte{0}));
    // Exactly one more than before the failed store, so the failure used up no revision.
    EXPECT_EQ(record.raster->revision, revision + 1);
    // The charge follows the new raster alone, 24 bytes, and the old 64 are given back.
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::CanvasRasters), 24u);
}

TEST(SvgRasterStore, BudgetAndClaims) {
    Probe probe;
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
    // Taken before the refusals so that the old pixels can be compared byte for byte.
    const std::vector<std::byte> before = probe.canvasRecord().raster->pixels;
    // Decoded images leave less than the raster needs: refused before any pixel work.
    probe.control->rasterLedger->addDecoded(kBudget - 63);
    // The artificial charge leaves 63 bytes of the budget, one less than the 4 * 4 * 4 = 64 a
    // raster of this size takes, even before the stored raster is counted.
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "InvalidStateError: svg-scratch-budget");
    EXPECT_EQ(probe.canvasRecord().raster->pixels, before);
    // No cache entry stands behind the artificial charge, so nothing else would give it back. The
    // amount has to match the one added, or the sums further down would be off.
    probe.control->rasterLedger->subtractDecoded(kBudget - 63);
    // A replay whose layers do not fit the scratch budget fails as a budget refusal too.
    probe.control->decodedImageBudgetBytes = 64 + 64 + 64 - 1;
    // 191 bytes are one short of three 4 × 4 buffers: the stored raster and the new one fit, but
    // 63 bytes are left for a layer that needs 64.
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, new Float64Array([14, 15, 1]))"),
              "InvalidStateError: svg-scratch-budget");
    probe.control->decodedImageBudgetBytes = kBudget;

    // Unused decoded images give way: a store that fits once they are evicted succeeds, and only
    // as many go as it needs.
    probe.control->decodedImageBudgetBytes = 64 + 64 + 40;
    // The budget is now 64 + 64 + 40 = 168 bytes. The stored raster and two 40-byte images take
    // 144, and a new raster needs 64 more, 208 in total. Dropping one image brings that to exactly
    // 168, so the second one can stay.
    for (const char* url : {"a.png", "b.png"}) {
        auto image = std::make_shared<image_loader::DecodedImage>();
        image->width = 10;
        image->height = 1;
        image->pixels.assign(40, std::byte{1});
        // The entry must exist before an image can be admitted to it, so the request comes first
        // and the image built above is then handed over as if it had been decoded.
        detail::DecodedImageCacheEntry* entry = detail::requestDecodedImage(*probe.control, url).entry;
        detail::DecodedImageDelivery delivery;
        detail::admitDecodedImage(*probe.control, *entry, image, delivery);
        entry->loading = false;
        // The loop touches a.png before b.png, and it is a.png, the one touched longest ago, that
        // the store below evicts.
        detail::touchDecodedImage(probe.control->images, *entry);
    }
    // Both images, 2 * 40 bytes, have to be charged at this point, otherwise the store would fit
    // without evicting and prove nothing.
    ASSERT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::DecodedImages), 80u);
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
    // Eviction drops the pixels but keeps the cache entry: `at` still finds a.png, with an empty
    // image pointer.
    EXPECT_FALSE(probe.control->images.cache.at("a.png").image);
    EXPECT_TRUE(probe.control->images.cache.at("b.png").image);
    EXPECT_EQ(pixelAt(*probe.canvasRecord().raster, 1, 1), 0xFF0000FFu);
    probe.control->decodedImageBudgetBytes = kBudget;

    // The store above left the record in mode 1. Modes 2 and 3 are set by hand, and both are
    // refused with the same message. The full budget is back by now, so the refusal comes from the
    // claim.
    probe.canvasRecord().mode = 2;
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"),
              "InvalidStateError: SVG raster record is claimed by WebGPU");
    probe.canvasRecord().mode = 3;
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"),
              "InvalidStateError: SVG raster record is claimed by WebGPU");
}

TEST(SvgRasterStore, TextRunsAreCachedAgainstTheImageBudget) {
    Probe probe;
    // Counts how often the provider is asked for a run. A store served from the cache leaves the
    // count as it is.
    int calls = 0;
    // One solid 6 × 8 block per run, standing on the baseline.
    probe.control->textRasterProvider = [&](std::string_view, const TextRunStyle&, unsigned) {
        ++calls;
        TextRaster raster;
        raster.width = 6;
        raster.height = 8;
        // One coverage byte per pixel, 6 * 8 = 48, which is also the charge expected for the
        // cached run.
        raster.coverage.assign(48, 255);
        // Equal to the height, so the block's bottom edge lies on the baseline. With the text at
        // (2, 10) it covers x from 2 to 8 and y from 2 to 10.
        raster.originY = 8;
        return raster;
    };
    // The text 'A' at (2, 10), size 8, filled blue.
    probe.eval("globalThis.text = new Float64Array([17, 2, 10, 8, 400, 0, 0, 100, 0, 0, 0, 0, 5, 6, 2, 1, 1, 65, 115,"
               " 10, 0, 0, 0, 1, 1]);");
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 12, 12, text)"), "ok:undefined");
    const auto& raster = *probe.canvasRecord().raster;
    // (4, 6) is inside the block and opaque blue. (9, 6), checked next, is on the same row but
    // past the block's right edge at 8.
    EXPECT_EQ(pixelAt(raster, 4, 6), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(raster, 9, 6), 0u);
    ASSERT_TRUE(probe.control->svg.textCache);
    EXPECT_EQ(probe.control->svg.textCache->size(), 1u);
    // The cached run reserved 8 bytes per estimated pixel and now holds its real size.
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::SvgRasters), 48u);
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 12, 12, text)"), "ok:undefined");
    // The second store drew the same text without asking the provider again.
    EXPECT_EQ(calls, 1);
    // A new provider generation drops the cached runs.
    ++probe.control->textProviderGeneration;
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 12, 12, text)"), "ok:undefined");
    EXPECT_EQ(calls, 2);
    // Still one run: the entry of the old generation is gone and was not kept beside the new one.
    EXPECT_EQ(probe.control->svg.textCache->size(), 1u);
    // Without a provider the text fails the store, which keeps the raster it had.
    probe.control->textRasterProvider = nullptr;
    // The text is the same run that was cached a moment ago, yet the store fails: with no provider
    // set, the cache does not stand in for it.
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 12, 12, new Float64Array([2, ...text]))"),
              "InvalidStateError: SVG text raster provider is unavailable");
    EXPECT_EQ(pixelAt(*probe.canvasRecord().raster, 4, 6), 0xFFFF0000u);
}

// With SVG drawing on the executor the store records the stream as the canvas's commands: the
// executor's canvas shows what the CPU replay draws, a present publishes it and then releases its
// drawing canvas, a stream the commands cannot say is drawn on the CPU with its reason counted,
// and a canvas the executor lost is redrawn on the CPU and stays there.
TEST(SvgRasterStore, SvgCanvasesLiveOnTheExecutorUntilItLosesThem) {
    Probe probe;
    test::ScriptedCanvasExecutor executor;
    // Shared with the sink, which captures the pointer by value, so the list exists as long as
    // either the test or the sink holds it.
    auto diagnostics = std::make_shared<std::vector<std::string>>();
    {
        // The realm's state is changed under its mutex, and the block lets go of the lock before
        // the next native is called from script.
        std::lock_guard lock(probe.control->mutex);
        probe.control->canvasFlushSwitch = true;
        if (!probe.control->memoryLedger) {
            // A ledger is made only if the realm has none yet. It must exist before connect, which
            // is handed the same ledger the realm uses.
            probe.control->memoryLedger = std::make_shared<canvas_cmd::RealmMemoryLedger>(805306368, 201326592, 201326592);
        }
        probe.control->canvas.gpu = executor.executor->connect(probe.control->generation.realmId, probe.control->memoryLedger);
        probe.control->diagnosticSink = [diagnostics](const js_runtime::Diagnostic& d) { diagnostics->push_back(d.message); };
    }
    const auto client = probe.control->canvas.gpu;
    // The identity the script got from canvasRegister is also the key of the canvas on the
    // executor and in the latched frames.
    const std::uint64_t key = static_cast<std::uint64_t>(std::stod(probe.eval("id")));
    // The same 27 numbers as the script's `red`, repeated here so that the commands kept in the
    // record can be compared with them.
    const std::vector<double> red = {1, 1, 0, 0, 1, 0, 0, 2, 3, 0, 0, 4, 2, 0, 4, 2, 2, 4, 0, 2, 9, 10, 0, 1, 0, 0, 1};
    // The reference for the rest of the test: the executor's canvas, the published frame and the
    // later redraw are each compared with these bytes in full.
    const std::vector<std::uint8_t> cpu = detail::renderSvgCommandStreamForTest(red, 4, 4, nullptr);

    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
    detail::CanvasRasterRecord& record = probe.canvasRecord();
    EXPECT_EQ(record.onGpu, 1);
    EXPECT_EQ(record.svgOnGpu, 1);
    EXPECT_EQ(record.generation, 1U);
    // The record keeps the stream itself, and its charge is 8 bytes per number, 8 * 27 = 216.
    // Nobody passes the drawing in again when the executor loses the canvas further down, yet the
    // redraw has to match it.
    EXPECT_EQ(record.svgCommands, red);
    EXPECT_EQ(record.retainedCharge.bytes(), 8 * red.size());
    // Checked before the present, since the list is expected to be empty after it.
    ASSERT_FALSE(record.svgExecutorImages.empty());
    EXPECT_EQ(tovarin::testing::texelValues(client->snapshot(key)->pixels), cpu);

    {
        std::lock_guard lock(probe.control->mutex);
        // Publishes what the store recorded. It is called with the realm's mutex held, as
        // settleFailedCanvas is below.
        flushCanvasPaint(*probe.control, false, false);
    }
    const auto& latched = probe.control->canvasPresentation.latchedFrames;
    ASSERT_TRUE(latched);
    const CanvasFrameBinding* binding = latched->find(key);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->publication, CanvasPublicationKind::Presentation);
    // The same number as the record's generation after its first store.
    EXPECT_EQ(binding->version, 1U);
    ASSERT_TRUE(binding->image);
    EXPECT_EQ(tovarin::testing::texelValues(binding->image->pixels), cpu);
    EXPECT_TRUE(record.svgExecutorImages.empty()) << "the drawing canvas goes once presented";

    // A reflected gradient: drawn on the CPU, counted, and the executor's canvas let go.
    probe.eval("globalThis.reflected = new Float64Array([2, 3,0,0, 4,4,0, 4,4,4, 4,0,4, 9, 12, 0, 1, 0, 1, 2, 2, 0, 2, 2, 0,"
               " 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1]);");
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, reflected)"), "ok:undefined");
    // Leaving the executor also drops the kept commands, since the pixels now live in the CPU
    // raster.
    EXPECT_EQ(record.onGpu, 0);
    EXPECT_TRUE(record.svgCommands.empty());
    EXPECT_EQ(probe.control->canvas.counters.svgGpuFallbacks[0], 1U);

    // Back on the executor; then the executor loses the canvas and the next use redraws it on the
    // CPU, for good.
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
    // The fallback for the reflected gradient held for that one stream only: a stream the executor
    // can draw goes back to it. A lost canvas, below, does not return.
    ASSERT_EQ(record.onGpu, 1);
    executor.backend->fail(key);
    // The scripted failure needs a recorded command and a present to surface. A clear of zero
    // width and height provides the command without touching a pixel.
    client->record(canvas_cmd::Op{key, canvas_cmd::ClearRect{0, 0, 0, 0}});
    (void)client->present({});
    // The client must report the failure before it is settled, otherwise the checks below would
    // not be about a lost canvas.
    ASSERT_TRUE(client->canvasFailure(key));
    {
        std::lock_guard lock(probe.control->mutex);
        settleFailedCanvas(*probe.control, key, record);
    }
    EXPECT_EQ(record.onGpu, 0);
    EXPECT_EQ(record.cpuReason, detail::CanvasCpuReason::GpuCanvasFailure);
    // The redraw matches the reference byte for byte, so losing the executor's canvas does not
    // lose the drawing.
    EXPECT_EQ(tovarin::testing::texelValues(record.raster->pixels), cpu);
    EXPECT_TRUE(record.svgCommands.empty());
    EXPECT_EQ(probe.control->canvas.counters.gpuFailureDemotions, 1U);
    {
        // The flush lives for this block alone and outside the lock taken above. The messages are
        // compared once it is gone.
        CanvasDiagnosticFlush flush(probe.control);
    }
    // The whole list is compared, so the demotion is reported exactly once and the earlier
    // gradient fallback, which was merely counted, added no message of its own.
    EXPECT_EQ(*diagnostics, std::vector<std::string>{"canvas2d-gpu: SVG canvas " + std::to_string(key) +
                                                     " demoted to CPU: gpu-canvas-failure"});
    ASSERT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
    EXPECT_EQ(record.onGpu, 0) << "a demoted SVG canvas stays on the CPU";

    // Releasing an SVG canvas on the executor releases its drawing canvas there too.
    probe.eval("globalThis.other = {}; globalThis.otherId = probe.canvasRegister(other);");
    // Demotion belongs to one canvas: this second canvas of the same realm still goes to the
    // executor, as its drawing canvases show.
    ASSERT_EQ(probe.error("probe.svgRasterStore(otherId, other, 4, 4, red)"), "ok:undefined");
    const std::uint64_t otherKey = static_cast<std::uint64_t>(std::stod(probe.eval("otherId")));
    // A copy of the keys, because the record they come from is given up by the release below and
    // they are needed afterwards.
    const std::vector<std::uint64_t> drawing = probe.control->canvas.records.at(otherKey).svgExecutorImages;
    ASSERT_FALSE(drawing.empty());
    EXPECT_TRUE(client->snapshot(drawing[0]));
    ASSERT_EQ(probe.error("probe.canvasRelease(otherId, other)"), "ok:0");
    // The same snapshot succeeded just before the release, so the throw shows that the drawing
    // canvas is gone and not that the key was wrong.
    EXPECT_THROW((void)client->snapshot(drawing[0]), std::exception);
    {
        std::lock_guard lock(probe.control->mutex);
        // `executor` is declared after `probe` and so is destroyed first. Dropping the realm's
        // client here keeps the realm from holding on to it beyond that point.
        probe.control->canvas.gpu.reset();
    }
}

TEST(SvgImageSourceMetadata, RecordedOncePerLoad) {
    Probe probe;
    probe.registerImage("img");
    // The arguments are element, generation, intrinsic width, intrinsic height, ratio, natural
    // width, natural height and the empty flag. The last one must be a boolean, so 0 is refused. A
    // natural extent of 0 needs the flag set, and one of null beside 10 does not go with it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"probe.svgImageSourceMetadata(img, 1, null, null, null, 10, 10)",
         "TypeError: SVG image metadata has invalid arguments"},
        {"probe.svgImageSourceMetadata(img, 1, null, null, null, 10, 10, 0)",
         "TypeError: SVG image metadata has invalid arguments"},
        {"probe.svgImageSourceMetadata(1, 1, null, null, null, 10, 10, false)",
         "TypeError: SVG image metadata has invalid arguments"},
        {"probe.svgImageSourceMetadata(img, 0, null, null, null, 10, 10, false)",
         "RangeError: SVG image generation is outside the safe integer range"},
        {"probe.svgImageSourceMetadata(img, 1, '5', null, null, 10, 10, false)",
         "TypeError: SVG intrinsic metadata must be numeric or null"},
        {"probe.svgImageSourceMetadata(img, 1, -1, null, null, 10, 10, false)",
         "RangeError: SVG intrinsic metadata is outside range"},
        {"probe.svgImageSourceMetadata(img, 1, null, Infinity, null, 10, 10, false)",
         "RangeError: SVG intrinsic metadata is outside range"},
        {"probe.svgImageSourceMetadata(img, 1, null, null, 0, 10, 10, false)",
         "RangeError: SVG intrinsic metadata is outside range"},
        {"probe.svgImageSourceMetadata(img, 1, null, null, null, 0, 10, false)",
         "RangeError: SVG natural extent and empty state disagree"},
        {"probe.svgImageSourceMetadata(img, 1, null, null, null, null, 10, true)",
         "RangeError: SVG natural extent and empty state disagree"},
        {"probe.svgImageSourceMetadata({}, 1, null, null, null, 10, 10, false)",
         "TypeError: SVG image metadata receiver is not registered"},
        {"probe.svgImageSourceMetadata(img, 2, null, null, null, 10, 10, false)",
         "InvalidStateError: SVG image metadata request is stale"},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(probe.error(call), expected) << call;

    // An intrinsic width of 0 is accepted, while a ratio of 0 was refused above. Null means that
    // the source gives no value.
    EXPECT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, 0, null, 2, 10, 5, false)"), "ok:true");
    // Repeating the same values for the same load is allowed and answers true again. Only a
    // difference is refused, as the next two calls show.
    EXPECT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, 0, null, 2, 10, 5, false)"), "ok:true");
    EXPECT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, 0, null, 3, 10, 5, false)"),
              "InvalidStateError: SVG image metadata cannot change within a source");
    // Null and 0 count as different values: the width was recorded as 0, so leaving it out now is
    // a change.
    EXPECT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, null, null, 2, 10, 5, false)"),
              "InvalidStateError: SVG image metadata cannot change within a source");
    // An empty render may have a zero natural extent; a new load starts afresh.
    probe.control->images.sources.begin()->second.loadGeneration = 2;
    // The generation passed matches the new load, and the values recorded for load 1 no longer
    // bind it.
    EXPECT_EQ(probe.error("probe.svgImageSourceMetadata(img, 2, null, null, null, 0, 0, true)"), "ok:true");
}

TEST(SvgImageVariantStore, StoresTheElementsPixels) {
    Probe probe;
    const std::uint64_t identity = probe.registerImage("img");
    EXPECT_EQ(probe.error("probe.svgImageVariantStore(img, 1, 4, 4, red)"),
              "InvalidStateError: SVG image request is stale"); // no metadata yet
    // Metadata for the current generation has to be recorded before a variant can be stored. The
    // same store call that was just refused succeeds further down.
    ASSERT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, 4, 4, 1, 4, 4, false)"), "ok:true");
    // The rows go from malformed arguments to a wrong receiver, a generation that is not the
    // current one and, last, a stream that passes those checks and fails while it is drawn.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"probe.svgImageVariantStore(img, 1, 4, 4)",
         "TypeError: SVG image store requires element, generation, extent, and commands"},
        {"probe.svgImageVariantStore(img, 1, 4, 4, [])", "TypeError: SVG image commands must be a Float64Array"},
        {"probe.svgImageVariantStore(img, 1, 4097, 4, red)", "RangeError: SVG image extent is outside the baseline limit"},
        {"probe.svgImageVariantStore(img, 1, 4, 0, red)", "RangeError: SVG image extent is outside the baseline limit"},
        {"probe.svgImageVariantStore({}, 1, 4, 4, red)", "TypeError: SVG image identity does not match its receiver"},
        {"probe.svgImageVariantStore(img, 2, 4, 4, red)", "InvalidStateError: SVG image request is stale"},
        {"probe.svgImageVariantStore(img, 1, 8, 8, bad)", "InvalidStateError: SVG opacity layer is malformed"},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(probe.error(call), expected) << call;
    // A failed store publishes nothing, not even the part of `bad` that was drawn before it threw.
    EXPECT_FALSE(probe.control->images.sources.at(identity).image);

    // The answer is the variant's number, counted up per successful store: 1 here and 2 below. The
    // failed stores above used up none.
    EXPECT_EQ(probe.error("probe.svgImageVariantStore(img, 1, 4, 4, red)"), "ok:1");
    const auto& image = probe.control->images.sources.at(identity).image;
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::SvgRasters), 64u);
    EXPECT_EQ(probe.error("probe.svgImageVariantStore(img, 1, 2, 2, red)"), "ok:2");
    // The smaller variant replaces the first one, so the charge falls from 64 to 2 * 2 * 4 = 16
    // and is not the sum of both.
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::SvgRasters), 16u);
    // A variant larger than the budget left (counting decoded images) is refused; the old stays.
    probe.control->rasterLedger->addDecoded(kBudget - 16 - 60);
    // The old variant's 16 bytes and the added charge leave 60 of the budget, 4 less than the new
    // variant's 64. Unlike the canvas store, this native reports the shortage as a RangeError.
    EXPECT_EQ(probe.error("probe.svgImageVariantStore(img, 1, 4, 4, red)"),
              "RangeError: SVG image variant exceeds the decoded-image budget");
    EXPECT_EQ(probe.control->images.sources.at(identity).image->width, 2u);
    probe.control->rasterLedger->subtractDecoded(kBudget - 16 - 60);
    // After a new load the old generation is stale.
    probe.control->images.sources.at(identity).loadGeneration = 2;
    EXPECT_EQ(probe.error("probe.svgImageVariantStore(img, 1, 4, 4, red)"),
              "InvalidStateError: SVG image request is stale");
}

TEST(SvgImageConsumers, StoredAndReleasedByIdentity) {
    Probe probe;
    probe.registerImage("img");
    ASSERT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, 4, 4, 1, 4, 4, false)"), "ok:true");
    // Leaving out the sixth argument gets the same answer as having consumers switched off. An
    // unregistered element is called stale here, where the variant store answers with a TypeError.
    // 262145 numbers is 2^18 + 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"probe.svgImageConsumerStore(img, 1, 4, 4, red)", "InvalidStateError: SVG consumers are disabled"},
        {"probe.svgImageConsumerStore(img, 1, 4097, 4, red, 0)",
         "RangeError: SVG consumer extent or commands are invalid"},
        {"probe.svgImageConsumerStore(img, 1, 4, 4, [1], 0)", "RangeError: SVG consumer extent or commands are invalid"},
        {"probe.svgImageConsumerStore(img, 1, 4, 4, new Float64Array(262145), 0)",
         "RangeError: SVG consumer extent or commands are invalid"},
        {"probe.svgImageConsumerStore(img, 0, 4, 4, red, 0)",
         "RangeError: SVG generation is outside the safe integer range"},
        {"probe.svgImageConsumerStore({}, 1, 4, 4, red, 0)", "InvalidStateError: SVG consumer request is stale"},
        {"probe.svgImageConsumerStore(img, 3, 4, 4, red, 0)", "InvalidStateError: SVG consumer request is stale"},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(probe.error(call), expected) << call;

    // Consumer identities start at 2^40 = 1099511627776 and count up by one. The refused calls
    // above used up none.
    EXPECT_EQ(probe.error("probe.svgImageConsumerStore(img, 1, 4, 4, red, 0)"), "ok:1099511627776");
    EXPECT_EQ(probe.error("probe.svgImageConsumerStore(img, 1, 2, 2, red, 'any')"), "ok:1099511627777");
    // A reference to the live map, so the checks after the release and after the close see its
    // current content.
    const auto& consumers = probe.control->svg.consumers;
    ASSERT_EQ(consumers.size(), 2u);
    EXPECT_EQ(pixelAt(*consumers.at(1099511627776ull).pixels, 1, 1), 0xFF0000FFu);
    // Consumers of one element stand side by side, each with its own charge, where a new variant
    // would replace the old one.
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::SvgRasters), 64u + 16u);
    // Display items name consumers by their identity, as they name image elements.
    const detail::ImageRecordSources sources(probe.control->images, probe.control.get());
    // Compares pointers: the lookup hands out the consumer's own image, not a copy of it.
    EXPECT_EQ(sources.image(1099511627776ull), consumers.at(1099511627776ull).pixels);
    EXPECT_EQ(sources.image(1099511627777ull)->width, 2u);
    // A consumer that cannot be reserved says "budget", which the script's retry looks for.
    probe.control->decodedImageBudgetBytes = 100;
    // 80 bytes are already charged and the new consumer needs 64, which makes 144 against a budget
    // of 100.
    EXPECT_EQ(probe.error("probe.svgImageConsumerStore(img, 1, 4, 4, red, 0)"), "RangeError: svg-consumer-budget");
    probe.control->decodedImageBudgetBytes = kBudget;

    // Releasing an identity that was never handed out does nothing and is no error, but 0 is
    // outside the accepted range and throws.
    EXPECT_EQ(probe.error("probe.svgImageConsumerRelease(12345)"), "ok:undefined");
    EXPECT_EQ(probe.error("probe.svgImageConsumerRelease(0)"),
              "RangeError: SVG consumer identity is outside the safe integer range");
    EXPECT_EQ(probe.error("probe.svgImageConsumerRelease(1099511627776)"), "ok:undefined");
    EXPECT_EQ(consumers.size(), 1u);
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::SvgRasters), 16u);
    // Closing the realm lets go of the consumers and their reservations.
    DomCoreRealmState(probe.control).close();
    EXPECT_TRUE(consumers.empty());
    EXPECT_EQ(probe.control->rasterLedger->charged(detail::RasterChargeKind::SvgRasters), 0u);
    // After the close the native does nothing and returns undefined instead of throwing.
    EXPECT_EQ(probe.error("probe.svgImageConsumerStore(img, 1, 4, 4, red, 0)"), "ok:undefined");
}

// The element is registered and the arguments are valid, so the refusals come from the switch
// alone.
TEST(SvgImageNatives, RefusedWhenPrivateSourcesAreOff) {
    Probe probe(false);
    probe.registerImage("img");
    EXPECT_EQ(probe.error("probe.svgImageSourceMetadata(img, 1, null, null, null, 4, 4, false)"),
              "InvalidStateError: Private SVG image sources are disabled");
    EXPECT_EQ(probe.error("probe.svgImageVariantStore(img, 1, 4, 4, red)"),
              "InvalidStateError: Private SVG image sources are disabled");
    EXPECT_EQ(probe.error("probe.svgImageConsumerStore(img, 1, 4, 4, red, 0)"),
              "InvalidStateError: SVG consumers are disabled");
    // The inline raster store does not depend on the switch.
    EXPECT_EQ(probe.error("probe.svgRasterStore(id, canvas, 4, 4, red)"), "ok:undefined");
}

// The script's private SVG pipeline as the host sees it: bind records the metadata, prepare stores
// the variant; `img.mode` picks a failure.
void installPipelineHooks(Probe& probe) {
    // The hook calls the real metadata native and then returns the same values to the host, so the
    // two must agree. It always passes generation 1, the one registerImage sets, and leaves the
    // text in `boundText` for the test to read.
    probe.control->hooks[detail::hookIndex("bindSvgImageElementFromText")] = probe.realm->evaluate(
        "(el, text) => { globalThis.boundText = text;"
        "  if (el.mode === 'bind-fails') return { ok: false, diagnostic: 'svg-parse' };"
        "  const empty = el.mode === 'empty';"
        "  probe.svgImageSourceMetadata(el, 1, 4, null, 1, empty ? 0 : 4, empty ? 0 : 4, empty);"
        "  return { ok: true, metadata: { intrinsicWidth: 4, intrinsicHeight: null, ratio: 1,"
        "    naturalWidth: empty ? 0 : 4, naturalHeight: empty ? 0 : 4, emptyRender: empty } }; }",
        "test.js");
    // Notes its four numbers in `prepared` and uses the last two as the raster's extent. The
    // 'unpublished' mode answers ok with identity 7 but stores nothing, so the host has to notice
    // by itself that no such variant exists.
    probe.control->hooks[detail::hookIndex("prepareSvgImageElement")] = probe.realm->evaluate(
        "(el, lw, lh, w, h) => { globalThis.prepared = [lw, lh, w, h].join(',');"
        "  if (el.mode === 'prepare-fails') return { ok: false, diagnostic: 'svg-raster' };"
        "  if (el.mode === 'unpublished') return { ok: true, identity: 7 };"
        "  return { ok: true, identity: probe.svgImageVariantStore(el, 1, w, h, red) }; }",
        "test.js");
}

TEST(PreparePrivateSvgImage, RunsTheScriptPipelineAndAnswersThePixels) {
    Probe probe;
    installPipelineHooks(probe);
    probe.registerImage("img");
    DomCoreRealmState state(probe.control);
    const ValueHandle img = probe.realm->evaluate("img", "test.js");
    const std::vector<std::uint8_t> bytes{'<', 's', 'v', 'g'};
    // The fractional pair and the whole pair are chosen to differ, so `prepared` shows that both
    // reach the hook unchanged and in this order.
    const auto prepared = state.preparePrivateSvgImage(img, bytes, 2.5, 2.5, 4, 4);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(probe.eval("boundText"), "<svg");
    EXPECT_EQ(probe.eval("prepared"), "2.5,2.5,4,4");
    EXPECT_FALSE(prepared->empty);
    // The number that svgImageVariantStore returned inside the hook, 1 for the element's first
    // variant.
    EXPECT_EQ(prepared->variant, 1u);
    EXPECT_EQ(prepared->metadata.intrinsicWidth, 4.0);
    // The null from the script arrives as an empty optional, not as 0.
    EXPECT_FALSE(prepared->metadata.intrinsicHeight);
    EXPECT_EQ(prepared->metadata.ratio, 1.0);
    EXPECT_EQ(prepared->metadata.naturalWidth, 4.0);
    ASSERT_TRUE(prepared->pixels);
    EXPECT_EQ(pixelAt(*prepared->pixels, 1, 1), 0xFF0000FFu);

    // The first two messages are the hooks' own diagnostics, passed on word for word. The third
    // comes from the host, which got an ok answer with no variant behind it.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"bind-fails", "svg-parse"},
        {"prepare-fails", "svg-raster"},
        {"unpublished", "SVG image variant was not published"},
    };
    for (const auto& [mode, message] : failures) {
        // A new element each round, so nothing recorded for the previous mode affects the next
        // one.
        probe.registerImage("other");
        probe.eval("other.mode = '" + mode + "'");
        const auto failed = state.preparePrivateSvgImage(probe.realm->evaluate("other", "test.js"), bytes, 4, 4, 4, 4);
        ASSERT_FALSE(failed.has_value()) << mode;
        EXPECT_EQ(failed.error(), message) << mode;
    }

    probe.registerImage("blank");
    // The marker is written in advance, and a run of the prepare hook would overwrite it. That it
    // is still there at the end shows the hook was skipped.
    probe.eval("blank.mode = 'empty'; globalThis.prepared = 'not called'");
    const auto empty = state.preparePrivateSvgImage(probe.realm->evaluate("blank", "test.js"), bytes, 4, 4, 4, 4);
    // An empty image counts as success and not as a failure: it has metadata, but variant 0 and no
    // pixels.
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty);
    EXPECT_EQ(empty->variant, 0u);
    EXPECT_FALSE(empty->pixels);
    EXPECT_EQ(probe.eval("prepared"), "not called");

    std::string offThread;
    std::thread([&] {
        // The wrong thread is answered with an exception, not with an error result. It must be
        // caught inside the thread, since one that left the thread's function would end the
        // process. The join comes before the message is read.
        try {
            (void)state.preparePrivateSvgImage(img, bytes, 4, 4, 4, 4);
        } catch (const std::logic_error& error) {
            offThread = error.what();
        }
    }).join();
    EXPECT_EQ(offThread, "SVG image preparation must run on the realm owner thread");

    state.close();
    // On the owner thread a closed realm gives an error result, without a throw, even though the
    // element handle was taken before the close.
    const auto closed = state.preparePrivateSvgImage(img, bytes, 4, 4, 4, 4);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), "DOM core realm is closed");
}

} // namespace
} // namespace tovarin::dom_core
