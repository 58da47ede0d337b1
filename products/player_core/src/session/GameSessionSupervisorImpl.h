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

    explicit Impl(GameSessionSupervisorCoreServices s) : services(std::move(s)) {
        if (!services.factory) {
            throw std::invalid_argument("Game session factory is required");
        }
        if (services.taskQueue == nullptr) {
            throw std::invalid_argument("Owner-thread task queue is required");
        }
        viewport = services.initialViewport;
        if (!services.reportRuntimeError) {
            services.reportRuntimeError = [](std::string text) {
                runtime_diagnostics::processRuntimeErrors().push(std::move(text));
            };
        }
        if (!services.clock) {
            services.clock = [] { return Clock::now(); };
        }
    }

    ~Impl() {
        try {
            shutdown();
        } catch (...) {
        }
        preparation.reset();
    }

    // ---- members ----
    GameSessionSupervisorCoreServices services;
    // Each held key and the session that saw it pressed (0: none, the press was swallowed).
    std::map<os::KeyCode, std::uint64_t> keyOwners;

    // A key belongs to the session that saw its press: its repeats and its release reach no other
    // session, so the key that started a launch or a return never reaches the session it started.
    bool keyBelongsElsewhere(const os::KeyboardEvent& key, std::uint64_t owner) {
        if (key.keyCode == os::KeyCode::None) {
            return false;
        }
        if (key.state == os::kKeyPressed && !key.repeated) {
            keyOwners[key.keyCode] = owner;
            return false;
        }
        const auto held = keyOwners.find(key.keyCode);
        if (held == keyOwners.end()) {
            return false;
        }
        const bool elsewhere = held->second != owner;
        if (key.state != os::kKeyPressed) {
            keyOwners.erase(held);
        }
        return elsewhere;
    }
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

    void transitionTo(State next) {
        if (state.valueless_by_exception() || next.valueless_by_exception()) {
            throw std::bad_variant_access();
        }
        const std::size_t from = state.index();
        const std::size_t to = next.index();
        if (!legalTransition(from, to)) {
            spdlog::critical("Illegal session lifecycle transition {} -> {}", from, to);
            std::terminate();
        }
        state = std::move(next);
    }

    template <typename T>
    T* as() {
        return std::get_if<T>(&state);
    }

    ISession* activeSession() {
        if (auto* s = as<LauncherActive>()) {
            return s->session ? s->session.get() : s->outgoing.get();
        }
        if (auto* s = as<LaunchQueued>()) {
            return s->launcher.get();
        }
        if (auto* s = as<GameActive>()) {
            return s->session.get();
        }
        if (auto* s = as<ReturnQueued>()) {
            if (s->launcher) {
                return s->launcher.get();
            }
            return s->keepGamePresenting ? s->game.get() : nullptr;
        }
        return nullptr;
    }

    std::optional<std::uint64_t> activeGeneration() {
        if (auto* s = as<LauncherActive>()) {
            if (s->session) {
                return s->generation;
            }
            return s->outgoing ? std::optional(s->outgoingGeneration) : std::nullopt;
        }
        if (auto* s = as<LaunchQueued>()) {
            return s->launcher ? std::optional(s->launcherGeneration) : std::nullopt;
        }
        if (auto* s = as<GameActive>()) {
            return s->session ? std::optional(s->generation) : std::nullopt;
        }
        if (auto* s = as<ReturnQueued>()) {
            if (s->launcher) {
                return s->launcherGeneration;
            }
            return s->keepGamePresenting && s->game ? std::optional(s->gameGeneration) : std::nullopt;
        }
        return std::nullopt;
    }

    // Input-side requests go to no one while two sessions are alive.
    ISession* interactiveSession() {
        if (auto* s = as<LauncherActive>()) {
            return s->outgoing ? nullptr : s->session.get();
        }
        if (auto* s = as<GameActive>()) {
            return s->outgoing ? nullptr : s->session.get();
        }
        return activeSession();
    }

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
    void start(std::shared_ptr<Gate> g) {
        gate = std::move(g);
        if (catalog().launcherMode && factory().supportsOffOwnerThreadPreparation()) {
            startPreparationService();
        }
        const bool launcher = catalog().launcherMode;
        const SessionKind kind = launcher ? SessionKind::Launcher : SessionKind::Game;
        std::uint64_t generation = nextGeneration();
        auto created = factory().create(makeRequest(catalog().startupBundleId, kind, generation, std::nullopt, false));
        if (!created && launcher && demoteDeliveredLauncher()) {
            generation = nextGeneration();
            created = factory().create(makeRequest(catalog().startupBundleId, kind, generation, std::nullopt, false));
        }
        if (!created) {
            throw std::runtime_error("Could not start initial game session: " + created.error().message);
        }
        if (launcher) {
            LauncherActive next;
            next.session = std::move(*created);
            next.generation = generation;
            transitionTo(std::move(next));
            launcherSessionStarted();
            if (services.telemetry) {
                services.telemetry->launcherShown(generation);
            }
        } else {
            GameActive next;
            next.session = std::move(*created);
            next.generation = generation;
            transitionTo(std::move(next));
            if (services.telemetry) {
                services.telemetry->sessionStarted(generation, catalog().startupBundleId, std::chrono::milliseconds(0));
            }
        }
    }

    void stopSession(SessionPtr primary, SessionPtr secondary, std::uint64_t secondaryGeneration) {
        if (primary && secondary) {
            primary->setTeardownIntent(kHandoff);
        }
        ISession* first = primary.get();
        ISession* second = secondary.get();
        const bool hadSecondary = second != nullptr;
        transitionTo(ShuttingDown{std::move(primary), std::move(secondary), secondaryGeneration});
        if (first != nullptr) {
            first->shutdown();
        }
        if (second != nullptr) {
            second->shutdown();
        }
        if (hadSecondary && services.telemetry && secondaryGeneration != 0) {
            services.telemetry->launcherHidden(secondaryGeneration);
        }
        transitionTo(Stopped{});
    }

    void shutdown() {
        stopping = true;
        if (advanceDepth != 0) {
            shutdownDeferred = true;
            return;
        }
        if (auto* s = as<LauncherActive>()) {
            const std::uint64_t g = s->outgoingIsLauncher ? s->outgoingGeneration : 0;
            stopSession(std::move(s->session), std::move(s->outgoing), g);
        } else if (auto* s = as<LaunchQueued>()) {
            stopSession(std::move(s->launcher), nullptr, 0);
        } else if (auto* s = as<GameActive>()) {
            stopSession(std::move(s->session), std::move(s->outgoing), s->outgoingGeneration);
        } else if (auto* s = as<ReturnQueued>()) {
            stopSession(std::move(s->game), std::move(s->launcher), s->launcherGeneration);
        }
    }

    void recordTerminalFailure(const std::string& text) {
        if (!terminalFailure) {
            terminalFailure = "Launcher recovery exhausted: " + text;
        }
    }

    void reportLaunchFailure(std::uint64_t generation, std::string_view gameId, std::string_view reason) {
        if (services.telemetry) {
            services.telemetry->sessionLaunchFailed(generation, std::string(gameId), reason);
        }
    }

    // ---- delivered launcher update and adoption ----
    void launcherSessionStarted() {
        const auto& fetcher = services.fetcher;
        if (!fetcher) {
            return;
        }
        if (const std::optional<ota_delivery::OtaRunningLauncher> running = factory().runningLauncher()) {
            fetcher->noteRunningLauncher(*running);
            fetcher->consumeLauncherUpdateOutcome(running->releaseIdentity);
            if (authorisedAdoptionIdentity == running->releaseIdentity) {
                authorisedAdoptionIdentity.reset();
            }
        }
        fetcher->refreshChannel();
    }

    bool launcherAdoptionAuthorized() {
        const std::optional<std::string> candidate = factory().launcherCandidateIdentity();
        if (!candidate || !factory().launcherSwapPending()) {
            authorisedAdoptionIdentity.reset();
            return false;
        }
        if (authorisedAdoptionIdentity) {
            if (*authorisedAdoptionIdentity == *candidate) {
                return true;
            }
            authorisedAdoptionIdentity.reset();
        }
        if (!services.fetcher) {
            return false;
        }
        const ota_delivery::OtaLauncherUpdateStatus status = services.fetcher->launcherUpdateStatus();
        return status.phase == 5 && status.policy == 1 && status.releaseIdentity == *candidate;
    }

    // Swaps the running launcher for a freshly created one at once (no handoff).
    os::Expected<void, SessionStartError> swapLauncher(std::uint64_t oldGeneration, bool& superseded) {
        superseded = false;
        const std::uint64_t generation = nextGeneration();
        auto created = factory().create(
            makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, std::nullopt, false));
        auto* l = as<LauncherActive>();
        if (l == nullptr || l->generation != oldGeneration) {
            superseded = true;
            if (created) {
                (*created)->shutdown();
            }
            return {};
        }
        if (!created) {
            return os::Unexpected(std::move(created).error());
        }
        SessionPtr old = std::move(l->session);
        LauncherActive next;
        next.session = std::move(*created);
        next.generation = generation;
        transitionTo(std::move(next));
        launcherSessionStarted();
        if (services.telemetry) {
            services.telemetry->launcherHidden(oldGeneration);
            services.telemetry->launcherShown(generation);
        }
        if (old) {
            old->shutdown();
        }
        return {};
    }

    void adoptDeliveredLauncher() {
        auto* l = as<LauncherActive>();
        if (l == nullptr || !launcherAdoptionAuthorized()) {
            return;
        }
        if (l->outgoing) {
            deliveredLauncherAdoptionDeferred = deliveredLauncherAdoptionDeferred || factory().launcherSwapPending();
            return;
        }
        deliveredLauncherAdoptionDeferred = false;
        if (!factory().launcherSwapPending()) {
            return;
        }
        const std::uint64_t oldGeneration = l->generation;
        const bool wasDelivered = factory().deliveredLauncherActive();
        const std::optional<std::string> candidate = factory().launcherCandidateIdentity();
        if (candidate) {
            factory().allowLauncherAdoption(*candidate);
        }
        bool superseded = false;
        auto swapped = swapLauncher(oldGeneration, superseded);
        if (superseded) {
            return;
        }
        if (swapped) {
            deliveredLauncherFailures = 0;
            return;
        }
        const std::string message = swapped.error().message;
        spdlog::error("The delivered launcher update could not be started | error={}", message);
        const bool demoted = demoteDeliveredLauncher();
        if (stopping) {
            return;
        }
        if (wasDelivered && demoted) {
            replaceLauncherWithStaged();
        }
        authorisedAdoptionIdentity.reset();
        if (services.fetcher && candidate) {
            services.fetcher->failLauncherUpdate(*candidate, message);
        }
    }

    // Falls back from a delivered launcher to the staged one; true when it did.
    bool demoteDeliveredLauncher() {
        if (!factory().deliveredLauncherActive()) {
            return false;
        }
        const std::optional<std::string> rejected = factory().rejectDeliveredLauncher();
        if (!rejected) {
            return false;
        }
        deliveredLauncherFailures = 0;
        spdlog::error("The delivered launcher could not be kept alive; falling back to the staged one");
        services.reportRuntimeError("Falling back to the launcher this build ships with.");
        if (services.fetcher && !services.fetcher->rejectLauncherRelease(*rejected)) {
            spdlog::error("The launcher refusal was not recorded, so a later boot may retry it");
        }
        return true;
    }

    void replaceLauncherWithStaged() {
        auto* l = as<LauncherActive>();
        if (l == nullptr) {
            return;
        }
        const std::uint64_t oldGeneration = l->generation;
        bool superseded = false;
        auto swapped = swapLauncher(oldGeneration, superseded);
        if (superseded || swapped) {
            return;
        }
        l = as<LauncherActive>();
        SessionPtr old = std::move(l->session);
        spdlog::error("Launcher failed: {}", swapped.error().message);
        stopSession(std::move(old), nullptr, 0);
        if (!terminalFailure) {
            terminalFailure = swapped.error().message;
        }
    }

    // The launcher's update controls.
    static std::function<LauncherUpdateSnapshot()> makeLauncherUpdateReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
        return [fetcher] {
            const ota_delivery::OtaLauncherUpdateStatus status = fetcher->launcherUpdateStatus();
            LauncherUpdateSnapshot snapshot;
            snapshot.phase = static_cast<LauncherUpdatePhase>(status.phase >= 0 && status.phase < 7 ? status.phase : 6);
            snapshot.policy = status.policy == 1 ? LauncherUpdatePolicy::required : LauncherUpdatePolicy::optional;
            snapshot.currentVersion = status.currentVersion;
            snapshot.bytesDone = status.bytesDone;
            snapshot.bytesTotal = status.bytesTotal;
            snapshot.bytesCached = status.bytesCached;
            snapshot.bytesPerSecond = status.bytesPerSecond;
            snapshot.queuePosition = status.queuePosition;
            snapshot.version = status.version;
            if (status.phase == 6) {
                snapshot.code = std::string(ota_delivery::otaInstallErrorCodeName(status.errorCode));
            }
            return snapshot;
        };
    }

    static std::function<InstallRequestResult()> makeLauncherUpdateStarter(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
        return [fetcher] {
            if (fetcher->startLauncherUpdate()) {
                return InstallRequestResult{true, {}, {}};
            }
            const int phase = fetcher->launcherUpdateStatus().phase;
            return InstallRequestResult{false, phase == 4 || phase == 5 ? "INSTALLING" : "NOT_OFFERED", {}};
        };
    }

    static std::function<InstallRequestResult()> makeLauncherUpdateCanceller(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
        return [fetcher] {
            switch (fetcher->cancelLauncherUpdate()) {
            case 0:
            case 1:
                return InstallRequestResult{true, {}, {}};
            case 2:
                return InstallRequestResult{false, "INSTALLING", {}};
            case 3:
                return InstallRequestResult{false, "REQUIRED", {}};
            default:
                return InstallRequestResult{false, "NOT_ACTIVE", {}};
            }
        };
    }

    static std::function<InstallRequestResult()> makeLauncherUpdateApplier(std::weak_ptr<Gate> weak) {
        return [weak] {
            const InstallRequestResult notReady{false, "NOT_READY", {}};
            return gated(weak, notReady, [&](Impl& impl) {
                const std::optional<std::string> candidate = impl.factory().launcherCandidateIdentity();
                if (!candidate || !impl.factory().launcherSwapPending()) {
                    return notReady;
                }
                impl.authorisedAdoptionIdentity = *candidate;
                if (!impl.postTask([](Impl& self) { self.adoptDeliveredLauncher(); })) {
                    impl.authorisedAdoptionIdentity.reset();
                    return notReady;
                }
                return InstallRequestResult{true, {}, {}};
            });
        };
    }

    void refreshInstalledCatalog() {
        if (stopping) {
            return;
        }
        factory().refreshInstalledCatalog();
        const auto& fetcher = services.fetcher;
        if (!fetcher || factory().launcherSwapPending()) {
            if (launcherAdoptionAuthorized()) {
                (void)postTask([](Impl& impl) { impl.adoptDeliveredLauncher(); });
            }
            return;
        }
        if (const std::optional<ota_delivery::OtaRunningLauncher> running = factory().runningLauncher()) {
            fetcher->consumeLauncherUpdateOutcome(running->releaseIdentity);
        }
        const ota_delivery::OtaLauncherUpdateStatus status = fetcher->launcherUpdateStatus();
        if (status.phase == 5 && status.policy == 1) {
            fetcher->failLauncherUpdate(status.releaseIdentity, "The delivered launcher could not be adopted.");
        }
    }

    // ---- channel, install state and storage readers ----
    static std::function<ChannelSnapshot()> makeChannelReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
        return [fetcher] {
            ChannelSnapshot snapshot;
            snapshot.fetchedAtSeconds = fetcher->channelFetchedAtSeconds();
            snapshot.source = std::string(ota_delivery::sourceName(fetcher->channelSource()));
            for (const ota_delivery::OtaGameOffer& offer : fetcher->channelOffers()) {
                ChannelGameOffer out;
                out.gameId = offer.gameId;
                out.version = offer.version;
                out.releaseCounter = offer.releaseCounter;
                out.sizeBytes = offer.sizeBytes;
                out.downloadBytes = offer.downloadBytes;
                out.installable = offer.installable;
                out.updateAvailable = offer.updateAvailable;
                out.listedAtSeconds = offer.listedAtSeconds;
                if (offer.card) {
                    ChannelGameOffer::Card card{offer.card->cardCounter, offer.card->document, {}};
                    for (const ota_delivery::OtaArtRef& art : offer.card->art) {
                        card.art.push_back(
                            ChannelGameOffer::Art{art.role, art.sha256, art.bytes, art.mime, art.width, art.height, art.ready});
                    }
                    out.card = std::move(card);
                }
                snapshot.offers.push_back(std::move(out));
            }
            return snapshot;
        };
    }

    static std::function<void()> makeChannelRefresher(std::shared_ptr<ota_delivery::BundleFetcher> fetcher,
                                                      std::shared_ptr<FeedbackService> feedback) {
        return [fetcher, feedback] {
            fetcher->refreshChannel();
            if (feedback) {
                feedback->requestRefresh();
            }
        };
    }

    static std::function<std::vector<InstallProgress>()>
    makeInstallStateReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher);

    static std::function<StorageUsageSnapshot()> makeStorageUsageReader(std::shared_ptr<StorageUsageCache> cache) {
        return [cache] {
            std::lock_guard lock(cache->mutex);
            return cache->snapshot;
        };
    }

    // ---- installs, cancels and uninstalls ----
    static InstallRequestResult refusal(std::string code, std::string message) {
        return InstallRequestResult{false, std::move(code), std::move(message)};
    }

    static std::function<InstallRequestResult(std::string_view)> makeInstallRequester(
        std::weak_ptr<Gate> weak, std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
        return [weak, fetcher](std::string_view gameId) {
            return gated(weak, refusal("UNKNOWN", "Session supervisor is stopped"), [&](Impl& impl) {
                if (!impl.catalog().launcherMode) {
                    return refusal("NOT_AVAILABLE", "This player is not running a game catalog");
                }
                // The fetcher's answer is passed on: a request it does not take is no acceptance.
                switch (fetcher->requestInstall(std::string(gameId))) {
                case ota_delivery::InstallQueueAnswer::Queued:
                case ota_delivery::InstallQueueAnswer::AlreadyQueued:
                    return InstallRequestResult{true, {}, {}};
                case ota_delivery::InstallQueueAnswer::NotStableId:
                    return refusal("INVALID_GAME", "This game id is not valid.");
                case ota_delivery::InstallQueueAnswer::QueueFull:
                    return refusal("QUEUE_FULL", "Too many games are waiting to download. Try again later.");
                case ota_delivery::InstallQueueAnswer::Stopping:
                    return refusal("NOT_AVAILABLE", "Over-the-air delivery is stopping");
                }
                return refusal("UNKNOWN", "The install request was not taken");
            });
        };
    }

    static std::function<InstallRequestResult(std::string_view)> makeInstallCanceller(
        std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
        return [fetcher](std::string_view gameId) {
            switch (fetcher->cancelInstall(std::string(gameId))) {
            case 0:
            case 1:
                return InstallRequestResult{true, {}, {}};
            case 2:
            case 3:
                return refusal("INSTALLING", "This game is already being installed.");
            default:
                return refusal("NOT_ACTIVE", "This game is not being downloaded.");
            }
        };
    }

    static std::function<InstallRequestResult(std::string_view)> makeUninstallRequester(std::weak_ptr<Gate> weak) {
        return [weak](std::string_view gameId) {
            return gated(weak, refusal("UNKNOWN", "Session supervisor is stopped"),
                         [&](Impl& impl) { return impl.requestUninstall(gameId); });
        };
    }

    InstallRequestResult requestUninstall(std::string_view gameId) {
        if (!services.fetcher) {
            return refusal("NOT_AVAILABLE", "Over-the-air delivery is not configured");
        }
        auto* l = as<LauncherActive>();
        if (l == nullptr || !catalog().launcherMode || l->outgoing) {
            return refusal("NOT_AVAILABLE", "Games are removed from the catalog");
        }
        if (gameId == catalog().startupBundleId) {
            return refusal("PROTECTED", "The catalog cannot remove itself");
        }
        switch (services.fetcher->requestUninstall(std::string(gameId))) {
        case 0:
            return InstallRequestResult{true, {}, {}};
        case 1:
            return refusal("PROTECTED", "The catalog cannot remove itself");
        case 2:
            return refusal("INSTALLING", "This game is being installed.");
        case 3:
            return refusal("NOT_INSTALLED", "This game is not installed.");
        default:
            return refusal("ROLLBACK_STATE_UNAVAILABLE", "Installed games cannot be changed right now.");
        }
    }

    // ---- session requests ----
    SessionStartRequest makeRequest(std::string gameId, SessionKind kind, std::uint64_t generation,
                                    std::optional<ResumeInfo> resume, bool handoff);
    std::function<BindExternalContentPlan(std::string_view)> makeContentBinder(std::uint64_t generation);

    void onGameRunning(std::uint64_t generation) {
        bool launcherReady = false;
        if (auto* s = as<GameActive>()) {
            if (s->generation == generation) {
                if (services.telemetry) {
                    services.telemetry->sessionRealmLoaded(generation);
                }
            } else if (s->outgoing && s->outgoingGeneration == generation) {
                launcherReady = true;
            }
        } else if (auto* s = as<LauncherActive>()) {
            launcherReady = (s->generation == generation && !s->outgoing) ||
                            (s->outgoingIsLauncher && s->outgoing && s->outgoingGeneration == generation);
        } else if (auto* s = as<LaunchQueued>()) {
            launcherReady = s->launcherGeneration == generation;
        } else if (auto* s = as<ReturnQueued>()) {
            launcherReady = s->launcher && s->launcherGeneration == generation;
        }
        if (launcherReady) {
            if (services.telemetry) {
                services.telemetry->launcherReady(generation);
            }
            if (services.markBootHealthy) {
                services.markBootHealthy();
            }
        }
    }

    // ---- the launch road ----
    LaunchRequestResult refuse(LaunchErrorCode code, std::string message, std::optional<std::string> detail = {}) {
        return LaunchRequestResult{false, code, std::move(message), std::move(detail)};
    }

    LaunchRequestResult requestLaunch(std::uint64_t launcherGeneration, std::string_view gameId) {
        if (services.nativeUpdateRequired && services.nativeUpdateRequired()) {
            return refuse(LaunchErrorCode::Unknown, "Update required", "Update the native player before launching games.");
        }
        if (stopping) {
            return refuse(LaunchErrorCode::Unknown, "Session supervisor is stopping");
        }
        if (auto* q = as<LaunchQueued>(); q != nullptr && q->launcherGeneration == launcherGeneration) {
            return refuse(LaunchErrorCode::AlreadyLaunching, "A game launch is already queued");
        }
        auto* s = as<LauncherActive>();
        if (s == nullptr || !s->session || s->generation != launcherGeneration) {
            return refuse(LaunchErrorCode::Unknown, "Launcher realm is stale");
        }
        if (s->outgoing) {
            return refuse(LaunchErrorCode::AlreadyLaunching, "The catalog is still becoming visible");
        }
        const std::optional<std::uint64_t> baseline = s->session->takeActivationDomRevisionBaseline();
        if (services.signIn && services.signIn->requiresSignIn()) {
            const AccountStatus status =
                services.accountWatch ? services.accountWatch->snapshot().status : AccountStatus::unknown;
            if (!services.accountWatch || status == AccountStatus::unknown || status == AccountStatus::anonymous) {
                return refuse(LaunchErrorCode::SignInRequired, "Sign in to play", "Sign in to play anything in the library.");
            }
        }
        const std::vector<std::string>& startable = catalog().installedGameIds;
        if (std::find(startable.begin(), startable.end(), gameId) == startable.end()) {
            return refuse(LaunchErrorCode::NotInstalled, "Game is not present in the staged bundle library");
        }
        if (!postTask([](Impl&) {})) {
            return refuse(LaunchErrorCode::Unknown, "Owner thread is unavailable");
        }
        bool enqueued = false;
        if (preparation && factory().overrides().isPrepared && !factory().isPrepared(gameId)) {
            if (!preparation->enqueue(gameId)) {
                return refuse(LaunchErrorCode::Unknown, "Bundle preparation is unavailable");
            }
            enqueued = true;
        }
        LaunchQueued next;
        next.launcher = std::move(s->session);
        next.launcherGeneration = launcherGeneration;
        next.gameId = std::string(gameId);
        next.preparationEnqueued = enqueued;
        next.activationBaseline = baseline;
        next.holdStartedAt = services.clock();
        next.requestedAt = services.clock();
        transitionTo(std::move(next));
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, std::nullopt};
    }

    void cancelQueuedLaunch(std::uint64_t launcherGeneration) {
        auto* q = as<LaunchQueued>();
        if (q == nullptr || q->launcherGeneration != launcherGeneration) {
            return;
        }
        LauncherActive next;
        next.session = std::move(q->launcher);
        next.generation = launcherGeneration;
        transitionTo(std::move(next));
    }

    LaunchQueued* queued(std::uint64_t launcherGeneration, std::string_view gameId) {
        auto* q = as<LaunchQueued>();
        return q != nullptr && q->launcherGeneration == launcherGeneration && q->gameId == gameId ? q : nullptr;
    }

    void startPreparationService() {
        std::weak_ptr<Gate> weakGate = gate;
        ISessionFactory* f = services.factory.get();
        OwnerThreadTaskQueue* queue = services.taskQueue;
        preparation.reset();
        preparation = std::make_unique<StagedBundlePreparationService>(
            [f](std::string_view gameId, std::stop_token stop) -> PreparationResult {
                if (!f->overrides().installOffOwnerThread) {
                    return os::Unexpected(SessionStartError{1, "Off-owner-thread bundle preparation is unavailable"});
                }
                return f->installOffOwnerThread(gameId, std::move(stop));
            },
            [weakGate, queue](std::string gameId, PreparationResult result) {
                const bool posted = queue->post([weakGate, gameId = std::move(gameId), result = std::move(result)]() mutable {
                    const std::shared_ptr<Gate> g = weakGate.lock();
                    if (!g) {
                        return;
                    }
                    std::lock_guard lock(g->mutex);
                    if (!g->open) {
                        return;
                    }
                    const std::shared_ptr<Impl> impl = g->target.lock();
                    if (impl && !impl->stopping) {
                        impl->onPreparationComplete(std::move(gameId), std::move(result));
                    }
                });
                if (!posted) {
                    spdlog::warn("Bundle preparation completion dropped: owner task queue is closed");
                }
                return posted;
            });
    }

    void failLaunch(LaunchQueued& q, std::string_view reason, std::string_view message) {
        reportLaunchFailure(q.launcherGeneration, q.gameId, reason);
        std::optional<std::string> detail = sanitizeResumeDetail(message);
        q.failure = ResumeInfo{q.gameId, SessionEndReason::BootFailed, std::move(detail)};
        q.recoveryAttemptsLeft = kRecoveryAttempts;
    }

    void beginQueuedLaunch(std::uint64_t launcherGeneration, const std::string& gameId) {
        LaunchQueued* q = queued(launcherGeneration, gameId);
        if (q == nullptr) {
            return;
        }
        if (q->failure) {
            attemptLaunchFailureRecovery(launcherGeneration, gameId);
            return;
        }
        if (q->preparationEnqueued) {
            return;
        }
        if (preparation) {
            if (factory().overrides().isPrepared && !factory().isPrepared(gameId)) {
                if (preparation->enqueue(gameId)) {
                    q->preparationEnqueued = true;
                } else {
                    spdlog::error("Could not prepare '{}': bundle preparation is unavailable", gameId);
                    onPreparationFailedToQueue(launcherGeneration, gameId);
                }
                return;
            }
        } else {
            auto prepared = factory().prepare(gameId);
            if (!prepared) {
                const std::string message = prepared.error().message;
                spdlog::error("Could not prepare '{}': {}", gameId, message);
                services.reportRuntimeError("Game preparation failed: " + message);
                if (LaunchQueued* again = queued(launcherGeneration, gameId); again != nullptr && !stopping) {
                    failLaunch(*again, "prepare_failed", message);
                    attemptLaunchFailureRecovery(launcherGeneration, gameId);
                }
                return;
            }
        }
        postLaunch(launcherGeneration, gameId);
    }

    void postLaunch(std::uint64_t launcherGeneration, const std::string& gameId) {
        if (!postTask([launcherGeneration, gameId](Impl& impl) { impl.performLaunch(launcherGeneration, gameId); })) {
            onPreparationFailedToQueue(launcherGeneration, gameId);
        }
    }

    void onPreparationComplete(std::string gameId, PreparationResult result) {
        if (preparation) {
            preparation->acknowledge(gameId);
        }
        if (stopping || as<Stopped>() != nullptr || as<ShuttingDown>() != nullptr) {
            return;
        }
        PreparationAdmission verdict = PreparationAdmission::stands;
        const ISessionFactory::Overrides overrides = factory().overrides();
        if (result) {
            if (overrides.admitPrepared) {
                verdict = factory().admitPrepared(gameId, *result);
            }
        } else if (overrides.preparationFailed) {
            verdict = factory().preparationFailed(gameId, result.error());
        }
        if (verdict == PreparationAdmission::refused) {
            result = os::Unexpected(SessionStartError{1, "Prepared bundle does not match the requested game"});
        }
        auto* q = as<LaunchQueued>();
        if (q == nullptr || !q->preparationEnqueued || q->gameId != gameId) {
            return;
        }
        const std::uint64_t generation = q->launcherGeneration;
        if (verdict == PreparationAdmission::prepareAgain) {
            const auto& startable = catalog().installedGameIds;
            if (std::find(startable.begin(), startable.end(), gameId) != startable.end()) {
                if (preparation && preparation->enqueue(gameId)) {
                    return;
                }
                result = os::Unexpected(SessionStartError{1, "Bundle preparation service is stopping"});
            } else {
                result = os::Unexpected(SessionStartError{0, "Game is no longer present in the installed catalog"});
            }
        }
        q->preparationEnqueued = false;
        if (!result) {
            const std::string message = result.error().message;
            spdlog::error("Could not prepare '{}': {}", gameId, message);
            services.reportRuntimeError("Game preparation failed: " + message);
            LaunchQueued* again = queued(generation, gameId);
            if (!stopping && again != nullptr && !again->preparationEnqueued) {
                failLaunch(*again, "prepare_failed", message);
                if (again->holdStage == kComplete) {
                    attemptLaunchFailureRecovery(generation, gameId);
                }
            }
            return;
        }
        if (q->holdStage == kComplete) {
            postLaunch(generation, gameId);
        }
    }

    void onPreparationFailedToQueue(std::uint64_t launcherGeneration, const std::string& gameId) {
        LaunchQueued* q = queued(launcherGeneration, gameId);
        if (q == nullptr) {
            return;
        }
        reportLaunchFailure(launcherGeneration, gameId, "prepare_failed");
        q->failure = ResumeInfo{gameId, SessionEndReason::BootFailed, std::string("The game could not be started.")};
        q->recoveryAttemptsLeft = kRecoveryAttempts;
        attemptLaunchFailureRecovery(launcherGeneration, gameId);
    }

    void performLaunch(std::uint64_t launcherGeneration, const std::string& gameId) {
        LaunchQueued* q = queued(launcherGeneration, gameId);
        if (stopping || q == nullptr) {
            return;
        }
        if (services.nativeUpdateRequired && services.nativeUpdateRequired()) {
            reportLaunchFailure(launcherGeneration, gameId, "update_required");
            cancelQueuedLaunch(launcherGeneration);
            return;
        }
        (void)q->launcher->flushDeferredPresent();
        q->launcher->setTeardownIntent(kHandoff);
        const std::uint64_t generation = nextGeneration();
        auto created = factory().create(makeRequest(gameId, SessionKind::Game, generation, std::nullopt, true));
        q = queued(launcherGeneration, gameId);
        if (q == nullptr) {
            if (created) {
                retire(std::move(*created), kHandoff);
            }
            return;
        }
        if (created) {
            const Clock::time_point now = services.clock();
            const Clock::time_point requestedAt = q->requestedAt;
            GameActive next;
            next.session = std::move(*created);
            next.generation = generation;
            next.outgoing = std::move(q->launcher);
            next.outgoingGeneration = launcherGeneration;
            transitionTo(std::move(next));
            if (services.telemetry) {
                services.telemetry->sessionStarted(
                    generation, gameId, std::chrono::duration_cast<std::chrono::milliseconds>(now - requestedAt));
            }
            spdlog::info("Launcher handoff started | launcherGeneration={} gameGeneration={} game={}", launcherGeneration,
                         generation, gameId);
            return;
        }
        const std::string message = created.error().message;
        spdlog::error("Could not start game '{}': {}", gameId, message);
        runtime_diagnostics::processRuntimeErrors().push("Game launch failed: " + message);
        failLaunch(*q, "start_failed", message);
        attemptLaunchFailureRecovery(launcherGeneration, gameId);
    }

    // ---- advance ----
    std::optional<ConsoleFrameOutcome> advance(const ConsoleFrameRequest& request) {
        ++advanceDepth;
        struct Unwind {
            Impl& impl;
            ~Unwind() {
                if (--impl.advanceDepth == 0 && impl.shutdownDeferred) {
                    impl.shutdownDeferred = false;
                    try {
                        impl.shutdown();
                    } catch (...) {
                    }
                }
            }
        } unwind{*this};
        if (stopping) {
            return std::nullopt;
        }
        if (!reconcileSystemSleep()) {
            return std::nullopt;
        }
        wakePausedLogged = false;
        if (systemSleeping || graphicsRecoveryPending) {
            return std::nullopt;
        }
        ISession* active = activeSession();
        if (active == nullptr) {
            return std::nullopt;
        }
        active->setPlatformOverlayActive(platformOverlayActive);
        if (as<LaunchQueued>() != nullptr) {
            return launchHold(request);
        }
        return sessionStep(request, active);
    }

    std::optional<ConsoleFrameOutcome> launchHold(const ConsoleFrameRequest& request) {
        LaunchQueued* q = as<LaunchQueued>();
        if (q->holdStage == kDisplayTick) {
            q->holdStage = kComplete;
            spdlog::info("Launcher Starting post-submit display tick passed; preparing game '{}'", q->gameId);
            const std::string gameId = q->gameId;
            beginQueuedLaunch(q->launcherGeneration, gameId);
            ISession* active = activeSession();
            if (active == nullptr) {
                return ConsoleFrameOutcome{};
            }
            active->setPlatformOverlayActive(platformOverlayActive);
            q = as<LaunchQueued>();
            if (q == nullptr) {
                return sessionStep(request, active);
            }
        }
        if (q->holdStage == kComplete) {
            std::optional<ConsoleFrameOutcome> outcome = q->launcher->advance(request);
            if (outcome) {
                clearIdle(*outcome);
            }
            return outcome;
        }
        ISession& launcher = *q->launcher;
        ConsoleFrameRequest forced = request;
        forced.forcePresent = true;
        std::optional<ConsoleFrameOutcome> outcome = launcher.advance(forced);
        q = as<LaunchQueued>();
        if (stopping || q == nullptr) {
            return outcome;
        }
        ++q->holdAdvances;
        if (outcome) {
            if (q->holdStage == kContent) {
                const bool changed = q->activationBaseline && outcome->domRevision
                                         ? *q->activationBaseline != *outcome->domRevision
                                         : contentChanged(*outcome);
                if (changed) {
                    q->holdStage = kSurfaceSubmission;
                }
            }
            if (q->holdStage == kSurfaceSubmission) {
                const bool flushed = launcher.flushDeferredPresent();
                if (flushed || surfaceSubmitted(*outcome)) {
                    q->holdStage = kDisplayTick;
                    spdlog::info("Launcher Starting surface submitted; waiting for post-submit display tick");
                }
            }
            if (q->holdStage == kDisplayTick) {
                clearIdle(*outcome);
                return outcome;
            }
        } else if (q->holdStage == kDisplayTick) {
            return ConsoleFrameOutcome{};
        }
        if (services.clock() - q->holdStartedAt > kHoldBound) {
            spdlog::warn("Launcher Starting barrier expired at stage '{}' after {} advances; preparing game '{}'",
                         holdStageName(q->holdStage), q->holdAdvances, q->gameId);
            q->holdStage = kComplete;
            const std::string gameId = q->gameId;
            beginQueuedLaunch(q->launcherGeneration, gameId);
            if (as<LaunchQueued>() == nullptr) {
                return ConsoleFrameOutcome{};
            }
        }
        if (outcome) {
            clearIdle(*outcome);
            return outcome;
        }
        return ConsoleFrameOutcome{};
    }

    std::optional<ConsoleFrameOutcome> sessionStep(const ConsoleFrameRequest& request, ISession* active) {
        ConsoleFrameRequest copy = request;
        const auto primaryWithOutgoing = [&]() -> std::pair<ISession*, ISession*> {
            if (auto* s = as<GameActive>(); s != nullptr && s->session.get() == active && s->outgoing) {
                return {s->session.get(), s->outgoing.get()};
            }
            if (auto* s = as<LauncherActive>(); s != nullptr && s->session && s->session.get() == active && s->outgoing) {
                return {s->session.get(), s->outgoing.get()};
            }
            return {nullptr, nullptr};
        };
        if (auto [primary, outgoing] = primaryWithOutgoing(); primary != nullptr) {
            outgoing->setPlatformOverlayActive(platformOverlayActive);
            (void)outgoing->advance(request);
            if (stopping) {
                return std::nullopt;
            }
            (void)outgoing->flushDeferredPresent();
            copy.forcePresent = true;
            copy.handoff = true;
            copy.handoffRequiresRunning = as<LauncherActive>() != nullptr;
        }
        std::optional<ConsoleFrameOutcome> outcome = active->advance(copy);
        if (stopping) {
            return outcome;
        }
        if (auto* g = as<GameActive>(); g != nullptr && g->session.get() == active && outcome) {
            if (outcome->hostState == VadiDadiState::Running) {
                g->gameRunning = true;
            }
            if (!g->outgoing && g->gameRunning && surfacePresented(*outcome) && !g->presentationReported) {
                g->presentationReported = true;
                if (services.telemetry) {
                    services.telemetry->sessionPresented(g->generation);
                }
            }
        }
        // A handoff in progress: the incoming session commits once it has presented.
        auto [primary, outgoing] = primaryWithOutgoing();
        auto* launcherState = as<LauncherActive>();
        if (primary != nullptr && (as<GameActive>() != nullptr || !launcherState->handoffFailed)) {
            const bool flushed = active->flushDeferredPresent();
            if (!outcome) {
                return outcome;
            }
            const bool presentedNow = surfacePresented(*outcome) || flushed;
            bool returnedPresented = presentedNow;
            const bool gameState = as<GameActive>() != nullptr;
            const bool hostReady = outcome->hostState == VadiDadiState::Running ||
                                   (gameState && outcome->hostState == VadiDadiState::Booting);
            bool commitTried = false;
            if (hostReady && presentedNow && active->handoffReady()) {
                commitTried = true;
                outgoing->setTeardownIntent(kHandoff);
                std::function<bool()> current;
                if (request.fence) {
                    const auto token = request.fenceToken ? *request.fenceToken : request.fence->capture();
                    current = [fence = request.fence, token] { return fence->isCurrent(token); };
                }
                if (active->commitHandoffPresentation(current)) {
                    spdlog::info("Session handoff candidate is ready and presented; retiring outgoing realm");
                    retireOutgoingHandoff(active);
                    returnedPresented = true;
                } else if (current && !current()) {
                    returnedPresented = false;
                } else {
                    GuestTeardownIntent intent = kHostStop;
                    if (auto* l = as<LauncherActive>(); l != nullptr && !l->outgoingIsLauncher && l->resume &&
                                                        l->resume->reason == SessionEndReason::UserExit) {
                        intent = kCatalogReturn;
                    }
                    outgoing->setTeardownIntent(intent);
                    represent(*outgoing, request);
                    returnedPresented = true;
                }
            }
            auto [stillPrimary, stillOutgoing] = primaryWithOutgoing();
            if (!commitTried && frameSubmitted(*outcome) && stillOutgoing != nullptr) {
                represent(*stillOutgoing, request);
            }
            if (stillOutgoing != nullptr) {
                clearIdle(*outcome);
            }
            outcome->presentedNow = returnedPresented;
            return outcome;
        }
        if (launcherState != nullptr && launcherState->handoffFailed && launcherState->session &&
            launcherState->session.get() == active && launcherState->outgoing) {
            (void)active->discardDeferredPresent();
            active->setTeardownIntent(kHandoff);
            represent(*launcherState->outgoing, request);
            if (outcome) {
                clearIdle(*outcome);
            }
            return outcome;
        }
        if (auto* r = as<ReturnQueued>();
            r != nullptr && !r->keepGamePresenting && r->launcher && r->game && r->game.get() == active) {
            (void)r->game->discardDeferredPresent();
            r->game->setTeardownIntent(kHandoff);
            represent(*r->launcher, request);
            return outcome;
        }
        return outcome;
    }

    void retireOutgoingHandoff(ISession* incoming) {
        if (auto* g = as<GameActive>(); g != nullptr && g->session.get() == incoming) {
            SessionPtr outgoing = std::move(g->outgoing);
            const std::uint64_t outgoingGeneration = std::exchange(g->outgoingGeneration, 0);
            if (outgoing) {
                outgoing->shutdown();
                if (services.telemetry) {
                    services.telemetry->launcherHidden(outgoingGeneration);
                }
                outgoing.reset();
            }
            if (!g->presentationReported) {
                g->presentationReported = true;
                if (services.telemetry) {
                    services.telemetry->sessionPresented(g->generation);
                }
            }
            return;
        }
        if (auto* l = as<LauncherActive>(); l != nullptr && l->session.get() == incoming && l->outgoing) {
            SessionPtr outgoing = std::move(l->outgoing);
            const std::uint64_t outgoingGeneration = std::exchange(l->outgoingGeneration, 0);
            const bool outgoingIsLauncher = std::exchange(l->outgoingIsLauncher, false);
            l->resume.reset();
            l->handoffAttemptsLeft = 0;
            l->handoffFailed = false;
            l->handoffFailure.clear();
            outgoing->setTeardownIntent(kHandoff);
            outgoing->shutdown();
            if (services.telemetry) {
                if (outgoingIsLauncher) {
                    services.telemetry->launcherHidden(outgoingGeneration);
                }
                services.telemetry->launcherShown(l->generation);
                services.telemetry->launcherReady(l->generation);
            }
            if (deliveredLauncherAdoptionDeferred) {
                (void)postTask([](Impl& impl) { impl.adoptDeliveredLauncher(); });
            }
        }
    }

    // ---- the way back ----
    void queueCatalogReturn(std::uint64_t gameGeneration, SessionEndReason reason, std::optional<std::string> detail) {
        auto* g = as<GameActive>();
        if (!catalog().launcherMode || g == nullptr || g->generation != gameGeneration) {
            return;
        }
        const std::string gameId(g->session->gameId());
        if (services.telemetry) {
            services.telemetry->sessionEnded(gameGeneration, sessionEndReasonName(reason));
        }
        ResumeInfo resume{gameId, reason, std::move(detail)};
        const auto post = [this, gameGeneration, gameId, reason] {
            return postTask([gameGeneration, gameId, reason](Impl& impl) {
                impl.returnToLauncher(gameGeneration, gameId, reason);
            });
        };
        if (reason == SessionEndReason::UserExit) {
            g->session->beginCatalogReturnProgress();
            if (!post()) {
                spdlog::warn("Catalog return for '{}' dropped: owner task queue is closed.", gameId);
                return;
            }
        }
        ReturnQueued next;
        next.game = std::move(g->session);
        next.gameGeneration = gameGeneration;
        next.resume = std::move(resume);
        next.keepGamePresenting = reason == SessionEndReason::UserExit;
        next.launcher = std::move(g->outgoing);
        next.launcherGeneration = next.launcher ? g->outgoingGeneration : 0;
        transitionTo(std::move(next));
        if (reason != SessionEndReason::UserExit) {
            (void)post();
        }
    }

    ReturnQueued* returning(std::uint64_t gameGeneration, std::string_view gameId, SessionEndReason reason) {
        auto* r = as<ReturnQueued>();
        return r != nullptr && r->gameGeneration == gameGeneration && r->resume.gameId == gameId &&
                       r->resume.reason == reason
                   ? r
                   : nullptr;
    }

    void returnToLauncher(std::uint64_t gameGeneration, const std::string& gameId, SessionEndReason reason) {
        ReturnQueued* r = returning(gameGeneration, gameId, reason);
        if (r == nullptr) {
            return;
        }
        if (!r->keepGamePresenting && r->game) {
            SessionPtr game = std::move(r->game);
            if (r->launcher) {
                (void)game->discardDeferredPresent();
                game->setTeardownIntent(kHandoff);
            }
            game->shutdown();
        }
        attemptReturnRecovery(gameGeneration, gameId, reason);
    }

    void attemptReturnRecovery(std::uint64_t gameGeneration, const std::string& gameId, SessionEndReason reason) {
        ReturnQueued* r = returning(gameGeneration, gameId, reason);
        if (r == nullptr || r->attemptsLeft == 0) {
            return;
        }
        --r->attemptsLeft;
        const bool hasOutgoing = r->launcher || (r->keepGamePresenting && r->game);
        const std::uint64_t generation = nextGeneration();
        auto created = factory().create(
            makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, r->resume, hasOutgoing));
        r = returning(gameGeneration, gameId, reason);
        if (r == nullptr) {
            if (created) {
                if (hasOutgoing) {
                    (*created)->setTeardownIntent(kHandoff);
                }
                (*created)->shutdown();
            }
            return;
        }
        if (created) {
            LauncherActive next;
            next.session = std::move(*created);
            next.generation = generation;
            next.resume = r->resume;
            next.handoffAttemptsLeft = kRecoveryAttempts;
            SessionPtr game;
            if (r->launcher) {
                next.outgoing = std::move(r->launcher);
                next.outgoingGeneration = r->launcherGeneration;
                next.outgoingIsLauncher = true;
                game = std::move(r->game);
            } else if (r->keepGamePresenting && r->game) {
                next.outgoing = std::move(r->game);
                next.outgoingGeneration = gameGeneration;
            }
            const bool withOutgoing = next.outgoing != nullptr;
            transitionTo(std::move(next));
            if (game) {
                game->setTeardownIntent(kHandoff);
                game->shutdown();
                game.reset();
            }
            launcherSessionStarted();
            if (!withOutgoing && services.telemetry) {
                services.telemetry->launcherShown(generation);
            }
            return;
        }
        const std::string message = created.error().message;
        spdlog::error("Launcher failed: {}", message);
        runtime_diagnostics::processRuntimeErrors().push("Launcher failed: " + message);
        bool giveUp = false;
        if (r->attemptsLeft == 0) {
            const bool demoted = demoteDeliveredLauncher();
            r = returning(gameGeneration, gameId, reason);
            if (stopping || r == nullptr) {
                return;
            }
            if (demoted) {
                r->attemptsLeft = kRecoveryAttempts;
            } else {
                giveUp = true;
            }
        }
        if (!giveUp && !postTask([gameGeneration, gameId, reason](Impl& impl) {
                impl.attemptReturnRecovery(gameGeneration, gameId, reason);
            })) {
            giveUp = true;
        }
        if (giveUp) {
            SessionPtr game = std::move(r->game);
            SessionPtr launcher = std::move(r->launcher);
            if (game && launcher) {
                game->setTeardownIntent(kHandoff);
            }
            stopSession(std::move(game), std::move(launcher), r->launcherGeneration);
            recordTerminalFailure(message);
        }
    }

    void onFailure(std::uint64_t generation, SessionFailure failure) {
        if (auto* q = as<LaunchQueued>()) {
            if (q->launcherGeneration != generation) {
                return;
            }
            cancelQueuedLaunch(generation);
        }
        const bool graphics = failure.code == "graphics-recovery";
        bool primary = false;
        bool launcherFailed = false;
        if (auto* l = as<LauncherActive>()) {
            if (l->session && l->generation == generation) {
                primary = true;
                launcherFailed = true;
            } else if (!(graphics && l->outgoing && l->outgoingGeneration == generation)) {
                return;
            } else {
                launcherFailed = l->outgoingIsLauncher;
            }
        } else if (auto* g = as<GameActive>()) {
            if (g->generation == generation) {
                primary = true;
            } else if (!(graphics && g->outgoing && g->outgoingGeneration == generation)) {
                return;
            } else {
                launcherFailed = true;
            }
        } else {
            return;
        }
        if (lastFailure && lastFailure->first == generation && lastFailure->second == failure.sequence) {
            return;
        }
        lastFailure = std::pair{generation, failure.sequence};
        if (auto* g = as<GameActive>(); g != nullptr && primary && !g->presentationReported) {
            const char* reason = failure.code == "startup-deadline" || failure.code == "watchdog" ? "boot_watchdog"
                                 : failure.runtime != 0                                           ? "runtime_failed"
                                                                                                  : "realm_failed";
            reportLaunchFailure(generation, g->session->gameId(), reason);
        }
        const std::string text = (launcherFailed ? "Launcher session failed: " : "Game session failed: ") + failure.message;
        spdlog::error("{}", text);
        services.reportRuntimeError(text);
        if (stopping || !primary) {
            return;
        }
        const auto postRollBack = [this, generation] {
            (void)postTask([generation](Impl& impl) { impl.rollBack(generation); });
        };
        if (auto* g = as<GameActive>()) {
            if (graphics) {
                if (g->outgoing && !g->presentationReported) {
                    postRollBack();
                }
                return;
            }
            if (catalog().launcherMode) {
                queueCatalogReturn(generation, failure.runtime != 0 ? SessionEndReason::Crash : SessionEndReason::BootFailed,
                                   sanitizeResumeDetail(failure.message));
            }
            return;
        }
        auto* l = as<LauncherActive>();
        if (graphics) {
            if (l->outgoing) {
                postRollBack();
            }
            return;
        }
        if (l->outgoing) {
            l->handoffFailure = failure.message;
            if (l->handoffFailed) {
                return;
            }
            l->handoffFailed = true;
            if (!postTask([generation](Impl& impl) { impl.recoverFailedReturnHandoff(generation); })) {
                l->handoffFailed = false;
                recordTerminalFailure(failure.message);
            }
            return;
        }
        if (factory().deliveredLauncherActive()) {
            ++deliveredLauncherFailures;
            if (failure.restartable && deliveredLauncherFailures <= 1) {
                return;
            }
            const bool demoted = demoteDeliveredLauncher();
            l = as<LauncherActive>();
            if (stopping || l == nullptr || l->generation != generation) {
                return;
            }
            if (demoted && postTask([](Impl& impl) { impl.replaceLauncherWithStaged(); })) {
                return;
            }
        }
        if (failure.restartable) {
            return;
        }
        if (!terminalFailure) {
            terminalFailure = text;
        }
    }

    void rollBack(std::uint64_t generation) {
        SessionPtr failed;
        if (auto* l = as<LauncherActive>(); l != nullptr && l->generation == generation && l->outgoing) {
            SessionPtr outgoing = std::move(l->outgoing);
            const std::uint64_t outgoingGeneration = l->outgoingGeneration;
            const bool outgoingIsLauncher = l->outgoingIsLauncher;
            failed = std::move(l->session);
            outgoing->cancelCatalogReturnProgress();
            outgoing->setTeardownIntent(kHostStop);
            if (outgoingIsLauncher) {
                LauncherActive next;
                next.session = std::move(outgoing);
                next.generation = outgoingGeneration;
                transitionTo(std::move(next));
            } else {
                GameActive next;
                next.session = std::move(outgoing);
                next.generation = outgoingGeneration;
                next.gameRunning = true;
                next.presentationReported = true;
                transitionTo(std::move(next));
            }
        } else if (auto* g = as<GameActive>();
                   g != nullptr && g->generation == generation && g->outgoing && !g->presentationReported) {
            SessionPtr launcher = std::move(g->outgoing);
            const std::uint64_t launcherGeneration = g->outgoingGeneration;
            failed = std::move(g->session);
            launcher->setTeardownIntent(kHostStop);
            LauncherActive next;
            next.session = std::move(launcher);
            next.generation = launcherGeneration;
            transitionTo(std::move(next));
        }
        retire(std::move(failed), kHandoff);
    }

    void attemptLaunchFailureRecovery(std::uint64_t launcherGeneration, const std::string& gameId) {
        LaunchQueued* q = queued(launcherGeneration, gameId);
        if (q == nullptr || !q->failure || q->recoveryAttemptsLeft == 0) {
            return;
        }
        --q->recoveryAttemptsLeft;
        (void)q->launcher->flushDeferredPresent();
        q->launcher->setTeardownIntent(kHandoff);
        const std::uint64_t generation = nextGeneration();
        auto created =
            factory().create(makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, q->failure, true));
        q = queued(launcherGeneration, gameId);
        if (q == nullptr || !q->failure) {
            if (created) {
                retire(std::move(*created), kHandoff);
            }
            return;
        }
        if (created) {
            LauncherActive next;
            next.session = std::move(*created);
            next.generation = generation;
            next.outgoing = std::move(q->launcher);
            next.outgoingGeneration = launcherGeneration;
            next.outgoingIsLauncher = true;
            next.resume = q->failure;
            next.handoffAttemptsLeft = kRecoveryAttempts;
            transitionTo(std::move(next));
            launcherSessionStarted();
            return;
        }
        const std::string message = created.error().message;
        spdlog::error("Launcher failed: {}", message);
        runtime_diagnostics::processRuntimeErrors().push("Launcher failed: " + message);
        bool giveUp = false;
        if (q->recoveryAttemptsLeft == 0) {
            const bool demoted = demoteDeliveredLauncher();
            q = queued(launcherGeneration, gameId);
            if (stopping || q == nullptr) {
                return;
            }
            if (demoted) {
                q->recoveryAttemptsLeft = kRecoveryAttempts;
            } else {
                giveUp = true;
            }
        }
        if (!giveUp && !postTask([launcherGeneration, gameId](Impl& impl) {
                impl.attemptLaunchFailureRecovery(launcherGeneration, gameId);
            })) {
            giveUp = true;
        }
        if (giveUp) {
            stopSession(std::move(q->launcher), nullptr, 0);
            recordTerminalFailure(message);
        }
    }

    void recoverFailedReturnHandoff(std::uint64_t launcherGeneration) {
        auto* l = as<LauncherActive>();
        if (l == nullptr || l->generation != launcherGeneration || !l->outgoing || !l->handoffFailed) {
            return;
        }
        std::string text = l->handoffFailure.empty() ? std::string("Launcher handoff failed") : l->handoffFailure;
        l->handoffFailed = false;
        retire(std::move(l->session), kHandoff);
        const auto stillMatches = [&] {
            l = as<LauncherActive>();
            return !stopping && l != nullptr && l->generation == launcherGeneration && l->outgoing && !l->session;
        };
        bool giveUp = false;
        if (l->handoffAttemptsLeft != 0) {
            --l->handoffAttemptsLeft;
        } else {
            const bool demoted = demoteDeliveredLauncher();
            if (!stillMatches()) {
                return;
            }
            if (demoted) {
                l->handoffAttemptsLeft = 1;
            } else {
                giveUp = true;
            }
        }
        while (!giveUp) {
            const std::uint64_t generation = nextGeneration();
            auto created = factory().create(
                makeRequest(catalog().startupBundleId, SessionKind::Launcher, generation, l->resume, true));
            l = as<LauncherActive>();
            if (l == nullptr || l->generation != launcherGeneration || !l->outgoing) {
                if (created) {
                    retire(std::move(*created), kHandoff);
                }
                return;
            }
            if (created) {
                l->session = std::move(*created);
                l->generation = generation;
                l->handoffFailure.clear();
                launcherSessionStarted();
                return;
            }
            const std::string message = created.error().message;
            spdlog::error("Launcher handoff retry failed: {}", message);
            runtime_diagnostics::processRuntimeErrors().push("Launcher failed: " + message);
            l->handoffFailure = message;
            text = message;
            if (l->handoffAttemptsLeft == 0) {
                const bool demoted = demoteDeliveredLauncher();
                if (!stillMatches()) {
                    return;
                }
                if (demoted) {
                    l->handoffAttemptsLeft = kRecoveryAttempts;
                } else {
                    giveUp = true;
                    break;
                }
            }
            l->handoffFailed = true;
            if (postTask([launcherGeneration](Impl& impl) { impl.recoverFailedReturnHandoff(launcherGeneration); })) {
                return;
            }
            l->handoffFailed = false;
            giveUp = true;
        }
        SessionPtr outgoing = std::move(l->outgoing);
        const std::uint64_t outgoingGeneration = l->outgoingIsLauncher ? l->outgoingGeneration : 0;
        stopSession(nullptr, std::move(outgoing), outgoingGeneration);
        recordTerminalFailure(text);
    }

    bool reconcileSystemSleep() {
        bool accepted = true;
        forEachHeld([&](ISession& session) {
            auto result = session.setSystemSleeping(systemSleeping);
            if (!result) {
                accepted = false;
                if (!wakePausedLogged) {
                    spdlog::warn("System wake remains paused: {}", result.error());
                    wakePausedLogged = true;
                }
            }
        });
        return accepted;
    }
};

} // namespace tovarin::player_core::internal
