#pragma once

#include <cstdint>

namespace rhi {

// A fence to wait for, or the fence that marks the end of some GPU work.
struct FencePoint {
    std::uint64_t fenceId = 0; // issued by the shared-image back end; 0 names no fence
    std::uint64_t value = 0;
    bool binary = false; // a binary fence is consumed by one wait, a timeline fence is not
};

} // namespace rhi
