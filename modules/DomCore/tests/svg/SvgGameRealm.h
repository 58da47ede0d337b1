#pragma once

// A game realm of the DOM core as the player makes one: a viewport of the given size and a game's
// image budget; `configure` sets the options a test is about.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <functional>
#include <memory>
#include <string>

namespace tovarin::dom_core::test {

struct SvgGameRealm {
    SvgGameRealm(double width, double height, const std::function<void(DomCoreOptions&)>& configure) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions options;
        options.initialViewport.width = width;
        options.initialViewport.height = height;
        options.decodedImageBudgetBytes = 32u << 20;
        configure(options);
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(realmOptions));
    }
    ~SvgGameRealm() { realm.reset(); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    void run(const std::string& source) { (void)realm->evaluate(source, "page.js"); }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

} // namespace tovarin::dom_core::test
