#include "rhi/GpuHost.h"

#include "rhi/DawnGpuBusy.h"
#include "rhi/DriverShaderStamp.h"
#include "LibraryCallWithin.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"
#include "rhi/InstancePumpGuard.h"
#include "rhi/ReadbackOwners.h"
#include "rhi/RenderDevice.h"
#include "rhi/SharedImageBackendSpecification.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <condition_variable>
#include <fmt/format.h>
#include <os/DriverResidency.h>
#include <os/NativeFile.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <tovarin/config/Config.h>

#if defined(__linux__)
#include <cstdlib>
#include <sched.h>
#endif

namespace rhi {

namespace {

constexpr std::array<const char*, 1> kInstanceToggles = {"allow_unsafe_apis"};
constexpr std::array<const char*, 4> kFastPathDeviceToggles = {
    "skip_validation", "disable_robustness", "disable_lazy_clear_for_mapped_at_creation_buffer",
    "disable_workgroup_init"};

struct AdapterRequestOutcome {
    wgpu::Adapter adapter;
    std::string message;
};

void tryRequestAdapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                       void* userdata1, void*) {
    const std::shared_ptr<AdapterRequestOutcome> outcome =
        detail::CallbackShare<AdapterRequestOutcome>::take(userdata1);
    if (status == WGPURequestAdapterStatus_Success && adapter != nullptr) {
        outcome->adapter = wgpu::Adapter::acquire(adapter);
    } else {
        if (adapter != nullptr) {
            wgpuAdapterRelease(adapter);
        }
        outcome->message = toString(message);
    }
}

// Requests an adapter and waits for it for at most its bound (pumping between slices). A failed or
// timed-out wait throws; a completed request without an adapter yields an empty adapter and the
// library's message.
AdapterRequestOutcome requestAdapterOutcome(const wgpu::Instance& instance,
                                            const WGPURequestAdapterOptions& options) {
    const detail::CallbackShare<AdapterRequestOutcome> outcome;
    WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = tryRequestAdapter;
    callback.userdata1 = outcome.userdata();
    // The library looks for the adapters inside the call: the call runs where the wait can end.
    // The options carry no chain, so the thread's copy owns all it reads.
    const auto deadline = gpuWaitDeadline(GpuWait::hostAdapterRequest);
    const std::optional<WGPUFuture> future =
        detail::callWithin<WGPUFuture>(deadline, "gpuadapter", [instance, copy = options, callback] {
            return wgpuInstanceRequestAdapter(instance.get(), &copy, callback);
        });
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    const detail::FutureWaitResult waited =
        future ? detail::waitForFuture(instance, *future, std::max(left, std::chrono::nanoseconds(0)), {})
               : detail::FutureWaitResult::TimedOut;
    switch (waited) {
    case detail::FutureWaitResult::Completed:
        return std::move(*outcome);
    case detail::FutureWaitResult::TimedOut:
        throw std::runtime_error(
            fmt::format("No WebGPU adapter came within {:g} s.",
                        std::chrono::duration<double>(gpuWaitBound(GpuWait::hostAdapterRequest)).count()));
    default:
        throw std::runtime_error("Could not wait for WebGPU adapter acquisition.");
    }
}

wgpu::Adapter requestAdapter(const wgpu::Instance& instance, const WGPURequestAdapterOptions& options) {
    AdapterRequestOutcome outcome = requestAdapterOutcome(instance, options);
    if (!outcome.adapter) {
        throw std::runtime_error("Could not get WebGPU adapter: " + outcome.message);
    }
    return std::move(outcome.adapter);
}

WGPUAdapterInfo getAdapterInfo(const wgpu::Adapter& adapter) {
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    if (wgpuAdapterGetInfo(adapter.get(), &info) != WGPUStatus_Success) {
        wgpuAdapterInfoFreeMembers(info);
        throw std::runtime_error("Could not get WebGPU adapter info.");
    }
    return info;
}

// True only when the library's forced fallback adapter is the very adapter that was selected.
bool isSelectedFallbackAdapter(const wgpu::Instance& instance, const WGPURequestAdapterOptions& options,
                               const AdapterCapabilities& capabilities) {
    WGPURequestAdapterOptions fallbackOptions = options;
    fallbackOptions.forceFallbackAdapter = WGPU_TRUE;
    AdapterRequestOutcome outcome = requestAdapterOutcome(instance, fallbackOptions);
    if (!outcome.adapter) {
        return false;
    }
    WGPUAdapterInfo info = getAdapterInfo(outcome.adapter);
    const bool matches = detail::matchesSelectedAdapter(capabilities, info);
    wgpuAdapterInfoFreeMembers(info);
    return matches;
}

WGPURequestAdapterOptions defaultAdapterOptions() {
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.featureLevel = WGPUFeatureLevel_Undefined; // core
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    options.forceFallbackAdapter = WGPU_FALSE;
    options.backendType = WGPUBackendType_Undefined; // the library chooses
    options.compatibleSurface = nullptr;
    return options;
}

// The CPU Vulkan driver given one processor keeps no shader threads: it runs a device's shaders
// on that device's queue thread under a lock all its devices share, so the compositor's frame
// waited behind a page's endless compute work until that work ended (6.4 s pinned to one core
// against 12 ms with two shader threads). Two threads keep each device's shaders off the others'
// way; a count the user set is kept. Read by the driver when the instance finds its adapters.
void keepCpuDriverShaderThreads() {
#if defined(__linux__)
    static std::once_flag once;
    std::call_once(once, [] {
        cpu_set_t usable;
        CPU_ZERO(&usable);
        if (::sched_getaffinity(0, sizeof(usable), &usable) == 0 && CPU_COUNT(&usable) < 2) {
            (void)::setenv("LP_NUM_THREADS", "2", 0);
        }
    });
#endif
}

wgpu::Instance createInstance(bool unsafeApis) {
    keepCpuDriverShaderThreads();
    // Timed waits are used throughout the layer (the 10 ms slices); several devices come from the
    // one selected adapter, which this library allows without an instance feature.
    WGPUInstanceCapabilities supported = WGPU_INSTANCE_CAPABILITIES_INIT;
    const bool capabilitiesKnown = wgpuGetInstanceCapabilities(&supported) == WGPUStatus_Success;

    WGPUInstanceDescriptor descriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
    descriptor.capabilities.timedWaitAnyEnable = WGPU_TRUE;
    descriptor.capabilities.timedWaitAnyMaxCount =
        capabilitiesKnown && supported.timedWaitAnyMaxCount > 0 ? supported.timedWaitAnyMaxCount : 1;

    WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
    if (unsafeApis) {
        toggles.enabledToggleCount = kInstanceToggles.size();
        toggles.enabledToggles = kInstanceToggles.data();
        descriptor.nextInChain = &toggles.chain;
    }
    wgpu::Instance instance = wgpu::Instance::acquire(wgpuCreateInstance(&descriptor));
    if (!instance) {
        throw std::runtime_error("Could not create WebGPU instance.");
    }
    return instance;
}

} // namespace

bool AdapterCapabilities::hasFeature(wgpu::FeatureName feature) const {
    return std::binary_search(features.begin(), features.end(), feature);
}

namespace detail {

namespace {
struct LibraryCallHold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::atomic<std::uint64_t> returned{0};
};
LibraryCallHold& libraryCallHold() {
    static auto* hold = new LibraryCallHold; // threads left to their calls may outlive statics
    return *hold;
}
} // namespace

void holdLibraryCallsForTesting(bool held) {
    LibraryCallHold& hold = libraryCallHold();
    {
        const std::lock_guard lock(hold.mutex);
        hold.held = held;
    }
    hold.released.notify_all();
}

void waitWhileLibraryCallsHeld() {
    LibraryCallHold& hold = libraryCallHold();
    std::unique_lock lock(hold.mutex);
    hold.released.wait(lock, [&] { return !hold.held; });
}

void countLibraryCallReturned() noexcept {
    libraryCallHold().returned.fetch_add(1);
}
std::uint64_t libraryCallsReturned() noexcept {
    return libraryCallHold().returned.load();
}

GpuHostContext::GpuHostContext() = default;

GpuHostContext::~GpuHostContext() {
    adapter.reset();
    instance.reset();
    if (pipelineCache) {
        try {
            // The last context closes the cache, so that its counters need not wait for every store a
            // game made to be written; a context an adapter refresh replaced leaves it open.
            if (pipelineCache.use_count() == 1) {
                pipelineCache->close();
            }
            const PipelineCacheStatistics stats = pipelineCache->snapshot();
            spdlog::info("WebGPU pipeline cache shutdown: dir='{}' hits={} stores={} misses={} failures={} "
                         "corrupt={} evicted={} entries={} bytes={} dropped={}",
                         os::genericFilePathUtf8(pipelineCache->directory()), stats.hits, stats.stores,
                         stats.misses, stats.failures, stats.corrupt, stats.evicted, stats.entries,
                         stats.bytes, stats.dropped);
        } catch (...) {
            // A shutdown line is not worth failing a destructor for.
        }
    }
}

void GpuHostContext::adoptCapabilities() {
    backend = capabilities.backendType;
    adapterName = capabilities.device;
    physicalDeviceInfo = PhysicalDeviceInfo{capabilities.vendorID, capabilities.deviceID, adapterName};
}

void fillUndefinedCompatibilityLimits(const wgpu::Limits& limits,
                                      wgpu::CompatibilityModeLimits& compatibility) {
    const auto fill = [](std::uint32_t& stageLimit, std::uint32_t coreLimit) {
        if (stageLimit == WGPU_LIMIT_U32_UNDEFINED && coreLimit != WGPU_LIMIT_U32_UNDEFINED) {
            stageLimit = coreLimit;
        }
    };
    fill(compatibility.maxStorageBuffersInVertexStage, limits.maxStorageBuffersPerShaderStage);
    fill(compatibility.maxStorageBuffersInFragmentStage, limits.maxStorageBuffersPerShaderStage);
    fill(compatibility.maxStorageTexturesInVertexStage, limits.maxStorageTexturesPerShaderStage);
    fill(compatibility.maxStorageTexturesInFragmentStage, limits.maxStorageTexturesPerShaderStage);
}

AdapterCapabilities snapshotCapabilities(const wgpu::Adapter& adapter) {
    WGPUAdapterInfo info = getAdapterInfo(adapter);
    AdapterCapabilities capabilities;
    capabilities.vendor = toString(info.vendor);
    capabilities.architecture = toString(info.architecture);
    capabilities.device = toString(info.device);
    capabilities.description = toString(info.description);
    capabilities.backendType = info.backendType;
    capabilities.adapterType = info.adapterType;
    capabilities.vendorID = info.vendorID;
    capabilities.deviceID = info.deviceID;
    capabilities.subgroupMinSize = info.subgroupMinSize;
    capabilities.subgroupMaxSize = info.subgroupMaxSize;
    wgpuAdapterInfoFreeMembers(info);

    WGPUSupportedFeatures supported = WGPU_SUPPORTED_FEATURES_INIT;
    wgpuAdapterGetFeatures(adapter.get(), &supported);
    capabilities.features.assign(supported.features, supported.features + supported.featureCount);
    wgpuSupportedFeaturesFreeMembers(supported);
    std::sort(capabilities.features.begin(), capabilities.features.end());
    spdlog::info("WebGPU adapter features: count={} timestampQuery={}", capabilities.features.size(),
                 capabilities.hasFeature(WGPUFeatureName_TimestampQuery));

    capabilities.limits = WGPU_LIMITS_INIT;
    capabilities.compatibilityLimits = WGPU_COMPATIBILITY_MODE_LIMITS_INIT;
    capabilities.limits.nextInChain = &capabilities.compatibilityLimits.chain;
    const WGPUStatus status = wgpuAdapterGetLimits(adapter.get(), &capabilities.limits);
    capabilities.limits.nextInChain = nullptr;
    capabilities.compatibilityLimits.chain.next = nullptr;
    if (status != WGPUStatus_Success) {
        throw std::runtime_error("Could not get WebGPU adapter limits.");
    }
    fillUndefinedCompatibilityLimits(capabilities.limits, capabilities.compatibilityLimits);
    capabilities.fallbackAdapter = false;
    return capabilities;
}

bool matchesSelectedAdapter(const AdapterCapabilities& capabilities, const WGPUAdapterInfo& info) {
    return capabilities.vendorID == info.vendorID && capabilities.deviceID == info.deviceID &&
           capabilities.backendType == info.backendType && capabilities.adapterType == info.adapterType &&
           capabilities.device == toString(info.device) &&
           capabilities.architecture == toString(info.architecture);
}

std::string joinToggleNames(std::span<const char* const> names) {
    std::string joined;
    for (const char* name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

GpuHostSettings GpuHostSettings::fromConfig(const tovarin::Config& config) {
    GpuHostSettings settings;
    settings.busyCounters = config.gpuBusyCounters;
    settings.pipelineCache = config.gpuPipelineCache;
    settings.fastPath = config.gpuFastPath;
    settings.gameGpuTimer = config.gameGpuTimer;
    settings.stateDirectory = config.appStateDir;
    settings.driverShaderCacheDir = config.driverShaderCacheDir;
    return settings;
}

std::shared_ptr<GpuHostContext> createGpuHostContext(const GpuHostSettings& settings) {
    auto context = std::make_shared<GpuHostContext>();

    tovarin_dawn_gpu_busy_set_enabled(settings.busyCounters ? 1 : 0);
    if (!settings.busyCounters) {
        spdlog::warn("GPU busy counters disabled (TOVARIN_GPU_BUSY_COUNTERS=0): gpuBusy reports 0.00 ms");
    }

    if (settings.pipelineCache && settings.openPipelineCache) {
        context->pipelineCache = settings.openPipelineCache(
            settings.stateDirectory / std::string(kPipelineCacheDirectoryName), kPipelineCacheCapBytes);
    }

    context->driverShaderStamp = driverShaderStampPath(settings.driverShaderCacheDir);
    context->fastPath = settings.fastPath;
    if (context->fastPath) {
        spdlog::warn(
            "WebGPU fast path enabled (TOVARIN_GPU_FAST_PATH=1, trusted-bundle mode): requesting device "
            "toggles [{}]; validation and robustness diagnostics are degraded",
            joinToggleNames(kFastPathDeviceToggles));
    }

    context->unsafeApis = settings.gameGpuTimer || platformSharedImageNeedsUnsafeApis();
    context->instance = createInstance(context->unsafeApis);

    context->adapterOptions = defaultAdapterOptions();
    context->adapter = requestAdapter(context->instance, context->adapterOptions);
    tovarin::os::keepGraphicsDriversLoadedForLeakReports();
    context->capabilities = snapshotCapabilities(context->adapter);
    context->capabilities.fallbackAdapter =
        isSelectedFallbackAdapter(context->instance, context->adapterOptions, context->capabilities);
    context->adoptCapabilities();

    spdlog::info("WebGPU adapter: {} (backend={})", context->adapterName, backendTypeName(context->backend));
    return context;
}

namespace {

// What a context derived from `from` keeps of it whatever adapter it ends up with.
std::shared_ptr<GpuHostContext> carriedContext(const GpuHostContext& from) {
    auto next = std::make_shared<GpuHostContext>();
    next->pipelineCache = from.pipelineCache;
    next->fastPath = from.fastPath;
    next->driverShaderStamp = from.driverShaderStamp;
    next->unsafeApis = from.unsafeApis;
    next->adapterOptions = from.adapterOptions;
    return next;
}

void adoptAdapter(GpuHostContext& context) {
    context.adapter = requestAdapter(context.instance, context.adapterOptions);
    context.capabilities = snapshotCapabilities(context.adapter);
    context.capabilities.fallbackAdapter =
        isSelectedFallbackAdapter(context.instance, context.adapterOptions, context.capabilities);
    context.adoptCapabilities();
}

} // namespace

std::shared_ptr<GpuHostContext> contextOnOwnInstance(const GpuHostContext& shared) {
    std::shared_ptr<GpuHostContext> own = carriedContext(shared);
    own->instance = createInstance(own->unsafeApis);
    adoptAdapter(*own);
    WGPUAdapterInfo info = getAdapterInfo(own->adapter);
    const bool same = matchesSelectedAdapter(shared.capabilities, info);
    wgpuAdapterInfoFreeMembers(info);
    if (!same) {
        throw std::runtime_error("A second WebGPU instance found another adapter.");
    }
    return own;
}

std::span<const char* const> fastPathDeviceToggles() {
    return kFastPathDeviceToggles;
}

} // namespace detail

GpuHost::GpuHost() : GpuHost(detail::GpuHostSettings::fromConfig(tovarin::Config::instance())) {}

GpuHost::GpuHost(const detail::GpuHostSettings& settings)
    : context_(detail::createGpuHostContext(settings)) {}

GpuHost::GpuHost(std::shared_ptr<detail::GpuHostContext> context) : context_(std::move(context)) {
    if (!context_) {
        throw std::invalid_argument("GPU host context is required");
    }
}

GpuHost::~GpuHost() = default;

wgpu::Instance GpuHost::instance() const {
    return context_->instance;
}

const AdapterCapabilities& GpuHost::adapterCapabilities() const {
    return context_->capabilities;
}

void GpuHost::processEvents() const {
    pumpInstance(context_->instance);
    drainDawnReadbackOwners();
}

void GpuHost::refreshAdapter() {
    std::shared_ptr<detail::GpuHostContext> next = detail::carriedContext(*context_);
    next->instance = context_->instance;
    detail::adoptAdapter(*next);
    context_ = std::move(next);
}

const char* backendTypeName(wgpu::BackendType backend) {
    switch (static_cast<std::uint32_t>(backend)) {
    case 0:
        return "Undefined";
    case 1:
        return "Null";
    case 2:
        return "WebGPU";
    case 3:
        return "D3D11";
    case 4:
        return "D3D12";
    case 5:
        return "Metal";
    case 6:
        return "Vulkan";
    case 7:
        return "OpenGL";
    case 8:
        return "OpenGLES";
    default:
        return "Unknown";
    }
}

const void* dawnLinkIdentity() {
    return reinterpret_cast<const void*>(&wgpuDeviceCreateShaderModule);
}

} // namespace rhi
