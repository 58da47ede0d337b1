#pragma once

// The per-binding counters of the texture-source roads (the source model's), and the high-water
// helper the GPU-road bookkeeping raises them with.

#include <atomic>
#include <cstdint>

#include "tovarin/webgl/TextureSource.h"

namespace tovarin::webgl {

// Raises a high-water mark to at least `value`.
inline void raiseHighWater(std::atomic<std::uint64_t>& mark, std::uint64_t value) {
    std::uint64_t seen = mark.load(std::memory_order_relaxed);
    while (seen < value && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace tovarin::webgl
