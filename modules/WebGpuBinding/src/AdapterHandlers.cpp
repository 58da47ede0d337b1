// Adapter info, feature sets and limits of the adapter and the device, and query sets.

#include "BindingState.h"
#include "Conversion.h"

#include "rhi/GpuHostContext.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/webgpu/WebGpuGenerated.h"

#include <webgpu/webgpu.h>

#include <cstring>

namespace tovarin::webgpu {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeObjectToken;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using State = WebGpuBinding::State;
using Handlers = std::unordered_map<std::string, State::Handler>;

namespace {

// A limits object's record: its session's id, twice, and one more for a device's.
double adapterRecord(const State& s) { return static_cast<double>(s.session->id() * 2); }
double deviceRecord(const State& s) { return static_cast<double>(s.session->id() * 2 + 1); }

ValueHandle recordOf(State& s, const CallFrame& f) {
    return s.recordOf(f);
}

ValueHandle makeRecordObject(State& s, const char* interface, NativeValue record) {
    return s.makeRecordObject(interface, std::move(record));
}

ValueHandle featureSet(State& s, std::span<const wgpu::FeatureName> features) {
    ValueHandle names = s.realm.createArray(0);
    unsigned long count = 0;
    const generated::EnumEntries* table = nullptr;
    for (const generated::EnumEntries& e : generated::enumerations()) {
        if (std::strcmp(e.name, "GPUFeatureName") == 0) {
            table = &e;
        }
    }
    for (const wgpu::FeatureName feature : features) {
        for (const generated::EnumValueEntry& row : generated::enumValues().subspan(table->firstValue, table->valueCount)) {
            if (row.projected && row.value == static_cast<std::uint32_t>(feature)) {
                s.realm.setArrayElement(names, count++, NativeValue(row.name));
            }
        }
    }
    const NativeValue argument(names);
    const ValueHandle set = s.realm.call(s.makeSet, {&argument, 1});
    return makeRecordObject(s, "GPUSupportedFeatures", NativeValue(set));
}

// The set behind a GPUSupportedFeatures object, and one of its methods called on it.
NativeValue setCall(State& s, const CallFrame& f, std::string_view method, bool withArgument) {
    const ValueHandle set = recordOf(s, f);
    const ValueHandle function = s.realm.property(set, method);
    if (!withArgument) {
        return NativeValue(s.realm.callWithThis(function, set, {}));
    }
    const NativeValue argument(f.size() > 0 ? NativeValue(s.realm.toString(convert::argument(f, 0))) : NativeValue());
    return NativeValue(s.realm.callWithThis(function, set, {&argument, 1}));
}

const rhi::AdapterCapabilities& adapter(State& s) { return s.session->adapterCapabilities(); }

void limitHandlers(Handlers& h) {
    for (const generated::LimitEntry& limit : generated::limits()) {
        h[std::string("GPUSupportedLimits.") + limit.name + ":get"] = [limit](State& s, const CallFrame& f) -> NativeValue {
            const auto record = static_cast<std::uint64_t>(s.realm.number(recordOf(s, f)));
            const bool device = record % 2 == 1;
            s.select(record / 2);
            if (device && !s.session->deviceToken().complete()) {
                return {};
            }
            const void* base = limit.compatibility
                                   ? static_cast<const void*>(device ? &s.session->deviceStageLimits()
                                                                     : &adapter(s).compatibilityLimits)
                                   : static_cast<const void*>(device ? &s.session->deviceLimits() : &adapter(s).limits);
            const auto* bytes = static_cast<const unsigned char*>(base) + limit.offset;
            if (limit.size == 8) {
                std::uint64_t v = 0;
                std::memcpy(&v, bytes, 8);
                return static_cast<double>(v);
            }
            std::uint32_t v = 0;
            std::memcpy(&v, bytes, 4);
            return static_cast<double>(v);
        };
    }
}

// Dawn's WGSL language features under their WebGPU names (dawn.json). Its testing ones, and the
// experimental sized_binding_array and texel_buffers it reports here, Chromium gives no page.
constexpr std::pair<WGPUWGSLLanguageFeatureName, const char*> kWgslLanguageFeatureNames[] = {
    {WGPUWGSLLanguageFeatureName_ReadonlyAndReadwriteStorageTextures, "readonly_and_readwrite_storage_textures"},
    {WGPUWGSLLanguageFeatureName_Packed4x8IntegerDotProduct, "packed_4x8_integer_dot_product"},
    {WGPUWGSLLanguageFeatureName_UnrestrictedPointerParameters, "unrestricted_pointer_parameters"},
    {WGPUWGSLLanguageFeatureName_PointerCompositeAccess, "pointer_composite_access"},
};

void setlikeHandlers(Handlers& h, const std::string& interface) {
    h[interface + ".size:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        return NativeValue(s.realm.property(recordOf(s, f), "size"));
    };
    h[interface + ".has"] = [](State& s, const CallFrame& f) { return setCall(s, f, "has", true); };
    h[interface + ".values"] = [](State& s, const CallFrame& f) { return setCall(s, f, "values", false); };
    h[interface + ".keys"] = [](State& s, const CallFrame& f) { return setCall(s, f, "keys", false); };
    h[interface + ".entries"] = [](State& s, const CallFrame& f) { return setCall(s, f, "entries", false); };
    h[interface + ".forEach"] = [](State& s, const CallFrame& f) -> NativeValue {
        const ValueHandle set = recordOf(s, f);
        if (f.size() < 1 || f.argument(0).kind() != ValueKind::Function) {
            throw NativeError(NativeErrorKind::TypeError, "callback is not a function");
        }
        const ValueHandle callback = convert::argument(f, 0);
        const ValueHandle thisArg = f.size() > 1 ? convert::argument(f, 1) : ValueHandle();
        const ValueHandle self = f.thisValue().root();
        const ValueHandle values = s.realm.call(s.arrayFrom, std::vector<NativeValue>{NativeValue(set)});
        const std::size_t count = static_cast<std::size_t>(s.realm.number(s.realm.property(values, "length")));
        for (std::size_t i = 0; i < count; ++i) {
            const ValueHandle v = s.realm.arrayElement(values, i);
            const NativeValue arguments[] = {NativeValue(v), NativeValue(v), NativeValue(self)};
            if (thisArg.empty()) {
                (void)s.realm.call(callback, arguments);
            } else {
                (void)s.realm.callWithThis(callback, thisArg, arguments);
            }
        }
        return {};
    };
}

void featureHandlers(Handlers& h) {
    setlikeHandlers(h, "GPUSupportedFeatures");
    setlikeHandlers(h, "WGSLLanguageFeatures");
    h["GPU.wgslLanguageFeatures:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Gpu, "wgslLanguageFeatures");
        if (s.wgslLanguageFeatures.empty()) {
            ValueHandle names = s.realm.createArray(0);
            unsigned long count = 0;
            for (const WGPUWGSLLanguageFeatureName feature : s.session->wgslLanguageFeatures()) {
                for (const auto& [value, name] : kWgslLanguageFeatureNames) {
                    if (value == feature) {
                        s.realm.setArrayElement(names, count++, NativeValue(name));
                    }
                }
            }
            const NativeValue argument(names);
            s.wgslLanguageFeatures =
                makeRecordObject(s, "WGSLLanguageFeatures", NativeValue(s.realm.call(s.makeSet, {&argument, 1})));
        }
        return NativeValue(s.wgslLanguageFeatures);
    };
}

// Attributes of the objects the binding makes with a record: errors, loss and compilation info.
void recordAttributeHandlers(Handlers& h) {
    const auto read = [&h](const char* brand, const char* member) {
        h[std::string(brand) + "." + member + ":get"] = [brand, member](State& s,
                                                                        const CallFrame& f) -> NativeValue {
            return s.recordAttribute(f, brand, member);
        };
    };
    read("GPUError", "message");
    read("GPUDeviceLostInfo", "reason");
    read("GPUDeviceLostInfo", "message");
    read("GPUCompilationInfo", "messages");
    read("GPUPipelineError", "reason");
    for (const char* member : {"message", "type", "lineNum", "linePos", "offset", "length"}) {
        read("GPUCompilationMessage", member);
    }
}

void infoHandlers(Handlers& h) {
    auto text = [](std::string rhi::AdapterCapabilities::*field) {
        return [field](State& s, const CallFrame& f) -> NativeValue {
            (void)recordOf(s, f);
            return NativeValue(adapter(s).*field);
        };
    };
    h["GPUAdapterInfo.vendor:get"] = text(&rhi::AdapterCapabilities::vendor);
    h["GPUAdapterInfo.architecture:get"] = text(&rhi::AdapterCapabilities::architecture);
    h["GPUAdapterInfo.device:get"] = text(&rhi::AdapterCapabilities::device);
    h["GPUAdapterInfo.description:get"] = text(&rhi::AdapterCapabilities::description);
    h["GPUAdapterInfo.subgroupMinSize:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)recordOf(s, f);
        return static_cast<double>(adapter(s).subgroupMinSize);
    };
    h["GPUAdapterInfo.subgroupMaxSize:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)recordOf(s, f);
        return static_cast<double>(adapter(s).subgroupMaxSize);
    };
    h["GPUAdapterInfo.isFallbackAdapter:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)recordOf(s, f);
        return adapter(s).fallbackAdapter;
    };

    h["GPUAdapter.info:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (!s.endedReceiver(f, InterfaceTag::Adapter)) {
            (void)s.receiver(f, InterfaceTag::Adapter, "info");
        }
        if (s.current->adapterInfo.empty()) {
            s.current->adapterInfo = makeRecordObject(s, "GPUAdapterInfo", NativeValue(adapterRecord(s)));
        }
        return s.current->adapterInfo;
    };
    h["GPUAdapter.features:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (!s.endedReceiver(f, InterfaceTag::Adapter)) {
            (void)s.receiver(f, InterfaceTag::Adapter, "features");
        }
        if (s.current->adapterFeatures.empty()) {
            s.current->adapterFeatures = featureSet(s, adapter(s).features);
        }
        return s.current->adapterFeatures;
    };
    h["GPUAdapter.limits:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (!s.endedReceiver(f, InterfaceTag::Adapter)) {
            (void)s.receiver(f, InterfaceTag::Adapter, "limits");
        }
        if (s.current->adapterLimits.empty()) {
            s.current->adapterLimits = makeRecordObject(s, "GPUSupportedLimits", NativeValue(adapterRecord(s)));
        }
        return s.current->adapterLimits;
    };
    h["GPUDevice.adapterInfo:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "adapterInfo");
        if (s.current->deviceAdapterInfo.empty()) {
            s.current->deviceAdapterInfo = makeRecordObject(s, "GPUAdapterInfo", NativeValue(adapterRecord(s)));
        }
        return s.current->deviceAdapterInfo;
    };
    // Made once per device: a later device of the session has its own objects.
    h["GPUDevice.features:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "features");
        if (s.current->deviceFeatures.empty() || s.current->deviceObjectsGeneration != s.session->deviceGeneration()) {
            s.current->deviceFeatures = featureSet(s, s.session->guestDeviceFeatures());
            s.current->deviceLimits = makeRecordObject(s, "GPUSupportedLimits", NativeValue(deviceRecord(s)));
            s.current->deviceObjectsGeneration = s.session->deviceGeneration();
        }
        return s.current->deviceFeatures;
    };
    h["GPUDevice.limits:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (s.endedReceiver(f, InterfaceTag::Device)) {
            if (s.current->deviceLimits.empty()) {
                s.current->deviceLimits = makeRecordObject(s, "GPUSupportedLimits", NativeValue(deviceRecord(s)));
            }
            return s.current->deviceLimits;
        }
        (void)s.receiver(f, InterfaceTag::Device, "limits");
        if (s.current->deviceLimits.empty() || s.current->deviceObjectsGeneration != s.session->deviceGeneration()) {
            s.current->deviceFeatures = featureSet(s, s.session->guestDeviceFeatures());
            s.current->deviceLimits = makeRecordObject(s, "GPUSupportedLimits", NativeValue(deviceRecord(s)));
            s.current->deviceObjectsGeneration = s.session->deviceGeneration();
        }
        return s.current->deviceLimits;
    };
}

void lostHandler(Handlers& h) {
    // One promise per device: a later device of the session answers a new one.
    h["GPUDevice.lost:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (s.endedReceiver(f, InterfaceTag::Device)) {
            return s.endedLost();
        }
        (void)s.receiver(f, InterfaceTag::Device, "lost");
        if (s.current->lost.value.empty() || s.current->lostGeneration != s.session->deviceGeneration()) {
            s.current->lost = s.realm.createPromise();
            s.current->lostGeneration = s.session->deviceGeneration();
        }
        return s.current->lost.value;
    };
}

void compilationInfoHandler(Handlers& h) {
    h["GPUShaderModule.getCompilationInfo"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken module = s.receiver(f, InterfaceTag::ShaderModule, "getCompilationInfo");
        js_runtime::Promise promise = s.realm.createPromise();
        s.session->shaderCompilationInfo(module, [weak = s.weak_from_this(), resolver = promise.resolver](
                                                     js_runtime::Realm& realm, ShaderCompilationInfoResult result) {
            std::shared_ptr<State> self = weak.lock();
            if (!self) {
                return;
            }
            ValueHandle messages = realm.createArray(0);
            const js_runtime::PropertyAttributes fixed{true, true, false};
            for (std::size_t i = 0; i < result.messages.size(); ++i) {
                const ShaderCompilationMessage& m = result.messages[i];
                ValueHandle record = self->attributeRecord("GPUCompilationMessage");
                realm.defineDataProperty(record, "message", NativeValue(m.message), fixed);
                realm.defineDataProperty(
                    record, "type",
                    NativeValue(convert::enumResult("GPUCompilationMessageType", m.type).value_or("info")),
                    fixed);
                realm.defineDataProperty(record, "lineNum", NativeValue(static_cast<double>(m.lineNum)),
                                         fixed);
                realm.defineDataProperty(record, "linePos", NativeValue(static_cast<double>(m.linePos)),
                                         fixed);
                realm.defineDataProperty(record, "offset", NativeValue(static_cast<double>(m.offset)), fixed);
                realm.defineDataProperty(record, "length", NativeValue(static_cast<double>(m.length)), fixed);
                realm.setArrayElement(
                    messages, i,
                    NativeValue(self->makeRecordObject("GPUCompilationMessage", NativeValue(record))));
            }
            ValueHandle record = self->attributeRecord("GPUCompilationInfo");
            realm.defineDataProperty(record, "messages", NativeValue(messages), fixed);
            resolver.resolveOnOwner(
                realm, NativeValue(self->makeRecordObject("GPUCompilationInfo", NativeValue(record))));
        });
        return promise.value;
    };
}

void querySetHandlers(Handlers& h) {
    h["GPUDevice.createQuerySet"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createQuerySet");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        const std::string type = "type";
        WGPUQuerySetDescriptor descriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
        descriptor.type = static_cast<WGPUQueryType>(
            convert::enumeration(s.realm, convert::requiredProperty(s.realm, d, "type", type), "GPUQueryType", type));
        descriptor.count = convert::size32(s.realm, convert::requiredProperty(s.realm, d, "count", "count"), "count");
        const NativeObjectToken token =
            s.session->createQuerySet(descriptor, convert::optionalString(s, d, Atom::label, ""));
        return convert::wrapped(s, token, InterfaceTag::QuerySet);
    };
    h["GPUQuerySet.type:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        const wgpu::QuerySet set = s.session->querySetHandle(s.receiver(f, InterfaceTag::QuerySet, "type"));
        return set ? NativeValue(*convert::enumResult("GPUQueryType", wgpuQuerySetGetType(set.get()))) : NativeValue();
    };
    h["GPUQuerySet.count:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        const wgpu::QuerySet set = s.session->querySetHandle(s.receiver(f, InterfaceTag::QuerySet, "count"));
        return set ? NativeValue(static_cast<double>(wgpuQuerySetGetCount(set.get()))) : NativeValue();
    };
    h["GPUQuerySet.destroy"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (const auto token = s.retiredTolerantReceiver(f, InterfaceTag::QuerySet, "destroy")) {
            s.session->destroyQuerySet(*token);
        }
        return {};
    };
    h["GPURenderPassEncoder.beginOcclusionQuery"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "beginOcclusionQuery");
        if (f.size() < 1) {
            convert::fail("queryIndex", " is required");
        }
        s.session->renderPassBeginOcclusionQuery(pass, convert::size32(s.realm, convert::argument(f, 0), "queryIndex"));
        return {};
    };
    h["GPURenderPassEncoder.endOcclusionQuery"] = [](State& s, const CallFrame& f) -> NativeValue {
        s.session->renderPassEndOcclusionQuery(s.receiver(f, InterfaceTag::RenderPassEncoder, "endOcclusionQuery"));
        return {};
    };
    h["GPUCommandEncoder.resolveQuerySet"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken encoder = s.receiver(f, InterfaceTag::CommandEncoder, "resolveQuerySet");
        const char* names[] = {"querySet", "firstQuery", "queryCount", "destination", "destinationOffset"};
        if (f.size() < 5) {
            convert::fail(names[f.size()], " is required");
        }
        const NativeObjectToken set = convert::requireObject(s, convert::argument(f, 0), InterfaceTag::QuerySet, names[0]);
        const std::uint32_t first = convert::size32(s.realm, convert::argument(f, 1), names[1]);
        const std::uint32_t count = convert::size32(s.realm, convert::argument(f, 2), names[2]);
        const NativeObjectToken destination =
            convert::requireObject(s, convert::argument(f, 3), InterfaceTag::Buffer, names[3]);
        const std::uint64_t offset = convert::unsignedInteger(s.realm, convert::argument(f, 4), names[4]);
        s.session->resolveQuerySet(encoder, set, first, count, destination, offset);
        return {};
    };
}

} // namespace

void registerAdapterHandlers(Handlers& handlers) {
    limitHandlers(handlers);
    featureHandlers(handlers);
    infoHandlers(handlers);
    recordAttributeHandlers(handlers);
    querySetHandlers(handlers);
    lostHandler(handlers);
    compilationInfoHandler(handlers);
}

} // namespace tovarin::webgpu
