#pragma once

// What the layout script tests share: reading a file, and the layout modules of the DOM script
// joined in their manifest's order (each headed by a comment naming it).

#include <string>

namespace tovarin::dom_core::test {

[[nodiscard]] std::string readText(const std::string& path);
[[nodiscard]] std::string layoutModules();

} // namespace tovarin::dom_core::test
