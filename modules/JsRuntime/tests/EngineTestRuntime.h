#pragma once

// Runtime helpers shared by the engine tests (compiled with RTTI).

#include "engine/v8/V8JsiRuntime.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tovarin::js_runtime::test {

namespace jsi = facebook::jsi;

enum class WebAssembly { Off, On };

inline std::unique_ptr<v8_engine::V8JsiRuntime> newRuntime(WebAssembly webAssembly = WebAssembly::Off,
                                                           v8_engine::V8HeapConfig heap = {},
                                                           std::string name = "test") {
    return std::make_unique<v8_engine::V8JsiRuntime>(std::move(name), heap, v8_engine::V8GcSink{}, nullptr,
                                                     webAssembly == WebAssembly::On, nullptr);
}

inline jsi::Value eval(v8_engine::V8JsiRuntime& runtime, std::string_view source,
                       const std::string& url = "test.js") {
    return runtime.evaluateSource(source, url, 0, 0);
}

inline std::string evalString(v8_engine::V8JsiRuntime& runtime, std::string_view source) {
    const jsi::Value value = eval(runtime, source);
    return value.isString() ? value.getString(runtime).utf8(runtime) : "<not a string>";
}

// Drains microtasks and foreground tasks until the script expression `done` is true or `timeout`
// passes; engine work such as asynchronous WebAssembly compilation finishes on worker threads.
inline bool drainUntil(v8_engine::V8JsiRuntime& runtime, std::string_view done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        runtime.drainMicrotasks();
        if (eval(runtime, done).getBool()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace tovarin::js_runtime::test
