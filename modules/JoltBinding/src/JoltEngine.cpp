#include "JoltEngine.h"

#include "tovarin/jolt_binding/ArenaHeap.h"

#include <Jolt/Jolt.h>
#include <Jolt/Core/Factory.h>
#include <Jolt/RegisterTypes.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tovarin::jolt_binding::detail {

namespace {

thread_local int tlsHeapFallback = 0;

// An arena block that does not fit is an error to the script call that asked for it: thrown, so
// the engine never writes through a null block, and turned into the script's RuntimeError at the
// call's boundary. Inside a world update (and on the job system's workers) a throw would leave
// the update half done, so there the block comes from the process heap instead, once logged.
void* overflowBlock(std::size_t size, std::size_t alignment) {
    if (tlsHeapFallback == 0)
        throw;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        spdlog::warn("JoltBinding arena exhausted inside a world update: the update's blocks come from the "
                     "process heap");
    void* block = nullptr;
    if (::posix_memalign(&block, std::max<std::size_t>(alignment, sizeof(void*)),
                         std::max<std::size_t>(size, 1)) != 0)
        throw std::bad_alloc();
    return block;
}

// Blocks of a cache line or more start on a line: a dynamic body is followed by its motion
// properties, and mid-line it would share its motion type's line with the velocities the workers
// write while they solve, so every read of it missed.
void* arenaAllocate(std::size_t size) {
    ArenaHeap& arena = ArenaHeap::instance();
    try {
        return arena.data(arena.allocateReusable(size, size >= 64 ? 64 : 16, ArenaHeap::Region::Engine).address);
    } catch (const ArenaExhaustion&) {
        return overflowBlock(size, size >= 64 ? 64 : 16);
    }
}

void* arenaAlignedAllocate(std::size_t size, std::size_t alignment) {
    ArenaHeap& arena = ArenaHeap::instance();
    try {
        return arena.data(arena.allocateReusable(size, std::max<std::size_t>(alignment, 16), ArenaHeap::Region::Engine).address);
    } catch (const ArenaExhaustion&) {
        return overflowBlock(size, std::max<std::size_t>(alignment, 16));
    }
}

void arenaFree(void* block) {
    if (block == nullptr)
        return;
    ArenaHeap& arena = ArenaHeap::instance();
    if (!arena.contains(block)) {
        std::free(block); // an update's block from the process heap
        return;
    }
    arena.free(arena.addressOf(block));
}

void* arenaReallocate(void* block, std::size_t oldSize, std::size_t newSize) {
    void* moved = arenaAllocate(newSize);
    if (block != nullptr) {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        arenaFree(block);
    }
    return moved;
}

std::mutex gTypesMutex;
std::size_t gTypeReferences = 0;

} // namespace

ScopedArenaHeapFallback::ScopedArenaHeapFallback() noexcept {
    ++tlsHeapFallback;
}
ScopedArenaHeapFallback::~ScopedArenaHeapFallback() {
    --tlsHeapFallback;
}

void registerJoltAllocatorHooks() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (JPH::Allocate == &arenaAllocate)
        return;
    if (JPH::Allocate != nullptr || JPH::Free != nullptr || JPH::AlignedAllocate != nullptr)
        throw std::logic_error("JoltBinding requires exclusive ownership of the process-global JPH allocator hooks, "
                               "but non-default hooks are already installed");
    (void)ArenaHeap::instance();
    JPH::Allocate = &arenaAllocate;
    JPH::Reallocate = &arenaReallocate;
    JPH::Free = &arenaFree;
    JPH::AlignedAllocate = &arenaAlignedAllocate;
    JPH::AlignedFree = &arenaFree;
}

void acquireJoltTypes() {
    registerJoltAllocatorHooks();
    std::lock_guard lock(gTypesMutex);
    if (gTypeReferences == 0) {
        JPH::Factory::sInstance = new JPH::Factory();
        JPH::RegisterTypes();
    }
    ++gTypeReferences;
}

void releaseJoltTypes() noexcept {
    std::lock_guard lock(gTypesMutex);
    if (gTypeReferences == 0 || --gTypeReferences != 0)
        return;
    JPH::UnregisterTypes();
    delete JPH::Factory::sInstance;
    JPH::Factory::sInstance = nullptr;
}

std::size_t joltTypeReferences() noexcept {
    std::lock_guard lock(gTypesMutex);
    return gTypeReferences;
}

} // namespace tovarin::jolt_binding::detail
