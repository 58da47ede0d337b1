// The process-wide raster pool: row jobs split into bands (the caller takes the last one) and
// background tasks. Band tasks go before background tasks; a worker waiting on its own job helps run
// band tasks, so a pool busy with background tasks cannot deadlock.

#include "tovarin/dom_core/PathRaster.h"
#include "PathRaster/PathRasterTestHooks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <utility>

namespace tovarin::dom_core::detail {
namespace {

thread_local bool rasterThreadingEnabled = true;
thread_local bool onRasterWorker = false;
thread_local bool insideRasterBand = false;
thread_local PathRasterRowWork* rasterRowWork = nullptr;
thread_local bool bandActive = false;
thread_local std::uint32_t bandFirst = 0;
thread_local std::uint32_t bandLast = 0;
thread_local const std::atomic<bool>* abandonFlag = nullptr;

constexpr std::uint64_t PoolPixelThreshold = 65'536;

unsigned workerCountFor(unsigned h) {
    if (h == 0)
        return 1;
    if (h == 1)
        return 0;
    return std::min(h - 1, 6u);
}

class RasterWorkers {
public:
    RasterWorkers() {
        const unsigned count = workerCountFor(std::thread::hardware_concurrency());
        slots = std::make_unique<Slot[]>(count);
        idle.reserve(count);
        try {
            for (unsigned i = 0; i < count; ++i)
                threads.emplace_back([this, i] { workerLoop(i); });
        } catch (...) {
            stopAll();
            threads.clear();
            std::lock_guard lock(mutex);
            stopping = false;
        }
    }
    ~RasterWorkers() { stopAll(); }
    RasterWorkers(const RasterWorkers&) = delete;
    RasterWorkers& operator=(const RasterWorkers&) = delete;

    bool run(std::uint32_t first, std::uint32_t last, void* context, PathRasterRowFunction fn,
             std::uint32_t leastChunk);
    void submit(std::function<void()> task) {
        if (!task)
            throw std::bad_function_call();
        if (threads.empty()) {
            task();
            return;
        }
        std::condition_variable* woken = nullptr;
        {
            std::lock_guard lock(mutex);
            backgroundTasks.push_back(std::move(task));
            woken = takeIdle();
        }
        if (woken)
            woken->notify_one();
    }
    std::size_t threadCount() const { return threads.size(); }
    std::uint64_t cpuTime() {
        std::uint64_t total = 0;
        for (std::thread& t : threads) {
            clockid_t clock;
            if (int rc = pthread_getcpuclockid(t.native_handle(), &clock); rc != 0)
                throw std::system_error(rc, std::generic_category());
            timespec ts{};
            if (clock_gettime(clock, &ts) != 0)
                throw std::system_error(errno, std::generic_category());
            total += std::uint64_t(ts.tv_sec) * 1'000'000'000ull + std::uint64_t(ts.tv_nsec);
        }
        return total;
    }

private:
    void stopAll() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            for (std::size_t i = 0; i < threads.size(); ++i)
                slots[i].wake.notify_one();
        }
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    }

    // Picks the worker that went idle last to wake (lock held; notified after the unlock). Woken in
    // turn, every worker ran a share of a canvas's drains and its next sprites found the canvas
    // lines in another core's cache.
    std::condition_variable* takeIdle() {
        if (idle.empty())
            return nullptr;
        Slot& slot = slots[idle.back()];
        idle.pop_back();
        slot.signalled = true;
        return &slot.wake;
    }

    void workerLoop(unsigned index) {
        onRasterWorker = true;
        Slot& slot = slots[index];
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                while (bandTasks.empty() && backgroundTasks.empty() && !stopping) {
                    idle.push_back(index);
                    slot.wake.wait(lock, [&] { return slot.signalled || stopping; });
                    if (!slot.signalled)
                        idle.erase(std::find(idle.begin(), idle.end(), index));
                    slot.signalled = false;
                }
                if (!bandTasks.empty()) {
                    task = std::move(bandTasks.front());
                    bandTasks.pop_front();
                } else if (!backgroundTasks.empty()) {
                    task = std::move(backgroundTasks.front());
                    backgroundTasks.pop_front();
                } else {
                    return; // stopping with both queues drained
                }
            }
            task();
        }
    }

    bool popBandTask(std::function<void()>& task) {
        std::lock_guard lock(mutex);
        if (bandTasks.empty())
            return false;
        task = std::move(bandTasks.front());
        bandTasks.pop_front();
        return true;
    }

    struct Slot {
        std::condition_variable wake;
        bool signalled = false; // guarded by mutex: taken off the idle stack for a task
    };

    std::vector<std::thread> threads;
    std::deque<std::function<void()>> backgroundTasks;
    std::deque<std::function<void()>> bandTasks;
    std::mutex mutex;
    std::unique_ptr<Slot[]> slots;
    std::vector<unsigned> idle; // guarded by mutex: the waiting workers, the last to wait on top
    bool stopping = false;
};

RasterWorkers& rasterWorkers() {
    static RasterWorkers workers;
    return workers;
}

// One row job's shared state. Held by every task queued for it, so that the caller can return once
// all rows have run without waiting for a late worker to start: such a worker finds no rows left
// and touches nothing of the caller's.
struct RowJob {
    std::uint32_t first = 0;
    std::uint64_t rows = 0;
    std::uint64_t bands = 0;
    // With no least chunk, the rows go in `bands` fixed bands; with one, each thread coming free takes
    // a share of the rows left (never fewer than `leastChunk`), so the last chunks are short and a
    // slow or late thread holds up little.
    std::uint64_t leastChunk = 0;
    void* context = nullptr;
    PathRasterRowFunction fn = nullptr;
    const std::atomic<bool>* abandon = nullptr;
    std::atomic<std::uint64_t> next{0}; // the next band, or the first row not taken
    std::mutex mutex;
    std::condition_variable done;
    // Guarded by mutex: the rows run, whether any drew, and the error of the lowest band that threw.
    std::uint64_t finished = 0;
    bool any = false;
    std::uint64_t errorAt = 0;
    std::exception_ptr error;

    bool take(std::uint64_t& a, std::uint64_t& b) {
        if (leastChunk == 0) {
            const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= bands)
                return false;
            a = i * rows / bands;
            b = (i + 1) * rows / bands;
            return true;
        }
        std::uint64_t at = next.load(std::memory_order_relaxed);
        for (;;) {
            if (at >= rows)
                return false;
            const std::uint64_t left = rows - at;
            const std::uint64_t share = std::min(left, std::max(leastChunk, left / (2 * bands)));
            if (next.compare_exchange_weak(at, at + share, std::memory_order_relaxed)) {
                a = at;
                b = at + share;
                return true;
            }
        }
    }

    // Runs chunks until none is left to take.
    void drain() {
        const bool saved = insideRasterBand;
        insideRasterBand = true;
        std::uint64_t a = 0, b = 0;
        while (take(a, b)) {
            bool result = false;
            std::exception_ptr thrown;
            try {
                result = fn(context, std::uint32_t(first + a), std::uint32_t(first + b));
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(mutex);
            any = any || result;
            if (thrown && (!error || a < errorAt)) {
                // Moved, not copied: a copy's release after the unlock could race the caller freeing it.
                error = std::move(thrown);
                errorAt = a;
            }
            finished += b - a;
            if (finished == rows)
                done.notify_one();
        }
        insideRasterBand = saved;
    }
};

bool RasterWorkers::run(std::uint32_t first, std::uint32_t last, void* context, PathRasterRowFunction fn,
                        std::uint32_t leastChunk) {
    if (threads.empty()) {
        if (rasterRowWork)
            rasterRowWork->tasks += 1;
        return fn(context, first, last);
    }
    // A worker calling in is one of the pool's threads: one band more than the threads would wait
    // for the first band to end, doubling the wall time.
    // No more bands than rows or parts: an empty band still wakes a worker, and the caller waits for it.
    const std::uint64_t bands =
        std::min<std::uint64_t>(threads.size() + (onRasterWorker ? 0 : 1), std::uint64_t(last) - first);
    if (bands <= 1) {
        if (rasterRowWork)
            rasterRowWork->tasks += 1;
        return fn(context, first, last);
    }
    const auto job = std::make_shared<RowJob>();
    job->first = first;
    job->rows = std::uint64_t(last) - first;
    job->bands = bands;
    job->leastChunk = leastChunk;
    job->context = context;
    job->fn = fn;
    job->abandon = abandonFlag;
    if (rasterRowWork)
        rasterRowWork->tasks += bands;

    for (std::uint64_t i = 0; i + 1 < bands; ++i) {
        try {
            std::condition_variable* woken = nullptr;
            {
                std::lock_guard lock(mutex);
                bandTasks.push_back([job] {
                    const PathRasterAbandonScope abandon(job->abandon);
                    job->drain();
                });
                woken = takeIdle();
            }
            if (woken)
                woken->notify_one();
        } catch (...) {
            break; // the caller takes what no worker does
        }
    }
    job->drain();

    for (;;) {
        {
            std::unique_lock lock(job->mutex);
            if (job->finished == job->rows)
                break;
            if (!onRasterWorker) {
                job->done.wait_for(lock, std::chrono::milliseconds(1), [&] { return job->finished == job->rows; });
                continue;
            }
        }
        std::function<void()> task;
        if (popBandTask(task)) {
            task();
            continue;
        }
        std::unique_lock lock(job->mutex);
        job->done.wait_for(lock, std::chrono::milliseconds(1), [&] { return job->finished == job->rows; });
    }

    // The error is taken out of the job: a late worker may drop the job's last reference, and the
    // exception must not be freed on its thread while the caller's handler reads it.
    std::exception_ptr error;
    bool any = false;
    {
        std::lock_guard lock(job->mutex);
        error = std::exchange(job->error, nullptr);
        any = job->any;
    }
    if (error)
        std::rethrow_exception(std::move(error));
    return any;
}

} // namespace

bool runPathRasterRows(std::uint32_t first, std::uint32_t last, std::uint32_t columns, void* context,
                       PathRasterRowFunction fn) {
    return runPathRasterRowChunks(first, last, columns, 0, context, fn);
}

bool runPathRasterRowChunks(std::uint32_t first, std::uint32_t last, std::uint32_t columns,
                            std::uint32_t leastChunk, void* context, PathRasterRowFunction fn) {
    if (bandActive) {
        first = std::max(first, bandFirst);
        last = std::min(last, bandLast);
    }
    if (first >= last)
        return false;
    const std::uint64_t rows = last - first;
    const std::uint64_t pixels = std::uint64_t(columns) * rows;
    if (rasterRowWork) {
        rasterRowWork->rows += rows;
        rasterRowWork->pixels += pixels;
    }
    if (bandActive || insideRasterBand || rows == 1 || pixels <= PoolPixelThreshold || !rasterThreadingEnabled) {
        if (rasterRowWork)
            rasterRowWork->tasks += 1;
        return fn(context, first, last);
    }
    return rasterWorkers().run(first, last, context, fn, leastChunk);
}

void runPathRasterParts(std::uint32_t count, void* context, PathRasterRowFunction fn) {
    if (count == 0)
        return;
    if (count == 1 || bandActive || insideRasterBand || !rasterThreadingEnabled) {
        fn(context, 0, count);
        return;
    }
    // Not rows drawn: kept out of the row work a test counts.
    PathRasterRowWork* const saved = std::exchange(rasterRowWork, nullptr);
    try {
        rasterWorkers().run(0, count, context, fn, 0);
    } catch (...) {
        rasterRowWork = saved;
        throw;
    }
    rasterRowWork = saved;
}

PathRasterAbandonScope::PathRasterAbandonScope(const std::atomic<bool>* flag) : saved_(abandonFlag) {
    abandonFlag = flag;
}

PathRasterAbandonScope::~PathRasterAbandonScope() {
    abandonFlag = saved_;
}

const std::atomic<bool>* pathRasterAbandonFlag() noexcept {
    return abandonFlag;
}

void throwIfPathRasterAbandoned() {
    if (abandonFlag && abandonFlag->load(std::memory_order_relaxed))
        throw PathRasterAbandoned();
}

PathRasterBandScope::PathRasterBandScope(std::uint32_t first, std::uint32_t last)
    : savedFirst_(bandFirst), savedLast_(bandLast), savedActive_(bandActive) {
    bandActive = true;
    bandFirst = first;
    bandLast = last;
}

PathRasterBandScope::~PathRasterBandScope() {
    bandActive = savedActive_;
    bandFirst = savedFirst_;
    bandLast = savedLast_;
}

bool pathRasterBandActive() {
    return bandActive;
}

bool pathRasterRowsInBand(std::uint32_t first, std::uint32_t last) {
    return !bandActive || (std::max(first, bandFirst) < std::min(last, bandLast));
}

void submitPathRasterTask(std::function<void()> task) {
    rasterWorkers().submit(std::move(task));
}

unsigned warmPathRasterWorkers() {
    return unsigned(rasterWorkers().threadCount());
}

std::uint64_t pathRasterWorkersCpuTimeForTesting() {
    return rasterWorkers().cpuTime();
}

bool setPathRasterThreadingEnabledForTesting(bool enabled) {
    return std::exchange(rasterThreadingEnabled, enabled);
}

PathRasterRowWork* setPathRasterRowWorkForTesting(PathRasterRowWork* work) {
    return std::exchange(rasterRowWork, work);
}

unsigned pathRasterWorkerCountForTesting(unsigned hardwareThreads) {
    return workerCountFor(hardwareThreads);
}

std::uint64_t pathRasterContentHash(const DecodedImage& raster) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](std::uint8_t byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    for (int i = 0; i < 4; ++i)
        mix(std::uint8_t(raster.width >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        mix(std::uint8_t(raster.height >> (8 * i)));
    for (const std::byte byte : raster.pixels)
        mix(std::to_integer<std::uint8_t>(byte));
    return h;
}

} // namespace tovarin::dom_core::detail
