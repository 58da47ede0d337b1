#pragma once

// The paint module's WGSL text, embedded at build time with its SHA-256.

#include <string_view>

namespace tovarin::dom_compositor::detail {

std::string_view paintShaderSource();
std::string_view paintShaderSha256();

// The same text without its rare paints (the regions marked "rare paints: begin" to "rare paints:
// end", whose removal leaves the common paints as they are): what the common and plain pipelines
// compile. The shader compiler keeps branches on a constant, so a driver would otherwise translate
// the whole paint for each of them.
std::string_view commonPaintShaderSource();
std::string withoutRarePaints(std::string_view text);

} // namespace tovarin::dom_compositor::detail
