// Canvas export: straight RGBA8 pixels to PNG files through zlib, to JPEG files through
// stb_image_write (whose process-wide settings are read and never changed here) and to WebP files
// through libwebp.

#include "tovarin/image_loader/ImageEncoders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <stb_image_write.h> // the writer is compiled into libstb
#include <webp/encode.h>
#include <zlib.h>

namespace tovarin {

namespace {

constexpr std::uint32_t kCanvasSideLimit = 32767;
constexpr double kDefaultJpegQuality = 0.92;
constexpr double kDefaultWebPQuality = 0.80;

// The JPEG writer's destination: refuses everything once one write would pass the limit.
struct CanvasJpegSink {
    std::vector<std::uint8_t> bytes;
    std::uint64_t byteLimit = 0;
    bool failed = false;
};

void writeToSink(void* context, void* data, int size) {
    auto& sink = *static_cast<CanvasJpegSink*>(context);
    if (sink.failed || size < 0 || std::uint64_t(size) > sink.byteLimit - sink.bytes.size()) {
        sink.failed = true;
        return;
    }
    if (size == 0) {
        return;
    }
    const auto* block = static_cast<const std::uint8_t*>(data);
    sink.bytes.insert(sink.bytes.end(), block, block + size);
}

int writerQuality(double quality) {
    if (!(quality >= 0.0 && quality <= 1.0)) {
        quality = kDefaultJpegQuality;
    }
    const int level = static_cast<int>(quality * 100.0 + 0.5);
    return level == 0 ? 1 : level;
}

std::vector<std::uint8_t> encodeJpegOnBlack(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                            double quality) {
    const std::size_t count = std::size_t(width) * height;
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned alpha = pixels[i * 4 + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            rgb[i * 3 + c] = static_cast<std::uint8_t>((unsigned(pixels[i * 4 + c]) * alpha + 127) / 255);
        }
    }
    CanvasJpegSink sink;
    sink.byteLimit = std::uint64_t(width) * height * 8 + 4096;
    const int written = stbi_write_jpg_to_func(writeToSink, &sink, int(width), int(height), 3, rgb.data(),
                                               writerQuality(quality));
    if (written == 0 || sink.failed) {
        return {};
    }
    return std::move(sink.bytes);
}

} // namespace

std::vector<std::uint8_t> encodePngRgba8(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
    if (width == 0 || height == 0 || pixels == nullptr) {
        return {};
    }
    // zlib takes one call's input length as a 32-bit count.
    const std::uint64_t rowBytes = std::uint64_t(width) * 4;
    if ((rowBytes + 1) * height > std::uint64_t(std::numeric_limits<int>::max())) {
        return {};
    }
    z_stream stream{};
    // Export favours speed over size, as browsers' canvas encoders do: a fast deflate level and one
    // cheap filter for every row instead of trying all five per row.
    if (deflateInit2(&stream, 3, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::vector<std::uint8_t> out;
    const auto putBe32 = [&](std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
        out.insert(out.end(), b, b + 4);
    };
    // A chunk's length, type, data and the CRC of type and data.
    const auto chunk = [&](const char* type, const std::uint8_t* data, std::size_t size) {
        putBe32(std::uint32_t(size));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        if (size != 0) {
            out.insert(out.end(), data, data + size);
        }
        putBe32(std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), signature, signature + 8);
    std::uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = std::uint8_t(width >> (24 - 8 * i));
        header[4 + i] = std::uint8_t(height >> (24 - 8 * i));
    }
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    chunk("IHDR", header, sizeof header);

    // Rows are filtered with Sub (each byte less the one four to its left) and deflated a band at a time.
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> compressed(std::max<std::size_t>(1 << 16, deflateBound(&stream, uLong((rowBytes + 1) * 64))));
    std::vector<std::uint8_t> idat;
    bool failed = false;
    for (std::uint32_t y = 0; y < height && !failed;) {
        const std::uint32_t band = std::min<std::uint32_t>(64, height - y);
        filtered.resize(std::size_t(rowBytes + 1) * band);
        for (std::uint32_t r = 0; r < band; ++r) {
            const std::uint8_t* row = pixels + std::size_t(y + r) * rowBytes;
            std::uint8_t* f = filtered.data() + std::size_t(r) * (rowBytes + 1);
            f[0] = 1;
            std::memcpy(f + 1, row, 4);
            for (std::size_t i = 4; i < rowBytes; ++i) {
                f[1 + i] = std::uint8_t(row[i] - row[i - 4]);
            }
        }
        y += band;
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filtered.size());
        const int flush = y == height ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = compressed.data();
            stream.avail_out = uInt(compressed.size());
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            idat.insert(idat.end(), compressed.data(), compressed.data() + (compressed.size() - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    if (failed || idat.size() > std::numeric_limits<std::int32_t>::max()) {
        return {};
    }
    out.reserve(out.size() + idat.size() + 24);
    chunk("IDAT", idat.data(), idat.size());
    chunk("IEND", nullptr, 0);
    return out;
}

namespace {

// Quality 1 is lossless, as in Chromium; other qualities are lossy with alpha kept.
std::vector<std::uint8_t> encodeWebP(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                     double quality) {
    if (!(quality >= 0.0 && quality <= 1.0)) {
        quality = kDefaultWebPQuality;
    }
    std::uint8_t* out = nullptr;
    const int stride = static_cast<int>(width * 4);
    const std::size_t size =
        quality == 1.0 ? WebPEncodeLosslessRGBA(pixels, int(width), int(height), stride, &out)
                       : WebPEncodeRGBA(pixels, int(width), int(height), stride, static_cast<float>(quality * 100.0), &out);
    std::vector<std::uint8_t> file;
    if (out != nullptr && size > 0) {
        file.assign(out, out + size);
    }
    WebPFree(out);
    return file;
}

} // namespace

std::vector<std::uint8_t> encodeCanvasRgba8(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                            std::string_view type, double quality) {
    if (pixels == nullptr || width == 0 || height == 0 || width > kCanvasSideLimit || height > kCanvasSideLimit) {
        return {};
    }
    if (type == "image/jpeg") {
        return encodeJpegOnBlack(width, height, pixels, quality);
    }
    if (type == "image/webp") {
        if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
            return encodePngRgba8(width, height, pixels);
        }
        auto webp = encodeWebP(width, height, pixels, quality);
        return webp.empty() ? encodePngRgba8(width, height, pixels) : webp;
    }
    return encodePngRgba8(width, height, pixels);
}

} // namespace tovarin
