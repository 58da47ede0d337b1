/*
 * Runs three pure conversion rules through tables of inputs and exact expected outputs: mode
 * timings to whole hertz, a float opacity to a 32-bit value, and a four-byte key name to text. The
 * tests open no display, and the edge rows pin down zero, out-of-range, NaN and padded input.
 */
#include "x11/DisplayRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using x11::detail::opacityValue;
using x11::detail::physicalKeyNameText;
using x11::detail::refreshRateOfMode;

// This and the next value are the bits RandR uses in a mode's flags.
constexpr std::uint32_t kInterlace = 16;
constexpr std::uint32_t kDoubleScan = 32;

// The rate is the clock divided by all pixels of a frame: 148,500,000 / (2200 x 1125) = 60.
// Interlace halves the line count, so 74,250,000 gives 60 instead of 30; double scan doubles it. A
// zero total yields 0 instead of a division by zero.
TEST(DisplayRules, RefreshRateOfMode) {
    struct Case {
        std::uint32_t dotClock;
        std::uint16_t horizontalTotal, verticalTotal;
        std::uint32_t flags;
        std::int32_t hertz;
    };
    const Case cases[] = {
        {148'500'000, 2200, 1125, 0, 60},
        {148'351'648, 2200, 1125, 0, 60},        // 59.94 Hz
        {74'250'000, 2200, 1125, kInterlace, 60}, // fields, not frames
        {25'175'000, 800, 525, kDoubleScan, 30},
        {135'000'000, 1688, 1066, 0, 75},
        {61, 2, 1, 0, 31}, // 30.5: halves away from zero
        {148'500'000, 0, 1125, 0, 0},
        {148'500'000, 2200, 0, 0, 0},
        {148'500'000, 2200, 1, kInterlace, 135'000}, // half a line is still above 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dotClock) + " Hz, " + std::to_string(c.horizontalTotal) + " x " +
                     std::to_string(c.verticalTotal) + ", flags " + std::to_string(c.flags));
        EXPECT_EQ(refreshRateOfMode(c.dotClock, c.horizontalTotal, c.verticalTotal, c.flags), c.hertz);
    }
}

// Fractions round to the nearest step: 0.5 x 4,294,967,295 = 2,147,483,647.5 becomes 0x80000000.
TEST(DisplayRules, OpacityValue) {
    const struct {
        float alpha;
        std::uint32_t value;
    } cases[] = {
        {1.0f, 0xFFFFFFFFu},
        {0.5f, 0x80000000u},
        {0.25f, 0x40000000u},
        {0.0f, 0u},
        {2.0f, 0xFFFFFFFFu},
        {-0.5f, 0u},
        {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu},
        {-std::numeric_limits<float>::infinity(), 0u},
        {std::numeric_limits<float>::quiet_NaN(), 0u},
        {1e30f, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_EQ(opacityValue(c.alpha), c.value);
    }
}

TEST(DisplayRules, PhysicalKeyNameDropsTrailingPadding) {
    const struct {
        char name[4];
        const char* text;
    } cases[] = {
        {{'A', 'E', '0', '1'}, "AE01"},
        {{'E', 'S', 'C', '\0'}, "ESC"},
        {{'E', 'S', 'C', ' '}, "ESC"},
        {{'A', ' ', 'B', ' '}, "A B"},
        {{'\0', '\0', '\0', '\0'}, ""},
        {{' ', ' ', ' ', ' '}, ""},
        {{'I', '\0', '\0', ' '}, "I"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = physicalKeyNameText(c.name);
        EXPECT_STREQ(text.data(), c.text);
        // The terminator must follow even a name that fills all four bytes, such as AE01.
        EXPECT_EQ(text[4], '\0');
    }
}

} // namespace
