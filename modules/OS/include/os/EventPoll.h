#pragma once

// The window layer's pump, called once per main-loop iteration on the main thread: drains the
// native event queue of the process into window state, window events and input records published
// on the windows, drives the X input method, then dispatches due injected events.
//
// Between pumps an idle main loop may block in `waitEvents` instead of sleeping blindly: it returns
// as soon as the window system has something for the process, another thread calls
// `wakeEventWait`, a signal arrives or the deadline passes.

#include <chrono>
#include <cstdint>

namespace os {

// The number of native events handled plus the number of injected events dispatched.
int pollEvents();

enum class EventWaitResult : std::uint8_t {
    EventsReady = 0,    // native events are queued or readable on the window connection
    Woken = 1,          // `wakeEventWait` was called since the last wait
    DeadlinePassed = 2, // nothing happened before the deadline
    Interrupted = 3,    // a signal cut the wait short
};

// Main thread, between pumps. Returns at once when something is already there (including a wake
// that came before the call). Without a window connection it waits only for wakes and the deadline.
EventWaitResult waitEvents(std::chrono::steady_clock::time_point until);

// Any thread, and from a signal handler: ends the main thread's wait under way, or its next one.
// Cheap when a wake is already pending.
void wakeEventWait() noexcept;

// Main thread. While held, no X input method is opened: Xlib's own one reads the locale's compose
// table (about 9 ms in a UTF-8 locale), which a start can do after its first frame. Windows made in
// the meantime get their input context at the first pump after the release; until then their keys
// are read without it.
void holdInputMethod(bool held);

} // namespace os
