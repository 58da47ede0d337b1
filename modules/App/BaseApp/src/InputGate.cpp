/*
 * Decides which input events reach the application while native input may be blocked, and makes up
 * for absent mouse events on X11 by reading the pointer itself. Events arrive at onInput, which
 * forwards focus changes, notes native mouse activity and calls the route if the block allows it.
 * pollMouseFallback compares the pointer with the state it stored last and sends the differences
 * to the window through inject, under a flag that stops them from counting as native input. The
 * watch for raw pointer events belongs to one X11 connection generation, and 0 stands for no
 * watch.
 */
#include "tovarin/app/InputGate.h"

#include "os/InjectedInput.h"
#include "os/InputSystem.h"
#include "os/Window.h"
#include "tovarin/config/Config.h"
#include "x11/Display.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tovarin::app {

namespace {

// The X11 reply mask also carries keyboard modifiers and further buttons; without this filter a
// held Shift would look like a change of mouse buttons.
constexpr std::uint32_t kKeptButtonBits =
    InputGate::kLeftButtonBit | InputGate::kMiddleButtonBit | InputGate::kRightButtonBit;

// The activation warning is logged once per process, however many gates come and go.
std::atomic<bool> fallbackWarningLogged{false};

// Keyboard and focus events are left out, so they never end the mouse fallback.
template <typename Event>
constexpr bool isNativeMouseInput = std::is_same_v<Event, os::MouseMoveEvent> ||
                                    std::is_same_v<Event, os::MouseButtonEvent> ||
                                    std::is_same_v<Event, os::MouseWheelEvent>;

// The caller owns an xcb reply and must release it with free, so the default delete of unique_ptr
// would be wrong.
struct FreeReply {
    void operator()(void* p) const noexcept { std::free(p); }
};

} // namespace

bool nativeInputBlockedByConfiguration() {
    return Config::instance().nativeInputBlocked;
}

InputGate::InputGate(os::Window& window, os::InputSystem& inputSystem, std::function<bool()> inputBlocked)
    : window_(window), inputSystem_(inputSystem), inputBlocked_(std::move(inputBlocked)) {
    // Calling an empty std::function throws, so it is refused here rather than at the first event.
    // The member is tested because the parameter has already been moved from.
    if (!inputBlocked_) throw std::invalid_argument("InputGate needs an input-block predicate");
}

InputGate::~InputGate() {
    stopWatching();
}

void InputGate::stopWatching() {
    // The watch is switched off only on the connection it was selected on. After a reconnect the
    // generations differ, and just the record is cleared.
    if (watchedGeneration_ != 0 && watchedGeneration_ == x11::getConnectionGeneration()) {
        x11::watchPointerActivity(false);
    }
    watchedGeneration_ = 0;
}

bool InputGate::mouseFallbackWatchesEvents() const {
    // A stale generation counts as not watching, so after a reconnect an active fallback goes back
    // to querying the pointer at each poll.
    return watchedGeneration_ != 0 && watchedGeneration_ == x11::getConnectionGeneration();
}

bool InputGate::shouldProcessInput() const {
    return !isInputBlocked() || os::isDispatchingInjectedEvent();
}

void InputGate::onInput(const os::InputEvent& event, const Route& route) {
    // 1. Focus reaches the input system blocked or not, so held keys and buttons are released.
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) inputSystem_.notify(*focus);

    // 2. Native mouse input ends the fallback for good, even when the block drops the event.
    const bool mouse = std::visit([](const auto& e) { return isNativeMouseInput<std::decay_t<decltype(e)>>; }, event);
    // The flag is set while inject runs, so an event dispatched within that call does not end the
    // fallback that produced it.
    if (mouse && !injectingFallbackInput_) nativeMouseSeen_ = true;

    // 3-4.
    if (isInputBlocked() && !os::isDispatchingInjectedEvent()) return;
    if (route) route(event);
}

void InputGate::notifyNativeInput(const os::InputEvent& event) {
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            // Focus is skipped because onInput has already passed it on; a route that calls this
            // method would otherwise deliver it twice.
            if constexpr (isNativeMouseInput<Event> || std::is_same_v<Event, os::KeyboardEvent>) {
                inputSystem_.notify(e);
            }
        },
        event);
}

void InputGate::inject(const os::InputEvent& event) {
    // The previous value is put back rather than false, so a nested call does not clear the flag
    // for the outer one. The catch block keeps this true when the window throws.
    const bool previous = std::exchange(injectingFallbackInput_, true);
    try {
        window_.injectInputEvent(event);
    } catch (...) {
        injectingFallbackInput_ = previous;
        throw;
    }
    injectingFallbackInput_ = previous;
}

bool InputGate::onX11() const {
    const os::Window::PlatformData* native = window_.getNativeData();
    // A window with an SDL handle does not count as X11 here, even if it also has a connection.
    return native && native->connection && native->window != 0 && !native->sdlWindow;
}

std::optional<InputGate::PolledPointer> InputGate::queryPointer() const {
    if (!onX11()) return std::nullopt;
    const os::Window::PlatformData* native = window_.getNativeData();
    xcb_connection_t* c = native->connection;
    // This waits for the server's answer. A failed request yields a null reply, which is reported
    // as nullopt.
    std::unique_ptr<xcb_query_pointer_reply_t, FreeReply> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, native->window), nullptr));
    if (!reply) return std::nullopt;

    // Root coordinates into the content area.
    const glm::ivec2 content = window_.getPosition(os::Window::Area::Content);
    // A root position of (500, 300) with the content origin at (480, 260) gives (20, 40).
    // Positions outside the content area are not clamped and can be negative.
    return PolledPointer{{int{reply->root_x} - content.x, int{reply->root_y} - content.y},
                         reply->mask & kKeptButtonBits};
}

bool InputGate::mouseFallbackPointerChanged() const {
    if (!mouseFallbackPolling()) return false;
    // Comparing counters spares a round trip to the server. A changed counter means activity, not
    // necessarily a new position. The stored state stays untouched, so the next poll still sees
    // the difference.
    if (mouseFallbackWatchesEvents()) return x11::pointerActivityCount() != pointerActivityRead_;
    const std::optional<PolledPointer> polled = queryPointer();
    return polled && (polled->position != mouseFallbackPosition_ || polled->buttons != mouseFallbackButtons_);
}

void InputGate::pollMouseFallback(double elapsedSeconds) {
    // 1. Native mouse input ends the raw events too: the server sends them for every move.
    if (nativeMouseSeen_) {
        stopWatching();
        return;
    }
    // Until this time has passed no pointer is read, which leaves native mouse events a chance to
    // arrive and end the fallback first.
    if (elapsedSeconds < kMouseFallbackStartSeconds) return;

    // 2. Selected before the first read, so that no input after it goes unseen.
    if (!mouseFallbackActive_) {
        if (onX11() && !mouseFallbackWatchesEvents()) {
            watchedGeneration_ = x11::watchPointerActivity(true) ? x11::getConnectionGeneration() : 0;
        }
    } else if (mouseFallbackWatchesEvents() && x11::pointerActivityCount() == pointerActivityRead_) {
        return; // nothing moved or pressed since the last read
    }
    // The counter is stored before the pointer is queried. Input that arrives in between then
    // leaves the counter ahead and causes another read; in the reverse order it could go
    // unnoticed.
    pointerActivityRead_ = x11::pointerActivityCount();

    // 3. X11 only.
    const std::optional<PolledPointer> polled = queryPointer();
    if (!polled) return;
    const glm::ivec2 position = polled->position;
    const std::uint32_t buttons = polled->buttons;

    // 4. The first poll only takes the reference.
    if (!mouseFallbackActive_) {
        // No event is sent here, as there is nothing to compare with yet. A button already held at
        // this point therefore shows up only through its later release.
        mouseFallbackActive_ = true;
        mouseFallbackPosition_ = position;
        mouseFallbackButtons_ = buttons;
        if (!fallbackWarningLogged.exchange(true)) {
            spdlog::warn("Activating Linux mouse polling fallback.");
            spdlog::info("Mouse polling fallback reads the pointer {}",
                         mouseFallbackWatchesEvents() ? "after raw pointer input" : "once a frame");
        }
        return;
    }

    // 5.
    if (position != mouseFallbackPosition_) {
        mouseFallbackPosition_ = position;
        os::MouseMoveEvent move;
        move.x = position.x;
        move.y = position.y;
        inject(move);
    }

    // 6. Left, right, middle: the order the button indices follow.
    static constexpr std::pair<std::uint32_t, os::MouseButton> kButtons[] = {
        {kLeftButtonBit, os::MouseButton::Left},
        {kRightButtonBit, os::MouseButton::Right},
        {kMiddleButtonBit, os::MouseButton::Middle},
    };
    for (const auto& [bit, button] : kButtons) {
        // Each bit is compared with the old mask: if left was held and now left and right are,
        // left is skipped and right gets one press.
        if ((buttons & bit) == (mouseFallbackButtons_ & bit)) continue;
        os::MouseButtonEvent press;
        press.x = position.x;
        press.y = position.y;
        press.button = button;
        press.state = (buttons & bit) ? os::kMouseButtonPressed : os::kMouseButtonReleased;
        inject(press);
    }

    // 7.
    mouseFallbackButtons_ = buttons;
}

} // namespace tovarin::app
