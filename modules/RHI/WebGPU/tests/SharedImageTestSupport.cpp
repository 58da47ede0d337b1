#include "SharedImageTestSupport.h"

#include <stdexcept>

namespace rhi::test {

TestVulkanInstance::TestVulkanInstance() {
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    if (vkCreateInstance(&info, nullptr, &instance_) != VK_SUCCESS) {
        throw std::runtime_error("could not create the test Vulkan instance");
    }
}

TestVulkanInstance::~TestVulkanInstance() {
    vkDestroyInstance(instance_, nullptr);
}

std::vector<VkPhysicalDevice> TestVulkanInstance::physicalDevices() const {
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    return devices;
}

detail::VulkanPlatformAccess fakeAccess(std::shared_ptr<FakePlatform> platform, VkInstance instance) {
    detail::VulkanPlatformAccess access;
    access.renderNode = [platform](const wgpu::Device& device) {
        const auto found = platform->nodeOverrides.find(device.get());
        return found != platform->nodeOverrides.end() ? found->second : platform->node;
    };
    access.instance = [platform, instance](const wgpu::Device& device) {
        const auto found = platform->instanceOverrides.find(device.get());
        return found != platform->instanceOverrides.end() ? found->second : instance;
    };
    access.instanceProcAddr = [instance](const wgpu::Device&, const char* name) {
        return vkGetInstanceProcAddr(instance, name);
    };
    access.physicalDeviceRenderNode = [platform](VkPhysicalDevice, const std::vector<std::string>&,
                                                 PFN_vkGetPhysicalDeviceProperties2) { return platform->physicalNode; };
    return access;
}

DevicePair::DevicePair() {
    host = std::make_unique<GpuHost>(hostSettings(state.path()));
    guestDevice = host->createDevice();
    compositorDevice = host->createDevice();
}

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
    wgpuRenderPassEncoderEnd(encoderPass.get());
    auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    auto queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(device.get()));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue.get(), 1, &raw);
}

std::vector<std::uint8_t> readTexture(const GpuHost& host, const wgpu::Device& device, const wgpu::Texture& texture,
                                      std::uint32_t width, std::uint32_t height) {
    const std::uint32_t bytesPerRow = ((width * 4 + 255) / 256) * 256;
    WGPUBufferDescriptor bufferInfo = WGPU_BUFFER_DESCRIPTOR_INIT;
    bufferInfo.size = std::uint64_t{bytesPerRow} * height;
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

    std::optional<WGPUMapAsyncStatus> status;
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_AllowProcessEvents;
    callback.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata, void*) {
        *static_cast<std::optional<WGPUMapAsyncStatus>*>(userdata) = result;
    };
    callback.userdata1 = &status;
    (void)wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, bufferInfo.size, callback);
    if (!pumpUntil(host, [&] { return status.has_value(); }, std::chrono::seconds(20)) ||
        *status != WGPUMapAsyncStatus_Success) {
        throw std::runtime_error("could not read the texture back");
    }
    const auto* mapped = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, bufferInfo.size));
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
        pixels.insert(pixels.end(), mapped + std::size_t{row} * bytesPerRow,
                      mapped + std::size_t{row} * bytesPerRow + std::size_t{width} * 4);
    }
    wgpuBufferUnmap(buffer.get());
    return pixels;
}

} // namespace rhi::test
