// The command model's sizes and validation rules, the exchange types and the back-end defaults.

#include "OpSamples.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_cmd/Exchange.h"
#include "tovarin/canvas_cmd/Replayer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tovarin::canvas_cmd {
namespace {

using namespace samples;

TEST(CanvasOp, PayloadBytesCountVariableDataOnly) {
    const auto big = std::make_shared<DecodedImage>();
    // The image is 4 MiB so that counting its pixels by mistake would be plain in the results; the
    // expected payload of drawing it is 0.
    big->pixels.resize(4 * 1024 * 1024);
    Put put;
    put.rgba.resize(100 * 100 * 4);
    Text text = textRun(5, 3, 0, 0);
    text.result.packed.resize(7);
    dom_core::CanvasTextGlyph layer;
    layer.raster.coverage.resize(11);
    // The layer adds both of its rasters, 11 coverage and 4 colour bytes, which makes its 15.
    layer.raster.color.resize(4);
    text.result.glyphs.push_back(layer);
    // These three clip values are among the 22 eight-byte values expected for the text op.
    text.clip = {1, 2, 3};
    // Vectors of values count 8 bytes an element: the plain FillPath has 2 + 1 + 3 = 6 values, so
    // 48 bytes. Fixed fields such as the dash offset, the canvas id or the 99 add nothing.
    const struct {
        Op op;
        std::uint64_t bytes;
    } cases[] = {
        {op(1, Acquire{5, 5}), 0},
        {op(1, DrawImage{ImageRef{1, 1, big}, 0, 0}), 0},
        {op(1, put), 40000},
        {op(1, FillPath{{1, 2}, {3}, {4, 5, 6}}), 48},
        {op(1, StrokePath{{1}, {}, {4, 5}, {1, 1, 1}, 0}), 48},
        {op(1, DrawCanvasScaled{2, {1, 2}, {1, 2, 3}, 99}), 40},
        {op(1, DrawImageScaled{ImageRef{1, 1, big}, {}, {1, 2, 3, 4, 5, 6}}), 48},
        // 15 coverage bytes of the run, 7 of the pool, 15 of the layer, 8 x 22 values.
        {op(1, text), 15 + 7 + 15 + 8 * 22},
        // A pattern's block and a filter's steps count; the pattern's pixels do not.
        {op(1, FillPath{{1, 2}, {3}, {4, 5, 6}, PatternPaint{0, ImageRef{1, 1, big}, {1, 1, 1, 0, 1, 0, 0, 1, 0, 0}},
                        {0, 1, 0, 0, 0}}),
         48 + 80 + 40},
        {op(1, DrawImageScaled{ImageRef{1, 1, big}, {}, {1, 2, 3, 4, 5, 6}, {5, 1, 0, 0, 0}}), 48 + 40},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(payloadBytes(c.op), c.bytes) << c.op.kind.index();
    }
}

TEST(CanvasOp, FillPaintArityAndGradientRules) {
    std::vector<double> gradient20 = fillPaint(0);
    // Six leading values are kept and 14 gradient values follow, which gives 20. The shadowed form
    // below keeps all eight and adds 15, which gives 23.
    gradient20.resize(6);
    for (double v : {1.0, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0}) {
        gradient20.push_back(v);
    }
    std::vector<double> shadowGradient23 = fillPaint(0);
    for (double v : {1.0, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0}) {
        shadowGradient23.push_back(v);
    }
    std::vector<double> seven = fillPaint(double(0xff000000u));
    seven.resize(7);
    std::vector<double> twentyOne = gradient20;
    // One value too many after a gradient is reported by the gradient check and not as a wrong
    // arity, so the two texts are not interchangeable.
    twentyOne.push_back(0);
    std::vector<double> badAlpha = fillPaint(0, 1.5);
    std::vector<double> notFinite = fillPaint(0);
    notFinite[5] = std::numeric_limits<double>::infinity();
    // Colours are doubles that must hold a whole number of 32 bits: 0xff000000 passes, 4294967296
    // is one above the largest, and 1.5 has a fraction.
    const struct {
        std::vector<double> paint;
        std::string failure;
    } cases[] = {
        {seven, "canvas2d: path paint has invalid arity"},
        {fillPaint(double(0xff000000u)), ""},
        {gradient20, ""},
        {twentyOne, "Canvas gradient paint block is malformed"},
        {shadowGradient23, ""},
        {badAlpha, "canvas2d: invalid path paint"},
        {notFinite, "canvas2d: paint must be finite"},
        {fillPaint(0, 1, 26), "Canvas composite operation is unknown"},
        {fillPaint(4294967296.0), "Canvas colour is outside the packed RGBA range"},
        {fillPaint(1.5), "Canvas colour is outside the packed RGBA range"},
    };
    for (const auto& c : cases) {
        // The rectangle and the empty clip are valid, so a failure can only come from the paint
        // under test.
        EXPECT_EQ(failureOf([&] { validateFillPath(FillPath{rectPath(0, 0, 1, 1), {}, c.paint}); }), c.failure)
            << c.paint.size();
    }
}

TEST(CanvasOp, StrokeDashAndSingularTransform) {
    const auto stroke = [](std::vector<double> dash, double offset) {
        return StrokePath{rectPath(0, 0, 4, 4), {}, strokePaint(double(0xff000000u), 1), std::move(dash), offset};
    };
    // An offset without a dash pattern is refused, as is a negative dash length, while a pattern
    // made only of zeros is accepted.
    EXPECT_EQ(failureOf([&] { validateStrokePath(stroke({}, 0.5)); }), "canvas2d: invalid line dash");
    EXPECT_EQ(failureOf([&] { validateStrokePath(stroke({0, 0}, 0)); }), "");
    EXPECT_EQ(failureOf([&] { validateStrokePath(stroke({1, -1}, 0)); }), "canvas2d: invalid line dash");
    // A singular transform passes validation and fails when drawn.
    StrokePath singular = stroke({}, 0);
    // Entries 9 and 12 belong to the stroke's transform, and with both at 0 it has no inverse.
    singular.paint[9] = 0;
    singular.paint[12] = 0;
    EXPECT_EQ(failureOf([&] { validateStrokePath(singular); }), "");
    CpuReplayer cpu;
    // The canvas needs its backing store first, or the draw would fail for the missing store and
    // never reach the transform.
    cpu.apply(1, op(1, Acquire{8, 8}));
    EXPECT_EQ(failureOf([&] { cpu.apply(1, op(1, singular)); }), "Canvas stroke transform is singular");
}

TEST(CanvasOp, ImagePaintShapes) {
    std::vector<double> versionOne = imagePaint(0, 0, 1, 1);
    // Only a value changes here and not the length, so the expected text is the one for bad
    // content, not the one for arity.
    versionOne[19] = 1;
    // Six values are a complete short paint and a seventh is read as the composite operation,
    // which is why 26 is refused as unknown and eight values fail on arity.
    const struct {
        std::vector<double> paint;
        std::string failure;
    } cases[] = {
        {{0, 0, 1, 1, 1, 1}, ""},
        {{0, 0, 1, 1, 1, 1, 0, 0}, "canvas2d: image paint has invalid arity"},
        {versionOne, "canvas2d: invalid image paint"},
        {imagePaint(0, 0, 1, 1), ""},
        {{0, 0, 1, 1, 1, 1, 26}, "Canvas composite operation is unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { validateImagePaint(c.paint); }), c.failure) << c.paint.size();
    }
}

TEST(CanvasOp, TextRunLimitsAndPlacement) {
    // Builds a run without coverage of its own, so its w * h bytes must come from a pool of the
    // given size.
    const auto sized = [](std::uint32_t w, std::uint32_t h, std::size_t pool) {
        Text text = textRun(1, 1, 0, 0);
        text.run.coverage.clear();
        text.run.width = w;
        text.run.height = h;
        text.result.packed.assign(pool, 0);
        return text;
    };
    // 4096 * 2048 = 8,388,608 texels is exactly at the limit and passes when the pool holds one
    // byte for each; a pool one byte shorter does not resolve.
    EXPECT_EQ(failureOf([&] { validateText(sized(4096, 2048, 4096 * 2048)); }), "");
    EXPECT_EQ(failureOf([&] { validateText(sized(4096, 2048, 4096 * 2048 - 1)); }),
              "canvas2d: text run bytes do not resolve");
    // One row more is over the limit. The pool of one byte would not resolve either, so the text
    // also shows that the limit is checked first.
    EXPECT_EQ(failureOf([&] { validateText(sized(4096, 2049, 1)); }), "canvas2d: text run exceeds the texel limit");
    // The limit is on the product: 0 * 100000 is 0 texels, which needs no bytes and passes despite
    // the height.
    Text zeroWidth = sized(0, 100000, 0);
    EXPECT_EQ(failureOf([&] { validateText(zeroWidth); }), "");
    Text carried = textRun(2, 2, 0, 0);
    carried.result.run.coverage = {1};
    carried.run.width = 9999999; // the carried raster is refused before the run is looked at
    EXPECT_EQ(failureOf([&] { validateText(carried); }), "canvas2d: text op carries a raster outside its run");
    Text layered = textRun(4, 4, 10, 10);
    // A run with glyph layers may lack coverage of its own; the layers carry the bytes instead.
    layered.run.coverage.clear();
    dom_core::CanvasTextGlyph layer;
    layer.raster.width = 2;
    layer.raster.height = 2;
    layer.raster.coverage.assign(4, 9);
    // The run covers 10 to 13 on both axes. A layer 2 wide at 12 ends flush with it at 13, while
    // at x = 13 it would reach 14 and lie outside.
    layer.x = 12;
    layer.y = 12;
    layered.result.glyphs.push_back(layer);
    EXPECT_EQ(failureOf([&] { validateText(layered); }), "");
    layered.result.glyphs[0].x = 13;
    EXPECT_EQ(failureOf([&] { validateText(layered); }), "canvas2d: text layer lies outside its run");
    // The position is put right again so that only the bytes are at fault: a 2 x 2 layer needs 4
    // and now has 3.
    layered.result.glyphs[0].x = 12;
    layered.result.glyphs[0].raster.coverage.resize(3);
    EXPECT_EQ(failureOf([&] { validateText(layered); }), "canvas2d: text layer bytes do not resolve");
    Text shortPaint = textRun(1, 1, 0, 0);
    shortPaint.paint.resize(18);
    EXPECT_EQ(failureOf([&] { validateText(shortPaint); }), "canvas2d: text paint has the wrong arity or version");
}

TEST(CanvasExchange, FailureTextsAndMovedValues) {
    // Number 15 is one past DeviceLost's last neighbour, BudgetExceeded. toString answers
    // "invalid" for it where imageFailureText says "unknown", so the two functions cannot stand in
    // for each other.
    EXPECT_EQ(toString(static_cast<ImageFailure>(15)), "invalid");
    EXPECT_EQ(toString(static_cast<ImageFailure>(255)), "invalid");
    EXPECT_EQ(toString(ImageFailure::DeviceLost), "device lost");
    PresentedCanvas presented;
    presented.pixels = pattern(1, 1);
    presented.gpu = GpuSource{};
    PresentedCanvas moved(std::move(presented));
    EXPECT_FALSE(presented.pixels);
    // Moving a std::optional leaves the source engaged with a moved-from value, so PresentedCanvas
    // has to clear it in its own move. A defaulted move would fail here.
    EXPECT_FALSE(presented.gpu.has_value());
    EXPECT_TRUE(moved.gpu.has_value());
    const GpuSource source;
    EXPECT_EQ(source.descriptor.kind, 1U);
    EXPECT_EQ(source.descriptor.producerUsage, 8U);
    EXPECT_EQ(source.descriptor.consumerUsage, 6U);
}

// A back end with only the required operations.
class Bare final : public Replayer {
public:
    void apply(std::uint64_t, const Op&) override {}
    ReadResult read(std::uint64_t, std::uint64_t, Rect) override { return {}; }
    std::shared_ptr<const DecodedImage> snapshot(std::uint64_t, std::uint64_t) override { return nullptr; }
    // Declaring release here hides the base class's overloads of that name, so the using
    // declaration below is needed for the call with a span.
    void release(std::uint64_t, std::uint64_t canvas) override { released.push_back(canvas); }
    using Replayer::release;
    void releaseClient(std::uint64_t) override {}
    void seed(std::uint64_t, std::uint64_t, std::shared_ptr<const DecodedImage>) override {}
    [[nodiscard]] std::optional<std::string> lost() const override { return std::nullopt; }
    // Records the canvas ids released one at a time, which lets a test see whether a call on the
    // base class ended up in release().
    std::vector<std::uint64_t> released;
};

TEST(CanvasReplayer, DefaultsExportNothingAndCountEveryWrite) {
    Bare bare;
    // A back end that does not track its writes reports true, so callers treat an op as having
    // changed the canvas.
    EXPECT_TRUE(bare.lastWrote());
    EXPECT_EQ(bare.exportVersion({}).status, 0);
    EXPECT_EQ(bare.captureVersion({}).error(), ImageFailure::UnsupportedFormat);
    EXPECT_EQ(bare.readVersion({}).error(), ImageFailure::UnsupportedFormat);
    const auto finished = bare.finishExports(true);
    // ASSERT stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->empty());
    EXPECT_FALSE(bare.canvasFailed(1, 1));
    // An empty list of canvases must not lead to a single release.
    bare.release(1, std::span<const std::uint64_t>{});
    EXPECT_TRUE(bare.released.empty());
}

TEST(CpuReplayerTest, AcquireResizeReadSeedAndRelease) {
    CpuReplayer cpu;
    // Drawing does not create a canvas: until Acquire has run, the op fails with this text.
    EXPECT_EQ(failureOf([&] { cpu.apply(1, op(1, FillRect{0, 0, 1, 1, 0xffffffffu})); }),
              "Canvas has no 2D backing store");
    cpu.apply(1, op(1, Acquire{100, 100}));
    EXPECT_TRUE(cpu.lastWrote());
    cpu.apply(1, op(1, FillRect{0, 0, 10, 10, 0xff102030u}));
    // Acquiring again at the same size keeps the pixels and does not count as a write; the read
    // below still finds the earlier fill.
    cpu.apply(1, op(1, Acquire{100, 100}));
    EXPECT_FALSE(cpu.lastWrote());
    // Colours are packed as 0xAARRGGBB but read back as R, G, B, A, so 0xff102030 gives 10 20 30
    // ff.
    EXPECT_EQ(cpu.read(1, 1, Rect{0, 0, 1, 1}).rgba, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xff}));
    // Unlike Acquire, a Resize to the same size clears the canvas and counts as a write.
    cpu.apply(1, op(1, Resize{100, 100}));
    EXPECT_TRUE(cpu.lastWrote());
    EXPECT_EQ(cpu.read(1, 1, Rect{0, 0, 1, 1}).rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Partly outside: transparent black outside; width 0: empty.
    cpu.apply(1, op(1, FillRect{0, 0, 100, 100, 0xffffffffu}));
    // Of the two pixels asked for, x = 99 is the last inside and white, and x = 100 lies outside
    // and reads as four zeros.
    const ReadResult edge = cpu.read(1, 1, Rect{99, 99, 2, 1});
    EXPECT_EQ(edge.rgba, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}));
    EXPECT_TRUE(cpu.read(1, 1, Rect{0, 0, 0, 5}).rgba.empty());
    // Seeding without an image still makes a canvas, of size 0 x 0, so its snapshot can be taken.
    cpu.seed(1, 2, nullptr);
    const auto empty = cpu.snapshot(1, 2);
    EXPECT_EQ(empty->width, 0U);
    EXPECT_EQ(empty->height, 0U);
    // Both clients use canvas id 1, so canvases must be kept by client and id together: releasing
    // client 1 leaves the 3 x 3 canvas of client 2 alone.
    cpu.apply(2, op(1, Acquire{3, 3}));
    cpu.releaseClient(1);
    EXPECT_EQ(cpu.snapshot(2, 1)->width, 3U);
    EXPECT_EQ(failureOf([&] { (void)cpu.snapshot(1, 1); }), "Canvas has no 2D backing store");
}

TEST(CpuReplayerTest, DrawingACanvasOntoItselfReadsItsEarlierContent) {
    CpuReplayer cpu;
    cpu.apply(1, op(1, Acquire{20, 1}));
    cpu.apply(1, op(1, FillRect{0, 0, 10, 1, 0xff0000ffu}));
    // The canvas is drawn onto itself 10 pixels to the right, so its blue left half lands on x 10
    // to 19 and the rest falls outside.
    cpu.apply(1, op(1, DrawCanvas{1, 10, 0, 80}));
    const ReadResult row = cpu.read(1, 1, Rect{0, 0, 20, 1});
    for (std::uint32_t x = 0; x < 20; ++x) {
        // Byte 2 of a pixel is blue. The first ten come from the fill and the last ten from the
        // copy.
        EXPECT_EQ(row.rgba[x * 4 + 2], 0xff) << x;
    }
    // A reference without pixels survives encoding and decoding, but drawing it is an error.
    EXPECT_EQ(failureOf([&] { cpu.apply(1, op(1, DrawImage{ImageRef{}, 0, 0})); }), "Canvas image has no pixels");
}

TEST(CpuReplayerTest, PathShadowAlphaFollowsTheFillColour) {
    // The fill and its shadow land on separate pixels: fill at x 0-1, shadow offset by 4.
    CpuReplayer cpu;
    cpu.apply(1, op(1, Acquire{8, 2}));
    // The fill's alpha is 0x80 and the shadow's is 0xff, so the shadow should come out at 255 *
    // 128 / 255 = 128.
    std::vector<double> paint = {0, double(0x80ff0000u), 1, 0, double(0xff0000ffu), 0, 4, 0};
    cpu.apply(1, op(1, FillPath{rectPath(0, 0, 2, 2), {}, paint}));
    // x = 4 is the shadow's first column and is not touched by the fill, so the alpha read is the
    // shadow's alone.
    EXPECT_EQ(cpu.read(1, 1, Rect{4, 0, 1, 1}).rgba[3], 128);
}

} // namespace
} // namespace tovarin::canvas_cmd
