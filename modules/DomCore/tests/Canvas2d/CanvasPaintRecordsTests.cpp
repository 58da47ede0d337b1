/*
 * Checks how the flat number arrays behind canvas drawing are decoded into colours, gradients,
 * paths, dashes, transforms and whole fill, stroke and image records. The tables pair each input
 * with its decoded value or with the exact error text. The small readers come first, and the tests
 * of the fill and stroke decoders then check how those pieces combine. Values outside the accepted
 * ranges mostly throw, but some codes fall back to a default and image record validation returns
 * false. No raster is involved.
 */
#include "Canvas2d/CanvasPaintRecords.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::messageOf;
// NaN makes ordered comparisons false, so a range check that looks only for values that are too
// small or too large lets it through. The tables below include it for that reason.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One row of the colour table: a null error means the call must succeed and return the expected
// colour, anything else is the exact text it must throw.
struct ColorCase {
    double packed;
    double alpha;
    PathRasterColor expected; // ignored when error is set
    const char* error;
};

TEST(CanvasPaintRecords, PathColorUnpacksAndScalesAlpha) {
    // The global alpha scales the colour's own alpha and leaves red, green and blue alone, even
    // when the result is 0. For example 128 * 0.5 = 64. The largest packed colour is 4294967295;
    // the next integer, a fraction or a negative number is refused rather than wrapped or
    // truncated.
    const ColorCase cases[] = {
        {double(0x80ff0000u), 0.5, {255, 0, 0, 64}, nullptr},
        {double(0x03000000u), 0.5, {0, 0, 0, 2}, nullptr}, // 1.5 rounds away from zero
        {double(0xff102030u), 1.0, {0x10, 0x20, 0x30, 255}, nullptr},
        {double(0xff102030u), 0.0, {0x10, 0x20, 0x30, 0}, nullptr},
        {0.0, 1.0, {0, 0, 0, 0}, nullptr},
        {4294967295.0, 1.0, {255, 255, 255, 255}, nullptr},
        {4294967296.0, 1.0, {}, "Canvas colour is outside the packed RGBA range"},
        {1.5, 1.0, {}, "Canvas colour is outside the packed RGBA range"},
        {-1.0, 1.0, {}, "Canvas colour is outside the packed RGBA range"},
        {NaN, 1.0, {}, "Canvas colour is outside the packed RGBA range"},
        {Inf, 1.0, {}, "Canvas colour is outside the packed RGBA range"},
        {double(0xff000000u), 1.0000001, {}, "Canvas global alpha must be within [0, 1]"},
        {double(0xff000000u), -0.1, {}, "Canvas global alpha must be within [0, 1]"},
        {double(0xff000000u), NaN, {}, "Canvas global alpha must be within [0, 1]"},
    };
    for (const ColorCase& c : cases) {
        // Names the failing row in the test output, since the loop reports the same source
        // position for each one.
        SCOPED_TRACE(std::to_string(c.packed) + " x " + std::to_string(c.alpha));
        if (c.error) {
            EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasPathColor(c.packed, c.alpha); }),
                      c.error);
        } else {
            EXPECT_EQ(canvasPathColor(c.packed, c.alpha), c.expected);
        }
    }
}

TEST(CanvasPaintRecords, RasterColorKeepsAlphaAndSwapsToMemoryOrder) {
    const CanvasRasterColor c = canvasRasterColor(double(0x80ff1020u));
    EXPECT_EQ(c, (CanvasRasterColor{0xff, 0x10, 0x20, 0x80}));
    // The packed form has red in the lowest byte, so on a little-endian machine the bytes lie in
    // memory as red, green, blue, alpha. The input 0x80ff1020 therefore becomes 0x802010ff.
    EXPECT_EQ(c.packed(), 0x802010ffu);
    EXPECT_EQ(messageOf<std::runtime_error>([] { (void)canvasRasterColor(2.5); }),
              "Canvas colour is outside the packed RGBA range");
}

TEST(CanvasPaintRecords, CompositeCodes) {
    EXPECT_EQ(canvasCompositeOp(0), PathCompositeOp::SourceOver);
    EXPECT_EQ(canvasCompositeOp(1), PathCompositeOp::DestinationOut);
    EXPECT_EQ(canvasCompositeOp(2), PathCompositeOp::Lighter);
    EXPECT_EQ(canvasCompositeOp(4), PathCompositeOp::SourceIn);
    EXPECT_EQ(canvasCompositeOp(25), PathCompositeOp::Luminosity);
    // Both ends of the range are closed, and 0.5 must not be truncated to the valid code 0.
    for (double bad : {26.0, -1.0, 0.5, NaN})
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasCompositeOp(bad); }),
                  "Canvas composite operation is unknown");
}

TEST(CanvasPaintRecords, BaseArityTellsShadowOffsetsFromGradients) {
    struct Case {
        std::size_t length, base, expected;
    };
    // Both bases may be followed by two shadow offsets, a gradient, or both, and the length alone
    // has to tell them apart. Two extra values are offsets. Otherwise an even remainder means a
    // gradient directly after the base, as in 20 = 6 + 14, and an odd one means offsets first, as
    // in 27 = 8 + 19. Length 21 still gives 8, although 13 values cannot hold a gradient, so this
    // split does not validate the block.
    const Case cases[] = {
        {6, 6, 6},  {8, 6, 8},    {20, 6, 6},   {23, 6, 8},   {27, 6, 8},
        {21, 6, 8}, {15, 15, 15}, {17, 15, 17}, {29, 15, 15}, {32, 15, 17},
    };
    for (const Case& c : cases) {
        std::vector<double> paint(c.length, 0.0);
        EXPECT_EQ(canvasPaintBaseArity(paint, c.base), c.expected) << c.length << " over " << c.base;
    }
    // A block shorter than its base has no valid split, so the function throws instead of
    // returning a position past the end.
    std::vector<double> shortBlock(5, 0.0);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasPaintBaseArity(shortBlock, 6); }),
              "Canvas paint is too short");
}

TEST(CanvasPaintRecords, ShadowActiveRule) {
    // An alpha of 1 is the faintest visible colour and must already count as a shadow. At alpha 0
    // neither blur nor offsets matter.
    const PathRasterColor visible{0, 0, 0, 1}, invisible{255, 255, 255, 0};
    EXPECT_FALSE(canvasShadowActive(visible, 0, 0, 0));
    EXPECT_TRUE(canvasShadowActive(visible, 0.5, 0, 0));
    EXPECT_TRUE(canvasShadowActive(visible, 0, -1, 0));
    EXPECT_TRUE(canvasShadowActive(visible, 0, 0, 2));
    // A NaN offset counts as active, because NaN compares unequal to 0.
    EXPECT_TRUE(canvasShadowActive(visible, 0, NaN, 0));
    // A negative blur does not count as blur, so with zero offsets this shadow is inactive.
    EXPECT_FALSE(canvasShadowActive(visible, -3, 0, 0));
    EXPECT_FALSE(canvasShadowActive(invisible, 10, 5, 5));
}

// A fill block with shadow offsets followed by a gradient block.
std::vector<double> fillWithGradient(double kind, std::vector<double> circles, std::vector<double> stops,
                                     bool terminator = true, double globalAlpha = 1.0) {
    // Slots 0 to 7 are the fill base with both offsets, and the kind sits in slot 8. Seen from
    // there, the circles take +1 to +6, the matrix +7 to +12, the stop count +13 and the stops
    // start at +14. Tests patch single slots through these distances.
    std::vector<double> p{0, 0, globalAlpha, 0, 0, 0, 0, 0, kind};
    p.insert(p.end(), circles.begin(), circles.end());
    const double matrix[] = {1, 0, 0, 1, 0, 0};
    p.insert(p.end(), std::begin(matrix), std::end(matrix));
    // Stops arrive as a flat list of offset and colour pairs, so the count is half its size.
    p.push_back(double(stops.size() / 2));
    p.insert(p.end(), stops.begin(), stops.end());
    if (terminator)
        p.push_back(-1);
    return p;
}

TEST(CanvasPaintRecords, GradientBlockDecodes) {
    std::vector<double> p = fillWithGradient(1, {1, 2, 0, 30, 40, 0},
                                             {0, double(0xff0000ffu), 1, double(0x8000ff00u)}, true, 0.5);
    p[8 + 11] = 5; // gradient transform e
    // 8 base values, 14 fixed gradient values plus the terminator, and two stops of two values
    // each make 27.
    ASSERT_EQ(p.size(), 8u + 15 + 4);
    const std::size_t base = canvasPaintBaseArity(p, 6);
    ASSERT_EQ(base, 8u);
    // The reader is given the start found by canvasPaintBaseArity; the two have to agree, since
    // the remaining length is checked against the stop count.
    const std::optional<PathGradient> g = canvasGradientPaint(p, base, 0.5);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, PathGradientKind::Linear);
    EXPECT_EQ(g->spread, PathGradientSpread::Pad);
    // The circles are stored as x, y, radius, so the end point comes from the fourth and fifth
    // values, 30 and 40.
    EXPECT_EQ(g->x0, 1);
    EXPECT_EQ(g->y0, 2);
    EXPECT_EQ(g->x1, 30);
    EXPECT_EQ(g->y1, 40);
    EXPECT_EQ(g->transform.e, 5);
    EXPECT_EQ(g->opacity, 0.5);
    ASSERT_EQ(g->stops.size(), 2u);
    // Stops keep their own alpha; the global alpha is the gradient's opacity.
    EXPECT_EQ(g->stops[0].color, (PathRasterColor{0, 0, 255, 255}));
    EXPECT_EQ(g->stops[1].offset, 1);
    // The stop keeps alpha 128. Applying the global alpha of 0.5 here as well as in the opacity
    // would fade it twice.
    EXPECT_EQ(g->stops[1].color, (PathRasterColor{0, 255, 0, 128}));

    // The older layout: a gradient right after the six base slots, without a terminator.
    std::vector<double> older{0, 0, 1, 0, 0, 0, 2, 5, 5, 1, 9, 9, 4, 1, 0, 0, 1, 0, 0, 0};
    // Six base values and exactly the 14 fixed gradient values: no stops, no offsets and no
    // terminator. It is the shortest fill block that still holds a gradient.
    ASSERT_EQ(older.size(), 20u);
    ASSERT_EQ(canvasPaintBaseArity(older, 6), 6u);
    const std::optional<PathGradient> o = canvasGradientPaint(older, 6, 1.0);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, PathGradientKind::Radial);
    // An empty stop list is still a gradient and differs from having none, which is the next case.
    EXPECT_TRUE(o->stops.empty());
    EXPECT_EQ(o->r1, 4);

    // No gradient when the block ends at the start.
    std::vector<double> plain{0, 0, 1, 0, 0, 0, 0, 0};
    // The start equals the block's length, which means there is nothing left to read. That is a
    // valid plain fill, not an error.
    EXPECT_FALSE(canvasGradientPaint(plain, 8, 1.0));
}

TEST(CanvasPaintRecords, IdenticalRadialCirclesPaintNothingButLinearKeepsStops) {
    const std::vector<double> stops{0, double(0xff000000u), 1, double(0xffffffffu)};
    const auto radial = canvasGradientPaint(fillWithGradient(2, {10, 10, 5, 10, 10, 5}, stops), 8, 1.0);
    ASSERT_TRUE(radial);
    // The result is a gradient without stops rather than no gradient at all. With none, the fill
    // would use the block's solid colour instead of painting nothing.
    EXPECT_TRUE(radial->stops.empty());
    // Here too the two ends coincide, but the rule above is limited to the radial kind, so both
    // stops survive.
    const auto linear = canvasGradientPaint(fillWithGradient(1, {10, 10, 0, 10, 10, 0}, stops), 8, 1.0);
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->stops.size(), 2u);
}

TEST(CanvasPaintRecords, MalformedGradientBlocksAreRefused) {
    const char* Malformed = "Canvas gradient paint block is malformed";
    const char* Unordered = "Canvas gradient stops are not ordered within [0, 1]";
    const std::vector<double> stops{0, 0, 1, 0};
    struct Case {
        const char* name;
        std::vector<double> paint;
        std::size_t start;
        const char* error;
    };
    // Built step by step because several rows take a well-formed block and damage a single slot,
    // so that the expected error can have just one cause.
    std::vector<Case> cases;
    {
        auto p = fillWithGradient(1, {0, 0, 0, 1, 1, 0}, stops);
        // Three stops would need 14 + 6 + 1 = 21 values after the start, but the block has 19.
        p[8 + 13] = 3; // stop count disagrees with the length
        cases.push_back({"count", p, 8, Malformed});
    }
    // Each offset lies within [0, 1] on its own; it is the step back from 0.5 to 0.25 that is
    // refused.
    cases.push_back({"unordered", fillWithGradient(1, {0, 0, 0, 1, 1, 0}, {0.5, 0, 0.25, 0}), 8, Unordered});
    cases.push_back(
        {"offset above 1", fillWithGradient(1, {0, 0, 0, 1, 1, 0}, {0, 0, 1.5, 0}), 8, Unordered});
    cases.push_back(
        {"negative offset", fillWithGradient(1, {0, 0, 0, 1, 1, 0}, {-0.5, 0, 1, 0}), 8, Unordered});
    cases.push_back({"kind", fillWithGradient(4, {0, 0, 0, 1, 1, 0}, stops), 8, Malformed});
    cases.push_back({"negative radius", fillWithGradient(2, {0, 0, -1, 1, 1, 2}, stops), 8, Malformed});
    {
        auto p = fillWithGradient(1, {0, 0, 0, 1, 1, 0}, stops);
        p.back() = 0; // not the terminator
        cases.push_back({"terminator", p, 8, Malformed});
    }
    {
        // Six base slots and an odd block: an odd remainder needs offsets before it.
        auto p = fillWithGradient(1, {0, 0, 0, 1, 1, 0}, stops);
        // Removing the two offset slots leaves a complete gradient with its terminator right after
        // six base values, 19 in all. Fourteen fixed values and pairs of stops make an even
        // number, so an odd remainder is not accepted at this start.
        p.erase(p.begin() + 6, p.begin() + 8);
        ASSERT_EQ(p.size(), 6u + 19);
        cases.push_back({"odd after base 6", p, 6, Malformed});
    }
    // The start lies beyond the end. Subtracting it from the length in unsigned arithmetic would
    // wrap round to a huge remainder, so this has to be caught first.
    cases.push_back({"before start", std::vector<double>(5, 0.0), 8, Malformed});
    // Ten values after the start cannot hold the 14 fixed ones, so the stop count in the
    // fourteenth must not be read.
    cases.push_back({"too short", std::vector<double>(8 + 10, 0.0), 8, Malformed});
    {
        auto p = fillWithGradient(1, {0, 0, 0, 1, 1, 0}, stops);
        // A fractional count must not be truncated to 1.
        p[8 + 13] = 1.5;
        cases.push_back({"fractional count", p, 8, Malformed});
    }
    {
        // The block's structure is correct and the fault lies in a stop's colour, so the message
        // is the one from the colour reader.
        auto p = fillWithGradient(1, {0, 0, 0, 1, 1, 0}, {0, 4294967296.0});
        cases.push_back({"stop colour", p, 8, "Canvas colour is outside the packed RGBA range"});
    }
    for (const Case& c : cases)
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasGradientPaint(c.paint, c.start, 1.0); }),
                  c.error)
            << c.name;
}

TEST(CanvasPaintRecords, MalformedPathStreamsAreRefused) {
    struct Case {
        std::vector<double> stream;
        const char* error;
    };
    // Opcodes run from 1 to 7, and a number that is not one of them is refused before its operands
    // are counted. The truncated rows each lack one value: a line without its y, an arc with 11 of
    // 12 operands, a cubic with 5 of 6, and a region end without its rule.
    const Case cases[] = {
        {{1, 0, 0, 2, 10}, "Canvas path stream is truncated"},
        {{8, 0, 0}, "Canvas path stream opcode is unknown"},
        {{1.5}, "Canvas path stream opcode is unknown"},
        {{0}, "Canvas path stream opcode is unknown"},
        {{NaN}, "Canvas path stream opcode is unknown"},
        {{1, 0, 0, 4, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0}, "Canvas path stream is truncated"},
        {{1, 0, 0, 7, 1, 1, 2, 2, 3}, "Canvas path stream is truncated"},
        {{5}, "Canvas path stream is truncated"},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh builder and cursor, so commands decoded before an error do not
        // carry over to the next.
        PathBuilder builder;
        std::size_t cursor = 0;
        EXPECT_EQ(
            messageOf<std::runtime_error>([&] { (void)decodeCanvasPathVerbs(builder, c.stream, cursor); }),
            c.error)
            << c.stream.size() << " values";
    }
}

TEST(CanvasPaintRecords, PathVerbsMapOntoTheBuilder) {
    // One of each plain verb: 1 moves, 2 draws a line, 6 a quadratic with 4 operands, 7 a cubic
    // with 6, and 3 closes.
    const std::vector<double> stream{1, 1, 2, 2, 3, 4, 6, 5, 6, 7, 8, 7, 1, 1, 2, 2, 3, 3, 3};
    PathBuilder builder;
    std::size_t cursor = 0;
    // An empty result means that the stream ran out without a region end; the cursor must then
    // stand at its end.
    EXPECT_FALSE(decodeCanvasPathVerbs(builder, stream, cursor));
    EXPECT_EQ(cursor, stream.size());
    PathBuilder expected;
    expected.moveTo(1, 2);
    expected.lineTo(3, 4);
    expected.quadraticTo(5, 6, 7, 8);
    expected.cubicTo(1, 1, 2, 2, 3, 3);
    expected.closePath();
    // The sizes must agree before the loop indexes both lists with the same counter.
    ASSERT_EQ(builder.commands.size(), expected.commands.size());
    for (std::size_t i = 0; i < builder.commands.size(); ++i) {
        const PathCommand &a = builder.commands[i], &b = expected.commands[i];
        EXPECT_EQ(a.kind, b.kind) << i;
        // All three points are compared whatever the verb, so the ones a verb does not use have to
        // match as well.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(a.points[k], b.points[k]) << i << "/" << k;
        EXPECT_EQ(a.quadraticControl.has_value(), b.quadraticControl.has_value()) << i;
    }
}

TEST(CanvasPaintRecords, RegionEndsReturnOneRegionPerCall) {
    // Three regions in one stream: a closed triangle with rule 1, a single line with rule 0 and a
    // lone move with rule 7.
    const std::vector<double> clip{1, 0, 0, 2, 4, 0, 2, 4, 4, 3, 5, 1, 1, 1, 1, 2, 3, 3, 5, 0, 1, 9, 9, 5, 7};
    std::size_t cursor = 0;
    std::vector<PathFillRule> rules;
    std::vector<std::size_t> sizes;
    while (cursor < clip.size()) {
        // A new builder for each call keeps the regions apart. The cursor carries over and stands
        // just past the rule value, which is where the next region starts.
        PathBuilder region;
        const auto rule = decodeCanvasPathVerbs(region, clip, cursor);
        // This has to stop the test on failure, because the rule is dereferenced on the next line.
        ASSERT_TRUE(rule);
        rules.push_back(*rule);
        sizes.push_back(region.commands.size());
    }
    // Rule 1 is even-odd; 0 and any other value nonzero.
    EXPECT_EQ(rules, (std::vector<PathFillRule>{PathFillRule::EvenOdd, PathFillRule::NonZero,
                                                PathFillRule::NonZero}));
    // The closed triangle counts four commands because the close is one of them; the region end
    // itself adds none.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 2, 1}));
}

TEST(CanvasPaintRecords, ArcIsFlattenedThroughItsOwnMatrix) {
    // A unit circle scaled by (20, 10) and moved to (50, 40): an ellipse in device space.
    const std::vector<double> stream{4, 0, 0, 1, 0, 6.283185307179586, 0, 20, 0, 0, 10, 50, 40};
    // The arc's operands are centre, radius, start angle, end angle, a direction flag and then its
    // matrix a to f.
    PathBuilder builder;
    std::size_t cursor = 0;
    (void)decodeCanvasPathVerbs(builder, stream, cursor);
    ASSERT_GT(builder.commands.size(), 16u);
    EXPECT_EQ(builder.commands.front().kind, PathCommandKind::MoveTo);
    // Angle 0 on the unit circle is (1, 0), which the matrix takes to (50 + 20 * 1, 40) = (70,
    // 40).
    EXPECT_NEAR(builder.commands.front().points[0].x, 70, 1e-9);
    EXPECT_NEAR(builder.commands.front().points[0].y, 40, 1e-9);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const PathCommand& c : builder.commands) {
        // A flattened arc holds moves and lines only, which is also what makes reading the first
        // point of each command correct.
        ASSERT_TRUE(c.kind == PathCommandKind::MoveTo || c.kind == PathCommandKind::LineTo);
        const PathPoint p = c.points[0];
        // Undoes the matrix by hand. Back in the unit circle's space each vertex should satisfy u
        // * u + v * v = 1, even though the device shape is an ellipse.
        const double u = (p.x - 50) / 20, v = (p.y - 40) / 10;
        EXPECT_NEAR(u * u + v * v, 1.0, 0.05);
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
        maxY = std::max(maxY, p.y);
    }
    // The ellipse reaches 20 to either side of x = 50 and 10 above and below y = 40. The tolerance
    // allows for vertices that do not fall exactly on the extremes.
    EXPECT_NEAR(minX, 30, 0.3);
    EXPECT_NEAR(maxX, 70, 0.3);
    EXPECT_NEAR(minY, 30, 0.3);
    EXPECT_NEAR(maxY, 50, 0.3);
}

TEST(CanvasPaintRecords, ArcJoinsTheCurrentPointAndEmptyArcsKeepTheirStart) {
    // With a current point the arc begins with a line to its start.
    const std::vector<double> joined{1, 0, 0, 4, 10, 10, 5, 0, 1.5707963267948966, 0, 1, 0, 0, 1, 0, 0};
    // The first stream moves to (0, 0) and then adds a quarter arc around (10, 10) with radius 5.
    PathBuilder a;
    std::size_t cursor = 0;
    (void)decodeCanvasPathVerbs(a, joined, cursor);
    ASSERT_GE(a.commands.size(), 3u);
    EXPECT_EQ(a.commands[0].kind, PathCommandKind::MoveTo);
    EXPECT_EQ(a.commands[1].kind, PathCommandKind::LineTo);
    // The start is (10 + 5, 10), reached by a line from the current point instead of a move, so
    // the figure stays connected.
    EXPECT_NEAR(a.commands[1].points[0].x, 15, 1e-9);
    EXPECT_NEAR(a.commands[1].points[0].y, 10, 1e-9);
    // After a quarter turn the pen rests at (10, 10 + 5), where the next verb would continue.
    EXPECT_NEAR(a.currentPoint().x, 10, 1e-9);
    EXPECT_NEAR(a.currentPoint().y, 15, 1e-9);

    // A zero sweep flattens to nothing: its start point still moves the pen, through the matrix.
    const std::vector<double> empty{4, 1, 2, 3, 0, 0, 0, 2, 0, 0, 2, 100, 200};
    PathBuilder b;
    cursor = 0;
    (void)decodeCanvasPathVerbs(b, empty, cursor);
    // There is no current point yet, so the start becomes a move. Dropping the arc altogether
    // would leave a following line without its starting point.
    ASSERT_EQ(b.commands.size(), 1u);
    EXPECT_EQ(b.commands[0].kind, PathCommandKind::MoveTo);
    // The arc starts at (1 + 3, 2) = (4, 2) in its own space; doubled and shifted, that is (108,
    // 204).
    EXPECT_NEAR(b.commands[0].points[0].x, 100 + 2 * 4, 1e-9);
    EXPECT_NEAR(b.commands[0].points[0].y, 200 + 2 * 2, 1e-9);
}

TEST(CanvasPaintRecords, LineDashBlocks) {
    // An empty block is the valid way to ask for a solid line, not a malformed dash.
    const CanvasLineDash solid = decodeCanvasLineDash({});
    EXPECT_TRUE(solid.lengths.empty());
    EXPECT_EQ(solid.offset, 0);
    // The offset comes first and the lengths follow. A length of 0 is allowed and must be kept in
    // its place, because dropping it would swap the dashes and gaps after it.
    const std::vector<double> block{2.5, 4, 1, 0, 3};
    const CanvasLineDash dash = decodeCanvasLineDash(block);
    EXPECT_EQ(dash.offset, 2.5);
    EXPECT_EQ(dash.lengths, (std::vector<double>{4, 1, 0, 3}));
    // The rows are an offset with no lengths after it, an offset that is not a number, a negative
    // length and an infinite length.
    for (const std::vector<double>& bad :
         std::vector<std::vector<double>>{{1}, {NaN, 1, 1}, {0, -1, 1}, {0, Inf, 1}})
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)decodeCanvasLineDash(bad); }),
                  "Canvas line dash is malformed");
}

TEST(CanvasPaintRecords, StrokeTransformInverseAndSingularRefusal) {
    // The matrix mixes scale, skew and translation, with determinant 2 * 3 - 1 * (-1) = 7, so the
    // inverse cannot be right by chance in a single slot.
    const CanvasStrokeTransform t = canvasStrokeTransform({2, 1, -1, 3, 10, -4});
    // A matrix composed with its inverse must give the identity, up to rounding.
    const PathTransform round = composePathTransforms(t.transform, t.inverse);
    EXPECT_NEAR(round.a, 1, 1e-12);
    EXPECT_NEAR(round.b, 0, 1e-12);
    EXPECT_NEAR(round.c, 0, 1e-12);
    EXPECT_NEAR(round.d, 1, 1e-12);
    EXPECT_NEAR(round.e, 0, 1e-12);
    EXPECT_NEAR(round.f, 0, 1e-12);
    EXPECT_DOUBLE_EQ(t.maxScale, pathTransformMaxScale(t.transform));
    // The first two have a determinant of 0 (1 * 4 - 2 * 2 in the first). In the third, 1e300 *
    // 1e300 overflows to infinity, so it has no usable inverse even though neither scale is zero.
    const PathTransform singular[] = {{1, 2, 2, 4, 0, 0}, {0, 0, 0, 0, 0, 0}, {1e300, 0, 0, 1e300, 0, 0}};
    for (const PathTransform& s : singular)
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)canvasStrokeTransform(s); }),
                  "Canvas stroke transform is singular");
}

TEST(CanvasPaintRecords, FillPaintShadowFadesWithTheColourUnlessGradient) {
    // Colour alpha 0x80 and global alpha 1: the shadow casts at 128/255 of its own alpha.
    const std::vector<double> plain{1, double(0x80ff0000u), 1, 2, double(0xff000000u), 4, 3, -2};
    // Slot 0 is the rule, where 1 means even-odd, and slot 3 the composite code, where 2 is
    // lighter.
    const CanvasFillPaint a = decodeCanvasFillPaint(plain);
    EXPECT_EQ(a.rule, PathFillRule::EvenOdd);
    EXPECT_EQ(a.color, (PathRasterColor{255, 0, 0, 128}));
    EXPECT_EQ(a.shadowColor.a, 128);
    EXPECT_EQ(a.shadowBlur, 4);
    EXPECT_EQ(a.shadowOffsetX, 3);
    EXPECT_EQ(a.shadowOffsetY, -2);
    EXPECT_EQ(a.composite, PathCompositeOp::Lighter);
    EXPECT_FALSE(a.gradient);

    // The same colour with a gradient: full shadow alpha, times the global alpha.
    std::vector<double> g = fillWithGradient(1, {0, 0, 0, 10, 0, 0}, {0, double(0xff0000ffu)}, true, 0.5);
    // The helper leaves the colour and shadow slots at 0, so both are set here. The translucent
    // red would halve the shadow if the gradient did not take its place.
    g[1] = double(0x80ff0000u);
    g[4] = double(0xff000000u);
    const CanvasFillPaint b = decodeCanvasFillPaint(g);
    ASSERT_TRUE(b.gradient);
    // The exact product is 127.5, and rounding goes up to 128.
    EXPECT_EQ(b.shadowColor.a, 128); // llround(255 * 0.5)
    EXPECT_EQ(b.gradient->opacity, 0.5);

    // Six values: no offsets.
    const std::vector<double> six{0, double(0xff00ff00u), 1, 0, double(0xff000000u), 2};
    const CanvasFillPaint c = decodeCanvasFillPaint(six);
    // A block without offset slots reads them as 0; its shadow can then still come from the blur.
    EXPECT_EQ(c.shadowOffsetX, 0);
    EXPECT_EQ(c.shadowOffsetY, 0);
    EXPECT_EQ(c.rule, PathFillRule::NonZero);
}

TEST(CanvasPaintRecords, StrokePaintDecodesStyleAndTransform) {
    // 17 values: nine for colour, alpha, composite, shadow and line style, six for the matrix and
    // two for the shadow offsets.
    std::vector<double> p{
        double(0xff0000ffu), 0.5, 1, double(0x80000000u), 3, 2.5, 2, 1, 4, 1, 0, 0, 2, 5, 6, 7, 8};
    const std::vector<double> dash{1, 3, 2};
    const CanvasStrokePaint s = decodeCanvasStrokePaint(p, dash);
    // Blue is opaque in the block, so its alpha is the global 0.5 alone: 127.5, rounded to 128.
    EXPECT_EQ(s.color, (PathRasterColor{0, 0, 255, 128}));
    EXPECT_EQ(s.composite, PathCompositeOp::DestinationOut);
    // The factor is the colour's own alpha, before the global alpha is applied to it. Using the
    // faded 128 instead would count the 0.5 twice and give 32.
    EXPECT_EQ(s.shadowColor.a, 64); // 128 × 0.5 × 255/255
    EXPECT_EQ(s.shadowBlur, 3);
    EXPECT_EQ(s.style.lineWidth, 2.5);
    EXPECT_EQ(s.style.lineCap, PathLineCap::Square);
    EXPECT_EQ(s.style.lineJoin, PathLineJoin::Round);
    EXPECT_EQ(s.style.miterLimit, 4);
    // The first dash value is the offset, so the pattern keeps the remaining two.
    EXPECT_EQ(s.style.dashPattern, (std::vector<double>{3, 2}));
    EXPECT_EQ(s.style.dashOffset, 1);
    EXPECT_EQ(s.transform.transform.d, 2);
    EXPECT_EQ(s.transform.inverse.d, 0.5);
    EXPECT_EQ(s.shadowOffsetX, 7);
    EXPECT_EQ(s.shadowOffsetY, 8);
    // Unknown cap and join codes read as butt and miter.
    p[6] = 9;
    p[7] = 2;
    const CanvasStrokePaint t = decodeCanvasStrokePaint(p, {});
    EXPECT_EQ(t.style.lineCap, PathLineCap::Butt);
    EXPECT_EQ(t.style.lineJoin, PathLineJoin::Miter);
    // Slots 9 and 12 are the diagonal a and d. With b and c already 0, clearing them leaves a
    // determinant of 0.
    p[9] = 0; // determinant 0
    p[12] = 0;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)decodeCanvasStrokePaint(p, {}); }),
              "Canvas stroke transform is singular");
}

TEST(CanvasPaintRecords, ArityAndImageRecordChecks) {
    // Valid lengths are the two plain forms or a base plus a gradient: 20 = 6 + 14, and 40 = 6 +
    // 14 + 26 for thirteen stops.
    for (std::size_t n : {6u, 8u, 20u, 40u})
        EXPECT_TRUE(canvasFillPaintArityValid(n)) << n;
    // 7 would be one offset without the other, and 19 is one short of the shortest gradient block.
    for (std::size_t n : {0u, 5u, 7u, 9u, 19u})
        EXPECT_FALSE(canvasFillPaintArityValid(n)) << n;
    // The same rules on a base of 15: 50 = 17 + 33, which is 14 fixed values, nine stops and a
    // terminator.
    for (std::size_t n : {15u, 17u, 29u, 50u})
        EXPECT_TRUE(canvasStrokePaintArityValid(n)) << n;
    for (std::size_t n : {14u, 16u, 18u, 28u})
        EXPECT_FALSE(canvasStrokePaintArityValid(n)) << n;
    // Tries each length below 30, so an extra length that slips in is noticed as well as one that
    // goes missing.
    for (std::size_t n = 0; n < 30; ++n)
        EXPECT_EQ(canvasImagePaintArityValid(n),
                  n == 6 || n == 7 || n == 11 || n == 12 || n == 17 || n == 20 || n == 21 || n == 24)
            << n;

    // The reference record: smoothing on, full alpha, quality 2, the identity matrix, no shadow
    // and version 2 in the last slot.
    const std::vector<double> good{0, 0, 4, 4, 1, 1, 0, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_TRUE(canvasImagePaintValid(good));
    std::vector<double> withSource = good;
    // Four more values, the source rectangle, make it a 24-value record, the other length that
    // passes.
    withSource.insert(withSource.end(), {0, 0, 1, 1});
    EXPECT_TRUE(canvasImagePaintValid(withSource));
    struct Bad {
        std::size_t slot;
        double value;
    };
    // Each row puts one value just outside its slot's rule. The flags accept 0 or 1, the quality
    // whole numbers up to 2 and the composite codes up to 25.
    const Bad bad[] = {{CanvasImageSmoothing, 0.5}, {CanvasImagePrimaryFast, 2}, {CanvasImageAlpha, 1.5},
                       {CanvasImageAlpha, -0.1},    {CanvasImageWidth, -1},      {CanvasImageHeight, -1},
                       {CanvasImageShadowBlur, -1}, {CanvasImageQuality, 3},     {CanvasImageQuality, 0.5},
                       {CanvasImageComposite, 26},   {CanvasImageVersion, 1},     {CanvasImageMatrixE, NaN}};
    for (const Bad& b : bad) {
        // Starting from a copy of the valid record means that the changed slot is the sole reason
        // for the refusal.
        std::vector<double> p = good;
        p[b.slot] = b.value;
        EXPECT_FALSE(canvasImagePaintValid(p)) << b.slot << " = " << b.value;
    }
    // Without its last value the record has 19 slots and lacks its version.
    EXPECT_FALSE(canvasImagePaintValid(std::vector<double>(good.begin(), good.end() - 1)));
}

TEST(CanvasPaintRecords, SampleFilterFromSmoothingAndQuality) {
    // With smoothing off the quality is ignored, even at its highest setting.
    EXPECT_EQ(canvasImageSampleFilter(0, 2), PathSampleFilter::Nearest);
    EXPECT_EQ(canvasImageSampleFilter(1, 0), PathSampleFilter::Bilinear);
    EXPECT_EQ(canvasImageSampleFilter(1, 1), PathSampleFilter::AveragedBilinear);
    EXPECT_EQ(canvasImageSampleFilter(1, 2), PathSampleFilter::AveragedBicubic);
    // Unknown qualities use the same filter as quality 0 instead of throwing. This is more lenient
    // than canvasImagePaintValid, which refuses a record with quality 3.
    EXPECT_EQ(canvasImageSampleFilter(1, 7), PathSampleFilter::Bilinear);
    EXPECT_EQ(canvasImageSampleFilter(1, -1), PathSampleFilter::Bilinear);
}

TEST(CanvasPaintRecords, WholePathStreamPassesOverRegionEnds) {
    // Opcode 5 and its rule sit in the middle of the figure. Decoding the whole path skips them
    // and goes on with the same builder, giving a move, two lines and a close. The single-region
    // reader would stop there, after two commands.
    const std::vector<double> stream{1, 0, 0, 2, 4, 0, 5, 0, 2, 4, 4, 3};
    const PathBuilder builder = decodeCanvasPath(stream);
    EXPECT_EQ(builder.commands.size(), 4u);
}

} // namespace
} // namespace tovarin::dom_core::detail
