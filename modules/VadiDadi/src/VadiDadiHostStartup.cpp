// The game host's start: provider options, the boot timeline and its summary, the preparation and
// start-up steps up to the running realm.

#include "VadiDadiHost.h"

namespace tovarin::game_host {

// Sets up the host without starting the guest: compositor, menu, key mapping, fonts and the
// options that start() will hand to the provider. Throws when there is no bundle or the boot
// settings are invalid.
VadiDadi::Impl::Impl(rhi::GpuHost& host, rhi::RenderDevice& renderDevice,
                     std::shared_ptr<const bundle_loader::InstalledBundle> b, VadiDadiOptions o)
    : gpuHost(host), device(renderDevice), bundle(std::move(b)), options(std::move(o)) {
    if (bundle) {
        const std::string& profile = bundle->manifest().capabilityProfile;
        // The comparison is exact. A profile ending in /3 gates startup on the promise, one ending
        // in /4 also sets profileFour, which lets routeInput accept the event kinds it otherwise
        // refuses as text input, and any other string sets neither.
        startupPromiseGated = profile == "vor-uzaduzov-urezode/3" || profile == "vor-uzaduzov-urezode/4";
        profileFour = profile == "vor-uzaduzov-urezode/4";
    }
    if (options.takeCompositor) {
        compositor = options.takeCompositor();
    }
    // Covers both a missing callback and one that returned nothing.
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
    // One declared button or either stick is enough. Without any, or with the option off, the
    // mapping stays unconfigured.
    const bool declaresKeys = !manifest.gamepadKeyboardButtons.empty() || manifest.gamepadKeyboardSticks[0] ||
                              manifest.gamepadKeyboardSticks[1];
    if (options.gamepadKeyboardEnabled && declaresKeys) {
        gamepadKeys.configure(manifest.gamepadKeyboardButtons, manifest.gamepadKeyboardSticks);
    }
    const GuestSettings& s = options.guestSettings;
    // Entries 10 and 12 are used later as milliseconds, for the execution timeout and the startup
    // limit, so zero or less is refused before boot.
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
        // Only a total of zero over all the directories warns. One empty directory is fine, and
        // even none at all doesn't stop the start.
        if (total == 0) {
            spdlog::warn("game host fonts | no fonts registered from any directory, text will be blank");
        }
        // Follows the registration loop, so the generic families are set with the fonts already
        // known.
        compositor->setConsoleGenericFontFamilies();
    }
    viewport = options.initialViewport;
    // Comes last because it moves members out of options. The result waits here until start()
    // takes it.
    pendingProviderOptions = buildProviderOptions();
}

// Moves most callbacks and paths out of options, so it can give a full result only once. Values
// that the host reads again later, such as guestSettings, are copied.
GuestRealmProviderOptions VadiDadi::Impl::buildProviderOptions() {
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
    // The callbacks hold the store by shared pointer, so it lives as long as they do, and they
    // record without touching the host object.
    const std::shared_ptr<PendingDiagnostics> store = pending;
    // The observer runs before the lock is taken, so a slow one doesn't hold up other reporters.
    // What it throws is swallowed, so the diagnostic is stored either way.
    p.onGuestDiagnostic = [store,
                           observer = options.onGuestDiagnosticObserved](const GuestDiagnostic& diagnostic) {
        if (observer) {
            try {
                observer(diagnostic);
            } catch (...) {
            }
        }
        const std::lock_guard lock(store->mutex);
        store->guest.push_back(diagnostic);
    };
    // Worker diagnostics go to the observer alone. They don't enter the pending store, so what
    // reads that store won't see them.
    p.onWorkerDiagnostic = [observer = options.onGuestDiagnosticObserved](const GuestDiagnostic& diagnostic) {
        if (observer) {
            try {
                observer(diagnostic);
            } catch (...) {
            }
        }
    };
    // Stored with its epoch, so that a late report can be told apart from those of a newer realm.
    // The realm name goes to the observer only.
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
    // Captures this, so it must not be called after the host is gone, and only on the owner
    // thread. An adopted frame counts as one still pending when the trace is written.
    p.finishPhaseTrace = [this]() -> std::optional<std::string> {
        requireOwnerThread();
        if (!provider) {
            return std::nullopt;
        }
        provider->gpvPhaseTraceFramesPendingAtDump(adopted ? 1 : 0);
        return provider->finishGpvPhaseTrace();
    };
    // Left unset without a callback, so the provider can tell that nobody wants the identity. The
    // identity is copied into the closure now.
    if (options.onHostIdentity) {
        p.reportHostIdentity = [callback = options.onHostIdentity, identity = instanceIdentity] {
            callback(identity);
        };
    }
    p.gpuBusyMs = [this] { return sampling.latestGpuBusyMs(); };
    p.passThroughCallback = options.passThroughCallback;
    return p;
}

// Only the first call in an open timeline counts; later polls that still report ready change
// nothing. The milestone name in the log comes from the status applied just before.
void VadiDadi::Impl::markScriptReady() {
    if (!timeline.open || timeline.scriptReadyMs) {
        return;
    }
    timeline.scriptReadyMs = millisecondsSince(timeline.startedAt);
    spdlog::info("game host boot | transition={} elapsedMs={:.2f}", readyMilestone, *timeline.scriptReadyMs);
}

// Same rule as markScriptReady: the first report in an open timeline sets the time, measured from
// the start of the timeline and not from script readiness.
void VadiDadi::Impl::markWarmUpReady() {
    if (!timeline.open || timeline.warmUpReadyMs) {
        return;
    }
    timeline.warmUpReadyMs = millisecondsSince(timeline.startedAt);
    spdlog::info("game host boot | transition=warm-up-ready elapsedMs={:.2f}", *timeline.warmUpReadyMs);
}

// Reached from advanceStartup, which makes the same check first so that its callback fires only
// with the first mark.
void VadiDadi::Impl::markBridgeReady() {
    if (!timeline.open || timeline.bridgeReadyMs) {
        return;
    }
    timeline.bridgeReadyMs = millisecondsSince(timeline.startedAt);
    spdlog::info("game host boot | transition=bridge-ready elapsedMs={:.2f}", *timeline.bridgeReadyMs);
}

// Measures from just before the provider's startPreparation to now, so it covers the call itself
// and not the whole preparation. Without a mode the time is kept but not logged.
void VadiDadi::Impl::recordBootstrapStartCall(Clock::time_point start,
                                              const std::optional<std::string>& mode) {
    if (!timeline.open) {
        return;
    }
    timeline.bootstrapStartCallMs = millisecondsSince(start);
    timeline.bootstrapMode = mode;
    if (timeline.bootstrapMode) {
        spdlog::info("game host boot | transition=bootstrap-started mode={} callMs={:.2f}",
                     *timeline.bootstrapMode, *timeline.bootstrapStartCallMs);
    }
}

void VadiDadi::Impl::openTimeline(std::optional<std::string> restartedAfter) {
    // Replacing the whole struct clears every earlier mark and summaryEmitted, so a restarted
    // realm gets its own times and its own summary.
    timeline = BootTimeline{};
    timeline.open = true;
    timeline.startedAt = Clock::now();
    timeline.restartedAfter = std::move(restartedAfter);
    spdlog::info("game host boot | transition=preparing realm={}", realmName(*bundle));
}

// Writes at most one summary for each timeline, whatever the outcome. Steps that were not reached
// have empty values, and the text fields then show a placeholder such as n/a or none.
void VadiDadi::Impl::emitBootSummary(std::string_view outcome, std::string_view failureStage) {
    if (!timeline.open || timeline.summaryEmitted) {
        return;
    }
    timeline.summaryEmitted = true;
    const auto& t = timeline;
    spdlog::info(
        "game host boot | summary outcome={} failureStage={} restartedAfter={} realm={} generation={} "
        "bootstrapMode={} bootstrapStartCallMs={} {}={} warmUpReadyElapsedMs={} prepareWallMs={} "
        "realmCreateAndModulesMs={} entryEvaluateMs={} bridgeReadyElapsedMs={} "
        "postEvaluateToFirstPresentableMs={} totalMs={}",
        outcome, failureStage, t.restartedAfter.value_or("none"),
        t.epoch ? std::to_string(t.epoch->realmId) : std::string("n/a"),
        t.epoch ? std::to_string(t.epoch->generation) : std::string("n/a"), t.bootstrapMode.value_or("n/a"),
        bootMetric(t.bootstrapStartCallMs), readyMetricKey, bootMetric(t.scriptReadyMs),
        bootMetric(t.warmUpReadyMs), bootMetric(t.preparationWallMs), bootMetric(t.realmCreationMs),
        bootMetric(t.entryEvaluationMs), bootMetric(t.bridgeReadyMs),
        bootMetric(t.postEvaluateToFirstPresentableMs), bootMetric(t.totalMs));
}

// Does nothing without a directory or a live realm. The token is taken only if the provider really
// began, and it keeps file names from separate profiles apart.
void VadiDadi::Impl::beginSamplingProfile() {
    if (!options.samplingProfile || options.samplingProfile->profileDirectory.empty() || !realmLive()) {
        return;
    }
    profileActive = provider->beginSamplingProfile();
    if (profileActive) {
        profileLaunchToken = nextSamplingProfileLaunchToken();
    }
}

void VadiDadi::Impl::finishSamplingProfile(std::string_view reason) {
    if (!profileActive || !realmLive()) {
        return;
    }
    // Cleared before the work, so a second call returns at once.
    profileActive = false;
    std::string name = realmName(*bundle);
    // Makes the realm name usable as one file name: a/b:1 becomes a-b-1, and reason boot then
    // gives a-b-1-<token>-boot.cpuprofile. Without this, a slash would add a directory level.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == ' ' || c == '#' || c == '/' || c == ':'; }, '-');
    name += fmt::format("-{}-{}.cpuprofile", profileLaunchToken, reason);
    const std::filesystem::path directory = options.samplingProfile->profileDirectory;
    const std::filesystem::path finalPath = directory / name;
    std::filesystem::path temporary = finalPath;
    // Written under a temporary name and renamed when complete, so that a half-written profile
    // doesn't appear under the final name.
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
    // Called even when no file could be opened, because the provider's profiling has to end in
    // either case.
    provider->finishSamplingProfile(out);
    if (!out.is_open()) {
        return;
    }
    out.flush();
    std::string failureText;
    // tellp gives the number of bytes written, or -1 after a failure, so an empty profile counts
    // as failed too. The stream is closed before the rename or the removal.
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
        // The reason is already in failureText, so reusing error here loses nothing, and a failed
        // removal is ignored.
        std::filesystem::remove(temporary, error);
    }
}

// Shared by start() and the later polls. The milestone names must be set first, since
// markScriptReady logs with them.
void VadiDadi::Impl::applyStatus(const GuestPreparationStatus& status,
                                 std::optional<Clock::time_point> startCall) {
    readyMilestone = status.readyMilestone;
    readyMetricKey = status.readyMetricKey;
    // Kept only from a status that is ready and names a mode, so a later status without one
    // doesn't wipe it.
    if (status.scriptReady && status.bootstrapMode) {
        readyMode = *status.bootstrapMode;
    }
    // Only start() passes a time; polls pass none, so the start call is recorded once.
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

// Builds the provider and begins preparation. If preparation ends within the call, the realm boots
// at once; otherwise advancePreparation carries on from later polls.
void VadiDadi::Impl::start() {
    requireOwnerThread();
    if (state != VadiDadiState::Installed) {
        throw std::logic_error("VadiDadi can start only once from Installed");
    }
    // The state stays Installed, so a later start() still passes the check above.
    if (systemSuspended) {
        deferredStart = true;
        return;
    }
    compositor->reset();
    state = VadiDadiState::Preparing;
    openTimeline(std::nullopt);
    // Handed over by pointer, so the guard can tell whether startPreparation had been reached, and
    // when, if the body doesn't finish.
    bool startCalled = false;
    Clock::time_point startCallAt{};
    guardedPreparation(
        [&] {
            if (!options.providerFactory) {
                throw std::invalid_argument("VadiDadi requires a guest realm provider factory");
            }
            // Moved out and then cleared, as the callbacks inside can be given to one provider
            // only.
            GuestRealmProviderOptions providerOptions = std::move(*pendingProviderOptions);
            pendingProviderOptions.reset();
            provider =
                options.providerFactory(gpuHost, device, *compositor, bundle, std::move(providerOptions));
            if (!provider) {
                throw std::invalid_argument("Guest realm provider factory returned no provider");
            }
            // Taken before preparation starts, so the frame model is known by the time that the
            // realm can boot.
            frameModel.emplace(provider->frameModel());
            startCallAt = Clock::now();
            startCalled = true;
            const GuestPreparationStatus status = provider->startPreparation();
            applyStatus(status, startCallAt);
            // A reported failure returns before the prepared check, so a failed preparation can't
            // boot a realm.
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

// One poll of a preparation that start() left running. It applies the same status, failure and
// boot steps, but with no start call to record, hence the null pointers.
void VadiDadi::Impl::advancePreparation() {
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

// Builds what the guest is told from the host's viewport, which stays unchanged. Repeated
// publishing therefore doesn't add the insets twice.
dom_core::ViewportState VadiDadi::Impl::publishedViewport() const {
    dom_core::ViewportState copy = viewport;
    copy.visibility =
        documentHidden ? dom_core::ViewportVisibility::Hidden : dom_core::ViewportVisibility::Visible;
    if (menu.ipadScreenshots) {
        // Each side grows by 4 percent of the width: at width 1000, left and right both gain 40 on
        // top of their existing insets.
        copy.safeAreaInsets.right += viewport.width * 0.04;
        copy.safeAreaInsets.left += viewport.width * 0.04;
    }
    return copy;
}

// Does nothing before a provider exists; the first viewport reaches it through the provider
// options.
void VadiDadi::Impl::publishViewportToGuest() {
    if (provider) {
        provider->publishViewport(publishedViewport());
    }
}

// Forgets what was seen of the previous realm. Its frame sequences, DOM revisions and startup
// flags must not be compared with those of the next realm, whose first frame could otherwise look
// old or already settled.
void VadiDadi::Impl::resetRealmRecords() {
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

// Returns a failure only while Booting, first one reported by the guest and then a passed
// deadline.
std::optional<VadiDadiFailure> VadiDadi::Impl::checkStartupProgress() {
    if (state != VadiDadiState::Booting) {
        return std::nullopt;
    }
    if (startupFailureText) {
        // Moved out and cleared, so the same text isn't reported again by the next check.
        std::string text = std::move(*startupFailureText);
        startupFailureText.reset();
        std::optional<std::string> category;
        // Matched by exact text; if the wording changes where it is produced, the category is lost
        // and only the message remains.
        if (text == "guest startup timed out") {
            category = "startup-deadline";
        }
        return VadiDadiFailure{VadiDadiFailureStage::Boot, std::move(text), std::move(category), {}, epoch()};
    }
    // Applies only to promise-gated profiles with a deadline set. With a limit of 15000 ms, the
    // first check after that moment fails, and the message says which half was missing: the
    // settled promise or the presentable frame.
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

// One step of the boot, in a fixed order: bridge readiness, then failure, then the change to
// Running. A failure seen in the same step therefore wins over being ready.
std::optional<VadiDadiFailure> VadiDadi::Impl::advanceStartup(bool& enteredRunning) {
    enteredRunning = false;
    const bool bridge = bridgeReadyPending;
    // Consumed even if the timeline is closed or already marked, so the notice doesn't linger.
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
    // Both conditions are needed: a settled promise without a frame, or a frame before the promise
    // settles, keeps the realm Booting.
    if (state == VadiDadiState::Booting && startupSettled && firstPresentable) {
        auto result = enterRunning();
        // An empty result means success, so the flag is true only when no failure came back.
        enteredRunning = !result.has_value();
        return result;
    }
    return std::nullopt;
}

// Turns a booted realm into a running one. Anything thrown on the way becomes a Runtime failure
// for the caller, even if the state had already changed to Running.
std::optional<VadiDadiFailure> VadiDadi::Impl::enterRunning() {
    try {
        if (provider->supportsExecutionBudgets()) {
            // From here the running limit applies: an entry of 50 gives a timeout of 50 ms.
            provider->setExecutionTimeout(std::chrono::milliseconds(options.guestSettings[10]));
        }
        // Later samples are measured from this snapshot, and the module metrics gathered so far
        // are taken and discarded, so boot work doesn't show up as running cost.
        sampling.setBaseline(provider->telemetrySnapshot());
        (void)provider->takeExecutableModuleMetrics();
        state = VadiDadiState::Running;
        // Refilled each time Running is reached.
        suspensionRestartBudget = 2;
        startupDeadline.reset();
        if (timeline.open && !timeline.summaryEmitted) {
            // Without an evaluation time this metric stays empty, while the total is still set.
            // Both must be filled before the summary, which can be written only once.
            if (timeline.entryEvaluatedAt) {
                timeline.postEvaluateToFirstPresentableMs = millisecondsSince(*timeline.entryEvaluatedAt);
            }
            timeline.totalMs = millisecondsSince(timeline.startedAt);
            spdlog::info("game host boot | transition=running elapsedMs={:.2f}", *timeline.totalMs);
            emitBootSummary("running", "none");
        }
        // Ends the boot profile, if one is active, before a gameplay profile may begin, since both
        // use the same profileActive flag and token.
        finishSamplingProfile("boot");
        if (options.samplingProfile && options.samplingProfile->gameplayProfileMs > 0) {
            beginSamplingProfile();
            // The deadline is set only if profiling really began, so nothing waits for a profile
            // that doesn't exist.
            if (profileActive) {
                gameplayDeadline =
                    Clock::now() + std::chrono::milliseconds(options.samplingProfile->gameplayProfileMs);
            }
        }
    } catch (const std::exception& error) {
        return VadiDadiFailure{VadiDadiFailureStage::Runtime, error.what(), {}, {}, {}};
    }
    return std::nullopt;
}

} // namespace tovarin::game_host
