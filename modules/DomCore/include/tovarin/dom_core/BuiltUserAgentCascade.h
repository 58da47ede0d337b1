#pragma once

// The user-agent sheet as the build rewrote it for the cascade, in a file the player ships beside its
// code cache: a first line naming the DOM script it was made with, then the sheet.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovarin::dom_core {

inline constexpr std::string_view kBuiltUserAgentCascadeFileName = "user-agent-cascade.css";

// The file's text for `css`, made by this build's DOM script.
[[nodiscard]] std::string builtUserAgentCascadeFile(std::string_view css);
// The sheet of `text` when its first line names this build's DOM script; null otherwise.
[[nodiscard]] std::shared_ptr<const std::string> builtUserAgentCascadeFromText(std::string_view text);
// The same for a file; null when it is missing or unreadable too.
[[nodiscard]] std::shared_ptr<const std::string> readBuiltUserAgentCascade(const std::filesystem::path& file);

} // namespace tovarin::dom_core
