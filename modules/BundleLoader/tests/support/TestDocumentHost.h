#pragma once

// A least DOM for realm tests of the bootstrap: a host module named "dom-core"
// whose script builds the canonical skeleton (document, html, head, body, window)
// with the node operations materialisation uses, and whose state answers the
// bootstrap's document hooks. Errors, the current script and the load events are
// recorded in script globals for the tests to read.

#include "tovarin/bundle_loader/DocumentScriptHost.h"
#include "tovarin/js_runtime/HostModule.h"

#include <memory>

namespace tovarin::bundle_loader::testing {

class TestDocumentHostModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return DocumentScriptHost::ModuleName; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}
};

} // namespace tovarin::bundle_loader::testing
