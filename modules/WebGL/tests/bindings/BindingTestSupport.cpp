#include "BindingTestSupport.h"

#include "tovarin/js_runtime/RealmOptions.h"

namespace tovarin::webgl::generated::test {

namespace {

js_runtime::RealmOptions testRealmOptions() {
    js_runtime::RealmOptions options;
    options.name = "webgl-bindings";
    options.nativeTaskLimit = 64;
    options.microtaskLimit = 64;
    options.timerLimit = 64;
    options.animationFrameLimit = 64;
    options.heldAnimationFrameLimit = 4096;
    options.watchdogTimeout = std::chrono::milliseconds(20'000);
    options.conversionScratchBytes = 4096;
    return options;
}

} // namespace

BindingTest::BindingTest()
    : runtime(js_runtime::JsRuntimeOptions{}), realm(runtime.createRealm(testRealmOptions())) {
    // A texture-source type and the event base of a page, so that the source overloads can be
    // reached and the context event has its parent.
    (void)realm->evaluate("globalThis.ImageBitmap = class ImageBitmap {};"
                          "globalThis.Event = class Event { get [Symbol.toStringTag]() { return 'Event'; } };",
                          "setup.js");
    binding = std::make_unique<WebGlGenerated>(*realm);
    binding->install();
    dispatch = addContext("gl");
    context = realm->global("gl");
}

BindingTest::~BindingTest() {
    context = {};
    binding.reset();
    realm.reset();
}

std::shared_ptr<RecordingDispatch> BindingTest::addContext(const std::string& name) {
    auto made = std::make_shared<RecordingDispatch>();
    realm->setGlobal(name, js_runtime::NativeValue(binding->createContext(made)));
    return made;
}

std::string BindingTest::run(std::string_view source) {
    // The completion value of a try statement is that of its block, or of the catch clause.
    const std::string text =
        "try {\n" + std::string(source) + "\n} catch (e) { (e && e.name) + ': ' + (e && e.message); }";
    return realm->toString(realm->evaluate(text, "test.js"));
}

} // namespace tovarin::webgl::generated::test
