/*
 * Gathers a script cache's settings from the caller's values and the default size limits, refusing
 * an empty root path.
 */
#include "tovarin/js_runtime/ScriptCacheOptions.h"

#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {

ScriptCacheOptions makeGameRealmScriptCacheOptions(std::filesystem::path root, std::string engineBuildIdentity,
                                                   std::string profile, CacheMissPolicyFunction cacheMissPolicy) {
    if (root.empty()) {
        throw std::invalid_argument("VadiDadi requires a script cache root");
    }
    if (!cacheMissPolicy) {
        // Calling an empty std::function would throw std::bad_function_call, so a missing policy
        // is replaced by one that compiles and stores for any identity.
        cacheMissPolicy = [](const BytecodeCacheIdentity&) { return CacheMissPolicy::CompileAndStore; };
    }
    ScriptCacheOptions options;
    options.root = std::move(root);
    options.engineBuildIdentity = std::move(engineBuildIdentity);
    options.profile = std::move(profile);
    options.cacheMissPolicy = std::move(cacheMissPolicy);
    // Both size limits are fixed here; a caller wanting others must change the returned options.
    options.maxEntryBytes = kDefaultCodeCacheMaxEntryBytes;
    options.maxTotalBytes = kDefaultCodeCacheMaxTotalBytes;
    return options;
}

} // namespace tovarin::js_runtime
