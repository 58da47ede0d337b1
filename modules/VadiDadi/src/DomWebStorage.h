#pragma once

// The document's `localStorage` and `sessionStorage` as the DOM script keeps them: each area is a
// serialised text that the native side loads and stores. The script leaves the private global
// `__domCoreWebStorage`, whose `connect(localText, localChanged, sessionText, sessionChanged)`
// answers false when the local text is not one it wrote.
//
// A realm composed with the DOM core gets its storage from the DOM core's script (with named
// properties and the same snapshot format); this module then installs nothing.
// FIXME: Remove once every game realm is composed with the DOM core host module.

#include "tovarin/js_runtime/HostModule.h"

namespace tovarin::game_host::detail {

class DomWebStorageHostModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return "dom-web-storage"; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState>
    install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}
};

} // namespace tovarin::game_host::detail
