#pragma once

// One KTX texture to CPU images: ASTC HDR to half-float RGBA, Basis Universal to the block format
// the consumer supports or to 8-bit RGBA. Keeps no state; any thread.

#include "tovarin/ktxcpu/CpuTexture.h"

#include <filesystem>
#include <span>

namespace ktxcpu {

[[nodiscard]] Result<CpuTexture> transcodeKtxToCpu(std::span<const std::uint8_t> bytes, const FormatSupport& support);
[[nodiscard]] Result<CpuTexture> transcodeKtxToCpu(const std::filesystem::path& path, const FormatSupport& support);

} // namespace ktxcpu
