/*
 * Draws on small rasters through the canvas paint functions and checks exact texel values, the
 * returned flag and the raster's revision count. The helpers build flat arrays of doubles for
 * paths, paint blocks, clips and image records; fill and stroke decode those arrays first and hand
 * the decoded fields to the paint call together with the raw block. A successful draw returns true
 * and raises the revision by one, even when it lays down a shadow as well as the shape. Draws that
 * change nothing return false, while malformed input throws before the first texel is written.
 */
#include "Canvas2d/CanvasPaintOps.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::channel;
using testing::makeRaster;
using testing::messageOf;
using testing::pixel;
using testing::rgba;

// Packed as alpha, red, green, blue from the top byte down. It is a double because paint blocks
// are arrays of doubles, which hold every 32-bit integer exactly.
constexpr double Opaque = 4278190080.0; // 0xff000000

// The stream is an opcode followed by its operands: 1 moves to a point, 2 draws a line to a point
// and 3 closes the figure without operands. A square therefore takes 13 values.
std::vector<double> squarePath(double x0, double y0, double x1, double y1) {
    return {1, x0, y0, 2, x1, y0, 2, x1, y1, 2, x0, y1, 3};
}

// A clip is a path stream in which opcode 5 ends a region and the value after it gives the fill
// rule, here 0 for nonzero. Without that ending the clip is refused as unterminated.
std::vector<double> clipRegion(double x0, double y0, double x1, double y1) {
    std::vector<double> c = squarePath(x0, y0, x1, y1);
    c.insert(c.end(), {5, 0});
    return c;
}

// Prepares and draws a fill the way both callers do.
bool fill(DecodedImage& raster, const std::vector<double>& path, const std::vector<double>& paint,
          const std::vector<double>& clip = {}, std::shared_ptr<CanvasClipCache> cache = nullptr) {
    // The paint block is decoded before the path, so an error in the block surfaces first. The
    // shadow blur is not among the decoded fields handed on below; it reaches the paint call only
    // inside the raw block.
    const CanvasFillPaint p = decodeCanvasFillPaint(paint);
    PathBuilder builder = decodeCanvasPath(path);
    return paintCanvasFillPath(raster, cache, clip, paint, builder, p.rule, p.color, p.gradient,
                               p.shadowOffsetX, p.shadowOffsetY, p.composite, p.shadowColor);
}

bool stroke(DecodedImage& raster, const std::vector<double>& path, const std::vector<double>& paint,
            const std::vector<double>& dash = {}) {
    // An empty dash block decodes to no dash lengths, so a caller that leaves out the last
    // argument gets a solid line.
    const CanvasStrokePaint p = decodeCanvasStrokePaint(paint, dash);
    PathBuilder builder = decodeCanvasPath(path);
    // Strokes here run without a clip or a clip cache. The transform, its inverse and its largest
    // scale travel together and must come from the same decoded matrix.
    return paintCanvasStrokePath(raster, nullptr, {}, paint, builder, p.style, p.transform.transform,
                                 p.transform.inverse, p.transform.maxScale, p.color, p.gradient,
                                 p.shadowOffsetX, p.shadowOffsetY, p.composite, p.shadowColor);
}

// Counts texels of the rectangle [x0, x1) × [y0, y1) equal to the value.
int countEqual(const DecodedImage& r, unsigned x0, unsigned y0, unsigned x1, unsigned y1,
               std::uint32_t value) {
    // The upper bounds are excluded, so a fully matching rectangle gives exactly (x1 - x0) * (y1 -
    // y0), which is how the expected counts in the tests are written.
    int n = 0;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x)
            n += pixel(r, x, y) == value;
    return n;
}

TEST(CanvasPaintOps, FillCoversInsideLeavesOutsideAndCountsOneRevision) {
    DecodedImage r = makeRaster(20, 20);
    // A fill block holds rule, colour, global alpha, composite code, shadow colour, blur and the
    // two shadow offsets, in that order. A shadow colour of 0 has no alpha, so this draw casts no
    // shadow.
    const std::vector<double> paint{0, double(0xffff0000u), 1, 0, 0, 0, 0, 0};
    EXPECT_TRUE(fill(r, squarePath(4, 4, 12, 10), paint));
    EXPECT_EQ(r.revision, 1u);
    // The corners lie on whole pixels, so there are no partly covered edges and exact colours can
    // be counted: 48 red texels, and 352 left untouched by the next check.
    EXPECT_EQ(countEqual(r, 4, 4, 12, 10, rgba(255, 0, 0, 255)), 8 * 6);
    EXPECT_EQ(countEqual(r, 0, 0, 20, 20, 0), 400 - 8 * 6);
    // A transparent fill writes nothing.
    const std::vector<double> clear{0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(fill(r, squarePath(0, 0, 20, 20), clear));
    // The revision stays at 1 because it counts draws that wrote something, not calls.
    EXPECT_EQ(r.revision, 1u);
}

TEST(CanvasPaintOps, ShadowFadesWithTheFillColourButNotWithAGradient) {
    // Blur 0 and offset (0, 10): the shadow is a crisp copy of the shape below it.
    DecodedImage plain = makeRaster(20, 24);
    // The shape covers rows 2 to 7 and its shadow, moved down by 10, rows 12 to 17. The two do not
    // overlap, so row 5 shows the fill alone and row 15 the shadow alone.
    const std::vector<double> translucent{0, double(0x80ff0000u), 1, 0, Opaque, 0, 0, 10};
    EXPECT_TRUE(fill(plain, squarePath(2, 2, 10, 8), translucent));
    EXPECT_EQ(plain.revision, 1u); // shadow and fill are one change
    // The shadow colour is opaque, but the fill's alpha of 0x80 scales it: 255 * 128 / 255 = 128.
    EXPECT_EQ(pixel(plain, 5, 15), rgba(0, 0, 0, 128));
    EXPECT_EQ(pixel(plain, 5, 5), rgba(255, 0, 0, 128));

    // The same colour slot with a gradient of opaque blue: the shadow casts at full strength.
    DecodedImage gradient = makeRaster(20, 24);
    // After the eight base values comes the gradient: kind 1 (linear), the start and end circles
    // as x, y, radius, a six-value matrix, the stop count, the stops as offset and colour, and -1
    // to end the block.
    std::vector<double> withGradient{0,      double(0x80ff0000u),
                                     1,      0,
                                     Opaque, 0,
                                     0,      10,
                                     1,      0,
                                     0,      0,
                                     20,     0,
                                     0,      1,
                                     0,      0,
                                     1,      0,
                                     0,      2,
                                     0,      double(0xff0000ffu),
                                     1,      double(0xff0000ffu),
                                     -1};
    EXPECT_TRUE(fill(gradient, squarePath(2, 2, 10, 8), withGradient));
    // The half-transparent red in the colour slot has no say once a gradient is present. If it
    // still scaled the shadow, this texel would have alpha 128.
    EXPECT_EQ(pixel(gradient, 5, 15), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(gradient, 5, 5), rgba(0, 0, 255, 255));
}

TEST(CanvasPaintOps, ShadowAndFillShareTheClip) {
    DecodedImage r = makeRaster(30, 30);
    // Square (2, 2)–(12, 12) with its shadow 10 pixels to the right; clip to the band x in [6, 18).
    const std::vector<double> paint{0, double(0xff00ff00u), 1, 0, Opaque, 0, 10, 0};
    // The cache is owned by the test, so its contents can be inspected after the draw.
    auto cache = std::make_shared<CanvasClipCache>();
    EXPECT_TRUE(fill(r, squarePath(2, 2, 12, 12), paint, clipRegion(6, 0, 18, 30), cache));
    // The shadow and the fill are two passes over one clip, and the cache ends up with one entry
    // rather than one for each pass.
    EXPECT_EQ(cache->entries().size(), 1u);
    // The fill spans columns 2 to 11 and the shadow 12 to 21. With the clip open from column 6 to
    // 17, the four sampled columns show each pass once inside and once outside the clip.
    for (unsigned y = 2; y < 12; ++y) {
        EXPECT_EQ(pixel(r, 4, y), 0u) << y;                   // fill, clipped away
        EXPECT_EQ(pixel(r, 8, y), rgba(0, 255, 0, 255)) << y; // fill inside the clip
        EXPECT_EQ(pixel(r, 15, y), rgba(0, 0, 0, 255)) << y;  // shadow inside the clip
        EXPECT_EQ(pixel(r, 20, y), 0u) << y;                  // shadow, clipped away
    }
}

TEST(CanvasPaintOps, MalformedClipThrowsBeforeDrawing) {
    DecodedImage r = makeRaster(10, 10);
    // The block asks for a blurred, offset shadow, so a draw that began before the clip was
    // checked would leave visible traces of the shadow or of the fill.
    const std::vector<double> paint{0, Opaque, 1, 0, Opaque, 2, 3, 3};
    // The last argument is a bare square path used as the clip. It closes its figure with opcode 3
    // but has no opcode 5, so no region is ever completed.
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { fill(r, squarePath(0, 0, 5, 5), paint, squarePath(0, 0, 5, 5)); }),
              "Canvas clip region is unterminated");
    // Both the texels and the revision must be untouched, which holds only if the whole clip is
    // decoded before the first write.
    EXPECT_EQ(countEqual(r, 0, 0, 10, 10, 0), 100);
    EXPECT_EQ(r.revision, 0u);
}

// A stroke paint block for a solid opaque black butt-capped line of width 1 under a transform.
std::vector<double> strokeBlock(double a, double b, double c, double d, double e, double f) {
    // Slots in order: colour, global alpha, composite, shadow colour, blur, line width (slot 5),
    // cap, join, miter limit, then the matrix a to f. The two optional shadow offsets are left
    // off, which gives the 15-value form.
    return {Opaque, 1, 0, 0, 0, 1, 0, 0, 10, a, b, c, d, e, f};
}

TEST(CanvasPaintOps, StrokeWidthFollowsTheTransform) {
    // User line x = 5.5 from y = 2 to 8, written in device space as the script does.
    {
        // scale(4, 1): a band four pixels wide around device x = 22.
        DecodedImage r = makeRaster(40, 12);
        // The path is already in device space, so only the pen is transformed. User x = 5.5
        // becomes 22, and the width of 1 grows to 4, covering columns 20 to 23.
        EXPECT_TRUE(stroke(r, {1, 22, 2, 2, 22, 8}, strokeBlock(4, 0, 0, 1, 0, 0)));
        for (unsigned y = 2; y < 8; ++y) {
            EXPECT_EQ(countEqual(r, 20, y, 24, y + 1, rgba(0, 0, 0, 255)), 4) << y;
            EXPECT_EQ(pixel(r, 19, y), 0u);
            EXPECT_EQ(pixel(r, 24, y), 0u);
        }
        // The butt cap ends the line exactly at y = 8, so the four rows below stay empty.
        EXPECT_EQ(countEqual(r, 0, 8, 40, 12, 0), 40 * 4);
    }
    {
        // scale(1, 4): one pixel wide, four times as long.
        DecodedImage r = makeRaster(12, 40);
        // The matrix scales y alone, so a vertical line keeps its width of 1. Widening the pen by
        // the largest scale in both directions would give a band four pixels wide instead.
        EXPECT_TRUE(stroke(r, {1, 5.5, 8, 2, 5.5, 32}, strokeBlock(1, 0, 0, 4, 0, 0)));
        EXPECT_EQ(countEqual(r, 5, 8, 6, 32, rgba(0, 0, 0, 255)), 24);
        EXPECT_EQ(countEqual(r, 0, 0, 5, 40, 0), 5 * 40);
        EXPECT_EQ(countEqual(r, 6, 0, 12, 40, 0), 6 * 40);
        // Rows 7 and 32 lie just beyond the two ends; a cap that extended the line would colour
        // them.
        EXPECT_EQ(pixel(r, 5, 7), 0u);
        EXPECT_EQ(pixel(r, 5, 32), 0u);
    }
}

TEST(CanvasPaintOps, DashedStrokeAlternates) {
    DecodedImage r = makeRaster(20, 4);
    // Horizontal line y = 2 from x = 0 to 20, width 2, dashes of 2 on and 2 off.
    std::vector<double> paint = strokeBlock(1, 0, 0, 1, 0, 0);
    // Slot 5 is the line width. At width 2 around y = 2 the line fills rows 1 and 2, and row 1 is
    // the one sampled below.
    paint[5] = 2;
    // The dash block starts with the offset, followed by the lengths, so {0, 2, 2} starts at the
    // beginning of an "on" dash.
    EXPECT_TRUE(stroke(r, {1, 0, 2, 2, 20, 2}, paint, {0, 2, 2}));
    // Integer division groups the columns in pairs: x = 4 and 5 give 2, an even number, so they
    // are painted; x = 6 and 7 give 3 and stay empty.
    for (unsigned x = 0; x < 20; ++x)
        EXPECT_EQ(pixel(r, x, 1), (x / 2) % 2 == 0 ? rgba(0, 0, 0, 255) : 0u) << x;
}

TEST(CanvasPaintOps, UnusableStrokeScaleThrowsBeforeDrawing) {
    DecodedImage r = makeRaster(8, 8);
    PathBuilder b = decodeCanvasPath(std::vector<double>{1, 1, 1, 2, 6, 6});
    const std::vector<double> paint = strokeBlock(1, 0, 0, 1, 0, 0);
    // The paint function is called directly because decoding a singular matrix would already throw
    // in decodeCanvasStrokePaint. The block itself is well formed; the scale of 0.0 is what has to
    // be refused here.
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  (void)paintCanvasStrokePath(r, nullptr, {}, paint, b, PathStrokeStyle{}, PathTransform{},
                                              PathTransform{}, 0.0, PathRasterColor{0, 0, 0, 255},
                                              std::nullopt, 0, 0, PathCompositeOp::SourceOver,
                                              PathRasterColor{});
              }),
              "Canvas stroke transform is singular");
    EXPECT_EQ(r.revision, 0u);
}

TEST(CanvasPaintOps, GradientFillRunsAlongItsAxis) {
    DecodedImage r = makeRaster(32, 4);
    // Black to white from x = 0 to x = 32.
    const std::vector<double> paint{
        0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0, Opaque, 1, 4294967295.0, -1};
    // The solid colour slot of this block is 0, fully transparent, yet the fill must still report
    // a write, since the gradient supplies the paint.
    EXPECT_TRUE(fill(r, squarePath(0, 0, 32, 4), paint));
    // The bounds leave room for sampling and rounding. At the centre of column 0 the ramp is 255 *
    // 0.5 / 32, about 4, and at the centre of column 31 it is about 251.
    EXPECT_LE(channel(r, 0, 1, 0), 8);
    EXPECT_GE(channel(r, 31, 1, 0), 247);
    for (unsigned x = 1; x < 32; ++x) {
        // Comparing neighbours checks the direction of the ramp without fixing the exact rounding
        // of each column.
        EXPECT_GE(channel(r, x, 1, 0), channel(r, x - 1, 1, 0)) << x;
        EXPECT_EQ(channel(r, x, 1, 3), 255);
    }
}

// Returns shared ownership because the draw functions take their source as a shared pointer.
std::shared_ptr<DecodedImage> solid(unsigned w, unsigned h, std::uint32_t color) {
    return std::make_shared<DecodedImage>(makeRaster(w, h, color));
}

// A 20-value image record: destination, smoothing, alpha, composite, quality, matrix, shadow, flag.
std::vector<double> imageRecord(double x, double y, double w, double h, std::array<double, 6> m,
                                double shadowColor = 0, double blur = 0, double ox = 0, double oy = 0,
                                double primaryFast = 0, double alpha = 1, double composite = 0) {
    // The fixed 0 in slot 4 turns smoothing off, so scaled images keep crisp texel edges, and slot
    // 7 holds quality 0. The closing 2 is the record version, which validation requires. Tests
    // append four more values when they need a source rectangle.
    return {x,    y,    w,    h,    0,           alpha, composite, 0,  m[0],        m[1],
            m[2], m[3], m[4], m[5], shadowColor, blur,  ox,        oy, primaryFast, 2};
}

TEST(CanvasPaintOps, PrimaryFastImageRoundsShadowAndImageAlike) {
    DecodedImage r = makeRaster(24, 20);
    const auto green = solid(4, 4, rgba(0, 255, 0, 255));
    // The flag in slot 18 makes the draw land on whole pixels: x = 10.5 becomes 11. The shadow,
    // offset by 10 in y, has to round the same way, so both cover columns 11 to 14.
    const std::vector<double> record = imageRecord(0, 0, 4, 4, {1, 0, 0, 1, 10.5, 3}, Opaque, 0, 0, 10, 1);
    EXPECT_TRUE(paintCanvasDrawImageScaled(r, nullptr, green, {}, record));
    EXPECT_EQ(r.revision, 1u);
    EXPECT_EQ(countEqual(r, 11, 3, 15, 7, rgba(0, 255, 0, 255)), 16);
    EXPECT_EQ(countEqual(r, 11, 13, 15, 17, rgba(0, 0, 0, 255)), 16);
    // An image or shadow left at 10.5 would partly cover column 10, which this count would catch.
    EXPECT_EQ(countEqual(r, 0, 0, 11, 20, 0), 11 * 20);
    EXPECT_EQ(countEqual(r, 15, 0, 24, 20, 0), 9 * 20);
}

TEST(CanvasPaintOps, ImageRecordsOutsideTheirSourceOrWithoutStrengthDrawNothing) {
    DecodedImage r = makeRaster(16, 16);
    const auto image = solid(4, 4, rgba(9, 9, 9, 255));
    // The source rectangle starts at x = 1 and is 4 wide, so it ends at 5 in a 4-texel image. The
    // record is dropped as a whole rather than cut down to the part that fits.
    std::vector<double> past = imageRecord(0, 0, 8, 8, {1, 0, 0, 1, 0, 0});
    past.insert(past.end(), {1, 0, 4, 4}); // one texel past the right edge
    EXPECT_FALSE(paintCanvasDrawImageScaled(r, nullptr, image, {}, past));
    std::vector<double> negative = imageRecord(0, 0, 8, 8, {1, 0, 0, 1, 0, 0});
    negative.insert(negative.end(), {-1, 0, 2, 2});
    EXPECT_FALSE(paintCanvasDrawImageScaled(r, nullptr, image, {}, negative));
    // The last argument is the image alpha; at 0 nothing can show, so the draw reports no write.
    EXPECT_FALSE(paintCanvasDrawImageScaled(r, nullptr, image, {},
                                            imageRecord(0, 0, 8, 8, {2, 0, 0, 2, 0, 0}, 0, 0, 0, 0, 0, 0.0)));
    // A destination of zero width is accepted without an exception and simply draws nothing.
    EXPECT_FALSE(
        paintCanvasDrawImageScaled(r, nullptr, image, {}, imageRecord(0, 0, 0, 8, {2, 0, 0, 2, 0, 0})));
    // An empty source image is treated in the same way, even though the record itself is in order.
    EXPECT_FALSE(paintCanvasDrawImageScaled(r, nullptr, solid(0, 0, 0), {},
                                            imageRecord(0, 0, 8, 8, {1, 0, 0, 1, 0, 0})));
    EXPECT_EQ(countEqual(r, 0, 0, 16, 16, 0), 256);
    EXPECT_EQ(r.revision, 0u);

    // The whole source inside: drawn, scaled by the matrix.
    std::vector<double> inside = imageRecord(0, 0, 4, 4, {2, 0, 0, 2, 1, 1});
    // This source rectangle ends exactly at the image's edge (0 + 4 = 4), the largest that is
    // accepted. The 4 by 4 destination is doubled and moved by (1, 1), so it fills texels 1 to 8
    // on both axes.
    inside.insert(inside.end(), {0, 0, 4, 4});
    EXPECT_TRUE(paintCanvasDrawImageScaled(r, nullptr, image, {}, inside));
    EXPECT_EQ(countEqual(r, 1, 1, 9, 9, rgba(9, 9, 9, 255)), 64);
    EXPECT_EQ(countEqual(r, 0, 0, 16, 16, 0), 256 - 64);
}

TEST(CanvasPaintOps, CanvasDrawnIntoItselfReadsThePixelsBeforeTheDraw) {
    // Columns 0 to 3 hold distinct opaque colours; drawing them scaled by 2 over columns 0 to 7 with
    // nearest sampling must repeat each original column twice, not smear the first.
    auto canvas = std::make_shared<DecodedImage>(makeRaster(8, 1));
    // Each channel gets its own value, such as 40, 41, 42 in column 0 and 160, 161, 162 in column
    // 3, so a swapped channel or column shows up. The largest value still fits a byte.
    for (unsigned x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
            canvas->pixels[x * 4 + unsigned(c)] = static_cast<std::byte>(std::uint8_t(40 * (x + 1) + c));
    for (unsigned x = 0; x < 4; ++x)
        canvas->pixels[x * 4 + 3] = static_cast<std::byte>(255);
    // The canvas is both source and target, so the expected colours must be copied before the draw
    // overwrites them.
    const DecodedImage before = *canvas;
    std::vector<double> record = imageRecord(0, 0, 4, 1, {2, 0, 0, 1, 0, 0});
    record.insert(record.end(), {0, 0, 4, 1});
    // Column 2 of the result comes from source column 1. If texels were read while writing from
    // left to right, column 1 would by then hold the colour of column 0.
    EXPECT_TRUE(paintCanvasDrawScaled(*canvas, nullptr, canvas, {}, record));
    for (unsigned x = 0; x < 8; ++x)
        EXPECT_EQ(pixel(*canvas, x, 0), pixel(before, x / 2, 0)) << x;
}

TEST(CanvasPaintOps, SelfDrawShadowDoesNotReachTheImage) {
    // A red 2 × 2 block drawn 4 pixels to the right of itself, its shadow 4 pixels back to the left:
    // the shadow lands on the block before the image is drawn, and the image must still be red.
    auto canvas = std::make_shared<DecodedImage>(makeRaster(8, 4));
    // Writing only the red and alpha bytes is enough, because the raster starts out zeroed.
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 2; ++x) {
            canvas->pixels[(y * 8 + x) * 4] = static_cast<std::byte>(255);
            canvas->pixels[(y * 8 + x) * 4 + 3] = static_cast<std::byte>(255);
        }
    // The image goes to x = 4 and the shadow offset of -4 puts the shadow at x = 0, right over the
    // source block. Reading the source after the shadow pass would copy black to x = 4.
    std::vector<double> record = imageRecord(4, 0, 4, 4, {1, 0, 0, 1, 0, 0}, Opaque, 0, -4, 0);
    record.insert(record.end(), {0, 0, 4, 4});
    EXPECT_TRUE(paintCanvasDrawScaled(*canvas, nullptr, canvas, {}, record));
    EXPECT_EQ(pixel(*canvas, 0, 0), rgba(0, 0, 0, 255)); // the shadow
    EXPECT_EQ(pixel(*canvas, 4, 0), rgba(255, 0, 0, 255));
    EXPECT_EQ(pixel(*canvas, 5, 1), rgba(255, 0, 0, 255));
    // This texel comes from source column 2, which is transparent, so neither the image nor its
    // shadow colours it.
    EXPECT_EQ(pixel(*canvas, 6, 0), 0u);
}

// A source whose texels all differ, so that sampling filters tell apart.
DecodedImage noisy(unsigned w, unsigned h) {
    DecodedImage img = makeRaster(w, h);
    // The pattern is computed from the index, so it is the same on each run, and the remainder
    // keeps values between 0 and 250.
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::byte>(std::uint8_t((i * 7919 + 13) % 251));
    // Alpha is overwritten afterwards, starting at the fourth byte of each texel, so the pattern
    // varies in the colour channels alone.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = static_cast<std::byte>(255);
    return img;
}

TEST(CanvasPaintOps, ScriptImageRecordsDrawLikeTheirOlderShapes) {
    const DecodedImage source = noisy(24, 18);
    const double shadow = double(0xc0102030u);
    struct Case {
        const char* name;
        std::vector<double> record; // 20 or 24 values, quality in slot 7
        std::vector<double> shape;  // what it is drawn as
        int shapeQuality;
    };
    // Each pair describes one draw in two layouts. In the first, the record's position (1, 2) plus
    // its translation (5, 6) gives the shape's (6, 8). In the second, the shape spells out the
    // full 24 by 18 source that the record leaves implied.
    const Case cases[] = {
        {"primary fast under a translation",
         {1, 2, 24, 18, 1, 1, 0, 2, 1, 0, 0, 1, 5, 6, shadow, 2, 3, 4, 1, 2},
         {6, 8, 24, 18, 1, 1, 0, shadow, 2, 3, 4, 1},
         2},
        {"whole source under a rotation",
         {3, 1, 10, 8, 1, 0.75, 2, 2, 0.8, 0.6, -0.6, 0.8, 20, 2, shadow, 0, 2, 2, 0, 2},
         {3, 1, 10, 8, 1, 0.75, 2, 0.8, 0.6, -0.6, 0.8, 20, 2, 0, 0, 24, 18, shadow, 0, 2, 2},
         2},
        {"source rectangle, downscaled",
         {2, 3, 7, 5, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, shadow, 1, -2, 1, 0, 2, 4, 2, 16, 12},
         {2, 3, 7, 5, 1, 1, 0, 1, 0, 0, 1, 0, 0, 4, 2, 16, 12, shadow, 1, -2, 1},
         1},
    };
    for (const Case& c : cases) {
        DecodedImage a = makeRaster(40, 32), b = makeRaster(40, 32);
        // The last argument is a quality for shapes that have no slot for it. A record carries its
        // own in slot 7, so the 0 passed here must not affect it.
        EXPECT_TRUE(drawCanvasImagePaint(a, source, c.record, {}, 0)) << c.name;
        EXPECT_TRUE(drawCanvasImagePaint(b, source, c.shape, {}, c.shapeQuality)) << c.name;
        // The comparison is byte for byte, so both layouts have to end in the same filter,
        // rounding and shadow.
        EXPECT_EQ(a.pixels, b.pixels) << c.name;
    }
    // The quality slot matters: the downscaled draw at low quality differs.
    std::vector<double> low = cases[2].record;
    // Lowering the slot from 1 to 0 switches from averaged to plain bilinear sampling. The 16 by
    // 12 source shrinks to 7 by 5, where averaging changes the result.
    low[CanvasImageQuality] = 0;
    DecodedImage a = makeRaster(40, 32), b = makeRaster(40, 32);
    (void)drawCanvasImagePaint(a, source, cases[2].record, {}, 0);
    (void)drawCanvasImagePaint(b, source, low, {}, 0);
    EXPECT_NE(a.pixels, b.pixels);
}

TEST(CanvasPaintOps, ShorterImageShapes) {
    const auto red = solid(2, 2, rgba(255, 0, 0, 255));
    // 6 values: source-over at the given alpha.
    DecodedImage a = makeRaster(8, 8);
    // Slots are x, y, width, height, smoothing and alpha. The 2 by 2 source is stretched to cover
    // texels 2 to 5 on both axes.
    const std::vector<double> six{2, 2, 4, 4, 0, 1};
    EXPECT_TRUE(drawCanvasImagePaint(a, *red, six, {}, 0));
    EXPECT_EQ(countEqual(a, 2, 2, 6, 6, rgba(255, 0, 0, 255)), 16);
    // 7 values with destination-out erase where the image lands.
    const std::vector<double> seven{0, 0, 4, 4, 0, 1, 1};
    // The seventh value is composite code 1. The erased area, texels 0 to 3, overlaps the red
    // square in a 2 by 2 corner, which is cleared while the rest stays red.
    EXPECT_TRUE(drawCanvasImagePaint(a, *red, seven, {}, 0));
    EXPECT_EQ(countEqual(a, 2, 2, 4, 4, 0), 4);
    EXPECT_EQ(countEqual(a, 4, 4, 6, 6, rgba(255, 0, 0, 255)), 4);
    // Under a clip the 11-value shadow and the image both stop at the clip's edge.
    DecodedImage b = makeRaster(8, 8);
    const std::vector<double> eleven{0, 0, 2, 2, 0, 1, 0, Opaque, 0, 4, 0};
    // The mask has one byte per raster texel, row by row, with 255 for fully open. Only columns 1
    // to 4 are opened.
    std::vector<std::uint8_t> clip(64, 0);
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 1; x < 5; ++x)
            clip[y * 8 + x] = 255;
    // The image covers columns 0 and 1 and its shadow columns 4 and 5, so the mask cuts one column
    // off each: 0 from the image and 5 from the shadow.
    EXPECT_TRUE(drawCanvasImagePaint(b, *red, eleven, clip, 0));
    EXPECT_EQ(pixel(b, 0, 0), 0u);
    EXPECT_EQ(pixel(b, 1, 0), rgba(255, 0, 0, 255));
    EXPECT_EQ(pixel(b, 4, 0), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(b, 5, 0), 0u);
    // Lengths no reader writes are refused.
    for (std::size_t n : {0u, 5u, 8u, 13u, 25u}) {
        // The values are all zero, so the length alone must cause the refusal.
        const std::vector<double> bad(n, 0.0);
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)drawCanvasImagePaint(b, *red, bad, {}, 0); }),
                  "Canvas paint block has the wrong arity")
            << n;
    }
    // Code 25 is the highest accepted composite, so 26 is the first one past the end.
    const std::vector<double> unknownComposite{0, 0, 2, 2, 0, 1, 26};
    EXPECT_EQ(
        messageOf<std::runtime_error>([&] { (void)drawCanvasImagePaint(b, *red, unknownComposite, {}, 0); }),
        "Canvas composite operation is unknown");
}

TEST(CanvasPaintOps, PlainOperationsReachTheRaster) {
    DecodedImage r = makeRaster(8, 8);
    // The packed colour puts alpha in the top byte and blue in the lowest, while rgba takes its
    // channels in red, green, blue, alpha order.
    EXPECT_TRUE(paintCanvasFill(r, 0, 0, 4, 4, canvasRasterColor(double(0xff0000ffu))));
    EXPECT_EQ(pixel(r, 1, 1), rgba(0, 0, 255, 255));
    EXPECT_TRUE(paintCanvasStroke(r, 4, 4, 2, 2, 2, canvasRasterColor(Opaque)));
    EXPECT_EQ(pixel(r, 4, 4), rgba(0, 0, 0, 255));
    EXPECT_TRUE(paintCanvasClear(r, 0, 0, 2, 2));
    EXPECT_EQ(pixel(r, 1, 1), 0u);
    EXPECT_TRUE(paintCanvasClearBounds(r, 2, 2, 4, 4));
    EXPECT_EQ(pixel(r, 3, 3), 0u);
    const std::vector<std::uint8_t> texel{1, 2, 3, 4};
    // The four bytes are a single texel in red, green, blue, alpha order, and they must come back
    // unchanged.
    EXPECT_TRUE(paintCanvasPut(r, texel, 1, 1, 7, 7));
    EXPECT_EQ(pixel(r, 7, 7), rgba(1, 2, 3, 4));
    EXPECT_TRUE(paintCanvasDrawImage(r, solid(1, 1, rgba(0, 9, 0, 255)), 6, 0));
    EXPECT_EQ(pixel(r, 6, 0), rgba(0, 9, 0, 255));
    EXPECT_TRUE(paintCanvasDraw(r, solid(1, 1, rgba(0, 0, 9, 255)), 6, 1));
    EXPECT_EQ(pixel(r, 6, 1), rgba(0, 0, 9, 255));
    // A null source is an accepted argument: the draw returns false instead of throwing.
    EXPECT_FALSE(paintCanvasDraw(r, nullptr, 0, 0));
}

TEST(CanvasPaintOps, EmptyRasterReportsNoWrite) {
    // Covers a raster with no width, no height, and neither.
    for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
        DecodedImage r = makeRaster(w, h);
        // The inputs are valid and ask for a shadow, a clip and a cache, so the draw has work to
        // do at each stage and must still cope with a raster that has no texels.
        const std::vector<double> paint{0, Opaque, 1, 0, Opaque, 3, 2, 2};
        EXPECT_FALSE(fill(r, squarePath(0, 0, 4, 4), paint, clipRegion(0, 0, 3, 3),
                          std::make_shared<CanvasClipCache>()));
        EXPECT_FALSE(stroke(r, {1, 0, 0, 2, 4, 4}, strokeBlock(1, 0, 0, 1, 0, 0)));
        EXPECT_FALSE(drawCanvasImagePaint(r, *solid(2, 2, rgba(1, 2, 3, 255)),
                                          imageRecord(0, 0, 2, 2, {1, 0, 0, 1, 0, 0}, Opaque, 2, 1, 1), {},
                                          0));
        EXPECT_EQ(r.revision, 0u);
    }
}

TEST(CanvasPaintOps, BadBackingStoreIsRefused) {
    DecodedImage r = makeRaster(4, 4);
    // A 4 by 4 raster needs 64 bytes; dropping one leaves 63, so the last texel is incomplete.
    r.pixels.pop_back();
    const std::vector<double> paint{0, Opaque, 1, 0, 0, 0};
    EXPECT_EQ(messageOf<std::runtime_error>([&] { fill(r, squarePath(0, 0, 2, 2), paint); }),
              "Canvas raster backing store does not match its extent");
    const auto image = solid(2, 2, rgba(1, 1, 1, 255));
    DecodedImage good = makeRaster(4, 4);
    DecodedImage broken = makeRaster(2, 2);
    // The source needs 16 bytes and gets 3. The target is intact here, which shows that the image
    // being read is checked as well as the raster being written.
    broken.pixels.resize(3);
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  (void)drawCanvasImagePaint(good, broken, std::vector<double>{0, 0, 2, 2, 0, 1}, {}, 0);
              }),
              "Canvas raster backing store does not match its extent");
}

} // namespace
} // namespace tovarin::dom_core::detail
