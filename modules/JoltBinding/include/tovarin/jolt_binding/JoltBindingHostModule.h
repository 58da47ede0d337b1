#pragma once

// The "jolt-physics" host module: installs the physics package's module object and its binding
// runtime into each realm, and the built-in package registration that hands a realm's module
// object to the game importing the package.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/jolt_binding/EmbindRuntime.h"
#include "tovarin/js_runtime/HostModule.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tovarin::jolt_binding {

namespace detail {
struct GeneratedState;
}

class JoltBindingRealmState final : public js_runtime::HostModuleState {
public:
    JoltBindingRealmState(std::unique_ptr<EmbindRuntime> runtime, js_runtime::ValueHandle module,
                          std::shared_ptr<detail::GeneratedState> generated);
    // Releases the module object, then the runtime, as teardown does.
    ~JoltBindingRealmState() override;

    [[nodiscard]] EmbindRuntime* runtime() const noexcept { return m_runtime.get(); }
    [[nodiscard]] const js_runtime::ValueHandle& module() const noexcept { return m_module; }
    void release() noexcept;

private:
    std::unique_ptr<EmbindRuntime> m_runtime;
    js_runtime::ValueHandle m_module;
    std::shared_ptr<detail::GeneratedState> m_generated;
};

class JoltBindingHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "jolt-physics";

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

    // The realm's module object; std::logic_error "Jolt built-in exports are not installed" when
    // the module is not installed there (or was torn down).
    static js_runtime::ValueHandle exports(js_runtime::Realm& realm);
};

// The registration record of the natively served package around `factory`.
[[nodiscard]] bundle_loader::BuiltinModuleRegistration
joltBuiltinRegistration(std::function<js_runtime::ValueHandle(js_runtime::Realm&)> factory);
// The record whose factory logs and returns JoltBindingHostModule::exports(realm).
[[nodiscard]] bundle_loader::BuiltinModuleRegistration joltBuiltinRegistration();

} // namespace tovarin::jolt_binding
