#pragma once

// The clone script that installs `structuredClone` in every realm, embedded at build time from
// structured-clone.js together with its SHA-256 digest.

#include <string_view>

namespace tovarin::js_runtime::v8_engine {

inline constexpr std::string_view kStructuredCloneSourceUrl = "tovarin://structured-clone.js";

std::string_view structuredCloneScript() noexcept;
// 64 lowercase hexadecimal digits.
std::string_view structuredCloneScriptSha256() noexcept;

} // namespace tovarin::js_runtime::v8_engine
