#pragma once

// Encoded image files to decoded pixels: WebP through libwebp, everything else (JPEG, PNG, BMP, PSD,
// TGA, GIF, Radiance HDR, PIC, PNM) through stb_image. Stateless; every function may run on any
// thread, several at once. Failures are returned as messages, never thrown.

#include "os/Expected.h"
#include "tovarin/image_loader/DecodedImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace tovarin::image_loader {

// What a header says decoding will produce.
struct ImageMetadata {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    DecodedPixelFormat format = DecodedPixelFormat::Rgba8Unorm;
    std::uint64_t decodedByteSize = 0; // width × height × bytes per texel
};

// Owner of a pixel buffer stb_image allocated.
struct StbPixelsDeleter {
    void operator()(void* pixels) const noexcept { std::free(pixels); }
};
using StbPixels = std::unique_ptr<void, StbPixelsDeleter>;

using DecodeResult = os::Expected<DecodedImage, std::string>;
using InspectResult = os::Expected<ImageMetadata, std::string>;

// "RIFF" at 0 and "WEBP" at 8 (the RIFF size is not looked at).
[[nodiscard]] bool isWebP(std::span<const std::byte> bytes) noexcept;
// A WebP container whose features report animation.
[[nodiscard]] bool isAnimatedWebP(std::span<const std::byte> bytes) noexcept;
// A PNG with an "acTL" chunk, a GIF with two complete images, or an animated WebP.
[[nodiscard]] bool isAnimatedImage(std::span<const std::byte> bytes) noexcept;

[[nodiscard]] InspectResult inspectImage(std::span<const std::byte> bytes);
[[nodiscard]] InspectResult inspectImageWebP(std::span<const std::byte> bytes);
[[nodiscard]] InspectResult inspectImageSTB(std::span<const std::byte> bytes);

// No budget: WebP to libwebp, everything else to stb_image.
[[nodiscard]] DecodeResult decodeImage(std::span<const std::byte> bytes);
// Refuses, from the header alone, an image whose pixels would take more than `byteBudget` bytes.
[[nodiscard]] DecodeResult decodeImage(std::span<const std::byte> bytes, std::uint64_t byteBudget);
[[nodiscard]] DecodeResult decodeImageWebP(std::span<const std::byte> bytes);
[[nodiscard]] DecodeResult decodeImageSTB(std::span<const std::byte> bytes);
// "Could not open the file." when the file cannot be opened for reading.
[[nodiscard]] DecodeResult decodeImageSTB(const std::filesystem::path& path);

} // namespace tovarin::image_loader
