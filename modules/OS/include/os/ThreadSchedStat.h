#pragma once

// A thread's time on a processor and its time waiting for one, from the kernel's scheduler
// statistics (/proc/<pid>/task/<tid>/schedstat). A bound that must hold on a machine loaded past its
// cores counts its thread's own progress by them: wall time less the wait in the run queue.

#include <cstdint>
#include <optional>
#include <string_view>

namespace os {

struct ThreadTimes {
    std::int64_t onCpu = 0;  // nanoseconds running
    std::int64_t queued = 0; // nanoseconds runnable but waiting for a processor
};

// A schedstat file's text, "<ns on a CPU> <ns waiting for one> <time slices>\n"; nothing for any
// other text.
[[nodiscard]] std::optional<ThreadTimes> parseSchedStat(std::string_view text) noexcept;

// The calling thread's id as the kernel numbers it.
[[nodiscard]] int currentThreadId() noexcept;

// One thread's statistics, its file kept open between reads (each read is one pread). Nothing
// where the kernel keeps none.
class ThreadSchedStat {
public:
    using Times = ThreadTimes;
    // The calling thread's, opened by the thread that reads first.
    ThreadSchedStat() = default;
    // Thread `thread` of this process, opened now and read from any thread.
    explicit ThreadSchedStat(int thread) noexcept;
    ~ThreadSchedStat();
    ThreadSchedStat(const ThreadSchedStat&) = delete;
    ThreadSchedStat& operator=(const ThreadSchedStat&) = delete;
    [[nodiscard]] std::optional<Times> read() noexcept;

private:
    int fd_ = -1;
    bool unavailable_ = false;
};

} // namespace os
