/*
 * Turns one canvas command into the area it may change. `opDamage` visits the op's variant and
 * hands the geometry to the matching `paint` helper. Path, scaled-image and text draws then pass
 * through `filtered`, since a filter can alter which texels they reach. Wherever the area can't be
 * worked out, the answer is the whole canvas, so a caller may redraw too much.
 */
#include "OpDamage.h"

#include "Canvas2d/CanvasPaintRecords.h"

#include <algorithm>

namespace tovarin::canvas_cmd {

namespace {

namespace paint = dom_core::detail;
using paint::CanvasDamage;

// Takes the damage of the unfiltered draw and lets `filterDamage` adjust it by the decoded steps.
// An empty filter leaves it unchanged.
CanvasDamage filtered(CanvasDamage damage, const std::vector<double>& filter) {
    if (!filter.empty()) {
        try {
            const std::vector<paint::PathFilterStep> steps = paint::decodeCanvasFilter(filter);
            paint::filterDamage(damage, &steps);
        } catch (const std::exception&) {
            return CanvasDamage::everything(); // the back end refuses it; nothing is assumed
        }
    }
    return damage;
}

} // namespace

CanvasDamage opDamage(const Op& op, std::optional<std::array<std::uint32_t, 2>> sourceExtent) {
    return std::visit(
        [&](const auto& k) -> CanvasDamage {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, FillRect> || std::is_same_v<K, ClearRect>) {
                return paint::rectDamage(k.x, k.y, k.width, k.height);
            } else if constexpr (std::is_same_v<K, ClearBounds>) {
                // Bounds hold edges while `rectDamage` wants a size: left 10 and right 25 give
                // width 15.
                return paint::rectDamage(k.left, k.top, k.right - k.left, k.bottom - k.top);
            } else if constexpr (std::is_same_v<K, StrokeRect>) {
                // A stroke straddles its outline, so half the line width lies outside the
                // rectangle: a width of 4 adds 2 on each side.
                return paint::rectDamage(k.x, k.y, k.width, k.height, k.lineWidth / 2);
            } else if constexpr (std::is_same_v<K, DrawCanvas>) {
                if (!sourceExtent) {
                    return CanvasDamage::everything();
                }
                return paint::rectDamage(k.x, k.y, (*sourceExtent)[0], (*sourceExtent)[1]);
            } else if constexpr (std::is_same_v<K, DrawImage>) {
                // A reference can carry ids without decoded pixels, and then there is no extent to
                // measure.
                if (!k.imageRef.image) {
                    return CanvasDamage::everything();
                }
                return paint::rectDamage(k.x, k.y, k.imageRef.image->width, k.imageRef.image->height);
            } else if constexpr (std::is_same_v<K, Put>) {
                return paint::rectDamage(k.x, k.y, k.width, k.height);
            } else if constexpr (std::is_same_v<K, FillPath>) {
                return filtered(paint::fillPathDamage(k.path, k.clip, k.paint), k.filter);
            } else if constexpr (std::is_same_v<K, StrokePath>) {
                return filtered(paint::strokePathDamage(k.path, k.clip, k.paint), k.filter);
            } else if constexpr (std::is_same_v<K, DrawCanvasScaled> || std::is_same_v<K, DrawImageScaled>) {
                // The damage comes from clip and paint alone, so a scaled canvas draw doesn't need
                // `sourceExtent`.
                return filtered(paint::imagePaintDamage(k.clip, k.paint), k.filter);
            } else if constexpr (std::is_same_v<K, Text>) {
                // The run's planes travel either in `run` or packed, with the extent in the result.
                const double width = std::max(k.run.width, k.result.run.width);
                // Taking the larger of the two extents covers whichever one is filled in.
                const double height = std::max(k.run.height, k.result.run.height);
                return filtered(paint::textDamage(k.result.originX, k.result.originY, width, height, k.clip, k.paint),
                                k.filter);
            } else {
                // `Acquire` and `Resize` land here, as does any alternative without a branch
                // above.
                return CanvasDamage::everything();
            }
        },
        op.kind);
}

} // namespace tovarin::canvas_cmd
