// Basis Universal payloads through the Basis Universal transcoder, which reads the KTX 2 file on
// its own (the container has already checked every size in it).

#include "BasisTranscode.h"

#include <basisu_transcoder.h>

#include <mutex>

namespace ktxcpu {
namespace {

struct Target {
    basist::transcoder_texture_format format;
    bool blocks;               // 4x4 blocks, else RGBA8 texels
    std::uint32_t unitBytes;   // bytes a block or a texel
    std::uint32_t vkLinear, vkSrgb;
};

} // namespace

ktx_error_code_e transcodeBasis(KtxTexture& texture, std::uint32_t, bool srgb, ktx_transcode_fmt_e target) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { basist::basisu_transcoder_init(); });
    if (texture.file.empty() || texture.file.size() > UINT32_MAX) return KTX_INVALID_OPERATION;
    basist::ktx2_transcoder transcoder;
    if (!transcoder.init(texture.file.data(), static_cast<std::uint32_t>(texture.file.size()))) return KTX_FILE_DATA_ERROR;
    if (!transcoder.is_etc1s() && !transcoder.is_uastc()) return KTX_UNSUPPORTED_FEATURE;
    if (!transcoder.start_transcoding()) return KTX_TRANSCODE_FAILED;
    Target chosen{};
    switch (target) {
    case KTX_TTF_BC7_RGBA: chosen = {basist::transcoder_texture_format::cTFBC7_RGBA, true, 16, 145, 146}; break;
    case KTX_TTF_BC3_RGBA: chosen = {basist::transcoder_texture_format::cTFBC3_RGBA, true, 16, 137, 138}; break;
    case KTX_TTF_ETC:
        // ETC2 with EAC alpha where the texture has alpha; else ETC1 blocks, which are ETC2 RGB8 blocks.
        chosen = transcoder.get_has_alpha() ? Target{basist::transcoder_texture_format::cTFETC2_RGBA, true, 16, 151, 152}
                                            : Target{basist::transcoder_texture_format::cTFETC1_RGB, true, 8, 147, 148};
        break;
    case KTX_TTF_RGBA32: chosen = {basist::transcoder_texture_format::cTFRGBA32, false, 4, 37, 43}; break;
    default: return KTX_INVALID_VALUE;
    }
    const std::uint32_t layers = std::max(1u, texture.numLayers), faces = texture.numFaces;
    std::vector<std::uint8_t> data;
    std::vector<std::uint64_t> offsets, lengths;
    for (std::uint32_t level = 0; level < texture.numLevels; ++level) {
        const std::uint32_t width = std::max(1u, texture.baseWidth >> level), height = std::max(1u, texture.baseHeight >> level);
        const std::uint64_t units = chosen.blocks ? static_cast<std::uint64_t>((width + 3) / 4) * ((height + 3) / 4)
                                                  : static_cast<std::uint64_t>(width) * height;
        offsets.push_back(data.size());
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            for (std::uint32_t face = 0; face < faces; ++face) {
                const std::size_t at = data.size();
                data.resize(at + units * chosen.unitBytes);
                // Without the ETC1S-to-BC7 chroma filter, BC7 decodes to the texels the RGBA8 and ETC
                // outputs hold (with it, small mips of saturated edges drift by tens of levels), as
                // three's WASM transcoder gives them.
                if (!transcoder.transcode_image_level(level, layer, face, data.data() + at, static_cast<std::uint32_t>(units),
                                                      chosen.format, basist::cDecodeFlagsNoETC1SChromaFiltering))
                    return KTX_TRANSCODE_FAILED;
            }
        }
        lengths.push_back(data.size() - offsets.back());
    }
    texture.pData = std::move(data);
    texture.levelOffsets = std::move(offsets);
    texture.levelLengths = std::move(lengths);
    texture.vkFormat = srgb ? chosen.vkSrgb : chosen.vkLinear;
    texture.supercompressionScheme = 0;
    return KTX_SUCCESS;
}

} // namespace ktxcpu
