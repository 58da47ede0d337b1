#pragma once

// The "recast-navigation" package served natively: navigation meshes, queries, crowds and tile
// caches are Recast and Detour objects inside the process, driven synchronously from script on the
// realm's owner thread.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::recast_binding {

class RecastBinding {
public:
    [[nodiscard]] static std::string_view packageVersion() noexcept;
    [[nodiscard]] static std::string_view packageIntegrity() noexcept;
    // A new module object ({core, generators}) with its own provider state for `realm`.
    [[nodiscard]] static js_runtime::ValueHandle exports(js_runtime::Realm& realm);
};

// The registration record of the natively served package around `factory`.
[[nodiscard]] bundle_loader::BuiltinModuleRegistration
recastBuiltinRegistration(std::function<js_runtime::ValueHandle(js_runtime::Realm&)> factory);
// The record whose factory logs and returns RecastBinding::exports(realm).
[[nodiscard]] bundle_loader::BuiltinModuleRegistration recastBuiltinRegistration();

namespace detail {

// The room a FastLZ compression of `bufferSize` bytes may need: FastLZ writes up to 5% more than
// its input and never less than 66 bytes of room.
[[nodiscard]] int fastLzMaxCompressedSize(int bufferSize) noexcept;
// Compresses into `room` bytes the way the tile cache's compressor does; returns the length.
[[nodiscard]] int fastLzCompress(const unsigned char* buffer, int bufferSize, unsigned char* compressed);
// The largest path buffers a query allocates.
inline constexpr int MaxPathPolys = 65535;
inline constexpr int MaxStraightPathPoints = 65536;

} // namespace detail

} // namespace tovarin::recast_binding
