#pragma once

// The identity a binding gives the native object behind a script wrapper, and how the wrapper's
// end is learned.

#include <cstdint>

namespace tovarin::js_runtime {

// Chosen by the binding. Complete when every field is non-zero; collected tokens are grouped by
// `owner`.
struct NativeObjectToken {
    std::uint64_t owner = 0;      // the binding instance that owns the object
    std::uint32_t slot = 0;       // the binding's index of the object
    std::uint32_t generation = 0; // the binding's reuse counter of that index
    std::uint32_t tag = 0;        // the binding's kind or interface tag

    [[nodiscard]] bool complete() const noexcept { return owner != 0 && slot != 0 && generation != 0 && tag != 0; }
    bool operator==(const NativeObjectToken&) const = default;
};

enum class NativeObjectLifetime : std::int32_t {
    Manual = 0,    // the wrapper's collection is not reported; the binding retires it or lets it go
    Collected = 1, // the wrapper's collection is reported through Realm::takeCollectedNativeObjects
};

} // namespace tovarin::js_runtime
