/*
 * Exercises images from two sides: through WebGPU, where a clear pass paints a texture and a
 * mapped buffer copy brings its pixels back, and through a separate Vulkan device that imports an
 * image's memory and semaphores by file descriptor. The WebGPU helpers submit without waiting and
 * rely on queue order; the readback then pumps the host until its buffer is mapped. The native
 * draw imports, acquires the image, clears it, releases it, signals, and blocks until its queue is
 * idle. Platform lookups are answered from state the test shares and can change between calls.
 * Instance creation and readback throw on failure, while the native draw returns false.
 */
#include "SharedImageTestSupport.h"

#include <stdexcept>
#include <unistd.h>

namespace rhi::test {

TestVulkanInstance::TestVulkanInstance() {
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    // Version 1.1 has the external memory and semaphore base features in core, so no instance
    // extensions are enabled here; the guest device adds just the two descriptor extensions.
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    // A throw here leaves no instance behind, and the destructor does not run for an object whose
    // constructor threw.
    if (vkCreateInstance(&info, nullptr, &instance_) != VK_SUCCESS) {
        throw std::runtime_error("could not create the test Vulkan instance");
    }
}

TestVulkanInstance::~TestVulkanInstance() {
    vkDestroyInstance(instance_, nullptr);
}

std::vector<VkPhysicalDevice> TestVulkanInstance::physicalDevices() const {
    std::uint32_t count = 0;
    // The first call, with a null array, only fetches the count that sizes the vector; the second
    // fills it. With no devices the result is empty, which nativeGuestDraw checks for.
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    return devices;
}

// The lambdas share ownership of `platform`, so a test can change it after this returns and the
// next lookup sees the change. The instance is captured as a plain handle and must outlive the use
// of the returned access.
detail::VulkanPlatformAccess fakeAccess(std::shared_ptr<FakePlatform> platform, VkInstance instance) {
    detail::VulkanPlatformAccess access;
    // Overrides are keyed by the raw device handle, so another wrapper of the same device finds
    // the same entry. A device without an entry gets the common node.
    access.renderNode = [platform](const wgpu::Device& device) {
        const auto found = platform->nodeOverrides.find(device.get());
        return found != platform->nodeOverrides.end() ? found->second : platform->node;
    };
    access.instance = [platform, instance](const wgpu::Device& device) {
        const auto found = platform->instanceOverrides.find(device.get());
        return found != platform->instanceOverrides.end() ? found->second : instance;
    };
    // Functions are looked up on the instance passed to fakeAccess, even for a device that has an
    // entry in instanceOverrides.
    access.instanceProcAddr = [instance](const wgpu::Device&, const char* name) {
        return vkGetInstanceProcAddr(instance, name);
    };
    // The physical device, its extension list and the properties function are ignored: one answer
    // serves them all, and an empty optional stands for no render node.
    access.physicalDeviceRenderNode = [platform](VkPhysicalDevice, const std::vector<std::string>&,
                                                 PFN_vkGetPhysicalDeviceProperties2) { return platform->physicalNode; };
    return access;
}

// The host takes its settings from the path of `state`, which is declared before it. Members are
// destroyed in reverse, so both devices go first, then the host, then the directory.
DevicePair::DevicePair() {
    host = std::make_unique<GpuHost>(hostSettings(state.path()));
    guestDevice = host->createDevice();
    compositorDevice = host->createDevice();
}

// The pass records no draws: the load operation does the clearing and the store operation keeps
// the result. The texture needs render attachment usage.
void clearTexture(const wgpu::Device& device, const wgpu::Texture& texture, WGPUColor colour) {
    auto view = wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr));
    auto encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view.get();
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = colour;
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    auto encoderPass = wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
    // The pass must be ended before the encoder can be finished.
    wgpuRenderPassEncoderEnd(encoderPass.get());
    auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    auto queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(device.get()));
    // Submission takes an array of raw handles; `commands` still owns its reference and drops it
    // on return.
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue.get(), 1, &raw);
}

std::vector<std::uint8_t> readTexture(const GpuHost& host, const wgpu::Device& device, const wgpu::Texture& texture,
                                      std::uint32_t width, std::uint32_t height) {
    // WebGPU wants the rows of a texture-to-buffer copy aligned to 256 bytes, so the row size is
    // rounded up. A width of 100 gives 400 bytes of pixels and a stride of 512; a width of 64
    // gives exactly 256 and gets no padding. The factor 4 fixes the texel size, so the format must
    // use four bytes per texel.
    const std::uint32_t bytesPerRow = ((width * 4 + 255) / 256) * 256;
    WGPUBufferDescriptor bufferInfo = WGPU_BUFFER_DESCRIPTOR_INIT;
    bufferInfo.size = std::uint64_t{bytesPerRow} * height;
    // WebGPU lets a MapRead buffer be combined with CopyDst and no other standard usage, which is
    // why the pixels go through a buffer made just for this.
    bufferInfo.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
    auto buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &bufferInfo));
    auto encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
    WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    source.texture = texture.get();
    WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    destination.buffer = buffer.get();
    destination.layout.bytesPerRow = bytesPerRow;
    destination.layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
    auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    auto queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(device.get()));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue.get(), 1, &raw);

    // Stays empty until the map callback writes through userdata1, so having a value means that
    // mapping has finished, whether it worked or not.
    std::optional<WGPUMapAsyncStatus> status;
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    // In this mode the callback can run while events are being processed, so the host has to be
    // pumped below for the status to arrive.
    callback.mode = WGPUCallbackMode_AllowProcessEvents;
    callback.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata, void*) {
        *static_cast<std::optional<WGPUMapAsyncStatus>*>(userdata) = result;
    };
    callback.userdata1 = &status;
    (void)wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, bufferInfo.size, callback);
    // The status is dereferenced only once the pump has reported success, so a wait that gives up
    // after 20 seconds never reads an empty optional.
    if (!pumpUntil(host, [&] { return status.has_value(); }, std::chrono::seconds(20)) ||
        *status != WGPUMapAsyncStatus_Success) {
        throw std::runtime_error("could not read the texture back");
    }
    const auto* mapped = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, bufferInfo.size));
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t{width} * height * 4);
    // Drops the padding, so the result is tightly packed. For 100 x 2 pixels, row 1 starts at byte
    // 512 of the buffer but lands at byte 400 of the result, which ends up 800 bytes long.
    for (std::uint32_t row = 0; row < height; ++row) {
        pixels.insert(pixels.end(), mapped + std::size_t{row} * bytesPerRow,
                      mapped + std::size_t{row} * bytesPerRow + std::size_t{width} * 4);
    }
    // Unmapping invalidates `mapped`, so the pixels have to be copied out before this.
    wgpuBufferUnmap(buffer.get());
    return pixels;
}

std::vector<std::uint8_t> clearAndReadBack(const GpuHost& host, const wgpu::Device& device,
                                           WGPUTextureFormat format, std::uint32_t width, std::uint32_t height,
                                           WGPUColor colour) {
    WGPUTextureDescriptor info = WGPU_TEXTURE_DESCRIPTOR_INIT;
    info.size = {width, height, 1};
    info.format = format;
    // The clear needs RenderAttachment and the readback needs CopySrc.
    info.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    auto texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &info));
    // The clear is not waited for. The readback submits its copy to the same queue afterwards, so
    // it sees the cleared pixels.
    clearTexture(device, texture, colour);
    return readTexture(host, device, texture, width, height);
}

// The fence feature is returned without being queried, so the answer is meaningful only for a
// device known to lack at least one of the two.
WGPUFeatureName missingSharedImageFeature(const wgpu::Device& device) {
    // The features the Vulkan transport needs: memory first, then fences.
    const auto& vulkan = *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan);
    return wgpuDeviceHasFeature(device.get(), vulkan.memoryFeature) ? vulkan.fenceFeature : vulkan.memoryFeature;
}

// Only exceptions derived from std::exception become text; anything else passes through to the
// caller.
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

} // namespace rhi::test

namespace rhi::test {

namespace {

// What one guest frame makes on its device; destroyed in reverse order.
struct GuestDevice {
    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkSemaphore release = VK_NULL_HANDLE;
    std::vector<VkSemaphore> waits;
    VkCommandPool pool = VK_NULL_HANDLE;
    ~GuestDevice() {
        // Without a device no other handle was created, and waiting on a null device is not
        // allowed. Past this point any handle may still be null after an early return, which the
        // Vulkan destroy and free calls accept.
        if (device == VK_NULL_HANDLE) {
            return;
        }
        // Objects that submitted work still uses must not be destroyed, so the device is drained
        // first.
        vkDeviceWaitIdle(device);
        // Destroying the pool also frees the command buffer allocated from it, which therefore has
        // no field here.
        vkDestroyCommandPool(device, pool, nullptr);
        for (VkSemaphore wait : waits) {
            vkDestroySemaphore(device, wait, nullptr);
        }
        vkDestroySemaphore(device, release, nullptr);
        vkDestroyImage(device, image, nullptr);
        vkFreeMemory(device, memory, nullptr);
        vkDestroyDevice(device, nullptr);
    }
};

// Builds a barrier that changes the layout and moves queue family ownership in one step, for the
// single mip level and layer of a colour image. The same access masks serve both directions,
// because Vulkan ignores the source mask when acquiring ownership and the destination mask when
// releasing it.
VkImageMemoryBarrier barrier(VkImage image, VkImageLayout from, VkImageLayout to, std::uint32_t srcFamily,
                             std::uint32_t dstFamily) {
    VkImageMemoryBarrier result{};
    result.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    result.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    result.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    result.oldLayout = from;
    result.newLayout = to;
    result.srcQueueFamilyIndex = srcFamily;
    result.dstQueueFamilyIndex = dstFamily;
    result.image = image;
    result.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return result;
}

// Imports a duplicate of `fd` into a fresh semaphore.
bool importSemaphore(VkDevice device, PFN_vkImportSemaphoreFdKHR import, int fd, VkSemaphore& semaphore) {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    // The handle goes straight into the caller's GuestDevice field, so its destructor also cleans
    // up when the import below fails.
    if (vkCreateSemaphore(device, &info, nullptr, &semaphore) != VK_SUCCESS) {
        return false;
    }
    // A successful import hands the descriptor to the driver, while a failed one leaves it with
    // the caller, hence the close below. Duplicating it keeps the descriptor in the access usable
    // by its owner. Flags of 0 make the import permanent.
    VkImportSemaphoreFdInfoKHR importInfo{
        VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR,  nullptr,  semaphore, 0,
        VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, ::dup(fd)};
    if (import(device, &importInfo) != VK_SUCCESS) {
        ::close(importInfo.fd);
        return false;
    }
    return true;
}

} // namespace

bool nativeGuestDraw(const TestVulkanInstance& instance, const GuestVulkanAccess& access, VkFormat vkFormat,
                     std::uint32_t width, std::uint32_t height, VkClearColorValue colour) {
    // The first physical device is used. Opaque descriptors can be imported only by the same
    // device and driver that exported them, so this must be the one behind the WebGPU side.
    const auto physical = instance.physicalDevices();
    if (physical.empty()) {
        return false;
    }
    // Declared before anything is created, so each early return below releases what exists so far.
    GuestDevice guest;
    const float priority = 1.0f;
    // One queue of family 0. The command pool, the queue lookup and both barriers use the same
    // index, so a change here must be made in all of them.
    VkDeviceQueueCreateInfo queueInfo{
        VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    const char* extensions[] = {VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME,
                                VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME};
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 2;
    deviceInfo.ppEnabledExtensionNames = extensions;
    if (vkCreateDevice(physical[0], &deviceInfo, nullptr, &guest.device) != VK_SUCCESS) {
        return false;
    }
    // Extension functions are fetched from the device rather than linked; a null result ends the
    // draw before any descriptor is duplicated.
    const auto importSemaphoreFd = reinterpret_cast<PFN_vkImportSemaphoreFdKHR>(
        vkGetDeviceProcAddr(guest.device, "vkImportSemaphoreFdKHR"));
    if (importSemaphoreFd == nullptr) {
        return false;
    }

    // The handle type has to match the one used in the memory import below.
    VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, nullptr,
                                             VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.pNext = &external;
    // Memory shared through an opaque descriptor holds the same image only if both sides create it
    // with matching parameters, so the flags and usage come from the access. The usage must
    // include transfer destination for the clear.
    imageInfo.flags = access.createFlags;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = vkFormat;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = access.usageFlags;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // New images cannot start in the exporter's layout; the acquire barrier names the real one
    // later.
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(guest.device, &imageInfo, nullptr, &guest.image) != VK_SUCCESS) {
        return false;
    }
    // The back end of a configured guest allocates from the lowest type the image allows; so does
    // the guest. The import takes over a duplicate of the descriptor.
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(guest.device, guest.image, &requirements);
    std::uint32_t typeIndex = 0;
    // With memoryTypeBits 0b1100, bits 0 and 1 are skipped and the index becomes 2. The bound of
    // 32 keeps the shift within the width of the mask.
    while (typeIndex < 32 && (requirements.memoryTypeBits & (1u << typeIndex)) == 0) {
        ++typeIndex;
    }
    VkImportMemoryFdInfoKHR import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, nullptr,
                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, ::dup(access.memoryFd)};
    // The allocation chains to the dedicated info, which chains to the import. Dedicated memory
    // belongs to this one image, so it is bound at offset 0.
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, &import,
                                            guest.image, VK_NULL_HANDLE};
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated,
                                      access.allocationSize, typeIndex};
    // The descriptor changes hands only on success, so on failure the duplicate is closed here.
    if (vkAllocateMemory(guest.device, &allocateInfo, nullptr, &guest.memory) != VK_SUCCESS) {
        ::close(import.fd);
        return false;
    }
    if (vkBindImageMemory(guest.device, guest.image, guest.memory, 0) != VK_SUCCESS) {
        return false;
    }
    if (!importSemaphore(guest.device, importSemaphoreFd, access.releaseSemaphoreFd, guest.release)) {
        return false;
    }
    for (const int fd : access.waitSemaphoreFds) {
        // The null slot is added first so that the semaphore belongs to `guest` from its creation,
        // even if its import then fails.
        guest.waits.push_back(VK_NULL_HANDLE);
        if (!importSemaphore(guest.device, importSemaphoreFd, fd, guest.waits.back())) {
            return false;
        }
    }

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    if (vkCreateCommandPool(guest.device, &poolInfo, nullptr, &guest.pool) != VK_SUCCESS) {
        return false;
    }
    VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                            guest.pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(guest.device, &commandInfo, &commands) != VK_SUCCESS) {
        return false;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkBeginCommandBuffer(commands, &begin);
    // Takes the image over from the external family, starting from the layout the access reports.
    // Both the layout and the families must match what the other side released.
    const VkImageMemoryBarrier acquire =
        barrier(guest.image, static_cast<VkImageLayout>(access.layout), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_QUEUE_FAMILY_EXTERNAL, 0);
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &acquire);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(commands, guest.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
    // Gives the image back in the general layout. The next user has to acquire it from the
    // external family with that as its old layout.
    const VkImageMemoryBarrier release = barrier(guest.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                 VK_IMAGE_LAYOUT_GENERAL, 0, VK_QUEUE_FAMILY_EXTERNAL);
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &release);
    // The recording commands return nothing, so errors from recording are reported here.
    if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
        return false;
    }
    // One stage mask per wait semaphore. Using all commands, the source stage of the acquire
    // barrier, keeps the layout change from starting before the waits are met. With no waits both
    // arrays are empty and the count is 0.
    const std::vector<VkPipelineStageFlags> stages(guest.waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(guest.device, 0, 0, &queue);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = static_cast<std::uint32_t>(guest.waits.size());
    submit.pWaitSemaphores = guest.waits.data();
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // The signal comes after the whole batch, so a waiter on the release semaphore finds the image
    // already cleared and released.
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &guest.release;
    // Waiting for the queue means that true reports a finished clear, not merely a submitted one.
    // If the submission fails, the wait is skipped.
    return vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS &&
           vkQueueWaitIdle(queue) == VK_SUCCESS;
}

bool nativeGuestClear(const TestVulkanInstance& instance, const GuestVulkanAccess& access, std::uint32_t width,
                      std::uint32_t height, VkClearColorValue colour) {
    // Refuses before any Vulkan object is created, so a rejected access is left untouched.
    if (!access.waitSemaphoreFds.empty()) {
        return false;
    }
    return nativeGuestDraw(instance, access, VK_FORMAT_R8G8B8A8_UNORM, width, height, colour);
}

} // namespace rhi::test
