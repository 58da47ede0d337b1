/*
 * Brings images exported by a Vulkan producer into GL as textures and gives them back with fences
 * that order the two sides. registerDevice records a device under a token, validate compares
 * identities, and import checks an export against that device and stores a payload under a new id.
 * From there the id goes through prepareGl, submitWaits, signalEnd, end and release, and
 * collectReleased finally frees what is left. The import step talks to Vulkan only, while
 * prepareGl, submitWaits, signalEnd and collectReleased make GL calls and need a current context.
 * The methods share one State, whose mutex guards devices and payloads and whose second mutex
 * guards the diagnostic text.
 */
#include "tovarin/webgl/source/GlSourceVulkan.h"

#include "tovarin/webgl/TextureSource.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <spdlog/spdlog.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tovarin::webgl {

namespace {

using canvas_cmd::ImageFailure;
constexpr std::uint32_t kGlVulkanApi = 3;
// Same value as Vulkan's VK_QUEUE_FAMILY_EXTERNAL: ownership of the image has been released to a
// user outside the producer's device.
constexpr std::uint32_t kQueueFamilyExternal = 0xFFFFFFFEu;
// Marks a fence handle as an opaque file descriptor. import rejects fences carrying another value
// and stamps its own copies and the end fence with this one.
constexpr std::uint64_t kOpaqueFdHandle = 1;

using TexStorageMemFlags2D = void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLuint, GLuint64, GLbitfield,
                                      GLbitfield, const void*);

// Resolves the entry point anew on each call and caches nothing. The result can be null, so
// callers test it before use.
template <class F>
F glEntry(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

// Writes the high nibble first and no separators, so 16 bytes become 32 lowercase digits and a
// byte 0x0a becomes "0a".
std::string uuidText(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

bool allZero(const std::array<std::uint8_t, 16>& bytes) {
    for (const std::uint8_t b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

// printf-style text limited to 511 characters; vsnprintf cuts longer output and still terminates
// it. Arguments must match the pattern exactly, which is why 64-bit values are cast to unsigned
// long long and strings are passed with c_str().
std::string format(const char* pattern, ...) {
    std::array<char, 512> buffer{};
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, arguments);
    va_end(arguments);
    return buffer.data();
}

// Returns -1 for a negative input as well as for a failed fcntl, so callers need one check. The
// copy is close-on-exec and must be closed separately from the original.
int duplicate(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Resets the variable to -1, which makes a second close of the same field a no-op. discard and the
// failure paths rely on that.
void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// __builtin_ctz is undefined for 0, so an empty mask gives 32, one past the last valid bit. For
// 0b1100 the result is 2.
int lowestBit(std::uint32_t mask) { return mask == 0 ? 32 : __builtin_ctz(mask); }

// Reading the GL error also clears it, so the answer covers the calls made since the previous
// read, and asking twice does not give the same answer twice.
bool glClean() { return glGetError() == GL_NO_ERROR; }

} // namespace

// Translates a Vulkan image layout number to the GL_EXT_semaphore enum. 0 means there is no
// translation; import and signalEnd refuse such a layout, so it never reaches a GL semaphore call.
std::uint32_t glSemaphoreLayout(int layout) {
    switch (layout) {
    case 1:
        return GL_LAYOUT_GENERAL_EXT;
    case 2:
        return GL_LAYOUT_COLOR_ATTACHMENT_EXT;
    case 5:
        return GL_LAYOUT_SHADER_READ_ONLY_EXT;
    case 6:
        return GL_LAYOUT_TRANSFER_SRC_EXT;
    case 7:
        return GL_LAYOUT_TRANSFER_DST_EXT;
    default:
        return 0;
    }
}

struct GlSourceVulkan::State {
    // One registered producer device with the Vulkan functions loaded for it. registerDevice
    // stores a record only when all of its function pointers are set.
    struct Device {
        VulkanSourceDevice source;
        std::shared_ptr<SourceTransportCounters> counters;
        PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;
        PFN_vkCreateImage createImage = nullptr;
        PFN_vkDestroyImage destroyImage = nullptr;
        PFN_vkGetImageMemoryRequirements imageRequirements = nullptr;
        PFN_vkCreateSemaphore createSemaphore = nullptr;
        PFN_vkDestroySemaphore destroySemaphore = nullptr;
        PFN_vkGetSemaphoreFdKHR semaphoreFd = nullptr;
        // Set by unregister. New imports are refused from then on, but the record stays while
        // payloads still need destroySemaphore.
        bool closed = false;

        [[nodiscard]] VkDevice handle() const { return reinterpret_cast<VkDevice>(source.device); }
    };
    // One imported image and everything owned on its behalf. The flags only ever go from false to
    // true: prepared, then waitsSubmitted, then signalled, with ended and released set by the
    // consumer's side of the exchange.
    struct Payload {
        std::uint64_t token = 0;
        // Copy of the producer's description. The descriptor number inside it still belongs to the
        // caller; the payload closes only its own memoryFd.
        rhi::detail::NativeBackingExport exported;
        bool rgba = false;
        int incomingLayout = 0;
        int outgoingLayout = 0;
        // Vulkan side of the end fence. endFences holds a descriptor exported from it, and GL
        // signals the same underlying semaphore through an import of that descriptor.
        VkSemaphore endSemaphore = VK_NULL_HANDLE;
        int memoryFd = -1;
        // Descriptors meant for GL. An entry turns to -1 once GL has taken it over, so discard
        // closes only those that were never imported.
        std::vector<int> waitFds;
        std::vector<GLuint> waitSemaphores;
        // A second set of duplicates of the producer's fences, kept so that end can return them if
        // GL never waited.
        std::vector<rhi::NativeFenceExport> acquireCopies;
        std::vector<rhi::NativeFenceExport> endFences;
        GLuint memoryObject = 0;
        GLuint texture = 0;
        GLuint signalSemaphore = 0;
        bool prepared = false;
        bool waitsSubmitted = false;
        bool signalled = false;
        bool ended = false;
        bool released = false;
    };

    // Format, create flags, usage, width and height of mutable-format images already logged, so
    // that a stream of identical frames writes one line.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> loggedMutable;
    // Guards the maps, lastPayload and the logging state. It is not recursive, so the helpers in
    // this struct expect it to be held already and do not lock it themselves.
    std::mutex mutex;
    // Guards validation, importFailure and importAttempts. It may be taken while mutex is held, as
    // the refusals in validate and import do, so mutex must never be requested while holding this
    // one.
    mutable std::mutex diagnosticsMutex;
    std::string validation;
    std::string importFailure;
    std::uint64_t importAttempts = 0;
    std::map<std::uint64_t, Device> devices;
    std::map<std::uint64_t, Payload> payloads;
    // Incremented before use, so the first id is 1 and ids of collected payloads are not handed
    // out again.
    std::uint64_t lastPayload = 0;
    bool firstImportLogged = false;

    void noteValidation(std::string text) {
        const std::lock_guard lock(diagnosticsMutex);
        validation = std::move(text);
    }
    // Stores the reason for diagnostic and returns the failure code, so a caller can record and
    // return in a single expression.
    ImageFailure refuseImport(std::string text, ImageFailure failure = ImageFailure::IncompatibleDevice) {
        const std::lock_guard lock(diagnosticsMutex);
        importFailure = std::move(text);
        return failure;
    }
    // Frees descriptors and the Vulkan semaphore but no GL objects; those are deleted by
    // collectReleased, where a context is current. The caller holds mutex, or in import's failure
    // path passes a payload that is not in the map yet.
    void discard(Payload& p) {
        closeDescriptor(p.memoryFd);
        for (int& fd : p.waitFds) {
            closeDescriptor(fd);
        }
        for (rhi::NativeFenceExport& f : p.acquireCopies) {
            closeDescriptor(f.handle);
        }
        for (rhi::NativeFenceExport& f : p.endFences) {
            closeDescriptor(f.handle);
        }
        // The semaphore can only be destroyed through its device record, so that record has to
        // outlive the payloads that name its token.
        const auto device = devices.find(p.token);
        if (p.endSemaphore != VK_NULL_HANDLE && device != devices.end() && device->second.destroySemaphore) {
            device->second.destroySemaphore(device->second.handle(), p.endSemaphore, nullptr);
            p.endSemaphore = VK_NULL_HANDLE;
        }
    }
    // Counts what one device's payloads hold right now and passes the totals to its counters. The
    // caller holds mutex. A fresh import with one fence counts 5 handles (memory, end semaphore,
    // wait, acquire copy, end fence) and 0 GL objects. After prepareGl the memory and wait
    // descriptors are gone, leaving 3 handles and 4 GL objects.
    void sampleHighWater(std::uint64_t token) {
        const auto device = devices.find(token);
        if (device == devices.end() || !device->second.counters) {
            return;
        }
        std::uint64_t pending = 0;
        std::uint64_t handles = 0;
        std::uint64_t glObjects = 0;
        for (const auto& [id, p] : payloads) {
            if (p.token != token) {
                continue;
            }
            ++pending;
            handles += (p.memoryFd >= 0 ? 1 : 0) + (p.endSemaphore != VK_NULL_HANDLE ? 1 : 0);
            for (const int fd : p.waitFds) {
                handles += fd >= 0 ? 1 : 0;
            }
            for (const auto* fences : {&p.acquireCopies, &p.endFences}) {
                for (const rhi::NativeFenceExport& f : *fences) {
                    handles += f.handle >= 0 ? 1 : 0;
                }
            }
            glObjects += (p.memoryObject != 0 ? 1 : 0) + (p.texture != 0 ? 1 : 0) + (p.signalSemaphore != 0 ? 1 : 0) +
                         p.waitSemaphores.size();
        }
        SourceTransportCounters& c = *device->second.counters;
        raiseHighWater(c.sourcePendingAccessHighWater, pending);
        raiseHighWater(c.sourceNativeHandleHighWater, handles);
        raiseHighWater(c.sourceGlImportHighWater, glObjects);
    }
};

GlSourceVulkan::GlSourceVulkan() : state_(std::make_unique<State>()) {}
// Defaulted here rather than in the class because deleting through unique_ptr needs the complete
// State type.
GlSourceVulkan::~GlSourceVulkan() = default;

// Succeeds only if the consumer, the producer and the device registered under the token agree on
// both device and driver UUID. Each outcome, success included, replaces the text that diagnostic
// reports.
ImageFailure GlSourceVulkan::validate(const rhi::ConsumerRegistration& registration,
                                      const rhi::DeviceIdentity& producer) {
    State& s = *state_;
    const auto refuse = [&](std::string text) {
        s.noteValidation(std::move(text));
        return ImageFailure::IncompatibleDevice;
    };
    const auto api = static_cast<std::uint32_t>(registration.api);
    if (api != kGlVulkanApi) {
        return refuse(format("api=%u expected=%u", api, kGlVulkanApi));
    }
    // Two unset UUIDs would compare equal further down, so an all-zero identity is refused before
    // any comparison.
    if (allZero(producer.deviceUUID)) {
        return refuse(format("producerDeviceUuid=%s expectedNonzero", uuidText(producer.deviceUUID).c_str()));
    }
    if (allZero(producer.driverUUID)) {
        return refuse(format("producerDriverUuid=%s expectedNonzero", uuidText(producer.driverUUID).c_str()));
    }
    const rhi::DeviceIdentity& consumer = registration.producerIdentity;
    if (consumer.deviceUUID != producer.deviceUUID) {
        return refuse(format("consumerDeviceUuid=%s producerDeviceUuid=%s", uuidText(consumer.deviceUUID).c_str(),
                             uuidText(producer.deviceUUID).c_str()));
    }
    if (consumer.driverUUID != producer.driverUUID) {
        return refuse(format("consumerDriverUuid=%s producerDriverUuid=%s", uuidText(consumer.driverUUID).c_str(),
                             uuidText(producer.driverUUID).c_str()));
    }
    const auto token = static_cast<unsigned long long>(registration.deviceToken);
    // Copied out under the lock, so the comparisons and text formatting below run without holding
    // mutex.
    rhi::DeviceIdentity registered;
    {
        const std::lock_guard lock(s.mutex);
        const auto device = s.devices.find(registration.deviceToken);
        if (device == s.devices.end()) {
            return refuse(format("registeredDeviceMissing token=%llu", token));
        }
        if (device->second.closed) {
            return refuse(format("registeredDeviceClosed token=%llu", token));
        }
        registered = device->second.source.identity;
    }
    if (registered.deviceUUID != producer.deviceUUID) {
        return refuse(format("registeredDeviceUuid=%s producerDeviceUuid=%s token=%llu",
                             uuidText(registered.deviceUUID).c_str(), uuidText(producer.deviceUUID).c_str(), token));
    }
    if (registered.driverUUID != producer.driverUUID) {
        return refuse(format("registeredDriverUuid=%s producerDriverUuid=%s token=%llu",
                             uuidText(registered.driverUUID).c_str(), uuidText(producer.driverUUID).c_str(), token));
    }
    s.noteValidation(format("ok token=%llu", token));
    return ImageFailure::None;
}

// Only marks the device; an unknown token is ignored. Payloads already imported can still be ended
// and released, and the record itself goes away in collectReleased. Until then registerDevice
// refuses the same token.
void GlSourceVulkan::unregister(std::uint64_t token) {
    const std::lock_guard lock(state_->mutex);
    if (const auto device = state_->devices.find(token); device != state_->devices.end()) {
        device->second.closed = true;
    }
}

// Returns false, leaving the map unchanged, for a zero token or handle, a zero UUID, a missing
// Vulkan function or a token already present. Token 0 is thus never a valid registration.
bool GlSourceVulkan::registerDevice(std::uint64_t token, const VulkanSourceDevice& device,
                                    std::shared_ptr<SourceTransportCounters> counters) {
    if (token == 0 || device.instance == 0 || device.physicalDevice == 0 || device.device == 0 ||
        device.getInstanceProcAddr == nullptr || allZero(device.identity.deviceUUID) ||
        allZero(device.identity.driverUUID)) {
        return false;
    }
    State::Device record;
    record.source = device;
    // With VK_NO_PROTOTYPES there are no linked Vulkan functions, so each one is loaded by name:
    // the instance loader yields vkGetDeviceProcAddr, and that yields the functions for this
    // device.
    record.getDeviceProcAddr =
        reinterpret_cast<PFN_vkGetDeviceProcAddr>(device.getInstanceProcAddr(device.instance, "vkGetDeviceProcAddr"));
    if (record.getDeviceProcAddr == nullptr) {
        return false;
    }
    const auto handle = reinterpret_cast<VkDevice>(device.device);
    record.createImage = reinterpret_cast<PFN_vkCreateImage>(record.getDeviceProcAddr(handle, "vkCreateImage"));
    record.destroyImage = reinterpret_cast<PFN_vkDestroyImage>(record.getDeviceProcAddr(handle, "vkDestroyImage"));
    record.imageRequirements = reinterpret_cast<PFN_vkGetImageMemoryRequirements>(
        record.getDeviceProcAddr(handle, "vkGetImageMemoryRequirements"));
    record.createSemaphore =
        reinterpret_cast<PFN_vkCreateSemaphore>(record.getDeviceProcAddr(handle, "vkCreateSemaphore"));
    record.destroySemaphore =
        reinterpret_cast<PFN_vkDestroySemaphore>(record.getDeviceProcAddr(handle, "vkDestroySemaphore"));
    // This one comes from a device extension, so it is null if the producer created its device
    // without it, and registration then fails.
    record.semaphoreFd = reinterpret_cast<PFN_vkGetSemaphoreFdKHR>(record.getDeviceProcAddr(handle, "vkGetSemaphoreFdKHR"));
    if (!record.createImage || !record.destroyImage || !record.imageRequirements || !record.createSemaphore ||
        !record.destroySemaphore || !record.semaphoreFd) {
        return false;
    }
    record.counters = std::move(counters);
    const std::lock_guard lock(state_->mutex);
    // emplace keeps an existing entry, so a duplicate token reports false and does not replace a
    // record that live payloads depend on.
    return state_->devices.emplace(token, std::move(record)).second;
}

// Checks the request first, then the export against the real device, and acquires descriptors and
// a semaphore only after both pass. The caller's memory and fence descriptors are duplicated and
// never closed here. On success the payload is stored and its id returned; on failure everything
// gathered so far is freed.
GlSourceVulkan::Result<std::uint64_t> GlSourceVulkan::import(const rhi::ExportedBacking& backing,
                                                             const rhi::ImageConsumer& consumer, std::uint64_t token,
                                                             std::span<const rhi::NativeFenceExport> fences,
                                                             const rhi::NativeAccessState& access) {
    State& s = *state_;
    {
        const std::lock_guard lock(s.diagnosticsMutex);
        ++s.importAttempts;
        // Cleared at the start so that the reported reason belongs to the latest attempt and not
        // to an earlier one.
        s.importFailure.clear();
    }
    const rhi::detail::NativeBackingExport& e = backing.native;
    const canvas_cmd::ImageDescriptor& d = backing.descriptor;
    const auto api = static_cast<std::uint32_t>(consumer.api);
    const int oldLayout = static_cast<int>(access.oldLayout);
    const int newLayout = static_cast<int>(access.newLayout);
    if (api != kGlVulkanApi) {
        return os::Unexpected(s.refuseImport(format("api=%u expected=%u", api, kGlVulkanApi)));
    }
    if (consumer.usage != canvas_cmd::ImageUsageSampled) {
        return os::Unexpected(s.refuseImport(format("consumerUsage=%u expectedSampled=%u", consumer.usage, 2u)));
    }
    // Tested only for being nonzero; the device lookup below uses the separate token parameter.
    if (consumer.deviceToken == 0) {
        return os::Unexpected(s.refuseImport("queueId=0 expectedNonzero"));
    }
    if (e.width == 0 || e.width != d.width) {
        return os::Unexpected(s.refuseImport(format("width=%u descriptorWidth=%u", e.width, d.width)));
    }
    if (e.height == 0 || e.height != d.height) {
        return os::Unexpected(s.refuseImport(format("height=%u descriptorHeight=%u", e.height, d.height)));
    }
    if (d.format > 1) {
        return os::Unexpected(
            s.refuseImport(format("format=%u allowedBgra8=%u allowedRgba8=%u", unsigned(d.format), 0u, 1u)));
    }
    if (d.colorSpace != 0) {
        return os::Unexpected(s.refuseImport(format("colorSpace=%s(%u) expectedSrgb=%u",
                                                    d.colorSpace == 1 ? "DisplayP3" : "unknown",
                                                    unsigned(d.colorSpace), 0u)));
    }
    if (access.queueFamilyIndex != kQueueFamilyExternal) {
        return os::Unexpected(s.refuseImport(format("queueFamily=%u expectedExternal=%u oldLayout=%d newLayout=%d",
                                                    access.queueFamilyIndex, kQueueFamilyExternal, oldLayout,
                                                    newLayout)));
    }
    // A single layout is kept and later handed to the GL wait, so a transition between two layouts
    // could not be expressed.
    if (oldLayout != newLayout) {
        return os::Unexpected(s.refuseImport(
            format("layoutMismatch old=%d new=%d queueFamily=%u", oldLayout, newLayout, access.queueFamilyIndex)));
    }
    // Refused now so that submitWaits can translate the stored layout later without a check of its
    // own. Layout 0 fails here too, which leaves 0 free as the "unknown id" answer of
    // incomingLayout.
    if (glSemaphoreLayout(oldLayout) == 0) {
        return os::Unexpected(s.refuseImport(
            format("unsupportedLayout old=%d new=%d queueFamily=%u", oldLayout, newLayout, access.queueFamilyIndex)));
    }
    if ((e.imageUsage & VK_IMAGE_USAGE_SAMPLED_BIT) == 0) {
        return os::Unexpected(s.refuseImport(format("imageUsage=%#x missingSampledBit=%#x", e.imageUsage, 4u)));
    }
    // Descriptor format 0 is BGRA8 and 1 is RGBA8, and the exported Vulkan format must be the
    // matching UNORM one. The flag later selects the GL storage format in prepareGl.
    const bool rgba = d.format == 1;
    const std::uint32_t wantFormat = rgba ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_B8G8R8A8_UNORM;
    if (e.vkFormat != wantFormat) {
        return os::Unexpected(s.refuseImport(format("vulkanFormat=%u expected=%u", e.vkFormat, wantFormat)));
    }
    // submitWaits passes the texture and its layout along with the last fence and sets its flag
    // inside the loop, so it needs at least one.
    if (fences.empty()) {
        return os::Unexpected(ImageFailure::FenceFailed);
    }

    // Held until return. The reference to the device record stays valid because unregister and
    // collectReleased cannot run in between.
    const std::lock_guard lock(s.mutex);
    const auto found = s.devices.find(token);
    if (found == s.devices.end()) {
        return os::Unexpected(s.refuseImport(format("deviceTokenMissing token=%llu", (unsigned long long)token)));
    }
    if (found->second.closed) {
        return os::Unexpected(s.refuseImport(format("deviceTokenClosed token=%llu", (unsigned long long)token)));
    }
    const State::Device& device = found->second;

    // The memory requirements of an image as the producer made it, to match the export against.
    const auto probe = [&](const void* next, VkMemoryRequirements& out) {
        VkExternalMemoryImageCreateInfo external{};
        external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
        // The chain runs from info to external to the optional extra struct, so the same probe
        // works with and without a format list.
        external.pNext = next;
        external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.pNext = &external;
        info.flags = e.imageCreateFlags;
        info.imageType = VK_IMAGE_TYPE_2D;
        // Size and memory type depend on these creation parameters, so flags, format, extent and
        // usage come straight from the export.
        info.format = static_cast<VkFormat>(e.vkFormat);
        info.extent = {e.width, e.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = e.imageUsage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage image = VK_NULL_HANDLE;
        const VkResult result = device.createImage(device.handle(), &info, nullptr, &image);
        // The image never gets memory bound; it exists just long enough to be queried. On failure
        // out is left as it was, so callers look at the result first.
        if (result == VK_SUCCESS) {
            device.imageRequirements(device.handle(), image, &out);
            device.destroyImage(device.handle(), image, nullptr);
        }
        return result;
    };
    VkMemoryRequirements requirements{};
    if (const VkResult result = probe(nullptr, requirements); result != VK_SUCCESS) {
        return os::Unexpected(s.refuseImport(format("vkCreateImage result=%d flags=%#x usage=%#x format=%u extent=%ux%u",
                                                    int(result), e.imageCreateFlags, e.imageUsage, e.vkFormat, e.width,
                                                    e.height)));
    }
    const bool mutableFormat = (e.imageCreateFlags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0;
    // Demands the exact allocation size and the lowest memory type the mask permits, not merely a
    // permitted one. With memoryTypeBits 0b1010 the index must be 1; index 3 is in the mask but is
    // rejected.
    const auto matches = [&](const VkMemoryRequirements& r) {
        return r.size != 0 && r.size == e.allocationSize && r.memoryTypeBits != 0 && e.memoryTypeIndex <= 31 &&
               lowestBit(r.memoryTypeBits) == static_cast<int>(e.memoryTypeIndex) && e.memoryFd >= 0;
    };
    // A mutable-format image may have been created with or without a list of view formats, and the
    // list can change the requirements. The export is accepted only if both variants match it.
    if (mutableFormat) {
        const std::uint32_t partner = e.vkFormat == VK_FORMAT_R8G8B8A8_UNORM   ? VK_FORMAT_R8G8B8A8_SRGB
                                      : e.vkFormat == VK_FORMAT_B8G8R8A8_UNORM ? VK_FORMAT_B8G8R8A8_SRGB
                                                                               : 0;
        if (partner == 0) {
            return os::Unexpected(s.refuseImport(format("mutableFormatNoPartner format=%u", e.vkFormat)));
        }
        // The list structure stores a pointer to this array, so the array has to stay alive
        // through the probe call.
        const std::array<VkFormat, 2> viewFormats = {static_cast<VkFormat>(e.vkFormat), static_cast<VkFormat>(partner)};
        VkImageFormatListCreateInfo list{};
        list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
        list.viewFormatCount = 2;
        list.pViewFormats = viewFormats.data();
        VkMemoryRequirements withList{};
        if (const VkResult result = probe(&list, withList); result != VK_SUCCESS) {
            return os::Unexpected(
                s.refuseImport(format("mutableFormatListCreate result=%d format=%u", int(result), e.vkFormat)));
        }
        // emplace reports true only for a combination not seen before, which limits the log to one
        // line for each.
        if (s.loggedMutable.emplace(e.vkFormat, e.imageCreateFlags, e.imageUsage, e.width, e.height).second) {
            spdlog::info("webgl vulkan source: mutableFormat=true list=UNORM+SRGB format={} sizeWith={}/{} "
                         "sizeWithout={}/{} exported={}/{}",
                         e.vkFormat, withList.size, lowestBit(withList.memoryTypeBits), requirements.size,
                         lowestBit(requirements.memoryTypeBits), e.allocationSize, e.memoryTypeIndex);
        }
        if (!matches(withList) || !matches(requirements)) {
            return os::Unexpected(s.refuseImport(format(
                "mutableFormatListMismatch withList=%llu/%u withoutList=%llu/%u exported=%llu/%u",
                (unsigned long long)withList.size, withList.memoryTypeBits, (unsigned long long)requirements.size,
                requirements.memoryTypeBits, (unsigned long long)e.allocationSize, e.memoryTypeIndex)));
        }
    }
    // Finds out which condition of matches failed so the diagnostic names it. With bits 0xc and
    // index 3 the text is "memoryType=3 lowestBit=2 bits=0xc". The branches cover all the present
    // conditions, so the last one is reached only if matches gains a condition without a branch
    // here.
    if (!matches(requirements)) {
        const auto bits = requirements.memoryTypeBits;
        std::string why;
        if (e.memoryFd < 0) {
            why = format("memoryFd=%d expectedNonnegative", e.memoryFd);
        } else if (bits == 0) {
            why = "memoryTypeBits=0 expectedNonzero";
        } else if (requirements.size == 0) {
            why = "requirementSize=0 expectedNonzero";
        } else if (e.memoryTypeIndex > 31) {
            why = format("memoryType=%u outOfRange bits=%#x", e.memoryTypeIndex, bits);
        } else if (lowestBit(bits) != static_cast<int>(e.memoryTypeIndex)) {
            why = format("memoryType=%u lowestBit=%u bits=%#x", e.memoryTypeIndex, unsigned(lowestBit(bits)), bits);
        } else if (e.allocationSize != requirements.size) {
            why = format("allocationSize=%llu requirementSize=%llu", (unsigned long long)e.allocationSize,
                         (unsigned long long)requirements.size);
        } else {
            why = format("sourceImportValidationUnexpected width=%u height=%u old=%d new=%d", e.width, e.height,
                         oldLayout, newLayout);
        }
        return os::Unexpected(s.refuseImport(std::move(why)));
    }

    State::Payload p;
    p.token = token;
    p.exported = e;
    p.rgba = rgba;
    p.incomingLayout = oldLayout;
    // GL takes ownership of the descriptor it imports, so it gets a duplicate and the caller's
    // stays open.
    p.memoryFd = duplicate(e.memoryFd);
    if (p.memoryFd < 0) {
        return os::Unexpected(ImageFailure::ImportFailed);
    }
    // From here on the payload owns resources but is not in the map, so no later collection would
    // find it. Failures must go through this helper.
    const auto failWith = [&](ImageFailure failure) {
        s.discard(p);
        return os::Unexpected(failure);
    };
    // Each fence is duplicated twice: one descriptor is given up to GL for waiting, the other is
    // kept to hand back if no wait happens. A fence that is not a binary opaque descriptor ends
    // the import.
    for (const rhi::NativeFenceExport& fence : fences) {
        if (fence.value != kOpaqueFdHandle || !fence.binary || fence.handle < 0) {
            return failWith(ImageFailure::FenceFailed);
        }
        const int wait = duplicate(fence.handle);
        if (wait < 0) {
            return failWith(ImageFailure::FenceFailed);
        }
        p.waitFds.push_back(wait);
        rhi::NativeFenceExport copy;
        copy.value = kOpaqueFdHandle;
        copy.binary = true;
        copy.handle = duplicate(fence.handle);
        if (copy.handle < 0) {
            return failWith(ImageFailure::FenceFailed);
        }
        p.acquireCopies.push_back(copy);
    }
    // A semaphore can be exported as a descriptor only if that handle type was declared at
    // creation, hence the chained structure.
    VkExportSemaphoreCreateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO;
    exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkSemaphoreCreateInfo semaphoreInfo{};
    semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    semaphoreInfo.pNext = &exportInfo;
    if (device.createSemaphore(device.handle(), &semaphoreInfo, nullptr, &p.endSemaphore) != VK_SUCCESS) {
        // Keeps discard from destroying a handle that was never created.
        p.endSemaphore = VK_NULL_HANDLE;
        return failWith(ImageFailure::FenceFailed);
    }
    VkSemaphoreGetFdInfoKHR fdInfo{};
    fdInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR;
    fdInfo.semaphore = p.endSemaphore;
    fdInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    int endFd = -1;
    // An opaque descriptor refers to the same semaphore state as endSemaphore, so a signal made
    // through GL reaches whoever receives this descriptor from end.
    if (device.semaphoreFd(device.handle(), &fdInfo, &endFd) != VK_SUCCESS || endFd < 0) {
        closeDescriptor(endFd);
        return failWith(ImageFailure::FenceFailed);
    }
    rhi::NativeFenceExport endFence;
    endFence.value = kOpaqueFdHandle;
    endFence.binary = true;
    endFence.handle = endFd;
    p.endFences.push_back(endFence);

    const std::uint64_t id = ++s.lastPayload;
    if (!s.firstImportLogged) {
        s.firstImportLogged = true;
        spdlog::info("webgl vulkan source: first import createFlags={:#x} usage={:#x} format={} layout={} "
                     "mutableFormat={}",
                     e.imageCreateFlags, e.imageUsage, e.vkFormat, p.incomingLayout, mutableFormat);
    }
    s.payloads.emplace(id, std::move(p));
    // Sampled after the insert so that the new payload is included in the peak values.
    s.sampleHighWater(token);
    return id;
}

// Finishes the access once; an unknown id or a second call gives UnknownVersion. If waits were
// submitted but signalEnd has not run, it returns FenceFailed without setting ended, so the call
// can be repeated afterwards. Ownership of the returned descriptors passes to the receiver.
GlSourceVulkan::Result<rhi::ImporterAccessEnd> GlSourceVulkan::end(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    if (found == state_->payloads.end() || found->second.ended) {
        return os::Unexpected(ImageFailure::UnknownVersion);
    }
    State::Payload& p = found->second;
    rhi::ImporterAccessEnd release;
    if (!p.waitsSubmitted) {
        // GL never used the image: the producer gets its own fences back.
        p.ended = true;
        // The copies leave the payload here, and the clear that follows makes sure discard cannot
        // close descriptors the receiver now owns. The release state keeps its defaults, since GL
        // changed no layout.
        release.fences = std::move(p.acquireCopies);
        p.acquireCopies.clear();
        return release;
    }
    if (!p.signalled) {
        return os::Unexpected(ImageFailure::FenceFailed);
    }
    p.ended = true;
    // GL's wait has consumed these binary semaphores, so the producer could not wait on them
    // again. It gets the end fence instead.
    for (rhi::NativeFenceExport& f : p.acquireCopies) {
        closeDescriptor(f.handle);
    }
    release.fences = std::move(p.endFences);
    p.endFences.clear();
    release.state.valid = true;
    // Old and new layout are equal, following the same rule that import applies to incoming
    // images.
    release.state.oldLayout = static_cast<std::uint32_t>(p.outgoingLayout);
    release.state.newLayout = static_cast<std::uint32_t>(p.outgoingLayout);
    release.state.queueFamilyIndex = kQueueFamilyExternal;
    return release;
}

// Only sets a flag and makes no GL call, so it does not need a context. The resources are freed by
// the next collectReleased for the token, whether or not end was called.
void GlSourceVulkan::release(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    if (const auto found = state_->payloads.find(id); found != state_->payloads.end()) {
        found->second.released = true;
    }
}

// Builds the GL texture on the producer's memory and imports the semaphores. It succeeds once per
// payload, and prepared is set only after all steps pass, so submitWaits cannot run on a
// half-built one.
bool GlSourceVulkan::prepareGl(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    if (found == state_->payloads.end() || found->second.prepared) {
        return false;
    }
    State::Payload& p = found->second;
    const auto createMemory = glEntry<PFNGLCREATEMEMORYOBJECTSEXTPROC>("glCreateMemoryObjectsEXT");
    const auto memoryParameter = glEntry<PFNGLMEMORYOBJECTPARAMETERIVEXTPROC>("glMemoryObjectParameterivEXT");
    const auto importMemory = glEntry<PFNGLIMPORTMEMORYFDEXTPROC>("glImportMemoryFdEXT");
    const auto storage = glEntry<TexStorageMemFlags2D>("glTexStorageMemFlags2DANGLE");
    const auto genSemaphores = glEntry<PFNGLGENSEMAPHORESEXTPROC>("glGenSemaphoresEXT");
    const auto importSemaphore = glEntry<PFNGLIMPORTSEMAPHOREFDEXTPROC>("glImportSemaphoreFdEXT");
    if (!createMemory || !memoryParameter || !importMemory || !storage || !genSemaphores || !importSemaphore) {
        return false;
    }
    (void)glGetError();
    // Any older GL error has just been dropped, so the check after this call reports on this call
    // alone.
    createMemory(1, &p.memoryObject);
    if (p.memoryObject == 0 || !glClean()) {
        return false;
    }
    // Has to be set before the import, because a memory object's parameters are fixed once memory
    // is attached.
    const GLint dedicated = GL_TRUE;
    memoryParameter(p.memoryObject, GL_DEDICATED_MEMORY_OBJECT_EXT, &dedicated);
    if (!glClean()) {
        return false;
    }
    // On success the descriptor belongs to GL. On failure it stays in the payload, where discard
    // closes it.
    importMemory(p.memoryObject, p.exported.allocationSize, GL_HANDLE_TYPE_OPAQUE_FD_EXT, p.memoryFd);
    if (!glClean()) {
        return false;
    }
    p.memoryFd = -1; // GL owns it
    glGenTextures(1, &p.texture);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    // Tiling must be chosen before storage is allocated, and it has to agree with the optimal
    // tiling that import's probe used.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_TILING_EXT, GL_OPTIMAL_TILING_EXT);
    // Create flags and usage are passed through unchanged so that the image GL makes over this
    // memory matches the producer's. The view format list that import probes with is not passed
    // on; the last argument is null.
    storage(GL_TEXTURE_2D, 1, p.rgba ? GL_RGBA8 : GL_BGRA8_EXT, static_cast<GLsizei>(p.exported.width),
            static_cast<GLsizei>(p.exported.height), p.memoryObject, 0, p.exported.imageCreateFlags,
            p.exported.imageUsage, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (p.texture == 0 || !glClean()) {
        return false;
    }
    for (int& fd : p.waitFds) {
        GLuint semaphore = 0;
        genSemaphores(1, &semaphore);
        if (semaphore == 0 || !glClean()) {
            return false;
        }
        // Recorded before the import so that collectReleased deletes the semaphore even when the
        // import fails.
        p.waitSemaphores.push_back(semaphore);
        importSemaphore(semaphore, GL_HANDLE_TYPE_OPAQUE_FD_EXT, fd);
        if (!glClean()) {
            return false;
        }
        fd = -1;
    }
    genSemaphores(1, &p.signalSemaphore);
    if (p.signalSemaphore == 0 || !glClean() || p.endFences.empty()) {
        return false;
    }
    // GL gets its own duplicate because end hands out the original. After a good import GL owns
    // the duplicate, so it is closed only on the failure path.
    int signalFd = duplicate(p.endFences.front().handle);
    importSemaphore(p.signalSemaphore, GL_HANDLE_TYPE_OPAQUE_FD_EXT, signalFd);
    if (signalFd < 0 || !glClean()) {
        closeDescriptor(signalFd);
        return false;
    }
    p.prepared = true;
    state_->sampleHighWater(p.token);
    return true;
}

// Makes GL wait for the producer before the texture is read. It needs a prepared payload and runs
// once, since a binary semaphore can be waited on only once per signal.
bool GlSourceVulkan::submitWaits(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    if (found == state_->payloads.end() || !found->second.prepared || found->second.waitsSubmitted) {
        return false;
    }
    const auto wait = glEntry<PFNGLWAITSEMAPHOREEXTPROC>("glWaitSemaphoreEXT");
    if (!wait) {
        return false;
    }
    State::Payload& p = found->second;
    for (std::size_t i = 0; i < p.waitSemaphores.size(); ++i) {
        // Set before the call, not after it: once a wait may have consumed a fence, end must no
        // longer return the acquire copies, even if GL reports an error.
        p.waitsSubmitted = true;
        // Only the last wait carries the texture and the layout the producer left it in, so the
        // image is taken over after all fences. With three fences, 0 and 1 are plain waits and 2
        // brings the texture.
        if (i + 1 == p.waitSemaphores.size()) {
            const GLenum layout = glSemaphoreLayout(p.incomingLayout);
            wait(p.waitSemaphores[i], 0, nullptr, 1, &p.texture, &layout);
        } else {
            wait(p.waitSemaphores[i], 0, nullptr, 0, nullptr, nullptr);
        }
        if (!glClean()) {
            return false;
        }
    }
    return true;
}

// Signals the end fence once GL is done with the texture. It requires submitted waits, and layout
// is the Vulkan layout the image is handed back in, which end reports to the producer.
bool GlSourceVulkan::signalEnd(std::uint64_t id, int layout) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    if (found == state_->payloads.end() || !found->second.waitsSubmitted || found->second.signalled) {
        return false;
    }
    const auto signal = glEntry<PFNGLSIGNALSEMAPHOREEXTPROC>("glSignalSemaphoreEXT");
    const GLenum glLayout = glSemaphoreLayout(layout);
    // Refused before any field changes, so the caller may try again with a layout that
    // glSemaphoreLayout knows.
    if (!signal || glLayout == 0) {
        return false;
    }
    State::Payload& p = found->second;
    p.outgoingLayout = layout;
    // Set even if the signal raises an error, so the binary semaphore is signalled at most once.
    p.signalled = true;
    signal(p.signalSemaphore, 0, nullptr, 1, &p.texture, &glLayout);
    return glClean();
}

// Returns 0 for an unknown id and also for a payload whose texture has not been created yet.
std::uint32_t GlSourceVulkan::sourceTexture(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    return found == state_->payloads.end() ? 0 : found->second.texture;
}

int GlSourceVulkan::incomingLayout(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    return found == state_->payloads.end() ? 0 : found->second.incomingLayout;
}

// Tells which way end will go: false means the producer's own fences come back, true means
// signalEnd is needed first.
bool GlSourceVulkan::waitsSubmitted(std::uint64_t id) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->payloads.find(id);
    return found != state_->payloads.end() && found->second.waitsSubmitted;
}

// Released payloads count as well until collectReleased has erased them.
bool GlSourceVulkan::hasPayloads(std::uint64_t token) {
    const std::lock_guard lock(state_->mutex);
    for (const auto& [id, p] : state_->payloads) {
        if (p.token == token) {
            return true;
        }
    }
    return false;
}

// Frees the token's released payloads, then drops the device if it was unregistered and nothing
// refers to it any more. Payloads not yet released are left alone, so it can be called repeatedly.
void GlSourceVulkan::collectReleased(std::uint64_t token) {
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    const auto deleteMemory = glEntry<PFNGLDELETEMEMORYOBJECTSEXTPROC>("glDeleteMemoryObjectsEXT");
    const auto deleteSemaphores = glEntry<PFNGLDELETESEMAPHORESEXTPROC>("glDeleteSemaphoresEXT");
    for (auto it = s.payloads.begin(); it != s.payloads.end();) {
        State::Payload& p = it->second;
        if (p.token != token || !p.released) {
            ++it;
            continue;
        }
        if (p.texture != 0) {
            glDeleteTextures(1, &p.texture);
        }
        if (p.memoryObject != 0 && deleteMemory) {
            deleteMemory(1, &p.memoryObject);
        }
        if (deleteSemaphores) {
            if (p.signalSemaphore != 0) {
                deleteSemaphores(1, &p.signalSemaphore);
            }
            if (!p.waitSemaphores.empty()) {
                deleteSemaphores(static_cast<GLsizei>(p.waitSemaphores.size()), p.waitSemaphores.data());
            }
        }
        // Runs while the device record still exists, since destroying the end semaphore needs it.
        // erase then yields the next element, which is why the loop header has no increment.
        s.discard(p);
        it = s.payloads.erase(it);
    }
    const auto device = s.devices.find(token);
    // A closed device with payloads left is kept for a later call. Once the record is erased, the
    // token can be registered again.
    if (device != s.devices.end() && device->second.closed) {
        bool held = false;
        for (const auto& [id, p] : s.payloads) {
            held = held || p.token == token;
        }
        if (!held) {
            s.devices.erase(device);
        }
    }
}

// Locking entry for outside callers; code that already holds mutex must use the State version or
// it would deadlock.
void GlSourceVulkan::sampleHighWater(std::uint64_t token) {
    const std::lock_guard lock(state_->mutex);
    state_->sampleHighWater(token);
}

std::uint64_t GlSourceVulkan::importAttempts() const {
    const std::lock_guard lock(state_->diagnosticsMutex);
    return state_->importAttempts;
}

// Takes only the diagnostics lock, so it does not wait for a running import. After one successful
// validate and import with token 7 it reads "validate=ok token=7 importCalls=1 import=none".
std::string GlSourceVulkan::diagnostic() const {
    const std::lock_guard lock(state_->diagnosticsMutex);
    return "validate=" + (state_->validation.empty() ? std::string("notCalled") : state_->validation) +
           " importCalls=" + std::to_string(state_->importAttempts) +
           " import=" + (state_->importFailure.empty() ? std::string("none") : state_->importFailure);
}

} // namespace tovarin::webgl
