#include "tovarin/game_host/ProviderTelemetryLog.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

TEST(WebGpuTelemetryLogTest, OnlyOneTurnsItOn) {
    EXPECT_TRUE(telemetryLogSwitch("1"));
    for (const char* off : {"true", "01", "", " 1", "2"}) {
        EXPECT_FALSE(telemetryLogSwitch(off)) << off;
    }
    EXPECT_FALSE(telemetryLogSwitch(nullptr));
}

TEST(WebGpuTelemetryLogTest, EveryThreeHundredthFrameListsOperationsByCallsWithRunningTotals) {
    webgpu::GuestGpuSession session;
    webgpu::WebGpuBinding binding(session);
    WebGpuTelemetryLog log(true);
    for (int frame = 1; frame < 300; ++frame) {
        EXPECT_FALSE(log.frameEnded(binding)) << frame;
    }
    EXPECT_EQ(log.frameEnded(binding),
              std::optional<std::string>("webgpu binding telemetry | frames=300 totalCalls=0 |"));
    binding.recordOperation("writeBuffer", 64);
    for (int i = 0; i < 3; ++i) {
        binding.recordOperation("draw", 0);
    }
    binding.recordOperation("writeBuffer", 16);
    for (int frame = 301; frame < 600; ++frame) {
        EXPECT_FALSE(log.frameEnded(binding));
    }
    EXPECT_EQ(log.frameEnded(binding),
              std::optional<std::string>(
                  "webgpu binding telemetry | frames=600 totalCalls=5 | draw=3 (0B) writeBuffer=2 (80B)"));

    WebGpuTelemetryLog off(false);
    for (int frame = 0; frame < 600; ++frame) {
        EXPECT_FALSE(off.frameEnded(binding));
    }
}

} // namespace
} // namespace tovarin::game_host
