#include "tovarin/game_host/WebGlHostModule.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/Realm.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <string>

namespace tovarin::game_host {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;

// The contexts of one realm. The DOM's hooks hold it weakly: a hook that outlives it answers nothing.
class CanvasWebGlContextProvider : public std::enable_shared_from_this<CanvasWebGlContextProvider> {
public:
    CanvasWebGlContextProvider(js_runtime::Realm& realm, dom_core::DomCoreRealmState* dom,
                               webgl::GuestGlSessionOptions options)
        : realm_(realm), dom_(dom), options_(std::move(options)), binding_(realm) {
        binding_.install();
        // Creation attributes as given (1, 0) or absent (-1), in the session's order; the size of a
        // canvas; and the context events, which go to the canvas as plain events.
        attributes_ = realm_.evaluate(
            "(o => ['alpha', 'depth', 'stencil', 'antialias', 'premultipliedAlpha', 'preserveDrawingBuffer']"
            ".map(k => o[k] === undefined ? '-' : (o[k] ? '1' : '0')).join(''))",
            "webgl:context-attributes");
        size_ = realm_.evaluate("(c => [c.width >>> 0, c.height >>> 0].join(' '))", "webgl:canvas-size");
        connected_test_ = realm_.evaluate(
            "((contains, document, apply) => canvas => typeof document === 'object' && document !== null &&"
            " apply(contains, document, [canvas]))(typeof Node === 'function' ? Node.prototype.contains : null,"
            " typeof document === 'undefined' ? null : document, Reflect.apply)",
            "webgl:canvas-connected");
        event_ = realm_.evaluate(
            "((type, canvas) => { if (typeof canvas.dispatchEvent !== 'function' || typeof Event !== 'function')"
            " return true; const e = new Event(type, {cancelable: true}); canvas.dispatchEvent(e);"
            " return !e.defaultPrevented; })",
            "webgl:context-event");
    }

    void connect() {
        if (dom_ == nullptr) {
            return;
        }
        std::weak_ptr<CanvasWebGlContextProvider> weak = weak_from_this();
        dom_->installCanvasWebGlContextProvider(
            [weak](js_runtime::Realm&, const ValueHandle& canvas, const ValueHandle& attributes) -> NativeValue {
                const auto self = weak.lock();
                return self ? self->create(canvas, attributes) : NativeValue(nullptr);
            });
        dom_->installCanvasWebGlResizeObserver([weak](js_runtime::Realm&, const ValueHandle& canvas) {
            if (const auto self = weak.lock()) {
                self->resize(canvas);
            }
        });
        dom_->installCanvasWebGlSnapshot(
            [weak](js_runtime::Realm&, const ValueHandle& canvas) -> std::shared_ptr<const image_loader::DecodedImage> {
                const auto self = weak.lock();
                return self ? self->snapshot(canvas) : nullptr;
            });
        connected_ = true;
    }

    void close() noexcept {
        if (connected_ && dom_ != nullptr) {
            dom_->removeCanvasWebGlContextProvider();
            dom_->removeCanvasWebGlResizeObserver();
            dom_->removeCanvasWebGlSnapshot();
            connected_ = false;
        }
        for (Entry& entry : entries_) {
            try {
                binding_.releaseContext(entry.context);
            } catch (const std::exception& error) {
                spdlog::warn("webgl | context release failed | reason={}", error.what());
            }
        }
        entries_.clear();
    }

    NativeValue create(const ValueHandle& canvas, const ValueHandle& attributes) {
        if (creating_) {
            return nullptr;
        }
        creating_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{creating_};
        webgl::GuestGlSessionOptions options = options_;
        options.glThread = true;
        const auto [width, height] = canvasSize(canvas);
        options.width = std::max<std::uint32_t>(1, width);
        options.height = std::max<std::uint32_t>(1, height);
        const std::array<NativeValue, 1> arguments = {NativeValue(attributes)};
        const std::string given = realm_.toString(realm_.call(attributes_, arguments));
        bool* flags[] = {&options.attributes.alpha,     &options.attributes.depth,
                         &options.attributes.stencil,   &options.attributes.antialias,
                         &options.attributes.premultipliedAlpha, &options.attributes.preserveDrawingBuffer};
        for (std::size_t i = 0; i < given.size() && i < std::size(flags); ++i) {
            if (given[i] != '-') {
                *flags[i] = given[i] == '1';
            }
        }
        std::shared_ptr<webgl::GuestGlSession> session;
        try {
            session = std::make_shared<webgl::GuestGlSession>(std::move(options));
        } catch (const std::exception& error) {
            spdlog::warn("webgl | context refused | reason={}", error.what());
            return nullptr;
        }
        session->manageRestoration();
        session->setContextLossHandler([weak = weak_from_this(), session = std::weak_ptr(session)](bool lost) {
            if (const auto self = weak.lock()) {
                self->pending_.push_back({session, lost});
            }
        });
        ValueHandle context = binding_.createContext(session, canvas);
        entries_.push_back({canvas, context, std::move(session)});
        return NativeValue(context);
    }

    void resize(const ValueHandle& canvas) {
        for (Entry& entry : entries_) {
            if (realm_.strictlyEquals(entry.canvas, canvas)) {
                const auto [width, height] = canvasSize(canvas);
                entry.session->resize(std::max<std::uint32_t>(1, width), std::max<std::uint32_t>(1, height));
            }
        }
    }

    std::shared_ptr<const image_loader::DecodedImage> snapshot(const ValueHandle& canvas) {
        for (Entry& entry : entries_) {
            if (realm_.strictlyEquals(entry.canvas, canvas) && entry.session->commandQueue() != nullptr) {
                webgl::GuestGlSession& session = *entry.session;
                auto image = session.commandQueue()->invokeWithFailurePolicy(
                    [&session] { return webgl::snapshotDrawingBuffer(session); });
                if (image) {
                    return std::make_shared<const image_loader::DecodedImage>(std::move(*image));
                }
            }
        }
        return nullptr;
    }

    void endFrame(std::uint64_t sequence) {
        for (Entry& entry : entries_) {
            entry.session->dispatchContextEvents();
        }
        for (const auto& [weakSession, lost] : std::exchange(pending_, {})) {
            const auto session = weakSession.lock();
            for (Entry& entry : entries_) {
                if (entry.session != session) {
                    continue;
                }
                const std::array<NativeValue, 2> arguments = {
                    NativeValue(std::string(lost ? "webglcontextlost" : "webglcontextrestored")),
                    NativeValue(entry.canvas)};
                const bool defaulted = realm_.boolean(realm_.call(event_, arguments));
                // A page that prevents the lost event's default asks for restoration.
                if (lost && !defaulted) {
                    entry.session->allowRestoration(true);
                }
            }
        }
        for (Entry& entry : entries_) {
            if (entry.session->isContextLost() && entry.session->restorationReady()) {
                binding_.restoreContext(entry.context);
            }
            entry.session->endFrame(sequence, 0, 0.0);
            // What the GL thread finished so far; only a canvas in the document is shown.
            std::optional<rhi::PresentedFrame> frame = entry.session->takePresentedFrame();
            std::optional<webgl::PresentedPixels> pixels = entry.session->takePresentedPixels();
            if ((!frame && !pixels) || !connected(entry.canvas)) {
                continue;
            }
            if (entry.identity == 0 && dom_ != nullptr) {
                entry.identity = dom_->canvasRasterState(entry.canvas).identity;
            }
            WebGlCanvasFrame presented;
            presented.canvasIdentity = entry.identity;
            const webgl::GlContextAttributes& attributes = entry.session->attributes();
            presented.alpha = !attributes.alpha                ? dom_compositor::CanvasLayerAlpha::Opaque
                              : attributes.premultipliedAlpha ? dom_compositor::CanvasLayerAlpha::Premultiplied
                                                              : dom_compositor::CanvasLayerAlpha::Straight;
            presented.frame = std::move(frame);
            presented.pixels = std::move(pixels);
            // One frame per canvas: a newer one of the same canvas replaces an untaken one.
            std::erase_if(frames_, [&](const WebGlCanvasFrame& f) { return f.canvasIdentity == presented.canvasIdentity; });
            frames_.push_back(std::move(presented));
        }
    }

    std::optional<rhi::PresentedFrame> takePresentedFrame() {
        std::optional<rhi::PresentedFrame> newest;
        for (WebGlCanvasFrame& f : frames_) {
            if (f.frame) {
                newest = std::move(f.frame);
            }
        }
        frames_.clear();
        return newest;
    }
    std::vector<WebGlCanvasFrame> takeCanvasFrames() { return std::exchange(frames_, {}); }
    webgl::WebGlBinding& binding() { return binding_; }
    [[nodiscard]] std::size_t contextCount() const { return entries_.size(); }

private:
    struct Entry {
        ValueHandle canvas;
        ValueHandle context;
        std::shared_ptr<webgl::GuestGlSession> session;
        std::uint64_t identity = 0;
    };

    bool connected(const ValueHandle& canvas) {
        const std::array<NativeValue, 1> arguments = {NativeValue(canvas)};
        return realm_.boolean(realm_.call(connected_test_, arguments));
    }

    std::pair<std::uint32_t, std::uint32_t> canvasSize(const ValueHandle& canvas) {
        const std::array<NativeValue, 1> arguments = {NativeValue(canvas)};
        const std::string text = realm_.toString(realm_.call(size_, arguments));
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (std::sscanf(text.c_str(), "%u %u", &width, &height) != 2) {
            return {300, 150};
        }
        return {width, height};
    }

    js_runtime::Realm& realm_;
    dom_core::DomCoreRealmState* dom_;
    webgl::GuestGlSessionOptions options_;
    webgl::WebGlBinding binding_;
    ValueHandle attributes_;
    ValueHandle size_;
    ValueHandle event_;
    ValueHandle connected_test_;
    std::vector<Entry> entries_;
    std::vector<std::pair<std::weak_ptr<webgl::GuestGlSession>, bool>> pending_;
    std::vector<WebGlCanvasFrame> frames_;
    bool creating_ = false;
    bool connected_ = false;
};

WebGlHostModuleRealmState::WebGlHostModuleRealmState(js_runtime::Realm& realm, dom_core::DomCoreRealmState* dom,
                                                     webgl::GuestGlSessionOptions options)
    : provider_(std::make_shared<CanvasWebGlContextProvider>(realm, dom, std::move(options))) {
    provider_->connect();
}

WebGlHostModuleRealmState::~WebGlHostModuleRealmState() { close(); }

void WebGlHostModuleRealmState::endFrame(std::uint64_t guestFrameSequence) { provider_->endFrame(guestFrameSequence); }

std::optional<rhi::PresentedFrame> WebGlHostModuleRealmState::takePresentedFrame() {
    return provider_->takePresentedFrame();
}

std::vector<WebGlCanvasFrame> WebGlHostModuleRealmState::takeCanvasFrames() { return provider_->takeCanvasFrames(); }

webgl::WebGlBinding& WebGlHostModuleRealmState::binding() { return provider_->binding(); }

std::size_t WebGlHostModuleRealmState::contextCount() const { return provider_->contextCount(); }

void WebGlHostModuleRealmState::close() noexcept {
    if (provider_) {
        provider_->close();
    }
}

std::span<const std::string_view> WebGlHostModule::dependencies() const {
    static constexpr std::array<std::string_view, 1> kDependencies = {dom_core::DomCoreHostModule::ModuleName};
    return kDependencies;
}

std::unique_ptr<js_runtime::HostModuleState> WebGlHostModule::install(js_runtime::Realm& realm) const {
    dom_core::DomCoreRealmState* dom =
        &realm.hostModuleState<dom_core::DomCoreRealmState>(realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    return std::make_unique<WebGlHostModuleRealmState>(realm, dom, options_);
}

void WebGlHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const {
    static_cast<WebGlHostModuleRealmState&>(state).close();
}

} // namespace tovarin::game_host
