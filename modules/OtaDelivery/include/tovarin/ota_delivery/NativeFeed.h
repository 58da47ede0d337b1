#pragma once

// The signed documents of the native self-updater: the native feed of a channel and platform,
// carried in a "tovarin-signed-multi/1" envelope, and the release manifest of one runtime release,
// carried in a "tovarin-signed/1" envelope. Pure functions of their arguments; any thread.

#include "os/Expected.h"
#include "tovarin/ota_delivery/OtaManifest.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

struct OtaNativeFeedEntry {
    std::uint64_t releaseCounter = 0;
    std::string version;
    std::string signerKeyId;
    std::vector<std::string> trustsKeyIds; // document order
    std::uint32_t providesContract = 0;
    std::uint64_t totalBytes = 0;
    std::string manifest;
    std::string manifestSha256;
};

struct OtaNativeFeed {
    std::string releaseChannel;
    std::string platform;
    std::uint64_t feedCounter = 0;
    std::uint64_t expiresAt = 0; // seconds since the Unix epoch
    std::uint64_t minimumReleaseCounter = 0;
    OtaNativeFeedEntry current;
    std::vector<OtaNativeFeedEntry> bridges; // strictly decreasing release counters
};

struct OtaNativeReleaseFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::uint32_t mode = 0; // 0644 or 0755
};

struct OtaNativePackage {
    std::string key;
    std::string sha256;
    std::uint64_t bytes = 0;
};

struct OtaNativeReleaseManifest {
    std::string platform;
    std::uint64_t releaseCounter = 0;
    std::string version;
    std::uint32_t providesContract = 0;
    std::vector<std::string> trustsKeyIds;
    std::string entry;
    std::uint64_t totalBytes = 0;
    std::uint64_t expiresAt = 0;
    std::vector<OtaNativeReleaseFile> files;
    std::optional<OtaNativePackage> package;
    std::string signerKeyId;   // the key whose signature verified
    std::string payloadSha256; // of the decoded payload bytes; names the release's slot
};

// Native code runs with the player's rights, so one stolen key must not be enough: a feed needs
// verifying signatures by this many distinct trusted keys.
inline constexpr std::size_t kNativeFeedSignersRequired = 2;

// `context.minimumCounter` is the lowest feed counter accepted; `requiredSigners` (at least 1)
// distinct trusted key ids must sign the payload.
[[nodiscard]] os::Expected<OtaNativeFeed, OtaManifestError>
parseOtaNativeFeed(std::string_view text, std::string_view channel, std::string_view platform,
                   const OtaVerificationContext& context, std::size_t requiredSigners = kNativeFeedSignersRequired);

[[nodiscard]] os::Expected<OtaNativeReleaseManifest, OtaManifestError>
parseOtaNativeReleaseManifest(std::string_view text, const OtaVerificationContext& context);

// The newest entry a runtime at `runningReleaseCounter` may install, signed by a trusted signer.
[[nodiscard]] std::optional<OtaNativeFeedEntry> chooseNativeRelease(const OtaNativeFeed& feed,
                                                                    const std::set<std::string>& trustedSignerKeyIds,
                                                                    std::uint64_t runningReleaseCounter);

namespace native_rules {
// A release file path that cannot escape the slot or overwrite one of the updater's own records.
[[nodiscard]] bool safePath(std::string_view path);
} // namespace native_rules

} // namespace tovarin::ota_delivery
