// The shell's pure rules: the published viewport, forced touch points and present deferral.

#include "tovarin/player_core/PlayerShellApp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using tovarin::dom_core::ViewportState;
using tovarin::dom_core::ViewportVisibility;
using tovarin::player_core::forcedTouchPoints;
using tovarin::player_core::mergeViewport;
using tovarin::player_core::presentDeferralEnabled;

TEST(PlayerShellViewport, ForcedTouchPointsReadABase10NumberAndNothingElse) {
    struct Case {
        const char* value;
        std::uint32_t points;
    };
    for (const Case c : {Case{nullptr, 0}, Case{"5", 5}, Case{"0", 0}, Case{"abc", 0}, Case{"5x", 0}, Case{"", 0},
                         Case{"-1", 0}, Case{"0x10", 0}, Case{"99999999999", 0}}) {
        EXPECT_EQ(forcedTouchPoints(c.value), c.points) << (c.value ? c.value : "(unset)");
    }
}

TEST(PlayerShellViewport, UnusableWindowFiguresKeepThePreviousValues) {
    ViewportState previous;
    previous.width = 1280;
    previous.height = 720;
    previous.devicePixelRatio = 2.0;
    previous.rasterScale = 2.0;

    // A minimised window reports 0 by 0: the size stays, the viewport turns hidden.
    ViewportState minimised;
    minimised.width = 0;
    minimised.height = 0;
    ViewportState merged = mergeViewport(minimised, previous, true);
    EXPECT_EQ(merged.width, 1280u);
    EXPECT_EQ(merged.height, 720u);
    EXPECT_EQ(merged.visibility, ViewportVisibility::Hidden);

    // One zero side replaces both sides.
    ViewportState half;
    half.width = 800;
    half.height = 0;
    merged = mergeViewport(half, previous, false);
    EXPECT_EQ(merged.width, 1280u);
    EXPECT_EQ(merged.height, 720u);
    EXPECT_EQ(merged.visibility, ViewportVisibility::Visible);

    // Scales that are not finite and positive are replaced one by one.
    ViewportState scales;
    scales.width = 640;
    scales.height = 480;
    scales.devicePixelRatio = std::numeric_limits<double>::quiet_NaN();
    scales.rasterScale = 1.5;
    merged = mergeViewport(scales, previous, false);
    EXPECT_EQ(merged.width, 640u);
    EXPECT_EQ(merged.devicePixelRatio, 2.0);
    EXPECT_EQ(merged.rasterScale, 1.5);
    scales.devicePixelRatio = 1.25;
    scales.rasterScale = -1.0;
    merged = mergeViewport(scales, previous, false);
    EXPECT_EQ(merged.devicePixelRatio, 1.25);
    EXPECT_EQ(merged.rasterScale, 2.0);
}

TEST(PlayerShellPresentDeferral, OnlySerialFramesDeferAndOnlyAnExactZeroTurnsItOff) {
    struct Case {
        std::optional<std::uint8_t> framesInFlight; // empty: serial ("0" or "1")
        const char* presentDefer;
        bool enabled;
    };
    for (const Case c : {Case{std::nullopt, nullptr, true}, Case{std::nullopt, "0", false},
                         Case{std::nullopt, "00", true}, Case{std::nullopt, "1", true}, Case{2, nullptr, false},
                         Case{3, "1", false}, Case{2, "0", false}}) {
        EXPECT_EQ(presentDeferralEnabled(c.framesInFlight, c.presentDefer), c.enabled)
            << (c.framesInFlight ? int(*c.framesInFlight) : 0) << " " << (c.presentDefer ? c.presentDefer : "(unset)");
    }
}

// A recovery whose first attempt released a visible overlay and then had to wait brings it back
// visible, however many attempts follow.
TEST(PlayerShellRecovery, RetriedAttemptsKeepTheOverlayVisibilityTheFirstOneSaw) {
    using tovarin::player_core::overlayVisibilityAcrossRecovery;
    for (const bool visible : {true, false}) {
        bool remembered = !visible; // left from an earlier recovery
        remembered = overlayVisibilityAcrossRecovery(visible, remembered);
        for (int retry = 0; retry < 3; ++retry) remembered = overlayVisibilityAcrossRecovery(std::nullopt, remembered);
        EXPECT_EQ(remembered, visible);
    }
}

} // namespace
