#pragma once

// Reporting an error that ends start-up or the main loop, and the platform hooks around boot.

#include "tovarin/player_core/ProductRuntimePolicy.h"

namespace tovarin::player_core {

// Logs the message at critical level through the process-wide default logger (a logging failure is
// ignored), then writes it and a newline to standard error and flushes it. `interactive` (false when
// the content-binding command was requested) and `platformHandle` only matter on platforms with a
// fatal-error dialog; this one has none.
void reportFatalStartupError(const ProductRuntimePolicy& policy, const char* message, bool interactive,
                             void* platformHandle) noexcept;

// The platform's fatal-error dialog; nothing on this platform.
void showFatalErrorDialog(const ProductRuntimePolicy& policy, const char* message,
                          void* platformHandle) noexcept;

// Platform boot preparation before the base application's settings are built; nothing on this platform.
void prepareMacRuntimeBoot() noexcept;

} // namespace tovarin::player_core
