#pragma once

// Helpers shared by the settings groups. Not part of the public interface; the tests reach them
// through the module's source directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::config_detail {

// Removes space, tab, line feed and carriage return from both ends; keeps the case.
std::string trimPreserveCase(std::string_view text);

// Digits of `n` in base 36, lowercase, most significant first; "0" for 0.
std::string toBase36(std::uint64_t n);

// Removes every trailing "/".
std::string stripTrailingSlashes(std::string text);

// Exactly 64 characters from 0-9 and a-f (an Ed25519 public key written in lowercase hex).
bool isLowerHexKey(std::string_view text);

// The whole content of a regular file (symbolic links followed); nothing for anything else, so a
// directory or a FIFO never blocks or yields data.
std::optional<std::string> readRegularFile(const std::filesystem::path& file);

struct CloudEndpoint {
    std::string scheme; // "http" or "https"
    std::string host;   // lowercase; an IPv6 literal without brackets
    std::string port;   // decimal without leading zeros; "443" or "80" when the URL gives none
};

std::optional<CloudEndpoint> parseCloudEndpoint(const std::string& url);

// https anywhere; http only to a loopback host.
bool isAllowedCloudEndpoint(const CloudEndpoint& endpoint);

// A release channel name such as "stable".
bool isReleaseChannelId(std::string_view text);

} // namespace tovarin::config_detail
