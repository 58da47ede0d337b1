#pragma once

// One input each for the container and transcoder, the meshopt native decode and the ASTC HDR
// decoder: every outcome must be a result or a NativeError, never a crash or an out-of-bounds
// access. Shared by the bounded driver that CI runs and by libFuzzer builds.

#include "MeshoptDecoderDetail.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/ktxcpu/AstcHdrDecoder.h"
#include "tovarin/ktxcpu/KtxTranscode.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tovarin::asset_decoders::fuzz {

inline void ktxInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const ktxcpu::FormatSupport support : {ktxcpu::FormatSupport{}, ktxcpu::FormatSupport{true, true, true},
                                                ktxcpu::FormatSupport{false, false, true}}) {
        auto result = ktxcpu::transcodeKtxToCpu(bytes, support);
        if (result.ok()) {
            for (const auto& image : result.value().images) {
                if (image.bytes.size() != ktxcpu::imageByteLength(result.value().format, image.width, image.height)) __builtin_trap();
            }
        }
    }
}

// Byte 0 picks the mode and filter, bytes 1-2 the count, byte 3 the size; the rest is the source.
inline void meshoptInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    using namespace detail;
    const auto mode = static_cast<Mode>(data[0] % 3);
    const auto filter = static_cast<Filter>((data[0] / 3) % 4);
    const std::uint64_t count = data[1] | (data[2] << 8);
    const std::uint64_t elementSize = data[3];
    const SourceBytes source{data + 4, size - 4};
    try {
        const DecodePlan plan = planDecode(mode, filter, count, elementSize);
        requirePlausibleOutput(plan, source);
        std::vector<std::uint8_t> out(plan.byteLength);
        decodeInto(plan, source, out.data(), out.size());
    } catch (const js_runtime::NativeError&) {
    }
}

// Byte 0 picks a block footprint, bytes 1-2 the image size; the rest is the payload.
inline void astcInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint32_t footprints[][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6}, {8, 8},
                                                  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    if (size < 3) return;
    const auto& footprint = footprints[data[0] % 14];
    const std::uint32_t width = 1 + data[1] % 40, height = 1 + data[2] % 40;
    // Contexts are costly to make; one per footprint serves every input, as one serves a texture.
    static std::vector<ktxcpu::Result<ktxcpu::AstcHdrDecoder>> decoders = [] {
        std::vector<ktxcpu::Result<ktxcpu::AstcHdrDecoder>> made;
        for (const auto& f : footprints) made.push_back(ktxcpu::AstcHdrDecoder::create(f[0], f[1]));
        return made;
    }();
    auto& decoder = decoders[data[0] % 14];
    if (!decoder.ok()) __builtin_trap();
    const std::uint64_t blocks = ((width + footprint[0] - 1) / footprint[0]) * ((height + footprint[1] - 1) / footprint[1]);
    // Pad or cut the payload to the image's block count half the time, so most inputs reach the library.
    std::vector<std::uint8_t> payload(data + 3, data + size);
    if (data[0] & 0x80) payload.resize(blocks * 16, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 8);
    (void)decoder.value().decompressToRgba16F(payload, width, height, out);
}

} // namespace tovarin::asset_decoders::fuzz
