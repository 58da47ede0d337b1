// The op encoding: exact bytes, round trips of every kind, the decoder's refusals, and mutated
// encodings, which must each give one of the decoder's fixed texts.

#include "OpSamples.h"
#include "tovarin/canvas_cmd/OpEncoding.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace tovarin::canvas_cmd {
namespace {

using namespace samples;

// Turns a decode into a text that tables can compare, with no failure text when it succeeds. Only
// std::runtime_error is caught: a std::bad_alloc or std::invalid_argument escapes and fails the
// test, so a decoder that lets a huge length reach an allocation is noticed.
std::string decodeFailure(std::span<const std::uint8_t> bytes) {
    try {
        (void)decode(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Every text decode may give: its own and the validators' of the command model and paint decoders.
const std::set<std::string>& decodeTexts() {
    // A new refusal in the decoder or in a validator it calls has to be added here, or the
    // mutation test fails when it meets that text.
    static const std::set<std::string> texts = {
        "",
        "canvas2d: truncated op",
        "canvas2d: schema version",
        "canvas2d: unknown op",
        "canvas2d: invalid op size",
        "canvas2d: invalid extent",
        "canvas2d: put bytes do not match its extent",
        "canvas2d: invalid image format",
        "canvas2d: image bytes do not match its extent",
        "canvas2d: text raster bytes do not match its extent",
        "canvas2d: trailing op bytes",
        "canvas2d: path paint has invalid arity",
        "canvas2d: paint must be finite",
        "canvas2d: invalid path paint",
        "canvas2d: invalid line dash",
        "canvas2d: image paint has invalid arity",
        "canvas2d: invalid image paint",
        "canvas2d: text paint has the wrong arity or version",
        "canvas2d: text paint must be finite",
        "canvas2d: text op carries a raster outside its run",
        "canvas2d: text run exceeds the texel limit",
        "canvas2d: text run bytes do not resolve",
        "canvas2d: text layer bytes do not resolve",
        "canvas2d: text layer lies outside its run",
        "canvas2d: invalid pattern paint",
        "canvas2d: invalid filter",
        "Canvas composite operation is unknown",
        "Canvas colour is outside the packed RGBA range",
        "Canvas global alpha must be within [0, 1]",
        "Canvas gradient paint block is malformed",
        "Canvas gradient stops are not ordered within [0, 1]",
        "Canvas paint is too short",
    };
    return texts;
}

TEST(CanvasOpEncoding, AcquireHasItsFixedBytes) {
    // The layout is a little-endian u32 schema version (2), a u64 canvas id (7), one kind byte at
    // index 12 (0 for Acquire), then width and height as u32: 4 + 8 + 1 + 4 + 4 = 21 bytes.
    const std::vector<std::uint8_t> expected = {2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(encode(op(7, Acquire{1, 1})), expected);
    // With the 13 bytes of version, canvas and kind taken off, these ops carry 32, 32, 32, 36 and
    // 44 bytes. A different size here means that the layout has changed.
    EXPECT_EQ(encode(op(7, ClearRect{})).size(), 45U);
    EXPECT_EQ(encode(op(7, ClearBounds{})).size(), 45U);
    EXPECT_EQ(encode(op(7, DrawCanvas{})).size(), 45U);
    EXPECT_EQ(encode(op(7, FillRect{})).size(), 49U);
    EXPECT_EQ(encode(op(7, StrokeRect{})).size(), 57U);
}

TEST(CanvasOpEncoding, EveryKindRoundTrips) {
    for (const Op& original : everyKind()) {
        const std::vector<std::uint8_t> bytes = encode(original);
        const Op decoded = decode(bytes);
        // Kind and canvas are compared directly as well, because a mistake that encode and decode
        // share could still reproduce the same bytes.
        EXPECT_EQ(decoded.kind.index(), original.kind.index());
        EXPECT_EQ(decoded.canvas, original.canvas);
        // Field for field: the same encoding again.
        EXPECT_EQ(encode(decoded), bytes) << original.kind.index();
    }
    // A reference without pixels can be encoded: the image id and revision come back and the
    // pointer stays null.
    const Op image = decode(encode(op(1, DrawImage{ImageRef{5, 6, nullptr}, 1, 2})));
    const auto& ref = std::get<DrawImage>(image.kind).imageRef;
    EXPECT_EQ(ref.imageId, 5U);
    EXPECT_EQ(ref.imageRevision, 6U);
    EXPECT_FALSE(ref.image);
}

TEST(CanvasOpEncoding, DecoderRefusals) {
    // Changes only the kind byte, which follows the 4 version bytes and the 8 canvas bytes, and
    // leaves the rest a valid Acquire.
    const auto withKind = [](std::uint8_t kind) {
        std::vector<std::uint8_t> bytes = encode(op(7, Acquire{1, 1}));
        bytes[12] = kind;
        return bytes;
    };
    std::vector<std::uint8_t> clear = encode(op(7, ClearRect{}));
    std::vector<std::uint8_t> trailing = clear;
    trailing.push_back(0);
    // ClearRect takes 45 bytes, so 44 must be refused as truncated and the 46 above as having
    // trailing bytes.
    std::vector<std::uint8_t> shortened(clear.begin(), clear.end() - 1);
    Put put;
    put.width = 2;
    put.height = 2;
    // A 2 x 2 put needs 2 * 2 * 4 = 16 bytes, so this one is a single byte short.
    put.rgba.resize(15);
    auto floatImage = std::make_shared<DecodedImage>();
    floatImage->width = 2;
    floatImage->height = 1;
    floatImage->format = image_loader::DecodedPixelFormat::Rgba32Float;
    floatImage->srgb = false;
    // 8 bytes would be right for 2 x 1 pixels with one byte per channel, but four floats a pixel
    // need 2 * 16 = 32. The size check therefore has to go by the format.
    floatImage->pixels.resize(8);
    std::vector<std::uint8_t> hugeVector = encode(op(7, FillPath{}));
    // The path's element count claims 2^61 values.
    const std::uint64_t claim = 1ULL << 61;
    for (int i = 0; i < 8; ++i) {
        // The path's count is the first field after the kind byte, a little-endian u64 at index
        // 13. At 8 bytes a value, 2^61 values make 2^64 bytes, which wraps to 0 in 64 bits, so a
        // size check that multiplies first would let the claim through.
        hugeVector[13 + i] = std::uint8_t(claim >> (8 * i));
    }
    // Path, paint and image are the same in each pattern case, so only the block decides the
    // outcome. A block has ten values: the nine-value case is refused for its length, the others
    // for a value in it.
    const auto patterned = [](std::vector<double> block) {
        FillPath fill{rectPath(0, 0, 4, 4), {}, fillPaint(0)};
        fill.pattern = PatternPaint{0, ImageRef{1, 1, pattern(2, 2)}, std::move(block)};
        return fill;
    };
    // The filter is a flat list with five values to a step, the first of them the step's kind.
    // Four values are refused as an incomplete step, and the ten-value case below is two steps.
    const auto filtered = [](std::vector<double> filter) {
        DrawImageScaled draw{ImageRef{1, 1, pattern(2, 2)}, {}, imagePaint(0, 0, 2, 2)};
        draw.filter = std::move(filter);
        return draw;
    };
    // The pattern's presence byte of a fill without one is the byte before its filter's length.
    std::vector<std::uint8_t> presence = encode(op(1, FillPath{rectPath(0, 0, 4, 4), {}, fillPaint(0)}));
    // Without filter values the encoding ends in that eight-byte length, which puts the presence
    // byte ninth from the end. The value 2 must be refused, not read as present.
    presence[presence.size() - 9] = 2;
    // The order of checks shows in the short inputs: three bytes cannot hold the version and are
    // truncated, while four bytes with version 1 or 3 are refused for the version although nothing
    // follows. In the extents, 16385 x 16384 keeps both sides under 65,535 and fails on the area
    // alone.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string failure;
    } cases[] = {
        // The canvas size limits: 65,535 a side, 16,384 x 16,384 in all.
        {encode(op(1, Acquire{65535, 512})), ""},
        {encode(op(1, Acquire{65536, 1})), "canvas2d: invalid extent"},
        {encode(op(1, Acquire{16384, 16384})), ""},
        {encode(op(1, Resize{16385, 16384})), "canvas2d: invalid extent"},
        {trailing, "canvas2d: trailing op bytes"},
        {shortened, "canvas2d: truncated op"},
        {encode(op(1, put)), "canvas2d: put bytes do not match its extent"},
        {encode(op(1, DrawImage{ImageRef{1, 1, floatImage}, 0, 0})), "canvas2d: image bytes do not match its extent"},
        {withKind(14), "canvas2d: unknown op"},
        {{1, 0, 0}, "canvas2d: truncated op"},
        {{1, 0, 0, 0}, "canvas2d: schema version"},
        {{3, 0, 0, 0}, "canvas2d: schema version"},
        {hugeVector, "canvas2d: invalid op size"},
        {encode(op(1, patterned({1, 0, 1, 0, 1, 0, 0, 1, 0}))), "canvas2d: invalid pattern paint"},
        {encode(op(1, patterned({2, 0, 1, 0, 1, 0, 0, 1, 0, 0}))), "canvas2d: invalid pattern paint"},
        {encode(op(1, patterned({1, 0, 1, 3, 1, 0, 0, 1, 0, 0}))), "canvas2d: invalid pattern paint"},
        // A singular matrix is a pattern that draws nothing, not a malformed one.
        {encode(op(1, patterned({1, 1, 1, 0, 0, 0, 0, 0, 0, 0}))), ""},
        {presence, "canvas2d: invalid pattern paint"},
        {encode(op(1, filtered({10, 1, 0, 0, 0}))), "canvas2d: invalid filter"},
        {encode(op(1, filtered({0, -1, 0, 0, 0}))), "canvas2d: invalid filter"},
        {encode(op(1, filtered({0, 1, 0, 0}))), "canvas2d: invalid filter"},
        {encode(op(1, filtered({9, -2, -3, -1, 0}))), "canvas2d: invalid filter"},
        {encode(op(1, filtered({9, -2, -3, 1, 4294967296.0}))), "canvas2d: invalid filter"},
        {encode(op(1, filtered({4, -30, 0, 0, 0, 9, -2, -3, 1, 0}))), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeFailure(c.bytes), c.failure);
    }
    // The cases above hold bytes encoded while the image still had 8, so growing the shared image
    // now does not alter them. With 32 bytes the same draw decodes.
    floatImage->pixels.resize(32);
    EXPECT_EQ(decodeFailure(encode(op(1, DrawImage{ImageRef{1, 1, floatImage}, 0, 0}))), "");
    Text empty = textRun(3, 3, 0, 0);
    empty.run.coverage.clear();
    // With no coverage of its own the run takes its bytes from the packed pool, and 3 x 3 needs
    // exactly these 9.
    empty.result.packed.assign(9, 1);
    EXPECT_EQ(decodeFailure(encode(op(1, empty))), "");
}

// Deterministic mutations of every kind's encoding: byte flips, truncations, insertions and
// overwritten length fields. Each decode returns or fails with a known text; under ASan any
// over-read or unbounded allocation fails the test binary.
TEST(CanvasOpEncoding, MutatedBytesGiveKnownTextsOnly) {
    // The fixed seed makes a failure come back on the next run of the same binary.
    std::mt19937_64 random(20261227);
    std::size_t refused = 0;
    std::size_t total = 0;
    for (const Op& original : everyKind()) {
        const std::vector<std::uint8_t> clean = encode(original);
        for (int round = 0; round < 600; ++round) {
            std::vector<std::uint8_t> bytes = clean;
            switch (random() % 4) {
            case 0:
                // One to three flips are made. Two of them may hit the same bit and cancel out,
                // leaving the clean encoding, which may of course decode.
                for (int flips = 1 + int(random() % 3); flips > 0; --flips) {
                    bytes[random() % bytes.size()] ^= std::uint8_t(1U << (random() % 8));
                }
                break;
            case 1:
                // The new size runs from 0 to one less than the old, so at least one byte is lost
                // and empty input is covered too.
                bytes.resize(random() % bytes.size());
                break;
            case 2:
                // The + 1 lets the byte also land after the last one, where it becomes a trailing
                // byte.
                bytes.insert(bytes.begin() + std::ptrdiff_t(random() % (bytes.size() + 1)), std::uint8_t(random()));
                break;
            default: {
                // A length-like u64 anywhere gets a huge or off-by-one value.
                const std::size_t at = random() % bytes.size();
                // The last two values are near misses. For 45 bytes and a field at 13, the last
                // one claims 45 - 13 = 32, but only 24 bytes follow an eight-byte field there.
                const std::uint64_t values[] = {~0ULL, 1ULL << 40, 1ULL << 62, std::uint64_t(bytes.size()),
                                                std::uint64_t(bytes.size() - at)};
                const std::uint64_t v = values[random() % 5];
                // Near the end fewer than eight bytes are left, so only the low bytes of the value
                // that fit are written.
                for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
                    bytes[at + i] = std::uint8_t(v >> (8 * i));
                }
            }
            }
            const std::string failure = decodeFailure(bytes);
            EXPECT_TRUE(decodeTexts().contains(failure)) << failure;
            refused += failure.empty() ? 0 : 1;
            ++total;
        }
    }
    // Most mutations are caught; a decode that succeeds is a well-formed op of its own.
    EXPECT_GT(refused, total / 2);
}

} // namespace
} // namespace tovarin::canvas_cmd
