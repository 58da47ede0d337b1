#pragma once

// The immutable body of a PreparedScript: written once by the engine back end's preparation, then
// shared by every copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovarin::js_runtime::detail {

struct PreparedScriptData {
    std::string sourceUrl;
    std::uint32_t lineOffset = 0;
    std::uint32_t columnOffset = 0;
    // The engine's code cache of the compiled script; empty after a compile failure.
    std::vector<std::byte> bytecode;
    // The code cache came from the runtime's on-disk cache, not from compiling just now; bytes the
    // engine rejects then only cost a compilation of the source.
    bool fromCodeCache = false;
    // That entry was written again after a realm's first use of the script (it holds the functions
    // that use compiled): no realm writes it again.
    bool codeCacheAfterFirstUse = false;
    // Always 0 in the V8 lane.
    std::uint32_t bytecodeVersion = 0;
    // The engine needs the source together with its code cache.
    std::string source;
    // Empty when the script compiled.
    std::string errorMessage;
    std::uint32_t errorLine = 0;   // 1-based; 0 when the engine gives none
    std::uint32_t errorColumn = 0; // 1-based; 1 when the message has no column, 0 without an error
};

} // namespace tovarin::js_runtime::detail
