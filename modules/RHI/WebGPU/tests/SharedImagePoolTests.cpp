// The shared-image pool on SwiftShader: guest frames rendered on one WebGPU device (or on a native
// Vulkan device of the test's own) really reach the compositor device through pool images and their
// fences. The CPU driver has no DRM render node, so the back end gets the match from the test's
// platform access; everything else runs on the driver.

#include "GpuWaitBoundsTesting.h"
#include "SharedImagePoolTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace rhi {
namespace {

using detail::SharedImageSlotState;
using test::allPixels;
using test::PoolHeight;
using test::PoolWidth;
using test::thrownText;

class SharedImagePoolTest : public ::testing::Test {
protected:
    std::unique_ptr<SharedImagePool>
    makePool(const SharedImagePoolDescriptor& descriptor = test::poolDescriptor()) {
        return pool.makePool(descriptor, errors.sink());
    }
    // Renders `colour` into a fresh lease of `slot` and ends it.
    std::optional<PresentedFrame> renderFrame(SharedImagePool& target, std::uint32_t slot,
                                              std::uint64_t frame, WGPUColor colour, bool submitted = true) {
        wgpu::Texture texture = target.acquireGuestTexture(slot, frame);
        EXPECT_TRUE(texture) << "slot " << slot << " frame " << frame;
        if (!texture) {
            return std::nullopt;
        }
        test::clearTexture(pool.devices.guest(), texture, colour);
        return target.endGuestAccess(slot, frame, submitted);
    }
    std::vector<std::uint8_t> readLease(const CompositorFrameLease& lease) {
        return test::readTexture(*pool.devices.host, pool.devices.compositor(), lease.texture(), PoolWidth,
                                 PoolHeight);
    }

    test::PoolDevices pool;
    test::ErrorLog errors;
};

TEST_F(SharedImagePoolTest, ConstructionRefusesBadArrangementsAndDescriptors) {
    const wgpu::Device guest = pool.devices.guest();
    const wgpu::Device compositor = pool.devices.compositor();
    struct Case {
        const char* name;
        wgpu::Device guest;
        wgpu::Device compositor;
        wgpu::BackendType type;
        std::function<void(SharedImagePoolDescriptor&)> change;
        std::string expected;
    };
    const std::string vulkanGuest = "Vulkan GL guests require Vulkan BGRA8Unorm shared images";
    const std::string distinct = "Shared images require two distinct WebGPU devices";
    const std::string sameDevice = "Same-device presentation requires one WebGPU device and no native guest";
    const std::string invalid = "Shared-image pool descriptor is invalid";
    const auto bgraGuest = [](SharedImagePoolDescriptor& d) {
        d.vulkanGuest = true;
        d.image.format = WGPUTextureFormat_BGRA8Unorm;
    };
    const Case cases[] = {
        {"D3D11 and Vulkan guest", nullptr, nullptr, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.d3d11Guest = d.vulkanGuest = true; }, vulkanGuest},
        {"Vulkan guest on RGBA", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.vulkanGuest = true; }, vulkanGuest},
        {"Vulkan guest on OpenGL ES", guest, compositor, WGPUBackendType_OpenGLES, bgraGuest, vulkanGuest},
        {"Vulkan guest without device", guest, nullptr, WGPUBackendType_Vulkan, bgraGuest, distinct},
        {"Vulkan guest on one device", guest, compositor, WGPUBackendType_Vulkan,
         [&](SharedImagePoolDescriptor& d) {
             bgraGuest(d);
             d.sameDevice = true;
         },
         sameDevice},
        {"no guest device", nullptr, compositor, WGPUBackendType_Vulkan, {}, distinct},
        {"one device twice", guest, guest, WGPUBackendType_Vulkan, {}, distinct},
        {"same device asked for two", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.sameDevice = true; }, sameDevice},
        {"one slot", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.slotCount = 1; }, invalid},
        {"no session", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.sessionId = 0; }, invalid},
        {"no width", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.image.width = 0; }, invalid},
        {"no height", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.image.height = 0; }, invalid},
        {"no usage", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.image.usage = WGPUTextureUsage_None; }, invalid},
        {"D3D11 guest", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.d3d11Guest = true; },
         "D3D11 shared-image access requires the D3D12 backend"},
        {"format the back end cannot share", guest, compositor, WGPUBackendType_Vulkan,
         [](SharedImagePoolDescriptor& d) { d.image.format = WGPUTextureFormat_RGBA16Float; },
         "Vulkan shared images require BGRA8Unorm or RGBA8Unorm"},
    };
    const std::uint64_t before = makePool()->poolId();
    for (const Case& c : cases) {
        SharedImagePoolDescriptor descriptor = test::poolDescriptor();
        if (c.change) {
            c.change(descriptor);
        }
        EXPECT_EQ(thrownText([&] {
                      SharedImagePool refused(c.guest, c.compositor, c.type, descriptor, errors.sink(),
                                              pool.backendFactory());
                  }),
                  c.expected)
            << c.name;
    }
    // Every attempt, refused ones included, takes a pool number; nothing was reported.
    EXPECT_EQ(makePool()->poolId(), before + std::size(cases) + 1);
    EXPECT_TRUE(errors.messages().empty());
}

// The host's factory checks that both devices are its own before the pool's construction; on these
// drivers the production back end then refuses for want of a DRM identity, and the devices live on.
TEST_F(SharedImagePoolTest, HostFactoryChecksDevicesAndRefusesWithoutDrmIdentity) {
    const GpuHost& host = *pool.devices.host;
    test::TemporaryDirectory otherState;
    GpuHost otherHost(test::hostSettings(otherState.path()));
    auto foreign = otherHost.createDevice();
    struct Case {
        const char* name;
        wgpu::Device guest;
        wgpu::Device compositor;
        std::string expected;
    };
    const Case cases[] = {
        {"no devices", nullptr, pool.devices.compositor(), "Shared-image devices are required"},
        {"foreign guest", foreign->getWGPUDevice(), pool.devices.compositor(),
         "Shared-image devices must belong to this GpuHost"},
        {"foreign compositor", pool.devices.guest(), foreign->getWGPUDevice(),
         "Shared-image devices must belong to this GpuHost"},
        {"production back end", pool.devices.guest(), pool.devices.compositor(),
         "Vulkan shared images require Dawn adapter DRM identity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrownText([&] {
                      (void)host.createSharedImagePool(c.guest, c.compositor, test::poolDescriptor(),
                                                       errors.sink());
                  }),
                  c.expected)
            << c.name;
    }
    for (const wgpu::Device& device : {pool.devices.guest(), pool.devices.compositor()}) {
        WGPUTextureDescriptor info = WGPU_TEXTURE_DESCRIPTOR_INIT;
        info.size = {PoolWidth, PoolHeight, 1};
        info.format = WGPUTextureFormat_RGBA8Unorm;
        info.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        auto plain = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &info));
        test::clearTexture(device, plain, {0, 0, 1, 1});
        EXPECT_TRUE(
            allPixels(test::readTexture(host, device, plain, PoolWidth, PoolHeight), {0, 0, 255, 255}));
    }
}

// The main road: frames rendered on the guest device are read on the compositor device, and each
// slot goes round guest -> presented -> compositor -> guest with its fences.
TEST_F(SharedImagePoolTest, GuestFramesReachTheCompositorAndSlotsComeBack) {
    auto target = makePool();
    EXPECT_EQ(target->slotCount(), 3u);
    EXPECT_EQ(target->sessionId(), 41u);
    EXPECT_EQ(target->transport(), SharedImageTransport::Vulkan);
    EXPECT_EQ(target->backingId(1), target->backingId(0) + 1);
    EXPECT_EQ(target->backingId(3), 0u);
    EXPECT_FALSE(target->d3d11AdapterLuid());
    int nativeDevice = 0;
    EXPECT_EQ(target->acquireGuestD3D11Texture(0, 1, &nativeDevice), nullptr);
    EXPECT_FALSE(target->acquireGuestVulkanImage(0, 1, [](const GuestVulkanAccess&) { return true; }));
    EXPECT_FALSE(target->vulkanDeviceIdentity().empty());

    const struct {
        std::uint64_t frame;
        WGPUColor colour;
        std::array<std::uint8_t, 4> expected;
    } frames[] = {
        {1, {1, 0, 0, 1}, {255, 0, 0, 255}},
        {2, {0, 1, 0, 1}, {0, 255, 0, 255}},
        {3, {0, 0, 1, 1}, {0, 0, 255, 255}},
    };
    for (const auto& f : frames) {
        wgpu::Texture texture = target->acquireGuestTexture(0, f.frame);
        ASSERT_TRUE(texture) << f.frame;
        // A slot already leased is refused without harm.
        EXPECT_FALSE(target->acquireGuestTexture(0, f.frame + 100));
        test::clearTexture(pool.devices.guest(), texture, f.colour);
        std::optional<PresentedFrame> presented = target->endGuestAccess(0, f.frame, true);
        ASSERT_TRUE(presented) << f.frame;
        EXPECT_TRUE(presented->valid());
        EXPECT_EQ(presented->sessionId(), 41u);
        EXPECT_EQ(presented->poolId(), target->poolId());
        EXPECT_EQ(presented->backingId(), target->backingId(0));
        EXPECT_EQ(presented->slot(), 0u);
        EXPECT_EQ(presented->frame(), f.frame);
        EXPECT_GE(presented->fenceCount(), 1u);
        EXPECT_EQ(presented->transport(), SharedImageTransport::Vulkan);
        EXPECT_EQ(presented->image().width, PoolWidth);
        EXPECT_EQ(target->slotSnapshotForTesting(0).state, SharedImageSlotState::Presented);
        presented->setGuestFrameSequence(f.frame * 10);

        auto lease = consumePresentedFrame(std::move(*presented));
        ASSERT_TRUE(lease) << lease.error();
        EXPECT_TRUE(*lease);
        EXPECT_EQ(lease->guestFrameSequence(), f.frame * 10);
        EXPECT_EQ(lease->frame(), f.frame);
        EXPECT_EQ(target->slotSnapshotForTesting(0).state, SharedImageSlotState::CompositorHeld);
        EXPECT_TRUE(allPixels(readLease(*lease), f.expected)) << f.frame;
        EXPECT_TRUE(lease->release());

        const auto snapshot = target->slotSnapshotForTesting(0);
        EXPECT_EQ(snapshot.state, SharedImageSlotState::Available);
        EXPECT_TRUE(snapshot.initialized);
        EXPECT_GE(snapshot.returnFenceCount, 1u);
    }
    EXPECT_TRUE(errors.messages().empty());
}

// One device may be guest and compositor at once; frames still go through the shared images.
TEST_F(SharedImagePoolTest, SameDevicePoolPresentsThroughOneDevice) {
    SharedImagePoolDescriptor descriptor = test::poolDescriptor(2);
    descriptor.sameDevice = true;
    SharedImagePool target(pool.devices.guest(), pool.devices.guest(), WGPUBackendType_Vulkan, descriptor,
                           errors.sink(), pool.backendFactory());
    wgpu::Texture texture = target.acquireGuestTexture(0, 1);
    ASSERT_TRUE(texture);
    test::clearTexture(pool.devices.guest(), texture, {1, 0, 1, 1});
    auto presented = target.endGuestAccess(0, 1, true);
    ASSERT_TRUE(presented);
    auto lease = consumePresentedFrame(std::move(*presented));
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_TRUE(allPixels(
        test::readTexture(*pool.devices.host, pool.devices.guest(), lease->texture(), PoolWidth, PoolHeight),
        {255, 0, 255, 255}));
    EXPECT_TRUE(lease->release());
    EXPECT_TRUE(errors.messages().empty());
}

// A frame ended without submitting stays with the guest, which waits on its own fences next time
// and still finds its pixels.
TEST_F(SharedImagePoolTest, UnsubmittedFrameReturnsToTheGuest) {
    auto target = makePool();
    EXPECT_FALSE(renderFrame(*target, 1, 1, {1, 1, 0, 1}, false));
    auto snapshot = target->slotSnapshotForTesting(1);
    EXPECT_EQ(snapshot.state, SharedImageSlotState::Available);
    EXPECT_GE(snapshot.returnFenceCount, 1u);
    EXPECT_EQ(snapshot.presentFenceCount, 0u);

    wgpu::Texture texture = target->acquireGuestTexture(1, 2);
    ASSERT_TRUE(texture);
    EXPECT_EQ(target->slotSnapshotForTesting(1).returnFenceCount, 0u);
    auto presented = target->endGuestAccess(1, 2, true);
    ASSERT_TRUE(presented);
    auto lease = consumePresentedFrame(std::move(*presented));
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_TRUE(allPixels(readLease(*lease), {255, 255, 0, 255}));
    EXPECT_TRUE(errors.messages().empty());
}

// Each misuse revokes the pool, releases every slot and reports exactly once; later misuse is quiet.
TEST_F(SharedImagePoolTest, FailuresRevokeThePoolAndReportOnce) {
    struct Case {
        const char* name;
        std::function<void(SharedImagePool&)> misuse;
        std::string expected;
    };
    const Case cases[] = {
        {"end with another frame",
         [](SharedImagePool& p) {
             ASSERT_TRUE(p.acquireGuestTexture(0, 1));
             EXPECT_FALSE(p.endGuestAccess(0, 2, true));
         },
         "Shared-image guest lease is stale or has already ended"},
        {"end without a lease", [](SharedImagePool& p) { EXPECT_FALSE(p.endGuestAccess(1, 1, false)); },
         "Shared-image guest lease is stale or has already ended"},
        {"D3D11 end of a WebGPU lease",
         [](SharedImagePool& p) {
             ASSERT_TRUE(p.acquireGuestTexture(0, 1));
             EXPECT_FALSE(p.endGuestD3D11Access(0, 1, true));
             EXPECT_FALSE(p.endGuestVulkanAccess(0, 1, true)); // quiet: already revoked
         },
         "D3D11 shared-image guest lease is stale or has already ended"},
        {"Vulkan end of a WebGPU lease",
         [](SharedImagePool& p) {
             ASSERT_TRUE(p.acquireGuestTexture(0, 1));
             EXPECT_FALSE(p.endGuestVulkanAccess(0, 1, true));
         },
         "Vulkan shared-image guest lease is stale or has already ended"},
        {"acquire past the last slot", [](SharedImagePool& p) { EXPECT_FALSE(p.acquireGuestTexture(3, 1)); },
         "Shared-image guest lease is unavailable"},
        {"end past the last slot", [](SharedImagePool& p) { EXPECT_FALSE(p.endGuestAccess(3, 1, true)); },
         "Shared-image guest lease has been revoked"},
    };
    for (const Case& c : cases) {
        test::ErrorLog log;
        auto target = pool.makePool(test::poolDescriptor(), log.sink());
        auto presented = renderFrame(*target, 2, 7, {1, 0, 1, 1});
        ASSERT_TRUE(presented) << c.name;
        c.misuse(*target);
        EXPECT_TRUE(target->revoked()) << c.name;
        EXPECT_FALSE(target->retired()) << c.name;
        EXPECT_FALSE(presented->valid()) << c.name;
        for (std::uint32_t slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(target->slotSnapshotForTesting(slot).state, SharedImageSlotState::Released) << c.name;
        }
        // Quiet afterwards: a second bad end, an acquire and the frame's own discard.
        EXPECT_FALSE(target->endGuestAccess(0, 99, true));
        EXPECT_FALSE(target->acquireGuestTexture(0, 8));
        presented.reset();
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.expected}) << c.name;
    }
}

// Retiring stops new leases, turns open ones back instead of presenting them, and leaves frames
// already presented to finish; the pool object may go while they do.
TEST_F(SharedImagePoolTest, RetiredPoolFinishesFramesInFlight) {
    auto target = makePool();
    auto inFlight = renderFrame(*target, 0, 1, {0, 1, 1, 1});
    ASSERT_TRUE(inFlight);
    ASSERT_TRUE(target->acquireGuestTexture(1, 2));

    target->retire();
    EXPECT_TRUE(target->retired());
    EXPECT_FALSE(target->acquireGuestTexture(2, 3));
    EXPECT_FALSE(target->waitForGuestAvailability({}));
    EXPECT_FALSE(target->endGuestAccess(1, 2, true));
    EXPECT_EQ(target->slotSnapshotForTesting(1).state, SharedImageSlotState::Available);

    // The pool object goes; the frame keeps its image alive and is consumed as usual.
    target.reset();
    ASSERT_TRUE(inFlight->valid());
    auto lease = consumePresentedFrame(std::move(*inFlight));
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_TRUE(allPixels(readLease(*lease), {0, 255, 255, 255}));
    EXPECT_TRUE(lease->release());
    EXPECT_TRUE(errors.messages().empty());
}

// The availability wait, from a second thread: woken by a slot coming back, by a stop request and by
// revocation.
TEST_F(SharedImagePoolTest, AvailabilityWaitWakesOnFreeSlotStopAndRevocation) {
    auto target = makePool(test::poolDescriptor(2));
    const auto occupy = [&](std::uint64_t frame) {
        ASSERT_TRUE(target->acquireGuestTexture(0, frame));
        ASSERT_TRUE(target->acquireGuestTexture(1, frame));
    };
    occupy(1);

    std::atomic<int> result{-1};
    std::jthread waiter(
        [&](std::stop_token stop) { result = target->waitForGuestAvailability(stop) ? 1 : 0; });
    EXPECT_EQ(result.load(), -1); // nothing is free, so it cannot have returned
    EXPECT_FALSE(target->endGuestAccess(1, 1, false));
    waiter.join();
    EXPECT_EQ(result.load(), 1);

    ASSERT_TRUE(target->acquireGuestTexture(1, 2));
    std::jthread stopped(
        [&](std::stop_token stop) { result = target->waitForGuestAvailability(stop) ? 1 : 0; });
    stopped.request_stop();
    stopped.join();
    EXPECT_EQ(result.load(), 0);

    std::jthread revoked(
        [&](std::stop_token stop) { result = target->waitForGuestAvailability(stop) ? 1 : 0; });
    target->revoke();
    revoked.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(target->waitForGuestAvailability({}));
    EXPECT_TRUE(errors.messages().empty()); // revoking by hand reports nothing
}

// A consumer that never gives its slots back holds the wait no longer than its bound.
TEST_F(SharedImagePoolTest, AvailabilityWaitEndsAtItsBound) {
    auto target = makePool(test::poolDescriptor(2));
    ASSERT_TRUE(target->acquireGuestTexture(0, 1));
    ASSERT_TRUE(target->acquireGuestTexture(1, 1));
    setGpuWaitBoundForTesting(GpuWait::sharedImageSlot, std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    const bool available = target->waitForGuestAvailability({});
    const auto waited = std::chrono::steady_clock::now() - start;
    setGpuWaitBoundForTesting(GpuWait::sharedImageSlot, std::chrono::nanoseconds(0));
    EXPECT_FALSE(available);
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(target->endGuestAccess(1, 1, false));
    EXPECT_TRUE(target->waitForGuestAvailability({})) << "the pool is still usable after a wait ran out";
}

// A guest thread and a compositor thread run frames through three slots at once; every frame the
// compositor reads carries the guest's colour for it.
TEST_F(SharedImagePoolTest, GuestAndCompositorThreadsShareTheRing) {
    auto target = makePool();
    constexpr std::uint64_t FrameCount = 24;
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<PresentedFrame> queue;
    bool guestDone = false;

    const auto colourOf = [](std::uint64_t frame) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(frame * 10),
                                           static_cast<std::uint8_t>(255 - frame),
                                           static_cast<std::uint8_t>(frame % 2 ? 255 : 0), 255};
    };
    std::jthread guest([&] {
        for (std::uint64_t frame = 1; frame <= FrameCount; ++frame) {
            if (!target->waitForGuestAvailability({})) {
                break;
            }
            std::optional<PresentedFrame> presented;
            for (std::uint32_t slot = 0; slot < target->slotCount() && !presented; ++slot) {
                if (wgpu::Texture texture = target->acquireGuestTexture(slot, frame)) {
                    const auto c = colourOf(frame);
                    test::clearTexture(pool.devices.guest(), texture,
                                       {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1});
                    presented = target->endGuestAccess(slot, frame, true);
                }
            }
            if (!presented) {
                break;
            }
            std::lock_guard lock(queueMutex);
            queue.push_back(std::move(*presented));
            queueChanged.notify_all();
        }
        std::lock_guard lock(queueMutex);
        guestDone = true;
        queueChanged.notify_all();
    });

    std::vector<std::uint64_t> seen;
    std::vector<std::uint64_t> wrong;
    std::jthread compositor([&] {
        for (;;) {
            std::unique_lock lock(queueMutex);
            queueChanged.wait(lock, [&] { return !queue.empty() || guestDone; });
            if (queue.empty()) {
                return;
            }
            PresentedFrame frame = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            const std::uint64_t number = frame.frame();
            auto lease = consumePresentedFrame(std::move(frame));
            if (!lease) {
                return;
            }
            const auto pixels = readLease(*lease);
            if (!allPixels(pixels, colourOf(number))) {
                wrong.push_back(number);
            }
            seen.push_back(number);
            (void)lease->release();
        }
    });
    guest.join();
    compositor.join();
    EXPECT_EQ(seen.size(), FrameCount);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " frames with other pixels";
    EXPECT_TRUE(errors.messages().empty()) << errors.messages().front();
}

// A GL guest on Vulkan: the first lease of a fresh slot is primed on the guest device, the guest
// waits on that fence, renders on its own Vulkan device and hands its release semaphore on.
TEST_F(SharedImagePoolTest, VulkanGuestFramesReachTheCompositor) {
    SharedImagePoolDescriptor descriptor = test::poolDescriptor(3, WGPUTextureFormat_BGRA8Unorm);
    descriptor.vulkanGuest = true;
    auto target = makePool(descriptor);
    EXPECT_FALSE(target->acquireGuestTexture(0, 1));
    EXPECT_FALSE(target->endGuestAccess(0, 1, true));

    std::size_t waits = 0;
    const auto render = [&](VkClearColorValue colour) {
        return [&, colour](const GuestVulkanAccess& access) {
            waits = access.waitSemaphoreFds.size();
            return test::nativeGuestRender(pool.instance, access, VK_FORMAT_B8G8R8A8_UNORM, colour);
        };
    };
    // BGRA images read back in B, G, R, A byte order.
    const struct {
        std::uint64_t frame;
        VkClearColorValue colour;
        std::array<std::uint8_t, 4> expected;
    } frames[] = {
        {1, {{1.0f, 0.0f, 0.0f, 1.0f}}, {0, 0, 255, 255}},
        {2, {{0.0f, 0.0f, 1.0f, 1.0f}}, {255, 0, 0, 255}},
    };
    for (const auto& f : frames) {
        ASSERT_TRUE(target->acquireGuestVulkanImage(0, f.frame, render(f.colour)))
            << errors.messages().size();
        // The primed access of a fresh slot used nothing, so the library gave it nothing to wait on;
        // from then on the guest waits on the compositor's fence.
        if (f.frame > 1) {
            EXPECT_EQ(waits, 1u);
        }
        EXPECT_FALSE(target->acquireGuestVulkanImage(0, f.frame, render(f.colour)));
        auto presented = target->endGuestVulkanAccess(0, f.frame, true);
        ASSERT_TRUE(presented) << (errors.messages().empty() ? "" : errors.messages().front());
        EXPECT_EQ(presented->fenceCount(), 1u);
        auto lease = consumePresentedFrame(std::move(*presented));
        ASSERT_TRUE(lease) << lease.error();
        EXPECT_TRUE(allPixels(readLease(*lease), f.expected)) << f.frame;
        EXPECT_TRUE(lease->release());
    }

    // Not presenting leaves exactly the guest's release fence, and wakes a waiter.
    ASSERT_TRUE(target->acquireGuestVulkanImage(1, 3, render({{0, 1, 0, 1}})));
    ASSERT_TRUE(target->acquireGuestVulkanImage(2, 3, render({{0, 1, 0, 1}})));
    ASSERT_TRUE(target->acquireGuestVulkanImage(0, 3, render({{0, 1, 0, 1}})));
    std::atomic<int> woke{-1};
    std::jthread waiter([&](std::stop_token stop) { woke = target->waitForGuestAvailability(stop) ? 1 : 0; });
    EXPECT_FALSE(target->endGuestVulkanAccess(1, 3, false));
    waiter.join();
    EXPECT_EQ(woke.load(), 1);
    auto snapshot = target->slotSnapshotForTesting(1);
    EXPECT_EQ(snapshot.state, SharedImageSlotState::Available);
    EXPECT_EQ(snapshot.returnFenceValues, std::vector<std::uint64_t>{1});

    // Retired: the end frees the slot instead of presenting; the release fence is what the guest
    // waits on next.
    target->retire();
    EXPECT_FALSE(target->endGuestVulkanAccess(2, 3, true));
    snapshot = target->slotSnapshotForTesting(2);
    EXPECT_EQ(snapshot.state, SharedImageSlotState::Available);
    EXPECT_EQ(snapshot.returnFenceValues, std::vector<std::uint64_t>{1});
    EXPECT_EQ(snapshot.presentFenceCount, 0u);
    EXPECT_TRUE(errors.messages().empty());

    // A stale end revokes and reports once; out of range and revoked ends are quiet.
    EXPECT_FALSE(target->endGuestVulkanAccess(0, 4, true));
    EXPECT_FALSE(target->endGuestVulkanAccess(0, 3, true));
    EXPECT_FALSE(target->endGuestVulkanAccess(9, 3, true));
    EXPECT_TRUE(target->revoked());
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Vulkan shared-image guest lease is stale or has already ended"});
}

// A guest that cannot take the image fails the pool with the back end's text.
TEST_F(SharedImagePoolTest, VulkanGuestThatRefusesTheImageFailsThePool) {
    SharedImagePoolDescriptor descriptor = test::poolDescriptor(2, WGPUTextureFormat_BGRA8Unorm);
    descriptor.vulkanGuest = true;
    auto target = makePool(descriptor);
    EXPECT_FALSE(target->acquireGuestVulkanImage(0, 1, [](const GuestVulkanAccess&) { return false; }));
    EXPECT_TRUE(target->revoked());
    EXPECT_FALSE(target->acquireGuestVulkanImage(1, 1, [](const GuestVulkanAccess&) { return true; }));
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"ANGLE Vulkan shared-image import or GPU wait failed"});
}

// Revoking with every kind of token outstanding leaves nothing behind once the tokens are gone: no
// descriptor of shared memory or semaphores stays open.
TEST_F(SharedImagePoolTest, TeardownWithImagesInFlightLeaksNothing) {
    // The library frees imported memory once its device has moved past the work that used it, so
    // both devices do (and finish) some work of their own before each count.
    const auto settle = [&] {
        for (const wgpu::Device& device : {pool.devices.guest(), pool.devices.compositor()}) {
            WGPUTextureDescriptor info = WGPU_TEXTURE_DESCRIPTOR_INIT;
            info.size = {4, 4, 1};
            info.format = WGPUTextureFormat_RGBA8Unorm;
            info.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
            auto texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &info));
            test::clearTexture(device, texture, {0, 0, 1, 1});
            (void)test::readTexture(*pool.devices.host, device, texture, 4, 4);
        }
        return test::openDescriptorCount();
    };
    const std::size_t baseline = settle();

    for (const bool revoke : {true, false}) {
        auto target = makePool();
        auto presented = renderFrame(*target, 0, 1, {1, 0, 0, 1});
        auto consumed = renderFrame(*target, 1, 1, {0, 1, 0, 1});
        ASSERT_TRUE(presented && consumed);
        std::optional<CompositorFrameLease> lease;
        {
            auto consumedLease = consumePresentedFrame(std::move(*consumed));
            ASSERT_TRUE(consumedLease) << consumedLease.error();
            lease.emplace(std::move(*consumedLease));
        }
        wgpu::Texture held = target->acquireGuestTexture(2, 1);
        ASSERT_TRUE(held);
        EXPECT_GT(test::openDescriptorCount(), baseline);
        if (revoke) {
            target->revoke();
            EXPECT_FALSE(presented->valid());
            // The images were destroyed: neither the guest's texture nor the lease's reads or
            // writes anything any more.
            test::LogCapture log;
            test::clearTexture(pool.devices.guest(), held, {1, 1, 1, 1});
            (void)test::readTexture(*pool.devices.host, pool.devices.compositor(), lease->texture(),
                                    PoolWidth, PoolHeight);
            // The library names each texture by its slot's label.
            const std::string guestText =
                fmt::format("Destroyed texture [Texture \"Guest shared image {}:2\"]", target->poolId());
            const std::string compositorText =
                fmt::format("Destroyed texture [Texture \"Compositor shared image {}:1\"]", target->poolId());
            EXPECT_TRUE(test::pumpUntil(*pool.devices.host, [&] {
                return log.count(spdlog::level::err, guestText) == 1 &&
                       log.count(spdlog::level::err, compositorText) == 1;
            })) << log.count("uncaptured error");
            EXPECT_FALSE(lease->release());
        }
        target.reset();
        EXPECT_GT(test::openDescriptorCount(), baseline);
        presented.reset();
        lease.reset();
        held.reset();
        // Deferred frees can need a few rounds of device work; a leak never comes back down.
        std::size_t open = settle();
        for (int round = 0; round < 20 && open != baseline; ++round) open = settle();
        EXPECT_EQ(open, baseline) << (revoke ? "revoked" : "retired");
    }
    EXPECT_TRUE(errors.messages().empty());
}

} // namespace
} // namespace rhi
