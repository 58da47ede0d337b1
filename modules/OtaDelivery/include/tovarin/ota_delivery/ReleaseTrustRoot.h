#pragma once

// The release keys a delivered document must be signed with, and the channel names of a contract.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

// One trusted release key: the id envelopes name it by and its Ed25519 public key (a usable key
// has exactly 32 bytes).
struct OtaTrustedKey {
    std::string keyId;
    std::vector<std::uint8_t> publicKey;

    friend bool operator==(const OtaTrustedKey&, const OtaTrustedKey&) = default;
};

// "<base>-c<contract>", the channel a runtime speaking `contract` reads.
[[nodiscard]] std::string contractChannel(std::string_view base, std::uint32_t contract);

// A key list, "<key id>:<64 hex digits>" entries joined by ",". Unusable entries are skipped with
// a warning; repeated ids stay, in text order. Nothing is trimmed.
[[nodiscard]] std::vector<OtaTrustedKey> parseReleaseTrustRoot(std::string_view text);

// The keys the build compiled in (the TOVARIN_RELEASE_TRUST_ROOT setting of the build).
[[nodiscard]] std::vector<OtaTrustedKey> compiledReleaseTrustRoot();

// True in development and test builds, where a product identity may bring its own keys while none
// are compiled in. A distribution build never takes keys from a file beside the runtime.
[[nodiscard]] bool declaredTrustKeysAllowed();

// The compiled keys; only when there are none and the build allows it, the keys `declaredText`
// lists.
[[nodiscard]] std::vector<OtaTrustedKey> declaredIdentityTrustRoot(std::string_view declaredText);

// The id under which a development build trusts the key its environment names
// (TOVARIN_GAMES_RELEASE_PUBKEY): documents signed with that key name this id.
inline constexpr std::string_view kEnvironmentReleaseKeyId = "development";

// The trust root of a runtime without a product identity: the compiled keys; only when there are
// none and the build allows it, `environmentKey` (64 hex digits) under kEnvironmentReleaseKeyId.
// The path is accepted and not read.
[[nodiscard]] std::vector<OtaTrustedKey> effectiveReleaseTrustRoot(const std::filesystem::path& stateRoot,
                                                                   std::string_view environmentKey);

} // namespace tovarin::ota_delivery
