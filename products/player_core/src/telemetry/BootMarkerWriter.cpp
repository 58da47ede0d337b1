/*
 * Records boot milestones on a background thread, so callers do not wait for the write. One mutex
 * guards the queue, the outstanding count and the stop flag; one condition wakes the writer and
 * another wakes callers waiting in drain.
 */
#include "tovarin/player_core/BootMarkerWriter.h"

#include <spdlog/spdlog.h>

namespace tovarin::player_core::internal {

// The thread starts inside the initializer list, so the members that run uses must be declared
// before thread_.
BootMarkerWriter::BootMarkerWriter(std::filesystem::path bootStateRoot, ota_delivery::BootAttempt attempt,
                                   bool recordHealthy)
    : root_(std::move(bootStateRoot)), attempt_(std::move(attempt)), recordHealthy_(recordHealthy),
      thread_([this](std::stop_token) { run(); }) {}

BootMarkerWriter::~BootMarkerWriter() {
    {
        // Setting the flag under the mutex keeps the writer from missing it between its check and
        // its sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void BootMarkerWriter::enqueue(bool healthy) {
    if (healthy && !recordHealthy_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(healthy);
        // Counts entries that are queued or still being written.
        ++outstanding_;
    }
    work_.notify_one();
}

void BootMarkerWriter::drain() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, since an entry is popped before it is written. Failed writes
    // count as finished.
    idle_.wait(lock, [this] { return outstanding_ == 0; });
}

void BootMarkerWriter::run() {
    for (;;) {
        bool healthy = false;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Leaving only on an empty queue writes everything queued before destruction.
            if (queue_.empty()) {
                return;
            }
            healthy = queue_.front();
            queue_.pop_front();
        }
        try {
            auto written = healthy ? ota_delivery::writeBootHealthy(root_, attempt_)
                                   : ota_delivery::writeBootReady(root_, attempt_);
            if (!written) {
                spdlog::warn("Cannot record native boot milestone | error={}", written.error());
            }
        } catch (const std::exception& error) {
            // Allocation or logging failures must not end the thread with milestones still counted.
            spdlog::warn("Cannot record native boot milestone | error={}", error.what());
        } catch (...) {
        }
        {
            std::lock_guard lock(mutex_);
            --outstanding_;
        }
        idle_.notify_all();
    }
}

} // namespace tovarin::player_core::internal
