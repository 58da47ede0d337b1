#pragma once

// How long the GPU was busy, as the recorder beside the WebGPU library reports it (seconds). While no
// back end records intervals the counters are unavailable: `gpuBusyCounters` is empty and
// `gpuQueueBusyCounters` an empty list, whatever the busy-counter switch says.

#include <cstdint>
#include <optional>
#include <vector>

namespace rhi {

struct GpuBusyCounters {
    double busySeconds = 0.0; // union of all queues' busy intervals
    std::uint64_t intervalCount = 0;
};

struct GpuQueueBusyCounters {
    double busySeconds = 0.0;   // union of this queue's intervals
    double summedSeconds = 0.0; // plain sum, overlaps counted twice
    std::uint64_t intervalCount = 0;
};

[[nodiscard]] std::optional<GpuBusyCounters> gpuBusyCounters();
[[nodiscard]] std::vector<GpuQueueBusyCounters> gpuQueueBusyCounters();

} // namespace rhi
