#include "SessionTestSupport.h"
#include "tovarin/webgl/VulkanInterop.h"

#include <EGL/egl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovarin::webgl {
namespace {

using test::thrown;

// A GL that has the interop extensions: it records every interop call and answers queries from its
// fields. One at a time (plain function pointers cannot carry state).
struct FakeGl {
    std::vector<std::string> extensions = {"GL_EXT_memory_object", "GL_EXT_memory_object_fd", "GL_EXT_semaphore",
                                           "GL_EXT_semaphore_fd"};
    std::array<std::uint8_t, 16> driverUuid{};
    std::vector<std::array<std::uint8_t, 16>> deviceUuids;
    bool uuidCountUnsupported = false;
    std::vector<std::uint32_t> errors; // returned by getError in order, then 0
    std::uint32_t status = 0x8CD5;
    std::vector<std::string> calls;
    std::vector<int> importedFds;
    std::uint32_t nextName = 1;
};
FakeGl* fake = nullptr;

std::uint32_t fakeGetError() {
    if (fake->errors.empty()) {
        return 0;
    }
    const std::uint32_t error = fake->errors.front();
    fake->errors.erase(fake->errors.begin());
    return error;
}
void fakeGetIntegerv(std::uint32_t name, std::int32_t* value) {
    if (name == 0x821D) {
        *value = static_cast<std::int32_t>(fake->extensions.size());
    } else if (name == 0x9596) {
        if (fake->uuidCountUnsupported) {
            fake->errors.insert(fake->errors.begin(), 0x0500);
            return;
        }
        *value = static_cast<std::int32_t>(fake->deviceUuids.size());
    } else {
        *value = 0;
    }
}
const unsigned char* fakeGetStringi(std::uint32_t, std::uint32_t index) {
    return reinterpret_cast<const unsigned char*>(fake->extensions.at(index).c_str());
}
void fakeGen(std::int32_t, std::uint32_t* names) { *names = fake->nextName++; }
void fakeDelete(std::int32_t, const std::uint32_t*) {}
void fakeBind(std::uint32_t, std::uint32_t) {}
void fakeTexParameteri(std::uint32_t, std::uint32_t, std::int32_t) {}
void fakeFramebufferTexture2D(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t) {}
std::uint32_t fakeCheckStatus(std::uint32_t) { return fake->status; }
void fakeCreateMemoryObjects(std::int32_t, std::uint32_t* names) {
    *names = fake->nextName++;
    fake->calls.push_back("createMemoryObject");
}
void fakeMemoryObjectParameteriv(std::uint32_t, std::uint32_t name, const std::int32_t* value) {
    fake->calls.push_back("memoryParameter " + std::to_string(name) + "=" + std::to_string(*value));
}
void fakeImportMemoryFd(std::uint32_t, std::uint64_t size, std::uint32_t, std::int32_t fd) {
    fake->calls.push_back("importMemory size=" + std::to_string(size));
    fake->importedFds.push_back(fd);
}
void fakeTexStorageMem2D(std::uint32_t, std::int32_t, std::uint32_t format, std::int32_t width, std::int32_t height,
                         std::uint32_t, std::uint64_t) {
    fake->calls.push_back("storage " + std::to_string(format) + " " + std::to_string(width) + "x" + std::to_string(height));
}
void fakeGenSemaphores(std::int32_t, std::uint32_t* names) { *names = fake->nextName++; }
void fakeDeleteSemaphores(std::int32_t, const std::uint32_t* names) {
    fake->calls.push_back("deleteSemaphore " + std::to_string(*names));
}
void fakeImportSemaphoreFd(std::uint32_t semaphore, std::uint32_t, std::int32_t fd) {
    fake->calls.push_back("importSemaphore " + std::to_string(semaphore));
    fake->importedFds.push_back(fd);
}
void fakeWaitSemaphore(std::uint32_t semaphore, std::uint32_t, const std::uint32_t*, std::uint32_t textures,
                       const std::uint32_t* names, const std::uint32_t* layouts) {
    fake->calls.push_back("wait " + std::to_string(semaphore) + " textures=" + std::to_string(textures) +
                          (textures != 0 ? " texture=" + std::to_string(*names) + " layout=" + std::to_string(*layouts) : ""));
}
void fakeSignalSemaphore(std::uint32_t semaphore, std::uint32_t, const std::uint32_t*, std::uint32_t textures,
                         const std::uint32_t* names, const std::uint32_t* layouts) {
    fake->calls.push_back("signal " + std::to_string(semaphore) + " texture=" + std::to_string(*names) +
                          " layout=" + std::to_string(*layouts) + " textures=" + std::to_string(textures));
}
void fakeGetUnsignedBytev(std::uint32_t, unsigned char* data) { std::copy(fake->driverUuid.begin(), fake->driverUuid.end(), data); }
void fakeGetUnsignedBytei_v(std::uint32_t, std::uint32_t index, unsigned char* data) {
    std::copy(fake->deviceUuids.at(index).begin(), fake->deviceUuids.at(index).end(), data);
}

class VulkanInterop : public ::testing::Test {
protected:
    void SetUp() override { fake = &gl; }
    void TearDown() override {
        for (const int fd : gl.importedFds) {
            ::close(fd);
        }
        fake = nullptr;
    }
    GlInteropEntryPoints entries() {
        const std::map<std::string, void*> table = {
            {"glGetError", reinterpret_cast<void*>(&fakeGetError)},
            {"glGetIntegerv", reinterpret_cast<void*>(&fakeGetIntegerv)},
            {"glGetStringi", reinterpret_cast<void*>(&fakeGetStringi)},
            {"glGenTextures", reinterpret_cast<void*>(&fakeGen)},
            {"glDeleteTextures", reinterpret_cast<void*>(&fakeDelete)},
            {"glBindTexture", reinterpret_cast<void*>(&fakeBind)},
            {"glTexParameteri", reinterpret_cast<void*>(&fakeTexParameteri)},
            {"glGenFramebuffers", reinterpret_cast<void*>(&fakeGen)},
            {"glDeleteFramebuffers", reinterpret_cast<void*>(&fakeDelete)},
            {"glBindFramebuffer", reinterpret_cast<void*>(&fakeBind)},
            {"glFramebufferTexture2D", reinterpret_cast<void*>(&fakeFramebufferTexture2D)},
            {"glCheckFramebufferStatus", reinterpret_cast<void*>(&fakeCheckStatus)},
            {"glCreateMemoryObjectsEXT", reinterpret_cast<void*>(&fakeCreateMemoryObjects)},
            {"glDeleteMemoryObjectsEXT", reinterpret_cast<void*>(&fakeDelete)},
            {"glMemoryObjectParameterivEXT", reinterpret_cast<void*>(&fakeMemoryObjectParameteriv)},
            {"glImportMemoryFdEXT", reinterpret_cast<void*>(&fakeImportMemoryFd)},
            {"glTexStorageMem2DEXT", reinterpret_cast<void*>(&fakeTexStorageMem2D)},
            {"glGenSemaphoresEXT", reinterpret_cast<void*>(&fakeGenSemaphores)},
            {"glDeleteSemaphoresEXT", reinterpret_cast<void*>(&fakeDeleteSemaphores)},
            {"glImportSemaphoreFdEXT", reinterpret_cast<void*>(&fakeImportSemaphoreFd)},
            {"glWaitSemaphoreEXT", reinterpret_cast<void*>(&fakeWaitSemaphore)},
            {"glSignalSemaphoreEXT", reinterpret_cast<void*>(&fakeSignalSemaphore)},
            {"glGetUnsignedBytevEXT", reinterpret_cast<void*>(&fakeGetUnsignedBytev)},
            {"glGetUnsignedBytei_vEXT", reinterpret_cast<void*>(&fakeGetUnsignedBytei_v)},
        };
        return loadInteropEntryPoints([table, this](const char* name) -> void* {
            if (missing == name) {
                return nullptr;
            }
            auto found = table.find(name);
            return found == table.end() ? nullptr : found->second;
        });
    }
    rhi::VulkanDeviceIdentity dawn() {
        rhi::VulkanDeviceIdentity identity;
        identity.deviceUUID.fill(0xAB);
        identity.driverUUID.fill(0xCD);
        identity.vendorID = 0x1AE0;
        identity.deviceID = 0xC0DE;
        std::snprintf(identity.deviceName.data(), identity.deviceName.size(), "SwiftShader Device");
        return identity;
    }
    // A descriptor of our own for the pool's.
    int descriptor() {
        int pipes[2];
        EXPECT_EQ(::pipe(pipes), 0);
        ::close(pipes[1]);
        owned.push_back(pipes[0]);
        return pipes[0];
    }

    FakeGl gl;
    std::string missing;
    std::vector<int> owned;
    ~VulkanInterop() override {
        for (const int fd : owned) {
            ::close(fd);
        }
    }
};

TEST_F(VulkanInterop, CapabilityNamesTheFirstGap) {
    EXPECT_EQ(vulkanInteropGap(entries()), std::nullopt);
    gl.extensions.erase(gl.extensions.begin() + 2); // GL_EXT_semaphore
    EXPECT_EQ(vulkanInteropGap(entries()), "ANGLE Vulkan lacks required extension GL_EXT_semaphore");
    gl.extensions.push_back("GL_EXT_semaphore");
    missing = "glSignalSemaphoreEXT";
    EXPECT_EQ(vulkanInteropGap(entries()), "ANGLE Vulkan lacks glSignalSemaphoreEXT");
}

// Mesa's llvmpipe here: memory objects, but no semaphores.
TEST(MesaInterop, LlvmpipeLacksGlSemaphores) {
    GuestGlSession session(test::mesaOptions(2, 2, false));
    session.makeCurrent();
    const GlInteropEntryPoints real =
        loadInteropEntryPoints([](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); });
    EXPECT_EQ(vulkanInteropGap(real), "ANGLE Vulkan lacks required extension GL_EXT_semaphore");
}

TEST_F(VulkanInterop, DeviceMatchByGlUuids) {
    const auto identity = dawn();
    gl.driverUuid = identity.driverUUID;
    std::array<std::uint8_t, 16> other{};
    other.fill(0x11);
    gl.deviceUuids = {std::array<std::uint8_t, 16>{}, other, identity.deviceUUID};
    EXPECT_NO_THROW(matchVulkanDevice(entries(), identity));

    gl.deviceUuids = {other};
    EXPECT_EQ(thrown([&] { matchVulkanDevice(entries(), identity); }),
              "ANGLE Vulkan device mismatch: Dawn=" + describeVulkanDevice(identity) +
                  "; GL_DEVICE_UUID_EXT does not contain Dawn's deviceUUID");

    // A Dawn driver UUID of zeros matches any driver.
    auto anyDriver = identity;
    anyDriver.driverUUID.fill(0);
    gl.driverUuid.fill(0x77);
    gl.deviceUuids = {identity.deviceUUID};
    EXPECT_NO_THROW(matchVulkanDevice(entries(), anyDriver));
    EXPECT_NE(thrown([&] { matchVulkanDevice(entries(), identity); }).find("GL_DRIVER_UUID_EXT"), std::string::npos);

    // An all-zero Dawn device never matches; neither does a GL that reports no UUID.
    auto zero = anyDriver;
    zero.deviceUUID.fill(0);
    gl.deviceUuids = {zero.deviceUUID};
    EXPECT_NE(thrown([&] { matchVulkanDevice(entries(), zero); }), "(nothing thrown)");
    gl.uuidCountUnsupported = true;
    EXPECT_NE(thrown([&] { matchVulkanDevice(entries(), anyDriver); }).find("no device UUID"), std::string::npos);
}

TEST_F(VulkanInterop, DescribesDevices) {
    EXPECT_EQ(describeVulkanDevice(dawn()),
              "SwiftShader Device (vendorID=0x1ae0, deviceID=0xc0de, deviceUUID=abababababababababababababababab, "
              "driverUUID=cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd)");
}

// The first acquisition makes the slot's objects; three waits, only the last with the texture and
// its layout; the release semaphore is imported last and signalled at the end of the access.
TEST_F(VulkanInterop, ImportsTheSlotOnceAndWaitsForTheCompositor) {
    const auto api = entries();
    SlotImport slot;
    const int waits[] = {descriptor(), descriptor(), descriptor()};
    rhi::GuestVulkanAccess access;
    access.memoryFd = descriptor();
    access.allocationSize = 8192;
    access.releaseSemaphoreFd = descriptor();
    access.layout = 2; // colour attachment
    access.waitSemaphoreFds = waits;
    const std::uint32_t signal = importVulkanImage(api, slot, access, 64, 32);
    EXPECT_NE(slot.texture, 0u);
    EXPECT_NE(slot.framebuffer, 0u);
    const std::vector<std::string> first = {
        "createMemoryObject", "memoryParameter 38273=1", "importMemory size=8192", "storage 37793 64x32",
        "importSemaphore 4",  "wait 4 textures=0",       "deleteSemaphore 4",     "importSemaphore 5",
        "wait 5 textures=0",  "deleteSemaphore 5",       "importSemaphore 6",
        "wait 6 textures=1 texture=" + std::to_string(slot.texture) + " layout=38286", "deleteSemaphore 6",
        "importSemaphore 7"};
    EXPECT_EQ(gl.calls, first);
    EXPECT_EQ(signal, 7u);
    // Duplicates, never the pool's own descriptors, and close-on-exec.
    for (const int fd : gl.importedFds) {
        EXPECT_NE(fd, access.memoryFd);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    signalEndOfAccess(api, signal, slot);
    EXPECT_EQ(gl.calls.back(), "deleteSemaphore 7");
    EXPECT_EQ(gl.calls[gl.calls.size() - 2],
              "signal 7 texture=" + std::to_string(slot.texture) + " layout=38285 textures=1");

    // The next acquisition of the slot only imports semaphores; without waits nothing waits.
    gl.calls.clear();
    access.waitSemaphoreFds = {};
    const std::uint32_t texture = slot.texture;
    (void)importVulkanImage(api, slot, access, 64, 32);
    EXPECT_EQ(slot.texture, texture);
    EXPECT_EQ(gl.calls, (std::vector<std::string>{"importSemaphore 8"}));
}

TEST_F(VulkanInterop, ImportFailures) {
    const auto api = entries();
    rhi::GuestVulkanAccess access;
    access.memoryFd = descriptor();
    access.releaseSemaphoreFd = descriptor();
    {
        SlotImport slot;
        access.layout = 8;
        EXPECT_EQ(thrown([&] { (void)importVulkanImage(api, slot, access, 4, 4); }),
                  "Dawn returned an unsupported Vulkan image layout");
        EXPECT_NE(slot.texture, 0u); // made before the layout was read
    }
    access.layout = 0;
    {
        SlotImport slot;
        gl.errors = {0, 0x0505};
        EXPECT_EQ(thrown([&] { (void)importVulkanImage(api, slot, access, 4, 4); }),
                  "glImportMemoryFdEXT failed (GL error 1285)");
        gl.importedFds.pop_back(); // closed again by the import
    }
    {
        SlotImport slot;
        gl.errors = {0, 0x0507};
        EXPECT_THROW((void)importVulkanImage(api, slot, access, 4, 4), InteropContextLost);
        gl.importedFds.pop_back();
    }
    {
        SlotImport slot;
        gl.status = 0x8CDD;
        EXPECT_EQ(thrown([&] { (void)importVulkanImage(api, slot, access, 4, 4); }),
                  "ANGLE Vulkan external texture framebuffer is incomplete");
    }
    EXPECT_EQ(thrown([&] { (void)importVulkanSemaphore(api, -1); }), "Could not duplicate a Vulkan external FD");
    EXPECT_EQ(thrown([] { checkVulkanGl("glSignalSemaphoreEXT", 0x0502); }),
              "glSignalSemaphoreEXT failed (GL error 1282)");
}

} // namespace
} // namespace tovarin::webgl
