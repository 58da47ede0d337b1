#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

// ---- session requests and their gated callbacks ----

SessionStartRequest GameSessionSupervisorCore::Impl::makeRequest(std::string gameId, SessionKind kind,
                                                                 std::uint64_t generation,
                                                                 std::optional<ResumeInfo> resume, bool handoff) {
    const bool launcher = kind == SessionKind::Launcher;
    if (launcher && launcherAdoptionAuthorized()) {
        if (const std::optional<std::string> identity = factory().launcherCandidateIdentity()) {
            factory().allowLauncherAdoption(*identity);
        }
    }
    SessionStartRequest request;
    request.gameId = std::move(gameId);
    request.kind = kind;
    request.viewport = viewport;
    request.catalogReturnOffered = catalog().launcherMode && kind == SessionKind::Game;
    request.handoffLaunch = handoff;
    request.systemSleeping = systemSleeping;
    if (launcher) {
        request.resume = std::move(resume);
    }

    SessionCallbacks& c = request.callbacks;
    const std::weak_ptr<Gate> weak = gate;
    if (launcher && services.textEntryLease) {
        c.textEntryLease = services.textEntryLease;
    }
    c.startableGameIds = [weak] {
        return gated(weak, std::vector<std::string>{}, [](Impl& impl) { return impl.catalog().installedGameIds; });
    };
    c.installedGames = [weak] {
        return gated(weak, std::vector<InstalledGame>{}, [](Impl& impl) { return impl.factory().installedGames(); });
    };
    c.requestLaunch = [weak, generation](std::string_view id) {
        return gated(weak,
                     LaunchRequestResult{false, LaunchErrorCode::Unknown, "Session supervisor is stopped", std::nullopt},
                     [&](Impl& impl) { return impl.requestLaunch(generation, id); });
    };
    if (const auto& fetcher = services.fetcher) {
        c.requestInstall = makeInstallRequester(weak, fetcher);
        c.cancelInstall = makeInstallCanceller(fetcher);
        c.installStates = makeInstallStateReader(fetcher);
        c.channelSnapshot = makeChannelReader(fetcher);
        c.refreshChannel = makeChannelRefresher(fetcher, services.feedback);
        c.requestCardArt = [fetcher](std::vector<std::string> gameIds) { fetcher->requestCardArt(std::move(gameIds)); };
        c.cardArt = fetcher->cardArtResolver();
        c.requestUninstall = makeUninstallRequester(weak);
        if (launcher) {
            c.launcherUpdate = makeLauncherUpdateReader(fetcher);
            c.startLauncherUpdate = makeLauncherUpdateStarter(fetcher);
            c.cancelLauncherUpdate = makeLauncherUpdateCanceller(fetcher);
            c.applyLauncherUpdate = makeLauncherUpdateApplier(weak);
        }
        if (services.storageUsage) {
            c.storageUsage = makeStorageUsageReader(services.storageUsage);
        }
    }
    if (launcher) {
        c.launcherChanges = services.launcherChanges;
        if (services.nativeUpdateSnapshot) {
            c.nativeUpdate = services.nativeUpdateSnapshot;
        }
        if (services.applyNativeUpdate) {
            c.applyNativeUpdate = services.applyNativeUpdate;
        }
        if (services.refreshNativeUpdate) {
            c.refreshNativeUpdate = services.refreshNativeUpdate;
        }
        if (services.windowFullscreen) {
            c.windowFullscreen = services.windowFullscreen;
        }
        if (services.setWindowFullscreen) {
            c.setWindowFullscreen = services.setWindowFullscreen;
        }
        if (services.diagnostics) {
            c.deviceDiagnostics = [diagnostics = services.diagnostics] { return diagnostics->snapshot(); };
            c.setDeviceDiagnostics = [diagnostics = services.diagnostics](bool enabled) {
                return diagnostics->setEnabled(enabled);
            };
        }
    }
    if (services.accountWatch) {
        c.accountSnapshot = [watch = services.accountWatch] { return watch->snapshot(); };
    }
    if (services.telemetry) {
        c.recordClientEvent = [telemetry = services.telemetry](ClientEventRecord record) {
            telemetry->recordClientEvent(std::move(record));
        };
        c.noteGuestTextFocus = [telemetry = services.telemetry](bool focused) { telemetry->noteGuestTextFocus(focused); };
        c.noteHostTextFocus = [telemetry = services.telemetry](bool focused) { telemetry->noteHostTextFocus(focused); };
    }
    if (launcher && services.openExternalDestination) {
        c.openExternalDestination = services.openExternalDestination;
    }
    if (services.signIn) {
        c.planAccountAction = makeAccountActionPlanner(services.signIn, services.telemetry);
        c.accountCapabilities = AccountCapabilities{services.signIn->supportsApple(), services.signIn->supportsSteam(),
                                                    services.signIn->supportsSteam(), services.signIn->requiresSignIn()};
    }
    if (services.feedback) {
        c.planFeedback = [feedback = services.feedback](const FeedbackSubmissionRequest& r) { return feedback->plan(r); };
        c.ownFeedback = [feedback = services.feedback] { return feedback->snapshot(); };
    }
    if (services.report) {
        c.planReport = [report = services.report](const GameReportRequest& r) { return report->plan(r); };
    }
    if (os::supportsFolderPicker()) {
        c.planContentBinding = makeContentBinder(generation);
    }
    c.contentBindingsChanged = [weak] { gatedVoid(weak, [](Impl& impl) { impl.factory().refreshContentBindings(); }); };
    if (launcher) {
        c.consumeLaunchIntent = [weak] {
            return gated(weak, std::optional<LaunchIntent>{}, [](Impl& impl) -> std::optional<LaunchIntent> {
                if (!impl.pendingLaunchIntent) {
                    return std::nullopt;
                }
                LaunchIntent intent{std::move(*impl.pendingLaunchIntent)};
                impl.pendingLaunchIntent.reset();
                return intent;
            });
        };
        c.consumeConfirmationToken = [weak] {
            return gated(weak, std::optional<std::string>{},
                         [](Impl& impl) { return std::exchange(impl.pendingConfirmationToken, std::nullopt); });
        };
    }
    c.cancelQueuedLaunch = [weak, generation] {
        gatedVoid(weak, [generation](Impl& impl) { impl.cancelQueuedLaunch(generation); });
    };
    c.onExit = [weak, generation](SessionEndReason reason) {
        gatedVoid(weak, [&](Impl& impl) { impl.queueCatalogReturn(generation, reason, std::nullopt); });
    };
    c.onFailure = [weak, generation](SessionFailure failure) {
        gatedVoid(weak, [&](Impl& impl) { impl.onFailure(generation, std::move(failure)); });
    };
    c.onGameRunning = [weak, generation] { gatedVoid(weak, [&](Impl& impl) { impl.onGameRunning(generation); }); };
    c.onBridgeReady = [weak, generation, launcher] {
        gatedVoid(weak, [&](Impl& impl) {
            if (launcher) {
                if (impl.services.markBootReady) {
                    impl.services.markBootReady();
                }
            } else if (impl.services.telemetry) {
                impl.services.telemetry->sessionBridgeReady(generation);
            }
        });
    };
    return request;
}

std::function<std::vector<InstallProgress>()>
GameSessionSupervisorCore::Impl::makeInstallStateReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
    return [fetcher] {
        std::vector<InstallProgress> states;
        for (const ota_delivery::OtaInstallState& state : fetcher->installStates()) {
            InstallProgress progress;
            progress.gameId = state.gameId;
            progress.phase = state.phase <= 1   ? InstallPhase::queued
                             : state.phase == 2 ? InstallPhase::downloading
                             : state.phase == 3 ? InstallPhase::installing
                             : state.phase == 4 ? InstallPhase::installed
                                                : InstallPhase::failed;
            progress.bytesDone = state.bytesDone;
            progress.bytesTotal = state.bytesTotal;
            progress.bytesCached = state.bytesCached;
            progress.bytesPerSecond = state.bytesPerSecond;
            progress.queuePosition = state.queuePosition;
            progress.version = state.version;
            if (state.phase == 5) {
                progress.code = std::string(ota_delivery::otaInstallErrorCodeName(state.errorCode));
                progress.message = state.message;
            }
            states.push_back(std::move(progress));
        }
        return states;
    };
}

std::function<BindExternalContentPlan(std::string_view)>
GameSessionSupervisorCore::Impl::makeContentBinder(std::uint64_t generation) {
    const std::weak_ptr<Gate> weak = gate;
    const auto stale = [](std::string message) {
        return BindExternalContentResult{false, "stale", std::move(message), {}, {}};
    };
    const auto current = [generation](Impl& impl) {
        auto* l = impl.as<LauncherActive>();
        return l != nullptr && l->session && l->generation == generation && !l->outgoing;
    };
    return [weak, stale, current](std::string_view gameId) -> BindExternalContentPlan {
        if (weak.expired()) {
            return BindExternalContentPlan{stale("Session supervisor is stopped"), {}, {}, {}};
        }
        const ExternalContentBindPreparation preparation =
            gated(weak, ExternalContentBindPreparation{stale("Launcher session is stale"), {}, {}},
                  [&](Impl& impl) -> ExternalContentBindPreparation {
                      if (!current(impl)) {
                          return ExternalContentBindPreparation{stale("Launcher session is stale"), {}, {}};
                      }
                      return impl.factory().prepareExternalContentBind(gameId);
                  });
        if (!preparation.pickFolder) {
            return BindExternalContentPlan{preparation.result, {}, {}, {}};
        }
        if (!preparation.planWork) {
            return BindExternalContentPlan{
                BindExternalContentResult{false, "picker-failed", "Binding plan is unavailable", {}, {}}, {}, {}, {}};
        }
        // The launcher's control speaks folder texts; the factory's operations speak paths.
        auto pick = [pickFolder = preparation.pickFolder](std::stop_token stop) -> ExternalContentPickOutcome {
            auto picked = pickFolder(std::move(stop));
            if (!picked.has_value()) {
                return std::move(picked).error();
            }
            return picked->string();
        };
        auto guarded = [weak, stale, current, planWork = preparation.planWork](std::string_view folderText) {
            const std::filesystem::path folder(folderText);
            if (weak.expired()) {
                return BindExternalContentWorkPlan{stale("Session supervisor is stopped"), {}};
            }
            return gated(weak, BindExternalContentWorkPlan{stale("Launcher session is stale"), {}},
                         [&](Impl& impl) -> BindExternalContentWorkPlan {
                             if (!current(impl)) {
                                 return BindExternalContentWorkPlan{stale("Launcher session is stale"), {}};
                             }
                             return planWork(folder);
                         });
        };
        return BindExternalContentPlan{BindExternalContentResult{}, std::move(pick), std::move(guarded), {}};
    };
}

} // namespace tovarin::player_core::internal
