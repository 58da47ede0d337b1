#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <stdexcept>

namespace tovarin::game_host {

void WebGpuHostModuleRealmState::report(const webgpu::SessionDiagnostic& diagnostic) const {
    if (handler_) {
        handler_(generation(), realmName_, diagnostic);
    }
}

void WebGpuHostModuleRealmState::attach(js_runtime::Realm& realm, std::shared_ptr<webgpu::GuestGpuSession> session) {
    session_ = std::move(session);
    binding_ = std::make_unique<webgpu::WebGpuBinding>(realm, session_);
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

std::unique_ptr<js_runtime::HostModuleState> WebGpuHostModule::install(js_runtime::Realm& realm) const {
    auto state = std::make_unique<WebGpuHostModuleRealmState>(std::string(realm.name()), handler_);
    // The session dies with the state, so its sink may hold the state's address.
    webgpu::DiagnosticSink sink = [raw = state.get()](const webgpu::SessionDiagnostic& d) { raw->report(d); };
    state->attach(realm, compositor_ != nullptr ? webgpu::GuestGpuSession::create(host_, *compositor_, realm, std::move(sink))
                                         : webgpu::GuestGpuSession::create(host_, realm, std::move(sink)));
    return state;
}

} // namespace tovarin::game_host
