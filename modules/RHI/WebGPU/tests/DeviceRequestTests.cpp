/*
 * Checks how GpuHost turns a DeviceRequest into a RenderDevice: when the answer arrives, what the
 * request asks of the library, and where a device's errors and loss are reported. An ordinary
 * request is answered while the host pumps events, a waitAny request during a wait on its future,
 * and an answerAtOnce request before the call returns. The DeviceRequestInternals tests need no
 * device: they call the detail functions on capabilities and request states filled in by hand.
 * Handlers capture the tests' locals by reference, so those locals must outlive the devices.
 */
#include "DeviceRequestState.h"
#include "RhiTestSupport.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuHost.h"
#include "rhi/SharedImageBackendSpecification.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace rhi {
namespace {

using test::LogCapture;
using test::TemporaryDirectory;

std::string text(WGPUStringView view) {
    return toString(view);
}

class DeviceRequests : public ::testing::Test {
protected:
    // Declared before host_, whose settings take this path: the directory exists before the host
    // is made and is removed only after the host is gone.
    TemporaryDirectory state_;
    GpuHost host_{test::hostSettings(state_.path())};
};

TEST_F(DeviceRequests, ArgumentErrorsThrowBeforeAnythingIsIssued) {
    wgpu::Future future{};
    EXPECT_THROW(
        {
            try {
                // This call lacks both the callback and the future; the message shows that the
                // callback is checked first.
                host_.requestDevice(DeviceRequest{.waitAny = true}, {}, {}, nullptr);
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "WebGPU device completion callback is required");
                // Rethrown so that EXPECT_THROW still sees the exception type after the message
                // was compared.
                throw;
            }
        },
        std::invalid_argument);
    bool called = false;
    EXPECT_THROW(
        {
            try {
                host_.requestDevice(
                    DeviceRequest{.waitAny = true}, {}, [&](DeviceRequestResult) { called = true; }, nullptr);
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "WaitAny device request requires a future output");
                throw;
            }
        },
        std::invalid_argument);
    // Had a request been issued in spite of the exception, this pump would give its completion a
    // chance to run.
    host_.processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(future.id, 0u);
}

TEST_F(DeviceRequests, AsynchronousRequestCompletesInsideThePump) {
    LogCapture log;
    std::optional<DeviceRequestResult> result;
    wgpu::Future future{};
    host_.requestDevice(
        DeviceRequest{.label = "page device"}, {},
        [&](DeviceRequestResult completed) { result = std::move(completed); }, &future);
    // The answer is held back even if the device already exists, so a caller never sees its
    // callback run inside an ordinary request.
    EXPECT_FALSE(result.has_value()) << "the completion must wait for the pump";
    EXPECT_NE(future.id, 0u);

    ASSERT_TRUE(test::pumpUntil(host_, [&] { return result.has_value(); }));
    ASSERT_EQ(result->status, kDeviceRequestSucceeded) << result->message;
    ASSERT_TRUE(result->device);
    // Two checks: the pointer is set, and the RenderDevice it points to holds a usable device.
    EXPECT_TRUE(*result->device);
    EXPECT_TRUE(result->message.empty());
    EXPECT_EQ(result->device->getContext()->hostContext, host_.context());

    // lavapipe exports no semaphores: the device comes without shared images, and says why.
    EXPECT_EQ(
        log.count(spdlog::level::warn, "WebGPU device 'page device' is requested without shared images: "
                                       "Required Vulkan presentation feature " +
                                           std::to_string(WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD) +
                                           " is not supported."),
        1u);
    // The cache directory lies inside this test's own temporary directory, so it starts with no
    // entries and no bytes.
    EXPECT_EQ(log.count(spdlog::level::info, "WebGPU pipeline cache device creation: dir='" +
                                                 (state_.path() / "dawn-pipeline-cache").generic_string() +
                                                 "' entries=0 bytes=0"),
              1u);
}

TEST_F(DeviceRequests, WaitAnyRequestCompletesInsideTheCallersWait) {
    std::optional<DeviceRequestResult> result;
    wgpu::Future future{};
    host_.requestDevice(
        DeviceRequest{.label = "canvas device", .waitAny = true}, {},
        [&](DeviceRequestResult completed) { result = std::move(completed); }, &future);
    // Pumping must not complete the request, unlike in the test above; otherwise the callback
    // could run before the caller waits for it.
    host_.processEvents();
    EXPECT_FALSE(result.has_value()) << "a wait-any request completes only in a wait on its future";

    // The wait itself runs the callback, so the result is there as soon as it reports completion,
    // without another pump.
    ASSERT_EQ(detail::waitForFuture(host_.instance(), future, std::chrono::seconds(10), {}),
              detail::FutureWaitResult::Completed);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, kDeviceRequestSucceeded) << result->message;
    EXPECT_TRUE(*result->device);
}

// The library makes a device inside the request, so an answer-at-once request has its answer, made
// or refused, when the call returns, with no event processing.
TEST_F(DeviceRequests, AnAnswerAtOnceRequestIsAnsweredWhenTheCallReturns) {
    struct Case {
        const char* label;
        std::vector<wgpu::FeatureName> features;
        std::int32_t status;
    };
    const Case cases[] = {{"at once", {}, kDeviceRequestSucceeded},
                          {"refused at once", {WGPUFeatureName_TextureCompressionASTC}, kDeviceRequestFailed}};
    // The refusal case depends on the adapter lacking this feature; with an adapter that has it,
    // the request would succeed.
    ASSERT_FALSE(host_.adapterCapabilities().hasFeature(WGPUFeatureName_TextureCompressionASTC));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<DeviceRequestResult> result;
        host_.requestDevice(
            DeviceRequest{.label = c.label, .requiredFeatures = c.features, .answerAtOnce = true}, {},
            [&](DeviceRequestResult r) { result = std::move(r); }, nullptr);
        // Checked with no pump in between, which is the point of answerAtOnce. No future is needed
        // either, so the call passes null for it.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, c.status) << result->message;
        // A device comes with success and only with success, so a refused request leaves the
        // pointer null.
        EXPECT_EQ(result->device != nullptr, c.status == kDeviceRequestSucceeded);
    }
}

TEST_F(DeviceRequests, SeveralDevicesComeFromTheOneAdapter) {
    std::unique_ptr<RenderDevice> main = host_.createDevice();
    std::vector<DeviceRequestResult> results;
    for (int i = 0; i < 2; ++i) {
        host_.requestDevice(
            DeviceRequest{.label = "page " + std::to_string(i)}, {},
            [&](DeviceRequestResult r) { results.push_back(std::move(r)); }, nullptr);
    }
    // Both requests are pending together, and the pump goes on until the two callbacks have each
    // added a result; their order is not relied on.
    ASSERT_TRUE(test::pumpUntil(host_, [&] { return results.size() == 2; }));
    for (const DeviceRequestResult& r : results) {
        ASSERT_EQ(r.status, kDeviceRequestSucceeded) << r.message;
        EXPECT_NE(r.device->getWGPUDevice(), main->getWGPUDevice());
    }
    EXPECT_NE(results[0].device->getWGPUDevice(), results[1].device->getWGPUDevice());
}

TEST_F(DeviceRequests, UnsupportedFeatureFailsWithTheLibrarysMessage) {
    ASSERT_FALSE(host_.adapterCapabilities().hasFeature(WGPUFeatureName_TextureCompressionASTC));
    std::optional<DeviceRequestResult> result;
    host_.requestDevice(
        DeviceRequest{.label = "impossible", .requiredFeatures = {WGPUFeatureName_TextureCompressionASTC}},
        {}, [&](DeviceRequestResult r) { result = std::move(r); }, nullptr);
    ASSERT_TRUE(test::pumpUntil(host_, [&] { return result.has_value(); }));
    // A feature the adapter lacks counts as a failure, not as a cancellation, and the callback
    // still runs exactly as for a success, but with a message and no device.
    EXPECT_EQ(result->status, kDeviceRequestFailed);
    EXPECT_FALSE(result->device);
    EXPECT_FALSE(result->message.empty());
}

// The sizes of the CPU driver's device memory mappings (the kernel's map of this process), in bytes.
std::multiset<std::uint64_t> deviceMemoryMappings() {
    // A multiset, because several mappings can have the same size and each must be counted.
    std::multiset<std::uint64_t> sizes;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // Only mappings backed by a memfd are taken as device memory; other lines of the map are
        // passed over.
        if (line.find("/memfd:") == std::string::npos)
            continue;
        // A line starts with the range in hexadecimal, then a space. For "1000-3000 rw-s" the dash
        // is at 4 and the space at 9, so the end is the 4 characters from 5, and the size is
        // 0x3000 - 0x1000 = 8192 bytes.
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        sizes.insert(std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16) -
                     std::stoull(line.substr(0, dash), nullptr, 16));
    }
    return sizes;
}

TEST_F(DeviceRequests, SmallBuffersComeFromBlocksOfTheChosenSize) {
    if (!host_.adapterCapabilities().hasFeature(WGPUFeatureName_DawnDeviceAllocatorControl)) {
        GTEST_SKIP() << "the adapter keeps the library's own block size";
    }
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    ASSERT_TRUE(device && *device);
    EXPECT_TRUE(
        wgpuDeviceHasFeature(device->getWGPUDevice().get(), WGPUFeatureName_DawnDeviceAllocatorControl));
    // Taken after the device was made, so that only mappings added for the buffer remain in the
    // difference.
    const std::multiset<std::uint64_t> before = deviceMemoryMappings();
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
    descriptor.size = 64 * 1024;
    const auto buffer =
        wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device->getWGPUDevice().get(), &descriptor));
    ASSERT_TRUE(buffer);
    std::multiset<std::uint64_t> added = deviceMemoryMappings();
    // Takes away one equal size for each earlier mapping. Erasing through the iterator removes a
    // single element: sizes {4, 4} before and {4, 4, 4} after leave one 4, where erasing by value
    // would leave none.
    for (const std::uint64_t size : before)
        if (const auto at = added.find(size); at != added.end())
            added.erase(at);
    if (added.empty()) {
        GTEST_SKIP() << "this driver's device memory is not mapped into the process";
    }
    // The buffer needs only 64 KiB, so a larger mapping is the block it was carved from, and that
    // block must not exceed the size the host asks for.
    for (const std::uint64_t size : added)
        EXPECT_LE(size, detail::kDeviceHeapBlockBytes);
}

TEST_F(DeviceRequests, MainDeviceHasTheRendererFeatureSet) {
    std::unique_ptr<RenderDevice> device = host_.createDevice();
    ASSERT_TRUE(device && *device);
    const DeviceFeatures& features = device->getDeviceFeatures();
    EXPECT_TRUE(features.depth32FloatStencil8);
    // Optional features follow the adapter: the device has them exactly when the adapter does, so
    // the test holds on drivers with and without them.
    EXPECT_EQ(features.float32Filterable,
              host_.adapterCapabilities().hasFeature(WGPUFeatureName_Float32Filterable));
    EXPECT_EQ(features.dualSourceBlending,
              host_.adapterCapabilities().hasFeature(WGPUFeatureName_DualSourceBlending));
    EXPECT_FALSE(features.reserved0);
    EXPECT_FALSE(features.reserved1);
    // The full adapter limits were required.
    EXPECT_EQ(device->getDeviceLimits().maxTextureDimension2D,
              host_.adapterCapabilities().limits.maxTextureDimension2D);
    EXPECT_EQ(device->getDeviceLimits().maxBufferSize, host_.adapterCapabilities().limits.maxBufferSize);
    EXPECT_TRUE(wgpuDeviceHasFeature(device->getWGPUDevice().get(), WGPUFeatureName_TimestampQuery));
}

TEST_F(DeviceRequests, UncapturedErrorsReachTheHandlerOrTheLog) {
    // Declared before the devices, so it is destroyed after them; the handler writes to it by
    // reference.
    std::vector<std::pair<wgpu::ErrorType, std::string>> errors;
    std::unique_ptr<RenderDevice> handled = host_.createDevice(
        DeviceErrorCallbacks{.onUncapturedError = [&](wgpu::ErrorType type, wgpu::StringView message) {
            // The message is only lent for the length of the callback, so it is copied into a
            // string.
            errors.emplace_back(type, text(message));
        }});
    std::unique_ptr<RenderDevice> logged = host_.createDevice();

    // A real validation error: the level-of-detail clamp is reversed.
    WGPUSamplerDescriptor invalid = WGPU_SAMPLER_DESCRIPTOR_INIT;
    invalid.lodMinClamp = 4.0f;
    invalid.lodMaxClamp = 1.0f;
    LogCapture log;
    // Creating an invalid sampler still returns an object, which has to be released; the error
    // itself arrives through the device's callback.
    wgpuSamplerRelease(wgpuDeviceCreateSampler(handled->getWGPUDevice().get(), &invalid));
    wgpuSamplerRelease(wgpuDeviceCreateSampler(logged->getWGPUDevice().get(), &invalid));
    // Waits for both reports, since neither device's error is bound to come first.
    ASSERT_TRUE(test::pumpUntil(
        host_, [&] { return !errors.empty() && log.count("[WebGPU] uncaptured error") > 0; }));

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, WGPUErrorType_Validation);
    EXPECT_NE(errors[0].second.find("LOD min clamp"), std::string::npos) << errors[0].second;
    // Both devices made the same error, so a count of one shows that an error given to a handler
    // is not logged as well.
    EXPECT_EQ(log.count(spdlog::level::err,
                        "[WebGPU] uncaptured error (" + std::to_string(WGPUErrorType_Validation) + "): "),
              1u);

    // Silenced: nothing reaches the handler.
    detail::quiesceDeviceCallbacks(*handled->getContext()->callbackState);
    wgpuSamplerRelease(wgpuDeviceCreateSampler(handled->getWGPUDevice().get(), &invalid));
    // Gives the second error a chance to arrive, so that the unchanged count means something.
    host_.processEvents();
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(DeviceRequests, ForcedLossReachesTheHandlerOnceAndSilencedStatesStillRecordIt) {
    std::vector<std::pair<wgpu::DeviceLostReason, std::string>> losses;
    std::unique_ptr<RenderDevice> device = host_.createDevice(
        DeviceErrorCallbacks{.onDeviceLost = [&](wgpu::DeviceLostReason reason, wgpu::StringView message) {
            losses.emplace_back(reason, text(message));
        }});
    std::unique_ptr<RenderDevice> logged = host_.createDevice();
    std::unique_ptr<RenderDevice> silenced = host_.createDevice(
        DeviceErrorCallbacks{.onDeviceLost = [&](wgpu::DeviceLostReason, wgpu::StringView) {
            ADD_FAILURE() << "silenced handler ran";
        }});
    // Silenced before the loss is forced, so its handler would fail the test if it ran.
    detail::quiesceDeviceCallbacks(*silenced->getContext()->callbackState);

    LogCapture log;
    wgpuDeviceForceLoss(device->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        toStringView("test loss"));
    wgpuDeviceForceLoss(logged->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        toStringView("logged loss"));
    wgpuDeviceForceLoss(silenced->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        toStringView("quiet loss"));
    // The silenced device must turn lost too: quiescing stops the handler and the log line, not
    // the record of the loss.
    ASSERT_TRUE(test::pumpUntil(
        host_, [&] { return device->isDeviceLost() && logged->isDeviceLost() && silenced->isDeviceLost(); }));
    // One more pump, so that a second report of the same loss would show up in the counts below.
    host_.processEvents();

    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].first, WGPUDeviceLostReason_Unknown);
    EXPECT_NE(losses[0].second.find("test loss"), std::string::npos) << losses[0].second;
    // Three devices are lost but one warning is logged: the first has a handler and the third is
    // silenced.
    EXPECT_EQ(log.count(spdlog::level::warn, "[WebGPU] device lost ("), 1u);
    EXPECT_EQ(log.count("logged loss"), 1u);
    EXPECT_EQ(log.count("quiet loss"), 0u);
    EXPECT_TRUE(*device) << "a lost device is still a device until it is released or replaced";
}

// -- request internals

struct PresentationCase {
    const char* name;
    wgpu::BackendType backend;
    std::vector<wgpu::FeatureName> adapterFeatures;
    std::vector<wgpu::FeatureName> required;
    std::vector<wgpu::FeatureName> wantRequired;
    // Empty when nothing is missing, which includes back ends that have no shared-image transport
    // at all.
    std::optional<std::string> wantMissing;
};

TEST(DeviceRequestInternals, PresentationFeaturesAreAddedOnceOrNamedWhenMissing) {
    constexpr wgpu::FeatureName memory = WGPUFeatureName_SharedTextureMemoryOpaqueFD;
    constexpr wgpu::FeatureName fence = WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD;
    const auto missing = [](wgpu::FeatureName feature) {
        return "Required Vulkan presentation feature " + std::to_string(static_cast<std::uint32_t>(feature)) +
               " is not supported.";
    };
    // The two features are added together or not at all: in "no fence" the adapter has the memory
    // feature, yet the list stays as it was. Features already listed are not repeated, and new
    // ones go to the end, so {fence} becomes {fence, memory}.
    const PresentationCase cases[] = {
        {"both", WGPUBackendType_Vulkan, {memory, fence}, {}, {memory, fence}, std::nullopt},
        {"already listed", WGPUBackendType_Vulkan, {memory, fence}, {fence}, {fence, memory}, std::nullopt},
        {"no memory", WGPUBackendType_Vulkan, {fence}, {}, {}, missing(memory)},
        {"no fence",
         WGPUBackendType_Vulkan,
         {memory},
         {WGPUFeatureName_Depth32FloatStencil8},
         {WGPUFeatureName_Depth32FloatStencil8},
         missing(fence)},
        {"no transport on GLES", WGPUBackendType_OpenGLES, {}, {}, {}, std::nullopt},
        {"no transport on Null", WGPUBackendType_Null, {}, {}, {}, std::nullopt},
    };
    for (const PresentationCase& c : cases) {
        AdapterCapabilities caps;
        caps.backendType = c.backend;
        caps.features = c.adapterFeatures;
        std::sort(caps.features.begin(), caps.features.end());
        // A copy, since the call edits the list in place and the case must stay as written.
        std::vector<wgpu::FeatureName> required = c.required;
        EXPECT_EQ(detail::addPresentationFeatures(caps, required), c.wantMissing) << c.name;
        EXPECT_EQ(required, c.wantRequired) << c.name;
    }
}

TEST(DeviceRequestInternals, SharedImageSpecificationsPerBackend) {
    const detail::SharedImageBackendSpecification* vulkan =
        detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan);
    ASSERT_NE(vulkan, nullptr);
    EXPECT_EQ(vulkan->name, "Vulkan");
    EXPECT_EQ(vulkan->transport, SharedImageTransport::Vulkan);
    // Pins the number as well as the name, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(vulkan->transport), 3);
    EXPECT_EQ(vulkan->memoryFeature, WGPUFeatureName_SharedTextureMemoryOpaqueFD);
    EXPECT_EQ(vulkan->fenceFeature, WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD);
    EXPECT_EQ(detail::sharedImageBackendSpecification(WGPUBackendType_Metal)->transport,
              SharedImageTransport::Metal);
    EXPECT_EQ(detail::sharedImageBackendSpecification(WGPUBackendType_D3D12)->transport,
              SharedImageTransport::D3D12);
    for (const wgpu::BackendType none :
         {WGPUBackendType_OpenGLES, WGPUBackendType_OpenGL, WGPUBackendType_D3D11, WGPUBackendType_Null,
          WGPUBackendType_Undefined}) {
        // Back ends without a transport give a null pointer, so a caller that does not know its
        // back end must test the result before using it.
        EXPECT_EQ(detail::sharedImageBackendSpecification(none), nullptr) << none;
    }
    EXPECT_TRUE(detail::platformSharedImageNeedsUnsafeApis());
}

std::vector<WGPUSType> chainOf(const WGPUDeviceDescriptor& descriptor) {
    std::vector<WGPUSType> chain;
    // Follows the links in the order the library would meet them, so the tests can compare order
    // as well as content.
    for (const WGPUChainedStruct* link = descriptor.nextInChain; link != nullptr; link = link->next) {
        chain.push_back(link->sType);
    }
    return chain;
}

std::vector<std::string> enabledToggles(const detail::RequestState& state) {
    // Copied into strings so that the comparison is by text.
    return {state.enabledToggleNames.begin(), state.enabledToggleNames.end()};
}

TEST(DeviceRequestInternals, DescriptorChainsTogglesThenTheCache) {
    auto cache = std::make_shared<test::MemoryPipelineCache>("/tmp/cache-dir");
    struct Case {
        const char* name;
        bool withCache;
        bool fastPath;
        std::vector<std::string> extra;
        std::vector<std::string> wantToggles;
        std::vector<WGPUSType> wantChain;
    };
    const std::vector<std::string> fast = {"skip_validation", "disable_robustness",
                                           "disable_lazy_clear_for_mapped_at_creation_buffer",
                                           "disable_workgroup_init"};
    // The fast path's own toggles come first and the request's extra toggles follow.
    std::vector<std::string> fastThenExtra = fast;
    fastThenExtra.push_back("dump_shaders");
    // Without a cache the library's blob cache is switched off by a toggle, so a toggles struct is
    // chained even when nobody asked for one. With a cache and no toggles that struct is left out,
    // and only the cache struct remains.
    const Case cases[] = {
        {"cache off, nothing else",
         false,
         false,
         {},
         {"disable_blob_cache"},
         {WGPUSType_DawnTogglesDescriptor}},
        {"cache on, nothing else", true, false, {}, {}, {WGPUSType_DawnCacheDeviceDescriptor}},
        {"cache on, fast path and extra",
         true,
         true,
         {"dump_shaders"},
         fastThenExtra,
         {WGPUSType_DawnTogglesDescriptor, WGPUSType_DawnCacheDeviceDescriptor}},
    };
    for (const Case& c : cases) {
        auto host = std::make_shared<detail::GpuHostContext>();
        if (c.withCache) {
            host->pipelineCache = cache;
        }
        host->fastPath = c.fastPath;
        detail::RequestState state;
        state.hostContext = host;
        state.request.label = "chain test";
        state.request.enabledToggles = c.extra;
        state.request.requiredLimits = wgpu::Limits(WGPU_LIMITS_INIT);
        detail::fillDeviceDescriptor(state);
        EXPECT_EQ(enabledToggles(state), c.wantToggles) << c.name;
        EXPECT_EQ(chainOf(state.descriptor), c.wantChain) << c.name;
        // The descriptor points into the state itself, not to a copy, so the state must stay in
        // place and alive while the descriptor is in use.
        EXPECT_EQ(state.descriptor.requiredLimits, &*state.request.requiredLimits) << c.name;
        EXPECT_EQ(state.descriptor.requiredFeatures, nullptr) << c.name;
        EXPECT_EQ(text(state.descriptor.label), "chain test") << c.name;
        // The cache-only case has no toggles struct to look at.
        if (state.togglesDescriptor) {
            EXPECT_EQ(state.togglesDescriptor->disabledToggleCount, 0u) << c.name;
        }
    }
}

TEST(DeviceRequestInternals, TheAllocatorControlFeatureChainsTheBlockSize) {
    auto host = std::make_shared<detail::GpuHostContext>();
    host->pipelineCache = std::make_shared<test::MemoryPipelineCache>("/tmp/cache-dir");
    detail::RequestState state;
    state.hostContext = host;
    // Listing the feature is what brings in the block size; the allocator struct then stands ahead
    // of the cache struct. No toggles struct appears, as the cache is on and no toggles are set.
    state.request.requiredFeatures = {WGPUFeatureName_DawnDeviceAllocatorControl};
    detail::fillDeviceDescriptor(state);
    EXPECT_EQ(chainOf(state.descriptor), (std::vector<WGPUSType>{WGPUSType_DawnDeviceAllocatorControl,
                                                                 WGPUSType_DawnCacheDeviceDescriptor}));
    ASSERT_TRUE(state.allocatorControl);
    EXPECT_EQ(state.allocatorControl->allocatorHeapBlockSize, detail::kDeviceHeapBlockBytes);
}

TEST(DeviceRequestInternals, LibraryStatusesMapToResultStatuses) {
    EXPECT_EQ(detail::deviceRequestStatus(WGPURequestDeviceStatus_Success, true), kDeviceRequestSucceeded);
    // A success status without a device still counts as a failure, so callers can rely on a device
    // whenever the result says succeeded.
    EXPECT_EQ(detail::deviceRequestStatus(WGPURequestDeviceStatus_Success, false), kDeviceRequestFailed);
    EXPECT_EQ(detail::deviceRequestStatus(WGPURequestDeviceStatus_CallbackCancelled, false),
              kDeviceRequestCancelled);
    EXPECT_EQ(detail::deviceRequestStatus(WGPURequestDeviceStatus_Error, false), kDeviceRequestFailed);
    // 77 is not a status the library defines; unknown values fall to failed.
    EXPECT_EQ(detail::deviceRequestStatus(static_cast<WGPURequestDeviceStatus>(77), false),
              kDeviceRequestFailed);
}

// With the fast path, the device runs with the four toggles and the log says which took.
TEST(DeviceRequestFastPath, DeviceReportsItsActiveToggles) {
    TemporaryDirectory state;
    detail::GpuHostSettings settings = test::hostSettings(state.path());
    settings.fastPath = true;
    GpuHost host(settings);
    // Started before the device is made, because the toggles are logged during its creation.
    LogCapture log;
    std::unique_ptr<RenderDevice> device = host.createDevice();
    ASSERT_TRUE(device && *device);
    EXPECT_EQ(log.count(spdlog::level::info,
                        "WebGPU fast path device 'Pellam Games renderer device': active toggles ["),
              1u);
    EXPECT_EQ(log.count(spdlog::level::info, "skip_validation"), 1u);
    // Any toggle reported as not taken fails the test, with the log line as the message.
    for (const auto& line : log.lines()) {
        if (line.text.find("did not take") != std::string::npos) {
            ADD_FAILURE() << line.text;
        }
    }
}

} // namespace
} // namespace rhi
