/*
 * Runs a function on a thread and waits for its end only up to a bound, then detaches it. The
 * thread reports through a shared Ending, which it co-owns, so a detached thread can still signal
 * after this object is gone.
 */
#include "rhi/BoundedThread.h"

#include <condition_variable>
#include <mutex>
#include <spdlog/spdlog.h>
#include <utility>

namespace rhi {

struct BoundedThread::Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

BoundedThread::BoundedThread(GpuWait wait, std::function<void()> body)
    : wait_(wait), ending_(std::make_shared<Ending>()) {
    thread_ = std::thread([ending = ending_, body = std::move(body)] {
        body();
        {
            const std::lock_guard lock(ending->mutex);
            ending->done = true;
        }
        ending->ended.notify_all();
    });
}

BoundedThread::~BoundedThread() {
    (void)join();
}

BoundedThread& BoundedThread::operator=(BoundedThread&& other) noexcept {
    // Assigning to a std::thread that is still joinable terminates the process, so the current one
    // is joined or detached first.
    if (this != &other) {
        (void)join();
        wait_ = other.wait_;
        ending_ = std::move(other.ending_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

bool BoundedThread::join() noexcept {
    return join(wait_);
}

bool BoundedThread::join(GpuWait wait) noexcept {
    if (!thread_.joinable()) {
        return true;
    }
    bool ended = false;
    {
        std::unique_lock lock(ending_->mutex);
        // The predicate also covers a body that ended before the wait began.
        ended = ending_->ended.wait_until(lock, gpuWaitDeadline(wait), [this] { return ending_->done; });
    }
    if (ended) {
        thread_.join();
        return true;
    }
    spdlog::warn("{}: the thread did not end within {:g} s; it is left running", gpuWaitRow(wait).name,
                 std::chrono::duration<double>(gpuWaitBound(wait)).count());
    noteThreadLeftInDriver();
    thread_.detach();
    return false;
}

} // namespace rhi
