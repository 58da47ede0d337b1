#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovarin::player_core {

// The whole text of a small file the player reads at start-up. Only a regular file counts: anything
// else (a directory, a FIFO that would block start-up) and a file that cannot be read give nullopt.
[[nodiscard]] std::optional<std::string> readRegularFileText(const std::filesystem::path& path);

} // namespace tovarin::player_core
