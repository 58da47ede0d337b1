#pragma once

// The WebGPU library's on-disk pipeline cache: a disk blob cache answering the library's load and
// store calls through the device descriptor chained into device requests.
//
// Hooking it into a device request:
//
//     WGPUDawnCacheDeviceDescriptor cacheDescriptor = pipelineCache.deviceDescriptor();
//     cacheDescriptor.chain.next = deviceDescriptor.nextInChain;
//     deviceDescriptor.nextInChain = &cacheDescriptor.chain;
//
// The descriptor refers to the cache (its user data) and to static text only; it must outlive the
// request call, the cache must outlive every device created with it. Any thread may call the
// callbacks.

#include "rhi/DiskBlobCache.h"

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace rhi::detail {

class DawnPipelineCache {
public:
    // The directory's name under the application state directory.
    static constexpr std::string_view kDirectoryName = "dawn-pipeline-cache";
    static constexpr std::uint64_t kDefaultCapBytes = 0x20000000; // 512 MiB
    // Fixed across runs and builds: the library folds it into every key, so changing it orphans
    // every stored entry.
    static constexpr std::string_view kIsolationKey =
        "tovarin/dawn-pipeline-cache/5d1b7a0c93e24f68b1a4c0de7f3928a6e41c5b07";

    // Throws std::invalid_argument like DiskBlobCache.
    explicit DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes = kDefaultCapBytes);

    DawnPipelineCache(const DawnPipelineCache&) = delete;
    DawnPipelineCache& operator=(const DawnPipelineCache&) = delete;

    // Unchained (next is null), with this cache as the callbacks' user data.
    [[nodiscard]] WGPUDawnCacheDeviceDescriptor deviceDescriptor();

    static std::size_t loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                    void* userdata);
    static void storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                              void* userdata);

    // "WebGPU pipeline cache device creation: dir='…' entries=… bytes=…" (info level).
    void logDeviceCreation() const;
    // "WebGPU pipeline cache shutdown: dir='…' hits=… …" (info level); never throws, a line that
    // cannot be formatted is skipped.
    void logShutdown() const noexcept;

    [[nodiscard]] DiskBlobCache& blobCache() { return cache_; }
    [[nodiscard]] const DiskBlobCache& blobCache() const { return cache_; }

private:
    DiskBlobCache cache_;
};

static_assert(DawnPipelineCache::kIsolationKey.size() == 68);

} // namespace rhi::detail
