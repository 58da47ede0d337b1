#pragma once

// The seam between a game host and the script realm that runs its bundle: the host prepares,
// creates, enters, pumps, presents, pauses and tears down the guest only through this interface.
// Operations with a body here are optional; a provider overrides what it supports. Owner thread,
// except the display-edge operations (called under the host's display-edge port mutex).

#include "tovarin/dom_core/Cursor.h"
#include "tovarin/game_host/ColliderDebugFrame.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/Clipboard.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/HostRequests.h"
#include "tovarin/dom_core/PointerLock.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/VadiDadiTypes.h"
#include "tovarin/web_audio/WebAudioSession.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include "os/Expected.h"
#include "os/InputEvents.h"
#include "rhi/PresentedFrame.h"
#include "tovarin/js_runtime/RealmTermination.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarin::js_runtime {
class HostModule;
}

namespace tovarin::bundle_loader {
class PackagedContentSource;
}


namespace tovarin::game_host {

// ---- frame model ----

struct HostFrameContext {
    std::uint64_t hostFrameSequence = 0;
    std::chrono::steady_clock::time_point serviceBegan;
};

struct HostPresentationOpportunity {
    std::uint64_t hostFrameSequence = 0;
};

struct HostPresentationCompletion {
    std::uint64_t hostFrameSequence = 0;
};

// What a guest frame completed since the last take.
struct GuestFrameCompletions {
    std::uint64_t count = 0;
    std::uint64_t latestGuestFrame = 0; // counts up from 1 per realm; 0 when none
};

struct GuestPresentation {
    rhi::PresentedFrame frame;
    std::uint64_t guestFrameSequence = 0;
    // The DOM canvas the frame belongs to; 0 for the realm's one retained surface.
    std::uint64_t canvasIdentity = 0;
    dom_compositor::CanvasLayerAlpha alpha = dom_compositor::CanvasLayerAlpha::Opaque;
};

// Statistics and failure of one guest frame service.
struct GuestFrameServiceResult {
    FramePhaseStats stats;
    std::uint64_t guestServiceCount = 0;
    std::optional<VadiDadiFailure> failure;
};

class GuestHostFrameConsumer {
public:
    virtual ~GuestHostFrameConsumer() = default;
    virtual GuestFrameServiceResult serviceHostFrame(HostFrameContext context, std::vector<os::InputEvent>&& events) = 0;
    virtual GuestFrameCompletions takeGuestFrameCompletions() = 0;
    virtual std::optional<GuestPresentation> takeLatestCompletedGuestPresentation(HostPresentationOpportunity) = 0;
    // The guest list for this presentation (its build time in `buildMs`), or none.
    virtual std::shared_ptr<const dom_core::DisplayList> buildGuestDisplayListForHostPresentation(float& buildMs) = 0;
    [[nodiscard]] virtual bool hasHostPresentableChange() const = 0;
    virtual void requestTextRelayout() {}
    virtual void completeHostPresentation(HostPresentationCompletion) = 0;
};

struct HostClockedGuestFrameRequest {
    std::uint64_t hostFrameSequence = 0;
    bool animationFramesHeld = false;
    // The realm's first frame is on screen.
    bool firstFramePresented = false;
};

struct HostClockedGuestFrameResult {
    bool animationFrameRoundRan = false;
    FramePhaseStats stats;
    std::optional<VadiDadiFailure> failure;
};

class HostClockedGuestFrameDriver {
public:
    virtual ~HostClockedGuestFrameDriver() = default;
    virtual HostClockedGuestFrameResult runHostClockedGuestFrame(HostClockedGuestFrameRequest request) = 0;
};

struct HostClockedFrameModel {
    GuestHostFrameConsumer& consumer;
    HostClockedGuestFrameDriver& driver;
};

struct SelfClockedFrameModel {
    GuestHostFrameConsumer& consumer;
};

using GuestFrameModel = std::variant<HostClockedFrameModel, SelfClockedFrameModel>;

// The consumer of whichever model is held; a valueless variant throws std::bad_variant_access.
[[nodiscard]] GuestHostFrameConsumer& frameModelConsumer(GuestFrameModel& model);

// ---- startup ----

struct GuestStartupHooks {
    std::function<void()> onStartupSettled;
    std::function<void(std::string)> onStartupFailed;
    std::function<void()> onFirstPresentable;
    std::function<void()> onEntryStarting;
};

namespace detail {
// Hooks that reach `hooks` only while `currentEpoch` still answers `epoch`.
[[nodiscard]] GuestStartupHooks epochGuardedGuestStartupHooks(
    std::function<std::optional<GuestRealmEpoch>()> currentEpoch, GuestRealmEpoch epoch, GuestStartupHooks hooks);
} // namespace detail

// A script exception escaping realm creation or entry evaluation.
class GuestRealmProviderError : public std::runtime_error {
public:
    GuestRealmProviderError(const std::string& message, std::string category)
        : std::runtime_error(message), category(std::move(category)) {}
    std::string category;
};

// ---- records of the optional operations ----

struct LayeredPresentReceipt {
    std::uint64_t guestFrameSequence = 0;
    std::uint64_t inputSequence = 0;
    std::chrono::steady_clock::time_point presentedAt;
    double inputTimestampMs = 0.0;
};

struct HostDisplayEdge {
    std::uint64_t sequence = 0;
    double displayTime = 0.0; // seconds on the display clock
};

enum class HostDisplayEdgeResetReason : std::uint8_t {
    Unspecified = 0,
};

struct GuestGraphicsRecoveryPoll {
    std::string error;
    bool deviceLostAgain = false;
    bool restoredFrameReady = false;
    bool guestDeviceRequested = false;
    std::optional<rhi::PresentedFrame> presentedFrame;
};

struct GuestAnimationFrameHoldControl {
    std::uint64_t generation = 0;
    std::uint64_t token = 0; // 0 releases the hold
};

struct GuestAnimationFrameStepCompletion {
    std::uint64_t holdGeneration = 0;
    std::uint64_t holdToken = 0;
    std::uint64_t rounds = 0;
};

struct GuestFrameDemandHints {
    bool animationFramePending = false;
    bool realmLive = false;
    std::optional<std::chrono::steady_clock::time_point> nextTimerDeadline;
    bool readyCompletions = false;
    bool completionsOwedByGpu = false;
    // The realm is held on purpose (paused or reloading): no hints, and none are missing.
    bool held = false;
};

// One render pass's GPU timing, as the guest's WebGPU session measures it.
using PassGpuTiming = webgpu::GuestPassGpuTiming;

// The game's answer to a scene inspection or game-debug request, or why there is none.
struct GuestInspectionResult {
    std::optional<std::string> json;
    std::optional<std::string> error;
};

// A diagnostic evaluation's JSON answer, or its error; `withdrawSource` names a script source
// whose diagnostics the evaluation itself produced (a request that does not compile).
struct GuestDiagnosticEvaluation {
    std::optional<std::string> value;
    std::optional<std::string> error;
    std::optional<std::string> withdrawSource;
};

struct GuestTelemetrySnapshot {
    std::optional<std::array<std::uint64_t, 2>> youngCollector; // count, pause ms
    std::optional<std::array<std::uint64_t, 3>> fullCollector;  // count, pause ms, stall ms
    std::optional<std::uint64_t> heapBytes;
    std::optional<std::array<std::uint64_t, 18>> pipelinePreparation;
    std::optional<std::uint64_t> drawCalls;
    std::optional<std::array<std::uint64_t, 6>> renderCounters;
    std::optional<std::array<std::uint64_t, 6>> renderDeltas;
    std::optional<std::array<std::uint64_t, 2>> gpuMemory; // buffer, texture bytes
    std::optional<std::array<std::uint64_t, 4>> objects;   // live, high water, capacity, collected
    std::optional<float> latestFrameGpuMs;
};

struct ExecutableModuleMetric {
    std::string provider;
    std::string label;
    double value = 0.0;
};

struct GuestWorkerQueueTelemetry {
    struct Direction {
        std::uint32_t live = 0;
        std::uint32_t windowPeak = 0;
        std::uint32_t highWater = 0;
        std::uint32_t capacity = 0;
        std::uint64_t published = 0;
        std::uint64_t taken = 0;
        std::uint64_t refused = 0;
    };
    std::string id;
    std::string name;
    Direction parentToWorker;
    Direction workerToParent;
};

struct VadiDadiResourceSnapshot {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
};

struct GuestRawHover {
    bool present = false;
    std::uint64_t element = 0;
    double clientX = 0.0;
    double clientY = 0.0;
    bool inside = false;
};

// The realm's native input port as outside callers see it while it is open.
struct NativeInputPortDescriptor {
    std::shared_ptr<void> owner;
    std::uint64_t realmId = 0;
    std::uint64_t generation = 0;
    std::string name;
    std::function<bool(const os::InputEvent&)> deliver;
};

struct SystemMenuStatus {
    enum class Collider : std::uint8_t { Unavailable = 0, Off = 1, On = 2 };
    Collider colliderOverlay = Collider::Unavailable;
    bool colliderWaiting = false;
    bool colliderFailed = false;
    bool colliderTruncated = false;
    std::uint32_t colliderBodies = 0;
    std::uint32_t colliderCharacters = 0;
};

class ButtonGlyphSource;


// What the host hands the provider factory; moved, never copied.
struct GuestRealmProviderOptions {
    dom_core::ViewportState initialViewport;
    // Bytes of decoded images the DOM may hold; 0 leaves the provider's default (32 MiB).
    std::uint64_t decodedImageBudgetBytes = 0;
    std::uint32_t preferredMsaaSampleCount = 0;
    std::optional<std::string> deviceTier;
    std::function<std::optional<std::uint32_t>()> activeGamepadIndex;
    std::function<std::string_view()> activeInput;
    std::function<void(GuestRealmEpoch)> claimMenuButton;
    std::function<void(GuestRealmEpoch)> exitSession;
    std::shared_ptr<ButtonGlyphSource> buttonGlyphSource;
    GuestSettings guestSettings{};
    std::filesystem::path storageDirectory;
    std::filesystem::path webStorageDirectory;
    std::vector<std::filesystem::path> fontDirectories;
    std::function<std::optional<std::vector<unsigned char>>(std::string_view)> contentResolver;
    std::string guestLocationSearch;
    std::function<void()> webGlSessionCallback;
    bool perfHud = false;
    bool sessionPauseSupported = false;
    bool systemSuspensionSupported = false;
    bool graphicsRecovery = false;
    std::function<void(const GuestDiagnostic&)> onGuestDiagnostic;
    std::function<void(const GuestDiagnostic&)> onWorkerDiagnostic;
    std::function<void(GuestRealmEpoch, std::string_view, const webgpu::SessionDiagnostic&)> onGpuSessionDiagnostic;
    std::function<ColliderDebugFrame()> colliderDebugSource;
    // Channel artwork the host holds resident, by the 64 lowercase hexadecimal digits of its SHA-256;
    // nothing when it has none. Called from the DOM's image-decode thread.
    std::function<std::optional<std::vector<std::byte>>(std::string_view digest)> channelArtworkLookup;
    // What packaged fetch serves (the bundle and a mounted content folder); empty serves the bundle.
    std::shared_ptr<const bundle_loader::PackagedContentSource> contentSource;
    // Makes the output of each new audio context; empty uses the system output device.
    web_audio::WebAudioBackendFactory audioBackendFactory;
    // Handed to every executable module provider's host module.
    std::uint64_t executableModuleContext = 0;
    // Worker messages delivered per parent task; must not be 0.
    std::uint64_t workerMessagesPerTask = 64;
    std::filesystem::path passThroughPath;
    std::function<void(const dom_core::PointerLockRequest&, const dom_core::PointerLockPort&)> pointerLockRequests;
    // Called on the owner thread when the window-input layer ends a held lock (Escape), so the host
    // ends its pointer capture and tells the game; may be empty.
    std::function<void()> pointerLockReleased;
    std::function<void(const dom_core::ClipboardRequest&, const dom_core::ClipboardPort&)> clipboardRequests;
    bool domCoreOption = false;
    dom_core::CursorImageHandler applyGuestCursor;
    std::function<void(std::string_view)> applyGuestCursorKeyword;
    std::function<void()> resetCursorSession;
    std::function<void(bool, const dom_core::TextInputTraits&)> textInputRequest;
    std::function<void(const dom_core::TextInputEditMenuAnchor&)> requestTextInputEditMenu;
    std::function<std::optional<std::string>()> finishPhaseTrace;
    std::function<void()> reportHostIdentity;
    std::function<std::optional<float>()> gpuBusyMs;
    std::function<void()> passThroughCallback;
    // Host modules of this session only, registered after the factory's own.
    std::vector<std::shared_ptr<const js_runtime::HostModule>> sessionHostModules;
};

class GuestRealmProvider {
public:
    virtual ~GuestRealmProvider() = default;

    virtual GuestPreparationStatus startPreparation() = 0;
    virtual GuestPreparationStatus pollPreparation() = 0;
    virtual void serviceHostOperations(dom_compositor::DomCompositor&) {}
    virtual void serviceHostFrameGpuEvents() {}
    [[nodiscard]] virtual bool prepared() const = 0;
    virtual void createRealm(const dom_core::ViewportState& viewport) = 0;
    virtual void evaluateEntry(GuestStartupHooks hooks) = 0;
    virtual std::optional<VadiDadiFailure> takePendingFailure() { return std::nullopt; }
    virtual bool takeReloadRequest() { return false; }
    // Must not throw; calls `completed` exactly once before it returns.
    virtual void teardownRealm(GuestTeardownCause cause, std::function<void()> beforeTermination,
                               std::function<void()> completed) = 0;
    virtual bool commitHandoffPresentation(const std::function<bool()>& commit);
    [[nodiscard]] virtual bool layeredPresentationAvailable() const { return false; }
    virtual bool presentLayers(std::optional<rhi::PresentedFrame>&, const dom_core::DisplayList&,
                               std::span<const dom_core::DisplayItem>, dom_compositor::DomCompositor&) {
        return false;
    }
    virtual void endLayeredPresentation(std::optional<rhi::PresentedFrame>&) {}
    virtual std::optional<LayeredPresentReceipt> takeLayeredPresentReceipt() { return std::nullopt; }
    virtual void ordinarySurfacePresented() {}
    virtual void shutdown() = 0;
    // While the page idles: queues one collection of the realm's script heap, run by the realm
    // between its tasks (skipped if the page is busy by then, dropped if the realm goes first).
    virtual void collectIdleScriptHeap() {}
    [[nodiscard]] virtual bool realmLive() const = 0;
    [[nodiscard]] virtual js_runtime::RealmTerminationPort terminationPort() const { return {}; }
    [[nodiscard]] virtual std::optional<GuestRealmEpoch> epoch() const = 0;
    [[nodiscard]] virtual std::uint8_t hostDisplayEdgeAvailability() const { return 0; }
    virtual std::uint8_t offerHostDisplayEdge(HostDisplayEdge) { return 0; }
    virtual std::uint8_t resetHostDisplayEdges(HostDisplayEdgeResetReason) { return 0; }
    [[nodiscard]] virtual bool supportsSessionPause() const { return false; }
    virtual bool requestSessionPause(bool) { return false; }
    virtual os::Expected<void, std::string> setSystemSuspended(bool) { return {}; }
    // True once the guest released its device resources, false while work is outstanding.
    virtual os::Expected<bool, std::string> prepareGraphicsRecovery();
    virtual os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t deviceGeneration);
    virtual GuestGraphicsRecoveryPoll pollGraphicsRecovery();
    virtual os::Expected<void, std::string> completeGraphicsRecovery();
    [[nodiscard]] virtual std::uint8_t sessionPauseState() const { return 0; }
    virtual GuestFrameModel frameModel() = 0;
    virtual void runFrameDiagnosticProbe() = 0;
    virtual std::vector<PassGpuTiming> takePassGpuTimings() = 0;
    virtual void inspectScene(std::string_view request, std::function<void(GuestInspectionResult)> done) = 0;
    virtual void gameDebug(std::string_view request, std::function<void(GuestInspectionResult)> done) = 0;
    [[nodiscard]] virtual bool gpvPhaseTraceEnabled() const { return false; }
    virtual void gpvPhaseTraceFrameAdopted(std::uint64_t) {}
    virtual void gpvPhaseTraceFrameDropped(std::uint64_t) {}
    virtual void gpvPhaseTracePresentationCpu(std::uint64_t, double, double) {}
    virtual void gpvPhaseTraceSurfacePresent(std::uint64_t, double) {}
    virtual void gpvPhaseTraceDisplayLink(double, double, double) {}
    virtual void gpvPhaseTraceFramesPendingAtDump(std::uint64_t) {}
    virtual std::optional<std::string> finishGpvPhaseTrace() { return std::nullopt; }
    virtual void evaluateDiagnostic(std::string_view source, std::function<void(GuestDiagnosticEvaluation)> done) = 0;
    [[nodiscard]] virtual bool supportsExecutionBudgets() const = 0;
    virtual void setExecutionTimeout(std::chrono::milliseconds timeout) = 0;
    virtual void publishViewport(const dom_core::ViewportState& viewport) = 0;
    virtual void releaseInputOwnership() = 0;
    virtual void setPointerLocked(bool locked) = 0;
    virtual void publishDebugUx(bool enabled) = 0;
    virtual void setAnimationFrameHold(GuestAnimationFrameHoldControl control) = 0;
    virtual void grantAnimationFramePermits(GuestAnimationFrameHoldControl, std::uint64_t) {}
    virtual std::vector<GuestAnimationFrameStepCompletion> takeAnimationFrameStepCompletions() { return {}; }
    [[nodiscard]] virtual GuestFrameDemandHints frameDemandHints() const = 0;
    virtual GuestTelemetrySnapshot telemetrySnapshot() = 0;
    virtual void sampleWorkerQueueTelemetry(bool resetWindow, std::vector<GuestWorkerQueueTelemetry>& out) {
        (void)resetWindow;
        out.clear();
    }
    virtual void contributeResources(VadiDadiResourceSnapshot& snapshot) const = 0;
    [[nodiscard]] virtual GuestRawHover rawHover(int pointerId) const = 0;
    virtual const NativeInputPortDescriptor* nativeInputPort() = 0;
    virtual bool beginSamplingProfile() = 0;
    virtual void finishSamplingProfile(std::ostream& out) = 0;
    virtual void updateColliderOverlay(bool enabled) = 0;
    virtual void describeColliderOverlay(SystemMenuStatus& status, bool showColliders) const = 0;
    virtual std::vector<ExecutableModuleMetric> takeExecutableModuleMetrics() = 0;
};

// The text every unimplemented recovery step answers.
inline constexpr std::string_view kGraphicsRecoveryUnsupported = "Graphics recovery is unsupported by this provider";

} // namespace tovarin::game_host
