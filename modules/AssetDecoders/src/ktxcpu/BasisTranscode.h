#pragma once

// Basis Universal payloads (ETC1S, UASTC) of a KTX 2 texture to one transcode target, replacing
// the texture's levels and Vulkan format.

#include "tovarin/ktxcpu/KtxContainer.h"

namespace ktxcpu {

[[nodiscard]] ktx_error_code_e transcodeBasis(KtxTexture& texture, std::uint32_t colorModel, bool srgb,
                                              ktx_transcode_fmt_e target);

} // namespace ktxcpu
