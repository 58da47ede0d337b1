// Effect groups (opacity, filters, masks, backdrops): which groups render to a surface, the surfaces'
// budget, and the reduced passes of wide blurs.

#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

// Decides which effect groups get a surface, orders draws and groups for compositing, and sets up
// the passes of backdrop blurs. planEffectGroups must run first, since everything else reads its
// `groups`; buildEntries then turns the draws into nested entry lists, and the root list tells
// prepareBackdrops which backdrops can be drawn. Effect nodes are numbered from 1 with 0 as the
// root, so `groups` is indexed by n and effectNodes by n - 1. Surfaces come from two pools, one
// for full-size targets and one for halved blur levels, which captureOf's walk to the nearest
// surfaced node knows nothing of.
std::uint32_t DomCompositor::Impl::captureOf(std::uint32_t node, const DisplayList& list) const {
    for (std::uint32_t n = node; n != 0; n = list.effectNodes[n - 1].parent) {
        if (groups[n].surfaced) {
            return n;
        }
    }
    return 0;
}

// Starts at the parent, because captureOf would otherwise return the surfaced group itself. The
// root is its own parent, which lets loops stop at 0.
std::uint32_t DomCompositor::Impl::parentGroup(std::uint32_t group, const DisplayList& list) const {
    return group == 0 ? 0 : captureOf(list.effectNodes[group - 1].parent, list);
}

// Once `surfaced` is cleared, captureOf walks past this group and its draws land in the next
// surfaced ancestor. The group is not dropped, it merely loses its own surface.
void DomCompositor::Impl::fallback(GroupPlan& g, const char* reason) {
    g.surfaced = false;
    ++stats.effectGroupFallbacks;
    stats.lastEffectFallback = reason;
}

// Works in stages that depend on each other: collect content bounds from the draws, grow them by
// filters, give out surfaces within the budget, and finally write the effect states. Sizes and
// budget are in device pixels, bounds in list units.
void DomCompositor::Impl::planEffectGroups(const DisplayList& list, std::uint32_t guestDraws, double scaleX,
                                           double scaleY) {
    const std::size_t nodes = list.effectNodes.size();
    // One extra entry stands for the root. With 5 nodes there are 6 plans, effect states 1 to 5
    // belong to the nodes, and spare states start at 6.
    groups.assign(nodes + 1, GroupPlan{});
    surfaceBytesThisFrame = 0;
    spareEffectState = static_cast<std::uint32_t>(nodes) + 1;
    for (std::size_t i = 1; i <= nodes; ++i) {
        groups[i].isolates = isolates(list.effectNodes[i - 1]);
        // Every isolating group starts out surfaced; the stages below can only take that away.
        groups[i].surfaced = groups[i].isolates;
    }
    // Content bounds: every draw widens each isolating ancestor.
    for (std::uint32_t d = 0; d < guestDraws; ++d) {
        if (draws[d].item == nullptr) {
            continue;
        }
        const DisplayItem& item = *draws[d].item;
        const CssRect local = paintExtent(item, list.rasterScale);
        std::optional<CssRect> screen = trees.screenBounds(item, local);
        if (!screen) {
            continue;
        }
        // The clip narrows the extent when the two overlap. Otherwise the unclipped extent stays,
        // which can make a surface larger but does not cut content off.
        if (const auto clipped = intersect(*screen, trees.screenBounds(item, item.clip).value_or(*screen))) {
            screen = clipped;
        }
        // The walk skips no ancestor, so a node with content implies parents with content. The
        // filter loop below relies on this when it unites into a parent without checking
        // hasContent.
        for (std::uint32_t n = item.effectNode; n != 0; n = list.effectNodes[n - 1].parent) {
            GroupPlan& g = groups[n];
            g.content = g.hasContent ? unite(g.content, *screen) : *screen;
            g.hasContent = true;
        }
    }
    // Filters reach beyond their content; parents see the grown child.
    for (std::size_t i = nodes; i >= 1; --i) {
        const dom_core::EffectNode& node = list.effectNodes[i - 1];
        GroupPlan& g = groups[i];
        // Running from the highest node down works because a child is expected to have a higher
        // number than its parent. If the child spans 0 to 100 with an outset of 6, the parent
        // first widens to -6 to 106; its own outset of 10 then gives -16 to 116.
        if (g.hasContent && node.filter) {
            g.content = grow(g.content, filterOutset(*node.filter));
            for (std::uint32_t n = node.parent; n != 0; n = list.effectNodes[n - 1].parent) {
                groups[n].content = unite(groups[n].content, g.content);
            }
        }
    }
    const CssRect viewport{0, 0, list.width, list.height};
    const std::uint64_t budget = surfaceBudget(static_cast<std::uint32_t>(list.width * scaleX),
                                               static_cast<std::uint32_t>(list.height * scaleY));
    frameSurfaceBudget = budget;
    std::uint32_t maskCount = 0;
    for (std::size_t i = 1; i <= nodes; ++i) {
        GroupPlan& g = groups[i];
        if (!g.surfaced) {
            continue;
        }
        const dom_core::EffectNode& node = list.effectNodes[i - 1];
        // A group hidden by its mask still passes through sizing and is charged to the budget, but
        // it takes no mask record.
        if (node.mask && node.mask->hidden) {
            g.hidden = true;
        }
        if (node.filter && !filterValuesFit(*node.filter)) {
            // A filter the shader cannot be given: the group is left out, the frame goes on.
            g.hidden = true;
            noteInvalid("DOM compositor value is outside float range");
            continue;
        }
        // The viewport is widened by the filter's reach, since content just outside the view can
        // still spread into it.
        const double outset = node.filter ? filterOutset(*node.filter) : 0.0;
        const std::optional<CssRect> area =
            g.hasContent ? intersect(g.content, grow(viewport, outset)) : std::nullopt;
        if (!area) {
            g.hidden = true;
            continue;
        }
        // Round outwards to whole device pixels so no edge is lost. At scale 1.5, x = 10.5 and
        // width 20 give left = floor(15.75) = 15 and right = ceil(45.75) = 46, so 31 pixels.
        const double left = std::floor(area->x * scaleX);
        const double top = std::floor(area->y * scaleY);
        const double right = std::ceil((area->x + area->width) * scaleX);
        const double bottom = std::ceil((area->y + area->height) * scaleY);
        // Written as !(a >= 1.0) so that NaN is rejected too. The check must precede the casts
        // below, because converting a double that does not fit to an unsigned integer is
        // undefined.
        if (!(right - left >= 1.0) || !(bottom - top >= 1.0) || right - left > maxSurfaceDimension ||
            bottom - top > maxSurfaceDimension) {
            fallback(g, "surface size");
            continue;
        }
        g.width = static_cast<std::uint32_t>(right - left);
        g.height = static_cast<std::uint32_t>(bottom - top);
        // Taken back from the rounded pixels, so that one texel covers exactly one device pixel.
        // In the example above x becomes 10 and the width 31 / 1.5, about 20.67.
        g.rect = {left / scaleX, top / scaleY, g.width / scaleX, g.height / scaleY};
        // One surface without filter operations, two with any, three as soon as one has kind 2. It
        // is a maximum and not a sum, so a longer chain of operations costs no more.
        std::uint32_t surfaceCount = 1;
        if (node.filter) {
            for (const auto& op : node.filter->operations) {
                surfaceCount = std::max<std::uint32_t>(surfaceCount, op.kind == 2 ? 3 : 2);
            }
        }
        // The first factor is widened to 64 bits so the product cannot wrap at 32. A 1000x500
        // group with a kind 2 operation counts 1000 * 500 * 4 * 3 = 6,000,000 bytes.
        const std::uint64_t bytes = std::uint64_t{g.width} * g.height * 4 * surfaceCount;
        // Groups are served in node order, so lower numbers get memory first. A group that does
        // not fit is passed over, and a smaller one after it may still get a surface.
        if (surfaceBytesThisFrame + bytes > budget) {
            fallback(g, "surface memory budget");
            continue;
        }
        if (node.mask && !g.hidden) {
            if (maskCount >= detail::kMaskRecords) {
                fallback(g, "mask record budget");
                continue;
            }
            // maskCount advances only after a successful write, so a record left half written by
            // an exception is reused for the next mask. The hidden group is not charged for memory
            // either.
            try {
                writeMask(masks[static_cast<std::size_t>(maskCount)], *node.mask);
            } catch (const std::runtime_error&) {
                g.hidden = true;
                noteInvalid("DOM compositor value is outside float range");
                continue;
            }
            g.maskRecord = static_cast<int>(maskCount++);
        }
        surfaceBytesThisFrame += bytes;
    }
    // Must follow all fallbacks, because the capture passed to stateFor depends on which groups
    // are still surfaced. For a surfaced group that capture is the group itself.
    for (std::size_t i = 1; i <= nodes; ++i) {
        effects[i] =
            stateFor(static_cast<std::uint32_t>(i), captureOf(static_cast<std::uint32_t>(i), list), list);
    }
}

// A trial run of the float conversions: narrow throws on a value it cannot convert, and this turns
// the exception into a plain answer before any pass is built.
bool DomCompositor::Impl::filterValuesFit(const dom_core::FilterEffect& filter) {
    try {
        for (const dom_core::FilterOperation& op : filter.operations) {
            for (const double v : op.matrix) {
                (void)detail::narrow(v);
            }
            for (const double v :
                 {op.offsetX, op.offsetY, op.radius, op.color[0], op.color[1], op.color[2], op.color[3]}) {
                (void)detail::narrow(v);
            }
        }
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Lets the exception from narrow through, and the caller must catch it. The record is reset first
// so that no points or layers remain from its last use.
void DomCompositor::Impl::writeMask(detail::MaskRecord& record, const dom_core::MaskEffect& mask) {
    record = detail::MaskRecord{};
    // An outline with more than 64 points is left out as a whole, since cutting it would give a
    // different shape: 65 points become 0. Layers are cut instead, so 10 become the first 8.
    const std::size_t points = mask.polygon.size() <= 64 ? mask.polygon.size() : 0;
    const std::size_t layers = std::min<std::size_t>(mask.layers.size(), 8);
    record.header = {mask.transformNode, static_cast<std::uint32_t>(points), mask.evenodd ? 1u : 0u,
                     static_cast<std::uint32_t>(layers)};
    for (std::size_t i = 0; i < points; ++i) {
        record.polygon[i] = {detail::narrow(mask.polygon[i].x), detail::narrow(mask.polygon[i].y)};
    }
    for (std::size_t i = 0; i < layers; ++i) {
        const dom_core::MaskLayer& l = mask.layers[i];
        detail::MaskLayerRecord& r = record.layers[i];
        const auto v4 = [](double a, double b, double c, double d) {
            return detail::Vec4{detail::narrow(a), detail::narrow(b), detail::narrow(c), detail::narrow(d)};
        };
        r.clip = v4(l.clip.x, l.clip.y, l.clip.width, l.clip.height);
        const auto& h = l.radii.horizontal;
        const auto& v = l.radii.vertical;
        r.radii = v4(h[0], h[1], h[2], h[3]);
        // A negative vertical radius stands for "same as horizontal". With h = 8, v = -1 gives 8,
        // while v = 0 stays 0.
        r.radiiY = v4(v[0] >= 0 ? v[0] : h[0], v[1] >= 0 ? v[1] : h[1], v[2] >= 0 ? v[2] : h[2],
                      v[3] >= 0 ? v[3] : h[3]);
        r.tile = v4(l.tile.x, l.tile.y, l.tile.width, l.tile.height);
        r.alphas = v4(l.alphas[0], l.alphas[1], l.alphas[2], l.alphas[3]);
        r.stops = v4(l.stops[0], l.stops[1], l.stops[2], l.stops[3]);
        r.parameters = v4(l.angle, l.composite, l.repeat, 0);
    }
}

// The limit is 16 bytes per frame pixel, room for four full-frame surfaces of 4-byte texels, but
// at least 64 MiB. 1920x1080 needs 33,177,600 bytes and gets the minimum of 67,108,864; 3840x2160
// gets 132,710,400. An override replaces both.
std::uint64_t DomCompositor::Impl::surfaceBudget(std::uint32_t width, std::uint32_t height) const {
    if (surfaceBudgetOverride) {
        return *surfaceBudgetOverride;
    }
    return std::max<std::uint64_t>(64ull << 20, 16ull * width * height);
}

// Turns draws in paint order into entries of either a draw or a whole child group, then recurses
// with each child as the new context. For a in G1, b in G2 inside G1, and c at the root, the root
// list is G1, c and the list of G1 is a, G2.
void DomCompositor::Impl::buildEntries(std::uint32_t context, const std::vector<std::uint32_t>& members,
                                       const DisplayList& list, std::vector<Entry>& entries) {
    std::uint32_t open = 0;
    std::map<std::uint32_t, std::vector<std::uint32_t>> nested;
    for (std::uint32_t d : members) {
        const std::uint32_t capture = captureOf(draws[d].effectNode, list);
        std::uint32_t top = 0;
        // Climbs from the draw's capture towards the context and keeps the last group before it,
        // the outermost one. If the capture already is the context, top stays 0 and the draw is a
        // direct entry.
        for (std::uint32_t g = capture; g != context && g != 0; g = parentGroup(g, list)) {
            top = g;
        }
        if (top == 0) {
            entries.push_back({false, d});
            // A direct draw closes the open group. Adding later members to that group would paint
            // them underneath this draw.
            open = 0;
            continue;
        }
        if (top == open) {
            nested[top].push_back(d);
            continue;
        }
        GroupPlan& g = groups[top];
        // For the order G1, root, G1, the second G1 member arrives here and becomes a direct entry
        // after the root draw.
        if (g.entered) {
            // The group was composited before this item: paint the item where it stands, with
            // every opacity between it and the context, instead of losing it.
            ++stats.effectOrderDirectDraws;
            // Each such draw needs an effect state of its own. When the spare ones run out, the
            // draw is skipped so that it does not write past the table.
            if (spareEffectState >= detail::kEffectStates) {
                draws[d].skip = true;
                continue;
            }
            const std::uint32_t state = spareEffectState++;
            effects[state] = stateFor(draws[d].effectNode, context, list);
            // Dividing the byte offset by 256 gives the uniform slot, whose roundedClip[2] carries
            // the effect state index as a float.
            uniforms[draws[d].uniformOffset / 256].roundedClip[2] = static_cast<float>(state);
            entries.push_back({false, d});
            open = 0;
            continue;
        }
        // Stays set for the rest of the frame's plan; planEffectGroups clears it by assigning new
        // plans.
        g.entered = true;
        open = top;
        nested[top].push_back(d);
        entries.push_back({true, top});
    }
    // Recursion waits until all members are sorted, so each child list is complete. `groups` is
    // not resized meanwhile, which keeps the references to its entry lists valid.
    for (auto& [group, groupMembers] : nested) {
        buildEntries(group, groupMembers, list, groups[group].entries);
    }
}

// Reuses a free surface of exactly this size or creates one, and throws if that fails. Callers
// should keep the index: the returned reference dies when a later call makes the vector grow.
EffectSurface& DomCompositor::Impl::acquireSurface(std::uint32_t width, std::uint32_t height, int& index) {
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        if (!surfaces[i].inUse && surfaces[i].width == width && surfaces[i].height == height) {
            index = static_cast<int>(i);
            surfaces[i].inUse = true;
            surfaces[i].lastFrame = frameNumber;
            return surfaces[i];
        }
    }
    EffectSurface s;
    s.width = width;
    s.height = height;
    s.texture = makeTexture("dom-effect-surface", width, height,
                            WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                                WGPUTextureUsage_CopySrc,
                            kSurfaceFormat);
    if (!s.texture) {
        throw std::runtime_error("Could not create DOM effect surface");
    }
    s.view = wgpu::TextureView::acquire(wgpuTextureCreateView(s.texture.get(), nullptr));
    s.bindGroup = textureBindGroup("dom-effect-surface-bind-group", s.view.get(), linearSampler.get());
    s.inUse = true;
    s.lastFrame = frameNumber;
    surfaces.push_back(std::move(s));
    index = static_cast<int>(surfaces.size() - 1);
    return surfaces.back();
}

// Counts surfaces whether in use or idle, since idle ones hold memory as well.
std::uint64_t DomCompositor::Impl::heldSurfaceBytes() const {
    std::uint64_t bytes = 0;
    for (const EffectSurface& s : surfaces) {
        bytes += s.bytes();
    }
    for (const EffectSurface& s : reducedSurfaces) {
        bytes += s.bytes();
    }
    return bytes;
}

// Unlike acquireSurface there is no in-use mark, so blurs of equal size share a surface and its
// contents last only until the next one writes it. An empty result is an ordinary outcome that
// tells the caller to do without reduction.
std::optional<std::uint32_t> DomCompositor::Impl::reducedSurface(std::uint32_t width, std::uint32_t height,
                                                                 bool scratch,
                                                                 std::vector<std::uint32_t>& created,
                                                                 std::uint64_t budget) {
    for (std::size_t i = 0; i < reducedSurfaces.size(); ++i) {
        EffectSurface& s = reducedSurfaces[i];
        // The scratch flag is part of the match because the scratch and the last chain level have
        // the same size. Without it both could be one texture, and a blur pass would read from its
        // own target.
        if (s.texture && s.width == width && s.height == height && s.scratch == scratch) {
            s.lastFrame = frameNumber;
            return static_cast<std::uint32_t>(i) + kFirstReducedSurface;
        }
    }
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    std::uint64_t pooled = 0;
    for (const EffectSurface& s : reducedSurfaces) {
        pooled += s.bytes();
    }
    // The optional cap applies to the reduced pool alone, the budget to both pools together, and
    // the last test limits the number of slots.
    if ((reducedSurfaceCap && pooled + bytes > *reducedSurfaceCap) || heldSurfaceBytes() + bytes > budget ||
        reducedSurfaces.size() >= kReducedPoolLimit) {
        return std::nullopt;
    }
    EffectSurface s;
    s.texture =
        makeTexture("dom-reduced-blur", width, height,
                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, kSurfaceFormat);
    if (!s.texture) {
        return std::nullopt;
    }
    s.width = width;
    s.height = height;
    s.scratch = scratch;
    s.lastFrame = frameNumber;
    s.view = wgpu::TextureView::acquire(wgpuTextureCreateView(s.texture.get(), nullptr));
    s.bindGroup = textureBindGroup("dom-reduced-blur", s.view.get(), linearSampler.get());
    // Fill the first slot without a texture before appending. Other surfaces keep their positions,
    // so slot numbers already given out remain valid.
    std::size_t index = 0;
    while (index < reducedSurfaces.size() && reducedSurfaces[index].texture) {
        ++index;
    }
    if (index == reducedSurfaces.size()) {
        reducedSurfaces.push_back(std::move(s));
    } else {
        reducedSurfaces[index] = std::move(s);
    }
    const auto slot = static_cast<std::uint32_t>(index) + kFirstReducedSurface;
    created.push_back(slot);
    return slot;
}

// Reserves all levels plus a scratch, or nothing. For factor 8 and 800x600 the steps 1, 2 and 4
// give levels of 400x300, 200x150 and 100x75, followed by a scratch of 100x75.
ReducedBlurPlan DomCompositor::Impl::prepareReducedBlur(std::uint32_t factor, std::uint32_t width,
                                                        std::uint32_t height, std::uint64_t budget) {
    if (factor <= 1) {
        return {};
    }
    // Finding a surface updates its lastFrame. The old stamps are kept so that a failed attempt
    // does not make unused surfaces look recently used.
    std::vector<std::uint64_t> stamps;
    stamps.reserve(reducedSurfaces.size());
    for (const EffectSurface& s : reducedSurfaces) {
        stamps.push_back(s.lastFrame);
    }
    std::vector<std::uint32_t> created;
    const auto abandonReducedBlur = [&]() {
        // New surfaces may sit in former gaps or at the end. Both are emptied here, and the resize
        // then removes just the appended ones, so `stamps` matches the pool index for index again.
        for (const std::uint32_t slot : created) {
            reducedSurfaces[slot - kFirstReducedSurface] = EffectSurface{};
        }
        if (reducedSurfaces.size() > stamps.size()) {
            reducedSurfaces.resize(stamps.size());
        }
        for (std::size_t i = 0; i < reducedSurfaces.size(); ++i) {
            reducedSurfaces[i].lastFrame = stamps[i];
        }
        return ReducedBlurPlan{};
    };
    ReducedBlurPlan plan;
    plan.factor = factor;
    for (std::uint32_t step = 1; step < factor; step *= 2) {
        // Halve rounding up, so 75 becomes 38 and a size of 1 never reaches 0.
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        const auto slot = reducedSurface(width, height, false, created, budget);
        if (!slot) {
            return abandonReducedBlur();
        }
        plan.chain.push_back(*slot);
    }
    const auto scratch = reducedSurface(width, height, true, created, budget);
    if (!scratch) {
        return abandonReducedBlur();
    }
    plan.scratch = *scratch;
    return plan;
}

// Needs a plan with at least one level. The factor 2 covers the horizontal and the vertical pass,
// both run at the size of the last level.
void DomCompositor::Impl::countReducedBlur(const ReducedBlurPlan& plan) {
    const EffectSurface& last = reducedSurfaces[plan.chain.back() - kFirstReducedSurface];
    stats.reducedBlurWork += std::uint64_t{last.width} * last.height * 2;
    stats.largestReductionFactor = std::max(stats.largestReductionFactor, plan.factor);
}

PaintUniform DomCompositor::Impl::passUniform(const DisplayList& list, const GroupPlan& g) const {
    PaintUniform u;
    u.viewportKindOpacity = {detail::narrow(list.width), detail::narrow(list.height), 0.0f, 1.0f};
    const detail::Vec4 rect{detail::narrow(g.rect.x), detail::narrow(g.rect.y), detail::narrow(g.rect.width),
                            detail::narrow(g.rect.height)};
    u.sourceRect = rect;
    u.layer = rect;
    // Stored as edges and not as a size: x = 10 with width 20 gives 10 and 30.
    u.stops = {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
    u.device = {detail::narrow(list.rasterScale), 0, 0, 0};
    return u;
}

// Each return of false comes before `draw` or `u` is changed, so the caller can go on with the
// full-size blur as if nothing had been tried.
bool DomCompositor::Impl::reduceBackdrop(Draw& draw, PaintUniform& u, const DisplayList& list,
                                         const detail::Vec4& frameStops, double left, double top,
                                         std::uint32_t width, std::uint32_t height, double scaleX,
                                         double scaleY) {
    // Slots are checked before any are taken, because every pass uses one: a factor of 8 needs
    // three reductions and two blur passes, five in all.
    if (!blurDownsample || slotCounter + 7 > detail::kUniformSlots) {
        return false;
    }
    const double sigma = u.paint[1];
    const std::uint32_t node = draw.item->transformNode;
    const dom_core::AffineTransform m = node != 0 && node < trees.transforms().size()
                                            ? trees.transforms()[node].screen
                                            : dom_core::AffineTransform{};
    const auto targetWidth = static_cast<std::uint32_t>(std::lround(list.width * scaleX));
    const auto targetHeight = static_cast<std::uint32_t>(std::lround(list.height * scaleY));
    const std::uint32_t factor =
        reductionFactor(m, targetWidth, targetHeight, list.width, list.height, sigma);
    if (factor <= 1) {
        return false;
    }
    // Whole reduced texels, so that every level covers the region exactly.
    const std::uint32_t w = (width + factor - 1) / factor * factor;
    const std::uint32_t h = (height + factor - 1) / factor * factor;
    if (w > maxSurfaceDimension || h > maxSurfaceDimension) {
        return false;
    }
    const ReducedBlurPlan plan = prepareReducedBlur(factor, w, h, surfaceBudget(targetWidth, targetHeight));
    if (plan.factor <= 1) {
        return false;
    }
    // Built from the rounded w and h, so the region may reach a little beyond the requested area
    // on the right and bottom.
    const CssRect r{left / scaleX, top / scaleY, w / scaleX, h / scaleY};
    const detail::Vec4 region{detail::narrow(r.x), detail::narrow(r.y), detail::narrow(r.width),
                              detail::narrow(r.height)};
    PaintUniform base;
    base.viewportKindOpacity = u.viewportKindOpacity;
    base.paint = u.paint;
    base.roundedClip = {0, u.roundedClip[1], 0, 0};
    base.device = u.device;
    base.sourceRect = region;
    // Taps are mirrored into the centres of the edge texels: the element's box in the frame, the
    // region in a reduced surface.
    const auto add = [&](FilterPass::Kind kind, std::uint32_t source, std::uint32_t target) {
        PaintUniform p = base;
        if (source == 0) {
            p.layer = {0, 0, detail::narrow(list.width), detail::narrow(list.height)};
            p.stops = frameStops;
        } else {
            const EffectSurface& s = reducedSurfaces[source - kFirstReducedSurface];
            // Half a texel in list units. A region 104 wide on a 13 texel surface gives 104 / 13 /
            // 2 = 4, so taps stay between x + 4 and x + 100.
            const double tx = r.width / s.width / 2;
            const double ty = r.height / s.height / 2;
            p.layer = region;
            p.stops = {detail::narrow(r.x + tx), detail::narrow(r.y + ty), detail::narrow(r.x + r.width - tx),
                       detail::narrow(r.y + r.height - ty)};
        }
        const std::uint32_t slot = takeSlot();
        uniforms[slot] = p;
        draw.reducedPasses.push_back({kind, source, 0, target, slot * 256});
    };
    // Source 0 means the frame itself. With levels A, B and C the passes run frame to A, A to B, B
    // to C, then C to scratch horizontally and scratch back to C vertically, so C holds the
    // result.
    std::uint32_t previous = 0;
    for (const std::uint32_t slot : plan.chain) {
        add(FilterPass::Kind::Reduce, previous, slot);
        previous = slot;
    }
    add(FilterPass::Kind::Horizontal, previous, plan.scratch);
    add(FilterPass::Kind::Vertical, plan.scratch, previous);
    draw.reducedResult = previous;
    // The element's own draw now has to map the blurred region, not the whole frame, onto the
    // texture it samples.
    u.layer = region;
    countReducedBlur(plan);
    return true;
}

// Gives each backdrop draw its blur passes and returns whether any remain to be run. It needs the
// root entries from buildEntries and the draws' uniforms already filled in, since sigma is read
// from there.
bool DomCompositor::Impl::prepareBackdrops(const DisplayList& list, const std::vector<Entry>& rootEntries,
                                           std::uint32_t guestDraws, double scaleX, double scaleY) {
    std::vector<bool> atRoot(guestDraws, false);
    for (const Entry& e : rootEntries) {
        if (!e.group && e.index < guestDraws) {
            atRoot[e.index] = true;
        }
    }
    bool any = false;
    const CssRect viewport{0, 0, list.width, list.height};
    for (std::uint32_t d = 0; d < guestDraws; ++d) {
        Draw& draw = draws[d];
        if (!draw.backdrop || draw.skip || draw.item == nullptr) {
            continue;
        }
        ++stats.backdropDraws;
        // Only a draw standing directly in the root list can read the frame behind it. One that
        // sits inside a surfaced group is skipped and counted as a fallback.
        if (!atRoot[d]) {
            draw.skip = true;
            ++stats.effectGroupFallbacks;
            stats.lastEffectFallback = "backdrop root without a surface";
            continue;
        }
        PaintUniform& u = uniforms[d];
        const double sigma = u.paint[1];
        const auto bounds = trees.screenBounds(*draw.item, draw.item->bounds);
        // The area reaches 3 * sigma + 1 beyond the element, so 13 units for sigma 4, and is cut
        // to the viewport. The box without that margin limits where frame samples may be taken.
        const auto area = bounds ? intersect(grow(*bounds, 3 * sigma + 1), viewport) : std::nullopt;
        const auto box = bounds ? intersect(*bounds, viewport) : std::nullopt;
        if (!area || !box) {
            draw.skip = true;
            continue;
        }
        const double left = std::floor(area->x * scaleX);
        const double top = std::floor(area->y * scaleY);
        const auto width = static_cast<std::uint32_t>(std::ceil((area->x + area->width) * scaleX) - left);
        const auto height = static_cast<std::uint32_t>(std::ceil((area->y + area->height) * scaleY) - top);
        // The blur reads only the element's own backdrop, mirrored at its edges.
        const detail::Vec4 frameStops{detail::narrow(box->x + 0.5 / scaleX),
                                      detail::narrow(box->y + 0.5 / scaleY),
                                      detail::narrow(box->x + box->width - 0.5 / scaleX),
                                      detail::narrow(box->y + box->height - 0.5 / scaleY)};
        if (reduceBackdrop(draw, u, list, frameStops, left, top, width, height, scaleX, scaleY)) {
            any = true;
            continue;
        }
        // Full-size path: a first pass reads the frame into a scratch surface, and the draw itself
        // then samples that surface.
        const CssRect r{left / scaleX, top / scaleY, width / scaleX, height / scaleY};
        acquireSurface(width, height, draw.scratchSurface);
        PaintUniform h;
        h.viewportKindOpacity = u.viewportKindOpacity;
        h.sourceRect = {detail::narrow(r.x), detail::narrow(r.y), detail::narrow(r.width),
                        detail::narrow(r.height)};
        h.layer = {0, 0, detail::narrow(list.width), detail::narrow(list.height)};
        h.stops = frameStops;
        h.paint = u.paint;
        // The first pass keeps just the second component of the draw's roundedClip. The third, the
        // effect state index, is 0 here so that the group's effects are not applied twice.
        h.roundedClip = {0, u.roundedClip[1], 0, 0};
        h.device = u.device;
        const std::uint32_t slot = takeSlot();
        uniforms[slot] = h;
        draw.firstPassOffset = slot * 256;
        // From here on the draw's uniform describes the scratch surface, with samples held half a
        // device pixel inside its edges. `h` had to copy the draw's values into its own slot
        // because the two passes read different sources.
        u.layer = h.sourceRect;
        u.stops = {detail::narrow(r.x + 0.5 / scaleX), detail::narrow(r.y + 0.5 / scaleY),
                   detail::narrow(r.x + r.width - 0.5 / scaleX),
                   detail::narrow(r.y + r.height - 0.5 / scaleY)};
        any = true;
    }
    return any;
}

} // namespace tovarin::dom_compositor
