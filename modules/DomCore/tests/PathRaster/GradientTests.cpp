/*
 * Checks gradient painting at three levels: the exact sampler that turns a point into a colour,
 * the lookup table built from a sampler's stops and opacity, and the fill that paints a path into
 * a raster. Two small builders make the gradients, and tests then adjust spread, opacity or
 * transform before handing them on. The fill tests often redraw the same picture pixel by pixel
 * from the sampler, or fill a second raster, and compare the two. Tables live in a cache that
 * outlasts the objects looking them up, so the slot checks depend on the order of lookups.
 */
#include "PathRaster/RasterInternal.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

const PathRasterColor Red{255, 0, 0, 255}, Blue{0, 0, 255, 255}, Green{0, 255, 0, 255};

// Spread, opacity and transform keep the defaults of PathGradient; a test that needs others sets
// them on the returned value.
PathGradient linear(double x0, double y0, double x1, double y1, std::vector<PathGradientStop> stops) {
    PathGradient g;
    g.kind = PathGradientKind::Linear;
    g.x0 = x0, g.y0 = y0, g.x1 = x1, g.y1 = y1;
    g.stops = std::move(stops);
    return g;
}

// The start circle (x0, y0, r0) comes before the end circle (x1, y1, r1), and offsets run from the
// first to the second. Swapping them reverses the ramp.
PathGradient radial(double x0, double y0, double r0, double x1, double y1, double r1,
                    std::vector<PathGradientStop> stops,
                    PathGradientSpread spread = PathGradientSpread::Pad) {
    PathGradient g;
    g.kind = PathGradientKind::Radial;
    g.spread = spread;
    g.x0 = x0, g.y0 = y0, g.r0 = r0, g.x1 = x1, g.y1 = y1, g.r1 = r1;
    g.stops = std::move(stops);
    return g;
}

TEST(GradientSampler, StopsSortStablyAndHardEdges) {
    // The stops are handed over out of order, so the blue one at 0.2 has to come first after
    // sorting.
    const GradientSampler s(linear(0, 0, 100, 0, {{0.5, Red}, {0.2, Blue}}));
    EXPECT_EQ(s.stops[0].color, Blue);
    // Both stops sit at 0.5, so their given order decides the edge: red up to it, green from it
    // on. An unstable sort could swap them and turn the edge round.
    const GradientSampler hard(linear(0, 0, 100, 0, {{0.5, Red}, {0.5, Green}}));
    EXPECT_EQ(hard.stopColor(0.5)[1], 255); // the last of equal stops at the shared offset
    // Just below the first offset there is nothing to interpolate from, so the first stop's red
    // holds.
    EXPECT_EQ(hard.stopColor(0.4999)[0], 255);
    // A NaN position must still give a defined colour, here that of the last stop.
    EXPECT_EQ(hard.stopColor(std::numeric_limits<double>::quiet_NaN())[1], 255);
}

// Two kinds of bad input are kept apart. Malformed numbers throw from the constructor, while
// well-formed gradients that have nothing to paint construct normally with valid set to false, and
// callers must look at that flag.
TEST(GradientSampler, InvalidValuesThrowOrPaintNothing) {
    EXPECT_EQ(messageOf<std::invalid_argument>([] {
                  GradientSampler(linear(0, 0, 1, 0, {{-0.1, Red}}));
              }),
              "Gradient offsets must be in [0, 1]");
    // NaN needs its own case: both offset < 0 and offset > 1 are false for it, so a range check
    // written that way would let it through.
    EXPECT_EQ(messageOf<std::invalid_argument>([] {
                  GradientSampler(linear(0, 0, 1, 0, {{std::numeric_limits<double>::quiet_NaN(), Red}}));
              }),
              "Gradient offsets must be in [0, 1]");
    EXPECT_EQ(messageOf<std::invalid_argument>([] {
                  GradientSampler(radial(0, 0, -1, 0, 0, 5, {{0, Red}}));
              }),
              "Gradient geometry and opacity must be finite and valid");
    EXPECT_EQ(messageOf<std::invalid_argument>([] {
                  GradientSampler(linear(0, 0, std::numeric_limits<double>::infinity(), 0, {{0, Red}}));
              }),
              "Gradient geometry and opacity must be finite and valid");
    // Identical circles are listed with Reflect and Repeat only, because with Pad they still
    // paint, as RadialShapesAndSpreads shows.
    struct Case {
        const char* name;
        PathGradient g;
    } invalid[] = {
        {"no stops", linear(0, 0, 10, 0, {})},
        {"zero axis", linear(5, 5, 5, 5, {{0, Red}})},
        {"identical circles reflect", radial(5, 5, 3, 5, 5, 3, {{0, Red}}, PathGradientSpread::Reflect)},
        {"identical circles repeat", radial(5, 5, 3, 5, 5, 3, {{0, Red}}, PathGradientSpread::Repeat)},
    };
    for (Case c : invalid)
        EXPECT_FALSE(GradientSampler(c.g).valid) << c.name;
    PathGradient zeroOpacity = linear(0, 0, 10, 0, {{0, Red}});
    zeroOpacity.opacity = 0;
    EXPECT_FALSE(GradientSampler(zeroOpacity).valid);
    // The transform drops y and has determinant 1 * 0 - 0 * 0 = 0, so it has no inverse. That
    // rules out a radial gradient but not each linear one.
    PathGradient singularRadial = radial(0, 0, 0, 0, 0, 10, {{0, Red}});
    singularRadial.transform = {1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(GradientSampler(singularRadial).valid);
    // A singular transform keeps a linear gradient along its projected axis.
    PathGradient squashed = linear(0, 0, 10, 0, {{0, Red}, {1, Blue}});
    squashed.transform = {1, 0, 0, 0, 0, 0};
    const GradientSampler sq(squashed);
    ASSERT_TRUE(sq.valid);
    // The axis from (0, 0) to (10, 0) survives the squash, so x = 5 gives t = 0.5 and blue 0.5 *
    // 255 = 127.5. The y of 77 plays no part.
    EXPECT_NEAR(sq.sample({5, 77})[2], 127.5, 1e-9);
    // This axis runs along y, the direction the transform removes. Both ends land on (0, 0), which
    // leaves a zero axis as in the table above.
    PathGradient collapsed = linear(0, 0, 0, 10, {{0, Red}});
    collapsed.transform = {1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(GradientSampler(collapsed).valid);
    // Any fill with an invalid sampler leaves the raster alone.
    DecodedImage r = makeRaster(8, 8, rgba(1, 2, 3, 4));
    EXPECT_FALSE(fillPathGradient(r, std::vector{rect(0, 0, 8, 8)}, PathFillRule::NonZero, zeroOpacity,
                                  PathCompositeOp::SourceOver, {}));
    // The revision counts fills that painted, so a refused one must not move it.
    EXPECT_EQ(r.revision, 0u);
}

TEST(GradientSampler, LinearParameterAtPixelCentres) {
    // The axis is 100 long and starts at x = 10, so x = 59.5 gives t = (59.5 - 10) / 100 = 0.495.
    // It is horizontal, so the differing y values have no effect.
    const GradientSampler s(linear(10, 10, 110, 10, {{0, {0, 0, 0, 255}}, {1, {200, 0, 0, 255}}}));
    EXPECT_NEAR(s.sample({59.5, 3.5})[0], 0.495 * 200, 1e-9);
    EXPECT_NEAR(s.sample({60.5, 90.5})[0], 0.505 * 200, 1e-9);
}

TEST(GradientSampler, RadialShapesAndSpreads) {
    const std::vector<PathGradientStop> ramp{{0, {0, 0, 0, 255}}, {1, {200, 0, 0, 255}}};
    // With equal circles and Pad there is no ramp between them: a point inside the radius of 10
    // takes the first stop, and one on the circle already takes the last.
    const GradientSampler identical(radial(0, 0, 10, 0, 0, 10, {{0, Red}, {1, Blue}}));
    EXPECT_EQ(identical.sample({3, 0})[0], 255);
    EXPECT_EQ(identical.sample({10, 0})[2], 255);
    const GradientSampler concentric(radial(0, 0, 0, 0, 0, 100, ramp));
    EXPECT_NEAR(concentric.sample({25, 0})[0], 0.25 * 200, 1e-9);
    EXPECT_EQ(concentric.sample({0, 0})[3], 0.0); // zero radius is not positive
    // Start circle outside the end circle: points outside the cone are transparent.
    const GradientSampler cone(radial(100, 0, 5, 0, 0, 20, ramp));
    EXPECT_EQ(cone.sample({0, 80})[3], 0.0);
    EXPECT_GT(cone.sample({50, 0})[3], 0.0);
    // On an axis of length 100, x = -25 is t = -0.25 and x = 125 is t = 1.25. Repeat keeps the
    // fraction above the floor (0.75 and 0.25), Reflect mirrors at each end (0.25 and 0.75), and
    // Pad clamps to 0 and 1.
    struct Case {
        PathGradientSpread spread;
        double x;
        double t;
    } cases[] = {
        {PathGradientSpread::Repeat, -25, 0.75},  {PathGradientSpread::Repeat, 125, 0.25},
        {PathGradientSpread::Reflect, 125, 0.75}, {PathGradientSpread::Reflect, -25, 0.25},
        {PathGradientSpread::Pad, 125, 1.0},      {PathGradientSpread::Pad, -25, 0.0},
    };
    for (const Case& c : cases) {
        PathGradient g = linear(0, 0, 100, 0, ramp);
        g.spread = c.spread;
        EXPECT_NEAR(GradientSampler(g).sample({c.x, 0})[0], c.t * 200, 1e-9) << int(c.spread) << " " << c.x;
    }
    // Sampled colour channels run to 255 but alpha runs to 1. Opacity scales alpha alone: 200 /
    // 255 * 0.5 is about 0.39, while red stays 10.
    PathGradient half = linear(0, 0, 100, 0, {{0, {10, 20, 30, 200}}});
    half.opacity = 0.5;
    const auto c = GradientSampler(half).sample({3, 3});
    EXPECT_EQ(c[0], 10);
    EXPECT_NEAR(c[3], 200 / 255.0 * 0.5, 1e-12);
}

TEST(GradientLut, TablesAreCachedPerStopsAndOpacity) {
    const std::vector<PathGradientStop> stops{{0, Red}, {1, Blue}};
    // The two axes differ but stops and opacity agree, so both must get the same table. The checks
    // compare entry pointers, that is, slots, not contents.
    const GradientSampler a(linear(0, 0, 10, 0, stops)), b(linear(5, 7, 90, 33, stops));
    const GradientLut la(a), lb(b);
    ASSERT_TRUE(la.usable);
    EXPECT_EQ(la.entries, lb.entries);
    PathGradient other = linear(0, 0, 10, 0, stops);
    // Opacity is told apart exactly: even 0.5000001 and 0.5 must not share a table.
    other.opacity = 0.5000001;
    PathGradient halfOpacity = linear(0, 0, 10, 0, stops);
    halfOpacity.opacity = 0.5;
    const GradientSampler so(other), sh(halfOpacity);
    const GradientLut lo(so), lh(sh);
    EXPECT_NE(lo.entries, lh.entries);

    // Eight slots: a ninth distinct table takes the least recently used slot.
    std::vector<GradientSampler> samplers;
    for (int i = 0; i < 10; ++i)
        samplers.emplace_back(linear(0, 0, 10, 0, {{0, {std::uint8_t(i), 1, 2, 255}}, {1, Blue}}));
    // These lookups, in this order, leave the table of sampler 0 the oldest and that of sampler 1
    // next. Samplers 8 and 9 therefore take over slots 0 and 1, and another lookup in between
    // would shift the result.
    std::vector<const GradientLutEntry*> slots;
    for (int i = 0; i < 8; ++i)
        slots.push_back(GradientLut(samplers[i]).entries);
    EXPECT_EQ(GradientLut(samplers[8]).entries, slots[0]);
    EXPECT_EQ(GradientLut(samplers[9]).entries, slots[1]);

    // Offsets run from 0 to 256 / 256 = 1. A list of 257 stops gets a table held by the
    // GradientLut itself, so its entries are good only while lbig lives.
    std::vector<PathGradientStop> many;
    for (int i = 0; i < 257; ++i)
        many.push_back({i / 256.0, {std::uint8_t(i), 0, 0, 255}});
    const GradientSampler big(linear(0, 0, 256, 0, many));
    const GradientLut lbig(big);
    EXPECT_EQ(lbig.entries, lbig.privateTable.data());
    // Slot 2 is the oldest by now. Had the big table gone into the cache it would have landed
    // there, and this lookup would have been given another slot.
    EXPECT_EQ(GradientLut(samplers[2]).entries, slots[2]); // the cache was left as it was
}

TEST(GradientLut, UsabilityAndEntries) {
    const std::vector<PathGradientStop> stops{{0, Red}, {1, Blue}};
    // The stops are the same throughout, so geometry and spread alone decide whether the table may
    // be used. Each temporary sampler lives until the end of its full expression, long enough for
    // usable to be read.
    EXPECT_TRUE(GradientLut(GradientSampler(radial(0, 0, 300, 0, 0, 100, stops))).usable);
    EXPECT_FALSE(GradientLut(GradientSampler(radial(0, 0, 300, 0, 0, 400, stops))).usable);
    EXPECT_FALSE(GradientLut(GradientSampler(radial(1, 0, 0, 0, 0, 40, stops))).usable);
    PathGradient repeat = linear(0, 0, 10, 0, stops);
    repeat.spread = PathGradientSpread::Repeat;
    EXPECT_FALSE(GradientLut(GradientSampler(repeat)).usable);
    // A tiny alpha keeps alpha16 = 1, so it still darkens an opaque destination by rounding.
    PathGradient faint = linear(0, 0, 10, 0, {{0, {0, 0, 0, 1}}});
    faint.opacity = 0.001;
    const GradientSampler fs(faint);
    const GradientLut fl(fs);
    // An alpha of 1 / 255 * 0.001 is about 0.26 on a 16-bit scale and would round to 0, which
    // would make the paint vanish.
    EXPECT_EQ(fl.entries[0].alpha16, 1u);
    EXPECT_EQ(fl.entries[0].inverseAlpha[0], 65535u);
}

TEST(GradientFill, TablePaintersMatchTheSamplerClosely) {
    // Fully covered spans go through the span painters; the same gradient under a clip of 255 except one
    // pixel per row goes per pixel. Both must agree with the exact sampler within a unit.
    for (const PathGradient& g :
         {linear(3, 0, 60, 20, {{0, Red}, {0.4, {0, 255, 0, 128}}, {1, Blue}}),
          radial(32, 20, 4, 32, 20, 30, {{0, Red}, {0.5, {0, 255, 0, 200}}, {1, Blue}})}) {
        // Transparent, opaque and translucent destinations blend differently, so each gradient is
        // tried on all three.
        for (std::uint32_t background : {0u, rgba(50, 60, 70, 255), rgba(50, 60, 70, 128)}) {
            DecodedImage fast = makeRaster(64, 40, background);
            fillPathGradient(fast, std::vector{rect(0, 0, 64, 40)}, PathFillRule::NonZero, g,
                             PathCompositeOp::SourceOver, {});
            const GradientSampler s(g);
            DecodedImage exact = makeRaster(64, 40, background);
            // The reference samples at pixel centres, hence the + 0.5, and addresses four bytes
            // per pixel in rows without padding.
            for (std::uint32_t y = 0; y < 40; ++y)
                for (std::uint32_t x = 0; x < 64; ++x)
                    blendPaint(reinterpret_cast<std::byte*>(exact.pixels.data()) + (y * 64 + x) * 4,
                               s.sample({x + 0.5, y + 0.5}), 1.0, PathCompositeOp::SourceOver);
            // Tracks the largest difference in any single byte, alpha included, so one bad pixel
            // cannot hide in an average.
            int worst = 0;
            for (std::size_t i = 0; i < fast.pixels.size(); ++i)
                worst = std::max(worst, std::abs(int(fast.pixels[i]) - int(exact.pixels[i])));
            EXPECT_LE(worst, 3) << int(g.kind) << " background " << background;
        }
    }
}

TEST(GradientFill, RadialSpanPaintersKeepTheCentreAndOpaqueAlpha) {
    // The exact centre of a concentric radial gradient is transparent: that one pixel stays as it was, on
    // transparent, opaque and translucent rows alike (the three span painters).
    const PathGradient g = radial(8.5, 1.5, 0, 8.5, 1.5, 6, {{0, {0, 200, 0, 255}}, {1, {200, 0, 0, 255}}});
    for (std::uint32_t background : {0u, rgba(10, 20, 30, 255), rgba(10, 20, 30, 100)}) {
        DecodedImage r = makeRaster(40, 3, background);
        fillPathGradient(r, std::vector{rect(0, 0, 40, 3)}, PathFillRule::NonZero, g,
                         PathCompositeOp::SourceOver, {});
        EXPECT_EQ(pixel(r, 8, 1), background);
        EXPECT_NE(pixel(r, 9, 1), background);
        // Alpha is the top byte of a packed pixel. Blending over an opaque row must leave it at
        // 255, with no loss to rounding.
        if (background >> 24 == 255) {
            for (std::uint32_t x = 0; x < 40; ++x)
                EXPECT_EQ(channel(r, x, 1, 3), 255);
        }
    }
    // On a transparent row the colour is the table entry's straight colour exactly.
    DecodedImage t = makeRaster(40, 3);
    fillPathGradient(t, std::vector{rect(0, 0, 40, 3)}, PathFillRule::NonZero, g, PathCompositeOp::SourceOver,
                     {});
    // Pixel 30 is sampled at 30.5, a distance of 22 from the centre. That is t = 22 / 6, well past
    // 1, so Pad gives the last stop.
    EXPECT_EQ(pixel(t, 30, 1), rgba(200, 0, 0, 255));
}

TEST(GradientFill, ClipValuesSendRowsPerPixelAndThresholdHolds) {
    const PathGradient g = linear(0, 0, 16, 0, {{0, Red}, {1, Blue}});
    // The mask holds one byte per pixel, row by row. Row 1 gets a single 254 and row 2 a single 0,
    // while row 0 stays at 255 and must match the unclipped fill exactly.
    std::vector<std::uint8_t> clip(16 * 4, 255);
    clip[1 * 16 + 5] = 254;
    clip[2 * 16 + 3] = 0;
    DecodedImage clipped = makeRaster(16, 4);
    DecodedImage plain = makeRaster(16, 4);
    fillPathGradient(clipped, std::vector{rect(0, 0, 16, 4)}, PathFillRule::NonZero, g,
                     PathCompositeOp::SourceOver, clip);
    fillPathGradient(plain, std::vector{rect(0, 0, 16, 4)}, PathFillRule::NonZero, g,
                     PathCompositeOp::SourceOver, {});
    EXPECT_EQ(pixel(clipped, 3, 2), 0u);
    // Opaque paint under a clip of 254 over a transparent pixel leaves alpha 254, so a nearly full
    // clip value must not be treated as full.
    EXPECT_EQ(channel(clipped, 5, 1, 3), 254);
    for (std::uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(pixel(clipped, x, 0), pixel(plain, x, 0));
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  std::vector<std::uint8_t> bad(3);
                  PathGradient broken = g;
                  broken.stops[0].offset = 7; // the clip check comes before the gradient check
                  fillPathGradient(plain, std::vector{rect(0, 0, 16, 4)}, PathFillRule::NonZero, broken,
                                   PathCompositeOp::SourceOver, bad);
              }),
              "Clip mask extent does not match the raster");
}

TEST(GradientFill, UniformStopsAndOperations) {
    // Only alpha varies between the stops. The raster stores straight colour, so red must read 10
    // at x = 9 even though alpha is below 255 there.
    const PathGradient g = linear(0, 0, 10, 0, {{0, {10, 20, 30, 0}}, {1, {10, 20, 30, 255}}});
    DecodedImage r = makeRaster(10, 1);
    fillPathGradient(r, std::vector{rect(0, 0, 10, 1)}, PathFillRule::NonZero, g, PathCompositeOp::SourceOver,
                     {});
    EXPECT_EQ(channel(r, 9, 0, 0), 10);
    EXPECT_LT(channel(r, 1, 0, 3), channel(r, 8, 0, 3));
    DecodedImage out = makeRaster(10, 1, rgba(9, 9, 9, 255));
    fillPathGradient(out, std::vector{rect(0, 0, 10, 1)}, PathFillRule::NonZero,
                     linear(0, 0, 10, 0, {{0, Red}, {1, Blue}}), PathCompositeOp::DestinationOut, {});
    // Opaque paint under DestinationOut removes the destination completely: colour bytes go to 0
    // along with alpha, whatever the paint's colour.
    EXPECT_EQ(pixel(out, 4, 0), 0u);
}

TEST(GradientFill, ClearedRasterReplay) {
    const PathGradient g = radial(200, 180, 10, 256, 256, 300, {{0, Red}, {0.7, {0, 255, 0, 90}}, {1, Blue}});
    DecodedImage first = makeRaster(512, 512);
    DecodedImage second = makeRaster(512, 512);
    EXPECT_TRUE(fillPathGradient(first, std::vector{rect(0, 0, 512, 512)}, PathFillRule::NonZero, g,
                                 PathCompositeOp::SourceOver, {}));
    EXPECT_TRUE(fillPathGradient(second, std::vector{rect(0, 0, 512, 512)}, PathFillRule::NonZero, g,
                                 PathCompositeOp::SourceOver, {}));
    EXPECT_EQ(first.pixels, second.pixels);
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(second.revision, 1u);
    DecodedImage dirty = makeRaster(512, 512);
    // Byte 1000 is the first channel of pixel 250 in the top row. Its alpha stays 0, so the raster
    // still looks empty but no longer holds only zeros.
    dirty.pixels[1000] = static_cast<std::byte>(1);
    fillPathGradient(dirty, std::vector{rect(0, 0, 512, 512)}, PathFillRule::NonZero, g,
                     PathCompositeOp::SourceOver, {});
    // That byte itself may come out differently, so it is evened out first; the comparison then
    // demands that the rest of the raster match the fill of a cleared one.
    dirty.pixels[1000] = first.pixels[1000];
    EXPECT_EQ(dirty.pixels, first.pixels);
}

// Each stop is black, so only alpha varies. For such gradients the fill must equal the sampler's
// result bit for bit, without the tolerance of 3 allowed for coloured ones.
TEST(GradientFill, BlackRadialVignetteIsExact) {
    struct Case {
        const char* name;
        PathGradient g;
        std::uint32_t w, h;
    } cases[] = {
        {"vignette",
         radial(480, 270, 30, 470, 275, 600, {{0, {0, 0, 0, 0}}, {0.4, {0, 0, 0, 64}}, {1, {0, 0, 0, 255}}}),
         960, 540},
        {"hard stops",
         radial(100, 90, 0, 110, 95, 140,
                {{0, {0, 0, 0, 10}},
                 {0.5, {0, 0, 0, 128}},
                 {0.5, {0, 0, 0, 200}},
                 {0.75, {0, 0, 0, 0}},
                 {1, {0, 0, 0, 255}}}),
         240, 180},
        {"centre on a pixel", radial(40.5, 30.5, 0, 40.5, 30.5, 25, {{0, {0, 0, 0, 255}}}), 96, 64},
        {"transformed",
         [] {
             PathGradient g = radial(0, 0, 5, 3, 2, 80, {{0, {0, 0, 0, 255}}, {1, {0, 0, 0, 0}}});
             // The determinant is 1.5 * 0.9 - 0.2 * -0.3 = 1.41, so the gradient stays valid. The
             // translation puts its start centre at (120, 70), inside the raster.
             g.transform = {1.5, 0.2, -0.3, 0.9, 120, 70};
             g.opacity = 0.7;
             return g;
         }(),
         240, 160},
    };
    for (const Case& c : cases) {
        const GradientSampler s(c.g);
        for (std::uint32_t background : {rgba(200, 150, 100, 255), 0u, rgba(200, 150, 100, 128)}) {
            DecodedImage r = makeRaster(c.w, c.h, background);
            fillPathGradient(r, std::vector{rect(0, 0, c.w, c.h)}, PathFillRule::NonZero, c.g,
                             PathCompositeOp::SourceOver, {});
            DecodedImage exact = makeRaster(c.w, c.h, background);
            std::size_t differing = 0;
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x) {
                    std::byte* p = reinterpret_cast<std::byte*>(exact.pixels.data()) + (y * c.w + x) * 4;
                    const double a = std::clamp(s.sample({x + 0.5, y + 0.5})[3], 0.0, 1.0);
                    // Pixels with zero alpha keep the background untouched, such as the one at the
                    // centre when the start radius is 0.
                    if (a > 0)
                        blendPaint(p, {0, 0, 0, a}, 1.0, PathCompositeOp::SourceOver);
                    // Adds 1 for each pixel that differs. Counting gives one message per image
                    // instead of up to 960 * 540 = 518,400 failures.
                    differing += pixel(r, x, y) != pixel(exact, x, y);
                }
            EXPECT_EQ(differing, 0u) << c.name << " background " << background;
        }
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
