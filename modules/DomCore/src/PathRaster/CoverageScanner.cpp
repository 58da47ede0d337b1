// Coverage of closed outlines, one pixel row at a time: four sub-scanlines per row, exact fractional
// coverage of each span's end pixels, winding per sub-scanline.

#include "RasterInternal.h"
#include "RasterLanes.h"

#include <atomic>
#include <condition_variable>
#include <cfloat>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <sys/mman.h>

namespace tovarin::dom_core::detail {
namespace {

constexpr double SubsampleOffsets[4] = {0.125, 0.375, 0.625, 0.875};

double edgeTop(const Edge& e) {
    return std::min(e.y0, e.y1);
}
double edgeBottom(const Edge& e) {
    return std::max(e.y0, e.y1);
}

#if defined(__x86_64__)
// The crossings of four ordered edges at once where the machine has 256-bit lanes: the same
// operations in the same order as one edge at a time, so the same x to the last bit (no fused
// multiply-add is enabled here). Returns how many edges it took; `kept` as the scalar walk keeps it.
__attribute__((target("avx2"))) std::size_t crossOrderedAvx2(ScanEdge* a, std::size_t count, double ys,
                                                             std::size_t& kept) {
    const F64x4 sub = avx2::splatLanes<F64x4>(ys);
    std::size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        const ActiveEdge e0 = a[at].edge, e1 = a[at + 1].edge, e2 = a[at + 2].edge, e3 = a[at + 3].edge;
        const F64x4 x0{e0.x0, e1.x0, e2.x0, e3.x0}, y0{e0.y0, e1.y0, e2.y0, e3.y0};
        const F64x4 x1{e0.x1, e1.x1, e2.x1, e3.x1}, y1{e0.y1, e1.y1, e2.y1, e3.y1};
        const F64x4 xs = (sub - y0) * (x1 - x0) / (y1 - y0) + x0;
        const auto crosses = [ys](const ActiveEdge& e) {
            return std::size_t((std::min(e.y0, e.y1) <= ys) & (ys < std::max(e.y0, e.y1)));
        };
        a[kept] = ScanEdge{xs[0], e0};
        kept += crosses(e0);
        a[kept] = ScanEdge{xs[1], e1};
        kept += crosses(e1);
        a[kept] = ScanEdge{xs[2], e2};
        kept += crosses(e2);
        a[kept] = ScanEdge{xs[3], e3};
        kept += crosses(e3);
    }
    return at;
}
const bool HasAvx2 = __builtin_cpu_supports("avx2");
#endif
std::atomic<bool> wideLanesOff{false};
std::atomic<bool> edgeThinningOff{false};
std::atomic<PathScanRoad> scanRoad{PathScanRoad::ByEdgeHeight};
// Edges of this height on average (rows) and more are scanned on the road of row lists: an edge that
// waits or has ended for part of a row costs it little beside the sub-scanlines it crosses.
constexpr double RowListHeight = 2.0;
bool scanWithoutAvx2() {
    return wideLanesOff.load(std::memory_order_relaxed);
}

// Where an edge meets sub-scanline ys, or the x of its nearer end where it does not reach it: an edge
// waiting above the sub-scanline or ended below it keeps a place in the order without sweeping across
// it (a flat edge's line runs far off within a row).
inline double crossingX(const ActiveEdge& e, double ys) {
    const double at = std::min(std::max(ys, std::min(e.y0, e.y1)), std::max(e.y0, e.y1));
    return (at - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0) + e.x0;
}

bool isWhole(double v) {
    return std::floor(v) == v;
}

bool scanBefore(const ScanEdge& l, const ScanEdge& r) {
    return l.x < r.x || (l.x == r.x && l.edge.index < r.edge.index);
}
// As a type of its own, so that the sorts inline the comparison instead of calling through a pointer.
constexpr auto byScan = [](const ScanEdge& l, const ScanEdge& r) { return scanBefore(l, r); };

// Orders many edges that start crossing at one sub-scanline by (x, index): scattered first by pixel
// column or part of one, a key monotonic in x, so each bucket is ordered alone; linear in the edges
// and the row's width instead of n log n (200,000 small circles in one path start thousands of
// edges at each sub-scanline). Returns where the ordered edges are: in place or in the scratch.
const ScanEdge* orderEntering(ScanEdge* items, std::size_t n, double originX, std::uint32_t columns,
                              ScanScratch& scratch) {
    if (n <= 16) {
        std::sort(items, items + n, byScan);
        return items;
    }
    std::vector<ScanEdge>& scattered = scratch.enteringByColumn;
    if (scattered.size() < n)
        scattered.resize(n);
    if (n <= 32 || columns == 0 || n < columns / 16) {
        // Short keys are sorted rather than whole edges, which are then gathered in order. Below a
        // sixteenth of the row's columns this costs less than scattering by column, which clears and
        // sums a count for every column (a 10,000-segment stroke starts about 40 edges a row).
        std::vector<EnteringKey>& keys = scratch.enteringKeys;
        keys.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = EnteringKey{items[i].x, items[i].edge.index, std::uint32_t(i)};
        std::sort(keys.begin(), keys.end(), [](const EnteringKey& l, const EnteringKey& r) {
            return l.x < r.x || (l.x == r.x && l.index < r.index);
        });
        for (std::size_t i = 0; i < n; ++i)
            scattered[i] = items[keys[i].slot];
        return scattered.data();
    }
    // Crowded columns are split in a power of two of equal parts (an exact scale, so the key stays
    // monotonic in x), about two edges to a part.
    std::uint32_t parts = 1;
    while (parts < 64 && std::uint64_t(columns) * parts * 2 < n)
        parts *= 2;
    const std::uint32_t slots = columns * parts;
    const double scale = double(parts);
    const std::uint32_t last = slots + 1; // bucket 0 left of the row, last right of it
    std::vector<std::uint32_t>& columnOf = scratch.enteringColumns;
    if (columnOf.size() < n)
        columnOf.resize(n);
    std::vector<std::uint32_t>& starts = scratch.columnStarts;
    starts.assign(std::size_t(last) + 2, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Truncation is the floor here: only a non-negative offset inside the row is converted.
        const double c = (items[i].x - originX) * scale;
        const std::uint32_t b = !(c >= 0.0) ? 0 : c < double(slots) ? std::uint32_t(c) + 1 : last;
        columnOf[i] = b;
        ++starts[b + 1];
    }
    for (std::uint32_t b = 0; b <= last; ++b)
        starts[b + 1] += starts[b];
    ScanEdge* out = scattered.data();
    for (std::size_t i = 0; i < n; ++i)
        out[starts[columnOf[i]]++] = items[i];
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b <= last; ++b) {
        const std::uint32_t end = starts[b];
        if (end - begin > 1)
            std::sort(out + begin, out + end, byScan);
        begin = end;
    }
    return out;
}

// Orders the crossings of a sub-scanline that were in order at the one before. Edges cross each other
// rarely between two sub-scanlines, so insertion takes few moves; past a budget of moves (a tangle
// of crossing edges) the rest is left to a full sort. The order is total, so both give the same.
void reorder(ScanEdge* begin, ScanEdge* end) {
    const std::size_t n = std::size_t(end - begin);
    std::size_t budget = 4 * n + 64;
    for (ScanEdge* i = begin + 1; i < end; ++i) {
        if (!scanBefore(*i, i[-1]))
            continue;
        const ScanEdge item = *i;
        ScanEdge* j = i;
        for (; j > begin && scanBefore(item, j[-1]); --j)
            *j = j[-1];
        *j = item;
        const std::size_t moved = std::size_t(i - j);
        if (moved > budget) {
            std::sort(begin, end, byScan);
            return;
        }
        budget -= moved;
    }
}

// Puts a[i] in its place among a[0, i), which are in order; false once the moves pass the budget.
inline bool insertInOrder(ScanEdge* a, std::size_t i, std::size_t& budget) {
    if (i == 0 || !scanBefore(a[i], a[i - 1]))
        return true;
    const ScanEdge item = a[i];
    std::size_t j = i;
    for (; j > 0 && scanBefore(item, a[j - 1]); --j)
        a[j] = a[j - 1];
    a[j] = item;
    const std::size_t moved = i - j;
    if (moved > budget)
        return false;
    budget -= moved;
    return true;
}

#if defined(__x86_64__)
// Four edges' x at once where the machine has 256-bit lanes: the same operations in the same order
// as `crossingX`, so the same x to the last bit (no fused multiply-add is enabled here). Each block's
// edges are then put in order. Returns how many edges have their x; `over` once past the budget.
__attribute__((target("avx2"))) std::size_t crossInOrderAvx2(ScanEdge* a, std::size_t count, double ys,
                                                             std::size_t& budget, bool& over) {
    const F64x4 sub = avx2::splatLanes<F64x4>(ys);
    double last = -DBL_MAX; // the greatest x placed so far
    std::size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        const ActiveEdge& e0 = a[at].edge;
        const ActiveEdge& e1 = a[at + 1].edge;
        const ActiveEdge& e2 = a[at + 2].edge;
        const ActiveEdge& e3 = a[at + 3].edge;
        const F64x4 x0{e0.x0, e1.x0, e2.x0, e3.x0}, y0{e0.y0, e1.y0, e2.y0, e3.y0};
        const F64x4 x1{e0.x1, e1.x1, e2.x1, e3.x1}, y1{e0.y1, e1.y1, e2.y1, e3.y1};
        const F64x4 yc = avx2::minLanes(avx2::maxLanes(sub, avx2::minLanes(y0, y1)), avx2::maxLanes(y0, y1));
        const F64x4 x = (yc - y0) * (x1 - x0) / (y1 - y0) + x0;
        for (std::size_t k = 0; k < 4; ++k)
            a[at + k].x = x[k];
        // Mostly the block already follows the edges before it: each x above the one before it
        // (compared in the lanes, not reloaded from the stores) needs no place found. Ties and
        // anything else take the insertion.
        const F64x4 before = __builtin_shufflevector(x, avx2::splatLanes<F64x4>(last), 4, 0, 1, 2);
        if (avx2::laneBits(I64x4(x > before)) == 0xF) {
            last = x[3];
            continue;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            if (!insertInOrder(a, at + k, budget)) {
                over = true;
                return at + 4;
            }
        }
        last = a[at + 3].x;
    }
    return at;
}
#endif

// Each edge's x at sub-scanline ys, and the edges in (x, index) order, which was their order at the
// sub-scanline before but where edges cross: each edge is put in its place among those before it as
// its x is found, so the list is read once. Edges cross each other rarely between two sub-scanlines,
// so insertion takes few moves; past a budget of moves (a tangle of crossing edges) the rest is left
// to a full sort. The order is total, so both give the same.
void crossInOrder(ScanEdge* a, std::size_t count, double ys) {
    std::size_t budget = 4 * count + 64;
    bool over = false;
    std::size_t at = 0;
#if defined(__x86_64__)
    if (HasAvx2 && !scanWithoutAvx2())
        at = crossInOrderAvx2(a, count, ys, budget, over);
#endif
    const F64x2 sub = splatLanes<F64x2>(ys);
    while (!over && at < count) {
        std::size_t block = 1;
        if (at + 2 <= count) {
            // Two lanes divide at once with the same rounding as one at a time.
            const ActiveEdge& ea = a[at].edge;
            const ActiveEdge& eb = a[at + 1].edge;
            const F64x2 x0{ea.x0, eb.x0}, y0{ea.y0, eb.y0}, x1{ea.x1, eb.x1}, y1{ea.y1, eb.y1};
            const F64x2 yc = minLanes(maxLanes(sub, minLanes(y0, y1)), maxLanes(y0, y1));
            const F64x2 x = (yc - y0) * (x1 - x0) / (y1 - y0) + x0;
            a[at].x = x[0];
            a[at + 1].x = x[1];
            block = 2;
        } else
            a[at].x = crossingX(a[at].edge, ys);
        for (std::size_t k = 0; k < block; ++k) {
            if (!insertInOrder(a, at + k, budget)) {
                over = true;
                break;
            }
        }
        at += block;
    }
    if (over) {
        for (; at < count; ++at)
            a[at].x = crossingX(a[at].edge, ys);
        std::sort(a, a + count, byScan);
    }
}

#if defined(__x86_64__)
// A row's four sub-scanlines walked in one pass over the row's list, a lane each, for a list already
// in the order of every sub-scanline's crossings (most rows of a long stroke: its sides pass each
// other only near its joins). Each crossing is `crossingX` of its lane's sub-scanline, by the same
// operations, and each lane's spans go to its own list in `lists` (`stride` apart) in the order its
// own walk closes them, clamped to [lo, hi] as that walk clamps them. Leaves each edge's x at the last
// sub-scanline, as the walk of one sub-scanline at a time does; returns false where some sub-scanline's
// crossings are out of the list's order or tie (the spans are then of no use).
__attribute__((target("avx2"))) bool walkRowInLanes(ScanEdge* a, std::size_t count, double y, double lo,
                                                    double hi, bool evenOdd, SpanEnds* lists,
                                                    std::size_t stride, std::array<std::size_t, 4>& found) {
    const F64x4 sub = avx2::splatLanes<F64x4>(y) + F64x4{SubsampleOffsets[0], SubsampleOffsets[1],
                                                         SubsampleOffsets[2], SubsampleOffsets[3]};
    const F64x4 loV = avx2::splatLanes<F64x4>(lo), hiV = avx2::splatLanes<F64x4>(hi);
    // Inside where (winding & mask) != 0: the winding's parity or the winding itself.
    const I64x4 mask = avx2::splatLanes<I64x4>(std::int64_t(evenOdd ? 1 : -1));
    I64x4 winding{};
    F64x4 start{};
    F64x4 last = avx2::splatLanes<F64x4>(-HUGE_VAL);
    I64x4 ordered = ~I64x4{};
    std::size_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
    SpanEnds* const l0 = lists;
    SpanEnds* const l1 = lists + stride;
    SpanEnds* const l2 = lists + 2 * stride;
    SpanEnds* const l3 = lists + 3 * stride;
    for (std::size_t i = 0; i < count; ++i) {
        const ActiveEdge& e = a[i].edge;
        const F64x4 y0 = avx2::splatLanes<F64x4>(e.y0), y1 = avx2::splatLanes<F64x4>(e.y1);
        const F64x4 top = avx2::minLanes(y0, y1), bottom = avx2::maxLanes(y0, y1);
        const F64x4 yc = avx2::minLanes(avx2::maxLanes(sub, top), bottom);
        const F64x4 x0 = avx2::splatLanes<F64x4>(e.x0);
        const F64x4 x = (yc - y0) * (avx2::splatLanes<F64x4>(e.x1) - x0) / (y1 - y0) + x0;
        ordered &= I64x4(x > last);
        last = x;
        a[i].x = x[3];
        const I64x4 crosses = I64x4(top <= sub) & I64x4(sub < bottom);
        const I64x4 wasOutside = I64x4((winding & mask) == 0);
        winding += crosses & std::int64_t(e.direction);
        const I64x4 isOutside = I64x4((winding & mask) == 0);
        start = (~isOutside & wasOutside) ? x : start;
        const I64x4 leaving = ~wasOutside & isOutside;
        if (avx2::laneBits(leaving) == 0)
            continue;
        const F64x4 s = avx2::minLanes(avx2::maxLanes(start, loV), hiV);
        const F64x4 f = avx2::minLanes(avx2::maxLanes(x, loV), hiV);
        const std::uint32_t closed = avx2::laneBits(I64x4(leaving & I64x4(s < f)));
        // The span's first pixel and its pixel end, as `RowSpans::addInside` finds them (the ends are
        // non-negative and below 2^31 here, where truncation is the floor and the pixel end the
        // ceiling: one rounding instead of a truncation, a conversion back, a compare and an add).
        const I32x4 first = avx2::truncated(s);
        const I32x4 end = avx2::truncated(avx2::ceiling(f));
        // Each lane's span written whether or not it closes one there; only closed ones are counted.
        const F64x4 even = __builtin_shufflevector(s, f, 0, 4, 2, 6),
                    odd = __builtin_shufflevector(s, f, 1, 5, 3, 7);
        const I32x4 cellsLow = __builtin_shufflevector(first, end, 0, 4, 1, 5);
        const I32x4 cellsHigh = __builtin_shufflevector(first, end, 2, 6, 3, 7);
        storeLanes(&l0[n0].start, F64x2(__builtin_shufflevector(even, even, 0, 1)));
        storeLanes(&l1[n1].start, F64x2(__builtin_shufflevector(odd, odd, 0, 1)));
        storeLanes(&l2[n2].start, F64x2(__builtin_shufflevector(even, even, 2, 3)));
        storeLanes(&l3[n3].start, F64x2(__builtin_shufflevector(odd, odd, 2, 3)));
        storeLanes(&l0[n0].first, I32x2(__builtin_shufflevector(cellsLow, cellsLow, 0, 1)));
        storeLanes(&l1[n1].first, I32x2(__builtin_shufflevector(cellsLow, cellsLow, 2, 3)));
        storeLanes(&l2[n2].first, I32x2(__builtin_shufflevector(cellsHigh, cellsHigh, 0, 1)));
        storeLanes(&l3[n3].first, I32x2(__builtin_shufflevector(cellsHigh, cellsHigh, 2, 3)));
        n0 += std::size_t(closed & 1);
        n1 += std::size_t((closed >> 1) & 1);
        n2 += std::size_t((closed >> 2) & 1);
        n3 += std::size_t((closed >> 3) & 1);
    }
    found = {n0, n1, n2, n3};
    return avx2::laneBits(ordered) == 0xF;
}
#endif

} // namespace

// Entering edges' room (in edges) a thread keeps past twice what its row takes.
constexpr std::size_t LeftEnteringRoom = 65'536;

ScanScratch& scanScratch() {
    thread_local ScanScratch scratch;
    return scratch;
}

// The closed outline clipped to the budget's square, one side at a time: every point inside the
// square keeps its winding number, so fills and strokes wider than the budget (a line of width
// 10^9) cover the raster as they would unclipped.
static std::vector<PathPoint> clipToBudget(const std::vector<PathPoint>& points) {
    constexpr double B = PathCoordinateBudget;
    std::vector<PathPoint> current = points, next;
    for (int side = 0; side < 4; ++side) {
        const auto inside = [side](const PathPoint& p) {
            switch (side) {
            case 0: return p.x >= -B;
            case 1: return p.x <= B;
            case 2: return p.y >= -B;
            default: return p.y <= B;
            }
        };
        const auto cross = [side](const PathPoint& a, const PathPoint& b) {
            const double edge = side == 0 ? -B : side == 1 ? B : side == 2 ? -B : B;
            if (side < 2) {
                const double t = (edge - a.x) / (b.x - a.x);
                return PathPoint{edge, a.y + (b.y - a.y) * t};
            }
            const double t = (edge - a.y) / (b.y - a.y);
            return PathPoint{a.x + (b.x - a.x) * t, edge};
        };
        next.clear();
        const std::size_t n = current.size();
        for (std::size_t i = 0; i < n; ++i) {
            const PathPoint& a = current[i == 0 ? n - 1 : i - 1];
            const PathPoint& b = current[i];
            if (inside(b)) {
                if (!inside(a))
                    next.push_back(cross(a, b));
                next.push_back(b);
            } else if (inside(a)) {
                next.push_back(cross(a, b));
            }
        }
        current.swap(next);
        if (current.empty())
            break;
    }
    for (PathPoint& p : current) { // rounding at the crossings
        p.x = std::clamp(p.x, -B, B);
        p.y = std::clamp(p.y, -B, B);
    }
    return current;
}

namespace {
constexpr std::size_t HugePageBytes = std::size_t(2) << 20;
std::size_t hugePageRounded(std::size_t bytes) {
    return (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
}
} // namespace

// On a huge-page boundary, so that the whole range can be backed by huge pages; where the system
// gives none the advice is ignored and ordinary pages back it. From the C library's allocator, which
// keeps its accounts of what the process holds.
void* allocateLargeStorage(std::size_t bytes) {
    const std::size_t size = hugePageRounded(bytes);
    if (size < bytes)
        throw std::bad_alloc();
    void* p = std::aligned_alloc(HugePageBytes, size);
    if (!p)
        throw std::bad_alloc();
    (void)madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void freeLargeStorage(void* p, std::size_t) noexcept {
    std::free(p);
}

void adviseHugePages(const void* p, std::size_t bytes) noexcept {
    if (bytes < LargeStorageBytes)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    const std::uintptr_t end = (begin + bytes) / HugePageBytes * HugePageBytes;
    if (first < end)
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

namespace {

// Edges from which a list's storage is held after it ends, and the most storage held for good: a
// stroke of 200,000 segments has 1.6 million edges. Up to `HeldEdgeBurstBytes` (a million segments'
// list) is held while draws keep using it, and let go after `HeldStorageIdle` without one.
constexpr std::size_t HeldEdgeMinimum = 65'536;
constexpr std::size_t HeldEdgeBytes = 64u << 20;
constexpr std::size_t HeldEdgeBurstBytes = 256u << 20;

using HeldEdges = HeldStorage<EdgeList>;
HeldEdges& heldEdges() {
    return HeldEdges::instance();
}
std::size_t edgeListBytes(const EdgeList& list) {
    return list.capacity() * sizeof(Edge);
}

// Lets go of held storage past its lasting cap once no draw has held any for `HeldStorageIdle`.
// One thread, started by the first such hold and never joined: it only sleeps and frees, and the
// storage it frees is never destroyed with the statics.
class HeldStorageTrimmer {
public:
    static HeldStorageTrimmer& instance() {
        static HeldStorageTrimmer* const trimmer = new HeldStorageTrimmer;
        return *trimmer;
    }
    // Called after storage past its cap is held: the idle period starts again.
    void heldPastCap() noexcept {
        bool trimNow = false;
        {
            std::lock_guard lock(mutex_);
            due_ = std::chrono::steady_clock::now() + HeldStorageIdle;
            if (!started_) {
                try {
                    std::thread([this] { loop(); }).detach();
                    started_ = true;
                } catch (...) {
                    due_.reset(); // no thread: let go now rather than hold past the cap
                    trimNow = true;
                }
            }
        }
        if (trimNow)
            trimHeldStorage();
        else
            wake_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return due_.has_value(); });
            const auto due = *due_;
            if (wake_.wait_until(lock, due, [&] { return !due_ || *due_ != due; }))
                continue; // held again meanwhile
            due_.reset();
            lock.unlock();
            trimHeldStorage();
            lock.lock();
        }
    }

    std::mutex mutex_; // guards due_ and started_
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool started_ = false;
};

} // namespace

EdgeSet::~EdgeSet() {
    const std::size_t capacity = edges.capacity();
    if (capacity < HeldEdgeMinimum || capacity > HeldEdgeBurstBytes / sizeof(Edge))
        return;
    edges.clear();
    if (heldEdges().keepLarger(std::move(edges), HeldEdgeBytes, edgeListBytes))
        HeldStorageTrimmer::instance().heldPastCap();
}

EdgeList takeEdgeStorage(std::size_t count) {
    EdgeList list;
    if (count >= HeldEdgeMinimum) {
        HeldEdges& held = heldEdges();
        std::lock_guard lock(held.mutex);
        if (held.storage.capacity() >= count)
            list.swap(held.storage);
    }
    list.reserve(count);
    return list;
}

void releaseHeldEdgeStorage() {
    EdgeList gone;
    HeldEdges& held = heldEdges();
    std::lock_guard lock(held.mutex);
    gone.swap(held.storage);
}

void heldStoragePastCap() noexcept {
    HeldStorageTrimmer::instance().heldPastCap();
}

void trimHeldStorage() noexcept {
    heldEdges().trimPast(HeldEdgeBytes, edgeListBytes);
    trimHeldPathOutline();
    trimHeldPathCommands(false);
}

namespace {

// Bounds and count of the edges that are not horizontal; their scan order depends on both.
struct EdgeTally {
    std::size_t count = 0;
    double minY = 0, maxY = 0, minX = 0, maxX = 0, maxHeight = 0;
    bool any = false;

    void add(const PathPoint& a, const PathPoint& b) {
        const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        const double lx = std::min(a.x, b.x), hx = std::max(a.x, b.x);
        addBox(1, lo, hi, lx, hx, hi - lo);
    }
    void add(const EdgeTally& t) {
        if (t.any)
            addBox(t.count, t.minY, t.maxY, t.minX, t.maxX, t.maxHeight);
    }

private:
    void addBox(std::size_t n, double lo, double hi, double lx, double hx, double height) {
        count += n;
        maxHeight = std::max(maxHeight, height);
        if (!any) {
            minY = lo;
            maxY = hi;
            minX = lx;
            maxX = hx;
            any = true;
        } else {
            minY = std::min(minY, lo);
            maxY = std::max(maxY, hi);
            minX = std::min(minX, lx);
            maxX = std::max(maxX, hx);
        }
    }
};

// Every edge of a closed contour that is not horizontal, the closing one last.
template <class Fn> void forEachEdgeOf(std::span<const PathPoint> p, Fn&& fn) {
    const std::size_t n = p.size();
    if (n < 2)
        return;
    for (std::size_t i = 1; i <= n; ++i) {
        const PathPoint a = p[i - 1];
        const PathPoint b = p[i == n ? 0 : i];
        if (a.y != b.y)
            fn(a, b);
    }
}

// Contours from which collection is split in parts over the raster pool, and the most parts; few long
// contours (a long stroke's runs, each one contour) are split by their points instead.
constexpr std::size_t PartContours = 2'048;
constexpr std::size_t PartPoints = 4'096;
constexpr std::size_t LongContourPoints = 64;
constexpr std::uint32_t MostParts = 32;

// Where each part's contours begin, the contours' count last.
struct CollectionParts {
    std::uint32_t count = 1;
    std::array<std::size_t, MostParts + 1> begin{};
    std::size_t operator[](std::uint32_t k) const { return begin[k]; }
};

template <class Visit> CollectionParts collectionParts(std::size_t contours, std::size_t points, const Visit& visit) {
    CollectionParts parts;
    if (contours == 0 || points <= LongContourPoints * contours) {
        parts.count = std::uint32_t(std::clamp<std::size_t>(contours / PartContours, 1, MostParts));
        for (std::uint32_t k = 0; k <= parts.count; ++k)
            parts.begin[k] = std::size_t(std::uint64_t(contours) * k / parts.count);
        return parts;
    }
    const std::uint32_t wanted = std::uint32_t(std::clamp<std::size_t>(points / PartPoints, 1, MostParts));
    // A part ends with the contour that takes its points past its share.
    std::size_t seen = 0, c = 0;
    std::uint32_t k = 1;
    visit(0, contours, [&](std::span<const PathPoint> contour) {
        seen += contour.size();
        ++c;
        if (k < wanted && seen * wanted >= points * k && c < contours)
            parts.begin[k++] = c;
    });
    parts.count = k;
    parts.begin[k] = contours;
    return parts;
}

Edge edgeOf(const PathPoint& a, const PathPoint& b, std::size_t index) {
    return Edge{a.x, a.y, b.x, b.y, a.y < b.y ? 1 : -1, std::uint32_t(index)};
}

// Whether an edge spanning [lo, hi) holds a sub-scanline of some row as the scan finds it (row + offset,
// exact here): most edges of a long thin stroke's outline (the ends of its quads and its joins) lie
// between two sub-scanlines and add nothing to any row. Far coordinates are kept unexamined.
__attribute__((always_inline)) inline bool holdsSubScanline(double lo, double hi) {
    if (!(std::fabs(lo) < 1e12))
        return true;
    const double row = lo >= 0.0 ? double(std::int64_t(lo)) : std::floor(lo);
    // The first sub-scanline at or below lo, found from lo's place in its row (an exact difference).
    // Counted rather than chosen: lo's place in its row is as good as random along a stroke, which a
    // branch for each sub-scanline passed would mispredict.
    const double at = lo - row;
    const int passed = int(at > 0.125) + int(at > 0.375) + int(at > 0.625) + int(at > 0.875);
    const double offset = 0.125 + 0.25 * double(passed);
    return row + offset < hi;
}

// The whole row holding y, as a double (exact: coordinates are within the budget here).
__attribute__((always_inline)) inline double rowOf(double y) {
    return y >= 0.0 ? double(std::int64_t(y)) : std::floor(y);
}

// Each part's kept edges counted by the row of their tops in the job that tallies the part, its points
// still in cache, rows from the part's own first one: a job over the pool fewer for a long path. Used
// where one bucket is one row; the edges are then placed by that row.
constexpr double MostCountedRows = 65'536.0;
struct PartCounts {
    std::array<std::vector<std::uint32_t>, MostParts> rows;
    std::array<double, MostParts> firstRow{};
    std::array<std::uint32_t, MostParts> total{};
    std::array<double, MostParts> height{};
    bool counted = false;
};

// Edges of the contours `visit(first, last, fn)` gives fn in order, in scan order, into a set already
// tallied. A long list is
// counted by row bucket and written straight to its places, in parts over the pool: part k's edges
// of a bucket follow those of the parts before it, which is their order in the outline, so the list
// is the one a single pass gives.
// With `thin`, a long list leaves out the edges that hold no sub-scanline (unless that would leave
// fewer than three, which the scan would take for a rectangle): the scan never finds them crossing, and
// the others keep their order, so every row's crossings are the same.
template <class Visit>
void placeEdges(EdgeSet& set, std::size_t count, std::size_t contours, const CollectionParts& partBegin,
                const Visit& visit, bool thin, const PartCounts* counted = nullptr) {
    if (!bucketedScanOrder(count, set)) {
        set.edges = takeEdgeStorage(count);
        visit(0, contours, [&](std::span<const PathPoint> contour) {
            forEachEdgeOf(contour, [&](const PathPoint& a, const PathPoint& b) {
                set.edges.push_back(edgeOf(a, b, set.edges.size()));
            });
        });
        double heights = 0.0;
        for (const Edge& e : set.edges)
            heights += edgeBottom(e) - edgeTop(e);
        set.meanHeight = set.edges.empty() ? 0.0 : heights / double(set.edges.size());
        orderEdgesForScan(set);
        return;
    }
    const auto kept = [&thin](const PathPoint& a, const PathPoint& b) {
        return !thin || holdsSubScanline(std::min(a.y, b.y), std::max(a.y, b.y));
    };
    const ScanBuckets plan(set);
    const std::uint32_t parts = partBegin.count;
    const std::size_t stride = std::size_t(plan.buckets) + 1;
    // Part k's count of bucket b at [k * stride + b], then its first place there; its edge total last.
    std::vector<std::uint32_t> places(std::size_t(parts) * stride, 0);
    std::array<double, MostParts> heights{};
    const auto countParts = [&] {
        runPathRasterParts(parts, [&](std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t k = first; k < last; ++k) {
                std::uint32_t* counts = places.data() + std::size_t(k) * stride;
                std::uint32_t total = 0;
                double height = 0.0;
                // Each edge counted as kept or not without a branch, which would mispredict as often.
                visit(partBegin[k], partBegin[k + 1], [&](std::span<const PathPoint> contour) {
                    forEachEdgeOf(contour, [&](const PathPoint& a, const PathPoint& b) {
                        const bool keep = kept(a, b);
                        counts[plan.of(std::min(a.y, b.y))] += std::uint32_t(keep);
                        total += std::uint32_t(keep);
                        height += keep ? std::fabs(b.y - a.y) : 0.0;
                    });
                });
                counts[plan.buckets] = total;
                heights[k] = height;
            }
        });
    };
    // Counted with the tally, each part's rows are shifted to the plan's; placed by the same rows.
    const bool byRow = counted && counted->counted && plan.scale == 1.0;
    if (byRow) {
        for (std::uint32_t k = 0; k < parts; ++k) {
            std::uint32_t* counts = places.data() + std::size_t(k) * stride;
            const std::vector<std::uint32_t>& rows = counted->rows[k];
            std::copy(rows.begin(), rows.end(), counts + std::size_t(counted->firstRow[k] - plan.base));
            counts[plan.buckets] = counted->total[k];
            heights[k] = counted->height[k];
        }
    } else {
        countParts();
    }
    std::array<std::size_t, MostParts> firstIndex{};
    for (std::uint32_t k = 1; k < parts; ++k)
        firstIndex[k] = firstIndex[k - 1] + places[std::size_t(k - 1) * stride + plan.buckets];
    std::size_t total = firstIndex[parts - 1] + places[std::size_t(parts - 1) * stride + plan.buckets];
    if (thin && total < 3) {
        thin = false;
        if (byRow) {
            // Counted again, every edge kept, by the plan's buckets.
            placeEdges(set, count, contours, partBegin, visit, false);
            return;
        }
        std::fill(places.begin(), places.end(), 0u);
        countParts();
        for (std::uint32_t k = 1; k < parts; ++k)
            firstIndex[k] = firstIndex[k - 1] + places[std::size_t(k - 1) * stride + plan.buckets];
        total = count;
    }
    double height = 0.0;
    for (std::uint32_t k = 0; k < parts; ++k)
        height += heights[k];
    set.meanHeight = total == 0 ? 0.0 : height / double(total);
    set.edges = takeEdgeStorage(total);
    std::vector<std::uint32_t> ends(plan.buckets, 0);
    std::uint32_t place = 0;
    for (std::uint32_t b = 0; b < plan.buckets; ++b) {
        for (std::uint32_t k = 0; k < parts; ++k) {
            std::uint32_t& slot = places[std::size_t(k) * stride + b];
            const std::uint32_t n = slot;
            slot = place;
            place += n;
        }
        ends[b] = place;
    }
    set.edges.resize(total);
    Edge* out = set.edges.data();
    runPathRasterParts(parts, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t k = first; k < last; ++k) {
            std::uint32_t* next = places.data() + std::size_t(k) * stride;
            std::size_t index = firstIndex[k];
            visit(partBegin[k], partBegin[k + 1], [&](std::span<const PathPoint> contour) {
                forEachEdgeOf(contour, [&](const PathPoint& a, const PathPoint& b) {
                    if (!kept(a, b))
                        return;
                    const double top = std::min(a.y, b.y);
                    const std::uint32_t bucket = byRow ? std::uint32_t(rowOf(top) - plan.base) : plan.of(top);
                    out[next[bucket]++] = edgeOf(a, b, index++);
                });
            });
        }
    });
    orderWithinBuckets(set.edges, ends, plan);
}

} // namespace

EdgeSet collectEdges(PathContours polylines, EdgeThinning thinning) {
    const bool thin = thinning == EdgeThinning::ScanRows && !edgeThinningOff.load(std::memory_order_relaxed);
    EdgeSet set;
    auto inBudget = [](double v) { return std::fabs(v) <= PathCoordinateBudget; };
    // AD-HOC: finite coordinates beyond the budget are clipped to it rather than refused, so that
    // what Chromium draws of such a path is drawn; a NaN or an infinity is still refused.
    // OPTIMIZATION: the contours are checked and tallied in one pass, in parts over the pool; only a
    // path with a point beyond the budget makes clipped copies and is tallied again.
    const std::size_t contours = polylines.size();
    const auto visitContours = [&polylines](std::size_t first, std::size_t last, const auto& fn) {
        polylines.forEach(first, last, fn);
    };
    const CollectionParts partBegin = collectionParts(contours, polylines.points(), visitContours);
    const std::uint32_t parts = partBegin.count;
    std::array<EdgeTally, MostParts> tallies{};
    std::array<bool, MostParts> partOutside{};
    // Counted with the tally where the list may be long enough to be bucketed (fewer edges are sorted whole).
    const bool countWithTally = polylines.points() > 64;
    PartCounts counts;
    std::array<bool, MostParts> partCounted{};
    runPathRasterParts(parts, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t k = first; k < last; ++k) {
            EdgeTally own; // kept apart from the other parts' until the part ends
            bool outside = false;
            const std::size_t begin = partBegin[k];
            const std::size_t end = partBegin[k + 1];
            polylines.forEach(begin, end, [&](std::span<const PathPoint> points) {
                for (const PathPoint& q : points) {
                    if (!(std::fabs(q.x) <= DBL_MAX) || !(std::fabs(q.y) <= DBL_MAX))
                        throw std::invalid_argument("Path device coordinate exceeds PathCoordinateBudget");
                    outside = outside || !inBudget(q.x) || !inBudget(q.y);
                }
                forEachEdgeOf(points, [&](const PathPoint& a, const PathPoint& b) { own.add(a, b); });
            });
            tallies[k] = own;
            partOutside[k] = outside;
            if (!countWithTally || outside || !own.any || !(rowOf(own.maxY) - rowOf(own.minY) < MostCountedRows))
                continue;
            const double firstRow = rowOf(own.minY);
            std::vector<std::uint32_t>& rows = counts.rows[k];
            rows.assign(std::size_t(rowOf(own.maxY) - firstRow) + 1, 0u);
            std::uint32_t total = 0;
            double height = 0.0;
            // Each edge counted as kept or not without a branch, which would mispredict as often.
            polylines.forEach(begin, end, [&](std::span<const PathPoint> points) {
                forEachEdgeOf(points, [&](const PathPoint& a, const PathPoint& b) {
                    const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
                    const bool keep = !thin || holdsSubScanline(lo, hi);
                    rows[std::size_t(rowOf(lo) - firstRow)] += std::uint32_t(keep);
                    total += std::uint32_t(keep);
                    height += keep ? hi - lo : 0.0;
                });
            });
            counts.firstRow[k] = firstRow;
            counts.total[k] = total;
            counts.height[k] = height;
            partCounted[k] = true;
        }
    });
    counts.counted = std::all_of(partCounted.begin(), partCounted.begin() + parts, [](bool c) { return c; });
    EdgeTally tally;
    for (std::uint32_t k = 0; k < parts; ++k)
        tally.add(tallies[k]);
    const auto setBounds = [&set](const EdgeTally& t) {
        set.hasBounds = t.any;
        set.minY = t.minY;
        set.maxY = t.maxY;
        set.minX = t.minX;
        set.maxX = t.maxX;
        set.maxHeight = t.maxHeight;
    };
    if (std::none_of(partOutside.begin(), partOutside.begin() + parts, [](bool o) { return o; })) {
        setBounds(tally);
        set.outlineEdges = tally.count;
        placeEdges(set, tally.count, contours, partBegin, visitContours, thin, &counts);
        return set;
    }
    std::vector<std::span<const PathPoint>> sources;
    std::deque<std::vector<PathPoint>> clipped;
    sources.reserve(contours);
    polylines.forEach(0, contours, [&](std::span<const PathPoint> points) {
        if (std::any_of(points.begin(), points.end(),
                        [&](const PathPoint& q) { return !inBudget(q.x) || !inBudget(q.y); })) {
            clipped.push_back(clipToBudget(std::vector<PathPoint>(points.begin(), points.end())));
            sources.emplace_back(clipped.back());
        } else {
            sources.emplace_back(points);
        }
    });
    tally = EdgeTally{};
    for (const std::span<const PathPoint> p : sources)
        forEachEdgeOf(p, [&](const PathPoint& a, const PathPoint& b) { tally.add(a, b); });
    setBounds(tally);
    set.outlineEdges = tally.count;
    placeEdges(
        set, tally.count, contours, partBegin,
        [&sources](std::size_t first, std::size_t last, const auto& fn) {
            for (std::size_t c = first; c < last; ++c)
                fn(sources[c]);
        },
        thin);
    return set;
}

RowBounds rowBounds(const EdgeSet& edges, std::uint32_t width, std::uint32_t height) {
    RowBounds r;
    if (!edges.hasBounds || width == 0 || height == 0 || edges.maxY <= 0.0 || edges.minY >= double(height) ||
        edges.maxX <= 0.0 || edges.minX >= double(width))
        return r;
    auto clampTo = [](double v, std::uint32_t hi) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, double(hi)));
    };
    r.minX = clampTo(std::floor(edges.minX), width);
    r.maxX = clampTo(std::ceil(edges.maxX), width);
    r.minY = clampTo(std::floor(edges.minY), height);
    r.maxY = clampTo(std::ceil(edges.maxY), height);
    r.valid = true;
    return r;
}

// The scan adds hundreds of thousands of spans a draw: inlined there, where the exported form
// (open to interposition in a shared library) would be called through the procedure table.
namespace {
inline void addSpan(std::vector<double>& coverage, double start, double end, std::uint32_t limitX,
                    std::uint32_t originX, std::uint32_t& dirtyBegin, std::uint32_t& dirtyEnd, double w) {
    const double hi = double(std::min<std::uint64_t>(std::uint64_t(originX) + coverage.size(), limitX));
    const double s = std::min(hi, std::max(double(originX), start));
    const double e = std::min(hi, std::max(double(originX), end));
    if (s >= e)
        return;
    const auto first = static_cast<std::uint32_t>(std::floor(s));
    const auto last = std::min(static_cast<std::uint32_t>(std::ceil(e)), limitX);
    dirtyBegin = std::min(dirtyBegin, first);
    dirtyEnd = std::max(dirtyEnd, last);
    double* cell = coverage.data() - originX;
    if (last == first + 1) {
        cell[first] += (e - s) * w;
        return;
    }
    cell[first] += (double(first) + 1.0 - s) * w;
    for (std::uint32_t c = first + 1; c + 1 < last; ++c)
        cell[c] += w;
    cell[last - 1] += (e - double(last - 1)) * w;
}
} // namespace

void addSpanCoverage(std::vector<double>& coverage, double start, double end, std::uint32_t limitX,
                     std::uint32_t originX, std::uint32_t& dirtyBegin, std::uint32_t& dirtyEnd, double w) {
    addSpan(coverage, start, end, limitX, originX, dirtyBegin, dirtyEnd, w);
}

// The scan's form of addSpan, with the row's bounds worked out once: the same additions in the same
// order. Its ends are clamped into [originX, hi], below 2^32, where truncation is the floor, so the
// end pixels need no floor or ceiling (which this target's instruction set lacks).
struct RowSpans {
    double* cell; // indexed by raster column
    double lo, hi;
    std::uint32_t limitX;

    RowSpans(std::vector<double>& coverage, std::uint32_t originX, std::uint32_t limitX)
        : cell(coverage.data() - originX), lo(double(originX)),
          hi(double(std::min<std::uint64_t>(std::uint64_t(originX) + coverage.size(), limitX))), limitX(limitX) {}

    __attribute__((always_inline)) void add(double start, double end, std::uint32_t& dirtyBegin,
                                            std::uint32_t& dirtyEnd, double w) const {
        const double s = std::min(hi, std::max(lo, start));
        const double e = std::min(hi, std::max(lo, end));
        if (s >= e)
            return;
        addInside(s, e, dirtyBegin, dirtyEnd, w);
    }

    // The same for ends already inside [lo, hi] with s < e (the walk clamps them before comparing
    // spans): e's pixel end is then within limitX.
    __attribute__((always_inline)) void addInside(double s, double e, std::uint32_t& dirtyBegin,
                                                  std::uint32_t& dirtyEnd, double w) const {
        const auto first = static_cast<std::uint32_t>(s);
        const auto whole = static_cast<std::uint32_t>(e);
        const std::uint32_t last = whole + std::uint32_t(double(whole) != e);
        addCells(s, e, first, last, dirtyBegin, dirtyEnd, w);
    }

    // The same with the span's first pixel and its pixel end found already.
    __attribute__((always_inline)) void addCells(double s, double e, std::uint32_t first, std::uint32_t last,
                                                 std::uint32_t& dirtyBegin, std::uint32_t& dirtyEnd,
                                                 double w) const {
        dirtyBegin = std::min(dirtyBegin, first);
        dirtyEnd = std::max(dirtyEnd, last);
        addCellsOnly(s, e, first, last, w);
    }

    // The same for a caller that keeps the dirty bounds itself.
    __attribute__((always_inline)) void addCellsOnly(double s, double e, std::uint32_t first, std::uint32_t last,
                                                     double w) const {
        if (last == first + 1) {
            cell[first] += (e - s) * w;
            return;
        }
        cell[first] += (double(first) + 1.0 - s) * w;
        for (std::uint32_t c = first + 1; c + 1 < last; ++c)
            cell[c] += w;
        cell[last - 1] += (e - double(last - 1)) * w;
    }
};

void usePathScanWideLanes(bool on) {
    wideLanesOff.store(!on, std::memory_order_relaxed);
}

void usePathScanRoad(PathScanRoad road) {
    scanRoad.store(road, std::memory_order_relaxed);
}

void usePathEdgeThinning(bool on) {
    edgeThinningOff.store(!on, std::memory_order_relaxed);
}

RowScanner::RowScanner(const EdgeSet& edges, PathFillRule rule, std::uint32_t limitX, std::uint32_t originX)
    : RowScanner(edges, rule, limitX, originX, scanScratch()) {}

RowScanner::RowScanner(const EdgeSet& edges, PathFillRule rule, std::uint32_t limitX, std::uint32_t originX,
                       ScanScratch& scratch)
    : edges_(&edges), rule_(rule), limitX_(limitX), originX_(originX), active_(scratch.active),
      scratch_(scratch) {
    classify(edges);
}

void RowScanner::classify(const EdgeSet& edges) {
    const EdgeList& list = edges.edges;
    if (list.size() == 2) {
        const Edge& a = list[0];
        const Edge& b = list[1];
        verticalPair_ = a.x0 == a.x1 && b.x0 == b.x1 && a.direction + b.direction == 0 &&
                        edgeTop(a) == edgeTop(b) && edgeBottom(a) == edgeBottom(b);
        rectangle_ = verticalPair_ && isWhole(edges.minX) && isWhole(edges.maxX) && isWhole(edges.minY) &&
                     isWhole(edges.maxY);
    }
    const std::size_t n = list.size();
    const PathScanRoad road = scanRoad.load(std::memory_order_relaxed);
    rowLists_ = road == PathScanRoad::ByEdgeHeight ? edges.meanHeight >= RowListHeight
                                                   : road == PathScanRoad::RowLists;
    active_.clear();
    ordered_ = 0;
    active_.reserve(std::min<std::size_t>(n, 8));
}

// Order by top, then by index. OPTIMIZATION: a counting pass by whole row first (edges of the same
// row bucket keep index order), then, when a bucket spans several rows, a sort within each bucket;
// the order is total, so it is the same as one sort by (top, index).
static bool edgeScanBefore(const Edge& l, const Edge& r) {
    const double tl = edgeTop(l), tr = edgeTop(r);
    return tl < tr || (tl == tr && l.index < r.index);
}

bool bucketedScanOrder(std::size_t count, const EdgeSet& edges) {
    return count > 64 && edges.hasBounds;
}

ScanBuckets::ScanBuckets(const EdgeSet& edges) {
    constexpr std::uint32_t MaxBuckets = 1u << 16;
    base = std::floor(edges.minY);
    const double span = std::floor(edges.maxY) - base + 1.0;
    buckets = span < double(MaxBuckets) ? std::uint32_t(span) : MaxBuckets;
    scale = span < double(MaxBuckets) ? 1.0 : double(MaxBuckets) / span;
}

// `ends` holds each bucket's end. One bucket per whole row: an edge joins the scan at the row holding
// its top, which its bucket alone decides, and a row's crossings are ordered by (x, edge) whatever
// order its edges joined in; so such buckets need no order within.
void orderWithinBuckets(EdgeList& list, const std::vector<std::uint32_t>& ends, const ScanBuckets& plan) {
    if (plan.scale == 1.0)
        return;
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b < plan.buckets; ++b) {
        const std::uint32_t end = ends[b];
        if (end - begin > 1)
            std::sort(list.begin() + begin, list.begin() + end, edgeScanBefore);
        begin = end;
    }
}

void orderEdgesForScan(EdgeSet& edges) {
    EdgeList& list = edges.edges;
    const std::size_t n = list.size();
    if (!bucketedScanOrder(n, edges)) {
        std::sort(list.begin(), list.end(), edgeScanBefore);
        return;
    }
    const ScanBuckets plan(edges);
    std::vector<std::uint32_t> bucketOf(n);
    std::vector<std::uint32_t> starts(std::size_t(plan.buckets) + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        bucketOf[i] = plan.of(edgeTop(list[i]));
        ++starts[bucketOf[i] + 1];
    }
    for (std::uint32_t b = 0; b < plan.buckets; ++b)
        starts[b + 1] += starts[b];
    {
        // Scattered in one pass, read in sequence: the outline's edges are held twice only here.
        EdgeList ordered(n);
        for (std::size_t i = 0; i < n; ++i)
            ordered[starts[bucketOf[i]]++] = list[i];
        list.swap(ordered);
    }
    orderWithinBuckets(list, starts, plan);
}

// The spans of one row's winding walks, a quarter of coverage for each sub-scanline that closes them:
// a span that repeats the one before it only weighs that one more. Ends are clamped into the row's
// cells [lo, hi] as they are closed.
struct RowSpanWalk {
    const RowSpans& spans;
    std::uint32_t& dirtyBegin;
    std::uint32_t& dirtyEnd;
    double lo, hi;
    bool evenOdd;
    // The walk's spans lie inside the row's cells unless the row reaches past limitX.
    bool spansInside;
    double ps = 0.0, pe = 0.0, w = 0.0;

    [[gnu::always_inline]] void addSpan(double s, double e, double weight) const {
        if (spansInside)
            spans.addInside(s, e, dirtyBegin, dirtyEnd, weight);
        else
            spans.add(s, e, dirtyBegin, dirtyEnd, weight);
    }

    // The winding walk of one sub-scanline over edges in order, adding each span it closes. With
    // `SkipIdle`, edges that do not cross there are passed over.
    template <bool SkipIdle> void walk(const ScanEdge* edges, std::size_t n, double ys) {
        // The pending span in locals: kept in the members, every cell added would reload it.
        double ps = this->ps, pe = this->pe, w = this->w;
        std::int64_t winding = 0;
        double start = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const ScanEdge& c = edges[i];
            if constexpr (SkipIdle) {
                if (!((std::min(c.edge.y0, c.edge.y1) <= ys) & (ys < std::max(c.edge.y0, c.edge.y1))))
                    continue;
            }
            const bool wasInside = evenOdd ? (winding & 1) != 0 : winding != 0;
            winding += c.edge.direction;
            const bool inside = evenOdd ? (winding & 1) != 0 : winding != 0;
            if (!wasInside && inside)
                start = c.x;
            else if (wasInside && !inside) {
                const double s2 = std::min(hi, std::max(lo, start));
                const double e2 = std::min(hi, std::max(lo, c.x));
                if (s2 >= e2)
                    continue;
                if (s2 == ps && e2 == pe)
                    w += 0.25;
                else {
                    if (w > 0.0)
                        addSpan(ps, pe, w);
                    ps = s2;
                    pe = e2;
                    w = 0.25;
                }
            }
        }
        this->ps = ps;
        this->pe = pe;
        this->w = w;
    }

    void finish() {
        if (w > 0.0)
            addSpan(ps, pe, w);
    }
};

// The steps of a row taken once each: inlined into accumulate, which the smallest rows spend most of
// their time in (10,000 small rectangles take one row or two each).
// The row of an axis-aligned rectangle at whole coordinates: all cells between its sides are covered.
[[gnu::always_inline]] inline void RowScanner::coverRectangleRow(double y, std::vector<double>& coverage) {
    const double hi = double(std::uint64_t(originX_) + coverage.size());
    std::fill(coverage.begin(), coverage.end(), 0.0);
    dirtyBegin_ = limitX_;
    dirtyEnd_ = 0;
    if (edges_->minY <= y && y < edges_->maxY) {
        const double a = std::min(hi, std::max(double(originX_), edges_->minX));
        const double b = std::min(hi, std::max(double(originX_), edges_->maxX));
        if (b > a) {
            const auto ia = static_cast<std::uint32_t>(a), ib = static_cast<std::uint32_t>(b);
            std::fill(coverage.begin() + (ia - originX_), coverage.begin() + (ib - originX_), 1.0);
            dirtyBegin_ = ia;
            dirtyEnd_ = ib;
        }
    }
}

// The cells the row before wrote set back to zero, and no dirty columns.
[[gnu::always_inline]] inline void RowScanner::clearDirtyCells(std::uint64_t hi64,
                                                               std::vector<double>& coverage) {
    if (dirtyBegin_ < dirtyEnd_) {
        const std::uint32_t b = std::max(dirtyBegin_, originX_);
        const std::uint64_t e = std::min<std::uint64_t>(dirtyEnd_, hi64);
        if (b < e)
            std::fill(coverage.begin() + (b - originX_), coverage.begin() + (e - originX_), 0.0);
    }
    dirtyBegin_ = limitX_;
    dirtyEnd_ = 0;
}

// OPTIMIZATION: an axis-aligned rectangle at fractional coordinates. Every crossing sub-scanline has
// the same one span, so the general walk would add it once with 0.25 per sub-scanline.
[[gnu::always_inline]] inline void RowScanner::coverVerticalPairRow(double y, std::vector<double>& coverage) {
    const double hi = double(std::uint64_t(originX_) + coverage.size());
    const EdgeList& list = edges_->edges;
    const double top = edgeTop(list[0]), bottom = edgeBottom(list[0]);
    double w = 0.0;
    for (double o : SubsampleOffsets)
        if (top <= y + o && y + o < bottom)
            w += 0.25;
    if (w > 0.0) {
        const double s = std::min(hi, std::max(double(originX_), std::min(list[0].x0, list[1].x0)));
        const double e = std::min(hi, std::max(double(originX_), std::max(list[0].x0, list[1].x0)));
        if (s < e)
            RowSpans(coverage, originX_, limitX_).add(s, e, dirtyBegin_, dirtyEnd_, w);
    }
}

// An edge that ended above this row is never admitted: the first row of a band would otherwise hold
// every edge above it (all of a long stroke's outline) before dropping them. A band's first row also
// skips, by bisection, the edges whose tops lie further above it than the tallest edge (rows apart, a
// margin for rounding and for edges one row out of order in the list).
[[gnu::always_inline]] inline void RowScanner::skipEdgesAboveBand(double y) {
    const EdgeList& list = edges_->edges;
    const double before = y - edges_->maxHeight - 4.0;
    std::size_t lo = 0, hi = list.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (edgeTop(list[mid]) < before)
            lo = mid + 1;
        else
            hi = mid;
    }
    cursor_ = lo;
}

void RowScanner::accumulate(std::uint32_t row, std::vector<double>& coverage) {
    if (row < lastRow_)
        throw std::logic_error("RowScanner rows must be scanned in ascending order");
    lastRow_ = row;
    const double y = double(row);
    const std::uint64_t hi64 = std::uint64_t(originX_) + coverage.size();
    if (rectangle_) {
        coverRectangleRow(y, coverage);
        return;
    }
    clearDirtyCells(hi64, coverage);
    if (verticalPair_) {
        coverVerticalPairRow(y, coverage);
        return;
    }
    if (!started_) {
        started_ = true;
        skipEdgesAboveBand(y);
    }
    const RowSpans spans(coverage, originX_, limitX_);
    const double hi = double(hi64);
    RowSpanWalk walk{
        spans, dirtyBegin_, dirtyEnd_, double(originX_), hi, rule_ != PathFillRule::NonZero, spans.hi == hi};
    if (rowLists_) {
        admitRowListEdges(y, std::uint32_t(coverage.size()));
        // The edges stay in the order of their x at the last sub-scanline, which the next one changes
        // only where edges cross: a row costs what its crossings cost, not a sort of them (a long
        // outline crosses a row thousands of times).
        ScanEdge* const a = active_.data();
        const std::size_t count = active_.size();
        const bool walked = walkRowListInLanes(y, walk);
        for (int k = 0; k < 4 && !walked; ++k) {
            const double ys = y + SubsampleOffsets[k];
            crossInOrder(a, count, ys);
            walk.walk<true>(a, count, ys);
        }
    } else {
        walkSubScanlines(y, std::uint32_t(coverage.size()), walk);
    }
    walk.finish();
}

// Once a row, the list takes in the edges whose tops lie above the row's end and lets go of those that
// cross none of its sub-scanlines: within the row an edge that does not cross a sub-scanline stays in
// the list at its end's x and is passed over by the walk (it has no winding there), so a sub-scanline
// rewrites only each edge's x instead of moving the edges that begin or end at it.
void RowScanner::admitRowListEdges(double y, std::uint32_t columns) {
    const EdgeList& list = edges_->edges;
    const double firstSub = y + SubsampleOffsets[0];
    // The row's edges are written into room made for all it takes, rather than appended one by one.
    // The room is counted, not the edges passed over: a band's first row passes every edge above it
    // (most of a long stroke's outline) and takes only those still crossing.
    std::vector<ScanEdge>& entering = scratch_.entering;
    std::size_t end = cursor_, taking = 0;
    for (; end < list.size() && edgeTop(list[end]) < y + 1.0; ++end)
        taking += std::size_t(edgeBottom(list[end]) > firstSub);
    // A first row takes in every edge crossing it; the rows after take a few. Room far past what a
    // row takes is given back, so that each thread does not hold a band's first row for good.
    if (entering.capacity() > 2 * taking + LeftEnteringRoom) {
        std::vector<ScanEdge>().swap(entering);
        std::vector<ScanEdge>().swap(scratch_.enteringByColumn);
    }
    if (entering.size() < taking)
        entering.resize(taking);
    std::size_t joined = 0;
    for (; cursor_ < end; ++cursor_) {
        const Edge& e = list[cursor_];
        if (edgeBottom(e) > firstSub) {
            const ActiveEdge edge{e.x0, e.y0, e.x1, e.y1, e.index, e.direction};
            entering[joined++] = ScanEdge{crossingX(edge, firstSub), edge};
        }
    }
    if (joined == 0) {
        ScanEdge* a = active_.data();
        const std::size_t n = active_.size();
        std::size_t kept = 0;
        while (kept < n && a[kept].edge.bottom() > firstSub)
            ++kept;
        for (std::size_t i = kept; i < n; ++i) {
            if (a[i].edge.bottom() > firstSub)
                a[kept++] = a[i];
        }
        active_.resize(kept);
        return;
    }
    // In the order of their x at the row's first sub-scanline, merged with the list in its order at
    // the last one (nearly in order, which the first sub-scanline completes) as the ended edges are
    // let go, in one pass into the other list: each edge is moved once a row instead of twice.
    const ScanEdge* joining = orderEntering(entering.data(), joined, double(originX_), columns, scratch_);
    std::vector<ScanEdge>& merged = scratch_.merged;
    const std::size_t n = active_.size();
    if (merged.size() < n + joined)
        merged.resize(n + joined);
    const ScanEdge* a = active_.data();
    ScanEdge* out = merged.data();
    // The list is in (x, index) order, so an entering edge goes before the first listed one it scans
    // before, ended or not; the edges up to there are copied without a branch on whether they have
    // ended (about one in seven has, in no order a predictor keeps).
    std::size_t m = 0, i = 0;
    for (std::size_t j = 0; j < joined; ++j) {
        for (; i < n && !scanBefore(joining[j], a[i]); ++i) {
            out[m] = a[i];
            m += std::size_t(a[i].edge.bottom() > firstSub);
        }
        out[m++] = joining[j];
    }
    for (; i < n; ++i) {
        out[m] = a[i];
        m += std::size_t(a[i].edge.bottom() > firstSub);
    }
    merged.resize(m);
    active_.swap(merged);
}

// Where the list's order holds at all four sub-scanlines, their walks are one pass in four lanes
// (walkRowInLanes); their spans are then added sub-scanline by sub-scanline, as the walks one at a
// time add them. False, adding nothing, where that road is closed or the order does not hold.
bool RowScanner::walkRowListInLanes(double y, RowSpanWalk& walk) {
#if defined(__x86_64__)
    if (!HasAvx2 || scanWithoutAvx2() || !(walk.hi < 2147483648.0))
        return false;
    ScanEdge* const a = active_.data();
    const std::size_t count = active_.size();
    // A span takes an edge entering it and one leaving it: a lane closes at most half as many. The
    // room is left unwritten: its pages are taken only as spans are written there, far fewer than the
    // edges allow where a long stroke crosses a row many times over.
    const std::size_t stride = count / 2 + 1;
    if (scratch_.laneSpanRoom < 4 * stride) {
        const std::size_t room = std::max(4 * stride, 2 * scratch_.laneSpanRoom);
        scratch_.laneSpans.reset();
        scratch_.laneSpans.reset(new SpanEnds[room]);
        scratch_.laneSpanRoom = room;
    }
    SpanEnds* const lists = scratch_.laneSpans.get();
    std::array<std::size_t, 4> found{};
    if (!walkRowInLanes(a, count, y, walk.lo, walk.hi, walk.evenOdd, lists, stride, found))
        return false;
    // The pending span in locals, as in RowSpanWalk::walk.
    double ps = walk.ps, pe = walk.pe, w = walk.w;
    const RowSpans& spans = walk.spans;
    if (walk.spansInside) {
        // Each lane's spans lie in x order, so the row's dirty bounds are its lanes' first and last
        // spans' cells: the loop below then keeps no bounds through the scanner.
        for (std::size_t k = 0; k < 4; ++k) {
            if (found[k] != 0) {
                const SpanEnds* list = lists + k * stride;
                dirtyBegin_ = std::min(dirtyBegin_, list[0].first);
                dirtyEnd_ = std::max(dirtyEnd_, list[found[k] - 1].last);
            }
        }
        std::uint32_t pf = 0, pl = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const SpanEnds* list = lists + k * stride;
            for (std::size_t j = 0; j < found[k]; ++j) {
                const double s2 = list[j].start, e2 = list[j].end;
                if (s2 == ps && e2 == pe)
                    w += 0.25;
                else {
                    if (w > 0.0)
                        spans.addCellsOnly(ps, pe, pf, pl, w);
                    ps = s2;
                    pe = e2;
                    pf = list[j].first;
                    pl = list[j].last;
                    w = 0.25;
                }
            }
        }
        if (w > 0.0)
            spans.addCellsOnly(ps, pe, pf, pl, w);
        walk.w = 0.0;
        return true;
    }
    // Spans that may reach past the row's ends: each clipped as it is added.
    for (std::size_t k = 0; k < 4; ++k) {
        const SpanEnds* list = lists + k * stride;
        for (std::size_t j = 0; j < found[k]; ++j) {
            const double s2 = list[j].start, e2 = list[j].end;
            if (s2 == ps && e2 == pe)
                w += 0.25;
            else {
                if (w > 0.0)
                    spans.add(ps, pe, dirtyBegin_, dirtyEnd_, w);
                ps = s2;
                pe = e2;
                w = 0.25;
            }
        }
    }
    walk.ps = ps;
    walk.pe = pe;
    walk.w = w;
    return true;
#else
    (void)y;
    (void)walk;
    return false;
#endif
}

// The road of sub-scanline lists: the active edges stay in the order of their crossings at the last
// sub-scanline; edges that end there are dropped and those that start there merged in.
void RowScanner::walkSubScanlines(double y, std::uint32_t columns, RowSpanWalk& walk) {
    const EdgeList& list = edges_->edges;
    for (; cursor_ < list.size() && edgeTop(list[cursor_]) < y + 1.0; ++cursor_) {
        const Edge& e = list[cursor_];
        if (edgeBottom(e) > y)
            active_.push_back(ScanEdge{0.0, ActiveEdge{e.x0, e.y0, e.x1, e.y1, e.index, e.direction}});
    }
    std::vector<ScanEdge>& entering = scratch_.entering;
    std::vector<ScanEdge>& pending = scratch_.pending;
    for (int k = 0; k < 4; ++k) {
        const double ys = y + SubsampleOffsets[k];
        const auto crosses = [ys](const ActiveEdge& e) {
            return std::size_t((std::min(e.y0, e.y1) <= ys) & (ys < std::max(e.y0, e.y1)));
        };
        const auto xAt = [ys](const ActiveEdge& e) {
            return (ys - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0) + e.x0;
        };
        ScanEdge* a = active_.data();
        // An ordered edge that no longer crosses has ended; the others get their new x in place,
        // without a branch, two at a time where the vector unit divides two lanes at once with the
        // same rounding as one at a time.
        std::size_t kept = 0, at = 0;
#if defined(__x86_64__)
        if (HasAvx2 && !scanWithoutAvx2())
            at = crossOrderedAvx2(a, ordered_, ys, kept);
#endif
        const F64x2 sub = splatLanes<F64x2>(ys);
        for (; at + 2 <= ordered_; at += 2) {
            const ActiveEdge ea = a[at].edge, eb = a[at + 1].edge;
            const F64x2 x0{ea.x0, eb.x0}, y0{ea.y0, eb.y0}, x1{ea.x1, eb.x1}, y1{ea.y1, eb.y1};
            const F64x2 x = (sub - y0) * (x1 - x0) / (y1 - y0) + x0;
            a[kept] = ScanEdge{x[0], ea};
            kept += crosses(ea);
            a[kept] = ScanEdge{x[1], eb};
            kept += crosses(eb);
        }
        for (; at < ordered_; ++at) {
            const ActiveEdge e = a[at].edge;
            a[kept] = ScanEdge{xAt(e), e};
            kept += crosses(e);
        }
        // Of the edges admitted below the order, those that cross now join it; those between two
        // sub-scanlines are dropped.
        entering.clear();
        pending.clear();
        for (std::size_t i = ordered_; i < active_.size(); ++i) {
            const ActiveEdge& e = a[i].edge;
            if (crosses(e))
                entering.push_back(ScanEdge{xAt(e), e});
            else if (e.bottom() > ys)
                pending.push_back(a[i]);
        }
        reorder(a, a + kept);
        if (!entering.empty()) {
            const ScanEdge* joining =
                orderEntering(entering.data(), entering.size(), double(originX_), columns, scratch_);
            // Merged from the back into the places after the ordered edges (the list only shrinks).
            active_.resize(kept + entering.size());
            a = active_.data();
            ScanEdge* out = a + active_.size();
            std::size_t i = kept, j = entering.size();
            while (j > 0) {
                if (i > 0 && scanBefore(joining[j - 1], a[i - 1]))
                    *--out = a[--i];
                else
                    *--out = joining[--j];
            }
            kept = active_.size();
        } else {
            active_.resize(kept);
        }
        ordered_ = kept;
        active_.insert(active_.end(), pending.begin(), pending.end());

        walk.walk<false>(active_.data(), ordered_, ys);
    }
}

std::vector<std::uint8_t> rasterizePathCoverage(std::uint32_t width, std::uint32_t height,
                                                PathContours polylines, PathFillRule rule) {
    std::vector<std::uint8_t> mask(std::size_t(width) * height, 0);
    if (width == 0 || height == 0)
        return mask;
    const EdgeSet edges = collectEdges(polylines);
    const RowBounds bounds = rowBounds(edges, width, height);
    if (!bounds.valid || bounds.minY >= bounds.maxY)
        return mask;
    const std::uint32_t columns = bounds.maxX - bounds.minX;
    runPathRasterRows(bounds.minY, bounds.maxY, columns, [&](std::uint32_t first, std::uint32_t last) {
        ScanScratch& scratch = scanScratch();
        scratch.coverage.assign(columns, 0.0);
        RowScanner scanner(edges, rule, width, bounds.minX, scratch);
        for (std::uint32_t row = first; row < last; ++row) {
            throwIfPathRasterAbandoned();
            scanner.accumulate(row, scratch.coverage);
            std::uint8_t* out = mask.data() + std::size_t(row) * width;
            for (std::uint32_t x = bounds.minX; x < bounds.maxX; ++x) {
                const double c = scratch.coverage[x - bounds.minX];
                out[x] = c > 1.0 ? 255 : roundByte(255.0 * std::max(c, 0.0));
            }
        }
        return false;
    });
    return mask;
}

void intersectPathCoverage(std::vector<std::uint8_t>& mask, std::span<const std::uint8_t> other) {
    if (mask.size() != other.size())
        throw std::invalid_argument("Clip masks being intersected have different extents");
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = static_cast<std::uint8_t>(std::llround(double(mask[i]) * double(other[i]) / 255.0));
}

} // namespace tovarin::dom_core::detail
