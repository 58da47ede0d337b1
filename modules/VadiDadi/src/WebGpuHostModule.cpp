#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/game_host/ColliderOverlay.h"
#include "rhi/RenderDevice.h"
#include "tovarin/config/Config.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <stdexcept>

namespace tovarin::game_host {

void WebGpuHostModuleRealmState::report(const webgpu::SessionDiagnostic& diagnostic) const {
    if (handler_) {
        handler_(generation(), realmName_, diagnostic);
    }
}

WebGpuHostModuleRealmState::~WebGpuHostModuleRealmState() { close("WebGPU host module state destroyed"); }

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
    const js_runtime::ValueKind kind = realm.kind(navigator);
    if (kind != js_runtime::ValueKind::Object && kind != js_runtime::ValueKind::Function) {
        navigator = realm.createObject();
        realm.setGlobal("navigator", navigator);
    }
    (void)binding_->install(navigator);
    try {
        binding_->useEvents(web_events::webEventsInternals(realm));
    } catch (const std::invalid_argument&) {
        // A realm without the events module: devices are no event targets.
    }
}

namespace {

void publishColliderGlobals(js_runtime::Realm& realm, const js_runtime::ExternalArrayBuffer& buffer) {
    realm.setGlobal("__bvColliderOverlayProtocolVersion", js_runtime::NativeValue(1.0));
    realm.setGlobal("__bvColliderOverlay", js_runtime::NativeValue(buffer.value()));
}

} // namespace

void WebGpuHostModuleRealmState::exposeColliderBacking(js_runtime::Realm& realm,
                                                       std::shared_ptr<ColliderOverlayBacking> backing) {
    colliderBuffer_ = js_runtime::ExternalArrayBuffer(realm.createExternalArrayBuffer(backing));
    colliderBacking_ = std::move(backing);
    publishColliderGlobals(realm, colliderBuffer_);
}

void WebGpuHostModuleRealmState::rebindColliderBacking(js_runtime::Realm& realm,
                                                       std::shared_ptr<ColliderOverlayBacking> backing) {
    realm.rebind(colliderBuffer_, backing);
    colliderBacking_ = std::move(backing);
    publishColliderGlobals(realm, colliderBuffer_);
}

std::unique_ptr<js_runtime::HostModuleState> WebGpuHostModule::install(js_runtime::Realm& realm) const {
    auto state = std::make_unique<WebGpuHostModuleRealmState>(std::string(realm.name()), handler_);
    // The session dies with the state, so its sink may hold the state's address.
    webgpu::DiagnosticSink sink = [raw = state.get()](const webgpu::SessionDiagnostic& d) { raw->report(d); };
    std::shared_ptr<webgpu::GuestGpuSession> session =
        compositor_ != nullptr ? webgpu::GuestGpuSession::create(host_, *compositor_, realm, std::move(sink))
                               : webgpu::GuestGpuSession::create(host_, realm, std::move(sink));
    const Config& config = Config::instance();
    session->setFrameSubmitEnabled(config.webgpuFrameSubmit);
    session->setFrameSubmitPolicy({static_cast<std::uint64_t>(std::max(config.webgpuFrameSubmitMaxCommandBuffers, 0)),
                                   static_cast<std::uint64_t>(std::max(config.webgpuFrameSubmitMaxUploadBytes, 0)),
                                   static_cast<std::int64_t>(config.webgpuFrameSubmitMaxAgeMs)});
    session->setUniformArenaEnabled(config.webgpuUniformArena);
    webgpu::WebGpuBindingOptions options;
    options.commandTapeEnabled = config.webgpuCommandTape;
    options.writeTapeEnabled = config.webgpuWriteTape;
    state->attach(realm, std::move(session), options);
    state->exposeColliderBacking(realm, std::make_shared<ColliderOverlayBacking>(ColliderOverlayBacking::kInitialCapacity));
    return state;
}

void WebGpuHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const {
    static_cast<WebGpuHostModuleRealmState&>(state).close("WebGPU host module teardown");
}

} // namespace tovarin::game_host
