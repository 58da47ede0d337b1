/*
 * Builds the Jolt physics module object inside a JavaScript realm and offers it to the bundle
 * loader as a built-in package. Installing creates an empty module object, fills it through a
 * runtime and a shared generated state, and hands all three to a per-realm state object. The
 * loader's factory later looks that state up in the realm and returns the same module object, so
 * install must have run for the realm first and teardown must not have.
 */
#include "tovarin/jolt_binding/JoltBindingHostModule.h"

#include "BatchedQueries.h"
#include "Binding.h"
#include "JoltEngine.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace tovarin::jolt_binding {

namespace {

// The published tarball's digest, and the SHA-256 of the type declarations (dist/types.d.ts)
// of the script interface this provider follows.
constexpr std::string_view kIntegrity =
    "sha512-Erl+X0yK2f9/8Wrl55Nb2y9FYS5xDx375EabnHq+TbSDYEuPZBLvpaLV4nbc1M5gyA5Llbug81wSj1zSMRUr7Q==";
constexpr std::string_view kInterfaceFingerprint = "527031416140ab087d069615f9b04d105fd64b49d11625a48037e8f2283e9347";

} // namespace

namespace detail {

// Fills the caller's module object in place and returns the state that the registration steps
// share. The Registry lives only for this call and is passed through the four register steps that
// take it, so each sees what earlier ones left there.
std::shared_ptr<GeneratedState> registerJoltGenerated(EmbindRuntime& runtime, const ValueHandle& module) {
    auto state = std::make_shared<GeneratedState>(runtime);
    state->module = module;
    installValueClasses(state);
    Registry registry;
    registerWorld(state, registry);
    registerShapesAndBodies(state, registry);
    registerQueries(state, registry);
    registerBatchedCollideShape(state, registry);
    completeSurface(state);
    registerLibraryGlue(state);
    // The package's default export: the asynchronous initialiser games await.
    Realm& realm = runtime.realm();
    // Evaluating the script yields a factory, not initJolt itself. Calling it with the module lets
    // initJolt close over that object, so awaiting the default export does no setup and gives back
    // the already populated module.
    const ValueHandle init = realm.evaluate(
        "(function (module) { return function initJolt() { return Promise.resolve(module); }; })",
        "jolt-binding://init.js");
    const NativeValue arguments[] = {NativeValue(module)};
    realm.defineDataProperty(module, "default", NativeValue(realm.call(init, arguments)), {false, true, true});
    installBatchedQueryRuntime(state, module);
    return state;
}

} // namespace detail

JoltBindingRealmState::JoltBindingRealmState(std::unique_ptr<EmbindRuntime> runtime, js_runtime::ValueHandle module,
                                             std::shared_ptr<detail::GeneratedState> generated)
    : m_runtime(std::move(runtime)), m_module(std::move(module)), m_generated(std::move(generated)) {}

JoltBindingRealmState::~JoltBindingRealmState() {
    release();
}

// Runs from both teardown and the destructor, so it must tolerate a second call: by then the
// handle is empty and both pointers are null, and resetting them again does nothing.
void JoltBindingRealmState::release() noexcept {
    m_module = js_runtime::ValueHandle();
    m_runtime.reset();
    m_generated.reset();
}

std::unique_ptr<js_runtime::HostModuleState> JoltBindingHostModule::install(js_runtime::Realm& realm) const {
    // Every function the package creates charges its calls to physics.
    const js_runtime::detail::NativeTimeCategoryScope bucket(js_runtime::detail::kNativeTimePhysics);
    detail::registerJoltAllocatorHooks();
    js_runtime::ValueHandle module = realm.createObject();
    auto runtime = std::make_unique<EmbindRuntime>(realm);
    auto generated = detail::registerJoltGenerated(*runtime, module);
    runtime->installModuleHelpers(module);
    detail::finalizeBatchedQueries(*generated);
    return std::make_unique<JoltBindingRealmState>(std::move(runtime), std::move(module), std::move(generated));
}

void JoltBindingHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const {
    // The pointer form of the cast gives null for a state of another type, which is then left
    // untouched.
    if (auto* own = dynamic_cast<JoltBindingRealmState*>(&state))
        own->release();
}

// A failed lookup that throws either caught type, and a state whose runtime is null, both end in
// the same logic_error. Other exception types pass through to the caller.
js_runtime::ValueHandle JoltBindingHostModule::exports(js_runtime::Realm& realm) {
    try {
        auto& state = realm.hostModuleState<JoltBindingRealmState>(realm.hostModuleStateSlot(ModuleName));
        if (state.runtime() != nullptr)
            return state.module();
    } catch (const std::invalid_argument&) {
    } catch (const std::logic_error&) {
    }
    throw std::logic_error("Jolt built-in exports are not installed");
}

bundle_loader::BuiltinModuleRegistration
joltBuiltinRegistration(std::function<js_runtime::ValueHandle(js_runtime::Realm&)> factory) {
    return bundle_loader::BuiltinModuleRegistration{"jolt-physics", "1.1.0", std::string(kIntegrity), "jolt-physics",
                                                    std::string(kInterfaceFingerprint), std::move(factory)};
}

bundle_loader::BuiltinModuleRegistration joltBuiltinRegistration() {
    // The lookup is deferred until the factory is called with a realm, so a registration can be
    // created before any install.
    return joltBuiltinRegistration([](js_runtime::Realm& realm) {
        spdlog::info("native jolt-physics provider resolved");
        return JoltBindingHostModule::exports(realm);
    });
}

} // namespace tovarin::jolt_binding
