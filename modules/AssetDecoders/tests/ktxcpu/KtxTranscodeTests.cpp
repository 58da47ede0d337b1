// The transcode driver and the ASTC HDR decoder on textures compressed by astc-encoder's own
// compressor: the decoded texels must come back close to the floats it took.

#include "KtxTestFiles.h"

#include "tovarin/ktxcpu/AstcHdrDecoder.h"
#include "tovarin/ktxcpu/KtxTranscode.h"

#include <astcenc.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ktxcpu {
namespace {

using testing::Bytes;
using testing::Ktx2Layout;
using testing::makeKtx2;

constexpr std::uint32_t kAstc6x6Sfloat = 1000066000 + 7; // the 6x6 member of the SFLOAT block range

// A smooth HDR image: values well above 1 on purpose.
std::vector<float> hdrImage(std::uint32_t width, std::uint32_t height) {
    std::vector<float> texels(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float* t = &texels[(static_cast<std::size_t>(y) * width + x) * 4];
            // Red climbs from 0.5 and stays below 3.5, since x never reaches width: at width 10
            // the last column is 3.2. Green does the same down the rows, from 0.25 to below 2.25.
            t[0] = 0.5f + 3.0f * static_cast<float>(x) / static_cast<float>(width);
            t[1] = 0.25f + 2.0f * static_cast<float>(y) / static_cast<float>(height);
            t[2] = 1.5f;
            t[3] = 1.0f;
        }
    }
    return texels;
}

// The library's compressor, the texture's source.
Bytes compress(const std::vector<float>& texels, std::uint32_t width, std::uint32_t height, std::uint32_t bw, std::uint32_t bh) {
    astcenc_config config{};
    EXPECT_EQ(astcenc_config_init(ASTCENC_PRF_HDR, bw, bh, 1, ASTCENC_PRE_MEDIUM, 0, &config), ASTCENC_SUCCESS);
    astcenc_context* context = nullptr;
    EXPECT_EQ(astcenc_context_alloc(&config, 1, &context), ASTCENC_SUCCESS);
    // The image struct takes mutable pointers because decoding writes through them; compression
    // only reads the texels.
    void* slices[1] = {const_cast<float*>(texels.data())};
    astcenc_image image{width, height, 1, ASTCENC_TYPE_F32, slices};
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    // Partial blocks at the edges count as whole ones: 10x10 in 6x6 blocks gives 2x2 blocks, or 64
    // bytes.
    Bytes out(static_cast<std::size_t>((width + bw - 1) / bw) * ((height + bh - 1) / bh) * 16);
    EXPECT_EQ(astcenc_compress_image(context, &image, &swizzle, out.data(), out.size(), 0), ASTCENC_SUCCESS);
    astcenc_context_free(context);
    return out;
}

// The library's own decode of the same blocks, through a context of the test's own.
Bytes referenceDecode(const Bytes& blocks, std::uint32_t width, std::uint32_t height, std::uint32_t bw, std::uint32_t bh) {
    astcenc_config config{};
    // The profile and block size must match those in compress, since the blocks themselves do not
    // record them.
    EXPECT_EQ(astcenc_config_init(ASTCENC_PRF_HDR, bw, bh, 1, ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, &config), ASTCENC_SUCCESS);
    astcenc_context* context = nullptr;
    EXPECT_EQ(astcenc_context_alloc(&config, 1, &context), ASTCENC_SUCCESS);
    // Four half floats per texel, so 8 bytes each.
    Bytes out(static_cast<std::size_t>(width) * height * 8);
    void* slices[1] = {out.data()};
    astcenc_image image{width, height, 1, ASTCENC_TYPE_F16, slices};
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    EXPECT_EQ(astcenc_decompress_image(context, blocks.data(), blocks.size(), &image, &swizzle, 0), ASTCENC_SUCCESS);
    astcenc_context_free(context);
    return out;
}

// Reads a little-endian half float. For 0x3C00 the exponent is 15 and the mantissa 0, so the
// result is 1024 * 2^(15 - 25) = 1.
float halfToFloat(const std::uint8_t* p) {
    const std::uint16_t h = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    // A zero exponent means no implied leading bit: the value is the mantissa in steps of 2^-24,
    // which also covers zero.
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    // NaN becomes infinity as well. That helps the closeness check: std::max(worst, NaN) would
    // keep worst and hide the bad texel, while infinity makes the check fail.
    if (exponent == 31) return sign * INFINITY;
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// Makes a consistent ASTC HDR layout. Each level is a gradient drawn and compressed at its own
// size, not a reduction of the level above, and the faces of a level are identical and stored one
// after another.
Ktx2Layout astcTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t faces) {
    Ktx2Layout layout;
    layout.vkFormat = kAstc6x6Sfloat;
    layout.width = width;
    layout.height = height;
    layout.faces = faces;
    layout.colorModel = 162;
    layout.blockWidth = layout.blockHeight = 6;
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Sides halve, rounding down, and stop at 1: 10 gives 10, 5, 2, 1.
        const std::uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
        Bytes data;
        for (std::uint32_t face = 0; face < faces; ++face) {
            const Bytes blocks = compress(hdrImage(w, h), w, h, 6, 6);
            data.insert(data.end(), blocks.begin(), blocks.end());
        }
        layout.levels.push_back(data);
    }
    return layout;
}

TEST(KtxTranscode, AstcHdrDecodesCloseToTheCompressorsInput) {
    Ktx2Layout layout = astcTexture(10, 10, 4, 1);
    // makeKtx2 compresses a copy, so layout.levels still holds the plain ASTC blocks for the
    // reference decode below.
    layout.zstd = true;
    layout.transfer = 2;
    layout.flags = 1;
    // No block format is offered, yet the result is RGBA16F: HDR output does not depend on the
    // support flags.
    auto result = transcodeKtxToCpu(makeKtx2(layout), FormatSupport{});
    ASSERT_TRUE(result.ok()) << result.error();
    const CpuTexture& t = result.value();
    EXPECT_EQ(t.format, CpuTextureFormat::RGBA16F);
    EXPECT_TRUE(t.isHdr);
    EXPECT_TRUE(t.isSrgb);
    EXPECT_TRUE(t.isPremultiplied);
    // One decoder call per image: four levels of one face.
    EXPECT_EQ(t.astcCalls, 4u);
    ASSERT_EQ(t.images.size(), 4u);
    const std::uint32_t sides[] = {10, 5, 2, 1};
    for (std::uint32_t level = 0; level < 4; ++level) {
        const CpuImage& image = t.images[level];
        EXPECT_EQ(image.level, level);
        EXPECT_EQ(image.width, sides[level]);
        ASSERT_EQ(image.bytes.size(), static_cast<std::size_t>(sides[level]) * sides[level] * 8);
        // Both sides use the same library, so the bytes must match exactly; a level taken from the
        // wrong offset or decoded at the wrong size would differ.
        EXPECT_EQ(image.bytes, referenceDecode(layout.levels[level], sides[level], sides[level], 6, 6)) << "level " << level;
        // And the texels are the HDR image, not some other decode of the bytes.
        const auto source = hdrImage(sides[level], sides[level]);
        // The error is divided by 1 + source, so it is nearly absolute for dark values and
        // relative for bright ones: a difference of 0.2 counts as 0.16 at 0.25 but 0.05 at 3.
        double worst = 0;
        for (std::size_t i = 0; i < source.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(halfToFloat(&image.bytes[i * 2])) - source[i]) / (1.0 + source[i]));
        EXPECT_LT(worst, 0.2) << "level " << level;
    }
}

TEST(KtxTranscode, CubeFacesComeLevelMajor) {
    // Two levels of six faces give twelve images, with every face of level 0 before level 1: image
    // 7 is level 1, face 1.
    auto result = transcodeKtxToCpu(makeKtx2(astcTexture(8, 8, 2, 6)), FormatSupport{});
    ASSERT_TRUE(result.ok()) << result.error();
    const CpuTexture& t = result.value();
    EXPECT_TRUE(t.isCubemap);
    EXPECT_EQ(t.numFaces, 6u);
    ASSERT_EQ(t.images.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(t.images[i].level, i / 6);
        EXPECT_EQ(t.images[i].face, i % 6);
    }
    // The layout keeps its default transfer of 1, unlike the test above that sets 2.
    EXPECT_FALSE(t.isSrgb);
}

TEST(KtxTranscode, RefusesShapesAndFormatsItDoesNotServe) {
    Ktx2Layout array = astcTexture(8, 8, 1, 1);
    array.layers = 2;
    array.levels[0].insert(array.levels[0].end(), array.levels[0].begin(), array.levels[0].end());
    Ktx2Layout volume = astcTexture(8, 8, 1, 1);
    volume.depth = 4;
    Ktx2Layout line = astcTexture(8, 1, 1, 1);
    // A height of 0 is how KTX marks a 1D texture; the blocks were made for 8x1.
    line.height = 0;
    Ktx2Layout plain;
    // An uncompressed 4x4 RGBA8 image of 64 bytes. Its colour model is the default 1, hence 0x1 in
    // the message, while the KTX 1 file has no descriptor and reports 0x0.
    plain.vkFormat = 37;
    plain.levels = {Bytes(64)};
    Ktx2Layout faceless = astcTexture(8, 8, 1, 1);
    faceless.faces = 0;
    const std::vector<std::pair<Bytes, std::string>> cases{
        {makeKtx2(array), "KTX array textures are not supported: 2 layers, and only layer 0 would be decoded"},
        {makeKtx2(volume), "KTX 3D textures are not supported: base depth 4, and only z-slice 0 would be decoded"},
        {makeKtx2(line), "KTX 1D textures are not supported; this transcoder emits 2D mip/face images only"},
        {makeKtx2(plain), "KTX container needs no Basis transcode and is not ASTC HDR (colour model 0x1); uncompressed containers are not a CPU-transcoder input"},
        {testing::makeKtx1(4, 4), "KTX container needs no Basis transcode and is not ASTC HDR (colour model 0x0); uncompressed containers are not a CPU-transcoder input"},
    };
    for (const auto& [file, message] : cases) {
        auto result = transcodeKtxToCpu(file, FormatSupport{});
        EXPECT_FALSE(result.ok());
        // The guard replaces an ASSERT so that one wrong case neither reads error() from a success
        // nor stops the remaining cases.
        if (!result.ok()) {
            EXPECT_EQ(result.error(), message);
        }
    }
    // Zero faces is a success with no images, so a caller cannot assume that images[0] exists.
    auto none = transcodeKtxToCpu(makeKtx2(faceless), FormatSupport{});
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none.value().images.empty());
    // A level whose blocks do not fill the image is named with its level and face.
    Ktx2Layout short_ = astcTexture(12, 12, 1, 1);
    // 12x12 needs four 6x6 blocks and this leaves three. The container opens, because it refuses
    // levels that are too large, not too small; the decoder finds the shortage and the driver adds
    // the level and face.
    short_.levels[0].resize(48);
    auto shortResult = transcodeKtxToCpu(makeKtx2(short_), FormatSupport{});
    ASSERT_FALSE(shortResult.ok());
    EXPECT_EQ(shortResult.error(), "level 0 face 0: ASTC payload is 48 bytes, expected 64 for 12x12");
}

TEST(KtxTranscode, ThePathFormReadsTheFileFirst) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ktxcpu-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto missing = dir / "missing.ktx2", empty = dir / "empty.ktx2", good = dir / "good.ktx2";
    // Opening for output and closing leaves a file of zero length, which gets the same message as
    // an empty buffer.
    std::ofstream(empty, std::ios::binary).close();
    const Bytes file = makeKtx2(astcTexture(6, 6, 1, 1));
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read back.
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(transcodeKtxToCpu(missing, FormatSupport{}).error(), "Failed to open " + missing.string());
    EXPECT_EQ(transcodeKtxToCpu(empty, FormatSupport{}).error(), "Empty KTX payload");
    auto result = transcodeKtxToCpu(good, FormatSupport{});
    // EXPECT and not ASSERT, so that the directory is removed even when a check fails.
    EXPECT_TRUE(result.ok());
    std::filesystem::remove_all(dir);
}

TEST(AstcHdrDecoder, ChecksSizesBeforeTheLibraryAndCountsSuccesses) {
    auto created = AstcHdrDecoder::create(4, 4);
    ASSERT_TRUE(created.ok()) << created.error();
    AstcHdrDecoder decoder = std::move(created.value());
    const Bytes blocks = compress(hdrImage(5, 5), 5, 5, 4, 4);
    ASSERT_EQ(blocks.size(), 64u);
    // 5x5 texels at 8 bytes each; the blocks cover 8x8, but only the image's own texels are
    // written.
    Bytes out(200);
    EXPECT_TRUE(decoder.decompressToRgba16F(blocks, 5, 5, out).ok());
    EXPECT_TRUE(decoder.decompressToRgba16F(blocks, 5, 5, out).ok());
    Bytes small(199);
    // Both sizes are wrong here, which fixes the order of the checks: the destination comes before
    // the payload.
    EXPECT_EQ(decoder.decompressToRgba16F(Bytes(3), 5, 5, small).error(), "RGBA16F destination is 199 bytes, expected 200");
    EXPECT_EQ(decoder.decompressToRgba16F(Bytes(48), 5, 5, out).error(), "ASTC payload is 48 bytes, expected 64 for 5x5");
    EXPECT_TRUE(decoder.decompressToRgba16F(blocks, 5, 5, out).ok());
    // Five calls were made and two were refused; the refusals are not counted and leave the
    // decoder usable.
    EXPECT_EQ(decoder.callCount(), 3u);

    auto twelve = AstcHdrDecoder::create(12, 12);
    ASSERT_TRUE(twelve.ok());
    // One 12x12 block decoded to a single texel must fit in 8 bytes.
    Bytes one(8);
    EXPECT_TRUE(twelve.value().decompressToRgba16F(compress(hdrImage(1, 1), 1, 1, 12, 12), 1, 1, one).ok());

    auto bad = AstcHdrDecoder::create(3, 3);
    ASSERT_FALSE(bad.ok());
    // The expected text is built from the library's own error string, so its wording may change
    // without breaking the test.
    EXPECT_EQ(bad.error(), std::string("astcenc_config_init(3x3): ") + astcenc_get_error_string(ASTCENC_ERR_BAD_BLOCK_SIZE));

    AstcHdrDecoder moved = std::move(decoder);
    // A moved-from decoder has given up its context and must answer with an error; the call count
    // moves along with the context.
    EXPECT_EQ(decoder.decompressToRgba16F(blocks, 5, 5, out).error(), "astcenc context is not allocated");
    EXPECT_EQ(moved.callCount(), 3u);
    // Assigning into the emptied decoder makes it usable again.
    decoder = std::move(moved);
    EXPECT_TRUE(decoder.decompressToRgba16F(blocks, 5, 5, out).ok());
}

} // namespace
} // namespace ktxcpu
