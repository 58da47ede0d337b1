#pragma once

// Test support only: the deadline of the GL command queues made from now on, in the whole process
// (the bounds of the GL waits in rhi::GpuWait until changed), so that a case of GPU work that never ends
// is over within a test's time. Never below a tenth of a second.

#include <chrono>

namespace tovarin::webgl {

void setDefaultGlWaitDeadlineForTesting(std::chrono::nanoseconds deadline) noexcept;
[[nodiscard]] std::chrono::nanoseconds defaultGlWaitDeadline() noexcept;

} // namespace tovarin::webgl
