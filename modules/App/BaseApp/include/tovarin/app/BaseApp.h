#pragma once

// The base application of the player: owns the process's window, GPU host, main render device,
// swapchain, frame controller, input system and input context, sets up the process-wide logger and
// runs the fixed-step frame loop with GPU-device recovery and frame captures.
//
// A product derives from it and hooks its per-frame work into the overridable steps (leading
// underscore): `_onPreUpdate`, `_onUpdate`, `_onPhysicsUpdate`, `_onPostUpdate`, `_onUiTick`,
// `_renderFrame` (or, keeping the base render step, `_shouldAcquireFrame`, `_onPreRender`,
// `_onRender`, `_onPostRender`), `_onFrameMetrics`; GPU recovery asks it to `_releaseGpuResources`
// and `_attachGpuDevice`.
//
// Main thread only, except `requestFrameCapture`, which any thread may call.

#include "os/InputContext.h"
#include "os/InputEvents.h"
#include "os/InputSystem.h"
#include "os/Platform.h"
#include "os/Window.h"
#include "os/WindowEvents.h"
#include "rhi/FrameController.h"
#include "rhi/GpuHost.h"
#include "rhi/ImageTypes.h"
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"
#include "rhi/Texture.h"
#include "tovarin/app/BaseAppConfig.h"
#include "tovarin/app/FixedStep.h"
#include "tovarin/app/InputGate.h"
#include "tovarin/perf_metrics/FrameMetrics.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace tovarin::app {

// Whether a TOVARIN_RUNTIME_LAUNCH_BACKGROUND value asks to show the window without taking the
// focus: "1", "true", "yes" or "on" in any case; null (unset) and anything else do not.
[[nodiscard]] bool backgroundLaunchRequested(const char* value);

// The frame controller's current target: slot index and the image to draw into.
using RenderTargetView = std::pair<std::uint8_t, rhi::Texture*>;

// Frame-debugger hook. No frame debugger is supported here, so every operation is empty.
class RenderDoc {
public:
    virtual ~RenderDoc() = default;

    [[nodiscard]] bool hasRenderDoc() const { return attached_; }
    void captureFrame() {}

protected:
    void _beginFrame() {}
    void _endFrame() {}

private:
    bool attached_ = false;
};

class BaseApp : public RenderDoc {
public:
    using Config = BaseAppConfig;
    using Seconds = std::chrono::duration<float>;
    using SteadyTime = std::chrono::steady_clock::time_point;

    enum class FrameCaptureSource : std::uint8_t {
        Window = 0,       // the swapchain image as rendered, before it is presented
        GameViewport = 1, // the texture `_getFrameCaptureTexture(GameViewport)` offers
    };

    struct FrameCapture {
        rhi::Extent2D extent;
        std::vector<std::byte> pixels; // width x height x 4: red, green, blue, alpha (always 255)
    };

    struct FrameCaptureRequest {
        std::promise<FrameCapture> promise;
        SteadyTime deadline;
        FrameCaptureSource source = FrameCaptureSource::Window;
    };

    // Builds everything but shows nothing; throws on any failure (members already built are
    // destroyed again).
    BaseApp(std::span<char*> args, const Config& config);
    ~BaseApp() override;

    BaseApp(const BaseApp&) = delete;
    BaseApp& operator=(const BaseApp&) = delete;

    // The frame loop; returns when a close was observed. Throws what its steps throw.
    void run();
    // The loop leaves at its next close check.
    void close();
    // The same, with exit code 1.
    void closeWithFailure();
    [[nodiscard]] std::int32_t exitCode() const { return exitCode_; }

    [[nodiscard]] os::Window& getWindow() { return window_; }
    [[nodiscard]] os::InputSystem& getInputSystem() { return inputSystem_; }
    [[nodiscard]] os::Platform& getPlatform() { return platform_; }
    [[nodiscard]] rhi::GpuHost& getGpuHost() { return *gpuHost_; }
    [[nodiscard]] rhi::RenderDevice& getRenderDevice() { return *renderDevice_; }
    [[nodiscard]] rhi::Swapchain& getSwapchain() { return swapchain_; }
    [[nodiscard]] rhi::FrameController& getFrameController() { return frameController_; }
    [[nodiscard]] const std::filesystem::path& logFilePath() const { return logFilePath_; }

    [[nodiscard]] float getFixedStepInterpolationAlpha() const { return interpolationAlpha_; }
    [[nodiscard]] perf_metrics::FrameMetricsHistory getFrameMetricsHistory() const {
        return {frameMetricsHistory_, frameMetricsCount_};
    }
    [[nodiscard]] float elapsedSeconds() const { return elapsedSeconds_; }
    [[nodiscard]] std::uint64_t deviceGeneration() const { return deviceGeneration_; }
    [[nodiscard]] std::uint64_t swapchainGeneration() const { return swapchainGeneration_; }

    // Any thread. The future gets the next rendered frame of `source`, or an exception: expired,
    // refused or invalidated around GPU recovery, source unavailable, read-back failure; a broken
    // promise when the application goes first.
    [[nodiscard]] std::future<FrameCapture> requestFrameCapture(SteadyTime deadline, FrameCaptureSource source);
    // Main thread.
    [[nodiscard]] bool hasPendingFrameCapture() const;

protected:
    // -- Steps a product may override.
    virtual void _flushDeferredPresent();
    // Drops every GPU object of the old device; false to be asked again next iteration.
    virtual bool _releaseGpuResources();
    virtual void _attachGpuDevice(std::uint64_t generation);
    virtual void _renderFrame(Seconds seconds, perf_metrics::FrameMetrics& metrics);
    virtual void _onResizeWindow(const os::ResizeWindowEvent& event);
    virtual void _onWindowPointerLeft(const os::WindowPointerLeftEvent& event);
    virtual void _onInput(const os::InputEvent& event);
    virtual void _routeInput(const os::InputEvent& event);
    virtual void _onCloseRequested();
    [[nodiscard]] virtual bool _isInputBlocked() const;
    virtual void _onPreUpdate(Seconds seconds);
    virtual void _onUpdate(Seconds seconds);
    virtual void _onPhysicsUpdate(Seconds seconds);
    virtual void _onPostUpdate(Seconds seconds);
    // True when it did UI work worth timing.
    virtual bool _onUiTick(Seconds seconds);
    [[nodiscard]] virtual bool _shouldAcquireFrame() const;
    virtual void _onPreRender();
    virtual void _onRender(rhi::CommandBuffer& commandBuffer, RenderTargetView target, Seconds seconds);
    virtual void _onPostRender();
    // The number shown as the frame counter and whether it is the product's own.
    [[nodiscard]] virtual std::pair<std::uint64_t, bool> _captionFrameCounter() const;
    virtual void _onFrameMetrics(perf_metrics::FrameMetrics& metrics);
    // Every successful window capture, before the futures are settled.
    virtual void _onFrameCaptured(FrameCapture& capture);
    [[nodiscard]] virtual rhi::Texture* _getFrameCaptureTexture(FrameCaptureSource source);

    // -- For derived classes.
    void _requestGpuRecovery() { gpuRecoveryRequested_ = true; }
    void _requestSwapchainRecreate() { swapchainRecreateRequested_ = true; }
    // Sleep and wake of the system; a recovery waits while asleep and its deadline skips the sleep.
    void _setSystemSleeping(bool sleeping);
    [[nodiscard]] bool _shouldProcessInput() const;
    // Moves update time into the UI timing at the end of the iteration.
    void _reattributeSimTimeToUi(float ms) { simTimeReattributedToUiMs_ += ms; }

    // -- Loop steps, called by `run` (and by a product rendering through its own path).
    [[nodiscard]] bool _syncGpuDevice();
    void _syncSwapchainState();
    void _activateFrameCaptures();
    void _fulfillFrameCaptures();
    void _invalidateFrameCapturesForGpuRecovery();
    void _pollMouseFallback();

    [[nodiscard]] bool closeRequested() const { return closeRequested_; }
    [[nodiscard]] bool gpuRecoveryRequested() const { return gpuRecoveryRequested_; }
    [[nodiscard]] bool systemAsleep() const { return systemAsleep_; }
    [[nodiscard]] bool deferPresent() const { return deferPresent_; }
    void setDeferPresent(bool defer) { deferPresent_ = defer; }
    [[nodiscard]] bool deferredPresentPending() const { return deferredPresentPending_; }
    void setDeferredPresentPending(bool pending) { deferredPresentPending_ = pending; }
    // A derived class that shows the window itself sets this, so the loop does not.
    void setWindowShown(bool shown) { windowShown_ = shown; }
    [[nodiscard]] SteadyTime frameStartedAt() const { return frameStartedAt_; }
    [[nodiscard]] InputGate& inputGate() { return *inputGate_; }

private:
    void _setupWindowCallbacks();
    void requestClose();
    void fulfillCaptureSource(std::vector<FrameCaptureRequest>& requests, FrameCaptureSource source);

    bool closeRequested_ = false;
    std::filesystem::path logFilePath_;
    std::int32_t exitCode_ = 0;
    std::unique_ptr<rhi::GpuHost> gpuHost_;
    os::Platform platform_;
    os::Window window_;
    std::unique_ptr<rhi::RenderDevice> renderDevice_;
    rhi::Swapchain swapchain_;
    rhi::FrameController frameController_;
    bool swapchainRecreateRequested_ = false;
    std::uint64_t swapchainGeneration_ = 0;
    std::uint64_t deviceGeneration_ = 1;
    bool gpuRecoveryRequested_ = false;
    SteadyTime recoveryDeadline_{};
    bool recoveryInProgress_ = false;
    SteadyTime sleepStartedAt_{};
    bool systemAsleep_ = false;
    rhi::FrameController::Config frameControllerConfig_;
    rhi::Swapchain::Format swapchainFormat_ = rhi::Swapchain::Format::UNorm;
    rhi::VerticalSync verticalSync_ = rhi::VerticalSync::On;
    SteadyTime frameStartedAt_{};
    bool deferPresent_ = false;
    bool windowShown_ = false;
    bool deferredPresentPending_ = false;
    double windowScale_ = 1.0;
    os::InputSystem inputSystem_;
    float elapsedSeconds_ = 0.0f;
    float interpolationAlpha_ = 1.0f;
    std::array<perf_metrics::FrameMetrics, perf_metrics::kFrameMetricsHistorySize> frameMetricsHistory_{};
    std::uint64_t frameMetricsCount_ = 0;
    float simTimeReattributedToUiMs_ = 0.0f;
    std::unique_ptr<InputGate> inputGate_; // the pointer fallback's state lives here
    std::unique_ptr<os::InputContext> inputContext_;
    mutable std::mutex frameCaptureMutex_;
    bool frameCaptureBlocked_ = false;
    std::vector<FrameCaptureRequest> frameCaptureRequests_;
    std::vector<FrameCaptureRequest> activeFrameCaptures_;
};

} // namespace tovarin::app
