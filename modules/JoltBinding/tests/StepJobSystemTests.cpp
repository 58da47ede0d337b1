// The job system multithreaded updates run on, driven the way the engine's update drives it:
// phases of jobs that each wait for the phase before, a barrier the calling thread waits on, and
// jobs added to the barrier from inside a running job.

#include "StepJobSystem.h"

#include <Jolt/Core/Memory.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tovarin::jolt_binding::detail {
namespace {

struct PhaseCase {
    const char* name;
    int phases, jobsPerPhase;
    std::chrono::microseconds work; // per job; longer than the workers' polling leaves them asleep
};

TEST(StepJobSystem, PhasesRunInOrderAndTheBarrierWaitsForJobsAddedWhileItWaits) {
    const PhaseCase cases[] = {
        {"short jobs, workers polling", 40, 9, std::chrono::microseconds(0)},
        {"long jobs, workers asleep between phases", 6, 3, std::chrono::microseconds(2000)},
        {"one job a phase", 30, 1, std::chrono::microseconds(300)},
    };
    if (JPH::Allocate == nullptr)
        JPH::RegisterDefaultAllocator(); // the job list's pages come from the engine's allocator
    for (const unsigned workers : {1u, 3u, 7u}) {
        StepJobSystem jobs(1024, workers);
        for (const PhaseCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            JPH::JobSystem::Barrier* barrier = jobs.CreateBarrier();
            std::vector<std::atomic<int>> finished(static_cast<std::size_t>(c.phases));
            std::atomic<int> outOfOrder{0}, extraRan{0};
            std::vector<std::vector<JPH::JobHandle>> phases(static_cast<std::size_t>(c.phases));
            // Made last phase first, so that each job can release the phase after it.
            for (int p = c.phases - 1; p >= 0; --p) {
                for (int j = 0; j < c.jobsPerPhase; ++j) {
                    const auto* next = p + 1 < c.phases ? &phases[static_cast<std::size_t>(p + 1)] : nullptr;
                    phases[static_cast<std::size_t>(p)].push_back(jobs.CreateJob(
                        "phase job", JPH::Color::sRed,
                        [&, p, j, next] {
                            if (p > 0 && finished[static_cast<std::size_t>(p - 1)].load() != c.jobsPerPhase)
                                ++outOfOrder;
                            if (c.work.count() > 0)
                                std::this_thread::sleep_for(c.work);
                            if (j == 0) {
                                const JPH::JobHandle extra = jobs.CreateJob(
                                    "extra job", JPH::Color::sRed,
                                    [&] {
                                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                                        ++extraRan;
                                    },
                                    0);
                                barrier->AddJob(extra);
                            }
                            ++finished[static_cast<std::size_t>(p)];
                            if (next != nullptr)
                                for (const JPH::JobHandle& dependent : *next)
                                    dependent.RemoveDependency();
                        },
                        p == 0 ? 0 : static_cast<JPH::uint32>(c.jobsPerPhase)));
                }
            }
            for (const auto& phase : phases)
                barrier->AddJobs(phase.data(), static_cast<JPH::uint>(phase.size()));
            jobs.WaitForJobs(barrier);
            EXPECT_EQ(outOfOrder.load(), 0);
            EXPECT_EQ(extraRan.load(), c.phases);
            for (int p = 0; p < c.phases; ++p)
                EXPECT_EQ(finished[static_cast<std::size_t>(p)].load(), c.jobsPerPhase) << "phase " << p;
            for (const auto& phase : phases)
                for (const JPH::JobHandle& job : phase)
                    EXPECT_TRUE(job.IsDone());
            jobs.DestroyBarrier(barrier);
            phases.clear();
            // Idle past the polling, so the next case starts with every worker asleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Jobs queued while every worker sleeps wake one: each job here returns only once a second thread
// has entered one, which the waiting thread alone never would.
TEST(StepJobSystem, JobsQueuedWhileTheWorkersSleepWakeThem) {
    if (JPH::Allocate == nullptr)
        JPH::RegisterDefaultAllocator();
    for (const unsigned workers : {1u, 7u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        StepJobSystem jobs(64, workers);
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // past the workers' polling
            std::atomic<int> entered{0};
            std::atomic<bool> alone{false};
            JPH::JobSystem::Barrier* barrier = jobs.CreateBarrier();
            std::vector<JPH::JobHandle> handles;
            for (int j = 0; j < 2; ++j)
                handles.push_back(jobs.CreateJob(
                    "pair job", JPH::Color::sRed,
                    [&] {
                        ++entered;
                        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (entered.load() < 2)
                            if (std::chrono::steady_clock::now() > deadline) {
                                alone = true;
                                break;
                            }
                    },
                    0));
            barrier->AddJobs(handles.data(), static_cast<JPH::uint>(handles.size()));
            jobs.WaitForJobs(barrier);
            jobs.DestroyBarrier(barrier);
            EXPECT_FALSE(alone.load()) << "round " << round;
        }
    }
}

} // namespace
} // namespace tovarin::jolt_binding::detail
