// JSI operations whose engine side comes with later parts of the adapter: host objects and host
// functions, native state, and array buffers over native memory. Until then each
// refuses with a clear error instead of pretending to work; the predicates answer for objects this
// runtime cannot yet make.

#include "engine/v8/V8JsiRuntime.h"

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

[[noreturn]] void unavailable(const char* what) {
    throw jsi::JSINativeException(std::string(what) + " is not available in this engine build yet");
}

} // namespace

jsi::Object V8JsiRuntime::createObject(std::shared_ptr<jsi::HostObject> /*hostObject*/) {
    unavailable("Creating host objects");
}

std::shared_ptr<jsi::HostObject> V8JsiRuntime::getHostObject(const jsi::Object& /*object*/) {
    unavailable("Reading host objects");
}

jsi::HostFunctionType& V8JsiRuntime::getHostFunction(const jsi::Function& /*function*/) {
    unavailable("Reading host functions");
}

bool V8JsiRuntime::isHostObject(const jsi::Object& /*object*/) const {
    return false;
}

bool V8JsiRuntime::isHostFunction(const jsi::Function& /*function*/) const {
    return false;
}

jsi::Function V8JsiRuntime::createFunctionFromHostFunction(const jsi::PropNameID& /*name*/,
                                                           unsigned int /*paramCount*/,
                                                           jsi::HostFunctionType /*func*/) {
    unavailable("Creating host functions");
}

bool V8JsiRuntime::hasNativeState(const jsi::Object& /*object*/) {
    return false;
}

std::shared_ptr<jsi::NativeState> V8JsiRuntime::getNativeState(const jsi::Object& /*object*/) {
    return nullptr;
}

void V8JsiRuntime::setNativeState(const jsi::Object& /*object*/,
                                  std::shared_ptr<jsi::NativeState> /*state*/) {
    unavailable("Native state");
}

jsi::ArrayBuffer V8JsiRuntime::createArrayBuffer(std::shared_ptr<jsi::MutableBuffer> /*buffer*/) {
    unavailable("Array buffers over native memory");
}

void V8JsiRuntime::setExternalMemoryPressure(const jsi::Object& /*object*/, size_t /*amount*/) {
    unavailable("External memory pressure");
}

} // namespace tovarin::js_runtime::v8_engine
