#pragma once

// Reading and printing the delivery directory's JSON state files.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tovarin::ota_delivery::state_file {

// The whole file (following a final symbolic link) when it opens, its size is at most `maximum`
// bytes and every byte arrives.
[[nodiscard]] bool readWholeFile(const std::filesystem::path& path, std::uint64_t maximum, std::string& text);

// Two-space indentation, members in byte order, raw UTF-8, one newline at the end.
[[nodiscard]] std::string pretty(const nlohmann::json& document);

// The member `name` of `object`, or null (also when `object` is not an object).
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

} // namespace tovarin::ota_delivery::state_file
