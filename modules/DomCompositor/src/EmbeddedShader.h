#pragma once

// The paint module's WGSL text, embedded at build time with its SHA-256, and the start-up module:
// the same text without its sections marked `startup-omit` (the full paints and the effects).

#include <string_view>

namespace tovarin::dom_compositor::detail {

std::string_view paintShaderSource();
std::string_view startupShaderSource();
std::string_view paintShaderSha256();

} // namespace tovarin::dom_compositor::detail
