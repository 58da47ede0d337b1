/*
 * Forwards the compositor's public calls to the Impl and answers, from a display list alone, what
 * of it would be seen. GPU objects may be made on a second thread, so calls that draw, consume
 * frames or change GPU-side state first wait for it, and teardown joins it. A frame goes through
 * an encode call into the Impl, after canvas frames have been consumed into layers or the retained
 * image. The visibility checks compose the list's property trees, then test each item's source,
 * paint and geometry; a list whose trees cannot be composed counts as showing nothing.
 */
#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

// Makes the GPU objects before returning. The text textures are set up first, from the Impl's own
// text side. When attaching throws, the destructor of this class will not run, so what was already
// made is released here before the error goes on.
DomCompositor::DomCompositor(rhi::RenderDevice& device, std::optional<bool> useSystemFonts,
                             DomCompositorFilterOptionsForTesting filterOptions,
                             std::optional<DomCompositorEffectCacheOptionsForTesting> effectCache)
    : impl_(std::make_unique<Impl>(device, useSystemFonts, filterOptions, effectCache)) {
    impl_->textTextures = detail::makeCompositorTextTextures(impl_->text);
    try {
        impl_->attachGpuDevice();
    } catch (...) {
        impl_->releaseGpuResources();
        throw;
    }
}

// Attaches the device handles at once and leaves the remaining objects to a thread if the device
// can be called from two threads; otherwise they are made here, as part of construction. The
// thread starts last, when the handles and text textures it may meet are in place.
DomCompositor::DomCompositor(rhi::RenderDevice& device, GpuObjectsOnThread)
    : impl_(std::make_unique<Impl>(device, std::nullopt, DomCompositorFilterOptionsForTesting{}, std::nullopt)) {
    impl_->textTextures = detail::makeCompositorTextTextures(impl_->text);
    try {
        impl_->attachGpuHandles();
    } catch (...) {
        impl_->releaseGpuResources();
        throw;
    }
    if (!gpuObjectsOnThread(device)) {
        try {
            impl_->createGpuObjects();
        } catch (...) {
            impl_->releaseGpuResources();
            throw;
        }
        return;
    }
    impl_->startGpuObjectsThread();
}

DomCompositor::~DomCompositor() {
    // The join comes before the Impl's fate is decided: unless the thread was abandoned, the Impl
    // is destroyed right after this body and nothing may still be using it.
    impl_->joinGpuObjects();
    if (impl_->gpuObjectsAbandoned) {
        // The abandoned thread may still write into it.
        (void)impl_.release();
    }
}

bool DomCompositor::gpuObjectsOnThread(const rhi::RenderDevice& device) {
    // Without the device's own lock two threads cannot call it.
    return device.getContext() != nullptr &&
           wgpuDeviceHasFeature(device.getWGPUDevice().get(), WGPUFeatureName_ImplicitDeviceSynchronization);
}

void DomCompositor::awaitGpuObjects() { impl_->awaitGpuObjects(); }

// Goes further than releaseGuestResources: the retained image is dropped too and the frame
// statistics start again from zero.
void DomCompositor::reset() noexcept {
    impl_->releaseGuestResources();
    impl_->releaseRetained();
    impl_->stats = DomCompositorFrameStats{};
}

void DomCompositor::releaseGuestResources() noexcept {
    impl_->releaseGuestResources();
}

os::Expected<rhi::CompositorFrameLease, std::string>
DomCompositor::consumeCanvasFrame(std::uint64_t canvasIdentity, rhi::PresentedFrame frame, rhi::CommandBuffer& commands,
                                  CanvasLayerAlpha alpha) {
    impl_->awaitGpuObjects();
    // Identity 0 is taken: display items that carry it draw the retained image, which the consume
    // overload without an identity serves. A layer stored under 0 would not be found by them.
    if (canvasIdentity == 0) {
        return os::Unexpected(std::string("Canvas frames require the canvas identity"));
    }
    return impl_->consume(std::move(frame), commands, canvasIdentity, alpha);
}

void DomCompositor::presentCanvasPixels(std::uint64_t canvasIdentity,
                                        std::shared_ptr<const image_loader::DecodedImage> pixels,
                                        std::uint64_t guestFrameSequence) {
    impl_->awaitGpuObjects();
    impl_->presentCanvasPixels(canvasIdentity, std::move(pixels), guestFrameSequence);
}

// An unknown identity is ignored. Once the layer is gone, a Canvas item with this identity counts
// as a visible GPU canvas again, see visibleGpuCanvas.
void DomCompositor::releaseCanvasLayer(std::uint64_t canvasIdentity) { impl_->canvasLayers.erase(canvasIdentity); }

std::size_t DomCompositor::canvasLayerCount() const { return impl_->canvasLayers.size(); }

os::Expected<rhi::CompositorFrameLease, std::string> DomCompositor::consume(rhi::PresentedFrame frame,
                                                                            rhi::CommandBuffer& commands) {
    impl_->awaitGpuObjects();
    return impl_->consume(std::move(frame), commands);
}

// The GPU objects have to be complete before draws ahead of time are ended, and those have to be
// ended before the frame is recorded. The other two overloads that take a list keep the same
// order.
std::optional<std::string> DomCompositor::encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                 const dom_core::DisplayList& list,
                                                 std::span<const dom_core::DisplayItem> shellItems,
                                                 double width, double height) {
    impl_->awaitGpuObjects();
    impl_->endWarmDrawsAhead();
    return impl_->encode(commands, target, list, shellItems, false, width, height, false);
}

std::optional<std::string> DomCompositor::encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                 const dom_core::DisplayList& list) {
    impl_->awaitGpuObjects();
    impl_->endWarmDrawsAhead();
    return impl_->encode(commands, target, list, {}, false, 0.0, 0.0, false);
}

std::optional<std::string>
DomCompositor::encodeTransparent(rhi::CommandBuffer& commands, RenderTargetView target,
                                 const dom_core::DisplayList& list,
                                 std::span<const dom_core::DisplayItem> shellItems) {
    impl_->awaitGpuObjects();
    impl_->endWarmDrawsAhead();
    // The shell items are laid out in the list's own size here, as there is no separate shell size
    // to pass.
    return impl_->encode(commands, target, list, shellItems, false, list.width, list.height, true);
}

bool DomCompositor::repaintsLastFrame(const dom_core::DisplayList& list,
                                      std::span<const dom_core::DisplayItem> shellItems, double width,
                                      double height) {
    impl_->awaitGpuObjects();
    return impl_->repaintsLastFrame(list, shellItems, width, height);
}

std::optional<std::string> DomCompositor::encodeRetainedFrame(rhi::CommandBuffer& commands,
                                                              RenderTargetView target) {
    impl_->awaitGpuObjects();
    // Static, so one empty list serves each call and outlives it. The retained flag, not the list,
    // tells the Impl what to draw.
    static const dom_core::DisplayList empty;
    return impl_->encode(commands, target, empty, {}, true, 0.0, 0.0, false);
}

void DomCompositor::setTextTextures(std::shared_ptr<CompositorTextTextures> textures) {
    impl_->awaitGpuObjects();
    // The bindings belong to the textures of the previous lookup, so they go before it is
    // replaced; kept ones could pair new text with old textures.
    impl_->textBindings.clear();
    impl_->textTextures = std::move(textures);
}

rhi::RenderDevice& DomCompositor::renderDevice() const {
    return impl_->renderDevice;
}

void DomCompositor::setBackgroundClearsForTesting(bool enabled) {
    impl_->backgroundClears = enabled;
}

void DomCompositor::setImageStagingForTesting(bool enabled) {
    impl_->imageStaging = enabled;
}

void DomCompositor::holdImageUploadSlotsForTesting(bool held) {
    impl_->uploadSlotsHeld = held;
}

ImageTextureCacheStateForTesting DomCompositor::imageTexturesForTesting() const {
    // Starts from the running upload counters and fills in the sizes as they are now. A slot
    // without a ready flag counts as not ready.
    ImageTextureCacheStateForTesting state = impl_->imageUploads;
    state.entries = impl_->imageTextures.size();
    state.uploadSlots = impl_->uploadSlots.size();
    state.readyUploadSlots = static_cast<std::size_t>(
        std::count_if(impl_->uploadSlots.begin(), impl_->uploadSlots.end(),
                      [](const ImageUploadSlot& slot) { return slot.ready && slot.ready->load(); }));
    return state;
}

std::optional<std::uint64_t>
DomCompositor::imageTextureIdentityForTesting(const image_loader::DecodedImage& image) const {
    // The cache is keyed by the image's address, so an equal image decoded into another object is
    // not found.
    const auto found = impl_->imageTextures.find(&image);
    if (found == impl_->imageTextures.end()) {
        return std::nullopt;
    }
    return found->second.resource.identity;
}

void DomCompositor::drawWarmedPipelinesAhead() {
    // Never waits: the objects' thread starts the warm-up itself.
    if (impl_->gpuObjectsPending()) {
        return;
    }
    impl_->awaitGpuObjects();
    impl_->drawWarmedPipelinesReady();
}

DomCompositor::WarmDrawsAheadForTesting DomCompositor::warmDrawsAheadForTesting() const {
    impl_->joinGpuObjects();
    return {impl_->earlyWarmDraws.armed, impl_->pipelinesDrawnAhead, !impl_->warmDrawsBeforeStandIns};
}

void DomCompositor::setDamageTracking(bool enabled) {
    // The request can be overruled by damageTrackingSwitch, so tracking may stay off although it
    // was asked for.
    impl_->damageTracking = enabled && damageTrackingSwitch();
    // The kept frame and its records would go stale while tracking is off. With them forgotten,
    // the first tracked frame afterwards is drawn whole instead of against an old one.
    if (!enabled) {
        impl_->forgetDamage();
    }
}

void DomCompositor::setCanvasBlitForTesting(bool enabled) {
    impl_->canvasBlit = enabled;
}

void DomCompositor::setPlainPaintsForTesting(bool enabled) {
    impl_->plainPaints = enabled;
}

void DomCompositor::setCommonPaintsForTesting(bool enabled) {
    impl_->commonPaints = enabled;
}

void DomCompositor::setClipsLeftOutForTesting(bool enabled) {
    impl_->clipsLeftOut = enabled;
}

std::shared_ptr<const HelperWarmUpProgress> DomCompositor::helperWarmUpForTesting() const {
    impl_->joinGpuObjects();
    return impl_->warmed.helperProgress();
}

std::size_t DomCompositor::pipelineFormatsForTesting() const {
    return impl_->pipelineCount;
}

// True when one opaque item drawn after the last visible GPU canvas hides the whole viewport.
// Coverage is not added up, so two opaque halves do not count, and a list without a visible GPU
// canvas gives false. Doubtful items are skipped, which can only make the answer false.
bool DomCompositor::hasOpaqueViewportCoverage(const dom_core::DisplayList& list) const {
    const auto trees = Impl::treesOf(list);
    if (!trees) {
        return false;
    }
    bool canvasSeen = false;
    bool covered = false;
    for (const DisplayItem& item : list.items) {
        if (impl_->visibleGpuCanvas(item, list, *trees)) {
            canvasSeen = true;
            // Whatever covered the viewport so far lies beneath this canvas: canvas, opaque solid
            // gives true, but canvas, opaque solid, canvas gives false.
            covered = false;
            continue;
        }
        if (!canvasSeen) {
            continue;
        }
        // Each of these can let the canvas show through: paint limited to text or a checkmark, an
        // item or composed opacity other than 1, a rounded clip, or rounded corners.
        if ((item.flags &
             (dom_core::kDisplayItemFlagBackgroundClipText | dom_core::kDisplayItemFlagCheckmark)) != 0 ||
            item.opacity != 1.0 || item.roundedClipNode != 0 ||
            item.effectNode >= trees->opacities().size() || trees->opacities()[item.effectNode] != 1.0 ||
            std::any_of(item.radii.horizontal.begin(), item.radii.horizontal.end(),
                        [](double r) { return r != 0.0; })) {
            continue;
        }
        bool effectFree = true;
        // The composed opacity tells nothing of masks and filters, so the ancestors are walked for
        // them. Node numbers start at 1, with 0 for the root, hence the n - 1.
        for (std::uint32_t n = item.effectNode; n != 0 && n <= list.effectNodes.size();
             n = list.effectNodes[n - 1].parent) {
            if (list.effectNodes[n - 1].mask || list.effectNodes[n - 1].filter) {
                effectFree = false;
            }
        }
        if (!effectFree || item.transformNode >= trees->transforms().size()) {
            continue;
        }
        const dom_core::ComposedTransform& t = trees->transforms()[item.transformNode];
        // For a rotated item the bounding box is larger than what is painted: a 100 by 100 square
        // turned by 45 degrees has a box about 141 wide with empty corners. Bounds and clip must
        // both cover the viewport, since paint appears only where they overlap.
        if (!t.invertible || !dom_core::axisAligned(t.screen) ||
            !Impl::rectCoversViewport(dom_core::boundingRect(t.screen, item.bounds), list) ||
            !Impl::rectCoversViewport(dom_core::boundingRect(t.screen, item.clip), list)) {
            continue;
        }
        const bool opaqueSolid = item.kind == DisplayItemKind::Solid && item.primaryColor.a == 1.0;
        bool opaqueGradient = false;
        if (item.kind == DisplayItemKind::RadialGradient || item.kind == DisplayItemKind::ConicGradient ||
            item.kind == DisplayItemKind::LinearGradient) {
            opaqueGradient = item.primaryColor.a == 1.0 && item.secondaryColor.a == 1.0 &&
                             item.tertiaryColor.a == 1.0 && item.quaternaryColor.a == 1.0;
            // On an axis that does not repeat, the source rect has to stay within 0 to 1 to count
            // as opaque: x 0.25 with width 0.5 passes, x 0.75 with width 0.5 ends at 1.25 and
            // fails. The negated test also fails a NaN.
            if (opaqueGradient && (item.flags & dom_core::kDisplayItemFlagTableExtendedGradient) != 0) {
                const CssRect& s = item.sourceRect;
                if ((item.flags & dom_core::kDisplayItemFlagRepeatX) == 0 &&
                    !(s.x >= 0 && s.x + s.width <= 1)) {
                    opaqueGradient = false;
                }
                if ((item.flags & dom_core::kDisplayItemFlagRepeatY) == 0 &&
                    !(s.y >= 0 && s.y + s.height <= 1)) {
                    opaqueGradient = false;
                }
            }
        }
        // The loop goes on after a hit, because a later canvas can still undo it.
        if (opaqueSolid || opaqueGradient) {
            covered = true;
        }
    }
    return covered;
}

bool DomCompositor::hasVisibleWebGpuCanvas(const dom_core::DisplayList& list) const {
    const auto trees = Impl::treesOf(list);
    if (!trees) {
        return false;
    }
    return std::any_of(list.items.begin(), list.items.end(),
                       [&](const DisplayItem& item) { return impl_->visibleGpuCanvas(item, list, *trees); });
}

// True as soon as one item has something to draw from, a visible paint and a place in the
// viewport. The cheap size and source tests come first, so that geometry is worked out for the few
// items that pass them.
bool DomCompositor::hasDrawableGuestContent(const dom_core::DisplayList& list) const {
    const auto trees = Impl::treesOf(list);
    if (!trees) {
        return false;
    }
    for (const DisplayItem& item : list.items) {
        if (!positive(item.bounds.width) || !positive(item.bounds.height) || !positive(item.opacity)) {
            continue;
        }
        // An outer shadow draws nothing when a negative spread eats the box, as with width 100 and
        // spread -50, or when it has no blur, offset or growth and so lies wholly under its box.
        // The negated comparisons also drop a NaN size.
        if (item.kind == DisplayItemKind::BoxShadow &&
            (item.flags & dom_core::kDisplayItemFlagInsetShadow) == 0 &&
            (!(item.bounds.width + 2 * item.spreadRadius > 0) ||
             !(item.bounds.height + 2 * item.spreadRadius > 0) ||
             (item.blurRadius == 0.0 && item.spreadRadius <= 0.0 && item.shadowOffset.x == 0.0 &&
              item.shadowOffset.y == 0.0))) {
            continue;
        }
        bool source = true;
        switch (item.kind) {
        case DisplayItemKind::Canvas:
            // A named canvas needs its own layer; identity 0 stands for the retained image.
            source = item.canvasIdentity != 0 ? impl_->canvasLayers.contains(item.canvasIdentity) : hasCompositedImage();
            break;
        case DisplayItemKind::Text:
            source = !item.text.empty();
            break;
        case DisplayItemKind::RasterCanvas:
            // When the list binds canvas frames, the binding alone decides and the item's own
            // image is not looked at. Without bindings the item is judged like an image.
            if (list.canvasFrames) {
                const dom_core::CanvasFrameBinding* frame = list.canvasFrames->find(item.canvasIdentity);
                source = frame != nullptr &&
                         (frame->kind == dom_core::CanvasFrameKind::Gpu
                              ? frame->gpu.width != 0 && frame->gpu.height != 0
                              : frame->image && frame->image->width != 0 && frame->image->height != 0);
                break;
            }
            [[fallthrough]];
        case DisplayItemKind::Image:
        case DisplayItemKind::BackgroundImage:
            source = item.image && item.image->width != 0 && item.image->height != 0;
            break;
        default:
            break;
        }
        if (source && Impl::itemPaintHasVisibleAlpha(item) &&
            Impl::itemGeometryReachesViewport(item, list, *trees).has_value()) {
            return true;
        }
    }
    return false;
}

bool DomCompositor::hasCompositedImage() const {
    return static_cast<bool>(impl_->retainedTexture);
}

std::optional<std::uint64_t> DomCompositor::retainedSequence() const {
    return impl_->retainedGuestSequence;
}

DomCompositorFrameStats DomCompositor::latestFrameStats() const {
    return impl_->stats;
}

detail::CompositorText& DomCompositor::text() const {
    return impl_->text;
}

void DomCompositor::attachCanvasImageBroker(CanvasImageBrokerBinding binding) {
    impl_->awaitGpuObjects();
    impl_->canvas.attach(std::move(binding), impl_->renderDevice);
}

// Joins the GPU objects' thread first, so the broker is not taken away while that thread may still
// be at work.
void DomCompositor::detachCanvasImageBroker() {
    impl_->joinGpuObjects();
    impl_->canvas.detach();
}

void DomCompositor::frameSubmitted() {
    impl_->awaitGpuObjects();
    impl_->canvas.frameSubmitted();
}

std::uint64_t DomCompositor::serviceSubmittedCanvasWork() {
    impl_->awaitGpuObjects();
    return impl_->canvas.service();
}

std::uint64_t DomCompositor::pendingCanvasSubmissionsForTesting() const {
    return impl_->canvas.pendingForTesting();
}

CanvasImportStateForTesting DomCompositor::canvasImportsForTesting() const {
    return {impl_->canvas.attached(), impl_->canvas.consumerId(), impl_->canvas.heldReads(),
            impl_->canvas.cachedImports()};
}

void DomCompositor::canvasConsumerDeviceLost() {
    impl_->awaitGpuObjects();
    impl_->canvas.deviceLost();
}

void DomCompositor::releaseGpuResources() noexcept {
    // Objects still being made would otherwise appear after the release and be left behind.
    impl_->joinGpuObjects();
    impl_->releaseGpuResources();
}

void DomCompositor::attachGpuDevice() {
    impl_->awaitGpuObjects();
    // Changing devices takes two calls in order, releaseGpuResources and then this one. Attaching
    // over live resources is refused, as that would mix objects of two devices.
    if (impl_->attached()) {
        throw std::logic_error("DOM compositor GPU resources must be released before attaching");
    }
    try {
        impl_->attachGpuDevice();
    } catch (...) {
        // A half-finished attachment is taken down again, so a failed call leaves no partial set
        // of GPU objects.
        impl_->releaseGpuResources();
        throw;
    }
}

// Which items reach the viewport and show through it, asked per item by the frame-set checks above.

bool DomCompositor::Impl::itemPaintHasVisibleAlpha(const DisplayItem& item) {
    // Looks at colours and border widths alone; opacity and geometry are tested by the callers.
    switch (item.kind) {
    case DisplayItemKind::Solid:
    case DisplayItemKind::BoxShadow:
    case DisplayItemKind::Text:
        return item.primaryColor.a > 0.0;
    case DisplayItemKind::Border: {
        const auto& w = item.borderWidths;
        // Each side has its own colour, and width and colour must meet on the same side: with
        // widths 0, 2, 0, 0 only the secondary colour counts, however opaque the primary one is.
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
    // Images, canvases and other kinds not listed carry no colour that could rule them out, so
    // they count as visible.
    default:
        return true;
    }
}

std::optional<CssRect> DomCompositor::Impl::intersectPositiveRects(const CssRect& a, const CssRect& b) {
    const auto ok = [](const CssRect& r) {
        // The far edges are tested as well, since two finite numbers can overflow when added: x
        // and width of 1e308 each give infinity. Empty or non-finite rects yield no intersection.
        return std::isfinite(r.x) && std::isfinite(r.y) && positive(r.width) && positive(r.height) &&
               std::isfinite(r.x + r.width) && std::isfinite(r.y + r.height);
    };
    if (!ok(a) || !ok(b)) {
        return std::nullopt;
    }
    return intersect(a, b);
}

bool DomCompositor::Impl::listViewportPositive(const DisplayList& list) {
    return positive(list.width) && positive(list.height) && positive(list.devicePixelRatio) &&
           positive(list.rasterScale);
}

// Compared without tolerance: in an 800 by 600 list, a rect at -1, -1 of 802 by 602 covers, while
// one at 0, 0 of 799.9 by 600 does not.
bool DomCompositor::Impl::rectCoversViewport(const CssRect& r, const DisplayList& list) {
    return std::isfinite(r.x) && std::isfinite(r.y) && positive(r.width) && positive(r.height) &&
           std::isfinite(r.x + r.width) && std::isfinite(r.y + r.height) && listViewportPositive(list) &&
           r.x <= 0 && r.y <= 0 && r.x + r.width >= list.width && r.y + r.height >= list.height;
}

// Gives the part of the viewport the item can reach, or nothing. The extent is cut by the item's
// clip, mapped to the screen, cut by the viewport and then by each rounded clip. It works with
// bounding boxes, so a result means the item may show, not that a pixel of it surely does.
std::optional<CssRect>
DomCompositor::Impl::itemGeometryReachesViewport(const DisplayItem& item, const DisplayList& list,
                                                 const dom_core::ComposedPropertyTrees& trees) {
    if (!std::isfinite(item.opacity) || !listViewportPositive(list)) {
        return std::nullopt;
    }
    const CssRect& b = item.bounds;
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !positive(b.width) || !positive(b.height)) {
        return std::nullopt;
    }
    // These values feed paintExtent below, so a NaN or infinity in them is turned away before it
    // can spread into the extent.
    if (item.kind == DisplayItemKind::BoxShadow &&
        (!std::isfinite(item.blurRadius) || !std::isfinite(item.spreadRadius) ||
         !std::isfinite(item.shadowOffset.x) || !std::isfinite(item.shadowOffset.y))) {
        return std::nullopt;
    }
    if (item.kind == DisplayItemKind::Text && !std::isfinite(item.blurRadius)) {
        return std::nullopt;
    }
    // The painted area, not the bounds, is what counts from here on: a shadow can reach the
    // viewport while its box lies outside.
    const CssRect extent = paintExtent(item, list.rasterScale);
    if (!positive(extent.width) || !positive(extent.height) || !std::isfinite(extent.x) ||
        !std::isfinite(extent.y)) {
        return std::nullopt;
    }
    // Written as a negated comparison so that a NaN opacity is refused along with zero.
    if (item.effectNode >= trees.opacities().size() || !(trees.opacities()[item.effectNode] > 0.0)) {
        return std::nullopt;
    }
    if (!trees.drawable(item, list.clipNodes)) {
        return std::nullopt;
    }
    // Extent and clip share the item's own space, so they are cut against each other before the
    // transform is applied.
    const auto local = intersectPositiveRects(extent, item.clip);
    if (!local) {
        return std::nullopt;
    }
    const auto screen = trees.screenBounds(item, *local);
    if (!screen) {
        return std::nullopt;
    }
    auto result = intersectPositiveRects(*screen, CssRect{0, 0, list.width, list.height});
    // Walks from the innermost clip to its ancestors, each mapped by its own transform, and stops
    // early once nothing is left. Corner rounding is ignored, so an item visible only in a cut-off
    // corner still counts as reaching.
    for (std::uint32_t c = item.roundedClipNode; c != 0 && result;) {
        const dom_core::ClipNode& node = list.clipNodes[c - 1];
        result = intersectPositiveRects(
            *result, dom_core::boundingRect(trees.transforms()[node.transformNode].screen, node.bounds));
        c = node.parent;
    }
    return result;
}

// Turns the exception for nodes that cannot be composed into an empty result, so the checks above
// can answer false instead of failing.
std::optional<dom_core::ComposedPropertyTrees> DomCompositor::Impl::treesOf(const DisplayList& list) {
    try {
        dom_core::ComposedPropertyTrees trees;
        trees.assign(list.transformNodes, list.effectNodes);
        return trees;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A canvas that has an entry in canvasLayers does not count; one with identity 0, or with an
// identity that has no layer, does. The coverage check therefore passes over layered canvases and
// does not restart at them.
bool DomCompositor::Impl::visibleGpuCanvas(const DisplayItem& item, const DisplayList& list,
                                           const dom_core::ComposedPropertyTrees& trees) const {
    return item.kind == DisplayItemKind::Canvas &&
           (item.canvasIdentity == 0 || !canvasLayers.contains(item.canvasIdentity)) &&
           positive(item.bounds.width) && positive(item.bounds.height) && positive(item.opacity) &&
           itemPaintHasVisibleAlpha(item) && itemGeometryReachesViewport(item, list, trees).has_value();
}

} // namespace tovarin::dom_compositor
