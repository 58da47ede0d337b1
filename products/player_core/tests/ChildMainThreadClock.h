#pragma once

// A child's time from a stop signal to its end on the clock the stop's graces count by: wall time
// less what the child's main thread waited for a processor, read from its /proc entry at the signal
// and once it has exited (before it is reaped).

#include "os/ThreadSchedStat.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tovarin::player_core::test {

class ChildMainThreadClock {
public:
    void signalled(pid_t pid) {
        signalledAt_ = std::chrono::steady_clock::now();
        queuedAtSignal_ = queued(pid);
    }
    void exited(pid_t pid) {
        exitedAt_ = std::chrono::steady_clock::now();
        queuedAtExit_ = queued(pid);
    }
    [[nodiscard]] double wallSeconds() const {
        return std::chrono::duration<double>(exitedAt_ - signalledAt_).count();
    }
    // Wall time where the kernel keeps no statistics.
    [[nodiscard]] double ownSeconds() const {
        if (!queuedAtSignal_ || !queuedAtExit_)
            return wallSeconds();
        return wallSeconds() - static_cast<double>(*queuedAtExit_ - *queuedAtSignal_) / 1e9;
    }

private:
    static std::optional<std::int64_t> queued(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::optional<os::ThreadTimes> times = os::parseSchedStat(text);
        return times ? std::optional(times->queued) : std::nullopt;
    }
    std::chrono::steady_clock::time_point signalledAt_{};
    std::chrono::steady_clock::time_point exitedAt_{};
    std::optional<std::int64_t> queuedAtSignal_;
    std::optional<std::int64_t> queuedAtExit_;
};

} // namespace tovarin::player_core::test
