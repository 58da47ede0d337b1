#pragma once

// The "web-audio" host module: one Web Audio binding per realm, over the events module's internals.
// Its realm state is what the provider uses once per host frame to dispatch `ended` events and to
// reach the binding's engine.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/web_audio/WebAudioBinding.h"

#include <chrono>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tovarin::game_host {

class AudioDeviceSupervisor;

struct WebAudioHostModuleOptions {
    // Empty uses the system output device.
    web_audio::WebAudioBackendFactory backendFactory;
    audio::web::AudioWebCoreOptions core;
};

class WebAudioHostModuleRealmState final : public js_runtime::HostModuleState {
public:
    explicit WebAudioHostModuleRealmState(std::unique_ptr<web_audio::WebAudioBinding> binding);
    ~WebAudioHostModuleRealmState() override;
    [[nodiscard]] web_audio::WebAudioBinding* binding() { return binding_.get(); }
    [[nodiscard]] const web_audio::WebAudioBinding* binding() const { return binding_.get(); }
    // Never throws.
    void publishEndedEvents(js_runtime::Realm& realm) noexcept;
    // Brings each open context's device back after it stopped or was held (at most every 125 ms);
    // a new context starts with a fresh supervisor. Never throws.
    void superviseDevice(std::chrono::steady_clock::time_point now) noexcept;
    void close(js_runtime::Realm* realm) noexcept;

private:
    struct Supervised {
        const audio::web::AudioWebCore* core = nullptr;
        std::unique_ptr<AudioDeviceSupervisor> supervisor;
    };
    std::unique_ptr<web_audio::WebAudioBinding> binding_;
    std::vector<Supervised> supervised_;
};

class WebAudioHostModule final : public js_runtime::HostModule {
public:
    explicit WebAudioHostModule(WebAudioHostModuleOptions options);
    [[nodiscard]] std::string_view name() const override { return "web-audio"; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

private:
    WebAudioHostModuleOptions options_;
    bool systemDevice_ = false; // contexts play on the system device
};

// The engine options the provider gives every realm: a 192 MiB budget, 2,048 nodes, 512 voices, a
// 2,048-command ring, a 512-event ended ring, and the destination limiter at 0.98 with 80 ms.
[[nodiscard]] audio::web::AudioWebCoreOptions realmAudioCoreOptions();

} // namespace tovarin::game_host
