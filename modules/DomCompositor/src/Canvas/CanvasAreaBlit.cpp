// The CPU drawing of a full-window canvas: into the frame's target, or into the host memory the
// target is presented from.

#include "DomCompositorImpl.h"

#include "rhi/HostImage.h"

namespace tovarin::dom_compositor {

bool DomCompositor::Impl::blitCanvasArea(const DisplayList& list, std::uint32_t drawCount, const PixelRect& r,
                                         WGPUTexture into, std::uint32_t width, std::uint32_t height,
                                         double scaleX, double scaleY, const rhi::Texture* host) {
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
    // The item's clip, in its own space, keeps all of `r`.
    const CssRect& clip = item.clip;
    if ((clip.x + t.e) * scaleX > r.x0 || (clip.y + t.f) * scaleY > r.y0 ||
        (clip.x + clip.width + t.e) * scaleX < r.x1 || (clip.y + clip.height + t.f) * scaleY < r.y1) {
        return false;
    }
    const double x0 = (b.x + t.e) * scaleX;
    const double y0 = (b.y + t.f) * scaleY;
    const double x1 = (b.x + b.width + t.e) * scaleX;
    const double y1 = (b.y + b.height + t.f) * scaleY;
    const auto whole = [](double v) { return std::isfinite(v) && std::fabs(v - std::round(v)) <= 1e-6; };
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
    // Straight into the host memory the frame is presented from: the target is then not drawn.
    if (host != nullptr && r.x0 == 0 && r.y0 == 0 && r.x1 == width && r.y1 == height) {
        if (const std::optional<rhi::HostImagePixels> pixels = rhi::beginHostImageWrite(*host)) {
            const bool sameSize = pixels->width == width && pixels->height == height;
            const bool whole = sameSize && detail::blitScaledCanvas({pixels->bgra, w, h, pixels->stride}, source,
                                                                    placement, {0, 0, w, h}, filter, true);
            rhi::endHostImageWrite(*host, whole);
            if (whole) {
                blittedCanvas = binding->canvasId;
                return true;
            }
            if (sameSize) {
                return false; // a translucent texel: the sampler draws the frame
            }
        }
    }
    // Straight into a staging buffer where one is free, else through the queue's own copy.
    bool opaque = true;
    if (imageStaging &&
        stageTexels(into, r.x0, r.y0, w, h, [&](std::uint8_t* mapped, std::size_t stride) {
            opaque = detail::blitScaledCanvas({mapped, w, h, stride}, source, placement, {0, 0, w, h}, filter, true);
            return opaque;
        })) {
        blittedCanvas = binding->canvasId;
        return true;
    }
    if (!opaque) {
        return false;
    }
    blitPixels.resize(std::size_t{w} * h * 4);
    if (!detail::blitScaledCanvas({blitPixels.data(), w, h, std::size_t{w} * 4}, source, placement, {0, 0, w, h},
                                  filter, true)) {
        return false;
    }
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = into;
    destination.origin = {r.x0, r.y0, 0};
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = w * 4;
    layout.rowsPerImage = h;
    const WGPUExtent3D size{w, h, 1};
    wgpuQueueWriteTexture(queue.get(), &destination, blitPixels.data(), blitPixels.size(), &layout, &size);
    blittedCanvas = binding->canvasId;
    return true;
}

} // namespace tovarin::dom_compositor
