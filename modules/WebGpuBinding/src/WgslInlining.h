#pragma once

// How many function calls a WGSL module's entry points make once every call is inlined, as the
// Vulkan drivers' compilers do. A short module whose functions each call the next one twice makes
// 2^n calls: compiling it takes gigabytes and minutes, so such a module is refused before the
// library sees it. Counted on the module's parsed tree. Pure; any thread.

#include "WgslSyntax.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovarin::webgpu {

// Inlined calls the compile of one entry point may make; past this a pipeline is refused.
inline constexpr std::uint64_t kMaxInlinedShaderCalls = 1u << 18;

struct WgslCallCount {
    std::uint64_t calls = 0;
    std::optional<wgsl::SyntaxError> error; // the module could not be read; calls is then 0
};

// The largest number of calls one entry point of `source` makes after inlining: each call of a
// module-scope function counted once, with what the callee makes in turn (type, structure and
// built-in constructors and functions are no calls), saturated at 2^63. A module the front end
// cannot read gives 0 and its error, and the library's own validation has the last word on it
// (the library refuses every module nested past the front end's bound).
[[nodiscard]] WgslCallCount wgslInlinedCalls(std::string_view source);
[[nodiscard]] std::uint64_t wgslInlinedCallCount(std::string_view source);

} // namespace tovarin::webgpu
