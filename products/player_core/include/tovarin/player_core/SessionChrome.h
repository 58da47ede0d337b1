#pragma once

// The host-drawn chrome over a running game: the catalogue-return keyboard shortcut, the
// catalogue-return control (a close button with an exit confirmation and an exit-progress state)
// and the record of a game's own menu claims and exit requests. Plain objects the native game
// session routes its input through before the game. Owner thread only.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ShellFragment.h"
#include "tovarin/game_host/VadiDadiTypes.h"
#include "tovarin/player_core/ControllerGlyphPainter.h"
#include "tovarin/player_core/ISession.h"
#include "tovarin/player_core/SessionTypes.h"
#include "tovarin/player_core/StandardGamepadButtonGate.h"
#include "tovarin/player_core/TouchControls.h"
#include "tovarin/player_core/TouchReducedMotion.h"

#include "os/InputEvents.h"
#include "tovarin/bundle_loader/TouchControls.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <vector>

namespace tovarin::player_core {

class ActiveInputState;

// The latch of the catalogue-return shortcut, Ctrl+Shift+L or Meta+Shift+L (Alt does not matter):
// once its press is taken, every event of the L key is the shortcut's until the key is released.
class CatalogReturnShortcut {
public:
    // Whether the event belongs to the shortcut and must not reach the game.
    [[nodiscard]] bool route(const os::KeyboardEvent& event, bool allowActivation);
    void reset() { latched_ = false; }

private:
    bool latched_ = false;
};

// Route results of the shortcut.
inline constexpr std::uint8_t kShortcutNotTaken = 0, kShortcutConsumed = 1, kShortcutActivated = 2;

class SessionChrome {
public:
    SessionChrome(bool catalogReturnAvailable, std::function<void()> release);

    [[nodiscard]] bool catalogReturnAvailable() const { return catalogReturnAvailable_; }
    // 0 not the shortcut, 1 an event of the latched key, 2 the shortcut was pressed. A focus loss
    // resets the shortcut and answers 0.
    [[nodiscard]] std::uint8_t routeCatalogReturnShortcut(const os::InputEvent& event);
    // Clears the shortcut and runs the release callback; what the callback throws is dropped.
    void releaseShellState() noexcept;

private:
    CatalogReturnShortcut shortcut_;
    bool catalogReturnAvailable_ = false;
    std::function<void()> release_;
};

namespace catalog_return_action {
inline constexpr CatalogReturnAccessibilityAction Close = 0, Stay = 1, Exit = 2;
}

// The "×" in the viewport's top-right corner of a session that may return to the catalogue, the
// exit confirmation behind it and the notice of an exit in progress.
class CatalogReturnControl {
public:
    explicit CatalogReturnControl(ControllerGlyphContext context = {},
                                  std::shared_ptr<const ActiveInputState> activeInput = {});

    // 0 not taken, 1 taken, 2 exit confirmation opened, 3 exit confirmed.
    [[nodiscard]] std::uint8_t route(const os::InputEvent& event, const dom_core::ViewportState& viewport);
    // Close opens the confirmation, Stay and Exit answer it; same codes.
    [[nodiscard]] std::uint8_t activateAccessibility(CatalogReturnAccessibilityAction action);

    [[nodiscard]] bool hitTest(double x, double y, const dom_core::ViewportState& viewport, bool pointerLocked) const;
    [[nodiscard]] static dom_core::CssRect hitRect(const dom_core::ViewportState& viewport);
    [[nodiscard]] static dom_core::CssRect visualRect(const dom_core::ViewportState& viewport);
    [[nodiscard]] static dom_core::CssRect modalRect(const dom_core::ViewportState& viewport);
    [[nodiscard]] static dom_core::CssRect stayRect(const dom_core::ViewportState& viewport);
    [[nodiscard]] static dom_core::CssRect exitRect(const dom_core::ViewportState& viewport);
    // The viewport left to the game: the close button's area becomes a shell UI region when the
    // game declares them, else the top inset grows past it.
    [[nodiscard]] static dom_core::ViewportState guestViewport(const dom_core::ViewportState& viewport,
                                                               bool shellUiRegions);
    [[nodiscard]] CatalogReturnAccessibilitySnapshot accessibilitySnapshot(const dom_core::ViewportState& viewport) const;

    // Shown, or a press on it is in progress.
    [[nodiscard]] bool closeVisible() const { return closeVisible_ || pressed_; }
    void setCloseVisible(bool visible);
    [[nodiscard]] bool confirmationOpen() const { return confirmationOpen_; }
    [[nodiscard]] bool exitProgressActive() const { return exitProgress_; }
    // While the confirmation or the exit progress shows, or a pad's release is awaited, every
    // input event is the control's.
    [[nodiscard]] bool ownsInput() const { return confirmationOpen_ || exitProgress_ || awaitingRelease_; }
    // False under pointer lock or when already open.
    bool openConfirmation();
    // Feeds the controller prompts; the session hands it every gamepad record the touch controls
    // did not take.
    void observeController(const os::StandardGamepadRecord& record);
    // The controller whose prompts show: while the player uses a gamepad (always without an
    // active-input state).
    [[nodiscard]] std::optional<ControllerProfile> promptedController() const;
    void setPointerLockActive(bool active);
    // False when already active; the confirmation gives way to the exit notice.
    bool beginExitProgress();
    // Back to idle: no press, confirmation or progress.
    void reset();
    void markPresentationChanged() { ++revision_; }

    // Changes whenever what the control draws changes.
    [[nodiscard]] std::uint64_t presentationRevision() const { return revision_; }
    void appendTo(game_host::ShellFragment& fragment, const dom_core::ViewportState& viewport) const;

private:
    enum class Source : std::uint8_t { mouse, pointer };
    // What a press landed on.
    enum Target : std::uint8_t { closeButton = 0, nothing = 1, stay = 2, exitGame = 3 };

    std::uint8_t step(const os::InputEvent& event, const dom_core::ViewportState& viewport);
    std::uint8_t confirmationStep(const os::InputEvent& event, const dom_core::ViewportState& viewport);
    std::uint8_t buttonStep(const os::InputEvent& event, const dom_core::ViewportState& viewport);
    [[nodiscard]] static Target dialogTarget(const dom_core::ViewportState& viewport, double x, double y);
    void clearPress() { pressed_ = false; }
    void closeConfirmation();

    void refreshPrompt();
    void drawAnswer(game_host::ShellFragment& fragment, const dom_core::CssRect& box, ControllerAction action,
                    dom_core::CssColor ink, const char* text, double weight) const;

    std::shared_ptr<const ActiveInputState> activeInput_;
    std::optional<ControllerProfile> prompted_;
    Source pressSource_ = Source::mouse;
    std::int32_t pressPointer_ = 0;
    Target pressTarget_ = nothing;
    bool pressed_ = false;
    StandardGamepadButtonGate gate_;
    bool awaitingRelease_ = false;
    StandardGamepadButtonGate::Identity awaited_;
    ControllerPromptSource prompts_;
    std::shared_ptr<ControllerGlyphPainter> painter_;
    bool closeVisible_ = true;
    bool pointerLockActive_ = false;
    bool confirmationOpen_ = false;
    bool exitProgress_ = false;
    std::uint64_t revision_ = 1;
};

enum class SessionMenuPage : std::uint32_t { closed = 0, main = 1, confirmExit = 2, exiting = 3 };

// What a routing or activation call means for the session.
enum SessionMenuOutcome : std::uint8_t { passThrough = 0, consumed = 1, opened = 2, resumed = 3, exitRequested = 4 };

enum class SessionMenuCue : std::uint32_t { none = 0, hint = 1, hold = 2 };

// The pause menu over a running game: the menu button opens it (held for a second when the game
// claimed the button); a main page, an exit confirmation and an exit notice, driven by gamepad,
// keyboard, mouse and touch. Buttons held across the menu never reach the game.
class GamepadSessionMenu {
public:
    using Clock = std::chrono::steady_clock;

    GamepadSessionMenu(bool catalogReturnAvailable, ControllerGlyphContext context = {},
                       std::shared_ptr<const ActiveInputState> activeInput = {});

    // The three touch rows appear on the main page from now on.
    void setTouchSettings(TouchControlSettings settings, std::function<void(TouchControlSettings)> changed);
    [[nodiscard]] std::optional<TouchControlSettings> touchSettings() const { return touchSettings_; }
    // Settings changed elsewhere: shown, not handed to the callback.
    void showTouchSettings(TouchControlSettings settings);

    [[nodiscard]] std::uint8_t route(const os::InputEvent& event, const dom_core::ViewportState& viewport,
                                     Clock::time_point now);
    [[nodiscard]] std::uint8_t activate();
    [[nodiscard]] os::StandardGamepadRecord gameplayRecord(os::StandardGamepadRecord record) const;

    void tick(Clock::time_point now);
    // `opened`, or `passThrough` when it was open already.
    std::uint8_t openForControllerLoss();
    std::uint8_t resume();
    void changePage(SessionMenuPage page);
    void resetArming();
    void clearCue();
    // Held buttons act no more and stay hidden from the game until their pad is at rest.
    void interruptInput();
    // Closed, no pads, not paused, the menu button unclaimed: a new realm's menu.
    void reset();
    // The same, keeping the claim (the game could not be paused).
    void resetOverlay();
    void claimMenuButton() { menuButtonClaimed_ = true; }
    void setPaused(bool paused);

    [[nodiscard]] bool open() const { return page_ != SessionMenuPage::closed; }
    [[nodiscard]] SessionMenuPage page() const { return page_; }
    [[nodiscard]] int selectedRow() const { return selectedRow_; }
    [[nodiscard]] int rowCount() const { return touchSettings_ && page_ == SessionMenuPage::main ? 5 : 2; }
    [[nodiscard]] SessionMenuCue cue() const { return cue_; }
    [[nodiscard]] int cueProgress() const { return cueProgress_; }
    [[nodiscard]] std::uint64_t presentationRevision() const { return revision_; }
    [[nodiscard]] std::optional<ControllerProfile> promptedController() const;
    [[nodiscard]] dom_core::CssRect menuRowRect(const dom_core::ViewportState& viewport, int row) const;
    [[nodiscard]] static dom_core::CssRect rowRect(const dom_core::ViewportState& viewport, int row);
    void appendTo(game_host::ShellFragment& fragment, const dom_core::ViewportState& viewport) const;

    // The standard buttons the menu acts on.
    static constexpr std::size_t kButtonA = 0, kButtonB = 1, kButtonStart = 9, kButtonUp = 12, kButtonDown = 13,
                                 kButtonLeft = 14, kButtonRight = 15;

private:
    struct PadState {
        std::uint64_t instanceId = 0;
        std::uint32_t index = 0;
        bool armed = false;
        bool suppressed = false;
        std::uint32_t buttons = 0;
        int direction = 0;
        Clock::time_point nextRepeatAt{};
        Clock::time_point menuPressedAt{};
        bool menuHeld = false;
    };
    struct Press {
        bool fromMouse = false;
        std::uint32_t pointerId = 0;
        int row = -1;
        bool active = false;
    };

    std::uint8_t routeImpl(const os::InputEvent& event, const dom_core::ViewportState& viewport, Clock::time_point now);
    std::uint8_t routeGamepad(const os::StandardGamepadRecord& record, Clock::time_point now);
    std::uint8_t routeButton(bool fromMouse, std::uint32_t pointerId, int phase, double x, double y,
                             const dom_core::ViewportState& viewport);
    [[nodiscard]] std::uint8_t openOrPass() const { return open() ? consumed : passThrough; }
    [[nodiscard]] int hitRow(const dom_core::ViewportState& viewport, double x, double y) const;
    void moveSelection(int step);
    void resetTo(bool keepClaim);

    std::optional<TouchControlSettings> touchSettings_;
    std::function<void(TouchControlSettings)> onTouchSettingsChanged_;
    bool catalogReturnAvailable_;
    std::shared_ptr<const ActiveInputState> activeInput_;
    ControllerPromptSource prompts_;
    std::optional<ControllerProfile> lastPromptedController_;
    std::shared_ptr<ControllerGlyphPainter> painter_;
    bool paused_ = false;
    bool windowFocused_ = true;
    bool menuButtonClaimed_ = false;
    bool cueStarted_ = false;
    Clock::time_point cueStartedAt_{};
    bool hintVisible_ = false;
    SessionMenuCue cue_ = SessionMenuCue::none;
    int cueProgress_ = 0;
    std::optional<ControllerProfile> cueController_;
    SessionMenuPage page_ = SessionMenuPage::closed;
    int selectedRow_ = 0;
    std::vector<PadState> pads_;
    Press press_;
    std::uint64_t revision_ = 1;
};

// The player's settings in `touch-controls.json`: the defaults for a missing or unusable file (all
// three members or none), normalised otherwise.
[[nodiscard]] TouchControlSettings loadTouchControlSettings(const std::filesystem::path& path);
// Replaces the file whole, creating its directory; false when it could not be written.
[[nodiscard]] bool saveTouchControlSettings(const std::filesystem::path& path, const TouchControlSettings& settings);
// The latest menu-button claim and exit request of the game, each with the realm that made it,
// until the session reconciles them once a frame.
class SessionMenuRequests {
public:
    struct Taken {
        bool claimed = false;
        bool exitRequested = false;
    };

    // A later request replaces the epoch of one not yet taken.
    void claim(game_host::GuestRealmEpoch epoch);
    void exit(game_host::GuestRealmEpoch epoch);
    // Only requests of `current` count. Every call clears the claim; the exit is looked at, and
    // cleared, only with `includeExit`.
    [[nodiscard]] Taken take(std::optional<game_host::GuestRealmEpoch> current, bool includeExit);

    // A user exit through `end` when the session returns to the catalogue, else the fallback.
    static void dispatchExit(bool catalogReturn, const std::function<void(SessionEndReason)>& end,
                             const std::function<void()>& fallback);

private:
    game_host::GuestRealmEpoch claimEpoch_{};
    bool claimPending_ = false;
    game_host::GuestRealmEpoch exitEpoch_{};
    bool exitPending_ = false;
};

} // namespace tovarin::player_core
