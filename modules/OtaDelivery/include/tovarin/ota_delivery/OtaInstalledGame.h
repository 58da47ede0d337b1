#pragma once

// One game of the over-the-air installed index: which bundle is installed for it, when, and for
// which launcher build.

#include <cstdint>
#include <optional>
#include <string>

namespace tovarin::ota_delivery {

struct OtaInstalledGame {
    std::string gameId;
    std::string artifactIdentity; // the bundle store identity
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t totalBytes = 0;
    std::int64_t installedAt = 0;  // milliseconds since the epoch
    std::int64_t lastPlayedAt = 0; // 0 when never played
    // The artifact identity of the runtime-carried launcher this delivered launcher was installed for.
    std::optional<std::string> hostEmbeddedIdentity;
    bool bad = false; // the release is refused

    friend bool operator==(const OtaInstalledGame&, const OtaInstalledGame&) = default;
};

} // namespace tovarin::ota_delivery
