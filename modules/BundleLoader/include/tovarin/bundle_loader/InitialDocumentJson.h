#pragma once

// The materialisation JSON of one installed bundle: its initial document's tree
// and its stylesheets' texts. Any thread.

#include "os/Expected.h"
#include "tovarin/bundle_loader/InstalledBundle.h"

#include <optional>
#include <string>

namespace tovarin::bundle_loader {

// Nothing when the bundle has neither an initial document nor stylesheets; read and parse
// failures as an error text.
[[nodiscard]] os::Expected<std::optional<std::string>, std::string>
initialDocumentMaterializationJson(const InstalledBundle& bundle);

} // namespace tovarin::bundle_loader
