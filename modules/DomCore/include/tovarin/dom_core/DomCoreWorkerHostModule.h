#pragma once

// The "dom-core-worker" host module: the DOM's interfaces a worker realm has too (ImageData,
// DOMRectReadOnly, DOMMatrixReadOnly and DOMMatrix), made by the same script modules as the page's,
// so that their instances clone between the two. Register it after the events module: its errors are the
// realm's DOMExceptions.

#include "tovarin/js_runtime/HostModule.h"

#include <memory>
#include <string_view>

namespace tovarin::dom_core {

class DomCoreWorkerHostModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return "dom-core-worker"; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState>
    install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;
};

} // namespace tovarin::dom_core
