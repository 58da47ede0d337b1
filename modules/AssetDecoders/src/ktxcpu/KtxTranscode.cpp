#include "tovarin/ktxcpu/KtxTranscode.h"

#include "tovarin/ktxcpu/AstcHdrDecoder.h"
#include "tovarin/ktxcpu/KtxContainer.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace ktxcpu {
namespace {

using Clock = std::chrono::steady_clock;

std::string str(std::uint64_t value) { return std::to_string(value); }

Result<std::span<const std::uint8_t>> levelFaceBytes(const KtxTexture& texture, std::uint32_t level, std::uint32_t face) {
    using R = Result<std::span<const std::uint8_t>>;
    if (texture.pData.empty() && texture.levelLengths.empty()) return R::failure("KTX image data was not loaded");
    std::uint64_t offset = 0;
    const ktx_error_code_e code = texture.imageOffset(level, 0, face, offset);
    if (code != KTX_SUCCESS)
        return R::failure("GetImageOffset(level " + str(level) + ", face " + str(face) + "): " + std::string(toString(code)));
    const std::uint64_t size = texture.imageSize(level);
    if (offset > texture.dataSize() || size > texture.dataSize() - offset)
        return R::failure("KTX level " + str(level) + " face " + str(face) + " runs past the payload (" + str(offset) +
                          " + " + str(size) + " > " + str(texture.dataSize()) + ")");
    return std::span<const std::uint8_t>(texture.pData.data() + offset, size);
}

CpuTexture makeCpuTexture(const KtxTexture& texture, CpuTextureFormat format, bool isHdr) {
    CpuTexture out;
    out.format = format;
    out.isHdr = isHdr;
    out.baseWidth = texture.baseWidth;
    out.baseHeight = texture.baseHeight;
    out.numLevels = texture.numLevels;
    out.numFaces = texture.numFaces;
    out.isCubemap = texture.isCubemap;
    out.images.reserve(static_cast<std::size_t>(texture.numLevels) * texture.numFaces);
    return out;
}

std::uint32_t levelSide(std::uint32_t base, std::uint32_t level) { return std::max(1u, base >> level); }

Result<CpuTexture> astcPath(const KtxContainer& container) {
    const KtxTexture& texture = *container.get();
    const auto blockWidth = container.astcBlockWidth();
    if (!blockWidth.ok()) return Result<CpuTexture>::failure(blockWidth.error());
    const auto blockHeight = container.astcBlockHeight();
    if (!blockHeight.ok()) return Result<CpuTexture>::failure(blockHeight.error());
    auto decoder = AstcHdrDecoder::create(blockWidth.value(), blockHeight.value());
    if (!decoder.ok()) return Result<CpuTexture>::failure(decoder.error());
    CpuTexture out = makeCpuTexture(texture, CpuTextureFormat::RGBA16F, true);
    const auto start = Clock::now();
    for (std::uint32_t level = 0; level < texture.numLevels; ++level) {
        const std::uint32_t width = levelSide(texture.baseWidth, level), height = levelSide(texture.baseHeight, level);
        for (std::uint32_t face = 0; face < texture.numFaces; ++face) {
            const auto payload = levelFaceBytes(texture, level, face);
            if (!payload.ok()) return Result<CpuTexture>::failure(payload.error());
            std::vector<std::uint8_t> pixels(static_cast<std::uint64_t>(width) * height * 8);
            const auto status = decoder.value().decompressToRgba16F(payload.value(), width, height, pixels);
            if (!status.ok())
                return Result<CpuTexture>::failure("level " + str(level) + " face " + str(face) + ": " + status.error());
            out.images.push_back({level, face, width, height, std::move(pixels)});
        }
    }
    out.transcodeNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    out.astcCalls = decoder.value().callCount();
    return out;
}

Result<CpuTexture> basisPath(KtxContainer& container, const FormatSupport& support) {
    const auto start = Clock::now();
    const auto target = container.transcodeLdr(support);
    if (!target.ok()) return Result<CpuTexture>::failure(target.error());
    const CpuTextureFormat format = toCpuTextureFormat(container.vkFormat());
    if (format == CpuTextureFormat::Undefined)
        return Result<CpuTexture>::failure("Transcode to " + std::string(toString(target.value())) + " produced VkFormat " +
                                           str(container.vkFormat()) + ", which has no CPU format mapping");
    const KtxTexture& texture = *container.get();
    CpuTexture out = makeCpuTexture(texture, format, false);
    for (std::uint32_t level = 0; level < texture.numLevels; ++level) {
        const std::uint32_t width = levelSide(texture.baseWidth, level), height = levelSide(texture.baseHeight, level);
        for (std::uint32_t face = 0; face < texture.numFaces; ++face) {
            const auto image = levelFaceBytes(texture, level, face);
            if (!image.ok()) return Result<CpuTexture>::failure(image.error());
            const std::uint64_t expected = imageByteLength(format, width, height);
            if (image.value().size() != expected)
                return Result<CpuTexture>::failure("level " + str(level) + " face " + str(face) + ": libktx produced " +
                                                   str(image.value().size()) + " bytes for " + str(width) + "x" +
                                                   str(height) + ", but " + std::string(toString(format)) + " needs " +
                                                   str(expected));
            out.images.push_back({level, face, width, height, {image.value().begin(), image.value().end()}});
        }
    }
    out.transcodeNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return out;
}

} // namespace

Result<CpuTexture> transcodeKtxToCpu(std::span<const std::uint8_t> bytes, const FormatSupport& support) {
    auto opened = KtxContainer::open(bytes, 1);
    if (!opened.ok()) return Result<CpuTexture>::failure(opened.error());
    KtxContainer& container = opened.value();
    const KtxTexture& texture = *container.get();
    if (texture.numLayers > 1)
        return Result<CpuTexture>::failure("KTX array textures are not supported: " + str(texture.numLayers) +
                                           " layers, and only layer 0 would be decoded");
    if (texture.baseDepth > 1)
        return Result<CpuTexture>::failure("KTX 3D textures are not supported: base depth " + str(texture.baseDepth) +
                                           ", and only z-slice 0 would be decoded");
    if (texture.numDimensions != 2)
        return Result<CpuTexture>::failure("KTX " + str(texture.numDimensions) +
                                           "D textures are not supported; this transcoder emits 2D mip/face images only");
    Result<CpuTexture> result = Result<CpuTexture>::failure("");
    if (container.isAstcHdr()) {
        result = astcPath(container);
    } else if (container.needsTranscoding()) {
        result = basisPath(container, support);
    } else {
        char model[16];
        std::snprintf(model, sizeof model, "%#x", container.colorModel());
        return Result<CpuTexture>::failure(std::string("KTX container needs no Basis transcode and is not ASTC HDR (colour model ") +
                                           (container.colorModel() == 0 ? "0x0" : model) +
                                           "); uncompressed containers are not a CPU-transcoder input");
    }
    if (result.ok()) {
        result.value().isSrgb = container.isSrgb();
        result.value().isPremultiplied = container.isPremultiplied();
    }
    return result;
}

Result<CpuTexture> transcodeKtxToCpu(const std::filesystem::path& path, const FormatSupport& support) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return Result<CpuTexture>::failure("Failed to open " + path.string());
    const std::streamoff size = in.tellg();
    if (size < 0) return Result<CpuTexture>::failure("Failed to size " + path.string());
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return Result<CpuTexture>::failure("Failed to read " + path.string());
    return transcodeKtxToCpu(std::span<const std::uint8_t>(bytes), support);
}

} // namespace ktxcpu
