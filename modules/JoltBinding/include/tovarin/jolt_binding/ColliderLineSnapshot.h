#pragma once

// The colliders of the running game's physics world as a line list for the collider debug
// overlay: two vertices per segment, every triangle the engine tessellates as three segments.

#include <cstddef>
#include <cstdint>

namespace tovarin::jolt_binding {

struct ColliderLineVertex {
    float x, y, z;         // world space
    std::uint8_t rgba[4];  // red, green, blue, alpha
};
static_assert(sizeof(ColliderLineVertex) == 16);

struct ColliderLineSnapshot {
    const ColliderLineVertex* vertices = nullptr; // valid until the next call
    std::size_t vertexCount = 0;                  // a multiple of 6
    std::uint32_t bodyCount = 0;                  // bodies in the broad phase, drawn or not
    std::uint32_t characterCount = 0;             // virtual characters, drawn or not
    bool truncated = false;                       // a triangle budget ran out
};

// Draws the first world of the calling thread's realms. Owner thread of those realms only; one
// caller at a time.
[[nodiscard]] ColliderLineSnapshot colliderLineSnapshot();

inline constexpr unsigned kColliderSnapshotTriangleBudget = 262144;
inline constexpr unsigned kColliderObjectTriangleBudget = 32768;

} // namespace tovarin::jolt_binding
