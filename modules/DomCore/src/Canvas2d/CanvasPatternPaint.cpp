/*
 * Turns a fill's or stroke's pattern arguments into something paintable, in two stages. The
 * arguments are decoded first, before paintPath takes the canvas lock; an image source is looked
 * up there, while a canvas source is kept as its identity. Under the lock, that identity either
 * becomes pixels for a CPU paint or stays a reference in a GPU command. The filter block that such
 * a command carries is read here too.
 */
#include "Canvas2d/CanvasPatternPaint.h"

#include "Canvas2d/CanvasCapture.h"
#include "Canvas2d/CanvasNatives.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cmath>

namespace tovarin::dom_core::detail {

// Reads three arguments from `at`: the source, the image identity and the pattern block. A
// singular matrix is no error: it leaves `drawable` false, and the callers then draw nothing.
PatternArguments patternArguments(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame,
                                  std::size_t at) {
    PatternArguments out;
    out.present = true;
    const std::span<const double> block = canvasDoubleArray(frame, at + 2, "Canvas pattern");
    try {
        out.drawable = decodeCanvasPatternBlock(block, out.pattern);
    } catch (const std::runtime_error& error) {
        throw NativeError(NativeErrorKind::TypeError, error.what());
    }
    out.block.assign(block.begin(), block.end());
    // A number as the source means a canvas, so the argument after it is not read.
    if (frame.argument(at).kind() == ValueKind::Number) {
        out.canvas = canvasIdentityArgument(frame, at);
        return out;
    }
    if (frame.argument(at + 1).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "Image identity must be numeric");
    }
    const double identity = frame.argument(at + 1).number();
    // Written as a negated range test so that NaN fails too; 1.5 is in range but truncates to 1
    // and is refused.
    if (!(identity >= 0.0 && identity <= 9007199254740991.0) || std::trunc(identity) != identity) {
        throw NativeError(NativeErrorKind::RangeError, "Image identity is outside the safe integer range");
    }
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (control) {
        const js_runtime::ValueHandle handle = frame.argument(at).root();
        out.image = underCanvasErrors(
            [&] { return canvasDrawableImage(control, handle, static_cast<std::uint64_t>(identity), false); });
        out.imageIdentity = static_cast<std::uint64_t>(identity);
    }
    if (!out.image)
        out.drawable = false; // not decoded (yet): nothing to draw
    return out;
}

// Does nothing once `image` is set, so image sources pass through. The pixels are taken at the
// time of the call, so a queued CPU paint does not see later drawing on the source canvas.
void resolvePatternCanvas(RealmControl& control, PatternArguments& pattern) {
    if (!pattern.present || pattern.image || !pattern.drawable)
        return;
    CanvasRasterRecord& from = canvasRecord(control, pattern.canvas);
    if (!from.raster) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
    }
    settleFailedCanvas(control, pattern.canvas, from);
    // Checked after settleFailedCanvas, which can bring a failed canvas back to the CPU and so
    // change which branch holds its pixels.
    if (canvasOnGpu(control, canvasRecord(control, pattern.canvas))) {
        pattern.image = control.canvas.gpu->snapshotForDemotion(pattern.canvas);
        if (!pattern.image) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
        }
    } else {
        pattern.image = canvasRasterCopy(control, canvasRecord(control, pattern.canvas), pattern.canvas);
    }
}

std::optional<canvas_cmd::PatternPaint> patternCommandPaint(RealmControl& control, PatternArguments& pattern) {
    if (!pattern.present) {
        return std::nullopt;
    }
    canvas_cmd::PatternPaint out;
    out.block = pattern.block;
    if (!pattern.image) {
        // A canvas source the client holds too is read when the command is drawn, in order.
        CanvasRasterRecord& from = canvasRecord(control, pattern.canvas);
        if (!from.raster) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
        }
        settleFailedCanvas(control, pattern.canvas, from);
        if (canvasOnGpu(control, canvasRecord(control, pattern.canvas))) {
            out.source = pattern.canvas;
            return out;
        }
        // The source is on the CPU while the target is on the GPU, so the command has to carry the
        // pixels themselves.
        resolvePatternCanvas(control, pattern);
    }
    out.imageRef.imageId = pattern.imageIdentity;
    // Identity 0 is sent with revision 0 whatever revision the image has.
    out.imageRef.imageRevision = pattern.imageIdentity == 0 ? 0 : pattern.image->revision;
    out.imageRef.image = pattern.image;
    return out;
}

// Empty when the canvas has no record or no filter set.
std::vector<double> canvasCommandFilter(RealmControl& control, std::uint64_t identity) {
    const auto found = control.canvas.records.find(identity);
    return found == control.canvas.records.end() || !found->second.filter ? std::vector<double>{}
                                                                          : found->second.filterBlock;
}

} // namespace tovarin::dom_core::detail
