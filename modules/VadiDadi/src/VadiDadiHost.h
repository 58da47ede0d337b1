#pragma once

// The game host's implementation, shared by the game host's source files.

#include "FramePhaseSampling.h"
#include "VadiDadiImpl.h"

#include "tovarin/game_host/DisplayEdges.h"
#include "tovarin/game_host/GpvPhaseTrace.h"

#include "os/InjectedInput.h"
#include "rhi/CommandBuffer.h"
#include "rhi/RenderDevice.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tovarin::game_host {
namespace host_detail {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kOwnerThreadText = "VadiDadi operation must run on its owner thread";
inline constexpr std::size_t kShellItemBudget = 64;
inline constexpr std::size_t kBeaconItems = 14;
inline constexpr std::int64_t kLastContactId = 2147483647;

inline std::atomic<std::uint64_t> g_nextInstanceIdentity{1};
inline std::atomic<std::uint64_t> g_nextRestartRequestSerial{1};
inline std::atomic<std::uint64_t> g_nextHoldGeneration{2};
inline std::atomic<std::uint64_t> g_nextHoldToken{1};

// Seeded once from the wall clock and the system's random device, then counted up.
inline std::uint64_t nextSamplingProfileLaunchToken() {
    static std::atomic<std::uint64_t> counter = [] {
        const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
        std::random_device random;
        return (ms << 20) ^ (static_cast<std::uint64_t>(random()) & 0xFFFFFu);
    }();
    return counter.fetch_add(1);
}

inline double millisecondsSince(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1'000'000.0;
}

inline std::string bootMetric(const std::optional<double>& value) {
    return value ? fmt::format("{:.2f}", *value) : std::string("n/a");
}

inline std::string realmName(const bundle_loader::InstalledBundle& bundle) { return "game:" + bundle.manifest().id; }

[[noreturn]] inline void failInlineCompletionContract(std::string_view operation) {
    spdlog::critical("guest realm provider violated inline completion contract | operation={}", operation);
    std::abort();
}

struct ScopedTimer {
    float& target;
    Clock::time_point start = Clock::now();
    ~ScopedTimer() { target += static_cast<float>(millisecondsSince(start)); }
};

} // namespace host_detail
using namespace host_detail;


// ---- the host ----

struct VadiDadi::Impl {
    enum class RecoveryPhase : std::uint32_t { Idle = 0, Requested = 1, Released = 2, Attached = 3, RestoredComposed = 4 };

    // Identity and what the host runs.
    std::thread::id ownerThread = std::this_thread::get_id();
    std::uint64_t instanceIdentity = g_nextInstanceIdentity.fetch_add(1);
    rhi::GpuHost& gpuHost;
    rhi::RenderDevice& device;
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    bool startupPromiseGated = false;
    bool profileFour = false;
    VadiDadiOptions options;
    std::shared_ptr<PendingDiagnostics> pending = std::make_shared<PendingDiagnostics>();
    std::unique_ptr<dom_compositor::DomCompositor> compositor;
    std::optional<GuestRealmProviderOptions> pendingProviderOptions;
    std::unique_ptr<GuestRealmProvider> provider;

    // Suspension and graphics recovery.
    bool systemSuspended = false;
    std::optional<Clock::time_point> suspendedSince;
    bool deferredStart = false;
    RecoveryPhase recoveryPhase = RecoveryPhase::Idle;
    std::uint64_t recoveryGeneration = 0;
    bool restoredFrameReady = false;
    bool guestDeviceRequested = false;
    std::optional<std::string> stagedRecoveryFailure;
    std::uint32_t attachCount = 0;
    bool restoredContentSeen = false;
    std::optional<Clock::time_point> quiesceDeadline;
    std::optional<Clock::time_point> restoredDeadline;

    // Frame model and presentation.
    std::optional<GuestFrameModel> frameModel;
    std::shared_ptr<ProviderDisplayEdgePort> edgePort = std::make_shared<ProviderDisplayEdgePort>();
    dom_core::ViewportState viewport;
    bool documentHidden = false;

    // Input.
    std::vector<os::InputEvent> inputQueue;
    GuestContactOwner contacts;
    std::uint64_t injectedInputFrame = 0;
    std::uint64_t inputReleaseCount = 0;
    bool windowFocused = true;
    std::optional<Clock::time_point> lastInputActivity;
    std::optional<std::uint64_t> latestPresentedDomRevision;
    std::optional<std::uint64_t> activationBaseline;
    GamepadKeyboardMap gamepadKeys;
    InputActivityDetector activity;
    AnimationFrameHold hold;
    SystemMenu menu;

    // Host frame records.
    std::uint64_t hostFrameSequence = 0;
    bool servicedThisFrame = false;
    std::uint64_t unchangedFramesSkipped = 0;
    bool framePrepared = false;
    std::shared_ptr<const dom_core::DisplayList> preparedList;
    std::exception_ptr preparedException;
    bool shellItemsBuiltForPrepared = false;
    std::vector<dom_core::DisplayItem> shellItems;
    std::uint64_t beaconSequence = 0;
    bool chromeBudgetWarned = false;
    bool menuBudgetWarned = false;
    std::optional<std::string> failureNotice;
    bool failureScreenChanged = false;
    std::optional<HostRect> failureRestartButton;
    std::optional<std::uint64_t> lastComposedDomRevision;
    bool anyListComposed = false;
    std::uint64_t lastComposedMenuChange = 0;
    std::optional<GuestPresentation> adopted;
    std::uint64_t lastSeenGuestSequence = 0;
    std::optional<std::uint64_t> lastPresentedGuestSequence;
    std::optional<std::uint64_t> lastLayeredSequence;
    bool guestFrameConsumed = false;
    // When the realm was first seen settled: a canvas that has drawn nothing by the end of the
    // wait below no longer holds the game's first presentation back.
    mutable std::optional<Clock::time_point> startupSettledSeen;
    static constexpr std::chrono::milliseconds kFirstCanvasFrameWait{1000};
    std::optional<GuestFrameCompletions> lastCompletions;

    // Restart requests.
    bool menuRestartRequested = false;
    bool failureRestartRequested = false;
    bool suspensionRestartRequested = false;
    std::int32_t suspensionRestartBudget = 2;
    std::uint32_t suspensionRestartWait = 0;
    std::uint64_t restartSerial = 0;
    VadiDadiRestartRequestState restartRequest = VadiDadiRestartRequestState::None;
    bool restartFromGuestReload = false;
    std::optional<GuestRealmEpoch> restartRequestedEpoch;
    bool deferredTeardown = false;

    PresentSequenceAudit audit;
    std::optional<rhi::CompositorFrameLease> lease;
    std::optional<VadiDadiFailure> failure;
    VadiDadiState state = VadiDadiState::Installed;
    bool guestInputOpen = false;
    bool startupSettled = false;
    bool firstPresentable = false;
    bool bridgeReadyPending = false;
    std::optional<std::string> startupFailureText;
    std::optional<Clock::time_point> startupDeadline;
    bool realmRetiredNotified = true;

    BootTimeline timeline;
    std::string readyMilestone = "script-ready";
    std::string readyMetricKey = "scriptReadyElapsedMs";
    std::string readyMode = "ready";

    mutable std::optional<std::optional<GuestRealmEpoch>> lastUnavailableEpoch;
    FramePhaseSampler sampling;
    bool profileActive = false;
    std::uint64_t profileLaunchToken = 0;
    std::optional<Clock::time_point> gameplayDeadline;
    std::vector<GuestWorkerQueueTelemetry> workerTelemetry;

    Impl(rhi::GpuHost& host, rhi::RenderDevice& renderDevice, std::shared_ptr<const bundle_loader::InstalledBundle> b,
         VadiDadiOptions o)
        : gpuHost(host), device(renderDevice), bundle(std::move(b)), options(std::move(o)) {
        if (bundle) {
            const std::string& profile = bundle->manifest().capabilityProfile;
            startupPromiseGated = profile == "vor-uzaduzov-urezode/3" || profile == "vor-uzaduzov-urezode/4";
            profileFour = profile == "vor-uzaduzov-urezode/4";
        }
        if (options.takeCompositor) {
            compositor = options.takeCompositor();
        }
        if (!compositor) {
            // Its GPU objects are made beside the realm and the entry script, which need only its text.
            compositor = std::make_unique<dom_compositor::DomCompositor>(
                device, dom_compositor::DomCompositor::GpuObjectsOnThread{});
        }
        // The window's frames redraw only what changed since the frame before.
        compositor->setDamageTracking(true);
        viewport.devicePixelRatio = 1.0;
        viewport.rasterScale = 1.0;
        menu = SystemMenu(options.systemMenuOptions);
        if (!bundle) {
            throw std::invalid_argument("VadiDadi requires one installed bundle");
        }
        const bundle_loader::GameManifest& manifest = bundle->manifest();
        const bool declaresKeys = !manifest.gamepadKeyboardButtons.empty() ||
                                  manifest.gamepadKeyboardSticks[0] || manifest.gamepadKeyboardSticks[1];
        if (options.gamepadKeyboardEnabled && declaresKeys) {
            gamepadKeys.configure(manifest.gamepadKeyboardButtons, manifest.gamepadKeyboardSticks);
        }
        const GuestSettings& s = options.guestSettings;
        if (s[9] < 1 || s[10] < 1 || s[11] < 1 || s[12] < 1 || s[13] == 0) {
            throw std::invalid_argument("VadiDadi boot policy is invalid");
        }
        if (!options.fontDirectories.empty()) {
            std::size_t total = 0;
            for (const auto& directory : options.fontDirectories) {
                const std::size_t fonts = compositor->registerFontDirectory(directory);
                total += fonts;
                spdlog::info("game host fonts | directory={} fonts={}", directory.string(), fonts);
            }
            if (total == 0) {
                spdlog::warn("game host fonts | no fonts registered from any directory, text will be blank");
            }
            compositor->setConsoleGenericFontFamilies();
        }
        viewport = options.initialViewport;
        pendingProviderOptions = buildProviderOptions();
    }

    GuestRealmProviderOptions buildProviderOptions() {
        GuestRealmProviderOptions p;
        p.initialViewport = options.initialViewport;
        p.decodedImageBudgetBytes = options.decodedImageBudgetBytes;
        p.preferredMsaaSampleCount = options.preferredMsaaSampleCount;
        p.deviceTier = options.deviceTier;
        p.activeGamepadIndex = std::move(options.activeGamepadIndex);
        p.activeInput = std::move(options.activeInput);
        p.claimMenuButton = std::move(options.claimMenuButton);
        p.exitSession = std::move(options.exitSession);
        p.buttonGlyphSource = std::move(options.buttonGlyphSource);
        p.guestSettings = options.guestSettings;
        p.storageDirectory = std::move(options.storageDirectory);
        p.webStorageDirectory = std::move(options.webStorageDirectory);
        p.fontDirectories = options.fontDirectories;
        p.contentResolver = std::move(options.contentResolver);
        p.guestLocationSearch = std::move(options.guestLocationSearch);
        p.webGlSessionCallback = std::move(options.webGlSessionCallback);
        p.perfHud = options.systemMenuOptions.performanceHudAvailable;
        p.sessionPauseSupported = options.sessionPauseSupported;
        p.systemSuspensionSupported = options.systemSuspensionSupported;
        p.graphicsRecovery = options.graphicsRecoverySupported;
        const std::shared_ptr<PendingDiagnostics> store = pending;
        p.onGuestDiagnostic = [store, observer = options.onGuestDiagnosticObserved](const GuestDiagnostic& diagnostic) {
            if (observer) {
                try {
                    observer(diagnostic);
                } catch (...) {
                }
            }
            const std::lock_guard lock(store->mutex);
            store->guest.push_back(diagnostic);
        };
        p.onWorkerDiagnostic = [observer = options.onGuestDiagnosticObserved](const GuestDiagnostic& diagnostic) {
            if (observer) {
                try {
                    observer(diagnostic);
                } catch (...) {
                }
            }
        };
        p.onGpuSessionDiagnostic = [store, observer = options.onGpuSessionDiagnosticObserved](
                                       GuestRealmEpoch epoch, std::string_view realm,
                                       const webgpu::SessionDiagnostic& diagnostic) {
            if (observer) {
                try {
                    observer(epoch, realm, diagnostic);
                } catch (...) {
                }
            }
            const std::lock_guard lock(store->mutex);
            store->gpu.push_back(PendingDiagnostics::Gpu{epoch, diagnostic});
        };
        p.colliderDebugSource = std::move(options.colliderDebugSource);
        p.channelArtworkLookup = std::move(options.channelArtworkLookup);
        p.contentSource = std::move(options.packagedContentState);
        p.audioBackendFactory = std::move(options.audioBackendFactory);
        p.executableModuleContext = options.passThroughValue;
        p.passThroughPath = std::move(options.passThroughPath);
        p.pointerLockRequests = std::move(options.pointerLockRequests);
        p.pointerLockReleased = std::move(options.pointerLockReleased);
        p.clipboardRequests = std::move(options.clipboardRequests);
        p.domCoreOption = options.domCoreOption;
        p.applyGuestCursor = std::move(options.applyGuestCursor);
        p.applyGuestCursorKeyword = std::move(options.applyGuestCursorKeyword);
        p.resetCursorSession = std::move(options.resetCursorSession);
        p.textInputRequest = std::move(options.textInputRequest);
        p.requestTextInputEditMenu = std::move(options.requestTextInputEditMenu);
        p.finishPhaseTrace = [this]() -> std::optional<std::string> {
            requireOwnerThread();
            if (!provider) {
                return std::nullopt;
            }
            provider->gpvPhaseTraceFramesPendingAtDump(adopted ? 1 : 0);
            return provider->finishGpvPhaseTrace();
        };
        if (options.onHostIdentity) {
            p.reportHostIdentity = [callback = options.onHostIdentity, identity = instanceIdentity] { callback(identity); };
        }
        p.gpuBusyMs = [this] { return sampling.latestGpuBusyMs(); };
        p.passThroughCallback = options.passThroughCallback;
        return p;
    }

    void requireOwnerThread() const {
        if (std::this_thread::get_id() != ownerThread) {
            throw std::logic_error(kOwnerThreadText);
        }
    }

    [[nodiscard]] bool booting() const { return state == VadiDadiState::Booting; }
    [[nodiscard]] bool active() const { return state == VadiDadiState::Booting || state == VadiDadiState::Running; }
    [[nodiscard]] bool realmLive() const { return provider && provider->realmLive(); }
    [[nodiscard]] std::optional<GuestRealmEpoch> epoch() const {
        return provider ? provider->epoch() : std::nullopt;
    }
    [[nodiscard]] bool recoveryIdle() const { return recoveryPhase == RecoveryPhase::Idle; }
    [[nodiscard]] bool recoveryBlocksPresentation() const {
        return stagedRecoveryFailure || recoveryPhase == RecoveryPhase::Requested ||
               recoveryPhase == RecoveryPhase::Released ||
               (recoveryPhase == RecoveryPhase::Attached && !restoredFrameReady);
    }
    [[nodiscard]] bool recoveryAllowsPresentation() const {
        return !stagedRecoveryFailure &&
               (recoveryPhase == RecoveryPhase::Idle || recoveryPhase == RecoveryPhase::RestoredComposed ||
                (recoveryPhase == RecoveryPhase::Attached && restoredFrameReady));
    }
    [[nodiscard]] bool hostFrameBusy() const { return lease.has_value() || adopted.has_value(); }

    // ---- boot timeline ----

    void markScriptReady() {
        if (!timeline.open || timeline.scriptReadyMs) {
            return;
        }
        timeline.scriptReadyMs = millisecondsSince(timeline.startedAt);
        spdlog::info("game host boot | transition={} elapsedMs={:.2f}", readyMilestone, *timeline.scriptReadyMs);
    }
    void markWarmUpReady() {
        if (!timeline.open || timeline.warmUpReadyMs) {
            return;
        }
        timeline.warmUpReadyMs = millisecondsSince(timeline.startedAt);
        spdlog::info("game host boot | transition=warm-up-ready elapsedMs={:.2f}", *timeline.warmUpReadyMs);
    }
    void markBridgeReady() {
        if (!timeline.open || timeline.bridgeReadyMs) {
            return;
        }
        timeline.bridgeReadyMs = millisecondsSince(timeline.startedAt);
        spdlog::info("game host boot | transition=bridge-ready elapsedMs={:.2f}", *timeline.bridgeReadyMs);
    }
    void recordBootstrapStartCall(Clock::time_point start, const std::optional<std::string>& mode) {
        if (!timeline.open) {
            return;
        }
        timeline.bootstrapStartCallMs = millisecondsSince(start);
        timeline.bootstrapMode = mode;
        if (timeline.bootstrapMode) {
            spdlog::info("game host boot | transition=bootstrap-started mode={} callMs={:.2f}", *timeline.bootstrapMode,
                         *timeline.bootstrapStartCallMs);
        }
    }
    void openTimeline(std::optional<std::string> restartedAfter) {
        timeline = BootTimeline{};
        timeline.open = true;
        timeline.startedAt = Clock::now();
        timeline.restartedAfter = std::move(restartedAfter);
        spdlog::info("game host boot | transition=preparing realm={}", realmName(*bundle));
    }

    void emitBootSummary(std::string_view outcome, std::string_view failureStage) {
        if (!timeline.open || timeline.summaryEmitted) {
            return;
        }
        timeline.summaryEmitted = true;
        const auto& t = timeline;
        spdlog::info("game host boot | summary outcome={} failureStage={} restartedAfter={} realm={} generation={} "
                     "bootstrapMode={} bootstrapStartCallMs={} {}={} warmUpReadyElapsedMs={} prepareWallMs={} "
                     "realmCreateAndModulesMs={} entryEvaluateMs={} bridgeReadyElapsedMs={} "
                     "postEvaluateToFirstPresentableMs={} totalMs={}",
                     outcome, failureStage, t.restartedAfter.value_or("none"),
                     t.epoch ? std::to_string(t.epoch->realmId) : std::string("n/a"),
                     t.epoch ? std::to_string(t.epoch->generation) : std::string("n/a"),
                     t.bootstrapMode.value_or("n/a"), bootMetric(t.bootstrapStartCallMs), readyMetricKey,
                     bootMetric(t.scriptReadyMs), bootMetric(t.warmUpReadyMs), bootMetric(t.preparationWallMs),
                     bootMetric(t.realmCreationMs), bootMetric(t.entryEvaluationMs), bootMetric(t.bridgeReadyMs),
                     bootMetric(t.postEvaluateToFirstPresentableMs), bootMetric(t.totalMs));
    }

    // ---- sampling profiles ----

    void beginSamplingProfile() {
        if (!options.samplingProfile || options.samplingProfile->profileDirectory.empty() || !realmLive()) {
            return;
        }
        profileActive = provider->beginSamplingProfile();
        if (profileActive) {
            profileLaunchToken = nextSamplingProfileLaunchToken();
        }
    }

    void finishSamplingProfile(std::string_view reason) {
        if (!profileActive || !realmLive()) {
            return;
        }
        profileActive = false;
        std::string name = realmName(*bundle);
        std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '#' || c == '/' || c == ':'; },
                        '-');
        name += fmt::format("-{}-{}.cpuprofile", profileLaunchToken, reason);
        const std::filesystem::path directory = options.samplingProfile->profileDirectory;
        const std::filesystem::path finalPath = directory / name;
        std::filesystem::path temporary = finalPath;
        temporary += ".tmp";
        std::error_code error;
        std::filesystem::create_directories(finalPath.parent_path(), error);
        std::ofstream out;
        if (error) {
            spdlog::warn("Sampling profile directory unavailable | path={} error={}", directory.string(),
                         error.message());
        } else {
            out.open(temporary, std::ios::binary | std::ios::trunc);
            if (!out.is_open()) {
                spdlog::warn("Sampling profile file unavailable | path={}", temporary.string());
            }
        }
        provider->finishSamplingProfile(out);
        if (!out.is_open()) {
            return;
        }
        out.flush();
        std::string failureText;
        if (!out.good() || out.tellp() < 1) {
            failureText = "serialization failed";
            out.close();
        } else {
            out.close();
            std::filesystem::rename(temporary, finalPath, error);
            if (error) {
                failureText = error.message();
            }
        }
        if (!failureText.empty()) {
            spdlog::warn("Sampling profile publish failed | path={} error={}", finalPath.string(), failureText);
            std::filesystem::remove(temporary, error);
        }
    }

    // ---- lifecycle ----

    void applyStatus(const GuestPreparationStatus& status, std::optional<Clock::time_point> startCall) {
        readyMilestone = status.readyMilestone;
        readyMetricKey = status.readyMetricKey;
        if (status.scriptReady && status.bootstrapMode) {
            readyMode = *status.bootstrapMode;
        }
        if (startCall) {
            recordBootstrapStartCall(*startCall, status.bootstrapMode);
        }
        if (status.scriptReady) {
            markScriptReady();
        }
        if (status.warmUpReady) {
            markWarmUpReady();
        }
    }

    template <typename Step>
    void guardedPreparation(Step&& step, bool* startCalled, Clock::time_point* startCallAt) {
        const auto failWith = [&](std::string message) {
            if (startCalled && *startCalled && timeline.open && !timeline.bootstrapStartCallMs) {
                recordBootstrapStartCall(*startCallAt, std::nullopt);
            }
            fail(VadiDadiFailure{VadiDadiFailureStage::Preparation, std::move(message), {}, {}, {}});
        };
        try {
            step();
        } catch (const std::exception& error) {
            failWith(error.what());
        } catch (...) {
            failWith("Game host preparation failed");
        }
    }

    void start() {
        requireOwnerThread();
        if (state != VadiDadiState::Installed) {
            throw std::logic_error("VadiDadi can start only once from Installed");
        }
        if (systemSuspended) {
            deferredStart = true;
            return;
        }
        compositor->reset();
        state = VadiDadiState::Preparing;
        openTimeline(std::nullopt);
        bool startCalled = false;
        Clock::time_point startCallAt{};
        guardedPreparation(
            [&] {
                if (!options.providerFactory) {
                    throw std::invalid_argument("VadiDadi requires a guest realm provider factory");
                }
                GuestRealmProviderOptions providerOptions = std::move(*pendingProviderOptions);
                pendingProviderOptions.reset();
                provider = options.providerFactory(gpuHost, device, *compositor, bundle, std::move(providerOptions));
                if (!provider) {
                    throw std::invalid_argument("Guest realm provider factory returned no provider");
                }
                frameModel.emplace(provider->frameModel());
                startCallAt = Clock::now();
                startCalled = true;
                const GuestPreparationStatus status = provider->startPreparation();
                applyStatus(status, startCallAt);
                if (status.failure) {
                    fail(*status.failure);
                    return;
                }
                if (provider->prepared()) {
                    bootRealm();
                }
            },
            &startCalled, &startCallAt);
        // A failure to make them fails the start as the compositor's construction would.
        compositor->awaitGpuObjects();
    }

    void advancePreparation() {
        guardedPreparation(
            [&] {
                const GuestPreparationStatus status = provider->pollPreparation();
                applyStatus(status, std::nullopt);
                if (status.failure) {
                    fail(*status.failure);
                    return;
                }
                if (provider->prepared()) {
                    bootRealm();
                }
            },
            nullptr, nullptr);
    }

    dom_core::ViewportState publishedViewport() const {
        dom_core::ViewportState copy = viewport;
        copy.visibility = documentHidden ? dom_core::ViewportVisibility::Hidden : dom_core::ViewportVisibility::Visible;
        if (menu.ipadScreenshots) {
            copy.safeAreaInsets.right += viewport.width * 0.04;
            copy.safeAreaInsets.left += viewport.width * 0.04;
        }
        return copy;
    }

    void publishViewportToGuest() {
        if (provider) {
            provider->publishViewport(publishedViewport());
        }
    }

    void resetRealmRecords() {
        audit.reset();
        adopted.reset();
        lastSeenGuestSequence = 0;
        lastPresentedGuestSequence.reset();
        lastLayeredSequence.reset();
        guestFrameConsumed = false;
        startupSettledSeen.reset();
        anyListComposed = false;
        lastComposedDomRevision.reset();
        startupSettled = false;
        firstPresentable = false;
        bridgeReadyPending = false;
        startupFailureText.reset();
        startupDeadline.reset();
    }

    void bootRealm();

    std::optional<VadiDadiFailure> checkStartupProgress() {
        if (state != VadiDadiState::Booting) {
            return std::nullopt;
        }
        if (startupFailureText) {
            std::string text = std::move(*startupFailureText);
            startupFailureText.reset();
            std::optional<std::string> category;
            if (text == "guest startup timed out") {
                category = "startup-deadline";
            }
            return VadiDadiFailure{VadiDadiFailureStage::Boot, std::move(text), std::move(category), {}, epoch()};
        }
        if (startupPromiseGated && startupDeadline && *startupDeadline < Clock::now()) {
            startupDeadline.reset();
            return VadiDadiFailure{
                VadiDadiFailureStage::Boot,
                fmt::format("Game bundle startup did not complete within {} ms: {}", options.guestSettings[12],
                            startupSettled ? "the startup promise settled but no frame became presentable"
                                           : "the startup promise never settled"),
                std::string("startup-deadline"),
                {},
                epoch()};
        }
        return std::nullopt;
    }

    std::optional<VadiDadiFailure> advanceStartup(bool& enteredRunning) {
        enteredRunning = false;
        const bool bridge = bridgeReadyPending;
        bridgeReadyPending = false;
        if (bridge && timeline.open && !timeline.bridgeReadyMs) {
            markBridgeReady();
            if (options.onBridgeReady) {
                options.onBridgeReady();
            }
        }
        if (auto failed = checkStartupProgress()) {
            return failed;
        }
        if (state == VadiDadiState::Booting && startupSettled && firstPresentable) {
            auto result = enterRunning();
            enteredRunning = !result.has_value();
            return result;
        }
        return std::nullopt;
    }

    std::optional<VadiDadiFailure> enterRunning() {
        try {
            if (provider->supportsExecutionBudgets()) {
                provider->setExecutionTimeout(std::chrono::milliseconds(options.guestSettings[10]));
            }
            sampling.setBaseline(provider->telemetrySnapshot());
            (void)provider->takeExecutableModuleMetrics();
            state = VadiDadiState::Running;
            suspensionRestartBudget = 2;
            startupDeadline.reset();
            if (timeline.open && !timeline.summaryEmitted) {
                if (timeline.entryEvaluatedAt) {
                    timeline.postEvaluateToFirstPresentableMs = millisecondsSince(*timeline.entryEvaluatedAt);
                }
                timeline.totalMs = millisecondsSince(timeline.startedAt);
                spdlog::info("game host boot | transition=running elapsedMs={:.2f}", *timeline.totalMs);
                emitBootSummary("running", "none");
            }
            finishSamplingProfile("boot");
            if (options.samplingProfile && options.samplingProfile->gameplayProfileMs > 0) {
                beginSamplingProfile();
                if (profileActive) {
                    gameplayDeadline = Clock::now() + std::chrono::milliseconds(options.samplingProfile->gameplayProfileMs);
                }
            }
        } catch (const std::exception& error) {
            return VadiDadiFailure{VadiDadiFailureStage::Runtime, error.what(), {}, {}, {}};
        }
        return std::nullopt;
    }

    void closeGuestInput() {
        guestInputOpen = false;
        inputQueue.clear();
    }

    void dropPrepared() {
        framePrepared = false;
        preparedList.reset();
        preparedException = nullptr;
        shellItemsBuiltForPrepared = false;
    }

    void dropAdopted() {
        if (adopted) {
            provider->gpvPhaseTraceFrameDropped(adopted->guestFrameSequence);
            adopted.reset();
        }
    }

    void teardownRealm(GuestTeardownCause cause) {
        preparedException = nullptr;
        edgePort->detach();
        closeGuestInput();
        contacts.contacts.clear();
        gamepadKeys.reset();
        lastInputActivity.reset();
        activity.reset();
        startupSettled = false;
        startupSettledSeen.reset();
        firstPresentable = false;
        bridgeReadyPending = false;
        startupFailureText.reset();
        startupDeadline.reset();
        menuRestartRequested = false;
        failureRestartRequested = false;
        suspensionRestartRequested = false;
        hold.resetForRealm();
        menu.reset();
        lastComposedMenuChange = menu.changeCount;
        activationBaseline.reset();
        if (provider) {
            dropAdopted();
        }
        adopted.reset();
        compositor->releaseGuestResources();
        if (!provider) {
            return;
        }
        int completions = 0;
        provider->teardownRealm(
            cause,
            [this] {
                if (!realmRetiredNotified) {
                    realmRetiredNotified = true;
                    if (options.onRealmRetired) {
                        try {
                            options.onRealmRetired();
                        } catch (...) {
                        }
                    }
                }
            },
            [&completions] {
                if (++completions > 1) {
                    failInlineCompletionContract("teardownRealm");
                }
            });
        if (completions != 1) {
            failInlineCompletionContract("teardownRealm");
        }
    }

    void stopSequence(GuestTeardownCause cause) {
        state = VadiDadiState::Stopping;
        resetRecoveryToIdle();
        stagedRecoveryFailure.reset();
        systemSuspended = false;
        deferredStart = false;
        edgePort->detach();
        closeGuestInput();
        if (options.onStop) {
            try {
                options.onStop();
            } catch (...) {
            }
        }
        if (lease) {
            (void)lease->release();
            lease.reset();
        }
        deferredTeardown = false;
        teardownRealm(cause);
        compositor->reset();
        if (provider) {
            provider->shutdown();
        }
        discardDiagnostics();
        state = VadiDadiState::Stopped;
    }

    // ---- graphics recovery ----

    void resetRecoveryToIdle() {
        restoredContentSeen = false;
        ++recoveryGeneration;
        recoveryPhase = RecoveryPhase::Idle;
        restoredFrameReady = false;
        guestDeviceRequested = false;
        quiesceDeadline.reset();
        restoredDeadline.reset();
        attachCount = 0;
    }

    void stageGraphicsRecoveryFailure(std::string message) {
        if (!stagedRecoveryFailure) {
            stagedRecoveryFailure = std::move(message);
        }
        if (lease) {
            (void)lease->release();
            lease.reset();
        }
        teardownRealm(GuestTeardownCause{"Graphics recovery failed", "graphics-recovery-failed", "game-host", 3});
        discardDiagnostics();
    }

    os::Expected<bool, std::string> prepareGraphicsRecovery() {
        if (!options.graphicsRecoverySupported || !provider) {
            return os::Unexpected(std::string("Guest provider does not support graphics recovery"));
        }
        if (recoveryPhase == RecoveryPhase::Released) {
            return true;
        }
        dropPrepared();
        recoveryPhase = RecoveryPhase::Requested;
        releaseInputOwnership();
        bool release = false;
        if (!systemSuspended) {
            const Clock::time_point now = Clock::now();
            if (!quiesceDeadline) {
                quiesceDeadline = now + std::chrono::seconds(20);
            } else if (now >= *quiesceDeadline) {
                stageGraphicsRecoveryFailure("Guest graphics recovery did not quiesce within 20 seconds");
                release = true;
            }
        }
        if (!release && attachCount > 2) {
            stageGraphicsRecoveryFailure("Graphics device was lost repeatedly during recovery");
            release = true;
        }
        if (!release) {
            auto prepared = provider->prepareGraphicsRecovery();
            if (!prepared.has_value()) {
                stageGraphicsRecoveryFailure(prepared.error());
            } else if (!*prepared) {
                return false; // still quiescing; asked again on a later frame
            }
        }
        dropAdopted();
        if (lease) {
            (void)lease->release();
            lease.reset();
        }
        compositor->releaseGpuResources();
        restoredFrameReady = false;
        guestDeviceRequested = false;
        recoveryPhase = RecoveryPhase::Released;
        return true;
    }

    os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t deviceGeneration) {
        if (recoveryPhase != RecoveryPhase::Released) {
            return os::Unexpected(std::string("Guest graphics resources were not released before device attachment"));
        }
        ++recoveryGeneration;
        quiesceDeadline.reset();
        compositor->attachGpuDevice();
        if (stagedRecoveryFailure) {
            resetRecoveryToIdle();
            return {};
        }
        ++attachCount;
        if (!restoredDeadline) {
            restoredDeadline = Clock::now() + std::chrono::seconds(30);
            if (systemSuspended) {
                suspendedSince = Clock::now();
            }
        }
        auto attached = provider ? provider->attachGraphicsDevice(deviceGeneration)
                                 : os::Expected<void, std::string>(os::Unexpected(std::string(kGraphicsRecoveryUnsupported)));
        if (!attached.has_value()) {
            stageGraphicsRecoveryFailure(attached.error());
            resetRecoveryToIdle();
            return {};
        }
        if (realmLive()) {
            recoveryPhase = RecoveryPhase::Attached;
            return {};
        }
        auto completed = provider->completeGraphicsRecovery();
        if (!completed.has_value()) {
            stageGraphicsRecoveryFailure(completed.error());
        }
        resetRecoveryToIdle();
        return {};
    }

    // Steps 2 and 3 of a serviced frame while a recovery runs.
    void serviceRecovery() {
        if (!systemSuspended) {
            if (restoredDeadline && Clock::now() >= *restoredDeadline) {
                stageGraphicsRecoveryFailure("Graphics recovery did not present a restored frame within 30 seconds");
                recoveryPhase = RecoveryPhase::Idle;
                return;
            }
            if (recoveryPhase == RecoveryPhase::Attached || recoveryPhase == RecoveryPhase::RestoredComposed) {
                GuestGraphicsRecoveryPoll poll = provider->pollGraphicsRecovery();
                if (poll.deviceLostAgain) {
                    recoveryPhase = RecoveryPhase::Requested;
                    restoredFrameReady = false;
                    guestDeviceRequested = false;
                } else if (!poll.error.empty()) {
                    stageGraphicsRecoveryFailure(poll.error);
                    recoveryPhase = RecoveryPhase::Idle;
                    return;
                } else {
                    restoredFrameReady = poll.restoredFrameReady;
                    guestDeviceRequested = poll.guestDeviceRequested;
                    if (poll.presentedFrame) {
                        adopted = GuestPresentation{std::move(*poll.presentedFrame), 0};
                        adopted->guestFrameSequence = adopted->frame.guestFrameSequence();
                    }
                }
            }
        }
        if (recoveryPhase != RecoveryPhase::Idle) {
            if (auto found = terminalDiagnostic()) {
                stageGraphicsRecoveryFailure(found->message);
                if (recoveryPhase != RecoveryPhase::Requested && recoveryPhase != RecoveryPhase::Released) {
                    recoveryPhase = RecoveryPhase::Idle;
                }
            }
        }
    }

    // ---- diagnostics ----

    void discardDiagnostics() {
        const std::lock_guard lock(pending->mutex);
        pending->guest.clear();
        pending->gpu.clear();
    }

    void withdrawDiagnosticsFrom(std::string_view source) { pending->withdrawFrom(source); }

    std::optional<VadiDadiFailure> terminalDiagnostic() {
        std::vector<GuestDiagnostic> guest;
        std::vector<PendingDiagnostics::Gpu> gpu;
        {
            const std::lock_guard lock(pending->mutex);
            guest.swap(pending->guest);
            gpu.swap(pending->gpu);
        }
        if (guest.empty() && gpu.empty()) {
            return std::nullopt;
        }
        const std::optional<GuestRealmEpoch> current = epoch();
        for (const PendingDiagnostics::Gpu& record : gpu) {
            if (!current || *current != record.epoch) {
                continue;
            }
            const webgpu::SessionDiagnostic& d = record.diagnostic;
            std::optional<VadiDadiFailureStage> stage;
            switch (d.kind) {
            case webgpu::SessionDiagnosticKind::Teardown:
            // A GPU error the game did not catch is its own to hear (an event on its device) and is
            // logged by the console router; the game goes on, as in a browser.
            case webgpu::SessionDiagnosticKind::Validation:
            case webgpu::SessionDiagnosticKind::UncapturedError:
                continue;
            case webgpu::SessionDiagnosticKind::DeviceLost:
                // A device the game destroyed, or whose work the game made outlive the deadline,
                // is the game's to hear (its device's lost promise); the game goes on.
                if (d.lostReason == webgpu::kDeviceLossReasonDestroyed || d.pageWorkPastDeadline) {
                    continue;
                }
                if (options.graphicsRecoverySupported) {
                    spdlog::warn("Guest GPU device lost: {}", d.message);
                    if (recoveryPhase == RecoveryPhase::Idle) {
                        recoveryPhase = RecoveryPhase::Requested;
                    }
                    continue;
                }
                stage = booting() ? VadiDadiFailureStage::Boot : VadiDadiFailureStage::Runtime;
                break;
            case webgpu::SessionDiagnosticKind::PresentationTransport:
                stage = VadiDadiFailureStage::Presentation;
                break;
            default:
                stage = booting() ? VadiDadiFailureStage::Boot : VadiDadiFailureStage::Runtime;
                break;
            }
            return VadiDadiFailure{*stage, d.message, std::nullopt, d, record.epoch};
        }
        for (const GuestDiagnostic& d : guest) {
            if (d.epoch && (!current || *current != *d.epoch)) {
                continue;
            }
            if (d.severity != 3 || d.continues || d.category == "console" || d.category == "realm-termination") {
                continue;
            }
            VadiDadiFailureStage stage = booting() ? VadiDadiFailureStage::Boot : VadiDadiFailureStage::Runtime;
            if (d.category == "host-module-installation") {
                stage = VadiDadiFailureStage::ModuleInstallation;
            } else if (d.category == "compilation") {
                stage = VadiDadiFailureStage::Preparation;
            }
            return VadiDadiFailure{stage, d.message, d.category, std::nullopt, d.epoch ? d.epoch : current};
        }
        return std::nullopt;
    }

    // ---- failure and restart ----

    void fail(VadiDadiFailure failed) { handleTerminalFailure(std::move(failed)); }

    void handleTerminalFailure(VadiDadiFailure failed) {
        if (!failure && failed.category && *failed.category == "background-suspension" &&
            suspensionRestartBudget > 0 &&
            (active() || state == VadiDadiState::Failed) && provider && provider->prepared()) {
            if (suspensionRestartRequested) {
                return;
            }
            suspensionRestartRequested = true;
            --suspensionRestartBudget;
            dropAdopted();
            suspensionRestartWait = 0;
            spdlog::warn("Game host restarting after suspension | stage={} message={}", failureStageName(failed.stage),
                         failed.message);
            return;
        }
        spdlog::error("Game host terminal failure | stage={} message={}", failureStageName(failed.stage),
                      failed.message);
        if (failure) {
            return;
        }
        if (bridgeReadyPending && timeline.open && !timeline.bridgeReadyMs) {
            bridgeReadyPending = false;
            markBridgeReady();
            if (options.onBridgeReady) {
                options.onBridgeReady();
            }
        }
        if (provider) {
            dropAdopted();
        }
        failure = std::move(failed);
        failureNotice.reset();
        failureRestartButton.reset();
        state = VadiDadiState::Failed;
        edgePort->detach();
        failureScreenChanged = true;
        closeGuestInput();
        activity.reset();
        lastInputActivity.reset();
        if (timeline.open && !timeline.summaryEmitted) {
            spdlog::info("game host boot | transition=failed stage={} elapsedMs={:.2f}",
                         failureStageName(failure->stage), millisecondsSince(timeline.startedAt));
            emitBootSummary("failed", failureStageName(failure->stage));
        }
        finishSamplingProfile("failed");
        if (lease) {
            deferredTeardown = true;
        } else {
            teardownRealm(GuestTeardownCause{"Game host failed", "host-failure", "game-host", 3});
        }
        if (options.onFailure) {
            try {
                options.onFailure(*failure);
            } catch (...) {
            }
        }
    }

    std::optional<VadiDadiRestartBlocker> eligibility() const {
        if (!active() && state != VadiDadiState::Failed) {
            return VadiDadiRestartBlocker::InvalidState;
        }
        if (!provider || !provider->prepared()) {
            return VadiDadiRestartBlocker::PreparationIncomplete;
        }
        if (restartRequest == VadiDadiRestartRequestState::Pending || menuRestartRequested ||
            failureRestartRequested || suspensionRestartRequested) {
            return VadiDadiRestartBlocker::RestartPending;
        }
        return std::nullopt;
    }

    VadiDadiRestartStatus restartStatus() const {
        return VadiDadiRestartStatus{restartSerial, restartRequest, state, epoch(), restartRequestedEpoch};
    }

    VadiDadiRestartAttempt tryRestart(bool guestReload) {
        VadiDadiRestartAttempt attempt;
        attempt.blocker = eligibility();
        if (!attempt.blocker) {
            restartSerial = g_nextRestartRequestSerial.fetch_add(1);
            restartRequestedEpoch = epoch();
            restartFromGuestReload = guestReload;
            restartRequest = VadiDadiRestartRequestState::Pending;
        }
        attempt.status = restartStatus();
        return attempt;
    }

    void restart(GuestTeardownCause cause) {
        if (!active() && state != VadiDadiState::Failed) {
            throw std::logic_error("VadiDadi cannot restart from its current state");
        }
        if (!provider || !provider->prepared()) {
            throw std::logic_error("VadiDadi cannot restart before preparation is complete");
        }
        if (hostFrameBusy()) {
            throw std::logic_error("VadiDadi cannot restart before its host frame completes");
        }
        closeGuestInput();
        resetRecoveryToIdle();
        stagedRecoveryFailure.reset();
        teardownRealm(cause);
        failure.reset();
        failureNotice.reset();
        failureRestartButton.reset();
        failureScreenChanged = false;
        discardDiagnostics();
        dropPrepared();
        state = VadiDadiState::Preparing;
        openTimeline(std::string(cause.code));
        timeline.bootstrapStartCallMs = 0.0;
        timeline.bootstrapMode = readyMode;
        spdlog::info("game host boot | transition=bootstrap-started mode={} callMs=0.00", readyMode);
        markScriptReady();
        markWarmUpReady();
        bootRealm();
    }

    void consumeRestartRequests() {
        if (provider && provider->takeReloadRequest() && active()) {
            (void)tryRestart(true);
        }
        if (restartRequest == VadiDadiRestartRequestState::Pending) {
            if ((!active() && state != VadiDadiState::Failed) ||
                (restartFromGuestReload && state == VadiDadiState::Failed)) {
                restartRequest = VadiDadiRestartRequestState::Dropped;
                menuRestartRequested = false;
            } else if (!hostFrameBusy()) {
                spdlog::info("game host restart | source={}", restartFromGuestReload ? "guest-reload" : "internal-api");
                restartRequest = VadiDadiRestartRequestState::Performed;
                if (restartFromGuestReload) {
                    restart({"Game host realm restarted by guest reload", "guest-reload-restart", "game-host", 1});
                } else {
                    restart({"Game host realm restarted from the internal API", "internal-api-restart", "game-host", 1});
                }
            }
        }
        bool skipFailureButton = false;
        if (menuRestartRequested) {
            if (!active()) {
                menuRestartRequested = false;
            } else if (hostFrameBusy()) {
                failureRestartRequested = false;
                skipFailureButton = true;
            } else {
                menuRestartRequested = false;
                spdlog::info("game host restart | source=system-menu");
                restart({"Game host realm restarted from the system menu", "system-menu-restart", "game-host", 1});
            }
        }
        if (!skipFailureButton && failureRestartRequested) {
            if (state != VadiDadiState::Failed) {
                failureRestartRequested = false;
            } else if (!hostFrameBusy()) {
                failureRestartRequested = false;
                spdlog::info("game host restart | source=failure-button");
                restart({"Game host realm restarted from the failure screen", "failure-button-restart", "game-host", 1});
            }
        }
        if (suspensionRestartRequested) {
            if (!active() && state != VadiDadiState::Failed) {
                suspensionRestartRequested = false;
            } else if (hostFrameBusy()) {
                if (++suspensionRestartWait > 239) {
                    suspensionRestartRequested = false;
                    suspensionRestartWait = 0;
                    handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Runtime,
                                                          "Game host could not restart after app suspension",
                                                          std::string("runtime"), {}, epoch()});
                }
            } else {
                suspensionRestartWait = 0;
                suspensionRestartRequested = false;
                spdlog::info("game host restart | source=background-resume");
                restart({"Game host realm restarted after app suspension", "background-resume-restart", "game-host", 1});
            }
        }
    }

    // ---- frame phases ----

    void update();

    void finishResult(VadiDadiFrameResult& result, Clock::time_point began) {
        float composeMs = static_cast<float>(millisecondsSince(began));
        if (!result.stats.guestSelfClocked) {
            composeMs -= result.stats.pumpMs;
        }
        composeMs -= result.stats.encodeMs;
        result.stats.composeMs = std::max(0.0f, composeMs);
        result.hostState = state;
    }

    std::optional<VadiDadiFailure> serviceGuestFrameModel(VadiDadiFrameResult& result) {
        hostFrameSequence = hostFrameSequence == std::numeric_limits<std::uint64_t>::max() ? 1 : hostFrameSequence + 1;
        std::vector<os::InputEvent> events = std::move(inputQueue);
        inputQueue.clear();
        GuestHostFrameConsumer& consumer = frameModelConsumer(*frameModel);
        GuestFrameServiceResult served = consumer.serviceHostFrame(HostFrameContext{hostFrameSequence, Clock::now()},
                                                                   std::move(events));
        result.stats.merge(served.stats);
        result.guestServiceCount = served.guestServiceCount;
        std::optional<VadiDadiFailure> failed = std::move(served.failure);
        if (auto* hostClocked = std::get_if<HostClockedFrameModel>(&*frameModel)) {
            const bool held = hold.held() && hold.permits() == 0;
            HostClockedGuestFrameResult ran =
                hostClocked->driver.runHostClockedGuestFrame(
                HostClockedGuestFrameRequest{hostFrameSequence, held, state == VadiDadiState::Running});
            if (ran.animationFrameRoundRan) {
                if (!hold.held()) {
                    hold.completeRound();
                } else if (hold.permits() > 0) {
                    hold.spendPermit();
                    hold.completeRound();
                }
            }
            result.stats.merge(ran.stats);
            if (!failed) {
                failed = std::move(ran.failure);
            }
        } else {
            result.stats.guestSelfClocked = true;
        }
        for (const GuestAnimationFrameStepCompletion& step : provider->takeAnimationFrameStepCompletions()) {
            const AnimationFrameHoldState h = hold.state();
            if (h.held && step.holdGeneration == h.generation && step.holdToken == h.token) {
                const std::uint64_t n = std::min(step.rounds, hold.permits());
                for (std::uint64_t i = 0; i < n; ++i) {
                    hold.spendPermit();
                    hold.completeRound();
                }
            }
        }
        const GuestFrameCompletions completions = consumer.takeGuestFrameCompletions();
        lastCompletions = completions;
        result.guestServiceCount = std::max(result.guestServiceCount, completions.count);
        if (std::optional<GuestPresentation> presentation =
                consumer.takeLatestCompletedGuestPresentation(HostPresentationOpportunity{hostFrameSequence})) {
            std::uint64_t sequence = presentation->guestFrameSequence;
            if (sequence == 0) {
                sequence = presentation->frame.guestFrameSequence();
            }
            if (sequence == 0) {
                sequence = lastSeenGuestSequence + 1;
            }
            lastSeenGuestSequence = std::max(lastSeenGuestSequence, sequence);
            if (presentation->frame.guestFrameSequence() == 0) {
                presentation->frame.setGuestFrameSequence(sequence);
            }
            presentation->guestFrameSequence = sequence;
            result.adoptedFrame = presentation->frame.frame();
            result.adoptedSlot = presentation->frame.slot();
            result.guestFrameAdopted = true;
            if (adopted) {
                audit.recordDrop();
                provider->gpvPhaseTraceFrameDropped(adopted->guestFrameSequence);
            }
            adopted = std::move(presentation);
        }
        return failed;
    }

    std::optional<VadiDadiFailure> advancePresentable(VadiDadiFrameResult& result, VadiDadiFrameStatus status) {
        if (state == VadiDadiState::Booting) {
            firstPresentable = true;
            if (startupSettled) {
                if (auto failed = enterRunning()) {
                    return failed;
                }
                result.status = VadiDadiFrameStatus::FirstHostPresentationStaged;
                return std::nullopt;
            }
        }
        result.status = status;
        return std::nullopt;
    }

    // Service of one guest frame with the checks that follow it; false when it failed.
    bool serviceGuestNow(VadiDadiFrameResult& result, VadiDadiFrameStatus adoptedStatus) {
        provider->updateColliderOverlay(menu.showColliders);
        std::optional<VadiDadiFailure> failed = serviceGuestFrameModel(result);
        servicedThisFrame = true;
        if (state == VadiDadiState::Running) {
            provider->runFrameDiagnosticProbe();
        }
        if (!failed) {
            failed = terminalDiagnostic();
        }
        bool entered = false;
        if (!failed) {
            failed = advanceStartup(entered);
        }
        if (!failed && !entered && result.guestFrameAdopted) {
            failed = advancePresentable(result, adoptedStatus);
            entered = result.status == VadiDadiFrameStatus::FirstHostPresentationStaged;
        }
        if (failed) {
            handleTerminalFailure(std::move(*failed));
            result.status = VadiDadiFrameStatus::Failed;
            return false;
        }
        if (entered) {
            result.status = VadiDadiFrameStatus::FirstHostPresentationStaged;
        } else if (result.guestFrameAdopted) {
            result.status = adoptedStatus;
        } else {
            result.status = VadiDadiFrameStatus::Ran;
        }
        return true;
    }

    VadiDadiFrameResult serviceHostFrame() {
        requireOwnerThread();
        const Clock::time_point began = Clock::now();
        VadiDadiFrameResult result;
        if (gameplayDeadline && Clock::now() >= *gameplayDeadline) {
            gameplayDeadline.reset();
            finishSamplingProfile("gameplay");
        }
        dropPrepared();
        if (provider) {
            provider->serviceHostFrameGpuEvents();
            provider->serviceHostOperations(*compositor);
        }
        if (stagedRecoveryFailure) {
            std::string message = std::move(*stagedRecoveryFailure);
            stagedRecoveryFailure.reset();
            resetRecoveryToIdle();
            handleTerminalFailure(
                VadiDadiFailure{VadiDadiFailureStage::Runtime, std::move(message), std::string("graphics-recovery"), {}, epoch()});
            result.status = VadiDadiFrameStatus::Failed;
            finishResult(result, began);
            return result;
        }
        if (!recoveryIdle()) {
            if (provider) {
                serviceRecovery();
            }
            servicedThisFrame = true;
            finishResult(result, began);
            return result;
        }
        if (systemSuspended || !provider || !realmLive() || !active()) {
            result.status = state == VadiDadiState::Failed ? VadiDadiFrameStatus::Failed : VadiDadiFrameStatus::Idle;
            finishResult(result, began);
            return result;
        }
        if (lease) {
            handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Presentation,
                                                  "Host frame service began before the previous compositor lease was released",
                                                  {}, {}, epoch()});
            result.status = VadiDadiFrameStatus::Failed;
            finishResult(result, began);
            return result;
        }
        if (!adopted) {
            (void)serviceGuestNow(result, VadiDadiFrameStatus::GuestFrameAdopted);
        } else {
            result.status = state == VadiDadiState::Failed ? VadiDadiFrameStatus::Failed : VadiDadiFrameStatus::Idle;
        }
        finishResult(result, began);
        return result;
    }

    void buildShellItems(const dom_core::DisplayList& guestList) {
        shellItems.clear();
        const bool beacon = presentBeaconEnabled();
        std::size_t chromeBudget = kShellItemBudget;
        if (menu.open) {
            chromeBudget -= SystemMenu::MaxAppendedItems;
        }
        if (beacon) {
            chromeBudget -= kBeaconItems;
        }
        if (options.appendShellItems) {
            ShellFragment fragment{shellItems, chromeBudget};
            options.appendShellItems(fragment, viewport);
            if (fragment.exceeded) {
                shellItems.clear();
                if (!chromeBudgetWarned) {
                    spdlog::warn("product shell display items skipped: exceeded the {}-item chrome budget", chromeBudget);
                }
            }
            chromeBudgetWarned = fragment.exceeded;
        } else {
            chromeBudgetWarned = false;
        }
        if (!menu.open) {
            menuBudgetWarned = false;
        } else {
            SystemMenuStatus status;
            if (provider) {
                provider->describeColliderOverlay(status, menu.showColliders);
            }
            const std::size_t n = shellItems.size();
            ShellFragment fragment{shellItems, n + SystemMenu::MaxAppendedItems};
            menu.appendTo(fragment, viewport, status);
            if (fragment.exceeded) {
                shellItems.resize(n);
                if (!menuBudgetWarned) {
                    spdlog::warn("system menu exceeded its appended-item budget of {}", SystemMenu::MaxAppendedItems);
                }
            }
            menuBudgetWarned = fragment.exceeded;
        }
        if (beacon) {
            const std::uint64_t s = beaconSequence++;
            ShellFragment fragment{shellItems, shellItems.size() + kBeaconItems};
            appendPresentBeacon(fragment, s, guestList.width, guestList.height);
        }
    }

    VadiDadiFrameResult prepareHostFrame() {
        requireOwnerThread();
        VadiDadiFrameResult result;
        if (framePrepared || !servicedThisFrame || !realmLive() || !active() || !recoveryAllowsPresentation()) {
            result.hostState = state;
            return result;
        }
        framePrepared = true;
        try {
            float buildMs = 0.0f;
            preparedList = frameModelConsumer(*frameModel).buildGuestDisplayListForHostPresentation(buildMs);
            result.stats.domBuildMs = buildMs;
            if (!preparedList) {
                throw std::runtime_error("Guest provider returned no display list");
            }
            buildShellItems(*preparedList);
            shellItemsBuiltForPrepared = true;
        } catch (...) {
            preparedException = std::current_exception();
        }
        result.status = VadiDadiFrameStatus::Ran;
        result.hostState = state;
        return result;
    }

    // A visible canvas still waiting for its first frame holds the presentation back, for a while:
    // a page whose canvases stay blank (as a game waiting for a click) is shown as it stands.
    bool awaitsFirstCanvasFrame(const dom_core::DisplayList& list) const {
        if (!compositor->hasVisibleWebGpuCanvas(list)) {
            return false;
        }
        if (!startupSettled) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (!startupSettledSeen) {
            startupSettledSeen = now;
        }
        return now - *startupSettledSeen < kFirstCanvasFrameWait;
    }

    bool coversViewport(const dom_core::DisplayList& list) const {
        if (compositor->hasOpaqueViewportCoverage(list)) {
            return true;
        }
        if (state == VadiDadiState::Running || (state == VadiDadiState::Booting && startupSettled)) {
            if (compositor->hasVisibleWebGpuCanvas(list)) {
                return guestFrameConsumed || !awaitsFirstCanvasFrame(list);
            }
            return compositor->hasDrawableGuestContent(list);
        }
        return false;
    }

    VadiDadiFrameResult composeFrame(rhi::CommandBuffer& commands, dom_compositor::RenderTargetView target) {
        requireOwnerThread();
        const Clock::time_point began = Clock::now();
        VadiDadiFrameResult result;
        const bool wasPrepared = framePrepared;
        std::shared_ptr<const dom_core::DisplayList> list = std::move(preparedList);
        std::exception_ptr kept = preparedException;
        const bool shellBuilt = shellItemsBuiltForPrepared;
        framePrepared = false;
        preparedList.reset();
        preparedException = nullptr;
        shellItemsBuiltForPrepared = false;

        // A suspended system pumps no guest: the retained picture is drawn again instead.
        if (recoveryAllowsPresentation() && realmLive() && active() && !systemSuspended) {
            if (lease) {
                handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Presentation,
                                                      "A host frame began before the previous compositor lease was released",
                                                      {}, {}, epoch()});
                result.status = VadiDadiFrameStatus::Failed;
                finishResult(result, began);
                return result;
            }
            const bool serviced = servicedThisFrame;
            servicedThisFrame = false;
            VadiDadiFrameResult serviceResult;
            bool serviceAdopted = false;
            if (!adopted && !serviced) {
                if (!serviceGuestNow(serviceResult, VadiDadiFrameStatus::GuestFramePresented)) {
                    result.status = VadiDadiFrameStatus::Failed;
                    finishResult(result, began);
                    return result;
                }
                serviceAdopted = serviceResult.guestFrameAdopted;
                result.stats.merge(serviceResult.stats);
            }
            bool tookFrame = false;
            std::optional<VadiDadiFailure> failed;
            bool covered = false;
            try {
                if (adopted) {
                    GuestPresentation presentation = std::move(*adopted);
                    adopted.reset();
                    tookFrame = true;
                    result.inputSequence = presentation.frame.inputSequence();
                    result.inputTimestampMs = presentation.frame.inputTimestampMilliseconds();
                    const std::uint64_t sequence = presentation.guestFrameSequence;
                    const bool traced = provider->gpvPhaseTraceEnabled();
                    const std::uint64_t cpuBefore = traced ? gpv::GpvPhaseTrace::threadCpuNowNanoseconds() : 0;
                    const std::uint64_t wallBefore = traced ? gpv::GpvPhaseTrace::steadyNowNanoseconds() : 0;
                    auto consumed = presentation.canvasIdentity != 0
                                        ? compositor->consumeCanvasFrame(presentation.canvasIdentity,
                                                                         std::move(presentation.frame), commands,
                                                                         presentation.alpha)
                                        : compositor->consume(std::move(presentation.frame), commands);
                    if (traced) {
                        provider->gpvPhaseTracePresentationCpu(
                            sequence, double(gpv::GpvPhaseTrace::threadCpuNowNanoseconds() - cpuBefore) / 1000.0,
                            double(gpv::GpvPhaseTrace::steadyNowNanoseconds() - wallBefore) / 1000.0);
                    }
                    if (!consumed.has_value()) {
                        provider->gpvPhaseTraceFrameDropped(sequence);
                        if (consumed.error() == "PresentedFrame lease is stale or has been revoked") {
                            spdlog::info("guest frame dropped | reason=shared-image pool replaced (stale lease)");
                            tookFrame = false;
                        } else {
                            throw std::runtime_error(consumed.error());
                        }
                    } else {
                        lease.emplace(std::move(*consumed));
                        lastPresentedGuestSequence = sequence;
                        guestFrameConsumed = true;
                        provider->gpvPhaseTraceFrameAdopted(sequence);
                        result.newGuestFrameComposed = !(lastLayeredSequence && *lastLayeredSequence == sequence);
                    }
                }
                if (kept) {
                    std::rethrow_exception(kept);
                }
                if (!list) {
                    float buildMs = 0.0f;
                    list = frameModelConsumer(*frameModel).buildGuestDisplayListForHostPresentation(buildMs);
                    result.stats.domBuildMs += buildMs;
                }
                if (!list) {
                    throw std::runtime_error("Guest provider returned no display list");
                }
                result.displayListChanged = !anyListComposed || lastComposedDomRevision != list->layoutRevision;
                covered = coversViewport(*list);
                if (!(wasPrepared && shellBuilt)) {
                    buildShellItems(*list);
                }
                float encodeMs = 0.0f;
                std::optional<std::string> error;
                {
                    ScopedTimer timer{encodeMs};
                    error = compositor->encode(commands, target, *list, shellItems, viewport.width, viewport.height);
                }
                result.stats.encodeMs += encodeMs;
                if (error) {
                    throw std::runtime_error(*error);
                }
                if (compositor->takeTextRelayoutRequest()) {
                    frameModelConsumer(*frameModel).requestTextRelayout();
                }
                anyListComposed = true;
                lastComposedDomRevision = list->layoutRevision;
                latestPresentedDomRevision = list->layoutRevision;
                lastComposedMenuChange = menu.changeCount;
                result.domRevision = list->layoutRevision;
                if (const auto retained = compositor->retainedSequence()) {
                    audit.recordPresent(*retained);
                }
                result.composed = true;
            } catch (const std::exception& error) {
                failed = VadiDadiFailure{VadiDadiFailureStage::Presentation, error.what(), {}, {}, epoch()};
            } catch (...) {
                failed = VadiDadiFailure{VadiDadiFailureStage::Presentation, "Native frame composition failed", {}, {},
                                         epoch()};
            }
            bool entered = false;
            if (!failed) {
                failed = terminalDiagnostic();
            }
            if (!failed) {
                failed = advanceStartup(entered);
            }
            if (!failed) {
                if (entered) {
                    result.status = VadiDadiFrameStatus::FirstHostPresentationStaged;
                } else if (tookFrame) {
                    result.status = VadiDadiFrameStatus::GuestFramePresented;
                } else if (serviceAdopted) {
                    failed = advancePresentable(result, VadiDadiFrameStatus::GuestFramePresented);
                } else if (state == VadiDadiState::Booting && !firstPresentable && list &&
                           !awaitsFirstCanvasFrame(*list) &&
                           compositor->latestFrameStats().displayItems > 0 && !list->items.empty()) {
                    failed = advancePresentable(result, VadiDadiFrameStatus::FirstPresentableFromDom);
                } else {
                    result.status = result.composed ? VadiDadiFrameStatus::HostContentOnly : VadiDadiFrameStatus::Ran;
                }
            }
            if (failed) {
                handleTerminalFailure(std::move(*failed));
                result.status = VadiDadiFrameStatus::Failed;
            }
            result.coversViewport = !failed && covered;
            if (!failed && (recoveryPhase == RecoveryPhase::Attached || recoveryPhase == RecoveryPhase::RestoredComposed)) {
                if (result.newGuestFrameComposed || (!guestDeviceRequested && list && !compositor->hasVisibleWebGpuCanvas(*list))) {
                    restoredContentSeen = true;
                }
                if (restoredContentSeen && restoredFrameReady && result.composed) {
                    result.graphicsRecoveryFrame = true;
                    result.graphicsRecoveryGeneration = recoveryGeneration;
                    recoveryPhase = RecoveryPhase::RestoredComposed;
                }
            }
            finishResult(result, began);
            return result;
        }

        if (provider) {
            provider->serviceHostFrameGpuEvents();
        }
        try {
            if (state == VadiDadiState::Failed && failure) {
                failureScreenChanged = false;
                const FailureFrameCopy copy = failureFrameCopy(*failure);
                std::string message = copy.message;
                if (failureNotice) {
                    message += "\n\n" + *failureNotice;
                }
                const dom_compositor::DiagnosticFrame screen = dom_compositor::buildDiagnosticFrame(
                    *compositor, copy.title, message, viewport, copy.restartable ? "Restart game" : "");
                failureRestartButton.reset();
                if (screen.actionRect) {
                    failureRestartButton = HostRect{screen.actionRect->x, screen.actionRect->y,
                                                    screen.actionRect->width, screen.actionRect->height};
                }
                float encodeMs = 0.0f;
                std::optional<std::string> error;
                {
                    ScopedTimer timer{encodeMs};
                    error = compositor->encode(commands, target, screen.list);
                }
                result.stats.encodeMs += encodeMs;
                if (error) {
                    throw std::runtime_error(*error);
                }
                result.composed = true;
            } else if (compositor->hasCompositedImage()) {
                float encodeMs = 0.0f;
                std::optional<std::string> error;
                {
                    ScopedTimer timer{encodeMs};
                    error = compositor->encodeRetainedFrame(commands, target);
                }
                result.stats.encodeMs += encodeMs;
                if (error) {
                    throw std::runtime_error(*error);
                }
                result.composed = true;
            }
        } catch (const std::exception& error) {
            if (state != VadiDadiState::Stopping && state != VadiDadiState::Stopped) {
                handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Presentation, error.what(), {}, {}, epoch()});
            }
        } catch (...) {
            if (state != VadiDadiState::Stopping && state != VadiDadiState::Stopped) {
                handleTerminalFailure(
                    VadiDadiFailure{VadiDadiFailureStage::Presentation, "Native frame composition failed", {}, {}, epoch()});
            }
        }
        result.status = state == VadiDadiState::Failed
                            ? VadiDadiFrameStatus::Failed
                            : (compositor->hasCompositedImage() ? VadiDadiFrameStatus::HostContentOnly
                                                                : VadiDadiFrameStatus::Idle);
        finishResult(result, began);
        return result;
    }

    // A running game whose prepared frame would draw the picture on screen again closes the frame
    // here: nothing is acquired, drawn or presented, and its animation frames go on.
    bool skipUnchangedFrame() {
        requireOwnerThread();
        if (!framePrepared || !preparedList || preparedException || !shellItemsBuiltForPrepared || adopted || lease ||
            state != VadiDadiState::Running || systemSuspended || !recoveryIdle() || !realmLive() || !anyListComposed ||
            menu.changeCount != lastComposedMenuChange) {
            return false;
        }
        if (!compositor->repaintsLastFrame(*preparedList, shellItems, viewport.width, viewport.height)) {
            return false;
        }
        if (std::optional<VadiDadiFailure> failed = terminalDiagnostic()) {
            handleTerminalFailure(std::move(*failed));
            dropPrepared();
            servicedThisFrame = false;
            return false;
        }
        ++unchangedFramesSkipped;
        servicedThisFrame = false;
        completeHostFrame();
        return true;
    }

    void completeHostFrame() {
        requireOwnerThread();
        if (device.isDeviceLost()) {
            compositor->canvasConsumerDeviceLost();
        }
        compositor->frameSubmitted();
        dropPrepared();
        if (realmLive() && active()) {
            frameModelConsumer(*frameModel).completeHostPresentation(HostPresentationCompletion{hostFrameSequence});
        }
        if (lease) {
            const bool released = lease->release();
            lease.reset();
            if (!released && !failure && recoveryIdle()) {
                handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Presentation,
                                                      "Compositor frame lease was revoked before its return fence",
                                                      {}, {}, epoch()});
            }
        }
        if (deferredTeardown) {
            deferredTeardown = false;
            teardownRealm(GuestTeardownCause{"Game host failed", "host-failure", "game-host", 3});
        }
    }

    // ---- frame demand ----

    bool restartRequestPending() const {
        return restartRequest == VadiDadiRestartRequestState::Pending || menuRestartRequested ||
               failureRestartRequested || suspensionRestartRequested;
    }

    bool hasPresentableChange() const {
        if (!recoveryIdle()) {
            return true;
        }
        if (state == VadiDadiState::Failed && failure && failureScreenChanged) {
            return true;
        }
        if (adopted) {
            return true;
        }
        if (active() && (menu.open || menu.changeCount != lastComposedMenuChange)) {
            return true;
        }
        if (provider && provider->realmLive()) {
            auto& model = const_cast<std::optional<GuestFrameModel>&>(frameModel);
            return frameModelConsumer(*model).hasHostPresentableChange();
        }
        return false;
    }

    struct Hints {
        bool live = false;
        GuestFrameDemandHints hints;
    };

    Hints fetchHints() const {
        Hints h;
        h.live = provider && provider->realmLive();
        if (h.live) {
            h.hints = provider->frameDemandHints();
        }
        return h;
    }

    FrameDemand demandFrom(const Hints& h, Clock::time_point now) const {
        if (state == VadiDadiState::Preparing || state == VadiDadiState::Booting || restartRequestPending() ||
            hasPresentableChange() || hold.permits() > 0) {
            return FrameDemand::Continuous;
        }
        if (!h.live) {
            return FrameDemand::Idle;
        }
        if (h.hints.realmLive) {
            lastUnavailableEpoch.reset();
            if (!hold.held() && h.hints.animationFramePending) {
                return FrameDemand::Continuous;
            }
            if (!documentHidden && lastInputActivity && now - *lastInputActivity <= std::chrono::nanoseconds(250'000'000)) {
                return FrameDemand::Continuous;
            }
            if (h.hints.nextTimerDeadline && *h.hints.nextTimerDeadline - now <= std::chrono::nanoseconds(33'000'000)) {
                return FrameDemand::Continuous;
            }
            if (h.hints.readyCompletions) {
                return FrameDemand::Continuous;
            }
            return h.hints.completionsOwedByGpu ? FrameDemand::Continuous : FrameDemand::Idle;
        }
        // A paused realm wants nothing until it resumes (input and the menu change the picture
        // and ask above); a reload pending asks only to be carried out.
        if (h.hints.held) {
            return h.hints.readyCompletions ? FrameDemand::Continuous : FrameDemand::Idle;
        }
        const std::optional<GuestRealmEpoch> e = epoch();
        if (!lastUnavailableEpoch || *lastUnavailableEpoch != e) {
            spdlog::error("frame demand unavailable | source=animation-frame realm={} epoch={} fallback=continuous",
                          e ? e->realmId : 0, e ? e->generation : 0);
            lastUnavailableEpoch = e;
        }
        return FrameDemand::Continuous;
    }

    FrameSchedule frameSchedule() const {
        const Clock::time_point now = Clock::now();
        const Hints h = fetchHints();
        FrameSchedule schedule;
        schedule.demand = demandFrom(h, now);
        const auto earliest = [&](Clock::time_point t) {
            schedule.nextFrameAt = schedule.nextFrameAt ? std::min(*schedule.nextFrameAt, t) : t;
        };
        if (state == VadiDadiState::Preparing || restartRequestPending() || hold.permits() > 0) {
            earliest(now);
        }
        if (h.live) {
            const bool selfClocked = frameModel && std::holds_alternative<SelfClockedFrameModel>(*frameModel);
            if ((selfClocked && hasPresentableChange()) ||
                (!hold.held() && h.hints.realmLive && h.hints.animationFramePending)) {
                earliest(now);
            }
            if (h.hints.readyCompletions) {
                earliest(now);
            }
            if (h.hints.nextTimerDeadline) {
                earliest(*h.hints.nextTimerDeadline);
            }
        }
        return schedule;
    }

    // ---- input ----

    void releaseInputOwnership() {
        ++inputReleaseCount;
        activity.reset();
        (void)gamepadKeys.suspend(true, os::NativeInputIdentity{});
        std::vector<os::InputEvent> kept;
        for (os::InputEvent& event : inputQueue) {
            if (auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
                if (record->kind == os::StandardGamepadRecordKind::Connected ||
                    record->kind == os::StandardGamepadRecordKind::Disconnected) {
                    kept.push_back(neutralised(*record));
                }
            }
        }
        inputQueue = std::move(kept);
        contacts.contacts.clear();
        activationBaseline.reset();
        if (realmLive()) {
            provider->releaseInputOwnership();
        }
    }

    static os::StandardGamepadRecord neutralised(os::StandardGamepadRecord record) {
        record.axes.fill(0.0);
        for (auto& button : record.buttons) {
            button = os::StandardGamepadButton{};
        }
        return record;
    }

    void append(os::InputEvent event) {
        if (auto* move = std::get_if<os::PointerMoveEvent>(&event); move && move->pointerType == os::kPointerTypeTouch) {
            const auto key = std::make_tuple(move->identity.window, move->identity.source, move->pointerId);
            const auto found = contacts.contacts.find(key);
            if (found == contacts.contacts.end()) {
                return;
            }
            move->pointerId = found->second.id;
            move->primary = found->second.primary;
        } else if (auto* button = std::get_if<os::PointerButtonEvent>(&event);
                   button && button->pointerType == os::kPointerTypeTouch) {
            const auto key = std::make_tuple(button->identity.window, button->identity.source, button->pointerId);
            const auto found = contacts.contacts.find(key);
            if (found != contacts.contacts.end()) {
                if (button->state == os::kPointerButtonPressed) {
                    return;
                }
                button->pointerId = found->second.id;
                button->primary = found->second.primary;
                contacts.contacts.erase(found);
            } else {
                if (button->state != os::kPointerButtonPressed || contacts.nextId > kLastContactId) {
                    return;
                }
                const GuestContactOwner::Contact contact{static_cast<std::int32_t>(contacts.nextId++),
                                                         contacts.contacts.empty()};
                contacts.contacts.emplace(key, contact);
                button->pointerId = contact.id;
                button->primary = contact.primary;
            }
        }
        if (auto* focus = std::get_if<os::InputFocusEvent>(&event); focus && !focus->focused) {
            contacts.contacts.clear();
        }
        bool activation = false;
        if (auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
            activation = mouse->state == os::kMouseButtonReleased;
        } else if (auto* pointer = std::get_if<os::PointerButtonEvent>(&event)) {
            activation = pointer->state == os::kPointerButtonReleased;
        } else if (auto* key = std::get_if<os::KeyboardEvent>(&event)) {
            activation = key->state == os::kKeyPressed && !key->repeated &&
                         (key->keyCode == os::KeyCode::Enter || key->keyCode == os::KeyCode::Space ||
                          key->code == "Enter" || key->code == "Space");
        }
        if (activation) {
            activationBaseline = latestPresentedDomRevision;
        }
        inputQueue.push_back(std::move(event));
        if (os::isDispatchingInjectedEvent()) {
            injectedInputFrame = hostFrameSequence + 1;
        }
    }

    void appendKeys(std::vector<os::KeyboardEvent> keys) {
        for (os::KeyboardEvent& key : keys) {
            append(std::move(key));
        }
    }

    void observeInputFocus(const os::InputFocusEvent& event) {
        if (event.focused == windowFocused) {
            return;
        }
        windowFocused = event.focused;
        if (!event.focused) {
            ++inputReleaseCount;
        }
        appendKeys(gamepadKeys.suspend(true, event.identity));
    }

    InputRouteResult routeInput(const os::InputEvent& event) {
        if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
            observeInputFocus(*focus);
        }
        if (systemSuspended || !recoveryIdle()) {
            return InputRouteResult::Blocked;
        }
        const std::size_t index = event.index();
        if ((index == 6 || index == 7 || index == 8) && !profileFour) {
            return InputRouteResult::UnsupportedTextInput;
        }
        if (!guestInputOpen || !active()) {
            return InputRouteResult::Blocked;
        }
        if (activity.observe(event)) {
            lastInputActivity = Clock::now();
        }
        const bool wasOpen = menu.open;
        const bool wasHud = menu.performanceHudEffective();
        const bool wasDebugUx = menu.debugUx;
        const bool wasScreenshots = menu.ipadScreenshots;
        const bool consumed = menu.route(event, viewport);
        if (menu.open != wasOpen) {
            releaseInputOwnership();
            if (options.onSystemMenuVisibility) {
                try {
                    options.onSystemMenuVisibility(menu.open);
                } catch (...) {
                }
            }
        }
        if (consumed) {
            const bool hud = menu.performanceHudEffective();
            if (hud != wasHud) {
                if (hud) {
                    releaseInputOwnership();
                }
                if (options.onPerformanceHudVisibility) {
                    options.onPerformanceHudVisibility(hud);
                }
            }
            if (menu.debugUx != wasDebugUx && realmLive()) {
                provider->publishDebugUx(menu.debugUx);
            }
            if (menu.ipadScreenshots != wasScreenshots) {
                publishViewportToGuest();
            }
            if (menu.restartRequested) {
                menu.restartRequested = false;
                menuRestartRequested = true;
            }
            return InputRouteResult::MenuConsumed;
        }
        const bool paused = provider && provider->sessionPauseState() != 0;
        if (!windowFocused || documentHidden || menu.open || paused) {
            if (!gamepadKeys.suspended()) {
                appendKeys(gamepadKeys.suspend(false, os::NativeInputIdentity{}));
            }
        } else {
            gamepadKeys.resume();
        }
        if (!paused) {
            if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
                append(*record);
                appendKeys(gamepadKeys.gamepad(*record));
            } else if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
                if (std::optional<os::KeyboardEvent> passed = gamepadKeys.keyboard(*key)) {
                    append(std::move(*passed));
                }
            } else {
                append(event);
            }
            return InputRouteResult::Routed;
        }
        if (os::isDispatchingInjectedEvent()) {
            inputQueue.push_back(event);
            injectedInputFrame = hostFrameSequence + 1;
            return InputRouteResult::Routed;
        }
        if (const auto* move = std::get_if<os::PointerMoveEvent>(&event); move && move->pointerType == os::kPointerTypeTouch) {
            append(event);
            return InputRouteResult::Routed;
        }
        if (const auto* button = std::get_if<os::PointerButtonEvent>(&event);
            button && button->pointerType == os::kPointerTypeTouch) {
            append(event);
            return InputRouteResult::Routed;
        }
        if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event);
            record && record->kind != os::StandardGamepadRecordKind::Snapshot) {
            append(neutralised(*record));
        }
        return InputRouteResult::Blocked;
    }
};

} // namespace tovarin::game_host
