#pragma once

// What the GPU host needs of the on-disk WebGPU pipeline cache: the library's cache descriptor to
// chain into device requests, the directory and the counters for log lines. The disk cache itself
// (`rhi::detail::DawnPipelineCache`) implements this interface.

#include "rhi/WebGpu.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace rhi::detail {

inline constexpr std::string_view kPipelineCacheDirectoryName = "dawn-pipeline-cache";
inline constexpr std::uint64_t kPipelineCacheCapBytes = 0x20000000; // 512 MiB

// The cache's counters, in the order the cache keeps them.
struct PipelineCacheStatistics {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lookups = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t stores = 0;
    std::uint64_t failures = 0;
    std::uint64_t corrupt = 0;
    std::uint64_t evicted = 0;
    std::uint64_t dropped = 0; // stores left unwritten at close
};

// Any thread may call every member at any time.
class DevicePipelineCache {
public:
    virtual ~DevicePipelineCache() = default;

    [[nodiscard]] virtual std::filesystem::path directory() const = 0;
    // The chained `DawnCacheDeviceDescriptor` with its chain pointer null; what it points at (the
    // isolation key, the user data) stays valid while the cache lives.
    [[nodiscard]] virtual WGPUDawnCacheDeviceDescriptor deviceDescriptor() const = 0;
    [[nodiscard]] virtual PipelineCacheStatistics snapshot() const = 0;
    // The counters of what is on disk now, without waiting for stores still queued: for a caller on
    // a game's thread, which must not wait for thousands of writes.
    [[nodiscard]] virtual PipelineCacheStatistics written() const { return snapshot(); }
    // Called by the cache's last owner at shutdown: stops taking stores and returns within a short
    // bound, leaving unwritten what it could not write by then (a later run compiles those again).
    virtual void close() {}
};

// Opens the pipeline cache in `directory` (not created until the first store), capped at `capBytes`.
// An empty result means that no pipeline cache is available; devices then run without one.
[[nodiscard]] std::shared_ptr<DevicePipelineCache>
openDawnPipelineCache(const std::filesystem::path& directory, std::uint64_t capBytes);

} // namespace rhi::detail
