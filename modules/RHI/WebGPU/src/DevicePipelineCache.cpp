/*
 * Opens a pipeline cache over a directory with a byte cap, returning the Dawn implementation as
 * its shared base type.
 */
#include "rhi/DevicePipelineCache.h"

#include "rhi/DawnPipelineCache.h"

namespace rhi::detail {

std::shared_ptr<DevicePipelineCache> openDawnPipelineCache(const std::filesystem::path& directory,
                                                           std::uint64_t capBytes) {
    return std::make_shared<DawnPipelineCache>(directory, capBytes);
}

} // namespace rhi::detail
