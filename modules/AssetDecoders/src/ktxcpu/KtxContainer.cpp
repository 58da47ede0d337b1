// The KTX container reader: KTX 2 (header, level index, data format descriptor, supercompression
// global data, levels inflated from zstd) and the header of KTX 1.

#include "tovarin/ktxcpu/KtxContainer.h"

#include "BasisTranscode.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace ktxcpu {
namespace {

constexpr std::uint8_t kKtx2Identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kKtx1Identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
// The last header field read is the 8-byte length at 72, which ends at 80; the level index starts
// right there.
constexpr std::size_t kKtx2HeaderBytes = 80;
constexpr std::size_t kKtx1HeaderBytes = 64;
// open refuses anything above kSchemeZstd, so these values must stay in rising order with the
// highest supported one last.
constexpr std::uint32_t kSchemeNone = 0, kSchemeBasisLz = 1, kSchemeZstd = 2;
// Colour models of Basis Universal payloads, and the descriptor fields read here.
constexpr std::uint32_t kModelEtc1s = 163, kModelUastc = 166;
// Counted from the start of the descriptor, including its leading 4-byte total size. The basic
// block begins at 4, so offset 12 is byte 8 of that block.
constexpr std::size_t kColorModelOffset = 12, kTransferOffset = 14, kFlagsOffset = 15;
// Demanding at least 28 bytes puts each of the fields above in range once a descriptor is present.
constexpr std::size_t kBlockWidthOffset = 16, kBlockHeightOffset = 17, kLeastDescriptorBytes = 28;
constexpr std::uint32_t kTransferSrgb = 2, kFlagPremultiplied = 1;
// No texel of any format takes more than 32 bytes, nor any block.
constexpr std::uint64_t kMostBytesPerBlock = 32;

// The copy allows any alignment. It takes the bytes in the host's order, so the little-endian file
// fields come out right on a little-endian host. The caller must have checked that 4 bytes are
// there.
std::uint32_t u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Used for upper limits, where a wrapped product would be a small, wrong limit. Once at
// UINT64_MAX, further factors of 1 or more leave it there.
std::uint64_t multiplySaturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Subtracts rather than adds because the sum can wrap: with offset 10 and length 2^64 - 1 it would
// come to 9 and pass for a 100-byte file. An empty range at the very end counts as inside.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

Result<KtxContainer> failure(ktx_error_code_e code, const std::string& detail = {}) {
    std::string text(toString(code));
    if (!detail.empty()) text += ": " + detail;
    return Result<KtxContainer>::failure(std::move(text));
}

// Fills the texture from the fixed header fields and keeps the rest of the file as one undivided
// block. No level offsets or lengths are recorded, so imageSize gives 0 and imageOffset fails for
// a KTX 1 texture.
Result<KtxContainer> openKtx1(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kKtx1HeaderBytes) return failure(KTX_FILE_DATA_ERROR, "the KTX 1 header is truncated");
    const std::uint8_t* h = bytes.data();
    // The writer stores this number in its own byte order, so any other reading means that the
    // remaining fields would be swapped too.
    if (u32(h + 12) != 0x04030201) return failure(KTX_FILE_DATA_ERROR, "byte-swapped KTX 1 files are not read");
    auto texture = std::make_unique<KtxTexture>();
    texture->classId = 1;
    const std::uint32_t width = u32(h + 36), height = u32(h + 40), depth = u32(h + 44);
    texture->baseWidth = width;
    texture->baseHeight = std::max(1u, height);
    texture->baseDepth = std::max(1u, depth);
    // Uses the raw header values, since the stored sizes have been raised to 1: 64x32 with depth 0
    // is 2D, and height 0 makes it 1D.
    texture->numDimensions = depth > 0 ? 3 : height > 0 ? 2 : 1;
    texture->numLayers = std::max(1u, u32(h + 48));
    texture->numFaces = u32(h + 52);
    texture->isCubemap = texture->numFaces == 6;
    texture->numLevels = std::max(1u, u32(h + 56));
    // Held in 64 bits so that adding the header size below cannot wrap.
    const std::uint64_t kvd = u32(h + 60);
    if (!inside(kKtx1HeaderBytes, kvd, bytes.size())) return failure(KTX_FILE_DATA_ERROR, "the key/value data runs past the file");
    if (texture->baseWidth == 0 || texture->baseWidth > kMaxTextureSide || texture->baseHeight > kMaxTextureSide)
        return failure(KTX_FILE_DATA_ERROR, "the base size is zero or above " + std::to_string(kMaxTextureSide));
    // The images follow the key/value data; KTX 1 is only identified, never decoded, here.
    texture->pData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(kKtx1HeaderBytes + kvd), bytes.end());
    // Ownership passes to the container here; until now an early return would have freed the
    // texture.
    return KtxContainer(texture.release());
}

} // namespace

ktx_error_code_e KtxTexture::imageOffset(std::uint32_t level, std::uint32_t layer, std::uint32_t face,
                                         std::uint64_t& offset) const {
    if (level >= levelOffsets.size() || layer >= std::max(1u, numLayers) || face >= std::max(1u, numFaces))
        return KTX_INVALID_OPERATION;
    // Images lie layer by layer, with the faces of a layer together. With 6 faces and 512-byte
    // images, layer 1 face 2 is image 8 and starts 4096 bytes into the level. On failure offset is
    // left unset.
    offset = levelOffsets[level] + (static_cast<std::uint64_t>(layer) * std::max(1u, numFaces) + face) * imageSize(level);
    return KTX_SUCCESS;
}

// Divides the level's length evenly among its layers, faces and depth slices: 6144 bytes over 2
// layers of 6 faces are 512 each. Depth halves with each level as the sides do, so 8 slices are 2
// at level 2. An unknown level gives 0.
std::uint64_t KtxTexture::imageSize(std::uint32_t level) const {
    if (level >= levelLengths.size()) return 0;
    const std::uint64_t depth = std::max(1u, baseDepth >> level);
    const std::uint64_t images = static_cast<std::uint64_t>(std::max(1u, numLayers)) * std::max(1u, numFaces) * depth;
    return levelLengths[level] / images;
}

// Works in two passes over the level index. The first checks each range and plans where the levels
// go, the second copies or inflates them into one buffer allocated in between. Everything kept is
// copied, so the caller's bytes may go once this returns.
Result<KtxContainer> KtxContainer::open(std::span<const std::uint8_t> bytes, std::uint32_t createFlags) {
    (void)createFlags; // the payload is always loaded
    if (bytes.empty()) return Result<KtxContainer>::failure("Empty KTX payload");
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), kKtx1Identifier, 12) == 0) return openKtx1(bytes);
    // Fewer than 12 bytes cannot hold an identifier and count as an unknown format; with the right
    // identifier, anything under 80 bytes is a truncated header.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kKtx2Identifier, 12) != 0) return failure(KTX_UNKNOWN_FILE_FORMAT);
    if (bytes.size() < kKtx2HeaderBytes) return failure(KTX_FILE_DATA_ERROR, "the KTX 2 header is truncated");
    const std::uint8_t* h = bytes.data();
    const std::uint64_t size = bytes.size();
    auto texture = std::make_unique<KtxTexture>();
    texture->classId = 2;
    texture->vkFormat = u32(h + 12);
    const std::uint32_t width = u32(h + 20), height = u32(h + 24), depth = u32(h + 28);
    const std::uint32_t layers = u32(h + 32), faces = u32(h + 36), levels = u32(h + 40);
    texture->supercompressionScheme = u32(h + 44);
    if (width == 0) return failure(KTX_FILE_DATA_ERROR, "the base width is zero");
    if (width > kMaxTextureSide || height > kMaxTextureSide)
        return failure(KTX_FILE_DATA_ERROR, "the base size " + std::to_string(width) + "x" + std::to_string(height) +
                                                " exceeds " + std::to_string(kMaxTextureSide) + " a side");
    if (depth > kMaxTextureSide) return failure(KTX_FILE_DATA_ERROR, "the base depth exceeds " + std::to_string(kMaxTextureSide));
    // A count of 0 passes and is stored as 0, which is why the size sums in this file raise it to
    // 1.
    if (faces != 1 && faces != 6 && faces != 0) return failure(KTX_FILE_DATA_ERROR, "a texture has 1 or 6 faces");
    texture->baseWidth = width;
    texture->baseHeight = std::max(1u, height);
    texture->baseDepth = std::max(1u, depth);
    texture->numDimensions = depth > 0 ? 3 : height > 0 ? 2 : 1;
    texture->numLayers = std::max(1u, layers);
    texture->numFaces = faces;
    texture->isCubemap = faces == 6;
    // A stated count of 0 still means one stored level.
    texture->numLevels = std::max(1u, levels);
    // A side of at most 16384 texels has at most 15 levels.
    if (texture->numLevels > 15) return failure(KTX_FILE_DATA_ERROR, "more levels than the base size allows");
    if (texture->supercompressionScheme > kSchemeZstd)
        return failure(KTX_UNSUPPORTED_FEATURE, "supercompression scheme " + std::to_string(texture->supercompressionScheme));

    const std::uint32_t dfdOffset = u32(h + 48), dfdLength = u32(h + 52);
    const std::uint64_t sgdOffset = u64(h + 64), sgdLength = u64(h + 72);
    // Each entry holds three 64-bit numbers: offset, stored length and uncompressed length.
    const std::uint64_t indexBytes = static_cast<std::uint64_t>(texture->numLevels) * 24;
    if (!inside(kKtx2HeaderBytes, indexBytes, size)) return failure(KTX_FILE_DATA_ERROR, "the level index runs past the file");
    // A file without a descriptor is still opened; colour model, transfer and flags then read as 0
    // or false.
    if (dfdLength != 0) {
        if (!inside(dfdOffset, dfdLength, size) || dfdLength < kLeastDescriptorBytes)
            return failure(KTX_FILE_DATA_ERROR, "the data format descriptor runs past the file or is too short");
        texture->dfd.assign(h + dfdOffset, h + dfdOffset + dfdLength);
    }
    if (sgdLength != 0) {
        if (!inside(sgdOffset, sgdLength, size)) return failure(KTX_FILE_DATA_ERROR, "the global data runs past the file");
        texture->globalData.assign(h + sgdOffset, h + sgdOffset + sgdLength);
    }
    // BasisLZ keeps the codebooks shared by its images in the global data, so the levels cannot be
    // decoded without it.
    if (texture->supercompressionScheme == kSchemeBasisLz && texture->globalData.empty())
        return failure(KTX_FILE_DATA_ERROR, "a BasisLZ texture without global data");

    // Inflation is bounded by what the stated size needs, so a small file cannot claim gigabytes.
    std::uint32_t blockWidth = 1, blockHeight = 1;
    // The descriptor stores each block side less one, so a byte of 3 means 4 texels. Without a
    // descriptor, 1x1 blocks give the loosest limit.
    if (!texture->dfd.empty()) {
        blockWidth = texture->dfd[kBlockWidthOffset] + 1u;
        blockHeight = texture->dfd[kBlockHeightOffset] + 1u;
    }
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < texture->numLevels; ++level) {
        const std::uint8_t* entry = h + kKtx2HeaderBytes + level * 24u;
        const std::uint64_t offset = u64(entry), length = u64(entry + 8), inflated = u64(entry + 16);
        if (!inside(offset, length, size)) return failure(KTX_FILE_DATA_ERROR, "level " + std::to_string(level) + " runs past the file");
        const std::uint64_t w = std::max(1u, width >> level), hh = std::max(1u, texture->baseHeight >> level);
        const std::uint64_t d = std::max(1u, texture->baseDepth >> level);
        // Whole blocks across, then multiplied by blocks down, slices, layers, faces and 32 bytes.
        // For level 2 of a 256x256 texture in 4x4 blocks that is 16 * 16 * 32 = 8192 bytes at
        // most.
        std::uint64_t need = (w + blockWidth - 1) / blockWidth;
        for (const std::uint64_t factor : {(hh + blockHeight - 1) / blockHeight, d,
                                           static_cast<std::uint64_t>(texture->numLayers),
                                           static_cast<std::uint64_t>(std::max(1u, faces)), kMostBytesPerBlock})
            need = multiplySaturating(need, factor);
        // For zstd the buffer holds the inflated data, so the uncompressed length counts. BasisLZ
        // levels stay compressed and take their stored length.
        const std::uint64_t stored = texture->supercompressionScheme == kSchemeZstd ? inflated : length;
        if (stored > need)
            return failure(KTX_FILE_DATA_ERROR, "level " + std::to_string(level) + " states " + std::to_string(stored) +
                                                    " bytes, more than its size needs");
        // Offsets are relative to pData, not to the file: levels are packed one after another in
        // index order, wherever the file keeps them.
        texture->levelOffsets.push_back(total);
        texture->levelLengths.push_back(stored);
        total += stored;
    }
    // The size comes from the file, so a failed allocation is reported as an error like other bad
    // input.
    try {
        texture->pData.resize(total);
    } catch (const std::bad_alloc&) {
        return failure(KTX_OUT_OF_MEMORY);
    }
    for (std::uint32_t level = 0; level < texture->numLevels; ++level) {
        const std::uint8_t* entry = h + kKtx2HeaderBytes + level * 24u;
        const std::uint64_t offset = u64(entry), length = u64(entry + 8);
        std::uint8_t* out = texture->pData.data() + texture->levelOffsets[level];
        const std::uint64_t want = texture->levelLengths[level];
        if (texture->supercompressionScheme != kSchemeZstd) {
            // An empty level is skipped because pData may then have no memory, and memcpy must not
            // be given a null pointer.
            if (want != 0) std::memcpy(out, h + offset, want);
            continue;
        }
        const unsigned long long stated = ZSTD_getFrameContentSize(h + offset, length);
        if (stated == ZSTD_CONTENTSIZE_ERROR) return failure(KTX_FILE_DATA_ERROR, "level " + std::to_string(level) + " is not a zstd frame");
        // A frame may leave out its size; that is accepted here because the count of bytes written
        // is checked below.
        if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != want)
            return failure(KTX_DECOMPRESS_LENGTH_ERROR, "level " + std::to_string(level));
        // Passing want as the capacity keeps zstd inside this level's part of pData. A result
        // shorter than want is refused as well, so no level is left partly filled.
        const std::size_t got = ZSTD_decompress(out, want, h + offset, length);
        if (ZSTD_isError(got) || got != want) return failure(KTX_DECOMPRESS_LENGTH_ERROR, "level " + std::to_string(level));
    }
    KtxContainer container(texture.release());
    // The Basis transcoder parses the KTX 2 file itself, so the whole file is kept for it. Other
    // textures are spared this second copy.
    if (container.needsTranscoding()) container.texture->file.assign(bytes.begin(), bytes.end());
    return container;
}

// The descriptor queries below go through this one test. It gives null for an empty container, for
// KTX 1 and for an offset past the descriptor, and each query turns that into its own fallback.
const std::uint8_t* KtxContainer::descriptorByte(std::size_t offset) const {
    if (!texture || texture->classId != 2 || texture->dfd.size() <= offset) return nullptr;
    return texture->dfd.data() + offset;
}

// Decided by the descriptor's colour model, not the Vulkan format. Transcoding leaves the
// descriptor alone, so the answer stays true afterwards.
bool KtxContainer::needsTranscoding() const {
    if (!texture || texture->classId != 2) return false;
    const std::uint32_t model = colorModel();
    return model == kModelEtc1s || model == kModelUastc;
}

// 0 is Vulkan's undefined format. After a successful transcodeLdr this is the format of the
// transcoded blocks or texels.
std::uint32_t KtxContainer::vkFormat() const { return texture && texture->classId == 2 ? texture->vkFormat : 0; }

const std::uint32_t* KtxContainer::basicDescriptorBlock() const {
    // Steps over the 4-byte total size in front of the block. The pointer leads into the texture's
    // own copy and lives no longer than that.
    const std::uint8_t* first = descriptorByte(4);
    return first ? reinterpret_cast<const std::uint32_t*>(first) : nullptr;
}

std::uint32_t KtxContainer::colorModel() const {
    const std::uint8_t* p = descriptorByte(kColorModelOffset);
    return p ? *p : 0;
}

bool KtxContainer::isSrgb() const {
    const std::uint8_t* p = descriptorByte(kTransferOffset);
    return p && *p == kTransferSrgb;
}

bool KtxContainer::isPremultiplied() const {
    const std::uint8_t* p = descriptorByte(kFlagsOffset);
    return p && (*p & kFlagPremultiplied) != 0;
}

bool KtxContainer::isAstcHdr() const {
    const std::uint32_t format = vkFormat();
    // Vulkan numbers its float ASTC formats in one run, from 4x4 to 12x12 blocks.
    return format >= 1000066000u && format <= 1000066013u;
}

// Fails instead of guessing, since a wrong block size would garble the decode. A stored 5 means 6
// texels. The byte allows 1 to 256, so the result need not be a real ASTC footprint;
// AstcHdrDecoder::create refuses those that are not.
Result<std::uint32_t> KtxContainer::astcBlockWidth() const {
    const std::uint8_t* p = descriptorByte(kBlockWidthOffset);
    if (!p) return Result<std::uint32_t>::failure("KTX2 container carries no data format descriptor; ASTC block width is unknowable");
    return *p + 1u;
}

Result<std::uint32_t> KtxContainer::astcBlockHeight() const {
    const std::uint8_t* p = descriptorByte(kBlockHeightOffset);
    if (!p) return Result<std::uint32_t>::failure("KTX2 container carries no data format descriptor; ASTC block height is unknowable");
    return *p + 1u;
}

// The first supported format in this order wins: a device with ETC2 and BC3 but no BC7 gets ETC.
// Uncompressed RGBA8 is the last resort and needs no support flag.
ktx_transcode_fmt_e selectLdrTranscodeFormat(const FormatSupport& support) {
    if (support.bc7) return KTX_TTF_BC7_RGBA;
    if (support.etc2) return KTX_TTF_ETC;
    if (support.bc3) return KTX_TTF_BC3_RGBA;
    return KTX_TTF_RGBA32;
}

Result<ktx_transcode_fmt_e> KtxContainer::transcodeLdr(const FormatSupport& support) {
    if (!texture) return Result<ktx_transcode_fmt_e>::failure("No KTX container");
    if (texture->classId != 2) return Result<ktx_transcode_fmt_e>::failure("Basis transcode requires a KTX2 container");
    const ktx_transcode_fmt_e target = selectLdrTranscodeFormat(support);
    // Rewrites the texture in place. transcodeBasis stores its results only at the end, so a
    // reported failure leaves the old levels and format as they were. A texture that is not Basis
    // has no kept file and comes back as KTX_INVALID_OPERATION.
    const ktx_error_code_e code = transcodeBasis(*texture, colorModel(), isSrgb(), target);
    if (code != KTX_SUCCESS)
        return Result<ktx_transcode_fmt_e>::failure("Transcode to " + std::string(toString(target)) + " failed: " +
                                                    std::string(toString(code)));
    return target;
}

// Each pair is the linear and the sRGB variant of one format, and both map to the same value, so
// the transfer function has to be asked for separately through isSrgb. The pairs cover every
// format transcodeBasis can write; a new target there needs a case here.
CpuTextureFormat toCpuTextureFormat(std::uint32_t vkFormat) {
    switch (vkFormat) {
    case 37: case 43: return CpuTextureFormat::RGBA8_UNorm;
    case 137: case 138: return CpuTextureFormat::BC3_RGBA_UNorm;
    case 145: case 146: return CpuTextureFormat::BC7_RGBA_UNorm;
    case 147: case 148: return CpuTextureFormat::ETC2_RGB8_UNorm;
    case 151: case 152: return CpuTextureFormat::ETC2_RGBA8_UNorm;
    default: return CpuTextureFormat::Undefined;
    }
}

} // namespace ktxcpu
