#include "tovarin/game_host/WebAudioHostModule.h"

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

std::shared_ptr<WebAudioHostModule> nullOutputModule(int* contexts) {
    WebAudioHostModuleOptions options;
    options.backendFactory = [contexts](const web_audio::WebAudioContextOptions&) {
        ++*contexts;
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
    auto& state = realm->hostModuleState<WebAudioHostModuleRealmState>(realm->hostModuleStateSlot("web-audio"));
    ASSERT_NE(state.binding(), nullptr);
    EXPECT_EQ(realm->toString(realm->evaluate("const c = new AudioContext(); c.sampleRate", "t.js")), "48000");
    EXPECT_EQ(contexts, 1);
    ASSERT_NE(state.binding()->core(), nullptr);
    EXPECT_EQ(state.binding()->core()->budget()->limit(), 201326592u);
    state.publishEndedEvents(*realm);
    state.close(realm.get());
    EXPECT_EQ(state.binding(), nullptr);
    state.publishEndedEvents(*realm);
    EXPECT_EQ(realm->toString(realm->evaluate("try { c.createGain(); 'none' } catch (e) { e.message }", "t.js")),
              "The audio host module is closed");
}

} // namespace
} // namespace tovarin::game_host
