#pragma once

// The per-frame view of keyboard and mouse: held keys and buttons, the pointer position and how far
// it and the wheel moved in the last frame, the input bounds (the window's client area in screen
// space), confinement of the pointer to them, pointer capture (the native half of pointer lock) and
// the system cursor's visibility. The shell feeds it every native input record and calls update()
// once per frame. Platform operations follow os::linux_desktop::usesWayland() at call time; an
// active virtual mouse takes precedence over both back ends. Main thread only.

#include "os/InputEvents.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace os {

namespace detail {

// Motion while the pointer is captured: relative motion when the platform reports it, else the
// difference of absolute positions (input space) against an anchor that re-centring moves.
class CapturedMouseDelta {
public:
    struct Consumed {
        glm::ivec2 delta{0, 0};
        bool fromRelative = false;
    };
    struct Recenter {
        glm::ivec2 centre{0, 0};
        bool needed = false;
    };

    void setActive(bool active, std::optional<glm::ivec2> position);
    bool isActive() const noexcept { return active_; }
    bool hasRelativeMotion() const noexcept { return relativeMotionSeen_; }
    void noteAbsolutePosition(glm::ivec2 position);
    void noteRelativeDelta(glm::ivec2 delta);
    void noteAnchor(glm::ivec2 position);
    void clearTransient(std::optional<glm::ivec2> position);
    // The motion since the previous call; a jump over 250 pixels on an axis counts as none.
    Consumed consume();
    // Whether the last absolute position came within `margin` of an edge of `extent`, and the centre.
    Recenter recenterAnchorForAbsoluteFallback(glm::ivec2 extent, int margin) const;

    std::optional<glm::ivec2> anchor() const noexcept { return anchor_; }
    std::optional<glm::ivec2> lastAbsolute() const noexcept { return lastAbsolute_; }

private:
    bool active_ = false;
    bool relativeMotionSeen_ = false;
    std::optional<glm::ivec2> anchor_;
    std::optional<glm::ivec2> lastAbsolute_;
    std::optional<glm::ivec2> pendingRelative_;
};

} // namespace detail

class InputSystem {
public:
    struct Bounds {
        glm::ivec2 position{0, 0};
        glm::ivec2 extent{0, 0};
        friend bool operator==(const Bounds&, const Bounds&) = default;
    };

    InputSystem();
    ~InputSystem();
    InputSystem(const InputSystem&) = delete;
    InputSystem& operator=(const InputSystem&) = delete;

    // Samples the pointer, enforces confinement and closes the frame's motion and wheel amounts.
    void update();
    std::uint64_t getUpdateCounter() const noexcept;
    std::uint64_t getEventCounter() const noexcept;

    void notify(const MouseMoveEvent& event);
    void notify(const MouseButtonEvent& event);
    void notify(const MouseWheelEvent& event);
    void notify(const KeyboardEvent& event);
    void notify(const InputFocusEvent& event);
    void notifyRelativeMouseMove(glm::ivec2 delta);
    void releaseAllHeldButtonsAndKeys();

    // Levels as the latest event left them, not per-frame edges.
    bool isKeyDown(KeyCode key) const;
    bool isKeyUp(KeyCode key) const { return !isKeyDown(key); }
    bool isMouseDown(MouseButton button) const;
    bool isMouseUp(MouseButton button) const { return !isMouseDown(button); }
    glm::ivec2 getMouseDelta() const noexcept;
    glm::vec2 getMouseWheelDelta() const noexcept;

    // Screen space: root-window pixels on X11, the window's own pixels on Wayland.
    glm::ivec2 getMousePosition() const;
    void setMousePosition(glm::ivec2 position);
    void warpMouseToScreenPosition(glm::ivec2 position);

    void setInputBoundsInScreenSpace(glm::ivec2 position, glm::ivec2 extent);
    void clearInputBoundsInScreenSpace();
    std::optional<Bounds> getInputBoundsInScreenSpace() const;
    glm::ivec2 translateScreenToInputPosition(glm::ivec2 position) const;
    std::optional<Bounds> getMouseConfinementBoundsInScreenSpace() const;
    glm::ivec2 confineMousePosition(glm::ivec2 position);
    void setMouseConfinementActive(bool active);
    bool isMouseConfinementActive() const noexcept;
    // Confinement is enforced by warping; the platform has nothing to keep in step.
    void syncPlatformMouseConfinement();

    void setMouseCaptureActive(bool active);
    bool isMouseCaptureActive() const noexcept;
    void setPlatformMouseCaptureActive(bool active);
    // X11 re-centres a captured pointer near the edges; Wayland has relative motion.
    bool shouldRecenterCapturedCursor() const;
    void recenterCapturedMouse(glm::ivec2 screenPosition);
    glm::ivec2 consumeCapturedMouseDelta();
    void recenterCapturedMouseForAbsoluteFallback();
    void noteMouseCaptureAnchor(glm::ivec2 inputPosition);
    const detail::CapturedMouseDelta& capturedMouseDelta() const noexcept;
    // Drops the frame's motion and wheel amounts; pointer lock calls it when taken and given up.
    void clearTransientPointerState();

    void showCursor(bool visible);
    bool isCursorVisible() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace os
