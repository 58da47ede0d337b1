#include "GpuWaitBoundsTesting.h"
#include "LibraryCallWithin.h"
#include "RhiTestSupport.h"
#include "rhi/DawnGpuBusy.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <tovarin/config/Config.h>

namespace rhi {
namespace {

using test::LogCapture;
using test::TemporaryDirectory;

constexpr std::uint32_t kUndefined = WGPU_LIMIT_U32_UNDEFINED;

TEST(GpuHost, SelectsTheLavapipeAdapterWithACompleteSnapshot) {
    TemporaryDirectory state;
    LogCapture log;
    GpuHost host(test::hostSettings(state.path()));
    const AdapterCapabilities& caps = host.adapterCapabilities();

    EXPECT_EQ(caps.backendType, WGPUBackendType_Vulkan);
    EXPECT_EQ(caps.adapterType, WGPUAdapterType_CPU);
    EXPECT_NE(caps.device.find("llvmpipe"), std::string::npos) << caps.device;
    EXPECT_EQ(caps.architecture, "software");
    // The library's forced fallback request finds nothing on lavapipe, so this is not the fallback.
    EXPECT_FALSE(caps.fallbackAdapter);

    ASSERT_FALSE(caps.features.empty());
    EXPECT_TRUE(std::is_sorted(caps.features.begin(), caps.features.end()));
    EXPECT_TRUE(caps.hasFeature(WGPUFeatureName_Depth32FloatStencil8));

    EXPECT_EQ(caps.limits.nextInChain, nullptr);
    EXPECT_EQ(caps.compatibilityLimits.chain.next, nullptr);
    EXPECT_NE(caps.limits.maxTextureDimension2D, kUndefined);
    EXPECT_GE(caps.limits.maxTextureDimension2D, 8192u);
    EXPECT_NE(caps.compatibilityLimits.maxStorageBuffersInVertexStage, kUndefined);
    EXPECT_NE(caps.compatibilityLimits.maxStorageTexturesInFragmentStage, kUndefined);

    const detail::GpuHostContext& context = *host.context();
    EXPECT_EQ(context.backend, WGPUBackendType_Vulkan);
    EXPECT_EQ(context.adapterName, caps.device);
    EXPECT_EQ(context.physicalDeviceInfo.vendorID, caps.vendorID);
    EXPECT_EQ(context.physicalDeviceInfo.name, context.adapterName);
    EXPECT_EQ(context.physicalDeviceInfo.name.data(), context.adapterName.data());
    EXPECT_EQ(context.adapterOptions.powerPreference, WGPUPowerPreference_HighPerformance);
    EXPECT_TRUE(host.instance());

    EXPECT_EQ(log.count(spdlog::level::info, "WebGPU adapter: " + caps.device + " (backend=Vulkan)"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info,
                        "WebGPU adapter features: count=" + std::to_string(caps.features.size()) +
                            " timestampQuery=true"),
              1u);
    EXPECT_EQ(dawnLinkIdentity(), reinterpret_cast<const void*>(&wgpuDeviceCreateShaderModule));
}

// The library makes a device, and looks for adapters, inside its request call: a driver that does
// not answer there holds the call. The host's waits end at their bounds all the same, with the
// request failing; the call left behind returns once the driver answers, and the host still works.
TEST(GpuHost, HeldLibraryCallsFailTheirRequestsAtTheirBounds) {
    TemporaryDirectory state;
    GpuHost host(test::hostSettings(state.path()));
    struct Case {
        GpuWait wait;
        std::string message;
        std::function<void()> request;
    };
    const std::vector<Case> cases = {
        {GpuWait::hostDeviceRequest, "WebGPU device request did not complete within 0.2 s",
         [&] { (void)host.createDevice(); }},
        {GpuWait::hostAdapterRequest, "No WebGPU adapter came within 0.2 s",
         [&] { const GpuHost another(test::hostSettings(state.path())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        setGpuWaitBoundForTesting(c.wait, std::chrono::milliseconds(200));
        const std::uint64_t returned = detail::libraryCallsReturned();
        detail::holdLibraryCallsForTesting(true);
        std::string thrown;
        try {
            c.request();
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
        detail::holdLibraryCallsForTesting(false);
        setGpuWaitBoundForTesting(c.wait, std::chrono::nanoseconds(0));
        EXPECT_EQ(thrown.rfind(c.message, 0), 0u) << thrown;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (detail::libraryCallsReturned() == returned && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(detail::libraryCallsReturned(), returned) << "the call left behind never returned";
        const std::unique_ptr<RenderDevice> device = host.createDevice();
        EXPECT_TRUE(device && *device);
    }
}

TEST(GpuHost, BackendTypeNames) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "Undefined"}, {1, "Null"},   {2, "WebGPU"},   {3, "D3D11"},   {4, "D3D12"},    {5, "Metal"},
        {6, "Vulkan"},    {7, "OpenGL"}, {8, "OpenGLES"}, {9, "Unknown"}, {200, "Unknown"}};
    for (const auto& [value, name] : cases) {
        EXPECT_STREQ(backendTypeName(static_cast<wgpu::BackendType>(value)), name) << value;
    }
}

TEST(GpuHost, CompatibilityLimitsTakeTheCorePerStageLimitOnlyWhereUndefined) {
    struct Case {
        std::uint32_t storageBuffersPerStage, storageTexturesPerStage;
        std::uint32_t reportedVertexBuffers, reportedFragmentTextures;
        std::uint32_t wantVertexBuffers, wantFragmentBuffers, wantVertexTextures, wantFragmentTextures;
    };
    const Case cases[] = {
        {8, 4, kUndefined, kUndefined, 8, 8, 4, 4},
        {kUndefined, 4, kUndefined, kUndefined, kUndefined, kUndefined, 4, 4},
        {8, 4, 2, 1, 2, 8, 4, 1}, // reported values stay as reported
    };
    for (const Case& c : cases) {
        wgpu::Limits limits = WGPU_LIMITS_INIT;
        limits.maxStorageBuffersPerShaderStage = c.storageBuffersPerStage;
        limits.maxStorageTexturesPerShaderStage = c.storageTexturesPerStage;
        wgpu::CompatibilityModeLimits compatibility = WGPU_COMPATIBILITY_MODE_LIMITS_INIT;
        compatibility.maxStorageBuffersInVertexStage = c.reportedVertexBuffers;
        compatibility.maxStorageTexturesInFragmentStage = c.reportedFragmentTextures;
        detail::fillUndefinedCompatibilityLimits(limits, compatibility);
        EXPECT_EQ(compatibility.maxStorageBuffersInVertexStage, c.wantVertexBuffers);
        EXPECT_EQ(compatibility.maxStorageBuffersInFragmentStage, c.wantFragmentBuffers);
        EXPECT_EQ(compatibility.maxStorageTexturesInVertexStage, c.wantVertexTextures);
        EXPECT_EQ(compatibility.maxStorageTexturesInFragmentStage, c.wantFragmentTextures);
    }
}

TEST(GpuHost, AdapterMatchComparesIdsBackendTypeDeviceAndArchitecture) {
    AdapterCapabilities caps;
    caps.vendorID = 0x10005;
    caps.deviceID = 7;
    caps.backendType = WGPUBackendType_Vulkan;
    caps.adapterType = WGPUAdapterType_CPU;
    caps.device = "llvmpipe";
    caps.architecture = "";
    caps.vendor = "mesa";

    const auto info = [](auto change) {
        WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
        info.vendorID = 0x10005;
        info.deviceID = 7;
        info.backendType = WGPUBackendType_Vulkan;
        info.adapterType = WGPUAdapterType_CPU;
        info.device = toStringView("llvmpipe");
        info.vendor = toStringView("someone else"); // vendor and description are not compared
        change(info);
        return info;
    };
    EXPECT_TRUE(detail::matchesSelectedAdapter(caps, info([](WGPUAdapterInfo&) {})))
        << "an absent architecture matches an empty one";
    EXPECT_FALSE(detail::matchesSelectedAdapter(caps, info([](WGPUAdapterInfo& i) { i.deviceID = 8; })));
    EXPECT_FALSE(detail::matchesSelectedAdapter(caps, info([](WGPUAdapterInfo& i) { i.vendorID = 1; })));
    EXPECT_FALSE(detail::matchesSelectedAdapter(
        caps, info([](WGPUAdapterInfo& i) { i.backendType = WGPUBackendType_OpenGLES; })));
    EXPECT_FALSE(detail::matchesSelectedAdapter(
        caps, info([](WGPUAdapterInfo& i) { i.adapterType = WGPUAdapterType_DiscreteGPU; })));
    EXPECT_FALSE(
        detail::matchesSelectedAdapter(caps, info([](WGPUAdapterInfo& i) { i.device = toStringView("x"); })));
    EXPECT_FALSE(detail::matchesSelectedAdapter(
        caps, info([](WGPUAdapterInfo& i) { i.architecture = toStringView("software"); })));
}

// The switches come from the configuration: on for "1", "true", "yes" or "on" in any case, off for
// any other text, their default when unset.
TEST(GpuHost, SettingsFollowTheConfiguration) {
    TemporaryDirectory dir;
    std::filesystem::create_directories(dir.path() / "root");
    tovarin::Config::setEnvDiscoveryRoot(dir.path() / "root");
    const char* names[] = {"TOVARIN_GPU_BUSY_COUNTERS", "TOVARIN_GPU_PIPELINE_CACHE", "TOVARIN_GPU_FAST_PATH",
                           "TOVARIN_GAME_GPU_TIMER", "XDG_STATE_HOME"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);

    struct Case {
        const char* busy;
        const char* cache;
        const char* fast;
        const char* timer;
        bool wantBusy, wantCache, wantFast, wantTimer;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, true, true, false, true},
        {"0", "0", "YES", "off", false, false, true, false},
        {"On", "true", "", "1", true, true, false, true},
        {"no", "2", "2", "TRUE", false, false, false, true},
    };
    for (const Case& c : cases) {
        const auto put = [](const char* name, const char* value) {
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        };
        put("TOVARIN_GPU_BUSY_COUNTERS", c.busy);
        put("TOVARIN_GPU_PIPELINE_CACHE", c.cache);
        put("TOVARIN_GPU_FAST_PATH", c.fast);
        put("TOVARIN_GAME_GPU_TIMER", c.timer);
        const auto config = tovarin::Config::loadFresh();
        const detail::GpuHostSettings settings = detail::GpuHostSettings::fromConfig(*config);
        EXPECT_EQ(settings.busyCounters, c.wantBusy);
        EXPECT_EQ(settings.pipelineCache, c.wantCache);
        EXPECT_EQ(settings.fastPath, c.wantFast);
        EXPECT_EQ(settings.gameGpuTimer, c.wantTimer);
        EXPECT_EQ(settings.stateDirectory, dir.path() / "tovarin");
    }

    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    tovarin::Config::clearEnvDiscoveryRoot();
}

TEST(GpuHost, SwitchesShapeTheContextAndItsLogLines) {
    TemporaryDirectory state;
    LogCapture log;
    detail::GpuHostSettings settings = test::hostSettings(state.path());
    settings.busyCounters = false;
    settings.fastPath = true;
    settings.pipelineCache = false;
    int opened = 0;
    settings.openPipelineCache = [&](const std::filesystem::path&, std::uint64_t) {
        ++opened;
        return std::shared_ptr<detail::DevicePipelineCache>();
    };
    {
        GpuHost host(settings);
        EXPECT_TRUE(host.context()->fastPath);
        EXPECT_EQ(host.context()->pipelineCache, nullptr);
    }
    EXPECT_EQ(opened, 0) << "a switched-off cache is never opened";
    EXPECT_FALSE(std::filesystem::exists(state.path() / "dawn-pipeline-cache"));
    EXPECT_EQ(log.count("WebGPU pipeline cache shutdown"), 0u);
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "GPU busy counters disabled (TOVARIN_GPU_BUSY_COUNTERS=0): gpuBusy reports 0.00 ms"),
              1u);
    EXPECT_EQ(
        log.count(
            spdlog::level::warn,
            "WebGPU fast path enabled (TOVARIN_GPU_FAST_PATH=1, trusted-bundle mode): requesting device "
            "toggles [skip_validation, disable_robustness, "
            "disable_lazy_clear_for_mapped_at_creation_buffer, disable_workgroup_init]; validation and "
            "robustness diagnostics are degraded"),
        1u);
    tovarin_dawn_gpu_busy_set_enabled(1);
}

// The host chains the cache into its devices: a second host (a new instance) finds what the first
// host's device stored when it compiled the same pipeline.
TEST(GpuHost, PipelineCacheIsChainedIntoDevicesAndOutlivesTheHost) {
    TemporaryDirectory state;
    LogCapture log;
    std::shared_ptr<test::MemoryPipelineCache> cache;
    detail::GpuHostSettings settings = test::hostSettings(state.path());
    settings.openPipelineCache = [&](const std::filesystem::path& directory, std::uint64_t cap) {
        EXPECT_EQ(directory, state.path() / "dawn-pipeline-cache");
        EXPECT_EQ(cap, 536870912u);
        if (!cache) {
            cache = std::make_shared<test::MemoryPipelineCache>(directory);
        }
        return cache;
    };
    constexpr const char* kShader = R"(
@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@compute @workgroup_size(8) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    values[id.x] = values[id.x] * 3.0 + 1.0;
})";

    {
        GpuHost host(settings);
        std::unique_ptr<RenderDevice> device = host.createDevice();
        EXPECT_TRUE(test::createComputePipeline(*device, kShader));
    }
    ASSERT_TRUE(cache);
    const detail::PipelineCacheStatistics first = cache->snapshot();
    EXPECT_GT(first.stores, 0u);
    EXPECT_EQ(log.count(spdlog::level::info, "WebGPU pipeline cache device creation: dir='" +
                                                 (state.path() / "dawn-pipeline-cache").generic_string() +
                                                 "' entries=0 bytes=0"),
              1u);
    EXPECT_EQ(log.count(spdlog::level::info, "WebGPU pipeline cache shutdown: dir='"), 1u);

    {
        GpuHost host(settings);
        std::unique_ptr<RenderDevice> device = host.createDevice();
        EXPECT_TRUE(test::createComputePipeline(*device, kShader));
    }
    EXPECT_GT(cache->snapshot().hits, first.hits) << "the second run found nothing the first one stored";
}

// With the default switches the host opens the on-disk cache below the state directory.
TEST(GpuHost, DefaultPipelineCacheStoresBelowTheStateDirectory) {
    TemporaryDirectory state;
    {
        GpuHost host(test::hostSettings(state.path()));
        ASSERT_NE(host.context()->pipelineCache, nullptr);
        EXPECT_EQ(host.context()->pipelineCache->directory(), state.path() / "dawn-pipeline-cache");
        std::unique_ptr<RenderDevice> device = host.createDevice();
        EXPECT_TRUE(test::createComputePipeline(*device, R"(
@compute @workgroup_size(1) fn main() {})"));
    }
    std::size_t blobs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state.path() / "dawn-pipeline-cache")) {
        if (entry.path().extension() == ".blob") {
            ++blobs;
        }
    }
    EXPECT_GT(blobs, 0u);
}

TEST(GpuHost, RefreshBuildsANewContextAndOldDevicesKeepTheirs) {
    TemporaryDirectory state;
    GpuHost host(test::hostSettings(state.path()));
    std::unique_ptr<RenderDevice> device = host.createDevice();
    const std::shared_ptr<detail::GpuHostContext> before = host.context();
    const std::string name = host.adapterCapabilities().device;

    host.refreshAdapter();

    EXPECT_NE(host.context(), before);
    EXPECT_EQ(host.context()->instance, before->instance) << "the instance is shared, not recreated";
    EXPECT_EQ(host.adapterCapabilities().device, name);
    EXPECT_EQ(host.context()->physicalDeviceInfo.name.data(), host.context()->adapterName.data());
    EXPECT_EQ(device->getContext()->hostContext, before);
    EXPECT_EQ(host.context()->driverShaderStamp, before->driverShaderStamp);
    EXPECT_EQ(host.context()->unsafeApis, before->unsafeApis);
    EXPECT_TRUE(*device);
}

// A device on an instance of its own keeps the shared cache and adapter, and pumping the shared
// instance leaves it alone: its loss is reported by its own instance's pump only.
TEST(GpuHost, ADeviceOnAnInstanceOfItsOwnIsLeftAloneByTheSharedPump) {
    TemporaryDirectory state;
    GpuHost host(test::hostSettings(state.path()));
    const std::shared_ptr<detail::GpuHostContext> shared = host.context();
    GpuHost own(detail::contextOnOwnInstance(*shared));
    EXPECT_NE(own.context()->instance.get(), shared->instance.get());
    EXPECT_EQ(own.context()->pipelineCache, shared->pipelineCache);
    EXPECT_EQ(own.context()->driverShaderStamp, shared->driverShaderStamp);
    EXPECT_EQ(own.adapterCapabilities().device, host.adapterCapabilities().device);
    EXPECT_EQ(own.adapterCapabilities().limits.maxTextureDimension2D,
              host.adapterCapabilities().limits.maxTextureDimension2D);

    std::atomic<int> lost{0};
    DeviceErrorCallbacks callbacks;
    callbacks.onDeviceLost = [&](wgpu::DeviceLostReason, wgpu::StringView) { ++lost; };
    std::unique_ptr<RenderDevice> device = own.createDevice(std::move(callbacks));
    ASSERT_TRUE(device && *device);
    wgpuDeviceDestroy(device->getWGPUDevice().get());
    for (int i = 0; i < 5; ++i)
        host.processEvents();
    EXPECT_EQ(lost.load(), 0) << "the shared instance's pump ticked a device it did not make";
    own.processEvents();
    EXPECT_EQ(lost.load(), 1);
}

} // namespace
} // namespace rhi
