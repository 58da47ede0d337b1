/*
 * Runs one game or launcher session: start builds the guest host and the chrome around it, advance
 * drives a frame, the route methods filter input before the game sees it, and shutdown takes it
 * all down. Most state sits in Impl, whose resources pointer is null before start and from the
 * first step of shutdown, so its accessors answer null in both cases. Closures handed to the host
 * share atomic flags for whether the session lives, may change the launcher and owns the window's
 * input. For each input event routeCatalogReturnShortcut has to run before
 * routeCatalogReturnControl, which reads a flag the first one sets. During a handoff the incoming
 * session starts without input and gains it in commitHandoffPresentation, while the outgoing one
 * gives it up in setTeardownIntent.
 */
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/GuestRealmProviderComposition.h"
#include "tovarin/player_core/SessionChrome.h"

#include "tovarin/game_host/ColliderOverlay.h"
#include "tovarin/js_runtime/RealmOptions.h"

#include "os/InputSystem.h"
#include "os/Window.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace tovarin::player_core {
namespace {

constexpr std::uint64_t kMiB = 1'048'576ull;

// Gives the host the reason it is stopped with; shutdown passes the result to stop. An intent
// without a case of its own, None among them, reads as a plain host stop.
game_host::GuestTeardownCause teardownCause(game_host::GuestTeardownIntent intent) {
    switch (intent) {
    case game_host::GuestTeardownIntent::ReturnToCatalogue:
        return {"Game exit requested", "catalog-return", "player-core", 1, intent};
    case game_host::GuestTeardownIntent::LauncherHandoff:
        return {"Session superseded by launcher handoff", "session-handoff", "player-core", 1, intent};
    default:
        return {"Game host stopped", "host-stop", "game-host", 1, intent};
    }
}

// The platform's text-input hints for a control: its keyboard (1 to 3 kept, else the default) and
// its return key (1 and 2 kept, else the default).
os::Window::TextInputTraits windowTextTraits(const dom_core::TextInputTraits& traits) {
    os::Window::TextInputTraits out;
    const auto keyboard = static_cast<std::uint8_t>(traits.keyboard);
    const auto returnKey = static_cast<std::uint8_t>(traits.returnKey);
    // The enum is compared as a number, so a keyboard of 3 stays 3 while 4 becomes 0, the default.
    out.inputMode = keyboard >= 1 && keyboard <= 3 ? keyboard : 0;
    out.enterKeyHint = returnKey == 1 || returnKey == 2 ? returnKey : 0;
    // A masked field wants neither corrections nor a spell check.
    out.autoCorrect = traits.secure ? 0 : 1;
    out.spellCheck = traits.secure ? 0 : 1;
    return out;
}

// Writes each byte as two lowercase hex digits, which turns an id with slashes or dots into one
// plain directory name: "a/b" becomes 612f62. The encoding can be reversed, so two different ids
// cannot share a name.
std::string hexEncoded(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        // Where char is signed, a byte of 0x80 or more would be negative, and its shift would
        // index in front of the digit table.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

} // namespace

namespace {

// What a guarded launcher request answers once the session may no longer change anything.
InstallRequestResult staleLauncher() { return {false, "UNKNOWN", "Launcher realm is stale"}; }

// Replaces a callback with one that checks the shared flag before passing the call on. The wrapper
// owns a share of the flag, so it stays valid even if a copy of the callback outlives the session.
template <typename Result, typename... Args>
void guard(std::function<Result(Args...)>& member, const std::shared_ptr<std::atomic<bool>>& allowed,
           Result refusal) {
    // An empty callback stays empty. Wrapping it would make it look present to code that tests it,
    // and a permitted call would then throw bad_function_call.
    if (!member) {
        return;
    }
    // The old function is moved into the closure before the closure is assigned back, so the
    // member never wraps itself.
    member = [inner = std::move(member), allowed, refusal](Args... args) -> Result {
        // Read on each call and not once at wrapping time, because setTeardownIntent can withdraw
        // the permission and later give it back.
        if (!allowed->load()) {
            return refusal;
        }
        return inner(std::forward<Args>(args)...);
    };
}

// Refused, the call answers the value-initialised result: nothing, no lease, no token.
template <typename Result, typename... Args>
void guard(std::function<Result(Args...)>& member, const std::shared_ptr<std::atomic<bool>>& allowed) {
    if (!member) {
        return;
    }
    member = [inner = std::move(member), allowed](Args... args) -> Result {
        if (!allowed->load()) {
            // For a callback that returns nothing, Result() is a void expression, so this one
            // template serves both kinds.
            return Result();
        }
        return inner(std::forward<Args>(args)...);
    };
}

} // namespace

// The window may be null and the two note callbacks may be empty; request and inputTaken test for
// that before each use.
GuestTextInput::GuestTextInput(os::Window* window, std::shared_ptr<std::atomic<bool>> inputActive,
                               std::function<void(bool)> noteGuest, std::function<void(bool)> noteHost)
    : window_(window), inputActive_(std::move(inputActive)), noteGuest_(std::move(noteGuest)),
      noteHost_(std::move(noteHost)) {}

// Remembers the game's wish for text input and applies it only if the session owns the window's
// input. A wish made while waiting for a handoff is stored here and applied later by inputTaken.
void GuestTextInput::request(bool active, const dom_core::TextInputTraits& traits) {
    // Shared with inputTaken, so a request and a handover cannot interleave. Either the request
    // already sees the ownership flag and applies itself, or inputTaken finds what it stored.
    std::lock_guard lock(mutex_);
    active_ = active;
    traits_ = traits;
    const bool owned = window_ != nullptr && inputActive_ && inputActive_->load();
    // The notes are nested: on the way in the host's focus is noted before the guest's, on the way
    // out the guest's is cleared first. A request without ownership notes the host's focus as
    // false and the guest's as true.
    if (active && noteHost_) noteHost_(owned);
    if (noteGuest_) noteGuest_(active);
    if (!active && noteHost_) noteHost_(false);
    // Without ownership the window belongs to another session, so its keyboard is left as it is.
    if (!owned) return;
    window_->setTextInputActive(active, windowTextTraits(traits));
}

// Replays a request that is still open when the session gains the input. It does not look at the
// ownership flag itself: commitHandoffPresentation sets that before calling. If the game has
// closed its field meanwhile, nothing happens.
void GuestTextInput::inputTaken() {
    std::lock_guard lock(mutex_);
    if (!active_ || window_ == nullptr) return;
    window_->setTextInputActive(true, windowTextTraits(traits_));
    if (noteHost_) noteHost_(true);
}

// Puts the launcher's callbacks that change or claim something behind one flag, so that a launcher
// being replaced can no longer install, update or consume a token. Requests that report a result
// answer staleLauncher, the others an empty value.
void guardLauncherMutations(SessionCallbacks& callbacks, const std::shared_ptr<std::atomic<bool>>& allowed) {
    guard(callbacks.textEntryLease, allowed);
    // A braced list holds pointers of a single type, so each loop takes callbacks that share a
    // signature.
    for (auto* member : {&callbacks.requestInstall, &callbacks.cancelInstall, &callbacks.requestUninstall}) {
        guard(*member, allowed, staleLauncher());
    }
    for (auto* member : {&callbacks.applyNativeUpdate, &callbacks.refreshNativeUpdate, &callbacks.startLauncherUpdate,
                         &callbacks.cancelLauncherUpdate, &callbacks.applyLauncherUpdate}) {
        guard(*member, allowed, staleLauncher());
    }
    guard(callbacks.refreshChannel, allowed);
    guard(callbacks.contentBindingsChanged, allowed);
    guard(callbacks.consumeConfirmationToken, allowed);
}

namespace {

// A heap snapshot tripwire at three quarters of a maximum up to 2 GiB, none above.
std::uint64_t heapTripwireFor(std::uint64_t maxHeapBytes) {
    // The limit itself is included: 2048 MiB gives 512 + 1024 = 1536 MiB, and one byte more gives
    // no tripwire. Dividing before adding keeps the sum below the maximum, so it cannot overflow.
    return maxHeapBytes > 2048 * kMiB ? kNoHeapTripwire : maxHeapBytes / 4 + maxHeapBytes / 2;
}

// The machine's memory as a browser reads it to size its page heaps (bytes); 0 when unknown.
std::uint64_t machineMemoryBytes() {
    // sysconf answers -1 when it does not know, which is why the values stay signed until both
    // have been tested.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Each factor is widened before the product, which would overflow a 32-bit long: 4,194,304
    // pages of 4096 bytes are 16 GiB.
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

} // namespace

// Measures the machine and leaves the arithmetic to the overload below, which takes the memory
// size as an argument and so can be asked about another machine.
SessionMemoryLimits sessionMemoryLimits(const bundle_loader::InstalledBundle* bundle) {
    return sessionMemoryLimits(bundle, machineMemoryBytes());
}

SessionMemoryLimits sessionMemoryLimits(const bundle_loader::InstalledBundle* bundle,
                                        std::uint64_t machineMemory) {
    // A field not assigned below keeps its default: the initial heap when the manifest names no
    // heap limit, and the image budget when it names no budget. A null bundle therefore yields the
    // machine's default heap and nothing else.
    SessionMemoryLimits limits;
    const auto& tuning = kPlatformSessionTuning;
    const char* clampedSuffix = " [clamped to the host ceiling]";
    // Without a manifest value a game gets the heap a browser would give its page on this machine,
    // so a page a browser renders does not end here for a smaller arbitrary cap.
    const std::uint64_t machineDefault =
        machineMemory == 0
            ? tuning.maxHeapBytes
            : std::min(std::max(js_runtime::pageHeapMaximumFor(machineMemory), tuning.maxHeapBytes),
                       tuning.hostHeapCeilingBytes);
    // With unknown memory the default is the tuning's maximum as it stands. Otherwise that maximum
    // is a floor under the browser's figure, and the host ceiling is applied last, so it wins over
    // both.
    limits.maxHeapBytes = machineDefault;
    limits.heapTripwireBytes = heapTripwireFor(machineDefault);
    if (bundle != nullptr && bundle->manifest().heapLimitMiB) {
        const std::uint64_t mib = *bundle->manifest().heapLimitMiB;
        const std::uint64_t bytes = mib * kMiB;
        // A manifest value replaces the machine's default and may lie above or below it; only the
        // host ceiling bounds it.
        limits.maxHeapBytes = std::min(bytes, tuning.hostHeapCeilingBytes);
        // A request smaller than the usual initial heap lowers that too, so the heap does not
        // start out larger than the size asked for.
        limits.initialHeapBytes = std::min(bytes, tuning.initialHeapBytes);
        limits.heapTripwireBytes = heapTripwireFor(bytes);
        // A request exactly at the ceiling counts as granted in full, not as clamped.
        limits.heapClamped = bytes > tuning.hostHeapCeilingBytes;
        spdlog::info(
            "Bundle requested heap {} MiB; effective maximum {} MiB (this machine's default {} MiB, host "
            "ceiling {} MiB){}",
            mib, limits.maxHeapBytes / kMiB, machineDefault / kMiB, tuning.hostHeapCeilingBytes / kMiB,
            limits.heapClamped ? clampedSuffix : "");
    }
    if (bundle != nullptr && bundle->manifest().decodedImageBudgetMiB) {
        const std::uint64_t mib = *bundle->manifest().decodedImageBudgetMiB;
        const std::uint64_t bytes = mib * kMiB;
        // Same rule as for the heap: the request holds up to the host's ceiling, and the flag
        // tells when it was cut.
        limits.decodedImageBudgetBytes = std::min(bytes, tuning.hostDecodedImageCeilingBytes);
        limits.decodedImageClamped = bytes > tuning.hostDecodedImageCeilingBytes;
        spdlog::info("Bundle requested decoded-image budget {} MiB; effective budget {} MiB (host ceiling {} MiB){}", mib,
                     limits.decodedImageBudgetBytes / kMiB, tuning.hostDecodedImageCeilingBytes / kMiB,
                     limits.decodedImageClamped ? clampedSuffix : "");
    }
    return limits;
}

// Finds where a game's web storage lives, split by instance and then by game. An override moves
// only the base. With a state root of /data/tovarin/state, an override of /mnt/s, instance "a1"
// and game "pong", the result is /mnt/s/tovarin/game_host/web-storage/instances/6131/games/pong.
std::filesystem::path webStorageDirectory(const std::filesystem::path& stateRoot, std::string_view gameId,
                                          std::string_view instanceId, std::optional<std::string> storageRootOverride) {
    std::filesystem::path base = stateRoot;
    // An override that is present but empty counts as not set, without a warning.
    if (storageRootOverride && !storageRootOverride->empty()) {
        const std::filesystem::path root(*storageRootOverride);
        // A relative override would depend on the working directory, so it is refused with a
        // warning and the state root is kept.
        if (root.has_root_directory()) {
            // The name of the state root's parent directory is carried over, which keeps products
            // with differently named parents apart under one override.
            base = root / stateRoot.parent_path().filename() / "game_host";
        } else {
            spdlog::warn("TOVARIN_WEB_STORAGE_ROOT must be absolute; using product state root");
        }
    }
    return base / "web-storage" / "instances" / hexEncoded(instanceId) / "games" / std::string(gameId);
}

// Holds the session's state and the helpers its public methods share. Several closures made in
// start capture it by reference and reach the parts through the accessors, which answer null once
// shutdown has moved the resources out.
struct NativeGameSession::Impl {
    // Made as a whole in start and moved out as a whole in shutdown. Members are destroyed in
    // reverse order of declaration, so the policy goes before the host it refers to and the
    // composition goes last; keep that order when adding one.
    struct Resources {
        // Outlives the host, which holds its pointer-lock route.
        std::unique_ptr<GuestRealmProviderComposition> composition;
        std::shared_ptr<SessionChrome> chrome;
        std::shared_ptr<CatalogReturnControl> returnControl;
        // Present when the session is a game that may have a menu. It collects the realm's menu
        // claims and exits until reconcileMenuRequests takes them.
        std::shared_ptr<SessionMenuRequests> menuRequests;
        // Made only after the host has started and only if the host supports pausing, so it can be
        // null while menuRequests is set.
        std::shared_ptr<GamepadSessionMenu> menu;
        std::unique_ptr<TouchControls> touch;
        std::unique_ptr<game_host::VadiDadi> host;
        std::unique_ptr<game_host::ConsoleFramePolicy> policy;
    };

    // Members are initialised in order of declaration, and config stands before viewport and
    // limits, which read from it. The bundle may still be null at this point; start is what
    // rejects that.
    explicit Impl(NativeGameSessionConfig c)
        : config(std::move(c)), viewport(config.request.viewport), limits(sessionMemoryLimits(config.bundle.get())) {}

    bool platformOverlayActive = false;
    bool systemSleeping = false;
    // Marks the press that made the close button reappear, so that the same press does not also
    // land on the button. It is set in routeSessionMenu, read in routeCatalogReturnControl and
    // cleared at the start of each routeCatalogReturnShortcut.
    bool closeRevealedByPress = false;
    // True once the menu has been told that its input broke off, so a run of events it does not
    // get interrupts it only once.
    bool menuInputInterrupted = false;
    // Set when the game's input has been released for the current overlay, so that it is released
    // once per overlay and not on every frame.
    bool overlayInputReleased = false;
    // The last pause state the host accepted. It means something only while pauseApplied is true.
    bool pauseRequested = false;
    bool pauseApplied = false;
    bool escapeEndedLock = false; // the Escape that released the pointer lock is still held
    // The three presented revisions hold what the last presented frame showed. When a current
    // revision differs, advance forces a frame out.
    std::uint64_t presentedChromeRevision = 0;
    std::uint64_t presentedMenuRevision = 0;
    // The realm the menu's state belongs to. A different generation means the game restarted, and
    // the menu is reset.
    std::optional<game_host::GuestRealmEpoch> lastMenuGeneration;
    std::optional<game_host::GuestRealmEpoch> touchGeneration;
    // The viewport the game was last sent. publishTouchViewport compares against it, so the game
    // is not resized on each frame.
    std::optional<dom_core::ViewportState> publishedViewport;
    std::uint64_t presentedTouchRevision = 0;

    game_host::VadiDadi* host() const { return resources ? resources->host.get() : nullptr; }
    CatalogReturnControl* control() const { return resources ? resources->returnControl.get() : nullptr; }
    GamepadSessionMenu* menu() const { return resources ? resources->menu.get() : nullptr; }
    TouchControls* touch() const { return resources ? resources->touch.get() : nullptr; }
    std::filesystem::path touchSettingsPath() const { return config.stateRoot / "touch-controls.json"; }

    // Held touch keys are the game's to release.
    void routeKeys(const std::vector<os::KeyboardEvent>& keys) {
        game_host::VadiDadi* h = host();
        if (h == nullptr) return;
        for (const os::KeyboardEvent& key : keys) (void)h->routeInput(os::InputEvent{key});
    }

    // Sends the game its viewport when the touch controls have changed it. This runs on each frame
    // and input event, so an equal viewport is dropped. Sessions without touch controls get theirs
    // from resize alone.
    void publishTouchViewport() {
        game_host::VadiDadi* h = host();
        if (touch() == nullptr || h == nullptr) return;
        dom_core::ViewportState guest = guestViewport();
        if (publishedViewport && *publishedViewport == guest) return;
        // Copied before the move below, which leaves guest without its contents.
        publishedViewport = guest;
        h->resize(std::move(guest));
    }

    // Switching the controls off returns the key events for what they held. Those go to the game
    // so that no key stays down, and the viewport follows because the controls' regions may have
    // changed.
    void deactivateTouchControls() {
        TouchControls* t = touch();
        if (t == nullptr) return;
        routeKeys(t->setActive(false));
        publishTouchViewport();
    }

    // The desktop setting costs tens of microseconds a read, too much for every input event: it is
    // read once a frame.
    void readReducedMotion() {
        // Without a reader the flag keeps its value, false from the start.
        if (config.reducedMotion) reducedMotion = config.reducedMotion();
    }
    bool reducedMotion = false;

    // Works out afresh whether the touch controls may act, on each frame, before input is routed,
    // and after a resize or a change of settings. Code that opens a menu or hides the window
    // therefore need not remember to switch them back on.
    void syncTouchControls() {
        TouchControls* t = touch();
        game_host::VadiDadi* h = host();
        if (t == nullptr || h == nullptr) return;
        t->setReducedMotion(reducedMotion);
        dom_core::ViewportState controlsViewport = viewport;
        // The close button's rectangle is added to the controls' own copy of the viewport, so they
        // know that the place is taken. The session's viewport stays unchanged.
        if (control() != nullptr) {
            const dom_core::CssRect r = CatalogReturnControl::hitRect(viewport);
            controlsViewport.shellUiRegions.push_back(dom_core::ShellUiRegion{r.x, r.y, r.width, r.height});
        }
        t->setViewport(std::move(controlsViewport));
        const std::optional<game_host::GuestRealmEpoch> generation = h->generation();
        // Going from no realm to a first one counts as a change as well.
        if (generation != touchGeneration) {
            // A restarted game starts with nothing held.
            deactivateTouchControls();
            touchGeneration = generation;
        }
        const CatalogReturnControl* c = control();
        const GamepadSessionMenu* m = menu();
        // All conditions must hold together, so the controls go quiet as soon as something covers,
        // hides, pauses or suspends the game. A session without a menu or close button passes
        // those two tests.
        const bool active = !systemSleeping && !platformOverlayActive &&
                            viewport.visibility == dom_core::ViewportVisibility::Visible && hostRunning() &&
                            static_cast<std::uint8_t>(h->sessionPauseState()) == 0 && !h->systemMenuOpen() &&
                            (m == nullptr || !m->open()) &&
                            (c == nullptr || (!c->confirmationOpen() && !c->exitProgressActive()));
        // If the controls have just become inactive, the keys returned here are their releases,
        // and the game needs them.
        routeKeys(t->setActive(active));
        publishTouchViewport();
    }

    // Applies new settings to the controls, the menu and the file. The public setter first lets go
    // of what is held and saves what the controls report back. The menu's own callback does
    // neither: opening the menu has already switched the controls off, and its values are saved as
    // given.
    void applyTouchSettings(TouchControlSettings settings, bool deactivateFirst, bool saveReadBack) {
        TouchControls* t = touch();
        if (t == nullptr) return;
        if (deactivateFirst) deactivateTouchControls();
        t->setSettings(settings);
        if (GamepadSessionMenu* m = menu()) m->showTouchSettings(t->settings());
        const TouchControlSettings saved = saveReadBack ? t->settings() : settings;
        // A failed save costs only persistence; the settings stay in force for this session.
        if (!saveTouchControlSettings(touchSettingsPath(), saved)) {
            spdlog::warn("Could not save touch control settings");
        }
        syncTouchControls();
    }

    // The touch stage: true when the controls took the event.
    bool routeTouch(const os::InputEvent& event) {
        TouchControls* t = touch();
        if (t == nullptr) return false;
        std::vector<os::KeyboardEvent> keys;
        const bool consumed = t->route(event, keys, std::chrono::steady_clock::now());
        if (t->takePauseRequest()) {
            // As with the menu's own route, a 2 means that sessionMenuOpened must follow, to
            // release input and pause the game.
            if (GamepadSessionMenu* m = menu(); m != nullptr && m->openForControllerLoss() == 2) {
                sessionMenuOpened();
            }
        }
        // The keys are sent whether or not the controls took the event, as one they pass on may
        // still have produced some.
        routeKeys(keys);
        publishTouchViewport();
        return consumed;
    }
    // False when nothing tracks the kind of input, so the close button then stays visible.
    bool gamepadActive() const {
        return config.activeInputState && config.activeInputState->activeKind() == ActiveInputKind::Gamepad;
    }
    // With a session menu the close button gives way to the menu while a gamepad plays.
    void syncCloseVisibility() {
        if (CatalogReturnControl* c = control(); c != nullptr && menu() != nullptr) {
            c->setCloseVisible(!(hostRunning() && gamepadActive()));
        }
    }
    bool hostRunning() const {
        game_host::VadiDadi* h = host();
        return h != nullptr && h->state() == game_host::VadiDadiState::Running;
    }
    bool systemMenuOpen() const {
        game_host::VadiDadi* h = host();
        return h != nullptr && h->systemMenuOpen();
    }
    bool pointerLockActive() const {
        return resources && resources->composition && resources->composition->pointerLockActive();
    }
    // The lock is recorded in two places, the composition and the host. Both are cleared together
    // so that the game does not go on believing it is locked.
    void releasePointerLock() {
        if (resources && resources->composition) resources->composition->releasePointerLock();
        if (game_host::VadiDadi* h = host()) h->setPointerLocked(false);
    }
    // Escape and a lost focus end a held lock before anything else sees the event; the Escape that
    // ended it is not the game's.
    bool routePointerLockRelease(const os::InputEvent& event) {
        const auto* key = std::get_if<os::KeyboardEvent>(&event);
        const bool escape = key != nullptr && key->keyCode == os::KeyCode::Escape;
        if (const auto* focus = std::get_if<os::InputFocusEvent>(&event); focus != nullptr && !focus->focused) {
            escapeEndedLock = false; // its release may never come
        }
        // One Escape, traced: the press ends the lock and sets the flag, its repeats are swallowed
        // here, and its release is swallowed and clears the flag. The next press reaches the game
        // again.
        if (escapeEndedLock && escape) {
            if (key->state == os::kKeyPressed && !key->repeated) {
                escapeEndedLock = false; // a new press, whatever became of the old one
            } else {
                // Its repeats and its release stay with it.
                escapeEndedLock = key->state != os::kKeyReleased;
                return true;
            }
        }
        if (!pointerLockActive()) return false;
        // Repeats count here too, so an Escape already held when the lock begins ends it with its
        // next repeat.
        if (escape && key->state == os::kKeyPressed) {
            releasePointerLock();
            escapeEndedLock = true;
            return true;
        }
        // The lock ends but the event is not taken, so the stages after this one still learn that
        // the focus is gone.
        if (const auto* focus = std::get_if<os::InputFocusEvent>(&event); focus != nullptr && !focus->focused) {
            releasePointerLock();
        }
        return false;
    }
    // Goes through the chrome, whose callback from start does nothing while the session does not
    // own input. A session waiting for its handoff thus leaves the window's keys alone.
    void releaseShellState() {
        if (resources && resources->chrome) {
            resources->chrome->releaseShellState();
        }
    }
    void releaseGameInput() {
        if (game_host::VadiDadi* h = host()) {
            h->releaseInputOwnership();
        }
    }
    // The game's own exit, confirmed through the chrome.
    void exitToCatalogue() {
        if (sessionAlive->load() && config.request.callbacks.onExit) {
            // Set before the callback, so that a shutdown brought about by it already reports a
            // return to the catalogue.
            teardownIntent = game_host::GuestTeardownIntent::ReturnToCatalogue;
            config.request.callbacks.onExit(SessionEndReason::UserExit);
        }
    }
    // Hands over both ways out, the confirmed exit and the configured fallback. This pairs with
    // wayOut in start, which allows a menu only where the matching one exists.
    void exitThroughMenu() {
        SessionMenuRequests::dispatchExit(
            config.request.catalogReturnOffered, [this](SessionEndReason) { exitToCatalogue(); },
            config.menuExitFallback);
    }

    // Brings the host's pause in line with its two reasons, an open menu or a platform overlay. It
    // can be called at any time and asks the host only when the wanted state differs from the last
    // one accepted.
    void reconcileSessionPause() {
        game_host::VadiDadi* h = host();
        if (menu() == nullptr || !hostRunning() || !h->supportsSessionPause()) {
            // Forgetting the pause here means that a host which runs again later counts as not
            // paused and is asked anew.
            pauseApplied = false;
            return;
        }
        const bool desired = menu()->open() || platformOverlayActive;
        // Both flags are needed: before the host has accepted anything the state counts as
        // unpaused, so a plain start sends no request.
        const bool current = pauseApplied && pauseRequested;
        if (desired == current) {
            return;
        }
        // Input is let go before the pause is requested, so the releases are not left until the
        // game is paused. If the menu had already paused the game, this point is not reached, and
        // sessionMenuOpened has done the release.
        if (platformOverlayActive && !overlayInputReleased) {
            overlayInputReleased = true;
            releaseShellState();
            releaseGameInput();
        }
        // When the host refuses, the flags stay as they were and the next frame tries again.
        if (h->requestSessionPause(desired)) {
            pauseRequested = desired;
            pauseApplied = true;
        }
    }

    // Follows each opening of the menu. The close control's state, the touch keys and the game's
    // input are all let go first, and only then is the pause requested, so nothing stays held
    // while the game stands still.
    void sessionMenuOpened() {
        if (CatalogReturnControl* c = control()) {
            c->reset();
        }
        deactivateTouchControls();
        releaseShellState();
        releaseGameInput();
        reconcileSessionPause();
        if (!(pauseApplied && pauseRequested)) {
            // The game could not be paused: no menu over a running game.
            if (GamepadSessionMenu* m = menu()) {
                m->resetOverlay();
            }
            syncCloseVisibility();
        }
    }

    // Resets the menu when the realm has changed or failed, then takes what the realm asked for.
    // Only the call late in advance passes allowExit as true; from start or from input routing an
    // exit has to wait.
    void reconcileMenuRequests(bool allowExit) {
        GamepadSessionMenu* m = menu();
        game_host::VadiDadi* h = host();
        if (m == nullptr || h == nullptr || !resources->menuRequests) {
            return;
        }
        const bool failed = h->state() == game_host::VadiDadiState::Failed;
        const std::optional<game_host::GuestRealmEpoch> generation = h->generation();
        // A new realm has not been paused and has seen no overlay, so what was known of the old
        // one is dropped with the menu's state.
        if (generation != lastMenuGeneration || failed) {
            m->reset();
            lastMenuGeneration = generation;
            pauseApplied = false;
            overlayInputReleased = false;
        }
        const SessionMenuRequests::Taken taken =
            resources->menuRequests->take(failed ? std::nullopt : generation, allowExit);
        if (taken.claimed) {
            m->claimMenuButton();
        }
        // Stands last because the exit callback may lead to shutdown, which destroys the menu that
        // m points to.
        if (taken.exitRequested) {
            exitThroughMenu();
        }
    }

    // Offers an event to the session menu and answers true when it goes no further. A gamepad
    // record that gets as far as the menu is taken in any case, because the game receives the
    // menu's filtered version from here.
    bool routeSessionMenu(const os::InputEvent& event) {
        GamepadSessionMenu* m = menu();
        game_host::VadiDadi* h = host();
        // A realm that restarted since the last frame resets the menu before the event meets it.
        if (m != nullptr && h != nullptr && h->generation() != lastMenuGeneration) {
            reconcileMenuRequests(false);
        }
        const bool press = [&] {
            if (const auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
                return mouse->state == os::kMouseButtonPressed || mouse->state == os::kMouseButtonDoubleClick;
            }
            if (const auto* p = std::get_if<os::PointerButtonEvent>(&event)) {
                return p->state == os::kPointerButtonPressed;
            }
            return false;
        }();
        if (CatalogReturnControl* c = control()) {
            // Two steps decide this: the press must find the close button hidden with no dialog or
            // menu open, and the button must then turn visible. Example: the button is hidden
            // during gamepad play, a mouse click makes the pointer the active input, the button
            // appears, and that click is marked.
            closeRevealedByPress = press && !c->closeVisible() && !c->confirmationOpen() && !c->exitProgressActive() &&
                                   (m == nullptr || !m->open());
            if (m != nullptr) {
                c->setCloseVisible(!(hostRunning() && gamepadActive()));
                closeRevealedByPress = closeRevealedByPress && c->closeVisible();
            }
        }
        if (m == nullptr) {
            menuInputInterrupted = true;
            return false;
        }
        const CatalogReturnControl* c = control();
        // The menu sits out while the host is not running, the system menu is up or the close
        // control's dialog has the input. An open session menu keeps its input over the close
        // control.
        if (h == nullptr || !hostRunning() || h->systemMenuOpen() || (c != nullptr && c->ownsInput() && !m->open())) {
            if (!menuInputInterrupted) {
                m->interruptInput();
            }
            menuInputInterrupted = true;
            return false;
        }
        menuInputInterrupted = false;
        const std::uint8_t result = m->route(event, viewport, std::chrono::steady_clock::now());
        // A 2 reports that the menu opened, a 3 that the pause needs another look, and a 4 adds an
        // exit. Another value changes nothing here, and 0 lets the event pass on.
        if (result == 2) {
            sessionMenuOpened();
        } else if (result == 3) {
            reconcileSessionPause();
        } else if (result == 4) {
            reconcileSessionPause();
            exitThroughMenu();
        }
        if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event)) {
            // While the menu is open the game gets no snapshots of the pad, which drive the menu
            // instead. Other kinds of record still go through, as rewritten by the menu.
            if (!(m->open() && pad->kind == os::StandardGamepadRecordKind::Snapshot) && host() != nullptr) {
                (void)host()->routeInput(os::InputEvent{m->gameplayRecord(*pad)});
            }
            return true;
        }
        return result != 0;
    }

    dom_core::ViewportState guestViewport() const {
        const bool declared = config.bundle && config.bundle->manifest().shellUiRegions;
        dom_core::ViewportState guest = viewport;
        if (CatalogReturnControl* c = control()) {
            guest = c->guestViewport(viewport, declared);
        }
        // Only a game whose manifest declares shell regions is told where the touch controls lie.
        // The close control receives the same flag and shapes the viewport itself.
        if (const TouchControls* t = touch(); t != nullptr && declared) {
            for (const dom_core::ShellUiRegion& region : t->regions()) guest.shellUiRegions.push_back(region);
        }
        return guest;
    }
    NativeGameSessionConfig config;
    dom_core::ViewportState viewport;
    SessionMemoryLimits limits;
    // Also marks a session that has started: start refuses to run while this is set.
    std::unique_ptr<Resources> resources;
    game_host::GuestTeardownIntent teardownIntent = game_host::GuestTeardownIntent::None;
    // Shared with the callbacks given to the host, which stay silent once it is false. It starts
    // false, turns true in start and falls again on stop or shutdown.
    std::shared_ptr<std::atomic<bool>> sessionAlive = std::make_shared<std::atomic<bool>>(false);
    // Read by the wrappers that guardLauncherMutations makes; withdrawn on a handoff and at
    // shutdown.
    std::shared_ptr<std::atomic<bool>> launcherMutationsAllowed = std::make_shared<std::atomic<bool>>(false);
    // True while this session owns the window's keyboard, cursor and text input. Two sessions can
    // exist during a handoff, and this flag keeps the waiting one away from the window.
    std::shared_ptr<std::atomic<bool>> inputActive = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<GuestTextInput> textInput;
};

// The game id is moved out of the stored request, so gameId_ is the one to read from here on.
NativeGameSession::NativeGameSession(NativeGameSessionConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))), gameId_(std::move(impl_->config.request.gameId)),
      kind_(impl_->config.request.kind) {}

// An exception leaving a destructor would end the process, so whatever shutdown throws is
// swallowed. After an earlier shutdown the call finds no resources and returns at once.
NativeGameSession::~NativeGameSession() {
    try {
        shutdown();
    } catch (...) {
    }
}

// Builds the parts in order of need: flags, composition, chrome, touch controls, host, menu and
// last the frame policy. Failures from the checks onward end in shutdown and an error, with code 2
// when the host started but reports a failure, and code 1 otherwise. A failed handoff launch sets
// the handoff intent first, so that shutdown leaves the window to the session that still has it.
os::Expected<void, SessionStartError> NativeGameSession::start() {
    Impl& d = *impl_;
    if (d.resources) {
        return os::Unexpected(SessionStartError{1, "Native game session can start only once"});
    }
    const bool handoff = d.config.request.handoffLaunch;
    try {
        // Thrown and not returned, so that a bad configuration takes the same way out as later
        // errors.
        if (!d.config.bundle || d.config.gpuHost == nullptr || d.config.renderDevice == nullptr ||
            d.config.frameController == nullptr) {
            throw std::invalid_argument("Native game session needs a bundle, a GPU host, a device and a frame controller");
        }
        d.resources = std::make_unique<Impl::Resources>();
        // The flags are new objects, so they must be in place before the closures below copy the
        // pointers; a closure made earlier would watch a flag that no longer changes.
        d.sessionAlive = std::make_shared<std::atomic<bool>>(true);
        d.launcherMutationsAllowed = std::make_shared<std::atomic<bool>>(true);
        if (kind_ == SessionKind::Launcher) {
            // Comes before the composition and the host options are given the callbacks, since a
            // copy taken earlier would bypass the guard.
            guardLauncherMutations(d.config.request.callbacks, d.launcherMutationsAllowed);
        }
        // A handoff launch starts without the input, which the outgoing session keeps until
        // commitHandoffPresentation succeeds.
        d.inputActive = std::make_shared<std::atomic<bool>>(!handoff);
        d.textInput = std::make_shared<GuestTextInput>(d.config.window, d.inputActive,
                                                       d.config.request.callbacks.noteGuestTextFocus,
                                                       d.config.request.callbacks.noteHostTextFocus);
        GuestRealmProviderCompositionOptions composed;
        composed.providerFactory = d.config.providerFactory;
        composed.bundle = d.config.bundle;
        composed.request = &d.config.request;
        composed.inputPreference = d.config.inputPreference;
        composed.finePointer = d.config.finePointer;
        composed.sessionAlive = d.sessionAlive;
        composed.inputActive = d.inputActive;
        composed.window = d.config.window;
        composed.inputSystem = d.config.inputSystem;
        // Asked anew on each use, because the host does not exist yet and is out of reach again
        // during shutdown.
        composed.vadiDadiAccessor = [&d] { return d.host(); };
        d.resources->composition = std::make_unique<GuestRealmProviderComposition>(std::move(composed));
        game_host::GuestRealmProviderFactory providerFactory = d.resources->composition->factory();

        const bool offered = d.config.request.catalogReturnOffered;
        // Releasing the chrome's shell state leaves no pointer lock and no key or button of the window
        // held down. The chrome lives in the resources, so it never outlives the session.
        d.resources->chrome = std::make_shared<SessionChrome>(offered, [&d] {
            // While another session owns the window, its pointer lock and held keys are not this
            // session's to release.
            if (!d.inputActive->load()) return;
            d.releasePointerLock();
            if (d.config.inputSystem != nullptr) d.config.inputSystem->releaseAllHeldButtonsAndKeys();
        });
        // One painter and Steam glyph cache for the session's chrome.
        const ControllerGlyphContext glyphs = composeControllerGlyphContext();
        if (offered) {
            d.resources->returnControl = std::make_shared<CatalogReturnControl>(glyphs, d.config.activeInputState);
        }

        if (kind_ == SessionKind::Game && d.config.bundle->manifest().touchControls) {
            auto touch = std::make_unique<TouchControls>(*d.config.bundle->manifest().touchControls,
                                                         d.config.touchControlsFlag, d.config.touchControlsChanged);
            // No frame has run yet to read the setting, so it is read here for the first layout.
            d.readReducedMotion();
            touch->setReducedMotion(d.reducedMotion);
            touch->setSettings(loadTouchControlSettings(d.touchSettingsPath()));
            touch->setViewport(d.viewport);
            d.resources->touch = std::move(touch);
        }

        // A session menu without a way out would be a dead end, so it is made only if the exit
        // that applies is configured.
        const bool wayOut = offered ? static_cast<bool>(d.config.request.callbacks.onExit)
                                    : static_cast<bool>(d.config.menuExitFallback);
        if (kind_ == SessionKind::Game && d.config.sessionMenuMode == 1 && wayOut) {
            d.resources->menuRequests = std::make_shared<SessionMenuRequests>();
        }

        // Shared by all copies of the failure callback, so the numbering runs on whichever copy is
        // called.
        auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
        game_host::VadiDadiOptions options;
        options.providerFactory = std::move(providerFactory);
        // The realm's heap is the session's (the manifest's within the ceilings), not the realm default.
        options.guestSettings[5] = static_cast<std::int64_t>(d.limits.initialHeapBytes);
        options.guestSettings[6] = static_cast<std::int64_t>(d.limits.maxHeapBytes);
        options.guestSettings[7] = static_cast<std::int64_t>(d.limits.heapTripwireBytes);
        options.pointerLockRequests = d.resources->composition->pointerLockRequests();
        options.colliderDebugSource = game_host::makeProductColliderDebugSource();
        // Saves are kept per game only, whereas the web storage below is also split by instance.
        options.storageDirectory = d.config.stateRoot / "saves" / gameId_;
        options.webStorageDirectory =
            webStorageDirectory(d.config.stateRoot, gameId_, d.config.instanceId, d.config.webStorageRoot);
        // Computed after the close control and the touch controls exist, so their regions are part
        // of the game's first layout.
        options.initialViewport = d.guestViewport();
        options.clipboardRequests = d.config.clipboardRequests;
        if (std::shared_ptr<const ActiveInputState> state = d.config.activeInputState) {
            // What the game may ask of the player's input: the pad in use and the kind of input.
            options.activeGamepadIndex = [state]() -> std::optional<std::uint32_t> {
                // A negative slot means that no pad is selected; slot 0 is a valid pad and must
                // not be read as none.
                const std::int64_t slot = state->selectedGamepadSlot();
                if (slot < 0) return std::nullopt;
                return static_cast<std::uint32_t>(slot & 0xFFFFFFFF);
            };
            options.activeInput = [state]() -> std::string_view {
                switch (state->activeKind()) {
                case ActiveInputKind::Touch:
                    return "touch";
                case ActiveInputKind::Gamepad:
                    return "gamepad";
                default:
                    return "pointer";
                }
            };
        }
        options.textInputRequest = [textInput = d.textInput](bool active, const dom_core::TextInputTraits& traits) {
            textInput->request(active, traits);
        };
        // The page's cursors reach the window only while the session owns input.
        options.applyGuestCursor = [inputActive = d.inputActive, window = d.config.window](
                                       const os::CursorImageDescriptor& cursor) {
            // The window answers true when it did not show the image (this build shows none).
            if (!inputActive->load() || window == nullptr || window->applyGuestCursor(cursor)) {
                return dom_core::CursorApplyResult::Refused;
            }
            return dom_core::CursorApplyResult::Applied;
        };
        options.applyGuestCursorKeyword = [inputActive = d.inputActive, window = d.config.window](std::string_view keyword) {
            // Dropped without an answer when the session does not own input, unlike the image
            // cursor above, which reports a refusal.
            if (inputActive->load() && window != nullptr) window->applyGuestCursorKeyword(keyword);
        };
        options.resetCursorSession = [inputActive = d.inputActive, window = d.config.window] {
            if (inputActive->load() && window != nullptr) window->resetCursorSession();
        };
        // Escape seen by the realm's input layer ends the lock there; the capture ends with it.
        options.pointerLockReleased = [&d] {
            if (d.resources && d.resources->composition) d.resources->composition->releasePointerLock();
        };
        // With no close button, menu or touch controls to draw, the hook stays unset.
        if (d.resources->returnControl || d.resources->menuRequests || d.resources->touch) {
            // The menu is made after the host starts, so the drawing reaches it through the resources.
            options.appendShellItems = [&d](game_host::ShellFragment& fragment, const dom_core::ViewportState&) {
                d.syncCloseVisibility();
                if (const TouchControls* touch = d.touch()) {
                    touch->appendTo(fragment);
                }
                GamepadSessionMenu* menu = d.menu();
                if (menu != nullptr && menu->open()) {
                    menu->appendTo(fragment, d.viewport); // over everything, alone
                    return;
                }
                CatalogReturnControl* control = d.control();
                if (control != nullptr) {
                    control->setPointerLockActive(d.pointerLockActive());
                    control->appendTo(fragment, d.viewport);
                }
                // The closed menu draws only its hold cue, never over the close button or its dialog.
                if (menu != nullptr && (control == nullptr || (!control->closeVisible() && !control->confirmationOpen()))) {
                    menu->appendTo(fragment, d.viewport);
                }
            };
        }
        options.guestLocationSearch = d.config.guestLocationSearch;
        // The performance display is offered only where a hook exists to draw it.
        options.systemMenuOptions.performanceHudAvailable = static_cast<bool>(d.config.frameHooks.drawOverlay);
        options.systemMenuOptions.performanceHudVisible = d.config.hostFlag;
        options.onPerformanceHudVisibility = d.config.hostBoolCallback;
        options.buttonGlyphSource = d.config.buttonGlyphSource;
        options.fontDirectories = d.config.fontDirectories;
        options.takeCompositor = d.config.takeCompositor;
        options.passThroughPath = d.config.guestVesselDirectory;
        options.packagedContentState = d.config.contentSource;
        options.decodedImageBudgetBytes = d.limits.decodedImageBudgetBytes;
        if (kind_ == SessionKind::Launcher && d.config.request.callbacks.cardArt) {
            options.channelArtworkLookup = [art = d.config.request.callbacks.cardArt](
                                               std::string_view digest) -> std::optional<std::vector<std::byte>> {
                // Artwork that is not found stays an empty optional, while artwork of zero bytes
                // becomes an empty vector.
                std::optional<std::vector<std::uint8_t>> bytes = art(digest);
                if (!bytes) {
                    return std::nullopt;
                }
                const auto* first = reinterpret_cast<const std::byte*>(bytes->data());
                return std::vector<std::byte>(first, first + bytes->size());
            };
        }
        options.onFailure = [alive = d.sessionAlive, onFailure = d.config.request.callbacks.onFailure,
                             failures](const game_host::VadiDadiFailure& failure) {
            // fetch_add returns the old count, so the first failure is number 1. Failures are
            // counted and logged even when the session is over and no one is told.
            const std::uint64_t sequence = failures->fetch_add(1) + 1;
            spdlog::error("VadiDadi failed: {}", failure.message);
            if (alive->load() && onFailure) {
                // The first field is 0 for a failure up to and including the boot stage and 1 for
                // a later one. A missing category is passed on as an empty string.
                onFailure(SessionFailure{failure.stage > game_host::VadiDadiFailureStage::Boot ? 1u : 0u,
                                         game_host::isRestartableFailureStage(failure.stage), failure.message,
                                         failure.category.value_or(std::string()), sequence});
            }
        };
        if (auto requests = d.resources->menuRequests) {
            // A realm's menu claim and exit wait for the frame that may honour them.
            options.claimMenuButton = [requests](game_host::GuestRealmEpoch epoch) { requests->claim(epoch); };
            options.exitSession = [requests](game_host::GuestRealmEpoch epoch) { requests->exit(epoch); };
            options.sessionPauseSupported = true;
        } else {
            // The game asks to end its session; the supervisor decides what follows.
            options.exitSession = [alive = d.sessionAlive,
                                   onExit = d.config.request.callbacks.onExit](game_host::GuestRealmEpoch) {
                if (alive->load() && onExit) {
                    onExit(SessionEndReason::UserExit);
                }
            };
        }
        // Once the host has stopped, the callbacks that share this flag stay silent, even if the
        // stop did not come from shutdown.
        options.onStop = [alive = d.sessionAlive] { alive->store(false); };
        options.onBridgeReady = [alive = d.sessionAlive, ready = d.config.request.callbacks.onBridgeReady] {
            if (alive->load() && ready) {
                ready();
            }
        };
        d.resources->host = std::make_unique<game_host::VadiDadi>(*d.config.gpuHost, *d.config.renderDevice,
                                                                  d.config.bundle, std::move(options));
        game_host::VadiDadi& host = *d.resources->host;
        // Visibility and system sleep are set before start, so the game boots already hidden or
        // suspended.
        if (d.viewport.visibility == dom_core::ViewportVisibility::Hidden) {
            host.setGuestDocumentHidden(true);
        }
        if (d.config.request.systemSleeping) {
            auto suspended = host.setSystemSuspended(true);
            if (!suspended) {
                // Turned into an exception so that the cleanup at the end of start takes over.
                throw std::runtime_error(suspended.error());
            }
            d.systemSleeping = true;
        }
        host.start();
        if (d.resources->menuRequests) {
            if (!host.supportsSessionPause()) {
                spdlog::info("Session pause capability absent on selected guest engine; preserving legacy gamepad "
                             "controls.");
            } else {
                d.resources->menu = std::make_shared<GamepadSessionMenu>(offered, glyphs, d.config.activeInputState);
                // Recorded before the first reconcile, which would otherwise take the realm for a
                // new one and reset the menu.
                d.lastMenuGeneration = host.generation();
                // Takes a menu claim made while the host was starting; an exit has to wait for the
                // first frame.
                d.reconcileMenuRequests(false);
                d.syncCloseVisibility();
                if (TouchControls* touch = d.touch()) {
                    // Without a close button the controls' own pause button opens the menu.
                    if (!d.resources->returnControl) touch->enablePauseControl();
                    // Runs while the menu is open, when the touch controls are already off, so it
                    // asks neither for a release nor for a read-back.
                    d.resources->menu->setTouchSettings(touch->settings(), [&d](TouchControlSettings settings) {
                        d.applyTouchSettings(settings, false, false);
                    });
                }
            }
        }
        // The host reports a failed start through failure() as well as by throwing, so both ways
        // are handled.
        if (host.failure()) {
            // Copied out first, because shutdown destroys the host that owns the text.
            std::string message = host.failure()->message;
            if (handoff) {
                d.teardownIntent = game_host::GuestTeardownIntent::LauncherHandoff;
            }
            shutdown();
            return os::Unexpected(SessionStartError{2, std::move(message)});
        }
        game_host::ConsoleFramePolicy::Config policyConfig{d.config.framePolicyFlag, 250.0f,
                                                           d.config.framePolicyCallback};
        // Made last, so a present policy tells advance that the whole start succeeded.
        d.resources->policy = std::make_unique<game_host::ConsoleFramePolicy>(
            host, *d.config.renderDevice, *d.config.frameController, policyConfig, d.config.frameHooks);
        spdlog::info("{} launched bundle '{}'.", d.config.label, gameId_);
        if (d.config.request.catalogReturnOffered) {
            spdlog::info("Press Cmd/Ctrl+Shift+L to return to the game catalog.");
        }
        return {};
    } catch (const std::exception& error) {
        std::string message = error.what();
        if (handoff) {
            d.teardownIntent = game_host::GuestTeardownIntent::LauncherHandoff;
        }
        shutdown();
        return os::Unexpected(SessionStartError{1, std::move(message)});
    } catch (...) {
        if (handoff) {
            d.teardownIntent = game_host::GuestTeardownIntent::LauncherHandoff;
        }
        shutdown();
        return os::Unexpected(SessionStartError{1, "Native game session startup failed"});
    }
}

game_host::VadiDadi* NativeGameSession::host() { return impl_->resources ? impl_->resources->host.get() : nullptr; }

const game_host::VadiDadi* NativeGameSession::host() const {
    return impl_->resources ? impl_->resources->host.get() : nullptr;
}

std::optional<std::uint64_t> NativeGameSession::takeActivationDomRevisionBaseline() {
    game_host::VadiDadi* h = host();
    return h != nullptr ? h->takeActivationDomRevisionBaseline() : std::nullopt;
}

// Runs one frame: state is brought up to date, the policy advances and draws, and then the realm's
// requests are honoured. Before start and after shutdown there is no frame and the answer is
// empty.
std::optional<game_host::ConsoleFrameOutcome> NativeGameSession::advance(const game_host::ConsoleFrameRequest& request) {
    Impl& d = *impl_;
    if (!d.resources || !d.resources->policy) {
        return std::nullopt;
    }
    game_host::VadiDadi& host = *d.resources->host;
    d.readReducedMotion();
    d.syncTouchControls();
    if (TouchControls* touch = d.touch()) {
        touch->advance(std::chrono::steady_clock::now());
    }
    if (GamepadSessionMenu* menu = d.menu()) {
        // A restart or failure since the last frame resets the menu before its state is used for
        // the pause below.
        if (host.generation() != d.lastMenuGeneration || host.state() == game_host::VadiDadiState::Failed) {
            d.reconcileMenuRequests(false);
        }
        d.syncCloseVisibility();
        d.reconcileSessionPause();
        // The menu is told of the pause the host has reached, not of the one requested.
        menu->setPaused(static_cast<std::uint8_t>(host.sessionPauseState()) == 2);
        menu->tick(std::chrono::steady_clock::now());
    }
    // Taken before the frame, so that the step into Running is noticed exactly when this frame
    // makes it.
    const bool wasRunning = host.state() == game_host::VadiDadiState::Running;
    // A change of the chrome is drawn over the game even while the game's page stands still.
    const std::uint64_t chromeRevision = d.resources->returnControl ? d.resources->returnControl->presentationRevision() : 0;
    // The revisions are read before drawing. A change made during the frame keeps a newer number
    // than the one recorded, so the next frame shows it.
    const std::uint64_t menuRevision = d.menu() ? d.menu()->presentationRevision() : 0;
    game_host::ConsoleFrameRequest frame = request;
    const std::uint64_t touchRevision = d.touch() ? d.touch()->presentationRevision() : 0;
    const bool chromeChanged = chromeRevision != d.presentedChromeRevision || menuRevision != d.presentedMenuRevision ||
                               touchRevision != d.presentedTouchRevision;
    // Example: the chrome stands at revision 7 and the last presented frame showed 6, so this
    // frame is forced out. A handoff frame, or one nobody wants presented, is left as requested.
    if (chromeChanged && frame.presentWanted && !frame.handoff) {
        frame.forcePresent = true;
    }
    game_host::ConsoleFrameOutcome outcome = d.resources->policy->advance(frame);
    // Recorded only when a frame was really presented, so a skipped one leaves the change pending.
    // The resources are tested again because a callback during the frame may have ended the
    // session.
    if (d.resources && (outcome.presented || outcome.presentedNow)) {
        d.presentedChromeRevision = chromeRevision;
        d.presentedMenuRevision = menuRevision;
        d.presentedTouchRevision = touchRevision;
    }
    // An exit honoured here may shut the session down. From here on the local host reference must
    // not be used, and the code below goes through d, which answers null then.
    d.reconcileMenuRequests(true);
    // A menu or overlay that appeared while the game was booting could not pause it; now it can.
    if (!wasRunning && d.hostRunning()) {
        d.reconcileSessionPause();
    }
    if (!wasRunning && d.hostRunning() && d.config.request.callbacks.onGameRunning) {
        d.config.request.callbacks.onGameRunning();
    }
    // A running host's frame is what the startup reveal waits for.
    outcome.startupContentReady = d.resources && d.resources->host->state() == game_host::VadiDadiState::Running;
    return outcome;
}

bool NativeGameSession::flushDeferredPresent() {
    return impl_->resources && impl_->resources->policy && impl_->resources->policy->flushDeferredPresent();
}

bool NativeGameSession::discardDeferredPresent() {
    return impl_->resources && impl_->resources->policy && impl_->resources->policy->discardDeferredPresent();
}

// The viewport is stored even without a host, since start reads it for the first layout.
void NativeGameSession::resize(dom_core::ViewportState viewport) {
    Impl& d = *impl_;
    d.viewport = std::move(viewport);
    if (game_host::VadiDadi* h = d.host()) {
        // The controls move with the viewport: what they held is let go first.
        d.deactivateTouchControls();
        // Lays the controls out for the new viewport and switches them on again if they may act.
        d.syncTouchControls();
        // A resize always reaches the game, changed or not.
        dom_core::ViewportState guest = d.guestViewport();
        // Noted as sent, so the next publishTouchViewport does not send the same viewport a second
        // time.
        if (d.touch() != nullptr) d.publishedViewport = guest;
        h->resize(std::move(guest));
        h->setGuestDocumentHidden(d.viewport.visibility == dom_core::ViewportVisibility::Hidden);
    }
}

// The first stage for an input event, and wider than its name: pointer lock release, touch
// controls, a finger on the close button, the session menu and only then the shortcut. A true
// answer means that the event is used up.
bool NativeGameSession::routeCatalogReturnShortcut(const os::InputEvent& event) {
    Impl& d = *impl_;
    d.closeRevealedByPress = false;
    if (!d.resources || !d.resources->chrome) {
        return false;
    }
    if (d.routePointerLockRelease(event)) {
        return true;
    }
    // Something may have opened or closed since the last frame, so the controls are checked before
    // they can take the event.
    d.syncTouchControls();
    if (d.routeTouch(event)) {
        return true;
    }
    CatalogReturnControl* control = d.control();
    if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event); pad != nullptr && control != nullptr) {
        // Only observed here: the record goes on to the menu and the shortcut.
        control->observeController(*pad);
    }
    if (GamepadSessionMenu* menu = d.menu(); d.touch() != nullptr && menu != nullptr && !menu->open() &&
                                             control != nullptr) {
        // A finger on the close button opens the session menu, which holds the way out.
        if (const auto* p = std::get_if<os::PointerButtonEvent>(&event);
            p != nullptr && p->pointerType == os::kPointerTypeTouch && p->state == os::kPointerButtonPressed &&
            control->hitTest(double(p->x), double(p->y), d.viewport, pointerLockActive())) {
            // The touch is used up even if the menu does not open, so it cannot fall through the
            // button into the game.
            if (menu->openForControllerLoss() == 2) {
                d.sessionMenuOpened();
            }
            return true;
        }
    }
    if (d.routeSessionMenu(event)) {
        return true;
    }
    // A 2 asks for the exit confirmation; another nonzero answer only uses up the event.
    const std::uint8_t shortcut = d.resources->chrome->routeCatalogReturnShortcut(event);
    if (shortcut == 2) {
        d.releaseShellState();
        if (control != nullptr) {
            // The confirmation opens even over a game that holds pointer lock.
            control->setPointerLockActive(false);
            // The game lets go of its input only when the confirmation really opened; otherwise it
            // keeps playing.
            if (control->openConfirmation()) {
                d.releaseGameInput();
            }
        }
    }
    return shortcut != 0;
}

// The second stage for an input event, for the close button and its dialog. From the control a 2
// takes the input away from the game, a 3 is the confirmed exit and a 1 only uses up the event.
bool NativeGameSession::routeCatalogReturnControl(const os::InputEvent& event) {
    Impl& d = *impl_;
    CatalogReturnControl* control = d.control();
    if (control == nullptr || d.closeRevealedByPress) {
        return false;
    }
    control->setPointerLockActive(pointerLockActive());
    const std::uint8_t result = control->route(event, d.viewport);
    if (result == 2) {
        d.releaseShellState();
        d.releaseGameInput();
    } else if (result == 3) {
        d.exitToCatalogue();
    } else if (result == 1) {
        const auto* pad = std::get_if<os::StandardGamepadRecord>(&event);
        game_host::VadiDadi* h = d.host();
        // Snapshots are held back altogether; they tell of buttons and axes, which belong to the
        // control now.
        if (pad != nullptr && h != nullptr && pad->kind != os::StandardGamepadRecordKind::Snapshot) {
            // The game learns of the connection change without seeing the buttons held for the control.
            os::StandardGamepadRecord neutral = *pad;
            neutral.axes.fill(0.0);
            neutral.buttons.fill(os::StandardGamepadButton{});
            (void)h->routeInput(os::InputEvent{neutral});
        }
    }
    return result != 0;
}

bool NativeGameSession::sessionMenuOpen() const {
    const GamepadSessionMenu* menu = impl_->menu();
    return menu != nullptr && menu->open();
}

void NativeGameSession::beginCatalogReturnProgress() {
    if (CatalogReturnControl* control = impl_->control()) {
        (void)control->beginExitProgress();
    }
}

void NativeGameSession::cancelCatalogReturnProgress() {
    if (CatalogReturnControl* control = impl_->control()) {
        control->reset();
    }
}

// While the session menu is open the whole viewport belongs to it. The edges are half open: in a
// width of 800, x = 0 is inside and x = 800 is outside.
bool NativeGameSession::catalogReturnControlHitTest(double x, double y) const {
    const Impl& d = *impl_;
    if (sessionMenuOpen()) {
        return x >= 0.0 && y >= 0.0 && x < double(d.viewport.width) && y < double(d.viewport.height);
    }
    const CatalogReturnControl* control = d.control();
    return control != nullptr && control->hitTest(x, y, d.viewport, pointerLockActive());
}

// Answers only while the button can be used, so nothing is reported under the system menu, during
// pointer lock or while the button is hidden.
std::optional<dom_core::CssRect> NativeGameSession::catalogReturnControlRect() const {
    const Impl& d = *impl_;
    const CatalogReturnControl* control = d.control();
    if (control == nullptr || d.host() == nullptr || d.systemMenuOpen() || pointerLockActive() ||
        !control->closeVisible()) {
        return std::nullopt;
    }
    return CatalogReturnControl::hitRect(d.viewport);
}

// Presses the close button without an input event. Unlike the rectangle above it works during
// pointer lock, which it ends first.
bool NativeGameSession::activateCatalogReturnControl() {
    Impl& d = *impl_;
    CatalogReturnControl* control = d.control();
    if (control == nullptr || d.host() == nullptr || d.systemMenuOpen() || !control->closeVisible()) {
        return false;
    }
    d.releaseShellState();
    control->setPointerLockActive(false);
    const std::uint8_t result = control->activateAccessibility(0);
    if (result == 2) {
        d.releaseGameInput();
    } else if (result == 3) {
        d.exitToCatalogue();
    }
    return result != 0;
}

// Tells that the close control or the touch controls have changed since a frame was last
// presented; advance records the revisions compared here.
bool NativeGameSession::presentationPending() const {
    const Impl& d = *impl_;
    if (!d.resources) return false;
    if (const CatalogReturnControl* control = d.control();
        control != nullptr && control->presentationRevision() != d.presentedChromeRevision) {
        return true;
    }
    const TouchControls* touch = d.touch();
    return touch != nullptr && touch->presentationRevision() != d.presentedTouchRevision;
}

// Under pointer lock there is nothing to reach, except for an open confirmation, which has to stay
// usable.
CatalogReturnAccessibilitySnapshot NativeGameSession::catalogReturnAccessibilitySnapshot() const {
    const Impl& d = *impl_;
    const CatalogReturnControl* control = d.control();
    if (control == nullptr || d.host() == nullptr || d.systemMenuOpen() ||
        (pointerLockActive() && !control->confirmationOpen())) {
        return {};
    }
    return control->accessibilitySnapshot(d.viewport);
}

bool NativeGameSession::activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action) {
    Impl& d = *impl_;
    CatalogReturnControl* control = d.control();
    if (control == nullptr || d.host() == nullptr || d.systemMenuOpen()) {
        return false;
    }
    // Action 0 is the close button itself, so the button must be visible and the pointer lock has
    // to end. Other actions skip both steps.
    if (action == 0) {
        if (!control->closeVisible()) {
            return false;
        }
        d.releaseShellState();
        control->setPointerLockActive(false);
    }
    const std::uint8_t result = control->activateAccessibility(action);
    if (result == 2) {
        d.releaseGameInput();
    } else if (result == 3) {
        d.exitToCatalogue();
    }
    return result != 0;
}

bool NativeGameSession::pointerLockActive() const { return impl_->pointerLockActive(); }

void NativeGameSession::releasePointerLock() { impl_->releasePointerLock(); }

// Tracks an overlay of the platform drawn above the game. With a session menu the game is paused
// through reconcileSessionPause, which also releases its input; without one only the release is
// done, here. Repeating the same state changes nothing.
void NativeGameSession::setPlatformOverlayActive(bool active) {
    Impl& d = *impl_;
    if (d.platformOverlayActive == active) {
        return;
    }
    d.platformOverlayActive = active;
    if (active) {
        d.deactivateTouchControls();
        if (GamepadSessionMenu* menu = d.menu()) {
            menu->interruptInput();
        }
        // Without a session menu nothing pauses the game, but it must not keep keys held under the overlay.
        if (d.menu() == nullptr && !d.overlayInputReleased && d.inputActive->load()) {
            d.overlayInputReleased = true;
            d.releaseShellState();
            d.releaseGameInput();
        }
    } else {
        // Closing the overlay arms the release for the next one. The reconcile below then resumes
        // the game, unless the menu is still open.
        d.overlayInputReleased = false;
    }
    d.reconcileSessionPause();
}

// Opens the menu, and so pauses the game, when the controller goes away. Nothing happens while the
// game is not running or while the system menu or the close control has the input.
void NativeGameSession::controllerLost() {
    Impl& d = *impl_;
    GamepadSessionMenu* menu = d.menu();
    if (menu == nullptr || !d.hostRunning() || d.systemMenuOpen()) {
        return;
    }
    if (const CatalogReturnControl* control = d.control(); control != nullptr && control->ownsInput() && !menu->open()) {
        return;
    }
    if (menu->openForControllerLoss() == 2) {
        d.sessionMenuOpened();
    }
}

// Suspends or resumes the host along with the machine. The new state is stored only after the host
// agreed, so the same call can be repeated after an error. Without a host, or with no change, it
// succeeds and does nothing.
os::Expected<void, std::string> NativeGameSession::setSystemSleeping(bool sleeping) {
    Impl& d = *impl_;
    game_host::VadiDadi* h = d.host();
    if (h == nullptr || d.systemSleeping == sleeping) {
        return {};
    }
    if (sleeping) {
        // A sleeping machine should hold no pointer, so the lock goes first, and a frame still
        // waiting to be presented is dropped.
        releasePointerLock();
        (void)discardDeferredPresent();
        // Before the suspension, which blocks input: the game sees the touch keys go up.
        d.deactivateTouchControls();
    }
    auto result = h->setSystemSuspended(sleeping);
    if (!result) {
        return os::Unexpected(result.error());
    }
    d.systemSleeping = sleeping;
    if (sleeping) {
        if (GamepadSessionMenu* menu = d.menu()) {
            menu->interruptInput();
        }
    }
    return {};
}

// The answer false also covers an exception, which could not leave a noexcept function without
// ending the process.
bool NativeGameSession::handoffReady() noexcept {
    try {
        game_host::VadiDadi* h = host();
        return h != nullptr && h->handoffPresentationReady();
    } catch (...) {
        return false;
    }
}

// Shows the incoming session's first frame and gives it the input in the same step. The flag is
// raised inside the host's commit, after the caller's own commit has agreed, so the session does
// not own the window before it is shown.
bool NativeGameSession::commitHandoffPresentation(const std::function<bool()>& commit) noexcept {
    try {
        game_host::VadiDadi* h = host();
        if (h == nullptr) {
            return false;
        }
        auto inputActive = impl_->inputActive;
        const bool committed = h->commitHandoffPresentation([&commit, inputActive] {
            // An empty commit function counts as agreement.
            if (commit && !commit()) {
                return false;
            }
            inputActive->store(true);
            return true;
        });
        // The host may still report failure after the callback raised the flag, so it is lowered
        // again. Only a handoff launch does this; a session started normally owned its input all
        // along.
        if (!committed && impl_->config.request.handoffLaunch) {
            inputActive->store(false);
        }
        // The game may have focused a text field while it waited; that request reaches the window
        // now.
        if (committed && impl_->textInput) impl_->textInput->inputTaken();
        return committed;
    } catch (...) {
        return false;
    }
}

// A handoff intent takes effect at once, before shutdown: the launcher's changes are barred and
// the input is given up. Changing the intent back while the session still runs restores both
// flags, so a cancelled handoff leaves it usable.
void NativeGameSession::setTeardownIntent(game_host::GuestTeardownIntent intent) noexcept {
    Impl& d = *impl_;
    using Intent = game_host::GuestTeardownIntent;
    if (intent == Intent::LauncherHandoff && d.teardownIntent != Intent::LauncherHandoff) {
        if (d.resources) {
            try {
                (void)discardDeferredPresent();
            } catch (...) {
            }
        }
        d.launcherMutationsAllowed->store(false);
        // exchange answers whether the session owned the input until now, so the window is cleaned
        // up once, and not by a session that never had it.
        if (d.inputActive->exchange(false)) {
            // The incoming session takes the window: nothing of this one stays held or open there.
            try {
                // The flag is already false, so the chrome's callback from start would return
                // early. The lock and the held keys are therefore released directly.
                releasePointerLock();
                if (d.config.inputSystem != nullptr) d.config.inputSystem->releaseAllHeldButtonsAndKeys();
                d.releaseShellState();
                if (game_host::VadiDadi* h = host()) {
                    h->releaseInputOwnership();
                }
            } catch (...) {
            }
            try {
                // In a try of its own, so that an exception from the releases above does not keep
                // the keyboard and the cursor from being reset.
                if (d.config.window != nullptr) {
                    d.config.window->setTextInputActive(false, os::Window::TextInputTraits{});
                    d.config.window->resetCursorSession();
                }
            } catch (...) {
            }
        }
    } else if (intent != Intent::LauncherHandoff && d.teardownIntent == Intent::LauncherHandoff && d.resources) {
        d.inputActive->store(true);
        d.launcherMutationsAllowed->store(true);
    }
    // Stored last, because the tests above compare the new intent with the old one.
    d.teardownIntent = intent;
}

// Takes the session down and can be called more than once. The resources are moved out first, so a
// nested call returns at once and closures that ask for the host, menu or controls get null.
void NativeGameSession::shutdown() {
    Impl& d = *impl_;
    std::unique_ptr<Impl::Resources> resources = std::move(d.resources);
    if (!resources) {
        return;
    }
    try {
        // The realm still hears of the release while it lives.
        if (resources->composition) resources->composition->releasePointerLock();
    } catch (...) {
    }
    // Lowered before the host stops, so that callbacks set off by the stop do not reach the owner.
    d.sessionAlive->store(false);
    d.launcherMutationsAllowed->store(false);
    const bool handoff = d.teardownIntent == game_host::GuestTeardownIntent::LauncherHandoff;
    // In a handoff the window already belongs to the other session, so no late frame is presented
    // and the ending is not announced.
    if (!handoff) {
        try {
            if (resources->policy) {
                (void)resources->policy->flushDeferredPresent();
            }
        } catch (...) {
        }
        try {
            if (d.config.sessionEndingCallback) {
                d.config.sessionEndingCallback();
            }
        } catch (...) {
        }
    }
    // The policy was made with a reference to the host, so it has to go first.
    resources->policy.reset();
    if (resources->host) {
        resources->host->stop(teardownCause(d.teardownIntent));
        resources->host.reset();
    }
    resources.reset();
    // Done after the host is gone, so the game can no longer change the cursor afterwards. After a
    // handoff the cursor belongs to the new session and is left alone.
    if (!handoff && d.config.window != nullptr) {
        try {
            d.config.window->resetCursorSession();
        } catch (...) {
        }
    }
}

game_host::GuestTeardownIntent NativeGameSession::teardownIntent() const { return impl_->teardownIntent; }

const TouchControls* NativeGameSession::touchControls() const { return impl_->touch(); }

std::optional<TouchControlSettings> NativeGameSession::touchControlSettings() const {
    const TouchControls* touch = impl_->touch();
    return touch != nullptr ? std::optional<TouchControlSettings>(touch->settings()) : std::nullopt;
}

// Called from outside while the game may be running, so keys held by touch are let go first, and
// the values saved are those the controls report back.
void NativeGameSession::setTouchControlSettings(TouchControlSettings settings) {
    impl_->applyTouchSettings(settings, true, true);
}

// Fixed at construction from the bundle and the machine, so it can be read before start.
const SessionMemoryLimits& NativeGameSession::memoryLimits() const { return impl_->limits; }

// For a launcher that has started these are the guarded versions, which refuse once a handoff
// begins.
const SessionCallbacks& NativeGameSession::callbacks() const { return impl_->config.request.callbacks; }

bool NativeGameSession::inputActive() const { return impl_->inputActive->load(); }

dom_core::ViewportState NativeGameSession::guestViewport() const { return impl_->guestViewport(); }

bool NativeGameSession::systemSleeping() const { return impl_->systemSleeping; }

bool NativeGameSession::catalogReturnConfirmationOpen() const {
    const CatalogReturnControl* control = impl_->control();
    return control != nullptr && control->confirmationOpen();
}

bool NativeGameSession::catalogReturnProgressActive() const {
    const CatalogReturnControl* control = impl_->control();
    return control != nullptr && control->exitProgressActive();
}

} // namespace tovarin::player_core
