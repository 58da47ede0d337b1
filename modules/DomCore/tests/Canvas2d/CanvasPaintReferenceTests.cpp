// Replays recorded Canvas 2D calls (reference/cases.json) through the paint records the canvas front
// end writes and the paint operations, and compares the pixels with headless Chromium's software
// Canvas 2D (recorded by reference/record.mjs into reference/chromium-expectations.json).

#include "Canvas2d/CanvasPaintOps.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include "RecordedPixels.h"

#include <zlib.h>

#ifndef TOVARIN_CANVAS_PAINT_REFERENCE_DIR
#error "TOVARIN_CANVAS_PAINT_REFERENCE_DIR must name the reference directory"
#endif

namespace tovarin::dom_core::detail {
namespace {

using test::base64Decode;
using test::inflate;

using nlohmann::json;

// Premultiplied 8-bit units, as for the rasteriser's own reference comparison: pixels whose 3 × 3
// neighbourhood is flat in both images must agree within InteriorTolerance; edge pixels (anti-aliasing,
// curve flattening, shadow blur falloff) within EdgeTolerance, with the mean difference bounded.
constexpr int InteriorTolerance = 3;
constexpr int EdgeTolerance = 64;
constexpr double MeanTolerance = 1.5;

// Parses the whole file in one go; json::parse throws on malformed text, so a broken reference
// file ends the test with an exception rather than an empty case list.
json loadJson(const std::string& file) {
    return json::parse(test::readRecordedText(std::string(TOVARIN_CANVAS_PAINT_REFERENCE_DIR) + "/" + file));
}

// The recorder's test image.
std::shared_ptr<DecodedImage> patternImage(std::uint32_t w, std::uint32_t h) {
    auto img = std::make_shared<DecodedImage>(testing::makeRaster(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows follow each other without padding, four bytes per pixel, so pixel (x, y) starts
            // at byte (y * w + x) * 4.
            std::uint8_t* p =
                reinterpret_cast<std::uint8_t*>(img->pixels.data()) + (std::size_t(y) * w + x) * 4;
            // The colour bytes step by different amounts along x and y and wrap at 256, so a
            // shifted, flipped or transposed image shows up: x = 7 gives 7 * 37 + 11 = 270, stored
            // as 14.
            p[0] = std::uint8_t((x * 37 + 11) % 256);
            p[1] = std::uint8_t((y * 53 + 7) % 256);
            p[2] = std::uint8_t(((x + y) * 17) % 256);
            // Alpha alternates in 4 × 4 blocks: pixel (5, 1) lies in block (1, 0), whose sum is
            // odd, and gets 96. Colour is not scaled by alpha, so it may exceed it: at (0, 4)
            // green is 219 over alpha 96.
            p[3] = ((x >> 2) + (y >> 2)) % 2 == 0 ? 255 : 96;
        }
    return img;
}

// Turns a recorded [r, g, b, a] into the number 0xAARRGGBB, so [255, 0, 0, 255] becomes
// 0xffff0000. The casts to unsigned keep an alpha of 255 from shifting into a sign bit, and a
// double holds all 32 bits exactly.
double packed(const json& c) {
    return double((std::uint32_t(c[3].get<int>()) << 24) | (std::uint32_t(c[0].get<int>()) << 16) |
                  (std::uint32_t(c[1].get<int>()) << 8) | std::uint32_t(c[2].get<int>()));
}

// What the canvas front end keeps of the drawing state and writes per draw, for the calls the cases
// use: points mapped to device space as they are added, arcs and ellipses as arc verbs with their
// matrix, clips as regions, and the fill, stroke and image records.
class Front {
public:
    // Keeps a reference, so the raster must outlive this object; each draw call writes into it
    // directly.
    explicit Front(DecodedImage& raster) : raster_(raster) {}

    // Stores state only; nothing is drawn until a fill, stroke or drawImage reads it. Styles stay
    // as JSON because a gradient has to be combined with the transform in force at the draw, not
    // at the assignment. Unlisted composite, cap and join strings become 0. FAIL marks the test as
    // failed and leaves this method only, so the replay carries on with the next call.
    void set(const std::string& property, const json& v) {
        if (property == "fillStyle")
            fill_ = v;
        else if (property == "strokeStyle")
            stroke_ = v;
        else if (property == "globalAlpha")
            alpha_ = v.get<double>();
        else if (property == "globalCompositeOperation")
            composite_ = v == "destination-out" ? 1 : v == "lighter" ? 2 : 0;
        else if (property == "shadowColor")
            shadowColor_ = packed(v);
        else if (property == "shadowBlur")
            shadowBlur_ = v.get<double>();
        else if (property == "shadowOffsetX")
            shadowX_ = v.get<double>();
        else if (property == "shadowOffsetY")
            shadowY_ = v.get<double>();
        else if (property == "lineWidth")
            lineWidth_ = v.get<double>();
        else if (property == "lineCap")
            cap_ = v == "round" ? 1 : v == "square" ? 2 : 0;
        else if (property == "lineJoin")
            join_ = v == "round" ? 1 : v == "bevel" ? 2 : 0;
        else if (property == "miterLimit")
            miterLimit_ = v.get<double>();
        else if (property == "lineDashOffset")
            dashOffset_ = v.get<double>();
        else if (property == "imageSmoothingEnabled")
            smoothing_ = v.get<bool>();
        else
            FAIL() << "unknown property " << property;
    }

    void call(const std::string& method, const json& op) {
        // An op is [kind, method, arguments...], so argument i sits at index i + 2; the boolean
        // flags below are read by their raw index instead.
        auto a = [&](std::size_t i) { return op[i + 2].get<double>(); };
        if (method == "beginPath") {
            // Drops the path alone; clip, transform and dashes live on, as they are not part of
            // the path.
            path_.clear();
        } else if (method == "setTransform") {
            // Replaces the matrix rather than multiplying it. Points already in path_ were mapped
            // when they were added, so they do not move.
            t_ = {a(0), a(1), a(2), a(3), a(4), a(5)};
        } else if (method == "moveTo") {
            point(1, a(0), a(1));
        } else if (method == "lineTo") {
            // Verb 1 starts a subpath and 2 draws a line; a line with no path yet has nowhere to
            // start from, so it turns into a move to its own end point.
            point(path_.empty() ? 1 : 2, a(0), a(1));
        } else if (method == "closePath") {
            path_.push_back(3);
        } else if (method == "quadraticCurveTo") {
            // A curve on an empty path starts at its first control point, so the verb always has a
            // current point before it. The cubic case below does the same.
            if (path_.empty())
                point(1, a(0), a(1));
            // Verb 6 is followed by the control point and then the end point, both already in
            // device space.
            path_.push_back(6);
            device(a(0), a(1));
            device(a(2), a(3));
        } else if (method == "bezierCurveTo") {
            if (path_.empty())
                point(1, a(0), a(1));
            // Verb 7 takes three device points: two controls, then the end.
            path_.push_back(7);
            device(a(0), a(1));
            device(a(2), a(3));
            device(a(4), a(5));
        } else if (method == "rect") {
            const double x = a(0), y = a(1), w = a(2), h = a(3);
            // The corners are mapped one at a time, so under a rotation the rectangle becomes the
            // rotated quadrilateral and not its bounding box.
            point(1, x, y);
            point(2, x + w, y);
            point(2, x + w, y + h);
            point(2, x, y + h);
            path_.push_back(3);
            // After the close, a fresh move to the first corner opens a new subpath there, so a
            // following lineTo starts from (x, y).
            point(1, x, y);
        } else if (method == "arc") {
            arc(a(0), a(1), a(2), a(3), a(4), op[7].get<bool>(), t_);
        } else if (method == "ellipse") {
            const double c = std::cos(a(4)), s = std::sin(a(4));
            // Describes the ellipse as a unit circle under a matrix that scales by the radii,
            // rotates and moves to the centre. With radii 20 and 10, no rotation and centre (50,
            // 40) it is {20, 0, 0, 10, 50, 40}, and the circle's point (1, 0) lands on (70, 40).
            const PathTransform local{a(2) * c, a(2) * s, -a(3) * s, a(3) * c, a(0), a(1)};
            arc(0, 0, 1, a(5), a(6), op[9].get<bool>(), composePathTransforms(t_, local));
        } else if (method == "clip") {
            // Each clip is appended to those before it as its path, the verb 5 and the rule (1 for
            // even-odd, otherwise 0), so clips accumulate for the life of this object. path_ is
            // left intact and can still be filled or stroked afterwards.
            clip_.insert(clip_.end(), path_.begin(), path_.end());
            clip_.push_back(5);
            clip_.push_back(op.size() > 2 && op[2] == "evenodd" ? 1 : 0);
            hasClip_ = true;
        } else if (method == "setLineDash") {
            dash_ = op[2].get<std::vector<double>>();
            if (dash_.size() % 2 == 1)
                dash_.insert(dash_.end(), dash_.begin(), dash_.end());
        } else if (method == "fill") {
            doFill(op.size() > 2 && op[2] == "evenodd" ? 1 : 0);
        } else if (method == "stroke") {
            doStroke();
        } else if (method == "drawImage") {
            doDrawImage(op);
        } else {
            FAIL() << "unknown method " << method;
        }
    }

private:
    void device(double x, double y) {
        // Uses the transform of this moment, so one path can hold points added under several
        // matrices.
        const PathPoint p = t_.apply({x, y});
        path_.push_back(p.x);
        path_.push_back(p.y);
    }
    void point(double verb, double x, double y) {
        path_.push_back(verb);
        device(x, y);
    }
    void arc(double cx, double cy, double r, double start, double end, bool ccw, const PathTransform& m) {
        // Writes verb 4 and twelve operands. Centre, radius and angles stay in user space and the
        // matrix travels with them, because a circle under a skew or uneven scale is no longer
        // given by a centre and one radius.
        path_.insert(path_.end(), {4, cx, cy, r, start, end, ccw ? 1.0 : 0.0, m.a, m.b, m.c, m.d, m.e, m.f});
    }
    void appendShadow(std::vector<double>& p) const {
        p.push_back(shadowColor_);
        // Caps the blur that goes into fill and stroke records: a shadowBlur of 200 is written as
        // 128.
        p.push_back(std::min(shadowBlur_, 128.0));
    }
    // The style's colour slot and, for a gradient, the block that follows the paint.
    double styleColor(const json& style, std::vector<double>& gradient) const {
        // A plain colour is an array and leaves the gradient block empty; a gradient is an object
        // and takes the path below.
        if (style.is_array())
            return packed(style);
        const bool linear = style.contains("linear");
        const json& g = linear ? style["linear"] : style["radial"];
        gradient.push_back(linear ? 1 : 2);
        // A linear gradient is recorded as x0, y0, x1, y1; zeros fill the two radius places, so
        // both kinds write six geometry numbers and what follows sits at the same offset.
        if (linear)
            gradient.insert(gradient.end(), {g[0].get<double>(), g[1].get<double>(), 0.0, g[2].get<double>(),
                                             g[3].get<double>(), 0.0});
        else
            for (int i = 0; i < 6; ++i)
                gradient.push_back(g[i].get<double>());
        // The matrix at draw time is part of the block, so a gradient kept across a setTransform
        // is drawn under the new one.
        gradient.insert(gradient.end(), {t_.a, t_.b, t_.c, t_.d, t_.e, t_.f});
        // The stop count comes first so a reader knows how many offset and colour pairs follow.
        // With the closing -1 the block takes 15 + 2n numbers, 19 for two stops.
        gradient.push_back(double(style["stops"].size()));
        for (const json& s : style["stops"]) {
            gradient.push_back(s[0].get<double>());
            gradient.push_back(packed(json::array({s[1], s[2], s[3], s[4]})));
        }
        gradient.push_back(-1);
        // The colour slot of a gradient paint is 0; the colours come from the block.
        return 0;
    }

    void doFill(double rule) {
        std::vector<double> gradient;
        // styleColor fills gradient while this list is being built, but the block is appended only
        // after the shadow numbers: eight fixed numbers come first, then the gradient, if there is
        // one.
        std::vector<double> paint{rule, styleColor(fill_, gradient), alpha_, double(composite_)};
        appendShadow(paint);
        paint.insert(paint.end(), {shadowX_, shadowY_});
        paint.insert(paint.end(), gradient.begin(), gradient.end());
        const CanvasFillPaint p = decodeCanvasFillPaint(paint);
        PathBuilder builder = decodeCanvasPath(path_);
        // Takes both the raw record and the values decoded from it, so the two must come from the
        // same paint vector.
        paintCanvasFillPath(raster_, cache_, clip_, paint, builder, p.rule, p.color, p.gradient,
                            p.shadowOffsetX, p.shadowOffsetY, p.composite, p.shadowColor);
    }

    void doStroke() {
        std::vector<double> gradient;
        // Unlike a fill, a stroke has no rule slot, and it carries line style and matrix: 17 fixed
        // numbers precede the gradient block.
        std::vector<double> paint{styleColor(stroke_, gradient), alpha_, double(composite_)};
        appendShadow(paint);
        // A bevel join travels as a miter join with limit 0.
        paint.insert(paint.end(), {lineWidth_, double(cap_), join_ == 2 ? 0.0 : double(join_),
                                   join_ == 2 ? 0.0 : miterLimit_, t_.a, t_.b, t_.c, t_.d, t_.e, t_.f,
                                   shadowX_, shadowY_});
        paint.insert(paint.end(), gradient.begin(), gradient.end());
        std::vector<double> dash;
        // The offset leads the dash lengths and is written only when there are lengths, so a
        // lineDashOffset on a solid line has no effect on the record.
        if (!dash_.empty()) {
            dash.push_back(dashOffset_);
            dash.insert(dash.end(), dash_.begin(), dash_.end());
        }
        const CanvasStrokePaint p = decodeCanvasStrokePaint(paint, dash);
        PathBuilder builder = decodeCanvasPath(path_);
        paintCanvasStrokePath(raster_, cache_, clip_, paint, builder, p.style, p.transform.transform,
                              p.transform.inverse, p.transform.maxScale, p.color, p.gradient, p.shadowOffsetX,
                              p.shadowOffsetY, p.composite, p.shadowColor);
    }

    void doDrawImage(const json& op) {
        const json& size = op[2]["pattern"];
        const auto image = patternImage(size[0].get<std::uint32_t>(), size[1].get<std::uint32_t>());
        std::vector<double> args;
        for (std::size_t i = 3; i < op.size(); ++i)
            args.push_back(op[i].get<double>());
        const double iw = image->width, ih = image->height;
        // The defaults cover the short forms: the source is the whole image and the destination
        // has the image's own size. dx and dy have no default, since each branch below sets them.
        double sx = 0, sy = 0, sw = iw, sh = ih, dx, dy, dw = iw, dh = ih;
        if (args.size() == 2) {
            dx = args[0], dy = args[1];
        } else if (args.size() == 4) {
            dx = args[0], dy = args[1], dw = args[2], dh = args[3];
        } else {
            // In the eight-number form the source rectangle comes before the destination; the
            // shorter forms hold a destination only.
            sx = args[0], sy = args[1], sw = args[2], sh = args[3];
            dx = args[4], dy = args[5], dw = args[6], dh = args[7];
        }
        const bool source = args.size() == 8;
        const bool translation = t_.a == 1 && t_.b == 0 && t_.c == 0 && t_.d == 1;
        const double px = dx + t_.e, py = dy + t_.f;
        // Set only for an unscaled, opaque, unclipped source-over copy that lands on whole pixels.
        // The sum counts, not its parts: dx = 10.5 with a translation of 0.5 gives 11 and
        // qualifies, while 10.5 alone does not.
        const bool primaryFast = !source && dw == iw && dh == ih && translation && px == std::floor(px) &&
                                 py == std::floor(py) && !hasClip_ && alpha_ == 1 && composite_ == 0;
        std::vector<double> record{dx,
                                   dy,
                                   dw,
                                   dh,
                                   smoothing_ ? 1.0 : 0.0,
                                   alpha_,
                                   double(composite_),
                                   0,
                                   t_.a,
                                   t_.b,
                                   t_.c,
                                   t_.d,
                                   t_.e,
                                   t_.f,
                                   shadowColor_,
                                   shadowBlur_,
                                   shadowX_,
                                   shadowY_,
                                   primaryFast ? 1.0 : 0.0,
                                   2};
        // The source rectangle is an optional tail, making 24 numbers instead of 20.
        if (source)
            record.insert(record.end(), {sx, sy, sw, sh});
        // A rejected record fails the test and returns before anything is painted with it.
        ASSERT_TRUE(canvasImagePaintValid(record));
        paintCanvasDrawImageScaled(raster_, cache_, image, clip_, record);
    }

    DecodedImage& raster_;
    // One cache serves all draws of a case and, since each case builds its own Front, is not
    // shared between cases.
    std::shared_ptr<CanvasClipCache> cache_ = std::make_shared<CanvasClipCache>();
    PathTransform t_;
    std::vector<double> path_, clip_, dash_;
    bool hasClip_ = false;
    // Both styles start as opaque black, which a case relies on if it draws without setting a
    // style.
    json fill_ = json::array({0, 0, 0, 255});
    json stroke_ = json::array({0, 0, 0, 255});
    double alpha_ = 1, shadowColor_ = 0, shadowBlur_ = 0, shadowX_ = 0, shadowY_ = 0;
    double lineWidth_ = 1, miterLimit_ = 10, dashOffset_ = 0;
    int composite_ = 0, cap_ = 0, join_ = 0;
    bool smoothing_ = true;
};

using Difference = test::PixelDifference;

// Reads width × height × 4 bytes from both sides without a length of its own, so the recorded
// buffer must be checked against the expected size first.
Difference compare(const DecodedImage& ours, const std::vector<std::uint8_t>& other) {
    return test::comparePixels(reinterpret_cast<const std::uint8_t*>(ours.pixels.data()), other.data(),
                               int(ours.width), int(ours.height), InteriorTolerance);
}

TEST(CanvasPaintReference, PaintRecordsDrawLikeChromiumCanvas) {
    const json cases = loadJson("cases.json")["cases"];
    const json expected = loadJson("chromium-expectations.json");
    const json departures = loadJson("departures.json")["cases"];
    ASSERT_TRUE(expected["browser"].get<std::string>().starts_with("Chromium"));
    // Guards against a truncated or empty case list, for which the loop below would pass without
    // comparing much.
    ASSERT_GE(cases.size(), 10u);
    for (const json& k : cases) {
        const std::string name = k["name"];
        SCOPED_TRACE(name);
        const json& e = expected["cases"][name];
        // Widening before the multiplications keeps the byte count out of int arithmetic.
        const std::size_t size = std::size_t(e["width"].get<int>()) * e["height"].get<int>() * 4;
        const std::vector<std::uint8_t> chromium = inflate(base64Decode(e["rgbaDeflate"]), size);
        ASSERT_EQ(chromium.size(), size);
        DecodedImage ours = testing::makeRaster(k["width"], k["height"]);
        // A new Front per case returns transform, clip, styles and dashes to their defaults, so
        // the order of the cases does not matter.
        Front front(ours);
        for (const json& op : k["ops"]) {
            if (op[0] == "set")
                front.set(op[1], op[2]);
            else
                front.call(op[1], op);
        }
        // Setting CANVAS_PAINT_DUMP to a case's name writes that case's raw pixels, without any
        // header, for inspection.
        if (const char* dump = std::getenv("CANVAS_PAINT_DUMP"); dump && name == dump) {
            std::ofstream out("/tmp/canvas-paint-dump.bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(ours.pixels.data()), std::streamsize(ours.pixels.size()));
        }
        const Difference d = compare(ours, chromium);
        // A case listed in departures.json may replace single limits; any key it leaves out falls
        // back to the common tolerance.
        const json departure = departures.contains(name) ? departures[name] : json::object();
        // Without this, a case whose calls paint nothing could match an equally blank recording
        // and count as a pass.
        EXPECT_GT(d.changed, 0) << "the case draws nothing";
        EXPECT_LE(d.interior, departure.value("interiorTolerance", InteriorTolerance)) << "interior pixels";
        EXPECT_LE(d.edge, departure.value("edgeTolerance", EdgeTolerance)) << "edge pixels";
        EXPECT_LE(d.mean, departure.value("meanTolerance", MeanTolerance)) << "mean difference";
        // Printed for passing cases too, so a drift towards a limit can be seen before it fails.
        std::printf("%-32s interior %d edge %3d mean %.3f\n", name.c_str(), d.interior, d.edge, d.mean);
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
