/*
 * Turns mouse, wheel, key and focus notifications into state that can be polled, and controls the
 * cursor's position, confinement, capture and visibility. The notify functions collect motion and
 * wheel steps; update() publishes them and starts a new round. Captured motion takes a separate
 * path through CapturedMouseDelta, which is read with consumeCapturedMouseDelta() and prefers
 * relative motion to differences between absolute positions. An active virtual mouse takes
 * precedence over the real pointer, and X11 and Wayland need different calls for the rest. No lock
 * guards the state here.
 */
#include "os/InputSystem.h"

#include "os/InjectedInput.h"
#include "os/LinuxDesktop.h"
#include "x11/Display.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace os {

namespace detail {

void CapturedMouseDelta::setActive(bool active, std::optional<glm::ivec2> position) {
    active_ = active;
    // Each capture starts afresh and must see relative motion again before recentring is switched
    // off.
    relativeMotionSeen_ = false;
    pendingRelative_.reset();
    if (active) {
        // Equal anchor and last position make the first consume() return zero. If no position is
        // known, the first absolute one becomes the anchor without counting as motion.
        anchor_ = position;
        lastAbsolute_ = position;
    } else {
        anchor_.reset();
        lastAbsolute_.reset();
    }
}

void CapturedMouseDelta::noteAbsolutePosition(glm::ivec2 position) {
    if (active_) lastAbsolute_ = position;
}

void CapturedMouseDelta::noteRelativeDelta(glm::ivec2 delta) {
    // A zero delta must not count as a sign that the device reports relative motion, since that
    // would turn off the recentring fallback.
    if (!active_ || delta == glm::ivec2{0, 0}) return;
    relativeMotionSeen_ = true;
    pendingRelative_ = pendingRelative_.value_or(glm::ivec2{0, 0}) + delta;
}

// Moves both ends of the absolute difference, so a warp to this position yields no delta. Pending
// relative motion is kept.
void CapturedMouseDelta::noteAnchor(glm::ivec2 position) {
    if (!active_) return;
    anchor_ = position;
    lastAbsolute_ = position;
}

// Unlike noteAnchor(), this also discards unread relative motion, and does so even when capture is
// off.
void CapturedMouseDelta::clearTransient(std::optional<glm::ivec2> position) {
    pendingRelative_.reset();
    if (!active_) return;
    anchor_ = position;
    lastAbsolute_ = position;
}

// Returns the motion since the last call and resets it. With the anchor at (100, 100) and the last
// position at (110, 95), the result is (10, -5), and a second call without new input gives (0, 0).
CapturedMouseDelta::Consumed CapturedMouseDelta::consume() {
    Consumed result;
    if (pendingRelative_) {
        result = {*pendingRelative_, true};
        // Absolute movement from the same period is skipped over, otherwise a later absolute
        // fallback would count it a second time.
        if (lastAbsolute_) anchor_ = lastAbsolute_;
    } else if (anchor_ && lastAbsolute_) {
        const glm::ivec2 d = *lastAbsolute_ - *anchor_;
        // A jump this large is a warp or a re-entry, not motion.
        if (std::abs(d.x) <= 250 && std::abs(d.y) <= 250) result.delta = d;
        // The anchor advances even if the jump was dropped. A jump of 300 on one axis is thus
        // ignored once, along with the other axis, and does not come back on the next call.
        anchor_ = lastAbsolute_;
    } else if (lastAbsolute_) {
        anchor_ = lastAbsolute_;
    }
    pendingRelative_.reset();
    return result;
}

CapturedMouseDelta::Recenter CapturedMouseDelta::recenterAnchorForAbsoluteFallback(glm::ivec2 extent,
                                                                                  int margin) const {
    if (!active_ || relativeMotionSeen_ || !lastAbsolute_ || extent.x <= 0 || extent.y <= 0) return {};
    const int m = margin < 0 ? 0 : std::min(margin, std::max(extent.x, extent.y));
    const glm::ivec2 p = *lastAbsolute_;
    // For an extent of 800x600 and a margin of 32, recentring is needed at x <= 32, x >= 767, y <=
    // 32 or y >= 567, and the centre is (400, 300). With a side of 66 or less at this margin,
    // every position qualifies.
    const bool needed = p.x <= m || p.y <= m || p.x >= extent.x - 1 - m || p.y >= extent.y - 1 - m;
    return {glm::ivec2{extent.x / 2, extent.y / 2}, needed};
}

} // namespace detail

namespace {

// Pixel size over logical size per axis of an SDL window; 1 without a window or a logical size.
glm::vec2 sdlScale(SDL_Window* window) {
    if (!window) return {1.0f, 1.0f};
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    return {w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f,
            h > 0 ? static_cast<float>(ph) / static_cast<float>(h) : 1.0f};
}

bool hasArea(const InputSystem::Bounds& bounds) { return bounds.extent.x > 0 && bounds.extent.y > 0; }

// Needs a positive extent, because std::clamp is undefined when its low bound exceeds its high
// one; callers test hasArea() first. Position 100 with extent 50 allows 100 to 149.
glm::ivec2 clampInto(glm::ivec2 p, const InputSystem::Bounds& bounds) {
    return {std::clamp(p.x, bounds.position.x, bounds.position.x + bounds.extent.x - 1),
            std::clamp(p.y, bounds.position.y, bounds.position.y + bounds.extent.y - 1)};
}

KeyCode genericModifier(KeyCode key) {
    switch (key) {
    case KeyCode::ShiftLeft:
    case KeyCode::ShiftRight: return KeyCode::Shift;
    case KeyCode::ControlLeft:
    case KeyCode::ControlRight: return KeyCode::Control;
    case KeyCode::AltLeft:
    case KeyCode::AltRight: return KeyCode::Alt;
    default: return KeyCode::None;
    }
}

} // namespace

struct InputSystem::Impl {
    bool cursorVisible = true;
    std::optional<Bounds> inputBounds;
    // Base for the next position difference in update(); setMousePosition() writes it as well.
    std::optional<glm::ivec2> lastSampledPosition;
    // Taken from move and button events only, and used to seed the capture anchor.
    std::optional<glm::ivec2> lastEventPosition;
    glm::ivec2 mouseDelta{0, 0};
    glm::ivec2 relativeAccumulator{0, 0};
    // Kept apart from the sum, because moves of +5 and -5 add up to zero and still must win over
    // the position difference.
    bool relativePending = false;
    bool confinementActive = false;
    detail::CapturedMouseDelta capturedDelta; // active exactly while pointer capture is
    glm::vec2 wheelDelta{0.0f, 0.0f};
    glm::vec2 wheelAccumulator{0.0f, 0.0f};
    std::unordered_map<MouseButton, bool> mouseButtons;
    std::unordered_map<KeyCode, bool> keys;
    std::uint64_t updateCounter = 0;
    // Also rises for each button or key released by force, so those changes can be noticed.
    std::uint64_t eventCounter = 0;
};

InputSystem::InputSystem() : impl_(std::make_unique<Impl>()) {
    impl_->cursorVisible = linux_desktop::usesWayland() ? SDL_CursorVisible() : x11::isCursorVisible();
}

InputSystem::~InputSystem() {
    if (impl_->capturedDelta.isActive()) setPlatformMouseCaptureActive(false);
}

void InputSystem::update() {
    Impl& s = *impl_;
    ++s.updateCounter;
    // May warp the pointer back into the bounds, so the position used below is the clamped one.
    const glm::ivec2 pos = confineMousePosition(getMousePosition());
    // Relative motion has priority. Without it the delta is the difference from the last sample,
    // or zero on the first update.
    if (s.relativePending) s.mouseDelta = s.relativeAccumulator;
    else if (s.lastSampledPosition) s.mouseDelta = pos - *s.lastSampledPosition;
    else s.mouseDelta = {0, 0};
    s.lastSampledPosition = pos;
    // Wheel steps that arrived since the previous update are visible until the next one, and then
    // replaced.
    s.wheelDelta = s.wheelAccumulator;
    s.wheelAccumulator = {0.0f, 0.0f};
    s.relativeAccumulator = {0, 0};
    s.relativePending = false;
}

std::uint64_t InputSystem::getUpdateCounter() const noexcept { return impl_->updateCounter; }
std::uint64_t InputSystem::getEventCounter() const noexcept { return impl_->eventCounter; }

void InputSystem::notify(const MouseMoveEvent& event) {
    Impl& s = *impl_;
    ++s.eventCounter;
    s.lastEventPosition = glm::ivec2{event.x, event.y};
    s.capturedDelta.noteAbsolutePosition(*s.lastEventPosition);
}

void InputSystem::notify(const MouseButtonEvent& event) {
    Impl& s = *impl_;
    ++s.eventCounter;
    s.lastEventPosition = glm::ivec2{event.x, event.y};
    s.capturedDelta.noteAbsolutePosition(*s.lastEventPosition);
    s.mouseButtons[event.button] = event.state == kMouseButtonPressed;
}

void InputSystem::notify(const MouseWheelEvent& event) {
    Impl& s = *impl_;
    ++s.eventCounter;
    if (event.axis == MouseWheel::Horizontal) s.wheelAccumulator.x += event.step;
    else if (event.axis == MouseWheel::Vertical) s.wheelAccumulator.y += event.step;
}

void InputSystem::notify(const KeyboardEvent& event) {
    Impl& s = *impl_;
    ++s.eventCounter;
    if (event.keyCode == KeyCode::None) return;
    const bool down = event.state == kKeyPressed;
    s.keys[event.keyCode] = down;
    // A left or right modifier also writes its generic key, so callers can ask for Shift without
    // naming a side.
    if (const KeyCode generic = genericModifier(event.keyCode); generic != KeyCode::None) s.keys[generic] = down;
}

void InputSystem::notify(const InputFocusEvent& event) {
    // Releases that happen while another window has the focus may never arrive here, which would
    // leave keys stuck down.
    if (!event.focused) releaseAllHeldButtonsAndKeys();
}

void InputSystem::notifyRelativeMouseMove(glm::ivec2 delta) {
    if (delta == glm::ivec2{0, 0}) return;
    Impl& s = *impl_;
    ++s.eventCounter;
    s.relativePending = true;
    s.relativeAccumulator += delta;
    s.capturedDelta.noteRelativeDelta(delta);
}

void InputSystem::releaseAllHeldButtonsAndKeys() {
    Impl& s = *impl_;
    bool changed = false;
    for (auto& [button, held] : s.mouseButtons) {
        if (!held) continue;
        held = false;
        ++s.eventCounter;
        changed = true;
    }
    for (auto& [key, held] : s.keys) {
        if (!held) continue;
        held = false;
        ++s.eventCounter;
        changed = true;
    }
    // The captured motion is reset only if something was really held.
    if (changed) s.capturedDelta.clearTransient(s.lastEventPosition);
}

bool InputSystem::isKeyDown(KeyCode key) const {
    // A lookup with find() adds no entry for a key that was never reported, and such a key reads
    // as up.
    const auto found = impl_->keys.find(key);
    return found != impl_->keys.end() && found->second;
}

bool InputSystem::isMouseDown(MouseButton button) const {
    const auto found = impl_->mouseButtons.find(button);
    return found != impl_->mouseButtons.end() && found->second;
}

glm::ivec2 InputSystem::getMouseDelta() const noexcept { return impl_->mouseDelta; }
glm::vec2 InputSystem::getMouseWheelDelta() const noexcept { return impl_->wheelDelta; }

glm::ivec2 InputSystem::getMousePosition() const {
    if (isVirtualMouseActive()) {
        // If the virtual mouse is active but has no position yet, the real pointer is used.
        if (const auto virtualPosition = getVirtualMousePosition()) return *virtualPosition;
    }
    if (!linux_desktop::usesWayland()) return x11::getCursorPosition();
    float x = 0.0f, y = 0.0f;
    SDL_GetMouseState(&x, &y);
    // SDL reports logical window coordinates, and the scale turns them into pixels: 100.5 at scale
    // 2 becomes 201. The cast drops any fraction.
    const glm::vec2 f = sdlScale(SDL_GetMouseFocus());
    return {static_cast<std::int32_t>(x * f.x), static_cast<std::int32_t>(y * f.y)};
}

void InputSystem::setMousePosition(glm::ivec2 position) {
    if (isVirtualMouseActive()) {
        setVirtualMousePosition(position);
    } else if (!linux_desktop::usesWayland()) {
        x11::setCursorPosition(position);
        x11::flush();
    } else if (SDL_Window* focus = SDL_GetMouseFocus()) {
        // The inverse of the scaling in getMousePosition(): pixel 201 at scale 2 is sent as 100.5.
        const glm::vec2 f = sdlScale(focus);
        SDL_WarpMouseInWindow(focus, static_cast<float>(position.x) / f.x, static_cast<float>(position.y) / f.y);
    }
    // Keeps the warp out of the next delta: after a jump to x = 500, update() computes 500 - 500.
    impl_->lastSampledPosition = position;
}

void InputSystem::warpMouseToScreenPosition(glm::ivec2 position) {
    // The virtual mouse lives in the content area.
    if (isVirtualMouseActive() && impl_->inputBounds) setMousePosition(position - impl_->inputBounds->position);
    else setMousePosition(position);
}

void InputSystem::setInputBoundsInScreenSpace(glm::ivec2 position, glm::ivec2 extent) {
    Impl& s = *impl_;
    // An extent without area clears the bounds instead of being stored.
    if (extent.x > 0 && extent.y > 0) {
        const Bounds bounds{position, extent};
        if (s.inputBounds && *s.inputBounds == bounds) return;
        s.inputBounds = bounds;
        syncPlatformMouseConfinement();
        return;
    }
    if (!s.inputBounds) return;
    s.inputBounds.reset();
    syncPlatformMouseConfinement();
}

void InputSystem::clearInputBoundsInScreenSpace() {
    if (!impl_->inputBounds) return;
    impl_->inputBounds.reset();
    syncPlatformMouseConfinement();
}

std::optional<InputSystem::Bounds> InputSystem::getInputBoundsInScreenSpace() const { return impl_->inputBounds; }

glm::ivec2 InputSystem::translateScreenToInputPosition(glm::ivec2 position) const {
    return impl_->inputBounds ? position - impl_->inputBounds->position : position;
}

std::optional<InputSystem::Bounds> InputSystem::getMouseConfinementBoundsInScreenSpace() const {
    if (!impl_->confinementActive || !impl_->inputBounds || !hasArea(*impl_->inputBounds)) return std::nullopt;
    return impl_->inputBounds;
}

glm::ivec2 InputSystem::confineMousePosition(glm::ivec2 position) {
    Impl& s = *impl_;
    // The virtual mouse is exempt because its position is relative to the content area, while
    // these bounds are in screen space.
    if (isVirtualMouseActive() || !s.confinementActive || !s.inputBounds || !hasArea(*s.inputBounds)) return position;
    const glm::ivec2 clamped = clampInto(position, *s.inputBounds);
    if (clamped == position) return position;
    setMousePosition(clamped);
    // Captured positions are relative to the input bounds, hence the subtraction.
    if (s.capturedDelta.isActive()) s.capturedDelta.noteAnchor(clamped - s.inputBounds->position);
    return clamped;
}

void InputSystem::setMouseConfinementActive(bool active) {
    if (active == impl_->confinementActive) return;
    // Must be set before the confineMousePosition() call below, which leaves the pointer alone
    // while the flag is off.
    impl_->confinementActive = active;
    syncPlatformMouseConfinement();
    // A pointer outside the window is pulled in at once.
    if (active) confineMousePosition(getMousePosition());
}

bool InputSystem::isMouseConfinementActive() const noexcept { return impl_->confinementActive; }

void InputSystem::syncPlatformMouseConfinement() {}

void InputSystem::setMouseCaptureActive(bool active) {
    Impl& s = *impl_;
    // Repeating the current state returns early, so unread captured motion survives.
    if (active == s.capturedDelta.isActive()) return;
    s.capturedDelta.setActive(active, s.lastEventPosition);
    setPlatformMouseCaptureActive(active);
}

bool InputSystem::isMouseCaptureActive() const noexcept { return impl_->capturedDelta.isActive(); }

void InputSystem::setPlatformMouseCaptureActive(bool active) {
    // Only Wayland switches SDL to relative mode; elsewhere capture works by warping the pointer
    // back to the centre.
    if (!linux_desktop::usesWayland()) return;
    if (SDL_Window* focus = SDL_GetKeyboardFocus()) SDL_SetWindowRelativeMouseMode(focus, active);
}

bool InputSystem::shouldRecenterCapturedCursor() const { return !linux_desktop::usesWayland(); }

void InputSystem::recenterCapturedMouse(glm::ivec2 screenPosition) {
    Impl& s = *impl_;
    if (!s.capturedDelta.isActive() || !shouldRecenterCapturedCursor()) return;
    const glm::ivec2 inputPosition = s.inputBounds ? screenPosition - s.inputBounds->position : screenPosition;
    // The warp itself must not read as motion.
    s.capturedDelta.noteAnchor(inputPosition);
    if (isVirtualMouseActive() && s.inputBounds) setMousePosition(inputPosition);
    else setMousePosition(screenPosition);
}

glm::ivec2 InputSystem::consumeCapturedMouseDelta() {
    // Motion is read before any recentring, since that overwrites both the anchor and the last
    // position and would lose the delta.
    const auto consumed = impl_->capturedDelta.consume();
    if (consumed.fromRelative) return consumed.delta;
    recenterCapturedMouseForAbsoluteFallback();
    return consumed.delta;
}

void InputSystem::recenterCapturedMouseForAbsoluteFallback() {
    Impl& s = *impl_;
    if (!s.capturedDelta.isActive() || !shouldRecenterCapturedCursor() || !s.inputBounds || !hasArea(*s.inputBounds)) return;
    const auto recenter = s.capturedDelta.recenterAnchorForAbsoluteFallback(s.inputBounds->extent, 32);
    // The centre is relative to the bounds, so their position is added: bounds at (100, 50) with
    // extent 800x600 give the screen point (500, 350).
    if (recenter.needed) recenterCapturedMouse(s.inputBounds->position + recenter.centre);
}

void InputSystem::noteMouseCaptureAnchor(glm::ivec2 inputPosition) {
    if (impl_->capturedDelta.isActive()) impl_->capturedDelta.noteAnchor(inputPosition);
}

const detail::CapturedMouseDelta& InputSystem::capturedMouseDelta() const noexcept { return impl_->capturedDelta; }

// Drops motion and wheel steps but leaves held buttons, held keys and the last sampled position as
// they are.
void InputSystem::clearTransientPointerState() {
    Impl& s = *impl_;
    s.relativePending = false;
    s.mouseDelta = {0, 0};
    s.relativeAccumulator = {0, 0};
    s.capturedDelta.clearTransient(s.lastEventPosition);
    s.wheelDelta = {0.0f, 0.0f};
    s.wheelAccumulator = {0.0f, 0.0f};
}

void InputSystem::showCursor(bool visible) {
    if (linux_desktop::usesWayland()) {
        if (visible) SDL_ShowCursor();
        else SDL_HideCursor();
        impl_->cursorVisible = visible;
        return;
    }
    if (x11::isCursorVisible() == visible) return;
    if (visible) x11::showCursor();
    else x11::hideCursor();
    // Asks the display again, so the flag records the outcome; the Wayland branch stores the
    // requested state.
    impl_->cursorVisible = x11::isCursorVisible();
}

bool InputSystem::isCursorVisible() const noexcept { return impl_->cursorVisible; }

} // namespace os
