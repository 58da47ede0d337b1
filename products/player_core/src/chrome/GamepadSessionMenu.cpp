/*
 * Runs the menu shown over a game session, and decides which input drives it and which goes on to
 * the game. route() takes each event, updates the pad, press and page state, and returns an
 * outcome such as passThrough, consumed, opened or exitRequested. tick() moves the hint and hold
 * cue along with time, gameplayRecord() blanks pad input the game must not see, and appendTo()
 * draws the current state. A pad acts on the menu only once it is armed, meaning seen at rest, and
 * a suppressed pad stays silent for the game until it rests with the menu closed. Changes to what
 * is drawn raise revision_.
 */
#include "tovarin/player_core/SessionChrome.h"

#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/ShellPrimitives.h"

#include "os/WebKeyCodes.h"

#include <algorithm>
#include <cmath>

namespace tovarin::player_core {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;
using namespace std::chrono_literals;

// Bit 9 in pressedMask() is the same button that gameplayRecord() blanks at index 9, so the two
// have to change together.
constexpr std::uint32_t kMenuBit = 1u << 9;
constexpr auto kHoldToOpen = 1s;
constexpr auto kFirstRepeat = 350ms;
constexpr auto kRepeat = 120ms;
constexpr auto kHintFor = 4s;
// A press shorter than this shows no progress bar, so a quick tap meant for the game does not
// flash the cue.
constexpr auto kHoldCueAfter = 250ms;

using chrome_palette::Control;
constexpr CssColor Panel = rgba(25, 21, 18, 1);
using chrome_palette::Accent;
constexpr CssColor Muted = rgba(175, 170, 164, 1);
using chrome_palette::Ink;
using chrome_palette::Scrim;
constexpr CssColor GlyphTint{1, 1, 1, 1};

// Synthetic pads that keep working while the window is unfocused.
bool reserved(std::uint64_t instanceId) {
    return instanceId >= 0xFFFF000000000000ull && instanceId <= 0xFFFF000000000007ull;
}

bool atRest(const os::StandardGamepadRecord& record) {
    for (const os::StandardGamepadButton& button : record.buttons) {
        if (button.pressed || !(button.value < 0.1)) return false;
    }
    for (const double axis : record.axes) {
        if (!(std::abs(axis) < 0.2)) return false;
    }
    return true;
}

// Button b becomes bit b, so button 1 gives 0x2 and button 9 gives 0x200. Buttons from index 17 up
// are ignored.
std::uint32_t pressedMask(const os::StandardGamepadRecord& record) {
    std::uint32_t mask = 0;
    for (std::size_t b = 0; b < record.buttons.size() && b < 17; ++b) {
        if (record.buttons[b].pressed) mask |= 1u << b;
    }
    return mask;
}

// Reduces four buttons and two axes to one step, -1 back or 1 forward, with the buttons taking
// precedence. The axis with the larger deflection decides: x 0.3 and y -0.7 give -1, while 0.5 on
// its own stays under the 0.55 threshold and gives 0.
int navigation(const os::StandardGamepadRecord& record) {
    if (record.buttons[12].pressed || record.buttons[14].pressed) return -1;
    if (record.buttons[13].pressed || record.buttons[15].pressed) return 1;
    const double x = record.axes[0];
    const double y = record.axes[1];
    const double value = std::abs(x) > std::abs(y) ? x : y;
    if (std::abs(value) < 0.55) return 0;
    return value < 0.0 ? -1 : 1;
}

// pitch is the distance from one row's top to the next, which is the row height plus the gap.
struct Layout {
    CssRect panel;
    double firstTop = 0;
    double rowHeight = 0;
    double pitch = 0;
};

// Centres the panel in the safe area with a 16-pixel margin and shrinks it, then its rows, when
// space is short. With five rows in 1280 by 720 and no insets, the panel is 400 by 466 at 440,
// 127; the rows could be 70 high but are capped at 52, giving a pitch of 56 and a first top of
// 189. The lower bounds of 0 keep sizes from going negative in a tiny viewport.
Layout layout(const dom_core::ViewportState& viewport, bool fiveRows) {
    const dom_core::ViewportInsets& inset = viewport.safeAreaInsets;
    const double availW = std::max(0.0, double(viewport.width) - inset.left - inset.right - 32.0);
    const double availH = std::max(0.0, double(viewport.height) - inset.top - inset.bottom - 32.0);
    Layout l;
    l.panel.width = std::min(availW, 400.0);
    l.panel.height = std::min(availH, fiveRows ? 466.0 : 286.0);
    l.panel.x = inset.left + 16.0 + (availW - l.panel.width) / 2.0;
    l.panel.y = inset.top + 16.0 + (availH - l.panel.height) / 2.0;
    const double gap = fiveRows ? 4.0 : 10.0;
    l.rowHeight = std::clamp((l.panel.height - (fiveRows ? 116.0 : 112.0)) / (fiveRows ? 5.0 : 2.0), 0.0, 52.0);
    l.pitch = l.rowHeight + gap;
    l.firstTop = l.panel.y + (fiveRows ? 62.0 : 82.0);
    return l;
}

CssRect rowOf(const Layout& l, int row) {
    return CssRect{l.panel.x + 20.0, l.firstTop + row * l.pitch, std::max(0.0, l.panel.width - 40.0), l.rowHeight};
}

// 0.6 of the 13-pixel size per byte, as the footer lays its hints out without measuring.
double estimatedWidth(std::string_view text) { return std::ceil(double(text.size()) * 13.0 * 0.6) + 1.0; }

} // namespace

// A painter is created when the context brings none, so appendTo() can use painter_ without a null
// check.
GamepadSessionMenu::GamepadSessionMenu(bool catalogReturnAvailable, ControllerGlyphContext context,
                                       std::shared_ptr<const ActiveInputState> activeInput)
    : catalogReturnAvailable_(catalogReturnAvailable), activeInput_(std::move(activeInput)), prompts_(context.deckHost),
      painter_(context.painter ? std::move(context.painter) : std::make_shared<ControllerGlyphPainter>()) {}

// Stores the callback without calling it; activate() calls it when the player changes a setting in
// the menu.
void GamepadSessionMenu::setTouchSettings(TouchControlSettings settings,
                                          std::function<void(TouchControlSettings)> changed) {
    touchSettings_ = settings;
    onTouchSettingsChanged_ = std::move(changed);
    ++revision_;
}

// Takes in a change made elsewhere without calling the change callback, so the new value is not
// reported back to its source. It does nothing until setTouchSettings() has supplied settings, and
// equal settings cause no redraw.
void GamepadSessionMenu::showTouchSettings(TouchControlSettings settings) {
    if (!touchSettings_ || *touchSettings_ == settings) return;
    touchSettings_ = settings;
    ++revision_;
}

// Gives no controller while another kind of input is active or no gamepad is known, which makes
// the menu show keyboard hints. Without an activeInput_ that test is skipped and prompts_ alone
// decides.
std::optional<ControllerProfile> GamepadSessionMenu::promptedController() const {
    if (activeInput_ && (activeInput_->activeKind() != ActiveInputKind::Gamepad || activeInput_->knownGamepads().empty())) {
        return std::nullopt;
    }
    return prompts_.controller();
}

dom_core::CssRect GamepadSessionMenu::menuRowRect(const dom_core::ViewportState& viewport, int row) const {
    return rowOf(layout(viewport, rowCount() == 5), row);
}

// Uses the two-row layout whatever the menu shows now; menuRowRect() follows the current row
// count.
dom_core::CssRect GamepadSessionMenu::rowRect(const dom_core::ViewportState& viewport, int row) {
    return rowOf(layout(viewport, false), row);
}

// Tests the same rectangles that appendTo() draws. The gaps between rows and the area outside them
// give -1.
int GamepadSessionMenu::hitRow(const dom_core::ViewportState& viewport, double x, double y) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (inside(menuRowRect(viewport, row), x, y)) return row;
    }
    return -1;
}

void GamepadSessionMenu::moveSelection(int step) {
    const int rows = rowCount();
    // The remainder of a negative number is negative in C++, so the row count is added before the
    // second remainder. From row 0 of 5, a step of -1 gives -1, then 4.
    selectedRow_ = ((selectedRow_ + step) % rows + rows) % rows;
    ++revision_;
}

// cueStarted_ is left as it is, so tick() does not start the timed hint a second time.
void GamepadSessionMenu::clearCue() {
    hintVisible_ = false;
    if (cue_ != SessionMenuCue::none) {
        cue_ = SessionMenuCue::none;
        cueProgress_ = 0;
        cueController_.reset();
        ++revision_;
    }
}

// Makes each pad return to rest before it can act again, so a button held across a page change
// does not also press something on the new page. It looks at open(), so page_ has to be set before
// the call.
void GamepadSessionMenu::resetArming() {
    if (open() || !windowFocused_) {
        clearCue();
    } else if (cue_ == SessionMenuCue::hold) {
        // A showing hint stays.
        cue_ = SessionMenuCue::none;
        cueProgress_ = 0;
        cueController_.reset();
        ++revision_;
    }
    for (PadState& pad : pads_) {
        pad.armed = false;
        pad.direction = 0;
        pad.buttons = 0;
        pad.menuHeld = false;
    }
    press_.active = false;
}

void GamepadSessionMenu::changePage(SessionMenuPage page) {
    page_ = page;
    selectedRow_ = 0;
    resetArming();
    ++revision_;
}

// Pads are suppressed before the menu closes, so the press that chose to continue does not reach
// the game. routeGamepad() lifts this once the pad is at rest.
std::uint8_t GamepadSessionMenu::resume() {
    for (PadState& pad : pads_) pad.suppressed = true;
    changePage(SessionMenuPage::closed);
    return resumed;
}

// A menu that is already open stays on its page, so losing a pad does not throw the player out of
// the exit question.
std::uint8_t GamepadSessionMenu::openForControllerLoss() {
    if (open()) return passThrough;
    changePage(SessionMenuPage::main);
    return opened;
}

void GamepadSessionMenu::interruptInput() {
    resetArming();
    for (PadState& pad : pads_) pad.suppressed = true;
}

// Returns to a closed menu with no known pads. keepClaim decides whether the game's claim on the
// menu button survives: reset() drops it and resetOverlay() keeps it. With nothing to clear,
// revision_ does not move.
void GamepadSessionMenu::resetTo(bool keepClaim) {
    if (!keepClaim) menuButtonClaimed_ = false;
    hintVisible_ = false;
    if (cue_ != SessionMenuCue::none) clearCue();
    if (!pads_.empty() || paused_ || open() || press_.active) {
        pads_.clear();
        paused_ = false;
        page_ = SessionMenuPage::closed;
        selectedRow_ = 0;
        resetArming();
        ++revision_;
    }
}

void GamepadSessionMenu::reset() { resetTo(false); }

void GamepadSessionMenu::resetOverlay() { resetTo(true); }

void GamepadSessionMenu::setPaused(bool paused) {
    if (paused_ != paused) {
        paused_ = paused;
        ++revision_;
    }
}

std::uint8_t GamepadSessionMenu::activate() {
    if (page_ == SessionMenuPage::main) {
        if (selectedRow_ == 0) return resume();
        if (touchSettings_ && selectedRow_ >= 2 && selectedRow_ <= 4) {
            TouchControlSettings& settings = *touchSettings_;
            if (selectedRow_ == 2) {
                // Steps through 0, 1 and 2 and then back to 0.
                settings.size = (settings.size + 1) % 3;
            } else if (selectedRow_ == 3) {
                settings.leftHanded = !settings.leftHanded;
            } else {
                // 0.5, 0.6 ... 1.0, then 0.5 again; whole percent keeps the settings file tidy.
                const double next = settings.opacity + 0.1;
                // The margin above 1.0 absorbs rounding error in the sum, so 0.9 still steps to
                // 1.0, while 1.0 plus 0.1 goes back to 0.5.
                settings.opacity = next > 1.001 ? 0.5 : std::round(next * 100.0) / 100.0;
            }
            if (onTouchSettingsChanged_) onTouchSettingsChanged_(settings);
            ++revision_;
            return consumed;
        }
        // Exit asks first. changePage() selects row 0, which is the choice to stay, so confirming
        // twice in a row does not end the session.
        changePage(SessionMenuPage::confirmExit);
        return consumed;
    }
    if (page_ == SessionMenuPage::confirmExit) {
        if (selectedRow_ == 0) {
            changePage(SessionMenuPage::main);
            return consumed;
        }
        // The page changes before the request is returned, so later key, pointer and pad presses
        // are swallowed while the game shuts down.
        changePage(SessionMenuPage::exiting);
        return exitRequested;
    }
    return consumed;
}

std::uint8_t GamepadSessionMenu::routeGamepad(const os::StandardGamepadRecord& record, Clock::time_point now) {
    (void)prompts_.observe(record);
    if (!record.connected || record.kind == os::StandardGamepadRecordKind::Disconnected) {
        std::erase_if(pads_, [&](const PadState& p) { return p.instanceId == record.deviceId && p.index == record.index; });
        return openOrPass();
    }
    // An index belongs to one device at a time. When another device turns up under it, the old
    // state goes, so held buttons and arming do not carry over.
    std::erase_if(pads_, [&](const PadState& p) { return p.index == record.index && p.instanceId != record.deviceId; });
    auto entry = std::find_if(pads_.begin(), pads_.end(),
                              [&](const PadState& p) { return p.instanceId == record.deviceId && p.index == record.index; });
    if (entry == pads_.end()) {
        PadState fresh;
        fresh.instanceId = record.deviceId;
        fresh.index = record.index;
        // A pad that first appears while the menu is open starts suppressed, so whatever it holds
        // does not reach the game when the menu closes.
        fresh.suppressed = open();
        pads_.push_back(fresh);
        entry = pads_.end() - 1;
    }
    PadState& pad = *entry;
    // Without focus, only the reserved pads go on to drive the menu.
    if (!reserved(record.deviceId) && !windowFocused_) return openOrPass();
    if (record.kind == os::StandardGamepadRecordKind::Connected) {
        pad.armed = false;
        pad.direction = 0;
        pad.menuHeld = false;
        return openOrPass();
    }
    const std::uint32_t mask = pressedMask(record);
    const std::uint32_t previous = pad.buttons;
    pad.buttons = mask;
    if ((mask & kMenuBit) == 0) pad.menuHeld = false;
    const bool wasArmed = pad.armed;
    // A resting pad becomes armed, but suppression is lifted only with the menu closed. An unarmed
    // pad that is not at rest stops here, with its buttons already recorded.
    if (atRest(record)) {
        pad.armed = true;
        if (!open()) pad.suppressed = false;
    } else if (!wasArmed) {
        return openOrPass();
    }
    const int direction = navigation(record);
    if (page_ == SessionMenuPage::exiting) return consumed;
    // Keeps only buttons that went down since the last record: a mask of 0x201 after 0x200 leaves
    // 0x1.
    const std::uint32_t presses = mask & ~previous;
    if ((presses & kMenuBit) != 0) {
        if (open()) return resume();
        // An unclaimed menu button opens the menu at once. A claimed one goes to the game, and the
        // press only starts the hold timer.
        if (!menuButtonClaimed_) {
            changePage(SessionMenuPage::main);
            return opened;
        }
        pad.menuPressedAt = now;
        pad.menuHeld = true;
        return passThrough;
    }
    if (!open()) {
        // The hold is checked only when a record arrives, so the menu opens on the first record at
        // or after one second; tick() draws the progress but does not open it.
        if (menuButtonClaimed_ && (mask & kMenuBit) != 0 && pad.menuHeld && now - pad.menuPressedAt >= kHoldToOpen) {
            changePage(SessionMenuPage::main);
            return opened;
        }
        return passThrough;
    }
    if ((presses & 0x2u) != 0) {
        if (page_ == SessionMenuPage::confirmExit) {
            changePage(SessionMenuPage::main);
            return consumed;
        }
        return resume();
    }
    if ((presses & 0x1u) != 0) return activate();
    if (direction == 0) {
        pad.direction = 0;
        return consumed;
    }
    // A held direction steps at once, again after 350 ms and then every 120 ms, so at about 0, 350
    // and 470 ms. A change of direction steps immediately and starts over with the long delay.
    if (direction == pad.direction && now < pad.nextRepeatAt) return consumed;
    const bool repeat = direction == pad.direction;
    moveSelection(direction);
    pad.nextRepeatAt = now + (repeat ? kRepeat : kFirstRepeat);
    pad.direction = direction;
    return consumed;
}

// Phase 1 is a press, 2 a cancelled press and 0 a release. A row is activated on release, and only
// if the press began on that row, so sliding off it backs out. A second press while one is active
// is ignored.
std::uint8_t GamepadSessionMenu::routeButton(bool fromMouse, std::uint32_t pointerId, int phase, double x, double y,
                                             const dom_core::ViewportState& viewport) {
    const int row = hitRow(viewport, x, y);
    if (phase == 1) {
        if (!press_.active) {
            press_ = Press{fromMouse, pointerId, row, true};
            if (row >= 0) {
                selectedRow_ = row;
                ++revision_;
            }
        }
        return consumed;
    }
    // A press of the other kind, or of another finger, is not this one's to end.
    if (!press_.active || press_.fromMouse != fromMouse || press_.pointerId != pointerId) return consumed;
    press_.active = false;
    if (phase == 2) return consumed;
    if (row >= 0 && row == press_.row) {
        selectedRow_ = row;
        return activate();
    }
    return consumed;
}

std::uint8_t GamepadSessionMenu::routeImpl(const os::InputEvent& event, const dom_core::ViewportState& viewport,
                                           Clock::time_point now) {
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        windowFocused_ = focus->focused;
        press_.active = false;
        // Both gaining and losing focus disarm the ordinary pads, so a button held while switching
        // windows does not act on the menu. Losing focus also suppresses them for the game.
        for (PadState& pad : pads_) {
            if (reserved(pad.instanceId)) continue;
            pad.armed = false;
            pad.direction = 0;
            pad.buttons = 0;
            if (!focus->focused) pad.suppressed = true;
        }
        return openOrPass();
    }
    // Pad records are handled before the open() test because a pad can open the menu; keyboard and
    // pointer events pass through while it is closed.
    if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event)) return routeGamepad(*record, now);
    if (!open()) return passThrough;
    if (page_ == SessionMenuPage::exiting) return consumed;
    if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
        // Releases and key repeats are swallowed too, so holding Enter activates only one row.
        if (key->state != os::kKeyPressed || key->repeated) return consumed;
        switch (key->keyCode) {
        case os::KeyCode::Tab:
        case os::KeyCode::ArrowDown: moveSelection(1); return consumed;
        case os::KeyCode::ArrowUp: moveSelection(-1); return consumed;
        case os::KeyCode::Enter: return activate();
        case os::KeyCode::Escape:
            if (page_ == SessionMenuPage::confirmExit) {
                changePage(SessionMenuPage::main);
                return consumed;
            }
            return resume();
        default: return consumed;
        }
    }
    if (const auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
        if (mouse->button != os::MouseButton::Left) return consumed;
        return routeButton(true, 0, mouse->state == os::kMouseButtonPressed ? 1 : 0, mouse->x, mouse->y, viewport);
    }
    if (const auto* pointer = std::get_if<os::PointerButtonEvent>(&event)) {
        if (pointer->button != os::MouseButton::Left) return consumed;
        const int phase = pointer->state == os::kPointerButtonPressed     ? 1
                          : pointer->state == os::kPointerButtonCancelled ? 2
                                                                          : 0;
        return routeButton(false, std::uint32_t(pointer->pointerId), phase, pointer->x, pointer->y, viewport);
    }
    return consumed;
}

std::uint8_t GamepadSessionMenu::route(const os::InputEvent& event, const dom_core::ViewportState& viewport,
                                       Clock::time_point now) {
    const std::uint64_t revision = revision_;
    const std::uint8_t outcome = routeImpl(event, viewport, now);
    const std::optional<ControllerProfile> prompted = promptedController();
    if (prompted != lastPromptedController_) {
        // revision_ is raised only if handling the event has not done so already, which avoids a
        // second redraw for the same change.
        lastPromptedController_ = prompted;
        // The prompts on screen change.
        if (open() && revision_ == revision) ++revision_;
    }
    // Updates a visible cue with the same event, so letting go of the menu button removes the hold
    // bar without waiting for the next tick.
    if (cue_ != SessionMenuCue::none) tick(now);
    return outcome;
}

void GamepadSessionMenu::tick(Clock::time_point now) {
    const std::optional<ControllerProfile> prompted = promptedController();
    // The cue makes sense only when the game has claimed the menu button, the menu is closed, the
    // window has focus and a controller is being prompted.
    if (!(menuButtonClaimed_ && !open() && prompted && windowFocused_)) {
        clearCue();
        return;
    }
    if (!cueStarted_) {
        cueStarted_ = true;
        cueStartedAt_ = now;
        hintVisible_ = true;
    } else if (hintVisible_ && now - cueStartedAt_ >= kHintFor) {
        hintVisible_ = false;
    }
    SessionMenuCue cue = hintVisible_ ? SessionMenuCue::hint : SessionMenuCue::none;
    int progress = 0;
    for (const PadState& pad : pads_) {
        if (!pad.armed || !pad.menuHeld) continue;
        const auto held = now - pad.menuPressedAt;
        if (held < kHoldCueAfter) continue;
        cue = SessionMenuCue::hold;
        // Progress is cut into 48 steps so that revision_ rises only when the bar visibly grows. A
        // hold of 500 ms gives 24, which appendTo() draws as 24 * 121 / 48, or 60.5 pixels.
        const double seconds = std::clamp(std::chrono::duration<double>(held).count(), 0.0, 1.0);
        progress = std::max(progress, int(seconds * 48.0));
    }
    const std::optional<ControllerProfile> controller =
        cue != SessionMenuCue::none ? prompted : std::optional<ControllerProfile>{};
    if (cue != cue_ || progress != cueProgress_ || controller != cueController_) {
        cue_ = cue;
        cueProgress_ = progress;
        cueController_ = controller;
        ++revision_;
    }
}

os::StandardGamepadRecord GamepadSessionMenu::gameplayRecord(os::StandardGamepadRecord record) const {
    const auto entry = std::find_if(pads_.begin(), pads_.end(), [&](const PadState& p) {
        return p.instanceId == record.deviceId && p.index == record.index;
    });
    // Buttons and axes are zeroed rather than the record dropped, so the game sees the controls as
    // released instead of stuck at their last values. The suppressed flag is the one left by the
    // last routed event.
    if (open() || (entry != pads_.end() && entry->suppressed)) {
        record.buttons.fill(os::StandardGamepadButton{});
        record.axes.fill(0.0);
    } else if (!menuButtonClaimed_) {
        // The game never sees the menu button unless it claimed it.
        record.buttons[9] = os::StandardGamepadButton{};
    }
    return record;
}

void GamepadSessionMenu::appendTo(game_host::ShellFragment& fragment, const dom_core::ViewportState& viewport) const {
    using menu_draw::solid;
    using menu_draw::text;
    const std::optional<ControllerProfile> prompted = promptedController();
    const double W = viewport.width, H = viewport.height;
    const dom_core::ViewportInsets& inset = viewport.safeAreaInsets;
    if (!open()) {
        // The 153 by 32 box needs a 16-pixel margin on each side, hence the minimum of 185 by 64;
        // in less space the cue is left out.
        if (cue_ == SessionMenuCue::none || !menuButtonClaimed_ || !prompted || !windowFocused_ ||
            W - inset.left - inset.right < 185.0 || H - inset.top - inset.bottom < 64.0) {
            return;
        }
        const CssRect box{W - inset.right - 16.0 - 153.0, inset.top + 16.0, 153.0, 32.0};
        solid(fragment, box, Panel, 16.0);
        if (cue_ == SessionMenuCue::hold) {
            solid(fragment, CssRect{box.x + 16.0, box.y + 27.0, cueProgress_ * 121.0 / 48.0, 3.0}, Accent, 1.5);
        }
        painter_->append(fragment, CssRect{box.x + 12.0, box.y + 6.0, 20.0, 20.0}, ControllerAction::menu, *prompted,
                         viewport, GlyphTint);
        text(fragment, CssRect{box.x + 38.0, box.y + 6.9, 103.0, 18.2}, "Hold for menu", Ink, 13.0);
        return;
    }
    const Layout l = layout(viewport, rowCount() == 5);
    const CssRect& panel = l.panel;
    solid(fragment, CssRect{0.0, 0.0, W, H}, Scrim, 0.0);
    solid(fragment, panel, Panel, 14.0);
    const double inner = std::max(0.0, panel.width - 40.0);
    // The title reads as pausing until setPaused(true) arrives, since opening the menu does not
    // itself set paused_.
    const char* title = page_ == SessionMenuPage::exiting      ? "Exiting the game\u2026"
                        : page_ == SessionMenuPage::confirmExit ? "Exit game?"
                        : paused_                               ? "Paused"
                                                                : "Pausing\u2026";
    text(fragment, CssRect{panel.x + 20.0, panel.y + 18.0, inner, 34.0}, title, Ink, 22.0);
    if (page_ == SessionMenuPage::exiting) return;
    if (page_ == SessionMenuPage::confirmExit) {
        text(fragment, CssRect{panel.x + 20.0, panel.y + 51.0, inner, 25.0}, "Your current game session will end.",
             Muted, 13.0);
    }
    for (int row = 0; row < rowCount(); ++row) {
        std::string label;
        if (page_ == SessionMenuPage::confirmExit) {
            label = row == 0 ? "Stay in game" : "Exit game";
        } else if (row == 0) {
            label = "Continue";
        } else if (row == 1) {
            label = catalogReturnAvailable_ ? "Exit to catalogue" : "Exit game";
        } else if (row == 2) {
            // Rows 2 to 4 read touchSettings_ unchecked, so rowCount() may exceed two only while
            // settings are present. The clamp keeps an out-of-range size within the three letters.
            label = std::string("Touch size: ") + "SML"[std::clamp(touchSettings_->size, 0, 2)];
        } else if (row == 3) {
            label = touchSettings_->leftHanded ? "Left-handed: On" : "Left-handed: Off";
        } else {
            label = "Touch opacity: " + std::to_string(std::lround(100.0 * touchSettings_->opacity)) + "%";
        }
        const bool selected = row == selectedRow_;
        const CssRect r = rowOf(l, row);
        solid(fragment, r, selected ? Accent : Control, 9.0);
        text(fragment, CssRect{r.x + 14.0, r.y + std::max(0.0, (r.height - 26.0) / 2.0), std::max(0.0, r.width - 28.0), 26.0},
             std::move(label), selected ? Panel : Ink, 16.0);
    }
    struct Hint {
        ControllerAction action;
        std::string_view key;
        std::string_view description;
    };
    static constexpr Hint kHints[] = {{ControllerAction::confirm, "Enter", "Select"},
                                      {ControllerAction::back, "Esc", "Back"}};
    const double top = panel.y + panel.height - 38.0;
    const double limit = panel.x + panel.width - 20.0;
    double x = panel.x + 20.0;
    for (const Hint& hint : kHints) {
        const double lead = prompted ? 20.0 : estimatedWidth(hint.key);
        const double described = estimatedWidth(hint.description);
        // A hint that does not fit is left out whole, along with those after it. With keyboard
        // hints, Enter takes 40 and Select 48, so the first hint uses 94 pixels and the next
        // starts 112 further on.
        if (x + lead + 6.0 + described > limit) break;
        if (prompted) {
            painter_->append(fragment, CssRect{x, top - 0.9, 20.0, 20.0}, hint.action, *prompted, viewport, GlyphTint);
        } else {
            text(fragment, CssRect{x, top, lead, 26.0}, std::string(hint.key), Ink, 13.0);
        }
        text(fragment, CssRect{x + lead + 6.0, top, described, 26.0}, std::string(hint.description), Muted, 13.0);
        x = x + lead + 6.0 + described + 18.0;
    }
}

} // namespace tovarin::player_core
