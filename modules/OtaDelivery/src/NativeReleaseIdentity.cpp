#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"

#include "os/Sha256.h"
#include "os/Switches.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#ifndef TOVARIN_NATIVE_TRUST_ROOT
#define TOVARIN_NATIVE_TRUST_ROOT ""
#endif
#ifndef TOVARIN_MACOS_TEAM_ID
#define TOVARIN_MACOS_TEAM_ID "0000000000"
#endif

namespace tovarin::ota_delivery {
namespace {

constexpr std::uintmax_t kMaxIdentityBytes = 65536;

std::string_view trimmedBase(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

} // namespace

os::Expected<std::optional<NativeReleaseIdentity>, std::string>
readNativeReleaseIdentity(const std::filesystem::path& directory, std::span<const OtaTrustedKey> trustKeys) {
    const std::filesystem::path path = directory / "native-release-identity.json";
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::optional<NativeReleaseIdentity>();
    if (error) throw std::filesystem::filesystem_error("native release identity", path, error);
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxIdentityBytes) return os::Unexpected(std::string("Native identity is too large or unreadable."));
    std::ifstream in(path, std::ios::binary);
    if (!in) return os::Unexpected(std::string("Cannot read native release identity."));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::optional<nlohmann::json> document = bundle_loader::parseStrictJson(text);
    const auto malformed = [] { return os::Unexpected(std::string("Malformed native release identity.")); };
    if (!document || !document->is_object()) return malformed();
    const nlohmann::json& object = *document;
    const auto member = [&object](const char* name) -> const nlohmann::json* {
        const auto found = object.find(name);
        return found == object.end() ? nullptr : &*found;
    };
    const nlohmann::json* schema = member("schemaVersion");
    const nlohmann::json* platform = member("platform");
    const nlohmann::json* counter = member("releaseCounter");
    const nlohmann::json* version = member("version");
    const nlohmann::json* keys = member("trustsKeyIds");
    if (!schema || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1 || !platform ||
        !platform->is_string() || !counter || !counter->is_number_unsigned() || counter->get<std::uint64_t>() == 0 ||
        !version || !version->is_string() || version->get_ref<const std::string&>().empty() || !keys ||
        !keys->is_array() || keys->empty() || keys->size() > 8)
        return malformed();
    std::vector<std::string> declared;
    for (const nlohmann::json& key : *keys) {
        if (!key.is_string() || key.get_ref<const std::string&>().empty())
            return os::Unexpected(std::string("Invalid native identity trust key."));
        declared.push_back(key.get<std::string>());
    }
    std::vector<std::string> effective;
    for (const OtaTrustedKey& key : trustKeys) effective.push_back(key.keyId);
    std::sort(declared.begin(), declared.end());
    std::sort(effective.begin(), effective.end());
    if (std::adjacent_find(declared.begin(), declared.end()) != declared.end() || declared != effective)
        return os::Unexpected(std::string("Native identity trust root differs from effective trust root."));
    return std::optional<NativeReleaseIdentity>(NativeReleaseIdentity{
        platform->get<std::string>(), counter->get<std::uint64_t>(), version->get<std::string>(), std::move(declared)});
}

namespace detail {

std::string nativeDeliveryRecord(std::string_view baseUrl, std::string_view channel, std::string_view platform) {
    const std::string joined = std::string(trimmedBase(baseUrl)) + "\n" + std::string(channel) + "\n" + std::string(platform);
    const std::string id = os::sha256(std::as_bytes(std::span(joined.data(), joined.size())));
    return "{\n  \"deliveryId\": \"" + id + "\",\n  \"schemaVersion\": 1\n}\n";
}

} // namespace detail

std::string_view macosTeamId() {
    static constexpr char kTeamId[] = TOVARIN_MACOS_TEAM_ID;
    return {kTeamId, sizeof(kTeamId) - 1};
}

bool macosSigningRequirementAvailable() { return false; }

bool macosNativeUpdateEnabled() { return false; }

os::Expected<void, std::string> validateSignedCode(const std::filesystem::path&, std::string_view, std::string_view,
                                                   bool, std::uint32_t) {
    return os::Unexpected(std::string("macOS code-signature validation unsupported on this platform"));
}

std::vector<OtaTrustedKey> nativeReleaseTrustRoot() {
    std::vector<OtaTrustedKey> compiled = parseReleaseTrustRoot(TOVARIN_NATIVE_TRUST_ROOT);
    if (!compiled.empty() || !declaredTrustKeysAllowed()) return compiled;
    const char* declared = ::os::readSwitch("TOVARIN_NATIVE_TRUST_KEYS");
    return declared == nullptr ? std::vector<OtaTrustedKey>{} : parseReleaseTrustRoot(declared);
}

std::size_t nativeFeedSignersRequired() {
    if (declaredTrustKeysAllowed()) {
        const char* setting = ::os::readSwitch("TOVARIN_NATIVE_FEED_SIGNERS");
        if (setting != nullptr && std::string_view(setting) == "1") return 1;
    }
    return kNativeFeedSignersRequired;
}

} // namespace tovarin::ota_delivery
