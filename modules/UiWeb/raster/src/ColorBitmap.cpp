/*
 * Draws a glyph from the colour bitmaps embedded in a font. rasterizeWithScaler drives the work:
 * chooseBitmapStrike picks a strike, sbixGlyph or locateCbdt finds the PNG in it, and FreeType's
 * decoded bitmap is then box-filtered to the requested size. Before that, the PNG header and the
 * estimated memory are checked on every call, while the costly chunk, inflate and trial decode
 * checks run once and their verdict is kept in the ColrRasterizer. A non-empty sbix table takes
 * precedence over CBLC/CBDT throughout. NoImage means the glyph has no usable bitmap here; Failed
 * covers a missing face, sizes out of range and a passed ceiling.
 */
#include "ui_web/glyph_raster/GlyphRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui_web::glyph_raster {

namespace {

// Matching all 16 bytes is what makes the fixed offsets used later valid: width at 16, height at
// 20, bit depth at 24, colour type at 25.
constexpr std::uint8_t kPngHeader[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                         0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};

// Big-endian reads without a bounds check, so each caller compares the offset with the table size
// first. The 32-bit return type keeps the shift by 16 in be32 unsigned.
std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// Checked arithmetic on u64; any overflow poisons the result.
struct Checked {
    // Meaningful only while ok is true; after an overflow it holds a wrapped value or 0.
    std::uint64_t v = 0;
    bool ok = true;
    Checked operator+(Checked o) const {
        Checked r;
        // A failed operand makes the result fail too, so a long sum needs one test of ok at its
        // end.
        r.ok = ok && o.ok && !__builtin_add_overflow(v, o.v, &r.v);
        return r;
    }
    Checked operator*(Checked o) const {
        Checked r;
        r.ok = ok && o.ok && !__builtin_mul_overflow(v, o.v, &r.v);
        return r;
    }
};
Checked C(std::uint64_t v) { return {v, true}; }

bool fitsUnderCeiling(std::uint64_t used, std::uint64_t bytes) {
    // Subtracting instead of adding keeps huge values from wrapping. With 67108000 bytes used, 864
    // more still fit and 865 do not.
    return used <= kRasterCeiling && bytes <= kRasterCeiling - used;
}

struct Located {
    // A view into the font table, not a copy, so it must not outlive the table's storage.
    std::span<const std::uint8_t> png;
    // Pixels per em of the strike the PNG came from; 0 is refused before it is used as a divisor.
    std::uint32_t ppem = 0;
};

// Walks chunks from offset 8; calls visit(type, data) for each; false when a chunk runs past the end.
template <class Visit>
bool walkChunks(std::span<const std::uint8_t> png, Visit&& visit) {
    // The first 8 bytes are the PNG signature, which is not checked here.
    std::size_t at = 8;
    while (at < png.size()) {
        if (png.size() - at < 8)
            return false;
        std::uint64_t length = be32(png.data() + at);
        // The 12 bytes are length, type and CRC. A 13-byte IHDR at offset 8 needs 25 bytes, so the
        // next chunk starts at 33. The CRC is stepped over, not verified.
        if (length + 12 > png.size() - at)
            return false;
        const std::uint8_t* type = png.data() + at + 4;
        std::size_t next = at + 12 + std::size_t(length);
        // A visitor that stops early still yields true, so false means only a malformed chunk
        // layout. Visitors report their own findings through captured variables.
        if (!visit(type, png.subspan(at + 8, std::size_t(length)), at, next))
            return true;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        at = next;
    }
    // Data that ends exactly on a chunk boundary passes even without an IEND.
    return true;
}

std::optional<Located> locateCbdt(std::span<const std::uint8_t> cblc, std::span<const std::uint8_t> cbdt,
                                  std::size_t strike, std::uint16_t glyph) {
    // Follows CBLC from strike record to index subtable to image offset, then reads the PNG from
    // CBDT. Every offset comes from the font, so each is widened to 64 bits and compared with the
    // table size before it is read.
    if (cblc.size() < 8)
        return std::nullopt;
    std::uint64_t count = be32(cblc.data() + 4);
    // Strike records are 48 bytes each and start at offset 8; the division bounds the declared
    // count by what the table could hold.
    if (count > cblc.size() / 48 || strike >= count)
        return std::nullopt;
    std::size_t record = 8 + 48 * strike;
    if (record + 48 > cblc.size())
        return std::nullopt;
    const std::uint8_t* r = cblc.data() + record;
    std::uint32_t arrayOffset = be32(r), subtables = be32(r + 8);
    // Byte 45 is the vertical ppem, the same one chooseBitmapStrike compares with the requested
    // size.
    std::uint32_t start = be16(r + 40), end = be16(r + 42), ppem = r[45];
    if (glyph < start || glyph > end || subtables > cblc.size() / 8)
        return std::nullopt;
    for (std::uint32_t i = 0; i < subtables; ++i) {
        std::uint64_t entry = std::uint64_t(arrayOffset) + 8ull * i;
        if (entry + 8 > cblc.size())
            return std::nullopt;
        std::uint32_t first = be16(cblc.data() + entry), last = be16(cblc.data() + entry + 2);
        if (glyph < first || glyph > last)
            continue;
        // The subtable offset is relative to the start of the subtable array, not to the table.
        std::uint64_t header = std::uint64_t(arrayOffset) + be32(cblc.data() + entry + 4);
        if (header + 8 > cblc.size())
            return std::nullopt;
        std::uint32_t indexFormat = be16(cblc.data() + header), imageFormat = be16(cblc.data() + header + 2);
        std::uint64_t imageData = be32(cblc.data() + header + 4);
        if (imageFormat != 17 && imageFormat != 18 && imageFormat != 19)
            return std::nullopt;
        // Index of the glyph within its subtable: glyph 12 in a range starting at 10 gives 2.
        // Format 1 then reads its offset at header + 16, format 3 at header + 12.
        std::uint64_t k = glyph - first, offset = 0;
        if (indexFormat == 1) {
            std::uint64_t at = header + 8 + 4 * k;
            if (at + 8 > cblc.size())
                return std::nullopt;
            std::uint32_t a = be32(cblc.data() + at), b = be32(cblc.data() + at + 4);
            // The following entry marks the end of the image, so equal offsets mean the glyph has
            // none. The search ends here and does not try later subtables.
            if (b <= a)
                return std::nullopt;
            offset = a;
        } else if (indexFormat == 2) {
            if (header + 12 > cblc.size())
                return std::nullopt;
            // All images of this format share one size, so the offset is a plain multiple.
            offset = std::uint64_t(be32(cblc.data() + header + 8)) * k;
        } else if (indexFormat == 3) {
            std::uint64_t at = header + 8 + 2 * k;
            if (at + 4 > cblc.size())
                return std::nullopt;
            std::uint32_t a = be16(cblc.data() + at), b = be16(cblc.data() + at + 2);
            if (b <= a)
                return std::nullopt;
            offset = a;
        } else {
            return std::nullopt;
        }
        std::uint64_t at = imageData + offset;
        // Glyph metrics that precede the PNG length: 5 bytes for small metrics, 8 for big ones,
        // none for format 19, whose metrics are kept in CBLC.
        std::uint64_t skip = imageFormat == 17 ? 5 : imageFormat == 18 ? 8 : 0;
        if (at + skip + 4 > cbdt.size())
            return std::nullopt;
        const std::uint8_t* metrics = cbdt.data() + at;
        std::uint64_t dataLength = be32(cbdt.data() + at + skip);
        std::uint64_t pngAt = at + skip + 4;
        // The minimum of 16 lets the header comparison below read its full length.
        if (dataLength > cbdt.size() - pngAt || dataLength < 16)
            return std::nullopt;
        std::span<const std::uint8_t> png(cbdt.data() + pngAt, std::size_t(dataLength));
        if (std::memcmp(png.data(), kPngHeader, 16) != 0 || png.size() < 24)
            return std::nullopt;
        // Metrics begin with height, then width, one byte each, and must agree with the PNG's own
        // size. A PNG wider or taller than 255 therefore cannot pass in formats 17 and 18.
        if (skip != 0 && (metrics[0] != be32(png.data() + 20) || metrics[1] != be32(png.data() + 16)))
            return std::nullopt;
        return Located{png, ppem};
    }
    return std::nullopt;
}

bool cbdtStrikeHas(std::span<const std::uint8_t> cblc, std::size_t strike, std::uint16_t glyph) {
    // Only the strike's overall glyph range is tested. A glyph inside the range but in no subtable
    // is found out later, when locateCbdt returns none.
    if (cblc.size() < 8 || strike >= be32(cblc.data() + 4) || 8 + 48 * (strike + 1) > cblc.size())
        return false;
    const std::uint8_t* r = cblc.data() + 8 + 48 * strike;
    return glyph >= be16(r + 40) && glyph <= be16(r + 42);
}

// Decodes the whole PNG with libpng and discards the pixels; only success matters. budgetFailure
// separates an image larger than the caller planned for from one that is broken.
bool trialDecode(std::span<const std::uint8_t> png, std::uint32_t w, std::uint32_t h, bool& budgetFailure) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
        return false;
    image.format = PNG_FORMAT_RGBA;
    std::uint64_t bytes = PNG_IMAGE_SIZE(image);
    // Checked before the buffer is allocated, so the allocation stays within four bytes per
    // planned pixel.
    if (bytes > 4ull * w * h) {
        png_image_free(&image);
        budgetFailure = true;
        return false;
    }
    if (image.width != w || image.height != h) {
        png_image_free(&image);
        return false;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
    bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

} // namespace

std::optional<std::span<const std::uint8_t>> sbixGlyph(std::span<const std::uint8_t> table, std::uint32_t strikeOffset,
                                                       std::uint16_t glyph, unsigned depth) {
    // One "dupe" link is followed from depth 0; a second link ends the search, so glyphs that
    // refer to each other cannot recurse forever.
    if (depth > 1)
        return std::nullopt;
    // Glyph offsets follow the 4-byte strike header, and entries n and n + 1 delimit glyph n. For
    // a strike at 100 and glyph 3 the pair sits at 116 to 123.
    std::uint64_t startWord = std::uint64_t(strikeOffset) + 4 + 4ull * glyph;
    if (startWord + 8 > table.size())
        return std::nullopt;
    std::uint64_t start = std::uint64_t(strikeOffset) + be32(table.data() + startWord);
    std::uint64_t end = std::uint64_t(strikeOffset) + be32(table.data() + startWord + 4);
    // Equal offsets mark a glyph without data. The 8 bytes are the record's own header: two origin
    // offsets and the type tag.
    if (start > end || end > table.size() || end - start < 8)
        return std::nullopt;
    const std::uint8_t* type = table.data() + start + 4;
    if (std::memcmp(type, "png ", 4) == 0)
        return table.subspan(std::size_t(start + 8), std::size_t(end - start - 8));
    // A "dupe" record holds a 2-byte glyph id, which is looked up again in the same strike.
    if (std::memcmp(type, "dupe", 4) == 0 && end - start >= 10)
        return sbixGlyph(table, strikeOffset, std::uint16_t(be16(table.data() + start + 8)), depth + 1);
    return std::nullopt;
}

ChunkPresence hasExifChunk(std::span<const std::uint8_t> png) {
    bool found = false;
    bool whole = walkChunks(png, [&](const std::uint8_t* type, auto, std::size_t, std::size_t) {
        if (std::memcmp(type, "eXIf", 4) == 0) {
            found = true;
            // The walk stops at the first match, so chunks after it are not examined by this call.
            return false;
        }
        return true;
    });
    if (!whole)
        return ChunkPresence::Malformed;
    return found ? ChunkPresence::Yes : ChunkPresence::No;
}

// Joins the data of all IDAT chunks, since they form one zlib stream, and inflates it only to
// count the output. trnsSeen is set but never cleared, so the caller must start it at false.
bool validateChunks(std::span<const std::uint8_t> png, std::uint64_t largestInflated, std::uint64_t largestCompressed,
                    bool& trnsSeen) {
    std::vector<std::uint8_t> idat;
    bool refused = false;
    bool whole = walkChunks(png, [&](const std::uint8_t* type, std::span<const std::uint8_t> data, std::size_t,
                                     std::size_t) {
        if (std::memcmp(type, "tRNS", 4) == 0)
            trnsSeen = true;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            // Refuses before the insert, so the joined buffer never grows past largestCompressed.
            if (data.size() > largestCompressed - std::min<std::uint64_t>(largestCompressed, idat.size()) ||
                idat.size() + data.size() > largestCompressed) {
                refused = true;
                return false;
            }
            idat.insert(idat.end(), data.begin(), data.end());
        }
        return true;
    });
    if (!whole || refused || idat.empty())
        return false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    // Output is overwritten on each pass, so memory use stays constant however far the data
    // expands.
    std::uint8_t scratch[8192];
    std::uint64_t produced = 0;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (consumed == idat.size())
                break;
            std::size_t block = std::min<std::size_t>(32768, idat.size() - consumed);
            stream.next_in = idat.data() + consumed;
            stream.avail_in = unsigned(block);
            consumed += block;
        }
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += sizeof scratch - stream.avail_out;
        // Testing after each step stops an over-large stream at most one scratch buffer past the
        // limit.
        if ((status != Z_OK && status != Z_STREAM_END) || produced > largestInflated) {
            inflateEnd(&stream);
            return false;
        }
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

std::optional<std::vector<std::uint8_t>> withoutExif(std::span<const std::uint8_t> png, bool& unchanged) {
    std::vector<std::uint8_t> out;
    bool copying = false;
    std::size_t tail = png.size();
    bool whole = walkChunks(png, [&](const std::uint8_t* type, auto, std::size_t at, std::size_t next) {
        bool exif = std::memcmp(type, "eXIf", 4) == 0;
        // Nothing is copied until the first eXIf chunk appears; then everything before it is taken
        // at once and later chunks are appended one by one.
        if (exif && !copying) {
            copying = true;
            out.assign(png.begin(), png.begin() + std::ptrdiff_t(at));
        } else if (copying && !exif) {
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(next));
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            tail = next;
        return true;
    });
    if (!whole)
        return std::nullopt;
    unchanged = !copying;
    // Bytes after IEND are not visited by the walk, so they are carried over here.
    if (copying && tail < png.size())
        out.insert(out.end(), png.begin() + std::ptrdiff_t(tail), png.end());
    return out;
}

std::optional<std::size_t> chooseBitmapStrike(PreparedFace& prepared, std::uint16_t glyph, float size) {
    FT_Face face = prepared.face();
    if (face == nullptr)
        return std::nullopt;
    auto sbix = prepared.table(FT_MAKE_TAG('s', 'b', 'i', 'x'));
    auto cblc = prepared.table(FT_MAKE_TAG('C', 'B', 'L', 'C'));
    auto cbdt = prepared.table(FT_MAKE_TAG('C', 'B', 'D', 'T'));
    // Keeps the conversion to an integer in range. The fraction is dropped, so a size of 20.7
    // accepts a strike of 20 ppem.
    double clamped = std::clamp(double(size), 0.0, 65535.0);
    std::uint32_t target = std::uint32_t(clamped);
    std::optional<std::size_t> chosen, lastHolding;
    std::size_t strikeCount = 0;
    auto strikePpem = [&](std::size_t i) -> std::uint32_t {
        // FreeType stores y_ppem in 26.6 fixed point, hence the shift. This relies on its fixed
        // sizes having the same order as the sbix strikes.
        if (!sbix.empty())
            return i < std::size_t(face->num_fixed_sizes) ? std::uint32_t(face->available_sizes[i].y_ppem >> 6) : 0;
        return cblc.size() >= 8 + 48 * (i + 1) ? cblc[8 + 48 * i + 45] : 0;
    };
    auto strikeHolds = [&](std::size_t i) {
        if (!sbix.empty()) {
            if (sbix.size() < 8 || 8 + 4 * (i + 1) > sbix.size())
                return false;
            return sbixGlyph(sbix, be32(sbix.data() + 8 + 4 * i), glyph, 0).has_value();
        }
        return cbdtStrikeHas(cblc, i, glyph);
    };
    if (!sbix.empty())
        strikeCount = sbix.size() >= 8 ? std::min<std::size_t>(be32(sbix.data() + 4), sbix.size() / 4) : 0;
    else if (!cblc.empty() && !cbdt.empty())
        strikeCount = cblc.size() >= 8 ? std::min<std::size_t>(be32(cblc.data() + 4), cblc.size() / 48) : 0;
    for (std::size_t i = 0; i < strikeCount; ++i) {
        if (!strikeHolds(i))
            continue;
        // With strikes of 20, 32 and 64 ppem holding the glyph, size 40 takes 64, and size 100
        // falls back to 64. Table order decides, not ppem: listed as 64 then 20, size 100 falls
        // back to 20.
        lastHolding = i;
        if (!chosen && strikePpem(i) >= target)
            chosen = i;
    }
    if (!chosen)
        chosen = lastHolding;
    return chosen;
}

GlyphResult rasterizeWithScaler(colr_raster::ColrRasterizer& colour, PreparedFace& prepared,
                                const GlyphRasterRequest& request) {
    // 1. The face.
    FT_Face face = prepared.face();
    if (face == nullptr)
        return Failed{};
    std::uint16_t glyph = request.glyphId;
    auto sbix = prepared.table(FT_MAKE_TAG('s', 'b', 'i', 'x'));
    auto cblc = prepared.table(FT_MAKE_TAG('C', 'B', 'L', 'C'));
    auto cbdt = prepared.table(FT_MAKE_TAG('C', 'B', 'D', 'T'));

    // 2. Strike: the first with ppem at least the target among those holding the glyph, else the last.
    const std::optional<std::size_t> chosen = chooseBitmapStrike(prepared, glyph, request.size);
    if (!chosen)
        return NoImage{};

    // 3. The PNG of the glyph in that strike.
    Located located;
    if (!sbix.empty()) {
        // This read needs no check of its own: chooseBitmapStrike returns an sbix strike only
        // after testing that its offset entry lies inside the table.
        std::uint32_t strikeOffset = be32(sbix.data() + 8 + 4 * *chosen);
        auto png = sbixGlyph(sbix, strikeOffset, glyph, 0);
        if (!png || std::uint64_t(strikeOffset) + 2 > sbix.size())
            return NoImage{};
        located = {*png, be16(sbix.data() + strikeOffset)};
    } else {
        auto found = locateCbdt(cblc, cbdt, *chosen, glyph);
        if (!found)
            return NoImage{};
        located = *found;
    }

    // 4. The verdict stored for this face, strike and glyph.
    auto cache = colour.face({request.fontData.data(), request.fontData.size(), request.faceIndex});
    if (!cache)
        return Failed{};
    // The serial comes from the rasterizer's face cache, so verdicts of different faces do not
    // mix.
    colr_raster::BitmapKey key{cache->serial, *chosen, glyph};
    std::optional<bool> verdict = colour.bitmapValidation(key);
    auto invalid = [&]() -> GlyphResult {
        // Records a rejection only when no verdict exists yet, so a stored one is not overwritten.
        if (!verdict)
            colour.rememberBitmapValidation(key, false);
        return NoImage{};
    };

    // 5. Header checks, every time.
    std::span<const std::uint8_t> png = located.png;
    if (png.size() < 24 || std::memcmp(png.data(), kPngHeader, 16) != 0)
        return invalid();
    std::uint32_t w = be32(png.data() + 16), h = be32(png.data() + 20);
    if (w == 0 || h == 0 || located.ppem == 0)
        return invalid();

    // 6. The estimate of the scaled image.
    double s = double(request.size) / located.ppem;
    double fw = std::floor(w * s), fh = std::floor(h * s);
    // Tested before the integer conversions below, which are undefined for values that do not fit.
    if (!std::isfinite(fw) || !std::isfinite(fh) || fw > 4294967295.0 || fh > 4294967295.0)
        return Failed{};
    if (std::uint64_t(w) * h >= (1ull << 62))
        return Failed{};
    std::uint64_t sw = std::uint64_t(std::min(w * s, 4294967295.0)), sh = std::uint64_t(std::min(h * s, 4294967295.0));
    // Reading v without ok is fine here: both factors are below 2^32, so their product fits in 64
    // bits.
    if ((C(sw) * C(sh)).v >= (1ull << 62) || (C(sw) * C(h)).v >= (1ull << 62) || png.size() < 25)
        return Failed{};
    std::uint32_t bitDepth = png[24], colourType = png.size() > 25 ? png[25] : 0;
    // Samples per pixel, indexed by PNG colour type; 0 marks the numbers 1 and 5, which PNG does
    // not define.
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    bool typeOk = colourType <= 6 && kChannels[colourType] != 0;
    bool depthOk = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    if (png.size() == 25 || !typeOk || !depthOk)
        return invalid();

    // 7. Memory: decode and scale must fit under the ceiling with what the caller holds.
    std::uint64_t channels = std::uint64_t(kChannels[colourType]);
    // For a 136 × 128 RGBA image at 8 bits, bits is 4352 and row is 544. inflateSize becomes 551 ×
    // 128 + 1024 = 71552 and unfilter 545 × 128 + 1088 + 1088 = 71936, so decode takes 71936.
    Checked bits = C(bitDepth) * C(w) * C(channels);
    Checked row = {bits.ok ? (bits.v + 7) / 8 : 0, bits.ok};
    Checked inflateSize = (row + C(7)) * C(h) + C(1024);
    Checked unfilter = (row + C(1)) * C(h) + C(2) * row + C(8) * C(w);
    Checked decode = {std::max(unfilter.v, inflateSize.v), unfilter.ok && inflateSize.ok};
    // The same image at half size has sw 68 and sh 64, giving 139264 + 4 × (4352 + 8704) = 191488.
    Checked scale = C(8) * C(w) * C(h) + C(4) * (C(sw) * C(sh) + C(sw) * C(h));
    ChunkPresence exif = hasExifChunk(png);
    if (exif == ChunkPresence::Malformed)
        return invalid();
    bool withExif = exif == ChunkPresence::Yes;
    // An eXIf chunk counts the PNG twice because withoutExif builds a stripped copy. The budget is
    // tested on every call, outside the stored verdict, because bytesAlreadyUsed can differ
    // between requests.
    Checked total = C(png.size()) * C(withExif ? 2 : 1) + decode + scale + C(request.bytesAlreadyUsed);
    if (!total.ok || total.v > kRasterCeiling)
        return Failed{};
    Checked held = decode + scale + C(request.bytesAlreadyUsed) + C(withExif ? png.size() : 0);
    if (!held.ok || held.v > kRasterCeiling)
        return Failed{};
    std::uint64_t remaining = kRasterCeiling - held.v;
    if (inflateSize.v + 4096 > remaining || png.size() > remaining)
        return Failed{};

    // 8. Full validation once per face, strike and glyph.
    if (!verdict) {
        bool trns = false;
        bool valid = validateChunks(png, inflateSize.v, 64ull * w * h + 4096, trns);
        // Transparency through tRNS is refused for greyscale and RGB images; palette images may
        // carry it.
        if (valid && trns && (colourType == 0 || colourType == 2))
            valid = false;
        std::optional<std::vector<std::uint8_t>> stripped;
        bool unchanged = true;
        if (valid) {
            stripped = withoutExif(png, unchanged);
            valid = stripped.has_value();
        }
        if (valid) {
            bool budgetFailure = false;
            // When unchanged is true the stripped vector is empty, so the original bytes must be
            // used.
            valid = trialDecode(unchanged ? png : std::span<const std::uint8_t>(*stripped), w, h, budgetFailure);
            // Returns before the verdict is stored, so a budget failure does not mark the glyph as
            // invalid.
            if (budgetFailure)
                return Failed{};
        }
        colour.rememberBitmapValidation(key, valid);
        verdict = valid;
    }
    if (!*verdict)
        return NoImage{};

    // 10. Let FreeType decode the strike's bitmap, then scale it to the request size.
    if (*chosen >= std::size_t(face->num_fixed_sizes) || FT_Select_Size(face, FT_Int(*chosen)) != 0)
        return NoImage{};
    // The resampling below reads four bytes per pixel, so any other bitmap format is turned away.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0 || face->glyph->format != FT_GLYPH_FORMAT_BITMAP ||
        face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA)
        return NoImage{};
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    double strikeScale = double(request.size) / double(face->available_sizes[*chosen].y_ppem >> 6);
    // At least one pixel each way, so a tiny size still yields an image.
    std::uint32_t outW = std::max<std::uint32_t>(1, std::uint32_t(std::lround(bitmap.width * strikeScale)));
    std::uint32_t outH = std::max<std::uint32_t>(1, std::uint32_t(std::lround(bitmap.rows * strikeScale)));
    if (bitmap.width == 0 || bitmap.rows == 0)
        return NoImage{};
    if (!fitsUnderCeiling(request.bytesAlreadyUsed, std::uint64_t(outW) * outH * 4))
        return Failed{};
    GlyphImage image;
    image.width = outW;
    image.height = outH;
    image.content = GlyphContent::Colour;
    image.left = std::int32_t(std::lround(face->glyph->bitmap_left * strikeScale));
    image.top = std::int32_t(std::lround(face->glyph->bitmap_top * strikeScale));
    image.pixels.resize(std::size_t(outW) * outH * 4);
    // Box-filtered resampling of premultiplied BGRA (FreeType's output is already premultiplied).
    for (std::uint32_t y = 0; y < outH; ++y) {
        // Span of source rows under this output row. At a scale of 0.4, row 1 covers 2.5 to 5:
        // half of row 2 and all of rows 3 and 4.
        double sy0 = y / strikeScale, sy1 = std::min<double>((y + 1) / strikeScale, bitmap.rows);
        for (std::uint32_t x = 0; x < outW; ++x) {
            double sx0 = x / strikeScale, sx1 = std::min<double>((x + 1) / strikeScale, bitmap.width);
            double acc[4] = {0, 0, 0, 0}, weight = 0;
            for (auto yy = std::uint32_t(sy0); yy < bitmap.rows && yy < sy1; ++yy) {
                double wy = std::min<double>(yy + 1, sy1) - std::max<double>(yy, sy0);
                for (auto xx = std::uint32_t(sx0); xx < bitmap.width && xx < sx1; ++xx) {
                    double wx = std::min<double>(xx + 1, sx1) - std::max<double>(xx, sx0);
                    // The pitch is signed in FreeType, so the row offset is computed in a signed
                    // type.
                    const std::uint8_t* p = bitmap.buffer + std::ptrdiff_t(yy) * bitmap.pitch + xx * 4;
                    double wgt = wx * wy;
                    // Swaps BGRA to RGBA. Averaging premultiplied values keeps transparent pixels
                    // from tinting their neighbours.
                    acc[0] += p[2] * wgt;
                    acc[1] += p[1] * wgt;
                    acc[2] += p[0] * wgt;
                    acc[3] += p[3] * wgt;
                    weight += wgt;
                }
            }
            std::uint8_t* out = image.pixels.data() + (std::size_t(y) * outW + x) * 4;
            for (int c = 0; c < 4; ++c)
                out[c] = weight > 0 ? std::uint8_t(std::clamp(std::lround(acc[c] / weight), 0l, 255l)) : 0;
        }
    }
    return image;
}

} // namespace ui_web::glyph_raster
