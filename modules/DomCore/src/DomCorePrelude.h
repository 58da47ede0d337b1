#pragma once

// The embedded DOM script, assembled at build time from script/manifest.txt.

#include <span>
#include <string>
#include <string_view>

namespace tovarin::dom_core::detail {

// One module's place in the assembled text: its first line (1-based) and line count.
struct PreludeModuleLines {
    unsigned firstLine;
    const char* module;
    unsigned lines;
};

std::string_view domCorePrelude() noexcept;
std::string_view domCorePreludeSourceUrl() noexcept;
std::string_view domCorePreludeSourceSha256() noexcept;
std::span<const PreludeModuleLines> domCorePreludeLineMap() noexcept;

// "module:line" for a line of the assembled text, or empty outside every module.
std::string preludeLocation(unsigned line);

} // namespace tovarin::dom_core::detail
