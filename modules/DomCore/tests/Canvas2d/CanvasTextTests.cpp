// Canvas text: the block rules, the provider request and region, the checks of the provider's
// answer, and the composition of built rasters (shadow, glyph layers, clip).
#include "Canvas2d/CanvasText.h"

#include <cmath>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

namespace tovarin::dom_core {
namespace {

using detail::DecodedImage;
using detail::PathCompositeOp;
using detail::PathRasterColor;
using detail::PathPattern;
using detail::PathSampleFilter;

// The script's default fill: 10px, weight 400, opaque black at (5, 20).
std::vector<double> defaultPaint() {
    // Slots in order: font size, weight, style, x, y, align, baseline, fill colour, global alpha,
    // composite operation, shadow colour, blur, stretch, oblique angle, optical size, letter
    // spacing, shadow offset x and y, and the block version, which must be 2.
    return {10, 400, 0, 5, 20, 0, 0, 0xff000000, 1, 0, 0, 0, 100, 0, 10, 0, 0, 0, 2};
}
// Slots 0 to 5 are the transform, followed by maximum width, mode, line width, join, miter limit,
// cap, dash offset and dash count. After these 14 values come an optional pair of word spacing and
// direction, and then the dash lengths.
std::vector<double> defaultGeometry() {
    return {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 0};
}

// An image with zeroed pixels, so a nonzero alpha after a paint call marks a pixel that the call
// touched.
DecodedImage transparent(std::uint32_t width, std::uint32_t height) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(std::size_t(width) * height * 4, std::byte{0});
    return image;
}

// Assumes 4 bytes per pixel with alpha last and does no bounds check, so x and y must lie inside
// the image.
std::uint8_t alphaAt(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    return std::to_integer<std::uint8_t>(image.pixels[(std::size_t(y) * image.width + x) * 4 + 3]);
}

// The rows edit the valid defaults, so a message can be traced to one changed rule. Several of
// them sit on both sides of a limit, such as stretch 1000 against 1000.5 and optical size 65536
// against 65537.
TEST(CanvasText, ValidationFollowsTheBlockRules) {
    struct Case {
        const char* what;
        // Receives both blocks even if it changes only one, so rows for either block fit the same
        // table.
        void (*edit)(std::vector<double>& paint, std::vector<double>& geometry);
        const char* message; // empty: accepted
    };
    const Case cases[] = {
        {"defaults", [](auto&, auto&) {}, ""},
        {"20 paint values", [](auto& p, auto&) { p.push_back(0); }, "Canvas paint block has the wrong arity"},
        {"21 paint values",
         [](auto& p, auto&) {
             // Two extra values make 21, which is accepted, while one extra value (20) is refused
             // by the row before.
             p.insert(p.end(), {0, 0});
         },
         ""},
        {"32 paint values", [](auto& p, auto&) { p.resize(32, 0); },
         "Canvas paint block has the wrong arity"},
        {"NaN weight", [](auto& p, auto&) { p[1] = NAN; }, "Canvas paint block must be finite"},
        {"version 1", [](auto& p, auto&) { p[18] = 1; }, "Canvas text paint version is invalid"},
        {"dash count 2 with (4, 0)",
         [](auto&, auto& g) {
             // The declared count matches the tail: 14 + 2 = 16 values. A dash length of 0 is
             // allowed.
             g[13] = 2, g.insert(g.end(), {4, 0});
         },
         ""},
        {"dash count 1 with two lengths",
         [](auto&, auto& g) {
             // A count of 1 needs 15 values, or 17 with the spacing pair, so 16 fits neither
             // layout.
             g[13] = 1, g.insert(g.end(), {4, 0});
         },
         "Invalid Canvas text geometry"},
        {"negative dash",
         [](auto&, auto& g) {
             // The length of the block is right here; only the sign of the second dash is refused.
             g[13] = 2, g.insert(g.end(), {4, -1});
         },
         "Invalid Canvas text geometry"},
        {"13 geometry values", [](auto&, auto& g) { g.pop_back(); }, "Invalid Canvas text geometry"},
        {"infinite transform", [](auto&, auto& g) { g[4] = INFINITY; }, "Invalid Canvas text geometry"},
        {"negative max width", [](auto&, auto& g) { g[6] = -1; }, "Invalid Canvas text geometry"},
        {"mode 2", [](auto&, auto& g) { g[7] = 2; }, "Invalid Canvas text geometry"},
        {"line width 0", [](auto&, auto& g) { g[8] = 0; }, "Invalid Canvas text geometry"},
        {"join 2.5", [](auto&, auto& g) { g[9] = 2.5; }, "Invalid Canvas text geometry"},
        {"miter 0", [](auto&, auto& g) { g[10] = 0; }, "Invalid Canvas text geometry"},
        {"cap 3", [](auto&, auto& g) { g[11] = 3; }, "Invalid Canvas text geometry"},
        {"align 3", [](auto& p, auto&) { p[5] = 3; }, "Invalid Canvas text geometry"},
        {"baseline 3", [](auto& p, auto&) { p[6] = 3; }, ""},
        {"baseline 5 (ideographic)", [](auto& p, auto&) { p[6] = 5; }, ""},
        {"baseline 6", [](auto& p, auto&) { p[6] = 6; }, "Invalid Canvas text geometry"},
        {"word spacing and rtl before two dashes",
         [](auto&, auto& g) {
             // 14 + 2 + 2 = 18 values. Word spacing may be negative, unlike a dash, and 2 is the
             // highest direction accepted.
             g[13] = 2, g.insert(g.end(), {-3.5, 2, 4, 1});
         },
         ""},
        {"direction 3",
         [](auto&, auto& g) {
             // With a dash count of 0, two more values are read as word spacing and direction, so
             // the 3 is judged as a direction and not as a dash.
             g.insert(g.end(), {0, 3});
         },
         "Invalid Canvas text geometry"},
        {"direction 1.5",
         [](auto&, auto& g) {
             // Within the range, but a direction has to be a whole number.
             g.insert(g.end(), {0, 1.5});
         },
         "Invalid Canvas text geometry"},
        {"alpha 1.5", [](auto& p, auto&) { p[8] = 1.5; }, "Canvas text font style is invalid"},
        {"composite 1.5", [](auto& p, auto&) { p[9] = 1.5; }, "Canvas text font style is invalid"},
        {"negative blur", [](auto& p, auto&) { p[11] = -1; }, "Canvas text font style is invalid"},
        {"style 3", [](auto& p, auto&) { p[2] = 3; }, "Canvas text font style is invalid"},
        {"stretch 1000", [](auto& p, auto&) { p[12] = 1000; }, ""},
        {"stretch 1000.5", [](auto& p, auto&) { p[12] = 1000.5; }, "Canvas text font style is invalid"},
        {"oblique 14 italic", [](auto& p, auto&) { p[2] = 1, p[13] = 14; },
         "Canvas text font style is invalid"},
        {"oblique 14 oblique", [](auto& p, auto&) { p[2] = 2, p[13] = 14; }, ""},
        {"oblique 91", [](auto& p, auto&) { p[2] = 2, p[13] = 91; }, "Canvas text font style is invalid"},
        {"optical 65536", [](auto& p, auto&) { p[14] = 65536; }, ""},
        {"optical 65537", [](auto& p, auto&) { p[14] = 65537; }, "Canvas text font style is invalid"},
    };
    // Each row edits fresh copies, so a change cannot leak into the next one.
    for (const Case& c : cases) {
        std::vector<double> paint = defaultPaint();
        std::vector<double> geometry = defaultGeometry();
        c.edit(paint, geometry);
        const auto error = validateCanvasTextArguments(paint, geometry);
        // An empty message marks a row that must be accepted. The error's text in the next line is
        // evaluated only if that expectation fails, which is when an error is present.
        if (*c.message == '\0') {
            EXPECT_FALSE(error) << c.what << ": " << error->message;
        } else {
            // Ends the test if the row was accepted, since the next lines read the error.
            ASSERT_TRUE(error) << c.what;
            // Block rule failures are of the InvalidArgument kind, which keeps them apart from the
            // RasterFailure that building reports.
            EXPECT_EQ(error->kind, CanvasTextError::Kind::InvalidArgument) << c.what;
            EXPECT_EQ(error->message, c.message) << c.what;
        }
    }
}

// A provider that records its request and answers with a fixed result.
struct RecordingProvider {
    // Left untouched, this is a default result, which counts as unavailable; a test that wants a
    // raster must assign an answer first.
    CanvasTextRasterResult answer;
    CanvasTextRasterRequest seen;
    // The request's text is copied into an owned string, so the comparison after the call does not
    // depend on the request.
    std::string seenText;
    int calls = 0;

    CanvasTextRasterProvider provider() {
        // Works on the struct itself through `this`, so the struct must stay alive while the
        // returned function is in use. The stored answer is copied out and can serve repeated
        // calls.
        return [this](const CanvasTextRasterRequest& request) {
            seen = request;
            seenText = std::string(request.text);
            ++calls;
            return answer;
        };
    }
};

// An available answer with one full-coverage mask, no colour bytes and no glyph layers. A zero
// dimension gives an empty but consistent mask.
CanvasTextRasterResult plainAnswer(std::uint32_t width, std::uint32_t height, std::int32_t x,
                                   std::int32_t y) {
    CanvasTextRasterResult result;
    result.run.width = width;
    result.run.height = height;
    result.run.coverage.assign(std::size_t(width) * height, 255);
    result.originX = x;
    result.originY = y;
    // Has to be set, because a default result reads as a declined request.
    result.available = true;
    return result;
}

std::variant<CanvasTextBuild, CanvasTextError>
build(RecordingProvider& provider, const std::vector<double>& paint, const std::vector<double>& geometry,
      int* afterCalls = nullptr, std::array<double, 2> size = {300, 150}) {
    // Passes the canvas size as a callback and counts runs of the after-raster callback if the
    // caller gave a counter. It does not validate the blocks, so tests can also hand it values the
    // rules would refuse.
    return buildCanvasText(
        provider.provider(), "Hello", "serif", paint, geometry, [size] { return size; },
        [afterCalls] {
            if (afterCalls) {
                ++*afterCalls;
            }
        });
}

// Follows the blocks' values into the request. The region starts as the 300 × 150 canvas, grows by
// the blur margin of 30 on every side, and then stretches against the shadow offset (20, -5): left
// 0 - 30 - 20 = -50, top -30, right 330, bottom 150 + 30 + 5 = 185. Glyphs outside the canvas are
// thus kept if their shadow can fall on it.
TEST(CanvasText, RequestCarriesTheBlocksAndTheReachableRegion) {
    RecordingProvider provider;
    provider.answer = plainAnswer(4, 3, 1, 2);
    // Neighbouring slots mostly hold different numbers, so a value read from the wrong slot shows
    // up in the checks below.
    std::vector<double> paint = {24,         700, 2,  7,  9,  1,   3,  0x80102030, 0.5, 0,
                                 0xff000000, 10,  75, 12, 30, 1.5, 20, -5,         2};
    std::vector<double> geometry = {2, 0.5, -0.5, 2, 3, 4, 80, 1, 3, 1, 4, 2, 1.5, 2, 6, 3};
    // Building does not repeat these rules, so this confirms that the edited blocks are ones the
    // validation lets through.
    ASSERT_FALSE(validateCanvasTextArguments(paint, geometry));
    int afterCalls = 0;
    const auto result = build(provider, paint, geometry, &afterCalls);
    ASSERT_TRUE(std::holds_alternative<CanvasTextBuild>(result));
    const CanvasTextRasterRequest& r = provider.seen;
    EXPECT_EQ(provider.seenText, "Hello");
    EXPECT_EQ(r.style.fontSize, 24);
    // The paint block has no slot for a line height; the request uses the font size of 24 and is
    // not flagged as normal.
    EXPECT_EQ(r.style.lineHeight, 24);
    // The optical size comes from slot 14 and is independent of the font size.
    EXPECT_EQ(r.style.opticalSize, 30);
    EXPECT_EQ(r.style.fontWeight, 700);
    EXPECT_EQ(r.style.letterSpacing, 1.5);
    EXPECT_EQ(r.style.fontStretch, 75);
    EXPECT_EQ(r.style.fontStyle, 2);
    EXPECT_EQ(r.style.obliqueAngle, 12);
    EXPECT_EQ(r.style.fontFamily, "serif");
    EXPECT_FALSE(r.style.lineHeightNormal);
    EXPECT_EQ((std::array{r.a, r.b, r.c, r.d, r.e, r.f}), (std::array<double, 6>{2, 0.5, -0.5, 2, 3, 4}));
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.y, 9);
    EXPECT_EQ(r.maxWidth, 80);
    EXPECT_EQ(r.lineWidth, 3);
    EXPECT_EQ(r.miterLimit, 4);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.align, 1u);
    EXPECT_EQ(r.baseline, 3u);
    EXPECT_EQ(r.lineJoin, 1u);
    EXPECT_EQ(r.lineCap, 2u);
    // 0x80102030 at global alpha 0.5: alpha llround(128 × 0.5) = 64, as 0xRRGGBBAA.
    EXPECT_EQ(r.color, 0x10203040u);
    // The dash count slot itself is not part of the list, only the lengths behind it.
    EXPECT_EQ(r.dashes, (std::vector<double>{6, 3}));
    EXPECT_EQ(r.dashOffset, 1.5);
    // Blur 10 (margin 30) and offset (20, -5) on 300 × 150.
    EXPECT_EQ(r.shadow, (std::array<double, 4>{-50, -30, 330, 185}));
    // One rasterisation leads to one call of the after-raster callback.
    EXPECT_EQ(afterCalls, 1);
    EXPECT_EQ(provider.calls, 1);
}

// With the spacing slots the dashes start after them; without, the word spacing is 0 and the
// direction comes from the text.
TEST(CanvasText, SpacingSlotsComeBeforeTheDashes) {
    // Both rows declare two dashes. The first block has 14 + 2 = 16 values, the second 14 + 2 + 2
    // = 18, and that difference in length is what reveals the spacing pair.
    for (const auto& [extra, spacing, direction] :
         {std::tuple{std::vector<double>{6, 3}, 0.0, 0u}, std::tuple{std::vector<double>{-2.5, 2, 6, 3}, -2.5, 2u}}) {
        RecordingProvider provider;
        provider.answer = plainAnswer(1, 1, 0, 0);
        std::vector<double> geometry = defaultGeometry();
        // The count must agree with the tail added in the next line, or the layout could not be
        // told apart.
        geometry[13] = 2;
        geometry.insert(geometry.end(), extra.begin(), extra.end());
        ASSERT_TRUE(std::holds_alternative<CanvasTextBuild>(build(provider, defaultPaint(), geometry)));
        // Both layouts must yield the same dashes; reading them right after slot 13 would give
        // -2.5 and 2 in the second row.
        EXPECT_EQ(provider.seen.dashes, (std::vector<double>{6, 3}));
        EXPECT_EQ(provider.seen.wordSpacing, spacing);
        EXPECT_EQ(provider.seen.direction, direction);
    }
}

// The margin is three times the blur until it meets a cap. A blur of 2000 would give 6000, and the
// region grows by only 4096 on each side. The offsets are 0, so the four sides move by the same
// amount.
TEST(CanvasText, ShadowMarginIsCapped) {
    RecordingProvider provider;
    provider.answer = plainAnswer(1, 1, 0, 0);
    std::vector<double> paint = defaultPaint();
    paint[11] = 2000;
    ASSERT_TRUE(std::holds_alternative<CanvasTextBuild>(build(provider, paint, defaultGeometry())));
    EXPECT_EQ(provider.seen.shadow, (std::array<double, 4>{-4096, -4096, 300 + 4096, 150 + 4096}));
}

// A build that does not fail ends as Empty, Unavailable or Raster. The blocks below reach these
// states by different ways and check which callbacks ran.
TEST(CanvasText, OutcomesOfTheBuild) {
    using Status = CanvasTextBuild::Status;
    {
        // A singular transform never reaches the provider.
        RecordingProvider provider;
        // Would produce a raster if it were asked for, so the Empty status can only come from the
        // transform.
        provider.answer = plainAnswer(2, 2, 0, 0);
        std::vector<double> geometry = defaultGeometry();
        // With the off-diagonal values already 0, clearing both scale factors makes the
        // determinant 0 × 0 - 0 × 0 = 0.
        geometry[0] = geometry[3] = 0;
        int afterCalls = 0;
        const auto result = build(provider, defaultPaint(), geometry, &afterCalls);
        EXPECT_EQ(std::get<CanvasTextBuild>(result).status, Status::Empty);
        EXPECT_EQ(provider.calls, 0);
        // Nothing was rasterised, so the after-raster callback must stay silent too.
        EXPECT_EQ(afterCalls, 0);
    }
    {
        // A declining provider is a value, and the host still hears of the rasterisation.
        RecordingProvider provider;
        // The provider's answer is left at its default, which is how it declines.
        int afterCalls = 0;
        const auto result = build(provider, defaultPaint(), defaultGeometry(), &afterCalls);
        EXPECT_EQ(std::get<CanvasTextBuild>(result).status, Status::Unavailable);
        EXPECT_EQ(afterCalls, 1);
    }
    {
        RecordingProvider provider;
        // A height of 7 does not help: with a width of 0 there are no pixels and the build is
        // Empty, not an error.
        provider.answer = plainAnswer(0, 7, 0, 0);
        EXPECT_EQ(std::get<CanvasTextBuild>(build(provider, defaultPaint(), defaultGeometry())).status,
                  Status::Empty);
    }
    {
        RecordingProvider provider;
        provider.answer = plainAnswer(3, 2, -1, 4);
        // Six distinct bytes for the 3 × 2 mask, so the check below also notices a changed order.
        provider.answer.run.coverage = {1, 2, 3, 4, 5, 6};
        const auto result = build(provider, defaultPaint(), defaultGeometry());
        const CanvasTextBuild& built = std::get<CanvasTextBuild>(result);
        EXPECT_EQ(built.status, Status::Raster);
        EXPECT_EQ(built.raster.coverage, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(built.result.run.coverage.empty()) << "the primary is moved out of the result";
        // The origin stays in the result, even a negative one, while the coverage bytes move to
        // `raster`. Painting therefore needs both parts.
        EXPECT_EQ(built.result.originX, -1);
        EXPECT_EQ(built.result.originY, 4);
        // The packed 0xff000000 at global alpha 1 becomes separate red, green, blue and alpha
        // values.
        EXPECT_EQ(built.color, (PathRasterColor{0, 0, 0, 255}));
        EXPECT_FALSE(built.gradient);
        EXPECT_FALSE(provider.seen.shaderPaint);
    }
    {
        // A pattern paint: the colour is the block's, but no colour paints.
        RecordingProvider provider;
        provider.answer = plainAnswer(1, 1, 0, 0);
        (void)buildCanvasText(
            provider.provider(), "Hello", "serif", defaultPaint(), defaultGeometry(),
            [] { return std::array<double, 2>{300, 150}; }, {}, true);
        // The flag comes from the last argument of the call here. A plain colour leaves it false,
        // and a gradient in the paint block sets it as well.
        EXPECT_TRUE(provider.seen.shaderPaint);
    }
}

// With a gradient behind the 19 paint values, the colour is reduced to black whose alpha is the
// global alpha: 255 × 0.5 = 127.5, rounded to 128.
TEST(CanvasText, GradientTextCarriesOnlyTheGlobalAlphaInItsColour) {
    RecordingProvider provider;
    provider.answer = plainAnswer(1, 1, 0, 0);
    std::vector<double> paint = defaultPaint();
    // The block's own colour is fully transparent, so an alpha of 128 in the result cannot have
    // come from it.
    paint[7] = 0;
    paint[8] = 0.5;
    // The 2 near the end is the number of stops, and the pairs after it hold a position and a
    // packed colour: 0 with red and 1 with blue.
    const std::vector<double> gradient = {1, 0, 0, 0, 10, 0,          0, 1,          0, 0,
                                          1, 0, 0, 2, 0,  0xffff0000, 1, 0xff0000ff, -1};
    // Appended behind the version slot, so the plain paint slots keep their positions.
    paint.insert(paint.end(), gradient.begin(), gradient.end());
    ASSERT_FALSE(validateCanvasTextArguments(paint, defaultGeometry()));
    const auto result = build(provider, paint, defaultGeometry());
    const CanvasTextBuild& built = std::get<CanvasTextBuild>(result);
    EXPECT_EQ(built.color, (PathRasterColor{0, 0, 0, 128}));
    EXPECT_TRUE(provider.seen.shaderPaint) << "a gradient's masks are corrected for its own colours";
    ASSERT_TRUE(built.gradient);
    EXPECT_EQ(built.gradient->stops.size(), 2u);
    // The opacity is kept as the fraction itself, not as the rounded 128.
    EXPECT_EQ(built.gradient->opacity, 0.5);
}

// The colour is finite, so it passes the block rules, but 4294967296 is one more than the largest
// 32-bit value. Decoding it fails before the provider is called.
TEST(CanvasText, UndecodablePaintIsARasterFailure) {
    RecordingProvider provider;
    std::vector<double> paint = defaultPaint();
    paint[7] = 4294967296.0;
    const auto result = build(provider, paint, defaultGeometry());
    const CanvasTextError& error = std::get<CanvasTextError>(result);
    EXPECT_EQ(error.kind, CanvasTextError::Kind::RasterFailure);
    EXPECT_EQ(error.message, "Canvas colour is outside the packed RGBA range");
    EXPECT_EQ(provider.calls, 0);
}

// The provider's sizes, origins and offsets are checked against its buffers before they can be
// used for painting. Mask faults and glyph layer faults have separate messages, and both are
// RasterFailure errors.
TEST(CanvasText, MalformedAnswersAreRefused) {
    struct Case {
        const char* what;
        CanvasTextRasterResult answer;
        const char* message;
    };
    std::vector<Case> cases;
    {
        CanvasTextRasterResult r = plainAnswer(2, 2, 0, 0);
        // Leaves 3 bytes for a 2 × 2 mask that needs 4.
        r.run.coverage.pop_back();
        cases.push_back({"short coverage", r, "Text raster provider returned a malformed mask"});
    }
    {
        CanvasTextRasterResult r = plainAnswer(2, 2, 0, 0);
        // A colour run needs four bytes per pixel, so 2 × 2 takes 16 and 15 is one short. The
        // coverage stays valid.
        r.run.color.assign(15, 0);
        cases.push_back({"short colour", r, "Text raster provider returned a malformed mask"});
    }
    {
        CanvasTextRasterResult r = plainAnswer(2, 2, 0, 0);
        r.run.coverage.clear();
        // In the packed form the coverage and colour share one buffer: 4 + 16 = 20 bytes are
        // needed and 19 are given.
        r.packed.assign(4 + 15, 0);
        r.hasColor = true;
        cases.push_back({"packed colour short", r, "Text raster provider returned a malformed mask"});
    }
    {
        CanvasTextRasterResult r;
        // 4096 × 2049 is 8392704 pixels. The run itself needs no buffer of that size, because the
        // answer has a glyph layer with bytes of its own.
        r.run.width = 4096;
        r.run.height = 2049;
        r.glyphs.push_back({});
        r.glyphs.back().raster.width = r.glyphs.back().raster.height = 1;
        // The layer is complete, one byte for one pixel, so the size of the run is what gets
        // refused.
        r.glyphs.back().raster.coverage = {255};
        r.available = true;
        cases.push_back({"over the pixel limit", r, "Text raster provider returned a malformed mask"});
    }
    // Makes an answer with one layer inside a 10 × 8 primary at (5, 6), so x runs from 5 up to 15
    // and y from 6 up to 14. Layer positions use the same coordinates as the primary's origin and
    // are not relative to it.
    const auto layered = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        CanvasTextRasterResult r;
        r.run.width = 10;
        r.run.height = 8;
        r.originX = 5;
        r.originY = 6;
        // 200 bytes are more than the 80 a full-size layer needs, so a position case cannot fail
        // for lack of bytes.
        r.packed.assign(200, 255);
        CanvasTextGlyph glyph;
        glyph.raster.width = w;
        glyph.raster.height = h;
        glyph.x = x;
        glyph.y = y;
        glyph.coverageOffset = 0;
        r.glyphs.push_back(glyph);
        r.available = true;
        return r;
    };
    // The limits are inclusive: a layer may fill the primary exactly. One pixel to the right would
    // end at 16 instead of 15, and one pixel up would start at 5, above the origin of 6.
    cases.push_back({"layer filling the primary", layered(5, 6, 10, 8), ""});
    cases.push_back({"layer one pixel right", layered(6, 6, 10, 8),
                     "Text raster provider returned a malformed glyph layer"});
    cases.push_back({"layer one pixel up", layered(5, 5, 10, 8),
                     "Text raster provider returned a malformed glyph layer"});
    {
        CanvasTextRasterResult r = layered(5, 6, 10, 8);
        // 150 + 10 × 8 = 230, past the end of the 200 bytes, although the offset alone lies inside
        // the buffer.
        r.glyphs[0].coverageOffset = 150;
        cases.push_back(
            {"layer bytes past the buffer", r, "Text raster provider returned a malformed glyph layer"});
    }
    {
        CanvasTextRasterResult r = layered(5, 6, 2, 2);
        // The 2 × 2 colour needs 16 bytes and 190 + 16 = 206 is past the end. The coverage at
        // offset 0 fits, so only the colour can be at fault.
        r.glyphs[0].colorOffset = 190;
        cases.push_back(
            {"layer colour past the buffer", r, "Text raster provider returned a malformed glyph layer"});
    }
    // An empty message again stands for an answer that must be accepted.
    for (const Case& c : cases) {
        RecordingProvider provider;
        provider.answer = c.answer;
        const auto result = build(provider, defaultPaint(), defaultGeometry());
        if (*c.message == '\0') {
            EXPECT_TRUE(std::holds_alternative<CanvasTextBuild>(result)) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<CanvasTextError>(result)) << c.what;
            EXPECT_EQ(std::get<CanvasTextError>(result).kind, CanvasTextError::Kind::RasterFailure) << c.what;
            EXPECT_EQ(std::get<CanvasTextError>(result).message, c.message) << c.what;
        }
    }
}

// Shortcut for the paint tests. If the build failed, `std::get` throws and the test fails there,
// so callers need no check of their own. The build is moved out of the variant and does not depend
// on the local provider.
CanvasTextBuild built(const CanvasTextRasterResult& answer, const std::vector<double>& paint) {
    RecordingProvider provider;
    provider.answer = answer;
    auto result = build(provider, paint, defaultGeometry());
    return std::get<CanvasTextBuild>(std::move(result));
}

// Under a pattern the glyph coverage takes the pattern's texels at the global alpha, in place of
// the colour; pixels the glyphs leave are untouched.
TEST(CanvasText, PatternPaintColoursTheGlyphCoverage) {
    std::vector<double> paint = defaultPaint();
    paint[7] = 0xff000000;
    // The global alpha has to reach the pattern too, so the same 0.5 is set as its opacity below.
    paint[8] = 0.5;
    const CanvasTextBuild text = built(plainAnswer(4, 4, 3, 3), paint);
    // One red texel and one blue texel, two pixels wide, so the colours alternate by column when
    // the tile repeats.
    DecodedImage tile = transparent(2, 1);
    const std::uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    tile.pixels.assign(reinterpret_cast<const std::byte*>(texels),
                       reinterpret_cast<const std::byte*>(texels) + 8);
    PathPattern pattern;
    // The pattern only points at the tile, which must stay alive until painting is done.
    pattern.image = &tile;
    // Nearest sampling keeps the texels unmixed, so the checks can expect pure red and pure blue.
    pattern.filter = PathSampleFilter::Nearest;
    pattern.opacity = 0.5;
    DecodedImage raster = transparent(12, 12);
    // The empty clip leaves the whole raster open, and the default shadow colour adds no shadow.
    EXPECT_TRUE(detail::paintCanvasText(raster, text.result, text.raster, {}, paint, text.color, text.gradient,
                                        PathCompositeOp::SourceOver, PathRasterColor{}, &pattern));
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p =
            reinterpret_cast<std::uint8_t*>(raster.pixels.data()) + (std::size_t(y) * raster.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Column 4 takes texel 0 (red), column 5 texel 1 (blue) and column 6 red again. An alpha of
    // 128 and not 64 means that the 0.5 was applied once, although the text colour and the pattern
    // both carry it.
    EXPECT_EQ(at(4, 4), (std::vector<int>{255, 0, 0, 128}));
    EXPECT_EQ(at(5, 4), (std::vector<int>{0, 0, 255, 128}));
    EXPECT_EQ(at(6, 6), (std::vector<int>{255, 0, 0, 128}));
    EXPECT_EQ(at(1, 1), (std::vector<int>{0, 0, 0, 0}));
}

TEST(CanvasText, TranslucentTextCastsItsShadowAtItsOwnAlpha) {
    // Colour alpha 128, opaque black shadow, blur 0, offset (2, 2): the shadow under a fully covered
    // glyph pixel gets alpha 128, not 255.
    std::vector<double> paint = defaultPaint();
    // Red with alpha 0x80 = 128. The shadow colour in slot 10 is opaque, so an alpha of 128 in the
    // shadow must come from the text.
    paint[7] = 0x80ff0000;
    paint[10] = 0xff000000;
    paint[16] = paint[17] = 2;
    // The glyph covers 3 to 6 on both axes. Its shadow, moved by (2, 2), covers 5 to 8, so they
    // overlap from 5 to 6.
    const CanvasTextBuild text = built(plainAnswer(4, 4, 3, 3), paint);
    DecodedImage raster = transparent(12, 12);
    // The shadow colour is decoded by the caller and goes through the global alpha as well, which
    // is 1 here.
    const PathRasterColor shadow = detail::canvasPathColor(paint[10], paint[8]);
    EXPECT_TRUE(detail::paintCanvasText(raster, text.result, text.raster, {}, paint, text.color,
                                        text.gradient, PathCompositeOp::SourceOver, shadow));
    EXPECT_EQ(alphaAt(raster, 8, 8), 128) << "shadow alone";
    EXPECT_EQ(alphaAt(raster, 4, 4), 128) << "glyph alone";
    // Source-over of 128 on 128 gives about 128 + 128 × 127 / 255, or 192, so the overlap is
    // denser than either part.
    EXPECT_GT(alphaAt(raster, 6, 6), 128) << "glyph over shadow";
    EXPECT_EQ(alphaAt(raster, 1, 1), 0);
}

// A shadow needs a visible colour and also a blur or an offset. The rows lack one of the two while
// the other is present.
TEST(CanvasText, InvisibleShadowsPaintNothing) {
    struct Case {
        const char* what;
        // Written to paint slots 10, 11, 16 and 17 in this order.
        double shadowColor, blur, x, y;
    };
    const Case cases[] = {
        {"transparent colour", 0x00000000, 4, 3, 3},
        {"no blur and no offset", 0xff000000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> paint = defaultPaint();
        paint[10] = c.shadowColor;
        paint[11] = c.blur;
        paint[16] = c.x;
        paint[17] = c.y;
        const CanvasTextBuild text = built(plainAnswer(2, 2, 4, 4), paint);
        DecodedImage raster = transparent(10, 10);
        detail::paintCanvasText(raster, text.result, text.raster, {}, paint, text.color, text.gradient,
                                PathCompositeOp::SourceOver, detail::canvasPathColor(paint[10], paint[8]));
        int painted = 0;
        // Counts touched pixels over the whole raster, so a stray shadow is noticed wherever it
        // lands.
        for (std::uint32_t y = 0; y < 10; ++y) {
            for (std::uint32_t x = 0; x < 10; ++x) {
                painted += alphaAt(raster, x, y) != 0;
            }
        }
        // The mask is 2 × 2, so 4 pixels is the glyph alone.
        EXPECT_EQ(painted, 4) << c.what << ": only the glyph pixels";
    }
}

// With glyph layers, the painter draws the layers at their own positions and takes their bytes
// from the packed buffer by offset. A layer with colour keeps its own colours, a plain mask takes
// the fill, and the clip cuts both kinds.
TEST(CanvasText, LayersPaintAtTheirOwnOriginsUnderTheClip) {
    // Primary 8 × 4 at (1, 1); two layers in the packed buffer: a 2 × 2 mask at (1, 1) and a 2 × 2
    // colour glyph at (6, 3). The clip keeps x < 7.
    CanvasTextRasterResult answer;
    // The primary spans x from 1 up to 9 and y from 1 up to 5, which encloses both layers; the
    // second one ends exactly at y = 5.
    answer.run.width = 8;
    answer.run.height = 4;
    answer.originX = 1;
    answer.originY = 1;
    // The buffer holds 4 + 4 + 16 = 24 bytes, so the offsets used below are 0 for the first mask,
    // 4 for the second and 8 for the colour.
    answer.packed.assign(4, 255);                      // layer 0 alpha
    answer.packed.insert(answer.packed.end(), 4, 255); // layer 1 alpha
    for (int i = 0; i < 4; ++i) {
        answer.packed.insert(answer.packed.end(), {0, 0, 255, 255}); // premultiplied opaque blue
    }
    answer.available = true;
    CanvasTextGlyph a;
    a.raster.width = a.raster.height = 2;
    a.x = a.y = 1;
    a.coverageOffset = 0;
    // Copies the size and the other defaults, then overrides position and offsets. Layer `a` gets
    // no colour offset, and that makes it a plain mask.
    CanvasTextGlyph b = a;
    b.x = 6;
    b.y = 3;
    b.coverageOffset = 4;
    b.colorOffset = 8;
    answer.glyphs = {a, b};
    answer.hasColor = true;
    const std::vector<double> paint = defaultPaint();
    const CanvasTextBuild text = built(answer, paint);
    ASSERT_EQ(text.status, CanvasTextBuild::Status::Raster);
    DecodedImage raster = transparent(10, 6);
    // A move to (0, 0), lines to (7, 0), (7, 6) and (0, 6), a close, and the 5, 0 pair that ends
    // the region. The rectangle has the raster's full height of 6, so only the x limit cuts
    // anything.
    const std::vector<double> clip = {1, 0, 0, 2, 7, 0, 2, 7, 6, 2, 0, 6, 3, 5, 0};
    EXPECT_TRUE(detail::paintCanvasText(raster, text.result, text.raster, clip, paint, text.color,
                                        text.gradient, PathCompositeOp::SourceOver, PathRasterColor{}));
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p =
            reinterpret_cast<const std::uint8_t*>(&raster.pixels[(std::size_t(y) * raster.width + x) * 4]);
        return std::array{int(p[0]), int(p[1]), int(p[2]), int(p[3])};
    };
    EXPECT_EQ(pixel(1, 1), (std::array{0, 0, 0, 255})) << "mask layer in the fill colour";
    EXPECT_EQ(pixel(2, 2), (std::array{0, 0, 0, 255}));
    // Blue stays blue under a black fill, so the fill colour was not applied to this layer.
    EXPECT_EQ(pixel(6, 3), (std::array{0, 0, 255, 255})) << "colour layer keeps its colours";
    // The colour layer covers columns 6 and 7. Column 7 starts at the clip's edge and must stay
    // empty, while column 6 is painted.
    EXPECT_EQ(pixel(7, 3)[3], 0) << "clipped";
    // Inside the primary but in no layer, so the primary's rectangle is not filled on its own.
    EXPECT_EQ(pixel(4, 2)[3], 0) << "between the layers";
}

} // namespace
} // namespace tovarin::dom_core
