#pragma once

// Records that a realm shares with its engine and with other threads: the runtime services, the
// heap tripwire and collection analytics written by the engine's callbacks, and the realm's
// completion state (its mailbox, through which the engine's foreground platform also wakes it).
// Each is held by shared ownership because engine callbacks may run while the realm is going away.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/RealmGeneration.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::js_runtime::detail {

// Shared by a runtime and all its realms; immutable after construction.
struct RuntimeServices {
    struct CodeCacheQuotas {
        std::uint64_t maxEntryBytes = 134'217'728;
        std::uint64_t maxTotalBytes = 536'870'912;
    };

    std::function<void(const Diagnostic&)> diagnosticSink; // may be empty
    std::optional<std::filesystem::path> codeCacheDirectory;
    std::filesystem::path shippedCodeCacheDirectory; // may be empty
    CodeCacheQuotas codeCacheQuotas;
};

struct HeapTripwireState {
    std::atomic<bool> crossed{false};         // set by the engine, taken by the realm
    std::atomic<bool> snapshotClaimed{false}; // only the claim that flips it records a result
    std::atomic<bool> snapshotDone{false};
    std::atomic<std::uint64_t> snapshotNanos{0};
    std::filesystem::path snapshotPath;
    std::string snapshotPathUtf8;
    std::error_code snapshotError; // written once by the claim winner before snapshotDone
    bool snapshotFailedUnknown = false; // likewise: failed for a reason with no error code
};

struct YoungGenerationAnalyticsState {
    std::atomic<std::uint64_t> collections{0};
    std::atomic<std::uint64_t> milliseconds{0};
    std::atomic<std::uint64_t> constructionBaselineBytes{0};
};

struct FullGenerationAnalyticsState {
    std::atomic<std::uint64_t> collections{0};
    std::atomic<std::uint64_t> milliseconds{0};
};

// A realm's mailbox: completions posted from any thread, message tasks, external wake bits, the
// engine's signal that it has foreground work, and value roots released off the owner thread.
// Held by the realm and every CompletionPort; wake handles hold it weakly. Every member is guarded
// by `mutex`.
struct CompletionState {
    std::mutex mutex;
    std::condition_variable wake; // one waiter per signal; all waiters on close
    // A realm the main loop drives through frames has no waiter on `wake`: each signal also ends
    // the main loop's idle wait. Set before the state is shared, never changed.
    bool wakesEventLoop = false;
    bool open = true;             // never reopened
    RealmGeneration realmGeneration; // set when the realm finishes construction
    std::uint32_t externalWakeBits = 0;
    bool engineWorkPending = false;
    std::deque<std::function<void(Realm&)>> ready;
    std::deque<std::function<void(Realm&)>> deferred; // for the drain after the current one
    std::vector<std::uint64_t> releasedRoots;
    // releasedRoots.size() as last changed, readable without the mutex: a native call notes it
    // as it begins, so that it looks for the roots it made only among those queued after.
    std::atomic<std::size_t> releasedRootCount{0};

    // Closes for good: drops the queued completions unrun (destroyed on the calling thread after
    // the mutex is released, since they may release value roots), clears the wake bits and the
    // released roots, and wakes every waiter.
    void close();
    // Owner thread: waits until engine work is pending, the state is closed or `until` passes;
    // takes (clears) the pending flag and returns whether it was set.
    bool waitForEngineWork(std::chrono::steady_clock::time_point until);
    // Wakes one waiter, and the main loop for a realm it drives. Any thread, without the mutex held.
    void signal() noexcept;
};

// The wake callable a realm hands its engine: it holds only a weak reference, so it does nothing
// once the state is gone; otherwise it marks engine work pending (while the state is open) and
// signals one waiter. Cheap and non-blocking beyond the state's own mutex, as the foreground
// platform requires (it calls this on any thread while holding its own lock).
std::function<void()> makeEngineWakeCallback(std::weak_ptr<CompletionState> state);

} // namespace tovarin::js_runtime::detail
