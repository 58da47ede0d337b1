/*
 * Connects input records with the window's handlers. onInput subscribes one callback to several
 * record types, and injectInputEvent completes a copy of a record and publishes it to the handlers
 * of its type. Both meet in the window's emitter, while lastMousePosition_ links one injected
 * mouse move to the next.
 */
#include "os/Window.h"

#include "os/InputClock.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace os {

namespace {

// The ten record types one input callback receives; pointer-left events and gamepad records go to
// handlers of their own.
template <typename Event>
void subscribeInput(Window& window, const std::function<void(const InputEvent&)>& callback) {
    // The callback is captured by value because the handler outlives this call.
    window.on<Event>([callback](Event& event, Window&) { callback(InputEvent{event}); });
}

// Zero means not set; values that came with the record are kept.
void completeIdentity(NativeInputIdentity& identity, std::uint32_t windowId) {
    if (identity.window == 0) identity.window = windowId;
    if (identity.timestamp == 0.0) identity.timestamp = nativeInputTimestampMilliseconds();
}

// Sums of far-off positions stay in range instead of wrapping.
std::int32_t addClamped(std::int32_t a, std::int32_t b) {
    // Added in 64 bits, so 2147483647 + 10 ends at INT32_MAX.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, INT32_MIN, INT32_MAX));
}

template <typename Event>
void completeScreenPosition(Event& event, glm::ivec2 contentOrigin) {
    // One non-zero coordinate is enough to count as given. Otherwise a content origin of (100, 50)
    // and a point at (20, 30) give (120, 80).
    if (event.screenX != 0 || event.screenY != 0) return;
    event.screenX = addClamped(contentOrigin.x, event.x);
    event.screenY = addClamped(contentOrigin.y, event.y);
}

} // namespace

void Window::onInput(std::function<void(const InputEvent&)> callback) {
    if (!callback) throw std::invalid_argument("os::Window::onInput needs a callback");
    subscribeInput<MouseMoveEvent>(*this, callback);
    subscribeInput<MouseButtonEvent>(*this, callback);
    subscribeInput<PointerMoveEvent>(*this, callback);
    subscribeInput<PointerButtonEvent>(*this, callback);
    subscribeInput<MouseWheelEvent>(*this, callback);
    subscribeInput<KeyboardEvent>(*this, callback);
    subscribeInput<InputCharacterEvent>(*this, callback);
    subscribeInput<TextCompositionEvent>(*this, callback);
    subscribeInput<EditingCommandEvent>(*this, callback);
    subscribeInput<InputFocusEvent>(*this, callback);
}

void Window::injectInputEvent(const InputEvent& event) {
    std::visit(
        [this](const auto& original) {
            using Event = std::decay_t<decltype(original)>;
            if constexpr (std::is_same_v<Event, InputFocusEvent>) {
                // Movement must not span a focus loss, whether or not anybody listens.
                if (!original.focused) lastMousePosition_.reset();
            }
            // Without a handler for this type nothing is completed, and a move does not update
            // lastMousePosition_ either.
            if (!contains<Event>()) return;
            Event copy = original;
            if constexpr (std::is_same_v<Event, StandardGamepadRecord>) {
                publish(copy); // unchanged
            } else {
                if constexpr (std::is_base_of_v<MouseSample, Event> || std::is_same_v<Event, MouseWheelEvent>) {
                    completeScreenPosition(copy, getPosition(Area::Content));
                }
                if constexpr (std::is_same_v<Event, MouseMoveEvent>) {
                    // Going from (10, 10) to (14, 7) gives a movement of (4, -3). The first move
                    // after a reset has no earlier position and keeps zero.
                    if (lastMousePosition_ && copy.movementX == 0.0 && copy.movementY == 0.0) {
                        copy.movementX = static_cast<double>(std::int64_t{copy.x} - lastMousePosition_->x);
                        copy.movementY = static_cast<double>(std::int64_t{copy.y} - lastMousePosition_->y);
                    }
                    // Updated after the difference is taken, or each movement would come out as
                    // zero.
                    lastMousePosition_ = glm::ivec2{copy.x, copy.y};
                }
                completeIdentity(copy.identity, platform_.window);
                publish(copy);
            }
        },
        event);
}

} // namespace os
