#pragma once

// Code-cache settings of a script runtime. The V8 lane reads only the directory and the two limits;
// the identity texts and the miss policy serve engine lanes that keep a versioned bytecode cache of
// their own, and travel through this lane unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tovarin::js_runtime {

// The identity of one entry of a lane's own bytecode cache. The V8 lane has no such cache and never
// makes one.
struct BytecodeCacheIdentity {};

// What a bytecode-caching lane does for a script that has no cached code.
enum class CacheMissPolicy : std::uint8_t {
    CompileOnly = 0,
    CompileAndStore = 1,
};

using CacheMissPolicyFunction = std::function<CacheMissPolicy(const BytecodeCacheIdentity&)>;

inline constexpr std::uint64_t kDefaultCodeCacheMaxEntryBytes = 134217728; // 128 MiB, header included
inline constexpr std::uint64_t kDefaultCodeCacheMaxTotalBytes = 536870912; // 512 MiB

struct ScriptCacheOptions {
    // The script cache root; the V8 compiled-code cache lives in root / "v8-code-cache".
    std::filesystem::path root;
    std::string engineBuildIdentity;
    std::string profile;
    // May be empty.
    CacheMissPolicyFunction cacheMissPolicy;
    // Largest cache file (bytes).
    std::uint64_t maxEntryBytes = kDefaultCodeCacheMaxEntryBytes;
    // Byte quota of the whole cache directory.
    std::uint64_t maxTotalBytes = kDefaultCodeCacheMaxTotalBytes;
    // May be empty: a read-only directory of code-cache entries made by the build for its own
    // scripts, consulted when the compiled-code cache has no entry.
    std::filesystem::path shippedCodeCache;
};

// The options a game realm's runtime is given: the default limits, and a policy of CompileAndStore
// for every identity when `cacheMissPolicy` is empty. Throws std::invalid_argument "VadiDadi
// requires a script cache root" for an empty root.
[[nodiscard]] ScriptCacheOptions makeGameRealmScriptCacheOptions(std::filesystem::path root,
                                                                 std::string engineBuildIdentity,
                                                                 std::string profile,
                                                                 CacheMissPolicyFunction cacheMissPolicy);

} // namespace tovarin::js_runtime
