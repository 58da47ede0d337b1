#pragma once

// What one canvas draw may touch, in canvas pixels: the bounds of its geometry grown by what its
// paint reaches (anti-aliasing, line width, shadow, filter), cut to its clip. A draw whose reach is
// not known, or whose composite operation clears outside its shape, touches the whole canvas. The
// union over a frame's draws is the rectangle a publication of the canvas needs to carry.

#include "tovarin/dom_core/PathRaster.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tovarin::dom_core::detail {

struct CanvasDamage {
    double left = std::numeric_limits<double>::infinity();
    double top = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();
    bool whole = false;

    [[nodiscard]] static CanvasDamage everything() {
        CanvasDamage damage;
        damage.whole = true;
        return damage;
    }
    [[nodiscard]] bool empty() const { return !whole && !(right > left && bottom > top); }
    void add(double x0, double y0, double x1, double y1);
    void add(const CanvasDamage& other);
    // Grown by `by` pixels on every side.
    void grow(double by);
    // Cut to the bounds of a clip stream (whose regions all contain the clip); a whole damage
    // becomes those bounds.
    void clipTo(std::span<const double> clip);
};

// A texel rectangle, end exclusive.
struct CanvasDamageBox {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
// The texels of a `width` x `height` canvas that the damage reaches (empty when it reaches none).
[[nodiscard]] CanvasDamageBox canvasDamageBox(const CanvasDamage& damage, std::uint32_t width,
                                              std::uint32_t height);

// A device-space rectangle, grown by `by` and a pixel of anti-aliasing.
[[nodiscard]] CanvasDamage rectDamage(double x, double y, double width, double height, double by = 0.0);
// A fill (`paint` a fill paint block) or stroke (a stroke paint block) of a path stream under a clip.
[[nodiscard]] CanvasDamage fillPathDamage(std::span<const double> path, std::span<const double> clip,
                                          std::span<const double> paint);
[[nodiscard]] CanvasDamage strokePathDamage(std::span<const double> path, std::span<const double> clip,
                                            std::span<const double> paint);
// The same from the bounds of every point the path stream names.
[[nodiscard]] CanvasDamage fillPathDamage(CanvasDamage bounds, std::span<const double> clip,
                                          std::span<const double> paint);
[[nodiscard]] CanvasDamage strokePathDamage(CanvasDamage bounds, std::span<const double> clip,
                                            std::span<const double> paint);
// A scaled image draw with its image paint block.
[[nodiscard]] CanvasDamage imagePaintDamage(std::span<const double> clip, std::span<const double> paint);
// A text run placed at (x, y) with its text paint block.
[[nodiscard]] CanvasDamage textDamage(double x, double y, double width, double height,
                                      std::span<const double> clip, std::span<const double> paint);
// What a filter adds: blurs spread the damage, drop shadows add a moved copy.
void filterDamage(CanvasDamage& damage, const std::vector<PathFilterStep>* filter);

} // namespace tovarin::dom_core::detail
