#pragma once

// One guest frame of a game realm on the host's clock: WebGPU events, one pump of the realm's
// event loop, the bounded drain of ready completions, the end of the WebGPU frame and the newest
// presented guest frame. The realm provider's frame driver runs it once per host frame; failures
// come back in the outcome, never as exceptions. Owner thread of the realm.

#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/WebGpuHostModule.h"

#include "tovarin/dom_compositor/InputIngress.h"

#include "tovarin/js_runtime/FramePump.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::game_host {

struct HostClockedGuestFrameOutcome {
    std::optional<VadiDadiFailure> failure;
    std::array<bool, 7> frameFlags{};
    js_runtime::FramePumpResult pump;
    std::uint64_t pumped = 0;
    bool inputPosted = false;
    std::array<std::uint64_t, 2> inputCounts{};
    std::uint64_t guestFrameProduced = 0;
    float pumpMilliseconds = 0.0f;
    float drainMilliseconds = 0.0f;
    // Native time of the pump: total, WebGPU, DOM, physics, other (ms); the same counts; deepest nesting.
    std::array<float, 5> nativeMilliseconds{};
    std::array<std::uint32_t, 5> nativeCalls{};
    std::uint32_t nativeOpenFrames = 0;
};

// The provider state the frame reads and writes.
class FrameGpuTimerLog;

struct HostClockedGuestFrameState {
    std::vector<os::InputEvent> pendingInput;
    std::shared_ptr<js_runtime::SessionExecutionControl> control;
    std::uint64_t guestFrameSequence = 0;
    std::uint64_t latestGuestFrame = 0;
    bool latestGuestFrameProduced = false;
    std::uint64_t deliveredInputCount = 0;
    double latestInputTimestamp = 0.0;
    std::optional<GuestPresentation> latestPresentation;
    // WebGPU canvas frames not yet handed to the compositor, one per context.
    std::vector<webgpu::GuestCanvasFrame> canvasFrames;
    bool firstPresentableSignalled = false;
    std::function<void()> firstPresentable;
    // The realm's input ingress, owned by the provider's realm bindings; none before they exist.
    dom_compositor::InputIngress* ingress = nullptr;
    // The settle watch: when it last looked, and the last completion it reported as overdue.
    std::optional<std::chrono::steady_clock::time_point> settleWatchedAt;
    std::optional<std::uint64_t> overdueReported;
    // The provider's timer lines, which outlive the realm; none writes nothing.
    FrameGpuTimerLog* gpuTimerLog = nullptr;
    // Frames since the first presentation, until the code cache is written after first use.
    std::uint32_t framesSinceFirstPresentation = 0;
    bool codeCacheWrittenAfterFirstUse = false;
};

// The two frame GPU timer lines, each written once per provider: whether the device supports the
// timer, once that is known, and then its first answer (or its state after 240 frames without one).
class FrameGpuTimerLog {
public:
    template <typename Session>
    std::optional<std::string> observe(const Session& session) {
        if (!announced_) {
            const std::array<bool, 2> supported = session.frameGpuTimerSupported();
            if (!supported[1]) {
                return std::nullopt;
            }
            announced_ = true;
            const auto enabled = session.deviceFeatures();
            const std::vector<std::uint32_t> features(enabled.begin(), enabled.end());
            return announcement(supported[0], features);
        }
        if (reported_) {
            return std::nullopt;
        }
        const webgpu::FrameGpuTimerDebug debug = session.frameGpuTimerDebug();
        if (debug.completions == 0 && ++frames_ < 240) {
            return std::nullopt;
        }
        reported_ = true;
        return report(debug);
    }

private:
    static std::string announcement(bool supported, const std::vector<std::uint32_t>& features);
    static std::string report(const webgpu::FrameGpuTimerDebug& debug);
    bool announced_ = false;
    bool reported_ = false;
    std::uint32_t frames_ = 0;
};

namespace detail {
// TOVARIN_GAME_GPU_PASS_TIMERS: any value but exactly "0" turns the pass timers on.
[[nodiscard]] bool passGpuTimersSwitch(const char* value);
// The warning for the oldest outstanding completion when it has waited 10 s or more and was not
// reported before; none otherwise. Records what it reports.
[[nodiscard]] std::optional<std::string>
overdueCompletionWarning(const std::vector<webgpu::PendingHostCompletion>& outstanding,
                         std::optional<std::uint64_t>& reported);
} // namespace detail

// Runs the frame for `realm` with its WebGPU realm state; without one nothing is pumped.
HostClockedGuestFrameOutcome runHostClockedGuestFrame(HostClockedGuestFrameState& state, js_runtime::Realm& realm,
                                                      WebGpuHostModuleRealmState* webGpu,
                                                      const HostClockedGuestFrameRequest& request);

} // namespace tovarin::game_host
