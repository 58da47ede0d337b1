/*
 * Answers questions about processes through system calls and /proc: the own id, whether an id is
 * in use, when a process started, and the memory and CPU time of this process. Ids from callers
 * pass a range check first, and failures come back as false or an empty optional.
 */
#include "os/ProcessIdentity.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace os {
namespace {

// Largest signed 32-bit value, so the cast to pid_t can't turn negative. Zero is refused as well,
// because kill treats zero and negative ids as process groups.
constexpr std::uint64_t kLargestProcessId = 2'147'483'647;

bool isPlausibleProcessId(std::uint64_t pid) {
    return pid >= 1 && pid <= kLargestProcessId;
}

// Field 22 of /proc/<pid>/stat; the command name (field 2) may hold spaces and
// parentheses, so fields are counted from the last ')'.
std::optional<std::uint64_t> startTimeFromStatLine(const std::string& line) {
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) {
        return std::nullopt;
    }
    // Skips the parenthesis and the space after it, so the first word read is field 3. Twenty
    // reads, index 0 to 19, therefore end on field 22.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int index = 0; index < 20; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    // stoull would wrap a leading minus sign around instead of refusing it.
    if (field.front() < '0' || field.front() > '9') {
        return std::nullopt;
    }
    try {
        return static_cast<std::uint64_t>(std::stoull(field));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

} // namespace

std::uint64_t ownProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

// Signal 0 delivers nothing; kill only checks that the target exists and may be signalled.
bool processExists(std::uint64_t pid) {
    if (!isPlausibleProcessId(pid)) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    // EPERM: it exists but belongs to someone else.
    return errno == EPERM;
}

// The value is in clock ticks since boot, as the kernel reports it. Empty if the process is gone
// or its line can't be parsed.
std::optional<std::uint64_t> processStartTime(std::uint64_t pid) {
    if (!isPlausibleProcessId(pid)) {
        return std::nullopt;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    std::string line;
    if (!std::getline(stat, line) || line.empty()) {
        return std::nullopt;
    }
    return startTimeFromStatLine(line);
}

// Writes to stats only once every read has succeeded, so a false result leaves the caller's values
// untouched.
bool queryProcessStats(ProcessStats& stats) {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return false;
    }
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return false;
    }
    unsigned long long totalPages = 0;
    unsigned long long residentPages = 0;
    const int parsed = std::fscanf(statm, "%llu %llu", &totalPages, &residentPages);
    std::fclose(statm);
    if (parsed != 2) {
        return false;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // statm counts pages, not bytes: 1000 resident pages of 4096 bytes give 4,096,000.
    stats.residentBytes = static_cast<std::uint64_t>(residentPages) * static_cast<std::uint64_t>(pageSize);
    stats.userCpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 0.000001;
    stats.systemCpuSeconds =
        static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 0.000001;
    return true;
}

} // namespace os
