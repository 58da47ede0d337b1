/*
 * Checks the blitter on a real device by drawing known pixels, submitting, waiting and comparing
 * the bytes read back. The fixture builds two-colour sources, fills destinations and records a
 * blit of the whole source into a chosen rectangle; expectPixel then compares one texel channel by
 * channel. Pipeline and pass counts are compared with values taken earlier in the same test, so
 * work done before does not matter. The last test instead steps the device's garbage collection by
 * hand and follows what the push-data and staging rings report, ending with the device's release.
 */
#include "ResourceTestSupport.h"
#include "rhi/Blitter.h"
#include "rhi/DeviceContext.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rhi {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// A destination is filled by upload, drawn into and read back; mip generation also samples it,
// because a level is drawn from another level of the same texture.
constexpr ImageUsage kTargetUsage =
    ImageUsage::RenderTarget | ImageUsage::Sampled | ImageUsage::TransferSrc | ImageUsage::TransferDst;

class Blits : public test::ResourceTest {
protected:
    // Dereferences the context's pointer without a check, so it must be set before a test calls
    // this.
    detail::Blitter& blitter() { return *context().blitter; }

    // Rows of `top` above rows of `bottom`, RGBA8.
    Texture halves(std::uint32_t width, std::uint32_t height, Rgba top, Rgba bottom) {
        // Usable as a blit source only: without RenderTarget and TransferSrc it can be neither
        // drawn into nor copied back.
        Texture texture = device_->createTexture2D({width, height}, PixelFormat::RGBA8_UNorm, 1, 0,
                                                   ImageUsage::Sampled | ImageUsage::TransferDst);
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Integer division gives the extra row of an odd height to `bottom`: with height
                // 5, rows 0 and 1 are `top` and rows 2 to 4 `bottom`.
                const Rgba& c = y < height / 2 ? top : bottom;
                pixels.insert(pixels.end(), c.begin(), c.end());
            }
        }
        test::writeTexture(*device_, texture, pixels);
        return texture;
    }

    // Uploads the first `bpp` bytes of `colour` for each texel, in the format's own byte order and
    // without conversion. The format must have at most 4 bytes per pixel, or the copy runs past
    // the array.
    void fill(const Texture& texture, Rgba colour) {
        const std::uint32_t bpp = getBytesPerPixel(texture.getPixelFormat());
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t i = 0; i < texture.getExtent().width * texture.getExtent().height; ++i) {
            pixels.insert(pixels.end(), colour.begin(), colour.begin() + bpp);
        }
        test::writeTexture(*device_, texture, pixels);
    }

    void blit(const Texture& source, const Texture& destination, Offset3D from, Offset3D to, TexelFilter filter) {
        BlitRegion region;
        region.srcOffsets[1] = {static_cast<std::int32_t>(source.getExtent().width),
                                static_cast<std::int32_t>(source.getExtent().height), 1};
        // Offsets are corners, not a position and a size, and the far one is exclusive: {0, 0, 0}
        // to {128, 64, 1} covers x 0 to 127 and y 0 to 63.
        region.dstOffsets[0] = from;
        region.dstOffsets[1] = to;
        test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
            blitter().blit(encoder, source, destination, region, filter);
        });
    }
};

void expectPixel(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                 std::uint32_t bpp, const std::vector<int>& expected, int tolerance = 2) {
    for (std::uint32_t c = 0; c < bpp; ++c) {
        // Expects tightly packed rows: texel (10, 5) of a 512-wide RGBA8 image starts at byte (5 *
        // 512 + 10) * 4 = 10280. `expected` needs at least `bpp` entries, in memory order.
        const int actual = pixels[(std::size_t{y} * width + x) * bpp + c];
        EXPECT_LE(std::abs(actual - expected[c]), tolerance)
            << "pixel (" << x << ", " << y << ") channel " << c << " is " << actual << ", expected " << expected[c];
    }
}

TEST_F(Blits, ScalesIntoTheRectangleOnlyAndKeepsTheRest) {
    ASSERT_NE(context().blitter, nullptr);
    const Texture source = halves(256, 256, {255, 0, 0, 255}, {0, 0, 255, 255});
    Texture destination = device_->createTexture2D({512, 512}, PixelFormat::RGBA8_UNorm, 1, 0, kTargetUsage);
    // Green occurs in neither half of the source, so a green pixel afterwards is one the blit left
    // alone.
    fill(destination, {0, 255, 0, 255});

    blit(source, destination, {0, 0, 0}, {128, 64, 1}, TexelFilter::Linear);
    const auto pixels = test::readTexture(*device_, destination);
    expectPixel(pixels, 512, 10, 5, 4, {255, 0, 0, 255});   // top half of the rectangle: first source rows
    expectPixel(pixels, 512, 120, 60, 4, {0, 0, 255, 255}); // bottom half
    // Columns 128 and rows 64 are the first ones outside the rectangle, so an edge drawn one pixel
    // too far shows here.
    expectPixel(pixels, 512, 128, 10, 4, {0, 255, 0, 255}); // right of the rectangle
    expectPixel(pixels, 512, 10, 64, 4, {0, 255, 0, 255});  // below it
    expectPixel(pixels, 512, 511, 511, 4, {0, 255, 0, 255});
}

TEST_F(Blits, FiltersSelectTheirSamplers) {
    // Two texels, black and white, stretched over four.
    Texture source = device_->createTexture2D({2, 1}, PixelFormat::RGBA8_UNorm, 1, 0,
                                              ImageUsage::Sampled | ImageUsage::TransferDst);
    test::writeTexture(*device_, source, {0, 0, 0, 255, 255, 255, 255, 255});
    Texture destination = device_->createTexture2D({4, 1}, PixelFormat::RGBA8_UNorm, 1, 0, kTargetUsage);

    blit(source, destination, {0, 0, 0}, {4, 1, 1}, TexelFilter::Nearest);
    auto pixels = test::readTexture(*device_, destination);
    // Destination centres fall at source x 0.25, 0.75, 1.25 and 1.75, inside texels 0, 0, 1 and 1.
    // Nothing is mixed, hence tolerance 0.
    const int nearest[] = {0, 0, 255, 255};
    for (std::uint32_t x = 0; x < 4; ++x) {
        expectPixel(pixels, 4, x, 0, 4, {nearest[x], nearest[x], nearest[x], 255}, 0);
    }

    blit(source, destination, {0, 0, 0}, {4, 1, 1}, TexelFilter::Linear);
    pixels = test::readTexture(*device_, destination);
    // The two inner pixels weigh white by 0.25 and 0.75: 63.75 rounds to 64 and 191.25 to 191.
    const int linear[] = {0, 64, 191, 255}; // texel centres at -0.25, 0.25, 0.75, 1.25, clamped
    for (std::uint32_t x = 0; x < 4; ++x) {
        expectPixel(pixels, 4, x, 0, 4, {linear[x], linear[x], linear[x], 255}, 2);
    }

    const WGPUSampler linearSampler = blitter()._getSampler(TexelFilter::Linear);
    EXPECT_EQ(blitter()._getSampler(TexelFilter::Linear), linearSampler);
    EXPECT_NE(blitter()._getSampler(TexelFilter::Nearest), linearSampler);
    // A filter value outside the enumeration falls back to the nearest sampler.
    EXPECT_EQ(blitter()._getSampler(static_cast<TexelFilter>(7)), blitter()._getSampler(TexelFilter::Nearest));
}

TEST_F(Blits, DrawIntoSeveralColourFormatsWithOnePipelineEach) {
    const Texture source = halves(16, 16, {255, 128, 0, 255}, {255, 128, 0, 255});
    const std::size_t before = blitter().pipelineCount();

    struct Case {
        PixelFormat format;
        std::vector<int> expected;
    };
    // Expected bytes follow each format's memory order, so BGRA8 lists blue first, and the narrow
    // formats keep just their leading channels.
    const Case cases[] = {
        {PixelFormat::RGBA8_UNorm, {255, 128, 0, 255}},
        {PixelFormat::BGRA8_UNorm, {0, 128, 255, 255}},
        {PixelFormat::R8_UNorm, {255}},
        {PixelFormat::RG8_UNorm, {255, 128}},
        {PixelFormat::RGBA8_sRGB, {255, 128, 0, 255}}, // encoded back to the source's sRGB bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.format));
        Texture destination = device_->createTexture2D({8, 8}, c.format, 1, 0, kTargetUsage);
        blit(source, destination, {0, 0, 0}, {8, 8, 1}, TexelFilter::Linear);
        const auto pixels = test::readTexture(*device_, destination);
        const std::uint32_t bpp = getBytesPerPixel(c.format);
        // A linear 128 encodes to about 188 in sRGB, 60 above the listed value; 0 and 255 are
        // unchanged by the encoding.
        expectPixel(pixels, 8, 3, 3, bpp, c.expected, c.format == PixelFormat::RGBA8_sRGB ? 60 : 2);
    }
    EXPECT_EQ(blitter().pipelineCount(), before + std::size(cases));

    // A further blit into a known format makes no pipeline.
    Texture again = device_->createTexture2D({4, 4}, PixelFormat::BGRA8_UNorm, 1, 0, kTargetUsage);
    // The filter and size differ from the earlier BGRA8 blit too, so neither may lead to another
    // pipeline.
    blit(source, again, {0, 0, 0}, {4, 4, 1}, TexelFilter::Nearest);
    EXPECT_EQ(blitter().pipelineCount(), before + std::size(cases));
}

TEST_F(Blits, GenerateMipChainsLevelByLevel) {
    // A one-pixel checkerboard averages to mid grey on every level below the first.
    Texture texture = device_->createTexture2D({64, 64}, PixelFormat::RGBA8_UNorm, 0, 0, kTargetUsage);
    // A requested level count of 0 yields the full chain, 64 down to 1.
    ASSERT_EQ(texture.getNumMipLevels(), 7u);
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // Each 2x2 block holds two white and two black texels, averaging 127.5; the tolerance
            // admits either rounding.
            const std::uint8_t v = ((x + y) % 2 == 0) ? 255 : 0;
            pixels.insert(pixels.end(), {v, v, v, 255});
        }
    }
    test::writeTexture(*device_, texture, pixels);

    const std::uint64_t passes = blitter().passCount();
    test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
        blitter().generateMipmaps(encoder, texture, TexelFilter::Linear);
    });
    EXPECT_EQ(blitter().passCount() - passes, 6u);
    for (std::uint32_t level = 1; level < 7; ++level) {
        SCOPED_TRACE(level);
        const auto mip = test::readTexture(*device_, texture, level);
        const std::uint32_t side = 64u >> level;
        expectPixel(mip, side, 0, 0, 4, {128, 128, 128, 255}, 2);
        expectPixel(mip, side, side - 1, side - 1, 4, {128, 128, 128, 255}, 2);
    }

    // A cube map: every face of every level below the first.
    Texture cube = device_->createCubemap(8, PixelFormat::RGBA8_UNorm, 3, 0, kTargetUsage);
    const std::uint64_t cubePasses = blitter().passCount();
    test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
        blitter().generateMipmaps(encoder, cube, TexelFilter::Linear);
    });
    // Three levels leave two to draw, times six faces.
    EXPECT_EQ(blitter().passCount() - cubePasses, 12u);

    // One level: nothing to do.
    Texture single = device_->createTexture2D({8, 8}, PixelFormat::RGBA8_UNorm, 1, 0, kTargetUsage);
    fill(single, {9, 8, 7, 6});
    const std::uint64_t singlePasses = blitter().passCount();
    test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
        blitter().generateMipmaps(encoder, single, TexelFilter::Linear);
    });
    EXPECT_EQ(blitter().passCount(), singlePasses);
    expectPixel(test::readTexture(*device_, single), 8, 0, 0, 4, {9, 8, 7, 6}, 0);
}

// The render device steps both rings with its garbage and reports the ring's high-water at release.
TEST_F(Blits, TheDeviceStepsItsRingsAndReportsAtRelease) {
    ASSERT_NE(context().blitter, nullptr);
    detail::PushDataRing& ring = context().pushDataRing;
    const std::array<std::uint8_t, 64> block{};
    for (int i = 0; i < 3; ++i) {
        (void)ring.write(context(), block.data());
    }
    (void)context().stagingRing.allocate(context().device, 64, 4);
    context().stagingRing.finish();
    device_->stepGarbage(2);
    EXPECT_EQ(ring.getHighWater(), 0u); // one history value: nothing measured yet
    (void)ring.write(context(), block.data());
    device_->stepGarbage(2);
    // Just the one write since the previous step is measured; the three earlier ones do not count.
    EXPECT_EQ(ring.getHighWater(), std::uint64_t{ring.getStride()});
    // The chunk behind the single staging allocation is still held after the second step and let
    // go by the third.
    EXPECT_EQ(context().stagingRing.retiredChunkCount(), 1u);
    device_->stepGarbage(2);
    EXPECT_EQ(context().stagingRing.retiredChunkCount(), 0u);

    // Built before the release, while the ring can still be asked for its stride and capacity. The
    // log must match this text exactly, once.
    const std::string expected = "PushDataRing high-water: " + std::to_string(ring.getStride()) + " / " +
                                 std::to_string(ring.getCapacity()) + " bytes per in-flight window.";
    device_->releaseDevice();
    EXPECT_EQ(log_.count(spdlog::level::info, expected), 1u);
}

} // namespace
} // namespace rhi
