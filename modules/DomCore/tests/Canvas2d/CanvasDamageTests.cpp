// What a canvas draw may touch: the rectangles a publication names must hold every texel the
// draw changes, and no more than its reach, its shadow and its filter add.

#include "Canvas2d/CanvasDamage.h"
#include "Canvas2d/CanvasPaintRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using V = std::vector<double>;

// The box is cut to the canvas, so damage that lies wholly outside reads as 0,0 0x0.
std::string boxText(const CanvasDamage& damage, std::uint32_t width = 64, std::uint32_t height = 64) {
    const CanvasDamageBox box = canvasDamageBox(damage, width, height);
    return std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" +
           std::to_string(box.height);
}

// Carries no region terminator: the clips in the cases below append 5 and a rule, a path does not.
std::vector<double> rectPath(double x, double y, double w, double h) {
    return {1, x, y, 2, x + w, y, 2, x + w, y + h, 2, x, y + h, 3};
}

// Fill paint: rule, colour, alpha, composite, shadow colour, blur, shadow offsets.
std::vector<double> fill(double composite = 0, double shadow = 0, double blur = 0, double dx = 0, double dy = 0) {
    return {0, double(0xff000000u), 1, composite, shadow, blur, dx, dy};
}

// The line width is at index 5 and the miter limit at 8; the transform starts at 9, so the scale
// fills its two diagonal places, 9 and 12.
std::vector<double> stroke(double width, double miter, double scale = 1) {
    return {double(0xff000000u), 1, 0, 0, 0, width, 0, 0, miter, scale, 0, 0, scale, 0, 0, 0, 0};
}

TEST(CanvasDamage, DrawsReachTheirGeometryAndWhatTheirPaintAdds) {
    // Alpha is the top byte, so 0x00ff0000 in the cases is a coloured but transparent shadow and
    // adds no damage.
    const double opaque = double(0xff000000u);
    // Covers 10 to 20; the anti-aliasing margin of 2 on each side makes it 8 to 22, the 14x14 of
    // the plain fill.
    const std::vector<double> square = rectPath(10, 10, 10, 10);
    // For the shadowed fill, 8 to 22 moves right by 5 to 13 to 27, then grows by twice the blur of
    // 4 plus a margin of 2, giving 3 to 37. Vertically -2 to 32 is cut at 0, hence 3,0 34x32.
    const struct {
        const char* name;
        CanvasDamage damage;
        // Expected box as "x,y widthxheight" on a 64 by 64 canvas. The arc's centre maps to (60,
        // 20) with radii 10 and 5, so with its margin it would reach x 72 and is cut at 64.
        const char* box;
    } cases[] = {
        {"a rectangle and its anti-aliasing margin", rectDamage(10, 4, 3, 2), "8,2 7x6"},
        {"a rectangle stroke's half line", rectDamage(10, 10, 10, 10, 3), "5,5 20x20"},
        {"off the canvas", rectDamage(100, 100, 5, 5), "0,0 0x0"},
        {"a fill", fillPathDamage(square, {}, fill()), "8,8 14x14"},
        // Shadow moved 5 right and spread twice its blur, with the margin.
        {"a shadowed fill", fillPathDamage(square, {}, fill(0, opaque, 4, 5, 0)), "3,0 34x32"},
        {"a transparent shadow", fillPathDamage(square, {}, fill(0, double(0x00ff0000u), 4, 5, 0)), "8,8 14x14"},
        {"copy clears everything", fillPathDamage(square, {}, fill(double(PathCompositeOp::Copy))), "0,0 64x64"},
        {"destination-in too", fillPathDamage(square, {}, fill(double(PathCompositeOp::DestinationIn))), "0,0 64x64"},
        {"xor stays in its shape", fillPathDamage(square, {}, fill(double(PathCompositeOp::Xor))), "8,8 14x14"},
        {"copy within a clip", fillPathDamage(square, V{1, 30, 30, 2, 40, 30, 2, 40, 40, 3, 5, 0},
                                              fill(double(PathCompositeOp::Copy))),
         "28,28 14x14"},
        {"a clip cuts a fill", fillPathDamage(square, V{1, 15, 0, 2, 64, 0, 2, 64, 64, 3, 5, 0}, fill()), "13,8 9x14"},
        // Half of 4 with a miter limit of 10: 20, and the margin.
        {"a mitred stroke", strokePathDamage(V{1, 30, 30, 2, 34, 30}, {}, stroke(4, 10)), "8,8 48x44"},
        {"a stroke under a scale", strokePathDamage(V{1, 30, 30, 2, 34, 30}, {}, stroke(2, 1, 3)), "23,23 18x14"},
        // An arc's circle through its transform (scaled 2 across).
        {"an arc", fillPathDamage(V{1, 70, 20, 4, 30, 20, 5, 0, 6.28, 0, 2, 0, 0, 1, 0, 0}, {}, fill()),
         "48,13 16x14"},
        {"an unreadable stream", fillPathDamage(V{9, 1, 2}, {}, fill()), "0,0 64x64"},
        {"a text run", textDamage(4, 6, 10, 5, {}, std::vector<double>(19, 0)), "2,4 14x9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boxText(c.damage), c.box) << c.name;
    }
}

TEST(CanvasDamage, FiltersSpreadAndMoveTheDamage) {
    CanvasDamage blurred = rectDamage(20, 20, 10, 10);
    const std::vector<PathFilterStep> blur{{PathFilterKind::Blur, {3, 0, 0, 0}}};
    // A filter blur of 3 spreads by 11, three times the blur plus 2: 18 to 32 becomes 7 to 43.
    filterDamage(blurred, &blur);
    EXPECT_EQ(boxText(blurred), "7,7 36x36");
    CanvasDamage shadowed = rectDamage(20, 20, 10, 10);
    const std::vector<PathFilterStep> shadow{{PathFilterKind::DropShadow, {10, -5, 0, double(0xffff0000u)}},
                                             {PathFilterKind::Invert, {1, 0, 0, 0}}};
    // The shadow lands at 26 to 44 by 11 to 29 and is joined with the source's own 18 to 32, since
    // a drop shadow keeps its source. Invert changes colours in place and adds nothing.
    filterDamage(shadowed, &shadow);
    EXPECT_EQ(boxText(shadowed), "18,11 26x21");
    CanvasDamage plain = rectDamage(20, 20, 10, 10);
    filterDamage(plain, nullptr);
    EXPECT_EQ(boxText(plain), "18,18 14x14");
}

TEST(CanvasDamage, UnionsAndTheWholeCanvas) {
    CanvasDamage damage;
    EXPECT_TRUE(damage.empty());
    EXPECT_EQ(boxText(damage), "0,0 0x0");
    damage.add(rectDamage(2, 2, 2, 2));
    damage.add(rectDamage(30, 10, 2, 2));
    // The boxes 0 to 6 and 28 to 34 are joined into one that also covers the gap between them.
    EXPECT_EQ(boxText(damage), "0,0 34x14");
    damage.add(CanvasDamage::everything());
    EXPECT_EQ(boxText(damage, 40, 20), "0,0 40x20");
    // Once the damage is whole, adding a small rectangle must not narrow it again.
    damage.add(rectDamage(1, 1, 1, 1));
    EXPECT_TRUE(damage.whole);
}

} // namespace
} // namespace tovarin::dom_core::detail
