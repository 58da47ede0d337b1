/*
 * Decides whether the Vulkan loader's driver-disable variable is set, cleared or left alone, from
 * the environment and a device directory, then applies the answer to this process. The decision
 * takes both inputs as arguments and changes nothing itself; only configureVulkanDrivers writes
 * the environment.
 */
#include "tovarin/player_core/VulkanDrivers.h"

#include <cstdlib>
#include <system_error>

namespace tovarin::player_core {
namespace {

constexpr const char* kFilterVariable = "VK_LOADER_DRIVERS_DISABLE";

// The loader's own driver selection, and radv's device-less mode, which needs no device node.
constexpr const char* kUserChoices[] = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES",
                                        "VK_LOADER_DRIVERS_SELECT", "RADV_FORCE_FAMILY"};

// True unless the directory is known to be missing or empty: an unreadable one may hold devices.
bool mayHoldDevices(const std::filesystem::path& drmDevices) {
    std::error_code error;
    std::filesystem::directory_iterator it(drmDevices, error);
    // The error-code constructor does not throw. Only a missing path or a non-directory counts as
    // having no devices.
    if (error)
        return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
    return it != std::filesystem::directory_iterator();
}

} // namespace

VulkanDriverFilter vulkanDriverFilter(const std::function<const char*(const char*)>& env,
                                      const std::filesystem::path& drmDevices) {
    using Action = VulkanDriverFilter::Action;
    const char* current = env(kFilterVariable);
    // Only a value equal to kSkippedGpuDrivers counts as ours; any other value, even an empty one,
    // is kept.
    const bool ours = current != nullptr && std::string_view(current) == kSkippedGpuDrivers;
    if (current != nullptr && !ours)
        return {Action::Keep};
    bool userChoice = false;
    for (const char* name : kUserChoices)
        userChoice = userChoice || env(name) != nullptr;
    // Here the variable is unset or ours, so Clear can only remove our own value.
    if (userChoice || mayHoldDevices(drmDevices))
        return {ours ? Action::Clear : Action::Keep};
    return {ours ? Action::Keep : Action::Set};
}

void configureVulkanDrivers() {
    const auto filter = vulkanDriverFilter([](const char* name) { return std::getenv(name); }, "/dev/dri");
    if (filter.action == VulkanDriverFilter::Action::Set)
        (void)::setenv(kFilterVariable, std::string(kSkippedGpuDrivers).c_str(), 1);
    else if (filter.action == VulkanDriverFilter::Action::Clear)
        (void)::unsetenv(kFilterVariable);
}

} // namespace tovarin::player_core
