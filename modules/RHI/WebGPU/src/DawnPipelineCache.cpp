#include "rhi/DawnPipelineCache.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace rhi::detail {

struct DawnPipelineCache::Shared {
    Shared(std::filesystem::path directory, std::uint64_t capBytes) : cache(std::move(directory), capBytes) {}

    // Mutable through the callbacks' user data; the blob cache locks for itself.
    DiskBlobCache cache;

    std::mutex mutex;
    std::condition_variable changed;
    // The latest value of each key not yet written, and the keys in the order they were stored.
    std::map<std::string, std::string, std::less<>> pending;
    std::deque<std::string> order;
    std::size_t pendingBytes = 0;
    std::uint64_t inFlight = 0; // 1 while the writer writes writingKey
    // Read under mutex while inFlight is 1; only the writer changes them.
    std::string writingKey;
    std::string writingValue;
    // Loads answered from pending, added to the blob cache's counters.
    std::uint64_t pendingLookups = 0;
    std::uint64_t pendingHits = 0;
    std::uint64_t dropped = 0;
    bool stopping = false;
};

DawnPipelineCache::DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes)
    : shared_(std::make_shared<Shared>(std::move(directory), capBytes)),
      writer_(GpuWait::cacheWriterJoin, [shared = shared_] { writeLoop(*shared); }) {}

DawnPipelineCache::~DawnPipelineCache() {
    close();
    (void)writer_.join();
}

DiskBlobCache& DawnPipelineCache::blobCache() {
    return shared_->cache;
}
const DiskBlobCache& DawnPipelineCache::blobCache() const {
    return shared_->cache;
}

void DawnPipelineCache::close() {
    close(std::chrono::duration_cast<std::chrono::milliseconds>(gpuWaitBound(GpuWait::pipelineCacheClose)));
}

std::uint64_t DawnPipelineCache::close(std::chrono::milliseconds budget) {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, budget,
                              [this] { return shared_->order.empty() && shared_->inFlight == 0; });
    // What is left was only ever held in memory: no file of it exists, half-written or otherwise.
    const std::uint64_t left = shared_->order.size();
    shared_->dropped += left;
    shared_->order.clear();
    shared_->pending.clear();
    shared_->pendingBytes = 0;
    lock.unlock();
    shared_->changed.notify_all(); // the writer ends after its write in progress; waiting stores give up
    return left;
}

std::filesystem::path DawnPipelineCache::directory() const {
    return shared_->cache.directory();
}

WGPUDawnCacheDeviceDescriptor DawnPipelineCache::deviceDescriptor() const {
    WGPUDawnCacheDeviceDescriptor descriptor = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    descriptor.isolationKey = WGPUStringView{kIsolationKey.data(), kIsolationKey.size()};
    descriptor.loadDataFunction = &DawnPipelineCache::loadCallback;
    descriptor.storeDataFunction = &DawnPipelineCache::storeCallback;
    descriptor.functionUserdata = const_cast<DawnPipelineCache*>(this);
    return descriptor;
}

bool DawnPipelineCache::flush() const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_until(lock, gpuWaitDeadline(GpuWait::pipelineCacheFlush),
                                       [this] { return shared_->pending.empty() && shared_->inFlight == 0; });
}

PipelineCacheStatistics DawnPipelineCache::snapshot() const {
    (void)flush();
    return written();
}

PipelineCacheStatistics DawnPipelineCache::written() const {
    const DiskBlobCache::Statistics s = shared_->cache.snapshot();
    std::lock_guard lock(shared_->mutex);
    return PipelineCacheStatistics{s.entries,
                                   s.bytes,
                                   s.lookups + shared_->pendingLookups,
                                   s.hits + shared_->pendingHits,
                                   s.misses,
                                   s.stores,
                                   s.failures,
                                   s.corrupt,
                                   s.evicted,
                                   shared_->dropped};
}

void DawnPipelineCache::enqueue(const void* key, std::size_t keySize, const void* value, std::size_t valueSize) {
    if (key == nullptr || keySize == 0 || value == nullptr || valueSize == 0) {
        shared_->cache.store(key, keySize, value, valueSize); // refused and counted there
        return;
    }
    std::string k(static_cast<const char*>(key), keySize);
    std::string v(static_cast<const char*>(value), valueSize);
    std::unique_lock lock(shared_->mutex);
    // One store larger than the whole allowance still goes through once nothing else waits.
    const bool room = shared_->changed.wait_until(lock, gpuWaitDeadline(GpuWait::pipelineCacheRoom), [&] {
        return shared_->stopping || shared_->pendingBytes == 0 ||
               shared_->pendingBytes + valueSize <= kPendingCapBytes;
    });
    if (shared_->stopping || !room) {
        // Closing (the player is quitting) or a disk too slow to keep up: a later run compiles it again.
        ++shared_->dropped;
        return;
    }
    const auto found = shared_->pending.find(k);
    if (found != shared_->pending.end()) {
        shared_->pendingBytes -= found->second.size();
        found->second = std::move(v);
        shared_->pendingBytes += valueSize;
    } else {
        shared_->order.push_back(k);
        shared_->pending.emplace(std::move(k), std::move(v));
        shared_->pendingBytes += valueSize;
    }
    lock.unlock();
    shared_->changed.notify_all();
}

bool DawnPipelineCache::loadPending(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                    std::size_t& answer) {
    if (key == nullptr || keySize == 0) {
        return false;
    }
    const std::string_view wanted(static_cast<const char*>(key), keySize);
    std::lock_guard lock(shared_->mutex);
    const std::string* stored = nullptr;
    if (const auto found = shared_->pending.find(wanted); found != shared_->pending.end()) {
        stored = &found->second; // newer than one being written
    } else if (shared_->inFlight != 0 && shared_->writingKey == wanted) {
        stored = &shared_->writingValue;
    } else {
        return false;
    }
    answer = stored->size();
    if (value == nullptr) {
        ++shared_->pendingLookups;
    } else if (valueSize >= answer) {
        std::memcpy(value, stored->data(), answer);
        ++shared_->pendingHits;
    }
    return true;
}

void DawnPipelineCache::writeLoop(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.changed.wait(lock, [&shared] { return shared.stopping || !shared.order.empty(); });
        if (shared.order.empty()) {
            return; // stopping, and everything is written
        }
        shared.writingKey = std::move(shared.order.front());
        shared.order.pop_front();
        const auto found = shared.pending.find(shared.writingKey);
        shared.writingValue = std::move(found->second);
        shared.pending.erase(found);
        shared.pendingBytes -= shared.writingValue.size();
        ++shared.inFlight;
        // Loads still answer from shared.writingValue until the file is in place; nothing else touches
        // it while the lock is let go.
        lock.unlock();
        shared.changed.notify_all();
        shared.cache.store(shared.writingKey.data(), shared.writingKey.size(), shared.writingValue.data(),
                           shared.writingValue.size());
        lock.lock();
        --shared.inFlight;
        shared.writingKey.clear();
        shared.writingValue.clear();
        shared.changed.notify_all();
    }
}

std::size_t DawnPipelineCache::loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                            void* userdata) {
    auto* self = static_cast<DawnPipelineCache*>(userdata);
    std::size_t answer = 0;
    if (self->loadPending(key, keySize, value, valueSize, answer)) {
        return answer;
    }
    return self->shared_->cache.load(key, keySize, value, valueSize);
}

void DawnPipelineCache::storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                                      void* userdata) {
    static_cast<DawnPipelineCache*>(userdata)->enqueue(key, keySize, value, valueSize);
}

} // namespace rhi::detail
