#pragma once

// Builds an initial-document plan into a realm's DOM skeleton through the DOM's
// own script interface, and installs the manifest stylesheets. Owner thread of
// the realm only; script exceptions raised by DOM calls pass through as
// js_runtime::JsException.

#include "tovarin/bundle_loader/InitialDocument.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <span>
#include <string>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::bundle_loader {

// The created script elements in document order (the order of plan.scripts()).
[[nodiscard]] std::vector<js_runtime::ValueHandle> materializeInitialDocument(const InitialDocumentPlan& plan,
                                                                              js_runtime::Realm& realm);

// One style element per text, appended to the document head in order.
void installManifestStylesheets(js_runtime::Realm& realm, std::span<const std::string> stylesheets);

} // namespace tovarin::bundle_loader
