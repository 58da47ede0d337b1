#pragma once

// Prepares game bundles for launch on a worker thread of its own, one game at a time and in the
// order they were asked for; each result goes to the completion, which hands it to the owner
// thread. A game id stays outstanding (asking again is a no-op) until its receiver acknowledges
// it. Every operation is thread-safe.

#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/player_core/SessionTypes.h"

#include "os/Expected.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace tovarin::player_core::internal {

using PreparationResult = os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, SessionStartError>;

class StagedBundlePreparationService {
public:
    using Preparer = std::function<PreparationResult(std::string_view gameId, std::stop_token stop)>;
    // True when the result was handed on; false leaves the id acknowledged.
    using Completion = std::function<bool(std::string gameId, PreparationResult result)>;

    StagedBundlePreparationService(Preparer preparer, Completion completion);
    ~StagedBundlePreparationService();
    StagedBundlePreparationService(const StagedBundlePreparationService&) = delete;
    StagedBundlePreparationService& operator=(const StagedBundlePreparationService&) = delete;

    // False when stopping or the id is empty; true when queued or already outstanding.
    bool enqueue(std::string_view gameId);
    void acknowledge(std::string_view gameId);
    // Stops the worker (a preparation in progress sees its stop token) and waits for it; its
    // result is dropped. Idempotent.
    void shutdown();

private:
    void run(std::stop_token stop);
    void deliver(const std::string& gameId, PreparationResult result);

    Preparer preparer_;
    Completion completion_;
    std::mutex shutdownMutex_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> pendingGameIds_;
    std::unordered_set<std::string> outstandingGameIds_;
    bool stopping_ = false;
    std::jthread worker_;
};

} // namespace tovarin::player_core::internal
