#include "RhiTestSupport.h"
#include "rhi/InstancePumpGuard.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace rhi {
namespace {

using test::LogCapture;

TEST(InstancePumpGuard, NestedGuardsForbidUntilBothAreGoneAndOnlyOnTheirThread) {
    EXPECT_FALSE(instancePumpForbiddenOnThisThread());
    {
        ScopedNoInstancePump outer;
        {
            ScopedNoInstancePump inner;
            EXPECT_TRUE(instancePumpForbiddenOnThisThread());
        }
        EXPECT_TRUE(instancePumpForbiddenOnThisThread());

        bool forbiddenElsewhere = true;
        std::thread([&] { forbiddenElsewhere = instancePumpForbiddenOnThisThread(); }).join();
        EXPECT_FALSE(forbiddenElsewhere);
    }
    EXPECT_FALSE(instancePumpForbiddenOnThisThread());
}

// The only test in this binary that pumps on a forbidden thread: the first skip of the process is
// logged, later ones are not.
TEST(InstancePumpGuard, ForbiddenPumpRunsNoCallbackAndIsReportedOnce) {
    test::TemporaryDirectory state;
    GpuHost host(test::hostSettings(state.path()));
    LogCapture log;

    std::optional<DeviceRequestResult> result;
    host.requestDevice(
        DeviceRequest{.label = "pump guard test"}, {},
        [&](DeviceRequestResult completed) { result = std::move(completed); }, nullptr);

    {
        ScopedNoInstancePump guard;
        for (int i = 0; i < 20; ++i) {
            host.processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(result.has_value()) << "a forbidden pump ran the request's completion";
    }
    // Once per process: a repeated run of this test sees the flag already set.
    static bool firstRunInProcess = true;
    EXPECT_EQ(
        log.count(spdlog::level::err, "Dawn instance pump skipped on the canvas raster executor thread"),
        firstRunInProcess ? 1u : 0u);
    const std::size_t reported = log.count("Dawn instance pump skipped");
    firstRunInProcess = false;

    ASSERT_TRUE(test::pumpUntil(host, [&] { return result.has_value(); }));
    EXPECT_EQ(result->status, kDeviceRequestSucceeded);

    // A thread that may not pump can still get the main device: another thread's pumps complete it.
    std::atomic<bool> done{false};
    std::unique_ptr<RenderDevice> device;
    std::thread requester([&] {
        ScopedNoInstancePump guard;
        try {
            device = host.createDevice();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        done = true;
    });
    const bool completed = test::pumpUntil(
        host, [&] { return done.load(); }, std::chrono::seconds(40));
    requester.join();
    ASSERT_TRUE(completed);
    EXPECT_TRUE(device && *device);
    EXPECT_EQ(log.count("Dawn instance pump skipped"), reported) << "later forbidden pumps must log nothing";
}

} // namespace
} // namespace rhi
