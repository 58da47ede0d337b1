#include "tovarin/game_host/WebGpuHostModule.h"

#include "tovarin/js_runtime/Realm.h"

namespace tovarin::game_host {

void WebGpuHostModuleRealmState::report(const webgpu::SessionDiagnostic& diagnostic) const {
    if (handler_) {
        handler_(generation(), realmName_, diagnostic);
    }
}

std::unique_ptr<js_runtime::HostModuleState> WebGpuHostModule::install(js_runtime::Realm& realm) const {
    return std::make_unique<WebGpuHostModuleRealmState>(std::string(realm.name()), handler_);
}

} // namespace tovarin::game_host
