#pragma once

// Geometry of the software path rasteriser: paths recorded as commands, flattened into device-space
// polylines, and strokes turned into fillable outline polygons. Coordinates are doubles in device
// pixels with y downwards. Plain values: one thread at a time per object.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <cmath>
#include <vector>

namespace tovarin::dom_core::detail {

// Largest absolute device coordinate any later stage sees.
inline constexpr double PathCoordinateBudget = 10'000'000.0;

struct PathPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

// (x, y) maps to (a·x + c·y + e, b·x + d·y + f), the canvas matrix order.
struct PathTransform {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
    [[nodiscard]] PathPoint apply(PathPoint p) const {
        return {(a * p.x + c * p.y) + e, (b * p.x + d * p.y) + f};
    }
};

// Whether applying the transform leaves every finite point as it is (a zero's sign aside).
[[nodiscard]] inline bool pathTransformIsIdentity(const PathTransform& t) {
    return t.a == 1.0 && t.b == 0.0 && t.c == 0.0 && t.d == 1.0 && t.e == 0.0 && t.f == 0.0;
}

// outer × inner: applies inner first.
[[nodiscard]] PathTransform composePathTransforms(const PathTransform& outer, const PathTransform& inner);
// Largest singular value of the linear part; never negative.
[[nodiscard]] double pathTransformMaxScale(const PathTransform& transform);

struct PathPolyline {
    std::vector<PathPoint> points;
    bool closed = false;
};

// Closed contours held in one point array, each ending where `ends` says (the first starts at 0): a
// long stroke's outline is hundreds of thousands of small polygons, which one allocation each would
// make a cost of their own.
struct PathOutline {
    std::vector<PathPoint> points;
    std::vector<std::size_t> ends;
    void clear() {
        points.clear();
        ends.clear();
    }
};

// Contours held in several outlines, read in turn as one: a long stroke's parts, outlined apart over
// the raster pool, stay where they were written instead of being copied into one outline. The first
// `count` links are in use; those past it keep their storage for the next outline.
struct PathOutlineChain {
    std::vector<PathOutline> links;
    std::size_t count = 0;
    // A link after the others, emptied; a reference to a link lasts until `reserveLinks` or `add` grows
    // the chain past its room.
    PathOutline& add() {
        if (count == links.size())
            links.emplace_back();
        PathOutline& link = links[count++];
        link.clear();
        return link;
    }
    void reserveLinks(std::size_t n) {
        if (n > links.size())
            links.reserve(n);
    }
    void clear() {
        for (std::size_t i = 0; i < count; ++i)
            links[i].clear();
        count = 0;
    }
    [[nodiscard]] std::span<const PathOutline> used() const { return {links.data(), count}; }
};

// The contours a fill reads, as runs of points, from polylines, a flat outline or a chain of them,
// without copying. A fill closes every contour; the polylines' `closed` flags are not read.
class PathContours {
public:
    PathContours(std::span<const PathPolyline> polylines) : polylines_(polylines) {}
    PathContours(std::span<PathPolyline> polylines) : polylines_(polylines) {}
    PathContours(const std::vector<PathPolyline>& polylines) : polylines_(polylines) {}
    PathContours(const PathOutline& outline) : outline_(&outline) {}
    PathContours(const PathOutlineChain& chain) : links_(chain.used()), chained_(true) {
        for (const PathOutline& link : links_)
            chainSize_ += link.ends.size();
    }
    [[nodiscard]] std::size_t size() const {
        return chained_ ? chainSize_ : outline_ ? outline_->ends.size() : polylines_.size();
    }
    // Points in all the contours.
    [[nodiscard]] std::size_t points() const {
        std::size_t n = 0;
        if (chained_)
            for (const PathOutline& link : links_)
                n += link.ends.empty() ? 0 : link.ends.back();
        else if (outline_)
            n = outline_->ends.empty() ? 0 : outline_->ends.back();
        else
            for (const PathPolyline& p : polylines_)
                n += p.points.size();
        return n;
    }
    // A chain's contour is found by walking its links: `forEach` reads runs of them in order.
    [[nodiscard]] std::span<const PathPoint> operator[](std::size_t i) const {
        if (chained_) {
            std::size_t link = 0;
            while (i >= links_[link].ends.size())
                i -= links_[link++].ends.size();
            return contourOf(links_[link], i);
        }
        if (!outline_)
            return polylines_[i].points;
        return contourOf(*outline_, i);
    }
    // fn(contour) for the contours [first, last), in order.
    template <class Fn> void forEach(std::size_t first, std::size_t last, Fn&& fn) const {
        if (!chained_) {
            for (std::size_t c = first; c < last; ++c)
                fn((*this)[c]);
            return;
        }
        std::size_t link = 0, i = first;
        while (link < links_.size() && i >= links_[link].ends.size())
            i -= links_[link++].ends.size();
        for (std::size_t c = first; c < last; ++link, i = 0) {
            const PathOutline& o = links_[link];
            const std::size_t n = std::min(o.ends.size(), i + (last - c));
            for (std::size_t k = i; k < n; ++k, ++c)
                fn(contourOf(o, k));
        }
    }

private:
    static std::span<const PathPoint> contourOf(const PathOutline& o, std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : o.ends[i - 1];
        return std::span<const PathPoint>(o.points).subspan(begin, o.ends[i] - begin);
    }
    std::span<const PathPolyline> polylines_;
    const PathOutline* outline_ = nullptr;
    std::span<const PathOutline> links_;
    std::size_t chainSize_ = 0;
    bool chained_ = false;
};

enum class PathLineCap : std::uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class PathLineJoin : std::uint8_t { Miter = 0, Round = 1, Bevel = 2 };

struct PathStrokeStyle {
    double lineWidth = 1.0;
    PathLineCap lineCap = PathLineCap::Butt;
    PathLineJoin lineJoin = PathLineJoin::Miter;
    double miterLimit = 10.0;
    std::vector<double> dashPattern; // dash, gap, dash, ...; empty is solid
    double dashOffset = 0.0;
    // Where a dashing too long to be done whole is done: what lies outside this box (in the
    // stroke's space) is left out, the dashes inside keeping their place along the line.
    double dashCullLeft = -HUGE_VAL, dashCullTop = -HUGE_VAL, dashCullRight = HUGE_VAL, dashCullBottom = HUGE_VAL;
};

enum class PathCommandKind : std::uint8_t { MoveTo = 0, LineTo = 1, CubicTo = 2, Arc = 3, Close = 4 };

// One recorded command; fields a kind does not use are zero. Arc: points = (centre, radii, end).
struct PathCommand {
    PathCommandKind kind = PathCommandKind::MoveTo;
    PathPoint points[3] = {};
    double rotation = 0.0;   // radians
    double startAngle = 0.0; // radians
    double sweepAngle = 0.0; // radians, positive towards increasing angle, never 0
    std::optional<PathPoint> quadraticControl;
};

// Records a path as commands, validating every argument as it arrives (std::invalid_argument).
class PathBuilder {
public:
    std::vector<PathCommand> commands;

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void quadraticTo(double cx, double cy, double x, double y);
    // The canvas arc() form.
    void arcCenter(double cx, double cy, double radius, double startAngle, double endAngle,
                   bool anticlockwise);
    // The SVG endpoint form; the rotation is in degrees.
    void arcEndpoint(double rx, double ry, double xAxisRotationDegrees, bool largeArc, bool sweep, double x,
                     double y);
    // Appends an arc from the current point (which the caller made the arc's start).
    void appendArcSweep(PathPoint centre, double rx, double ry, double rotation, double startAngle,
                        double sweepAngle);
    void closePath();
    void clear() { commands.clear(); }

    [[nodiscard]] bool empty() const { return commands.empty(); }
    [[nodiscard]] bool hasCurrentPoint() const { return !commands.empty(); }
    [[nodiscard]] PathPoint currentPoint() const;

    // Device-space polylines within `tolerance` device pixels of the curves; at most 4,194,304 points
    // in all ("Path flattening exceeds its point budget").
    [[nodiscard]] std::vector<PathPolyline> flatten(const PathTransform& transform, double tolerance) const;
};

// Appends the flattened cubic to `out` without p0.
void flattenCubic(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance, int depth,
                  std::vector<PathPoint>& out);

[[nodiscard]] std::vector<PathPolyline> transformPathPolylines(std::span<const PathPolyline> polylines,
                                                               const PathTransform& transform);
// The same points as the copy, with no new polylines: a long stroke's outline is hundreds of
// thousands of them.
void transformPathPolylinesInPlace(std::vector<PathPolyline>& polylines, const PathTransform& transform);
void transformPathOutlineInPlace(PathOutline& outline, const PathTransform& transform);
void transformPathOutlineInPlace(PathOutlineChain& outline, const PathTransform& transform);

// A copy without consecutive exact duplicates.
[[nodiscard]] std::vector<PathPoint> dedupedPoints(const std::vector<PathPoint>& points);

// Outline polygons (closed, positive shoelace sum) whose nonzero fill is the stroke. With a dash
// work estimate over budget: throws "svg-dash-work-budget" when asked to, else returns nothing; a
// solid stroke of more than 16,777,216 outline points likewise ("svg-stroke-work-budget").
[[nodiscard]] std::vector<PathPolyline> strokePathOutline(std::span<const PathPolyline> polylines,
                                                          const PathStrokeStyle& style, double tolerance,
                                                          bool throwOnDashBudget);
// The same contours in the same order, written into `out` (cleared first; its capacity is reused).
void strokePathOutline(std::span<const PathPolyline> polylines, const PathStrokeStyle& style, double tolerance,
                       bool throwOnDashBudget, PathOutline& out);
// The same contours in the same order as a chain (cleared first; its links' storage is reused): a long
// run's parts are links of their own.
void strokePathOutline(std::span<const PathPolyline> polylines, const PathStrokeStyle& style, double tolerance,
                       bool throwOnDashBudget, PathOutlineChain& out);

// A long outline's storage outlives its draw, held for the next one on any thread (one outline of
// at most 32 MiB, or up to 256 MiB until a second passes without a draw holding one): sparing the
// page faults of fresh memory. `takeHeldPathOutline` is empty.
[[nodiscard]] PathOutlineChain takeHeldPathOutline();
void holdPathOutline(PathOutlineChain&& outline) noexcept;
void releaseHeldPathOutline();

// A stroke thinner than one device pixel (its width times `deviceScale`) is outlined one pixel
// wide, and the returned factor (its device width) scales the coverage it is painted with, as
// browsers draw hairlines: at its own width it could fall between the scanner's sub-scanlines and
// draw nothing. Other strokes are left as they are, with a factor of 1.
[[nodiscard]] double widenHairlineStroke(PathStrokeStyle& style, double deviceScale);

} // namespace tovarin::dom_core::detail
