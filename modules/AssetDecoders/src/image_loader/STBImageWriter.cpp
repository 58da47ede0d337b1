// Canvas export: straight RGBA8 pixels to PNG or JPEG files through stb_image_write, whose
// process-wide settings (filter choice, deflate level, flip) are read and never changed here.

#include "tovarin/image_loader/ImageEncoders.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <stb_image_write.h> // the writer is compiled into libstb

// Exported by libstb; its header declares it only inside the implementation.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int x, int y, int n,
                                                int* outLength);

namespace tovarin {

namespace {

constexpr std::uint32_t kCanvasSideLimit = 32767;
constexpr double kDefaultJpegQuality = 0.92;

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
    // The writer sizes its filtered rows in signed 32-bit arithmetic.
    if ((std::uint64_t(width) * 4 + 1) * height > std::uint64_t(std::numeric_limits<int>::max())) {
        return {};
    }
    int length = 0;
    unsigned char* file = stbi_write_png_to_mem(pixels, int(width * 4), int(width), int(height), 4, &length);
    if (file == nullptr) {
        return {};
    }
    std::vector<std::uint8_t> out;
    if (length > 0) {
        out.assign(file, file + length);
    }
    std::free(file);
    return out;
}

std::vector<std::uint8_t> encodeCanvasRgba8(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                            std::string_view type, double quality) {
    if (pixels == nullptr || width == 0 || height == 0 || width > kCanvasSideLimit || height > kCanvasSideLimit) {
        return {};
    }
    if (type == "image/jpeg") {
        return encodeJpegOnBlack(width, height, pixels, quality);
    }
    return encodePngRgba8(width, height, pixels);
}

} // namespace tovarin
