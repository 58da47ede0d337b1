/*
 * Gives a realm its Web Audio binding and keeps the output devices behind it serviced. The
 * module's install builds the binding on the internals of the web-events module and wraps it in a
 * realm state. That state then forwards ended events and runs one supervisor per open audio core
 * until teardown or its destructor closes it. The limits for a realm's audio core are set at the
 * end.
 */
#include "tovarin/game_host/WebAudioHostModule.h"

#include "tovarin/game_host/AudioDeviceSupervisor.h"
#include "tovarin/audio/AudioWebBackend.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tovarin::game_host {

WebAudioHostModuleRealmState::WebAudioHostModuleRealmState(std::unique_ptr<web_audio::WebAudioBinding> binding)
    : binding_(std::move(binding)) {}

// No realm is at hand here, so the binding is closed with null; after a teardown this does
// nothing.
WebAudioHostModuleRealmState::~WebAudioHostModuleRealmState() { close(nullptr); }

void WebAudioHostModuleRealmState::publishEndedEvents(js_runtime::Realm& realm) noexcept {
    if (!binding_) {
        return;
    }
    // The method is noexcept, so an exception that got out would end the process.
    try {
        binding_->publishEndedEvents(realm);
    } catch (...) {
    }
}

void WebAudioHostModuleRealmState::superviseDevice(std::chrono::steady_clock::time_point now) noexcept {
    try {
        const std::vector<audio::web::AudioWebCore*> cores =
            binding_ ? binding_->openCores() : std::vector<audio::web::AudioWebCore*>{};
        // Supervisors are matched to cores by address, so those of closed cores go first. With the
        // binding gone the core list is empty and all of them go.
        std::erase_if(supervised_, [&](const Supervised& s) {
            return std::find(cores.begin(), cores.end(), s.core) == cores.end();
        });
        for (audio::web::AudioWebCore* core : cores) {
            auto it = std::find_if(supervised_.begin(), supervised_.end(),
                                   [&](const Supervised& s) { return s.core == core; });
            if (it == supervised_.end()) {
                supervised_.push_back({core, std::make_unique<AudioDeviceSupervisor>()});
                // push_back may move the storage, so the iterator is taken afresh.
                it = supervised_.end() - 1;
            }
            if (now >= it->supervisor->nextDue()) {
                it->supervisor->service(*core, now);
            }
        }
    } catch (...) {
    }
}

void WebAudioHostModuleRealmState::close(js_runtime::Realm* realm) noexcept {
    if (binding_) {
        binding_->close(realm);
        binding_.reset();
    }
    supervised_.clear();
}

WebAudioHostModule::WebAudioHostModule(WebAudioHostModuleOptions options) : options_(std::move(options)) {
    // A caller's own factory leaves systemDevice_ alone, and install then skips preparing the
    // device.
    if (!options_.backendFactory) {
        options_.backendFactory = web_audio::makeDeviceBackendFactory();
        systemDevice_ = true;
    }
}

std::span<const std::string_view> WebAudioHostModule::dependencies() const {
    static constexpr std::array<std::string_view, 1> kDependencies{"web-events"};
    return kDependencies;
}

std::unique_ptr<js_runtime::HostModuleState> WebAudioHostModule::install(js_runtime::Realm& realm) const {
    // Before the game's script runs: its first context's clock then waits for none of it.
    if (systemDevice_) {
        audio::web::prepareDeviceAudio();
    }
    web_audio::WebAudioSessionOptions options;
    options.backendFactory = options_.backendFactory;
    options.core = options_.core;
    auto binding = std::make_unique<web_audio::WebAudioBinding>(realm, std::move(options));
    // Needs the web-events state in the realm, hence the declared dependency.
    const js_runtime::ValueHandle internals = web_events::webEventsInternals(realm);
    binding->install(realm, internals);
    return std::make_unique<WebAudioHostModuleRealmState>(std::move(binding));
}

void WebAudioHostModule::teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const {
    auto* typed = dynamic_cast<WebAudioHostModuleRealmState*>(&state);
    // A state of another type is refused before anything is closed.
    if (typed == nullptr) {
        throw std::invalid_argument("Host module state type does not match registration");
    }
    typed->close(&realm);
}

audio::web::AudioWebCoreOptions realmAudioCoreOptions() {
    audio::web::AudioWebCoreOptions core;
    // 192 MiB, as 192 * 1024 * 1024.
    core.memoryBudgetBytes = 201326592;
    core.maxNodes = 2048;
    core.maxVoices = 512;
    core.commandCapacity = 2048;
    core.endedCapacity = 512;
    core.automationEvents = 8;
    core.maxBuses = 32;
    core.limiterEnabled = true;
    core.limiterThreshold = 0.98;
    core.limiterReleaseMs = 80.0;
    return core;
}

} // namespace tovarin::game_host
