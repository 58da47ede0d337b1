// The launcher session: its start, a delivered launcher's adoption or demotion, and the launcher's
// update controls.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// Looks after the launcher session once a newer launcher has been delivered, and builds the
// callables that read and steer its update. The applier records the approved release in
// authorisedAdoptionIdentity and posts adoptDeliveredLauncher, which checks that approval and has
// swapLauncher put the new session in place. If the swap fails, the delivered launcher is demoted,
// and replaceLauncherWithStaged runs when the launcher on screen was itself a delivered one.
// Generations tell a swap whether the launcher it set out to replace is still current.
void GameSessionSupervisorCore::Impl::launcherSessionStarted() {
    const auto& fetcher = services.fetcher;
    if (!fetcher) {
        return;
    }
    if (const std::optional<ota_delivery::OtaRunningLauncher> running = factory().runningLauncher()) {
        fetcher->noteRunningLauncher(*running);
        fetcher->consumeLauncherUpdateOutcome(running->releaseIdentity);
        // An approval is used up once the release it names is the one running; an approval for
        // another release is kept.
        if (authorisedAdoptionIdentity == running->releaseIdentity) {
            authorisedAdoptionIdentity.reset();
        }
    }
    fetcher->refreshChannel();
}

// Two things authorise a swap: an approval recorded for exactly this candidate, or an update
// status with phase 5, policy 1 and the same identity. An approval for release A is dropped when
// the candidate is B, and B must then pass the status test.
bool GameSessionSupervisorCore::Impl::launcherAdoptionAuthorized() {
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

// Returns success with superseded set when another transition won the race, so callers must test
// superseded before reading the result as a completed swap.
os::Expected<void, SessionStartError>
GameSessionSupervisorCore::Impl::swapLauncher(std::uint64_t oldGeneration, bool& superseded) {
    superseded = false;
    const std::uint64_t generation = nextGeneration();
    // The replacement is created before the old launcher is touched, so a failed create leaves the
    // old one running.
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
    // Taken out before the transition, which would otherwise destroy it with the old state. It is
    // shut down only after its successor is active.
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

void GameSessionSupervisorCore::Impl::adoptDeliveredLauncher() {
    auto* l = as<LauncherActive>();
    if (l == nullptr || !launcherAdoptionAuthorized()) {
        return;
    }
    // A swap in the middle of a handoff would lose the outgoing session. The flag remembers a
    // pending swap across repeated calls and is cleared once a call gets past this point.
    if (l->outgoing) {
        deliveredLauncherAdoptionDeferred =
            deliveredLauncherAdoptionDeferred || factory().launcherSwapPending();
        return;
    }
    deliveredLauncherAdoptionDeferred = false;
    if (!factory().launcherSwapPending()) {
        return;
    }
    const std::uint64_t oldGeneration = l->generation;
    // Read before the swap because a failure is handled differently: a staged launcher is still
    // running and can stay, while a delivered one that has just been demoted must be replaced.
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
    // Demotion calls out to the error reporter and the fetcher, so shutdown may have begun in the
    // meantime.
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

// True means the factory has given up the delivered launcher, so another create is worth trying. A
// refusal that could not be recorded is logged but does not change the result.
bool GameSessionSupervisorCore::Impl::demoteDeliveredLauncher() {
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

void GameSessionSupervisorCore::Impl::replaceLauncherWithStaged() {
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
    // No null check is needed: swapLauncher reported neither success nor superseded, so the state
    // is still LauncherActive with the old generation.
    l = as<LauncherActive>();
    SessionPtr old = std::move(l->session);
    spdlog::error("Launcher failed: {}", swapped.error().message);
    stopSession(std::move(old), nullptr, 0);
    // The first terminal failure is kept; later ones do not overwrite it.
    if (!terminalFailure) {
        terminalFailure = swapped.error().message;
    }
}

std::function<LauncherUpdateSnapshot()> GameSessionSupervisorCore::Impl::makeLauncherUpdateReader(
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
    // The callable shares ownership of the fetcher, so the fetcher lives at least as long as the
    // callable does.
    return [fetcher] {
        const ota_delivery::OtaLauncherUpdateStatus status = fetcher->launcherUpdateStatus();
        LauncherUpdateSnapshot snapshot;
        // Raw phases 0 to 6 pass through and anything else becomes 6: both 9 and -1 give 6. The
        // error code below is filled in only for a raw 6, so a clamped phase carries none.
        snapshot.phase =
            static_cast<LauncherUpdatePhase>(status.phase >= 0 && status.phase < 7 ? status.phase : 6);
        snapshot.policy =
            status.policy == 1 ? LauncherUpdatePolicy::required : LauncherUpdatePolicy::optional;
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

std::function<InstallRequestResult()> GameSessionSupervisorCore::Impl::makeLauncherUpdateStarter(
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
    return [fetcher] {
        if (fetcher->startLauncherUpdate()) {
            return InstallRequestResult{true, {}, {}};
        }
        // The status is read after the start was refused, to choose the answer: phases 4 and 5
        // give INSTALLING, the others NOT_OFFERED.
        const int phase = fetcher->launcherUpdateStatus().phase;
        return InstallRequestResult{false, phase == 4 || phase == 5 ? "INSTALLING" : "NOT_OFFERED", {}};
    };
}

std::function<InstallRequestResult()> GameSessionSupervisorCore::Impl::makeLauncherUpdateCanceller(
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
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

std::function<InstallRequestResult()>
GameSessionSupervisorCore::Impl::makeLauncherUpdateApplier(std::weak_ptr<Gate> weak) {
    return [weak] {
        const InstallRequestResult notReady{false, "NOT_READY", {}};
        return gated(weak, notReady, [&](Impl& impl) {
            const std::optional<std::string> candidate = impl.factory().launcherCandidateIdentity();
            if (!candidate || !impl.factory().launcherSwapPending()) {
                return notReady;
            }
            // Recorded before posting because adoptDeliveredLauncher reads it when it runs, and
            // withdrawn if the post fails. Success tells the caller that adoption is queued, not
            // that the new launcher is up.
            impl.authorisedAdoptionIdentity = *candidate;
            if (!impl.postTask([](Impl& self) { self.adoptDeliveredLauncher(); })) {
                impl.authorisedAdoptionIdentity.reset();
                return notReady;
            }
            return InstallRequestResult{true, {}, {}};
        });
    };
}

} // namespace tovarin::player_core::internal
