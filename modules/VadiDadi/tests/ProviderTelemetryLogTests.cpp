#include "tovarin/game_host/ProviderTelemetryLog.h"
#include "tovarin/jolt_binding/OperationTelemetry.h"
#include "rhi/GpuHost.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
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
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    auto realm = runtime.createRealm(js_runtime::RealmOptions{});
    const auto session = webgpu::GuestGpuSession::create(host, *realm, {});
    webgpu::WebGpuBinding binding(*realm, session);
    WebGpuTelemetryLog log(true);
    for (int frame = 1; frame < 300; ++frame) {
        EXPECT_FALSE(log.frameEnded(binding)) << frame;
    }
    EXPECT_EQ(log.frameEnded(binding),
              std::optional<std::string>("webgpu binding telemetry | frames=300 totalCalls=0 |"));
    binding.recordOperation("GPUQueue.writeBuffer", 64);
    for (int i = 0; i < 3; ++i) {
        binding.recordOperation("GPURenderPassEncoder.draw", 0);
    }
    binding.recordOperation("GPUQueue.writeBuffer", 16);
    for (int frame = 301; frame < 600; ++frame) {
        EXPECT_FALSE(log.frameEnded(binding));
    }
    EXPECT_EQ(log.frameEnded(binding),
              std::optional<std::string>(
                  "webgpu binding telemetry | frames=600 totalCalls=5 | GPURenderPassEncoder.draw=3 (0B) "
                  "GPUQueue.writeBuffer=2 (80B)"));

    WebGpuTelemetryLog off(false);
    for (int frame = 0; frame < 600; ++frame) {
        EXPECT_FALSE(off.frameEnded(binding));
    }
}

// One finished call of `name` on this thread's counters (times in nanoseconds).
void recordJoltCall(std::string_view name, std::uint64_t total, std::uint64_t work, std::uint64_t transition) {
    jolt_binding::OperationCounter& counter = jolt_binding::detail::operationCounterAlways(name);
    counter.calls += 1;
    counter.selfNanoseconds += total;
    counter.workNanoseconds += work;
    counter.transitionNanoseconds += transition;
}

// The physics line counts from the first frame the log sees (the counters are reset then), lists
// operations by total time in whole microseconds and sums their calls.
TEST(JoltTelemetryLogTest, EveryThreeHundredthFrameListsOperationsByTimeFromTheFirstFrame) {
    recordJoltCall("before", 5'000, 0, 0);
    JoltTelemetryLog log(true);
    EXPECT_FALSE(log.frameEnded());
    EXPECT_TRUE(jolt_binding::joltOperationTelemetry().empty()) << "the first frame resets the counters";
    recordJoltCall("step", 1'500, 1'200, 299);
    recordJoltCall("raycast", 4'999, 2'000, 1'000);
    recordJoltCall("step", 1'500, 1'200, 299);
    for (int frame = 2; frame < 300; ++frame) {
        EXPECT_FALSE(log.frameEnded()) << frame;
    }
    EXPECT_EQ(log.frameEnded(),
              std::optional<std::string>("jolt binding telemetry | frames=300 totalCalls=3 | "
                                         "raycast=1 (4us,work=2us,transition=1us) "
                                         "step=2 (3us,work=2us,transition=0us)"));
    // Later lines keep the totals: nothing is reset after a line.
    for (int frame = 301; frame < 600; ++frame) {
        EXPECT_FALSE(log.frameEnded());
    }
    EXPECT_NE(log.frameEnded()->find("frames=600 totalCalls=3 |"), std::string::npos);

    jolt_binding::resetJoltOperationTelemetry();
    JoltTelemetryLog off(false);
    recordJoltCall("kept", 1, 1, 1);
    for (int frame = 0; frame < 600; ++frame) {
        EXPECT_FALSE(off.frameEnded());
    }
    EXPECT_EQ(jolt_binding::joltOperationTelemetry().size(), 1u) << "an off log resets nothing";
    EXPECT_TRUE(jolt_binding::detail::joltTelemetrySwitch("1"));
    EXPECT_FALSE(jolt_binding::detail::joltTelemetrySwitch("true"));
    EXPECT_FALSE(jolt_binding::detail::joltTelemetrySwitch(nullptr));
    jolt_binding::resetJoltOperationTelemetry();
}

} // namespace
} // namespace tovarin::game_host
