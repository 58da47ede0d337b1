// The path fill and stroke natives and the canvas draw natives, driven from script with the wire
// blocks the DOM script sends: pixels against headless Chromium's recordings, the argument and
// decoding errors, and the hand-off to a GPU canvas client.
#include "CanvasDrawProbe.h"
#include "RecordedPixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using testing::CanvasDrawProbe;
using test::base64Decode;

// A missing key or malformed text surfaces in the test that loads the file, since parse throws on
// invalid JSON and nothing here catches it.
json loadJson(const std::string& file) {
    return json::parse(test::readRecordedText(std::string(TOVARIN_CANVAS_DRAW_RECORD_DIR) + "/" + file));
}

// The 4 × 4 source pattern of record-draw.mjs.
std::vector<std::uint8_t> pattern() {
    // Red depends on the column, green on the row and blue on their sum, so a flipped or
    // transposed draw changes the colours. Texel (3, 2) is 200, 150, 200 with alpha 160; the
    // largest value, 230, still fits a byte.
    std::vector<std::uint8_t> data(64);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int i = (y * 4 + x) * 4;
            data[i] = std::uint8_t(x * 60 + 20);
            data[i + 1] = std::uint8_t(y * 70 + 10);
            data[i + 2] = std::uint8_t((x + y) * 30 + 50);
            // Alpha alternates like a chessboard between opaque and 160, so each texel's direct
            // neighbours differ from it in alpha and both copying and blending are exercised.
            data[i + 3] = (x + y) % 2 ? 160 : 255;
        }
    }
    return data;
}

// Differences in premultiplied 8-bit units. Interior pixels (flat 3 × 3 neighbourhood in both) must
// agree closely; edge pixels differ by anti-aliasing (four sub-scanlines here, Skia's own sampling
// there), bounded by the edge tolerance and a small mean over the image; record/draw-departures.json
// widens them for the cases it names, with the reason.
constexpr int InteriorTolerance = 3;
// Edge pixels may be far off one by one because the two rasterizers sample coverage differently;
// the mean below keeps many such differences from adding up unnoticed.
constexpr int EdgeTolerance = 64;
constexpr double MeanTolerance = 1.5;

// The threshold for interior pixels is passed on to the shared comparison, whose result keeps the
// interior, edge and mean figures apart so that they can be limited separately.
test::PixelDifference compare(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs, int w,
                              int h) {
    return test::comparePixels(ours, theirs, w, h, InteriorTolerance);
}

// Runs each recorded wire drawing in a probe of its own and holds the pixels against the recording
// of the same name.
TEST(CanvasDrawNatives, WireDrawingsMatchChromium) {
    const json cases = loadJson("draw-cases.json");
    const json expected = loadJson("draw-expectations.json");
    const json departures = loadJson("draw-departures.json")["cases"];
    const int w = cases["width"];
    const int h = cases["height"];
    int compared = 0;
    for (const json& c : cases["cases"]) {
        const std::string name = c["name"];
        // A fresh probe per case keeps drawings from building on each other. It also makes dst the
        // first canvas created, which is why its pixels are read back below under identity 1.
        CanvasDrawProbe probe;
        probe.define("dst", probe.canvas(w, h));
        const std::uint64_t src = probe.canvas(4, 4);
        probe.put(src, pattern(), 4, 4);
        probe.define("src", src);
        // The arrow function keeps the declarations of the wire text local and returns nothing, so
        // "undefined" means that it ran to its end without throwing.
        EXPECT_EQ(probe.attempt("(() => { " + c["wire"].get<std::string>() + " })()"), "undefined") << name;
        const std::vector<std::uint8_t> ours = probe.pixels(1);
        const std::vector<std::uint8_t> theirs = base64Decode(expected["cases"][name]);
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        const test::PixelDifference d = compare(ours, theirs, w, h);
        // A case without an entry gets an empty object, from which the two lookups below fall back
        // to the default tolerances. The interior limit is not looked up here, so no departure can
        // widen it.
        const json departure = departures.value(name, json::object());
        EXPECT_LE(d.interior, InteriorTolerance) << name << ": interior pixels";
        EXPECT_LE(d.edge, departure.value("edgeTolerance", EdgeTolerance)) << name << ": edge pixels";
        EXPECT_LE(d.mean, departure.value("meanTolerance", MeanTolerance)) << name << ": mean difference";
        std::printf("%-40s interior %d edge %3d mean %.3f\n", name.c_str(), d.interior, d.edge, d.mean);
        ++compared;
    }
    // Catches cases dropped from the drawing list: a recording without a drawing leaves the count
    // short.
    EXPECT_EQ(compared, int(expected["cases"].size()));
}

TEST(CanvasDrawNatives, InstalledUnderTheirNamesAndLengths) {
    CanvasDrawProbe probe;
    // Each row holds the member on the probe object, the function's own name and its declared
    // length, the latter as text because both are compared as one string.
    const char* members[][3] = {
        {"canvasRasterDraw", "domCoreCanvasRasterDraw", "4"},
        {"canvasRasterDrawImage", "domCoreCanvasRasterDrawImage", "5"},
        {"canvasRasterDrawScaled", "domCoreCanvasRasterDrawScaled", "4"},
        {"canvasRasterDrawImageScaled", "domCoreCanvasRasterDrawImageScaled", "5"},
        {"canvasRasterFillPath", "domCoreCanvasRasterFillPath", "4"},
        {"canvasRasterStrokePath", "domCoreCanvasRasterStrokePath", "5"},
        {"canvasRasterText", "domCoreCanvasRasterText", "6"},
        {"canvasMeasureText", "domCoreCanvasMeasureText", "4"},
        {"canvasRasterFilter", "domCoreCanvasRasterFilter", "2"},
        {"canvasRasterEncodePng", "domCoreCanvasRasterEncodePng", "4"},
        {"canvasRasterDataUrl", "domCoreCanvasRasterDataUrl", "4"},
        {"canvasRasterBitmap", "domCoreCanvasRasterBitmap", "5"},
        {"canvasSerializeTransient", "domCoreCanvasSerializeTransient", "2"},
    };
    for (const auto& member : members) {
        EXPECT_EQ(
            probe.eval(std::string("probe.") + member[0] + ".name + ' ' + probe." + member[0] + ".length"),
            std::string(member[1]) + " " + member[2]);
    }
    // Members keep their place in the bootstrap's order.
    EXPECT_EQ(
        probe.eval(
            "const k = Object.keys(probe); k.indexOf('canvasRasterDraw') < k.indexOf('canvasRasterPut') && "
            "k.indexOf('canvasRasterGet') < k.indexOf('canvasRasterFillPath')"),
        "true");
}

// Covers the checks on argument count, type, range and block layout, with a few accepted calls
// beside them to mark where each limit lies.
TEST(CanvasDrawNatives, ArgumentErrorsComeFirst) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(8, 8));
    probe.define("src", probe.canvas(2, 2));
    // STROKE has 17 numbers and IMAGE 20, the last of them the paint version. The image helper
    // edits a copy, so one bad field in a case does not leak into the next.
    probe.eval("globalThis.P = new F([1, 0, 0, 2, 4, 0, 2, 4, 4, 3]); globalThis.E = new F([]);"
               "globalThis.FILL = new F([0, 0xff000000, 1, 0, 0, 0, 0, 0]);"
               "globalThis.STROKE = new F([0xff000000, 1, 0, 0, 0, 1, 0, 0, 10, 1, 0, 0, 1, 0, 0, 0, 0]);"
               "globalThis.IMAGE = new F([0, 0, 2, 2, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2]);"
               "globalThis.image = (edit) => { const p = IMAGE.slice(); edit(p); return p; };");
    struct Case {
        const char* call;
        // What attempt returns: "undefined" for a call that succeeds, otherwise the error's name
        // and message.
        const char* outcome;
    };
    // The rows bracket their limits. 2 ** 53 is one above the largest safe integer. A dash block
    // is an offset followed by segment lengths, so [3] fails for want of a segment and [1, 0, 0]
    // passes. Of the fill blocks, 6 and 8 numbers are accepted and 7 and 19 refused; 20 zeros pass
    // the arity check but then fail as a gradient, with an InvalidStateError in place of a
    // TypeError.
    const Case cases[] = {
        {"probe.canvasRasterFillPath(dst, P, E)",
         "TypeError: Canvas fill requires an identity, path, clip, and paint block"},
        {"probe.canvasRasterFillPath('1', P, E, FILL)", "TypeError: Canvas identity must be numeric"},
        {"probe.canvasRasterFillPath(0, P, E, FILL)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.canvasRasterFillPath(2 ** 53, P, E, FILL)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.canvasRasterFillPath(dst, [1, 0, 0], E, FILL)", "TypeError: Expected a TypedArray"},
        {"probe.canvasRasterFillPath(dst, new Uint8Array(3), E, FILL)",
         "TypeError: Canvas path must be a Float64Array"},
        {"probe.canvasRasterFillPath(dst, P, new Float32Array(2), FILL)",
         "TypeError: Canvas clip must be a Float64Array"},
        {"probe.canvasRasterFillPath(dst, P, E, new F(7))",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterFillPath(dst, P, E, new F(19))",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterFillPath(dst, P, E, new F([0, 0, 1, 0, 0, NaN]))",
         "TypeError: Canvas paint block must be finite"},
        {"probe.canvasRasterFillPath(dst, P, E, new F(6))", "undefined"},
        {"probe.canvasRasterFillPath(dst, P, E, new F(20))",
         "InvalidStateError: Canvas gradient paint block is malformed"},
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE)",
         "TypeError: Canvas stroke requires an identity, path, clip, paint block, and line dash"},
        {"probe.canvasRasterStrokePath(dst, P, E, new F(16), E)",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE, new Int32Array(2))",
         "TypeError: Canvas line dash must be a Float64Array"},
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE, new F([3]))",
         "TypeError: Canvas line dash is malformed"},
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE, new F([0, 2, -1]))",
         "TypeError: Canvas line dash is malformed"},
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE, new F([NaN, 2]))",
         "TypeError: Canvas line dash is malformed"},
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE, new F([1, 0, 0]))", "undefined"},
        // Pattern paints: the source, its image identity and a block of ten numbers.
        {"probe.canvasRasterFillPath(dst, P, E, FILL, src, 0, new F([1, 1, 0, 0, 1, 0, 0, 1, 0, 0]))", "undefined"},
        {"probe.canvasRasterFillPath(dst, P, E, FILL, src, 0, new F([1, 1, 0, 0, 1, 0, 0, 1, 0]))",
         "TypeError: Invalid Canvas pattern paint"},
        {"probe.canvasRasterFillPath(dst, P, E, FILL, src, 0, new F([2, 1, 0, 0, 1, 0, 0, 1, 0, 0]))",
         "TypeError: Invalid Canvas pattern paint"},
        {"probe.canvasRasterFillPath(dst, P, E, FILL, src, 0, new F([1, 1, 0, 3, 1, 0, 0, 1, 0, 0]))",
         "TypeError: Invalid Canvas pattern paint"},
        {"probe.canvasRasterFillPath(dst, P, E, FILL, src, 0, new F([1, 1, 0, 0, NaN, 0, 0, 1, 0, 0]))",
         "TypeError: Invalid Canvas pattern paint"},
        {"probe.canvasRasterFillPath(dst, P, E, FILL, src, 0)",
         "TypeError: Canvas fill requires an identity, path, clip, and paint block"},
        {"probe.canvasRasterFillPath(dst, P, E, FILL, {}, '1', new F([1, 1, 0, 0, 1, 0, 0, 1, 0, 0]))",
         "TypeError: Image identity must be numeric"},
        // A singular pattern matrix draws nothing.
        {"probe.canvasRasterStrokePath(dst, P, E, STROKE, E, src, 0, new F([1, 1, 0, 0, 0, 0, 0, 0, 0, 0]))",
         "undefined"},
        // Filters: steps of five numbers, known kinds, no negative amounts.
        {"probe.canvasRasterFilter(dst, new F([0, 2, 0, 0, 0, 4, 90, 0, 0, 0]))", "undefined"},
        {"probe.canvasRasterFilter(dst, new F([0, 2, 0, 0]))", "TypeError: Invalid Canvas filter"},
        {"probe.canvasRasterFilter(dst, new F([10, 2, 0, 0, 0]))", "TypeError: Invalid Canvas filter"},
        {"probe.canvasRasterFilter(dst, new F([0, -1, 0, 0, 0]))", "TypeError: Invalid Canvas filter"},
        {"probe.canvasRasterFilter(dst, new F([9, -2, -3, -1, 0]))", "TypeError: Invalid Canvas filter"},
        {"probe.canvasRasterFilter(dst, new F([4, -45, 0, 0, 0]))", "undefined"},
        {"probe.canvasRasterFilter(dst)", "TypeError: Canvas filter requires an identity and a filter block"},
        {"probe.canvasRasterDraw(dst, src, 1)",
         "TypeError: Canvas drawImage requires destination and source identities and an offset"},
        {"probe.canvasRasterDraw(dst, src, 1, Infinity)", "TypeError: Canvas y must be finite"},
        {"probe.canvasRasterDraw(dst, 'src', 1, 1)", "TypeError: Canvas source identity must be numeric"},
        {"probe.canvasRasterDrawScaled(dst, src, E)",
         "TypeError: Canvas scaled drawImage requires identities, a clip, and a paint block"},
        {"probe.canvasRasterDrawScaled(dst, src, new Uint16Array(4), IMAGE)",
         "TypeError: Canvas clip must be a Float64Array"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[19] = 1))",
         "TypeError: Invalid Canvas image paint"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[7] = 3))",
         "TypeError: Invalid Canvas image paint"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[4] = 0.5))",
         "TypeError: Invalid Canvas image paint"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[5] = 1.5))",
         "TypeError: Invalid Canvas image paint"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[2] = -1))",
         "TypeError: Invalid Canvas image paint"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[3] = NaN))",
         "TypeError: Canvas paint block must be finite"},
        {"probe.canvasRasterDrawScaled(dst, src, E, new F(22))",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterDrawScaled(dst, src, E, new F(21))", "undefined"},
        {"probe.canvasRasterDrawScaled(dst, src, E, new F(8))",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterDrawScaled(dst, src, E, image(p => p[6] = 26))",
         "InvalidStateError: Canvas composite operation is unknown"},
    };
    // All rows share one probe. That is harmless to the checks, since they compare the outcome of
    // a call and not the pixels that accepted calls leave behind.
    for (const Case& c : cases) {
        EXPECT_EQ(probe.attempt(c.call), c.outcome) << c.call;
    }
}

// These blocks have the right types and sizes but contents that cannot be decoded, which reports
// an InvalidStateError. Decoding must be complete before the first pixel is written, or a refused
// call would leave half a drawing.
TEST(CanvasDrawNatives, DecodingErrorsLeaveTheCanvasUntouched) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(8, 8);
    probe.define("dst", dst);
    // The path and paint are an opaque black triangle across the canvas, so a call that drew
    // before failing would show in the pixels.
    probe.eval("globalThis.P = new F([1, 0, 0, 2, 8, 0, 2, 8, 8, 3]); globalThis.E = new F([]);"
               "globalThis.FILL = new F([0, 0xff000000, 1, 0, 0, 0, 0, 0]);"
               "globalThis.STROKE = new F([0xff000000, 1, 0, 0, 0, 1, 0, 0, 10, 1, 0, 0, 1, 0, 0, 0, 0]);"
               "globalThis.edit = (block, i, v) => { const p = block.slice(); p[i] = v; return p; };");
    struct Case {
        const char* call;
        const char* outcome;
    };
    // The stroke transform starts at index 9. Zeroing 9 and 12 makes the determinant 0; setting 10
    // to 2 leaves it at 1 × 1 - 2 × 0 = 1, a valid skew; setting 10 and 11 to 1 gives 1 × 1 - 1 ×
    // 1 = 0, singular although no scale is zero.
    const Case cases[] = {
        {"probe.canvasRasterFillPath(dst, new F([1, 0, 0, 2, 10]), E, FILL)",
         "InvalidStateError: Canvas path stream is truncated"},
        {"probe.canvasRasterFillPath(dst, new F([8, 0, 0]), E, FILL)",
         "InvalidStateError: Canvas path stream opcode is unknown"},
        {"probe.canvasRasterFillPath(dst, P, new F([1, 0, 0, 2, 4, 4]), FILL)",
         "InvalidStateError: Canvas clip region is unterminated"},
        {"probe.canvasRasterFillPath(dst, P, E, edit(FILL, 1, 2 ** 32))",
         "InvalidStateError: Canvas colour is outside the packed RGBA range"},
        {"probe.canvasRasterFillPath(dst, P, E, edit(FILL, 2, 1.5))",
         "InvalidStateError: Canvas global alpha must be within [0, 1]"},
        {"probe.canvasRasterFillPath(dst, P, E, edit(FILL, 3, 26))",
         "InvalidStateError: Canvas composite operation is unknown"},
        {"probe.canvasRasterFillPath(dst, P, E, new F([0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, "
         "1, 0, 0, "
         "2, 0.5, 0xff000000, 0.25, 0xff000000, -1]))",
         "InvalidStateError: Canvas gradient stops are not ordered within [0, 1]"},
        {"probe.canvasRasterStrokePath(dst, P, E, edit(edit(STROKE, 9, 0), 12, 0), E)",
         "InvalidStateError: Canvas stroke transform is singular"},
        {"probe.canvasRasterStrokePath(dst, P, E, edit(STROKE, 10, 2), E)", "undefined"},
        {"probe.canvasRasterStrokePath(dst, P, E, edit(edit(STROKE, 10, 1), 11, 1), E)",
         "InvalidStateError: Canvas stroke transform is singular"},
        {"probe.canvasRasterFillPath(99, P, E, FILL)",
         "InvalidStateError: Canvas identity is not registered"},
    };
    for (const Case& c : cases) {
        // Taken anew for each row, because the accepted stroke in the table does change the
        // canvas.
        const std::vector<std::uint8_t> before = probe.pixels(dst);
        EXPECT_EQ(probe.attempt(c.call), c.outcome) << c.call;
        if (std::string_view(c.outcome) != "undefined") {
            EXPECT_EQ(probe.pixels(dst), before) << c.call;
        }
    }
}

// The missing store must be reported whether the bare canvas is the destination or the source, so
// the two drawImage rows swap the roles.
TEST(CanvasDrawNatives, ACanvasWithoutABackingStoreRefusesPaint) {
    CanvasDrawProbe probe;
    // Registered as a canvas but created without a raster, which is a different failure from an
    // identity that is not registered.
    probe.define("bare", probe.canvas(0, 0, false));
    probe.define("other", probe.canvas(4, 4));
    probe.eval("globalThis.P = new F([1, 0, 0, 2, 4, 0, 2, 4, 4, 3]); globalThis.E = new F([]);");
    const char* calls[] = {
        "probe.canvasRasterFillPath(bare, P, E, new F([0, 0xff000000, 1, 0, 0, 0, 0, 0]))",
        "probe.canvasRasterStrokePath(bare, P, E, new F([0xff000000, 1, 0, 0, 0, 1, 0, 0, 10, 1, 0, 0, 1, 0, "
        "0]), E)",
        "probe.canvasRasterDraw(other, bare, 0, 0)",
        "probe.canvasRasterDraw(bare, other, 0, 0)",
    };
    for (const char* call : calls) {
        EXPECT_EQ(probe.attempt(call), "InvalidStateError: Canvas has no 2D backing store") << call;
    }
}

// Separates two stages of checking: argument types are judged before the realm is consulted,
// stream contents only after it. A closed realm therefore turns the second kind of error into a
// silent return.
TEST(CanvasDrawNatives, AClosedRealmDrawsNothingWhateverItIsSent) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(4, 4);
    probe.define("dst", dst);
    {
        // The block ends the lock before the natives are called, so that they are free to take the
        // same mutex.
        std::lock_guard lock(probe.control->mutex);
        probe.control->open = false;
    }
    // Arrays malformed only in ways checked after the realm is consulted.
    const char* calls[] = {
        "probe.canvasRasterFillPath(dst, new F([8]), new F([1, 0]), new F([0, 2 ** 40, 1, 7, 0, 0, 0, 0]))",
        "probe.canvasRasterStrokePath(dst, new F([1]), new F([]), new F(17), new F([]))",
        "probe.canvasRasterDraw(dst, 77, 0, 0)",
        "probe.canvasRasterDrawScaled(dst, dst, new F([2]), new F(6))",
    };
    // Unknown opcodes, an out-of-range colour and an unregistered source would each raise an error
    // in an open realm; here they must not.
    for (const char* call : calls) {
        EXPECT_EQ(probe.attempt(call), "undefined") << call;
    }
    // Argument errors still come first.
    EXPECT_EQ(probe.attempt("probe.canvasRasterFillPath(dst, new Float32Array(1), 2, 3)"),
              "TypeError: Canvas path must be a Float64Array");
    // Reopens the realm for the probe's teardown. The lock is declared after the probe, so it is
    // released before the probe is destroyed.
    std::lock_guard lock(probe.control->mutex);
    probe.control->open = true;
}

TEST(CanvasDrawNatives, DrawingACanvasIntoItselfUsesItsPixelsAtTheCall) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(4, 1);
    // One red pixel followed by three clear ones. The alphas go from 255, 0, 0, 0 to 255, 255, 0,
    // 0 after the first draw and 255, 255, 255, 0 after the second.
    probe.put(dst, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 1);
    probe.define("dst", dst);
    // Each draw shifts what the canvas held when it was called: two draws leave three red pixels,
    // not four (a draw that read its own output would smear to the end).
    probe.eval("probe.canvasRasterDraw(dst, dst, 1, 0); probe.canvasRasterDraw(dst, dst, 1, 0);");
    const std::vector<std::uint8_t> pixels = probe.pixels(dst);
    // Only alpha is read, at bytes 3, 7, 11 and 15, one for each of the four pixels; the last one
    // being 0 rules out the smear.
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(pixels[7], 255);
    EXPECT_EQ(pixels[11], 255);
    EXPECT_EQ(pixels[15], 0);
}

// A queued draw must keep the source as it stood at the call, even if the source is painted again
// before the queue has run.
TEST(CanvasDrawNatives, LaterDrawingIntoASourceLeavesAQueuedDrawAlone) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(2, 1);
    const std::uint64_t src = probe.canvas(2, 1);
    probe.define("dst", dst);
    probe.define("src", src);
    // The first fill paints the left source pixel blue, the draw copies the source, and the second
    // fill turns all of it green. The packed colour has alpha on top and blue lowest, so
    // 0xff0000ff reads back as 0, 0, 255, 255.
    probe.eval("probe.canvasRasterFillPath(src, new F([1, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 3]), new F([]), "
               "new F([0, 0xff0000ff, 1, 0, 0, 0, 0, 0]));"
               "probe.canvasRasterDraw(dst, src, 0, 0);"
               "probe.canvasRasterFillPath(src, new F([1, 0, 0, 2, 2, 0, 2, 2, 1, 2, 0, 1, 3]), new F([]), "
               "new F([0, 0xff00ff00, 1, 0, 0, 0, 0, 0]));");
    const std::vector<std::uint8_t> pixels = probe.pixels(dst);
    // Blue and then clear is the source at the time of the draw; any green would come from the
    // later fill.
    EXPECT_EQ((std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 8)),
              (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 0, 0}));
}

// A source canvas's copy is kept between draws while the source stays as it was: every way of
// changing the source between two draws must show in the second one.
TEST(CanvasDrawNatives, ASourceDrawnAgainAfterAChangeDrawsItsNewPixels) {
    // A red and a green pixel, the source's contents before each change.
    const std::vector<std::uint8_t> first{255, 0, 0, 255, 0, 255, 0, 255};
    struct Case {
        const char* name;
        // Receives the probe and the identity of the source, and runs between the two draws.
        std::function<void(CanvasDrawProbe&, std::uint64_t)> change;
        // Whether the source must read back differently afterwards; this proves that a change took
        // effect and that the control row made none.
        bool changes;
    };
    const std::vector<Case> cases{
        {"queued fill into the source",
         [](CanvasDrawProbe& probe, std::uint64_t) {
             // Left in the queue on purpose: nothing here reads the source, so the second draw is
             // what has to bring the fill into its copy.
             probe.eval("probe.canvasRasterFillPath(src, new F([1, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 3]), new F([]), "
                        "new F([0, 0xff0000ff, 1, 0, 0, 0, 0, 0]));");
         },
         true},
        {"pixels put into the source",
         [](CanvasDrawProbe& probe, std::uint64_t src) {
             probe.put(src, {10, 20, 30, 255, 40, 50, 60, 128}, 2, 1);
         },
         true},
        {"another canvas drawn into the source",
         [](CanvasDrawProbe& probe, std::uint64_t) {
             const std::uint64_t other = probe.canvas(1, 1);
             probe.put(other, {0, 0, 255, 255}, 1, 1);
             probe.define("other", other);
             // Lands on the second pixel only, so the source changes in part and keeps its red
             // pixel.
             probe.eval("probe.canvasRasterDraw(src, other, 1, 0);");
         },
         true},
        // A new raster at the same extent that reaches the same revision with other pixels.
        {"a new raster of the same extent and revision",
         [](CanvasDrawProbe& probe, std::uint64_t src) {
             // Shows that extent and revision are not enough to recognise a kept copy. The raster
             // is replaced, resized to the same 2 by 1 and filled by one put, as the first was,
             // and so arrives at the same revision with different pixels.
             std::uint64_t before = 0;
             {
                 // The lock covers the swap of the raster and is released at the end of the block,
                 // before probe.put runs.
                 std::lock_guard lock(probe.control->mutex);
                 detail::CanvasRasterRecord& record = probe.control->canvas.records.at(src);
                 before = record.raster->revision;
                 createCanvasRasterOwner(record);
                 detail::resizeCanvasRaster(*record.raster, 2, 1);
             }
             probe.put(src, {1, 2, 3, 255, 4, 5, 6, 255}, 2, 1);
             std::lock_guard lock(probe.control->mutex);
             detail::CanvasRasterRecord& record = probe.control->canvas.records.at(src);
             // Checks the premise: with a different revision the row would pass without testing
             // the collision it is there for. A failed ASSERT leaves just this lambda, and the
             // test goes on.
             ASSERT_EQ(record.raster->revision, before);
         },
         true},
        {"nothing", [](CanvasDrawProbe&, std::uint64_t) {}, false},
    };
    for (const Case& c : cases) {
        CanvasDrawProbe probe;
        // Twice as wide as the source: the first draw fills the left half and the second the
        // right, so both can be judged from one readback.
        const std::uint64_t dst = probe.canvas(4, 1);
        const std::uint64_t src = probe.canvas(2, 1);
        probe.put(src, first, 2, 1);
        probe.define("dst", dst);
        probe.define("src", src);
        // Gives the canvas a reason to keep a copy of the source, which the change that follows
        // has to make stale.
        probe.eval("probe.canvasRasterDraw(dst, src, 0, 0);");
        c.change(probe, src);
        // The source is read only after the second draw, so a change still queued in it must be
        // settled by the draw itself.
        probe.eval("probe.canvasRasterDraw(dst, src, 2, 0);");
        const std::vector<std::uint8_t> now = probe.pixels(src);
        EXPECT_EQ(now != first, c.changes) << c.name;
        const std::vector<std::uint8_t> pixels = probe.pixels(dst);
        // The left half must keep the old pixels, since a change to the source may not reach back
        // into a draw already made.
        EXPECT_EQ((std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 8)), first) << c.name;
        EXPECT_EQ((std::vector<std::uint8_t>(pixels.begin() + 8, pixels.end())), now) << c.name;
    }
}
// Draws into a bound canvas are sent to the client with their blocks as the script passed them,
// while a draw into an unbound canvas is painted on the CPU.
TEST(CanvasDrawNatives, GpuBoundCanvasesRecordOpsAsReceived) {
    CanvasDrawProbe probe;
    const std::uint64_t gpu = probe.canvas(8, 8);
    const std::uint64_t gpu2 = probe.canvas(4, 4);
    const std::uint64_t cpu = probe.canvas(4, 4);
    // The third canvas stays unbound, so the script below mixes both kinds as source and
    // destination.
    const auto client = probe.bindGpu({gpu, gpu2});
    probe.define("gpu", gpu);
    probe.define("gpu2", gpu2);
    probe.define("cpu", cpu);
    // Six calls, of which the first five target a bound canvas. The last draws gpu2 into cpu and
    // so adds no op; its result is read as pixels at the end, where the fill's 0xc8 appears as
    // 200.
    probe.eval(
        "probe.canvasRasterFill(gpu2, 0, 0, 4, 4, 0xffc8c8c8);"
        "globalThis.P = new F([1, 0, 0, 2, 8, 0, 2, 8, 8, 3]); globalThis.C = new F([1, 0, 0, 2, 4, 0, 2, 4, "
        "4, "
        "3, 5, 1]); globalThis.IMAGE = new F([0, 0, 2, 2, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2]);"
        "probe.canvasRasterFillPath(gpu, P, C, new F([1, 0xff000000, 1, 0, 0, 0, 0, 0]));"
        "probe.canvasRasterStrokePath(gpu, P, new F([]), new F([0xff000000, 1, 0, 0, 0, 2, 0, 0, 10, 1, 0, "
        "0, "
        "1, 0, 0, 0, 0]), new F([1.5, 3, 1]));"
        "probe.canvasRasterDraw(gpu, gpu2, 2, 3);"
        "probe.canvasRasterDrawScaled(gpu, cpu, C, IMAGE);"
        "probe.canvasRasterDraw(cpu, gpu2, 0, 0);");
    const std::vector<canvas_cmd::Op> ops = client->ops();
    // An ASSERT, because the lines below index the list up to 4.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].canvas, gpu2);
    const auto* fill = std::get_if<canvas_cmd::FillPath>(&ops[1].kind);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(ops[1].canvas, gpu);
    // Path, clip and paint are compared number for number, with the clip still a stream and not a
    // decoded mask.
    EXPECT_EQ(fill->path, (std::vector<double>{1, 0, 0, 2, 8, 0, 2, 8, 8, 3}));
    EXPECT_EQ(fill->clip, (std::vector<double>{1, 0, 0, 2, 4, 0, 2, 4, 4, 3, 5, 1}));
    EXPECT_EQ(fill->paint, (std::vector<double>{1, 0xff000000, 1, 0, 0, 0, 0, 0}));
    const auto* stroke = std::get_if<canvas_cmd::StrokePath>(&ops[2].kind);
    ASSERT_NE(stroke, nullptr);
    // The script passes one block, [1.5, 3, 1]; its first number becomes the offset and the rest
    // the dash pattern.
    EXPECT_EQ(stroke->dash, (std::vector<double>{3, 1}));
    EXPECT_EQ(stroke->dashOffset, 1.5);
    const auto* draw = std::get_if<canvas_cmd::DrawCanvas>(&ops[3].kind);
    ASSERT_NE(draw, nullptr) << "GPU to GPU stays on the client";
    EXPECT_EQ(draw->source, gpu2);
    // Four by four pixels of four bytes each.
    EXPECT_EQ(draw->sourceBytes, 64u);
    EXPECT_EQ(draw->x, 2);
    EXPECT_EQ(draw->y, 3);
    const auto* image = std::get_if<canvas_cmd::DrawImageScaled>(&ops[4].kind);
    ASSERT_NE(image, nullptr) << "a CPU canvas reaches the client as an image";
    // Zero identity and revision: the pixels come from a canvas and not from a page image, so
    // there is no image identity to send, and the op carries the pixels themselves.
    EXPECT_EQ(image->imageRef.imageId, 0u);
    EXPECT_EQ(image->imageRef.imageRevision, 0u);
    ASSERT_TRUE(image->imageRef.image);
    EXPECT_EQ(image->imageRef.image->width, 4u);
    EXPECT_EQ(image->paint.size(), 20u);
    // A GPU canvas drawn onto a CPU one comes through its snapshot and a CPU paint.
    EXPECT_EQ(probe.pixels(cpu)[0], 200);
}

// The same texels as pattern(), in the form of a decoded image, so a draw from an image can be
// compared with one from a canvas.
std::shared_ptr<image_loader::DecodedImage> patternImage() {
    auto image = std::make_shared<image_loader::DecodedImage>();
    detail::resizeCanvasRaster(*image, 4, 4);
    const std::vector<std::uint8_t> texels = pattern();
    // Replaces what resizing left with 64 bytes, which matches the 4 by 4 extent set just before.
    image->pixels.assign(reinterpret_cast<const std::byte*>(texels.data()),
                         reinterpret_cast<const std::byte*>(texels.data()) + texels.size());
    // Set last, so whatever resizing did to the revision does not matter; the test of the bound
    // destination expects to see this value in its op.
    image->revision = 9;
    return image;
}

// Paints two canvases alike, one from an image and one from a canvas holding the same texels,
// first unscaled at an offset and then with a recorded scaled paint.
TEST(CanvasDrawNatives, ImageSourcesDrawAsTheSamePixelsInACanvasWould) {
    CanvasDrawProbe probe;
    const std::uint64_t byImage = probe.canvas(32, 32);
    const std::uint64_t byCanvas = probe.canvas(32, 32);
    const std::uint64_t src = probe.canvas(4, 4);
    probe.put(src, pattern(), 4, 4);
    probe.define("byImage", byImage);
    probe.define("byCanvas", byCanvas);
    probe.define("src", src);
    probe.define("imageId", probe.imageSource("img", patternImage()));
    const json cases = loadJson("draw-cases.json");
    std::string paint;
    for (const json& c : cases["cases"]) {
        if (c["name"] == "draw-canvas-source-rect-rotated") {
            const std::string wire = c["wire"];
            // Cuts the paint expression out of the recorded call. The searched text, the empty
            // clip argument and its comma, is 11 characters long; the next line drops the call's
            // closing parenthesis and what follows it.
            paint = wire.substr(wire.find("new F([]), ") + 11);
            paint = paint.substr(0, paint.rfind(')'));
        }
    }
    // Fails with a clear cause if the named case is gone from the file, before an empty argument
    // turns into a script error.
    ASSERT_FALSE(paint.empty());
    probe.eval("probe.canvasRasterDrawImage(byImage, img, imageId, 3, 5);"
               "probe.canvasRasterDraw(byCanvas, src, 3, 5);"
               "probe.canvasRasterDrawImageScaled(byImage, img, imageId, new F([]), " +
               paint +
               ");"
               "probe.canvasRasterDrawScaled(byCanvas, src, new F([]), " +
               paint + ");");
    EXPECT_EQ(probe.pixels(byImage), probe.pixels(byCanvas));
    // Two untouched canvases would also be equal, so this makes sure that something was drawn.
    EXPECT_NE(probe.pixels(byImage), std::vector<std::uint8_t>(32 * 32 * 4, 0));
}

// The source object and the identity beside it have to agree: a plain object is refused, and so is
// the right image with the identity of another.
TEST(CanvasDrawNatives, ImageArgumentsAndSources) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(8, 8));
    probe.define("imageId", probe.imageSource("img", patternImage()));
    probe.eval("globalThis.IMAGE = new F([0, 0, 2, 2, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2]);");
    struct Case {
        const char* call;
        const char* outcome;
    };
    // The wrong identity, imageId + 1, is a valid number and therefore gets past the numeric
    // checks, unlike 1.5, which fails them as a RangeError. An open clip region again shows up as
    // an InvalidStateError, after the arguments have passed.
    const Case cases[] = {
        {"probe.canvasRasterDrawImage(dst, img, imageId, 0)",
         "TypeError: Canvas drawImage requires a destination, source, and offset"},
        {"probe.canvasRasterDrawImageScaled(dst, img, imageId, new F([]))",
         "TypeError: Canvas scaled drawImage requires a destination, source, clip, and paint block"},
        {"probe.canvasRasterDrawImage(dst, img, 'imageId', 0, 0)",
         "TypeError: Image identity must be numeric"},
        {"probe.canvasRasterDrawImage(dst, img, 1.5, 0, 0)",
         "RangeError: Image identity is outside the safe integer range"},
        {"probe.canvasRasterDrawImage(dst, img, imageId, 0, NaN)", "TypeError: Canvas y must be finite"},
        {"probe.canvasRasterDrawImageScaled(dst, img, imageId, new F([]), new F(13))",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterDrawImage(dst, {}, imageId, 0, 0)",
         "TypeError: Canvas drawImage requires an image source"},
        {"probe.canvasRasterDrawImage(dst, img, imageId + 1, 0, 0)",
         "TypeError: Canvas drawImage requires an image source"},
        {"probe.canvasRasterDrawImageScaled(dst, img, imageId, new F([1, 0, 0]), IMAGE)",
         "InvalidStateError: Canvas clip region is unterminated"},
        {"probe.canvasRasterDrawImage(dst, img, imageId, 1, 1)", "undefined"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(probe.attempt(c.call), c.outcome) << c.call;
    }
}

// The client is told which image it gets and at which revision, along with the pixels.
TEST(CanvasDrawNatives, AGpuBoundDestinationIsSentTheImageAndItsRevision) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(8, 8);
    const auto client = probe.bindGpu({dst});
    probe.define("dst", dst);
    const std::uint64_t imageId = probe.imageSource("img", patternImage());
    probe.define("imageId", imageId);
    probe.eval("probe.canvasRasterDrawImage(dst, img, imageId, 2, 1);");
    const std::vector<canvas_cmd::Op> ops = client->ops();
    ASSERT_EQ(ops.size(), 1u);
    const auto* draw = std::get_if<canvas_cmd::DrawImage>(&ops[0].kind);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->imageRef.imageId, imageId);
    // The value patternImage() sets, which must reach the op unchanged and not be replaced by a
    // count of the canvas's own.
    EXPECT_EQ(draw->imageRef.imageRevision, 9u);
    ASSERT_TRUE(draw->imageRef.image);
    const std::vector<std::uint8_t> expected = pattern();
    // Compared with the straight pattern, so a premultiplied copy would fail: every second texel
    // has alpha 160.
    EXPECT_EQ(draw->imageRef.image->pixels,
              std::vector<std::byte>(reinterpret_cast<const std::byte*>(expected.data()),
                                     reinterpret_cast<const std::byte*>(expected.data()) + expected.size()));
}

} // namespace
} // namespace tovarin::dom_core
