// The CPU drawing of a full-window canvas: into the frame's target, or into the host memory the
// target is presented from (with the shell's items drawn over it on the device and read back).

#include "DomCompositorImpl.h"

#include "rhi/HostImage.h"

namespace tovarin::dom_compositor {

bool DomCompositor::Impl::blitCanvasArea(const DisplayList& list, std::uint32_t drawCount,
                                         const PixelRect& changed, WGPUTexture into, std::uint32_t width,
                                         std::uint32_t height, double scaleX, double scaleY,
                                         const rhi::Texture* host, const PixelRect* overlay, bool* intoHost,
                                         std::optional<std::uint64_t> overlayInputs, bool* overlayKept) {
    if (intoHost != nullptr) {
        *intoHost = false;
    }
    if (overlayKept != nullptr) {
        *overlayKept = false;
    }
    // Only a host frame drawn here now can be kept from.
    KeptOverlay last = std::move(keptOverlay);
    keptOverlay = {};
    PixelRect r = changed;
    const Draw* top = nullptr;
    for (std::uint32_t i = drawCount; i-- > 0;) {
        const Draw& d = draws[i];
        if (d.skip) {
            continue;
        }
        const PixelRect p = d.item != nullptr ? drawPixels(d, list, width, height, scaleX, scaleY)
                                              : PixelRect{0, 0, width, height};
        if (p.x1 <= r.x0 || p.x0 >= r.x1 || p.y1 <= r.y0 || p.y0 >= r.y1) {
            continue;
        }
        top = &d;
        break;
    }
    if (top == nullptr || top->item == nullptr || top->item->kind != DisplayItemKind::RasterCanvas ||
        !top->textured || top->effectNode != 0 || !activeCanvasSet) {
        return false;
    }
    const DisplayItem& item = *top->item;
    const dom_core::CanvasFrameBinding* binding = activeCanvasSet->find(item.canvasIdentity);
    if (binding == nullptr || binding->kind != dom_core::CanvasFrameKind::Cpu || !binding->image) {
        return false;
    }
    const image_loader::DecodedImage& image = *binding->image;
    const PaintUniform& u = uniforms[top->uniformOffset / 256];
    const auto noCorners = [](const dom_core::CssRadii& radii) {
        return std::all_of(radii.horizontal.begin(), radii.horizontal.end(), [](double v) { return v <= 0.0; }) &&
               std::all_of(radii.vertical.begin(), radii.vertical.end(), [](double v) { return v <= 0.0; });
    };
    if (image.format != image_loader::DecodedPixelFormat::Rgba8Unorm || !validImage(image) ||
        item.sourceRect != CssRect{0, 0, 1, 1} || item.opacity != 1.0 || u.viewportKindOpacity[3] != 1.0f ||
        u.roundedClip[0] != 0.0f || !noCorners(item.radii) || item.transformNode >= trees.transforms().size()) {
        return false;
    }
    const dom_core::AffineTransform& t = trees.transforms()[item.transformNode].screen;
    if (t.a != 1.0 || t.b != 0.0 || t.c != 0.0 || t.d != 1.0) {
        return false;
    }
    const CssRect& b = item.bounds;
    const double x0 = (b.x + t.e) * scaleX;
    const double y0 = (b.y + t.f) * scaleY;
    const double x1 = (b.x + b.width + t.e) * scaleX;
    const double y1 = (b.y + b.height + t.f) * scaleY;
    const auto whole = [](double v) { return std::isfinite(v) && std::fabs(v - std::round(v)) <= 1e-6; };
    // OPTIMIZATION: a change that is this canvas's alone, in place, is its rectangle and the margin
    // every draw's change is given for antialiased edges. Drawn texel for device pixel (on whole
    // pixels, untransformed, unscaled), the canvas covers nothing of that margin, so the kept
    // frame's pixels there stand, and a canvas smaller than the window is blitted as one over all of
    // it is. (Scaled, the blit's edge rows were seen to differ from the sampler's.)
    if (damageSoleDraw && *damageSoleDraw < drawCount && &draws[*damageSoleDraw] == top && whole(x0) &&
        whole(y0) && whole(x1) && whole(y1) && x1 > x0 && y1 > y0 && onDeviceGrid(item, image, list)) {
        const PixelRect own = drawPixels(*top, list, width, height, scaleX, scaleY);
        if (own.x0 == r.x0 && own.y0 == r.y0 && own.x1 == r.x1 && own.y1 == r.y1) {
            const auto clampTo = [](double v, std::uint32_t limit) {
                return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
            };
            r = {std::max(r.x0, clampTo(x0, width)), std::max(r.y0, clampTo(y0, height)),
                 std::min(r.x1, clampTo(x1, width)), std::min(r.y1, clampTo(y1, height))};
            if (r.empty()) {
                return false;
            }
        }
    }
    // The item's clip, in its own space, keeps all of `r`.
    const CssRect& clip = item.clip;
    if ((clip.x + t.e) * scaleX > r.x0 || (clip.y + t.f) * scaleY > r.y0 ||
        (clip.x + clip.width + t.e) * scaleX < r.x1 || (clip.y + clip.height + t.f) * scaleY < r.y1) {
        return false;
    }
    if (!whole(x0) || !whole(y0) || !whole(x1) || !whole(y1) || x1 - x0 < 1.0 || y1 - y0 < 1.0 ||
        x0 > r.x0 || y0 > r.y0 || x1 < r.x1 || y1 < r.y1) {
        return false;
    }
    const std::uint32_t w = r.x1 - r.x0;
    const std::uint32_t h = r.y1 - r.y0;
    const detail::CanvasBlitSource source{reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.width,
                                          image.height, std::size_t{image.width} * 4};
    const detail::CanvasBlitPlacement placement{std::llround(x0) - r.x0, std::llround(y0) - r.y0,
                                                static_cast<std::uint32_t>(std::llround(x1 - x0)),
                                                static_cast<std::uint32_t>(std::llround(y1 - y0))};
    const auto filter = onDeviceGrid(item, image, list) ? detail::CanvasScaleFilter::Nearest
                                                        : detail::CanvasScaleFilter::Linear;
    // The canvas's pixels of `area` (inside `r`) into `into`: straight into a staging buffer where
    // one is free, else through the queue's own copy.
    const auto drawInto = [&](const PixelRect& area) {
        const std::uint32_t aw = area.x1 - area.x0;
        const std::uint32_t ah = area.y1 - area.y0;
        const detail::CanvasBlitPlacement at{std::llround(x0) - area.x0, std::llround(y0) - area.y0,
                                             placement.width, placement.height};
        bool opaque = true;
        if (imageStaging &&
            stageTexels(into, area.x0, area.y0, aw, ah, [&](std::uint8_t* mapped, std::size_t stride) {
                opaque = detail::blitScaledCanvas({mapped, aw, ah, stride}, source, at, {0, 0, aw, ah}, filter, true);
                return opaque;
            })) {
            return true;
        }
        if (!opaque) {
            return false;
        }
        blitPixels.resize(std::size_t{aw} * ah * 4);
        if (!detail::blitScaledCanvas({blitPixels.data(), aw, ah, std::size_t{aw} * 4}, source, at, {0, 0, aw, ah},
                                      filter, true)) {
            return false;
        }
        writeTexture(into, blitPixels.data(), aw, ah, area.x0, area.y0);
        return true;
    };
    // Straight into the host memory the frame is presented from: the target is then not drawn,
    // but for an overlay's rectangle, which the shell's items are drawn over.
    if (host != nullptr && r.x0 == 0 && r.y0 == 0 && r.x1 == width && r.y1 == height &&
        (overlay == nullptr || (!overlay->empty() && overlay->x1 <= width && overlay->y1 <= height))) {
        if (const std::optional<rhi::HostImagePixels> pixels = rhi::beginHostImageWrite(*host)) {
            const bool sameSize = pixels->width == width && pixels->height == height;
            // The segment's pixels in a rectangle, copied out into `bytes` or back from them.
            const auto rectRows = [&](const PixelRect& o, std::vector<std::uint8_t>& bytes, bool out) {
                const std::size_t row = std::size_t{o.x1 - o.x0} * 4;
                bytes.resize(row * (o.y1 - o.y0));
                for (std::uint32_t y = o.y0; y < o.y1; ++y) {
                    std::uint8_t* at = pixels->bgra + std::size_t{y} * pixels->stride + std::size_t{o.x0} * 4;
                    std::uint8_t* kept = bytes.data() + std::size_t{y - o.y0} * row;
                    if (out) {
                        std::memcpy(kept, at, row);
                    } else {
                        std::memcpy(at, kept, row);
                    }
                }
            };
            const bool keepable = sameSize && overlay != nullptr && overlayInputs && last.frame != 0 &&
                                  pixels->shown == last.frame && last.width == width && last.height == height &&
                                  last.inputs == *overlayInputs && last.rect.x0 == overlay->x0 &&
                                  last.rect.y0 == overlay->y0 && last.rect.x1 == overlay->x1 &&
                                  last.rect.y1 == overlay->y1;
            if (keepable) {
                rectRows(*overlay, last.shown, true); // what the last frame showed there, before the blit
            }
            const bool whole = sameSize && detail::blitScaledCanvas({pixels->bgra, w, h, pixels->stride}, source,
                                                                    placement, {0, 0, w, h}, filter, true);
            rhi::endHostImageWrite(*host, whole);
            if (whole && overlay != nullptr) {
                std::vector<std::uint8_t> under;
                if (overlayInputs) {
                    rectRows(*overlay, under, true);
                }
                if (keepable && under == last.under) {
                    // The same canvas pixels under the same draws: the same pixels as last shown.
                    rectRows(*overlay, last.shown, false);
                    if (overlayKept != nullptr) {
                        *overlayKept = true;
                    }
                    keptOverlay = std::move(last);
                    keptOverlay.frame = pixels->frame;
                } else if (drawInto(*overlay)) {
                    rhi::setHostFrameOverlay(*host, overlay->x0, overlay->y0, overlay->x1 - overlay->x0,
                                             overlay->y1 - overlay->y0);
                    if (overlayInputs) {
                        keptOverlay = {pixels->frame, *overlay, *overlayInputs, width, height, std::move(under), {}};
                    }
                } else {
                    rhi::endHostImageWrite(*host, false); // the image stays the frame, drawn whole below
                    return false;
                }
            }
            if (whole) {
                blittedCanvas = binding->canvasId;
                if (intoHost != nullptr) {
                    *intoHost = true;
                }
                return true;
            }
            if (sameSize) {
                return false; // a translucent texel: the sampler draws the frame
            }
        }
    }
    if (!drawInto(r)) {
        return false;
    }
    blittedCanvas = binding->canvasId;
    return true;
}

std::optional<DomCompositor::Impl::PixelRect> DomCompositor::Impl::shellPixels(
    const DisplayList& list, std::span<const DisplayItem> shellItems, double shellWidth, double shellHeight,
    std::uint32_t drawCount, std::uint32_t guestDraws, rhi::Extent2D extent) const {
    if (!(shellWidth > 0.0) || !(shellHeight > 0.0)) {
        return std::nullopt;
    }
    const double sx = extent.width / shellWidth;
    const double sy = extent.height / shellHeight;
    CssRect area;
    bool any = false;
    const auto add = [&](const CssRect& r) {
        area = any ? unite(area, r) : r;
        any = true;
    };
    // Shell items are laid out in their own viewport, without the page's transforms.
    for (const DisplayItem& item : shellItems) {
        if (item.transformNode != 0 || item.effectNode != 0) {
            return std::nullopt;
        }
        add(paintExtent(item, list.rasterScale));
    }
    for (std::uint32_t d = guestDraws; d < drawCount; ++d) {
        const Draw& draw = draws[d];
        const PaintUniform& u = uniforms[draw.uniformOffset / 256];
        if (draw.backdrop || draw.effectNode != 0 || u.roundedClip[1] != 0.0f) {
            return std::nullopt;
        }
        add(CssRect{u.rect[0], u.rect[1], u.rect[2], u.rect[3]});
    }
    if (!any) {
        return std::nullopt;
    }
    const double x0 = std::floor(area.x * sx) - 2;
    const double y0 = std::floor(area.y * sy) - 2;
    const double x1 = std::ceil((area.x + area.width) * sx) + 2;
    const double y1 = std::ceil((area.y + area.height) * sy) + 2;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        return std::nullopt;
    }
    const auto clampTo = [](double v, std::uint32_t limit) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    const PixelRect r{clampTo(x0, extent.width), clampTo(y0, extent.height), clampTo(x1, extent.width),
                      clampTo(y1, extent.height)};
    if (r.empty()) {
        return std::nullopt;
    }
    return r;
}

std::optional<std::uint64_t> DomCompositor::Impl::shellDrawInputs(const DisplayList& list,
                                                                  std::span<const DisplayItem> shellItems,
                                                                  double shellWidth, double shellHeight,
                                                                  std::uint32_t drawCount, std::uint32_t guestDraws,
                                                                  rhi::Extent2D extent) {
    DisplayList viewport;
    viewport.width = list.width;
    viewport.height = list.height;
    viewport.devicePixelRatio = list.devicePixelRatio;
    viewport.rasterScale = list.rasterScale;
    std::uint64_t v = detail::paintDigest(viewport, shellItems, shellWidth, shellHeight, false).value ^ textDigest();
    const auto add = [&v](std::uint64_t word) {
        std::uint64_t z = v + word + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        v = z ^ (z >> 31);
    };
    add(extent.width);
    add(extent.height);
    for (std::uint32_t d = guestDraws; d < drawCount; ++d) {
        const Draw& draw = draws[d];
        // Text still rasterising, or a texture not yet made, draws otherwise next frame.
        if (draw.textNotReady || (draw.textured && draw.textureKey == 0) || !draw.reducedPasses.empty() ||
            draw.scratchSurface >= 0) {
            return std::nullopt;
        }
        add(std::uint64_t{draw.skip} | std::uint64_t{draw.textured} << 1 | std::uint64_t{draw.backdrop} << 2);
        add(draw.textureKey);
        add(draw.textureRevision);
        add(reinterpret_cast<std::uintptr_t>(draw.bindGroup.get()));
        const PaintUniform& u = uniforms[draw.uniformOffset / 256];
        std::array<std::uint64_t, (sizeof(PaintUniform) + 7) / 8> words{};
        std::memcpy(words.data(), &u, sizeof(PaintUniform));
        for (const std::uint64_t w : words) {
            add(w);
        }
    }
    return v;
}

bool DomCompositor::Impl::composeByCanvasBlit(Recorder& recorder, const DisplayList& list,
                                              std::span<const DisplayItem> shellItems, double shellWidth,
                                              double shellHeight, std::uint32_t drawCount, std::uint32_t guestDraws,
                                              const std::optional<PixelRect>& damage, const PixelRect& changed,
                                              bool large, bool fresh, const rhi::Texture& texture,
                                              rhi::Extent2D extent, double scaleX, double scaleY, WGPUTextureView view,
                                              WGPUColor clear, PipelineEntry& targetPipelines,
                                              WGPUCommandEncoder commands) {
    // The whole frame changes under the shell's items (a game's own controls): the canvas goes into
    // host memory and, under the items, into the target, where they are drawn and read back from.
    std::optional<PixelRect> shell;
    if (!damage && drawCount > guestDraws) {
        shell = shellPixels(list, shellItems, shellWidth, shellHeight, drawCount, guestDraws, extent);
    }
    const rhi::Texture* host = !damage && (drawCount == guestDraws || shell) ? &texture : nullptr;
    bool intoHost = false;
    bool shellKept = false;
    const bool kept = damage && !damageInPlace;
    const std::optional<std::uint64_t> shellInputs =
        shell ? shellDrawInputs(list, shellItems, shellWidth, shellHeight, drawCount, guestDraws, extent)
              : std::nullopt;
    if (!blitCanvasArea(list, guestDraws, changed, kept ? damageTexture.get() : texture.getImageHandle(),
                        extent.width, extent.height, scaleX, scaleY, host, shell ? &*shell : nullptr, &intoHost,
                        shellInputs, &shellKept)) {
        return false;
    }
    stats.shellKept = shellKept;
    // An opaque canvas over all of the page's change, drawn by the CPU blit: into the kept frame,
    // or, when all of the frame changes, straight into the target; the shell's items are drawn over
    // it as before.
    stats.canvasBlitted = true;
    damageLargeBefore = large && !fresh;
    stats.damage = {changed.x0, changed.y0, changed.x1 - changed.x0, changed.y1 - changed.y0};
    if (drawCount > guestDraws && !shellKept) {
        std::vector<Entry> entries;
        for (std::uint32_t d = guestDraws; d < drawCount; ++d) {
            entries.push_back({false, d});
        }
        recorder.mainView = kept ? damageView.get() : view;
        recorder.scissor = damage ? damage : (intoHost ? shell : std::nullopt);
        recorder.begin(recorder.mainView, clear, "dom-compositor-shell-pass", true);
        recorder.entries(entries, targetPipelines);
        recorder.end();
    }
    if (damage) {
        stats.damageTracked = true;
        if (kept) {
            copyDamageFrame(commands, texture, extent);
        }
    } else {
        damageKeptStale = true;
    }
    return true;
}

void DomCompositor::Impl::copyDamageFrame(WGPUCommandEncoder commands, const rhi::Texture& target,
                                          rhi::Extent2D extent) {
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = damageTexture.get();
    WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    to.texture = target.getImageHandle();
    const WGPUExtent3D size{extent.width, extent.height, 1};
    wgpuCommandEncoderCopyTextureToTexture(commands, &from, &to, &size);
}

} // namespace tovarin::dom_compositor
