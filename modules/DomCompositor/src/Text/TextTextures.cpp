#include "Text/TextTextures.h"

#include "Text/CompositorText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <vector>

namespace tovarin::dom_compositor::detail {
namespace {

constexpr std::uint64_t kMinimumPlaneCost = 16384; // bytes charged for the smallest texture

bool isShadow(const dom_core::DisplayItem& item) {
    return (item.flags & dom_core::kDisplayItemFlagTextShadow) != 0;
}

bool isParagraph(const dom_core::DisplayItem& item) {
    return item.paragraphPaint != nullptr;
}

std::string_view paragraphSource(const dom_core::DisplayItem& item) {
    return item.paragraphPaint ? std::string_view(item.paragraphPaint->payload) : std::string_view();
}

// The item's style as its texture is keyed: sizes in device pixels of this scale.
dom_core::TextRunStyle scaledStyle(const dom_core::DisplayItem& item, double scale) {
    dom_core::TextRunStyle style = item.textStyle;
    if (!(style.opticalSize > 0.0)) {
        style.opticalSize = style.fontSize;
    }
    style.fontSize *= scale;
    style.lineHeight *= scale;
    style.letterSpacing *= scale;
    return style;
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

wgpu::Texture createPlane(const wgpu::Device& device, std::uint32_t width, std::uint32_t height,
                          WGPUTextureFormat format) {
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.label = rhi::toStringView("dom-compositor-text-run");
    descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, 1};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    return wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &descriptor));
}

void writePlane(const wgpu::Queue& queue, const wgpu::Texture& texture,
                const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                std::uint32_t bytesPerPixel) {
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = width * bytesPerPixel;
    layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuQueueWriteTexture(queue.get(), &destination, bytes.data(), bytes.size(), &layout, &size);
}

void requireCoverage(const RasterizedText& raster, std::optional<std::uint32_t> maxSide) {
    const bool sized = raster.width > 0 && raster.height > 0 &&
                       raster.coverage.size() == std::uint64_t(raster.width) * raster.height;
    const bool fits = !maxSide || (raster.width <= *maxSide && raster.height <= *maxSide);
    if (!sized || !fits) {
        throw std::runtime_error("Text rasterizer returned an invalid alpha image");
    }
}

} // namespace

TextTextures::TextTextures(CompositorText& text) : text_(text) {}

void TextTextures::attachDevice(wgpu::Device device, wgpu::Queue queue, std::uint32_t maxTextureDimension2D) {
    device_ = std::move(device);
    queue_ = std::move(queue);
    maxSide_ = std::max<std::uint32_t>(1024, maxTextureDimension2D);
}

void TextTextures::detachDevice() noexcept {
    cache_.clear();
    held_.clear();
    bytes_ = 0;
    heldBytes_ = 0;
    queue_ = wgpu::Queue();
    device_ = wgpu::Device();
    maxSide_ = 16384;
}

double TextTextures::rasterScale(const dom_core::DisplayItem& item, double scale, std::uint32_t maxSide,
                                 bool& reduced) {
    double s = scale;
    if (item.textStyle.fontSize > 0.0) {
        s = std::min(s, 4096.0 / item.textStyle.fontSize);
    }
    if (isParagraph(item)) {
        double largest = 0.0;
        for (const dom_core::ParagraphRun& run : item.paragraphPaint->request.runs) {
            largest = std::max(largest, run.fontSize);
        }
        const double m = largest * item.paragraphPaint->scale;
        if (m > 0.0) {
            s = std::min(s, 4096.0 / m);
        }
    }
    const double s0 = s;
    const double width = item.bounds.width;
    const double height = item.bounds.height;
    if (width * height > 0.0) {
        s = std::min(s, std::sqrt(67108864.0 / (width * height * 5.0)) * 0.9);
    }
    const double longest = std::max(width, height);
    if (longest > 0.0) {
        const double side = maxSide > 8192 ? 8188.0 : double(maxSide) - 4.0;
        s = std::min(s, side / longest);
    }
    reduced = s0 > s;
    return s;
}

CachedTextureResource* TextTextures::cachedTextResource(const dom_core::DisplayItem& item, double scale,
                                                    bool held) {
    TextMap<CachedTextureResource>& map = held ? held_ : cache_;
    const dom_core::TextRunStyle style = scaledStyle(item, scale);
    TextLookup lookup{item.text, &style, paragraphSource(item), scale, std::nullopt, false, item.strokeWidth};
    auto found = map.find(lookup);
    if (found == map.end()) {
        lookup.color = isShadow(item) ? 255u : textForegroundRgba(item.primaryColor);
        lookup.shadow = isShadow(item);
        found = map.find(lookup);
    }
    if (found == map.end()) {
        return nullptr;
    }
    found->second.lastUsed = text_.frame();
    return &found->second;
}

RasterizedText TextTextures::rasterAt(const dom_core::DisplayItem& item, double scale, unsigned int color) {
    RasterizedText raster =
        isParagraph(item) ? text_.rasterizer().rasterizeParagraph(*item.paragraphPaint, scale, color, false)
                          : text_.rasterizer().rasterize(item.text, item.textStyle, scale, color);
    if (item.strokeWidth > 0.0) {
        lastStrokeRadius_ = item.strokeWidth * scale;
        strokeTextMask(raster, lastStrokeRadius_);
    }
    return raster;
}

CachedTextureResource& TextTextures::textResource(const dom_core::DisplayItem& item, double scale) {
    const std::uint32_t color = isShadow(item) ? 255u : textForegroundRgba(item.primaryColor);
    if (CachedTextureResource* hit = cachedTextResource(item, scale, false)) {
        ++stats_.hits;
        return *hit;
    }
    ++stats_.misses;
    text_.churn().note("raster", item.text, item.textStyle.fontSize * scale);

    bool reduced = false;
    double s = rasterScale(item, scale, maxSide_, reduced);
    const auto rasterStart = std::chrono::steady_clock::now();
    RasterizedText raster = rasterAt(item, s, color);
    stats_.rasterMs += elapsedMs(rasterStart);
    if (textGlyphProbeEnabled()) {
        ++probeCount_;
        if (probeCount_ <= 20 || probeCount_ % 600 == 0) {
            const std::size_t ink = static_cast<std::size_t>(std::count_if(
                raster.coverage.begin(), raster.coverage.end(), [](std::uint8_t c) { return c != 0; }));
            const dom_core::TextRunStyle& style = item.textStyle;
            spdlog::info(
                "text glyph probe | seam=compositor-raster n={} textBytes={} family={} fontSize={} weight={} "
                "lineHeight={} letterSpacing={} fontStyle={} raster={}x{} alphaBytes={} inkTexels={} "
                "baseline={}",
                probeCount_, item.text.size(), boundedTextProbeField(style.fontFamily), style.fontSize,
                style.fontWeight, style.lineHeight, style.letterSpacing, style.fontStyle, raster.width,
                raster.height, raster.coverage.size(), ink, raster.baseline);
        }
    }
    requireCoverage(raster, std::nullopt);
    const std::uint32_t longer = std::max(raster.width, raster.height);
    if (longer > maxSide_) {
        // The stroke grew the raster past the device limit, or the estimate missed: raster again
        // smaller, stroked as well so the lower-scale texture keeps its outline.
        s = s * (double(maxSide_) - 4.0) / double(longer);
        reduced = true;
        raster = rasterAt(item, s, color);
        requireCoverage(raster, maxSide_);
    }

    CachedTextureResource entry;
    entry.resource.width = raster.width;
    entry.resource.height = raster.height;
    entry.left = raster.left;
    entry.top = raster.top;
    entry.baseline = raster.baseline;
    entry.scale = s;
    entry.complete = raster.complete;
    entry.lastUsed = text_.frame();
    if (!raster.color.empty() && raster.color.size() != raster.coverage.size() * 4) {
        throw std::runtime_error("Text rasterizer returned an invalid color image");
    }
    entry.resource.identity = text_.identities().next();
    upload(entry, raster);

    const std::uint64_t cost =
        std::max<std::uint64_t>(kMinimumPlaneCost, raster.coverage.size()) +
        (raster.color.empty() ? 0 : std::max<std::uint64_t>(kMinimumPlaneCost, raster.color.size())) +
        item.text.size() + item.textStyle.fontFamily.size() + paragraphSource(item).size();
    entry.transient = cost > kTransientBytes || reduced;
    entry.bytes = cost;

    const dom_core::TextRunStyle style = scaledStyle(item, scale);
    TextLookup lookup{item.text, &style, paragraphSource(item), scale, std::nullopt, false, item.strokeWidth};
    if (raster.rendererFlag) {
        lookup.color = color;
        lookup.shadow = isShadow(item);
    }
    if (auto present = cache_.find(lookup); present != cache_.end()) {
        return present->second;
    }
    auto [inserted, added] = cache_.emplace(keyOf(lookup), std::move(entry));
    bytes_ += inserted->second.transient ? 0 : cost;
    return inserted->second;
}

void TextTextures::upload(CachedTextureResource& entry, const RasterizedText& raster) {
    if (!device_) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    entry.resource.texture = createPlane(device_, raster.width, raster.height, WGPUTextureFormat_R8Unorm);
    if (entry.resource.texture) {
        entry.resource.view =
            wgpu::TextureView::acquire(wgpuTextureCreateView(entry.resource.texture.get(), nullptr));
    }
    if (!entry.resource.texture || !entry.resource.view) {
        throw std::runtime_error("Could not create DOM text texture");
    }
    writePlane(queue_, entry.resource.texture, raster.coverage, raster.width, raster.height, 1);
    if (!raster.color.empty()) {
        entry.resource.secondTexture =
            createPlane(device_, raster.width, raster.height, WGPUTextureFormat_RGBA8Unorm);
        if (entry.resource.secondTexture) {
            entry.resource.secondView =
                wgpu::TextureView::acquire(wgpuTextureCreateView(entry.resource.secondTexture.get(), nullptr));
        }
        if (!entry.resource.secondTexture || !entry.resource.secondView) {
            throw std::runtime_error("Could not create DOM text color texture");
        }
        writePlane(queue_, entry.resource.secondTexture, raster.color, raster.width, raster.height, 4);
    }
    stats_.uploadMs += elapsedMs(start);
}

CachedTextureResource& TextTextures::textResourceAtStretch(const dom_core::DisplayItem& item, double scale,
                                                       int stretch) {
    const double s = scale * std::exp2(stretch / 4.0);
    if (CachedTextureResource* hit = cachedTextResource(item, s, false)) {
        ++stats_.hits;
        return *hit;
    }
    for (int i = stretch + 1; i <= stretch + 2 && i <= 8; ++i) {
        if (CachedTextureResource* larger = cachedTextResource(item, scale * std::exp2(i / 4.0), false)) {
            ++stats_.hits;
            return *larger;
        }
    }
    return textResource(item, s);
}

CachedTextureResource* TextTextures::heldTextResourceAtStretch(const dom_core::DisplayItem& item, double scale,
                                                           int stretch) {
    if (reportedGeneration_ != text_.seenGeneration_) {
        reportedGeneration_ = text_.seenGeneration_;
        spdlog::warn("DOM paragraph fragment missing at text generation {}", text_.seenGeneration_);
        text_.dropShapedCaches();
        text_.relayoutRequest_ = true;
        text_.seenGeneration_ = text_.contextGeneration();
    }
    for (int i = stretch; i <= stretch + 2 && i <= 8; ++i) {
        if (CachedTextureResource* held = cachedTextResource(item, scale * std::exp2(i / 4.0), true)) {
            return held;
        }
    }
    return nullptr;
}

void TextTextures::invalidate(bool hold) {
    if (hold && !cache_.empty()) {
        held_.clear();
        heldBytes_ = 0;
        std::swap(cache_, held_);
        heldFrame_ = text_.frame();
        for (auto it = held_.begin(); it != held_.end();) {
            const CachedTextureResource& entry = it->second;
            const bool keep = !it->first.paragraphSource.empty() && !entry.transient &&
                              entry.lastUsed + 1 >= text_.frame() && heldBytes_ + entry.bytes <= kHeldBytes;
            if (keep) {
                heldBytes_ += entry.bytes;
                ++it;
            } else {
                it = held_.erase(it);
            }
        }
    }
    clear();
}

void TextTextures::clear() noexcept {
    cache_.clear();
    bytes_ = 0;
}

void TextTextures::prune() {
    const std::uint64_t frame = text_.frame();
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->second.transient && frame - it->second.lastUsed > 2) {
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
    if (bytes_ <= kBudgetBytes) {
        return;
    }
    std::vector<std::pair<std::uint64_t, TextMap<CachedTextureResource>::iterator>> idle;
    try {
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (!it->second.transient && frame - it->second.lastUsed > 2) {
                idle.emplace_back(it->second.lastUsed, it);
            }
        }
    } catch (const std::bad_alloc&) {
        // The sweep waits for the next frame; said once.
        if (!sweepWarned_) {
            sweepWarned_ = true;
            spdlog::warn("DOM text texture cache sweep allocation failed; will retry next frame");
        }
        return;
    }
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [lastUse, it] : idle) {
        if (bytes_ <= kPrunedBytes) {
            break;
        }
        bytes_ -= it->second.bytes;
        cache_.erase(it);
    }
}

} // namespace tovarin::dom_compositor::detail
