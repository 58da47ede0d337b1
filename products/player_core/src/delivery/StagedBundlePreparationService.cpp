/*
 * Prepares bundles one at a time on a background thread and hands each result to a completion
 * callback. An accepted id goes into a pending queue and an outstanding set; the worker takes ids
 * in order, runs the preparer without holding the mutex and passes the outcome to deliver. An id
 * stays outstanding, which blocks a repeat, until acknowledge releases it or shutdown clears the
 * set.
 */
#include "tovarin/player_core/StagedBundlePreparationService.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace tovarin::player_core::internal {

StagedBundlePreparationService::StagedBundlePreparationService(Preparer preparer, Completion completion)
    : preparer_(std::move(preparer)), completion_(std::move(completion)) {
    // Started in the body, once the members are constructed, because run may touch the mutex,
    // queue and callbacks immediately.
    worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

StagedBundlePreparationService::~StagedBundlePreparationService() { shutdown(); }

bool StagedBundlePreparationService::enqueue(std::string_view gameId) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || gameId.empty()) {
            return false;
        }
        // A repeat of an outstanding id reports success but adds no work: two calls with "a"
        // before acknowledge lead to one preparation.
        if (!outstandingGameIds_.emplace(gameId).second) {
            return true;
        }
        pendingGameIds_.emplace_back(gameId);
    }
    wake_.notify_all();
    return true;
}

void StagedBundlePreparationService::acknowledge(std::string_view gameId) {
    std::lock_guard lock(mutex_);
    outstandingGameIds_.erase(std::string(gameId));
}

void StagedBundlePreparationService::shutdown() {
    std::lock_guard shutdownLock(shutdownMutex_);
    {
        std::lock_guard lock(mutex_);
        // A concurrent second caller gets here only after the first has joined the worker, since
        // shutdownMutex_ is held across the join.
        if (stopping_ && !worker_.joinable()) {
            return;
        }
        stopping_ = true;
        pendingGameIds_.clear();
        outstandingGameIds_.clear();
    }
    worker_.request_stop();
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void StagedBundlePreparationService::run(std::stop_token stop) {
    for (;;) {
        std::string gameId;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return stopping_ || !pendingGameIds_.empty(); });
            if (stopping_ || stop.stop_requested()) {
                return;
            }
            gameId = std::move(pendingGameIds_.front());
            pendingGameIds_.pop_front();
        }
        PreparationResult result =
            os::Unexpected(SessionStartError{1, "No bundle preparation worker is configured"});
        if (preparer_) {
            try {
                result = preparer_(gameId, stop);
            } catch (const std::exception& error) {
                result = os::Unexpected(SessionStartError{1, error.what()});
            } catch (...) {
                result = os::Unexpected(SessionStartError{1, "Bundle preparation failed"});
            }
        }
        {
            // A shutdown that began while the preparer ran discards the result. The lock is
            // released before deliver because acknowledge takes the same mutex.
            std::lock_guard lock(mutex_);
            if (stopping_ || stop.stop_requested()) {
                return;
            }
        }
        deliver(gameId, std::move(result));
    }
}

// A completion that throws would end the process from the worker: its failure becomes the
// preparation's failure, delivered once more, and the id is acknowledged if that fails too.
void StagedBundlePreparationService::deliver(const std::string& gameId, PreparationResult result) {
    if (!completion_) {
        acknowledge(gameId);
        return;
    }
    std::string failure;
    try {
        // True leaves the id outstanding until acknowledge is called; false releases it here, so
        // the same id can be queued again.
        if (!completion_(gameId, std::move(result))) {
            acknowledge(gameId);
        }
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    spdlog::error("Bundle preparation completion failed | bundle={} error={}", gameId, failure);
    try {
        if (completion_(gameId, os::Unexpected(SessionStartError{1, "Bundle preparation completion failed: " + failure}))) {
            return;
        }
    } catch (...) {
    }
    acknowledge(gameId);
}

} // namespace tovarin::player_core::internal
