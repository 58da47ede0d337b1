/*
 * Requests a separate device for canvas drawing, waits for the answer against a deadline and hands
 * the outcome on as a service or a logged failure. beginWith() fills a shared State, the
 * completion callback stores the answer there under its mutex, and poll() moves it out once.
 * Without a request override no device is requested and the pending service already holds its
 * failure. create() drives the polling in a blocking loop, while a slot keeps one service and
 * gives out its executor. Teardown runs in a fixed order: executor, loss hooks, bundle, device.
 */
#include "tovarin/canvas_graphite/Canvas2dGpuService.h"

#include "os/Switches.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_graphite/GraphiteSettings.h"
#include "tovarin/config/Config.h"
#include "rhi/GpuHost.h"
#include "rhi/GpuWaitBounds.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace tovarin::game_host {

using canvas_cmd::CpuReplayer;
using canvas_cmd::Executor;
using canvas_cmd::ExecutorOptions;
using Clock = std::chrono::steady_clock;

// The meeting point of the requester and the completion callback. The mutex guards the answer and
// the two flags: done means an outcome has been stored, abandoned means nobody will collect one
// any more, so a device that still arrives is dropped. The status starts as failed, so an outcome
// that carries just a message reads as a failure.
struct Canvas2dGpuService::PendingService::State {
    std::mutex mutex;
    bool abandoned = false;
    bool done = false;
    Clock::time_point deadline;
    Clock::time_point finishedAt;
    std::int32_t status = rhi::kDeviceRequestFailed;
    std::unique_ptr<rhi::RenderDevice> device;
    std::string message;
    Options options;
    std::shared_ptr<std::atomic<bool>> deviceLost;
    std::shared_ptr<std::atomic<std::uint64_t>> uncapturedErrorCount;
    std::shared_ptr<LossState> loss;
    wgpu::BackendType backendType = WGPUBackendType_Undefined;
    wgpu::Instance instance;
    wgpu::Future future{};
    bool hasFuture = false;
};

namespace {

using Feature = wgpu::FeatureName;

// The two features a back end needs to share images: one for the texture memory, one for the fence
// that orders access to it.
struct SharedPair {
    wgpu::BackendType backend;
    Feature memory;
    Feature fence;
};

constexpr SharedPair kSharedPairs[] = {
    {WGPUBackendType_Vulkan, WGPUFeatureName_SharedTextureMemoryOpaqueFD, WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD},
    {WGPUBackendType_Metal, WGPUFeatureName_SharedTextureMemoryIOSurface, WGPUFeatureName_SharedFenceMTLSharedEvent},
    // The linked library names D3D12's shared textures by their DXGI handle.
    {WGPUBackendType_D3D12, WGPUFeatureName_SharedTextureMemoryDXGISharedHandle,
     WGPUFeatureName_SharedFenceDXGISharedHandle},
};

// Null means the back end type has no known pair, which canvasAdapterRefusal() turns into a
// refusal.
const SharedPair* sharedPairOf(wgpu::BackendType backend) {
    for (const SharedPair& pair : kSharedPairs) {
        if (pair.backend == backend) {
            return &pair;
        }
    }
    return nullptr;
}

// On a signal nanosleep writes the unslept time back into its second argument, so the loop
// continues with the remainder instead of starting the full two milliseconds again.
void sleepTwoMilliseconds() {
    timespec left{0, 2'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::function<void(std::string_view)> warningSink() {
    return [](std::string_view text) { spdlog::warn("{}", text); };
}

std::function<std::unique_ptr<canvas_cmd::Replayer>()> cpuFactory() {
    return [] { return std::make_unique<CpuReplayer>(); };
}

Canvas2dGpuService::PollResult failed(std::string message) {
    spdlog::warn("canvas2d-gpu: disabled: {}", message);
    Canvas2dGpuService::PollResult result;
    result.state = Canvas2dGpuService::PollResult::State::Failed;
    result.message = std::move(message);
    return result;
}

} // namespace

// Gives the first reason that applies, or nothing when the adapter is acceptable. The memory and
// fence features must both be present; one without the other is refused like a missing pair.
std::optional<std::string> detail::canvasAdapterRefusal(const rhi::AdapterCapabilities& adapter, bool sameDawn) {
    if (!sameDawn) {
        return "two Dawn copies in this process (RHI and CanvasGraphite)";
    }
    if (!adapter.hasFeature(WGPUFeatureName_ImplicitDeviceSynchronization)) {
        return "adapter lacks ImplicitDeviceSynchronization";
    }
    const SharedPair* pair = sharedPairOf(adapter.backendType);
    if (pair == nullptr || !adapter.hasFeature(pair->memory) || !adapter.hasFeature(pair->fence)) {
        return "adapter lacks shared-image features";
    }
    return std::nullopt;
}

// The shared-image pair follows from the back end type alone, without asking the adapter.
// Timestamps are optional, so they are added only when wanted and offered by the adapter.
std::vector<wgpu::FeatureName> detail::canvasDeviceFeatures(const rhi::AdapterCapabilities& adapter, bool timestamps) {
    std::vector<wgpu::FeatureName> features = {WGPUFeatureName_ImplicitDeviceSynchronization};
    if (const SharedPair* pair = sharedPairOf(adapter.backendType)) {
        features.push_back(pair->memory);
        features.push_back(pair->fence);
    }
    if (timestamps && adapter.hasFeature(WGPUFeatureName_TimestampQuery)) {
        features.push_back(WGPUFeatureName_TimestampQuery);
    }
    return features;
}

// Allows 16 bytes for each scaled pixel, but never less than 67,108,864 bytes. A 1920 by 1080
// viewport at scale 2 gives 3840 * 2160 * 16 = 132,710,400 bytes; 1280 by 720 at scale 1 needs
// just 14,745,600 and gets the minimum.
std::uint64_t detail::canvasRealmByteCap(std::uint32_t width, std::uint32_t height, double scale) {
    // A zero, negative, infinite or NaN scale counts as 1.
    if (!std::isfinite(scale) || !(scale > 0.0)) {
        scale = 1.0;
    }
    const auto side = [&](std::uint32_t v) {
        return std::min<std::uint64_t>(std::uint64_t(std::ceil(double(v) * scale)), 65536);
    };
    return std::max<std::uint64_t>(side(width) * side(height) * 16, 67108864);
}

// Failures known at once, such as a refusal or an exception from the override, are not returned
// here but stored in the state, so callers learn of them from poll() like any other outcome.
Canvas2dGpuService::PendingService detail::beginWith(rhi::GpuHost* host, const rhi::AdapterCapabilities& adapter,
                                                     Canvas2dGpuService::Options options) {
    using State = Canvas2dGpuService::PendingService::State;
    auto state = std::make_shared<State>();
    // A timeout of zero selects the shared wait bound for this request.
    state->deadline = options.requestTimeoutMs != 0
                          ? Clock::now() + std::chrono::milliseconds(options.requestTimeoutMs)
                          : rhi::gpuWaitDeadline(rhi::GpuWait::canvas2dServiceRequest);
    state->deviceLost = std::make_shared<std::atomic<bool>>(false);
    state->uncapturedErrorCount = std::make_shared<std::atomic<std::uint64_t>>(0);
    state->loss = std::make_shared<Canvas2dGpuService::LossState>();
    if (options.pipelineCacheDirectory.empty()) {
        options.pipelineCacheDirectory = Config::instance().appStateDir;
    }
    state->backendType = adapter.backendType;
    // From here on the options live in the state and the parameter is moved from, so the code
    // below reads them through o.
    state->options = std::move(options);
    const Canvas2dGpuService::Options& o = state->options;
    const auto finishNow = [&](std::string message) {
        std::lock_guard lock(state->mutex);
        state->message = std::move(message);
        state->done = true;
        state->finishedAt = Clock::now();
    };
    if (!o.requestDeviceOverride) {
        // Each side takes the address of the same WebGPU entry point as linked into its own
        // module; different addresses mean two copies of the library.
        if (auto refusal = canvasAdapterRefusal(adapter, canvas_graphite::dawnLinkIdentity() == rhi::dawnLinkIdentity())) {
            finishNow(std::move(*refusal));
            return Canvas2dGpuService::PendingService(state);
        }
        // The adapter could carry the GPU path, but there is no back end to draw with: request no
        // device only to drop it.
        finishNow(kGraphiteMissing);
        return Canvas2dGpuService::PendingService(state);
    }
    rhi::DeviceRequest request;
    request.label = "canvas2d-raster";
    request.defaultQueueLabel = "canvas2d-raster-queue";
    const bool gpuStats =
        canvas_graphite::detail::gpuStatsSwitch(::os::readSwitch("TOVARIN_CANVAS2D_GPU_STATS"));
    request.requiredFeatures = canvasDeviceFeatures(adapter, gpuStats);
    request.requiredLimits = adapter.limits;
    request.waitAny = o.waitOnRequestFuture;
    rhi::DeviceErrorCallbacks callbacks;
    // The callback owns the counter, not the state, so it can run after the request is over.
    // fetch_add() returns the previous count, so errors 1 to 10 are logged and later ones are just
    // counted.
    callbacks.onUncapturedError = [errors = state->uncapturedErrorCount](wgpu::ErrorType, wgpu::StringView message) {
        if (errors->fetch_add(1) < 10) {
            spdlog::error("canvas2d-gpu: Dawn error: {}", std::string_view(message.data, message.length));
        }
    };
    // The flag is set before the lock is taken, so code that checks it sees the loss even while
    // the hooks are busy. The broker and the onLoss hook are used under the mutex under which the
    // service's destructor clears them, so they cannot vanish halfway through.
    callbacks.onDeviceLost = [lost = state->deviceLost, loss = state->loss](wgpu::DeviceLostReason, wgpu::StringView) {
        lost->store(true);
        std::lock_guard lock(loss->mutex);
        if (loss->broker) {
            loss->broker->revokeDevice(loss->producerId, canvas_cmd::ImageFailure::DeviceLost);
        }
        if (loss->onLoss) {
            loss->onLoss();
        }
    };
    // A weak reference, so an outstanding request does not keep the state alive. If the state is
    // gone, the result and its device are destroyed with the callback's argument.
    const std::weak_ptr<State> weak = state;
    auto complete = [weak](rhi::DeviceRequestResult result) {
        const auto held = weak.lock();
        if (!held) {
            return;
        }
        // Declared outside the locked block so that an unwanted device is destroyed after the
        // mutex is released.
        std::unique_ptr<rhi::RenderDevice> late;
        {
            std::lock_guard lock(held->mutex);
            // The first outcome wins: an answer after a stored one, or after the requester has
            // left, loses its device.
            if (held->abandoned || held->done) {
                late = std::move(result.device);
            } else {
                held->status = result.status;
                held->device = std::move(result.device);
                held->message = std::move(result.message);
                held->done = true;
                held->finishedAt = Clock::now();
            }
        }
    };
    try {
        o.requestDeviceOverride(host, std::move(request), std::move(callbacks), std::move(complete));
    } catch (const std::exception& error) {
        finishNow(error.what());
    }
    return Canvas2dGpuService::PendingService(state);
}

Canvas2dGpuService::PendingService Canvas2dGpuService::begin(rhi::GpuHost& host, Options options) {
    return detail::beginWith(&host, host.adapterCapabilities(), std::move(options));
}

// Marks the request abandoned, so the callback discards a later answer. A device that already
// arrived is moved out under the lock and destroyed after it. The state is null once poll() has
// delivered an outcome.
Canvas2dGpuService::PendingService::~PendingService() {
    if (!state_) {
        return;
    }
    std::unique_ptr<rhi::RenderDevice> device;
    {
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
        device = std::move(state_->device);
    }
}

// Returns a default result while the request is open. Ready or Failed is delivered once: it
// releases the state, and a further call fails with "pending service consumed".
Canvas2dGpuService::PollResult Canvas2dGpuService::PendingService::poll(Clock::time_point now) {
    if (!state_) {
        return failed("pending service consumed");
    }
    // This local reference keeps the State and its mutex alive after state_ is reset below.
    std::shared_ptr<State> state = state_;
    std::int32_t status = rhi::kDeviceRequestFailed;
    std::unique_ptr<rhi::RenderDevice> device;
    std::string message;
    {
        std::unique_lock lock(state->mutex);
        // What counts is when the answer arrived, not when it is collected. With a deadline at 100
        // ms, an answer from 90 ms polled at 120 ms is accepted; one from 110 ms polled at 120 ms
        // has timed out.
        if (now < state->deadline || (state->done && state->finishedAt < state->deadline)) {
            if (!state->done) {
                return {};
            }
            state->abandoned = true;
            status = state->status;
            device = std::move(state->device);
            message = std::move(state->message);
        } else {
            // The late device is taken under the lock but destroyed after the unlock, when this
            // block ends.
            std::unique_ptr<rhi::RenderDevice> late = std::move(state->device);
            state->abandoned = true;
            lock.unlock();
            state_.reset();
            return failed("device request timed out");
        }
    }
    state_.reset();
    // A success without a device is a failure unless a factory override is there to build the
    // service from the bare result.
    if (status != rhi::kDeviceRequestSucceeded || (!device && !state->options.serviceFactoryOverride)) {
        return failed(message.empty() ? std::string("device request failed") : message);
    }
    if (state->options.serviceFactoryOverride) {
        rhi::DeviceRequestResult result;
        result.status = status;
        result.device = std::move(device);
        result.message = std::move(message);
        PollResult ready;
        try {
            ready.service = state->options.serviceFactoryOverride(std::move(result));
        } catch (const std::exception& error) {
            return failed(error.what());
        }
        ready.state = PollResult::State::Ready;
        return ready;
    }
    // Building the service needs the Graphite back end, which this build does not have; the device
    // goes with the failure.
    device.reset();
    return failed(kGraphiteMissing);
}

// Blocks the calling thread until the request succeeds, fails or passes its deadline; poll() turns
// the deadline into a failure, which ends the loop. Exceptions are logged and become null.
// policy.enabled is not read here, so the choice to call at all lies with the caller.
std::unique_ptr<Canvas2dGpuService> Canvas2dGpuService::create(rhi::GpuHost& host, const Canvas2dGpuEnvironment& policy) {
    try {
        Options options;
        options.parity = policy.parity;
        options.presentationExports = true;
        options.traceDirectory = policy.traceDirectory;
        options.traceIdentity = policy.traceIdentity;
        PendingService pending = begin(host, std::move(options));
        for (;;) {
            PollResult result = pending.poll(Clock::now());
            if (result.state == PollResult::State::Ready) {
                return std::move(result.service);
            }
            if (result.state == PollResult::State::Failed) {
                return nullptr;
            }
            // Host events are processed between polls, and the short sleep keeps the loop from
            // spinning.
            host.processEvents();
            sleepTwoMilliseconds();
        }
    } catch (const std::exception& error) {
        spdlog::warn("canvas2d-gpu: disabled: {}", error.what());
        return nullptr;
    }
}

// The shared flags exist from the start, so they can be used without a null check even in a
// service that never had a device.
Canvas2dGpuService::Canvas2dGpuService()
    : deviceLost(std::make_shared<std::atomic<bool>>(false)),
      uncapturedErrorCount(std::make_shared<std::atomic<std::uint64_t>>(0)),
      retired(std::make_shared<std::atomic<bool>>(false)) {}

// Sets up an executor but no bundle, so broker() and dawnBackend() return null and fitViewport()
// does nothing.
std::unique_ptr<Canvas2dGpuService> Canvas2dGpuService::createCpu() {
    auto service = std::make_unique<Canvas2dGpuService>();
    service->executor = Executor::create(std::make_unique<CpuReplayer>(), cpuFactory(), warningSink());
    spdlog::info("canvas2d-gpu: cpu replayer ready");
    return service;
}

// The executor is shut down first, while the bundle and the device still exist. The bundle goes
// before the device because its back end belongs to that device.
Canvas2dGpuService::~Canvas2dGpuService() {
    retired->store(true);
    if (executor) {
        executor->shutdown();
        executor.reset();
    }
    // Taking the mutex waits for a loss callback that is already running; one that comes later
    // finds both hooks null. This has to happen before the bundle, which holds the broker, is
    // released.
    if (loss) {
        std::lock_guard lock(loss->mutex);
        loss->broker = nullptr;
        loss->onLoss = nullptr;
    }
    bundle.reset();
    device.reset();
}

// Makes the service on first use and keeps it. An exception or a null result sets failed_, and
// while that is set later calls return null without trying again.
std::shared_ptr<Executor> Canvas2dGpuServiceSlot::executor(const Make& make) {
    if (!service_ && !failed_) {
        try {
            service_ = make();
        } catch (const std::exception& error) {
            spdlog::warn("canvas2d-gpu: disabled: {}", error.what());
        }
        failed_ = service_ == nullptr;
    }
    return service_ ? service_->executor : nullptr;
}

// Null both without a bundle and with a bundle that was built without a back end, since the latter
// never creates its broker.
rhi::SharedImageBroker* Canvas2dGpuService::broker() const {
    return bundle && bundle->broker ? &*bundle->broker : nullptr;
}

rhi::DawnSharedImageBackend* Canvas2dGpuService::dawnBackend() const { return bundle ? bundle->backend.get() : nullptr; }

// Adjusts the broker's byte limit per realm to the viewport and skips the call when the limit
// would stay the same.
void Canvas2dGpuService::fitViewport(std::uint32_t width, std::uint32_t height, double scale) {
    rhi::SharedImageBroker* b = broker();
    if (b == nullptr) {
        return;
    }
    const std::uint64_t cap = detail::canvasRealmByteCap(width, height, scale);
    if (b->limits().maxBytesPerRealm != cap) {
        b->setMaxBytesPerRealm(cap);
    }
}

} // namespace tovarin::game_host
