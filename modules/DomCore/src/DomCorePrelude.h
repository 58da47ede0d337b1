#pragma once

// The embedded DOM script, bundled at build time from the modules under script/ (entry dom-core.js).

#include <span>
#include <string>
#include <string_view>

namespace tovarin::dom_core::detail {

// A run of the bundled text's lines written in one module: lines [firstLine, firstLine + lines) of
// the bundle (1-based) are lines moduleLine onwards of the module.
struct PreludeModuleLines {
    unsigned firstLine;
    const char* module;
    unsigned lines;
    unsigned moduleLine;
};

std::string_view domCorePrelude() noexcept;
std::string_view domCorePreludeSourceUrl() noexcept;
std::string_view domCorePreludeSourceSha256() noexcept;
std::span<const PreludeModuleLines> domCorePreludeLineMap() noexcept;

// "module:line" for a line of the bundled text, or empty for a line no module wrote.
std::string preludeLocation(unsigned line);

} // namespace tovarin::dom_core::detail
