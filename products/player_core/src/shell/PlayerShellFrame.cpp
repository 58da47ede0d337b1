// The player shell's frame: pre-update, update, the render step with its advance-or-sleep decision,
// the deferred-present flush, GPU release and attach.

#include "tovarin/player_core/PlayerShellApp.h"

#include "os/EventPoll.h"
#include "os/InjectedInput.h"
#include "os/Window.h"
#include "rhi/CommandBuffer.h"
#include "tovarin/player_core/StopSignals.h"
#include "tovarin/steamworks/ProcessRuntime.h"
#include "tovarin/steamworks/SteamSession.h"

#include <spdlog/spdlog.h>

#include <glm/vec4.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <variant>

namespace tovarin::player_core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kFramePeriodFallback = 16ms;
constexpr std::chrono::nanoseconds kIdleAdvanceInterval = 125ms;
constexpr std::chrono::nanoseconds kActivityWindow = 249'999'999ns;
constexpr std::chrono::nanoseconds kAdvanceOverdue = 124'999'999ns;
constexpr std::chrono::nanoseconds kWindowStateSettle = 499'999'999ns;
constexpr std::chrono::nanoseconds kMinimumWait = 1ms;
// A page that drew nothing for this long is taken to be resting.
constexpr std::chrono::nanoseconds kIdleMemoryReleaseAfter = 2s;
constexpr std::chrono::nanoseconds kLaunchMemoryReleaseAfter = 5s;
constexpr std::chrono::nanoseconds kLaunchMemoryReleaseSlack = 8ms;
// Nothing a frame does may take longer: past it the frame is logged, at most ten a second.
constexpr float kFrameWorkBoundMs = 50.0f;
constexpr std::uint32_t kLongFrameLinesPerSecond = 10;

double steadyMilliseconds(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// The end of the display period a frame started in.
Clock::time_point periodEnd(Clock::time_point frameStart, std::int64_t period) {
    return frameStart + (period > 0 ? std::chrono::nanoseconds{period} : kFramePeriodFallback);
}

} // namespace

void shellSleepFor(std::chrono::nanoseconds duration) {
    if (duration <= 0ns) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec remaining{static_cast<std::time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// -- Pre-update

void PlayerShellApp::_onPreUpdate(Seconds) {
    frameIdle_ = {};
    frameDrawMs_ = 0.0f;
    frameScheduleAtStart_ = frameThreadSchedule_.read();
    if (stopSignalReceived() && !closeRequested()) {
        spdlog::info("Stop signal {} received; closing the application.", stopSignalNumber());
        close();
    }
    if (closeRequested()) markApplicationClosing();
    const Clock::time_point now = Clock::now();
    startupReveal_.preUpdate(now);
    syncDisplayAwake();
    if (closed_) return;

    sampleWindowState();
    if (windowStatePersistence_.lastWindowStateChange() == Clock::time_point{} ||
        now - windowStatePersistence_.lastWindowStateChange() > kWindowStateSettle) {
        saveWindowState();
    }
    frameStartTime_ = frameStartedAt();

    if (systemSleepSource_) {
        for (const os::SystemSleepEvent& event : systemSleepSource_->poll()) setSystemSleeping(event.sleeping);
    }

    steamworks::ProcessRuntime::pump();
    if (const std::shared_ptr<steamworks::SteamSession> steam = steamworks::ProcessRuntime::session();
        steam && supervisor_) {
        const bool active = steam->overlayActive();
        if (active != platformOverlayActive_) {
            platformOverlayActive_ = active;
            spdlog::info("steam overlay | active={}", active);
            supervisor_->setPlatformOverlayActive(active);
            presentRequested_ = true;
        }
    }

    feedGamepads();

    if (activeInputState_->settle(Clock::now()) && supervisor_) supervisor_->controllerLost();
}

void PlayerShellApp::feedGamepads() {
    const bool blocked = _isInputBlocked();
    // SDL's gamepad start (its session-bus probe, the udev scan) takes longer than a frame: it waits
    // for the first frame to be on screen. Pads already plugged in are reported on its first poll.
    if (!blocked && !sdlGamepads_.active() && !sdlGamepadSourceFailed_ && !startupReveal_.pending()) {
        try {
            sdlGamepads_ = GamepadPolling(std::make_unique<os::SdlStandardGamepadSource>());
        } catch (const std::exception& e) {
            // The player runs on without pads rather than failing for want of them.
            sdlGamepadSourceFailed_ = true;
            spdlog::warn("Gamepad input unavailable; keyboard/mouse remain active: {}", e.what());
        }
    }
    if (!steamGamepads_) steamGamepads_ = std::make_unique<SteamGamepads>();

    const std::uint64_t sessionGeneration =
        supervisor_ ? supervisor_->activeSessionGeneration().value_or(0) : std::uint64_t{0};
    game_host::VadiDadi* host = activeHost();
    const std::optional<game_host::VadiDadiGeneration> hostGeneration =
        host ? host->generation() : std::nullopt;
    const game_host::VadiDadiGeneration hostIdentity = hostGeneration.value_or(game_host::VadiDadiGeneration{});
    const bool sessionChanged =
        sessionGeneration != lastGamepadSessionGeneration_ || hostIdentity != lastGamepadHostGeneration_;

    steamworks::InputSnapshot controllers;
    if (!blocked) {
        if (const std::shared_ptr<steamworks::SteamSession> steam = steamworks::ProcessRuntime::session()) {
            controllers = steam->inputSnapshot();
        }
    }
    const Clock::time_point now = Clock::now();
    const double nowMs = steadyMilliseconds(now);
    std::vector<os::StandardGamepadRecord> records;
    if (sdlGamepads_.active()) {
        records = sdlGamepads_.poll(nowMs, false, true);
        // A source that failed is not started again.
        if (!sdlGamepads_.active()) sdlGamepadSourceFailed_ = true;
    }
    static const std::vector<steamworks::InputController> kNoControllers;
    const std::vector<os::StandardGamepadRecord> merged = steamGamepads_->update(
        records, controllers ? *controllers : kNoControllers, nowMs, sessionChanged, getWindow().hasFocus());
    gamepadsPresent_ = !merged.empty();

    for (const os::StandardGamepadRecord& record : merged) {
        const os::InputEvent event{std::in_place_index<11>, record};
        if (hostGeneration) {
            _routeInput(event);
        } else {
            activeInputState_->observe(event, now);
        }
    }
    steamButtonGlyphs_->publish(controllers, steamGamepads_->controllerSlots());
    lastGamepadSessionGeneration_ = sessionGeneration;
    lastGamepadHostGeneration_ = hostIdentity;
}

// -- Update

void PlayerShellApp::_onUpdate(Seconds) {
    if (closed_) return;
    if (manualSessionTrace_) manualSessionTrace_->tick();
    ownerThreadTasks_.drain();
    syncHostCursorOverride();
    if (supervisor_ && supervisor_->graphicsRecoveryRequested()) _requestGpuRecovery();
    closeOnTerminalFailure();
}

// -- Render

void PlayerShellApp::_renderFrame(Seconds seconds, perf_metrics::FrameMetrics& metrics) {
    if (closed_) return;
    if (!supervisor_) {
        renderShellFrame(seconds, metrics);
        observeManualSessionPresents();
        return;
    }
    if (swapchainGeneration() != lastSwapCounter_) presentRequested_ = true;

    const bool presentationPossible = !windowHidden_ && !systemSleeping_ && bool(getSwapchain());
    const std::shared_ptr<steamworks::SteamSession> steam = steamworks::ProcessRuntime::session();
    const bool platformActivity = steam && (steam->needsPresent() || steam->overlayActive());
    const bool capturePending = hasPendingFrameCapture();
    const bool cadence = capturePending || supervisor_->demandsCadence() || (perfOverlay_ && perfOverlay_->visible());
    const bool presentWanted =
        presentRequested_ || platformActivity || overlayDirty_ || supervisor_->presentationPending();

    Clock::time_point now = Clock::now();

    game_host::VadiDadi* host = activeHost();
    // The host's schedule answers the demand and, when idle, its next wake-up (a timer).
    std::optional<game_host::FrameSchedule> schedule;
    const auto hostContinuous = [&] {
        schedule = host->frameSchedule();
        return schedule->demand == game_host::FrameDemand::Continuous;
    };
    const bool advance = cadence || (presentationPossible && presentWanted) || forceAdvance_ ||
                         (lastActivityTime_ && frameStartTime_ - *lastActivityTime_ <= kActivityWindow) ||
                         frameStartTime_ - lastAdvanceTime_ > kAdvanceOverdue || host == nullptr ||
                         hostContinuous();
    if (!advance) {
        _flushDeferredPresent();
        releaseIdleMemory(now);
        idleWait(std::max(idleWakeAt(schedule ? schedule->nextFrameAt : std::nullopt), now + kMinimumWait));
        return;
    }

    game_host::ConsoleFrameRequest request;
    request.presentWanted = presentationPossible;
    // The performance overlay's figures change every frame, whatever the page does; the startup
    // reveal waits for a presented frame.
    request.forcePresent = capturePending || presentRequested_ || overlayDirty_ || platformActivity ||
                           (perfOverlay_ && perfOverlay_->visible()) || startupReveal_.pending();
    request.displayIntervalMs =
        host != nullptr && host->gpvPhaseTraceEnabled() ? double(displayPeriod()) / 1'000'000.0 : 0.0;
    const std::optional<game_host::ConsoleFrameOutcome> outcome = supervisor_->advance(request);
    lastAdvanceTime_ = Clock::now();

    if (!outcome) {
        forceAdvance_ = true;
        lastSwapCounter_ = swapchainGeneration();
        if (!presentationPossible) {
            // Nothing to show a frame to (hidden, asleep, no surface): wait like an idle shell.
            frameSleepFor(std::max<std::chrono::nanoseconds>(
                std::min(frameStartTime_ + kFramePeriodFallback, lastAdvanceTime_ + kIdleAdvanceInterval) -
                    Clock::now(),
                kMinimumWait));
            observeManualSessionPresents();
            return;
        }
        renderShellFrame(seconds, metrics);
        // A surface without a display clock (a virtual X server) presents at once; the shell's own
        // frame then waits out the display period so that it does not spin. On a real display the
        // present has already waited and nothing is left to sleep.
        const std::int64_t period = displayPeriod();
        frameSleepFor(periodEnd(frameStartTime_, period) - Clock::now());
        observeManualSessionPresents();
        return;
    }

    forceAdvance_ = outcome->frameDemand == game_host::FrameDemand::Continuous;
    lastSwapCounter_ = swapchainGeneration();
    // The page's drawing calls (canvas, WebGL, the DOM) wait on their workers too.
    frameDrawMs_ = outcome->stats.composeMs + outcome->stats.settleMs + outcome->stats.domBuildMs +
                   outcome->stats.encodeMs + outcome->stats.jsNativeGpuMs + outcome->stats.jsNativeDomMs +
                   outcome->totalPhaseMs + outcome->acquireMs + outcome->swapchainRecreateMs;
    if (outcome->frameEnded) {
        overlayDirty_ = false;
        presentRequested_ = false;
    }
    if ((outcome->frameEnded && !outcome->unchangedFrameSkipped) || outcome->presented) {
        lastDrawnFrameTime_ = lastAdvanceTime_;
        idleMemoryReleased_ = false;
    }

    if (startupReveal_.pending()) {
        if (outcome->presentedNow && outcome->startupContentReady) {
            revealStartup(StartupRevealReason::FirstFrame);
        } else if (!startupReveal_.frameSeen()) {
            if (outcome->startupContentReady) startupReveal_.markStartupFrameSeen();
            serviceStartupReveal();
        } else if (outcome->presented) {
            revealStartup(StartupRevealReason::FirstFrame);
        } else {
            serviceStartupReveal();
        }
    } else {
        // Not pending: a leftover request has nothing to reveal and is dropped.
        serviceStartupReveal();
    }

    metrics.renderMs = outcome->recordMs;
    metrics.waitMs = outcome->acquireMs + outcome->swapchainRecreateMs;
    metrics.presentMs = outcome->hostFrameMs;

    if (outcome->perfSampleValid) {
        const dom_compositor::DomCompositorFrameStats dom =
            host != nullptr && outcome->perfSample.hasDomStats ? host->latestDomStats()
                                                              : dom_compositor::DomCompositorFrameStats{};
        perf_overlay::PerfOverlayFrameSample sample = perfOverlayFeed_.note(outcome->perfSample, dom);
        sample.presentCount = getFrameController().surfacePresentationCount();
        sample.sessionFrameCount = gameFramesPresented_;
        sample.countersValid = true;
        sample.gameSessionActive = supervisor_->gameSessionActive();
        if (perfOverlay_ && outcome->frameEnded) perfOverlay_->noteFrame(sample);
    }

    if (outcome->frameEnded || outcome->unchangedFrameSkipped) {
        // As for the shell's own frame: on a surface without a display clock the present did not
        // wait, and a game's animation frames would otherwise run as fast as the GPU draws them.
        // A frame left undrawn because nothing changed has no present to wait on, on any display.
        if (outcome->frameDemand == game_host::FrameDemand::Continuous) {
            const std::int64_t period = displayPeriod();
            releaseLaunchMemory(periodEnd(frameStartTime_, period));
            frameSleepFor(periodEnd(frameStartTime_, period) - Clock::now());
        }
        observeManualSessionPresents();
        return;
    }

    const bool wanted = presentWanted || hasPendingFrameCapture();
    const std::int64_t period = displayPeriod();
    now = Clock::now();
    std::chrono::nanoseconds sleep{0};
    if (presentationPossible && (outcome->frameDemand == game_host::FrameDemand::Continuous || wanted)) {
        if (outcome->frameAcquireFailed) {
            sleep = kMinimumWait;
        } else {
            const Clock::time_point target = periodEnd(frameStartTime_, period);
            if (outcome->nextFrameAt && *outcome->nextFrameAt < target) {
                sleep = std::max<std::chrono::nanoseconds>(*outcome->nextFrameAt - now, kMinimumWait);
            } else {
                sleep = std::max<std::chrono::nanoseconds>(target - now, std::chrono::nanoseconds{0});
            }
        }
    } else {
        // Idle after the advance: wait for what comes next, never less than the minimum.
        releaseIdleMemory(now);
        idleWait(std::max(idleWakeAt(outcome->nextFrameAt), now + kMinimumWait));
        observeManualSessionPresents();
        return;
    }
    frameSleepFor(sleep);
    observeManualSessionPresents();
}

void PlayerShellApp::releaseLaunchMemory(Clock::time_point until) {
    const std::uint64_t session = supervisor_ && supervisor_->gameSessionActive()
                                      ? supervisor_->activeSessionGeneration().value_or(0)
                                      : std::uint64_t{0};
    const Clock::time_point now = Clock::now();
    if (session != launchMemorySession_) {
        launchMemorySession_ = session;
        launchMemorySessionSeen_ = now;
        launchMemoryReleased_ = false;
        return;
    }
    // A trim takes a few milliseconds: only where the frame has them to spare.
    if (session == 0 || launchMemoryReleased_ || now - launchMemorySessionSeen_ < kLaunchMemoryReleaseAfter ||
        until - now < kLaunchMemoryReleaseSlack) {
        return;
    }
    launchMemoryReleased_ = true;
    ::malloc_trim(0);
    spdlog::info("Launch memory released in {:.1f} ms",
                 std::chrono::duration<double, std::milli>(Clock::now() - now).count());
}

void PlayerShellApp::releaseIdleMemory(Clock::time_point now) {
    if (idleMemoryReleased_ || startupReveal_.pending() || now - lastDrawnFrameTime_ < kIdleMemoryReleaseAfter) {
        return;
    }
    idleMemoryReleased_ = true;
    const Clock::time_point from = Clock::now();
    getSwapchain().releaseIdleMemory();
    getRenderDevice().releaseIdleMemory();
    ::malloc_trim(0);
    // Only the launcher's heap: a full collection of a game's could hold up its next frame.
    game_host::VadiDadi* host = activeHost();
    if (host != nullptr && !supervisor_->gameSessionActive()) host->collectIdleScriptHeap();
    spdlog::info("Idle memory released in {:.1f} ms",
                 std::chrono::duration<double, std::milli>(Clock::now() - from).count());
}

Clock::time_point PlayerShellApp::idleWakeAt(std::optional<Clock::time_point> hostWakeAt) const {
    Clock::time_point at = lastAdvanceTime_ + kIdleAdvanceInterval;
    if (hostWakeAt) at = std::min(at, *hostWakeAt);
    // Pads (Steam controllers among them) are read and scripted input is pumped only by a frame.
    if (gamepadsPresent_ || os::hasPendingInjectedEvents()) {
        at = std::min(at, frameStartTime_ + kFramePeriodFallback);
    }
    return at;
}

void PlayerShellApp::frameSleepFor(std::chrono::nanoseconds duration) {
    const Clock::time_point from = Clock::now();
    shellSleepFor(duration);
    frameIdle_ += Clock::now() - from;
}

void PlayerShellApp::idleWait(Clock::time_point until) {
    const Clock::time_point from = Clock::now();
    struct Counted {
        std::chrono::nanoseconds& idle;
        Clock::time_point from;
        ~Counted() { idle += Clock::now() - from; }
    } counted{frameIdle_, from};
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        // Nothing tells the fallback of pointer input: it looks at the pointer once a frame period.
        const bool probing = inputGate().mouseFallbackNeedsProbing();
        const Clock::time_point step = probing ? std::min(until, now + kFramePeriodFallback) : until;
        if (os::waitEvents(step) != os::EventWaitResult::DeadlinePassed) return;
        if (probing && inputGate().mouseFallbackPointerChanged()) return;
    }
}

void PlayerShellApp::_onFrameMetrics(perf_metrics::FrameMetrics& metrics) {
    metrics.idleMs = std::chrono::duration<float, std::milli>(frameIdle_).count();
    // The wait for the next frame is no part of this one's work.
    const float workMs = metrics.frameMs - metrics.idleMs;
    if (!(workMs > kFrameWorkBoundMs)) return;
    const Clock::time_point now = Clock::now();
    if (now - lastLongFrameLog_ >= 1s) {
        lastLongFrameLog_ = now;
        longFramesThisSecond_ = 0;
    }
    if (++longFramesThisSecond_ > kLongFrameLinesPerSecond) {
        ++longFramesUnlogged_;
        return;
    }
    // What of it the thread spent on a CPU, waiting for one, and blocked (a lock, the disk, the
    // GPU, or anything it should not wait on).
    const std::optional<ThreadSchedStat::Times> end = frameThreadSchedule_.read();
    if (!end || !frameScheduleAtStart_) {
        spdlog::warn("frame work | workMs={:.1f} frameMs={:.1f} boundMs={:.0f} unlogged={}", workMs, metrics.frameMs,
                     kFrameWorkBoundMs, longFramesUnlogged_);
        return;
    }
    const double cpuMs = double(end->onCpu - frameScheduleAtStart_->onCpu) / 1e6;
    const double queuedMs = double(end->queued - frameScheduleAtStart_->queued) / 1e6;
    const double blockedMs = std::max(0.0, double(workMs) - cpuMs - queuedMs);
    // Blocked outside drawing, at least: what the frame waited on that is neither the GPU nor the
    // compositor (a lock, a file, the network).
    const double waitedMs = std::max(0.0, blockedMs - double(frameDrawMs_));
    spdlog::warn("frame work | workMs={:.1f} cpuMs={:.1f} queuedMs={:.1f} blockedMs={:.1f} drawMs={:.1f} "
                 "waitedMs={:.1f} frameMs={:.1f} boundMs={:.0f} unlogged={}",
                 workMs, cpuMs, queuedMs, blockedMs, frameDrawMs_, waitedMs, metrics.frameMs, kFrameWorkBoundMs,
                 longFramesUnlogged_);
}

void PlayerShellApp::renderShellFrame(Seconds seconds, perf_metrics::FrameMetrics& metrics) {
    const std::uint64_t presentsBefore = getFrameController().surfacePresentationCount();
    BaseApp::_renderFrame(seconds, metrics);
    // With no session presenting, the shell's own frame is the first picture: it replaces the
    // backdrop on screen, so the reveal follows it.
    if (startupReveal_.pending() && getFrameController().surfacePresentationCount() > presentsBefore) {
        revealStartup(StartupRevealReason::FirstFrame);
    }
}

void PlayerShellApp::_onRender(rhi::CommandBuffer& commandBuffer, app::RenderTargetView target, Seconds) {
    if (target.second == nullptr) return;
    // Not the compositor's frame: its next one is drawn whole.
    target.second->markOverdrawn();
    commandBuffer.clear(*target.second,
                        glm::vec4{kEmptyFrameColour[0], kEmptyFrameColour[1], kEmptyFrameColour[2], 1.0f});
    if (perfOverlay_) {
        game_host::VadiDadi* host = activeHost();
        perfOverlay_->render(commandBuffer, *target.second, overlayPointerScale_,
                             host != nullptr && host->systemMenuOpen());
    }
}

void PlayerShellApp::_flushDeferredPresent() {
    if (closed_) return;
    BaseApp::_flushDeferredPresent();
    if (supervisor_) supervisor_->flushDeferredPresent();
    serviceStartupReveal();
    observeManualSessionPresents();
}

std::int64_t PlayerShellApp::displayPeriod() {
    return displayPeriod_.get(getWindow(), Clock::now());
}

// -- GPU recovery

bool PlayerShellApp::_releaseGpuResources() {
    // A recovery retried while the session layer is not ready comes here again without the overlay.
    overlayVisibleAcrossRecovery_ = overlayVisibilityAcrossRecovery(
        perfOverlay_ ? std::optional<bool>(perfOverlay_->visible()) : std::nullopt, overlayVisibleAcrossRecovery_);
    perfOverlay_.reset();
    if (!supervisor_) return true;
    os::Expected<bool, std::string> prepared = supervisor_->prepareGraphicsRecovery();
    if (!prepared.has_value()) throw std::runtime_error(prepared.error());
    return *prepared;
}

void PlayerShellApp::_attachGpuDevice(std::uint64_t generation) {
    makePerfOverlay(overlayVisibleAcrossRecovery_);
    if (supervisor_) {
        os::Expected<void, std::string> attached = supervisor_->attachGraphicsDevice(generation);
        if (!attached.has_value()) throw std::runtime_error(attached.error());
    }
    presentRequested_ = true;
}

std::pair<std::uint64_t, bool> PlayerShellApp::_captionFrameCounter() const {
    if (!closed_ && supervisor_ && supervisor_->gameSessionActive()) {
        return {gameFramesPresented_, true};
    }
    return BaseApp::_captionFrameCounter();
}

} // namespace tovarin::player_core
