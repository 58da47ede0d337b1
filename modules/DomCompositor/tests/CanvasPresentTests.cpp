// A full-window canvas on the X11 shared-memory path (software Vulkan, a private Xvfb): drawn by
// the CPU straight into the segment the window is put from (under the player's controls too, which
// are drawn on the device and read back over it), the window must show the bytes it shows when the
// same frame goes through the swapchain image and its readback, and a read of the image (a frame
// capture, an overlay drawn over it) must see the frame too; without MIT-SHM the driver's surface
// shows the same bytes. Where the canvas beneath the controls and the controls are the last frame's,
// the segment keeps the pixels it showed there; the window must show the image path's bytes then too.

#include "CompositorTestSupport.h"
#include "HostImageTestHooks.h"
#include "WindowTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/HostImage.h"
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"
#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;

// A page background and the canvas over all of the window.
DisplayList canvasPage(std::uint32_t width, std::uint32_t height,
                       const std::shared_ptr<image_loader::DecodedImage>& image, std::uint64_t sequence) {
    DisplayList list;
    list.width = width;
    list.height = height;
    const CssRect all{0, 0, static_cast<double>(width), static_cast<double>(height)};
    list.items.push_back(solid(all, {0.02, 0.024, 0.05, 1}, all));
    DisplayItem canvas = solid(all, {1, 1, 1, 1}, all);
    canvas.kind = DisplayItemKind::RasterCanvas;
    canvas.canvasIdentity = 5;
    list.items.push_back(canvas);
    auto set = std::make_shared<dom_core::CanvasFrameSet>();
    set->acknowledgement = std::make_shared<std::atomic<std::uint64_t>>(0);
    set->sequence = sequence;
    dom_core::CanvasFrameBinding binding;
    binding.canvasId = 5;
    binding.image = image;
    binding.sequence = sequence;
    set->frames.push_back(binding);
    list.canvasFrames = set;
    return list;
}

// The image's pixels as 0xRRGGBB, read through the command buffer's own copy.
std::vector<std::uint32_t> imagePixels(rhi::RenderDevice& device, const rhi::Texture& image) {
    const rhi::Extent2D extent = image.getExtent();
    const std::uint64_t bytes = std::uint64_t{extent.width} * extent.height * 4;
    rhi::Buffer buffer = device.createReadbackBuffer(bytes);
    device.execute([&](rhi::CommandBuffer& commands) { commands.copyImage(image, buffer); });
    const auto* mapped = static_cast<const std::uint8_t*>(buffer.map());
    buffer.invalidate(0, bytes);
    std::vector<std::uint32_t> pixels(std::size_t{extent.width} * extent.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t* p = mapped + i * 4; // BGRA
        pixels[i] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    buffer.unmap();
    return pixels;
}

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        n += a[i] != b[i] ? 1 : 0;
    }
    return n;
}

// The player's own controls over a game, in the window's corner: a translucent rounded button
// with a blurred shadow reaching past it, and a cross drawn over it; `shift` moves it left, `lit`
// lightens the button (under the pointer).
std::vector<DisplayItem> shellControls(std::uint32_t width, double shift, bool lit = false) {
    const CssRect all{0, 0, static_cast<double>(width), 4096};
    const double x = width - 46.0 - shift;
    std::vector<DisplayItem> items;
    DisplayItem shadow = solid({x, 10, 36, 36}, {0, 0, 0, 0.6}, all);
    shadow.kind = DisplayItemKind::BoxShadow;
    shadow.blurRadius = 6;
    shadow.shadowOffset = {2, 3};
    items.push_back(shadow);
    DisplayItem button = solid({x, 10, 36, 36}, lit ? CssColor{0.3, 0.3, 0.34, 0.7} : CssColor{0.1, 0.1, 0.12, 0.7}, all);
    button.radii.horizontal = button.radii.vertical = {8, 8, 8, 8};
    items.push_back(button);
    items.push_back(solid({x + 12, 26, 12, 4}, {0.95, 0.95, 0.95, 1}, all));
    return items;
}

struct Case {
    std::string name;
    std::uint32_t canvasWidth, canvasHeight;
    std::uint32_t windowWidth, windowHeight;
    bool shell = false; // the player's controls drawn over the canvas
    // Frames whose canvas keeps the first frame's pixels beneath the controls, which move and come
    // back, and are lit in the last frame: frame f's controls shifted by shifts[f], kept[f] whether
    // the host frame keeps them.
    std::vector<double> shifts{};
    std::vector<bool> kept{};
    std::size_t readFirstOnly = 0; // with shifts: the one host frame read before its present
};

// `image` with the top-right corner (a third of the rows, half of the columns) of `corner`.
std::shared_ptr<image_loader::DecodedImage> withCorner(std::shared_ptr<image_loader::DecodedImage> image,
                                                       const image_loader::DecodedImage& corner) {
    auto out = std::make_shared<image_loader::DecodedImage>(*image);
    const std::size_t row = std::size_t{out->width} * 4;
    for (std::uint32_t y = 0; y < out->height / 3; ++y) {
        const std::size_t at = y * row + std::size_t{out->width / 2} * 4;
        std::memcpy(reinterpret_cast<std::uint8_t*>(out->pixels.data()) + at,
                    reinterpret_cast<const std::uint8_t*>(corner.pixels.data()) + at, row - std::size_t{out->width / 2} * 4);
    }
    return out;
}

// How a frame reaches the window: through the swapchain image and its readback into the segment,
// written straight into the segment, or (no MIT-SHM) through the driver's own surface.
enum class Way { Image, Host, Surface };

TEST(CanvasPresent, AFullWindowCanvasShowsTheImagePathsPixels) {
    ASSERT_TRUE(rhi::test::ensureDisplay()) << "no X display and no Xvfb";
    Gpu gpu;
    const std::vector<Case> cases{
        {"480x270 to 640x360", 480, 270, 640, 360},
        {"640x480 down to 400x300", 640, 480, 400, 300},
        {"300x150 up to an odd size", 300, 150, 517, 301},
        {"one to one", 320, 200, 320, 200},
        {"480x270 to 640x360 under the player's controls", 480, 270, 640, 360, true},
        {"300x150 up to an odd size under the player's controls", 300, 150, 517, 301, true},
        {"480x270 to 640x360, the canvas beneath the controls unchanged", 480, 270, 640, 360, true,
         {0, 0, 100, 100, 100, 0, 0, 0}, {false, true, false, true, false, false, true, false}, 3},
        {"300x150 up to an odd size, the canvas beneath the controls unchanged", 300, 150, 517, 301, true,
         {0, 0, 100, 100, 100, 0, 0, 0}, {false, true, false, true, false, false, true, false}, 3},
    };
    std::uint32_t seed = 90;
    for (const Case& c : cases) {
        os::Window window = rhi::test::showWindow(static_cast<std::int32_t>(c.windowWidth),
                                                  static_cast<std::int32_t>(c.windowHeight));
        const std::uint32_t xid = window.getNativeData()->window;
        // Two publications, so the second frame is the steady state of a playing game; under the
        // controls a third, where they move.
        std::vector<std::shared_ptr<image_loader::DecodedImage>> frames{
            noise(c.canvasWidth, c.canvasHeight, seed++), noise(c.canvasWidth, c.canvasHeight, seed++)};
        if (c.shell) {
            frames.push_back(noise(c.canvasWidth, c.canvasHeight, seed++));
        }
        for (std::size_t f = 1; f < c.shifts.size(); ++f) {
            if (f >= frames.size()) {
                frames.push_back(noise(c.canvasWidth, c.canvasHeight, seed++));
            }
            frames[f] = withCorner(frames[f], *frames[0]);
        }
        std::vector<std::vector<std::uint32_t>> reference;
        for (const Way way : {Way::Image, Way::Host, Way::Surface}) {
            const bool host = way == Way::Host;
            const char* name = way == Way::Image ? "image" : host ? "host" : "surface";
            rhi::setHostImageWritesForTesting(way != Way::Image);
            // The same choice the swapchain makes when the server offers no MIT-SHM.
            if (way == Way::Surface) {
                ::setenv("TOVARIN_X11_SHM_PRESENT", "0", 1);
            }
            rhi::Swapchain swapchain = gpu.device->createSwapchain(window);
            ::unsetenv("TOVARIN_X11_SHM_PRESENT");
            ASSERT_EQ(swapchain.getPresentationPath(),
                      way == Way::Surface ? rhi::PresentationPath::Surface : rhi::PresentationPath::X11Shm)
                << c.name;
            DomCompositor compositor{*gpu.device};
            compositor.setDamageTracking(true);
            for (std::size_t f = 0; f < frames.size(); ++f) {
                const std::string what = c.name + ", " + name + " frame " + std::to_string(f);
                ASSERT_TRUE(swapchain.acquireNextImage()) << what;
                rhi::Texture& image = swapchain.getCurrentBuffer();
                rhi::CommandBuffer commands = gpu.device->createCommandBuffer();
                commands.begin();
                const double shift = c.shifts.empty() ? (f == 2 ? 100.0 : 0.0) : c.shifts[f];
                const std::vector<DisplayItem> shell =
                    c.shell ? shellControls(c.windowWidth, shift, !c.shifts.empty() && f + 1 == c.shifts.size())
                            : std::vector<DisplayItem>{};
                const auto error = compositor.encode(commands, {0, &image},
                                                     canvasPage(c.windowWidth, c.windowHeight, frames[f], f + 1),
                                                     shell, c.windowWidth, c.windowHeight);
                ASSERT_FALSE(error) << *error;
                if (way != Way::Surface) {
                    EXPECT_TRUE(compositor.latestFrameStats().canvasBlitted) << what;
                }
                EXPECT_EQ(rhi::holdsHostFrame(image), host) << what;
                EXPECT_EQ(compositor.latestFrameStats().shellKept, host && !c.kept.empty() && c.kept[f]) << what;
                gpu.device->execute(commands, true);
                if (way == Way::Image) {
                    reference.push_back(imagePixels(*gpu.device, image));
                }
                // Later host frames are read before their present (as an overlay would draw over
                // them), the first after.
                const bool readFirst = host && (c.shifts.empty() ? f >= 1 : f == c.readFirstOnly);
                std::vector<std::uint32_t> read;
                if (readFirst) {
                    read = imagePixels(*gpu.device, image);
                    EXPECT_FALSE(rhi::holdsHostFrame(image)) << what;
                }
                ASSERT_TRUE(gpu.device->present(swapchain)) << what;
                if (host && !readFirst) {
                    read = imagePixels(*gpu.device, image);
                }
                if (host) {
                    EXPECT_EQ(differing(read, reference[f]), 0u) << what << ": the image";
                }
                std::optional<std::vector<std::uint32_t>> shown;
                const bool same = rhi::test::pumpEventsUntil([&] {
                    shown = rhi::test::readWindowPixels(xid, c.windowWidth, c.windowHeight);
                    return shown && differing(*shown, reference[f]) == 0;
                });
                EXPECT_TRUE(same) << what << ": " << (shown ? differing(*shown, reference[f]) : 0)
                                  << " window pixels differ";
            }
        }
        rhi::setHostImageWritesForTesting(true);
    }
}

} // namespace
} // namespace tovarin::dom_compositor::test
