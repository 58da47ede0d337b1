// Canvas 2D fillText/strokeText: the text laid out once (layout cache), placed in device space as
// Canvas 2D places it, and every glyph turned into a piece: a colour image for colour glyphs, else
// its outline (or the outline of its stroke) filled with each pixel's exact covered area. Finished
// answers are kept by the exact bytes of every input but the device origin's whole pixels, by
// which a hit is moved.
#include "RasterState.h"
#include "ui_web/text/ColourSampleCache.h"
#include "ui_web/text/CoverageUnion.h"
#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_STROKER_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>


namespace ui_web::text {

// A canvas key is a few hundred bytes, mostly numbers: eight bytes a step, each word by its own odd
// multiplier and summed, with no chain of dependent steps as the byte hash has.
inline std::size_t hashCanvasKey(std::string_view key) {
    std::uint64_t h = key.size(), m = 0x9e3779b97f4a7c15ull;
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, key.data() + at, 8);
        h += (w ^ (w >> 29)) * m;
        m += 0x6a09e667f3bcc90aull;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, key.data() + at, key.size() - at);
    h += (tail ^ (tail >> 29)) * m;
    h ^= h >> 32;
    h *= 0xff51afd7ed558ccdull;
    return std::size_t(h ^ (h >> 29));
}
struct CanvasKeyHash {
    std::size_t operator()(std::string_view key) const { return hashCanvasKey(key); }
};

// Least recently used first; shared by the layout and raster caches of the canvas path. Found by
// key in a hash map: changing text misses every call, and a miss compared every key.
template <class Value>
struct CanvasLru {
    struct Entry {
        std::string key;
        Value value;
        std::uint64_t cost = 0;
    };
    std::list<Entry> entries;
    std::unordered_map<std::string_view, typename std::list<Entry>::iterator, CanvasKeyHash> index;
    std::uint64_t total = 0;
    std::size_t entryLimit = 0;
    std::uint64_t byteLimit = 0;

    CanvasLru(std::size_t entries, std::uint64_t bytes) : entryLimit(entries), byteLimit(bytes) {}

    const Value* get(std::string_view key) {
        auto found = index.find(key);
        if (found == index.end())
            return nullptr;
        entries.splice(entries.end(), entries, found->second);
        return &found->second->value;
    }
    void erase(typename std::list<Entry>::iterator at) {
        total -= at->cost;
        index.erase(at->key);
        entries.erase(at);
    }
    void insert(std::string key, Value value, std::uint64_t cost) {
        if (cost > byteLimit)
            return;
        if (auto found = index.find(key); found != index.end())
            erase(found->second);
        while (!entries.empty() && (entries.size() >= entryLimit || total + cost > byteLimit))
            erase(entries.begin());
        entries.push_back({std::move(key), std::move(value), cost});
        auto last = std::prev(entries.end());
        index.emplace(std::string_view(last->key), last);
        total += cost;
    }
    void clear() {
        index.clear();
        entries.clear();
        total = 0;
    }
};

struct CanvasAnswer {
    UiCanvasTextRaster record{};
    std::vector<std::uint8_t> bytes;
    // Names this answer's bytes, once kept, to callers that keep what they read of them (0 for a
    // fresh answer); unique in the process, so the caller's store needs no context in its key.
    std::uint64_t serial = 0;
};

std::uint64_t nextCanvasAnswerSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A filled (or undashed stroked) glyph's coverage at one subpixel phase, placed from the glyph
// origin's whole pixels.
struct GlyphCoverage {
    // Shared with the answers drawing from it: a hit copies no pixels.
    std::shared_ptr<const std::vector<std::uint8_t>> coverage;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// A glyph's cache key: the open face's serial, the glyph and every input its raster depends on,
// each as the bits of its value.
struct CanvasGlyphKey {
    std::array<std::uint64_t, 17> words{};
    bool operator==(const CanvasGlyphKey&) const = default;
};
template <std::size_t N> std::size_t hashWords(const std::array<std::uint64_t, N>& words) {
    // Each word by its own odd multiplier, summed: no chain of dependent steps per word.
    std::uint64_t h = 0, m = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t w : words) {
        h += (w ^ (w >> 29)) * m;
        m += 0x6a09e667f3bcc90aull;
    }
    h ^= h >> 32;
    h *= 0xff51afd7ed558ccdull;
    return std::size_t(h ^ (h >> 29));
}
struct CanvasGlyphKeyHash {
    std::size_t operator()(const CanvasGlyphKey& key) const { return hashWords(key.words); }
};

// A glyph's ink box in whole pixels from its origin (none for a glyph without ink).
using CanvasGlyphInk = std::optional<std::array<double, 4>>;
// A measured ink box's key: the face's serial, the glyph, size and emboldening, skew and the font
// generations. It has no placement, so it is six words rather than a raster key's seventeen: a
// measure of new text looks up every glyph's ink.
struct CanvasInkKey {
    std::array<std::uint64_t, 6> words;
    bool operator==(const CanvasInkKey&) const = default;
};
struct CanvasInkKeyHash {
    std::size_t operator()(const CanvasInkKey& key) const { return hashWords(key.words); }
};

// A colour bitmap's key: the face's serial, size and emboldening, skew, glyph, text colour and the
// font context's generation.
struct CanvasBitmapKey {
    std::array<std::uint64_t, 6> words;
    bool operator==(const CanvasBitmapKey&) const = default;
};
struct CanvasBitmapKeyHash {
    std::size_t operator()(const CanvasBitmapKey& key) const { return hashWords(key.words); }
};

// A glyph's flattened outline (or its stroke's) before it is placed: its closed polylines' points
// (x, y pairs) and each polyline's point count; none where the glyph has no ink.
struct CanvasKeptOutline {
    std::vector<double> xy;
    std::vector<std::uint32_t> sizes;
    bool noInk = false;
};

// A face opened for one font's bytes, face index and variation axes, kept while the bytes are.
struct CanvasOpenFace {
    std::uint64_t serial = 0; // new for every face opened, so keys never outlive their face
    platform_fonts::FontBytes data;
    std::uint32_t faceIndex = 0;
    std::vector<glyph_raster::AxisValue> axes;
    std::unique_ptr<glyph_raster::PreparedFace> face;
};

struct CanvasTextCaches {
    CanvasTextCaches() = default;
    CanvasTextCaches(const CanvasTextCaches&) = delete;
    CanvasTextCaches& operator=(const CanvasTextCaches&) = delete;
    ~CanvasTextCaches() {
        faces.clear();
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
    CanvasLru<CanvasAnswer> rasters{2048, 33554432};
    // The answer made last, for the call that fetches its bytes after asking their size: an answer
    // joins `rasters` only when its key was made before, so text that never repeats fills no cache.
    std::string lastKey;
    std::optional<CanvasAnswer> lastAnswer;
    // The call's key and its clip-cut form, kept so that a key costs no allocation.
    std::string key;
    std::string cutKey;
    // Keys made before, four to a set with the newest first: one slot a key would share with
    // another made each round kept either from ever being seen twice.
    std::array<std::uint64_t, 8192> sightings{};
    static constexpr std::size_t kSightingWays = 4;
    CanvasLru<std::shared_ptr<TextLayout>> layouts{4096, 8388608};
    // Layout keys made before, one to a slot: a layout is kept from its second making on, so text
    // that never repeats neither fills `layouts` nor pushes out what does repeat.
    std::array<std::uint64_t, 4096> layoutSightings{};
    // Filled glyphs by face, size, linear transform and quarter-pixel phase, stroked ones also by
    // their exact phase and stroke: text that changes (a score) draws from them; emptied whole when
    // full.
    std::unordered_map<CanvasGlyphKey, GlyphCoverage, CanvasGlyphKeyHash> glyphs;
    std::uint64_t glyphBytes = 0;
    // measureText's ink boxes by face, glyph and size: changing text loads no outline it measured.
    std::unordered_map<CanvasInkKey, CanvasGlyphInk, CanvasInkKeyHash> inks;
    static constexpr std::size_t kInkEntries = 16384;
    // Flattened and stroked outlines by face, glyph, size, linear transform and stroke, without the
    // placement they do not depend on: a turned or scaled label, whose phases rarely repeat and so
    // miss `glyphs`, loads, flattens and strokes each glyph once. Emptied whole when full.
    std::unordered_map<CanvasGlyphKey, CanvasKeptOutline, CanvasGlyphKeyHash> outlines;
    std::uint64_t outlinePoints = 0;
    static constexpr std::size_t kOutlineEntries = 8192;
    static constexpr std::uint64_t kOutlinePoints = 1048576;
    static constexpr std::uint64_t kGlyphBytes = 16777216;
    static constexpr std::size_t kGlyphEntries = 16384;
    // Colour glyph bitmaps decoded and scaled to their size, placed by each call: decoding and
    // scaling an emoji's image was most of drawing a short label holding one. Emptied whole when
    // full.
    std::unordered_map<CanvasBitmapKey, glyph_raster::GlyphImage, CanvasBitmapKeyHash> bitmaps;
    std::uint64_t bitmapBytes = 0;
    static constexpr std::uint64_t kBitmapBytes = 16777216;
    static constexpr std::size_t kBitmapEntries = 4096;
    // Those images as sampled at a placement: a changing label puts its emoji at the same few
    // places, and sampling a scaled image cost more than the rest of the label.
    ColourSampleCache samples{4096, 8388608};
    // Opening FreeType and a face for every call cost more than shaping the text: both are kept,
    // the faces most recent last.
    FT_Library library = nullptr;
    std::vector<CanvasOpenFace> faces;
    std::uint64_t faceSerial = 0;
    static constexpr std::size_t kFaces = 8;
    void clear() {
        rasters.clear();
        lastKey.clear();
        lastAnswer.reset();
        sightings.fill(0);
        layouts.clear();
        layoutSightings.fill(0);
        glyphs.clear();
        glyphBytes = 0;
        inks.clear();
        outlines.clear();
        outlinePoints = 0;
        bitmaps.clear();
        bitmapBytes = 0;
        samples.clear();
        faces.clear();
    }
    // The face for these bytes, index and axes: kept, or opened now (null when FreeType is not
    // there; check parsed() for a face it could not read).
    CanvasOpenFace& face(const platform_fonts::FontBytes& data, std::uint32_t faceIndex,
                         const std::vector<glyph_raster::AxisValue>& axes) {
        auto same = [&](const CanvasOpenFace& open) {
            return open.data == data && open.faceIndex == faceIndex && open.axes.size() == axes.size() &&
                   std::equal(axes.begin(), axes.end(), open.axes.begin(), [](const auto& a, const auto& b) {
                       return a.tag == b.tag && std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
                   });
        };
        auto found = std::find_if(faces.begin(), faces.end(), same);
        if (found != faces.end()) {
            std::rotate(found, found + 1, faces.end());
            return faces.back();
        }
        auto coordinates = glyph_raster::normalizedCoordinates(*data, faceIndex, axes);
        auto prepared = std::make_unique<glyph_raster::PreparedFace>(data->data(), data->size(), faceIndex, coordinates);
        if (faces.size() >= kFaces)
            faces.erase(faces.begin());
        faces.push_back({++faceSerial, data, faceIndex, axes, std::move(prepared)});
        return faces.back();
    }
};

} // namespace ui_web::text

namespace {

using namespace ui_web;
using namespace ui_web::text;
using namespace ui_web::glyph_raster;

constexpr std::uint64_t kImageBytes = 33554432;
constexpr std::uint64_t kPathElements = 250000;
constexpr std::size_t kPieces = 65536;
constexpr std::size_t kCondensedMerge = 4096;
constexpr double kLeastCondensation = 1.0 / 2048;
constexpr std::uint64_t kOutputBytes = 67108864;
// A drawn line this long is laid out as far as a prefix of about kPrefixBytes (more where that does
// not leave the clip), the rest shaped only for its advance and the box its glyphs stand in.
constexpr std::size_t kTailText = 65536;
constexpr std::size_t kPrefixBytes = 4096;

template <class T> void put(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

struct Point {
    double x, y;
};

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // Inline wherever it is used: the glyph loop applies it to every glyph of a long line.
    [[gnu::always_inline]] Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    Matrix then(const Matrix& m) const { // this · m
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
                b * m.e + d * m.f + f};
    }
};

struct Box {
    double x0, y0, x1, y1;
};

double nanMin(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nanMax(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Coverage a piece draws from, held for the whole call by the glyph cache (or what the call set
// aside from it): a glyph drawn again takes no share of its owner.
struct PlacedCoverage {
    const std::vector<std::uint8_t>* coverage = nullptr;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// A piece before rasterization: a device-space polygon set (flattened outline) or an image.
struct Piece {
    bool image = false;
    std::vector<std::vector<Point>> contours; // device pixels, closed
    std::vector<std::uint8_t> pixels;         // premultiplied RGBA
    std::uint32_t width = 0, height = 0;
    Matrix placement; // image pixels to device
    // A kept colour bitmap's key, by which its samples are kept too (none for other images).
    std::optional<CanvasBitmapKey> imageKey;
    // A filled outline from the glyph cache (no contours), or where in the call's fresh keys the
    // key a fresh one is kept under is (a key is 136 bytes: most pieces are cache hits and need none).
    std::optional<PlacedCoverage> cached;
    // With `cached`: the composite of the pieces merged into it, its premultiplied colour (four bytes
    // a pixel) beside the coverage. It is the list's first piece, copied onto clear planes.
    std::shared_ptr<const std::vector<std::uint8_t>> colourPlane;
    static constexpr std::uint32_t kNoKey = ~std::uint32_t(0);
    std::uint32_t freshKey = kNoKey;
    double originX = 0, originY = 0; // the glyph origin's whole device pixels
    // The mask correction for the paint's luminance, for an outline drawn as a mask.
    const std::array<std::uint8_t, 256>* correction = nullptr;
};

// Where an upright outline's rows fall on the device: x × sx and y × sy + ty, in pixels.
struct RowSnap {
    double sx = 1, sy = 1, ty = 0;
};

// A glyph outline flattened into closed polylines, in layout orientation (y down).
//
// With a row snap, the outline is flattened as Chromium's analytic scan converter takes a path: the
// ends of every line and curve sit on the nearest quarter row, a quadratic is cut where it turns
// vertically and split into a power of two of chords by its bend, and the chords inside a curve keep
// their shape, moved as its upper end was moved.
struct Flattener {
    std::vector<std::vector<Point>> contours;
    double tolerance = 0.05;
    std::optional<RowSnap> snap;
    // Each point's distance along its contour as Chromium's path measure takes it when dashing: a
    // quadratic is measured by chords, halved until each lies within half a unit of the curve.
    bool measure = false;
    std::vector<std::vector<double>> distances;
    Point last{0, 0};

    static Point at(const FT_Vector* v) { return {double(v->x) / 64.0, -double(v->y) / 64.0}; }
    double snapped(double y) const {
        return (std::floor((y * snap->sy + snap->ty) * 4 + 0.5) / 4 - snap->ty) / snap->sy;
    }
    void start(Point p) {
        contours.emplace_back();
        contours.back().push_back(snap ? Point{p.x, snapped(p.y)} : p);
        if (measure)
            distances.emplace_back(1, 0.0);
        last = p;
    }
    void line(Point p) {
        if (measure)
            distances.back().push_back(distances.back().back() + std::hypot(p.x - last.x, p.y - last.y));
        contours.back().push_back(snap ? Point{p.x, snapped(p.y)} : p);
        last = p;
    }
    // The chords' ends of a quadratic from t0 to t1 as (t, distance from its start).
    static void quadChords(Point a, Point c, Point b, double t0, double t1,
                           std::vector<std::pair<double, double>>& out) {
        const double bend =
            std::max(std::fabs(c.x / 2 - (a.x + b.x) / 4), std::fabs(c.y / 2 - (a.y + b.y) / 4));
        if (t1 - t0 > 1.0 / 1024 && bend > 0.5) {
            Point ac{(a.x + c.x) / 2, (a.y + c.y) / 2}, cb{(c.x + b.x) / 2, (c.y + b.y) / 2};
            Point m{(ac.x + cb.x) / 2, (ac.y + cb.y) / 2};
            quadChords(a, ac, m, t0, (t0 + t1) / 2, out);
            quadChords(m, cb, b, (t0 + t1) / 2, t1, out);
            return;
        }
        out.push_back({t1, (out.empty() ? 0.0 : out.back().second) + std::hypot(b.x - a.x, b.y - a.y)});
    }
    void quad(Point c, Point p) {
        if (snap) {
            // Cut where the curve turns vertically: both halves then run one way down the rows.
            Point s = last;
            double den = s.y - 2 * c.y + p.y, t = den != 0 ? (s.y - c.y) / den : -1;
            if (t > 0 && t < 1) {
                Point a{s.x + (c.x - s.x) * t, s.y + (c.y - s.y) * t},
                    b{c.x + (p.x - c.x) * t, c.y + (p.y - c.y) * t};
                Point m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                a.y = b.y = m.y;
                monotoneQuad(s, a, m);
                monotoneQuad(m, b, p);
            } else {
                monotoneQuad(s, c, p);
            }
            last = p;
            return;
        }
        double dd = std::hypot(last.x - 2 * c.x + p.x, last.y - 2 * c.y + p.y);
        int n = std::clamp(int(std::ceil(std::sqrt(dd / (4 * tolerance)))), 1, 256);
        Point s = last;
        std::vector<std::pair<double, double>> chords;
        if (measure)
            quadChords(s, c, p, 0, 1, chords);
        const double from = measure ? distances.back().back() : 0;
        std::size_t chord = 0;
        for (int i = 1; i <= n; ++i) {
            double t = double(i) / n, u = 1 - t;
            Point q{u * u * s.x + 2 * u * t * c.x + t * t * p.x, u * u * s.y + 2 * u * t * c.y + t * t * p.y};
            if (measure) {
                // Along a chord, distance runs evenly with t.
                while (chord + 1 < chords.size() && chords[chord].first < t)
                    ++chord;
                const double t0 = chord == 0 ? 0 : chords[chord - 1].first;
                const double d0 = chord == 0 ? 0 : chords[chord - 1].second;
                const double t1 = chords[chord].first, d1 = chords[chord].second;
                distances.back().push_back(from + d0 + (t1 > t0 ? (t - t0) / (t1 - t0) * (d1 - d0) : 0));
            }
            contours.back().push_back(q);
            last = q;
        }
    }
    // A quadratic running one way down the rows, in 2, 4, … 64 chords by its bend in device pixels.
    void monotoneQuad(Point s, Point c, Point p) {
        auto dot6 = [](double v) {
            const double a = std::fabs(v) * 64;
            return std::int64_t(a < 1.0e12 ? a : 1.0e12);
        };
        std::int64_t dx = dot6((2 * c.x - s.x - p.x) * snap->sx), dy = dot6((2 * c.y - s.y - p.y) * snap->sy);
        std::int64_t dist = ((dx > dy ? dx + dy / 2 : dy + dx / 2) + 16) >> 5;
        int bits = 0;
        while (bits < 63 && (dist >> bits) != 0)
            ++bits;
        const int n = 1 << std::clamp(bits / 2, 1, 6);
        // Chords are laid from the upper end down, shifted with that end's snap.
        const bool down = (p.y - s.y) * snap->sy >= 0;
        Point top = down ? s : p, bottom = down ? p : s;
        const double shift = snapped(top.y) - top.y, end = snapped(bottom.y);
        std::array<Point, 65> q;
        q[0] = {top.x, snapped(top.y)};
        for (int i = 1; i < n; ++i) {
            double t = double(i) / n, u = 1 - t;
            double y = u * u * top.y + 2 * u * t * c.y + t * t * bottom.y + shift;
            q[std::size_t(i)] = {u * u * top.x + 2 * u * t * c.x + t * t * bottom.x,
                                 snap->sy > 0 ? std::min(y, end) : std::max(y, end)};
        }
        q[std::size_t(n)] = {bottom.x, end};
        auto& contour = contours.back();
        if (down)
            for (int i = 1; i <= n; ++i)
                contour.push_back(q[std::size_t(i)]);
        else
            for (int i = n - 1; i >= 0; --i)
                contour.push_back(q[std::size_t(i)]);
    }
    void cubic(Point c1, Point c2, Point p) {
        double dd = std::max(std::hypot(last.x - 2 * c1.x + c2.x, last.y - 2 * c1.y + c2.y),
                             std::hypot(c1.x - 2 * c2.x + p.x, c1.y - 2 * c2.y + p.y));
        int n = std::clamp(int(std::ceil(std::sqrt(3 * dd / (4 * tolerance)))), 1, 256);
        Point s = last;
        // Snapped: the ends on quarter rows, the chords between moved with the first.
        const double shift = snap ? snapped(s.y) - s.y : 0;
        for (int i = 1; i <= n; ++i) {
            double t = double(i) / n, u = 1 - t;
            Point q{u * u * u * s.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p.x,
                    u * u * u * s.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p.y};
            if (i < n) {
                if (measure)
                    distances.back().push_back(distances.back().back() +
                                               std::hypot(q.x - last.x, q.y - last.y));
                contours.back().push_back({q.x, q.y + shift});
                last = q;
            }
        }
        line(p);
    }
};

int moveTo(const FT_Vector* to, void* user) {
    static_cast<Flattener*>(user)->start(Flattener::at(to));
    return 0;
}
int lineTo(const FT_Vector* to, void* user) {
    static_cast<Flattener*>(user)->line(Flattener::at(to));
    return 0;
}
int conicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<Flattener*>(user)->quad(Flattener::at(c), Flattener::at(to));
    return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<Flattener*>(user)->cubic(Flattener::at(c1), Flattener::at(c2), Flattener::at(to));
    return 0;
}

std::vector<std::vector<Point>> flatten(FT_Outline* outline, double tolerance,
                                        std::optional<RowSnap> snap = std::nullopt,
                                        std::vector<std::vector<double>>* distances = nullptr) {
    Flattener f;
    f.tolerance = tolerance;
    f.snap = snap;
    f.measure = distances != nullptr;
    FT_Outline_Funcs funcs{moveTo, lineTo, conicTo, cubicTo, 0, 0};
    FT_Outline_Decompose(outline, &funcs, &f);
    if (distances)
        *distances = std::move(f.distances);
    return std::move(f.contours);
}

// Filled coverage of closed polygons (non-zero winding) over a w × h grid: exact area coverage
// per scanline of 4 sub-rows, 16 sub-columns.
std::vector<std::uint8_t> fillPolygons(const std::vector<std::vector<Point>>& contours, std::uint32_t w,
                                       std::uint32_t h) {
    constexpr int kRows = 5, kCols = 16;
    std::vector<std::uint8_t> out(std::size_t(w) * h, 0);
    std::vector<int> acc(std::size_t(w) * kCols + 1);
    std::vector<std::pair<double, int>> crossings;
    // Edges by their top, so that a row looks only at the edges that reach it.
    struct Edge {
        Point p, q;
        double top, bottom;
    };
    std::vector<Edge> edges, active;
    for (const auto& c : contours)
        for (size_t i = 0; i < c.size(); ++i) {
            Point p = c[i], q = c[(i + 1) % c.size()];
            if (p.y != q.y)
                edges.push_back({p, q, std::min(p.y, q.y), std::max(p.y, q.y)});
        }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.top < b.top; });
    size_t next = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        std::erase_if(active, [&](const Edge& e) { return !(e.bottom > double(y)); });
        for (; next < edges.size() && edges[next].top < double(y) + 1; ++next)
            if (edges[next].bottom > double(y))
                active.push_back(edges[next]);
        for (int r = 0; r < kRows; ++r) {
            double sy = y + (r + 0.5) / kRows;
            crossings.clear();
            for (const Edge& e : active) {
                Point p = e.p, q = e.q;
                if ((p.y <= sy) == (q.y <= sy))
                    continue;
                double x = p.x + (sy - p.y) * (q.x - p.x) / (q.y - p.y);
                crossings.push_back({x, q.y > p.y ? 1 : -1});
            }
            std::sort(crossings.begin(), crossings.end());
            int winding = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].second;
                if (winding == 0)
                    continue;
                double x0 = std::clamp(crossings[i].first * kCols, 0.0, double(w) * kCols);
                double x1 = std::clamp(crossings[i + 1].first * kCols, 0.0, double(w) * kCols);
                // Each span counts once per sub-column it covers: marked at its ends, summed below.
                long s0 = std::lround(x0), s1 = std::lround(x1);
                if (s0 < s1) {
                    ++acc[std::size_t(s0)];
                    --acc[std::size_t(s1)];
                }
            }
        }
        int depth = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            int sum = 0;
            for (int k = 0; k < kCols; ++k) {
                depth += acc[std::size_t(x) * kCols + k];
                sum += depth;
            }
            out[std::size_t(y) * w + x] = std::uint8_t(std::min(255, (sum * 255 + kRows * kCols / 2) / (kRows * kCols)));
        }
    }
    return out;
}

// Filled coverage of closed polygons (non-zero winding) over a w × h grid by FreeType's anti-aliasing
// rasteriser, the exact covered area of each pixel as glyph images are made; null when FreeType
// cannot take the outline.
std::optional<std::vector<std::uint8_t>> renderPolygons(FT_Library library,
                                                        const std::vector<std::vector<Point>>& contours,
                                                        std::uint32_t w, std::uint32_t h) {
    std::size_t points = 0, count = 0;
    for (const auto& c : contours)
        if (c.size() >= 2) {
            points += c.size();
            ++count;
        }
    std::vector<std::uint8_t> out(std::size_t(w) * h, 0);
    if (count == 0 || w == 0 || h == 0)
        return out;
    if (points > 32767 || count > 32767)
        return std::nullopt;
    FT_Outline outline{};
    if (FT_Outline_New(library, FT_UInt(points), FT_Int(count), &outline) != 0)
        return std::nullopt;
    FT_Int n = 0, k = 0;
    for (const auto& c : contours) {
        if (c.size() < 2)
            continue;
        for (Point q : c) {
            // Rows run down from the top: the outline's y runs up from the bottom.
            outline.points[n] = FT_Vector{FT_Pos(std::lround(std::clamp(q.x, -1.0e6, 1.0e6) * 64)),
                                          FT_Pos(std::lround((double(h) - std::clamp(q.y, -1.0e6, 1.0e6)) * 64))};
            outline.tags[n] = FT_CURVE_TAG_ON;
            ++n;
        }
        outline.contours[k++] = static_cast<short>(n - 1);
    }
    // Non-zero winding; the owner flag stays, or FT_Outline_Done would not free the arrays.
    outline.flags &= FT_OUTLINE_OWNER;
    FT_Bitmap target{};
    target.rows = h;
    target.width = w;
    target.pitch = int(w);
    target.buffer = out.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    const FT_Error error = FT_Outline_Get_Bitmap(library, &outline, &target);
    FT_Outline_Done(library, &outline);
    if (error != 0)
        return std::nullopt;
    return out;
}

// The coverage of a piece's outline over the pw × ph pixels whose top left is (px0, py0), with its
// mask correction applied.
std::vector<std::uint8_t> outlineCoverage(FT_Library library, const Piece& piece, double px0, double py0,
                                          std::uint32_t pw, std::uint32_t ph) {
    auto contours = piece.contours;
    const double rx0 = px0 - piece.originX, ry0 = py0 - piece.originY;
    for (auto& c : contours)
        for (Point& q : c)
            q = {q.x - rx0, q.y - ry0};
    std::vector<std::uint8_t> coverage;
    if (auto exact = renderPolygons(library, contours, pw, ph))
        coverage = std::move(*exact);
    else
        coverage = fillPolygons(contours, pw, ph);
    if (piece.correction)
        for (std::uint8_t& v : coverage)
            v = (*piece.correction)[v];
    return coverage;
}

// Chromium corrects a glyph mask for the luminance of the text's paint before blending it linearly
// (on Linux: contrast 0.2, gamma 1.2 for paint and device, in eight luminance levels), so that dark
// text on light ground reads as heavy as light on dark; measured against its canvas text in each
// level's grey. One table per level, of the level's own luminance.
constexpr float kMaskContrast = 0.2f, kMaskGamma = 1.2f;

const std::array<std::uint8_t, 256>& maskCorrection(unsigned level) {
    static const auto tables = [] {
        std::array<std::array<std::uint8_t, 256>, 8> out{};
        for (unsigned i = 0; i < 8; ++i) {
            // The level's luminance, its three bits repeated through the byte.
            const unsigned lum = i << 5 | i << 2 | i >> 1;
            const float src = float(lum) / 255.0f, linSrc = std::pow(src, kMaskGamma);
            // The ground is taken as the opposite luminance; contrast fades out towards white text.
            const float dst = 1.0f - src, linDst = std::pow(dst, kMaskGamma);
            const float contrast = kMaskContrast * linDst;
            for (int k = 0; k < 256; ++k) {
                const float raw = float(k) / 255.0f;
                const float a = raw + (1.0f - raw) * contrast * raw;
                float v = a;
                if (std::fabs(src - dst) >= 1.0f / 256.0f) {
                    // The coverage that, blended linearly, gives the gamma-correct mix.
                    const float mixed = std::pow(linSrc * a + (1.0f - a) * linDst, 1.0f / kMaskGamma);
                    v = (mixed - dst) / (src - dst);
                }
                out[i][std::size_t(k)] = std::uint8_t(std::clamp(std::lround(255.0f * v), 0l, 255l));
            }
        }
        return out;
    }();
    return tables[std::min(level, 7u)];
}

// The luminance level a paint colour (0xRRGGBBAA) corrects its glyph masks by.
unsigned maskLevel(std::uint32_t colour) {
    const unsigned r = colour >> 24, g = (colour >> 16) & 255, b = (colour >> 8) & 255;
    return ((r * 54 + g * 183 + b * 19) >> 8) >> 5;
}

struct StrokeStyle {
    double width = 1, miterLimit = 10;
    std::uint32_t join = 0, cap = 0;
    std::vector<double> dashes;
    double dashOffset = 0;
};

// The stroke outline of flattened contours through FreeType's stroker, dashing first (undashed, of the
// outline's own curves when given).
std::optional<std::vector<std::vector<Point>>>
strokeContours(FT_Library library, const std::vector<std::vector<Point>>& contours, const StrokeStyle& style,
               double tolerance, std::optional<RowSnap> snap,
               const std::vector<std::vector<double>>* distances, FT_Outline* curves = nullptr) {
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(library, &stroker) != 0)
        return std::nullopt;
    FT_Stroker_LineJoin join = style.join == 1   ? FT_STROKER_LINEJOIN_ROUND
                               : style.join == 2 ? FT_STROKER_LINEJOIN_BEVEL
                                                 : FT_STROKER_LINEJOIN_MITER_FIXED;
    FT_Stroker_LineCap cap = style.cap == 1   ? FT_STROKER_LINECAP_ROUND
                             : style.cap == 2 ? FT_STROKER_LINECAP_SQUARE
                                              : FT_STROKER_LINECAP_BUTT;
    FT_Stroker_Set(stroker, FT_Fixed(std::lround(style.width / 2 * 64)), cap, join,
                   FT_Fixed(std::lround(std::min(style.miterLimit, 32767.0) * 65536)));
    auto v = [](Point p) { return FT_Vector{FT_Pos(std::lround(p.x * 64)), FT_Pos(std::lround(-p.y * 64))}; };
    double sum = 0;
    for (double d : style.dashes)
        sum += d;
    bool dashed = !style.dashes.empty() && std::isfinite(sum) && sum > 0;
    // Undashed, the outline's own curves are stroked, so that the stroke's sides stay curves whose
    // inner chords keep their rows (as Chromium strokes a glyph's path), when every contour has a
    // line of some length (one without reads outside the stroker's borders).
    bool parsed = false;
    if (curves && !dashed) {
        bool lined = curves->n_contours > 0;
        for (int k = 0, first = 0; k < curves->n_contours && lined; first = curves->contours[k++] + 1) {
            bool moves = false;
            for (int i = first + 1; i <= curves->contours[k] && !moves; ++i)
                moves = curves->points[i].x != curves->points[first].x ||
                        curves->points[i].y != curves->points[first].y;
            lined = moves;
        }
        parsed = lined && FT_Stroker_ParseOutline(stroker, curves, 0) == 0;
        if (!parsed)
            FT_Stroker_Rewind(stroker);
    }
    for (size_t k = 0; !parsed && k < contours.size(); ++k) {
        const auto& c = contours[k];
        if (c.size() < 2)
            continue;
        // A sub-path begins at its first line of any length in the stroker's units: one ended with
        // no line reads outside the stroker's borders. (Lines of no length draw nothing anyway.)
        FT_Vector start{};
        bool open = false, begun = false;
        auto lineTo = [&](FT_Vector to) {
            if (!begun) {
                if (to.x == start.x && to.y == start.y)
                    return;
                FT_Stroker_BeginSubPath(stroker, &start, open ? 1 : 0);
                begun = true;
            }
            FT_Stroker_LineTo(stroker, &to);
        };
        auto end = [&] {
            if (begun)
                FT_Stroker_EndSubPath(stroker);
            open = begun = false;
        };
        if (!dashed) {
            start = v(c[0]);
            for (size_t i = 1; i < c.size(); ++i)
                lineTo(v(c[i]));
            end();
            continue;
        }
        // Dashes restart at every contour with the offset, laid by the contour's measured distances.
        std::vector<Point> at(c.begin(), c.end());
        std::vector<double> along;
        if (distances && distances->size() > k && (*distances)[k].size() == c.size())
            along = (*distances)[k];
        else {
            along.assign(1, 0.0);
            for (size_t i = 1; i < c.size(); ++i)
                along.push_back(along.back() + std::hypot(c[i].x - c[i - 1].x, c[i].y - c[i - 1].y));
        }
        at.push_back(c[0]);
        along.push_back(along.back() + std::hypot(c[0].x - c.back().x, c[0].y - c.back().y));
        const double total = along.back();
        if (!(total > 0))
            continue;
        // The point at a measured distance, found from the segment the last search ended in.
        size_t segment = 0;
        auto pointAt = [&](double d) {
            while (segment + 2 < at.size() && along[segment + 1] < d)
                ++segment;
            while (segment > 0 && along[segment] > d)
                --segment;
            const double span = along[segment + 1] - along[segment];
            const double f = span > 0 ? std::clamp((d - along[segment]) / span, 0.0, 1.0) : 0.0;
            Point p = at[segment], q = at[segment + 1];
            return Point{p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f};
        };
        // The contour from d0 to d1, a new sub-path unless it carries on the open one.
        auto draw = [&](double d0, double d1, bool carryOn) {
            if (!carryOn) {
                end();
                start = v(pointAt(d0));
                open = true;
            }
            for (size_t j = 1; j + 1 < at.size(); ++j)
                if (along[j] > d0 && along[j] < d1)
                    lineTo(v(at[j]));
            lineTo(v(pointAt(d1)));
        };
        size_t index = 0;
        double phase = std::fmod(style.dashOffset, sum);
        if (phase < 0)
            phase += sum;
        while (phase >= style.dashes[index]) {
            phase -= style.dashes[index];
            index = (index + 1) % style.dashes.size();
        }
        const size_t firstIndex = index;
        const double firstLength = style.dashes[index] - phase;
        // A closed contour's first dash is drawn last, carrying on a dash that runs to the end, so
        // that no cap falls where the contour starts.
        double distance = 0, length = firstLength;
        bool skipFirst = true, added = false;
        while (distance < total) {
            added = false;
            if (index % 2 == 0 && !skipFirst && length > 0) {
                added = true;
                draw(distance, std::min(distance + length, total), false);
            }
            distance += length;
            skipFirst = false;
            index = (index + 1) % style.dashes.size();
            length = style.dashes[index];
        }
        if (firstIndex % 2 == 0 && firstLength > 0)
            draw(0, std::min(firstLength, total), added);
        end();
    }
    FT_UInt points = 0, count = 0;
    FT_Stroker_GetCounts(stroker, &points, &count);
    std::vector<std::vector<Point>> out;
    if (points > 0) {
        FT_Outline outline{};
        if (FT_Outline_New(library, points, FT_Int(count), &outline) == 0) {
            outline.n_points = 0;
            outline.n_contours = 0;
            FT_Stroker_Export(stroker, &outline);
            out = flatten(&outline, tolerance, snap);
            FT_Outline_Done(library, &outline);
        }
    }
    FT_Stroker_Done(stroker);
    return out;
}

Box boundsOf(const Piece& p) {
    Box b{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    auto add = [&](Point q) {
        b.x0 = nanMin(b.x0, q.x);
        b.y0 = nanMin(b.y0, q.y);
        b.x1 = nanMax(b.x1, q.x);
        b.y1 = nanMax(b.y1, q.y);
    };
    if (p.image) {
        for (Point q : {Point{0, 0}, Point{double(p.width), 0}, Point{0, double(p.height)},
                        Point{double(p.width), double(p.height)}})
            add(p.placement.apply(q));
    } else {
        for (const auto& c : p.contours)
            for (Point q : c)
                add(q);
    }
    return b;
}

// An outline piece's whole-pixel box on the canvas (a stroke reaches a pixel further each side).
Box outlinePixels(const Piece& piece, bool stroke) {
    Box b = boundsOf(piece);
    double reach = stroke ? 1 : 0;
    return {std::floor(b.x0) - reach + piece.originX, std::floor(b.y0) + piece.originY,
            std::ceil(b.x1) + reach + piece.originX, std::ceil(b.y1) + piece.originY};
}

// A colour image's premultiplied RGBA over pw × ph device pixels from (px0, py0), sampled between
// its four nearest texels; pixels it does not cover stay clear. `colour` is pw × ph × 4, cleared.
// round(v) for 0 <= v < 2^52, as std::round gives it: the library call was a fifth of sampling.
double roundNonNegative(double v) {
    const double whole = double(std::uint64_t(v));
    return whole + (v - whole >= 0.5 ? 1.0 : 0.0);
}

// A colour image placed by a pure translation: each pixel's sample point and weights depend on its
// column or its row alone, so both are worked out once, with the same arithmetic as the general case.
void sampleTranslatedImage(const Piece& piece, double px0, double py0, std::uint32_t pw, std::uint32_t ph,
                           std::uint8_t* colour) {
    struct Axis {
        bool inside = false;
        std::uint32_t at0 = 0, at1 = 0; // the texels either side, clamped
        double t = 0;
    };
    const auto axis = [](double uv, std::uint32_t size) {
        Axis a;
        a.inside = uv >= 0 && uv < size;
        const double s = uv - 0.5, f = std::floor(s);
        a.t = s - f;
        a.at0 = std::uint32_t(std::clamp(f, 0.0, double(size - 1)));
        a.at1 = std::uint32_t(std::clamp(f + 1, 0.0, double(size - 1)));
        return a;
    };
    const Matrix& P = piece.placement;
    std::vector<Axis> columns(pw);
    for (std::uint32_t k = 0; k < pw; ++k)
        columns[k] = axis((px0 + k + 0.5) + -P.e, piece.width);
    const std::uint8_t* texels = piece.pixels.data();
    for (std::uint32_t j = 0; j < ph; ++j) {
        const Axis row = axis((py0 + j + 0.5) + -P.f, piece.height);
        if (!row.inside)
            continue;
        const std::uint8_t* upper = texels + std::size_t(row.at0) * piece.width * 4;
        const std::uint8_t* lower = texels + std::size_t(row.at1) * piece.width * 4;
        const double ty = row.t;
        for (std::uint32_t k = 0; k < pw; ++k) {
            const Axis& column = columns[k];
            if (!column.inside)
                continue;
            const double tx = column.t;
            const std::size_t x0 = std::size_t(column.at0) * 4, x1 = std::size_t(column.at1) * 4;
            std::uint8_t* out = colour + (std::size_t(j) * pw + k) * 4;
            for (int ch = 0; ch < 4; ++ch) {
                const double v = double(upper[x0 + ch]) * (1 - tx) * (1 - ty) +
                                 double(upper[x1 + ch]) * tx * (1 - ty) +
                                 double(lower[x0 + ch]) * (1 - tx) * ty + double(lower[x1 + ch]) * tx * ty;
                out[ch] = std::uint8_t(std::min(roundNonNegative(v), 255.0));
            }
        }
    }
}

void sampleImage(const Piece& piece, double px0, double py0, std::uint32_t pw, std::uint32_t ph,
                 std::uint8_t* colour) {
    const Matrix& P = piece.placement;
    if (P.a == 1 && P.b == 0 && P.c == 0 && P.d == 1 && std::isfinite(P.e) && std::isfinite(P.f) &&
        piece.width > 0 && piece.height > 0 &&
        piece.pixels.size() >= std::size_t(piece.width) * piece.height * 4) {
        sampleTranslatedImage(piece, px0, py0, pw, ph, colour);
        return;
    }
    double det = P.a * P.d - P.b * P.c;
    if (!(det != 0 && std::isfinite(det)))
        return;
    Matrix inv{P.d / det, -P.b / det, -P.c / det, P.a / det, 0, 0};
    inv.e = -(inv.a * P.e + inv.c * P.f);
    inv.f = -(inv.b * P.e + inv.d * P.f);
    for (std::uint32_t j = 0; j < ph; ++j)
        for (std::uint32_t k = 0; k < pw; ++k) {
            Point uv = inv.apply({px0 + k + 0.5, py0 + j + 0.5});
            if (!(uv.x >= 0 && uv.x < piece.width && uv.y >= 0 && uv.y < piece.height))
                continue;
            double sx = uv.x - 0.5, sy = uv.y - 0.5;
            double fx = std::floor(sx), fy = std::floor(sy), tx = sx - fx, ty = sy - fy;
            auto texel = [&](double x, double y, int ch) {
                auto cx = std::uint32_t(std::clamp(x, 0.0, double(piece.width - 1)));
                auto cy = std::uint32_t(std::clamp(y, 0.0, double(piece.height - 1)));
                return double(piece.pixels[(std::size_t(cy) * piece.width + cx) * 4 + std::size_t(ch)]);
            };
            for (int ch = 0; ch < 4; ++ch) {
                double v = texel(fx, fy, ch) * (1 - tx) * (1 - ty) + texel(fx + 1, fy, ch) * tx * (1 - ty) +
                           texel(fx, fy + 1, ch) * (1 - tx) * ty + texel(fx + 1, fy + 1, ch) * tx * ty;
                colour[(std::size_t(j) * pw + k) * 4 + std::size_t(ch)] =
                    std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
            }
        }
}

// A piece of pw × ph at (ox, oy) over a coverage plane `p1` (rw a row) and the colour plane `p2`
// beside it: a mask's coverage takes its share of both, an image's colour goes over them.
void compositeOverPlanes(std::uint8_t* p1, std::uint8_t* p2, std::size_t rw, std::size_t ox, std::size_t oy,
                         std::uint32_t pw, std::uint32_t ph, bool image,
                         std::span<const std::uint8_t> covered, const std::uint8_t* colour) {
    auto div = [](unsigned x) { return (x + 127) / 255; };
    for (std::uint32_t j = 0; j < ph; ++j)
        for (std::uint32_t k = 0; k < pw; ++k) {
            std::size_t at = (oy + j) * rw + ox + k;
            std::uint8_t* c1 = p1 + at;
            std::uint8_t* c2 = p2 ? p2 + at * 4 : nullptr;
            std::size_t from = std::size_t(j) * pw + k;
            if (!image) {
                unsigned mcov = covered[from];
                // No coverage leaves both planes as they are (div(v * 255) is v).
                if (mcov == 0)
                    continue;
                *c1 = std::uint8_t(std::min(255u, mcov + div(*c1 * (255 - mcov))));
                if (c2)
                    for (int ch = 0; ch < 4; ++ch)
                        c2[ch] = std::uint8_t(div(c2[ch] * (255 - mcov)));
            } else {
                const std::uint8_t* c = colour + from * 4;
                *c1 = std::uint8_t(div(*c1 * (255u - c[3])));
                for (int ch = 0; ch < 4; ++ch)
                    c2[ch] = std::uint8_t(std::min(255u, unsigned(c[ch]) + div(c2[ch] * (255u - c[3]))));
            }
        }
}

std::uint32_t clampDim(double v) { return std::uint32_t(std::clamp(v, 0.0, 4294967295.0)); }
std::int32_t clampI32(double v) {
    return std::isnan(v) ? 0 : std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Text a font must draw something for: a character that is neither white space nor default-ignorable
// (joiners, variation selectors, soft hyphens and the like draw nothing).
bool visibleText(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(std::min<size_t>(text.size(), size_t(std::numeric_limits<int32_t>::max())));
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || (!u_isUWhiteSpace(c) && !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)))
            return true;
    }
    return false;
}

template <class T>
std::uint64_t bitsOf(T value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

// The font generations every glyph key carries, read once per call.
struct FontGenerations {
    std::uint64_t context = 0, resolution = 0;
};

// Every word written in place: a key built elsewhere and copied in was cleared and copied whole
// for every glyph drawn. The stroke's words and the mask's level are zero.
void setGlyphKey(CanvasGlyphKey& key, std::uint64_t faceSerial, std::uint32_t glyph, float size, bool bold,
                 std::optional<float> skew, FontGenerations generations,
                 const std::array<double, 7>& placement) {
    key.words[0] = faceSerial;
    key.words[1] = glyph;
    key.words[2] = bitsOf(size) | std::uint64_t(bold) << 32;
    key.words[3] = bitsOf(skew.value_or(1000.0f));
    for (std::size_t i = 0; i < placement.size(); ++i)
        key.words[4 + i] = bitsOf(placement[i]);
    key.words[11] = generations.context;
    key.words[12] = generations.resolution;
    for (std::size_t i = 13; i < key.words.size(); ++i)
        key.words[i] = 0;
}

// The ink key of a run's glyphs, all but the glyph, which each lookup writes in.
CanvasInkKey inkKeyOf(std::uint64_t faceSerial, float size, bool bold, std::optional<float> skew,
                      FontGenerations generations) {
    return CanvasInkKey{{faceSerial, 0, bitsOf(size) | std::uint64_t(bold) << 32, bitsOf(skew.value_or(1000.0f)),
                         generations.context, generations.resolution}};
}

// Chromium measures and places canvas text word by word (each space its own word), summing in single
// precision: long text measures and lands where it does there. Left-to-right lines only.
struct WordPen {
    float total = 0, word = 0;
    float place(bool space, float advance) {
        if (space) {
            total += word;
            word = 0;
            float at = total;
            total += advance;
            return at;
        }
        float at = total + word;
        word += advance;
        return at;
    }
    float end() const { return total + word; }
};

bool wordPlaced(const TextLayout& layout) {
    if (layout.lines.size() != 1)
        return false;
    return std::all_of(layout.lines[0].runs.begin(), layout.lines[0].runs.end(),
                       [](const GlyphRun& run) { return run.level % 2 == 0; });
}

bool spaceAt(std::string_view text, std::uint32_t cluster) { return cluster < text.size() && text[cluster] == ' '; }

// What a step did with a glyph: left it to the next step, finished with it, or failed the call.
enum class CanvasGlyphStep { Pass, Done, Fail };

// A long line's tail past its laid-out prefix, placed as the glyph loop would place it: whether any
// glyph has ink to draw, whether one has an id no face has, and the box their origins stand in.
struct CanvasTail {
    bool any = false, tooLarge = false;
    double x0 = std::numeric_limits<double>::infinity(), x1 = -std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity(), y1 = -std::numeric_limits<double>::infinity();
};

// A long condensed line's cached glyphs, while no other piece waits before them, are united as
// they come into one plane over the line and its reach: pieces unite in order from a clear mask,
// so the composite is the merges' and the assembly's, without a piece a glyph. The plane goes
// into the list as one piece, of the box its glyphs covered, before any other piece does.
// It is held column by column: a condensed glyph is a pixel or two wide and a dozen tall, and
// its columns, transposed once a run, unite a block of pixels at a time.
struct CanvasPile {
    std::vector<std::uint8_t> plane; // column-major, `height` pixels a column
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::size_t height = 0;
    bool made = false, refused = false, any = false;
    std::int32_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0; // what its glyphs covered
};

// One run's face, how far its glyphs reach and the memos its glyphs share.
struct CanvasRunDraw {
    const GlyphRun* run = nullptr;
    CanvasOpenFace* open = nullptr;
    FT_Face face = nullptr;
    std::span<const std::int16_t> coordinates;
    float size = 0;
    std::optional<float> skew;
    double reach = 0;
    // Quarter-pixel rounding and the baseline's snap move a glyph's origin by under a pixel:
    // a glyph whose unsnapped origin misses the clip by its reach and a pixel more misses it
    // snapped too, and is skipped before either is worked out.
    double farReach = 0;
    double pen = 0;
    // Glyphs up to 256 px along each axis are masks, corrected for the paint's luminance;
    // larger ones are drawn as paths, as Chromium draws them.
    bool corrected = false;
    bool finiteLinear = false;
    // Measured ink boxes of this run's glyphs by glyph, so that a long run looks each up once
    // (a short one, mostly of glyphs met once, goes to the ink cache alone).
    // By glyph id: 0 not looked up yet, else 1 + the index of its box in inkBoxes (or of
    // nullopt: no ink).
    bool byRunInks = false;
    std::vector<std::uint32_t> inkSlots;
    std::vector<CanvasGlyphInk> inkBoxes;
    // The glyph cache's entries this run found, by glyph and quarter-pixel phase: within a
    // run only those differ in a glyph's key, so a long run hashes and compares each key once
    // (a condensed line puts all its glyphs in the canvas).
    std::vector<const GlyphCoverage*> hits;
    std::uint64_t hitsRetired = 0;
    // The same entries' coverage column by column for the pile, by the same index: 1 + where
    // in the call's run columns it starts (a copy, so the glyph cache's clearings leave it standing).
    std::vector<std::uint32_t> columnAt;
    CanvasInkKey inkKey{};
};

// A glyph placed on the device: its pen position, its (snapped) origin and its full transform.
struct CanvasGlyphPlace {
    double gx = 0;
    Point p{};
    Matrix G;
    // Filled glyphs sit on quarter pixels, so that their coverage can be reused.
    bool cacheable = false;
    // Hinted vertically at the device size and set on a whole-pixel baseline.
    bool upright = false;
};

// The rectangle an answer's composite covers and its planes' layout.
struct CanvasRasterRect {
    double left = 0, top = 0;
    std::uint32_t width = 0, height = 0;
    bool hasColour = false;
    std::uint64_t plane = 0;
};

Box unionOf(const std::optional<Box>& a, const Box& b) {
    return a ? Box{std::min(a->x0, b.x0), std::min(a->y0, b.y0), std::max(a->x1, b.x1), std::max(a->y1, b.y1)}
             : b;
}

bool anyColoured(const std::vector<Piece>& pieces) {
    return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.image || p.colourPlane; });
}

// The box of flattened contours' points (none without points); false when a point is not finite.
bool contourBox(const std::vector<std::vector<Point>>& contours, std::optional<Box>& box) {
    for (const auto& c : contours)
        for (Point q : c) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y))
                return false;
            box = unionOf(box, Box{q.x, q.y, q.x, q.y});
        }
    return true;
}

// A piece's five-word little-endian header: its place, size and whether a colour plane follows.
void appendPieceHeader(std::vector<std::uint8_t>& out, double px0, double py0, std::uint32_t pw,
                       std::uint32_t ph, bool coloured) {
    std::array<std::uint8_t, 20> header;
    const std::uint32_t fields[5] = {std::uint32_t(clampI32(px0)), std::uint32_t(clampI32(py0)), pw, ph,
                                     coloured ? 1u : 0u};
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 4; ++k)
            header[std::size_t(4 * f + k)] = std::uint8_t(fields[f] >> (8 * k));
    out.insert(out.end(), header.begin(), header.end());
}

// One fillText, strokeText or measureText call: the text laid out once (layout cache), placed in
// device space as Canvas 2D places it, every glyph turned into a piece, and the answer assembled
// from the pieces. Steps returning false fail the call.
//
// `whole` is set when a line laid out from a prefix could differ from its whole layout (its tail
// might reach the clip): the call is then made again without the prefix.
class CanvasTextCall {
public:
    CanvasTextCall(UiTextContext& context, std::string_view text, std::string_view family,
                   const UiCanvasTextRequest& request, const std::vector<ByteRange>& hidden,
                   CanvasTextCaches& caches, bool fromPrefix, bool& whole)
        : context(context), engine(*context.engine), text(text), family(family), request(request),
          style(request.style), hidden(hidden), caches(caches), fromPrefix(fromPrefix),
          whole(whole), shaping{true, request.direction, float(request.word_spacing),
                                request.font_kerning != 1, request.font_kerning == 2} {}

    std::optional<CanvasAnswer> run();

private:
    // Laying out and measuring.
    void normalizeText();
    void writeLayoutKey();
    bool layOut();
    bool prefixWorthTrying() const;
    void layOutPrefix();
    bool tailLikelyMissesClip(double prefixWidth, std::size_t at, bool& longer) const;
    bool layOutWhole();
    bool measureLine();
    bool measureByWords();
    void addTailGlyphs(WordPen& pen, std::span<const ShapedGlyph> glyphs);
    void measureByRuns();
    void recordMetrics();
    bool drawsNothing() const;
    // Placing the line and setting up its glyphs.
    void placeLine();
    void setStrokeStyle();
    bool openFreeType();
    void prepareGlyphs();
    void addInk(Box b) { ink = unionOf(ink, b); }
    void recordInk();
    // The glyph cache.
    void retireGlyphs();
    void keep(const CanvasGlyphKey& key, GlyphCoverage coverage);
    const std::vector<std::uint8_t>* keepWholeGlyph(const Piece& piece, const Box& whole, double px0,
                                                    double py0, double px1, double py1, std::uint32_t pw,
                                                    std::uint32_t ph, std::vector<std::uint8_t>& coverage);
    void rememberNoInk(bool keyed);
    // Merging pieces past a budget.
    bool mergePieces();
    bool clipMergedBoxes(std::vector<Box>& boxes, std::vector<Box>& wholes, std::optional<Box>& uni);
    bool mergeIntoPlane(const Box& uni, const std::vector<Box>& boxes, const std::vector<Box>& wholes,
                        bool coloured, std::optional<PlacedCoverage>& merged,
                        std::shared_ptr<const std::vector<std::uint8_t>>& mergedColour);
    bool mergePiece(std::size_t i, const Box& b, const Box& whole, CanvasRasterRect rect,
                    std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& colourPlane,
                    std::vector<std::uint8_t>& sampled);
    void mergeCondensed(double reach);
    // The pile of a long condensed line.
    bool makePile(double reach);
    bool pileCoverage(const std::uint8_t* coverage, const std::uint8_t* columns, std::int32_t x,
                      std::int32_t y, std::uint32_t w, std::uint32_t h, double reach);
    void flushPile();
    const std::uint8_t* columnsOf(CanvasRunDraw& r, std::size_t hit, const GlyphCoverage& kept);
    bool placeCached(const GlyphCoverage& kept, const std::uint8_t* columns, std::int32_t x, std::int32_t y,
                     double reach);
    // Runs and glyphs.
    bool drawRuns();
    bool drawRun(const GlyphRun& run, double runPen);
    bool openRun(CanvasRunDraw& r, const GlyphRun& run, double runPen);
    bool tailMissesClip(const CanvasRunDraw& r);
    CanvasGlyphStep drawGlyph(CanvasRunDraw& r, const ShapedGlyph& g);
    bool hiddenCluster(std::uint32_t cluster) const;
    CanvasGlyphStep placeGlyph(const CanvasRunDraw& r, const ShapedGlyph& g, double gx, CanvasGlyphPlace& at);
    bool measuredInRun(const CanvasRunDraw& r, const ShapedGlyph& g, double gx);
    CanvasGlyphStep drawColourGlyph(CanvasRunDraw& r, const ShapedGlyph& g, const CanvasGlyphPlace& at);
    CanvasGlyphStep drawColrGlyph(CanvasRunDraw& r, const ShapedGlyph& g, const CanvasGlyphPlace& at);
    CanvasGlyphStep drawBitmapGlyph(CanvasRunDraw& r, const ShapedGlyph& g, const CanvasGlyphPlace& at);
    void keepBitmap(const CanvasBitmapKey& key, const GlyphImage& image);
    void addImagePiece(Piece piece);
    CanvasGlyphStep drawCachedGlyph(CanvasRunDraw& r, const ShapedGlyph& g, const CanvasGlyphPlace& at,
                                    bool& keyed);
    CanvasGlyphStep placeKept(CanvasRunDraw& r, std::size_t hit, const GlyphCoverage& kept, double wx,
                              double wy);
    void rememberInk(CanvasRunDraw& r, std::uint32_t glyph, const CanvasGlyphInk& box);
    bool measuredInCache(CanvasRunDraw& r, const ShapedGlyph& g, double gx);
    double hintScaleOf(const CanvasRunDraw& r, const CanvasGlyphPlace& at) const;
    FT_Outline* loadOutline(const CanvasRunDraw& r, const ShapedGlyph& g, const CanvasGlyphPlace& at,
                            double& hintScale);
    void measureOutline(CanvasRunDraw& r, const ShapedGlyph& g, double gx, FT_Outline* outline);
    CanvasGlyphStep keptOutline(const CanvasRunDraw& r, const ShapedGlyph& g, const CanvasGlyphPlace& at,
                                bool keyed);
    void keepOutline(const std::vector<std::vector<Point>>* contours);
    CanvasGlyphStep outlinePiece(const CanvasRunDraw& r, const CanvasGlyphPlace& at, bool keyed,
                                 double hintScale, FT_Outline* outline, bool outlineKeyed);
    CanvasGlyphStep placeOutline(const CanvasRunDraw& r, const CanvasGlyphPlace& at, bool keyed,
                                 double hintScale, std::vector<std::vector<Point>> contours);
    bool strokeOutline(std::vector<std::vector<Point>>& contours, std::vector<std::vector<double>>& distances,
                       const std::optional<RowSnap>& rows, double hintScale, FT_Outline* outline);
    // The answer.
    bool assembleAnswer();
    bool clipPieceBoxes(std::vector<Box>& boxes, std::optional<Box>& uni);
    void reservePieceBytes(const std::vector<Box>& boxes);
    bool writePiece(Piece& piece, Box b, const CanvasRasterRect& rect, std::vector<std::uint8_t>& coverage,
                    std::vector<std::uint8_t>& colour, std::uint32_t& count);
    void compositePiece(const Piece& piece, double px0, double py0, std::uint32_t pw, std::uint32_t ph,
                        const CanvasRasterRect& rect, std::span<const std::uint8_t> covered,
                        const std::vector<std::uint8_t>& colour);
    void sampleImageKept(const Piece& piece, double px0, double py0, std::uint32_t pw, std::uint32_t ph,
                         std::vector<std::uint8_t>& colour);

    UiTextContext& context;
    TextEngine& engine;
    const std::string_view text, family;
    const UiCanvasTextRequest& request;
    const UiTextRunStyle& style;
    const std::vector<ByteRange>& hidden;
    CanvasTextCaches& caches;
    const bool fromPrefix;
    bool& whole;
    const LayoutBuilder::CanvasShaping shaping;

    std::string normalized;
    std::string layoutKey;
    std::uint64_t layoutSeen = 0;
    std::shared_ptr<TextLayout> layout;
    // A long line drawn from its start, or condensed past drawing, is laid out only as far as `cut`;
    // its tail is shaped for its advance and the box of its glyphs, which must miss the clip.
    std::size_t cut = 0;
    CanvasTail tail;
    std::vector<ByteRange> shapedHidden;
    UiGlyphRasterContext* glyphs = nullptr;
    colr_raster::ColrRasterizer* colr = nullptr;
    UiTextMetrics m{};
    bool byWords = false;
    // Other lines place each run after the glyphs before it, in double precision, and are as wide as
    // their glyphs: the layout's widths and offsets are float sums of grapheme advances, which over a
    // long line drift from where its glyphs are drawn (hundreds of pixels at 80,000 units, so that a
    // right-aligned line fell outside its own box).
    std::vector<double> runPens;

    CanvasAnswer answer;
    bool stroke = false;
    // Measuring: the ink box of the outlines, rounded out per glyph as glyph images are (and snapped
    // vertically by light hinting), in user units from the text's start on its alphabetic baseline
    // (y down); nothing is rasterised.
    bool measuring = false;
    std::optional<Box> ink;
    double W = 0, s = 1;
    Matrix M;
    double tol = 0.05;
    StrokeStyle strokeStyle;
    double dashSum = 0;
    Box clip{};
    float requestedSkew = 0;
    // Under a gradient or pattern the mask is corrected for the colour the caller chose for it.
    std::uint32_t maskColour = 0;
    std::array<std::uint8_t, 4> foreground{};
    FT_Library library = nullptr;

    // Dashes run along a glyph's whole outline: dashed strokes are drawn afresh.
    bool strokeCacheable = false;
    FontGenerations generations;
    std::vector<Piece> pieces;
    // The keys of outlines drawn afresh, for keeping their coverage; one reused for every lookup.
    std::vector<CanvasGlyphKey> freshKeys;
    CanvasGlyphKey glyphKey;
    // The placement-free outline's key of the glyph being drawn.
    CanvasGlyphKey outlineKey;
    // Coverage pieces draw from that the glyph cache let go of during the call (and merged
    // pieces' planes): kept until the call ends.
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> held;
    // Counts the glyph cache's clearings, which leave the runs' memos of its entries dangling.
    std::uint64_t retired = 0;
    // How far a glyph's ink can reach from its origin in device pixels, per user unit of font size:
    // a glyph whose reach misses the clip is skipped unloaded, so text running far past the canvas
    // costs its layout alone.
    double deviceScale = 0;
    double strokeReach = 0;
    std::uint64_t elements = 0, imageBytes = 0;
    bool anyRun = false;
    // A condensed line piles its glyphs a few to a pixel: when the composite is asked for, the
    // pieces so far are merged every few thousand (the composite is the same, and the answer carries
    // one plane for them rather than each glyph's).
    bool mergeEarly = false;
    // A line that starts and ends inside the clip (a condensed one) makes a piece of most glyphs:
    // room for them at once rather than by doublings, each moving every piece. A long one whose
    // composite is asked for unites its cached glyphs into one plane as they come instead.
    bool pileable = false;
    Point lineFrom{}, lineTo{};
    CanvasPile pile;
    std::size_t nextMerge = kCondensedMerge;
    std::vector<std::uint8_t> runColumns;
    WordPen words;
};

std::optional<CanvasAnswer> CanvasTextCall::run() {
    normalizeText();
    if (!layOut())
        return std::nullopt;
    shapedHidden = hidden_shaped_clusters(*layout, coalesce_hidden_ranges(hidden));
    glyphs = glyph_state(context);
    if (!glyphs)
        return std::nullopt;
    colr = &contextColour(*glyphs);
    colr->setFontGeneration(uintptr_t(context.fonts->contextGeneration()));
    m = engine.measured_with_primary(*layout, style, normalized, family);
    byWords = wordPlaced(*layout);
    if (!measureLine())
        return std::nullopt;
    recordMetrics();
    if (drawsNothing())
        return std::move(answer);
    stroke = request.mode == 1;
    measuring = request.mode == 2;
    if (stroke && request.line_width > 4096)
        return std::nullopt;
    W = m.width;
    s = request.max_width > 0 && request.max_width < W ? request.max_width / W : 1.0;
    // Text condensed by maxWidth below 1/2048 of its width draws nothing in Chromium (measured with
    // its CPU raster); its glyphs are not even loaded.
    if (!measuring && s < kLeastCondensation)
        return std::move(answer);
    placeLine();
    if (!openFreeType())
        return std::nullopt;
    prepareGlyphs();
    if (!drawRuns())
        return std::nullopt;
    flushPile();
    if (!anyRun && visibleText(text))
        return std::nullopt;
    if (measuring) {
        recordInk();
        return std::move(answer);
    }
    if (!assembleAnswer())
        return std::nullopt;
    return std::move(answer);
}

void CanvasTextCall::normalizeText() {
    normalized.assign(text);
    for (char& ch : normalized)
        if (ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r')
            ch = ' ';
}

void CanvasTextCall::writeLayoutKey() {
    put(layoutKey, style.font_style);
    put(layoutKey, context.fonts->resolutionGeneration());
    put(layoutKey, std::uint64_t(normalized.size()));
    layoutKey += normalized;
    layoutKey += family;
    for (double v : {style.font_size, style.font_weight, style.line_height, style.letter_spacing, style.font_stretch,
                     style.oblique_angle, style.optical_size, 1.0, request.word_spacing})
        put(layoutKey, v);
    put(layoutKey, request.direction);
    put(layoutKey, request.font_kerning);
}

bool CanvasTextCall::layOut() {
    writeLayoutKey();
    layoutSeen = hashCanvasKey(layoutKey) | 1;
    if (const auto* hit = caches.layouts.get(layoutKey)) {
        layout = *hit;
        return true;
    }
    if (prefixWorthTrying())
        layOutPrefix();
    return layout || layOutWhole();
}

// A long left-to-right line of one style drawn from its start (or condensed by a maxWidth), not
// seen before as a text whose whole layout the cache could keep.
bool CanvasTextCall::prefixWorthTrying() const {
    return fromPrefix && engine.canvas_prefix() && request.mode != 2 && normalized.size() >= kTailText &&
           hidden.empty() && style.letter_spacing == 0 && request.word_spacing == 0 &&
           request.direction != 2 && (request.text_align == 0 || request.max_width > 0) &&
           // A text seen before whose layout the cache could keep is laid out whole, to be kept.
           !(17 * normalized.size() <= caches.layouts.byteLimit &&
             caches.layoutSightings[layoutSeen / 2 % caches.layoutSightings.size()] == layoutSeen);
}

void CanvasTextCall::layOutPrefix() {
    for (std::size_t want = kPrefixBytes; want < normalized.size() / 2 && !layout; want *= 16) {
        std::size_t at = want;
        while (at < normalized.size() && at < want + 4096 &&
               !(normalized[at] == ' ' && normalized[at - 1] != ' '))
            ++at;
        if (at >= normalized.size() || at >= want + 4096)
            break;
        auto prefix = engine.layout(std::string_view(normalized).substr(0, at), style, family, shaping);
        if (!prefix || prefix->lines.size() != 1 || prefix->lines[0].runs.size() != 1 ||
            prefix->lines[0].runs[0].level != 0 || !prefix->lines[0].runs[0].fontData)
            break;
        bool longer = false;
        if (tailLikelyMissesClip(prefix->lines[0].advance, at, longer)) {
            layout = std::move(prefix);
            cut = at;
        } else if (!longer) {
            break;
        }
    }
}

// Whether the tail is likely to miss the clip: its estimated width condenses the line past
// drawing, or the prefix's end and the line's estimated end, drawn from the line's start, both
// stand well past one side of it. `longer`: the prefix's end is still near the clip, so the prefix
// may be too short (a small font).
bool CanvasTextCall::tailLikelyMissesClip(double prefixWidth, std::size_t at, bool& longer) const {
    const double estimate = prefixWidth * double(normalized.size()) / double(at);
    const double condensed =
        request.max_width > 0 && request.max_width < estimate ? request.max_width / estimate : 1.0;
    bool likely = condensed < kLeastCondensation;
    longer = false;
    if (!likely && request.text_align == 0) {
        const Matrix T{request.a, request.b, request.c, request.d, request.e, request.f};
        const Point from = T.apply({request.x + condensed * prefixWidth, request.y});
        const Point to = T.apply({request.x + condensed * estimate, request.y});
        const double margin = (16 * style.font_size + request.line_width) *
                                  std::max({std::fabs(request.a) + std::fabs(request.c),
                                            std::fabs(request.b) + std::fabs(request.d)}) +
                              2;
        likely = std::min(from.x, to.x) > request.clip_x1 + margin ||
                 std::max(from.x, to.x) < request.clip_x0 - margin ||
                 std::min(from.y, to.y) > request.clip_y1 + margin ||
                 std::max(from.y, to.y) < request.clip_y0 - margin;
        longer = condensed == 1 && from.x <= request.clip_x1 + margin && from.x >= request.clip_x0 - margin &&
                 from.y <= request.clip_y1 + margin && from.y >= request.clip_y0 - margin;
    }
    return likely;
}

// The whole text laid out, and kept from its second making on.
bool CanvasTextCall::layOutWhole() {
    layout = engine.layout(normalized, style, family, shaping);
    if (!layout)
        return false;
    std::uint64_t cost = normalized.size() + family.size() + 528 + 76;
    for (const auto& line : layout->lines) {
        cost += 128;
        for (const auto& run : line.runs)
            cost += 32 * run.clusterRecords.size() + 16 * run.glyphs.size();
    }
    std::uint64_t& slot = caches.layoutSightings[layoutSeen / 2 % caches.layoutSightings.size()];
    if (slot == layoutSeen) {
        slot = 0;
        caches.layouts.insert(std::move(layoutKey), layout, cost);
    } else {
        slot = layoutSeen;
    }
    return true;
}

// The line's width, and for a prefix's layout the box of its tail; false (with `whole` set where
// a whole layout could draw it) when the call cannot go on.
bool CanvasTextCall::measureLine() {
    if (cut != 0) {
        if (!byWords || !shapedHidden.empty()) {
            whole = true;
            return false;
        }
        // Sighted as a whole build is: the text's next layout is made whole and kept.
        if (17 * normalized.size() <= caches.layouts.byteLimit)
            caches.layoutSightings[layoutSeen / 2 % caches.layoutSightings.size()] = layoutSeen;
    }
    if (byWords)
        return measureByWords();
    measureByRuns();
    return true;
}

bool CanvasTextCall::measureByWords() {
    WordPen pen;
    for (const auto& run : layout->lines[0].runs)
        for (const auto& g : run.glyphs)
            pen.place(spaceAt(normalized, g.cluster), g.advance);
    if (cut != 0) {
        if (!engine.canvas_tail(normalized, cut, shaping,
                                [&](std::span<const ShapedGlyph> shaped) { addTailGlyphs(pen, shaped); })) {
            whole = true;
            return false;
        }
        ++engine.canvas_prefix_lines;
    }
    m.width = pen.end();
    return true;
}

void CanvasTextCall::addTailGlyphs(WordPen& pen, std::span<const ShapedGlyph> shaped) {
    for (const ShapedGlyph& g : shaped) {
        const double gx = double(pen.place(spaceAt(normalized, g.cluster), g.advance)) + g.xOffset;
        if (g.id == 0)
            continue;
        tail.tooLarge |= g.id > 65535;
        tail.any = true;
        const double gy = 0.0 - g.yOffset;
        tail.x0 = std::min(tail.x0, gx);
        tail.x1 = std::max(tail.x1, gx);
        tail.y0 = std::min(tail.y0, gy);
        tail.y1 = std::max(tail.y1, gy);
    }
}

void CanvasTextCall::measureByRuns() {
    double widest = 0;
    for (const auto& line : layout->lines) {
        double x = 0;
        for (const auto& run : line.runs) {
            runPens.push_back(x);
            for (const auto& g : run.glyphs)
                x += g.advance;
        }
        widest = std::max(widest, x);
    }
    m.width = widest;
}

void CanvasTextCall::recordMetrics() {
    answer.record.width = m.width;
    answer.record.ascent = m.ascent;
    answer.record.descent = m.descent;
    answer.record.line_height = m.line_height;
    answer.record.em_ascent = m.em_ascent;
    answer.record.em_descent = m.em_descent;
}

// A singular transform, or text with nothing to draw: the metrics alone.
bool CanvasTextCall::drawsNothing() const {
    return request.a * request.d - request.b * request.c == 0 || text.empty() || allWhiteSpace(text);
}

void CanvasTextCall::placeLine() {
    const double ax = request.text_align == 1 ? -W / 2 : request.text_align == 2 ? -W : 0.0;
    const double Ea = m.em_ascent, Ed = m.em_descent;
    // Hanging and ideographic baselines follow the font's rounded ascent and descent.
    const double bo = request.text_baseline == 1   ? Ea
                      : request.text_baseline == 2 ? (Ea - Ed) / 2
                      : request.text_baseline == 3 ? -Ed
                      : request.text_baseline == 4 ? 0.8 * std::round(m.ascent)
                      : request.text_baseline == 5 ? -std::round(m.descent)
                                                   : 0.0;
    const double L = 0;
    const Matrix T{request.a, request.b, request.c, request.d, request.e, request.f};
    M = T.then(Matrix{1, 0, 0, 1, request.x, request.y + bo})
            .then(Matrix{s, 0, 0, 1, 0, 0})
            .then(Matrix{1, 0, 0, 1, ax, -L});
    tol = std::clamp(0.05 / std::max(std::fabs(request.a) + std::fabs(request.b) + std::fabs(request.c) +
                                         std::fabs(request.d),
                                     1.0),
                     1e-5, 0.05);
    setStrokeStyle();
    clip = Box{std::floor(request.clip_x0), std::floor(request.clip_y0), std::ceil(request.clip_x1),
               std::ceil(request.clip_y1)};
    requestedSkew = std::clamp(float(request.style.oblique_angle), -89.0f, 89.0f);
    maskColour = request.shader_paint ? request.shader_colour : request.text_colour;
    foreground = {std::uint8_t(request.text_colour >> 24), std::uint8_t(request.text_colour >> 16),
                  std::uint8_t(request.text_colour >> 8), 255};
}

// An odd dash list is repeated; one summing to nothing (or past any length) draws solid.
void CanvasTextCall::setStrokeStyle() {
    strokeStyle =
        StrokeStyle{request.line_width, request.miter_limit, request.line_join, request.line_cap, {},
                    request.dash_offset};
    if (request.dash_count > 0) {
        strokeStyle.dashes.assign(request.dashes, request.dashes + request.dash_count);
        if (strokeStyle.dashes.size() % 2 == 1)
            strokeStyle.dashes.insert(strokeStyle.dashes.end(), request.dashes, request.dashes + request.dash_count);
    }
    dashSum = 0;
    for (double d : strokeStyle.dashes)
        dashSum += d;
    if (!(dashSum > 0 && std::isfinite(dashSum)))
        strokeStyle.dashes.clear();
}

bool CanvasTextCall::openFreeType() {
    if (caches.library == nullptr && FT_Init_FreeType(&caches.library) != 0) {
        caches.library = nullptr;
        return false;
    }
    library = caches.library;
    return true;
}

void CanvasTextCall::prepareGlyphs() {
    strokeCacheable = stroke && strokeStyle.dashes.empty();
    generations = FontGenerations{bitsOf(context.fonts->contextGeneration()),
                                  bitsOf(context.fonts->resolutionGeneration())};
    pieces.reserve(std::min<std::size_t>(text.size(), 256));
    deviceScale = std::max(std::fabs(s * request.a) + std::fabs(request.c),
                           std::fabs(s * request.b) + std::fabs(request.d));
    strokeReach = stroke ? request.line_width / 2 * std::max(1.0, std::min(request.miter_limit, 1.0e6)) : 0.0;
    mergeEarly = request.output_layout == 0 && s < 1;
    lineFrom = M.apply({0, 0});
    lineTo = M.apply({W, 0});
    if (!measuring && lineFrom.x >= clip.x0 && lineFrom.x <= clip.x1 && lineTo.x >= clip.x0 &&
        lineTo.x <= clip.x1 && lineFrom.y >= clip.y0 && lineFrom.y <= clip.y1 && lineTo.y >= clip.y0 &&
        lineTo.y <= clip.y1) {
        std::size_t count = 0;
        for (const auto& line : layout->lines)
            for (const auto& run : line.runs)
                count += run.glyphs.size();
        pileable = mergeEarly && count >= kCondensedMerge;
        if (!pileable)
            pieces.reserve(std::min(count, kPieces + 1));
    }
}

void CanvasTextCall::recordInk() {
    if (!ink)
        return;
    answer.record.ink_left = ink->x0;
    answer.record.ink_top = ink->y0;
    answer.record.ink_right = ink->x1;
    answer.record.ink_bottom = ink->y1;
}

// The glyph cache emptied whole; what this call's pieces draw from is held until it ends.
void CanvasTextCall::retireGlyphs() {
    std::unordered_set<const std::vector<std::uint8_t>*> drawn;
    for (const Piece& piece : pieces)
        if (piece.cached)
            drawn.insert(piece.cached->coverage);
    for (auto& [key, kept] : caches.glyphs)
        if (kept.coverage && drawn.count(kept.coverage.get()) != 0)
            held.push_back(std::move(kept.coverage));
    caches.glyphs.clear();
    caches.glyphBytes = 0;
    ++retired;
}

void CanvasTextCall::keep(const CanvasGlyphKey& key, GlyphCoverage coverage) {
    GlyphCoverage& slot = caches.glyphs[key];
    if (slot.coverage)
        held.push_back(std::move(slot.coverage));
    slot = std::move(coverage);
}

// A fresh glyph's coverage is kept when nothing cut it (its box is then the outline's whole rounded
// box): moved into the cache, which the answer then reads it from. Null when it is not kept.
const std::vector<std::uint8_t>* CanvasTextCall::keepWholeGlyph(const Piece& piece, const Box& whole,
                                                                double px0, double py0, double px1,
                                                                double py1, std::uint32_t pw,
                                                                std::uint32_t ph,
                                                                std::vector<std::uint8_t>& coverage) {
    if (piece.freshKey == Piece::kNoKey || px0 != std::floor(whole.x0) || py0 != std::floor(whole.y0) ||
        px1 != std::ceil(whole.x1) || py1 != std::ceil(whole.y1))
        return nullptr;
    if (caches.glyphs.size() >= CanvasTextCaches::kGlyphEntries ||
        caches.glyphBytes + coverage.size() > CanvasTextCaches::kGlyphBytes)
        retireGlyphs();
    GlyphCoverage kept{std::make_shared<const std::vector<std::uint8_t>>(std::move(coverage)),
                       std::int32_t(px0 - piece.originX), std::int32_t(py0 - piece.originY), pw, ph};
    caches.glyphBytes += kept.coverage->size() + sizeof(CanvasGlyphKey) + 64;
    const std::vector<std::uint8_t>* stored = kept.coverage.get();
    keep(freshKeys[piece.freshKey], std::move(kept));
    return stored;
}

// A keyed glyph without ink is remembered, so that the next run's spaces load no outline.
void CanvasTextCall::rememberNoInk(bool keyed) {
    if (!keyed)
        return;
    countRender(*glyphs);
    if (caches.glyphs.size() >= CanvasTextCaches::kGlyphEntries)
        retireGlyphs();
    caches.glyphBytes += sizeof(CanvasGlyphKey) + 64;
    keep(glyphKey, GlyphCoverage{});
}

// Past the piece or path budget (a run condensed by maxWidth puts every glyph inside the
// canvas), the mask pieces so far are composited, in order and as the answer composites them,
// into one coverage piece; false when their box is too large, or when they hold a colour image
// and only the pieces are asked for. With colour images among them (the composite asked for),
// the merged piece carries the composite's colour plane too.
// An outline drawn afresh among them has its coverage kept as the answer's assembly keeps it.
bool CanvasTextCall::mergePieces() {
    const bool coloured = anyColoured(pieces);
    if (coloured && request.output_layout != 0)
        return false;
    std::vector<Box> boxes, wholes;
    std::optional<Box> uni;
    if (!clipMergedBoxes(boxes, wholes, uni))
        return false;
    if (uni && (std::fabs(uni->x0) > 1073741824.0 || std::fabs(uni->y0) > 1073741824.0 ||
                std::fabs(uni->x1) > 1073741824.0 || std::fabs(uni->y1) > 1073741824.0))
        return false;
    std::optional<PlacedCoverage> merged;
    std::shared_ptr<const std::vector<std::uint8_t>> mergedColour;
    if (uni && !mergeIntoPlane(*uni, boxes, wholes, coloured, merged, mergedColour))
        return false;
    pieces.clear();
    elements = 0;
    // The images merged are let go: the budget is for what the call holds.
    imageBytes = 0;
    if (merged) {
        Piece piece;
        piece.cached = std::move(merged);
        piece.colourPlane = std::move(mergedColour);
        pieces.push_back(std::move(piece));
    }
    return true;
}

// Each piece's box cut to the clip (`wholes`: uncut, by the same index) and the union of those
// the clip leaves any area; false for a box that is not finite.
bool CanvasTextCall::clipMergedBoxes(std::vector<Box>& boxes, std::vector<Box>& wholes,
                                     std::optional<Box>& uni) {
    for (const auto& piece : pieces) {
        if (!piece.image && !piece.cached && piece.contours.empty()) {
            boxes.push_back({0, 0, 0, 0});
            continue;
        }
        Box b = piece.cached  ? Box{double(piece.cached->x), double(piece.cached->y),
                                   double(piece.cached->x) + piece.cached->width,
                                   double(piece.cached->y) + piece.cached->height}
                : piece.image ? boundsOf(piece)
                              : outlinePixels(piece, stroke);
        if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
            return false;
        wholes.resize(boxes.size());
        wholes.push_back(b);
        Box c{std::max(b.x0, clip.x0), std::max(b.y0, clip.y0), 0, 0};
        c.x1 = std::max(std::min(b.x1, clip.x1), c.x0);
        c.y1 = std::max(std::min(b.y1, clip.y1), c.y0);
        if ((stroke || piece.cached || (b.x1 - b.x0) * (b.y1 - b.y0) != 0) &&
            (c.x0 != b.x0 || c.y0 != b.y0 || c.x1 != b.x1 || c.y1 != b.y1))
            answer.record.clipped = 1;
        boxes.push_back(c);
        if (c.x1 > c.x0 && c.y1 > c.y0)
            uni = unionOf(uni, c);
    }
    return true;
}

bool CanvasTextCall::mergeIntoPlane(const Box& uni, const std::vector<Box>& boxes,
                                    const std::vector<Box>& wholes, bool coloured,
                                    std::optional<PlacedCoverage>& merged,
                                    std::shared_ptr<const std::vector<std::uint8_t>>& mergedColour) {
    CanvasRasterRect rect;
    rect.left = std::floor(uni.x0);
    rect.top = std::floor(uni.y0);
    rect.width = clampDim(std::ceil(uni.x1) - rect.left);
    rect.height = clampDim(std::ceil(uni.y1) - rect.top);
    rect.hasColour = coloured;
    if (rect.width > 65535 || rect.height > 65535 || std::uint64_t(rect.width) * rect.height > 8388608)
        return false;
    std::vector<std::uint8_t> plane(std::size_t(rect.width) * rect.height, 0), colourPlane;
    if (coloured)
        colourPlane.assign(plane.size() * 4, 0);
    std::vector<std::uint8_t> sampled;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!mergePiece(i, boxes[i], i < wholes.size() ? wholes[i] : Box{0, 0, 0, 0}, rect, plane,
                        colourPlane, sampled))
            return false;
    held.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(plane)));
    merged = PlacedCoverage{held.back().get(), std::int32_t(rect.left), std::int32_t(rect.top), rect.width,
                            rect.height};
    if (coloured)
        mergedColour = std::make_shared<const std::vector<std::uint8_t>>(std::move(colourPlane));
    return true;
}

// One piece into the merged planes, at its clipped box `b`.
bool CanvasTextCall::mergePiece(std::size_t i, const Box& b, const Box& whole, CanvasRasterRect rect,
                                std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& colourPlane,
                                std::vector<std::uint8_t>& sampled) {
    const Piece& piece = pieces[i];
    const double px0 = std::floor(b.x0), py0 = std::floor(b.y0);
    const double px1 = std::ceil(b.x1), py1 = std::ceil(b.y1);
    if (!(px1 > px0 && py1 > py0))
        return true;
    const auto pw = std::uint32_t(px1 - px0), ph = std::uint32_t(py1 - py0);
    const std::size_t rw = rect.width;
    const auto ox = std::size_t(px0 - rect.left), oy = std::size_t(py0 - rect.top);
    if (piece.image) {
        sampled.assign(std::size_t(pw) * ph * 4, 0);
        sampleImage(piece, px0, py0, pw, ph, sampled.data());
        compositeOverPlanes(plane.data(), colourPlane.data(), rw, ox, oy, pw, ph, true, {}, sampled.data());
        return true;
    }
    std::vector<std::uint8_t> coverage;
    std::span<const std::uint8_t> covered;
    if (piece.cached) {
        covered = *piece.cached->coverage;
    } else {
        coverage = outlineCoverage(library, piece, px0, py0, pw, ph);
        covered = coverage;
        if (coverage.size() >= std::size_t(pw) * ph)
            if (const auto* kept = keepWholeGlyph(piece, whole, px0, py0, px1, py1, pw, ph, coverage))
                covered = *kept;
    }
    if (covered.size() < std::size_t(pw) * ph)
        return false;
    if (piece.colourPlane) {
        // An earlier merge's, the first piece: onto clear planes.
        for (std::uint32_t j = 0; j < ph; ++j) {
            std::memcpy(plane.data() + (oy + j) * rw + ox, covered.data() + std::size_t(j) * pw, pw);
            std::memcpy(colourPlane.data() + ((oy + j) * rw + ox) * 4,
                        piece.colourPlane->data() + std::size_t(j) * pw * 4, std::size_t(pw) * 4);
        }
    } else if (rect.hasColour) {
        compositeOverPlanes(plane.data(), colourPlane.data(), rw, ox, oy, pw, ph, false, covered, nullptr);
    } else {
        for (std::uint32_t j = 0; j < ph; ++j)
            ui_web::text::uniteCoverageRow(plane.data() + (oy + j) * rw + ox,
                                           covered.data() + std::size_t(j) * pw, pw);
    }
    return true;
}

// Every few thousand pieces of a condensed line, merged; the merged plane goes back into the
// pile, so that the glyphs after it pile on it.
void CanvasTextCall::mergeCondensed(double reach) {
    if (!mergeEarly || pieces.size() < nextMerge)
        return;
    nextMerge = mergePieces() ? pieces.size() + kCondensedMerge : SIZE_MAX;
    if (nextMerge != SIZE_MAX && pieces.size() == 1 && pieces[0].cached && !pieces[0].colourPlane &&
        !pile.any) {
        const PlacedCoverage merged = *pieces[0].cached;
        pieces.clear();
        if (!pileCoverage(merged.coverage->data(), nullptr, merged.x, merged.y, merged.width, merged.height,
                          reach))
            pieces.emplace_back().cached.emplace(merged);
    }
}

// The pile over the line and its reach, made on first use; false where it cannot be made.
bool CanvasTextCall::makePile(double reach) {
    if (pile.made || pile.refused)
        return pile.made;
    pile.refused = true;
    const double x0 = std::max(std::floor(std::min(lineFrom.x, lineTo.x) - reach), clip.x0);
    const double y0 = std::max(std::floor(std::min(lineFrom.y, lineTo.y) - reach), clip.y0);
    const double x1 = std::min(std::ceil(std::max(lineFrom.x, lineTo.x) + reach), clip.x1);
    const double y1 = std::min(std::ceil(std::max(lineFrom.y, lineTo.y) + reach), clip.y1);
    if (!(x1 > x0 && y1 > y0 && x0 > -1073741824.0 && y0 > -1073741824.0 && x1 < 1073741824.0 &&
          y1 < 1073741824.0 && (x1 - x0) * (y1 - y0) <= 4194304))
        return false;
    pile.x0 = std::int32_t(x0), pile.y0 = std::int32_t(y0), pile.x1 = std::int32_t(x1),
    pile.y1 = std::int32_t(y1);
    pile.height = std::size_t(pile.y1 - pile.y0);
    pile.plane.assign(std::size_t(pile.x1 - pile.x0) * pile.height, 0);
    pile.made = true;
    pile.refused = false;
    return true;
}

// Coverage of w × h at (x, y), inside the clip, into the pile (`columns`, when given, is the same
// coverage column by column); false where it cannot go there.
bool CanvasTextCall::pileCoverage(const std::uint8_t* coverage, const std::uint8_t* columns, std::int32_t x,
                                  std::int32_t y, std::uint32_t w, std::uint32_t h, double reach) {
    if (!pileable || !pieces.empty() || !makePile(reach) || x < pile.x0 || y < pile.y0 ||
        std::int64_t(x) + w > pile.x1 || std::int64_t(y) + h > pile.y1)
        return false;
    std::uint8_t* at = pile.plane.data() + std::size_t(x - pile.x0) * pile.height + std::size_t(y - pile.y0);
    if (columns) {
        for (std::uint32_t k = 0; k < w; ++k)
            ui_web::text::uniteCoverageRow(at + k * pile.height, columns + std::size_t(k) * h, h);
    } else {
        for (std::uint32_t k = 0; k < w; ++k)
            for (std::uint32_t j = 0; j < h; ++j)
                at[k * pile.height + j] =
                    ui_web::text::uniteCoverage(coverage[std::size_t(j) * w + k], at[k * pile.height + j]);
    }
    const auto right = std::int32_t(x + std::int64_t(w)), bottom = std::int32_t(y + std::int64_t(h));
    if (!pile.any) {
        pile.cx0 = x, pile.cy0 = y, pile.cx1 = right, pile.cy1 = bottom;
        pile.any = true;
    } else {
        pile.cx0 = std::min(pile.cx0, x), pile.cy0 = std::min(pile.cy0, y);
        pile.cx1 = std::max(pile.cx1, right), pile.cy1 = std::max(pile.cy1, bottom);
    }
    return true;
}

// Before any other piece: the pile as the list's first piece, cut to what its glyphs covered.
void CanvasTextCall::flushPile() {
    if (!pile.any)
        return;
    pile.any = false;
    const auto w = std::uint32_t(pile.cx1 - pile.cx0), h = std::uint32_t(pile.cy1 - pile.cy0);
    std::vector<std::uint8_t> covered(std::size_t(w) * h);
    for (std::uint32_t k = 0; k < w; ++k) {
        std::uint8_t* column = pile.plane.data() +
                               std::size_t(pile.cx0 - pile.x0 + std::int32_t(k)) * pile.height +
                               std::size_t(pile.cy0 - pile.y0);
        for (std::uint32_t j = 0; j < h; ++j)
            covered[std::size_t(j) * w + k] = column[j];
        std::memset(column, 0, h);
    }
    held.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(covered)));
    pieces.insert(pieces.begin(), Piece{});
    pieces.front().cached.emplace(PlacedCoverage{held.back().get(), pile.cx0, pile.cy0, w, h});
}

// A run's cached glyph's coverage column by column, made once per run (null when not piling).
const std::uint8_t* CanvasTextCall::columnsOf(CanvasRunDraw& r, std::size_t hit, const GlyphCoverage& kept) {
    if (!pileable || hit == SIZE_MAX || runColumns.size() > 16777216)
        return nullptr;
    if (hit >= r.columnAt.size())
        r.columnAt.resize(std::max(hit + 16 - hit % 16, 2 * r.columnAt.size()), 0);
    if (r.columnAt[hit] == 0) {
        const std::size_t at = runColumns.size(), w = kept.width, h = kept.height;
        runColumns.resize(at + w * h);
        const std::uint8_t* rows = kept.coverage->data();
        for (std::size_t k = 0; k < w; ++k)
            for (std::size_t j = 0; j < h; ++j)
                runColumns[at + k * h + j] = rows[j * w + k];
        r.columnAt[hit] = std::uint32_t(at + 1);
    }
    return runColumns.data() + (r.columnAt[hit] - 1);
}

// A cached glyph the clip holds whole; false when the call fails.
bool CanvasTextCall::placeCached(const GlyphCoverage& kept, const std::uint8_t* columns, std::int32_t x,
                                 std::int32_t y, double reach) {
    if (pileCoverage(kept.coverage->data(), columns, x, y, kept.width, kept.height, reach))
        return true;
    flushPile();
    pieces.emplace_back().cached.emplace(PlacedCoverage{kept.coverage.get(), x, y, kept.width, kept.height});
    if (pieces.size() > kPieces && !mergePieces())
        return false;
    mergeCondensed(reach);
    return true;
}

bool CanvasTextCall::drawRuns() {
    std::size_t runIndex = 0;
    for (const auto& line : layout->lines) {
        for (const auto& run : line.runs) {
            const double runPen = byWords ? 0.0 : runPens[runIndex];
            ++runIndex;
            // A run the layout found no face for at all draws nothing; whether that fails the call
            // is decided by what the text holds.
            if (!run.fontData) {
                for (const auto& g : run.glyphs)
                    words.place(spaceAt(normalized, g.cluster), g.advance);
                continue;
            }
            anyRun = true;
            if (!drawRun(run, runPen))
                return false;
        }
    }
    return true;
}

bool CanvasTextCall::drawRun(const GlyphRun& run, double runPen) {
    if (run.fontData->empty())
        return false;
    CanvasRunDraw r;
    if (!openRun(r, run, runPen))
        return false;
    if (cut != 0 && !tailMissesClip(r))
        return false;
    for (const auto& g : run.glyphs)
        if (drawGlyph(r, g) == CanvasGlyphStep::Fail)
            return false;
    return true;
}

// The run's face, opened or kept, and what its glyphs share.
bool CanvasTextCall::openRun(CanvasRunDraw& r, const GlyphRun& run, double runPen) {
    r.run = &run;
    std::vector<AxisValue> axes;
    for (const auto& v : run.variations)
        axes.push_back({v.tag, v.value});
    r.open = &caches.face(run.fontData, run.faceIndex, axes);
    PreparedFace& prepared = *r.open->face;
    if (!prepared.parsed())
        return false;
    r.face = prepared.face();
    r.coordinates = prepared.coordinates();
    r.size = std::max(run.size, 0.0f);
    if (run.syntheticSkew != 0)
        r.skew = request.style.font_style == 2 ? requestedSkew : std::clamp(run.syntheticSkew, -89.0f, 89.0f);
    // The face's box in ems (four when it has none to trust), slanted, emboldened and stroked.
    double ems = 4;
    if (FT_IS_SCALABLE(r.face) && r.face->units_per_EM > 0 && !prepared.hasColourBitmaps()) {
        const FT_BBox& fb = r.face->bbox;
        ems = double(std::max({std::abs(fb.xMin), std::abs(fb.xMax), std::abs(fb.yMin), std::abs(fb.yMax)})) /
              r.face->units_per_EM;
        ems = std::clamp(ems, 1.0, 64.0);
    }
    if (r.skew)
        ems *= 1 + std::fabs(std::tan(double(*r.skew) * M_PI / 180));
    r.reach = ((ems + (run.syntheticBold ? 0.1 : 0.0)) * r.size + strokeReach) * deviceScale + 2;
    r.pen = runPen;
    r.byRunInks = run.glyphs.size() > 32;
    r.hitsRetired = retired;
    runColumns.clear();
    r.inkKey = inkKeyOf(r.open->serial, r.size, run.syntheticBold, r.skew, generations);
    r.corrected = double(r.size) * std::hypot(s * request.a, s * request.b) <= 256 &&
                  double(r.size) * std::hypot(request.c, request.d) <= 256;
    r.farReach = r.reach + 1;
    r.finiteLinear = std::isfinite(s * request.a) && std::isfinite(s * request.b) &&
                     std::isfinite(request.c) && std::isfinite(request.d);
    return true;
}

// The tail's glyphs are this run's: each must miss the clip by the glyph loop's first test, or
// the line is laid out whole (`whole`).
bool CanvasTextCall::tailMissesClip(const CanvasRunDraw& r) {
    if (tail.tooLarge)
        return false;
    if (!tail.any)
        return true;
    // An affine map takes a box's extremes to its corners; a pixel to spare covers rounding.
    const std::array<Point, 4> corners{M.apply({tail.x0, tail.y0}), M.apply({tail.x1, tail.y0}),
                                       M.apply({tail.x0, tail.y1}), M.apply({tail.x1, tail.y1})};
    const auto all = [&](auto test) { return std::all_of(corners.begin(), corners.end(), test); };
    const double by = r.farReach + 1;
    const bool misses = r.finiteLinear &&
                        all([](Point q) { return std::fabs(q.x) < 1e300 && std::fabs(q.y) < 1e300; }) &&
                        (all([&](Point q) { return q.x + by < clip.x0; }) ||
                         all([&](Point q) { return q.x - by > clip.x1; }) ||
                         all([&](Point q) { return q.y + by < clip.y0; }) ||
                         all([&](Point q) { return q.y - by > clip.y1; }));
    if (!misses) {
        --engine.canvas_prefix_lines;
        whole = true;
        return false;
    }
    answer.record.clipped = 1;
    return true;
}

CanvasGlyphStep CanvasTextCall::drawGlyph(CanvasRunDraw& r, const ShapedGlyph& g) {
    const double gx =
        (byWords ? double(words.place(spaceAt(normalized, g.cluster), g.advance)) : r.pen) + g.xOffset;
    r.pen += g.advance;
    if (hiddenCluster(g.cluster) || g.id == 0)
        return CanvasGlyphStep::Done;
    if (g.id > 65535)
        return CanvasGlyphStep::Fail;
    CanvasGlyphPlace at;
    if (const CanvasGlyphStep step = placeGlyph(r, g, gx, at); step != CanvasGlyphStep::Pass)
        return step;
    if (measuring && measuredInRun(r, g, gx))
        return CanvasGlyphStep::Done;
    const Point p = at.p;
    if (!measuring && (p.x + r.reach < clip.x0 || p.x - r.reach > clip.x1 || p.y + r.reach < clip.y0 ||
                       p.y - r.reach > clip.y1)) {
        answer.record.clipped = 1;
        return CanvasGlyphStep::Done;
    }
    if (!stroke && !measuring)
        if (const CanvasGlyphStep step = drawColourGlyph(r, g, at); step != CanvasGlyphStep::Pass)
            return step;
    bool keyed = false;
    if ((at.cacheable || strokeCacheable) && std::isfinite(p.x) && std::isfinite(p.y) &&
        std::fabs(p.x) < 1073741824.0 && std::fabs(p.y) < 1073741824.0)
        if (const CanvasGlyphStep step = drawCachedGlyph(r, g, at, keyed); step != CanvasGlyphStep::Pass)
            return step;
    if (!(r.size > 0) || !std::isfinite(r.size) || r.size > 65536)
        return CanvasGlyphStep::Fail;
    if (measuring && measuredInCache(r, g, gx))
        return CanvasGlyphStep::Done;
    // Dashes run along the outline from where it starts: a dashed stroke is not kept.
    const bool outlineKeyed = !measuring && (!stroke || strokeStyle.dashes.empty());
    if (outlineKeyed)
        if (const CanvasGlyphStep step = keptOutline(r, g, at, keyed); step != CanvasGlyphStep::Pass)
            return step;
    double hintScale = 1;
    FT_Outline* outline = loadOutline(r, g, at, hintScale);
    if (!outline)
        return CanvasGlyphStep::Done;
    if (measuring) {
        measureOutline(r, g, gx, outline);
        return CanvasGlyphStep::Done;
    }
    return outlinePiece(r, at, keyed, hintScale, outline, outlineKeyed);
}

bool CanvasTextCall::hiddenCluster(std::uint32_t cluster) const {
    if (shapedHidden.empty())
        return false;
    auto it = std::upper_bound(shapedHidden.begin(), shapedHidden.end(), std::size_t(cluster),
                               [](std::size_t v, const ByteRange& range) { return v < range.second; });
    return it != shapedHidden.end() && it->first <= cluster;
}

// The glyph's device origin and transform; Done for a glyph far outside the clip.
CanvasGlyphStep CanvasTextCall::placeGlyph(const CanvasRunDraw& r, const ShapedGlyph& g, double gx,
                                           CanvasGlyphPlace& at) {
    Point p = M.apply({gx, 0.0 - g.yOffset});
    if (!measuring && r.finiteLinear && std::fabs(p.x) < 1e300 && std::fabs(p.y) < 1e300 &&
        (p.x + r.farReach < clip.x0 || p.x - r.farReach > clip.x1 || p.y + r.farReach < clip.y0 ||
         p.y - r.farReach > clip.y1)) {
        answer.record.clipped = 1;
        return CanvasGlyphStep::Done;
    }
    const double unsnappedY = p.y;
    // Filled glyphs sit on quarter pixels, so that their coverage can be reused; stroked
    // masks do too, as Chromium places them.
    const bool cacheable = !stroke && !measuring;
    if (cacheable || (stroke && r.corrected))
        p = {std::round(p.x * 4) / 4, std::round(p.y * 4) / 4};
    Matrix G{s * request.a, s * request.b, request.c, request.d, p.x, p.y};
    // Upright glyphs, filled at any axis-aligned scale (a condensed maxWidth run) or
    // stroked at one scale, are hinted vertically at their device size and sit on a
    // whole-pixel baseline, as browsers draw them; others are drawn unhinted.
    const bool upright = (cacheable || stroke) && !measuring && !r.skew && G.b == 0 && G.c == 0 && G.a > 0 &&
                         G.d > 0 && (!stroke || G.a == G.d);
    if (upright) {
        p.y = std::floor(unsnappedY + 0.5);
        G.f = p.y;
    }
    // The linear part is the run's own, checked once.
    if (!r.finiteLinear || !std::isfinite(G.e) || !std::isfinite(G.f))
        return CanvasGlyphStep::Fail;
    at = CanvasGlyphPlace{gx, p, G, cacheable, upright};
    return CanvasGlyphStep::Pass;
}

// A long run's glyph measured before in this run.
bool CanvasTextCall::measuredInRun(const CanvasRunDraw& r, const ShapedGlyph& g, double gx) {
    if (!r.byRunInks || g.id >= r.inkSlots.size() || r.inkSlots[g.id] == 0)
        return false;
    if (const auto& box = r.inkBoxes[r.inkSlots[g.id] - 1])
        addInk(Box{gx + (*box)[0], -g.yOffset + (*box)[1], gx + (*box)[2], -g.yOffset + (*box)[3]});
    return true;
}

// A filled glyph drawn in colour (COLR layers, else a colour bitmap): Done when it was.
CanvasGlyphStep CanvasTextCall::drawColourGlyph(CanvasRunDraw& r, const ShapedGlyph& g,
                                                const CanvasGlyphPlace& at) {
    const PreparedFace& prepared = *r.open->face;
    CanvasGlyphStep step = prepared.hasColrTable() ? drawColrGlyph(r, g, at) : CanvasGlyphStep::Pass;
    if (step == CanvasGlyphStep::Pass && prepared.hasColourBitmaps())
        step = drawBitmapGlyph(r, g, at);
    if (step == CanvasGlyphStep::Fail)
        return step;
    // Past the budget, a composite that is asked for takes the images so far in.
    if (imageBytes > kImageBytes && !(mergeEarly && mergePieces()))
        return CanvasGlyphStep::Fail;
    return step;
}

CanvasGlyphStep CanvasTextCall::drawColrGlyph(CanvasRunDraw& r, const ShapedGlyph& g,
                                              const CanvasGlyphPlace& at) {
    const GlyphRun& run = *r.run;
    colr_raster::ColrRasterRequest cr;
    cr.coordinates = r.coordinates;
    cr.pixelBudget = 16777216;
    cr.depthLimit = 64;
    cr.operationLimit = 20000;
    cr.font = {run.fontData->data(), run.fontData->size(), run.faceIndex};
    cr.glyphId = g.id;
    cr.size = r.size;
    cr.foreground = foreground;
    cr.skew = r.skew.value_or(0.0f);
    const Matrix& G = at.G;
    auto result =
        colr_raster::rasterizeColrAffine(*colr, cr, r.face, colr_raster::Affine{G.a, G.b, G.c, G.d, G.e, G.f},
                                         colr_raster::ClipRect{clip.x0, clip.y0, clip.x1, clip.y1});
    if (std::holds_alternative<colr_raster::ColrRasterError>(result))
        return CanvasGlyphStep::Fail;
    auto* image = std::get_if<colr_raster::ColrImage>(&result);
    if (!image)
        return CanvasGlyphStep::Pass;
    Piece piece;
    piece.image = true;
    piece.width = image->width;
    piece.height = image->height;
    piece.placement = {1, 0, 0, 1, double(image->left), -double(image->top)};
    piece.pixels = std::move(image->pixels);
    answer.record.clipped |= image->clipped ? 1u : 0u;
    addImagePiece(std::move(piece));
    return CanvasGlyphStep::Done;
}

CanvasGlyphStep CanvasTextCall::drawBitmapGlyph(CanvasRunDraw& r, const ShapedGlyph& g,
                                                const CanvasGlyphPlace& at) {
    const GlyphRun& run = *r.run;
    PreparedFace& prepared = *r.open->face;
    GlyphRasterRequest br;
    br.fontData = {run.fontData->data(), run.fontData->size()};
    br.coordinates = r.coordinates;
    br.faceIndex = run.faceIndex;
    br.size = r.size;
    br.textColour = foreground;
    br.skew = r.skew;
    br.embolden = run.syntheticBold;
    br.glyphId = std::uint16_t(g.id);
    const CanvasBitmapKey bitmapKey{{r.open->serial, bitsOf(r.size) | std::uint64_t(run.syntheticBold) << 32,
                                     bitsOf(r.skew.value_or(1000.0f)), g.id,
                                     std::uint64_t(foreground[0]) | std::uint64_t(foreground[1]) << 8 |
                                         std::uint64_t(foreground[2]) << 16,
                                     generations.context}};
    GlyphResult result = NoImage{};
    if (auto known = caches.bitmaps.find(bitmapKey); known != caches.bitmaps.end()) {
        result = known->second;
    } else {
        result = rasterizeWithScaler(*colr, prepared, br);
        countRender(*glyphs);
        if (auto* image = std::get_if<GlyphImage>(&result); image && image->content == GlyphContent::Colour)
            keepBitmap(bitmapKey, *image);
    }
    if (std::holds_alternative<Failed>(result))
        return CanvasGlyphStep::Fail;
    auto* image = std::get_if<GlyphImage>(&result);
    if (!image || image->content != GlyphContent::Colour)
        return CanvasGlyphStep::Pass;
    const Matrix& G = at.G;
    Piece piece;
    piece.image = true;
    piece.width = image->width;
    piece.height = image->height;
    piece.placement = {G.a,
                       G.b,
                       G.c,
                       G.d,
                       at.p.x + image->left * G.a - image->top * G.c,
                       at.p.y + image->left * G.b - image->top * G.d};
    piece.pixels = std::move(image->pixels);
    piece.imageKey = bitmapKey;
    addImagePiece(std::move(piece));
    return CanvasGlyphStep::Done;
}

void CanvasTextCall::keepBitmap(const CanvasBitmapKey& key, const GlyphImage& image) {
    const std::uint64_t cost = image.pixels.size() + sizeof(GlyphImage) + sizeof(CanvasBitmapKey) + 64;
    if (cost > CanvasTextCaches::kBitmapBytes)
        return;
    if (caches.bitmaps.size() >= CanvasTextCaches::kBitmapEntries ||
        caches.bitmapBytes + cost > CanvasTextCaches::kBitmapBytes) {
        caches.bitmaps.clear();
        caches.bitmapBytes = 0;
    }
    caches.bitmaps.emplace(key, image);
    caches.bitmapBytes += cost;
}

void CanvasTextCall::addImagePiece(Piece piece) {
    imageBytes += piece.pixels.size();
    if (piece.width > 0 && piece.height > 0) {
        flushPile();
        pieces.push_back(std::move(piece));
    }
}

// A filled outline drawn before at this phase, or an undashed stroke at this exact phase: Done
// when the cache held it (or knew it draws nothing). `keyed`: `glyphKey` is the glyph's.
CanvasGlyphStep CanvasTextCall::drawCachedGlyph(CanvasRunDraw& r, const ShapedGlyph& g,
                                                const CanvasGlyphPlace& at, bool& keyed) {
    const Point p = at.p;
    const Matrix& G = at.G;
    const double wx = std::floor(p.x), wy = std::floor(p.y);
    const double qx = (p.x - wx) * 4, qy = (p.y - wy) * 4;
    std::size_t hit = SIZE_MAX;
    if (r.byRunInks && qx == std::floor(qx) && qy == std::floor(qy)) {
        if (r.hitsRetired != retired) {
            r.hits.clear();
            r.hitsRetired = retired;
        }
        hit = std::size_t(g.id) * 16 + std::size_t(qx) * 4 + std::size_t(qy);
        if (const GlyphCoverage* kept = hit < r.hits.size() ? r.hits[hit] : nullptr)
            if (const CanvasGlyphStep step = placeKept(r, hit, *kept, wx, wy); step != CanvasGlyphStep::Pass)
                return step;
    }
    setGlyphKey(glyphKey, r.open->serial, g.id, r.size, r.run->syntheticBold, r.skew, generations,
                {G.a, G.b, G.c, G.d, p.x - wx, p.y - wy, tol});
    keyed = true;
    if (stroke) {
        // The coverage of a stroke does not depend on its paint.
        glyphKey.words[13] =
            1 | std::uint64_t(request.line_join) << 8 | std::uint64_t(request.line_cap) << 16;
        glyphKey.words[14] = bitsOf(request.line_width);
        glyphKey.words[15] = bitsOf(request.miter_limit);
    }
    glyphKey.words[16] = r.corrected ? 1 + maskLevel(maskColour) : 0;
    auto it = caches.glyphs.find(glyphKey);
    if (it == caches.glyphs.end())
        return CanvasGlyphStep::Pass;
    const GlyphCoverage& kept = it->second;
    if (hit != SIZE_MAX) {
        if (hit >= r.hits.size())
            r.hits.resize(std::max(hit + 16 - hit % 16, 2 * r.hits.size()), nullptr);
        r.hits[hit] = &kept;
    }
    return placeKept(r, hit, kept, wx, wy);
}

// A cached glyph at the origin's whole pixels: Done when it draws nothing (a space) or the clip
// holds it whole, so that it is reused; Pass where the clip cuts it.
CanvasGlyphStep CanvasTextCall::placeKept(CanvasRunDraw& r, std::size_t hit, const GlyphCoverage& kept,
                                          double wx, double wy) {
    if (kept.width == 0 || kept.height == 0)
        return CanvasGlyphStep::Done;
    const std::int32_t x = kept.x + std::int32_t(wx), y = kept.y + std::int32_t(wy);
    if (!(x >= clip.x0 && y >= clip.y0 && x + double(kept.width) <= clip.x1 &&
          y + double(kept.height) <= clip.y1))
        return CanvasGlyphStep::Pass;
    return placeCached(kept, columnsOf(r, hit, kept), x, y, r.reach) ? CanvasGlyphStep::Done
                                                                     : CanvasGlyphStep::Fail;
}

void CanvasTextCall::rememberInk(CanvasRunDraw& r, std::uint32_t glyph, const CanvasGlyphInk& box) {
    if (glyph >= r.inkSlots.size())
        r.inkSlots.resize(std::max<std::size_t>(glyph + 1, 2 * r.inkSlots.size()), 0);
    if (r.inkSlots[glyph] == 0) {
        r.inkBoxes.push_back(box);
        r.inkSlots[glyph] = std::uint32_t(r.inkBoxes.size());
    } else {
        r.inkBoxes[r.inkSlots[glyph] - 1] = box;
    }
}

// A measured ink box depends on the glyph, its face, size and slant alone: true when the ink
// cache held it; otherwise its slot is made, without ink until the outline gives one.
bool CanvasTextCall::measuredInCache(CanvasRunDraw& r, const ShapedGlyph& g, double gx) {
    r.inkKey.words[1] = g.id;
    if (auto it = caches.inks.find(r.inkKey); it != caches.inks.end()) {
        if (const auto& box = it->second)
            addInk(Box{gx + (*box)[0], -g.yOffset + (*box)[1], gx + (*box)[2], -g.yOffset + (*box)[3]});
        if (r.byRunInks)
            rememberInk(r, g.id, it->second);
        return true;
    }
    if (caches.inks.size() >= CanvasTextCaches::kInkEntries)
        caches.inks.clear();
    caches.inks[r.inkKey] = std::nullopt;
    if (r.byRunInks)
        rememberInk(r, g.id, std::nullopt);
    return false;
}

// The glyph's outline, emboldened and slanted, at the size it is hinted at (`hintScale` along
// each axis); null for a glyph with no outline.
// A hinted outline comes at its device size along the vertical, the horizontal scale applied
// after (strokes have one scale): loaded at a condensed width, a TrueType face's pixels per em
// would be rounded to a whole one, and a run condensed below a pixel per em drawn wider than it is.
double CanvasTextCall::hintScaleOf(const CanvasRunDraw& r, const CanvasGlyphPlace& at) const {
    return at.upright && double(r.size) * std::max(at.G.a, at.G.d) <= 4096 ? at.G.d : 1.0;
}

FT_Outline* CanvasTextCall::loadOutline(const CanvasRunDraw& r, const ShapedGlyph& g,
                                        const CanvasGlyphPlace& at, double& hintScale) {
    const double size = r.size;
    const bool hinted = at.upright && size * std::max(at.G.a, at.G.d) <= 4096;
    hintScale = hintScaleOf(r, at);
    FT_Face face = r.face;
    if (FT_Set_Char_Size(face, FT_F26Dot6(std::lround(size * hintScale * 64)),
                         FT_F26Dot6(std::lround(size * hintScale * 64)), 72, 72) != 0 ||
        // Measured ink is snapped vertically as slightly hinted glyph images are.
        FT_Load_Glyph(face, g.id,
                      (measuring || hinted ? FT_LOAD_TARGET_LIGHT : FT_LOAD_NO_HINTING) |
                          FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    FT_Outline* outline = &face->glyph->outline;
    if (r.run->syntheticBold) {
        FT_Outline_EmboldenXY(outline, FT_Pos(std::lround(size * hintScale / 24 * 64)),
                              FT_Pos(std::lround(size * hintScale / 24 * 64)));
    }
    if (r.skew) {
        FT_Matrix shear{0x10000, FT_Fixed(std::lround(std::tan(double(*r.skew) * M_PI / 180) * 65536)), 0,
                        0x10000};
        FT_Outline_Transform(outline, &shear);
    }
    return outline;
}

void CanvasTextCall::measureOutline(CanvasRunDraw& r, const ShapedGlyph& g, double gx, FT_Outline* outline) {
    FT_BBox bounds{};
    if (outline->n_points == 0 || FT_Outline_Get_BBox(outline, &bounds) != 0 || bounds.xMax <= bounds.xMin ||
        bounds.yMax <= bounds.yMin)
        return;
    std::array<double, 4> box{std::floor(double(bounds.xMin) / 64), std::floor(-double(bounds.yMax) / 64),
                              std::ceil(double(bounds.xMax) / 64), std::ceil(-double(bounds.yMin) / 64)};
    caches.inks[r.inkKey] = box;
    if (r.byRunInks)
        rememberInk(r, g.id, box);
    addInk(Box{gx + box[0], -g.yOffset + box[1], gx + box[2], -g.yOffset + box[3]});
}

// A flattened outline, and a stroke's, depends on the glyph, its face, size, slant and
// emboldening, the linear transform, the hinting that follows from them and the stroke, but not on
// where the glyph lands: an upright glyph's baseline is a whole pixel, so its rows meet the outline
// alike everywhere. Pass when it is not kept (`outlineKey` is then the key to keep it under).
CanvasGlyphStep CanvasTextCall::keptOutline(const CanvasRunDraw& r, const ShapedGlyph& g,
                                            const CanvasGlyphPlace& at, bool keyed) {
    const double hintScale = hintScaleOf(r, at);
    setGlyphKey(outlineKey, r.open->serial, g.id, r.size, r.run->syntheticBold, r.skew, generations,
                {at.G.a, at.G.b, at.G.c, at.G.d, hintScale, at.upright ? 1.0 : 0.0, tol});
    if (stroke) {
        outlineKey.words[13] =
            1 | std::uint64_t(request.line_join) << 8 | std::uint64_t(request.line_cap) << 16;
        outlineKey.words[14] = bitsOf(request.line_width);
        outlineKey.words[15] = bitsOf(request.miter_limit);
    }
    auto it = caches.outlines.find(outlineKey);
    if (it == caches.outlines.end())
        return CanvasGlyphStep::Pass;
    const CanvasKeptOutline& kept = it->second;
    if (kept.noInk) {
        rememberNoInk(keyed);
        return CanvasGlyphStep::Done;
    }
    std::vector<std::vector<Point>> contours(kept.sizes.size());
    std::size_t point = 0;
    for (std::size_t i = 0; i < kept.sizes.size(); ++i) {
        contours[i].resize(kept.sizes[i]);
        for (Point& q : contours[i]) {
            q = {kept.xy[point], kept.xy[point + 1]};
            point += 2;
        }
    }
    return placeOutline(r, at, keyed, hintScale, std::move(contours));
}

// Keeps the outline under `outlineKey` (null: the glyph has no ink).
void CanvasTextCall::keepOutline(const std::vector<std::vector<Point>>* contours) {
    CanvasKeptOutline kept;
    std::uint64_t points = 1;
    if (contours) {
        for (const auto& c : *contours)
            points += c.size();
        if (points > CanvasTextCaches::kOutlinePoints)
            return;
        kept.xy.reserve(2 * points);
        kept.sizes.reserve(contours->size());
        for (const auto& c : *contours) {
            kept.sizes.push_back(std::uint32_t(c.size()));
            for (const Point& q : c) {
                kept.xy.push_back(q.x);
                kept.xy.push_back(q.y);
            }
        }
    } else {
        kept.noInk = true;
    }
    if (caches.outlines.size() >= CanvasTextCaches::kOutlineEntries ||
        caches.outlinePoints + points > CanvasTextCaches::kOutlinePoints) {
        caches.outlines.clear();
        caches.outlinePoints = 0;
    }
    caches.outlinePoints += points;
    caches.outlines.insert_or_assign(outlineKey, std::move(kept));
}

// The glyph's outline (or its stroke's) flattened into a piece placed from the origin's whole
// pixels.
CanvasGlyphStep CanvasTextCall::outlinePiece(const CanvasRunDraw& r, const CanvasGlyphPlace& at, bool keyed,
                                             double hintScale, FT_Outline* outline, bool outlineKeyed) {
    const Point p = at.p;
    const Matrix& G = at.G;
    // Upright outlines meet the device's rows as Chromium's scan converter meets them.
    std::optional<RowSnap> rows;
    if (at.upright)
        rows = RowSnap{G.a / hintScale, G.d / hintScale, G.f - std::floor(p.y)};
    // Dashes are laid in user units by the measured distances along the outline.
    std::vector<std::vector<double>> distances;
    const bool dashing = stroke && !strokeStyle.dashes.empty();
    auto contours =
        flatten(outline, tol * hintScale, stroke ? std::nullopt : rows, dashing ? &distances : nullptr);
    std::optional<Box> local;
    if (!contourBox(contours, local))
        return CanvasGlyphStep::Fail;
    if (!local || (local->x1 - local->x0) * (local->y1 - local->y0) == 0) {
        if (outlineKeyed)
            keepOutline(nullptr);
        rememberNoInk(keyed);
        return CanvasGlyphStep::Done;
    }
    if (stroke && !strokeOutline(contours, distances, rows, hintScale, outline))
        return CanvasGlyphStep::Fail;
    if (outlineKeyed)
        keepOutline(&contours);
    return placeOutline(r, at, keyed, hintScale, std::move(contours));
}

// Placed from the origin's whole pixels, so that a glyph's raster at one phase is the same
// wherever it lands (and a cached one is what a fresh one would be).
CanvasGlyphStep CanvasTextCall::placeOutline(const CanvasRunDraw& r, const CanvasGlyphPlace& at, bool keyed,
                                             double hintScale, std::vector<std::vector<Point>> contours) {
    const Point p = at.p;
    const Matrix& G = at.G;
    Piece piece;
    piece.originX = std::floor(p.x);
    piece.originY = std::floor(p.y);
    Matrix linear{G.a / hintScale, G.b, G.c, G.d / hintScale, G.e - piece.originX, G.f - piece.originY};
    for (auto& c : contours) {
        for (Point& q : c)
            q = linear.apply(q);
        elements += c.size() + 1;
    }
    piece.contours = std::move(contours);
    if (keyed) {
        piece.freshKey = std::uint32_t(freshKeys.size());
        freshKeys.push_back(glyphKey);
    }
    if (r.corrected)
        piece.correction = &maskCorrection(maskLevel(maskColour));
    flushPile();
    pieces.push_back(std::move(piece));
    if ((elements > kPathElements || pieces.size() > kPieces) && !mergePieces())
        return CanvasGlyphStep::Fail;
    return CanvasGlyphStep::Done;
}

// The contours replaced by their stroke's outline (none when dashes would be too many).
bool CanvasTextCall::strokeOutline(std::vector<std::vector<Point>>& contours,
                                   std::vector<std::vector<double>>& distances,
                                   const std::optional<RowSnap>& rows, double hintScale,
                                   FT_Outline* outline) {
    // A hinted outline is in device pixels: so are its stroke's width and dashes.
    StrokeStyle scaled = strokeStyle;
    scaled.width *= hintScale;
    scaled.dashOffset *= hintScale;
    for (double& d : scaled.dashes)
        d *= hintScale;
    const double scaledDashSum = dashSum * hintScale;
    if (!scaled.dashes.empty()) {
        double perimeter = 0;
        for (const auto& c : contours)
            for (std::size_t i = 0; i < c.size(); ++i)
                perimeter += std::hypot(c[(i + 1) % c.size()].x - c[i].x, c[(i + 1) % c.size()].y - c[i].y);
        double estimate = (perimeter / scaledDashSum + 1) * double(scaled.dashes.size());
        if (!(estimate <= 65536))
            contours.clear();
    }
    if (contours.empty())
        return true;
    auto stroked = strokeContours(library, contours, scaled, tol * hintScale, rows,
                                  !scaled.dashes.empty() ? &distances : nullptr, outline);
    if (!stroked)
        return false;
    contours = std::move(*stroked);
    return true;
}

// Bounds, the raster rectangle, and the composite and pieces written into the answer.
bool CanvasTextCall::assembleAnswer() {
    std::vector<Box> boxes;
    std::optional<Box> uni;
    if (!clipPieceBoxes(boxes, uni))
        return false;
    if (!uni)
        return true;
    if (uni->x0 < -2147483648.0 || uni->y0 < -2147483648.0 || uni->x1 > 2147483647.0 ||
        uni->y1 > 2147483647.0)
        return false;
    CanvasRasterRect rect;
    rect.left = std::floor(uni->x0);
    rect.top = std::floor(uni->y0);
    rect.width = clampDim(std::ceil(uni->x1) - rect.left);
    rect.height = clampDim(std::ceil(uni->y1) - rect.top);
    if (rect.width > 65535 || rect.height > 65535 || std::uint64_t(rect.width) * rect.height > 8388608)
        return false;
    rect.hasColour = anyColoured(pieces);
    rect.plane = std::uint64_t(rect.width) * rect.height;
    if (request.output_layout == 0)
        answer.bytes.assign(rect.plane * (rect.hasColour ? 5 : 1), 0);
    reservePieceBytes(boxes);
    std::uint32_t count = 0;
    // A piece's own planes, made once for the loop: most pieces are cached glyphs that need neither,
    // and two empty vectors made for each showed in a new line's profile.
    std::vector<std::uint8_t> coverage, colour;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!writePiece(pieces[i], boxes[i], rect, coverage, colour, count))
            return false;
    answer.record.left = clampI32(rect.left);
    answer.record.top = clampI32(rect.top);
    answer.record.raster_width = rect.width;
    answer.record.raster_height = rect.height;
    answer.record.has_colour = rect.hasColour ? 1 : 0;
    answer.record.piece_count = count;
    return true;
}

// Each piece's box cut to the clip, and the union of those left any area; false for a box that
// is not finite.
bool CanvasTextCall::clipPieceBoxes(std::vector<Box>& boxes, std::optional<Box>& uni) {
    boxes.reserve(pieces.size());
    for (auto& piece : pieces) {
        if (!piece.image && !piece.cached && piece.contours.empty()) {
            boxes.push_back({0, 0, 0, 0});
            continue;
        }
        Box b = piece.cached ? Box{double(piece.cached->x), double(piece.cached->y),
                                   double(piece.cached->x) + piece.cached->width,
                                   double(piece.cached->y) + piece.cached->height}
                             : boundsOf(piece);
        bool area = (b.x1 - b.x0) * (b.y1 - b.y0) != 0;
        if (!piece.image && !piece.cached) {
            if (stroke)
                area = true;
            b = outlinePixels(piece, stroke);
        }
        if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
            return false;
        Box c{nanMax(b.x0, clip.x0), nanMax(b.y0, clip.y0), 0, 0};
        c.x1 = std::max(nanMin(b.x1, clip.x1), c.x0);
        c.y1 = std::max(nanMin(b.y1, clip.y1), c.y0);
        if (area && (c.x0 != b.x0 || c.y0 != b.y0 || c.x1 != b.x1 || c.y1 != b.y1))
            answer.record.clipped = 1;
        boxes.push_back(c);
        if (c.x1 > c.x0 && c.y1 > c.y0)
            uni = unionOf(uni, c);
    }
    return true;
}

// Room for every piece's header and planes, so that appending them moves nothing.
void CanvasTextCall::reservePieceBytes(const std::vector<Box>& boxes) {
    std::uint64_t pieceBytes = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Box& b = boxes[i];
        if (b.x1 > b.x0 && b.y1 > b.y0)
            pieceBytes += 20 + std::uint64_t(std::ceil(b.x1) - std::floor(b.x0) + 1) *
                                   std::uint64_t(std::ceil(b.y1) - std::floor(b.y0) + 1) *
                                   (pieces[i].image || pieces[i].colourPlane ? 5 : 1);
    }
    auto& out = answer.bytes;
    if (out.size() + pieceBytes <= kOutputBytes)
        out.reserve(out.size() + pieceBytes);
}

// One piece's coverage (and colour) into the composite and after it as a piece of its own.
bool CanvasTextCall::writePiece(Piece& piece, Box b, const CanvasRasterRect& rect,
                                std::vector<std::uint8_t>& coverage, std::vector<std::uint8_t>& colour,
                                std::uint32_t& count) {
    auto& out = answer.bytes;
    b = {std::max(b.x0, rect.left), std::max(b.y0, rect.top), std::min(b.x1, rect.left + rect.width),
         std::min(b.y1, rect.top + rect.height)};
    const double px0 = std::floor(b.x0), py0 = std::floor(b.y0), px1 = std::ceil(b.x1), py1 = std::ceil(b.y1);
    if (!(px1 > px0 && py1 > py0))
        return true;
    const auto pw = std::uint32_t(px1 - px0), ph = std::uint32_t(py1 - py0);
    const bool coloured = piece.image || piece.colourPlane;
    const std::uint64_t bytes = std::uint64_t(pw) * ph * (coloured ? 5 : 1);
    if (out.size() + 20 + bytes > kOutputBytes)
        return false;
    coverage.clear();
    colour.clear();
    std::span<const std::uint8_t> covered; // the piece's coverage, pw × ph
    if (piece.image) {
        coverage.assign(std::size_t(pw) * ph, 0);
        covered = coverage;
        sampleImageKept(piece, px0, py0, pw, ph, colour);
    } else if (piece.cached) {
        // The clip holds it whole, so its box is the piece's.
        covered = *piece.cached->coverage;
    } else {
        if (std::uint64_t(pw) * ph > 16777216)
            return false;
        // A stroke's outline fills as a glyph's does: its exact covered area, as Chromium's.
        coverage = outlineCoverage(library, piece, px0, py0, pw, ph);
        const auto* kept =
            keepWholeGlyph(piece, outlinePixels(piece, stroke), px0, py0, px1, py1, pw, ph, coverage);
        covered = kept ? std::span<const std::uint8_t>(*kept) : std::span<const std::uint8_t>(coverage);
        countRender(*glyphs);
    }
    compositePiece(piece, px0, py0, pw, ph, rect, covered, colour);
    appendPieceHeader(out, px0, py0, pw, ph, coloured);
    out.insert(out.end(), covered.begin(), covered.end());
    if (piece.colourPlane)
        out.insert(out.end(), piece.colourPlane->begin(), piece.colourPlane->end());
    else
        out.insert(out.end(), colour.begin(), colour.end());
    ++count;
    return true;
}

// An image piece sampled over pw × ph from (px0, py0) into `colour`: a kept bitmap's samples at
// these exact inputs are copied, any other sampling is done and a kept bitmap's kept.
void CanvasTextCall::sampleImageKept(const Piece& piece, double px0, double py0, std::uint32_t pw,
                                     std::uint32_t ph, std::vector<std::uint8_t>& colour) {
    const std::size_t bytes = std::size_t(pw) * ph * 4;
    if (!piece.imageKey) {
        colour.assign(bytes, 0);
        sampleImage(piece, px0, py0, pw, ph, colour.data());
        return;
    }
    static_assert(std::tuple_size_v<decltype(ColourSampleKey::words)> ==
                  std::tuple_size_v<decltype(CanvasBitmapKey::words)> + 9);
    ColourSampleKey key;
    std::copy(piece.imageKey->words.begin(), piece.imageKey->words.end(), key.words.begin());
    const Matrix& P = piece.placement;
    std::size_t at = piece.imageKey->words.size();
    for (double v : {P.a, P.b, P.c, P.d, P.e, P.f, px0, py0})
        key.words[at++] = bitsOf(v);
    key.words[at] = std::uint64_t(pw) | std::uint64_t(ph) << 32;
    if (const std::vector<std::uint8_t>* kept = caches.samples.find(key); kept && kept->size() == bytes) {
        colour.assign(kept->begin(), kept->end());
        return;
    }
    colour.assign(bytes, 0);
    sampleImage(piece, px0, py0, pw, ph, colour.data());
    caches.samples.keep(key, colour);
}

// The piece into the composite planes, when they are asked for.
void CanvasTextCall::compositePiece(const Piece& piece, double px0, double py0, std::uint32_t pw,
                                    std::uint32_t ph, const CanvasRasterRect& rect,
                                    std::span<const std::uint8_t> covered,
                                    const std::vector<std::uint8_t>& colour) {
    if (request.output_layout != 0)
        return;
    auto& out = answer.bytes;
    const std::size_t rw = rect.width;
    const auto ox = std::size_t(px0 - rect.left), oy = std::size_t(py0 - rect.top);
    if (!rect.hasColour) {
        // Coverage alone: an uncovered or fully covered pixel takes the glyph's value.
        for (std::uint32_t j = 0; j < ph; ++j)
            ui_web::text::uniteCoverageRow(out.data() + (oy + j) * rw + ox,
                                           covered.data() + std::size_t(j) * pw, pw);
    } else if (piece.colourPlane) {
        // The first piece, onto clear planes: its own.
        for (std::uint32_t j = 0; j < ph; ++j) {
            std::memcpy(out.data() + (oy + j) * rw + ox, covered.data() + std::size_t(j) * pw, pw);
            std::memcpy(out.data() + rect.plane + ((oy + j) * rw + ox) * 4,
                        piece.colourPlane->data() + std::size_t(j) * pw * 4, std::size_t(pw) * 4);
        }
    } else {
        compositeOverPlanes(out.data(), out.data() + rect.plane, rw, ox, oy, pw, ph, piece.image, covered,
                            colour.data());
    }
}

std::optional<CanvasAnswer> canvasTextRaster(UiTextContext& context, std::string_view text,
                                             std::string_view family, const UiCanvasTextRequest& request,
                                             const std::vector<ByteRange>& hidden, CanvasTextCaches& caches,
                                             bool fromPrefix, bool& whole) {
    return CanvasTextCall(context, text, family, request, hidden, caches, fromPrefix, whole).run();
}

// Written into `key`, emptied first: a kept buffer makes a repeated call's key without allocating.
void canvasRasterKey(std::string& key, UiTextContext& context, std::string_view text, std::string_view family,
                     const UiCanvasTextRequest& r, const std::vector<ByteRange>& hidden) {
    const double reals[] = {r.a, r.b, r.c, r.d, r.e, r.f, r.clip_x0, r.clip_y0, r.clip_x1, r.clip_y1, r.x, r.y,
                            r.max_width, r.line_width, r.miter_limit, r.style.font_size, r.style.font_weight,
                            r.style.line_height, r.style.letter_spacing, r.style.font_stretch,
                            r.style.oblique_angle, r.style.optical_size, r.word_spacing};
    const std::uint32_t words[] = {r.mode,        r.text_align,  r.text_baseline,     r.line_join,
                                   r.text_colour, r.style.font_style, r.output_layout, r.direction,
                                   r.shader_paint, r.font_kerning, r.shader_colour};
    // Sized once for every field and a cut key's clip: growing by appends reallocated the key about
    // five times per draw, most of a repeated draw's allocations.
    constexpr std::size_t kCut = 4 * sizeof(double) + 1;
    key.clear();
    key.reserve(6 * sizeof(std::uint64_t) + sizeof(r.dash_offset) + sizeof(r.line_cap) + sizeof(reals) +
                sizeof(words) + r.dash_count * sizeof(r.dashes[0]) + hidden.size() * 2 * sizeof(std::uint64_t) +
                text.size() + family.size() + kCut);
    put(key, std::uint64_t(r.dash_count));
    for (size_t i = 0; i < r.dash_count; ++i)
        put(key, r.dashes[i]);
    put(key, std::uint64_t(hidden.size()));
    for (const auto& h : hidden) {
        put(key, std::uint64_t(h.first));
        put(key, std::uint64_t(h.second));
    }
    put(key, r.dash_offset);
    put(key, r.line_cap);
    put(key, std::uint64_t(text.size()));
    put(key, std::uint64_t(family.size()));
    key += text;
    key += family;
    key.append(reinterpret_cast<const char*>(reals), sizeof(reals));
    key.append(reinterpret_cast<const char*>(words), sizeof(words));
    put(key, context.fonts->resolutionGeneration());
    put(key, context.fonts->visibilityEpoch());
}

CanvasTextCaches& canvasCaches(UiTextContext& context) {
    auto& engine = *context.engine;
    if (!engine.canvasCaches)
        engine.canvasCaches = std::make_shared<CanvasTextCaches>();
    return *engine.canvasCaches;
}

} // namespace

namespace {

// Both entry points: `serial` (may be null) names a kept answer delivered; `held` (may be null)
// tells whether the caller holds that answer's bytes already, and then none are copied.
size_t canvasTextRasterize(UiTextContext* context, const char* text, size_t text_length,
                           const UiCanvasTextRequest* request, UiCanvasTextRaster* out, uint64_t* serial,
                           int (*held)(void*, uint64_t), void* user, uint8_t* destination,
                           size_t destination_length) {
    constexpr size_t kRefused = size_t(-1);
    if (serial)
        *serial = 0;
    if (!context || !request || !out)
        return kRefused;
    const auto& r = *request;
    if (!valid_style(r.style))
        return kRefused;
    if (r.mode > 2 || r.text_align > 2 || r.text_baseline > 5 || r.line_join > 2 || r.line_cap > 2 ||
        r.output_layout > 1 || r.font_kerning > 2 || (r.dash_count != 0 && !r.dashes) || !std::isfinite(r.dash_offset) || r.direction > 2 ||
        !std::isfinite(r.word_spacing))
        return kRefused;
    for (double v : {r.a, r.b, r.c, r.d, r.e, r.f, r.clip_x0, r.clip_y0, r.clip_x1, r.clip_y1, r.x, r.y, r.max_width,
                     r.line_width, r.miter_limit})
        if (!std::isfinite(v))
            return kRefused;
    if (r.max_width < 0 || !(r.line_width > 0) || !(r.miter_limit > 0))
        return kRefused;
    auto body = utf8_view(text, text_length);
    auto family = utf8_view(r.style.family, r.style.family_len);
    if (!body || !family)
        return kRefused;
    for (size_t i = 0; i < r.dash_count; ++i)
        if (!std::isfinite(r.dashes[i]) || r.dashes[i] < 0)
            return kRefused;
    auto& engine = *context->engine;
    engine.begin_text_call();
    auto hidden = context->fonts->webHiddenRanges(*body, *family, runStyleOf(r.style));
    auto& caches = canvasCaches(*context);
    // Text drawn again at a whole-pixel offset in device space (a label or score that moves) reuses
    // the answer made at the offset's fractional part, moved by the whole pixels.
    UiCanvasTextRequest placed = r;
    double originX = r.a * r.x + r.c * r.y + r.e, originY = r.b * r.x + r.d * r.y + r.f;
    double shiftX = std::floor(originX), shiftY = std::floor(originY);
    if (!(std::fabs(shiftX) < 1073741824.0 && std::fabs(shiftY) < 1073741824.0))
        shiftX = shiftY = 0;
    // The text position folds into the translation, so only the device origin keys the raster.
    placed.x = placed.y = 0;
    placed.e = originX - shiftX;
    placed.f = originY - shiftY;
    placed.clip_x0 -= shiftX;
    placed.clip_x1 -= shiftX;
    placed.clip_y0 -= shiftY;
    placed.clip_y1 -= shiftY;
    const auto dx = std::int64_t(shiftX), dy = std::int64_t(shiftY);
    // The clip stays out of the key: an answer the clip cut into is not reused, and one it did not
    // is reused only where the clip holds its moved raster whole.
    UiCanvasTextRequest keyed = placed;
    keyed.clip_x0 = keyed.clip_y0 = keyed.clip_x1 = keyed.clip_y1 = 0;
    std::string& key = caches.key;
    canvasRasterKey(key, *context, *body, *family, keyed, hidden);
    const auto resolution = context->fonts->resolutionGeneration();
    const auto visibility = context->fonts->visibilityEpoch();
    auto holds = [&](const CanvasAnswer& answer) {
        const auto& record = answer.record;
        if (record.clipped != 0)
            return false;
        if (record.raster_width == 0 || record.raster_height == 0)
            return true;
        double left = double(record.left) + shiftX, top = double(record.top) + shiftY;
        return left >= std::floor(r.clip_x0) && top >= std::floor(r.clip_y0) &&
               left + record.raster_width <= std::ceil(r.clip_x1) && top + record.raster_height <= std::ceil(r.clip_y1);
    };
    auto deliver = [&](const CanvasAnswer& answer) {
        UiCanvasTextRaster record = answer.record;
        bool drawn = record.raster_width > 0 && record.raster_height > 0;
        if (drawn) {
            std::int64_t left = std::int64_t(record.left) + dx, top = std::int64_t(record.top) + dy;
            if (left < INT32_MIN || top < INT32_MIN || left + record.raster_width > INT32_MAX ||
                top + record.raster_height > INT32_MAX)
                return kRefused;
            record.left = std::int32_t(left);
            record.top = std::int32_t(top);
        }
        *out = record;
        if (serial)
            *serial = answer.serial;
        if (answer.serial != 0 && held && held(user, answer.serial) != 0)
            return answer.bytes.size();
        // An empty answer copies nothing: its bytes may have no storage at all.
        if (destination && !answer.bytes.empty() && destination_length >= answer.bytes.size()) {
            std::memcpy(destination, answer.bytes.data(), answer.bytes.size());
            // The pieces follow the composite planes (when asked for) and carry their own places.
            std::size_t at = request->output_layout == 0 ? std::size_t(record.raster_width) * record.raster_height *
                                                               (record.has_colour ? 5 : 1)
                                                         : 0;
            for (std::uint32_t i = 0; drawn && i < record.piece_count && at + 20 <= answer.bytes.size(); ++i) {
                auto shifted = [&](std::size_t offset, std::int64_t by) {
                    std::uint32_t v = 0;
                    std::memcpy(&v, destination + offset, 4);
                    auto moved = std::uint32_t(std::int32_t(std::int64_t(std::int32_t(v)) + by));
                    std::memcpy(destination + offset, &moved, 4);
                };
                shifted(at, dx);
                shifted(at + 4, dy);
                std::uint32_t w = 0, h = 0, kind = 0;
                std::memcpy(&w, destination + at + 8, 4);
                std::memcpy(&h, destination + at + 12, 4);
                std::memcpy(&kind, destination + at + 16, 4);
                at += 20 + std::size_t(w) * h * (kind == 1 ? 5 : 1);
            }
        }
        return answer.bytes.size();
    };
    // An answer the clip cut into is kept under its key and that clip (relative to the whole-pixel
    // shift): the same draw at the same place, and the call fetching its bytes, find it.
    auto cutKey = [&]() -> const std::string& {
        std::string& cut = caches.cutKey;
        cut.assign(key);
        for (double v : {placed.clip_x0, placed.clip_y0, placed.clip_x1, placed.clip_y1})
            put(cut, v);
        cut.push_back('c');
        return cut;
    };
    if (const auto* hit = caches.rasters.get(key); hit && holds(*hit))
        return deliver(*hit);
    if (caches.lastAnswer && caches.lastKey == key && holds(*caches.lastAnswer))
        return deliver(*caches.lastAnswer);
    // A measure is never clipped, so never kept under a cut key.
    if (r.mode != 2) {
        const std::string& cut = cutKey();
        if (const auto* hit = caches.rasters.get(cut))
            return deliver(*hit);
        if (caches.lastAnswer && caches.lastKey == cut)
            return deliver(*caches.lastAnswer);
    }
    bool whole = false;
    auto answer = canvasTextRaster(*context, *body, *family, placed, hidden, caches, true, whole);
    if (whole)
        answer = canvasTextRaster(*context, *body, *family, placed, hidden, caches, false, whole);
    if (!answer)
        return kRefused;
    size_t n = deliver(*answer);
    if (n == kRefused)
        return n;
    answer->serial = nextCanvasAnswerSerial();
    // Fonts the call resolved or made visible are in the key it is kept under.
    if (context->fonts->resolutionGeneration() != resolution || context->fonts->visibilityEpoch() != visibility)
        canvasRasterKey(key, *context, *body, *family, keyed, hidden);
    if (answer->record.clipped != 0)
        key.assign(cutKey());
    std::uint64_t cost = key.size() + n + 136;
    // The set comes from the hash before its low bit is forced: from the odd value only half the
    // sets were used, and five keys of a round falling in one set pushed each other out every round.
    const std::uint64_t hash = hashCanvasKey(key);
    const std::uint64_t seen = hash | 1;
    constexpr std::size_t ways = CanvasTextCaches::kSightingWays;
    std::uint64_t* set = caches.sightings.data() + hash % (caches.sightings.size() / ways) * ways;
    if (auto* found = std::find(set, set + ways, seen); found != set + ways) {
        // A key kept in `rasters` needs its sighting no more: the slot goes to keys not yet kept.
        std::copy(found + 1, set + ways, found);
        set[ways - 1] = 0;
        caches.rasters.insert(key, std::move(*answer), cost);
    } else {
        std::copy_backward(set, set + ways - 1, set + ways);
        set[0] = seen;
        caches.lastAnswer.reset();
        if (cost <= caches.rasters.byteLimit) {
            caches.lastKey.assign(key);
            caches.lastAnswer = std::move(*answer);
        }
    }
    return n;
}

} // namespace

extern "C" {

size_t ui_canvas_text_rasterize(UiTextContext* context, const char* text, size_t text_length,
                                const UiCanvasTextRequest* request, UiCanvasTextRaster* out,
                                uint8_t* destination, size_t destination_length) {
    return canvasTextRasterize(context, text, text_length, request, out, nullptr, nullptr, nullptr,
                               destination, destination_length);
}

size_t ui_canvas_text_rasterize_kept(UiTextContext* context, const char* text, size_t text_length,
                                     const UiCanvasTextRequest* request, UiCanvasTextRaster* out,
                                     uint64_t* serial, int (*held)(void* user, uint64_t serial), void* user,
                                     uint8_t* destination, size_t destination_length) {
    return canvasTextRasterize(context, text, text_length, request, out, serial, held, user, destination,
                               destination_length);
}

void ui_canvas_text_clear_caches(UiTextContext* context) {
    if (context && context->engine->canvasCaches)
        context->engine->canvasCaches->clear();
}

} // extern "C"
