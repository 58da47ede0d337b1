#pragma once

// The "webgl" host module: gives each game realm its WebGL binding and the canvas WebGL context
// provider, which answers the DOM's getContext('webgl2' | 'webgl') with a context over a GL session
// of its own GL thread, follows canvas resizes, serves canvas snapshots and, once per host frame,
// dispatches context events, restores lost contexts, ends every context's frame and keeps the
// newest presented frame for the compositor.

#include "rhi/PresentedFrame.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgl/GuestGlSession.h"
#include "tovarin/webgl/WebGlBinding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tovarin::dom_core {
class DomCoreRealmState;
}

namespace tovarin::canvas_graphite {
struct CanvasImageBrokerBundle;
}

namespace tovarin::game_host {

class CanvasWebGlContextProvider;

// The newest frame of one WebGL canvas in the document: a shared-image frame or read-back pixels.
struct WebGlCanvasFrame {
    std::uint64_t canvasIdentity = 0; // the DOM's identity of the canvas
    dom_compositor::CanvasLayerAlpha alpha = dom_compositor::CanvasLayerAlpha::Premultiplied;
    std::optional<rhi::PresentedFrame> frame;
    std::optional<webgl::PresentedPixels> pixels;
};

class WebGlHostModuleRealmState final : public js_runtime::HostModuleState {
public:
    WebGlHostModuleRealmState(js_runtime::Realm& realm, dom_core::DomCoreRealmState* dom,
                              webgl::GuestGlSessionOptions options);
    ~WebGlHostModuleRealmState() override;

    // Realm owner thread, once per host frame.
    void endFrame(std::uint64_t guestFrameSequence, std::uint64_t inputSequence = 0, double timeMilliseconds = 0.0);
    // The newest shared-image frame a canvas in the document presented since the last call.
    [[nodiscard]] std::optional<rhi::PresentedFrame> takePresentedFrame();
    // Every canvas's newest frame since the last call, one per canvas.
    [[nodiscard]] std::vector<WebGlCanvasFrame> takeCanvasFrames();
    [[nodiscard]] webgl::WebGlBinding& binding();
    [[nodiscard]] std::size_t contextCount() const;
    // GPU memory of the realm's contexts as their GL threads last published it; zeros once closed.
    [[nodiscard]] webgl::MemoryTelemetry guestGpuMemoryTelemetry() const;
    // Contexts created from now on use `sessionOptions` and exchange canvas images through
    // `imageBundle`, which the realm keeps. Throws std::invalid_argument for another realm.
    void attachCanvasImages(js_runtime::Realm& realm, webgl::GuestGlSessionOptions sessionOptions,
                            std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> imageBundle);
    // The options new contexts are created with.
    [[nodiscard]] const webgl::GuestGlSessionOptions& sessionOptions() const;
    // Hands the binding to `configure` (for the texture-source transport); nothing once closed.
    void configureSourceTransport(const std::function<void(webgl::WebGlBinding&)>& configure);
    // Bytes of every context's drawing buffer.
    [[nodiscard]] std::uint64_t drawingBufferBytes() const;
    // The DOM hooks go first, then the contexts, then the binding.
    void close() noexcept;

private:
    std::shared_ptr<CanvasWebGlContextProvider> provider_;
};

class WebGlHostModule final : public js_runtime::HostModule {
public:
    explicit WebGlHostModule(webgl::GuestGlSessionOptions options = {}) : options_(std::move(options)) {}
    [[nodiscard]] std::string_view name() const override { return "webgl"; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    // The binding's interface objects: a page that never touches WebGL never pays for them.
    [[nodiscard]] std::span<const std::string_view> deferredGlobals() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

private:
    webgl::GuestGlSessionOptions options_;
};

} // namespace tovarin::game_host
