/*
 * Sets up the engine backend and the services that realms share, and creates realms from them. The
 * first createRealm call freezes the host-module list, so modules have to be registered before it.
 * Realms get the shared services and the frozen plan, while script preparation and cache
 * identities go straight to the backend. A moved-from runtime has no state, and the calls that
 * need it throw std::logic_error.
 */
#include "tovarin/js_runtime/JsRuntime.h"

#include "Realm/RealmState.h"
#include "engine/V8Engine.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/v8_engine/V8EngineBuild.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tovarin::js_runtime {
namespace detail {

RuntimeState::RuntimeState() = default;
RuntimeState::~RuntimeState() = default;

// freezeHostModules and registerHostModule: HostModuleRegistry.cpp.

} // namespace detail

namespace {

[[noreturn]] void throwMovedFrom() {
    throw std::logic_error("JsRuntime has been moved from");
}

} // namespace

JsRuntime::JsRuntime(JsRuntimeOptions options) : state_(std::make_unique<detail::RuntimeState>()) {
    // The services are filled in completely before the backend is created, since the backend
    // receives them too. Without a script cache the directories and quotas keep their defaults.
    auto services = std::make_shared<detail::RuntimeServices>();
    services->diagnosticSink = std::move(options.diagnosticSink);
    if (options.scriptCache) {
        services->codeCacheDirectory = options.scriptCache->root;
        services->shippedCodeCacheDirectory = options.scriptCache->shippedCodeCache;
        services->codeCacheQuotas.maxEntryBytes = options.scriptCache->maxEntryBytes;
        services->codeCacheQuotas.maxTotalBytes = options.scriptCache->maxTotalBytes;
    }
    state_->services = std::move(services);
    state_->backend = detail::EngineBackend::create(options.scriptCache, state_->services,
                                                    options.backgroundCompilationBytes);
}

JsRuntime::~JsRuntime() = default;
JsRuntime::JsRuntime(JsRuntime&& other) noexcept = default;
JsRuntime& JsRuntime::operator=(JsRuntime&& other) noexcept = default;

std::string_view JsRuntime::engineID() noexcept {
    return "v8";
}

std::string_view JsRuntime::engineName() noexcept {
    return "V8";
}

std::string_view JsRuntime::engineBuildIdentity() {
    // The static string is built once and lives until the process ends, so the returned view does
    // not dangle.
    static const std::string identity = "v8:" + std::string(v8_engine::engineBuildDigest());
    return identity;
}

std::unique_ptr<Realm> JsRuntime::createRealm(RealmOptions options) {
    if (!state_) {
        throwMovedFrom();
    }
    // The plan comes first, so a missing dependency or a cycle throws before an id or a generation
    // is used up. The calling thread becomes the realm's owner, because the Realm is constructed
    // on it.
    std::shared_ptr<const detail::HostModulePlan> plan = state_->freezeHostModules();
    const std::uint64_t realmId = state_->nextRealmId.fetch_add(1);
    const std::uint64_t generation = state_->nextGeneration.fetch_add(1);
    return std::make_unique<Realm>(state_->services, std::move(plan), realmId, generation, std::move(options));
}

PrepareScriptResult JsRuntime::prepareScript(PrepareScriptRequest request) const {
    if (!state_) {
        throwMovedFrom();
    }
    return state_->backend->prepare(std::move(request));
}

BytecodeCacheIdentity JsRuntime::cacheIdentity(const PrepareScriptRequest& request) const {
    if (!state_) {
        throwMovedFrom();
    }
    return state_->backend->cacheIdentity(request);
}

detail::RuntimeState& JsRuntime::state() const {
    if (!state_) {
        throwMovedFrom();
    }
    return *state_;
}

} // namespace tovarin::js_runtime
