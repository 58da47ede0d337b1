#pragma once

// WebP headers read without decoding pixels, for callers that must check an image before they
// hand it on. Any thread.

#include "os/Expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tovarin::image_loader {

struct WebPHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hasAlpha = false;
};

// A still WebP image with positive dimensions; an error text for anything else (not WebP, an
// unreadable header, an animation, a zero size).
[[nodiscard]] os::Expected<WebPHeader, std::string> inspectImageWebP(std::span<const std::byte> bytes);
// True only for a WebP image whose features report animation.
[[nodiscard]] bool isAnimatedWebP(std::span<const std::byte> bytes) noexcept;

} // namespace tovarin::image_loader
