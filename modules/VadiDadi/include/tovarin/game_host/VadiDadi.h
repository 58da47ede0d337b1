#pragma once

// The game host: runs one installed bundle (a game or the launcher) on the owner thread through
// preparation, boot, running, failure, restart and stop, over a guest realm provider, and drives
// its host frames for the console frame policy. Owner thread only, except where noted.

#include "tovarin/dom_core/Cursor.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/dom_compositor/DomCompositorFrameStats.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/InputActivityDetector.h"
#include "tovarin/game_host/ShellFragment.h"
#include "tovarin/game_host/SystemMenu.h"
#include "tovarin/game_host/VadiDadiTypes.h"

#include "os/Expected.h"
#include "os/InputEvents.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rhi {
class CommandBuffer;
class GpuHost;
class RenderDevice;
} // namespace rhi

namespace tovarin::game_host {

class HostDisplayEdgePort;

using GuestRealmProviderFactory = std::function<std::unique_ptr<GuestRealmProvider>(
    rhi::GpuHost&, rhi::RenderDevice&, dom_compositor::DomCompositor&,
    std::shared_ptr<const bundle_loader::InstalledBundle>, GuestRealmProviderOptions)>;

struct SamplingProfileOptions {
    std::filesystem::path profileDirectory;
    std::int64_t gameplayProfileMs = 0;
};

struct VadiDadiOptions {
    GuestRealmProviderFactory providerFactory;
    std::filesystem::path storageDirectory;
    std::filesystem::path webStorageDirectory;
    dom_core::ViewportState initialViewport;
    std::uint32_t preferredMsaaSampleCount = 0;
    std::optional<std::string> deviceTier;
    std::function<std::optional<std::uint32_t>()> activeGamepadIndex;
    std::function<std::string_view()> activeInput;
    std::function<void(GuestRealmEpoch)> claimMenuButton;
    std::function<void(GuestRealmEpoch)> exitSession;
    std::shared_ptr<ButtonGlyphSource> buttonGlyphSource;
    std::uint64_t passThroughValue = 0;
    std::filesystem::path passThroughPath;
    std::function<void(const dom_core::PointerLockRequest&, const dom_core::PointerLockPort&)> pointerLockRequests;
    // The window-input layer ended a held lock: end the host's capture too. May be empty.
    std::function<void()> pointerLockReleased;
    // Serves the realms' clipboard requests on the owner thread (the platform's clipboard routing).
    std::function<void(const dom_core::ClipboardRequest&, const dom_core::ClipboardPort&)> clipboardRequests;
    std::function<void(bool, const dom_core::TextInputTraits&)> textInputRequest;
    std::function<void(const dom_core::TextInputEditMenuAnchor&)> requestTextInputEditMenu;
    bool domCoreOption = false;
    dom_core::CursorImageHandler applyGuestCursor;
    std::function<void(std::string_view)> applyGuestCursorKeyword;
    std::function<void()> resetCursorSession;
    std::function<void(bool)> onSystemMenuVisibility;
    std::optional<SamplingProfileOptions> samplingProfile;
    GuestSettings guestSettings{64, 1024, 64, 64, 5000, 0, 0, 0, 0, 60000, 60000, 2000, 120000, 65536};
    bool gamepadKeyboardEnabled = false;
    bool sessionPauseSupported = false;
    bool systemSuspensionSupported = false;
    bool graphicsRecoverySupported = false;
    std::function<void(const GuestDiagnostic&)> onGuestDiagnosticObserved;
    std::function<void(GuestRealmEpoch, std::string_view, const webgpu::SessionDiagnostic&)>
        onGpuSessionDiagnosticObserved;
    std::function<void(const VadiDadiFailure&)> onFailure;
    std::function<void()> onStop;
    std::function<void()> passThroughCallback;
    std::function<void()> onBridgeReady;
    std::function<void()> onRealmRetired;
    std::shared_ptr<const bundle_loader::PackagedContentSource> packagedContentState;
    std::function<std::optional<std::vector<unsigned char>>(std::string_view)> contentResolver;
    std::string guestLocationSearch;
    std::function<void()> webGlSessionCallback;
    std::function<ColliderDebugFrame()> colliderDebugSource;
    std::vector<std::filesystem::path> fontDirectories;
    // A compositor made ahead on the same device, so that its pipelines compile while the process
    // starts; the host makes its own when this is empty or gives none.
    std::function<std::unique_ptr<dom_compositor::DomCompositor>()> takeCompositor;
    std::function<void(ShellFragment&, const dom_core::ViewportState&)> appendShellItems;
    SystemMenuOptions systemMenuOptions;
    std::function<void(bool)> onPerformanceHudVisibility;
    std::function<void(std::uint64_t)> onHostIdentity;
    // Bytes of decoded images the game's DOM may hold; 0 leaves the provider's default.
    std::uint64_t decodedImageBudgetBytes = 0;
    // Resident channel artwork by SHA-256 digest (the launcher's card art); may be empty.
    std::function<std::optional<std::vector<std::byte>>(std::string_view)> channelArtworkLookup;
    web_audio::WebAudioBackendFactory audioBackendFactory;
};

enum class InputRouteResult : std::uint8_t {
    Routed = 0,
    Blocked = 1,
    UnsupportedTextInput = 2,
    MenuConsumed = 3,
};

struct InputQueueProgress {
    std::uint64_t pending = 0;
    std::uint64_t servicedFrame = 0;
    std::uint64_t injectedFrame = 0;
    std::uint64_t releaseCount = 0;
};

enum class VadiDadiRestartBlocker : std::uint8_t {
    InvalidState = 0,
    PreparationIncomplete = 1,
    RestartPending = 2,
};

enum class VadiDadiRestartRequestState : std::uint8_t {
    None = 0,
    Pending = 1,
    Performed = 2,
    Dropped = 3,
};

struct VadiDadiRestartStatus {
    std::uint64_t serial = 0;
    VadiDadiRestartRequestState request = VadiDadiRestartRequestState::None;
    VadiDadiState hostState = VadiDadiState::Installed;
    std::optional<GuestRealmEpoch> currentEpoch;
    std::optional<GuestRealmEpoch> requestedEpoch;
};

struct VadiDadiRestartAttempt {
    std::optional<VadiDadiRestartBlocker> blocker;
    VadiDadiRestartStatus status;
};

struct FrameSchedule {
    FrameDemand demand = FrameDemand::Continuous;
    std::optional<std::chrono::steady_clock::time_point> nextFrameAt;
};

enum class AnimationFrameHoldError : std::uint8_t {
    AlreadyHeld = 0,
    NotHeld = 1,
    TokenMismatch = 2,
    HostNotRunning = 3,
    StepCountOutOfRange = 4,
};

struct AnimationFrameHoldState {
    bool held = false;
    std::uint64_t generation = 0;
    std::uint64_t token = 0;
    std::uint64_t completedRounds = 0;
    std::uint64_t permits = 0;
};

struct AnimationFrameStepGrant {
    std::uint64_t generation = 0;
    std::uint64_t token = 0;
    std::uint64_t targetRound = 0;
};

class VadiDadi {
public:
    VadiDadi(rhi::GpuHost& gpuHost, rhi::RenderDevice& device, std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
             VadiDadiOptions options);
    ~VadiDadi();
    VadiDadi(const VadiDadi&) = delete;
    VadiDadi& operator=(const VadiDadi&) = delete;

    // ---- lifecycle ----
    void start();
    void stop(GuestTeardownCause cause) noexcept;
    void restart();
    [[nodiscard]] VadiDadiState state() const;
    [[nodiscard]] const std::optional<VadiDadiFailure>& failure() const;
    [[nodiscard]] const bundle_loader::InstalledBundle& bundle() const;
    [[nodiscard]] std::uint64_t instanceIdentity() const;
    // The live realm's epoch; changes with every new realm.
    [[nodiscard]] std::optional<GuestRealmEpoch> generation() const;

    // ---- host frame phases ----
    void update();
    VadiDadiFrameResult serviceHostFrame();
    VadiDadiFrameResult prepareHostFrame();
    VadiDadiFrameResult composeFrame(rhi::CommandBuffer& commands, dom_compositor::RenderTargetView target);
    void completeHostFrame();
    // After `prepareHostFrame`: true when the prepared frame would draw what is on screen again
    // (a running game, no guest frame, nothing changed since the last composed frame); the frame is
    // then complete and nothing is to be acquired, composed or presented for it.
    bool skipUnchangedFrame();
    [[nodiscard]] std::uint64_t unchangedFramesSkipped() const;

    // ---- presentation ----
    std::optional<LayeredPresentReceipt> takeLayeredPresentReceipt();
    bool presentLayers();
    void prepareOrdinarySurface();
    void ordinarySurfacePresented();
    bool handoffPresentationReady();
    bool commitHandoffPresentation(const std::function<bool()>& commit);
    [[nodiscard]] std::array<std::uint64_t, 3> presentAuditCounters() const; // inversions, duplicates, drops
    // The port display-link producers offer edges through; any thread may hold it.
    [[nodiscard]] std::shared_ptr<HostDisplayEdgePort> hostDisplayEdgePort() const;

    // ---- frame demand and animation-frame hold ----
    [[nodiscard]] FrameDemand frameDemand() const;
    [[nodiscard]] FrameSchedule frameSchedule() const;
    [[nodiscard]] bool hasPresentableChange() const;
    [[nodiscard]] AnimationFrameHoldState animationFrameHold() const;
    os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> acquireAnimationFrames();
    os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> releaseAnimationFrames(std::uint64_t token);
    os::Expected<AnimationFrameStepGrant, AnimationFrameHoldError> stepAnimationFrames(std::uint64_t count,
                                                                                     std::uint64_t token);

    // ---- failure and restart ----
    [[nodiscard]] bool canRestart() const;
    [[nodiscard]] std::optional<VadiDadiRestartBlocker> restartEligibility() const;
    VadiDadiRestartAttempt tryRestart();
    [[nodiscard]] VadiDadiRestartStatus restartStatus() const;
    [[nodiscard]] std::optional<HostRect> failureRestartButton() const;
    // A press on the failure screen; true when it requested a restart.
    [[nodiscard]] bool handleFailurePointerDown(double x, double y);
    [[nodiscard]] js_runtime::RealmTerminationPort terminationPort() const;
    void setFailureNotice(std::string notice);

    // ---- pause and suspension ----
    // True once the guest has released its GPU resources; false while it still quiesces.
    os::Expected<bool, std::string> prepareGraphicsRecovery();
    os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t deviceGeneration);
    [[nodiscard]] bool graphicsRecoveryRequested() const;
    [[nodiscard]] bool graphicsRecoveryBlocksPresentation() const;
    os::Expected<void, std::string> noteGraphicsRecoveryPresented(std::uint64_t generation);
    os::Expected<void, std::string> setSystemSuspended(bool suspended);
    [[nodiscard]] bool supportsSessionPause() const;
    bool requestSessionPause(bool paused);
    // Questions of tools outside the game, answered by the running game within the call: empty
    // when the host cannot ask; the game's or the evaluation's error is thrown as runtime_error.
    std::optional<std::string> inspectScene(std::string_view query);
    std::optional<std::string> gameDebug(std::string_view query);
    std::optional<std::string> evaluateDiagnostic(std::string_view expression, std::chrono::milliseconds timeout);
    [[nodiscard]] GuestSessionPauseState sessionPauseState() const;
    // The page has idled: its realm collects its script heap once, between its tasks (nothing
    // when the host is not running a live realm).
    void collectIdleScriptHeap();

    // ---- input ----
    InputRouteResult routeInput(const os::InputEvent& event);
    void observeInputFocus(const os::InputFocusEvent& event);
    InputRouteResult windowPointerLeft(const os::WindowPointerLeftEvent& event);
    void releaseInputOwnership();
    [[nodiscard]] InputQueueProgress inputQueueProgress() const;
    [[nodiscard]] bool canStartGuestContact() const;
    [[nodiscard]] GuestRawHover rawHover(int pointerId) const;
    [[nodiscard]] std::optional<NativeInputPortDescriptor> nativeInputPort() const;
    void setPointerLocked(bool locked);
    [[nodiscard]] bool systemMenuOpen() const;
    std::optional<std::uint64_t> takeActivationDomRevisionBaseline();
    // When the user last gave input that counted as activity.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> lastInputActivity() const;

    // ---- viewport ----
    void resize(dom_core::ViewportState viewport);
    void setGuestDocumentHidden(bool hidden);
    [[nodiscard]] const dom_core::ViewportState& viewport() const;

    // ---- diagnostics and measurement ----
    // Throws std::logic_error when an executable module provider breaks its metric contract.
    VadiDadiFramePerfSample recordFramePhaseSample(const VadiDadiFramePhaseSample& sample);
    // Records a terminal failure found outside the host's own phases (the frame policy's boundary).
    void failHostFrame(VadiDadiFailureStage stage, std::string message);
    [[nodiscard]] bool gpvPhaseTraceEnabled() const;
    void recordGpvSurfacePresentCall(double displayPeriodMs);
    void recordGpvDisplayLinkTick(double value0, double value1, double displayPeriodMs);
    std::optional<std::string> finishGpvPhaseTrace();
    [[nodiscard]] dom_compositor::DomCompositorFrameStats latestDomStats() const;
    [[nodiscard]] std::optional<float> latestGpuBusyMs() const;
    [[nodiscard]] std::optional<float> latestGpuSpanMs() const;

    // The shell items built for the latest frame (for inspection).
    [[nodiscard]] const std::vector<dom_core::DisplayItem>& shellItems() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::game_host
