/*
 * Turns two environment variables into on/off switches, and an adapter's properties into the text
 * that identifies its pipeline store; parsing is kept apart from the cached getters so it can be
 * called with any value.
 */
#include "tovarin/canvas_graphite/GraphiteSettings.h"

#include "os/Switches.h"

#include <cstdlib>
#include <string_view>

namespace tovarin::canvas_graphite {

bool detail::pipelineCacheSwitch(const char* value) { return value == nullptr || std::string_view(value) != "0"; }

// Off unless asked for: null, an empty value and "0" mean off, but "00" means on because the whole
// text is compared.
bool detail::gpuStatsSwitch(const char* value) {
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

bool pipelineCacheEnabled() {
    // Read once, on the first call; later changes to the variable have no effect in this process.
    static const bool enabled =
        detail::pipelineCacheSwitch(::os::readSwitch("TOVARIN_CANVAS2D_PIPELINE_CACHE"));
    return enabled;
}

bool gpuStatsEnabled() {
    static const bool enabled = detail::gpuStatsSwitch(::os::readSwitch("TOVARIN_CANVAS2D_GPU_STATS"));
    return enabled;
}

std::string pipelineStoreIdentity(const rhi::AdapterCapabilities& adapter) {
    std::string text = "v2|skia-milestone=149";
    text += "|backend=" + std::to_string(static_cast<unsigned>(adapter.backendType));
    text += "|vendor-id=" + std::to_string(adapter.vendorID);
    text += "|device-id=" + std::to_string(adapter.deviceID);
    text += "|vendor=" + adapter.vendor;
    text += "|architecture=" + adapter.architecture;
    text += "|device=" + adapter.device;
    text += "|description=" + adapter.description;
    return text;
}

const void* dawnLinkIdentity() { return reinterpret_cast<const void*>(&wgpuDeviceCreateShaderModule); }

} // namespace tovarin::canvas_graphite
