/*
 * Runs the WebGL contexts of a realm, from getContext to the frames handed to the window. The
 * provider creates a session per canvas, finds it again through the canvas's DOM record, and
 * reaches script objects through WeakRefs so that dropped ones can be collected. Context losses
 * are queued by the sessions and become events in endFrame, which also restores, prunes and
 * collects frames. The take methods then empty the collected list. The realm state owns the
 * provider and forwards to it. Closing detaches the DOM hooks first, then drops the binding and
 * then the sessions.
 */
#include "tovarin/game_host/WebGlHostModule.h"

#include "os/Switches.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlSourceCounters.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/DrawingBufferLimits.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tovarin::game_host {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;

namespace {

// Lost contexts kept so that they can still be restored. With 18 lost, pruneLostContexts gives up
// the two oldest.
constexpr std::size_t kKeptLostContexts = 16;
// Live contexts a realm may hold, as Chromium allows; a new one past it costs the oldest.
constexpr std::size_t kLiveContexts = 16;
// Window length for both the GL-thread and the presentation reports. The presentation message
// spells out frames=120, so the two must change together.
constexpr std::uint64_t kReportFrames = 120;
// The canvas raster limit on a side.
constexpr std::int64_t kLargestSide = 16384;

// On when the switch is unset or exactly "1"; any other value, an empty one included, turns the
// thread off.
bool glThreadRequested() {
    const char* value = ::os::readSwitch("TOVARIN_WEBGL_GL_THREAD");
    return value == nullptr || std::string_view(value) == "1";
}

// Input timestamps are subtracted from this value, so they have to come from the same steady
// clock.
double steadyMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Texture sources reach the realm's images, bitmaps and canvases through its DOM state.
class DomTexSourceProvider final : public webgl::TexSourceProvider {
public:
    // The DOM state may be null: the provider can still be built, but calls that need the DOM then
    // throw through dom(), and captureLost answers false.
    DomTexSourceProvider(js_runtime::Realm& realm, dom_core::DomCoreRealmState* dom) : dom_(dom), cache_(&realm) {}

    // A bitmap whose source names a canvas is backed by that canvas's version; the DOM's bitmaps
    // made from decoded pixels name none.
    bool canvasBackedImageBitmap(const ValueHandle& bitmap) override {
        dom_core::CanvasCaptureResult resolved = dom().resolveImageSource(bitmap, canvas_cmd::CaptureLifetime::Retained);
        auto* binding = std::get_if<canvas_cmd::CanvasSourceBinding>(&resolved);
        // A realm of 0 marks a source without a canvas behind it.
        if (binding == nullptr || binding->identity.realm == 0) {
            return false;
        }
        // Kept for the capture call that follows, so the bitmap need not be resolved a second
        // time.
        cache_.fill(bitmap, std::move(*binding));
        return true;
    }
    // Tries the sources in turn: a cached bitmap, the DOM's own capture, a loaded image, then a
    // WebGL canvas. If none fits, the failure of the DOM capture is what the caller gets.
    webgl::SourceCaptureResult capture(const ValueHandle& source) override {
        if (std::optional<canvas_cmd::CanvasSourceBinding> cached = cache_.take(source)) {
            return std::move(*cached);
        }
        // Transient, since this binding is for the upload at hand, while the bitmap above is
        // captured as Retained.
        dom_core::CanvasCaptureResult captured = dom().captureSource(source, canvas_cmd::CaptureLifetime::Transient);
        if (auto* binding = std::get_if<canvas_cmd::CanvasSourceBinding>(&captured)) {
            return std::move(*binding);
        }
        if (auto image = dom().loadedImagePixels(source)) {
            canvas_cmd::CanvasSourceBinding binding;
            binding.source = canvas_cmd::CpuSource{std::move(image), true, false};
            return binding;
        }
        // A WebGL canvas gives its drawing buffer as WebGL reads it.
        if (webGlCanvasPixels_) {
            if (auto image = webGlCanvasPixels_(source)) {
                canvas_cmd::CanvasSourceBinding binding;
                // Straight alpha is the opposite of the image's premultiplied flag, so a
                // premultiplied drawing buffer is passed on as not straight.
                const bool straight = !image->premultipliedAlpha;
                binding.source = canvas_cmd::CpuSource{std::move(image), straight, false};
                return binding;
            }
        }
        // No binding was found above, so the variant holds the failure.
        return std::get<canvas_cmd::ImageFailure>(captured);
    }
    void setWebGlCanvasPixels(
        std::function<std::shared_ptr<const image_loader::DecodedImage>(const ValueHandle&)> pixels) {
        webGlCanvasPixels_ = std::move(pixels);
    }
    webgl::SourceCpuResult materializeCpu(const canvas_cmd::CanvasSourceBinding& binding,
                                          const std::atomic<bool>* cancel) override {
        // A cancelled read reports a lost device and leaves the DOM untouched.
        if (cancel != nullptr && cancel->load()) {
            return canvas_cmd::ImageFailure::DeviceLost;
        }
        // Pixels already in memory are returned as they are, without going through the DOM.
        if (const auto* cpu = std::get_if<canvas_cmd::CpuSource>(&binding.source)) {
            return cpu->pixels;
        }
        dom_core::CanvasPixelsResult pixels = dom().materializeCpu(binding, cancel);
        if (auto* image = std::get_if<std::shared_ptr<const image_loader::DecodedImage>>(&pixels)) {
            return std::move(*image);
        }
        return std::get<canvas_cmd::ImageFailure>(pixels);
    }
    bool captureLost(const canvas_cmd::CanvasSourceBinding& binding) const override {
        try {
            // A missing DOM state or a failing query counts as "not lost".
            return dom_ != nullptr && dom_->captureLost(binding);
        } catch (...) {
            return false;
        }
    }
    std::shared_ptr<const image_loader::DecodedImage> decodedImage(const ValueHandle& source) override {
        return dom().loadedImagePixels(source);
    }
    std::uint8_t canvasMode(const ValueHandle& canvas) override { return dom().canvasRasterState(canvas).mode; }

private:
    dom_core::DomCoreRealmState& dom() const {
        if (dom_ == nullptr) {
            throw std::invalid_argument("Host module state type does not match registration");
        }
        return *dom_;
    }
    dom_core::DomCoreRealmState* dom_;
    webgl::SourceCaptureCache cache_;
    std::function<std::shared_ptr<const image_loader::DecodedImage>(const ValueHandle&)> webGlCanvasPixels_;
};

} // namespace

// The contexts of one realm. The DOM's hooks hold it weakly: a hook that outlives it answers nothing.
class CanvasWebGlContextProvider : public std::enable_shared_from_this<CanvasWebGlContextProvider> {
public:
    // Compiles the small script helpers and installs the binding. The DOM hooks are left to
    // connect(), because weak_from_this() gives nothing until a shared_ptr owns the object.
    CanvasWebGlContextProvider(js_runtime::Realm& realm, dom_core::DomCoreRealmState* dom,
                               webgl::GuestGlSessionOptions options)
        : realm_(realm), dom_(dom), options_(std::move(options)),
          binding_(std::make_unique<webgl::WebGlBinding>(realm)),
          timing_(::os::readSwitch("TOVARIN_WEBGL_GL_THREAD") != nullptr) {
        // Creation attributes as given (1, 0) or absent (-), in the session's order.
        attributes_ = realm_.evaluate(
            "(o => ['alpha', 'depth', 'stencil', 'antialias', 'premultipliedAlpha', 'preserveDrawingBuffer']"
            ".map(k => o[k] === undefined ? '-' : (o[k] ? '1' : '0')).join(''))",
            "webgl:context-attributes");
        // Number() may run a getter or valueOf that the game supplied, so reading a dimension can
        // re-enter the provider.
        dimension_ = realm_.evaluate("((c, k) => Number(c[k]))", "webgl:canvas-dimension");
        // Both capture the built-ins as they are now, so a game that replaces them changes nothing.
        connected_test_ = realm_.evaluate(
            "((contains, document, apply) => canvas => apply(contains, document, [canvas]))"
            "(Node.prototype.contains, document, Reflect.apply)",
            "webgl:canvas-connected");
        // Contexts are held weakly, so a canvas and context that script dropped are collected; the
        // context keeps its canvas reachable as the canvas keeps its context.
        weakRef_ = realm_.evaluate("((W) => (v) => new W(v))(WeakRef)", "webgl:weak-ref");
        // Gives undefined once the object is collected, which live() turns into an empty handle.
        deref_ = realm_.evaluate("((deref, apply) => (r) => apply(deref, r, []))(WeakRef.prototype.deref, Reflect.apply)",
                                 "webgl:weak-deref");
        // A WeakMap entry keeps its value alive as long as its key lives, so the canvas lasts at
        // least as long as its context.
        keepCanvas_ = realm_.evaluate(
            "((M, set, apply) => { const kept = new M(); return (context, canvas) => { apply(set, kept, [context, canvas]); }; })"
            "(WeakMap, WeakMap.prototype.set, Reflect.apply)",
            "webgl:keep-canvas");
        // Returns the result of dispatchEvent, which is false when a listener cancelled the event.
        // Only the lost event is cancelable.
        event_ = realm_.evaluate(
            "((E, dispatch) => (canvas, lost) => dispatch.call(canvas, new E(lost ? 'webglcontextlost' :"
            " 'webglcontextrestored', {cancelable: lost})))(Event, EventTarget.prototype.dispatchEvent)",
            "webgl:context-event");
        binding_->install();
        texSources_ = std::make_shared<DomTexSourceProvider>(realm_, dom_);
        binding_->setTexSourceProvider(texSources_);
    }

    // Must run after the object is owned by a shared_ptr. Without a DOM state no hooks are set,
    // and contexts cannot be requested through the DOM.
    void connect() {
        if (dom_ == nullptr) {
            return;
        }
        std::weak_ptr<CanvasWebGlContextProvider> weak = weak_from_this();
        texSources_->setWebGlCanvasPixels([weak](const ValueHandle& canvas) -> std::shared_ptr<const image_loader::DecodedImage> {
            const auto self = weak.lock();
            // Script hands over the canvas itself, while snapshot() looks up by record handle,
            // hence the conversion. This path reads the current buffer; the DOM's snapshot hook
            // below reads the shown one.
            return self ? self->snapshot(self->recordHandle(canvas), webgl::DrawingBufferRead::current) : nullptr;
        });
        dom_->installCanvasWebGlContextProvider(
            [weak](js_runtime::Realm& realm, const ValueHandle& canvas, const ValueHandle& attributes) -> NativeValue {
                const auto self = weak.lock();
                // A call from another realm, or after the provider is gone, gets null as if WebGL
                // were unavailable.
                return self && &realm == &self->realm_ ? self->create(canvas, attributes) : NativeValue(nullptr);
            });
        // If the observer or the snapshot hook cannot be installed, the earlier hooks are taken
        // back before the error goes on, so the DOM is not left half connected.
        try {
            dom_->installCanvasWebGlResizeObserver([weak](js_runtime::Realm& realm, const ValueHandle& canvas) {
                if (const auto self = weak.lock(); self && &realm == &self->realm_) {
                    self->resize(canvas);
                }
            });
            dom_->installCanvasWebGlSnapshot(
                [weak](js_runtime::Realm& realm,
                       const ValueHandle& canvas) -> std::shared_ptr<const image_loader::DecodedImage> {
                    const auto self = weak.lock();
                    return self && &realm == &self->realm_ ? self->snapshot(canvas, webgl::DrawingBufferRead::shown)
                                                           : nullptr;
                });
        } catch (...) {
            dom_->removeCanvasWebGlResizeObserver();
            dom_->removeCanvasWebGlContextProvider();
            throw;
        }
        // Set last, so that close() removes hooks only when all of them were installed.
        connected_ = true;
    }

    // Runs once; later calls return at the alive_ check. The steps have an order: silence the
    // sessions, detach the DOM, release the contexts, drop the binding, close the sessions, then
    // let go of the images.
    void close() noexcept {
        if (!alive_) {
            return;
        }
        alive_ = false;
        // Losses caused by the closing itself must not queue events.
        for (Entry& entry : entries_) {
            entry.session->setContextLossHandler({});
        }
        if (connected_ && dom_ != nullptr) {
            dom_->removeCanvasWebGlSnapshot();
            dom_->removeCanvasWebGlResizeObserver();
            dom_->removeCanvasWebGlContextProvider();
            connected_ = false;
        }
        // Needs the binding, so it comes before the reset below; one context that fails does not
        // stop the others.
        for (Entry& entry : entries_) {
            try {
                binding_->releaseContext(entry.key);
            } catch (const std::exception& error) {
                spdlog::warn("webgl | context release failed | reason={}", error.what());
            }
        }
        // Read now, because the counters go with the binding.
        const webgl::SourceTransportSnapshot last = binding_->sourceTransportCounters();
        binding_.reset();
        // A failure its queued work left is reported by close: here it is only logged, the rest
        // still closes.
        for (Entry& entry : entries_) {
            try {
                entry.session->close();
            } catch (const std::exception& error) {
                spdlog::warn("webgl | context close failed | reason={}", error.what());
            }
        }
        entries_.clear();
        frames_.clear();
        // The sessions' pools and imports are gone: the bundle's images may go too.
        options_ = webgl::GuestGlSessionOptions{};
        imageBundle_.reset();
        // Covers just the time since the last periodic report, and nothing is sent if that stretch
        // was empty.
        const webgl::SourceTransportSnapshot delta = last.since(previousSource_);
        if (!delta.empty()) {
            report(fmt::format("WebGL GL thread final: {}", formatSourceCounters(delta)));
        }
    }

    // Returns the canvas's existing context if it has one, so repeated getContext calls give the
    // same object and ignore new attributes. Null means that the provider is closed or that Vulkan
    // could not start.
    NativeValue create(const ValueHandle& canvas, const ValueHandle& attributes) {
        if (!alive_) {
            return nullptr;
        }
        // Done first, so that contexts already collected do not count against the live limit.
        releaseCollectedContexts();
        const ValueHandle handle = recordHandle(canvas);
        for (Entry& entry : entries_) {
            if (realm_.strictlyEquals(entry.handle, handle)) {
                if (ValueHandle context = live(entry.context); !context.empty()) {
                    return NativeValue(context);
                }
            }
        }
        // Reading attributes and canvas dimensions can run game code, which may call getContext
        // again before this context is recorded.
        if (creating_) {
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError,
                                          "Recursive WebGL context creation");
        }
        creating_ = true;
        // Clears the flag on each way out, thrown errors included; otherwise one failed creation
        // would block all later ones.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{creating_};
        loseOldestContextPastTheLimit();
        // A copy, so the attributes and size of this context do not leak into the next one.
        webgl::GuestGlSessionOptions options = options_;
        options.glThread = glThreadRequested();
        if (options.glThread) {
            // Posts an empty task, which is enough to wake the realm's owner. The generation names
            // the realm run that the task was posted for.
            options.ownerWake = [port = realm_.completionPort(), generation = realm_.generation()] {
                (void)port.post(generation, [](js_runtime::Realm&) {});
            };
        }
        // Undefined or null attributes leave the session's own defaults in place.
        if (const js_runtime::ValueKind kind = realm_.kind(attributes);
            kind != js_runtime::ValueKind::Undefined && kind != js_runtime::ValueKind::Null) {
            const std::array<NativeValue, 1> arguments = {NativeValue(attributes)};
            // One character per attribute: {alpha: false, depth: true} gives "01----", so alpha is
            // off, depth is on and the other four take their defaults.
            const std::string given = realm_.toString(realm_.call(attributes_, arguments));
            // The order must match the name list in the attributes_ script, since the two are
            // paired by index.
            bool* flags[] = {&options.attributes.alpha,     &options.attributes.depth,
                             &options.attributes.stencil,   &options.attributes.antialias,
                             &options.attributes.premultipliedAlpha, &options.attributes.preserveDrawingBuffer};
            // Used for attributes that the object leaves undefined: stencil and
            // preserveDrawingBuffer are off, the rest on.
            const bool defaults[] = {true, true, false, true, true, false};
            for (std::size_t i = 0; i < std::size(flags); ++i) {
                *flags[i] = i < given.size() && given[i] != '-' ? given[i] == '1' : defaults[i];
            }
        }
        // A canvas larger than any drawing buffer gets one as large as GL allows: the session
        // opens within the canvas raster limit, then takes the canvas size under GL's own limits.
        const std::uint32_t width = dimension(canvas, "width");
        const std::uint32_t height = dimension(canvas, "height");
        const webgl::DrawingBufferSize opening = webgl::clampDrawingBufferSize(
            width, height, {kLargestSide, kLargestSide, 0, kLargestSide, kLargestSide, kLargestSide});
        options.width = opening.width;
        options.height = opening.height;
        // Read before the options are moved into the session.
        const bool vulkan = options.backend == webgl::AngleBackend::vulkan;
        std::shared_ptr<webgl::GuestGlSession> session;
        try {
            session = std::make_shared<webgl::GuestGlSession>(std::move(options));
        } catch (const std::exception& error) {
            // With Vulkan a failed start is reported as a warning and getContext returns null;
            // with another backend the error goes to the caller.
            if (!vulkan) {
                throw;
            }
            report(fmt::format("WebGL2 Vulkan unavailable: {}", error.what()), "webgl:getContext",
                   js_runtime::DiagnosticSeverity::Warning);
            return nullptr;
        }
        // The opening size was clamped, so the session is now asked for the real size. A loss at
        // this point is left to the usual loss handling.
        if (opening.width != width || opening.height != height) {
            try {
                session->resize(width, height);
            } catch (const webgl::GlContextLost&) {
            }
        }
        session->manageRestoration();
        // This one WeakRef object goes to the binding, the loss handler and the entry.
        // dispatchPendingEvents later compares it by identity to find the entry again.
        const ValueHandle canvasRef = weakRef(canvas);
        ValueHandle context = binding_->createCollectableContext(session, canvasRef, deref_);
        {
            const std::array<NativeValue, 2> arguments = {NativeValue(context), NativeValue(canvas)};
            (void)realm_.call(keepCanvas_, arguments);
        }
        // Only queues the change; the event is dispatched to script later from endFrame. The
        // handler holds the provider weakly and the canvas through its WeakRef, so it keeps
        // neither alive.
        session->setContextLossHandler([weak = weak_from_this(), canvasRef](bool lost) {
            if (const auto self = weak.lock()) {
                self->pending_.push_back({canvasRef, lost});
            }
        });
        // Appended at the end, which keeps entries_ in order of creation; the code that picks the
        // oldest context relies on that.
        entries_.push_back({canvasRef, handle, weakRef(context), binding_->contextKey(context), std::move(session)});
        return NativeValue(context);
    }

    // Called when the DOM reports a new canvas size. A canvas without a context matches no entry
    // and is ignored.
    void resize(const ValueHandle& canvas) {
        if (!alive_) {
            return;
        }
        const ValueHandle handle = recordHandle(canvas);
        for (Entry& entry : entries_) {
            if (realm_.strictlyEquals(entry.handle, handle)) {
                const std::uint32_t height = dimension(canvas, "height");
                const std::uint32_t width = dimension(canvas, "width");
                try {
                    entry.session->resize(width, height);
                } catch (const webgl::GlContextLost&) {
                    // A lost context takes its new size when it is restored.
                }
                return;
            }
        }
    }

    // `handle` is what the canvas's DOM record is registered with.
    std::shared_ptr<const image_loader::DecodedImage> snapshot(const ValueHandle& handle, webgl::DrawingBufferRead read) {
        // The pixels can be null for three reasons: a closed provider, no usable entry for this
        // canvas, or a canvas that blankOfCanvas cannot serve.
        if (!alive_) {
            return nullptr;
        }
        for (Entry& entry : entries_) {
            // The read goes through the session's command queue, so a session without one is
            // passed over.
            if (realm_.strictlyEquals(entry.handle, handle) && entry.session->commandQueue() != nullptr) {
                webgl::GuestGlSession& session = *entry.session;
                if (!session.isContextLost()) {
                    try {
                        // Owned by the call, so that a read overtaken by endless work is given
                        // up with its GL thread, not waited for.
                        auto image = session.commandQueue()->invokeAbandonable([kept = entry.session, read] {
                            return webgl::snapshotDrawingBuffer(*kept, read);
                        });
                        if (image) {
                            return std::make_shared<const image_loader::DecodedImage>(std::move(*image));
                        }
                    } catch (const webgl::GlThreadStalled&) {
                        // Lost meanwhile: read as below.
                    }
                }
                // Asked again, because the context may have been lost during the read above; an
                // empty read on a live context falls through to null.
                if (session.isContextLost()) {
                    return blankOfCanvas(entry.canvas);
                }
            }
        }
        return nullptr;
    }

    // A lost context's canvas shows nothing: transparent black of the canvas's size.
    std::shared_ptr<const image_loader::DecodedImage> blankOfCanvas(const ValueHandle& canvasRef) {
        const ValueHandle canvas = live(canvasRef);
        // The canvas was collected, so there is no size to report.
        if (canvas.empty()) {
            return nullptr;
        }
        const std::uint32_t width = dimension(canvas, "width");
        const std::uint32_t height = dimension(canvas, "height");
        // No larger than a drawing buffer may be, however large the canvas claims to be.
        constexpr std::uint64_t kMostPixels = 16'777'216;
        // Widened to 64 bits first: 65536 by 65536 would wrap to 0 in 32 bits and pass. 4096 by
        // 4096 is exactly the limit and is allowed.
        if (static_cast<std::uint64_t>(width) * height > kMostPixels) {
            return nullptr;
        }
        auto blank = std::make_shared<image_loader::DecodedImage>();
        blank->width = width;
        blank->height = height;
        // Four bytes per pixel, so a 2 by 3 canvas gets 24 zero bytes.
        blank->pixels.assign(static_cast<std::size_t>(width) * height * 4, std::byte{0});
        return blank;
    }

    // Finishes one guest frame. Losses are delivered before restoration, as a listener decides
    // whether a context may come back, and pruning follows restoration, so that contexts which
    // came back are not counted as lost. Then each connected canvas ends its frame and its
    // finished output is collected.
    void endFrame(std::uint64_t sequence, std::uint64_t inputSequence, double timeMilliseconds) {
        if (!alive_) {
            return;
        }
        latestGuestFrame_ = sequence;
        // Lets the sessions report changes through their loss handlers, which fill pending_ for
        // the next call.
        for (Entry& entry : entries_) {
            entry.session->dispatchContextEvents();
        }
        dispatchPendingEvents();
        for (Entry& entry : entries_) {
            if (entry.session->restorationReady()) {
                binding_->restoreContext(entry.key);
            }
        }
        pruneLostContexts();
        releaseCollectedContexts();
        for (Entry& entry : entries_) {
            const ValueHandle canvas = live(entry.canvas);
            // A canvas outside the document keeps its context but produces no frame here.
            if (canvas.empty() || !connected(canvas)) {
                continue;
            }
            try {
                entry.session->endFrame(sequence, inputSequence, timeMilliseconds);
            } catch (const webgl::GlContextLost&) {
                // A context lost in this frame has nothing to collect; the other canvases go on.
                continue;
            }
            collectFrame(entry);
        }
        sampleGlThreads(sequence);
    }

    // Gives the most recent GPU frame and discards everything else in the list, including CPU
    // pixels and the frames of other canvases. Use takeCanvasFrames when each canvas matters.
    std::optional<rhi::PresentedFrame> takePresentedFrame() {
        std::optional<rhi::PresentedFrame> newest;
        for (WebGlCanvasFrame& f : frames_) {
            if (f.frame) {
                // Later entries overwrite earlier ones, so the last GPU frame in the list wins.
                newest = std::move(f.frame);
            }
        }
        frames_.clear();
        if (newest) {
            countPresentation(newest->guestFrameSequence(), newest->inputSequence(),
                              newest->inputTimestampMilliseconds());
        }
        return newest;
    }

    // Moves the whole list out, so a second call before the next endFrame returns an empty one.
    std::vector<WebGlCanvasFrame> takeCanvasFrames() {
        std::vector<WebGlCanvasFrame> frames = std::exchange(frames_, {});
        // The last canvas with a new frame is what the window shows newest.
        if (!frames.empty()) {
            const WebGlCanvasFrame& last = frames.back();
            if (last.frame) {
                countPresentation(last.frame->guestFrameSequence(), last.frame->inputSequence(),
                                  last.frame->inputTimestampMilliseconds());
            } else if (last.pixels) {
                // CPU pixels are passed without input data; the zero timestamp keeps them out of
                // the latency figures, while their frame lag still counts.
                countPresentation(last.pixels->guestFrameSequence, 0, 0.0);
            }
        }
        return frames;
    }

    // The reference is valid until close(), which destroys the binding; asking afterwards throws.
    webgl::WebGlBinding& binding() {
        if (!binding_) {
            throw std::logic_error("The WebGL binding is closed");
        }
        return *binding_;
    }
    // Counts lost contexts too, as long as they are still kept.
    [[nodiscard]] std::size_t contextCount() const { return entries_.size(); }
    void attachCanvasImages(js_runtime::Realm& realm, webgl::GuestGlSessionOptions options,
                            std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> imageBundle) {
        // Script handles belong to one realm, so a mismatch is refused before the options change.
        if (&realm != &realm_) {
            throw std::invalid_argument("WebGL canvas images belong to another realm");
        }
        if (!alive_) {
            return;
        }
        // Contexts made from now on exchange their images through the bundle, which they keep.
        options_ = std::move(options);
        imageBundle_ = std::move(imageBundle);
    }
    [[nodiscard]] const webgl::GuestGlSessionOptions& sessionOptions() const { return options_; }
    // Does nothing after close() or for an empty function.
    void configureSourceTransport(const std::function<void(webgl::WebGlBinding&)>& configure) {
        if (binding_ && configure) {
            configure(*binding_);
        }
    }
    [[nodiscard]] webgl::MemoryTelemetry guestGpuMemoryTelemetry() const {
        return binding_ ? binding_->guestGpuMemoryTelemetry() : webgl::MemoryTelemetry{};
    }
    // Adds up the sessions still held, lost ones included.
    [[nodiscard]] std::uint64_t drawingBufferBytes() const {
        std::uint64_t bytes = 0;
        for (const Entry& entry : entries_) {
            bytes += entry.session->drawingBufferBytes();
        }
        return bytes;
    }

private:
    // Ties a canvas, its context and its session together. The script objects are referenced
    // weakly; the session is shared, so a running snapshot can keep it alive beyond the entry.
    struct Entry {
        ValueHandle canvas;  // a WeakRef to the canvas element
        ValueHandle handle;  // what the DOM's record of the canvas is registered with
        ValueHandle context; // a WeakRef to the context object
        // The binding's number for the context, used to release, restore or address it even when
        // the script object is gone.
        std::uint32_t key = 0;
        std::shared_ptr<webgl::GuestGlSession> session;
        // Zero until the first frame is collected, then the DOM's identity for this canvas.
        std::uint64_t identity = 0;
    };

    ValueHandle weakRef(const ValueHandle& value) {
        const std::array<NativeValue, 1> arguments = {NativeValue(value)};
        return realm_.call(weakRef_, arguments);
    }
    // The object behind a WeakRef, or nothing once it is collected.
    ValueHandle live(const ValueHandle& ref) {
        const std::array<NativeValue, 1> arguments = {NativeValue(ref)};
        ValueHandle value = realm_.call(deref_, arguments);
        // A collected target comes back as undefined, which is not an object.
        return realm_.kind(value) == js_runtime::ValueKind::Object ? value : ValueHandle{};
    }
    // Without a DOM state the canvas stands for itself, so lookups still compare like with like.
    ValueHandle recordHandle(const ValueHandle& canvas) const {
        return dom_ == nullptr ? canvas : dom_->canvasRecordHandle(canvas);
    }

    // A context whose object script can no longer reach (nor its canvas, which reaches it) gives
    // its GL thread and memory back.
    void releaseCollectedContexts() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!live(it->context).empty()) {
                ++it;
                continue;
            }
            // The same order is used wherever a context is given up: release it in the binding,
            // silence the session, close it, erase the entry. The handler goes before close() so
            // that closing queues no loss event.
            binding_->releaseContext(it->key);
            it->session->setContextLossHandler({});
            it->session->close();
            it = entries_.erase(it);
        }
    }

    void dispatchPendingEvents() {
        // The list is taken out before any event runs, so changes queued by a listener wait for
        // the next call and cannot disturb this loop.
        for (const auto& [canvasRef, lost] : std::exchange(pending_, {})) {
            const ValueHandle canvas = live(canvasRef);
            if (canvas.empty()) {
                continue;
            }
            const std::array<NativeValue, 2> arguments = {NativeValue(canvas), NativeValue(lost)};
            const bool notCancelled = realm_.boolean(realm_.call(event_, arguments));
            // A restored event asks for no answer, so its result is dropped.
            if (!lost) {
                continue;
            }
            // A page that prevents the lost event's default asks for restoration.
            for (Entry& entry : entries_) {
                // Both sides are the WeakRef made in create(), so equality means the same entry.
                // The search comes after the event because listeners may have changed entries_.
                if (realm_.strictlyEquals(entry.canvas, canvasRef)) {
                    entry.session->allowRestoration(!notCancelled);
                }
            }
        }
    }

    // A new context past the live limit loses the oldest live one, which is given up for good at
    // once: its canvas keeps answering it, lost, and receives webglcontextlost after the task.
    void loseOldestContextPastTheLimit() {
        const auto live = [](const Entry& entry) { return !entry.session->isContextLost(); };
        // With 15 live contexts the new one makes 16 and nothing is lost; with 16 the oldest goes
        // first.
        if (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), live)) < kLiveContexts) {
            return;
        }
        report("WARNING: Too many active WebGL contexts. Oldest context will be lost.", "webgl:getContext",
               js_runtime::DiagnosticSeverity::Warning);
        // Found without fail, as the count above was at least the limit. It is the oldest because
        // entries_ is in creation order.
        const auto oldest = std::find_if(entries_.begin(), entries_.end(), live);
        // Remembered so that the check below can tell whether the loss queued its event.
        const std::size_t pending = pending_.size();
        try {
            binding_->dispatch(oldest->key)->loseContext();
            oldest->session->dispatchContextEvents(); // its lost event joins the pending ones
        } catch (const std::exception& error) {
            spdlog::warn("webgl | context loss failed | reason={}", error.what());
        }
        // If the loss queued nothing, for instance because it threw, the event is added by hand;
        // the canvas then still hears of it after its entry is erased.
        if (pending_.size() == pending) {
            pending_.push_back({oldest->canvas, true});
        }
        binding_->releaseContext(oldest->key);
        oldest->session->setContextLossHandler({});
        oldest->session->close();
        entries_.erase(oldest);
    }

    // Lost contexts beyond the newest few are given up, oldest first, so a page that loses
    // contexts over and over cannot hold their GL resources forever.
    void pruneLostContexts() {
        std::size_t lost = std::count_if(entries_.begin(), entries_.end(),
                                         [](const Entry& entry) { return entry.session->isContextLost(); });
        // Walks from the oldest and stops as soon as 16 lost contexts are left; live ones are
        // stepped over.
        for (auto it = entries_.begin(); lost > kKeptLostContexts && it != entries_.end();) {
            if (!it->session->isContextLost()) {
                ++it;
                continue;
            }
            --lost;
            binding_->releaseContext(it->key);
            it->session->setContextLossHandler({});
            it->session->close();
            it = entries_.erase(it);
        }
    }

    void collectFrame(Entry& entry) {
        // What the GL thread finished so far; only a canvas in the document is shown.
        std::optional<rhi::PresentedFrame> frame = entry.session->takePresentedFrame();
        std::optional<webgl::PresentedPixels> pixels = entry.session->takePresentedPixels();
        // Nothing finished since the last call, so an earlier frame of this canvas stays in the
        // list.
        if (!frame && !pixels) {
            return;
        }
        // Looked up once, at the first frame, and then reused.
        if (entry.identity == 0 && dom_ != nullptr) {
            entry.identity = dom_->canvasRasterState(entry.handle).identity;
        }
        WebGlCanvasFrame presented;
        presented.canvasIdentity = entry.identity;
        const webgl::GlContextAttributes& attributes = entry.session->attributes();
        // Tells the compositor how to blend: without alpha the layer is opaque, whatever the
        // premultiplied flag says.
        presented.alpha = !attributes.alpha                ? dom_compositor::CanvasLayerAlpha::Opaque
                          : attributes.premultipliedAlpha ? dom_compositor::CanvasLayerAlpha::Premultiplied
                                                          : dom_compositor::CanvasLayerAlpha::Straight;
        presented.frame = std::move(frame);
        presented.pixels = std::move(pixels);
        // One frame per canvas: a newer one of the same canvas replaces an untaken one.
        std::erase_if(frames_, [&](const WebGlCanvasFrame& f) { return f.canvasIdentity == presented.canvasIdentity; });
        // The canvas moves to the end of the list, which is how the take methods recognise the
        // newest frame.
        frames_.push_back(std::move(presented));
    }

    // Adds up the counters of the sessions and reports after the first frame, then at each
    // multiple of 120 frames. Sessions without a command queue have no GL thread to sample.
    void sampleGlThreads(std::uint64_t sequence) {
        bool sampled = false;
        for (Entry& entry : entries_) {
            if (entry.session->commandQueue() == nullptr) {
                continue;
            }
            const webgl::GlThreadCounters counters = entry.session->takeGlThreadCounters();
            glThread_.flushWaits += counters.flushWaits;
            glThread_.creditWaits += counters.creditWaits;
            glThread_.frameWaits += counters.frameWaits;
            glThread_.frameWaitNanoseconds += counters.frameWaitNanoseconds;
            glThread_.ownerNanoseconds += counters.ownerNanoseconds;
            glThread_.retirementIdleTicks += counters.retirementIdleTicks;
            sampled = true;
        }
        // Counters are gathered even when the same sequence ends twice, but the frame is counted
        // once.
        if (!sampled || (anyReported_ && sequence == lastReported_)) {
            return;
        }
        anyReported_ = true;
        lastReported_ = sequence;
        // The number of frames counted before this one, so it is 0 for the first.
        const std::uint64_t earlier = reportedFrames_++;
        std::string_view phase;
        std::uint64_t frames = 0;
        if (earlier == 0) {
            phase = "startup";
            frames = 1;
        } else if ((earlier + 1) % kReportFrames == 0) {
            phase = "steady";
            // The first frame was already reported alone, so the report at frame 120 covers 119
            // frames and the one at frame 240 covers 120.
            frames = earlier == kReportFrames - 1 ? kReportFrames - 1 : kReportFrames;
        } else {
            return;
        }
        // Starts the next window from zero.
        const webgl::GlThreadCounters totals = std::exchange(glThread_, {});
        const webgl::SourceTransportSnapshot now = binding_->sourceTransportCounters();
        const webgl::SourceTransportSnapshot delta = now.since(previousSource_);
        // The source counters keep running, so the next report subtracts this snapshot.
        previousSource_ = now;
        const auto perFrame = [frames](std::uint64_t value) { return static_cast<double>(value) / frames; };
        report(fmt::format("WebGL GL thread {}: frames={} flushWaits/frame={:.3f} creditWaits/frame={:.3f} "
                           "frameWaits/frame={:.3f} frameWait={:.3f}ms/frame GL-owner={:.3f}ms/frame "
                           "retirementIdleTicks={} {}",
                           phase, frames, perFrame(totals.flushWaits), perFrame(totals.creditWaits),
                           perFrame(totals.frameWaits), perFrame(totals.frameWaitNanoseconds) / 1e6,
                           perFrame(totals.ownerNanoseconds) / 1e6, totals.retirementIdleTicks,
                           formatSourceCounters(delta)));
    }

    // Measures how far the shown frame trails the guest and how old its input is. Costs one test
    // when timing is off.
    void countPresentation(std::uint64_t frameSequence, std::uint64_t inputSequence, double inputTimestamp) {
        if (!timing_) {
            return;
        }
        // With guest frame 10 finished and frame 7 shown the lag is 3; a frame that is not behind
        // counts as 0 instead of wrapping.
        const std::uint64_t lag = latestGuestFrame_ > frameSequence ? latestGuestFrame_ - frameSequence : 0;
        lagSum_ += lag;
        lagMax_ = std::max(lagMax_, lag);
        // An input is sampled once, by the first frame that shows it; repeated frames with the
        // same input would inflate the mean.
        if (inputSequence != lastInput_ && inputTimestamp > 0) {
            lastInput_ = inputSequence;
            // Held at zero in case the timestamp lies ahead of the clock.
            const double latency = std::max(0.0, steadyMilliseconds() - inputTimestamp);
            ++inputSamples_;
            latencySum_ += latency;
            latencyMax_ = std::max(latencyMax_, latency);
        }
        if (++presented_ % kReportFrames != 0) {
            return;
        }
        // The division by inputSamples_ is guarded, as a window may pass without any input.
        report(fmt::format("WebGL presentation: frames=120 guestLagMean={:.3f} guestLagMax={} inputSamples={} "
                           "inputToMailboxMean={:.3f}ms inputToMailboxMax={:.3f}ms",
                           static_cast<double>(lagSum_) / kReportFrames, lagMax_, inputSamples_,
                           inputSamples_ == 0 ? 0.0 : latencySum_ / static_cast<double>(inputSamples_), latencyMax_),
               "webgl:presentation-timing");
        // Ends the window; presented_ and lastInput_ carry on, so an input already sampled is not
        // taken again.
        lagSum_ = 0;
        lagMax_ = 0;
        inputSamples_ = 0;
        latencySum_ = 0;
        latencyMax_ = 0;
    }

    void report(std::string message, std::string_view label = "webgl:gl-thread",
                js_runtime::DiagnosticSeverity severity = js_runtime::DiagnosticSeverity::Info) const {
        // Without a sink the message is dropped.
        const auto sink = realm_.diagnosticSink();
        if (!sink) {
            return;
        }
        js_runtime::Diagnostic diagnostic;
        diagnostic.realmId = realm_.id();
        diagnostic.realmName = std::string(realm_.name());
        diagnostic.phase = js_runtime::DiagnosticPhase::NativeCall;
        diagnostic.severity = severity;
        // Marks the message as information that does not stop the realm.
        diagnostic.disposition = js_runtime::DiagnosticDisposition::Continue;
        diagnostic.source = std::string(label);
        diagnostic.message = std::move(message);
        diagnostic.moduleName = "WebGlBinding";
        sink(diagnostic);
    }

    // Asks the document through the captured contains, so a game that overrides it cannot change
    // the answer.
    bool connected(const ValueHandle& canvas) {
        const std::array<NativeValue, 1> arguments = {NativeValue(canvas)};
        return realm_.boolean(realm_.call(connected_test_, arguments));
    }

    // A canvas size as EGL takes it: a whole number up to 2^31 - 1, and 0 counts as 1.
    std::uint32_t dimension(const ValueHandle& canvas, const char* name) {
        const std::array<NativeValue, 2> arguments = {NativeValue(canvas), NativeValue(std::string(name))};
        const double value = realm_.number(realm_.call(dimension_, arguments));
        // Infinity and NaN fail the first test. 300 passes, while 2.5 and -1 are refused with a
        // RangeError.
        if (!std::isfinite(value) || value < 0 || value > 2147483647.0 || value != std::floor(value)) {
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::RangeError,
                                          "Canvas dimensions must be nonnegative EGL integers");
        }
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(value));
    }

    // A plain reference, so the realm must outlive the use of this object; after close() the
    // frame, create, resize and snapshot paths return before they touch it.
    js_runtime::Realm& realm_;
    dom_core::DomCoreRealmState* dom_;
    webgl::GuestGlSessionOptions options_;
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> imageBundle_;
    std::unique_ptr<webgl::WebGlBinding> binding_;
    std::shared_ptr<DomTexSourceProvider> texSources_;
    ValueHandle attributes_;
    ValueHandle dimension_;
    ValueHandle event_;
    ValueHandle connected_test_;
    ValueHandle weakRef_;
    ValueHandle deref_;
    ValueHandle keepCanvas_;
    // In order of creation, oldest first.
    std::vector<Entry> entries_;
    // Canvas WeakRefs paired with true for lost or false for restored, waiting for the next
    // endFrame.
    std::vector<std::pair<ValueHandle, bool>> pending_;
    // Finished frames not yet taken, with the most recent one last.
    std::vector<WebGlCanvasFrame> frames_;
    bool alive_ = true;
    bool creating_ = false;
    bool connected_ = false;
    // GL-thread statistics since the last report.
    webgl::GlThreadCounters glThread_;
    std::uint64_t reportedFrames_ = 0;
    bool anyReported_ = false;
    std::uint64_t lastReported_ = 0;
    // The counter values at the last report, from which the next difference is taken.
    webgl::SourceTransportSnapshot previousSource_;
    // Presentation timing, kept only when TOVARIN_WEBGL_GL_THREAD is set.
    bool timing_;
    std::uint64_t latestGuestFrame_ = 0;
    std::uint64_t presented_ = 0;
    std::uint64_t lagSum_ = 0;
    std::uint64_t lagMax_ = 0;
    std::uint64_t lastInput_ = 0;
    std::uint64_t inputSamples_ = 0;
    double latencySum_ = 0;
    double latencyMax_ = 0;
};

WebGlHostModuleRealmState::WebGlHostModuleRealmState(js_runtime::Realm& realm, dom_core::DomCoreRealmState* dom,
                                                     webgl::GuestGlSessionOptions options)
    : provider_(std::make_shared<CanvasWebGlContextProvider>(realm, dom, std::move(options))) {
    // The second half of construction, possible now that provider_ owns the object.
    provider_->connect();
}

// Harmless after a teardown, since closing twice has no effect.
WebGlHostModuleRealmState::~WebGlHostModuleRealmState() { close(); }

void WebGlHostModuleRealmState::endFrame(std::uint64_t guestFrameSequence, std::uint64_t inputSequence,
                                         double timeMilliseconds) {
    provider_->endFrame(guestFrameSequence, inputSequence, timeMilliseconds);
}

std::uint64_t WebGlHostModuleRealmState::drawingBufferBytes() const { return provider_->drawingBufferBytes(); }

void WebGlHostModuleRealmState::attachCanvasImages(
    js_runtime::Realm& realm, webgl::GuestGlSessionOptions sessionOptions,
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> imageBundle) {
    provider_->attachCanvasImages(realm, std::move(sessionOptions), std::move(imageBundle));
}

const webgl::GuestGlSessionOptions& WebGlHostModuleRealmState::sessionOptions() const {
    return provider_->sessionOptions();
}

void WebGlHostModuleRealmState::configureSourceTransport(
    const std::function<void(webgl::WebGlBinding&)>& configure) {
    provider_->configureSourceTransport(configure);
}

webgl::MemoryTelemetry WebGlHostModuleRealmState::guestGpuMemoryTelemetry() const {
    return provider_->guestGpuMemoryTelemetry();
}

std::optional<rhi::PresentedFrame> WebGlHostModuleRealmState::takePresentedFrame() {
    return provider_->takePresentedFrame();
}

std::vector<WebGlCanvasFrame> WebGlHostModuleRealmState::takeCanvasFrames() { return provider_->takeCanvasFrames(); }

// Throws once the state is closed.
webgl::WebGlBinding& WebGlHostModuleRealmState::binding() { return provider_->binding(); }

std::size_t WebGlHostModuleRealmState::contextCount() const { return provider_->contextCount(); }

void WebGlHostModuleRealmState::close() noexcept {
    if (provider_) {
        provider_->close();
    }
}

std::span<const std::string_view> WebGlHostModule::dependencies() const {
    // install looks up the DOM state, and the provider's scripts read Node, Event and document, so
    // the DOM module has to come first.
    static constexpr std::array<std::string_view, 1> kDependencies = {dom_core::DomCoreHostModule::ModuleName};
    return kDependencies;
}

std::span<const std::string_view> WebGlHostModule::deferredGlobals() const {
    // In the order the binding assigns them.
    static constexpr std::array<std::string_view, 18> kGlobals = {
        "WebGL2RenderingContext", "WebGLObject", "WebGLBuffer", "WebGLFramebuffer", "WebGLProgram",
        "WebGLRenderbuffer", "WebGLShader", "WebGLTexture", "WebGLUniformLocation", "WebGLActiveInfo",
        "WebGLShaderPrecisionFormat", "WebGLRenderingContext", "WebGLContextEvent", "WebGLQuery", "WebGLSampler",
        "WebGLSync", "WebGLTransformFeedback", "WebGLVertexArrayObject"};
    return kGlobals;
}

std::unique_ptr<js_runtime::HostModuleState> WebGlHostModule::install(js_runtime::Realm& realm) const {
    // The DOM state is passed on as a plain pointer and is not owned here.
    dom_core::DomCoreRealmState* dom =
        &realm.hostModuleState<dom_core::DomCoreRealmState>(realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    return std::make_unique<WebGlHostModuleRealmState>(realm, dom, options_);
}

void WebGlHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const {
    // The cast is not checked, so the state must be the one that install returned.
    static_cast<WebGlHostModuleRealmState&>(state).close();
}

} // namespace tovarin::game_host
