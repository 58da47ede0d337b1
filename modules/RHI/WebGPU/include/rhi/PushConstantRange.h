#pragma once

// One stage's view of the emulated push constants: a byte range of the 64-byte push-data block.

#include "rhi/ShaderStages.h"

#include <cstdint>

namespace rhi {

struct PushConstantRange {
    ShaderStages stages = ShaderStages::None;
    std::uint32_t offset = 0; // bytes
    std::uint32_t size = 0;   // bytes

    friend bool operator==(const PushConstantRange&, const PushConstantRange&) = default;
};

} // namespace rhi
