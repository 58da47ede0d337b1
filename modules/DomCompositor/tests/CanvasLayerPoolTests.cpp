// Canvas layers fed by shared images on SwiftShader: a guest frame presented through a pool is
// copied into its canvas's own layer and drawn for that canvas only.

#include "CompositorTestSupport.h"
#include "SharedImagePoolTestSupport.h"
#include "rhi/CommandBuffer.h"

#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;

// A guest texture from the pool is cleared to green, presented, and consumed as a frame of canvas
// 5, which the compositor copies into that canvas's layer. A page twice the pool's width then
// shows canvas 5 on the left and canvas 6 on the right, so a layer used for the wrong canvas would
// turn the right half green. The lease on the presented frame is held until the page has been
// rendered and read back.
TEST(CanvasLayerPool, SharedImageFramesAreDrawnInTheirOwnCanvasLayer) {
    rhi::test::PoolDevices pool;
    rhi::test::ErrorLog errors;
    rhi::SharedImagePoolDescriptor descriptor = rhi::test::poolDescriptor(3, WGPUTextureFormat_BGRA8Unorm);
    descriptor.sessionId = 1;
    std::unique_ptr<rhi::SharedImagePool> images = pool.makePool(descriptor, errors.sink());
    ASSERT_TRUE(images);
    DomCompositor compositor(*pool.devices.compositorDevice);

    // Runs one guest turn on a slot: acquire its texture, draw, then end the access, which yields
    // the frame to present. The drawing has to lie between the two calls.
    const auto present = [&](std::uint32_t slot, std::uint64_t frame, WGPUColor colour) {
        wgpu::Texture texture = images->acquireGuestTexture(slot, frame);
        EXPECT_TRUE(texture);
        rhi::test::clearTexture(pool.devices.guest(), texture, colour);
        std::optional<rhi::PresentedFrame> presented = images->endGuestAccess(slot, frame, true);
        EXPECT_TRUE(presented);
        return std::move(*presented);
    };
    // Canvas 5 takes a frame; canvas 6 has none and shows the page.
    rhi::PresentedFrame frame = present(0, 1, {0, 1, 0, 1});
    // Declared outside the callback so that the lease outlives the recording of the copy.
    std::optional<rhi::CompositorFrameLease> lease;
    pool.devices.compositorDevice->execute([&](rhi::CommandBuffer& commands) {
        auto consumed = compositor.consumeCanvasFrame(5, std::move(frame), commands, CanvasLayerAlpha::Opaque);
        ASSERT_TRUE(consumed) << consumed.error();
        lease.emplace(std::move(*consumed));
    });
    DisplayList list;
    list.width = 2 * rhi::test::PoolWidth;
    list.height = rhi::test::PoolHeight;
    list.items.push_back(solid({0, 0, list.width, list.height}, {1, 1, 1, 1}, {0, 0, list.width, list.height}));
    for (std::uint64_t identity : {5, 6}) {
        DisplayItem canvas = solid({identity == 5 ? 0.0 : double(rhi::test::PoolWidth), 0, double(rhi::test::PoolWidth),
                                    double(rhi::test::PoolHeight)},
                                   {1, 1, 1, 1}, {0, 0, list.width, list.height});
        canvas.kind = DisplayItemKind::Canvas;
        canvas.canvasIdentity = identity;
        list.items.push_back(canvas);
    }
    const Rendered out = render(compositor, *pool.devices.compositorDevice, list, 2 * rhi::test::PoolWidth,
                                rhi::test::PoolHeight);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.pixel(10, 10), 0x00ff00ffu);
    // Canvas 6 was given no frame, so the white page shows through.
    EXPECT_EQ(out.pixel(rhi::test::PoolWidth + 10, 10), 0xffffffffu);
    EXPECT_TRUE(lease->release());
    EXPECT_TRUE(errors.messages().empty());
}

} // namespace
} // namespace tovarin::dom_compositor::test
