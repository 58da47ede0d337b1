// SVG scenes translated into canvas executor commands and drawn by the executor's CPU back end:
// they agree with the CPU replay of the same streams and with headless Chromium's pixels of the
// same SVG documents (record-svg/record.mjs), and what the commands cannot say gives up with its
// reason instead.

#include "Canvas2d/SvgCanvasTranslation.h"
#include "Canvas2d/SvgReplay.h"
#include "SvgRecordedScenes.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/testing/TexelBytes.h"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using nlohmann::json;

// The scratch budget the SVG natives give at most.
constexpr std::uint64_t kBudget = 67108864;

// The steps drawn on a CPU back end: canvas 1 as the translation left it.
std::vector<std::uint8_t> drawSteps(const std::vector<SvgCanvasStep>& steps, std::uint64_t& layersReleased) {
    canvas_cmd::CpuReplayer replayer;
    for (const SvgCanvasStep& step : steps) {
        if (const auto* op = std::get_if<canvas_cmd::Op>(&step)) {
            replayer.apply(1, *op);
        } else {
            replayer.release(1, std::get<std::uint64_t>(step));
            ++layersReleased;
        }
    }
    return tovarin::testing::texelValues(replayer.snapshot(1, 1)->pixels);
}

TEST(SvgCanvasTranslation, ScenesDrawAsTheCpuReplayAndChromiumDrawThem) {
    const json cases = test::loadSvgRecording("cases.json")["cases"];
    const json expected = test::loadSvgRecording("chromium-expectations.json")["cases"];
    ASSERT_FALSE(cases.empty());
    std::size_t translated = 0;
    for (const json& scene : cases) {
        const std::string name = scene["name"];
        SCOPED_TRACE(name);
        const int w = scene["width"], h = scene["height"];
        const std::vector<double> commands = scene["commands"].get<std::vector<double>>();
        const SvgCanvasTranslation result = translateSvgCanvas(commands, 1, w, h, kBudget, 2, nullptr, nullptr);
        if (std::holds_alternative<SvgGpuFallback>(result)) {
            continue; // drawn on the CPU; the reasons are checked below
        }
        ++translated;
        const auto& steps = std::get<std::vector<SvgCanvasStep>>(result);
        ASSERT_FALSE(steps.empty());
        EXPECT_TRUE(std::holds_alternative<canvas_cmd::Resize>(std::get<canvas_cmd::Op>(steps[0]).kind));
        std::uint64_t released = 0;
        const std::vector<std::uint8_t> ours = drawSteps(steps, released);
        const json tolerance = scene.value("tolerance", json::object());
        const std::vector<std::uint8_t> cpu = renderSvgCommandStreamForTest(commands, w, h, nullptr);
        const std::vector<std::uint8_t> chromium =
            test::inflate(test::base64Decode(expected[name]["pixels"].get<std::string>()), std::size_t(w) * h * 4);
        // Held to the CPU replay and Chromium as the CPU replay is held to Chromium: the canvas road
        // outlines strokes from device-space verbs, so edges may differ by the flattening.
        for (const auto& [against, reference] : {std::pair{"cpu replay", &cpu}, std::pair{"chromium", &chromium}}) {
            SCOPED_TRACE(against);
            const test::PixelDifference difference = test::comparePixels(ours, *reference, w, h);
            EXPECT_LE(difference.interior, test::kSvgInteriorTolerance);
            EXPECT_LE(difference.edge, tolerance.value("edge", test::kSvgEdgeTolerance));
            EXPECT_LE(difference.mean, tolerance.value("mean", test::kSvgMeanTolerance));
        }
    }
    EXPECT_GT(translated, cases.size() / 2) << "most scenes are expressible as canvas commands";
}

// Streams of one record each on a 4 × 4 canvas.
std::vector<double> square(std::vector<double> paint) {
    std::vector<double> stream{2, 3, 0, 0, 4, 4, 0, 4, 4, 4, 4, 0, 4, 9};
    stream.insert(stream.end(), paint.begin(), paint.end());
    return stream;
}

std::vector<double> gradientFill(double kind, double spread, double r0, double r1) {
    // fillGradient: rule, opacity, then the block (kind, spread, x0, y0, r0, x1, y1, r1, transform,
    // stop count) and its stops.
    return square({12, 0, 1, kind, spread, 2, 2, r0, 2, 2, r1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1});
}

TEST(SvgCanvasTranslation, WhatTheCommandsCannotSayGivesUpWithItsReason) {
    std::vector<double> deep;
    for (int i = 0; i < 33; ++i) {
        deep.push_back(14);
    }
    const struct {
        const char* name;
        std::vector<double> stream;
        std::uint64_t budget;
        SvgGpuFallback reason;
    } cases[] = {
        {"reflected gradient", gradientFill(0, 1, 0, 0), kBudget, SvgGpuFallback::GradientSpread},
        {"equal radial circles", gradientFill(1, 0, 2, 2), kBudget, SvgGpuFallback::RadialCircles},
        {"33 nested layers", deep, kBudget * 64, SvgGpuFallback::LayerDepth},
        {"unknown opcode", {99}, kBudget, SvgGpuFallback::UnknownOpcode},
        {"infinite miter limit", square({11, 1, 0, 0, std::numeric_limits<double>::infinity(), 0, 0, 0, 1}),
         kBudget, SvgGpuFallback::MiterLimit},
        {"budget below the raster", {}, 63, SvgGpuFallback::Budget},
        {"a layer canvas past the byte budget", {14, 15, 1}, 64 * 3 - 1, SvgGpuFallback::Budget},
        {"a layer past the scratch budget", {14, 15, 1}, 64 * 2 - 1, SvgGpuFallback::Budget},
    };
    for (const auto& c : cases) {
        const SvgCanvasTranslation result = translateSvgCanvas(c.stream, 1, 4, 4, c.budget, 2, nullptr, nullptr);
        ASSERT_TRUE(std::holds_alternative<SvgGpuFallback>(result)) << c.name;
        EXPECT_EQ(std::get<SvgGpuFallback>(result), c.reason) << c.name;
    }
    // Malformed streams and oversized extents are errors, not reasons.
    EXPECT_THROW((void)translateSvgCanvas(std::vector<double>{1, 0}, 1, 4, 4, kBudget, 2, nullptr, nullptr),
                 std::runtime_error);
    EXPECT_THROW((void)translateSvgCanvas({}, 1, 32768, 1, kBudget, 2, nullptr, nullptr), std::length_error);
}

TEST(SvgCanvasTranslation, LayersAreCanvasesDrawnBackAndListedForRelease) {
    // A red square inside a half-transparent layer inside another layer.
    std::vector<double> stream{14, 14};
    const std::vector<double> red = square({10, 0, 1, 0, 0, 1});
    stream.insert(stream.end(), red.begin(), red.end());
    stream.insert(stream.end(), {15, 0.5, 15, 1});
    const SvgCanvasTranslation result = translateSvgCanvas(stream, 7, 4, 4, kBudget, 8, nullptr, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::vector<SvgCanvasStep>>(result));
    const auto& steps = std::get<std::vector<SvgCanvasStep>>(result);
    // Resize 7; Acquire 8 on 8; Acquire 9 on 9; FillPath on 9; DrawCanvasScaled 9 on 8; release 9;
    // DrawCanvasScaled 8 on 7; release 8.
    ASSERT_EQ(steps.size(), 8U);
    const auto op = [&](std::size_t i) -> const canvas_cmd::Op& { return std::get<canvas_cmd::Op>(steps[i]); };
    EXPECT_EQ(op(0).canvas, 7U);
    EXPECT_EQ(op(1).canvas, 8U);
    EXPECT_TRUE(std::holds_alternative<canvas_cmd::Acquire>(op(2).kind));
    EXPECT_EQ(op(3).canvas, 9U);
    EXPECT_TRUE(std::holds_alternative<canvas_cmd::FillPath>(op(3).kind));
    const auto& inner = std::get<canvas_cmd::DrawCanvasScaled>(op(4).kind);
    EXPECT_EQ(op(4).canvas, 8U);
    EXPECT_EQ(inner.source, 9U);
    EXPECT_EQ(inner.paint, svgCanvasImagePaint(4, 4, 0.5));
    EXPECT_EQ(inner.sourceBytes, 64U);
    EXPECT_EQ(std::get<std::uint64_t>(steps[5]), 9U);
    EXPECT_EQ(op(6).canvas, 7U);
    EXPECT_EQ(std::get<std::uint64_t>(steps[7]), 8U);
}

} // namespace
} // namespace tovarin::dom_core::detail
