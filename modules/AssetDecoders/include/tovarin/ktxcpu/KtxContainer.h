#pragma once

// One KTX texture read from memory: the header, the data format descriptor and the image payload
// with any zstd supercompression inflated, plus Basis transcoding of its payload.

#include "tovarin/ktxcpu/CpuTexture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ktxcpu {

// The largest base width or height opened; more would only serve to exhaust memory.
inline constexpr std::uint32_t kMaxTextureSide = 16384;

// What the transcoder reads of a texture, with the container's own fields.
struct KtxTexture {
    std::uint32_t classId = 0; // 1 for KTX 1, 2 for KTX 2
    bool isCubemap = false;
    std::uint32_t baseWidth = 0;
    std::uint32_t baseHeight = 0;
    std::uint32_t baseDepth = 0;
    std::uint32_t numDimensions = 0;
    std::uint32_t numLevels = 0;
    std::uint32_t numLayers = 0;
    std::uint32_t numFaces = 0;
    std::uint32_t vkFormat = 0;
    std::uint32_t supercompressionScheme = 0;
    std::vector<std::uint8_t> dfd;   // as the file stores it: total-size word, then the blocks
    std::vector<std::uint8_t> pData; // every level, largest first, inflated
    std::vector<std::uint64_t> levelOffsets; // into pData
    std::vector<std::uint64_t> levelLengths;
    std::vector<std::uint8_t> globalData; // the supercompression global data (BasisLZ)
    // A copy of the file for the Basis transcoder, which reads the container on its own; kept only
    // for Basis payloads.
    std::vector<std::uint8_t> file;

    [[nodiscard]] std::uint64_t dataSize() const noexcept { return pData.size(); }
    // The offset of (level, layer, face) into pData and the size of one image of a level.
    [[nodiscard]] ktx_error_code_e imageOffset(std::uint32_t level, std::uint32_t layer, std::uint32_t face,
                                               std::uint64_t& offset) const;
    [[nodiscard]] std::uint64_t imageSize(std::uint32_t level) const;
};

class KtxContainer {
public:
    struct Deleter {
        void operator()(KtxTexture* texture) const noexcept { delete texture; }
    };

    KtxContainer() = default;
    explicit KtxContainer(KtxTexture* texture) noexcept : texture(texture) {}
    KtxContainer(KtxContainer&&) noexcept = default;
    KtxContainer& operator=(KtxContainer&&) noexcept = default;

    // createFlags 1 loads the image payload during creation (the only form this reader has).
    [[nodiscard]] static Result<KtxContainer> open(std::span<const std::uint8_t> bytes, std::uint32_t createFlags);

    [[nodiscard]] const KtxTexture* get() const noexcept { return texture.get(); }
    [[nodiscard]] bool needsTranscoding() const;
    [[nodiscard]] std::uint32_t vkFormat() const;
    [[nodiscard]] const std::uint32_t* basicDescriptorBlock() const;
    [[nodiscard]] std::uint32_t colorModel() const;
    [[nodiscard]] bool isSrgb() const;
    [[nodiscard]] bool isPremultiplied() const;
    [[nodiscard]] bool isAstcHdr() const;
    [[nodiscard]] Result<std::uint32_t> astcBlockWidth() const;
    [[nodiscard]] Result<std::uint32_t> astcBlockHeight() const;
    [[nodiscard]] Result<ktx_transcode_fmt_e> transcodeLdr(const FormatSupport& support);

private:
    [[nodiscard]] const std::uint8_t* descriptorByte(std::size_t offset) const;
    std::unique_ptr<KtxTexture, Deleter> texture;
};

[[nodiscard]] ktx_transcode_fmt_e selectLdrTranscodeFormat(const FormatSupport& support);
[[nodiscard]] CpuTextureFormat toCpuTextureFormat(std::uint32_t vkFormat);

} // namespace ktxcpu
