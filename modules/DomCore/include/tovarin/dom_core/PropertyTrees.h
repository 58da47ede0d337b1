#pragma once

// The transform and effect trees of a display list folded into screen-space values, once per list.

#include "tovarin/dom_core/DisplayList.h"

#include <optional>
#include <span>
#include <vector>

namespace tovarin::dom_core {

// left · right: applies `right` first.
AffineTransform multiply(const AffineTransform& left, const AffineTransform& right);
CssPoint apply(const AffineTransform& transform, CssPoint point);
CssRect boundingRect(const AffineTransform& transform, const CssRect& rect);
bool axisAligned(const AffineTransform& transform);

struct ComposedTransform {
    AffineTransform screen;
    AffineTransform inverse; // meaningful only when invertible
    bool invertible = true;
    double inverseMaximumScale = 1.0;
    double maximumScale = 1.0;
};

class ComposedPropertyTrees {
public:
    // Throws std::invalid_argument for a parent after its child or an invalid backdrop.
    void assign(std::span<const TransformNode> transformNodes, std::span<const EffectNode> effectNodes);
    bool drawable(const DisplayItem& item, std::span<const ClipNode> clipNodes) const;
    std::optional<CssRect> screenBounds(const DisplayItem& item, const CssRect& rect) const;

    const std::vector<ComposedTransform>& transforms() const { return transforms_; }
    const std::vector<double>& opacities() const { return opacities_; }

private:
    std::vector<ComposedTransform> transforms_; // entry 0 is the root
    std::vector<double> opacities_;             // entry 0 is 1
};

} // namespace tovarin::dom_core
