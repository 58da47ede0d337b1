// The Vulkan shared-image back end on SwiftShader, which exports both memory and semaphores, so
// images, fences and layouts really cross between the devices. The CPU driver has no DRM render
// node; the match is supplied by the test's platform access and the rest runs on the driver.

#include "SharedImageTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace rhi {
namespace {

using detail::BackendSlot;
using detail::SharedImageBackend;

const detail::SharedImageBackendSpecification& vulkanSpecification() {
    return *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan);
}

using test::thrownText;

WGPUSharedTextureMemoryBeginAccessDescriptor beginDescriptor(bool initialized, std::span<const WGPUSharedFence> fences,
                                                             std::span<const std::uint64_t> values) {
    WGPUSharedTextureMemoryBeginAccessDescriptor descriptor = WGPU_SHARED_TEXTURE_MEMORY_BEGIN_ACCESS_DESCRIPTOR_INIT;
    descriptor.initialized = initialized ? 1 : 0;
    descriptor.fenceCount = fences.size();
    descriptor.fences = fences.data();
    descriptor.signaledValues = values.data();
    return descriptor;
}

wgpu::Texture textureOf(const wgpu::SharedTextureMemory& memory) {
    return wgpu::Texture::acquire(wgpuSharedTextureMemoryCreateTexture(memory.get(), nullptr));
}

constexpr SharedImageDescription PoolImage{64, 32, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment};

class VulkanSharedImages : public ::testing::Test {
protected:
    std::unique_ptr<SharedImageBackend> makeBackend() {
        return detail::createVulkanSharedImageBackend(vulkanSpecification(), devices.guest(), devices.compositor(),
                                                      test::fakeAccess(platform, instance.get()));
    }

    test::DevicePair devices;
    test::TestVulkanInstance instance;
    std::shared_ptr<test::FakePlatform> platform = std::make_shared<test::FakePlatform>();
};

// Without an adapter DRM identity the production path refuses before touching Vulkan, and both
// devices keep working.
TEST_F(VulkanSharedImages, ProductionPathRefusesWithoutAdapterDrmIdentity) {
    EXPECT_EQ(thrownText([&] {
                  (void)detail::createSharedImageBackend(WGPUBackendType_Vulkan, devices.guest(), devices.compositor());
              }),
              "Vulkan shared images require Dawn adapter DRM identity");
    EXPECT_EQ(thrownText([&] {
                  (void)detail::createSharedImageBackend(WGPUBackendType_OpenGL, devices.guest(), devices.compositor());
              }),
              "External shared-image presentation is not implemented for this WebGPU backend");
    EXPECT_EQ(thrownText([&] {
                  (void)detail::createPlatformSharedImageBackend(
                      *detail::sharedImageBackendSpecification(WGPUBackendType_Metal), devices.guest(),
                      devices.compositor());
              }),
              "This target only supports the Vulkan shared-image backend");

    for (const wgpu::Device& device : {devices.guest(), devices.compositor()}) {
        const auto pixels =
            test::clearAndReadBack(*devices.host, device, WGPUTextureFormat_RGBA8Unorm, 4, 4, {0, 1, 0, 1});
        EXPECT_EQ(pixels[1], 255);
    }
}

TEST_F(VulkanSharedImages, CreationRefusesDevicesThatCannotShare) {
    struct Case {
        const char* name;
        std::function<void(test::FakePlatform&)> arrange;
        std::string expected;
    };
    test::TestVulkanInstance otherInstance;
    const Case cases[] = {
        {"other GPU",
         [&](test::FakePlatform& p) { p.nodeOverrides[devices.compositor().get()] = {226, 129}; },
         "Vulkan shared-image DRM mismatch: guest=226:128, compositor=226:129"},
        {"other instance",
         [&](test::FakePlatform& p) { p.instanceOverrides[devices.compositor().get()] = otherInstance.get(); },
         "Vulkan shared images require one borrowed Dawn instance"},
        {"no DRM device", [](test::FakePlatform& p) { p.physicalNode.reset(); },
         "No Vulkan physical device matches DRM render node 226:128"},
        {"other node", [](test::FakePlatform& p) { p.physicalNode = detail::DrmRenderNode{226, 130}; },
         "No Vulkan physical device matches DRM render node 226:128"},
    };
    for (const Case& c : cases) {
        *platform = test::FakePlatform{};
        c.arrange(*platform);
        EXPECT_EQ(thrownText([&] { (void)makeBackend(); }), c.expected) << c.name;
    }
}

// The guest renders known pixels into its import, ends its access with fences; the fences are
// bridged to the compositor, which begins its access after them and reads the same pixels.
TEST_F(VulkanSharedImages, ImagesCrossDevicesWithFencesAndLayouts) {
    auto backend = makeBackend();
    BackendSlot slot = backend->createSlot(PoolImage, "guest image", "compositor image");
    ASSERT_NE(slot.backingId, 0u);
    EXPECT_FALSE(backend->accessState(*slot.backing).valid);

    auto guestTexture = textureOf(slot.guestMemory);
    ASSERT_TRUE(backend->beginAccess(slot, slot.guestMemory, guestTexture, beginDescriptor(false, {}, {})));
    test::clearTexture(devices.guest(), guestTexture, {1, 0.5, 0, 1});
    auto guestEnd = backend->endAccess(slot, slot.guestMemory, guestTexture);
    ASSERT_TRUE(guestEnd) << guestEnd.error();
    ASSERT_FALSE(guestEnd->fences().empty());
    EXPECT_TRUE(guestEnd->initialized());
    const NativeAccessState recorded = backend->accessState(*slot.backing);
    EXPECT_TRUE(recorded.valid);
    EXPECT_EQ(recorded.queueFamilyIndex, VK_QUEUE_FAMILY_EXTERNAL);

    std::vector<wgpu::SharedFence> bridged;
    std::vector<WGPUSharedFence> raw;
    for (WGPUSharedFence fence : guestEnd->fences()) {
        auto moved = backend->bridgeFence(devices.compositor(), wgpu::SharedFence::share(fence));
        ASSERT_TRUE(moved) << moved.error();
        bridged.push_back(*moved);
        raw.push_back(moved->get());
    }
    std::vector<std::uint64_t> values(guestEnd->signaledValues().begin(), guestEnd->signaledValues().end());

    auto compositorTexture = textureOf(slot.compositorMemory);
    ASSERT_TRUE(backend->beginAccess(slot, slot.compositorMemory, compositorTexture, beginDescriptor(true, raw, values)));
    const auto pixels = test::readTexture(*devices.host, devices.compositor(), compositorTexture, 64, 32);
    ASSERT_EQ(pixels.size(), 64u * 32u * 4u);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 255) << i;
        ASSERT_NEAR(pixels[i + 1], 128, 1) << i;
        ASSERT_EQ(pixels[i + 2], 0) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
    auto compositorEnd = backend->endAccess(slot, slot.compositorMemory, compositorTexture);
    ASSERT_TRUE(compositorEnd) << compositorEnd.error();

    // The allocation device is the same physical GPU as the tests' own view of the driver.
    const std::vector<VkPhysicalDevice> physical = instance.physicalDevices();
    ASSERT_EQ(physical.size(), 1u);
    const VulkanDeviceIdentity identity = queryVulkanDeviceIdentity(
        instance.get(), physical[0], reinterpret_cast<void*>(&vkGetInstanceProcAddr));
    EXPECT_EQ(backend->vulkanDeviceIdentity(), identity);
    EXPECT_NE(std::string(identity.deviceName.data()).find("SwiftShader"), std::string::npos);
    EXPECT_EQ(thrownText([&] { (void)queryVulkanDeviceIdentity(instance.get(), nullptr, nullptr); }),
              "Missing Vulkan physical-device query handles");
}

TEST_F(VulkanSharedImages, AllocationFormatsUsageAndNumbering) {
    auto backend = makeBackend();
    struct Refusal {
        SharedImageDescription description;
        std::string expected;
    };
    const Refusal refusals[] = {
        {{16, 16, WGPUTextureFormat_RGBA16Float, WGPUTextureUsage_RenderAttachment},
         "Vulkan shared images require BGRA8Unorm or RGBA8Unorm"},
        {{0, 0, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment},
         "Vulkan format/extent does not support OPAQUE_FD export and import"},
        {{1u << 20, 16, WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_None},
         "Vulkan format/extent does not support OPAQUE_FD export and import"},
    };
    for (const Refusal& refusal : refusals) {
        auto backing = backend->allocateBacking(refusal.description, "unused");
        ASSERT_FALSE(backing);
        EXPECT_EQ(backing.error(), refusal.expected);
        EXPECT_EQ(thrownText([&] { (void)backend->createSlot(refusal.description, "g", "c"); }), refusal.expected);
    }

    // Broker images are always colour attachments, whatever the producer asked for.
    struct Usage {
        SharedImageDescription description;
        std::uint32_t imageUsage;
        std::uint32_t vkFormat;
    };
    const Usage usages[] = {
        {{8, 8, WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_TextureBinding}, 23, 44},
        {{8, 8, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_StorageBinding}, 31, 37},
    };
    for (const Usage& usage : usages) {
        auto backing = backend->allocateBacking(usage.description, "unused");
        ASSERT_TRUE(backing) << backing.error();
        auto exported = backend->exportBacking(**backing);
        ASSERT_TRUE(exported) << exported.error();
        EXPECT_EQ(exported->imageUsage, usage.imageUsage);
        EXPECT_EQ(exported->vkFormat, usage.vkFormat);
        EXPECT_EQ(exported->imageCreateFlags, 8u);
        EXPECT_GE(exported->memoryFd, 0);
        EXPECT_GT(exported->allocationSize, 0u);
        EXPECT_EQ(exported->width, 8u);
        auto imported = backend->importBacking(devices.compositor(), **backing, "broker image");
        EXPECT_TRUE(imported) << imported.error();
    }

    // Pool backings are numbered across every back end of the process.
    BackendSlot first = backend->createSlot(PoolImage, "g", "c");
    auto other = makeBackend();
    BackendSlot second = other->createSlot(PoolImage, "g", "c");
    BackendSlot third = backend->createSlot(PoolImage, "g", "c");
    EXPECT_EQ(second.backingId, first.backingId + 1);
    EXPECT_EQ(third.backingId, first.backingId + 2);
    auto exported = backend->exportBacking(*first.backing);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->imageUsage, 23u);
    BackendSlot sampledOnly =
        backend->createSlot({8, 8, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding}, "g", "c");
    EXPECT_EQ(backend->exportBacking(*sampledOnly.backing)->imageUsage, 7u);
}

TEST_F(VulkanSharedImages, ImportsAndFencesStayOnTheProducersGpuAndInstance) {
    auto backend = makeBackend();
    BackendSlot slot = backend->createSlot(PoolImage, "g", "c");
    auto guestTexture = textureOf(slot.guestMemory);
    ASSERT_TRUE(backend->beginAccess(slot, slot.guestMemory, guestTexture, beginDescriptor(false, {}, {})));
    test::clearTexture(devices.guest(), guestTexture, {0, 0, 1, 1});
    auto end = backend->endAccess(slot, slot.guestMemory, guestTexture);
    ASSERT_TRUE(end && !end->fences().empty());
    const auto fence = wgpu::SharedFence::share(end->fences()[0]);

    EXPECT_EQ(backend->bridgeFence(devices.compositor(), nullptr).error(),
              "Invalid Vulkan shared fence source or destination");

    test::TestVulkanInstance otherInstance;
    platform->instanceOverrides[devices.compositor().get()] = otherInstance.get();
    EXPECT_EQ(backend->importBacking(devices.compositor(), *slot.backing, "x").error(),
              "Vulkan shared image import requires the producer DRM node and Dawn instance");
    EXPECT_EQ(backend->bridgeFence(devices.compositor(), fence).error(),
              "Invalid Vulkan shared fence source or destination");

    *platform = test::FakePlatform{};
    platform->nodeOverrides[devices.compositor().get()] = {226, 129};
    EXPECT_EQ(backend->importBacking(devices.compositor(), *slot.backing, "x").error(),
              "Vulkan shared image import requires the producer DRM node and Dawn instance");
    EXPECT_EQ(backend->bridgeFence(devices.compositor(), fence).error(),
              "Invalid Vulkan shared fence source or destination");
}

// A native guest frame: the guest receives the memory, the layout and a fresh release semaphore;
// its release becomes a compositor fence and the image is recorded in the general layout.
TEST_F(VulkanSharedImages, NativeGuestAccessCarriesLayoutsAndSemaphores) {
    auto backend = makeBackend();
    backend->configureVulkanGuest();
    BackendSlot slot = backend->createSlot(PoolImage, "g", "c");

    EXPECT_EQ(backend->endVulkanAccess(slot).error(), "Vulkan guest has no release semaphore");

    std::optional<GuestVulkanAccess> seen;
    std::vector<int> waits;
    const auto keep = [&](const GuestVulkanAccess& access) {
        seen = access;
        waits.assign(access.waitSemaphoreFds.begin(), access.waitSemaphoreFds.end());
        return true;
    };
    ASSERT_TRUE(backend->beginVulkanAccess(slot, keep, {}, {}));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->layout, 0u);
    EXPECT_TRUE(waits.empty());
    EXPECT_GE(seen->memoryFd, 0);
    EXPECT_GE(seen->releaseSemaphoreFd, 0);
    EXPECT_EQ(seen->createFlags, 8u);
    EXPECT_EQ(seen->usageFlags, 23u);
    EXPECT_GT(seen->allocationSize, 0u);

    auto released = backend->endVulkanAccess(slot);
    ASSERT_TRUE(released) << released.error();
    EXPECT_TRUE(*released);
    const NativeAccessState general = backend->accessState(*slot.backing);
    EXPECT_TRUE(general.valid);
    EXPECT_EQ(general.oldLayout, 1u);
    EXPECT_EQ(general.newLayout, 1u);

    // The next access passes the layout check, waits on the compositor fence in the general layout
    // and gets a new release semaphore.
    const std::span<const wgpu::SharedFence> one(&*released, 1);
    ASSERT_TRUE(backend->beginVulkanAccess(slot, keep, one, std::vector<std::uint64_t>{1}));
    EXPECT_EQ(seen->layout, 1u);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0], 0);
    EXPECT_GE(seen->releaseSemaphoreFd, 0);

    // Refusals: a failing guest, fence and value counts that differ, a non-binary value, and
    // recorded layouts that differ.
    const std::vector<wgpu::SharedFence> two{*released, *released};
    EXPECT_EQ(backend->beginVulkanAccess(slot, keep, two, std::vector<std::uint64_t>{1}).error(),
              "ANGLE requires matching Vulkan release layouts and a binary fence (old=1 new=1 fences=2 values=1)");
    EXPECT_EQ(backend->beginVulkanAccess(slot, keep, one, std::vector<std::uint64_t>{2}).error(),
              "ANGLE requires Vulkan OPAQUE_FD binary return semaphores");
    EXPECT_EQ(backend->beginVulkanAccess(slot, [](const GuestVulkanAccess&) { return false; }, {}, {}).error(),
              "ANGLE Vulkan shared-image import or GPU wait failed");

    backend->storeAccessState(*slot.backing, {false, 0, 2, 0});
    EXPECT_EQ(backend->accessState(*slot.backing).newLayout, 1u);
    backend->storeAccessState(*slot.backing, {true, 0, 2, VK_QUEUE_FAMILY_EXTERNAL});
    EXPECT_EQ(backend->beginVulkanAccess(slot, keep, {}, {}).error(),
              "ANGLE requires matching Vulkan release layouts and a binary fence (old=0 new=2 fences=0 values=0)");
    backend->storeAccessState(*slot.backing, {true, 1, 1, VK_QUEUE_FAMILY_EXTERNAL});
    EXPECT_TRUE(backend->beginVulkanAccess(slot, keep, {}, {}));
}

// A native guest frame really reaches the compositor: the guest clears the image on its own Vulkan
// device and signals its release semaphore; the compositor waits on the imported fence, takes the
// image in the general layout and reads the guest's pixels.
TEST_F(VulkanSharedImages, NativeGuestFrameReachesTheCompositor) {
    auto backend = makeBackend();
    backend->configureVulkanGuest();
    BackendSlot slot = backend->createSlot(PoolImage, "g", "c");

    const auto guest = [&](const GuestVulkanAccess& access) {
        return test::nativeGuestClear(instance, access, 64, 32, VkClearColorValue{{0.0f, 1.0f, 0.0f, 1.0f}});
    };
    auto begun = backend->beginVulkanAccess(slot, guest, {}, {});
    ASSERT_TRUE(begun) << begun.error();
    auto released = backend->endVulkanAccess(slot);
    ASSERT_TRUE(released) << released.error();

    auto texture = textureOf(slot.compositorMemory);
    const WGPUSharedFence fences[] = {released->get()};
    const std::uint64_t values[] = {1};
    auto access = backend->beginAccess(slot, slot.compositorMemory, texture, beginDescriptor(true, fences, values));
    ASSERT_TRUE(access) << access.error();
    const auto pixels = test::readTexture(*devices.host, devices.compositor(), texture, 64, 32);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 0) << i;
        ASSERT_EQ(pixels[i + 1], 255) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
    auto end = backend->endAccess(slot, slot.compositorMemory, texture);
    ASSERT_TRUE(end) << end.error();
    EXPECT_FALSE(end->fences().empty());
}

// The broker reads and stores a backing's state from several threads: every read sees one whole
// stored state, and an invalid store never lands.
TEST_F(VulkanSharedImages, AccessStateIsWholeUnderConcurrentStores) {
    auto backend = makeBackend();
    auto backing = backend->allocateBacking({8, 8, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_None}, "unused");
    ASSERT_TRUE(backing) << backing.error();
    detail::PlatformBacking& shared = **backing;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 2000; ++i) {
                const std::uint32_t layout = 1 + (t + i) % 3;
                backend->storeAccessState(shared, {true, layout, layout, VK_QUEUE_FAMILY_EXTERNAL});
                backend->storeAccessState(shared, {false, 7, 8, 0});
                const NativeAccessState seen = backend->accessState(shared);
                if (!seen.valid || seen.oldLayout != seen.newLayout || seen.oldLayout == 7) {
                    torn = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(torn);
}

// Backings keep the allocation device: the memory stays usable after its back end is gone.
TEST_F(VulkanSharedImages, BackingOutlivesItsBackend) {
    auto backend = makeBackend();
    BackendSlot slot = backend->createSlot(PoolImage, "g", "c");
    backend.reset();

    auto texture = textureOf(slot.guestMemory);
    auto descriptor = beginDescriptor(false, {}, {});
    WGPUSharedTextureMemoryVkImageLayoutBeginState layouts = WGPU_SHARED_TEXTURE_MEMORY_VK_IMAGE_LAYOUT_BEGIN_STATE_INIT;
    descriptor.nextInChain = &layouts.chain;
    ASSERT_EQ(wgpuSharedTextureMemoryBeginAccess(slot.guestMemory.get(), texture.get(), &descriptor),
              WGPUStatus_Success);
    test::clearTexture(devices.guest(), texture, {0, 0, 1, 1});
    const auto pixels = test::readTexture(*devices.host, devices.guest(), texture, 64, 32);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[0], 0);
    WGPUSharedTextureMemoryVkImageLayoutEndState endLayouts = WGPU_SHARED_TEXTURE_MEMORY_VK_IMAGE_LAYOUT_END_STATE_INIT;
    WGPUSharedTextureMemoryEndAccessState end = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
    end.nextInChain = &endLayouts.chain;
    EXPECT_EQ(wgpuSharedTextureMemoryEndAccess(slot.guestMemory.get(), texture.get(), &end), WGPUStatus_Success);
    end.nextInChain = nullptr;
    wgpuSharedTextureMemoryEndAccessStateFreeMembers(end);
}

} // namespace
} // namespace rhi
