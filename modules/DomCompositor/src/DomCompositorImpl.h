#pragma once

// The compositor's implementation and the helpers its source files share.

#include "tovarin/dom_compositor/DomCompositor.h"

#include "Canvas/CanvasImports.h"
#include "Canvas/CanvasScaleBlit.h"
#include "CompositorTextTextures.h"
#include "EmbeddedShader.h"
#include "GpuPassTimer.h"
#include "PaintDigest.h"
#include "PaintUniforms.h"
#include "TextureResource.h"
#include "Text/CompositorText.h"
#include "Text/TextTextures.h"
#include "os/Switches.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DeviceContext.h"
#include "rhi/GpuHostContext.h"
#include "rhi/PixelFormat.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"
#include "rhi/WebGpu.h"
#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/dom_core/PropertyTrees.h"
#include "tovarin/image_loader/ImageLoader.h"

#include "os/ZeroedTable.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <spdlog/spdlog.h>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_compositor {
namespace compositor_internal {

using detail::CachedTextureResource;
using detail::PaintUniform;
using detail::TextureResource;
using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;

inline bool switchOn(::os::Switch name) {
    const char* value = ::os::readSwitch(name);
    return value == nullptr || std::string_view(value) != "0";
}

inline bool effectCacheSwitch() {
    static const bool on = switchOn("TOVARIN_DOM_EFFECT_CACHE");
    return on;
}

inline bool blurDownsampleSwitch() {
    static const bool on = switchOn("TOVARIN_DOM_BLUR_DOWNSAMPLE");
    return on;
}

// Off ("0"): frames are drawn whole even where damage tracking was asked for (to compare the two).
inline bool damageTrackingSwitch() {
    static const bool on = switchOn("TOVARIN_DOM_DAMAGE_TRACKING");
    return on;
}

inline float ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<float, std::milli>(to - from).count();
}

inline bool positive(double v) {
    return std::isfinite(v) && v > 0.0;
}

inline std::optional<CssRect> intersect(const CssRect& a, const CssRect& b) {
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    if (!(right > left) || !(bottom > top)) {
        return std::nullopt;
    }
    return CssRect{left, top, right - left, bottom - top};
}

inline CssRect unite(const CssRect& a, const CssRect& b) {
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.width, b.x + b.width) - left,
            std::max(a.y + a.height, b.y + b.height) - top};
}

inline CssRect grow(const CssRect& r, double m) {
    return {r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m};
}

// The item's paint extent in its local space: shadows and blurred text reach beyond the bounds.
inline CssRect paintExtent(const DisplayItem& item, double rasterScale) {
    const CssRect& b = item.bounds;
    if (item.kind == DisplayItemKind::BoxShadow &&
        (item.flags & dom_core::kDisplayItemFlagInsetShadow) == 0) {
        const double m = std::max(item.blurRadius, 0.0) + 1.0;
        const double s = item.spreadRadius;
        return {b.x + item.shadowOffset.x - s - m, b.y + item.shadowOffset.y - s - m,
                std::max(b.width + 2 * s, 0.0) + 2 * m, std::max(b.height + 2 * s, 0.0) + 2 * m};
    }
    if (item.kind == DisplayItemKind::Text) {
        return grow(b,
                    2 * std::max(item.blurRadius, 0.0) + 2 / rasterScale + std::max(item.spreadRadius, 0.0));
    }
    return b;
}

// Outset of a filter chain in CSS pixels: three standard deviations per blur, plus shadow offsets.
inline double filterOutset(const dom_core::FilterEffect& filter) {
    double outset = 0.0;
    for (const dom_core::FilterOperation& op : filter.operations) {
        if (op.kind == 1) {
            outset += 3.0 * std::max(op.radius, 0.0);
        } else if (op.kind == 2) {
            outset += 3.0 * std::max(op.radius, 0.0) + std::max(std::fabs(op.offsetX), std::fabs(op.offsetY));
        }
    }
    return std::isfinite(outset) ? outset : 0.0;
}

struct PipelineEntry {
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    wgpu::RenderPipeline commonShape, commonTexture, commonClippedShape, commonClippedTexture, shape, texture,
        plainShape, plainTexture, blurHorizontal, blurVertical, blit, filterHorizontal, filterVertical,
        filterMatrix, filterShadow, filterReduce, filterResample, backdropReduce, backdropVertical,
        backdropComposite;
};

struct PipelineRecipe {
    const char* vertex;
    const char* fragment;
    bool texture;
    wgpu::RenderPipeline PipelineEntry::*field;
    // Which paint module text: the common and plain pipelines compile the one without the rare
    // paints, the unclipped ones without the clip-node walk too (an override constant).
    enum class Paint : std::uint8_t { Full, Common, CommonUnclipped, Plain } paint = Paint::Full;
};

// Made when a frame first needs them; the first seven (what pages draw) are warmed up ahead, the
// common and plain ones first since a first frame mostly needs only those (text under a clip
// among them).
inline constexpr std::array<PipelineRecipe, 20> kPipelines{{
    {"vertexMain", "shapeFragment", false, &PipelineEntry::commonShape,
     PipelineRecipe::Paint::CommonUnclipped},
    {"vertexMain", "textureFragment", true, &PipelineEntry::commonTexture,
     PipelineRecipe::Paint::CommonUnclipped},
    {"vertexMain", "textureFragment", true, &PipelineEntry::commonClippedTexture,
     PipelineRecipe::Paint::Common},
    {"vertexMain", "plainShapeFragment", false, &PipelineEntry::plainShape, PipelineRecipe::Paint::Plain},
    {"vertexMain", "plainTextureFragment", true, &PipelineEntry::plainTexture, PipelineRecipe::Paint::Plain},
    {"vertexMain", "shapeFragment", false, &PipelineEntry::shape},
    {"vertexMain", "textureFragment", true, &PipelineEntry::texture},
    {"vertexMain", "shapeFragment", false, &PipelineEntry::commonClippedShape, PipelineRecipe::Paint::Common},
    {"fullscreenVertex", "blurHorizontal", true, &PipelineEntry::blurHorizontal},
    {"vertexMain", "blurVertical", true, &PipelineEntry::blurVertical},
    {"fullscreenVertex", "blitFragment", true, &PipelineEntry::blit},
    {"fullscreenVertex", "filterHorizontal", true, &PipelineEntry::filterHorizontal},
    {"fullscreenVertex", "filterVertical", true, &PipelineEntry::filterVertical},
    {"fullscreenVertex", "filterMatrix", true, &PipelineEntry::filterMatrix},
    {"fullscreenVertex", "filterShadow", true, &PipelineEntry::filterShadow},
    {"fullscreenVertex", "filterReduce", true, &PipelineEntry::filterReduce},
    {"fullscreenVertex", "filterResample", true, &PipelineEntry::filterResample},
    {"fullscreenVertex", "backdropReduce", true, &PipelineEntry::backdropReduce},
    {"fullscreenVertex", "backdropVertical", true, &PipelineEntry::backdropVertical},
    {"vertexMain", "backdropComposite", true, &PipelineEntry::backdropComposite},
}};

inline constexpr std::size_t kWarmedPipelines = 7;
inline constexpr std::size_t kDriverWarmedPipelines = 5; // without the full paint's
// Of those, drawn ahead on the compositor's own device (the common shape and texture); a helper
// device draws the others.
inline constexpr std::size_t kQueueWarmedPipelines = 2;
// A CPU device warms only pipelines of the common text: the full module is made after they start,
// and the helper device makes no other.
static_assert([] {
    for (std::size_t i = 0; i < kDriverWarmedPipelines; ++i) {
        if (kPipelines[i].paint == PipelineRecipe::Paint::Full) {
            return false;
        }
    }
    return true;
}());

// The compositor's two bind group layouts; a helper device compiles against the same ones.
std::array<WGPUBindGroupLayoutEntry, 4> shapeLayoutEntries();
std::array<WGPUBindGroupLayoutEntry, 11> textureLayoutEntries();
// What a warm-up draw draws with and into: a pixel-sized rectangle, a 1×1 target of the window's
// format.
detail::PaintUniform warmUniform();
wgpu::TextureView warmTarget(WGPUDevice device, wgpu::Texture& texture);
struct WarmDraw {
    std::size_t recipe = 0; // into kPipelines
    WGPURenderPipeline pipeline = nullptr;
};
// One pass drawing each of `draws` once into `view`.
void submitWarmDraws(WGPUDevice device, WGPUQueue queue, WGPUTextureView view, std::span<const WarmDraw> draws,
                     WGPUBindGroup shapeGroup, WGPUBindGroup textureGroup);

// What the warm-up draws of a warm start draw into and with, kept until the first frame.
struct EarlyWarmDraws {
    bool armed = false;
    std::array<bool, kDriverWarmedPipelines> drawn{};
    wgpu::Texture target;
    wgpu::TextureView view;
    wgpu::Buffer uniform;
    wgpu::BindGroup shapeGroup;
    wgpu::BindGroup textureGroup;
};

// Pipelines compiled on the device's worker threads while the page is still being built (the
// driver compiles even when its pipeline cache hits), taken by the first frame that needs them.
class PipelineWarmUp {
public:
    // The first `count` of the descriptors.
    void start(WGPUDevice device, WGPUInstance instance, WGPUTextureFormat format,
               const std::array<WGPURenderPipelineDescriptor, kWarmedPipelines>& descriptors,
               std::size_t count);

    // The warmed pipeline of recipe `field`, waiting for it if it is still compiling; empty when it
    // was not warmed or failed, and the caller makes it itself.
    wgpu::RenderPipeline take(WGPUTextureFormat format, wgpu::RenderPipeline PipelineEntry::*field);
    // The same, left for the frame that takes it.
    wgpu::RenderPipeline peek(WGPUTextureFormat format, wgpu::RenderPipeline PipelineEntry::*field);
    // Recipe `index`'s pipeline when it has come back, without waiting or taking it; empty while it
    // is still compiling, or when it was not warmed or failed. `pending` tells the two apart.
    wgpu::RenderPipeline ready(std::size_t index, bool& pending);

    void reset() noexcept { state_.reset(); }
    [[nodiscard]] bool started() const { return static_cast<bool>(state_); }

    // Draws recipes [first, last) once on a device of their own on another thread, so that a CPU
    // driver's shader cache holds them before this device first draws with them.
    void warmOnHelperDevice(std::shared_ptr<rhi::detail::GpuHostContext> host, std::size_t first,
                            std::size_t last);
    [[nodiscard]] std::shared_ptr<const HelperWarmUpProgress> helperProgress() const;

    PipelineWarmUp() = default;
    PipelineWarmUp(const PipelineWarmUp&) = delete;
    PipelineWarmUp& operator=(const PipelineWarmUp&) = delete;
    ~PipelineWarmUp();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        std::array<bool, kWarmedPipelines> pending{};
        std::array<wgpu::RenderPipeline, kWarmedPipelines> made;
    };
    struct Slot {
        std::shared_ptr<State> state;
        std::size_t index;
    };
    static void done(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView,
                     void* userdata1, void*);
    wgpu::RenderPipeline wait(WGPUTextureFormat format, wgpu::RenderPipeline PipelineEntry::*field,
                              bool take);

    WGPUInstance instance_ = nullptr;
    std::shared_ptr<State> state_;
    std::shared_ptr<std::atomic<bool>> helperStop_;
    std::shared_ptr<HelperWarmUpProgress> helperProgress_;
    std::thread helper_;
};


// Surfaces of a pass: 0 to 2 the group's own and its two scratch surfaces (0 the backdrop frame
// for a backdrop pass), 3 and above entry − 3 of the reduced-blur pool.
struct FilterPass {
    enum class Kind : std::uint8_t {
        Horizontal,
        Vertical,
        Matrix,
        Shadow,
        Reduce,
        Resample
    } kind = Kind::Horizontal;
    std::uint32_t source = 0;
    std::uint32_t secondSource = 0; // the unblurred input of a shadow pass
    std::uint32_t target = 0;
    std::uint32_t uniformOffset = 0;
};

struct Draw {
    bool textured = false;
    bool backdrop = false;
    bool skip = false;
    wgpu::BindGroup bindGroup;
    std::uint32_t uniformOffset = 0;
    std::uint32_t effectNode = 0;
    const DisplayItem* item = nullptr;
    std::uint64_t textureKey = 0;
    std::uint64_t textureRevision = 0;
    // Backdrop draws: the horizontal pass into the scratch surface, then the vertical pass drawn
    // with the item's own uniform.
    std::uint32_t firstPassOffset = 0;
    int scratchSurface = -1;
    bool textNotReady = false;
    // A large backdrop blur runs on reduced copies instead: these passes, then the element drawn
    // over the reduced surface `reducedResult` (3 and above: reduced-blur pool entry − 3).
    std::vector<FilterPass> reducedPasses;
    std::uint32_t reducedResult = 0;
};

// A mapped staging buffer for large image uploads. `ready` is set by the map callback, which may run
// on a device thread; it is dropped before the buffer.
struct ImageUploadSlot {
    wgpu::Buffer buffer;
    std::uint64_t capacity = 0;
    std::shared_ptr<std::atomic<bool>> ready;
};

inline constexpr std::size_t kImageUploadSlots = 3;
inline constexpr std::size_t kDirectImageUploadBytes = 4u << 20;

struct TextBinding {
    WGPUTextureView mask = nullptr;
    WGPUTextureView color = nullptr;
    wgpu::BindGroup bindGroup;
    std::uint64_t lastFrame = 0;
};

struct EffectSurface {
    wgpu::Texture texture;
    wgpu::TextureView view;
    wgpu::BindGroup bindGroup;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool inUse = false;
    bool scratch = false; // a reduced-blur surface that holds the blur's intermediate pass
    std::uint64_t lastFrame = 0;
    std::uint64_t bytes() const { return std::uint64_t{width} * height * 4; }
};

// One entry of a group's content: a draw, or a nested group's composite.
struct Entry {
    bool group = false;
    std::uint32_t index = 0; // draw index, or effect node of the group
};

struct GroupPlan {
    bool isolates = false;
    bool surfaced = false;
    bool hidden = false; // a mask that hides everything
    bool hasContent = false;
    CssRect content;         // union of member screen bounds
    CssRect rect;            // the surface's CSS rectangle, snapped to device pixels
    std::uint32_t width = 0; // surface size in device pixels
    std::uint32_t height = 0;
    std::vector<Entry> entries;
    std::array<int, 3> surfaces{-1, -1, -1}; // content and up to two scratch surfaces
    std::uint32_t result = 0;                // which of them holds the output
    std::vector<FilterPass> passes;
    std::uint32_t compositeOffset = 0;
    int maskRecord = -1;
    bool entered = false;
    bool closed = false;
    // Retained effects: the exact description of the group's output, and whether an earlier
    // frame's retained surface with the same description is composited instead.
    std::vector<std::uint64_t> words;
    std::uint64_t hash = kFnvBasis;
    bool retainable = true;
    bool retainedHit = false;
    bool underHit = false;
};

struct RetainedEffect {
    std::vector<std::uint64_t> words;
    std::uint64_t hash = kFnvBasis;
    wgpu::Texture texture;
    wgpu::TextureView view;
    wgpu::BindGroup bindGroup;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t lastFrame = 0;
};

inline std::uint64_t fnv(const std::vector<std::uint64_t>& words) {
    std::uint64_t hash = kFnvBasis;
    for (const std::uint64_t w : words) {
        hash = (hash ^ w) * 0x100000001b3ull;
    }
    return hash;
}

inline constexpr std::uint32_t kFirstReducedSurface = 3;
inline constexpr std::size_t kReducedPoolLimit = 65532;

// How far a blur of `sigma` CSS pixels may be reduced: the largest power of two up to 8 that leaves
// the reduced sigma above 4 device pixels and both reduced sides at least 4 pixels. (a, b) and
// (c, d) are the element's axes on the screen, `width` × `height` device pixels cover `cssWidth` ×
// `cssHeight`; skewed axes are never reduced, since the blur runs along them.
inline std::uint32_t reductionFactor(const dom_core::AffineTransform& m, std::uint32_t width, std::uint32_t height,
                              double cssWidth, double cssHeight, double sigma) {
    if (!(cssWidth > 0.0) || !(cssHeight > 0.0)) {
        return 1;
    }
    const double sx = std::hypot(m.a * width / cssWidth, m.b * height / cssHeight);
    const double sy = std::hypot(m.c * width / cssWidth, m.d * height / cssHeight);
    const double e = std::min(sx, sy);
    if (!std::isfinite(sx + sy) || e < 1e-5 ||
        std::abs(m.a * m.c + m.b * m.d) > 1e-5 * std::hypot(m.a, m.b) * std::hypot(m.c, m.d)) {
        return 1;
    }
    const double s = e * sigma;
    if (!(s > 4.0)) {
        return 1;
    }
    std::uint32_t factor = 2;
    while (s / factor > 4.0 && factor < 16) {
        factor *= 2;
    }
    factor /= 2;
    while (factor > 1 && (width / factor < 4 || height / factor < 4)) {
        factor /= 2;
    }
    return factor;
}

struct ReducedBlurPlan {
    std::vector<std::uint32_t> chain; // the halved surfaces, largest first
    std::uint32_t scratch = 0;
    std::uint32_t factor = 1;
};

} // namespace compositor_internal
using namespace compositor_internal;

struct DomCompositor::Impl {
    rhi::RenderDevice& renderDevice;
    wgpu::Device device;
    wgpu::Queue queue;
    // Released before the queue and the device, after everything else.
    std::vector<ImageUploadSlot> uploadSlots;
    bool effectCacheEnabled = true;
    std::optional<std::uint64_t> surfaceBudgetOverride;
    bool blurDownsample = true;
    std::optional<std::uint64_t> reducedSurfaceCap;
    std::uint32_t maxSurfaceDimension = 16384;
    std::uint64_t frameNumber = 0;

    wgpu::BindGroupLayout shapeLayout;
    wgpu::BindGroupLayout textureLayout;
    wgpu::PipelineLayout shapePipelineLayout;
    wgpu::PipelineLayout texturePipelineLayout;
    wgpu::ShaderModule shader;
    wgpu::ShaderModule commonShader; // the text without the rare paints
    wgpu::Sampler linearSampler;
    wgpu::Sampler deviceGridSampler;
    std::array<wgpu::Sampler, 4> repeatSamplers;
    wgpu::Buffer uniformBuffer;
    wgpu::Buffer clipBuffer;
    wgpu::Buffer transformBuffer;
    wgpu::Buffer effectBuffer;
    wgpu::Buffer maskBuffer;
    wgpu::BindGroup shapeBindGroup;
    wgpu::Texture emptyTexture;
    wgpu::TextureView emptyView;
    std::array<PipelineEntry, 4> pipelines;
    PipelineWarmUp warmed;
    // From the warm-up's start to its draws: whether the pipeline cache was empty, and its host.
    bool freshPipelineCacheAtWarmUp = false;
    std::shared_ptr<rhi::detail::GpuHostContext> warmUpHost;
    // Plain items take the plain entries, common ones the pruned paint; tests turn these off to
    // compare both ways.
    bool plainPaints = true;
    bool commonPaints = true;
    bool backgroundClears = true;

    // The frame's first draw when it paints the whole viewport one opaque colour (a page's
    // background): a pass that clears the whole target clears to that colour instead of shading
    // every pixel twice.
    std::optional<std::pair<const Draw*, WGPUColor>> leadingBackground(const std::vector<Entry>& root,
                                                                        const DisplayList& list) const {
        if (!backgroundClears || !plainPaints || root.empty() || root.front().group) {
            return std::nullopt;
        }
        const Draw& d = draws[root.front().index];
        if (d.skip || d.textured || d.backdrop || !d.bindGroup || d.item == nullptr) {
            return std::nullopt;
        }
        const PaintUniform& u = uniforms[d.uniformOffset / 256];
        const auto state = static_cast<std::size_t>(u.roundedClip[2]);
        if (!detail::plainPaint(u, false) || u.color0[3] != 1.0f || u.viewportKindOpacity[3] != 1.0f ||
            state >= effects.size() || effects[state].opacity[0] != 1.0f) {
            return std::nullopt;
        }
        const auto covers = [&](const detail::Vec4& r) {
            return r[0] <= 0.0f && r[1] <= 0.0f && double(r[0]) + r[2] >= list.width &&
                   double(r[1]) + r[3] >= list.height;
        };
        if (!covers(u.rect) || !covers(u.clip)) {
            return std::nullopt;
        }
        return std::pair{&d, WGPUColor{u.color0[0], u.color0[1], u.color0[2], 1.0}};
    }
    std::size_t pipelineCount = 0;

    os::ZeroedTable<PaintUniform> uniforms{detail::kUniformSlots};
    os::ZeroedTable<detail::RoundedClipNode> clips{detail::kRoundedClipNodes};
    std::vector<detail::TransformNodeRecord> transforms =
        std::vector<detail::TransformNodeRecord>(detail::kTransformNodes);
    std::vector<detail::EffectState> effects = std::vector<detail::EffectState>(detail::kEffectStates);
    os::ZeroedTable<detail::MaskRecord> masks{detail::kMaskRecords};
    std::vector<Draw> draws = std::vector<Draw>(detail::kDrawRecords);
    dom_core::ComposedPropertyTrees trees;

    // The consumed guest frame, drawn for canvas items and by encodeRetainedFrame.
    wgpu::Texture retainedTexture;
    wgpu::TextureView retainedView;
    wgpu::BindGroup retainedBindGroup;
    std::uint32_t retainedWidth = 0;
    std::uint32_t retainedHeight = 0;
    std::optional<std::uint64_t> retainedGuestSequence;
    PaintUniform retainedUniform;
    bool retainedUniformValid = false;
    DisplayList retainedList; // viewport and property trees of the last list with a canvas

    // One texture per WebGL or WebGPU canvas, by its DOM canvas identity: the newest frame it
    // presented, copied from a consumed lease or uploaded from read-back pixels.
    struct CanvasLayer {
        wgpu::Texture texture;
        wgpu::BindGroup bindGroup;
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        CanvasLayerAlpha alpha = CanvasLayerAlpha::Opaque;
        std::shared_ptr<const image_loader::DecodedImage> pendingPixels;
        std::uint64_t guestSequence = 0;
    };
    std::unordered_map<std::uint64_t, CanvasLayer> canvasLayers;

    std::unordered_map<const image_loader::DecodedImage*, CachedTextureResource> imageTextures;
    // One texture per CPU canvas raster, by canvas identity: a publication that names the changed
    // rectangle since the one the texture holds writes only that rectangle.
    struct CanvasRasterTexture {
        CachedTextureResource entry;
        std::uint64_t owner = 0;
        // The publication the texture holds: damage counts only from one of the same kind.
        dom_core::CanvasPublicationKind publication = dom_core::CanvasPublicationKind::Presentation;
        std::uint64_t sequence = 0;
        std::shared_ptr<const image_loader::DecodedImage> image; // what the frame shows
        // What the texture holds, which trails `image` while the frame is drawn by the CPU blit: the
        // texture is written only when a frame samples it. No image: nothing is held yet.
        struct Held {
            std::shared_ptr<const image_loader::DecodedImage> image;
            dom_core::CanvasPublicationKind publication = dom_core::CanvasPublicationKind::Presentation;
            std::uint64_t sequence = 0;
        } held;
        // The binding this frame draws, while its texels wait to be written.
        const dom_core::CanvasFrameBinding* pending = nullptr;
        // The last publication found to differ from it (a pooled image may be published again with
        // other texels, so with its sequence): not compared again when the frame draws it.
        const image_loader::DecodedImage* differs = nullptr;
        std::uint64_t differsSequence = 0;
    };
    std::unordered_map<std::uint64_t, CanvasRasterTexture> canvasRasterTextures;
    std::vector<std::uint64_t> pendingCanvasRasters; // canvases whose slots name a pending binding
    ImageTextureCacheStateForTesting imageUploads;
    std::shared_ptr<CompositorTextTextures> textTextures;
    std::map<std::pair<std::uint64_t, std::uint64_t>, TextBinding> textBindings;
    std::vector<EffectSurface> surfaces;
    std::vector<EffectSurface> reducedSurfaces;
    std::vector<GroupPlan> groups;
    std::unordered_map<std::uint32_t, RetainedEffect> retainedEffects;
    std::shared_ptr<detail::GpuPassTimer> passTimer;
    bool passTimerAttempted = false;

    DomCompositorFrameStats stats;
    bool budgetWarned = false;
    bool invalidWarned = false;

    detail::CompositorText text;
    // Declared last: destroyed first, so held canvas reads end before the GPU objects go.
    detail::CanvasImports canvas{[this](WGPUTextureView view) {
        return textureBindGroup("dom-compositor-gpu-canvas", view, linearSampler.get());
    }};
    detail::CanvasFrameCounters canvasCounters;
    std::shared_ptr<const dom_core::CanvasFrameSet> activeCanvasSet;
    struct CanvasVisibility {
        std::uint64_t frames = 0, gpuDraws = 0, cpuDraws = 0, setFallbacks = 0, setDropped = 0, readsEmpty = 0,
                      skippedNoAccess = 0, skippedNoResource = 0;
        std::string lastFallback;
        Clock::time_point start;
    } canvasVisibility;

    Impl(rhi::RenderDevice& device, std::optional<bool> systemFonts,
         DomCompositorFilterOptionsForTesting filter,
         std::optional<DomCompositorEffectCacheOptionsForTesting> cache)
        : renderDevice(device), text(systemFonts) {
        for (auto& t : transforms) {
            t.forward0 = {1, 0, 0, 1};
            t.forward1 = {0, 1, 0, 0};
            t.inverse0 = {1, 0, 0, 0};
            t.inverse1 = {0, 1, 0, 0};
        }
        for (auto& e : effects) {
            e.opacity = {1, 0, 0, 0};
        }
        if (cache) {
            effectCacheEnabled = cache->enabled;
            surfaceBudgetOverride = cache->surfaceBudgetBytes;
        } else {
            effectCacheEnabled = effectCacheSwitch();
        }
        blurDownsample = filter.blurDownsample.value_or(blurDownsampleSwitch());
        reducedSurfaceCap = filter.reducedSurfaceBudgetBytes;
    }

    bool attached() const { return static_cast<bool>(device); }

    // ---- GPU objects ----

    wgpu::Buffer makeBuffer(const char* label, WGPUBufferUsage usage, std::uint64_t size) {
        WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
        d.label = rhi::toStringView(label);
        d.usage = usage | WGPUBufferUsage_CopyDst;
        d.size = size;
        return wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &d));
    }

    wgpu::Sampler makeSampler(const char* label, WGPUFilterMode filter, WGPUAddressMode u,
                              WGPUAddressMode v) {
        WGPUSamplerDescriptor d = WGPU_SAMPLER_DESCRIPTOR_INIT;
        d.label = rhi::toStringView(label);
        d.magFilter = filter;
        d.minFilter = filter;
        d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
        d.addressModeU = u;
        d.addressModeV = v;
        d.addressModeW = WGPUAddressMode_ClampToEdge;
        d.lodMinClamp = 0.0f;
        d.lodMaxClamp = 32.0f;
        d.maxAnisotropy = 1;
        return wgpu::Sampler::acquire(wgpuDeviceCreateSampler(device.get(), &d));
    }

    wgpu::BindGroupLayout makeLayout(const char* label, std::span<const WGPUBindGroupLayoutEntry> entries) {
        WGPUBindGroupLayoutDescriptor d = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
        d.label = rhi::toStringView(label);
        d.entryCount = entries.size();
        d.entries = entries.data();
        return wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(device.get(), &d));
    }

    wgpu::PipelineLayout makePipelineLayout(const char* label, const wgpu::BindGroupLayout& layout) {
        WGPUBindGroupLayout handle = layout.get();
        WGPUPipelineLayoutDescriptor d = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
        d.label = rhi::toStringView(label);
        d.bindGroupLayoutCount = 1;
        d.bindGroupLayouts = &handle;
        return wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(device.get(), &d));
    }

    void attachGpuDevice() {
        attachGpuHandles();
        createGpuObjects();
    }

    // The GPU objects' thread, when they are made on one; `gpuObjectsMade` tells that it has ended.
    std::thread gpuObjectsThread;
    std::atomic<bool> gpuObjectsMade{false};
    std::exception_ptr gpuObjectsError;

    void startGpuObjectsThread();

    [[nodiscard]] bool gpuObjectsPending() const;

    // Joins the thread; its failure releases the resources and is thrown here, once.
    void awaitGpuObjects();

    // For the calls that cannot throw: the failure waits for the next call that can.
    void joinGpuObjects() noexcept;

    void attachGpuHandles();

    // The layouts, the paint module, samplers, node buffers and the pipelines' warm-up: members that
    // only these and the GPU calls touch, so that a thread of their own can make them.
    void createGpuObjects();

    // Starts compiling the pipelines a plain page draws while it is still being built.
    void startPipelineWarmUp();
    // The warm-up's draws, which need the node buffers: ahead on the helper device and the queue
    // with an empty cache, or armed to be drawn as the pipelines come back.
    void finishPipelineWarmUp();

    // A CPU driver compiles a pipeline's shaders when it first draws with it, on its queue's one
    // thread, for seconds when its shader cache is empty: the common and plain pipelines draw once
    // into a pixel while the page is still being built, so that the first frame finds them
    // compiled. This waits for the creation of the first `count`, which a warm cache makes not worth
    // it.
    void warmDriverShaders(std::size_t count);
    // With a warm cache the driver still compiles the draw code of the first draws: the warmed
    // pipelines that have come back are drawn once as they come, without waiting, until the first
    // frame.
    void drawWarmedPipelinesReady();
    // Before a frame is encoded: what has come back is drawn ahead one last time, so that the driver
    // compiles it while the frame is encoded; from then on the frames draw them themselves.
    void endWarmDrawsAhead();
    // The warm-up draws' target, uniform and bind groups, made once; false when one could not be.
    bool prepareWarmDraws(compositor_internal::EarlyWarmDraws& warm);
    compositor_internal::EarlyWarmDraws earlyWarmDraws;
    std::size_t pipelinesDrawnAhead = 0;

    wgpu::Texture makeTexture(const char* label, std::uint32_t width, std::uint32_t height,
                              WGPUTextureUsage usage) {
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = rhi::toStringView(label);
        d.usage = usage | WGPUTextureUsage_CopyDst;
        d.dimension = WGPUTextureDimension_2D;
        d.size = {width, height, 1};
        d.format = WGPUTextureFormat_RGBA8Unorm;
        d.mipLevelCount = 1;
        d.sampleCount = 1;
        return wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
    }

    // Tightly packed RGBA rows of `width` × `height` into `texture` at (`x`, `y`).
    void writeTexture(WGPUTexture texture, const void* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t x = 0, std::uint32_t y = 0) {
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = texture;
        destination.origin = {x, y, 0};
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = width * 4;
        layout.rowsPerImage = height;
        const WGPUExtent3D size{width, height, 1};
        wgpuQueueWriteTexture(queue.get(), &destination, pixels, std::size_t{width} * height * 4, &layout,
                              &size);
    }

    // The shape paints' bind group over `uniform` and the frame's clip, transform and effect nodes.
    wgpu::BindGroup shapeBindGroupFor(const char* label, WGPUBuffer uniform);
    wgpu::BindGroup textureBindGroup(const char* label, WGPUTextureView view, WGPUSampler sampler,
                                     WGPUTextureView colorView = nullptr, WGPUBuffer uniform = nullptr) {
        std::array<WGPUBindGroupEntry, 11> e{};
        for (std::uint32_t i = 0; i < e.size(); ++i) {
            e[i] = WGPU_BIND_GROUP_ENTRY_INIT;
            e[i].binding = i;
        }
        e[0].buffer = uniform != nullptr ? uniform : uniformBuffer.get();
        e[0].size = 256;
        e[1].sampler = sampler;
        e[2].textureView = view;
        e[3].buffer = clipBuffer.get();
        e[3].size = WGPU_WHOLE_SIZE;
        // Views a draw does not sample are the main view again.
        e[4].textureView = colorView != nullptr ? colorView : view;
        e[5].buffer = transformBuffer.get();
        e[5].size = WGPU_WHOLE_SIZE;
        e[6].buffer = effectBuffer.get();
        e[6].size = WGPU_WHOLE_SIZE;
        e[7].textureView = view;
        e[8].textureView = view;
        e[9].sampler = linearSampler.get();
        e[10].buffer = maskBuffer.get();
        e[10].size = WGPU_WHOLE_SIZE;
        WGPUBindGroupDescriptor d = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
        d.label = rhi::toStringView(label);
        d.layout = textureLayout.get();
        d.entryCount = e.size();
        d.entries = e.data();
        wgpu::BindGroup group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device.get(), &d));
        if (!group) {
            throw std::runtime_error("Could not create DOM texture bind group");
        }
        return group;
    }

    PipelineEntry& pipeline(WGPUTextureFormat format) {
        for (std::size_t i = 0; i < pipelineCount; ++i) {
            if (pipelines[i].format == format) {
                return pipelines[i];
            }
        }
        if (pipelineCount == pipelines.size()) {
            throw std::runtime_error("DOM compositor target format cache is full");
        }
        pipelines[pipelineCount] = PipelineEntry{};
        pipelines[pipelineCount].format = format;
        return pipelines[pipelineCount++];
    }

    WGPURenderPipelineDescriptor pipelineDescriptor(const PipelineRecipe& recipe, WGPUFragmentState& fragment,
                                                    WGPUColorTargetState& target, WGPUBlendState& blend,
                                                    WGPUTextureFormat format) const;

    // The pipeline of one recipe for an entry's format, made on first use: a page that uses no
    // filter or backdrop never compiles theirs.
    WGPURenderPipeline pipelineOf(PipelineEntry& entry, wgpu::RenderPipeline PipelineEntry::*field);

    void releaseGuestResources() noexcept {
        forgetDamage();
        repeatDigest.reset();
        try {
            canvas.releaseGuestResources();
        } catch (...) {
            // A broker lock that fails leaves nothing more to end here.
        }
        activeCanvasSet.reset();
        destroyEffectSurfaces();
        canvasLayers.clear();
        imageTextures.clear();
        pendingCanvasRasters.clear();
        canvasRasterTextures.clear();
        textBindings.clear();
        if (textTextures) {
            textTextures->releaseTextures();
        }
        frameNumber = 0;
    }

    void destroyEffectSurfaces() noexcept {
        surfaces.clear();
        reducedSurfaces.clear();
        retainedEffects.clear();
        stats.effectSurfaceBytes = 0;
    }

    void releaseRetained() noexcept {
        retainedBindGroup = {};
        retainedView = {};
        retainedTexture = {};
        retainedWidth = retainedHeight = 0;
        retainedGuestSequence.reset();
        retainedUniformValid = false;
        retainedList = DisplayList{};
    }

    void releaseGpuResources() noexcept {
        try {
            canvas.deviceLost();
        } catch (...) {
            // A broker lock that fails leaves nothing more to release here.
        }
        // The instance stays: completions of work submitted before still run through it.
        canvas.setDevice({}, {}, renderDevice.getWGPUInstance());
        releaseGuestResources();
        forgetDamage();
        text.textures().detachDevice();
        retainedBindGroup = {};
        retainedView = {};
        retainedTexture = {};
        retainedWidth = retainedHeight = 0;
        retainedUniformValid = false;
        canvasLayers.clear();
        releaseDraws(detail::kDrawRecords);
        for (auto& p : pipelines) {
            p = PipelineEntry{};
        }
        pipelineCount = 0;
        earlyWarmDraws = {};
        warmed.reset();
        warmUpHost.reset();
        shapeBindGroup = {};
        emptyView = {};
        emptyTexture = {};
        uniformBuffer = clipBuffer = transformBuffer = effectBuffer = maskBuffer = {};
        shader = commonShader = {};
        linearSampler = deviceGridSampler = {};
        repeatSamplers = {};
        shapePipelineLayout = texturePipelineLayout = {};
        shapeLayout = textureLayout = {};
        stats = DomCompositorFrameStats{};
        if (passTimer) {
            passTimer->close();
            passTimer.reset();
        }
        passTimerAttempted = false;
        uploadSlots.clear();
        queue = {};
        device = {};
    }

    void releaseDraws(std::size_t count) noexcept {
        for (std::size_t i = 0; i < count && i < draws.size(); ++i) {
            draws[i] = Draw{};
        }
    }

    // ---- item draws ----

    bool imageStaging = true;
    // Tests hold the slots busy, as a map not yet answered does: callbacks may come at any time.
    bool uploadSlotsHeld = false;

    // 8-bit RGBA rows without padding (HDR images hold 16 bytes a texel instead).
    static bool validImage(const image_loader::DecodedImage& image) {
        return image.width != 0 && image.height != 0 &&
               image.pixels.size() == std::size_t{image.width} * image.height * image.bytesPerTexel();
    }

    // Writes the image's texels into mip 0 of `texture`: through a staging buffer above 4 MiB when
    // one is free, else with the queue's texture write.
    void uploadImageTexels(WGPUTexture texture, const image_loader::DecodedImage& image) {
        std::vector<std::uint8_t> converted;
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                            image.pixels.size());
        if (image.format == image_loader::DecodedPixelFormat::Rgba32Float) {
            converted.resize(std::size_t{image.width} * image.height * 4);
            const auto* values = reinterpret_cast<const float*>(image.pixels.data());
            for (std::size_t i = 0; i < converted.size(); ++i) {
                converted[i] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 255.0f));
            }
            bytes = converted;
        }
        if (imageStaging && bytes.size() > kDirectImageUploadBytes &&
            writeImageTexelsStaged(texture, bytes, image.width, image.height)) {
            ++imageUploads.stagedUploads;
            return;
        }
        writeTexture(texture, bytes.data(), image.width, image.height);
        ++imageUploads.directUploads;
    }

    // True when the texels were copied through a staging buffer, in a submission of their own ahead
    // of the frame's; false when the caller must write them directly.
    bool writeImageTexelsStaged(WGPUTexture texture, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height) {
        const std::uint64_t rowBytes = std::uint64_t{width} * 4;
        return stageTexels(texture, 0, 0, width, height, [&](std::uint8_t* mapped, std::size_t bytesPerRow) {
            if (rowBytes == bytesPerRow) {
                std::memcpy(mapped, pixels.data(), pixels.size());
            } else {
                for (std::uint32_t row = 0; row < height; ++row) {
                    std::memcpy(mapped + row * bytesPerRow, pixels.data() + row * rowBytes, rowBytes);
                }
            }
            return true;
        });
    }

    // Texels [x, x + width) × [y, y + height) of the texture written by `fill` straight into a
    // mapped staging buffer (rows of the stride it is given), copied in a submission of their own
    // ahead of the frame's. False when no staging buffer is free or `fill` answers false (nothing
    // is then copied and the buffer stays mapped for a later upload).
    bool stageTexels(WGPUTexture texture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                     const std::function<bool(std::uint8_t*, std::size_t)>& fill) {
        const std::uint64_t rowBytes = std::uint64_t{width} * 4;
        const std::uint64_t bytesPerRow = (rowBytes + 255) / 256 * 256;
        const std::uint64_t size = bytesPerRow * height;
        ImageUploadSlot* slot = nullptr;
        const auto ready = [this](const ImageUploadSlot& candidate) {
            return !uploadSlotsHeld && candidate.ready->load(std::memory_order_acquire);
        };
        for (auto& candidate : uploadSlots) {
            if (ready(candidate) && size <= candidate.capacity && candidate.capacity <= 2 * size) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr) {
            if (uploadSlots.size() < kImageUploadSlots) {
                slot = &uploadSlots.emplace_back();
            } else {
                for (auto& candidate : uploadSlots) {
                    if (ready(candidate)) {
                        slot = &candidate;
                        break;
                    }
                }
                if (slot == nullptr) {
                    return false;
                }
                wgpuBufferDestroy(slot->buffer.get());
                *slot = ImageUploadSlot{};
            }
            WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
            d.label = rhi::toStringView("dom-compositor-image-upload");
            d.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
            d.size = size;
            d.mappedAtCreation = true;
            slot->buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &d));
            slot->ready = std::make_shared<std::atomic<bool>>(true);
            if (!slot->buffer) {
                // An empty slot stays until it is replaced, so the pool never exceeds its size.
                slot->ready->store(true);
                slot->capacity = 0;
                return false;
            }
            slot->capacity = size;
        }
        auto* mapped = static_cast<std::uint8_t*>(wgpuBufferGetMappedRange(slot->buffer.get(), 0, size));
        if (mapped == nullptr) {
            return false;
        }
        if (!fill(mapped, static_cast<std::size_t>(bytesPerRow))) {
            return false;
        }
        wgpuBufferUnmap(slot->buffer.get());
        slot->ready->store(false, std::memory_order_release);

        WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        ed.label = rhi::toStringView("dom-compositor-image-upload");
        const wgpu::CommandEncoder encoder =
            wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), &ed));
        WGPUTexelCopyBufferInfo source = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
        source.buffer = slot->buffer.get();
        source.layout.offset = 0;
        source.layout.bytesPerRow = static_cast<std::uint32_t>(bytesPerRow);
        source.layout.rowsPerImage = height;
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = texture;
        destination.origin = {x, y, 0};
        const WGPUExtent3D extent{width, height, 1};
        wgpuCommandEncoderCopyBufferToTexture(encoder.get(), &source, &destination, &extent);
        const wgpu::CommandBuffer commands =
            wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        WGPUCommandBuffer buffers[] = {commands.get()};
        wgpuQueueSubmit(queue.get(), 1, buffers);

        WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
            std::unique_ptr<std::shared_ptr<std::atomic<bool>>> flag(
                static_cast<std::shared_ptr<std::atomic<bool>>*>(userdata1));
            if (status == WGPUMapAsyncStatus_Success) {
                (*flag)->store(true, std::memory_order_release);
            }
        };
        info.userdata1 = new std::shared_ptr<std::atomic<bool>>(slot->ready);
        // The whole buffer, so that a later, larger upload that still fits can reuse it.
        wgpuBufferMapAsync(slot->buffer.get(), WGPUMapMode_Write, 0, slot->capacity, info);
        return true;
    }

    // The cached texture of a decoded image, uploaded again when its revision changed; throws for
    // an image that cannot be uploaded.
    CachedTextureResource& imageResource(const std::shared_ptr<const image_loader::DecodedImage>& image) {
        auto found = imageTextures.find(image.get());
        if (found != imageTextures.end()) {
            CachedTextureResource& entry = found->second;
            entry.lastUsed = frameNumber;
            if (entry.revision == image->revision) {
                return entry;
            }
            if (!validImage(*image)) {
                throw std::runtime_error("DOM image has invalid RGBA8 decoded data");
            }
            if (entry.uploadedWidth == image->width && entry.uploadedHeight == image->height) {
                uploadImageTexels(entry.resource.texture.get(), *image);
                entry.revision = image->revision;
                return entry;
            }
            imageTextures.erase(found);
        }
        if (!validImage(*image)) {
            throw std::runtime_error("DOM image has invalid RGBA8 decoded data");
        }
        if (image->width > maxSurfaceDimension || image->height > maxSurfaceDimension) {
            throw std::invalid_argument("DOM image is larger than the largest texture");
        }
        CachedTextureResource entry;
        TextureResource& resource = entry.resource;
        resource.texture = makeTexture("dom-compositor-decoded-image", image->width, image->height,
                                       WGPUTextureUsage_TextureBinding);
        if (resource.texture) {
            resource.view = wgpu::TextureView::acquire(wgpuTextureCreateView(resource.texture.get(), nullptr));
        }
        if (!resource.texture || !resource.view) {
            throw std::runtime_error("Could not create DOM decoded-image texture");
        }
        uploadImageTexels(resource.texture.get(), *image);
        resource.identity = text.identities().next();
        resource.defaultBindGroup =
            textureBindGroup("dom-compositor-image-bind-group", resource.view.get(), linearSampler.get());
        resource.source = image;
        resource.width = image->width;
        resource.height = image->height;
        entry.uploadedWidth = image->width;
        entry.uploadedHeight = image->height;
        entry.revision = image->revision;
        entry.lastUsed = frameNumber;
        return imageTextures.insert_or_assign(image.get(), std::move(entry)).first->second;
    }

    // Whether the binding's texels are those the slot's texture already holds (its image, of the
    // same size, owner and alpha facts, equal where it may differ). If so the binding takes the held
    // image's place in the canvas's history with no upload: a canvas drawn again the same way
    // changes nothing on screen, and its texture revision stays, so the frame can be skipped.
    bool adoptUnchangedRaster(CanvasRasterTexture& slot, const dom_core::CanvasFrameBinding& binding) {
        const image_loader::DecodedImage* held = slot.image.get();
        const image_loader::DecodedImage* next = binding.image.get();
        if (!held || !next || held == next || (next == slot.differs && binding.sequence == slot.differsSequence) ||
            !slot.entry.resource.texture || slot.owner != binding.owner ||
            next->format != image_loader::DecodedPixelFormat::Rgba8Unorm || held->format != next->format ||
            held->width != next->width || held->height != next->height || held->srgb != next->srgb ||
            held->premultipliedAlpha != next->premultipliedAlpha || held->opaque != next->opaque ||
            !validImage(*held) || !validImage(*next)) {
            return false;
        }
        // Damage from the held publication bounds what may differ; otherwise every texel may.
        std::uint32_t x = 0, y = 0, w = next->width, h = next->height;
        const std::optional<dom_core::CanvasDamageSince> damage =
            binding.publication == slot.publication ? binding.damageSince(slot.sequence) : std::nullopt;
        if (damage && std::uint64_t{damage->x} + damage->width <= next->width &&
            std::uint64_t{damage->y} + damage->height <= next->height) {
            x = damage->x;
            y = damage->y;
            w = damage->width;
            h = damage->height;
        }
        const std::size_t stride = std::size_t{next->width} * 4;
        for (std::uint32_t row = y; row < y + h && w != 0; ++row) {
            const std::size_t at = row * stride + std::size_t{x} * 4;
            if (std::memcmp(held->pixels.data() + at, next->pixels.data() + at, std::size_t{w} * 4) != 0) {
                slot.differs = next;
                slot.differsSequence = binding.sequence;
                return false;
            }
        }
        if (slot.held.image == slot.image) {
            slot.held = {binding.image, binding.publication, binding.sequence};
        }
        slot.image = binding.image;
        slot.publication = binding.publication;
        slot.sequence = binding.sequence;
        slot.entry.resource.source = binding.image;
        return true;
    }

    // What a CPU canvas binding shows, for the frame digest: the texture content it was found to
    // share (the texture and its revision) when its slot holds it, so publications with the same
    // texels digest the same; nothing when the binding is still to be uploaded.
    std::optional<std::uint64_t> heldRasterContent(const dom_core::CanvasFrameBinding& binding) {
        if (binding.kind != dom_core::CanvasFrameKind::Cpu || !binding.image) {
            return std::nullopt;
        }
        const auto found = canvasRasterTextures.find(binding.canvasId);
        if (found == canvasRasterTextures.end()) {
            return std::nullopt;
        }
        CanvasRasterTexture& slot = found->second;
        if (slot.image != binding.image && !adoptUnchangedRaster(slot, binding)) {
            return std::nullopt;
        }
        return (slot.entry.resource.identity * 0x9e3779b97f4a7c15ull) ^ slot.entry.revision;
    }

    // The texture of a CPU canvas binding: kept while the canvas's size and owner stay; its texels
    // are written by writePendingCanvasRasters.
    CachedTextureResource& canvasRasterResource(const dom_core::CanvasFrameBinding& binding) {
        const std::shared_ptr<const image_loader::DecodedImage>& image = binding.image;
        if (image->format != image_loader::DecodedPixelFormat::Rgba8Unorm) {
            return imageResource(image);
        }
        CanvasRasterTexture& slot = canvasRasterTextures[binding.canvasId];
        CachedTextureResource& entry = slot.entry;
        entry.lastUsed = frameNumber;
        const bool fits = entry.resource.texture && entry.uploadedWidth == image->width &&
                          entry.uploadedHeight == image->height && slot.owner == binding.owner;
        if (fits && (slot.image == image || adoptUnchangedRaster(slot, binding))) {
            awaitTexels(slot, binding);
            return entry;
        }
        if (!validImage(*image)) {
            throw std::runtime_error("DOM image has invalid RGBA8 decoded data");
        }
        if (!fits) {
            if (image->width > maxSurfaceDimension || image->height > maxSurfaceDimension) {
                throw std::invalid_argument("DOM image is larger than the largest texture");
            }
            TextureResource& resource = entry.resource;
            resource = TextureResource{};
            resource.texture = makeTexture("dom-compositor-canvas-raster", image->width, image->height,
                                           WGPUTextureUsage_TextureBinding);
            if (resource.texture) {
                resource.view = wgpu::TextureView::acquire(wgpuTextureCreateView(resource.texture.get(), nullptr));
            }
            if (!resource.texture || !resource.view) {
                canvasRasterTextures.erase(binding.canvasId);
                throw std::runtime_error("Could not create DOM decoded-image texture");
            }
            resource.identity = text.identities().next();
            resource.defaultBindGroup =
                textureBindGroup("dom-compositor-image-bind-group", resource.view.get(), linearSampler.get());
            resource.width = image->width;
            resource.height = image->height;
            entry.uploadedWidth = image->width;
            entry.uploadedHeight = image->height;
            slot.held = {};
        }
        entry.resource.source = image;
        ++entry.revision;
        slot.image = image;
        slot.owner = binding.owner;
        slot.publication = binding.publication;
        slot.sequence = binding.sequence;
        awaitTexels(slot, binding);
        return entry;
    }

    // The texels are written after the frame's passes are recorded, once it is known whether the
    // CPU blit drew the canvas instead of the sampler.
    void awaitTexels(CanvasRasterTexture& slot, const dom_core::CanvasFrameBinding& binding) {
        if (slot.held.image == slot.image) {
            return;
        }
        if (slot.pending == nullptr) {
            pendingCanvasRasters.push_back(binding.canvasId);
        }
        slot.pending = &binding;
    }

    // Writes the texels this frame's canvas draws show into their textures, but for the canvas the
    // CPU blit drew (its texture is not sampled): whole, or, when the binding's damage starts from
    // what the texture holds, its changed rectangle, however many publications were skipped.
    void writePendingCanvasRasters(std::optional<std::uint64_t> blitted) {
        for (const std::uint64_t canvasId : pendingCanvasRasters) {
            const auto found = canvasRasterTextures.find(canvasId);
            if (found == canvasRasterTextures.end() || found->second.pending == nullptr) {
                continue;
            }
            CanvasRasterTexture& slot = found->second;
            const dom_core::CanvasFrameBinding& binding = *std::exchange(slot.pending, nullptr);
            if (canvasId == blitted || slot.held.image == slot.image || !slot.image) {
                continue;
            }
            const image_loader::DecodedImage& image = *slot.image;
            const std::optional<dom_core::CanvasDamageSince> damage =
                slot.held.image && binding.image == slot.image && binding.publication == slot.held.publication
                    ? binding.damageSince(slot.held.sequence)
                    : std::nullopt;
            if (damage && std::uint64_t{damage->x} + damage->width <= image.width &&
                std::uint64_t{damage->y} + damage->height <= image.height) {
                if (damage->width != 0 && damage->height != 0) {
                    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
                    destination.texture = slot.entry.resource.texture.get();
                    destination.origin = {damage->x, damage->y, 0};
                    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
                    layout.bytesPerRow = image.width * 4;
                    layout.rowsPerImage = damage->height;
                    const std::size_t offset = (std::size_t{damage->y} * image.width + damage->x) * 4;
                    const WGPUExtent3D size{damage->width, damage->height, 1};
                    wgpuQueueWriteTexture(queue.get(), &destination, image.pixels.data() + offset,
                                          image.pixels.size() - offset, &layout, &size);
                    stats.canvasRasterUploadBytes += std::uint64_t{damage->width} * damage->height * 4;
                }
                ++stats.canvasRasterPartialUploads;
            } else {
                uploadImageTexels(slot.entry.resource.texture.get(), image);
                stats.canvasRasterUploadBytes += image.pixels.size();
            }
            ++stats.canvasRasterUploads;
            slot.held = {slot.image, slot.publication, slot.sequence};
        }
        pendingCanvasRasters.clear();
    }

    // A frame that failed writes nothing: its bindings are gone, and the slots still say what their
    // textures hold.
    void dropPendingCanvasRasters() noexcept {
        for (const std::uint64_t canvasId : pendingCanvasRasters) {
            if (const auto found = canvasRasterTextures.find(canvasId); found != canvasRasterTextures.end()) {
                found->second.pending = nullptr;
            }
        }
        pendingCanvasRasters.clear();
    }

    // Variant 0 the default group, 1 to 3 the background repeat variants, 4 the device-grid sampler;
    // all but the default are made on first use.
    WGPUBindGroup imageBindGroup(TextureResource& resource, std::size_t variant) {
        if (variant == 0) {
            return resource.defaultBindGroup.get();
        }
        wgpu::BindGroup& slot =
            variant == 4 ? resource.deviceGridBindGroup : resource.repeatBindGroups[variant - 1];
        if (!slot) {
            slot = variant == 4 ? textureBindGroup("dom-compositor-device-grid-bind-group", resource.view.get(),
                                                   deviceGridSampler.get())
                                : textureBindGroup("dom-compositor-image-repeat-bind-group", resource.view.get(),
                                                   repeatSamplers[variant].get());
        }
        return slot.get();
    }

    static int textStretch(const dom_core::ComposedTransform& transform) {
        double s = transform.maximumScale;
        if (!std::isfinite(s) || s <= 0.0) {
            s = 1.0;
        }
        s = std::clamp(s, 0.25, 4.0);
        return static_cast<int>(std::ceil(4.0 * std::log2(s) - 1e-9));
    }

    struct FrameContext {
        const DisplayList* list = nullptr;
        double shellWidth = 0.0;
        double shellHeight = 0.0;
        std::uint32_t drawCount = 0;
    };

    // The frame set the draws read: the list's, else the last submitted one, else none (every
    // held read ends, and raster canvases fall back to their own pixels).
    void resolveCanvasFrames(const DisplayList& list) {
        activeCanvasSet.reset();
        if (!list.canvasFrames) {
            if (canvas.heldReads() != 0) {
                canvas.clearHeldCanvasReads(false, &canvasCounters);
            }
            return;
        }
        if (canvas.resolve(list.canvasFrames, frameNumber, canvasCounters)) {
            activeCanvasSet = list.canvasFrames;
            return;
        }
        const std::string_view reason = canvasCounters.fallback;
        ++canvasVisibility.setFallbacks;
        canvasVisibility.lastFallback = std::string(reason);
        if (const dom_core::CanvasFrameBinding* b = canvasCounters.failedBinding) {
            canvasVisibility.lastFallback = fmt::format(
                "{} [canvas={} {}x{} format={} colorSpace={} origin={} alpha={} pin={}]", reason, b->canvasId,
                b->gpu.width, b->gpu.height, b->gpu.format, b->gpu.colorSpace, b->gpu.origin, b->gpu.alphaMode,
                b->gpu.pinned ? 1 : 0);
        }
        const auto retained = canvas.retainedFrameSet();
        if (retained && retained != list.canvasFrames && canvas.resolve(retained, frameNumber, canvasCounters)) {
            activeCanvasSet = retained;
        } else {
            ++canvasVisibility.setDropped;
            stats.canvasSetDropped = true;
            canvas.clearHeldCanvasReads(false, &canvasCounters);
        }
        canvasCounters.fallback = reason;
    }

    // Every 5 s, a line when canvases fell back or were left out.
    void noteCanvasVisibility(const DisplayList& list) {
        CanvasVisibility& v = canvasVisibility;
        const Clock::time_point now = Clock::now();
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
        if (v.setFallbacks != 0 || v.setDropped != 0 || v.skippedNoAccess != 0 || v.skippedNoResource != 0) {
            spdlog::warn("compositor canvas visibility | frames={} gpuDraws={} cpuDraws={} setFallbacks={} "
                         "setDropped={} readsEmpty={} skippedNoAccess={} skippedNoResource={} bindings={} "
                         "lastFallback={}",
                         v.frames, v.gpuDraws, v.cpuDraws, v.setFallbacks, v.setDropped, v.readsEmpty,
                         v.skippedNoAccess, v.skippedNoResource,
                         list.canvasFrames ? list.canvasFrames->frames.size() : 0,
                         v.lastFallback.empty() ? std::string("-") : v.lastFallback);
        }
        v = CanvasVisibility{};
    }

    void noteInvalid(const char* reason) {
        ++stats.invalidItemsSkipped;
        if (stats.lastInvalidItem.empty()) {
            stats.lastInvalidItem = reason;
        }
    }

    // Appends the item's draw, or nothing when it is not drawn. Throws for broken items; the
    // caller skips and counts those.
    void drawItem(FrameContext& frame, const DisplayItem& item, bool guest) {
        const DisplayList& list = *frame.list;
        if (!guest) {
            if (item.kind == DisplayItemKind::Canvas || item.kind == DisplayItemKind::RasterCanvas) {
                throw std::invalid_argument("shell overlay cannot contain a canvas item");
            }
            if (item.roundedClipNode != 0) {
                throw std::invalid_argument("DOM display item references an unknown clip node");
            }
            if (item.transformNode != 0 || item.effectNode != 0 ||
                (item.textMaskTransformNode && *item.textMaskTransformNode != 0)) {
                throw std::invalid_argument("DOM display item references an unknown property-tree node");
            }
        } else {
            if (item.roundedClipNode > list.clipNodes.size()) {
                throw std::invalid_argument("DOM display item references an unknown clip node");
            }
            if (item.transformNode > list.transformNodes.size() ||
                item.effectNode > list.effectNodes.size() ||
                (item.textMaskTransformNode && *item.textMaskTransformNode > list.transformNodes.size())) {
                throw std::invalid_argument("DOM display item references an unknown property-tree node");
            }
        }
        if (!(item.bounds.width > 0.0) || !(item.bounds.height > 0.0) || !(item.opacity > 0.0)) {
            return;
        }
        const bool drawable =
            !guest || (trees.drawable(item, list.clipNodes) && trees.opacities()[item.effectNode] > 0.0);
        if (item.kind == DisplayItemKind::BoxShadow &&
            (item.flags & dom_core::kDisplayItemFlagInsetShadow) == 0 &&
            (item.bounds.width + 2 * item.spreadRadius <= 0.0 ||
             item.bounds.height + 2 * item.spreadRadius <= 0.0 ||
             (item.blurRadius == 0.0 && item.spreadRadius <= 0.0 && item.shadowOffset.x == 0.0 &&
              item.shadowOffset.y == 0.0))) {
            return;
        }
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
        draw.item = guest ? &item : nullptr;
        draw.effectNode = guest ? item.effectNode : 0;
        PaintUniform uniform;
        detail::TextureFacts facts;
        switch (item.kind) {
        case DisplayItemKind::Canvas: {
            if (item.canvasIdentity != 0) {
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
            if (item.kind == DisplayItemKind::RasterCanvas && activeCanvasSet) {
                const dom_core::CanvasFrameBinding* binding = activeCanvasSet->find(item.canvasIdentity);
                if (binding == nullptr) {
                    return;
                }
                if (binding->kind == dom_core::CanvasFrameKind::Gpu) {
                    if (!guest || binding->gpu.width == 0 || binding->gpu.height == 0) {
                        return;
                    }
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
                image = binding->image;
                if (image) {
                    canvasBinding = binding;
                }
            }
            if (!image) {
                return;
            }
            CachedTextureResource& entry = canvasBinding != nullptr ? canvasRasterResource(*canvasBinding)
                                                                    : imageResource(image);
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
            if (item.kind == DisplayItemKind::Image) {
                snapToDeviceGrid(item, list, uniform);
            }
            draw.textured = true;
            draw.bindGroup = wgpu::BindGroup::share(imageBindGroup(entry.resource, variant));
            draw.textureKey = entry.resource.identity;
            draw.textureRevision = entry.revision;
            break;
        }
        case DisplayItemKind::Text: {
            if (item.text.empty() || !textTextures) {
                return;
            }
            ++stats.textItems;
            const int stretch = guest ? textStretch(trees.transforms()[item.transformNode]) : 0;
            const std::optional<TextTextureResource> text =
                textTextures->textResourceAtStretch(list.rasterScale, item, stretch);
            if (!text || text->mask == nullptr || text->width == 0 || text->height == 0) {
                return;
            }
            facts.maskTexture = true;
            facts.textureWidth = text->width;
            facts.textureHeight = text->height;
            facts.rasterScale = text->rasterScale;
            facts.rasterOrigin = text->origin;
            uniform = detail::paintUniform(item, list, facts);
            if (text->color != nullptr) {
                uniform.texturePaint[2] =
                    (item.flags & dom_core::kDisplayItemFlagTextShadow) != 0 ? 3.0f : 2.0f;
            }
            draw.textured = true;
            if (text->entry != nullptr) {
                wgpu::BindGroup& group = text->entry->resource.defaultBindGroup;
                if (!group) {
                    group = textureBindGroup("dom-compositor-text-bind-group", text->mask, linearSampler.get(),
                                             text->color);
                }
                draw.bindGroup = group;
            } else {
                // Views of another text source: their bind group is kept by identity.
                TextBinding& binding = textBindings[{text->identity, text->revision}];
                if (!binding.bindGroup || binding.mask != text->mask || binding.color != text->color) {
                    binding.mask = text->mask;
                    binding.color = text->color;
                    binding.bindGroup = textureBindGroup("dom-compositor-text-bind-group", text->mask,
                                                         linearSampler.get(), text->color);
                }
                binding.lastFrame = frameNumber;
                draw.bindGroup = binding.bindGroup;
            }
            draw.textureKey = text->identity;
            draw.textureRevision = text->revision;
            draw.textNotReady = !text->ready;
            break;
        }
        case DisplayItemKind::BackdropFilter: {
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
            for (std::size_t segment = 0; segment + 1 < segments; ++segment) {
                PaintUniform part = uniform;
                detail::applyGradientSegment(item, segment, part);
                Draw partDraw = draw;
                storeDraw(frame, guest, part, std::move(partDraw));
            }
            break;
        }
        }
        storeDraw(frame, guest, uniform, std::move(draw));
    }

    void storeDraw(FrameContext& frame, bool guest, PaintUniform uniform, Draw&& draw) {
        if (frame.drawCount >= detail::kDrawRecords) {
            throw std::length_error("DOM display list exceeds the paint item budget");
        }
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

    // An untransformed image is drawn into its box with each edge rounded to the device grid, as the
    // reference browser paints replaced content, so a fractional position does not smear it.
    void snapToDeviceGrid(const DisplayItem& item, const DisplayList& list, PaintUniform& uniform) const {
        const dom_core::AffineTransform& t = trees.transforms()[item.transformNode].screen;
        if (t.a != 1.0 || t.b != 0.0 || t.c != 0.0 || t.d != 1.0 || !(list.rasterScale > 0.0)) {
            return;
        }
        const double r = list.rasterScale;
        const auto snap = [&](double v, double offset) { return std::round((v + offset) * r) / r - offset; };
        const double x0 = snap(item.bounds.x, t.e);
        const double y0 = snap(item.bounds.y, t.f);
        const double x1 = snap(item.bounds.x + item.bounds.width, t.e);
        const double y1 = snap(item.bounds.y + item.bounds.height, t.f);
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        uniform.rect = {detail::narrow(x0), detail::narrow(y0), detail::narrow(x1 - x0),
                        detail::narrow(y1 - y0)};
    }

    bool onDeviceGrid(const DisplayItem& item, const image_loader::DecodedImage& image,
                      const DisplayList& list) const {
        const dom_core::AffineTransform& t = trees.transforms()[item.transformNode].screen;
        if (t.a != 1.0 || t.b != 0.0 || t.c != 0.0 || t.d != 1.0) {
            return false;
        }
        if (item.sourceRect != CssRect{0, 0, 1, 1}) {
            return false;
        }
        const double r = list.devicePixelRatio;
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) <= 1e-6; };
        return std::fabs(item.bounds.width * r - image.width) <= 1e-6 &&
               std::fabs(item.bounds.height * r - image.height) <= 1e-6 &&
               whole((item.bounds.x + t.e) * r) && whole((item.bounds.y + t.f) * r);
    }

    // ---- effect groups ----

    std::uint32_t slotCounter = 0;
    std::uint32_t spareEffectState = 0;
    std::uint64_t surfaceBytesThisFrame = 0;
    std::uint64_t frameSurfaceBudget = 0;

    std::uint32_t takeSlot() {
        if (slotCounter >= detail::kUniformSlots) {
            throw std::length_error("uniform reserve");
        }
        return slotCounter++;
    }

    // The surfaced group that captures draws of effect node `node` (0: the target).
    std::uint32_t captureOf(std::uint32_t node, const DisplayList& list) const {
        for (std::uint32_t n = node; n != 0; n = list.effectNodes[n - 1].parent) {
            if (groups[n].surfaced) {
                return n;
            }
        }
        return 0;
    }

    std::uint32_t parentGroup(std::uint32_t group, const DisplayList& list) const {
        return group == 0 ? 0 : captureOf(list.effectNodes[group - 1].parent, list);
    }

    // Opacity from `node` up to, not including, `stop`.
    double opacityBelow(std::uint32_t node, std::uint32_t stop, const DisplayList& list) const {
        double opacity = 1.0;
        for (std::uint32_t n = node; n != 0 && n != stop; n = list.effectNodes[n - 1].parent) {
            opacity *= list.effectNodes[n - 1].opacity;
        }
        return opacity;
    }

    detail::EffectState stateFor(std::uint32_t node, std::uint32_t context, const DisplayList& list) const {
        detail::EffectState state;
        const double opacity = opacityBelow(node, context, list);
        state.opacity = {detail::clampToFloat(opacity), 0.0f, 0.0f, 0.0f};
        if (context != 0) {
            const GroupPlan& g = groups[context];
            state.opacity[1] = static_cast<float>(list.effectNodes[context - 1].outputClipNode);
            state.opacity[2] = 1.0f;
            state.surface = {detail::clampToFloat(g.rect.x), detail::clampToFloat(g.rect.y),
                             detail::clampToFloat(g.rect.width), detail::clampToFloat(g.rect.height)};
        }
        return state;
    }

    static bool isolates(const dom_core::EffectNode& node) {
        return node.opacity < 1.0 || node.mask.has_value() ||
               (node.filter && !node.filter->operations.empty());
    }

    void fallback(GroupPlan& g, const char* reason) {
        g.surfaced = false;
        ++stats.effectGroupFallbacks;
        stats.lastEffectFallback = reason;
    }

    void planEffectGroups(const DisplayList& list, std::uint32_t guestDraws, double scaleX, double scaleY) {
        const std::size_t nodes = list.effectNodes.size();
        groups.assign(nodes + 1, GroupPlan{});
        surfaceBytesThisFrame = 0;
        spareEffectState = static_cast<std::uint32_t>(nodes) + 1;
        for (std::size_t i = 1; i <= nodes; ++i) {
            groups[i].isolates = isolates(list.effectNodes[i - 1]);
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
            if (const auto clipped =
                    intersect(*screen, trees.screenBounds(item, item.clip).value_or(*screen))) {
                screen = clipped;
            }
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
            if (node.mask && node.mask->hidden) {
                g.hidden = true;
            }
            if (node.filter && !filterValuesFit(*node.filter)) {
                // A filter the shader cannot be given: the group is left out, the frame goes on.
                g.hidden = true;
                noteInvalid("DOM compositor value is outside float range");
                continue;
            }
            const double outset = node.filter ? filterOutset(*node.filter) : 0.0;
            const std::optional<CssRect> area =
                g.hasContent ? intersect(g.content, grow(viewport, outset)) : std::nullopt;
            if (!area) {
                g.hidden = true;
                continue;
            }
            const double left = std::floor(area->x * scaleX);
            const double top = std::floor(area->y * scaleY);
            const double right = std::ceil((area->x + area->width) * scaleX);
            const double bottom = std::ceil((area->y + area->height) * scaleY);
            if (!(right - left >= 1.0) || !(bottom - top >= 1.0) || right - left > maxSurfaceDimension ||
                bottom - top > maxSurfaceDimension) {
                fallback(g, "surface size");
                continue;
            }
            g.width = static_cast<std::uint32_t>(right - left);
            g.height = static_cast<std::uint32_t>(bottom - top);
            g.rect = {left / scaleX, top / scaleY, g.width / scaleX, g.height / scaleY};
            std::uint32_t surfaceCount = 1;
            if (node.filter) {
                for (const auto& op : node.filter->operations) {
                    surfaceCount = std::max<std::uint32_t>(surfaceCount, op.kind == 2 ? 3 : 2);
                }
            }
            const std::uint64_t bytes = std::uint64_t{g.width} * g.height * 4 * surfaceCount;
            if (surfaceBytesThisFrame + bytes > budget) {
                fallback(g, "surface memory budget");
                continue;
            }
            if (node.mask && !g.hidden) {
                if (maskCount >= detail::kMaskRecords) {
                    fallback(g, "mask record budget");
                    continue;
                }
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
        for (std::size_t i = 1; i <= nodes; ++i) {
            effects[i] =
                stateFor(static_cast<std::uint32_t>(i), captureOf(static_cast<std::uint32_t>(i), list), list);
        }
    }

    static bool filterValuesFit(const dom_core::FilterEffect& filter) {
        try {
            for (const dom_core::FilterOperation& op : filter.operations) {
                for (const double v : op.matrix) {
                    (void)detail::narrow(v);
                }
                for (const double v : {op.offsetX, op.offsetY, op.radius, op.color[0], op.color[1],
                                       op.color[2], op.color[3]}) {
                    (void)detail::narrow(v);
                }
            }
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    static void writeMask(detail::MaskRecord& record, const dom_core::MaskEffect& mask) {
        record = detail::MaskRecord{};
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
                return detail::Vec4{detail::narrow(a), detail::narrow(b), detail::narrow(c),
                                    detail::narrow(d)};
            };
            r.clip = v4(l.clip.x, l.clip.y, l.clip.width, l.clip.height);
            const auto& h = l.radii.horizontal;
            const auto& v = l.radii.vertical;
            r.radii = v4(h[0], h[1], h[2], h[3]);
            r.radiiY = v4(v[0] >= 0 ? v[0] : h[0], v[1] >= 0 ? v[1] : h[1], v[2] >= 0 ? v[2] : h[2],
                          v[3] >= 0 ? v[3] : h[3]);
            r.tile = v4(l.tile.x, l.tile.y, l.tile.width, l.tile.height);
            r.alphas = v4(l.alphas[0], l.alphas[1], l.alphas[2], l.alphas[3]);
            r.stops = v4(l.stops[0], l.stops[1], l.stops[2], l.stops[3]);
            r.parameters = v4(l.angle, l.composite, l.repeat, 0);
        }
    }

    std::uint64_t surfaceBudget(std::uint32_t width, std::uint32_t height) const {
        if (surfaceBudgetOverride) {
            return *surfaceBudgetOverride;
        }
        return std::max<std::uint64_t>(64ull << 20, 16ull * width * height);
    }

    // Splits the draws of context `context` into entries; nested groups collect their own members.
    void buildEntries(std::uint32_t context, const std::vector<std::uint32_t>& members,
                      const DisplayList& list, std::vector<Entry>& entries) {
        std::uint32_t open = 0;
        std::map<std::uint32_t, std::vector<std::uint32_t>> nested;
        for (std::uint32_t d : members) {
            const std::uint32_t capture = captureOf(draws[d].effectNode, list);
            std::uint32_t top = 0;
            for (std::uint32_t g = capture; g != context && g != 0; g = parentGroup(g, list)) {
                top = g;
            }
            if (top == 0) {
                entries.push_back({false, d});
                open = 0;
                continue;
            }
            if (top == open) {
                nested[top].push_back(d);
                continue;
            }
            GroupPlan& g = groups[top];
            if (g.entered) {
                // The group was composited before this item: paint the item where it stands, with
                // every opacity between it and the context, instead of losing it.
                ++stats.effectOrderDirectDraws;
                if (spareEffectState >= detail::kEffectStates) {
                    draws[d].skip = true;
                    continue;
                }
                const std::uint32_t state = spareEffectState++;
                effects[state] = stateFor(draws[d].effectNode, context, list);
                uniforms[draws[d].uniformOffset / 256].roundedClip[2] = static_cast<float>(state);
                entries.push_back({false, d});
                open = 0;
                continue;
            }
            g.entered = true;
            open = top;
            nested[top].push_back(d);
            entries.push_back({true, top});
        }
        for (auto& [group, groupMembers] : nested) {
            buildEntries(group, groupMembers, list, groups[group].entries);
        }
    }

    EffectSurface& acquireSurface(std::uint32_t width, std::uint32_t height, int& index) {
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
                                    WGPUTextureUsage_CopySrc);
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

    std::uint64_t heldSurfaceBytes() const {
        std::uint64_t bytes = 0;
        for (const EffectSurface& s : surfaces) {
            bytes += s.bytes();
        }
        for (const EffectSurface& s : reducedSurfaces) {
            bytes += s.bytes();
        }
        return bytes;
    }

    // A reduced-blur surface of exactly this size and role; surfaces are shared by every reduced
    // blur of the frame, since each blur's passes run before the next one's.
    std::optional<std::uint32_t> reducedSurface(std::uint32_t width, std::uint32_t height, bool scratch,
                                                std::vector<std::uint32_t>& created, std::uint64_t budget) {
        for (std::size_t i = 0; i < reducedSurfaces.size(); ++i) {
            EffectSurface& s = reducedSurfaces[i];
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
        if ((reducedSurfaceCap && pooled + bytes > *reducedSurfaceCap) ||
            heldSurfaceBytes() + bytes > budget || reducedSurfaces.size() >= kReducedPoolLimit) {
            return std::nullopt;
        }
        EffectSurface s;
        s.texture = makeTexture("dom-reduced-blur", width, height,
                                WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
        if (!s.texture) {
            return std::nullopt;
        }
        s.width = width;
        s.height = height;
        s.scratch = scratch;
        s.lastFrame = frameNumber;
        s.view = wgpu::TextureView::acquire(wgpuTextureCreateView(s.texture.get(), nullptr));
        s.bindGroup = textureBindGroup("dom-reduced-blur", s.view.get(), linearSampler.get());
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

    // The halved surfaces of a blur reduced by `factor`, then a scratch of the smallest size. When
    // one cannot be had, the attempt is undone (stamps too, so it protects nothing from trimming)
    // and the blur runs at full resolution.
    ReducedBlurPlan prepareReducedBlur(std::uint32_t factor, std::uint32_t width, std::uint32_t height,
                                       std::uint64_t budget) {
        if (factor <= 1) {
            return {};
        }
        std::vector<std::uint64_t> stamps;
        stamps.reserve(reducedSurfaces.size());
        for (const EffectSurface& s : reducedSurfaces) {
            stamps.push_back(s.lastFrame);
        }
        std::vector<std::uint32_t> created;
        const auto abandonReducedBlur = [&]() {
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

    void countReducedBlur(const ReducedBlurPlan& plan) {
        const EffectSurface& last = reducedSurfaces[plan.chain.back() - kFirstReducedSurface];
        stats.reducedBlurWork += std::uint64_t{last.width} * last.height * 2;
        stats.largestReductionFactor = std::max(stats.largestReductionFactor, plan.factor);
    }

    PaintUniform passUniform(const DisplayList& list, const GroupPlan& g) const {
        PaintUniform u;
        u.viewportKindOpacity = {detail::narrow(list.width), detail::narrow(list.height), 0.0f, 1.0f};
        const detail::Vec4 rect{detail::narrow(g.rect.x), detail::narrow(g.rect.y),
                                detail::narrow(g.rect.width), detail::narrow(g.rect.height)};
        u.sourceRect = rect;
        u.layer = rect;
        u.stops = {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
        u.device = {detail::narrow(list.rasterScale), 0, 0, 0};
        return u;
    }

    // A large backdrop blur on reduced copies of the region under the element: reduce from the
    // backdrop frame, blur across and down at the smallest size, and draw the element over it.
    bool reduceBackdrop(Draw& draw, PaintUniform& u, const DisplayList& list, const detail::Vec4& frameStops,
                        double left, double top, std::uint32_t width, std::uint32_t height, double scaleX,
                        double scaleY) {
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
        const ReducedBlurPlan plan =
            prepareReducedBlur(factor, w, h, surfaceBudget(targetWidth, targetHeight));
        if (plan.factor <= 1) {
            return false;
        }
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
                const double tx = r.width / s.width / 2;
                const double ty = r.height / s.height / 2;
                p.layer = region;
                p.stops = {detail::narrow(r.x + tx), detail::narrow(r.y + ty),
                           detail::narrow(r.x + r.width - tx), detail::narrow(r.y + r.height - ty)};
            }
            const std::uint32_t slot = takeSlot();
            uniforms[slot] = p;
            draw.reducedPasses.push_back({kind, source, 0, target, slot * 256});
        };
        std::uint32_t previous = 0;
        for (const std::uint32_t slot : plan.chain) {
            add(FilterPass::Kind::Reduce, previous, slot);
            previous = slot;
        }
        add(FilterPass::Kind::Horizontal, previous, plan.scratch);
        add(FilterPass::Kind::Vertical, plan.scratch, previous);
        draw.reducedResult = previous;
        u.layer = region;
        countReducedBlur(plan);
        return true;
    }

    // Scratch surfaces and pass uniforms of the backdrop draws painted onto the frame; a backdrop
    // inside an effect group has no backdrop frame to read and is left out.
    bool prepareBackdrops(const DisplayList& list, const std::vector<Entry>& rootEntries,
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
            if (!atRoot[d]) {
                draw.skip = true;
                ++stats.effectGroupFallbacks;
                stats.lastEffectFallback = "backdrop root without a surface";
                continue;
            }
            PaintUniform& u = uniforms[d];
            const double sigma = u.paint[1];
            const auto bounds = trees.screenBounds(*draw.item, draw.item->bounds);
            const auto area = bounds ? intersect(grow(*bounds, 3 * sigma + 1), viewport) : std::nullopt;
            const auto box = bounds ? intersect(*bounds, viewport) : std::nullopt;
            if (!area || !box) {
                draw.skip = true;
                continue;
            }
            const double left = std::floor(area->x * scaleX);
            const double top = std::floor(area->y * scaleY);
            const auto width = static_cast<std::uint32_t>(std::ceil((area->x + area->width) * scaleX) - left);
            const auto height =
                static_cast<std::uint32_t>(std::ceil((area->y + area->height) * scaleY) - top);
            // The blur reads only the element's own backdrop, mirrored at its edges.
            const detail::Vec4 frameStops{detail::narrow(box->x + 0.5 / scaleX),
                                          detail::narrow(box->y + 0.5 / scaleY),
                                          detail::narrow(box->x + box->width - 0.5 / scaleX),
                                          detail::narrow(box->y + box->height - 0.5 / scaleY)};
            if (reduceBackdrop(draw, u, list, frameStops, left, top, width, height, scaleX, scaleY)) {
                any = true;
                continue;
            }
            const CssRect r{left / scaleX, top / scaleY, width / scaleX, height / scaleY};
            acquireSurface(width, height, draw.scratchSurface);
            PaintUniform h;
            h.viewportKindOpacity = u.viewportKindOpacity;
            h.sourceRect = {detail::narrow(r.x), detail::narrow(r.y), detail::narrow(r.width),
                            detail::narrow(r.height)};
            h.layer = {0, 0, detail::narrow(list.width), detail::narrow(list.height)};
            h.stops = frameStops;
            h.paint = u.paint;
            h.roundedClip = {0, u.roundedClip[1], 0, 0};
            h.device = u.device;
            const std::uint32_t slot = takeSlot();
            uniforms[slot] = h;
            draw.firstPassOffset = slot * 256;
            u.layer = h.sourceRect;
            u.stops = {detail::narrow(r.x + 0.5 / scaleX), detail::narrow(r.y + 0.5 / scaleY),
                       detail::narrow(r.x + r.width - 0.5 / scaleX),
                       detail::narrow(r.y + r.height - 0.5 / scaleY)};
            any = true;
        }
        return any;
    }

    static void pushDouble(std::vector<std::uint64_t>& words, double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        words.push_back(bits);
    }

    static void pushBytes(std::vector<std::uint64_t>& words, const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, std::min<std::size_t>(8, size - i));
            words.push_back(word);
        }
    }

    void pushTransform(std::vector<std::uint64_t>& words, std::uint32_t node) const {
        if (node == 0 || node >= trees.transforms().size()) {
            words.push_back(node);
            return;
        }
        const dom_core::AffineTransform& t = trees.transforms()[node].screen;
        for (const double v : {t.a, t.b, t.c, t.d, t.e, t.f}) {
            pushDouble(words, v);
        }
    }

    // ---- damage ----

    // Device pixels [x0, x1) × [y0, y1).
    struct PixelRect {
        std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        [[nodiscard]] bool empty() const { return x1 <= x0 || y1 <= y0; }
        void add(const PixelRect& o) {
            if (o.empty()) {
                return;
            }
            if (empty()) {
                *this = o;
                return;
            }
            x0 = std::min(x0, o.x0);
            y0 = std::min(y0, o.y0);
            x1 = std::max(x1, o.x1);
            y1 = std::max(y1, o.y1);
        }
    };
    struct DrawRecord {
        std::uint64_t hash = 0;
        PixelRect pixels;
        bool live = false; // samples content that changes without a revision (canvas frames)
    };

    // On: only the changed rectangle of a frame is drawn again: straight into a target known to hold
    // the last frame, otherwise into a target of the compositor's own that keeps the last frame,
    // the whole of which is copied to the frame's target.
    bool damageTracking = false;
    // On a CPU render device (a software Vulkan driver) a change covered by an opaque CPU canvas is
    // drawn by the CPU blit rather than by the driver's sampler at every pixel.
    bool canvasBlit = true;
    bool cpuDevice = false;
    std::vector<std::uint8_t> blitPixels;
    // The last host frame drawn with the shell's items over the canvas: its write, the overlay's
    // rectangle, the digest of the overlay's draws, the canvas's pixels there and, once that frame
    // was shown, the pixels it showed there (BGRX rows).
    struct KeptOverlay {
        std::uint64_t frame = 0;
        PixelRect rect;
        std::uint64_t inputs = 0;
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> under;
        std::vector<std::uint8_t> shown;
    };
    KeptOverlay keptOverlay;
    // The canvas the CPU blit drew this frame: its texture is not written for it.
    std::optional<std::uint64_t> blittedCanvas;
    wgpu::Texture damageTexture;
    wgpu::TextureView damageView;
    std::uint32_t damageWidth = 0;
    std::uint32_t damageHeight = 0;
    WGPUTextureFormat damageFormat = WGPUTextureFormat_Undefined;
    bool damageTransparent = false;
    bool damageLargeBefore = false; // the last frame's changes covered more than half the target
    bool damageKeptStale = false;   // the last frame was drawn into the target, not the kept frame
    // The frame is drawn straight into its target (which holds the last one, or is drawn whole).
    bool damageInPlace = false;
    // The last frame's target was a known image that did not hold the frame before it.
    bool damageMissedBefore = false;
    // The content identity of the target that holds the last frame whole, with its size, format and
    // clear colour; 0: none does.
    std::uint64_t inPlaceIdentity = 0;
    std::uint32_t inPlaceWidth = 0;
    std::uint32_t inPlaceHeight = 0;
    rhi::PixelFormat inPlaceFormat = rhi::PixelFormat::Undefined;
    bool inPlaceTransparent = false;
    std::vector<DrawRecord> damageRecords;
    std::vector<std::uint8_t> damageClear;
    bool damageClearTransparent = false;

    // The digest of the last frame's inputs when nothing in it changes on its own (no canvas layer,
    // no GPU canvas version, no text still rasterising): the same inputs draw the same pixels.
    std::optional<std::uint64_t> repeatDigest;

    // Fonts registered or loaded later shape the same text anew.
    std::uint64_t textDigest() {
        return (text.shapedTextGeneration() * 0x9e3779b97f4a7c15ull) ^ (text.registeredFontCount() << 1);
    }

    detail::HeldCanvasContent heldContent() {
        return [this](const dom_core::CanvasFrameBinding& binding) { return heldRasterContent(binding); };
    }

    bool repaintsLastFrame(const DisplayList& list, std::span<const DisplayItem> shellItems, double shellWidth,
                           double shellHeight) {
        if (!repeatDigest || !attached() || renderDevice.isDeviceLost()) {
            return false;
        }
        const detail::PaintDigest digest =
            detail::paintDigest(list, shellItems, shellWidth, shellHeight, false, heldContent());
        if (digest.live || (digest.value ^ textDigest()) != *repeatDigest) {
            return false;
        }
        // The set's canvases are on screen as they stand: the realm hears it as if drawn.
        if (list.canvasFrames && list.canvasFrames->acknowledgement) {
            list.canvasFrames->acknowledgement->store(list.canvasFrames->sequence, std::memory_order_release);
        }
        return true;
    }

    void forgetDamage() noexcept;

    // The draw's paint extent on the target, grown by two pixels for antialiased edges.
    PixelRect drawPixels(const Draw& d, const DisplayList& list, std::uint32_t width, std::uint32_t height,
                         double scaleX, double scaleY) const {
        const PaintUniform& u = uniforms[d.uniformOffset / 256];
        const CssRect local = unite(paintExtent(*d.item, list.rasterScale), CssRect{u.rect[0], u.rect[1], u.rect[2], u.rect[3]});
        dom_core::AffineTransform t;
        if (const auto node = static_cast<std::uint32_t>(u.roundedClip[1]); node != 0 && node < trees.transforms().size()) {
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
        if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) {
            return {0, 0, width, height};
        }
        const auto clampTo = [](double v, std::uint32_t limit) {
            return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
        };
        return {clampTo(std::floor(minX) - 2, width), clampTo(std::floor(minY) - 2, height),
                clampTo(std::ceil(maxX) + 2, width), clampTo(std::ceil(maxY) + 2, height)};
    }

    // The union of the old and new extents of every draw that differs from the last frame's draw at
    // its place; nullopt when the whole target must be drawn.
    std::optional<PixelRect> frameDamage(const DisplayList& list, std::uint32_t count, std::uint32_t width,
                                         std::uint32_t height, double scaleX, double scaleY) {
        std::vector<DrawRecord> records(count);
        std::vector<std::uint64_t> words;
        for (std::uint32_t i = 0; i < count; ++i) {
            const Draw& d = draws[i];
            DrawRecord& r = records[i];
            words.clear();
            words.push_back((d.skip ? 1u : 0u) | (d.textured ? 2u : 0u) | (d.textNotReady ? 4u : 0u) |
                            (d.backdrop ? 8u : 0u));
            words.push_back(reinterpret_cast<std::uintptr_t>(d.bindGroup.get()));
            if (!d.skip) {
                describeDraw(words, d, list);
            }
            r.hash = fnv(words);
            r.live = d.textNotReady || (d.textured && d.textureKey == 0);
            if (d.item == nullptr) {
                // Shell items are laid out over their own viewport: one that changes redraws all.
                r.pixels = {0, 0, width, height};
                continue;
            }
            r.pixels = drawPixels(d, list, width, height, scaleX, scaleY);
        }
        PixelRect damage;
        for (std::uint32_t i = 0; i < std::max<std::size_t>(count, damageRecords.size()); ++i) {
            const DrawRecord* before = i < damageRecords.size() ? &damageRecords[i] : nullptr;
            const DrawRecord* now = i < count ? &records[i] : nullptr;
            if (before != nullptr && now != nullptr && before->hash == now->hash && !now->live &&
                !before->live) {
                continue;
            }
            for (const DrawRecord* r : {before, now}) {
                if (r != nullptr) {
                    damage.add(r->pixels);
                }
            }
        }
        damageRecords = std::move(records);
        if ((damage.x0 == 0 && damage.y0 == 0 && damage.x1 == width && damage.y1 == height)) {
            return std::nullopt;
        }
        return damage;
    }

    // The kept frame the frame is composed into: made again (and drawn whole) when the frame's target
    // changes size, format or clear colour.
    bool prepareDamageTarget(std::uint32_t width, std::uint32_t height, WGPUTextureFormat format, bool transparent);

    // Draws `r` of the frame into `into` (at its place) by the CPU blit when the top-most page draw
    // there (of the first `drawCount`) is a CPU canvas that covers all of `r`, is opaque where it is
    // read, and is drawn as the sampler would draw it plainly: a translation onto whole device
    // pixels, its whole source, no clip inside `r`, no corner, effect or opacity. With `host` (the
    // frame's target, when `r` is the whole frame and nothing but the shell's items in `overlay` is
    // drawn over the canvas) the canvas goes straight into the host memory the target is presented
    // from, where it has some, and into `into` within `overlay`, which the present then reads back
    // over the host memory. `intoHost` says which way
    // it went. False, with `into` untouched, otherwise. `overlayInputs` (a digest of all that the
    // overlay's draws follow from but the canvas) lets a frame whose canvas pixels in `overlay` and
    // whose overlay draws are the last frame's keep the last frame's pixels there instead, when the
    // host memory still holds them as shown: `overlayKept` then says nothing is to be drawn.
    bool blitCanvasArea(const DisplayList& list, std::uint32_t drawCount, const PixelRect& r, WGPUTexture into,
                        std::uint32_t width, std::uint32_t height, double scaleX, double scaleY,
                        const rhi::Texture* host, const PixelRect* overlay = nullptr, bool* intoHost = nullptr,
                        std::optional<std::uint64_t> overlayInputs = std::nullopt, bool* overlayKept = nullptr);
    // A digest of what the shell's draws (of `guestDraws` to `drawCount`) follow from, when all of
    // them are ready to draw.
    std::optional<std::uint64_t> shellDrawInputs(const DisplayList& list, std::span<const DisplayItem> shellItems,
                                                 double shellWidth, double shellHeight, std::uint32_t drawCount,
                                                 std::uint32_t guestDraws, rhi::Extent2D extent);

    // Copies the kept frame, its damage drawn again, into the target image.
    void copyDamageFrame(WGPUCommandEncoder commands, const rhi::Texture& target, rhi::Extent2D extent);

    // Clears the damaged rectangle of `into` (the kept frame or the target) before its draws are
    // replayed over it.
    void clearDamage(WGPUTexture into, const PixelRect& r, bool transparent);

    // What one draw's pixels depend on: its uniform, texture, transform, effect state and clips.
    void describeDraw(std::vector<std::uint64_t>& w, const Draw& d, const DisplayList& list) const {
        const PaintUniform& u = uniforms[d.uniformOffset / 256];
        pushBytes(w, &u, sizeof u);
        w.push_back(d.textureKey);
        w.push_back(d.textureRevision);
        pushTransform(w, static_cast<std::uint32_t>(u.roundedClip[1]));
        const auto state = static_cast<std::uint32_t>(u.roundedClip[2]);
        pushBytes(w, &effects[state], sizeof(detail::EffectState));
        const auto stop = static_cast<std::uint32_t>(effects[state].opacity[1]);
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
            w.push_back((std::uint64_t{clip.transformNode} << 32) | (clip.rect ? 1u : 0u));
            pushTransform(w, clip.transformNode);
        }
    }

    // Everything the group's output depends on: its surface, its filters and every member draw
    // with the transforms, clips and textures the draw reads; nested groups by their own words.
    void describeGroup(std::uint32_t index, const DisplayList& list) {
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
                for (const double v : {op.offsetX, op.offsetY, op.radius, op.color[0], op.color[1],
                                       op.color[2], op.color[3]}) {
                    pushDouble(w, v);
                }
            }
        }
        for (const Entry& e : g.entries) {
            if (e.group) {
                describeGroup(e.index, list);
                const GroupPlan& child = groups[e.index];
                g.retainable = g.retainable && child.retainable;
                w.push_back(0x6772u);
                w.push_back(e.index);
                w.push_back(child.hash);
                const dom_core::EffectNode& childNode = list.effectNodes[e.index - 1];
                pushDouble(w, childNode.opacity);
                w.push_back(childNode.outputClipNode);
                if (child.maskRecord >= 0) {
                    pushBytes(w, &masks[static_cast<std::size_t>(child.maskRecord)],
                              sizeof(detail::MaskRecord));
                    pushTransform(w, masks[static_cast<std::size_t>(child.maskRecord)].header[0]);
                }
                continue;
            }
            const Draw& d = draws[e.index];
            if (d.skip) {
                continue;
            }
            if (d.textNotReady || (d.textured && d.textureKey == 0) || d.backdrop) {
                g.retainable = false;
            }
            describeDraw(w, d, list);
        }
        g.hash = fnv(w);
    }

    void markRetained(std::uint32_t index, bool underHit) {
        GroupPlan& g = groups[index];
        g.underHit = underHit;
        if (!underHit && effectCacheEnabled && g.retainable) {
            const auto found = retainedEffects.find(index);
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

    // Surfaces, composite and filter uniforms of every surfaced group with content.
    void prepareGroups(const DisplayList& list, const std::vector<Entry>& rootEntries) {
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
            if (!g.retainedHit) {
                acquireSurface(g.width, g.height, g.surfaces[0]);
                ++stats.effectGroupSurfaces;
            }
            g.result = 0;
            if (node.filter && !g.retainedHit) {
                ++stats.filterGroups;
                std::uint32_t current = 0;
                const auto scratch = [&](std::uint32_t k) {
                    if (g.surfaces[k] < 0) {
                        acquireSurface(g.width, g.height, g.surfaces[k]);
                    }
                };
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
                const bool reducible = blurDownsample && slotCounter + 8 * node.filter->operations.size() <=
                                                             detail::kUniformSlots;
                // The CSS extent of a pass surface: group surfaces cover the group exactly, a reduced
                // one by its own texels at its level's scale.
                std::map<std::uint32_t, CssRect> reducedExtent;
                const auto extentOf = [&](std::uint32_t slot) {
                    const auto found = reducedExtent.find(slot);
                    return found == reducedExtent.end() ? g.rect : found->second;
                };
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
                const auto reducedBlur = [&](double sigma,
                                             std::uint32_t source) -> std::optional<std::uint32_t> {
                    if (!reducible) {
                        return std::nullopt;
                    }
                    const std::uint32_t factor = reductionFactor(filterTransform, g.width, g.height,
                                                                 g.rect.width, g.rect.height, sigma);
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
                        reducedExtent[slot] = {g.rect.x, g.rect.y, g.rect.width * r.width * level / g.width,
                                               g.rect.height * r.height * level / g.height};
                        addPass(FilterPass::Kind::Reduce, previous, slot, 0.0);
                        previous = slot;
                    }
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
                        const std::uint32_t a = other(current, current == 0 ? 2 : 0);
                        std::uint32_t blurred = current;
                        if (op.kind == 1 && sigma == 0.0) {
                            continue;
                        }
                        if (const auto reduced = sigma > 0.0 ? reducedBlur(sigma, current) : std::nullopt) {
                            if (op.kind == 1) {
                                addPass(FilterPass::Kind::Resample, *reduced, current, 0.0);
                                continue;
                            }
                            blurred = *reduced;
                        } else {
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
                        scratch(a);
                        PaintUniform sh = passUniform(list, g);
                        sh.roundedClip[1] = static_cast<float>(filterNode);
                        const CssRect from = extentOf(blurred);
                        sh.layer = {detail::narrow(from.x), detail::narrow(from.y),
                                    detail::narrow(from.width), detail::narrow(from.height)};
                        sh.stops = {detail::narrow(op.offsetX), detail::narrow(op.offsetY), 0, 0};
                        sh.color2 = {detail::narrow(op.color[0]), detail::narrow(op.color[1]),
                                     detail::narrow(op.color[2]), detail::narrow(op.color[3])};
                        sh.borderWidths = u.layer;
                        const std::uint32_t k = takeSlot();
                        uniforms[k] = sh;
                        g.passes.push_back({FilterPass::Kind::Shadow, blurred, current, a, k * 256});
                        current = a;
                    } else {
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
            composite.paint[0] = g.maskRecord >= 0 ? static_cast<float>(g.maskRecord + 1) : 0.0f;
            composite.roundedClip = {
                static_cast<float>(node.outputClipNode <= list.clipNodes.size() ? node.outputClipNode : 0),
                0.0f, static_cast<float>(node.parent), 0.0f};
            composite.device = {detail::narrow(list.rasterScale), 0, 0, 0};
            const std::uint32_t slot = takeSlot();
            uniforms[slot] = composite;
            g.compositeOffset = slot * 256;
        }
    }

    // ---- recording ----

    struct Recorder {
        Impl& impl;
        WGPUCommandEncoder encoder;
        PipelineEntry& targetPipelines;
        PipelineEntry& surfacePipelines;
        wgpu::RenderPassEncoder pass;
        WGPUTextureView mainView = nullptr;
        WGPUBindGroup backdropFrame = nullptr;
        // Passes into the frame's target draw only inside this rectangle.
        std::optional<PixelRect> scissor;
        // The draw the pass's clear stands for.
        const Draw* cleared = nullptr;

        void begin(WGPUTextureView view, WGPUColor clear, const char* label, bool load = false) {
            WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
            attachment.view = view;
            attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
            attachment.loadOp = load ? WGPULoadOp_Load : WGPULoadOp_Clear;
            attachment.storeOp = WGPUStoreOp_Store;
            attachment.clearValue = clear;
            WGPURenderPassDescriptor d = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
            d.label = rhi::toStringView(label);
            d.colorAttachmentCount = 1;
            d.colorAttachments = &attachment;
            pass = wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder, &d));
            if (scissor && view == mainView) {
                wgpuRenderPassEncoderSetScissorRect(pass.get(), scissor->x0, scissor->y0, scissor->x1 - scissor->x0,
                                                    scissor->y1 - scissor->y0);
            }
        }
        void end() {
            if (pass) {
                wgpuRenderPassEncoderEnd(pass.get());
                pass = {};
            }
        }
        void drawWith(WGPURenderPipeline pipeline, WGPUBindGroup group, std::uint32_t offset) {
            wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
            wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 1, &offset);
            wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
        }
        void draw(const Draw& d, PipelineEntry& pipelines) {
            if (d.skip || !d.bindGroup || &d == cleared) {
                return;
            }
            const bool plain =
                impl.plainPaints && detail::plainPaint(impl.uniforms[d.uniformOffset / 256], d.textured);
            const bool common = !plain && impl.commonPaints &&
                                detail::commonPaint(impl.uniforms[d.uniformOffset / 256], d.textured);
            impl.stats.plainDraws += plain ? 1 : 0;
            impl.stats.commonDraws += common ? 1 : 0;
            const bool clipNode = impl.uniforms[d.uniformOffset / 256].roundedClip[0] != 0.0f;
            const auto field =
                d.textured
                    ? (plain ? &PipelineEntry::plainTexture
                       : common
                           ? (clipNode ? &PipelineEntry::commonClippedTexture : &PipelineEntry::commonTexture)
                           : &PipelineEntry::texture)
                    : (plain ? &PipelineEntry::plainShape
                       : common
                           ? (clipNode ? &PipelineEntry::commonClippedShape : &PipelineEntry::commonShape)
                           : &PipelineEntry::shape);
            drawWith(impl.pipelineOf(pipelines, field), d.bindGroup.get(), d.uniformOffset);
        }
        void entries(const std::vector<Entry>& list, PipelineEntry& pipelines) {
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
                if (g.retainedHit) {
                    drawWith(impl.pipelineOf(pipelines, &PipelineEntry::texture),
                             impl.retainedEffects[e.index].bindGroup.get(), g.compositeOffset);
                    continue;
                }
                if (g.hidden || g.surfaces[0] < 0) {
                    continue;
                }
                const EffectSurface& s = impl.surfaces[static_cast<std::size_t>(g.surfaces[g.result])];
                drawWith(impl.pipelineOf(pipelines, &PipelineEntry::texture), s.bindGroup.get(),
                         g.compositeOffset);
            }
        }
        // The scene so far is in the backdrop frame: blur the part under the item across into its
        // scratch surface, then draw the item with the vertical pass over the resumed scene.
        void backdrop(const Draw& d, PipelineEntry& pipelines) {
            if (d.skip || backdropFrame == nullptr) {
                return;
            }
            if (!d.reducedPasses.empty()) {
                end();
                for (const FilterPass& p : d.reducedPasses) {
                    begin(impl.reducedSurfaces[p.target - kFirstReducedSurface].view.get(),
                          WGPUColor{0, 0, 0, 0}, "dom-reduced-blur");
                    const WGPUBindGroup source =
                        p.source == 0 ? backdropFrame
                                      : impl.reducedSurfaces[p.source - kFirstReducedSurface].bindGroup.get();
                    WGPURenderPipeline pipeline =
                        impl.pipelineOf(surfacePipelines, &PipelineEntry::backdropReduce);
                    if (p.kind == FilterPass::Kind::Horizontal) {
                        pipeline = impl.pipelineOf(surfacePipelines, &PipelineEntry::blurHorizontal);
                    } else if (p.kind == FilterPass::Kind::Vertical) {
                        pipeline = impl.pipelineOf(surfacePipelines, &PipelineEntry::backdropVertical);
                    }
                    drawWith(pipeline, source, p.uniformOffset);
                    end();
                }
                begin(mainView, WGPUColor{0, 0, 0, 0}, "dom-compositor-pass", true);
                drawWith(impl.pipelineOf(pipelines, &PipelineEntry::backdropComposite),
                         impl.reducedSurfaces[d.reducedResult - kFirstReducedSurface].bindGroup.get(),
                         d.uniformOffset);
                impl.stats.offscreenPasses += static_cast<std::uint32_t>(d.reducedPasses.size());
                impl.stats.blurPasses += 2;
                return;
            }
            if (d.scratchSurface < 0) {
                return;
            }
            const EffectSurface& scratch = impl.surfaces[static_cast<std::size_t>(d.scratchSurface)];
            end();
            begin(scratch.view.get(), WGPUColor{0, 0, 0, 0}, "dom-backdrop-pass");
            drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::blurHorizontal), backdropFrame,
                     d.firstPassOffset);
            end();
            begin(mainView, WGPUColor{0, 0, 0, 0}, "dom-compositor-pass", true);
            drawWith(impl.pipelineOf(pipelines, &PipelineEntry::blurVertical), scratch.bindGroup.get(),
                     d.uniformOffset);
            impl.stats.offscreenPasses += 2;
            impl.stats.blurPasses += 2;
        }
        // Children first, so every composite samples a finished surface.
        void renderGroup(std::uint32_t node) {
            GroupPlan& g = impl.groups[node];
            if (g.retainedHit || g.hidden || g.surfaces[0] < 0) {
                return;
            }
            for (const Entry& e : g.entries) {
                if (e.group) {
                    renderGroup(e.index);
                }
            }
            const auto surface = [&](std::uint32_t k) -> EffectSurface& {
                return k >= kFirstReducedSurface ? impl.reducedSurfaces[k - kFirstReducedSurface]
                                                 : impl.surfaces[static_cast<std::size_t>(g.surfaces[k])];
            };
            const auto view = [&](std::uint32_t k) { return surface(k).view.get(); };
            begin(view(0), WGPUColor{0, 0, 0, 0}, "dom-effect-group");
            ++impl.stats.offscreenPasses;
            entries(g.entries, surfacePipelines);
            end();
            for (const FilterPass& p : g.passes) {
                begin(view(p.target), WGPUColor{0, 0, 0, 0},
                      p.target >= kFirstReducedSurface ? "dom-reduced-blur" : "dom-filter-pass");
                ++impl.stats.offscreenPasses;
                EffectSurface& source = surface(p.source);
                switch (p.kind) {
                case FilterPass::Kind::Reduce:
                    drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterReduce),
                             source.bindGroup.get(), p.uniformOffset);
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
                    drawWith(impl.pipelineOf(surfacePipelines, &PipelineEntry::filterMatrix),
                             source.bindGroup.get(), p.uniformOffset);
                    break;
                case FilterPass::Kind::Shadow: {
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
    };

    // A frame with only its changed rectangle drawn again: in place when the target is known to hold
    // the last frame (its content identity), otherwise into the kept frame, copied whole to the target.
    void composeWithDamage(Recorder& recorder, const DisplayList& list, std::span<const DisplayItem> shellItems,
                           double shellWidth, double shellHeight, std::uint32_t drawCount, std::uint32_t guestDraws,
                           const std::vector<Entry>& rootEntries, const rhi::Texture& texture, rhi::Extent2D extent,
                           rhi::PixelFormat format, bool transparent, double scaleX, double scaleY,
                           WGPUTextureView view, WGPUColor clear, const std::function<WGPUColor()>& wholeClear,
                           PipelineEntry& targetPipelines, WGPUCommandEncoder commands);

    // A frame whose change is covered by an opaque CPU canvas (see blitCanvasArea), drawn by the
    // CPU blit with the shell's items over it; false, with nothing drawn, when the blit cannot serve.
    bool composeByCanvasBlit(Recorder& recorder, const DisplayList& list, std::span<const DisplayItem> shellItems,
                             double shellWidth, double shellHeight, std::uint32_t drawCount,
                             std::uint32_t guestDraws, const std::optional<PixelRect>& damage,
                             const PixelRect& changed, bool large, bool fresh, const rhi::Texture& texture,
                             rhi::Extent2D extent, double scaleX, double scaleY, WGPUTextureView view,
                             WGPUColor clear, PipelineEntry& targetPipelines, WGPUCommandEncoder commands);
    // The pixels the shell's items can touch, when every one is bounded in the frame.
    std::optional<PixelRect> shellPixels(const DisplayList& list, std::span<const DisplayItem> shellItems,
                                         double shellWidth, double shellHeight, std::uint32_t drawCount,
                                         std::uint32_t guestDraws, rhi::Extent2D extent) const;

    std::optional<std::string> encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                      const DisplayList& input, std::span<const DisplayItem> shellItems,
                                      bool retained, double overlayWidth, double overlayHeight,
                                      bool transparent) {
        if (!attached() || renderDevice.isDeviceLost()) {
            destroyEffectSurfaces();
            return std::string("DOM compositor GPU resources are unavailable");
        }
        std::optional<Recorder> recorder;
        std::uint32_t drawCount = 0;
        if (!passTimerAttempted) {
            passTimerAttempted = true;
            passTimer = detail::GpuPassTimer::create(device);
        }
        if (passTimer) {
            passTimer->drain();
        }
        repeatDigest.reset();
        try {
            const Clock::time_point start = Clock::now();
            const DomCompositorFrameStats previous = stats;
            stats = DomCompositorFrameStats{};
            stats.gpuMs = previous.gpuMs;
            stats.gpuMsValid = previous.gpuMsValid;

            const bool useRetained =
                retained && input.items.empty() && retainedBindGroup && retainedUniformValid;
            const DisplayList& list = useRetained ? retainedList : input;
            if (shellItems.size() > detail::kShellItemBudget) {
                throw std::invalid_argument("DOM display list exceeds the paint item budget");
            }
            const std::size_t listItems = std::min<std::size_t>(list.items.size(), detail::kListItemBudget);
            if (list.items.size() > detail::kListItemBudget) {
                stats.itemsDroppedOverBudget = static_cast<std::uint32_t>(list.items.size() - listItems);
                if (!budgetWarned) {
                    spdlog::warn(
                        "DOM display list has {} items; the {} past the paint item budget of {} are not "
                        "drawn",
                        list.items.size(), stats.itemsDroppedOverBudget, detail::kListItemBudget);
                    budgetWarned = true;
                }
            } else {
                budgetWarned = false;
            }
            double shellWidth = overlayWidth;
            double shellHeight = overlayHeight;
            if (!positive(overlayWidth) || !positive(overlayHeight)) {
                if (!shellItems.empty() && !(overlayWidth == 0.0 && overlayHeight == 0.0)) {
                    throw std::invalid_argument("shell overlay has an invalid viewport");
                }
                shellWidth = list.width;
                shellHeight = list.height;
            }
            if (!positive(list.width) || !positive(list.height) || !positive(list.devicePixelRatio) ||
                !positive(list.rasterScale)) {
                throw std::invalid_argument("DOM display list has an invalid viewport");
            }
            ++frameNumber;
            trees.assign(list.transformNodes, list.effectNodes);
            if (target.second == nullptr || !*target.second) {
                throw std::invalid_argument("DOM composition requires a UNORM presentation target");
            }
            const rhi::Texture& texture = *target.second;
            const rhi::PixelFormat format = texture.getPixelFormat();
            if (format != rhi::PixelFormat::RGBA8_UNorm && format != rhi::PixelFormat::BGRA8_UNorm) {
                throw std::invalid_argument("DOM composition requires a UNORM presentation target");
            }
            const rhi::Extent2D extent = texture.getExtent();
            for (const dom_core::ClipNode& clip : list.clipNodes) {
                if (clip.transformNode > list.transformNodes.size()) {
                    throw std::invalid_argument("DOM clip node references an unknown transform node");
                }
            }
            if (list.clipNodes.size() > detail::kRoundedClipNodes) {
                throw std::invalid_argument("DOM display list exceeds the rounded-clip node limit");
            }
            if (trees.transforms().size() > detail::kTransformNodes ||
                trees.opacities().size() > detail::kEffectStates) {
                throw std::invalid_argument("DOM display list exceeds the property-tree node limit");
            }
            for (std::size_t i = 0; i < list.clipNodes.size(); ++i) {
                if (list.clipNodes[i].parent >= i + 1) {
                    throw std::invalid_argument("DOM rounded-clip parent must precede its child");
                }
            }
            if (textTextures) {
                textTextures->beginFrame(frameNumber);
            }

            const detail::TextTextureStats textBefore = text.textures().stats();

            // Canvas versions first: the draws sample what the frame set resolves to.
            uploadCanvasPixels();
            canvas.service();
            canvasCounters = {};
            canvas.housekeeping(canvasCounters);
            activeCanvasSet.reset();
            if (!useRetained) {
                resolveCanvasFrames(list);
            }

            // Draws. A broken item is left out and counted; the frame goes on.
            const Clock::time_point prepareStart = Clock::now();
            FrameContext frame{&list, shellWidth, shellHeight, 0};
            for (std::size_t i = 0; i < listItems; ++i) {
                try {
                    drawItem(frame, list.items[i], true);
                } catch (const std::length_error&) {
                    throw;
                } catch (const std::exception& error) {
                    noteInvalidItem(error);
                }
            }
            drawCount = frame.drawCount;
            if (drawCount == 0 && useRetained) {
                uniforms[0] = retainedUniform;
                Draw& d = draws[0];
                d = Draw{};
                d.textured = true;
                d.bindGroup = retainedBindGroup;
                d.effectNode = static_cast<std::uint32_t>(retainedUniform.roundedClip[2]);
                frame.drawCount = drawCount = 1;
            }
            const std::uint32_t guestDraws = drawCount;
            for (const DisplayItem& item : shellItems) {
                try {
                    drawItem(frame, item, false);
                } catch (const std::length_error&) {
                    throw;
                } catch (const std::exception& error) {
                    noteInvalidItem(error);
                }
            }
            drawCount = frame.drawCount;
            if (stats.invalidItemsSkipped == 0) {
                invalidWarned = false;
            } else if (!invalidWarned) {
                spdlog::warn("DOM display list: {} items left out of the frame ({})",
                             stats.invalidItemsSkipped, stats.lastInvalidItem);
                invalidWarned = true;
            }

            // Effect groups.
            slotCounter = drawCount;
            const double scaleX = extent.width / list.width;
            const double scaleY = extent.height / list.height;
            std::vector<Entry> rootEntries;
            const bool hasGroups =
                !useRetained && std::any_of(list.effectNodes.begin(), list.effectNodes.end(),
                                            [](const auto& n) { return isolates(n); });
            if (hasGroups) {
                planEffectGroups(list, guestDraws, scaleX, scaleY);
                std::vector<std::uint32_t> members(guestDraws);
                for (std::uint32_t d = 0; d < guestDraws; ++d) {
                    members[d] = d;
                }
                buildEntries(0, members, list, rootEntries);
                try {
                    prepareGroups(list, rootEntries);
                } catch (const std::length_error&) {
                    // Out of uniform slots: draw every group's members directly.
                    stats.lastEffectFallback = "uniform reserve";
                    ++stats.effectGroupFallbacks;
                    for (auto& g : groups) {
                        g = GroupPlan{};
                    }
                    for (std::size_t i = 1; i < groups.size(); ++i) {
                        effects[i] = stateFor(static_cast<std::uint32_t>(i), 0, list);
                    }
                    rootEntries.clear();
                    for (std::uint32_t d = 0; d < guestDraws; ++d) {
                        uniforms[d].roundedClip[2] = static_cast<float>(draws[d].effectNode);
                        rootEntries.push_back({false, d});
                    }
                    slotCounter = drawCount;
                }
            } else {
                groups.assign(list.effectNodes.size() + 1, GroupPlan{});
                for (std::size_t i = 1; i <= list.effectNodes.size(); ++i) {
                    effects[i] = stateFor(static_cast<std::uint32_t>(i), 0, list);
                }
                for (std::uint32_t d = 0; d < guestDraws; ++d) {
                    rootEntries.push_back({false, d});
                }
            }
            for (std::uint32_t d = guestDraws; d < drawCount; ++d) {
                rootEntries.push_back({false, d});
            }
            const bool backdrops = prepareBackdrops(list, rootEntries, guestDraws, scaleX, scaleY);
            std::uint32_t blitOffset = 0;
            if (backdrops) {
                PaintUniform blit;
                blit.viewportKindOpacity = {detail::narrow(list.width), detail::narrow(list.height), 0, 1};
                blit.sourceRect = {0, 0, detail::narrow(list.width), detail::narrow(list.height)};
                blitOffset = takeSlot() * 256;
                uniforms[blitOffset / 256] = blit;
            }
            stats.prepareMs = ms(prepareStart, Clock::now());

            // Uploads.
            const Clock::time_point uploadStart = Clock::now();
            for (std::size_t i = 0; i < list.clipNodes.size(); ++i) {
                const dom_core::ClipNode& c = list.clipNodes[i];
                detail::RoundedClipNode& n = clips[i];
                const auto& h = c.radii.horizontal;
                const auto& v = c.radii.vertical;
                try {
                    n.bounds = {detail::narrow(c.bounds.x), detail::narrow(c.bounds.y),
                                detail::narrow(c.bounds.width), detail::narrow(c.bounds.height)};
                    n.radii = {detail::narrow(h[0]), detail::narrow(h[1]), detail::narrow(h[2]),
                               detail::narrow(h[3])};
                    n.radiiY = {
                        detail::narrow(v[0] >= 0 ? v[0] : h[0]), detail::narrow(v[1] >= 0 ? v[1] : h[1]),
                        detail::narrow(v[2] >= 0 ? v[2] : h[2]), detail::narrow(v[3] >= 0 ? v[3] : h[3])};
                    n.parentAndPadding = {c.parent, c.transformNode, c.rect ? 1u : 0u, 0u};
                } catch (const std::runtime_error&) {
                    // An empty rectangle: what this clip holds is hidden, the rest of the frame drawn.
                    n = detail::RoundedClipNode{};
                    n.parentAndPadding = {c.parent, c.transformNode, 1u, 0u};
                    noteInvalid("DOM compositor value is outside float range");
                }
            }
            if (!list.clipNodes.empty()) {
                wgpuQueueWriteBuffer(queue.get(), clipBuffer.get(), 0, clips.data(),
                                     list.clipNodes.size() * sizeof(detail::RoundedClipNode));
            }
            const auto& composed = trees.transforms();
            for (std::size_t i = 1; i < composed.size(); ++i) {
                detail::TransformNodeRecord& r = transforms[i];
                const dom_core::ComposedTransform& t = composed[i];
                if (!t.invertible) {
                    r = detail::TransformNodeRecord{};
                    continue;
                }
                const auto f = detail::clampToFloat;
                r.forward0 = {f(t.screen.a), f(t.screen.c), f(t.screen.e), f(t.inverseMaximumScale)};
                r.forward1 = {f(t.screen.b), f(t.screen.d), f(t.screen.f), 0.0f};
                r.inverse0 = {f(t.inverse.a), f(t.inverse.c), f(t.inverse.e), 0.0f};
                r.inverse1 = {f(t.inverse.b), f(t.inverse.d), f(t.inverse.f), 0.0f};
            }
            if (composed.size() > 1) {
                wgpuQueueWriteBuffer(queue.get(), transformBuffer.get(), sizeof(detail::TransformNodeRecord),
                                     &transforms[1],
                                     (composed.size() - 1) * sizeof(detail::TransformNodeRecord));
            }
            const std::size_t effectCount =
                std::max<std::size_t>(spareEffectState, list.effectNodes.size() + 1);
            if (effectCount > 1) {
                wgpuQueueWriteBuffer(queue.get(), effectBuffer.get(), sizeof(detail::EffectState),
                                     &effects[1], (effectCount - 1) * sizeof(detail::EffectState));
            }
            std::uint32_t maskCount = 0;
            for (const auto& g : groups) {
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
            stats.uploadMs = ms(uploadStart, Clock::now());

            // Passes.
            const Clock::time_point passStart = Clock::now();
            PipelineEntry& targetPipelines = pipeline(rhi::detail::toWebGPU(format));
            PipelineEntry& surfacePipelines = pipeline(WGPUTextureFormat_RGBA8Unorm);
            recorder.emplace(Recorder{*this, commands.getHandle(), targetPipelines, surfacePipelines, {}});
            // Empty compute passes bracket every pass of the frame, backdrop segments included.
            const bool timed = passTimer && passTimer->available();
            if (timed) {
                passTimer->beginPass(commands.getHandle());
            }
            for (const Entry& e : rootEntries) {
                if (e.group) {
                    recorder->renderGroup(e.index);
                }
            }
            const wgpu::TextureView view = texture.getImageView();
            const WGPUColor clear = transparent ? WGPUColor{0, 0, 0, 0} : WGPUColor{0, 0, 0, 1};
            const auto background = backdrops ? std::nullopt : leadingBackground(rootEntries, list);
            // A pass that clears the whole target: to the page's background where there is one.
            const auto wholeClear = [&] {
                recorder->cleared = background ? background->first : nullptr;
                stats.backgroundCleared = background.has_value();
                return background ? background->second : clear;
            };
            if (backdrops) {
                forgetDamage();
                stats.damage = {0, 0, extent.width, extent.height};
                int frameIndex = -1;
                EffectSurface& frameSurface = acquireSurface(extent.width, extent.height, frameIndex);
                recorder->mainView = frameSurface.view.get();
                recorder->backdropFrame = frameSurface.bindGroup.get();
                recorder->begin(recorder->mainView, clear, "dom-compositor-pass");
                recorder->entries(rootEntries, surfacePipelines);
                recorder->end();
                recorder->begin(view.get(), clear, "dom-compositor-pass");
                recorder->drawWith(pipelineOf(targetPipelines, &PipelineEntry::blit),
                                   frameSurface.bindGroup.get(), blitOffset);
                recorder->end();
            } else if (damageTracking && !useRetained && !hasGroups &&
                       (wgpuTextureGetUsage(texture.getImageHandle()) & WGPUTextureUsage_CopyDst) != 0) {
                composeWithDamage(*recorder, list, shellItems, shellWidth, shellHeight, drawCount, guestDraws,
                                  rootEntries, texture, extent, format, transparent, scaleX, scaleY, view.get(), clear,
                                  wholeClear, targetPipelines, commands.getHandle());
            } else {
                forgetDamage();
                recorder->mainView = view.get();
                recorder->begin(view.get(), wholeClear(), "dom-compositor-pass");
                recorder->entries(rootEntries, targetPipelines);
                recorder->end();
                stats.damage = {0, 0, extent.width, extent.height};
            }
            if (timed) {
                passTimer->endPass(commands.getHandle());
                passTimer->collect(commands.getHandle());
            }
            if (passTimer) {
                const detail::GpuPassTimer::Reading reading = passTimer->reading();
                stats.gpuMs = reading.milliseconds;
                stats.gpuMsValid = reading.valid;
            }
            stats.passRecordMs = ms(passStart, Clock::now());
            writePendingCanvasRasters(std::exchange(blittedCanvas, std::nullopt));

            if (effectCacheEnabled && hasGroups) {
                retainRenderedGroups(commands.getHandle());
            }
            if (!useRetained && std::none_of(draws.begin(), draws.begin() + drawCount, [](const Draw& d) {
                    return d.textNotReady || (d.textured && d.textureKey == 0);
                })) {
                const detail::PaintDigest digest =
                    detail::paintDigest(list, shellItems, overlayWidth, overlayHeight, transparent, heldContent());
                if (!digest.live) {
                    repeatDigest = digest.value ^ textDigest();
                }
            }
            releaseDraws(drawCount);
            endFrame(extent.width, extent.height);
            stats.displayItems = static_cast<std::uint32_t>(list.items.size() + shellItems.size());
            stats.drawsPrepared = drawCount;
            stats.guestDraws = guestDraws;
            const detail::TextTextureStats& textAfter = text.textures().stats();
            stats.textRasterMs = static_cast<float>(textAfter.rasterMs - textBefore.rasterMs);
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
            noteCanvasVisibility(list);
            stats.totalMs = ms(start, Clock::now());
            return std::nullopt;
        } catch (const std::exception& error) {
            dropPendingCanvasRasters();
            blittedCanvas.reset();
            activeCanvasSet.reset();
            forgetDamage();
            canvas.abandonRecordedFrame();
            // The host records its diagnostic frame into the same encoder: never leave a pass open.
            if (recorder) {
                recorder->end();
            }
            destroyEffectSurfaces();
            releaseDraws(detail::kDrawRecords);
            return std::string(error.what());
        }
    }

    void noteInvalidItem(const std::exception& error) {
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
        const std::string_view message = error.what();
        const auto found = std::find(known.begin(), known.end(), message);
        noteInvalid(found != known.end() ? found->data() : known.back().data());
    }

    // Keeps a copy of every group output rendered this frame whose description can be trusted.
    void retainRenderedGroups(WGPUCommandEncoder encoder) {
        for (std::size_t i = 1; i < groups.size(); ++i) {
            GroupPlan& g = groups[i];
            if (!g.surfaced || !g.entered || g.hidden || g.underHit || g.retainedHit || g.surfaces[0] < 0 ||
                !g.retainable || g.words.empty()) {
                continue;
            }
            RetainedEffect& r = retainedEffects[static_cast<std::uint32_t>(i)];
            if (!r.texture || r.width != g.width || r.height != g.height) {
                r.texture =
                    makeTexture("dom-effect-retained", g.width, g.height, WGPUTextureUsage_TextureBinding);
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
            from.texture = surfaces[static_cast<std::size_t>(g.surfaces[g.result])].texture.get();
            WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            to.texture = r.texture.get();
            const WGPUExtent3D size{g.width, g.height, 1};
            wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &size);
            r.words = std::move(g.words);
            r.hash = g.hash;
            r.lastFrame = frameNumber;
        }
        std::uint64_t bytes = 0;
        std::erase_if(retainedEffects,
                      [&](const auto& entry) { return frameNumber - entry.second.lastFrame > 2; });
        for (const auto& [node, r] : retainedEffects) {
            bytes += std::uint64_t{r.width} * r.height * 4;
        }
        stats.retainedEffectBytes = bytes;
    }

    void endFrame(std::uint32_t targetWidth, std::uint32_t targetHeight) {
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
        while (bytes > limit && !surfaces.empty()) {
            auto oldest =
                std::min_element(surfaces.begin(), surfaces.end(),
                                 [](const auto& a, const auto& b) { return a.lastFrame < b.lastFrame; });
            bytes -= oldest->bytes();
            surfaces.erase(oldest);
        }
        for (auto it = reducedSurfaces.begin(); bytes > limit && it != reducedSurfaces.end(); ++it) {
            bytes -= it->bytes();
            *it = EffectSurface{};
        }
        while (!reducedSurfaces.empty() && !reducedSurfaces.back().texture) {
            reducedSurfaces.pop_back();
        }
        stats.effectSurfaceBytes = bytes;
        std::erase_if(imageTextures,
                      [&](const auto& entry) { return frameNumber - entry.second.lastUsed > 2; });
        std::erase_if(canvasRasterTextures,
                      [&](const auto& entry) { return frameNumber - entry.second.entry.lastUsed > 2; });
        std::erase_if(textBindings,
                      [&](const auto& entry) { return frameNumber - entry.second.lastFrame > 2; });
        if (textTextures) {
            textTextures->pruneTextureCaches();
        }
    }

    os::Expected<rhi::CompositorFrameLease, std::string> leaseOf(rhi::PresentedFrame frame) {
        if (!attached() || renderDevice.isDeviceLost()) {
            return os::Unexpected(std::string("DOM compositor GPU resources are unavailable"));
        }
        return rhi::consumePresentedFrame(std::move(frame));
    }

    static void copyWholeTexture(rhi::CommandBuffer& commands, WGPUTexture source, WGPUTexture target,
                                 std::uint32_t width, std::uint32_t height) {
        WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        from.texture = source;
        WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        to.texture = target;
        const WGPUExtent3D size{width, height, 1};
        wgpuCommandEncoderCopyTextureToTexture(commands.getHandle(), &from, &to, &size);
    }

    // The layer's texture at this size and format, made anew when either changed.
    bool prepareLayer(CanvasLayer& layer, std::uint32_t width, std::uint32_t height, WGPUTextureFormat format) {
        if (layer.texture && layer.width == width && layer.height == height && layer.format == format) {
            return true;
        }
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = rhi::toStringView("dom-compositor-canvas-layer");
        d.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
        d.size = {width, height, 1};
        d.format = format;
        wgpu::Texture texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
        wgpu::TextureView view =
            texture ? wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr)) : wgpu::TextureView{};
        if (!texture || !view) {
            layer = CanvasLayer{};
            return false;
        }
        layer.texture = std::move(texture);
        layer.bindGroup = textureBindGroup("dom-compositor-canvas-layer-bind-group", view.get(), linearSampler.get());
        layer.width = width;
        layer.height = height;
        layer.format = format;
        return static_cast<bool>(layer.bindGroup);
    }

    // Pixels presented since the last frame go into their layers before anything samples them.
    void uploadCanvasPixels() {
        for (auto& [identity, layer] : canvasLayers) {
            std::shared_ptr<const image_loader::DecodedImage> image = std::move(layer.pendingPixels);
            layer.pendingPixels.reset();
            if (!image || !prepareLayer(layer, image->width, image->height, WGPUTextureFormat_RGBA8Unorm)) {
                continue;
            }
            WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            destination.texture = layer.texture.get();
            WGPUTexelCopyBufferLayout copy = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
            copy.bytesPerRow = image->width * 4;
            copy.rowsPerImage = image->height;
            const WGPUExtent3D size{image->width, image->height, 1};
            wgpuQueueWriteTexture(queue.get(), &destination, image->pixels.data(), image->pixels.size(), &copy, &size);
            ++stats.canvasLayerUploads;
        }
    }

    void presentCanvasPixels(std::uint64_t identity, std::shared_ptr<const image_loader::DecodedImage> image,
                             std::uint64_t guestSequence) {
        if (identity == 0 || !image || image->format != image_loader::DecodedPixelFormat::Rgba8Unorm || image->width == 0 || image->height == 0 ||
            image->pixels.size() != std::size_t{image->width} * image->height * 4) {
            throw std::invalid_argument("Canvas layer pixels must be a non-empty RGBA8 image of a canvas");
        }
        CanvasLayer& layer = canvasLayers[identity];
        layer.alpha = image->opaque          ? CanvasLayerAlpha::Opaque
                      : image->premultipliedAlpha ? CanvasLayerAlpha::Premultiplied
                                             : CanvasLayerAlpha::Straight;
        layer.pendingPixels = std::move(image);
        layer.guestSequence = guestSequence;
        repeatDigest.reset();
    }

    os::Expected<rhi::CompositorFrameLease, std::string> consume(rhi::PresentedFrame frame, rhi::CommandBuffer& commands,
                                                                 std::uint64_t identity, CanvasLayerAlpha alpha) {
        auto lease = leaseOf(std::move(frame));
        if (!lease.has_value()) {
            return lease;
        }
        WGPUTexture source = lease.value().texture().get();
        const std::uint32_t width = source ? wgpuTextureGetWidth(source) : 0;
        const std::uint32_t height = source ? wgpuTextureGetHeight(source) : 0;
        const WGPUTextureFormat format = source ? wgpuTextureGetFormat(source) : WGPUTextureFormat_Undefined;
        if (!source || (format != WGPUTextureFormat_BGRA8Unorm && format != WGPUTextureFormat_RGBA8Unorm) ||
            width == 0 || height == 0) {
            return os::Unexpected(std::string("Canvas presentation requires a non-empty 8-bit RGBA or BGRA frame"));
        }
        CanvasLayer& layer = canvasLayers[identity];
        if (!prepareLayer(layer, width, height, format)) {
            canvasLayers.erase(identity);
            return os::Unexpected(std::string("Could not create the canvas layer texture"));
        }
        // A frame that came before this one as pixels is older.
        layer.pendingPixels.reset();
        repeatDigest.reset();
        layer.alpha = alpha;
        layer.guestSequence = lease.value().guestFrameSequence();
        copyWholeTexture(commands, source, layer.texture.get(), width, height);
        return lease;
    }

    os::Expected<rhi::CompositorFrameLease, std::string> consume(rhi::PresentedFrame frame,
                                                                 rhi::CommandBuffer& commands) {
        if (!attached() || renderDevice.isDeviceLost()) {
            destroyEffectSurfaces();
        }
        auto lease = leaseOf(std::move(frame));
        if (!lease.has_value()) {
            return lease;
        }
        WGPUTexture source = lease.value().texture().get();
        const std::uint32_t width = source ? wgpuTextureGetWidth(source) : 0;
        const std::uint32_t height = source ? wgpuTextureGetHeight(source) : 0;
        if (!source || wgpuTextureGetFormat(source) != WGPUTextureFormat_BGRA8Unorm || width == 0 ||
            height == 0) {
            return os::Unexpected(std::string("DOM presentation requires a non-empty BGRA8Unorm frame"));
        }
        if (!retainedTexture || retainedWidth != width || retainedHeight != height) {
            WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
            d.label = rhi::toStringView("dom-compositor-retained-canvas");
            d.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
            d.size = {width, height, 1};
            d.format = WGPUTextureFormat_BGRA8Unorm;
            wgpu::Texture texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
            wgpu::TextureView view =
                texture ? wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr))
                        : wgpu::TextureView{};
            if (!texture || !view) {
                return os::Unexpected(std::string("Could not create retained DOM canvas image"));
            }
            retainedTexture = std::move(texture);
            retainedView = std::move(view);
            retainedBindGroup = textureBindGroup("dom-compositor-retained-canvas-bind-group",
                                                 retainedView.get(), linearSampler.get());
            retainedWidth = width;
            retainedHeight = height;
        }
        copyWholeTexture(commands, source, retainedTexture.get(), width, height);
        retainedGuestSequence = lease.value().guestFrameSequence();
        return lease;
    }

    // ---- presentation tests ----

    static bool itemPaintHasVisibleAlpha(const DisplayItem& item) {
        switch (item.kind) {
        case DisplayItemKind::Solid:
        case DisplayItemKind::BoxShadow:
        case DisplayItemKind::Text:
            return item.primaryColor.a > 0.0;
        case DisplayItemKind::Border: {
            const auto& w = item.borderWidths;
            if ((item.flags & dom_core::kDisplayItemFlagPerSideBorderColors) != 0) {
                return (w[0] > 0 && item.primaryColor.a > 0) || (w[1] > 0 && item.secondaryColor.a > 0) ||
                       (w[2] > 0 && item.tertiaryColor.a > 0) || (w[3] > 0 && item.quaternaryColor.a > 0);
            }
            return item.primaryColor.a > 0 && (w[0] > 0 || w[1] > 0 || w[2] > 0 || w[3] > 0);
        }
        case DisplayItemKind::RadialGradient:
        case DisplayItemKind::ConicGradient:
        case DisplayItemKind::LinearGradient:
            return item.primaryColor.a > 0 || item.secondaryColor.a > 0 || item.tertiaryColor.a > 0 ||
                   item.quaternaryColor.a > 0;
        default:
            return true;
        }
    }

    static std::optional<CssRect> intersectPositiveRects(const CssRect& a, const CssRect& b) {
        const auto ok = [](const CssRect& r) {
            return std::isfinite(r.x) && std::isfinite(r.y) && positive(r.width) && positive(r.height) &&
                   std::isfinite(r.x + r.width) && std::isfinite(r.y + r.height);
        };
        if (!ok(a) || !ok(b)) {
            return std::nullopt;
        }
        return intersect(a, b);
    }

    static bool listViewportPositive(const DisplayList& list) {
        return positive(list.width) && positive(list.height) && positive(list.devicePixelRatio) &&
               positive(list.rasterScale);
    }

    static bool rectCoversViewport(const CssRect& r, const DisplayList& list) {
        return std::isfinite(r.x) && std::isfinite(r.y) && positive(r.width) && positive(r.height) &&
               std::isfinite(r.x + r.width) && std::isfinite(r.y + r.height) && listViewportPositive(list) &&
               r.x <= 0 && r.y <= 0 && r.x + r.width >= list.width && r.y + r.height >= list.height;
    }

    static std::optional<CssRect> itemGeometryReachesViewport(const DisplayItem& item,
                                                              const DisplayList& list,
                                                              const dom_core::ComposedPropertyTrees& trees) {
        if (!std::isfinite(item.opacity) || !listViewportPositive(list)) {
            return std::nullopt;
        }
        const CssRect& b = item.bounds;
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !positive(b.width) || !positive(b.height)) {
            return std::nullopt;
        }
        if (item.kind == DisplayItemKind::BoxShadow &&
            (!std::isfinite(item.blurRadius) || !std::isfinite(item.spreadRadius) ||
             !std::isfinite(item.shadowOffset.x) || !std::isfinite(item.shadowOffset.y))) {
            return std::nullopt;
        }
        if (item.kind == DisplayItemKind::Text && !std::isfinite(item.blurRadius)) {
            return std::nullopt;
        }
        const CssRect extent = paintExtent(item, list.rasterScale);
        if (!positive(extent.width) || !positive(extent.height) || !std::isfinite(extent.x) ||
            !std::isfinite(extent.y)) {
            return std::nullopt;
        }
        if (item.effectNode >= trees.opacities().size() || !(trees.opacities()[item.effectNode] > 0.0)) {
            return std::nullopt;
        }
        if (!trees.drawable(item, list.clipNodes)) {
            return std::nullopt;
        }
        const auto local = intersectPositiveRects(extent, item.clip);
        if (!local) {
            return std::nullopt;
        }
        const auto screen = trees.screenBounds(item, *local);
        if (!screen) {
            return std::nullopt;
        }
        auto result = intersectPositiveRects(*screen, CssRect{0, 0, list.width, list.height});
        for (std::uint32_t c = item.roundedClipNode; c != 0 && result;) {
            const dom_core::ClipNode& node = list.clipNodes[c - 1];
            result = intersectPositiveRects(
                *result, dom_core::boundingRect(trees.transforms()[node.transformNode].screen, node.bounds));
            c = node.parent;
        }
        return result;
    }

    static std::optional<dom_core::ComposedPropertyTrees> treesOf(const DisplayList& list) {
        try {
            dom_core::ComposedPropertyTrees trees;
            trees.assign(list.transformNodes, list.effectNodes);
            return trees;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // A canvas still waiting for its first frame.
    bool visibleGpuCanvas(const DisplayItem& item, const DisplayList& list,
                          const dom_core::ComposedPropertyTrees& trees) const {
        return item.kind == DisplayItemKind::Canvas &&
               (item.canvasIdentity == 0 || !canvasLayers.contains(item.canvasIdentity)) && positive(item.bounds.width) &&
               positive(item.bounds.height) && positive(item.opacity) && itemPaintHasVisibleAlpha(item) &&
               itemGeometryReachesViewport(item, list, trees).has_value();
    }
};

} // namespace tovarin::dom_compositor
