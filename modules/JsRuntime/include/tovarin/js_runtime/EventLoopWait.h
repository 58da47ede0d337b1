#pragma once

// Why a worker realm's blocking wait for event-loop work returned.

#include <cstdint>

namespace tovarin::js_runtime {

enum class EventLoopWaitResult : std::int32_t {
    WorkReady = 0,     // completions, released roots, wake bits, engine work or pending microtasks
    TimerDue = 1,      // the earliest timer deadline was reached
    StopRequested = 2, // the stop token asked to stop
    PortClosed = 3,    // the realm's completion port is closed
};

namespace detail {

// Lets a test act exactly between the wait's last check and its sleep: the calling thread's hook
// runs with `context` right before each sleep, while the completion state's mutex is held (so it
// must not post to, wake or close that realm). A null hook removes it.
struct EventLoopWaitTestAccess {
    static void setEnrollmentHook(void (*hook)(void*) noexcept, void* context) noexcept;
};

} // namespace detail

} // namespace tovarin::js_runtime
