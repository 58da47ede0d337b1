#pragma once

// Waiting for one WebGPU future the way every wait of the render layer does: in 10 ms slices, with
// an instance pump and a give-up test after each slice that timed out, so that a wait never spins
// without pumping and callbacks that need a pump (device loss, other requests) still run.

#include "rhi/WebGpu.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace rhi::detail {

inline constexpr std::uint64_t kWaitSliceNanoseconds = 10'000'000; // 10 ms

enum class FutureWaitResult {
    Completed, // the future's callback has run
    Abandoned, // `giveUp` answered true after a slice
    TimedOut,  // the time-out passed
    Failed,    // the library refused the wait
};

// Waits for `future` (created in the wait-any-only or process-events callback mode) through
// `instance`. Without a time-out the wait has no limit; a time-out of 0 polls once. `giveUp` may be
// empty. The future's callback runs on the calling thread, inside this call.
[[nodiscard]] FutureWaitResult waitForFuture(const wgpu::Instance& instance, WGPUFuture future,
                                             std::optional<std::chrono::nanoseconds> timeout,
                                             const std::function<bool()>& giveUp);

} // namespace rhi::detail
