#pragma once

// The base application's gate for window input: focus changes always reach the input system, the
// native-input block lets only injected (synthetic) input through, and everything else goes to the
// application's routing. On X11 it also carries the pointer polling fallback for setups where the
// window never receives native mouse events: after the first second of frame time it reads the
// pointer and injects its changes as ordinary events through the window. Where the server has
// XInput 2 it reads the pointer only after the event poll saw raw pointer input on the screen, so
// an idle loop sends the server nothing; elsewhere it reads it once per frame.
//
// The base application owns one, forwards its window input callback to `onInput` and calls
// `pollMouseFallback` once per loop iteration after event polling. Main thread only.

#include "os/InputEvents.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace os {
class InputSystem;
class Window;
} // namespace os

namespace tovarin::app {

// The configuration's native-input block (TOVARIN_BLOCK_NATIVE_INPUT, else
// TOVARIN_DISABLE_NATIVE_INPUT, and only while the internal API is enabled).
[[nodiscard]] bool nativeInputBlockedByConfiguration();

class InputGate {
public:
    using Route = std::function<void(const os::InputEvent&)>;

    // Frame time after which the fallback may start (seconds).
    static constexpr double kMouseFallbackStartSeconds = 1.0;
    // X pointer button bits kept from a poll.
    static constexpr std::uint32_t kLeftButtonBit = 0x100;
    static constexpr std::uint32_t kMiddleButtonBit = 0x200;
    static constexpr std::uint32_t kRightButtonBit = 0x400;

    // `inputBlocked` is asked for the native-input block each time it matters; it must not be empty.
    InputGate(os::Window& window, os::InputSystem& inputSystem, std::function<bool()> inputBlocked);
    ~InputGate();
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    [[nodiscard]] bool isInputBlocked() const { return inputBlocked_(); }
    // Input passes when nothing blocks it or the event comes from the injected-event queue; the
    // window's input context uses the same rule.
    [[nodiscard]] bool shouldProcessInput() const;

    // The window's input callback: a focus event reaches the input system at once, native mouse
    // input is noted, blocked native input is dropped, the rest goes to `route`.
    void onInput(const os::InputEvent& event, const Route& route);
    // The base routing: mouse move, button and wheel and keyboard events to the input system.
    void notifyNativeInput(const os::InputEvent& event);
    // Once per loop iteration, after event polling; `elapsedSeconds` is the accumulated frame time.
    void pollMouseFallback(double elapsedSeconds);

    [[nodiscard]] bool mouseFallbackPolling() const { return mouseFallbackActive_ && !nativeMouseSeen_; }
    // Whether pointer input reaches the event poll as raw events while polling.
    [[nodiscard]] bool mouseFallbackWatchesEvents() const;
    // Polling without raw events: nothing tells an idle loop of pointer input, so it must look at the
    // pointer as often as it would have run a frame.
    [[nodiscard]] bool mouseFallbackNeedsProbing() const {
        return mouseFallbackPolling() && !mouseFallbackWatchesEvents();
    }
    // While polling: whether the pointer may differ from the last poll (raw input since, asking the
    // server nothing), or without raw events whether its position or kept buttons do. Changes
    // nothing; the next `pollMouseFallback` injects the difference.
    [[nodiscard]] bool mouseFallbackPointerChanged() const;

    [[nodiscard]] bool nativeMouseSeen() const { return nativeMouseSeen_; }
    [[nodiscard]] bool mouseFallbackActive() const { return mouseFallbackActive_; }
    // Content-area coordinates and kept button bits of the last poll.
    [[nodiscard]] glm::ivec2 mouseFallbackPosition() const { return mouseFallbackPosition_; }
    [[nodiscard]] std::uint32_t mouseFallbackButtons() const { return mouseFallbackButtons_; }

private:
    struct PolledPointer {
        glm::ivec2 position;
        std::uint32_t buttons = 0;
    };
    [[nodiscard]] bool onX11() const;
    // X11 only; empty elsewhere and without a reply.
    [[nodiscard]] std::optional<PolledPointer> queryPointer() const;
    void inject(const os::InputEvent& event);
    void stopWatching();

    os::Window& window_;
    os::InputSystem& inputSystem_;
    std::function<bool()> inputBlocked_;
    bool nativeMouseSeen_ = false;
    bool injectingFallbackInput_ = false;
    bool mouseFallbackActive_ = false;
    glm::ivec2 mouseFallbackPosition_{0, 0};
    std::uint32_t mouseFallbackButtons_ = 0;
    std::uint64_t watchedGeneration_ = 0;   // the X connection the raw events were selected on; 0: none
    std::uint64_t pointerActivityRead_ = 0; // the raw-event count at the last read of the pointer
};

} // namespace tovarin::app
