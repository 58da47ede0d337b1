/*
 * Builds the list of release public keys from comma-separated `id:hex` text. Keys compiled into
 * the build win: declared text or an environment key is considered only when the compiled list
 * gives no usable key and the build allows declared keys. An unusable entry in a list is skipped
 * with a warning and the rest are kept, so a result may be shorter than its text or empty.
 */
#include "tovarin/ota_delivery/ReleaseTrustRoot.h"

#include "os/Ed25519.h"

#include <spdlog/spdlog.h>

#ifndef TOVARIN_RELEASE_TRUST_ROOT
#define TOVARIN_RELEASE_TRUST_ROOT ""
#endif
#ifndef TOVARIN_DECLARED_TRUST_KEYS
#define TOVARIN_DECLARED_TRUST_KEYS 0
#endif

namespace tovarin::ota_delivery {
namespace {

constexpr std::string_view kCompiledRoot = TOVARIN_RELEASE_TRUST_ROOT;

} // namespace

std::string contractChannel(std::string_view base, std::uint32_t contract) {
    return std::string(base) + "-c" + std::to_string(contract);
}

std::vector<OtaTrustedKey> parseReleaseTrustRoot(std::string_view text) {
    std::vector<OtaTrustedKey> keys;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        // Drops the entry just taken, so even the `continue` paths move forward. A trailing comma
        // leaves nothing and ends the loop quietly, while a doubled comma yields an empty entry
        // and a warning.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string_view::npos) {
            SPDLOG_WARN("Ignoring a release key entry without a key id");
            continue;
        }
        const std::string_view id = entry.substr(0, colon);
        auto decoded = os::decodeHex(entry.substr(colon + 1));
        // An Ed25519 public key is 32 bytes, hence 64 hex digits after the colon.
        if (id.empty() || !decoded || decoded->size() != 32) {
            SPDLOG_WARN("Ignoring an unusable release key entry");
            continue;
        }
        OtaTrustedKey key{std::string(id), {}};
        key.publicKey.reserve(32);
        for (std::byte b : *decoded) key.publicKey.push_back(static_cast<std::uint8_t>(b));
        keys.push_back(std::move(key));
    }
    return keys;
}

std::vector<OtaTrustedKey> compiledReleaseTrustRoot() { return parseReleaseTrustRoot(kCompiledRoot); }

bool declaredTrustKeysAllowed() { return TOVARIN_DECLARED_TRUST_KEYS != 0; }

std::vector<OtaTrustedKey> declaredIdentityTrustRoot(std::string_view declaredText) {
    std::vector<OtaTrustedKey> compiled = compiledReleaseTrustRoot();
    if (!compiled.empty() || !declaredTrustKeysAllowed()) return compiled;
    return parseReleaseTrustRoot(declaredText);
}

// The path plays no part in the result. The environment text is bare hex without an id, so its key
// is filed under `kEnvironmentReleaseKeyId`.
std::vector<OtaTrustedKey> effectiveReleaseTrustRoot(const std::filesystem::path&, std::string_view environmentKey) {
    std::vector<OtaTrustedKey> compiled = compiledReleaseTrustRoot();
    if (!compiled.empty() || !declaredTrustKeysAllowed() || environmentKey.empty()) return compiled;
    auto decoded = os::decodeHex(environmentKey);
    if (environmentKey.size() != 64 || !decoded || decoded->size() != 32) {
        SPDLOG_WARN("Ignoring an unusable release key from the environment");
        return compiled;
    }
    OtaTrustedKey key{std::string(kEnvironmentReleaseKeyId), {}};
    for (std::byte b : *decoded) key.publicKey.push_back(static_cast<std::uint8_t>(b));
    return {std::move(key)};
}

} // namespace tovarin::ota_delivery
