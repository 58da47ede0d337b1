#pragma once

// The paint module's WGSL text, embedded at build time with its SHA-256.

#include <string_view>

namespace tovarin::dom_compositor::detail {

std::string_view paintShaderSource();
std::string_view paintShaderSha256();

} // namespace tovarin::dom_compositor::detail
