#pragma once

// Reading and printing the delivery directory's JSON state files.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tovarin::ota_delivery::state_file {

// The whole file (following a final symbolic link) when it opens, its size is at most `maximum`
// bytes and every byte arrives.
[[nodiscard]] bool readWholeFile(const std::filesystem::path& path, std::uint64_t maximum, std::string& text);

// Two-space indentation, members in byte order, raw UTF-8, one newline at the end.
[[nodiscard]] std::string pretty(const nlohmann::json& document);

} // namespace tovarin::ota_delivery::state_file
