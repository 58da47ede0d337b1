// The canvas text native from script: its argument rules, the provider's outcomes, what is drawn
// on a CPU canvas, what a GPU-bound canvas is sent, and the web-font demand refresh.
#include "CanvasDrawProbe.h"

#include <gtest/gtest.h>

namespace tovarin::dom_core {
namespace {

using testing::CanvasDrawProbe;

// Default text blocks as the script sends them; `T(edits)` and `G(edits)` copy them with edits.
constexpr const char* kBlocks =
    "globalThis.TEXT = new F([10, 400, 0, 1, 8, 0, 0, 0xff000000, 1, 0, 0, 0, 100, 0, 10, 0, 0, 0, 2]);"
    "globalThis.GEOMETRY = new F([1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 0]);"
    "globalThis.E = new F([]);"
    "globalThis.T = (edit) => { const p = Array.from(TEXT); edit(p); return new F(p); };"
    "globalThis.G = (edit) => { const g = Array.from(GEOMETRY); edit(g); return new F(g); };";

// A provider answering a width × height run of full coverage at (x, y), counting its calls.
struct FixedProvider {
    // The default 2 × 2 run at (1, 1) covers pixels 1 to 2 on both axes, which leaves row and
    // column 0 of the canvas free for checks outside the glyph.
    std::uint32_t width = 2, height = 2;
    std::int32_t x = 1, y = 1;
    bool available = true;
    int calls = 0;
    CanvasTextRasterRequest last;

    // The returned function holds `this`, not a copy. The struct must therefore outlive the last
    // native call that can reach it, and a field changed after installation still affects the next
    // answer.
    CanvasTextRasterProvider provider() {
        return [this](const CanvasTextRasterRequest& request) {
            ++calls;
            last = request;
            // The kept copy drops its text, so tests can read the numbers of `last` but not the
            // string.
            last.text = {};
            CanvasTextRasterResult result;
            result.available = available;
            result.run.width = width;
            result.run.height = height;
            // The cast widens before the multiplication. With a width of 0 the coverage is empty,
            // which still matches the size the run declares.
            result.run.coverage.assign(std::size_t(width) * height, 255);
            result.originX = x;
            result.originY = y;
            return result;
        };
    }
};

// Replaces whatever provider was there, so one probe can go through several in turn. It takes the
// control's lock itself, so call it without holding that mutex.
void install(CanvasDrawProbe& probe, CanvasTextRasterProvider provider) {
    std::lock_guard lock(probe.control->mutex);
    probe.control->canvasTextRasterProvider = std::move(provider);
}

// Calls with a single fault must give their own error while the provider stays idle. The kind
// matters as much as the message: a negative identity is a RangeError, the rest are TypeErrors.
TEST(CanvasTextNative, ArgumentsAreCheckedBeforeTheProvider) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(8, 8));
    probe.eval(kBlocks);
    FixedProvider provider;
    install(probe, provider.provider());
    struct Case {
        // The script expression to run, with `dst` and the default blocks already defined as
        // globals.
        const char* call;
        const char* outcome;
    };
    // The rows break one thing in a call that is otherwise valid. In the last one, slot 2 is the
    // font style and slot 13 the oblique angle, and style 1 (italic) may not carry an angle of 10.
    const Case cases[] = {
        {"probe.canvasRasterText(dst, 'a', 'serif', E, TEXT)",
         "TypeError: Canvas fillText requires an identity, text, family, clip, and paint block"},
        {"probe.canvasRasterText(dst, 7, 'serif', E, TEXT, GEOMETRY)",
         "TypeError: Canvas fillText requires an identity, text, family, clip, and paint block"},
        {"probe.canvasRasterText(dst, 'a', null, E, TEXT, GEOMETRY)",
         "TypeError: Canvas fillText requires an identity, text, family, clip, and paint block"},
        {"probe.canvasRasterText(-1, 'a', 'serif', E, TEXT, GEOMETRY)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.canvasRasterText(dst, 'a', 'serif', new Float32Array(1), TEXT, GEOMETRY)",
         "TypeError: Canvas clip must be a Float64Array"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, new F(20), GEOMETRY)",
         "TypeError: Canvas paint block has the wrong arity"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, T(p => p[18] = 1), GEOMETRY)",
         "TypeError: Canvas text paint version is invalid"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, T(p => p[3] = NaN), GEOMETRY)",
         "TypeError: Canvas paint block must be finite"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, TEXT, new Float32Array(14))",
         "TypeError: Canvas text geometry must be a Float64Array"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, TEXT, G(g => g[13] = 1))",
         "TypeError: Invalid Canvas text geometry"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, TEXT, G(g => g[11] = 3))",
         "TypeError: Invalid Canvas text geometry"},
        {"probe.canvasRasterText(dst, 'a', 'serif', E, T(p => { p[2] = 1; p[13] = 10; }), GEOMETRY)",
         "TypeError: Canvas text font style is invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(probe.attempt(c.call), c.outcome) << c.call;
    }
    EXPECT_EQ(provider.calls, 0);
    // The counterpart of the last row: the same angle of 10 is accepted once the style is 2
    // (oblique). It also proves that the provider was reachable, so the count of 0 above came from
    // the checks.
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', E, T(p => { p[2] = 2; p[13] = 10; }), "
                            "GEOMETRY)"),
              "true");
    EXPECT_EQ(provider.calls, 1);
}

// The script sees false when no text could be rasterised and true when the call was handled, even
// if there was nothing to paint. The steps share one probe, and the case without a provider has to
// come first because `install` is what adds one.
TEST(CanvasTextNative, ProviderOutcomes) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(8, 8);
    probe.define("dst", dst);
    probe.eval(kBlocks);
    const std::string call = "probe.canvasRasterText(dst, 'Hi', 'serif', E, TEXT, GEOMETRY)";
    // No provider: the host cannot rasterise text.
    EXPECT_EQ(probe.attempt(call), "false");
    // A declining provider.
    FixedProvider declining;
    declining.available = false;
    install(probe, declining.provider());
    EXPECT_EQ(probe.attempt(call), "false");
    // Nothing to draw.
    FixedProvider empty;
    // One zero dimension is enough for an empty run; the height stays 2.
    empty.width = 0;
    install(probe, empty.provider());
    // Taken right before the call, so the comparison shows that an answer of true can leave the
    // pixels alone.
    const std::vector<std::uint8_t> before = probe.pixels(dst);
    EXPECT_EQ(probe.attempt(call), "true");
    EXPECT_EQ(probe.pixels(dst), before);
    // A raster: drawn in the fill colour at the answer's origin.
    FixedProvider drawing;
    install(probe, drawing.provider());
    EXPECT_EQ(probe.attempt(call), "true");
    const std::vector<std::uint8_t> pixels = probe.pixels(dst);
    // Rows are 8 pixels of 4 bytes with alpha last, so (2, 2) reads byte (2 × 8 + 2) × 4 + 3 = 75.
    const auto alpha = [&](int x, int y) { return pixels[(y * 8 + x) * 4 + 3]; };
    // The run spans (1, 1) to (2, 2), so the next two checks hit its first and last pixel, and the
    // two after them the nearest diagonal neighbours outside it.
    EXPECT_EQ(alpha(1, 1), 255);
    EXPECT_EQ(alpha(2, 2), 255);
    EXPECT_EQ(alpha(3, 3), 0);
    EXPECT_EQ(alpha(0, 0), 0);
    // The request's region is the canvas itself without a shadow.
    EXPECT_EQ(drawing.last.shadow, (std::array<double, 4>{0, 0, 8, 8}));
}

// Arguments that pass the block rules can still fail while the text is built or painted. Those
// failures reach the script as InvalidStateError, not as the TypeError of a refused argument.
TEST(CanvasTextNative, BuildAndPaintFailuresBecomeScriptErrors) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(8, 8));
    probe.eval(kBlocks);
    install(probe, [](const CanvasTextRasterRequest&) {
        CanvasTextRasterResult result;
        result.available = true;
        result.run.width = 3;
        result.run.height = 3;
        result.run.coverage.assign(8, 255); // one byte short
        return result;
    });
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', E, TEXT, GEOMETRY)"),
              "InvalidStateError: Text raster provider returned a malformed mask");
    // 2 ** 32 is one more than a packed 32-bit colour can hold. The malformed provider is still
    // installed, yet the colour is what gets reported, so the colour is decoded before an answer
    // is examined.
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', E, T(p => p[7] = 2 ** 32), GEOMETRY)"),
              "InvalidStateError: Canvas colour is outside the packed RGBA range");
    // The next two cases fail on the clip and on the shadow colour, so the mask has to be well
    // formed or its own error would hide theirs.
    FixedProvider fine;
    install(probe, fine.provider());
    // The clip has a move and a line but no closing 5, 0 pair, which is what ends a region in the
    // valid clips of these tests.
    EXPECT_EQ(
        probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', new F([1, 0, 0, 2, 4, 4]), TEXT, GEOMETRY)"),
        "InvalidStateError: Canvas clip region is unterminated");
    // Slot 10 is the shadow colour. Blur and offsets are 0 here, so no shadow would show, but its
    // colour must still decode.
    EXPECT_EQ(
        probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', E, T(p => p[10] = 2 ** 33), GEOMETRY)"),
        "InvalidStateError: Canvas colour is outside the packed RGBA range");
    // 99 is a valid integer, so it passes the range check that refuses -1 and fails only at the
    // lookup of the canvas.
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(99, 'a', 'serif', E, TEXT, GEOMETRY)"),
              "InvalidStateError: Canvas identity is not registered");
}

// Once the control is marked closed, the native returns undefined without throwing and without
// asking the provider.
TEST(CanvasTextNative, AClosedRealmAnswersUndefined) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(8, 8));
    probe.eval(kBlocks);
    FixedProvider provider;
    install(probe, provider.provider());
    {
        // The inner scope releases the mutex before the script runs.
        std::lock_guard lock(probe.control->mutex);
        probe.control->open = false;
    }
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', E, TEXT, GEOMETRY)"), "undefined");
    EXPECT_EQ(provider.calls, 0);
    // Puts the flag back before the probe is torn down. The guard is declared after `probe`, so it
    // is destroyed first and the mutex is free by then.
    std::lock_guard lock(probe.control->mutex);
    probe.control->open = true;
}

TEST(CanvasTextNative, ARasterisationRefreshesTheWebFontDemandCell) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(8, 8));
    probe.eval(kBlocks);
    FixedProvider provider;
    provider.available = false; // heard of even when the provider declines
    install(probe, provider.provider());
    int asked = 0;
    {
        std::lock_guard lock(probe.control->mutex);
        // Counts only requests with code 7 and an empty payload; other requests get an empty
        // answer and leave `asked` alone. The count lives in the test's frame and is captured by
        // reference.
        probe.control->webFontProvider = [&asked](unsigned int code, std::string_view payload,
                                                  std::span<const std::byte>) -> std::string {
            if (code == 7 && payload.empty()) {
                ++asked;
                return "42";
            }
            return "";
        };
    }
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', E, TEXT, GEOMETRY)"), "false");
    EXPECT_EQ(asked, 1);
    // The provider answers with text, and the cell holds it as the number 42.
    EXPECT_EQ((*probe.control->webFontDemandCell)[0], 42);
}

// For a canvas bound to the GPU client, the call is turned into one recorded operation that
// carries the mask, the clip and the paint block.
TEST(CanvasTextNative, AGpuBoundCanvasIsSentTheAnswerClipAndPaint) {
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(8, 8);
    const auto client = probe.bindGpu({dst});
    probe.define("dst", dst);
    probe.eval(kBlocks);
    FixedProvider provider;
    // A 3 × 1 run differs in width and height, so exchanged dimensions would show in the checks.
    provider.width = 3;
    provider.height = 1;
    install(probe, provider.provider());
    EXPECT_EQ(probe.attempt(
                  "probe.canvasRasterText(dst, 'a', 'serif', new F([1, 0, 0, 2, 4, 0, 2, 4, 4, 3, 5, 0]), "
                  "TEXT, GEOMETRY)"),
              "true");
    const std::vector<canvas_cmd::Op> ops = client->ops();
    // An assertion, because the lines below index the first operation.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].canvas, dst);
    const auto* text = std::get_if<canvas_cmd::Text>(&ops[0].kind);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->run.width, 3u);
    EXPECT_EQ(text->run.coverage, (std::vector<std::uint8_t>{255, 255, 255})) << "the primary bytes travel";
    EXPECT_TRUE(text->result.run.coverage.empty()) << "beside the answer, not in it";
    // Both blocks arrive at full length: the 12 clip values passed in the call and the 19 values
    // of `TEXT`.
    EXPECT_EQ(text->clip.size(), 12u);
    EXPECT_EQ(text->paint.size(), 19u);
}

TEST(CanvasTextNative, BlocksDetachedWhileRasterisingAreNotReadAgain) {
    // The provider and the after-raster hook may run script; one that detaches the blocks' buffers
    // must not leave the native reading them.
    CanvasDrawProbe probe;
    const std::uint64_t dst = probe.canvas(8, 8);
    // `PAINT` and `CLIP` get buffers of their own, so detaching them leaves `TEXT` and `E` intact.
    // The blue fill differs from the default black, so the pixel check can tell which paint was
    // used.
    probe.define("dst", dst);
    probe.eval(kBlocks);
    probe.eval("globalThis.PAINT = T(p => p[7] = 0xff0000ff); globalThis.CLIP = new F([]);");
    FixedProvider provider;
    CanvasTextRasterProvider inner = provider.provider();
    js_runtime::Realm* realm = probe.realm.get();
    // Detaches both buffers in the middle of the native call, after the arguments were accepted
    // and before the text is painted, then answers like the fixed provider.
    install(probe, [inner, realm](const CanvasTextRasterRequest& request) {
        realm->evaluate("structuredClone(PAINT.buffer, { transfer: [PAINT.buffer, CLIP.buffer] });",
                        "probe.js");
        return inner(request);
    });
    EXPECT_EQ(probe.attempt("probe.canvasRasterText(dst, 'a', 'serif', CLIP, PAINT, GEOMETRY)"), "true");
    EXPECT_EQ(probe.eval("PAINT.length"), "0") << "the buffer was detached";
    const std::vector<std::uint8_t> pixels = probe.pixels(dst);
    // The first covered pixel, (1, 1), starts at byte 36. The packed 0xff0000ff is alpha, red,
    // green, blue, so its bytes in the canvas are 0, 0, 255, 255.
    const std::size_t at = (1 * 8 + 1) * 4;
    EXPECT_EQ((std::vector<std::uint8_t>(pixels.begin() + at, pixels.begin() + at + 4)),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

} // namespace
} // namespace tovarin::dom_core
