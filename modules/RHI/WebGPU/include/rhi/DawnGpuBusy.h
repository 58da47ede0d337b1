#pragma once

// The GPU busy recorder that sits beside the WebGPU library. A WebGPU back end reports each interval
// in which a queue executed work; the recorder keeps the total length of the union of those
// intervals, for the whole GPU and for each queue (at most 8). No back end of the linked library
// feeds it, so it reports itself unavailable; the recording entry points are the interface a back
// end would use.
//
// Threads: everything is lock-free; recording may happen on any library thread, readings on any
// thread. Each field is read on its own, so a snapshot taken while intervals arrive may mix values
// from before and after one interval; totals never decrease. Times are seconds.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dawn::native::tovarin {

// The union of intervals merged so far (exact when intervals arrive by non-decreasing start).
struct BusyUnion {
    std::atomic<double> busySeconds{0.0};
    std::atomic<double> coveredUntil{0.0};
};

struct QueueSlot {
    std::atomic<const void*> queue{nullptr}; // identity only, compared by address; null: free
    BusyUnion busy;
    std::atomic<double> summedSeconds{0.0}; // plain sum, overlaps counted twice
    std::atomic<std::uint64_t> intervalCount{0};
};

inline constexpr std::size_t kMaxBusyQueues = 8;

class GpuBusyRecorder {
public:
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    [[nodiscard]] bool enabled() const { return enabled_.load(); }
    void markSupported() { supported_.store(true); }
    [[nodiscard]] bool supported() const { return supported_.load(); }

    // Records one busy interval of `queue`; nothing when disabled or when end <= start. A ninth
    // queue counts in the totals only.
    void record(const void* queue, double start, double end);

    void snapshot(double* busySeconds, std::uint64_t* intervalCount) const;
    // Returns the number of claimed slots; fills the outputs (each only when not null) when `index`
    // is below it.
    std::size_t queueSnapshot(std::size_t index, double* busySeconds, double* summedSeconds,
                              std::uint64_t* intervalCount) const;

private:
    std::atomic<bool> enabled_{false};
    std::atomic<bool> supported_{false};
    BusyUnion total_;
    std::atomic<std::uint64_t> intervalCount_{0};
    std::array<QueueSlot, kMaxBusyQueues> queues_;
};

// Adds `end - start` minus the part already covered to the union.
void MergeBusyInterval(BusyUnion& busyUnion, double start, double end);

// The process-wide recorder, living for the whole process.
GpuBusyRecorder& Counters();

void MarkGpuBusySupported();
bool IsGpuBusyRecordingEnabled();
void RecordGpuBusyInterval(const void* queue, double start, double end);

} // namespace dawn::native::tovarin

extern "C" {
void tovarin_dawn_gpu_busy_set_enabled(int enabled);
int tovarin_dawn_gpu_busy_available(void);
void tovarin_dawn_gpu_busy_snapshot(double* busySeconds, std::uint64_t* intervalCount);
std::size_t tovarin_dawn_gpu_busy_queue_snapshot(std::size_t index, double* busySeconds,
                                                 double* summedSeconds, std::uint64_t* intervalCount);
}
