// The CPU drawing of a scaled canvas against the render device's sampler (software Vulkan): a
// canvas drawn by the compositor's GPU passes over a page background, and the same canvas drawn by
// the CPU blit into that frame, must agree in every byte, across scales up and down, sizes, odd
// offsets, frames the canvas overhangs and the one-to-one (nearest) case.

#include "Canvas/CanvasScaleBlit.h"
#include "CompositorTestSupport.h"
#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;
using detail::CanvasScaleFilter;

// Opaque texels of pseudo-random colour, so every weight and texel choice shows.
std::shared_ptr<image_loader::DecodedImage> noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(std::size_t{width} * height * 4);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < image->pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        image->pixels[i] = std::byte(i % 4 == 3 ? 255 : (state >> 24));
    }
    return image;
}

struct Case {
    std::string name;
    std::uint32_t canvasWidth, canvasHeight;
    std::uint32_t frameWidth, frameHeight;
    std::int64_t x, y;
    std::uint32_t width, height;
    CanvasScaleFilter filter;
};

class CanvasScaleBlit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = new Gpu(); }
    static void TearDownTestSuite() { delete gpu_; }
    static Gpu* gpu_;
};

Gpu* CanvasScaleBlit::gpu_ = nullptr;

// The frame the compositor's passes draw: a page background and the canvas over it.
Rendered sampled(DomCompositor& compositor, Gpu& gpu, const Case& c,
                 const std::shared_ptr<image_loader::DecodedImage>& image) {
    DisplayList list;
    list.width = c.frameWidth;
    list.height = c.frameHeight;
    const CssRect all{0, 0, static_cast<double>(c.frameWidth), static_cast<double>(c.frameHeight)};
    list.items.push_back(solid(all, {0.02, 0.024, 0.05, 1}, all));
    DisplayItem canvas = solid({static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.width),
                                static_cast<double>(c.height)},
                               {1, 1, 1, 1}, all);
    canvas.kind = DisplayItemKind::RasterCanvas;
    canvas.canvasIdentity = 5;
    list.items.push_back(canvas);
    auto set = std::make_shared<dom_core::CanvasFrameSet>();
    set->acknowledgement = std::make_shared<std::atomic<std::uint64_t>>(0);
    set->sequence = 1;
    dom_core::CanvasFrameBinding binding;
    binding.canvasId = 5;
    binding.image = image;
    binding.sequence = 1;
    set->frames.push_back(binding);
    list.canvasFrames = set;
    return render(compositor, *gpu.device, list, c.frameWidth, c.frameHeight, rhi::PixelFormat::BGRA8_UNorm);
}

TEST_F(CanvasScaleBlit, EveryByteMatchesTheSampler) {
    const std::vector<Case> cases{
        {"960x540 to 1280x720", 960, 540, 1280, 720, 0, 0, 1280, 720, CanvasScaleFilter::Linear},
        {"960x540 to 1920x1080", 960, 540, 1920, 1080, 0, 0, 1920, 1080, CanvasScaleFilter::Linear},
        {"300x150 up at an odd offset", 300, 150, 360, 240, 13, 7, 317, 203, CanvasScaleFilter::Linear},
        {"640x480 down at an odd offset", 640, 480, 320, 180, 3, 11, 301, 157, CanvasScaleFilter::Linear},
        {"7x5 far up", 7, 5, 160, 100, 9, 3, 123, 77, CanvasScaleFilter::Linear},
        {"one texel", 1, 1, 64, 32, 5, 5, 33, 17, CanvasScaleFilter::Linear},
        {"wider than tall, stretched", 200, 20, 256, 256, 1, 1, 251, 249, CanvasScaleFilter::Linear},
        {"overhanging the frame", 320, 200, 256, 160, -17, -9, 300, 190, CanvasScaleFilter::Linear},
        {"one to one at an odd offset", 101, 67, 160, 100, 5, 9, 101, 67, CanvasScaleFilter::Nearest},
    };
    DomCompositor compositor{*gpu_->device};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const auto image = noise(c.canvasWidth, c.canvasHeight, seed++);
        const Rendered gpu = sampled(compositor, *gpu_, c, image);
        ASSERT_FALSE(gpu.error) << c.name << ": " << *gpu.error;
        for (const bool parallel : {false, true}) {
            // The frame before the canvas: the GPU's, with the canvas's pixels cleared.
            std::vector<std::uint8_t> frame(gpu.rgba.size());
            for (std::size_t i = 0; i < frame.size(); i += 4) {
                frame[i + 0] = gpu.rgba[i + 2];
                frame[i + 1] = gpu.rgba[i + 1];
                frame[i + 2] = gpu.rgba[i + 0];
                frame[i + 3] = gpu.rgba[i + 3];
            }
            const detail::CanvasBlitRect area{c.x, c.y, c.x + c.width, c.y + c.height};
            for (std::int64_t y = std::max<std::int64_t>(area.y0, 0); y < std::min<std::int64_t>(area.y1, c.frameHeight); ++y) {
                for (std::int64_t x = std::max<std::int64_t>(area.x0, 0); x < std::min<std::int64_t>(area.x1, c.frameWidth); ++x) {
                    std::memset(&frame[(static_cast<std::size_t>(y) * c.frameWidth + static_cast<std::size_t>(x)) * 4], 0x5a, 4);
                }
            }
            const detail::CanvasBlitFrame target{frame.data(), c.frameWidth, c.frameHeight, std::size_t{c.frameWidth} * 4};
            const detail::CanvasBlitSource source{reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                                                  c.canvasWidth, c.canvasHeight, std::size_t{c.canvasWidth} * 4};
            ASSERT_TRUE(detail::blitScaledCanvas(target, source, {c.x, c.y, c.width, c.height},
                                                 {0, 0, c.frameWidth, c.frameHeight}, c.filter, parallel))
                << c.name;
            // Where a pixel centre's texel coordinate falls on a half of the driver's 1/256-texel
            // steps (within single precision's error), the driver's interpolation rounding picks the step: there a channel may be off by
            // one; everywhere else every byte is the same.
            const auto tie = [](std::int64_t p, std::int64_t origin, std::uint32_t extent, std::uint32_t texels) {
                const double s = (static_cast<double>(p - origin) + 0.5) / extent * texels * 256.0;
                return std::abs(s - std::floor(s) - 0.5) < std::max(0.002, s * 2e-7);
            };
            std::size_t differing = 0;
            std::size_t ties = 0;
            std::string first;
            for (std::size_t i = 0; i < frame.size(); i += 4) {
                const std::size_t p = i / 4;
                const auto x = static_cast<std::int64_t>(p % c.frameWidth);
                const auto y = static_cast<std::int64_t>(p / c.frameWidth);
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const bool atTie = inside && c.filter == CanvasScaleFilter::Linear &&
                                   (tie(x, c.x, c.width, c.canvasWidth) || tie(y, c.y, c.height, c.canvasHeight));
                int worst = 0;
                for (const auto [ours, theirs] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 0}, std::pair{3, 3}}) {
                    worst = std::max(worst, std::abs(int{frame[i + ours]} - int{gpu.rgba[i + theirs]}));
                }
                ties += atTie ? 1 : 0;
                if (worst > (atTie ? 1 : 0) && ++differing <= 3) {
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + ") ours " +
                             std::to_string(frame[i + 2]) + "/" + std::to_string(frame[i + 1]) + "/" +
                             std::to_string(frame[i]) + " sampler " + std::to_string(gpu.rgba[i]) + "/" +
                             std::to_string(gpu.rgba[i + 1]) + "/" + std::to_string(gpu.rgba[i + 2]);
                }
            }
            EXPECT_LT(ties * 10, std::size_t{c.width} * c.height) << c.name << ": most pixels are held exactly";
            EXPECT_EQ(differing, 0u) << c.name << (parallel ? " (over the pool)" : "") << ":" << first;
        }
    }
}

TEST_F(CanvasScaleBlit, ATranslucentTexelReadEndsTheDrawing) {
    auto image = noise(16, 16, 3);
    image->pixels[(16 * 9 + 4) * 4 + 3] = std::byte{254};
    std::vector<std::uint8_t> frame(64 * 64 * 4);
    const detail::CanvasBlitFrame target{frame.data(), 64, 64, 64 * 4};
    const detail::CanvasBlitSource source{reinterpret_cast<const std::uint8_t*>(image->pixels.data()), 16, 16, 16 * 4};
    for (const auto filter : {CanvasScaleFilter::Linear, CanvasScaleFilter::Nearest}) {
        for (const bool parallel : {false, true}) {
            EXPECT_FALSE(detail::blitScaledCanvas(target, source, {0, 0, 64, 64}, {0, 0, 64, 64}, filter, parallel));
            // The texel is not under the drawn rectangle: it is not read.
            EXPECT_TRUE(detail::blitScaledCanvas(target, source, {0, 0, 64, 64}, {0, 0, 64, 8}, filter, parallel));
        }
    }
}

} // namespace
} // namespace tovarin::dom_compositor::test
