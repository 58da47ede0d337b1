#include "PaintDigest.h"

#include "tovarin/dom_core/CanvasFrameSet.h"

#include <bit>
#include <functional>
#include <string_view>

namespace tovarin::dom_compositor::detail {
namespace {

using namespace dom_core;

class Digest {
public:
    void add(std::uint64_t v) {
        // splitmix64's finaliser over the running state: every word moves every bit.
        std::uint64_t z = state_ + v + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        state_ = z ^ (z >> 31);
    }
    void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
    void add(bool v) { add(std::uint64_t{v ? 1u : 0u}); }
    void add(std::uint32_t v) { add(std::uint64_t{v}); }
    void add(std::int32_t v) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    void add(std::uint8_t v) { add(std::uint64_t{v}); }
    void add(std::string_view s) {
        add(std::uint64_t{s.size()});
        add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(s)));
    }
    void add(const void* p) { add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
    void add(const CssPoint& p) {
        add(p.x);
        add(p.y);
    }
    void add(const CssRect& r) {
        add(r.x);
        add(r.y);
        add(r.width);
        add(r.height);
    }
    void add(const CssColor& c) {
        add(c.r);
        add(c.g);
        add(c.b);
        add(c.a);
    }
    void add(const CssRadii& r) {
        for (const double v : r.horizontal) {
            add(v);
        }
        for (const double v : r.vertical) {
            add(v);
        }
    }
    void add(const AffineTransform& t) {
        for (const double v : {t.a, t.b, t.c, t.d, t.e, t.f}) {
            add(v);
        }
    }
    void add(const TextRunStyle& s) {
        for (const double v : {s.fontSize, s.opticalSize, s.fontWeight, s.lineHeight, s.letterSpacing, s.fontStretch,
                               s.obliqueAngle}) {
            add(v);
        }
        add(s.fontStyle);
        add(s.align);
        add(std::string_view(s.fontFamily));
        add(s.lineHeightNormal);
    }
    [[nodiscard]] std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0x6a09e667f3bcc909ull;
};

void addItem(Digest& d, const DisplayItem& item) {
    d.add(static_cast<std::uint8_t>(item.kind));
    d.add(item.bounds);
    d.add(item.clip);
    d.add(item.radii);
    d.add(item.roundedClipNode);
    d.add(item.transformNode);
    d.add(item.effectNode);
    for (const CssColor& c : {item.primaryColor, item.secondaryColor, item.tertiaryColor, item.quaternaryColor}) {
        d.add(c);
    }
    d.add(item.opacity);
    for (const double v : item.borderWidths) {
        d.add(v);
    }
    for (const BorderStyle s : item.borderStyles) {
        d.add(static_cast<std::uint8_t>(s));
    }
    d.add(item.blurRadius);
    d.add(item.spreadRadius);
    d.add(item.shadowOffset);
    d.add(item.radialRadii);
    d.add(item.gradientAngle);
    d.add(item.textBaseline);
    for (const double v : item.gradientStops) {
        d.add(v);
    }
    d.add(std::uint64_t{item.gradientStopTable.size()});
    for (const GradientStop& s : item.gradientStopTable) {
        d.add(s.position);
        d.add(s.color);
    }
    d.add(item.sourceRect);
    d.add(item.flags);
    d.add(item.textMaskBounds);
    d.add(item.textMaskTransformNode.has_value());
    d.add(item.textMaskTransformNode.value_or(0));
    d.add(item.textStyle);
    d.add(item.strokeWidth);
    d.add(std::string_view(item.text));
    d.add(item.paragraphPaint != nullptr);
    if (const ParagraphPaint* p = item.paragraphPaint.get()) {
        d.add(std::string_view(p->payload));
        d.add(std::string_view(p->text));
        d.add(std::string_view(p->request.text));
        d.add(p->request.width);
        d.add(p->fragment);
        d.add(p->scale);
    }
    // Decoded images are immutable: the same object is the same texels.
    d.add(static_cast<const void*>(item.image.get()));
    d.add(item.canvasIdentity);
    d.add(item.zIndex);
    d.add(item.paintOrder);
}

} // namespace

PaintDigest paintDigest(const DisplayList& list, std::span<const DisplayItem> shellItems, double shellWidth,
                        double shellHeight, bool transparent, const HeldCanvasContent& held) {
    Digest d;
    PaintDigest out;
    for (const double v : {list.width, list.height, list.devicePixelRatio, list.rasterScale, shellWidth, shellHeight}) {
        d.add(v);
    }
    d.add(transparent);
    d.add(std::uint64_t{list.clipNodes.size()});
    for (const ClipNode& c : list.clipNodes) {
        d.add(c.bounds);
        d.add(c.radii);
        d.add(c.parent);
        d.add(c.transformNode);
        d.add(c.rect);
    }
    d.add(std::uint64_t{list.transformNodes.size()});
    for (const TransformNode& t : list.transformNodes) {
        d.add(t.parent);
        d.add(t.flags);
        d.add(t.local);
    }
    d.add(std::uint64_t{list.effectNodes.size()});
    for (const EffectNode& e : list.effectNodes) {
        d.add(e.parent);
        d.add(e.opacity);
        d.add(e.backdropKind);
        d.add(e.backdropBlur);
        d.add(e.flags);
        d.add(e.outputClipNode);
        d.add(e.mask.has_value());
        if (e.mask) {
            d.add(e.mask->transformNode);
            d.add(e.mask->hidden);
            d.add(e.mask->evenodd);
            d.add(std::uint64_t{e.mask->polygon.size()});
            for (const CssPoint& p : e.mask->polygon) {
                d.add(p);
            }
            d.add(std::uint64_t{e.mask->layers.size()});
            for (const MaskLayer& l : e.mask->layers) {
                d.add(l.clip);
                d.add(l.radii);
                d.add(l.tile);
                for (const double v : l.alphas) {
                    d.add(v);
                }
                for (const double v : l.stops) {
                    d.add(v);
                }
                d.add(l.angle);
                d.add(l.composite);
                d.add(l.repeat);
            }
        }
        d.add(e.filter.has_value());
        if (e.filter) {
            d.add(e.filter->transformNode);
            d.add(std::uint64_t{e.filter->operations.size()});
            for (const FilterOperation& f : e.filter->operations) {
                d.add(f.kind);
                for (const double v : f.matrix) {
                    d.add(v);
                }
                d.add(f.offsetX);
                d.add(f.offsetY);
                d.add(f.radius);
                for (const double v : f.color) {
                    d.add(v);
                }
            }
        }
    }
    d.add(std::uint64_t{list.items.size()});
    for (const DisplayItem& item : list.items) {
        addItem(d, item);
    }
    d.add(std::uint64_t{shellItems.size()});
    for (const DisplayItem& item : shellItems) {
        addItem(d, item);
    }
    if (list.canvasFrames) {
        d.add(std::uint64_t{list.canvasFrames->frames.size()});
        for (const CanvasFrameBinding& b : list.canvasFrames->frames) {
            if (b.kind != CanvasFrameKind::Cpu) {
                out.live = true;
            }
            d.add(b.canvasId);
            d.add(static_cast<std::uint8_t>(b.kind));
            if (const std::optional<std::uint64_t> content = held ? held(b) : std::nullopt) {
                d.add(std::uint64_t{1});
                d.add(*content);
                d.add(b.owner);
                continue;
            }
            d.add(static_cast<const void*>(b.image.get()));
            d.add(b.owner);
            d.add(b.version);
            d.add(static_cast<std::uint8_t>(b.publication));
            d.add(b.sequence);
        }
    }
    out.value = d.value();
    return out;
}

} // namespace tovarin::dom_compositor::detail
