#include "os/Processors.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace os {

namespace {

// Whole processors a group's quota allows (rounded up: a quota of 1.5 runs two threads at three
// quarters each), or 0 for none set.
unsigned quotaProcessors(const std::filesystem::path& group, bool unified) {
    long long quota = -1, period = 0;
    if (unified) {
        std::ifstream in(group / "cpu.max");
        std::string first;
        if (!(in >> first >> period) || first == "max")
            return 0;
        quota = std::atoll(first.c_str());
    } else {
        std::ifstream q(group / "cpu.cfs_quota_us"), p(group / "cpu.cfs_period_us");
        if (!(q >> quota) || !(p >> period))
            return 0;
    }
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

} // namespace

namespace detail {

unsigned usableProcessors(const std::string& selfCgroup, const std::string& cgroupRoot, unsigned affinity) {
    unsigned usable = std::max(1u, affinity);
    std::istringstream lines(selfCgroup);
    for (std::string line; std::getline(lines, line);) {
        // id:controllers:path; v2's line has id 0 and no controllers.
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::filesystem::path inGroup = std::filesystem::path(line.substr(second + 1)).relative_path();
        const bool unified = controllers.empty();
        std::filesystem::path hierarchy = cgroupRoot;
        if (!unified) {
            std::istringstream names(controllers);
            bool cpu = false;
            for (std::string name; std::getline(names, name, ',');)
                cpu = cpu || name == "cpu";
            if (!cpu)
                continue;
            hierarchy /= std::filesystem::exists(hierarchy / controllers) ? controllers : std::string("cpu");
        }
        // A parent's quota bounds every group below it.
        for (std::filesystem::path group = inGroup.empty() ? hierarchy : hierarchy / inGroup;;
             group = group.parent_path()) {
            if (const unsigned quota = quotaProcessors(group, unified); quota != 0)
                usable = std::min(usable, quota);
            if (group == hierarchy || !group.has_relative_path() || group.parent_path() == group)
                break;
        }
    }
    return usable;
}

} // namespace detail

unsigned usableProcessors() {
    // A group's quota is set when the process starts (a container's); the affinity mask may change.
    static const unsigned quotaCap = [] {
        std::ifstream in("/proc/self/cgroup");
        std::stringstream text;
        text << in.rdbuf();
        return detail::usableProcessors(text.str(), "/sys/fs/cgroup", std::numeric_limits<unsigned>::max());
    }();
    // The mask alone: the library's processor count reads a sysfs file each time (three system
    // calls), and a world made per level asks this on every set-up.
    cpu_set_t mask;
    const unsigned affinity = sched_getaffinity(0, sizeof mask, &mask) == 0
                                  ? static_cast<unsigned>(std::max(1, CPU_COUNT(&mask)))
                                  : std::max(1u, std::thread::hardware_concurrency());
    return std::min(affinity, quotaCap);
}

} // namespace os
