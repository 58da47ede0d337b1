/*
 * Turns keyboard, mouse and touch events into menu state and draws that state over the guest
 * frame. Events enter through route, which takes the general event type, while the key, press and
 * touch methods take narrower ones. Between events the object remembers which keys and presses it
 * owns and how far a touch gesture has got, so one instance has to see the whole event stream.
 * Drawing reads the state through a const method, with the host's status passed in separately.
 */
#pragma once

// The engine debug menu a game host draws over the guest frame: opened by Ctrl+Shift+D (or
// Meta+Shift+D) or three three-finger taps; five rows. A plain value object: it keeps its state,
// decides which events it takes from the game and appends its drawing. Owner thread only.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/ShellFragment.h"

#include "os/InputEvents.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovarin::game_host {

struct SystemMenuOptions {
    bool performanceHudAvailable = false;
    bool performanceHudVisible = false;
};

[[nodiscard]] bool isSystemMenuChord(const os::KeyboardEvent& event);

class SystemMenu {
public:
    // A ShellFragment's limit counts the whole list, not just the menu's items: with a limit of
    // 100, 25 more fit only if at most 75 are already there.
    static constexpr std::size_t MaxAppendedItems = 25;
    static constexpr std::size_t kRows = 5;

    // The family is part of the identity because a mouse press and a pointer press may carry the
    // same id.
    struct OwnedPress {
        enum class Family : std::uint8_t { Mouse = 0, Pointer = 1 };
        Family family = Family::Mouse;
        std::int32_t button = -1;
        std::int32_t id = 0;
    };

    explicit SystemMenu(SystemMenuOptions options = {});

    [[nodiscard]] static dom_core::CssRect panelRect(const dom_core::ViewportState& viewport);
    [[nodiscard]] static dom_core::CssRect rowRect(std::size_t row, const dom_core::ViewportState& viewport);
    [[nodiscard]] bool ownsKey(os::KeyCode key) const;
    [[nodiscard]] bool ownsPress(OwnedPress::Family family, int id) const;

    void reset();
    // The state fields are public and plain, so writing one directly leaves changeCount as it was;
    // this is the way to record such a change.
    void markChanged() { ++changeCount; }
    void clearInputBookkeeping();
    void ownKey(os::KeyCode key);
    bool releaseKey(os::KeyCode key);
    void activate(os::KeyCode key);
    void toggleSelected();
    bool routeKey(const os::KeyboardEvent& event);
    bool routePress(OwnedPress::Family family, bool pressed, bool released, os::MouseButton button, int id, double x,
                    double y, const dom_core::ViewportState& viewport);
    void trackTouchForGesture(const os::PointerButtonEvent& event);
    bool route(const os::InputEvent& event, const dom_core::ViewportState& viewport);
    void appendTo(ShellFragment& fragment, const dom_core::ViewportState& viewport,
                  const SystemMenuStatus& status) const;

    // Visibility alone is not enough: visible set while available is false still yields false, and
    // the stored choice is kept.
    [[nodiscard]] bool performanceHudEffective() const { return performanceHudAvailable && performanceHudVisible; }

    bool open = false;
    bool showColliders = false;
    bool performanceHudAvailable = false;
    bool performanceHudVisible = false;
    bool debugUx = false;
    bool ipadScreenshots = false;
    bool restartRequested = false;
    std::uint64_t selected = 0;
    std::uint64_t changeCount = 0;
    bool chordHeld = false;

private:
    void applyRow(std::size_t row);

    // Fixed storage paired with a count: unused slots hold zero-initialised values, which must not
    // be read as owned keys.
    std::array<os::KeyCode, 5> ownedKeys_{};
    std::size_t ownedKeyCount_ = 0;
    std::array<OwnedPress, 4> ownedPresses_{};
    std::size_t ownedPressCount_ = 0;

    // Touch ids sit in a fixed array of eight, so activeCount must stay within 8.
    struct Gesture {
        std::array<std::int32_t, 8> active{};
        std::size_t activeCount = 0;
        std::size_t maxSimultaneous = 0;
        std::size_t touchDowns = 0;
        std::uint64_t window = 0;
        double startMs = 0.0;
        bool invalid = false;
        std::uint32_t tapCount = 0;
        double lastTapMs = 0.0;
    } gesture_;
};

} // namespace tovarin::game_host
