// A display list into draw records and one recorded frame: the per-item translation, the render
// passes and the frame's end.

#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

// Looks at the bottommost root entry and, when it is one opaque flat colour over the whole
// viewport, returns that draw with its colour. wholeClearColor then clears the pass to the colour
// and the recorder leaves the draw out, so one full-screen fill is saved. Any doubt returns
// nullopt and the draw is painted as usual.
std::optional<std::pair<const Draw*, WGPUColor>>
DomCompositor::Impl::leadingBackground(const std::vector<Entry>& root, const DisplayList& list) const {
    // A group entry's index counts groups, not draws, so it has to be ruled out before draws is
    // indexed below.
    if (!backgroundClears || !plainPaints || root.empty() || root.front().group) {
        return std::nullopt;
    }
    const Draw& d = draws[root.front().index];
    // Shell draws carry a null item, so an overlay fill does not qualify as the page's background.
    if (d.skip || d.textured || d.backdrop || !d.bindGroup || d.item == nullptr) {
        return std::nullopt;
    }
    // uniformOffset is in bytes with 256 per record, so offset 512 is uniforms[2].
    const PaintUniform& u = uniforms[d.uniformOffset / 256];
    const auto state = static_cast<std::size_t>(u.roundedClip[2]);
    // A clear replaces pixels without blending. The colour's alpha, the item's opacity and the
    // opacity of its effect state must therefore all be exactly 1, or the result would differ from
    // drawing the item.
    if (!detail::plainPaint(u, false) || u.color0[3] != 1.0f || u.viewportKindOpacity[3] != 1.0f ||
        state >= effects.size() || effects[state].opacity[0] != 1.0f) {
        return std::nullopt;
    }
    // r is x, y, width, height. On an 800 by 600 list {0, 0, 800, 600} covers, while {0, 0, 799.5,
    // 600} leaves a strip at the right and does not. The sums are made in double so float rounding
    // cannot push an edge outward.
    const auto covers = [&](const detail::Vec4& r) {
        return r[0] <= 0.0f && r[1] <= 0.0f && double(r[0]) + r[2] >= list.width &&
               double(r[1]) + r[3] >= list.height;
    };
    if (!covers(u.rect) || !covers(u.clip)) {
        return std::nullopt;
    }
    return std::pair{&d, WGPUColor{u.color0[0], u.color0[1], u.color0[2], 1.0}};
}

// Turns a transform's largest scale into a whole step number for text rasters, four steps per
// doubling. Scale 1 gives 0, scale 2 gives 4 and scale 1.5 gives ceil(2.34) = 3. The clamp keeps
// the result within -8 to 8, which bounds how many sizes one text can be asked for. A zero,
// negative or non-finite scale counts as 1.
int DomCompositor::Impl::textStretch(const dom_core::ComposedTransform& transform) {
    double s = transform.maximumScale;
    if (!std::isfinite(s) || s <= 0.0) {
        s = 1.0;
    }
    s = std::clamp(s, 0.25, 4.0);
    // Rounding up picks a step at or above the scale. The small subtraction keeps a scale that
    // sits on a step, give or take floating-point noise, from landing on the next one.
    return static_cast<int>(std::ceil(4.0 * std::log2(s) - 1e-9));
}

// Settles which set of canvas frames this frame's draws read: the list's own set, else the
// retained one, else none. drawItem looks RasterCanvas items up in activeCanvasSet, so this has to
// run before the draws are prepared.
void DomCompositor::Impl::resolveCanvasFrames(const DisplayList& list) {
    activeCanvasSet.reset();
    if (!list.canvasFrames) {
        // A list without canvas frames needs no reads held open, so those left from earlier frames
        // are let go.
        if (canvas.heldReads() != 0) {
            canvas.clearHeldCanvasReads(false, &canvasCounters);
        }
        return;
    }
    if (canvas.resolve(list.canvasFrames, frameNumber, canvasCounters)) {
        activeCanvasSet = list.canvasFrames;
        return;
    }
    // The reason is saved here because the second resolve below works on the same counters. It is
    // put back at the end, so the statistics tell why the list's own set was refused even when the
    // retained set stood in for it.
    const std::string_view reason = canvasCounters.fallback;
    ++canvasVisibility.setFallbacks;
    canvasVisibility.lastFallback = std::string(reason);
    if (const dom_core::CanvasFrameBinding* b = canvasCounters.failedBinding) {
        canvasVisibility.lastFallback =
            fmt::format("{} [canvas={} {}x{} format={} colorSpace={} origin={} alpha={} pin={}]", reason,
                        b->canvasId, b->gpu.width, b->gpu.height, b->gpu.format, b->gpu.colorSpace,
                        b->gpu.origin, b->gpu.alphaMode, b->gpu.pinned ? 1 : 0);
    }
    const auto retained = canvas.retainedFrameSet();
    // Trying the retained set makes sense just when it differs from the list's set, which has
    // already failed in this call.
    if (retained && retained != list.canvasFrames && canvas.resolve(retained, frameNumber, canvasCounters)) {
        activeCanvasSet = retained;
    } else {
        // Neither set resolved. activeCanvasSet stays empty, so RasterCanvas items fall back to
        // the image they carry themselves, and those without one are not drawn.
        ++canvasVisibility.setDropped;
        stats.canvasSetDropped = true;
        canvas.clearHeldCanvasReads(false, &canvasCounters);
    }
    canvasCounters.fallback = reason;
}

// Adds this frame's canvas counts to a running window and logs them at most once per window, and
// then just when something was dropped or skipped. It reads stats and canvasCounters, so it
// belongs after the draws have been prepared.
void DomCompositor::Impl::noteCanvasVisibility(const DisplayList& list) {
    CanvasVisibility& v = canvasVisibility;
    const Clock::time_point now = Clock::now();
    // The window opens with its first counted frame, not when the last one closed, so an idle
    // stretch between frames is not part of it. As time is checked here alone, a window may last
    // longer than five seconds.
    if (v.frames == 0) {
        v.start = now;
    }
    ++v.frames;
    v.gpuDraws += stats.gpuCanvasItems;
    v.cpuDraws += stats.cpuCanvasItems;
    v.readsEmpty += canvasCounters.readsEmpty;
    v.skippedNoAccess += stats.canvasSkippedNoAccess;
    v.skippedNoResource += stats.canvasSkippedNoResource;
    if (now - v.start < std::chrono::seconds(5)) {
        return;
    }
    // Empty reads are reported in the line but do not trigger it by themselves.
    if (v.setFallbacks != 0 || v.setDropped != 0 || v.skippedNoAccess != 0 || v.skippedNoResource != 0) {
        spdlog::warn("compositor canvas visibility | frames={} gpuDraws={} cpuDraws={} setFallbacks={} "
                     "setDropped={} readsEmpty={} skippedNoAccess={} skippedNoResource={} bindings={} "
                     "lastFallback={}",
                     v.frames, v.gpuDraws, v.cpuDraws, v.setFallbacks, v.setDropped, v.readsEmpty,
                     v.skippedNoAccess, v.skippedNoResource,
                     list.canvasFrames ? list.canvasFrames->frames.size() : 0,
                     v.lastFallback.empty() ? std::string("-") : v.lastFallback);
    }
    // The reset happens whether or not a line was logged. It also sets frames back to zero, which
    // makes the next call start a new window.
    v = CanvasVisibility{};
}

// Counts an item or value left out and keeps the first reason of the frame. The reason has to
// outlive the frame's statistics, so callers pass string literals.
void DomCompositor::Impl::noteInvalid(const char* reason) {
    ++stats.invalidItemsSkipped;
    if (stats.lastInvalidItem.empty()) {
        stats.lastInvalidItem = reason;
    }
}

// Translates one display item into draw records. It first checks the item's node references, then
// drops what cannot paint, then fills a PaintUniform and a Draw by kind and hands both to
// storeDraw. A guest item comes from the page's list, any other from the shell overlay. Broken
// references throw, and drawChecked turns that into a skipped item. A plain return means there is
// nothing to paint.
void DomCompositor::Impl::drawItem(FrameContext& frame, const DisplayItem& item, bool guest) {
    const DisplayList& list = *frame.list;
    if (!guest) {
        if (item.kind == DisplayItemKind::Canvas || item.kind == DisplayItemKind::RasterCanvas) {
            throw std::invalid_argument("shell overlay cannot contain a canvas item");
        }
        // Shell items are painted without the list's clip, transform and effect trees, so any node
        // number other than 0 is refused.
        if (item.roundedClipNode != 0) {
            throw std::invalid_argument("DOM display item references an unknown clip node");
        }
        if (item.transformNode != 0 || item.effectNode != 0 ||
            (item.textMaskTransformNode && *item.textMaskTransformNode != 0)) {
            throw std::invalid_argument("DOM display item references an unknown property-tree node");
        }
    } else {
        // Node numbers start at 1 and 0 means no node. With three clip nodes, 3 is the last valid
        // reference and 4 throws. The tree lookups further down index by these numbers and rely on
        // this check.
        if (item.roundedClipNode > list.clipNodes.size()) {
            throw std::invalid_argument("DOM display item references an unknown clip node");
        }
        if (item.transformNode > list.transformNodes.size() || item.effectNode > list.effectNodes.size() ||
            (item.textMaskTransformNode && *item.textMaskTransformNode > list.transformNodes.size())) {
            throw std::invalid_argument("DOM display item references an unknown property-tree node");
        }
    }
    // The comparisons are negated so that NaN sizes or opacities are dropped as well; a NaN would
    // slip through a test for values at or below zero.
    if (!(item.bounds.width > 0.0) || !(item.bounds.height > 0.0) || !(item.opacity > 0.0)) {
        return;
    }
    // Worked out here but acted on further down, because a hidden canvas must still refresh the
    // retained state first. Shell items skip the tree lookups.
    const bool drawable =
        !guest || (trees.drawable(item, list.clipNodes) && trees.opacities()[item.effectNode] > 0.0);
    // An outer shadow with nothing to show takes no record. A box 10 wide with spread -5 shrinks
    // to width 0. Without blur, offset or positive spread the shadow does not reach past the box's
    // own bounds.
    if (item.kind == DisplayItemKind::BoxShadow &&
        (item.flags & dom_core::kDisplayItemFlagInsetShadow) == 0 &&
        (item.bounds.width + 2 * item.spreadRadius <= 0.0 ||
         item.bounds.height + 2 * item.spreadRadius <= 0.0 ||
         (item.blurRadius == 0.0 && item.spreadRadius <= 0.0 && item.shadowOffset.x == 0.0 &&
          item.shadowOffset.y == 0.0))) {
        return;
    }
    // A canvas without an identity samples the retained texture. Its uniform, the viewport and the
    // three node trees are copied so that a later frame with no items can show that texture in the
    // same place. Doing this before the drawable test keeps the copy up to date while the canvas
    // is hidden.
    if (item.kind == DisplayItemKind::Canvas && item.canvasIdentity == 0) {
        retainedUniform = detail::paintUniform(item, list);
        retainedUniform.texturePaint[1] = 1.0f;
        retainedUniformValid = true;
        retainedList.width = list.width;
        retainedList.height = list.height;
        retainedList.devicePixelRatio = list.devicePixelRatio;
        retainedList.rasterScale = list.rasterScale;
        retainedList.clipNodes = list.clipNodes;
        retainedList.transformNodes = list.transformNodes;
        retainedList.effectNodes = list.effectNodes;
    }
    if (!drawable) {
        return;
    }

    Draw draw;
    // This is a plain pointer into the list's items, so the list must stay in place until
    // releaseDraws has run. The null for shell draws is what tells them apart later.
    draw.item = guest ? &item : nullptr;
    draw.effectNode = guest ? item.effectNode : 0;
    PaintUniform uniform;
    detail::TextureFacts facts;
    switch (item.kind) {
    case DisplayItemKind::Canvas: {
        if (item.canvasIdentity != 0) {
            // A layer that is not registered, or has no bind group yet, is left out without being
            // counted as invalid.
            const auto found = canvasLayers.find(item.canvasIdentity);
            if (found == canvasLayers.end() || !found->second.bindGroup) {
                return;
            }
            uniform = detail::paintUniform(item, list);
            // x: straight alpha, y: opaque, w: premultiplied source.
            uniform.texturePaint[0] = 0.0f;
            uniform.texturePaint[1] = found->second.alpha == CanvasLayerAlpha::Opaque ? 1.0f : 0.0f;
            uniform.texturePaint[3] = found->second.alpha == CanvasLayerAlpha::Premultiplied ? 1.0f : 0.0f;
            ++stats.canvasLayerItems;
            draw.textured = true;
            draw.bindGroup = found->second.bindGroup;
            // A live canvas frame has no stable identity: groups holding it are not retained.
            draw.textureKey = 0;
            break;
        }
        // No texture has been retained so far, so there is nothing to sample. The uniform saved
        // above remains for later frames.
        if (!retainedBindGroup) {
            return;
        }
        uniform = retainedUniform;
        draw.textured = true;
        draw.bindGroup = retainedBindGroup;
        break;
    }
    case DisplayItemKind::Image:
    case DisplayItemKind::RasterCanvas:
    case DisplayItemKind::BackgroundImage: {
        std::shared_ptr<const image_loader::DecodedImage> image = item.image;
        const dom_core::CanvasFrameBinding* canvasBinding = nullptr;
        // While a canvas set is active, its frame takes the place of the image in the item. An
        // identity the set does not hold is not drawn at all; the item's own image is no fallback
        // here.
        if (item.kind == DisplayItemKind::RasterCanvas && activeCanvasSet) {
            const dom_core::CanvasFrameBinding* binding = activeCanvasSet->find(item.canvasIdentity);
            if (binding == nullptr) {
                return;
            }
            if (binding->kind == dom_core::CanvasFrameKind::Gpu) {
                if (!guest || binding->gpu.width == 0 || binding->gpu.height == 0) {
                    return;
                }
                // The two failures are counted apart: no read was recorded for this frame
                // reference, or a read exists but its texture cannot be bound.
                // noteCanvasVisibility reports both.
                const detail::HeldCanvasRead* read = canvas.recordedRead(binding->gpu.ref);
                if (read == nullptr) {
                    ++stats.canvasSkippedNoAccess;
                    return;
                }
                if (!read->texture || !read->texture->bindGroup) {
                    ++stats.canvasSkippedNoResource;
                    return;
                }
                uniform = detail::paintUniform(item, list);
                // Broker versions are premultiplied.
                uniform.texturePaint[0] = 0.0f;
                uniform.texturePaint[3] = 1.0f;
                ++stats.gpuCanvasItems;
                draw.textured = true;
                draw.bindGroup = read->texture->bindGroup;
                // A live canvas frame has no stable identity: groups holding it are not retained.
                draw.textureKey = 0;
                break;
            }
            // A frame held as a CPU image goes on along the image path below. canvasBinding is set
            // when there is an image, and it selects the canvas raster cache instead of the image
            // cache.
            image = binding->image;
            if (image) {
                canvasBinding = binding;
            }
        }
        if (!image) {
            return;
        }
        CachedTextureResource& entry =
            canvasBinding != nullptr ? canvasRasterResource(*canvasBinding) : imageResource(image);
        // Picks the bind group variant. Bit 0 repeats across and bit 1 repeats down, so a
        // background tiled both ways gets 1 | 2 = 3. Variant 4 is for a canvas whose pixels fall
        // exactly on device pixels, and 0 is the ordinary case.
        std::size_t variant = 0;
        if (item.kind == DisplayItemKind::BackgroundImage) {
            variant = ((item.flags & dom_core::kDisplayItemFlagRepeatX) != 0 ? 1 : 0) |
                      ((item.flags & dom_core::kDisplayItemFlagRepeatY) != 0 ? 2 : 0);
        } else if (item.kind == DisplayItemKind::RasterCanvas && onDeviceGrid(item, *image, list)) {
            variant = 4;
        }
        if (item.kind == DisplayItemKind::RasterCanvas) {
            ++stats.cpuCanvasItems;
        }
        if (image != item.image) {
            // The frame set's raster: its alpha facts come with it.
            DisplayItem framed = item;
            framed.image = image;
            uniform = detail::paintUniform(framed, list);
        } else {
            uniform = detail::paintUniform(item, list);
        }
        // Ordinary images alone are moved to whole device pixels. Background tiles and canvases
        // keep the rectangle paintUniform gave them.
        if (item.kind == DisplayItemKind::Image) {
            snapToDeviceGrid(item, list, uniform);
        }
        draw.textured = true;
        draw.bindGroup = wgpu::BindGroup::share(imageBindGroup(entry.resource, variant));
        // Key and revision name the pixels this draw samples. A textured draw with key 0 keeps
        // noteRepeatDigest from recording a digest for the frame.
        draw.textureKey = entry.resource.identity;
        draw.textureRevision = entry.revision;
        break;
    }
    case DisplayItemKind::Text: {
        if (item.text.empty() || !textTextures) {
            return;
        }
        ++stats.textItems;
        // Text under a scaling transform is rasterised at a size near its size on screen. Shell
        // text has no transform node and uses step 0.
        const int stretch = guest ? textStretch(trees.transforms()[item.transformNode]) : 0;
        const std::optional<TextTextureResource> text =
            textTextures->textResourceAtStretch(list.rasterScale, item, stretch);
        if (!text || text->mask == nullptr || text->width == 0 || text->height == 0) {
            return;
        }
        // paintUniform needs the raster's real size, scale and origin, so the facts are filled
        // from the text resource before the call.
        facts.maskTexture = true;
        facts.textureWidth = text->width;
        facts.textureHeight = text->height;
        facts.rasterScale = text->rasterScale;
        facts.rasterOrigin = text->origin;
        uniform = detail::paintUniform(item, list, facts);
        // Text that comes with a colour texture is marked 2, or 3 when it is drawn as a shadow.
        // Without a colour texture the value from paintUniform stands.
        if (text->color != nullptr) {
            uniform.texturePaint[2] = (item.flags & dom_core::kDisplayItemFlagTextShadow) != 0 ? 3.0f : 2.0f;
        }
        draw.textured = true;
        if (text->entry != nullptr) {
            wgpu::BindGroup& group = text->entry->resource.defaultBindGroup;
            // The bind group is made on first use and stored in the cache entry through the
            // reference, so later draws of the same text reuse it.
            if (!group) {
                group = textureBindGroup("dom-compositor-text-bind-group", text->mask, linearSampler.get(),
                                         text->color);
            }
            draw.bindGroup = group;
        } else {
            // Views of another text source: their bind group is kept by identity.
            TextBinding& binding = textBindings[{text->identity, text->revision}];
            // Identity and revision may stay the same while the texture views behind them change.
            // Comparing the views keeps a stale bind group from being drawn.
            if (!binding.bindGroup || binding.mask != text->mask || binding.color != text->color) {
                binding.mask = text->mask;
                binding.color = text->color;
                binding.bindGroup = textureBindGroup("dom-compositor-text-bind-group", text->mask,
                                                     linearSampler.get(), text->color);
            }
            // The stamp protects the binding from endFrame, which drops those unused for more than
            // two frames.
            binding.lastFrame = frameNumber;
            draw.bindGroup = binding.bindGroup;
        }
        draw.textureKey = text->identity;
        draw.textureRevision = text->revision;
        // Text still waiting for its final raster must not let the frame count as repeatable, or
        // the unfinished text would stay on screen. noteRepeatDigest checks this flag.
        draw.textNotReady = !text->ready;
        break;
    }
    case DisplayItemKind::BackdropFilter: {
        // Effect node 0 is tested before the index has 1 taken from it. Kind 1 is the blur that
        // the passes in Recorder::backdrop carry out.
        if (!guest || item.effectNode == 0 || list.effectNodes[item.effectNode - 1].backdropKind != 1) {
            throw std::invalid_argument("DOM backdrop boundary requires a blur effect");
        }
        uniform = detail::paintUniform(item, list);
        uniform.paint[1] = detail::narrow(list.effectNodes[item.effectNode - 1].backdropBlur);
        draw.textured = true;
        draw.backdrop = true;
        draw.bindGroup = shapeBindGroup;
        break;
    }
    default: {
        uniform = detail::paintUniform(item, list);
        draw.bindGroup = shapeBindGroup;
        // The leading segments of a long gradient; paintUniform made the last one.
        const std::size_t segments = detail::gradientSegmentCount(item);
        // Each leading segment becomes its own draw record, copied from the shared uniform and
        // then narrowed to its part. With three segments, 0 and 1 are stored here and the last one
        // by the common call after the switch. A gradient with one segment skips the loop.
        for (std::size_t segment = 0; segment + 1 < segments; ++segment) {
            PaintUniform part = uniform;
            detail::applyGradientSegment(item, segment, part);
            Draw partDraw = draw;
            storeDraw(frame, guest, part, std::move(partDraw));
        }
        break;
    }
    }
    // The kinds that reach this point store their last or single record here; the early returns
    // above have used none.
    storeDraw(frame, guest, uniform, std::move(draw));
}

// Gives a draw the next free record. The same index is used in uniforms and draws, and the byte
// offset follows from it, so index 3 gets offset 768. The uniform is taken by value so the shell
// adjustments do not touch the caller's copy.
void DomCompositor::Impl::storeDraw(FrameContext& frame, bool guest, PaintUniform uniform, Draw&& draw) {
    // This length_error passes through drawChecked and fails the whole frame, unlike the other
    // item errors. One item can take several records, so the item budgets checked earlier do not
    // replace this test.
    if (frame.drawCount >= detail::kDrawRecords) {
        throw std::length_error("DOM display list exceeds the paint item budget");
    }
    // Overlay items are laid out in the overlay's own viewport, which may differ from the list's,
    // and they stand outside the page's effects in state 0.
    if (!guest) {
        uniform.viewportKindOpacity[0] = detail::narrow(frame.shellWidth);
        uniform.viewportKindOpacity[1] = detail::narrow(frame.shellHeight);
        uniform.roundedClip[2] = 0.0f;
    }
    const std::uint32_t index = frame.drawCount++;
    uniforms[index] = uniform;
    draw.uniformOffset = index * 256;
    draws[index] = std::move(draw);
}

// Moves an image's edges to whole device pixels so it is not smeared across pixel borders. Both
// edges are rounded rather than position and size, so two images that share an edge still meet
// after snapping. At scale 2 with no offset, x 10.3 and width 4.9 give edges 10.5 and 15, hence
// width 4.5.
void DomCompositor::Impl::snapToDeviceGrid(const DisplayItem& item, const DisplayList& list,
                                           PaintUniform& uniform) const {
    const dom_core::AffineTransform& t = trees.transforms()[item.transformNode].screen;
    // Rotation, skew or scale would take the rounded edges off the grid again, so just a pure
    // translation qualifies. The scale test also guards the division below.
    if (t.a != 1.0 || t.b != 0.0 || t.c != 0.0 || t.d != 1.0 || !(list.rasterScale > 0.0)) {
        return;
    }
    const double r = list.rasterScale;
    // The translation is added before rounding, as the grid belongs to the screen, and taken off
    // again because rect stays in the item's own coordinates.
    const auto snap = [&](double v, double offset) { return std::round((v + offset) * r) / r - offset; };
    const double x0 = snap(item.bounds.x, t.e);
    const double y0 = snap(item.bounds.y, t.f);
    const double x1 = snap(item.bounds.x + item.bounds.width, t.e);
    const double y1 = snap(item.bounds.y + item.bounds.height, t.f);
    // A very thin image can have both edges round to the same pixel line. It then keeps its
    // unsnapped rectangle instead of vanishing.
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    uniform.rect = {detail::narrow(x0), detail::narrow(y0), detail::narrow(x1 - x0), detail::narrow(y1 - y0)};
}

// Tells whether a canvas maps one image pixel to one device pixel. At pixel ratio 2, a 300 by 200
// image in bounds of 150 by 100 placed at (10.5, 4) starts on device pixel (21, 8) and qualifies.
// Any scaling, partial source rectangle or fractional position does not.
bool DomCompositor::Impl::onDeviceGrid(const DisplayItem& item, const image_loader::DecodedImage& image,
                                       const DisplayList& list) const {
    const dom_core::AffineTransform& t = trees.transforms()[item.transformNode].screen;
    if (t.a != 1.0 || t.b != 0.0 || t.c != 0.0 || t.d != 1.0) {
        return false;
    }
    if (item.sourceRect != CssRect{0, 0, 1, 1}) {
        return false;
    }
    const double r = list.devicePixelRatio;
    // Positions multiplied by a fractional ratio rarely come out as exact integers, so a tiny
    // distance from the nearest one is accepted.
    const auto whole = [](double v) { return std::fabs(v - std::round(v)) <= 1e-6; };
    return std::fabs(item.bounds.width * r - image.width) <= 1e-6 &&
           std::fabs(item.bounds.height * r - image.height) <= 1e-6 && whole((item.bounds.x + t.e) * r) &&
           whole((item.bounds.y + t.f) * r);
}

// Opens a render pass with one colour target. With load set, the target keeps its pixels and the
// clear colour has no effect. A command encoder allows one open pass at a time, so end has to come
// before the next begin.
void DomCompositor::Impl::Recorder::begin(WGPUTextureView view, WGPUColor clear, const char* label,
                                          bool load) {
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = load ? WGPULoadOp_Load : WGPULoadOp_Clear;
    // The result is stored because later passes sample the surface or load it again.
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear;
    WGPURenderPassDescriptor d = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.colorAttachmentCount = 1;
    d.colorAttachments = &attachment;
    pass = wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder, &d));
    // The scissor is in the main target's pixels, so passes into effect surfaces run without it. A
    // new pass starts with a full scissor, which is why it is set again on each begin.
    if (scissor && view == mainView) {
        wgpuRenderPassEncoderSetScissorRect(pass.get(), scissor->x0, scissor->y0, scissor->x1 - scissor->x0,
                                            scissor->y1 - scissor->y0);
    }
}

// Closes the pass if one is open and does nothing otherwise, so abandonFrame can call it without
// knowing how far recording got.
void DomCompositor::Impl::Recorder::end() {
    if (pass) {
        wgpuRenderPassEncoderEnd(pass.get());
        pass = {};
    }
}

void DomCompositor::Impl::Recorder::drawWith(WGPURenderPipeline pipeline, WGPUBindGroup group,
                                             std::uint32_t offset) {
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    // The one dynamic offset selects the uniform record for this draw. The 256-byte spacing of the
    // records meets WebGPU's default alignment for such offsets.
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 1, &offset);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
}

// Chooses the cheapest pipeline that still paints this uniform correctly: plain first, then
// common, then the full one. The common pipelines come in two forms, with and without the walk
// along the clip nodes. The caller passes the entry that matches the format of the open pass.
WGPURenderPipeline DomCompositor::Impl::Recorder::paintPipeline(std::uint32_t uniformOffset, bool textured,
                                                                PipelineEntry& pipelines) {
    const PaintUniform& u = impl.uniforms[uniformOffset / 256];
    const bool plain = impl.plainPaints && detail::plainPaint(u, textured);
    // The tests are ordered so a draw counts as plain or common but not both, which keeps the two
    // statistics apart.
    const bool common = !plain && impl.commonPaints && detail::commonPaint(u, textured);
    impl.stats.plainDraws += plain ? 1 : 0;
    impl.stats.commonDraws += common ? 1 : 0;
    // A clip chain that cuts nothing the draw paints takes the pipeline without the clip walk.
    const bool walkLeftOut = common && impl.clipsLeftOut && u.roundedClip[0] != 0.0f &&
                             !(textured && u.texturePaint[2] > 3.5f) &&
                             !detail::clipNodesMayCut(u, std::span(impl.clips.data(), impl.clipNodeCount));
    impl.stats.clipWalksLeftOut += walkLeftOut ? 1 : 0;
    const bool clipNode = u.roundedClip[0] != 0.0f && !walkLeftOut;
    // A pointer to member names the pipeline independently of the format, and pipelineOf looks it
    // up in the entry passed in.
    const auto field =
        textured
            ? (plain    ? &PipelineEntry::plainTexture
               : common ? (clipNode ? &PipelineEntry::commonClippedTexture : &PipelineEntry::commonTexture)
                        : &PipelineEntry::texture)
            : (plain    ? &PipelineEntry::plainShape
               : common ? (clipNode ? &PipelineEntry::commonClippedShape : &PipelineEntry::commonShape)
                        : &PipelineEntry::shape);
    return impl.pipelineOf(pipelines, field);
}

// Records one paint draw. The draw whose colour became the pass's clear colour is recognised by
// its address and skipped, since its pixels are already there.
void DomCompositor::Impl::Recorder::draw(const Draw& d, PipelineEntry& pipelines) {
    if (d.skip || !d.bindGroup || &d == cleared) {
        return;
    }
    drawWith(paintPipeline(d.uniformOffset, d.textured, pipelines), d.bindGroup.get(), d.uniformOffset);
}

// Records entries in list order, which is paint order. Nested groups are not rendered here but
// composited from surfaces that are already finished, so renderGroup must have run on them before
// this pass was opened.
void DomCompositor::Impl::Recorder::entries(const std::vector<Entry>& list, PipelineEntry& pipelines) {
    for (const Entry& e : list) {
        if (!e.group) {
            const Draw& d = impl.draws[e.index];
            if (d.backdrop) {
                backdrop(d, pipelines);
            } else {
                draw(d, pipelines);
            }
            continue;
        }
        const GroupPlan& g = impl.groups[e.index];
        // The group's picture was kept from an earlier frame, so it is composited from there. The
        // group's index is also its index in retainedEffects.
        if (g.retainedHit) {
            drawWith(paintPipeline(g.compositeOffset, true, pipelines),
                     impl.retainedEffects[e.index].bindGroup.get(), g.compositeOffset);
            continue;
        }
        // This matches the test at the top of renderGroup: a group it did not render has no
        // surface to sample.
        if (g.hidden || g.surfaces[0] < 0) {
            continue;
        }
        // Filter passes may leave the picture in another surface than the first. result says which
        // of the group's surfaces holds the final one, and that slot gives the index into the
        // surface pool.
        const EffectSurface& s = impl.surfaces[static_cast<std::size_t>(g.surfaces[g.result])];
        drawWith(paintPipeline(g.compositeOffset, true, pipelines), s.bindGroup.get(), g.compositeOffset);
    }
}

// Paints a blurred copy of what has been drawn so far. A texture cannot be sampled while it is the
// target of the open pass, so the main pass is closed, the blur runs into other surfaces and the
// main pass is opened again with its pixels loaded. The caller finds a pass open on return, as it
// did before.
void DomCompositor::Impl::Recorder::backdrop(const Draw& d, PipelineEntry& pipelines) {
    // backdropFrame is set by composeWithBackdrops. Without it there is no frame surface to read
    // from.
    if (d.skip || backdropFrame == nullptr) {
        return;
    }
    if (!d.reducedPasses.empty()) {
        end();
        // For large blurs the picture is first made smaller. Source 0 stands for the frame itself,
        // and numbers from kFirstReducedSurface up select a reduced surface. The passes run in
        // order because each one may read what an earlier one wrote.
        for (const FilterPass& p : d.reducedPasses) {
            begin(impl.reducedSurfaces[p.target - kFirstReducedSurface].view.get(), WGPUColor{0, 0, 0, 0},
                  "dom-reduced-blur");
            const WGPUBindGroup source =
                p.source == 0 ? backdropFrame
                              : impl.reducedSurfaces[p.source - kFirstReducedSurface].bindGroup.get();
            WGPURenderPipeline pipeline = impl.pipelineOf(surfacePipelines, &PipelineEntry::backdropReduce);
            if (p.kind == FilterPass::Kind::Horizontal) {
                pipeline = impl.pipelineOf(surfacePipelines, &PipelineEntry::blurHorizontal);
            } else if (p.kind == FilterPass::Kind::Vertical) {
                pipeline = impl.pipelineOf(surfacePipelines, &PipelineEntry::backdropVertical);
            }
            drawWith(pipeline, source, p.uniformOffset);
            end();
        }
        // The pass has to load. Clearing here would erase all that was painted beneath the
        // backdrop.
        begin(mainView, WGPUColor{0, 0, 0, 0}, "dom-compositor-pass", true);
        drawWith(impl.pipelineOf(pipelines, &PipelineEntry::backdropComposite),
                 impl.reducedSurfaces[d.reducedResult - kFirstReducedSurface].bindGroup.get(),
                 d.uniformOffset);
        impl.stats.offscreenPasses += static_cast<std::uint32_t>(d.reducedPasses.size());
        impl.stats.blurPasses += 2;
        return;
    }
    // No scratch surface was assigned to this draw, so its blur is left out. The main pass has not
    // been touched yet and stays open.
    if (d.scratchSurface < 0) {
        return;
    }
    const EffectSurface& scratch = impl.surfaces[static_cast<std::size_t>(d.scratchSurface)];
    end();
    begin(scratch.view.get(), WGPUColor{0, 0, 0, 0}, "dom-backdrop-pass");
    // A blur in two directions is split into two passes. The horizontal one reads the frame and
    // writes the scratch surface with its own uniform. The vertical one reads the scratch and
    // paints the result into the main view with the draw's uniform.
    drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::blurHorizontal), backdropFrame,
             d.firstPassOffset);
    end();
    begin(mainView, WGPUColor{0, 0, 0, 0}, "dom-compositor-pass", true);
    drawWith(impl.pipelineOf(pipelines, &PipelineEntry::blurVertical), scratch.bindGroup.get(),
             d.uniformOffset);
    impl.stats.offscreenPasses += 2;
    impl.stats.blurPasses += 2;
}

// Renders one effect group into its surface and runs its filters, leaving the result for entries
// to composite. It opens passes itself, so it has to be called while none is open.
void DomCompositor::Impl::Recorder::renderGroup(std::uint32_t node) {
    GroupPlan& g = impl.groups[node];
    if (g.retainedHit || g.hidden || g.surfaces[0] < 0) {
        return;
    }
    // Nested groups come first, because the pass below samples their surfaces and a pass cannot be
    // opened inside another. A nested group that is hidden or retained returns at once.
    for (const Entry& e : g.entries) {
        if (e.group) {
            renderGroup(e.index);
        }
    }
    // Filter passes name surfaces by one number. Below kFirstReducedSurface it is a slot of this
    // group, and from there up it is an index into the shared reduced surfaces.
    const auto surface = [&](std::uint32_t k) -> EffectSurface& {
        return k >= kFirstReducedSurface ? impl.reducedSurfaces[k - kFirstReducedSurface]
                                         : impl.surfaces[static_cast<std::size_t>(g.surfaces[k])];
    };
    const auto view = [&](std::uint32_t k) { return surface(k).view.get(); };
    // Starting from transparent black leaves what the group does not paint see-through when it is
    // composited.
    begin(view(0), WGPUColor{0, 0, 0, 0}, "dom-effect-group");
    ++impl.stats.offscreenPasses;
    entries(g.entries, surfacePipelines);
    end();
    // Each filter step gets its own pass, since it reads one surface and writes another. The order
    // matters, as a step takes its source from earlier output.
    for (const FilterPass& p : g.passes) {
        begin(view(p.target), WGPUColor{0, 0, 0, 0},
              p.target >= kFirstReducedSurface ? "dom-reduced-blur" : "dom-filter-pass");
        ++impl.stats.offscreenPasses;
        EffectSurface& source = surface(p.source);
        switch (p.kind) {
        case FilterPass::Kind::Reduce:
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterReduce), source.bindGroup.get(),
                     p.uniformOffset);
            break;
        case FilterPass::Kind::Resample:
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterResample),
                     source.bindGroup.get(), p.uniformOffset);
            break;
        case FilterPass::Kind::Horizontal:
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterHorizontal),
                     source.bindGroup.get(), p.uniformOffset);
            break;
        case FilterPass::Kind::Vertical:
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterVertical),
                     source.bindGroup.get(), p.uniformOffset);
            break;
        case FilterPass::Kind::Matrix:
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterMatrix), source.bindGroup.get(),
                     p.uniformOffset);
            break;
        case FilterPass::Kind::Shadow: {
            // The shadow needs two textures at once, the blurred shape and the picture it belongs
            // to, so a surface's own bind group will not do. The local handle can go after the
            // draw because the encoder keeps what it has recorded.
            const wgpu::BindGroup group =
                impl.textureBindGroup("dom-filter-shadow-bind-group", source.view.get(),
                                      impl.linearSampler.get(), view(p.secondSource));
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterShadow), group.get(),
                     p.uniformOffset);
            break;
        }
        }
        end();
    }
}

// Creation is tried once. If it yields no timer, later frames go without one instead of trying
// again. An existing timer first takes in the results of earlier frames.
void DomCompositor::Impl::startPassTimer() {
    if (!passTimerAttempted) {
        passTimerAttempted = true;
        passTimer = detail::GpuPassTimer::create(device);
    }
    if (passTimer) {
        passTimer->drain();
    }
}

// The list's items within the paint item budget; those past it are counted and warned of once.
std::size_t DomCompositor::Impl::itemsWithinBudget(const DisplayList& list,
                                                   std::span<const DisplayItem> shellItems) {
    // The overlay is refused as a whole when it is too long, which fails the frame. A page list
    // that is too long is merely cut at its end.
    if (shellItems.size() > detail::kShellItemBudget) {
        throw std::invalid_argument("DOM display list exceeds the paint item budget");
    }
    const std::size_t listItems = std::min<std::size_t>(list.items.size(), detail::kListItemBudget);
    if (list.items.size() > detail::kListItemBudget) {
        stats.itemsDroppedOverBudget = static_cast<std::uint32_t>(list.items.size() - listItems);
        if (!budgetWarned) {
            spdlog::warn("DOM display list has {} items; the {} past the paint item budget of {} are not "
                         "drawn",
                         list.items.size(), stats.itemsDroppedOverBudget, detail::kListItemBudget);
            budgetWarned = true;
        }
    } else {
        // A list that fits rearms the warning, so the next run of oversized frames is logged once
        // again.
        budgetWarned = false;
    }
    return listItems;
}

// The shell overlay's viewport, the list's when the overlay gives none.
void DomCompositor::Impl::resolveShellViewport(FrameEncoding& frame) {
    frame.shellWidth = frame.overlayWidth;
    frame.shellHeight = frame.overlayHeight;
    // Zero by zero means the overlay gives no size and takes the list's. A size such as 800 by 0
    // throws when there are shell items to place, and is replaced by the list's when there are
    // none.
    if (!positive(frame.overlayWidth) || !positive(frame.overlayHeight)) {
        if (!frame.shellItems.empty() && !(frame.overlayWidth == 0.0 && frame.overlayHeight == 0.0)) {
            throw std::invalid_argument("shell overlay has an invalid viewport");
        }
        frame.shellWidth = frame.list.width;
        frame.shellHeight = frame.list.height;
    }
}

// These values are divided by later, in the target scale and in pixel snapping, so zero, negative
// or otherwise invalid ones stop the frame here.
void DomCompositor::Impl::checkListViewport(const DisplayList& list) {
    if (!positive(list.width) || !positive(list.height) || !positive(list.devicePixelRatio) ||
        !positive(list.rasterScale)) {
        throw std::invalid_argument("DOM display list has an invalid viewport");
    }
}

void DomCompositor::Impl::resolveTarget(FrameEncoding& frame, RenderTargetView target) {
    if (target.second == nullptr || !*target.second) {
        throw std::invalid_argument("DOM composition requires a UNORM presentation target");
    }
    // The frame keeps a pointer to the caller's texture, so the target must outlive the encoding.
    frame.texture = &*target.second;
    frame.format = frame.texture->getPixelFormat();
    if (frame.format != rhi::PixelFormat::RGBA8_UNorm && frame.format != rhi::PixelFormat::BGRA8_UNorm) {
        throw std::invalid_argument("DOM composition requires a UNORM presentation target");
    }
    frame.extent = frame.texture->getExtent();
}

// The clip nodes and the composed property trees within the node limits, each clip after its parent.
void DomCompositor::Impl::checkNodeTrees(const DisplayList& list) const {
    for (const dom_core::ClipNode& clip : list.clipNodes) {
        if (clip.transformNode > list.transformNodes.size()) {
            throw std::invalid_argument("DOM clip node references an unknown transform node");
        }
    }
    if (list.clipNodes.size() > detail::kRoundedClipNodes) {
        throw std::invalid_argument("DOM display list exceeds the rounded-clip node limit");
    }
    // The composed trees have an entry 0 in front of the list's nodes, so their sizes are one more
    // than the highest node number.
    if (trees.transforms().size() > detail::kTransformNodes ||
        trees.opacities().size() > detail::kEffectStates) {
        throw std::invalid_argument("DOM display list exceeds the property-tree node limit");
    }
    for (std::size_t i = 0; i < list.clipNodes.size(); ++i) {
        // The node at index i has the number i + 1, so its parent may be at most i. The node at
        // index 2 may name 0, 1 or 2, but not 3, which is itself. Each step toward the root
        // therefore goes to a smaller number and the walk ends.
        if (list.clipNodes[i].parent >= i + 1) {
            throw std::invalid_argument("DOM rounded-clip parent must precede its child");
        }
    }
}

// The frame's list and target, refused before anything is drawn when either is out of bounds.
void DomCompositor::Impl::beginEncoding(FrameEncoding& frame, RenderTargetView target) {
    // The item counts and viewports are checked before the property trees are composed, and
    // drawing starts after all checks have passed.
    frame.listItems = itemsWithinBudget(frame.list, frame.shellItems);
    resolveShellViewport(frame);
    checkListViewport(frame.list);
    // Cache ages are counted in frames. A list refused above this line does not advance the
    // number, so it does not age the caches.
    ++frameNumber;
    // checkNodeTrees reads the sizes of the composed trees, so they must be assigned before it
    // runs.
    trees.assign(frame.list.transformNodes, frame.list.effectNodes);
    resolveTarget(frame, target);
    checkNodeTrees(frame.list);
}

// Canvas versions first: the draws sample what the frame set resolves to.
void DomCompositor::Impl::prepareCanvases(const FrameEncoding& frame) {
    uploadCanvasPixels();
    canvas.service();
    // The counters start from zero here, so housekeeping and the set resolution below are counted
    // for this frame.
    canvasCounters = {};
    canvas.housekeeping(canvasCounters);
    activeCanvasSet.reset();
    // A retained frame has no items that could read a canvas set, so none is resolved.
    if (!frame.useRetained) {
        resolveCanvasFrames(frame.list);
    }
}

// A broken item is left out and counted; the frame goes on.
void DomCompositor::Impl::drawChecked(FrameContext& context, const DisplayItem& item, bool guest) {
    // The catch order matters. length_error means the records have run out, so it goes on to
    // encode and ends the frame. It also derives from std::exception and would be swallowed if the
    // general handler came first.
    try {
        drawItem(context, item, guest);
    } catch (const std::length_error&) {
        throw;
    } catch (const std::exception& error) {
        noteInvalidItem(error);
    }
}

// A retained frame with no items of its own draws the texture the last frame left.
void DomCompositor::Impl::drawRetainedFrame(FrameContext& context) {
    // Writes record 0 directly, which is allowed because prepareDraws calls this just when no draw
    // has been stored.
    uniforms[0] = retainedUniform;
    Draw& d = draws[0];
    d = Draw{};
    d.textured = true;
    d.bindGroup = retainedBindGroup;
    // The saved uniform holds its effect state as a float. It is read back so that planning puts
    // this draw under the same effect as before.
    d.effectNode = static_cast<std::uint32_t>(retainedUniform.roundedClip[2]);
    context.drawCount = 1;
}

// Stores the page's draws first and the shell's after them. Records below guestDraws belong to the
// page and those from there up to drawCount to the overlay. Group planning and the root entries
// depend on this split.
void DomCompositor::Impl::prepareDraws(FrameEncoding& frame) {
    const DisplayList& list = frame.list;
    FrameContext context{&list, frame.shellWidth, frame.shellHeight, 0};
    for (std::size_t i = 0; i < frame.listItems; ++i) {
        drawChecked(context, list.items[i], true);
    }
    // This comes before guestDraws is taken, so the retained picture counts as part of the page
    // and lies below the overlay.
    if (context.drawCount == 0 && frame.useRetained) {
        drawRetainedFrame(context);
    }
    frame.guestDraws = context.drawCount;
    for (const DisplayItem& item : frame.shellItems) {
        drawChecked(context, item, false);
    }
    frame.drawCount = context.drawCount;
    // One warning is logged per run of frames with skipped items, and a frame without any rearms
    // it.
    if (stats.invalidItemsSkipped == 0) {
        invalidWarned = false;
    } else if (!invalidWarned) {
        spdlog::warn("DOM display list: {} items left out of the frame ({})", stats.invalidItemsSkipped,
                     stats.lastInvalidItem);
        invalidWarned = true;
    }
}

// Out of uniform slots: every group's members are drawn directly.
void DomCompositor::Impl::drawGroupsDirectly(FrameEncoding& frame) {
    // planGroupEntries comes here when prepareGroups has thrown. The page is still drawn, but
    // effects that need a surface of their own are not applied as groups.
    stats.lastEffectFallback = "uniform reserve";
    ++stats.effectGroupFallbacks;
    for (auto& g : groups) {
        g = GroupPlan{};
    }
    for (std::size_t i = 1; i < groups.size(); ++i) {
        // With 0 as the enclosing group, each state is taken relative to the root, since there is
        // no group surface left to apply part of it.
        effects[i] = stateFor(static_cast<std::uint32_t>(i), 0, frame.list);
    }
    frame.rootEntries.clear();
    for (std::uint32_t d = 0; d < frame.guestDraws; ++d) {
        // Points each draw back at the state of its own effect node, and lists the draws in their
        // original paint order.
        uniforms[d].roundedClip[2] = static_cast<float>(draws[d].effectNode);
        frame.rootEntries.push_back({false, d});
    }
    // Gives back the slots that the abandoned planning had taken beyond the draw records.
    slotCounter = frame.drawCount;
}

// Plans the groups, then sorts all guest draws into them starting from root node 0. What lies
// outside any group ends up in rootEntries.
void DomCompositor::Impl::planGroupEntries(FrameEncoding& frame) {
    planEffectGroups(frame.list, frame.guestDraws, frame.scaleX, frame.scaleY);
    std::vector<std::uint32_t> members(frame.guestDraws);
    for (std::uint32_t d = 0; d < frame.guestDraws; ++d) {
        members[d] = d;
    }
    buildEntries(0, members, frame.list, frame.rootEntries);
    // Preparing groups takes extra uniform slots and throws length_error when they run out.
    // Catching it here costs the effects but keeps the frame.
    try {
        prepareGroups(frame.list, frame.rootEntries);
    } catch (const std::length_error&) {
        drawGroupsDirectly(frame);
    }
}

// Without isolating effects every guest draw is a root entry under its effect node's state.
void DomCompositor::Impl::planFlatEntries(FrameEncoding& frame) {
    // One plan per effect node plus entry 0, so groups can be indexed by node number just as when
    // groups are in use.
    groups.assign(frame.list.effectNodes.size() + 1, GroupPlan{});
    for (std::size_t i = 1; i <= frame.list.effectNodes.size(); ++i) {
        effects[i] = stateFor(static_cast<std::uint32_t>(i), 0, frame.list);
    }
    for (std::uint32_t d = 0; d < frame.guestDraws; ++d) {
        frame.rootEntries.push_back({false, d});
    }
}

// Effect groups and backdrops: the entries the passes record, the shell's draws last.
void DomCompositor::Impl::planRootEntries(FrameEncoding& frame) {
    const DisplayList& list = frame.list;
    // Uniform records past the draws serve group composites, filter passes and the blit. With 40
    // draws, records 0 to 39 are taken and extra slots begin at 40.
    slotCounter = frame.drawCount;
    // Target pixels per list unit: a target 1600 wide for a list 800 wide gives 2.
    frame.scaleX = frame.extent.width / list.width;
    frame.scaleY = frame.extent.height / list.height;
    frame.hasGroups = !frame.useRetained && std::any_of(list.effectNodes.begin(), list.effectNodes.end(),
                                                        [](const auto& n) { return isolates(n); });
    if (frame.hasGroups) {
        planGroupEntries(frame);
    } else {
        planFlatEntries(frame);
    }
    // The overlay is appended after the page's entries and outside all groups, so it lies on top
    // and no page effect touches it.
    for (std::uint32_t d = frame.guestDraws; d < frame.drawCount; ++d) {
        frame.rootEntries.push_back({false, d});
    }
    frame.backdrops = prepareBackdrops(list, frame.rootEntries, frame.guestDraws, frame.scaleX, frame.scaleY);
    // With backdrops the frame is drawn into a surface first and then copied to the target. This
    // uniform makes the copy cover the whole viewport from the whole surface. Its slot must be
    // taken before uploadFrameState, which uploads just the slots counted so far.
    if (frame.backdrops) {
        PaintUniform blit;
        blit.viewportKindOpacity = {detail::narrow(list.width), detail::narrow(list.height), 0, 1};
        blit.sourceRect = {0, 0, detail::narrow(list.width), detail::narrow(list.height)};
        frame.blitOffset = takeSlot() * 256;
        uniforms[frame.blitOffset / 256] = blit;
    }
}

void DomCompositor::Impl::uploadClipNodes(const DisplayList& list) {
    for (std::size_t i = 0; i < list.clipNodes.size(); ++i) {
        const dom_core::ClipNode& c = list.clipNodes[i];
        detail::RoundedClipNode& n = clips[i];
        const auto& h = c.radii.horizontal;
        const auto& v = c.radii.vertical;
        // narrow throws for a coordinate that does not fit a float. Catching it per node confines
        // the damage to that one clip.
        try {
            n.bounds = {detail::narrow(c.bounds.x), detail::narrow(c.bounds.y),
                        detail::narrow(c.bounds.width), detail::narrow(c.bounds.height)};
            n.radii = {detail::narrow(h[0]), detail::narrow(h[1]), detail::narrow(h[2]),
                       detail::narrow(h[3])};
            // A negative vertical radius means it was not given, and the horizontal one is used.
            // Radii 8 and -1 give a round corner of 8 by 8, while a vertical radius of 0 is kept
            // as 0.
            n.radiiY = {detail::narrow(v[0] >= 0 ? v[0] : h[0]), detail::narrow(v[1] >= 0 ? v[1] : h[1]),
                        detail::narrow(v[2] >= 0 ? v[2] : h[2]), detail::narrow(v[3] >= 0 ? v[3] : h[3])};
            n.parentAndPadding = {c.parent, c.transformNode, c.rect ? 1u : 0u, 0u};
        } catch (const std::runtime_error&) {
            // An empty rectangle: what this clip holds is hidden, the rest of the frame drawn.
            n = detail::RoundedClipNode{};
            // The parent link is kept, so the chain above this node still holds for its children,
            // and the third value marks it as a plain rectangle.
            n.parentAndPadding = {c.parent, c.transformNode, 1u, 0u};
            noteInvalid("DOM compositor value is outside float range");
        }
    }
    // paintPipeline looks at this many entries of clips when it decides whether the clip walk can
    // be left out, so the count has to be set before passes are recorded.
    clipNodeCount = list.clipNodes.size();
    if (!list.clipNodes.empty()) {
        wgpuQueueWriteBuffer(queue.get(), clipBuffer.get(), 0, clips.data(),
                             list.clipNodes.size() * sizeof(detail::RoundedClipNode));
    }
}

void DomCompositor::Impl::uploadTransformNodes() {
    const auto& composed = trees.transforms();
    // Starts at 1 because entry 0 stands for no transform and is not written here.
    for (std::size_t i = 1; i < composed.size(); ++i) {
        detail::TransformNodeRecord& r = transforms[i];
        const dom_core::ComposedTransform& t = composed[i];
        // A transform without an inverse gets an all-zero record, so no values from an earlier
        // frame remain in its place.
        if (!t.invertible) {
            r = detail::TransformNodeRecord{};
            continue;
        }
        const auto f = detail::clampToFloat;
        // Each record holds the rows of the matrix, so a point maps to x' = a*x + c*y + e. Scale 2
        // with translation (10, 20) gives rows 2, 0, 10 and 0, 2, 20. Its inverse rows are 0.5, 0,
        // -5 and 0, 0.5, -10.
        r.forward0 = {f(t.screen.a), f(t.screen.c), f(t.screen.e), f(t.inverseMaximumScale)};
        r.forward1 = {f(t.screen.b), f(t.screen.d), f(t.screen.f), 0.0f};
        r.inverse0 = {f(t.inverse.a), f(t.inverse.c), f(t.inverse.e), 0.0f};
        r.inverse1 = {f(t.inverse.b), f(t.inverse.d), f(t.inverse.f), 0.0f};
    }
    if (composed.size() > 1) {
        wgpuQueueWriteBuffer(queue.get(), transformBuffer.get(), sizeof(detail::TransformNodeRecord),
                             &transforms[1], (composed.size() - 1) * sizeof(detail::TransformNodeRecord));
    }
}

// Clip nodes, transform nodes, effect states, masks and the paint uniforms.
void DomCompositor::Impl::uploadFrameState(const DisplayList& list) {
    // Queue writes take effect before command buffers submitted after them, so the draws see this
    // data. All planning must be finished by now, because a slot or state changed later would not
    // be uploaded.
    uploadClipNodes(list);
    uploadTransformNodes();
    // Planning may have used states beyond the list's nodes, so the larger count wins. Five nodes
    // need 6 entries; with spareEffectState at 9, entries 1 to 8 are written. Entry 0 is left
    // alone.
    const std::size_t effectCount = std::max<std::size_t>(spareEffectState, list.effectNodes.size() + 1);
    if (effectCount > 1) {
        wgpuQueueWriteBuffer(queue.get(), effectBuffer.get(), sizeof(detail::EffectState), &effects[1],
                             (effectCount - 1) * sizeof(detail::EffectState));
    }
    std::uint32_t maskCount = 0;
    for (const auto& g : groups) {
        // A negative record number means the group has no mask. The highest number plus one is the
        // count to upload.
        maskCount = std::max<std::uint32_t>(maskCount, g.maskRecord >= 0 ? g.maskRecord + 1 : 0);
    }
    if (maskCount > 0) {
        wgpuQueueWriteBuffer(queue.get(), maskBuffer.get(), 0, masks.data(),
                             maskCount * sizeof(detail::MaskRecord));
    }
    if (slotCounter > 0) {
        wgpuQueueWriteBuffer(queue.get(), uniformBuffer.get(), 0, uniforms.data(),
                             std::size_t{slotCounter} * sizeof(PaintUniform));
    }
}

// A pass that clears the whole target: to the page's background where there is one.
WGPUColor DomCompositor::Impl::wholeClearColor(
    Recorder& recorder, const std::optional<std::pair<const Draw*, WGPUColor>>& background, WGPUColor clear) {
    // Sets or resets the draw that Recorder::draw leaves out. It must be called just for a pass
    // that really clears to the returned colour, or the background would be missing.
    recorder.cleared = background ? background->first : nullptr;
    stats.backgroundCleared = background.has_value();
    return background ? background->second : clear;
}

// With backdrops the frame is drawn into a surface that the backdrop filters read, then blitted.
void DomCompositor::Impl::composeWithBackdrops(Recorder& recorder, const FrameEncoding& frame,
                                               WGPUTextureView view, WGPUColor clear,
                                               PipelineEntry& targetPipelines,
                                               PipelineEntry& surfacePipelines) {
    // This path repaints the whole target, so the state kept for partial repaints is dropped and
    // the damage reported is the full extent.
    forgetDamage();
    stats.damage = {0, 0, frame.extent.width, frame.extent.height};
    int frameIndex = -1;
    EffectSurface& frameSurface = acquireSurface(frame.extent.width, frame.extent.height, frameIndex);
    // Recorder::backdrop reopens mainView and samples backdropFrame, so both are set before any
    // entry is recorded. They are raw handles, and the surface has to stay alive until the
    // recording ends.
    recorder.mainView = frameSurface.view.get();
    recorder.backdropFrame = frameSurface.bindGroup.get();
    recorder.begin(recorder.mainView, clear, "dom-compositor-pass");
    // The entries go into a surface here, so they use the surface format's pipelines; just the
    // final blit uses those of the target.
    recorder.entries(frame.rootEntries, surfacePipelines);
    recorder.end();
    recorder.begin(view, clear, "dom-compositor-pass");
    recorder.drawWith(pipelineOf(targetPipelines, &PipelineEntry::blit), frameSurface.bindGroup.get(),
                      frame.blitOffset);
    recorder.end();
}

void DomCompositor::Impl::recordPasses(rhi::CommandBuffer& commands, const FrameEncoding& frame,
                                       std::optional<Recorder>& recorder) {
    const DisplayList& list = frame.list;
    const rhi::Texture& texture = *frame.texture;
    PipelineEntry& targetPipelines = pipeline(rhi::detail::toWebGPU(frame.format));
    PipelineEntry& surfacePipelines = pipeline(kSurfaceFormat);
    // The recorder lives in the caller's optional. If something throws while a pass is open,
    // abandonFrame can still reach it and close the pass.
    recorder.emplace(Recorder{*this, commands.getHandle(), targetPipelines, surfacePipelines, {}});
    // Empty compute passes bracket every pass of the frame, backdrop segments included.
    const bool timed = passTimer && passTimer->available();
    if (timed) {
        passTimer->beginPass(commands.getHandle());
    }
    // Group surfaces are rendered before the main pass opens, because that pass samples them and
    // passes cannot nest.
    for (const Entry& e : frame.rootEntries) {
        if (e.group) {
            recorder->renderGroup(e.index);
        }
    }
    const wgpu::TextureView view = texture.getImageView();
    // Where nothing of the page paints, an opaque frame shows the browser's canvas colour, white.
    const WGPUColor clear = frame.transparent ? WGPUColor{0, 0, 0, 0} : WGPUColor{1, 1, 1, 1};
    // With backdrops no background draw is taken out; it is painted into the frame surface like
    // the others.
    const auto background = frame.backdrops ? std::nullopt : leadingBackground(frame.rootEntries, list);
    if (frame.backdrops) {
        composeWithBackdrops(*recorder, frame, view.get(), clear, targetPipelines, surfacePipelines);
    } else if (damageTracking && !frame.useRetained && !frame.hasGroups &&
               (wgpuTextureGetUsage(texture.getImageHandle()) & WGPUTextureUsage_CopyDst) != 0) {
        // Repainting just the changed part needs a target that can be copied into, and is used for
        // frames without groups, backdrops or retained content. The clear colour is passed as a
        // callback because calling it also marks the background draw as already painted, which is
        // right for a whole clear alone.
        composeWithDamage(
            *recorder, list, frame.shellItems, frame.shellWidth, frame.shellHeight, frame.drawCount,
            frame.guestDraws, frame.rootEntries, texture, frame.extent, frame.format, frame.transparent,
            frame.scaleX, frame.scaleY, view.get(), clear,
            [&] { return wholeClearColor(*recorder, background, clear); }, targetPipelines,
            commands.getHandle());
    } else {
        forgetDamage();
        recorder->mainView = view.get();
        recorder->begin(view.get(), wholeClearColor(*recorder, background, clear), "dom-compositor-pass");
        recorder->entries(frame.rootEntries, targetPipelines);
        recorder->end();
        stats.damage = {0, 0, frame.extent.width, frame.extent.height};
    }
    if (timed) {
        passTimer->endPass(commands.getHandle());
        passTimer->collect(commands.getHandle());
    }
    if (passTimer) {
        // The reading is taken even when this frame was not timed, and may belong to an earlier
        // frame, since results come back from the GPU later.
        const detail::GpuPassTimer::Reading reading = passTimer->reading();
        stats.gpuMs = reading.milliseconds;
        stats.gpuMsValid = reading.valid;
    }
}

// A frame whose every draw has its pixels can be known again by its digest, and not drawn again.
void DomCompositor::Impl::noteRepeatDigest(const FrameEncoding& frame) {
    // Reads the draw records, shell draws included, so it has to run before releaseDraws. Text
    // still being rasterised, or a textured draw without a key, leaves the digest unset, and so
    // does a retained frame.
    if (frame.useRetained || std::any_of(draws.begin(), draws.begin() + frame.drawCount, [](const Draw& d) {
            return d.textNotReady || (d.textured && d.textureKey == 0);
        })) {
        return;
    }
    const detail::PaintDigest digest =
        detail::paintDigest(frame.list, frame.shellItems, frame.overlayWidth, frame.overlayHeight,
                            frame.transparent, heldContent());
    // Content marked live may change without the list changing, so repeatDigest stays as encode
    // reset it.
    if (!digest.live) {
        repeatDigest = digest.value ^ textDigest();
    }
}

// The text counters run on from frame to frame. The copy taken at the start of the frame is
// subtracted to get this frame's share: 120 misses before and 123 after make 3 rasters.
void DomCompositor::Impl::noteFrameStats(const FrameEncoding& frame,
                                         const detail::TextTextureStats& textBefore) {
    stats.displayItems = static_cast<std::uint32_t>(frame.list.items.size() + frame.shellItems.size());
    stats.drawsPrepared = frame.drawCount;
    stats.guestDraws = frame.guestDraws;
    const detail::TextTextureStats& textAfter = text.textures().stats();
    stats.textRasterMs = static_cast<float>(textAfter.rasterMs - textBefore.rasterMs);
    // This adds to the time that encode has already set for the frame's uploads, so it must come
    // after that assignment.
    stats.uploadMs += static_cast<float>(textAfter.uploadMs - textBefore.uploadMs);
    stats.textRasters = static_cast<std::uint32_t>(textAfter.misses - textBefore.misses);
    stats.textTextureEntries =
        static_cast<std::uint32_t>(text.textures().entries() + text.textures().heldEntries());
    stats.textTextureBytes = text.textures().bytes() + text.textures().heldBytes();
    stats.measuredTextEntries = static_cast<std::uint32_t>(text.measuredEntries());
    stats.imageTextureEntries = static_cast<std::uint32_t>(imageTextures.size());
    stats.canvasImports = canvasCounters.imports;
    stats.canvasTextureReuses = canvasCounters.textureReuses;
    stats.canvasReadsCarried = canvasCounters.readsCarried;
    stats.canvasReadsOpened = canvasCounters.readsOpened;
    stats.canvasReadsEnded = canvasCounters.readsEnded;
    stats.canvasReadsEmpty = canvasCounters.readsEmpty;
    stats.canvasFallback = canvasCounters.fallback;
    stats.canvasFrameTextures = static_cast<std::uint32_t>(canvas.recordedTextures());
    stats.canvasImportCacheEntries = static_cast<std::uint32_t>(canvas.cachedImports());
}

// A failed frame leaves nothing half done: no pass open, no pending writes, no held surfaces.
void DomCompositor::Impl::abandonFrame(std::optional<Recorder>& recorder) {
    dropPendingCanvasRasters();
    blittedCanvas.reset();
    activeCanvasSet.reset();
    forgetDamage();
    canvas.abandonRecordedFrame();
    // The host records its diagnostic frame into the same encoder: never leave a pass open.
    if (recorder) {
        // Harmless when no pass is open, as end checks for that.
        recorder->end();
    }
    // endFrame is not reached on this path, so surfaces would stay marked as in use. Destroying
    // them avoids that.
    destroyEffectSurfaces();
    // How many records were filled before the failure is not known here, so the full range is
    // released.
    releaseDraws(detail::kDrawRecords);
}

// Encodes one frame into the caller's command buffer and returns nothing on success or an error
// text. The steps depend on each other: check the input, settle canvases, store draws, plan
// entries, upload, record passes, then clean up. A standard exception from any of them abandons
// the frame and becomes the returned text.
std::optional<std::string> DomCompositor::Impl::encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                       const DisplayList& input,
                                                       std::span<const DisplayItem> shellItems, bool retained,
                                                       double overlayWidth, double overlayHeight,
                                                       bool transparent) {
    if (!attached() || renderDevice.isDeviceLost()) {
        destroyEffectSurfaces();
        return std::string("DOM compositor GPU resources are unavailable");
    }
    // Declared outside the try block so the handler can still close an open pass.
    std::optional<Recorder> recorder;
    startPassTimer();
    // Cleared up front, so a frame that fails or cannot be repeated does not keep the digest of
    // the one before.
    repeatDigest.reset();
    try {
        const Clock::time_point start = Clock::now();
        const DomCompositorFrameStats previous = stats;
        // Statistics start afresh for each frame. The GPU time alone is carried over, because it
        // arrives late and would otherwise drop to nothing in between.
        stats = DomCompositorFrameStats{};
        stats.gpuMs = previous.gpuMs;
        stats.gpuMsValid = previous.gpuMsValid;

        // The retained picture is used when the caller allows it, the list is empty and both
        // texture and uniform exist. The frame then takes its viewport and node trees from
        // retainedList, the ones the saved uniform was made for.
        const bool useRetained = retained && input.items.empty() && retainedBindGroup && retainedUniformValid;
        FrameEncoding frame(useRetained ? retainedList : input, shellItems, useRetained, overlayWidth,
                            overlayHeight, transparent);
        beginEncoding(frame, target);
        if (textTextures) {
            textTextures->beginFrame(frameNumber);
        }
        // Taken before any text is prepared, so the difference at the end covers this frame's text
        // work.
        const detail::TextTextureStats textBefore = text.textures().stats();
        prepareCanvases(frame);

        const Clock::time_point prepareStart = Clock::now();
        prepareDraws(frame);
        planRootEntries(frame);
        stats.prepareMs = ms(prepareStart, Clock::now());

        const Clock::time_point uploadStart = Clock::now();
        uploadFrameState(frame.list);
        stats.uploadMs = ms(uploadStart, Clock::now());

        const Clock::time_point passStart = Clock::now();
        recordPasses(commands, frame, recorder);
        stats.passRecordMs = ms(passStart, Clock::now());
        // The exchange empties blittedCanvas while handing its value over, so the next frame does
        // not see it again.
        writePendingCanvasRasters(std::exchange(blittedCanvas, std::nullopt));

        // Groups are kept after their passes have been recorded and before endFrame frees the
        // surfaces for reuse.
        if (effectCacheEnabled && frame.hasGroups) {
            retainRenderedGroups(commands.getHandle());
        }
        noteRepeatDigest(frame);
        releaseDraws(frame.drawCount);
        endFrame(frame.extent.width, frame.extent.height);
        noteFrameStats(frame, textBefore);
        noteCanvasVisibility(frame.list);
        stats.totalMs = ms(start, Clock::now());
        return std::nullopt;
    } catch (const std::exception& error) {
        abandonFrame(recorder);
        return std::string(error.what());
    }
}

void DomCompositor::Impl::noteInvalidItem(const std::exception& error) {
    // Fixed texts only: the statistics keep a view of the reason after the frame.
    static constexpr std::array<std::string_view, 11> known{
        "DOM image has invalid RGBA8 decoded data",
        "Could not create DOM decoded-image texture",
        "DOM texture identity exhausted",
        "Could not create DOM texture bind group",
        "DOM compositor value is outside float range",
        "DOM display item references an unknown clip node",
        "DOM display item references an unknown property-tree node",
        "shell overlay cannot contain a canvas item",
        "DOM image is larger than the largest texture",
        "DOM backdrop boundary requires a blur effect",
        "DOM display item could not be drawn",
    };
    // The exception's text dies with it, so the matching literal from the table is kept instead. A
    // new error text in the drawing code has to be added to the table, or it is reported as the
    // general last entry.
    const std::string_view message = error.what();
    const auto found = std::find(known.begin(), known.end(), message);
    noteInvalid(found != known.end() ? found->data() : known.back().data());
}

// Frees this frame's surfaces for reuse and trims the caches. Age is counted in frames: something
// last used in frame 10 survives the end of frame 12 and is dropped at the end of frame 13.
void DomCompositor::Impl::endFrame(std::uint32_t targetWidth, std::uint32_t targetHeight) {
    for (EffectSurface& s : surfaces) {
        s.inUse = false;
    }
    // Trim to the resting limit: surfaces idle for more than two frames first, then the oldest.
    const std::uint64_t limit = surfaceBudget(targetWidth, targetHeight);
    std::erase_if(surfaces, [&](const EffectSurface& s) { return frameNumber - s.lastFrame > 2; });
    // Reduced-blur surfaces keep their slots; trailing free ones are dropped.
    for (EffectSurface& s : reducedSurfaces) {
        if (s.texture && frameNumber - s.lastFrame > 2) {
            s = EffectSurface{};
        }
    }
    std::uint64_t bytes = heldSurfaceBytes();
    // The size is subtracted before the erase, while the iterator is still valid. With 90 held
    // against a limit of 60 and surfaces of 20 each, the two oldest go and 50 remain.
    while (bytes > limit && !surfaces.empty()) {
        auto oldest = std::min_element(surfaces.begin(), surfaces.end(), [](const auto& a, const auto& b) {
            return a.lastFrame < b.lastFrame;
        });
        bytes -= oldest->bytes();
        surfaces.erase(oldest);
    }
    // Reduced surfaces are given up after the pool is empty and memory is still over the limit.
    // Their slots are emptied, not erased, so the numbers of the others stay the same.
    for (auto it = reducedSurfaces.begin(); bytes > limit && it != reducedSurfaces.end(); ++it) {
        bytes -= it->bytes();
        *it = EffectSurface{};
    }
    while (!reducedSurfaces.empty() && !reducedSurfaces.back().texture) {
        reducedSurfaces.pop_back();
    }
    stats.effectSurfaceBytes = bytes;
    // Images, canvas rasters and foreign text bindings follow the same two-frame rule, so an item
    // that skips a frame or two does not cost a new upload.
    std::erase_if(imageTextures, [&](const auto& entry) { return frameNumber - entry.second.lastUsed > 2; });
    std::erase_if(canvasRasterTextures,
                  [&](const auto& entry) { return frameNumber - entry.second.entry.lastUsed > 2; });
    std::erase_if(textBindings, [&](const auto& entry) { return frameNumber - entry.second.lastFrame > 2; });
    if (textTextures) {
        textTextures->pruneTextureCaches();
    }
}

} // namespace tovarin::dom_compositor
