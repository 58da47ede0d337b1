#pragma once

// The compositor of one game host: draws a guest display list with the host's shell items over it
// into the frame's render target through one WGSL paint module (analytic rounded shapes, borders,
// shadows and gradients, images, the consumed guest canvas, text textures, and effect groups with
// opacity, masks and filters on offscreen surfaces). Owner thread only.

#include "tovarin/dom_core/ParagraphRequest.h"
#include "tovarin/dom_core/TextRaster.h"
#include "os/Expected.h"
#include "rhi/PresentedFrame.h"
#include "rhi/WebGpu.h"
#include "tovarin/dom_compositor/DomCompositorFrameStats.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rhi {
class CommandBuffer;
class DawnSharedImageBackend;
class ReadAccess;
class RenderDevice;
class SharedImageBroker;
class Texture;
} // namespace rhi

namespace tovarin::canvas_graphite {
struct CanvasImageBrokerBundle;
}

namespace tovarin::dom_compositor {

// The frame's target: the frame slot and the swapchain image.
using RenderTargetView = std::pair<std::uint8_t, rhi::Texture*>;

class CompositorTextTextures;
namespace detail {
class CompositorText;
}

struct DomCompositorFilterOptionsForTesting {
    std::optional<bool> blurDownsample;
    std::optional<std::uint64_t> reducedSurfaceBudgetBytes;
};

struct DomCompositorEffectCacheOptionsForTesting {
    bool enabled = true;
    std::optional<std::uint64_t> surfaceBudgetBytes;
};

// What the realm provider passes to make the compositor a consumer of a realm's canvas versions.
// The broker and back end must be the bundle's; a realm generation of 0 means none.
struct CanvasImageBrokerBinding {
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> bundle;
    rhi::SharedImageBroker* broker = nullptr;
    rhi::DawnSharedImageBackend* backend = nullptr;
    rhi::RenderDevice* device = nullptr;
    std::uint64_t realmGeneration = 0;
    // When set, the texture to sample for a newly opened read (empty: none) instead of the back
    // end's.
    std::function<wgpu::Texture(const rhi::ReadAccess&)> canvasCallback;
};

struct CanvasImportStateForTesting {
    bool attached = false;
    std::uint64_t consumerId = 0;
    std::size_t heldReads = 0;
    std::size_t cachedImports = 0;
};

struct ImageTextureCacheStateForTesting {
    std::size_t entries = 0;
    std::uint64_t directUploads = 0;
    std::uint64_t stagedUploads = 0;
    std::size_t uploadSlots = 0;
    std::size_t readyUploadSlots = 0;
};

// What the helper device of a cold start (an empty pipeline cache on a CPU driver) has done.
struct HelperWarmUpCounts {
    std::size_t pipelines = 0; // recipes it was given
    std::size_t made = 0;
    std::size_t submitted = 0; // warm-up draws, one pipeline each
    std::size_t drawn = 0;     // of those, reported done by its queue
    // The most draws submitted and not yet done at once, counted at each submit.
    std::size_t mostInFlight = 0;
    // Draws not yet done when its device was released: what releasing it waited for.
    std::size_t pendingAtRelease = 0;
    bool makingDevice = false; // its device was asked for (or skipped, when asked to stop first)
    bool deviceMade = false;
    // Asked to stop by the time its device was there: it then made nothing on it.
    bool stoppedAtDevice = false;
    bool resourcesMade = false; // the layouts, shader, buffers and bind groups its draws use
    // After the draws: a pair of timestamps resolved once (or none to resolve on its device).
    bool timestampsResolved = false;
    bool stopped = false;       // asked to stop before it was done
    bool finished = false; // its thread is done and its device released
};

class HelperWarmUpProgress {
public:
    [[nodiscard]] HelperWarmUpCounts counts() const;
    // Blocks until `reached` answers true or the helper has finished; returns the counts then.
    HelperWarmUpCounts waitUntil(const std::function<bool(const HelperWarmUpCounts&)>& reached) const;
    void update(const std::function<void(HelperWarmUpCounts&)>& change);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    HelperWarmUpCounts counts_;
};

// How a canvas layer's texels carry alpha.
enum class CanvasLayerAlpha : std::uint8_t { Opaque, Premultiplied, Straight };

class DomCompositor {
public:
    // Attaches to the device's GPU at once; throws std::runtime_error "Could not create DOM
    // compositor resources" when a GPU object cannot be made.
    explicit DomCompositor(
        rhi::RenderDevice& device, std::optional<bool> useSystemFonts = std::nullopt,
        DomCompositorFilterOptionsForTesting filterOptions = {},
        std::optional<DomCompositorEffectCacheOptionsForTesting> effectCache = std::nullopt);
    // The same, with the GPU objects (the paint module, layouts, buffers, the pipelines' warm-up) made
    // on a thread of their own when the device takes calls from two threads, so that the caller
    // builds its page meanwhile; the text calls never wait for it, every GPU call does.
    struct GpuObjectsOnThread {};
    DomCompositor(rhi::RenderDevice& device, GpuObjectsOnThread);
    // Whether that construction makes them on a thread: not without the device's own lock.
    [[nodiscard]] static bool gpuObjectsOnThread(const rhi::RenderDevice& device);
    ~DomCompositor();
    DomCompositor(const DomCompositor&) = delete;
    DomCompositor& operator=(const DomCompositor&) = delete;

    // Drops the guest resources, the retained picture and the per-frame records.
    void reset() noexcept;
    void releaseGuestResources() noexcept;
    // Counts the font files (.ttf, .otf, .ttc) of one directory; 0 when it cannot be read.
    std::size_t registerFontDirectory(const std::filesystem::path& directory);
    void setConsoleGenericFontFamilies();

    // The text service of the game host, behind the realm's text providers. Owner thread; the
    // const operations change the compositor's text caches.
    [[nodiscard]] dom_core::TextMetrics measureText(std::string_view text, const dom_core::TextRunStyle& style) const;
    [[nodiscard]] double normalLineHeight(const dom_core::TextRunStyle& style) const;
    [[nodiscard]] dom_core::ParagraphLayout layoutParagraph(const dom_core::ParagraphRequest& request) const;
    void prepareParagraphs(std::shared_ptr<const dom_core::ParagraphBatch> batch) const;
    [[nodiscard]] std::optional<dom_core::ParagraphAheadSizes>
    paragraphAheadSizes(const dom_core::ParagraphBatch& batch, std::size_t record, double width, int widthKind) const;
    [[nodiscard]] dom_core::TextRaster rasterizeText(std::string_view text, const dom_core::TextRunStyle& style,
                                                     unsigned int color) const;
    [[nodiscard]] dom_core::CanvasTextRasterResult
    rasterizeCanvasText(const dom_core::CanvasTextRasterRequest& request) const;
    void clearCanvasTextCaches() const;
    [[nodiscard]] std::string webFontOperation(unsigned int kind, std::string_view text,
                                               std::span<const std::byte> bytes) const;
    [[nodiscard]] unsigned long registeredFontCount() const;
    [[nodiscard]] unsigned long shapedTextGeneration() const;

    [[nodiscard]] os::Expected<rhi::CompositorFrameLease, std::string> consume(rhi::PresentedFrame frame,
                                                                               rhi::CommandBuffer& commands);
    // The canvas layers: one texture per WebGL or WebGPU canvas, drawn for the canvas items of that
    // DOM canvas identity with the canvas's alpha. A consumed frame is copied in by `commands`;
    // pixels (RGBA8, top row first; `opaque` and `premultiplied` give the alpha) are uploaded at the
    // next encode, the newest of either kind winning. Owner thread.
    [[nodiscard]] os::Expected<rhi::CompositorFrameLease, std::string>
    consumeCanvasFrame(std::uint64_t canvasIdentity, rhi::PresentedFrame frame, rhi::CommandBuffer& commands,
                       CanvasLayerAlpha alpha);
    // Throws std::invalid_argument for identity 0 or pixels that are not a non-empty RGBA8 image.
    void presentCanvasPixels(std::uint64_t canvasIdentity, std::shared_ptr<const image_loader::DecodedImage> pixels,
                             std::uint64_t guestFrameSequence);
    // The canvas's context is gone: its layer goes with it.
    void releaseCanvasLayer(std::uint64_t canvasIdentity);
    [[nodiscard]] std::size_t canvasLayerCount() const;
    // The guest list, then the shell items over it; an error text on failure.
    [[nodiscard]] std::optional<std::string> encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                    const dom_core::DisplayList& list,
                                                    std::span<const dom_core::DisplayItem> shellItems,
                                                    double width, double height);
    // True when `encode` with these inputs would draw the last encoded frame's pixels again (that
    // frame succeeded and nothing in it changes on its own); the inputs' canvas set then counts as
    // shown. Owner thread.
    [[nodiscard]] bool repaintsLastFrame(const dom_core::DisplayList& list,
                                         std::span<const dom_core::DisplayItem> shellItems, double width,
                                         double height);
    // A host-only frame (the failure screen).
    [[nodiscard]] std::optional<std::string> encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                    const dom_core::DisplayList& list);
    [[nodiscard]] std::optional<std::string> encodeRetainedFrame(rhi::CommandBuffer& commands,
                                                                 RenderTargetView target);
    // As encode with shell items, cleared to transparent black, the list's viewport for the shell.
    [[nodiscard]] std::optional<std::string>
    encodeTransparent(rhi::CommandBuffer& commands, RenderTargetView target,
                      const dom_core::DisplayList& list, std::span<const dom_core::DisplayItem> shellItems);

    // Before the first frame, between the steps that build the page: on a CPU render device, draws
    // once the pipelines warmed for the first frame that have come back since, so that the driver
    // compiles their draw code while the page is built. Never waits; nothing after the first frame.
    // Owner thread.
    void drawWarmedPipelinesAhead();
    struct WarmDrawsAheadForTesting {
        bool looking = false; // still looks for pipelines to draw ahead
        std::size_t drawn = 0; // pipelines drawn before the first frame
        // No draw ahead came before the samplers and a stand-in texture of each sampled format.
        bool standInsFirst = false;
    };
    [[nodiscard]] WarmDrawsAheadForTesting warmDrawsAheadForTesting() const;
    // The text textures that text items sample; without one text items are not drawn.
    void setTextTextures(std::shared_ptr<CompositorTextTextures> textures);
    [[nodiscard]] rhi::RenderDevice& renderDevice() const;
    // The image texture cache: its entries, uploads so far and the staging slots.
    [[nodiscard]] ImageTextureCacheStateForTesting imageTexturesForTesting() const;
    [[nodiscard]] std::optional<std::uint64_t>
    imageTextureIdentityForTesting(const image_loader::DecodedImage& image) const;
    // Off: every image is written with the queue's texture write (to compare the two).
    void setImageStagingForTesting(bool enabled);
    // While held, every staging slot counts as busy (its buffer not yet mapped again).
    void holdImageUploadSlotsForTesting(bool held);
    // The helper device's progress, shared so that it outlives the compositor; empty when this
    // compositor made none.
    [[nodiscard]] std::shared_ptr<const HelperWarmUpProgress> helperWarmUpForTesting() const;
    // How many target formats have pipelines (at most four).
    [[nodiscard]] std::size_t pipelineFormatsForTesting() const;
    // On: the compositor draws again only the rectangle whose items changed: straight into a target
    // whose content identity says it still holds the last frame (see rhi::Texture), otherwise into a
    // target of its own that keeps the last frame, copied to the target (which needs copy-destination
    // usage; without it, with effect groups or backdrop filters the frame is drawn whole).
    void setDamageTracking(bool enabled);
    // Off: with damage tracking on a CPU render device, a frame whose only change is an opaque CPU
    // canvas scaled onto a BGRA8 target is still drawn by the driver's sampler, not by the CPU blit
    // (to compare the two).
    void setCanvasBlitForTesting(bool enabled);
    // Off: a page's opaque background over the whole viewport is drawn like any item, not made the
    // pass's clear colour (to compare the two).
    void setBackgroundClearsForTesting(bool enabled);
    // Off: plain items are drawn through the general paint entries too (to compare the two).
    void setPlainPaintsForTesting(bool enabled);
    // Off: common items are drawn through the full paint pipelines too (to compare the two).
    void setCommonPaintsForTesting(bool enabled);
    // Whether common draws whose clip nodes cut nothing they paint leave the clip walk out.
    void setClipsLeftOutForTesting(bool enabled);

    [[nodiscard]] bool hasOpaqueViewportCoverage(const dom_core::DisplayList& list) const;
    [[nodiscard]] bool hasVisibleWebGpuCanvas(const dom_core::DisplayList& list) const;
    [[nodiscard]] bool hasDrawableGuestContent(const dom_core::DisplayList& list) const;
    [[nodiscard]] bool hasCompositedImage() const;
    [[nodiscard]] std::optional<std::uint64_t> retainedSequence() const;
    [[nodiscard]] DomCompositorFrameStats latestFrameStats() const;
    [[nodiscard]] bool takeTextRelayoutRequest();

    // Canvas versions of the shared-image broker. Attaching detaches first and stays detached when
    // the binding is refused; detaching ends every held read and revokes the consumer.
    void attachCanvasImageBroker(CanvasImageBrokerBinding binding);
    void detachCanvasImageBroker();
    // After the frame's command buffer was submitted: its canvas reads are tracked until the GPU
    // finished them.
    void frameSubmitted();
    // Fires due completions of submitted canvas work; the submissions still pending.
    std::uint64_t serviceSubmittedCanvasWork();
    [[nodiscard]] std::uint64_t pendingCanvasSubmissionsForTesting() const;
    [[nodiscard]] CanvasImportStateForTesting canvasImportsForTesting() const;
    void canvasConsumerDeviceLost();
    void releaseGpuResources() noexcept;
    // Throws std::logic_error "DOM compositor GPU resources must be released before attaching".
    void attachGpuDevice();
    // Waits for the GPU objects a `GpuObjectsOnThread` construction makes; rethrows their failure
    // once (the resources are then released). Returns at once otherwise.
    void awaitGpuObjects();

private:
    [[nodiscard]] detail::CompositorText& text() const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The action button of a diagnostic frame whose text ends at `top`.
[[nodiscard]] dom_core::CssRect diagnosticActionButtonRect(const dom_core::ViewportState& viewport,
                                                           double top);

// A full-viewport diagnostic screen: title, message and, with a label, one button whose rectangle
// comes with the list.
struct DiagnosticFrame {
    dom_core::DisplayList list;
    std::optional<dom_core::CssRect> actionRect;
};

[[nodiscard]] DiagnosticFrame buildDiagnosticFrame(const DomCompositor& compositor, std::string_view title,
                                                   std::string_view message,
                                                   const dom_core::ViewportState& viewport,
                                                   std::string_view actionLabel);

} // namespace tovarin::dom_compositor
