/*
 * Builds a binding over the base fixture's realm and session and gives tests two ways to run
 * script: eval for a value had at once, settle for a promise. settle keeps ending frames and
 * draining microtasks until the promise has stored its outcome as a string. The binding and the
 * handles exist only between SetUp and TearDown.
 */
#pragma once

// A realm with the events module, a session and its binding, `gpu` on a plain navigator.

#include "SessionTestSupport.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace tovarin::webgpu::testing {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BindingTest : public SessionTest {
protected:
    virtual WebGpuBindingOptions options() const { return {}; }
    void SetUp() override {
        // Registered before the base SetUp, after which the realm is in use; useEvents below asks
        // that realm for this module's internals.
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        SessionTest::SetUp();
        binding_ = std::make_unique<WebGpuBinding>(*realm_, session_, options());
        binding_->useEvents(web_events::webEventsInternals(*realm_));
        navigator_ = realm_->createObject();
        realm_->setGlobal("navigator", navigator_);
        gpu_ = binding_->install(navigator_);
    }
    void TearDown() override {
        // The binding was built on the realm and the session, so it goes before the base class
        // ends them.
        binding_.reset();
        SessionTest::TearDown();
    }
    std::string eval(std::string_view source) { return realm_->toString(realm_->evaluate(source, "test:binding")); }
    // Runs `expression` (a promise of a string) to its settlement, pumping frames meanwhile.
    std::string settle(std::string_view expression) {
        // Cleared first, or the string an earlier call left would end this one at once.
        realm_->evaluate("globalThis.__done = undefined; Promise.resolve(" + std::string(expression) +
                             ").then(function (v) { globalThis.__done = String(v); },"
                             " function (e) { globalThis.__done = 'failed: ' + e + ' ' + (e && e.stack); });",
                         "test:settle");
        const bool done = pumpUntil([&] {
            binding_->endFrame();
            realm_->drainMicrotasks();
            return realm_->kind(realm_->global("__done")) == js_runtime::ValueKind::String;
        });
        return done ? realm_->string(realm_->global("__done")) : "timed out";
    }

    std::unique_ptr<WebGpuBinding> binding_;
    js_runtime::ValueHandle navigator_;
    js_runtime::ValueHandle gpu_;
};

} // namespace tovarin::webgpu::testing
