/*
 * Replays a stream of numeric drawing records onto a raster, or hands the same drawing to a
 * translation object that takes it instead of pixels. The reader decodes one record at a time and
 * holds the current transform; path records build up a path, a text record replaces it, and a
 * paint record fills or strokes whichever is current. Layers form a stack of rasters as large as
 * the image: painting goes to the top one, and a pop composites it onto the one beneath. The
 * image, its open layers, the text cache and the blur's working memory are charged to one byte
 * budget, checked before a layer is allocated.
 */
#include "Canvas2d/SvgReplay.h"

#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/SvgCommandStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace tovarin::dom_core::detail {

namespace {

// In raster pixels. Fills flatten after the transform and use it as it stands; strokes flatten in
// user space and first divide it by the transform's scale.
constexpr double kFillTolerance = 0.25;

// Shared by a raster that does not fit the budget and by layers nested too deep, so a caller sees
// the same message for both.
[[noreturn]] void scratchBudgetExceeded() { throw std::runtime_error("svg-scratch-budget"); }

// Transparent black, as a canvas raster of the same extent is made.
DecodedImage makeLayer(std::uint32_t width, std::uint32_t height) {
    DecodedImage layer;
    resizeCanvasRaster(layer, width, height);
    return layer;
}

// Rounds half away from zero; every value here is at least 0.
std::uint8_t roundByte(double v) { return v >= 255.0 ? 255 : static_cast<std::uint8_t>(static_cast<int>(v + 0.5)); }

// Straight-alpha source-over of the whole layer with an extra alpha, in doubles. A transparent
// layer pixel leaves the destination as the formula would (unless the destination is transparent
// too, which the formula turns into transparent black), and an opaque one under alpha 1 replaces
// it; both are taken without the arithmetic.
void compositeLayer(DecodedImage& destination, const DecodedImage& layer, double alpha) {
    // Both rasters must have the same extent, since one index walks the two buffers. Example: a
    // layer value of 200 at alpha 255, composited with alpha 0.5 over an opaque 100, gives sa 0.5
    // and oa 1, hence 100 * 0.5 + 200 * 0.5 = 150, still opaque.
    bool changed = false;
    const std::size_t count = std::size_t(layer.width) * layer.height;
    const std::uint8_t* s = reinterpret_cast<const std::uint8_t*>(layer.pixels.data());
    std::uint8_t* d = reinterpret_cast<std::uint8_t*>(destination.pixels.data());
    for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
        std::uint8_t out[4];
        const double sa = double(s[3]) / 255.0 * alpha;
        if (sa == 0.0) {
            if (d[3] != 0)
                continue;
            out[0] = out[1] = out[2] = out[3] = 0;
        } else if (sa == 1.0) {
            out[0] = s[0];
            out[1] = s[1];
            out[2] = s[2];
            out[3] = 255;
        } else {
            // With alpha between 0 and 1, sa is above 0 here, so oa is too and the division below
            // has a nonzero divisor even over a transparent destination.
            const double da = double(d[3]) / 255.0;
            const double oa = (1.0 - sa) * da + sa;
            for (int c = 0; c < 3; ++c)
                out[c] = roundByte((double(d[c]) * da * (1.0 - sa) + double(s[c]) * sa) / oa);
            out[3] = roundByte(oa * 255.0);
        }
        // Comparing before writing keeps the revision unchanged when the layer alters no byte, and
        // raises it by one however many pixels differ.
        if (d[0] != out[0] || d[1] != out[1] || d[2] != out[2] || d[3] != out[3]) {
            d[0] = out[0];
            d[1] = out[1];
            d[2] = out[2];
            d[3] = out[3];
            changed = true;
        }
    }
    if (changed)
        ++destination.revision;
}

// Tests the scale and the determinant separately, because a transform can flatten one axis and
// keep a good scale: a = 2, d = 0, b = c = 0 has scale 2 but determinant 0. The negated comparison
// also catches a NaN scale.
bool singular(const PathTransform& t, double scale) {
    const double det = t.a * t.d - t.b * t.c;
    return !(scale > 0.0) || !std::isfinite(scale) || det == 0.0 || !std::isfinite(det);
}

// An image record: the picture (with its one-pixel border of edge pixels) mapped onto its
// destination rectangle (user space), drawn where that meets its clip rectangle, smoothed, at the
// record's opacity.
void paintSvgImage(DecodedImage& into, const DecodedImage& picture, const PathTransform& transform,
                   const std::array<double, 10>& o) {
    // Operands 1 to 4 are the destination rectangle, 5 to 8 the clip rectangle and 9 the opacity;
    // operand 0, the image index, is resolved by the caller. A picture no more than 2 pixels wide
    // or high is all border, and a size of exactly 2 would divide by zero below.
    const double dx = o[1], dy = o[2], dw = o[3], dh = o[4];
    const double left = std::max(dx, o[5]), top = std::max(dy, o[6]);
    const double right = std::min(dx + dw, o[5] + o[7]), bottom = std::min(dy + dh, o[6] + o[8]);
    if (!(right > left && bottom > top) || picture.width <= 2 || picture.height <= 2 || o[9] <= 0.0)
        return;
    // The scale leaves out the border, and the offset moves it outside the destination. A 12 pixel
    // wide picture drawn 50 wide has sx = 50 / 10 = 5 and starts at dx - 5, so picture x 1 lands
    // on dx and x 11 on dx + 50. Smoothing at the edge can then blend with a border pixel instead
    // of nothing.
    const double sx = dw / (picture.width - 2), sy = dh / (picture.height - 2);
    const PathTransform placed =
        composePathTransforms(transform, PathTransform{sx, 0.0, 0.0, sy, dx - sx, dy - sy});
    const double det = placed.a * placed.d - placed.b * placed.c;
    if (det == 0.0 || !std::isfinite(det))
        return;
    PathPattern pattern;
    pattern.image = &picture;
    // The pattern is looked up from raster pixels back to picture pixels, hence the inverse of the
    // placement; the determinant was checked above because it divides each term.
    pattern.inverse = PathTransform{placed.d / det,
                                    -placed.b / det,
                                    -placed.c / det,
                                    placed.a / det,
                                    (placed.c * placed.f - placed.d * placed.e) / det,
                                    (placed.b * placed.e - placed.a * placed.f) / det};
    pattern.repeatX = false;
    pattern.repeatY = false;
    pattern.opacity = o[9];
    // The filled shape is the clipped rectangle, while the pattern stays anchored to the full
    // destination. Clipping therefore crops the picture and does not rescale it.
    PathBuilder rect;
    rect.moveTo(left, top);
    rect.lineTo(right, top);
    rect.lineTo(right, bottom);
    rect.lineTo(left, bottom);
    rect.closePath();
    const std::vector<PathPolyline> polylines = rect.flatten(transform, kFillTolerance);
    fillPathPattern(into, polylines, PathFillRule::NonZero, pattern, PathCompositeOp::SourceOver, {});
}

} // namespace

// With a translation set, no pixel of the image is written, but its extent still sets the size
// charged per layer. If an error is thrown midway, what was already painted on the image stays and
// the open layers are dropped.
void replaySvgCommandStream(DecodedImage& image, std::span<const double> commands,
                            unsigned long scratchBudget, const SvgTextRasterFunction& textRaster,
                            SvgTextRasterCache* textCache, SvgReplayTranslation* translation,
                            std::span<const DecodedImage* const> images) {
    const std::uint64_t rasterBytes = std::uint64_t(image.width) * image.height * 4;
    const std::uint64_t budget = scratchBudget;
    if (budget < rasterBytes)
        scratchBudgetExceeded();
    // Cached text shares the budget with the rasters, so it is cut to what the base raster leaves.
    // The check above must come first, or this unsigned subtraction would wrap.
    if (textCache)
        textCache->trim(budget - rasterBytes);
    if (commands.empty())
        return;

    SvgCommandReader reader(commands);
    PathBuilder path;
    std::optional<SvgTextGeometry> text;
    std::vector<DecodedImage> layers;
    if (!translation)
        layers.reserve(kSvgMaxOpenLayers);
    // Counted apart from the layers vector, which stays empty while translating; the budget sums
    // need the depth in both modes.
    std::size_t openLayers = 0;

    // Evaluated afresh at each use, as pushes and pops change the answer.
    auto target = [&]() -> DecodedImage& { return layers.empty() ? image : layers.back(); };
    auto paint = [&](const SvgCommandRecord& record, PathFillRule rule) {
        const PathGradient* gradient = record.gradient ? &*record.gradient : nullptr;
        const PathStrokeStyle* stroke = record.stroke ? &*record.stroke : nullptr;
        if (translation) {
            // Raises the same error as the raster path below, so a bad stroke transform fails
            // alike in both modes. Text is exempt in both.
            if (stroke && !text) {
                const PathTransform& t = reader.transform();
                if (singular(t, pathTransformMaxScale(t)))
                    throw std::runtime_error("SVG stroke transform is singular");
            }
            const PathRasterColor color = gradient ? PathRasterColor{0, 0, 0, 255} : record.color;
            translation->paint(path, text ? &*text : nullptr, reader.transform(), stroke ? PathFillRule::NonZero : rule,
                               color, gradient, stroke, budget - (openLayers + 1) * rasterBytes);
            return;
        }
        DecodedImage& into = target();
        if (text) {
            const std::uint64_t used = (layers.size() + 1) * rasterBytes;
            const PathRasterColor color = gradient ? PathRasterColor{0, 0, 0, 255} : record.color;
            paintSvgText(into, *text, reader.transform(), textRaster, color, gradient, stroke, budget - used,
                         textCache);
            return;
        }
        const PathTransform& transform = reader.transform();
        std::vector<PathPolyline> polylines;
        double coverage = 1.0; // below 1 for a hairline drawn a pixel wide
        if (stroke) {
            // The outline is built in user space and transformed afterwards, so an uneven scale
            // also distorts the pen. Dividing the tolerance by the scale keeps the error near a
            // quarter pixel on the raster: at scale 4 it is 0.0625 user units.
            const double scale = pathTransformMaxScale(transform);
            if (singular(transform, scale))
                throw std::runtime_error("SVG stroke transform is singular");
            const double tolerance = kFillTolerance / scale;
            const std::vector<PathPolyline> user = path.flatten(PathTransform{}, tolerance);
            PathStrokeStyle outlined = *stroke;
            coverage = widenHairlineStroke(outlined, scale);
            const std::vector<PathPolyline> outline = strokePathOutline(user, outlined, tolerance, true);
            polylines = transformPathPolylines(outline, transform);
            // A stroke outline may overlap itself, and even-odd would leave holes there, so the
            // record's own rule is dropped.
            rule = PathFillRule::NonZero;
        } else {
            polylines = path.flatten(transform, kFillTolerance);
        }
        if (gradient) {
            PathGradient faint = *gradient;
            faint.opacity *= coverage;
            fillPathGradient(into, polylines, rule, faint, PathCompositeOp::SourceOver, {});
        } else {
            // Hairline coverage is carried by alpha: 255 at coverage 0.5 becomes 128. Fills keep
            // coverage 1 and so their exact alpha.
            PathRasterColor color = record.color;
            color.a = std::uint8_t(std::lround(color.a * coverage));
            fillPath(into, polylines, rule, color, PathCompositeOp::SourceOver, {});
        }
    };

    while (!reader.atEnd()) {
        SvgCommandRecord record;
        try {
            record = reader.next();
        } catch (const std::runtime_error& error) {
            // The error is recognised by its exact text, so this string must match the reader's
            // message. Other errors pass through untouched.
            if (translation && std::string_view(error.what()) == "SVG command stream opcode is unknown")
                translation->unknownOpcode();
            throw;
        }
        const auto& o = record.operands;
        switch (record.opcode) {
        case SvgOpcode::Transform:
            break; // the reader keeps the current transform
        // Text stays current until this record or another text record, and paint prefers it over
        // the path. Painting clears neither, so a fill and a stroke can follow one another on the
        // same shape.
        case SvgOpcode::Begin:
            text.reset();
            path.clear();
            break;
        case SvgOpcode::Move:
            path.moveTo(o[0], o[1]);
            break;
        case SvgOpcode::Line:
            path.lineTo(o[0], o[1]);
            break;
        case SvgOpcode::Cubic:
            path.cubicTo(o[0], o[1], o[2], o[3], o[4], o[5]);
            break;
        case SvgOpcode::Quad:
            path.quadraticTo(o[0], o[1], o[2], o[3]);
            break;
        case SvgOpcode::ArcEndpoint:
            path.arcEndpoint(o[0], o[1], o[2], o[3] != 0.0, o[4] != 0.0, o[5], o[6]);
            break;
        case SvgOpcode::ArcCenter:
            path.arcCenter(o[0], o[1], o[2], o[3], o[4], o[5] != 0.0);
            break;
        case SvgOpcode::Close:
            path.closePath();
            break;
        case SvgOpcode::Fill:
        case SvgOpcode::Stroke:
        case SvgOpcode::FillGradient:
        case SvgOpcode::StrokeGradient:
            paint(record, record.rule);
            break;
        case SvgOpcode::PushLayer: {
            const std::size_t open = openLayers;
            if (open + 1 > kSvgMaxOpenLayers) {
                if (translation)
                    translation->layerDepthExceeded();
                scratchBudgetExceeded();
            }
            // Counts the base raster, the open layers and the new one; dividing avoids overflow in
            // the product. With a budget of 10,000,000 and 2,000,000 per raster, the fourth layer
            // passes (10,000,000 / 5) and the fifth fails (10,000,000 / 6).
            if (budget / (open + 2) < rasterBytes)
                scratchBudgetExceeded();
            if (textCache)
                textCache->trim(budget - (open + 2) * rasterBytes);
            if (translation)
                translation->pushLayer();
            else
                layers.push_back(makeLayer(image.width, image.height));
            ++openLayers;
            break;
        }
        case SvgOpcode::PopLayer: {
            --openLayers;
            if (translation) {
                translation->popLayer(record.alpha);
                break;
            }
            // Moved out before the pop, so that target() below names the layer underneath, or the
            // image itself.
            DecodedImage layer = std::move(layers.back());
            layers.pop_back();
            compositeLayer(target(), layer, record.alpha);
            break;
        }
        // The 6 below is the base raster, the layer being popped and four more for the float
        // plane; openLayers has already dropped to the layers that remain.
        case SvgOpcode::PopBlurredLayer: {
            --openLayers;
            // Must not return: the layers vector is empty while translating, and the code below
            // takes its last element.
            if (translation)
                translation->unknownOpcode(); // the canvas commands have no layer filter: drawn on the CPU
            // The blur works on a float plane of four times the layer's bytes beside the open layers.
            if (budget / (openLayers + 6) < rasterBytes)
                scratchBudgetExceeded();
            DecodedImage layer = std::move(layers.back());
            layers.pop_back();
            const PathFilterStep blur{PathFilterKind::Blur, {record.deviation, 0.0, 0.0, 0.0}};
            applyPathFilter(layer, std::span<const PathFilterStep>(&blur, 1));
            compositeLayer(target(), layer, record.alpha);
            break;
        }
        case SvgOpcode::Image: {
            if (translation)
                translation->unknownOpcode(); // the canvas commands cannot name the owner's images
            const auto index = static_cast<std::size_t>(o[0]);
            // An index past the end and a null entry are rejected alike, so an owner may leave
            // gaps in the list.
            if (index >= images.size() || images[index] == nullptr)
                throw std::runtime_error("SVG image record names no image");
            paintSvgImage(target(), *images[index], reader.transform(), o);
            break;
        }
        case SvgOpcode::Dash:
            break; // pending in the reader until a stroke takes it
        case SvgOpcode::Text:
            text = std::move(*record.text);
            path.clear();
            break;
        }
    }
    // Not reached for an empty stream, which returned before the reader was made.
    reader.finish();
}

void renderSvgCommandStream(DecodedImage& image, std::span<const double> commands,
                            unsigned long scratchBudget, const SvgTextRasterFunction& textRaster,
                            SvgTextRasterCache* textCache, std::span<const DecodedImage* const> images) {
    replaySvgCommandStream(image, commands, scratchBudget, textRaster, textCache, nullptr, images);
}

std::vector<std::uint8_t> renderSvgCommandStreamForTest(std::span<const double> commands, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const SvgTextRasterFunction& textRaster) {
    // Starts from transparent pixels and returns a copy of them, four bytes per pixel with alpha
    // last. No cache is passed, so one call's text cannot affect the next through it.
    DecodedImage image = makeLayer(width, height);
    renderSvgCommandStream(image, commands, kSvgDefaultScratchBudget, textRaster, nullptr);
    const auto* texels = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
    return {texels, texels + image.pixels.size()};
}

} // namespace tovarin::dom_core::detail
