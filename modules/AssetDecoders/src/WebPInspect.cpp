/*
 * Reads only the header features of a WebP through libwebp, without decoding pixels, to give the
 * size and alpha of a still image or to tell whether it is animated.
 */
#include "tovarin/image_loader/WebPInspect.h"

#include <webp/decode.h>

namespace tovarin::image_loader {

namespace {

bool features(std::span<const std::byte> bytes, WebPBitstreamFeatures& out) {
    return !bytes.empty() &&
           WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &out) == VP8_STATUS_OK;
}

} // namespace

os::Expected<WebPHeader, std::string> inspectImageWebP(std::span<const std::byte> bytes) {
    WebPBitstreamFeatures header{};
    if (!features(bytes, header)) return os::Unexpected(std::string("Not a readable WebP image."));
    if (header.has_animation) return os::Unexpected(std::string("The WebP image is animated."));
    // The library's sizes are signed, so this must come before the casts to unsigned, where a
    // negative value would turn into a huge one.
    if (header.width <= 0 || header.height <= 0) return os::Unexpected(std::string("The WebP image has no size."));
    return WebPHeader{static_cast<std::uint32_t>(header.width), static_cast<std::uint32_t>(header.height),
                      header.has_alpha != 0};
}

// Unreadable or empty data simply gives false, with no error to tell it from a still image.
bool isAnimatedWebP(std::span<const std::byte> bytes) noexcept {
    WebPBitstreamFeatures header{};
    return features(bytes, header) && header.has_animation != 0;
}

} // namespace tovarin::image_loader
