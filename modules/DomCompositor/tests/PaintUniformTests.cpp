/*
 * Checks the numbers a display item is turned into before it is drawn, and the decisions taken
 * from them. The paintUniform tests build a DisplayItem, convert it with the list from viewport()
 * and read single slots of the result, so moving a value within PaintUniform means changing the
 * indices here. plainPaint is asked about such converted items, while the clip node test fills its
 * uniform and nodes by hand. The last test covers the zeroed tables that hold these records.
 */
#include "PaintUniforms.h"
#include "os/ZeroedTable.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace tovarin::dom_compositor::detail {
namespace {

using dom_core::DisplayItem;
using dom_core::DisplayItemKind;

// The raster scale of 2 does not show in the expected rectangles below: those are in the list's
// own units, not in device pixels.
dom_core::DisplayList viewport() {
    dom_core::DisplayList list;
    list.width = 800;
    list.height = 600;
    list.rasterScale = 2;
    return list;
}

TEST(ShadowRadius, FollowsTheSpreadRule) {
    struct Case {
        double radius, spread, extent, expected;
    };
    // The factors are cubes. For radius 5 and spread 10, 0.125 is (1 - 5/10) cubed, which gives 5
    // + 8.75 = 13.75. For radius 40 and spread 50, 0.008 is (1 - 40/50) cubed and 0.488 is 1 - 0.8
    // cubed, which gives 89.8048, just under the plain sum of 90.
    const Case cases[] = {
        {0, 10, 100, 0},                              // a sharp corner stays sharp
        {20, 10, 100, 30},                            // radius above the spread grows by it
        {5, 10, 0, 5 + 10 * (1 - 0.125)},             // no extent: k = 1
        {5, -10, 100, 0},                             // shrinking never goes negative
        {40, 50, 100, 40 + 50 * (1 - 0.008 * 0.488)}, // the extent factor
        {60, 80, 100, 140},                           // t above 1: plain growth
        {std::nan(""), 4, 100, 0},                    // NaN radius counts as 0
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(shadowRadius(c.radius, c.spread, c.extent), c.expected, 1e-9)
            << c.radius << " " << c.spread << " " << c.extent;
    }
}

TEST(Narrow, RefusesValuesOutsideTheFloatRange) {
    EXPECT_EQ(narrow(1.5), 1.5f);
    // This double is exactly the lowest finite float, so the limit itself is still accepted;
    // 3.5e38 below lies just past it on the other side.
    EXPECT_EQ(narrow(-3.4028234663852886e38), -std::numeric_limits<float>::max());
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3.5e38, -1e300}) {
        EXPECT_THROW((void)narrow(bad), std::runtime_error) << bad;
    }
    // Where narrow throws, clampToFloat answers: too large a value becomes the largest float and
    // NaN becomes 0.
    EXPECT_EQ(clampToFloat(1e300), std::numeric_limits<float>::max());
    EXPECT_EQ(clampToFloat(std::nan("")), 0.0f);
}

TEST(PaintUniform, KindsAndBorderColours) {
    DisplayItem border;
    border.kind = DisplayItemKind::Border;
    border.primaryColor = {1, 0, 0, 1};
    border.secondaryColor = {0, 1, 0, 1};
    border.borderWidths = {1, 2, 3, 4};
    PaintUniform u = paintUniform(border, viewport());
    // Slot 2 carries the number of the paint to run, as a float; 1 is the border.
    EXPECT_EQ(u.viewportKindOpacity[2], 1.0f);
    EXPECT_EQ(u.color1, u.color0); // one colour for every side without the per-side flag
    EXPECT_EQ(u.color3, u.color0);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(u.borderWidths, (Vec4{1, 2, 3, 4}));
    border.flags |= dom_core::kDisplayItemFlagPerSideBorderColors;
    u = paintUniform(border, viewport());
    EXPECT_EQ(u.color1, (Vec4{0, 1, 0, 1}));

    // Solid and Image share paint 0.
    const std::pair<DisplayItemKind, float> kinds[] = {
        {DisplayItemKind::BoxShadow, 2},     {DisplayItemKind::RadialGradient, 3},
        {DisplayItemKind::ConicGradient, 4}, {DisplayItemKind::LinearGradient, 5},
        {DisplayItemKind::Solid, 0},         {DisplayItemKind::Image, 0}};
    for (const auto& [kind, paint] : kinds) {
        DisplayItem item;
        item.kind = kind;
        item.bounds = {0, 0, 10, 10};
        EXPECT_EQ(paintUniform(item, viewport()).viewportKindOpacity[2], paint);
        // The checkmark flag overrides the kind: each item of the table changes to paint 6,
        // gradients and shadows included.
        item.flags = dom_core::kDisplayItemFlagCheckmark;
        EXPECT_EQ(paintUniform(item, viewport()).viewportKindOpacity[2], 6.0f);
    }
}

TEST(PaintUniform, TextRasterRectangleAndBlurGrowth) {
    DisplayItem text;
    text.kind = DisplayItemKind::Text;
    text.bounds = {10, 20, 50, 10};
    TextureFacts facts;
    facts.maskTexture = true;
    facts.textureWidth = 200;
    facts.textureHeight = 40;
    facts.rasterScale = 2;
    facts.rasterOrigin = {-4, -6};
    PaintUniform u = paintUniform(text, viewport(), facts);
    // The rectangle comes from the raster, not from the 50 by 10 bounds. At raster scale 2 the
    // origin moves it by (-2, -3), from (10, 20) to (8, 17), and the 200 by 40 texture covers 100
    // by 20 units.
    EXPECT_EQ(u.rect, (Vec4{8, 17, 100, 20}));
    EXPECT_EQ(u.texturePaint[2], 1.0f);
    text.blurRadius = 3;
    u = paintUniform(text, viewport(), facts);
    // The blur needs room around the glyphs: here 6 units on each side, twice the radius, so 8
    // becomes 2 and 100 becomes 112.
    EXPECT_EQ(u.rect, (Vec4{2, 11, 112, 32}));
    // The source rectangle grows in step, as a fraction of the texture, so the glyphs keep their
    // place and size: -6 / 100 = -0.06 and 112 / 100 = 1.12.
    EXPECT_NEAR(u.sourceRect[0], -0.06, 1e-6);
    EXPECT_NEAR(u.sourceRect[2], 1.12, 1e-6);
}

// A gradient with more stops than a uniform holds is drawn in segments of four stops that share
// their end stops; together the segments' progress ranges cover every progress once.
TEST(PaintUniform, LongGradientsAreDrawnInSegmentsOfFourStops) {
    // Five stops are the fewest that need a second segment. With 7, 10 and 256 stops the last
    // segment is full; with 5 and 8 it is short.
    for (const std::size_t n : {5u, 7u, 8u, 10u, 256u}) {
        DisplayItem item;
        item.kind = DisplayItemKind::LinearGradient;
        item.bounds = {0, 0, 100, 10};
        for (std::size_t i = 0; i < n; ++i) {
            // Red rises and green falls with the position, so every stop has its own colour and a
            // segment that starts or ends at the wrong stop is noticed.
            const double c = double(i) / double(n - 1);
            item.gradientStopTable.push_back({c, {c, 1 - c, 0.5, 1}});
        }
        const std::size_t segments = gradientSegmentCount(item);
        // Each segment covers three intervals between stops, so this is (n - 1) / 3 rounded up: 5
        // stops give 2 segments, 8 give 3 and 256 give 85.
        ASSERT_EQ(segments, (n - 1 + 2) / 3) << n;
        float previousEnd = -std::numeric_limits<float>::infinity();
        for (std::size_t k = 0; k < segments; ++k) {
            // applyGradientSegment changes the uniform in place, so each segment starts from a
            // fresh one.
            PaintUniform u = paintUniform(item, viewport());
            applyGradientSegment(item, k, u);
            EXPECT_EQ(u.paint[0], 1.0f);
            const std::size_t first = 3 * k;
            EXPECT_FLOAT_EQ(u.stops[0], float(item.gradientStopTable[first].position)) << n << " " << k;
            EXPECT_FLOAT_EQ(u.color0[0], float(item.gradientStopTable[first].color.r)) << n << " " << k;
            // A short last segment ends on the gradient's final stop in its fourth slot: with n =
            // 5, segment 1 starts at stop 3 and its slot 3 holds stop 4, not the missing stop 6.
            const std::size_t last = std::min(first + 3, n - 1);
            EXPECT_FLOAT_EQ(u.stops[3], float(item.gradientStopTable[last].position)) << n << " " << k;
            EXPECT_FLOAT_EQ(u.color3[1], float(item.gradientStopTable[last].color.g)) << n << " " << k;
            // Each range starts where the one before ended; the first and last are open.
            if (k == 0) {
                EXPECT_LT(u.texturePaint[0], -1e29f);
            } else {
                EXPECT_EQ(u.texturePaint[0], previousEnd) << n << " " << k;
            }
            previousEnd = u.texturePaint[1];
            // These two are the same in every segment, unlike the range in slots 0 and 1.
            EXPECT_FLOAT_EQ(u.texturePaint[2], 0.0f);
            EXPECT_FLOAT_EQ(u.texturePaint[3], 1.0f);
        }
        EXPECT_GT(previousEnd, 1e29f);
    }
    DisplayItem four;
    four.kind = DisplayItemKind::RadialGradient;
    // An item with an empty stop table still counts as one segment, and its uniform is not marked
    // as segmented: paint[0] stays 0.
    EXPECT_EQ(gradientSegmentCount(four), 1u);
    EXPECT_EQ(paintUniform(four, viewport()).paint[0], 0.0f);
}

TEST(PaintUniform, ShadowCasterAndRadii) {
    DisplayItem shadow;
    shadow.kind = DisplayItemKind::BoxShadow;
    shadow.bounds = {10, 10, 100, 50};
    shadow.radii.horizontal = {20, 0, 0, 0};
    shadow.spreadRadius = 10;
    shadow.blurRadius = 4;
    shadow.shadowOffset = {2, 3};
    PaintUniform u = paintUniform(shadow, viewport());
    // The caster is the box moved by the offset and grown by the spread on each side: x = 10 + 2 -
    // 10 = 2, y = 10 + 3 - 10 = 3, width 100 + 20, height 50 + 20. The drawn rectangle below adds
    // 1.5 * 4 + 1 = 7 on each side, so x goes from 2 to -5 and the width from 120 to 134.
    EXPECT_EQ(u.sourceRect, (Vec4{2, 3, 120, 70})); // the caster
    EXPECT_EQ(u.rect, (Vec4{-5, -4, 134, 84}));     // grown by three sigma (1.5 blur) + 1
    EXPECT_EQ(u.radii[0], 30.0f);                   // 20 grown by the spread
    EXPECT_EQ(u.radii[1], 0.0f);                    // sharp stays sharp
    EXPECT_EQ(u.layer, (Vec4{10, 10, 100, 50}));    // the shadow's own box
    EXPECT_EQ(u.borderWidths, (Vec4{20, 0, 0, 0})); // and its own radii
    EXPECT_EQ(u.stops[0], 30.0f);                   // caster vertical radii fall back
    shadow.flags = dom_core::kDisplayItemFlagInsetShadow;
    u = paintUniform(shadow, viewport());
    // For an inset shadow the spread shrinks the caster instead: x = 10 + 2 + 10 = 22 and width
    // 100 - 20 = 80. The drawn rectangle stays the box itself, with no growth for the blur.
    EXPECT_EQ(u.sourceRect, (Vec4{22, 23, 80, 30}));
    EXPECT_EQ(u.rect, (Vec4{10, 10, 100, 50}));
    EXPECT_EQ(u.device[2], 1.0f);
}

TEST(PaintUniform, RadiiFallbackAngleAndRefusal) {
    DisplayItem item;
    item.kind = DisplayItemKind::LinearGradient;
    item.bounds = {0, 0, 10, 10};
    item.radii.horizontal = {4, 5, 6, 7};
    // A negative vertical radius means none was given, and that corner takes its horizontal one:
    // {1, -1, 2, -1} over {4, 5, 6, 7} gives {1, 5, 2, 7}.
    item.radii.vertical = {1, -1, 2, -1};
    item.gradientAngle = 90;
    PaintUniform u = paintUniform(item, viewport());
    EXPECT_EQ(u.borderWidths, (Vec4{1, 5, 2, 7}));
    EXPECT_FLOAT_EQ(u.paint[3], static_cast<float>(std::numbers::pi / 2));
    // Fits a double but not a float, whose largest value is about 3.4e38, so the conversion throws
    // instead of storing an infinity.
    item.bounds.x = 1e39;
    EXPECT_THROW((void)paintUniform(item, viewport()), std::runtime_error);
}

// Which items may take the plain entries: only those whose general paint reduces to a plain
// rectangle coverage and one texture sample or colour.
TEST(PlainPaint, TakesOnlyItemsWithoutCornersClipsTransformsGlyphsOrMasks) {
    struct Case {
        const char* name;
        DisplayItemKind kind;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(DisplayItem&);
        bool textured;
        bool plain;
    };
    const auto none = [](DisplayItem&) {};
    const Case cases[] = {
        {"solid fill", DisplayItemKind::Solid, none, false, true},
        {"faded solid in a group", DisplayItemKind::Solid,
         [](DisplayItem& i) {
             i.opacity = 0.5;
             i.effectNode = 2;
         },
         false, true},
        {"image", DisplayItemKind::Image, none, true, true},
        {"rounded corner", DisplayItemKind::Solid, [](DisplayItem& i) { i.radii.horizontal[2] = 4; }, false,
         false},
        {"vertical radius only", DisplayItemKind::Image, [](DisplayItem& i) { i.radii.vertical[1] = 3; },
         true, false},
        {"rounded clip node", DisplayItemKind::Solid, [](DisplayItem& i) { i.roundedClipNode = 1; }, false,
         false},
        {"transformed", DisplayItemKind::Image, [](DisplayItem& i) { i.transformNode = 1; }, true, false},
        {"border", DisplayItemKind::Border,
         [](DisplayItem& i) {
             i.borderWidths = {1, 1, 1, 1};
         },
         false, false},
        {"box shadow", DisplayItemKind::BoxShadow, [](DisplayItem& i) { i.blurRadius = 2; }, false, false},
        {"linear gradient", DisplayItemKind::LinearGradient, none, false, false},
        {"checkmark", DisplayItemKind::Solid,
         [](DisplayItem& i) { i.flags |= dom_core::kDisplayItemFlagCheckmark; }, false, false},
    };
    for (const Case& c : cases) {
        DisplayItem item;
        item.kind = c.kind;
        // The fractional edges are deliberate input: an item need not lie on whole pixels to be
        // plain, and the rectangular clip set next does not rule it out either.
        item.bounds = {10.5, 20.25, 100, 50};
        item.clip = {0, 0, 800, 600};
        item.primaryColor = {0.2, 0.4, 0.6, 1};
        c.change(item);
        EXPECT_EQ(plainPaint(paintUniform(item, viewport()), c.textured), c.plain) << c.name;
    }
    // Text samples a glyph mask, and glyph draws a coverage texture: never plain.
    DisplayItem text;
    text.kind = DisplayItemKind::Text;
    text.bounds = {0, 0, 40, 12};
    TextureFacts mask;
    mask.maskTexture = true;
    mask.textureWidth = 40;
    mask.textureHeight = 12;
    EXPECT_FALSE(plainPaint(paintUniform(text, viewport(), mask), true));
    DisplayItem solid;
    solid.kind = DisplayItemKind::Solid;
    solid.bounds = {0, 0, 40, 12};
    PaintUniform glyph = paintUniform(solid, viewport());
    // Proves the uniform is plain before the one slot is changed, so the refusal after it can only
    // come from that slot.
    ASSERT_TRUE(plainPaint(glyph, false));
    glyph.roundedClip[3] = 1.0f;
    EXPECT_FALSE(plainPaint(glyph, false));
}

// What the clip nodes cannot be told to leave uncut keeps the walk: a node index out of the table
// or not whole, a transform on the draw or a node, a corner or a bound that is not a number, an
// empty or inverted rect. Well inside a node, it is left out.
TEST(ClipNodesMayCut, KeepsTheWalkWhereItCannotBeTold) {
    // Static, so that the lambdas below can use them without a capture and still convert to
    // function pointers.
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    static constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        void (*change)(PaintUniform&, std::vector<RoundedClipNode>&);
        // True means the walk has to stay, which is also the answer whenever the input is
        // unusable.
        bool mayCut;
    };
    // Node indices count from 1, and 0 means none: in a table of two, 2 is the last node and 3 is
    // past the end. A parent must come before its child; giving node 1 the parent 2 would make the
    // chain 2, 1, 2 run in a circle. In the last case, corners 40 wide span x from 10 to 50 and so
    // reach past the rect's left edge at 40.
    const Case cases[] = {
        {"well inside", [](PaintUniform&, std::vector<RoundedClipNode>&) {}, false},
        {"no clip node", [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.roundedClip[0] = 0.0f; },
         false},
        {"index past the table",
         [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.roundedClip[0] = 3.0f; }, true},
        {"index not whole", [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.roundedClip[0] = 1.5f; },
         true},
        {"index not a number", [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.roundedClip[0] = nan; },
         true},
        {"negative index", [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.roundedClip[0] = -1.0f; },
         true},
        {"a parent past the table",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) { n[1].parentAndPadding[0] = 7; }, true},
        {"a parent after its child",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) { n[0].parentAndPadding[0] = 2; }, true},
        {"the draw transformed",
         [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.roundedClip[1] = 1.0f; }, true},
        {"a node transformed",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) { n[0].parentAndPadding[1] = 1; }, true},
        {"a corner not a number",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) { n[1].radiiY[2] = nan; }, true},
        {"a rect node's corners, which it does not read",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) {
             n[0].radii = {nan, 90, 90, 90};
         },
         false},
        {"an infinite corner", [](PaintUniform&, std::vector<RoundedClipNode>& n) { n[1].radii[0] = inf; },
         true},
        {"a bound not a number", [](PaintUniform&, std::vector<RoundedClipNode>& n) { n[0].bounds[2] = nan; },
         true},
        {"an empty node",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) {
             n[0].bounds = {0, 0, 0, 0};
         },
         true},
        {"a rect not a number", [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.rect[3] = nan; },
         true},
        {"an inverted rect", [](PaintUniform& u, std::vector<RoundedClipNode>&) { u.rect[2] = -50.0f; },
         true},
        {"a corner reaching the rect",
         [](PaintUniform&, std::vector<RoundedClipNode>& n) {
             n[1].radii = {40, 40, 40, 40};
         },
         true},
    };
    for (const Case& c : cases) {
        PaintUniform u{};
        // The rect spans 40 to 60 by 40 to 50. The inner node spans 10 to 90 with corners of 6, so
        // even its corners end at 16, far from the draw.
        u.rect = {40, 40, 20, 10};
        u.roundedClip = {2, 0, 0, 0};
        // A rectangle around a rounded node, the draw well inside both.
        std::vector<RoundedClipNode> nodes(2);
        nodes[0].bounds = {0, 0, 100, 100};
        // The 1 in slot 2 marks a node as a plain rectangle whose corners are not read; slot 0 is
        // the parent and slot 1 the transform.
        nodes[0].parentAndPadding = {0, 0, 1, 0};
        nodes[1].bounds = {10, 10, 80, 80};
        nodes[1].radii = {6, 6, 6, 6};
        nodes[1].radiiY = {6, 6, 6, 6};
        nodes[1].parentAndPadding = {1, 0, 0, 0};
        // Runs last, so each case spoils exactly one thing in an otherwise uncut setup.
        c.change(u, nodes);
        EXPECT_EQ(clipNodesMayCut(u, nodes), c.mayCut) << c.name;
    }
}

// The compositor's tables leave their records' first values to zeroed pages: each record must read
// as the value-initialised record the tables were filled with before, at every index, and keep what
// is written to it. A default member value other than zero in one of these records fails here.
template <class T>
void expectValueInitialisedRecords(std::size_t count, const char* name) {
    SCOPED_TRACE(name);
    os::ZeroedTable<T> table(count);
    ASSERT_EQ(table.size(), count);
    const T initialised{};
    // Counted instead of expected one by one, so a wrong default gives one failure and not one for
    // every record.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < count; ++i)
        differing += std::memcmp(&table[i], &initialised, sizeof(T)) != 0;
    EXPECT_EQ(differing, 0u);
    std::array<unsigned char, sizeof(T)> pattern;
    pattern.fill(0x5a);
    // The cast compiles only for trivially copyable records, which a table of raw zeroed memory
    // depends on as well.
    const T written = std::bit_cast<T>(pattern);
    for (std::size_t i : {std::size_t{0}, count / 2, count - 1}) {
        table[i] = written;
        // Written through the index and read through data(), so both must reach the same memory.
        EXPECT_EQ(std::memcmp(&table.data()[i], &written, sizeof(T)), 0) << i;
    }
    // A neighbour of the first written record must still be untouched.
    EXPECT_EQ(std::memcmp(&table[1], &initialised, sizeof(T)), 0);
}

TEST(ZeroedTable, RecordsReadAsValueInitialisedUntilWritten) {
    expectValueInitialisedRecords<PaintUniform>(kUniformSlots, "uniforms");
    expectValueInitialisedRecords<RoundedClipNode>(kRoundedClipNodes, "clips");
    expectValueInitialisedRecords<MaskRecord>(kMaskRecords, "masks");
    // A table of no records is allowed and reports size 0.
    os::ZeroedTable<PaintUniform> empty(0);
    EXPECT_EQ(empty.size(), 0u);
}

} // namespace
} // namespace tovarin::dom_compositor::detail
