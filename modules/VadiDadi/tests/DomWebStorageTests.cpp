// Which script owns a game realm's web storage: the DOM core's, when the realm has it, so the
// provider's snapshots and persistence go through the storage objects with named properties.

#include "../src/DomWebStorage.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

std::unique_ptr<js_runtime::Realm> realmWith(js_runtime::JsRuntime& runtime, bool domCore) {
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<detail::DomWebStorageHostModule>());
    if (domCore) {
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
    }
    return runtime.createRealm(js_runtime::RealmOptions{});
}

constexpr std::string_view kProbe = R"JS(
const reports = [];
const accepted = __domCoreWebStorage.connect('[["best","3"]]', (text) => reports.push(text), '[]', () => {});
localStorage.best = 12;
[accepted, localStorage.getItem('best'), reports.join('|'), Object.keys(localStorage).join()].join(' ')
)JS";

TEST(DomWebStorage, DomCoreScriptOwnsStorageWhenPresent) {
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    const auto realm = realmWith(runtime, true);
    EXPECT_EQ(realm->toString(realm->evaluate(kProbe, "probe.js")), R"(true 12 [["best","12"]] best)");
}

TEST(DomWebStorage, StandInServesRealmsWithoutTheDomCore) {
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    const auto realm = realmWith(runtime, false);
    EXPECT_EQ(realm->toString(realm->evaluate("typeof __domCoreWebStorage.connect", "probe.js")), "function");
}

} // namespace
} // namespace tovarin::game_host
