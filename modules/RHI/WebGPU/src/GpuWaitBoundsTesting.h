#pragma once

// Test support only, out of the public header: a shorter bound for one wait, in the whole process,
// from now on; a bound of zero or below goes back to the table's.

#include "rhi/GpuWaitBounds.h"

namespace rhi {

void setGpuWaitBoundForTesting(GpuWait wait, std::chrono::nanoseconds bound) noexcept;

} // namespace rhi
