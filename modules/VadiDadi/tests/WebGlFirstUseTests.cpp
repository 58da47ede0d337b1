// The WebGL module installs on its first use: whatever reaches it first, the page sees the same
// globals, descriptors, property order and prototype chains as in a realm that installed it at
// creation.

#include "GuardedScript.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::game_host {
namespace {

// A module after WebGL that assigns a global of its own, so that the order of the global's
// properties shows where WebGL's globals went.
class LaterModule final : public js_runtime::HostModule {
public:
    // One class plays two parts. By default it is installed along with the realm and adds
    // LaterThing; with fails set it waits for its global to be touched and then throws. The two
    // parts report different names, and "failing" turns up again in the error text the last test
    // expects.
    explicit LaterModule(bool fails = false) : fails_(fails) {}
    [[nodiscard]] std::string_view name() const override { return fails_ ? "failing" : "later"; }
    [[nodiscard]] std::span<const std::string_view> deferredGlobals() const override {
        // The array is static because the returned span only points at it and outlives the call.
        static constexpr std::array<std::string_view, 1> kGlobals = {"FailingThing"};
        // An empty span means there is nothing to wait for: LaterThing is on the global object
        // before any script has touched WebGL, even in a realm that defers its modules.
        return fails_ ? std::span<const std::string_view>(kGlobals) : std::span<const std::string_view>();
    }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override {
        if (fails_) {
            // This text reaches the page as the tail of "Host module 'failing' installation
            // failed: no device for it".
            throw std::runtime_error("no device for it");
        }
        realm.setGlobal("LaterThing", js_runtime::NativeValue(realm.createObject()));
        return std::make_unique<js_runtime::HostModuleState>();
    }
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}

private:
    bool fails_;
};

// A realm with the DOM, WebGL and a module after it, installed either at creation or on first use.
// The install observer holds this object's address, so it must stay where it was built; the
// unique_ptr member and the declared destructor rule out copies and moves.
struct TestRealm {
    explicit TestRealm(bool atCreation, bool withFailing = false) : runtime(js_runtime::JsRuntimeOptions{}) {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime.registerHostModule(std::make_shared<WebGlHostModule>());
        // Registered after WebGL on purpose: the expected order WebGL2RenderingContext,
        // WebGLObject, LaterThing depends on it.
        runtime.registerHostModule(std::make_shared<LaterModule>());
        if (withFailing) {
            runtime.registerHostModule(std::make_shared<LaterModule>(true));
        }
        js_runtime::RealmOptions options;
        options.name = "game:webgl-first-use";
        options.watchdogTimeout = std::chrono::milliseconds(20'000);
        options.installHostModulesAtCreation = atCreation;
        realm = runtime.createRealm(std::move(options));
        // The slot is there before the module is installed, so a test can ask about the module
        // without setting it off.
        slot = realm->hostModuleStateSlot("webgl");
        // Set only after the realm exists, so installs made during creation are not recorded. That
        // is why the list stays empty for a realm that installs at creation, and why "later" is
        // not in it.
        realm->setHostModuleInstallObserver([this](std::string_view module) { installed.emplace_back(module); });
    }
    ~TestRealm() {
        // Asking for the state would itself install a module that is still waiting, so a realm
        // that never used WebGL skips the close.
        if (realm->hostModuleInstalled(*slot)) {
            realm->hostModuleState<WebGlHostModuleRealmState>(*slot).close();
        }
        // The observer writes to the installed list, which is declared last and so destroyed first
        // among the members. Resetting here ends the realm while that list is still alive.
        realm.reset();
    }
    // A script that throws yields its error as text, such as "Error: ...", so failures are
    // compared like any other result.
    std::string run(std::string_view source) { return test::runGuarded(*realm, source); }

    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::optional<js_runtime::HostModuleStateSlot> slot;
    std::vector<std::string> installed;
};

// Everything a page can see of the WebGL globals, as one text.
constexpr std::string_view kSurface = R"JS(
(() => {
  const names = ['WebGL2RenderingContext', 'WebGLObject', 'WebGLBuffer', 'WebGLFramebuffer', 'WebGLProgram',
    'WebGLRenderbuffer', 'WebGLShader', 'WebGLTexture', 'WebGLUniformLocation', 'WebGLActiveInfo',
    'WebGLShaderPrecisionFormat', 'WebGLRenderingContext', 'WebGLContextEvent', 'WebGLQuery', 'WebGLSampler',
    'WebGLSync', 'WebGLTransformFeedback', 'WebGLVertexArrayObject'];
  const out = [];
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(globalThis, name);
    if (d === undefined) { out.push(name + ':absent'); continue; }
    const v = d.value;
    const line = [name, Object.keys(d).join('/'), d.writable, d.enumerable, d.configurable, typeof v,
      name in globalThis, typeof globalThis[name]];
    if (typeof v === 'function') {
      line.push(v.name, v.length, Object.getOwnPropertyNames(v).join('/'));
      const chain = [];
      for (let p = v.prototype; p !== null; p = Object.getPrototypeOf(p)) {
        chain.push(Object.prototype.hasOwnProperty.call(p, 'constructor') ? p.constructor.name : '?');
      }
      line.push(chain.join('<'), Object.getOwnPropertyNames(v.prototype).length,
        v.prototype.constructor === v, String(Object.getPrototypeOf(v) === Function.prototype));
    } else {
      line.push(String(v));
    }
    out.push(line.join(','));
  }
  const own = Object.getOwnPropertyNames(globalThis).filter((n) => n.startsWith('WebGL') || n === 'LaterThing' ||
    n === 'HTMLCanvasElement' || n === 'FailingThing');
  out.push('order:' + own.join('/'));
  out.push('keys:' + Object.keys(globalThis).filter((n) => n.startsWith('WebGL')).join('/'));
  const gl = document.createElement('canvas').getContext('webgl2');
  out.push('context:' + (gl instanceof WebGL2RenderingContext) + ',' +
    (Object.getPrototypeOf(gl) === WebGL2RenderingContext.prototype) + ',' + String(gl.createBuffer()));
  return out.join('\n');
})()
)JS";

struct FirstTouch {
    const char* name;
    const char* script; // run before the surface is read
};

// The empty first script leaves the install to the surface script. The assignment, deletion and
// redefinition entries leave changed globals behind: after the deletion the surface must read
// "WebGLBuffer:absent" in both realms. None replaces WebGL2RenderingContext, which the surface
// script needs for its context line.
constexpr FirstTouch kFirstTouches[] = {
    {"the surface itself", ""},
    {"typeof", "typeof WebGLBuffer"},
    {"in", "'WebGLRenderingContext' in window"},
    {"instanceof", "({}) instanceof WebGLTexture"},
    {"prototype read", "WebGL2RenderingContext.prototype.COLOR_BUFFER_BIT"},
    {"descriptor", "Object.getOwnPropertyDescriptor(window, 'WebGLShader').value.name"},
    {"getContext", "document.createElement('canvas').getContext('webgl').constructor.name"},
    {"enumeration", "Object.getOwnPropertyNames(window).length > 0"},
    {"assignment", "WebGLShader = 5; window.WebGLSync = 'mine'"},
    {"deletion", "delete window.WebGLBuffer; delete window.WebGLRenderingContext"},
    {"redefinition", "Object.defineProperty(window, 'WebGLQuery', {get() { return 7; }, configurable: true})"},
    {"reflection from elsewhere", "Reflect.get(window, 'WebGLProgram', {}) === WebGLProgram"},
};

TEST(WebGlFirstUse, EveryFirstTouchSeesWhatAnInstallAtCreationShows) {
    for (const FirstTouch& touch : kFirstTouches) {
        SCOPED_TRACE(touch.name);
        // A fresh pair for each touch, since a realm installs the module once and some touches
        // alter its globals for good.
        TestRealm atCreation(true);
        TestRealm onFirstUse(false);
        EXPECT_TRUE(atCreation.realm->hostModuleInstalled(*atCreation.slot));
        EXPECT_FALSE(onFirstUse.realm->hostModuleInstalled(*onFirstUse.slot));
        EXPECT_EQ(onFirstUse.run(touch.script), atCreation.run(touch.script));
        // Read after the touch has run here too, so the expected text includes whatever the touch
        // changed.
        const std::string expected = atCreation.run(kSurface);
        EXPECT_EQ(onFirstUse.run(kSurface), expected);
        EXPECT_TRUE(onFirstUse.realm->hostModuleInstalled(*onFirstUse.slot));
        // One entry, although both the touch and the surface script reached the module: it was
        // installed once, and no other module was installed late.
        EXPECT_EQ(onFirstUse.installed, std::vector<std::string>{"webgl"});
        EXPECT_TRUE(atCreation.installed.empty());
        // Equal texts could also be the same error from both realms; this shows that the script
        // ran to its end. It holds after WebGLBuffer is deleted as well, because the name comes
        // from the created object, not from the global.
        EXPECT_NE(expected.find("context:true,true,[object WebGLBuffer]"), std::string::npos) << expected;
    }
}

TEST(WebGlFirstUse, TheGlobalsKeepTheirPlaceAndAttributes) {
    TestRealm onFirstUse(false);
    EXPECT_EQ(onFirstUse.run("Object.getOwnPropertyNames(window).filter((n) => /^WebGL2|^WebGLObject$|^LaterThing$/"
                             ".test(n)).join()"),
              "WebGL2RenderingContext,WebGLObject,LaterThing");
    // Listing the names and filtering them reads no values, so the module is still waiting.
    EXPECT_FALSE(onFirstUse.realm->hostModuleInstalled(*onFirstUse.slot));
    // A plain assigned global: writable, enumerable and configurable.
    EXPECT_EQ(onFirstUse.run("var d = Object.getOwnPropertyDescriptor(window, 'WebGLSampler');"
                             "[Object.keys(d).join('/'), d.writable, d.enumerable, d.configurable,"
                             " d.value === WebGLSampler, d.value.prototype.constructor === d.value].join()"),
              "value/writable/enumerable/configurable,true,true,true,true,true");
    EXPECT_TRUE(onFirstUse.realm->hostModuleInstalled(*onFirstUse.slot));
}

TEST(WebGlFirstUse, ANativeCallerReachingTheStateInstallsTheModule) {
    TestRealm onFirstUse(false);
    // Taking the reference is the first use here; no script has run yet.
    WebGlHostModuleRealmState& state = onFirstUse.realm->hostModuleState<WebGlHostModuleRealmState>(*onFirstUse.slot);
    EXPECT_EQ(state.contextCount(), 0u);
    EXPECT_EQ(onFirstUse.installed, std::vector<std::string>{"webgl"});
    EXPECT_EQ(onFirstUse.run("var gl = document.createElement('canvas').getContext('webgl2');"
                             "[typeof WebGLBuffer, gl instanceof WebGL2RenderingContext].join()"),
              "function,true");
    // The page's context is counted in the state fetched before it, so script and native callers
    // share one install.
    EXPECT_EQ(state.contextCount(), 1u);
}

TEST(WebGlFirstUse, AFailedInstallOnFirstUseThrowsToThePageEachTimeAndTheRealmGoesOn) {
    // Creation succeeds despite the failing module, because its install waits for FailingThing.
    TestRealm realm(false, true);
    const std::string failure = "Error: Host module 'failing' installation failed: no device for it";
    // On an undeclared name typeof would give "undefined"; here the name exists and reading it
    // runs the install, so even typeof throws.
    EXPECT_EQ(realm.run("typeof FailingThing"), failure);
    // The first failure neither removes the global nor leaves it undefined: a second read reports
    // the same error.
    EXPECT_EQ(realm.run("FailingThing"), failure);
    EXPECT_EQ(realm.run("typeof WebGLBuffer + ',' + (1 + 1)"), "function,2");
    // A native caller gets the failure as a C++ exception, and the module still counts as waiting
    // after two failed reads.
    EXPECT_THROW(realm.realm->installDeferredHostModules(), std::runtime_error);
}

} // namespace
} // namespace tovarin::game_host
