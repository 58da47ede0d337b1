/*
 * Table-driven checks of the fixed-step accumulator and of the words that ask for a background
 * launch. Each accumulator row feeds its frame times to one fresh accumulator, so a later
 * expectation depends on the remainder the earlier frames left. The launch-word test keeps no
 * state and compares single values, null included.
 */
#include "tovarin/app/BaseApp.h"
#include "tovarin/app/FixedStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using tovarin::app::FixedStepAccumulator;

// The vectors run in parallel: entry i of `steps` and `alpha` is what frame i must give, so both
// need an entry for every frame.
struct StepCase {
    std::string name;
    std::vector<float> frameSeconds;
    std::vector<int> steps;
    std::vector<float> alpha;
};

constexpr float kStep = FixedStepAccumulator::kStepSeconds;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class FixedStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FixedStep, StepsAndInterpolation) {
    const StepCase& c = GetParam();
    FixedStepAccumulator accumulator;
    for (std::size_t i = 0; i < c.frameSeconds.size(); ++i) {
        EXPECT_EQ(accumulator.advance(c.frameSeconds[i]), c.steps[i]) << "frame " << i;
        EXPECT_NEAR(accumulator.alpha(), c.alpha[i], 1e-3) << "frame " << i;
    }
}

// A quarter second gives 15 steps, so a step is 1/60 s and 0.01 s is 0.6 of one. Three such frames
// total 0.6, 1.2 and 1.8 steps, hence 0, 1, 0 steps run and remainders 0.6, 0.2, 0.8.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedStep,
    ::testing::Values(
        // The loop's first frame time is exactly one step.
        StepCase{"FirstFrame", {kStep}, {1}, {0.0f}},
        StepCase{"ShortFramesCatchUp", {0.01f, 0.01f, 0.01f}, {0, 1, 0}, {0.6f, 0.2f, 0.8f}},
        // A one-second stall is capped: a quarter second of catch-up, not a minute of physics.
        StepCase{"LongFrameCapped", {1.0f}, {15}, {0.0f}},
        StepCase{"CapExactly", {0.25f}, {15}, {0.0f}},
        StepCase{"NaNCountsAsCap", {kNaN}, {15}, {0.0f}},
        StepCase{"ZeroRunsNothingAndKeepsRemainder", {0.01f, 0.0f, 0.0f}, {0, 0, 0}, {0.6f, 0.6f, 0.6f}},
        StepCase{"DoubleStepFrame", {2.5f * kStep}, {2}, {0.5f}},
        // The frame time comes from the wall clock: a clock set back must not stall physics.
        StepCase{"ClockSetBackCountsAsZero", {-3600.0f, kStep}, {0, 1}, {0.0f, 0.0f}}),
    [](const auto& info) { return info.param.name; });

TEST(BackgroundLaunch, WordsThatAskForIt) {
    const struct {
        const char* value;
        bool background;
    } cases[] = {{nullptr, false}, {"", false},      {"1", true},   {"true", true}, {"Yes", true},
                 {"ON", true},     {"y", false},     {"enabled", false}, {"0", false}, {" on", false}};
    for (const auto& c : cases) {
        // A null pointer must not be streamed as a C string, hence the substitute text.
        EXPECT_EQ(tovarin::app::backgroundLaunchRequested(c.value), c.background) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
