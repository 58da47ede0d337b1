/*
 * Parses declared trust keys as an all-or-nothing list: one malformed slot, a repeated id or a
 * trailing comma empties the whole result. The compiled list is empty here, so
 * declaredIdentityTrustRoot goes on to its text, and effectiveReleaseTrustRoot returns no keys
 * whatever it is given.
 */
#include "tovarin/ota_delivery/TrustRoot.h"

#include <algorithm>
#include <optional>

namespace tovarin::ota_delivery {
namespace {

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<OtaTrustedKey> parseSlot(std::string_view slot) {
    const auto colon = slot.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const std::string_view hex = slot.substr(colon + 1);
    OtaTrustedKey key;
    // This exact length keeps the indexes 2 * i and 2 * i + 1 in the loop below inside `hex`.
    if (hex.size() != key.publicKey.size() * 2) {
        return std::nullopt;
    }
    key.keyId = std::string(slot.substr(0, colon));
    for (std::size_t i = 0; i < key.publicKey.size(); ++i) {
        const auto high = hexDigit(hex[2 * i]);
        const auto low = hexDigit(hex[2 * i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        // For "af" the digits are 10 and 15, giving 10 << 4 | 15 = 175.
        key.publicKey[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return key;
}

} // namespace

std::string contractChannel(std::string_view base, std::uint32_t contract) {
    // Base "stable" with contract 3 gives "stable-c3".
    return std::string(base) + "-c" + std::to_string(contract);
}

std::vector<OtaTrustedKey> compiledReleaseTrustRoot() { return {}; }

std::vector<OtaTrustedKey> declaredIdentityTrustRoot(std::string_view text) {
    if (std::vector<OtaTrustedKey> compiled = compiledReleaseTrustRoot(); !compiled.empty()) {
        return compiled;
    }
    std::vector<OtaTrustedKey> keys;
    while (!text.empty()) {
        const auto comma = text.find(',');
        // Without a comma the count is npos, and substr then takes all the remaining text as the
        // last slot.
        const std::string_view slot = text.substr(0, comma);
        auto key = parseSlot(slot);
        // A repeated id refuses the list, so that an id names exactly one key.
        if (!key || std::any_of(keys.begin(), keys.end(), [&](const OtaTrustedKey& k) { return k.keyId == key->keyId; })) {
            return {};
        }
        keys.push_back(std::move(*key));
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        if (text.empty()) {
            return {}; // a trailing comma is a malformed list
        }
    }
    return keys;
}

std::vector<OtaTrustedKey> effectiveReleaseTrustRoot(const std::filesystem::path&, std::string_view) {
    return compiledReleaseTrustRoot();
}

} // namespace tovarin::ota_delivery
