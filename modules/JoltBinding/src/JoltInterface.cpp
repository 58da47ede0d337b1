#include "JoltInterface.h"

#include "JoltEngine.h"
#include "tovarin/jolt_binding/ArenaHeap.h"
#include "tovarin/jolt_binding/EmbindRuntime.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <stdexcept>
#include <thread>

namespace tovarin::jolt_binding::detail {

namespace {

// Ends an object script made in the arena and handed over: its destructor, then its block.
template <typename T> void endHandedOver(T* object) noexcept {
    if (object == nullptr)
        return;
    ArenaHeap& arena = ArenaHeap::instance();
    const auto block = arena.liveBlockAt(arena.addressOf(object));
    std::destroy_at(object);
    if (block)
        arena.release(block->record, block->generation);
}

} // namespace

WorldTempAllocator::WorldTempAllocator(std::size_t blockBytes)
    : m_base(static_cast<JPH::uint8*>(JPH::AlignedAllocate(blockBytes, JPH_RVECTOR_ALIGNMENT))), m_size(blockBytes) {
    if (m_base == nullptr)
        throw std::bad_alloc();
}

WorldTempAllocator::~WorldTempAllocator() {
    JPH::AlignedFree(m_base);
}

void* WorldTempAllocator::Allocate(JPH::uint size) {
    if (size == 0)
        return nullptr;
    const std::size_t rounded = JPH::AlignUp(size, JPH_RVECTOR_ALIGNMENT);
    if (m_top + rounded <= m_size) {
        void* address = m_base + m_top;
        m_top += rounded;
        return address;
    }
    // Scratch never reaches script: it comes from the heap, not the arena script's views address.
    void* block = std::aligned_alloc(JPH_RVECTOR_ALIGNMENT, rounded);
    if (block == nullptr)
        throw std::bad_alloc();
    ++m_heapBlocks;
    return block;
}

void WorldTempAllocator::Free(void* address, JPH::uint size) {
    if (address == nullptr)
        return;
    auto* bytes = static_cast<JPH::uint8*>(address);
    if (bytes >= m_base && bytes < m_base + m_size) {
        m_top -= JPH::AlignUp(size, JPH_RVECTOR_ALIGNMENT);
        return;
    }
    std::free(address);
    --m_heapBlocks;
}

JoltInterface::JoltInterface(const JoltSettings& settings)
    : m_layers(settings.mBroadPhaseLayerInterface), m_objectVsBroadPhase(settings.mObjectVsBroadPhaseLayerFilter),
      m_pairs(settings.mObjectLayerPairFilter) {
    if (m_layers == nullptr || m_objectVsBroadPhase == nullptr || m_pairs == nullptr)
        throw std::invalid_argument("JoltSettings needs its broad-phase layer interface and both layer filters");
    acquireJoltTypes();
    try {
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        m_workerThreads = std::min({settings.mMaxWorkerThreads, 16u, hardware - 1});
        m_temp = std::make_unique<WorldTempAllocator>(10 * 1024 * 1024);
        m_pool = std::make_unique<JPH::JobSystemThreadPool>(JPH::cMaxPhysicsJobs, JPH::cMaxPhysicsBarriers,
                                                            static_cast<int>(m_workerThreads));
        m_single = std::make_unique<JPH::JobSystemSingleThreaded>(JPH::cMaxPhysicsJobs);
        (void)checkedScriptLayerCount(*m_layers);
        m_system = std::make_unique<JPH::PhysicsSystem>();
        m_system->Init(settings.mMaxBodies, 0, settings.mMaxBodyPairs, settings.mMaxContactConstraints, *m_layers,
                       *m_objectVsBroadPhase, *m_pairs);
    } catch (...) {
        m_system.reset();
        m_single.reset();
        m_pool.reset();
        m_temp.reset();
        releaseJoltTypes();
        throw;
    }
}

JoltInterface::~JoltInterface() {
    forgetStepListeners(*m_system);
    m_system.reset();
    m_single.reset();
    m_pool.reset();
    m_temp.reset();
    endHandedOver(m_objectVsBroadPhase);
    endHandedOver(m_pairs);
    endHandedOver(m_layers);
    releaseJoltTypes();
}

namespace {

int ceilDiv(JPH::uint value, int batch) {
    return static_cast<int>((value + static_cast<JPH::uint>(batch) - 1) / static_cast<JPH::uint>(batch));
}

// The jobs the library builds up front for one update of `steps` collision steps, counted as its
// update builds them (the batch sizes are the library's); unknowns are counted at their maximum.
std::size_t updateJobs(const JPH::PhysicsSystem& system, const JPH::JobSystem& jobs, int steps) {
    const int mc = std::min(32, jobs.GetMaxConcurrency()); // the library's concurrency cap
    const JPH::uint active = system.GetNumActiveBodies(JPH::EBodyType::RigidBody);
    const JPH::PhysicsSettings& physics = system.GetPhysicsSettings();
    const std::size_t listeners = addedStepListeners(system);
    const int listenerJobs =
        listeners == 0 ? 0
                       : std::max(1, std::min(static_cast<int>(listeners) / std::max(1, physics.mStepListenersBatchSize) /
                                                  std::max(1, physics.mStepListenerBatchesPerJob),
                                              mc));
    const int gravity = std::max(1, std::min(ceilDiv(active, 64), mc - 2));
    const int findCollisions = std::max(mc == 1 ? 1 : 2, std::min(ceilDiv(active, 16), mc));
    const int integrate = std::max(1, std::min(ceilDiv(active, 64), mc));
    const int determineConstraints = std::max(1, mc - 2); // at most, whatever the constraint count
    const int setupConstraints = mc;                      // at most
    // Broad phase prepare and finalize, islands from constraints, finalize islands, contact
    // removal, island indices, start of the next step, pre- and post-integration, CCD and
    // soft-body preparation: eleven single jobs.
    int perStep = 11 + findCollisions + gravity + setupConstraints + determineConstraints + listenerJobs + mc +
                  integrate + mc;
    if (system.GetNumActiveBodies(JPH::EBodyType::SoftBody) > 0)
        perStep += 2 * mc + 1; // soft-body collide, simulate and finalize jobs made while stepping
    return static_cast<std::size_t>(steps) * static_cast<std::size_t>(perStep) - 1;
}

} // namespace

JPH::EPhysicsUpdateError JoltInterface::step(float deltaTime, int collisionSteps) {
    JPH::JobSystem* jobs = m_pool.get();
    if (m_workerThreads == 0 || isScriptContactListener(m_system->GetContactListener()) || stepReachableProxiesLive())
        jobs = m_single.get();
    collisionSteps = std::max(collisionSteps, 1);
    std::size_t needed = updateJobs(*m_system, *jobs, collisionSteps);
    // Workers need more jobs per step than the calling thread alone: an update too large for the
    // pool runs on the calling thread, as the package's single-threaded build runs every update.
    if (needed > static_cast<std::size_t>(JPH::cMaxPhysicsJobs) && jobs != m_single.get()) {
        jobs = m_single.get();
        needed = updateJobs(*m_system, *jobs, collisionSteps);
    }
    if (needed > static_cast<std::size_t>(JPH::cMaxPhysicsJobs))
        runtimeError("JoltInterface.Step: " + std::to_string(collisionSteps) + " collision steps need " +
                     std::to_string(needed) + " engine jobs, more than the " + std::to_string(JPH::cMaxPhysicsJobs) +
                     " one update can hold");
    return m_system->Update(deltaTime, collisionSteps, m_temp.get(), jobs);
}

} // namespace tovarin::jolt_binding::detail
