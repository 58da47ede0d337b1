#pragma once

// Pieces shared by the rasteriser's source files (and the canvas back end of this module): edges and
// the row scanner, the geometry-keyed mask cache, the gradient sampler and table, the shadow boxes.

#include "tovarin/dom_core/PathRaster.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_core::detail {

// The calling thread's own T, made on the heap by its first use: a large thread-local object would
// be part of every thread's static TLS, written (and so resident) in each thread of the process.
template <class T> T& threadOwn() {
    thread_local std::unique_ptr<T> own;
    if (!own)
        own = std::make_unique<T>();
    return *own;
}

// Storage kept between draws for the next draw that needs as much, on any thread. Never destroyed:
// a draw still running on a raster thread as the process exits may end after the statics are gone.
template <class T> struct HeldStorage {
    std::mutex mutex;
    T storage;

    static HeldStorage& instance() {
        static HeldStorage* const held = new HeldStorage;
        return *held;
    }
    // Keeps `given`'s storage (emptied) when it is larger than what is held; what is not kept is
    // freed outside the lock. True when what is held is then past `lastingBytes`.
    template <class Bytes> bool keepLarger(T&& given, std::size_t lastingBytes, Bytes bytesOf) {
        T gone = std::move(given);
        std::lock_guard lock(mutex);
        if (bytesOf(storage) < bytesOf(gone))
            std::swap(storage, gone);
        return bytesOf(storage) > lastingBytes;
    }
    // Lets go of what is held when it is past `lastingBytes` (all of it when 0), outside the lock.
    template <class Bytes> void trimPast(std::size_t lastingBytes, Bytes bytesOf) {
        T gone;
        std::lock_guard lock(mutex);
        if (bytesOf(storage) > lastingBytes)
            std::swap(gone, storage);
    }
};

// The vector level the blits use now: the CPU's, under the cap tests set
// (setPathRasterBlitSimdLevelForTesting).
int pathRasterBlitSimdLevel();

// ---- small helpers ----

// llround limited to 0..255. OPTIMIZATION: for 0 < v < 255 truncation plus the exact fraction test
// rounds halves away from zero exactly like llround, without the library call.
inline std::uint8_t roundByte(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    const int t = static_cast<int>(v);
    return static_cast<std::uint8_t>(t + (v - double(t) >= 0.5 ? 1 : 0));
}

inline void requireRasterExtent(const DecodedImage& raster) {
    if ((raster.format == image_loader::DecodedPixelFormat::Rgba32Float) ||
        raster.pixels.size() != std::size_t(raster.width) * raster.height * 4)
        throw std::runtime_error("Path raster backing store does not match its extent");
}

inline void requireClipExtent(const DecodedImage& raster, std::span<const std::uint8_t> clip) {
    if (!clip.empty() && clip.size() != std::size_t(raster.width) * raster.height)
        throw std::invalid_argument("Clip mask extent does not match the raster");
}

inline std::byte* pixelAt(DecodedImage& raster, std::uint32_t x, std::uint32_t y) {
    return reinterpret_cast<std::byte*>(raster.pixels.data()) + (std::size_t(y) * raster.width + x) * 4;
}

// Fetches the line holding p into the cache ahead of a write. GCC counts __builtin_prefetch as free
// of side effects, so a loop of nothing else (a row's lines) was deleted whole: C++ lets a loop
// without side effects be assumed to end.
inline void prefetchPixels(const void* p) {
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

// A byte's value as a fraction, the same double as the division gives.
inline const std::array<double, 256>& byteUnits() {
    static const std::array<double, 256> units = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = double(i) / 255.0;
        return table;
    }();
    return units;
}

inline std::uint32_t loadPixel(const std::byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Source-over of a straight colour at alpha a (clamped to [0, 1]) into one pixel; true when it
// changed. Inline for the per-pixel loops that call it for every pixel.
inline bool sourceOver(std::byte* pixel, double r, double g, double b, double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == 0.0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    if (a == 1.0) {
        // What the general form gives: no destination weight, and a division by one.
        const std::uint32_t after = 0xff000000u | std::uint32_t(roundByte(r)) |
                                    (std::uint32_t(roundByte(g)) << 8) | (std::uint32_t(roundByte(b)) << 16);
        if (after == before)
            return false;
        std::memcpy(pixel, &after, 4);
        return true;
    }
    const double t = double(before >> 24) / 255.0 * (1.0 - a);
    const double o = a + t;
    const double s[3] = {r, g, b};
    std::uint32_t after = std::uint32_t(roundByte(255.0 * o)) << 24;
    for (int i = 0; i < 3; ++i)
        after |= std::uint32_t(roundByte((s[i] * a + double((before >> (8 * i)) & 0xff) * t) / o)) << (8 * i);
    if (after == before)
        return false;
    std::memcpy(pixel, &after, 4);
    return true;
}

// 'lighter' (the sum) of a straight colour at alpha a (clamped to [0, 1]) into one pixel; true when
// it changed. Inline for the per-pixel loops of additive draws; the pixel is read and written as one
// word.
inline bool lighter(std::byte* pixel, double r, double g, double b, double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == 0.0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const double s[3] = {r, g, b};
    std::uint32_t after = before & 0xff000000u;
    if ((before >> 24) == 255) {
        // An opaque destination (t = o = 1): the same sums without the products and quotients by one.
        for (int i = 0; i < 3; ++i)
            after |= std::uint32_t(roundByte(std::min(255.0, double((before >> (8 * i)) & 0xff) + s[i] * a)))
                     << (8 * i);
    } else {
        const double t = double(before >> 24) / 255.0;
        const double o = std::min(1.0, t + a);
        after = std::uint32_t(roundByte(255.0 * o)) << 24;
        for (int i = 0; i < 3; ++i)
            after |= std::uint32_t(
                         roundByte(std::min(255.0, double((before >> (8 * i)) & 0xff) * t + s[i] * a) / o))
                     << (8 * i);
    }
    if (after == before)
        return false;
    std::memcpy(pixel, &after, 4);
    return true;
}

// sourceOver for a colour of whole channel values, `rgb` their bytes packed as a pixel's. Over a
// pixel of zero alpha the destination's weight is zero and each channel is (s * a) / a, within a
// few ulps of the whole s and so rounded back to it: only the alpha byte is computed (an edge pixel
// of a path drawn on a clear canvas skips three divisions). The same bytes as sourceOver.
inline bool sourceOverWholeColor(std::byte* pixel, std::uint32_t rgb, double r, double g, double b, double a) {
    const std::uint32_t before = loadPixel(pixel);
    if ((before >> 24) != 0 || !(a > 0.0 && a < 1.0))
        return sourceOver(pixel, r, g, b, a);
    const std::uint32_t after = (std::uint32_t(roundByte(255.0 * a)) << 24) | rgb;
    if (after == before)
        return false;
    std::memcpy(pixel, &after, 4);
    return true;
}

// The body of blendImageSample, inline for the blit row loops. The pixel is read and written as
// one word: byte stores read back as a word stall the store buffer.
inline bool sourceOverImageSample(std::byte* pixel, const std::array<std::byte, 4>& sample, std::uint32_t w) {
    if (w == 0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const std::uint32_t dA = before >> 24;
    std::uint32_t after;
    if (w >= 65536 || dA == 0) {
        after = std::uint32_t(sample[0]) | (std::uint32_t(sample[1]) << 8) |
                (std::uint32_t(sample[2]) << 16) | (((std::min(w, 65536u) * 255u + 32768u) >> 16) << 24);
    } else if (dA == 255) {
        after = before & 0xff000000u;
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t s = std::uint8_t(sample[i]), d = (before >> (8 * i)) & 0xff;
            after |= std::uint32_t((w * s + (65536 - w) * d + 32768) >> 16) << (8 * i);
        }
    } else {
        const std::uint64_t D = std::uint64_t(65536 - w) * dA;
        const std::uint64_t F = std::uint64_t(w) * 255 + D;
        after = std::uint32_t((F + 32768) >> 16) << 24;
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t s = std::uint8_t(sample[i]), d = (before >> (8 * i)) & 0xff;
            after |= std::uint32_t(std::uint8_t((w * s * 255 + d * D + F / 2) / F)) << (8 * i);
        }
    }
    if (after == before)
        return false;
    std::memcpy(pixel, &after, 4);
    return true;
}

// The sprite road of affine draws (source-over, no clip mask): false when the draw is not of its
// kind and takes the general road; otherwise `changed` says whether a pixel changed.
bool blitAffineSprite(DecodedImage& raster, const DecodedImage& image, const PathTransform& t, double sx,
                      double sy, double sw, double sh, PathSampleFilter filter, double opacity, int simdLevel,
                      bool& changed);

inline std::uint64_t fmix64(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

inline std::uint64_t wordHash(std::span<const std::uint64_t> words) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint64_t w : words) {
        h ^= w;
        h *= 1099511628211ull;
    }
    return h;
}

inline std::uint64_t doubleBits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
}

constexpr double MinimumCoverage = 0.0009765625; // 1/1024

// ---- edges and rows ----

struct Edge {
    double x0, y0, x1, y1;
    std::int32_t direction;
    std::uint32_t index; // place in the outline, which orders crossings at the same x
};

// Leaves the elements a resize adds unset: a long outline's edge list is sized and then written
// whole, and setting tens of MiB to zero first would cost as much as the writing.
// Storage of many MiB comes in huge pages where the system allows them: a long stroke's edge list
// (hundreds of MiB past what is held between draws) otherwise costs a page fault per 4 KiB written.
void* allocateLargeStorage(std::size_t bytes);
void freeLargeStorage(void* p, std::size_t bytes) noexcept;
constexpr std::size_t LargeStorageBytes = std::size_t(8) << 20;
// The same for storage another allocator gave (a vector just reserved, not yet written): the huge
// pages that fit inside [p, p + bytes) are asked for; smaller storage is left alone.
void adviseHugePages(const void* p, std::size_t bytes) noexcept;
template <class V> void adviseHugePagesFor(const V& v) noexcept {
    adviseHugePages(v.data(), v.capacity() * sizeof(typename V::value_type));
}

template <class T> struct UnsetOnResizeAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UnsetOnResizeAllocator<U>;
    };
    UnsetOnResizeAllocator() = default;
    template <class U> UnsetOnResizeAllocator(const UnsetOnResizeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > LargeStorageBytes / sizeof(T))
            return static_cast<T*>(allocateLargeStorage(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n > LargeStorageBytes / sizeof(T))
            freeLargeStorage(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
using EdgeList = std::vector<Edge, UnsetOnResizeAllocator<Edge>>;

// Edges in scan order: by the row holding their top (by top where rows are grouped, see
// `orderEdgesForScan`), so a scan admits them reading the list in sequence. A long list's storage
// outlives it, held for the next long collection on any thread (see `takeEdgeStorage`).
struct EdgeSet {
    EdgeList edges;
    double minY = 0, maxY = 0, minX = 0, maxX = 0;
    double maxHeight = 0; // of any one edge
    double meanHeight = 0; // of the edges listed (rows), which picks the scan's road (see RowScanner)
    bool hasBounds = false;
    std::size_t outlineEdges = 0; // before thinning (see `collectEdges`)

    EdgeSet() = default;
    EdgeSet(const EdgeSet&) = default;
    EdgeSet(EdgeSet&&) = default;
    EdgeSet& operator=(const EdgeSet&) = default;
    EdgeSet& operator=(EdgeSet&&) = default;
    ~EdgeSet();
};
// Storage for at least `count` edges, empty: the held storage of an earlier long list when there is
// one, which spares the page faults of fresh memory.
EdgeList takeEdgeStorage(std::size_t count);
void releaseHeldEdgeStorage();
// Held storage past its lasting cap (a long stroke's edge list or outline) is kept while draws keep
// using it and let go after this long without one: a game drawing one huge path once gets its memory
// back, one drawing it each frame keeps the pages it has faulted in.
constexpr std::chrono::milliseconds HeldStorageIdle{1000};
// Called after holding storage past its cap: starts the idle period again.
void heldStoragePastCap() noexcept;
// Lets go of what is held past the caps now.
void trimHeldStorage() noexcept;
void trimHeldPathOutline() noexcept;
// A long path's command storage, held the same way (see `decodePathStream`): empty, with room for
// `count` commands when the held storage has it; `all` lets go of it whatever its size.
std::vector<PathCommand> takeHeldPathCommands(std::size_t count);
void holdPathCommands(std::vector<PathCommand>&& commands) noexcept;
void trimHeldPathCommands(bool all) noexcept;

// A path of straight lines only, kept as its points and the places its subpaths begin and close:
// 16 bytes a line where its commands take 104, for a long polyline read once by the flattening.
struct PathLines {
    enum class Mark : std::uint8_t { Move, Close };
    struct Place {
        std::size_t point; // the mark comes before points[point]
        Mark mark;
    };
    std::vector<PathPoint> points;
    std::vector<Place> places;
    bool empty() const { return places.empty(); }
    void clear() {
        points.clear();
        places.clear();
    }
};
// What PathBuilder::flatten gives with the identity transform for the same moves, lines and closes,
// with the same errors. A path of one subpath gives `lines.points` itself, moved.
[[nodiscard]] std::vector<PathPolyline> flattenPathLines(PathLines& lines, double tolerance);
// Point storage held between draws as the command storage is.
std::vector<PathPoint> takeHeldPathPoints(std::size_t count);
void holdPathPoints(std::vector<PathPoint>&& points) noexcept;

struct RowBounds {
    std::uint32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool valid = false;
};

// An edge crossing the rows being scanned, copied out of the edge list so that the scan of a row
// reads its active edges in sequence. Its top and bottom follow from its direction (a horizontal
// edge is never kept), which keeps a long outline's active list small.
struct ActiveEdge {
    double x0, y0, x1, y1;
    std::uint32_t index; // place in the outline, which orders crossings at the same x
    std::int32_t direction;
    double top() const { return direction > 0 ? y0 : y1; }
    double bottom() const { return direction > 0 ? y1 : y0; }
};

// An active edge with its crossing of the last sub-scanline scanned.
struct ScanEdge {
    double x;
    ActiveEdge edge;
};

// A span one sub-scanline's walk closes, its ends clamped to the row, and its first pixel and pixel end.
struct SpanEnds {
    double start, end;
    std::uint32_t first, last;
};

// The order of an entering edge, and its place among them.
struct EnteringKey {
    double x;
    std::uint32_t index;
    std::uint32_t slot;
};

struct ScanScratch {
    std::vector<double> coverage;
    // The edges crossing the last sub-scanline, ordered by (x, index), then those admitted that start
    // further down; on the road of row lists, every edge admitted for the row, ordered by (x, index)
    // at the last sub-scanline, those that do not cross it at the x of their nearer end.
    std::vector<ScanEdge> active;
    // Edges that start crossing at the sub-scanline being scanned (admitted at the row, on the road of
    // row lists), and those that start below it.
    std::vector<ScanEdge> entering;
    std::vector<ScanEdge> pending;
    // On the road of row lists, the list with a row's new edges taken in and its ended ones let go.
    std::vector<ScanEdge> merged;
    // Many entering edges scattered by pixel column (each one's column kept from the counting pass)
    // before each column is ordered.
    std::vector<ScanEdge> enteringByColumn;
    std::vector<std::uint32_t> columnStarts;
    std::vector<std::uint32_t> enteringColumns;
    std::vector<EnteringKey> enteringKeys;
    // The spans of a row's four sub-scanlines walked together, a list for each, in room for
    // `laneSpanRoom` spans.
    std::unique_ptr<SpanEnds[]> laneSpans;
    std::size_t laneSpanRoom = 0;
};

ScanScratch& scanScratch();

// Whether the list may leave out the edges that hold no sub-scanline of any row: only for a scan of
// the rows as collected (a shadow moves its edges first). Bounds and tallest edge count every edge.
enum class EdgeThinning { None, ScanRows };
EdgeSet collectEdges(PathContours polylines, EdgeThinning thinning = EdgeThinning::None);
// Puts edges back in scan order after they were moved (a shadow's offset).
void orderEdgesForScan(EdgeSet& edges);
// The row buckets of that order, for lists long enough to take it.
bool bucketedScanOrder(std::size_t count, const EdgeSet& edges);
struct ScanBuckets {
    explicit ScanBuckets(const EdgeSet& edges);
    // Truncation is the floor of a positive offset (and cheaper than one on this target).
    std::uint32_t of(double top) const {
        const double b = (top - base) * scale;
        return b > 0 ? std::min<std::uint32_t>(buckets - 1, b < double(buckets) ? std::uint32_t(b) : buckets) : 0u;
    }
    double base = 0, scale = 1;
    std::uint32_t buckets = 1;
};
void orderWithinBuckets(EdgeList& list, const std::vector<std::uint32_t>& ends, const ScanBuckets& plan);
RowBounds rowBounds(const EdgeSet& edges, std::uint32_t width, std::uint32_t height);
void addSpanCoverage(std::vector<double>& coverage, double start, double end, std::uint32_t limitX,
                     std::uint32_t originX, std::uint32_t& dirtyBegin, std::uint32_t& dirtyEnd,
                     double weight);

// Whether the scan may use the machine's 256-bit lanes where it has them (on unless turned off); tests
// turn them off to compare with the walk of one or two edges at a time.
void usePathScanWideLanes(bool on);
// How the scan keeps its list of edges: changed at each sub-scanline, where edges begin and end (short
// edges: a small circle's), or once a row, an edge that does not cross a sub-scanline staying in it with
// no winding there (edges of two rows or more on average: a long thin stroke's). Tests pick a road to
// compare the two.
enum class PathScanRoad { ByEdgeHeight, SubScanlineLists, RowLists };
void usePathScanRoad(PathScanRoad road);
// Whether long stroke runs are outlined in parts over the pool (on unless turned off); tests turn it off
// to compare with the outline made in one pass.
void usePathOutlineParts(bool on);
// Whether a stroke's runs are outlined as joined contours (on unless turned off) or as a polygon for each
// segment and join; tests compare the two.
void usePathJoinedStrokeOutlines(bool on);
// Whether collections that may leave out edges do (on unless turned off); tests turn it off to compare
// with the whole list.
void usePathEdgeThinning(bool on);

// Accumulates the coverage of one row at a time, rows in non-decreasing order. Uses the scratch of the
// thread that builds it; one per fill or row band.
struct RowSpanWalk;

class RowScanner {
public:
    RowScanner(const EdgeSet& edges, PathFillRule rule, std::uint32_t limitX, std::uint32_t originX);
    RowScanner(const EdgeSet& edges, PathFillRule rule, std::uint32_t limitX, std::uint32_t originX,
               ScanScratch& scratch);
    void accumulate(std::uint32_t row, std::vector<double>& coverage);
    std::uint32_t dirtyBegin() const { return dirtyBegin_; }
    std::uint32_t dirtyEnd() const { return dirtyEnd_; }
    // The caller set the row's dirty cells back to zero as it read them: the next row need not.
    void coverageCleared() {
        dirtyBegin_ = limitX_;
        dirtyEnd_ = 0;
    }

private:
    void classify(const EdgeSet& edges);
    // The steps of accumulate, by the road a row takes.
    void coverRectangleRow(double y, std::vector<double>& coverage);
    void clearDirtyCells(std::uint64_t hi64, std::vector<double>& coverage);
    void coverVerticalPairRow(double y, std::vector<double>& coverage);
    void skipEdgesAboveBand(double y);
    void admitRowListEdges(double y, std::uint32_t columns);
    bool walkRowListInLanes(double y, RowSpanWalk& walk);
    void walkSubScanlines(double y, std::uint32_t columns, RowSpanWalk& walk);

    const EdgeSet* edges_;
    PathFillRule rule_;
    std::uint32_t limitX_;
    std::uint32_t originX_;
    std::size_t cursor_ = 0;
    bool started_ = false;
    std::uint32_t lastRow_ = 0;
    std::vector<ScanEdge>& active_;
    std::size_t ordered_ = 0; // how many of active_ are in scan order (sub-scanline lists)
    bool rowLists_ = false;
    ScanScratch& scratch_;
    std::uint32_t dirtyBegin_ = 0, dirtyEnd_ = 0;
    bool rectangle_ = false;
    bool verticalPair_ = false; // two opposite vertical edges over the same rows, at any x
};

// ---- geometry-keyed LRU cache ----

template <class T> class RasterMaskCache {
public:
    struct Entry {
        std::vector<std::uint64_t> key;
        std::vector<T> value;
        std::uint64_t hash = 0;
    };

    RasterMaskCache(std::uint64_t maxBytes, std::uint64_t maxEntries)
        : maxBytes(maxBytes), maxEntries(maxEntries) {}

    static std::uint64_t valueBytes(std::size_t count) {
        if constexpr (sizeof(T) == 1)
            return count;
        else if constexpr (std::is_same_v<T, double>)
            return 8 * std::uint64_t(count);
        else
            return 24 * std::uint64_t(count);
    }

    bool containsHash(std::uint64_t hash) const { return index.find(hash) != index.end(); }

    const std::vector<T>* find(std::span<const std::uint64_t> key) { return findHashed(key, wordHash(key)); }
    const std::vector<T>* findHashed(std::span<const std::uint64_t> key, std::uint64_t hash) {
        auto [begin, end] = index.equal_range(hash);
        for (auto it = begin; it != end; ++it) {
            const Entry& e = *it->second;
            if (e.key.size() == key.size() && std::equal(key.begin(), key.end(), e.key.begin())) {
                entries.splice(entries.begin(), entries, it->second);
                return &entries.front().value;
            }
        }
        return nullptr;
    }

    // Refused silently when the entry cannot fit; evicts least recently used entries as needed.
    bool insert(std::span<const std::uint64_t> key, std::span<const T> value) {
        const std::uint64_t K = 8 * std::uint64_t(key.size());
        const std::uint64_t V = valueBytes(value.size());
        if (maxEntries == 0 || maxBytes < K || maxBytes - K < V || maxBytes - K - V < 120)
            return false;
        const std::uint64_t charge = K + V + 120;
        while (!entries.empty() && (bytes + charge > maxBytes || entries.size() >= maxEntries))
            evictBack();
        entries.push_front(Entry{std::vector<std::uint64_t>(key.begin(), key.end()),
                                 std::vector<T>(value.begin(), value.end()), wordHash(key)});
        index.emplace(entries.front().hash, entries.begin());
        bytes += charge;
        return true;
    }

    void release() {
        std::list<Entry>().swap(entries);
        std::unordered_multimap<std::uint64_t, typename std::list<Entry>::iterator>().swap(index);
        bytes = 0;
    }

    std::uint64_t maxBytes;
    std::uint64_t maxEntries;
    std::uint64_t bytes = 0;
    std::list<Entry> entries;
    std::unordered_multimap<std::uint64_t, typename std::list<Entry>::iterator> index;

private:
    void evictBack() {
        auto last = std::prev(entries.end());
        auto [begin, end] = index.equal_range(last->hash);
        for (auto it = begin; it != end; ++it)
            if (it->second == last) {
                index.erase(it);
                break;
            }
        bytes -= 8 * std::uint64_t(last->key.size()) + valueBytes(last->value.size()) + 120;
        entries.erase(last);
    }
};

struct CoverageSpan {
    std::uint32_t row;
    std::uint32_t begin;
    std::uint32_t end;
    double coverage;
};

RasterMaskCache<CoverageSpan>& foregroundCoverageCache();
RasterMaskCache<double>& shadowMaskCache();
void releaseForegroundFillState();

// ---- gradients ----

class GradientSampler {
public:
    explicit GradientSampler(const PathGradient& gradient);
    [[nodiscard]] std::array<double, 4> sample(PathPoint point) const;
    // The parameter t before the spread, at a raster point; nullopt where the point is transparent.
    [[nodiscard]] std::optional<double> parameter(double u, double v) const;
    // Gradient-space offset of a raster point from the start point.
    void mapPoint(double X, double Y, double& u, double& v) const {
        u = inv.a * X + inv.c * Y + inv.e - x0;
        v = inv.b * X + inv.d * Y + inv.f - y0;
    }
    [[nodiscard]] std::array<double, 4> stopColor(double t) const;

    PathGradientKind kind;
    PathGradientSpread spread;
    double x0, y0, r0, x1, y1, r1;
    PathTransform transform;
    PathTransform inv; // raster pixels to gradient space
    std::vector<PathGradientStop> stops;
    double opacity;
    double angle;
    double dx, dy, dr, length;
    bool concentric = false;
    double cm = 0, ck = 0, crho = 0, cE = 0, cF = 0;
    bool valid = false;
};

struct GradientLutEntry {
    std::uint8_t straight[4];
    std::uint8_t premultiplied[4];
    std::uint32_t alpha16;
    std::uint16_t inverseAlpha[4];
};

class GradientLut {
public:
    explicit GradientLut(const GradientSampler& sampler);
    const GradientSampler& sampler;
    const GradientLutEntry* entries = nullptr;
    std::vector<GradientLutEntry> privateTable;
    double inverseRadiusStep = 0.0;
    bool usable = false;

    static std::size_t indexFor(double t) {
        const float f = static_cast<float>(t);
        if (!(f > 0.0f))
            return 0; // also a NaN, which callers never pass
        if (f >= 1.0f)
            return 1024;
        return static_cast<std::size_t>(f * 1024.0f + 0.5f);
    }
    // Parameter at a raster pixel centre; nullopt when not finite. `centre` is set for the exact
    // centre of a radial gradient.
    std::optional<double> parameterAt(double X, double Y, bool& centre) const;

    template <bool Radial, int DestinationAlpha>
    bool paintSpanWithDestination(std::byte* first, std::uint32_t x0, std::uint32_t x1,
                                  std::uint32_t y) const;
};

// Source-over of a table entry onto a fully covered pixel.
bool compositeLutEntry(std::byte* pixel, const GradientLutEntry& entry);
// Gradient colour at a raster pixel, through the table when usable (alpha16 / 65536) or the sampler.
std::array<double, 4> gradientColorAt(const GradientSampler& sampler, const GradientLut& lut,
                                      std::uint32_t px, std::uint32_t py);
std::array<double, 4> gradientColorAtPoint(const GradientSampler& sampler, const GradientLut& lut, double X,
                                           double Y);

// ---- shadows ----

struct ShadowBox {
    std::int32_t left;
    std::int32_t right;
};

struct ShadowBoxes {
    std::array<ShadowBox, 3> boxes;
    std::int32_t d, k, e;
    std::int64_t reach; // 2k + e
};

ShadowBoxes shadowBoxesFor(double blur);
ShadowWorkspace& shadowWorkspace();
bool prepareShadowWorkspace(unsigned width, unsigned height);
bool prepareImageShadowWorkspace(unsigned width, unsigned height, double blur);
void releaseExcessShadowCapacity(unsigned width, unsigned height, unsigned long reservedBytes);
void releaseShadowWorkspace();
void blurCoverageMask(std::vector<double>& mask, unsigned width, unsigned height,
                      const std::array<ShadowBox, 3>& boxes, PathShadowWork* work);
bool compositeShadowMask(DecodedImage& raster, const std::vector<double>& mask, unsigned maskWidth,
                         unsigned maskHeight, long originX, long originY, PathRasterColor color,
                         std::span<const std::uint8_t> clip, PathCompositeOp op);

} // namespace tovarin::dom_core::detail
