/*
 * Runs the player's main loop on the main thread and keeps its window, GPU device, swapchain and
 * input working together. The constructor builds these in dependency order, and `run` then repeats
 * one turn: activate captures, poll events, check for close, check the device, update, step
 * physics, render, record timings. Problems are mostly latched as flags (close, recreate,
 * recovery) and acted on at one fixed point of a later turn, so event handlers and hooks need not
 * touch GPU objects themselves. Capture requests cross from other threads through a mutex-guarded
 * list; the main thread moves them to its own active list and settles them between submission and
 * present.
 */
#include "tovarin/app/BaseApp.h"

#include "os/EventPoll.h"
#include "os/InjectedInput.h"
#include "os/KeyboardLayouts.h"
#include "os/Switches.h"
#include "tovarin/app/Logging.h"
#include "tovarin/app/RuntimeLayout.h"
#include "tovarin/config/Config.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovarin::app {

namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

constexpr float kFrameTimeCap = FixedStepAccumulator::kFrameTimeCapSeconds;
// Counts only time the system is awake; `_setSystemSleeping` pushes the deadline back by the time
// slept.
constexpr std::chrono::seconds kRecoveryQuiesceTime{30};
// A device pixel ratio going from 1.0 to 1.0005 is ignored as noise; 1.0 to 1.25 recreates the
// swapchain.
constexpr double kScaleChangeThreshold = 0.001;
// Requests stay queued while an injected event is due within this time, so the captured frame
// comes after it.
constexpr std::chrono::milliseconds kInjectedInputLookAhead{250};
constexpr std::uint64_t kBytesPerPixel = 4;

float millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<float, std::milli>(SteadyClock::now() - start).count();
}

// 1 ms, resumed when a signal cuts it short.
void sleepOneMillisecond() {
    timespec remaining{0, 1'000'000};
    // An interrupted call writes the unslept rest into `remaining`, which is also the next call's
    // input, so signals do not lengthen the total. An error other than EINTR ends the loop.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// The exception is stored before the promises are destroyed by `clear`, so waiting futures see
// this message and not a broken promise.
void failAll(std::vector<BaseApp::FrameCaptureRequest>& requests, const char* message) {
    for (auto& request : requests) request.promise.set_exception(std::make_exception_ptr(std::runtime_error(message)));
    requests.clear();
}

// Removes the requests whose deadline is at or before `now` and fails them.
void expire(std::vector<BaseApp::FrameCaptureRequest>& requests, SteadyClock::time_point now) {
    // Compacts in place, keeping the order: with A expired and B, C alive, B moves to slot 0, C to
    // slot 1, and the erase drops slot 2.
    auto kept = requests.begin();
    for (auto& request : requests) {
        if (request.deadline <= now) {
            request.promise.set_exception(std::make_exception_ptr(
                std::runtime_error("frame capture request expired before a frame was presented")));
        } else {
            // Until something has expired, both sides are the same element; the check avoids
            // moving a request onto itself.
            if (&*kept != &request) *kept = std::move(request);
            ++kept;
        }
    }
    requests.erase(kept, requests.end());
}

} // namespace

bool backgroundLaunchRequested(const char* value) {
    if (value == nullptr) return false;
    std::string lower(value);
    // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
    // which a plain `char` above 127 may have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

// The members start empty or default-built and are filled here in order of need: the device before
// the swapchain, the window before the input gate and swapchain, both device and swapchain before
// the frame controller. Moving a step up would hand it an object that does not exist yet.
BaseApp::BaseApp(std::span<char*> args, const Config& config) {
    enterRuntimeLayout(args);
    // After the layout: the configuration finds its `.env` file from the runtime root.
    const ::tovarin::Config& settings = ::tovarin::Config::instance();

    logFilePath_ = setupProcessLogging(config.title, config.logFilePath, settings.debugLogs).logFilePath;

    if (const char* build = ::os::readSwitch("TOVARIN_BUILD_INFO")) {
        spdlog::info("Build identity: {}", build);
    } else {
        spdlog::info("Build identity: (TOVARIN_BUILD_INFO unset; running unbundled)");
    }

    spdlog::info("Startup checkpoint: render-device.begin");
    gpuHost_ = std::make_unique<rhi::GpuHost>();
    renderDevice_ = gpuHost_->createDevice();
    spdlog::info("Startup checkpoint: render-device.ready");
    // The first event poll names the keyboard's layouts; their references compile meanwhile (after
    // the device, whose driver loading they would otherwise slow).
    os::prepareLinuxKeyboardLayouts();

    spdlog::info("Startup checkpoint: window.begin");
    // Opened once the first loop turn has drawn: reading its compose table would delay the first frame.
    os::holdInputMethod(true);
    window_ = os::Window::Builder()
                  .setCaption(config.title)
                  .setExtent({config.windowExtent.first, config.windowExtent.second})
                  .build();
    if (config.windowContentExtent) {
        // The decorations stay as they are; the content area gets the requested size.
        const glm::ivec2 decorations =
            window_.getExtent(os::Window::Area::Frame) - window_.getExtent(os::Window::Area::Content);
        // With a frame of 1296x759 around a content area of 1280x720 the decorations are 16x39, so
        // a requested content size of 1920x1080 sets a frame of 1936x1119.
        window_.setFrameExtent(decorations +
                               glm::ivec2{config.windowContentExtent->first, config.windowContentExtent->second});
    } else if (config.windowFrameExtent) {
        window_.setFrameExtent({config.windowFrameExtent->first, config.windowFrameExtent->second});
    }
    // Comes after the size overrides, so that the final size is the one centred.
    os::center(window_);
    // In agent mode the user may not close the window; `close` and `closeWithFailure` still end
    // the loop, since they only set the flag.
    window_.setUserCloseAllowed(!settings.agentMode);
    spdlog::info("Startup checkpoint: window.ready");

    spdlog::info("Startup checkpoint: input-context.begin");
    // The callbacks capture `this` and ask a virtual method at each call, so a product's override
    // of `_isInputBlocked` takes effect once the derived object is constructed. Until then the
    // base version answers.
    inputGate_ = std::make_unique<InputGate>(window_, inputSystem_, [this] { return _isInputBlocked(); });
    inputContext_ = std::make_unique<os::InputContext>(window_, inputSystem_, [this] { return _shouldProcessInput(); });
    spdlog::info("Startup checkpoint: input-context.ready");

    // Kept as members because GPU recovery builds the new swapchain and frame controller from the
    // same settings.
    frameControllerConfig_ = config.frameControllerConfig;
    swapchainFormat_ = config.swapchainFormat;
    verticalSync_ = config.verticalSync;
    swapchain_ = renderDevice_->createSwapchain(window_, swapchainFormat_, verticalSync_);
    ++swapchainGeneration_;
    spdlog::info("Startup checkpoint: swapchain.ready extent={}x{} buffers={}.", swapchain_.getExtent().width,
                 swapchain_.getExtent().height, swapchain_.getNumBuffers());

    frameController_ = rhi::FrameController(*renderDevice_, swapchain_, frameControllerConfig_);
    deferPresent_ = config.deferPresent;
    spdlog::info("Startup checkpoint: frame-controller.ready");

    // The baseline for `_syncSwapchainState`; left at 1.0 on a display with ratio 2.0, it would
    // force a needless recreate on the first turn.
    windowScale_ = os::queryWindowInfo(window_).devicePixelRatio;

    // Last, so that an event handler finds every member built.
    _setupWindowCallbacks();
}

BaseApp::~BaseApp() {
    os::holdInputMethod(false); // a loop that never turned
    // Their futures see a broken promise.
    activeFrameCaptures_.clear();
    {
        std::lock_guard lock(frameCaptureMutex_);
        frameCaptureRequests_.clear();
    }
    // The window's handlers point into this object; the rest goes in reverse declaration order.
    window_.clear();
}

void BaseApp::_setupWindowCallbacks() {
    window_.on<os::CloseWindowEvent>([this](os::CloseWindowEvent&, os::Window& window) {
        spdlog::info("Window close event received; shutting down the application.");
        if (window.isOpen()) window.hide();
        // The hook runs before the flag is set, so on a first close request `closeRequested()` is
        // still false inside it.
        _onCloseRequested();
        requestClose();
    });
    // Replaces the input context's resize handler, so its bounds refresh is done here.
    window_.on<os::ResizeWindowEvent>([this](os::ResizeWindowEvent& event, os::Window&) {
        if (inputContext_) inputContext_->refreshInputBoundsInScreenSpace();
        _onResizeWindow(event);
    });
    window_.on<os::WindowPointerLeftEvent>(
        [this](os::WindowPointerLeftEvent& event, os::Window&) { _onWindowPointerLeft(event); });
    window_.onInput([this](const os::InputEvent& event) { _onInput(event); });
}

// May be called repeatedly; only the first call logs. The loop tests the flag just after polling
// events, so a request made during an update lets that turn finish, and the next one still runs
// `_onPreUpdate` and the event poll before leaving.
void BaseApp::requestClose() {
    if (!closeRequested_) spdlog::info("Application close requested; leaving the main loop after this frame.");
    closeRequested_ = true;
}

void BaseApp::close() { requestClose(); }

void BaseApp::closeWithFailure() {
    // Nothing resets the code, so a later plain `close` still exits with 1.
    exitCode_ = 1;
    requestClose();
}

// -- Frame loop

void BaseApp::run() {
    if (!windowShown_) {
        const bool background =
            backgroundLaunchRequested(::os::readSwitch("TOVARIN_RUNTIME_LAUNCH_BACKGROUND"));
        window_.show(background ? os::Window::ShowMode::Background : os::Window::ShowMode::Foreground);
        windowShown_ = true;
    }

    // No frame has been measured yet, so the first turn pretends one step has passed and runs
    // exactly one physics step.
    float frameTime = FixedStepAccumulator::kStepSeconds;
    FixedStepAccumulator accumulator;
    // Taken from the frame time before its cap, or a long frame could never be told apart.
    bool previousFrameLong = false;

    for (;;) {
        // Two clocks: the wall clock yields the frame time handed to the steps, the steady clock
        // the metrics.
        const SystemClock::time_point wallStart = SystemClock::now();
        frameStartedAt_ = SteadyClock::now();
        perf_metrics::FrameMetrics metrics{};

        _activateFrameCaptures();
        _onPreUpdate(Seconds(frameTime));
        os::pollEvents();
        // Sums the capped frame times, not real time: a stall of 2 s adds 0.25 s.
        elapsedSeconds_ += frameTime;
        _pollMouseFallback();
        if (closeRequested_) break;

        // While recovery is unfinished the loop keeps polling events, so the window can still be
        // closed. The zero frame time keeps the outage out of the simulation: the first turn after
        // recovery runs no physics step.
        if (!_syncGpuDevice()) {
            sleepOneMillisecond();
            frameTime = 0.0f;
            previousFrameLong = false;
            continue;
        }
        // After a frame above the cap, a deferred image is presented before the update instead of
        // waiting for the next render step.
        if (previousFrameLong) _flushDeferredPresent();
        _syncSwapchainState();
        // A frame the compositor was not ready for is committed once it asks, even when nothing
        // draws again (a static page).
        swapchain_.servicePresentation();
        inputSystem_.update();

        SteadyClock::time_point start = SteadyClock::now();
        _onUpdate(Seconds(frameTime));
        metrics.simMs = millisecondsSince(start);

        // The update may itself ask for recovery or meet a lost device. The rest of the turn is
        // skipped so nothing is rendered on that device; the next turn's `_syncGpuDevice` takes
        // over, and this turn leaves no metrics entry.
        if (gpuRecoveryRequested_ || renderDevice_->isDeviceLost()) {
            frameTime = 0.0f;
            previousFrameLong = false;
            continue;
        }

        start = SteadyClock::now();
        // From an empty accumulator, a frame of 0.04 s runs two steps and keeps about 0.0067 s,
        // giving an interpolation factor of 0.4. The 0.25 s cap bounds the catch-up work after a
        // stall.
        const std::uint16_t steps = accumulator.advance(frameTime);
        for (std::uint16_t i = 0; i < steps; ++i) _onPhysicsUpdate(Seconds(FixedStepAccumulator::kStepSeconds));
        metrics.physicsSteps = steps;
        interpolationAlpha_ = accumulator.alpha();
        metrics.physicsMs = millisecondsSince(start);

        start = SteadyClock::now();
        _onPostUpdate(Seconds(frameTime));
        metrics.simMs += millisecondsSince(start);

        start = SteadyClock::now();
        if (_onUiTick(Seconds(frameTime))) metrics.uiMs = millisecondsSince(start);

        _renderFrame(Seconds(frameTime), metrics);

        frameTime = std::chrono::duration<float>(SystemClock::now() - wallStart).count();
        metrics.frameMs = millisecondsSince(frameStartedAt_);

        // Never moves more than was measured: with 5 ms reported and 3 ms of update time, 3 ms
        // move and the other 2 are dropped, so `simMs` does not go negative.
        const float moved = std::min(simTimeReattributedToUiMs_, metrics.simMs);
        simTimeReattributedToUiMs_ = 0.0f;
        metrics.simMs -= moved;
        metrics.uiMs += moved;

        // Called before the entry is stored, so whatever the hook fills in or changes is part of
        // the history.
        _onFrameMetrics(metrics);
        // A ring: the 513th frame has count 512 and overwrites slot 0.
        frameMetricsHistory_[frameMetricsCount_ % perf_metrics::kFrameMetricsHistorySize] = metrics;
        ++frameMetricsCount_;

        // A frame of 0.4 s is marked long first and then cut to 0.25 s. The comparison is negated
        // because any comparison with NaN is false.
        previousFrameLong = !(frameTime <= kFrameTimeCap); // NaN counts as long
        if (previousFrameLong) frameTime = kFrameTimeCap;
        if (frameMetricsCount_ == 1) os::holdInputMethod(false);
    }

    // A deferred frame is never lost.
    _flushDeferredPresent();
}

void BaseApp::_renderFrame(Seconds seconds, perf_metrics::FrameMetrics& metrics) {
    // The pending image has to be presented before `beginFrame` acquires the next one.
    if (deferredPresentPending_) {
        const SteadyClock::time_point start = SteadyClock::now();
        _flushDeferredPresent();
        const float ms = millisecondsSince(start);
        metrics.waitMs += ms;
        metrics.presentMs += ms;
    }
    // `_syncSwapchainState` requests a swapchain once the content area has a size; until then
    // nothing is drawn.
    if (!swapchain_) return;
    if (!_shouldAcquireFrame()) return;

    // Runs before the acquire, so it is also called on turns where no frame is obtained and
    // `_onPostRender` does not follow. An override must not count on the pair.
    _onPreRender();
    RenderDoc::_beginFrame();

    SteadyClock::time_point start = SteadyClock::now();
    rhi::CommandBuffer* commandBuffer = frameController_.beginFrame();
    metrics.waitMs = millisecondsSince(start);
    metrics.presentMs = metrics.waitMs;
    // No target this turn. Active captures stay in their list and wait for a later frame or their
    // deadline.
    if (commandBuffer == nullptr) {
        RenderDoc::_endFrame();
        return;
    }

    const SteadyClock::time_point renderStart = SteadyClock::now();
    renderDevice_->stepGarbage(frameController_.size());
    _onRender(*commandBuffer, frameController_.getCurrentTarget(), seconds);

    start = SteadyClock::now();
    frameController_.endFrame();
    // Submission counts in both figures: 4 ms of drawing and 1 ms in `endFrame` give a `renderMs`
    // of 5 and add 1 to `presentMs`.
    metrics.presentMs += millisecondsSince(start);
    metrics.renderMs = millisecondsSince(renderStart);

    RenderDoc::_endFrame();
    // Must come before the present, while the swapchain's current buffer is still the image just
    // drawn.
    _fulfillFrameCaptures();

    start = SteadyClock::now();
    _onPostRender();
    metrics.uiMs += millisecondsSince(start);

    start = SteadyClock::now();
    if (deferPresent_) {
        // The image now waits for the next `_renderFrame`, a swapchain recreate, a long frame or
        // the end of the loop, whichever flushes first.
        deferredPresentPending_ = true;
    } else {
        (void)frameController_.present();
    }
    const float presentMs = millisecondsSince(start);
    metrics.waitMs += presentMs;
    metrics.presentMs += presentMs;
}

void BaseApp::_flushDeferredPresent() {
    if (!deferredPresentPending_) return;
    // Cleared first, so a present that throws is not tried again by a later flush.
    deferredPresentPending_ = false;
    (void)frameController_.present();
}

// -- GPU device recovery and swapchain synchronisation

bool BaseApp::_syncGpuDevice() {
    // The library reports a loss only from its event processing; without a pump here a loss would
    // go unnoticed for as long as no frame waits on the GPU.
    gpuHost_->processEvents();
    if (!gpuRecoveryRequested_ && !renderDevice_->isDeviceLost()) return true;

    // Latches a loss reported by the device, so the other checks of this flag see it until
    // recovery completes.
    gpuRecoveryRequested_ = true;
    // During sleep the clock stands still at the moment the sleep began.
    const SteadyTime reference = systemAsleep_ ? sleepStartedAt_ : SteadyClock::now();
    if (systemAsleep_ && recoveryInProgress_) return false;

    // Entered once per recovery: later passes keep the first deadline, however often
    // `_releaseGpuResources` asks for more time.
    if (!recoveryInProgress_) {
        _invalidateFrameCapturesForGpuRecovery();
        recoveryInProgress_ = true;
        recoveryDeadline_ = reference + kRecoveryQuiesceTime;
        spdlog::warn("GPU recovery: releasing device generation {}", deviceGeneration_);
        if (systemAsleep_) return false;
    }

    if (reference >= recoveryDeadline_) throw std::runtime_error("GPU recovery did not quiesce within 30 seconds");

    gpuHost_->processEvents();
    // On false the recovery stays in progress and `run` calls again about 1 ms later, so an
    // override must cope with repeated calls until it returns true or the deadline passes.
    if (!_releaseGpuResources()) return false;

    // A deferred frame belongs to the old device: dropped, not presented.
    deferredPresentPending_ = false;
    // Torn down from user to provider: the frame controller, then the swapchain, then the device.
    // The old swapchain is gone before a new one is created for the same window.
    frameController_.releaseGpuResources();
    swapchain_ = rhi::Swapchain();
    gpuHost_->refreshAdapter();
    // The device is swapped inside the existing `RenderDevice`, so references from
    // `getRenderDevice` stay valid across a recovery.
    renderDevice_->replaceDevice(gpuHost_->createDevice());
    swapchain_ = renderDevice_->createSwapchain(window_, swapchainFormat_, verticalSync_);
    // Both counters advance before `_attachGpuDevice`, so the product already reads the new
    // generations there.
    ++swapchainGeneration_;
    ++deviceGeneration_;
    frameController_.attachGpuDevice(*renderDevice_, swapchain_, frameControllerConfig_);
    swapchainRecreateRequested_ = false;

    _attachGpuDevice(deviceGeneration_);

    {
        std::lock_guard lock(frameCaptureMutex_);
        frameCaptureBlocked_ = false;
    }
    // Cleared only after everything is attached; an exception on the way leaves the recovery
    // marked as in progress.
    gpuRecoveryRequested_ = false;
    recoveryInProgress_ = false;
    spdlog::info("GPU recovery: attached device generation {}", deviceGeneration_);
    return true;
}

void BaseApp::_setSystemSleeping(bool sleeping) {
    // A repeated sleep notice must not restart `sleepStartedAt_`, or part of the sleep would count
    // against the recovery. Example: asleep since second 110, a recovery begun during the sleep
    // gets deadline 140; waking at 170 adds 60 and makes it 200, a full 30 seconds after the wake.
    if (sleeping == systemAsleep_) return;
    const SteadyTime now = SteadyClock::now();
    if (sleeping) {
        sleepStartedAt_ = now;
        systemAsleep_ = true;
        return;
    }
    // The time asleep does not count against the recovery.
    if (recoveryInProgress_) recoveryDeadline_ += now - sleepStartedAt_;
    systemAsleep_ = false;
}

void BaseApp::_syncSwapchainState() {
    const os::WindowInfo info = os::queryWindowInfo(window_);
    // A ratio of zero or less is not taken as a scale, so the last good value stays.
    if (info.devicePixelRatio > 0.0 && std::abs(info.devicePixelRatio - windowScale_) > kScaleChangeThreshold) {
        swapchainRecreateRequested_ = true;
        windowScale_ = info.devicePixelRatio;
    }
    if (!swapchain_ && info.contentWidth > 0.0 && info.contentHeight > 0.0) swapchainRecreateRequested_ = true;
    if (!swapchainRecreateRequested_) return;

    // A pending frame goes to the old surface first.
    _flushDeferredPresent();
    swapchain_.recreate();
    ++swapchainGeneration_;
    swapchainRecreateRequested_ = false;
}

// -- Frame captures

std::future<BaseApp::FrameCapture> BaseApp::requestFrameCapture(SteadyTime deadline, FrameCaptureSource source) {
    FrameCaptureRequest request;
    request.deadline = deadline;
    request.source = source;
    // Taken before the request is moved into the queue, which takes the promise with it.
    std::future<FrameCapture> future = request.promise.get_future();
    {
        std::lock_guard lock(frameCaptureMutex_);
        // Tested under the lock that recovery holds while it sets the flag and fails the queue, so
        // a request is either failed there or refused here and none slips between.
        if (frameCaptureBlocked_) {
            request.promise.set_exception(
                std::make_exception_ptr(std::runtime_error("frame capture unavailable during GPU device recovery")));
            return future;
        }
        frameCaptureRequests_.push_back(std::move(request));
    }
    // An idle loop waiting for events renders the captured frame now.
    os::wakeEventWait();
    return future;
}

bool BaseApp::hasPendingFrameCapture() const {
    // The lock covers only the queue; the active list is touched by the main thread alone, hence
    // the main-thread rule.
    std::lock_guard lock(frameCaptureMutex_);
    return !frameCaptureRequests_.empty() || !activeFrameCaptures_.empty();
}

void BaseApp::_activateFrameCaptures() {
    const SteadyTime now = SteadyClock::now();
    expire(activeFrameCaptures_, now);
    std::lock_guard lock(frameCaptureMutex_);
    // Expiry comes before the injected-input check, so steady injected input cannot hold a request
    // beyond its deadline.
    expire(frameCaptureRequests_, now);
    // A capture shows the effect of injected input queued before it.
    if (os::hasPendingInjectedEventsDueWithin(kInjectedInputLookAhead)) return;
    for (auto& request : frameCaptureRequests_) activeFrameCaptures_.push_back(std::move(request));
    frameCaptureRequests_.clear();
}

void BaseApp::_invalidateFrameCapturesForGpuRecovery() {
    std::lock_guard lock(frameCaptureMutex_);
    // New requests are refused from here until `_syncGpuDevice` has attached the new device.
    frameCaptureBlocked_ = true;
    failAll(frameCaptureRequests_, "frame capture invalidated by GPU device recovery");
    failAll(activeFrameCaptures_, "frame capture invalidated by GPU device recovery");
}

void BaseApp::_fulfillFrameCaptures() {
    // A device lost during the frame has no image to read back; the requests fail now instead of
    // running into their deadlines.
    if (gpuRecoveryRequested_ || renderDevice_->isDeviceLost()) {
        _invalidateFrameCapturesForGpuRecovery();
        return;
    }
    if (activeFrameCaptures_.empty()) return;
    std::vector<FrameCaptureRequest> taken = std::move(activeFrameCaptures_);
    activeFrameCaptures_.clear();
    fulfillCaptureSource(taken, FrameCaptureSource::Window);
    fulfillCaptureSource(taken, FrameCaptureSource::GameViewport);
    // Whatever is left names no known source: dropped, a broken promise.
}

// Splits off the requests for one source and serves them all from a single read-back; the others
// stay in `requests` in their order.
void BaseApp::fulfillCaptureSource(std::vector<FrameCaptureRequest>& requests, FrameCaptureSource source) {
    std::vector<FrameCaptureRequest> mine;
    auto kept = requests.begin();
    for (auto& request : requests) {
        if (request.source == source) {
            mine.push_back(std::move(request));
        } else {
            if (&*kept != &request) *kept = std::move(request);
            ++kept;
        }
    }
    requests.erase(kept, requests.end());
    if (mine.empty()) return;

    // Whatever fails in here goes to the futures of this source and does not escape into the frame
    // loop.
    try {
        rhi::Texture* texture = nullptr;
        if (source == FrameCaptureSource::GameViewport) {
            texture = _getFrameCaptureTexture(source);
            if (texture == nullptr) throw std::runtime_error("game viewport frame capture is unavailable");
        } else {
            if (!swapchain_.supportsReadback()) {
                throw std::runtime_error("Swapchain surface has no CopySrc usage; in-process frame capture is "
                                         "unavailable (use OS window capture instead).");
            }
            texture = &swapchain_.getCurrentBuffer();
        }

        FrameCapture capture;
        capture.extent = texture->getExtent();
        const rhi::PixelFormat format = texture->getPixelFormat();
        // Widened before multiplying: 1280x720 needs 3,686,400 bytes, while 32768x32768 would wrap
        // to 0 in 32 bits.
        const std::uint64_t bytes = std::uint64_t{capture.extent.width} * capture.extent.height * kBytesPerPixel;
        rhi::Buffer buffer = renderDevice_->createReadbackBuffer(bytes);
        renderDevice_->execute([&](rhi::CommandBuffer& commands) { commands.copyImage(*texture, buffer); });
        const void* mapped = buffer.map();
        buffer.invalidate(0, bytes);
        capture.pixels.resize(bytes);
        std::memcpy(capture.pixels.data(), mapped, bytes);
        buffer.unmap();

        const bool bgra = format == rhi::PixelFormat::BGRA8_UNorm || format == rhi::PixelFormat::BGRA8_sRGB;
        for (std::size_t i = 0; i + 3 < capture.pixels.size(); i += kBytesPerPixel) {
            // Bytes 10, 20, 30, 40 of a BGRA image become 30, 20, 10, 255.
            if (bgra) std::swap(capture.pixels[i], capture.pixels[i + 2]);
            capture.pixels[i + 3] = std::byte{255};
        }

        // The hook may change the pixels before anyone receives them; if it throws, the requests
        // fail with its exception.
        if (source == FrameCaptureSource::Window) _onFrameCaptured(capture);
        // Each request but the last gets a copy, and the last takes the buffer itself. `mine` is
        // not empty here, so `size() - 1` requests are copied and `back()` exists.
        for (std::size_t i = 0; i + 1 < mine.size(); ++i) mine[i].promise.set_value(capture);
        mine.back().promise.set_value(std::move(capture));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        for (auto& request : mine) {
            // Copying the pixels can fail after some promises were set. Setting those again
            // throws, so each has its own try and the remaining ones still get the error.
            try {
                request.promise.set_exception(error);
            } catch (const std::future_error&) {
                // Already settled before the failure.
            }
        }
    }
}

// -- Input

void BaseApp::_onInput(const os::InputEvent& event) {
    // The gate decides first, and only input it lets through reaches the virtual `_routeInput`;
    // focus events go to the input system even when input is blocked.
    inputGate_->onInput(event, [this](const os::InputEvent& routed) { _routeInput(routed); });
}

void BaseApp::_routeInput(const os::InputEvent& event) { inputGate_->notifyNativeInput(event); }

bool BaseApp::_isInputBlocked() const { return nativeInputBlockedByConfiguration(); }

// Injected events pass even under the block, so automation keeps working while native input is
// shut out.
bool BaseApp::_shouldProcessInput() const { return !_isInputBlocked() || os::isDispatchingInjectedEvent(); }

void BaseApp::_pollMouseFallback() { inputGate_->pollMouseFallback(elapsedSeconds_); }

// -- Base versions of the overridable steps

bool BaseApp::_releaseGpuResources() {
    // Without an override, the first lost device ends `run` with this exception.
    throw std::runtime_error("This product does not support GPU device recovery");
}
void BaseApp::_attachGpuDevice(std::uint64_t) {}
// Only marks the change, so several resize events in one poll cost a single recreate in
// `_syncSwapchainState`. An override that skips the base version has to request the recreate
// itself.
void BaseApp::_onResizeWindow(const os::ResizeWindowEvent&) { swapchainRecreateRequested_ = true; }
void BaseApp::_onWindowPointerLeft(const os::WindowPointerLeftEvent&) {}
void BaseApp::_onCloseRequested() {}
void BaseApp::_onPreUpdate(Seconds) {}
void BaseApp::_onUpdate(Seconds) {}
void BaseApp::_onPhysicsUpdate(Seconds) {}
void BaseApp::_onPostUpdate(Seconds) {}
// False leaves the tick's time out of `uiMs`.
bool BaseApp::_onUiTick(Seconds) { return false; }
bool BaseApp::_shouldAcquireFrame() const { return true; }
void BaseApp::_onPreRender() {}
void BaseApp::_onRender(rhi::CommandBuffer&, RenderTargetView, Seconds) {}
void BaseApp::_onPostRender() {}
std::pair<std::uint64_t, bool> BaseApp::_captionFrameCounter() const {
    return {frameController_.surfacePresentationCount(), false};
}
void BaseApp::_onFrameMetrics(perf_metrics::FrameMetrics&) {}
void BaseApp::_onFrameCaptured(FrameCapture&) {}
// Null makes game viewport captures fail with an exception; window captures do not ask this
// method.
rhi::Texture* BaseApp::_getFrameCaptureTexture(FrameCaptureSource) { return nullptr; }

} // namespace tovarin::app
