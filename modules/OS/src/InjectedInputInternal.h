#pragma once

namespace os {
class Window;
}

namespace os::detail {

// Drops the window's pending injected entries, so the queue never hands out a window that is gone.
// Nothing when the queue was never made or is already destroyed (process exit).
void forgetInjectedEventsFor(Window* window) noexcept;

} // namespace os::detail
