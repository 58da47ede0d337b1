#pragma once

// The library does a request's driver work inside the request's call (making a device, finding the
// adapters), where no wait on its future can end it. `callWithin` runs the call on a thread of its
// own and waits for its return until `deadline`; past it the thread is left to the call, which
// owns everything it uses.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace rhi::detail {

// For tests: while held, each such call's thread waits before it calls (a driver that does not
// answer); the count of calls returned so far.
void holdLibraryCallsForTesting(bool held);
[[nodiscard]] std::uint64_t libraryCallsReturned() noexcept;
void waitWhileLibraryCallsHeld();
void countLibraryCallReturned() noexcept;

template <typename Result>
[[nodiscard]] std::optional<Result> callWithin(std::chrono::steady_clock::time_point deadline,
                                               const char* threadName, std::function<Result()> call) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable returned;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, threadName, call = std::move(call)]() mutable {
        (void)pthread_setname_np(pthread_self(), threadName);
        waitWhileLibraryCallsHeld();
        Result result = call();
        // What the call holds (a host's context) goes before the waiter hears of the return, so
        // that the waiter's last share ends it on the waiter's thread, not on this one.
        call = nullptr;
        countLibraryCallReturned();
        {
            const std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
        }
        shared->returned.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    (void)shared->returned.wait_until(lock, deadline, [&] { return shared->result.has_value(); });
    return std::move(shared->result);
}

} // namespace rhi::detail
