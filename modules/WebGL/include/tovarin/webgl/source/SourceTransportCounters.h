#pragma once

// The per-binding counters of the texture-source road that the GPU-road bookkeeping writes. Only
// the counters this bookkeeping touches are here; the source model adds the rest.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tovarin::webgl {

struct SourceTransportCounters {
    std::atomic<std::uint64_t> sourceCleanupFailures{0};
    std::atomic<std::uint64_t> sourceGpuCopies{0};
    std::atomic<std::uint64_t> sourceEndReadRejected{0};
    std::atomic<std::uint64_t> sourceLostDevice{0};
    std::array<std::atomic<std::uint64_t>, 15> webglSourceLost{}; // by shared-image failure
    std::atomic<std::uint64_t> sourcePendingAccessHighWater{0};
    std::atomic<std::uint64_t> sourceNativeHandleHighWater{0};
    std::atomic<std::uint64_t> sourceGlImportHighWater{0};
    std::atomic<std::uint64_t> sourceDetachedContextHighWater{0};
    std::atomic<std::uint64_t> sourceQuarantineHighWater{0};
    std::atomic<std::uint64_t> internalMakeCurrentCount{0};
    std::atomic<std::uint64_t> internalMakeCurrentNanoseconds{0};

    // Why the last source owner could not be registered; "none" until one was refused.
    void setOwnerFailure(std::string text) {
        const std::lock_guard lock(ownerFailureMutex_);
        ownerFailure_ = std::move(text);
    }
    [[nodiscard]] std::string ownerFailure() const {
        const std::lock_guard lock(ownerFailureMutex_);
        return ownerFailure_;
    }

private:
    mutable std::mutex ownerFailureMutex_;
    std::string ownerFailure_ = "none";
};

// Raises a high-water mark to at least `value`.
inline void raiseHighWater(std::atomic<std::uint64_t>& mark, std::uint64_t value) {
    std::uint64_t seen = mark.load(std::memory_order_relaxed);
    while (seen < value && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace tovarin::webgl
