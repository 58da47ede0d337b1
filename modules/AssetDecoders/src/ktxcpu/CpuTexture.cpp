/*
 * Finds images inside a CPU-side texture, works out how many bytes an image takes in each format,
 * and turns enum values into text. Nothing here keeps state, and a value outside the known range
 * gives a fallback instead of an error. The name tables and the block test depend on the numeric
 * values of the enums, so reordering an enum means changing them too.
 */
#include "tovarin/ktxcpu/CpuTexture.h"

#include <array>

namespace ktxcpu {

// A linear search that returns the first match, or null. The pointer leads into images, so it
// holds only while that container is unchanged.
const CpuImage* CpuTexture::find(unsigned level, unsigned face) const {
    for (const CpuImage& image : images) {
        if (image.level == level && image.face == face) return &image;
    }
    return nullptr;
}

std::uint64_t CpuTexture::totalByteLength() const {
    std::uint64_t total = 0;
    for (const CpuImage& image : images) total += image.bytes.size();
    return total;
}

std::string_view toString(CpuTextureFormat format) {
    // Indexed by the enum's value, so the order must match it. The views refer to literals and
    // never expire.
    static constexpr std::array<std::string_view, 7> names{"Undefined",      "RGBA8_UNorm",     "RGBA16F",
                                                           "BC3_RGBA_UNorm", "BC7_RGBA_UNorm",  "ETC2_RGB8_UNorm",
                                                           "ETC2_RGBA8_UNorm"};
    const auto value = static_cast<std::size_t>(format);
    // A negative value becomes a huge index in the cast and so also ends up as "Undefined".
    return value < names.size() ? names[value] : names[0];
}

bool isBlockCompressed(CpuTextureFormat format) {
    const auto value = static_cast<unsigned>(format);
    // In the order of the name table above, 3 to 6 are BC3, BC7 and the two ETC2 formats. A new
    // block format has to fall inside this range or extend it.
    return value >= 3 && value <= 6;
}

std::uint64_t imageByteLength(CpuTextureFormat format, std::uint32_t width, std::uint32_t height) {
    // 64-bit throughout: a 32-bit "+ 3" wraps to a handful of blocks for widths near 2^32.
    const std::uint64_t blocks = ((static_cast<std::uint64_t>(width) + 3) / 4) * ((static_cast<std::uint64_t>(height) + 3) / 4);
    // Partial blocks count in full: 5x5 texels are 2 * 2 = 4 blocks, so 32 bytes in ETC2 RGB8 and
    // 64 in BC7, against 100 in RGBA8 and 200 in RGBA16F. An undefined format gives 0.
    switch (format) {
    case CpuTextureFormat::ETC2_RGB8_UNorm: return blocks * 8;
    case CpuTextureFormat::BC3_RGBA_UNorm:
    case CpuTextureFormat::BC7_RGBA_UNorm:
    case CpuTextureFormat::ETC2_RGBA8_UNorm: return blocks * 16;
    case CpuTextureFormat::RGBA8_UNorm: return static_cast<std::uint64_t>(width) * height * 4;
    case CpuTextureFormat::RGBA16F: return static_cast<std::uint64_t>(width) * height * 8;
    default: return 0;
    }
}

std::string_view toString(ktx_error_code_e code) {
    static constexpr std::array<std::string_view, 21> names{
        "KTX_SUCCESS",           "KTX_FILE_DATA_ERROR",       "KTX_FILE_ISPIPE",
        "KTX_FILE_OPEN_FAILED",  "KTX_FILE_OVERFLOW",         "KTX_FILE_READ_ERROR",
        "KTX_FILE_SEEK_ERROR",   "KTX_FILE_UNEXPECTED_EOF",   "KTX_FILE_WRITE_ERROR",
        "KTX_GL_ERROR",          "KTX_INVALID_OPERATION",     "KTX_INVALID_VALUE",
        "KTX_NOT_FOUND",         "KTX_OUT_OF_MEMORY",         "KTX_TRANSCODE_FAILED",
        "KTX_UNKNOWN_FILE_FORMAT", "KTX_UNSUPPORTED_TEXTURE_TYPE", "KTX_UNSUPPORTED_FEATURE",
        "KTX_LIBRARY_NOT_LINKED", "KTX_DECOMPRESS_LENGTH_ERROR", "KTX_DECOMPRESS_CHECKSUM_ERROR"};
    // Kept signed so that a negative code fails the first test instead of being used as an index.
    const auto value = static_cast<std::int32_t>(code);
    return value >= 0 && value < static_cast<std::int32_t>(names.size()) ? names[static_cast<std::size_t>(value)]
                                                                          : "KTX_UNKNOWN_ERROR";
}

std::string_view toString(ktx_transcode_fmt_e target) {
    // Values without a name need a placeholder so that later names stay at their own index, such
    // as KTX_TTF_RGBA32 at 13 and KTX_TTF_ETC at 22.
    static constexpr std::array<std::string_view, 24> names{
        "KTX_TTF_ETC1_RGB",      "KTX_TTF_ETC2_RGBA",     "KTX_TTF_BC1_RGB",      "KTX_TTF_BC3_RGBA",
        "KTX_TTF_BC4_R",         "KTX_TTF_BC5_RG",        "KTX_TTF_BC7_RGBA",     "",
        "KTX_TTF_PVRTC1_4_RGB",  "KTX_TTF_PVRTC1_4_RGBA", "KTX_TTF_ASTC_4x4_RGBA", "",
        "",                      "KTX_TTF_RGBA32",        "KTX_TTF_RGB565",       "KTX_TTF_BGR565",
        "KTX_TTF_RGBA4444",      "",                      "KTX_TTF_PVRTC2_4_RGB", "KTX_TTF_PVRTC2_4_RGBA",
        "KTX_TTF_ETC2_EAC_R11",  "KTX_TTF_ETC2_EAC_RG11", "KTX_TTF_ETC",          "KTX_TTF_BC1_OR_3"};
    const auto value = static_cast<std::int32_t>(target);
    // Lies far past the table, so it must be tested before the range check, which would report it
    // as unknown.
    if (value == 0x7fffffff) return "KTX_TTF_NOSELECTION";
    if (value < 0 || value >= static_cast<std::int32_t>(names.size()) || names[static_cast<std::size_t>(value)].empty())
        return "KTX_TTF_UNKNOWN";
    return names[static_cast<std::size_t>(value)];
}

} // namespace ktxcpu
