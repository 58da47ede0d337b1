/*
 * Draws canvas commands in software, straight into in-memory rasters, one store for each pair of
 * client and canvas id, holding the raster and its clip cache. Acquire, Resize and seed create a
 * missing store; drawing, reading and snapshotting throw when there is none. apply decodes a
 * command's pattern and filter, hands the raster to the matching paint function and keeps in
 * lastWrote_ whether the canvas changed. Nothing here locks, so calls must come one at a time.
 */
#include "tovarin/canvas_cmd/CpuReplayer.h"

#include "Canvas2d/CanvasClipMasks.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasText.h"
#include "LayoutBridge/CanvasPublicationPool.h"

#include <cmath>
#include <stdexcept>

namespace tovarin::canvas_cmd {

namespace paint = dom_core::detail;

namespace {

[[noreturn]] void noStore() { throw std::runtime_error("Canvas has no 2D backing store"); }

// Turns the raster into a 0 by 0 image with revision 0, the same revision apply assumes for a
// canvas that did not exist before. The srgb mark is left as it was.
void emptyRaster(DecodedImage& image) {
    image.pixels.clear();
    image.width = 0;
    image.height = 0;
    image.format = image_loader::DecodedPixelFormat::Rgba8Unorm;
    image.opaque = false;
    image.premultipliedAlpha = false;
    image.revision = 0;
}

// The line-dash block the stroke decoder reads: empty for a solid line, else the offset first.
std::vector<double> dashBlock(const StrokePath& op) {
    std::vector<double> block;
    if (!op.dash.empty()) {
        block.reserve(op.dash.size() + 1);
        block.push_back(op.dashOffset);
        block.insert(block.end(), op.dash.begin(), op.dash.end());
    }
    return block;
}

} // namespace

CpuReplayer::CpuReplayer() : stores_(1) { stores_.max_load_factor(1.0F); }

CpuReplayer::~CpuReplayer() = default;

// Looks up without inserting, so a command for an unknown canvas fails and leaves no empty store
// behind.
CpuReplayer::Store& CpuReplayer::target(const Key& key) {
    const auto found = stores_.find(key);
    if (found == stores_.end()) {
        noStore();
    }
    return *found->second;
}

// A store that already exists comes back untouched, pixels and clip cache included; only a new
// slot is filled in.
CpuReplayer::Store& CpuReplayer::create(const Key& key) {
    auto& slot = stores_[key];
    if (!slot) {
        slot = std::make_shared<Store>();
        emptyRaster(slot->image);
        slot->clips = std::make_shared<paint::CanvasClipCache>();
    }
    return *slot;
}

void CpuReplayer::apply(std::uint64_t client, const Op& op) {
    // Cleared first, so that a command which throws part way leaves false and not the previous
    // command's answer.
    lastWrote_ = false;
    const Key key{client, op.canvas};
    const auto existing = stores_.find(key);
    const bool existed = existing != stores_.end();
    // Taken as a value before anything is drawn: create may insert into the map and invalidate the
    // iterator, and a resize changes the revision in place.
    const std::uint64_t revisionBefore = existed ? existing->second->image.revision : 0;

    // A canvas's raster, or a private copy when a canvas draws itself.
    const auto source = [&](std::uint64_t id) -> std::shared_ptr<const DecodedImage> {
        const auto found = stores_.find(Key{client, id});
        if (found == stores_.end()) {
            noStore();
        }
        // The painter would otherwise read texels it had just overwritten. A pattern made from the
        // target canvas comes through here as well and gets the same copy.
        if (id == op.canvas) {
            return std::make_shared<const DecodedImage>(found->second->image);
        }
        // Shares ownership of the whole store while pointing at its image, so no pixels are
        // copied.
        return std::shared_ptr<const DecodedImage>(found->second, &found->second->image);
    };
    const auto imageOf = [](const ImageRef& ref) -> const std::shared_ptr<const DecodedImage>& {
        if (!ref.image) {
            throw std::runtime_error("Canvas image has no pixels");
        }
        return ref.image;
    };

    // A pattern's pixels and its decoded block; false when its matrix is singular (nothing to draw).
    std::shared_ptr<const DecodedImage> patternPixels;
    // Both live outside the visitor because the painter receives plain pointers to them, which
    // must stay valid until the draw has returned.
    paint::PathPattern patternPaint;
    const auto patternOf = [&](const std::optional<PatternPaint>& pattern, double alpha,
                               const paint::PathPattern*& out) -> bool {
        out = nullptr;
        if (!pattern) {
            return true;
        }
        // Decoded before the source is looked up, so a pattern with a singular matrix ends quietly
        // even when its canvas or image is missing.
        if (!paint::decodeCanvasPatternBlock(pattern->block, patternPaint)) {
            return false;
        }
        patternPixels = pattern->source != 0 ? source(pattern->source) : imageOf(pattern->imageRef);
        patternPaint.image = patternPixels.get();
        patternPaint.opacity = alpha;
        out = &patternPaint;
        return true;
    };
    // The command's filter, which its draw goes through.
    std::vector<paint::PathFilterStep> filterSteps;
    // The result points into filterSteps, which outlives the scope object built from it; a null
    // pointer means no filter.
    const auto filterOf = [&](const std::vector<double>& filter) -> const std::vector<paint::PathFilterStep>* {
        if (filter.empty()) {
            return nullptr;
        }
        filterSteps = paint::decodeCanvasFilter(filter);
        return &filterSteps;
    };

    const bool wrote = std::visit(
        [&](const auto& k) -> bool {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Acquire>) {
                Store& store = create(key);
                // Acquiring an existing canvas at its current size keeps its pixels: a second
                // Acquire of 300 by 150 leaves the revision alone and so reports no write. Resize
                // has no such test and goes through the raster resize even when the size is
                // unchanged.
                if (!existed || store.image.width != k.width || store.image.height != k.height) {
                    paint::resizeCanvasRaster(store.image, k.width, k.height);
                }
                return store.image.revision != revisionBefore;
            } else if constexpr (std::is_same_v<K, Resize>) {
                Store& store = create(key);
                paint::resizeCanvasRaster(store.image, k.width, k.height);
                return store.image.revision != revisionBefore;
            } else if constexpr (std::is_same_v<K, FillRect>) {
                return paint::paintCanvasFill(target(key).image, k.x, k.y, k.width, k.height,
                                              paint::canvasRasterColor(double(k.colour)));
            } else if constexpr (std::is_same_v<K, ClearRect>) {
                return paint::paintCanvasClear(target(key).image, k.x, k.y, k.width, k.height);
            } else if constexpr (std::is_same_v<K, ClearBounds>) {
                return paint::paintCanvasClearBounds(target(key).image, k.left, k.top, k.right, k.bottom);
            } else if constexpr (std::is_same_v<K, StrokeRect>) {
                return paint::paintCanvasStroke(target(key).image, k.x, k.y, k.width, k.height, k.lineWidth,
                                                paint::canvasRasterColor(double(k.colour)));
            } else if constexpr (std::is_same_v<K, DrawCanvas>) {
                Store& store = target(key);
                return paint::paintCanvasDraw(store.image, source(k.source), k.x, k.y);
            } else if constexpr (std::is_same_v<K, DrawImage>) {
                Store& store = target(key);
                return paint::paintCanvasDrawImage(store.image, imageOf(k.imageRef), k.x, k.y);
            } else if constexpr (std::is_same_v<K, Put>) {
                return paint::paintCanvasPut(target(key).image, k.rgba, k.width, k.height, k.x, k.y);
            } else if constexpr (std::is_same_v<K, FillPath>) {
                // Comes before the paint array is indexed and before the decoders run, so a
                // malformed command throws with the canvas still untouched.
                validateFillPath(k);
                Store& store = target(key);
                const paint::CanvasFillPaint fill = paint::decodeCanvasFillPaint(k.paint);
                paint::PathBuilder builder = paint::decodeCanvasPath(k.path);
                const paint::PathPattern* pattern = nullptr;
                // The opacity for a pattern sits at index 2 of a fill's paint array, but at index
                // 1 for a stroke and index 8 for text.
                if (!patternOf(k.pattern, k.paint[2], pattern)) {
                    return false;
                }
                // The filter is not an argument of the paint call; it applies through this object,
                // which must therefore be a named local that lives until the call returns.
                const paint::PathFilterScope scope(filterOf(k.filter));
                return paint::paintCanvasFillPath(store.image, store.clips, k.clip, k.paint, builder, fill.rule,
                                                  fill.color, fill.gradient, fill.shadowOffsetX, fill.shadowOffsetY,
                                                  fill.composite, fill.shadowColor, pattern);
            } else if constexpr (std::is_same_v<K, StrokePath>) {
                validateStrokePath(k);
                Store& store = target(key);
                const paint::CanvasStrokePaint stroke = paint::decodeCanvasStrokePaint(k.paint, dashBlock(k));
                paint::PathBuilder builder = paint::decodeCanvasPath(k.path);
                const paint::PathPattern* pattern = nullptr;
                if (!patternOf(k.pattern, k.paint[1], pattern)) {
                    return false;
                }
                const paint::PathFilterScope scope(filterOf(k.filter));
                return paint::paintCanvasStrokePath(store.image, store.clips, k.clip, k.paint, builder, stroke.style,
                                                    stroke.transform.transform, stroke.transform.inverse,
                                                    stroke.transform.maxScale, stroke.color, stroke.gradient,
                                                    stroke.shadowOffsetX, stroke.shadowOffsetY, stroke.composite,
                                                    stroke.shadowColor, pattern);
            } else if constexpr (std::is_same_v<K, DrawCanvasScaled>) {
                validateImagePaint(k.paint);
                Store& store = target(key);
                const paint::PathFilterScope scope(filterOf(k.filter));
                return paint::paintCanvasDrawScaled(store.image, store.clips, source(k.source), k.clip, k.paint);
            } else if constexpr (std::is_same_v<K, DrawImageScaled>) {
                validateImagePaint(k.paint);
                // Checked ahead of the target, so a command lacking both pixels and a canvas
                // reports the missing pixels.
                const auto& image = imageOf(k.imageRef);
                Store& store = target(key);
                const paint::PathFilterScope scope(filterOf(k.filter));
                return paint::paintCanvasDrawImageScaled(store.image, store.clips, image, k.clip, k.paint);
            } else {
                static_assert(std::is_same_v<K, Text>);
                validateText(k);
                Store& store = target(key);
                const auto& p = k.paint;
                const std::optional<paint::PathGradient> gradient = paint::canvasGradientPaint(p, 19, p[8]);
                paint::PathRasterColor colour = paint::canvasPathColor(p[7], p[8]);
                if (gradient) {
                    // With a gradient the solid colour carries only the opacity: p[8] = 0.5 gives
                    // 127.5, which llround takes away from zero to 128.
                    colour = paint::PathRasterColor{0, 0, 0, static_cast<std::uint8_t>(std::llround(255.0 * p[8]))};
                }
                const paint::PathRasterColor shadow = paint::canvasPathColor(p[10], p[8]);
                const paint::PathCompositeOp composite = paint::canvasCompositeOp(p[9]);
                const paint::PathPattern* pattern = nullptr;
                if (!patternOf(k.pattern, p[8], pattern)) {
                    return false;
                }
                const paint::PathFilterScope scope(filterOf(k.filter));
                return paint::paintCanvasText(store.image, k.result, k.run, k.clip, k.paint, colour, gradient,
                                              composite, shadow, pattern);
            }
        },
        op.kind);
    lastWrote_ = wrote;
}

ReadResult CpuReplayer::read(std::uint64_t client, std::uint64_t canvas, Rect rect) {
    Store& store = target(Key{client, canvas});
    ReadResult result;
    result.width = rect.width;
    result.height = rect.height;
    // The first factor is widened so that the product is formed in size_t; a 2 by 3 rectangle
    // gives 24 bytes. They start at zero, which is what remains wherever the raster read writes
    // nothing.
    result.rgba.assign(std::size_t(rect.width) * rect.height * 4, 0);
    paint::readCanvasRasterImageData(store.image, rect.x, rect.y, rect.width, rect.height, result.rgba);
    return result;
}

// Copies the full raster, so later drawing does not show in a snapshot already handed out.
std::shared_ptr<const DecodedImage> CpuReplayer::snapshot(std::uint64_t client, std::uint64_t canvas) {
    return std::make_shared<const DecodedImage>(target(Key{client, canvas}).image);
}

bool CpuReplayer::refreshSnapshot(std::uint64_t client, std::uint64_t canvas, DecodedImage& image,
                                  std::optional<TexelRect> changed) {
    const DecodedImage& raster = target(Key{client, canvas}).image;
    const bool sameShape = image.width == raster.width && image.height == raster.height &&
                           image.format == raster.format && image.pixels.size() == raster.pixels.size();
    // The sums are 64-bit because x = 4294967295 with width 2 would wrap to 1 in 32 bits and pass.
    // On a raster 100 wide, x = 90 with width 20 reaches 110, so the whole picture is copied
    // instead. The same happens when no rectangle is given.
    const bool inside = changed && std::uint64_t{changed->x} + changed->width <= raster.width &&
                        std::uint64_t{changed->y} + changed->height <= raster.height;
    if (!sameShape || !inside) {
        // Copy-assigning keeps the picture's allocation when it is large enough.
        image = raster;
        return true;
    }
    if (changed->width != 0 && changed->height != 0) {
        (void)paint::copyTexelRect(image, raster, changed->x, changed->y, changed->width, changed->height);
    }
    // Set even when the rectangle is empty, so the refreshed picture carries the raster's current
    // revision and flags just as a new snapshot would.
    image.premultipliedAlpha = raster.premultipliedAlpha;
    image.srgb = raster.srgb;
    image.opaque = raster.opaque;
    image.revision = raster.revision;
    return true;
}

// Releasing a canvas that has no store does nothing.
void CpuReplayer::release(std::uint64_t client, std::uint64_t canvas) { stores_.erase(Key{client, canvas}); }

// Walks the stores of all clients, as the map is keyed by the pair and has no index by client.
void CpuReplayer::releaseClient(std::uint64_t client) {
    std::erase_if(stores_, [client](const auto& entry) { return entry.first.client == client; });
}

// A null image still leaves a store behind, empty and 0 by 0, so later commands find the canvas
// instead of throwing.
void CpuReplayer::seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) {
    Store& store = create(Key{client, canvas});
    if (!image) {
        emptyRaster(store.image);
        return;
    }
    // The raster gets its own copy of the pixels, because later commands draw into it while the
    // given image is shared and read-only. Its revision is taken over too, so the canvas counts on
    // from the image's number.
    store.image.pixels.assign(image->pixels.begin(), image->pixels.end());
    store.image.width = image->width;
    store.image.height = image->height;
    store.image.format = image->format;
    store.image.srgb = image->srgb;
    store.image.opaque = image->opaque;
    store.image.premultipliedAlpha = image->premultipliedAlpha;
    store.image.revision = image->revision;
}

} // namespace tovarin::canvas_cmd
