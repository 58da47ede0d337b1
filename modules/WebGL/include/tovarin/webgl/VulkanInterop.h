#pragma once

// GL's side of Vulkan shared images: whether the context can import Vulkan memory and semaphores at
// all, whether it runs on the compositor's Vulkan device, and the import of one slot's image and
// semaphores. Every GL call goes through an entry-point table, so the checks and imports run against
// fake entry points where the driver lacks the extensions (Mesa's llvmpipe has the memory objects but
// no semaphores, so sessions here present by read-back instead).
//
// Threads: the session's GL thread, with its context current.

#include "rhi/SharedImageBackend.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::webgl {

struct GlInteropEntryPoints {
    using Enum = std::uint32_t;
    using Uint = std::uint32_t;
    // Core GL.
    Enum (*getError)() = nullptr;
    void (*getIntegerv)(Enum name, std::int32_t* value) = nullptr;
    const unsigned char* (*getStringi)(Enum name, Uint index) = nullptr;
    void (*genTextures)(std::int32_t count, Uint* names) = nullptr;
    void (*deleteTextures)(std::int32_t count, const Uint* names) = nullptr;
    void (*bindTexture)(Enum target, Uint name) = nullptr;
    void (*texParameteri)(Enum target, Enum name, std::int32_t value) = nullptr;
    void (*genFramebuffers)(std::int32_t count, Uint* names) = nullptr;
    void (*deleteFramebuffers)(std::int32_t count, const Uint* names) = nullptr;
    void (*bindFramebuffer)(Enum target, Uint name) = nullptr;
    void (*framebufferTexture2D)(Enum target, Enum attachment, Enum textarget, Uint texture, std::int32_t level) = nullptr;
    Enum (*checkFramebufferStatus)(Enum target) = nullptr;
    // GL_EXT_memory_object, GL_EXT_memory_object_fd, GL_EXT_semaphore, GL_EXT_semaphore_fd.
    void (*createMemoryObjects)(std::int32_t count, Uint* names) = nullptr;
    void (*deleteMemoryObjects)(std::int32_t count, const Uint* names) = nullptr;
    void (*memoryObjectParameteriv)(Uint memory, Enum name, const std::int32_t* value) = nullptr;
    void (*importMemoryFd)(Uint memory, std::uint64_t size, Enum handleType, std::int32_t fd) = nullptr;
    void (*texStorageMem2D)(Enum target, std::int32_t levels, Enum format, std::int32_t width, std::int32_t height,
                            Uint memory, std::uint64_t offset) = nullptr;
    // GL_ANGLE_memory_object_flags: the storage with the Vulkan image's create and usage flags, used
    // where GL has it.
    void (*texStorageMemFlags2D)(Enum target, std::int32_t levels, Enum format, std::int32_t width,
                                 std::int32_t height, Uint memory, std::uint64_t offset, Uint createFlags,
                                 Uint usageFlags, const void* imageCreateInfo) = nullptr;
    void (*genSemaphores)(std::int32_t count, Uint* names) = nullptr;
    void (*deleteSemaphores)(std::int32_t count, const Uint* names) = nullptr;
    void (*importSemaphoreFd)(Uint semaphore, Enum handleType, std::int32_t fd) = nullptr;
    void (*waitSemaphore)(Uint semaphore, Uint bufferCount, const Uint* buffers, Uint textureCount,
                          const Uint* textures, const Enum* srcLayouts) = nullptr;
    void (*signalSemaphore)(Uint semaphore, Uint bufferCount, const Uint* buffers, Uint textureCount,
                            const Uint* textures, const Enum* dstLayouts) = nullptr;
    void (*getUnsignedBytev)(Enum name, unsigned char* data) = nullptr;
    void (*getUnsignedBytei_v)(Enum name, Uint index, unsigned char* data) = nullptr;
};

// The table over a lookup by name (eglGetProcAddress for the real driver). Missing names stay null.
[[nodiscard]] GlInteropEntryPoints loadInteropEntryPoints(const std::function<void*(const char*)>& lookup);

// Empty when the context can import Vulkan images and semaphores; otherwise why not (the first
// missing extension or entry point).
[[nodiscard]] std::optional<std::string> vulkanInteropGap(const GlInteropEntryPoints& gl);

// "{name} (vendorID=0x{:04x}, deviceID=0x{:04x}, deviceUUID={hex}, driverUUID={hex})".
[[nodiscard]] std::string describeVulkanDevice(const rhi::VulkanDeviceIdentity& identity);

// Proves through GL's device and driver UUIDs that GL renders on the compositor's Vulkan device;
// throws std::runtime_error with the mismatch otherwise.
void matchVulkanDevice(const GlInteropEntryPoints& gl, const rhi::VulkanDeviceIdentity& dawn);

// GL objects made over one slot's image, once per pool.
struct SlotImport {
    std::uint32_t texture = 0;
    std::uint32_t memoryObject = 0;
    std::uint32_t framebuffer = 0;
};

// Thrown when GL reports the context lost during an interop step.
struct InteropContextLost : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "GL context lost during Vulkan interop"; }
};

// 0 passes; GL_CONTEXT_LOST throws InteropContextLost; any other code a runtime error naming `step`.
void checkVulkanGl(const char* step, std::uint32_t error);

// Imports the slot's image into `slot` (first use only), waits for the compositor's semaphores (the
// last one carrying the image's layout) and returns the imported semaphore GL signals at the end.
std::uint32_t importVulkanImage(const GlInteropEntryPoints& gl, SlotImport& slot, const rhi::GuestVulkanAccess& access,
                                std::uint32_t width, std::uint32_t height);
std::uint32_t importVulkanSemaphore(const GlInteropEntryPoints& gl, int fd);

// Signals the end of GL's access to the slot's texture and deletes the semaphore.
void signalEndOfAccess(const GlInteropEntryPoints& gl, std::uint32_t semaphore, const SlotImport& slot);

// Deletes the GL objects of every slot (the pool they were made over is gone) and empties `slots`.
void deleteSlotImports(const GlInteropEntryPoints& gl, std::vector<SlotImport>& slots);

} // namespace tovarin::webgl
