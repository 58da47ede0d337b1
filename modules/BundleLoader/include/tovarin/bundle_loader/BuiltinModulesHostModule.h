#pragma once

// The "builtin-modules" host module: builds the exports of every selected
// built-in package in each new realm and publishes __tovarinBuiltinModules,
// whose resolve(providerId) answers the package's record. The module object is
// shared by every realm it is installed into; install, teardown and resolve run
// on the realm's owner thread.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/js_runtime/HostModule.h"

#include <memory>

namespace tovarin::bundle_loader {

class BuiltinModulesRealmState final : public js_runtime::HostModuleState {
public:
    struct Impl;
    explicit BuiltinModulesRealmState(std::unique_ptr<Impl> impl);
    ~BuiltinModulesRealmState() override;

    // Releases every record at once; a kept resolve then throws instead of touching them.
    void close() noexcept;
    // What a realm's resolve function holds: it expires when the state closes or goes away.
    [[nodiscard]] std::weak_ptr<const Impl> records() const noexcept { return m_impl; }

private:
    std::shared_ptr<const Impl> m_impl;
};

class BuiltinModulesHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "builtin-modules";

    explicit BuiltinModulesHostModule(BuiltinModuleSelection selection) : m_selection(std::move(selection)) {}

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

private:
    BuiltinModuleSelection m_selection;
};

} // namespace tovarin::bundle_loader
