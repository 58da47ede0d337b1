/*
 * Turns the arguments of canvas natives into checked values and hands the resulting paint to one
 * of two back ends. GPU work goes through recordCanvasOp as one op. CPU work is bracketed by
 * openCanvasPaint and closeCanvasPaint, which must run in that order because opening creates the
 * command queue that closing records into. Both routes find their state in the realm's canvas
 * record and set paintDirty once work has been accepted.
 */
#include "Canvas2d/CanvasRecording.h"

#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "tovarin/dom_core/PathGeometry.h"
#include "tovarin/js_runtime/NativeError.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>
#include <string>

namespace tovarin::dom_core::detail {

namespace {

// This is 2^53 - 1. Above it a double can no longer hold every whole number, so two different
// identities could read as the same value.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// NaN fails both comparisons and infinity fails the upper bound, so neither reaches the truncation
// test. 2.5 truncates to 2 and is refused. Callers rely on this test to make their integer casts
// well defined.
bool wholeInRange(double value, double low, double high) {
    return value >= low && value <= high && std::trunc(value) == value;
}

} // namespace

std::uint64_t canvasIdentityArgument(const CallFrame& frame, std::size_t index, const char* name) {
    // The count is tested first so that a missing argument is never read; it fails with the same
    // message as one of the wrong kind.
    if (frame.size() <= index || frame.argument(index).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, std::string(name) + " must be numeric");
    }
    const double value = frame.argument(index).number();
    // There is no separate finiteness test here, so NaN and infinity end as a RangeError, unlike
    // in canvasNumber. Zero is refused too.
    if (!wholeInRange(value, 1.0, kMaxSafeInteger)) {
        throw NativeError(NativeErrorKind::RangeError,
                          std::string(name) + " is outside the safe integer range");
    }
    return static_cast<std::uint64_t>(value);
}

double canvasNumber(const CallFrame& frame, std::size_t index, const char* name) {
    if (frame.size() <= index || frame.argument(index).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, std::string(name) + " must be numeric");
    }
    const double value = frame.argument(index).number();
    // Callers that compute with the result can rely on it being neither NaN nor infinite.
    if (!std::isfinite(value)) {
        throw NativeError(NativeErrorKind::TypeError, std::string(name) + " must be finite");
    }
    return value;
}

std::uint32_t canvasPackedColor(const CallFrame& frame, std::size_t index) {
    const double value = canvasNumber(frame, index, "Canvas color");
    // The largest accepted value, 4294967295, is exactly what 32 bits can hold, so the cast below
    // loses nothing. A negative zero passes and becomes 0.
    if (!wholeInRange(value, 0.0, 4294967295.0)) {
        throw NativeError(NativeErrorKind::RangeError, "Canvas color is outside the packed RGBA range");
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t canvasDimension(const CallFrame& frame, std::size_t index, const char* name) {
    const double value = canvasNumber(frame, index, name);
    if (!wholeInRange(value, 0.0, 4294967295.0)) {
        throw NativeError(NativeErrorKind::RangeError, std::string(name) + " must be an unsigned long");
    }
    return static_cast<std::uint32_t>(value);
}

// The returned span owns nothing: it points into the typed array's own bytes, so it must not be
// kept beyond the borrow.
std::span<const double> canvasDoubleArray(const CallFrame& frame, std::size_t index, const char* name) {
    const js_runtime::BorrowedBytes bytes = frame.argument(index).borrowIntrinsicTypedArrayBytes();
    if (bytes.elementSize != sizeof(double)) {
        throw NativeError(NativeErrorKind::TypeError, std::string(name) + " must be a Float64Array");
    }
    // An empty array returns before its data pointer is looked at.
    if (bytes.byteLength == 0) {
        return {};
    }
    return {reinterpret_cast<const double*>(bytes.data),
            static_cast<std::size_t>(bytes.byteLength / sizeof(double))};
}

std::span<const double> canvasPaintArray(const CallFrame& frame, std::size_t index, std::size_t base,
                                         bool tail, bool legacy) {
    return canvasPaintArray(canvasDoubleArray(frame, index, "Canvas paint"), base, tail, legacy);
}

// The arity rules add up. For base 6 with both flags set, lengths 6, 7, 8, 11, 12 and anything
// from 20 up pass, while 9, 10 and 13 to 19 are refused. The input span is returned unchanged, so
// a caller can check and use it in one expression.
std::span<const double> canvasPaintArray(std::span<const double> paint, std::size_t base, bool tail, bool legacy) {
    const std::size_t n = paint.size();
    bool accepted = n == base;
    if (tail) {
        accepted = accepted || n == base + 2 || n >= base + 14;
    }
    if (legacy) {
        accepted = accepted || n == base + 1 || (base == 6 && (n == 11 || n == 12));
    }
    if (!accepted) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas paint block has the wrong arity");
    }
    // This runs after the arity test, so a block that is both the wrong length and not finite
    // reports its length.
    if (!std::all_of(paint.begin(), paint.end(), [](double value) { return std::isfinite(value); })) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas paint block must be finite");
    }
    return paint;
}

// The last accepted stream is kept on the record, so repeated draws under one clip cost a
// comparison instead of a decode.
void validateCanvasClip(CanvasRasterRecord& record, std::span<const double> clip) {
    // NaN never compares equal, so a stream holding one is always decoded (and refused).
    if (clip.size() == record.clipVerbs.size() &&
        std::equal(clip.begin(), clip.end(), record.clipVerbs.begin())) {
        return;
    }
    std::size_t cursor = 0;
    while (cursor < clip.size()) {
        // The decoded path is thrown away; decoding serves only as the check. The decoder moves
        // cursor past the region it read, which is what ends the loop.
        PathBuilder scratch;
        if (!decodeCanvasPathVerbs(scratch, clip, cursor)) {
            throw std::runtime_error("Canvas clip region is unterminated");
        }
    }
    // Stored only after every region has decoded, so a stream that throws leaves the earlier
    // accepted clip in place. An empty stream skips the loop and is stored as empty.
    record.clipVerbs.assign(clip.begin(), clip.end());
}

bool canvasObjectArgument(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) {
        return false;
    }
    const ValueKind kind = frame.argument(index).kind();
    return kind == ValueKind::Object || kind == ValueKind::Function;
}

std::shared_ptr<RealmControl> liveCanvasControl(const std::weak_ptr<RealmControl>& weak) {
    auto control = weak.lock();
    if (!control) {
        return nullptr;
    }
    // The guard is declared after control, so the mutex is released before this function's
    // reference goes. The answer describes this moment only: callers lock again before touching
    // the state, and the returned pointer keeps the control alive, not open.
    std::lock_guard lock(control->mutex);
    return control->open ? control : nullptr;
}

namespace {

// A clear whose edges cover the whole raster.
bool clearsWholeCanvas(const canvas_cmd::Op& op, const image_loader::DecodedImage& raster) {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    // Ops other than the two clears are never treated as whole clears, even if they would cover
    // the raster.
    if (const auto* clear = std::get_if<canvas_cmd::ClearRect>(&op.kind)) {
        left = clear->x;
        top = clear->y;
        right = clear->x + clear->width;
        bottom = clear->y + clear->height;
    } else if (const auto* bounds = std::get_if<canvas_cmd::ClearBounds>(&op.kind)) {
        left = bounds->left;
        top = bounds->top;
        right = bounds->right;
        bottom = bounds->bottom;
    } else {
        return false;
    }
    // A clear may overshoot the raster. On one 300 wide, x = -10 with width 320 gives edges -10
    // and 310 and covers it across, while width 300 ends at 290 and does not. A negative width
    // puts right before left and fails.
    return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom) &&
           right > left && bottom > top && left <= 0.0 && top <= 0.0 &&
           right >= static_cast<double>(raster.width) && bottom >= static_cast<double>(raster.height);
}

} // namespace

std::shared_ptr<const std::vector<detail::PathFilterStep>> canvasRecordFilter(RealmControl& control,
                                                                             std::uint64_t identity) {
    // An identity without a record yields null, not an error. The shared pointer lets a queued
    // paint keep its filter after the record's own has been replaced.
    const auto found = control.canvas.records.find(identity);
    return found == control.canvas.records.end() ? nullptr : found->second.filter;
}

void connectCanvasExecutor(RealmControl& control, const std::shared_ptr<canvas_cmd::Executor>& executor) {
    // An existing client is kept, so calling this again is harmless.
    if (!executor || control.canvas.gpu) {
        return;
    }
    // Only std::runtime_error is absorbed. Others, such as std::bad_alloc, pass to the caller.
    try {
        control.canvas.gpu = executor->connect(control.generation.realmId, control.memoryLedger);
    } catch (const std::runtime_error&) {
        // Shut down under us: the canvases stay on the CPU.
    }
}

void recordCanvasOp(RealmControl& control, canvas_cmd::Op op, canvas_cmd::RecordMeta meta) {
    CanvasRasterRecord& record = canvasRecord(control, op.canvas);
    if (!canvasOnGpu(control, record)) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no GPU backing store");
    }
    if (!record.raster) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
    }
    // Worked out before op is moved from below, as are the canvas identity and the acquire test.
    const bool wholeClear = clearsWholeCanvas(op, *record.raster);
    // The early return leaves opCount, both latch fields, gpuDirty and paintDirty as they were.
    if (wholeClear && record.latched != 0) {
        return; // the latched frame is already clear of what this would erase
    }
    // Ops other than Acquire mark the canvas dirty. An Acquire does so only when the canvas has a
    // presented generation and meta carries a different one: with 4 presented, an Acquire carrying
    // 5 marks it, while one carrying 4 or none does not.
    const bool acquire = std::holds_alternative<canvas_cmd::Acquire>(op.kind);
    bool marks = !acquire;
    const auto presented = control.canvas.presented.find(op.canvas);
    if (presented != control.canvas.presented.end()) {
        marks = !acquire || (meta.generation && *meta.generation != presented->second);
    }
    const std::uint64_t canvas = op.canvas;
    try {
        control.canvas.gpu->record(std::move(op), meta);
    } catch (...) {
        // After a failure the content can't be assumed clear, so both latches drop and the next
        // whole clear is recorded instead of skipped.
        record.latched = 0;
        record.pendingLatch = 0;
        rethrowCanvasError();
    }
    ++record.opCount;
    // A recorded op ends the latched state. pendingLatch tells whether the newest op was a whole
    // clear, so any later op of another kind sets it back to 0.
    record.latched = 0;
    record.pendingLatch = wholeClear ? 1 : 0;
    if (marks) {
        control.canvas.gpuDirty.insert(canvas);
    }
    control.paintDirty = true;
}

CanvasPaintSite openCanvasPaint(RealmControl& control, std::uint64_t identity, CanvasDamage damage) {
    CanvasRasterRecord& record = canvasRecord(control, identity);
    // Checked before anything changes, so a refused paint leaves the queue and the accumulated
    // damage untouched.
    if (!record.raster || record.rasterOwner.expired()) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
    }
    if (!record.recorded) {
        record.recorded = std::make_shared<RecordedCanvasCommands>();
    }
    // OPTIMIZATION: the queue holds one reference to the raster and to the count until it has drawn
    // them, where each draw took and gave back two (3.7 % of a sprite engine's realm thread).
    record.recorded->keepTarget(record.rasterOwner);
    record.recorded->keepTarget(record.damageWrites);
    record.damage.add(damage);
    return {record.raster.get(), record.damageWrites.get()};
}

void closeCanvasPaint(RealmControl& control, std::uint64_t identity, std::uint64_t size,
                      std::function<bool()> closure, CanvasDamage damage, bool bandable) {
    CanvasRasterRecord& record = canvasRecord(control, identity);
    // Used without a null test, since openCanvasPaint has already refused a canvas that has no
    // raster.
    image_loader::DecodedImage* raster = record.raster.get();
    RecordedCanvasCommands::Banding banding;
    if (bandable) {
        banding.width = raster->width;
        banding.height = raster->height;
        // The damage holds every pixel the paint may write.
        if (!damage.whole && !damage.empty()) {
            // Limits the bands to the damaged rows: a box at y 10 with height 20 gives top 10 and
            // bottom 30, the bottom row excluded. Whole or empty damage leaves both at their
            // defaults.
            const CanvasDamageBox rows = canvasDamageBox(damage, raster->width, raster->height);
            banding.top = rows.y;
            banding.bottom = rows.y + rows.height;
        }
        // Plain pointers, so the function needs no allocation of its own: the draw's closure holds
        // the raster's owner and the count until settle has run.
        banding.settle = [raster, writes = record.damageWrites.get()](bool wrote) {
            if (wrote) {
                ++raster->revision;
                *writes += 1;
            }
        };
    }
    // The area the paint may touch: a large one starts drawing at once.
    std::uint64_t pixels = 0;
    if (damage.whole) {
        // The first factor is widened before multiplying; 70000 by 70000 is 4900000000, which
        // would not fit in 32 bits. Empty damage keeps the count at 0.
        pixels = std::uint64_t(raster->width) * raster->height;
    } else if (!damage.empty()) {
        const CanvasDamageBox box = canvasDamageBox(damage, raster->width, raster->height);
        pixels = std::uint64_t(box.width) * box.height;
    }
    // The closure and its banding are moved into the queue here, so neither may be used
    // afterwards.
    const bool painted = underCanvasErrors(
        [&] { return record.recorded->record(std::move(closure), size, std::move(banding), pixels); });
    if (painted) {
        control.paintDirty = true;
    }
}

std::function<std::array<double, 2>()> canvasRasterSizeQuery(RealmControl& control, std::uint64_t identity) {
    // A pointer and the identity fit the function's own storage: no allocation a draw.
    return [control = &control, identity]() -> std::array<double, 2> {
        std::lock_guard lock(control->mutex);
        // Looked up on each call, so the function reports the raster the record holds now, not the
        // one it had when the function was made.
        CanvasRasterRecord& record = canvasRecord(*control, identity);
        if (!record.raster) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
        }
        // The extent changes only here, on the realm thread, after queued paint has settled: the
        // paint still queued need not finish for it to be read.
        return {static_cast<double>(record.raster->width), static_cast<double>(record.raster->height)};
    };
}

void keepGpuBoundCanvases(const RealmControl& control, std::vector<std::uint64_t>& identities) {
    // For identities 3, 5 and 8 with only 5 off the GPU, the vector ends as 3, 8.
    std::erase_if(identities, [&](std::uint64_t identity) {
        return !canvasOnGpu(control, control.canvas.records.at(identity));
    });
}

} // namespace tovarin::dom_core::detail
