#pragma once

// The serialiser delegate of structured clone: decides which objects the engine refuses to write.
// Subclasses a V8 class, so its source compiles without RTTI; only plain V8 types cross this
// header.

#include <cstdint>
#include <v8.h>

namespace tovarin::js_runtime::v8_engine {

// One per serialisation, on the stack. The engine hands every object with internal fields (the
// runtime's host objects and named-properties objects) to WriteHostObject, which refuses it.
class CloneDelegate final : public v8::ValueSerializer::Delegate {
public:
    explicit CloneDelegate(v8::Isolate* isolate);
    ~CloneDelegate() override;
    CloneDelegate(const CloneDelegate&) = delete;
    CloneDelegate& operator=(const CloneDelegate&) = delete;

    void ThrowDataCloneError(v8::Local<v8::String> message) override;
    v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override;
    v8::Maybe<std::uint32_t> GetWasmModuleTransferId(v8::Isolate* isolate,
                                                     v8::Local<v8::WasmModuleObject> module) override;

    // Set whenever the delegate itself threw a clone error into the engine; such a failure is
    // reported as a clone failure, never as a script exception.
    bool threwDataCloneError = false;
    v8::Isolate* isolate;
};

} // namespace tovarin::js_runtime::v8_engine
