#include "tovarin/player_core/SessionChrome.h"

#include "tovarin/player_core/ActiveInputState.h"

#include <algorithm>
#include <utility>

namespace tovarin::player_core {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;

constexpr double kCloseSize = 40.0;
constexpr double kCloseMargin = 12.0;
constexpr double kPanelWidth = 360.0;
constexpr double kPanelHeight = 150.0;
constexpr double kButtonWidth = 150.0;
constexpr double kButtonHeight = 40.0;

bool inside(const CssRect& r, double x, double y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

CssRect panelRect(const dom_core::ViewportState& viewport) {
    const double w = std::min(kPanelWidth, double(viewport.width));
    const double h = std::min(kPanelHeight, double(viewport.height));
    return CssRect{(double(viewport.width) - w) / 2.0, (double(viewport.height) - h) / 2.0, w, h};
}

bool keyPressed(const os::KeyboardEvent& key, os::KeyCode code) {
    return key.state == os::kKeyPressed && key.keyCode == code;
}

// The position of a press of the primary mouse button or of a pointer, when the event is one.
std::optional<std::pair<double, double>> pressPosition(const os::InputEvent& event) {
    if (const auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
        if (mouse->button == os::MouseButton::Left &&
            (mouse->state == os::kMouseButtonPressed || mouse->state == os::kMouseButtonDoubleClick)) {
            return std::pair{double(mouse->x), double(mouse->y)};
        }
    } else if (const auto* pointer = std::get_if<os::PointerButtonEvent>(&event)) {
        if (pointer->state == os::kPointerButtonPressed) {
            return std::pair{double(pointer->x), double(pointer->y)};
        }
    }
    return std::nullopt;
}

bool buttonDown(const os::StandardGamepadRecord& record, std::size_t button) {
    return record.kind == os::StandardGamepadRecordKind::Snapshot && button < record.buttons.size() &&
           record.buttons[button].pressed;
}

void solid(game_host::ShellFragment& fragment, const CssRect& rect, const CssColor& colour, double radius) {
    game_host::Painter{&fragment, rect}.solid(rect, colour, radius);
}

void label(game_host::ShellFragment& fragment, const CssRect& rect, std::string text, double size) {
    dom_core::TextRunStyle style;
    style.fontSize = size;
    style.lineHeight = size * 1.25;
    style.align = 1;
    style.fontFamily = "'DejaVu Sans', sans-serif";
    dom_core::DisplayItem item;
    item.kind = dom_core::DisplayItemKind::Text;
    item.bounds = CssRect{rect.x, rect.y + (rect.height - style.lineHeight) / 2.0, rect.width, style.lineHeight};
    item.clip = rect;
    item.primaryColor = CssColor{1.0, 1.0, 1.0, 1.0};
    item.textStyle = style;
    item.text = std::move(text);
    fragment.append(std::move(item));
}

} // namespace

bool isCatalogReturnChord(const os::KeyboardEvent& event) {
    return event.keyCode == os::KeyCode::KeyL && event.modifiers.shift &&
           (event.modifiers.control || event.modifiers.meta) && !event.modifiers.alt;
}

SessionChrome::SessionChrome(bool catalogReturnOffered, std::function<void()> release)
    : offered_(catalogReturnOffered), release_(std::move(release)) {}

std::uint8_t SessionChrome::routeCatalogReturnShortcut(const os::InputEvent& event) {
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        if (!focus->focused) {
            held_ = false;
        }
        return 0;
    }
    const auto* key = std::get_if<os::KeyboardEvent>(&event);
    if (!offered_ || key == nullptr) {
        return 0;
    }
    if (key->keyCode == os::KeyCode::KeyL && held_) {
        // The repeats and the release of the shortcut's L are not the game's either.
        if (key->state == os::kKeyReleased) {
            held_ = false;
        }
        return 1;
    }
    if (key->state == os::kKeyPressed && !key->repeated && isCatalogReturnChord(*key)) {
        held_ = true;
        return 2;
    }
    return 0;
}

void SessionChrome::releaseShellState() {
    held_ = false;
    if (release_) {
        release_();
    }
}

CatalogReturnControl::CatalogReturnControl(std::shared_ptr<const ActiveInputState> activeInput)
    : activeInput_(std::move(activeInput)) {
    if (activeInput_ && activeInput_->activeKind() == ActiveInputKind::Gamepad) {
        closeVisible_ = false;
    }
}

CssRect CatalogReturnControl::hitRect(const dom_core::ViewportState& viewport) {
    const double right = double(viewport.width) - viewport.safeAreaInsets.right - kCloseMargin;
    return CssRect{right - kCloseSize, viewport.safeAreaInsets.top + kCloseMargin, kCloseSize, kCloseSize};
}

CssRect CatalogReturnControl::confirmRect(const dom_core::ViewportState& viewport) {
    const CssRect panel = panelRect(viewport);
    return CssRect{panel.x + panel.width / 2.0 + 8.0, panel.y + panel.height - kButtonHeight - 16.0,
                   std::min(kButtonWidth, panel.width / 2.0 - 16.0), kButtonHeight};
}

CssRect CatalogReturnControl::cancelRect(const dom_core::ViewportState& viewport) {
    const CssRect panel = panelRect(viewport);
    const double w = std::min(kButtonWidth, panel.width / 2.0 - 16.0);
    return CssRect{panel.x + panel.width / 2.0 - 8.0 - w, panel.y + panel.height - kButtonHeight - 16.0, w,
                   kButtonHeight};
}

void CatalogReturnControl::setCloseVisible(bool visible) {
    if (closeVisible_ != visible) {
        closeVisible_ = visible;
        ++revision_;
    }
}

bool CatalogReturnControl::openConfirmation() {
    if (exitProgress_) {
        return false;
    }
    if (!confirmationOpen_) {
        confirmationOpen_ = true;
        ++revision_;
    }
    return true;
}

std::uint8_t CatalogReturnControl::dismiss() {
    if (!confirmationOpen_) {
        return 0;
    }
    confirmationOpen_ = false;
    ++revision_;
    return 1;
}

std::uint8_t CatalogReturnControl::route(const os::InputEvent& event, const dom_core::ViewportState& viewport) {
    if (exitProgress_) {
        return 1;
    }
    const std::optional<std::pair<double, double>> press = pressPosition(event);
    if (confirmationOpen_) {
        if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
            if (keyPressed(*key, os::KeyCode::Enter) || keyPressed(*key, os::KeyCode::Space)) {
                return 3;
            }
            if (keyPressed(*key, os::KeyCode::Escape)) {
                return dismiss();
            }
        } else if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event)) {
            if (buttonDown(*pad, 0)) {
                return 3;
            }
            if (buttonDown(*pad, 1)) {
                return dismiss();
            }
        } else if (press) {
            if (inside(confirmRect(viewport), press->first, press->second)) {
                return 3;
            }
            if (inside(cancelRect(viewport), press->first, press->second) ||
                !inside(panelRect(viewport), press->first, press->second)) {
                return dismiss();
            }
        }
        return 1;
    }
    if (press && closeVisible_ && !pointerLockActive_ && inside(hitRect(viewport), press->first, press->second)) {
        return openConfirmation() ? 2 : 1;
    }
    return 0;
}

std::uint8_t CatalogReturnControl::activateAccessibility(CatalogReturnAccessibilityAction action) {
    if (exitProgress_) {
        return 0;
    }
    if (action == 0) {
        return openConfirmation() ? 2 : 0;
    }
    if (action == 2) {
        return confirmationOpen_ ? 3 : 0;
    }
    return dismiss();
}

bool CatalogReturnControl::hitTest(double x, double y, const dom_core::ViewportState& viewport,
                                   bool pointerLockActive) const {
    if (ownsInput()) {
        return x >= 0.0 && y >= 0.0 && x < double(viewport.width) && y < double(viewport.height);
    }
    return closeVisible_ && !pointerLockActive && inside(hitRect(viewport), x, y);
}

dom_core::ViewportState CatalogReturnControl::guestViewport(const dom_core::ViewportState& viewport,
                                                            bool shellUiRegionsDeclared) const {
    dom_core::ViewportState guest = viewport;
    if (shellUiRegionsDeclared) {
        const CssRect r = hitRect(viewport);
        guest.shellUiRegions.push_back(dom_core::ShellUiRegion{r.x, r.y, r.width, r.height});
    }
    return guest;
}

CatalogReturnAccessibilitySnapshot
CatalogReturnControl::accessibilitySnapshot(const dom_core::ViewportState& viewport) const {
    CatalogReturnAccessibilitySnapshot snapshot;
    if (closeVisible_ && !exitProgress_) {
        snapshot.close = hitRect(viewport);
    }
    if (confirmationOpen_) {
        snapshot.confirmFirst = cancelRect(viewport);
        snapshot.confirmSecond = confirmRect(viewport);
    }
    return snapshot;
}

void CatalogReturnControl::observeController(const os::StandardGamepadRecord& record) {
    const bool seen = record.kind != os::StandardGamepadRecordKind::Disconnected;
    if (seen != controllerSeen_) {
        controllerSeen_ = seen;
        ++revision_;
    }
}

bool CatalogReturnControl::beginExitProgress() {
    if (exitProgress_) {
        return false;
    }
    exitProgress_ = true;
    confirmationOpen_ = false;
    ++revision_;
    return true;
}

void CatalogReturnControl::reset() {
    if (confirmationOpen_ || exitProgress_) {
        confirmationOpen_ = false;
        exitProgress_ = false;
        ++revision_;
    }
}

void CatalogReturnControl::appendTo(game_host::ShellFragment& fragment, const dom_core::ViewportState& viewport) const {
    const CssColor dark{0.08, 0.09, 0.11, 0.88};
    if (closeVisible_ && !ownsInput() && !pointerLockActive_) {
        const CssRect r = hitRect(viewport);
        solid(fragment, r, dark, r.width / 2.0);
        label(fragment, r, "\u00d7", 24.0);
    }
    if (exitProgress_) {
        // A notice along the top edge: the game stays visible until the catalogue takes over.
        const double w = std::min(320.0, double(viewport.width));
        const CssRect notice{(double(viewport.width) - w) / 2.0, viewport.safeAreaInsets.top + kCloseMargin, w, 36.0};
        solid(fragment, notice, dark, 18.0);
        label(fragment, notice, "Returning to the game catalog\u2026", 16.0);
        return;
    }
    if (!confirmationOpen_) {
        return;
    }
    solid(fragment, CssRect{0.0, 0.0, double(viewport.width), double(viewport.height)}, CssColor{0.0, 0.0, 0.0, 0.45},
          0.0);
    const CssRect panel = panelRect(viewport);
    solid(fragment, panel, dark, 12.0);
    label(fragment, CssRect{panel.x, panel.y + 16.0, panel.width, 40.0}, "Return to the game catalog?", 18.0);
    const CssRect cancel = cancelRect(viewport);
    const CssRect confirm = confirmRect(viewport);
    solid(fragment, cancel, CssColor{0.25, 0.27, 0.32, 1.0}, 8.0);
    label(fragment, cancel, "Keep playing", 16.0);
    solid(fragment, confirm, CssColor{0.16, 0.42, 0.86, 1.0}, 8.0);
    label(fragment, confirm, "Return", 16.0);
}

GamepadSessionMenu::GamepadSessionMenu(bool catalogReturnOffered, std::shared_ptr<const ActiveInputState> activeInput)
    : offered_(catalogReturnOffered), activeInput_(std::move(activeInput)) {}

dom_core::CssRect GamepadSessionMenu::rowRect(std::size_t row, const dom_core::ViewportState& viewport) {
    const CssRect panel = panelRect(viewport);
    const double w = std::max(0.0, panel.width - 32.0);
    return CssRect{panel.x + 16.0, panel.y + 56.0 + double(row) * 44.0, w, 38.0};
}

void GamepadSessionMenu::select(std::size_t row) {
    if (row != selected_) {
        selected_ = row;
        ++revision_;
    }
}

std::uint8_t GamepadSessionMenu::close() {
    open_ = false;
    ++revision_;
    return 3;
}

std::uint8_t GamepadSessionMenu::choose() {
    if (selected_ == 0) {
        return close();
    }
    open_ = false;
    ++revision_;
    return 4;
}

std::uint8_t GamepadSessionMenu::route(const os::InputEvent& event, const dom_core::ViewportState& viewport,
                                       Clock::time_point) {
    if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event)) {
        if (pad->kind != os::StandardGamepadRecordKind::Snapshot) {
            held_.fill(false);
            owned_.fill(false);
            return 0;
        }
        std::array<bool, os::kStandardGamepadButtonCount> edge{};
        for (std::size_t b = 0; b < held_.size(); ++b) {
            const bool down = pad->buttons[b].pressed;
            edge[b] = down && !held_[b] && !owned_[b];
            held_[b] = down;
            if (!down) {
                owned_[b] = false;
            }
        }
        if (!open_) {
            if (edge[kButtonStart] && !claimed_) {
                owned_[kButtonStart] = true;
                open_ = true;
                select(0);
                ++revision_;
                return 2;
            }
            return 0;
        }
        for (std::size_t b = 0; b < edge.size(); ++b) {
            owned_[b] = owned_[b] || edge[b];
        }
        if (edge[kButtonA]) {
            return choose();
        }
        if (edge[kButtonB] || edge[kButtonStart]) {
            return close();
        }
        if (edge[kButtonUp]) {
            select(0);
        } else if (edge[kButtonDown]) {
            select(1);
        }
        return 1;
    }
    if (!open_) {
        return 0;
    }
    if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
        if (key->state == os::kKeyPressed) {
            switch (key->keyCode) {
            case os::KeyCode::Escape:
                return close();
            case os::KeyCode::Enter:
            case os::KeyCode::Space:
                return choose();
            case os::KeyCode::ArrowUp:
                select(0);
                break;
            case os::KeyCode::ArrowDown:
                select(1);
                break;
            default:
                break;
            }
        }
        return 1;
    }
    if (const std::optional<std::pair<double, double>> press = pressPosition(event)) {
        for (std::size_t row = 0; row < 2; ++row) {
            if (inside(rowRect(row, viewport), press->first, press->second)) {
                select(row);
                return choose();
            }
        }
        if (!inside(panelRect(viewport), press->first, press->second)) {
            return close();
        }
    }
    return 1;
}

std::uint8_t GamepadSessionMenu::openForControllerLoss() {
    if (open_) {
        return 1;
    }
    open_ = true;
    select(0);
    ++revision_;
    return 2;
}

void GamepadSessionMenu::interruptInput() { owned_ = held_; }

os::StandardGamepadRecord GamepadSessionMenu::gameplayRecord(const os::StandardGamepadRecord& record) const {
    os::StandardGamepadRecord out = record;
    for (std::size_t b = 0; b < owned_.size(); ++b) {
        if (owned_[b]) {
            out.buttons[b] = os::StandardGamepadButton{};
        }
    }
    return out;
}

void GamepadSessionMenu::reset() {
    open_ = false;
    claimed_ = false;
    selected_ = 0;
    held_.fill(false);
    owned_.fill(false);
    ++revision_;
}

void GamepadSessionMenu::resetOverlay() {
    if (open_) {
        open_ = false;
        ++revision_;
    }
}

void GamepadSessionMenu::setPaused(bool paused) {
    if (paused_ != paused) {
        paused_ = paused;
        ++revision_;
    }
}

void GamepadSessionMenu::appendTo(game_host::ShellFragment& fragment, const dom_core::ViewportState& viewport) const {
    if (!open_) {
        return;
    }
    solid(fragment, CssRect{0.0, 0.0, double(viewport.width), double(viewport.height)}, CssColor{0.0, 0.0, 0.0, 0.45},
          0.0);
    const CssRect panel = panelRect(viewport);
    solid(fragment, panel, CssColor{0.08, 0.09, 0.11, 0.92}, 12.0);
    label(fragment, CssRect{panel.x, panel.y + 12.0, panel.width, 36.0}, paused_ ? "Paused" : "Menu", 18.0);
    const char* rows[] = {"Resume", offered_ ? "Return to the game catalog" : "Quit"};
    for (std::size_t row = 0; row < 2; ++row) {
        const CssRect r = rowRect(row, viewport);
        solid(fragment, r, row == selected_ ? CssColor{0.16, 0.42, 0.86, 1.0} : CssColor{0.25, 0.27, 0.32, 1.0}, 8.0);
        label(fragment, r, rows[row], 16.0);
    }
}

void SessionMenuRequests::claim(game_host::GuestRealmEpoch epoch) { claimEpoch_ = epoch; }

void SessionMenuRequests::exit(game_host::GuestRealmEpoch epoch) { exitEpoch_ = epoch; }

SessionMenuRequests::Taken SessionMenuRequests::take(std::optional<game_host::GuestRealmEpoch> current,
                                                     bool exitAllowed) {
    Taken taken;
    if (!current) {
        return taken;
    }
    taken.menuClaim = claimEpoch_ == current;
    claimEpoch_.reset();
    if (exitAllowed) {
        taken.exit = exitEpoch_ == current;
        exitEpoch_.reset();
    }
    return taken;
}

void SessionMenuRequests::dispatchExit(bool catalogReturnOffered,
                                       const std::function<void(SessionEndReason)>& exitSession,
                                       const std::function<void()>& fallback) {
    if (catalogReturnOffered) {
        if (exitSession) {
            exitSession(SessionEndReason::UserExit);
        }
    } else if (fallback) {
        fallback();
    }
}

} // namespace tovarin::player_core
