#pragma once

// The envelope opener and the field rules the channel and release readers share. Private to the
// manifest readers (and their tests).

#include "tovarin/ota_delivery/OtaManifest.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace tovarin::ota_delivery::manifest_rules {

template <typename T>
using Result = os::Expected<T, OtaManifestError>;

[[nodiscard]] os::Unexpected<OtaManifestError> fail(OtaManifestErrorCode code, std::string message);

// Checks the envelope, finds the key, verifies the signature over the decoded payload bytes and
// checks the payload header; the payload object on success.
[[nodiscard]] Result<nlohmann::json> openPayload(std::string_view envelopeText, std::string_view expectedKind,
                                                 const OtaVerificationContext& context);

[[nodiscard]] Result<void> checkCounter(std::uint64_t counter, const OtaVerificationContext& context);

[[nodiscard]] Result<const nlohmann::json*> requireMember(const nlohmann::json& object, std::string_view name,
                                                          OtaManifestErrorCode code);
[[nodiscard]] Result<std::string> requireString(const nlohmann::json& object, std::string_view name,
                                                OtaManifestErrorCode code);
[[nodiscard]] Result<std::uint64_t> requireUnsigned(const nlohmann::json& object, std::string_view name,
                                                    OtaManifestErrorCode code);

using NameSet = std::set<std::string, std::less<>>;
[[nodiscard]] bool keysWithin(const nlohmann::json& value, const NameSet& allowed);
// 1 to `maximum` characters, a character being a byte that is not a UTF-8 continuation byte.
[[nodiscard]] bool textLength(const nlohmann::json& value, std::uint64_t maximum);

} // namespace tovarin::ota_delivery::manifest_rules
