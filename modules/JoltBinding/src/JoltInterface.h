#pragma once

// The package's own world classes: the settings a world is made from and the world itself, which
// owns the physics system, its temporary allocator and job systems, and the three layer objects
// script handed it.

#include <Jolt/Jolt.h>
#include <Jolt/Core/JobSystemSingleThreaded.h>
#include <Jolt/Core/JobSystemThreadPool.h>
#include <Jolt/Core/TempAllocator.h>
#include <Jolt/Physics/PhysicsSystem.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tovarin::jolt_binding::detail {

class AssertFailedHandler;

struct JoltSettings {
    std::uint32_t mMaxBodies = 10240;
    std::uint32_t mMaxBodyPairs = 65536;
    std::uint32_t mMaxContactConstraints = 10240;
    std::uint32_t mMaxWorkerThreads = 16;
    JPH::BroadPhaseLayerInterface* mBroadPhaseLayerInterface = nullptr;
    JPH::ObjectVsBroadPhaseLayerFilter* mObjectVsBroadPhaseLayerFilter = nullptr;
    JPH::ObjectLayerPairFilter* mObjectLayerPairFilter = nullptr;
    AssertFailedHandler* mAssertFailedHandler = nullptr; // kept for script; the engine runs without asserts
};

// Whether the listener is implemented by script: a step that may call it runs on the calling
// thread alone, since script runs only on its realm's thread.
[[nodiscard]] bool isScriptContactListener(const JPH::ContactListener* listener) noexcept;
// The layer count a world is built with; a script interface answering none the engine can hold
// (0 or more than 256) is refused with std::invalid_argument.
[[nodiscard]] std::uint32_t checkedScriptLayerCount(JPH::BroadPhaseLayerInterface& layers);
// Steps take a world's workers even with few processors free (for tests of the job system, which
// would otherwise run on the calling thread alone on a loaded machine).
void stepOnWorkersWhateverTheLoad(bool on) noexcept;
// Script proxies the engine may call from a step are live: steps then run on the calling thread.
[[nodiscard]] bool stepReachableProxiesLive() noexcept;
// A world ending drops its record of added step listeners.
void forgetStepListeners(const JPH::PhysicsSystem& system) noexcept;
// How many step listeners script has added to the world.
[[nodiscard]] std::size_t addedStepListeners(const JPH::PhysicsSystem& system) noexcept;

// The world's temporary allocator: the settings' fixed block first, as the library's own
// allocator, then the process heap for what does not fit, so a world whose capacities need more
// scratch than the block (many contact constraints, many bodies) steps instead of aborting.
// Blocks are freed in the reverse order of their allocation, as the library guarantees.
class WorldTempAllocator final : public JPH::TempAllocator {
public:
    explicit WorldTempAllocator(std::size_t blockBytes);
    ~WorldTempAllocator() override;
    void* Allocate(JPH::uint size) override;
    void Free(void* address, JPH::uint size) override;
    [[nodiscard]] std::size_t heapBlocks() const noexcept { return m_heapBlocks; }

private:
    JPH::uint8* m_base;
    std::size_t m_size;
    std::size_t m_top = 0;
    std::size_t m_heapBlocks = 0; // live blocks taken from the heap
};

class WorldStepThread;

// A step whose script passed its watchdog deadline while the update ran.
struct WorldStepAbandoned : std::runtime_error {
    WorldStepAbandoned() : std::runtime_error("JoltInterface.Step stopped: JavaScript execution exceeded its time limit") {}
};

class JoltInterface {
public:
    explicit JoltInterface(const JoltSettings& settings);
    ~JoltInterface();
    JoltInterface(const JoltInterface&) = delete;
    JoltInterface& operator=(const JoltInterface&) = delete;

    // One update; a RuntimeError, before the engine is asked, when the collision steps need more
    // engine jobs than a step can hold (the engine would wait for free jobs for ever). Under a
    // script deadline an update that need not call script, and that is not expected to be short,
    // runs on the world's step thread: once the deadline passes, the call ends with
    // WorldStepAbandoned and leaves the update to finish there; every later binding call of this
    // thread waits for it first.
    JPH::EPhysicsUpdateError step(float deltaTime, int collisionSteps);
    // Waits for an update left running by an abandoned step; a std::runtime_error once
    // `interrupted` (may be null) is set first.
    void settle(const std::atomic<bool>* interrupted = nullptr);
    [[nodiscard]] JPH::PhysicsSystem& system() noexcept { return *m_system; }
    // Whether a Step of this world has not returned yet: script then runs inside its update (a
    // listener or callback), where the engine holds its body, broad-phase and constraint locks.
    [[nodiscard]] bool stepping() const noexcept { return m_stepping; }
    // The world stepping on the calling thread whose body interface (locking or not) `bodies` is;
    // null for none.
    [[nodiscard]] static JoltInterface* steppingWorldOf(const JPH::BodyInterface* bodies) noexcept;
    [[nodiscard]] static JoltInterface* steppingWorldOf(const JPH::PhysicsSystem* system) noexcept;
    [[nodiscard]] static bool anySteppingOnThisThread() noexcept;
    // The live world whose body interface (locking or not) `bodies` is; null for none.
    [[nodiscard]] static JoltInterface* worldOf(const JPH::BodyInterface* bodies) noexcept;
    // The body locks matching `bodies` (the locking or the no-lock interface of a live world's
    // system); null when it is no live world's. Answered from the calling thread's last world
    // while no world was made or ended since.
    [[nodiscard]] static const JPH::BodyLockInterface* bodyLocksOf(const JPH::BodyInterface* bodies) noexcept;
    // The no-lock body locks of the same world: what a call on the calling thread reads while no
    // world steps there (nothing else then touches the world's bodies); null as bodyLocksOf.
    [[nodiscard]] static const JPH::BodyLockInterface*
    unlockedBodyLocksOf(const JPH::BodyInterface* bodies) noexcept;
    [[nodiscard]] JPH::BroadPhaseLayerInterface* broadPhaseLayerInterface() const noexcept { return m_layers; }
    [[nodiscard]] JPH::ObjectVsBroadPhaseLayerFilter* objectVsBroadPhaseLayerFilter() const noexcept { return m_objectVsBroadPhase; }
    [[nodiscard]] JPH::ObjectLayerPairFilter* objectLayerPairFilter() const noexcept { return m_pairs; }
    [[nodiscard]] unsigned workerThreads() const noexcept { return m_workerThreads; }
    // The package's name: the generated member serves it as is.
    [[nodiscard]] JPH::TempAllocator* GetTempAllocator() const noexcept { return m_temp.get(); }

private:
    // Bodies woken while outside the broad phase (a list of ids script activated) go back to sleep.
    void sleepBodiesOutsideTheWorld();

    JPH::BroadPhaseLayerInterface* m_layers;
    JPH::ObjectVsBroadPhaseLayerFilter* m_objectVsBroadPhase;
    JPH::ObjectLayerPairFilter* m_pairs;
    unsigned m_workerThreads;
    std::unique_ptr<WorldTempAllocator> m_temp;
    std::unique_ptr<JPH::JobSystemThreadPool> m_pool;
    std::unique_ptr<JPH::JobSystemSingleThreaded> m_single;
    std::unique_ptr<JPH::PhysicsSystem> m_system;
    std::unique_ptr<WorldStepThread> m_stepThread; // made by the first step under a deadline
    bool m_abandoned = false;                      // its update still runs there
    bool m_stepping = false;
    // The pace of the last update, and the active bodies it began with; negative before the first.
    double m_secondsPerCollisionStep = -1;
    JPH::uint m_activeAtMeasure = 1;
    static constexpr double kInlineUpdateSeconds = 0.02;
    // Workers on two processors step a pyramid slower than the calling thread alone, on four faster.
    static constexpr double kFreeProcessorsForWorkers = 3.0;
};

} // namespace tovarin::jolt_binding::detail
