#pragma once

// A thread whose join has a bound (a GpuWaitBounds row): past it the thread is detached and left
// running, never joined. Its body must own every piece of memory it touches (state it shares, not
// its owner's members), since the owner goes on and may be freed while it runs.

#include "rhi/GpuWaitBounds.h"

#include <functional>
#include <memory>
#include <thread>

namespace rhi {

class BoundedThread {
public:
    BoundedThread() = default;
    BoundedThread(GpuWait wait, std::function<void()> body);
    // Joins within the bound, as `join`.
    ~BoundedThread();

    BoundedThread(BoundedThread&&) noexcept = default;
    BoundedThread& operator=(BoundedThread&& other) noexcept;
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
    // Waits for the body up to the bound. True when it ended and the thread was joined (or there
    // was none); false when it was still running and is now abandoned.
    bool join() noexcept;
    // The same within another row's bound (a waiter that needs the body's work sooner or later).
    bool join(GpuWait wait) noexcept;

private:
    struct Ending;
    GpuWait wait_{};
    std::shared_ptr<Ending> ending_;
    std::thread thread_;
};

} // namespace rhi
