// The PNG and data-URL natives from script: toBlob's promise and its bytes, toDataURL of 2D, WebGL
// and WebGPU canvases, the transient serialisation, and their argument and receiver rules.
#include "Canvas2d/CanvasExport.h"
#include "CanvasDrawProbe.h"

#include <gtest/gtest.h>
#include <sstream>

namespace tovarin::dom_core {
namespace {

using testing::CanvasDrawProbe;

// Gives the same text as join(',') on a script array, so bytes from both sides compare as strings:
// {137, 80} becomes "137,80". The cast to int matters, as a uint8_t would be streamed as a
// character.
std::string csv(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i ? "," : "") << int(bytes[i]);
    }
    return out.str();
}

// Builds the expected URL with the encoder from CanvasExport.h, so these tests check which bytes
// and type a native returns, not the base64 coding itself.
std::string dataUrl(std::string_view type, const std::vector<std::uint8_t>& bytes) {
    return "data:" + std::string(type) + ";base64," + detail::encodeCanvasRasterBase64(bytes);
}

image_loader::DecodedImage transparent(std::uint32_t width, std::uint32_t height) {
    image_loader::DecodedImage image;
    detail::resizeCanvasRaster(image, width, height);
    return image;
}

// A 3 × 2 canvas registered with the script object `element`, with a red square painted into it.
std::uint64_t paintedCanvas(CanvasDrawProbe& probe) {
    // Besides painting, this leaves the globals `id` and `element` behind, which the scripts in
    // the tests use by name.
    const std::uint64_t identity = probe.canvas(3, 2);
    probe.bindElement(identity, "element");
    probe.define("id", identity);
    // The path moves to (0, 0), draws lines to (2, 0), (2, 2) and (0, 2) and closes; the clip is
    // empty. Colour 0xffff0000 at alpha 1 fills columns 0 and 1 and leaves column 2 untouched, so
    // the image has both painted and blank pixels.
    probe.eval("probe.canvasRasterFillPath(id, new F([1, 0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 2, 3]), new F([]), "
               "new F([0, 0xffff0000, 1, 0, 0, 0, 0, 0]));");
    return identity;
}

TEST(CanvasPngNatives, EncodeResolvesLaterWithTheCanvasBytes) {
    CanvasDrawProbe probe;
    const std::uint64_t identity = paintedCanvas(probe);
    // Both handlers write to globals, because the outcome arrives only after eval has returned; an
    // error's name and message would show up in `state` when the assertion fails.
    probe.eval("globalThis.state = 'pending';"
               "probe.canvasRasterEncodePng(id, element, 3, 2).then("
               "  (buffer) => { globalThis.state = 'resolved'; globalThis.bytes = Array.from(new "
               "Uint8Array(buffer)).join(','); "
               "                globalThis.size = buffer.byteLength; },"
               "  (error) => { globalThis.state = error.name + ': ' + error.message; });");
    EXPECT_EQ(probe.eval("state"), "pending") << "never settled before the native returns";
    // The promise settles during the pump, so bytes and size can be read only after it.
    probe.pump();
    ASSERT_EQ(probe.eval("state"), "resolved");
    // Finding the raster needs the control mutex; the lambda holds it for the lookup alone and
    // lets go before the PNG is encoded.
    const std::vector<std::uint8_t> expected = detail::canvasRasterPngBytes(*[&] {
        std::lock_guard lock(probe.control->mutex);
        return canvasRasterOf(*probe.control, identity);
    }());
    EXPECT_EQ(probe.eval("bytes"), csv(expected));
    // eval hands results back as text, hence the conversion of the number.
    EXPECT_EQ(probe.eval("size"), std::to_string(expected.size()));
}

TEST(CanvasPngNatives, EncodeOfAnUnregisteredCanvasIsTransparent) {
    CanvasDrawProbe probe;
    // Identity 0 with a plain object is accepted here, unlike in canvasRasterDataUrl. The image
    // then takes its size from the arguments, 5 × 4, and the type and quality are still honoured.
    probe.eval("globalThis.bytes = '';"
               "probe.canvasRasterEncodePng(0, {}, 5, 4, 'image/jpeg', 0.5).then("
               "  (buffer) => { globalThis.bytes = Array.from(new Uint8Array(buffer)).join(','); });");
    probe.pump();
    EXPECT_EQ(probe.eval("bytes"), csv(detail::canvasRasterBytes(transparent(5, 4), "image/jpeg", 0.5)));
}

TEST(CanvasPngNatives, EncodeInAClosedRealmStaysPending) {
    CanvasDrawProbe probe;
    // The canvas is created and painted while the realm is still open, so the closed flag is the
    // only thing that differs from the resolving case.
    paintedCanvas(probe);
    {
        // The inner scope releases the mutex before any script runs, so a native that locks it is
        // not blocked by the test's own thread.
        std::lock_guard lock(probe.control->mutex);
        probe.control->open = false;
    }
    probe.eval("globalThis.state = 'pending';"
               "probe.canvasRasterEncodePng(id, element, 3, 2).then(() => { state = 'resolved'; }, "
               "() => { state = 'rejected'; });");
    probe.pump();
    // Still pending after the pump means that neither handler ran: closing the realm causes no
    // rejection either. The synchronous data-URL call has no promise to leave open and throws
    // instead.
    EXPECT_EQ(probe.eval("state"), "pending");
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(id, element, 3, 2, 'image/png', 0.92)"),
              "InvalidStateError: DOM core realm is closed");
    // The transient form reads no realm state.
    EXPECT_EQ(probe.attempt("probe.canvasSerializeTransient(2, 2, 'image/png', 0.92)"),
              dataUrl("image/png", detail::canvasRasterPngBytes(transparent(2, 2))));
    // Reopens the realm before the probe is destroyed. The lock is declared after the probe, so it
    // is released first.
    std::lock_guard lock(probe.control->mutex);
    probe.control->open = true;
}

TEST(CanvasPngNatives, ArgumentAndReceiverRules) {
    CanvasDrawProbe probe;
    paintedCanvas(probe);
    // Pairs a script call with the text attempt gives for it, an error appearing as its name, a
    // colon and its message.
    struct Case {
        const char* call;
        const char* outcome;
    };
    // Argument count is a rule of its own: encode takes four arguments or six, so a type without a
    // quality is refused. Identity 0 is out of range for a data URL, while 77 is in range but
    // unregistered and so gets a different error. A registered identity with another object fails
    // on the receiver.
    const Case cases[] = {
        {"probe.canvasRasterEncodePng(id, element, 3, 2, 'image/png')",
         "TypeError: Canvas PNG encoding requires an identity, handle, and extent"},
        {"probe.canvasRasterEncodePng(id, 5, 3, 2)",
         "TypeError: Canvas PNG encoding requires an identity, handle, and extent"},
        {"probe.canvasRasterEncodePng(1.5, element, 3, 2)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.canvasRasterEncodePng(id, element, -3, 2)",
         "RangeError: Canvas width must be an unsigned long"},
        {"probe.canvasRasterEncodePng(id, element, 3, 2, 'image/png', NaN)",
         "TypeError: Canvas quality must be finite"},
        {"probe.canvasRasterEncodePng(id, {}, 3, 2)",
         "TypeError: Canvas identity does not match its receiver"},
        {"probe.canvasRasterDataUrl(id, element, 3, 2, 'image/png')",
         "TypeError: Canvas serialization requires an identity, element, and extent"},
        {"probe.canvasRasterDataUrl(0, element, 3, 2, 'image/png', 1)",
         "RangeError: Canvas identity is outside the safe integer range"},
        {"probe.canvasRasterDataUrl(id, {}, 3, 2, 'image/png', 1)",
         "TypeError: Canvas identity does not match its receiver"},
        {"probe.canvasRasterDataUrl(77, element, 3, 2, 'image/png', 1)",
         "InvalidStateError: Canvas identity is not registered"},
        {"probe.canvasSerializeTransient(2, 2, 'image/png')",
         "TypeError: Canvas serialization requires an extent"},
        {"probe.canvasSerializeTransient(65536, 1, 'image/png', 1)",
         "RangeError: Canvas 2D backing store exceeds the supported extent"},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the call is
        // printed to tell which row it was.
        EXPECT_EQ(probe.attempt(c.call), c.outcome) << c.call;
    }
    // A type that is not a string fails the way the realm refuses to read one.
    EXPECT_EQ(probe.attempt("probe.canvasRasterEncodePng(id, element, 3, 2, 7, 1)"),
              "Error: JavaScript value is not a string");
}

TEST(CanvasPngNatives, DataUrlsOfEachKindOfCanvas) {
    CanvasDrawProbe probe;
    const std::uint64_t identity = paintedCanvas(probe);
    image_loader::DecodedImage painted;
    {
        std::lock_guard lock(probe.control->mutex);
        // Copies the raster under the lock, so the expected images below no longer depend on the
        // live canvas.
        painted = *canvasRasterOf(*probe.control, identity);
    }
    // 2D: the type as asked for (the script only asks for PNG or JPEG).
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(id, element, 3, 2, 'image/png', 0.92)"),
              dataUrl("image/png", detail::canvasRasterPngBytes(painted)));
    // A quality of 2 lies outside 0 to 1 and is not clamped to 1: the result equals an encoding at
    // 0.92.
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(id, element, 3, 2, 'image/jpeg', 2)"),
              dataUrl("image/jpeg", detail::canvasRasterBytes(painted, "image/jpeg", 0.92)));
    // WebGPU: null; WebGL: always PNG, transparent without a snapshot provider, else its image.
    const std::uint64_t gpu = probe.canvas(0, 0, false);
    const std::uint64_t gl = probe.canvas(0, 0, false);
    probe.bindElement(gpu, "gpuElement");
    probe.bindElement(gl, "glElement");
    probe.define("gpu", gpu);
    probe.define("gl", gl);
    {
        std::lock_guard lock(probe.control->mutex);
        // The kind of canvas is set straight in its record, which spares the test a real GPU
        // context; mode 2 is then treated as WebGPU and 3 as WebGL. at() throws if the identity
        // was never registered.
        probe.control->canvas.records.at(gpu).mode = 2;
        probe.control->canvas.records.at(gl).mode = 3;
    }
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(gpu, gpuElement, 4, 4, 'image/png', 1)"), "null");
    // The two natives differ for WebGPU: the data URL is null, while the encode reports an error.
    EXPECT_EQ(probe.attempt("probe.canvasRasterEncodePng(gpu, gpuElement, 4, 4)"),
              "InvalidStateError: A WebGPU canvas has no CPU backing store to serialize");
    // With no snapshot provider the blank image takes the requested 4 × 3 extent, and the JPEG
    // request still comes back as PNG.
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(gl, glElement, 4, 3, 'image/jpeg', 1)"),
              dataUrl("image/png", detail::canvasRasterPngBytes(transparent(4, 3))));
    auto drawingBuffer = std::make_shared<image_loader::DecodedImage>(transparent(2, 2));
    // 2 × 2 pixels of four bytes make 16. A value other than zero tells the snapshot apart from
    // the transparent fallback above.
    drawingBuffer->pixels.assign(16, std::byte{90});
    {
        std::lock_guard lock(probe.control->mutex);
        // The provider captures the shared pointer by value, so the image lives as long as the
        // provider does.
        probe.control->canvas.webGlSnapshot =
            [drawingBuffer](js_runtime::Realm&, const js_runtime::ValueHandle&) { return drawingBuffer; };
    }
    // The same call as before now yields a 2 × 2 image: the snapshot's own size wins over the 4 ×
    // 3 in the arguments.
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(gl, glElement, 4, 3, 'image/jpeg', 1)"),
              dataUrl("image/png", detail::canvasRasterPngBytes(*drawingBuffer)));
}

TEST(CanvasPngNatives, TransientSerialisationRegistersNothing) {
    CanvasDrawProbe probe;
    EXPECT_EQ(probe.attempt("probe.canvasSerializeTransient(300, 150, 'image/png', 0.92)"),
              dataUrl("image/png", detail::canvasRasterPngBytes(transparent(300, 150))));
    // The transient form treats an out-of-range quality in the same way, so 7 encodes as 0.92.
    EXPECT_EQ(probe.attempt("probe.canvasSerializeTransient(3, 3, 'image/jpeg', 7)"),
              dataUrl("image/jpeg", detail::canvasRasterBytes(transparent(3, 3), "image/jpeg", 0.92)));
    std::lock_guard lock(probe.control->mutex);
    EXPECT_TRUE(probe.control->canvas.records.empty());
    // An empty record table alone would also fit a canvas that was registered and then removed;
    // the counter still standing at 1 shows that no identity was handed out.
    EXPECT_EQ(probe.control->canvas.nextCanvasIdentity, 1u);
}

TEST(CanvasPngNatives, AGpuBoundCanvasIsReadBackWhole) {
    CanvasDrawProbe probe;
    const std::uint64_t identity = probe.canvas(2, 2);
    probe.bindElement(identity, "element");
    probe.define("id", identity);
    // Bound before the fill, so the drawing goes to the GPU client and the pixels have to be
    // fetched back from it.
    const auto client = probe.bindGpu({identity});
    probe.eval("probe.canvasRasterFill(id, 0, 0, 2, 2, 0xff7f7f7f);");
    image_loader::DecodedImage expected = transparent(2, 2);
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        // Every fourth byte, at 3, 7, 11 and 15, is the alpha of 0xff; the other twelve are the
        // 0x7f of the fill colour.
        expected.pixels[i] = std::byte(i % 4 == 3 ? 0xff : 0x7f); // what the executor drew
    }
    EXPECT_EQ(probe.attempt("probe.canvasRasterDataUrl(id, element, 2, 2, 'image/png', 1)"),
              dataUrl("image/png", detail::canvasRasterPngBytes(expected)));
    // One read for the whole canvas: a readback split by row or repeated for the encoding would
    // raise the count.
    EXPECT_EQ(client->reads(), 1);
}

} // namespace
} // namespace tovarin::dom_core
