#include "tovarin/player_core/LauncherChanges.h"

#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <utility>

namespace tovarin::player_core {

void LauncherChanges::notify() {
    std::vector<js_runtime::PromiseResolver> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    for (const js_runtime::PromiseResolver& resolver : waiting) (void)resolver.resolve();
}

js_runtime::ValueHandle LauncherChanges::wait(js_runtime::Realm& realm) {
    js_runtime::Promise promise = realm.createPromise();
    std::lock_guard lock(mutex_);
    // A realm that waits again before anything changed leaves earlier promises unobserved; only
    // the pending ones are kept, so the list stays as long as the number of waiting realms.
    std::erase_if(waiting_, [](const js_runtime::PromiseResolver& resolver) { return !resolver.pending(); });
    waiting_.push_back(std::move(promise.resolver));
    return promise.value;
}

} // namespace tovarin::player_core
