#pragma once

// The per-binding counters of the texture-source road that the GPU-road bookkeeping writes. Only
// the counters this bookkeeping touches are here; the source model adds the rest.

#include <atomic>
#include <cstdint>

namespace tovarin::webgl {

struct SourceTransportCounters {
    std::atomic<std::uint64_t> sourceCleanupFailures{0};
    std::atomic<std::uint64_t> sourceGpuCopies{0};
    std::atomic<std::uint64_t> sourceEndReadRejected{0};
    std::atomic<std::uint64_t> sourcePendingAccessHighWater{0};
    std::atomic<std::uint64_t> sourceNativeHandleHighWater{0};
    std::atomic<std::uint64_t> sourceGlImportHighWater{0};
};

// Raises a high-water mark to at least `value`.
inline void raiseHighWater(std::atomic<std::uint64_t>& mark, std::uint64_t value) {
    std::uint64_t seen = mark.load(std::memory_order_relaxed);
    while (seen < value && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace tovarin::webgl
