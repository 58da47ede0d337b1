// BMP and ICO/CUR, decoded here. BMP: the core (12-byte) and info (40 to 124-byte) headers; 1, 4
// and 8-bit palettes, 16, 24 and 32-bit direct colour with default or given channel masks; RLE4
// and RLE8 (pixels a run skips are opaque black); bottom-up and top-down rows. A 32-bit or masked
// image whose alpha is zero everywhere is taken as opaque; the fourth byte of a plain 32-bit BMP is
// no alpha, that of an icon is. ICO/CUR: the entry with the most
// pixels (then the most bits) of the directory, a PNG or a headerless DIB whose AND mask clears
// texels. Every offset, count and size is checked against the data; data that ends early leaves
// the rows it did not give transparent.

#include "Decoders.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::image_loader::detail {

namespace {

using Bytes = std::span<const std::byte>;

std::uint32_t u8(Bytes b, std::size_t at) { return at < b.size() ? std::to_integer<std::uint32_t>(b[at]) : 0; }
std::uint32_t u16(Bytes b, std::size_t at) { return u8(b, at) | (u8(b, at + 1) << 8); }
std::uint32_t u32(Bytes b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

bool fits(Bytes b, std::size_t at, std::size_t length) { return at <= b.size() && length <= b.size() - at; }

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

struct DibHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0; // the image's own rows (an ICO entry's half)
    bool topDown = false;
    std::uint32_t bitCount = 0;
    std::uint32_t compression = kRgb;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
    std::vector<std::array<std::uint8_t, 4>> palette;
    std::size_t afterTables = 0; // where an ICO entry's pixels start
};

// The header at `at` of `b`. `inIcon`: the height counts the AND mask rows too.
os::Expected<DibHeader, std::string> readDibHeader(Bytes b, std::size_t at, bool inIcon) {
    const auto fail = [](const char* message) { return os::Unexpected(std::string(message)); };
    if (!fits(b, at, 4)) {
        return fail("BMP header is truncated");
    }
    const std::uint32_t size = u32(b, at);
    DibHeader h;
    std::int64_t width = 0, height = 0;
    std::size_t paletteEntry = 4;
    std::uint32_t coloursUsed = 0;
    if (size == 12) {
        if (!fits(b, at, 12)) return fail("BMP header is truncated");
        width = u16(b, at + 4);
        height = static_cast<std::int16_t>(u16(b, at + 6));
        h.bitCount = u16(b, at + 10);
        paletteEntry = 3;
    } else if (size >= 40 && size <= 124) {
        if (!fits(b, at, size)) return fail("BMP header is truncated");
        width = static_cast<std::int32_t>(u32(b, at + 4));
        height = static_cast<std::int32_t>(u32(b, at + 8));
        h.bitCount = u16(b, at + 14);
        h.compression = u32(b, at + 16);
        coloursUsed = u32(b, at + 32);
        if (size >= 52) {
            h.masks = {u32(b, at + 40), u32(b, at + 44), u32(b, at + 48), size >= 56 ? u32(b, at + 52) : 0u};
        }
    } else {
        return fail("BMP header size is not supported");
    }
    std::size_t tables = at + size;
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        if (h.bitCount != 16 && h.bitCount != 32) return fail("BMP channel masks need 16 or 32 bits a pixel");
        if (size == 40) {
            const std::size_t count = h.compression == kAlphaBitfields ? 4 : 3;
            if (!fits(b, tables, count * 4)) return fail("BMP channel masks are truncated");
            for (std::size_t i = 0; i < count; ++i) h.masks[i] = u32(b, tables + i * 4);
            tables += count * 4;
        }
    } else if (h.compression == kRle8) {
        if (h.bitCount != 8) return fail("BMP RLE8 needs 8 bits a pixel");
    } else if (h.compression == kRle4) {
        if (h.bitCount != 4) return fail("BMP RLE4 needs 4 bits a pixel");
    } else if (h.compression != kRgb) {
        return fail("BMP compression is not supported");
    }
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32) {
        return fail("BMP bit depth is not supported");
    }
    if (h.compression == kRgb && h.bitCount == 16) {
        h.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (h.compression == kRgb && h.bitCount >= 24) {
        // The fourth byte of 32-bit pixels is alpha only in an icon, as in Chromium.
        h.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, h.bitCount == 32 && inIcon ? 0xFF000000u : 0u};
    }
    if (height < 0) {
        if (h.compression == kRle4 || h.compression == kRle8 || inIcon) return fail("BMP rows cannot run top-down here");
        h.topDown = true;
        height = -height;
    }
    if (inIcon) {
        height /= 2;
    }
    auto metadata = checkedMetadata(static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)),
                                    static_cast<std::uint64_t>(height));
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    h.width = metadata->width;
    h.height = metadata->height;
    if (h.bitCount <= 8) {
        const std::uint32_t most = 1u << h.bitCount;
        const std::uint32_t count = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
        // A palette that runs past the data keeps the entries that are there.
        for (std::uint32_t i = 0; i < count && fits(b, tables + i * paletteEntry, paletteEntry); ++i) {
            const std::size_t p = tables + i * paletteEntry;
            h.palette.push_back({static_cast<std::uint8_t>(u8(b, p + 2)), static_cast<std::uint8_t>(u8(b, p + 1)),
                                 static_cast<std::uint8_t>(u8(b, p)), 255});
        }
        tables += std::size_t{count} * paletteEntry;
    }
    h.afterTables = tables;
    return h;
}

// A mask's channel scaled to 8 bits, rounded.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        while (bits + shift < 32 && ((mask >> (shift + bits)) & 1) != 0) ++bits;
    }
    [[nodiscard]] std::uint8_t of(std::uint32_t pixel) const {
        if (bits == 0) return 0;
        std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        const std::uint32_t most = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + most / 2) / most);
    }
};

struct Writer {
    DecodedImage& image;
    const DibHeader& h;
    [[nodiscard]] std::uint8_t* at(std::uint32_t x, std::uint32_t fileRow) const {
        const std::uint32_t y = h.topDown ? fileRow : h.height - 1 - fileRow;
        return reinterpret_cast<std::uint8_t*>(image.pixels.data()) + (std::size_t{y} * h.width + x) * 4;
    }
    void index(std::uint32_t x, std::uint32_t row, std::uint32_t i) const {
        std::uint8_t* t = at(x, row);
        if (i < h.palette.size()) {
            std::memcpy(t, h.palette[i].data(), 4);
        } else {
            t[0] = t[1] = t[2] = 0;
            t[3] = 255;
        }
    }
};

std::size_t rowStride(std::uint32_t width, std::uint32_t bitCount) {
    return ((std::size_t{width} * bitCount + 31) / 32) * 4;
}

// Uncompressed rows from `pixels`; false when the clock ran out.
bool readRows(Bytes b, std::size_t pixels, const DibHeader& h, DecodedImage& image, const DecodeLimits& limits) {
    const Writer w{image, h};
    const std::size_t stride = rowStride(h.width, h.bitCount);
    const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    bool anyAlpha = false;
    for (std::uint32_t row = 0; row < h.height; ++row) {
        if ((row & 15) == 0 && limits.expired()) return false;
        const std::size_t start = pixels + std::size_t{row} * stride;
        if (!fits(b, start, stride)) break; // the rest stays transparent
        for (std::uint32_t x = 0; x < h.width; ++x) {
            if (h.bitCount <= 8) {
                const std::size_t bit = std::size_t{x} * h.bitCount;
                const std::uint32_t byte = u8(b, start + bit / 8);
                const std::uint32_t i = (byte >> (8 - h.bitCount - bit % 8)) & ((1u << h.bitCount) - 1);
                w.index(x, row, i);
                continue;
            }
            const std::size_t p = start + std::size_t{x} * (h.bitCount / 8);
            const std::uint32_t pixel = h.bitCount == 16 ? u16(b, p) : h.bitCount == 24 ? (u16(b, p) | (u8(b, p + 2) << 16)) : u32(b, p);
            std::uint8_t* t = w.at(x, row);
            t[0] = red.of(pixel);
            t[1] = green.of(pixel);
            t[2] = blue.of(pixel);
            t[3] = alpha.bits != 0 ? alpha.of(pixel) : 255;
            anyAlpha = anyAlpha || t[3] != 0;
        }
    }
    if (alpha.bits != 0 && !anyAlpha) {
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = std::byte{255};
    }
    return true;
}

// RLE4 and RLE8 from `pixels`: runs, absolute runs, line ends, deltas; ends at the bitmap end, at a
// code past the image, or where the data ends.
bool readRle(Bytes b, std::size_t at, const DibHeader& h, DecodedImage& image, const DecodeLimits& limits) {
    const Writer w{image, h};
    const bool four = h.compression == kRle4;
    std::uint32_t x = 0, row = 0;
    std::uint32_t steps = 0;
    while (row < h.height && fits(b, at, 2)) {
        if ((steps++ & 4095) == 0 && limits.expired()) return false;
        const std::uint32_t count = u8(b, at), value = u8(b, at + 1);
        at += 2;
        if (count > 0) {
            for (std::uint32_t i = 0; i < count && x < h.width; ++i, ++x) {
                w.index(x, row, four ? ((i & 1) == 0 ? value >> 4 : value & 15) : value);
            }
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++row;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (!fits(b, at, 2)) break;
            x += u8(b, at);
            row += u8(b, at + 1);
            at += 2;
        } else { // absolute run of `value` pixels, padded to 16 bits
            const std::size_t length = four ? (value + 1) / 2 : value;
            if (!fits(b, at, length)) break;
            for (std::uint32_t i = 0; i < value; ++i, ++x) {
                if (x < h.width && row < h.height) {
                    const std::uint32_t byte = u8(b, at + (four ? i / 2 : i));
                    w.index(x, row, four ? ((i & 1) == 0 ? byte >> 4 : byte & 15) : byte);
                }
            }
            at += (length + 1) & ~std::size_t{1};
        }
    }
    return true;
}

// The DIB's pixels at `pixels` (with its AND mask after them in an icon).
DecodeResult decodeDib(Bytes b, std::size_t pixels, const DibHeader& h, bool inIcon, const DecodeLimits& limits) {
    const ImageMetadata metadata{h.width, h.height, DecodedPixelFormat::Rgba8Unorm, std::uint64_t{h.width} * h.height * 4};
    if (auto within = withinBudget(metadata, limits); !within) {
        return os::Unexpected(std::move(within.error()));
    }
    DecodedImage image = blankImage(metadata);
    const bool rle = h.compression == kRle4 || h.compression == kRle8;
    if (rle) {
        // Pixels a run skips show opaque black, as in Chromium.
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = std::byte{255};
    }
    if (!(rle ? readRle(b, pixels, h, image, limits) : readRows(b, pixels, h, image, limits))) {
        return os::Unexpected(std::string(kDecodeTooLong));
    }
    if (inIcon && !rle) {
        // The AND mask clears texels, unless the image's own alpha is in use.
        bool ownAlpha = false;
        if (h.bitCount == 32) {
            for (std::size_t i = 3; i < image.pixels.size() && !ownAlpha; i += 4) ownAlpha = image.pixels[i] != std::byte{255};
        }
        const std::size_t mask = pixels + rowStride(h.width, h.bitCount) * h.height;
        const std::size_t stride = rowStride(h.width, 1);
        const Writer w{image, h};
        for (std::uint32_t row = 0; row < h.height && !ownAlpha; ++row) {
            const std::size_t start = mask + std::size_t{row} * stride;
            if (!fits(b, start, stride)) break;
            for (std::uint32_t x = 0; x < h.width; ++x) {
                if (((u8(b, start + x / 8) >> (7 - x % 8)) & 1) != 0) std::memset(w.at(x, row), 0, 4);
            }
        }
    }
    return image;
}

bool bmpSignature(Bytes b) { return b.size() >= 2 && b[0] == std::byte{'B'} && b[1] == std::byte{'M'}; }

bool icoSignature(Bytes b) {
    return b.size() >= 6 && u16(b, 0) == 0 && (u16(b, 2) == 1 || u16(b, 2) == 2) && u16(b, 4) > 0;
}

struct IconEntry {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint32_t width = 0; // as the directory claims it
    std::uint32_t height = 0;
};

// The directory's best entry: most pixels, then most bits a pixel.
os::Expected<IconEntry, std::string> bestIconEntry(Bytes b) {
    const std::uint32_t count = u16(b, 4);
    if (!fits(b, 6, std::size_t{count} * 16)) {
        return os::Unexpected(std::string("Icon directory is truncated"));
    }
    std::optional<IconEntry> best;
    std::uint64_t bestArea = 0;
    std::uint32_t bestBits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + std::size_t{i} * 16;
        const std::uint64_t width = u8(b, e) == 0 ? 256 : u8(b, e);
        const std::uint64_t height = u8(b, e + 1) == 0 ? 256 : u8(b, e + 1);
        const std::uint32_t bits = u16(b, 2) == 1 ? u16(b, e + 6) : 0;
        const IconEntry entry{u32(b, e + 12), u32(b, e + 8), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height)};
        if (!fits(b, entry.offset, 4)) continue;
        if (!best || width * height > bestArea || (width * height == bestArea && bits > bestBits)) {
            best = entry;
            bestArea = width * height;
            bestBits = bits;
        }
    }
    if (!best) {
        return os::Unexpected(std::string("Icon directory names no image in the file"));
    }
    best->size = std::min(best->size, b.size() - best->offset);
    return *best;
}

bool pngInside(Bytes b) {
    static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    return b.size() >= 8 && std::memcmp(b.data(), kSignature, 8) == 0;
}

// A PNG entry whose own header gives another size than the directory shows, as Chromium shows
// it, as a transparent image of the directory's size: its pixels are never decoded.
bool pngDisagrees(const InspectResult& png, const IconEntry& entry) {
    return png && (png->width != entry.width || png->height != entry.height);
}

} // namespace

InspectResult inspectBmp(std::span<const std::byte> bytes) {
    if (!bmpSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a BMP file"));
    }
    auto header = readDibHeader(bytes, 14, false);
    if (!header) {
        return os::Unexpected(std::move(header.error()));
    }
    return checkedMetadata(header->width, header->height);
}

DecodeResult decodeBmp(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    if (!bmpSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a BMP file"));
    }
    auto header = readDibHeader(bytes, 14, false);
    if (!header) {
        return os::Unexpected(std::move(header.error()));
    }
    std::size_t pixels = u32(bytes, 10);
    if (pixels < header->afterTables || pixels >= bytes.size()) {
        pixels = header->afterTables; // a wrong offset: the pixels follow the tables
    }
    return decodeDib(bytes, pixels, *header, false, limits);
}

InspectResult inspectIco(std::span<const std::byte> bytes) {
    if (!icoSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not an icon file"));
    }
    auto entry = bestIconEntry(bytes);
    if (!entry) {
        return os::Unexpected(std::move(entry.error()));
    }
    const Bytes data = bytes.subspan(entry->offset, entry->size);
    if (pngInside(data)) {
        auto png = inspectPng(data);
        return pngDisagrees(png, *entry) ? checkedMetadata(entry->width, entry->height) : png;
    }
    auto header = readDibHeader(data, 0, true);
    if (!header) {
        return os::Unexpected(std::move(header.error()));
    }
    return checkedMetadata(header->width, header->height);
}

DecodeResult decodeIco(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    if (!icoSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not an icon file"));
    }
    auto entry = bestIconEntry(bytes);
    if (!entry) {
        return os::Unexpected(std::move(entry.error()));
    }
    const Bytes data = bytes.subspan(entry->offset, entry->size);
    if (pngInside(data)) {
        if (const auto png = inspectPng(data); pngDisagrees(png, *entry)) {
            auto claimed = checkedMetadataWithin(entry->width, entry->height, limits);
            if (!claimed) {
                return os::Unexpected(std::move(claimed.error()));
            }
            return blankImage(*claimed);
        }
        return decodePng(data, limits);
    }
    auto header = readDibHeader(data, 0, true);
    if (!header) {
        return os::Unexpected(std::move(header.error()));
    }
    return decodeDib(data, header->afterTables, *header, true, limits);
}

} // namespace tovarin::image_loader::detail
