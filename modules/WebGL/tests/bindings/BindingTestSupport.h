#pragma once

// A realm with the generated WebGL binding installed and one context over a recording dispatch,
// and scripts run in it.

#include "generated/RecordingDispatch.h"

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/generated/WebGlGenerated.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace tovarin::webgl::generated::test {

class BindingTest : public ::testing::Test {
protected:
    BindingTest();
    ~BindingTest() override;

    // A new context over its own recording dispatch, as the script global `name`.
    std::shared_ptr<RecordingDispatch> addContext(const std::string& name);
    // The completion value of `source`, through String(); a thrown error as "Name: message".
    std::string run(std::string_view source);

    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::unique_ptr<WebGlGenerated> binding;
    std::shared_ptr<RecordingDispatch> dispatch;
    js_runtime::ValueHandle context;
};

} // namespace tovarin::webgl::generated::test
