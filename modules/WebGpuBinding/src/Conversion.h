#pragma once

// WebIDL conversions of the binding's arguments and dictionary members. Failures are TypeErrors
// made of the caller's name and a fixed suffix.

#include "BindingState.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Promise.h"

#include <webgpu/webgpu.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::webgpu::convert {

using js_runtime::CallFrame;
using js_runtime::ValueHandle;
using js_runtime::ValueView;

[[noreturn]] void fail(const std::string& name, std::string_view suffix);

// A full property read; getters run.
ValueHandle property(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member);

// A programmable stage's override constants (`stage.constants`, a record of finite doubles; NaN and
// the infinities are TypeErrors as the interface's restricted double makes them). The entries' keys
// point into `keys`, whose strings stay put when the whole is moved; which keys the module knows and
// what their types can hold, Dawn validates with the pipeline.
struct PipelineConstants {
    std::vector<std::string> keys;
    std::vector<WGPUConstantEntry> entries;
};
PipelineConstants pipelineConstants(js_runtime::Realm& realm, const ValueHandle& stage,
                                    const std::string& name);
ValueHandle requiredProperty(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member,
                             const std::string& name);
bool optionalBoolean(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member, bool fallback);
std::string optionalString(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member,
                           std::string fallback);
// The same reads of a member the binding interned (Atom).
ValueHandle property(WebGpuBinding::State& s, const ValueHandle& object, Atom member);
ValueHandle requiredProperty(WebGpuBinding::State& s, const ValueHandle& object, Atom member, const std::string& name);
bool optionalBoolean(WebGpuBinding::State& s, const ValueHandle& object, Atom member, bool fallback);
std::string optionalString(WebGpuBinding::State& s, const ValueHandle& object, Atom member, std::string fallback);
std::uint32_t optionalSize32(WebGpuBinding::State& s, const ValueHandle& object, Atom member, std::uint32_t fallback,
                             const std::string& name);
// WebIDL unsigned long: modular, never fails.
std::uint32_t unsignedLong(js_runtime::Realm& realm, const ValueHandle& value);
// Range-enforced unsigned integer.
std::uint64_t unsignedInteger(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name);
std::uint32_t size32(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name);
std::uint64_t optionalUnsigned(const CallFrame& frame, std::size_t index, std::uint64_t fallback, const std::string& name);
// An optional GPUSize32 argument: range-enforced, so 2^32 and more fail rather than wrap.
std::uint32_t optionalSize32(const CallFrame& frame, std::size_t index, std::uint32_t fallback, const std::string& name);
std::uint32_t optionalSize32(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member,
                             std::uint32_t fallback, const std::string& name);
double number(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name);
ValueHandle requireDictionary(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name);
ValueHandle requireDictionary(const CallFrame& frame, std::size_t index, const std::string& name);
// An absent or undefined argument is an empty dictionary.
std::optional<ValueHandle> optionalDictionary(const CallFrame& frame, std::size_t index, const std::string& name);
js_runtime::NativeObjectToken requireObject(WebGpuBinding::State& state, const ValueHandle& value, InterfaceTag tag,
                                            const std::string& name);
std::vector<ValueHandle> sequence(WebGpuBinding::State& s, const ValueHandle& value, const std::string& name);
// Whether `value` has a Symbol.iterator method (a sequence rather than a dictionary).
bool iterable(WebGpuBinding::State& s, const ValueHandle& value);
// View forms of the reads above for hot paths: nothing is rooted, and values of the expected kind
// convert in place; any other value takes the rooted conversion, so the answers are the same.
js_runtime::ScopedValue property(WebGpuBinding::State& s, ValueView object, Atom member);
js_runtime::ScopedValue requiredProperty(WebGpuBinding::State& s, ValueView object, Atom member,
                                         const std::string& name);
std::string optionalString(WebGpuBinding::State& s, ValueView object, Atom member, std::string fallback);
std::uint64_t unsignedInteger(ValueView value, const std::string& name);
void requireDictionary(ValueView value, const std::string& name);
js_runtime::NativeObjectToken requireObject(WebGpuBinding::State& state, ValueView value, InterfaceTag tag,
                                            const std::string& name);
std::vector<js_runtime::ScopedValue> sequence(WebGpuBinding::State& s, ValueView value, const std::string& name);
std::uint32_t size32(ValueView value, const std::string& name);
double number(ValueView value, const std::string& name);
bool optionalBoolean(WebGpuBinding::State& s, ValueView object, Atom member, bool fallback);
std::uint32_t optionalSize32(WebGpuBinding::State& s, ValueView object, Atom member, std::uint32_t fallback,
                             const std::string& name);
// Whether `value` is an object with a Symbol.iterator method; false for any other value.
bool iterable(WebGpuBinding::State& s, ValueView value);
std::uint32_t enumeration(ValueView value, std::string_view enumeration, const std::string& name);
// optionalDictionary without rooting the argument.
std::optional<ValueView> optionalDescriptor(const CallFrame& frame, std::size_t index, const std::string& name);
// The label of a descriptor of optionalDescriptor; none without one.
std::string optionalLabel(WebGpuBinding::State& s, const std::optional<ValueView>& descriptor);
// The native value of a script enumeration string; TypeError for a value outside it.
std::uint32_t enumeration(js_runtime::Realm& realm, const ValueHandle& value, std::string_view enumeration,
                          const std::string& name);
// The script string of a native enumeration value; a value outside the table is a program error.
std::optional<std::string> enumResult(std::string_view enumeration, std::uint32_t value);
ValueHandle argument(const CallFrame& frame, std::size_t index);
bool present(const js_runtime::Realm& realm, const ValueHandle& value);

// GPUTexelCopyTextureInfo and GPUExtent3D as the texel copies read them.
GuestTexelCopyTextureInfo texelCopyTexture(WebGpuBinding::State& state, const ValueHandle& value, const std::string& name);
WGPUExtent3D extent3D(WebGpuBinding::State& s, const ValueHandle& value, const std::string& name);

// The wrapper of a created object, or a retired one of `tag` when the session made none.
js_runtime::NativeValue wrapped(WebGpuBinding::State& state, js_runtime::NativeObjectToken token, InterfaceTag tag);

// The arguments of setBindGroup on passes and bundles: index, group (none for null), offsets.
struct BindGroupArguments {
    std::uint32_t index = 0;
    std::optional<js_runtime::NativeObjectToken> group;
    std::vector<std::uint32_t> offsets;
};
BindGroupArguments bindGroupArguments(WebGpuBinding::State& state, const CallFrame& frame);
// The one required object argument of setPipeline and its kin.
js_runtime::NativeObjectToken requiredObjectArgument(WebGpuBinding::State& state, const CallFrame& frame,
                                                     InterfaceTag tag, const std::string& name);

// The promise of an asynchronous pipeline creation; a failure rejects with a GPUPipelineError.
template <typename Result>
auto pipelineCompletion(WebGpuBinding::State& s, js_runtime::PromiseResolver resolver) {
    return [weak = s.weak_from_this(), resolver](js_runtime::Realm& realm, Result result) {
        std::shared_ptr<WebGpuBinding::State> self = weak.lock();
        if (!self) {
            return;
        }
        if (result.status == WGPUCreatePipelineAsyncStatus_Success && result.pipeline.complete()) {
            resolver.resolveOnOwner(realm, js_runtime::NativeValue(self->wrap(result.pipeline)));
            return;
        }
        // An instance of the realm's GPUPipelineError, as a game's `instanceof` expects; its name,
        // message and reason are read by the prototypes' getters, as in Chromium.
        const std::string message = result.message.empty() ? "pipeline creation failed" : result.message;
        const js_runtime::NativeValue arguments[] = {
            js_runtime::NativeValue(message),
            js_runtime::NativeValue(
                result.status == WGPUCreatePipelineAsyncStatus_ValidationError ? "validation" : "internal")};
        const js_runtime::ValueHandle error = realm.call(self->pipelineErrorFactory, arguments);
        resolver.rejectOnOwner(realm, js_runtime::NativeValue(error));
    };
}

} // namespace tovarin::webgpu::convert
