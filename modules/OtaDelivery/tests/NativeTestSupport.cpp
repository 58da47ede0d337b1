/*
 * Builds signed update documents and lays them out on disk the way a delivery origin serves them.
 * A release goes first: its files become content objects named by digest, a signed manifest lists
 * them, and the returned entry holds the manifest's path and hash. The caller then passes that
 * entry as current or as a bridge to the feed, which can carry several signatures where a manifest
 * carries one signer's. Payloads are dumped to text once, and that same text is both signed and
 * embedded, so signatures match byte for byte.
 */
#include "NativeTestSupport.h"

#include "net/NetPeers.h"

#include <chrono>

namespace tovarin::native_testing {

namespace fs = std::filesystem;

// Each signature covers the raw payload bytes, not their base64 form, so a verifier has to decode
// the payload first.
nlohmann::json multiEnvelope(std::string_view payload, const std::vector<const OpensslSigner*>& signers) {
    // Starting from an explicit array keeps an empty signer list as [] in the output; a default
    // json value would be written as null.
    nlohmann::json signatures = nlohmann::json::array();
    for (const OpensslSigner* signer : signers) {
        signatures.push_back(
            {{"keyId", signer->keyId()}, {"signature", ota_testing::opensslBase64(signer->sign(payload))}});
    }
    return {{"format", "tovarin-signed-multi/1"},
            {"algorithm", "ed25519"},
            {"payload", ota_testing::opensslBase64(payload)},
            {"signatures", signatures}};
}

std::vector<ota_delivery::OtaTrustedKey> trustedKeys(const std::vector<const OpensslSigner*>& signers) {
    std::vector<ota_delivery::OtaTrustedKey> keys;
    for (const OpensslSigner* signer : signers) keys.push_back({signer->keyId(), signer->publicKey()});
    return keys;
}

std::string deliveryRecord(const std::string& baseUrl, const std::string& channel, const std::string& platform) {
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string id = net_testing::sha256Hex(base + "\n" + channel + "\n" + platform);
    return "{\n  \"deliveryId\": \"" + id + "\",\n  \"schemaVersion\": 1\n}\n";
}

// Unix seconds 30 days ahead (86400 * 30 = 2592000), read from the clock on each call, so two
// documents may carry slightly different expiry times.
std::uint64_t farFuture() {
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count()) +
           86400 * 30;
}

NativeOrigin::NativeOrigin(fs::path root, std::string baseUrl, std::string channel, std::string platform)
    : root_(std::move(root)), baseUrl_(std::move(baseUrl)), channel_(std::move(channel)), platform_(std::move(platform)) {
    fs::create_directories(root_ / "cas" / "sha256");
}

PublishedRelease NativeOrigin::publishRelease(std::uint64_t releaseCounter, const std::string& version,
                                              std::vector<ReleaseFile> files, const OpensslSigner& signer,
                                              const std::vector<std::string>& trustsKeyIds, bool foreign,
                                              const nlohmann::json& payloadExtra) {
    if (!foreign) files.push_back({"delivery-v1.json", deliveryRecord(baseUrl_, channel_, platform_), 0644});
    bool hasEntry = false;
    for (const ReleaseFile& file : files) hasEntry = hasEntry || file.path == "entry-v1";
    if (!hasEntry) files.push_back({"entry-v1", "#!/bin/sh\nexit 0\n", 0755});
    nlohmann::json list = nlohmann::json::array();
    std::uint64_t total = 0;
    for (const ReleaseFile& file : files) {
        const std::string digest = net_testing::sha256Hex(file.bytes);
        ota_testing::writeFile(root_ / "cas" / "sha256" / digest, file.bytes);
        // JSON has no octal, so mode 0644 appears in the manifest as 420 and 0755 as 493.
        list.push_back({{"path", file.path}, {"bytes", file.bytes.size()}, {"sha256", digest}, {"mode", file.mode}});
        // Files with equal bytes share one object on disk, yet each still counts towards the
        // total.
        total += file.bytes.size();
    }
    nlohmann::json payload = {{"schemaVersion", 1},
                              {"kind", "native-release"},
                              {"platform", platform_},
                              {"releaseCounter", releaseCounter},
                              {"version", version},
                              {"providesContract", 13},
                              {"entry", "entry-v1"},
                              {"totalBytes", total},
                              {"expiresAt", farFuture()},
                              {"trustsKeyIds", trustsKeyIds},
                              {"files", list}};
    // Merge patch rules apply: a null value deletes a key, objects merge and arrays are replaced
    // whole. The feed entry below is built from the arguments, so a patched version or counter
    // makes manifest and entry disagree.
    payload.merge_patch(payloadExtra);
    const std::string payloadText = payload.dump();
    const std::string manifestText = signer.envelope(payloadText);
    const std::string manifestPath =
        "native/manifests/" + platform_ + "/" + std::to_string(releaseCounter) + ".json";
    fs::create_directories((root_ / manifestPath).parent_path());
    ota_testing::writeFile(root_ / manifestPath, manifestText);
    nlohmann::json entry = {{"releaseCounter", releaseCounter},
                            {"version", version},
                            {"signerKeyId", signer.keyId()},
                            {"trustsKeyIds", trustsKeyIds},
                            {"providesContract", 13},
                            {"totalBytes", total},
                            {"manifest", manifestPath},
                            {"manifestSha256", net_testing::sha256Hex(manifestText)}};
    // Two different hashes leave here: the slot covers the payload text alone, while the entry's
    // manifestSha256 covers the whole envelope around it.
    return {entry, net_testing::sha256Hex(payloadText), manifestText};
}

void NativeOrigin::publishFeed(std::uint64_t feedCounter, std::uint64_t minimumReleaseCounter,
                               const nlohmann::json& current, const std::vector<nlohmann::json>& bridges,
                               const std::vector<const OpensslSigner*>& signers) {
    const nlohmann::json payload = {{"schemaVersion", 1},
                                    {"kind", "native-feed"},
                                    {"releaseChannel", channel_},
                                    {"platform", platform_},
                                    {"feedCounter", feedCounter},
                                    {"expiresAt", farFuture()},
                                    {"minimumReleaseCounter", minimumReleaseCounter},
                                    {"current", current},
                                    {"bridges", bridges}};
    // No counter is part of this path, unlike a manifest's, so a channel and platform have a
    // single feed location whatever the feed counter is.
    const fs::path path = root_ / "native" / channel_ / (platform_ + ".json");
    fs::create_directories(path.parent_path());
    ota_testing::writeFile(path, multiEnvelope(payload.dump(), signers).dump());
}

void writeBootState(const fs::path& root, std::uint64_t generation, const std::vector<std::string>& rejected,
                    const std::string& active) {
    nlohmann::json record = {{"schemaVersion", 1},
                             {"generation", generation},
                             {"attemptCount", 0},
                             {"rejected", rejected},
                             {"active", active.empty() ? nlohmann::json(nullptr) : nlohmann::json(active)}};
    fs::create_directories(root);
    ota_testing::writeFile(root / "boot-v1.json", record.dump());
}

} // namespace tovarin::native_testing
