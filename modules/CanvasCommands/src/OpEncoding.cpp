/*
 * Turns an `Op` into a byte string and back. The layout is a schema version, the canvas id, a kind
 * byte and then the fields of that kind, with no field tags, so `encode` and `decode` must agree
 * on order and width throughout. The write and read helpers come in pairs for rasters, images and
 * the pattern and filter tail. Decoding checks lengths against the bytes left before allocating,
 * checks extents against payload sizes, and throws `std::runtime_error` on a mismatch.
 */
#include "tovarin/canvas_cmd/OpEncoding.h"

#include "ByteIo.h"

namespace tovarin::canvas_cmd {

namespace {

using io::Reader;
using io::Writer;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// Handed to the `Reader`, as the text for input that ends too early.
constexpr const char* kTruncated = "canvas2d: truncated op";
// Bytes of a glyph layer whose planes are empty: two 8-byte lengths, two 4-byte extents and eight
// doubles make 88 for the raster, then two 4-byte positions and two 8-byte offsets add 24. It must
// change whenever the layer layout does, because `decode` bounds the layer count with it.
constexpr std::size_t kSmallestLayer = 112;

// Both planes go ahead of the extent, so `readRaster` can only check their sizes after reading all
// four fields.
void writeRaster(Writer& w, const dom_core::TextRaster& raster) {
    w.bytes(raster.coverage);
    w.bytes(raster.color);
    w.u32(raster.width);
    w.u32(raster.height);
    // These eight doubles are read back one by one in `readRaster`; the order of this list is part
    // of the format.
    for (const double v : {raster.originX, raster.originY, raster.metrics.width, raster.metrics.ascent,
                           raster.metrics.descent, raster.metrics.lineHeight, raster.metrics.emAscent,
                           raster.metrics.emDescent}) {
        w.f64(v);
    }
}

void writeImage(Writer& w, const ImageRef& ref) {
    w.u64(ref.imageId);
    w.u64(ref.imageRevision);
    // The ids are written even without pixels, and this byte says whether a decoded image follows
    // them.
    w.u8(ref.image ? 1 : 0);
    if (ref.image) {
        const DecodedImage& image = *ref.image;
        w.u32(image.width);
        w.u32(image.height);
        // One byte holds the format: 1 for `Rgba32Float`, 0 for anything else, which `readImage`
        // takes as `Rgba8Unorm`.
        w.u8((image.format == image_loader::DecodedPixelFormat::Rgba32Float) ? 1 : 0);
        w.u8(image.premultipliedAlpha ? 1 : 0);
        w.u8(image.srgb ? 1 : 0);
        w.u64(image.revision);
        w.bytes({reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.pixels.size()});
    }
}

std::vector<std::uint8_t> readBytes(Reader& r) {
    const std::uint64_t n = r.u64();
    // The length comes from the input, so it is compared with what is left before anything is
    // sized by it. A zero length gives an empty vector.
    if (n > r.left()) {
        fail("canvas2d: invalid op size");
    }
    const auto span = r.raw(n);
    // Copies out of the input, so the result doesn't depend on the caller's buffer staying alive.
    return {span.begin(), span.end()};
}

std::vector<double> readDoubles(Reader& r) {
    const std::uint64_t n = r.u64();
    // Dividing the remainder avoids the overflow that `n * 8` could have with a huge count. With
    // 20 bytes left, at most 2 doubles are accepted.
    if (n > r.left() / 8) {
        fail("canvas2d: invalid op size");
    }
    std::vector<double> values(n);
    for (double& v : values) {
        v = r.f64();
    }
    return values;
}

dom_core::TextRaster readRaster(Reader& r) {
    dom_core::TextRaster raster;
    raster.coverage = readBytes(r);
    raster.color = readBytes(r);
    raster.width = r.u32();
    raster.height = r.u32();
    // Widened before multiplying; the product of two 32-bit extents fits in 64 bits.
    const std::uint64_t texels = std::uint64_t(raster.width) * raster.height;
    const char* mismatch = "canvas2d: text raster bytes do not match its extent";
    // Coverage is one byte per texel and colour four, so a 3 by 2 raster has 6 and 24 bytes.
    // Either plane may be empty whatever the extent, which lets a raster carry only its size and
    // metrics.
    if (!raster.coverage.empty() && raster.coverage.size() != texels) {
        fail(mismatch);
    }
    if (!raster.color.empty()) {
        if (raster.width == 0) {
            fail(mismatch);
        }
        std::uint64_t colourBytes = 0;
        // Unlike the texel count, four times that count can exceed 64 bits, so this step is
        // checked.
        if (!io::multiply(texels, 4, colourBytes)) {
            fail("canvas2d: invalid extent");
        }
        if (raster.color.size() != colourBytes) {
            fail(mismatch);
        }
    }
    raster.originX = r.f64();
    raster.originY = r.f64();
    raster.metrics.width = r.f64();
    raster.metrics.ascent = r.f64();
    raster.metrics.descent = r.f64();
    raster.metrics.lineHeight = r.f64();
    raster.metrics.emAscent = r.f64();
    raster.metrics.emDescent = r.f64();
    return raster;
}

ImageRef readImage(Reader& r) {
    ImageRef ref;
    ref.imageId = r.u64();
    ref.imageRevision = r.u64();
    // Without pixels the reference still keeps its id and revision, and `image` stays null.
    if (r.u8() == 0) {
        return ref;
    }
    auto image = std::make_shared<DecodedImage>();
    image->width = r.u32();
    image->height = r.u32();
    const std::uint8_t format = r.u8();
    const std::uint8_t premultiplied = r.u8();
    const std::uint8_t second = r.u8();
    // Each flag must be exactly 0 or 1. `second` is the sRGB flag, the last of the three bytes
    // that `writeImage` puts out.
    if (format > 1 || premultiplied > 1 || second > 1) {
        fail("canvas2d: invalid image format");
    }
    image->revision = r.u64();
    const std::vector<std::uint8_t> pixels = readBytes(r);
    image->pixels.assign(reinterpret_cast<const std::byte*>(pixels.data()),
                         reinterpret_cast<const std::byte*>(pixels.data()) + pixels.size());
    // The format is set ahead of the size check, which asks the image itself for its bytes per
    // texel.
    image->format = format == 1 ? image_loader::DecodedPixelFormat::Rgba32Float
                                : image_loader::DecodedPixelFormat::Rgba8Unorm;
    image->srgb = second == 1;
    image->premultipliedAlpha = premultiplied == 1;
    std::uint64_t need = 0;
    // A zero width skips the checked product, since the need is then plainly zero.
    if (image->width != 0 &&
        !io::multiply(std::uint64_t(image->width) * image->height, image->bytesPerTexel(), need)) {
        fail("canvas2d: invalid extent");
    }
    // The check above has ruled out overflow, so this plain product is exact. For a zero width or
    // height it is 0, and the image must then have no pixel bytes.
    need = std::uint64_t(image->width) * image->height * image->bytesPerTexel();
    if (image->pixels.size() != need) {
        fail("canvas2d: image bytes do not match its extent");
    }
    ref.image = std::move(image);
    return ref;
}

// The canvas size limit of the canvas natives, which is Chromium's.
void checkExtent(std::uint32_t width, std::uint32_t height) {
    // Each side and the area are limited separately: 65535 by 4096 passes, 65535 by 4097 is too
    // large. The cast keeps the area from wrapping in 32 bits. Zero sides are accepted.
    if (width > 65535 || height > 65535 || std::uint64_t(width) * height > 268435456) {
        fail("canvas2d: invalid extent");
    }
}

// A pattern (a presence byte, then the canvas source, the image and the block) and the filter.
void writeExtras(Writer& w, const std::optional<PatternPaint>& pattern, const std::vector<double>& filter) {
    w.u8(pattern ? 1 : 0);
    if (pattern) {
        w.u64(pattern->source);
        writeImage(w, pattern->imageRef);
        w.doubles(pattern->block);
    }
    w.doubles(filter);
}

// `pattern` is assigned only when the presence byte is 1, so callers pass in an empty optional.
// The filter is always read, since `writeExtras` writes it with or without a pattern.
void readExtras(Reader& r, std::optional<PatternPaint>& pattern, std::vector<double>& filter) {
    const std::uint8_t present = r.u8();
    if (present > 1) {
        fail("canvas2d: invalid pattern paint");
    }
    if (present == 1) {
        PatternPaint paint;
        paint.source = r.u64();
        paint.imageRef = readImage(r);
        paint.block = readDoubles(r);
        pattern = std::move(paint);
    }
    filter = readDoubles(r);
}

} // namespace

// The visit must have a branch for each kind, writing exactly the fields that the matching
// `decode` case reads. Changing a layout here calls for the same change there and a new
// `kOpSchemaVersion`, or older bytes would be read as the wrong fields.
std::vector<std::uint8_t> encode(const Op& op) {
    std::vector<std::uint8_t> out;
    // Only a reservation to cut down on regrowth; the vector can still grow past it.
    out.reserve(64 + payloadBytes(op));
    Writer w(out);
    w.u32(kOpSchemaVersion);
    w.u64(op.canvas);
    // The kind byte is the position of the alternative in the variant. Reordering the alternatives
    // would change the meaning of the case numbers in `decode`, so those have to move together.
    w.u8(static_cast<std::uint8_t>(op.kind.index()));
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Acquire> || std::is_same_v<K, Resize>) {
                w.u32(k.width);
                w.u32(k.height);
            } else if constexpr (std::is_same_v<K, FillRect>) {
                // The comma operator runs left to right, so the byte order is the order written
                // here.
                w.f64(k.x), w.f64(k.y), w.f64(k.width), w.f64(k.height);
                w.u32(k.colour);
            } else if constexpr (std::is_same_v<K, ClearRect>) {
                w.f64(k.x), w.f64(k.y), w.f64(k.width), w.f64(k.height);
            } else if constexpr (std::is_same_v<K, ClearBounds>) {
                w.f64(k.left), w.f64(k.top), w.f64(k.right), w.f64(k.bottom);
            } else if constexpr (std::is_same_v<K, StrokeRect>) {
                w.f64(k.x), w.f64(k.y), w.f64(k.width), w.f64(k.height), w.f64(k.lineWidth);
                w.u32(k.colour);
            } else if constexpr (std::is_same_v<K, DrawCanvas>) {
                w.u64(k.source), w.f64(k.x), w.f64(k.y), w.u64(k.sourceBytes);
            } else if constexpr (std::is_same_v<K, DrawImage>) {
                writeImage(w, k.imageRef);
                w.f64(k.x), w.f64(k.y);
            } else if constexpr (std::is_same_v<K, Put>) {
                w.bytes(k.rgba);
                w.u32(k.width), w.u32(k.height), w.f64(k.x), w.f64(k.y);
            } else if constexpr (std::is_same_v<K, FillPath>) {
                w.doubles(k.path), w.doubles(k.clip), w.doubles(k.paint);
                writeExtras(w, k.pattern, k.filter);
            } else if constexpr (std::is_same_v<K, StrokePath>) {
                w.doubles(k.path), w.doubles(k.clip), w.doubles(k.paint), w.doubles(k.dash);
                w.f64(k.dashOffset);
                writeExtras(w, k.pattern, k.filter);
            } else if constexpr (std::is_same_v<K, DrawCanvasScaled>) {
                w.u64(k.source), w.doubles(k.clip), w.doubles(k.paint), w.u64(k.sourceBytes);
                w.doubles(k.filter);
            } else if constexpr (std::is_same_v<K, DrawImageScaled>) {
                writeImage(w, k.imageRef);
                w.doubles(k.clip), w.doubles(k.paint);
                w.doubles(k.filter);
            } else {
                // What remains is `Text`. The result's raster, glyph layers and packed bytes come
                // first, then the separate `run` raster, and any of these planes may be empty.
                writeRaster(w, k.result.run);
                // The count precedes the layers because they vary in length.
                w.u64(k.result.glyphs.size());
                for (const auto& layer : k.result.glyphs) {
                    writeRaster(w, layer.raster);
                    w.i32(layer.x), w.i32(layer.y), w.u64(layer.coverageOffset), w.u64(layer.colorOffset);
                }
                w.bytes(k.result.packed);
                w.i32(k.result.originX), w.i32(k.result.originY);
                w.u8(k.result.hasColor ? 1 : 0), w.u8(k.result.available ? 1 : 0);
                writeRaster(w, k.run);
                w.doubles(k.clip), w.doubles(k.paint);
                writeExtras(w, k.pattern, k.filter);
            }
        },
        op.kind);
    return out;
}

// Builds the op from untrusted lengths and counts, and returns only if the whole input was used. A
// failure throws, so callers never get a half-filled op.
Op decode(std::span<const std::uint8_t> bytes) {
    Reader r(bytes, kTruncated);
    // Checked before any other field, because the rest of the layout depends on it. Only an exact
    // match is accepted.
    if (r.u32() != kOpSchemaVersion) {
        fail("canvas2d: schema version");
    }
    Op op;
    op.canvas = r.u64();
    const std::uint8_t kind = r.u8();
    switch (kind) {
    case 0:
    // `Acquire` and `Resize` share a layout and the same size limit, so only the type built at the
    // end differs.
    case 1: {
        const std::uint32_t width = r.u32();
        const std::uint32_t height = r.u32();
        checkExtent(width, height);
        if (kind == 0) {
            op.kind = Acquire{width, height};
        } else {
            op.kind = Resize{width, height};
        }
        break;
    }
    case 2: {
        FillRect k;
        // Each assignment is finished before the next one starts, which keeps the reads in the
        // order of the writes.
        k.x = r.f64(), k.y = r.f64(), k.width = r.f64(), k.height = r.f64();
        k.colour = r.u32();
        op.kind = k;
        break;
    }
    case 3: {
        ClearRect k;
        k.x = r.f64(), k.y = r.f64(), k.width = r.f64(), k.height = r.f64();
        op.kind = k;
        break;
    }
    case 4: {
        ClearBounds k;
        k.left = r.f64(), k.top = r.f64(), k.right = r.f64(), k.bottom = r.f64();
        op.kind = k;
        break;
    }
    case 5: {
        StrokeRect k;
        k.x = r.f64(), k.y = r.f64(), k.width = r.f64(), k.height = r.f64(), k.lineWidth = r.f64();
        k.colour = r.u32();
        op.kind = k;
        break;
    }
    case 6: {
        DrawCanvas k;
        k.source = r.u64(), k.x = r.f64(), k.y = r.f64(), k.sourceBytes = r.u64();
        op.kind = k;
        break;
    }
    case 7: {
        DrawImage k;
        k.imageRef = readImage(r);
        k.x = r.f64(), k.y = r.f64();
        op.kind = std::move(k);
        break;
    }
    case 8: {
        Put k;
        k.rgba = readBytes(r);
        k.width = r.u32(), k.height = r.u32(), k.x = r.f64(), k.y = r.f64();
        std::uint64_t need = 0;
        // Same scheme as in `readImage`: the checked product rejects overflow, and the comparison
        // below can then multiply freely. A 2 by 3 put needs exactly 24 bytes.
        if (k.width != 0 && !io::multiply(std::uint64_t(k.width) * k.height, 4, need)) {
            fail("canvas2d: invalid extent");
        }
        if (k.rgba.size() != std::uint64_t(k.width) * k.height * 4) {
            fail("canvas2d: put bytes do not match its extent");
        }
        op.kind = std::move(k);
        break;
    }
    case 9: {
        FillPath k;
        k.path = readDoubles(r), k.clip = readDoubles(r), k.paint = readDoubles(r);
        readExtras(r, k.pattern, k.filter);
        // Runs once the pattern and filter are in place, and before `k` is moved into the op.
        validateFillPath(k);
        op.kind = std::move(k);
        break;
    }
    case 10: {
        StrokePath k;
        k.path = readDoubles(r), k.clip = readDoubles(r), k.paint = readDoubles(r), k.dash = readDoubles(r);
        k.dashOffset = r.f64();
        readExtras(r, k.pattern, k.filter);
        validateStrokePath(k);
        op.kind = std::move(k);
        break;
    }
    case 11: {
        DrawCanvasScaled k;
        k.source = r.u64();
        k.clip = readDoubles(r), k.paint = readDoubles(r);
        // `sourceBytes` sits between the paint and the filter, so it can't be grouped with
        // `source`.
        k.sourceBytes = r.u64();
        k.filter = readDoubles(r);
        validateImagePaint(k.paint);
        validateFilter(k.filter);
        op.kind = std::move(k);
        break;
    }
    case 12: {
        DrawImageScaled k;
        k.imageRef = readImage(r);
        k.clip = readDoubles(r), k.paint = readDoubles(r);
        k.filter = readDoubles(r);
        validateImagePaint(k.paint);
        validateFilter(k.filter);
        op.kind = std::move(k);
        break;
    }
    case 13: {
        Text k;
        k.result.run = readRaster(r);
        const std::uint64_t layers = r.u64();
        // Bounds the count before `reserve` allocates for it: with 300 bytes left, at most 2
        // layers of at least 112 bytes could follow.
        if (layers > r.left() / kSmallestLayer) {
            fail("canvas2d: invalid op size");
        }
        k.result.glyphs.reserve(layers);
        for (std::uint64_t i = 0; i < layers; ++i) {
            dom_core::CanvasTextGlyph layer;
            layer.raster = readRaster(r);
            layer.x = r.i32(), layer.y = r.i32();
            layer.coverageOffset = r.u64(), layer.colorOffset = r.u64();
            k.result.glyphs.push_back(std::move(layer));
        }
        k.result.packed = readBytes(r);
        k.result.originX = r.i32(), k.result.originY = r.i32();
        k.result.hasColor = r.u8() != 0;
        k.result.available = r.u8() != 0;
        k.run = readRaster(r);
        k.clip = readDoubles(r), k.paint = readDoubles(r);
        readExtras(r, k.pattern, k.filter);
        // Comes last because the check takes the whole command, including both rasters, the layers
        // and the extras.
        validateText(k);
        op.kind = std::move(k);
        break;
    }
    default:
        fail("canvas2d: unknown op");
    }
    // Leftover bytes mean that the writer and this reader disagree about the layout, so the op is
    // refused even though its fields were read.
    if (r.left() != 0) {
        fail("canvas2d: trailing op bytes");
    }
    return op;
}

} // namespace tovarin::canvas_cmd
