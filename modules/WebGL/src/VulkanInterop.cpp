/*
 * Lets ANGLE's GL draw into images owned by Dawn's Vulkan device, sharing their memory and
 * semaphores through file descriptors. The entry points are looked up first, then tested for gaps,
 * and the two devices are matched by UUID, since opaque descriptors can only be shared within one
 * device and driver. For each access importVulkanImage prepares the slot, waits on the incoming
 * semaphores and returns the semaphore that signalEndOfAccess signals when drawing is done. A lost
 * GL context is thrown as InteropContextLost, so callers can tell it from other failures, which
 * are runtime errors.
 */
#include "tovarin/webgl/VulkanInterop.h"
#include "DispatchGl.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace tovarin::webgl {

namespace {

constexpr std::uint32_t kExtensions = 0x1F03;
constexpr std::uint32_t kNumExtensions = 0x821D;
constexpr std::uint32_t kContextLost = 0x0507;
constexpr std::uint32_t kTexture2D = 0x0DE1;
constexpr std::uint32_t kTextureBinding2D = 0x8069;
constexpr std::uint32_t kDrawFramebufferBinding = 0x8CA6;
constexpr std::uint32_t kReadFramebufferBinding = 0x8CAA;
constexpr std::uint32_t kFramebuffer = 0x8D40;
constexpr std::uint32_t kDrawFramebuffer = 0x8CA9;
constexpr std::uint32_t kReadFramebuffer = 0x8CA8;
constexpr std::uint32_t kColorAttachment0 = 0x8CE0;
constexpr std::uint32_t kFramebufferComplete = 0x8CD5;
constexpr std::uint32_t kDedicatedMemoryObject = 0x9581;
constexpr std::uint32_t kHandleTypeOpaqueFd = 0x9586;
constexpr std::uint32_t kTextureTiling = 0x9580;
constexpr std::uint32_t kOptimalTiling = 0x9584;
constexpr std::uint32_t kBgra8 = 0x93A1;
constexpr std::uint32_t kLayoutGeneral = 0x958D;
constexpr std::uint32_t kNumDeviceUuids = 0x9596;
constexpr std::uint32_t kDeviceUuid = 0x9597;
constexpr std::uint32_t kDriverUuid = 0x9598;

// Vulkan image layouts 0 to 7 as GL layouts.
constexpr std::array<std::uint32_t, 8> kGlLayouts = {0, 0x958D, 0x958E, 0x958F, 0x9590, 0x9591, 0x9592, 0x9593};

// Tested in this order, so the gap message names the first one that is absent.
constexpr std::array<const char*, 4> kRequiredExtensions = {"GL_EXT_memory_object", "GL_EXT_memory_object_fd",
                                                            "GL_EXT_semaphore", "GL_EXT_semaphore_fd"};

// Compares whole names through the indexed query, so a name that is only a prefix of another does
// not match. The count starts at 0, so a query that writes nothing gives false.
bool listed(const GlInteropEntryPoints& gl, std::string_view name) {
    std::int32_t count = 0;
    gl.getIntegerv(kNumExtensions, &count);
    for (std::int32_t i = 0; i < count; ++i) {
        const unsigned char* extension = gl.getStringi(kExtensions, static_cast<std::uint32_t>(i));
        if (extension != nullptr && name == reinterpret_cast<const char*>(extension)) {
            return true;
        }
    }
    return false;
}

// A successful GL import takes ownership of the descriptor it is given. Importing a duplicate
// leaves the caller's own descriptor open and still the caller's to close. The close-on-exec flag
// keeps the duplicate out of programs the process starts.
int duplicateDescriptor(int fd) {
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        throw std::runtime_error("Could not duplicate a Vulkan external FD");
    }
    return duplicate;
}

// Two lowercase digits per byte, so 16 bytes give 32 characters and a byte of 10 gives "0a". The
// buffer holds the two digits and the closing zero.
std::string hex(const std::array<std::uint8_t, 16>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// A UUID of zeros is treated as one that was not reported.
bool allZero(const std::array<std::uint8_t, 16>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

// Stores what the lookup returns without judging it. vulkanInteropGap decides afterwards which
// null entries matter.
GlInteropEntryPoints loadInteropEntryPoints(const std::function<void*(const char*)>& lookup) {
    GlInteropEntryPoints gl;
    // The cast takes its function type from the slot itself, so a slot and its name only have to
    // agree in the list below.
    const auto load = [&](auto& slot, const char* name) { slot = reinterpret_cast<std::decay_t<decltype(slot)>>(lookup(name)); };
    load(gl.getError, "glGetError");
    load(gl.getIntegerv, "glGetIntegerv");
    load(gl.getStringi, "glGetStringi");
    load(gl.genTextures, "glGenTextures");
    load(gl.deleteTextures, "glDeleteTextures");
    load(gl.bindTexture, "glBindTexture");
    load(gl.texParameteri, "glTexParameteri");
    load(gl.genFramebuffers, "glGenFramebuffers");
    load(gl.deleteFramebuffers, "glDeleteFramebuffers");
    load(gl.bindFramebuffer, "glBindFramebuffer");
    load(gl.framebufferTexture2D, "glFramebufferTexture2D");
    load(gl.checkFramebufferStatus, "glCheckFramebufferStatus");
    load(gl.createMemoryObjects, "glCreateMemoryObjectsEXT");
    load(gl.deleteMemoryObjects, "glDeleteMemoryObjectsEXT");
    load(gl.memoryObjectParameteriv, "glMemoryObjectParameterivEXT");
    load(gl.importMemoryFd, "glImportMemoryFdEXT");
    load(gl.texStorageMem2D, "glTexStorageMem2DEXT");
    load(gl.texStorageMemFlags2D, "glTexStorageMemFlags2DANGLE");
    load(gl.genSemaphores, "glGenSemaphoresEXT");
    load(gl.deleteSemaphores, "glDeleteSemaphoresEXT");
    load(gl.importSemaphoreFd, "glImportSemaphoreFdEXT");
    load(gl.waitSemaphore, "glWaitSemaphoreEXT");
    load(gl.signalSemaphore, "glSignalSemaphoreEXT");
    load(gl.getUnsignedBytev, "glGetUnsignedBytevEXT");
    load(gl.getUnsignedBytei_v, "glGetUnsignedBytei_vEXT");
    return gl;
}

// Returns a message for the first gap found, or nullopt when the tested entry points and
// extensions are all there. The three basic queries are tested first because listed calls through
// two of them.
std::optional<std::string> vulkanInteropGap(const GlInteropEntryPoints& gl) {
    if (gl.getIntegerv == nullptr || gl.getStringi == nullptr || gl.getError == nullptr) {
        return std::string("ANGLE Vulkan lacks glGetStringi");
    }
    for (const char* extension : kRequiredExtensions) {
        if (!listed(gl, extension)) {
            return std::string("ANGLE Vulkan lacks required extension ") + extension;
        }
    }
    // Either storage function is enough: the ANGLE one with flags is preferred, and the plain one
    // is the fallback. When both are null the message names the plain one.
    const std::pair<const void*, const char*> entries[] = {
        {reinterpret_cast<const void*>(gl.createMemoryObjects), "glCreateMemoryObjectsEXT"},
        {reinterpret_cast<const void*>(gl.deleteMemoryObjects), "glDeleteMemoryObjectsEXT"},
        {reinterpret_cast<const void*>(gl.memoryObjectParameteriv), "glMemoryObjectParameterivEXT"},
        {reinterpret_cast<const void*>(gl.importMemoryFd), "glImportMemoryFdEXT"},
        {gl.texStorageMemFlags2D != nullptr ? reinterpret_cast<const void*>(gl.texStorageMemFlags2D)
                                            : reinterpret_cast<const void*>(gl.texStorageMem2D),
         "glTexStorageMem2DEXT"},
        {reinterpret_cast<const void*>(gl.genSemaphores), "glGenSemaphoresEXT"},
        {reinterpret_cast<const void*>(gl.deleteSemaphores), "glDeleteSemaphoresEXT"},
        {reinterpret_cast<const void*>(gl.importSemaphoreFd), "glImportSemaphoreFdEXT"},
        {reinterpret_cast<const void*>(gl.waitSemaphore), "glWaitSemaphoreEXT"},
        {reinterpret_cast<const void*>(gl.signalSemaphore), "glSignalSemaphoreEXT"},
        {reinterpret_cast<const void*>(gl.getUnsignedBytev), "glGetUnsignedBytevEXT"},
        {reinterpret_cast<const void*>(gl.getUnsignedBytei_v), "glGetUnsignedBytei_vEXT"},
        {reinterpret_cast<const void*>(gl.genTextures), "glGenTextures"},
        {reinterpret_cast<const void*>(gl.genFramebuffers), "glGenFramebuffers"},
    };
    for (const auto& [entry, name] : entries) {
        if (entry == nullptr) {
            return std::string("ANGLE Vulkan lacks ") + name;
        }
    }
    return std::nullopt;
}

// The device name is a fixed array, so the text ends at the first zero character, or at the end of
// the array when there is none.
std::string describeVulkanDevice(const rhi::VulkanDeviceIdentity& identity) {
    const std::string_view name(identity.deviceName.data(),
                                std::find(identity.deviceName.begin(), identity.deviceName.end(), '\0') -
                                    identity.deviceName.begin());
    // With two full 32-bit IDs the text takes 55 characters and its closing zero, so it fits.
    // Short IDs are padded to four digits, so 8 prints as 0x0008.
    char ids[64];
    std::snprintf(ids, sizeof ids, " (vendorID=0x%04x, deviceID=0x%04x, deviceUUID=", identity.vendorID,
                  identity.deviceID);
    return std::string(name) + ids + hex(identity.deviceUUID) + ", driverUUID=" + hex(identity.driverUUID) + ")";
}

// Takes an error that was already read, because glGetError clears the flag it returns. The code is
// printed in decimal, so 0x0501 appears as 1281.
void checkVulkanGl(const char* step, std::uint32_t error) {
    if (error == 0) {
        return;
    }
    if (error == kContextLost) {
        throw InteropContextLost();
    }
    throw std::runtime_error(std::string(step) + " failed (GL error " + std::to_string(error) + ")");
}

// Returns only on a match and throws in every other case, with a message that starts from Dawn's
// description so both sides can be compared.
void matchVulkanDevice(const GlInteropEntryPoints& gl, const rhi::VulkanDeviceIdentity& dawn) {
    const std::string mismatch = "ANGLE Vulkan device mismatch: Dawn=" + describeVulkanDevice(dawn);
    // An error left by earlier calls ends the match here instead of being blamed on the UUID
    // queries.
    checkVulkanGl("ANGLE Vulkan interop initialization", gl.getError());
    // The driver first: GL names one, and it must be Dawn's when Dawn reports one.
    std::array<std::uint8_t, 16> driver{};
    gl.getUnsignedBytev(kDriverUuid, driver.data());
    checkVulkanGl("ANGLE Vulkan UUID query", gl.getError());
    // Dawn reporting no driver UUID skips this test and leaves the decision to the device UUIDs.
    if (!allZero(dawn.driverUUID) && driver != dawn.driverUUID) {
        throw std::runtime_error(mismatch + "; GL_DRIVER_UUID_EXT is " + hex(driver));
    }
    std::int32_t count = 0;
    gl.getIntegerv(kNumDeviceUuids, &count);
    // Kept in a variable because it is tested twice and a second glGetError would no longer return
    // it.
    const std::uint32_t countError = gl.getError();
    // GL not knowing the enum is reported as a mismatch rather than as a failed call.
    if (countError == kInvalidEnum) {
        throw std::runtime_error(mismatch + "; GL reports no device UUID");
    }
    checkVulkanGl("ANGLE Vulkan UUID count query", countError);
    // AD-HOC: without a device query of the Vulkan instance, GL's UUIDs are the only identity, so a
    // device that reports none never matches.
    bool reported = false;
    // GL may list several devices, and one equal UUID is enough. Zero UUIDs are passed over, and
    // reported only chooses between the two messages at the end.
    for (std::int32_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 16> uuid{};
        gl.getUnsignedBytei_v(kDeviceUuid, static_cast<std::uint32_t>(i), uuid.data());
        if (allZero(uuid)) {
            continue;
        }
        reported = true;
        if (uuid == dawn.deviceUUID && !allZero(dawn.deviceUUID)) {
            // The match counts only if the query that produced it left no error.
            checkVulkanGl("ANGLE Vulkan UUID query", gl.getError());
            return;
        }
    }
    checkVulkanGl("ANGLE Vulkan UUID query", gl.getError());
    throw std::runtime_error(mismatch + (reported ? "; GL_DEVICE_UUID_EXT does not contain Dawn's deviceUUID"
                                                  : "; GL reports no device UUID"));
}

// The caller owns the returned semaphore name and must delete it. When the import fails, the
// duplicate descriptor and the semaphore name are both released before the throw, and fd itself
// stays with the caller.
std::uint32_t importVulkanSemaphore(const GlInteropEntryPoints& gl, int fd) {
    const int duplicate = duplicateDescriptor(fd);
    std::uint32_t semaphore = 0;
    gl.genSemaphores(1, &semaphore);
    gl.importSemaphoreFd(semaphore, kHandleTypeOpaqueFd, duplicate);
    if (const std::uint32_t error = gl.getError(); error != 0) {
        ::close(duplicate);
        gl.deleteSemaphores(1, &semaphore);
        if (error == kContextLost) {
            throw InteropContextLost();
        }
        throw std::runtime_error("glImportSemaphoreFdEXT failed (GL error " + std::to_string(error) + ")");
    }
    return semaphore;
}

// The texture, memory object and framebuffer are kept in the slot for later accesses, so width,
// height and the memory descriptor are read on first use only. The semaphores are imported anew on
// each access. The returned semaphore belongs to the caller and is meant for signalEndOfAccess.
std::uint32_t importVulkanImage(const GlInteropEntryPoints& gl, SlotImport& slot, const rhi::GuestVulkanAccess& access,
                                std::uint32_t width, std::uint32_t height) {
    // 2. The slot's texture, memory object and framebuffer, made on its first use.
    if (slot.texture == 0) {
        std::int32_t texture2D = 0;
        std::int32_t drawBinding = 0;
        std::int32_t readBinding = 0;
        // The current bindings are saved because building the slot changes them, and the code that
        // drew before must find them again.
        gl.getIntegerv(kTextureBinding2D, &texture2D);
        gl.getIntegerv(kDrawFramebufferBinding, &drawBinding);
        gl.getIntegerv(kReadFramebufferBinding, &readBinding);
        gl.createMemoryObjects(1, &slot.memoryObject);
        // Must be set before the import, because a memory object's parameters can no longer change
        // once memory is attached to it.
        const std::int32_t dedicated = 1;
        gl.memoryObjectParameteriv(slot.memoryObject, kDedicatedMemoryObject, &dedicated);
        checkVulkanGl("glMemoryObjectParameterivEXT", gl.getError());
        const int duplicate = duplicateDescriptor(access.memoryFd);
        gl.importMemoryFd(slot.memoryObject, access.allocationSize, kHandleTypeOpaqueFd, duplicate);
        if (const std::uint32_t error = gl.getError(); error != 0) {
            ::close(duplicate);
            if (error == kContextLost) {
                throw InteropContextLost();
            }
            throw std::runtime_error("glImportMemoryFdEXT failed (GL error " + std::to_string(error) + ")");
        }
        gl.genTextures(1, &slot.texture);
        gl.bindTexture(kTexture2D, slot.texture);
        // Tiling has to be chosen before storage is allocated, as the storage call fixes it.
        gl.texParameteri(kTexture2D, kTextureTiling, static_cast<std::int32_t>(kOptimalTiling));
        // The ANGLE variant also passes the image's Vulkan create and usage flags, so that ANGLE
        // can describe the image as it was created. The plain call has no place for them.
        if (gl.texStorageMemFlags2D != nullptr) {
            gl.texStorageMemFlags2D(kTexture2D, 1, kBgra8, static_cast<std::int32_t>(width),
                                    static_cast<std::int32_t>(height), slot.memoryObject, 0, access.createFlags,
                                    access.usageFlags, nullptr);
        } else {
            gl.texStorageMem2D(kTexture2D, 1, kBgra8, static_cast<std::int32_t>(width),
                               static_cast<std::int32_t>(height), slot.memoryObject, 0);
        }
        gl.genFramebuffers(1, &slot.framebuffer);
        // This target binds both the draw and the read framebuffer, which is why both were saved.
        gl.bindFramebuffer(kFramebuffer, slot.framebuffer);
        gl.framebufferTexture2D(kFramebuffer, kColorAttachment0, kTexture2D, slot.texture, 0);
        // The status belongs to the bound framebuffer, so it is read before the bindings go back.
        // It is judged only after they are restored, so the throw below leaves the caller's
        // bindings in place.
        const std::uint32_t status = gl.checkFramebufferStatus(kFramebuffer);
        gl.bindTexture(kTexture2D, static_cast<std::uint32_t>(texture2D));
        gl.bindFramebuffer(kDrawFramebuffer, static_cast<std::uint32_t>(drawBinding));
        gl.bindFramebuffer(kReadFramebuffer, static_cast<std::uint32_t>(readBinding));
        // One check covers the calls since the memory import, including the restoring of the
        // bindings.
        checkVulkanGl("ANGLE Vulkan external memory texture storage", gl.getError());
        if (status != kFramebufferComplete) {
            throw std::runtime_error("ANGLE Vulkan external texture framebuffer is incomplete");
        }
    }
    // 3. The layout the compositor left the image in.
    if (access.layout >= kGlLayouts.size()) {
        throw std::runtime_error("Dawn returned an unsupported Vulkan image layout");
    }
    // For example, the Vulkan general layout is 1 and gives 0x958D, and the color attachment
    // layout is 2 and gives 0x958E.
    const std::uint32_t layout = kGlLayouts[access.layout];
    // 4. Wait for the compositor; only the last wait carries the texture and its layout.
    for (std::size_t i = 0; i < access.waitSemaphoreFds.size(); ++i) {
        const std::uint32_t semaphore = importVulkanSemaphore(gl, access.waitSemaphoreFds[i]);
        const bool last = i + 1 == access.waitSemaphoreFds.size();
        gl.waitSemaphore(semaphore, 0, nullptr, last ? 1 : 0, last ? &slot.texture : nullptr, last ? &layout : nullptr);
        // Deleted before the error is looked at, so a failed wait leaves no semaphore behind.
        gl.deleteSemaphores(1, &semaphore);
        if (const std::uint32_t error = gl.getError(); error != 0) {
            if (error == kContextLost) {
                throw InteropContextLost();
            }
            throw std::runtime_error("glWaitSemaphoreEXT failed (GL error " + std::to_string(error) + ")");
        }
    }
    // 5.
    return importVulkanSemaphore(gl, access.releaseSemaphoreFd);
}

// Uses up the semaphore: it is deleted whether or not the signal worked, so the caller must not
// use it again. The texture is handed back in the general layout, which the next user of the image
// has to expect.
void signalEndOfAccess(const GlInteropEntryPoints& gl, std::uint32_t semaphore, const SlotImport& slot) {
    const std::uint32_t layout = kLayoutGeneral;
    gl.signalSemaphore(semaphore, 0, nullptr, 1, &slot.texture, &layout);
    // Read before the deletion so that the error checked below is that of the signal.
    const std::uint32_t error = gl.getError();
    gl.deleteSemaphores(1, &semaphore);
    checkVulkanGl("glSignalSemaphoreEXT", error);
}

// Zero names are skipped, so a slot that was only partly built is handled too. The framebuffer
// goes before the texture it refers to, and the texture before its memory. The list is emptied at
// the end, so a second call does nothing.
void deleteSlotImports(const GlInteropEntryPoints& gl, std::vector<SlotImport>& slots) {
    for (SlotImport& slot : slots) {
        if (slot.framebuffer != 0) {
            gl.deleteFramebuffers(1, &slot.framebuffer);
        }
        if (slot.texture != 0) {
            gl.deleteTextures(1, &slot.texture);
        }
        if (slot.memoryObject != 0) {
            gl.deleteMemoryObjects(1, &slot.memoryObject);
        }
    }
    slots.clear();
}

} // namespace tovarin::webgl
