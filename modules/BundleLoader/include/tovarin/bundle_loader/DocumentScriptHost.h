#pragma once

// What the bundle bootstrap and the initial-document materialisation need of a
// realm's DOM. The per-realm state of the DOM core host module ("dom-core")
// implements it; both look the state up by that module's name. Owner thread of
// the realm only.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <string_view>

namespace tovarin::bundle_loader {

class DocumentScriptHost : public js_runtime::HostModuleState {
public:
    static constexpr std::string_view ModuleName = "dom-core";

    // The DOM never runs this script element itself.
    virtual void markScriptStarted(const js_runtime::ValueHandle& element) const = 0;
    // Inserted by the document parser: inserting it into the document does not run it.
    virtual void markParserInsertedScript(const js_runtime::ValueHandle& element) const = 0;
    // document.currentScript; an empty handle sets null.
    virtual void setCurrentScript(const js_runtime::ValueHandle& element) const = 0;
    // An uncaught classic-script error, reported like a browser's error event; true when handled.
    virtual bool reportClassicError(std::string_view message, std::string_view url, std::uint64_t line,
                                    std::uint64_t column, const js_runtime::ValueHandle& error) const = 0;
    // The target of the document URL's fragment, once per document.
    virtual void resolveInitialFragment() const = 0;
    // DOMContentLoaded on the document, then load on the window, once the document's scripts ran.
    virtual void dispatchDocumentLoadEvents() const = 0;
};

} // namespace tovarin::bundle_loader
