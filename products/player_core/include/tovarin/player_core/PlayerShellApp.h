#pragma once

// The player's application object: the base application plus every player service that lives for
// the whole process. Construction composes, in a fixed order, the owner-thread task queue, the
// restored window state and the startup backdrop, the performance overlay, the build identity, the
// manual session trace, the Steam sign-in provider and the game-session supervisor; the destructor
// takes them down in a fixed order before the base application releases the window and the GPU.
//
// Each frame the shell drives the startup reveal, samples and saves the window state, feeds system
// sleep, the Steam runtime and gamepads into the session layer, drains the owner-thread tasks and
// decides whether to advance the supervisor or to sleep. Every window input event passes through
// its input step first.
//
// Main thread only.

#include "tovarin/app/BaseApp.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/InputActivityDetector.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/DisplayPeriod.h"
#include "tovarin/player_core/GamepadPolling.h"
#include "tovarin/player_core/GameSessionSupervisor.h"
#include "tovarin/player_core/ManualSessionTrace.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/PerfOverlayFeed.h"
#include "tovarin/player_core/ProductRuntimePolicy.h"
#include "tovarin/player_core/StartupWindowBackdrop.h"
#include "tovarin/player_core/SteamGamepads.h"
#include "tovarin/player_core/TouchReducedMotion.h"
#include "tovarin/player_core/WindowStatePersistence.h"
#include "tovarin/perf_overlay/PerfOverlayRenderer.h"

#include "os/SdlStandardGamepadSource.h"
#include "os/SystemSleep.h"
#include "os/ThreadSchedStat.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace tovarin::player_core {

// The colour of an empty frame: the window backdrop colour (#101820).
inline constexpr float kEmptyFrameColour[3] = {16.0f / 255.0f, 24.0f / 255.0f, 32.0f / 255.0f};

// The viewport the window gives now: content size rounded (0 when unusable), its scale (1.0 when
// unusable) as device pixel ratio and raster scale, and TOVARIN_FORCE_TOUCH_POINTS (base 10, 0 when
// unset or not a number) as the maximum touch points.
[[nodiscard]] dom_core::ViewportState currentViewport(os::Window& window);

// `fresh` with the fields the window could not give taken from `previous`: both sizes when either is
// 0, the device pixel ratio and the raster scale each when not finite or not positive; hidden when
// `hidden`.
[[nodiscard]] dom_core::ViewportState mergeViewport(dom_core::ViewportState fresh,
                                                    const dom_core::ViewportState& previous, bool hidden);

// TOVARIN_FORCE_TOUCH_POINTS as the shell reads it (`value` null when unset).
[[nodiscard]] std::uint32_t forcedTouchPoints(const char* value);

// Whether the supervisor's sessions leave their presents pending: only with serial frames
// (`framesInFlight` empty) and unless TOVARIN_PRESENT_DEFER is exactly "0".
[[nodiscard]] bool presentDeferralEnabled(std::optional<std::uint8_t> framesInFlight, const char* presentDefer);

// The overlay visibility a GPU recovery restores: the live overlay's (`live`), else, once an earlier
// attempt of the same recovery has released the overlay, what that attempt remembered.
[[nodiscard]] constexpr bool overlayVisibilityAcrossRecovery(std::optional<bool> live, bool remembered) {
    return live.value_or(remembered);
}

// Blocks the calling thread for `duration`, resuming after signals; nothing for 0 or less.
void shellSleepFor(std::chrono::nanoseconds duration);

// The calling thread's time on a CPU and waiting in the run queue (the frame's own time).
using ThreadSchedStat = os::ThreadSchedStat;

class PlayerShellApp : public app::BaseApp {
public:
    using Clock = std::chrono::steady_clock;

    // Throws on any failure; nothing of the shell survives a throw.
    PlayerShellApp(std::span<char*> arguments, const ProductRuntimePolicy& policy);
    ~PlayerShellApp() override;

    [[nodiscard]] game_host::VadiDadi* activeHost();
    // Refuses agent mode: the player carries no internal interface.
    void setupInternalApi();
    void takeForegroundIfOwned() {}
    [[nodiscard]] bool uncloakMainWindow() { return false; }

    [[nodiscard]] const dom_core::ViewportState& viewportState() const { return viewportState_; }
    [[nodiscard]] bool closed() const { return closed_; }

protected:
    void _flushDeferredPresent() override;
    bool _releaseGpuResources() override;
    void _attachGpuDevice(std::uint64_t generation) override;
    void _renderFrame(Seconds seconds, perf_metrics::FrameMetrics& metrics) override;
    void _onResizeWindow(const os::ResizeWindowEvent& event) override;
    void _onWindowPointerLeft(const os::WindowPointerLeftEvent& event) override;
    void _onInput(const os::InputEvent& event) override;
    void _routeInput(const os::InputEvent& event) override;
    void _onPreUpdate(Seconds seconds) override;
    void _onUpdate(Seconds seconds) override;
    void _onRender(rhi::CommandBuffer& commandBuffer, app::RenderTargetView target, Seconds seconds) override;
    void _onFrameMetrics(perf_metrics::FrameMetrics& metrics) override;
    [[nodiscard]] std::pair<std::uint64_t, bool> _captionFrameCounter() const override;

private:
    struct CursorOverrideKey {
        game_host::VadiDadi* host = nullptr;
        game_host::VadiDadiGeneration generation;
        bool overrideCursor = false;

        friend bool operator==(const CursorOverrideKey&, const CursorOverrideKey&) = default;
    };

    GameSessionSupervisorContext makeSupervisorContext();
    void restoreWindowState();
    void saveWindowState();
    void sampleWindowState();
    void onWindowVisibility(bool hidden);
    void onWindowFocus(bool focused);
    void setSystemSleeping(bool sleeping);
    void syncLifecycle(bool changed);
    void syncDisplayAwake();
    void feedGamepads();
    void closeOnTerminalFailure();
    void observeManualSessionPresents();
    void serviceStartupReveal();
    void revealStartup(StartupRevealReason reason);
    [[nodiscard]] std::int64_t displayPeriod();
    // The idle shell's next wake: the next supervisor advance, the host's next wake-up, and the
    // frame cadence while something only a frame looks at is live (gamepads, scripted input).
    [[nodiscard]] Clock::time_point idleWakeAt(std::optional<Clock::time_point> hostWakeAt) const;
    // Sleeps until `until`, or less: window events, work posted by other threads, a signal, or a
    // pointer change the polling fallback sees end it early.
    void idleWait(Clock::time_point until);
    // shellSleepFor, counted as the frame's idle time.
    void frameSleepFor(std::chrono::nanoseconds duration);
    // Once per quiet spell after the first frame (nothing drawn for a while): gives back the device's
    // upload memory and the heap's free pages, which the next frame that needs them makes again.
    void releaseIdleMemory(Clock::time_point now);
    // Once a game has played a while: gives back the heap's free pages its start-up left (scripts
    // parsed and compiled, assets decoded, the launcher's leavings), in a frame's slack before `until`.
    void releaseLaunchMemory(Clock::time_point until);
    void syncViewport();
    void syncHostCursorOverride();
    [[nodiscard]] bool routePerfOverlayPointer(const os::InputEvent& event);
    [[nodiscard]] bool routeFailurePointerDown(const os::InputEvent& event);
    [[nodiscard]] ManualSessionTrace::Viewport manualSessionViewport();
    [[nodiscard]] ManualSessionTrace::PresentationCounters presentationCounters();
    [[nodiscard]] bool hostFailed();
    void makePerfOverlay(bool visible);
    // The shell's own frame while no session presents: the base render step, and the reveal once a
    // surface shows it.
    void renderShellFrame(Seconds seconds, perf_metrics::FrameMetrics& metrics);

    WindowStatePersistence windowStatePersistence_;
    ReducedMotionReader reducedMotion_; // outlives the sessions that read it
    PlatformStartupRevealHooks revealHooks_;
    StartupReveal startupReveal_;
    // Presents that showed a new frame of a session's game, whatever path they took.
    std::uint64_t gameFramesPresented_ = 0;
    GamepadPolling sdlGamepads_;
    bool sdlGamepadSourceFailed_ = false; // SDL could not start its gamepad subsystem; not retried
    bool gamepadsPresent_ = false; // the last gamepad poll gave records: a pad is connected
    std::unique_ptr<SteamGamepads> steamGamepads_;
    std::uint64_t lastGamepadSessionGeneration_ = 0;
    game_host::VadiDadiGeneration lastGamepadHostGeneration_;
    bool windowHidden_ = false;
    bool windowFocused_ = true;
    bool systemSleeping_ = false;
    dom_core::ViewportState viewportState_;
    bool presentRequested_ = false;
    std::optional<os::DisplaySleepBlocker> displaySleepBlocker_;
    bool overlayVisibleAcrossRecovery_ = false;
    game_host::InputActivityDetector inputActivityDetector_;
    std::optional<Clock::time_point> lastActivityTime_;
    bool overlayDirty_ = false;
    bool platformOverlayActive_ = false;
    Clock::time_point frameStartTime_{};
    Clock::time_point lastDrawnFrameTime_{};
    bool idleMemoryReleased_ = false;
    // The game session whose start-up memory is given back, and since when it has been seen.
    std::uint64_t launchMemorySession_ = 0;
    Clock::time_point launchMemorySessionSeen_{};
    bool launchMemoryReleased_ = false;
    // This frame's sleeps and idle waits: the frame's own work is its time less this.
    std::chrono::nanoseconds frameIdle_{};
    ThreadSchedStat frameThreadSchedule_;
    std::optional<ThreadSchedStat::Times> frameScheduleAtStart_;
    // This frame's drawing: the page's composition and encoding, its drawing calls, the
    // swapchain's acquire and the present, where the thread waits on the GPU and on workers.
    float frameDrawMs_ = 0.0f;
    Clock::time_point lastLongFrameLog_{};
    std::uint32_t longFramesThisSecond_ = 0;
    std::uint64_t longFramesUnlogged_ = 0;
    Clock::time_point lastAdvanceTime_{};
    bool forceAdvance_ = true;
    DisplayPeriod displayPeriod_;
    std::uint64_t lastSwapCounter_ = 0;
    std::unique_ptr<os::LinuxSystemSleepSource> systemSleepSource_;
    std::shared_ptr<ActiveInputState> activeInputState_;
    std::shared_ptr<SteamButtonGlyphs> steamButtonGlyphs_;
    ProductRuntimePolicy policy_;
    bool closed_ = false;
    OwnerThreadTaskQueue ownerThreadTasks_;
    std::unique_ptr<ManualSessionTrace> manualSessionTrace_;
    std::unique_ptr<perf_overlay::PerfOverlayRenderer> perfOverlay_;
    // Made with the device, before the services: the first session composes with it.
    std::unique_ptr<dom_compositor::DomCompositor> startupCompositor_;
    std::unique_ptr<GameSessionSupervisor> supervisor_;
    double overlayPointerScale_ = 1.0;
    std::optional<std::pair<std::int32_t, std::int32_t>> lastPointerPosition_;
    bool pointerInsideWindow_ = false;
    std::optional<CursorOverrideKey> cursorOverrideKey_;
    PerfOverlayFeed perfOverlayFeed_;
};

} // namespace tovarin::player_core

namespace tovarin::game_catalogue {

// The product's application: the player shell with the catalogue policy, nothing more.
class GameCatalogueApp final : public player_core::PlayerShellApp {
public:
    explicit GameCatalogueApp(std::span<char*> arguments) : PlayerShellApp(arguments, kGameCataloguePolicy) {}
    ~GameCatalogueApp() override = default;
};

} // namespace tovarin::game_catalogue
