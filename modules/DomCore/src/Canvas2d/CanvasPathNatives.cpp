// fill() and stroke() of the 2D context: the finished device-space path, the clip stream and one
// paint block are checked and decoded once on the realm thread, then recorded for the GPU canvas
// client or queued as a CPU paint of the canvas raster.
#include "Canvas2d/CanvasCapture.h"
#include "Canvas2d/CanvasDrawNatives.h"
#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasPatternPaint.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "DomCoreRealmControl.h"
#include "PathRaster/RasterInternal.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cfloat>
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

// Chromium keeps path geometry in single precision: a path call with a number beyond that range is
// left out by the script, and a device path the transform carries beyond it turns non-finite there
// and is not drawn, without an error. Such a path draws nothing here either.
bool beyondSinglePrecision(std::span<const double> path) {
    for (double v : path)
        if (std::fabs(v) > double(FLT_MAX))
            return true;
    return false;
}

// The path stream up to its end (or a region end, which only clip streams carry).
// A line is three numbers of the stream: a long polyline's commands are sized once rather than
// grown (and copied) a dozen times, in the storage an earlier long path gave back when it has room
// (fresh storage of a million lines is about 100 MiB of pages the kernel clears at each draw).
// A path of moves, lines and closes only is kept as its points instead (`lines`, when not empty).
struct HeldPathBuilder {
    PathBuilder builder;
    PathLines lines;

    HeldPathBuilder() = default;
    HeldPathBuilder(const HeldPathBuilder&) = default;
    HeldPathBuilder(HeldPathBuilder&&) = default;
    HeldPathBuilder& operator=(const HeldPathBuilder&) = default;
    HeldPathBuilder& operator=(HeldPathBuilder&&) = default;
    ~HeldPathBuilder() {
        holdPathCommands(std::move(builder.commands));
        holdPathPoints(std::move(lines.points));
    }
};

// A stream of moves, lines and closes with finite points, checked for single precision, bounded for
// the damage and decoded in two passes: three passes of their own (the decoding's stalled on its
// points) took the realm thread about twice as long on a long path. `read` is false for any other
// stream, which those passes then take.
struct ReadLineStream {
    bool read = false;
    bool beyond = false;
    CanvasDamage bounds;
    HeldPathBuilder held;
};

ReadLineStream readLineStream(std::span<const double> path) {
    ReadLineStream out;
    // Checked and measured first, then written: a loop that may call (a vector growing) keeps its
    // doubles on the stack, and a point copied whole from there waits on its two halves' stores.
    const std::size_t n = path.size();
    const double* s = path.data();
    std::size_t points = 0, places = 0;
    double left = out.bounds.left, top = out.bounds.top, right = out.bounds.right, bottom = out.bounds.bottom;
    bool any = false, closed = false; // a command so far; the last one a close
    std::size_t i = 0;
    while (i < n) {
        const double code = s[i];
        if (code == 3.0) {
            places += std::size_t(any && !closed);
            closed = any;
            i += 1;
            continue;
        }
        if (!(code == 1.0 || code == 2.0) || n - i < 3 || (code == 2.0 && !any))
            return out;
        const double x = s[i + 1], y = s[i + 2];
        if (!(std::fabs(x) <= DBL_MAX) || !(std::fabs(y) <= DBL_MAX))
            return out;
        if (std::fabs(x) > double(FLT_MAX) || std::fabs(y) > double(FLT_MAX)) {
            out.beyond = true;
            return out;
        }
        places += std::size_t(code == 1.0);
        ++points;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
        any = true;
        closed = false;
        i += 3;
    }
    out.read = true;
    out.bounds.left = left;
    out.bounds.top = top;
    out.bounds.right = right;
    out.bounds.bottom = bottom;
    PathLines& lines = out.held.lines;
    lines.points = takeHeldPathPoints(points);
    lines.points.resize(points);
    adviseHugePagesFor(lines.points);
    lines.places.resize(places);
    PathPoint* p = lines.points.data();
    PathLines::Place* mark = lines.places.data();
    std::size_t at = 0;
    any = closed = false;
    for (i = 0; i < n;) {
        const double code = s[i];
        if (code == 3.0) {
            if (any && !closed)
                *mark++ = {at, PathLines::Mark::Close};
            closed = any;
            i += 1;
            continue;
        }
        if (code == 1.0)
            *mark++ = {at, PathLines::Mark::Move};
        p[at].x = s[i + 1];
        p[at].y = s[i + 2];
        ++at;
        any = true;
        closed = false;
        i += 3;
    }
    return out;
}

// A stream readLineStream does not take (curves, arcs, rectangles), through the builder.
HeldPathBuilder decodePathStream(std::span<const double> path) {
    HeldPathBuilder held;
    const std::size_t lines = path.size() / 3 + 1;
    held.builder.commands = takeHeldPathCommands(lines);
    held.builder.commands.reserve(lines);
    adviseHugePagesFor(held.builder.commands);
    std::size_t cursor = 0;
    decodeCanvasPathVerbs(held.builder, path, cursor);
    return held;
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
// canvas takes the arrays as received (`makeOp`) with the pattern and the filter; otherwise the
// pattern's canvas source is read and the decoded path moves into the CPU paint (`paint`), which
// holds copies of the clip and paint arrays.
template <typename Decode, typename MakeOp, typename Paint>
NativeValue paintPath(const std::weak_ptr<RealmControl>& weak, const PathCall& call, Decode decode, MakeOp makeOp,
                      Paint paint, const CanvasDamage& damage, ReadLineStream& read) {
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasCallLock lock(control);
    underCanvasErrors([&] {
        CanvasRasterRecord& record = canvasRecord(*control, call.identity);
        validateCanvasClip(record, call.clip);
        auto decoded = decode();
        HeldPathBuilder held = read.read ? std::move(read.held) : decodePathStream(call.path);
        std::shared_ptr<CanvasClipCache> clipCache = record.clipCache;
        settleFailedCanvas(*control, call.identity, record);
        if (canvasOnGpu(*control, record)) {
            auto op = makeOp(decoded);
            op.pattern = patternCommandPaint(*control, decoded.pattern);
            op.filter = canvasCommandFilter(*control, call.identity);
            recordCanvasOp(*control, canvas_cmd::Op{call.identity, std::move(op)});
            return;
        }
        resolvePatternCanvas(*control, decoded.pattern);
        recordCanvas(
            *control, call.identity, pathPaintBytes(call.path, call.clip, call.paint),
            [clipCache = std::move(clipCache), clip = std::vector<double>(call.clip.begin(), call.clip.end()),
             values = std::vector<double>(call.paint.begin(), call.paint.end()), held = std::move(held),
             decoded = std::move(decoded), paint](DecodedImage& raster) mutable {
                return held.lines.empty() ? paint(raster, clipCache, clip, values, held.builder, decoded)
                                          : paint(raster, clipCache, clip, values, held.lines, decoded);
            },
            damage);
    });
    return {};
}

template <typename Paint> struct Patterned {
    Paint paint;
    PatternArguments pattern;
    const PathPattern* use(double alpha) { return pattern.use(alpha); }
};

} // namespace

NativeValue canvasFillPathNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 4 && frame.size() != 7) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas fill requires an identity, path, clip, and paint block");
    }
    const PathCall call = pathCall(frame, CanvasFillBaseArity);
    // Under the canvas error mapping, as the decoding under the realm mutex was.
    ReadLineStream read = underCanvasErrors([&] { return readLineStream(call.path); });
    if (read.beyond || (!read.read && beyondSinglePrecision(call.path)))
        return {};
    PatternArguments pattern = frame.size() == 7 ? patternArguments(weak, frame, 4) : PatternArguments{};
    if (pattern.present && !pattern.drawable)
        return {};
    return paintPath(
        weak, call,
        [&] { return Patterned<CanvasFillPaint>{decodeCanvasFillPaint(call.paint), std::move(pattern)}; },
        [&](const Patterned<CanvasFillPaint>&) {
            return canvas_cmd::FillPath{{call.path.begin(), call.path.end()},
                                        {call.clip.begin(), call.clip.end()},
                                        {call.paint.begin(), call.paint.end()}};
        },
        [](DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
           const std::vector<double>& clip, const std::vector<double>& paint, auto& builder,
           Patterned<CanvasFillPaint>& decoded) {
            const CanvasFillPaint& fill = decoded.paint;
            return paintCanvasFillPath(raster, clipCache, clip, paint, builder, fill.rule, fill.color,
                                       fill.gradient, fill.shadowOffsetX, fill.shadowOffsetY, fill.composite,
                                       fill.shadowColor, decoded.use(paint[CanvasFillAlpha]));
        },
        read.read ? fillPathDamage(read.bounds, call.clip, call.paint) : fillPathDamage(call.path, call.clip, call.paint),
        read);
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
    // Under the canvas error mapping, as the decoding under the realm mutex was.
    ReadLineStream read = underCanvasErrors([&] { return readLineStream(call.path); });
    if (read.beyond || (!read.read && beyondSinglePrecision(call.path)))
        return {};
    PatternArguments pattern = frame.size() == 8 ? patternArguments(weak, frame, 5) : PatternArguments{};
    if (pattern.present && !pattern.drawable)
        return {};
    // The stroke transform is decoded with the paint: a singular one fails before anything is
    // recorded. The dash is not counted in the queued size.
    return paintPath(
        weak, call,
        [&] {
            return Patterned<CanvasStrokePaint>{decodeCanvasStrokePaint(call.paint, dash), std::move(pattern)};
        },
        [&](const Patterned<CanvasStrokePaint>& decoded) {
            return canvas_cmd::StrokePath{{call.path.begin(), call.path.end()},
                                          {call.clip.begin(), call.clip.end()},
                                          {call.paint.begin(), call.paint.end()},
                                          decoded.paint.style.dashPattern,
                                          decoded.paint.style.dashOffset};
        },
        [](DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
           const std::vector<double>& clip, const std::vector<double>& paint, auto& builder,
           Patterned<CanvasStrokePaint>& decoded) {
            const CanvasStrokePaint& stroke = decoded.paint;
            return paintCanvasStrokePath(
                raster, clipCache, clip, paint, builder, stroke.style, stroke.transform.transform,
                stroke.transform.inverse, stroke.transform.maxScale, stroke.color, stroke.gradient,
                stroke.shadowOffsetX, stroke.shadowOffsetY, stroke.composite, stroke.shadowColor,
                decoded.use(paint[CanvasStrokeAlpha]));
        },
        read.read ? strokePathDamage(read.bounds, call.clip, call.paint)
                  : strokePathDamage(call.path, call.clip, call.paint),
        read);
}

} // namespace tovarin::dom_core::detail
