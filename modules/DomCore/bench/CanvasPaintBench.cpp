// Costs of the canvas paint road: resolving the same clip as the previous draw through a canvas's
// clip cache (the common case: one hash of the clip stream and one comparison), decoding a fill paint
// block with a gradient, and a clipped path fill with a shadow through the paint operation on a
// 512 × 512 canvas; a 1280 × 720 pattern fillRect of an 8 × 8 tile and a 64 × 64 image drawn
// under multiply on an 800 × 600 canvas (their Chromium peers: bench/canvas-paint-peer.mjs).
// Run by hand: dom_core_canvas_paint_bench.

#include "Canvas2d/CanvasPaintOps.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace tovarin::dom_core::detail;

// A clip of one 64-segment polygon region, as the script writes it.
std::vector<double> polygonClip(double cx, double cy, double r) {
    std::vector<double> clip;
    for (int i = 0; i < 64; ++i) {
        const double a = i * 6.283185307179586 / 64;
        clip.insert(clip.end(), {i == 0 ? 1.0 : 2.0, cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    clip.insert(clip.end(), {3, 5, 0});
    return clip;
}

DecodedImage canvas(std::uint32_t w, std::uint32_t h) {
    DecodedImage r;
    r.width = w;
    r.height = h;
    r.pixels.assign(std::size_t(w) * h * 4, std::byte{0});
    return r;
}

void clipCacheHit(benchmark::State& state) {
    CanvasClipCache cache;
    const std::vector<double> clip = polygonClip(256, 256, 200);
    (void)cache.resolve(512, 512, clip, [&] { return decodeCanvasClipPixels(clip, 512, 512); });
    for (auto _ : state)
        benchmark::DoNotOptimize(
            cache.resolve(512, 512, clip, [&] { return decodeCanvasClipPixels(clip, 512, 512); }));
}
BENCHMARK(clipCacheHit);

void clipMaskDecode(benchmark::State& state) {
    double shift = 0;
    for (auto _ : state) {
        // A new clip each time, so neither cache answers.
        shift += 0.001;
        benchmark::DoNotOptimize(decodeCanvasClipPixels(polygonClip(256 + shift, 256, 200), 512, 512));
    }
}
BENCHMARK(clipMaskDecode)->Unit(benchmark::kMicrosecond);

void decodeGradientFillPaint(benchmark::State& state) {
    const std::vector<double> paint{0,
                                    0,
                                    0.8,
                                    0,
                                    4278190080.0,
                                    4,
                                    3,
                                    3,
                                    1,
                                    0,
                                    0,
                                    0,
                                    512,
                                    0,
                                    0,
                                    1,
                                    0,
                                    0,
                                    1,
                                    0,
                                    0,
                                    3,
                                    0,
                                    4294901760.0,
                                    0.5,
                                    4278255360.0,
                                    1,
                                    4278190335.0,
                                    -1};
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeCanvasFillPaint(paint));
}
BENCHMARK(decodeGradientFillPaint);

void clippedShadowFill(benchmark::State& state) {
    DecodedImage r = canvas(512, 512);
    auto cache = std::make_shared<CanvasClipCache>();
    const std::vector<double> clip = polygonClip(256, 256, 220);
    const std::vector<double> paint{0, 4286611584.0, 1, 0, 2147483648.0, 6, 8, 8};
    double shift = 0;
    for (auto _ : state) {
        shift += 0.001;
        const std::vector<double> path{1, 60 + shift, 60, 2, 450, 90, 2, 400, 460, 2, 80, 420, 3};
        const CanvasFillPaint p = decodeCanvasFillPaint(paint);
        PathBuilder b = decodeCanvasPath(path);
        benchmark::DoNotOptimize(paintCanvasFillPath(r, cache, clip, paint, b, p.rule, p.color, p.gradient,
                                                     p.shadowOffsetX, p.shadowOffsetY, p.composite,
                                                     p.shadowColor));
    }
}
BENCHMARK(clippedShadowFill)->Unit(benchmark::kMicrosecond);

DecodedImage opaqueImage(std::uint32_t w, std::uint32_t h) {
    DecodedImage r = canvas(w, h);
    for (std::size_t i = 0; i < r.pixels.size(); i += 4) {
        r.pixels[i] = static_cast<std::byte>(std::uint8_t(i * 7));
        r.pixels[i + 1] = static_cast<std::byte>(std::uint8_t(i * 3));
        r.pixels[i + 2] = static_cast<std::byte>(std::uint8_t(i));
        r.pixels[i + 3] = static_cast<std::byte>(255);
    }
    return r;
}

void patternFillRect(benchmark::State& state) {
    DecodedImage r = canvas(1280, 720);
    const DecodedImage tile = opaqueImage(8, 8);
    auto cache = std::make_shared<CanvasClipCache>();
    const std::vector<double> paint{0, 0, 1, 0, 0, 0, 0, 0};
    const std::vector<double> path{1, 0, 0, 2, 1280, 0, 2, 1280, 720, 2, 0, 720, 3};
    PathPattern pattern;
    pattern.image = &tile;
    for (auto _ : state) {
        PathBuilder b = decodeCanvasPath(path);
        benchmark::DoNotOptimize(paintCanvasFillPath(r, cache, {}, paint, b, PathFillRule::NonZero, {}, std::nullopt,
                                                     0, 0, PathCompositeOp::SourceOver, {}, &pattern));
    }
}
BENCHMARK(patternFillRect)->Unit(benchmark::kMillisecond);

void multiplyImageDraw(benchmark::State& state) {
    DecodedImage r = opaqueImage(800, 600);
    const DecodedImage sprite = opaqueImage(64, 64);
    // x, y, width, height, smoothing, alpha, composite (multiply).
    const std::vector<double> paint{100, 100, 64, 64, 1, 1, double(PathCompositeOp::Multiply)};
    for (auto _ : state)
        benchmark::DoNotOptimize(drawCanvasImagePaint(r, sprite, paint, {}, 0));
}
BENCHMARK(multiplyImageDraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
