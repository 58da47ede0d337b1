// The Vulkan source importer over a real Vulkan device (SwiftShader, which exports memory and
// semaphores): an image exported as the broker's back end would, imported into payloads, ended
// before GL used it, and collected once released. GL here cannot open the memory (Mesa has no
// flagged memory-object storage), so the GL-side steps are not reached.

#include "tovarin/webgl/source/GlSourceVulkan.h"
#include "tovarin/webgl/TextureSource.h"

#include <vulkan/vulkan.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace tovarin::webgl {
namespace {

using canvas_cmd::ImageFailure;

// Runs a Vulkan source importer against one image whose memory and acquire semaphore are exported
// as file descriptors from a device the fixture makes itself. SetUp creates the instance and
// device, describes them in source, then calls exportImage to fill backing, consumer, access and
// fence. Tests must register source under kToken before they import. They pass the prepared values
// as they are for a good import, or copy one and change a single field to provoke a refusal.
// TearDown closes the collected descriptors and destroys the Vulkan objects.
class VulkanSource : public ::testing::Test {
protected:
    void SetUp() override {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pApplicationInfo = &app;
        ASSERT_EQ(vkCreateInstance(&instanceInfo, nullptr, &instance), VK_SUCCESS);
        // Room for one device only: with more present the call returns VK_INCOMPLETE, which is
        // positive, so the check accepts anything not negative instead of only VK_SUCCESS.
        std::uint32_t count = 1;
        ASSERT_GE(vkEnumeratePhysicalDevices(instance, &count, &physical), 0);
        ASSERT_EQ(count, 1u);
        VkPhysicalDeviceIDProperties ids{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
        VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties.pNext = &ids;
        vkGetPhysicalDeviceProperties2(physical, &properties);
        // Opaque descriptors can only be imported where device and driver UUIDs both match the
        // exporter's, so the identity carries the two. They are filled through the pNext chain by
        // the call above.
        std::copy(std::begin(ids.deviceUUID), std::end(ids.deviceUUID), source.identity.deviceUUID.begin());
        std::copy(std::begin(ids.driverUUID), std::end(ids.driverUUID), source.identity.driverUUID.begin());

        const float priority = 1.0f;
        // queueFamilyIndex stays zero from the initialiser, so the single queue comes from family
        // 0.
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        const char* extensions[] = {VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME, VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME};
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queue;
        deviceInfo.enabledExtensionCount = 2;
        deviceInfo.ppEnabledExtensionNames = extensions;
        ASSERT_EQ(vkCreateDevice(physical, &deviceInfo, nullptr, &device), VK_SUCCESS);

        // Handles travel as 64-bit integers, and the lookup callback casts the instance back. They
        // stay valid only until TearDown.
        source.instance = reinterpret_cast<std::uint64_t>(instance);
        source.physicalDevice = reinterpret_cast<std::uint64_t>(physical);
        source.device = reinterpret_cast<std::uint64_t>(device);
        source.getInstanceProcAddr = [](std::uint64_t instance, const char* name) {
            return reinterpret_cast<void*>(vkGetInstanceProcAddr(reinterpret_cast<VkInstance>(instance), name));
        };
        // Comes last because it needs the device. A failed assertion inside leaves only that
        // function, but gtest then skips the test body and still runs TearDown.
        exportImage();
    }
    void TearDown() override {
        // The fixture keeps ownership of what it exported: one test imports the same descriptors
        // twice and they are still closed here, so an import must not consume them.
        for (int fd : descriptors) {
            ::close(fd);
        }
        // Null when SetUp stopped early. If only exportImage stopped early, the handles it did not
        // reach are still null, which the destroy and free calls accept. Children go before the
        // device, and the device before the instance.
        if (device != VK_NULL_HANDLE) {
            vkDestroyImage(device, image, nullptr);
            vkFreeMemory(device, memory, nullptr);
            vkDestroySemaphore(device, acquire, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    // An 8×4 RGBA8 image in exportable memory and one exported acquire semaphore.
    void exportImage() {
        VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
        // The handle type has to agree in three places: the image, its memory allocation and the
        // descriptor request further down.
        external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.pNext = &external;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.extent = {8, 4, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ASSERT_EQ(vkCreateImage(device, &info, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements requirements{};
        vkGetImageMemoryRequirements(device, image, &requirements);
        VkExportMemoryAllocateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
        exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocation.pNext = &exportInfo;
        allocation.allocationSize = requirements.size;
        // Takes the lowest memory type the image allows: bits 0110 give index 1. The count is
        // undefined for zero, but Vulkan sets at least one bit.
        allocation.memoryTypeIndex = static_cast<std::uint32_t>(__builtin_ctz(requirements.memoryTypeBits));
        ASSERT_EQ(vkAllocateMemory(device, &allocation, nullptr, &memory), VK_SUCCESS);
        ASSERT_EQ(vkBindImageMemory(device, image, memory, 0), VK_SUCCESS);
        auto memoryFd = reinterpret_cast<PFN_vkGetMemoryFdKHR>(vkGetDeviceProcAddr(device, "vkGetMemoryFdKHR"));
        VkMemoryGetFdInfoKHR fdInfo{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
        fdInfo.memory = memory;
        fdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        int fd = -1;
        ASSERT_EQ(memoryFd(device, &fdInfo, &fd), VK_SUCCESS);
        // Stored at once, so TearDown closes it even if a later assertion fails.
        descriptors.push_back(fd);

        backing.descriptor.width = 8;
        backing.descriptor.height = 4;
        backing.descriptor.format = 1;
        backing.native.memoryFd = fd;
        // Exactly the size the image requires; the refusal test relies on this being the matching
        // value.
        backing.native.allocationSize = requirements.size;
        backing.native.imageUsage = info.usage;
        backing.native.vkFormat = info.format;
        backing.native.memoryTypeIndex = allocation.memoryTypeIndex;
        backing.native.width = 8;
        backing.native.height = 4;

        VkExportSemaphoreCreateInfo semaphoreExport{VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO};
        semaphoreExport.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        semaphoreInfo.pNext = &semaphoreExport;
        ASSERT_EQ(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &acquire), VK_SUCCESS);
        auto semaphoreFd = reinterpret_cast<PFN_vkGetSemaphoreFdKHR>(vkGetDeviceProcAddr(device, "vkGetSemaphoreFdKHR"));
        VkSemaphoreGetFdInfoKHR semaphoreFdInfo{VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
        semaphoreFdInfo.semaphore = acquire;
        semaphoreFdInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
        int acquireFd = -1;
        ASSERT_EQ(semaphoreFd(device, &semaphoreFdInfo, &acquireFd), VK_SUCCESS);
        descriptors.push_back(acquireFd);
        fence.value = 1;
        // Marks a binary semaphore. The fixture itself never signals it; the tests look at handles
        // and bookkeeping only.
        fence.binary = true;
        fence.handle = acquireFd;

        consumer.api = rhi::ConsumerApi::WebGl;
        consumer.usage = canvas_cmd::ImageUsageSampled;
        consumer.deviceToken = kToken;
        access.queueFamilyIndex = VK_QUEUE_FAMILY_EXTERNAL;
        // Equal layouts mean the handover asks for no layout change, and this is the value
        // incomingLayout must report.
        access.oldLayout = access.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }
    // Repeats the token and identity given to registerDevice, so the result of validate depends on
    // the importer's record alone.
    rhi::ConsumerRegistration registration() const {
        rhi::ConsumerRegistration r;
        r.api = rhi::ConsumerApi::WebGl;
        r.realm = 1;
        r.deviceToken = kToken;
        r.producerIdentity = source.identity;
        return r;
    }
    // Cuts the validation part out of the diagnostic: it skips nine characters and stops before
    // the marker. With the marker at 19 the length is 10, which fits "ok token=9". Without a
    // marker the count is huge and substr returns the whole rest, so the comparison shows it.
    std::string validationText() {
        const std::string text = importer.diagnostic();
        return text.substr(9, text.find(" importCalls=") - 9);
    }

    static constexpr std::uint64_t kToken = 9;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkSemaphore acquire = VK_NULL_HANDLE;
    std::vector<int> descriptors;
    VulkanSourceDevice source;
    rhi::ExportedBacking backing;
    rhi::ImageConsumer consumer;
    rhi::NativeAccessState access;
    rhi::NativeFenceExport fence;
    GlSourceVulkan importer;
    std::shared_ptr<SourceTransportCounters> counters = std::make_shared<SourceTransportCounters>();
};

TEST_F(VulkanSource, ImportsEndBeforeGlUsedThemAndAreCollectedOnceReleased) {
    ASSERT_TRUE(importer.registerDevice(kToken, source, counters));
    // Had this call replaced the record, its null counters would have taken the place of those
    // read below.
    EXPECT_FALSE(importer.registerDevice(kToken, source, nullptr)); // the first record stays
    EXPECT_EQ(importer.validate(registration(), source.identity), ImageFailure::None);
    EXPECT_EQ(validationText(), "ok token=9");

    const auto first = importer.import(backing, consumer, kToken, {&fence, 1}, access);
    ASSERT_TRUE(first.has_value()) << importer.diagnostic();
    const auto second = importer.import(backing, consumer, kToken, {&fence, 1}, access);
    ASSERT_TRUE(second.has_value()) << importer.diagnostic();
    EXPECT_EQ(*second, *first + 1);
    EXPECT_EQ(importer.incomingLayout(*first), static_cast<int>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    EXPECT_FALSE(importer.waitsSubmitted(*first));
    // Both payloads are alive together, hence 2 here and 2 × 5 = 10 handles below.
    EXPECT_EQ(counters->sourcePendingAccessHighWater.load(), 2u);
    // Per payload: its memory, its end semaphore, a wait, an acquire copy and the end fence.
    EXPECT_EQ(counters->sourceNativeHandleHighWater.load(), 10u);

    // GL never waited: the producer gets the acquire fence back, and no access state.
    auto ended = importer.end(*first);
    ASSERT_TRUE(ended.has_value());
    ASSERT_EQ(ended->fences.size(), 1u);
    EXPECT_GE(ended->fences[0].handle, 0);
    // A new descriptor, not the one passed in, so the test has to close it as well; it joins the
    // list for TearDown.
    EXPECT_NE(ended->fences[0].handle, fence.handle);
    EXPECT_FALSE(ended->state.valid);
    descriptors.push_back(ended->fences[0].handle);
    // A payload ends once: the second call fails even though the payload has not been released
    // yet.
    const auto again = importer.end(*first);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), ImageFailure::UnknownVersion);

    importer.release(*first);
    // Released without having been ended, which must not keep it from being collected.
    importer.release(*second);
    // Closes the record but does not drop it while payloads remain. Both states give the same
    // error code, so only the text tells them apart: closed before collectReleased, missing after
    // it.
    importer.unregister(kToken);
    EXPECT_EQ(importer.validate(registration(), source.identity), ImageFailure::IncompatibleDevice);
    EXPECT_EQ(validationText(), "registeredDeviceClosed token=9");
    EXPECT_TRUE(importer.hasPayloads(kToken));
    importer.collectReleased(kToken);
    EXPECT_FALSE(importer.hasPayloads(kToken));
    EXPECT_EQ(importer.validate(registration(), source.identity), ImageFailure::IncompatibleDevice);
    EXPECT_EQ(validationText(), "registeredDeviceMissing token=9");
}

// Each case changes one field of an otherwise good import, so the error can be traced to that
// field.
TEST_F(VulkanSource, ExportsThatDoNotMatchTheImageAreRefused) {
    ASSERT_TRUE(importer.registerDevice(kToken, source, counters));
    rhi::ExportedBacking wrong = backing;
    wrong.native.allocationSize += 4096;
    const auto refused = importer.import(wrong, consumer, kToken, {&fence, 1}, access);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ImageFailure::IncompatibleDevice);
    // The marker is eight characters long, so the compared text starts right after it and must run
    // to the end of the diagnostic, with the offered size first and the required one second.
    EXPECT_EQ(importer.diagnostic().substr(importer.diagnostic().find(" import=") + 8),
              "allocationSize=" + std::to_string(wrong.native.allocationSize) +
                  " requirementSize=" + std::to_string(backing.native.allocationSize));
    rhi::NativeFenceExport timeline = fence;
    // The backing is the good one again, so only the fence kind can be refused, and it has its own
    // error code.
    timeline.binary = false;
    const auto badFence = importer.import(backing, consumer, kToken, {&timeline, 1}, access);
    ASSERT_FALSE(badFence.has_value());
    EXPECT_EQ(badFence.error(), ImageFailure::FenceFailed);
    // Nothing was released or collected in this test, so a payload left by either refused import
    // would still show here.
    EXPECT_FALSE(importer.hasPayloads(kToken));
}

} // namespace
} // namespace tovarin::webgl
