#pragma once

// A runtime with the clone globals installed, as a realm engine has it, for the clone tests.

#include "EngineTestRuntime.h"
#include "engine/v8/V8CloneTransfer.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime::test {

struct CloneRealm {
    explicit CloneRealm(std::string name = "clone", WebAssembly webAssembly = WebAssembly::On)
        : runtime(newRuntime(webAssembly, {}, std::move(name))),
          clone(std::make_unique<v8_engine::V8CloneTransfer>(*runtime)) {
        clone->installGlobals();
    }
    // The clone object goes first, as in the realm engine.
    ~CloneRealm() {
        clone.reset();
        runtime.reset();
    }
    CloneRealm(const CloneRealm&) = delete;
    CloneRealm& operator=(const CloneRealm&) = delete;

    jsi::Value eval(std::string_view source) { return test::eval(*runtime, source); }
    std::string evalString(std::string_view source) { return test::evalString(*runtime, source); }
    // Script values of a script array, for transfer lists.
    std::vector<jsi::Value> evalList(std::string_view source) {
        const jsi::Array array = eval(source).asObject(*runtime).asArray(*runtime);
        std::vector<jsi::Value> items;
        for (std::size_t i = 0; i < array.size(*runtime); ++i) {
            items.push_back(array.getValueAtIndex(*runtime, i));
        }
        return items;
    }
    void setGlobal(const char* name, const jsi::Value& value) {
        runtime->global().setProperty(*runtime, name, value);
    }

    std::unique_ptr<v8_engine::V8JsiRuntime> runtime;
    std::unique_ptr<v8_engine::V8CloneTransfer> clone;
};

// Runs `f`, which must throw DataCloneError; returns it.
template <typename F> DataCloneError expectCloneError(F&& f) {
    try {
        f();
    } catch (const DataCloneError& error) {
        return error;
    }
    ADD_FAILURE() << "no DataCloneError";
    return DataCloneError(DataCloneErrorReason::UnsupportedValue, "<none>");
}

inline constexpr std::string_view kUnsupported = "Value is not supported by structured clone";

} // namespace tovarin::js_runtime::test
