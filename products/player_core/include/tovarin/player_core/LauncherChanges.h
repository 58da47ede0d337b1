#pragma once

// Tells the launcher realm that player state it shows may have changed (a delivery turn ended, the
// account's session changed), so that it reads that state again then instead of on a timer.
// notify() from any thread; wait() on the owner thread of the realm that waits.

#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <mutex>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::player_core {

class LauncherChanges {
public:
    // Settles every promise that wait() gave out since the last notify; a realm that has closed
    // meanwhile drops its settlement.
    void notify();

    // A promise settled with undefined at the next notify().
    [[nodiscard]] js_runtime::ValueHandle wait(js_runtime::Realm& realm);

private:
    std::mutex mutex_;
    std::vector<js_runtime::PromiseResolver> waiting_;
};

} // namespace tovarin::player_core
