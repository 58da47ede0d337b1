#pragma once

// A private X server for the test process: Xvfb picks its own display number and reports it back
// through a pipe; DISPLAY points at it, and it stops when the process exits (or dies).

namespace tovarin::test {

// Starts the server once per process with one screen of `screen` (e.g. "640x480x24") and sets
// DISPLAY; false when Xvfb could not start. Later calls answer the first call's result.
[[nodiscard]] bool startPrivateXvfb(const char* screen = "640x480x24");

// The server's process id, or -1 when none was started.
[[nodiscard]] int privateXvfbPid();

} // namespace tovarin::test
