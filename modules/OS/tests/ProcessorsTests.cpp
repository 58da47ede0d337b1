#include "os/Processors.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Processors a control group's quota allows, beside the affinity mask: v2's cpu.max and v1's
// quota and period, a parent's limit bounding its child, rounded up to whole processors.
TEST(UsableProcessors, AProcessorQuotaCapsTheAffinityCount) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovarin-cgroups-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    const auto write = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("cpu.max", "max 100000\n");
    write("game/cpu.max", "max 100000\n");
    write("game/session/cpu.max", "150000 100000\n");
    write("limited/cpu.max", "300000 100000\n");
    write("limited/child/cpu.max", "max 100000\n");
    write("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    write("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    write("cpu,cpuacct/box/cpu.cfs_quota_us", "250000\n");
    write("cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
    write("cpu/solo/cpu.cfs_quota_us", "50000\n");
    write("cpu/solo/cpu.cfs_period_us", "100000\n");
    struct Case {
        const char* cgroup;
        unsigned affinity;
        unsigned want;
    } cases[] = {
        {"0::/\n", 15, 15},                                    // no quota anywhere
        {"0::/game/session\n", 15, 2},                         // 1.5 processors run two threads
        {"0::/game/session\n", 1, 1},                          // the mask is smaller
        {"0::/limited/child\n", 15, 3},                        // the parent's quota bounds the child
        {"0::/missing/group\n", 8, 8},                         // no files: no quota
        {"4:memory:/x\n3:cpu,cpuacct:/box\n0::/\n", 15, 3},  // v1 beside v2's empty line
        {"3:cpu,cpuacct:/\n", 15, 15},                         // v1 without a quota
        {"2:cpu:/solo\n", 15, 1},                              // half a processor, at least one
        {"5:cpuset:/box\n", 15, 15},                           // not the cpu controller
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::detail::usableProcessors(c.cgroup, root.string(), c.affinity), c.want) << c.cgroup;
    std::filesystem::remove_all(root);
}

// A mask set after the first call counts: a launcher may pin the process once it runs.
TEST(UsableProcessors, FollowTheAffinityMaskAsItChanges) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned before = os::usableProcessors();
    EXPECT_LE(before, static_cast<unsigned>(CPU_COUNT(&saved)));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = os::usableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(os::usableProcessors(), before);
}

} // namespace
