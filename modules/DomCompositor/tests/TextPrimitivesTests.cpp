// The text key, colour packing, probe fields, churn keys, the canvas text answer reader and the text
// stroke mask (against a direct evaluation of the soft dilation minus erosion).
#include "Text/CompositorText.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

using namespace tovarin::dom_compositor::detail;
using tovarin::dom_core::CssColor;
using tovarin::dom_core::TextRunStyle;

// Pins exact results of text helpers that need no font and no device, with a small group of tests
// for each helper. Tests start from a plain builder such as baseKey, runRecord or rasterOf and
// change a field or two, so a failure points at that field. putU32 and putGlyph assemble the
// packed bytes that readCanvasTextAnswer parses. referenceStroke recomputes the stroke mask
// slowly, as the yardstick for strokeTextMask, which rewrites its raster in place. No state passes
// from one test to the next.
TextKey baseKey() {
    return TextKey{"abc", TextRunStyle{}, "", 2.0, std::nullopt, false, 0.0};
}

TEST(TextKey, FieldsDecideEqualityAndHash) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must stay free of captures.
        void (*change)(TextKey&);
        bool equal;
    };
    const Case cases[] = {
        {"same", [](TextKey&) {}, true},
        {"negative zero scale", [](TextKey& k) { k.scale = 0.0; }, false},
        {"stroke width", [](TextKey& k) { k.strokeWidth = 1.0; }, false},
        {"paragraph source", [](TextKey& k) { k.paragraphSource = "{}"; }, false},
        {"colour present", [](TextKey& k) { k.color = 255u; }, false},
        {"shadow", [](TextKey& k) { k.shadow = true; }, false},
        {"line height normal", [](TextKey& k) { k.style.lineHeightNormal = true; }, false},
        {"alignment", [](TextKey& k) { k.style.align = 1; }, false},
        {"family", [](TextKey& k) { k.style.fontFamily = "serif"; }, false},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh key, so one change can't carry over into the next.
        TextKey changed = baseKey();
        c.change(changed);
        EXPECT_EQ(TextKeyEqual{}(baseKey(), changed), c.equal) << c.name;
        // Hashes are compared for equal keys only: unequal keys may collide, and that would not be
        // an error.
        if (c.equal) {
            EXPECT_EQ(TextKeyHash{}(baseKey()), TextKeyHash{}(changed)) << c.name;
        }
    }
    TextKey positive = baseKey();
    TextKey negative = baseKey();
    // 0.0 and -0.0 compare equal but differ in their sign bit. A hash taken straight from the bits
    // would put equal keys in different buckets, so the hash has to treat both zeros alike.
    positive.strokeWidth = 0.0;
    negative.strokeWidth = -0.0;
    EXPECT_TRUE(TextKeyEqual{}(positive, negative));
    EXPECT_EQ(TextKeyHash{}(positive), TextKeyHash{}(negative));
    TextKey nan = baseKey();
    // NaN is unequal even to itself, so an entry stored under such a key could not be found again.
    nan.scale = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(TextKeyEqual{}(nan, nan));
}

TEST(TextKey, BorrowedLookupFindsOwnedKey) {
    TextMap<int> map;
    map.emplace(baseKey(), 7);
    const TextRunStyle style;
    // The lookup takes the address of the style, so the style must outlive it. The entry is found
    // only if a lookup hashes and compares like the owned key with the same values.
    const TextLookup lookup{"abc", &style, "", 2.0, std::nullopt, false, 0.0};
    ASSERT_NE(map.find(lookup), map.end());
    EXPECT_EQ(map.find(lookup)->second, 7);
}

TEST(TextColour, PacksClampedRoundedChannels) {
    // Red sits in the highest byte and alpha in the lowest. 0.5 × 255 = 127.5 rounds up to 0x80,
    // and alpha 2.0 clamps to 0xFF.
    EXPECT_EQ(textForegroundRgba(CssColor{1.0, 0.5, 0.0, 2.0}), 0xFF8000FFu);
    EXPECT_EQ(textForegroundRgba(CssColor{0.0, 0.0, 0.0, 1.0}), 0x000000FFu);
    // -1.0 clamps to 00, 0.2 × 255 = 51 gives 0x33, and alpha 0 leaves the colour channels as they
    // are: nothing is premultiplied.
    EXPECT_EQ(textForegroundRgba(CssColor{-1.0, 0.2, 1.0, 0.0}), 0x0033FF00u);
    try {
        (void)textForegroundRgba(CssColor{0.0, std::numeric_limits<double>::infinity(), 0.0, 1.0});
        // Reached only if nothing was thrown: infinity must be refused, not clamped as 2.0 is.
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DOM text colour is not finite");
    }
}

TEST(TextProbe, BoundsTheFieldAndMasksControlBytes) {
    // The limit is 96 bytes. One byte more gives 99, three above the limit, while exactly 96 come
    // back unchanged.
    EXPECT_EQ(boundedTextProbeField(std::string(97, 'a')).size(), 99u);
    EXPECT_EQ(boundedTextProbeField(std::string(96, 'a')), std::string(96, 'a'));
    // Tab and 0x7f each become a question mark. Bytes from 0x80 up pass through, so the two-byte
    // UTF-8 character stays whole.
    EXPECT_EQ(boundedTextProbeField("a\tb\x7f\xc3\xa9"), "a?b?\xc3\xa9");
}

TEST(TextProbe, SwitchIsOnForAnyValueButEmptyAndZero) {
    EXPECT_FALSE(textGlyphProbeSwitch(nullptr));
    EXPECT_FALSE(textGlyphProbeSwitch(""));
    EXPECT_FALSE(textGlyphProbeSwitch("0"));
    // The value is matched as text, not read as a number or a word: "00" and "false" both switch
    // the probe on.
    EXPECT_TRUE(textGlyphProbeSwitch("00"));
    EXPECT_TRUE(textGlyphProbeSwitch("false"));
}

TEST(TextChurn, KeysCutAtFortyEightCharactersAndEscape) {
    const std::string sixty(60, 'x');
    // A key is the kind, the size with one decimal and the text, joined by bars. 60 characters are
    // cut to 48 and marked with three dots.
    EXPECT_EQ(TextChurnLog::keyOf("raster", sixty, 16.0), "raster|16.0|" + std::string(48, 'x') + "...");
    // 12.25 is exact in binary, so one decimal is a tie and goes to the even digit, 12.2. Quotes
    // and backslashes gain a backslash, and a newline turns into a space, which keeps the key on
    // one line.
    EXPECT_EQ(TextChurnLog::keyOf("measure", "a\"b\\c\nd", 12.25), "measure|12.2|a\\\"b\\\\c d");
    // A two-byte character counts once: 48 of them fit whole.
    std::string accents;
    for (int i = 0; i < 50; ++i) {
        accents += "\xc3\xa9";
    }
    // 48 characters of two bytes make 96 bytes. Counting bytes instead would stop after 24
    // characters.
    const std::string key = TextChurnLog::keyOf("raster", accents, 1.0);
    EXPECT_EQ(key, "raster|1.0|" + accents.substr(0, 96) + "...");
}

TEST(TextChurn, CountsAtMost512KeysAndDropsTheRest) {
    TextChurnLog log(true);
    // 600 different texts against room for 512: the last 88 are dropped.
    for (int i = 0; i < 600; ++i) {
        log.note("raster", "text " + std::to_string(i), 16.0);
    }
    // This key was stored early on, so it still counts although the log is full. Misses are
    // therefore 512 + 1 = 513, and the 88 dropped notes are not among them.
    log.note("raster", "text 3", 16.0);
    EXPECT_EQ(log.distinct(), 512u);
    EXPECT_EQ(log.dropped(), 88u);
    EXPECT_EQ(log.misses(), 513u);
    // A log built with false ignores notes altogether.
    TextChurnLog off(false);
    off.note("raster", "x", 1.0);
    EXPECT_EQ(off.distinct(), 0u);
}

// --- Replacement paragraph fragments --------------------------------------------------------

TEST(ReplacementFragment, LargestOverlapThenNearestStartThenEarliest) {
    using tovarin::dom_core::ParagraphLayoutFragment;
    auto text = [](std::uint64_t start, std::uint64_t end) {
        ParagraphLayoutFragment f;
        f.start = start;
        f.end = end;
        return f;
    };
    // A fragment of kind 1 is passed over even where it covers the target, as 0 to 30 covers 20 to
    // 25 below. It still takes up a place in the list, so the returned index counts it; when it is
    // alone there is no answer.
    auto box = text(0, 30);
    box.kind = 1;
    EXPECT_EQ(replacementFragment({text(0, 12), text(12, 30)}, 10, 20), 1u);   // overlap 8 against 2
    // The starts 0 and 8 lie 20 and 12 away from 20, so index 2 wins.
    EXPECT_EQ(replacementFragment({box, text(0, 5), text(8, 9)}, 20, 25), 2u); // no overlap: nearest start
    // An empty target overlaps nothing. The starts lie 12 and 2 away from 12, which picks the
    // second.
    EXPECT_EQ(replacementFragment({text(0, 10), text(14, 24)}, 12, 12), 1u);   // empty target: nearest start
    EXPECT_EQ(replacementFragment({text(4, 6), text(4, 6)}, 4, 6), 0u);        // a full tie: the earliest
    EXPECT_EQ(replacementFragment({box}, 0, 4), std::nullopt);
}

// --- Canvas text answers ---------------------------------------------------------------------

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Lowest byte first, by shifting, so the bytes are the same whatever the host's byte order.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void putGlyph(std::vector<std::uint8_t>& out, std::int32_t x, std::int32_t y, std::uint32_t w,
              std::uint32_t h, std::uint32_t colour) {
    // The cast keeps the two's complement bits of a negative position: -2 is written as
    // 0xFFFFFFFE.
    putU32(out, static_cast<std::uint32_t>(x));
    putU32(out, static_cast<std::uint32_t>(y));
    putU32(out, w);
    putU32(out, h);
    putU32(out, colour);
    // Five words make a 20-byte header. The planes follow: one coverage byte per pixel, plus four
    // colour bytes when the flag is set. A 2 × 2 colour glyph thus adds 4 + 16 = 20 bytes.
    out.insert(out.end(), std::size_t(w) * h * (colour ? 5 : 1), 0x7f);
}

// The raster box runs from x -2 to 18 and from y -10 to 2, and pieces have to lie inside it. The
// width of 30 differs from the raster width of 20 on purpose, so that a mix-up of the two shows.
UiCanvasTextRaster runRecord(std::uint32_t pieces) {
    UiCanvasTextRaster record{};
    record.width = 30.0;
    record.left = -2;
    record.top = -10;
    record.raster_width = 20;
    record.raster_height = 12;
    record.piece_count = pieces;
    return record;
}

TEST(CanvasTextAnswer, ReadsGlyphPiecesThroughOffsets) {
    std::vector<std::uint8_t> packed;
    putGlyph(packed, -2, -10, 3, 4, 0);
    putGlyph(packed, 10, -5, 2, 2, 1);
    UiCanvasTextRaster record = runRecord(2);
    record.has_colour = 1;
    const auto result = readCanvasTextAnswer(record, packed);
    ASSERT_TRUE(result.available);
    ASSERT_EQ(result.glyphs.size(), 2u);
    // Offsets count from the start of the packed bytes, and the first coverage plane follows its
    // 20-byte header. A glyph without a colour plane reports colour offset 0.
    EXPECT_EQ(result.glyphs[0].coverageOffset, 20u);
    EXPECT_EQ(result.glyphs[0].colorOffset, 0u);
    // The first piece takes 20 header bytes and 3 × 4 = 12 coverage bytes, so the second starts at
    // 32. Its coverage is at 52 and its colour, after 2 × 2 coverage bytes, at 56.
    const std::uint64_t second = 20 + 12;
    EXPECT_EQ(result.glyphs[1].coverageOffset, second + 20);
    EXPECT_EQ(result.glyphs[1].colorOffset, second + 24);
    EXPECT_EQ(result.originX, -2);
    EXPECT_EQ(result.run.width, 20u);
    EXPECT_EQ(result.run.metrics.width, 30.0);
    EXPECT_TRUE(result.hasColor);
}

TEST(CanvasTextAnswer, RefusesMalformedAnswersWhole) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packed;
        UiCanvasTextRaster record;
        bool available;
    };
    std::vector<std::uint8_t> one;
    putGlyph(one, 0, 0, 2, 2, 0);
    std::vector<std::uint8_t> trailing = one;
    trailing.push_back(0);
    std::vector<std::uint8_t> pastRight;
    putGlyph(pastRight, 17, 0, 2, 2, 0); // 17 + 2 = 19 > -2 + 20
    std::vector<std::uint8_t> edge;
    // 16 + 2 = 18 is exactly the right edge, -2 + 20, and is still allowed.
    putGlyph(edge, 16, 0, 2, 2, 0);
    // The header still promises 2 × 2 pixels, but the last coverage byte is gone.
    std::vector<std::uint8_t> cut(one.begin(), one.end() - 1);
    // A record with no pieces and no area is a valid answer when no bytes come with it.
    UiCanvasTextRaster empty{};
    UiCanvasTextRaster noArea = runRecord(1);
    noArea.raster_width = 0;
    const Case cases[] = {
        {"one glyph", one, runRecord(1), true},
        {"trailing byte", trailing, runRecord(1), false},
        {"past the right edge by one", pastRight, runRecord(1), false},
        {"at the right edge", edge, runRecord(1), true},
        {"cut planes", cut, runRecord(1), false},
        {"no glyph and no bytes", {}, empty, true},
        {"bytes without glyphs", one, empty, false},
        {"glyphs without area", one, noArea, false},
    };
    for (const Case& c : cases) {
        const auto result = readCanvasTextAnswer(c.record, c.packed);
        EXPECT_EQ(result.available, c.available) << c.name;
        if (!c.available) {
            // A refused answer must equal a default result, so glyphs read before the error can't
            // leak out.
            EXPECT_EQ(result, tovarin::dom_core::CanvasTextRasterResult{}) << c.name;
        }
    }
}

// --- Text stroke mask ----------------------------------------------------------------------

RasterizedText rasterOf(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> coverage) {
    RasterizedText raster;
    raster.width = width;
    raster.height = height;
    raster.coverage = std::move(coverage);
    raster.left = 0.0;
    raster.top = 0.0;
    return raster;
}

// D - E by definition: every tap of the soft disc, no sliding windows.
std::vector<std::uint8_t> referenceStroke(const RasterizedText& in, double r) {
    // A tap has full weight up to distance r and fades to nothing at r + 1. For r = 1.7 the reach
    // is 2.7 and R is 3, the margin added on each side.
    const double reach = r + 1.0;
    const int R = static_cast<int>(std::ceil(reach));
    const int W = static_cast<int>(in.width) + 2 * R;
    const int H = static_cast<int>(in.height) + 2 * R;
    auto source = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= int(in.width) || y >= int(in.height)) {
            return 0.0;
        }
        const std::size_t at = std::size_t(y) * in.width + x;
        // Alpha is the fourth byte of each colour pixel. An empty colour plane counts as alpha 0.
        const double alpha = in.color.empty() ? 0.0 : in.color[at * 4 + 3] / 255.0;
        return std::min(in.coverage[at] / 255.0 + alpha, 1.0);
    };
    std::vector<std::uint8_t> out(std::size_t(W) * H);
    for (int oy = 0; oy < H; ++oy) {
        for (int ox = 0; ox < W; ++ox) {
            double d = 0.0;
            // D starts at the bottom of the range and E at the top, so any tap can only raise D or
            // lower E.
            double e = 1.0;
            for (int dy = -R; dy <= R; ++dy) {
                for (int dx = -R; dx <= R; ++dx) {
                    // With r = 1.5 a tap two pixels away weighs 2.5 - 2 = 0.5.
                    const double w = std::clamp(reach - std::hypot(double(dx), double(dy)), 0.0, 1.0);
                    if (!(w > 0.0)) {
                        continue;
                    }
                    const double s = source(ox - R + dx, oy - R + dy);
                    // A tap of weight 1 passes the source through unchanged. At weight 0.5 a full
                    // pixel lifts D only to 0.5, and an empty one lowers E only to 0.5.
                    d = std::max(d, s + w - 1.0);
                    e = std::min(e, s + 1.0 - w);
                }
            }
            out[std::size_t(oy) * W + ox] =
                static_cast<std::uint8_t>(std::round(std::clamp(d - e, 0.0, 1.0) * 255.0));
        }
    }
    return out;
}

TEST(TextStrokeMask, RefusesRadiiOutsideTheBudget) {
    // NaN needs its own case, because it fails every ordered comparison and would slip past a
    // check such as radius <= 0.
    for (const double radius : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 4096.5,
                                std::numeric_limits<double>::infinity()}) {
        RasterizedText raster = rasterOf(2, 2, std::vector<std::uint8_t>(4, 255));
        try {
            strokeTextMask(raster, radius);
            FAIL() << radius;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Text stroke radius is outside the raster budget");
        }
        EXPECT_EQ(raster.width, 2u);
    }
    RasterizedText largest = rasterOf(1, 1, {255});
    // The output would be 1 + 2 × 4097 = 8195 pixels a side, so the size budget refuses it with
    // another exception type.
    EXPECT_THROW(strokeTextMask(largest, 4096.0), std::length_error); // passes the radius check
    // No coverage is supplied for the stated size, so the budget has to be checked before any
    // pixel is read.
    RasterizedText wide = rasterOf(4100, 4100, {});
    try {
        strokeTextMask(wide, 1.0);
        FAIL();
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "Text stroke exceeds the raster budget");
    }
    // A refused call must leave the raster as it was.
    EXPECT_EQ(wide.width, 4100u);
}

TEST(TextStrokeMask, GrowsByTheKernelReachAndKeepsZerosZero) {
    RasterizedText raster = rasterOf(10, 10, std::vector<std::uint8_t>(100, 0));
    raster.left = 3.0;
    raster.top = -4.0;
    raster.baseline = 7.0;
    raster.color.assign(400, 0);
    // Radius 1 reaches 2 pixels, so each side grows from 10 to 14 and the origin moves from (3,
    // -4) to (1, -6). The baseline stays, the colour plane is dropped, and all 14 × 14 = 196
    // pixels remain zero.
    strokeTextMask(raster, 1.0);
    EXPECT_EQ(raster.width, 14u);
    EXPECT_EQ(raster.height, 14u);
    EXPECT_EQ(raster.left, 1.0);
    EXPECT_EQ(raster.top, -6.0);
    EXPECT_EQ(raster.baseline, 7.0);
    EXPECT_TRUE(raster.color.empty());
    EXPECT_EQ(std::count(raster.coverage.begin(), raster.coverage.end(), 0), 196);
}

TEST(TextStrokeMask, BandFollowsTheEdgesOfAFilledArea) {
    // A 20 × 20 filled square: a band along its edges, nothing deep inside it.
    RasterizedText raster = rasterOf(20, 20, std::vector<std::uint8_t>(400, 255));
    strokeTextMask(raster, 1.5);
    const int R = 3;
    // Source pixel (10, 10) is too far from any empty pixel for the 2.5 reach, so D and E are both
    // 1 and cancel out.
    EXPECT_EQ(raster.coverage[std::size_t(R + 10) * raster.width + (R + 10)], 0);
    // The empty pixel just outside is one away and has full weight, so E falls to 0 while D is 1.
    EXPECT_EQ(raster.coverage[std::size_t(R + 10) * raster.width + R], 255); // on the left edge
    // The corner maps to source (-3, -3), about 4.24 from the nearest filled pixel and so beyond
    // the reach.
    EXPECT_EQ(raster.coverage[0], 0);
}

TEST(TextStrokeMask, MatchesTheDirectEvaluation) {
    // The fixed seed gives the same coverage on every run, so a mismatch can be repeated.
    std::mt19937 random(7);
    for (const double radius : {0.4, 1.0, 1.7, 2.5, 4.0}) {
        // Unequal sides, so swapping width and height would show.
        std::vector<std::uint8_t> coverage(17 * 11);
        for (auto& c : coverage) {
            // Extra zeros leave real holes, where the erosion term has something to bite on.
            c = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random() % 256);
        }
        RasterizedText raster = rasterOf(17, 11, coverage);
        raster.color.assign(17 * 11 * 4, 0);
        for (std::size_t i = 0; i < raster.color.size(); i += 4 * 5) {
            raster.color[i + 3] = 200; // colour alpha adds to the source
        }
        // Must come before the call below, which overwrites coverage and size and clears the
        // colour plane.
        const std::vector<std::uint8_t> expected = referenceStroke(raster, radius);
        strokeTextMask(raster, radius);
        ASSERT_EQ(raster.coverage.size(), expected.size()) << radius;
        EXPECT_EQ(raster.coverage, expected) << radius;
    }
}

} // namespace
