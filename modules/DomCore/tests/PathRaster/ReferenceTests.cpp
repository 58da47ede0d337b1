// Draws the recorded reference cases with the rasteriser and compares them per pixel with Chromium's
// software Canvas 2D (recorded by reference/record.mjs) and, for fills and strokes, with cairo.

#include "RasterTestSupport.h"
#include "PathRaster/RasterInternal.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include "RecordedPixels.h"

#include <zlib.h>

#ifndef TOVARIN_RASTER_REFERENCE_DIR
#error "TOVARIN_RASTER_REFERENCE_DIR must name the reference directory"
#endif

namespace tovarin::dom_core::detail {
namespace {

using test::base64Decode;
using test::inflate;

using namespace testing;
using nlohmann::json;

// Per-pixel tolerances, in premultiplied 8-bit units (the largest difference of alpha and of the colour
// channels multiplied by alpha). Interior pixels (whose 3 × 3 neighbourhood is flat in both images) must
// agree within InteriorTolerance. Edge pixels may differ more: the rasteriser samples four sub-scanlines
// per row with exact horizontal coverage, flattens curves within 0.25 px and round joins and caps within
// a sixteenth of a pixel, while Skia and cairo use their own sampling and curve tolerances. The
// edge tolerance is EdgeTolerance and the mean difference over the image stays below MeanTolerance, except
// for the cases reference/departures.json lists, where the rasteriser departs from Chromium by design.
constexpr int InteriorTolerance = 3;
constexpr int EdgeTolerance = 64;
constexpr double MeanTolerance = 1.5;
// The two forms of a stroke's outline give every point the same winding or, where a joined contour cuts
// across a join's overlap, one covered either way, and their shared edges the same crossings: the same
// pixels in every recorded case.
constexpr int JoinedOutlineTolerance = 0;

json loadJson(const std::string& file) {
    return json::parse(test::readRecordedText(std::string(TOVARIN_RASTER_REFERENCE_DIR) + "/" + file));
}

PathRasterColor colorOf(const json& c) {
    return {std::uint8_t(c[0].get<int>()), std::uint8_t(c[1].get<int>()), std::uint8_t(c[2].get<int>()),
            std::uint8_t(c[3].get<int>())};
}

PathCompositeOp opOf(const json& op) {
    const std::string s = op.get<std::string>();
    if (s == "destination-out")
        return PathCompositeOp::DestinationOut;
    if (s == "lighter")
        return PathCompositeOp::Lighter;
    if (s == "destination-over")
        return PathCompositeOp::DestinationOver;
    return PathCompositeOp::SourceOver;
}

PathTransform transformOf(const json& op) {
    if (!op.contains("transform"))
        return {};
    const json& t = op["transform"];
    return {t[0].get<double>(), t[1].get<double>(), t[2].get<double>(),
            t[3].get<double>(), t[4].get<double>(), t[5].get<double>()};
}

PathBuilder pathOf(const json& path) {
    PathBuilder b;
    for (const json& c : path) {
        const std::string k = c[0].get<std::string>();
        auto v = [&](int i) { return c[i].get<double>(); };
        if (k == "M")
            b.moveTo(v(1), v(2));
        else if (k == "L")
            b.lineTo(v(1), v(2));
        else if (k == "Q")
            b.quadraticTo(v(1), v(2), v(3), v(4));
        else if (k == "C")
            b.cubicTo(v(1), v(2), v(3), v(4), v(5), v(6));
        else if (k == "A")
            b.arcCenter(v(1), v(2), v(3), v(4), v(5), c[6].get<bool>());
        else if (k == "Z")
            b.closePath();
    }
    return b;
}

DecodedImage patternImage(std::uint32_t w, std::uint32_t h) {
    DecodedImage img = makeRaster(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p =
                reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t((x * 37 + 11) % 256);
            p[1] = std::uint8_t((y * 53 + 7) % 256);
            p[2] = std::uint8_t(((x + y) * 17) % 256);
            p[3] = ((x >> 2) + (y >> 2)) % 2 == 0 ? 255 : 96;
        }
    return img;
}

PathGradient gradientOf(const json& g, const PathTransform& t) {
    PathGradient out;
    const json& c = g["coords"];
    if (g["type"] == "linear") {
        out.kind = PathGradientKind::Linear;
        out.x0 = c[0];
        out.y0 = c[1];
        out.x1 = c[2];
        out.y1 = c[3];
    } else {
        out.kind = PathGradientKind::Radial;
        out.x0 = c[0];
        out.y0 = c[1];
        out.r0 = c[2];
        out.x1 = c[3];
        out.y1 = c[4];
        out.r1 = c[5];
    }
    out.transform = t;
    for (const json& s : g["stops"])
        out.stops.push_back({s[0].get<double>(),
                             {std::uint8_t(s[1].get<int>()), std::uint8_t(s[2].get<int>()),
                              std::uint8_t(s[3].get<int>()), std::uint8_t(s[4].get<int>())}});
    return out;
}

PathStrokeStyle strokeStyleOf(const json& op) {
    PathStrokeStyle s;
    s.lineWidth = op["width"];
    const std::string cap = op["cap"], join = op["join"];
    s.lineCap = cap == "round"    ? PathLineCap::Round
                : cap == "square" ? PathLineCap::Square
                                  : PathLineCap::Butt;
    s.lineJoin = join == "round"   ? PathLineJoin::Round
                 : join == "bevel" ? PathLineJoin::Bevel
                                   : PathLineJoin::Miter;
    s.miterLimit = op["miterLimit"];
    for (const json& d : op["dash"])
        s.dashPattern.push_back(d.get<double>());
    s.dashOffset = op["dashOffset"];
    return s;
}

// Replays one case the way the canvas back end drives the rasteriser.
DecodedImage drawCase(const json& k) {
    DecodedImage r =
        makeRaster(k["width"], k["height"], k.contains("background") ? colorOf(k["background"]).packed() : 0);
    for (const json& op : k["ops"]) {
        const PathTransform t = transformOf(op);
        const PathCompositeOp composite = opOf(op.value("op", json("source-over")));
        const std::string kind = op["kind"];
        const json* shadow = op.contains("shadow") ? &op["shadow"] : nullptr;
        if (kind == "fill" || kind == "stroke") {
            std::vector<PathPolyline> polys = pathOf(op["path"]).flatten(t, 0.25);
            PathFillRule rule = op.value("rule", std::string("nonzero")) == "evenodd" ? PathFillRule::EvenOdd
                                                                                      : PathFillRule::NonZero;
            PathRasterColor color = colorOf(op["color"]);
            if (kind == "stroke") {
                // Outlined where the line width is measured, before the transform, as the canvas does.
                const double scale = pathTransformMaxScale(t);
                PathStrokeStyle style = strokeStyleOf(op);
                const double coverage = widenHairlineStroke(style, scale);
                color.a = std::uint8_t(std::lround(color.a * coverage));
                polys = strokePathOutline(pathOf(op["path"]).flatten({}, 0.25 / scale), style, 0.25 / scale, false);
                transformPathPolylinesInPlace(polys, t);
                rule = PathFillRule::NonZero;
            }
            if (op.contains("gradient")) {
                const PathGradient g = gradientOf(op["gradient"], t);
                if (shadow)
                    fillPathGradientShadow(r, polys, rule, g, colorOf((*shadow)["color"]), (*shadow)["blur"],
                                           {}, composite, (*shadow)["x"], (*shadow)["y"]);
                fillPathGradient(r, polys, rule, g, composite, {});
            } else {
                // The canvas folds the fill colour's own alpha into the shadow colour.
                PathRasterColor shadowColor = shadow ? colorOf((*shadow)["color"]) : PathRasterColor{};
                shadowColor.a = std::uint8_t(std::llround(shadowColor.a * (color.a / 255.0)));
                if (shadow)
                    fillPathShadow(r, polys, rule, shadowColor, (*shadow)["blur"], {}, composite, nullptr,
                                   (*shadow)["x"], (*shadow)["y"]);
                fillPath(r, polys, rule, color, composite, {});
            }
        } else if (kind == "image") {
            const DecodedImage img = patternImage(op["iw"], op["ih"]);
            const PathSampleFilter filter =
                op["smoothing"].get<bool>() ? PathSampleFilter::Bilinear : PathSampleFilter::Nearest;
            if (op.contains("transform")) {
                if (shadow)
                    blitPathRasterAffineShadow(r, img, t, 0, 0, img.width, img.height, filter,
                                               colorOf((*shadow)["color"]), (*shadow)["blur"], (*shadow)["x"],
                                               (*shadow)["y"], {}, composite);
                blitPathRasterAffine(r, img, t, 0, 0, img.width, img.height, filter, 1.0, {}, composite);
            } else {
                if (shadow)
                    blitPathRasterScaledShadow(r, img, op["dx"], op["dy"], op["dw"], op["dh"], filter,
                                               colorOf((*shadow)["color"]), (*shadow)["blur"], (*shadow)["x"],
                                               (*shadow)["y"], {}, composite);
                blitPathRasterScaled(r, img, op["dx"], op["dy"], op["dw"], op["dh"], filter, 1.0, {},
                                     composite);
            }
        }
    }
    return r;
}

using Difference = test::PixelDifference;

// Compares two straight RGBA images of the same extent in premultiplied units.
Difference compare(const DecodedImage& ours, const std::vector<std::uint8_t>& other) {
    return test::comparePixels(reinterpret_cast<const std::uint8_t*>(ours.pixels.data()), other.data(),
                               int(ours.width), int(ours.height), InteriorTolerance);
}

void expectWithin(const Difference& d, int edgeTolerance, double meanTolerance) {
    EXPECT_LE(d.interior, InteriorTolerance) << "interior pixels";
    EXPECT_LE(d.edge, edgeTolerance) << "edge pixels";
    EXPECT_LE(d.mean, meanTolerance) << "mean difference";
}

TEST(RasterReference, MatchesChromiumCanvasWithinTolerance) {
    const json cases = loadJson("cases.json")["cases"];
    const json expected = loadJson("chromium-expectations.json");
    const json departures = loadJson("departures.json")["cases"];
    ASSERT_TRUE(expected["browser"].get<std::string>().starts_with("Chromium"));
    for (const json& k : cases) {
        const std::string name = k["name"];
        SCOPED_TRACE(name);
        const json& e = expected["cases"][name];
        const std::size_t size = std::size_t(e["width"].get<int>()) * e["height"].get<int>() * 4;
        const std::vector<std::uint8_t> chromium = inflate(base64Decode(e["rgbaDeflate"]), size);
        ASSERT_EQ(chromium.size(), size);
        const DecodedImage ours = drawCase(k);
        if (const char* dump = std::getenv("RASTER_DUMP"); dump && name == dump) {
            std::ofstream out("/tmp/raster-dump.bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(ours.pixels.data()), std::streamsize(ours.pixels.size()));
        }
        if (std::getenv("RASTER_DEBUG"))
            std::printf("hash %s %016llx\n", name.c_str(), (unsigned long long)pathRasterContentHash(ours));
        const Difference d = compare(ours, chromium);
        const json departure = departures.contains(name) ? departures[name] : json::object();
        expectWithin(d, departure.value("edgeTolerance", EdgeTolerance),
                     departure.value("meanTolerance", MeanTolerance));
        std::printf("%-28s interior %d edge %3d mean %.3f\n", name.c_str(), d.interior, d.edge, d.mean);
    }
}

// A stroke's runs outlined as joined contours and as a polygon for each segment, join and cap draw the
// same pixels, each within the tolerances against Chromium. The cases where the two outlines differ most
// in form: self-crossing runs, cusps, repeated points, each join and cap, dashes, transforms, segments
// shorter than the width, closed runs and a run outlined in parts.
TEST(RasterReference, JoinedStrokeOutlinesDrawWhatTheirPiecesDraw) {
    const json cases = loadJson("cases.json")["cases"];
    const json expected = loadJson("chromium-expectations.json");
    const json departures = loadJson("departures.json")["cases"];
    std::size_t strokes = 0;
    for (const json& k : cases) {
        if (std::none_of(k["ops"].begin(), k["ops"].end(), [](const json& op) { return op["kind"] == "stroke"; }))
            continue;
        const std::string name = k["name"];
        SCOPED_TRACE(name);
        ++strokes;
        const json& e = expected["cases"][name];
        const std::size_t size = std::size_t(e["width"].get<int>()) * e["height"].get<int>() * 4;
        const std::vector<std::uint8_t> chromium = inflate(base64Decode(e["rgbaDeflate"]), size);
        const json departure = departures.contains(name) ? departures[name] : json::object();
        usePathJoinedStrokeOutlines(false);
        const DecodedImage pieces = drawCase(k);
        usePathJoinedStrokeOutlines(true);
        const DecodedImage joined = drawCase(k);
        for (const DecodedImage* ours : {&pieces, &joined}) {
            SCOPED_TRACE(ours == &joined ? "joined" : "pieces");
            expectWithin(compare(*ours, chromium), departure.value("edgeTolerance", EdgeTolerance),
                         departure.value("meanTolerance", MeanTolerance));
        }
        const auto* a = reinterpret_cast<const std::uint8_t*>(pieces.pixels.data());
        const auto* b = reinterpret_cast<const std::uint8_t*>(joined.pixels.data());
        int most = 0;
        for (std::size_t i = 0; i < size; ++i)
            most = std::max(most, std::abs(int(a[i]) - int(b[i])));
        EXPECT_LE(most, JoinedOutlineTolerance) << "largest channel difference between the two outlines";
    }
    EXPECT_GE(strokes, 10u); // the stroke cases are there
}

// cairo draws the same fills and strokes (solid colours, canvas composite source-over, lighter,
// destination-out and destination-over map to OVER, ADD, DEST_OUT, DEST_OVER).
std::vector<std::uint8_t> drawWithCairo(const json& k) {
    const int w = k["width"], h = k["height"];
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    if (k.contains("background")) {
        const PathRasterColor c = colorOf(k["background"]);
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
        cairo_paint(cr);
    }
    for (const json& op : k["ops"]) {
        cairo_new_path(cr);
        for (const json& c : op["path"]) {
            const std::string kind = c[0];
            auto v = [&](int i) { return c[i].get<double>(); };
            if (kind == "M")
                cairo_move_to(cr, v(1), v(2));
            else if (kind == "L")
                cairo_line_to(cr, v(1), v(2));
            else if (kind == "C")
                cairo_curve_to(cr, v(1), v(2), v(3), v(4), v(5), v(6));
            else if (kind == "Q") {
                double x0, y0;
                cairo_get_current_point(cr, &x0, &y0);
                cairo_curve_to(cr, x0 + (v(1) - x0) * 2 / 3, y0 + (v(2) - y0) * 2 / 3,
                               v(3) + (v(1) - v(3)) * 2 / 3, v(4) + (v(2) - v(4)) * 2 / 3, v(3), v(4));
            } else if (kind == "A") {
                if (c[6].get<bool>())
                    cairo_arc_negative(cr, v(1), v(2), v(3), v(4), v(5));
                else
                    cairo_arc(cr, v(1), v(2), v(3), v(4), v(5));
            } else if (kind == "Z")
                cairo_close_path(cr);
        }
        const PathRasterColor c = colorOf(op["color"]);
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
        const std::string composite = op.value("op", std::string("source-over"));
        cairo_set_operator(cr, composite == "lighter"            ? CAIRO_OPERATOR_ADD
                               : composite == "destination-out"  ? CAIRO_OPERATOR_DEST_OUT
                               : composite == "destination-over" ? CAIRO_OPERATOR_DEST_OVER
                                                                 : CAIRO_OPERATOR_OVER);
        if (op["kind"] == "fill") {
            cairo_set_fill_rule(cr,
                                op["rule"] == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        } else {
            const PathStrokeStyle s = strokeStyleOf(op);
            cairo_set_line_width(cr, s.lineWidth);
            cairo_set_line_cap(cr, s.lineCap == PathLineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                   : s.lineCap == PathLineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                      : CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, s.lineJoin == PathLineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                    : s.lineJoin == PathLineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                        : CAIRO_LINE_JOIN_MITER);
            cairo_set_miter_limit(cr, s.miterLimit);
            cairo_set_dash(cr, s.dashPattern.data(), int(s.dashPattern.size()), s.dashOffset);
            cairo_stroke(cr);
        }
    }
    cairo_surface_flush(surface);
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, data + y * stride + x * 4, 4);
            const std::uint8_t a = std::uint8_t(v >> 24);
            std::uint8_t* o = out.data() + (std::size_t(y) * w + x) * 4;
            o[3] = a;
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t pm = std::uint8_t(v >> (16 - 8 * c));
                o[c] = a ? std::uint8_t(std::min(255L, std::lround(pm * 255.0 / a))) : 0;
            }
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

bool cairoComparable(const json& k) {
    for (const json& op : k["ops"]) {
        if (op["kind"] == "image" || op.contains("gradient") || op.contains("shadow") ||
            op.contains("transform"))
            return false;
        // Canvas restarts the dash pattern on every subpath and draws zero-length dashes as dots; cairo
        // agrees on neither in all cases, so dashed strokes are compared with Chromium only.
        if (op["kind"] == "stroke" && !op["dash"].empty())
            return false;
    }
    return true;
}

// Whether a case strokes thinner than a pixel: such hairlines are drawn a pixel wide and fainter,
// as Chromium draws them, where cairo covers their exact area.
bool hasHairline(const json& k) {
    for (const json& op : k["ops"])
        if (op["kind"] == "stroke" && op["width"].get<double>() < 1.0)
            return true;
    return false;
}

double coveredArea(const std::uint8_t* rgba, std::size_t bytes) {
    double area = 0.0;
    for (std::size_t i = 3; i < bytes; i += 4)
        area += double(rgba[i]) / 255.0;
    return area;
}

// The coverage each drawing paints, one at a time, against cairo's area coverage, and that of each
// hairline case against Chromium's (cairo's own hairlines are not exact): thin strokes and small
// round caps and joins must not lose area. Skia modulates a hairline's coverage its own way, so
// hairlines agree within 15 %; everything else within 2 %.
TEST(RasterReference, CoversTheAreaCairoCovers) {
    const json cases = loadJson("cases.json")["cases"];
    const json expected = loadJson("chromium-expectations.json");
    for (const json& k : cases) {
        const std::string name = k["name"];
        if (hasHairline(k)) {
            const json& e = expected["cases"][name];
            const std::size_t size = std::size_t(e["width"].get<int>()) * e["height"].get<int>() * 4;
            const std::vector<std::uint8_t> chromium = inflate(base64Decode(e["rgbaDeflate"]), size);
            const DecodedImage ours = drawCase(k);
            const double b = coveredArea(chromium.data(), chromium.size());
            EXPECT_NEAR(
                coveredArea(reinterpret_cast<const std::uint8_t*>(ours.pixels.data()), ours.pixels.size()), b,
                0.15 * b)
                << name;
            continue;
        }
        if (!cairoComparable(k) || k.contains("background"))
            continue;
        for (const json& op : k["ops"]) {
            json single = k;
            single["ops"] = json::array({op});
            const DecodedImage ours = drawCase(single);
            const std::vector<std::uint8_t> theirs = drawWithCairo(single);
            const double b = coveredArea(theirs.data(), theirs.size());
            EXPECT_NEAR(
                coveredArea(reinterpret_cast<const std::uint8_t*>(ours.pixels.data()), ours.pixels.size()), b,
                std::max(0.5, 0.02 * b))
                << name << " " << op.dump();
        }
    }
}

TEST(RasterReference, MatchesCairoFillsAndStrokes) {
    const json cases = loadJson("cases.json")["cases"];
    int compared = 0;
    for (const json& k : cases) {
        if (!cairoComparable(k))
            continue;
        if (hasHairline(k))
            continue; // compared with Chromium only

        const std::string name = k["name"];
        SCOPED_TRACE(name);
        const Difference d = compare(drawCase(k), drawWithCairo(k));
        expectWithin(d, EdgeTolerance, MeanTolerance);
        std::printf("cairo %-22s interior %d edge %3d mean %.3f\n", name.c_str(), d.interior, d.edge, d.mean);
        ++compared;
    }
    EXPECT_GE(compared, 12);
}

} // namespace
} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core::detail {
namespace {

// Strokes long enough to crowd every row with crossings (a 20,000-segment wave of width 1 with
// round or miter joins), on a canvas large enough for their rows to be scanned in bands over the
// raster pool: they still cover what cairo covers, pixel by pixel.
TEST(RasterReference, LongPathsMatchCairo) {
    struct LongCase {
        const char* name;
        json op;
    };
    auto wave = [](double frequency, const char* join) {
        json path = json::array({json::array({"M", 2, 120})});
        for (int i = 1; i <= 20000; ++i)
            path.push_back(json::array({"L", 2 + 316.0 * i / 20000, 120 + 100 * std::sin(i * frequency)}));
        return json{{"kind", "stroke"}, {"path", path},     {"color", {0, 90, 160, 255}}, {"width", 1},
                    {"cap", "butt"},    {"join", join}, {"miterLimit", 10},            {"dash", json::array()},
                    {"dashOffset", 0},  {"op", "source-over"}};
    };
    const LongCase cases[] = {
        {"wave, round joins", wave(0.002, "round")},
        {"wave, miter joins", wave(0.002, "miter")},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        const json k = {{"name", c.name}, {"width", 320}, {"height", 240}, {"ops", json::array({c.op})}};
        const Difference d = compare(drawCase(k), drawWithCairo(k));
        expectWithin(d, EdgeTolerance, MeanTolerance);
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
