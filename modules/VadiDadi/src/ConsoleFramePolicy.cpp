#include "tovarin/game_host/ConsoleFramePolicy.h"

#include "rhi/CommandBuffer.h"
#include "rhi/FrameController.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tovarin::game_host {
namespace {

using Clock = std::chrono::steady_clock;

float msSince(Clock::time_point start) {
    return static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1'000'000.0f;
}

void accumulate(ConsoleFrameOutcome& outcome, const VadiDadiFrameResult& result) {
    outcome.stats.merge(result.stats);
    outcome.guestServiceCount += result.guestServiceCount;
    outcome.guestFrameAdopted = outcome.guestFrameAdopted || result.guestFrameAdopted;
    if (result.status == VadiDadiFrameStatus::FirstHostPresentationStaged) {
        spdlog::info("VadiDadi FirstHostPresentationStaged; state=Running");
    }
}

} // namespace

std::uint64_t ConsolePresentationFence::suspend() {
    const std::lock_guard lock(mutex_);
    suspended_ = true;
    return ++generation_;
}

bool ConsolePresentationFence::resume(std::uint64_t generation) {
    const std::lock_guard lock(mutex_);
    suspended_ = false;
    return generation == generation_;
}

std::uint64_t ConsolePresentationFence::generation() const {
    const std::lock_guard lock(mutex_);
    return generation_;
}

ConsolePresentationFence::Token ConsolePresentationFence::capture() const {
    const std::lock_guard lock(mutex_);
    return Token{generation_, !suspended_};
}

bool ConsolePresentationFence::isCurrent(const Token& token) const {
    const std::lock_guard lock(mutex_);
    return token.open && !suspended_ && token.generation == generation_;
}

std::optional<bool> ConsolePresentationFence::performIfCurrent(const Token& token, const std::function<bool()>& fn) {
    const std::lock_guard lock(mutex_);
    if (!token.open || suspended_ || token.generation != generation_) {
        return std::nullopt;
    }
    return fn();
}

struct ConsoleFramePolicy::Impl {
    VadiDadi& host;
    rhi::RenderDevice& device;
    rhi::FrameController& frames;
    Config config;
    Hooks hooks;

    std::optional<Clock::time_point> previousAdvance;
    bool pending = false;
    bool pendingNewGuestFrame = false;
    std::optional<ConsoleSurfacePresentCall> staged;
    std::shared_ptr<ConsolePresentationFence> stagedFence;
    ConsolePresentationFence::Token stagedToken;
    double displayIntervalMs = 0.0;
    bool frameOpen = false;
    bool hookFrameOpen = false; // beforeFrame ran and afterFrame has not yet
    bool changeDriven = false;
    // The last composed frame is the one on screen: a frame that would draw it again is skipped.
    bool composedFrameShown = false;
    std::uint64_t presentsWhenShown = 0;
    // What the staged frame changes against the one on screen (no value: anything).
    std::optional<rhi::Rect2D> stagedDamage;
    std::uint64_t presentCounter = 0;
    // Animation frames the game ran that no present has shown yet.
    std::uint64_t unshownGameRounds = 0;
    std::uint32_t idleAdvances = 0;
    FrameDemand previousDemand = FrameDemand::Continuous;
    // Frame-phase sample accumulators.
    FramePhaseStats sampleStats;
    std::uint64_t sampleServiceCount = 0;
    float carriedMs = 0.0f;
    float outsideFlushMs = 0.0f;
    bool guestPresentNoted = false;
    std::optional<GuestRealmEpoch> sampleGeneration;
    Clock::time_point sampleAt = Clock::now();

    Impl(VadiDadi& h, rhi::RenderDevice& d, rhi::FrameController& f, const Config& c, Hooks k)
        : host(h), device(d), frames(f), config(c), hooks(std::move(k)) {}

    void dropStaged() {
        stagedDamage.reset();
        pending = false;
        pendingNewGuestFrame = false;
        staged.reset();
        stagedFence.reset();
        stagedToken = {};
    }

    bool presentSurface(bool& flag) {
        bool ok = false;
        frames.setPresentDamage(std::exchange(stagedDamage, std::nullopt));
        if (stagedFence) {
            const auto fence = stagedFence;
            const auto token = stagedToken;
            const std::optional<bool> answer = frames.presentGuarded(
                [&](const rhi::FrameController::PresentFunction& present) -> std::optional<bool> {
                    return fence->performIfCurrent(token, present);
                });
            if (!answer) {
                frames.setPresentDamage(std::nullopt);
                dropStaged();
                return false;
            }
            ok = *answer;
        } else {
            ok = frames.present();
        }
        host.recordGpvSurfacePresentCall(displayIntervalMs);
        composedFrameShown = ok;
        presentsWhenShown = frames.surfacePresentationCount();
        const bool carried = ok && pending && pendingNewGuestFrame;
        const ConsoleSurfacePresentCall call = staged.value_or(ConsoleSurfacePresentCall{});
        dropStaged();
        if (!ok) {
            return false;
        }
        host.ordinarySurfacePresented();
        if (call.graphicsRecoveryFrame) {
            const auto noted = host.noteGraphicsRecoveryPresented(call.graphicsRecoveryGeneration);
            if (!noted.has_value()) {
                spdlog::warn("Graphics recovery remains paused: {}", noted.error());
            }
        }
        flag = flag || carried;
        if (carried) {
            guestPresentNoted = true;
            if (config.onGuestFramePresented) {
                config.onGuestFramePresented();
            }
        }
        if (hooks.onSurfacePresented) {
            hooks.onSurfacePresented(call);
        }
        return true;
    }

    bool flushInternal(bool& flag) {
        if (!pending) {
            return false;
        }
        if (static_cast<bool>(frames)) {
            if (!staged) {
                throw std::logic_error("Surface presentation metadata missing for a pending drawable");
            }
            return presentSurface(flag);
        }
        dropStaged();
        return false;
    }

    bool timedFlush(ConsoleFrameOutcome& outcome) {
        const Clock::time_point start = Clock::now();
        bool flag = false;
        const bool presented = flushInternal(flag);
        outcome.deferredFlushMs += msSince(start);
        outcome.guestFramePresented = outcome.guestFramePresented || flag;
        outcome.presented = outcome.presented || presented;
        return presented;
    }

    void clearTarget(rhi::CommandBuffer& commands, rhi::Texture& target) {
        target.markOverdrawn();
        rhi::FramebufferInfo framebuffer;
        const rhi::Extent2D extent = target.getExtent();
        framebuffer.area = rhi::Rect2D{0, 0, extent.width, extent.height};
        rhi::AttachmentInfo attachment;
        attachment.texture = &target;
        attachment.clear = true;
        attachment.clearValue = glm::vec4{0.015f, 0.02f, 0.03f, 1.0f};
        framebuffer.colorAttachments.push_back(attachment);
        commands.beginRendering(framebuffer);
        commands.endRendering();
    }

    void stepGarbageIfIdle() {
        if (++idleAdvances > 59) {
            idleAdvances = 0;
            device.stepGarbage(frames.size());
        }
    }

    void take(ConsoleFrameOutcome& outcome, const VadiDadiFrameResult& result) {
        accumulate(outcome, result);
        unshownGameRounds += result.guestServiceCount;
    }

    bool tryPrepare(const ConsoleFrameRequest& request, ConsoleFrameOutcome& outcome) {
        if (static_cast<bool>(frames) && (request.forcePresent || host.hasPresentableChange())) {
            take(outcome, host.prepareHostFrame());
            return true;
        }
        return false;
    }

    // The policy's broken invariants and anything else escaping the host frame end here: the frame
    // is closed, nothing stays staged and the host records a terminal failure instead of the
    // process ending.
    ConsoleFrameOutcome advance(const ConsoleFrameRequest& request) {
        std::string message;
        try {
            return advanceFrame(request);
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
            message = "Native frame composition failed";
        }
        spdlog::error("Console frame failed: {}", message);
        // Closing the frame can throw too (a lost device); that must not escape either, and the
        // hook that saw the frame begin still hears it end.
        if (frameOpen) {
            frameOpen = false;
            try {
                frames.endFrame();
                frames.recreate();
            } catch (const std::exception& error) {
                spdlog::error("Console frame could not be closed: {}", error.what());
            } catch (...) {
                spdlog::error("Console frame could not be closed");
            }
        }
        if (std::exchange(hookFrameOpen, false) && hooks.afterFrame) {
            try {
                hooks.afterFrame(false);
            } catch (...) {
                spdlog::error("Console frame hook failed after a failed frame");
            }
        }
        dropStaged();
        host.failHostFrame(VadiDadiFailureStage::Presentation, message);
        ConsoleFrameOutcome outcome;
        outcome.hostState = host.state();
        return outcome;
    }

    ConsoleFrameOutcome advanceFrame(const ConsoleFrameRequest& request) {
        ConsolePresentationFence::Token token{0, true};
        if (request.fence) {
            token = request.fence->capture();
        }
        if (request.fenceToken) {
            token = *request.fenceToken;
        }
        if (std::isfinite(request.displayIntervalMs) && request.displayIntervalMs > 0.0) {
            displayIntervalMs = request.displayIntervalMs;
        }
        const Clock::time_point now = Clock::now();
        const float elapsedMs = previousAdvance ? static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                         now - *previousAdvance)
                                                                         .count()) /
                                                      1'000'000.0f
                                                : 0.0f;
        previousAdvance = now;
        ConsoleFrameOutcome outcome;
        if (request.handoff) {
            discardDeferredPresent();
        }
        if (elapsedMs > config.deferredPresentFlushAfterMs && !(staged && staged->graphicsRecoveryFrame) &&
            !host.graphicsRecoveryBlocksPresentation()) {
            timedFlush(outcome);
        }
        host.update();
        outcome.hostState = host.state();
        outcome.hostActive = outcome.hostState == VadiDadiState::Booting || outcome.hostState == VadiDadiState::Running;
        if (outcome.hostActive) {
            take(outcome, host.serviceHostFrame());
        }
        bool prepared = false;
        if (request.presentWanted && !host.graphicsRecoveryBlocksPresentation() &&
            (!request.handoff || host.handoffPresentationReady())) {
            prepared = tryPrepare(request, outcome);
            if (!prepared && !host.graphicsRecoveryBlocksPresentation()) {
                timedFlush(outcome);
                prepared = tryPrepare(request, outcome);
            }
        }
        if (!host.graphicsRecoveryBlocksPresentation()) {
            timedFlush(outcome);
        }
        changeDriven = false;
        if (!prepared) {
            stepGarbageIfIdle();
            return finish(outcome);
        }
        if (std::optional<LayeredPresentReceipt> receipt = host.takeLayeredPresentReceipt()) {
            if (pending) {
                throw std::logic_error("Layered present overlaps surface");
            }
            composedFrameShown = false;
            pendingNewGuestFrame = false;
            outcome.guestFramePresented = true;
            outcome.presented = true;
            guestPresentNoted = true;
            if (config.onGuestFramePresented) {
                config.onGuestFramePresented();
            }
            if (hooks.onSurfacePresented) {
                ConsoleSurfacePresentCall call;
                call.presentSequence = ++presentCounter;
                call.stagedAt = receipt->presentedAt;
                call.inputSequence = receipt->inputSequence;
                call.inputTimestampMs = receipt->inputTimestampMs;
                call.layered = true;
                call.gameFrame = true;
                hooks.onSurfacePresented(call);
            }
        }
        if (!request.handoff && !request.forcePresent && host.presentLayers()) {
            composedFrameShown = false;
            changeDriven = true;
            outcome.layersPresented = true;
            unshownGameRounds = 0;
            return finish(outcome);
        }
        host.prepareOrdinarySurface();
        take(outcome, host.prepareHostFrame());
        // Known before an image is acquired: a frame that would draw the picture on screen again
        // costs no acquire, composition, copy or present.
        if (!request.handoff && !request.forcePresent && composedFrameShown && !pending &&
            host.skipUnchangedFrame()) {
            outcome.unchangedFrameSkipped = true;
            stepGarbageIfIdle();
            return finish(outcome);
        }
        // Only a frame drawn over the composed frame on screen, with nothing presented in between, can
        // tell the surface what changed.
        const bool overShown = composedFrameShown && presentsWhenShown == frames.surfacePresentationCount() &&
                               !request.forcePresent && !request.handoff;
        composedFrameShown = false;
        idleAdvances = 0;
        hookFrameOpen = true;
        if (hooks.beforeFrame) {
            hooks.beforeFrame();
        }
        const Clock::time_point beginAt = Clock::now();
        rhi::CommandBuffer* commands = frames.beginFrame();
        outcome.beginFrameMs = msSince(beginAt);
        if (commands == nullptr) {
            outcome.frameAcquireFailed = true;
            hookFrameOpen = false;
            if (hooks.afterFrame) {
                hooks.afterFrame(false);
            }
            return finish(outcome);
        }
        const Clock::time_point recordAt = Clock::now();
        frameOpen = true;
        device.stepGarbage(frames.size());
        const dom_compositor::RenderTargetView target = frames.getCurrentTarget();
        if (!outcome.hostActive && target.second) {
            clearTarget(*commands, *target.second);
        }
        const VadiDadiFrameResult composed = host.composeFrame(*commands, target);
        take(outcome, composed);
        outcome.displayListChanged = composed.displayListChanged;
        outcome.domRevision = composed.domRevision;
        outcome.coversViewport = composed.coversViewport;
        outcome.hostState = composed.hostState;
        if (hooks.drawOverlay) {
            hooks.drawOverlay(*commands, target);
        }
        const Clock::time_point endAt = Clock::now();
        frames.endFrame();
        if (frames.submittedCount() % 600 == 0 && frames.retiredSubmissionCount() != 0) {
            spdlog::info("FrameController retirement: slots={} submitted={} retired={} inFlight={}", frames.size(),
                         frames.submittedCount(), frames.retiredSubmissionCount(),
                         frames.submittedCount() - frames.retiredSubmissionCount());
        }
        outcome.endFrameMs = msSince(endAt);
        outcome.recordMs = msSince(recordAt);
        frameOpen = false;
        outcome.frameEnded = true;
        changeDriven = !request.forcePresent;
        hookFrameOpen = false;
        if (hooks.afterFrame) {
            hooks.afterFrame(true);
        }
        const Clock::time_point completeAt = Clock::now();
        host.completeHostFrame();
        outcome.completeHostFrameMs = msSince(completeAt);

        const Clock::time_point presentAt = Clock::now();
        if ((request.handoff && !composed.coversViewport) ||
            (request.handoffRequiresRunning && composed.hostState != VadiDadiState::Running)) {
            frames.recreate();
            outcome.presentMs = msSince(presentAt);
            return finish(outcome);
        }
        ConsoleSurfacePresentCall call;
        call.presentSequence = ++presentCounter;
        call.graphicsRecoveryGeneration = composed.graphicsRecoveryGeneration;
        call.graphicsRecoveryFrame = composed.graphicsRecoveryFrame;
        call.requestStamp = request.forcePresent ? request.requestStamp : 0.0;
        call.stagedAt = Clock::now();
        call.inputSequence = composed.inputSequence;
        call.inputTimestampMs = composed.inputTimestampMs;
        call.deferred = config.deferPresent;
        call.gameFrame = composed.newGuestFrameComposed || composed.displayListChanged || unshownGameRounds > 0;
        unshownGameRounds = 0;
        if (pending) {
            throw std::logic_error("A console surface was staged while another present was pending");
        }
        pending = true;
        pendingNewGuestFrame = composed.newGuestFrameComposed;
        staged = call;
        if (overShown && composed.composed && !composed.graphicsRecoveryFrame) {
            const std::array<std::uint32_t, 4> d = host.latestDomStats().damage;
            stagedDamage = rhi::Rect2D{static_cast<std::int32_t>(d[0]), static_cast<std::int32_t>(d[1]), d[2], d[3]};
        }
        stagedFence = request.fence;
        stagedToken = token;
        if (!config.deferPresent) {
            bool flag = false;
            const bool presented = presentSurface(flag);
            outcome.presented = outcome.presented || presented;
            outcome.presentedNow = presented;
            outcome.guestFramePresented = outcome.guestFramePresented || flag;
        }
        outcome.presentMs = msSince(presentAt);
        return finish(outcome);
    }

    ConsoleFrameOutcome finish(ConsoleFrameOutcome& outcome) {
        const FrameSchedule schedule = host.frameSchedule();
        outcome.frameDemand = changeDriven ? FrameDemand::Continuous : schedule.demand;
        outcome.nextFrameAt = schedule.nextFrameAt;
        if ((schedule.demand == FrameDemand::Idle || previousDemand == FrameDemand::Idle) &&
            !host.graphicsRecoveryBlocksPresentation()) {
            const bool presented = timedFlush(outcome);
            if (presented && outcome.frameEnded) {
                outcome.presentedNow = true;
            }
        }
        previousDemand = schedule.demand;
        outcome.totalPhaseMs = outcome.deferredFlushMs + outcome.beginFrameMs + outcome.endFrameMs +
                               outcome.completeHostFrameMs + outcome.presentMs;
        const std::optional<GuestRealmEpoch> generation = host.generation();
        if (generation != sampleGeneration || !outcome.hostActive) {
            sampleStats = FramePhaseStats{};
            sampleServiceCount = 0;
            carriedMs = 0.0f;
            outsideFlushMs = 0.0f;
            guestPresentNoted = false;
            sampleGeneration = generation;
            sampleAt = Clock::now();
            return outcome;
        }
        outcome.sampleIntervalMs = msSince(sampleAt);
        if (outcome.sampleIntervalMs > 0.0f && (outcome.frameEnded || frames.size() == 0)) {
            FramePhaseStats merged = sampleStats;
            merged.merge(outcome.stats);
            VadiDadiFramePhaseSample sample;
            sample.phaseFlags = merged.phaseFlags;
            sample.frameMs = outcome.sampleIntervalMs;
            sample.pumpMs = merged.pumpMs;
            sample.composeMs = merged.composeMs;
            sample.settleMs = merged.settleMs;
            sample.domBuildMs = merged.domBuildMs;
            sample.encodeMs = merged.encodeMs;
            sample.presentMs = outcome.totalPhaseMs + carriedMs + outsideFlushMs;
            sample.jsNativeMs = merged.jsNativeMs;
            sample.jsNativeGpuMs = merged.jsNativeGpuMs;
            sample.jsNativeDomMs = merged.jsNativeDomMs;
            sample.jsNativePhysicsMs = merged.jsNativePhysicsMs;
            sample.jsNativeUnbucketedMs = merged.jsNativeUnbucketedMs;
            sample.jsNativeCalls = merged.jsNativeCalls;
            sample.jsNativeCallsGpu = merged.jsNativeCallsGpu;
            sample.jsNativeCallsDom = merged.jsNativeCallsDom;
            sample.jsNativeCallsPhysics = merged.jsNativeCallsPhysics;
            sample.jsNativeCallsUnbucketed = merged.jsNativeCallsUnbucketed;
            sample.jsNativeOpenFrames = merged.jsNativeOpenFrames;
            sample.guestServiceCount = static_cast<std::uint32_t>(sampleServiceCount + outcome.guestServiceCount);
            sample.guestSelfClocked = merged.guestSelfClocked ? 1 : 0;
            sample.guestFramePresented = guestPresentNoted ? 1 : 0;
            // A provider breaking the metric contract fails the host; the process goes on.
            try {
                outcome.perfSample = host.recordFramePhaseSample(sample);
                outcome.perfSampleValid = true;
            } catch (const std::logic_error& error) {
                host.failHostFrame(VadiDadiFailureStage::Runtime, error.what());
                outcome.hostState = host.state();
            }
            sampleStats = FramePhaseStats{};
            sampleServiceCount = 0;
            carriedMs = 0.0f;
            outsideFlushMs = 0.0f;
            guestPresentNoted = false;
            sampleAt = Clock::now();
            outcome.phaseSampleRecorded = true;
        } else {
            sampleStats.merge(outcome.stats);
            sampleServiceCount += outcome.guestServiceCount;
            carriedMs += outcome.totalPhaseMs;
        }
        return outcome;
    }

    // Only a staged present holds an acquired image; without one there is nothing to release, and
    // a new swapchain per frame (every frame of a handoff to a game that is still booting) leaks
    // the platform's presentation threads.
    bool discardDeferredPresent() {
        const bool held = pending;
        if (held) {
            composedFrameShown = false;
        }
        dropStaged();
        if (static_cast<bool>(frames)) {
            if (held) {
                frames.recreate();
            }
            return true;
        }
        return false;
    }
};

ConsoleFramePolicy::ConsoleFramePolicy(VadiDadi& host, rhi::RenderDevice& device, rhi::FrameController& frames,
                                       const Config& config, Hooks hooks)
    : impl_(std::make_unique<Impl>(host, device, frames, config, std::move(hooks))) {}

ConsoleFramePolicy::~ConsoleFramePolicy() = default;

ConsoleFrameOutcome ConsoleFramePolicy::advance(const ConsoleFrameRequest& request) { return impl_->advance(request); }

bool ConsoleFramePolicy::flushDeferredPresent() {
    if (impl_->host.graphicsRecoveryBlocksPresentation() || !impl_->pending) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    bool flag = false;
    const bool presented = impl_->flushInternal(flag);
    impl_->outsideFlushMs += msSince(start);
    return presented;
}

bool ConsoleFramePolicy::discardDeferredPresent() { return impl_->discardDeferredPresent(); }

bool ConsoleFramePolicy::presentPending() const { return impl_->pending; }

} // namespace tovarin::game_host
