#pragma once

// The rules the registry's two readers and its writer share: the limits, the identity and path rules
// of its entries, and the one-read file reading.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core::detail {

inline constexpr std::uintmax_t kMaxRegistryBytes = 65536;
inline constexpr std::size_t kMaxGames = 64;
inline constexpr std::size_t kMaxMounts = 8;

// 1 to 4096 bytes of safe text with a root directory, not starting with two slashes or backslashes.
[[nodiscard]] std::optional<std::filesystem::path> safeAbsolutePath(std::string_view text);
[[nodiscard]] bool validGameId(std::string_view id);
[[nodiscard]] bool validMountName(std::string_view name);
// 64 lowercase hexadecimal digits.
[[nodiscard]] bool validDigest(const std::string& text);
// An object with exactly these members.
[[nodiscard]] bool hasExactFields(const nlohmann::json& value, std::initializer_list<std::string_view> names);
// One read of exactly the file's size; nothing on any failure, also when more bytes follow.
[[nodiscard]] std::optional<std::string> readWhole(const std::filesystem::path& path, std::uintmax_t size);

} // namespace tovarin::player_core::detail
