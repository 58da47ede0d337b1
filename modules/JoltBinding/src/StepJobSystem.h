#pragma once

// The job system a world's multithreaded updates run on. An update is a chain of short job
// phases; a worker that finds the queue empty waits for the next phase by polling for a while
// before it sleeps, since a sleeping thread's wake-up costs more than most gaps between phases.
// The thread waiting on an update's barrier runs queued jobs meanwhile.

#include <Jolt/Jolt.h>
#include <Jolt/Core/FixedSizeFreeList.h>
#include <Jolt/Core/JobSystem.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tovarin::jolt_binding::detail {

class StepJobSystem final : public JPH::JobSystem {
public:
    StepJobSystem(JPH::uint maxJobs, unsigned workers);
    ~StepJobSystem() override;

    int GetMaxConcurrency() const override { return static_cast<int>(m_threads.size()) + 1; }
    JobHandle CreateJob(const char* name, JPH::ColorArg color, const JobFunction& function,
                        JPH::uint32 dependencies) override;
    Barrier* CreateBarrier() override;
    void DestroyBarrier(Barrier* barrier) override;
    void WaitForJobs(Barrier* barrier) override;

protected:
    void QueueJob(Job* job) override;
    void QueueJobs(Job** jobs, JPH::uint count) override;
    void FreeJob(Job* job) override;

private:
    class StepBarrier;

    void push(Job* const* jobs, JPH::uint count);
    Job* pop();
    void lock() noexcept;
    void unlock() noexcept { m_lock.store(false, std::memory_order_release); }
    void workerMain();

    JPH::FixedSizeFreeList<Job> m_jobs;
    std::vector<Job*> m_ring; // a power of two in size
    std::uint64_t m_head = 0, m_tail = 0; // under m_lock
    std::atomic<bool> m_lock{false};
    alignas(64) std::atomic<std::uint32_t> m_queued{0};
    alignas(64) std::atomic<std::uint32_t> m_wake{0}; // futex word: bumped by every push
    std::atomic<std::uint32_t> m_sleepers{0};
    std::atomic<bool> m_quit{false};
    std::vector<std::thread> m_threads;
};

} // namespace tovarin::jolt_binding::detail
