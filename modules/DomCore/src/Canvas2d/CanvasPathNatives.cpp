// fill() and stroke() of the 2D context: the finished device-space path, the clip stream and one
// paint block are checked and decoded once on the realm thread, then recorded for the GPU canvas
// client or queued as a CPU paint of the canvas raster.
#include "Canvas2d/CanvasDrawNatives.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/NativeError.h"

#include <mutex>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;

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

std::shared_ptr<RealmControl> guardedControl(const std::shared_ptr<RealmControl>& control) {
    return control->canvas.gpu ? control : nullptr;
}

} // namespace

NativeValue canvasFillPathNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1 to 3. Arity, identity, the two streams and the paint block.
    if (frame.size() != 4) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas fill requires an identity, path, clip, and paint block");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::span<const double> path = canvasDoubleArray(frame, 1, "Canvas path");
    const std::span<const double> clip = canvasDoubleArray(frame, 2, "Canvas clip");
    const std::span<const double> paint = canvasPaintArray(frame, 3, CanvasFillBaseArity, true, false);
    // 4 to 6. A closed realm draws nothing.
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasDiagnosticFlush diagnostics(guardedControl(control));
    std::lock_guard lock(control->mutex);
    underCanvasErrors([&] {
        // 7 to 13. The record and its clip, the paint and the path, in that order.
        CanvasRasterRecord& record = canvasRecord(*control, identity);
        validateCanvasClip(record, clip);
        CanvasFillPaint fill = decodeCanvasFillPaint(paint);
        PathBuilder builder = decodePathStream(path);
        // 14. The clip cache travels with the paint; a failed canvas comes back to the CPU first.
        std::shared_ptr<CanvasClipCache> clipCache = record.clipCache;
        settleFailedCanvas(*control, identity, record);
        // 15. A GPU-bound canvas takes the arrays as received.
        if (canvasOnGpu(*control, record)) {
            CanvasGpuOp op;
            op.kind = CanvasGpuOp::Kind::FillPath;
            op.canvas = identity;
            op.path.assign(path.begin(), path.end());
            op.clip.assign(clip.begin(), clip.end());
            op.paint.assign(paint.begin(), paint.end());
            recordCanvasOp(*control, op);
            return;
        }
        // 16. Otherwise the decoded path moves into the CPU paint.
        recordCanvas(*control, identity, pathPaintBytes(path, clip, paint),
                     [clipCache = std::move(clipCache), clip = std::vector<double>(clip.begin(), clip.end()),
                      paint = std::vector<double>(paint.begin(), paint.end()), builder = std::move(builder),
                      fill = std::move(fill)](DecodedImage& raster) mutable {
                         return paintCanvasFillPath(raster, clipCache, clip, paint, builder, fill.rule,
                                                    fill.color, fill.gradient, fill.shadowOffsetX,
                                                    fill.shadowOffsetY, fill.composite, fill.shadowColor);
                     });
    });
    return {};
}

NativeValue canvasStrokePathNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1 to 3. Arity, identity, streams, paint and the line dash, which is checked before the realm.
    if (frame.size() != 5) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas stroke requires an identity, path, clip, paint block, and line dash");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::span<const double> path = canvasDoubleArray(frame, 1, "Canvas path");
    const std::span<const double> clip = canvasDoubleArray(frame, 2, "Canvas clip");
    const std::span<const double> paint = canvasPaintArray(frame, 3, CanvasStrokeBaseArity, true, false);
    const std::span<const double> dash = canvasDoubleArray(frame, 4, "Canvas line dash");
    try {
        (void)decodeCanvasLineDash(dash);
    } catch (const std::runtime_error& error) {
        throw NativeError(NativeErrorKind::TypeError, error.what());
    }
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasDiagnosticFlush diagnostics(guardedControl(control));
    std::lock_guard lock(control->mutex);
    underCanvasErrors([&] {
        // 4 to 6. The record and clip, then the paint, style and stroke transform (a singular one
        // fails here, before anything is recorded).
        CanvasRasterRecord& record = canvasRecord(*control, identity);
        validateCanvasClip(record, clip);
        CanvasStrokePaint stroke = decodeCanvasStrokePaint(paint, dash);
        PathBuilder builder = decodePathStream(path);
        std::shared_ptr<CanvasClipCache> clipCache = record.clipCache;
        settleFailedCanvas(*control, identity, record);
        // 7. GPU-bound canvas.
        if (canvasOnGpu(*control, record)) {
            CanvasGpuOp op;
            op.kind = CanvasGpuOp::Kind::StrokePath;
            op.canvas = identity;
            op.path.assign(path.begin(), path.end());
            op.clip.assign(clip.begin(), clip.end());
            op.paint.assign(paint.begin(), paint.end());
            op.dashes = stroke.style.dashPattern;
            op.dashOffset = stroke.style.dashOffset;
            recordCanvasOp(*control, op);
            return;
        }
        // 8. CPU paint; the dash is not counted in the queued size.
        recordCanvas(*control, identity, pathPaintBytes(path, clip, paint),
                     [clipCache = std::move(clipCache), clip = std::vector<double>(clip.begin(), clip.end()),
                      paint = std::vector<double>(paint.begin(), paint.end()), builder = std::move(builder),
                      stroke = std::move(stroke)](DecodedImage& raster) mutable {
                         return paintCanvasStrokePath(
                             raster, clipCache, clip, paint, builder, stroke.style,
                             stroke.transform.transform, stroke.transform.inverse, stroke.transform.maxScale,
                             stroke.color, stroke.gradient, stroke.shadowOffsetX, stroke.shadowOffsetY,
                             stroke.composite, stroke.shadowColor);
                     });
    });
    return {};
}

} // namespace tovarin::dom_core::detail
