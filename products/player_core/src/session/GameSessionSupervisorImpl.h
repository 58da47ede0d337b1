#pragma once

// The session supervisor's state machine, shared by the supervisor core's source files.

#include "tovarin/player_core/GameSessionSupervisorCore.h"

#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/StagedBundlePreparationService.h"

#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include "os/SystemSleep.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tovarin::player_core::internal {
namespace supervisor_detail {

using Clock = std::chrono::steady_clock;
using SessionPtr = std::unique_ptr<ISession>;
using game_host::ConsoleFrameOutcome;
using game_host::ConsoleFrameRequest;
using game_host::GuestTeardownIntent;
using game_host::VadiDadiState;

inline constexpr GuestTeardownIntent kHostStop = GuestTeardownIntent::None;
inline constexpr GuestTeardownIntent kCatalogReturn = GuestTeardownIntent::ReturnToCatalogue;
inline constexpr GuestTeardownIntent kHandoff = GuestTeardownIntent::LauncherHandoff;

inline constexpr std::uint8_t kRecoveryAttempts = 2;
inline constexpr auto kHoldBound = std::chrono::nanoseconds(249'999'999);

enum HoldStage : std::uint8_t { kContent = 0, kSurfaceSubmission = 1, kDisplayTick = 2, kComplete = 3 };

inline const char* holdStageName(std::uint8_t stage) {
    switch (stage) {
    case kContent:
        return "content";
    case kSurfaceSubmission:
        return "surface-submission";
    case kDisplayTick:
        return "display-tick";
    case kComplete:
        return "complete";
    default:
        return "unknown";
    }
}

// The frame outcome as the supervisor reads it.
inline bool frameSubmitted(const ConsoleFrameOutcome& o) { return o.frameEnded; }
inline bool contentChanged(const ConsoleFrameOutcome& o) { return o.displayListChanged || o.guestFramePresented; }
inline bool surfacePresented(const ConsoleFrameOutcome& o) { return o.presentedNow || o.layersPresented; }
inline bool surfaceSubmitted(const ConsoleFrameOutcome& o) { return o.frameEnded || o.presented || o.layersPresented; }
inline void clearIdle(ConsoleFrameOutcome& o) {
    o.frameDemand = game_host::FrameDemand::Continuous;
    o.nextFrameAt.reset();
}

struct Stopped {};
struct LauncherActive {
    SessionPtr session;
    std::uint64_t generation = 0;
    SessionPtr outgoing;
    std::uint64_t outgoingGeneration = 0;
    bool outgoingIsLauncher = false;
    std::optional<ResumeInfo> resume;
    std::uint8_t handoffAttemptsLeft = 0;
    bool handoffFailed = false;
    std::string handoffFailure;
};
struct LaunchQueued {
    SessionPtr launcher;
    std::uint64_t launcherGeneration = 0;
    std::string gameId;
    bool preparationEnqueued = false;
    std::uint8_t holdStage = kContent;
    std::optional<std::uint64_t> activationBaseline;
    Clock::time_point holdStartedAt;
    Clock::time_point requestedAt;
    std::uint8_t holdAdvances = 0;
    std::optional<ResumeInfo> failure;
    std::uint8_t recoveryAttemptsLeft = 0;
};
struct GameActive {
    SessionPtr session;
    std::uint64_t generation = 0;
    SessionPtr outgoing;
    std::uint64_t outgoingGeneration = 0;
    bool gameRunning = false;
    bool presentationReported = false;
};
struct ReturnQueued {
    SessionPtr game;
    std::uint64_t gameGeneration = 0;
    ResumeInfo resume;
    std::uint8_t attemptsLeft = kRecoveryAttempts;
    bool keepGamePresenting = false;
    SessionPtr launcher;
    std::uint64_t launcherGeneration = 0;
};
struct ShuttingDown {
    SessionPtr primary;
    SessionPtr secondary;
    std::uint64_t secondaryGeneration = 0;
};

using State = std::variant<Stopped, LauncherActive, LaunchQueued, GameActive, ReturnQueued, ShuttingDown>;

inline bool legalTransition(std::size_t from, std::size_t to) {
    static constexpr std::pair<std::size_t, std::size_t> kLegal[] = {
        {0, 1}, {0, 3}, {1, 1}, {1, 2}, {1, 3}, {1, 5}, {2, 1}, {2, 3},
        {2, 5}, {3, 1}, {3, 4}, {3, 5}, {4, 1}, {4, 5}, {5, 0},
    };
    return std::find(std::begin(kLegal), std::end(kLegal), std::pair{from, to}) != std::end(kLegal);
}

inline void represent(ISession& session, const ConsoleFrameRequest& request) {
    ConsoleFrameRequest forced = request;
    forced.forcePresent = true;
    (void)session.advance(forced);
    (void)session.flushDeferredPresent();
}

inline void retire(SessionPtr session, GuestTeardownIntent intent) {
    if (!session) {
        return;
    }
    (void)session->discardDeferredPresent();
    session->setTeardownIntent(intent);
    session->shutdown();
}

// Plans account actions through the sign-in service; the four sign-in actions are timed into one
// start and one result event, however they end.
std::function<AccountActionPlan(const AccountActionRequest&)>
makeAccountActionPlanner(std::shared_ptr<SignInService> signIn, std::shared_ptr<TelemetryClient> telemetry);

} // namespace supervisor_detail
using namespace supervisor_detail;

class GameSessionSupervisorCore::Impl : public std::enable_shared_from_this<Impl> {
public:
    using Gate = LifetimeDispatchGate<Impl>;

    explicit Impl(GameSessionSupervisorCoreServices s);

    ~Impl();

    // ---- members ----
    GameSessionSupervisorCoreServices services;
    // Each held key and the session that saw it pressed (0: none, the press was swallowed).
    std::map<os::KeyCode, std::uint64_t> keyOwners;

    // A key belongs to the session that saw its press: its repeats and its release reach no other
    // session, so the key that started a launch or a return never reaches the session it started.
    bool keyBelongsElsewhere(const os::KeyboardEvent& key, std::uint64_t owner);
    std::shared_ptr<Gate> gate;
    std::unique_ptr<StagedBundlePreparationService> preparation;
    dom_core::ViewportState viewport;
    std::uint64_t lastGeneration = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> lastFailure;
    std::uint8_t deliveredLauncherFailures = 0;
    std::optional<std::string> terminalFailure;
    std::optional<std::string> pendingLaunchIntent;
    std::optional<std::string> pendingConfirmationToken;
    std::optional<std::string> authorisedAdoptionIdentity;
    bool stopping = false;
    bool platformOverlayActive = false;
    bool systemSleeping = false;
    bool wakePausedLogged = false;
    bool graphicsRecoveryPending = false;
    std::uint64_t advanceDepth = 0;
    bool shutdownDeferred = false;
    bool deliveredLauncherAdoptionDeferred = false;
    State state;

    ISessionFactory& factory() { return *services.factory; }
    const SessionCatalog& catalog() { return services.factory->catalog(); }
    std::uint64_t nextGeneration() { return ++lastGeneration; }

    // ---- the lifetime gate ----
    template <typename Body>
    bool postTask(Body body) {
        std::weak_ptr<Gate> weak = gate;
        return services.taskQueue->post([weak, body = std::move(body)]() mutable {
            const std::shared_ptr<Gate> g = weak.lock();
            if (!g) {
                return;
            }
            std::lock_guard lock(g->mutex);
            if (!g->open) {
                return;
            }
            const std::shared_ptr<Impl> impl = g->target.lock();
            if (impl && !impl->stopping) {
                body(*impl);
            }
        });
    }

    template <typename Result, typename Body>
    static Result gated(const std::weak_ptr<Gate>& weak, Result fallback, Body&& body) {
        const std::shared_ptr<Gate> g = weak.lock();
        if (!g) {
            return fallback;
        }
        std::lock_guard lock(g->mutex);
        if (!g->open) {
            return fallback;
        }
        const std::shared_ptr<Impl> impl = g->target.lock();
        if (!impl) {
            return fallback;
        }
        return body(*impl);
    }

    template <typename Body>
    static void gatedVoid(const std::weak_ptr<Gate>& weak, Body&& body) {
        (void)gated(weak, 0, [&](Impl& impl) {
            body(impl);
            return 0;
        });
    }

    // ---- the state variant ----
    std::size_t index() const { return state.index(); }

    void transitionTo(State next);

    template <typename T>
    T* as() {
        return std::get_if<T>(&state);
    }

    ISession* activeSession();

    std::optional<std::uint64_t> activeGeneration();

    // Input-side requests go to no one while two sessions are alive.
    ISession* interactiveSession();

    template <typename F>
    void forEachHeld(F&& f) {
        const auto visit = [&](const SessionPtr& session) {
            if (session) {
                f(*session);
            }
        };
        if (auto* s = as<LauncherActive>()) {
            visit(s->session);
            visit(s->outgoing);
        } else if (auto* s = as<LaunchQueued>()) {
            visit(s->launcher);
        } else if (auto* s = as<GameActive>()) {
            visit(s->session);
            visit(s->outgoing);
        } else if (auto* s = as<ReturnQueued>()) {
            visit(s->game);
            visit(s->launcher);
        } else if (auto* s = as<ShuttingDown>()) {
            visit(s->primary);
            visit(s->secondary);
        }
    }

    // ---- start, stop and shutdown ----
    void start(std::shared_ptr<Gate> g);

    void stopSession(SessionPtr primary, SessionPtr secondary, std::uint64_t secondaryGeneration);

    void shutdown();

    void recordTerminalFailure(const std::string& text);

    void reportLaunchFailure(std::uint64_t generation, std::string_view gameId, std::string_view reason);

    // ---- delivered launcher update and adoption ----
    void launcherSessionStarted();

    bool launcherAdoptionAuthorized();

    // Swaps the running launcher for a freshly created one at once (no handoff).
    os::Expected<void, SessionStartError> swapLauncher(std::uint64_t oldGeneration, bool& superseded);

    void adoptDeliveredLauncher();

    // Falls back from a delivered launcher to the staged one; true when it did.
    bool demoteDeliveredLauncher();

    void replaceLauncherWithStaged();

    // The launcher's update controls.
    static std::function<LauncherUpdateSnapshot()>
    makeLauncherUpdateReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<InstallRequestResult()>
    makeLauncherUpdateStarter(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<InstallRequestResult()>
    makeLauncherUpdateCanceller(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<InstallRequestResult()> makeLauncherUpdateApplier(std::weak_ptr<Gate> weak);

    void refreshInstalledCatalog();

    // ---- channel, install state and storage readers ----
    static std::function<ChannelSnapshot()>
    makeChannelReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<void()> makeChannelRefresher(std::shared_ptr<ota_delivery::BundleFetcher> fetcher,
                                                      std::shared_ptr<FeedbackService> feedback);

    static std::function<std::vector<InstallProgress>()>
    makeInstallStateReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<StorageUsageSnapshot()>
    makeStorageUsageReader(std::shared_ptr<StorageUsageCache> cache);

    // ---- installs, cancels and uninstalls ----
    static InstallRequestResult refusal(std::string code, std::string message);

    static std::function<InstallRequestResult(std::string_view)>
    makeInstallRequester(std::weak_ptr<Gate> weak, std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<InstallRequestResult(std::string_view)>
    makeInstallCanceller(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<InstallRequestResult(std::string_view)>
    makeUninstallRequester(std::weak_ptr<Gate> weak);

    InstallRequestResult requestUninstall(std::string_view gameId);

    // ---- session requests ----
    SessionStartRequest makeRequest(std::string gameId, SessionKind kind, std::uint64_t generation,
                                    std::optional<ResumeInfo> resume, bool handoff);
    std::function<BindExternalContentPlan(std::string_view)> makeContentBinder(std::uint64_t generation);

    void onGameRunning(std::uint64_t generation);

    // ---- the launch road ----
    LaunchRequestResult refuse(LaunchErrorCode code, std::string message,
                               std::optional<std::string> detail = {});

    LaunchRequestResult requestLaunch(std::uint64_t launcherGeneration, std::string_view gameId);

    void cancelQueuedLaunch(std::uint64_t launcherGeneration);

    LaunchQueued* queued(std::uint64_t launcherGeneration, std::string_view gameId);

    void startPreparationService();

    void failLaunch(LaunchQueued& q, std::string_view reason, std::string_view message);

    void beginQueuedLaunch(std::uint64_t launcherGeneration, const std::string& gameId);

    void postLaunch(std::uint64_t launcherGeneration, const std::string& gameId);

    void onPreparationComplete(std::string gameId, PreparationResult result);

    void onPreparationFailedToQueue(std::uint64_t launcherGeneration, const std::string& gameId);

    void performLaunch(std::uint64_t launcherGeneration, const std::string& gameId);

    // ---- advance ----
    std::optional<ConsoleFrameOutcome> advance(const ConsoleFrameRequest& request);

    std::optional<ConsoleFrameOutcome> launchHold(const ConsoleFrameRequest& request);

    std::optional<ConsoleFrameOutcome> sessionStep(const ConsoleFrameRequest& request, ISession* active);

    void retireOutgoingHandoff(ISession* incoming);

    // ---- the way back ----
    void queueCatalogReturn(std::uint64_t gameGeneration, SessionEndReason reason,
                            std::optional<std::string> detail);

    ReturnQueued* returning(std::uint64_t gameGeneration, std::string_view gameId, SessionEndReason reason);

    void returnToLauncher(std::uint64_t gameGeneration, const std::string& gameId, SessionEndReason reason);

    void attemptReturnRecovery(std::uint64_t gameGeneration, const std::string& gameId,
                               SessionEndReason reason);

    void onFailure(std::uint64_t generation, SessionFailure failure);

    void rollBack(std::uint64_t generation);

    void attemptLaunchFailureRecovery(std::uint64_t launcherGeneration, const std::string& gameId);

    void recoverFailedReturnHandoff(std::uint64_t launcherGeneration);

    bool reconcileSystemSleep();
};

} // namespace tovarin::player_core::internal
