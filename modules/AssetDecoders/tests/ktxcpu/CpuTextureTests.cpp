// Byte sizes and names of the CPU texture vocabulary.

#include "tovarin/ktxcpu/CpuTexture.h"

#include <gtest/gtest.h>

namespace ktxcpu {
namespace {

// Checks the CPU texture helpers at their edges: byte sizes from format and dimensions, names and
// block families for values inside and outside the enums, and lookup and totals over a texture's
// images. Out-of-range values are cast in on purpose, since the helpers must answer them with zero
// or a fallback name.
TEST(CpuTexture, ImageByteLengthFollowsTheFormatsUnit) {
    struct Case {
        CpuTextureFormat format;
        std::uint32_t width, height;
        std::uint64_t bytes;
    };
    // Block formats round each side up to whole 4x4 blocks: 5x3 in ETC2_RGB8 is 2x1 blocks of 8
    // bytes, so 16. A width of 0xFFFFFFFF gives 2^30 columns of 16 bytes; rounding it up in 32
    // bits would wrap.
    const Case cases[] = {
        {CpuTextureFormat::BC7_RGBA_UNorm, 1, 1, 16},     {CpuTextureFormat::ETC2_RGB8_UNorm, 5, 3, 16},
        {CpuTextureFormat::BC3_RGBA_UNorm, 0, 4, 0},      {CpuTextureFormat::RGBA8_UNorm, 3, 2, 24},
        {CpuTextureFormat::RGBA16F, 2, 2, 32},            {CpuTextureFormat::Undefined, 4, 4, 0},
        {CpuTextureFormat::ETC2_RGBA8_UNorm, 8, 8, 64},   {static_cast<CpuTextureFormat>(9), 4, 4, 0},
        // Large sizes do not wrap: the products are 64-bit.
        {CpuTextureFormat::RGBA16F, 65536, 65536, 34359738368ull},
        {CpuTextureFormat::BC7_RGBA_UNorm, 65536, 65536, 4294967296ull},
        {CpuTextureFormat::BC7_RGBA_UNorm, 0xFFFFFFFFu, 4, 17179869184ull},
        {CpuTextureFormat::ETC2_RGB8_UNorm, 4, 0xFFFFFFFEu, 8589934592ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imageByteLength(c.format, c.width, c.height), c.bytes) << toString(c.format) << " " << c.width << "x" << c.height;
    }
}

TEST(CpuTexture, NamesAndBlockFamilies) {
    EXPECT_EQ(toString(CpuTextureFormat::ETC2_RGBA8_UNorm), "ETC2_RGBA8_UNorm");
    EXPECT_EQ(toString(static_cast<CpuTextureFormat>(7)), "Undefined");
    EXPECT_EQ(toString(static_cast<CpuTextureFormat>(255)), "Undefined");
    // Going through all 256 values pins the family to 3 through 6, so renumbering the formats
    // fails here.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(isBlockCompressed(static_cast<CpuTextureFormat>(v)), v >= 3 && v <= 6) << v;
    EXPECT_EQ(toString(static_cast<ktx_error_code_e>(0)), "KTX_SUCCESS");
    EXPECT_EQ(toString(static_cast<ktx_error_code_e>(20)), "KTX_DECOMPRESS_CHECKSUM_ERROR");
    EXPECT_EQ(toString(static_cast<ktx_error_code_e>(21)), "KTX_UNKNOWN_ERROR");
    EXPECT_EQ(toString(static_cast<ktx_error_code_e>(-1)), "KTX_UNKNOWN_ERROR");
    EXPECT_EQ(toString(static_cast<ktx_transcode_fmt_e>(7)), "KTX_TTF_UNKNOWN");
    EXPECT_EQ(toString(static_cast<ktx_transcode_fmt_e>(24)), "KTX_TTF_UNKNOWN");
    // This value is named although it lies far beyond the others, while 7 and 24 must fall back.
    EXPECT_EQ(toString(static_cast<ktx_transcode_fmt_e>(2147483647)), "KTX_TTF_NOSELECTION");
    EXPECT_EQ(toString(static_cast<ktx_transcode_fmt_e>(22)), "KTX_TTF_ETC");
    EXPECT_EQ(toString(static_cast<ktx_transcode_fmt_e>(23)), "KTX_TTF_BC1_OR_3");
}

TEST(CpuTexture, FindTakesTheFirstMatchAndTotalsAllImages) {
    CpuTexture texture;
    EXPECT_EQ(texture.find(0, 0), nullptr);
    EXPECT_EQ(texture.totalByteLength(), 0u);
    texture.images.push_back({0, 0, 1, 1, std::vector<std::uint8_t>(4)});
    texture.images.push_back({1, 2, 1, 1, std::vector<std::uint8_t>(8)});
    // Same key as the image before it but another size; comparing addresses below proves that the
    // earlier one is returned.
    texture.images.push_back({1, 2, 1, 1, std::vector<std::uint8_t>(16)});
    EXPECT_EQ(texture.find(1, 2), &texture.images[1]);
    EXPECT_EQ(texture.find(2, 0), nullptr);
    // 4 + 8 + 16: the duplicate counts too, though find cannot reach it.
    EXPECT_EQ(texture.totalByteLength(), 28u);
}

} // namespace
} // namespace ktxcpu
