#pragma once

// A joining thread with a caller-chosen stack size and a cooperative stop request. Destroying a
// running object requests stop and joins. join, joinable, moves and destruction belong to the
// owning thread; request_stop may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace os {

class StackThread {
public:
    struct State;

    StackThread() noexcept;
    // Starts a thread with exactly `stackSize` bytes of stack running body(token). Throws
    // std::system_error when the thread cannot be created; nothing is left running then.
    StackThread(std::size_t stackSize, std::function<void(std::stop_token)> body);
    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&& other) noexcept;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    ~StackThread();

    bool joinable() const noexcept;
    // True when this call made the stop request; false without a thread or when already requested.
    bool request_stop() noexcept;
    // Throws std::system_error (EINVAL, "thread join") on an empty object, or with the failure code
    // and "pthread_join" when the wait fails (the object then keeps its thread).
    void join();

private:
    std::unique_ptr<State> state_;
};

// (low, high): the lowest address of the calling thread's stack and the address just past its
// highest byte, as the C library gave them on the thread's first call. Throws std::system_error
// ("pthread_getattr_np" or "pthread_attr_getstack").
std::pair<std::uintptr_t, std::uintptr_t> currentThreadStackBounds();

} // namespace os
