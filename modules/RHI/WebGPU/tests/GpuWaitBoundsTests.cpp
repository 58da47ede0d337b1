#include "rhi/GpuWaitBounds.h"
#include "GpuWaitBoundsTesting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using rhi::GpuWait;

// A wait added without a row of its own would read another wait's bound, and a bound of zero
// would lose a context at once: every wait has one row, a name of its own and a bound.
TEST(GpuWaitBounds, EveryWaitHasOneNamedPositiveBound) {
    std::set<std::string> names;
    std::size_t index = 0;
    for (const rhi::GpuWaitBound& row : rhi::gpuWaitTable()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(static_cast<std::size_t>(row.wait), index++);
        EXPECT_GT(row.bound.count(), 0);
        EXPECT_LE(row.bound, std::chrono::minutes(5));
        EXPECT_TRUE(names.insert(std::string(row.name)).second);
        EXPECT_NE(rhi::gpuWaitOutcomeName(row.outcome), "unknown");
    }
    EXPECT_EQ(index, static_cast<std::size_t>(GpuWait::guestDeviceRequestHold) + 1);
}

TEST(GpuWaitBounds, ABoundSetForTestingHoldsUntilCleared) {
    const auto table = rhi::gpuWaitRow(GpuWait::pipelineCacheFlush).bound;
    rhi::setGpuWaitBoundForTesting(GpuWait::pipelineCacheFlush, std::chrono::milliseconds(120));
    EXPECT_EQ(rhi::gpuWaitBound(GpuWait::pipelineCacheFlush), std::chrono::milliseconds(120));
    EXPECT_EQ(rhi::gpuWaitBound(GpuWait::pipelineCacheRoom),
              rhi::gpuWaitRow(GpuWait::pipelineCacheRoom).bound)
        << "one wait's bound leaves the others alone";
    const auto before = std::chrono::steady_clock::now();
    const auto deadline = rhi::gpuWaitDeadline(GpuWait::pipelineCacheFlush);
    EXPECT_GE(deadline - before, std::chrono::milliseconds(120));
    EXPECT_LT(deadline - before, std::chrono::seconds(1));
    rhi::setGpuWaitBoundForTesting(GpuWait::pipelineCacheFlush, std::chrono::nanoseconds(0));
    EXPECT_EQ(rhi::gpuWaitBound(GpuWait::pipelineCacheFlush), table);
}

} // namespace
