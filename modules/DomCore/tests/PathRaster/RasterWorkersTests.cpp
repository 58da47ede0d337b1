#include "RasterTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

struct CountingScope {
    PathRasterRowWork work;
    PathRasterRowWork* previous;
    CountingScope() : previous(setPathRasterRowWorkForTesting(&work)) {}
    ~CountingScope() { setPathRasterRowWorkForTesting(previous); }
};

TEST(RasterWorkers, PoolSizeRule) {
    struct Case {
        unsigned hardware, workers;
    } cases[] = {{0, 1}, {1, 0}, {2, 1}, {4, 3}, {7, 6}, {8, 6}, {64, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(pathRasterWorkerCountForTesting(c.hardware), c.workers) << c.hardware;
    EXPECT_EQ(warmPathRasterWorkers(), pathRasterWorkerCountForTesting(std::thread::hardware_concurrency()));
}

TEST(RasterWorkers, DecisionAndCounting) {
    CountingScope scope;
    EXPECT_FALSE(runPathRasterRows(5, 5, 100, [](std::uint32_t, std::uint32_t) { return true; }));
    EXPECT_EQ(scope.work.rows, 0u);
    EXPECT_EQ(scope.work.tasks, 0u);

    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    EXPECT_TRUE(runPathRasterRows(0, 1, 100'000, [&](std::uint32_t, std::uint32_t) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        return true;
    }));
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(scope.work.tasks, 1u);
    EXPECT_EQ(scope.work.pixels, 100'000u);

    scope.work = {};
    runPathRasterRows(0, 256, 256,
                      [](std::uint32_t, std::uint32_t) { return false; }); // 65,536 pixels: caller
    EXPECT_EQ(scope.work.tasks, 1u);
    scope.work = {};
    runPathRasterRows(0, 256, 257, [](std::uint32_t, std::uint32_t) { return false; });
    EXPECT_EQ(scope.work.tasks, warmPathRasterWorkers() + 1);
    EXPECT_EQ(scope.work.rows, 256u);
    EXPECT_EQ(scope.work.pixels, 257u * 256u);

    scope.work = {};
    const bool previous = setPathRasterThreadingEnabledForTesting(false);
    for (int i = 0; i < 3; ++i)
        runPathRasterRows(0, 512, 1024, [&](std::uint32_t, std::uint32_t) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            return false;
        });
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(scope.work.tasks, 3u);
    setPathRasterThreadingEnabledForTesting(previous);
}

TEST(RasterWorkers, BandsCoverEveryRowOnceInTheirPartition) {
    // A job of fewer rows than bands hands out no empty band: each would wake a worker for nothing.
    const unsigned workers = warmPathRasterWorkers();
    if (workers == 0)
        GTEST_SKIP() << "no workers on this machine";
    const std::uint64_t bands = workers + 1;
    for (std::uint32_t rows : {3u, 10u, 1000u}) {
        CountingScope scope;
        std::mutex m;
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        std::vector<int> hits(rows, 0);
        const bool any = runPathRasterRows(0, rows, 100'000, [&](std::uint32_t a, std::uint32_t b) {
            std::lock_guard lock(m);
            seen.emplace(a, b);
            for (std::uint32_t r = a; r < b; ++r)
                ++hits[r];
            return a == 0;
        });
        EXPECT_TRUE(any);
        std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
        for (std::uint64_t i = 0; i < bands; ++i) {
            const auto a = std::uint32_t(i * rows / bands), b = std::uint32_t((i + 1) * rows / bands);
            if (a < b)
                expected.emplace(a, b);
        }
        EXPECT_EQ(seen, expected) << rows;
        EXPECT_EQ(scope.work.tasks, expected.size()) << rows;
        for (int h : hits)
            EXPECT_EQ(h, 1);
    }
}

TEST(RasterWorkers, RowChunksCoverEveryRowOnceAndAreNoShorterThanAsked) {
    // Chunks taken as threads come free: each row once, no chunk below the least asked for except
    // where fewer rows were left, and the error of the lowest chunk that threw after all have run.
    constexpr std::uint32_t least = 16;
    for (std::uint32_t rows : {3u, 40u, 1000u, 4099u}) {
        std::mutex m;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
        std::vector<int> hits(rows, 0);
        const bool any = runPathRasterRowChunks(7, 7 + rows, 100'000, least, [&](std::uint32_t a, std::uint32_t b) {
            std::lock_guard lock(m);
            chunks.emplace_back(a, b);
            for (std::uint32_t r = a; r < b; ++r)
                ++hits[r - 7];
            return b == 7 + rows;
        });
        EXPECT_TRUE(any) << rows;
        for (int h : hits)
            EXPECT_EQ(h, 1) << rows;
        for (const auto& [a, b] : chunks)
            EXPECT_TRUE(b - a >= least || b == 7 + rows) << rows << ": " << a << "-" << b;
    }
    std::atomic<int> ran{0}, chunks{0};
    try {
        runPathRasterRowChunks(0, 2'000, 1000, least, [&](std::uint32_t a, std::uint32_t b) -> bool {
            ++chunks;
            struct Done {
                std::atomic<int>& n;
                ~Done() { ++n; }
            } done{ran};
            if (a == 0)
                throw std::runtime_error("first chunk");
            if (b == 2'000)
                throw std::runtime_error("last chunk");
            return true;
        });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first chunk");
    }
    EXPECT_EQ(ran.load(), chunks.load());
}

TEST(RasterWorkers, PartsRunOnceEachWhateverTheBandAndCountNoRows) {
    // Parts are not rows: a band scope (a batch of draws run band by band) must not cut them, and
    // the row work a test counts must not see them. Inside a band they stay on the calling thread.
    const auto caller = std::this_thread::get_id();
    for (const bool inBand : {false, true}) {
        for (std::uint32_t count : {1u, 3u, 1000u}) {
            std::optional<PathRasterBandScope> band;
            if (inBand)
                band.emplace(10, 20);
            CountingScope scope;
            std::mutex m;
            std::vector<int> hits(count, 0);
            bool elsewhere = false;
            runPathRasterParts(count, [&](std::uint32_t a, std::uint32_t b) {
                std::lock_guard lock(m);
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                for (std::uint32_t k = a; k < b; ++k)
                    ++hits[k];
            });
            for (int h : hits)
                EXPECT_EQ(h, 1) << inBand << " " << count;
            EXPECT_EQ(scope.work.tasks, 0u) << inBand << " " << count;
            EXPECT_EQ(scope.work.rows, 0u) << inBand << " " << count;
            if (inBand) {
                EXPECT_FALSE(elsewhere) << count;
            }
        }
    }
    EXPECT_THROW(runPathRasterParts(100, [](std::uint32_t a, std::uint32_t) {
                     if (a == 0)
                         throw std::runtime_error("first part");
                 }),
                 std::runtime_error);
}

TEST(RasterWorkers, RowJobStartedOnAWorkerTakesOneBandPerPoolThread) {
    // The worker starting the job is one of the pool's threads, so a band more would wait for another.
    const unsigned workers = warmPathRasterWorkers();
    if (workers < 2)
        GTEST_SKIP() << "fewer than two workers on this machine";
    std::promise<std::pair<PathRasterRowWork, std::vector<int>>> result;
    submitPathRasterTask([&] {
        CountingScope scope;
        std::mutex m;
        std::vector<int> hits(1000, 0);
        runPathRasterRows(0, 1000, 100'000, [&](std::uint32_t a, std::uint32_t b) {
            std::lock_guard lock(m);
            for (std::uint32_t r = a; r < b; ++r)
                ++hits[r];
            return false;
        });
        result.set_value({scope.work, hits});
    });
    const auto [work, hits] = result.get_future().get();
    EXPECT_EQ(work.tasks, workers);
    for (int h : hits)
        EXPECT_EQ(h, 1);
}

TEST(RasterWorkers, LowestBandExceptionIsRethrownAfterAllBands) {
    if (warmPathRasterWorkers() == 0)
        GTEST_SKIP() << "no workers on this machine";
    std::atomic<int> finished{0};
    try {
        runPathRasterRows(0, 700, 1000, [&](std::uint32_t a, std::uint32_t b) -> bool {
            struct Done {
                std::atomic<int>& n;
                ~Done() { ++n; }
            } done{finished};
            if (b == 700)
                throw std::runtime_error("last band");
            if (a == 0)
                throw std::runtime_error("first band");
            return true;
        });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first band");
    }
    EXPECT_EQ(finished.load(), int(warmPathRasterWorkers() + 1));
}

TEST(RasterWorkers, BackgroundTasksRunAndNestedJobsFinish) {
    // More background tasks than workers, each starting its own row job: the jobs must all finish, with
    // waiting workers helping to run band tasks.
    const int tasks = 24;
    std::atomic<int> done{0};
    std::atomic<std::uint64_t> rows{0};
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < tasks; ++i)
        submitPathRasterTask([&] {
            DecodedImage r = makeRaster(300, 300);
            fillPath(r, std::vector{rect(0.5, 0.5, 299.5, 299.5)}, PathFillRule::NonZero, {1, 2, 3, 255},
                     PathCompositeOp::SourceOver, {});
            const auto mask =
                rasterizePathCoverage(400, 400, std::vector{rect(1.5, 1.5, 398, 398)}, PathFillRule::NonZero);
            rows += mask[200 * 400 + 200] == 255 ? 1 : 0;
            std::lock_guard lock(m);
            ++done;
            cv.notify_all();
        });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == tasks; }));
    EXPECT_EQ(rows.load(), std::uint64_t(tasks));
    EXPECT_THROW(submitPathRasterTask({}), std::bad_function_call);
}

TEST(RasterWorkers, TasksSubmittedTogetherRunAtOnceOnEveryWorker) {
    // Each task waits for all the others to start: a submission that woke no idle worker, or the same
    // one twice, leaves a task queued behind the waiting ones.
    const unsigned workers = warmPathRasterWorkers();
    if (workers < 2)
        GTEST_SKIP() << "fewer than two workers on this machine";
    for (int round = 0; round < 50; ++round) {
        std::mutex m;
        std::condition_variable cv;
        unsigned started = 0, finished = 0;
        bool release = false;
        for (unsigned i = 0; i < workers; ++i)
            submitPathRasterTask([&] {
                std::unique_lock lock(m);
                ++started;
                cv.notify_all();
                cv.wait(lock, [&] { return started == workers || release; });
                ++finished;
                cv.notify_all();
            });
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == workers; });
        const unsigned atOnce = started;
        // Released, a task left queued runs once a worker comes free: all end before the locals go.
        release = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finished == workers; });
        ASSERT_EQ(atOnce, workers) << "round " << round;
    }
}

TEST(RasterWorkers, ConcurrentDrawsOnSeparateRasters) {
    std::vector<std::future<std::uint64_t>> results;
    for (int t = 0; t < 4; ++t)
        results.push_back(std::async(std::launch::async, [t] {
            DecodedImage r = makeRaster(512, 300);
            PathGradient g;
            g.x1 = 512;
            g.stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 128}}};
            for (int i = 0; i < 3; ++i) {
                fillPathGradient(r, std::vector{rect(0, 0, 512, 300)}, PathFillRule::NonZero, g,
                                 PathCompositeOp::SourceOver, {});
                fillPath(r, std::vector{rect(10.5 + t, 10, 300, 290)}, PathFillRule::EvenOdd,
                         {0, 255, 0, 128}, PathCompositeOp::SourceOver, {});
                const DecodedImage copy = r;
                blitPathRasterScaled(r, copy, 3.5, 2.25, 400, 250, PathSampleFilter::Bilinear, 0.5, {},
                                     PathCompositeOp::SourceOver);
            }
            releasePathRasterResources();
            return pathRasterContentHash(r);
        }));
    std::set<std::uint64_t> hashes;
    for (auto& f : results)
        hashes.insert(f.get());
    EXPECT_EQ(hashes.size(), 4u); // each thread drew its own offset
}

TEST(RasterWorkers, WorkerCpuTimeGrowsWithPooledWork) {
    if (warmPathRasterWorkers() == 0) GTEST_SKIP() << "no workers on this machine";
    const std::uint64_t before = pathRasterWorkersCpuTimeForTesting();
    std::atomic<std::uint64_t> sink{0};
    runPathRasterRows(0, 700, 100'000, [&](std::uint32_t a, std::uint32_t b) {
        // Spin for a while per band so that every worker accrues CPU time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        std::uint64_t n = 0;
        while (std::chrono::steady_clock::now() < until) n += a + b;
        sink += n;
        return true;
    });
    EXPECT_GT(pathRasterWorkersCpuTimeForTesting(), before);
}

TEST(RasterWorkers, ContentHash) {
    DecodedImage empty;
    std::uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i)
        h = (h ^ 0) * 1099511628211ull;
    EXPECT_EQ(pathRasterContentHash(empty), h);
    DecodedImage a = makeRaster(3, 3, rgba(1, 2, 3, 4));
    DecodedImage b = a;
    b.pixels[5] ^= std::byte{1};
    EXPECT_NE(pathRasterContentHash(a), pathRasterContentHash(b));
}

} // namespace
} // namespace tovarin::dom_core::detail
