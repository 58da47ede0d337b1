#pragma once

namespace tovarin::player_core {

// Whether the desktop has animations switched off (GNOME's interface setting, read through GIO
// each call); false without GIO, the schema or the key.
[[nodiscard]] bool systemTouchReducedMotion();

} // namespace tovarin::player_core
