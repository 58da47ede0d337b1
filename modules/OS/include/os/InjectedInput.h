#pragma once

// Injected input: input the program itself schedules for a window, delivered through the same path
// as platform input (os::Window::injectInputEvent) by the pump that ends every event poll. With it
// comes a virtual mouse pointer that the input system reads and moves instead of the real one while
// injected pointer events drive it.
//
// The virtual-mouse position and the observers have their own mutexes and may be used from any
// thread; the active flag belongs to the main thread; the dispatching flag is per thread.

#include "os/InjectedEventQueue.h"
#include "os/InputEvents.h"

#include <glm/vec2.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace os {

class Window;

// Virtual mouse. The position is in the window's content area.
void setVirtualMousePosition(const glm::ivec2& position); // does not activate
void clearVirtualMousePosition();
std::optional<glm::ivec2> getVirtualMousePosition();
void setVirtualMouseActive(bool active); // false also forgets the position
bool isVirtualMouseActive();
// Real mouse input outside an injected dispatch switches the virtual mouse off.
void noteRealMouseInput();

// The process-wide queue, created on first use.
void enqueueInjectedEvent(Window* window, const InputEvent& event); // due now
void enqueueInjectedEventAt(Window* window, const InputEvent& event, InjectedEventQueue::TimePoint due,
                            std::optional<InjectedEventQueue::TimePoint> anchor = std::nullopt,
                            InjectedEventQueue::DeliveryTest test = {},
                            InjectedEventQueue::EventAdjuster adjuster = {});
void enqueueInjectedSettleGate(Window* window, InjectedSettleGate gate);
void clearPendingInjectedMouseMoves(Window* window);
void clearPendingInjectedTouchEvents(Window* window);
void clearPendingInjectedEvents(Window* window);
bool hasPendingInjectedEvents();
// True when a gate is pending or an event is due within the duration.
bool hasPendingInjectedEventsDueWithin(std::chrono::nanoseconds within);
// Delivers the due events to their windows; returns how many were handled. 0 at once when the queue
// is empty.
std::size_t pumpInjectedEvents();

// Observers of injected dispatch; an empty function removes one. A replacement during a pump takes
// effect at the next pump.
void setVirtualInputEventCallback(std::function<void(const InputEvent&)> callback);
void setVirtualMousePositionCallback(std::function<void(const glm::ivec2&)> callback);

// True on the current thread while it hands an injected event to a window.
bool isDispatchingInjectedEvent();

} // namespace os
