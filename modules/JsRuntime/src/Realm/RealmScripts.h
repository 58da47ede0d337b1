#pragma once

// The realm's own embedded scripts: the console and the handled-rejection trace. Their texts and
// SHA-256 digests are embedded at configure time from the files in scripts/, so a digest always
// matches its text.

#include <string_view>

namespace tovarin::js_runtime::detail {

inline constexpr std::string_view ConsoleSourceUrl = "tovarin://js-runtime/console.js";
inline constexpr std::string_view HandledRejectionTraceSourceUrl = "tovarin://js-runtime/handled-rejection-trace.js";

std::string_view consoleScript() noexcept;
std::string_view consoleScriptSha256() noexcept;
std::string_view handledRejectionTraceScript() noexcept;
std::string_view handledRejectionTraceScriptSha256() noexcept;

} // namespace tovarin::js_runtime::detail
