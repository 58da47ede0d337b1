#pragma once

// The command tape's shared memory, as the binding's call wrapper and the drain see it.

#include "BindingState.h"

#include "tovarin/js_runtime/ExternalArrayBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace tovarin::webgpu {

inline constexpr std::size_t kTapeSlots = 32768;
inline constexpr std::size_t kTapeStagingBytes = 4194304;

struct TapeMemory {
    double ops[kTapeSlots];
    BindingTapeControl control;
};
static_assert(offsetof(TapeMemory, control) == kTapeSlots * sizeof(double),
              "the control words follow the op array directly");
static_assert(sizeof(BindingTapeControl) == 24);

// Epochs only grow, and wrap past the largest word to 1, never to 0.
[[nodiscard]] inline std::int32_t advanceTapeEpoch(std::int32_t epoch) noexcept {
    return epoch >= std::numeric_limits<std::int32_t>::max() ? 1 : epoch + 1;
}

// The op array is this backing's memory; the control words and staging get views of their own.
struct WebGpuBinding::State::TapeArena final : js_runtime::ExternalArrayBufferBacking {
    TapeArena() : memory(std::make_unique<TapeMemory>()) { memory->control.words = {0, 0, 0, 1, 1, 0}; }
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(memory->ops); }
    std::size_t size() const override { return sizeof(memory->ops); }
    std::int32_t& word(BindingTapeControl::Word w) { return memory->control.words[w]; }

    std::unique_ptr<TapeMemory> memory;
    std::unique_ptr<std::uint8_t[]> staging;
    std::size_t stagingCapacity = 0;
};

} // namespace tovarin::webgpu
