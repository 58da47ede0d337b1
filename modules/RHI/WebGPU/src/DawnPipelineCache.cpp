#include "rhi/DawnPipelineCache.h"

#include <utility>

namespace rhi::detail {

DawnPipelineCache::DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes)
    : cache_(std::move(directory), capBytes) {}

std::filesystem::path DawnPipelineCache::directory() const { return cache_.directory(); }

WGPUDawnCacheDeviceDescriptor DawnPipelineCache::deviceDescriptor() const {
    WGPUDawnCacheDeviceDescriptor descriptor = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    descriptor.isolationKey = WGPUStringView{kIsolationKey.data(), kIsolationKey.size()};
    descriptor.loadDataFunction = &DawnPipelineCache::loadCallback;
    descriptor.storeDataFunction = &DawnPipelineCache::storeCallback;
    descriptor.functionUserdata = const_cast<DawnPipelineCache*>(this);
    return descriptor;
}

PipelineCacheStatistics DawnPipelineCache::snapshot() const {
    const DiskBlobCache::Statistics s = cache_.snapshot();
    return PipelineCacheStatistics{s.entries, s.bytes,  s.lookups, s.hits,   s.misses,
                                   s.stores,  s.failures, s.corrupt, s.evicted};
}

std::size_t DawnPipelineCache::loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                            void* userdata) {
    return static_cast<DawnPipelineCache*>(userdata)->cache_.load(key, keySize, value, valueSize);
}

void DawnPipelineCache::storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                                      void* userdata) {
    static_cast<DawnPipelineCache*>(userdata)->cache_.store(key, keySize, value, valueSize);
}

} // namespace rhi::detail
