#pragma once

// What the layout script tests share: reading a file, and the layout half of the DOM script as its
// own bundle (tests/layout-alone.js), evaluated afresh before each script a test runs.

#include <string>

#include "tovarin/js_runtime/Realm.h"

namespace tovarin::dom_core::test {

[[nodiscard]] std::string readText(const std::string& path);
[[nodiscard]] std::string layoutModules();
// Runs `setup` (a script: it may set globalThis.__layoutBootstrap, the half's bootstrap object, and
// globalThis.__layoutHost, what the stand-ins under tests/layout-host give), evaluates the layout half
// afresh, then `source`, which sees the names the tests reach on the global; returns what `source`
// gives, as a string.
[[nodiscard]] std::string runAfterLayoutHalf(js_runtime::Realm& realm, const std::string& setup,
                                             const std::string& source, const std::string& url);

} // namespace tovarin::dom_core::test
