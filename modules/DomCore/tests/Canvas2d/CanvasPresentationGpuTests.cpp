// A canvas drawn through the realm's raster natives is drawn by the DOM compositor (software
// Vulkan) from the frame set the display-list build carries, and the compositor's acknowledgement
// retires the realm's pending publication.

#include "CanvasFlushTestRealm.h"
#include "CompositorTestSupport.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace tovarin::dom_core {
namespace {

using test::CanvasRealm;

void connectExecutor(CanvasRealm& r, canvas_cmd::Executor& executor) {
    std::lock_guard lock(r.control->mutex);
    r.control->canvas.gpu = executor.connect(r.control->generation.realmId, r.control->memoryLedger);
}

// Small fills of random colours at random places inside a 40 x 20 canvas, the same for a seed.
struct RandomFills {
    std::uint32_t seed;
    std::uint32_t next(std::uint32_t below) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 8) % below;
    }
    // One probe fill of up to 5 x 5 texels.
    std::string script() {
        const std::uint32_t w = 1 + next(5), h = 1 + next(5);
        const std::uint32_t x = next(40 - w), y = next(20 - h);
        const std::uint32_t colour = 0xff000000U | (next(256) << 16) | (next(256) << 8) | next(256);
        return "probe.canvasRasterFill(id, " + std::to_string(x) + ", " + std::to_string(y) + ", " +
               std::to_string(w) + ", " + std::to_string(h) + ", " + std::to_string(colour) + ");";
    }
};

// A 40 x 20 canvas filled with one colour, and `read()`, one read of a texel.
constexpr const char* kFilledCanvas =
    "globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
    "probe.canvasRasterAcquire(id, canvas, 40, 20);"
    "probe.canvasRasterFill(id, 0, 0, 40, 20, 0xff336699);"
    "globalThis.read = () => { const a = new Uint8ClampedArray(4); probe.canvasRasterGet(id, a, 1, 1, 0, 0); };";

// How many bytes of `out` differ from the frame `whole` composes from the same list with every
// binding's changed rectangles dropped, so that it uploads each canvas whole.
int differencesFromAWholeUpload(dom_compositor::DomCompositor& whole, rhi::RenderDevice& device,
                                const DisplayList& list, const dom_compositor::test::Rendered& out) {
    DisplayList copy = list;
    if (list.canvasFrames) {
        auto set = std::make_shared<CanvasFrameSet>(*list.canvasFrames);
        for (CanvasFrameBinding& binding : set->frames) {
            binding.clearDamage();
        }
        copy.canvasFrames = std::move(set);
    }
    const dom_compositor::test::Rendered reference =
        dom_compositor::test::render(whole, device, copy, out.width, out.height);
    EXPECT_FALSE(reference.error) << *reference.error;
    whole.frameSubmitted();
    EXPECT_EQ(whole.latestFrameStats().canvasRasterPartialUploads, 0U);
    if (reference.rgba.size() != out.rgba.size()) {
        return static_cast<int>(out.rgba.size());
    }
    int wrong = 0;
    for (std::size_t i = 0; i < out.rgba.size(); ++i) {
        wrong += out.rgba[i] != reference.rgba[i] ? 1 : 0;
    }
    return wrong;
}

TEST(CanvasPresentationGpuTest, TheCompositorDrawsTheLatchedRasterAndAcknowledgesIt) {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    const auto executor = canvas_cmd::Executor::create();
    CanvasRealm r;
    connectExecutor(r, *executor);
    // willReadFrequently keeps the canvas on its CPU raster beside the client.
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 8, 4, 2);"
           "probe.canvasRasterFill(id, 0, 0, 4, 4, 0xff00ff00);"
           "probe.canvasRasterFill(id, 4, 0, 4, 4, 0xff0000ff);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);

    const DisplayList& list = r.state->buildDisplayList();
    EXPECT_EQ(r.control->canvas.records.at(key).onGpu, 0);
    const std::shared_ptr<const CanvasFrameSet> shown = list.canvasFrames;
    ASSERT_TRUE(shown);
    ASSERT_NE(shown->find(key), nullptr);
    EXPECT_TRUE(r.state->paintDirty()) << "the publication waits for the compositor";

    // The canvas's 8 × 4 raster over the item's 40 × 20 pixels: 5 × 5 pixels per texel.
    const dom_compositor::test::Rendered out =
        dom_compositor::test::render(compositor, *gpu.device, list, 64, 32);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.pixel(7, 7), 0x00ff00ffU);
    EXPECT_EQ(out.pixel(32, 12), 0x0000ffffU);
    EXPECT_EQ(compositor.latestFrameStats().cpuCanvasItems, 1U);

    // Not submitted yet: still owed. Once submitted, the host's next build finds nothing owed.
    EXPECT_TRUE(r.state->paintDirty());
    compositor.frameSubmitted();
    EXPECT_EQ(shown->acknowledgement->load(), shown->sequence);
    (void)r.state->buildDisplayList();
    EXPECT_TRUE(r.control->canvasPresentation.pendingPublications.empty());
    EXPECT_FALSE(r.state->paintDirty());

    // A new draw is owed again until a frame showing it is submitted.
    r.eval("probe.canvasRasterFill(id, 0, 0, 1, 1, 0xffff0000);");
    EXPECT_TRUE(r.state->paintDirty());
    const DisplayList& next = r.state->buildDisplayList();
    ASSERT_NE(next.canvasFrames, shown);
    const dom_compositor::test::Rendered again =
        dom_compositor::test::render(compositor, *gpu.device, next, 64, 32);
    ASSERT_FALSE(again.error) << *again.error;
    EXPECT_EQ(again.pixel(2, 2), 0xff0000ffU);
    EXPECT_EQ(again.pixel(7, 7), 0x00ff00ffU);
    EXPECT_TRUE(r.state->paintDirty());
    compositor.frameSubmitted();
    (void)r.state->buildDisplayList();
    EXPECT_FALSE(r.state->paintDirty());
    EXPECT_EQ(r.eval("String(builds)"), "1") << "canvas frames never rebuilt the DOM's list";
}

// A canvas raster reaches its compositor texture whole the first time and after a resize; a
// frame's small draw writes only the rectangle it touched, and the texture shows the whole canvas
// as drawn.
TEST(CanvasPresentationGpuTest, ADrawUploadsOnlyTheRectangleItTouched) {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    CanvasRealm r;
    // 40 x 20 texels over the item's 40 x 20 pixels.
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 40, 20);"
           "probe.canvasRasterFill(id, 0, 0, 40, 20, 0xff00ff00);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);
    const auto frame = [&] {
        const DisplayList& list = r.state->buildDisplayList();
        const dom_compositor::test::Rendered out = dom_compositor::test::render(compositor, *gpu.device, list, 64, 32);
        EXPECT_FALSE(out.error) << *out.error;
        compositor.frameSubmitted();
        return out;
    };
    dom_compositor::test::Rendered out = frame();
    EXPECT_EQ(out.pixel(20, 10), 0x00ff00ffU);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploads, 1U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 0U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 40U * 20 * 4);

    // 3 x 2 texels at (10, 4), with the rasteriser's margin of two: 7 x 6 texels written.
    r.eval("probe.canvasRasterFill(id, 10, 4, 3, 2, 0xffff0000);");
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 1U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 7U * 6 * 4);
    EXPECT_EQ(out.pixel(11, 5), 0xff0000ffU);
    EXPECT_EQ(out.pixel(9, 3), 0x00ff00ffU);
    EXPECT_EQ(out.pixel(30, 15), 0x00ff00ffU);
    EXPECT_EQ(out.pixel(2, 2), 0x00ff00ffU);

    // Nothing drawn: nothing written.
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploads, 0U);
    EXPECT_EQ(out.pixel(11, 5), 0xff0000ffU);

    // Two draws far apart: their union.
    r.eval("probe.canvasRasterFill(id, 2, 2, 2, 2, 0xff0000ff);"
           "probe.canvasRasterFill(id, 30, 10, 2, 2, 0xff0000ff);");
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 1U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 34U * 14 * 4);
    EXPECT_EQ(out.pixel(3, 3), 0x0000ffffU);
    EXPECT_EQ(out.pixel(31, 11), 0x0000ffffU);
    EXPECT_EQ(out.pixel(11, 5), 0xff0000ffU);

    // A resize clears the canvas without a draw: the whole texture again.
    r.eval("probe.canvasRasterResize(id, 40, 20);"
           "probe.canvasRasterFill(id, 1, 1, 2, 2, 0xffff0000);");
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 0U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 40U * 20 * 4);
    EXPECT_EQ(out.pixel(2, 2), 0xff0000ffU);
    EXPECT_EQ(out.pixel(11, 5), out.pixel(30, 15)) << "cleared by the resize";
    EXPECT_NE(out.pixel(11, 5), 0xff0000ffU);
    EXPECT_NE(out.pixel(30, 15), 0x00ff00ffU);
}


// A canvas drawn on the executor, demoted to its CPU raster by frequent reads, then drawn in many
// small frames and resized: each frame's publication copies only what changed into a recycled
// buffer, and the compositor shows exactly the raster every time.
TEST(CanvasPresentationGpuTest, RecycledPublicationsShowTheRasterThroughManyFrames) {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    const auto executor = canvas_cmd::Executor::create();
    CanvasRealm r;
    connectExecutor(r, *executor);
    r.eval(kFilledCanvas);
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);
    const auto frame = [&] {
        const DisplayList& list = r.state->buildDisplayList();
        dom_compositor::test::Rendered out = dom_compositor::test::render(compositor, *gpu.device, list, 64, 32);
        EXPECT_FALSE(out.error) << *out.error;
        compositor.frameSubmitted();
        return out;
    };
    const auto expectShowsRaster = [&](const dom_compositor::test::Rendered& out, const char* when, int index) {
        const image_loader::DecodedImage& raster = *r.control->canvas.records.at(key).raster;
        const CanvasFrameBinding* shown = r.control->canvasPresentation.latchedFrames->find(key);
        ASSERT_TRUE(shown != nullptr && shown->image) << when << " frame " << index;
        EXPECT_EQ(shown->image->pixels, raster.pixels) << when << " frame " << index;
        // The item's outermost texels are blended with the page at its anti-aliased edge.
        int wrong = 0;
        for (std::uint32_t y = 1; y + 1 < raster.height; ++y) {
            for (std::uint32_t x = 1; x + 1 < raster.width; ++x) {
                wrong += out.pixel(x, y) != test::pixelAt(raster, x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << when << " frame " << index;
    };
    (void)frame();
    ASSERT_EQ(r.control->canvas.records.at(key).onGpu, 1);
    for (int i = 0; i < 4; ++i) {
        r.eval("read()");
    }
    ASSERT_EQ(r.control->canvas.records.at(key).onGpu, 0) << "demoted by the fourth read in a frame";
    const detail::CanvasPresentationState& state = r.control->canvasPresentation;

    RandomFills fills{77U};
    const auto drawFrames = [&](const char* when, int count) {
        const std::uint64_t partialBefore = state.partialRasterPublications;
        const std::uint64_t bytesBefore = state.rasterPublicationBytes;
        for (int i = 0; i < count; ++i) {
            r.eval(fills.script());
            expectShowsRaster(frame(), when, i);
        }
        // The first frames after a change nobody counted copy whole; the rest only the union of the
        // rectangles their buffer missed, two frames' draws at most 9 x 9 texels each.
        EXPECT_GE(state.partialRasterPublications - partialBefore, static_cast<std::uint64_t>(count - 3)) << when;
        EXPECT_LT(state.rasterPublicationBytes - bytesBefore, std::uint64_t{40} * 20 * 4 * count / 2) << when;
    };
    drawFrames("after the demotion", 60);

    r.eval("probe.canvasRasterResize(id, 40, 20); probe.canvasRasterFill(id, 0, 0, 40, 20, 0xff102030);");
    expectShowsRaster(frame(), "after the resize", 0);
    drawFrames("after the resize", 60);
    EXPECT_LE(state.publicationPools.at(key).buffers(), detail::CanvasPublicationPool::kBuffers);
}

// A canvas drawn on the executor through many small frames and a resize: each present writes only
// its changed rectangle into the compositor's texture, and every composed frame equals, byte for
// byte, the frame a second compositor composes from the same set uploaded whole.
TEST(CanvasPresentationGpuTest, ExecutorPresentsUploadOnlyTheirChangedRectangle) {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    dom_compositor::DomCompositor whole{*gpu.device};
    const auto executor = canvas_cmd::Executor::create();
    CanvasRealm r;
    connectExecutor(r, *executor);
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 40, 20);"
           "probe.canvasRasterFill(id, 0, 0, 40, 20, 0xff336699);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);
    std::uint64_t partial = 0, bytes = 0;
    const auto frame = [&](const char* when, int index) {
        const DisplayList& list = r.state->buildDisplayList();
        const dom_compositor::test::Rendered out = dom_compositor::test::render(compositor, *gpu.device, list, 64, 32);
        ASSERT_FALSE(out.error) << *out.error;
        compositor.frameSubmitted();
        partial += compositor.latestFrameStats().canvasRasterPartialUploads;
        bytes += compositor.latestFrameStats().canvasRasterUploadBytes;
        EXPECT_EQ(differencesFromAWholeUpload(whole, *gpu.device, list, out), 0) << when << " frame " << index;
    };
    frame("first", 0);
    ASSERT_EQ(r.control->canvas.records.at(key).onGpu, 1);
    const detail::CanvasPresentationState& state = r.control->canvasPresentation;

    RandomFills fills{61U};
    const auto drawFrames = [&](const char* when, int count) {
        const std::uint64_t partialBefore = partial, bytesBefore = bytes;
        const std::uint64_t publishedBefore = state.partialPresentPublications;
        for (int i = 0; i < count; ++i) {
            r.eval(fills.script());
            frame(when, i);
        }
        ASSERT_EQ(r.control->canvas.records.at(key).onGpu, 1) << when;
        // Presents lag a frame at most, and the first after a change nobody counted is whole; the
        // others write one or two draws' rectangles of at most 9 x 9 texels.
        EXPECT_GE(state.partialPresentPublications - publishedBefore, static_cast<std::uint64_t>(count - 3)) << when;
        EXPECT_GE(partial - partialBefore, static_cast<std::uint64_t>(count - 3)) << when;
        EXPECT_LT(bytes - bytesBefore, std::uint64_t{40} * 20 * 4 * count / 4) << when;
    };
    drawFrames("on the executor", 60);

    r.eval("probe.canvasRasterResize(id, 48, 24); probe.canvasRasterFill(id, 0, 0, 48, 24, 0xff102030);");
    const std::uint64_t partialBeforeResize = partial;
    frame("after the resize", 0);
    frame("after the resize", 1);
    EXPECT_EQ(partial, partialBeforeResize) << "a resized canvas is uploaded whole";
    drawFrames("after the resize", 60);
}

// Sequences of presents: every frame the compositor draws must equal, byte for byte, the frame a
// second compositor draws from the same set uploaded whole, and the uploads must be as small as
// the rectangles allow. Frames the compositor skips leave its texture behind: the next binding
// still names what changed since the publication the texture holds.
//
// Steps: s a small draw, k a small draw the compositor never draws, w a draw over the whole canvas,
// r a resize, l a small draw shown by a fresh compositor (its texture lost), d four reads that move
// the canvas to its CPU raster, then a small draw, n nothing drawn.
// Uploads expected when drawn: p partial, W whole, - none, . either (the first executor frame shows
// nothing: the canvas joins the present list once a display list shows it).
struct PresentSequence {
    const char* name;
    bool executor;
    const char* steps;
    const char* uploads;
};

void PrintTo(const PresentSequence& sequence, std::ostream* out) { *out << sequence.name; }

class PresentSequenceTest : public ::testing::TestWithParam<PresentSequence> {};

TEST_P(PresentSequenceTest, EveryComposedFrameEqualsAWholeUpload) {
    const PresentSequence& sequence = GetParam();
    ASSERT_EQ(std::string(sequence.steps).size(), std::string(sequence.uploads).size());
    dom_compositor::test::Gpu gpu;
    auto compositor = std::make_unique<dom_compositor::DomCompositor>(*gpu.device);
    dom_compositor::DomCompositor whole{*gpu.device};
    const auto executor = canvas_cmd::Executor::create();
    CanvasRealm r;
    if (sequence.executor) {
        connectExecutor(r, *executor);
    }
    r.eval(kFilledCanvas);
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);
    RandomFills fills{static_cast<std::uint32_t>(std::string(sequence.name).size()) * 7919U};
    std::uint32_t width = 40, height = 20;
    const std::string steps = sequence.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const char step = steps[i];
        std::string script;
        switch (step) {
        case 's':
        case 'k':
        case 'l':
            script = fills.script();
            break;
        case 'w':
            script = "probe.canvasRasterFill(id, 0, 0, " + std::to_string(width) + ", " + std::to_string(height) +
                     ", " + std::to_string(0xff000000U | fills.next(0xffffffU)) + ");";
            break;
        case 'r':
            width = width == 40 ? 48 : 40;
            height = height == 20 ? 24 : 20;
            script = "probe.canvasRasterResize(id, " + std::to_string(width) + ", " + std::to_string(height) +
                     "); probe.canvasRasterFill(id, 3, 3, 5, 5, 0xff102030);";
            break;
        case 'd':
            ASSERT_EQ(r.control->canvas.records.at(key).onGpu, 1) << "step " << i;
            script = "read(); read(); read(); read();" + fills.script();
            break;
        default:
            break;
        }
        if (step == 'l') {
            compositor = std::make_unique<dom_compositor::DomCompositor>(*gpu.device);
        }
        r.eval(script);
        const DisplayList& list = r.state->buildDisplayList();
        if (step == 'd') {
            ASSERT_EQ(r.control->canvas.records.at(key).onGpu, 0) << "step " << i;
        }
        // The realm's raster, brought up to each present by its changed rectangle, holds what the
        // executor presented.
        const CanvasRasterRecord& record = r.control->canvas.records.at(key);
        const CanvasFrameBinding* latest = list.canvasFrames ? list.canvasFrames->find(key) : nullptr;
        if (record.onGpu != 0 && latest != nullptr && latest->publication == CanvasPublicationKind::Presentation &&
            latest->image) {
            EXPECT_TRUE(record.raster->pixels == latest->image->pixels) << sequence.name << " step " << i;
        }
        if (step == 'k') {
            continue;
        }
        const dom_compositor::test::Rendered out =
            dom_compositor::test::render(*compositor, *gpu.device, list, 64, 32);
        ASSERT_FALSE(out.error) << *out.error;
        compositor->frameSubmitted();
        const dom_compositor::DomCompositorFrameStats stats = compositor->latestFrameStats();
        EXPECT_EQ(differencesFromAWholeUpload(whole, *gpu.device, list, out), 0)
            << sequence.name << " step " << i << " (" << step << ")";
        const char expected = sequence.uploads[i];
        const char got = stats.canvasRasterUploads == 0 ? '-' : stats.canvasRasterPartialUploads != 0 ? 'p' : 'W';
        if (expected != '.') {
            EXPECT_EQ(got, expected) << sequence.name << " step " << i << " (" << step << "), "
                                     << stats.canvasRasterUploadBytes << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presents, PresentSequenceTest,
    ::testing::Values(
        PresentSequence{"ExecutorSmallChanges", true, "ssssssss", "-Wpppppp"},
        PresentSequence{"ExecutorWholeChanges", true, "swswwsws", "-Wpppppp"},
        PresentSequence{"ExecutorResize", true, "sssrsssrss", "-WpWpppWpp"},
        PresentSequence{"ExecutorSkippedFrames", true, "ssskskkskkkks", "-Wp.p..p....p"},
        PresentSequence{"ExecutorTooManySkipped", true, "ssskkkkkkkkss", "-Wp........Wp"},
        PresentSequence{"ExecutorLostBase", true, "ssslsskls", "-WpWpp.Wp"},
        PresentSequence{"ExecutorNothingDrawn", true, "ssnnsns", "-W--p-p"},
        PresentSequence{"MovedToTheCpuRoad", true, "sssdsskskkss", "-WpWpp.p..pp"},
        PresentSequence{"CpuSmallChanges", false, "ssssss", "Wppppp"},
        PresentSequence{"CpuSkippedFrames", false, "ssksskkkss", "Wp.pp...pp"},
        PresentSequence{"CpuResizeAndLostBase", false, "ssrsslskks", "WpWppWp..p"}),
    [](const ::testing::TestParamInfo<PresentSequence>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovarin::dom_core
