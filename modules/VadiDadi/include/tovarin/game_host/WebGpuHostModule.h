#pragma once

// The "webgpu" host module: gives each game realm its WebGPU session and script binding, and
// reports the session's diagnostics with the realm's generation and name. Games reach it through
// `navigator.gpu`.

#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/SessionDiagnostic.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace rhi {
class GpuHost;
class RenderDevice;
} // namespace rhi

namespace tovarin::game_host {

using WebGpuSessionDiagnosticHandler =
    std::function<void(js_runtime::RealmGeneration, std::string_view, const webgpu::SessionDiagnostic&)>;

class ColliderOverlayBacking;

class WebGpuHostModuleRealmState final : public js_runtime::HostModuleState {
public:
    WebGpuHostModuleRealmState(std::string realmName, WebGpuSessionDiagnosticHandler handler)
        : realmName_(std::move(realmName)), handler_(std::move(handler)) {}
    ~WebGpuHostModuleRealmState() override;

    // Once, from install: the session reports through this state; `gpu` goes on `navigator`.
    void attach(js_runtime::Realm& realm, std::shared_ptr<webgpu::GuestGpuSession> session,
                webgpu::WebGpuBindingOptions options = {});
    // Tears the binding and its session down once; later calls do nothing.
    void close(std::string_view reason);
    [[nodiscard]] bool closed() const { return !session_; }
    [[nodiscard]] webgpu::GuestGpuSession& session() { return *session_; }
    [[nodiscard]] webgpu::WebGpuBinding& binding() { return *binding_; }
    // Hands one session report to the provider's handler, when there is one.
    void report(const webgpu::SessionDiagnostic& diagnostic) const;
    // The collider overlay's buffer behind "__bvColliderOverlay"; outlives close.
    [[nodiscard]] const std::shared_ptr<ColliderOverlayBacking>& colliderBacking() const { return colliderBacking_; }
    // Once, from install: the first collider buffer and its globals.
    void exposeColliderBacking(js_runtime::Realm& realm, std::shared_ptr<ColliderOverlayBacking> backing);
    // A grown collider buffer replaces the old one, whose ArrayBuffer is detached.
    void rebindColliderBacking(js_runtime::Realm& realm, std::shared_ptr<ColliderOverlayBacking> backing);

private:
    std::string realmName_;
    WebGpuSessionDiagnosticHandler handler_;
    std::shared_ptr<webgpu::GuestGpuSession> session_;
    std::unique_ptr<webgpu::WebGpuBinding> binding_; // refers to the session: ends first
    std::shared_ptr<ColliderOverlayBacking> colliderBacking_;
    js_runtime::ExternalArrayBuffer colliderBuffer_;
};

class WebGpuHostModule final : public js_runtime::HostModule {
public:
    // Every realm's session runs on `host`; its canvases present to `compositor` when given.
    explicit WebGpuHostModule(rhi::GpuHost& host, rhi::RenderDevice* compositor = nullptr,
                              WebGpuSessionDiagnosticHandler handler = {})
        : host_(host), compositor_(compositor), handler_(std::move(handler)) {}
    [[nodiscard]] std::string_view name() const override { return "webgpu"; }
    // External images are read through the realm's DOM.
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const override;

private:
    rhi::GpuHost& host_;
    rhi::RenderDevice* compositor_;
    WebGpuSessionDiagnosticHandler handler_;
};

} // namespace tovarin::game_host
