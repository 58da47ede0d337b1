#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include "os/EventPoll.h"

#include <utility>

namespace tovarin::js_runtime::detail {

void CompletionState::close() {
    std::deque<std::function<void(Realm&)>> droppedReady;
    std::deque<std::function<void(Realm&)>> droppedDeferred;
    {
        std::lock_guard lock(mutex);
        open = false;
        droppedReady.swap(ready);
        droppedDeferred.swap(deferred);
        externalWakeBits = 0;
        releasedRoots.clear();
        releasedRootCount.store(0, std::memory_order_relaxed);
    }
    wake.notify_all();
    // The dropped completions die here, outside the lock: their captured value handles record
    // released roots under the same mutex (and find the state closed).
}

bool CompletionState::waitForEngineWork(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex);
    wake.wait_until(lock, until, [this] { return engineWorkPending || !open; });
    return std::exchange(engineWorkPending, false);
}

void CompletionState::signal() noexcept {
    wake.notify_one();
    if (wakesEventLoop) os::wakeEventWait();
}

std::function<void()> makeEngineWakeCallback(std::weak_ptr<CompletionState> state) {
    return [weak = std::move(state)] {
        const std::shared_ptr<CompletionState> live = weak.lock();
        if (!live) {
            return;
        }
        {
            std::lock_guard lock(live->mutex);
            if (!live->open) {
                return;
            }
            live->engineWorkPending = true;
        }
        live->wake.notify_one();
        if (live->wakesEventLoop) os::wakeEventWait();
    };
}

} // namespace tovarin::js_runtime::detail
