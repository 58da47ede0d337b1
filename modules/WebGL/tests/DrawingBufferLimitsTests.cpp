#include "tovarin/webgl/DrawingBufferLimits.h"

#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

DrawingBufferLimits limits(std::int64_t side, std::int64_t pixels) {
    return {side, side, pixels, side, side, side};
}

// The worked cases of the clamp: halving both sides, halving the long side alone, and the limits.
TEST(DrawingBufferClamp, HalvesUntilTheAreaFits) {
    struct Case {
        std::uint32_t width, height;
        DrawingBufferLimits limits;
        DrawingBufferSize expected;
    };
    const Case cases[] = {
        {4000, 4000, limits(8192, 1'000'000), {1000, 1000}},
        {5000, 2, limits(8192, 1000), {625, 1}},
        {3, 3, limits(8192, 4), {1, 1}},
        {100, 3, limits(8192, 10), {6, 1}},
        {100, 3, limits(8192, 2), {1, 1}}, // the long side reaches 3 before it fits
        {9000, 10, limits(4096, 0), {4096, 10}}, // no pixel limit reported: only the sides
        {20000, 20000, limits(16384, 0), {4096, 4096}}, // the canvas raster limit still applies
        {640, 480, {4096, 2048, 0, 8192, 8192, 16384}, {640, 480}},
        {5000, 5000, {4096, 2048, 0, 8192, 8192, 16384}, {4096, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const DrawingBufferSize got = clampDrawingBufferSize(c.width, c.height, c.limits);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}

// WebGPU's counting: bytes per texel by format, times samples (at least one).
TEST(DrawingBufferEstimate, CountsTexelsTimesSamples) {
    EXPECT_EQ(textureBytes(EstimateFormat::BGRA8Unorm, 64, 32, 0), 64u * 32 * 4);
    EXPECT_EQ(textureBytes(EstimateFormat::BGRA8Unorm, 64, 32, 4), 64u * 32 * 4 * 4);
    EXPECT_EQ(textureBytes(EstimateFormat::RGBA16Float, 10, 10, 1), 800u);
    EXPECT_EQ(textureBytes(EstimateFormat::Depth24PlusStencil8, 10, 10, 1), 500u);
    EXPECT_EQ(textureBytes(EstimateFormat::Stencil8, 0, 10, 1), 10u);
}

} // namespace
} // namespace tovarin::webgl
