#include "tovarin/image_loader/ImageEncoders.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <stb_image_write.h> // declarations only; the writer is compiled into libstb

namespace tovarin {
namespace {

constexpr std::uint32_t MaximumSide = 32767;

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

std::vector<std::uint8_t> encodeJpegOnBlack(std::uint32_t width, std::uint32_t height, const std::uint8_t* texels,
                                            double quality) {
    if (!(quality >= 0.0 && quality <= 1.0))
        quality = 0.92;
    const int level = std::max(1, int(std::trunc(quality * 100.0 + 0.5)));
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned alpha = texels[i * 4 + 3];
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
    std::vector<std::uint8_t> out;
    if (!stbi_write_png_to_func(appendBytes, &out, int(width), int(height), 4, texels, int(width * 4)))
        return {};
    return out;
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
