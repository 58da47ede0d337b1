// fillText and strokeText of the 2D context: the blocks are checked, the realm's canvas text
// raster provider rasterises the run once on the realm thread (without the realm mutex, because the
// canvas extent query takes it), and the built raster is recorded for the GPU canvas client or
// queued as a CPU composite of the canvas raster. measureText asks the same provider for the run's
// advance, font metrics and ink box, so what is measured is what is drawn.
#include "Canvas2d/CanvasDrawNatives.h"
#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasPatternPaint.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "Canvas2d/CanvasText.h"
#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tovarin::dom_core::detail {
namespace {

// The web-font interface answers in decimal; anything else reads as 0.
double decimal(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value) ? value : 0.0;
}

// After a rasterisation the script's next web-font check must see the fonts it asked for: the
// demand generation (web-font operation 7) goes into the cell shared with the script.
void refreshWebFontDemandOf(RealmControl& control) {
    WebFontProvider provider;
    std::shared_ptr<std::vector<double>> cell;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open || !control.webFontProvider) {
            return;
        }
        provider = control.webFontProvider;
        cell = control.webFontDemandCell;
    }
    if (cell && !cell->empty()) {
        (*cell)[0] = decimal(provider(7, "", {}));
    }
}

NativeErrorKind errorKind(CanvasTextError::Kind kind) {
    switch (kind) {
    case CanvasTextError::Kind::InvalidArgument:
        return NativeErrorKind::TypeError;
    case CanvasTextError::Kind::OutOfRange:
        return NativeErrorKind::RangeError;
    case CanvasTextError::Kind::RasterFailure:
        break;
    }
    return NativeErrorKind::InvalidStateError;
}

// Bytes a queued text composite holds: every pixel plane of the answer and 8 per clip and paint
// number.
std::uint64_t textPaintBytes(const CanvasTextBuild& build, std::size_t clip, std::size_t paint) {
    // A kept answer's shared pieces count as if the draw held them: the queue's budget stays the same.
    std::uint64_t bytes =
        build.raster.coverage.size() + build.raster.color.size() + build.result.pieceBytes().size();
    for (const CanvasTextGlyph& layer : build.result.pieces()) {
        bytes += layer.raster.coverage.size() + layer.raster.color.size();
    }
    return bytes + 8 * (std::uint64_t(clip) + paint);
}

} // namespace

NativeValue canvasTextNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1 to 4. Arity and strings, identity, clip, paint and geometry.
    if ((frame.size() != 6 && frame.size() != 9) || frame.argument(1).kind() != ValueKind::String ||
        frame.argument(2).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas fillText requires an identity, text, family, clip, and paint block");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::string text = frame.argument(1).string();
    const std::string family = frame.argument(2).string();
    const std::span<const double> clipView = canvasDoubleArray(frame, 3, "Canvas clip");
    const std::span<const double> paintView = canvasPaintArray(frame, 4, CanvasTextArity, true, false);
    if (paintView[CanvasTextVersion] != CanvasPaintWireVersion) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas text paint version is invalid");
    }
    const std::span<const double> geometryView = canvasDoubleArray(frame, 5, "Canvas text geometry");
    // 5. Both blocks together; copies from here on, since the hooks below may run script.
    if (const auto error = validateCanvasTextArguments(paintView, geometryView)) {
        throw NativeError(NativeErrorKind::TypeError, error->message);
    }
    std::vector<double> clip(clipView.begin(), clipView.end());
    std::vector<double> paint(paintView.begin(), paintView.end());
    const std::vector<double> geometry(geometryView.begin(), geometryView.end());

    // A pattern paint: its source and block after the geometry.
    PatternArguments pattern = frame.size() == 9 ? patternArguments(weak, frame, 6) : PatternArguments{};
    if (pattern.present && !pattern.drawable) {
        return true;
    }

    // 6, 7. A closed realm does nothing; no provider means this host cannot rasterise text.
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    SharedCanvasTextProvider provider;
    {
        std::lock_guard lock(control->mutex);
        provider = control->canvasTextRasterProvider;
    }
    if (!provider) {
        return false;
    }

    // 8. One rasterisation, without the mutex.
    // Both hooks hold the record by a plain pointer (`control` keeps it for the call), so neither
    // function allocates: a weak or shared owner made each a heap closure a draw.
    RealmControl* const held = control.get();
    auto built = buildCanvasText(
        provider.function(), text, family, paint, geometry, canvasRasterSizeQuery(*held, identity),
        [held] { refreshWebFontDemandOf(*held); }, pattern.present);
    if (const auto* error = std::get_if<CanvasTextError>(&built)) {
        throw NativeError(errorKind(error->kind), error->message);
    }
    CanvasTextBuild& build = std::get<CanvasTextBuild>(built);
    // 9. Declined, or nothing to draw.
    if (build.status == CanvasTextBuild::Status::Unavailable) {
        return false;
    }
    if (build.status == CanvasTextBuild::Status::Empty) {
        return true;
    }

    // 10. The record, its clip, the composite and the shadow colour (with the global alpha).
    const CanvasCallLock lock(control);
    if (!control->open) {
        return {};
    }
    underCanvasErrors([&] {
        CanvasRasterRecord& record = canvasRecord(*control, identity);
        validateCanvasClip(record, clip);
        const PathCompositeOp op = canvasCompositeOp(paint[CanvasTextComposite]);
        const PathRasterColor shadow = canvasPathColor(paint[CanvasTextShadowColor], paint[CanvasTextAlpha]);
        settleFailedCanvas(*control, identity, record);
        // 11. GPU-bound canvas: the answer with its primary raster, the clip and the paint.
        if (canvasOnGpu(*control, canvasRecord(*control, identity))) {
            canvas_cmd::Text text;
            // The command is encoded and checked piece by piece: it holds its own.
            ownCanvasTextPieces(build.result);
            text.result = std::move(build.result);
            // The run's planes travel beside the answer, which keeps only their extent.
            text.result.run.coverage.clear();
            text.result.run.color.clear();
            text.run = std::move(build.raster);
            text.clip = std::move(clip);
            text.paint = std::move(paint);
            text.pattern = patternCommandPaint(*control, pattern);
            text.filter = canvasCommandFilter(*control, identity);
            recordCanvasOp(*control, canvas_cmd::Op{identity, std::move(text)});
            return;
        }
        // 12. CPU composite of the build's own copies.
        resolvePatternCanvas(*control, pattern);
        const double alpha = paint[CanvasTextAlpha];
        const std::uint64_t bytes = textPaintBytes(build, clip.size(), paint.size());
        const CanvasDamage damage = textDamage(build.result.originX, build.result.originY, build.raster.width,
                                               build.raster.height, clip, paint);
        recordCanvas(*control, identity, bytes,
                     [result = std::move(build.result), raster = std::move(build.raster),
                      clip = std::move(clip), paint = std::move(paint), color = build.color,
                      gradient = std::move(build.gradient), op, shadow, pattern = std::move(pattern),
                      alpha](DecodedImage& target) mutable {
                         return paintCanvasText(target, result, raster, clip, paint, color, gradient, op,
                                                shadow, pattern.use(alpha));
                     },
                     damage);
    });
    // 13.
    return true;
}

NativeValue canvasMeasureTextNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1. Text, family and the two blocks fillText would send.
    if (frame.size() != 4 || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas measureText requires text, family, paint and geometry");
    }
    const std::string text = frame.argument(0).string();
    const std::string family = frame.argument(1).string();
    const std::span<const double> paintView = canvasPaintArray(frame, 2, CanvasTextArity, true, false);
    const std::span<const double> geometryView = canvasDoubleArray(frame, 3, "Canvas text geometry");
    if (const auto error = validateCanvasTextArguments(paintView, geometryView)) {
        throw NativeError(NativeErrorKind::TypeError, error->message);
    }
    // The request copies what it needs of both blocks before any hook could run script.
    CanvasTextRasterRequest request = canvasTextRequest(text, family, paintView, geometryView, 0x000000ffu);
    request.mode = 2;
    // 2. No provider or no slots: the script measures without ink.
    const std::shared_ptr<RealmControl> control = weak.lock();
    if (!control) {
        return false;
    }
    SharedCanvasTextProvider provider;
    std::shared_ptr<std::vector<double>> slots;
    {
        std::lock_guard lock(control->mutex);
        if (!control->open) {
            return false;
        }
        provider = control->canvasTextRasterProvider;
        slots = control->textMeasureStorage;
    }
    if (!provider || !slots || slots->size() < CanvasMeasureSlots) {
        return false;
    }
    // 3. One measuring call, without the mutex; the web-font demand is refreshed after it.
    const CanvasTextRasterResult result = provider(request);
    refreshWebFontDemandOf(*control);
    if (!result.available) {
        return false;
    }
    // 4. Slots 0 to 5 as a run measure has them, 6 to 9 the ink box.
    const TextMetrics& m = result.run.metrics;
    const std::array<double, CanvasMeasureSlots> values{m.width,     m.ascent,    m.descent,   m.lineHeight, m.emAscent,
                                                        m.emDescent, result.ink[0], result.ink[1], result.ink[2],
                                                        result.ink[3]};
    for (double value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    std::copy(values.begin(), values.end(), slots->begin());
    return true;
}

} // namespace tovarin::dom_core::detail
