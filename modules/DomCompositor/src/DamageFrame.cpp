// Frames that draw again only what changed: straight into a target that still holds the last
// frame, or into the compositor's kept frame, which is then copied whole into the target.

#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

void DomCompositor::Impl::forgetDamage() noexcept {
    damageTexture = {};
    damageView = {};
    damageWidth = damageHeight = 0;
    damageRecords.clear();
    damageSoleDraw.reset();
    damageLargeBefore = damageKeptStale = damageMissedBefore = false;
    inPlaceIdentity = 0;
}

bool DomCompositor::Impl::prepareDamageTarget(std::uint32_t width, std::uint32_t height,
                                              WGPUTextureFormat format, bool transparent) {
    if (damageTexture && damageWidth == width && damageHeight == height && damageFormat == format &&
        damageTransparent == transparent) {
        return false;
    }
    forgetDamage();
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    d.label = rhi::toStringView("dom-compositor-frame");
    d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    d.dimension = WGPUTextureDimension_2D;
    d.size = {width, height, 1};
    d.format = format;
    d.mipLevelCount = 1;
    d.sampleCount = 1;
    damageTexture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
    if (!damageTexture) {
        throw std::runtime_error("Could not create DOM compositor frame target");
    }
    damageView = wgpu::TextureView::acquire(wgpuTextureCreateView(damageTexture.get(), nullptr));
    damageWidth = width;
    damageHeight = height;
    damageFormat = format;
    damageTransparent = transparent;
    return true;
}

void DomCompositor::Impl::clearDamage(WGPUTexture into, const PixelRect& r, bool transparent) {
    const std::uint32_t w = r.x1 - r.x0;
    const std::uint32_t h = r.y1 - r.y0;
    // Every texel of the buffer is the clear colour, so any prefix of it serves.
    const std::size_t bytes = std::size_t{w} * h * 4;
    if (damageClear.size() < bytes || damageClearTransparent != transparent) {
        // Transparent black, or the opaque frame's white (every channel at its maximum).
        damageClear.assign(std::max(bytes, damageClear.size()), transparent ? 0 : 255);
        damageClearTransparent = transparent;
    }
    writeTexture(into, damageClear.data(), w, h, r.x0, r.y0);
}

void DomCompositor::Impl::composeWithDamage(Recorder& recorder, const DisplayList& list,
                                            std::span<const DisplayItem> shellItems, double shellWidth,
                                            double shellHeight, std::uint32_t drawCount,
                                            std::uint32_t guestDraws, const std::vector<Entry>& rootEntries,
                                            const rhi::Texture& texture, rhi::Extent2D extent,
                                            rhi::PixelFormat format, bool transparent, double scaleX,
                                            double scaleY, WGPUTextureView view, WGPUColor clear,
                                            const std::function<WGPUColor()>& wholeClear,
                                            PipelineEntry& targetPipelines, WGPUCommandEncoder commands) {
    // The same image (by identity, not handle: a re-made swapchain can hand out a new image under
    // an old handle), untouched by any other writer since, at the same size, format and clear colour.
    const std::uint64_t identity = texture.getContentIdentity();
    const bool inPlace = identity != 0 && identity == inPlaceIdentity && inPlaceWidth == extent.width &&
                         inPlaceHeight == extent.height && inPlaceFormat == format &&
                         inPlaceTransparent == transparent;
    // A known image that does not hold the last frame is drawn whole straight into it, unless that
    // happens frame after frame (images taken in turn, another writer over every frame): then the
    // kept frame serves again.
    const bool whole = !inPlace && identity != 0 && !damageTexture && !damageMissedBefore;
    damageMissedBefore = !inPlace && identity != 0;
    damageInPlace = inPlace || whole;
    bool fresh = whole;
    if (damageInPlace) {
        // The target is the kept frame: a copy of it would only cost memory and a copy per frame.
        damageTexture = {};
        damageView = {};
        damageWidth = damageHeight = 0;
    } else {
        fresh = prepareDamageTarget(extent.width, extent.height, rhi::detail::toWebGPU(format), transparent);
    }
    // Until this frame is known to stand whole in the target.
    inPlaceIdentity = 0;
    std::optional<PixelRect> damage =
        frameDamage(list, drawCount, extent.width, extent.height, scaleX, scaleY);
    const std::uint64_t area =
        damage ? std::uint64_t{damage->x1 - damage->x0} * (damage->y1 - damage->y0) : ~0ull;
    const bool large = area * 2 > std::uint64_t{extent.width} * extent.height;
    if (fresh || (!damageInPlace && damageKeptStale)) {
        damage.reset();
    }
    if (!damage) {
        damageSoleDraw.reset();
    }
    damageKeptStale = false;
    const PixelRect changed = damage.value_or(PixelRect{0, 0, extent.width, extent.height});
    const bool direct = !damageInPlace && large && damageLargeBefore && !fresh;
    bool targetHoldsFrame = true;
    if (canvasBlit && cpuDevice && format == rhi::PixelFormat::BGRA8_UNorm && !changed.empty() &&
        composeByCanvasBlit(recorder, list, shellItems, shellWidth, shellHeight, drawCount, guestDraws,
                            damage, changed, large, fresh, texture, extent, scaleX, scaleY, view, clear,
                            targetPipelines, commands)) {
        // Without damage the canvas may have gone only into the host memory the target is shown from.
        targetHoldsFrame = damage.has_value();
    } else {
        damageLargeBefore = large && !fresh;
        const WGPUTextureView into = direct || damageInPlace ? view : damageView.get();
        recorder.mainView = into;
        if (direct) {
            // Most of the target changes frame after frame (a full-window canvas): drawn straight
            // into the target, without the copy; the kept frame is redrawn whole once the changes
            // get small again.
            damageKeptStale = true;
            recorder.begin(view, wholeClear(), "dom-compositor-pass");
            recorder.entries(rootEntries, targetPipelines);
            recorder.end();
            stats.damage = {0, 0, extent.width, extent.height};
        } else if (!damage) {
            recorder.begin(into, wholeClear(), "dom-compositor-pass");
            recorder.entries(rootEntries, targetPipelines);
            recorder.end();
            stats.damage = {0, 0, extent.width, extent.height};
        } else if (!damage->empty()) {
            clearDamage(damageInPlace ? texture.getImageHandle() : damageTexture.get(), *damage, transparent);
            recorder.scissor = damage;
            recorder.begin(into, clear, "dom-compositor-pass", true);
            recorder.entries(rootEntries, targetPipelines);
            recorder.end();
            stats.damage = {damage->x0, damage->y0, damage->x1 - damage->x0, damage->y1 - damage->y0};
        }
        if (!direct) {
            stats.damageTracked = true;
            if (!damageInPlace) {
                copyDamageFrame(commands, texture, extent);
            }
        }
    }
    if (targetHoldsFrame && identity != 0) {
        inPlaceIdentity = identity;
        inPlaceWidth = extent.width;
        inPlaceHeight = extent.height;
        inPlaceFormat = format;
        inPlaceTransparent = transparent;
    }
}

} // namespace tovarin::dom_compositor
