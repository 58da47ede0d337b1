/*
 * Lets game host tests run against a window on an X server of their own, with a guest whose
 * behaviour they script. Callers first need ensureDisplay to succeed; GpuWindow then builds the
 * GPU objects on a shown window and reads its pixels back through separate X connections.
 * ScriptedProvider stands in for the guest: polls make it prepared, createRealm opens a script
 * realm, evaluateEntry runs the entry, and frames pump that realm until teardown or shutdown drops
 * it. Test and provider communicate through one shared ScriptState, which holds the settings the
 * provider obeys and the counters and events it records.
 */
#include "HostTestSupport.h"

#include "PrivateXvfb.h"

#include "os/EventPoll.h"
#include "x11/Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace tovarin::game_host::test {

std::shared_ptr<const bundle_loader::InstalledBundle> installedBundle(bundle_loader::GameManifest manifest) {
    auto data = std::make_shared<bundle_loader::InstalledBundle::Data>();
    data->identity = "test-" + manifest.id;
    data->manifest = std::move(manifest);
    return std::make_shared<bundle_loader::InstalledBundle>(std::move(data));
}
namespace {

// Polls window events until the condition holds or 20 seconds pass. A timeout is not reported, so
// the caller simply carries on.
void pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
        os::pollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

bool ensureDisplay() {
    // The static initialiser runs once per process, so a failed start is remembered as well and
    // later calls return false without trying again.
    static const bool ready = [] {
        if (!tovarin::test::startPrivateXvfb()) {
            return false;
        }
        x11::init();
        // Registered only after init has run, so a process that never got a server has no shutdown
        // to do at exit.
        std::atexit(x11::shutdown);
        return true;
    }();
    return ready;
}

int serverPid() { return tovarin::test::privateXvfbPid(); }

GpuWindow::GpuWindow(std::int32_t w, std::int32_t h, bool pipelineCache) : width(w), height(h) {
    // The process id keeps test processes that run at the same time out of each other's state.
    stateDirectory = std::filesystem::temp_directory_path() / ("vadi-dadi-test-" + std::to_string(getpid()));
    rhi::detail::GpuHostSettings settings;
    settings.stateDirectory = stateDirectory;
    settings.pipelineCache = pipelineCache;
    host = std::make_unique<rhi::GpuHost>(settings);
    device = host->createDevice();
    window = os::Window::Builder().setExtent({w, h}).setCaption("game host test").build();
    window.show(os::Window::ShowMode::Background);
    // Showing a window only requests mapping, and the server may act on it later. XGetImage fails
    // on a window that is not viewable, so the constructor waits for IsViewable before building
    // the swapchain. If this connection cannot be opened, the wait is skipped.
    if (Display* display = XOpenDisplay(nullptr)) {
        pumpUntil([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, window.getNativeData()->window, &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        });
        XCloseDisplay(display);
    }
    swapchain = device->createSwapchain(window);
    frames = rhi::FrameController(*device, swapchain, rhi::FrameController::Config{});
}

// Releases users before what they were built from: the frame controller took the device and
// swapchain, the swapchain took the window, and the device came from the host. Default member
// destruction would destroy the window before the device and host, because it is declared after
// them.
GpuWindow::~GpuWindow() {
    frames = rhi::FrameController();
    swapchain = rhi::Swapchain();
    device.reset();
    host.reset();
    window._destroy();
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(stateDirectory, ignored);
}

// Empty when the connection or the image read fails. The coordinates must lie inside the window,
// since XGetImage raises a BadMatch error for a rectangle outside it.
std::optional<std::uint32_t> GpuWindow::pixel(std::int32_t x, std::int32_t y) const {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> value;
    if (XImage* image = XGetImage(display, window.getNativeData()->window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        // XGetPixel returns an unsigned long; the mask keeps the low 24 bits, so anything above
        // the colour cannot upset a comparison.
        value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return value;
}

// Reads everything in one request, so the values belong to a single capture. Pixel (x, y) is at
// index y * width + x: in a 160-wide window, (3, 2) is at 2 * 160 + 3 = 323.
std::optional<std::vector<std::uint32_t>> GpuWindow::pixels() const {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint32_t>> values;
    if (XImage* image = XGetImage(display, window.getNativeData()->window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap)) {
        values.emplace();
        values->reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                values->push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return values;
}

// ---- scripted provider ----

ScriptedProvider::ScriptedProvider(std::shared_ptr<ScriptState> state, std::string realmName,
                                   GuestRealmProviderOptions options)
    : options_(std::move(options)), state_(std::move(state)), realmName_(std::move(realmName)), runtime_(js_runtime::JsRuntimeOptions{}) {}

ScriptedProvider::~ScriptedProvider() = default;

GuestRealmProviderFactory ScriptedProvider::factory(std::shared_ptr<ScriptState> state) {
    // The lambda captures the shared pointer by value, so the state outlives the test's own
    // handle, and successive providers from one factory add to the same counters.
    return [state](rhi::GpuHost&, rhi::RenderDevice&, dom_compositor::DomCompositor&,
                   std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                   GuestRealmProviderOptions options) -> std::unique_ptr<GuestRealmProvider> {
        return std::make_unique<ScriptedProvider>(state, "game:" + bundle->manifest().id, std::move(options));
    };
}

// Starting counts as the first poll. With pollsUntilPrepared at 0 the guest is ready at once; with
// 2, this call and the next report not ready and the third reports ready.
GuestPreparationStatus ScriptedProvider::startPreparation() { return pollPreparation(); }

GuestPreparationStatus ScriptedProvider::pollPreparation() {
    // Incremented before prepared() is consulted, so the status already includes this poll.
    ++polls_;
    GuestPreparationStatus status;
    status.scriptReady = prepared();
    status.warmUpReady = prepared();
    status.bootstrapMode = prepared() ? std::optional<std::string>("source-ready") : std::nullopt;
    status.readyMilestone = "source-ready";
    status.readyMetricKey = "sourceReadyElapsedMs";
    return status;
}

bool ScriptedProvider::prepared() const { return polls_ > state_->pollsUntilPrepared; }

void ScriptedProvider::createRealm(const dom_core::ViewportState& viewport) {
    // Thrown before anything changes, so a scripted failure leaves realmsCreated and the current
    // realm as they were.
    if (state_->createRealmError) {
        throw GuestRealmProviderError(*state_->createRealmError, "host-module-installation");
    }
    js_runtime::RealmOptions options;
    options.name = realmName_;
    options.animationFrames = true;
    realm_ = runtime_.createRealm(std::move(options));
    // A borrowed pointer for the test; realm_ keeps ownership, and teardownRealm and shutdown
    // clear this copy before destroying the realm.
    state_->realm = realm_.get();
    viewport_ = viewport;
    // A new realm has to announce its first presentable frame again.
    firstPresentableSent_ = false;
    ++state_->realmsCreated;
}

// Needs a live realm, because both the epoch and the realm are dereferenced without a check.
void ScriptedProvider::evaluateEntry(GuestStartupHooks hooks) {
    hooks_ = hooks;
    state_->lastHooks = hooks;
    if (hooks_.onEntryStarting) {
        hooks_.onEntryStarting();
    }
    // Reports delivered while the entry runs, as a provider's sinks would, from another thread.
    std::thread([this, epoch = *epoch()] {
        // Iterates over copies, so filling in a missing epoch leaves the scripted entry blank, and
        // a later realm stamps its own. The join below delivers all these reports before the entry
        // source is evaluated.
        for (GuestDiagnostic diagnostic : state_->diagnosticsAtEntry) {
            if (!diagnostic.epoch) {
                diagnostic.epoch = epoch;
            }
            options_.onGuestDiagnostic(diagnostic);
        }
        for (const webgpu::SessionDiagnostic& diagnostic : state_->gpuDiagnosticsAtEntry) {
            options_.onGpuSessionDiagnostic(epoch, realmName_, diagnostic);
        }
    }).join();
    const js_runtime::ValueHandle value = realm_->evaluate(state_->entrySource, "tovarin-test://entry.js");
    // A false return is treated as an entry with nothing to wait for, so startup settles before
    // this method returns.
    if (!realm_->observePromise(value, hooks_.onStartupSettled, hooks_.onStartupFailed)) {
        hooks_.onStartupSettled();
    }
}

std::optional<VadiDadiFailure> ScriptedProvider::takePendingFailure() {
    std::optional<VadiDadiFailure> failure = std::move(state_->pendingFailure);
    // Moving from an optional leaves it engaged, so without the reset the next call would hand out
    // a moved-from failure.
    state_->pendingFailure.reset();
    return failure;
}

void ScriptedProvider::teardownRealm(GuestTeardownCause, std::function<void()> beforeTermination,
                                     std::function<void()> completed) {
    // beforeTermination runs while the realm still exists. Without a realm, that callback and the
    // count are skipped but completed still runs, so repeating a teardown is harmless to the
    // count.
    if (realm_) {
        beforeTermination();
        state_->realm = nullptr;
        realm_.reset();
        ++state_->teardowns;
    }
    completed();
}

// Drops the realm without running callbacks or adding to teardowns, which keeps that counter to
// explicit teardowns.
void ScriptedProvider::shutdown() {
    state_->realm = nullptr;
    realm_.reset();
}

bool ScriptedProvider::realmLive() const { return realm_ != nullptr; }

std::optional<GuestRealmEpoch> ScriptedProvider::epoch() const {
    if (!realm_) {
        return std::nullopt;
    }
    const js_runtime::RealmGeneration generation = realm_->generation();
    return GuestRealmEpoch{generation.realmId, generation.generation};
}

void ScriptedProvider::publishViewport(const dom_core::ViewportState& viewport) {
    viewport_ = viewport;
    // Records only later publications; the viewport given to createRealm is not in this list.
    state_->published.push_back(viewport);
}

void ScriptedProvider::releaseInputOwnership() { ++state_->inputReleases; }

void ScriptedProvider::setAnimationFrameHold(GuestAnimationFrameHoldControl control) {
    animationFramesHeld_ = control.token != 0;
}

GuestFrameDemandHints ScriptedProvider::frameDemandHints() const {
    GuestFrameDemandHints hints;
    if (!realm_) {
        // With no realm the default hints go back, since the queries below need one.
        return hints;
    }
    hints.realmLive = true;
    hints.animationFramePending = realm_->hasAnimationFrameCallbacks();
    hints.nextTimerDeadline = realm_->nextTimerDeadline();
    hints.readyCompletions = realm_->hasReadyNativeCompletions();
    return hints;
}

std::vector<ExecutableModuleMetric> ScriptedProvider::takeExecutableModuleMetrics() {
    return state_->metrics ? state_->metrics() : std::vector<ExecutableModuleMetric>{};
}

GuestFrameServiceResult ScriptedProvider::serviceHostFrame(HostFrameContext, std::vector<os::InputEvent>&& events) {
    for (os::InputEvent& event : events) {
        // Events are only stored, in arrival order across frames; they are not passed on to the
        // script realm.
        state_->received.push_back(std::move(event));
    }
    return {};
}

std::shared_ptr<const dom_core::DisplayList> ScriptedProvider::buildGuestDisplayListForHostPresentation(float&) {
    auto list = std::make_shared<dom_core::DisplayList>();
    list->layoutRevision = state_->listRevision;
    list->width = viewport_.width;
    list->height = viewport_.height;
    dom_core::DisplayItem page;
    page.kind = dom_core::DisplayItemKind::Solid;
    // One solid rectangle covers the latest viewport, so at 160 by 120 the bounds are {0, 0, 160,
    // 120} and a pixel read can be checked against pageColour.
    page.bounds = {0, 0, list->width, list->height};
    page.clip = page.bounds; // the compositor clips every item to its clip rectangle
    page.primaryColor = state_->pageColour;
    list->items.push_back(page);
    // Marks this revision as built. Initially 0 differs from listRevision 1, so a change is
    // reported; after building, both are 1 and it stops until the test raises the revision or sets
    // presentableChange.
    builtRevision_ = state_->listRevision;
    state_->presentableChange = false;
    return list;
}

bool ScriptedProvider::hasHostPresentableChange() const {
    return state_->presentableChange || builtRevision_ != state_->listRevision;
}

HostClockedGuestFrameResult ScriptedProvider::runHostClockedGuestFrame(HostClockedGuestFrameRequest request) {
    HostClockedGuestFrameResult result;
    if (!realm_) {
        return result;
    }
    js_runtime::FramePumpOptions options;
    options.skipAnimationFrames = request.animationFramesHeld;
    const auto begin = std::chrono::steady_clock::now();
    const js_runtime::FramePumpResult pumped = realm_->pumpFrame(options);
    result.stats.pumpMs = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - begin).count();
    result.animationFrameRoundRan = pumped.animationFrameCallbacks > 0;
    // Comes after the pump, so script work from this frame has run before the host hears of it.
    // The flag is set before the hook, so the hook cannot be sent twice for one realm.
    if (state_->firstPresentableOnFirstFrame && !firstPresentableSent_ && hooks_.onFirstPresentable) {
        firstPresentableSent_ = true;
        hooks_.onFirstPresentable();
    }
    return result;
}

} // namespace tovarin::game_host::test
