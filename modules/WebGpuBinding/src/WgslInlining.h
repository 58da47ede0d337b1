#pragma once

// How many function calls a WGSL module's entry points make once every call is inlined, as the
// Vulkan drivers' compilers do. A short module whose functions each call the next one twice makes
// 2^n calls: compiling it takes gigabytes and minutes, so such a module is refused before the
// library sees it. Pure; any thread.

#include <cstdint>
#include <string_view>

namespace tovarin::webgpu {

// Inlined calls the compile of one entry point may make; past this a pipeline is refused.
inline constexpr std::uint64_t kMaxInlinedShaderCalls = 1u << 18;

// The largest number of calls one entry point of `source` makes after inlining (each call site
// counted once, with what the callee makes in turn), saturated at 2^63. 0 when no entry point or
// no call is found; a module the scan cannot follow gives what it found, and the library's own
// validation has the last word on it.
[[nodiscard]] std::uint64_t wgslInlinedCallCount(std::string_view source);

} // namespace tovarin::webgpu
