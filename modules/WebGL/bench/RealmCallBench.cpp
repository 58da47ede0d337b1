// The realm thread's cost of WebGL calls through the binding and the realm-side dispatch on a GL
// thread: the script of realm-calls.js, whose Chromium peer realm-calls.sh runs beside this.
// Not a test: run by hand; prints milliseconds per call (per 100,000 pairs for uniformDraw100k).
// A second argument names another entry of the script (texture-upload.sh and contexts.sh run theirs).

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/webgl/WebGlBinding.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    using namespace tovarin;
    const std::string scriptPath = argc > 1 ? argv[1] : TOVARIN_WEBGL_REALM_BENCH_SCRIPT;
    std::ifstream in(scriptPath);
    std::stringstream script;
    script << in.rdbuf();
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "webgl-realm-bench";
    options.watchdogTimeout = std::chrono::milliseconds(600'000);
    auto realm = runtime.createRealm(options);
    (void)realm->evaluate("globalThis.ImageBitmap = class ImageBitmap {}; globalThis.Event = class Event {};"
                          "globalThis.ImageData = class ImageData {"
                          "  constructor(data, width, height) { this.data = data; this.width = width; this.height = height; }"
                          "};",
                          "setup.js");
    auto binding = std::make_unique<webgl::WebGlBinding>(*realm);
    binding->install();
    std::vector<std::shared_ptr<webgl::GuestGlSession>> sessions;
    realm->setGlobal("makeGl", js_runtime::NativeValue(realm->createFunction("makeGl", 0, [&](const js_runtime::CallFrame&) {
        webgl::GuestGlSessionOptions session;
        session.width = 16;
        session.height = 16;
        session.attributes.antialias = false;
        // Sixteen live contexts at most, the oldest closed past them, as the player's WebGL host does.
        if (sessions.size() >= 16) {
            sessions.front()->close();
            sessions.erase(sessions.begin());
        }
        sessions.push_back(std::make_shared<webgl::GuestGlSession>(session));
        return js_runtime::NativeValue(binding->createContext(sessions.back()));
    })));
    const std::string entry = argc > 2 ? argv[2] : "runRealmCalls(makeGl, 9)";
    const std::string text = script.str() + "\nJSON.stringify(" + entry + ")";
    std::cout << realm->toString(realm->evaluate(text, "realm-calls.js")) << "\n";
    binding.reset();
    realm.reset();
    return 0;
}
