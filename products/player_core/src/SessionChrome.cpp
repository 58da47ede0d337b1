/*
 * Provides on-screen touch controls that act as a keyboard: a stick, up to four buttons and an
 * optional pause button. Touch events enter through route, which ties each finger to one control
 * and emits key presses and releases through pressKey. Layout is computed on demand from the
 * viewport and settings, so hit testing, reported regions and drawing share the same circles. In
 * held_ the first four flags are the stick directions and the rest the buttons. Changes of state
 * that affect the picture raise revision_.
 */
#include "tovarin/player_core/SessionChrome.h"

#include "tovarin/player_core/ActiveInputState.h"

#include "os/AtomicFile.h"
#include "os/InputClock.h"
#include "os/WebKeyCodes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

namespace tovarin::player_core {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;

// With a radius of half the side, a square becomes a disc, which is how the round controls are
// drawn.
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
    // Centres the line box vertically: size 20 gives a line height of 25, so in a box 65 high the
    // text starts 20 below the top.
    item.bounds = CssRect{rect.x, rect.y + (rect.height - style.lineHeight) / 2.0, rect.width, style.lineHeight};
    item.clip = rect;
    item.primaryColor = CssColor{1.0, 1.0, 1.0, 1.0};
    item.textStyle = style;
    item.text = std::move(text);
    fragment.append(std::move(item));
}

} // namespace

} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

constexpr double kControlMargin = 24.0;
constexpr double kPauseSize = 44.0;
// The stick presses no key near its centre; beyond, a direction holds within 67.5° of its axis.
constexpr double kStickDeadZone = 0.3;
constexpr double kDiagonalShare = 0.38; // sin 22.5°

// Reads "#rrggbb" into channels from 0 to 1 and adds the given alpha: "#FF8000" gives 1.0, about
// 0.502 and 0.0. A wrong length, a missing '#' or a bad digit gives white.
CssColor accentColour(const std::string& hex, double alpha) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    double channels[3] = {1.0, 1.0, 1.0};
    if (hex.size() == 7 && hex[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            const int hi = digit(hex[1 + 2 * i]);
            const int lo = digit(hex[2 + 2 * i]);
            if (hi < 0 || lo < 0) return CssColor{1.0, 1.0, 1.0, alpha};
            channels[i] = double(hi * 16 + lo) / 255.0;
        }
    }
    return CssColor{channels[0], channels[1], channels[2], alpha};
}

// The key code whose web code is `code`; None for a code no key code gives.
os::KeyCode keyCodeFromWebCode(const std::string& code) {
    // A linear search that takes the first match among the values 1 to 255.
    for (int value = 1; value < 256; ++value) {
        const auto key = static_cast<os::KeyCode>(value);
        if (os::webKeyboardCode(key) == code) return key;
    }
    return os::KeyCode::None;
}

bool insideCircle(const TouchControls::Circle& c, double x, double y, double scale) {
    const double dx = x - c.x;
    const double dy = y - c.y;
    // Compares squares to avoid a square root, so the scale is squared as well.
    return dx * dx + dy * dy <= c.radius * c.radius * scale * scale;
}

struct TouchSample {
    std::int32_t pointerId = 0;
    double x = 0.0;
    double y = 0.0;
    int phase = 0; // 0 move, 1 down, 2 up or cancelled
};

std::optional<TouchSample> touchSample(const os::InputEvent& event) {
    if (const auto* button = std::get_if<os::PointerButtonEvent>(&event)) {
        if (button->pointerType != os::kPointerTypeTouch) return std::nullopt;
        // Any state other than pressed ends the touch, so a cancelled finger cannot leave a key
        // held.
        return TouchSample{button->pointerId, double(button->x), double(button->y),
                           button->state == os::kPointerButtonPressed ? 1 : 2};
    }
    if (const auto* move = std::get_if<os::PointerMoveEvent>(&event)) {
        if (move->pointerType != os::kPointerTypeTouch) return std::nullopt;
        return TouchSample{move->pointerId, double(move->x), double(move->y), 0};
    }
    return std::nullopt;
}

} // namespace

TouchControls::TouchControls(const bundle_loader::TouchControls& declaration, bool& shown,
                             std::function<void()>& shownChanged)
    : declaration_(declaration), shown_(shown), shownChanged_(shownChanged),
      held_(4 + std::min<std::size_t>(declaration.buttons.size(), 4), false) {
    // Trims the copied declaration to the buttons held_ has flags for. Six declared buttons give
    // eight flags and keep four buttons; two give six flags. Indexing buttons with key - 4 depends
    // on this match.
    declaration_.buttons.resize(held_.size() - 4);
}

void TouchControls::setSettings(TouchControlSettings settings) {
    // Normalised before comparing, so settings that differ only in ways normalisation removes do
    // not cause a redraw.
    settings = normalizedTouchControlSettings(settings);
    if (settings == settings_) return;
    settings_ = settings;
    ++revision_;
}

void TouchControls::setViewport(dom_core::ViewportState viewport) {
    if (viewport == viewport_) return;
    viewport_ = std::move(viewport);
    ++revision_;
}

void TouchControls::enablePauseControl() {
    if (pauseEnabled_) return;
    pauseEnabled_ = true;
    ++revision_;
}

// Returns the key releases that the caller has to deliver; dropping them would leave keys held in
// the game. Setting the current state again does nothing and returns an empty list.
std::vector<os::KeyboardEvent> TouchControls::setActive(bool active) {
    std::vector<os::KeyboardEvent> releases;
    if (active == active_) return releases;
    active_ = active;
    ++revision_;
    if (!active) {
        // Goes over every key, but pressKey emits an event only for those still held.
        for (std::size_t key = 0; key < held_.size(); ++key) pressKey(key, false, releases);
        contacts_.clear();
        knobX_ = knobY_ = 0.0;
        pauseRequested_ = false;
    }
    // Updated before the callback runs, so the callback sees the new value.
    shown_ = active;
    if (shownChanged_) shownChanged_();
    return releases;
}

TouchControls::Circle TouchControls::stickCircle() const {
    const double w = double(viewport_.width);
    const double h = double(viewport_.height);
    // Small, medium and large controls.
    static constexpr double kSizeScale[] = {0.85, 1.0, 1.2};
    // The clamp comes before the size factor, so the final radius lies between 34 and 132. In a
    // 1280 by 720 viewport, 720 * 0.14 gives 100.8 at medium size. The index is clamped to stay
    // inside the table.
    const double radius = std::clamp(std::min(w, h) * 0.14, 40.0, 110.0) * kSizeScale[std::clamp(settings_.size, 0, 2)];
    const double inset = kControlMargin + radius;
    // The anchor is a percentage of the viewport height and moves the stick up from its bottom
    // corner.
    const double lift = h * declaration_.stickAnchor / 100.0;
    const double x = settings_.leftHanded ? w - viewport_.safeAreaInsets.right - inset
                                          : viewport_.safeAreaInsets.left + inset;
    return Circle{x, h - viewport_.safeAreaInsets.bottom - inset - lift, radius};
}

TouchControls::Circle TouchControls::buttonCircle(std::size_t index) const {
    const Circle stick = stickCircle();
    const double radius = stick.radius * 0.5;
    const double w = double(viewport_.width);
    const double h = double(viewport_.height);
    // Two rows of two from the bottom corner opposite the stick.
    const double column = double(index % 2);
    const double row = double(index / 2);
    // With a button radius of 50.4, column 0 is centred 74.4 from the safe edge and column 1 at
    // 191.2. The centres are one diameter plus 16 apart, as they are between rows.
    const double fromEdge = kControlMargin + radius + column * (2.0 * radius + 16.0);
    const double lift = h * declaration_.buttonsAnchor / 100.0;
    const double x = settings_.leftHanded ? viewport_.safeAreaInsets.left + fromEdge
                                          : w - viewport_.safeAreaInsets.right - fromEdge;
    const double y = h - viewport_.safeAreaInsets.bottom - kControlMargin - radius - lift - row * (2.0 * radius + 16.0);
    return Circle{x, y, radius};
}

CssRect TouchControls::pauseRect() const {
    return CssRect{(double(viewport_.width) - kPauseSize) / 2.0, viewport_.safeAreaInsets.top + 12.0, kPauseSize,
                   kPauseSize};
}

std::vector<dom_core::ShellUiRegion> TouchControls::regions() const {
    std::vector<dom_core::ShellUiRegion> out;
    if (!active_) return out;
    const auto add = [&](const Circle& c) {
        // Regions are rectangles, so each covers the square around its circle, including corners
        // where route would not accept a touch.
        out.push_back(dom_core::ShellUiRegion{c.x - c.radius, c.y - c.radius, 2.0 * c.radius, 2.0 * c.radius});
    };
    add(stickCircle());
    for (std::size_t i = 0; i + 4 < held_.size(); ++i) add(buttonCircle(i));
    if (pauseEnabled_) {
        const CssRect r = pauseRect();
        out.push_back(dom_core::ShellUiRegion{r.x, r.y, r.width, r.height});
    }
    return out;
}

// After construction, held_ changes only here. A request for the state a key already has is
// ignored, so presses and releases alternate for each key and callers may repeat themselves
// freely.
void TouchControls::pressKey(std::size_t key, bool down, std::vector<os::KeyboardEvent>& out) {
    if (key >= held_.size() || held_[key] == down) return;
    held_[key] = down;
    const bundle_loader::TouchKey& declared = key < 4 ? declaration_.stick[key] : declaration_.buttons[key - 4];
    os::KeyboardEvent event;
    event.state = down ? os::kKeyPressed : os::kKeyReleased;
    event.code = declared.code;
    event.key = declared.key.empty() ? std::string("Unidentified") : declared.key;
    event.keyCode = keyCodeFromWebCode(declared.code);
    event.identity.timestamp = os::nativeInputTimestampMilliseconds();
    out.push_back(std::move(event));
    ++revision_;
}

// Sets the four direction keys and the knob from the finger's position. With a radius of 100 and a
// finger 60 right and 60 above the centre, both shares are about 0.71, so up and right are held
// together.
void TouchControls::aimStick(double x, double y, std::vector<os::KeyboardEvent>& out) {
    const Circle stick = stickCircle();
    double dx = x - stick.x;
    double dy = y - stick.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // The second test prevents a division by zero when the finger is exactly at the centre.
    const bool live = distance >= stick.radius * kStickDeadZone && distance > 0.0;
    const double nx = live ? dx / distance : 0.0;
    const double ny = live ? dy / distance : 0.0;
    // Up, down, left, right, as the declaration orders them.
    pressKey(0, live && ny < -kDiagonalShare, out);
    // All four directions are set on each call, so turning the stick or returning to its centre
    // also releases the old keys.
    pressKey(1, live && ny > kDiagonalShare, out);
    pressKey(2, live && nx < -kDiagonalShare, out);
    pressKey(3, live && nx > kDiagonalShare, out);
    // Keeps the knob on the rim without changing its direction: with a radius of 100, an offset of
    // 300 and 400 becomes 60 and 80.
    if (distance > stick.radius && distance > 0.0) {
        dx *= stick.radius / distance;
        dy *= stick.radius / distance;
    }
    if (dx != knobX_ || dy != knobY_) {
        knobX_ = dx;
        knobY_ = dy;
        ++revision_;
    }
}

void TouchControls::releaseContact(std::size_t index, std::vector<os::KeyboardEvent>& out) {
    // A copy, because the erase below would invalidate a reference into the vector.
    const Contact contact = contacts_[index];
    contacts_.erase(contacts_.begin() + std::ptrdiff_t(index));
    // Control 0 is the stick, positive numbers are buttons counted from 1, and -1 is the pause
    // button, which has no key to release.
    if (contact.control == 0) {
        for (std::size_t key = 0; key < 4; ++key) pressKey(key, false, out);
        knobX_ = knobY_ = 0.0;
        ++revision_;
    } else if (contact.control > 0) {
        pressKey(4 + std::size_t(contact.control - 1), false, out);
    }
}

// Returns true when the controls took the event. Key events are appended to keyEvents, not sent,
// and anything but touch is left to the caller.
bool TouchControls::route(const os::InputEvent& event, std::vector<os::KeyboardEvent>& keyEvents, Clock::time_point) {
    if (!active_) return false;
    const std::optional<TouchSample> touch = touchSample(event);
    if (!touch) return false;
    const auto owned = std::find_if(contacts_.begin(), contacts_.end(),
                                    [&](const Contact& c) { return c.pointerId == touch->pointerId; });
    // A finger stays with the control it first touched. A button remains pressed while the finger
    // slides off it, and the stick follows a finger beyond its rim.
    if (owned != contacts_.end()) {
        const std::size_t index = std::size_t(owned - contacts_.begin());
        if (touch->phase == 2) {
            releaseContact(index, keyEvents);
        } else if (owned->control == 0) {
            aimStick(touch->x, touch->y, keyEvents);
        }
        return true;
    }
    // Only a press can claim a control; moves and releases of fingers that began elsewhere pass
    // through.
    if (touch->phase != 1) return false;
    // A new contact: the pause button, the stick (with some slack around it), then the buttons.
    const CssRect pause = pauseRect();
    if (pauseEnabled_ && touch->x >= pause.x && touch->y >= pause.y && touch->x < pause.x + pause.width &&
        touch->y < pause.y + pause.height) {
        contacts_.push_back(Contact{touch->pointerId, -1});
        pauseRequested_ = true;
        return true;
    }
    // One finger at a time drives the stick; otherwise two would keep overwriting each other's
    // direction.
    const bool stickFree = std::none_of(contacts_.begin(), contacts_.end(), [](const Contact& c) { return c.control == 0; });
    if (stickFree && insideCircle(stickCircle(), touch->x, touch->y, 1.25)) {
        contacts_.push_back(Contact{touch->pointerId, 0});
        aimStick(touch->x, touch->y, keyEvents);
        return true;
    }
    for (std::size_t i = 0; i + 4 < held_.size(); ++i) {
        // A held button is not claimed again, because lifting either of two fingers would release
        // the key under the other.
        if (held_[4 + i] || !insideCircle(buttonCircle(i), touch->x, touch->y, 1.0)) continue;
        contacts_.push_back(Contact{touch->pointerId, int(i) + 1});
        // The key index is the button index plus the four stick directions.
        pressKey(4 + i, true, keyEvents);
        return true;
    }
    return false;
}

void TouchControls::appendTo(game_host::ShellFragment& fragment) const {
    if (!active_) return;
    const double alpha = settings_.opacity;
    const CssColor base = accentColour(declaration_.accent, 0.25 * alpha);
    const CssColor strong = accentColour(declaration_.accent, 0.7 * alpha);
    const auto disc = [&](const Circle& c, const CssColor& colour) {
        solid(fragment, CssRect{c.x - c.radius, c.y - c.radius, 2.0 * c.radius, 2.0 * c.radius}, colour, c.radius);
    };
    const Circle stick = stickCircle();
    disc(stick, base);
    disc(Circle{stick.x + knobX_, stick.y + knobY_, stick.radius * 0.45}, strong);
    for (std::size_t i = 0; i + 4 < held_.size(); ++i) {
        const Circle button = buttonCircle(i);
        // A held button is drawn in the stronger shade, so pressKey has to raise the revision on
        // each change.
        disc(button, held_[4 + i] ? strong : base);
        label(fragment, CssRect{button.x - button.radius, button.y - button.radius, 2.0 * button.radius, 2.0 * button.radius},
              declaration_.buttons[i].label, std::max(12.0, button.radius * 0.6));
    }
    if (pauseEnabled_) {
        const CssRect r = pauseRect();
        solid(fragment, r, base, r.width / 2.0);
        const CssColor bar = accentColour(declaration_.accent, 0.9 * alpha);
        // The two pause bars span 14 to 20 and 24 to 30 of the 44 wide button, leaving 14 free on
        // both sides and 12 above and below.
        solid(fragment, CssRect{r.x + 14.0, r.y + 12.0, 6.0, 20.0}, bar, 1.0);
        solid(fragment, CssRect{r.x + 24.0, r.y + 12.0, 6.0, 20.0}, bar, 1.0);
    }
}

} // namespace tovarin::player_core
