#pragma once

// The on-screen touch controls a game's manifest declares: a floating stick that stands for four
// declared keys, up to four keys and, on request, a pause control, drawn by the host over the game.
// Touches they take become keyboard presses and releases; the game never sees those touches.
// Owner thread only.

#include "tovarin/bundle_loader/TouchControls.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ShellFragment.h"
#include "tovarin/player_core/ISession.h"

#include "os/InputEvents.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::player_core {

class TouchControls {
public:
    using Clock = std::chrono::steady_clock;

    // What one pointer holds: a key index, -1 the stick, -2 nothing (the pointer stays the
    // controls' until it ends but drives nothing).
    struct Owner {
        std::int32_t target = -2;
        bool active = false;
    };
    struct KeyState {
        bool pressed = false;
        double fromScale = 1.0;
        double pressScale = 1.0;
        Clock::time_point changedAt{};
    };

    // `onKeyPressed` (may be empty) runs each time a pointer newly takes a key.
    TouchControls(bundle_loader::TouchControls declaration, bool startShown, std::function<void()> onKeyPressed);

    // Normalised: size 0 to 2, opacity 0.5 to 1.
    void setSettings(TouchControlSettings value);
    [[nodiscard]] TouchControlSettings settings() const { return settings_; }
    void setReducedMotion(bool reduced);
    void enablePauseControl();
    // Whether the pause control was tapped since the last call.
    [[nodiscard]] bool takePauseRequest() { return std::exchange(pauseRequested_, false); }
    void setViewport(dom_core::ViewportState viewport);
    // Releases of everything held when the controls stop acting.
    [[nodiscard]] std::vector<os::KeyboardEvent> setActive(bool active);
    [[nodiscard]] bool active() const { return active_; }

    // Layout in the viewport's CSS pixels, computed from the current state.
    [[nodiscard]] double scale() const;
    [[nodiscard]] bool available(const dom_core::CssRect& r) const;
    [[nodiscard]] dom_core::CssRect stickArea() const;
    [[nodiscard]] dom_core::CssRect buttonHitRect(std::size_t index) const;
    [[nodiscard]] dom_core::CssRect buttonRect(std::size_t index) const;
    [[nodiscard]] dom_core::CssRect pauseRect() const;
    // What the controls cover while visible, for the game's shell UI regions.
    [[nodiscard]] std::vector<dom_core::ShellUiRegion> regions() const;
    [[nodiscard]] bool visible() const { return active_ && shown_ && focused_; }

    // True when the event is the controls' and must not reach the game; appends the key events it
    // causes, in order.
    [[nodiscard]] bool route(const os::InputEvent& event, std::vector<os::KeyboardEvent>& out, Clock::time_point now);
    [[nodiscard]] std::set<std::string> heldCodes() const;
    // One key event per code whose held state differs from `before`.
    void edges(const std::set<std::string>& before, std::vector<os::KeyboardEvent>& out) const;
    // Lets go of everything; fingers still down stay owned but drive nothing.
    void release(std::vector<os::KeyboardEvent>& out);
    void moveStick(double x, double y);

    void animate(Clock::time_point now);
    // Once a frame: the press animation, then the idle fade.
    void advance(Clock::time_point now);
    [[nodiscard]] std::uint64_t presentationRevision() const { return revision_; }

    void appendTo(game_host::ShellFragment& fragment) const;

    // Read by the drawing and by tests.
    [[nodiscard]] std::int32_t direction() const { return direction_; }
    [[nodiscard]] bool stickHeld() const { return stickHeld_; }
    [[nodiscard]] bool shown() const { return shown_; }
    [[nodiscard]] double idleFade() const { return idleFade_; }
    [[nodiscard]] const KeyState& keyState(std::size_t index) const { return keyStates_.at(index); }
    [[nodiscard]] std::size_t ownerCount() const { return owners_.size(); }

private:
    using PointerKey = std::pair<std::uint64_t, std::int32_t>;
    [[nodiscard]] std::size_t keyCount() const { return declaration_.buttons.size(); }
    bool routeTouch(const os::PointerMoveEvent& pointer, int phase, const os::NativeInputIdentity& identity,
                    std::vector<os::KeyboardEvent>& out, Clock::time_point now);
    void moveOwner(Owner& owner, double x, double y, bool press, const std::set<std::string>& before,
                   std::vector<os::KeyboardEvent>& out, Clock::time_point now);

    bundle_loader::TouchControls declaration_;
    TouchControlSettings settings_;
    dom_core::ViewportState viewport_;
    std::function<void()> onKeyPressed_;
    std::map<PointerKey, Owner> owners_;
    std::array<KeyState, 4> keyStates_{};
    double originX_ = 0.0;
    double originY_ = 0.0;
    double offsetX_ = 0.0;
    double offsetY_ = 0.0;
    std::int32_t direction_ = -1;
    bool stickHeld_ = false;
    bool active_ = false;
    bool shown_ = false;
    bool focused_ = true;
    bool reducedMotion_ = false;
    bool pauseEnabled_ = false;
    bool pauseRequested_ = false;
    Clock::time_point lastTouchAt_;
    double idleFade_ = 1.0;
    std::uint64_t revision_ = 1;
};

} // namespace tovarin::player_core
