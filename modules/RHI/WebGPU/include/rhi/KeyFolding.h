#pragma once

// Cache keys of the render layer: unsigned 64-bit values folded together. The caches compare keys
// only, so two descriptions that fold to the same key share one object.

#include <cstddef>
#include <cstdint>

namespace rhi::detail {

[[nodiscard]] constexpr std::uint64_t foldKey(std::uint64_t key, std::uint64_t value) {
    return key ^ (value + 0x9e3779b9ULL + (key << 6) + (key >> 2));
}

// Spreads a key over all bits before the hash tables use its low bits: folded keys are already
// mixed, but handle addresses used as keys are aligned and would cluster.
struct KeyHash {
    std::size_t operator()(std::uint64_t key) const noexcept {
        key ^= key >> 30;
        key *= 0xbf58476d1ce4e5b9ULL;
        key ^= key >> 27;
        key *= 0x94d049bb133111ebULL;
        key ^= key >> 31;
        return static_cast<std::size_t>(key);
    }
};

} // namespace rhi::detail
