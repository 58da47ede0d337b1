// The Vulkan source importer's refusals, as the broker's back end meets them: registrations and
// imports it cannot serve, each with the reason it records, and ends of payloads it does not hold.
// This machine shares no images between devices, so no import here gets as far as a payload.

#include "tovarin/webgl/source/GlSourceVulkan.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovarin::webgl {
namespace {

using canvas_cmd::ImageFailure;

// Checks how GlSourceVulkan refuses work, comparing the failure code and the exact diagnostic
// text. Registrations go through validate() and fail at successive checks, while import() gets an
// ImportCase with one condition broken, so the wording shows which check answered. No device is
// ever registered successfully, so a request that passes the earlier checks ends at the device
// lookup. The last tests ask about ids the importer has never seen and check the layout mapping.
rhi::DeviceIdentity identity(std::uint8_t device, std::uint8_t driver) {
    rhi::DeviceIdentity id;
    id.deviceUUID.fill(device);
    id.driverUUID.fill(driver);
    return id;
}

// A backing and access that pass every check before the device lookup.
struct ImportCase {
    rhi::ExportedBacking backing;
    rhi::ImageConsumer consumer;
    rhi::NativeAccessState access;
    std::vector<rhi::NativeFenceExport> fences;

    // These values have to stay mutually consistent: the import table breaks one condition per
    // row, and a default that failed a check by itself would hide the checks after it.
    ImportCase() {
        backing.descriptor.width = 8;
        backing.descriptor.height = 4;
        // Descriptor format 1 is the importer's RGBA8 and goes with Vulkan format 37 below.
        // Changing one without the other trips the format checks.
        backing.descriptor.format = 1;
        backing.native.width = 8;
        backing.native.height = 4;
        // 0x4 is the sampled bit the importer insists on. The row that sets 0x10 lacks it and is
        // refused.
        backing.native.imageUsage = 0x4 | 0x1;
        backing.native.vkFormat = 37; // R8G8B8A8_UNORM
        consumer.api = rhi::ConsumerApi::WebGl;
        consumer.usage = canvas_cmd::ImageUsageSampled;
        // Nonzero to pass the queue check, yet registered with no importer, so the unchanged case
        // stops with deviceTokenMissing token=9.
        consumer.deviceToken = 9;
        consumer.consumerId = 3;
        // The external queue family, printed in the diagnostics as 4294967294. Both layouts must
        // be equal as well as supported.
        access.queueFamilyIndex = 0xFFFFFFFEu;
        access.oldLayout = access.newLayout = 5;
        // One fence is enough to get past the check for an empty list, which fails with
        // FenceFailed rather than IncompatibleDevice.
        rhi::NativeFenceExport fence;
        fence.value = 1;
        fence.binary = true;
        fence.handle = 0; // never reached
        fences.push_back(fence);
    }
};

std::string importText(const GlSourceVulkan& importer) {
    const std::string text = importer.diagnostic();
    // The marker is eight characters long with its leading space and equals sign, and it does not
    // match " importCalls=". For "validate=notCalled importCalls=0 import=none" the result is
    // "none".
    return text.substr(text.find(" import=") + 8);
}

TEST(GlSourceVulkan, SaysNothingHappenedBeforeItsFirstCall) {
    GlSourceVulkan importer;
    EXPECT_EQ(importer.diagnostic(), "validate=notCalled importCalls=0 import=none");
    EXPECT_EQ(importer.importAttempts(), 0u);
}

// A UUID of sixteen equal bytes, as the importer spells it.
std::string uuid(const char* byte) {
    std::string text;
    // uuid("ab") gives 32 hex digits without separators, the form the diagnostics use.
    for (int i = 0; i < 16; ++i) {
        text += byte;
    }
    return text;
}

TEST(GlSourceVulkan, RegistrationsNeedGlOnVulkanAndTheProducersDevice) {
    GlSourceVulkan importer;
    const rhi::DeviceIdentity producer = identity(0xab, 0x01);
    struct Case {
        rhi::ConsumerApi api;
        rhi::DeviceIdentity consumer;
        rhi::DeviceIdentity producer;
        std::string text;
    };
    // The rows follow the order of the checks. A zero producer UUID also differs from the
    // consumer's, yet it is reported as expectedNonzero, so the zero checks run before the
    // comparisons. The last row has matching identities and gets as far as the lookup of token 5.
    const std::vector<Case> cases = {
        {static_cast<rhi::ConsumerApi>(2), producer, producer, "api=2 expected=3"},
        {rhi::ConsumerApi::WebGl, producer, identity(0, 1), "producerDeviceUuid=" + uuid("00") + " expectedNonzero"},
        {rhi::ConsumerApi::WebGl, producer, identity(0xab, 0), "producerDriverUuid=" + uuid("00") + " expectedNonzero"},
        {rhi::ConsumerApi::WebGl, identity(0xcd, 1), producer,
         "consumerDeviceUuid=" + uuid("cd") + " producerDeviceUuid=" + uuid("ab")},
        {rhi::ConsumerApi::WebGl, identity(0xab, 2), producer,
         "consumerDriverUuid=" + uuid("02") + " producerDriverUuid=" + uuid("01")},
        {rhi::ConsumerApi::WebGl, producer, producer, "registeredDeviceMissing token=5"},
    };
    for (const Case& c : cases) {
        rhi::ConsumerRegistration registration;
        registration.api = c.api;
        registration.realm = 1;
        registration.deviceToken = 5;
        // Despite its name, this field carries the consumer's side of the comparison: the importer
        // prints it as consumerDeviceUuid or consumerDriverUuid, and the second argument of
        // validate() as the producer's.
        registration.producerIdentity = c.consumer;
        EXPECT_EQ(importer.validate(registration, c.producer), ImageFailure::IncompatibleDevice) << c.text;
        // The importer is shared by the rows, so this also shows that each validate() replaces the
        // previous text and leaves the import count at zero.
        EXPECT_EQ(importer.diagnostic(), "validate=" + c.text + " importCalls=0 import=none");
    }
    // Devices without handles or entry points are not registered.
    EXPECT_FALSE(importer.registerDevice(5, VulkanSourceDevice{}, nullptr));
    VulkanSourceDevice handles;
    // Nonzero handles and a filled identity leave the entry points as what is missing: the lookup
    // below answers null for every name.
    handles.instance = handles.physicalDevice = handles.device = 1;
    handles.getInstanceProcAddr = [](std::uint64_t, const char*) -> void* { return nullptr; };
    handles.identity = producer;
    EXPECT_FALSE(importer.registerDevice(5, handles, nullptr)); // no vkGetDeviceProcAddr
    EXPECT_FALSE(importer.registerDevice(0, handles, nullptr));
}

// Every refusal before the device lookup, in the order the checks run.
TEST(GlSourceVulkan, ImportsRefuseWhatGlCannotOpen) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they edit the
        // case they are handed.
        void (*change)(ImportCase&);
        ImageFailure failure;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"api", [](ImportCase& c) { c.consumer.api = rhi::ConsumerApi::WebGpu; }, ImageFailure::IncompatibleDevice,
         "api=0 expected=3"},
        {"usage", [](ImportCase& c) { c.consumer.usage = 4; }, ImageFailure::IncompatibleDevice,
         "consumerUsage=4 expectedSampled=2"},
        {"queue", [](ImportCase& c) { c.consumer.deviceToken = 0; }, ImageFailure::IncompatibleDevice,
         "queueId=0 expectedNonzero"},
        {"width", [](ImportCase& c) { c.backing.native.width = 7; }, ImageFailure::IncompatibleDevice,
         "width=7 descriptorWidth=8"},
        {"height", [](ImportCase& c) { c.backing.native.height = 0; }, ImageFailure::IncompatibleDevice,
         "height=0 descriptorHeight=4"},
        {"format", [](ImportCase& c) { c.backing.descriptor.format = 2; }, ImageFailure::IncompatibleDevice,
         "format=2 allowedBgra8=0 allowedRgba8=1"},
        {"colour space", [](ImportCase& c) { c.backing.descriptor.colorSpace = 1; }, ImageFailure::IncompatibleDevice,
         "colorSpace=DisplayP3(1) expectedSrgb=0"},
        {"queue family", [](ImportCase& c) { c.access.queueFamilyIndex = 0; }, ImageFailure::IncompatibleDevice,
         "queueFamily=0 expectedExternal=4294967294 oldLayout=5 newLayout=5"},
        {"layouts", [](ImportCase& c) { c.access.newLayout = 6; }, ImageFailure::IncompatibleDevice,
         "layoutMismatch old=5 new=6 queueFamily=4294967294"},
        {"layout", [](ImportCase& c) { c.access.oldLayout = c.access.newLayout = 3; }, ImageFailure::IncompatibleDevice,
         "unsupportedLayout old=3 new=3 queueFamily=4294967294"},
        {"sampled", [](ImportCase& c) { c.backing.native.imageUsage = 0x10; }, ImageFailure::IncompatibleDevice,
         "imageUsage=0x10 missingSampledBit=0x4"},
        {"vulkan format", [](ImportCase& c) { c.backing.native.vkFormat = 44; }, ImageFailure::IncompatibleDevice,
         "vulkanFormat=44 expected=37"},
        {"no fences", [](ImportCase& c) { c.fences.clear(); }, ImageFailure::FenceFailed, "none"},
        {"no device", [](ImportCase&) {}, ImageFailure::IncompatibleDevice, "deviceTokenMissing token=9"},
    };
    // Reusing one importer shows that import() clears its old reason: the "no fences" row reads
    // "none" although the row before it left a vulkanFormat text.
    GlSourceVulkan importer;
    std::uint64_t attempts = 0;
    for (const Case& c : cases) {
        // Built afresh for each row so that changes do not add up. The last row changes nothing
        // and reaches the device lookup, which shows that the defaults pass the checks before it.
        ImportCase input;
        c.change(input);
        const auto result = importer.import(input.backing, input.consumer, 9, input.fences, input.access);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.failure) << c.name;
        EXPECT_EQ(importText(importer), c.text) << c.name;
        // Refused imports count as attempts too, so the count rises by one per row.
        EXPECT_EQ(importer.importAttempts(), ++attempts);
    }
}

// A new importer holds no payloads or devices, so any id will do. Queries answer with false or
// zero, and end() is the one call here that reports an error.
TEST(GlSourceVulkan, PayloadsItDoesNotHoldAreUnknown) {
    GlSourceVulkan importer;
    const auto ended = importer.end(1);
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), ImageFailure::UnknownVersion);
    // These two return nothing to check; the test requires that they tolerate unknown ids and
    // leave the later answers unchanged.
    importer.release(1);
    importer.unregister(4);
    EXPECT_FALSE(importer.prepareGl(1));
    EXPECT_FALSE(importer.submitWaits(1));
    EXPECT_FALSE(importer.signalEnd(1, 5));
    EXPECT_EQ(importer.sourceTexture(1), 0u);
    EXPECT_EQ(importer.incomingLayout(1), 0);
    EXPECT_FALSE(importer.waitsSubmitted(1));
    EXPECT_FALSE(importer.hasPayloads(4));
}

TEST(GlSourceVulkan, LayoutsMapToGlsWhereGlHasThem) {
    // Pairs of Vulkan layout number and GL layout, with 0 for a layout that is not mapped. Layout
    // 5, the one ImportCase uses, has a GL value; layout 3, which import() refuses, gives 0.
    const std::vector<std::pair<int, std::uint32_t>> table = {
        {0, 0}, {1, GL_LAYOUT_GENERAL_EXT}, {2, GL_LAYOUT_COLOR_ATTACHMENT_EXT}, {3, 0}, {4, 0},
        {5, GL_LAYOUT_SHADER_READ_ONLY_EXT}, {6, GL_LAYOUT_TRANSFER_SRC_EXT}, {7, GL_LAYOUT_TRANSFER_DST_EXT}, {8, 0}};
    for (const auto& [vulkan, gl] : table) {
        EXPECT_EQ(glSemaphoreLayout(vulkan), gl) << vulkan;
    }
}

} // namespace
} // namespace tovarin::webgl
