/*
 * Runs one host-paced frame of a game realm and reports it in an outcome that the provider turns
 * into its own result. Control goes one way: pause check, input hand-off, one event-loop pump, a
 * short drain of GPU completions, the WebGPU end of frame, then collection of the newest canvas
 * frames. HostClockedGuestFrameState carries what must last between frames, such as queued input,
 * the frame sequence and the canvas frames waiting for the provider. The pump, the end of frame
 * and the hand-off are caught separately, so an error in one still lets the later stages run.
 */
#include "tovarin/game_host/HostClockedGuestFrame.h"

#include "os/Switches.h"
#include "tovarin/game_host/GuestCompletions.h"
#include "tovarin/game_host/GuestDiagnosticRouter.h"

#include "tovarin/config/Config.h"

#include <algorithm>
#include <cstdlib>
#include <spdlog/spdlog.h>
#include <string_view>

namespace tovarin::game_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kGpuFramesInFlight = 2;
constexpr std::chrono::milliseconds kGpuFrameWait{4};

float millisecondsSince(Clock::time_point start) {
    return static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1'000'000.0f;
}

// A realm without an execution control cannot be paused, so a null pointer reads as running. The
// control's mutex is held across the query, which anyPauseReasonLocked() leaves to its caller.
bool paused(const std::shared_ptr<js_runtime::SessionExecutionControl>& control) {
    if (!control) {
        return false;
    }
    const std::lock_guard lock(control->mutex);
    return control->anyPauseReasonLocked();
}

// Gamepad records hold their timestamp directly and other events may hold it in an identity
// member. An event with neither gives 0.0, which cannot exceed a newest timestamp of zero or
// later, so such an event is posted but does not count as delivered input.
double timestampOf(const os::InputEvent& event) {
    return std::visit(
        [](const auto& e) -> double {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, os::StandardGamepadRecord>) {
                return e.timestamp;
            } else if constexpr (requires { e.identity.timestamp; }) {
                return e.identity.timestamp;
            } else {
                return 0.0;
            }
        },
        event);
}

bool passGpuTimersOn() {
    // The switch is read on the first call and then fixed for the process, so changing the
    // environment later has no effect.
    static const bool on = detail::passGpuTimersSwitch(::os::readSwitch("TOVARIN_GAME_GPU_PASS_TIMERS"));
    return on;
}

} // namespace

std::string FrameGpuTimerLog::announcement(bool supported, const std::vector<std::uint32_t>& features) {
    // Feature 9 is the timestamp query.
    const bool timestampQuery = std::ranges::find(features, 9u) != features.end();
    return fmt::format("frame gpu timer | supported={} deviceFeatures={} timestampQuery={}", supported,
                       features.size(), timestampQuery);
}

std::string FrameGpuTimerLog::report(const webgpu::FrameGpuTimerDebug& debug) {
    return fmt::format("frame gpu timer | completions={} status={} beginTicks={} endTicks={}", debug.completions,
                       debug.status, debug.beginTicks, debug.endTicks);
}

bool detail::passGpuTimersSwitch(const char* value) {
    // Anything but the exact text 0 switches the timers on, so 00 and off both count as on; only
    // an unset switch or 0 leaves them off.
    return value != nullptr && std::string_view(value) != "0";
}

std::optional<std::string>
detail::overdueCompletionWarning(const std::vector<webgpu::PendingHostCompletion>& outstanding,
                                 std::optional<std::uint64_t>& reported) {
    if (outstanding.empty()) {
        return std::nullopt;
    }
    // The front entry is taken as the oldest, so the list has to come ordered by age.
    const webgpu::PendingHostCompletion& oldest = outstanding.front();
    // Each completion is named once. If #7 is the oldest at 12,000 ms it is reported and
    // remembered; a second later it is passed over, and when #9 becomes the oldest it gets a
    // report of its own after reaching 10,000 ms. An empty optional equals no id, so the first
    // overdue entry passes.
    if (oldest.ageMs < 10'000.0 || reported == oldest.id) {
        return std::nullopt;
    }
    reported = oldest.id;
    return fmt::format("GPU completion {}#{} still pending after {:.0f}ms", oldest.operation, oldest.id,
                       oldest.ageMs);
}

HostClockedGuestFrameOutcome runHostClockedGuestFrame(HostClockedGuestFrameState& state, js_runtime::Realm& realm,
                                                      WebGpuHostModuleRealmState* webGpu,
                                                      const HostClockedGuestFrameRequest& request) {
    HostClockedGuestFrameOutcome outcome;
    // 2. Paused: connection changes survive, nothing else runs.
    if (paused(state.control)) {
        if (webGpu) {
            webGpu->session().retireImagePins(0);
        }
        retainGamepadConnectionEvents(state.pendingInput);
        return outcome;
    }
    // 3.
    std::vector<os::InputEvent> input = std::move(state.pendingInput);
    // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly
    // before new events are queued into it.
    state.pendingInput.clear();
    // 4. A realm without a WebGPU binding ends its frame here; the input is dropped.
    if (webGpu == nullptr) {
        return outcome;
    }
    outcome.frameFlags.fill(true);
    webgpu::GuestGpuSession& session = webGpu->session();
    // A pump or handoff failure replaces an earlier one; an end-of-frame failure never does.
    const auto record = [&](VadiDadiFailureStage stage, std::string message, std::optional<std::string> category,
                            bool replace) {
        // With replace false the first failure stands: if the pump threw and endFrame() throws as
        // well, the host sees the pump's message. The realm's id and generation are stored with it
        // so that the host can tell which realm failed.
        if (!outcome.failure || replace) {
            const js_runtime::RealmGeneration g = realm.generation();
            outcome.failure = VadiDadiFailure{stage, std::move(message), std::move(category), {},
                                              GuestRealmEpoch{g.realmId, g.generation}};
        }
    };
    const auto fail = [&](std::string message, std::optional<std::string> category) {
        record(VadiDadiFailureStage::Runtime, std::move(message), std::move(category), true);
    };
    try {
        // 5.
        session.processEvents();
        session.markGuestFrameBoundary();
        if (Config::instance().gameGpuTimer) {
            session.setPassGpuTimingsEnabled(passGpuTimersOn());
            session.writeFrameGpuTimestampBegin();
            if (state.gpuTimerLog != nullptr) {
                if (auto line = state.gpuTimerLog->observe(session)) {
                    spdlog::info("{}", *line);
                }
            }
        }
        // 6.1 Input: the whole batch through the realm's ingress, routed and posted as one.
        if (!input.empty() && state.ingress != nullptr) {
            const dom_core::InputPostResult posted = state.ingress->postBatch(input);
            const bool accepted = posted.status == js_runtime::CompletionPostOutcome::Posted;
            const std::array<std::uint64_t, 2> counts{posted.tasks, posted.coalesced};
            // Only events that move the newest timestamp forward are counted. With 9 as the newest
            // so far, a batch stamped 10, 12, 12, 11 adds two to the count and leaves 12. A
            // refused batch, or one that produced no task, counts nothing.
            if (accepted && counts[0] != 0) {
                for (const os::InputEvent& event : input) {
                    const double t = timestampOf(event);
                    if (t > state.latestInputTimestamp) {
                        ++state.deliveredInputCount;
                        state.latestInputTimestamp = t;
                    }
                }
            }
            outcome.inputPosted = true;
            outcome.inputCounts = counts;
        }
        // 6.3 One pump of the event loop.
        const js_runtime::GuestNativeTimeTotals before = js_runtime::guestNativeTimeTotals();
        const Clock::time_point pumpStart = Clock::now();
        // When the host already holds the animation frames, the short-circuit skips
        // awaitFramesInFlight(), so a held frame does not spend up to 4 ms waiting for the GPU.
        // Timers and other tasks are still pumped either way.
        js_runtime::FramePumpOptions options;
        // As in browsers, a game never runs more than two frames ahead of the GPU: its animation
        // frames wait a little for the oldest frame's work, then for a later host frame, which
        // keeps presenting and taking input meanwhile.
        options.skipAnimationFrames =
            request.animationFramesHeld ||
            session.awaitFramesInFlight(kGpuFramesInFlight, kGpuFrameWait) >= kGpuFramesInFlight;
        outcome.pump = realm.pumpFrame(options);
        outcome.pumped = 1;
        outcome.pumpMilliseconds += millisecondsSince(pumpStart);
        // 6.4
        if (outcome.pump.animationFrameCallbacks > 0) {
            // Zero is reserved for a canvas frame that has no number yet, as the hand-off below
            // shows, so a sequence that wraps round goes on at 1.
            if (++state.guestFrameSequence == 0) {
                state.guestFrameSequence = 1;
            }
            state.latestGuestFrame = state.guestFrameSequence;
            state.latestGuestFrameProduced = true;
        }
        // 7. Native time of the pump; a counter that went backwards adds nothing.
        const js_runtime::GuestNativeTimeTotals after = js_runtime::guestNativeTimeTotals();
        const auto delta = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
        // Slot 0 holds the totals and slots 1 to 4 the four categories, which is why the loop
        // below writes to i + 1. Nanoseconds divided by a million give milliseconds.
        outcome.nativeMilliseconds[0] = static_cast<float>(delta(before.totalNanos, after.totalNanos)) / 1e6f;
        outcome.nativeCalls[0] = static_cast<std::uint32_t>(delta(before.totalCalls, after.totalCalls));
        for (std::size_t i = 0; i < 4; ++i) {
            outcome.nativeMilliseconds[i + 1] =
                static_cast<float>(delta(before.nanosByCategory[i], after.nanosByCategory[i])) / 1e6f;
            outcome.nativeCalls[i + 1] =
                static_cast<std::uint32_t>(delta(before.callsByCategory[i], after.callsByCategory[i]));
        }
        outcome.nativeOpenFrames = std::max(before.activeDepth, after.activeDepth);
        // 8. Ready completions, for a bounded time.
        const Clock::time_point drainStart = Clock::now();
        // The drain gets 2000 microseconds and is told to stop early when the realm is terminating
        // or a pause has begun, since either may happen while a completion is being delivered.
        const GuestCompletionDrainResult drained = drainReadyGuestCompletions(
            GuestCompletionDrainHooks{[&session] { session.processEvents(); },
                                      [&realm] { return static_cast<std::size_t>(realm.drainMailbox()); },
                                      [&realm, &state] { return realm.terminationRequested() || paused(state.control); },
                                      [] { return Clock::now(); }},
            std::chrono::microseconds(2000));
        if (drained.failed && !realm.terminationRequested()) {
            spdlog::warn("GPU completion settle drain failed: {}", drained.firstError);
        }
        // 9. At most once a second, name a completion the device has owed for 10 s.
        const Clock::time_point now = Clock::now();
        // The comparison is strict, so 999,999,999 ns with a greater-than test means one full
        // second or more. The first frame has no earlier time and looks at once.
        if (!state.settleWatchedAt || now - *state.settleWatchedAt > std::chrono::nanoseconds(999'999'999)) {
            state.settleWatchedAt = now;
            if (auto warning = detail::overdueCompletionWarning(session.outstandingHostCompletions(),
                                                                state.overdueReported)) {
                spdlog::warn("{}", *warning);
            }
        }
        outcome.drainMilliseconds += millisecondsSince(drainStart);
        // 10. Once the first frame is on screen, at the first frame that runs no animation frame (or
        // a second after it at the latest), the code cache takes what layout and that frame compiled.
        if (request.firstFramePresented && !state.codeCacheWrittenAfterFirstUse && !realm.terminationRequested()) {
            ++state.framesSinceFirstPresentation;
            if (outcome.pump.animationFrameCallbacks == 0 || state.framesSinceFirstPresentation >= 60) {
                // Set before the attempt, so a cache write that throws is logged once and not
                // tried again on each following frame.
                state.codeCacheWrittenAfterFirstUse = true;
                try {
                    (void)realm.writeCodeCacheAfterFirstUse();
                } catch (const std::exception& error) {
                    spdlog::warn("v8 code cache after first use failed: {}", error.what());
                }
            }
        }
    } catch (const js_runtime::JsException& error) {
        fail(error.what(), std::string(guestDiagnosticCategory(error.diagnostic().phase)));
    } catch (const std::exception& error) {
        fail(error.what(), std::nullopt);
    } catch (...) {
        fail("Game host frame pump failed", std::nullopt);
    }
    // 10. End of frame.
    try {
        // Runs even when the pump above threw, so the binding still gets its end of frame.
        webGpu->binding().endFrame();
    } catch (const std::exception& error) {
        record(VadiDadiFailureStage::Runtime, error.what(), std::nullopt, false);
    } catch (...) {
        record(VadiDadiFailureStage::Runtime, "WebGPU endFrame failed", std::nullopt, false);
    }
    if (outcome.pump.animationFrameCallbacks > 0) {
        outcome.guestFrameProduced = 1;
    }
    try {
        // 12. Every canvas's newest frame; the provider hands them to the compositor.
        std::vector<webgpu::GuestCanvasFrame> frames = session.takeCanvasFrames();
        for (webgpu::GuestCanvasFrame& frame : frames) {
            if (frame.frame && frame.frame->guestFrameSequence() == 0 && state.guestFrameSequence != 0) {
                frame.frame->setGuestFrameSequence(state.guestFrameSequence);
            }
            // At most one waiting frame is kept for each canvas context. If the provider has not
            // yet fetched an older frame of the same context, the new one replaces it instead of
            // queuing behind it.
            std::erase_if(state.canvasFrames,
                          [&](const webgpu::GuestCanvasFrame& held) { return held.context == frame.context; });
            state.canvasFrames.push_back(std::move(frame));
        }
        if (!frames.empty()) {
            if (!state.firstPresentableSignalled) {
                state.firstPresentableSignalled = true;
                if (state.firstPresentable) {
                    state.firstPresentable();
                }
            }
        }
    } catch (const std::exception& error) {
        record(VadiDadiFailureStage::Presentation, error.what(), std::nullopt, true);
    } catch (...) {
        record(VadiDadiFailureStage::Presentation, "Guest frame handoff failed", std::nullopt, true);
    }
    return outcome;
}

} // namespace tovarin::game_host
