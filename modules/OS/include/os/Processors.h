#pragma once

// How many threads this process can run at once: what a pool of workers is sized by. The machine's
// core count overstates it under an affinity mask (taskset, a launcher's pinning) or a container's
// CPU quota, where the extra workers only wait for one another.

#include <string>

namespace os {

// The count of this process's affinity mask capped by the CPU quota of its control group and of
// every group above it; at least 1. The quota is read once per process, the mask on every call.
[[nodiscard]] unsigned usableProcessors();

namespace detail {

// `affinity` capped by the quotas under `cgroupRoot` (cgroup v2's cpu.max or v1's
// cpu.cfs_quota_us over cpu.cfs_period_us) of the groups `selfCgroup` (/proc/self/cgroup's text)
// names, a quota rounded up to whole processors.
[[nodiscard]] unsigned usableProcessors(const std::string& selfCgroup, const std::string& cgroupRoot,
                                        unsigned affinity);

} // namespace detail

} // namespace os
