#pragma once

// Long native work started by script (a canvas draw the script waits for, a decode, a physics step)
// asks here whether the script that started it has been interrupted: its realm's watchdog deadline
// passed, or the realm was terminated. Script is stopped by the engine, but native code runs on
// until it returns; work that checks this flag can stop instead of outliving the watchdog.

#include <atomic>

namespace tovarin::js_runtime {

// The flag of the outermost script entry running on this thread, or null when no script runs
// here. It stays valid until that entry ends; it may be read from any thread while it is valid.
[[nodiscard]] const std::atomic<bool>* currentExecutionInterruptFlag() noexcept;

// Whether the script running on this thread has been interrupted.
[[nodiscard]] inline bool executionInterrupted() noexcept {
    const std::atomic<bool>* flag = currentExecutionInterruptFlag();
    return flag && flag->load(std::memory_order_relaxed);
}

namespace detail {
// Installs flag as this thread's; returns the one it replaces.
const std::atomic<bool>* exchangeExecutionInterruptFlag(const std::atomic<bool>* flag) noexcept;
} // namespace detail

} // namespace tovarin::js_runtime
