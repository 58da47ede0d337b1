#include "rhi/DawnPipelineCache.h"

#include <os/NativeFile.h>

#include <spdlog/spdlog.h>

#include <utility>

namespace rhi::detail {

DawnPipelineCache::DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes)
    : cache_(std::move(directory), capBytes) {}

WGPUDawnCacheDeviceDescriptor DawnPipelineCache::deviceDescriptor() {
    WGPUDawnCacheDeviceDescriptor descriptor = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    descriptor.isolationKey = WGPUStringView{kIsolationKey.data(), kIsolationKey.size()};
    descriptor.loadDataFunction = &DawnPipelineCache::loadCallback;
    descriptor.storeDataFunction = &DawnPipelineCache::storeCallback;
    descriptor.functionUserdata = this;
    return descriptor;
}

std::size_t DawnPipelineCache::loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                            void* userdata) {
    return static_cast<DawnPipelineCache*>(userdata)->cache_.load(key, keySize, value, valueSize);
}

void DawnPipelineCache::storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                                      void* userdata) {
    static_cast<DawnPipelineCache*>(userdata)->cache_.store(key, keySize, value, valueSize);
}

void DawnPipelineCache::logDeviceCreation() const {
    const DiskBlobCache::Statistics stats = cache_.snapshot();
    spdlog::info("WebGPU pipeline cache device creation: dir='{}' entries={} bytes={}",
                 os::genericFilePathUtf8(cache_.directory()), stats.entries, stats.bytes);
}

void DawnPipelineCache::logShutdown() const noexcept {
    try {
        const DiskBlobCache::Statistics stats = cache_.snapshot();
        spdlog::info("WebGPU pipeline cache shutdown: dir='{}' hits={} stores={} misses={} failures={} corrupt={} "
                     "evicted={} entries={} bytes={}",
                     os::genericFilePathUtf8(cache_.directory()), stats.hits, stats.stores, stats.misses,
                     stats.failures, stats.corrupt, stats.evicted, stats.entries, stats.bytes);
    } catch (...) {
        // Shutdown goes on without the line.
    }
}

} // namespace rhi::detail
