#pragma once

// Whether a CPU driver's own shader cache already holds what the player compiles. That cache lives
// under the user's cache folder, apart from the player's state (where the pipeline cache is), so a
// kept pipeline cache says nothing about it. A stamp written beside it once the player's shaders
// have been compiled goes with it when that folder is emptied.

#include <filesystem>
#include <string_view>

namespace rhi::detail {

// The stamp's place for the driver's cache folder; empty when the driver keeps no disk cache.
[[nodiscard]] std::filesystem::path driverShaderStampPath(const std::filesystem::path& driverCacheDir);

// True when the stamp holds exactly `identity` (the adapter and the shaders it was written for).
[[nodiscard]] bool driverShaderStampMatches(const std::filesystem::path& stamp, std::string_view identity);

// Replaces the stamp as a whole (a reader sees the old one or the new one); failures are logged.
void writeDriverShaderStamp(const std::filesystem::path& stamp, std::string_view identity) noexcept;

} // namespace rhi::detail
