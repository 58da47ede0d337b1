#pragma once

// The release keys a delivered release must be signed with, and the channel names of a contract.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

// One trusted release key: its id and its Ed25519 public key.
struct OtaTrustedKey {
    std::string keyId;
    std::array<std::uint8_t, 32> publicKey{};

    friend bool operator==(const OtaTrustedKey&, const OtaTrustedKey&) = default;
};

// "<base>-c<contract>", the channel a runtime speaking `contract` reads.
[[nodiscard]] std::string contractChannel(std::string_view base, std::uint32_t contract);

// The keys compiled into this runtime (none in this build).
[[nodiscard]] std::vector<OtaTrustedKey> compiledReleaseTrustRoot();

// For a product identity that declares its keys: the compiled keys when there are any, else the
// keys of `text` ("<key id>:<64 hex digits>" slots joined by ","). A malformed slot, or a key id
// given twice, makes the whole text unusable: no keys.
[[nodiscard]] std::vector<OtaTrustedKey> declaredIdentityTrustRoot(std::string_view text);

// The trust root everything else uses: in this build always the compiled keys.
[[nodiscard]] std::vector<OtaTrustedKey> effectiveReleaseTrustRoot(const std::filesystem::path& runtimeRoot,
                                                                   std::string_view text);

} // namespace tovarin::ota_delivery
