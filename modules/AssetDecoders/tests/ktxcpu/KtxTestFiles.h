/*
 * Builds whole KTX 2 and KTX 1 files in memory, so the tests need no stored samples. A test fills
 * in a Ktx2Layout and passes it to makeKtx2, which writes the header and descriptor first, then
 * appends the levels and goes back to fill in their index entries. Nothing is checked for
 * consistency, so a layout may describe a broken file, and put32 and put64 let a test overwrite
 * single fields afterwards.
 */
#pragma once

// KTX files made by the tests, written from the container layout: header, level index, a data
// format descriptor with one sample, and the levels (optionally zstd-compressed).

#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ktxcpu::testing {

using Bytes = std::vector<std::uint8_t>;

// The defaults give a 4x4 2D image with one face; depth and layers of 0 mean neither a volume nor
// an array. Levels start empty and must be added.
struct Ktx2Layout {
    std::uint32_t vkFormat = 0;
    std::uint32_t width = 4, height = 4, depth = 0, layers = 0, faces = 1;
    std::uint32_t colorModel = 1, transfer = 1, flags = 0;
    // Stored in the file less one, so these must be at least 1.
    std::uint32_t blockWidth = 1, blockHeight = 1;
    std::uint32_t channelType = 0; // of the one sample (for UASTC: 0 RGB, 3 RGBA)
    bool zstd = false;
    bool withDescriptor = true;
    std::vector<Bytes> levels; // level 0 first; each holds every layer and face of the level
};

// Overwrites bytes that must already exist and does not grow the vector. The value is copied in
// host byte order, which matches the format on a little-endian machine.
inline void put32(Bytes& out, std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); }
inline void put64(Bytes& out, std::size_t at, std::uint64_t v) { std::memcpy(out.data() + at, &v, 8); }

inline Bytes makeKtx2(const Ktx2Layout& layout) {
    static const std::uint8_t id[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
    const std::size_t levels = layout.levels.size();
    // The index follows the 80-byte header with 24 bytes per level, so with one level the
    // descriptor starts at 104.
    const std::size_t dfdOffset = 80 + 24 * levels, dfdLength = layout.withDescriptor ? 44 : 0;
    Bytes out(dfdOffset + dfdLength);
    std::memcpy(out.data(), id, 12);
    put32(out, 12, layout.vkFormat);
    put32(out, 16, 1);
    put32(out, 20, layout.width);
    put32(out, 24, layout.height);
    put32(out, 28, layout.depth);
    put32(out, 32, layout.layers);
    put32(out, 36, layout.faces);
    put32(out, 40, static_cast<std::uint32_t>(levels));
    put32(out, 44, layout.zstd ? 2 : 0);
    put32(out, 48, layout.withDescriptor ? static_cast<std::uint32_t>(dfdOffset) : 0);
    put32(out, 52, static_cast<std::uint32_t>(dfdLength));
    if (layout.withDescriptor) {
        // 44 is the 4-byte total size plus one 40-byte block: 24 bytes of block header and 16 for
        // the single sample.
        put32(out, dfdOffset, 44);
        put32(out, dfdOffset + 8, 2u | (40u << 16)); // version 2, block of 40 bytes
        out[dfdOffset + 12] = static_cast<std::uint8_t>(layout.colorModel);
        out[dfdOffset + 13] = 1;
        out[dfdOffset + 14] = static_cast<std::uint8_t>(layout.transfer);
        out[dfdOffset + 15] = static_cast<std::uint8_t>(layout.flags);
        // Block sides are stored less one: 6 is written as 5.
        out[dfdOffset + 16] = static_cast<std::uint8_t>(layout.blockWidth - 1);
        out[dfdOffset + 17] = static_cast<std::uint8_t>(layout.blockHeight - 1);
        out[dfdOffset + 28 + 3] = static_cast<std::uint8_t>(layout.channelType);
    }
    // The smallest level is stored first, as the format asks.
    for (std::size_t i = levels; i-- > 0;) {
        Bytes data = layout.levels[i];
        if (layout.zstd) {
            // Sized for the worst case so that compression cannot run out of room, then cut to the
            // length ZSTD_compress returns.
            Bytes packed(ZSTD_compressBound(data.size()));
            packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
            data = packed;
        }
        while (out.size() % 8 != 0) out.push_back(0);
        // Taken after the padding, so the index points at the data and on a multiple of 8.
        const std::size_t offset = out.size();
        out.insert(out.end(), data.begin(), data.end());
        put64(out, 80 + 24 * i, offset);
        put64(out, 80 + 24 * i + 8, data.size());
        // The inflated length, which equals the stored length when zstd is off.
        put64(out, 80 + 24 * i + 16, layout.levels[i].size());
    }
    return out;
}

// A KTX 1 file of one 2D RGBA8 level.
inline Bytes makeKtx1(std::uint32_t width, std::uint32_t height) {
    static const std::uint8_t id[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    Bytes out(64);
    std::memcpy(out.data(), id, 12);
    const std::uint32_t fields[13] = {0x04030201, 0x1401, 1, 0x1908, 0x8058, 0x1908, width, height, 0, 0, 1, 1, 0};
    // Thirteen 32-bit fields from byte 12 fill the 64-byte header exactly.
    for (int i = 0; i < 13; ++i) put32(out, 12 + 4 * static_cast<std::size_t>(i), fields[i]);
    Bytes image(4 + static_cast<std::size_t>(width) * height * 4, 0x80);
    // KTX 1 puts the image size before the texels: 64 for 4x4, making 68 bytes in all.
    put32(image, 0, width * height * 4);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

} // namespace ktxcpu::testing
