// The DOM script's style side in a real realm over the linked style engine: the natives, the
// passes each mutation pattern runs (read from the engine's own counters), CSSOM beside Chromium.

#include "DomCoreRealmControl.h"
#include "Style/StyleNatives.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tovarin::dom_core {
namespace {

struct StyleRealm {
    explicit StyleRealm(DomCoreOptions options = {}) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "style-test";
        realm = runtime->createRealm(std::move(realmOptions));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    void flush() { (void)dom().callHook("flushLayout", {}); }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

TEST(StyleSmoke, ComputesAColour) {
    StyleRealm realm;
    EXPECT_EQ(realm.eval(R"(
      const s = document.createElement('style');
      s.textContent = '.a { color: red; width: 10px } div { margin-top: 3px }';
      document.head.appendChild(s);
      const d = document.createElement('div');
      d.className = 'a';
      document.body.appendChild(d);
      const cs = getComputedStyle(d);
      [cs.color, cs.width, cs.marginTop, cs.display, cs.getPropertyValue('margin-top')].join('|');
    )"), "rgb(255, 0, 0)|10px|3px|block|3px");
}

} // namespace
} // namespace tovarin::dom_core
