#pragma once

// The process-level entry to script: owns the engine back end, the services every realm of the
// runtime shares and the host-module registry, and creates realms on the calling thread. Any
// thread may use a runtime; a realm may outlive the runtime that made it.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"

#include <functional>
#include <memory>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tovarin::js_runtime {

class HostModule;
class Realm;

namespace detail {
struct RuntimeState;
}

struct JsRuntimeOptions {
    std::function<void(const Diagnostic&)> diagnosticSink; // every realm's diagnostics; may be empty
    std::optional<ScriptCacheOptions> scriptCache;         // absent: no code cache
    // Absent: prepareScript compiles every script on the calling thread. Otherwise sources of at
    // least this many bytes are compiled on the runtime's compilation thread and answered
    // `Scheduled` with a completion; asking again after it is published serves the script.
    std::optional<std::size_t> backgroundCompilationBytes;
};

class JsRuntime {
public:
    explicit JsRuntime(JsRuntimeOptions options);
    ~JsRuntime();
    JsRuntime(JsRuntime&& other) noexcept;
    JsRuntime& operator=(JsRuntime&& other) noexcept;
    JsRuntime(const JsRuntime&) = delete;
    JsRuntime& operator=(const JsRuntime&) = delete;

    static std::string_view engineID() noexcept;
    static std::string_view engineName() noexcept;
    // "v8:" and 64 lowercase hexadecimal digits.
    static std::string_view engineBuildIdentity();

    // ---- host-module registry ----
    // Any thread, until the first createRealm freezes the registry. std::invalid_argument for a
    // null module, an empty or repeated name, or an empty, self or repeated dependency;
    // std::logic_error once frozen. Dependencies are resolved when the registry freezes: a cycle
    // or an unregistered dependency then makes every createRealm throw std::invalid_argument.
    void registerHostModule(std::shared_ptr<const HostModule> module);
    // ---- end of host-module registry ----

    // The calling thread becomes the realm's owner. Invalid options throw std::invalid_argument;
    // a failed construction still consumes its realm id and generation.
    std::unique_ptr<Realm> createRealm(RealmOptions options);

    [[nodiscard]] PrepareScriptResult prepareScript(PrepareScriptRequest request) const;
    [[nodiscard]] BytecodeCacheIdentity cacheIdentity(const PrepareScriptRequest& request) const;

    // Internal: the runtime's state (for the host-module registry).
    [[nodiscard]] detail::RuntimeState& state() const;

private:
    std::unique_ptr<detail::RuntimeState> state_;
};

} // namespace tovarin::js_runtime
