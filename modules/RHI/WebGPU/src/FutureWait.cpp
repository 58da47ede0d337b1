#include "rhi/FutureWait.h"

#include "rhi/InstancePumpGuard.h"

#include <algorithm>

namespace rhi::detail {

FutureWaitResult waitForFuture(const wgpu::Instance& instance, WGPUFuture future,
                               std::chrono::nanoseconds timeout, const std::function<bool()>& giveUp) {
    using Clock = std::chrono::steady_clock;
    const auto slice = std::chrono::nanoseconds(kWaitSliceNanoseconds);
    const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::nanoseconds(0));

    for (;;) {
        const std::chrono::nanoseconds wait =
            std::clamp(std::chrono::nanoseconds(deadline - Clock::now()), std::chrono::nanoseconds(0), slice);
        WGPUFutureWaitInfo info{future, WGPU_FALSE};
        const WGPUWaitStatus status =
            wgpuInstanceWaitAny(instance.get(), 1, &info, static_cast<std::uint64_t>(wait.count()));
        if (status == WGPUWaitStatus_Success && info.completed) {
            return FutureWaitResult::Completed;
        }
        if (status != WGPUWaitStatus_TimedOut && status != WGPUWaitStatus_Success) {
            return FutureWaitResult::Failed;
        }
        if (Clock::now() >= deadline) {
            return FutureWaitResult::TimedOut;
        }
        pumpInstance(instance);
        if (giveUp && giveUp()) {
            return FutureWaitResult::Abandoned;
        }
    }
}

} // namespace rhi::detail
