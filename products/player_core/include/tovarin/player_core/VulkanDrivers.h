#pragma once

// The Vulkan loader loads and relocates every installed driver when the render device's instance is
// made, also the GPU drivers that can only find their devices through the kernel's DRM device
// nodes. On a machine with none of those nodes (a software device, as under a virtual display)
// they find nothing and still hold about 2 MB of private memory for the life of the process. The
// process entry asks the loader to skip them there.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

// The loader's driver filter (manifest file names) the entry sets when it skips those drivers.
inline constexpr std::string_view kSkippedGpuDrivers = "intel_icd*,intel_hasvk_icd*,radeon_icd*,nouveau_icd*";

struct VulkanDriverFilter {
    enum class Action { Keep, Set, Clear };
    Action action = Action::Keep; // Set: VK_LOADER_DRIVERS_DISABLE to kSkippedGpuDrivers
};

// What the entry does to VK_LOADER_DRIVERS_DISABLE, given the environment (`env` returns null for
// an unset name) and the DRM device directory. Any driver choice of the user's own is kept; a value
// the entry set in an earlier process (a restart inherits it) is cleared once a device node shows.
[[nodiscard]] VulkanDriverFilter vulkanDriverFilter(const std::function<const char*(const char*)>& env,
                                                    const std::filesystem::path& drmDevices);

// Applies the filter for /dev/dri to this process's environment. Called before any thread starts.
void configureVulkanDrivers();

} // namespace tovarin::player_core
