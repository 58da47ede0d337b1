#include "tovarin/dom_core/PropertyTrees.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core {

AffineTransform multiply(const AffineTransform& l, const AffineTransform& r) {
    return {l.a * r.a + l.c * r.b,       l.b * r.a + l.d * r.b,       l.a * r.c + l.c * r.d,
            l.b * r.c + l.d * r.d,       l.a * r.e + l.c * r.f + l.e, l.b * r.e + l.d * r.f + l.f};
}

CssPoint apply(const AffineTransform& t, CssPoint p) {
    return {t.a * p.x + t.c * p.y + t.e, t.b * p.x + t.d * p.y + t.f};
}

CssRect boundingRect(const AffineTransform& t, const CssRect& rect) {
    const CssPoint corners[4] = {apply(t, {rect.x, rect.y}), apply(t, {rect.x + rect.width, rect.y}),
                                 apply(t, {rect.x, rect.y + rect.height}),
                                 apply(t, {rect.x + rect.width, rect.y + rect.height})};
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const CssPoint& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

bool axisAligned(const AffineTransform& t) { return t.b == 0.0 && t.c == 0.0; }

void ComposedPropertyTrees::assign(std::span<const TransformNode> transformNodes,
                                   std::span<const EffectNode> effectNodes) {
    transforms_.assign(transformNodes.size() + 1, ComposedTransform{});
    for (std::size_t i = 0; i < transformNodes.size(); ++i) {
        const TransformNode& node = transformNodes[i];
        if (node.parent > i)
            throw std::invalid_argument("DOM transform-node parent must precede its child");
        ComposedTransform& entry = transforms_[i + 1];
        entry.screen = multiply(transforms_[node.parent].screen, node.local);
        const AffineTransform& m = entry.screen;
        const double det = m.a * m.d - m.b * m.c;
        const AffineTransform inverse{m.d / det,  -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                                      (m.b * m.e - m.a * m.f) / det};
        entry.invertible = det != 0.0 && std::isfinite(inverse.a) && std::isfinite(inverse.b) &&
                           std::isfinite(inverse.c) && std::isfinite(inverse.d) && std::isfinite(inverse.e) &&
                           std::isfinite(inverse.f);
        if (entry.invertible) {
            entry.inverse = inverse;
            const double f = std::hypot((m.a + m.d) / 2, (m.b - m.c) / 2);
            const double g = std::hypot((m.a - m.d) / 2, (m.b + m.c) / 2);
            entry.maximumScale = f + g;
            entry.inverseMaximumScale = (f + g) / std::fabs(det);
        } else {
            entry.inverse = {};
            entry.maximumScale = 1.0;
            entry.inverseMaximumScale = 1.0;
        }
    }
    opacities_.assign(effectNodes.size() + 1, 1.0);
    for (std::size_t j = 0; j < effectNodes.size(); ++j) {
        const EffectNode& node = effectNodes[j];
        if (node.parent > j)
            throw std::invalid_argument("DOM effect-node parent must precede its child");
        if (!std::isfinite(node.backdropBlur) || node.backdropBlur < 0 || node.backdropKind > 1 ||
            (node.backdropKind == 0 && node.backdropBlur != 0))
            throw std::invalid_argument("DOM backdrop effect is invalid");
        opacities_[j + 1] = opacities_[node.parent] * node.opacity;
    }
}

bool ComposedPropertyTrees::drawable(const DisplayItem& item, std::span<const ClipNode> clipNodes) const {
    const auto usable = [this](std::uint32_t node) {
        return node < transforms_.size() && transforms_[node].invertible;
    };
    if (!usable(item.transformNode))
        return false;
    for (std::uint32_t clip = item.roundedClipNode; clip != 0;) {
        if (clip > clipNodes.size())
            return false;
        const ClipNode& node = clipNodes[clip - 1];
        if (!usable(node.transformNode) || node.parent >= clip)
            return false;
        clip = node.parent;
    }
    return true;
}

std::optional<CssRect> ComposedPropertyTrees::screenBounds(const DisplayItem& item, const CssRect& rect) const {
    if (item.transformNode >= transforms_.size() || !transforms_[item.transformNode].invertible)
        return std::nullopt;
    return boundingRect(transforms_[item.transformNode].screen, rect);
}

} // namespace tovarin::dom_core
