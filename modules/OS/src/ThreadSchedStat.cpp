/*
 * Reads how long a thread has run and how long it has waited for a processor, from the kernel's
 * schedstat file. The file is opened once and kept, and each read() fetches the current text and
 * parses it.
 */
#include "os/ThreadSchedStat.h"

#include <charconv>
#include <cstdio>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os {

std::optional<ThreadTimes> parseSchedStat(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    ThreadTimes times;
    const auto first = std::from_chars(text.data(), end, times.onCpu);
    // "123 456 7" gives onCpu 123 and queued 456; the third number is ignored. The end test comes
    // before the pointer is read, as the text has no terminator.
    if (first.ec != std::errc{} || first.ptr == end || *first.ptr != ' ')
        return std::nullopt;
    const auto second = std::from_chars(first.ptr + 1, end, times.queued);
    if (second.ec != std::errc{} || times.onCpu < 0 || times.queued < 0)
        return std::nullopt;
    if (second.ptr != end && *second.ptr != ' ' && *second.ptr != '\n')
        return std::nullopt;
    return times;
}

int currentThreadId() noexcept {
    return static_cast<int>(::syscall(SYS_gettid));
}

ThreadSchedStat::ThreadSchedStat(int thread) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", thread);
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    unavailable_ = fd_ < 0;
}

ThreadSchedStat::~ThreadSchedStat() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<ThreadTimes> ThreadSchedStat::read() noexcept {
    if (unavailable_)
        return std::nullopt;
    if (fd_ < 0) {
        // The path means the calling thread at the time of opening, so later reads from other
        // threads still report the first reader.
        fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            unavailable_ = true;
            return std::nullopt;
        }
    }
    char text[96];
    // Reading at offset 0 gets fresh numbers each time without a seek.
    const ssize_t size = ::pread(fd_, text, sizeof text, 0);
    if (size <= 0)
        return std::nullopt;
    return parseSchedStat(std::string_view(text, static_cast<std::size_t>(size)));
}

} // namespace os
