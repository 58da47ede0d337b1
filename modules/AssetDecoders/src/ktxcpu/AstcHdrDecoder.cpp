/*
 * Decodes 2D ASTC blocks into RGBA half floats through an astcenc context that is made once and
 * reused. create sets the context up for one block size; decompressToRgba16F then checks both
 * buffer sizes against the image size before astcenc touches them, and resets the context after a
 * successful decode. Moving hands the context over and leaves the source empty, so one object at a
 * time frees it. Decoding changes the context, so one object must not decode on two threads at
 * once.
 */
#include "tovarin/ktxcpu/AstcHdrDecoder.h"

#include <astcenc.h>

#include <string>
#include <utility>

namespace ktxcpu {
namespace {

std::string statusText(astcenc_error status) {
    const char* text = astcenc_get_error_string(status);
    // astcenc returns null for a code it does not know, and a std::string cannot be built from
    // null.
    return text ? text : "ASTCENC_UNKNOWN_ERROR";
}

} // namespace

AstcHdrDecoder::AstcHdrDecoder(AstcHdrDecoder&& other) noexcept
    : context(std::exchange(other.context, nullptr)), blockWidth(other.blockWidth), blockHeight(other.blockHeight),
      calls(other.calls) {}

AstcHdrDecoder& AstcHdrDecoder::operator=(AstcHdrDecoder&& other) noexcept {
    // Without this test a self-move would free the context and then store the freed pointer again.
    if (this == &other) return *this;
    if (context) astcenc_context_free(context);
    context = std::exchange(other.context, nullptr);
    blockWidth = other.blockWidth;
    blockHeight = other.blockHeight;
    calls = other.calls;
    return *this;
}

AstcHdrDecoder::~AstcHdrDecoder() {
    if (context) astcenc_context_free(context);
}

Result<AstcHdrDecoder> AstcHdrDecoder::create(std::uint32_t blockWidth, std::uint32_t blockHeight) {
    astcenc_config config{};
    astcenc_error status =
        astcenc_config_init(ASTCENC_PRF_HDR, blockWidth, blockHeight, 1, 60.0f, ASTCENC_FLG_DECOMPRESS_ONLY, &config);
    // astcenc judges the block size: 6x6 passes, 7x7 is no ASTC footprint. Success also means that
    // neither side is 0, which the divisions in decompressToRgba16F rely on.
    if (status != ASTCENC_SUCCESS)
        return Result<AstcHdrDecoder>::failure("astcenc_config_init(" + std::to_string(blockWidth) + "x" +
                                               std::to_string(blockHeight) + "): " + statusText(status));
    astcenc_context* context = nullptr;
    // The context is made for one thread, so the decode below passes thread index 0.
    status = astcenc_context_alloc(&config, 1, &context);
    if (status != ASTCENC_SUCCESS) return Result<AstcHdrDecoder>::failure("astcenc_context_alloc: " + statusText(status));
    return AstcHdrDecoder(context, blockWidth, blockHeight);
}

Status AstcHdrDecoder::decompressToRgba16F(std::span<const std::uint8_t> payload, std::uint32_t width,
                                           std::uint32_t height, std::span<std::uint8_t> destination) {
    // True of an object that has been moved from.
    if (!context) return Status::failure("astcenc context is not allocated");
    const std::uint64_t expectedDestination = static_cast<std::uint64_t>(width) * height * 8;
    if (destination.size() != expectedDestination)
        return Status::failure("RGBA16F destination is " + std::to_string(destination.size()) + " bytes, expected " +
                               std::to_string(expectedDestination));
    // The block counts stay 64-bit: a 32-bit sum would wrap for widths near 2^32.
    const std::uint64_t blocksX = (static_cast<std::uint64_t>(width) + blockWidth - 1) / blockWidth;
    const std::uint64_t blocksY = (static_cast<std::uint64_t>(height) + blockHeight - 1) / blockHeight;
    // Partial blocks at the edges count in full: 10x10 texels in 4x4 blocks are 3 * 3 = 9 blocks,
    // or 144 bytes, and decode to 10 * 10 * 8 = 800 bytes.
    const std::uint64_t expectedPayload = blocksX * blocksY * 16;
    if (payload.size() != expectedPayload)
        return Status::failure("ASTC payload is " + std::to_string(payload.size()) + " bytes, expected " +
                               std::to_string(expectedPayload) + " for " + std::to_string(width) + "x" +
                               std::to_string(height));
    // astcenc takes one pointer for each depth slice; a 2D image has one.
    void* slices[1] = {destination.data()};
    astcenc_image image{};
    image.dim_x = width;
    image.dim_y = height;
    image.dim_z = 1;
    image.data_type = ASTCENC_TYPE_F16;
    image.data = slices;
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    astcenc_error status = astcenc_decompress_image(context, payload.data(), expectedPayload, &image, &swizzle, 0);
    if (status != ASTCENC_SUCCESS)
        return Status::failure("astcenc_decompress_image(" + std::to_string(width) + "x" + std::to_string(height) +
                               "): " + statusText(status));
    // If the reset fails, the call fails and is not counted, although the destination already
    // holds the pixels.
    status = astcenc_decompress_reset(context);
    if (status != ASTCENC_SUCCESS) return Status::failure("astcenc_decompress_reset: " + statusText(status));
    ++calls;
    return Nothing{};
}

} // namespace ktxcpu
