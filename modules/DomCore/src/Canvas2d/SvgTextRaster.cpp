/*
 * Turns an SVG text record into geometry and paints it through a rasterised mask instead of glyph
 * outlines. decodeSvgText reads the record and folds the anchor and baseline offsets into the
 * position; paintSvgText then takes a white raster of the run at device scale from the cache or
 * the provider. A fill resamples that raster into a device-space alpha mask, while a stroke traces
 * its half-coverage contours and strokes them as polylines. Raster, cache, mask and outline points
 * share one scratch budget, so the cache is trimmed before the remainder is handed to the drawing
 * step. Refusals are thrown as runtime errors.
 */
#include "Canvas2d/SvgTextRaster.h"

#include "os/Utf8.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace tovarin::dom_core::detail {

namespace {

constexpr std::size_t kHeaderValues = 16;
constexpr double kCoordinateLimit = 10'000'000.0;
// The provider draws in white and its pixels serve only as coverage. The paint colour or gradient
// is applied later, so one cached raster serves every colour.
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr std::uint64_t kEntryOverhead = 288;
constexpr std::uint64_t kCacheCap = 4'194'304;
// From this budget upwards the cache limit is kCacheCap, below it a quarter of the budget. The two
// meet here: 16,777,216 / 4 = 4,194,304.
constexpr std::uint64_t kCacheCapBudget = 16'777'216;
// A raster holds one coverage byte and at most four colour bytes per pixel; charging eight leaves
// room for spare vector capacity.
constexpr std::uint64_t kBytesPerRasterPixel = 8;
constexpr std::uint64_t kBytesPerOutlinePoint = 256;
constexpr std::size_t kDashedOutlinePoints = 65'536;
// Lies between two byte values, so a coverage is never exactly on the threshold and a crossing
// always has two different end values.
constexpr double kHalfCoverage = 127.5;

[[noreturn]] void refuseText(const char* message) { throw std::runtime_error(message); }

// Unsigned subtraction that stops at 0, so an overspent budget reads as nothing left instead of
// wrapping to a huge value.
std::uint64_t saturatingLess(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// NaN fails both range helpers because its comparisons are false.
bool whole(double v, double low, double high) { return std::trunc(v) == v && v >= low && v <= high; }
bool within(double v, double low, double high) { return v >= low && v <= high; }

// The script writes scalar values (lone surrogates already U+FFFD): anything else is a broken stream.
void appendTextScalar(std::string& out, double value) {
    if (!whole(value, 0.0, 0x10FFFF) || (value >= 0xD800 && value <= 0xDFFF))
        refuseText("SVG text scalar is invalid");
    os::appendUtf8(out, static_cast<char32_t>(value));
}

// Counts capacity, not size, because the budget has to cover what the vectors really allocated.
std::uint64_t rasterCapacity(const TextRaster& raster) {
    return raster.coverage.capacity() + raster.color.capacity();
}

// Coverage of one raster pixel: its coverage byte plus the colour alpha, capped; 0 outside.
double coverageAt(const TextRaster& raster, std::int64_t x, std::int64_t y) {
    // Out-of-range texels read as empty, which lets sampling and contour tracing step one texel
    // past each edge without special cases.
    if (x < 0 || y < 0 || x >= std::int64_t(raster.width) || y >= std::int64_t(raster.height))
        return 0.0;
    const std::size_t i = std::size_t(y) * raster.width + std::size_t(x);
    unsigned v = raster.coverage[i];
    if (!raster.color.empty())
        v += raster.color[i * 4 + 3];
    return double(std::min(v, 255u));
}

// Keeps a raster and its scratch charge in one allocation, so the charge is held for as long as
// anyone still uses the raster.
struct RunBlock {
    TextRaster raster;
    std::shared_ptr<SvgTextCharge> charge;
};

// A contour vertex lying on a grid edge. `id` identifies that edge, and `links` holds the indices
// of its two neighbours along the contour.
struct OutlinePoint {
    std::uint64_t id = 0;
    PathPoint at;
    std::uint32_t links[2] = {0, 0};
    std::uint8_t linkCount = 0;
};

} // namespace

// Reads one record at `index`: 16 header values, then the text scalars, then the family scalars.
// On success `index` stands just past the record.
SvgTextGeometry decodeSvgText(std::span<const double> commands, std::size_t& index) {
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (index > commands.size() || commands.size() - index < kHeaderValues)
        refuseText("SVG text header is truncated");
    const double* h = commands.data() + index;
    for (std::size_t i = 0; i < kHeaderValues; ++i)
        if (!std::isfinite(h[i]))
            refuseText("SVG text header is invalid");
    // These ranges also make the later casts to integer types exact. An oblique angle other than 0
    // is accepted only together with font style 2.
    const bool valid = std::fabs(h[0]) <= kCoordinateLimit && std::fabs(h[1]) <= kCoordinateLimit && h[2] > 0.0 &&
                       h[2] <= 4096.0 && within(h[3], 1.0, 1000.0) && whole(h[4], 0.0, 2.0) &&
                       std::fabs(h[5]) <= 1'048'576.0 && within(h[6], 0.0, 1000.0) && std::fabs(h[7]) <= 90.0 &&
                       (h[7] == 0.0 || h[4] == 2.0) && within(h[8], 0.0, 65'536.0) && whole(h[9], 0.0, 2.0) &&
                       whole(h[10], 0.0, 3.0) && within(h[11], 0.0, kCoordinateLimit) &&
                       within(h[12], 0.0, kCoordinateLimit) && within(h[13], 0.0, kCoordinateLimit) &&
                       whole(h[14], 1.0, 16'384.0) && whole(h[15], 1.0, 1024.0);
    if (!valid)
        refuseText("SVG text header is invalid");
    const auto textCount = static_cast<std::size_t>(h[14]);
    const auto familyCount = static_cast<std::size_t>(h[15]);
    // The counts are at most 16,384 and 1,024, so their sum cannot overflow. The check must come
    // before any scalar is read.
    if (commands.size() - index - kHeaderValues < textCount + familyCount)
        refuseText("SVG text strings are truncated");
    const double* scalars = h + kHeaderValues;
    index += kHeaderValues + textCount + familyCount;

    SvgTextGeometry text;
    std::string family;
    for (std::size_t i = 0; i < familyCount; ++i)
        appendTextScalar(family, scalars[textCount + i]);
    text.style.fontFamily = std::move(family);
    for (std::size_t i = 0; i < textCount; ++i)
        appendTextScalar(text.text, scalars[i]);

    text.style.fontSize = h[2];
    text.style.opticalSize = h[8];
    text.style.fontWeight = h[3];
    text.style.lineHeight = h[2];
    text.style.letterSpacing = h[5];
    text.style.fontStretch = h[6];
    text.style.fontStyle = static_cast<std::int32_t>(h[4]);
    text.style.obliqueAngle = h[7];
    text.style.lineHeightNormal = false;
    text.scalarCount = static_cast<std::uint32_t>(textCount);
    text.advance = h[11];
    text.ascent = h[12];
    text.descent = h[13];
    text.x = h[0];
    text.y = h[1];
    // Moves x from the anchor to the start of the run. With x = 200 and an advance of 120, value 1
    // gives 140 and value 2 gives 80.
    if (h[9] == 1.0)
        text.x -= text.advance / 2.0;
    else if (h[9] == 2.0)
        text.x -= text.advance;
    // Moves y down to the alphabetic baseline. With size 16, ascent 15 and descent 5, the shifts
    // are 4 for value 1, 5 for value 2 and 12 for value 3.
    if (h[10] == 1.0)
        text.y += text.style.fontSize / 4.0;
    else if (h[10] == 2.0)
        text.y += (text.ascent - text.descent) / 2.0;
    else if (h[10] == 3.0)
        text.y += 0.8 * text.ascent;
    return text;
}

// ---- Cache ----

std::shared_ptr<const TextRaster> SvgTextRasterCache::find(std::string_view text, const TextRunStyle& style) {
    // A linear search, with a hit moved to the front so that the back of the list is the least
    // recently used entry. The style compared is the scaled one, so the same text at another scale
    // is a separate entry.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key == text && it->style == style) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().raster;
        }
    }
    return nullptr;
}

// Charges the reservation before the provider allocates, then settles it to the real size. A
// raster larger than its reservation is refused, so callers must pass an upper bound.
std::shared_ptr<const TextRaster> SvgTextRasterCache::rasterize(const SvgTextRasterFunction& provider,
                                                                std::string_view text, const TextRunStyle& style,
                                                                std::uint64_t reservation) {
    auto block = std::make_shared<RunBlock>();
    if (charge_)
        block->charge = charge_(reservation);
    block->raster = provider(text, style, kOpaqueWhite);
    if (block->charge) {
        const std::uint64_t actual = rasterCapacity(block->raster);
        if (actual > reservation)
            refuseText("svg-scratch-budget");
        block->charge->settle(actual);
    }
    // Aliasing pointer: it points at the raster but owns the whole block, charge included.
    return std::shared_ptr<const TextRaster>(block, &block->raster);
}

// Evicts from the back until the new entry fits both limits. The loop may end with an empty list,
// so the test after it decides whether the entry fits on its own; if not, it is simply not cached
// and the caller's pointer stays valid.
void SvgTextRasterCache::retain(std::string_view text, const TextRunStyle& style,
                                std::shared_ptr<const TextRaster> raster, std::uint64_t budget) {
    const std::uint64_t cost = rasterCapacity(*raster) + text.size() + style.fontFamily.size() + kEntryOverhead;
    const std::uint64_t limit = budget >= kCacheCapBudget ? kCacheCap : budget / 4;
    while (!entries_.empty() && (total_ + cost > limit || entries_.size() >= kMaxEntries)) {
        total_ -= entries_.back().cost;
        entries_.pop_back();
    }
    if (cost > limit)
        return;
    entries_.push_front(Entry{std::string(text), style.fontFamily, style, std::move(raster), cost});
    total_ += cost;
}

// Evicted rasters that a caller still holds stay alive through their shared pointer, so trimming
// during a paint does not free the raster being drawn.
void SvgTextRasterCache::trim(std::uint64_t limit) {
    while (!entries_.empty() && total_ > limit) {
        total_ -= entries_.back().cost;
        entries_.pop_back();
    }
}

// Cached rasters are valid for one pair of generations; a change of either number drops them all.
void SvgTextRasterCache::setGeneration(std::uint64_t providerGeneration, std::uint64_t measureGeneration) {
    if (providerGeneration == providerGeneration_ && measureGeneration == measureGeneration_)
        return;
    entries_.clear();
    total_ = 0;
    providerGeneration_ = providerGeneration;
    measureGeneration_ = measureGeneration;
}

// ---- Drawing ----

double sample(const TextRaster& raster, double x, double y) {
    // Bilinear blend of the four nearest texels, with texel centres at whole coordinates. At x =
    // -0.5 on a whole row it yields half of column 0, which softens the raster's border.
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const double fx = x - fx0, fy = y - fy0;
    const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
    const double top = (1.0 - fx) * coverageAt(raster, x0, y0) + fx * coverageAt(raster, x0 + 1, y0);
    const double bottom = (1.0 - fx) * coverageAt(raster, x0, y0 + 1) + fx * coverageAt(raster, x0 + 1, y0 + 1);
    return top * (1.0 - fy) + bottom * fy;
}

namespace {

// Works backwards from the target: each pixel centre in the clipped bounding box is mapped into
// the raster and sampled. This handles rotation and skew without leaving holes. The transform must
// be invertible.
void fillText(DecodedImage& target, const TextRaster& raster, const PathTransform& transform, double s, double x0,
              double y0, PathRasterColor color, const PathGradient* gradient, std::uint64_t available) {
    // One texel of padding in user units, since interpolation spreads coverage beyond the raster's
    // edge.
    const double pad = 1.0 / s;
    const PathPoint corners[4] = {
        transform.apply({x0 - pad, y0 - pad}),
        transform.apply({x0 + (raster.width + 1.0) / s, y0 - pad}),
        transform.apply({x0 - pad, y0 + (raster.height + 1.0) / s}),
        transform.apply({x0 + (raster.width + 1.0) / s, y0 + (raster.height + 1.0) / s}),
    };
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const PathPoint& c : corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y))
            refuseText("SVG text ink bounds are invalid");
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    const double left = std::max(std::floor(minX), 0.0), top = std::max(std::floor(minY), 0.0);
    const double right = std::min(std::ceil(maxX), double(target.width));
    const double bottom = std::min(std::ceil(maxY), double(target.height));
    if (!(right > left) || !(bottom > top))
        return;
    const auto bx = static_cast<std::uint32_t>(left), by = static_cast<std::uint32_t>(top);
    const auto bw = static_cast<std::uint32_t>(right - left), bh = static_cast<std::uint32_t>(bottom - top);
    const std::uint64_t boxPixels = std::uint64_t(bw) * bh;
    const std::uint64_t rasterPixels = std::uint64_t(raster.width) * raster.height;
    // The mask takes one byte a pixel, on top of the raster. With 1,000,000 bytes available and a
    // 300 × 100 raster, 760,000 remain, so a 1000 × 800 box is refused.
    if (boxPixels > saturatingLess(available, kBytesPerRasterPixel * rasterPixels))
        refuseText("svg-scratch-budget");

    const double det = transform.a * transform.d - transform.b * transform.c;
    const PathTransform inverse{transform.d / det,
                                -transform.b / det,
                                -transform.c / det,
                                transform.a / det,
                                (transform.c * transform.f - transform.d * transform.e) / det,
                                (transform.b * transform.e - transform.a * transform.f) / det};
    std::vector<std::uint8_t> mask(boxPixels, 0);
    for (std::uint32_t j = 0; j < bh; ++j) {
        for (std::uint32_t i = 0; i < bw; ++i) {
            const PathPoint u = inverse.apply({bx + i + 0.5, by + j + 0.5});
            const double rx = (u.x - x0) * s - 0.5, ry = (u.y - y0) * s - 0.5;
            // Beyond these limits all four texels are empty, so the mask keeps its 0. The finite
            // test has to precede sample, which converts the coordinates to integers.
            if (!std::isfinite(rx) || !std::isfinite(ry) || rx < -1.0 || ry < -1.0 || rx > raster.width ||
                ry > raster.height)
                continue;
            mask[std::size_t(j) * bw + i] = static_cast<std::uint8_t>(std::llround(std::min(sample(raster, rx, ry), 255.0)));
        }
    }
    if (gradient)
        blitPathAlphaMaskGradient(target, mask, bw, bh, bx, by, *gradient, PathCompositeOp::SourceOver, {});
    else
        blitPathAlphaMask(target, mask, bw, bh, bx, by, color, PathCompositeOp::SourceOver, {});
}

// The raster's half-coverage contours, closed polylines in user space.
std::vector<PathPolyline> traceOutline(const TextRaster& raster, double s, double x0, double y0,
                                       std::uint64_t available, bool dashed) {
    const std::int64_t w = raster.width, h = raster.height;
    const std::uint64_t rasterPixels = std::uint64_t(w) * std::uint64_t(h);
    // Bounds the number of contour points by the bytes left once the raster is paid for.
    const std::uint64_t pointLimit = saturatingLess(available, kBytesPerRasterPixel * rasterPixels) / kBytesPerOutlinePoint;
    std::vector<OutlinePoint> points;
    std::unordered_map<std::uint64_t, std::uint32_t> byId;

    auto inside = [](double v) { return v >= kHalfCoverage; };
    // The crossing on the edge from (i, j) to (i + di, j + dj), or -1.
    auto crossing = [&](std::int64_t i, std::int64_t j, bool vertical) -> std::int64_t {
        const double a = coverageAt(raster, i, j);
        const double b = vertical ? coverageAt(raster, i, j + 1) : coverageAt(raster, i + 1, j);
        if (inside(a) == inside(b))
            return -1;
        // Numbers the edges of a grid widened by one texel on each side, so i and j may be -1.
        // With w = 3, the horizontal edge from (0, 0) has p = 6 and id 12, the vertical one id 13.
        // Both cells sharing an edge thus find the same point.
        const std::uint64_t p = std::uint64_t((j + 1) * (w + 2) + (i + 1));
        const std::uint64_t id = 2 * p + (vertical ? 1 : 0);
        auto [it, added] = byId.try_emplace(id, std::uint32_t(points.size()));
        if (added) {
            // Linear position of the threshold between the two texels: coverages 100 and 200 give
            // t = 0.275.
            const double t = (kHalfCoverage - a) / (b - a);
            const double lx = vertical ? double(i) : double(i) + t;
            const double ly = vertical ? double(j) + t : double(j);
            points.push_back({id, {(lx + 0.5) / s + x0, (ly + 0.5) / s + y0}, {0, 0}, 0});
        }
        return it->second;
    };
    auto link = [&](std::int64_t a, std::int64_t b) {
        for (std::int64_t p : {a, b})
            if (points[std::size_t(p)].linkCount >= 2)
                refuseText("SVG text outline is invalid");
        OutlinePoint& pa = points[std::size_t(a)];
        pa.links[pa.linkCount++] = std::uint32_t(b);
        OutlinePoint& pb = points[std::size_t(b)];
        pb.links[pb.linkCount++] = std::uint32_t(a);
    };

    // Marching squares over the cells between texel centres, starting at -1 so that ink touching
    // the border is still closed by empty texels outside.
    for (std::int64_t j = -1; j < h; ++j) {
        for (std::int64_t i = -1; i < w; ++i) {
            std::int64_t found[4];
            int n = 0;
            // The order top, right, bottom, left decides the pairing below. A cell with four
            // crossings, where diagonal corners match, joins top to right and bottom to left.
            for (std::int64_t c : {crossing(i, j, false), crossing(i + 1, j, true), crossing(i, j + 1, false),
                                   crossing(i, j, true)})
                if (c >= 0)
                    found[n++] = c;
            if (n >= 2)
                link(found[0], found[1]);
            if (n >= 4)
                link(found[2], found[3]);
            if (points.size() > pointLimit)
                refuseText("svg-scratch-budget");
            if (dashed && points.size() > kDashedOutlinePoints)
                refuseText("svg-dash-work-budget");
        }
    }

    std::vector<std::uint32_t> order(points.size());
    for (std::uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Starting each contour at its lowest edge id makes the start, and with it the dash phase,
    // independent of the order in which points were found.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return points[a].id < points[b].id; });
    std::vector<bool> visited(points.size(), false);
    std::vector<PathPolyline> contours;
    for (std::uint32_t start : order) {
        if (visited[start])
            continue;
        PathPolyline contour;
        contour.closed = true;
        std::uint32_t at = start;
        while (true) {
            const OutlinePoint& p = points[at];
            if (p.linkCount != 2)
                refuseText("SVG text outline is open");
            contour.points.push_back(p.at);
            visited[at] = true;
            // Follows unvisited links until both neighbours are done, which means the walk is back
            // at its start. The first point is not repeated, as the polyline is marked closed.
            if (!visited[p.links[0]])
                at = p.links[0];
            else if (!visited[p.links[1]])
                at = p.links[1];
            else
                break;
        }
        contours.push_back(std::move(contour));
    }
    return contours;
}

} // namespace

void paintSvgText(DecodedImage& target, const SvgTextGeometry& text, const PathTransform& transform,
                  const SvgTextRasterFunction& textRaster, PathRasterColor color, const PathGradient* gradient,
                  const PathStrokeStyle* stroke, std::uint64_t scratchBudget, SvgTextRasterCache* cache) {
    if (!textRaster)
        refuseText("SVG text raster provider is unavailable");
    // Raster texels per user unit. It does not drop below 1, so shrunken text is rasterised at its
    // user size and reduced when drawn.
    const double s = std::max(pathTransformMaxScale(transform), 1.0);
    const double det = transform.a * transform.d - transform.b * transform.c;
    if (!std::isfinite(s) || !std::isfinite(det))
        refuseText("SVG text transform is invalid");
    // A collapsed transform covers no area and draws nothing. Returning here also protects the
    // division by the determinant in fillText.
    if (det == 0.0)
        return;

    const double size = text.style.fontSize;
    // Generous size estimate, made before the provider allocates anything. With size 16, 5
    // scalars, no spacing, advance 40, ascent 12, descent 4 and s = 2, it is 448 × 160 = 71,680
    // pixels, a reservation of 573,440 bytes.
    const double estimatedWidth =
        std::ceil((std::max((2.0 * size + std::fabs(text.style.letterSpacing)) * text.scalarCount, text.advance) +
                   4.0 * size) *
                  s);
    const double estimatedHeight = std::ceil((text.ascent + text.descent + 4.0 * size) * s);
    const double estimatedPixels = estimatedWidth * estimatedHeight;
    // Written as a negated comparison so that a NaN estimate is refused too. Passing it also
    // guarantees that the estimate fits the integer cast below.
    if (s * size > 4096.0 || !(estimatedPixels <= double(scratchBudget / 8)))
        refuseText("svg-scratch-budget");

    TextRunStyle style = text.style;
    style.fontSize *= s;
    style.lineHeight *= s;
    style.letterSpacing *= s;

    std::shared_ptr<const TextRaster> raster;
    bool fresh = false;
    if (cache) {
        raster = cache->find(text.text, style);
        if (!raster) {
            raster = cache->rasterize(textRaster, text.text, style,
                                      kBytesPerRasterPixel * static_cast<std::uint64_t>(estimatedPixels));
            fresh = true;
        }
    } else {
        raster = std::make_shared<const TextRaster>(textRaster(text.text, style, kOpaqueWhite));
    }

    const std::uint64_t pixels = std::uint64_t(raster->width) * raster->height;
    if (pixels > scratchBudget / 8)
        refuseText("svg-scratch-budget");
    // coverageAt indexes both buffers from width and height alone, so their sizes must match
    // exactly before any drawing.
    if (raster->coverage.size() != pixels || (!raster->color.empty() && raster->color.size() != 4 * pixels) ||
        !std::isfinite(raster->originX) || !std::isfinite(raster->originY) ||
        std::fabs(raster->originX) > kCoordinateLimit || std::fabs(raster->originY) > kCoordinateLimit)
        refuseText("SVG text raster provider returned an invalid mask");
    if (pixels == 0)
        refuseText("SVG text raster provider returned an empty mask");

    std::uint64_t available = scratchBudget;
    if (cache) {
        // With a budget of 16,777,216 and a 512 × 512 raster, 14,680,064 bytes are left and the
        // cache may keep 3,670,016. The raster's own share is not taken from `available`, because
        // fillText and traceOutline subtract it themselves.
        const std::uint64_t left = saturatingLess(scratchBudget, kBytesPerRasterPixel * pixels);
        cache->trim(left / 4);
        if (fresh)
            cache->retain(text.text, style, raster, left);
        available = saturatingLess(scratchBudget, cache->totalCost());
    }

    // The raster's origin is in texels, so it is divided by s to place the top left corner in user
    // space.
    double x0 = text.x - raster->originX / s;
    double y0 = text.y - raster->originY / s;
    // A raster drawn one texel a device pixel lands on whole pixels, as glyphs drawn in place do,
    // instead of being resampled a fraction of a pixel off.
    if (transform.b == 0.0 && transform.c == 0.0 && transform.a == s && transform.d == s) {
        // The correction is found in device pixels and converted back to user units: at 10.3 with
        // s = 2, x0 moves by -0.15 and the raster lands on 10.
        const PathPoint at = transform.apply({x0, y0});
        x0 += (std::round(at.x) - at.x) / s;
        y0 += (std::round(at.y) - at.y) / s;
    }
    if (!stroke) {
        fillText(target, *raster, transform, s, x0, y0, color, gradient, available);
        return;
    }
    // A pattern made only of zeros counts as undashed and so escapes the tighter point limit.
    const bool dashed = std::any_of(stroke->dashPattern.begin(), stroke->dashPattern.end(), [](double d) { return d > 0.0; });
    const std::vector<PathPolyline> contours = traceOutline(*raster, s, x0, y0, available, dashed);
    // Stroking happens in user space and the result is transformed afterwards, so a skewed or
    // unevenly scaled transform distorts the stroke width as well.
    const std::vector<PathPolyline> outline = strokePathOutline(contours, *stroke, 0.25 / s, true);
    const std::vector<PathPolyline> device = transformPathPolylines(outline, transform);
    if (gradient)
        fillPathGradient(target, device, PathFillRule::NonZero, *gradient, PathCompositeOp::SourceOver, {});
    else
        fillPath(target, device, PathFillRule::NonZero, color, PathCompositeOp::SourceOver, {});
}

} // namespace tovarin::dom_core::detail
