#include "JoltInterface.h"

#include "JoltEngine.h"
#include "tovarin/jolt_binding/ArenaHeap.h"

#include <algorithm>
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

JoltInterface::JoltInterface(const JoltSettings& settings)
    : m_layers(settings.mBroadPhaseLayerInterface), m_objectVsBroadPhase(settings.mObjectVsBroadPhaseLayerFilter),
      m_pairs(settings.mObjectLayerPairFilter) {
    if (m_layers == nullptr || m_objectVsBroadPhase == nullptr || m_pairs == nullptr)
        throw std::invalid_argument("JoltSettings needs its broad-phase layer interface and both layer filters");
    acquireJoltTypes();
    try {
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        m_workerThreads = std::min({settings.mMaxWorkerThreads, 16u, hardware - 1});
        m_temp = std::make_unique<JPH::TempAllocatorImpl>(10 * 1024 * 1024);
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

JPH::EPhysicsUpdateError JoltInterface::step(float deltaTime, int collisionSteps) {
    JPH::JobSystem* jobs = m_pool.get();
    if (m_workerThreads == 0 || isScriptContactListener(m_system->GetContactListener()) || stepReachableProxiesLive())
        jobs = m_single.get();
    return m_system->Update(deltaTime, std::max(collisionSteps, 1), m_temp.get(), jobs);
}

} // namespace tovarin::jolt_binding::detail
