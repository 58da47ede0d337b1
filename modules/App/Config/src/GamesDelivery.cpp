/*
 * Decides where game releases are fetched from, on which channel and with which trust keys.
 * loadGamesDeliveryConfig checks and stores the environment's settings, and
 * resolveGamesDeliveryConfig uses those only when the runtime directory has no product identity
 * file. Once that file is present it decides alone, and a fault in it gives a result carrying an
 * error, not the environment's values. A second, shipped identity can replace just the delivery
 * binding. Callers have to look at the error text before using the other fields.
 */
#include "ConfigDetail.h"
#include "tovarin/config/Config.h"

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

namespace tovarin {

namespace {

using nlohmann::json;

// Starts from a fresh result, so values gathered before the fault are not handed out with the
// error. The flag stays true to show that the identity file, not the environment, was in charge.
GamesDeliveryConfig failDeclared(std::string message) {
    GamesDeliveryConfig result;
    result.error = std::move(message);
    result.declaredByProductIdentity = true;
    return result;
}

// Empty text when `object` is not an object or lacks `name`; nothing when the member is not a string.
std::optional<std::string> readStringField(const json& object, const char* name) {
    if (!object.is_object()) {
        return std::string();
    }
    const auto it = object.find(name);
    if (it == object.end()) {
        return std::string();
    }
    // An explicit null is a member of the wrong type and gives nothing, unlike a missing member,
    // which reads as empty text.
    if (!it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Syntax errors give a value that is not an object; nothing here throws.
json parseJsonFile(const std::string& content) {
    // With exceptions off, a syntax error produces a discarded value, for which is_object() is
    // false; callers make that test before using the document.
    return json::parse(content, nullptr, /*allow_exceptions=*/false);
}

bool declaresSchemaVersionOne(const json& document) {
    const auto it = document.find("schema_version");
    // A number with a fraction or exponent is not an integer, even when it equals 1.
    return it != document.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

// symlink_status does not follow the link, so a dangling link counts as present and fails later as
// unreadable. A status that cannot be determined is not reported as absent either, which keeps a
// permission problem from selecting the environment's settings.
bool isNotFound(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return status.type() == std::filesystem::file_type::not_found;
}

// Also true for a link whose target is missing, because the link itself is examined.
bool isSymlink(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::symlink;
}

bool isChannelLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isChannelSeparator(char c) {
    return c == '-' || c == '.' || c == '_';
}

// Device names that some file systems refuse as file names.
bool isReservedDeviceName(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> kReserved = {"con", "prn", "aux", "nul"};
    for (std::string_view reserved : kReserved) {
        if (stem == reserved) {
            return true;
        }
    }
    // Covers com1 to com9 and lpt1 to lpt9; "com0" and "com10" are not matched.
    return stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt") && stem[3] >= '1' &&
           stem[3] <= '9';
}

} // namespace

namespace config_detail {

// The name must start with a letter, and each separator must be followed by a letter or digit.
// "beta-2.1" passes, while "beta..2" and "beta-" fail at a separator and "2beta" at its first
// character.
bool isReleaseChannelId(std::string_view text) {
    if (text.empty() || text.size() > 128 || !(text.front() >= 'a' && text.front() <= 'z')) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isChannelSeparator(c)) {
            if (i + 1 >= text.size() || !isChannelLetterOrDigit(text[i + 1])) {
                return false;
            }
        } else if (!isChannelLetterOrDigit(c)) {
            return false;
        }
    }
    // Only the part before the first dot is compared, so "con.1" is refused but "console" is not.
    // Without a dot, find gives npos and substr takes the whole name.
    return !isReservedDeviceName(text.substr(0, text.find('.')));
}

} // namespace config_detail

void Config::loadGamesDeliveryConfig() {
    using config_detail::isAllowedCloudEndpoint;
    using config_detail::parseCloudEndpoint;

    gamesCdnBaseUrl = config_detail::stripTrailingSlashes(getConfigValue("TOVARIN_GAMES_CDN_BASE_URL"));
    // Lowercased here because isLowerHexKey refuses A to F; a key in the identity file gets no
    // such conversion and must already be lowercase.
    gamesReleasePubkey = config_detail::normalizeLowerTrim(getConfigValue("TOVARIN_GAMES_RELEASE_PUBKEY"));
    // On by default, but solely when the variable is absent: a value parseBool does not recognise,
    // empty text included, turns it off.
    otaLauncherAutoUpdate = getConfigOptionalBool("TOVARIN_OTA_LAUNCHER_AUTO_UPDATE").value_or(true);
    gamesDeliveryConfigError.clear();

    // Both settings are optional. A bad key is reported ahead of a bad URL, and the stored values
    // are kept even when an error is set.
    if (!gamesReleasePubkey.empty() && !config_detail::isLowerHexKey(gamesReleasePubkey)) {
        gamesDeliveryConfigError =
            "TOVARIN_GAMES_RELEASE_PUBKEY must be 64 hex characters (a 32-byte Ed25519 key).";
        return;
    }
    if (!gamesCdnBaseUrl.empty()) {
        const auto endpoint = parseCloudEndpoint(gamesCdnBaseUrl);
        if (!endpoint) {
            gamesDeliveryConfigError = "TOVARIN_GAMES_CDN_BASE_URL must be an http:// or https:// URL.";
        } else if (!isAllowedCloudEndpoint(*endpoint)) {
            gamesDeliveryConfigError =
                "TOVARIN_GAMES_CDN_BASE_URL must use https:// or http:// loopback dev origin.";
        }
    }
}

// Reads files and the stored settings but changes no member, so each call can resolve a different
// runtime directory. The checks run in order and the first failure is returned.
GamesDeliveryConfig Config::resolveGamesDeliveryConfig(const std::filesystem::path& runtimeRoot) const {
    using config_detail::isAllowedCloudEndpoint;
    using config_detail::parseCloudEndpoint;

    // 1. Without the identity file, the environment decides.
    const std::filesystem::path identityPath = runtimeRoot / kProductIdentityName;
    if (isNotFound(identityPath)) {
        GamesDeliveryConfig result;
        result.cdnBaseUrl = gamesCdnBaseUrl;
        result.releaseChannel = "stable";
        // This is the bare key, whereas the identity file yields key_id:key pairs joined by
        // commas. Consumers of the field meet both forms; declaredByProductIdentity tells them
        // apart.
        result.releaseTrustKeys = gamesReleasePubkey;
        result.error = gamesDeliveryConfigError;
        result.declaredByProductIdentity = false;
        return result;
    }

    // 2-3. Read and parse. A faulty file is an error, never a fall-back to the environment.
    const auto content = config_detail::readRegularFile(identityPath);
    if (!content) {
        return failDeclared("product-identity.json could not be read.");
    }
    const json document = parseJsonFile(*content);
    if (!document.is_object()) {
        return failDeclared("product-identity.json is not a JSON object.");
    }

    // 4. Schema.
    if (!declaresSchemaVersionOne(document)) {
        return failDeclared("product-identity.json must declare schema_version 1.");
    }

    // 5. Delivery origin and channel.
    const auto cdnBaseUrl = readStringField(document, "cdn_base_url");
    if (!cdnBaseUrl) {
        return failDeclared("product-identity.json cdn_base_url must be a string.");
    }
    const auto channel = readStringField(document, "release_channel");
    if (!channel || !config_detail::isReleaseChannelId(*channel)) {
        return failDeclared("product-identity.json release_channel is not a usable channel name.");
    }

    // 6-7. Exactly two trust key slots, each used or vacant.
    const auto slots = document.find("release_trust_keys");
    if (slots == document.end() || !slots->is_array() || slots->size() != 2) {
        return failDeclared("product-identity.json must declare exactly two release_trust_keys slots.");
    }
    std::string trustKeys;
    std::vector<std::string> usedKeyIds;
    for (const json& slot : *slots) {
        if (!slot.is_object()) {
            return failDeclared("product-identity.json release_trust_keys entries must be objects.");
        }
        const auto keyId = readStringField(slot, "key_id");
        const auto publicKey = readStringField(slot, "public_key");
        if (!keyId || !publicKey) {
            return failDeclared(
                "product-identity.json release_trust_keys key_id and public_key must be strings.");
        }
        // Missing members count as empty, so an empty object is vacant too. Two vacant slots are
        // accepted and leave the key list empty.
        if (keyId->empty() && publicKey->empty()) {
            continue; // vacant slot
        }
        // ',' and ':' separate the entries of the joined list, so a key_id containing one would
        // make that list ambiguous. A half-filled slot is an error, not a vacancy.
        if (keyId->empty() || publicKey->empty() || keyId->find_first_of(",:") != std::string::npos ||
            !config_detail::isLowerHexKey(*publicKey)) {
            return failDeclared(
                "product-identity.json release_trust_keys slots must pair a key_id free of ',' and "
                "':' with a 64-character lowercase hex key.");
        }
        // An id has to name one slot, so a repeat is refused even when both slots hold the same
        // key.
        for (const std::string& used : usedKeyIds) {
            if (used == *keyId) {
                return failDeclared(
                    "product-identity.json release_trust_keys slots must not repeat a key_id.");
            }
        }
        usedKeyIds.push_back(*keyId);
        if (!trustKeys.empty()) {
            trustKeys.push_back(',');
        }
        // Ids "a" and "b" give "a:KEY1,b:KEY2", in slot order.
        trustKeys += *keyId + ":" + *publicKey;
    }

    // 8. Launcher floor: an unsigned JSON integer, or absent.
    std::uint64_t floor = 0;
    if (const auto it = document.find("launcher_release_floor"); it != document.end()) {
        // The parser stores integers without a minus sign as unsigned, so -1 and 1.0 both fail
        // here while 0 passes.
        if (!it->is_number_unsigned()) {
            return failDeclared(
                "product-identity.json launcher_release_floor must be a non-negative integer.");
        }
        floor = it->get<std::uint64_t>();
    }

    // 9. The declared result.
    GamesDeliveryConfig result;
    result.cdnBaseUrl = config_detail::stripTrailingSlashes(*cdnBaseUrl);
    result.releaseChannel = *channel;
    // Provisional: a valid shipped copy replaces it in the last step. An empty URL with channel
    // "stable" gives "|stable".
    result.deliveryBinding = result.cdnBaseUrl + "|" + result.releaseChannel;
    result.releaseTrustKeys = std::move(trustKeys);
    result.launcherReleaseFloor = floor;
    result.declaredByProductIdentity = true;

    // 10-11. Delivery switched off, or a usable origin.
    if (result.cdnBaseUrl.empty()) {
        return result;
    }
    const auto endpoint = parseCloudEndpoint(result.cdnBaseUrl);
    if (!endpoint) {
        return failDeclared("product-identity.json cdn_base_url must be an http:// or https:// URL.");
    }
    if (!isAllowedCloudEndpoint(*endpoint)) {
        return failDeclared(
            "product-identity.json cdn_base_url must use https:// or an http:// loopback dev origin.");
    }

    // 12. The shipped copy records the binding the runtime was shipped with.
    const std::filesystem::path shippedPath = runtimeRoot / kShippedProductIdentityName;
    if (isNotFound(shippedPath)) {
        // A missing shipped copy is normally accepted, and the binding computed above stands. A
        // symbolic link of that name under resources marks a locally staged runtime, where the
        // absence is an error.
        if (isSymlink(runtimeRoot / "resources" / kShippedProductIdentityName)) {
            return failDeclared("product-identity.shipped.json is missing from a locally staged runtime.");
        }
        return result;
    }

    // 13-16. Read and check the shipped copy.
    const auto shippedContent = config_detail::readRegularFile(shippedPath);
    if (!shippedContent) {
        return failDeclared("product-identity.shipped.json could not be read.");
    }
    const json shipped = parseJsonFile(*shippedContent);
    if (!shipped.is_object() || !declaresSchemaVersionOne(shipped)) {
        return failDeclared("product-identity.shipped.json is not a schema-version-1 identity.");
    }
    const auto shippedBaseUrl = readStringField(shipped, "cdn_base_url");
    const auto shippedChannel = readStringField(shipped, "release_channel");
    if (!shippedBaseUrl || !shippedChannel || !config_detail::isReleaseChannelId(*shippedChannel)) {
        return failDeclared("product-identity.shipped.json has an invalid delivery binding.");
    }
    // Slashes are stripped as for the main file, so that a trailing one alone cannot make two
    // bindings differ.
    const std::string shippedBase = config_detail::stripTrailingSlashes(*shippedBaseUrl);
    const auto shippedEndpoint = parseCloudEndpoint(shippedBase);
    // An empty URL, which switches delivery off in the main file, is an error here because it does
    // not parse.
    if (!shippedEndpoint || !isAllowedCloudEndpoint(*shippedEndpoint)) {
        return failDeclared("product-identity.shipped.json has an invalid CDN URL.");
    }

    // 17. Origin and channel stay those of product-identity.json.
    result.deliveryBinding = shippedBase + "|" + *shippedChannel;
    return result;
}

} // namespace tovarin
