#include "JoltInterface.h"

#include "JoltEngine.h"
#include "tovarin/jolt_binding/ArenaHeap.h"
#include "tovarin/jolt_binding/EmbindRuntime.h"
#include "tovarin/jolt_binding/OperationScopes.h"
#include "tovarin/js_runtime/ExecutionInterrupt.h"

#include "os/Processors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <unistd.h>
#include <string>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tovarin::jolt_binding::detail {

namespace {

// The body mutexes the engine makes for a world asked for none (twice the processors), worked out
// once: asked for none, the engine counts the processors at every world, a read of the system's
// processor list from its files (0 leaves the count to the engine, as before).
unsigned bodyMutexCount() {
    static const unsigned count = 2 * std::thread::hardware_concurrency();
    return count;
}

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

// The worlds whose Step runs on this thread, innermost last.
thread_local std::vector<JoltInterface*> t_steppingWorlds;

// Marks a world stepping for the duration of one Step call.
class SteppingMark {
public:
    SteppingMark(JoltInterface* world, bool& flag) : m_flag(flag) {
        t_steppingWorlds.push_back(world);
        m_flag = true;
    }
    ~SteppingMark() {
        m_flag = false;
        t_steppingWorlds.pop_back();
    }
    SteppingMark(const SteppingMark&) = delete;
    SteppingMark& operator=(const SteppingMark&) = delete;

private:
    bool& m_flag;
};

// Every live world, for finding the world of a body interface.
std::mutex liveWorldsMutex;
std::vector<JoltInterface*> liveWorlds;
// Counts worlds made and ended, so that a thread's remembered world is known still to stand.
std::atomic<std::uint64_t> liveWorldsChanges{1};

struct RememberedBodyLocks {
    const JPH::BodyInterface* bodies = nullptr;
    const JPH::BodyLockInterface* locks = nullptr;
    const JPH::BodyLockInterface* unlocked = nullptr;
    std::uint64_t changes = 0;
};
thread_local RememberedBodyLocks rememberedBodyLocks;

// Worlds whose update was abandoned, with the thread that abandoned it.
std::mutex abandonedMutex;
std::vector<std::pair<std::thread::id, JoltInterface*>> abandonedWorlds;

} // namespace

std::atomic<int> abandonedWorldUpdates{0};

namespace {

void settleThreadsWorlds(const std::atomic<bool>* interrupted) {
    std::vector<JoltInterface*> mine;
    {
        const std::lock_guard lock(abandonedMutex);
        for (const auto& [thread, world] : abandonedWorlds) {
            if (thread == std::this_thread::get_id())
                mine.push_back(world);
        }
    }
    for (JoltInterface* world : mine)
        world->settle(interrupted);
}

} // namespace

void settleAbandonedWorldUpdates() {
    // A call that waits past its own deadline is stopped too.
    settleThreadsWorlds(js_runtime::currentExecutionInterruptFlag());
}

void finishAbandonedWorldUpdates() noexcept {
    settleThreadsWorlds(nullptr);
}

// Runs one update at a time for its world, so the thread that asked can stop waiting for it.
class WorldStepThread {
public:
    WorldStepThread() : m_thread([this] { run(); }) {}
    ~WorldStepThread() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    WorldStepThread(const WorldStepThread&) = delete;
    WorldStepThread& operator=(const WorldStepThread&) = delete;

    void start(std::function<JPH::EPhysicsUpdateError()> update) {
        {
            const std::lock_guard lock(m_mutex);
            m_update = std::move(update);
            m_busy = true;
        }
        m_wake.notify_one();
    }
    // The update's answer (or its exception); false, with the update running on, once
    // `interrupted` is set first.
    bool wait(const std::atomic<bool>& interrupted, JPH::EPhysicsUpdateError& result) {
        std::unique_lock lock(m_mutex);
        if (!idle(lock, &interrupted))
            return false;
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        result = m_result;
        return true;
    }
    // Waits for the update, whose answer no longer matters; false once `interrupted` (may be
    // null) is set first.
    bool settle(const std::atomic<bool>* interrupted) {
        std::unique_lock lock(m_mutex);
        if (!idle(lock, interrupted))
            return false;
        m_failure = nullptr;
        return true;
    }

private:
    bool idle(std::unique_lock<std::mutex>& lock, const std::atomic<bool>* interrupted) {
        const auto done = [this] { return !m_busy; };
        if (interrupted == nullptr) {
            m_done.wait(lock, done);
            return true;
        }
        while (!m_done.wait_for(lock, std::chrono::milliseconds(10), done)) {
            if (interrupted->load(std::memory_order_relaxed))
                return false;
        }
        return true;
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_update; });
            if (m_stop)
                return;
            auto update = std::exchange(m_update, nullptr);
            lock.unlock();
            JPH::EPhysicsUpdateError result = JPH::EPhysicsUpdateError::None;
            std::exception_ptr failure;
            try {
                result = update();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            m_result = result;
            m_failure = failure;
            m_busy = false;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::function<JPH::EPhysicsUpdateError()> m_update;
    JPH::EPhysicsUpdateError m_result = JPH::EPhysicsUpdateError::None;
    std::exception_ptr m_failure;
    bool m_busy = false, m_stop = false;
    std::thread m_thread; // last: it starts once the state above is made
};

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

namespace {

std::atomic<bool> workersWhateverTheLoad{false};

// Processors other programs left this process over the last sampling window: the machine's idle
// time plus the process's own processor time, per second of wall time. One sample serves every
// world of the process for a tenth of a second.
double processorsLeftFree() {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point sampledAt;
    static unsigned long long idleTicks = 0;
    static double ownSeconds = 0;
    static double leftFree = std::numeric_limits<double>::infinity(); // until a window is measured
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (sampledAt != std::chrono::steady_clock::time_point() && now - sampledAt < std::chrono::milliseconds(100))
        return leftFree;
    // The first line sums every processor: user, nice, system, idle, iowait, in clock ticks.
    std::ifstream stat("/proc/stat");
    std::string label;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
    if (!(stat >> label >> user >> nice >> system >> idle >> iowait) || label != "cpu")
        return leftFree;
    timespec own{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    const double ownNow = double(own.tv_sec) + double(own.tv_nsec) * 1e-9;
    if (sampledAt != std::chrono::steady_clock::time_point()) {
        const double wall = std::chrono::duration<double>(now - sampledAt).count();
        const double idleSeconds = double(idle + iowait - idleTicks) / double(sysconf(_SC_CLK_TCK));
        leftFree = (idleSeconds + ownNow - ownSeconds) / wall;
    }
    sampledAt = now;
    idleTicks = idle + iowait;
    ownSeconds = ownNow;
    return leftFree;
}

} // namespace

void stepOnWorkersWhateverTheLoad(bool on) noexcept { workersWhateverTheLoad.store(on, std::memory_order_relaxed); }

JoltInterface::JoltInterface(const JoltSettings& settings)
    : m_layers(settings.mBroadPhaseLayerInterface), m_objectVsBroadPhase(settings.mObjectVsBroadPhaseLayerFilter),
      m_pairs(settings.mObjectLayerPairFilter) {
    if (m_layers == nullptr || m_objectVsBroadPhase == nullptr || m_pairs == nullptr)
        throw std::invalid_argument("JoltSettings needs its broad-phase layer interface and both layer filters");
    acquireJoltTypes();
    try {
        // Workers beyond the processors the process may use wait at the solver's barriers for
        // one another: an affinity mask or a container's quota counts, not the machine's cores.
        m_workerThreads = std::min({settings.mMaxWorkerThreads, 16u, os::usableProcessors() - 1});
        m_temp = std::make_unique<WorldTempAllocator>(10 * 1024 * 1024);
        m_single = std::make_unique<JPH::JobSystemSingleThreaded>(JPH::cMaxPhysicsJobs);
        (void)checkedScriptLayerCount(*m_layers);
        m_system = std::make_unique<JPH::PhysicsSystem>();
        m_system->Init(settings.mMaxBodies, bodyMutexCount(), settings.mMaxBodyPairs,
                       settings.mMaxContactConstraints, *m_layers, *m_objectVsBroadPhase, *m_pairs);
        const std::lock_guard lock(liveWorldsMutex);
        liveWorlds.push_back(this);
        liveWorldsChanges.fetch_add(1, std::memory_order_release);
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
    {
        const std::lock_guard lock(liveWorldsMutex);
        std::erase(liveWorlds, this);
        liveWorldsChanges.fetch_add(1, std::memory_order_release);
    }
    settle();
    m_stepThread.reset();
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

void JoltInterface::settle(const std::atomic<bool>* interrupted) {
    if (!m_abandoned)
        return;
    if (!m_stepThread->settle(interrupted))
        throw std::runtime_error(
            "A physics world is still finishing an abandoned step: JavaScript execution exceeded its time limit");
    m_abandoned = false;
    {
        const std::lock_guard lock(abandonedMutex);
        std::erase_if(abandonedWorlds, [this](const auto& entry) { return entry.second == this; });
    }
    abandonedWorldUpdates.fetch_sub(1, std::memory_order_release);
}

JoltInterface* JoltInterface::steppingWorldOf(const JPH::BodyInterface* bodies) noexcept {
    for (JoltInterface* world : t_steppingWorlds)
        if (bodies == &world->m_system->GetBodyInterface() ||
            bodies == &world->m_system->GetBodyInterfaceNoLock())
            return world;
    return nullptr;
}

JoltInterface* JoltInterface::steppingWorldOf(const JPH::PhysicsSystem* system) noexcept {
    for (JoltInterface* world : t_steppingWorlds)
        if (system == world->m_system.get())
            return world;
    return nullptr;
}

bool JoltInterface::anySteppingOnThisThread() noexcept {
    return !t_steppingWorlds.empty();
}

JoltInterface* JoltInterface::worldOf(const JPH::BodyInterface* bodies) noexcept {
    const std::lock_guard lock(liveWorldsMutex);
    for (JoltInterface* world : liveWorlds)
        if (bodies == &world->m_system->GetBodyInterface() || bodies == &world->m_system->GetBodyInterfaceNoLock())
            return world;
    return nullptr;
}

const JPH::BodyLockInterface* JoltInterface::bodyLocksOf(const JPH::BodyInterface* bodies) noexcept {
    RememberedBodyLocks& remembered = rememberedBodyLocks;
    const std::uint64_t changes = liveWorldsChanges.load(std::memory_order_acquire);
    if (remembered.bodies == bodies && remembered.changes == changes)
        return remembered.locks;
    const std::lock_guard lock(liveWorldsMutex);
    const JPH::BodyLockInterface* locks = nullptr;
    const JPH::BodyLockInterface* unlocked = nullptr;
    for (JoltInterface* world : liveWorlds) {
        if (bodies == &world->m_system->GetBodyInterface())
            locks = &world->m_system->GetBodyLockInterface();
        else if (bodies == &world->m_system->GetBodyInterfaceNoLock())
            locks = &world->m_system->GetBodyLockInterfaceNoLock();
        if (locks != nullptr) {
            unlocked = &world->m_system->GetBodyLockInterfaceNoLock();
            break;
        }
    }
    // Read under the lock, so that no world made or ended after the scan is missed.
    remembered = {bodies, locks, unlocked, liveWorldsChanges.load(std::memory_order_relaxed)};
    return locks;
}

const JPH::BodyLockInterface* JoltInterface::unlockedBodyLocksOf(const JPH::BodyInterface* bodies) noexcept {
    if (bodyLocksOf(bodies) == nullptr)
        return nullptr;
    return rememberedBodyLocks.unlocked;
}

void JoltInterface::sleepBodiesOutsideTheWorld() {
    const JPH::BodyLockInterfaceNoLock& locks = m_system->GetBodyLockInterfaceNoLock();
    std::vector<JPH::BodyID> outside;
    for (const JPH::EBodyType type : {JPH::EBodyType::RigidBody, JPH::EBodyType::SoftBody}) {
        const JPH::BodyID* active = m_system->GetActiveBodiesUnsafe(type);
        const JPH::uint count = m_system->GetNumActiveBodies(type);
        for (JPH::uint i = 0; i < count; ++i) {
            const JPH::Body* body = locks.TryGetBody(active[i]);
            if (body != nullptr && !body->IsInBroadPhase())
                outside.push_back(active[i]);
        }
    }
    // The engine's update would move them in a broad phase that does not hold them.
    for (const JPH::BodyID& id : outside)
        m_system->GetBodyInterfaceNoLock().DeactivateBody(id);
}

JPH::EPhysicsUpdateError JoltInterface::step(float deltaTime, int collisionSteps) {
    // The engine's update is not re-entrant, and it holds its locks while it calls script.
    if (m_stepping)
        runtimeError(
            "JoltInterface.Step cannot be called while the same world steps (from a listener or callback "
            "of its update)");
    const SteppingMark mark(this, m_stepping);
    settle(js_runtime::currentExecutionInterruptFlag());
    sleepBodiesOutsideTheWorld();
    // Script runs only on its realm's thread: a step that may call it runs there.
    const bool callsScript = isScriptContactListener(m_system->GetContactListener()) || stepReachableProxiesLive();
    JPH::JobSystem* jobs = m_single.get();
    // The solver's threads wait for one another's batches some 200 times a step, so a worker the
    // scheduler sets aside stalls them all: with fewer processors free than the workers need (other
    // programs' load, an affinity mask or a quota), the calling thread alone steps faster.
    if (m_workerThreads != 0 && !callsScript &&
        (workersWhateverTheLoad.load(std::memory_order_relaxed) ||
         std::min(processorsLeftFree(), double(os::usableProcessors())) >= kFreeProcessorsForWorkers)) {
        // Made by the first step that uses it: its barriers' job rings alone took about 3 % of a
        // world's set-up, and a world of no workers, or one whose steps call script, never uses it.
        // Idle workers polling before they sleep, and solver waits that spin, were measured: no faster.
        if (!m_pool) {
            m_pool = std::make_unique<JPH::JobSystemThreadPool>();
            m_pool->SetThreadInitFunction(
                [](int) { static thread_local const ScopedArenaHeapFallback workerWide; });
            m_pool->Init(JPH::cMaxPhysicsJobs, JPH::cMaxPhysicsBarriers, static_cast<int>(m_workerThreads));
        }
        jobs = m_pool.get();
    }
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
    const std::atomic<bool>* interrupted = js_runtime::currentExecutionInterruptFlag();
    const JPH::uint active = m_system->GetNumActiveBodies(JPH::EBodyType::RigidBody);
    const auto started = std::chrono::steady_clock::now();
    const auto measured = [&](JPH::EPhysicsUpdateError result) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        m_secondsPerCollisionStep = seconds / collisionSteps;
        m_activeAtMeasure = std::max<JPH::uint>(active, 1);
        return result;
    };
    // Handing an update to the step thread costs two thread wake-ups: updates expected to be
    // short run here. The first update of a world, and any the last one's pace expects to be
    // long, run where they can be abandoned.
    const bool expectedShort = m_secondsPerCollisionStep >= 0 &&
                               m_secondsPerCollisionStep * collisionSteps *
                                       std::max(1.0, double(active) / double(m_activeAtMeasure)) <
                                   kInlineUpdateSeconds;
    if (interrupted == nullptr || callsScript || expectedShort) {
        const ScopedArenaHeapFallback wholeUpdate;
        return measured(m_system->Update(deltaTime, collisionSteps, m_temp.get(), jobs));
    }
    if (!m_stepThread)
        m_stepThread = std::make_unique<WorldStepThread>();
    m_stepThread->start([this, deltaTime, collisionSteps, jobs] {
        const ScopedArenaHeapFallback wholeUpdate;
        return m_system->Update(deltaTime, collisionSteps, m_temp.get(), jobs);
    });
    JPH::EPhysicsUpdateError result = JPH::EPhysicsUpdateError::None;
    if (m_stepThread->wait(*interrupted, result))
        return measured(result);
    m_abandoned = true;
    {
        const std::lock_guard lock(abandonedMutex);
        abandonedWorlds.emplace_back(std::this_thread::get_id(), this);
    }
    abandonedWorldUpdates.fetch_add(1, std::memory_order_release);
    throw WorldStepAbandoned();
}

} // namespace tovarin::jolt_binding::detail
