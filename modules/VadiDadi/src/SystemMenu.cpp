/*
 * Runs a debug menu that sits above the running content: input events change its state, and the
 * panel is drawn from that state. Each event passes through one router, whose result says whether
 * the menu consumed it. The menu opens by a keyboard chord or by three quick three-finger taps.
 * Keys and presses it takes are remembered, so their releases are consumed too, even if the menu
 * has closed meanwhile. Hit testing and drawing share the same rectangles, and a change counter
 * rises as the state changes. A separate strip of squares can show a frame number.
 */
#include "tovarin/game_host/SystemMenu.h"

#include "os/Switches.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tovarin::game_host {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;
using dom_core::TextRunStyle;

constexpr CssColor kPanelFill{0.05, 0.06, 0.08, 0.93};
constexpr CssColor kPanelBorder{1, 1, 1, 0.16};
constexpr CssColor kTitleColour{0.62, 0.68, 0.80, 1};
constexpr CssColor kLabelColour{0.93, 0.94, 0.96, 1};
constexpr CssColor kDisabledColour{0.50, 0.52, 0.56, 1};
constexpr CssColor kDetailColour{0.56, 0.60, 0.66, 1};
constexpr CssColor kSelectionFill{1, 1, 1, 0.08};
constexpr CssColor kCheckFill{0.35, 0.82, 0.47, 1};
constexpr CssColor kCheckBorder{1, 1, 1, 0.32};

// Indexed by row, so the order has to match the cases that apply a row and those that draw its
// details.
constexpr std::array<const char*, 5> kLabels{"Show Colliders", "Performance HUD", "Show debug UX", "iPad screenshots",
                                            "Restart game"};

TextRunStyle style(double size, double weight, double lineHeight, double letterSpacing) {
    TextRunStyle s;
    s.fontSize = size;
    s.opticalSize = 0;
    s.fontWeight = weight;
    s.lineHeight = lineHeight;
    s.letterSpacing = letterSpacing;
    s.fontStretch = 100;
    s.fontStyle = 0;
    s.obliqueAngle = 0;
    s.align = 0;
    return s;
}

const TextRunStyle& titleStyle() {
    static const TextRunStyle s = style(12, 700, 16, 0.6);
    return s;
}
const TextRunStyle& labelStyle() {
    static const TextRunStyle s = style(14, 400, 18, 0);
    return s;
}
const TextRunStyle& detailStyle() {
    static const TextRunStyle s = style(11, 400, 14, 0);
    return s;
}

// The right and bottom edges are excluded, so a point on the line between two rows belongs to the
// lower one only.
bool inside(const CssRect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The keys an open menu takes; the others go on to the content. A key added here needs a case in
// activate as well, or it is consumed without effect.
bool isMenuKey(os::KeyCode key) {
    switch (key) {
    case os::KeyCode::Enter:
    case os::KeyCode::Escape:
    case os::KeyCode::Space:
    case os::KeyCode::ArrowUp:
    case os::KeyCode::ArrowDown:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isSystemMenuChord(const os::KeyboardEvent& event) {
    return event.keyCode == os::KeyCode::KeyD && event.modifiers.shift &&
           (event.modifiers.control || event.modifiers.meta);
}

SystemMenu::SystemMenu(SystemMenuOptions options)
    : performanceHudAvailable(options.performanceHudAvailable), performanceHudVisible(options.performanceHudVisible) {}

// Anchored 16 units inside the right and top safe area, up to 460 wide. Without insets, a viewport
// 800 wide gives right 784 and x 324; one 400 wide gives right 384, width 368 and x 16. The outer
// max keeps the width from going negative in a very narrow viewport.
CssRect SystemMenu::panelRect(const dom_core::ViewportState& viewport) {
    const double right = static_cast<double>(viewport.width) - 16.0 - viewport.safeAreaInsets.right;
    const double w = std::min(460.0, std::max(0.0, right - (viewport.safeAreaInsets.left + 16.0)));
    return CssRect{right - w, 16.0 + viewport.safeAreaInsets.top, w, 232.0};
}

// Rows start 38 below the panel top, under the title, and are 32 high. Row 4 spans 166 to 198,
// which leaves room for the hint drawn at 204 in a panel 232 high.
CssRect SystemMenu::rowRect(std::size_t row, const dom_core::ViewportState& viewport) {
    const CssRect panel = panelRect(viewport);
    return CssRect{panel.x + 12.0, panel.y + 38.0 + 32.0 * static_cast<double>(row), panel.width - 24.0, 32.0};
}

// Searches only the used part of the array, because releasing a key leaves old values behind the
// count.
bool SystemMenu::ownsKey(os::KeyCode key) const {
    return std::find(ownedKeys_.begin(), ownedKeys_.begin() + static_cast<std::ptrdiff_t>(ownedKeyCount_), key) !=
           ownedKeys_.begin() + static_cast<std::ptrdiff_t>(ownedKeyCount_);
}

// The family is part of the match because the mouse uses id 0, which a pointer may use as well.
bool SystemMenu::ownsPress(OwnedPress::Family family, int id) const {
    for (std::size_t i = 0; i < ownedPressCount_; ++i) {
        if (ownedPresses_[i].family == family && ownedPresses_[i].id == id) {
            return true;
        }
    }
    return false;
}

// Closes the menu and withdraws a pending restart, but the toggles and the selected row keep their
// values.
void SystemMenu::reset() {
    if (open) {
        open = false;
        ++changeCount;
    }
    restartRequested = false;
    clearInputBookkeeping();
}

// Forgets everything still held. It is needed when releases may never arrive, as after focus loss;
// otherwise a stale key or press would make the menu swallow later input.
void SystemMenu::clearInputBookkeeping() {
    chordHeld = false;
    ownedKeyCount_ = 0;
    ownedPressCount_ = 0;
    for (OwnedPress& press : ownedPresses_) {
        press = OwnedPress{};
    }
    gesture_ = Gesture{};
}

// A key already held is not stored twice, and when the array is full the key goes unrecorded.
void SystemMenu::ownKey(os::KeyCode key) {
    if (!ownsKey(key) && ownedKeyCount_ < ownedKeys_.size()) {
        ownedKeys_[ownedKeyCount_++] = key;
    }
}

bool SystemMenu::releaseKey(os::KeyCode key) {
    for (std::size_t i = 0; i < ownedKeyCount_; ++i) {
        if (ownedKeys_[i] == key) {
            // The last key fills the gap, as the order of held keys doesn't matter.
            ownedKeys_[i] = ownedKeys_[--ownedKeyCount_];
            return true;
        }
    }
    return false;
}

// Shared by keyboard and pointer input. Restart only raises a flag and closes the menu; the
// restart itself happens outside this class. An unavailable performance HUD leaves its row without
// effect.
void SystemMenu::applyRow(std::size_t row) {
    switch (row) {
    case 0:
        showColliders = !showColliders;
        break;
    case 1:
        if (performanceHudAvailable) {
            performanceHudVisible = !performanceHudVisible;
        }
        break;
    case 2:
        debugUx = !debugUx;
        break;
    case 3:
        ipadScreenshots = !ipadScreenshots;
        break;
    case 4:
        restartRequested = true;
        open = false;
        break;
    default:
        break;
    }
}

void SystemMenu::toggleSelected() { applyRow(static_cast<std::size_t>(selected)); }

void SystemMenu::activate(os::KeyCode key) {
    switch (key) {
    case os::KeyCode::Enter:
    case os::KeyCode::Space:
        toggleSelected();
        break;
    case os::KeyCode::Escape:
        open = false;
        break;
    case os::KeyCode::ArrowUp:
        // Adding 4 modulo five rows steps back by one without going below zero: 3 becomes 2, and 0
        // wraps to 4.
        selected = (selected + 4) % kRows;
        break;
    case os::KeyCode::ArrowDown:
        selected = (selected + 1) % kRows;
        break;
    default:
        return;
    }
    // Reached only by keys handled above, since the default case returns first.
    ++changeCount;
}

// Returns true when the menu consumed the key. The chord is tested first, so it works whether the
// menu is open or closed.
bool SystemMenu::routeKey(const os::KeyboardEvent& event) {
    const bool down = event.state == os::kKeyPressed;
    const bool up = event.state == os::kKeyReleased;
    if (isSystemMenuChord(event)) {
        // Only the first press toggles. Auto-repeat would otherwise flicker the menu open and shut
        // while the keys are held.
        if (down && !event.repeated) {
            open = !open;
            ++changeCount;
            chordHeld = true;
            selected = 0;
            return true;
        }
        // A repeat is swallowed only if the menu also took the first press.
        if (down) {
            return chordHeld;
        }
        if (chordHeld) {
            chordHeld = false;
            return true;
        }
        return false;
    }
    // Shift or Ctrl is often let go before D, and then the event no longer matches the chord. The
    // held flag still marks this D as the menu's, so its repeats and release don't reach the
    // content.
    if (event.keyCode == os::KeyCode::KeyD && chordHeld) {
        if (up) {
            chordHeld = false;
        }
        return true;
    }
    if (down) {
        if (event.repeated) {
            if (!ownsKey(event.keyCode)) {
                return false;
            }
            // Only the arrows act on repeat. Holding Enter or Space is consumed but doesn't keep
            // flipping a toggle.
            if (open && (event.keyCode == os::KeyCode::ArrowUp || event.keyCode == os::KeyCode::ArrowDown)) {
                activate(event.keyCode);
            }
            return true;
        }
        if (!open || !isMenuKey(event.keyCode)) {
            return false;
        }
        // Recorded before acting, because Escape or the restart row closes the menu at once and
        // the release that follows must still be consumed.
        ownKey(event.keyCode);
        activate(event.keyCode);
        return true;
    }
    if (up) {
        // A key that went down before the menu opened was never recorded, so its release goes to
        // the content that saw the press.
        return releaseKey(event.keyCode);
    }
    return false;
}

// Handles mouse and pointer buttons alike; the family and id tell the sources apart. Rows react on
// press, and the release is only matched against the recorded presses.
bool SystemMenu::routePress(OwnedPress::Family family, bool pressed, bool released, os::MouseButton button, int id,
                            double x, double y, const dom_core::ViewportState& viewport) {
    if (pressed) {
        if (!open || button != os::MouseButton::Left) {
            return false;
        }
        const CssRect panel = panelRect(viewport);
        // A press outside closes the menu but isn't consumed, so the same press also reaches the
        // content below.
        if (!inside(panel, x, y)) {
            open = false;
            ++changeCount;
            return false;
        }
        if (ownedPressCount_ >= ownedPresses_.size()) {
            return false;
        }
        // Any press inside the panel is owned, including one on the title or the hint, where the
        // loop below finds no row.
        ownedPresses_[ownedPressCount_++] = OwnedPress{family, 0, id};
        for (std::size_t row = 0; row < kRows; ++row) {
            if (inside(rowRect(row, viewport), x, y)) {
                applyRow(row);
                selected = row;
                break;
            }
        }
        ++changeCount;
        return true;
    }
    if (released) {
        for (std::size_t i = 0; i < ownedPressCount_; ++i) {
            const OwnedPress& press = ownedPresses_[i];
            if (press.family == family && press.button == static_cast<std::int32_t>(button) && press.id == id) {
                // The last entry moves into the gap and its old slot is cleared.
                ownedPresses_[i] = ownedPresses_[--ownedPressCount_];
                ownedPresses_[ownedPressCount_] = OwnedPress{};
                return true;
            }
        }
        return false;
    }
    return false;
}

// Recognises the opening gesture. One tap runs from the first finger down to the last finger up,
// and its fingers need not land at the same moment. Touches are only observed here; whether an
// event is consumed was decided by the press handling.
void SystemMenu::trackTouchForGesture(const os::PointerButtonEvent& event) {
    Gesture& g = gesture_;
    const double now = event.identity.timestamp;
    const std::uint64_t window = event.identity.window;
    const auto activeEnd = g.active.begin() + static_cast<std::ptrdiff_t>(g.activeCount);
    if (event.state == os::kPointerButtonPressed) {
        if (g.activeCount == 0) {
            // Checked as a new tap begins. If the last one ended at 1000 ms, a touch at 1500
            // continues the series and one at 1501 starts over. A different window or a clock that
            // ran backwards starts over as well.
            if (g.tapCount > 0 && (now < g.lastTapMs || now - g.lastTapMs > 500.0 || window != g.window)) {
                g.tapCount = 0;
            }
            g.startMs = now;
            g.window = window;
            // Touches that begin while the menu is open can't count towards opening it.
            g.invalid = open;
            g.maxSimultaneous = 0;
            g.touchDowns = 0;
        } else if (window != g.window) {
            g.invalid = true;
        }
        // A finger reported down twice, or more fingers than the array holds, spoils the whole
        // tap. It is judged only when the fingers have lifted.
        if (std::find(g.active.begin(), activeEnd, event.pointerId) != activeEnd || g.activeCount >= g.active.size()) {
            g.invalid = true;
            return;
        }
        g.active[g.activeCount++] = event.pointerId;
        ++g.touchDowns;
        g.maxSimultaneous = std::max(g.maxSimultaneous, g.activeCount);
        return;
    }
    if (event.state != os::kPointerButtonReleased && event.state != os::kPointerButtonCancelled) {
        return;
    }
    if (g.activeCount == 0) {
        return;
    }
    if (window != g.window) {
        g.invalid = true;
        return;
    }
    const auto found = std::find(g.active.begin(), activeEnd, event.pointerId);
    // Swap removal again; the order of active fingers has no meaning.
    if (found != activeEnd) {
        *found = g.active[g.activeCount - 1];
        --g.activeCount;
    }
    if (event.state == os::kPointerButtonCancelled) {
        g.invalid = true;
    }
    // The tap is judged once the last finger is up.
    if (g.activeCount != 0) {
        return;
    }
    // Needs exactly three finger downs within 400 ms from first down to last up: 100 to 500
    // passes, 100 to 501 fails. The menu is checked again because the chord may have opened it
    // during the tap.
    const bool valid = !g.invalid && !open && g.touchDowns == 3 && g.maxSimultaneous <= 3 && now >= g.startMs &&
                       now - g.startMs <= 400.0;
    if (!valid) {
        // One bad tap discards the good ones before it, so the three must follow each other
        // directly.
        g.tapCount = 0;
        return;
    }
    g.lastTapMs = now;
    // The count holds earlier good taps, so 2 means that this is the third.
    if (g.tapCount == 2) {
        open = true;
        selected = 0;
        ++changeCount;
        g.tapCount = 0;
    } else {
        ++g.tapCount;
    }
}

// Dispatches by event type and returns true when the content should not get the event.
bool SystemMenu::route(const os::InputEvent& event, const dom_core::ViewportState& viewport) {
    using Family = OwnedPress::Family;
    return std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, os::MouseMoveEvent>) {
                // Moves are consumed only while a press owned by the menu is held, so hovering
                // still reaches the content.
                return ownsPress(Family::Mouse, 0);
            } else if constexpr (std::is_same_v<T, os::MouseButtonEvent>) {
                // A double click counts as a press, so fast clicking on a row toggles it each
                // time.
                return routePress(Family::Mouse, e.state == os::kMouseButtonPressed || e.state == os::kMouseButtonDoubleClick,
                                  e.state == os::kMouseButtonReleased, e.button, 0, e.x, e.y, viewport);
            } else if constexpr (std::is_same_v<T, os::PointerButtonEvent>) {
                // Runs before the gesture tracking. A touch outside the panel has then already
                // closed the menu and can itself begin a new tap.
                const bool consumed = routePress(Family::Pointer, e.state == os::kPointerButtonPressed,
                                                 e.state == os::kPointerButtonReleased ||
                                                     e.state == os::kPointerButtonCancelled,
                                                 e.button, e.pointerId, e.x, e.y, viewport);
                if (e.pointerType == os::kPointerTypeTouch) {
                    trackTouchForGesture(e);
                }
                return consumed;
            } else if constexpr (std::is_same_v<T, os::PointerMoveEvent>) {
                return ownsPress(Family::Pointer, e.pointerId);
            } else if constexpr (std::is_same_v<T, os::KeyboardEvent>) {
                return routeKey(e);
            } else if constexpr (std::is_same_v<T, os::InputFocusEvent>) {
                if (!e.focused) {
                    // Releases may go to another window from here on. The menu stays open and the
                    // event is passed on.
                    clearInputBookkeeping();
                }
                return false;
            } else {
                return false;
            }
        },
        event);
}

// Draws back to front: panel, border and title, then each row with its highlight below the
// checkbox and text. The collider row shows the reported status and not the toggle, so it can
// differ from what was asked for.
void SystemMenu::appendTo(ShellFragment& fragment, const dom_core::ViewportState& viewport,
                          const SystemMenuStatus& status) const {
    if (!open) {
        return;
    }
    const CssRect panel = panelRect(viewport);
    const Painter painter{&fragment, panel};
    painter.solid(panel, kPanelFill, 10);
    painter.border(panel, kPanelBorder, 10, 1);
    painter.text(panel.x + 12, panel.y + 12, "ENGINE DEBUG", titleStyle(), kTitleColour);
    for (std::size_t row = 0; row < kRows; ++row) {
        const CssRect r = rowRect(row, viewport);
        bool checked = false;
        CssColor labelColour = kLabelColour;
        std::string detail;
        switch (row) {
        case 0:
            // The tests run in order and the first match wins, so a failure hides a waiting state,
            // and counts appear only when neither applies.
            checked = status.colliderOverlay == SystemMenuStatus::Collider::On;
            if (status.colliderOverlay == SystemMenuStatus::Collider::Unavailable) {
                labelColour = kDisabledColour;
                detail = "unavailable";
            } else if (status.colliderOverlay == SystemMenuStatus::Collider::Off) {
                detail = "off";
            } else if (status.colliderFailed) {
                detail = "failed";
            } else if (status.colliderWaiting) {
                detail = "waiting";
            } else {
                detail = std::to_string(status.colliderBodies) + " bodies, " +
                         std::to_string(status.colliderCharacters) + " characters";
                if (status.colliderTruncated) {
                    detail += " (truncated)";
                }
            }
            break;
        case 1:
            checked = performanceHudEffective();
            if (!performanceHudAvailable) {
                labelColour = kDisabledColour;
                detail = "unavailable";
            } else {
                detail = performanceHudVisible ? "on" : "off";
            }
            break;
        case 2:
            checked = debugUx;
            detail = debugUx ? "on" : "off";
            break;
        case 3:
            checked = ipadScreenshots;
            detail = ipadScreenshots ? "on" : "off";
            break;
        default:
            detail = "replays the entry from zero";
            break;
        }
        if (selected == row) {
            painter.solid(r, kSelectionFill, 6);
        }
        // A box of 14 in a row of 32 leaves 9 above and below.
        const CssRect box{r.x + 6, r.y + 9, 14, 14};
        if (checked) {
            painter.solid(box, kCheckFill, 4);
        }
        painter.border(box, kCheckBorder, 4, 1);
        const std::string label = kLabels[row];
        const double labelX = box.x + 24;
        // Centres the line in the row: (32 - 18) / 2 = 7 down for labels, and 9 for the smaller
        // detail text.
        painter.text(labelX, r.y + (32 - labelStyle().lineHeight) / 2, label, labelStyle(), labelColour);
        // Estimates the label width at 0.6 of the font size per character, without measuring.
        // "Performance HUD" has 15 characters, so 126 units.
        const double labelEnd = labelX + static_cast<double>(label.size()) * labelStyle().fontSize * 0.6;
        // Details line up 276 from the row's right edge unless the label reaches too far. In a
        // full-width panel that is 160 from the row start, but "Performance HUD" ends at 156, so
        // its detail moves to 168.
        const double detailX = std::max(labelEnd + 12, r.x + r.width - 276);
        painter.text(detailX, r.y + (32 - detailStyle().lineHeight) / 2, detail, detailStyle(), kDetailColour);
    }
    painter.text(panel.x + 12, panel.y + 204, "Enter toggles - Cmd/Ctrl+Shift+D closes", detailStyle(), kDetailColour);
}

// ---- shell items ----

void Painter::solid(const CssRect& rect, const CssColor& colour, double radius) const {
    dom_core::DisplayItem item;
    item.kind = dom_core::DisplayItemKind::Solid;
    item.bounds = rect;
    item.clip = clip;
    item.radii.horizontal = {radius, radius, radius, radius};
    item.primaryColor = colour;
    fragment->append(std::move(item));
}

void Painter::border(const CssRect& rect, const CssColor& colour, double radius, double) const {
    dom_core::DisplayItem item;
    item.kind = dom_core::DisplayItemKind::Border;
    item.bounds = rect;
    item.clip = clip;
    item.radii.horizontal = {radius, radius, radius, radius};
    item.primaryColor = colour;
    item.borderWidths = {1, 1, 1, 1};
    fragment->append(std::move(item));
}

void Painter::text(double x, double y, std::string text, const TextRunStyle& style, const CssColor& colour) const {
    dom_core::DisplayItem item;
    item.kind = dom_core::DisplayItemKind::Text;
    // As wide as the widest panel; the clip cuts off what passes the edge of a narrower one.
    item.bounds = CssRect{x, y, 460, style.lineHeight};
    item.clip = clip;
    item.primaryColor = colour;
    item.textStyle = style;
    item.text = std::move(text);
    fragment->append(std::move(item));
}

// Off when the switch is unset, empty or "0", and on for other text. It is read once per process.
bool presentBeaconEnabled() {
    static const bool enabled = [] {
        const char* value = ::os::readSwitch("TOVARIN_PRESENT_BEACON");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return enabled;
}

// Draws the number as 14 squares of 24 units along the top left. The first and last are always
// white and frame the strip; the 12 between hold the low bits, lowest on the left. Sequence 5
// lights squares 1 and 3. Higher bits are dropped, so 4101 looks the same as 5.
void appendPresentBeacon(ShellFragment& fragment, std::uint64_t sequence, double width, double height) {
    for (int k = 0; k < 14; ++k) {
        const bool white = k == 0 || k == 13 || ((sequence >> (k - 1)) & 1u) != 0;
        dom_core::DisplayItem item;
        item.kind = dom_core::DisplayItemKind::Solid;
        item.bounds = CssRect{24.0 * k, 0, 24, 24};
        item.clip = CssRect{0, 0, width, height};
        // Zero bits are painted black instead of being skipped, so content behind the strip can't
        // be read as a set bit.
        item.primaryColor = white ? CssColor{1, 1, 1, 1} : CssColor{0, 0, 0, 1};
        fragment.append(std::move(item));
    }
}

} // namespace tovarin::game_host
