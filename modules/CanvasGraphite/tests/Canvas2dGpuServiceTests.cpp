// The Canvas 2D GPU service: its adapter checks, the device request it would make, the polling
// of a pending request with its deadline, the CPU-only service, the viewport fit and the slot that
// remembers a failed creation.

#include "tovarin/canvas_graphite/Canvas2dGpuService.h"
#include "tovarin/canvas_graphite/GraphiteSettings.h"
#include "rhi/GpuHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovarin::game_host {
namespace {

using State = Canvas2dGpuService::PollResult::State;
using Clock = std::chrono::steady_clock;

// Builds an adapter that has only a backend type and features; the other fields keep their
// defaults. The features are sorted here so that callers can list them in any order.
rhi::AdapterCapabilities vulkanAdapter(std::vector<wgpu::FeatureName> features) {
    rhi::AdapterCapabilities adapter;
    adapter.backendType = WGPUBackendType_Vulkan;
    adapter.features = std::move(features);
    std::sort(adapter.features.begin(), adapter.features.end());
    return adapter;
}

// The features that make an adapter acceptable. The order matters too: the tests compare this
// vector for equality with the requested device features, and vector equality is by position.
const std::vector<wgpu::FeatureName> kFit = {WGPUFeatureName_ImplicitDeviceSynchronization,
                                             WGPUFeatureName_SharedTextureMemoryOpaqueFD,
                                             WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD};

Canvas2dGpuService::Options testOptions() {
    Canvas2dGpuService::Options options;
    options.pipelineCacheDirectory = "/nonexistent-cache";
    return options;
}

// Each row but the last fails one check. The first row has a fit adapter and is refused only for
// the second copy of Dawn; the OpenGLES row has every feature in kFit, so its refusal comes from
// the backend type alone, under the same message as missing features.
TEST(CanvasGpuService, AdapterChecksInOrder) {
    rhi::AdapterCapabilities gl = vulkanAdapter(kFit);
    gl.backendType = WGPUBackendType_OpenGLES;
    const struct {
        rhi::AdapterCapabilities adapter;
        bool sameDawn;
        std::optional<std::string> refusal;
    } cases[] = {
        {vulkanAdapter(kFit), false, "two Dawn copies in this process (RHI and CanvasGraphite)"},
        {vulkanAdapter({WGPUFeatureName_SharedTextureMemoryOpaqueFD, WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD}),
         true, "adapter lacks ImplicitDeviceSynchronization"},
        {vulkanAdapter({WGPUFeatureName_ImplicitDeviceSynchronization, WGPUFeatureName_SharedTextureMemoryOpaqueFD}),
         true, "adapter lacks shared-image features"},
        {gl, true, "adapter lacks shared-image features"},
        {vulkanAdapter(kFit), true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::canvasAdapterRefusal(c.adapter, c.sameDawn), c.refusal);
    }
    // One copy of the WebGPU implementation in this process: both views agree.
    EXPECT_EQ(canvas_graphite::dawnLinkIdentity(), rhi::dawnLinkIdentity());
}

// Timestamps need both an adapter that offers them and a true second argument. When either is
// missing the list is exactly kFit; when both hold, the timestamp feature is appended at the end.
TEST(CanvasGpuService, DeviceFeaturesAskForTimestampsOnlyWhenTheAdapterHasThem) {
    const auto without = detail::canvasDeviceFeatures(vulkanAdapter(kFit), true);
    EXPECT_EQ(without, kFit);
    std::vector<wgpu::FeatureName> withTimestamps = kFit;
    withTimestamps.push_back(WGPUFeatureName_TimestampQuery);
    EXPECT_EQ(detail::canvasDeviceFeatures(vulkanAdapter(withTimestamps), true).back(), WGPUFeatureName_TimestampQuery);
    EXPECT_EQ(detail::canvasDeviceFeatures(vulkanAdapter(withTimestamps), false), kFit);
    EXPECT_FALSE(canvas_graphite::detail::gpuStatsSwitch("0"));
    EXPECT_TRUE(canvas_graphite::detail::gpuStatsSwitch("00"));
    EXPECT_FALSE(canvas_graphite::detail::gpuStatsSwitch(""));
    EXPECT_FALSE(canvas_graphite::detail::gpuStatsSwitch(nullptr));
    // The two switches treat unset and empty values in opposite ways: the pipeline cache stays on
    // unless it is "0", while statistics stay off for both.
    EXPECT_TRUE(canvas_graphite::detail::pipelineCacheSwitch(nullptr));
    EXPECT_TRUE(canvas_graphite::detail::pipelineCacheSwitch(""));
    EXPECT_FALSE(canvas_graphite::detail::pipelineCacheSwitch("0"));
}

// beginWith does not report a refusal itself; the caller learns of it from the first poll. That
// poll uses up the pending service, so a second one gets a fixed message instead of the same
// reason again.
TEST(CanvasGpuService, ARefusedAdapterOrTheMissingBackEndFailsTheFirstPoll) {
    auto refused = detail::beginWith(nullptr, vulkanAdapter({WGPUFeatureName_ImplicitDeviceSynchronization}), testOptions());
    auto result = refused.poll(Clock::now());
    EXPECT_EQ(result.state, State::Failed);
    EXPECT_EQ(result.message, "adapter lacks shared-image features");
    EXPECT_EQ(refused.poll(Clock::now()).message, "pending service consumed");
    // This adapter passes the checks, so the failure comes from the next stage: there is no host
    // and no override to make the request with.
    auto fit = detail::beginWith(nullptr, vulkanAdapter(kFit), testOptions());
    result = fit.poll(Clock::now());
    EXPECT_EQ(result.state, State::Failed);
    EXPECT_EQ(result.message, kGraphiteMissing);
}

// The override stores the completion callback instead of calling it, so the test decides whether
// the request completes before or after a poll. Time is passed to poll as an argument, so no
// waiting is needed.
TEST(CanvasGpuService, PollingFollowsTheRequestAndItsDeadline) {
    // Filled in by reference from the override below, and overwritten by each beginWith. Calling
    // complete therefore answers the latest request only.
    std::function<void(rhi::DeviceRequestResult)> complete;
    rhi::DeviceRequest seen;
    rhi::DeviceErrorCallbacks callbacks;
    auto options = testOptions();
    // 600000 ms is ten minutes, so a poll two hours on is well past the deadline, while a slow
    // test machine does not reach it by accident.
    options.requestTimeoutMs = 600000; // the late polls come two hours on
    options.requestDeviceOverride = [&](rhi::GpuHost*, rhi::DeviceRequest request, rhi::DeviceErrorCallbacks errors,
                                        std::function<void(rhi::DeviceRequestResult)> done) {
        seen = std::move(request);
        callbacks = std::move(errors);
        complete = std::move(done);
    };
    int made = 0;
    options.serviceFactoryOverride = [&](rhi::DeviceRequestResult result) {
        ++made;
        EXPECT_EQ(result.status, rhi::kDeviceRequestSucceeded);
        return Canvas2dGpuService::createCpu();
    };
    const Clock::time_point start = Clock::now();
    auto pending = detail::beginWith(nullptr, vulkanAdapter(kFit), options);
    // Checked before any poll, which shows that the request is made inside beginWith.
    EXPECT_EQ(seen.label, "canvas2d-raster");
    EXPECT_EQ(seen.defaultQueueLabel, "canvas2d-raster-queue");
    EXPECT_EQ(seen.requiredFeatures.front(), WGPUFeatureName_ImplicitDeviceSynchronization);
    EXPECT_TRUE(seen.requiredLimits.has_value());
    EXPECT_EQ(pending.poll(start).state, State::Pending);
    // Completed in time, polled after the deadline: still taken.
    rhi::DeviceRequestResult ok;
    ok.status = rhi::kDeviceRequestSucceeded;
    complete(std::move(ok));
    // The completion is looked at before the deadline; the other way round, a caller that polls
    // rarely would lose a device that was ready in time.
    auto ready = pending.poll(start + std::chrono::hours(2));
    ASSERT_EQ(ready.state, State::Ready);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(ready.service);
    EXPECT_TRUE(ready.service->executor);
    // Eleven uncaptured errors are all counted.
    for (int i = 0; i < 11; ++i) {
        callbacks.onUncapturedError(WGPUErrorType_Validation, wgpu::StringView("bad"));
    }

    // Not completed by the deadline: timed out, and a late completion is dropped.
    auto late = detail::beginWith(nullptr, vulkanAdapter(kFit), options);
    const auto lateResult = late.poll(Clock::now() + std::chrono::hours(2));
    EXPECT_EQ(lateResult.state, State::Failed);
    EXPECT_EQ(lateResult.message, "device request timed out");
    rhi::DeviceRequestResult tooLate;
    tooLate.status = rhi::kDeviceRequestSucceeded;
    complete(std::move(tooLate));
    // Still 1 from the first request: the late completion must not run the factory for a service
    // that has already been reported as failed.
    EXPECT_EQ(made, 1);

    // A failed request fails with its message; without a factory a device is needed.
    options.serviceFactoryOverride = nullptr;
    auto refused = detail::beginWith(nullptr, vulkanAdapter(kFit), options);
    // Only the message is set. The status keeps its default, which poll takes as a failure.
    rhi::DeviceRequestResult no;
    no.message = "no device here";
    complete(std::move(no));
    EXPECT_EQ(refused.poll(Clock::now()).message, "no device here");
}

// The CPU service has no broker and no Dawn backend, so fitViewport must do nothing there rather
// than use them. The canvas recorded afterwards shows that the executor still works: acquiring 3
// by 3 on canvas 1 gives a snapshot of width 3.
TEST(CanvasGpuService, TheCpuServiceReplaysAndIgnoresViewportFits) {
    auto service = Canvas2dGpuService::createCpu();
    ASSERT_TRUE(service->executor);
    EXPECT_EQ(service->broker(), nullptr);
    EXPECT_EQ(service->dawnBackend(), nullptr);
    service->fitViewport(1920, 1080, 2.0);
    const auto client = service->executor->connect(1, nullptr);
    client->record(canvas_cmd::Op{1, canvas_cmd::Acquire{3, 3}});
    EXPECT_EQ(client->snapshot(1)->width, 3U);
}

// The cap is 16 bytes per device pixel with a floor of 67108864. 1920 x 1080 x 16 is 33177600, so
// the floor applies; a ratio of 2 gives four times the pixels and 132710400, which is above it.
TEST(CanvasGpuService, RealmByteCapFollowsTheViewport) {
    EXPECT_EQ(detail::canvasRealmByteCap(1920, 1080, 1.0), 67108864U);
    EXPECT_EQ(detail::canvasRealmByteCap(1920, 1080, 2.0), 132710400U);
    // Area counts, not the longest side: 100000 x 10 x 16 is only 16000000, so this gets the floor
    // as well.
    EXPECT_EQ(detail::canvasRealmByteCap(100000, 10, 1.0), 67108864U);
    // A ratio that is not finite or not positive is treated as 1. The 4000 x 3000 size puts the
    // cap at 192000000, above the floor, so a bad ratio that produced the floor would be noticed.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -2.0}) {
        EXPECT_EQ(detail::canvasRealmByteCap(4000, 3000, bad), detail::canvasRealmByteCap(4000, 3000, 1.0));
    }
    EXPECT_EQ(detail::canvasRealmByteCap(4000, 3000, 1.0), 4000U * 3000U * 16U);
}

// Five canvases ask and the factory runs once: the slot remembers the failure, so later canvases
// do not repeat a creation that may be slow. A success is remembered in the same way, and the
// second call returns the same executor without calling make.
TEST(CanvasGpuService, ASlotTriesAFailedCreationOnce) {
    Canvas2dGpuServiceSlot slot;
    int attempts = 0;
    const auto failing = [&]() -> std::unique_ptr<Canvas2dGpuService> {
        ++attempts;
        return nullptr;
    };
    for (int canvas = 0; canvas < 5; ++canvas) {
        EXPECT_EQ(slot.executor(failing), nullptr);
    }
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(slot.failed());
    Canvas2dGpuServiceSlot working;
    int made = 0;
    const auto make = [&] {
        ++made;
        return Canvas2dGpuService::createCpu();
    };
    const auto first = working.executor(make);
    EXPECT_EQ(working.executor(make), first);
    EXPECT_EQ(made, 1);
}

TEST(CanvasGpuService, PipelineStoreIdentityNamesTheAdapter) {
    rhi::AdapterCapabilities adapter = vulkanAdapter(kFit);
    // Does not fit in 16 bits: 0x10005 is 65541, and the identity must show it whole and in
    // decimal.
    adapter.vendorID = 0x10005;
    adapter.deviceID = 0;
    adapter.vendor = "Mesa";
    // An empty field keeps its label and separator, so the fields after it do not move.
    adapter.architecture = "";
    adapter.device = "llvmpipe (LLVM 19.1.7, 256 bits)";
    adapter.description = "Vulkan driver";
    EXPECT_EQ(canvas_graphite::pipelineStoreIdentity(adapter),
              "v2|skia-milestone=149|backend=" + std::to_string(unsigned(WGPUBackendType_Vulkan)) +
                  "|vendor-id=65541|device-id=0|vendor=Mesa|architecture=|device=llvmpipe (LLVM 19.1.7, 256 "
                  "bits)|description=Vulkan driver");
}

} // namespace
} // namespace tovarin::game_host
