/*
 * Runs bootInstallDirFromEnvironment over a table of values for one environment variable. The
 * variable belongs to the whole process, so each case sets or clears it first and the test unsets
 * it at the end.
 */
#include "tovarin/ota_delivery/BootInstall.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovarin::ota_delivery {
namespace {

TEST(BootInstallDir, ComesFromTheEnvironmentOnlyWhenSetAndNotEmpty) {
    struct Case {
        const char* value; // null: unset
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"/opt/player/releases/42", std::filesystem::path("/opt/player/releases/42")},
        {" ", std::filesystem::path(" ")}, // taken as given: a path may be anything but empty
    };
    for (const Case& c : cases) {
        // setenv needs a real string, so the unset case has to go through unsetenv.
        if (c.value == nullptr) {
            ::unsetenv("TOVARIN_BOOT_INSTALL_DIR");
        } else {
            ::setenv("TOVARIN_BOOT_INSTALL_DIR", c.value, 1);
        }
        EXPECT_EQ(bootInstallDirFromEnvironment(), c.expected) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("TOVARIN_BOOT_INSTALL_DIR");
}

} // namespace
} // namespace tovarin::ota_delivery
