/*
 * Runs the web audio module in real script realms, once on a null backend and once on a PulseAudio
 * daemon. In both tests the web-events module is registered first, then the audio module, and only
 * then is the realm created; script makes the AudioContexts while C++ reaches them through the
 * module state kept in the realm's slot. Closing that state drops its binding but leaves the
 * script objects behind. Supervision is handed its time by the caller, so the grace period is
 * stepped through with chosen times, not slept out.
 */
#include "tovarin/game_host/WebAudioHostModule.h"

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "support/PulseAudioServer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>

namespace tovarin::game_host {
namespace {

// The counter is held by raw pointer inside the factory, so it must outlive the module. The
// factory adds one per backend it makes.
std::shared_ptr<WebAudioHostModule> nullOutputModule(int* contexts) {
    WebAudioHostModuleOptions options;
    options.backendFactory = [contexts](const web_audio::WebAudioContextOptions&) {
        ++*contexts;
        // The 48000 given here is what script later reads as the context's sampleRate.
        return audio::web::makeNullAudioWebBackend({48000, 2});
    };
    options.core = realmAudioCoreOptions();
    return std::make_shared<WebAudioHostModule>(std::move(options));
}

TEST(WebAudioHostModule, EachRealmGetsABindingThatCloseEnds) {
    int contexts = 0;
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::None));
    auto module = nullOutputModule(&contexts);
    EXPECT_EQ(module->dependencies().size(), 1u);
    EXPECT_EQ(module->dependencies()[0], "web-events");
    runtime.registerHostModule(module);
    js_runtime::RealmOptions options;
    options.name = "game:audio";
    auto realm = runtime.createRealm(options);
    // The state belongs to the realm, so this reference is still usable after close(), when only
    // the binding is gone.
    auto& state = realm->hostModuleState<WebAudioHostModuleRealmState>(realm->hostModuleStateSlot("web-audio"));
    ASSERT_NE(state.binding(), nullptr);
    EXPECT_EQ(realm->toString(realm->evaluate("const c = new AudioContext(); c.sampleRate", "t.js")), "48000");
    EXPECT_EQ(contexts, 1);
    ASSERT_NE(state.binding()->core(), nullptr);
    // 192 × 1024 × 1024, which comes from realmAudioCoreOptions().
    EXPECT_EQ(state.binding()->core()->budget()->limit(), 201326592u);
    state.publishEndedEvents(*realm);
    state.close(realm.get());
    EXPECT_EQ(state.binding(), nullptr);
    // Repeats the earlier call with no binding left: publishing after close must be harmless.
    state.publishEndedEvents(*realm);
    // The context made before close is still reachable from script, but using it now throws an
    // error.
    EXPECT_EQ(realm->toString(realm->evaluate("try { c.createGain(); 'none' } catch (e) { e.message }", "t.js")),
              "The audio host module is closed");
}

// The realm's contexts play on the system device, here a PulseAudio daemon of the test's own. When
// its sink goes away their devices stop; once the grace has passed, the supervision the provider
// runs every frame reopens each of the two open contexts' devices on the sink that came back.
TEST(WebAudioHostModule, SupervisionReopensTheOpenContextsStoppedDevices) {
    // Declared first so that it is destroyed last, after the realm and runtime whose devices play
    // on it.
    audio_test::PulseAudioServer pulse;
    ASSERT_TRUE(pulse.error().empty()) << pulse.error();
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(
        std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::None));
    WebAudioHostModuleOptions options;
    options.core = realmAudioCoreOptions();
    runtime.registerHostModule(std::make_shared<WebAudioHostModule>(std::move(options)));
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "game:audio-device";
    auto realm = runtime.createRealm(realmOptions);
    auto& state = realm->hostModuleState<WebAudioHostModuleRealmState>(realm->hostModuleStateSlot("web-audio"));
    (void)realm->evaluate("globalThis.c = new AudioContext(); globalThis.d = new AudioContext();", "t.js");
    // Raw pointers into the open binding, used until close() at the end. The contexts sit on
    // globalThis, so script keeps them reachable meanwhile.
    const std::vector<audio::web::AudioWebCore*> cores = state.binding()->openCores();
    ASSERT_EQ(cores.size(), 2u);
    // A healthy flag alone doesn't prove sound is being rendered, so each core's clock must also
    // have passed the given time.
    const auto healthy = [&](double after) {
        return std::all_of(cores.begin(), cores.end(), [&](audio::web::AudioWebCore* core) {
            return core->deviceHealthy() && core->currentTime() > after;
        });
    };
    // The start settles on the realm's frames.
    ASSERT_TRUE(audio_test::waitFor([&] {
        // Both calls are repeated on every poll; without frames the contexts' start would never
        // settle.
        state.publishEndedEvents(*realm);
        (void)realm->pumpFrame();
        return healthy(0.1);
    })) << "the devices did not render within 20 s";
    const auto start = std::chrono::steady_clock::now();
    state.superviseDevice(start);
    ASSERT_EQ(audio_test::run({"pactl", "unload-module", "module-null-sink"}), 0);
    ASSERT_TRUE(audio_test::waitFor([&] {
        return std::none_of(cores.begin(), cores.end(), [](audio::web::AudioWebCore* c) { return c->deviceHealthy(); });
    })) << "losing the sink did not show";
    // The sink is back before supervision first sees the loss, so the devices staying down below
    // is due to the grace period, not to a missing sink.
    ASSERT_EQ(audio_test::run(audio_test::PulseAudioServer::loadSinkCommand()), 0);
    // Seen unhealthy, then left alone for the grace period.
    state.superviseDevice(start + std::chrono::seconds(1));
    // The loss was first seen at 1 s. At 2.5 s only 1.5 s have passed and nothing may reopen; at
    // 3.2 s it is 2.2 s and the devices must come back.
    state.superviseDevice(start + std::chrono::milliseconds(2500));
    for (audio::web::AudioWebCore* core : cores) {
        EXPECT_FALSE(core->deviceHealthy());
    }
    state.superviseDevice(start + std::chrono::milliseconds(3200));
    double before = 0;
    for (audio::web::AudioWebCore* core : cores) {
        // The furthest clock of the two. Requiring both to go 0.1 s beyond it shows that each
        // renders again.
        before = std::max(before, core->currentTime());
    }
    EXPECT_TRUE(audio_test::waitFor([&] { return healthy(before + 0.1); })) << "a supervised device was not reopened";
    state.close(realm.get());
}

} // namespace
} // namespace tovarin::game_host
