#pragma once

// Waiting for one WebGPU future the way every wait of the render layer does: in 10 ms slices, with
// an instance pump and a give-up test after each slice that timed out, so that a wait never spins
// without pumping and callbacks that need a pump (device loss, other requests) still run.

#include "rhi/WebGpu.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace rhi::detail {

inline constexpr std::uint64_t kWaitSliceNanoseconds = 10'000'000; // 10 ms

enum class FutureWaitResult {
    Completed, // the future's callback has run
    Abandoned, // `giveUp` answered true after a slice
    TimedOut,  // the time-out passed
    Failed,    // the library refused the wait
};

// Waits for `future` (created in the wait-any-only or process-events callback mode) through
// `instance` for at most `timeout` (a GpuWaitBounds row's bound, or 0 to poll once). `giveUp` may be
// empty. A completed future's callback ran on the calling thread, inside this call; after any other
// result the callback may still run later (at the latest when the instance goes), so it must not
// write into the caller's stack: its results go to a CallbackShare.
[[nodiscard]] FutureWaitResult waitForFuture(const wgpu::Instance& instance, WGPUFuture future,
                                             std::chrono::nanoseconds timeout,
                                             const std::function<bool()>& giveUp);

// What a callback reports, in memory it holds a share of until it runs: a wait that gives up first
// leaves the callback nothing freed to write into.
template <typename State> class CallbackShare {
public:
    CallbackShare() : state_(std::make_shared<State>()) {}

    // The callback's own share, for one registration; its callback takes it back with `take`.
    [[nodiscard]] void* userdata() const { return new std::shared_ptr<State>(state_); }
    [[nodiscard]] static std::shared_ptr<State> take(void* userdata) {
        const std::unique_ptr<std::shared_ptr<State>> share(static_cast<std::shared_ptr<State>*>(userdata));
        return std::move(*share);
    }

    State& operator*() const { return *state_; }
    State* operator->() const { return state_.get(); }

private:
    std::shared_ptr<State> state_;
};

} // namespace rhi::detail
