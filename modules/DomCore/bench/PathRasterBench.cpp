// Throughput of the path rasteriser beside cairo on the same work: fills and strokes of a 1,000-segment
// path, 10,000 small rectangles, 1024 × 1024 gradient fills, the blur of a 512 × 512 shadow, 5,000
// 32 × 32 sprites drawn on a 1280 × 720 canvas as a sprite engine sends them (translated, and rotated,
// scaled and translucent as a bunnymark's), and 1,000 glyph-run
// masks (canvas fillText's last step) painted in a colour on a 1920 × 1080 canvas, whole and cut
// into the glyph-wide pieces canvas text paints one at a time.
// Geometry moves by a small fraction each iteration so that no coverage cache replays it.

#include "tovarin/dom_core/PathRaster.h"
#include "PathRaster/PathRasterTestHooks.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tovarin::dom_core::detail;

// Fills all four bytes of each pixel with `value`, alpha included, so 255 gives opaque white and 0
// gives clear black. Rows are packed without padding, which the sprite painters rely on when they
// index (y * width + x) * 4. Widening `w` first keeps the byte count out of 32-bit arithmetic.
DecodedImage raster(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    DecodedImage r;
    r.width = w;
    r.height = h;
    r.pixels.assign(std::size_t(w) * h * 4, std::byte{value});
    return r;
}

// A closed 1,000-segment star-like polygon inside a 512 × 512 area.
std::vector<PathPoint> thousandSegments(double shift) {
    std::vector<PathPoint> pts;
    // Stops one step short of the full turn: the 1,000 points give 999 lines, and the caller's
    // closing segment is the thousandth.
    for (int i = 0; i < 1000; ++i) {
        const double a = i * 6.283185307179586 / 1000.0;
        // The two waves add at most 110 to 150, so the radius stays between 40 and 260. It remains
        // positive while the angle only grows, so the outline goes once round the centre without
        // crossing itself.
        const double r = 150 + 90 * std::sin(a * 23) + 20 * std::cos(a * 7);
        // The shift is added to x alone, which is enough to make each iteration's geometry differ.
        pts.push_back({256 + shift + r * std::cos(a), 256 + r * std::sin(a)});
    }
    return pts;
}

// Scope guard for the rasteriser's threading switch: the constructor sets it and keeps the value
// the setter returned, and the destructor puts that back. Declare it as a named local, because an
// unnamed temporary would restore the setting at the end of its own statement.
struct Threading {
    bool previous;
    explicit Threading(bool on) : previous(setPathRasterThreadingEnabledForTesting(on)) {}
    ~Threading() { setPathRasterThreadingEnabledForTesting(previous); }
};

// Building the path, flattening it and filling it are all inside the timed loop. The raster is not
// cleared between iterations, so each translucent fill blends over the earlier ones.
void ourFill1000(benchmark::State& state) {
    DecodedImage r = raster(512, 512, 255);
    double shift = 0;
    for (auto _ : state) {
        PathBuilder b;
        // The shift grows before it is used, so the first iteration draws at 0.001 and no two
        // iterations share a position.
        const auto pts = thousandSegments(shift += 0.001);
        b.moveTo(pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i)
            b.lineTo(pts[i].x, pts[i].y);
        b.closePath();
        fillPath(r, b.flatten({}, 0.25), PathFillRule::NonZero, {200, 30, 40, 200},
                 PathCompositeOp::SourceOver, {});
    }
    // kIsRate makes the library divide the total by the measured time, so the counter reads as
    // paths per second.
    state.counters["paths/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The cairo side of the 1,000-segment fill: the same points, colour and alpha, with the path
// rebuilt in each iteration as ours is.
void cairoFill1000(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    cairo_t* cr = cairo_create(s);
    double shift = 0;
    for (auto _ : state) {
        const auto pts = thousandSegments(shift += 0.001);
        cairo_move_to(cr, pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i)
            cairo_line_to(cr, pts[i].x, pts[i].y);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 200 / 255.0, 30 / 255.0, 40 / 255.0, 200 / 255.0);
        // cairo_fill also clears the current path, so the next iteration starts from an empty one.
        // With a call that preserves the path, the polygons would pile up from iteration to
        // iteration.
        cairo_fill(cr);
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.counters["paths/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Stroking takes two steps here: the flattened path is turned into the outline of its 3-pixel
// line, and that outline is then filled like any other shape. Both steps are timed.
void ourStroke1000(benchmark::State& state) {
    DecodedImage r = raster(512, 512, 255);
    double shift = 0;
    PathStrokeStyle style;
    style.lineWidth = 3;
    style.lineJoin = PathLineJoin::Round;
    style.lineCap = PathLineCap::Round;
    for (auto _ : state) {
        PathBuilder b;
        const auto pts = thousandSegments(shift += 0.001);
        b.moveTo(pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i)
            b.lineTo(pts[i].x, pts[i].y);
        b.closePath();
        const auto outline = strokePathOutline(b.flatten({}, 0.25), style, 0.25, false);
        // The non-zero rule keeps ink where the stroke's outline overlaps itself in the same
        // direction, as it can around joins; an even-odd fill would cut holes there.
        fillPath(r, outline, PathFillRule::NonZero, {20, 30, 140, 255}, PathCompositeOp::SourceOver, {});
    }
    state.counters["paths/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void cairoStroke1000(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    cairo_t* cr = cairo_create(s);
    // Line width, join and cap belong to the context and survive cairo_stroke, so they are set
    // once outside the timed loop. Only the path is consumed by each stroke.
    cairo_set_line_width(cr, 3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    double shift = 0;
    for (auto _ : state) {
        const auto pts = thousandSegments(shift += 0.001);
        cairo_move_to(cr, pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i)
            cairo_line_to(cr, pts[i].x, pts[i].y);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 20 / 255.0, 30 / 255.0, 140 / 255.0, 1);
        cairo_stroke(cr);
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.counters["paths/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// 10,000 rectangles of 6.5 × 4.25 pixels at fractional positions, one fill each.
void ourRects(benchmark::State& state) {
    DecodedImage r = raster(1024, 1024, 255);
    double shift = 0;
    for (auto _ : state) {
        shift += 0.001;
        for (int i = 0; i < 10000; ++i) {
            // Lays the rectangles on a 100 × 100 grid with a 10-pixel pitch: i = 257 is column 57
            // of row 2, so x = 570.3 plus the shift and y = 20.6. At 6.5 × 4.25 pixels, neighbours
            // do not touch.
            const double x = (i % 100) * 10.0 + 0.3 + shift, y = (i / 100) * 10.0 + 0.6;
            // The polyline is built directly, without PathBuilder or flattening, but its
            // allocations still fall inside the timed loop, once for each rectangle.
            const std::vector<PathPolyline> rect{
                PathPolyline{{{x, y}, {x + 6.5, y}, {x + 6.5, y + 4.25}, {x, y + 4.25}}, true}};
            // The narrowing cast keeps i modulo 256, so red cycles through the byte range;
            // cairoRects writes the same thing as i % 256.
            fillPath(r, rect, PathFillRule::NonZero, {std::uint8_t(i), 80, 160, 230},
                     PathCompositeOp::SourceOver, {});
        }
    }
    // One iteration draws 10,000 rectangles, so the iteration count is multiplied by that to give
    // a rate for single rectangles.
    state.counters["rects/s"] =
        benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
}

void cairoRects(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 1024);
    cairo_t* cr = cairo_create(s);
    double shift = 0;
    for (auto _ : state) {
        shift += 0.001;
        for (int i = 0; i < 10000; ++i) {
            const double x = (i % 100) * 10.0 + 0.3 + shift, y = (i / 100) * 10.0 + 0.6;
            cairo_rectangle(cr, x, y, 6.5, 4.25);
            // Colours go in as fractions of 255 so that they match the byte colours of ourRects.
            cairo_set_source_rgba(cr, (i % 256) / 255.0, 80 / 255.0, 160 / 255.0, 230 / 255.0);
            cairo_fill(cr);
        }
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.counters["rects/s"] =
        benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
}

// Builds the gradient that cairoGradient repeats with literal numbers, so a change to the geometry
// or stops here must be made there too.
PathGradient benchGradient(bool radial) {
    PathGradient g;
    g.kind = radial ? PathGradientKind::Radial : PathGradientKind::Linear;
    if (radial) {
        // The circles share a centre, so this is a plain ring gradient. The corners lie about 724
        // pixels from the centre, beyond the outer radius of 700, so they also exercise the area
        // past the last stop.
        g.x0 = g.x1 = 512, g.y0 = g.y1 = 512, g.r0 = 10, g.r1 = 700;
    } else {
        // The axis is slanted, so the colour changes along rows as well as down columns.
        g.x0 = 0, g.y0 = 0, g.x1 = 1024, g.y1 = 700;
    }
    // The middle stop has an alpha of 200, so the fill has to blend with what lies beneath instead
    // of simply overwriting it.
    g.stops = {{0, {255, 0, 0, 255}}, {0.5, {0, 255, 0, 200}}, {1, {0, 0, 255, 255}}};
    return g;
}

// range(0) chooses radial (1) or linear (0) and range(1) turns threading on or off; the guard
// restores the earlier setting when the benchmark returns.
void ourGradient(benchmark::State& state) {
    const bool radial = state.range(0) != 0;
    const Threading threading(state.range(1) != 0);
    DecodedImage r = raster(1024, 1024, 255);
    const PathGradient g = benchGradient(radial);
    // The square follows the raster's pixel edges exactly, so no pixel is partly covered and the
    // time goes into computing and blending the gradient.
    const std::vector<PathPolyline> area{PathPolyline{{{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}}, true}};
    for (auto _ : state)
        fillPathGradient(r, area, PathFillRule::NonZero, g, PathCompositeOp::SourceOver, {});
    state.counters["fills/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void cairoGradient(benchmark::State& state) {
    const bool radial = state.range(0) != 0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 1024);
    cairo_t* cr = cairo_create(s);
    // Paints the surface white first, because a new cairo image surface is transparent while our
    // raster starts out opaque white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_pattern_t* p = radial ? cairo_pattern_create_radial(512, 512, 10, 512, 512, 700)
                                : cairo_pattern_create_linear(0, 0, 1024, 700);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(p, 0.5, 0, 1, 0, 200 / 255.0);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
    for (auto _ : state) {
        cairo_rectangle(cr, 0, 0, 1024, 1024);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_surface_flush(s);
    }
    // The context holds its own reference to the pattern it last used as source, so dropping ours
    // before the context goes is allowed.
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.counters["fills/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A black vignette over the whole raster: the black radial painter.
void ourBlackVignette(benchmark::State& state) {
    // Threading is off, so the figure is for a single thread whatever setting was in force before.
    const Threading threading(false);
    DecodedImage r = raster(1024, 1024, 255);
    PathGradient g;
    g.kind = PathGradientKind::Radial;
    // The centres differ by about 14 pixels, so this is not a concentric gradient, yet the start
    // circle lies well inside the end one. The farthest corner is about 724 pixels from the end
    // centre, within its radius of 800.
    g.x0 = 500, g.y0 = 520, g.r0 = 60, g.x1 = 512, g.y1 = 512, g.r1 = 800;
    g.stops = {{0, {0, 0, 0, 0}}, {0.6, {0, 0, 0, 90}}, {1, {0, 0, 0, 255}}};
    const std::vector<PathPolyline> area{PathPolyline{{{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}}, true}};
    for (auto _ : state) {
        // Each fill darkens the raster, and repeated fills would drive it towards black. Refilling
        // it while the clock is stopped gives every iteration the same white ground without
        // counting the refill.
        state.PauseTiming();
        std::fill(r.pixels.begin(), r.pixels.end(), std::byte{255});
        state.ResumeTiming();
        fillPathGradient(r, area, PathFillRule::NonZero, g, PathCompositeOp::SourceOver, {});
    }
    state.counters["fills/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The shadow of a 512 × 512 shape with blur 20: coverage, three box passes and compositing. The offset
// changes by a fraction each iteration so the shadow cache never replays it. cairo has no blur; its column
// shows a plain fill of the same window for scale.
void ourShadowBlur(benchmark::State& state) {
    // The canvas leaves room round the shape: with the offset of about 8, the unblurred shadow
    // spans roughly 48 to 560 of the 700 pixels.
    DecodedImage r = raster(700, 700, 255);
    double shift = 0;
    for (auto _ : state) {
        const std::vector<PathPolyline> shape{
            PathPolyline{{{40, 40}, {552, 40}, {552, 552}, {40, 552}}, true}};
        // Only the horizontal offset changes, from 8.0001 upwards in steps of 0.0001: enough to
        // differ each time, but too little to change the amount of work noticeably.
        fillPathShadow(r, shape, PathFillRule::NonZero, {0, 0, 0, 160}, 20, {}, PathCompositeOp::SourceOver,
                       nullptr, 8 + (shift += 0.0001), 8);
    }
    state.counters["shadows/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void cairoShadowWindowFill(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 700, 700);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state) {
        // The shape's corner at 40 plus the shadow offset of 8 gives 48; the extra half pixel
        // leaves the edges partly covered.
        cairo_rectangle(cr, 48.5, 48.5, 512, 512);
        cairo_set_source_rgba(cr, 0, 0, 0, 160 / 255.0);
        cairo_fill(cr);
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.counters["fills/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A bunny-like sprite: an opaque body, a translucent rim, clear corners.
DecodedImage spriteImage() {
    DecodedImage img = raster(32, 32, 0);
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * 32 + x) * 4;
            // 15.5 is the midpoint of the indices 0 to 31, so the disc is centred evenly on the
            // sprite.
            const double r = std::hypot(double(x) - 15.5, double(y) - 15.5);
            // The largest index gives 31 * 8 = 248, which still fits a byte. Colour is written
            // even where alpha is 0 and is not premultiplied; cairoSurface does that
            // multiplication for cairo's copy.
            p[0] = std::uint8_t(x * 8), p[1] = std::uint8_t(y * 8), p[2] = 200;
            // Three bands by distance: below 13 opaque, from 13 to below 15 half transparent,
            // beyond that clear. A corner pixel is about 21.9 from the centre and so gets 0.
            p[3] = r < 13 ? 255 : r < 15 ? 128 : 0;
        }
    return img;
}

// 5,000 sprites per frame through the transformed draw a canvas drawImage with a translation sends;
// range(0) = 0 places them at whole pixels, 1 at fractional offsets; range(1) caps the blit's vector
// kernels (0 none, 2 the best the CPU has).
// Where the i-th of a frame's translated sprites goes.
struct SpritePlace {
    double x, y;
};

// One sprite's draw: where, and at what opacity.
struct SpriteDraw {
    PathTransform transform;
    double opacity = 1.0;
};

// 5,000 sprites a frame, the i-th drawn as `draw(i, frame)` says, bilinear, on a 1280 × 720 canvas.
template <class Draw> void ourSpriteFrames(benchmark::State& state, const DecodedImage& sprite, Draw draw) {
    // The canvas is set up once and not cleared between frames, so sprites blend over those of
    // earlier frames.
    DecodedImage r = raster(1280, 720, 255);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 5000; ++i) {
            // The callback runs inside the timed loop, so whatever it computes for the placement
            // counts towards the frame time.
            const SpriteDraw d = draw(i, frame);
            blitPathRasterAffine(r, sprite, d.transform, 0, 0, sprite.width, sprite.height, PathSampleFilter::Bilinear,
                                 d.opacity, {}, PathCompositeOp::SourceOver);
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same for sprites translated only.
template <class Place>
void ourTranslatedSprites(benchmark::State& state, const DecodedImage& sprite, Place place) {
    // `place` is captured by reference, which holds because ourSpriteFrames finishes with the
    // lambda before this function returns.
    ourSpriteFrames(state, sprite, [&place](int i, int frame) {
        const SpritePlace at = place(i, frame);
        // The linear part is the identity, so only the last two entries move the sprite; opacity
        // is left at its default of 1.
        return SpriteDraw{PathTransform{1, 0, 0, 1, at.x, at.y}};
    });
}

// The same drawn by cairo, which then destroys `sprite`.
template <class Place> void cairoTranslatedSprites(benchmark::State& state, cairo_surface_t* sprite, Place place) {
    // Takes over the caller's reference to `sprite`, so a caller can pass a freshly made surface
    // and must not use or destroy it afterwards.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 5000; ++i) {
            const SpritePlace at = place(i, frame);
            cairo_set_source_surface(cr, sprite, at.x, at.y);
            // cairo_set_source_surface makes a new pattern with the default filter each time, so
            // the bilinear filter has to be set again after every call.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_paint(cr);
        }
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(sprite);
    cairo_surface_destroy(s);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The sprites of ourSprites: range(0) = 0 at whole pixels, 1 at fractional offsets.
auto spritePlaces(const benchmark::State& state) {
    // The lambda copies this fraction, because it is returned and outlives the function's locals.
    const double fraction = state.range(0) == 0 ? 0.0 : 0.37;
    return [fraction](int i, int frame) {
        // The remainders spread sprites from -20 to 1269 across and -20 to 709 down, so some hang
        // over the canvas edges and need clipping. For i = 1 and frame = 1 the whole-pixel place
        // is (100 - 20, 54 - 20) = (80, 34).
        return SpritePlace{double((i * 97 + frame * 3) % 1290) - 20 + fraction,
                           double((i * 53 + frame) % 730) - 20 + fraction};
    };
}

void ourSprites(benchmark::State& state) {
    // The setter returns the level it replaces, which is put back after the run so that later
    // benchmarks are not held to this cap. Threading is left as it stands, unlike in the coin and
    // star benchmarks.
    const int previousLevel = setPathRasterBlitSimdLevelForTesting(int(state.range(1)));
    ourTranslatedSprites(state, spriteImage(), spritePlaces(state));
    setPathRasterBlitSimdLevelForTesting(previousLevel);
}

// An image as a cairo surface (premultiplied, in cairo's word order).
cairo_surface_t* cairoSurface(const DecodedImage& img) {
    const int w = int(img.width), h = int(img.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* out = cairo_image_surface_get_data(surface);
    // cairo chooses the row length in bytes and may pad it, so rows are addressed by this stride
    // rather than by the width.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(img.pixels.data()) + (y * w + x) * 4;
            const std::uint32_t a = p[3];
            // ARGB32 is a 32-bit word with alpha in the top byte, then red, green and blue, each
            // colour already multiplied by alpha. A blue of 200 at alpha 128 becomes 200 * 128 /
            // 255 = 100, rounded down.
            const std::uint32_t v = a << 24 | (p[0] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[2] * a / 255);
            // Copying the whole word stores it in the machine's own byte order, as the format
            // requires, without writing through a cast pointer.
            std::memcpy(out + y * stride + x * 4, &v, 4);
        }
    // cairo must be told that the pixels were changed behind its back, or it could go on using
    // stale contents. The returned surface belongs to the caller.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The benchmarks' sprite as a cairo surface.
cairo_surface_t* cairoSprite() {
    return cairoSurface(spriteImage());
}

void cairoSprites(benchmark::State& state) {
    cairoTranslatedSprites(state, cairoSprite(), spritePlaces(state));
}

// A game's coin: a shaded gold disc whose antialiased rim fades out over its outer three pixels, so a
// bilinear draw at a fractional offset filters translucent taps along the whole ring.
DecodedImage coinImage() {
    DecodedImage img = raster(24, 24, 0);
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 24; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * 24 + x) * 4;
            const double r = std::hypot(double(x) - 11.5, double(y) - 11.5);
            // Brightness falls along the diagonal from 1 at the top left to 0.65 at the bottom
            // right, where x + y reaches 46.
            const double shade = 1.0 - 0.35 * (double(x) + double(y)) / 46.0;
            p[0] = std::uint8_t(250 * shade), p[1] = std::uint8_t(190 * shade), p[2] = std::uint8_t(40 * shade);
            // Alpha is full up to a radius of 9 and reaches zero at 12. At 10.5 the ratio is 0.5,
            // so 127.5 rounds to 128. The clamp keeps the centre and the corners within the byte
            // range.
            p[3] = std::uint8_t(std::lround(255.0 * std::clamp((12.0 - r) / 3.0, 0.0, 1.0)));
        }
    return img;
}

// A platformer's field of coins: 5,000 of them translated to fractional offsets, bilinear, one thread.
SpritePlace coinPlace(int i, int frame) {
    // The remainder gives a whole-pixel place and fmod adds a fraction that varies with both coin
    // and frame, so many subpixel phases are covered. For i = 1 and frame = 1, x is 80 + 0.383 and
    // y is 34 + 0.739.
    return {double((i * 97 + frame * 3) % 1290) - 20 + std::fmod(i * 0.37 + frame * 0.013, 1.0),
            double((i * 53 + frame) % 730) - 20 + std::fmod(i * 0.71 + frame * 0.029, 1.0)};
}

// range(0) caps the blit's vector kernels (2 AVX2, 3 AVX-512 where the CPU has it).
void ourCoins(benchmark::State& state) {
    // Held until the function returns, so the whole run stays on one thread.
    const Threading single(false);
    const int previousLevel = setPathRasterBlitSimdLevelForTesting(int(state.range(0)));
    ourTranslatedSprites(state, coinImage(), coinPlace);
    setPathRasterBlitSimdLevelForTesting(previousLevel);
}

void cairoCoins(benchmark::State& state) {
    // The new surface is handed over here and destroyed by cairoTranslatedSprites.
    cairoTranslatedSprites(state, cairoSurface(coinImage()), coinPlace);
}

// An arcade scene's pulsing stars: 5,000 of the sprites scaled by 0.5 to 1.5 along the axes at
// fractional offsets, a seventh at an opacity of 0.5 to 1, bilinear, on a 1280 × 720 canvas; range(0)
// caps the vector kernels as for the coins.
void ourScaledSprites(benchmark::State& state) {
    const Threading single(false);
    const int previousLevel = setPathRasterBlitSimdLevelForTesting(int(state.range(0)));
    ourSpriteFrames(state, spriteImage(), [](int i, int frame) {
        // The sine keeps the scale between 0.5 and 1.5, so the 32-pixel sprite is drawn at 16 to
        // 48 pixels and changes a little each frame.
        const double scale = 1.0 + 0.5 * std::sin(i * 0.618 + frame * 0.05);
        const double x = double((i * 97 + frame * 3) % 1290) - 20 + std::fmod(i * 0.37, 1.0);
        const double y = double((i * 53 + frame) % 730) - 20 + std::fmod(i * 0.71, 1.0);
        // Every seventh star is faded by a value in [0.5, 1): i = 0 gives 0.5 and i = 7 gives
        // about 0.95. The others are drawn at full opacity.
        const double opacity = i % 7 == 0 ? 0.5 + std::fmod(i * 0.7071, 0.5) : 1.0;
        return SpriteDraw{PathTransform{scale, 0, 0, scale, x, y}, opacity};
    });
    setPathRasterBlitSimdLevelForTesting(previousLevel);
}

// A bunnymark's frame: 5,000 of the bunny-like sprites spun by up to half a radian, scaled by 0.5 to
// 1 about their bottom middle and drawn at an opacity of 0.5 to 1, bilinear, on a 1280 × 720 canvas.
struct SpunSprite {
    // The first six are the affine matrix in the order that PathTransform and cairo_matrix_init
    // are both given here: a sprite point (px, py) lands at (a * px + c * py + e, b * px + d * py
    // + f).
    double a, b, c, d, e, f, opacity;
};

SpunSprite spunSprite(int i, int frame) {
    // The start angle lies between -0.5 and 0.5 radians and differs by sprite; each frame then
    // turns every sprite by another 0.01.
    const double angle = std::fmod(i * 0.618, 1.0) - 0.5 + frame * 0.01;
    const double scale = 0.5 + std::fmod(i * 0.382, 0.5);
    const double cs = std::cos(angle) * scale, sn = std::sin(angle) * scale;
    const double x = double((i * 97 + frame * 3) % 1290) - 5, y = double((i * 53 + frame) % 730) + 0.5;
    // The translation is chosen so that the sprite's point (16, 32), its bottom middle, lands
    // exactly on (x, y) after rotation and scaling: the bracketed terms are that point's
    // transformed position, subtracted in advance.
    return {cs, sn, -sn, cs, x - (cs * 16 - sn * 32), y - (sn * 16 + cs * 32), 0.5 + std::fmod(i * 0.7071, 0.5)};
}

// Shares spunSprite with the cairo version, so both draw the same matrices and opacities. The
// vector level is not capped here; only threading is switched off.
void ourSpunSprites(benchmark::State& state) {
    const Threading single(false);
    ourSpriteFrames(state, spriteImage(), [](int i, int frame) {
        const SpunSprite s = spunSprite(i, frame);
        return SpriteDraw{PathTransform{s.a, s.b, s.c, s.d, s.e, s.f}, s.opacity};
    });
}

void cairoSpunSprites(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
    cairo_surface_t* sprite = cairoSprite();
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 5000; ++i) {
            const SpunSprite p = spunSprite(i, frame);
            cairo_matrix_t m;
            cairo_matrix_init(&m, p.a, p.b, p.c, p.d, p.e, p.f);
            // The transform and the clip both accumulate on the context, so each sprite is wrapped
            // in a save and a restore; without them, every sprite would inherit the matrices and
            // clips of those before it.
            cairo_save(cr);
            cairo_transform(cr, &m);
            // Set after the transform, because cairo fixes a source to the coordinate system in
            // force at this call.
            cairo_set_source_surface(cr, sprite, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            // cairo applies a constant opacity through a paint, which has no shape of its own, so
            // the sprite's 32 × 32 square is set as the clip first. The clip turns and scales with
            // the sprite.
            cairo_rectangle(cr, 0, 0, 32, 32);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, p.opacity);
            cairo_restore(cr);
        }
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(sprite);
    cairo_surface_destroy(s);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A game's additive sparks: 600 of a 16 × 16 glow (opaque core, fading rim) scaled by 0.2 to 1.2 at
// fractional offsets and faded by their age, drawn 'lighter', bilinear, on an opaque 960 × 540
// canvas; range(0) caps the blit's vector kernels (0 none, 2 AVX2).
DecodedImage sparkImage() {
    DecodedImage img = raster(16, 16, 0);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * 16 + x) * 4;
            // Distance from the centre as a fraction of the 8-pixel radius, so 1 marks the edge of
            // the glow.
            const double r = std::hypot(double(x) - 7.5, double(y) - 7.5) / 8.0;
            // Corner pixels reach about 1.33; without the cap, blue and alpha would go negative
            // before the cast to a byte.
            const double edge = std::min(r, 1.0);
            p[0] = 255;
            // Green falls from 240 to 60 towards the edge while blue and alpha fall to 0, so the
            // glow turns from pale yellow to red as it fades.
            p[1] = std::uint8_t(240 - 180 * edge);
            p[2] = std::uint8_t(200 * (1 - edge));
            p[3] = std::uint8_t(255 * (1 - edge));
        }
    return img;
}

// `x` and `y` are the top left corner of the drawn square and `size` is its side, all in canvas
// pixels.
struct Spark {
    double x, y, size, opacity;
};

Spark sparkAt(int i, int frame) {
    // Age as a fraction from 0 to below 1. The i term spreads the sparks over the cycle, and the
    // frame term advances each by 0.016, so a spark starts again after about 62 frames.
    const double life = std::fmod(i * 0.618 + frame * 0.016, 1.0);
    const double angle = i * 2.399, speed = 30 + (i * 37) % 120;
    // The sparks are shared among three sources at x = 240, 480 and 720, and fly outwards in a
    // straight line by up to `speed` pixels, which is 30 to 149.
    const double cx = 240.0 * (1 + i % 3) + std::cos(angle) * speed * life;
    const double cy = 270.0 + std::sin(angle) * speed * life;
    // Shrinks from 19.2 pixels at birth towards 3.2 at the end. At an age of 0.5 the side is 11.2
    // and the opacity 0.5.
    const double size = 16 * (1.2 - life);
    return {cx - size / 2, cy - size / 2, size, 1 - life};
}

void ourSparks(benchmark::State& state) {
    const Threading single(false);
    const int previousLevel = setPathRasterBlitSimdLevelForTesting(int(state.range(0)));
    const DecodedImage spark = sparkImage();
    DecodedImage r = raster(960, 540, 255);
    // Steps by whole pixels and writes only the three colour bytes, leaving alpha at the 255 that
    // raster() set.
    for (std::size_t i = 0; i < r.pixels.size(); i += 4)
        r.pixels[i] = r.pixels[i + 1] = r.pixels[i + 2] = std::byte{24}; // a dark opaque ground
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 600; ++i) {
            const Spark s = sparkAt(i, frame);
            // Stretches the whole 16 × 16 image over a square of side `size`. The canvas is not
            // reset between frames, so the light keeps adding up during a run.
            blitPathRasterRectangle(r, spark, s.x, s.y, s.size, s.size, 0, 0, 16, 16,
                                    PathSampleFilter::Bilinear, s.opacity, {}, PathCompositeOp::Lighter);
        }
    }
    setPathRasterBlitSimdLevelForTesting(previousLevel);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void cairoSparks(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 960, 540);
    cairo_surface_t* spark = cairoSurface(sparkImage());
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 24 / 255.0, 24 / 255.0, 24 / 255.0);
    cairo_paint(cr);
    // Set after the dark ground has been painted, and outside the save and restore pairs, so it
    // holds for every spark of the run.
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 600; ++i) {
            const Spark p = sparkAt(i, frame);
            cairo_save(cr);
            cairo_translate(cr, p.x, p.y);
            // Translating before scaling keeps p.x and p.y in canvas pixels; the scale then maps
            // the image's 16 units to the spark's size.
            cairo_scale(cr, p.size / 16, p.size / 16);
            cairo_set_source_surface(cr, spark, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_rectangle(cr, 0, 0, 16, 16);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, p.opacity);
            cairo_restore(cr);
        }
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(spark);
    cairo_surface_destroy(s);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Score lines as canvas text draws them: cairo's A8 glyph coverage of twenty-character lines at
// 20 px (the same masks both sides paint).
struct TextMask {
    // One byte per pixel in packed rows of `width`, so pixel (x, y) is at y * width + x.
    std::vector<std::uint8_t> coverage;
    std::uint32_t width = 0, height = 0;
};

std::vector<TextMask> scoreMasks() {
    std::vector<TextMask> masks;
    for (int i = 0; i < 16; ++i) {
        // The number runs from 100000 to 100555, so it keeps six digits and all sixteen lines have
        // the same number of characters.
        const std::string line = "Score: " + std::to_string(100000 + i * 37) + " lives 3";
        const int w = 220, h = 26;
        // An A8 surface stores only alpha, so text drawn with cairo's default opaque black source
        // leaves exactly its antialiased coverage.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cairo_t* cr = cairo_create(s);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 20);
        // The starting x cycles through 1.25, 1.5, 1.75 and 2.0, which gives the lines different
        // subpixel phases.
        cairo_move_to(cr, 1.25 + 0.25 * (i % 4), 20);
        cairo_show_text(cr, line.c_str());
        cairo_destroy(cr);
        cairo_surface_flush(s);
        TextMask m;
        m.width = w;
        m.height = h;
        const int stride = cairo_image_surface_get_stride(s);
        // Copies only the first `w` bytes of each row, dropping any padding, so that the mask is
        // packed. This has to happen before the surface and its pixels are destroyed.
        for (int y = 0; y < h; ++y)
            m.coverage.insert(m.coverage.end(), cairo_image_surface_get_data(s) + y * stride,
                              cairo_image_surface_get_data(s) + y * stride + w);
        cairo_surface_destroy(s);
        masks.push_back(std::move(m));
    }
    return masks;
}

// Where line i of a frame lands: moving a little every frame, so lines fall on earlier ones' ink.
std::pair<int, int> maskPlace(int i, int frame) {
    // x runs from 0 to 1699 and y from 4 to 1053. With masks of 220 × 26 the far edges reach at
    // most 1919 and 1079, so every line lies wholly inside the 1920 × 1080 canvas.
    return {(i * 13 + frame * 7) % 1700, 4 + (i * 7 + frame * 3) % 1050};
}

void ourTextMasks(benchmark::State& state) {
    DecodedImage r = raster(1920, 1080, 255);
    // The masks are rendered before the loop, so cairo's text drawing is not part of the measured
    // time.
    const std::vector<TextMask> masks = scoreMasks();
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 1000; ++i) {
            // The 1,000 draws of a frame reuse the sixteen masks in turn.
            const TextMask& m = masks[std::size_t(i) % masks.size()];
            const auto [x, y] = maskPlace(i, frame);
            blitPathAlphaMask(r, m.coverage, m.width, m.height, x, y, {0x11, 0x22, 0x33, 255},
                              PathCompositeOp::SourceOver, {});
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The score lines cut into 11-pixel columns, about a glyph each at 20 px: canvas text paints each
// glyph's coverage at its own place, 20 masks a line.
struct GlyphPiece {
    TextMask mask;
    // Distance of the piece from the left edge of its line, added to the line's place when it is
    // painted.
    int dx = 0;
};
std::vector<std::vector<GlyphPiece>> scoreGlyphPieces() {
    std::vector<std::vector<GlyphPiece>> lines;
    for (const TextMask& m : scoreMasks()) {
        std::vector<GlyphPiece> pieces;
        for (std::uint32_t x = 0; x < m.width; x += 11) {
            GlyphPiece piece;
            piece.dx = int(x);
            // A width of 220 divides into exactly 20 pieces of 11; the minimum keeps a narrower
            // last piece within the row if the line width changes.
            piece.mask.width = std::min<std::uint32_t>(11, m.width - x);
            piece.mask.height = m.height;
            // Cuts the column out row by row, because its pixels are not contiguous in the line's
            // buffer.
            for (std::uint32_t y = 0; y < m.height; ++y)
                piece.mask.coverage.insert(piece.mask.coverage.end(), m.coverage.begin() + y * m.width + x,
                                           m.coverage.begin() + y * m.width + x + piece.mask.width);
            pieces.push_back(std::move(piece));
        }
        lines.push_back(std::move(pieces));
    }
    return lines;
}

void ourTextGlyphMasks(benchmark::State& state) {
    DecodedImage r = raster(1920, 1080, 255);
    const auto lines = scoreGlyphPieces();
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 1000; ++i) {
            // All pieces of a line share its place. Together they cover the same pixels as the
            // whole mask in ourTextMasks, so the difference between the two shows the cost of many
            // small calls.
            const auto [x, y] = maskPlace(i, frame);
            for (const GlyphPiece& g : lines[std::size_t(i) % lines.size()])
                blitPathAlphaMask(r, g.mask.coverage, g.mask.width, g.mask.height, x + g.dx, y,
                                  {0x11, 0x22, 0x33, 255}, PathCompositeOp::SourceOver, {});
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// An A8 surface holding a mask's coverage rows.
cairo_surface_t* coverageSurface(const TextMask& m) {
    cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, int(m.width), int(m.height));
    // The surface's rows may be padded, most likely for narrow glyph pieces, while the mask's are
    // packed, so each row is copied to its own start.
    const int stride = cairo_image_surface_get_stride(a8);
    for (std::uint32_t y = 0; y < m.height; ++y)
        std::memcpy(cairo_image_surface_get_data(a8) + y * stride, m.coverage.data() + y * m.width, m.width);
    cairo_surface_mark_dirty(a8);
    // The caller owns the surface and must destroy it.
    return a8;
}

// Frames of 1,000 placed text draws in the score lines' colour over white; `draw(cr, i, x, y)`
// paints the i-th.
template <typename Draw> void cairoTextFrames(benchmark::State& state, cairo_surface_t* s, Draw draw) {
    // Creates and destroys its own context but leaves `s` to the caller, who destroys it after
    // this returns.
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Set once for the whole run, so `draw` must leave the context's source as it finds it.
    cairo_set_source_rgb(cr, 0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 1000; ++i) {
            const auto [x, y] = maskPlace(i, frame);
            draw(cr, i, x, y);
        }
    }
    cairo_surface_flush(s);
    cairo_destroy(cr);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void cairoTextGlyphMasks(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    // Each entry pairs a piece's surface with its offset in the line. The vectors hold raw
    // pointers, so the surfaces have to be released by hand after the frames.
    std::vector<std::vector<std::pair<cairo_surface_t*, int>>> lines;
    for (const auto& pieces : scoreGlyphPieces()) {
        std::vector<std::pair<cairo_surface_t*, int>> line;
        for (const GlyphPiece& g : pieces) line.emplace_back(coverageSurface(g.mask), g.dx);
        lines.push_back(std::move(line));
    }
    // Each cairo_mask_surface call paints the current source colour through the alpha of one
    // piece, the counterpart of blitPathAlphaMask on our side.
    cairoTextFrames(state, s, [&](cairo_t* cr, int i, int x, int y) {
        for (const auto& [a8, dx] : lines[std::size_t(i) % lines.size()])
            cairo_mask_surface(cr, a8, x + dx, y);
    });
    for (const auto& line : lines)
        for (const auto& piece : line)
            cairo_surface_destroy(piece.first);
    cairo_surface_destroy(s);
}

void cairoTextMasks(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    std::vector<cairo_surface_t*> surfaces;
    // All sixteen surfaces are made before timing starts and kept until the frames are done, since
    // each is drawn many times per frame.
    for (const TextMask& m : scoreMasks()) surfaces.push_back(coverageSurface(m));
    cairoTextFrames(state, s, [&](cairo_t* cr, int i, int x, int y) {
        cairo_mask_surface(cr, surfaces[std::size_t(i) % surfaces.size()], x, y);
    });
    for (cairo_surface_t* a8 : surfaces)
        cairo_surface_destroy(a8);
    cairo_surface_destroy(s);
}

} // namespace

// Paired benchmarks share the part of the name before the slash, so a name filter can run one
// workload on both sides.
BENCHMARK(ourFill1000)->Name("fill_1000_segments/ours");
BENCHMARK(cairoFill1000)->Name("fill_1000_segments/cairo");
BENCHMARK(ourStroke1000)->Name("stroke_1000_segments/ours");
BENCHMARK(cairoStroke1000)->Name("stroke_1000_segments/cairo");
BENCHMARK(ourRects)->Name("rects_10000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoRects)->Name("rects_10000/cairo")->Unit(benchmark::kMillisecond);
// Each Args pair is read in the order of ArgNames: the first value reaches range(0) as `radial`,
// the second range(1) as `pool`.
BENCHMARK(ourGradient)
    ->Name("gradient_1024/ours")
    ->ArgNames({"radial", "pool"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cairoGradient)
    ->Name("gradient_1024/cairo")
    ->ArgNames({"radial"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ourBlackVignette)->Name("black_vignette_1024/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ourShadowBlur)->Name("shadow_blur_512/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoShadowWindowFill)->Name("shadow_window_fill_512/cairo")->Unit(benchmark::kMillisecond);

// ArgsProduct runs every combination, six in all: whole-pixel and fractional placement, each at
// vector levels 3, 2 and 0.
BENCHMARK(ourSprites)
    ->Name("sprites_5000/ours")
    ->ArgsProduct({{0, 1}, {3, 2, 0}})
    ->Unit(benchmark::kMillisecond);
// Takes only the placement argument, since the vector cap applies to our blit alone.
BENCHMARK(cairoSprites)->Name("sprites_5000/cairo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ourCoins)->Name("coins_5000/ours")->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(cairoCoins)->Name("coins_5000/cairo")->Unit(benchmark::kMillisecond);
BENCHMARK(ourScaledSprites)->Name("scaled_sprites_5000/ours")->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ourSpunSprites)->Name("spun_sprites_5000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoSpunSprites)->Name("spun_sprites_5000/cairo")->Unit(benchmark::kMillisecond);
BENCHMARK(ourSparks)->Name("additive_sparks_600/ours")->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(cairoSparks)->Name("additive_sparks_600/cairo")->Unit(benchmark::kMillisecond);
BENCHMARK(ourTextMasks)->Name("text_masks_1000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoTextMasks)->Name("text_masks_1000/cairo")->Unit(benchmark::kMillisecond);
BENCHMARK(ourTextGlyphMasks)->Name("text_glyph_masks_1000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoTextGlyphMasks)->Name("text_glyph_masks_1000/cairo")->Unit(benchmark::kMillisecond);

// Expands to the program's main function, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
