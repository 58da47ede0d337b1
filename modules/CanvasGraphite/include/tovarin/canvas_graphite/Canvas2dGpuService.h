#pragma once

// The Canvas 2D GPU service a guest realm provider builds when the GPU path is on. It checks the
// adapter, requests a dedicated device, and builds the executor over the GPU back end. Creation is
// split in two so that it can be polled: begin starts the device request, PendingService::poll
// reports pending, ready or failed; create drives both, blocking up to the request timeout.
//
// This build has no Graphite back end: once the adapter checks pass, creation fails with "Skia
// Graphite is not part of this build" and canvases stay on their CPU rasters. createCpu (which
// nothing in the system calls) gives a service whose executor replays on the CPU.

#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/canvas_graphite/Canvas2dGpuEnvironment.h"
#include "tovarin/canvas_graphite/CanvasImageBrokerBundle.h"
#include "rhi/DeviceRequest.h"
#include "rhi/GpuHostContext.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rhi {
class GpuHost;
}

namespace tovarin::game_host {

// The text a service fails with once the adapter is fit for it.
inline constexpr const char* kGraphiteMissing = "Skia Graphite is not part of this build";

class Canvas2dGpuService {
public:
    struct LossState {
        std::mutex mutex;
        rhi::SharedImageBroker* broker = nullptr;
        std::uint64_t producerId = 0;
        std::function<void()> onLoss;
    };

    using RequestDevice = std::function<void(rhi::GpuHost*, rhi::DeviceRequest, rhi::DeviceErrorCallbacks,
                                             std::function<void(rhi::DeviceRequestResult)>)>;
    using ServiceFactory = std::function<std::unique_ptr<Canvas2dGpuService>(rhi::DeviceRequestResult)>;

    struct Options {
        bool parity = false;
        bool presentationExports = true;
        bool waitOnRequestFuture = false;
        std::string traceDirectory;
        std::string traceIdentity;
        std::filesystem::path pipelineCacheDirectory;
        std::uint64_t requestTimeoutMs = 0; // 0: GpuWait::canvas2dServiceRequest's bound
        RequestDevice requestDeviceOverride;
        ServiceFactory serviceFactoryOverride;
    };

    class PendingService;

    struct PollResult {
        enum class State { Pending, Ready, Failed };
        State state = State::Pending;
        std::unique_ptr<Canvas2dGpuService> service;
        std::string message;
    };

    class PendingService {
    public:
        struct State;
        PendingService() = default;
        explicit PendingService(std::shared_ptr<State> state) : state_(std::move(state)) {}
        PendingService(PendingService&&) noexcept = default;
        PendingService& operator=(PendingService&&) noexcept = default;
        ~PendingService();
        [[nodiscard]] PollResult poll(std::chrono::steady_clock::time_point now);

    private:
        std::shared_ptr<State> state_;
    };

    [[nodiscard]] static std::unique_ptr<Canvas2dGpuService> create(rhi::GpuHost& host,
                                                                    const Canvas2dGpuEnvironment& policy);
    [[nodiscard]] static PendingService begin(rhi::GpuHost& host, Options options);
    [[nodiscard]] static std::unique_ptr<Canvas2dGpuService> createCpu();

    Canvas2dGpuService();
    ~Canvas2dGpuService();
    Canvas2dGpuService(const Canvas2dGpuService&) = delete;
    Canvas2dGpuService& operator=(const Canvas2dGpuService&) = delete;

    [[nodiscard]] rhi::SharedImageBroker* broker() const;
    [[nodiscard]] rhi::DawnSharedImageBackend* dawnBackend() const;
    [[nodiscard]] const std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle>& imageBundle() const {
        return bundle;
    }
    // Refits the broker's per-realm byte limit to the viewport (16 bytes per device pixel, at least
    // 64 MiB); nothing without a broker.
    void fitViewport(std::uint32_t width, std::uint32_t height, double scale);

    std::shared_ptr<std::atomic<bool>> deviceLost;
    std::shared_ptr<std::atomic<std::uint64_t>> uncapturedErrorCount;
    std::shared_ptr<std::atomic<bool>> retired;
    std::unique_ptr<rhi::RenderDevice> device;
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> bundle;
    std::uint64_t producerId = 0;
    std::shared_ptr<LossState> loss;
    std::shared_ptr<canvas_cmd::Executor> executor;
};

// The service of one realm provider, made when first needed. A failed creation is remembered for
// the slot's life: creating blocks its thread for up to the device request's timeout, so it is not
// tried again for every later canvas.
class Canvas2dGpuServiceSlot {
public:
    using Make = std::function<std::unique_ptr<Canvas2dGpuService>()>;
    [[nodiscard]] std::shared_ptr<canvas_cmd::Executor> executor(const Make& make);
    [[nodiscard]] Canvas2dGpuService* service() const noexcept { return service_.get(); }
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    std::unique_ptr<Canvas2dGpuService> service_;
    bool failed_ = false;
};

namespace detail {
// Why the adapter cannot carry the GPU path (the checks begin makes), or nothing.
[[nodiscard]] std::optional<std::string> canvasAdapterRefusal(const rhi::AdapterCapabilities& adapter,
                                                              bool sameDawn);
// The features the dedicated device is requested with.
[[nodiscard]] std::vector<wgpu::FeatureName> canvasDeviceFeatures(const rhi::AdapterCapabilities& adapter,
                                                                  bool timestamps);
// begin over a given adapter snapshot; `host` may be null when the options carry a device request.
[[nodiscard]] Canvas2dGpuService::PendingService beginWith(rhi::GpuHost* host, const rhi::AdapterCapabilities& adapter,
                                                           Canvas2dGpuService::Options options);
// The per-realm broker byte limit for a viewport.
[[nodiscard]] std::uint64_t canvasRealmByteCap(std::uint32_t width, std::uint32_t height, double scale);
} // namespace detail

} // namespace tovarin::game_host
