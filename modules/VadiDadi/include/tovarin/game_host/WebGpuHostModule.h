#pragma once

// The "webgpu" host module: gives each game realm its WebGPU session and script binding, and
// reports the session's diagnostics with the realm's generation and name.
//
// FIXME: Only the realm state the provider's frame drives exists; the script interfaces arrive
// with the WebGPU bindings.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/SessionDiagnostic.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovarin::game_host {

using WebGpuSessionDiagnosticHandler =
    std::function<void(js_runtime::RealmGeneration, std::string_view, const webgpu::SessionDiagnostic&)>;

class WebGpuHostModuleRealmState final : public js_runtime::HostModuleState {
public:
    WebGpuHostModuleRealmState(std::string realmName, WebGpuSessionDiagnosticHandler handler)
        : realmName_(std::move(realmName)), handler_(std::move(handler)), binding_(session_) {}

    [[nodiscard]] webgpu::GuestGpuSession& session() { return session_; }
    [[nodiscard]] webgpu::WebGpuBinding& binding() { return binding_; }
    // Hands one session report to the provider's handler, when there is one.
    void report(const webgpu::SessionDiagnostic& diagnostic) const;

private:
    std::string realmName_;
    WebGpuSessionDiagnosticHandler handler_;
    webgpu::GuestGpuSession session_;
    webgpu::WebGpuBinding binding_;
};

class WebGpuHostModule final : public js_runtime::HostModule {
public:
    explicit WebGpuHostModule(WebGpuSessionDiagnosticHandler handler = {}) : handler_(std::move(handler)) {}
    [[nodiscard]] std::string_view name() const override { return "webgpu"; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}

private:
    WebGpuSessionDiagnosticHandler handler_;
};

} // namespace tovarin::game_host
