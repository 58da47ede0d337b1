#pragma once

// Test support only: the deadline of the GL waits from now on, in the whole process (the bounds of the
// GL waits in rhi::GpuWait until changed), read at each wait by every command queue without a deadline
// of its own, so that a case of GPU work that never ends is over within a test's time from the step that
// sets it. Never below a tenth of a second.

#include <chrono>

namespace tovarin::webgl {

void setDefaultGlWaitDeadlineForTesting(std::chrono::nanoseconds deadline) noexcept;
[[nodiscard]] std::chrono::nanoseconds defaultGlWaitDeadline() noexcept;

} // namespace tovarin::webgl
