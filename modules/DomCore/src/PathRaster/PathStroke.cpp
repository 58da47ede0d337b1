// Stroke outlines whose nonzero fill is the stroke without computing its union: each run of segments is
// one contour, its offset sides joined (a round join's disc, a cap, and the join where two parts of a long
// run meet are pieces of their own); dashes cut the polylines into open runs. The pieces it stands for, a
// polygon per segment, join and cap, are still made when tests ask for them.

#include "tovarin/dom_core/PathGeometry.h"
#include "tovarin/dom_core/PathRaster.h"
#include "RasterInternal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

constexpr double Pi = 3.141592653589793;
constexpr double DashWorkBudget = 1'048'576.0;
// Outline points a solid stroke may produce; hostile strokes (millions of round joins) are refused.
constexpr double SolidStrokePointBudget = 16'777'216.0;
// Segments from which a run is outlined in parts over the raster pool, and the most parts: a stroke of
// 10,000 segments is already worth spreading (its outline was a sixth of its draw on one thread).
constexpr std::size_t PartSegments = 1'024;
constexpr std::size_t MostParts = 32;
std::atomic<bool> outlinePartsOff{false};
std::atomic<bool> joinedOutlinesOff{false};
// A side's two corners at an inner join are joined straight rather than through the join's point when the
// triangle that cuts off lies inside both segments' quads (covered twice): its turn times the half width
// at most this share of either segment's length.
constexpr double ChordShare = 0.99;
// Outline storage held between draws: at least enough for a stroke of 10,000 segments, at most 32 MiB
// for good; up to 256 MiB (a million segments') while draws keep using it (see `HeldStorageIdle`).
constexpr std::size_t HeldOutlineMinimumBytes = 1u << 20;
constexpr std::size_t HeldOutlineBytes = 32u << 20;
constexpr std::size_t HeldOutlineBurstBytes = 256u << 20;

using HeldOutline = HeldStorage<PathOutlineChain>;
HeldOutline& heldOutline() {
    return HeldOutline::instance();
}

std::size_t outlineBytes(const PathOutlineChain& chain) {
    std::size_t bytes = 0;
    for (const PathOutline& o : chain.links)
        bytes += o.points.capacity() * sizeof(PathPoint) + o.ends.capacity() * sizeof(std::size_t);
    return bytes;
}

struct Vector2 {
    double x = 0.0;
    double y = 0.0;
};

struct StrokeScratch {
    std::vector<PathPoint> points;
    std::vector<Vector2> tangents;
    std::vector<double> lengths;
};

StrokeScratch& strokeScratch() {
    thread_local StrokeScratch scratch;
    return scratch;
}

// Round joins and caps are flattened four times finer than the path: at the path's tolerance a
// small disc becomes an octagon a tenth short of the circle's area, which shows on thin strokes.
std::size_t discVertexCount(double r, double tolerance) {
    const double angle = std::acos(std::clamp(1.0 - 0.25 * tolerance / r, -1.0, 1.0));
    double count = angle == 0.0 ? 65536.0 : std::ceil(Pi / angle);
    if (std::isnan(count))
        return 8; // a NaN tolerance: the smallest polygon
    return static_cast<std::size_t>(std::max(std::min(count, 65536.0), 8.0));
}

// Writes each piece's points to the end of the outline and then closes it there: oriented to a
// positive shoelace sum, or dropped when it has no area.
struct Outliner {
    PathOutline* out; // the chain's last link, when there is a chain
    PathOutlineChain* chain;
    double hw;
    const PathStrokeStyle& style;
    double tolerance;
    std::vector<Vector2>& tangents;
    std::vector<double>& lengths;

    void add(PathPoint p) { out->points.push_back(p); }

    void closePiece(std::size_t begin) {
        std::vector<PathPoint>& pts = out->points;
        const std::size_t n = pts.size() - begin;
        if (n < 3) {
            pts.resize(begin);
            return;
        }
        const PathPoint* q = pts.data() + begin;
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = i + 1 == n ? 0 : i + 1;
            s += q[i].x * q[j].y - q[j].x * q[i].y;
        }
        if (s == 0.0) {
            pts.resize(begin);
            return;
        }
        if (s < 0.0)
            std::reverse(pts.begin() + std::ptrdiff_t(begin), pts.end());
        out->ends.push_back(pts.size());
    }

    void pushQuad(PathPoint a, PathPoint b, PathPoint c, PathPoint d) {
        const std::size_t begin = out->points.size();
        add(a);
        add(b);
        add(c);
        add(d);
        closePiece(begin);
    }

    void pushDisc(PathPoint c, double r) {
        if (!(r > 0.0))
            return;
        const std::size_t n = discVertexCount(r, tolerance);
        const std::size_t begin = out->points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const double th = (double(i) * 2.0 * Pi) / double(n);
            add({c.x + r * std::cos(th), c.y + r * std::sin(th)});
        }
        closePiece(begin);
    }

    void pushCap(PathPoint p, Vector2 d, PathLineCap cap) {
        switch (cap) {
        case PathLineCap::Butt:
            return;
        case PathLineCap::Round:
            pushDisc(p, hw);
            return;
        case PathLineCap::Square: {
            const Vector2 n{hw * d.y, -hw * d.x};
            const PathPoint e{p.x + hw * d.x, p.y + hw * d.y};
            pushQuad({p.x + n.x, p.y + n.y}, {e.x + n.x, e.y + n.y}, {e.x - n.x, e.y - n.y}, {p.x - n.x, p.y - n.y});
            return;
        }
        }
    }

    void pushJoin(PathPoint p, Vector2 u, Vector2 v) {
        if (style.lineJoin == PathLineJoin::Round) {
            pushDisc(p, hw);
            return;
        }
        const double cross = u.x * v.y - u.y * v.x;
        if (cross == 0.0)
            return;
        const double s = cross > 0.0 ? hw : -hw;
        const PathPoint A{p.x + s * u.y, p.y - s * u.x};
        const PathPoint B{p.x + s * v.y, p.y - s * v.x};
        const double dot = u.x * v.x + u.y * v.y;
        const double r = 2.0 / (1.0 + dot);
        if (style.lineJoin == PathLineJoin::Miter && r >= 0.0 && style.miterLimit >= std::sqrt(r)) {
            const double m = s / (1.0 + dot);
            const PathPoint tip{p.x + m * (u.y + v.y), p.y + m * (-(u.x + v.x))};
            pushQuad(p, A, tip, B);
            return;
        }
        const std::size_t begin = out->points.size();
        add(p);
        add(A);
        add(B);
        closePiece(begin);
    }

    static Vector2 directionOf(const std::vector<PathPoint>& run, std::size_t i) {
        const std::size_t next = i + 1 == run.size() ? 0 : i + 1;
        const PathPoint a = run[i], b = run[next];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        return {(b.x - a.x) / len, (b.y - a.y) / len};
    }

    // Segment i's quad; its direction is kept for the joins.
    void pushSegment(const std::vector<PathPoint>& run, std::size_t i, Vector2* directions) {
        const PathPoint a = run[i], b = run[i + 1 == run.size() ? 0 : i + 1];
        const Vector2 dir = directionOf(run, i);
        directions[i] = dir;
        const Vector2 t{hw * dir.y, -hw * dir.x};
        pushQuad({a.x + t.x, a.y + t.y}, {b.x + t.x, b.y + t.y}, {b.x - t.x, b.y - t.y}, {a.x - t.x, a.y - t.y});
    }

    // The join at point j, between the segments that meet there.
    void pushJoinAt(const std::vector<PathPoint>& run, std::size_t j, std::size_t segments, const Vector2* directions) {
        pushJoin(run[j], directions[j == 0 ? segments - 1 : j - 1], directions[j]);
    }

    void reserve(std::size_t pieces, std::size_t points) {
        out->points.reserve(out->points.size() + pieces * points);
        out->ends.reserve(out->ends.size() + pieces);
        adviseHugePagesFor(out->points);
        adviseHugePagesFor(out->ends);
    }

    // The corners after p + side·t(u) on one side of a run's contour at the join p of directions u and
    // v, up to p + side·t(v) (side 1 walked forward, -1 walked back and written forward): the outer
    // side takes a bevel's or miter's edges, the inner side passes through p. That is the sum of the two
    // quads' facing ends and the join's polygon, the edges they share in opposite directions taken out,
    // so every point's winding is the pieces'. An inner side's corners are joined straight instead when
    // the triangle with p that this cuts off lies inside both quads: its winding falls from two or more
    // to one or more, and a thin stroke's rows meet only its sides.
    void pushSide(PathPoint p, Vector2 u, Vector2 v, double lu, double lv, double side, std::vector<PathPoint>& pts) {
        const double sh = side * hw;
        const PathPoint U{p.x + sh * u.y, p.y - sh * u.x}, V{p.x + sh * v.y, p.y - sh * v.x};
        if (U == V)
            return;
        const double cross = u.x * v.y - u.y * v.x;
        const bool outer = side > 0.0 ? cross > 0.0 : cross < 0.0;
        const bool inner = side > 0.0 ? cross < 0.0 : cross > 0.0;
        if (outer && style.lineJoin != PathLineJoin::Round) {
            const double dot = u.x * v.x + u.y * v.y;
            const double r = 2.0 / (1.0 + dot);
            if (style.lineJoin == PathLineJoin::Miter && r >= 0.0 && style.miterLimit >= std::sqrt(r)) {
                const double s = cross > 0.0 ? hw : -hw;
                const double m = s / (1.0 + dot);
                pts.push_back({p.x + m * (u.y + v.y), p.y + m * (-(u.x + v.x))});
            }
            pts.push_back(V);
            return;
        }
        if (inner && hw * std::fabs(cross) <= ChordShare * std::min(lu, lv)) {
            pts.push_back(V);
            return;
        }
        pts.push_back(p);
        pts.push_back(V);
    }

    // Segments [s0, s1) of the run as one contour: its t side forward, the last segment's end, the other
    // side back and the first segment's start, the joins between them folded in; a round join's disc goes
    // to `joins`. The join at s0, where another part's segment (or a closed run's last) meets this one, is a
    // piece in `joins`.
    void pushJoinedSegments(const std::vector<PathPoint>& run, std::size_t s0, std::size_t s1, std::size_t n,
                            bool closed, Vector2* directions, double* lens, Outliner& joins) {
        for (std::size_t i = s0; i < s1; ++i) {
            const PathPoint a = run[i], b = run[i + 1 == run.size() ? 0 : i + 1];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            directions[i] = {(b.x - a.x) / len, (b.y - a.y) / len};
            lens[i] = len;
        }
        // The t side forward, then the other side written forward and turned round in place.
        std::vector<PathPoint>& pts = out->points;
        for (const double side : {1.0, -1.0}) {
            const std::size_t from = pts.size();
            const PathPoint a = run[s0];
            const double sh = side * hw;
            pts.push_back({a.x + sh * directions[s0].y, a.y - sh * directions[s0].x});
            for (std::size_t i = s0; i < s1; ++i) {
                const PathPoint b = run[i + 1 == run.size() ? 0 : i + 1];
                pts.push_back({b.x + sh * directions[i].y, b.y - sh * directions[i].x});
                if (i + 1 < s1)
                    pushSide(b, directions[i], directions[i + 1], lens[i], lens[i + 1], side, pts);
            }
            if (side < 0.0)
                std::reverse(pts.begin() + std::ptrdiff_t(from), pts.end());
        }
        out->ends.push_back(pts.size());
        if (style.lineJoin == PathLineJoin::Round)
            for (std::size_t i = s0; i + 1 < s1; ++i)
                joins.pushDisc(run[i + 1], hw);
        if (s0 > 0 || closed)
            joins.pushJoin(run[s0], s0 == 0 ? directionOf(run, n - 1) : directionOf(run, s0 - 1), directions[s0]);
    }

    // The segments' quads in order, then the joins in order, then the caps; or each part's joined contour,
    // then its joins, then the caps. A long run's parts are cut where its length says, outlined over the
    // raster pool unless that is turned off.
    void outlineRun(const std::vector<PathPoint>& run, bool closed) {
        const std::size_t count = run.size();
        const std::size_t n = closed ? count : count - 1;
        const std::size_t joinFirst = closed ? 0 : 1, joinEnd = closed ? count : count - 1;
        tangents.resize(n);
        lengths.resize(n);
        Vector2* const directions = tangents.data();
        double* const lens = lengths.data();
        const bool joined = !joinedOutlinesOff.load(std::memory_order_relaxed);
        const std::size_t parts = !chain ? 1 : std::clamp<std::size_t>(n / PartSegments, 1, MostParts);
        if (parts == 1 && joined) {
            pushJoinedSegments(run, 0, n, n, closed, directions, lens, *this);
        } else if (parts == 1) {
            for (std::size_t i = 0; i < n; ++i)
                pushSegment(run, i, directions);
            for (std::size_t j = joinFirst; j < joinEnd; ++j)
                pushJoinAt(run, j, n, directions);
        } else {
            // A long run is outlined in parts, each into a link of the chain of its own, read there by the
            // fill. What follows goes into a link after them.
            const std::size_t first = chain->count;
            chain->reserveLinks(first + 2 * parts + 1);
            for (std::size_t k = 0; k < 2 * parts; ++k)
                (void)chain->add();
            PathOutline* const pieces = chain->links.data() + first;
            const std::size_t joinPoints =
                style.lineJoin == PathLineJoin::Round ? discVertexCount(hw, tolerance) : 4;
            const auto partOf = [parts](std::size_t first, std::size_t end, std::size_t k) {
                return first + std::size_t(std::uint64_t(end - first) * k / parts);
            };
            // Each part's segments, then its joins: a join beside another part's segment works out
            // that segment's direction again rather than wait for it.
            const auto outlineParts = [&](std::uint32_t first, std::uint32_t last) {
                for (std::uint32_t k = first; k < last; ++k) {
                    const std::size_t s0 = partOf(0, n, k), s1 = partOf(0, n, k + 1);
                    Outliner segments{&pieces[k], nullptr, hw, style, tolerance, tangents, lengths};
                    Outliner joins{&pieces[parts + k], nullptr, hw, style, tolerance, tangents, lengths};
                    if (joined) {
                        segments.reserve(1, 6 * (s1 - s0) + 2);
                        joins.reserve(style.lineJoin == PathLineJoin::Round ? s1 - s0 : 1, joinPoints);
                        segments.pushJoinedSegments(run, s0, s1, n, closed, directions, lens, joins);
                        continue;
                    }
                    segments.reserve(s1 - s0, 4);
                    for (std::size_t i = s0; i < s1; ++i)
                        segments.pushSegment(run, i, directions);
                    const auto direction = [&](std::size_t i) {
                        return i >= s0 && i < s1 ? directions[i] : directionOf(run, i);
                    };
                    const std::size_t j0 = partOf(joinFirst, joinEnd, k), j1 = partOf(joinFirst, joinEnd, k + 1);
                    joins.reserve(j1 - j0, joinPoints);
                    for (std::size_t j = j0; j < j1; ++j)
                        joins.pushJoin(run[j], direction(j == 0 ? n - 1 : j - 1), direction(j));
                }
            };
            if (outlinePartsOff.load(std::memory_order_relaxed))
                outlineParts(0, std::uint32_t(parts));
            else
                runPathRasterParts(std::uint32_t(parts), outlineParts);
            out = &chain->add();
        }
        if (!closed) {
            pushCap(run[0], {-directions[0].x, -directions[0].y}, style.lineCap);
            pushCap(run[count - 1], directions[n - 1], style.lineCap);
        }
    }
};

struct MeasuredPolyline {
    std::vector<PathPoint> points;
    std::vector<double> distances;
    bool closed = false;
    double phase = 0.0; // of a run cut from a longer line, where the line's dashes fall on it
};

// The runs of a measured polyline inside the box, each open and measured from its start, with the
// phase that keeps the line's dashes where they were (a segment is cut where it crosses the box).
void cullMeasured(const MeasuredPolyline& m, double phase, double period, const PathStrokeStyle& style,
                  std::vector<MeasuredPolyline>& out) {
    const double x0 = style.dashCullLeft, y0 = style.dashCullTop, x1 = style.dashCullRight, y1 = style.dashCullBottom;
    MeasuredPolyline run;
    double runStart = 0.0; // the run's start, as a distance along the line
    const auto finish = [&] {
        if (run.points.size() >= 2)
            out.push_back(std::move(run));
        run = MeasuredPolyline{};
    };
    for (std::size_t i = 0; i + 1 < m.points.size(); ++i) {
        const PathPoint a = m.points[i], b = m.points[i + 1];
        // The part of the segment inside the box, as a share [t0, t1] of it.
        double t0 = 0.0, t1 = 1.0;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const auto side = [&](double p, double q) {
            if (p == 0.0)
                return q >= 0.0;
            const double t = q / p;
            if (p < 0.0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            return t0 <= t1;
        };
        if (!(side(-dx, a.x - x0) && side(dx, x1 - a.x) && side(-dy, a.y - y0) && side(dy, y1 - a.y))) {
            finish();
            continue;
        }
        const double d0 = m.distances[i], length = m.distances[i + 1] - d0;
        const PathPoint p0 = t0 == 0.0 ? a : PathPoint{a.x + dx * t0, a.y + dy * t0};
        const PathPoint p1 = t1 == 1.0 ? b : PathPoint{a.x + dx * t1, a.y + dy * t1};
        if (!run.points.empty() && !(t0 == 0.0))
            finish();
        if (run.points.empty()) {
            const double start = d0 + length * t0;
            run.phase = std::fmod(phase + start, period);
            run.points.push_back(p0);
            run.distances.push_back(0.0);
            runStart = start;
        }
        run.points.push_back(p1);
        run.distances.push_back(d0 + length * t1 - runStart);
        if (t1 != 1.0)
            finish();
    }
    finish();
}

// Locates the segment holding distance q at or after cursor k and interpolates the point on it.
PathPoint locate(const MeasuredPolyline& m, double q, std::size_t& k) {
    const std::size_t n = m.points.size();
    if (k + 1 >= n - 1) {
        // segment (k, k + 1)
    } else {
        std::size_t i = k + 1;
        bool found = false;
        for (; i < n - 1; ++i) {
            if (q < m.distances[i]) {
                found = true;
                break;
            }
        }
        k = found ? i - 1 : n - 2;
    }
    const double len = m.distances[k + 1] - m.distances[k];
    const double t = len > 0.0 ? std::clamp((q - m.distances[k]) / len, 0.0, 1.0) : 1.0;
    const PathPoint a = m.points[k], b = m.points[k + 1];
    return {(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y};
}

std::vector<PathPoint> extractPiece(const MeasuredPolyline& m, double cs, double ce, std::size_t& k) {
    const std::size_t n = m.points.size();
    std::vector<PathPoint> piece;
    piece.push_back(locate(m, cs, k));
    for (std::size_t i = k + 1; i < n - 1 && m.distances[i] < ce; ++i)
        piece.push_back(m.points[i]);
    piece.push_back(locate(m, ce, k));
    return dedupedPoints(piece);
}

void strokeDashed(std::span<const PathPolyline> polylines, const PathStrokeStyle& style, double tolerance,
                  bool throwOnDashBudget, double period, PathOutlineChain& out) {
    const std::vector<double>& d = style.dashPattern;
    const std::size_t m = d.size();
    const double repeat = (m % 2) ? 2.0 : 1.0;
    double phase = std::fmod(style.dashOffset, period);
    if (phase < 0.0)
        phase += period;
    const double hw = style.lineWidth * 0.5;
    if (!(style.lineWidth > 0.0) || !std::isfinite(style.lineWidth))
        return;

    double capCost = 4.0;
    if (style.lineCap == PathLineCap::Round)
        capCost = 2.0 * double(discVertexCount(hw, tolerance)) + 4.0;
    else if (style.lineCap == PathLineCap::Square)
        capCost = 12.0;
    const double dashesPerPeriod = (double(m) * repeat) * 0.5;

    std::vector<MeasuredPolyline> measured;
    double work = 0.0;
    for (const PathPolyline& p : polylines) {
        MeasuredPolyline mp;
        mp.closed = p.closed;
        mp.points = dedupedPoints(p.points);
        if (p.closed) {
            if (mp.points.size() >= 2 && mp.points.front() == mp.points.back())
                mp.points.pop_back();
            if (mp.points.size() < 2)
                continue;
            mp.points.push_back(mp.points.front());
        } else if (mp.points.size() < 2) {
            continue;
        }
        mp.distances.resize(mp.points.size());
        mp.distances[0] = 0.0;
        for (std::size_t i = 1; i < mp.points.size(); ++i)
            mp.distances[i] = mp.distances[i - 1] + std::hypot(mp.points[i].x - mp.points[i - 1].x,
                                                               mp.points[i].y - mp.points[i - 1].y);
        const double L = mp.distances.back();
        mp.phase = phase;
        measured.push_back(std::move(mp));
        work += (std::floor((phase + L) / period) + 1.0) * dashesPerPeriod * capCost;
    }
    // A NaN estimate (never expected from finite input) counts as over budget.
    if (!(work <= DashWorkBudget) && std::isfinite(style.dashCullLeft) && std::isfinite(style.dashCullTop) &&
        std::isfinite(style.dashCullRight) && std::isfinite(style.dashCullBottom)) {
        // Only the part of the lines inside the box is dashed (a line of 10^9 pixels across a canvas).
        std::vector<MeasuredPolyline> culled;
        for (const MeasuredPolyline& mp : measured)
            cullMeasured(mp, phase, period, style, culled);
        measured.swap(culled);
        work = 0.0;
        for (const MeasuredPolyline& mp : measured)
            work += (std::floor((mp.phase + mp.distances.back()) / period) + 1.0) * dashesPerPeriod * capCost;
    }
    if (!(work <= DashWorkBudget)) {
        if (throwOnDashBudget)
            throw std::runtime_error("svg-dash-work-budget");
        return;
    }
    if (measured.empty())
        return;

    StrokeScratch& scratch = strokeScratch();
    Outliner o{&out.add(), &out, hw, style, tolerance, scratch.tangents, scratch.lengths};
    for (const MeasuredPolyline& mp : measured) {
        const double L = mp.distances.back();
        const double phase = mp.phase;
        if (L <= -phase)
            continue;
        double s = -phase;
        std::size_t j = 0, k = 0;
        std::vector<std::vector<PathPoint>> pieces;
        bool startsAtZero = false, lastReachesEnd = false;
        auto capPair = [&](double q) {
            std::size_t kk = k;
            const PathPoint pt = locate(mp, q, kk);
            k = kk;
            const PathPoint a = mp.points[k], b = mp.points[k + 1];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            const Vector2 dir{(b.x - a.x) / len, (b.y - a.y) / len};
            if (style.lineCap == PathLineCap::Round)
                o.pushDisc(pt, hw);
            else {
                o.pushCap(pt, dir, style.lineCap);
                o.pushCap(pt, {-dir.x, -dir.y}, style.lineCap);
            }
        };
        double e;
        do {
            e = s + d[j % m];
            if (j % 2 == 0) {
                if (e == s) {
                    if (s >= 0.0)
                        capPair(s);
                } else {
                    const double cs = std::max(s, 0.0), ce = std::min(e, L);
                    const bool reachesEnd = e > L;
                    if (s >= 0.0 && cs < ce) {
                        if (pieces.empty())
                            startsAtZero = (s == 0.0 && j == 0);
                        pieces.push_back(extractPiece(mp, cs, ce, k));
                        lastReachesEnd = reachesEnd;
                    } else if (s < 0.0 && e == 0.0) {
                        capPair(0.0);
                    } else if (s < 0.0 && ce > 0.0) {
                        if (pieces.empty())
                            startsAtZero = true;
                        pieces.push_back(extractPiece(mp, 0.0, ce, k));
                        lastReachesEnd = reachesEnd;
                    }
                }
            }
            ++j;
            s = e;
        } while (e < L);
        if (mp.closed && startsAtZero && lastReachesEnd && !pieces.empty()) {
            if (pieces.size() == 1) {
                std::vector<PathPoint> loop(mp.points.begin(), mp.points.end() - 1);
                o.outlineRun(loop, true);
                pieces.clear();
            } else {
                std::vector<PathPoint>& first = pieces.front();
                std::vector<PathPoint>& last = pieces.back();
                last.insert(last.end(), first.begin() + 1, first.end());
                first.clear();
            }
        }
        for (const std::vector<PathPoint>& piece : pieces)
            if (piece.size() >= 2)
                o.outlineRun(piece, false);
    }
}

} // namespace

std::vector<PathPoint> dedupedPoints(const std::vector<PathPoint>& points) {
    std::vector<PathPoint> out;
    out.reserve(points.size());
    for (PathPoint p : points)
        if (out.empty() || !(p.x == out.back().x && p.y == out.back().y))
            out.push_back(p);
    return out;
}

double widenHairlineStroke(PathStrokeStyle& style, double deviceScale) {
    const double device = style.lineWidth * deviceScale;
    if (!(device > 0.0) || !(device < 1.0) || !std::isfinite(deviceScale))
        return 1.0;
    style.lineWidth = 1.0 / deviceScale;
    return device;
}

void strokePathOutline(std::span<const PathPolyline> polylines, const PathStrokeStyle& style, double tolerance,
                       bool throwOnDashBudget, PathOutlineChain& out) {
    out.clear();
    if (!std::isfinite(style.dashOffset))
        throw std::invalid_argument("stroke dash offset must be finite");
    double sum = 0.0;
    for (double v : style.dashPattern) {
        if (!std::isfinite(v) || v < 0.0)
            throw std::invalid_argument("stroke dash lengths must be finite and non-negative");
        sum += v;
    }
    if (!style.dashPattern.empty()) {
        const double period = ((style.dashPattern.size() % 2) ? 2.0 : 1.0) * sum;
        if (period > 0.0 && std::isfinite(period)) {
            strokeDashed(polylines, style, tolerance, throwOnDashBudget, period, out);
            return;
        }
    }
    if (!(style.lineWidth > 0.0) || !std::isfinite(style.lineWidth))
        return;
    const double hw = style.lineWidth * 0.5;
    const double disc = double(discVertexCount(hw, tolerance));
    const double join = style.lineJoin == PathLineJoin::Round ? disc : 4.0;
    const double cap = style.lineCap == PathLineCap::Round ? disc : 4.0;
    double estimate = 0.0;
    for (const PathPolyline& p : polylines)
        estimate += double(p.points.size()) * (4.0 + join) + 2.0 * cap;
    if (!(estimate <= SolidStrokePointBudget)) {
        if (throwOnDashBudget)
            throw std::runtime_error("svg-stroke-work-budget");
        return;
    }
    // Room in the first link for all but the runs long enough to be outlined in parts, which take
    // links of their own.
    std::size_t pieces = 0, points = 0;
    for (const PathPolyline& p : polylines) {
        const bool parted = p.points.size() > 2 * PartSegments;
        pieces += parted ? 2 : 2 * p.points.size() + 2;
        points += std::size_t((parted ? 0.0 : double(p.points.size()) * (4.0 + join)) + 2.0 * cap);
    }
    PathOutline& first = out.add();
    first.points.reserve(points);
    first.ends.reserve(pieces);
    adviseHugePagesFor(first.points);
    adviseHugePagesFor(first.ends);
    StrokeScratch& scratch = strokeScratch();
    Outliner o{&first, &out, style.lineWidth * 0.5, style, tolerance, scratch.tangents, scratch.lengths};
    for (const PathPolyline& p : polylines) {
        // A run without repeated points is outlined where it is: copying a long one cost more than
        // looking for the repeats.
        const std::size_t size = p.points.size();
        bool repeats = size >= 2 && p.closed && p.points.front() == p.points.back();
        for (std::size_t i = 1; i < size; ++i)
            repeats |= p.points[i].x == p.points[i - 1].x && p.points[i].y == p.points[i - 1].y;
        if (!repeats) {
            if (size >= 2)
                o.outlineRun(p.points, p.closed);
            continue;
        }
        std::vector<PathPoint>& pts = scratch.points;
        pts.clear();
        for (PathPoint q : p.points)
            if (pts.empty() || !(q.x == pts.back().x && q.y == pts.back().y))
                pts.push_back(q);
        if (p.closed && pts.size() >= 2 && pts.front() == pts.back())
            pts.pop_back();
        if (pts.size() < 2)
            continue;
        o.outlineRun(pts, p.closed);
    }
}

void strokePathOutline(std::span<const PathPolyline> polylines, const PathStrokeStyle& style, double tolerance,
                       bool throwOnDashBudget, PathOutline& out) {
    out.clear();
    PathOutlineChain chain;
    strokePathOutline(polylines, style, tolerance, throwOnDashBudget, chain);
    for (const PathOutline& link : chain.used()) {
        const std::size_t base = out.points.size();
        out.points.insert(out.points.end(), link.points.begin(), link.points.end());
        for (const std::size_t end : link.ends)
            out.ends.push_back(base + end);
    }
}

void usePathOutlineParts(bool on) {
    outlinePartsOff.store(!on, std::memory_order_relaxed);
}

void usePathJoinedStrokeOutlines(bool on) {
    joinedOutlinesOff.store(!on, std::memory_order_relaxed);
}

PathOutlineChain takeHeldPathOutline() {
    HeldOutline& held = heldOutline();
    std::lock_guard lock(held.mutex);
    PathOutlineChain out = std::move(held.storage);
    held.storage = PathOutlineChain{};
    out.clear();
    return out;
}

void holdPathOutline(PathOutlineChain&& outline) noexcept {
    const std::size_t bytes = outlineBytes(outline);
    if (bytes < HeldOutlineMinimumBytes || bytes > HeldOutlineBurstBytes)
        return;
    outline.clear();
    if (heldOutline().keepLarger(std::move(outline), HeldOutlineBytes, outlineBytes))
        heldStoragePastCap();
}

void trimHeldPathOutline() noexcept {
    heldOutline().trimPast(HeldOutlineBytes, outlineBytes);
}

void releaseHeldPathOutline() {
    PathOutlineChain gone = takeHeldPathOutline();
}

std::vector<PathPolyline> strokePathOutline(std::span<const PathPolyline> polylines,
                                            const PathStrokeStyle& style, double tolerance,
                                            bool throwOnDashBudget) {
    PathOutlineChain chain;
    strokePathOutline(polylines, style, tolerance, throwOnDashBudget, chain);
    const PathContours contours(chain);
    std::vector<PathPolyline> out;
    out.reserve(contours.size());
    contours.forEach(0, contours.size(), [&out](std::span<const PathPoint> c) {
        out.push_back(PathPolyline{std::vector<PathPoint>(c.begin(), c.end()), true});
    });
    return out;
}

} // namespace tovarin::dom_core::detail
