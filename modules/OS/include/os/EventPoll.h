#pragma once

// The window layer's pump, called once per main-loop iteration on the main thread: drains the
// native event queue of the process into window state, window events and input records published
// on the windows, drives the X input method, then dispatches due injected events.

namespace os {

// The number of native events handled plus the number of injected events dispatched.
int pollEvents();

} // namespace os
