#pragma once

// The frame loop's fixed-step arithmetic: a variable frame time, capped, feeds an accumulator that
// is drained in steps of exactly 1/60 s; what is left over gives the interpolation factor.

#include <cmath>
#include <cstdint>

namespace tovarin::app {

class FixedStepAccumulator {
public:
    static constexpr float kStepSeconds = 1.0f / 60.0f;
    static constexpr float kFrameTimeCapSeconds = 0.25f;

    // The frame time a step pass takes: capped at 0.25 s; NaN counts as the cap. The frame time comes
    // from the wall clock, so a clock set back gives a negative one: that counts as 0, or physics
    // would stall for as long as the clock went back.
    [[nodiscard]] static float stepInput(float frameSeconds) {
        if (std::isnan(frameSeconds) || frameSeconds > kFrameTimeCapSeconds) return kFrameTimeCapSeconds;
        return frameSeconds < 0.0f ? 0.0f : frameSeconds;
    }

    // Adds the frame time and returns how many fixed steps are due now (the accumulator keeps the
    // remainder). A frame time of 0 runs no step and leaves the accumulator as it was.
    std::uint16_t advance(float frameSeconds) {
        accumulator_ += stepInput(frameSeconds);
        std::uint16_t steps = 0;
        while (accumulator_ >= kStepSeconds) {
            accumulator_ -= kStepSeconds;
            ++steps;
        }
        return steps;
    }

    // The fraction of a step left in the accumulator; never negative.
    [[nodiscard]] float alpha() const {
        const float value = accumulator_ / kStepSeconds;
        return value < 0.0f ? 0.0f : value;
    }
    [[nodiscard]] float accumulatorSeconds() const { return accumulator_; }

private:
    float accumulator_ = 0.0f;
};

} // namespace tovarin::app
