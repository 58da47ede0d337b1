#pragma once

#include <cstddef>
#include <cstdint>

namespace tovarin::game_host {

// One frame of collider wireframe from a collider debug source: a line list of 16-byte vertex
// records (x, y, z as 32-bit floats, then red, green, blue and alpha bytes), valid until the
// source's next call.
struct ColliderDebugFrame {
    const void* vertices = nullptr;
    std::size_t byteLength = 0; // vertex count × 16
    std::uint32_t bodies = 0;
    std::uint32_t characters = 0;
    bool truncated = false; // the source stopped early
};

} // namespace tovarin::game_host
