#pragma once

// The process-level engine back end of a script runtime: the engine's names, the build identity
// that keys the compiled-code cache, and script preparation, with an optional compilation thread.

#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/js_runtime/detail/PreparedScriptData.h"
#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <jsi/jsi.h>

#include <memory>
#include <optional>
#include <string>

namespace tovarin::js_runtime::v8_engine {
class V8JsiRuntime;
}

namespace tovarin::js_runtime::detail {

class EngineBackend {
public:
    // Logs the engine version and build identity; keeps neither argument (they reach each realm
    // engine through the runtime services).
    // `backgroundCompilationBytes` as in JsRuntimeOptions.
    static std::unique_ptr<EngineBackend> create(const std::optional<ScriptCacheOptions>& cacheOptions,
                                                 const std::shared_ptr<const RuntimeServices>& services,
                                                 std::optional<std::size_t> backgroundCompilationBytes);
    EngineBackend();
    ~EngineBackend();
    EngineBackend(const EngineBackend&) = delete;
    EngineBackend& operator=(const EngineBackend&) = delete;

    [[nodiscard]] std::string engineID() const;
    [[nodiscard]] std::string engineName() const;
    // "v8:" and the 64 hexadecimal digits of the engine build digest.
    [[nodiscard]] std::string engineBuildIdentity() const;

    // Compiles on the calling thread (any thread) in an isolate of its own, or, for a source at
    // least the background size long, schedules it on the compilation thread and answers Scheduled;
    // the same request then answers Scheduled with the same completion until it is published, and
    // CacheHit (or CompileFailed, the script carrying its error) once. A syntax error is the outcome
    // CompileFailed, not an exception.
    [[nodiscard]] PrepareScriptResult prepare(PrepareScriptRequest request) const;
    // This lane has no bytecode cache: always throws std::logic_error.
    [[noreturn]] BytecodeCacheIdentity cacheIdentity(const PrepareScriptRequest& request) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a realm's engine does with prepared data: a failed preparation throws std::runtime_error with
// its text and evaluates nothing; otherwise the code cache bytes run in `runtime`.
facebook::jsi::Value evaluatePrepared(v8_engine::V8JsiRuntime& runtime, const PreparedScriptData& data);

} // namespace tovarin::js_runtime::detail
