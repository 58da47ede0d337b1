/*
 * Makes images that two Dawn devices can share: the memory is allocated on a separate Vulkan
 * device, exported as an opaque file descriptor, and imported into the guest and the compositor.
 * The backend's constructor checks that both devices sit on the same DRM render node and the same
 * Vulkan instance, then lets VulkanAllocator find that GPU and open the allocation device.
 * createSlot allocates one backing and imports it twice; a broker backing is allocated alone and
 * imported on request. Begin and end calls pass the image layout between users through the
 * backing's nativeState, guarded by accessMutex, while semaphores exported as descriptors order
 * the GPU work. Backings share ownership of the allocator, so the allocation device outlives them.
 */
#include "vulkan/VulkanSharedImageBackend.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace rhi {

namespace detail {

namespace {

// Numbers pool backings across every pool of the process; 0 never names a backing.
std::atomic<std::uint64_t> nextVulkanBackingId{1};

// The format query, the image creation, the import and both export records use this one flag. An
// opaque descriptor can be opened again only with matching image parameters, so a change here has
// to reach all of them together.
constexpr std::uint32_t MutableFormatFlag = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
constexpr const char* FormatRefusal = "Vulkan shared images require BGRA8Unorm or RGBA8Unorm";

// The VkResult is printed as its number: running out of device memory while creating an image
// reads "Vulkan shared image create image failed: -2".
std::string stepFailed(std::string_view step, VkResult result) {
    return fmt::format("Vulkan shared image {} failed: {}", step, static_cast<int>(result));
}

// Positive status codes such as VK_INCOMPLETE throw too, so this fits calls for which a partial
// answer is useless. allocateBackingImpl turns the exception into a failed result; initialize and
// beginVulkanAccess let it pass to their caller.
void check(VkResult result, std::string_view step) {
    if (result != VK_SUCCESS) {
        throw std::runtime_error(stepFailed(step, result));
    }
}

// Throws std::invalid_argument with the refusal text for any other format.
VkFormat vulkanFormat(WGPUTextureFormat format) {
    switch (format) {
    case WGPUTextureFormat_RGBA8Unorm:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case WGPUTextureFormat_BGRA8Unorm:
        return VK_FORMAT_B8G8R8A8_UNORM;
    default:
        throw std::invalid_argument(FormatRefusal);
    }
}

// Copy and sampling bits are set whatever was asked for, because the compositor copies from and
// samples images whose description may name neither. A pool image asked for with StorageBinding
// alone gets 1|2|4|8 = 15; a broker image with no usage gets 1|2|4|16 = 23, since importBacking
// expects to render into it.
std::uint32_t vulkanUsage(WGPUTextureUsage usage, bool broker) {
    std::uint32_t flags = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((usage & WGPUTextureUsage_RenderAttachment) != 0 || broker) {
        flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    if ((usage & WGPUTextureUsage_StorageBinding) != 0) {
        flags |= VK_IMAGE_USAGE_STORAGE_BIT;
    }
    return flags;
}

// Allocation and import both build their description here, which keeps the two equal field by
// field, as opaque descriptor sharing demands. The result stores `next` as a bare pointer, so the
// chained struct must live as long as the returned one is in use.
VkImageCreateInfo imageCreateInfo(VkFormat format, const SharedImageDescription& description, std::uint32_t usage,
                                  const void* next) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.pNext = next;
    info.flags = MutableFormatFlag;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {description.width, description.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Vulkan accepts no other initial layout for an image created with external memory handle
    // types. The contents are therefore undefined until a first write.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

// Runs a count-then-fill enumeration; a fill that reports VK_INCOMPLETE starts again, at most eight
// attempts in all.
template <typename T, typename Query>
std::vector<T> enumerate(std::string_view step, Query query) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint32_t count = 0;
        VkResult result = query(&count, nullptr);
        if (result != VK_SUCCESS) {
            throw std::runtime_error(stepFailed(step, result));
        }
        // The vector is sized by the first call, and the set may grow before the second. The
        // driver then fills what fits and reports VK_INCOMPLETE, so the partial list is dropped
        // and the count is asked for again.
        std::vector<T> items(count);
        result = query(&count, items.data());
        if (result == VK_INCOMPLETE) {
            continue;
        }
        if (result != VK_SUCCESS) {
            throw std::runtime_error(stepFailed(step, result));
        }
        // The second call can also write fewer items than were counted. With 3 counted and 2
        // written, the vector shrinks to 2, so no zeroed entry is taken for a real handle.
        items.resize(count);
        return items;
    }
    throw std::runtime_error(fmt::format("Vulkan shared image {} did not stabilize", step));
}

// An absent lookup callback is treated like a name the lookup does not know: both end in the
// exception that names the function. Callers therefore never hold a null pointer from here. `Fn`
// must be the PFN type that belongs to `name`, as the cast checks nothing.
template <typename Fn>
Fn instanceFunction(const VulkanPlatformAccess& access, const wgpu::Device& device, const char* name) {
    auto function = reinterpret_cast<Fn>(access.instanceProcAddr ? access.instanceProcAddr(device, name) : nullptr);
    if (function == nullptr) {
        throw std::runtime_error(fmt::format("Vulkan shared images require {}", name));
    }
    return function;
}

struct AdapterIds {
    std::uint32_t vendorID = 0;
    std::uint32_t deviceID = 0;
    WGPUBackendType backendType = WGPUBackendType_Undefined;
};

// A null device and a failed query both give no value, and initialize turns that into an error.
// The numbers are copied out before the library frees the members of its info struct, so nothing
// returned points into released memory.
std::optional<AdapterIds> adapterIds(const wgpu::Device& device) {
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    if (!device || wgpuDeviceGetAdapterInfo(device.get(), &info) != WGPUStatus_Success) {
        return std::nullopt;
    }
    AdapterIds ids{info.vendorID, info.deviceID, info.backendType};
    wgpuAdapterInfoFreeMembers(info);
    return ids;
}

// The linked library has no adapter DRM properties (it declares no AdapterPropertiesDrm feature), so
// no adapter can name its render node and the back end refuses every device pair.
DrmRenderNode libraryRenderNode(const wgpu::Device&) {
    throw std::runtime_error("Vulkan shared images require Dawn adapter DRM identity");
}

// Gives the render node the driver itself reports, which initialize compares with the node of the
// Dawn adapter. The extension list is searched first because the DRM struct may be chained into
// the query only when the device offers that extension.
std::optional<DrmRenderNode> driverRenderNode(VkPhysicalDevice physicalDevice, const std::vector<std::string>& extensions,
                                              PFN_vkGetPhysicalDeviceProperties2 getProperties2) {
    if (std::find(extensions.begin(), extensions.end(), VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME) == extensions.end()) {
        return std::nullopt;
    }
    VkPhysicalDeviceDrmPropertiesEXT drm{};
    drm.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &drm;
    getProperties2(physicalDevice, &properties);
    // The struct starts zeroed, so a driver that leaves it alone reads as having no render node.
    // Negative numbers are refused before the casts below, which would turn -1 into a huge
    // unsigned value.
    if (drm.hasRender == VK_FALSE || drm.renderMajor < 0 || drm.renderMinor < 0) {
        return std::nullopt;
    }
    return DrmRenderNode{static_cast<std::uint64_t>(drm.renderMajor), static_cast<std::uint64_t>(drm.renderMinor)};
}

// The cast is unchecked: a backing passed to this backend must be a VulkanImageBacking, as made by
// allocateBackingImpl. Any other type would be undefined behaviour, not an error result.
VulkanImageBacking& vulkanBacking(PlatformBacking& backing) {
    return static_cast<VulkanImageBacking&>(backing);
}

const VulkanImageBacking& vulkanBacking(const PlatformBacking& backing) {
    return static_cast<const VulkanImageBacking&>(backing);
}

// The exported opaque descriptor of a shared fence, or none when it is not an opaque-descriptor
// Vulkan semaphore.
std::optional<int> opaqueSemaphoreHandle(const wgpu::SharedFence& fence) {
    WGPUSharedFenceVkSemaphoreOpaqueFDExportInfo opaque = WGPU_SHARED_FENCE_VK_SEMAPHORE_OPAQUE_FD_EXPORT_INFO_INIT;
    // Starting from -1 keeps an export that leaves the struct untouched from looking like
    // descriptor 0, which is a valid number.
    opaque.handle = -1;
    WGPUSharedFenceExportInfo info = WGPU_SHARED_FENCE_EXPORT_INFO_INIT;
    info.nextInChain = &opaque.chain;
    wgpuSharedFenceExportInfo(fence.get(), &info);
    if (info.type != WGPUSharedFenceType_VkSemaphoreOpaqueFD || opaque.handle < 0) {
        return std::nullopt;
    }
    // The number is handed on without being duplicated, and no caller here closes it. Each one
    // uses it while its own caller still holds the fence.
    return opaque.handle;
}

// Returns a null fence when the library refuses the import, and both callers test for that. The
// descriptor is not closed here: endVulkanAccess passes one that stays in the backing and is
// closed with it or at the next begin.
wgpu::SharedFence importOpaqueSemaphore(const wgpu::Device& device, int handle) {
    WGPUSharedFenceVkSemaphoreOpaqueFDDescriptor opaque = WGPU_SHARED_FENCE_VK_SEMAPHORE_OPAQUE_FD_DESCRIPTOR_INIT;
    opaque.handle = handle;
    WGPUSharedFenceDescriptor descriptor = WGPU_SHARED_FENCE_DESCRIPTOR_INIT;
    descriptor.nextInChain = &opaque.chain;
    descriptor.label = toStringView("");
    return wgpu::SharedFence::acquire(wgpuDeviceImportSharedFence(device.get(), &descriptor));
}

} // namespace

VulkanPlatformAccess dawnVulkanPlatformAccess() {
    VulkanPlatformAccess access;
    access.renderNode = libraryRenderNode;
    // The library's interface gives neither its Vulkan instance nor its function lookup; the render
    // node query above refuses first, so these are never reached in production.
    access.instance = [](const wgpu::Device&) -> VkInstance { return VK_NULL_HANDLE; };
    access.instanceProcAddr = [](const wgpu::Device&, const char*) -> PFN_vkVoidFunction { return nullptr; };
    // Unlike the render node callback above, which takes a Dawn device, this one asks the driver
    // about a physical device. initialize calls it once for each candidate that supports Vulkan
    // 1.1.
    access.physicalDeviceRenderNode = driverRenderNode;
    return access;
}

// The Vulkan device goes before the Dawn reference, because it was created from the instance
// behind that Dawn device. Backings hold a shared pointer to the allocator, so this runs after
// their images, memory and semaphores are gone, as vkDestroyDevice requires.
VulkanAllocator::~VulkanAllocator() {
    if (vkDevice != VK_NULL_HANDLE && destroyDevice != nullptr) {
        destroyDevice(vkDevice, nullptr);
    }
    device.reset();
}

// Runs once on a fresh allocator: the search below takes a physicalDevice that is already set for
// a second match and throws. When a later step throws, what was made so far stays in the members
// and the destructor releases it.
void VulkanAllocator::initialize(const wgpu::Device& sourceDevice, const DrmRenderNode& node,
                                 const VulkanPlatformAccess& access) {
    // 1. The adapter's ids, to cross-check the DRM match.
    device = sourceDevice;
    const std::optional<AdapterIds> ids = adapterIds(device);
    if (!ids) {
        throw std::runtime_error("Could not query Dawn Vulkan adapter identity");
    }
    // 2-3. The library's instance and the instance-level functions.
    VkInstance instance = access.instance ? access.instance(device) : VK_NULL_HANDLE;
    if (instance == VK_NULL_HANDLE) {
        throw std::runtime_error("Dawn returned no Vulkan instance");
    }
    auto enumeratePhysicalDevices =
        instanceFunction<PFN_vkEnumeratePhysicalDevices>(access, device, "vkEnumeratePhysicalDevices");
    auto enumerateDeviceExtensions = instanceFunction<PFN_vkEnumerateDeviceExtensionProperties>(
        access, device, "vkEnumerateDeviceExtensionProperties");
    auto getProperties = instanceFunction<PFN_vkGetPhysicalDeviceProperties>(access, device, "vkGetPhysicalDeviceProperties");
    auto getProperties2 =
        instanceFunction<PFN_vkGetPhysicalDeviceProperties2>(access, device, "vkGetPhysicalDeviceProperties2");
    auto getQueueFamilies = instanceFunction<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        access, device, "vkGetPhysicalDeviceQueueFamilyProperties");
    auto getMemoryProperties =
        instanceFunction<PFN_vkGetPhysicalDeviceMemoryProperties>(access, device, "vkGetPhysicalDeviceMemoryProperties");
    // This query is kept as a member, unlike the local lookups around it, because
    // allocateBackingImpl asks it again for every image it makes.
    getImageFormatProperties2 = instanceFunction<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
        access, device, "vkGetPhysicalDeviceImageFormatProperties2");

    // 4-6. Exactly one Vulkan 1.1 physical device on the render node.
    const auto physicalDevices = enumerate<VkPhysicalDevice>(
        "enumerate physical devices",
        [&](std::uint32_t* count, VkPhysicalDevice* out) { return enumeratePhysicalDevices(instance, count, out); });
    // Holds the extension list of the matched device beyond the loop, so that the check for
    // descriptor support reads the list of the chosen GPU and not of the last one visited.
    std::vector<std::string> keptExtensions;
    for (VkPhysicalDevice candidate : physicalDevices) {
        VkPhysicalDeviceProperties candidateProperties{};
        getProperties(candidate, &candidateProperties);
        // The version test comes before any use of getProperties2 on the candidate, since that
        // query and the external memory structs are core only from 1.1. Versions are packed into
        // one number that compares in order: 1.0.200 is 4194504, below 4198400 for 1.1.0.
        if (candidateProperties.apiVersion < VK_API_VERSION_1_1) {
            continue;
        }
        const auto extensionProperties = enumerate<VkExtensionProperties>(
            "enumerate device extensions", [&](std::uint32_t* count, VkExtensionProperties* out) {
                return enumerateDeviceExtensions(candidate, nullptr, count, out);
            });
        std::vector<std::string> extensions;
        for (const VkExtensionProperties& extension : extensionProperties) {
            extensions.emplace_back(extension.extensionName);
        }
        const std::optional<DrmRenderNode> candidateNode =
            access.physicalDeviceRenderNode(candidate, extensions, getProperties2);
        // A device that reports no render node is passed over like one with a different node.
        // Neither is an error as long as some other device matches.
        if (!candidateNode || *candidateNode != node) {
            continue;
        }
        // Here the node matches but the vendor or device number does not, so the driver and Dawn
        // disagree about which GPU this is. Throwing is stricter than skipping: another candidate
        // must not hide the contradiction.
        if (candidateProperties.vendorID != ids->vendorID || candidateProperties.deviceID != ids->deviceID) {
            throw std::runtime_error("Vulkan DRM identity differs from Dawn vendorID/deviceID");
        }
        // The loop keeps going after a match so that this test can see a second one. Two drivers
        // can expose the same GPU under one node, and their opaque descriptors are not
        // interchangeable, so none is picked by mere order.
        if (physicalDevice != VK_NULL_HANDLE) {
            throw std::runtime_error("Vulkan DRM render node matched multiple physical devices");
        }
        VkPhysicalDeviceIDProperties idProperties{};
        idProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
        VkPhysicalDeviceProperties2 properties2{};
        properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        // Chaining the ID struct makes one query return both the UUIDs and the ordinary
        // properties. The arrays copied below hold VK_UUID_SIZE, 16, bytes each, so the members
        // must have at least that much room.
        properties2.pNext = &idProperties;
        getProperties2(candidate, &properties2);
        physicalDevice = candidate;
        properties = properties2.properties;
        std::copy(std::begin(idProperties.deviceUUID), std::end(idProperties.deviceUUID), deviceUUID.begin());
        std::copy(std::begin(idProperties.driverUUID), std::end(idProperties.driverUUID), driverUUID.begin());
        // Moved last, when this pass no longer reads the list.
        keptExtensions = std::move(extensions);
    }
    if (physicalDevice == VK_NULL_HANDLE) {
        throw std::runtime_error(
            fmt::format("No Vulkan physical device matches DRM render node {}:{}", node.major, node.minor));
    }

    // 7.
    description = fmt::format("DRM {}:{} deviceUUID=", node.major, node.minor);
    // Each byte becomes exactly two digits, so 0x0a gives "0a" and the 16 bytes always give 32
    // characters. importBacking appends the finished text to its validation errors to name the
    // GPU.
    for (std::uint8_t byte : deviceUUID) {
        description += fmt::format("{:02x}", byte);
    }

    // 8. Memory and semaphores must cross to other devices as descriptors.
    const char* requiredExtensions[] = {VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME,
                                        VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME};
    // Checked before vkCreateDevice, which would refuse a missing extension with just a result
    // code. This way the error names the extension and the GPU. The same array is then passed on
    // to the device creation.
    for (const char* name : requiredExtensions) {
        if (std::find(keptExtensions.begin(), keptExtensions.end(), name) == keptExtensions.end()) {
            throw std::runtime_error(fmt::format("Vulkan DRM {}:{} lacks {}", node.major, node.minor, name));
        }
    }

    // 9. Any non-empty family: the queue exists only because a device needs one.
    std::uint32_t familyCount = 0;
    // This query returns no result code, so it cannot go through enumerate(); the count and fill
    // calls are written out, and the vector is cut to what the second call wrote.
    getQueueFamilies(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    getQueueFamilies(physicalDevice, &familyCount, families.data());
    families.resize(familyCount);
    const auto family = std::find_if(families.begin(), families.end(),
                                     [](const VkQueueFamilyProperties& f) { return f.queueCount != 0; });
    if (family == families.end()) {
        throw std::runtime_error("Vulkan allocator found no nonempty queue family");
    }

    // 10.
    auto createDevice = instanceFunction<PFN_vkCreateDevice>(access, device, "vkCreateDevice");
    // Looked up before the device exists. Were this lookup to throw after vkCreateDevice, the
    // destructor would hold a device and no function to destroy it with.
    destroyDevice = instanceFunction<PFN_vkDestroyDevice>(access, device, "vkDestroyDevice");
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    // The position in the list is the family index Vulkan expects. With queue counts of 0 and 4,
    // the search stops at the second entry and the index is 1.
    queueInfo.queueFamilyIndex = static_cast<std::uint32_t>(family - families.begin());
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    // Must equal the length of requiredExtensions, which is given as a bare pointer; an entry
    // added there needs this number raised as well.
    deviceInfo.enabledExtensionCount = 2;
    deviceInfo.ppEnabledExtensionNames = requiredExtensions;
    check(createDevice(physicalDevice, &deviceInfo, nullptr, &vkDevice), "create allocation device");

    // 11.
    auto getDeviceProcAddr = instanceFunction<PFN_vkGetDeviceProcAddr>(access, device, "vkGetDeviceProcAddr");
    // Fills one function member and takes the pointer type from the member itself, so the cast
    // follows its declaration. Functions fetched through vkGetDeviceProcAddr belong to this device
    // and must be called with vkDevice. A missing one throws, and the destructor then destroys the
    // device already made.
    const auto deviceFunction = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(getDeviceProcAddr(vkDevice, name));
        if (slot == nullptr) {
            throw std::runtime_error(fmt::format("Vulkan allocation device lacks {}", name));
        }
    };
    deviceFunction(createImage, "vkCreateImage");
    deviceFunction(destroyImage, "vkDestroyImage");
    deviceFunction(getImageMemoryRequirements, "vkGetImageMemoryRequirements");
    deviceFunction(allocateMemory, "vkAllocateMemory");
    deviceFunction(freeMemory, "vkFreeMemory");
    deviceFunction(bindImageMemory, "vkBindImageMemory");
    // This function and vkGetSemaphoreFdKHR below exist only because their extensions were enabled
    // when the device was created; without that the lookup would return null and throw.
    deviceFunction(getMemoryFd, "vkGetMemoryFdKHR");
    deviceFunction(createSemaphore, "vkCreateSemaphore");
    deviceFunction(destroySemaphore, "vkDestroySemaphore");
    deviceFunction(getSemaphoreFd, "vkGetSemaphoreFdKHR");

    // 12.
    getMemoryProperties(physicalDevice, &memoryProperties);
}

// Copes with a backing that is only partly made, as left by a failed allocateBackingImpl: each
// handle is released only if it was set. The image goes before the memory bound to it. The two
// descriptors are closed separately, since destroying the Vulkan objects does not close them.
VulkanImageBacking::~VulkanImageBacking() {
    if (allocator) {
        if (releaseSemaphore != VK_NULL_HANDLE) {
            allocator->destroySemaphore(allocator->vkDevice, releaseSemaphore, nullptr);
        }
        if (image != VK_NULL_HANDLE) {
            allocator->destroyImage(allocator->vkDevice, image, nullptr);
        }
        if (memory != VK_NULL_HANDLE) {
            allocator->freeMemory(allocator->vkDevice, memory, nullptr);
        }
    }
    if (releaseSemaphoreFd >= 0) {
        ::close(releaseSemaphoreFd);
    }
    if (memoryFd >= 0) {
        ::close(memoryFd);
    }
    // Dropped last, because this may be the final owner, and then the device used by the calls
    // above is destroyed here.
    allocator.reset();
}

VulkanSharedImageBackend::VulkanSharedImageBackend(const SharedImageBackendSpecification& backendSpec,
                                                   const wgpu::Device& guest, const wgpu::Device& compositor,
                                                   VulkanPlatformAccess access)
    : access_(std::move(access)), guestDevice_(guest), compositorDevice_(compositor),
      allocator_(std::make_shared<VulkanAllocator>()) {
    if (backendSpec.backendType != WGPUBackendType_Vulkan) {
        throw std::runtime_error("This target only supports the Vulkan shared-image backend");
    }
    // Render nodes are asked for before anything else is touched, and the callback may throw. At
    // that point the allocator is still empty, so unwinding has no Vulkan object to release.
    const DrmRenderNode guestNode = access_.renderNode(guestDevice_);
    const DrmRenderNode compositorNode = access_.renderNode(compositorDevice_);
    if (guestNode != compositorNode) {
        throw std::runtime_error(fmt::format("Vulkan shared-image DRM mismatch: guest={}:{}, compositor={}:{}",
                                             guestNode.major, guestNode.minor, compositorNode.major,
                                             compositorNode.minor));
    }
    // Both Dawn devices must come from the same VkInstance, because initialize looks up functions
    // through the guest's instance alone and sameProducer later measures every device against it.
    if (access_.instance(guestDevice_) != access_.instance(compositorDevice_)) {
        throw std::runtime_error("Vulkan shared images require one borrowed Dawn instance");
    }
    allocator_->initialize(guestDevice_, guestNode, access_);
}

// Drops only this object's share of the allocator. Backings that are still alive keep the
// allocation device open until the last of them is destroyed.
VulkanSharedImageBackend::~VulkanSharedImageBackend() {
    allocator_.reset();
    compositorDevice_.reset();
    guestDevice_.reset();
}

// Takes the platform callbacks from the caller, so the same backend can run on another source of
// render nodes and instances; createPlatformSharedImageBackend passes the Dawn set. Failures come
// out as exceptions, never as a null pointer.
std::unique_ptr<SharedImageBackend> createVulkanSharedImageBackend(const SharedImageBackendSpecification& backendSpec,
                                                                   const wgpu::Device& guest,
                                                                   const wgpu::Device& compositor,
                                                                   VulkanPlatformAccess access) {
    if (backendSpec.backendType != WGPUBackendType_Vulkan) {
        throw std::runtime_error("This target only supports the Vulkan shared-image backend");
    }
    return std::make_unique<VulkanSharedImageBackend>(backendSpec, guest, compositor, std::move(access));
}

std::unique_ptr<SharedImageBackend> createPlatformSharedImageBackend(const SharedImageBackendSpecification& backendSpec,
                                                                     const wgpu::Device& guest,
                                                                     const wgpu::Device& compositor) {
    return createVulkanSharedImageBackend(backendSpec, guest, compositor, dawnVulkanPlatformAccess());
}

// A null device gives false without reaching the callbacks. For others the render node callback
// may throw, which is why importBacking and bridgeFence call this inside a try block.
bool VulkanSharedImageBackend::sameProducer(const wgpu::Device& device) const {
    return device && access_.renderNode(device) == access_.renderNode(guestDevice_) &&
           access_.instance(device) == access_.instance(guestDevice_);
}

// Affects pool images allocated afterwards, whose memory may then be of any type the image allows.
// Backings already made keep their type, so this has to come before the first createSlot.
void VulkanSharedImageBackend::configureVulkanGuest() {
    vulkanGuestConfigured_ = true;
}

VulkanDeviceIdentity VulkanSharedImageBackend::vulkanDeviceIdentity() const {
    VulkanDeviceIdentity identity;
    identity.deviceUUID = allocator_->deviceUUID;
    identity.driverUUID = allocator_->driverUUID;
    identity.vendorID = allocator_->properties.vendorID;
    identity.deviceID = allocator_->properties.deviceID;
    // The copy length is the size of the destination, which therefore must not exceed the 256
    // bytes of Vulkan's name field. The last byte is then forced to zero, so the name ends even if
    // the copy was cut short.
    std::memcpy(identity.deviceName.data(), allocator_->properties.deviceName, identity.deviceName.size());
    identity.deviceName.back() = '\0';
    return identity;
}

// Makes the image, its dedicated memory and the exported descriptor, for both kinds of backing.
// Exceptions from the helpers are caught and become a failed result with the same text, so callers
// have one kind of failure to handle.
SharedImageResult<std::unique_ptr<VulkanImageBacking>>
VulkanSharedImageBackend::allocateBackingImpl(const SharedImageDescription& description, BackingKind kind) {
    const bool broker = kind == BackingKind::Broker;
    try {
        const VulkanAllocator& allocator = *allocator_;
        // 1-3. The format must be exportable and importable as an opaque descriptor at this size.
        const VkFormat format = vulkanFormat(description.format);
        // Used for the support query and for the image itself, then kept in the backing. The
        // query's answer holds only for the exact usage and flags it was asked about.
        const std::uint32_t usage = vulkanUsage(description.usage, broker);

        VkPhysicalDeviceExternalImageFormatInfo externalInfo{};
        externalInfo.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
        externalInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkPhysicalDeviceImageFormatInfo2 formatInfo{};
        formatInfo.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
        formatInfo.pNext = &externalInfo;
        formatInfo.format = format;
        formatInfo.type = VK_IMAGE_TYPE_2D;
        formatInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        formatInfo.usage = usage;
        formatInfo.flags = MutableFormatFlag;
        VkExternalImageFormatProperties externalProperties{};
        externalProperties.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
        VkImageFormatProperties2 formatProperties{};
        formatProperties.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
        formatProperties.pNext = &externalProperties;
        // A combination the driver cannot do is reported here as an error code, for example -11
        // for an unsupported format. The structs below are read only after success.
        check(allocator.getImageFormatProperties2(allocator.physicalDevice, &formatInfo, &formatProperties),
              "query external image format");
        const VkExternalMemoryProperties& memoryFeatures = externalProperties.externalMemoryProperties;
        const VkImageFormatProperties& limits = formatProperties.imageFormatProperties;
        // Export alone is not enough, because the same memory is opened again on the Dawn devices;
        // both directions must be supported, with the opaque descriptor type.
        const bool exportable = (memoryFeatures.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT) != 0 &&
                                (memoryFeatures.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0 &&
                                (memoryFeatures.compatibleHandleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT) != 0;
        // Zero sizes are refused here because Vulkan forbids them in an image. The limits are
        // those for this very format, usage and handle type, and can be lower than the device's
        // general maximum.
        if (!exportable || description.width == 0 || description.height == 0 ||
            description.width > limits.maxExtent.width || description.height > limits.maxExtent.height ||
            (limits.sampleCounts & VK_SAMPLE_COUNT_1_BIT) == 0) {
            return sharedImageFailure("Vulkan format/extent does not support OPAQUE_FD export and import");
        }

        // 4. From here on the backing's destructor takes back whatever was made.
        auto backing = std::make_unique<VulkanImageBacking>();
        backing->allocator = allocator_;
        backing->poolBacking = !broker;
        backing->imageUsage = usage;
        backing->description = description;

        // 5.
        VkExternalMemoryImageCreateInfo externalImage{};
        externalImage.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
        externalImage.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        const VkImageCreateInfo imageInfo = imageCreateInfo(format, description, usage, &externalImage);
        check(allocator.createImage(allocator.vkDevice, &imageInfo, nullptr, &backing->image), "create image");

        // 6. Pool images without a native guest stay in device-local memory; a native importer must
        // be able to open any type the image allows.
        VkMemoryRequirements requirements{};
        allocator.getImageMemoryRequirements(allocator.vkDevice, backing->image, &requirements);
        const bool anyType = broker || vulkanGuestConfigured_;
        std::optional<std::uint32_t> typeIndex;
        // Takes the first type that fits. Say memoryTypeBits is 0b0110, where type 1 is host
        // memory and type 2 is device-local: a plain pool image skips type 1 and gets 2, while a
        // broker image takes 1. Vulkan has at most 32 types, so the shift stays in range.
        for (std::uint32_t i = 0; i < allocator.memoryProperties.memoryTypeCount; ++i) {
            if ((requirements.memoryTypeBits & (1u << i)) == 0) {
                continue;
            }
            if (anyType ||
                (allocator.memoryProperties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
                typeIndex = i;
                break;
            }
        }
        if (!typeIndex) {
            return sharedImageFailure(broker ? "Vulkan shared image has no memory type in memoryTypeBits"
                                  : "Vulkan shared image has no compatible memory type");
        }

        // 7.
        VkExportMemoryAllocateInfo exportInfo{};
        exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
        exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkMemoryDedicatedAllocateInfo dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
        // The chain runs from the allocation to the dedicated struct to the export struct. Leaving
        // out the last would make memory that cannot be exported; the dedicated struct ties the
        // memory to this image, which importBacking declares with dedicatedAllocation.
        dedicated.pNext = &exportInfo;
        dedicated.image = backing->image;
        VkMemoryAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocateInfo.pNext = &dedicated;
        allocateInfo.allocationSize = requirements.size;
        allocateInfo.memoryTypeIndex = *typeIndex;
        check(allocator.allocateMemory(allocator.vkDevice, &allocateInfo, nullptr, &backing->memory),
              "allocate dedicated memory");
        // Importers have to repeat the exact size and memory type of the allocation, and the
        // descriptor carries neither, so both are stored beside it. The size is the driver's
        // requirement, which can exceed width × height × 4.
        backing->allocationSize = requirements.size;
        backing->memoryTypeIndex = *typeIndex;

        // 8-9.
        check(allocator.bindImageMemory(allocator.vkDevice, backing->image, backing->memory, 0), "bind dedicated memory");
        VkMemoryGetFdInfoKHR fdInfo{};
        fdInfo.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
        fdInfo.memory = backing->memory;
        fdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        // The backing owns this descriptor and closes it in its destructor. The same number goes
        // to every import and export of the backing, so those who receive it must not close it.
        check(allocator.getMemoryFd(allocator.vkDevice, &fdInfo, &backing->memoryFd), "export memory fd");
        if (backing->memoryFd < 0) {
            return sharedImageFailure("Vulkan returned an invalid shared memory fd");
        }
        return backing;
    } catch (const std::exception& error) {
        return sharedImageFailure(error.what());
    }
}

// Broker images may land in any memory type and can always be rendered into, since their consumers
// are not known at this point. The label is not used; names are given per device, at import.
SharedImageResult<std::unique_ptr<PlatformBacking>>
VulkanSharedImageBackend::allocateBacking(const SharedImageDescription& description, std::string_view) {
    auto backing = allocateBackingImpl(description, BackingKind::Broker);
    if (!backing) {
        return sharedImageFailure(std::move(backing).error());
    }
    return std::unique_ptr<PlatformBacking>(std::move(*backing));
}

SharedImageResult<wgpu::SharedTextureMemory>
VulkanSharedImageBackend::importBacking(const wgpu::Device& device, PlatformBacking& platformBacking,
                                        std::string_view label) {
    try {
        VulkanImageBacking& backing = vulkanBacking(platformBacking);
        // 1. Memory of the allocation device opens only on the same GPU through the same instance.
        if (!sameProducer(device)) {
            return sharedImageFailure("Vulkan shared image import requires the producer DRM node and Dawn instance");
        }
        // 2-3.
        const VkFormat format = vulkanFormat(backing.description.format);
        VkExternalMemoryImageCreateInfo externalImage{};
        externalImage.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
        externalImage.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        // Rebuilt from the stored description and usage, so it equals the one the image was
        // created with. It sits on the stack together with the struct chained to it, and both last
        // through the import call below.
        const VkImageCreateInfo imageInfo = imageCreateInfo(format, backing.description, backing.imageUsage, &externalImage);
        WGPUSharedTextureMemoryOpaqueFDDescriptor opaque = WGPU_SHARED_TEXTURE_MEMORY_OPAQUE_FD_DESCRIPTOR_INIT;
        opaque.vkImageCreateInfo = &imageInfo;
        opaque.memoryFD = backing.memoryFd;
        opaque.memoryTypeIndex = backing.memoryTypeIndex;
        opaque.allocationSize = backing.allocationSize;
        opaque.dedicatedAllocation = 1;
        WGPUSharedTextureMemoryDescriptor descriptor = WGPU_SHARED_TEXTURE_MEMORY_DESCRIPTOR_INIT;
        descriptor.nextInChain = &opaque.chain;
        descriptor.label = toStringView(label);
        auto memory = wgpu::SharedTextureMemory::acquire(wgpuDeviceImportSharedTextureMemory(device.get(), &descriptor));

        // 4. Broker images serve every consumer; pool images serve the guest as described and the
        // compositor for copies and sampling.
        WGPUTextureUsage expected = WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
        // A broker image must offer copying, sampling and rendering on any device. A pool image
        // must offer what its description asks for on the guest, but just CopySrc and
        // TextureBinding on the compositor, so a guest usage without CopySrc is no obstacle there.
        // vulkanUsage sets the matching Vulkan bits in each case.
        if (!backing.poolBacking) {
            expected |= WGPUTextureUsage_RenderAttachment;
        } else if (device == guestDevice_) {
            expected = backing.description.usage;
        }
        auto valid = validateSharedImageMemory(memory, backing.description, expected, label);
        if (!valid) {
            // Adds the render node and device UUID, so the message tells which GPU refused, as in
            // "... (DRM 226:128 deviceUUID=...)".
            return sharedImageFailure(fmt::format("{} ({})", valid.error(), allocator_->description));
        }
        return memory;
    } catch (const std::exception& error) {
        return sharedImageFailure(error.what());
    }
}

// The descriptor is lent, not duplicated: it stays open only as long as the backing lives. The
// format conversion cannot throw for a finished backing, whose format already passed it during
// allocation.
SharedImageResult<NativeBackingExport> VulkanSharedImageBackend::exportBacking(const PlatformBacking& platformBacking) const {
    const VulkanImageBacking& backing = vulkanBacking(platformBacking);
    NativeBackingExport exported;
    exported.memoryFd = backing.memoryFd;
    exported.allocationSize = backing.allocationSize;
    exported.imageCreateFlags = MutableFormatFlag;
    exported.imageUsage = backing.imageUsage;
    exported.vkFormat = static_cast<std::uint32_t>(vulkanFormat(backing.description.format));
    exported.memoryTypeIndex = backing.memoryTypeIndex;
    exported.width = backing.description.width;
    exported.height = backing.description.height;
    return exported;
}

// Returns a copy taken under the lock, so a reader never sees the old layout of one access with
// the new layout of another.
NativeAccessState VulkanSharedImageBackend::accessState(const PlatformBacking& platformBacking) const {
    const VulkanImageBacking& backing = vulkanBacking(platformBacking);
    std::lock_guard lock(backing.accessMutex);
    return backing.nativeState;
}

void VulkanSharedImageBackend::storeAccessState(PlatformBacking& platformBacking, const NativeAccessState& state) {
    // An invalid state carries no layouts worth keeping, so the record of the last known access
    // stays as it is.
    if (!state.valid) {
        return;
    }
    VulkanImageBacking& backing = vulkanBacking(platformBacking);
    std::lock_guard lock(backing.accessMutex);
    backing.nativeState = state;
}

// Unlike the calls that return a result, this one throws. When the second import fails, unwinding
// releases the guest's memory object before the backing, since the locals go in reverse order.
BackendSlot VulkanSharedImageBackend::createSlot(const SharedImageDescription& description, std::string_view guestLabel,
                                                 std::string_view compositorLabel) {
    auto backing = allocateBackingImpl(description, BackingKind::Pool);
    if (!backing) {
        throw std::runtime_error(backing.error());
    }
    auto guestMemory = importBacking(guestDevice_, **backing, guestLabel);
    if (!guestMemory) {
        throw std::runtime_error(guestMemory.error());
    }
    auto compositorMemory = importBacking(compositorDevice_, **backing, compositorLabel);
    if (!compositorMemory) {
        throw std::runtime_error(compositorMemory.error());
    }
    BackendSlot slot;
    slot.backing = std::move(*backing);
    // Taken after both imports succeeded, so a failed attempt uses up no number. fetch_add returns
    // the value before the increment, which makes the first id 1 and leaves 0 unused.
    slot.backingId = nextVulkanBackingId.fetch_add(1);
    slot.guestMemory = std::move(*guestMemory);
    slot.compositorMemory = std::move(*compositorMemory);
    return slot;
}

// Tells Dawn in which layout the previous user left the image, then leaves the access itself to
// the base class. Without the layouts Vulkan could not move the image on correctly from its last
// state.
SharedImageResult<void> VulkanSharedImageBackend::beginAccess(BackendSlot& slot, const wgpu::SharedTextureMemory& memory,
                                                              const wgpu::Texture& texture,
                                                              const WGPUSharedTextureMemoryBeginAccessDescriptor& descriptor) {
    VulkanImageBacking& backing = vulkanBacking(*slot.backing);
    WGPUSharedTextureMemoryVkImageLayoutBeginState layouts = WGPU_SHARED_TEXTURE_MEMORY_VK_IMAGE_LAYOUT_BEGIN_STATE_INIT;
    {
        // The lock covers just the copy and is released before the library is called.
        std::lock_guard lock(backing.accessMutex);
        layouts.oldLayout = static_cast<std::int32_t>(backing.nativeState.oldLayout);
        layouts.newLayout = static_cast<std::int32_t>(backing.nativeState.newLayout);
    }
    WGPUSharedTextureMemoryBeginAccessDescriptor withLayouts = descriptor;
    // The caller's descriptor is copied because it is const. Setting the chain replaces whatever
    // chain that copy carried, and the layout struct must stay in scope until the base call
    // returns.
    withLayouts.nextInChain = &layouts.chain;
    return SharedImageBackend::beginAccess(slot, memory, texture, withLayouts);
}

SharedImageResult<EndAccessState> VulkanSharedImageBackend::endAccess(BackendSlot& slot,
                                                                      const wgpu::SharedTextureMemory& memory,
                                                                      const wgpu::Texture& texture) {
    VulkanImageBacking& backing = vulkanBacking(*slot.backing);
    WGPUSharedTextureMemoryVkImageLayoutEndState layouts = WGPU_SHARED_TEXTURE_MEMORY_VK_IMAGE_LAYOUT_END_STATE_INIT;
    {
        std::lock_guard lock(backing.accessMutex);
        // The record is prefilled with the last known layouts, so if the library leaves it
        // untouched, the values stored further down are the earlier ones and not zeros.
        layouts.oldLayout = static_cast<std::int32_t>(backing.nativeState.oldLayout);
        layouts.newLayout = static_cast<std::int32_t>(backing.nativeState.newLayout);
    }
    WGPUSharedTextureMemoryEndAccessState state = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
    state.nextInChain = &layouts.chain;
    const WGPUStatus status = wgpuSharedTextureMemoryEndAccess(memory.get(), texture.get(), &state);
    // The layout record is ours and on the stack; the owned state keeps only the library's arrays.
    state.nextInChain = nullptr;
    // Wrapped before the status is tested, so on the failure path too the state has an owner when
    // the function returns.
    EndAccessState owned(state);
    if (status != WGPUStatus_Success) {
        return sharedImageFailure("Could not end Vulkan shared texture access");
    }
    // Broker backings carry their state through the broker instead.
    if (backing.poolBacking && !owned.fences().empty()) {
        std::lock_guard lock(backing.accessMutex);
        backing.nativeState = {true, static_cast<std::uint32_t>(layouts.oldLayout),
                               static_cast<std::uint32_t>(layouts.newLayout), VK_QUEUE_FAMILY_EXTERNAL};
    }
    return owned;
}

// Lends a pool or broker image to a guest that uses Vulkan natively: checks the waits, makes the
// semaphore the guest will signal, then hands everything to `access` in one struct.
// endVulkanAccess picks up the semaphore left in the backing, so the two calls belong together and
// in this order.
SharedImageResult<void>
VulkanSharedImageBackend::beginVulkanAccess(BackendSlot& slot, const std::function<bool(const GuestVulkanAccess&)>& access,
                                            std::span<const wgpu::SharedFence> waits,
                                            std::span<const std::uint64_t> values) {
    VulkanImageBacking& backing = vulkanBacking(*slot.backing);
    // 1-2. The guest takes the image in one layout and waits on binary semaphores only.
    NativeAccessState recorded;
    {
        std::lock_guard lock(backing.accessMutex);
        recorded = backing.nativeState;
    }
    // GuestVulkanAccess has room for one layout, so a recorded transition between two different
    // ones cannot be passed on. No waits at all is accepted, as both counts are then 0.
    if (waits.size() != values.size() || recorded.oldLayout != recorded.newLayout) {
        return sharedImageFailure(fmt::format(
            "ANGLE requires matching Vulkan release layouts and a binary fence (old={} new={} fences={} values={})",
            recorded.oldLayout, recorded.newLayout, waits.size(), values.size()));
    }
    // 3.
    std::vector<int> waitFds;
    waitFds.reserve(waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const std::optional<int> handle = waits[i] ? opaqueSemaphoreHandle(waits[i]) : std::nullopt;
        // A null fence, a fence of another type and any value but 1 are refused alike. This
        // happens before the previous release semaphore is touched, so a refusal leaves the
        // backing as it was.
        if (!handle || values[i] != 1) {
            return sharedImageFailure("ANGLE requires Vulkan OPAQUE_FD binary return semaphores");
        }
        waitFds.push_back(*handle);
    }
    // 4-5. A fresh release semaphore for every access.
    const VulkanAllocator& allocator = *backing.allocator;
    // The member is set to -1 as the old descriptor is closed. If a later step throws, the
    // backing's destructor then finds nothing to close, and endVulkanAccess refuses for lack of a
    // semaphore. The semaphore handle below is cleared in the same way.
    if (backing.releaseSemaphoreFd >= 0) {
        ::close(std::exchange(backing.releaseSemaphoreFd, -1));
    }
    if (backing.releaseSemaphore != VK_NULL_HANDLE) {
        allocator.destroySemaphore(allocator.vkDevice, std::exchange(backing.releaseSemaphore, VK_NULL_HANDLE), nullptr);
    }
    VkExportSemaphoreCreateInfo exportInfo{};
    // Export has to be requested at creation; vkGetSemaphoreFdKHR may not be used on a semaphore
    // made without this struct.
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO;
    exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkSemaphoreCreateInfo semaphoreInfo{};
    semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    semaphoreInfo.pNext = &exportInfo;
    check(allocator.createSemaphore(allocator.vkDevice, &semaphoreInfo, nullptr, &backing.releaseSemaphore),
          "create guest release semaphore");
    VkSemaphoreGetFdInfoKHR fdInfo{};
    fdInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR;
    fdInfo.semaphore = backing.releaseSemaphore;
    fdInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    check(allocator.getSemaphoreFd(allocator.vkDevice, &fdInfo, &backing.releaseSemaphoreFd),
          "export guest release semaphore");
    if (backing.releaseSemaphoreFd < 0) {
        return sharedImageFailure("Vulkan exported an invalid guest release semaphore FD");
    }
    // 6.
    GuestVulkanAccess guest;
    // The descriptors are lent for the guest's use: the backing goes on owning the memory and
    // release ones, and the wait ones come from fences the caller holds. A guest that needs one
    // for longer, or gives it to an import that takes ownership, has to duplicate it.
    guest.memoryFd = backing.memoryFd;
    guest.allocationSize = backing.allocationSize;
    guest.createFlags = MutableFormatFlag;
    guest.usageFlags = backing.imageUsage;
    guest.releaseSemaphoreFd = backing.releaseSemaphoreFd;
    // Old and new layout were checked to be equal above, so either would do here.
    guest.layout = recorded.newLayout;
    guest.waitSemaphoreFds = waitFds;
    if (!access(guest)) {
        return sharedImageFailure("ANGLE Vulkan shared-image import or GPU wait failed");
    }
    return {};
}

// Turns the semaphore from beginVulkanAccess into a fence on the compositor's device, which can
// then wait for the guest's work. The descriptor stays in the backing until the next begin or the
// destructor closes it.
SharedImageResult<wgpu::SharedFence> VulkanSharedImageBackend::endVulkanAccess(BackendSlot& slot) {
    VulkanImageBacking& backing = vulkanBacking(*slot.backing);
    if (backing.releaseSemaphoreFd < 0) {
        return sharedImageFailure("Vulkan guest has no release semaphore");
    }
    wgpu::SharedFence fence = importOpaqueSemaphore(compositorDevice_, backing.releaseSemaphoreFd);
    if (!fence) {
        return sharedImageFailure("Could not import ANGLE release semaphore on Dawn");
    }
    // The guest releases the image in the general layout.
    {
        // Recorded only after the import succeeded, so a failed end leaves the earlier layouts
        // standing. With both layouts equal, the next beginVulkanAccess accepts the state.
        std::lock_guard lock(backing.accessMutex);
        backing.nativeState = {true, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_QUEUE_FAMILY_EXTERNAL};
    }
    return fence;
}

// Carries a fence from one Dawn device to another by exporting its semaphore and importing it on
// the target. The target must share the render node and instance, because an opaque descriptor
// means something only to the same driver and GPU.
SharedImageResult<wgpu::SharedFence> VulkanSharedImageBackend::bridgeFence(const wgpu::Device& target,
                                                                           const wgpu::SharedFence& fence) {
    // 1.
    try {
        // Only this test sits in the try block, as the render node callback may throw; the export
        // and import steps below report failure through their return values.
        if (!fence || !sameProducer(target)) {
            return sharedImageFailure("Invalid Vulkan shared fence source or destination");
        }
    } catch (const std::exception& error) {
        return sharedImageFailure(error.what());
    }
    // 2-4.
    const std::optional<int> handle = opaqueSemaphoreHandle(fence);
    if (!handle) {
        return sharedImageFailure("Shared texture did not export a Vulkan OPAQUE_FD semaphore");
    }
    wgpu::SharedFence imported = importOpaqueSemaphore(target, *handle);
    if (!imported) {
        return sharedImageFailure("Could not import Vulkan OPAQUE_FD semaphore");
    }
    // Exports the new fence once more and drops the result. This confirms that the import gave a
    // real opaque semaphore and not merely an object that is not null.
    if (!opaqueSemaphoreHandle(imported)) {
        return sharedImageFailure("Vulkan shared semaphore import returned invalid fence");
    }
    return imported;
}

} // namespace detail

// Describes a GPU for a caller that holds its own raw Vulkan handles, in the same form as
// vulkanDeviceIdentity, so the two can be compared to tell whether both sides use the same GPU and
// driver. The pointers are cast without a check, so their order and kind are up to the caller.
VulkanDeviceIdentity queryVulkanDeviceIdentity(void* instance, void* physicalDevice, void* getInstanceProcAddr) {
    if (instance == nullptr || physicalDevice == nullptr || getInstanceProcAddr == nullptr) {
        throw std::runtime_error("Missing Vulkan physical-device query handles");
    }
    const auto lookup = reinterpret_cast<PFN_vkGetInstanceProcAddr>(getInstanceProcAddr);
    const auto getProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
        lookup(static_cast<VkInstance>(instance), "vkGetPhysicalDeviceProperties2"));
    // The core name is looked up without the KHR suffix, so an instance that does not provide the
    // 1.1 function ends here and not in a call through null.
    if (getProperties2 == nullptr) {
        throw std::runtime_error("Vulkan device lacks vkGetPhysicalDeviceProperties2");
    }
    VkPhysicalDeviceIDProperties idProperties{};
    idProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &idProperties;
    getProperties2(static_cast<VkPhysicalDevice>(physicalDevice), &properties);
    VulkanDeviceIdentity identity;
    // Device and driver UUID are both needed: opaque descriptors can be exchanged only where the
    // two are equal on both sides, while vendor and device numbers would be the same for two
    // identical cards.
    std::copy(std::begin(idProperties.deviceUUID), std::end(idProperties.deviceUUID), identity.deviceUUID.begin());
    std::copy(std::begin(idProperties.driverUUID), std::end(idProperties.driverUUID), identity.driverUUID.begin());
    identity.vendorID = properties.properties.vendorID;
    identity.deviceID = properties.properties.deviceID;
    std::memcpy(identity.deviceName.data(), properties.properties.deviceName, identity.deviceName.size());
    identity.deviceName.back() = '\0';
    return identity;
}

} // namespace rhi
