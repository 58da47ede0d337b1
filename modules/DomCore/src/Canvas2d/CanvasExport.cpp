/*
 * Turns a canvas raster into encoded image bytes and Base64 data URLs. The byte functions check
 * the raster's extent, hand its pixels to an encoder and treat an empty result as a failure; the
 * URL functions call them, pass the bytes through the Base64 writer and put the media type in
 * front. No state is kept between calls.
 */
#include "Canvas2d/CanvasExport.h"

#include "Canvas2d/CanvasRaster.h"

#include "tovarin/image_loader/ImageEncoders.h"

#include <cstring>
#include <stdexcept>

namespace tovarin::dom_core::detail {

std::vector<std::uint8_t> canvasRasterPngBytes(const DecodedImage& raster) {
    requireCanvasRasterExtent(raster);
    // A zero side gets its own error here, before the encoder is asked for anything.
    if (raster.width == 0 || raster.height == 0)
        throw std::runtime_error("A canvas with no area has no PNG serialization");
    std::vector<std::uint8_t> bytes = encodePngRgba8(
        raster.width, raster.height, reinterpret_cast<const std::uint8_t*>(raster.pixels.data()));
    if (bytes.empty())
        throw std::runtime_error("Canvas PNG serialization failed");
    return bytes;
}

std::vector<std::uint8_t> canvasRasterBytes(const DecodedImage& raster, std::string_view type, double quality) {
    requireCanvasRasterExtent(raster);
    std::vector<std::uint8_t> bytes =
        encodeCanvasRgba8(raster.width, raster.height,
                          reinterpret_cast<const std::uint8_t*>(raster.pixels.data()), type, quality);
    if (bytes.empty())
        throw std::runtime_error("Canvas serialization failed");
    return bytes;
}

std::string encodeCanvasRasterBase64(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes becomes four characters, so the string does not grow
    // again: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        // One or two bytes are left; they sit at the top of the 24 bits with zeros below. The
        // single byte 0x4D gives the indexes 19 and 16, so "TQ==".
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string canvasRasterPngDataUrl(const DecodedImage& raster) {
    return "data:image/png;base64," + encodeCanvasRasterBase64(canvasRasterPngBytes(raster));
}

std::string canvasRasterDataUrl(const DecodedImage& raster, std::string_view type, double quality) {
    // The bytes are made before the prefix, because the media type written below depends on what
    // the encoder returned.
    const std::vector<std::uint8_t> bytes = canvasRasterBytes(raster, type, quality);
    // A WebP request past the format's side limit is written as PNG, and named so.
    const bool webp = bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0;
    std::string url = "data:";
    url.append(type == "image/webp" && !webp ? std::string_view("image/png") : type);
    url.append(";base64,");
    url.append(encodeCanvasRasterBase64(bytes));
    return url;
}

} // namespace tovarin::dom_core::detail
