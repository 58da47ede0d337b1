/*
 * Recognises Control or Meta with Shift and L as the shortcut back to the catalog. Once the chord
 * is accepted a latch keeps hold of L until its release, whatever the modifiers do meanwhile.
 * SessionChrome turns that into taken or not taken and clears the latch when input is lost.
 */
#include "tovarin/player_core/SessionChrome.h"

#include "os/WebKeyCodes.h"

#include <utility>

namespace tovarin::player_core {

bool CatalogReturnShortcut::route(const os::KeyboardEvent& event, bool allowActivation) {
    if (event.keyCode != os::KeyCode::KeyL) {
        return false;
    }
    if (!latched_) {
        // An L without the full chord returns false and leaves the latch off.
        if (!allowActivation || event.state != os::kKeyPressed || !event.modifiers.shift ||
            !(event.modifiers.control || event.modifiers.meta)) {
            return false;
        }
        latched_ = true;
        return true;
    }
    // The repeats and the release of the latched L are not the game's either.
    if (event.state == os::kKeyReleased) {
        latched_ = false;
    }
    return true;
}

SessionChrome::SessionChrome(bool catalogReturnAvailable, std::function<void()> release)
    : catalogReturnAvailable_(catalogReturnAvailable), release_(std::move(release)) {}

std::uint8_t SessionChrome::routeCatalogReturnShortcut(const os::InputEvent& event) {
    if (!catalogReturnAvailable_) {
        return kShortcutNotTaken;
    }
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        if (!focus->focused) {
            // The release of L may never arrive after focus is lost, and a latch left on would
            // swallow the next L.
            shortcut_.reset();
        }
        return kShortcutNotTaken;
    }
    const auto* key = std::get_if<os::KeyboardEvent>(&event);
    if (key == nullptr || !shortcut_.route(*key, true)) {
        return kShortcutNotTaken;
    }
    return key->state == os::kKeyPressed ? kShortcutActivated : kShortcutConsumed;
}

// Being noexcept, this would end the process if an exception from release_ got out.
void SessionChrome::releaseShellState() noexcept {
    if (catalogReturnAvailable_) {
        shortcut_.reset();
    }
    if (release_) {
        try {
            release_();
        } catch (...) {
            // Releasing input is best effort; the chrome must keep going.
        }
    }
}

} // namespace tovarin::player_core
