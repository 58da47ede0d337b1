// Queued draws run in bands of rows over the pool give the same bytes and revision as the same draws
// run one after another on one thread.

#include "Canvas2d/CanvasDamage.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "RasterTestSupport.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::makeRaster;

// One queued operation: a draw of the raster, and whether the queue may band it.
struct Step {
    // Called once for the serial picture and once through the queue, so it holds its inputs by
    // value or shared pointer and keeps no state between calls.
    std::function<bool(DecodedImage&)> draw;
    bool bandable = false;
    CanvasDamage damage = CanvasDamage::everything(); // what the canvas records for it
};

// The same seed gives the same texels, since the sequence of mt19937 is fixed by the standard.
// About a fifth of the texels are clear; of the others about a third are opaque and the rest take
// a random alpha.
std::shared_ptr<const DecodedImage> spriteImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    auto image = std::make_shared<DecodedImage>(makeRaster(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        const bool clear = rng() % 5 == 0;
        for (int c = 0; c < 3; ++c)
            image->pixels[i + c] = std::byte(rng() % 256);
        image->pixels[i + 3] = std::byte(clear ? 0 : (rng() % 3 == 0 ? 255 : rng() % 256));
    }
    return image;
}

// A 24-value image record: source rectangle, transform, alpha, operation, filter and shadow.
std::vector<double> imageRecord(const DecodedImage& source, double x, double y, double scale, double angle,
                                double alpha, PathCompositeOp op, bool smoothing, int quality,
                                std::uint32_t shadow) {
    std::vector<double> p(CanvasImageSourceArity, 0.0);
    // The destination rectangle is centred on the origin, so the rotation turns the sprite about
    // its middle and the translation puts that middle at (x, y). A 26-wide source at scale 2 runs
    // from -26 with width 52.
    p[CanvasImageX] = -double(source.width) * scale / 2;
    p[CanvasImageY] = -double(source.height) * scale / 2;
    p[CanvasImageWidth] = double(source.width) * scale;
    p[CanvasImageHeight] = double(source.height) * scale;
    p[CanvasImageSmoothing] = smoothing ? 1 : 0;
    p[CanvasImageAlpha] = alpha;
    p[CanvasImageComposite] = double(op);
    p[CanvasImageQuality] = quality;
    // A plain rotation: the scale is already in the rectangle above and must not be applied again
    // here.
    p[CanvasImageMatrixA] = std::cos(angle);
    p[CanvasImageMatrixB] = std::sin(angle);
    p[CanvasImageMatrixC] = -std::sin(angle);
    p[CanvasImageMatrixD] = std::cos(angle);
    p[CanvasImageMatrixE] = x;
    p[CanvasImageMatrixF] = y;
    p[CanvasImageShadowColor] = shadow;
    // A zero colour means no shadow, so blur and offsets go to zero with it.
    p[CanvasImageShadowBlur] = shadow ? 3 : 0;
    p[CanvasImageShadowOffsetX] = shadow ? 2 : 0;
    p[CanvasImageShadowOffsetY] = shadow ? 4 : 0;
    p[CanvasImagePrimaryFast] = 0;
    p[CanvasImageVersion] = CanvasPaintWireVersion;
    // Reads from inside the image at a half-pixel row: a 26 by 37 source gives a 24 by 36
    // rectangle ending at (25, 36.5). The extents are unsigned, so the source needs at least two
    // columns and one row.
    p[CanvasImageSourceX] = 1;
    p[CanvasImageSourceY] = 0.5;
    p[CanvasImageSourceWidth] = source.width - 2;
    p[CanvasImageSourceHeight] = source.height - 1;
    return p;
}

// A clip of the left half, as the raster's own mask.
std::vector<std::uint8_t> halfClip(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    // Even columns get half coverage and odd ones full, so a clipped draw meets partial mask
    // values. A width of 301 rounds down to 150 covered columns.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w / 2; ++x)
            mask[std::size_t(y) * w + x] = std::uint8_t(x % 2 ? 255 : 128);
    return mask;
}

struct Scene {
    std::string name;
    std::uint32_t width, height;
    std::uint32_t seed;
    // Also the number of steps, because each pass of the loop in sceneSteps queues exactly one.
    int sprites;
    bool barriers; // clips, shadows, layer operations and rectangles among the sprites
    bool gated = true; // the drain waits until every step is queued (else it runs as they come)
};

// Every random number is drawn while the list is built, not when a step runs, so replaying the
// list repeats the same picture. Compilers may evaluate the arguments of imageRecord in different
// orders and so build different scenes, but both replays share one list.
std::vector<Step> sceneSteps(const Scene& scene) {
    std::mt19937 rng(scene.seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const std::vector<std::shared_ptr<const DecodedImage>> images = {spriteImage(26, 37, scene.seed),
                                                                     spriteImage(9, 7, scene.seed + 1)};
    auto clip = std::make_shared<std::vector<std::uint8_t>>(halfClip(scene.width, scene.height));
    std::vector<Step> steps;
    const PathCompositeOp direct[3] = {PathCompositeOp::SourceOver, PathCompositeOp::Lighter,
                                       PathCompositeOp::DestinationOut};
    for (int i = 0; i < scene.sprites; ++i) {
        const auto& image = images[std::size_t(i) % images.size()];
        // Values 1 to 4 pick a layer operation, a shadow, a clipped draw and a rectangle, together
        // about one step in six. The rest stay plain sprites, which leaves runs between the
        // barriers.
        const int kind = scene.barriers ? int(rng() % 24) : 0;
        PathCompositeOp op = rng() % 6 == 0 ? direct[rng() % 3] : PathCompositeOp::SourceOver;
        std::uint32_t shadow = 0;
        if (kind == 1)
            op = PathCompositeOp::Multiply; // drawn through a layer
        if (kind == 2)
            shadow = 0x80204060u;
        // Across band edges and the canvas's edges, at fractional and negative offsets.
        const auto record = std::make_shared<std::vector<double>>(
            imageRecord(*image, uniform(-20, scene.width + 20), uniform(-20, scene.height + 20),
                        uniform(0.3, 3.0), uniform(-3.2, 3.2), rng() % 4 == 0 ? uniform(0.05, 1) : 1.0, op,
                        rng() % 3 != 0, int(rng() % 3), shadow));
        if (kind == 3) {
            steps.push_back({[image, record, clip](DecodedImage& raster) {
                                 return drawCanvasImagePaint(raster, *image, *record, *clip, 0);
                             },
                             false});
            continue;
        }
        if (kind == 4) {
            const double x = uniform(-10, scene.width), y = uniform(-10, scene.height);
            const double w = uniform(1, 90), h = uniform(1, 90);
            if (rng() % 2)
                steps.push_back({[=](DecodedImage& raster) {
                                     return fillCanvasRasterRect(raster, x, y, w, h, {30, 200, 90, 160});
                                 },
                                 false});
            else
                steps.push_back(
                    {[=](DecodedImage& raster) { return clearCanvasRasterRect(raster, x, y, w, h); }, false});
            continue;
        }
        // Multiply and shadowed sprites come through here too; it is canvasImagePaintBandable that
        // must refuse them, while the clipped and rectangle steps above are marked by hand.
        steps.push_back({[image, record](DecodedImage& raster) {
                             return drawCanvasImagePaint(raster, *image, *record, {}, 0);
                         },
                         canvasImagePaintBandable(*image, *record), imagePaintDamage({}, *record)});
    }
    return steps;
}

// Replays one step list twice over equal backgrounds, directly and through the queue, then
// compares revision and bytes.
TEST(BandedCanvasDraws, BandedBatchesDrawTheBytesOfOneByOne) {
    const Scene scenes[] = {
        {"sprites only", 320, 240, 11, 400, false},
        {"sprites with barriers", 301, 257, 12, 500, true},
        {"tall narrow canvas", 64, 1500, 13, 300, true},
        {"small canvas below the pool", 100, 60, 14, 200, true},
        {"short runs between barriers", 256, 300, 15, 40, true},
        // Runs held for more draws and batches cut wherever the drain caught up.
        {"sprites drawn as they are queued", 320, 240, 16, 1500, false, false},
        {"sprites and barriers drawn as they are queued", 301, 257, 17, 1500, true, false},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const std::vector<Step> steps = sceneSteps(scene);
        DecodedImage expected = makeRaster(scene.width, scene.height, 0x40302010u);
        for (const Step& step : steps)
            step.draw(expected);

        auto raster = std::make_shared<DecodedImage>(makeRaster(scene.width, scene.height, 0x40302010u));
        auto settled = std::make_shared<std::uint64_t>(0);
        std::size_t bandable = 0;
        {
            // The inner scope destroys the queue before the rasters are compared.
            RecordedCanvasCommands queue;
            // The drain waits until every step is queued, so the runs between barriers are whole.
            auto queued = std::make_shared<std::promise<void>>();
            if (scene.gated) {
                // Recorded before any step, this command holds the drain back while the loop below
                // fills the queue. It returns false because it changes no pixels.
                queue.record(
                    [ready = queued->get_future().share()] {
                        // The time limit keeps the drain from blocking forever if the promise is
                        // not fulfilled.
                        ready.wait_for(std::chrono::seconds(20));
                        return false;
                    },
                    0);
            }
            for (const Step& step : steps) {
                RecordedCanvasBanding banding;
                if (step.bandable) {
                    ++bandable;
                    banding.width = scene.width;
                    banding.height = scene.height;
                    // Bands skip draws outside the rows of their damage, as the canvas records them.
                    if (!step.damage.whole && !step.damage.empty()) {
                        // Only the rows of the box matter to a band, and bottom is exclusive: y 10
                        // with height 30 gives rows 10 to 39. Whole or empty damage leaves both
                        // fields at their defaults.
                        const CanvasDamageBox rows = canvasDamageBox(step.damage, scene.width, scene.height);
                        banding.top = rows.y;
                        banding.bottom = rows.y + rows.height;
                    }
                    // Advances the revision on behalf of banded draws that wrote; the comparison
                    // with the serial raster's revision fails if it is told of too many or too
                    // few.
                    banding.settle = [raster, settled](bool wrote) {
                        *settled += 1;
                        if (wrote)
                            ++raster->revision;
                    };
                }
                // A step that is not bandable passes a default banding, without size or settle
                // callback.
                queue.record([raster, draw = step.draw] { return draw(*raster); }, 64, std::move(banding));
            }
            // Opens the gate. In ungated scenes nobody took the future, and setting the value has
            // no effect.
            queued->set_value();
            queue.flush();
        }
        // Guards the test itself: with few bandable steps, equal bytes would say little about
        // bands.
        EXPECT_GT(bandable, steps.size() / 2);
        // The scene of 40 steps is exempt, as its runs between barriers may be too short to band.
        if (scene.sprites >= 200) {
            EXPECT_GT(*settled, 0u) << "no batch ran in bands";
        }
        EXPECT_EQ(raster->revision, expected.revision);
        ASSERT_EQ(raster->pixels.size(), expected.pixels.size());
        // Counting the differing bytes gives one failure with its extent instead of one message
        // per byte. The size assertion above keeps the index in range for both rasters.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i)
            differing += raster->pixels[i] != expected.pixels[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
}

// Draws the predicate lets through are only the transformed, unclipped, direct, shadowless ones.
TEST(BandedCanvasDraws, OnlyRowLocalImageDrawsAreBandable) {
    const auto image = spriteImage(8, 8, 3);
    EXPECT_TRUE(canvasImagePaintBandable(
        *image, imageRecord(*image, 10, 10, 1, 0.5, 1, PathCompositeOp::SourceOver, true, 0, 0)));
    EXPECT_TRUE(canvasImagePaintBandable(
        *image, imageRecord(*image, 10, 10, 1, 0.5, 0.5, PathCompositeOp::DestinationOut, false, 2, 0)));
    // Shadows blur across rows; layer operations composite the whole canvas.
    EXPECT_FALSE(canvasImagePaintBandable(
        *image, imageRecord(*image, 10, 10, 1, 0.5, 1, PathCompositeOp::SourceOver, true, 0, 0x80000000u)));
    EXPECT_FALSE(canvasImagePaintBandable(
        *image, imageRecord(*image, 10, 10, 1, 0.5, 1, PathCompositeOp::Multiply, true, 0, 0)));
    // Unrotated draws take the rectangle blits and their per-thread cache.
    EXPECT_FALSE(canvasImagePaintBandable(
        *image, imageRecord(*image, 10, 10, 2, 0.0, 1, PathCompositeOp::SourceOver, true, 0, 0)));
    // A block of the fill's arity is too short for an image record, so the predicate must answer
    // false.
    std::vector<double> shorter(CanvasFillBaseArity, 0.0);
    EXPECT_FALSE(canvasImagePaintBandable(*image, shorter));
}

} // namespace
} // namespace tovarin::dom_core::detail
