#pragma once

// Reading the installed index, "ota/installed.json" under the player's state root: the games that
// over-the-air delivery installed, in the order the index stores them.
//
//   {"schemaVersion": 1, "games": [{"gameId": "...", "artifactIdentity": "...", "version": "...",
//     "releaseCounter": 3, "totalBytes": 1024, "installedAt": 0, "lastPlayedAt": 0,
//     "hostEmbeddedIdentity": "...", "bad": false}]}
//
// `hostEmbeddedIdentity` may be left out; every other key is required.

#include "os/Expected.h"
#include "tovarin/ota_delivery/OtaInstalledGame.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::ota_delivery {

inline constexpr std::int64_t kOtaInstalledIndexSchemaVersion = 1;

struct OtaInstalledIndex {
    std::vector<OtaInstalledGame> games;
};

struct OtaIndexLoadError {
    // 1: written by a newer schema; 0: any other failure.
    std::uint32_t code = 0;
    // The records that could still be read (a damaged index); none for the other failures.
    std::vector<OtaInstalledGame> games;
    std::string message;
};

// "<stateRoot>/ota/installed.json".
[[nodiscard]] std::filesystem::path otaInstalledIndexPath(const std::filesystem::path& stateRoot);

// Reads the index strictly. A missing file is no index (its absence is checked a few times, 1 ms
// apart, so an index being replaced is not taken for none). Each failure logs a warning.
[[nodiscard]] os::Expected<std::optional<OtaInstalledIndex>, OtaIndexLoadError>
loadOtaInstalledIndex(const std::filesystem::path& path);

} // namespace tovarin::ota_delivery
