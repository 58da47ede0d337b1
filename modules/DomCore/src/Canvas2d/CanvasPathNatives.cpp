// fill() and stroke() of the 2D context: the finished device-space path, the clip stream and one
// paint block are checked and decoded once on the realm thread, then recorded for the GPU canvas
// client or queued as a CPU paint of the canvas raster.
#include "Canvas2d/CanvasCapture.h"
#include "Canvas2d/CanvasDrawNatives.h"
#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

// Bytes a queued path paint holds: 8 per number of the path, clip and paint arrays.
std::uint64_t pathPaintBytes(std::span<const double> path, std::span<const double> clip,
                             std::span<const double> paint) {
    return 8 * (std::uint64_t(path.size()) + clip.size() + paint.size());
}

// The path stream up to its end (or a region end, which only clip streams carry).
PathBuilder decodePathStream(std::span<const double> path) {
    PathBuilder builder;
    std::size_t cursor = 0;
    decodeCanvasPathVerbs(builder, path, cursor);
    return builder;
}

// The arguments both path paints begin with, in the order they are checked.
struct PathCall {
    std::uint64_t identity = 0;
    std::span<const double> path;
    std::span<const double> clip;
    std::span<const double> paint;
};

PathCall pathCall(const CallFrame& frame, std::size_t paintArity) {
    PathCall call;
    call.identity = canvasIdentityArgument(frame, 0);
    call.path = canvasDoubleArray(frame, 1, "Canvas path");
    call.clip = canvasDoubleArray(frame, 2, "Canvas clip");
    call.paint = canvasPaintArray(frame, 3, paintArity, true, false);
    return call;
}

// The frame both path paints share once the arguments are read. A closed realm draws nothing.
// Under the mutex: the record and its clip, the paint (`decode`) and the path, in that order; the
// clip cache travels with the paint and a failed canvas comes back to the CPU first. A GPU-bound
// canvas takes the arrays as received (`finishOp` adds what the paint adds); otherwise the decoded
// path moves into the CPU paint (`paint`), which holds copies of the clip and paint arrays.
template <typename Decode, typename FinishOp, typename Paint>
NativeValue paintPath(const std::weak_ptr<RealmControl>& weak, const PathCall& call, CanvasGpuOp::Kind kind,
                      Decode decode, FinishOp finishOp, Paint paint) {
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasCallLock lock(control);
    underCanvasErrors([&] {
        CanvasRasterRecord& record = canvasRecord(*control, call.identity);
        validateCanvasClip(record, call.clip);
        auto decoded = decode();
        PathBuilder builder = decodePathStream(call.path);
        std::shared_ptr<CanvasClipCache> clipCache = record.clipCache;
        settleFailedCanvas(*control, call.identity, record);
        if (canvasOnGpu(*control, record)) {
            CanvasGpuOp op;
            op.kind = kind;
            op.canvas = call.identity;
            op.path.assign(call.path.begin(), call.path.end());
            op.clip.assign(call.clip.begin(), call.clip.end());
            op.paint.assign(call.paint.begin(), call.paint.end());
            finishOp(op, decoded);
            recordCanvasOp(*control, op);
            return;
        }
        recordCanvas(
            *control, call.identity, pathPaintBytes(call.path, call.clip, call.paint),
            [clipCache = std::move(clipCache), clip = std::vector<double>(call.clip.begin(), call.clip.end()),
             values = std::vector<double>(call.paint.begin(), call.paint.end()), builder = std::move(builder),
             decoded = std::move(decoded), paint](DecodedImage& raster) mutable {
                return paint(raster, clipCache, clip, values, builder, decoded);
            });
    });
    return {};
}

// A pattern paint's source and block: the image's pixels (a canvas is copied as it is when drawn)
// and how they repeat. Block: repeat x, repeat y, smoothing, quality, then the matrix from the
// image's pixels to the canvas.
constexpr std::size_t CanvasPatternArity = 10;
struct PatternArguments {
    bool present = false;
    std::uint64_t canvas = 0;               // a canvas source
    std::shared_ptr<const DecodedImage> image; // an image source, resolved before the mutex
    PathPattern pattern;
    bool drawable = true; // false for a singular matrix
};

PatternArguments patternArguments(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame,
                                  std::size_t at) {
    PatternArguments out;
    out.present = true;
    const std::span<const double> block = canvasDoubleArray(frame, at + 2, "Canvas pattern");
    const auto flag = [](double v) { return v == 0.0 || v == 1.0; };
    if (block.size() != CanvasPatternArity || !canvasValuesFinite(block) || !flag(block[0]) || !flag(block[1]) ||
        !flag(block[2]) || !(block[3] == 0.0 || block[3] == 1.0 || block[3] == 2.0)) {
        throw NativeError(NativeErrorKind::TypeError, "Invalid Canvas pattern paint");
    }
    out.pattern.repeatX = block[0] == 1.0;
    out.pattern.repeatY = block[1] == 1.0;
    out.pattern.filter = block[2] == 0.0 ? PathSampleFilter::Nearest : PathSampleFilter::Bilinear;
    const double a = block[4], b = block[5], c = block[6], d = block[7], e = block[8], f = block[9];
    const double det = a * d - b * c;
    if (!(std::abs(det) > 0.0) || !std::isfinite(1.0 / det)) {
        out.drawable = false;
    } else {
        out.pattern.inverse = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
    }
    if (frame.argument(at).kind() == ValueKind::Number) {
        out.canvas = canvasIdentityArgument(frame, at);
        return out;
    }
    if (frame.argument(at + 1).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "Image identity must be numeric");
    }
    const double identity = frame.argument(at + 1).number();
    if (!(identity >= 0.0 && identity <= 9007199254740991.0) || std::trunc(identity) != identity) {
        throw NativeError(NativeErrorKind::RangeError, "Image identity is outside the safe integer range");
    }
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (control) {
        const js_runtime::ValueHandle handle = frame.argument(at).root();
        out.image = underCanvasErrors(
            [&] { return canvasDrawableImage(control, handle, static_cast<std::uint64_t>(identity), false); });
    }
    if (!out.image)
        out.drawable = false; // not decoded (yet): nothing to draw
    return out;
}

// Under the mutex: a canvas source's pixels as they are now.
void resolvePatternCanvas(RealmControl& control, PatternArguments& pattern) {
    if (!pattern.present || pattern.image || !pattern.drawable)
        return;
    CanvasRasterRecord& from = canvasRecord(control, pattern.canvas);
    if (!from.raster) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
    }
    settleFailedCanvas(control, pattern.canvas, from);
    if (canvasOnGpu(control, canvasRecord(control, pattern.canvas))) {
        pattern.image = control.canvas.gpu->snapshotForDemotion(pattern.canvas);
        if (!pattern.image) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
        }
    } else {
        pattern.image = std::make_shared<const DecodedImage>(*canvasRasterOf(control, pattern.canvas));
    }
}

template <typename Paint> struct Patterned {
    Paint paint;
    PatternArguments pattern;
    // The pattern to draw with under the global alpha, or null for the paint's own colour or
    // gradient.
    const PathPattern* use(double alpha) {
        if (!pattern.present)
            return nullptr;
        pattern.pattern.image = pattern.image.get();
        pattern.pattern.opacity = alpha;
        return &pattern.pattern;
    }
};

} // namespace

NativeValue canvasFillPathNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 4 && frame.size() != 7) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas fill requires an identity, path, clip, and paint block");
    }
    const PathCall call = pathCall(frame, CanvasFillBaseArity);
    PatternArguments pattern = frame.size() == 7 ? patternArguments(weak, frame, 4) : PatternArguments{};
    if (pattern.present && !pattern.drawable)
        return {};
    return paintPath(
        weak, call, CanvasGpuOp::Kind::FillPath,
        [&] {
            Patterned<CanvasFillPaint> decoded{decodeCanvasFillPaint(call.paint), std::move(pattern)};
            if (const std::shared_ptr<RealmControl> control = weak.lock())
                resolvePatternCanvas(*control, decoded.pattern);
            return decoded;
        },
        [](CanvasGpuOp&, const Patterned<CanvasFillPaint>&) {},
        [](DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
           const std::vector<double>& clip, const std::vector<double>& paint, PathBuilder& builder,
           Patterned<CanvasFillPaint>& decoded) {
            const CanvasFillPaint& fill = decoded.paint;
            return paintCanvasFillPath(raster, clipCache, clip, paint, builder, fill.rule, fill.color,
                                       fill.gradient, fill.shadowOffsetX, fill.shadowOffsetY, fill.composite,
                                       fill.shadowColor, decoded.use(paint[CanvasFillAlpha]));
        });
}

NativeValue canvasStrokePathNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // The line dash is checked with the other arguments, before the realm.
    if (frame.size() != 5 && frame.size() != 8) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas stroke requires an identity, path, clip, paint block, and line dash");
    }
    const PathCall call = pathCall(frame, CanvasStrokeBaseArity);
    const std::span<const double> dash = canvasDoubleArray(frame, 4, "Canvas line dash");
    try {
        (void)decodeCanvasLineDash(dash);
    } catch (const std::runtime_error& error) {
        throw NativeError(NativeErrorKind::TypeError, error.what());
    }
    PatternArguments pattern = frame.size() == 8 ? patternArguments(weak, frame, 5) : PatternArguments{};
    if (pattern.present && !pattern.drawable)
        return {};
    // The stroke transform is decoded with the paint: a singular one fails before anything is
    // recorded. The dash is not counted in the queued size.
    return paintPath(
        weak, call, CanvasGpuOp::Kind::StrokePath,
        [&] {
            Patterned<CanvasStrokePaint> decoded{decodeCanvasStrokePaint(call.paint, dash), std::move(pattern)};
            if (const std::shared_ptr<RealmControl> control = weak.lock())
                resolvePatternCanvas(*control, decoded.pattern);
            return decoded;
        },
        [](CanvasGpuOp& op, const Patterned<CanvasStrokePaint>& decoded) {
            op.dashes = decoded.paint.style.dashPattern;
            op.dashOffset = decoded.paint.style.dashOffset;
        },
        [](DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
           const std::vector<double>& clip, const std::vector<double>& paint, PathBuilder& builder,
           Patterned<CanvasStrokePaint>& decoded) {
            const CanvasStrokePaint& stroke = decoded.paint;
            return paintCanvasStrokePath(
                raster, clipCache, clip, paint, builder, stroke.style, stroke.transform.transform,
                stroke.transform.inverse, stroke.transform.maxScale, stroke.color, stroke.gradient,
                stroke.shadowOffsetX, stroke.shadowOffsetY, stroke.composite, stroke.shadowColor,
                decoded.use(paint[CanvasStrokeAlpha]));
        });
}

} // namespace tovarin::dom_core::detail
