#include "Canvas2d/CanvasPatternPaint.h"

#include "Canvas2d/CanvasCapture.h"
#include "Canvas2d/CanvasNatives.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cmath>

namespace tovarin::dom_core::detail {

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

} // namespace tovarin::dom_core::detail
