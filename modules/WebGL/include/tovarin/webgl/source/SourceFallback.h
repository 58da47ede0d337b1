#pragma once

// Why a texture-source upload left the GPU road for CPU pixels. Only the reasons the GPU-road
// bookkeeping gives are here; the source model adds the rest.

#include <cstdint>

namespace tovarin::webgl {

enum class SourceFallback : std::uint8_t {
    unsupportedFormat = 1,
    unsupportedExtent = 3,
    unsupportedUnpack = 4,
    readUnavailable = 5,
    nativeAccessBusy = 6,
    ownerDestinationIncomplete = 9,
};

} // namespace tovarin::webgl
