#pragma once

// One game of the over-the-air installed index: which bundle is installed for it, when, which
// store objects its release keeps alive, and the release it replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::ota_delivery {

// An earlier release kept installed beside the current one for roll-back.
struct OtaRetainedRelease {
    std::string artifactIdentity;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t totalBytes = 0;
    std::vector<std::string> contentDigests; // in release-manifest order

    friend bool operator==(const OtaRetainedRelease&, const OtaRetainedRelease&) = default;
};

struct OtaInstalledGame {
    std::string gameId;
    std::string artifactIdentity; // the bundle store identity, 64 lowercase hex digits
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t totalBytes = 0;
    std::int64_t installedAt = 0;  // seconds since the epoch
    std::int64_t lastPlayedAt = 0; // seconds since the epoch; 0 when never played
    std::vector<std::string> contentDigests;
    std::optional<OtaRetainedRelease> previous;
    // Set only on the delivered launcher: the runtime-carried launcher it was installed for.
    std::optional<std::string> hostEmbeddedIdentity;
    bool bad = false; // the release is refused

    friend bool operator==(const OtaInstalledGame&, const OtaInstalledGame&) = default;
};

} // namespace tovarin::ota_delivery
