#pragma once

// One input for each image decoder entry point: every outcome is an image of the size it claims or
// a message, never a crash, an out-of-bounds access or a leak. Built as libFuzzer targets with
// clang, and under the bounded mutation driver otherwise.

#include "image_loader/Decoders.h"

#include <cstdint>
#include <memory>
#include <vector>
#include <span>

namespace tovarin::image_loader::fuzz {

inline std::span<const std::byte> bytesOf(const std::uint8_t* data, std::size_t size) {
    return std::as_bytes(std::span(data, size));
}

// A decoded image must hold exactly width × height RGBA texels.
inline void checkShape(const DecodeResult& result) {
    if (result && result->pixels.size() != std::size_t{result->width} * result->height * 4) __builtin_trap();
}

inline detail::DecodeLimits fuzzLimits() {
    detail::DecodeLimits limits;
    limits.byteBudget = 16u << 20;
    return limits;
}

inline void pngInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodePng(bytesOf(data, size), fuzzLimits()));
    (void)detail::inspectPng(bytesOf(data, size));
}

inline void jpegInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodeJpeg(bytesOf(data, size), fuzzLimits()));
    (void)detail::inspectJpeg(bytesOf(data, size));
}

inline void gifInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodeGif(bytesOf(data, size), fuzzLimits()));
    (void)detail::inspectGif(bytesOf(data, size));
}

inline void bmpInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodeBmp(bytesOf(data, size), fuzzLimits()));
    (void)detail::inspectBmp(bytesOf(data, size));
}

inline void icoInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodeIco(bytesOf(data, size), fuzzLimits()));
    (void)detail::inspectIco(bytesOf(data, size));
}

inline void webpInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodeWebP(bytesOf(data, size), fuzzLimits()));
    (void)inspectImageWebP(bytesOf(data, size));
    (void)isAnimatedWebP(bytesOf(data, size));
}

inline void avifInput(const std::uint8_t* data, std::size_t size) {
    checkShape(detail::decodeAvif(bytesOf(data, size), fuzzLimits()));
    (void)detail::inspectAvif(bytesOf(data, size));
}

// An animation opened and played: every frame, then the first again (a rewind).
inline void animationInput(const std::uint8_t* data, std::size_t size) {
    auto animation = AnimatedImage::open(std::make_shared<const std::vector<std::byte>>(
                                             bytesOf(data, size).begin(), bytesOf(data, size).end()),
                                         16u << 20);
    if (!animation) return;
    AnimatedImage& a = **animation;
    for (std::size_t i = 0; i <= a.frameCount() && i < 64; ++i) {
        const DecodeResult frame = a.frame(i == a.frameCount() ? 0 : i);
        checkShape(frame);
        if (frame && (frame->width != a.width() || frame->height != a.height())) __builtin_trap();
        (void)a.frameAt(i * 37);
    }
}

// The loader's own dispatch, budget and animation test.
inline void loaderInput(const std::uint8_t* data, std::size_t size) {
    checkShape(decodeImage(bytesOf(data, size), 16u << 20));
    (void)inspectImage(bytesOf(data, size));
    (void)isAnimatedImage(bytesOf(data, size));
}

} // namespace tovarin::image_loader::fuzz
