#pragma once

// The WebGPU library's on-disk pipeline cache: a disk blob cache that answers the library's load
// and store calls through the device descriptor the GPU host chains into its device requests
// (`deviceDescriptor`, with this cache as the callbacks' user data). `openDawnPipelineCache`
// makes one. The cache must outlive every device created with its descriptor; the GPU host's
// context keeps it for that long. Any thread may call every member and both callbacks.
//
// The library stores from the thread that creates a pipeline (a game's script thread), and each
// file write ends in an fsync: stores are handed to a writer thread of the cache's own instead, and
// loads answer from what is still waiting to be written. What waits is held under
// kPendingCapBytes (a store beyond it waits for the writer). Closing (the destructor closes too)
// writes for at most its bound (GpuWait::pipelineCacheClose) and drops the rest: each file is written to a
// temporary and renamed into place, and checked against its digest when loaded, so a write cut off at close
// or by a kill is never read as an entry, and the pipelines it held are compiled again in a later run.

#include "rhi/DevicePipelineCache.h"
#include "rhi/DiskBlobCache.h"

#include <webgpu/webgpu.h>

#include "rhi/BoundedThread.h"
#include "rhi/GpuWaitBounds.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace rhi::detail {

class DawnPipelineCache final : public DevicePipelineCache {
public:
    // Fixed across runs and builds: the library folds it into every key, so changing it orphans
    // every stored entry.
    static constexpr std::string_view kIsolationKey =
        "tovarin/dawn-pipeline-cache/5d1b7a0c93e24f68b1a4c0de7f3928a6e41c5b07";

    // Bytes of stores waiting for the writer before a further store waits for room.
    static constexpr std::size_t kPendingCapBytes = 64u << 20;
    // Throws std::invalid_argument like DiskBlobCache.
    explicit DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes = kPipelineCacheCapBytes);
    ~DawnPipelineCache() override;

    DawnPipelineCache(const DawnPipelineCache&) = delete;
    DawnPipelineCache& operator=(const DawnPipelineCache&) = delete;

    [[nodiscard]] std::filesystem::path directory() const override;
    // Unchained (next is null); refers to static text and to this cache only.
    [[nodiscard]] WGPUDawnCacheDeviceDescriptor deviceDescriptor() const override;
    // The counters once every store made so far is on disk.
    [[nodiscard]] PipelineCacheStatistics snapshot() const override;
    [[nodiscard]] PipelineCacheStatistics written() const override;
    // Returns when every store made so far has been written (or has failed, or was dropped), or
    // at the flush bound with the rest still queued: false then.
    bool flush() const;
    void close() override;
    // Stops taking stores (later ones are dropped), writes what waits until `budget` has passed,
    // then drops what is left and returns how many that was. A write in progress at the bound still
    // finishes before the destructor returns, unless it outlasts the writer's join bound.
    std::uint64_t close(std::chrono::milliseconds budget);

    static std::size_t loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                    void* userdata);
    static void storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                              void* userdata);

    [[nodiscard]] DiskBlobCache& blobCache();
    [[nodiscard]] const DiskBlobCache& blobCache() const;

private:
    void enqueue(const void* key, std::size_t keySize, const void* value, std::size_t valueSize);
    // Answers a load from a store still waiting; false when the key is not waiting.
    bool loadPending(const void* key, std::size_t keySize, void* value, std::size_t valueSize, std::size_t& answer);

    // All the writer touches, shared with it: a writer stuck in a file write past its join bound
    // (GpuWait::cacheWriterJoin) is left with it when the cache goes.
    struct Shared;
    static void writeLoop(Shared& shared);

    std::shared_ptr<Shared> shared_;
    BoundedThread writer_;
};

static_assert(DawnPipelineCache::kIsolationKey.size() == 68);

} // namespace rhi::detail
