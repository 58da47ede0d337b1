#pragma once

// Helpers for the tests of buffers, host objects and named-properties objects (compiled with RTTI).

#include "EngineTestRuntime.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovarin::js_runtime::test {

// Counts destructions and remembers the thread of the last one.
struct DestructionLog {
    std::atomic<int> count{0};
    std::atomic<bool> onOwnerThread{true};
    std::thread::id owner = std::this_thread::get_id();

    void record() {
        ++count;
        if (std::this_thread::get_id() != owner) {
            onOwnerThread = false;
        }
    }
};

// Native memory handed to script; logs its destruction.
class LoggedBuffer final : public jsi::MutableBuffer {
public:
    LoggedBuffer(std::size_t size, DestructionLog* log) : bytes_(size), log_(log) {}
    ~LoggedBuffer() override {
        if (log_ != nullptr) {
            log_->record();
        }
    }
    size_t size() const override { return bytes_.size(); }
    uint8_t* data() override { return bytes_.empty() ? nullptr : bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
    DestructionLog* log_;
};

// Native state that logs its destruction.
class LoggedState final : public jsi::NativeState {
public:
    explicit LoggedState(DestructionLog* log) : log_(log) {}
    ~LoggedState() override { log_->record(); }

private:
    DestructionLog* log_;
};

// A full collection with the engine's weak callbacks, then a drain that releases what the engine
// gave up.
inline void collectGarbage(v8_engine::V8JsiRuntime& runtime) {
    runtime.instrumentation().collectGarbage("test");
    runtime.drainMicrotasks();
}

// The name and message of a thrown script error, as "Name: message"; the text of a non-error.
inline std::string errorText(v8_engine::V8JsiRuntime& runtime, const jsi::Value& error) {
    if (!error.isObject()) {
        return error.toString(runtime).utf8(runtime);
    }
    const jsi::Object object = error.getObject(runtime);
    return object.getProperty(runtime, "name").toString(runtime).utf8(runtime) + ": " +
           object.getProperty(runtime, "message").toString(runtime).utf8(runtime);
}

// What `work` threw as a JSError, as errorText gives it; "no error" when it did not throw.
inline std::string jsErrorOf(v8_engine::V8JsiRuntime& runtime, const std::function<void()>& work) {
    try {
        work();
    } catch (const jsi::JSError& error) {
        return errorText(runtime, error.value());
    }
    return "no error";
}

// Runs `statement` in a script and gives what it threw as errorText gives it, or "no error".
inline std::string scriptErrorOf(v8_engine::V8JsiRuntime& runtime, const std::string& statement) {
    const jsi::Value caught =
        eval(runtime, "(() => { try { " + statement +
                          "; } catch (e) { return { caught: e }; } return undefined; })()");
    if (caught.isUndefined()) {
        return "no error";
    }
    return errorText(runtime, caught.getObject(runtime).getProperty(runtime, "caught"));
}

template <typename T> void setGlobal(v8_engine::V8JsiRuntime& runtime, const char* name, T&& value) {
    runtime.global().setProperty(runtime, name, std::forward<T>(value));
}

} // namespace tovarin::js_runtime::test
