// The CPU drawing of a scaled canvas against the render device's sampler (software Vulkan): a
// canvas drawn by the compositor's GPU passes over a page background, and the same canvas drawn by
// the CPU blit into that frame, must agree in every byte, across scales up and down, sizes, odd
// offsets, frames the canvas overhangs and the one-to-one (nearest) case.

#include "Canvas/CanvasScaleBlit.h"
#include "CompositorTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;
using detail::CanvasScaleFilter;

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
DisplayList canvasPage(const Case& c, const std::shared_ptr<image_loader::DecodedImage>& image) {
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
    return list;
}

Rendered sampled(DomCompositor& compositor, Gpu& gpu, const Case& c,
                 const std::shared_ptr<image_loader::DecodedImage>& image) {
    return render(compositor, *gpu.device, canvasPage(c, image), c.frameWidth, c.frameHeight,
                  rhi::PixelFormat::BGRA8_UNorm);
}

// Where a pixel centre's texel coordinate falls on a half of the driver's 1/256-texel steps (within
// single precision's error), the driver's interpolation rounding picks the step.
bool tie(std::int64_t p, std::int64_t origin, std::uint32_t extent, std::uint32_t texels) {
    const double s = (static_cast<double>(p - origin) + 0.5) / extent * texels * 256.0;
    return std::abs(s - std::floor(s) - 0.5) < std::max(0.002, s * 2e-7);
}

// Pixels of two RGBA frames of the case that differ: by more than one in a channel at a tie, by
// anything elsewhere.
std::size_t differing(const Case& c, const Rendered& a, const Rendered& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); i += 4) {
        const std::size_t p = i / 4;
        const auto x = static_cast<std::int64_t>(p % c.frameWidth);
        const auto y = static_cast<std::int64_t>(p / c.frameWidth);
        const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
        const bool atTie = inside && c.filter == CanvasScaleFilter::Linear &&
                           (tie(x, c.x, c.width, c.canvasWidth) || tie(y, c.y, c.height, c.canvasHeight));
        int worst = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            worst = std::max(worst, std::abs(int{a.rgba[i + k]} - int{b.rgba[i + k]}));
        }
        n += worst > (atTie ? 1 : 0) ? 1 : 0;
    }
    return n + (a.rgba.size() == b.rgba.size() ? 0 : 1);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"960x540 to 1280x720", 960, 540, 1280, 720, 0, 0, 1280, 720, CanvasScaleFilter::Linear},
        {"960x540 to 1920x1080", 960, 540, 1920, 1080, 0, 0, 1920, 1080, CanvasScaleFilter::Linear},
        {"300x150 up at an odd offset", 300, 150, 360, 240, 13, 7, 317, 203, CanvasScaleFilter::Linear},
        {"640x480 down at an odd offset", 640, 480, 320, 180, 3, 11, 301, 157, CanvasScaleFilter::Linear},
        {"7x5 far up", 7, 5, 160, 100, 9, 3, 123, 77, CanvasScaleFilter::Linear},
        {"one texel", 1, 1, 64, 32, 5, 5, 33, 17, CanvasScaleFilter::Linear},
        {"wider than tall, stretched", 200, 20, 256, 256, 1, 1, 251, 249, CanvasScaleFilter::Linear},
        {"overhanging the frame", 320, 200, 256, 160, -17, -9, 300, 190, CanvasScaleFilter::Linear},
        {"one to one at an odd offset", 101, 67, 160, 100, 5, 9, 101, 67, CanvasScaleFilter::Nearest},
        {"one to one, filtered", 960, 540, 960, 540, 0, 0, 960, 540, CanvasScaleFilter::Linear},
        {"one to one, filtered, overhanging", 101, 67, 160, 100, -5, 41, 101, 67, CanvasScaleFilter::Linear},
    };
    return all;
}

TEST_F(CanvasScaleBlit, EveryByteMatchesTheSampler) {
    DomCompositor compositor{*gpu_->device};
    std::uint32_t seed = 1;
    for (const Case& c : cases()) {
        const auto image = noise(c.canvasWidth, c.canvasHeight, seed++);
        const Rendered gpu = sampled(compositor, *gpu_, c, image);
        ASSERT_FALSE(gpu.error) << c.name << ": " << *gpu.error;
        // Narrow and wide kernels, in one thread and over the pool.
        for (const auto& [wide, parallel] : {std::pair{false, false}, std::pair{false, true}, std::pair{true, false},
                                            std::pair{true, true}}) {
            detail::setCanvasScaleWideKernelsForTesting(wide);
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
            // At a tie a channel may be off by one; everywhere else every byte is the same.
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
                for (const auto& [ours, theirs] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 0}, std::pair{3, 3}}) {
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
            EXPECT_EQ(differing, 0u) << c.name << (parallel ? " (over the pool)" : "") << (wide ? " (wide)" : "")
                                     << ":" << first;
        }
        detail::setCanvasScaleWideKernelsForTesting(true);
    }
}

// Into a BGRA8 target a swapchain image could be (copies may write it, as damage tracking needs).
Rendered drawn(DomCompositor& compositor, Gpu& gpu, const DisplayList& list, std::uint32_t width, std::uint32_t height,
               rhi::PixelFormat format = rhi::PixelFormat::BGRA8_UNorm, std::span<const DisplayItem> shell = {}) {
    rhi::Texture target = gpu.device->createTexture2D(
        {width, height}, format, 1, 0,
        rhi::ImageUsage::RenderTarget | rhi::ImageUsage::TransferSrc | rhi::ImageUsage::TransferDst |
            rhi::ImageUsage::Sampled);
    Rendered out;
    gpu.device->execute([&](rhi::CommandBuffer& commands) {
        out.error = shell.empty() ? compositor.encode(commands, RenderTargetView{0, &target}, list)
                                  : compositor.encode(commands, RenderTargetView{0, &target}, list, shell, list.width,
                                                      list.height);
    });
    out.width = width;
    out.height = height;
    out.rgba = readTarget(*gpu.device, target);
    return out;
}

// The compositor with damage tracking on the software device: a frame whose change is covered by
// the canvas (one over the whole frame, first drawn or published again) is drawn by the CPU blit,
// with the sampler's pixels; an item over the canvas, a translucent texel, a rounded corner, half
// opacity, a clip inside the canvas or an RGBA target keep the sampler.
TEST_F(CanvasScaleBlit, TheCompositorBlitsAChangedCanvasWithTheSamplersPixels) {
    DomCompositor blitting{*gpu_->device};
    DomCompositor sampling{*gpu_->device};
    blitting.setDamageTracking(true);
    sampling.setDamageTracking(true);
    sampling.setCanvasBlitForTesting(false);
    std::uint32_t seed = 40;
    for (const Case& c : cases()) {
        for (int publication = 1; publication <= 2; ++publication) {
            DisplayList page = canvasPage(c, noise(c.canvasWidth, c.canvasHeight, seed++));
            auto set = std::make_shared<dom_core::CanvasFrameSet>(*page.canvasFrames);
            set->sequence = publication;
            set->frames[0].sequence = publication;
            page.canvasFrames = set;
            const Rendered ours = drawn(blitting, *gpu_, page, c.frameWidth, c.frameHeight,
                                         rhi::PixelFormat::BGRA8_UNorm);
            const bool blitted = blitting.latestFrameStats().canvasBlitted;
            const Rendered theirs = drawn(sampling, *gpu_, page, c.frameWidth, c.frameHeight,
                                           rhi::PixelFormat::BGRA8_UNorm);
            ASSERT_FALSE(ours.error) << *ours.error;
            ASSERT_FALSE(theirs.error) << *theirs.error;
            EXPECT_FALSE(sampling.latestFrameStats().canvasBlitted);
            EXPECT_EQ(differing(c, ours, theirs), 0u) << c.name << " publication " << publication;
            // A first frame changes everything: only a canvas over all of it is blitted. Published
            // again, a canvas inside the frame changes a rectangle two pixels wider than itself (the
            // margin of an antialiased edge), which an unscaled one draws nothing of: it is blitted
            // too, a scaled one sampled.
            const bool covers = c.x <= 0 && c.y <= 0 && c.x + c.width >= c.frameWidth && c.y + c.height >= c.frameHeight;
            const bool unscaled = c.width == c.canvasWidth && c.height == c.canvasHeight;
            EXPECT_EQ(blitted, covers || (publication == 2 && unscaled))
                << c.name << " publication " << publication;
        }
    }

    // Published again beside another change, an unscaled canvas inside the frame keeps the sampler's
    // pixels in its margin too: an item under the margin recoloured (one around the canvas, and a
    // pixel by the frame's corner, whose change lies inside the canvas's own), the canvas moved.
    const Case inside{"one to one by the corner", 101, 67, 160, 100, 1, 1, 101, 67,
                      CanvasScaleFilter::Nearest};
    const std::vector<std::pair<std::string, CssRect>> under{{"around the canvas", {-1, -1, 104, 70}},
                                                             {"by the corner", {0, 0, 1, 1}},
                                                             {"none: the canvas moved", {}}};
    for (const auto& [name, rect] : under) {
        DomCompositor blitted{*gpu_->device};
        DomCompositor reference{*gpu_->device};
        blitted.setDamageTracking(true);
        reference.setDamageTracking(true);
        reference.setCanvasBlitForTesting(false);
        for (int publication = 1; publication <= 2; ++publication) {
            DisplayList page =
                canvasPage(inside, noise(inside.canvasWidth, inside.canvasHeight, 90 + publication));
            if (rect.width > 0)
                page.items.insert(
                    page.items.begin() + 1,
                    solid(rect, {0.2, 0.6, publication == 1 ? 0.3 : 0.9, 1}, page.items[0].clip));
            else if (publication == 2)
                page.items[1].bounds.x += 1;
            auto set = std::make_shared<dom_core::CanvasFrameSet>(*page.canvasFrames);
            set->sequence = set->frames[0].sequence = publication;
            page.canvasFrames = set;
            const Rendered ours = drawn(blitted, *gpu_, page, inside.frameWidth, inside.frameHeight);
            const Rendered theirs = drawn(reference, *gpu_, page, inside.frameWidth, inside.frameHeight);
            EXPECT_EQ(ours.rgba, theirs.rgba) << name << " publication " << publication;
        }
    }

    const Case c = cases()[0];
    const std::vector<std::pair<std::string, std::function<void(DisplayList&)>>> kept{
        {"an item over the canvas", [&](DisplayList& l) { l.items.push_back(solid({5, 5, 10, 10}, {1, 0, 0, 1}, l.items[0].clip)); }},
        {"a translucent texel", [&](DisplayList& l) {
             auto image = std::make_shared<image_loader::DecodedImage>(*l.canvasFrames->frames[0].image);
             image->pixels[3] = std::byte{128};
             auto set = std::make_shared<dom_core::CanvasFrameSet>(*l.canvasFrames);
             set->frames[0].image = image;
             l.canvasFrames = set;
         }},
        {"a rounded corner", [](DisplayList& l) { l.items[1].radii.horizontal = l.items[1].radii.vertical = {8, 8, 8, 8}; }},
        {"half opacity", [](DisplayList& l) { l.items[1].opacity = 0.5; }},
        {"a clip inside the canvas", [](DisplayList& l) { l.items[1].clip = {0, 0, 600, 400}; }},
    };
    for (const auto& [name, change] : kept) {
        DomCompositor fresh{*gpu_->device};
        DomCompositor reference{*gpu_->device};
        fresh.setDamageTracking(true);
        reference.setDamageTracking(true);
        reference.setCanvasBlitForTesting(false);
        DisplayList page = canvasPage(c, noise(c.canvasWidth, c.canvasHeight, 7));
        change(page);
        const Rendered ours = drawn(fresh, *gpu_, page, c.frameWidth, c.frameHeight, rhi::PixelFormat::BGRA8_UNorm);
        EXPECT_FALSE(fresh.latestFrameStats().canvasBlitted) << name;
        const Rendered theirs =
            drawn(reference, *gpu_, page, c.frameWidth, c.frameHeight, rhi::PixelFormat::BGRA8_UNorm);
        EXPECT_EQ(ours.rgba, theirs.rgba) << name;
    }
    // The shell's items (a menu, a badge) are drawn over a blitted canvas as over a sampled one.
    {
        DomCompositor blitted{*gpu_->device};
        DomCompositor reference{*gpu_->device};
        blitted.setDamageTracking(true);
        reference.setDamageTracking(true);
        reference.setCanvasBlitForTesting(false);
        const CssRect all{0, 0, 1280, 720};
        std::vector<DisplayItem> shell{solid({20, 30, 200, 40}, {0.2, 0.8, 0.3, 0.6}, all),
                                       solid({1000, 600, 64, 64}, {1, 1, 1, 1}, all)};
        shell[0].radii.horizontal = shell[0].radii.vertical = {6, 6, 6, 6};
        for (int publication = 1; publication <= 2; ++publication) {
            const DisplayList page = canvasPage(c, noise(c.canvasWidth, c.canvasHeight, 20 + publication));
            const Rendered ours = drawn(blitted, *gpu_, page, 1280, 720, rhi::PixelFormat::BGRA8_UNorm, shell);
            EXPECT_TRUE(blitted.latestFrameStats().canvasBlitted) << "with shell items";
            const Rendered theirs = drawn(reference, *gpu_, page, 1280, 720, rhi::PixelFormat::BGRA8_UNorm, shell);
            EXPECT_EQ(differing(c, ours, theirs), 0u) << "with shell items, publication " << publication;
        }
    }
    DomCompositor rgba{*gpu_->device};
    rgba.setDamageTracking(true);
    (void)drawn(rgba, *gpu_, canvasPage(c, noise(c.canvasWidth, c.canvasHeight, 8)), c.frameWidth,
                 c.frameHeight, rhi::PixelFormat::RGBA8_UNorm);
    EXPECT_FALSE(rgba.latestFrameStats().canvasBlitted) << "an RGBA target";
}

// A canvas the CPU blit draws is not written to its texture; the first frame that samples it
// writes what changed since the publication the texture holds, through the publications skipped.
TEST_F(CanvasScaleBlit, ABlittedCanvasReachesItsTextureOnlyWhenAFrameSamplesIt) {
    const Case c = cases()[0];
    const CssRect a{40, 30, 100, 60};
    const CssRect b{400, 300, 50, 20};
    std::vector<std::shared_ptr<image_loader::DecodedImage>> images{noise(c.canvasWidth, c.canvasHeight, 60)};
    for (const CssRect& r : {a, b}) {
        auto next = std::make_shared<image_loader::DecodedImage>(*images.back());
        const auto changed = noise(c.canvasWidth, c.canvasHeight, 61 + static_cast<std::uint32_t>(images.size()));
        for (auto y = static_cast<std::size_t>(r.y); y < static_cast<std::size_t>(r.y + r.height); ++y) {
            const std::size_t at = (y * c.canvasWidth + static_cast<std::size_t>(r.x)) * 4;
            std::memcpy(&next->pixels[at], &changed->pixels[at], static_cast<std::size_t>(r.width) * 4);
        }
        images.push_back(next);
    }
    const auto damage = [](const CssRect& r) {
        return dom_core::CanvasDamageSince{0, static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y),
                                           static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)};
    };
    // Publication n shows images[n - 1]; its damage is the rectangle changed since n - 1, and,
    // for the third, the union of both since the first.
    const auto page = [&](int publication, bool covered) {
        DisplayList list = canvasPage(c, images[static_cast<std::size_t>(publication - 1)]);
        auto set = std::make_shared<dom_core::CanvasFrameSet>(*list.canvasFrames);
        set->sequence = static_cast<std::uint64_t>(publication);
        dom_core::CanvasFrameBinding& binding = set->frames[0];
        binding.sequence = static_cast<std::uint64_t>(publication);
        if (publication > 1) {
            const dom_core::CanvasDamageSince since = damage(publication == 2 ? a : b);
            binding.damaged = true;
            binding.damageBase = static_cast<std::uint64_t>(publication - 1);
            std::tie(binding.damageX, binding.damageY, binding.damageWidth, binding.damageHeight) =
                std::tuple{since.x, since.y, since.width, since.height};
        }
        if (publication == 3) {
            binding.earlierDamage[0] = {1, 40, 30, 410, 290};
            binding.earlierDamageCount = 1;
        }
        list.canvasFrames = set;
        if (covered) {
            list.items.push_back(solid({5, 5, 10, 10}, {1, 0, 0, 1}, list.items[0].clip));
        }
        return list;
    };
    DomCompositor blitting{*gpu_->device};
    DomCompositor sampling{*gpu_->device};
    blitting.setDamageTracking(true);
    sampling.setDamageTracking(true);
    sampling.setCanvasBlitForTesting(false);
    for (const int publication : {1, 2}) {
        const Rendered ours = drawn(blitting, *gpu_, page(publication, false), c.frameWidth, c.frameHeight);
        const Rendered theirs = drawn(sampling, *gpu_, page(publication, false), c.frameWidth, c.frameHeight);
        ASSERT_TRUE(blitting.latestFrameStats().canvasBlitted) << publication;
        EXPECT_EQ(blitting.latestFrameStats().canvasRasterUploads, 0u) << publication;
        EXPECT_EQ(blitting.latestFrameStats().canvasRasterUploadBytes, 0u) << publication;
        EXPECT_EQ(sampling.latestFrameStats().canvasRasterUploads, 1u) << publication;
        EXPECT_EQ(differing(c, ours, theirs), 0u) << publication;
    }
    // An item over the canvas: the sampler draws the third publication from the texture, which
    // still holds none of them.
    const Rendered ours = drawn(blitting, *gpu_, page(3, true), c.frameWidth, c.frameHeight);
    const Rendered theirs = drawn(sampling, *gpu_, page(3, true), c.frameWidth, c.frameHeight);
    const DomCompositorFrameStats& stats = blitting.latestFrameStats();
    EXPECT_FALSE(stats.canvasBlitted);
    EXPECT_EQ(stats.canvasRasterUploads, 1u);
    EXPECT_EQ(stats.canvasRasterPartialUploads, 0u) << "the texture held no publication: written whole";
    EXPECT_EQ(ours.rgba, theirs.rgba);

    // Blitted again, then sampled: only the rectangle changed since the publication it holds.
    DomCompositor again{*gpu_->device};
    again.setDamageTracking(true);
    (void)drawn(again, *gpu_, page(1, true), c.frameWidth, c.frameHeight);
    EXPECT_EQ(again.latestFrameStats().canvasRasterUploads, 1u);
    (void)drawn(again, *gpu_, page(2, false), c.frameWidth, c.frameHeight);
    EXPECT_TRUE(again.latestFrameStats().canvasBlitted);
    EXPECT_EQ(again.latestFrameStats().canvasRasterUploads, 0u);
    const Rendered later = drawn(again, *gpu_, page(3, true), c.frameWidth, c.frameHeight);
    EXPECT_EQ(again.latestFrameStats().canvasRasterPartialUploads, 1u);
    EXPECT_EQ(again.latestFrameStats().canvasRasterUploadBytes, 410u * 290u * 4u);
    EXPECT_EQ(later.rgba, theirs.rgba);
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
    // One to one, the texel at column 4 of row 9: filtered taps also read the column right of the
    // drawn rectangle and the row below it; narrow and wide kernels answer alike.
    struct OneToOne {
        detail::CanvasBlitRect area;
        CanvasScaleFilter filter;
        bool opaque;
    };
    const OneToOne oneToOne[] = {
        {{0, 0, 16, 9}, CanvasScaleFilter::Linear, false},
        {{0, 0, 16, 9}, CanvasScaleFilter::Nearest, true},
        {{0, 0, 4, 16}, CanvasScaleFilter::Linear, false},
        {{0, 0, 4, 16}, CanvasScaleFilter::Nearest, true},
        {{0, 0, 16, 8}, CanvasScaleFilter::Linear, true},
        {{0, 10, 16, 16}, CanvasScaleFilter::Linear, true},
        {{4, 9, 5, 10}, CanvasScaleFilter::Nearest, false},
    };
    for (const OneToOne& c : oneToOne) {
        for (const bool wide : {false, true}) {
            detail::setCanvasScaleWideKernelsForTesting(wide);
            for (const bool parallel : {false, true}) {
                EXPECT_EQ(
                    detail::blitScaledCanvas(target, source, {0, 0, 16, 16}, c.area, c.filter, parallel),
                    c.opaque)
                    << c.area.x0 << "," << c.area.y0 << " to " << c.area.x1 << "," << c.area.y1
                    << (wide ? " wide" : "") << (parallel ? " over the pool" : "");
            }
        }
    }
    detail::setCanvasScaleWideKernelsForTesting(true);
}

} // namespace
} // namespace tovarin::dom_compositor::test
