#pragma once

// Where the outer launcher installed the native runtime release that is running now. The
// self-updater stages new releases beside it; the shell reads it for the install's store marker.

#include <filesystem>
#include <optional>

namespace tovarin::ota_delivery {

// `TOVARIN_BOOT_INSTALL_DIR` as a path when it is set and not empty, else nothing. Read at each
// call; never throws.
[[nodiscard]] std::optional<std::filesystem::path> bootInstallDirFromEnvironment();

} // namespace tovarin::ota_delivery
