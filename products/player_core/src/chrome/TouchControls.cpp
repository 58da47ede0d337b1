/*
 * Turns touches on an on-screen stick, up to four keys and an optional pause button into keyboard
 * events, and paints those controls into a shell fragment. route() takes the input events and
 * passes touches to routeTouch(), which records in owners_ what each pointer holds. A change of
 * hold follows one pattern: take heldCodes(), alter the state, then let edges() emit the
 * difference. Positions are computed on demand from viewport, settings and declaration, so hit
 * tests, regions() and painting agree. Visible changes raise revision_, and advance() must be
 * called as time passes for the fades and press animations to run.
 */
#include "tovarin/player_core/TouchControls.h"

#include "tovarin/player_core/TouchReducedMotion.h"

#include "os/InputClock.h"
#include "os/StandardGamepad.h"
#include "os/WebKeyCodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovarin::player_core {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;

// Lengths at scale 1; users multiply them by scale().
constexpr double kStickRadius = 66.0;
constexpr double kKeyArc = 128.0;
constexpr double kKeyHitDiameter = 88.0;

// NaN gives 0.
double positive(double v) { return v > 0.0 ? v : 0.0; }

double sizeFactor(std::int32_t size) {
    switch (size) {
    case 0: return 0.85;
    case 2: return 1.2;
    default: return 1.0;
    }
}

// The stick keys (up, down, left, right) each sector holds.
constexpr std::array<std::array<bool, 4>, 8> kSectorKeys{{
    {false, false, false, true}, // right
    {false, true, false, true},  // down and right
    {false, true, false, false}, // down
    {false, true, true, false},  // down and left
    {false, false, true, false}, // left
    {true, false, true, false},  // up and left
    {true, false, false, false}, // up
    {true, false, false, true},  // up and right
}};

// Sectors are 45 degrees wide and numbered as the rows of kSectorKeys. With y growing downwards a
// positive angle points down. The double modulo lifts negative results: straight up is -pi/2, so k
// is -2, and -2 + 8 gives 6, the "up" row.
std::int32_t nearestSector(double angle) {
    const double k = std::round(angle / (std::numbers::pi / 4.0));
    return static_cast<std::int32_t>((static_cast<long long>(k) % 8 + 8) % 8);
}

double milliseconds(TouchControls::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void append(game_host::ShellFragment& fragment, DisplayItem item) { (void)fragment.append(std::move(item)); }

void setRadii(DisplayItem& item, double r) { item.radii.horizontal = {r, r, r, r}; }

// A disc: translucent fill, a one-pixel dark outline just outside it and a rim of the ring colour
// just inside. Kept here: the other chrome draws its round shapes differently.
void paintDisc(game_host::ShellFragment& fragment, CssRect rect, CssColor ringColor, double fillAlpha, double opacity,
               bool lightFill) {
    const double w = rect.width;
    DisplayItem fill;
    fill.kind = DisplayItemKind::Solid;
    fill.bounds = fill.clip = rect;
    setRadii(fill, w / 2.0);
    fill.primaryColor = lightFill ? CssColor{1.0, 1.0, 1.0, fillAlpha} : CssColor{0.0, 0.0, 0.0, fillAlpha};
    fill.opacity = opacity;
    append(fragment, std::move(fill));

    const double cx = rect.x + w * 0.5;
    // The width stands in for the height too, so rect has to be a square.
    const double cy = rect.y + w * 0.5;
    const double half = w * 0.5 + 1.0;
    DisplayItem outline;
    outline.kind = DisplayItemKind::Border;
    outline.bounds = outline.clip = CssRect{cx - half, cy - half, 2.0 * half, 2.0 * half};
    setRadii(outline, w / 2.0 + 1.0);
    outline.primaryColor = CssColor{0.0, 0.0, 0.0, 0.3};
    outline.borderWidths = {1.0, 1.0, 1.0, 1.0};
    outline.opacity = opacity;
    append(fragment, std::move(outline));

    DisplayItem rim;
    rim.kind = DisplayItemKind::Border;
    rim.bounds = rim.clip = rect;
    setRadii(rim, w / 2.0);
    ringColor.a *= 0.55;
    rim.primaryColor = ringColor;
    rim.borderWidths = {2.0, 2.0, 2.0, 2.0};
    rim.opacity = opacity;
    append(fragment, std::move(rim));
}

// "#RRGGBB"; the manifest reader admits no other form.
CssColor accentColor(const std::string& text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Malformed text falls back to opaque white. A valid "#FF8000" gives 1.0, 128/255 (about
    // 0.502) and 0.0.
    if (text.size() != 7 || text[0] != '#') return CssColor{1.0, 1.0, 1.0, 1.0};
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = digit(text[1 + 2 * i]);
        const int lo = digit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return CssColor{1.0, 1.0, 1.0, 1.0};
        channels[i] = double(hi * 16 + lo) / 255.0;
    }
    return CssColor{channels[0], channels[1], channels[2], 1.0};
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once. The label width in appendTo() rests on this.
std::size_t codePoints(const std::string& text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

TouchControls::TouchControls(bundle_loader::TouchControls declaration, bool startShown,
                             std::function<void()> onKeyPressed)
    : declaration_(std::move(declaration)), onKeyPressed_(std::move(onKeyPressed)), shown_(startShown),
      lastTouchAt_(Clock::now()) {
    // The manifest reader admits at most four keys; more could not be drawn or held.
    if (declaration_.buttons.size() > 4) declaration_.buttons.resize(4);
    reducedMotion_ = systemTouchReducedMotion();
    if (reducedMotion_) ++revision_;
}

void TouchControls::setSettings(TouchControlSettings value) {
    // Normalising before the comparison means a value that clamps to the present one, such as size
    // 7 when size 2 is set, causes no redraw.
    value = normalizedTouchControlSettings(value);
    if (value == settings_) return;
    settings_ = value;
    ++revision_;
}

void TouchControls::setReducedMotion(bool reduced) {
    if (reduced == reducedMotion_) return;
    reducedMotion_ = reduced;
    ++revision_;
}

void TouchControls::enablePauseControl() {
    pauseEnabled_ = true;
    ++revision_;
}

void TouchControls::setViewport(dom_core::ViewportState viewport) {
    // Defaulted equality compares doubles with ==, so a NaN always differs.
    if (viewport == viewport_) return;
    viewport_ = std::move(viewport);
    ++revision_;
}

// Going inactive lets go of everything held. The caller has to deliver the returned events, or the
// receiver goes on seeing those keys as down.
std::vector<os::KeyboardEvent> TouchControls::setActive(bool active) {
    std::vector<os::KeyboardEvent> out;
    if (active == active_) return out;
    active_ = active;
    if (!active) release(out);
    ++revision_;
    return out;
}

double TouchControls::scale() const {
    const auto& in = viewport_.safeAreaInsets;
    const double W = double(viewport_.width);
    const double H = double(viewport_.height);
    const double aw = positive(W - in.left - in.right - 32.0);
    const double ah = positive(H - in.top - in.bottom - 32.0);
    const double kw = keyCount() > 2 ? 216.0 : 180.0;
    // The chosen size is an upper wish; the tightest fit wins. The stick (132 across) may take 45%
    // of the usable width, the key cluster 55%, and 216 is kKeyArc plus kKeyHitDiameter. A 360 by
    // 640 viewport without insets and with three keys has 328 by 608 usable: the limits are 1.0
    // (medium size), 1.118, 0.835 and 2.81, so the scale is 0.835.
    return positive(std::min({sizeFactor(settings_.size), 0.45 * aw / 132.0, 0.55 * aw / kw, ah / 216.0}));
}

bool TouchControls::available(const CssRect& r) const {
    const auto& in = viewport_.safeAreaInsets;
    const double W = double(viewport_.width);
    const double H = double(viewport_.height);
    // Written as a negated conjunction so that a NaN in any coordinate fails the test. The
    // rectangle must be non-empty and keep 16 from each edge of the safe area.
    if (!(r.width > 0.0 && r.height > 0.0 && r.x >= in.left + 16.0 && r.y >= in.top + 16.0 &&
          r.x <= W - in.right - 16.0 - r.width && r.y <= H - in.bottom - 16.0 - r.height)) {
        return false;
    }
    // Strict comparisons: a rectangle that merely touches a shell region still counts as free.
    for (const dom_core::ShellUiRegion& g : viewport_.shellUiRegions) {
        if (g.x + g.width > r.x && r.x + r.width > g.x && g.y + g.height > r.y && r.y + r.height > g.y) return false;
    }
    return true;
}

CssRect TouchControls::stickArea() const {
    const auto& in = viewport_.safeAreaInsets;
    const double W = double(viewport_.width);
    const double H = double(viewport_.height);
    // A margin of 17 leaves one pixel more than available() demands.
    const double left = in.left + 17.0;
    const double right = std::max(W - in.right - 17.0, left);
    const double x0 = settings_.leftHanded ? std::max(0.55 * W, left) : left;
    const double x1 = settings_.leftHanded ? right : std::min(0.45 * W, right);
    const double y0 = std::max(H / 3.0, in.top + 17.0);
    const double y1 = H - in.bottom - 17.0;
    // The anchor is a percentage of the safe height by which the bottom edge is raised, capped so
    // that a full stick still fits where there was room for one. At height 360, scale 1 and no
    // insets, y runs from 120 to 343: anchor 20 lifts by 72 and leaves 151, while anchor 50 would
    // lift by 180 but is held to 91, leaving 132.
    const double lift = std::min(positive((y1 - y0) - 2.0 * kStickRadius * scale()),
                                 (H - in.top - in.bottom) * declaration_.stickAnchor / 100.0);
    return CssRect{x0, y0, positive(x1 - x0), positive((y1 - lift) - y0)};
}

CssRect TouchControls::buttonHitRect(std::size_t index) const {
    const auto& in = viewport_.safeAreaInsets;
    const double W = double(viewport_.width);
    const double H = double(viewport_.height);
    const double s = scale();
    const double D = kKeyHitDiameter * s;
    // Key 0 sits in the lower outer corner, on the side away from the stick; the others lie on an
    // arc around it, towards the middle and upwards.
    const double x0 = settings_.leftHanded ? in.left + 16.0 : W - in.right - 16.0 - D;
    const double base = H - in.bottom - 16.0 - D;
    const std::size_t n = keyCount();
    // How far the cluster reaches above key 0. The lift below is capped by it, so that raising the
    // cluster does not push its top key past the safe area.
    const double extent = n <= 1 ? 0.0 : n == 2 ? kKeyArc * s * 0.7071067811865475 : kKeyArc * s;
    const double lift = std::min(positive(base - extent - in.top - 16.0), (H - in.top - in.bottom) * declaration_.buttonsAnchor / 100.0);
    const double y0 = base - lift;
    if (index == 0) return CssRect{x0, y0, D, D};
    // With two keys the second sits at 45 degrees. From three keys on they spread evenly from
    // level with key 0 to straight above it: four keys at scale 1 give offsets of (128, 0), (90.5,
    // 90.5) and (0, 128). n is above 2 in the branch, so the divisor is at least 1.
    double cosine = 0.7071067811865476;
    double sine = 0.7071067811865475;
    if (n > 2) {
        const double theta = double(index - 1) * (std::numbers::pi / 2.0) / double(n - 2);
        cosine = std::cos(theta);
        sine = std::sin(theta);
    }
    const double dx = kKeyArc * s * cosine;
    return CssRect{settings_.leftHanded ? x0 + dx : x0 - dx, y0 - kKeyArc * s * sine, D, D};
}

// The drawn key is smaller than its touch target: at scale 1 the 88 wide target holds a disc of 80
// for key 0 and of 72 for the others. appendTo() uses the same insets.
CssRect TouchControls::buttonRect(std::size_t index) const {
    const CssRect h = buttonHitRect(index);
    const double d = (index == 0 ? 4.0 : 8.0) * scale();
    return CssRect{h.x + d, h.y + d, h.width - 2.0 * d, h.height - 2.0 * d};
}

// Not multiplied by scale(), so the pause target stays 48 wide on small viewports. The 64 is that
// width plus the margin of 16.
CssRect TouchControls::pauseRect() const {
    const auto& in = viewport_.safeAreaInsets;
    return CssRect{double(viewport_.width) - in.right - 64.0, in.top + 16.0, 48.0, 48.0};
}

std::vector<dom_core::ShellUiRegion> TouchControls::regions() const {
    std::vector<dom_core::ShellUiRegion> out;
    if (!visible()) return out;
    const auto add = [&](const CssRect& r) { out.push_back(dom_core::ShellUiRegion{r.x, r.y, r.width, r.height}); };
    // The whole area is reported, not a single disc, because a touch can plant the stick anywhere
    // in it that the disc fits.
    add(stickArea());
    if (pauseEnabled_ && available(pauseRect())) add(pauseRect());
    for (std::size_t i = 0; i < keyCount(); ++i) {
        if (const CssRect h = buttonHitRect(i); available(h)) add(h);
    }
    return out;
}

// A set, so a code held twice, by two fingers or by a key and the stick, appears once and is
// released only when the last holder lets go. Owners that are no longer active do not count.
std::set<std::string> TouchControls::heldCodes() const {
    std::set<std::string> held;
    if (direction_ >= 0) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (kSectorKeys[std::size_t(direction_)][k]) held.insert(declaration_.stick[k].code);
        }
    }
    for (const auto& [pointer, owner] : owners_) {
        if (owner.target >= 0 && owner.active && std::size_t(owner.target) < keyCount()) {
            held.insert(declaration_.buttons[std::size_t(owner.target)].code);
        }
    }
    return held;
}

// Compares the codes held earlier with those held now, so callers must take before ahead of any
// change and call this after it. Unchanged codes yield nothing: turning the stick from right to
// down and right presses only the down key. Events come out in the order of their codes, not of
// the touches.
void TouchControls::edges(const std::set<std::string>& before, std::vector<os::KeyboardEvent>& out) const {
    const std::set<std::string> now = heldCodes();
    std::map<std::string, std::string> keys; // ordered by code, first declaration wins
    for (const bundle_loader::TouchKey& k : declaration_.stick) keys.emplace(k.code, k.key);
    for (const bundle_loader::TouchKey& k : declaration_.buttons) keys.emplace(k.code, k.key);
    for (const auto& [code, key] : keys) {
        const bool wasHeld = before.contains(code);
        const bool isHeld = now.contains(code);
        if (wasHeld == isHeld) continue;
        os::KeyboardEvent event{};
        event.state = isHeld ? os::kKeyPressed : os::kKeyReleased;
        event.code = code;
        event.key = key;
        event.location = os::webKeyboardLocationFromCode(code);
        event.identity.timestamp = os::nativeInputTimestampMilliseconds();
        out.push_back(std::move(event));
    }
}

void TouchControls::release(std::vector<os::KeyboardEvent>& out) {
    const std::set<std::string> before = heldCodes();
    direction_ = -1;
    stickHeld_ = false;
    keyStates_.fill(KeyState{});
    // Owners are reset, not erased: a finger that is still down is found again by routeTouch(),
    // which keeps consuming its moves until it lifts.
    for (auto& [pointer, owner] : owners_) owner = Owner{};
    edges(before, out);
    ++revision_;
}

void TouchControls::moveStick(double x, double y) {
    const double rs = kStickRadius * scale();
    const double dx = x - originX_;
    const double dy = y - originY_;
    const double len = std::hypot(dx, dy);
    // The offset used for drawing is held to the stick radius, while direction is judged from the
    // finger's true distance.
    if (len > rs) {
        offsetX_ = dx * (rs / len);
        offsetY_ = dy * (rs / len);
    } else {
        offsetX_ = dx;
        offsetY_ = dy;
    }
    // Two thresholds keep the direction from flickering near the centre. With a radius of 66 a
    // direction starts at 23.1 and ends at 11.88; in between, a stick at rest stays at rest and a
    // held one stays held.
    if (len <= 0.18 * rs) {
        direction_ = -1;
        return;
    }
    const double angle = std::atan2(dy, dx);
    if (direction_ < 0) {
        if (len >= 0.35 * rs) direction_ = nearestSector(angle);
        return;
    }
    // A held sector is kept up to 45 degrees from its middle, twice its own half width. Holding
    // right, 40 degrees still means right, and 50 degrees becomes down and right. remainder()
    // takes the short way round, so sector 7 (315 degrees) and an angle of -45 differ by 0.
    const double diff = std::remainder(angle - double(direction_) * std::numbers::pi / 4.0, 2.0 * std::numbers::pi);
    if (!(std::abs(diff) <= std::numbers::pi / 4.0)) direction_ = nearestSector(angle);
}

void TouchControls::animate(Clock::time_point now) {
    for (std::size_t i = 0; i < keyCount(); ++i) {
        KeyState& state = keyStates_[i];
        const bool pressed = std::any_of(owners_.begin(), owners_.end(), [&](const auto& entry) {
            return entry.second.target == std::int32_t(i) && entry.second.active;
        });
        // A change restarts the animation from the scale shown at that moment, so a quick tap does
        // not make the disc jump.
        if (pressed != state.pressed) {
            state.fromScale = state.pressScale;
            state.changedAt = now;
            state.pressed = pressed;
        }
        const double t = milliseconds(now - state.changedAt);
        // Linear, 60 ms down and 120 ms back. Pressed from rest, a key is at 0.97 after 30 ms and
        // at 0.94 from 60 ms on; with reduced motion the goal stays 1.0.
        const double p = std::clamp(t / (pressed ? 60.0 : 120.0), 0.0, 1.0);
        const double goal = pressed && !reducedMotion_ ? 0.94 : 1.0;
        const double v = state.fromScale + (goal - state.fromScale) * p;
        if (v != state.pressScale) {
            state.pressScale = v;
            ++revision_;
        }
    }
}

void TouchControls::advance(Clock::time_point now) {
    animate(now);
    double fade = 1.0;
    // Full strength for 4 s after the last touch, then down to 0.6 within 300 ms: 4150 ms gives x
    // = 0.5 and a fade of 0.8. A finger still recorded in owners_ keeps the controls at full
    // strength.
    if (owners_.empty()) {
        const double x = (milliseconds(now - lastTouchAt_) - 4000.0) / 300.0;
        fade = x < 0.0 ? 1.0 : x > 1.0 ? 0.6 : 1.0 - 0.4 * x;
    }
    if (fade != idleFade_) {
        idleFade_ = fade;
        ++revision_;
    }
}

// Returns true only for touches the controls consume. Other events return false and may still add
// key releases to out, so the caller has to look at out in either case.
bool TouchControls::route(const os::InputEvent& event, std::vector<os::KeyboardEvent>& out, Clock::time_point now) {
    if (std::holds_alternative<os::WindowPointerLeftEvent>(event)) {
        release(out);
        return false;
    }
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        focused_ = focus->focused;
        if (!focused_) release(out);
        ++revision_;
        return false;
    }
    if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
        // A physical key press hides the controls, and what they held is released with them. Key
        // releases do not hide them.
        if (key->state == os::kKeyPressed && shown_) {
            shown_ = false;
            release(out);
        }
        return false;
    }
    if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event)) {
        if (pad->kind != os::StandardGamepadRecordKind::Snapshot || !pad->connected) return false;
        // The thresholds let small resting values of triggers and sticks pass without hiding the
        // controls.
        const bool used = std::any_of(pad->buttons.begin(), pad->buttons.end(),
                                      [](const os::StandardGamepadButton& b) { return b.pressed || b.value > 0.1; }) ||
                          std::any_of(pad->axes.begin(), pad->axes.end(), [](double a) { return std::abs(a) > 0.2; });
        if (used && shown_) {
            shown_ = false;
            release(out);
        }
        return false;
    }
    if (const auto* button = std::get_if<os::PointerButtonEvent>(&event)) {
        if (button->pointerType != os::kPointerTypeTouch) return false;
        const int phase = button->state == os::kPointerButtonPressed ? 1 : 2;
        return routeTouch(*button, phase, button->identity, out, now);
    }
    if (const auto* move = std::get_if<os::PointerMoveEvent>(&event)) {
        if (move->pointerType != os::kPointerTypeTouch) return false;
        return routeTouch(*move, 0, move->identity, out, now);
    }
    return false;
}

void TouchControls::moveOwner(Owner& owner, double x, double y, bool press, const std::set<std::string>& before,
                              std::vector<os::KeyboardEvent>& out, Clock::time_point now) {
    // Target -1 is the stick, 0 and up a key index. A repeated press by the finger that holds the
    // stick leaves the stick where it is. The caller passes before because a new owner may already
    // have been entered by the time this runs.
    if (owner.active && owner.target == -1) {
        if (!press) moveStick(x, y);
    } else if (owner.active && owner.target >= 0) {
        const CssRect k = buttonRect(std::size_t(owner.target));
        const double distance = std::hypot(x - (k.x + k.width / 2.0), y - (k.y + k.height / 2.0));
        // Slid off: let go, and sliding back does not take the key again.
        if (distance > k.width / 2.0 + 24.0) owner.active = false;
    }
    edges(before, out);
    animate(now);
}

// phase: 0 move, 1 press, 2 release or cancel.
bool TouchControls::routeTouch(const os::PointerMoveEvent& pointer, int phase, const os::NativeInputIdentity& identity,
                               std::vector<os::KeyboardEvent>& out, Clock::time_point now) {
    lastTouchAt_ = now;
    idleFade_ = 1.0;
    // Read before shown_ is set below; otherwise the press that brings the controls back would
    // also act on them.
    const bool wasVisible = visible();
    // The source is part of the key, so equal pointer ids from two sources stay apart.
    const PointerKey pointerKey{identity.source, pointer.pointerId};
    const double x = double(pointer.x);
    const double y = double(pointer.y);
    ++revision_;
    if (phase == 1) {
        shown_ = true;
        // An inactive entry left from an earlier hold is dropped, so a new press can claim a
        // control afresh.
        if (auto it = owners_.find(pointerKey); it != owners_.end() && !it->second.active) owners_.erase(it);
        // The first touch after other input only brings the controls back.
        if (!wasVisible) return false;
        if (auto it = owners_.find(pointerKey); it != owners_.end()) {
            const std::set<std::string> before = heldCodes();
            moveOwner(it->second, x, y, true, before, out, now);
            return true;
        }
        const std::set<std::string> before = heldCodes();
        // Shell regions come first: a press inside one is left to others, even where a control
        // lies beneath.
        for (const dom_core::ShellUiRegion& g : viewport_.shellUiRegions) {
            if (g.x <= x && x < g.x + g.width && g.y <= y && y < g.y + g.height) return false;
        }
        const CssRect pause = pauseRect();
        if (pauseEnabled_ && available(pause) && pause.x <= x && x < pause.x + 48.0 && pause.y <= y &&
            y < pause.y + 48.0) {
            // The entry makes the finger's later moves and its release count as consumed, so they
            // do not reach what lies below the button.
            owners_[pointerKey] = Owner{};
            pauseRequested_ = true;
            return true;
        }
        const double s = scale();
        for (std::size_t i = 0; i < keyCount(); ++i) {
            const CssRect h = buttonHitRect(i);
            // The target is the circle inscribed in the hit rectangle, 44 being half of
            // kKeyHitDiameter; its corners do not count.
            if (!available(h) || std::hypot(x - (h.x + h.width / 2.0), y - (h.y + h.height / 2.0)) > 44.0 * s) continue;
            Owner& owner = owners_[pointerKey];
            owner = Owner{std::int32_t(i), true};
            // Runs for the on-screen keys, not for the stick, and before the key event is added to
            // out.
            if (onKeyPressed_) onKeyPressed_();
            moveOwner(owners_[pointerKey], x, y, true, before, out, now);
            return true;
        }
        const CssRect a = stickArea();
        const double rs = kStickRadius * s;
        // The stick is centred on the finger, so the press counts only where the whole disc fits
        // into the area and clear of shell regions. At scale 1 that means at least 66 from each
        // edge of the area.
        if (!(a.width >= 2.0 * rs && a.height >= 2.0 * rs && a.x <= x && x < a.x + a.width && a.y <= y &&
              y < a.y + a.height && a.x <= x - rs && x + rs <= a.x + a.width && a.y <= y - rs &&
              y + rs <= a.y + a.height && available(CssRect{x - rs, y - rs, 2.0 * rs, 2.0 * rs}))) {
            return false;
        }
        if (!stickHeld_) {
            owners_[pointerKey] = Owner{-1, true};
            stickHeld_ = true;
            direction_ = -1;
            originX_ = x;
            originY_ = y;
            offsetX_ = offsetY_ = 0.0;
        } else {
            // One finger steers at a time. A second one in the area is recorded and consumed, but
            // does not move the origin.
            owners_[pointerKey] = Owner{};
        }
        edges(before, out);
        animate(now);
        return true;
    }
    const auto it = owners_.find(pointerKey);
    // A pointer whose press was not taken here stays with others for its moves and its release as
    // well.
    if (it == owners_.end()) return false;
    const std::set<std::string> before = heldCodes();
    if (phase == 0) {
        moveOwner(it->second, x, y, false, before, out, now);
        return true;
    }
    // Resets the stick only for the finger that steers it; lifting a second finger leaves the
    // direction alone.
    if (it->second.target == -1 && it->second.active) {
        stickHeld_ = false;
        direction_ = -1;
    }
    owners_.erase(it);
    const std::size_t mark = out.size();
    edges(before, out);
    // The receipt of the lift travels on the last key event it caused; mark tells these from
    // events that were already in out. When a diagonal is let go, the second of the two releases
    // carries it. With no event to carry it, it is settled as unused at once.
    if (identity.deliveryReceipt) {
        if (out.size() > mark) {
            out.back().identity.deliveryReceipt = identity.deliveryReceipt;
        } else {
            os::settleInputReceipt(identity.deliveryReceipt, os::kInputReceiptUnused);
        }
    }
    animate(now);
    return true;
}

void TouchControls::appendTo(game_host::ShellFragment& fragment) const {
    if (!visible()) return;
    const auto& in = viewport_.safeAreaInsets;
    const double W = double(viewport_.width);
    const double H = double(viewport_.height);
    const double s = scale();
    const double O = settings_.opacity * idleFade_;
    const CssRect area = stickArea();
    const double rs = kStickRadius * s;
    double cx = 0.0;
    double cy = 0.0;
    // A held stick is drawn around the point first touched; at rest it sits in the lower outer
    // corner of its area.
    if (stickHeld_) {
        cx = originX_;
        cy = originY_;
    } else {
        cy = area.y + area.height - rs;
        cx = settings_.leftHanded ? area.x + area.width - rs : area.x + rs;
    }
    const CssColor white{1.0, 1.0, 1.0, 1.0};

    if (pauseEnabled_) {
        const CssRect p{W - in.right - 64.0, in.top + 16.0, 48.0, 48.0};
        if (available(p)) {
            paintDisc(fragment, CssRect{p.x + 6.0, p.y + 6.0, 36.0, 36.0}, white, 0.16, O, false);
            for (const double bx : {18.0, 27.0}) {
                DisplayItem bar;
                bar.kind = DisplayItemKind::Solid;
                bar.bounds = bar.clip = CssRect{p.x + bx, p.y + 16.0, 3.0, 16.0};
                bar.primaryColor = white;
                bar.opacity = O;
                append(fragment, std::move(bar));
            }
        }
    }

    const CssColor accent = accentColor(declaration_.accent);
    const CssRect base{cx - rs, cy - rs, 2.0 * rs, 2.0 * rs};
    // Mirrors the room test in routeTouch(), so no stick is painted where none could be planted.
    if (area.width >= 2.0 * rs && area.height >= 2.0 * rs && available(base)) {
        const double baseOpacity = stickHeld_ ? O : 0.35 * O;
        paintDisc(fragment, base, stickHeld_ ? accent : white, stickHeld_ ? 0.28 : 0.16, baseOpacity, false);
        const double r = 28.0 * s;
        double kx = cx + (stickHeld_ ? offsetX_ : 0.0);
        double ky = cy + (stickHeld_ ? offsetY_ : 0.0);
        // The upper bound wins when the two cross.
        kx = std::min(std::max(kx, in.left + 17.0 + r), W - in.right - 17.0 - r);
        ky = std::min(std::max(ky, in.top + 17.0 + r), H - in.bottom - 17.0 - r);
        CssRect knob{kx - r, ky - r, 2.0 * r, 2.0 * r};
        // A knob that would cover a shell region goes back to the centre of the base.
        if (!available(knob)) knob = CssRect{cx - r, cy - r, 2.0 * r, 2.0 * r};
        paintDisc(fragment, knob, stickHeld_ ? accent : white, 0.22, baseOpacity, true);
    }

    for (std::size_t i = 0; i < keyCount(); ++i) {
        const CssRect hit = buttonHitRect(i);
        if (!available(hit)) continue;
        const double d = s * (i == 0 ? 4.0 : 8.0);
        const double rho = (hit.width - 2.0 * d) / 2.0;
        // Shrinks the disc about its own centre: a radius of 40 becomes 37.6 at a press scale of
        // 0.94. The touch target does not shrink with it.
        const double sigma = rho * keyStates_[i].pressScale;
        const double qx = hit.x + d + rho;
        const double qy = hit.y + d + rho;
        const CssRect disc{qx - sigma, qy - sigma, 2.0 * sigma, 2.0 * sigma};
        if (keyStates_[i].pressed) {
            paintDisc(fragment, disc, accent, 0.28, O, false);
        } else {
            paintDisc(fragment, disc, white, 0.16, O, false);
        }
        const std::string& text = declaration_.buttons[i].label;
        // Estimates the width at 0.6 of the font size for each character, so four characters take
        // 36, and limits it to the disc. The item is centred by these bounds, not by measured
        // text.
        const double tw = std::min(double(codePoints(text)) * 15.0 * 0.6, 2.0 * sigma);
        // The halo goes first so that the white text lies on top of it.
        for (const bool halo : {true, false}) {
            DisplayItem item;
            item.kind = DisplayItemKind::Text;
            item.bounds = CssRect{qx - tw / 2.0, qy - 10.0, tw, 21.0};
            item.clip = disc;
            item.text = text;
            item.textStyle.fontSize = 15.0;
            item.textStyle.fontWeight = 600.0;
            item.textStyle.lineHeight = 21.0;
            item.textStyle.fontFamily = "'DejaVu Sans Mono', monospace";
            item.textStyle.align = 0;
            item.primaryColor = halo ? CssColor{0.0, 0.0, 0.0, 0.6} : white;
            item.spreadRadius = halo ? 2.0 : 0.0;
            item.flags = dom_core::kDisplayItemFlagTextShadow;
            // Labels keep full opacity, so they stay readable when the discs fade or the opacity
            // setting is low.
            item.opacity = 1.0;
            append(fragment, std::move(item));
        }
    }
}

} // namespace tovarin::player_core
