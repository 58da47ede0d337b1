/*
 * Tests the sharing of Vulkan images and semaphores with GL, first call by call against a
 * recording GL, then through whole guest sessions on Mesa. The code under test finds its GL
 * functions by name, so the fixtures decide which are fakes, which reach Mesa and which are
 * absent. Fakes log into the fixture's `FakeGl` through the global `fake`, and tests steer the
 * answers through the same object. In the session tests the signal call hands the recorded memory,
 * waits and layout to a native Vulkan render, and the compositor reads the result.
 */
#include "SessionTestSupport.h"
#include "SharedImagePoolTestSupport.h"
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
    // With these four and the full entry point table the capability check finds no gap, so a test
    // makes one by removing an entry.
    std::vector<std::string> extensions = {"GL_EXT_memory_object", "GL_EXT_memory_object_fd", "GL_EXT_semaphore",
                                           "GL_EXT_semaphore_fd"};
    std::array<std::uint8_t, 16> driverUuid{};
    std::vector<std::array<std::uint8_t, 16>> deviceUuids;
    // Makes the query for the number of device UUIDs raise a GL error instead of answering.
    bool uuidCountUnsupported = false;
    std::vector<std::uint32_t> errors; // returned by getError in order, then 0
    std::uint32_t status = 0x8CD5;
    // One line of text per recorded call, in call order. The tests compare whole entries or search
    // by prefix, so the wording here and in the expectations must change together.
    std::vector<std::string> calls;
    // Descriptors the code under test handed over. The fixture plays GL's part as their owner and
    // closes them in `TearDown`, so a test whose import failed must take its entry out again.
    std::vector<int> importedFds;
    // One counter for every kind of object the fakes name, which lets the tests predict names: an
    // image import uses up 1 to 3, so its first semaphore is 4. In the session tests Mesa names
    // textures and framebuffers, and a texture may then share its number with a memory object; the
    // separate maps below keep them apart.
    std::uint32_t nextName = 1;
    // The session road (below): what GL was given, by name, and what the slot texture held.
    std::map<std::uint32_t, int> memoryFds;
    std::map<std::uint32_t, std::uint64_t> memorySizes;
    std::map<std::uint32_t, int> semaphoreFds;
    // The storage call names only a target, so the last texture bound through the table tells
    // which texture gets the storage.
    std::uint32_t boundTexture = 0;
    // What the storage call was told about a texture. The flags are kept as passed because the
    // signal hands them on to the native Vulkan access to the same memory.
    struct Storage {
        std::uint32_t memory = 0;
        std::uint32_t createFlags = 0;
        std::uint32_t usageFlags = 0;
        std::int32_t height = 0;
    };
    std::map<std::uint32_t, Storage> textures;
    // The framebuffer each texture was attached to, through which the signal reads the texture's
    // pixels.
    std::map<std::uint32_t, std::uint32_t> textureFramebuffers;
    // Descriptors of the semaphores waited on since the last signal. The signal passes them to the
    // Vulkan render and empties the list, so waits do not leak into the next frame.
    std::vector<int> pendingWaits;
    // Vulkan layout named by the last wait that carried a texture, or 0 when no wait since the
    // last signal did.
    std::uint32_t waitLayout = 0;
    // Must be set before a session signals, because the signal dereferences it;
    // `VulkanPresentation::options` does so.
    const rhi::test::TestVulkanInstance* vulkan = nullptr;
    // One pixel for each signal, taken from texture row 0; the next list holds the one from the
    // last row. GL counts rows from the bottom, so "top" here means first in memory.
    std::vector<std::array<std::uint8_t, 4>> slotTopRows;
    std::vector<std::array<std::uint8_t, 4>> slotBottomRows;
};
FakeGl* fake = nullptr;

// Zeros in the list count as answers too, which lets a test choose the check that fails: with {0,
// 0x0505} the first call gives 0, the second 0x0505 and later ones 0.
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
        // The error goes to the front of the list so that the very next `getError` reports it,
        // ahead of anything a test queued. `*value` is left as the caller set it.
        if (fake->uuidCountUnsupported) {
            fake->errors.insert(fake->errors.begin(), 0x0500);
            return;
        }
        *value = static_cast<std::int32_t>(fake->deviceUuids.size());
    } else {
        *value = 0;
    }
}
// The pointer refers into `extensions` and holds only until a test changes that list. An index
// past the end throws, because of `at`.
const unsigned char* fakeGetStringi(std::uint32_t, std::uint32_t index) {
    return reinterpret_cast<const unsigned char*>(fake->extensions.at(index).c_str());
}
// Writes one name whatever count is asked for, so this serves callers that create objects one at a
// time.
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
// Reads a single value, which is enough for the one parameter expected in the log,
// "memoryParameter 38273=1".
void fakeMemoryObjectParameteriv(std::uint32_t, std::uint32_t name, const std::int32_t* value) {
    fake->calls.push_back("memoryParameter " + std::to_string(name) + "=" + std::to_string(*value));
}
// Keeps the descriptor open after recording it, so a test can still inspect its flags and the
// session fakes can pass it to Vulkan.
void fakeImportMemoryFd(std::uint32_t, std::uint64_t size, std::uint32_t, std::int32_t fd) {
    fake->calls.push_back("importMemory size=" + std::to_string(size));
    fake->importedFds.push_back(fd);
}
void fakeTexStorageMem2D(std::uint32_t, std::int32_t, std::uint32_t format, std::int32_t width, std::int32_t height,
                         std::uint32_t, std::uint64_t) {
    fake->calls.push_back("storage " + std::to_string(format) + " " + std::to_string(width) + "x" + std::to_string(height));
}
void fakeGenSemaphores(std::int32_t, std::uint32_t* names) { *names = fake->nextName++; }
// Logged, unlike the other plain deletes, because the tests check that a semaphore goes right
// after its wait or signal.
void fakeDeleteSemaphores(std::int32_t, const std::uint32_t* names) {
    fake->calls.push_back("deleteSemaphore " + std::to_string(*names));
}
void fakeImportSemaphoreFd(std::uint32_t semaphore, std::uint32_t, std::int32_t fd) {
    fake->calls.push_back("importSemaphore " + std::to_string(semaphore));
    fake->importedFds.push_back(fd);
}
// The name and layout are read only when a texture is passed, as a wait on the semaphore alone
// need not supply those arrays.
void fakeWaitSemaphore(std::uint32_t semaphore, std::uint32_t, const std::uint32_t*, std::uint32_t textures,
                       const std::uint32_t* names, const std::uint32_t* layouts) {
    fake->calls.push_back("wait " + std::to_string(semaphore) + " textures=" + std::to_string(textures) +
                          (textures != 0 ? " texture=" + std::to_string(*names) + " layout=" + std::to_string(*layouts) : ""));
}
// Reads the first name and layout without looking at the count, so a signal must carry at least
// one texture.
void fakeSignalSemaphore(std::uint32_t semaphore, std::uint32_t, const std::uint32_t*, std::uint32_t textures,
                         const std::uint32_t* names, const std::uint32_t* layouts) {
    fake->calls.push_back("signal " + std::to_string(semaphore) + " texture=" + std::to_string(*names) +
                          " layout=" + std::to_string(*layouts) + " textures=" + std::to_string(textures));
}
void fakeGetUnsignedBytev(std::uint32_t, unsigned char* data) { std::copy(fake->driverUuid.begin(), fake->driverUuid.end(), data); }
void fakeGetUnsignedBytei_v(std::uint32_t, std::uint32_t index, unsigned char* data) {
    std::copy(fake->deviceUuids.at(index).begin(), fake->deviceUuids.at(index).end(), data);
}

// Owns the fake GL and the descriptors of one test. Tests change `gl` and `missing` first and call
// `entries()` afterwards, since a missing function takes effect when the table is loaded.
class VulkanInterop : public ::testing::Test {
protected:
    void SetUp() override { fake = &gl; }
    void TearDown() override {
        // Closes what was imported. A descriptor the code under test has already closed must not
        // be listed here, since its number may by now belong to another open file.
        for (const int fd : gl.importedFds) {
            ::close(fd);
        }
        fake = nullptr;
    }
    // The fake entry points by name.
    static std::map<std::string, void*> fakeTable() {
        // Returned by value, so the session fixture can replace and erase entries in its own copy.
        return {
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
    }
    // A lookup over `table` that leaves out `missing`.
    std::function<void*(const char*)> lookup(std::map<std::string, void*> table) {
        // Takes over the table but refers to the fixture for `missing`, so the fixture must
        // outlive the lookup, and a change to `missing` affects later lookups. A name the table
        // lacks gives null, as a GL without that function would.
        return [table = std::move(table), this](const char* name) -> void* {
            if (missing == name) {
                return nullptr;
            }
            auto found = table.find(name);
            return found == table.end() ? nullptr : found->second;
        };
    }
    GlInteropEntryPoints entries() { return loadInteropEntryPoints(lookup(fakeTable())); }
    rhi::VulkanDeviceIdentity dawn() {
        rhi::VulkanDeviceIdentity identity;
        // Two different fill bytes, so that swapping the device and driver UUIDs would show in the
        // matches and in the description.
        identity.deviceUUID.fill(0xAB);
        identity.driverUUID.fill(0xCD);
        identity.vendorID = 0x1AE0;
        identity.deviceID = 0xC0DE;
        std::snprintf(identity.deviceName.data(), identity.deviceName.size(), "SwiftShader Device");
        return identity;
    }
    // A descriptor of our own for the pool's.
    int descriptor() {
        // Any open descriptor will do, because the fakes only record it. The read end of a pipe
        // serves, and the write end is closed at once.
        int pipes[2];
        EXPECT_EQ(::pipe(pipes), 0);
        ::close(pipes[1]);
        // The fixture stays the owner and closes it in its destructor. The import must therefore
        // work on duplicates; if it closed or handed over the original, the descriptor would be
        // closed twice.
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
    // Index 2 in the default list. It is put back at the end below, so the next check also shows
    // that the order of the extensions does not matter.
    gl.extensions.erase(gl.extensions.begin() + 2); // GL_EXT_semaphore
    EXPECT_EQ(vulkanInteropGap(entries()), "ANGLE Vulkan lacks required extension GL_EXT_semaphore");
    gl.extensions.push_back("GL_EXT_semaphore");
    // All extensions are present again, so the gap now has to come from the entry point that fails
    // to load.
    missing = "glSignalSemaphoreEXT";
    EXPECT_EQ(vulkanInteropGap(entries()), "ANGLE Vulkan lacks glSignalSemaphoreEXT");
}

// Mesa's llvmpipe here: memory objects, but no semaphores.
TEST(MesaInterop, LlvmpipeLacksGlSemaphores) {
    GuestGlSession session(test::mesaOptions(2, 2, false));
    session.makeCurrent();
    // The real lookup, made while the session's context is current, since the extension list is
    // read from the current context.
    const GlInteropEntryPoints real =
        loadInteropEntryPoints([](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); });
    EXPECT_EQ(vulkanInteropGap(real), "ANGLE Vulkan lacks required extension GL_EXT_semaphore");
}

TEST_F(VulkanInterop, DeviceMatchByGlUuids) {
    const auto identity = dawn();
    gl.driverUuid = identity.driverUUID;
    std::array<std::uint8_t, 16> other{};
    other.fill(0x11);
    // The match comes last of three, so a check of the first UUID alone would fail here.
    gl.deviceUuids = {std::array<std::uint8_t, 16>{}, other, identity.deviceUUID};
    EXPECT_NO_THROW(matchVulkanDevice(entries(), identity));

    gl.deviceUuids = {other};
    EXPECT_EQ(thrown([&] { matchVulkanDevice(entries(), identity); }),
              "ANGLE Vulkan device mismatch: Dawn=" + describeVulkanDevice(identity) +
                  "; GL_DEVICE_UUID_EXT does not contain Dawn's deviceUUID");

    // A Dawn driver UUID of zeros matches any driver.
    auto anyDriver = identity;
    anyDriver.driverUUID.fill(0);
    // The driver now differs from Dawn's 0xCD bytes while the device matches. The next two checks
    // share this GL state and differ only in the identity's driver UUID, which isolates the driver
    // rule.
    gl.driverUuid.fill(0x77);
    gl.deviceUuids = {identity.deviceUUID};
    EXPECT_NO_THROW(matchVulkanDevice(entries(), anyDriver));
    EXPECT_NE(thrown([&] { matchVulkanDevice(entries(), identity); }).find("GL_DRIVER_UUID_EXT"), std::string::npos);

    // An all-zero Dawn device never matches; neither does a GL that reports no UUID.
    auto zero = anyDriver;
    zero.deviceUUID.fill(0);
    // GL reports the very same bytes, so a plain comparison would find a match; the refusal has to
    // come from a rule of its own. The copy from `anyDriver` keeps the driver out of the question.
    gl.deviceUuids = {zero.deviceUUID};
    EXPECT_NE(thrown([&] { matchVulkanDevice(entries(), zero); }), "(nothing thrown)");
    gl.uuidCountUnsupported = true;
    EXPECT_NE(thrown([&] { matchVulkanDevice(entries(), anyDriver); }).find("no device UUID"), std::string::npos);
}

TEST_F(VulkanInterop, DescribesDevices) {
    // Numbers and UUID bytes are printed as lower-case hex, two digits per byte: 16 bytes of 0xAB
    // become 32 characters.
    EXPECT_EQ(describeVulkanDevice(dawn()),
              "SwiftShader Device (vendorID=0x1ae0, deviceID=0xc0de, deviceUUID=abababababababababababababababab, "
              "driverUUID=cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd)");
}

// The first acquisition makes the slot's objects; three waits, only the last with the texture and
// its layout; the release semaphore is imported last and signalled at the end of the access.
TEST_F(VulkanInterop, ImportsTheSlotOnceAndWaitsForTheCompositor) {
    const auto api = entries();
    SlotImport slot;
    // Three waits, so that the first, a middle and the last one are all seen; only the last may
    // carry the texture.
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
    // Names 1 to 3 went to the image's objects, so the waits get 4, 5 and 6 and the release
    // semaphore 7. Each wait semaphore is deleted before the next is imported. Layout 2 reaches GL
    // as 38286.
    const std::vector<std::string> first = {
        "createMemoryObject", "memoryParameter 38273=1", "importMemory size=8192", "storage 37793 64x32",
        "importSemaphore 4",  "wait 4 textures=0",       "deleteSemaphore 4",     "importSemaphore 5",
        "wait 5 textures=0",  "deleteSemaphore 5",       "importSemaphore 6",
        "wait 6 textures=1 texture=" + std::to_string(slot.texture) + " layout=38286", "deleteSemaphore 6",
        "importSemaphore 7"};
    EXPECT_EQ(gl.calls, first);
    // The caller gets the release semaphore's name and must pass it on to `signalEndOfAccess`,
    // which signals and then deletes it.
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
    // The same `slot` is passed again, and its filled-in objects are what lets the import skip
    // memory, texture and storage. The counter goes on from 7, so the release semaphore is 8.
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
        // Each block takes a fresh slot, because one already imported would skip the step that is
        // meant to fail.
        SlotImport slot;
        access.layout = 8;
        EXPECT_EQ(thrown([&] { (void)importVulkanImage(api, slot, access, 4, 4); }),
                  "Dawn returned an unsupported Vulkan image layout");
        EXPECT_NE(slot.texture, 0u); // made before the layout was read
    }
    access.layout = 0;
    {
        SlotImport slot;
        // The first error check passes and the second, which follows the memory import, reports
        // 0x0505. The message prints it in decimal, 1285.
        gl.errors = {0, 0x0505};
        EXPECT_EQ(thrown([&] { (void)importVulkanImage(api, slot, access, 4, 4); }),
                  "glImportMemoryFdEXT failed (GL error 1285)");
        // Without this `TearDown` would close the number a second time.
        gl.importedFds.pop_back(); // closed again by the import
    }
    {
        SlotImport slot;
        gl.errors = {0, 0x0507};
        // The same check with 0x0507 gives a type of its own, so that a caller can tell a lost
        // context from an ordinary failure.
        EXPECT_THROW((void)importVulkanImage(api, slot, access, 4, 4), InteropContextLost);
        gl.importedFds.pop_back();
    }
    {
        SlotImport slot;
        // Set last, since it stays in force for the rest of the test. The memory import succeeded
        // here, so its descriptor stays listed for `TearDown` to close.
        gl.status = 0x8CDD;
        EXPECT_EQ(thrown([&] { (void)importVulkanImage(api, slot, access, 4, 4); }),
                  "ANGLE Vulkan external texture framebuffer is incomplete");
    }
    // -1 is never an open descriptor, so the duplication fails before any semaphore could be
    // imported.
    EXPECT_EQ(thrown([&] { (void)importVulkanSemaphore(api, -1); }), "Could not duplicate a Vulkan external FD");
    EXPECT_EQ(thrown([] { checkVulkanGl("glSignalSemaphoreEXT", 0x0502); }),
              "glSignalSemaphoreEXT failed (GL error 1282)");
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

// The session's road on Mesa: the core GL calls are Mesa's (the slot texture is a real texture, and
// the present blit really lands in it), the interop calls are recorded, and the end of access hands
// the slot texture's first row to a Vulkan device of its own, which clears the pool image with it
// after the recorded waits and signals the release semaphore, as GL would on a driver that has them.
std::uint32_t hybridGetError() { return fake->errors.empty() ? glGetError() : fakeGetError(); }
// The counts of extensions and device UUIDs come from the fake, to agree with the fake string and
// UUID queries that are indexed by them. Mesa's own count would send those past the end of the
// lists.
void hybridGetIntegerv(std::uint32_t name, std::int32_t* value) {
    if (name == 0x821D || name == 0x9596) {
        fakeGetIntegerv(name, value);
    } else {
        glGetIntegerv(name, value);
    }
}
void hybridGenTextures(std::int32_t count, std::uint32_t* names) { glGenTextures(count, names); }
// Recorded as well as done, so that the resize test can count the slot textures that go.
void hybridDeleteTextures(std::int32_t count, const std::uint32_t* names) {
    fake->calls.push_back("deleteTexture");
    glDeleteTextures(count, names);
}
void hybridBindTexture(std::uint32_t target, std::uint32_t name) {
    fake->boundTexture = name;
    glBindTexture(target, name);
}
void hybridTexParameteri(std::uint32_t target, std::uint32_t name, std::int32_t value) {
    if (name != 0x9580) { // tiling: Mesa's storage below has no memory behind it
        glTexParameteri(target, name, value);
    }
}
void hybridGenFramebuffers(std::int32_t count, std::uint32_t* names) { glGenFramebuffers(count, names); }
void hybridDeleteFramebuffers(std::int32_t count, const std::uint32_t* names) { glDeleteFramebuffers(count, names); }
void hybridBindFramebuffer(std::uint32_t target, std::uint32_t name) { glBindFramebuffer(target, name); }
void hybridFramebufferTexture2D(std::uint32_t target, std::uint32_t attachment, std::uint32_t textarget,
                                std::uint32_t texture, std::int32_t level) {
    // Asks Mesa for the bound framebuffer rather than tracking binds. The framebuffer must be
    // bound for drawing before the texture is attached, or the signal would later read from the
    // wrong one.
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    fake->textureFramebuffers[texture] = static_cast<std::uint32_t>(framebuffer);
    glFramebufferTexture2D(target, attachment, textarget, texture, level);
}
std::uint32_t hybridCheckStatus(std::uint32_t target) { return glCheckFramebufferStatus(target); }
void hybridDeleteMemoryObjects(std::int32_t, const std::uint32_t*) { fake->calls.push_back("deleteMemoryObject"); }
// The maps keep descriptor and size under the memory object's name, because the signal knows only
// the texture and gets from there to its memory.
void hybridImportMemoryFd(std::uint32_t memory, std::uint64_t size, std::uint32_t, std::int32_t fd) {
    fakeImportMemoryFd(memory, size, 0, fd);
    fake->memoryFds[memory] = fd;
    fake->memorySizes[memory] = size;
}
void hybridTexStorageMemFlags2D(std::uint32_t target, std::int32_t levels, std::uint32_t format, std::int32_t width,
                                std::int32_t height, std::uint32_t memory, std::uint64_t, std::uint32_t createFlags,
                                std::uint32_t usageFlags, const void*) {
    fake->calls.push_back("storage " + std::to_string(format) + " " + std::to_string(width) + "x" +
                          std::to_string(height));
    // Ties the bound texture to its memory for the signal, while Mesa gives it ordinary storage of
    // the same size below. The blit thus lands in Mesa's texture and not in the pool's memory,
    // which the Vulkan render fills in.
    fake->textures[fake->boundTexture] = {memory, createFlags, usageFlags, height};
    glTexStorage2D(target, levels, GL_RGBA8, width, height);
}
void hybridImportSemaphoreFd(std::uint32_t semaphore, std::uint32_t type, std::int32_t fd) {
    fakeImportSemaphoreFd(semaphore, type, fd);
    fake->semaphoreFds[semaphore] = fd;
}
void hybridWaitSemaphore(std::uint32_t semaphore, std::uint32_t bufferCount, const std::uint32_t* buffers,
                         std::uint32_t textures, const std::uint32_t* names, const std::uint32_t* layouts) {
    fakeWaitSemaphore(semaphore, bufferCount, buffers, textures, names, layouts);
    // The semaphore is deleted right after the wait, so its descriptor is noted now for the render
    // to wait on later.
    fake->pendingWaits.push_back(fake->semaphoreFds.at(semaphore));
    // GL's 0x958D corresponds to layout 1, so 38286 gives 38286 - 38285 + 1 = 2. Zero is passed
    // through, since the unsigned subtraction would wrap.
    if (textures != 0) {
        fake->waitLayout = *layouts == 0 ? 0 : *layouts - 0x958D + 1; // back to the Vulkan layout
    }
}
void hybridSignalSemaphore(std::uint32_t semaphore, std::uint32_t bufferCount, const std::uint32_t* buffers,
                           std::uint32_t textures, const std::uint32_t* names, const std::uint32_t* layouts) {
    fakeSignalSemaphore(semaphore, bufferCount, buffers, textures, names, layouts);
    // Throws if the texture never got storage through the table, so a signal for an unimported
    // slot cannot go unnoticed.
    const FakeGl::Storage storage = fake->textures.at(*names);
    GLint readBinding = 0;
    // The read framebuffer is put back after the two reads, because the session's own GL state
    // must look untouched to the code that called the signal.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fake->textureFramebuffers.at(*names));
    std::array<std::uint8_t, 4> top{};
    std::array<std::uint8_t, 4> bottom{};
    // Single pixels are enough, as the tests draw each half of the canvas in one colour.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top.data());
    glReadPixels(0, storage.height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    fake->slotTopRows.push_back(top);
    fake->slotBottomRows.push_back(bottom);
    rhi::GuestVulkanAccess access;
    // The render uses the descriptors GL was given, not the pool's own, so a wrong duplicate, size
    // or flag shows up as a failed render or a wrong pixel.
    access.memoryFd = fake->memoryFds.at(storage.memory);
    access.allocationSize = fake->memorySizes.at(storage.memory);
    access.createFlags = storage.createFlags;
    access.usageFlags = storage.usageFlags;
    access.releaseSemaphoreFd = fake->semaphoreFds.at(semaphore);
    access.layout = fake->waitLayout;
    access.waitSemaphoreFds = fake->pendingWaits;
    // The whole pool image is cleared to the first row's colour. The compositor therefore sees
    // that one colour everywhere, and the flip is checked through the two recorded rows instead.
    const VkClearColorValue colour{{top[0] / 255.0F, top[1] / 255.0F, top[2] / 255.0F, top[3] / 255.0F}};
    fake->calls.push_back(rhi::test::nativeGuestRender(*fake->vulkan, access, VK_FORMAT_B8G8R8A8_UNORM, colour)
                              ? "rendered"
                              : "render failed");
    // Reset for the next frame, whose slot may be a fresh one with no waits at all.
    fake->pendingWaits.clear();
    fake->waitLayout = 0;
}

// Runs real sessions over a real pool, with the interop table partly Mesa's and partly recorded.
// The options capture the fixture, and a session must end before `TearDown` clears `fake`, because
// its teardown still calls the fakes.
class VulkanPresentation : public VulkanInterop {
protected:
    // `vulkanGuest` pools are the Vulkan road's; the others are written by the read-back road.
    GuestGlSessionOptions options(bool vulkanGuest, bool matchDevice = true, bool glThread = false) {
        gl.vulkan = &pool.instance;
        GuestGlSessionOptions o = test::mesaOptions(rhi::test::PoolWidth, rhi::test::PoolHeight, glThread);
        // Only the read-back road needs this device. The Vulkan sessions go without it, which
        // shows that they do not depend on it.
        if (!vulkanGuest) {
            o.presentDevice = pool.devices.guest();
        }
        // Called by the session, again after a resize. The GL identity can be set only here,
        // because it has to match the pool just made, so the session must compare devices after it
        // has its pool.
        o.createSharedImagePool = [this, vulkanGuest, matchDevice](std::uint32_t width, std::uint32_t height) {
            rhi::SharedImagePoolDescriptor descriptor = rhi::test::poolDescriptor(3, WGPUTextureFormat_BGRA8Unorm);
            descriptor.sessionId = ++poolsMade;
            descriptor.image.width = width;
            descriptor.image.height = height;
            descriptor.vulkanGuest = vulkanGuest;
            // The read-back road writes pixels into the image, which needs the copy destination
            // usage.
            if (!vulkanGuest) {
                descriptor.image.usage = static_cast<WGPUTextureUsage>(WGPUTextureUsage_RenderAttachment |
                                                                       WGPUTextureUsage_CopyDst);
            }
            auto made = pool.makePool(descriptor, errors.sink());
            // GL names the pool's device (or another one).
            const rhi::VulkanDeviceIdentity identity = made->vulkanDeviceIdentity();
            gl.driverUuid = identity.driverUUID;
            gl.deviceUuids = {identity.deviceUUID};
            if (!matchDevice) {
                // Flipping every bit of one byte is sure to give a different UUID.
                gl.deviceUuids.front()[0] ^= 0xFF;
            }
            // Plain pointers to pools owned elsewhere; the tests look at them only while the
            // session is still in scope.
            pools.push_back(made.get());
            return made;
        };
        // Mesa for the core calls, recording fakes with the session's state for the rest.
        std::map<std::string, void*> table = fakeTable();
        // Leaves only the variant of the storage call that takes flags, so the sessions must use
        // that one. The plain fixture offers only the other, and between them both are exercised.
        table.erase("glTexStorageMem2DEXT");
        table["glGetError"] = reinterpret_cast<void*>(&hybridGetError);
        table["glGetIntegerv"] = reinterpret_cast<void*>(&hybridGetIntegerv);
        table["glGenTextures"] = reinterpret_cast<void*>(&hybridGenTextures);
        table["glDeleteTextures"] = reinterpret_cast<void*>(&hybridDeleteTextures);
        table["glBindTexture"] = reinterpret_cast<void*>(&hybridBindTexture);
        table["glTexParameteri"] = reinterpret_cast<void*>(&hybridTexParameteri);
        table["glGenFramebuffers"] = reinterpret_cast<void*>(&hybridGenFramebuffers);
        table["glDeleteFramebuffers"] = reinterpret_cast<void*>(&hybridDeleteFramebuffers);
        table["glBindFramebuffer"] = reinterpret_cast<void*>(&hybridBindFramebuffer);
        table["glFramebufferTexture2D"] = reinterpret_cast<void*>(&hybridFramebufferTexture2D);
        table["glCheckFramebufferStatus"] = reinterpret_cast<void*>(&hybridCheckStatus);
        table["glDeleteMemoryObjectsEXT"] = reinterpret_cast<void*>(&hybridDeleteMemoryObjects);
        table["glImportMemoryFdEXT"] = reinterpret_cast<void*>(&hybridImportMemoryFd);
        table["glTexStorageMemFlags2DANGLE"] = reinterpret_cast<void*>(&hybridTexStorageMemFlags2D);
        table["glImportSemaphoreFdEXT"] = reinterpret_cast<void*>(&hybridImportSemaphoreFd);
        table["glWaitSemaphoreEXT"] = reinterpret_cast<void*>(&hybridWaitSemaphore);
        table["glSignalSemaphoreEXT"] = reinterpret_cast<void*>(&hybridSignalSemaphore);
        o.interopLookup = lookup(std::move(table));
        return o;
    }

    // Canvas bottom half `bottom`, top half `top`, as the guest draws it.
    static void drawHalves(GuestGlSession& session, std::array<float, 4> bottom, std::array<float, 4> top) {
        // Clears everything first and then the upper half through the scissor, as GL counts rows
        // from the bottom.
        test::onGl(session, [&] {
            glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
            glClearColor(bottom[0], bottom[1], bottom[2], bottom[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, rhi::test::PoolHeight / 2, rhi::test::PoolWidth, rhi::test::PoolHeight / 2);
            glClearColor(top[0], top[1], top[2], top[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            // The clears go straight to GL, so the session has to be told that there is something
            // to present.
            session.markDrawingBufferDirty();
        });
    }

    // The compositor's RGBA of the frame's first pixel.
    std::vector<int> compositorPixel(rhi::PresentedFrame frame) {
        auto lease = rhi::consumePresentedFrame(std::move(frame));
        EXPECT_TRUE(lease) << lease.error();
        // Returns an empty list, which equals no expected pixel, because a function with a result
        // cannot use the `ASSERT` macros.
        if (!lease) {
            return {};
        }
        const auto bytes = rhi::test::readTexture(*pool.devices.host, pool.devices.compositor(), lease->texture(),
                                                  rhi::test::PoolWidth, rhi::test::PoolHeight);
        EXPECT_TRUE(lease->release());
        // The pool's format is BGRA, so bytes 0 and 2 change places: blue is stored as 255, 0, 0,
        // 255 and comes back as {0, 0, 255, 255}.
        return {bytes.at(2), bytes.at(1), bytes.at(0), bytes.at(3)};
    }

    std::size_t count(const std::string& prefix) const {
        // Matches at the start of an entry only, so "signal " does not count other entries that
        // merely contain the word.
        return static_cast<std::size_t>(std::count_if(gl.calls.begin(), gl.calls.end(), [&](const std::string& call) {
            return call.rfind(prefix, 0) == 0;
        }));
    }

    rhi::test::PoolDevices pool;
    rhi::test::ErrorLog errors;
    std::uint64_t poolsMade = 0;
    std::vector<rhi::SharedImagePool*> pools;
};

// The parameter says whether the session runs its own GL thread.
class VulkanPresentationForms : public VulkanPresentation, public ::testing::WithParamInterface<bool> {};

// Four frames over three slots: each slot is imported on its first frame only; every frame waits,
// blits upside down into the slot, signals and publishes, in that order.
TEST_P(VulkanPresentationForms, FramesGoThroughImportedSlots) {
    GuestGlSession session(options(true, true, GetParam()));
    const std::array<float, 4> red{1, 0, 0, 1};
    const std::array<float, 4> blue{0, 0, 1, 1};
    EXPECT_TRUE(gl.calls.empty()); // nothing is imported before a frame is drawn
    for (std::uint64_t frame = 1; frame <= 4; ++frame) {
        gl.calls.clear();
        drawHalves(session, red, blue);
        session.endFrame(frame, frame + 10, 16.0 * static_cast<double>(frame));
        // Needed for the threaded form, where the frame may still be under way when `endFrame`
        // returns.
        session.flush(); // the frame task ran
        auto presented = session.takePresentedFrame();
        ASSERT_TRUE(presented) << frame;
        EXPECT_EQ(presented->guestFrameSequence(), frame);
        EXPECT_EQ(presented->inputSequence(), frame + 10);
        // The slot's first row is the canvas's top: the blit turned the image upside down.
        EXPECT_EQ(gl.slotTopRows.back(), (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << frame;
        EXPECT_EQ(gl.slotBottomRows.back(), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << frame;
        // Also gives the slot back to the pool, which is why frame 4 can find one free.
        EXPECT_EQ(compositorPixel(std::move(*presented)), (std::vector<int>{0, 0, 255, 255})) << frame;

        // The pool has three slots and goes through them in turn, even though each is released
        // before the next frame. Frames 1 to 3 thus meet new slots and frame 4 returns to a used
        // one.
        const bool firstUse = frame <= 3;
        EXPECT_EQ(count("createMemoryObject"), firstUse ? 1u : 0u) << frame;
        EXPECT_EQ(count("signal "), 1u);
        // Order: the image (first use), the compositor's waits, the release semaphore, the signal.
        const auto at = [&](const std::string& prefix) {
            return std::find_if(gl.calls.begin(), gl.calls.end(),
                                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }) -
                   gl.calls.begin();
        };
        const auto signal = at("signal ");
        // The log must end with exactly three entries: the signal, "rendered" and the deletion of
        // the release semaphore. Anything recorded after them fails here.
        ASSERT_EQ(static_cast<std::size_t>(signal) + 3, gl.calls.size()) << frame;
        EXPECT_EQ(gl.calls.at(static_cast<std::size_t>(signal) + 1), "rendered") << frame;
        EXPECT_EQ(gl.calls.back().rfind("deleteSemaphore ", 0), 0u) << frame;
        EXPECT_EQ(gl.calls.at(static_cast<std::size_t>(signal) - 1).rfind("importSemaphore ", 0), 0u);
        if (firstUse) {
            EXPECT_LT(at("storage 37793 64x32"), at("importSemaphore"));
            EXPECT_EQ(count("wait "), 0u); // a fresh slot has nothing to wait for
        } else {
            // The reused slot waits for the compositor's release, with the image's layout.
            EXPECT_EQ(count("wait "), 1u);
            EXPECT_NE(gl.calls.at(static_cast<std::size_t>(at("wait "))).find("textures=1"), std::string::npos);
            EXPECT_LT(at("wait "), signal);
        }
    }
    // A frame that draws nothing touches no slot.
    gl.calls.clear();
    session.endFrame(5, 0, 0);
    session.flush();
    EXPECT_FALSE(session.takePresentedFrame());
    EXPECT_TRUE(gl.calls.empty());

    // With every slot held by the compositor the drawn frame waits, unimported, for a slot.
    std::vector<rhi::CompositorFrameLease> held;
    for (std::uint64_t frame = 6; frame <= 8; ++frame) {
        drawHalves(session, red, blue);
        session.endFrame(frame, 0, 0);
        session.flush();
        auto presented = session.takePresentedFrame();
        ASSERT_TRUE(presented);
        auto lease = rhi::consumePresentedFrame(std::move(*presented));
        ASSERT_TRUE(lease) << lease.error();
        // Holding the leases keeps all three slots away from the guest.
        held.push_back(std::move(*lease));
    }
    gl.calls.clear();
    // The colours are swapped against the earlier frames, so the late frame can be told from old
    // contents of a slot.
    drawHalves(session, blue, red);
    session.endFrame(9, 0, 0);
    session.flush();
    EXPECT_FALSE(session.takePresentedFrame());
    EXPECT_TRUE(gl.calls.empty());
    EXPECT_TRUE(held.front().release());
    session.endFrame(10, 0, 0); // nothing drawn since, but the frame is still owed
    session.flush();
    auto late = session.takePresentedFrame();
    ASSERT_TRUE(late);
    // The frame carries the number of the `endFrame` that found a slot, 10, while its pixels are
    // those drawn for frame 9, with red on top.
    EXPECT_EQ(late->guestFrameSequence(), 10u);
    EXPECT_EQ(compositorPixel(std::move(*late)), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(count("signal "), 1u);
    // Starts at 1 because the first lease was released above.
    for (std::size_t i = 1; i < held.size(); ++i) {
        EXPECT_TRUE(held[i].release());
    }
    EXPECT_TRUE(errors.messages().empty());

    // A resize replaces the pool: the old slots' objects go, the new pool's slots are imported anew.
    gl.calls.clear();
    // All three slots were imported by now, so three memory objects and three textures have to go.
    session.resize(rhi::test::PoolWidth, rhi::test::PoolHeight * 2);
    session.flush();
    EXPECT_EQ(count("deleteMemoryObject"), 3u);
    EXPECT_EQ(count("deleteTexture"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Mesa, VulkanPresentationForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "Inline"; });

// An import that fails revokes the pool and fails the frame with the import's text; a loss during
// the import or the signal loses the context.
TEST_F(VulkanPresentation, FailedImportsFailTheFrame) {
    {
        GuestGlSession session(options(true));
        drawHalves(session, {1, 0, 0, 1}, {1, 0, 0, 1});
        // Set after drawing and right before `endFrame`, so that the list is used up by the checks
        // of this frame.
        gl.errors = {0, 0x0505}; // the memory import
        // The session has no GL thread here, so the failure comes straight out of `endFrame`.
        EXPECT_EQ(test::thrown([&] { session.endFrame(1, 0, 0); }), "glImportMemoryFdEXT failed (GL error 1285)");
        EXPECT_TRUE(pools.back()->revoked());
        EXPECT_FALSE(session.takePresentedFrame());
        EXPECT_FALSE(session.isContextLost());
        gl.importedFds.pop_back(); // closed again by the import
    }
    {
        GuestGlSession session(options(true));
        drawHalves(session, {1, 0, 0, 1}, {1, 0, 0, 1});
        gl.errors = {0, 0x0507};
        EXPECT_THROW(session.endFrame(1, 0, 0), GlContextLost);
        EXPECT_TRUE(session.isContextLost());
        EXPECT_TRUE(pools.back()->revoked());
        gl.importedFds.pop_back();
    }
    // Covers both blocks above, as the log is never cleared in this test; neither failed import
    // got as far as a signal.
    EXPECT_EQ(count("signal "), 0u);
    {
        // Lost while signalling: the fifth error check of a fresh slot's frame.
        GuestGlSession session(options(true));
        drawHalves(session, {1, 0, 0, 1}, {1, 0, 0, 1});
        // The four earlier checks pass, so the import and the blit are done when the loss shows.
        // Both descriptors were taken over, and nothing is removed from `importedFds`.
        gl.errors = {0, 0, 0, 0, 0x0507};
        EXPECT_THROW(session.endFrame(1, 0, 0), GlContextLost);
        EXPECT_EQ(count("signal "), 1u);
        EXPECT_TRUE(session.isContextLost());
        EXPECT_FALSE(session.takePresentedFrame());
    }
}

// Interop entry points on another device, or without one of them: the frame is read back.
TEST_F(VulkanPresentation, MismatchOrGapPresentsByReadBack) {
    // Both rounds have a device that does not match, and the second lacks an entry point as well.
    // The empty log shows that nothing is imported before the road is chosen.
    for (const bool gap : {false, true}) {
        missing = gap ? "glWaitSemaphoreEXT" : "";
        GuestGlSession session(options(false, /*matchDevice=*/false));
        drawHalves(session, {1, 0, 0, 1}, {0, 1, 0, 1});
        session.endFrame(1, 0, 0);
        auto presented = session.takePresentedFrame();
        ASSERT_TRUE(presented) << gap;
        // Green was drawn into the top half, so the read-back road, like the other, has to put the
        // canvas's top row first.
        EXPECT_EQ(compositorPixel(std::move(*presented)), (std::vector<int>{0, 255, 0, 255})) << gap;
        EXPECT_TRUE(gl.calls.empty()) << gap;
    }
    // The Vulkan road does not need the read-back device; the read-back road does.
    missing = "glWaitSemaphoreEXT";
    GuestGlSessionOptions o = options(true);
    // The missing entry point forces read-back, and without its device the session must refuse at
    // construction, not at the first frame.
    o.presentDevice = nullptr;
    EXPECT_EQ(test::thrown([&] { GuestGlSession session(std::move(o)); }),
              "WebGL read-back presentation requires the pool's guest WebGPU device");
}

} // namespace
} // namespace tovarin::webgl
