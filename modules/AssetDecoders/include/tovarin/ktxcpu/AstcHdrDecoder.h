#pragma once

// Whole images of HDR ASTC blocks to half-float RGBA through astc-encoder; one decoder per block
// size, used by one thread at a time.

#include "tovarin/ktxcpu/CpuTexture.h"

#include <cstdint>
#include <span>

struct astcenc_context;

namespace ktxcpu {

class AstcHdrDecoder {
public:
    AstcHdrDecoder(astcenc_context* context, unsigned blockWidth, unsigned blockHeight) noexcept
        : context(context), blockWidth(blockWidth), blockHeight(blockHeight) {}
    AstcHdrDecoder(AstcHdrDecoder&& other) noexcept;
    AstcHdrDecoder& operator=(AstcHdrDecoder&& other) noexcept;
    AstcHdrDecoder(const AstcHdrDecoder&) = delete;
    AstcHdrDecoder& operator=(const AstcHdrDecoder&) = delete;
    ~AstcHdrDecoder();

    [[nodiscard]] static Result<AstcHdrDecoder> create(std::uint32_t blockWidth, std::uint32_t blockHeight);
    [[nodiscard]] Status decompressToRgba16F(std::span<const std::uint8_t> payload, std::uint32_t width,
                                             std::uint32_t height, std::span<std::uint8_t> destination);
    [[nodiscard]] std::uint32_t callCount() const noexcept { return calls; }

private:
    astcenc_context* context = nullptr;
    std::uint32_t blockWidth = 0;
    std::uint32_t blockHeight = 0;
    std::uint32_t calls = 0;
};

} // namespace ktxcpu
