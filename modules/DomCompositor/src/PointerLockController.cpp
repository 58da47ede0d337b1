/*
 * Grants and releases pointer lock, keeping the state of the mouse and cursor in step with what
 * the page is told. handleRequest checks a request, applies the native capture and remembers the
 * port; all releases, the destructor's included, go through releaseTo, which undoes the capture
 * and tells a port. active_ says whether a lock is held, and nativeCaptureApplied_ whether there
 * is native state to restore.
 */
#include "tovarin/dom_compositor/PointerLockController.h"

#include "os/InjectedInput.h"
#include "os/InputSystem.h"
#include "os/Window.h"

#include <stdexcept>

namespace tovarin::dom_compositor {
namespace {

// 2^53 - 1: up to here a double holds every integer exactly.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ull;

// The lambdas keep references, so the window and the input system must outlive the controller.
PointerLockControllerNativeActions defaultActions(os::Window& window, os::InputSystem& input) {
    PointerLockControllerNativeActions a;
    a.hasFocus = [&window] { return window.hasFocus(); };
    // Worked out at each call, so it follows a window that has moved. Content of 800 by 600 at
    // (100, 50) gives (500, 350).
    a.lockCentre = [&window] {
        return window.getPosition(os::Window::Area::Content) +
               window.getExtent(os::Window::Area::Content) / 2;
    };
    a.clearTransientPointerState = [&input] { input.clearTransientPointerState(); };
    a.setMouseCapture = [&input](bool on) { input.setMouseCaptureActive(on); };
    a.setMouseConfinement = [&input](bool on) { input.setMouseConfinementActive(on); };
    a.showCursor = [&input](bool on) { input.showCursor(on); };
    a.warpMouse = [&input](glm::ivec2 p) { input.warpMouseToScreenPosition(p); };
    return a;
}

} // namespace

PointerLockController::PointerLockController(os::Window& window, os::InputSystem& input, bool permitted)
    : PointerLockController(defaultActions(window, input), permitted) {}

PointerLockController::PointerLockController(PointerLockControllerNativeActions actions, bool permitted)
    : actions_(std::move(actions)), permitted_(permitted) {}

PointerLockController::~PointerLockController() {
    // An exception leaving a destructor would end the program.
    try {
        releaseTo(&lockPort_);
    } catch (...) {
        // A native action failing while the host shuts down leaves nothing else to restore.
    }
}

// The id is checked even when there is no port; a null port then answers 1.
std::uint32_t PointerLockController::report(const dom_core::PointerLockPort& port, std::uint64_t requestId,
                                            dom_core::PointerLockDecision decision) {
    if (requestId < 1 || requestId > kMaxSafeInteger) {
        throw std::invalid_argument("Pointer-lock request id is outside the safe integer range");
    }
    return port ? port->decide(requestId, decision) : 1u;
}

// Returns the port's answer when a lock is granted or released. A denial is reported to the port
// but returns nullopt, as does a closed port, which is told nothing.
std::optional<std::uint32_t> PointerLockController::handleRequest(const dom_core::PointerLockRequest& request,
                                                                  const dom_core::PointerLockPort& port) {
    if (!port || !port->open()) {
        return std::nullopt;
    }
    // Handled before the permission and activation checks, so that a release is never refused for
    // lack of them.
    if (request.kind == 1) {
        return release(port);
    }
    // A repeated request is granted without touching the mouse again, and the port held from the
    // first grant stays.
    if (active_) {
        return report(port, request.requestId, dom_core::PointerLockDecision::Granted);
    }
    if (!permitted_) {
        report(port, request.requestId, dom_core::PointerLockDecision::NativeCapabilityDenied);
        return std::nullopt;
    }
    if (!request.transientActivation) {
        report(port, request.requestId, dom_core::PointerLockDecision::ActivationDenied);
        return std::nullopt;
    }
    if (actions_.hasFocus()) {
        nativeCaptureApplied_ = true;
        // A real event takes over from the virtual mouse; an injected one leaves it active.
        if (!os::isDispatchingInjectedEvent()) {
            os::setVirtualMouseActive(false);
        }
        actions_.clearTransientPointerState();
        actions_.setMouseCapture(true);
        actions_.setMouseConfinement(true);
        actions_.showCursor(false);
        actions_.warpMouse(actions_.lockCentre());
    } else if (os::isVirtualMouseActive()) {
        nativeCaptureApplied_ = false;
    } else {
        report(port, request.requestId, dom_core::PointerLockDecision::NativeCapabilityDenied);
        return std::nullopt;
    }
    active_ = true;
    lockPort_ = port;
    return report(port, request.requestId, dom_core::PointerLockDecision::Granted);
}

std::optional<std::uint32_t> PointerLockController::release(const dom_core::PointerLockPort& port) {
    return releaseTo(&port);
}

std::optional<std::uint32_t> PointerLockController::release() {
    return releaseTo(nullptr);
}

// A null pointer means the port held since the grant. With no lock held it does nothing, so
// releasing twice is harmless.
std::optional<std::uint32_t> PointerLockController::releaseTo(const dom_core::PointerLockPort* port) {
    if (!active_) {
        return std::nullopt;
    }
    if (nativeCaptureApplied_) {
        actions_.setMouseConfinement(false);
        actions_.setMouseCapture(false);
        actions_.clearTransientPointerState();
        // The pointer is moved while still hidden, so it reappears at the centre.
        actions_.warpMouse(actions_.lockCentre());
        actions_.showCursor(true);
        nativeCaptureApplied_ = false;
    }
    // The port may be the held one: keep it alive past the reset.
    const dom_core::PointerLockPort target = port != nullptr ? *port : lockPort_;
    // State is cleared before the port is told, so a call back into the controller from there
    // finds no lock and can't release twice.
    active_ = false;
    lockPort_ = {};
    return target ? target->release() : 1u;
}

} // namespace tovarin::dom_compositor
