#pragma once

// A native game session over a real script realm in a test window: the configuration both the realm
// session tests and the bound-content test start from.

#include "HostTestSupport.h"
#include "os/InputSystem.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/player_core/NativeGameSession.h"

#include <filesystem>
#include <string>

namespace tovarin::player_core::test {

// A 160 x 120 game session of `gameId` in `gpu`'s window, state and script cache under `dir`;
// `provider` is set to the realm's provider when the session makes it. The caller sets the bundle.
inline NativeGameSessionConfig realRealmSessionConfig(game_host::test::GpuWindow& gpu, os::InputSystem& input,
                                                      const std::filesystem::path& dir, std::string gameId,
                                                      game_host::JsRuntimeGuestRealmProvider*& provider) {
    NativeGameSessionConfig c;
    c.label = "Brevane";
    c.stateRoot = dir / "state";
    c.gpuHost = gpu.host.get();
    c.renderDevice = gpu.device.get();
    c.frameController = &gpu.frames;
    c.window = &gpu.window;
    c.inputSystem = &input;
    game_host::JsRuntimeGuestRealmProviderFactoryOptions options;
    options.scriptCacheRoot = dir / "cache";
    options.engineBuildIdentity = std::string(js_runtime::JsRuntime::engineBuildIdentity());
    options.scriptCacheProfile = "vor-uzaduzov-urezode-profile-1;guarded-math=1";
    options.bootstrapAbiFingerprint = "abi-test";
    auto inner = game_host::makeJsRuntimeGuestRealmProviderFactory(std::move(options));
    c.providerFactory = [&provider, inner](rhi::GpuHost& host, rhi::RenderDevice& device,
                                           dom_compositor::DomCompositor& compositor,
                                           std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                           game_host::GuestRealmProviderOptions guest) {
        auto made = inner(host, device, compositor, std::move(bundle), std::move(guest));
        provider = dynamic_cast<game_host::JsRuntimeGuestRealmProvider*>(made.get());
        return made;
    };
    c.instanceId = "ab";
    c.request.gameId = std::move(gameId);
    c.request.kind = SessionKind::Game;
    c.request.viewport.width = 160;
    c.request.viewport.height = 120;
    return c;
}

} // namespace tovarin::player_core::test
