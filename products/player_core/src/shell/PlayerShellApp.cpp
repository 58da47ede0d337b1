// The player shell's construction, services, lifecycle handlers and teardown.

#include "tovarin/player_core/PlayerShellApp.h"
#include "tovarin/player_core/TouchReducedMotion.h"
#include "os/Switches.h"

#include "os/EventPoll.h"

#include "os/DetachedLaunch.h"
#include "os/FileSystemRoot.h"
#include "os/LinuxDesktop.h"
#include "os/NativeFile.h"
#include "os/Window.h"
#include "os/WindowEvents.h"
#include "tovarin/app/BaseAppConfig.h"
#include "tovarin/config/Config.h"
#include "tovarin/ota_delivery/BootInstall.h"
#include "tovarin/player_core/BuildIdentity.h"
#include "tovarin/player_core/DesktopDistribution.h"
#include "tovarin/player_core/FatalStartupError.h"
#include "tovarin/player_core/GuestRealmProviderComposition.h"
#include "tovarin/game_host/ClipboardRouting.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/OsWindowStateWindow.h"
#include "tovarin/player_core/PlayerStateRoot.h"
#include "tovarin/player_core/StartupReveal.h"
#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"
#include "tovarin/player_core/SteamSignIn.h"
#include "tovarin/steamworks/ProcessRuntime.h"
#include "tovarin/steamworks/SteamSession.h"
#include "tovarin/steamworks/TextEntry.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tovarin::player_core {
namespace {

// A variable set to an empty text counts as not set.
bool envSetNonEmpty(::os::EnvironmentName name) {
    const char* value = ::os::readEnvironment(name);
    return value != nullptr && *value != '\0';
}

// Runs while the BaseApp base is being constructed, before any member of PlayerShellApp exists, so
// what it needs comes in through the policy and the global Config.
app::BaseAppConfig makeBaseAppConfig(const ProductRuntimePolicy& policy) {
    prepareMacRuntimeBoot();
    const ::tovarin::Config& config = ::tovarin::Config::instance();
    return app::makeBaseAppConfig(config, std::string(policy.displayName),
                                  playerStateRoot(config.appStateDir, policy));
}

// True when either variable yields an extent. The answer goes into the window restore settings,
// and it also decides whether the session gets the fullscreen callbacks in
// makeSupervisorContext().
bool windowSizeFromEnvironment() {
    return app::windowExtentFromEnv("TOVARIN_WINDOW_FRAME_SIZE").has_value() ||
           app::windowExtentFromEnv("TOVARIN_WINDOW_CONTENT_SIZE").has_value();
}

// Window managers and tools find the process's window by its _NET_WM_PID; set before the first map.
void announceProcessId(os::Window& window) {
    // _NET_WM_PID is an X11 window property, so there is nothing to set on a Wayland window.
    if (os::linux_desktop::usesWayland()) return;
    const os::Window::PlatformData* native = window.getNativeData();
    if (native == nullptr || native->connection == nullptr || native->window == 0) return;
    xcb_connection_t* c = native->connection;
    constexpr std::string_view name = "_NET_WM_PID";
    // The 0 for only_if_exists creates the atom if the server does not have it yet. Waiting for
    // the reply costs one round trip, and the reply is malloc memory that the caller must free.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr);
    if (reply == nullptr) return;
    const std::uint32_t pid = std::uint32_t(os::currentProcessId());
    // Format 32 with a count of 1 means one 32-bit value, the layout expected of a CARDINAL
    // process id.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, native->window, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(reply);
    // Requests are buffered on the client side; without the flush the property could reach the
    // server after the window is mapped.
    xcb_flush(c);
}

} // namespace

// Builds the shell in dependency order: input state and glyphs, then the window and its backdrop,
// then the overlay and identity, and last the supervisor with the event handlers that drive it.
// Moving a step up can hand the supervisor context a member that is still empty.
PlayerShellApp::PlayerShellApp(std::span<char*> arguments, const ProductRuntimePolicy& policy)
    : BaseApp(arguments, makeBaseAppConfig(policy)),
      startupReveal_(revealHooks_, startupPresentationEnabled(::tovarin::Config::instance().agentMode)),
      policy_(policy),
      ownerThreadTasks_(std::this_thread::get_id()) {
    // Workers hand results over through the queue; the idle loop waits for events until then.
    ownerThreadTasks_.setWakeHandler([] { os::wakeEventWait(); });
    // The viewport before the window has told anything.
    viewportState_.width = 1;
    viewportState_.height = 1;
    // GIO loads while the realm boots, not on the first frame's path.
    reducedMotion_.prepareInBackground();
    // If the constructor throws, ~PlayerShellApp does not run. The handler at the end therefore
    // detaches the two window callbacks that capture this and takes down the backdrop before it
    // rethrows.
    try {
        // Its pipelines compile on the graphics library's threads for longer than the services and
        // the realm take: started first, they are back by the first frame. A compositor that makes
        // them at once is left to the session, after the services.
        if (dom_compositor::DomCompositor::gpuObjectsOnThread(getRenderDevice())) {
            // Kept here until the session takes it through context.takeStartupCompositor. It stays
            // null when the condition above is false, and the taker then receives null.
            startupCompositor_ = std::make_unique<dom_compositor::DomCompositor>(
                getRenderDevice(), dom_compositor::DomCompositor::GpuObjectsOnThread{});
        }
        // Must exist before makeSupervisorContext(), which dereferences it for the initial input
        // mode. A non-empty variable starts the shell in gamepad mode, anything else in pointer
        // mode.
        activeInputState_ = std::make_shared<ActiveInputState>(
            envSetNonEmpty("GAMESCOPE_WAYLAND_DISPLAY") ? ActiveInputKind::Gamepad : ActiveInputKind::Pointer);
        steamButtonGlyphs_ = std::make_shared<SteamButtonGlyphs>();

        ::tovarin::Config& config = ::tovarin::Config::instance();
        config.applyJsSamplingProfileProductStateDir(policy_.stateKey);
        announceProcessId(getWindow());

        // Comes before the backdrop, because the restored maximized or fullscreen state helps
        // decide whether the backdrop fills the monitor.
        restoreWindowState();

        if (startupReveal_.pending()) {
            const std::optional<DesktopWindowState>& restored = windowStatePersistence_.windowState();
            // Three cases are passed on: true for a saved maximized or fullscreen window, false
            // for a saved ordinary one, and no value when nothing was restored.
            const std::optional<bool> coversMonitor =
                restored ? std::optional<bool>(restored->maximized || restored->fullscreen) : std::nullopt;
            const bool fill =
                startupBackdropCoversMonitor(coversMonitor, std::getenv("GAMESCOPE_WAYLAND_DISPLAY") != nullptr);
            const std::filesystem::path backdropCache =
                playerStateRoot(::tovarin::Config::instance().appStateDir, policy_) / "backdrop-cache";
            // With a backdrop in place the window can be shown now, before the first frame. On
            // failure it is not shown here, and startupReveal_ is told so.
            if (startup_window_backdrop::install(getWindow(), fill, backdropCache)) {
                getWindow().show(os::Window::ShowMode::Foreground);
                setWindowShown(true);
            } else {
                startupReveal_.backdropInstallFailed();
            }
        }

        makePerfOverlay(perfOverlayEnabledByDefault());

        const std::filesystem::path runtimeRoot = os::FileSystem::getRoot();
        const std::optional<nlohmann::json> identityDocument = hostBuildIdentityJson(runtimeRoot);
        const DesktopReportIdentity reportIdentity = desktopReportIdentityFromJson(runtimeRoot, identityDocument);

        // The session may be null, so availability falls back to false and the app id to no value
        // before the distribution is resolved.
        const std::shared_ptr<steamworks::SteamSession> steam = steamworks::ProcessRuntime::session();
        const std::optional<std::filesystem::path> bootInstallDir = ota_delivery::bootInstallDirFromEnvironment();
        const std::optional<std::string> storeMarker =
            resolveInstalledStoreMarker(runtimeRoot, bootInstallDir, false, readInstalledStoreMarker);
        const char* testRunValue = std::getenv("BREVANE_TEST_RUN");
        // Just the exact text "1" marks a test run; "true" or an empty value does not.
        const bool testRun = testRunValue != nullptr && std::string_view(testRunValue) == "1";
        const bool steamAvailable = steam && steam->available();
        const std::optional<std::uint32_t> steamAppId = steam ? steam->appID() : std::nullopt;
        const std::optional<std::string> distribution =
            resolveDesktopDistribution(reportIdentity.developmentRun, reportIdentity.releaseInstall,
                                       reportIdentity.bundleId, steamAvailable, steamAppId,
                                       storeMarker.value_or(""), testRun);

        if (const std::optional<std::filesystem::path> traceDirectory = manualSessionTraceDirectoryFromEnvironment()) {
            // No player content manifest is read yet, so the trace names no startup bundle.
            ManualSessionTrace::Provenance provenance =
                manualSessionTraceProvenance(policy_, selectedGuestRealmProviderDisplayName(), runtimeRoot,
                                             identityDocument, std::nullopt);
            manualSessionTrace_ = std::make_unique<ManualSessionTrace>(ManualSessionTrace::createInDirectory(
                *traceDirectory, std::move(provenance), manualSessionViewport(), presentationCounters()));
            spdlog::info("Manual session software-present trace | path={}",
                         os::filePathUtf8(manualSessionTrace_->outputPath()));
        }

        installSteamSignInProvider();

        GameSessionSupervisorContext context = makeSupervisorContext();
        context.runtimeRoot = runtimeRoot;
        context.appVersion = reportIdentity.version;
        // An empty id is not copied, so the context keeps its own default for the field.
        if (!reportIdentity.bundleId.empty()) context.bundleId = reportIdentity.bundleId;
        context.build = reportIdentity.buildId;
        context.bootInstallDir = bootInstallDir;
        context.distribution = distribution;
        context.guestRealmProviderFactory =
            makeProductGuestRealmProviderFactory(context.playerStateRoot / "script-cache",
                                                 ::tovarin::Config::instance().appStateDir / "angle-blob-cache",
                                                 runtimeRoot / "shipped-code-cache");
        // The factory is built from the context before the next statement moves the context into
        // the supervisor. Swapping the two would build the factory from a moved-from object.
        std::unique_ptr<ISessionFactory> sessions =
            makeStagedSessionFactory(context, policy_.launcherMode == kLauncherModeWithContentSet);
        supervisor_ = std::make_unique<GameSessionSupervisor>(std::move(context), std::move(sessions));

        setupInternalApi();

        // Both handlers capture this, while the window belongs to the base and outlives the
        // members. The destructor and the catch block above all have to detach them.
        getWindow().on<os::WindowVisibilityEvent>(
            [this](os::WindowVisibilityEvent& event, os::Window&) { onWindowVisibility(event.hidden); });
        getWindow().on<os::SystemSleepEvent>(
            [this](os::SystemSleepEvent& event, os::Window&) { setSystemSleeping(event.sleeping); });
        systemSleepSource_ = std::make_unique<os::LinuxSystemSleepSource>();
        // Passes the current state through the normal handler, since a window minimized before the
        // handler was attached sent its event unseen. If that differs from windowHidden_, the new
        // supervisor is suspended at once.
        onWindowVisibility(getWindow().getState() == os::Window::State::Minimized);
        syncViewport();
    } catch (...) {
        // The backdrop is process-wide X state; the window it belongs to goes with the base.
        getWindow().on<os::WindowVisibilityEvent>({});
        getWindow().on<os::SystemSleepEvent>({});
        startup_window_backdrop::restore();
        throw;
    }
}

// Teardown runs from the outside in: end the reveal, save the window state, cancel queued work,
// then stop the supervisor. The members its callbacks reach through this are released after it, so
// no callback can find them gone.
PlayerShellApp::~PlayerShellApp() {
    if (startupReveal_.pending()) revealStartup(StartupRevealReason::Shutdown);
    // Unlike saveWindowState(), this waits for the write, as the process may end soon after.
    windowStatePersistence_.saveAndWait(Clock::now());
    ownerThreadTasks_.cancel(std::string(policy_.displayName) + " is shutting down.");
    if (supervisor_) supervisor_->shutdown();
    // Read after the supervisor has shut down, so presents made during shutdown are still counted.
    // The trace is closed as successful only with exit code 0.
    if (manualSessionTrace_) {
        manualSessionTrace_->observeSoftwarePresents(presentationCounters());
        manualSessionTrace_->close(exitCode() == 0);
    }
    // Goes first among the resets: its context holds callbacks that use perfOverlay_,
    // manualSessionTrace_ and startupCompositor_.
    supervisor_.reset();
    startupCompositor_.reset();
    perfOverlay_.reset();
    manualSessionTrace_.reset();

    getWindow().on<os::WindowVisibilityEvent>({});
    getWindow().on<os::SystemSleepEvent>({});
    steamButtonGlyphs_.reset();
    activeInputState_.reset();
    systemSleepSource_.reset();
    displaySleepBlocker_.reset();
    steamGamepads_.reset();
    sdlGamepads_.reset();

    startup_window_backdrop::restore();
}

// Null before the supervisor is built, after it is reset, and whenever it has no active host, so
// callers must check each time.
game_host::VadiDadi* PlayerShellApp::activeHost() { return supervisor_ ? supervisor_->activeHost() : nullptr; }

// Agent mode cannot work without the internal API, so start-up stops here with an exception, which
// the constructor's catch block cleans up after and passes on.
void PlayerShellApp::setupInternalApi() {
    if (::tovarin::Config::instance().agentMode) {
        throw std::runtime_error("Internal API is compiled out (tovarin.debug_tools=0) but agent mode requires it");
    }
}

// Collects what a game session needs from the shell. Many callbacks capture this and several
// services are raw pointers, so whoever holds the context must be gone before the shell is.
// activeInputState_ must already be set.
GameSessionSupervisorContext PlayerShellApp::makeSupervisorContext() {
    const ::tovarin::Config& config = ::tovarin::Config::instance();
    GameSessionSupervisorContext context;
    // Asks for the service on each call, so a service that starts or goes away later is noticed;
    // without one the lease is null.
    context.textEntryLease = []() -> std::shared_ptr<steamworks::TextEntryLease> {
        if (const std::shared_ptr<steamworks::TextEntryService> service = steamworks::ProcessRuntime::service()) {
            return service->lease();
        }
        return nullptr;
    };
    context.productDisplayName = std::string(policy_.displayName);
    context.productMode = policy_.launcherMode;
    context.reducedMotion = [this] { return reducedMotion_.read(); };
    context.productId = std::string(policy_.productId);
    context.playerStateRoot = playerStateRoot(config.appStateDir, policy_);

    context.gpuHost = &getGpuHost();
    context.renderDevice = &getRenderDevice();
    context.frameController = &getFrameController();
    context.window = &getWindow();
    context.displayFacts = captureDisplayFacts();
    context.inputSystem = &getInputSystem();
    context.clipboardRequests = [this](const dom_core::ClipboardRequest& request, const dom_core::ClipboardPort& port) {
        game_host::detail::routePlatformClipboardRequest(getPlatform(), request, port);
    };
    context.ownerThreadQueue = &ownerThreadTasks_;

    // Also updates the member, so the shell and the session start from the same viewport. The last
    // argument tells the merge that the window is hidden or the system asleep.
    viewportState_ = mergeViewport(currentViewport(getWindow()), viewportState_, windowHidden_ || systemSleeping_);
    context.initialViewport = viewportState_;
    context.initialInputMode = static_cast<std::uint32_t>(activeInputState_->activeKind());
    context.activeInputState = activeInputState_;
    context.buttonGlyphs = steamButtonGlyphs_;

    context.requestClose = [this] { close(); };
    // When the environment dictates the window size, both callbacks stay unset and the session is
    // given no way to read or change fullscreen.
    if (!windowSizeFromEnvironment()) {
        context.windowFullscreen = [this] { return getWindow().isHostFullscreen(); };
        context.setWindowFullscreen = [this](bool fullscreen) {
            // Sampled before the switch to record the window as it was, and again after it so that
            // the save holds the new mode. The return value is read back from the window, so a
            // refused request is reported as the old state.
            sampleWindowState();
            getWindow().setHostFullscreen(fullscreen);
            sampleWindowState();
            saveWindowState();
            syncViewport();
            return getWindow().isHostFullscreen();
        };
    }
    context.presentDeferEnabled =
        presentDeferralEnabled(app::framesInFlightOverride(), ::os::readSwitch("TOVARIN_PRESENT_DEFER"));
    context.perfOverlayByDefault = perfOverlayEnabledByDefault();
    // Moves the compositor out, so ownership passes to the first caller and a later call gets
    // null.
    context.takeStartupCompositor = [this] { return std::move(startupCompositor_); };
    context.onFramePresented = [this] { startupReveal_.notifyFramePresented(); };
    context.flushDeferredPresent = [this] { BaseApp::_flushDeferredPresent(); };
    context.beginFrameCapture = [] {};
    // The capture is ended in either case; waiting capture requests are fulfilled only when the
    // caller asks for it.
    context.endFrameCapture = [this](bool fulfil) {
        RenderDoc::_endFrame();
        if (fulfil) _fulfillFrameCaptures();
    };
    context.drawOverlay = [this](rhi::CommandBuffer& commands, rhi::Texture& target) {
        if (!perfOverlay_) return;
        game_host::VadiDadi* host = activeHost();
        // Without a host the system menu counts as closed.
        perfOverlay_->render(commands, target, overlayPointerScale_, host != nullptr && host->systemMenuOpen());
    };
    // startupReveal_ is notified first because presentationCounters(), used for the trace below,
    // reads a count it keeps. Frames that are not game frames still reach the trace but do not
    // raise gameFramesPresented_.
    context.observePresent = [this](const game_host::ConsoleSurfacePresentCall& call) {
        startupReveal_.notifySurfacePresented();
        if (call.gameFrame) ++gameFramesPresented_;
        if (!manualSessionTrace_) return;
        // Both times stay at 0 when no host is active.
        ManualSessionTrace::GpuSample gpu{0.0f, 0.0f};
        if (game_host::VadiDadi* host = activeHost()) {
            gpu.latestCompletedGpuBusyMs = host->latestGpuBusyMs();
            gpu.latestCompletedGpuSpanMs = host->latestGpuSpanMs();
        }
        // The policy reports only presents that reached the surface.
        (void)call;
        manualSessionTrace_->recordSoftwarePresent(true, presentationCounters(), gpu);
    };
    context.setPerfOverlayVisible = [this](bool visible) {
        if (perfOverlay_) perfOverlay_->setVisible(visible);
        // Marked even without an overlay object, and when hiding too, since the last drawn overlay
        // has to be cleared from the screen.
        overlayDirty_ = true;
        syncHostCursorOverride();
    };
    return context;
}

void PlayerShellApp::makePerfOverlay(bool visible) {
    perfOverlay_ = std::make_unique<perf_overlay::PerfOverlayRenderer>(getRenderDevice());
    perfOverlay_->setVisible(visible);
    if (const std::optional<perf_overlay::PerfOverlayMode> mode = perfOverlayInitialMode()) {
        perfOverlay_->setInitialMode(*mode);
    }
    // With no monitor or a rate of 0 the overlay keeps its own default rate.
    if (const std::optional<os::MonitorInfo> monitor = os::getMonitor(getWindow());
        monitor && monitor->refreshRate != 0) {
        perfOverlay_->setRefreshRate(double(monitor->refreshRate));
    }
}

// -- Window state

void PlayerShellApp::restoreWindowState() {
    const ::tovarin::Config& config = ::tovarin::Config::instance();
    OsWindowStateWindow window(getWindow());
    windowStatePersistence_.restore(
        windowRestoreSettingsFromEnvironment(windowSizeFromEnvironment(), config.agentMode,
                                             playerStateRoot(config.appStateDir, policy_)),
        window);
}

void PlayerShellApp::saveWindowState() { windowStatePersistence_.save(Clock::now()); }

// Takes a reading of the live window into the persistence object; saveWindowState() is what asks
// for it to be written.
void PlayerShellApp::sampleWindowState() {
    const OsWindowStateWindow window(getWindow());
    windowStatePersistence_.sample(window, Clock::now());
}

// -- Lifecycle

void PlayerShellApp::onWindowVisibility(bool hidden) {
    // The flag is stored even when the sync is skipped. If the window is hidden during sleep,
    // nothing happens now; on waking, setSystemSleeping() sees windowHidden_ and leaves the
    // session suspended until the window is shown again.
    const bool changed = hidden != windowHidden_;
    windowHidden_ = hidden;
    if (changed && !systemSleeping_ && !closed_) syncLifecycle(true);
}

// The application is active while its window has the focus, whether input is blocked or not.
void PlayerShellApp::_onInput(const os::InputEvent& event) {
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) onWindowFocus(focus->focused);
    BaseApp::_onInput(event);
}

// Repeated events with the same focus are dropped, as is everything after closing. The flag is
// updated before the supervisor check, so a change that comes early is still remembered.
void PlayerShellApp::onWindowFocus(bool focused) {
    if (focused == windowFocused_ || closed_) return;
    windowFocused_ = focused;
    if (!supervisor_) return;
    if (focused) {
        supervisor_->markActive();
    } else {
        supervisor_->markInactive();
    }
}

// Mirror of onWindowVisibility(). The base and the supervisor hear of every change, but the
// lifecycle is left alone while the window is hidden, because the session is already suspended for
// that reason.
void PlayerShellApp::setSystemSleeping(bool sleeping) {
    if (sleeping == systemSleeping_) return;
    systemSleeping_ = sleeping;
    _setSystemSleeping(sleeping);
    if (supervisor_) supervisor_->setSystemSleeping(sleeping);
    if (!windowHidden_ && !closed_) syncLifecycle(true);
}

// Hidden and sleeping each suspend the session on their own, and it resumes only when both are
// false.
void PlayerShellApp::syncLifecycle(bool changed) {
    if (!changed || closed_) return;
    if (supervisor_) {
        if (windowHidden_ || systemSleeping_) {
            // A present still held back is sent out before the suspend, while the session can
            // still complete it.
            _flushDeferredPresent();
            supervisor_->suspend();
        } else {
            supervisor_->resume();
            // Asks for a new present, so the window does not wait for other activity to be redrawn
            // after a resume.
            presentRequested_ = true;
        }
    }
    lastActivityTime_ = Clock::now();
    syncViewport();
}

void PlayerShellApp::syncDisplayAwake() {
    game_host::VadiDadi* host = activeHost();
    // The blocker is held only for a live, visible game session with a host that has not failed.
    // Calling this repeatedly is cheap, as the code below acts only when the answer changes.
    const bool keepAwake = !closed_ && !windowHidden_ && getWindow().getState() != os::Window::State::Minimized &&
                           !systemSleeping_ && host != nullptr && host->state() != game_host::VadiDadiState::Failed &&
                           supervisor_ && supervisor_->gameSessionActive();
    if (keepAwake && !displaySleepBlocker_) {
        // The optional stays filled even if the blocker reports itself unavailable, so a failed
        // attempt is not repeated on every call, only after keepAwake has been false once.
        displaySleepBlocker_.emplace("Playing a game");
        spdlog::info("Display kept awake for gameplay: {}", displaySleepBlocker_->active() ? "held" : "unavailable");
    } else if (!keepAwake && displaySleepBlocker_) {
        displaySleepBlocker_.reset();
        spdlog::info("Display allowed to sleep");
    }
}

void PlayerShellApp::closeOnTerminalFailure() {
    if (!supervisor_) return;
    const std::optional<std::string> failure = supervisor_->takeTerminalFailure();
    if (!failure) return;
    // Set first, so that focus, visibility and sleep events arriving during the rest of this
    // method no longer drive the supervisor.
    closed_ = true;
    displaySleepBlocker_.reset();
    ownerThreadTasks_.cancel(*failure);
    runtime_diagnostics::processRuntimeErrors().push(*failure);
    // Done before the report, so the failure is not shown while the start-up reveal is still
    // pending.
    if (startupReveal_.pending()) revealStartup(StartupRevealReason::TerminalFailure);
    reportFatalStartupError(policy_, failure->c_str(), true, nullptr);
    closeWithFailure();
}

// -- Startup reveal

void PlayerShellApp::serviceStartupReveal() { startupReveal_.serviceStartupReveal(); }

void PlayerShellApp::revealStartup(StartupRevealReason reason) {
    // Comparing before and after limits the trim to the call that ends the pending state; later
    // calls skip it.
    const bool pending = startupReveal_.pending();
    startupReveal_.revealStartup(reason);
    // What the start-up compiled and parsed with is free by its first frame: the freed pages go back,
    // so that a resting launcher holds only what it uses.
    if (pending && !startupReveal_.pending()) ::malloc_trim(0);
}

// -- Manual session trace

ManualSessionTrace::PresentationCounters PlayerShellApp::presentationCounters() {
    return {getFrameController().surfacePresentationCount(), startupReveal_.presentNotificationCount()};
}

void PlayerShellApp::observeManualSessionPresents() {
    if (manualSessionTrace_) manualSessionTrace_->observeSoftwarePresents(presentationCounters());
}

// -- Free helpers

bool presentDeferralEnabled(std::optional<std::uint8_t> framesInFlight, const char* presentDefer) {
    // Any explicit frames-in-flight value, whatever its size, turns deferral off.
    if (framesInFlight.has_value()) return false;
    // On by default: null, an empty text and "1" all give true, and only "0" gives false.
    return !(presentDefer != nullptr && std::string_view(presentDefer) == "0");
}

} // namespace tovarin::player_core
