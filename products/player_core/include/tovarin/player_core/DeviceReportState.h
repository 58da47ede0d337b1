#pragma once

// `device_report_state.json` in the player state root: the user's device-diagnostics choice, the facts
// hash of the last delivered device report and the report times (Unix seconds). Writers that change
// it hold `device_report_state.lock` in the same directory; these functions take no lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

struct DeviceReportState {
    bool enabled = true;
    std::string factsHash; // 16 lowercase hexadecimal digits, or empty
    std::int64_t lastSentAt = 0;
    std::int64_t lastAttemptAt = 0;
    std::int64_t collectionStartedAt = 0;
};

inline constexpr const char* kDeviceReportStateFileName = "device_report_state.json";
inline constexpr const char* kDeviceReportStateLockFileName = "device_report_state.lock";

[[nodiscard]] bool isDeviceReportFactsHash(std::string_view text) noexcept;

// Compact JSON, keys in byte order.
[[nodiscard]] std::string serializeDeviceReportState(const DeviceReportState& state);

// Atomic, owner-only replacement; the directory must exist. False (with a warning) on failure.
[[nodiscard]] bool writeDeviceReportState(const std::filesystem::path& directory,
                                          const DeviceReportState& state);

// Never fails: text that is not a JSON object gives the default state; each field has its own rule.
[[nodiscard]] DeviceReportState parseDeviceReportState(std::string_view text, std::int64_t now);

// The default state when no file exists; empty when one exists but cannot be trusted: a link, not a
// regular file, several links, unreadable, and also empty, malformed or oversized, so that a damaged
// file never reads as the default choice.
[[nodiscard]] std::optional<DeviceReportState> readDeviceReportState(const std::filesystem::path& directory,
                                                                     std::int64_t now);

// True once the player's choice about telemetry and device reports is on disk: the state file is
// written only by that choice and by reports the choice allowed. Until then nothing is reported.
[[nodiscard]] bool deviceReportChoiceStored(const std::filesystem::path& directory);

} // namespace tovarin::player_core
