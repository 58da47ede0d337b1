#include "JoltEngine.h"

#include "tovarin/jolt_binding/ArenaHeap.h"

#include <Jolt/Jolt.h>
#include <Jolt/Core/Factory.h>
#include <Jolt/RegisterTypes.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tovarin::jolt_binding::detail {

namespace {

// Blocks of a cache line or more start on a line: a dynamic body is followed by its motion
// properties, and mid-line it would share its motion type's line with the velocities the workers
// write while they solve, so every read of it missed.
void* arenaAllocate(std::size_t size) {
    ArenaHeap& arena = ArenaHeap::instance();
    try {
        return arena.data(arena.allocateReusable(size, size >= 64 ? 64 : 16, ArenaHeap::Region::Engine).address);
    } catch (const ArenaExhaustion&) {
        return nullptr; // the engine treats a null block as out of memory
    }
}

void* arenaAlignedAllocate(std::size_t size, std::size_t alignment) {
    ArenaHeap& arena = ArenaHeap::instance();
    try {
        return arena.data(arena.allocateReusable(size, std::max<std::size_t>(alignment, 16), ArenaHeap::Region::Engine).address);
    } catch (const ArenaExhaustion&) {
        return nullptr;
    }
}

void arenaFree(void* block) {
    if (block == nullptr)
        return;
    ArenaHeap& arena = ArenaHeap::instance();
    arena.free(arena.addressOf(block));
}

void* arenaReallocate(void* block, std::size_t oldSize, std::size_t newSize) {
    void* moved = arenaAllocate(newSize);
    if (moved != nullptr && block != nullptr) {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        arenaFree(block);
    }
    return moved;
}

std::mutex gTypesMutex;
std::size_t gTypeReferences = 0;

} // namespace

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
