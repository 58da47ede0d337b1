/*
 * Reads the boot install directory from its environment switch and answers with no path for an
 * unset or empty value.
 */
#include "tovarin/ota_delivery/BootInstall.h"

#include "os/Switches.h"

#include <cstdlib>

namespace tovarin::ota_delivery {

std::optional<std::filesystem::path> bootInstallDirFromEnvironment() {
    const char* value = ::os::readSwitch("TOVARIN_BOOT_INSTALL_DIR");
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

} // namespace tovarin::ota_delivery
