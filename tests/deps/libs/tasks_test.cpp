// oneTBB work-stealing pool.
#include <gtest/gtest.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cstdint>
#include <functional>

namespace {

TEST(Tbb, ParallelReduceSumsRange)
{
    constexpr int64_t kCount = 1'000'000;
    // The range is half-open, hence kCount + 1. Chunks are summed separately and joined with plus,
    // so 0 must be the identity.
    const int64_t sum = tbb::parallel_reduce(
        tbb::blocked_range<int64_t>(1, kCount + 1, 1024), int64_t{0},
        [](const tbb::blocked_range<int64_t>& range, int64_t partial) {
            // partial may already hold the sum of earlier chunks, so it is added to and not
            // restarted.
            for (int64_t i = range.begin(); i != range.end(); ++i)
                partial += i;
            return partial;
        },
        std::plus<int64_t>());
    EXPECT_EQ(sum, kCount * (kCount + 1) / 2);
}

} // namespace
