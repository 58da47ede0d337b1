#include "tovarin/player_core/PerfOverlayFeed.h"
#include "tovarin/player_core/SharedPerfHudState.h"

#include "tovarin/jolt_binding/PhysicsTelemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tovarin::player_core {
namespace {

namespace bit = perf_overlay::metric_bit;
using game_host::VadiDadiFramePerfSample;
using dom_compositor::DomCompositorFrameStats;

void stepPhysics(std::uint64_t stepNs, std::uint64_t advanceNs, std::uint32_t bodies, std::uint32_t awake) {
    jolt_binding::detail::recordCharacterAdvanceCall();
    jolt_binding::detail::recordCharacterAdvanceFinished(advanceNs);
    jolt_binding::detail::recordWorldStepCall();
    jolt_binding::detail::recordWorldStepFinished(stepNs, bodies, awake, true);
}

TEST(PerfOverlayFeed, PhysicsFiguresAreDifferencesBetweenConsecutiveSamplesWithPhysics) {
    struct Frame {
        bool hasPhysics;
        int steps;              // world steps recorded before the frame
        float expectedPhysics;  // milliseconds
        std::uint32_t expectedSteps;
        bool expectedBit;
    };
    // Each step takes 1.5 ms of world step and 0.5 ms of character advance.
    const std::vector<Frame> frames{
        {true, 1, 0.0f, 0, false},  // the first frame only seeds
        {true, 2, 4.0f, 2, true},
        {true, 0, 0.0f, 0, true},
        {false, 3, 0.0f, 0, false}, // breaks the chain
        {true, 1, 0.0f, 0, false},  // reseeds: the steps during the gap are not charged
        {true, 1, 2.0f, 1, true},
    };
    PerfOverlayFeed feed;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        for (int s = 0; s < f.steps; ++s) {
            stepPhysics(1'500'000, 500'000, 40, 7);
        }
        VadiDadiFramePerfSample host;
        host.hasPhysics = f.hasPhysics;
        const auto out = feed.note(host, DomCompositorFrameStats{});
        EXPECT_FLOAT_EQ(out.physicsMs, f.expectedPhysics) << "frame " << i;
        EXPECT_EQ(out.physicsSteps, f.expectedSteps) << "frame " << i;
        EXPECT_EQ((out.feeds & bit::kPhysics) != 0, f.expectedBit) << "frame " << i;
        EXPECT_EQ(out.physicsBodies, f.hasPhysics ? 40u : 0u) << "frame " << i;
        EXPECT_EQ(out.physicsActiveBodies, f.hasPhysics ? 7u : 0u) << "frame " << i;
    }
}

TEST(PerfOverlayFeed, ConvertsSizesRatesAndCountsAndDerivesTheSelfAndLagFigures) {
    VadiDadiFramePerfSample host;
    host.frameMs = 16.5f;
    host.jsMs = 3.0f;
    host.jsNativeMs = 4.0f; // more native than total: no negative self time
    host.jsHeapBytes = 1'572'864;
    host.gpuBufferBytes = 1ull << 63; // stays positive
    host.gpuTextureBytes = 3ull << 20;
    host.streamDrainBytesPerSecond = 2.0 * 1048576.0 + 0.9; // truncated to whole bytes first
    host.streamBridgeLagSumMs = 9.0;
    host.streamBridgeLagCount = 0;
    host.drawCount = (1ull << 32) + 5; // low 32 bits
    host.triangleCount = (1ull << 40) + 1;
    host.gcWords[1] = 11;
    host.gcWords[3] = 13;
    host.hasWebContentProcessDetail = true;

    PerfOverlayFeed feed;
    DomCompositorFrameStats dom;
    dom.prepareMs = 1.25f;
    dom.totalMs = 2.5f;
    dom.displayItems = 321;
    dom.canvasImports = 4;
    const auto out = feed.note(host, dom);

    EXPECT_FLOAT_EQ(out.frameMs, 16.5f);
    EXPECT_FLOAT_EQ(out.jsSelfMs, 0.0f);
    EXPECT_FLOAT_EQ(out.jsHeapMb, 1.5f);
    EXPECT_GT(out.gpuMemBuffersMb, 0.0f);
    EXPECT_FLOAT_EQ(out.gpuMemBuffersMb, static_cast<float>(1ull << 43));
    EXPECT_FLOAT_EQ(out.gpuMemTexturesMb, 3.0f);
    EXPECT_FLOAT_EQ(out.streamDrainMbps, static_cast<float>((2.0 * 1048576.0) / 1048576.0));
    EXPECT_FLOAT_EQ(out.streamBridgeLagMs, 0.0f);
    EXPECT_EQ(out.draws, 5u);
    EXPECT_EQ(out.triangles, (1ull << 40) + 1);
    EXPECT_EQ(out.gcYoungMs, 11u);
    EXPECT_EQ(out.gcFullMs, 13u);
    EXPECT_FLOAT_EQ(out.htmlBuildMs, 1.25f);
    EXPECT_FLOAT_EQ(out.htmlMs, 2.5f);
    EXPECT_EQ(out.domItems, 321u);
    EXPECT_EQ(out.domCanvasImports, 4u);
    EXPECT_FALSE(out.countersValid);
    EXPECT_EQ(out.feeds, bit::kFrame | bit::kCompose);
    EXPECT_EQ(out.unavailableFeeds, 0x1000000u);

    host.jsMs = 5.0f;
    host.streamBridgeLagCount = 4;
    const auto second = feed.note(host, dom);
    EXPECT_FLOAT_EQ(second.jsSelfMs, 1.0f);
    EXPECT_FLOAT_EQ(second.streamBridgeLagMs, 2.25f);
}

TEST(PerfOverlayFeed, EachHostFlagSetsItsOwnMaskBit) {
    struct Case {
        bool VadiDadiFramePerfSample::*flag;
        std::uint32_t bit;
    };
    const Case cases[] = {
        {&VadiDadiFramePerfSample::hasJsTiming, bit::kJs},
        {&VadiDadiFramePerfSample::hasGpuCounters, bit::kGpuCounters},
        {&VadiDadiFramePerfSample::hasGpuMemory, bit::kGpuMemory},
        {&VadiDadiFramePerfSample::hasDomStats, bit::kDom},
        {&VadiDadiFramePerfSample::hasGpuTiming, bit::kGpuTiming},
        {&VadiDadiFramePerfSample::hasHostExtra, bit::kGuestStream},
        {&VadiDadiFramePerfSample::hasStreamQueue, bit::kStreamQueue},
        {&VadiDadiFramePerfSample::hasJsNativeTiming, bit::kJsNative},
        {&VadiDadiFramePerfSample::hasStreamSocket, bit::kStreamSocket},
        {&VadiDadiFramePerfSample::hasStreamBridge, bit::kStreamBridge},
        {&VadiDadiFramePerfSample::hasStreamBridgeLag, bit::kStreamBridgeLag},
        {&VadiDadiFramePerfSample::hasStreamEncodedOps, bit::kStreamEncodedOps},
        {&VadiDadiFramePerfSample::hasGc, bit::kGc},
        {&VadiDadiFramePerfSample::hasFullGc, bit::kGcFull},
        {&VadiDadiFramePerfSample::hasJsHeap, bit::kJsHeap},
        {&VadiDadiFramePerfSample::hasWebContentProcess, bit::kWebContentProcess},
    };
    for (const Case& c : cases) {
        PerfOverlayFeed feed;
        VadiDadiFramePerfSample host;
        host.*c.flag = true;
        EXPECT_EQ(feed.note(host, DomCompositorFrameStats{}).feeds, 0x5u | c.bit) << std::hex << c.bit;
    }
    PerfOverlayFeed feed;
    DomCompositorFrameStats dom;
    dom.gpuMsValid = true;
    EXPECT_EQ(feed.note(VadiDadiFramePerfSample{}, dom).feeds, 0x5u | bit::kHtmlGpu);
}

class OverlayEnvironment : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("TOVARIN_PERF_OVERLAY");
        ::unsetenv("TOVARIN_PERF_OVERLAY_MODE");
    }
    static void set(const char* name, const char* value) {
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
};

TEST_F(OverlayEnvironment, EnabledByDefaultTakesFourWordsTrimmedOfSpacesAndTabsOnly) {
    struct Case {
        const char* value;
        bool expected;
    };
    const Case cases[] = {
        {nullptr, false}, {"", false},  {"1", true},    {" YES ", true}, {"\tOn", true},
        {"true", true},   {"2", false}, {"1\n", false}, {"enabled", false},
    };
    for (const Case& c : cases) {
        set("TOVARIN_PERF_OVERLAY", c.value);
        EXPECT_EQ(perfOverlayEnabledByDefault(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(OverlayEnvironment, InitialModeIsTrimmedLowerCasedOrLeftToTheOverlay) {
    using Mode = perf_overlay::PerfOverlayMode;
    struct Case {
        const char* value;
        std::optional<Mode> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt}, {"dot", Mode::Dot},  {" Mini\r\n", Mode::Mini},
        {"FULL\n", Mode::Full},  {"big", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        set("TOVARIN_PERF_OVERLAY_MODE", c.value);
        EXPECT_EQ(perfOverlayInitialMode(), c.expected) << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(trim(" \t\r\nx y\n"), "x y");
    EXPECT_EQ(trim(" \r\n"), "");
}

TEST(SharedPerfHudState, EverySetCallsTheShellAndSessionCallbacksKeepTheStateAlive) {
    std::vector<bool> calls;
    std::function<void(bool)> first;
    std::function<void(bool)> second;
    {
        auto state = std::make_shared<internal::SharedPerfHudState>(true, [&](bool v) { calls.push_back(v); });
        first = state->sessionCallback();
        second = state->sessionCallback();
    }
    first(true); // the current value still reaches the shell
    second(false);
    first(false);
    EXPECT_EQ(calls, (std::vector<bool>{true, false, false}));

    internal::SharedPerfHudState unowned(false, {});
    unowned.setVisible(true); // no callback: only the flag
    EXPECT_TRUE(unowned.visible());
    EXPECT_THROW((void)unowned.sessionCallback(), std::bad_weak_ptr);
}

} // namespace
} // namespace tovarin::player_core
