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
};

} // namespace tovarin::webgl
