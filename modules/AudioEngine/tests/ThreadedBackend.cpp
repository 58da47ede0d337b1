/*
 * Drives the render callback from its own thread until the counted periods reach the budget or
 * stop() clears `running_`. `finished` is then published, and the thread idles until stopped,
 * unless it is set to exit raw.
 */
#include "ThreadedBackend.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace audio::web::testing {

os::Expected<void, std::string> ThreadedBackend::start(RenderCallback callback, void* user) {
    // Assigning to a std::thread that is still joinable would terminate the process, so an earlier
    // run is ended first.
    stop();
    running_.store(true);
    finished.store(false);
    std::vector<float> buffer(static_cast<std::size_t>(period_) * channels_);
    thread_ = std::thread([this, callback, user, buffer = std::move(buffer)]() mutable {
        if (hooks_.threadStart) {
            hooks_.threadStart();
        }
        std::uint64_t done = 0, counted = 0;
        while (running_.load(std::memory_order_acquire) && counted < hooks_.periods) {
            if (hooks_.around) {
                hooks_.around(true);
            }
            callback(user, buffer.data(), period_);
            if (hooks_.around) {
                hooks_.around(false);
            }
            ++done;
            if (counting.load(std::memory_order_acquire)) {
                ++counted;
            }
            rendered.store(done, std::memory_order_release);
        }
        finished.store(true, std::memory_order_release);
        if (hooks_.rawExit) {
            // Ends this thread alone, skipping the thread library's own shutdown and its system
            // calls.
            syscall(SYS_exit, 0);
        }
        while (running_.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    });
    if (hooks_.rawExit) {
        thread_.detach();
    }
    return {};
}

void ThreadedBackend::stop() noexcept {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace audio::web::testing
