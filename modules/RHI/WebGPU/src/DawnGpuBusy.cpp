/*
 * Adds up the seconds a GPU was busy from intervals that several threads may report at once, using
 * atomics instead of a lock. record counts an interval, merges it into the overall total and then
 * into the slot of its queue, which is claimed at the queue's first interval. The snapshot calls
 * read the sums back. The free functions and the C entry points all work on the single recorder
 * that Counters creates on first use.
 */
#include "rhi/DawnGpuBusy.h"

namespace dawn::native::tovarin {

namespace {

// A failed exchange loads the present total into current, so the next try adds to that and no
// concurrent addition is lost.
void addSeconds(std::atomic<double>& total, double seconds) {
    double current = total.load();
    while (!total.compare_exchange_weak(current, current + seconds)) {
    }
}

} // namespace

// Counts only the part past the covered end, so overlapping work counts once. With 5 covered, 3 to
// 8 adds 3 and moves the end to 8, while 2 to 4 adds nothing.
void MergeBusyInterval(BusyUnion& busyUnion, double start, double end) {
    double covered = busyUnion.coveredUntil.load();
    double from = 0.0;
    for (;;) {
        from = covered > start ? covered : start;
        if (!(end > from)) {
            return; // nothing uncovered
        }
        if (busyUnion.coveredUntil.compare_exchange_weak(covered, end)) {
            break;
        }
        // Another thread moved the covered end; `covered` now holds its value.
    }
    addSeconds(busyUnion.busySeconds, end - from);
}

void GpuBusyRecorder::record(const void* queue, double start, double end) {
    if (!enabled_.load() || !(end > start)) {
        return;
    }
    intervalCount_.fetch_add(1);
    MergeBusyInterval(total_, start, end);

    // Slots fill from the front, so the first empty one means this queue has none yet. If another
    // thread claims it for the same queue meanwhile, expected holds that queue and the slot is
    // shared.
    QueueSlot* slot = nullptr;
    for (QueueSlot& candidate : queues_) {
        const void* owner = candidate.queue.load();
        if (owner == nullptr) {
            const void* expected = nullptr;
            if (candidate.queue.compare_exchange_strong(expected, queue) || expected == queue) {
                slot = &candidate;
                break;
            }
            continue; // another queue claimed it first
        }
        if (owner == queue) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) {
        return; // all slots belong to other queues: totals only
    }

    slot->intervalCount.fetch_add(1);
    addSeconds(slot->summedSeconds, end - start);
    MergeBusyInterval(slot->busy, start, end);
}

void GpuBusyRecorder::snapshot(double* busySeconds, std::uint64_t* intervalCount) const {
    if (busySeconds) {
        *busySeconds = total_.busySeconds.load();
    }
    if (intervalCount) {
        *intervalCount = intervalCount_.load();
    }
}

// Returns the number of claimed slots whatever the index is, and leaves the outputs untouched when
// index is at or past that number.
std::size_t GpuBusyRecorder::queueSnapshot(std::size_t index, double* busySeconds, double* summedSeconds,
                                           std::uint64_t* intervalCount) const {
    std::size_t claimed = 0;
    while (claimed < queues_.size() && queues_[claimed].queue.load() != nullptr) {
        ++claimed;
    }
    if (index < claimed) {
        const QueueSlot& slot = queues_[index];
        if (busySeconds) {
            *busySeconds = slot.busy.busySeconds.load();
        }
        if (summedSeconds) {
            *summedSeconds = slot.summedSeconds.load();
        }
        if (intervalCount) {
            *intervalCount = slot.intervalCount.load();
        }
    }
    return claimed;
}

GpuBusyRecorder& Counters() {
    static GpuBusyRecorder counters;
    return counters;
}

void MarkGpuBusySupported() {
    Counters().markSupported();
}

bool IsGpuBusyRecordingEnabled() {
    return Counters().enabled();
}

void RecordGpuBusyInterval(const void* queue, double start, double end) {
    Counters().record(queue, start, end);
}

} // namespace dawn::native::tovarin

extern "C" {

void tovarin_dawn_gpu_busy_set_enabled(int enabled) {
    dawn::native::tovarin::Counters().setEnabled(enabled != 0);
}

int tovarin_dawn_gpu_busy_available(void) {
    return dawn::native::tovarin::Counters().supported() ? 1 : 0;
}

void tovarin_dawn_gpu_busy_snapshot(double* busySeconds, std::uint64_t* intervalCount) {
    dawn::native::tovarin::Counters().snapshot(busySeconds, intervalCount);
}

std::size_t tovarin_dawn_gpu_busy_queue_snapshot(std::size_t index, double* busySeconds,
                                                 double* summedSeconds, std::uint64_t* intervalCount) {
    return dawn::native::tovarin::Counters().queueSnapshot(index, busySeconds, summedSeconds, intervalCount);
}

} // extern "C"
