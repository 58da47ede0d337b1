#pragma once

// The WebGPU library's on-disk pipeline cache: a disk blob cache that answers the library's load
// and store calls through the device descriptor the GPU host chains into its device requests
// (`deviceDescriptor`, with this cache as the callbacks' user data). `openDawnPipelineCache`
// makes one. The cache must outlive every device created with its descriptor; the GPU host's
// context keeps it for that long. Any thread may call every member and both callbacks.

#include "rhi/DevicePipelineCache.h"
#include "rhi/DiskBlobCache.h"

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace rhi::detail {

class DawnPipelineCache final : public DevicePipelineCache {
public:
    // Fixed across runs and builds: the library folds it into every key, so changing it orphans
    // every stored entry.
    static constexpr std::string_view kIsolationKey =
        "tovarin/dawn-pipeline-cache/5d1b7a0c93e24f68b1a4c0de7f3928a6e41c5b07";

    // Throws std::invalid_argument like DiskBlobCache.
    explicit DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes = kPipelineCacheCapBytes);

    DawnPipelineCache(const DawnPipelineCache&) = delete;
    DawnPipelineCache& operator=(const DawnPipelineCache&) = delete;

    [[nodiscard]] std::filesystem::path directory() const override;
    // Unchained (next is null); refers to static text and to this cache only.
    [[nodiscard]] WGPUDawnCacheDeviceDescriptor deviceDescriptor() const override;
    [[nodiscard]] PipelineCacheStatistics snapshot() const override;

    static std::size_t loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                    void* userdata);
    static void storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                              void* userdata);

    [[nodiscard]] DiskBlobCache& blobCache() { return cache_; }
    [[nodiscard]] const DiskBlobCache& blobCache() const { return cache_; }

private:
    // Mutable through the callbacks' user data; the blob cache locks for itself.
    mutable DiskBlobCache cache_;
};

static_assert(DawnPipelineCache::kIsolationKey.size() == 68);

} // namespace rhi::detail
