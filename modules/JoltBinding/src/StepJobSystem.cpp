#include "StepJobSystem.h"

#include <chrono>
#include <climits>
#include <immintrin.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovarin::jolt_binding::detail {

namespace {

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// How long an idle thread polls before it sleeps: past most gaps between an update's phases.
// Against the library's own pool, whose idle threads sleep at once, the pyramid's steps went
// 1.06x as fast polling 50 us, 1.09x polling 200 us and 1.11x polling 1 ms (paired rounds).
constexpr std::chrono::microseconds kPolling{200};

// Polls `ready` until it holds or the budget is spent; whether it held.
template <typename Ready>
bool spinFor(Ready&& ready) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready())
                return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() - start >= kPolling)
            return ready();
    }
}

} // namespace

// Counts the jobs added to it that have not finished, with a bit for a waiter asleep on the word.
// One word, so that the job that ends the count touches the barrier no more after its decrement
// (the waiter may end the barrier as soon as it sees the count at zero), but for the wake-up.
class StepJobSystem::StepBarrier final : public JPH::JobSystem::Barrier {
public:
    void AddJob(const JobHandle& handle) override {
        m_state.fetch_add(1);
        if (!handle.GetPtr()->SetBarrier(this))
            finished(); // done already
    }
    void AddJobs(const JobHandle* handles, JPH::uint count) override {
        for (JPH::uint i = 0; i < count; ++i)
            AddJob(handles[i]);
    }
    [[nodiscard]] bool done() const noexcept { return (m_state.load() & kCount) == 0; }
    // Returns once every job has finished.
    void sleep() {
        std::uint32_t state = m_state.load();
        while ((state & kCount) != 0) {
            if ((state & kAsleep) == 0 && !m_state.compare_exchange_weak(state, state | kAsleep))
                continue;
            futexWait(m_state, state | kAsleep);
            state = m_state.load();
        }
    }
    ~StepBarrier() override = default;

protected:
    void OnJobFinished(Job*) override { finished(); }

private:
    static constexpr std::uint32_t kAsleep = 1u << 31, kCount = kAsleep - 1;

    void finished() {
        if (m_state.fetch_sub(1) == (kAsleep | 1))
            futexWakeAll(m_state);
    }

    std::atomic<std::uint32_t> m_state{0};
};

StepJobSystem::StepJobSystem(JPH::uint maxJobs, unsigned workers) {
    m_jobs.Init(maxJobs, maxJobs);
    std::size_t ring = 1;
    while (ring < maxJobs)
        ring <<= 1;
    m_ring.assign(ring, nullptr);
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { workerMain(); });
}

StepJobSystem::~StepJobSystem() {
    m_quit.store(true);
    m_wake.fetch_add(1);
    futexWakeAll(m_wake);
    for (std::thread& thread : m_threads)
        thread.join();
}

JPH::JobSystem::JobHandle StepJobSystem::CreateJob(const char* name, JPH::ColorArg color,
                                                   const JobFunction& function, JPH::uint32 dependencies) {
    JPH::uint32 index;
    // The caller counts its jobs against the capacity; a full list only waits for jobs to end.
    while ((index = m_jobs.ConstructObject(name, color, this, function, dependencies)) ==
           JPH::FixedSizeFreeList<Job>::cInvalidObjectIndex)
        std::this_thread::yield();
    Job* job = &m_jobs.Get(index);
    JobHandle handle(job);
    if (dependencies == 0)
        QueueJob(job);
    return handle;
}

JPH::JobSystem::Barrier* StepJobSystem::CreateBarrier() {
    return new StepBarrier();
}

void StepJobSystem::DestroyBarrier(Barrier* barrier) {
    delete static_cast<StepBarrier*>(barrier);
}

void StepJobSystem::WaitForJobs(Barrier* barrier) {
    auto& waited = *static_cast<StepBarrier*>(barrier);
    while (!waited.done()) {
        if (Job* job = pop()) {
            job->Execute();
            job->Release();
            continue;
        }
        if (!spinFor([&] { return waited.done() || m_queued.load(std::memory_order_relaxed) != 0; }))
            waited.sleep();
    }
}

void StepJobSystem::QueueJob(Job* job) {
    push(&job, 1);
}

void StepJobSystem::QueueJobs(Job** jobs, JPH::uint count) {
    push(jobs, count);
}

void StepJobSystem::FreeJob(Job* job) {
    m_jobs.DestructObject(job);
}

void StepJobSystem::lock() noexcept {
    while (m_lock.exchange(true, std::memory_order_acquire))
        while (m_lock.load(std::memory_order_relaxed))
            _mm_pause();
}

void StepJobSystem::push(Job* const* jobs, JPH::uint count) {
    for (JPH::uint i = 0; i < count; ++i)
        jobs[i]->AddRef(); // the queue's reference, given back once the job has run
    lock();
    const std::uint64_t mask = m_ring.size() - 1;
    for (JPH::uint i = 0; i < count; ++i)
        m_ring[(m_tail++) & mask] = jobs[i];
    unlock();
    m_queued.fetch_add(count);
    m_wake.fetch_add(1);
    if (m_sleepers.load() != 0)
        futexWakeAll(m_wake);
}

JPH::JobSystem::Job* StepJobSystem::pop() {
    if (m_queued.load(std::memory_order_relaxed) == 0)
        return nullptr;
    lock();
    Job* job = nullptr;
    if (m_head != m_tail) {
        job = m_ring[(m_head++) & (m_ring.size() - 1)];
        m_queued.fetch_sub(1, std::memory_order_relaxed);
    }
    unlock();
    return job;
}

void StepJobSystem::workerMain() {
    prctl(PR_SET_NAME, "Physics worker", 0, 0, 0);
    while (!m_quit.load(std::memory_order_relaxed)) {
        if (Job* job = pop()) {
            job->Execute();
            job->Release();
            continue;
        }
        if (spinFor([&] { return m_queued.load(std::memory_order_relaxed) != 0 || m_quit.load(std::memory_order_relaxed); }))
            continue;
        m_sleepers.fetch_add(1);
        const std::uint32_t wake = m_wake.load();
        if (m_queued.load() == 0 && !m_quit.load())
            futexWait(m_wake, wake);
        m_sleepers.fetch_sub(1);
    }
}

} // namespace tovarin::jolt_binding::detail
