/*
 * Turns an SVG command stream into the list of executor ops that draws the same picture.
 * replaySvgCommandStream walks the stream and calls back into Translation, which keeps a stack of
 * target canvases and appends each paint to the one on top. Raster bytes and op payloads share one
 * byte budget, checked as steps are added. Whatever the executor cannot take is thrown as a
 * Fallback, which translateSvgCanvas turns into a returned reason, so a caller gets either the
 * whole list or none of it.
 */
#include "Canvas2d/SvgCanvasTranslation.h"

#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/SvgReplay.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tovarin::dom_core::detail {

namespace {

// Compared before an op is appended: with 65,535 steps in the list one more still fits, and at
// 65,536 the translation gives up.
constexpr std::size_t kStepLimit = 65535;
// Text is first drawn into a scratch raster of the whole canvas, so this bounds the canvas area
// and not the text's. A canvas of 4096 by 2048 just passes.
constexpr std::uint64_t kTextPixelLimit = 8388608;
// Upper bound for the estimate of dashing work that paint makes from the dash count, the cap shape
// and the path length.
constexpr double kDashWorkLimit = 1048576.0;
// Upper bound in raster pixels for the line width after scaling and the longest miter.
constexpr double kPenLimit = 2500000.0;

// Not derived from std::exception, so a handler for standard exceptions between a callback and
// translateSvgCanvas does not catch it.
struct Fallback {
    SvgGpuFallback reason;
};
[[noreturn]] void giveUp(SvgGpuFallback reason) { throw Fallback{reason}; }

// 0xAARRGGBB as the script's canvas front end writes it.
double packedColor(PathRasterColor c) {
    // Opaque red gives 0xFFFF0000, or 4294901760, which a double holds exactly. The channels are
    // widened to unsigned before the shift, since an alpha of 128 or more shifted by 24 would not
    // fit a signed int.
    return double((std::uint32_t(c.a) << 24) | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) |
                  std::uint32_t(c.b));
}

// Extends a paint record with 14 fixed numbers (kind, both circles, the transform, the stop count)
// and then an offset and a color per stop, so two stops add 18. A null gradient adds nothing, and
// the record then stands for a plain color.
void appendGradient(std::vector<double>& record, const PathGradient* gradient) {
    if (!gradient)
        return;
    if (gradient->spread != PathGradientSpread::Pad)
        giveUp(SvgGpuFallback::GradientSpread);
    const bool radial = gradient->kind == PathGradientKind::Radial;
    // Two identical circles define no direction for the gradient to run in, so the store falls
    // back with a reason of its own.
    if (radial && gradient->x0 == gradient->x1 && gradient->y0 == gradient->y1 && gradient->r0 == gradient->r1)
        giveUp(SvgGpuFallback::RadialCircles);
    const PathTransform& t = gradient->transform;
    record.insert(record.end(), {radial ? 2.0 : 1.0, gradient->x0, gradient->y0, gradient->r0, gradient->x1,
                                 gradient->y1, gradient->r1, t.a, t.b, t.c, t.d, t.e, t.f,
                                 double(gradient->stops.size())});
    for (const PathGradientStop& stop : gradient->stops) {
        record.push_back(stop.offset);
        record.push_back(packedColor(stop.color));
    }
}

// Receives the walker's callbacks for one stream and collects the steps. It serves a single
// translation: take moves the list out, and the budget totals only grow.
class Translation final : public SvgReplayTranslation {
public:
    Translation(std::uint64_t canvasId, std::uint32_t width, std::uint32_t height, std::uint64_t byteBudget,
                std::uint64_t firstLayerId, const SvgTextRasterFunction& textRaster, SvgTextRasterCache* textCache)
        : width_(width), height_(height), budget_(byteBudget), nextLayer_(firstLayerId), textRaster_(textRaster),
          textCache_(textCache) {
        stack_.push_back(canvasId);
        // The drawing itself counts 4 bytes a pixel: 100 by 50 takes 20,000 bytes of the budget
        // before any op. The test below compares before it subtracts, because the unsigned
        // difference would wrap when the raster alone is over budget.
        rasterBytes_ = std::uint64_t(width) * height * 4;
        canvas_cmd::Op resize{canvasId, canvas_cmd::Resize{width, height}};
        const std::uint64_t payload = canvas_cmd::payloadBytes(resize);
        if (budget_ < rasterBytes_ || budget_ - rasterBytes_ < payload)
            giveUp(SvgGpuFallback::Budget);
        payload_ = payload;
        steps_.emplace_back(std::move(resize));
    }

    std::vector<SvgCanvasStep> take() { return std::move(steps_); }

    void add(canvas_cmd::OpKind command) {
        canvas_cmd::Op op{stack_.back(), std::move(command)};
        const std::uint64_t payload = canvas_cmd::payloadBytes(op);
        // pushLayer raises rasterBytes_ without a check, so the first comparison must come before
        // the subtraction, which would otherwise wrap to a huge allowance.
        if (rasterBytes_ > budget_ || payload_ + payload > budget_ - rasterBytes_ || steps_.size() > kStepLimit)
            giveUp(SvgGpuFallback::Budget);
        payload_ += payload;
        steps_.emplace_back(std::move(op));
    }

    void pushLayer() override {
        if (nextLayer_ == std::numeric_limits<std::uint64_t>::max())
            giveUp(SvgGpuFallback::Budget);
        const std::uint64_t id = nextLayer_++;
        // Pushed before the Acquire is added, because add addresses the top of the stack and the
        // Acquire must name the new layer.
        stack_.push_back(id);
        // Each layer is one more canvas of the picture's size, 4 bytes a pixel.
        rasterBytes_ += std::uint64_t(width_) * height_ * 4;
        add(canvas_cmd::Acquire{width_, height_});
    }
    [[noreturn]] void layerDepthExceeded() override { giveUp(SvgGpuFallback::LayerDepth); }
    void popLayer(double alpha) override {
        const std::uint64_t layer = stack_.back();
        // Popped before the draw is added, so the layer is composited onto its parent and not onto
        // itself. The layer's bytes stay counted, since its canvas lives on after the group is
        // closed: on a 100 by 50 picture two groups in a row bring the total to 60,000 bytes, just
        // as two nested ones do.
        stack_.pop_back();
        add(canvas_cmd::DrawCanvasScaled{layer, {}, svgCanvasImagePaint(width_, height_, alpha),
                                         std::uint64_t(width_) * height_ * 4});
        // A bare id among the steps is not an op: it tells the caller which layer canvas it has to
        // release later.
        steps_.emplace_back(layer);
    }
    [[noreturn]] void unknownOpcode() override { giveUp(SvgGpuFallback::UnknownOpcode); }

    void paint(const PathBuilder& path, const SvgTextGeometry* text, const PathTransform& transform,
               PathFillRule rule, PathRasterColor color, const PathGradient* gradient, const PathStrokeStyle* stroke,
               std::uint64_t textBudget) override {
        // Only a gradient brings a separate opacity; a plain color carries its own in the alpha
        // channel.
        const double alpha = gradient ? gradient->opacity : 1.0;
        if (text) {
            paintText(*text, transform, color, alpha, gradient, stroke, textBudget);
            return;
        }
        const double scale = pathTransformMaxScale(transform);
        // Must run before the stroke checks, because it also sets length_ and subpaths_ for this
        // path, which the dash estimate reads.
        std::vector<double> verbs = pathVerbs(path, transform);
        if (!stroke) {
            std::vector<double> record{rule == PathFillRule::EvenOdd ? 1.0 : 0.0, packedColor(color), alpha, 0, 0, 0};
            appendGradient(record, gradient);
            canvas_cmd::FillPath fill{std::move(verbs), {}, std::move(record)};
            // Validated before add, so a path that is refused is neither counted nor appended.
            canvas_cmd::validateFillPath(fill);
            add(std::move(fill));
            return;
        }
        const double w = stroke->lineWidth;
        if (w > 0.0 && std::isfinite(w) && !stroke->dashPattern.empty()) {
            double sum = 0.0;
            for (const double length : stroke->dashPattern)
                sum += length;
            double count = double(stroke->dashPattern.size());
            // An odd pattern repeats with dashes and gaps swapped, so its full period is twice as
            // long: a single 5 counts as a period of 10 with 2 entries.
            if (stroke->dashPattern.size() % 2 == 1) {
                sum *= 2.0;
                count *= 2.0;
            }
            if (sum > 0.0 && std::isfinite(sum)) {
                // Weight of one dash entry by cap shape. For round caps it grows with the pen's
                // size on the raster: a pen 4 pixels wide gives 24 * 2 + 4 = 52, and the inner
                // term stops at 65,536.
                double caps = 4.0;
                if (stroke->lineCap == PathLineCap::Square)
                    caps = 12.0;
                else if (stroke->lineCap == PathLineCap::Round)
                    caps = std::min(std::ceil(std::sqrt(scale * w) * 8.0 + 8.0), 65536.0) * 2.0 + 4.0;
                // A butt-capped path of length 1,000 in one subpath, dashed with a period of 10
                // and 2 entries, gives 4 * 2 * (2 + 100) * 0.5 = 408. Tiny dashes on a long path
                // drive the figure up and are left to the CPU.
                if (caps * count * (2.0 * double(subpaths_) + length_ / sum) * 0.5 > kDashWorkLimit)
                    giveUp(SvgGpuFallback::Budget);
            }
        }
        // Tested before the pen limit, which an infinite miter would also exceed and which would
        // then report Budget as the reason.
        if (std::isinf(stroke->miterLimit))
            giveUp(SvgGpuFallback::MiterLimit);
        // A miter limit of 4, a scale of 2 and a width of 10 give 80 pixels. A miter limit below 1
        // counts as 1, so the plain line width is always covered.
        if (std::max(stroke->miterLimit, 1.0) * scale * w > kPenLimit)
            giveUp(SvgGpuFallback::Budget);
        const double cap = stroke->lineCap == PathLineCap::Round ? 1.0 : stroke->lineCap == PathLineCap::Square ? 2.0 : 0.0;
        const double join = stroke->lineJoin == PathLineJoin::Round ? 1.0 : 0.0;
        // The points are already in raster pixels, but width, dashes and offset are still in user
        // units, so the record carries the transform as well. A fill has no such lengths and goes
        // without it.
        std::vector<double> record{packedColor(color), alpha,       0,           0,           0,
                                   w,                  cap,         join,        stroke->miterLimit,
                                   transform.a,        transform.b, transform.c, transform.d, transform.e,
                                   transform.f};
        appendGradient(record, gradient);
        std::vector<double> dash = stroke->dashPattern;
        double offset = stroke->dashOffset;
        double total = 0.0;
        for (const double length : dash)
            total += length;
        if (dash.size() % 2 == 1)
            total *= 2.0;
        // An empty pattern, or one whose sum is zero or not finite, becomes a solid line with no
        // offset. The sum is tested after doubling, because doubling can itself overflow to
        // infinity.
        if (dash.empty() || total == 0.0 || !std::isfinite(total)) {
            dash.clear();
            offset = 0.0;
        }
        canvas_cmd::StrokePath line{std::move(verbs), {}, std::move(record), std::move(dash), offset};
        canvas_cmd::validateStrokePath(line);
        add(std::move(line));
    }

private:
    // The path as canvas path verbs in raster pixels, measuring its user-space length and subpaths.
    std::vector<double> pathVerbs(const PathBuilder& path, const PathTransform& transform) {
        std::vector<double> verbs;
        length_ = 0.0;
        subpaths_ = 0;
        // The budget expressed in 8-byte numbers, so an oversized path is given up while it is
        // being built and not after the whole vector has been allocated.
        const std::uint64_t limit = budget_ / 8;
        PathPoint current;
        PathPoint start;
        const auto emit = [&](double verb, std::initializer_list<PathPoint> points) {
            // A verb costs one number plus two per point, so a cubic takes 7.
            if (verbs.size() + 1 + 2 * points.size() > limit)
                giveUp(SvgGpuFallback::Budget);
            verbs.push_back(verb);
            for (const PathPoint& p : points) {
                const PathPoint q = transform.apply(p);
                // The exception's text contains the word budget, which translateSvgCanvas looks
                // for: such a path ends as a Budget fallback and not as an error to the caller.
                if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::abs(q.x) > PathCoordinateBudget ||
                    std::abs(q.y) > PathCoordinateBudget)
                    throw std::invalid_argument("SVG path coordinates exceed the raster budget");
                verbs.push_back(q.x);
                verbs.push_back(q.y);
            }
        };
        const auto distance = [](PathPoint a, PathPoint b) { return std::hypot(b.x - a.x, b.y - a.y); };
        const auto cubic = [&](PathPoint c1, PathPoint c2, PathPoint end) {
            emit(7, {c1, c2, end});
            // The length is measured along the control points. That is never shorter than the
            // curve, so the dash estimate errs towards too much work.
            length_ += distance(current, c1) + distance(c1, c2) + distance(c2, end);
            current = end;
        };
        for (const PathCommand& command : path.commands) {
            switch (command.kind) {
            case PathCommandKind::MoveTo:
                emit(1, {command.points[0]});
                ++subpaths_;
                // The jump to the new point is not drawn and adds no length; start is kept for a
                // later Close.
                start = current = command.points[0];
                break;
            case PathCommandKind::LineTo:
                emit(2, {command.points[0]});
                length_ += distance(current, command.points[0]);
                current = command.points[0];
                break;
            case PathCommandKind::CubicTo:
                // A curve that was recorded as quadratic is sent as one, with its single control
                // point, instead of as the cubic form.
                if (command.quadraticControl) {
                    const PathPoint c = *command.quadraticControl;
                    emit(6, {c, command.points[2]});
                    length_ += distance(current, c) + distance(c, command.points[2]);
                    current = command.points[2];
                } else {
                    cubic(command.points[0], command.points[1], command.points[2]);
                }
                break;
            case PathCommandKind::Arc: {
                const PathPoint centre = command.points[0];
                const double rx = command.points[1].x;
                const double ry = command.points[1].y;
                const double sweep = command.sweepAngle;
                // One cubic per quarter turn or part of one: a sweep of 270 degrees gives 3 pieces
                // and a sweep of zero gives none.
                const int n = int(std::ceil(std::abs(sweep) / (M_PI / 2.0)));
                const double cosR = std::cos(command.rotation);
                const double sinR = std::sin(command.rotation);
                const auto at = [&](double u, double v) {
                    return PathPoint{centre.x + cosR * rx * u - sinR * ry * v, centre.y + sinR * rx * u + cosR * ry * v};
                };
                for (int i = 1; i <= n; ++i) {
                    const double t0 = command.startAngle + double(i - 1) * sweep / n;
                    const double t1 = command.startAngle + double(i) * sweep / n;
                    // Control arm length for a circular piece on the unit circle; a full quarter
                    // turn gives about 0.5523. The sign follows the sweep, so the same formula
                    // serves both directions.
                    const double k = 4.0 / 3.0 * std::tan((t1 - t0) / 4.0);
                    const PathPoint c1 = at(std::cos(t0) - k * std::sin(t0), std::sin(t0) + k * std::cos(t0));
                    const PathPoint c2 = at(std::cos(t1) + k * std::sin(t1), std::sin(t1) - k * std::cos(t1));
                    // The last piece ends on the stored end point and not on the computed one, so
                    // rounding leaves no gap before the next segment.
                    cubic(c1, c2, i == n ? command.points[2] : at(std::cos(t1), std::sin(t1)));
                }
                break;
            }
            case PathCommandKind::Close:
                emit(3, {});
                // The closing line is stroked too, so it counts towards the length; what follows
                // without a MoveTo continues from the subpath's start.
                length_ += distance(current, start);
                current = start;
                break;
            }
        }
        return verbs;
    }

    // Sends text as a coverage mask: the glyphs are drawn here on the CPU, and the executor only
    // has to color the mask with the paint record.
    void paintText(const SvgTextGeometry& text, const PathTransform& transform, PathRasterColor color, double alpha,
                   const PathGradient* gradient, const PathStrokeStyle* stroke, std::uint64_t textBudget) {
        std::vector<double> record(CanvasTextArity, 0.0);
        record[CanvasTextColor] = packedColor(color);
        record[CanvasTextAlpha] = alpha;
        record[CanvasTextVersion] = 2.0;
        // Comes before any drawing, so a gradient that cannot be sent gives up without the cost of
        // the scratch raster.
        appendGradient(record, gradient);
        if (std::uint64_t(width_) * height_ > kTextPixelLimit)
            giveUp(SvgGpuFallback::Budget);
        DecodedImage scratch;
        resizeCanvasRaster(scratch, width_, height_);
        // Drawn in opaque white with no gradient, so the alpha left in the scratch is pure
        // coverage. The real color, opacity and gradient travel in the record and would otherwise
        // be applied twice.
        paintSvgText(scratch, text, transform, textRaster_, PathRasterColor{255, 255, 255, 255}, nullptr, stroke,
                     textBudget, textCache_);
        // The ink box.
        std::uint32_t left = width_, top = height_, right = 0, bottom = 0;
        for (std::uint32_t y = 0; y < height_; ++y) {
            for (std::uint32_t x = 0; x < width_; ++x) {
                if (scratch.pixels[(std::size_t(y) * width_ + x) * 4 + 3] != std::byte{0}) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y + 1);
                }
            }
        }
        // Text with no ink, such as spaces or text outside the canvas, adds no op and costs no
        // budget.
        if (right <= left || bottom <= top)
            return;
        canvas_cmd::Text command;
        command.run.width = right - left;
        command.run.height = bottom - top;
        command.run.coverage.reserve(std::size_t(command.run.width) * command.run.height);
        for (std::uint32_t y = top; y < bottom; ++y)
            for (std::uint32_t x = left; x < right; ++x)
                command.run.coverage.push_back(
                    std::to_integer<std::uint8_t>(scratch.pixels[(std::size_t(y) * width_ + x) * 4 + 3]));
        command.result.available = true;
        // The mask was cropped to the ink box, so its top left corner has to go along to put it
        // back in place.
        command.result.originX = std::int32_t(left);
        command.result.originY = std::int32_t(top);
        command.result.run.width = command.run.width;
        command.result.run.height = command.run.height;
        command.paint = std::move(record);
        canvas_cmd::validateText(command);
        add(std::move(command));
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::uint64_t budget_;
    std::uint64_t nextLayer_;
    // A reference, not a copy: the function passed in must outlive the translation.
    const SvgTextRasterFunction& textRaster_;
    SvgTextRasterCache* textCache_;
    std::vector<SvgCanvasStep> steps_;
    // Canvas ids from the drawing at the bottom to the innermost open layer on top; the top one
    // receives the next op.
    std::vector<std::uint64_t> stack_;
    std::uint64_t payload_ = 0;
    std::uint64_t rasterBytes_ = 0;
    // Measurements of the path last passed to pathVerbs, in user units; the next path resets them.
    double length_ = 0.0;
    std::uint64_t subpaths_ = 0;
};

} // namespace

// Image paint for a copy at the origin without scaling: the two matrix diagonals are 1 and the
// entries not set here stay 0. It serves both for compositing a layer, with the group's alpha, and
// for showing the finished drawing.
std::vector<double> svgCanvasImagePaint(std::uint32_t width, std::uint32_t height, double alpha) {
    std::vector<double> paint(CanvasImageArity, 0.0);
    paint[CanvasImageWidth] = width;
    paint[CanvasImageHeight] = height;
    paint[CanvasImageAlpha] = alpha;
    paint[CanvasImageMatrixA] = 1.0;
    paint[CanvasImageMatrixD] = 1.0;
    paint[CanvasImageVersion] = 2.0;
    return paint;
}

SvgCanvasTranslation translateSvgCanvas(std::span<const double> commands, std::uint64_t canvasId, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t byteBudget,
                                        std::uint64_t firstLayerCanvasId, const SvgTextRasterFunction& textRaster,
                                        SvgTextRasterCache* textCache) {
    // Stands outside the try, so an extent that is too large reaches the caller as an exception
    // and not as a fallback. 4096 by 4096 is exactly the largest area allowed.
    if (width > 32767 || height > 32767 || std::uint64_t(width) * height > 16777216)
        throw std::length_error("Canvas 2D backing store exceeds the supported extent");
    try {
        Translation translation(canvasId, width, height, byteBudget, firstLayerCanvasId, textRaster, textCache);
        DecodedImage extent; // no pixels: the walker only reads the extent
        extent.width = width;
        extent.height = height;
        // The same walker draws on the CPU when it is given no translation, as recoverSvgCanvas
        // does, so both routes read the stream alike.
        replaySvgCommandStream(extent, commands, static_cast<unsigned long>(byteBudget), textRaster, textCache,
                               &translation);
        return translation.take();
    } catch (const Fallback& fallback) {
        return fallback.reason;
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so this clause has to come before the general one,
        // where its text would decide the outcome.
        return SvgGpuFallback::Budget;
    } catch (const std::exception& error) {
        // Limits met in the walker or in a validator show only in the message text, so rewording
        // such a message can turn a fallback into an error. Other exceptions go on to the caller.
        if (std::string_view(error.what()).find("budget") != std::string_view::npos)
            return SvgGpuFallback::Budget;
        throw;
    }
}

} // namespace tovarin::dom_core::detail
