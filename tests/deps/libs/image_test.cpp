// Image codecs: stb PNG and libwebp lossless round trips, astcenc 4x4 compression.
#include <gtest/gtest.h>

#include <astcenc.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Pixels = std::vector<uint8_t>;

// RGBA8 with distinct values per pixel and a varying alpha, so channel or row mix-ups show.
Pixels makeTestPattern(int width, int height)
{
    Pixels pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows follow each other without padding: at width 7, pixel (2, 1) starts at byte (1 *
            // 7 + 2) * 4 = 36.
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // The casts wrap modulo 256. Pixel (2, 1) gets 77, 55, 87 and alpha 226, while red at
            // (8, 5) is 311 and is stored as 55.
            p[0] = static_cast<uint8_t>(x * 37 + y * 3);
            p[1] = static_cast<uint8_t>(y * 53 + x);
            p[2] = static_cast<uint8_t>((x ^ y) * 29);
            // For the sizes used here alpha stays at 132 or more. It must not reach 0, because
            // WebP's lossless encoder may change the colour of fully transparent pixels.
            p[3] = static_cast<uint8_t>(255 - x * 11 - y * 7);
        }
    }
    return pixels;
}

TEST(Stb, PngRoundTripThroughMemory)
{
    constexpr int kWidth = 7, kHeight = 5; // odd sizes catch stride mistakes
    const Pixels pixels = makeTestPattern(kWidth, kHeight);

    std::vector<uint8_t> png;
    // The writer hands its output to the callback, which appends it to the vector passed as
    // context. The last argument is the row stride in bytes, 7 * 4 = 28.
    const int written = stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, kWidth, kHeight, 4, pixels.data(), kWidth * 4);
    ASSERT_NE(written, 0);
    // A PNG begins with an 8-byte signature whose second byte is 'P', so there must be more than
    // the signature alone.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');

    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> decoded(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4),
        &stbi_image_free);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    // stb reports the channel count of the file, not the 4 requested from the loader, so this
    // shows that alpha was really written.
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(Pixels(decoded.get(), decoded.get() + pixels.size()), pixels);
}

TEST(LibWebp, LosslessRoundTrip)
{
    constexpr int kWidth = 9, kHeight = 6;
    const Pixels pixels = makeTestPattern(kWidth, kHeight);

    uint8_t* encoded = nullptr;
    const size_t encodedSize = WebPEncodeLosslessRGBA(pixels.data(), kWidth, kHeight, kWidth * 4, &encoded);
    // Takes ownership before the assertion, because a failing ASSERT returns from the test and the
    // buffer must still be released.
    std::unique_ptr<uint8_t, decltype(&WebPFree)> encodedOwner(encoded, &WebPFree);
    ASSERT_GT(encodedSize, 0u);

    int width = 0, height = 0;
    std::unique_ptr<uint8_t, decltype(&WebPFree)> decoded(WebPDecodeRGBA(encoded, encodedSize, &width, &height),
                                                          &WebPFree);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(Pixels(decoded.get(), decoded.get() + pixels.size()), pixels);
}

struct AstcContextDeleter {
    void operator()(astcenc_context* context) const { astcenc_context_free(context); }
};

// One input for the ASTC test: a pattern generator and the largest error accepted, since the
// compression is lossy.
struct AstcCase {
    const char* name;
    Pixels (*make)(int width, int height);
    int tolerance; // per channel, 8-bit units
};

Pixels flatColour(int width, int height)
{
    Pixels pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {200, 90, 30, 255});
    return pixels;
}

// A gentle gradient goes through real endpoint/weight encoding, not the constant-colour block.
Pixels smoothGradient(int width, int height)
{
    // At 8x8 the largest values are 96, 116 and 156, so nothing wraps and the gradient has no
    // jumps.
    Pixels pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {static_cast<uint8_t>(40 + x * 8), static_cast<uint8_t>(60 + y * 8),
                                         static_cast<uint8_t>(100 + x * 4 + y * 4), 255});
    return pixels;
}

TEST(Astcenc, Compresses4x4AndDecodesCloseToInput)
{
    // Both sizes are multiples of 4, so the block count divides evenly: 2 * 2 blocks of 16 bytes
    // make 64 bytes, against 256 bytes of raw pixels.
    constexpr int kWidth = 8, kHeight = 8;
    const AstcCase cases[] = {
        {"flat colour", &flatColour, 2},
        {"smooth gradient", &smoothGradient, 10},
    };

    astcenc_config config{};
    ASSERT_EQ(astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_MEDIUM, 0, &config), ASTCENC_SUCCESS);
    astcenc_context* rawContext = nullptr;
    // Allocated for one thread, which is why the compress and decompress calls below pass thread
    // index 0.
    ASSERT_EQ(astcenc_context_alloc(&config, 1, &rawContext), ASTCENC_SUCCESS);
    std::unique_ptr<astcenc_context, AstcContextDeleter> context(rawContext);
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Pixels input = testCase.make(kWidth, kHeight);
        // astcenc takes an array of slice pointers, one per depth layer. A 2D image has a single
        // slice.
        void* inputSlices[] = {input.data()};
        astcenc_image inputImage{kWidth, kHeight, 1, ASTCENC_TYPE_U8, inputSlices};

        // 16 bytes per 4x4 block.
        std::vector<uint8_t> compressed((kWidth / 4) * (kHeight / 4) * 16);
        ASSERT_EQ(astcenc_compress_image(context.get(), &inputImage, &swizzle, compressed.data(), compressed.size(), 0),
                  ASTCENC_SUCCESS);
        // The context is shared by both cases and has to be reset before it can compress another
        // image.
        ASSERT_EQ(astcenc_compress_reset(context.get()), ASTCENC_SUCCESS);

        // Starts at zero, so pixels the decoder failed to write would miss the input's alpha of
        // 255 by far more than either tolerance.
        Pixels output(input.size(), 0);
        void* outputSlices[] = {output.data()};
        astcenc_image outputImage{kWidth, kHeight, 1, ASTCENC_TYPE_U8, outputSlices};
        ASSERT_EQ(astcenc_decompress_image(context.get(), compressed.data(), compressed.size(), &outputImage,
                                           &swizzle, 0),
                  ASTCENC_SUCCESS);
        // Decompression keeps its own progress in the context, so it needs a reset of its own
        // before the next case.
        ASSERT_EQ(astcenc_decompress_reset(context.get()), ASTCENC_SUCCESS);

        // Holds the largest difference over all pixels and channels. A 90 decoded as 92 gives 2,
        // which the flat case still accepts.
        int worst = 0;
        for (size_t i = 0; i < input.size(); ++i)
            worst = std::max(worst, std::abs(int(input[i]) - int(output[i])));
        EXPECT_LE(worst, testCase.tolerance);
    }
}

} // namespace
