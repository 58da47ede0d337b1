/*
 * Turns RGBA texels into a PNG or JPEG file held in memory. The canvas entry point checks the
 * sides, then picks the JPEG path, which flattens alpha and hands RGB to stb, or the PNG path,
 * which filters rows, deflates them with zlib and writes the chunks itself. Failure at any stage
 * gives an empty vector, and no state outlives a call.
 */
#include "tovarin/image_loader/ImageEncoders.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstddef>
#include <limits>

#include <stb_image_write.h> // declarations only; the writer is compiled into libstb
#include <zlib.h>

namespace tovarin {
namespace {

constexpr std::uint32_t MaximumSide = 32767;

// stb calls this repeatedly with pieces of the file, so it must append; `context` is the output
// vector.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    if (size <= 0)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool fitsWriter(std::uint32_t width, std::uint32_t height) {
    // The writer takes int sides and an int row stride.
    return width != 0 && height != 0 &&
           std::uint64_t(width) * 4 <= std::uint64_t(std::numeric_limits<int>::max()) &&
           height <= std::uint32_t(std::numeric_limits<int>::max());
}

// Picks whichever of left, up and upper-left lies nearest a + b - c. With a = 10, b = 20, c = 12,
// p is 18 and the distances are 8, 2 and 6, so b wins. Ties must go to a, then b, because a PNG
// reader resolves them in that order to undo the filter.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

std::vector<std::uint8_t> encodeJpegOnBlack(std::uint32_t width, std::uint32_t height, const std::uint8_t* texels,
                                            double quality) {
    // Written as a negated range test so that NaN also falls back to 0.92.
    if (!(quality >= 0.0 && quality <= 1.0))
        quality = 0.92;
    // Quality 0.92 gives 92; quality 0 truncates to 0 and is raised to 1.
    const int level = std::max(1, int(std::trunc(quality * 100.0 + 0.5)));
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned alpha = texels[i * 4 + 3];
        // Adding 127 rounds to nearest: colour 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255
        // leaves the colour unchanged.
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = std::uint8_t((unsigned(texels[i * 4 + c]) * alpha + 127) / 255);
    }
    std::vector<std::uint8_t> out;
    if (!stbi_write_jpg_to_func(appendBytes, &out, int(width), int(height), 3, rgb.data(), level))
        return {};
    return out;
}

} // namespace

std::vector<std::uint8_t> encodePngRgba8(std::uint32_t width, std::uint32_t height, const std::uint8_t* texels) {
    if (!texels || !fitsWriter(width, height))
        return {};
    const std::size_t stride = std::size_t(width) * 4;
    // Each row takes the filter with the smallest sum of absolute residues (the usual heuristic), so
    // flat and gradient-like canvases compress well.
    std::vector<std::uint8_t> filtered((stride + 1) * height);
    std::array<std::vector<std::uint8_t>, 5> candidates;
    for (auto& c : candidates)
        c.resize(stride);
    const std::vector<std::uint8_t> zeroRow(stride, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = texels + stride * y;
        // PNG defines the row above the first as zeros.
        const std::uint8_t* up = y ? row - stride : zeroRow.data();
        std::size_t best = 0;
        std::uint64_t bestCost = ~0ull;
        // Writes row `f` of `candidates` and keeps it if it is strictly cheaper, so a tie stays
        // with the lower filter number. `f` is also the filter byte stored in the file, so each
        // number must stay paired with its predictor.
        auto run = [&](std::size_t f, auto predictor) {
            std::uint8_t* out = candidates[f].data();
            std::uint64_t cost = 0;
            // The first texel has no left neighbour, so left and upper-left count as 0.
            for (std::size_t i = 0; i < 4; ++i) {
                out[i] = std::uint8_t(row[i] - predictor(0, up[i], 0));
                cost += out[i] < 128 ? out[i] : 256 - out[i];
            }
            for (std::size_t i = 4; i < stride; ++i) {
                out[i] = std::uint8_t(row[i] - predictor(row[i - 4], up[i], up[i - 4]));
                // Residues wrap modulo 256 and are costed as signed distances: 250 stands for -6
                // and costs 6.
                cost += out[i] < 128 ? out[i] : 256 - out[i];
            }
            if (cost < bestCost) {
                bestCost = cost;
                best = f;
            }
        };
        run(0, [](int, int, int) { return 0; });
        run(1, [](int a, int, int) { return a; });
        run(2, [](int, int b, int) { return b; });
        run(3, [](int a, int b, int) { return (a + b) >> 1; });
        run(4, [](int a, int b, int c) { return paeth(a, b, c); });
        std::uint8_t* line = filtered.data() + (stride + 1) * y;
        line[0] = std::uint8_t(best);
        std::copy(candidates[best].begin(), candidates[best].end(), line + 1);
    }
    // `uLong` is 32 bits on some platforms, where the cast below would otherwise cut the size
    // short.
    if (filtered.size() > std::numeric_limits<uLong>::max())
        return {};
    // `packedSize` goes into `compress2` as the buffer's capacity and comes back as the bytes
    // written, hence the later resize.
    uLongf packedSize = compressBound(uLong(filtered.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, filtered.data(), uLong(filtered.size()), 6) != Z_OK ||
        packedSize > 0x7fffffffu)
        return {};
    packed.resize(packedSize);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.reserve(8 + 25 + 12 + packed.size() + 12);
    auto chunk = [&png](const char* type, const std::uint8_t* data, std::size_t size) {
        putBigEndian(png, std::uint32_t(size));
        // Taken after the length is written, because the CRC covers the type and data but not the
        // length.
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data, data + size);
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + start, uInt(size + 4));
        putBigEndian(png, std::uint32_t(crc));
    };
    std::vector<std::uint8_t> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, deflate, adaptive filters, no interlace
    chunk("IHDR", header.data(), header.size());
    chunk("IDAT", packed.data(), packed.size());
    chunk("IEND", nullptr, 0);
    return png;
}

std::vector<std::uint8_t> encodeCanvasRgba8(std::uint32_t width, std::uint32_t height, const std::uint8_t* texels,
                                            std::string_view type, double quality) {
    if (!texels || width == 0 || height == 0 || width > MaximumSide || height > MaximumSide)
        return {};
    if (type == "image/jpeg")
        return encodeJpegOnBlack(width, height, texels, quality);
    return encodePngRgba8(width, height, texels);
}

} // namespace tovarin
