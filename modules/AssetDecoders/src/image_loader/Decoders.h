#pragma once

// The per-format decoders behind the image loader's dispatch. Each reads only inside its span,
// refuses from the header alone an image larger than the budget, checks the clock between rows,
// and gives straight RGBA8 rows from the top.

#include "tovarin/image_loader/AnimatedImage.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace tovarin::image_loader::detail {

// The bounds of one decode: the pixel byte budget and a wall-clock deadline.
struct DecodeLimits {
    std::uint64_t byteBudget = std::numeric_limits<std::uint64_t>::max();
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDecodeTimeLimitMs);

    [[nodiscard]] bool expired() const { return std::chrono::steady_clock::now() > deadline; }
};

inline constexpr const char* kDecodeTooLong = "Image decode took too long";
// Widths and heights past this are refused by every decoder (as Chromium's decoders refuse them).
inline constexpr std::uint32_t kDimensionLimit = 65535;

// Header dimensions to metadata: positive, within the dimension limit and the budget.
inline InspectResult checkedMetadata(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return os::Unexpected(std::string("Decoded image dimensions must be positive"));
    }
    if (width > kDimensionLimit || height > kDimensionLimit) {
        return os::Unexpected(std::string("Image dimensions exceed the decoder's limit"));
    }
    return ImageMetadata{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                         DecodedPixelFormat::Rgba8Unorm, width * height * 4};
}

inline os::Expected<void, std::string> withinBudget(const ImageMetadata& metadata, const DecodeLimits& limits) {
    if (limits.byteBudget < metadata.decodedByteSize) {
        return os::Unexpected("Decoded image requires " + std::to_string(metadata.decodedByteSize) +
                              " bytes, exceeding the " + std::to_string(limits.byteBudget) + "-byte limit");
    }
    return {};
}

// An animation's canvas (already within the budget) held `canvases` times over while it plays.
inline os::Expected<void, std::string> animationWithinBudget(const ImageMetadata& canvas, std::uint32_t canvases,
                                                             const DecodeLimits& limits) {
    const std::uint64_t held = canvas.decodedByteSize * canvases;
    if (limits.byteBudget < held) {
        return os::Unexpected("Animation requires " + std::to_string(held) + " bytes for its " +
                              std::to_string(canvases) + " canvases, exceeding the " +
                              std::to_string(limits.byteBudget) + "-byte limit");
    }
    return {};
}

// Header dimensions to metadata, refused also when the decoded image would not fit the budget.
inline InspectResult checkedMetadataWithin(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
    auto metadata = checkedMetadata(width, height);
    if (!metadata) {
        return metadata;
    }
    if (auto fits = withinBudget(*metadata, limits); !fits) {
        return os::Unexpected(std::move(fits.error()));
    }
    return metadata;
}

// A transparent black image of the metadata's size.
inline DecodedImage blankImage(const ImageMetadata& metadata) {
    DecodedImage image;
    image.pixels.assign(static_cast<std::size_t>(metadata.decodedByteSize), std::byte{0});
    image.width = metadata.width;
    image.height = metadata.height;
    image.format = DecodedPixelFormat::Rgba8Unorm;
    image.premultipliedAlpha = false;
    image.srgb = true;
    image.revision = 0;
    return image;
}

InspectResult inspectPng(std::span<const std::byte> bytes);
DecodeResult decodePng(std::span<const std::byte> bytes, const DecodeLimits& limits);
InspectResult inspectJpeg(std::span<const std::byte> bytes);
DecodeResult decodeJpeg(std::span<const std::byte> bytes, const DecodeLimits& limits);
InspectResult inspectGif(std::span<const std::byte> bytes);
DecodeResult decodeGif(std::span<const std::byte> bytes, const DecodeLimits& limits);
InspectResult inspectBmp(std::span<const std::byte> bytes);
DecodeResult decodeBmp(std::span<const std::byte> bytes, const DecodeLimits& limits);
InspectResult inspectIco(std::span<const std::byte> bytes);
DecodeResult decodeIco(std::span<const std::byte> bytes, const DecodeLimits& limits);
// An ISO-BMFF file whose type box names an AVIF brand.
bool avifSignature(std::span<const std::byte> bytes) noexcept;
InspectResult inspectAvif(std::span<const std::byte> bytes);
DecodeResult decodeAvif(std::span<const std::byte> bytes, const DecodeLimits& limits);
// A still WebP, refused before its pixels are taken when they pass the budget.
DecodeResult decodeWebP(std::span<const std::byte> bytes, const DecodeLimits& limits);

// Animations: the openers check the canvas against the budget and read every frame's timing.
using AnimationResult = os::Expected<std::unique_ptr<AnimatedImage>, std::string>;
AnimationResult openAnimatedGif(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits);
AnimationResult openAnimatedPng(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits);
// An AVIF file whose track holds more than one frame.
bool isAvifSequence(std::span<const std::byte> bytes) noexcept;
AnimationResult openAnimatedAvif(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits);
// The canvas of an animated WebP.
InspectResult inspectAnimatedWebP(std::span<const std::byte> bytes);
AnimationResult openAnimatedWebP(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits);

// A frame's place on the canvas.
struct FrameRect {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The part of `rect` inside the canvas made transparent black, or copied back from `saved` (a
// canvas of the same size).
void clearRect(DecodedImage& canvas, const FrameRect& rect);
void restoreRect(DecodedImage& canvas, const DecodedImage& saved, const FrameRect& rect);

} // namespace tovarin::image_loader::detail
