#include "rhi/DevicePipelineCache.h"

namespace rhi::detail {

// TODO(pipeline cache): open the disk blob cache (`DawnPipelineCache`) here. Until it exists, the
// host runs its devices as if the cache were switched off.
std::shared_ptr<DevicePipelineCache> openDawnPipelineCache(const std::filesystem::path&, std::uint64_t) {
    return nullptr;
}

} // namespace rhi::detail
