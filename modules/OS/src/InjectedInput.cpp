#include "os/InjectedInput.h"

#include "InjectedInputInternal.h"
#include "os/EventPoll.h"
#include "os/Window.h"

#include <atomic>
#include <mutex>

namespace os {

namespace {

using Clock = InjectedEventQueue::Clock;

// Main thread by contract; atomic so that a stray reader on another thread is not a data race.
std::atomic<bool> virtualMouseActive{false};

std::mutex virtualMouseMutex;
std::optional<glm::ivec2> virtualMousePosition; // guarded by virtualMouseMutex

std::mutex callbackMutex;
std::function<void(const InputEvent&)> inputEventObserver; // guarded by callbackMutex
std::function<void(const glm::ivec2&)> mousePositionObserver;

thread_local bool dispatchingInjectedEvent = false;

// Plain flag with constant initialisation: readable during exit, after the queue itself is gone.
std::atomic<bool> queueAlive{false};

struct QueueHolder {
    QueueHolder() { queueAlive.store(true); }
    ~QueueHolder() { queueAlive.store(false); }
    InjectedEventQueue queue;
};

InjectedEventQueue& queue() {
    static QueueHolder holder;
    return holder.queue;
}

// Sets the dispatching flag for the scope; cleared again when the window's handler throws.
class DispatchScope {
public:
    DispatchScope() : previous_(dispatchingInjectedEvent) { dispatchingInjectedEvent = true; }
    ~DispatchScope() { dispatchingInjectedEvent = previous_; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    bool previous_;
};

std::optional<glm::ivec2> pointerPosition(const InputEvent& event) {
    return std::visit(
        [](const auto& e) -> std::optional<glm::ivec2> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_base_of_v<MouseSample, T>) return glm::ivec2{e.x, e.y};
            else return std::nullopt; // the wheel included
        },
        event);
}

} // namespace

void setVirtualMousePosition(const glm::ivec2& position) {
    std::lock_guard lock(virtualMouseMutex);
    virtualMousePosition = position;
}

void clearVirtualMousePosition() {
    std::lock_guard lock(virtualMouseMutex);
    virtualMousePosition.reset();
}

std::optional<glm::ivec2> getVirtualMousePosition() {
    std::lock_guard lock(virtualMouseMutex);
    return virtualMousePosition;
}

void setVirtualMouseActive(bool active) {
    virtualMouseActive.store(active, std::memory_order_relaxed);
    if (!active) clearVirtualMousePosition();
}

bool isVirtualMouseActive() {
    return virtualMouseActive.load(std::memory_order_relaxed);
}

void noteRealMouseInput() {
    if (!isVirtualMouseActive() || dispatchingInjectedEvent) return;
    setVirtualMouseActive(false);
}

void enqueueInjectedEvent(Window* window, const InputEvent& event) {
    queue().enqueueEventAt(window, event, Clock::now());
    // The poster may be another thread while the main loop waits for events.
    wakeEventWait();
}

void enqueueInjectedEventAt(Window* window, const InputEvent& event, InjectedEventQueue::TimePoint due,
                            std::optional<InjectedEventQueue::TimePoint> anchor,
                            InjectedEventQueue::DeliveryTest test, InjectedEventQueue::EventAdjuster adjuster) {
    queue().enqueueEventAt(window, event, due, anchor, std::move(test), std::move(adjuster));
    wakeEventWait();
}

void enqueueInjectedSettleGate(Window* window, InjectedSettleGate gate) {
    queue().enqueueSettleGate(window, std::move(gate), Clock::now());
    wakeEventWait();
}

void clearPendingInjectedMouseMoves(Window* window) {
    queue().clearPendingMouseMoves(window);
}

void clearPendingInjectedTouchEvents(Window* window) {
    queue().clearPendingTouchEvents(window);
}

void clearPendingInjectedEvents(Window* window) {
    queue().clearPendingFor(window);
}

bool hasPendingInjectedEvents() {
    return queue().hasPending();
}

bool hasPendingInjectedEventsDueWithin(std::chrono::nanoseconds within) {
    return queue().hasPendingDueWithin(Clock::now(), within);
}

std::size_t pumpInjectedEvents() {
    InjectedEventQueue& pending = queue();
    if (!pending.hasPending()) return 0;

    std::function<void(const InputEvent&)> onEvent;
    std::function<void(const glm::ivec2&)> onMousePosition;
    {
        std::lock_guard lock(callbackMutex);
        onEvent = inputEventObserver;
        onMousePosition = mousePositionObserver;
    }

    return pending.pump(Clock::now(), [&](Window* window, InputEvent& event) {
        // 1-2. A pointer position drives the virtual mouse.
        if (const auto position = pointerPosition(event)) {
            virtualMouseActive.store(true, std::memory_order_relaxed);
            setVirtualMousePosition(*position);
            if (onMousePosition) onMousePosition(*position);
        }
        // 3. The observer sees the event before the window does.
        if (onEvent) onEvent(event);
        // 4. Delivery through the window's own input path, marked as injected.
        const DispatchScope scope;
        window->injectInputEvent(event);
    });
}

void setVirtualInputEventCallback(std::function<void(const InputEvent&)> callback) {
    std::lock_guard lock(callbackMutex);
    inputEventObserver = std::move(callback);
}

void setVirtualMousePositionCallback(std::function<void(const glm::ivec2&)> callback) {
    std::lock_guard lock(callbackMutex);
    mousePositionObserver = std::move(callback);
}

bool isDispatchingInjectedEvent() {
    return dispatchingInjectedEvent;
}

namespace detail {

void forgetInjectedEventsFor(Window* window) noexcept {
    if (!queueAlive.load()) return; // never made, or already gone at exit
    try {
        queue().clearPendingFor(window);
    } catch (...) {
        // Only a failed lock can throw here; a destructor cannot report it.
    }
}

} // namespace detail

} // namespace os
