#pragma once

// SIGTERM, SIGINT and SIGHUP as a close request: the handlers only note the signal, and the shell's
// frame closes the application at its next pre-update, so shutdown runs its normal order.

namespace tovarin::player_core {

// Installs the handlers for the process; call once from the main thread before the loop.
void installStopSignalHandlers();
// A stop signal arrived since the handlers were installed. Any thread.
[[nodiscard]] bool stopSignalReceived() noexcept;
// The signal number that arrived, 0 for none.
[[nodiscard]] int stopSignalNumber() noexcept;

} // namespace tovarin::player_core
