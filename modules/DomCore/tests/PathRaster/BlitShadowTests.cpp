/*
 * Checks that the quick ways of drawing text masks, colour glyphs, images and shadows give exactly
 * the bytes that slower or simpler ways give. The blit comparisons draw the same input twice: an
 * empty final clip argument takes the unclipped road, while a clip filled with 255 removes no
 * coverage yet forces the general road. Both images are kept from blit to blit, so a difference in
 * one blend is carried into the next. The image, blur and shadow tests mostly compare with pixels
 * worked out by hand. The shadow cache and the blit's SIMD level outlive a single call, so tests
 * release or restore them.
 */
#include "PathRaster/RasterInternal.h"
#include "NonFinite.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

using non_finite::Inf;
using non_finite::NaN;

// Builds a repeatable test picture: the same size gives the same bytes, so two separate calls can
// serve as equal starting images. Channels wrap modulo 256, and each pixel depends on its place;
// pixel (2, 1) holds 17, 16, 39, 255. Alpha stays 255, so drawing it at full opacity under
// source-over replaces what lies beneath.
DecodedImage opaqueImage(std::uint32_t w, std::uint32_t h) {
    DecodedImage img = makeRaster(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The row offset is computed in size_t before the multiplication by four, so a large
            // raster can't overflow 32 bits here. Pixels are stored row after row without padding,
            // four bytes each.
            std::uint8_t* p =
                reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x * 7 + 3), p[1] = std::uint8_t(y * 11 + 5),
            p[2] = std::uint8_t((x ^ y) * 13), p[3] = 255;
        }
    return img;
}

// The unclipped source-over blit remembers blends it made before; a sequence of blits in changing
// colours and alphas over changing pixels, each mask value met again and again, writes exactly what
// the general (clipped) path writes.
TEST(AlphaMaskBlit, RememberedBlendsEqualTheGeneralPath) {
    const std::uint32_t w = 64, h = 16;
    DecodedImage fast = opaqueImage(w, h), general = opaqueImage(w, h);
    // The index has no row term, so this touches every third pixel of the top row only. Alpha runs
    // from 0 at x = 0 to 252 at x = 63 while the colour channels stay as they were, and both
    // images must get the same change.
    for (std::uint32_t x = 0; x < w; x += 3) {
        // Some partly transparent and some fully transparent pixels as well.
        reinterpret_cast<std::uint8_t*>(fast.pixels.data())[x * 4 + 3] = std::uint8_t(x * 4);
        reinterpret_cast<std::uint8_t*>(general.pixels.data())[x * 4 + 3] = std::uint8_t(x * 4);
    }
    std::vector<std::uint8_t> mask(std::size_t(w) * h);
    // 37 is odd, so any 256 consecutive values of i meet every residue modulo 256 once, and the
    // 1024 mask bytes go round four times. Residues from 200 up become 253 to 255: i = 6 gives 222
    // and is stored as 255, while i = 7 gives 3 and stays 3.
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = std::uint8_t((i * 37) % 256 < 200 ? (i * 37) % 256 : 255 - i % 3);
    // A clip of 255 everywhere leaves each coverage value as it is; its only effect is that the
    // clip argument isn't empty, which selects the general path.
    const std::vector<std::uint8_t> all(std::size_t(w) * h, 255);
    const std::vector<PathRasterColor> colours{
        {0x11, 0x22, 0x33, 255}, {250, 10, 90, 255}, {0x11, 0x22, 0x33, 128}, {0, 0, 0, 1}, {255, 255, 255, 254}};
    // The images are never reset between blits. Each colour therefore lands on pixels changed by
    // the colours before it, and a remembered blend that was keyed on too little would show up as
    // a differing byte.
    for (int round = 0; round < 4; ++round)
        for (std::size_t k = 0; k < colours.size(); ++k) {
            // x takes the values -1, 0 and 1, and y is 0 or 1. The mask is as large as the raster,
            // so every nonzero shift also cuts off one column or row of it at an edge.
            const std::int64_t x = std::int64_t(k % 3) - 1, y = std::int64_t(round % 2);
            blitPathAlphaMask(fast, mask, w, h, x, y, colours[k], PathCompositeOp::SourceOver, {});
            blitPathAlphaMask(general, mask, w, h, x, y, colours[k], PathCompositeOp::SourceOver, all);
            ASSERT_TRUE(fast.pixels == general.pixels) << "round " << round << " colour " << k;
        }
}

// The unclipped source-over text blit (coverage beside a colour glyph's pixels) remembers blends it
// made before: seeded masks and colour layers (clear, opaque, partly covered, premultiplied texels
// beside glyph coverage) blitted again and again over their own results, over transparent, opaque
// and partly transparent pixels, in colours of every kind of alpha, write exactly what the general
// (clipped) path writes.
TEST(TextBlit, RememberedBlendsEqualTheGeneralPath) {
    const std::uint32_t w = 48, h = 12;
    std::uint64_t seed = 0x7e47;
    // A 64-bit linear congruential generator; the unsigned overflow is well defined, so each run
    // draws the same numbers. The result comes from the high bits, since the low bits of such a
    // generator repeat after few steps. The bound must not be 0. Adding or removing one call
    // shifts every value drawn after it.
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t((seed >> 33) % below);
    };
    const std::vector<std::uint8_t> all(std::size_t(w) * h, 255);
    const std::vector<PathRasterColor> colours{{0x11, 0x22, 0x33, 255},
                                               {250, 10, 90, 255},
                                               {0x11, 0x22, 0x33, 128},
                                               {0, 0, 0, 1},
                                               {255, 255, 255, 254}};
    for (int scene = 0; scene < 12; ++scene) {
        std::vector<std::uint8_t> mask(std::size_t(w) * h), layer(std::size_t(w) * h * 4, 0);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const std::uint32_t kind = next(4);
            // Zero and full coverage get a quarter of the pixels each, plus what the random values
            // add, because these end values are where a blend is most likely to be skipped or
            // shortened.
            mask[i] = kind == 0 ? 0 : kind == 1 ? 255 : std::uint8_t(next(256));
            // About a third of the pixels get a colour texel. The choice is independent of the
            // mask value, so a texel can stand beside empty, partial or full glyph coverage.
            if (next(3) == 0) {
                const std::uint8_t a = next(2) ? 255 : std::uint8_t(next(256));
                // Each channel is drawn from 0 to a inclusive, which keeps the texel validly
                // premultiplied: no channel exceeds its alpha. With a = 0 the bound is 1 and each
                // channel comes out 0.
                for (int ch = 0; ch < 3; ++ch)
                    layer[i * 4 + std::size_t(ch)] = std::uint8_t(next(std::uint32_t(a) + 1));
                layer[i * 4 + 3] = a;
            }
        }
        // The twelve scenes cycle through three kinds of background, four times each: transparent,
        // opaque, and opaque with a random alpha on every second pixel.
        DecodedImage fast = scene % 3 == 0 ? makeRaster(w, h) : opaqueImage(w, h);
        if (scene % 3 == 2)
            for (std::uint32_t i = 0; i < w * h; i += 2)
                reinterpret_cast<std::uint8_t*>(fast.pixels.data())[std::size_t(i) * 4 + 3] =
                    std::uint8_t(next(256));
        // The copy must be taken after the alphas are changed; otherwise the two images would
        // start out different and the comparison would fail for no fault of the blit.
        DecodedImage general = fast;
        for (int round = 0; round < 3; ++round) {
            const PathRasterColor colour = colours[next(std::uint32_t(colours.size()))];
            const std::int64_t x = std::int64_t(next(3)) - 1, y = std::int64_t(next(2));
            const bool a =
                blitPathText(fast, mask, layer, w, h, x, y, colour, nullptr, PathCompositeOp::SourceOver, {});
            // The same mask, layer, place and colour as the line before, with only the clip
            // differing. The third and later draws of the generator must stay outside these calls,
            // so that both roads see equal arguments.
            const bool b = blitPathText(general, mask, layer, w, h, x, y, colour, nullptr,
                                        PathCompositeOp::SourceOver, all);
            // The returned flags must agree as well as the pixels, since a road that writes the
            // right bytes could still report the wrong answer about having changed anything.
            ASSERT_EQ(a, b) << "scene " << scene << " round " << round;
            ASSERT_TRUE(fast.pixels == general.pixels) << "scene " << scene << " round " << round;
        }
    }
    // The same pixels, mask and layer in many colours: a blend remembered for one colour is never
    // another's.
    std::vector<std::uint8_t> mask(std::size_t(w) * h), layer(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        mask[i] = std::uint8_t(next(256));
        // Every fifth texel gets equal blue and alpha with red and green left at 0, which is pure
        // blue in premultiplied form at a random strength. The other texels stay clear, leaving
        // only glyph coverage there.
        if (i % 5 == 0)
            layer[i * 4 + 2] = layer[i * 4 + 3] = std::uint8_t(next(256));
    }
    const DecodedImage base = opaqueImage(w, h);
    for (int k = 0; k < 256; ++k) {
        // Braced initialisers are evaluated from left to right, so the generator's values reach
        // the channels in a fixed order. Odd k uses alpha 255 and draws no number for it; even k
        // draws a random alpha.
        const PathRasterColor colour{std::uint8_t(next(256)), std::uint8_t(next(256)),
                                     std::uint8_t(next(256)), std::uint8_t(k % 2 ? 255 : next(256))};
        // Both images start again from the same base for each colour. The pixels, mask and layer
        // are then identical in all 256 passes, and only the colour can tell one pass's blends
        // from another's.
        DecodedImage fast = base, general = base;
        blitPathText(fast, mask, layer, w, h, 0, 0, colour, nullptr, PathCompositeOp::SourceOver, {});
        blitPathText(general, mask, layer, w, h, 0, 0, colour, nullptr, PathCompositeOp::SourceOver, all);
        ASSERT_TRUE(fast.pixels == general.pixels) << "colour " << k;
    }
}

// Every mask value over every destination alpha (with changing colour channels), in colours of
// every kind of alpha: the unclipped blit's per-mask tables give the general path's bytes.
TEST(AlphaMaskBlit, EveryMaskValueOverEveryDestinationAlphaEqualsTheGeneralPath) {
    // The column gives the mask value and the row gives the destination alpha, so the 65,536
    // pixels hold each pair of the two exactly once.
    const std::uint32_t w = 256, h = 256;
    DecodedImage base = makeRaster(w, h);
    std::vector<std::uint8_t> mask(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = reinterpret_cast<std::uint8_t*>(base.pixels.data()) + (std::size_t(y) * w + x) * 4;
            // The products wrap modulo 256 to vary the channels. Pixel (100, 50), where mask 100
            // meets alpha 50, gets red 550 mod 256 = 38, green 155 and blue 5000 mod 256 = 136.
            p[0] = std::uint8_t(x * 5 + y), p[1] = std::uint8_t(255 - x), p[2] = std::uint8_t(x * y), p[3] = std::uint8_t(y);
            mask[std::size_t(y) * w + x] = std::uint8_t(x);
        }
    const std::vector<std::uint8_t> all(std::size_t(w) * h, 255);
    for (const PathRasterColor colour : std::vector<PathRasterColor>{
             {0x11, 0x22, 0x33, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {200, 7, 99, 128}, {3, 250, 40, 1}})
      for (const bool ownColour : {false, true}) {
        // Also over pixels of the colour's own channels at every alpha (text over its own copies).
        DecodedImage fast = base, general = base;
        // Only the three channels are replaced, so alpha still equals the row number and the table
        // of pairs stays complete. The copy into the general image carries all four bytes, which
        // keeps the two images identical.
        if (ownColour)
            for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
                std::uint8_t* p = reinterpret_cast<std::uint8_t*>(fast.pixels.data()) + i * 4;
                p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
                std::memcpy(reinterpret_cast<std::uint8_t*>(general.pixels.data()) + i * 4, p, 4);
            }
        // Twice over, so that the second blit meets the first one's blends.
        for (int round = 0; round < 2; ++round) {
            blitPathAlphaMask(fast, mask, w, h, 0, 0, colour, PathCompositeOp::SourceOver, {});
            blitPathAlphaMask(general, mask, w, h, 0, 0, colour, PathCompositeOp::SourceOver, all);
            ASSERT_TRUE(fast.pixels == general.pixels)
                << "colour " << int(colour.r) << "," << int(colour.g) << "," << int(colour.b) << "," << int(colour.a)
                << " round " << round << (ownColour ? " over its own colour" : "");
        }
      }
}

// Masks with runs of empty coverage of every length up to 19, starting at every offset, in rows
// whose widths are not whole groups of eight, placed across the raster's left and right edges: the
// unclipped blit, which passes empty runs in steps, writes what the general path writes.
TEST(AlphaMaskBlit, EmptyRunsOfEveryLengthAndPlaceEqualTheGeneralPath) {
    const std::uint32_t w = 53, h = 40;
    // The mask is 53 wide and the raster 64. At -7 the first seven columns fall off the left edge,
    // at 0 and 3 the mask fits, and at 20 it reaches column 73, so nine columns fall off the
    // right.
    for (const std::int64_t x : {std::int64_t(-7), std::int64_t(0), std::int64_t(3), std::int64_t(20)}) {
        std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
        for (std::uint32_t row = 0; row < h; ++row) {
            // The gap length runs from 0 to 19 twice over the 40 rows, and since 7 and 53 share no
            // factor each row starts its gap at a different column. Gaps wrap round the row's end:
            // row 7 has length 7 and start 49, which empties columns 49 to 52 and 0 to 2. Adding w
            // before subtracting start keeps the unsigned distance from underflowing, and covered
            // pixels get 1 to 255, so no zero appears outside the gap.
            const std::uint32_t gap = row % 20, start = (row * 7) % w;
            for (std::uint32_t i = 0; i < w; ++i)
                if ((i + w - start) % w >= gap)
                    mask[std::size_t(row) * w + i] = std::uint8_t(1 + (i * 29 + row) % 255);
        }
        const DecodedImage before = opaqueImage(64, h);
        DecodedImage fast = before, general = before;
        // The clip is sized to the raster, 64 by h, and not to the 53-pixel mask. It is indexed by
        // where a pixel lands.
        const std::vector<std::uint8_t> all(std::size_t(64) * h, 255);
        blitPathAlphaMask(fast, mask, w, h, x, 0, {0x11, 0x22, 0x33, 200}, PathCompositeOp::SourceOver, {});
        blitPathAlphaMask(general, mask, w, h, x, 0, {0x11, 0x22, 0x33, 200}, PathCompositeOp::SourceOver, all);
        ASSERT_TRUE(fast.pixels == general.pixels) << "placed at " << x;
        // Guards against an empty success: two roads that both drew nothing would be equal too.
        ASSERT_TRUE(fast.pixels != before.pixels) << "placed at " << x;
    }
}

// Glyph blits as a text draw sends them (one colour, glyph after glyph, over the text's earlier
// copies): a raster of transparent, partly transparent and opaque pixels in the text's own colour
// and in others, masks with empty, partial and full coverage. Unclipped source-over must write what
// the general path writes; other operations must not take the unclipped source-over road; and a
// clip that shuts some pixels and opens the rest must leave those pixels and match elsewhere.
TEST(AlphaMaskBlit, GlyphRunsOverTheirOwnCopiesEqualTheGeneralPath) {
    const std::uint32_t w = 40, h = 24;
    const PathRasterColor ink{0x11, 0x22, 0x33, 255};
    DecodedImage base = makeRaster(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = reinterpret_cast<std::uint8_t*>(base.pixels.data()) + (std::size_t(y) * w + x) * 4;
            // Five kinds of pixel in slanting stripes: 0 is transparent, 1 partly transparent and
            // 2 opaque, all with the ink's channels, while 3 and 4 are opaque in other channels.
            // Each row shifts the pattern by three, so a glyph row meets the kinds in a changing
            // order.
            const std::uint32_t kind = (x + 3 * y) % 5;
            // The partial alpha stays between 1 and 254, so kind 1 can't turn into a fully
            // transparent or fully opaque pixel.
            const std::uint8_t a = kind == 0 ? 0 : kind == 1 ? std::uint8_t(1 + (x * 31 + y) % 254) : 255;
            if (kind <= 2) // the ink's own channels, at no, some or full alpha
                p[0] = ink.r, p[1] = ink.g, p[2] = ink.b;
            else
                p[0] = std::uint8_t(x * 9), p[1] = std::uint8_t(y * 17), p[2] = std::uint8_t(x + y);
            p[3] = kind == 0 ? 0 : a;
        }
    // Three overlapping "glyphs": empty borders, partial edges, full interiors.
    const std::uint32_t gw = 13, gh = 17;
    std::vector<std::uint8_t> glyph(std::size_t(gw) * gh, 0);
    // Coverage is written only for columns 1 to 11 and rows 2 to 14 of the 13 by 17 mask, which
    // leaves the empty border in place. Every fourth diagonal is full and the rest varies.
    for (std::uint32_t y = 2; y < gh - 2; ++y)
        for (std::uint32_t x = 1; x < gw - 1; ++x)
            glyph[std::size_t(y) * gw + x] = (x + y) % 4 == 0 ? 255 : std::uint8_t((x * 53 + y * 29) % 256);
    const std::vector<std::uint8_t> open(std::size_t(w) * h, 255);
    // Every seventh pixel is shut, counted through the whole raster and not per row. As 40 isn't a
    // multiple of 7 the shut columns move: row 0 starts at column 0, and row 1 at column 2.
    std::vector<std::uint8_t> someShut(open);
    for (std::size_t i = 0; i < someShut.size(); i += 7)
        someShut[i] = 0;
    // The first place hangs over the top left corner. The fourth, at (30, 12), reaches column 43
    // and row 29 on a 40 by 24 raster and so hangs over the bottom right. (5, 2) comes twice, so
    // the last glyph falls on pixels that the earlier one already coloured.
    const std::int64_t places[][2] = {{-4, -3}, {5, 2}, {11, 4}, {30, 12}, {5, 2}};
    for (const PathRasterColor colour : {ink, PathRasterColor{0x11, 0x22, 0x33, 128}, PathRasterColor{200, 9, 77, 255},
                                         PathRasterColor{200, 9, 77, 3}})
        for (const PathCompositeOp op : {PathCompositeOp::SourceOver, PathCompositeOp::Lighter,
                                         PathCompositeOp::DestinationOver, PathCompositeOp::SourceAtop,
                                         PathCompositeOp::Xor, PathCompositeOp::Copy, PathCompositeOp::Multiply}) {
            // Three images go through the same five places under one operation and colour. They
            // start afresh for each pairing, so a failure names the operation that caused it.
            DecodedImage unclipped = base, general = base, shut = base;
            for (const auto& at : places) {
                // Taken before the clipped blit, because the expected result must be built from
                // the pixels this blit met, not from the ones it leaves.
                const DecodedImage before = shut;
                blitPathAlphaMask(unclipped, glyph, gw, gh, at[0], at[1], colour, op, {});
                blitPathAlphaMask(general, glyph, gw, gh, at[0], at[1], colour, op, open);
                blitPathAlphaMask(shut, glyph, gw, gh, at[0], at[1], colour, op, someShut);
                ASSERT_TRUE(unclipped.pixels == general.pixels)
                    << "op " << int(op) << " alpha " << int(colour.a) << " at " << at[0] << "," << at[1];
                // The shut pixels keep what they had; the open ones blend as the general path does.
                DecodedImage expected = before;
                blitPathAlphaMask(expected, glyph, gw, gh, at[0], at[1], colour, op, {});
                // The expectation is an unclipped blit with the shut pixels then put back. This
                // loop must use the same step of 7 that built the clip, or it would restore the
                // wrong pixels.
                for (std::size_t i = 0; i < someShut.size(); i += 7)
                    std::memcpy(expected.pixels.data() + i * 4, before.pixels.data() + i * 4, 4);
                ASSERT_TRUE(shut.pixels == expected.pixels)
                    << "op " << int(op) << " alpha " << int(colour.a) << " at " << at[0] << "," << at[1];
            }
            ASSERT_TRUE(unclipped.pixels != base.pixels) << "op " << int(op);
        }
}

// An opaque colour's unclipped blit takes groups of eight pixels at once where each is transparent,
// of the colour's own channels or uncovered. Rows of groups of every kind (and groups with one
// pixel of another kind at each place), in rows that end inside a group and run across the
// raster's edges, blitted twice: the grouped road writes the pixel-by-pixel road's and the general
// path's bytes and reports the same change.
TEST(AlphaMaskBlit, EightPixelGroupsOfAnOpaqueColourEqualThePixelByPixelRoad) {
    // The test forces level 2, so it runs only where the machine supports at least that level; on
    // others it is skipped instead of failing.
    if (pathRasterBlitSimdLevelSupported() < 2)
        GTEST_SKIP() << "no AVX2 on this machine";
    const PathRasterColor ink{0x11, 0x22, 0x33, 255};
    // The order matters: one row below converts (l + g) % 3 straight to this type, which reaches
    // only the first three kinds. Moving Other or NearOwn forward would change what that row
    // tests.
    enum Kind { Clear, Own, OpaqueOwn, Other, NearOwn };
    // Describes one test pattern through two plain function pointers, which lambdas without
    // captures convert to. Both take the pixel's position within its group of eight and the
    // group's number, so the pixel kind and its coverage can be chosen together.
    struct Row {
        const char* name;
        Kind (*kind)(std::uint32_t lane, std::uint32_t group);
        std::uint8_t (*mask)(std::uint32_t lane, std::uint32_t group);
    };
    // Where a row compares l with g % 8, the odd pixel moves one lane on with each group, so
    // successive groups place it in each of the eight lanes. The final row puts full coverage of
    // the opaque ink over pixels that already hold it; no byte changes, so it tests whether the
    // roads report such a blit alike.
    const Row rows[] = {
        {"transparent", [](std::uint32_t, std::uint32_t) { return Clear; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(1 + (l * 37 + g * 11) % 255); }},
        {"own colour", [](std::uint32_t, std::uint32_t) { return Own; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(1 + (l * 53 + g * 7) % 255); }},
        {"opaque own colour, full and partial", [](std::uint32_t, std::uint32_t) { return OpaqueOwn; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(l % 2 ? 255 : 1 + (l * 29 + g) % 254); }},
        {"mixed, some lanes uncovered", [](std::uint32_t l, std::uint32_t g) { return Kind((l + g) % 3); },
         [](std::uint32_t l, std::uint32_t g) {
             // Only lanes where l + g is a multiple of four are uncovered. Elsewhere the value
             // can't reach 0: with l at most 7 and g at most 9 it is no lower than 255 - 63 - 9 =
             // 183.
             return std::uint8_t((l + g) % 4 == 0 ? 0 : 255 - l * 9 - g);
         }},
        {"one other pixel at each place",
         [](std::uint32_t l, std::uint32_t g) { return l == g % 8 ? Other : Own; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(1 + (l * 31 + g * 5) % 255); }},
        {"one pixel a unit off the colour",
         [](std::uint32_t l, std::uint32_t g) { return l == g % 8 ? NearOwn : Own; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(1 + (l * 17 + g * 3) % 255); }},
        {"other pixels uncovered", [](std::uint32_t l, std::uint32_t) { return l % 2 ? Other : Own; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(l % 2 ? 0 : 1 + (l * 41 + g) % 255); }},
        {"every pixel uncovered but one", [](std::uint32_t, std::uint32_t) { return Other; },
         [](std::uint32_t l, std::uint32_t g) { return std::uint8_t(l == g % 8 ? 200 : 0); }},
        {"unchanged: full coverage over opaque own", [](std::uint32_t, std::uint32_t) { return OpaqueOwn; },
         [](std::uint32_t, std::uint32_t) { return std::uint8_t(255); }},
    };
    // 77 pixels: nine whole groups of eight and a remainder of five, so each row ends inside a
    // group.
    const std::uint32_t w = 8 * 9 + 5;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint32_t h = 3;
        DecodedImage base = makeRaster(w, h);
        std::vector<std::uint8_t> mask(std::size_t(w) * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Adding y slides the pattern one pixel to the left per row. In row 0 group 1
                // starts at column 8, in row 1 at column 7, so patterns that line up with a group
                // in one row straddle two in the next.
                const std::uint32_t lane = (x + y) % 8, group = (x + y) / 8;
                std::uint8_t* p =
                    reinterpret_cast<std::uint8_t*>(base.pixels.data()) + (std::size_t(y) * w + x) * 4;
                // Between 1 and 254, so pixels meant to be partly transparent never become clear
                // or opaque by accident.
                const std::uint8_t a = std::uint8_t(1 + (x * 13 + y * 5) % 254);
                switch (row.kind(lane, group)) {
                case Clear:
                    // A transparent pixel still gets channel values of its own, so a road that let
                    // them leak into the blend would be caught.
                    p[0] = std::uint8_t(x * 3), p[1] = std::uint8_t(y * 40);
                    p[2] = std::uint8_t(x ^ 0x5a), p[3] = 0;
                    break;
                case Own: p[0] = ink.r, p[1] = ink.g, p[2] = ink.b, p[3] = a; break;
                case OpaqueOwn: p[0] = ink.r, p[1] = ink.g, p[2] = ink.b, p[3] = 255; break;
                case Other:
                    // The fixed blue of 7 differs from the ink's 0x33, so this pixel can't match
                    // the ink whatever red and green turn out to be.
                    p[0] = std::uint8_t(x * 9), p[1] = std::uint8_t(200 - y), p[2] = 7, p[3] = a;
                    break;
                // Just one unit of blue away from the ink, which catches a comparison that treats
                // nearly equal channels as equal.
                case NearOwn: p[0] = ink.r, p[1] = ink.g, p[2] = ink.b + 1, p[3] = a; break;
                }
                mask[std::size_t(y) * w + x] = row.mask(lane, group);
            }
        const std::vector<std::uint8_t> all(std::size_t(w) * h, 255);
        // On a raster as wide as the mask, the three places leave 77, 74 and 71 visible pixels a
        // row. Divided by eight these leave remainders of 5, 2 and 7, so the tail handling is met
        // at several lengths.
        for (const std::int64_t x : {std::int64_t(0), std::int64_t(-3), std::int64_t(6)}) {
            DecodedImage grouped = base, single = base, general = base;
            // In the second round the pixels hold the first round's results, so pixels that were
            // clear and received coverage now carry the ink's channels and fall into another case.
            for (int round = 0; round < 2; ++round) {
                // The value returned by this first call is the level to go back to. The second
                // call's result would be 2, so restoring from that one would leave the forced
                // level in place for later tests.
                const int previous = setPathRasterBlitSimdLevelForTesting(2);
                const bool groupedChanged =
                    blitPathAlphaMask(grouped, mask, w, h, x, 0, ink, PathCompositeOp::SourceOver, {});
                setPathRasterBlitSimdLevelForTesting(0);
                const bool singleChanged =
                    blitPathAlphaMask(single, mask, w, h, x, 0, ink, PathCompositeOp::SourceOver, {});
                // The level is put back before any assertion. A failed ASSERT returns from the
                // test at once and would otherwise leave the pixel-by-pixel level set for every
                // test that follows.
                setPathRasterBlitSimdLevelForTesting(previous);
                const bool generalChanged =
                    blitPathAlphaMask(general, mask, w, h, x, 0, ink, PathCompositeOp::SourceOver, all);
                ASSERT_TRUE(grouped.pixels == single.pixels) << "placed at " << x << " round " << round;
                ASSERT_TRUE(grouped.pixels == general.pixels) << "placed at " << x << " round " << round;
                EXPECT_EQ(groupedChanged, singleChanged) << "placed at " << x << " round " << round;
                EXPECT_EQ(groupedChanged, generalChanged) << "placed at " << x << " round " << round;
                // The image's revision must also move in step on both roads, since pixels that are
                // equal under different revisions would mean that one road announced a change the
                // other didn't.
                EXPECT_EQ(grouped.revision, single.revision) << "placed at " << x << " round " << round;
            }
        }
    }
}

// Short rows, as a stroked glyph's edges give them: seeded masks of 1 to 24 pixels a row over a
// small canvas's every edge (a row's last pixels at the canvas's last byte), over transparent
// pixels, the colour's own, opaque own and other pixels; the opaque colour's grouped road writes
// what the pixel-by-pixel road and the general one write.
TEST(AlphaMaskBlit, ShortRowsOfAnOpaqueColourEqualThePixelByPixelRoad) {
    if (pathRasterBlitSimdLevelSupported() < 2)
        GTEST_SKIP() << "no AVX2 on this machine";
    std::uint64_t seed = 0x5e11;
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t((seed >> 33) % below);
    };
    const PathRasterColor ink{0x11, 0x22, 0x33, 255};
    // 29 by 17, neither of them a multiple of eight, and small enough that many of the random
    // masks touch an edge.
    const std::uint32_t cw = 29, ch = 17;
    for (int draw = 0; draw < 1500; ++draw) {
        DecodedImage base = makeRaster(cw, ch);
        // Mostly own-colour pixels, as text drawn over its earlier copies meets them.
        const std::uint32_t otherShare = next(4) == 0 ? 1 + next(20) : 0;
        for (std::uint32_t i = 0; i < cw * ch; ++i) {
            std::uint8_t* p = reinterpret_cast<std::uint8_t*>(base.pixels.data()) + std::size_t(i) * 4;
            // In three quarters of the draws the share is 0 and kind 3 can't occur; in the others
            // it is 1 to 20 percent. Kinds 0 to 2 are otherwise equally likely: clear, own colour
            // with some alpha, and own colour fully opaque.
            const std::uint32_t kind = next(100) < otherShare ? 3 : next(3);
            const std::uint8_t a = std::uint8_t(1 + next(255));
            switch (kind) {
            case 0:
                p[0] = std::uint8_t(next(256)), p[1] = std::uint8_t(next(256)), p[2] = 9, p[3] = 0;
                break;
            case 1:
                p[0] = ink.r, p[1] = ink.g, p[2] = ink.b, p[3] = a;
                break;
            case 2:
                p[0] = ink.r, p[1] = ink.g, p[2] = ink.b, p[3] = 255;
                break;
            default:
                p[0] = std::uint8_t(next(256)), p[1] = 7, p[2] = std::uint8_t(next(256)), p[3] = a;
                break;
            }
        }
        const std::uint32_t w = 1 + next(24), h = 1 + next(12);
        std::vector<std::uint8_t> mask(std::size_t(w) * h);
        // Empty, full and random coverage each get about a third of the pixels: a third is 0, and
        // half of the remaining two thirds is 255.
        for (auto& m : mask)
            m = next(3) == 0 ? 0 : next(2) == 0 ? 255 : std::uint8_t(next(256));
        // Anywhere from past the left and top edges to flush with the right and bottom ones.
        const std::int64_t x = next(3) == 0 ? std::int64_t(cw) - w : std::int64_t(next(cw + 8)) - 6;
        const std::int64_t y = next(3) == 0 ? std::int64_t(ch) - h : std::int64_t(next(ch + 4)) - 3;
        const std::vector<std::uint8_t> all(std::size_t(cw) * ch, 255);
        DecodedImage grouped = base, single = base, general = base;
        // As above, the starting level is kept from the first call and restored before the checks,
        // which may leave the test early.
        const int previous = setPathRasterBlitSimdLevelForTesting(2);
        const bool groupedChanged =
            blitPathAlphaMask(grouped, mask, w, h, x, y, ink, PathCompositeOp::SourceOver, {});
        setPathRasterBlitSimdLevelForTesting(0);
        const bool singleChanged =
            blitPathAlphaMask(single, mask, w, h, x, y, ink, PathCompositeOp::SourceOver, {});
        setPathRasterBlitSimdLevelForTesting(previous);
        const bool generalChanged =
            blitPathAlphaMask(general, mask, w, h, x, y, ink, PathCompositeOp::SourceOver, all);
        ASSERT_TRUE(grouped.pixels == single.pixels)
            << "draw " << draw << ": " << w << "x" << h << " at " << x << "," << y;
        ASSERT_TRUE(grouped.pixels == general.pixels) << "draw " << draw;
        EXPECT_EQ(groupedChanged, singleChanged) << "draw " << draw;
        EXPECT_EQ(groupedChanged, generalChanged) << "draw " << draw;
    }
}

TEST(AlphaMaskBlit, PlacementFastAndGeneralPaths) {
    DecodedImage r = makeRaster(4, 4);
    const std::vector<std::uint8_t> mask{10, 20, 30, 255};
    // Placed at (-1, -1), the 2 by 2 mask has only its last value on the raster. Pixel (0, 0) must
    // therefore take coverage 255 and not the 10 at the mask's start, and pixel (1, 0) stays
    // empty.
    EXPECT_TRUE(blitPathAlphaMask(r, mask, 2, 2, -1, -1, {10, 20, 30, 255}, PathCompositeOp::SourceOver, {}));
    EXPECT_EQ(pixel(r, 0, 0), rgba(10, 20, 30, 255));
    EXPECT_EQ(pixel(r, 1, 0), 0u);

    DecodedImage fast = makeRaster(3, 1), general = makeRaster(3, 1);
    const std::vector<std::uint8_t> m{128, 128, 128};
    std::vector<std::uint8_t> all(3, 255);
    blitPathAlphaMask(fast, m, 3, 1, 0, 0, {10, 20, 30, 255}, PathCompositeOp::SourceOver, {});
    blitPathAlphaMask(general, m, 3, 1, 0, 0, {10, 20, 30, 255}, PathCompositeOp::SourceOver, all);
    // The raster keeps colour channels unscaled by alpha: half coverage over a clear pixel changes
    // only the alpha to 128, and 10, 20, 30 come back as given.
    EXPECT_EQ(pixel(fast, 1, 0), rgba(10, 20, 30, 128));
    EXPECT_EQ(fast.pixels, general.pixels);

    DecodedImage out = makeRaster(1, 1, rgba(1, 2, 3, 200));
    // DestinationOut uses only the source's alpha. Full alpha at full coverage erases the pixel,
    // including its channels, while the later call with alpha 0 removes nothing and reports no
    // change.
    EXPECT_TRUE(blitPathAlphaMask(out, std::vector<std::uint8_t>{255}, 1, 1, 0, 0, {0, 0, 0, 255},
                                  PathCompositeOp::DestinationOut, {}));
    EXPECT_EQ(pixel(out, 0, 0), 0u);
    EXPECT_FALSE(blitPathAlphaMask(out, std::vector<std::uint8_t>{255}, 1, 1, 0, 0, {0, 0, 0, 0},
                                   PathCompositeOp::DestinationOut, {}));
    // Coverage at or below 1/1024 is skipped in the general path.
    DecodedImage thin = makeRaster(1, 1);
    // Mask and clip multiply: 1/255 × 63/255 is about 0.000969, just below 1/1024 or 0.000977, so
    // the pixel is skipped. A clip of 64 gives about 0.000984 and passes.
    EXPECT_FALSE(blitPathAlphaMask(thin, std::vector<std::uint8_t>{1}, 1, 1, 0, 0, {255, 0, 0, 255},
                                   PathCompositeOp::SourceOver, std::vector<std::uint8_t>{63}));
    EXPECT_TRUE(blitPathAlphaMask(thin, std::vector<std::uint8_t>{1}, 1, 1, 0, 0, {255, 0, 0, 255},
                                  PathCompositeOp::SourceOver, std::vector<std::uint8_t>{64}));
    // Two mask bytes for a 1 by 1 extent must be refused with an exception. The text is compared
    // in full, so a reworded message fails here; the same holds for the other message checks.
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  blitPathAlphaMask(thin, std::vector<std::uint8_t>{1, 2}, 1, 1, 0, 0, {255, 0, 0, 255},
                                    PathCompositeOp::SourceOver, {});
              }),
              "Alpha mask does not match its extent");
}

TEST(TextPixels, ComposeBlitAndShadowCoverage) {
    const std::vector<std::uint8_t> full{255};
    EXPECT_EQ(composePathTextPixels(full, {}, 1, 1, 0, 0, {200, 100, 50, 255}, nullptr),
              (std::vector<std::uint8_t>{200, 100, 50, 255}));
    // The composed pixels are premultiplied, unlike those on the raster: at alpha 128 the channels
    // become 200 × 128 / 255 = 100, then 50 and 25.
    EXPECT_EQ(composePathTextPixels(full, {}, 1, 1, 0, 0, {200, 100, 50, 128}, nullptr),
              (std::vector<std::uint8_t>{100, 50, 25, 128}));
    const std::vector<std::uint8_t> blue{0, 0, 255, 255};
    // With no glyph coverage the layer's texel passes through unchanged, and the text colour's
    // channels leave no trace in it.
    EXPECT_EQ(composePathTextPixels(std::vector<std::uint8_t>{0}, blue, 1, 1, 0, 0, {9, 9, 9, 255}, nullptr),
              blue);
    // Glyph alpha and layer alpha are added and capped: 200 + 100 is held at 255. Laying one over
    // the other would give only about 222, so this value tells the two rules apart.
    EXPECT_EQ(composePathTextPixels(std::vector<std::uint8_t>{200}, std::vector<std::uint8_t>{0, 0, 100, 100},
                                    1, 1, 0, 0, {0, 0, 0, 255}, nullptr)[3],
              255);

    DecodedImage r = makeRaster(2, 1);
    EXPECT_TRUE(blitPathText(r, std::vector<std::uint8_t>{0, 0},
                             std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 0, 0}, 2, 1, 0, 0,
                             {9, 9, 9, 255}, nullptr, PathCompositeOp::SourceOver, {}));
    EXPECT_EQ(pixel(r, 0, 0), rgba(0, 0, 255, 255));
    EXPECT_EQ(pixel(r, 1, 0), 0u);
    DecodedImage faint = makeRaster(1, 1);
    // The text colour's alpha also fades the colour layer. The opaque blue texel under alpha 51
    // ends at alpha 51, even though the glyph mask is 0.
    blitPathText(faint, std::vector<std::uint8_t>{0}, blue, 1, 1, 0, 0, {9, 9, 9, 51}, nullptr,
                 PathCompositeOp::SourceOver, {});
    EXPECT_EQ(channel(faint, 0, 0, 3), 51);
    DecodedImage keep = makeRaster(1, 1, rgba(5, 5, 5, 255));
    EXPECT_FALSE(blitPathText(keep, std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{0, 0, 0, 0}, 1, 1,
                              0, 0, {9, 9, 9, 255}, nullptr, PathCompositeOp::DestinationOut, {}));
    // The blit insists on a layer of full size, four bytes a pixel, whereas composing pixels and
    // taking shadow coverage accept an empty layer as meaning none.
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  blitPathText(keep, std::vector<std::uint8_t>{0}, {}, 1, 1, 0, 0, {9, 9, 9, 255}, nullptr,
                               PathCompositeOp::SourceOver, {});
              }),
              "Text color layer has an invalid extent");
    // At x = -5 a mask one pixel wide lies wholly outside, which is an ordinary result of false
    // and no error.
    EXPECT_FALSE(blitPathText(keep, std::vector<std::uint8_t>{255}, blue, 1, 1, -5, 0, {9, 9, 9, 255},
                              nullptr, PathCompositeOp::SourceOver, {}));

    PathGradient g;
    g.x1 = 10;
    g.stops = {{0, {0, 0, 0, 255}}, {1, {0, 0, 0, 255}}};
    g.opacity = 0.3;
    PathGradient opaque = g;
    opaque.opacity = 1.0;
    const std::vector<std::uint8_t> mask{10, 100, 200, 255};
    // The two gradients differ only in opacity, 0.3 against 1, and must give the same coverage.
    // The gradient's own opacity is therefore not applied here; the alpha argument of 77 carries
    // the strength.
    EXPECT_EQ(textShadowCoverage(mask, {}, 4, 1, 0, 0, 77, &g),
              textShadowCoverage(mask, {}, 4, 1, 0, 0, 77, &opaque));
    // Without a gradient the mask is scaled by the given alpha: 200 × 128 / 255 is 100.4, stored
    // as 100.
    EXPECT_EQ(textShadowCoverage(std::vector<std::uint8_t>{200}, {}, 1, 1, 0, 0, 128, nullptr)[0], 100);
}

TEST(ImageBlit, RectangleRoads) {
    const DecodedImage img = opaqueImage(8, 8);
    DecodedImage r = makeRaster(16, 16);
    // The 8 by 8 target starts at 20 on a raster of 16, so nothing can land. The call returns
    // false, and the revision must stay 0, as no pixel changed.
    EXPECT_FALSE(blitPathRasterScaled(r, img, 20, 20, 8, 8, PathSampleFilter::Nearest, 1, {},
                                      PathCompositeOp::SourceOver));
    EXPECT_EQ(r.revision, 0u);
    // At unscaled size and whole-pixel placement even the bilinear filter has to sample exactly at
    // pixel centres, so the source comes through byte for byte.
    EXPECT_TRUE(blitPathRasterScaled(r, img, 2, 3, 8, 8, PathSampleFilter::Bilinear, 1, {},
                                     PathCompositeOp::SourceOver));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixel(r, x + 2, y + 3), pixel(img, x, y));
    // Half-covered column: weight 32768 on a cleared raster gives alpha 128.
    DecodedImage half = makeRaster(16, 16);
    blitPathRasterScaled(half, img, 0.5, 0, 8, 8, PathSampleFilter::Nearest, 1, {},
                         PathCompositeOp::SourceOver);
    EXPECT_EQ(channel(half, 0, 0, 3), 128);
    // The target spans 0.5 to 8.5, so columns 0 and 8 are each half covered, while column 4 lies
    // inside and stays opaque.
    EXPECT_EQ(channel(half, 8, 0, 3), 128);
    EXPECT_EQ(channel(half, 4, 0, 3), 255);
    // A faint source alpha at a tiny opacity still draws with weight 1.
    DecodedImage dim = makeRaster(1, 1);
    DecodedImage one = makeRaster(1, 1, rgba(255, 255, 255, 1));
    EXPECT_TRUE(blitPathRasterScaled(dim, one, 0, 0, 1, 1, PathSampleFilter::Nearest, 0.001, {},
                                     PathCompositeOp::SourceOver));
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  blitPathRasterScaled(dim, one, 0, 0, 1, 1, PathSampleFilter::Nearest, 1.5, {},
                                       PathCompositeOp::SourceOver);
              }),
              "Blit opacity must be within [0, 1]");
    // Onto itself: samples the pixels as they were.
    DecodedImage self = opaqueImage(8, 8);
    const DecodedImage before = self;
    // Source and target are the same image, moved one column to the right. Reading pixels already
    // overwritten would smear column 0 along the row, so column 7 must show the old column 6.
    blitPathRasterRectangle(self, self, 1, 0, 7, 8, 0, 0, 7, 8, PathSampleFilter::Nearest, 1, {},
                            PathCompositeOp::SourceOver);
    EXPECT_EQ(pixel(self, 1, 0), pixel(before, 0, 0));
    EXPECT_EQ(pixel(self, 7, 5), pixel(before, 6, 5));
    // Other operations.
    DecodedImage cleared = makeRaster(8, 8, rgba(9, 9, 9, 255));
    blitPathRasterScaled(cleared, img, 0, 0, 8, 8, PathSampleFilter::Nearest, 1, {},
                         PathCompositeOp::DestinationOut);
    EXPECT_EQ(pixel(cleared, 3, 3), 0u);
    DecodedImage lit = makeRaster(8, 8, rgba(200, 200, 200, 255));
    // Lighter adds and caps. In row 7 the source's green is 7 × 11 + 5 = 82, and 200 + 82 = 282
    // must be held at 255 and not wrap to 26.
    blitPathRasterScaled(lit, img, 0, 0, 8, 8, PathSampleFilter::Nearest, 1, {}, PathCompositeOp::Lighter);
    EXPECT_EQ(channel(lit, 7, 7, 3), 255);
    EXPECT_EQ(channel(lit, 7, 7, 1), 255);
}

TEST(ImageBlit, FilteredSampleCacheReplaysIdentically) {
    const DecodedImage img = opaqueImage(256, 256);
    DecodedImage a = makeRaster(220, 220, rgba(3, 4, 5, 255)), b = a;
    blitPathRasterScaled(a, img, 10.25, 5.5, 200, 200, PathSampleFilter::Bilinear, 0.8, {},
                         PathCompositeOp::SourceOver);
    // Repeats the same blit so that filtered samples kept from the first one can be used again.
    // The result must match the first byte for byte.
    blitPathRasterScaled(b, img, 10.25, 5.5, 200, 200, PathSampleFilter::Bilinear, 0.8, {},
                         PathCompositeOp::SourceOver);
    EXPECT_EQ(a.pixels, b.pixels);
    DecodedImage changed = img;
    // Flips the red byte of the single pixel (100, 100). The source step is 256 / 200 = 1.28
    // pixels, less than the two a bilinear sample spans, so the change must reach the result;
    // samples kept for the old picture would hide it.
    changed.pixels[4 * (100 * 256 + 100)] ^= std::byte{0xff};
    DecodedImage c = makeRaster(220, 220, rgba(3, 4, 5, 255));
    blitPathRasterScaled(c, changed, 10.25, 5.5, 200, 200, PathSampleFilter::Bilinear, 0.8, {},
                         PathCompositeOp::SourceOver);
    EXPECT_NE(c.pixels, a.pixels);
}

TEST(ImageBlit, AffineRoads) {
    const DecodedImage img = opaqueImage(8, 8);
    DecodedImage viaAffine = makeRaster(16, 16), viaRect = makeRaster(16, 16);
    // A matrix that only moves by (3, 2) must give the same bytes as the rectangle road at that
    // place.
    blitPathRasterAffine(viaAffine, img, {1, 0, 0, 1, 3, 2}, 0, 0, 8, 8, PathSampleFilter::Bilinear, 1, {},
                         PathCompositeOp::SourceOver);
    blitPathRasterRectangle(viaRect, img, 3, 2, 8, 8, 0, 0, 8, 8, PathSampleFilter::Bilinear, 1, {},
                            PathCompositeOp::SourceOver);
    EXPECT_EQ(viaAffine.pixels, viaRect.pixels);
    DecodedImage mirrored = makeRaster(8, 8);
    // Maps x to 8 - x, so target column x shows source column 7 - x. A mirror offset by one pixel
    // would shift the whole picture.
    blitPathRasterAffine(mirrored, img, {-1, 0, 0, 1, 8, 0}, 0, 0, 8, 8, PathSampleFilter::Nearest, 1, {},
                         PathCompositeOp::SourceOver);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixel(mirrored, x, y), pixel(img, 7 - x, y));
    // 45° rotation of an opaque square: interior pixels full, a pixel split by a diagonal through corners
    // half.
    const double c = std::sqrt(0.5);
    DecodedImage rotated = makeRaster(32, 32);
    const DecodedImage white = makeRaster(8, 8, rgba(255, 255, 255, 255));
    // Each axis vector has length 2, so the 8-pixel square is doubled as well as turned. It
    // becomes a diamond with its top corner at (16, 4) and its centre near (16, 15.3), which puts
    // pixel (16, 14) well inside.
    blitPathRasterAffine(rotated, white, {c * 2, c * 2, -c * 2, c * 2, 16, 4}, 0, 0, 8, 8,
                         PathSampleFilter::Nearest, 1, {}, PathCompositeOp::SourceOver);
    EXPECT_EQ(channel(rotated, 16, 14, 3), 255);
    // The corner (16, 4) sits on a pixel corner; its two diagonal edges split pixels (15, 4) and (16, 4) in
    // half.
    EXPECT_NEAR(channel(rotated, 16, 4, 3), 128, 1);
    DecodedImage untouched = makeRaster(8, 8);
    // This matrix has determinant 1 × 1 - 1 × 1 = 0: it flattens the picture to a line and can't
    // be inverted for sampling, so nothing is drawn.
    EXPECT_FALSE(blitPathRasterAffine(untouched, img, {1, 1, 1, 1, 0, 0}, 0, 0, 8, 8,
                                      PathSampleFilter::Nearest, 1, {}, PathCompositeOp::SourceOver));
    // Here the source rectangle starts at 1 and is 8 wide, so it ends at 9 on an image 8 wide. It
    // is refused by returning false, not by an exception.
    EXPECT_FALSE(blitPathRasterAffine(untouched, img, {-1, 0, 0, 1, 8, 0}, 1, 0, 8, 8,
                                      PathSampleFilter::Nearest, 1, {}, PathCompositeOp::SourceOver));
    EXPECT_EQ(untouched.revision, 0u);
    // Strong reduction: the averaged filter takes 4 × 4 sub-samples and stays near the mean colour.
    DecodedImage stripes = makeRaster(400, 400);
    for (std::size_t i = 0; i < 400 * 400; ++i) {
        // The row length is even, so the parity of i equals that of the column and the picture is
        // vertical stripes of 0 and 255 with a mean of 127.5.
        const std::uint8_t v = (i % 2) ? 255 : 0;
        stripes.pixels[i * 4] = stripes.pixels[i * 4 + 1] = stripes.pixels[i * 4 + 2] = std::byte{v};
        stripes.pixels[i * 4 + 3] = static_cast<std::byte>(255);
    }
    DecodedImage averaged = makeRaster(100, 100);
    // The tiny third entry keeps the matrix from being a pure scale, yet moves the picture by no
    // more than 400 × 0.0001 = 0.04 pixel. A filter that took too few samples could hit stripes of
    // one colour only and land far from 128.
    blitPathRasterAffine(averaged, stripes, {0.25, 0, 0.0001, 0.25, 0, 0}, 0, 0, 400, 400,
                         PathSampleFilter::AveragedBilinear, 1, {}, PathCompositeOp::SourceOver);
    EXPECT_NEAR(channel(averaged, 50, 50, 0), 128, 20);
    DecodedImage bicubic = makeRaster(40, 10);
    blitPathRasterAffine(bicubic, stripes, {0.1, 0, 0.0001, 0.1, 0, 0}, 0, 0, 400, 100,
                         PathSampleFilter::AveragedBicubic, 1, {}, PathCompositeOp::SourceOver);
    // Averaging opaque pixels must leave alpha at exactly 255, with no loss from the bicubic
    // weights.
    EXPECT_EQ(channel(bicubic, 20, 5, 3), 255);
}

TEST(ShadowBoxes, RuleTable) {
    struct Case {
        double blur;
        // For blurs from 1 up to the cap this agrees with floor(s × 3√(2π)/4 + 0.5), where s is
        // half the blur: blur 10 gives 9.9 and so 9. It never falls below 1, even at blur 0.
        std::int32_t d;
        // How far each of the three box passes reaches to the left and right; a pass averages left
        // + right + 1 pixels. For odd d all three are d wide. For even d two passes of width d
        // lean opposite ways and the third is d + 1 wide, so the lean cancels: d = 4 gives widths
        // 4, 4 and 5.
        std::array<ShadowBox, 3> boxes;
        // The sum of the three left extents, which equals the sum of the right ones: for d = 4 it
        // is 1 + 2 + 2 = 5. It tells how far beyond the shape a shadow can spread.
        std::int64_t reach;
    } cases[] = {
        {0, 1, {{{0, 0}, {0, 0}, {0, 0}}}, 0},
        {1, 1, {{{0, 0}, {0, 0}, {0, 0}}}, 0},
        {1.5, 1, {{{0, 0}, {0, 0}, {0, 0}}}, 0},
        {2, 2, {{{0, 1}, {1, 0}, {1, 1}}}, 2},
        {3, 3, {{{1, 1}, {1, 1}, {1, 1}}}, 3},
        {4, 4, {{{1, 2}, {2, 1}, {2, 2}}}, 5},
        {10, 9, {{{4, 4}, {4, 4}, {4, 4}}}, 12},
        {32, 30, {{{14, 15}, {15, 14}, {15, 15}}}, 44},
        {128, 120, {{{59, 60}, {60, 59}, {60, 60}}}, 179},
        // Chromium spreads no further from a blur of 256 on (recorded: fill-with-shadow-blur-300 and
        // -1e6 in the canvas draw cases).
        {256, 241, {{{120, 120}, {120, 120}, {120, 120}}}, 360},
        {1000, 241, {{{120, 120}, {120, 120}, {120, 120}}}, 360},
    };
    for (const Case& c : cases) {
        const ShadowBoxes b = shadowBoxesFor(c.blur);
        EXPECT_EQ(b.d, c.d) << c.blur;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.boxes[i].left, c.boxes[i].left) << c.blur;
            EXPECT_EQ(b.boxes[i].right, c.boxes[i].right) << c.blur;
        }
        EXPECT_EQ(b.reach, c.reach) << c.blur;
    }
}

TEST(ShadowBlur, SpreadsSymmetricallyAndConservesMass) {
    std::vector<double> mask(15 * 15, 0.0);
    // One unit of coverage at the centre. Blur 3 reaches three pixels and there are seven on each
    // side, so nothing is lost at the border and the sum can be checked.
    mask[7 * 15 + 7] = 1.0;
    blurCoverageMask(mask, 15, 15, shadowBoxesFor(3).boxes, nullptr);
    double sum = 0.0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            const double v = mask[y * 15 + x];
            sum += v;
            // The spread must fill exactly the 7 by 7 square round the centre, corners included;
            // the smallest value there is (1/27)², far above the threshold. The threshold absorbs
            // rounding residue outside the square.
            EXPECT_EQ(v > 1e-12, std::abs(x - 7) <= 3 && std::abs(y - 7) <= 3) << x << "," << y;
            // Swapping x and y must give the same value, so the horizontal and vertical passes
            // treat the mask alike. The next check mirrors left and right.
            EXPECT_NEAR(v, mask[x * 15 + y], 1e-15);
            EXPECT_NEAR(v, mask[y * 15 + (14 - x)], 1e-15);
        }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_FALSE(prepareShadowWorkspace(4194305, 1));
    // 2048 × 2048 = 4,194,304 pixels is already refused, while 2048 × 2047 = 4,192,256 is
    // accepted, so the limit lies between the two.
    EXPECT_FALSE(prepareShadowWorkspace(2048, 2048));
    EXPECT_TRUE(prepareShadowWorkspace(2048, 2047));
    releasePathRasterResources();
    // Capacity is tested and not size, because clearing a vector alone would keep its memory
    // allocated.
    EXPECT_EQ(shadowWorkspace().mask.capacity(), 0u);
    // Faint or off-raster masks composite nothing.
    DecodedImage r = makeRaster(4, 4);
    // 0.0009 is below the 1/1024 at which the general path starts to draw, so the whole mask
    // counts as empty. In the next call the coverage is full, but columns -4 to -1 are all off the
    // raster.
    EXPECT_FALSE(compositeShadowMask(r, std::vector<double>(16, 0.0009), 4, 4, 0, 0, {0, 0, 0, 255}, {},
                                     PathCompositeOp::SourceOver));
    EXPECT_FALSE(compositeShadowMask(r, std::vector<double>(16, 1.0), 4, 4, -4, 0, {0, 0, 0, 255}, {},
                                     PathCompositeOp::SourceOver));
}

TEST(PathShadow, OffsetsCacheAndLimits) {
    // Shadows kept from earlier tests must be dropped first, or the first fill below could already
    // be a cache hit.
    releasePathRasterResources();
    const std::vector<PathPolyline> square{rect(10, 10, 20, 20)};
    DecodedImage a = makeRaster(40, 40);
    PathShadowWork work;
    EXPECT_TRUE(fillPathShadow(a, square, PathFillRule::NonZero, {0, 0, 0, 255}, 0, {},
                               PathCompositeOp::SourceOver, &work, 5, 5));
    EXPECT_FALSE(work.cacheHit);
    // The square's corners (10, 10) and (20, 20) move by 5, so the shadow fills pixels 15 to 24 in
    // both directions. Pixels 14 and 25 lie just outside.
    EXPECT_EQ(pixel(a, 15, 15), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(a, 24, 24), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(a, 25, 25), 0u);
    EXPECT_EQ(pixel(a, 14, 20), 0u);
    DecodedImage b = makeRaster(40, 40);
    fillPathShadow(b, square, PathFillRule::NonZero, {0, 0, 0, 255}, 0, {}, PathCompositeOp::SourceOver,
                   &work, 5, 5);
    EXPECT_TRUE(work.cacheHit);
    EXPECT_EQ(a.pixels, b.pixels);
    DecodedImage h = makeRaster(40, 40);
    // Half a pixel of extra offset changes the coverage at the edges, so the earlier result can't
    // be used again. The shadow now spans 15.5 to 25.5, leaving columns 15 and 25 half covered.
    fillPathShadow(h, square, PathFillRule::NonZero, {0, 0, 0, 255}, 0, {}, PathCompositeOp::SourceOver,
                   &work, 5.5, 5);
    EXPECT_FALSE(work.cacheHit);
    EXPECT_EQ(channel(h, 15, 17, 3), 128);
    EXPECT_EQ(channel(h, 25, 17, 3), 128);
    std::vector<std::uint8_t> clip(40 * 40, 255);
    // The second pass repeats the first exactly and still must miss, which shows that a shadow
    // drawn through a clip isn't kept, even when the clip is fully open.
    for (int i = 0; i < 2; ++i) {
        DecodedImage c = makeRaster(40, 40);
        fillPathShadow(c, square, PathFillRule::NonZero, {0, 0, 0, 255}, 3, clip, PathCompositeOp::SourceOver,
                       &work, 2, 2);
        EXPECT_FALSE(work.cacheHit);
    }
    DecodedImage z = makeRaster(40, 40);
    EXPECT_FALSE(fillPathShadow(z, square, PathFillRule::NonZero, {0, 0, 0, 0}, 3, {},
                                PathCompositeOp::SourceOver, nullptr, 2, 2));
    // An offset that is finite but beyond the accepted range gives false, as does one that carries
    // the shadow off the raster. Only an infinite offset or a NaN blur raises an exception.
    EXPECT_FALSE(fillPathShadow(z, square, PathFillRule::NonZero, {0, 0, 0, 255}, 3, {},
                                PathCompositeOp::SourceOver, nullptr, 10'000'001, 0));
    EXPECT_FALSE(fillPathShadow(z, square, PathFillRule::NonZero, {0, 0, 0, 255}, 3, {},
                                PathCompositeOp::SourceOver, nullptr, 100, 0));
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  fillPathShadow(z, square, PathFillRule::NonZero, {0, 0, 0, 255}, 3, {},
                                 PathCompositeOp::SourceOver, nullptr, Inf, 0);
              }),
              "Shadow offset must be finite");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  fillPathShadow(z, square, PathFillRule::NonZero, {0, 0, 0, 255}, NaN, {},
                                 PathCompositeOp::SourceOver, nullptr, 0, 0);
              }),
              "Shadow blur radius must be nonnegative");
    // None of the refused calls, those that threw included, may have touched the image.
    EXPECT_EQ(z.revision, 0u);
    // A blurred shadow keeps its mass and stays centred on the offset shape.
    DecodedImage blurred = makeRaster(40, 40);
    fillPathShadow(blurred, square, PathFillRule::NonZero, {0, 0, 0, 255}, 6, {}, PathCompositeOp::SourceOver,
                   nullptr, 0, 0);
    // The square covers pixels 10 to 19, so its centre lies between 14 and 15 and these two pixels
    // are mirror images. Pixel 8 is outside the square and can only be darkened by the blur.
    EXPECT_EQ(channel(blurred, 15, 15, 3), channel(blurred, 14, 14, 3));
    EXPECT_GT(channel(blurred, 8, 15, 3), 0);
}

// A sharp shadow of a long outline moved by a fraction of a row covers what the outline moved by
// hand covers: its edges, ordered by row before they were moved, are scanned in their new order.
TEST(PathShadow, SharpShadowOfALongOutlineMatchesTheMovedFill) {
    releasePathRasterResources();
    PathPolyline star{{}, true};
    for (int i = 0; i < 400; ++i) {
        // The radius swings between 8 and 32, giving a ragged outline with many short edges.
        // Centred at 40 and moved by at most 5.875, it stays inside the 96-pixel raster, so no
        // edge is cut off.
        const double a = i * 6.283185307179586 / 400.0, r = 20.0 + 12.0 * std::sin(a * 37.0);
        star.points.push_back({40.0 + r * std::cos(a), 40.0 + r * std::sin(a)});
    }
    for (const auto& [dx, dy] : {std::pair{3.5, 2.375}, std::pair{-1.25, 0.625}, std::pair{0.0, 5.875}}) {
        PathPolyline moved = star;
        for (PathPoint& p : moved.points)
            p = {p.x + dx, p.y + dy};
        DecodedImage shadow = makeRaster(96, 96), fill = makeRaster(96, 96);
        fillPathShadow(shadow, std::vector{star}, PathFillRule::NonZero, {0, 0, 0, 255}, 0, {},
                       PathCompositeOp::SourceOver, nullptr, dx, dy);
        fillPath(fill, std::vector{moved}, PathFillRule::NonZero, {0, 0, 0, 255}, PathCompositeOp::SourceOver, {});
        int worst = 0;
        for (std::uint32_t y = 0; y < 96; ++y)
            for (std::uint32_t x = 0; x < 96; ++x)
                worst = std::max(worst, std::abs(int(channel(shadow, x, y, 3)) - int(channel(fill, x, y, 3))));
        // One step of alpha is allowed for rounding, since the two roads add the offset at
        // different points in the calculation.
        EXPECT_LE(worst, 1) << dx << ", " << dy;
    }
}

TEST(PathShadow, GradientAlphaShapesTheShadow) {
    PathGradient g;
    g.x0 = 0, g.x1 = 40;
    // Two stops at 0.5 make a hard change at x = 20: opaque to the left, transparent to the right.
    // The shadow takes its colour from the shadow colour and only its alpha from the gradient, so
    // column 10 is full and column 30 empty.
    g.stops = {{0, {255, 0, 0, 255}}, {0.5, {255, 0, 0, 255}}, {0.5, {255, 0, 0, 0}}, {1, {255, 0, 0, 0}}};
    DecodedImage r = makeRaster(40, 10);
    fillPathGradientShadow(r, std::vector{rect(0, 0, 40, 5)}, PathFillRule::NonZero, g, {0, 0, 0, 255}, 0, {},
                           PathCompositeOp::SourceOver, 0, 5);
    EXPECT_EQ(channel(r, 10, 7, 3), 255);
    EXPECT_EQ(channel(r, 30, 7, 3), 0);
    PathGradient none = g;
    none.opacity = 0;
    EXPECT_FALSE(fillPathGradientShadow(r, std::vector{rect(0, 0, 40, 5)}, PathFillRule::NonZero, none,
                                        {0, 0, 0, 255}, 0, {}, PathCompositeOp::SourceOver, 0, 5));
}

TEST(MaskShadow, OffsetsBlurAndCache) {
    const std::vector<std::uint8_t> mask{255, 128, 64, 0};
    DecodedImage r = makeRaster(10, 10);
    EXPECT_TRUE(blitPathAlphaMaskShadow(r, mask, 2, 2, 1, 1, {0, 0, 0, 255}, 0, {},
                                        PathCompositeOp::SourceOver, 3, 4));
    // Place (1, 1) and offset (3, 4) add up, so the mask's first value lands at (4, 5), the second
    // to its right and the third below it.
    EXPECT_EQ(channel(r, 4, 5, 3), 255);
    EXPECT_EQ(channel(r, 5, 5, 3), 128);
    EXPECT_EQ(channel(r, 4, 6, 3), 64);
    DecodedImage half = makeRaster(10, 10);
    blitPathAlphaMaskShadow(half, mask, 2, 2, 1, 1, {0, 0, 0, 255}, 0, {}, PathCompositeOp::SourceOver, 0.5,
                            0);
    // Moved by half a pixel, column 2 takes half of each neighbour: (255 + 128) / 2 = 191.5, which
    // rounds up to 192.
    EXPECT_EQ(channel(half, 2, 1, 3), std::uint8_t(std::llround((255 + 128) / 2.0)));
    std::vector<std::uint8_t> big(20 * 20, 0);
    big[10 * 20 + 10] = 255;
    DecodedImage b128 = makeRaster(400, 400), b200 = makeRaster(400, 400), b0 = makeRaster(40, 40),
                 b1 = makeRaster(40, 40);
    blitPathAlphaMaskShadow(b128, big, 20, 20, 190, 190, {0, 0, 0, 255}, 128, {}, PathCompositeOp::SourceOver,
                            0, 0);
    blitPathAlphaMaskShadow(b200, big, 20, 20, 190, 190, {0, 0, 0, 255}, 200, {}, PathCompositeOp::SourceOver,
                            0, 0);
    EXPECT_EQ(b128.pixels, b200.pixels);
    blitPathAlphaMaskShadow(b0, big, 20, 20, 10, 10, {0, 0, 0, 255}, 0, {}, PathCompositeOp::SourceOver, 0,
                            0);
    blitPathAlphaMaskShadow(b1, big, 20, 20, 10, 10, {0, 0, 0, 255}, 1, {}, PathCompositeOp::SourceOver, 0,
                            0);
    // Blurs 0 and 1 both lead to boxes that reach no pixels on either side, so a blur of 1 must
    // leave the mask as sharp as no blur.
    EXPECT_EQ(b0.pixels, b1.pixels);
    EXPECT_FALSE(blitPathAlphaMaskShadow(r, mask, 2, 2, 1, 1, {0, 0, 0, 255}, 0, {},
                                         PathCompositeOp::SourceOver, 10'000'001, 0));
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  blitPathAlphaMaskShadow(r, mask, 2, 2, 1, 1, {0, 0, 0, 255}, -1, {},
                                          PathCompositeOp::SourceOver, 0, 0);
              }),
              "Shadow blur radius must be nonnegative");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  blitPathAlphaMaskShadow(r, mask, 2, 2, 1, 1, {0, 0, 0, 255}, 1, {},
                                          PathCompositeOp::SourceOver, NaN, 0);
              }),
              "Shadow offset must be finite");

    PathAlphaMaskShadowCache cache;
    DecodedImage c1 = makeRaster(10, 10), c2 = makeRaster(10, 10), plain = makeRaster(10, 10);
    blitPathAlphaMaskShadow(c1, mask, 2, 2, 3, 3, {0, 0, 0, 255}, 4, {}, PathCompositeOp::SourceOver, 1, 1,
                            &cache);
    blitPathAlphaMaskShadow(c2, mask, 2, 2, 3, 3, {0, 0, 0, 255}, 4, {}, PathCompositeOp::SourceOver, 1, 1,
                            &cache);
    blitPathAlphaMaskShadow(plain, mask, 2, 2, 3, 3, {0, 0, 0, 255}, 4, {}, PathCompositeOp::SourceOver, 1, 1,
                            nullptr);
    // Three draws but one miss: the second is served from the cache, and the third was given no
    // cache and so can't count. All three must look the same.
    EXPECT_EQ(cache.misses, 1u);
    EXPECT_EQ(c1.pixels, c2.pixels);
    EXPECT_EQ(c1.pixels, plain.pixels);
    // Each pass uses a mask with a different value, so none can be found in the cache. With the
    // earlier shadow that makes 34 distinct entries, of which only 32 may be kept. Clearing also
    // sets the miss count back to 0.
    for (int i = 0; i < 33; ++i) {
        const std::vector<std::uint8_t> m{std::uint8_t(i + 1)};
        (void)cache.resolve(m, 1, 1, 0, 0, 1, 1, 0);
    }
    EXPECT_EQ(cache.entries.size(), 32u);
    cache.clear();
    EXPECT_EQ(cache.misses, 0u);

    PathGradient g;
    g.x1 = 10;
    g.stops = {{0, {0, 0, 0, 0}}};
    DecodedImage gz = makeRaster(10, 10);
    EXPECT_FALSE(blitPathAlphaMaskGradientShadow(gz, mask, 2, 2, 1, 1, g, {0, 0, 0, 255}, 2, {},
                                                 PathCompositeOp::SourceOver, 1, 1));
}

TEST(ImageShadow, HardShadowsAndLimits) {
    const DecodedImage white = makeRaster(4, 4, rgba(255, 255, 255, 255));
    DecodedImage r = makeRaster(20, 20);
    EXPECT_TRUE(blitPathRasterScaledShadow(r, white, 2, 2, 4, 4, PathSampleFilter::Nearest, {0, 0, 0, 255}, 0,
                                           3, 5, {}, PathCompositeOp::SourceOver));
    // The 4 by 4 picture at (2, 2) moves by (3, 5) and fills columns 5 to 8 and rows 7 to 10.
    // White pixels cast a black shadow, because only their alpha counts.
    EXPECT_EQ(pixel(r, 5, 7), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(r, 8, 10), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(r, 9, 10), 0u);
    // Drawn off the raster, the shadow can still land on it.
    DecodedImage off = makeRaster(20, 20);
    // The picture itself spans columns -30 to -27 and is invisible, but the offset of 32 brings
    // its shadow to columns 2 to 5. The shadow must not be dropped because the picture is off the
    // raster.
    EXPECT_TRUE(blitPathRasterScaledShadow(off, white, -30, 2, 4, 4, PathSampleFilter::Nearest,
                                           {0, 0, 0, 255}, 2, 32, 0, {}, PathCompositeOp::SourceOver));
    EXPECT_GT(channel(off, 3, 4, 3), 0);
    EXPECT_FALSE(blitPathRasterScaledShadow(r, white, 2, 2, 4, 4, PathSampleFilter::Nearest, {0, 0, 0, 0}, 0,
                                            3, 5, {}, PathCompositeOp::SourceOver));
    EXPECT_FALSE(blitPathRasterScaledShadow(r, white, 2, 2, 4, 4, PathSampleFilter::Nearest, {0, 0, 0, 255},
                                            0, 20'000'000, 5, {}, PathCompositeOp::SourceOver));
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  blitPathRasterScaledShadow(r, white, 2, 2, 4, 4, PathSampleFilter::Nearest, {0, 0, 0, 255},
                                             0, Inf, 5, {}, PathCompositeOp::SourceOver);
              }),
              "Shadow offset must be finite");
    const DecodedImage clear = makeRaster(4, 4);
    DecodedImage none = makeRaster(20, 20);
    // A picture without any alpha casts no shadow, so the call reports no change despite a valid
    // matrix, colour and blur.
    EXPECT_FALSE(blitPathRasterAffineShadow(none, clear, {1, 0.5, 0, 1, 3, 3}, 0, 0, 4, 4,
                                            PathSampleFilter::Nearest, {0, 0, 0, 255}, 2, 1, 1, {},
                                            PathCompositeOp::SourceOver));
    DecodedImage aff = makeRaster(20, 20);
    EXPECT_TRUE(blitPathRasterAffineShadow(aff, white, {-1, 0, 0, 1, 8, 2}, 0, 0, 4, 4,
                                           PathSampleFilter::Nearest, {0, 0, 0, 255}, 0, 2, 2, {},
                                           PathCompositeOp::SourceOver));
    // The mirrored picture fills columns 4 to 7 from row 2 on; moved by (2, 2), its top left pixel
    // is (6, 4).
    EXPECT_EQ(pixel(aff, 6, 4), rgba(0, 0, 0, 255));
}

} // namespace
} // namespace tovarin::dom_core::detail
