// The game host's start-up steps and frame update, out of the host's private header.

#include "VadiDadiHost.h"

namespace tovarin::game_host {

// Runs in two guarded phases, realm creation and then entry evaluation. A throw in either is
// turned into a failure, reported with stage ModuleInstallation or Boot, and ends the method
// there. The durations of both phases are recorded on failure too, as long as the timeline is open
// and has no value yet.
void VadiDadi::Impl::bootRealm() {
    if (timeline.open && !timeline.preparationWallMs) {
        markScriptReady();
        markWarmUpReady();
        timeline.preparationWallMs = millisecondsSince(timeline.startedAt);
        spdlog::info("game host boot | transition=preparation-ready wallMs={:.2f}", *timeline.preparationWallMs);
    }
    resetRealmRecords();
    hold.resetForRealm();
    const Clock::time_point c = Clock::now();
    const auto creationFailure = [&](std::string message, std::optional<std::string> category) {
        if (timeline.open && !timeline.realmCreationMs) {
            timeline.realmCreationMs = millisecondsSince(c);
        }
        fail(VadiDadiFailure{VadiDadiFailureStage::ModuleInstallation, std::move(message), std::move(category), {},
                             epoch()});
    };
    try {
        provider->createRealm(publishedViewport());
        provider->serviceHostOperations(*compositor);
        compositor->drawWarmedPipelinesAhead();
        if (provider->realmLive()) {
            provider->publishDebugUx(menu.debugUx);
        }
        {
            // The new port is built before the old one is detached, so a failed allocation leaves
            // the old port in place. edgePort is dereferenced without a null check here and in the
            // teardown code, so it must keep pointing at a port.
            auto port = std::make_shared<ProviderDisplayEdgePort>(provider.get());
            edgePort->detach();
            edgePort = std::move(port);
        }
        // Re-arms the once-per-realm notice that teardownRealm sends through onRealmRetired. It
        // follows the steps that can throw, so a failed creation leaves the flag as it was.
        realmRetiredNotified = false;
        if (timeline.open) {
            timeline.realmCreationMs = millisecondsSince(c);
            timeline.epoch = provider->epoch();
            spdlog::info("game host boot | transition=realm-created-and-modules-installed durationMs={:.2f}",
                         *timeline.realmCreationMs);
        }
    } catch (const GuestRealmProviderError& error) {
        creationFailure(error.what(), error.category);
        return;
    } catch (const std::exception& error) {
        creationFailure(error.what(), std::nullopt);
        return;
    } catch (...) {
        creationFailure("Game host module installation failed", std::nullopt);
        return;
    }

    beginSamplingProfile();
    bool entryBegun = false;
    Clock::time_point v{};
    const auto bootFailure = [&](std::string message, std::optional<std::string> category) {
        // v means nothing until entryBegun is set, so a throw from publishing the viewport records
        // no entry duration.
        if (entryBegun && timeline.open && !timeline.entryEvaluationMs) {
            timeline.entryEvaluationMs = millisecondsSince(v);
        }
        fail(VadiDadiFailure{VadiDadiFailureStage::Boot, std::move(message), std::move(category), {}, epoch()});
    };
    try {
        publishViewportToGuest();
        state = VadiDadiState::Booting;
        const GuestRealmEpoch e = epoch().value_or(GuestRealmEpoch{});
        spdlog::info("game host boot | transition=booting realm={} generation={}", e.realmId, e.generation);
        guestInputOpen = true;
        v = Clock::now();
        entryBegun = true;
        GuestStartupHooks hooks;
        hooks.onStartupSettled = [this] { startupSettled = true; };
        // A failed start-up also counts as settled; the stored text is what tells the two apart.
        // The hooks just set flags on the host, so no teardown or restart runs inside a guest
        // callback.
        hooks.onStartupFailed = [this](std::string text) {
            startupSettled = true;
            startupFailureText = std::move(text);
        };
        hooks.onFirstPresentable = [this] { firstPresentable = true; };
        hooks.onEntryStarting = [this] { bridgeReadyPending = true; };
        provider->evaluateEntry(detail::epochGuardedGuestStartupHooks([this] { return epoch(); }, e, std::move(hooks)));
        compositor->drawWarmedPipelinesAhead();
        if (timeline.open) {
            timeline.entryEvaluationMs = millisecondsSince(v);
            timeline.entryEvaluatedAt = Clock::now();
            spdlog::info("game host boot | transition=entry-evaluated durationMs={:.2f}", *timeline.entryEvaluationMs);
        }
        if (startupPromiseGated) {
            // The wait is counted from the end of the evaluation. With a setting of 5000 and an
            // evaluation that took 800 ms, the deadline falls about 5800 ms after the entry began.
            startupDeadline = Clock::now() + std::chrono::milliseconds(options.guestSettings[12]);
        }
    } catch (const GuestRealmProviderError& error) {
        bootFailure(error.what(), error.category);
        return;
    } catch (const std::exception& error) {
        bootFailure(error.what(), std::nullopt);
        return;
    } catch (...) {
        bootFailure("Game bundle boot failed", std::nullopt);
        return;
    }
    // Diagnostics queued while the entry ran are handled at once instead of waiting for the next
    // update().
    if (auto terminal = terminalDiagnostic()) {
        handleTerminalFailure(std::move(*terminal));
    }
}

void VadiDadi::Impl::update() {
    requireOwnerThread();
    dropPrepared();
    if (provider) {
        provider->serviceHostOperations(*compositor);
    }
    compositor->drawWarmedPipelinesAhead();
    // While this holds, queued diagnostics and restart requests stay where they are until a later
    // update().
    if (systemSuspended || !recoveryIdle() || stagedRecoveryFailure) {
        return;
    }
    if (state == VadiDadiState::Preparing && provider) {
        advancePreparation();
    }
    if (active()) {
        std::optional<VadiDadiFailure> found = terminalDiagnostic();
        // The first source to report wins and the later ones are not asked, so a queued diagnostic
        // leaves the provider's own pending failure untaken.
        if (!found) {
            found = provider->takePendingFailure();
        }
        if (!found) {
            found = checkStartupProgress();
        }
        if (found) {
            handleTerminalFailure(std::move(*found));
        }
    } else {
        discardDiagnostics();
    }
    // Comes last so that restart requests are judged against the state this update ended in; a
    // guest reload, for one, is refused if the game has just failed.
    consumeRestartRequests();
}

} // namespace tovarin::game_host
