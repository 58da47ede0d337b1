#pragma once

// The software path rasteriser: anti-aliased fills of polylines (nonzero and even-odd), gradients,
// alpha-mask and text blits, shadows and image blits into straight RGBA8 rasters
// (image_loader::DecodedImage, 8-bit, width × height × 4 bytes). Every operation returns true when it
// changed a pixel and then adds exactly 1 to the raster's revision. Failures are standard exceptions
// thrown before anything is written. Caches and scratch are per thread; operations on distinct
// rasters may run on any threads at once.

#include "tovarin/dom_core/PathGeometry.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tovarin::dom_core::detail {

using image_loader::DecodedImage;

// Straight RGBA8; one 32-bit unit with red in the lowest byte.
struct PathRasterColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    [[nodiscard]] std::uint32_t packed() const {
        return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) |
               (std::uint32_t(a) << 24);
    }
    [[nodiscard]] static PathRasterColor fromPacked(std::uint32_t v) {
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    friend bool operator==(const PathRasterColor&, const PathRasterColor&) = default;
};
static_assert(sizeof(PathRasterColor) == 4);

enum class PathCompositeOp : std::uint8_t {
    SourceOver = 0,
    DestinationOut = 1,
    Lighter = 2,
    DestinationOver = 3,
    SourceIn = 4,
    SourceOut = 5,
    SourceAtop = 6,
    DestinationIn = 7,
    DestinationAtop = 8,
    Copy = 9,
    Xor = 10,
    Multiply = 11,
    Screen = 12,
    Overlay = 13,
    Darken = 14,
    Lighten = 15,
    ColorDodge = 16,
    ColorBurn = 17,
    HardLight = 18,
    SoftLight = 19,
    Difference = 20,
    Exclusion = 21,
    Hue = 22,
    Saturation = 23,
    Color = 24,
    Luminosity = 25
};
inline constexpr int PathCompositeOpCount = 26;
// The operations the raster functions blend as they draw; every other one goes through a layer
// (compositePathLayer).
[[nodiscard]] constexpr bool pathCompositeDirect(PathCompositeOp op) {
    return op == PathCompositeOp::SourceOver || op == PathCompositeOp::DestinationOut ||
           op == PathCompositeOp::Lighter;
}
// Operations that change the destination where the source is transparent (within the clip).
[[nodiscard]] constexpr bool pathCompositeUnbounded(PathCompositeOp op) {
    return op == PathCompositeOp::SourceIn || op == PathCompositeOp::SourceOut ||
           op == PathCompositeOp::DestinationIn || op == PathCompositeOp::DestinationAtop ||
           op == PathCompositeOp::Copy;
}
enum class PathFillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };
// Smoothing off is Nearest; quality "low", "medium", "high" are 1, 2, 3.
enum class PathSampleFilter : std::uint8_t {
    Nearest = 0,
    Bilinear = 1,
    AveragedBilinear = 2,
    AveragedBicubic = 3
};

enum class PathGradientKind : std::uint8_t { Linear = 0, Radial = 1, Conic = 2 };
enum class PathGradientSpread : std::uint8_t { Pad = 0, Reflect = 1, Repeat = 2 };

struct PathGradientStop {
    double offset = 0.0; // 0 to 1
    PathRasterColor color;
};

// Linear (x0, y0) → (x1, y1), or radial between the circles (x0, y0, r0) and (x1, y1, r1).
struct PathGradient {
    PathGradientKind kind = PathGradientKind::Linear;
    PathGradientSpread spread = PathGradientSpread::Pad;
    double x0 = 0.0, y0 = 0.0, r0 = 0.0;
    double x1 = 0.0, y1 = 0.0, r1 = 0.0;
    PathTransform transform; // gradient space to raster pixels
    std::vector<PathGradientStop> stops;
    double angle = 0.0; // conic: about (x0, y0) from this angle (radians, clockwise from +x)
    double opacity = 1.0;
};

// ---- Composition of single pixels (straight RGBA8) ----

// color: red, green, blue on 0..255, alpha on 0..1; effective alpha color[3] × coverage.
bool blendPaint(std::byte* pixel, const std::array<double, 4>& color, double coverage, PathCompositeOp op);
// Premultiplied source over premultiplied destination (each channel 0..1) under any operation.
[[nodiscard]] std::array<double, 4> compositePremultiplied(PathCompositeOp op, const std::array<double, 4>& s,
                                                           const std::array<double, 4>& d);
// Composites a layer of the raster's extent onto it under `op`, through the clip mask (empty: none):
// where the layer is transparent only the unbounded operations change pixels.
bool compositePathLayer(DecodedImage& raster, const DecodedImage& layer, PathCompositeOp op,
                        std::span<const std::uint8_t> clip);
// CSS filter functions. Blur: standard deviation in pixels. Amounts are fractions; hue-rotate in
// degrees; drop-shadow: x and y offsets, blur length and colour packed as 0xAARRGGBB.
enum class PathFilterKind : std::uint8_t {
    Blur = 0,
    Brightness = 1,
    Contrast = 2,
    Grayscale = 3,
    HueRotate = 4,
    Invert = 5,
    Opacity = 6,
    Saturate = 7,
    Sepia = 8,
    DropShadow = 9
};
inline constexpr int PathFilterKindCount = 10;
struct PathFilterStep {
    PathFilterKind kind = PathFilterKind::Blur;
    std::array<double, 4> values{};
};
void applyPathFilter(DecodedImage& layer, std::span<const PathFilterStep> steps);
// The filter the calling thread's draws go through while the scope lives (null or empty: none).
class PathFilterScope {
public:
    explicit PathFilterScope(const std::vector<PathFilterStep>* steps);
    ~PathFilterScope();
    PathFilterScope(const PathFilterScope&) = delete;
    PathFilterScope& operator=(const PathFilterScope&) = delete;

private:
    const std::vector<PathFilterStep>* previous_;
};
[[nodiscard]] const std::vector<PathFilterStep>* activePathFilter();

// Draws with `op`: the direct operations straight into the raster through the clip, the others with
// source-over into a transparent layer without the clip, which then composites under `op`. Under
// an active filter every draw takes the layer, which is filtered before it composites.
using PathLayerDraw = std::function<bool(DecodedImage& target, PathCompositeOp op, std::span<const std::uint8_t> clip)>;
bool drawPathComposited(DecodedImage& raster, PathCompositeOp op, std::span<const std::uint8_t> clip,
                        const PathLayerDraw& draw);
void blendSourceOver(std::byte* pixel, double r, double g, double b, double a);
bool blendLighter(std::byte* pixel, double r, double g, double b, double a);
bool blendDestinationOver(std::byte* pixel, double r, double g, double b, double a);
// Source-over of an 8-bit sample with a weight on 0..65536 that already holds the sample's alpha.
bool blendImageSample(std::byte* pixel, const std::array<std::byte, 4>& sample, unsigned weight);

// ---- Coverage ----

// One byte per raster pixel, 0 uncovered to 255 covered.
[[nodiscard]] std::vector<std::uint8_t> rasterizePathCoverage(std::uint32_t width, std::uint32_t height,
                                                              PathContours polylines,
                                                              PathFillRule rule);
void intersectPathCoverage(std::vector<std::uint8_t>& mask, std::span<const std::uint8_t> other);

// ---- Solid fills ----

struct PathCoverageWork {
    bool cacheHit = false;
    bool cacheStored = false;
    std::uint64_t cacheBytes = 0;
    std::uint64_t sightingBytes = 0;
};

// clip: empty, or one byte per raster pixel scaling the coverage.
bool fillPath(DecodedImage& raster, PathContours polylines, PathFillRule rule,
              PathRasterColor color, PathCompositeOp op, std::span<const std::uint8_t> clip,
              PathCoverageWork* work = nullptr);

// ---- Gradients ----

bool fillPathGradient(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                      const PathGradient& gradient, PathCompositeOp op, std::span<const std::uint8_t> clip);

// ---- Pattern fills ----

// An image repeated over the plane: `inverse` maps raster pixels into the image's pixel space;
// an axis that does not repeat holds one copy. Smoothing samples bilinearly, Nearest picks texels.
struct PathPattern {
    const DecodedImage* image = nullptr;
    PathTransform inverse;
    bool repeatX = true;
    bool repeatY = true;
    PathSampleFilter filter = PathSampleFilter::Bilinear;
    double opacity = 1.0;
};
bool fillPathPattern(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                     const PathPattern& pattern, PathCompositeOp op, std::span<const std::uint8_t> clip);
// A width × height coverage mask placed at (x, y), painted with the pattern.
bool blitPathAlphaMaskPattern(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                              std::uint32_t height, std::int64_t x, std::int64_t y, const PathPattern& pattern,
                              PathCompositeOp op, std::span<const std::uint8_t> clip);

// ---- Text and alpha masks ----

// Premultiplied RGBA8 of a text raster (mask plus optional premultiplied colour layer).
[[nodiscard]] std::vector<std::uint8_t>
composePathTextPixels(std::span<const std::uint8_t> mask, std::span<const std::uint8_t> colorLayer,
                      std::uint32_t width, std::uint32_t height, std::int64_t x, std::int64_t y,
                      PathRasterColor color, const PathGradient* gradient);
bool blitPathText(DecodedImage& raster, std::span<const std::uint8_t> mask,
                  std::span<const std::uint8_t> colorLayer, std::uint32_t width, std::uint32_t height,
                  std::int64_t x, std::int64_t y, PathRasterColor color, const PathGradient* gradient,
                  PathCompositeOp op, std::span<const std::uint8_t> clip);
[[nodiscard]] std::vector<std::uint8_t> textShadowCoverage(std::span<const std::uint8_t> mask,
                                                           std::span<const std::uint8_t> colorLayer,
                                                           std::uint32_t width, std::uint32_t height,
                                                           std::int64_t x, std::int64_t y, std::uint8_t alpha,
                                                           const PathGradient* gradient);

bool blitPathAlphaMask(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                       std::uint32_t height, std::int64_t x, std::int64_t y, PathRasterColor color,
                       PathCompositeOp op, std::span<const std::uint8_t> clip);
bool blitPathAlphaMaskGradient(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                               std::uint32_t height, std::int64_t x, std::int64_t y,
                               const PathGradient& gradient, PathCompositeOp op,
                               std::span<const std::uint8_t> clip);

// Optional memo of blurred mask windows; one thread at a time.
class PathAlphaMaskShadowCache {
public:
    struct Entry {
        std::uint32_t maskWidth = 0, maskHeight = 0, windowWidth = 0, windowHeight = 0;
        std::int64_t originX = 0, originY = 0;
        double blur = 0.0;
        std::vector<std::uint8_t> mask;
        std::vector<double> blurred;
    };
    std::vector<Entry> entries; // least recently used first
    std::uint64_t storedBytes = 0;
    std::uint64_t misses = 0;

    // Valid until the next call on the cache.
    std::span<const double> resolve(std::span<const std::uint8_t> mask, std::uint32_t maskWidth,
                                    std::uint32_t maskHeight, std::int64_t originX, std::int64_t originY,
                                    std::uint32_t windowWidth, std::uint32_t windowHeight, double blur);
    void clear();
};

// Paints only the shadow; the caller paints the mask afterwards.
bool blitPathAlphaMaskShadow(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                             std::uint32_t height, std::int64_t x, std::int64_t y,
                             PathRasterColor shadowColor, double blur, std::span<const std::uint8_t> clip,
                             PathCompositeOp op, double offsetX, double offsetY,
                             PathAlphaMaskShadowCache* cache = nullptr);
bool blitPathAlphaMaskGradientShadow(DecodedImage& raster, std::span<const std::uint8_t> mask,
                                     std::uint32_t width, std::uint32_t height, std::int64_t x,
                                     std::int64_t y, const PathGradient& gradient,
                                     PathRasterColor shadowColor, double blur,
                                     std::span<const std::uint8_t> clip, PathCompositeOp op, double offsetX,
                                     double offsetY);

// ---- Path shadows ----

struct PathShadowWork {
    std::uint64_t pixels = 0;
    std::uint64_t blurWork = 0;
    bool cacheHit = false;
    std::uint64_t cacheBytes = 0;
};

bool fillPathShadow(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                    PathRasterColor shadowColor, double blur, std::span<const std::uint8_t> clip,
                    PathCompositeOp op, PathShadowWork* work, double offsetX, double offsetY);
bool fillPathGradientShadow(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                            const PathGradient& gradient, PathRasterColor shadowColor, double blur,
                            std::span<const std::uint8_t> clip, PathCompositeOp op, double offsetX,
                            double offsetY);

// ---- Images ----

bool blitPathRasterScaled(DecodedImage& raster, const DecodedImage& image, double dx, double dy, double dw,
                          double dh, PathSampleFilter filter, double opacity,
                          std::span<const std::uint8_t> clip, PathCompositeOp op);
bool blitPathRasterRectangle(DecodedImage& raster, const DecodedImage& image, double dx, double dy, double dw,
                             double dh, double sx, double sy, double sw, double sh, PathSampleFilter filter,
                             double opacity, std::span<const std::uint8_t> clip, PathCompositeOp op);
// Source rectangle (sx, sy, sw, sh) placed at the origin, mapped by the transform.
bool blitPathRasterAffine(DecodedImage& raster, const DecodedImage& image, const PathTransform& transform,
                          double sx, double sy, double sw, double sh, PathSampleFilter filter, double opacity,
                          std::span<const std::uint8_t> clip, PathCompositeOp op);
bool blitPathRasterScaledShadow(DecodedImage& raster, const DecodedImage& image, double dx, double dy,
                                double dw, double dh, PathSampleFilter filter, PathRasterColor color,
                                double blur, double offsetX, double offsetY,
                                std::span<const std::uint8_t> clip, PathCompositeOp op);
bool blitPathRasterAffineShadow(DecodedImage& raster, const DecodedImage& image,
                                const PathTransform& transform, double sx, double sy, double sw, double sh,
                                PathSampleFilter filter, PathRasterColor color, double blur, double offsetX,
                                double offsetY, std::span<const std::uint8_t> clip, PathCompositeOp op);

// ---- Shadow workspace ----

struct ShadowWorkspace {
    std::vector<double> mask;
    std::vector<double> scratch;
    std::vector<double> columnSums;
    std::vector<double> rowCoverage;
    // Releases the calling thread's buffers when together they hold more than 4 MiB.
    static void trim();
};

// ---- Worker pool ----

using PathRasterRowFunction = bool (*)(void* context, std::uint32_t first, std::uint32_t last);

// Runs rows [first, last) on the calling thread or split in bands over the pool, and waits.
bool runPathRasterRows(std::uint32_t first, std::uint32_t last, std::uint32_t columns, void* context,
                       PathRasterRowFunction fn);
template <class F>
bool runPathRasterRows(std::uint32_t first, std::uint32_t last, std::uint32_t columns,
                       F rows) requires std::is_invocable_r_v<bool, F&, std::uint32_t, std::uint32_t> {
    return runPathRasterRows(first, last, columns, static_cast<void*>(&rows),
                             [](void* context, std::uint32_t a, std::uint32_t b) -> bool {
                                 return (*static_cast<F*>(context))(a, b);
                             });
}
// The same with the rows taken in chunks by whichever thread of the job comes free, each a share of
// the rows left and at least leastChunk rows (0: in fixed bands): a thread that starts late or is held
// up leaves its rows to the others. For row work whose chunks cost little to start.
bool runPathRasterRowChunks(std::uint32_t first, std::uint32_t last, std::uint32_t columns,
                            std::uint32_t leastChunk, void* context, PathRasterRowFunction fn);
template <class F>
bool runPathRasterRowChunks(std::uint32_t first, std::uint32_t last, std::uint32_t columns, std::uint32_t leastChunk,
                            F rows) requires std::is_invocable_r_v<bool, F&, std::uint32_t, std::uint32_t> {
    return runPathRasterRowChunks(first, last, columns, leastChunk, static_cast<void*>(&rows),
                                  [](void* context, std::uint32_t a, std::uint32_t b) -> bool {
                                      return (*static_cast<F*>(context))(a, b);
                                  });
}
// Runs parts [0, count) of one piece of work on the calling thread or split in contiguous ranges
// over the pool, and waits. The parts are not raster rows: a band scope does not limit them, and
// inside a band (or a draw already split over the pool) they run on the calling thread.
void runPathRasterParts(std::uint32_t count, void* context, PathRasterRowFunction fn);
template <class F>
void runPathRasterParts(std::uint32_t count, F parts) requires std::is_invocable_v<F&, std::uint32_t, std::uint32_t> {
    runPathRasterParts(count, static_cast<void*>(&parts), [](void* context, std::uint32_t a, std::uint32_t b) -> bool {
        (*static_cast<F*>(context))(a, b);
        return false;
    });
}
// While alive on a thread, every runPathRasterRows there draws only rows [first, last): a batch of
// queued draws runs once per band, each band restricted to its own rows.
class PathRasterBandScope {
public:
    PathRasterBandScope(std::uint32_t first, std::uint32_t last);
    ~PathRasterBandScope();
    PathRasterBandScope(const PathRasterBandScope&) = delete;
    PathRasterBandScope& operator=(const PathRasterBandScope&) = delete;

private:
    std::uint32_t savedFirst_, savedLast_;
    bool savedActive_;
};
// Whether the calling thread draws one band of a batch; such draws leave the revision to the batch.
[[nodiscard]] bool pathRasterBandActive();
// Whether rows [first, last) meet the calling thread's band (always when no band is active).
[[nodiscard]] bool pathRasterRowsInBand(std::uint32_t first, std::uint32_t last);

// While alive on a thread, the raster work there (and in the bands it hands to the pool) stops at
// its next row once `flag` is set, throwing PathRasterAbandoned: a draw nobody waits for any more
// (its script was interrupted, its canvas is gone) ends early and leaves its rows part drawn.
class PathRasterAbandonScope {
public:
    explicit PathRasterAbandonScope(const std::atomic<bool>* flag);
    ~PathRasterAbandonScope();
    PathRasterAbandonScope(const PathRasterAbandonScope&) = delete;
    PathRasterAbandonScope& operator=(const PathRasterAbandonScope&) = delete;

private:
    const std::atomic<bool>* saved_;
};
struct PathRasterAbandoned : std::runtime_error {
    PathRasterAbandoned() : std::runtime_error("Canvas drawing was abandoned") {}
};
// The flag of the calling thread's innermost PathRasterAbandonScope, or null.
[[nodiscard]] const std::atomic<bool>* pathRasterAbandonFlag() noexcept;
// Throws PathRasterAbandoned when the calling thread's raster work has been abandoned.
void throwIfPathRasterAbandoned();

// Queues a background task on the pool, or runs it now when the pool has no threads.
void submitPathRasterTask(std::function<void()> task);

// Releases the calling thread's raster caches and shadow buffers.
void releasePathRasterResources();

} // namespace tovarin::dom_core::detail
