// SVG command streams read record by record: what is accepted, what is refused with which text, the
// scratch budget of the replay and its opacity layers.

#include "Canvas2d/SvgCommandStream.h"
#include "Canvas2d/SvgReplay.h"
#include "RasterTestSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;
using Stream = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Joins the parts in the order given, with no marker between records: the reader finds where each
// record ends from its opcode, so a part with too few or too many values shifts the meaning of
// whatever follows it.
Stream concat(std::initializer_list<Stream> parts) {
    Stream out;
    for (const Stream& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Stream kIdentity{1, 1, 0, 0, 1, 0, 0};
// A 10 × 10 square at (5, 5), begun afresh.
const Stream kSquare{2, 3, 5, 5, 4, 15, 5, 4, 15, 15, 4, 5, 15, 9};
// Opcode 10 is a solid fill: the rule, then red, green, blue and alpha in the range 0 to 1. It
// paints the current path, so it has to come after one, and draws nothing on an empty path.
const Stream kRedFill{10, 0, 1, 0, 0, 1};

// Gradient block: linear (0,0) → (20,0), identity transform, the given stops.
Stream linearBlock(std::initializer_list<double> stops, double count) {
    // The order is kind, spread, x0, y0, r0, x1, y1, r1, six transform values and the stop count,
    // 15 numbers in all, then five per stop: offset and colour. The count is passed apart from the
    // stops so that a case can announce 257 stops, or two where fewer values follow, and reach the
    // count and truncation checks.
    Stream block{0, 0, 0, 0, 0, 20, 0, 0, 1, 0, 0, 1, 0, 0, count};
    block.insert(block.end(), stops.begin(), stops.end());
    return block;
}

// A text record of one scalar 'A' in family 'x'.
Stream textRecord(std::initializer_list<std::pair<std::size_t, double>> overrides = {}) {
    // Override indices count from the header's first value, not from the opcode 17 put in front of
    // it: 0 is x, 2 the size, 3 the weight, 4 the style, 7 the oblique angle, 9 the anchor, 10 the
    // baseline, 14 and 15 the numbers of text and family scalars. A change of the layout moves the
    // index in each text case below.
    Stream header{5, 15, 10, 400, 0, 0, 100, 0, 0, 0, 0, 6, 8, 2, 1, 1};
    for (auto [i, v] : overrides)
        header[i] = v;
    Stream out{17};
    out.insert(out.end(), header.begin(), header.end());
    out.push_back('A');
    out.push_back('x');
    return out;
}

// Drops the 'A' and the 'x' but leaves both counts at 1, so a caller has to append exactly two
// scalars of its own, the text first and the family second, to get past the length check and have
// the scalars themselves judged.
Stream textHeaderOnly() {
    Stream record = textRecord();
    record.resize(record.size() - 2);
    return record;
}

// Gives the text of the runtime_error that a replay on a blank raster throws; for an accepted
// stream the answer is "no exception", which the budget tests compare against. The budget is in
// bytes.
std::string replayError(const Stream& stream, std::uint32_t w = 20, std::uint32_t h = 20,
                        unsigned long budget = kSvgDefaultScratchBudget) {
    DecodedImage image = makeRaster(w, h);
    return messageOf<std::runtime_error>([&] { renderSvgCommandStream(image, stream, budget, nullptr, nullptr); });
}

// For streams expected to be accepted: an exception is not caught here and fails the calling test.
// The raster starts at fill, by default 0, which is fully transparent, so any alpha found
// afterwards was drawn by the stream.
DecodedImage replay(const Stream& stream, std::uint32_t w = 20, std::uint32_t h = 20, std::uint32_t fill = 0) {
    DecodedImage image = makeRaster(w, h, fill);
    renderSvgCommandStream(image, stream, kSvgDefaultScratchBudget, nullptr, nullptr);
    return image;
}

// The stream is held by value because most cases build theirs from temporaries with concat.
struct RefusalCase {
    const char* name;
    Stream stream;
    const char* message;
};

TEST(SvgCommandStream, RefusesMalformedRecordsWithTheirTexts) {
    // Each stream is valid up to the one thing its name tells, since the first failure decides the
    // text. Neighbouring faults can differ in it: {16, 1} lacks its offset and is truncated, while
    // {16, 3, 0, 1, 1} announces three lengths, holds two and is a malformed dash block. A dash
    // has to be taken by a stroke before the stream ends, so the one followed only by a fill is
    // refused too.
    const std::vector<RefusalCase> cases = {
        {"fractional opcode", {3.5, 0, 0}, "SVG command stream opcode is unknown"},
        {"opcode 0", {0}, "SVG command stream opcode is unknown"},
        {"opcode 20", {20}, "SVG command stream opcode is unknown"},
        {"opcode NaN", {kNaN}, "SVG command stream opcode is unknown"},
        {"negative opcode", {-1}, "SVG command stream opcode is unknown"},
        {"transform short", {1, 1, 0, 0, 1, 0}, "SVG command stream is truncated"},
        {"move short", {2, 3, 1}, "SVG command stream is truncated"},
        {"cubic short", {2, 3, 0, 0, 5, 1, 1, 2, 2, 3}, "SVG command stream is truncated"},
        {"fill short", {2, 10, 0, 1, 0, 0}, "SVG command stream is truncated"},
        {"stroke short", {2, 11, 1, 0, 0, 4, 0, 0, 0}, "SVG command stream is truncated"},
        {"pop short", {14, 15}, "SVG command stream is truncated"},
        {"transform NaN", {1, 1, 0, 0, kNaN, 0, 0}, "SVG command stream value is not finite"},
        {"transform infinite", {1, 1, 0, 0, 1, kInf, 0}, "SVG command stream value is not finite"},
        {"fill colour NaN", concat({kSquare, {10, 0, 1, kNaN, 0, 1}}),
         "SVG command stream colour channel is not finite"},
        {"stroke colour infinite", concat({kSquare, {11, 1, 0, 0, 4, 0, 0, 0, kInf}}),
         "SVG command stream colour channel is not finite"},
        {"gradient fill rule 2", concat({kSquare, {12, 2, 1}, linearBlock({}, 0)}),
         "SVG gradient fill arguments are invalid"},
        {"gradient fill opacity 1.5", concat({kSquare, {12, 0, 1.5}, linearBlock({}, 0)}),
         "SVG gradient fill arguments are invalid"},
        {"gradient fill opacity NaN", concat({kSquare, {12, 0, kNaN}, linearBlock({}, 0)}),
         "SVG gradient fill arguments are invalid"},
        {"gradient stroke cap 7", concat({kSquare, {13, 1, 7, 0, 4, 1}, linearBlock({}, 0)}),
         "SVG gradient stroke arguments are invalid"},
        {"gradient stroke join 2", concat({kSquare, {13, 1, 0, 2, 4, 1}, linearBlock({}, 0)}),
         "SVG gradient stroke arguments are invalid"},
        {"gradient stroke negative width", concat({kSquare, {13, -1, 0, 0, 4, 1}, linearBlock({}, 0)}),
         "SVG gradient stroke arguments are invalid"},
        {"gradient stroke negative limit", concat({kSquare, {13, 1, 0, 0, -4, 1}, linearBlock({}, 0)}),
         "SVG gradient stroke arguments are invalid"},
        {"gradient stroke opacity 2", concat({kSquare, {13, 1, 0, 0, 4, 2}, linearBlock({}, 0)}),
         "SVG gradient stroke arguments are invalid"},
        // Record 13 checks its block before its own operands.
        {"gradient stroke block first", concat({kSquare, {13, 1, 7, 0, 4, 1, 5, 0}, Stream(13, 0)}),
         "SVG gradient kind or spread is invalid"},
        {"gradient block NaN", concat({kSquare, {12, 0, 1, 0, 0, 0, 0, 0, 20, kNaN, 0, 1, 0, 0, 1, 0, 0, 0}}),
         "SVG gradient block is not finite"},
        {"gradient block short", concat({kSquare, {12, 0, 1, 0, 0, 0, 0, 0, 20}}),
         "SVG command stream is truncated"},
        {"gradient kind 2", concat({kSquare, {12, 0, 1, 2, 0, 0, 0, 0, 20, 0, 0, 1, 0, 0, 1, 0, 0, 0}}),
         "SVG gradient kind or spread is invalid"},
        {"gradient spread 3", concat({kSquare, {12, 0, 1, 0, 3, 0, 0, 0, 20, 0, 0, 1, 0, 0, 1, 0, 0, 0}}),
         "SVG gradient kind or spread is invalid"},
        {"stop count 257", concat({kSquare, {12, 0, 1}, linearBlock({}, 257)}),
         "SVG gradient stop count is invalid"},
        {"stop count 1.5", concat({kSquare, {12, 0, 1}, linearBlock({}, 1.5)}),
         "SVG gradient stop count is invalid"},
        {"stop count -1", concat({kSquare, {12, 0, 1}, linearBlock({}, -1)}),
         "SVG gradient stop count is invalid"},
        {"stops short", concat({kSquare, {12, 0, 1}, linearBlock({0, 1, 0, 0, 1, 1, 0, 0}, 2)}),
         "SVG command stream is truncated"},
        {"stops unordered",
         concat({kSquare, {12, 0, 1}, linearBlock({0.2, 1, 0, 0, 1, 0.1, 0, 1, 0, 1, 0.5, 0, 0, 1, 1}, 3)}),
         "SVG gradient stops are unordered"},
        {"stop offset above 1", concat({kSquare, {12, 0, 1}, linearBlock({1.5, 1, 0, 0, 1}, 1)}),
         "SVG gradient stops are unordered"},
        {"stop offset NaN", concat({kSquare, {12, 0, 1}, linearBlock({kNaN, 1, 0, 0, 1}, 1)}),
         "SVG gradient stops are unordered"},
        {"stop colour NaN", concat({kSquare, {12, 0, 1}, linearBlock({0, 1, kNaN, 0, 1}, 1)}),
         "SVG command stream colour channel is not finite"},
        {"dash twice", concat({kSquare, {16, 1, 0, 2, 16, 1, 0, 2, 11, 1, 0, 0, 4, 0, 0, 0, 1}}),
         "SVG dash block is malformed"},
        {"dash left pending", concat({kSquare, {16, 1, 0, 2}}), "SVG dash block is malformed"},
        {"dash pending after fill", concat({kSquare, {16, 2, 0, 2, 2}, kRedFill}),
         "SVG dash block is malformed"},
        {"dash count 0", {16, 0, 0}, "SVG dash block is malformed"},
        {"dash count fractional", {16, 1.5, 0, 1, 1}, "SVG dash block is malformed"},
        {"dash count beyond stream", {16, 3, 0, 1, 1}, "SVG dash block is malformed"},
        {"dash offset NaN", {16, 1, kNaN, 1}, "SVG dash block is malformed"},
        {"dash length negative", {16, 2, 0, 1, -1}, "SVG dash block is malformed"},
        {"dash length infinite", {16, 1, 0, kInf}, "SVG dash block is malformed"},
        {"dash record short", {16, 1}, "SVG command stream is truncated"},
        {"pop without push", {15, 1}, "SVG opacity layer is malformed"},
        {"pop alpha 1.5", {14, 15, 1.5}, "SVG opacity layer is malformed"},
        {"pop alpha NaN", {14, 15, kNaN}, "SVG opacity layer is malformed"},
        {"pop alpha negative", {14, 15, -0.5}, "SVG opacity layer is malformed"},
        {"push never closed", {14, 14, 15, 1}, "SVG opacity layer is unclosed"},
        // Limits say "budget": a million dashes along one line is too much stroke work.
        {"dash work",
         {2, 3, 0, 10, 4, 1e6, 10, 16, 2, 0, 0.5, 0.5, 11, 1, 0, 0, 4, 0, 0, 0, 1},
         "svg-dash-work-budget"},
        {"stroke under zero x scale", concat({{1, 0, 0, 0, 1, 0, 0}, kSquare, {11, 1, 0, 0, 4, 0, 0, 0, 1}}),
         "SVG stroke transform is singular"},
        {"gradient stroke under zero scale",
         concat({{1, 0, 0, 0, 0, 0, 0}, kSquare, {13, 1, 0, 0, 4, 1}, linearBlock({}, 0)}),
         "SVG stroke transform is singular"},
        {"text header short", Stream{17, 5, 15, 10, 400, 0, 0, 100, 0, 0, 0, 0, 6, 8, 2, 1},
         "SVG text header is truncated"},
        {"text weight 0", textRecord({{3, 0}}), "SVG text header is invalid"},
        {"text style 1.5", textRecord({{4, 1.5}}), "SVG text header is invalid"},
        {"text oblique without style 2", textRecord({{4, 1}, {7, 20}}), "SVG text header is invalid"},
        {"text family count 0", textRecord({{15, 0}}), "SVG text header is invalid"},
        {"text size 0", textRecord({{2, 0}}), "SVG text header is invalid"},
        {"text size above 4096", textRecord({{2, 4097}}), "SVG text header is invalid"},
        {"text anchor 3", textRecord({{9, 3}}), "SVG text header is invalid"},
        {"text baseline 4", textRecord({{10, 4}}), "SVG text header is invalid"},
        {"text x beyond 1e7", textRecord({{0, 1e7 + 1}}), "SVG text header is invalid"},
        {"text header NaN", textRecord({{12, kNaN}}), "SVG text header is invalid"},
        {"text strings short", textRecord({{14, 2}}), "SVG text strings are truncated"},
        {"text scalar surrogate", concat({textHeaderOnly(), {0xD800, 'x'}}), "SVG text scalar is invalid"},
        {"text scalar beyond unicode", concat({textHeaderOnly(), {'A', 0x110000}}),
         "SVG text scalar is invalid"},
        {"text scalar fractional", concat({textHeaderOnly(), {65.5, 'x'}}), "SVG text scalar is invalid"},
    };
    // The whole text is compared, so rewording a message in the reader means changing it here as
    // well. All cases run on the 20 × 20 raster with the default budget.
    for (const RefusalCase& c : cases)
        EXPECT_EQ(replayError(c.stream), c.message) << c.name;
}

TEST(SvgCommandStream, AcceptedStreamsThatDrawNothing) {
    // These mark the accepting side of the refusals above. Equal offsets count as ordered. A
    // stroke of an empty path still takes the pending dash, or the stream would end with it left
    // over and be refused. Record 11 reads cap 7 and join 9 as defaults, whereas the gradient
    // stroke, record 13, refuses cap 7 and join 2.
    const std::vector<std::pair<const char*, Stream>> cases = {
        {"empty", {}},
        {"transform and begin", {1, 2, 0, 0, 2, 3, 4, 2, 2}},
        {"opcode 17.0 is text, painted by nothing", textRecord()},
        {"layers closed", {14, 14, 15, 0.5, 15, 1}},
        {"equal stop offsets", concat({{12, 0, 1}, linearBlock({0.5, 1, 0, 0, 1, 0.5, 0, 0, 1, 1}, 2)})},
        {"dash taken by a stroke of an empty path", {16, 1, 0, 2, 11, 1, 0, 0, 4, 0, 0, 0, 1}},
        {"fill of an empty path", kRedFill},
        {"gradient without stops", concat({kSquare, {12, 0, 1}, linearBlock({}, 0)})},
        {"dash of zero lengths taken by a stroke of an empty path", {16, 2, 0, 0, 0, 11, 1, 0, 0, 4, 0, 0, 0, 1}},
        {"stroke cap and join out of range read as butt and miter", {11, 1, 7, 9, 4, 0, 0, 0, 1}},
    };
    for (const auto& [name, stream] : cases) {
        const DecodedImage image = replay(stream);
        EXPECT_EQ(image.pixels, makeRaster(20, 20).pixels) << name;
        // Beyond leaving the pixels alone, a replay that paints nothing must not advance the
        // image's revision.
        EXPECT_EQ(image.revision, 0u) << name;
    }
}

TEST(SvgCommandStream, TransformReplacesRatherThanMultiplies) {
    // Scale 2 then translate 10: only the translation holds, so the square lands at (15, 15)–(25, 25).
    const DecodedImage image = replay(concat({{1, 2, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 10, 10}, kSquare, kRedFill}), 40, 40);
    // Scaling first and then moving by 10 would put the square at 20 to 40, and moving first at 30
    // to 50, where this pixel would be empty.
    EXPECT_EQ(pixel(image, 20, 20), rgba(255, 0, 0, 255));
    // With the scale alone the square would cover 10 to 30, so this pixel and the one at 27 would
    // both be red if the second transform were ignored.
    EXPECT_EQ(pixel(image, 12, 12), 0u);
    EXPECT_EQ(pixel(image, 27, 27), 0u);
}

TEST(SvgCommandStream, FillRuleTwoFillsNonzeroAndCapSevenStrokesButt) {
    // Two nested squares in the same direction: the inner one is filled under nonzero, a hole
    // under even-odd.
    const Stream nested{2, 3, 2, 2, 4, 18, 2, 4, 18, 18, 4, 2, 18, 9, 3, 6, 6, 4, 14, 6, 4, 14, 14, 4, 6, 14, 9};
    // The inner square lies inside both outlines, so its winding number is 2: nonzero fills it and
    // even-odd leaves it out. Only that region tells the rules apart, which is why the pixel
    // checked is the centre.
    const DecodedImage rule2 = replay(concat({nested, {10, 2, 0, 0, 1, 1}}));
    const DecodedImage rule0 = replay(concat({nested, {10, 0, 0, 0, 1, 1}}));
    const DecodedImage rule1 = replay(concat({nested, {10, 1, 0, 0, 1, 1}}));
    EXPECT_EQ(rule2.pixels, rule0.pixels);
    EXPECT_EQ(pixel(rule0, 10, 10), rgba(0, 0, 255, 255));
    EXPECT_EQ(pixel(rule1, 10, 10), 0u);

    const Stream line{2, 3, 5, 10, 4, 15, 10};
    const DecodedImage cap7 = replay(concat({line, {11, 4, 7, 0, 4, 0, 0, 0, 1}}));
    const DecodedImage butt = replay(concat({line, {11, 4, 0, 0, 4, 0, 0, 0, 1}}));
    const DecodedImage square = replay(concat({line, {11, 4, 2, 0, 4, 0, 0, 0, 1}}));
    EXPECT_EQ(cap7.pixels, butt.pixels);
    EXPECT_EQ(channel(butt, 3, 10, 3), 0);
    // Half the width of 4 is 2, so a square cap starts the stroke at x = 3 instead of 5 and covers
    // pixel 3 completely, while a butt cap leaves it empty.
    EXPECT_EQ(channel(square, 3, 10, 3), 255);
}

TEST(SvgCommandStream, BevelIsMiterJoinWithLimitZero) {
    // A right-angle corner at (10, 10) stroked 6 wide: the miter fills the outer corner square,
    // the bevel cuts it diagonally.
    const Stream corner{2, 3, 10, 18, 4, 10, 10, 4, 18, 10};
    const DecodedImage miter = replay(concat({corner, {11, 6, 0, 0, 4, 0, 0, 0, 1}}));
    // Only the limit differs from the stroke above. A right angle has a miter ratio of √2, about
    // 1.41, which is within 4 but beyond 0, so the join falls back to a bevel.
    const DecodedImage bevel = replay(concat({corner, {11, 6, 0, 0, 0, 0, 0, 0, 1}}));
    // Half the width is 3, which puts the outer corner at (7, 7). The bevel runs from (7, 10) to
    // (10, 7), along x + y = 17: pixel (7, 7) reaches only to a sum of 16 and is cut off, while
    // pixel (9, 9) starts at 18 and stays covered.
    EXPECT_EQ(channel(miter, 7, 7, 3), 255);
    EXPECT_EQ(channel(bevel, 7, 7, 3), 0);
    EXPECT_EQ(channel(bevel, 9, 9, 3), 255);
}

TEST(SvgCommandStream, DashWaitsForTheNextStrokeAndIsUsedOnce) {
    const Stream line{2, 3, 0, 10, 4, 20, 10};
    const Stream stroke{11, 4, 0, 0, 4, 0, 0, 0, 1};
    // Dashes of 4 and gaps of 4: x in [4, 8) is a gap.
    const DecodedImage dashed = replay(concat({line, {16, 2, 0, 4, 4}, kRedFill, stroke}));
    // The fill between the dash and the stroke does not use the dash up. It also cannot colour the
    // gap, because a path of two points encloses no area, so the alpha at x = 6 depends on the
    // stroke alone.
    EXPECT_EQ(channel(dashed, 2, 10, 3), 255);
    EXPECT_EQ(channel(dashed, 6, 10, 3), 0);
    EXPECT_EQ(channel(dashed, 10, 10, 3), 255);
    // The second stroke after the dashed one is solid again.
    const DecodedImage twice = replay(concat({line, {16, 2, 0, 4, 4}, stroke, stroke}));
    // Pixel 6 lies in the gap of the first stroke, so it can only have been covered by the second
    // one.
    EXPECT_EQ(channel(twice, 6, 10, 3), 255);
    // An odd list runs twice per period: 3 on, 3 off, 3 on, ...
    const DecodedImage odd = replay(concat({line, {16, 1, 0, 3}, stroke}));
    EXPECT_EQ(channel(odd, 1, 10, 3), 255);
    EXPECT_EQ(channel(odd, 4, 10, 3), 0);
    EXPECT_EQ(channel(odd, 7, 10, 3), 255);
}

TEST(SvgCommandStream, StrokeWidthScalesWithTheTransform) {
    // Width 2 under scale 10 is 20 device pixels wide: rows 40 to 59 of a line along y = 5.
    const DecodedImage image =
        replay(concat({{1, 10, 0, 0, 10, 0, 0}, {2, 3, 1, 5, 4, 9, 5}, {11, 2, 0, 0, 4, 0, 0, 0, 1}}), 100, 100);
    // In user space the stroke reaches from y = 4 to 6, which scale 10 turns into 40 to 60. The
    // edges fall on pixel borders, so the rows on either side are exactly full or empty and need
    // no tolerance.
    EXPECT_EQ(channel(image, 50, 40, 3), 255);
    EXPECT_EQ(channel(image, 50, 59, 3), 255);
    EXPECT_EQ(channel(image, 50, 39, 3), 0);
    EXPECT_EQ(channel(image, 50, 60, 3), 0);
    // A fill under a singular transform is no error, it draws nothing.
    const DecodedImage flat = replay(concat({{1, 0, 0, 0, 1, 0, 0}, kSquare, kRedFill}));
    // A stroke under this same transform is refused as singular in the table above.
    EXPECT_EQ(flat.pixels, makeRaster(20, 20).pixels);
}

TEST(SvgCommandStream, AFailingRecordLeavesEarlierShapesDrawn) {
    DecodedImage image = makeRaster(20, 20);
    // The second path is complete and only the red channel of its fill is NaN, so the failure
    // comes after the first square was painted.
    const Stream stream = concat({kSquare, kRedFill, {2, 3, 0, 0, 4, 4, 4, 10, 0, kNaN, 0, 0, 1}});
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { renderSvgCommandStream(image, stream, kSvgDefaultScratchBudget, nullptr, nullptr); }),
              "SVG command stream colour channel is not finite");
    // There is no rollback: the caller keeps an image holding everything painted before the bad
    // record.
    EXPECT_EQ(pixel(image, 10, 10), rgba(255, 0, 0, 255));
}

TEST(SvgCommandStream, AFailingStreamNeverCompositesAnOpenLayer) {
    DecodedImage image = makeRaster(20, 20);
    // The dash count of 0 fails while the layer is still open. The red square exists only in the
    // layer by then, and a layer reaches the image when its record 15 is read.
    const Stream stream = concat({{14}, kSquare, kRedFill, {16, 0, 0}});
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { renderSvgCommandStream(image, stream, kSvgDefaultScratchBudget, nullptr, nullptr); }),
              "SVG dash block is malformed");
    EXPECT_EQ(image.pixels, makeRaster(20, 20).pixels);
}

TEST(SvgReplayBudget, LayersCountAgainstTheScratchBudget) {
    // One raster of 20 × 20 pixels at 4 bytes, 1600 bytes. The image itself counts as one raster,
    // so even an empty stream is refused at 1599.
    const unsigned long r = 20 * 20 * 4;
    EXPECT_EQ(replayError({}, 20, 20, r - 1), "svg-scratch-budget");
    EXPECT_EQ(replayError({}, 20, 20, r), "no exception");
    EXPECT_EQ(replayError(concat({kSquare, kRedFill}), 20, 20, r), "no exception");
    EXPECT_EQ(replayError({14, 15, 1}, 20, 20, r), "svg-scratch-budget");
    EXPECT_EQ(replayError({14, 15, 1}, 20, 20, 2 * r), "no exception");
    // Closing a layer gives its bytes back, so two layers in sequence fit where one does.
    EXPECT_EQ(replayError({14, 15, 1, 14, 15, 1}, 20, 20, 2 * r), "no exception");
    // Nested layers are held at the same time: two of them and the image need three rasters, 4800
    // bytes. The three nested layers on the next line need four and are refused with the same
    // budget.
    EXPECT_EQ(replayError({14, 14, 15, 1, 15, 1}, 20, 20, 3 * r), "no exception");
    EXPECT_EQ(replayError({14, 14, 14, 15, 1, 15, 1, 15, 1}, 20, 20, 3 * r), "svg-scratch-budget");

    // Depth has a limit of its own, 32 open layers. On a 4 × 4 raster a layer takes 64 bytes, so
    // 33 of them with the image come to 2176 bytes, well within the default budget, yet the
    // refusal carries the same scratch budget text.
    Stream deep;
    for (int i = 0; i < 32; ++i)
        deep.push_back(14);
    for (int i = 0; i < 32; ++i)
        deep.insert(deep.end(), {15, 1});
    EXPECT_EQ(replayError(deep, 4, 4, kSvgDefaultScratchBudget), "no exception");
    // The parentheses matter: this is 33 copies of opcode 14, whereas braces would give a stream
    // of the two values 33 and 14.
    Stream deeper(33, 14);
    for (int i = 0; i < 33; ++i)
        deeper.insert(deeper.end(), {15, 1});
    EXPECT_EQ(replayError(deeper, 4, 4, kSvgDefaultScratchBudget), "svg-scratch-budget");
}

TEST(SvgReplayLayers, CompositeInStraightAlpha) {
    // Layer alpha 1 over a transparent image copies the layer; alpha 0 leaves the image.
    const DecodedImage copied = replay(concat({{14}, kSquare, {10, 0, 0.2, 0.4, 0.6, 0.5}, {15, 1}}));
    // The colour is half transparent on purpose: a layer pixel blended twice, or stored with its
    // alpha multiplied in, would no longer match the direct drawing.
    const DecodedImage direct = replay(concat({kSquare, {10, 0, 0.2, 0.4, 0.6, 0.5}}));
    EXPECT_EQ(copied.pixels, direct.pixels);
    const DecodedImage white = replay(concat({{14}, kSquare, kRedFill, {15, 0}}), 20, 20, rgba(255, 255, 255, 255));
    EXPECT_EQ(white.pixels, makeRaster(20, 20, rgba(255, 255, 255, 255)).pixels);

    // (255, 0, 0, 128) over opaque white.
    const DecodedImage half =
        replay(concat({{14}, kSquare, {10, 0, 1, 0, 0, 128.0 / 255.0}, {15, 1}}), 20, 20, rgba(255, 255, 255, 255));
    // Red stays 255. Green and blue are what shows through of the white: 255 × (1 − 128/255) =
    // 127.
    EXPECT_EQ(pixel(half, 10, 10), rgba(255, 127, 127, 255));
    // A group alpha of 0.5 over an opaque red layer pixel on transparent.
    const DecodedImage group = replay(concat({{14}, kSquare, kRedFill, {15, 0.5}}));
    // The group alpha scales only the alpha, 255 × 0.5 = 127.5, rounded to 128. Red remains 255
    // because the pixels are not premultiplied.
    EXPECT_EQ(pixel(group, 10, 10), rgba(255, 0, 0, 128));
}

TEST(SvgReplayGradients, GradientTransformComposesWithTheCurrentTransform) {
    // A pad gradient red → blue from x = 0 to 20 in user space, drawn under scale 2: device x 39
    // is near blue and x 1 near red.
    const Stream stream = concat({{1, 2, 0, 0, 2, 0, 0, 2, 3, 0, 0, 4, 20, 0, 4, 20, 20, 4, 0, 20, 9, 12, 0, 1},
                                  linearBlock({0, 1, 0, 0, 1, 1, 0, 0, 1, 1}, 2)});
    const DecodedImage image = replay(stream, 40, 40);
    // Scale 2 stretches the gradient over device x 0 to 40. The centre of pixel 1 is at 1.5 / 40,
    // about 0.04 of the way, giving red near 245 and blue near 10; pixel 38 mirrors this at the
    // far end.
    EXPECT_GT(channel(image, 1, 20, 0), 240);
    EXPECT_LT(channel(image, 1, 20, 2), 15);
    EXPECT_GT(channel(image, 38, 20, 2), 240);
    EXPECT_LT(channel(image, 38, 20, 0), 15);
    // Opacity 0.5 halves the alpha.
    Stream halved = stream;
    // Index 23 is the opacity of record 12: the transform takes 0 to 6, the path 7 to 20, then
    // come the opcode at 21 and the rule at 22. Any change to the records before it moves this
    // index.
    halved[23] = 0.5;
    EXPECT_NEAR(channel(replay(halved, 40, 40), 20, 20, 3), 128, 1);
}

TEST(SvgCommandStream, SelectChevron) {
    // The chevron of a select control at scale 2: an open polyline, butt caps, miter joins.
    const double s = 2;
    // The scale is multiplied into the coordinates and the width while the transform stays the
    // identity: points (2, 4), (8, 12) and (14, 4), stroked 3 wide. The channels of 0.2 become 0.2
    // × 255 = 51.
    const Stream chevron{1, 1, 0, 0, 1, 0, 0, 2, 3, s, 2 * s, 4, 4 * s, 6 * s, 4, 7 * s, 2 * s, 11, 1.5 * s, 0, 0, 4, 0.2, 0.2, 0.2, 1};
    const DecodedImage image = replay(chevron, 16, 16);
    EXPECT_EQ(pixel(image, 8, 11), rgba(51, 51, 51, 255)); // the point of the chevron
    EXPECT_EQ(channel(image, 8, 4, 3), 0);                  // above it, inside the V
}

} // namespace
} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core::detail {
namespace {

// Streams of arbitrary records with awkward operands (fixed seed): each replay either draws or
// throws a standard exception, never anything worse (the sanitizer builds run this too).
TEST(SvgCommandStreamHostile, ArbitraryStreamsDrawOrThrow) {
    // Besides non-finite and very large numbers, the list holds values that are valid opcodes,
    // such as 2, 3, 7, 16 and 17, so a replaced opcode can turn a record into another kind and
    // make the reader take the following values differently.
    const double values[] = {0, 1, -1, 0.5, 2, 3, 7, 16, 255, 1e3, 1e8, -1e8, kNaN, kInf, -kInf, 1.5, 0.25, 17, 256};
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    // A xorshift generator: its state must not be zero, or it would return zero for ever.
    // Everything random in the test draws from this one state, so adding, removing or reordering a
    // draw changes all later streams, though each run still repeats the same ones.
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    // Stands in for a font rasterizer so that text records reach the painting step: a solid block
    // 4 pixels wide per byte of text, at most 64, and as high as the font size held between 1 and
    // 32. Two bytes at size 10 give 8 × 10. The coverage must hold exactly width × height values.
    const SvgTextRasterFunction blocks = [](std::string_view text, const TextRunStyle& style, unsigned) {
        TextRaster raster;
        raster.width = std::uint32_t(std::min<std::size_t>(text.size() * 4, 64));
        raster.height = std::uint32_t(std::clamp(style.fontSize, 1.0, 32.0));
        raster.coverage.assign(std::size_t(raster.width) * raster.height, 200);
        raster.originY = raster.height;
        return raster;
    };
    // Records are laid out as a writer would, with small plausible numbers; then one value in
    // forty is replaced by an awkward one and one record in forty is cut short.
    auto plausible = [&] { return double(next() % 21) * 0.5; };
    auto unit = [&] { return double(next() % 5) * 0.25; };
    int drawn = 0, refused = 0;
    for (int round = 0; round < 6000; ++round) {
        Stream stream;
        // How many layers the records laid out so far leave open, and below whether a dash still
        // waits for a stroke. Both follow the records as intended, before any damage, so the
        // closing records added at the end may not fit a damaged stream.
        int open = 0;
        bool dash = false;
        const int records = 1 + int(next() % 14);
        for (int r = 0; r < records; ++r) {
            const std::size_t start = stream.size();
            int opcode = 1 + int(next() % 17);
            if (opcode == 15 && open == 0)
                opcode = 14;
            stream.push_back(opcode);
            auto block = [&] {
                const int stops = int(next() % 3);
                stream.insert(stream.end(), {double(next() % 2), double(next() % 3), plausible(), plausible(),
                                             plausible(), plausible(), plausible(), plausible(), 1, 0, 0, 1, 0, 0,
                                             double(stops)});
                double offset = 0;
                for (int i = 0; i < stops; ++i) {
                    // Offsets only grow and stop at 1, so an undamaged block is not refused for
                    // unordered stops.
                    offset = std::min(1.0, offset + unit());
                    stream.insert(stream.end(), {offset, unit(), unit(), unit(), unit()});
                }
            };
            switch (opcode) {
            case 1:
                // The scales run from 0 to 2 and can be 0, which gives singular transforms: fills
                // then draw nothing and strokes are refused.
                stream.insert(stream.end(), {unit() * 2, unit() - 0.5, unit() - 0.5, unit() * 2, plausible(), plausible()});
                break;
            case 10:
                stream.insert(stream.end(), {double(next() % 3), unit(), unit(), unit(), unit()});
                break;
            case 11:
                // Cap 3 and join 2 are out of range but allowed here. Record 13 below stays within
                // caps 0 to 2 and joins 0 to 1, because it refuses anything else.
                stream.insert(stream.end(), {plausible(), double(next() % 4), double(next() % 3), plausible(), unit(),
                                             unit(), unit(), unit()});
                dash = false;
                break;
            case 12:
                stream.insert(stream.end(), {double(next() % 2), unit()});
                block();
                break;
            case 13:
                stream.insert(stream.end(), {plausible(), double(next() % 3), double(next() % 2), plausible(), unit()});
                block();
                dash = false;
                break;
            case 14:
                ++open;
                break;
            case 15:
                stream.push_back(unit());
                open = std::max(0, open - 1);
                break;
            case 16: {
                const int count = 1 + int(next() % 3);
                // Nothing stops a second dash from coming before a stroke takes the first, so some
                // streams are refused even without damage.
                stream.insert(stream.end(), {double(count), plausible()});
                for (int i = 0; i < count; ++i)
                    stream.push_back(plausible());
                dash = true;
                break;
            }
            case 17:
                // The size starts at 1 because 0 is refused. The counts 2 and 1 make 'h' and 'i'
                // the text and 's' the family.
                stream.insert(stream.end(), {plausible(), plausible(), 1 + plausible(), 400, double(next() % 3), 0,
                                             100, 0, 0, double(next() % 3), double(next() % 4), plausible(),
                                             plausible(), plausible(), 2, 1, 'h', 'i', 's'});
                break;
            default:
                // Opcodes 2 to 9 get here. The operand table starts with opcode 1 at index 0,
                // hence the subtraction.
                for (std::size_t i = 0; i < kSvgRecordOperands[std::size_t(opcode) - 1]; ++i)
                    stream.push_back(plausible());
                break;
            }
            for (std::size_t i = start; i < stream.size(); ++i)
                if (next() % 40 == 0)
                    stream[i] = values[next() % std::size(values)];
            if (next() % 40 == 0)
                stream.resize(start + 1 + next() % (stream.size() - start));
        }
        // Without this stroke and the closing records below, undamaged streams would often be
        // refused for a pending dash or an open layer, and few would be drawn to the end.
        if (dash)
            stream.insert(stream.end(), {11, 1, 0, 0, 4, 0, 0, 0, 1});
        for (; open > 0; --open)
            stream.insert(stream.end(), {15, 0.5});
        DecodedImage image = makeRaster(16, 16);
        // Room for one to four rasters of 1024 bytes, the image included, so the same nesting of
        // layers fits in some rounds and exceeds the budget in others.
        const unsigned long budget = 16 * 16 * 4 * (1 + next() % 4);
        try {
            renderSvgCommandStream(image, stream, budget, blocks, nullptr);
            ++drawn;
        } catch (const std::exception&) {
            // A refusal is an accepted outcome here, whichever standard exception it is; anything
            // thrown that does not derive from std::exception escapes and fails the test.
            ++refused;
        }
    }
    // Both outcomes have to occur, or the generator has drifted into streams that exercise only
    // one side of the reader.
    EXPECT_GT(drawn, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace tovarin::dom_core::detail
