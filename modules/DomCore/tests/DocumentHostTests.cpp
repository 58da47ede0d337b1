// The DOM core state as the bundle bootstrap's document host, in a real realm with the DOM
// script: document.currentScript, the load events and the closed record.

#include "tovarin/bundle_loader/DocumentScriptHost.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>

namespace tovarin::dom_core {
namespace {

struct HostRealm {
    HostRealm() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(options));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // Looked up the way the bootstrap looks it up: by the document host's module name.
    const bundle_loader::DocumentScriptHost& host() {
        return realm->hostModuleState<bundle_loader::DocumentScriptHost>(
            realm->hostModuleStateSlot(bundle_loader::DocumentScriptHost::ModuleName));
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

TEST(DomDocumentHost, CurrentScriptIsSetAndClearedForTheMainDocumentOnly) {
    HostRealm r;
    const js_runtime::ValueHandle script = r.realm->evaluate(
        "globalThis.s = document.createElement('script'); document.body.appendChild(s); s", "make.js");
    EXPECT_EQ(r.eval("String(document.currentScript)"), "null");
    r.host().markParserInsertedScript(script);
    r.host().markScriptStarted(script);
    r.host().setCurrentScript(script);
    EXPECT_EQ(r.eval("document.currentScript === s"), "true");
    EXPECT_EQ(r.eval("document.implementation.createHTMLDocument('x').currentScript"), "null");
    r.host().setCurrentScript({});
    EXPECT_EQ(r.eval("String(document.currentScript)"), "null");
    EXPECT_EQ(r.eval("try { Object.getOwnPropertyDescriptor(Document.prototype, 'currentScript').get.call({}) } "
                     "catch (e) { e.name }"),
              "TypeError");
}

TEST(DomDocumentHost, LoadEventsFireInTheBrowsersOrder) {
    HostRealm r;
    r.eval("globalThis.order = [];"
           "document.body.addEventListener('DOMContentLoaded', () => order.push('body'));"
           "document.addEventListener('DOMContentLoaded', (e) => order.push('document:' + e.bubbles + ':' + e.isTrusted));");
    // Without a window event target only the document's event fires.
    r.host().dispatchDocumentLoadEvents();
    EXPECT_EQ(r.eval("order.join()"), "document:true:false");
    EXPECT_FALSE(r.host().reportClassicError("boom", "index.html", 1, 1, {}))
        << "uncaught errors are left to the realm's diagnostics";
    r.host().resolveInitialFragment();
    // Once is all: a second call dispatches nothing.
    r.host().dispatchDocumentLoadEvents();
    EXPECT_EQ(r.eval("order.join()"), "document:true:false");

    // With the window as an event target, its load follows as a task of its own (no image waits).
    HostRealm w;
    const js_runtime::ValueHandle internals = web_events::webEventsInternals(*w.realm);
    const std::array<js_runtime::NativeValue, 1> global{w.realm->evaluate("globalThis", "g.js")};
    (void)w.realm->call(w.realm->property(internals, "initializeEventTarget"), global);
    w.eval("Object.setPrototypeOf(globalThis, EventTarget.prototype); globalThis.order = [];"
           "document.addEventListener('DOMContentLoaded', (e) => order.push('document:' + e.bubbles + ':' + document.readyState));"
           "addEventListener('load', (e) => order.push('load:' + (e.target === globalThis) + ':' + document.readyState));");
    EXPECT_EQ(w.eval("document.readyState"), "loading");
    w.host().dispatchDocumentLoadEvents();
    EXPECT_EQ(w.eval("order.join()"), "document:true:interactive");
    for (int i = 0; i < 5 && w.eval("order.length") != "2"; ++i) {
        (void)w.realm->pumpFrame();
    }
    EXPECT_EQ(w.eval("order.join()"), "document:true:interactive,load:true:complete");
    EXPECT_EQ(w.eval("document.implementation.createHTMLDocument('x').readyState"), "complete");
}

TEST(DomDocumentHost, AClosedRecordRefusesTheHostCalls) {
    HostRealm r;
    auto& state = r.realm->hostModuleState<DomCoreRealmState>(r.realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    state.close();
    EXPECT_THROW(r.host().dispatchDocumentLoadEvents(), std::logic_error);
    EXPECT_THROW(r.host().setCurrentScript({}), std::logic_error);
}

} // namespace
} // namespace tovarin::dom_core
