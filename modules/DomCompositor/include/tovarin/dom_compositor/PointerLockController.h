#pragma once

// The host's pointer-lock decisions for one game: grants or refuses a realm's requests, holds the
// native pointer in relative, confined, hidden mode while a lock is held and restores it on release.
// Owner thread only.

#include "tovarin/dom_core/PointerLock.h"

#include <cstdint>
#include <functional>
#include <glm/vec2.hpp>
#include <optional>

namespace os {
class InputSystem;
class Window;
} // namespace os

namespace tovarin::dom_compositor {

struct PointerLockControllerNativeActions {
    std::function<bool()> hasFocus;
    std::function<glm::ivec2()> lockCentre;
    std::function<void()> clearTransientPointerState;
    std::function<void(bool)> setMouseCapture;
    std::function<void(bool)> setMouseConfinement;
    std::function<void(bool)> showCursor;
    std::function<void(glm::ivec2)> warpMouse;
};

class PointerLockController {
public:
    PointerLockController(os::Window& window, os::InputSystem& input, bool permitted);
    PointerLockController(PointerLockControllerNativeActions actions, bool permitted);
    ~PointerLockController();
    PointerLockController(const PointerLockController&) = delete;
    PointerLockController& operator=(const PointerLockController&) = delete;

    // The sink's delivery status when a lock was granted or a held lock released; empty when the
    // request was refused or ignored. Throws std::invalid_argument "Pointer-lock request id is
    // outside the safe integer range" when a decision would carry such an id.
    std::optional<std::uint32_t> handleRequest(const dom_core::PointerLockRequest& request,
                                               const dom_core::PointerLockPort& port);
    // Releases a held lock and tells `port` (or the port that holds the lock); empty without a lock.
    std::optional<std::uint32_t> release(const dom_core::PointerLockPort& port);
    std::optional<std::uint32_t> release();
    [[nodiscard]] bool active() const { return active_; }

private:
    std::uint32_t report(const dom_core::PointerLockPort& port, std::uint64_t requestId,
                         dom_core::PointerLockDecision decision);
    std::optional<std::uint32_t> releaseTo(const dom_core::PointerLockPort* port);

    PointerLockControllerNativeActions actions_;
    bool permitted_ = false;
    bool active_ = false;
    bool nativeCaptureApplied_ = false;
    dom_core::PointerLockPort lockPort_;
};

} // namespace tovarin::dom_compositor
