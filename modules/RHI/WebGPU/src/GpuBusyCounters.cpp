#include "rhi/GpuBusyCounters.h"

#include "rhi/DawnGpuBusy.h"

namespace rhi {

std::optional<GpuBusyCounters> gpuBusyCounters() {
    if (tovarin_dawn_gpu_busy_available() == 0) {
        return std::nullopt;
    }
    GpuBusyCounters counters;
    tovarin_dawn_gpu_busy_snapshot(&counters.busySeconds, &counters.intervalCount);
    return counters;
}

std::vector<GpuQueueBusyCounters> gpuQueueBusyCounters() {
    if (tovarin_dawn_gpu_busy_available() == 0) {
        return {};
    }
    const std::size_t count = tovarin_dawn_gpu_busy_queue_snapshot(0, nullptr, nullptr, nullptr);
    std::vector<GpuQueueBusyCounters> queues(count);
    for (std::size_t i = 0; i < count; ++i) {
        tovarin_dawn_gpu_busy_queue_snapshot(i, &queues[i].busySeconds, &queues[i].summedSeconds,
                                             &queues[i].intervalCount);
    }
    return queues;
}

} // namespace rhi
