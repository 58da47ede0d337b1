#pragma once

// SIGTERM, SIGINT and SIGHUP as a close request: the handlers only note the signal, and the shell's
// frame closes the application at its next pre-update, so shutdown runs its normal order. When the
// application has not begun to close 1.5 s after the first signal (a game stuck in a long native
// call), a thread of its own waits for the atomic state writes in flight to finish (at most 0.35 s)
// and ends the process with status 128 + the signal, so a stuck player ends within 2 s. A close
// already under way by then gets 3 s more before the same end; one that has finished (only the
// exit's own work left) is never cut short. The graces count the main thread's own time (its wait
// for a processor credited, up to three times each grace), so the whole stop takes at most 18.35 s
// on the clock.

namespace tovarin::player_core {

// Installs the handlers for the process; call once from the main thread before the loop.
void installStopSignalHandlers();
// The application has begun its normal close (its main loop saw the request, or has left): a stop
// signal's deadline gives the close its longer grace. Any thread.
void markApplicationClosing() noexcept;
// The application has closed in its normal order and only the process's exit is left: a stop
// signal's deadline no longer ends the process. Call from the main thread once everything is torn down.
void markApplicationClosed() noexcept;
// Ends the process with `status` once the application has closed. When a thread was left running
// inside a GPU driver (work past its bound), the exit's library teardown is skipped: it would free
// what that thread is still using. Buffered output is flushed either way.
[[noreturn]] void endProcess(int status) noexcept;
// A stop signal arrived since the handlers were installed. Any thread.
[[nodiscard]] bool stopSignalReceived() noexcept;
// The signal number that arrived, 0 for none.
[[nodiscard]] int stopSignalNumber() noexcept;

} // namespace tovarin::player_core
