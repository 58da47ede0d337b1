#pragma once

// Native release fixtures for the self-updater's tests: feeds and manifests signed by openssl
// keys, release files laid out as a delivery origin serves them, and boot state records.

#include "OtaTestSupport.h"

#include "tovarin/ota_delivery/ReleaseTrustRoot.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::native_testing {

using ota_testing::OpensslSigner;

// A "tovarin-signed-multi/1" envelope over `payload`, one signature per signer in order.
nlohmann::json multiEnvelope(std::string_view payload, const std::vector<const OpensslSigner*>& signers);

std::vector<ota_delivery::OtaTrustedKey> trustedKeys(const std::vector<const OpensslSigner*>& signers);

// The record a release built for this delivery carries, its id from OpenSSL's SHA-256.
std::string deliveryRecord(const std::string& baseUrl, const std::string& channel, const std::string& platform);

struct ReleaseFile {
    std::string path;
    std::string bytes;
    std::uint32_t mode = 0644;
};

struct PublishedRelease {
    nlohmann::json entry; // the feed entry
    std::string slot;     // SHA-256 of the manifest's payload
    std::string manifestText;
};

// A delivery origin in a directory: content objects, release manifests and feeds.
class NativeOrigin {
public:
    NativeOrigin(std::filesystem::path root, std::string baseUrl, std::string channel = "stable",
                 std::string platform = "linux-x86_64");
    const std::filesystem::path& root() const { return root_; }
    const std::string& baseUrl() const { return baseUrl_; }

    // Files of a release; the delivery record is added unless `foreign`, plus "entry-v1" when no
    // file of that name is given. `payloadExtra` is merged into the manifest payload last.
    PublishedRelease publishRelease(std::uint64_t releaseCounter, const std::string& version,
                                    std::vector<ReleaseFile> files, const OpensslSigner& signer,
                                    const std::vector<std::string>& trustsKeyIds, bool foreign = false,
                                    const nlohmann::json& payloadExtra = nlohmann::json::object());
    // Writes "native/<channel>/<platform>.json".
    void publishFeed(std::uint64_t feedCounter, std::uint64_t minimumReleaseCounter, const nlohmann::json& current,
                     const std::vector<nlohmann::json>& bridges, const std::vector<const OpensslSigner*>& signers);

private:
    std::filesystem::path root_;
    std::string baseUrl_;
    std::string channel_;
    std::string platform_;
};

// A boot state record for the boot state root.
void writeBootState(const std::filesystem::path& root, std::uint64_t generation,
                    const std::vector<std::string>& rejected = {}, const std::string& active = {});

std::uint64_t farFuture();

} // namespace tovarin::native_testing
