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
#include "rhi/BoundedThread.h"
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
// common and plain ones first since a first frame mostly needs only those: the unclipped common
// shape and texture first, which also take draws whose clip nodes cut nothing they paint (text in
// a rounded field).
inline constexpr std::array<PipelineRecipe, 20> kPipelines{{
    {"vertexMain", "shapeFragment", false, &PipelineEntry::commonShape,
     PipelineRecipe::Paint::CommonUnclipped},
    {"vertexMain", "textureFragment", true, &PipelineEntry::commonTexture,
     PipelineRecipe::Paint::CommonUnclipped},
    {"vertexMain", "plainShapeFragment", false, &PipelineEntry::plainShape, PipelineRecipe::Paint::Plain},
    {"vertexMain", "plainTextureFragment", true, &PipelineEntry::plainTexture, PipelineRecipe::Paint::Plain},
    {"vertexMain", "textureFragment", true, &PipelineEntry::commonClippedTexture,
     PipelineRecipe::Paint::Common},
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

// Effect, blur and retained surfaces are in the window's format: the pipelines made (and warmed) for
// the window draw into them, where another format would have a CPU driver compile each shader again.
inline constexpr WGPUTextureFormat kSurfaceFormat = WGPUTextureFormat_BGRA8Unorm;

inline constexpr std::size_t kWarmedPipelines = 7;
inline constexpr std::size_t kDriverWarmedPipelines = 5; // without the full paint's
// Not the full paint's too: on a CPU driver its compile on a helper device held the page's next
// frame for about 2.5 s, against about 0.1 s for the frame that first needs it.
// Of those, drawn ahead on the compositor's own device (the common shape); a helper device draws
// the others, the common texture first, so the two a first frame mostly needs compile at once.
inline constexpr std::size_t kQueueWarmedPipelines = 1;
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
    // driver's shader cache holds them before this device first draws with them; once every one
    // is drawn, the driver's cache is stamped with `identity`.
    void warmOnHelperDevice(std::shared_ptr<rhi::detail::GpuHostContext> host, std::size_t first,
                            std::size_t last, std::string identity);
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
    rhi::BoundedThread helper_;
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
    wgpu::ShaderModule shader;       // a CPU device's: made when a frame first needs a rare paint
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
    wgpu::Texture emptyMaskTexture; // R8, as text masks are
    wgpu::TextureView emptyMaskView;
    // A warm-up draw was submitted before the samplers and stand-in textures were all made.
    bool warmDrawsBeforeStandIns = false;
    std::array<PipelineEntry, 4> pipelines;
    PipelineWarmUp warmed;
    // From the warm-up's start to its draws: whether either cache was empty.
    bool freshPipelineCacheAtWarmUp = false;
    std::string warmUpIdentity; // driverShaderIdentity of the device's host, made once
    // Plain items take the plain entries, common ones the pruned paint; tests turn these off to
    // compare both ways.
    bool plainPaints = true;
    bool commonPaints = true;
    bool clipsLeftOut = true;
    bool backgroundClears = true;

    // The frame's first draw when it paints the whole viewport one opaque colour (a page's
    // background): a pass that clears the whole target clears to that colour instead of shading
    // every pixel twice.
    std::optional<std::pair<const Draw*, WGPUColor>> leadingBackground(const std::vector<Entry>& root,
                                                                       const DisplayList& list) const;
    std::size_t pipelineCount = 0;

    os::ZeroedTable<PaintUniform> uniforms{detail::kUniformSlots};
    os::ZeroedTable<detail::RoundedClipNode> clips{detail::kRoundedClipNodes};
    std::size_t clipNodeCount = 0; // of the frame being encoded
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
         std::optional<DomCompositorEffectCacheOptionsForTesting> cache);

    bool attached() const { return static_cast<bool>(device); }

    // ---- GPU objects ----

    wgpu::Buffer makeBuffer(const char* label, WGPUBufferUsage usage, std::uint64_t size);

    wgpu::Sampler makeSampler(const char* label, WGPUFilterMode filter, WGPUAddressMode u, WGPUAddressMode v);
    wgpu::ShaderModule makeShaderModule(std::string_view text, const char* label);

    wgpu::BindGroupLayout makeLayout(const char* label, std::span<const WGPUBindGroupLayoutEntry> entries);

    wgpu::PipelineLayout makePipelineLayout(const char* label, const wgpu::BindGroupLayout& layout);

    void attachGpuDevice();

    // The GPU objects' thread, when they are made on one; `gpuObjectsMade` tells that it has ended.
    // One that outlasts its bound is abandoned: it writes into this object, which is then never
    // freed (`gpuObjectsAbandoned`), and every later call that needs the objects fails at once.
    rhi::BoundedThread gpuObjectsThread;
    std::atomic<bool> gpuObjectsMade{false};
    std::exception_ptr gpuObjectsError;
    bool gpuObjectsAbandoned = false;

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

    // With either cache empty on a CPU driver, starts the helper device's warm-up; reads the caches.
    void startHelperWarmUp();
    // Starts compiling the pipelines a plain page draws while it is still being built.
    void startPipelineWarmUp();
    // The adapter and the paint shaders, as the driver's shader cache stamp records them.
    [[nodiscard]] std::string driverShaderIdentity(const rhi::detail::GpuHostContext& host) const;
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
    // The samplers and the stand-in texture of each sampled format are made.
    [[nodiscard]] bool standInsMade() const;
    compositor_internal::EarlyWarmDraws earlyWarmDraws;
    std::size_t pipelinesDrawnAhead = 0;

    // RGBA8 unless told: what pixels written from memory are.
    wgpu::Texture makeTexture(const char* label, std::uint32_t width, std::uint32_t height,
                              WGPUTextureUsage usage,
                              WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm);

    // Tightly packed RGBA rows of `width` × `height` into `texture` at (`x`, `y`).
    void writeTexture(WGPUTexture texture, const void* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t x = 0, std::uint32_t y = 0);

    // The shape paints' bind group over `uniform` and the frame's clip, transform and effect nodes.
    wgpu::BindGroup shapeBindGroupFor(const char* label, WGPUBuffer uniform);
    wgpu::BindGroup textureBindGroup(const char* label, WGPUTextureView view, WGPUSampler sampler,
                                     WGPUTextureView colorView = nullptr, WGPUBuffer uniform = nullptr);

    PipelineEntry& pipeline(WGPUTextureFormat format);

    WGPURenderPipelineDescriptor pipelineDescriptor(const PipelineRecipe& recipe, WGPUFragmentState& fragment,
                                                    WGPUColorTargetState& target, WGPUBlendState& blend,
                                                    WGPUTextureFormat format) const;

    // The pipeline of one recipe for an entry's format, made on first use: a page that uses no
    // filter or backdrop never compiles theirs.
    WGPURenderPipeline pipelineOf(PipelineEntry& entry, wgpu::RenderPipeline PipelineEntry::*field);

    void releaseGuestResources() noexcept;

    void destroyEffectSurfaces() noexcept;

    void releaseRetained() noexcept;

    void releaseGpuResources() noexcept;

    void releaseDraws(std::size_t count) noexcept;

    // ---- item draws ----

    bool imageStaging = true;
    // Tests hold the slots busy, as a map not yet answered does: callbacks may come at any time.
    bool uploadSlotsHeld = false;

    // 8-bit RGBA rows without padding (HDR images hold 16 bytes a texel instead).
    static bool validImage(const image_loader::DecodedImage& image);

    // Writes the image's texels into mip 0 of `texture`: through a staging buffer above 4 MiB when
    // one is free, else with the queue's texture write.
    void uploadImageTexels(WGPUTexture texture, const image_loader::DecodedImage& image);

    // True when the texels were copied through a staging buffer, in a submission of their own ahead
    // of the frame's; false when the caller must write them directly.
    bool writeImageTexelsStaged(WGPUTexture texture, std::span<const std::uint8_t> pixels,
                                std::uint32_t width, std::uint32_t height);

    // Texels [x, x + width) × [y, y + height) of the texture written by `fill` straight into a
    // mapped staging buffer (rows of the stride it is given), copied in a submission of their own
    // ahead of the frame's. False when no staging buffer is free or `fill` answers false (nothing
    // is then copied and the buffer stays mapped for a later upload).
    bool stageTexels(WGPUTexture texture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height, const std::function<bool(std::uint8_t*, std::size_t)>& fill);

    // The cached texture of a decoded image, uploaded again when its revision changed; throws for
    // an image that cannot be uploaded.
    CachedTextureResource& imageResource(const std::shared_ptr<const image_loader::DecodedImage>& image);

    // Whether the binding's texels are those the slot's texture already holds (its image, of the
    // same size, owner and alpha facts, equal where it may differ). If so the binding takes the held
    // image's place in the canvas's history with no upload: a canvas drawn again the same way
    // changes nothing on screen, and its texture revision stays, so the frame can be skipped.
    bool adoptUnchangedRaster(CanvasRasterTexture& slot, const dom_core::CanvasFrameBinding& binding);

    // What a CPU canvas binding shows, for the frame digest: the texture content it was found to
    // share (the texture and its revision) when its slot holds it, so publications with the same
    // texels digest the same; nothing when the binding is still to be uploaded.
    std::optional<std::uint64_t> heldRasterContent(const dom_core::CanvasFrameBinding& binding);

    // The texture of a CPU canvas binding: kept while the canvas's size and owner stay; its texels
    // are written by writePendingCanvasRasters.
    CachedTextureResource& canvasRasterResource(const dom_core::CanvasFrameBinding& binding);

    // The texels are written after the frame's passes are recorded, once it is known whether the
    // CPU blit drew the canvas instead of the sampler.
    void awaitTexels(CanvasRasterTexture& slot, const dom_core::CanvasFrameBinding& binding);

    // Writes the texels this frame's canvas draws show into their textures, but for the canvas the
    // CPU blit drew (its texture is not sampled): whole, or, when the binding's damage starts from
    // what the texture holds, its changed rectangle, however many publications were skipped.
    void writePendingCanvasRasters(std::optional<std::uint64_t> blitted);

    // A frame that failed writes nothing: its bindings are gone, and the slots still say what their
    // textures hold.
    void dropPendingCanvasRasters() noexcept;

    // Variant 0 the default group, 1 to 3 the background repeat variants, 4 the device-grid sampler;
    // all but the default are made on first use.
    WGPUBindGroup imageBindGroup(TextureResource& resource, std::size_t variant);

    static int textStretch(const dom_core::ComposedTransform& transform);

    struct FrameContext {
        const DisplayList* list = nullptr;
        double shellWidth = 0.0;
        double shellHeight = 0.0;
        std::uint32_t drawCount = 0;
    };

    // The frame set the draws read: the list's, else the last submitted one, else none (every
    // held read ends, and raster canvases fall back to their own pixels).
    void resolveCanvasFrames(const DisplayList& list);

    // Every 5 s, a line when canvases fell back or were left out.
    void noteCanvasVisibility(const DisplayList& list);

    void noteInvalid(const char* reason);

    // Appends the item's draw, or nothing when it is not drawn. Throws for broken items; the
    // caller skips and counts those.
    void drawItem(FrameContext& frame, const DisplayItem& item, bool guest);

    void storeDraw(FrameContext& frame, bool guest, PaintUniform uniform, Draw&& draw);

    // An untransformed image is drawn into its box with each edge rounded to the device grid, as the
    // reference browser paints replaced content, so a fractional position does not smear it.
    void snapToDeviceGrid(const DisplayItem& item, const DisplayList& list, PaintUniform& uniform) const;

    bool onDeviceGrid(const DisplayItem& item, const image_loader::DecodedImage& image,
                      const DisplayList& list) const;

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
    std::uint32_t captureOf(std::uint32_t node, const DisplayList& list) const;

    std::uint32_t parentGroup(std::uint32_t group, const DisplayList& list) const;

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

    void fallback(GroupPlan& g, const char* reason);

    void planEffectGroups(const DisplayList& list, std::uint32_t guestDraws, double scaleX, double scaleY);

    static bool filterValuesFit(const dom_core::FilterEffect& filter);

    static void writeMask(detail::MaskRecord& record, const dom_core::MaskEffect& mask);

    std::uint64_t surfaceBudget(std::uint32_t width, std::uint32_t height) const;

    // Splits the draws of context `context` into entries; nested groups collect their own members.
    void buildEntries(std::uint32_t context, const std::vector<std::uint32_t>& members,
                      const DisplayList& list, std::vector<Entry>& entries);

    EffectSurface& acquireSurface(std::uint32_t width, std::uint32_t height, int& index);

    std::uint64_t heldSurfaceBytes() const;

    // A reduced-blur surface of exactly this size and role; surfaces are shared by every reduced
    // blur of the frame, since each blur's passes run before the next one's.
    std::optional<std::uint32_t> reducedSurface(std::uint32_t width, std::uint32_t height, bool scratch,
                                                std::vector<std::uint32_t>& created, std::uint64_t budget);

    // The halved surfaces of a blur reduced by `factor`, then a scratch of the smallest size. When
    // one cannot be had, the attempt is undone (stamps too, so it protects nothing from trimming)
    // and the blur runs at full resolution.
    ReducedBlurPlan prepareReducedBlur(std::uint32_t factor, std::uint32_t width, std::uint32_t height,
                                       std::uint64_t budget);

    void countReducedBlur(const ReducedBlurPlan& plan);

    PaintUniform passUniform(const DisplayList& list, const GroupPlan& g) const;

    // A large backdrop blur on reduced copies of the region under the element: reduce from the
    // backdrop frame, blur across and down at the smallest size, and draw the element over it.
    bool reduceBackdrop(Draw& draw, PaintUniform& u, const DisplayList& list, const detail::Vec4& frameStops,
                        double left, double top, std::uint32_t width, std::uint32_t height, double scaleX,
                        double scaleY);

    // Scratch surfaces and pass uniforms of the backdrop draws painted onto the frame; a backdrop
    // inside an effect group has no backdrop frame to read and is left out.
    bool prepareBackdrops(const DisplayList& list, const std::vector<Entry>& rootEntries,
                          std::uint32_t guestDraws, double scaleX, double scaleY);

    static void pushDouble(std::vector<std::uint64_t>& words, double value);

    static void pushBytes(std::vector<std::uint64_t>& words, const void* data, std::size_t size);

    void pushTransform(std::vector<std::uint64_t>& words, std::uint32_t node) const;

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
    // The one draw whose change makes this frame's damage, in place since the last frame (its
    // pixels then are the damage): the canvas blit may take it alone.
    std::optional<std::uint32_t> damageSoleDraw;
    std::vector<std::uint8_t> damageClear;
    bool damageClearTransparent = false;

    // The digest of the last frame's inputs when nothing in it changes on its own (no canvas layer,
    // no GPU canvas version, no text still rasterising): the same inputs draw the same pixels.
    std::optional<std::uint64_t> repeatDigest;

    // Fonts registered or loaded later shape the same text anew.
    std::uint64_t textDigest();

    detail::HeldCanvasContent heldContent();

    bool repaintsLastFrame(const DisplayList& list, std::span<const DisplayItem> shellItems,
                           double shellWidth, double shellHeight);

    void forgetDamage() noexcept;

    // The draw's paint extent on the target, grown by two pixels for antialiased edges.
    PixelRect drawPixels(const Draw& d, const DisplayList& list, std::uint32_t width, std::uint32_t height,
                         double scaleX, double scaleY) const;

    // The union of the old and new extents of every draw that differs from the last frame's draw at
    // its place; nullopt when the whole target must be drawn.
    std::optional<PixelRect> frameDamage(const DisplayList& list, std::uint32_t count, std::uint32_t width,
                                         std::uint32_t height, double scaleX, double scaleY);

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
    void describeDraw(std::vector<std::uint64_t>& w, const Draw& d, const DisplayList& list) const;

    // Everything the group's output depends on: its surface, its filters and every member draw
    // with the transforms, clips and textures the draw reads; nested groups by their own words.
    void describeGroup(std::uint32_t index, const DisplayList& list);

    void markRetained(std::uint32_t index, bool underHit);

    // Surfaces, composite and filter uniforms of every surfaced group with content.
    void prepareGroups(const DisplayList& list, const std::vector<Entry>& rootEntries);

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

        void begin(WGPUTextureView view, WGPUColor clear, const char* label, bool load = false);
        void end();
        void drawWith(WGPURenderPipeline pipeline, WGPUBindGroup group, std::uint32_t offset);
        // The entry that paints uniform `uniformOffset`: the plain or common paints' where they
        // paint it as the full paint does (a CPU driver compiles the full one for seconds).
        WGPURenderPipeline paintPipeline(std::uint32_t uniformOffset, bool textured,
                                         PipelineEntry& pipelines);
        void draw(const Draw& d, PipelineEntry& pipelines);
        void entries(const std::vector<Entry>& list, PipelineEntry& pipelines);
        // The scene so far is in the backdrop frame: blur the part under the item across into its
        // scratch surface, then draw the item with the vertical pass over the resumed scene.
        void backdrop(const Draw& d, PipelineEntry& pipelines);
        // Children first, so every composite samples a finished surface.
        void renderGroup(std::uint32_t node);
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
                                      bool transparent);

    // One frame's encoding from step to step: the list and its target, the draws prepared and the
    // entries the passes record.
    struct FrameEncoding {
        FrameEncoding(const DisplayList& list, std::span<const DisplayItem> shellItems, bool useRetained,
                      double overlayWidth, double overlayHeight, bool transparent)
            : list(list), shellItems(shellItems), useRetained(useRetained), overlayWidth(overlayWidth),
              overlayHeight(overlayHeight), transparent(transparent) {}
        const DisplayList& list;
        std::span<const DisplayItem> shellItems;
        bool useRetained = false;
        double overlayWidth = 0.0, overlayHeight = 0.0;
        bool transparent = false;
        std::size_t listItems = 0; // of the list's items, those within the paint item budget
        double shellWidth = 0.0, shellHeight = 0.0;
        const rhi::Texture* texture = nullptr;
        rhi::PixelFormat format{};
        rhi::Extent2D extent{};
        std::uint32_t drawCount = 0, guestDraws = 0;
        double scaleX = 0.0, scaleY = 0.0; // target pixels per CSS pixel
        std::vector<Entry> rootEntries;
        bool hasGroups = false, backdrops = false;
        std::uint32_t blitOffset = 0; // of the backdrop frame's blit uniform (bytes)
    };
    void startPassTimer();
    std::size_t itemsWithinBudget(const DisplayList& list, std::span<const DisplayItem> shellItems);
    static void resolveShellViewport(FrameEncoding& frame);
    static void checkListViewport(const DisplayList& list);
    static void resolveTarget(FrameEncoding& frame, RenderTargetView target);
    void checkNodeTrees(const DisplayList& list) const;
    void beginEncoding(FrameEncoding& frame, RenderTargetView target);
    void prepareCanvases(const FrameEncoding& frame);
    void drawChecked(FrameContext& context, const DisplayItem& item, bool guest);
    void drawRetainedFrame(FrameContext& context);
    void prepareDraws(FrameEncoding& frame);
    void drawGroupsDirectly(FrameEncoding& frame);
    void planGroupEntries(FrameEncoding& frame);
    void planFlatEntries(FrameEncoding& frame);
    void planRootEntries(FrameEncoding& frame);
    void uploadClipNodes(const DisplayList& list);
    void uploadTransformNodes();
    void uploadFrameState(const DisplayList& list);
    WGPUColor wholeClearColor(Recorder& recorder,
                              const std::optional<std::pair<const Draw*, WGPUColor>>& background,
                              WGPUColor clear);
    void composeWithBackdrops(Recorder& recorder, const FrameEncoding& frame, WGPUTextureView view,
                              WGPUColor clear, PipelineEntry& targetPipelines,
                              PipelineEntry& surfacePipelines);
    void recordPasses(rhi::CommandBuffer& commands, const FrameEncoding& frame,
                      std::optional<Recorder>& recorder);
    void noteRepeatDigest(const FrameEncoding& frame);
    void noteFrameStats(const FrameEncoding& frame, const detail::TextTextureStats& textBefore);
    void abandonFrame(std::optional<Recorder>& recorder);

    void noteInvalidItem(const std::exception& error);

    // Keeps a copy of every group output rendered this frame whose description can be trusted.
    void retainRenderedGroups(WGPUCommandEncoder encoder);

    void endFrame(std::uint32_t targetWidth, std::uint32_t targetHeight);

    os::Expected<rhi::CompositorFrameLease, std::string> leaseOf(rhi::PresentedFrame frame);

    static void copyWholeTexture(rhi::CommandBuffer& commands, WGPUTexture source, WGPUTexture target,
                                 std::uint32_t width, std::uint32_t height);

    // The layer's texture at this size and format, made anew when either changed.
    bool prepareLayer(CanvasLayer& layer, std::uint32_t width, std::uint32_t height,
                      WGPUTextureFormat format);

    // Pixels presented since the last frame go into their layers before anything samples them.
    void uploadCanvasPixels();

    void presentCanvasPixels(std::uint64_t identity, std::shared_ptr<const image_loader::DecodedImage> image,
                             std::uint64_t guestSequence);

    os::Expected<rhi::CompositorFrameLease, std::string> consume(rhi::PresentedFrame frame,
                                                                 rhi::CommandBuffer& commands,
                                                                 std::uint64_t identity,
                                                                 CanvasLayerAlpha alpha);

    os::Expected<rhi::CompositorFrameLease, std::string> consume(rhi::PresentedFrame frame,
                                                                 rhi::CommandBuffer& commands);

    // ---- presentation tests ----

    static bool itemPaintHasVisibleAlpha(const DisplayItem& item);

    static std::optional<CssRect> intersectPositiveRects(const CssRect& a, const CssRect& b);

    static bool listViewportPositive(const DisplayList& list);

    static bool rectCoversViewport(const CssRect& r, const DisplayList& list);

    static std::optional<CssRect> itemGeometryReachesViewport(const DisplayItem& item,
                                                              const DisplayList& list,
                                                              const dom_core::ComposedPropertyTrees& trees);

    static std::optional<dom_core::ComposedPropertyTrees> treesOf(const DisplayList& list);

    // A canvas still waiting for its first frame.
    bool visibleGpuCanvas(const DisplayItem& item, const DisplayList& list,
                          const dom_core::ComposedPropertyTrees& trees) const;
};

} // namespace tovarin::dom_compositor
