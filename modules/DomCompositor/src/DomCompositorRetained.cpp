// What the last frame drew: digests of draws and groups, retained effect surfaces and the damaged
// rectangle of the next frame.

#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

// Stores the bit pattern instead of a rounded number, so the smallest change in a value changes
// the words. It also tells 0.0 from -0.0, which compare equal as doubles.
void DomCompositor::Impl::pushDouble(std::vector<std::uint64_t>& words, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    words.push_back(bits);
}

// Packs raw memory into 64-bit words. A short tail is padded with zeros: 20 bytes give three
// words, the last holding 4 bytes of data. The length itself is not written, so callers pass
// objects of fixed size.
void DomCompositor::Impl::pushBytes(std::vector<std::uint64_t>& words, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, std::min<std::size_t>(8, size - i));
        words.push_back(word);
    }
}

// Writes the six values of the node's screen matrix, not its index, so a node that moves changes
// the description although the draw still names the same node. Node 0 and indices past the end
// have no matrix to read and are written as the bare number.
void DomCompositor::Impl::pushTransform(std::vector<std::uint64_t>& words, std::uint32_t node) const {
    if (node == 0 || node >= trees.transforms().size()) {
        words.push_back(node);
        return;
    }
    const dom_core::AffineTransform& t = trees.transforms()[node].screen;
    for (const double v : {t.a, t.b, t.c, t.d, t.e, t.f}) {
        pushDouble(words, v);
    }
}

// Multiplying by an odd constant is reversible modulo 2^64, so two different generations give
// different products. The font count is mixed in as well, so registering a font changes the digest
// even while the generation stands still.
std::uint64_t DomCompositor::Impl::textDigest() {
    return (text.shapedTextGeneration() * 0x9e3779b97f4a7c15ull) ^ (text.registeredFontCount() << 1);
}

// The returned callable captures this, so it must not be kept longer than the Impl it came from.
detail::HeldCanvasContent DomCompositor::Impl::heldContent() {
    return [this](const dom_core::CanvasFrameBinding& binding) { return heldRasterContent(binding); };
}

// Returns true when drawing the list would give what is already on screen, so the caller can leave
// the frame as it is. The cheap conditions come first; without a stored digest, an attached target
// or a live device, no digest is computed.
bool DomCompositor::Impl::repaintsLastFrame(const DisplayList& list, std::span<const DisplayItem> shellItems,
                                            double shellWidth, double shellHeight) {
    if (!repeatDigest || !attached() || renderDevice.isDeviceLost()) {
        return false;
    }
    const detail::PaintDigest digest =
        detail::paintDigest(list, shellItems, shellWidth, shellHeight, false, heldContent());
    // Live content can change without changing the digest, so it rules out a repeat whatever the
    // value. The stored digest is compared with textDigest mixed in, so whoever sets repeatDigest
    // has to mix it in the same way.
    if (digest.live || (digest.value ^ textDigest()) != *repeatDigest) {
        return false;
    }
    // The set's canvases are on screen as they stand: the realm hears it as if drawn.
    if (list.canvasFrames && list.canvasFrames->acknowledgement) {
        // Release order makes the writes before this store visible to a thread that reads the
        // sequence with an acquire load.
        list.canvasFrames->acknowledgement->store(list.canvasFrames->sequence, std::memory_order_release);
    }
    return true;
}

// Finds the pixel box a draw may touch by sending the four corners of its local box through the
// screen matrix and taking their bounds, which also covers rotation and skew. It dereferences
// d.item, so frameDamage handles draws without an item before calling it.
DomCompositor::Impl::PixelRect DomCompositor::Impl::drawPixels(const Draw& d, const DisplayList& list,
                                                               std::uint32_t width, std::uint32_t height,
                                                               double scaleX, double scaleY) const {
    // Uniform offsets count bytes in steps of 256, so offset 512 is uniforms[2].
    const PaintUniform& u = uniforms[d.uniformOffset / 256];
    const CssRect local =
        unite(paintExtent(*d.item, list.rasterScale), CssRect{u.rect[0], u.rect[1], u.rect[2], u.rect[3]});
    dom_core::AffineTransform t;
    if (const auto node = static_cast<std::uint32_t>(u.roundedClip[1]);
        node != 0 && node < trees.transforms().size()) {
        // When the uniform names no usable node, t stays as default-constructed.
        t = trees.transforms()[node].screen;
    }
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    for (const auto& [x, y] : {std::pair{local.x, local.y}, std::pair{local.x + local.width, local.y},
                               std::pair{local.x, local.y + local.height},
                               std::pair{local.x + local.width, local.y + local.height}}) {
        const double px = (t.a * x + t.c * y + t.e) * scaleX;
        const double py = (t.b * x + t.d * y + t.f) * scaleY;
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
    }
    // Bounds are non-finite if a corner went to infinity, or if they never left their starting
    // values because comparisons with NaN are false. The whole target is then taken, since such
    // values cannot be converted to pixel numbers.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) {
        return {0, 0, width, height};
    }
    // Clamping has to come before the cast: converting a negative or too large double to an
    // unsigned integer is undefined.
    const auto clampTo = [](double v, std::uint32_t limit) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    // Rounds outwards and adds two pixels on each side. Bounds from 10.4 to 20.2 become 8 to 23,
    // while a left edge at 1.5 gives -1 and is clamped to 0.
    return {clampTo(std::floor(minX) - 2, width), clampTo(std::floor(minY) - 2, height),
            clampTo(std::ceil(maxX) + 2, width), clampTo(std::ceil(maxY) + 2, height)};
}

// Compares this frame's draws with the last frame's by position in the list and gathers the pixels
// of those that differ. An inserted draw therefore makes later positions compare against different
// neighbours. No value is returned when the damage covers the whole target.
std::optional<DomCompositor::Impl::PixelRect>
DomCompositor::Impl::frameDamage(const DisplayList& list, std::uint32_t count, std::uint32_t width,
                                 std::uint32_t height, double scaleX, double scaleY) {
    std::vector<DrawRecord> records(count);
    std::vector<std::uint64_t> words;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Draw& d = draws[i];
        DrawRecord& r = records[i];
        words.clear();
        words.push_back((d.skip ? 1u : 0u) | (d.textured ? 2u : 0u) | (d.textNotReady ? 4u : 0u) |
                        (d.backdrop ? 8u : 0u));
        // The bind group counts by its address, so replacing it marks the draw as changed even if
        // its uniform is the same.
        words.push_back(reinterpret_cast<std::uintptr_t>(d.bindGroup.get()));
        // A skipped draw keeps just its flags and bind group, so edits to its other data cause no
        // damage while it stays skipped.
        if (!d.skip) {
            describeDraw(words, d, list);
        }
        r.hash = fnv(words);
        // The hash cannot vouch for text that is not ready or for a texture without a key, so such
        // a draw counts as changed in this frame and again in the next.
        r.live = d.textNotReady || (d.textured && d.textureKey == 0);
        if (d.item == nullptr) {
            // Shell items are laid out over their own viewport: one that changes redraws all.
            r.pixels = {0, 0, width, height};
            continue;
        }
        r.pixels = drawPixels(d, list, width, height, scaleX, scaleY);
    }
    PixelRect damage;
    std::size_t changedDraws = 0;
    damageSoleDraw.reset();
    // Runs to the longer of the two lists, so draws that have disappeared from the end are still
    // visited and their old pixels damaged.
    for (std::uint32_t i = 0; i < std::max<std::size_t>(count, damageRecords.size()); ++i) {
        const DrawRecord* before = i < damageRecords.size() ? &damageRecords[i] : nullptr;
        const DrawRecord* now = i < count ? &records[i] : nullptr;
        if (before != nullptr && now != nullptr && before->hash == now->hash && !now->live && !before->live) {
            continue;
        }
        // Both places are needed: a draw that moved from x 0..10 to 20..30 must be erased from the
        // first and painted in the second.
        for (const DrawRecord* r : {before, now}) {
            if (r != nullptr) {
                damage.add(r->pixels);
            }
        }
        // The increment stands first in the condition, so a changed draw is counted even when the
        // remaining tests fail. The index is kept just for a draw that exists in both frames with
        // the same pixel box, meaning that its content changed in place.
        if (++changedDraws == 1 && before != nullptr && now != nullptr &&
            before->pixels.x0 == now->pixels.x0 && before->pixels.y0 == now->pixels.y0 &&
            before->pixels.x1 == now->pixels.x1 && before->pixels.y1 == now->pixels.y1) {
            damageSoleDraw = i;
        }
    }
    // A second changed draw makes the index found for the first one invalid as the sole change.
    if (changedDraws != 1) {
        damageSoleDraw.reset();
    }
    // The records are handed over before either return, so the next frame compares with this one
    // even when this one is redrawn in full.
    damageRecords = std::move(records);
    if ((damage.x0 == 0 && damage.y0 == 0 && damage.x1 == width && damage.y1 == height)) {
        return std::nullopt;
    }
    return damage;
}

// Writes what decides the look of a draw. The uniform refers to its transform, effect state and
// clips by index, so the values behind those indices are written too; otherwise a clip that
// changes in place would go unnoticed.
void DomCompositor::Impl::describeDraw(std::vector<std::uint64_t>& w, const Draw& d,
                                       const DisplayList& list) const {
    const PaintUniform& u = uniforms[d.uniformOffset / 256];
    pushBytes(w, &u, sizeof u);
    w.push_back(d.textureKey);
    w.push_back(d.textureRevision);
    pushTransform(w, static_cast<std::uint32_t>(u.roundedClip[1]));
    const auto state = static_cast<std::uint32_t>(u.roundedClip[2]);
    pushBytes(w, &effects[state], sizeof(detail::EffectState));
    const auto stop = static_cast<std::uint32_t>(effects[state].opacity[1]);
    // Climbs from the draw's clip through its parents. Clip numbers start at one, with 0 for none,
    // hence the c - 1. The walk ends before the clip held in the effect state: with a chain 5, 3,
    // 1 and stop 3, just clip 5 is written.
    for (auto c = static_cast<std::uint32_t>(u.roundedClip[0]);
         c != 0 && c != stop && c <= list.clipNodes.size(); c = list.clipNodes[c - 1].parent) {
        const dom_core::ClipNode& clip = list.clipNodes[c - 1];
        for (const double v : {clip.bounds.x, clip.bounds.y, clip.bounds.width, clip.bounds.height}) {
            pushDouble(w, v);
        }
        for (const double v : clip.radii.horizontal) {
            pushDouble(w, v);
        }
        for (const double v : clip.radii.vertical) {
            pushDouble(w, v);
        }
        // Widening to 64 bits before the shift keeps the node number, which fills the upper half
        // while the lowest bit tells whether rect is set. Node 3 with a rect gives 0x300000001.
        w.push_back((std::uint64_t{clip.transformNode} << 32) | (clip.rect ? 1u : 0u));
        pushTransform(w, clip.transformNode);
    }
}

// Builds the words and hash by which markRetained recognises the group's surface, children first.
// The index must be at least 1, as effectNodes is read at index - 1. The group's own opacity,
// output clip and mask are left out: they apply when its surface is composited, so a fading group
// can keep its surface.
void DomCompositor::Impl::describeGroup(std::uint32_t index, const DisplayList& list) {
    GroupPlan& g = groups[index];
    const dom_core::EffectNode& node = list.effectNodes[index - 1];
    std::vector<std::uint64_t>& w = g.words;
    w.clear();
    g.retainable = true;
    w.push_back(g.width);
    w.push_back(g.height);
    for (const double v : {g.rect.x, g.rect.y, g.rect.width, g.rect.height, list.rasterScale}) {
        pushDouble(w, v);
    }
    if (node.filter) {
        w.push_back(node.filter->transformNode);
        pushTransform(w, node.filter->transformNode);
        for (const dom_core::FilterOperation& op : node.filter->operations) {
            w.push_back(op.kind);
            for (const double v : op.matrix) {
                pushDouble(w, v);
            }
            for (const double v :
                 {op.offsetX, op.offsetY, op.radius, op.color[0], op.color[1], op.color[2], op.color[3]}) {
                pushDouble(w, v);
            }
        }
    }
    for (const Entry& e : g.entries) {
        if (e.group) {
            describeGroup(e.index, list);
            const GroupPlan& child = groups[e.index];
            // One child that cannot be retained bars its ancestors too, because their surfaces
            // contain its pixels.
            g.retainable = g.retainable && child.retainable;
            w.push_back(0x6772u);
            w.push_back(e.index);
            // The child is represented by its hash, so a change deep inside reaches the words of
            // each enclosing group.
            w.push_back(child.hash);
            const dom_core::EffectNode& childNode = list.effectNodes[e.index - 1];
            // Here the child's opacity, clip and mask do belong, since they shape the pixels of
            // this group's surface. Going from 0.5 to 0.4 leaves the child's hash alone and
            // changes the parent's.
            pushDouble(w, childNode.opacity);
            w.push_back(childNode.outputClipNode);
            if (child.maskRecord >= 0) {
                pushBytes(w, &masks[static_cast<std::size_t>(child.maskRecord)], sizeof(detail::MaskRecord));
                pushTransform(w, masks[static_cast<std::size_t>(child.maskRecord)].header[0]);
            }
            continue;
        }
        const Draw& d = draws[e.index];
        if (d.skip) {
            continue;
        }
        // Any such draw keeps the group's surface from being reused or stored.
        if (d.textNotReady || (d.textured && d.textureKey == 0) || d.backdrop) {
            g.retainable = false;
        }
        describeDraw(w, d, list);
    }
    g.hash = fnv(w);
}

// Looks for a usable surface from the outermost group inwards, and needs the words that
// describeGroup has just built. Below a hit the walk goes on merely to set underHit, so those
// groups get no surfaces or passes. Their own retained copies are not refreshed meanwhile and can
// expire.
void DomCompositor::Impl::markRetained(std::uint32_t index, bool underHit) {
    GroupPlan& g = groups[index];
    g.underHit = underHit;
    if (!underHit && effectCacheEnabled && g.retainable) {
        const auto found = retainedEffects.find(index);
        // The hash is a quick first test; comparing the words as well rules out a match by hash
        // collision.
        if (found != retainedEffects.end() && found->second.hash == g.hash &&
            found->second.words == g.words && found->second.width == g.width &&
            found->second.height == g.height) {
            g.retainedHit = true;
            found->second.lastFrame = frameNumber;
            ++stats.retainedEffectHits;
        } else {
            ++stats.retainedEffectMisses;
            stats.lastRetainedEffectMiss =
                found == retainedEffects.end() ? "no retained surface" : "description changed";
        }
    }
    for (const Entry& e : g.entries) {
        if (e.group) {
            markRetained(e.index, underHit || g.retainedHit);
        }
    }
}

// Works in two steps: first decides which groups can be shown from a retained surface, then allots
// surfaces, filter passes and a composite uniform to the rest. The order matters, because
// retainedHit and underHit decide what the second loop allots.
void DomCompositor::Impl::prepareGroups(const DisplayList& list, const std::vector<Entry>& rootEntries) {
    for (const Entry& e : rootEntries) {
        if (e.group && groups[e.index].surfaced && !groups[e.index].hidden) {
            describeGroup(e.index, list);
            markRetained(e.index, false);
        }
    }
    for (std::size_t i = 1; i < groups.size(); ++i) {
        GroupPlan& g = groups[i];
        if (!g.surfaced || !g.entered || g.hidden || g.underHit) {
            continue;
        }
        const dom_core::EffectNode& node = list.effectNodes[i - 1];
        // A hit saves the surface and the filter passes but still gets a new composite uniform
        // below, because opacity, clip or mask may have changed while the words stayed equal.
        if (!g.retainedHit) {
            acquireSurface(g.width, g.height, g.surfaces[0]);
            ++stats.effectGroupSurfaces;
        }
        g.result = 0;
        if (node.filter && !g.retainedHit) {
            ++stats.filterGroups;
            std::uint32_t current = 0;
            // Takes a working surface on first use; a negative index means that none has been
            // taken yet.
            const auto scratch = [&](std::uint32_t k) {
                if (g.surfaces[k] < 0) {
                    acquireSurface(g.width, g.height, g.surfaces[k]);
                }
            };
            // Picks the lowest of the three surface slots that is neither a nor b: other(0, 2) is
            // 1. Two exclusions leave at least one slot, so the final return is not reached.
            const auto other = [&](std::uint32_t a, std::uint32_t b) -> std::uint32_t {
                for (std::uint32_t k = 0; k < 3; ++k) {
                    if (k != a && k != b) {
                        return k;
                    }
                }
                return 0;
            };
            const std::uint32_t filterNode =
                node.filter->transformNode <= list.transformNodes.size() ? node.filter->transformNode : 0;
            const dom_core::AffineTransform filterTransform =
                filterNode != 0 && filterNode < trees.transforms().size()
                    ? trees.transforms()[filterNode].screen
                    : dom_core::AffineTransform{};
            // Reduced blurs need extra uniform slots, so room for eight per operation is required
            // up front. With 100 slots taken and three operations, kUniformSlots must be at least
            // 124.
            const bool reducible =
                blurDownsample && slotCounter + 8 * node.filter->operations.size() <= detail::kUniformSlots;
            // The CSS extent of a pass surface: group surfaces cover the group exactly, a reduced
            // one by its own texels at its level's scale.
            std::map<std::uint32_t, CssRect> reducedExtent;
            const auto extentOf = [&](std::uint32_t slot) {
                const auto found = reducedExtent.find(slot);
                return found == reducedExtent.end() ? g.rect : found->second;
            };
            // Queues one pass and its uniform. The target's extent goes into sourceRect and the
            // source's into layer, so a reduced slot must have its entry in reducedExtent before
            // it is used here.
            const auto addPass = [&](FilterPass::Kind kind, std::uint32_t source, std::uint32_t target,
                                     double sigma) -> std::uint32_t {
                PaintUniform u = passUniform(list, g);
                u.roundedClip[1] = static_cast<float>(filterNode);
                const CssRect from = extentOf(source);
                const CssRect to = extentOf(target);
                u.sourceRect = {detail::narrow(to.x), detail::narrow(to.y), detail::narrow(to.width),
                                detail::narrow(to.height)};
                u.layer = {detail::narrow(from.x), detail::narrow(from.y), detail::narrow(from.width),
                           detail::narrow(from.height)};
                u.paint[1] = detail::narrow(sigma);
                const std::uint32_t k = takeSlot();
                uniforms[k] = u;
                g.passes.push_back({kind, source, 0, target, k * 256});
                if (kind == FilterPass::Kind::Horizontal || kind == FilterPass::Kind::Vertical) {
                    ++stats.blurPasses;
                }
                return k;
            };
            // Blurs `source` on reduced copies; returns the slot of the reduced result, or
            // nothing when the blur is to run at full resolution.
            const auto reducedBlur = [&](double sigma, std::uint32_t source) -> std::optional<std::uint32_t> {
                if (!reducible) {
                    return std::nullopt;
                }
                const std::uint32_t factor =
                    reductionFactor(filterTransform, g.width, g.height, g.rect.width, g.rect.height, sigma);
                const ReducedBlurPlan plan =
                    prepareReducedBlur(factor, g.width, g.height, frameSurfaceBudget);
                if (plan.factor <= 1) {
                    return std::nullopt;
                }
                std::uint32_t level = 1;
                std::uint32_t previous = source;
                for (const std::uint32_t slot : plan.chain) {
                    level *= 2;
                    const EffectSurface& r = reducedSurfaces[slot - kFirstReducedSurface];
                    // Rounded texel counts can make a level cover slightly more than the group:
                    // for a rect and surface 101 wide and a first level of 51 texels, the extent
                    // is 101 * 51 * 2 / 101 = 102. Starting the product with the double avoids
                    // integer division.
                    reducedExtent[slot] = {g.rect.x, g.rect.y, g.rect.width * r.width * level / g.width,
                                           g.rect.height * r.height * level / g.height};
                    addPass(FilterPass::Kind::Reduce, previous, slot, 0.0);
                    previous = slot;
                }
                // The scratch surface shares the extent of the last level. The horizontal pass
                // writes to it and the vertical pass writes back, so the result ends up in
                // previous.
                reducedExtent[plan.scratch] = reducedExtent[previous];
                addPass(FilterPass::Kind::Horizontal, previous, plan.scratch, sigma);
                addPass(FilterPass::Kind::Vertical, plan.scratch, previous, sigma);
                countReducedBlur(plan);
                return previous;
            };
            for (const dom_core::FilterOperation& op : node.filter->operations) {
                PaintUniform u = passUniform(list, g);
                u.roundedClip[1] = static_cast<float>(filterNode);
                if (op.kind == 1 || op.kind == 2) {
                    const double sigma = std::max(op.radius, 0.0);
                    // Chooses a surface that can be overwritten: from current 0 it is 1, from 1 it
                    // is 2, from 2 it is 1.
                    const std::uint32_t a = other(current, current == 0 ? 2 : 0);
                    std::uint32_t blurred = current;
                    // Kind 1 with no radius changes nothing and is dropped. Kind 2 goes on, as its
                    // shadow still has an offset and a colour to draw.
                    if (op.kind == 1 && sigma == 0.0) {
                        continue;
                    }
                    if (const auto reduced = sigma > 0.0 ? reducedBlur(sigma, current) : std::nullopt) {
                        if (op.kind == 1) {
                            // The reduced result is brought back to the group's size in the
                            // surface it came from, so current stays the same.
                            addPass(FilterPass::Kind::Resample, *reduced, current, 0.0);
                            continue;
                        }
                        blurred = *reduced;
                    } else {
                        // Kind 1 may blur back into its own surface. Kind 2 still needs the
                        // unblurred picture for the Shadow pass, so its vertical pass goes to the
                        // third surface: with current 0, a is 1 and b is 2.
                        const std::uint32_t b = op.kind == 2 ? other(current, a) : current;
                        scratch(a);
                        scratch(b);
                        addPass(FilterPass::Kind::Horizontal, current, a, sigma);
                        addPass(FilterPass::Kind::Vertical, a, b, sigma);
                        if (op.kind == 1) {
                            current = b;
                            continue;
                        }
                        blurred = b;
                    }
                    // After a reduced blur, a has not been taken yet; after a full one this does
                    // nothing. The horizontal result in a is no longer needed, so the Shadow pass
                    // can overwrite it.
                    scratch(a);
                    PaintUniform sh = passUniform(list, g);
                    sh.roundedClip[1] = static_cast<float>(filterNode);
                    // The blurred picture may lie on a reduced surface, so its own extent goes
                    // into layer. The value passUniform had put there is carried in borderWidths
                    // instead.
                    const CssRect from = extentOf(blurred);
                    sh.layer = {detail::narrow(from.x), detail::narrow(from.y), detail::narrow(from.width),
                                detail::narrow(from.height)};
                    sh.stops = {detail::narrow(op.offsetX), detail::narrow(op.offsetY), 0, 0};
                    sh.color2 = {detail::narrow(op.color[0]), detail::narrow(op.color[1]),
                                 detail::narrow(op.color[2]), detail::narrow(op.color[3])};
                    sh.borderWidths = u.layer;
                    const std::uint32_t k = takeSlot();
                    uniforms[k] = sh;
                    g.passes.push_back({FilterPass::Kind::Shadow, blurred, current, a, k * 256});
                    current = a;
                } else {
                    // The matrix holds four rows of five. The first four values of each row fill
                    // one vector, and the fifth ones, at 4, 9, 14 and 19, are collected in color0.
                    const auto& m = op.matrix;
                    const auto f = [&](std::size_t i) { return detail::narrow(m[i]); };
                    u.rect = {f(0), f(1), f(2), f(3)};
                    u.clip = {f(5), f(6), f(7), f(8)};
                    u.radii = {f(10), f(11), f(12), f(13)};
                    u.color1 = {f(15), f(16), f(17), f(18)};
                    u.color0 = {f(4), f(9), f(14), f(19)};
                    const std::uint32_t target = other(current, current == 0 ? 2 : 0);
                    scratch(target);
                    const std::uint32_t k = takeSlot();
                    uniforms[k] = u;
                    g.passes.push_back({FilterPass::Kind::Matrix, current, 0, target, k * 256});
                    current = target;
                }
            }
            g.result = current;
        }
        PaintUniform composite;
        composite.viewportKindOpacity = {detail::narrow(list.width), detail::narrow(list.height), 0.0f,
                                         detail::narrow(node.opacity)};
        const detail::Vec4 rect{detail::narrow(g.rect.x), detail::narrow(g.rect.y),
                                detail::narrow(g.rect.width), detail::narrow(g.rect.height)};
        composite.rect = rect;
        composite.clip = rect;
        composite.sourceRect = {0, 0, 1, 1};
        composite.texturePaint = {0, 0, 4, 1};
        // Mask records are passed starting from one, so that 0 can mean no mask: record 0 becomes
        // 1 and -1 becomes 0.
        composite.paint[0] = g.maskRecord >= 0 ? static_cast<float>(g.maskRecord + 1) : 0.0f;
        composite.roundedClip = {
            static_cast<float>(node.outputClipNode <= list.clipNodes.size() ? node.outputClipNode : 0), 0.0f,
            static_cast<float>(node.parent), 0.0f};
        composite.device = {detail::narrow(list.rasterScale), 0, 0, 0};
        const std::uint32_t slot = takeSlot();
        uniforms[slot] = composite;
        g.compositeOffset = slot * 256;
    }
}

// Copies the finished surfaces into textures that outlast the frame. The copies are recorded into
// the encoder, so the passes that draw these groups must be recorded before them. Hits are passed
// over because their texture already holds the picture.
void DomCompositor::Impl::retainRenderedGroups(WGPUCommandEncoder encoder) {
    for (std::size_t i = 1; i < groups.size(); ++i) {
        GroupPlan& g = groups[i];
        if (!g.surfaced || !g.entered || g.hidden || g.underHit || g.retainedHit || g.surfaces[0] < 0 ||
            !g.retainable || g.words.empty()) {
            continue;
        }
        // The lookup creates an entry if there is none, which is why a failed texture has to erase
        // it again; otherwise an entry without a picture would remain.
        RetainedEffect& r = retainedEffects[static_cast<std::uint32_t>(i)];
        // A texture of the right size is overwritten in place and keeps its view and bind group. A
        // new size replaces the three together, since the view and bind group refer to the old
        // texture.
        if (!r.texture || r.width != g.width || r.height != g.height) {
            r.texture = makeTexture("dom-effect-retained", g.width, g.height, WGPUTextureUsage_TextureBinding,
                                    kSurfaceFormat);
            if (!r.texture) {
                retainedEffects.erase(static_cast<std::uint32_t>(i));
                continue;
            }
            r.view = wgpu::TextureView::acquire(wgpuTextureCreateView(r.texture.get(), nullptr));
            r.bindGroup =
                textureBindGroup("dom-effect-retained-bind-group", r.view.get(), linearSampler.get());
            r.width = g.width;
            r.height = g.height;
        }
        WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        // Filters move the picture between surfaces, so the copy starts from the one named by
        // result, not simply from the first.
        from.texture = surfaces[static_cast<std::size_t>(g.surfaces[g.result])].texture.get();
        WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        to.texture = r.texture.get();
        const WGPUExtent3D size{g.width, g.height, 1};
        wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &size);
        // Moving empties the group's words, so nothing after this point may compare them.
        r.words = std::move(g.words);
        r.hash = g.hash;
        r.lastFrame = frameNumber;
    }
    std::uint64_t bytes = 0;
    // An entry last used in frame 10 survives frame 12 and is dropped in frame 13. Pruning
    // precedes the sum, so the statistic counts just what is kept.
    std::erase_if(retainedEffects,
                  [&](const auto& entry) { return frameNumber - entry.second.lastFrame > 2; });
    for (const auto& [node, r] : retainedEffects) {
        // Counts four bytes per texel, so 256 by 128 adds 131072. The product is widened first so
        // that large surfaces do not overflow 32 bits.
        bytes += std::uint64_t{r.width} * r.height * 4;
    }
    stats.retainedEffectBytes = bytes;
}

} // namespace tovarin::dom_compositor
