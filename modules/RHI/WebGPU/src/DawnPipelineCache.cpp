#include "rhi/DawnPipelineCache.h"

#include <cstring>
#include <utility>

namespace rhi::detail {

DawnPipelineCache::DawnPipelineCache(std::filesystem::path directory, std::uint64_t capBytes)
    : cache_(std::move(directory), capBytes), writer_([this] { writeLoop(); }) {}

DawnPipelineCache::~DawnPipelineCache() {
    close();
    writer_.join();
}

void DawnPipelineCache::close() {
    close(std::chrono::duration_cast<std::chrono::milliseconds>(gpuWaitBound(GpuWait::pipelineCacheClose)));
}

std::uint64_t DawnPipelineCache::close(std::chrono::milliseconds budget) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, budget, [this] { return order_.empty() && inFlight_ == 0; });
    // What is left was only ever held in memory: no file of it exists, half-written or otherwise.
    const std::uint64_t left = order_.size();
    dropped_ += left;
    order_.clear();
    pending_.clear();
    pendingBytes_ = 0;
    lock.unlock();
    changed_.notify_all(); // the writer ends after its write in progress; waiting stores give up
    return left;
}

std::filesystem::path DawnPipelineCache::directory() const { return cache_.directory(); }

WGPUDawnCacheDeviceDescriptor DawnPipelineCache::deviceDescriptor() const {
    WGPUDawnCacheDeviceDescriptor descriptor = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    descriptor.isolationKey = WGPUStringView{kIsolationKey.data(), kIsolationKey.size()};
    descriptor.loadDataFunction = &DawnPipelineCache::loadCallback;
    descriptor.storeDataFunction = &DawnPipelineCache::storeCallback;
    descriptor.functionUserdata = const_cast<DawnPipelineCache*>(this);
    return descriptor;
}

bool DawnPipelineCache::flush() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, gpuWaitDeadline(GpuWait::pipelineCacheFlush),
                               [this] { return pending_.empty() && inFlight_ == 0; });
}

PipelineCacheStatistics DawnPipelineCache::snapshot() const {
    (void)flush();
    return written();
}

PipelineCacheStatistics DawnPipelineCache::written() const {
    const DiskBlobCache::Statistics s = cache_.snapshot();
    std::lock_guard lock(mutex_);
    return PipelineCacheStatistics{s.entries, s.bytes,    s.lookups + pendingLookups_, s.hits + pendingHits_,
                                   s.misses,  s.stores,   s.failures,                  s.corrupt,
                                   s.evicted, dropped_};
}

void DawnPipelineCache::enqueue(const void* key, std::size_t keySize, const void* value, std::size_t valueSize) {
    if (key == nullptr || keySize == 0 || value == nullptr || valueSize == 0) {
        cache_.store(key, keySize, value, valueSize); // refused and counted there
        return;
    }
    std::string k(static_cast<const char*>(key), keySize);
    std::string v(static_cast<const char*>(value), valueSize);
    std::unique_lock lock(mutex_);
    // One store larger than the whole allowance still goes through once nothing else waits.
    const bool room = changed_.wait_until(lock, gpuWaitDeadline(GpuWait::pipelineCacheRoom), [&] {
        return stopping_ || pendingBytes_ == 0 || pendingBytes_ + valueSize <= kPendingCapBytes;
    });
    if (stopping_ || !room) {
        // Closing (the player is quitting) or a disk too slow to keep up: a later run compiles it again.
        ++dropped_;
        return;
    }
    const auto found = pending_.find(k);
    if (found != pending_.end()) {
        pendingBytes_ -= found->second.size();
        found->second = std::move(v);
        pendingBytes_ += valueSize;
    } else {
        order_.push_back(k);
        pending_.emplace(std::move(k), std::move(v));
        pendingBytes_ += valueSize;
    }
    lock.unlock();
    changed_.notify_all();
}

bool DawnPipelineCache::loadPending(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                    std::size_t& answer) {
    if (key == nullptr || keySize == 0) {
        return false;
    }
    const std::string_view wanted(static_cast<const char*>(key), keySize);
    std::lock_guard lock(mutex_);
    const std::string* stored = nullptr;
    if (const auto found = pending_.find(wanted); found != pending_.end()) {
        stored = &found->second; // newer than one being written
    } else if (inFlight_ != 0 && writingKey_ == wanted) {
        stored = &writingValue_;
    } else {
        return false;
    }
    answer = stored->size();
    if (value == nullptr) {
        ++pendingLookups_;
    } else if (valueSize >= answer) {
        std::memcpy(value, stored->data(), answer);
        ++pendingHits_;
    }
    return true;
}

void DawnPipelineCache::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !order_.empty(); });
        if (order_.empty()) {
            return; // stopping, and everything is written
        }
        writingKey_ = std::move(order_.front());
        order_.pop_front();
        const auto found = pending_.find(writingKey_);
        writingValue_ = std::move(found->second);
        pending_.erase(found);
        pendingBytes_ -= writingValue_.size();
        ++inFlight_;
        // Loads still answer from writingValue_ until the file is in place; nothing else touches
        // it while the lock is let go.
        lock.unlock();
        changed_.notify_all();
        cache_.store(writingKey_.data(), writingKey_.size(), writingValue_.data(), writingValue_.size());
        lock.lock();
        --inFlight_;
        writingKey_.clear();
        writingValue_.clear();
        changed_.notify_all();
    }
}

std::size_t DawnPipelineCache::loadCallback(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                                            void* userdata) {
    auto* self = static_cast<DawnPipelineCache*>(userdata);
    std::size_t answer = 0;
    if (self->loadPending(key, keySize, value, valueSize, answer)) {
        return answer;
    }
    return self->cache_.load(key, keySize, value, valueSize);
}

void DawnPipelineCache::storeCallback(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                                      void* userdata) {
    static_cast<DawnPipelineCache*>(userdata)->enqueue(key, keySize, value, valueSize);
}

} // namespace rhi::detail
