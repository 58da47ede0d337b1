/*
 * Installs WebGPU into a JavaScript realm and ties its lifetime to a per-realm state object.
 * install() finds the realm's DOM state, creates a GPU session, sets it from the configuration and
 * hands it to attach(), which builds the script binding on navigator. Image hooks lead from the
 * binding back to the DOM, while session diagnostics flow through the state to the handler. A
 * collider overlay buffer is then published as script globals. Teardown and destruction both end
 * in close(), which drops the binding before the session.
 */
#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/game_host/ColliderOverlay.h"
#include "rhi/RenderDevice.h"
#include "tovarin/config/Config.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <array>
#include <variant>
#include <stdexcept>

namespace tovarin::game_host {

// Diagnostics are dropped when no handler was given; otherwise each one is tagged with the realm's
// generation and name, so a receiver serving several realms can tell them apart.
void WebGpuHostModuleRealmState::report(const webgpu::SessionDiagnostic& diagnostic) const {
    if (handler_) {
        handler_(generation(), realmName_, diagnostic);
    }
}

WebGpuHostModuleRealmState::~WebGpuHostModuleRealmState() { close("WebGPU host module state destroyed"); }

// Runs from the module's teardown and again from the destructor; the second call finds binding_
// empty and does nothing more. The catch matters for the destructor, where an escaping exception
// would end the process. The binding goes first because its teardown may still need the session.
void WebGpuHostModuleRealmState::close(std::string_view reason) {
    if (binding_) {
        try {
            binding_->teardown(reason);
        } catch (...) {
            // Teardown always completes: the binding and the session go regardless.
        }
        binding_.reset();
    }
    session_.reset();
}

void WebGpuHostModuleRealmState::attach(js_runtime::Realm& realm, std::shared_ptr<webgpu::GuestGpuSession> session,
                                        webgpu::WebGpuBindingOptions options) {
    session_ = std::move(session);
    binding_ = std::make_unique<webgpu::WebGpuBinding>(realm, session_, options);
    // The DOM's navigator when the realm has one; a plain one for realms without a DOM.
    js_runtime::ValueHandle navigator = realm.global("navigator");
    // A missing navigator, or one that is a primitive, cannot carry properties, so a fresh object
    // takes its place as the global. A function is kept, since it is an object to scripts too.
    const js_runtime::ValueKind kind = realm.kind(navigator);
    if (kind != js_runtime::ValueKind::Object && kind != js_runtime::ValueKind::Function) {
        navigator = realm.createObject();
        realm.setGlobal("navigator", navigator);
    }
    (void)binding_->install(navigator);
    try {
        // Only std::invalid_argument is taken to mean that the events module is absent; other
        // exceptions leave attach() and make the installation fail.
        binding_->useEvents(web_events::webEventsInternals(realm));
    } catch (const std::invalid_argument&) {
        // A realm without the events module: devices are no event targets.
    }
}

namespace {

// The binding's external-image hooks, forwarding to the realm's DOM. A source the DOM cannot
// resolve is looked at once more: a closed bitmap throws as it does for any other reader, a
// WebGL canvas gives its drawing buffer, and a value of no image-source kind is refused as such.
void connectImageSources(webgpu::WebGpuBindingOptions& options, const dom_core::DomCoreRealmState* dom) {
    // The hooks capture the DOM state as a plain pointer and own nothing, so that state has to
    // outlive the binding that calls them.
    options.decodedImage = [dom](const js_runtime::ValueHandle& value) { return dom->decodedImage(value); };
    options.resolveImageSource = [dom](const js_runtime::ValueHandle& value)
        -> std::variant<webgpu::ExternalImageSource, canvas_cmd::ImageFailure> {
        dom_core::CanvasCaptureResult resolved = dom->resolveImageSource(value, canvas_cmd::CaptureLifetime::Transient);
        if (auto* binding = std::get_if<canvas_cmd::CanvasSourceBinding>(&resolved)) {
            return webgpu::ExternalImageSource(std::move(*binding));
        }
        // Reached only when no canvas binding came back. An empty image here is no error yet: it
        // passes on to the kind check below.
        if (webgpu::ExternalDecodedImage image = dom->decodedImage(value)) {
            return webgpu::ExternalImageSource(std::move(image));
        }
        if (!dom->isImageSource(value)) {
            // A value of the wrong kind travels as an empty decoded image, not as an ImageFailure,
            // which keeps it distinct from a real source whose pixels could not be had.
            return webgpu::ExternalImageSource(webgpu::ExternalDecodedImage());
        }
        return std::get<canvas_cmd::ImageFailure>(resolved);
    };
    options.materializeCpu = [dom](const canvas_cmd::CanvasSourceBinding& binding)
        -> std::variant<webgpu::ExternalDecodedImage, canvas_cmd::ImageFailure> {
        dom_core::CanvasPixelsResult pixels = dom->materializeCpu(binding);
        if (auto* image = std::get_if<0>(&pixels)) {
            return webgpu::ExternalDecodedImage(std::move(*image));
        }
        return std::get<canvas_cmd::ImageFailure>(pixels);
    };
    options.captureLost = [dom](const canvas_cmd::CanvasSourceBinding& binding) { return dom->captureLost(binding); };
}

void publishColliderGlobals(js_runtime::Realm& realm, const js_runtime::ExternalArrayBuffer& buffer) {
    realm.setGlobal("__bvColliderOverlayProtocolVersion", js_runtime::NativeValue(1.0));
    realm.setGlobal("__bvColliderOverlay", js_runtime::NativeValue(buffer.value()));
}

} // namespace

// The array is static because the returned span only points at it; a local array would be gone
// once the function returns. The DOM module is named here because install() reads its realm state
// straight away.
std::span<const std::string_view> WebGpuHostModule::dependencies() const {
    static constexpr std::array<std::string_view, 1> kDependencies = {dom_core::DomCoreHostModule::ModuleName};
    return kDependencies;
}

void WebGpuHostModuleRealmState::exposeColliderBacking(js_runtime::Realm& realm,
                                                       std::shared_ptr<ColliderOverlayBacking> backing) {
    // The realm gets a copy of the shared pointer and the member takes the original afterwards.
    // Moving it first would pass a null backing to the realm.
    colliderBuffer_ = js_runtime::ExternalArrayBuffer(realm.createExternalArrayBuffer(backing));
    colliderBacking_ = std::move(backing);
    publishColliderGlobals(realm, colliderBuffer_);
}

// Puts another backing behind the existing colliderBuffer_ instead of creating a second buffer, so
// exposeColliderBacking() must have run before; install() sees to that. The globals are published
// again afterwards.
void WebGpuHostModuleRealmState::rebindColliderBacking(js_runtime::Realm& realm,
                                                       std::shared_ptr<ColliderOverlayBacking> backing) {
    realm.rebind(colliderBuffer_, backing);
    colliderBacking_ = std::move(backing);
    publishColliderGlobals(realm, colliderBuffer_);
}

std::unique_ptr<js_runtime::HostModuleState> WebGpuHostModule::install(js_runtime::Realm& realm) const {
    const auto* dom = &realm.hostModuleState<dom_core::DomCoreRealmState>(
        realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    // From here on the state is owned by this pointer, so a throw in a later step destroys it and
    // its destructor closes whatever was attached. Returning the pointer does not move the object,
    // which keeps the address held by the sink valid.
    auto state = std::make_unique<WebGpuHostModuleRealmState>(std::string(realm.name()), handler_);
    // The session dies with the state, so its sink may hold the state's address.
    webgpu::DiagnosticSink sink = [raw = state.get()](const webgpu::SessionDiagnostic& d) { raw->report(d); };
    std::shared_ptr<webgpu::GuestGpuSession> session =
        compositor_ != nullptr ? webgpu::GuestGpuSession::create(host_, *compositor_, realm, std::move(sink))
                               : webgpu::GuestGpuSession::create(host_, realm, std::move(sink));
    const Config& config = Config::instance();
    session->setFrameSubmitEnabled(config.webgpuFrameSubmit);
    // Negative limits are raised to 0 before the cast to unsigned: -1 would otherwise turn into
    // 18446744073709551615, in effect no limit. The age stays signed and is passed as configured.
    session->setFrameSubmitPolicy({static_cast<std::uint64_t>(std::max(config.webgpuFrameSubmitMaxCommandBuffers, 0)),
                                   static_cast<std::uint64_t>(std::max(config.webgpuFrameSubmitMaxUploadBytes, 0)),
                                   static_cast<std::int64_t>(config.webgpuFrameSubmitMaxAgeMs)});
    session->setUniformArenaEnabled(config.webgpuUniformArena);
    webgpu::WebGpuBindingOptions options;
    options.commandTapeEnabled = config.webgpuCommandTape;
    options.writeTapeEnabled = config.webgpuWriteTape;
    // Most pages never touch WebGPU: its surface waits for them.
    options.surfaceOnFirstUse = true;
    // The hooks must be in the options before attach(), which passes them to the binding's
    // constructor.
    connectImageSources(options, dom);
    state->attach(realm, std::move(session), options);
    state->exposeColliderBacking(realm, std::make_shared<ColliderOverlayBacking>(ColliderOverlayBacking::kInitialCapacity));
    return state;
}

// The cast relies on install() returning this state type. Closing here releases the binding and
// session ahead of the state's own destruction.
void WebGpuHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const {
    static_cast<WebGpuHostModuleRealmState&>(state).close("WebGPU host module teardown");
}

} // namespace tovarin::game_host
