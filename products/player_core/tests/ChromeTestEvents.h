/*
 * Fills a keyboard event and hands it back as the general input event; flags are off unless
 * passed, and being positional bools they must keep the order control, shift, meta, alt, repeated.
 */
#pragma once

// Input events the chrome tests route.

#include "os/InputEvents.h"
#include "os/WebKeyCodes.h"

namespace tovarin::player_core::test {

inline os::InputEvent key(os::KeyCode code, std::int32_t state, bool control = false, bool shift = false,
                          bool meta = false, bool alt = false, bool repeated = false) {
    os::KeyboardEvent event;
    event.keyCode = code;
    event.state = state;
    event.repeated = repeated;
    event.modifiers.control = control;
    event.modifiers.shift = shift;
    event.modifiers.meta = meta;
    event.modifiers.alt = alt;
    return event;
}

} // namespace tovarin::player_core::test
