#pragma once

// The one source of texture identities: image, canvas raster and text textures draw from the same
// counter, so that two textures in a frame (and in a retained effect's description) never share an
// identity. The counter refuses to wrap.

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tovarin::dom_compositor::detail {

class TextureIdentities {
public:
    [[nodiscard]] std::uint64_t next() {
        if (last_ == std::numeric_limits<std::uint64_t>::max()) {
            throw std::overflow_error("DOM texture identity exhausted");
        }
        return ++last_;
    }

private:
    std::uint64_t last_ = 0;
};

} // namespace tovarin::dom_compositor::detail
