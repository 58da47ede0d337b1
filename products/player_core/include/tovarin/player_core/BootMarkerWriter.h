#pragma once

// Records the ready and healthy milestones of a native boot trial on a thread of its own, in the
// order they were asked for, so the file work never stalls the owner thread.

#include "tovarin/ota_delivery/BootRecords.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tovarin::player_core::internal {

class BootMarkerWriter {
public:
    // Healthy milestones are dropped unless `recordHealthy`.
    BootMarkerWriter(std::filesystem::path bootStateRoot, ota_delivery::BootAttempt attempt,
                     bool recordHealthy);
    // Writes what is still queued, then joins the thread.
    ~BootMarkerWriter();
    BootMarkerWriter(const BootMarkerWriter&) = delete;
    BootMarkerWriter& operator=(const BootMarkerWriter&) = delete;

    // false: ready, true: healthy. Returns at once; any thread.
    void enqueue(bool healthy);
    // Waits until every milestone queued so far has been written. Any thread but the writer's.
    void drain();

private:
    void run();

    std::filesystem::path root_;
    ota_delivery::BootAttempt attempt_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<bool> queue_;
    std::size_t outstanding_ = 0;
    bool stop_ = false;
    bool recordHealthy_ = false;
    std::jthread thread_; // last: started once the rest exists
};

} // namespace tovarin::player_core::internal
