/*
 * Holds the whole state of one running game in a single struct, together with the small helpers
 * its source files share. A host frame moves through it in order: service runs the guest and may
 * adopt a finished guest frame, prepare builds the display list and shell items, compose draws
 * them or the skip path drops them, and completion returns the compositor lease. The fields under
 * the frame records carry results from one step to the next, so each step clears what it used up.
 * Recovery phase, lifecycle state and a stored failure decide which steps may touch the guest. The
 * frame entry points check that they run on the thread that built the struct, because its plain
 * fields have no locks.
 */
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
// Upper limit for the product's shell items in one frame. buildShellItems takes the shares of an
// open menu and of the beacon out of it first, so 64 is what remains only when neither is shown.
inline constexpr std::size_t kShellItemBudget = 64;
// Must cover what appendPresentBeacon adds, since the same number is both reserved from the shell
// budget and used as the beacon's own limit.
inline constexpr std::size_t kBeaconItems = 14;
// Largest signed 32-bit value, held in 64 bits so that arithmetic just past it does not overflow.
inline constexpr std::int64_t kLastContactId = 2147483647;

// These counters are inline, so every source file that includes this header shares the same four
// objects. Being atomic, they hand out distinct values even when hosts are created on different
// threads.
inline std::atomic<std::uint64_t> g_nextInstanceIdentity{1};
inline std::atomic<std::uint64_t> g_nextRestartRequestSerial{1};
inline std::atomic<std::uint64_t> g_nextHoldGeneration{2};
inline std::atomic<std::uint64_t> g_nextHoldToken{1};

// Seeded once from the wall clock and the system's random device, then counted up.
inline std::uint64_t nextSamplingProfileLaunchToken() {
    // A function-local static is initialised once even if several threads arrive together, so the
    // clock and the random device are read a single time per process.
    static std::atomic<std::uint64_t> counter = [] {
        const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
        std::random_device random;
        // The shift frees the low 20 bits, which the mask 0xFFFFF fills with random bits. Seeds
        // taken one millisecond apart therefore differ by 1,048,576 before the random part, and
        // launches within the same millisecond still usually differ.
        return (ms << 20) ^ (static_cast<std::uint64_t>(random()) & 0xFFFFFu);
    }();
    return counter.fetch_add(1);
}

inline double millisecondsSince(Clock::time_point start) {
    // Counting in nanoseconds before dividing keeps the fraction: 1,500,000 ns gives 1.5, where a
    // cast to whole milliseconds would give 1.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1'000'000.0;
}

inline std::string bootMetric(const std::optional<double>& value) {
    return value ? fmt::format("{:.2f}", *value) : std::string("n/a");
}

inline std::string realmName(const bundle_loader::InstalledBundle& bundle) { return "game:" + bundle.manifest().id; }

[[noreturn]] inline void failInlineCompletionContract(std::string_view operation) {
    // The message is logged before the abort because nothing after it runs: abort skips
    // destructors and normal exit handlers.
    spdlog::critical("guest realm provider violated inline completion contract | operation={}", operation);
    std::abort();
}

// Adds the elapsed time to the target when the scope ends, also when it ends by an exception. It
// adds and does not assign, so the target needs a starting value, must outlive the timer and is
// complete only after the timer's scope has closed.
struct ScopedTimer {
    float& target;
    Clock::time_point start = Clock::now();
    ~ScopedTimer() { target += static_cast<float>(millisecondsSince(start)); }
};

} // namespace host_detail
using namespace host_detail;


// ---- the host ----

struct VadiDadi::Impl {
    // Stages of getting the picture back after the graphics device is replaced. Presentation is
    // held back in Requested and Released, and in Attached until restoredFrameReady is set.
    // composeFrame moves on to RestoredComposed once restored content has really been drawn.
    enum class RecoveryPhase : std::uint32_t { Idle = 0, Requested = 1, Released = 2, Attached = 3, RestoredComposed = 4 };

    // Identity and what the host runs.
    std::thread::id ownerThread = std::this_thread::get_id();
    std::uint64_t instanceIdentity = g_nextInstanceIdentity.fetch_add(1);
    rhi::GpuHost& gpuHost;
    rhi::RenderDevice& device;
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    // The numbered identity above is taken when the struct is built; the flags from here on start
    // off and are filled in during setup.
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
    // Any value other than Idle makes serviceHostFrame run serviceRecovery in place of the guest,
    // and stops skipUnchangedFrame from dropping a frame.
    RecoveryPhase recoveryPhase = RecoveryPhase::Idle;
    std::uint64_t recoveryGeneration = 0;
    // Opens presentation during the Attached phase; without it both recovery predicates below
    // treat Attached as blocked.
    bool restoredFrameReady = false;
    bool guestDeviceRequested = false;
    // Text of a recovery failure waiting for the next serviceHostFrame, which takes it out and
    // turns it into a terminal runtime failure. While it is set, nothing of the guest is
    // presented.
    std::optional<std::string> stagedRecoveryFailure;
    std::uint32_t attachCount = 0;
    // Latches once suitable content has been drawn during a recovery, so a later frame can finish
    // the recovery even if it brings no new guest frame itself.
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
    // Layout revision of the last list that was encoded without error; a failed composition leaves
    // it as it was.
    std::optional<std::uint64_t> latestPresentedDomRevision;
    std::optional<std::uint64_t> activationBaseline;
    GamepadKeyboardMap gamepadKeys;
    InputActivityDetector activity;
    AnimationFrameHold hold;
    SystemMenu menu;

    // Host frame records.
    std::uint64_t hostFrameSequence = 0;
    // Tells composeFrame whether the guest has already run for this host frame. Service sets it
    // and composing or skipping clears it, which keeps the guest from being run twice for one
    // picture.
    bool servicedThisFrame = false;
    std::uint64_t unchangedFramesSkipped = 0;
    // True from prepareHostFrame until the result is taken or dropped, also when preparing threw;
    // the exception then waits in preparedException.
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
    // This revision, anyListComposed and lastComposedMenuChange describe the last guest picture
    // drawn. They change together, after a successful encode, and later frames are compared with
    // them.
    std::optional<std::uint64_t> lastComposedDomRevision;
    bool anyListComposed = false;
    std::uint64_t lastComposedMenuChange = 0;
    // A completed guest frame taken over but not yet composed. While it waits, serviceHostFrame
    // does not run the guest again, which keeps at most one frame in hand.
    std::optional<GuestPresentation> adopted;
    // Highest guest sequence met so far; it supplies the next number for a presentation that
    // arrives without one.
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
    // Asks completeHostFrame to tear the realm down at its very end, after the compositor lease
    // has been given back.
    bool deferredTeardown = false;

    PresentSequenceAudit audit;
    // Holds the guest image used by the frame being composed. It must be released by
    // completeHostFrame before the next frame starts; finding it still set there is a terminal
    // presentation failure.
    std::optional<rhi::CompositorFrameLease> lease;
    std::optional<VadiDadiFailure> failure;
    VadiDadiState state = VadiDadiState::Installed;
    bool guestInputOpen = false;
    bool startupSettled = false;
    // Set when something could be shown while still booting. Running is entered only once startup
    // has settled as well, and the two can happen in either order.
    bool firstPresentable = false;
    bool bridgeReadyPending = false;
    std::optional<std::string> startupFailureText;
    std::optional<Clock::time_point> startupDeadline;
    bool realmRetiredNotified = true;

    BootTimeline timeline;
    std::string readyMilestone = "script-ready";
    std::string readyMetricKey = "scriptReadyElapsedMs";
    std::string readyMode = "ready";

    // Two levels of optional tell two cases apart: the outer one empty means no error has been
    // logged yet, the inner one empty means it was logged while there was no epoch. It is mutable
    // because the const demand query updates it.
    mutable std::optional<std::optional<GuestRealmEpoch>> lastUnavailableEpoch;
    FramePhaseSampler sampling;
    bool profileActive = false;
    std::uint64_t profileLaunchToken = 0;
    std::optional<Clock::time_point> gameplayDeadline;
    std::vector<GuestWorkerQueueTelemetry> workerTelemetry;

    Impl(rhi::GpuHost& host, rhi::RenderDevice& renderDevice,
         std::shared_ptr<const bundle_loader::InstalledBundle> b, VadiDadiOptions o);

    GuestRealmProviderOptions buildProviderOptions();

    // Throws and does not return a status, so a call from the wrong thread stops before it touches
    // any field.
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
    // Exact opposite of recoveryAllowsPresentation below; a new phase has to be added to both or
    // neither will claim it.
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
    // True while a guest image is either composed and not yet returned, or adopted and not yet
    // composed.
    [[nodiscard]] bool hostFrameBusy() const { return lease.has_value() || adopted.has_value(); }

    // ---- boot timeline ----

    void markScriptReady();
    void markWarmUpReady();
    void markBridgeReady();
    void recordBootstrapStartCall(Clock::time_point start, const std::optional<std::string>& mode);
    void openTimeline(std::optional<std::string> restartedAfter);

    void emitBootSummary(std::string_view outcome, std::string_view failureStage);

    // ---- sampling profiles ----

    void beginSamplingProfile();

    void finishSamplingProfile(std::string_view reason);

    // ---- lifecycle ----

    void applyStatus(const GuestPreparationStatus& status, std::optional<Clock::time_point> startCall);

    // Runs one preparation step and turns anything it throws into a terminal Preparation failure,
    // so no exception leaves here from the step. The two pointers let a step report that it made
    // the start call and when; both may be null if it makes none, but startCallAt must be valid
    // whenever startCalled is set.
    template <typename Step>
    void guardedPreparation(Step&& step, bool* startCalled, Clock::time_point* startCallAt) {
        const auto failWith = [&](std::string message) {
            // A start call that threw has not been timed yet. It is recorded before fail runs, and
            // only if the timeline is open and holds no value, so an earlier measurement is not
            // overwritten.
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

    void start();

    void advancePreparation();

    dom_core::ViewportState publishedViewport() const;

    void publishViewportToGuest();

    void resetRealmRecords();

    void bootRealm();

    std::optional<VadiDadiFailure> checkStartupProgress();

    std::optional<VadiDadiFailure> advanceStartup(bool& enteredRunning);

    std::optional<VadiDadiFailure> enterRunning();

    void closeGuestInput();

    void dropPrepared();

    void dropAdopted();

    void teardownRealm(GuestTeardownCause cause);

    void stopSequence(GuestTeardownCause cause);

    // ---- graphics recovery ----

    void resetRecoveryToIdle();

    void stageGraphicsRecoveryFailure(std::string message);

    os::Expected<bool, std::string> prepareGraphicsRecovery();

    os::Expected<void, std::string> attachGraphicsDevice(std::uint64_t deviceGeneration);

    // Steps 2 and 3 of a serviced frame while a recovery runs.
    void serviceRecovery();

    // ---- diagnostics ----

    void discardDiagnostics();

    void withdrawDiagnosticsFrom(std::string_view source) { pending->withdrawFrom(source); }

    std::optional<VadiDadiFailure> terminalDiagnostic();

    // ---- failure and restart ----

    void fail(VadiDadiFailure failed) { handleTerminalFailure(std::move(failed)); }

    void handleTerminalFailure(VadiDadiFailure failed);

    std::optional<VadiDadiRestartBlocker> eligibility() const;

    VadiDadiRestartStatus restartStatus() const {
        return VadiDadiRestartStatus{restartSerial, restartRequest, state, epoch(), restartRequestedEpoch};
    }

    VadiDadiRestartAttempt tryRestart(bool guestReload);

    void restart(GuestTeardownCause cause);

    void consumeRestartRequests();

    // ---- frame phases ----

    void update();

    void finishResult(VadiDadiFrameResult& result, Clock::time_point began);

    std::optional<VadiDadiFailure> serviceGuestFrameModel(VadiDadiFrameResult& result);

    std::optional<VadiDadiFailure> advancePresentable(VadiDadiFrameResult& result,
                                                      VadiDadiFrameStatus status);

    // Service of one guest frame with the checks that follow it; false when it failed.
    bool serviceGuestNow(VadiDadiFrameResult& result, VadiDadiFrameStatus adoptedStatus);

    VadiDadiFrameResult serviceHostFrame();

    void buildShellItems(const dom_core::DisplayList& guestList);

    VadiDadiFrameResult prepareHostFrame();

    // A visible canvas still waiting for its first frame holds the presentation back, for a while:
    // a page whose canvases stay blank (as a game waiting for a click) is shown as it stands.
    bool awaitsFirstCanvasFrame(const dom_core::DisplayList& list) const;

    bool coversViewport(const dom_core::DisplayList& list) const;

    VadiDadiFrameResult composeFrame(rhi::CommandBuffer& commands, dom_compositor::RenderTargetView target);

    // A running game whose prepared frame would draw the picture on screen again closes the frame
    // here: nothing is acquired, drawn or presented, and its animation frames go on.
    bool skipUnchangedFrame();

    void completeHostFrame();

    // ---- frame demand ----

    bool restartRequestPending() const {
        // Covers the restart already pending as well as the three sources that have only raised a
        // flag, so frames keep coming until the requests are consumed.
        return restartRequest == VadiDadiRestartRequestState::Pending || menuRestartRequested ||
               failureRestartRequested || suspensionRestartRequested;
    }

    bool hasPresentableChange() const;

    // One reading of the provider's hints, with the realm's liveness at that moment. When live is
    // false the hints are defaults and carry no information.
    struct Hints {
        bool live = false;
        GuestFrameDemandHints hints;
    };

    Hints fetchHints() const;

    FrameDemand demandFrom(const Hints& h, Clock::time_point now) const;

    FrameSchedule frameSchedule() const;

    // ---- input ----

    void releaseInputOwnership();

    static os::StandardGamepadRecord neutralised(os::StandardGamepadRecord record);

    void append(os::InputEvent event);

    void appendKeys(std::vector<os::KeyboardEvent> keys);

    void observeInputFocus(const os::InputFocusEvent& event);

    InputRouteResult routeInput(const os::InputEvent& event);
};

} // namespace tovarin::game_host
