/*
 * Feeds one window's moves, resizes and relative mouse motion into an InputSystem for the lifetime
 * of the context. The constructor pushes the current content bounds first, then installs the
 * handlers. Both references must outlive the context, because the destructor uses them again.
 */
#include "os/InputContext.h"

#include "os/InputSystem.h"
#include "os/Window.h"

#include <utility>

namespace os {

namespace {

void refreshBounds(const Window& window, InputSystem& inputSystem) {
    inputSystem.setInputBoundsInScreenSpace(window.getPosition(Window::Area::Content),
                                            window.getExtent(Window::Area::Content));
}

} // namespace

InputContext::InputContext(Window& window, InputSystem& inputSystem, std::function<bool()> callback)
    : window_(window), inputSystem_(inputSystem) {
    refreshInputBoundsInScreenSpace();
    registerRawMouseInput(window_);
    // Drops earlier handlers of these three types. The destructor erases them too, so destroy an
    // old context before building a new one for the same window.
    window_.erase<MoveWindowEvent>();
    window_.erase<ResizeWindowEvent>();
    window_.erase<RelativeMouseMoveEvent>();
    // The handlers read position and extent back from the window, not from the event.
    InputSystem* system = &inputSystem_;
    window_.on<MoveWindowEvent>([system](MoveWindowEvent&, Window& w) { refreshBounds(w, *system); });
    window_.on<ResizeWindowEvent>([system](ResizeWindowEvent&, Window& w) { refreshBounds(w, *system); });
    window_.on<RelativeMouseMoveEvent>(
        [system, accept = std::move(callback)](RelativeMouseMoveEvent& event, Window&) {
            // An empty callback accepts every event.
            if (accept && !accept()) return;
            system->notifyRelativeMouseMove(event.delta);
        });
}

InputContext::~InputContext() {
    window_.erase<MoveWindowEvent>();
    window_.erase<ResizeWindowEvent>();
    window_.erase<RelativeMouseMoveEvent>();
    inputSystem_.clearInputBoundsInScreenSpace();
}

void InputContext::refreshInputBoundsInScreenSpace() { refreshBounds(window_, inputSystem_); }

} // namespace os
