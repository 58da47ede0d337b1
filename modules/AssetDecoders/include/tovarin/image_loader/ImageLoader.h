#pragma once

// Encoded image files to decoded pixels, for the formats a browser shows: PNG through libpng, JPEG
// through libjpeg-turbo, GIF through giflib, WebP through libwebp, AVIF through libavif, BMP and
// ICO/CUR through a decoder of our own; an animated GIF, WebP, PNG or AVIF gives its first frame
// (AnimatedImage.h plays them). Anything else (PNM, TGA, PSD, Radiance HDR, PIC...) is refused, as
// browsers refuse it. Every decode is bounded in time and memory; a truncated PNG, JPEG or GIF gives what
// decoded, the rest transparent. Stateless; every function may run on any thread, several at
// once. Failures are returned as messages, never thrown.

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

using DecodeResult = os::Expected<DecodedImage, std::string>;
using InspectResult = os::Expected<ImageMetadata, std::string>;

// "RIFF" at 0 and "WEBP" at 8 (the RIFF size is not looked at).
[[nodiscard]] bool isWebP(std::span<const std::byte> bytes) noexcept;
// A WebP container whose features report animation.
[[nodiscard]] bool isAnimatedWebP(std::span<const std::byte> bytes) noexcept;
// A PNG with an "acTL" chunk, a GIF with two complete images, an animated WebP, or an AVIF whose
// track holds more than one frame.
[[nodiscard]] bool isAnimatedImage(std::span<const std::byte> bytes) noexcept;

[[nodiscard]] InspectResult inspectImage(std::span<const std::byte> bytes);
[[nodiscard]] InspectResult inspectImageWebP(std::span<const std::byte> bytes);

// What the leading bytes say the file is; Unknown for every format that is refused.
enum class ImageFileFormat : std::uint8_t { Unknown, Png, Jpeg, Gif, WebP, Bmp, Ico, Avif };
[[nodiscard]] ImageFileFormat sniffImageFormat(std::span<const std::byte> bytes) noexcept;

// "Image format is not supported" for any format outside the list above.
inline constexpr const char* kUnsupportedImageFormat = "Image format is not supported";
// A decode that runs past this many milliseconds is abandoned ("Image decode took too long").
inline constexpr std::uint32_t kDecodeTimeLimitMs = 10000;

// No budget: each format to its decoder.
[[nodiscard]] DecodeResult decodeImage(std::span<const std::byte> bytes);
// Refuses, from the header alone, an image whose pixels would take more than `byteBudget` bytes.
[[nodiscard]] DecodeResult decodeImage(std::span<const std::byte> bytes, std::uint64_t byteBudget);
[[nodiscard]] DecodeResult decodeImageWebP(std::span<const std::byte> bytes);
// The whole file read and decoded; "Could not open the file." when it cannot be opened for reading.
[[nodiscard]] DecodeResult decodeImageFile(const std::filesystem::path& path);

} // namespace tovarin::image_loader
