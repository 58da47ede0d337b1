// The handlers of textures, views, render pipelines, render passes and texel copies.

#include "BindingState.h"
#include "Conversion.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Promise.h"

#include <webgpu/webgpu.h>

#include <algorithm>
#include <deque>
#include <functional>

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

using convert::present;
using convert::wrapped;

// Strings and handles a native descriptor points into, kept until the session call returns.
struct Keep {
    std::deque<std::string> strings;
    std::deque<convert::PipelineConstants> constants;
    std::vector<wgpu::ShaderModule> modules;
    std::vector<wgpu::TextureView> views;
    WGPUStringView string(std::string text) {
        strings.push_back(std::move(text));
        return WGPUStringView{strings.back().data(), strings.back().size()};
    }
};

// A member read by name (through the realm) or by the binding's interned atom.
ValueHandle read(State& s, const ValueHandle& object, std::string_view member) {
    return convert::property(s.realm, object, member);
}
ValueHandle read(State& s, const ValueHandle& object, Atom member) { return convert::property(s, object, member); }
ValueHandle readRequired(State& s, const ValueHandle& object, std::string_view member, const std::string& name) {
    return convert::requiredProperty(s.realm, object, member, name);
}
std::string nameOf(std::string_view member) { return std::string(member); }
std::string nameOf(Atom member) { return atomName(member); }

template <typename E, typename Key>
E optionalEnum(State& s, const ValueHandle& object, Key member, std::string_view enumeration, E fallback) {
    const ValueHandle value = read(s, object, member);
    return present(s.realm, value)
               ? static_cast<E>(convert::enumeration(s.realm, value, enumeration, nameOf(member)))
               : fallback;
}
template <typename E, typename Key>
E requiredEnum(State& s, const ValueHandle& object, Key member, std::string_view enumeration) {
    const std::string name = nameOf(member);
    return static_cast<E>(convert::enumeration(s.realm, readRequired(s, object, member, name), enumeration, name));
}

// The same reads of a viewed dictionary.
template <typename E>
E optionalEnum(State& s, js_runtime::ValueView object, Atom member, std::string_view enumeration, E fallback) {
    const js_runtime::ScopedValue value = convert::property(s, object, member);
    return value.view().kind() != ValueKind::Undefined
               ? static_cast<E>(convert::enumeration(value.view(), enumeration, nameOf(member)))
               : fallback;
}
template <typename E>
E requiredEnum(State& s, js_runtime::ValueView object, Atom member, std::string_view enumeration) {
    const std::string name = nameOf(member);
    return static_cast<E>(
        convert::enumeration(convert::requiredProperty(s, object, member, name).view(), enumeration, name));
}

// A GPUExtent3D or GPUOrigin3D: a sequence of up to three numbers or a dictionary.
std::array<std::uint32_t, 3> triple(State& s, const ValueHandle& value, const std::string& name,
                                    std::array<Atom, 3> members, std::array<std::uint32_t, 3> defaults,
                                    bool firstRequired) {
    js_runtime::Realm& realm = s.realm;
    std::array<std::uint32_t, 3> out = defaults;
    if (convert::iterable(s, value)) {
        const std::vector<ValueHandle> items = convert::sequence(s, value, name);
        if ((firstRequired && items.empty()) || items.size() > 3) {
            throw NativeError(NativeErrorKind::TypeError, name + " must have between " +
                                                              (firstRequired ? "1" : "0") + " and 3 elements");
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            out[i] = convert::size32(realm, items[i], name);
        }
        return out;
    }
    const ValueHandle dictionary = convert::requireDictionary(realm, value, name);
    for (std::size_t i = 0; i < 3; ++i) {
        const ValueHandle member = convert::property(s, dictionary, members[i]);
        if (present(realm, member)) {
            out[i] = convert::size32(realm, member, name + "." + atomName(members[i]));
        } else if (i == 0 && firstRequired) {
            convert::fail(name + "." + atomName(members[i]), " is required");
        }
    }
    return out;
}

WGPUExtent3D extent(State& s, const ValueHandle& value, const std::string& name) {
    const auto v = triple(s, value, name, {Atom::width, Atom::height, Atom::depthOrArrayLayers}, {0, 1, 1}, true);
    return {v[0], v[1], v[2]};
}
WGPUOrigin3D origin(State& s, const ValueHandle& object, const std::string& name) {
    const ValueHandle value = convert::property(s, object, Atom::origin);
    if (!present(s.realm, value)) {
        return {0, 0, 0};
    }
    const auto v = triple(s, value, name, {Atom::x, Atom::y, Atom::z}, {0, 0, 0}, false);
    return {v[0], v[1], v[2]};
}

WGPUColor color(State& s, const ValueHandle& value, const std::string& name) {
    js_runtime::Realm& realm = s.realm;
    if (convert::iterable(s, value)) {
        const std::vector<ValueHandle> items = convert::sequence(s, value, name);
        if (items.size() != 4) {
            throw NativeError(NativeErrorKind::TypeError, name + " must have exactly 4 elements");
        }
        return {convert::number(realm, items[0], name), convert::number(realm, items[1], name),
                convert::number(realm, items[2], name), convert::number(realm, items[3], name)};
    }
    const ValueHandle d = convert::requireDictionary(realm, value, name);
    const Atom members[] = {Atom::r, Atom::g, Atom::b, Atom::a};
    double channels[4];
    for (int i = 0; i < 4; ++i) {
        const std::string member = name + "." + atomName(members[i]);
        channels[i] = convert::number(realm, convert::requiredProperty(s, d, members[i], member), member);
    }
    return {channels[0], channels[1], channels[2], channels[3]};
}

// A GPUColor of a viewed value: a sequence of four numbers or a dictionary.
WGPUColor color(State& s, js_runtime::ValueView value, const std::string& name) {
    if (convert::iterable(s, value)) {
        const std::vector<js_runtime::ScopedValue> items = convert::sequence(s, value, name);
        if (items.size() != 4) {
            throw NativeError(NativeErrorKind::TypeError, name + " must have exactly 4 elements");
        }
        return {convert::number(items[0].view(), name), convert::number(items[1].view(), name),
                convert::number(items[2].view(), name), convert::number(items[3].view(), name)};
    }
    convert::requireDictionary(value, name);
    const Atom members[] = {Atom::r, Atom::g, Atom::b, Atom::a};
    double channels[4];
    for (int i = 0; i < 4; ++i) {
        const std::string member = name + "." + atomName(members[i]);
        channels[i] = convert::number(convert::requiredProperty(s, value, members[i], member).view(), member);
    }
    return {channels[0], channels[1], channels[2], channels[3]};
}

GuestTexelCopyTextureInfo texelTexture(State& s, const ValueHandle& value, const std::string& name) {
    const ValueHandle d = convert::requireDictionary(s.realm, value, name);
    GuestTexelCopyTextureInfo info;
    info.texture = convert::requireObject(s, convert::requiredProperty(s, d, Atom::texture, name + ".texture"),
                                          InterfaceTag::Texture, name + ".texture");
    info.mipLevel = convert::optionalSize32(s, d, Atom::mipLevel, 0, name + ".mipLevel");
    info.origin = origin(s, d, name + ".origin");
    info.aspect = optionalEnum(s, d, Atom::aspect, "GPUTextureAspect", WGPUTextureAspect_All);
    return info;
}

WGPUTexelCopyBufferLayout layout(State& s, const ValueHandle& d, const std::string& name) {
    WGPUTexelCopyBufferLayout out = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    const ValueHandle offset = convert::property(s, d, Atom::offset);
    if (present(s.realm, offset)) {
        out.offset = convert::unsignedInteger(s.realm, offset, name + ".offset");
    }
    out.bytesPerRow = convert::optionalSize32(s, d, Atom::bytesPerRow, WGPU_COPY_STRIDE_UNDEFINED, name + ".bytesPerRow");
    out.rowsPerImage =
        convert::optionalSize32(s, d, Atom::rowsPerImage, WGPU_COPY_STRIDE_UNDEFINED, name + ".rowsPerImage");
    return out;
}

GuestTexelCopyBufferInfo texelBuffer(State& s, const ValueHandle& value, const std::string& name) {
    const ValueHandle d = convert::requireDictionary(s.realm, value, name);
    GuestTexelCopyBufferInfo info;
    info.buffer = convert::requireObject(s, convert::requiredProperty(s, d, Atom::buffer, name + ".buffer"),
                                         InterfaceTag::Buffer, name + ".buffer");
    const WGPUTexelCopyBufferLayout l = layout(s, d, name);
    info.offset = l.offset;
    info.bytesPerRow = l.bytesPerRow;
    info.rowsPerImage = l.rowsPerImage;
    return info;
}

template <typename Stage>
wgpu::ShaderModule stageModule(State& s, Keep& keep, const ValueHandle& stage, const std::string& name,
                               Stage& native) {
    keep.constants.push_back(convert::pipelineConstants(s.realm, stage, name));
    native.constantCount = keep.constants.back().entries.size();
    native.constants = keep.constants.back().entries.data();
    WGPUStringView& entryPoint = native.entryPoint;
    keep.modules.push_back(s.session->shaderModuleHandle(convert::requireObject(
        s, convert::requiredProperty(s.realm, stage, "module", name + ".module"), InterfaceTag::ShaderModule,
        name + ".module")));
    const ValueHandle entry = convert::property(s.realm, stage, "entryPoint");
    if (present(s.realm, entry)) {
        entryPoint = keep.string(s.realm.toString(entry));
    }
    return keep.modules.back();
}

template <typename Key>
std::vector<ValueHandle> sequenceMember(State& s, const ValueHandle& d, Key member, const std::string& name) {
    const ValueHandle value = read(s, d, member);
    return present(s.realm, value) ? convert::sequence(s, value, name) : std::vector<ValueHandle>{};
}

void textureHandlers(Handlers& h) {
    h["GPUDevice.createTexture"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createTexture");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
        descriptor.size = extent(s, convert::requiredProperty(s.realm, d, "size", "size"), "size");
        descriptor.format = requiredEnum<WGPUTextureFormat>(s, d, "format", "GPUTextureFormat");
        descriptor.usage = convert::size32(s.realm, convert::requiredProperty(s.realm, d, "usage", "usage"), "usage");
        descriptor.mipLevelCount = convert::optionalSize32(s.realm, d, "mipLevelCount", 1, "mipLevelCount");
        descriptor.sampleCount = convert::optionalSize32(s.realm, d, "sampleCount", 1, "sampleCount");
        descriptor.dimension = optionalEnum(s, d, "dimension", "GPUTextureDimension", WGPUTextureDimension_2D);
        std::vector<WGPUTextureFormat> viewFormats;
        for (const ValueHandle& v : sequenceMember(s, d, Atom::viewFormats, "viewFormats")) {
            viewFormats.push_back(static_cast<WGPUTextureFormat>(
                convert::enumeration(s.realm, v, "GPUTextureFormat", "viewFormats")));
        }
        descriptor.viewFormatCount = viewFormats.size();
        descriptor.viewFormats = viewFormats.data();
        return wrapped(s, s.session->createTexture(descriptor, convert::optionalString(s, d, Atom::label, "")),
                       InterfaceTag::Texture);
    };
    h["GPUTexture.createView"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken texture = s.receiver(f, InterfaceTag::Texture, "createView");
        const std::optional<ValueHandle> d = convert::optionalDictionary(f, 0, "descriptor");
        WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
        std::string label;
        if (d) {
            descriptor.format = optionalEnum(s, *d, "format", "GPUTextureFormat", WGPUTextureFormat_Undefined);
            descriptor.dimension =
                optionalEnum(s, *d, "dimension", "GPUTextureViewDimension", WGPUTextureViewDimension_Undefined);
            descriptor.usage = convert::optionalSize32(s.realm, *d, "usage", 0, "usage");
            descriptor.aspect = optionalEnum(s, *d, Atom::aspect, "GPUTextureAspect", WGPUTextureAspect_All);
            descriptor.baseMipLevel = convert::optionalSize32(s.realm, *d, "baseMipLevel", 0, "baseMipLevel");
            descriptor.mipLevelCount =
                convert::optionalSize32(s.realm, *d, "mipLevelCount", WGPU_MIP_LEVEL_COUNT_UNDEFINED, "mipLevelCount");
            descriptor.baseArrayLayer = convert::optionalSize32(s.realm, *d, "baseArrayLayer", 0, "baseArrayLayer");
            descriptor.arrayLayerCount = convert::optionalSize32(s.realm, *d, "arrayLayerCount",
                                                                 WGPU_ARRAY_LAYER_COUNT_UNDEFINED, "arrayLayerCount");
            label = convert::optionalString(s, *d, Atom::label, "");
            // The library has no component swizzle: anything but the identity is refused, never dropped.
            const std::string swizzle = convert::optionalString(s.realm, *d, "swizzle", "rgba");
            const char* refusal = nullptr;
            if (swizzle.size() != 4) {
                refusal = "swizzle must contain exactly four components";
            } else if (swizzle.find_first_not_of("rgba01") != std::string::npos) {
                refusal = "swizzle must contain only r, g, b, a, 0, or 1";
            } else if (swizzle != "rgba") {
                refusal = "swizzle requires the texture-component-swizzle feature";
            }
            if (refusal != nullptr) {
                s.session->injectValidationError(refusal);
                return s.wrapRetired(InterfaceTag::TextureView);
            }
        }
        return wrapped(s, s.session->createTextureView(texture, descriptor, std::move(label)), InterfaceTag::TextureView);
    };
    h["GPUTexture.destroy"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (const auto token = s.retiredTolerantReceiver(f, InterfaceTag::Texture, "destroy")) {
            s.session->destroyTexture(*token);
        }
        return {};
    };
    auto info = [](std::string_view member, auto read) {
        return [member, read](State& s, const CallFrame& f) -> NativeValue {
            return read(s.session->textureInfo(s.receiver(f, InterfaceTag::Texture, member)));
        };
    };
    h["GPUTexture.width:get"] = info("width", [](const GuestTextureInfo& i) { return NativeValue(double(i.width)); });
    h["GPUTexture.height:get"] = info("height", [](const GuestTextureInfo& i) { return NativeValue(double(i.height)); });
    h["GPUTexture.depthOrArrayLayers:get"] =
        info("depthOrArrayLayers", [](const GuestTextureInfo& i) { return NativeValue(double(i.depthOrArrayLayers)); });
    h["GPUTexture.mipLevelCount:get"] =
        info("mipLevelCount", [](const GuestTextureInfo& i) { return NativeValue(double(i.mipLevelCount)); });
    h["GPUTexture.sampleCount:get"] =
        info("sampleCount", [](const GuestTextureInfo& i) { return NativeValue(double(i.sampleCount)); });
    h["GPUTexture.usage:get"] = info("usage", [](const GuestTextureInfo& i) { return NativeValue(double(i.usage)); });
    h["GPUTexture.dimension:get"] = info("dimension", [](const GuestTextureInfo& i) {
        return NativeValue(*convert::enumResult("GPUTextureDimension", i.dimension));
    });
    h["GPUTexture.format:get"] = info("format", [](const GuestTextureInfo& i) {
        return NativeValue(*convert::enumResult("GPUTextureFormat", i.format));
    });
    // A value only on devices without core features, where bindings keep one view dimension.
    h["GPUTexture.textureBindingViewDimension:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        const GuestTextureInfo i = s.session->textureInfo(s.receiver(f, InterfaceTag::Texture, "textureBindingViewDimension"));
        const auto features = s.session->deviceFeatures();
        if (std::find(features.begin(), features.end(), WGPUFeatureName_CoreFeaturesAndLimits) != features.end() ||
            i.textureBindingViewDimension == WGPUTextureViewDimension_Undefined) {
            return {};
        }
        return NativeValue(*convert::enumResult("GPUTextureViewDimension", i.textureBindingViewDimension));
    };
}

using RenderPipelineUse = std::function<NativeValue(const WGPURenderPipelineDescriptor&, std::string)>;

// Converts a GPURenderPipelineDescriptor and hands it to `use` while what it points into lives.
NativeValue withRenderPipeline(State& s, const ValueHandle& d, const RenderPipelineUse& use) {
    Keep keep;
    WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    const ValueHandle layoutValue = convert::requiredProperty(s.realm, d, "layout", "layout");
    wgpu::PipelineLayout pipelineLayout;
    if (!(s.realm.kind(layoutValue) == ValueKind::String && s.realm.string(layoutValue) == "auto")) {
        pipelineLayout = s.session->pipelineLayoutHandle(
            convert::requireObject(s, layoutValue, InterfaceTag::PipelineLayout, "layout"));
        descriptor.layout = pipelineLayout.get();
    }
    const ValueHandle vertex =
        convert::requireDictionary(s.realm, convert::requiredProperty(s.realm, d, "vertex", "vertex"), "vertex");
    descriptor.vertex.module = stageModule(s, keep, vertex, "vertex", descriptor.vertex).get();
    const std::vector<ValueHandle> bufferValues = sequenceMember(s, vertex, "buffers", "vertex.buffers");
    std::vector<WGPUVertexBufferLayout> buffers(bufferValues.size(), WGPU_VERTEX_BUFFER_LAYOUT_INIT);
    std::deque<std::vector<WGPUVertexAttribute>> attributes;
    for (std::size_t i = 0; i < bufferValues.size(); ++i) {
        if (s.realm.kind(bufferValues[i]) == ValueKind::Null) {
            continue; // a hole in the slots
        }
        const ValueHandle b = convert::requireDictionary(s.realm, bufferValues[i], "vertex.buffers");
        buffers[i].arrayStride = convert::unsignedInteger(
            s.realm, convert::requiredProperty(s.realm, b, "arrayStride", "arrayStride"), "arrayStride");
        buffers[i].stepMode = optionalEnum(s, b, "stepMode", "GPUVertexStepMode", WGPUVertexStepMode_Vertex);
        auto& list = attributes.emplace_back();
        for (const ValueHandle& a :
             convert::sequence(s, convert::requiredProperty(s.realm, b, "attributes", "attributes"),
                               "attributes")) {
            const ValueHandle ad = convert::requireDictionary(s.realm, a, "attributes");
            WGPUVertexAttribute attribute = WGPU_VERTEX_ATTRIBUTE_INIT;
            attribute.format = requiredEnum<WGPUVertexFormat>(s, ad, "format", "GPUVertexFormat");
            attribute.offset = convert::unsignedInteger(
                s.realm, convert::requiredProperty(s, ad, Atom::offset, "offset"), "offset");
            attribute.shaderLocation = convert::size32(
                s.realm, convert::requiredProperty(s.realm, ad, "shaderLocation", "shaderLocation"),
                "shaderLocation");
            list.push_back(attribute);
        }
        buffers[i].attributeCount = list.size();
        buffers[i].attributes = list.data();
    }
    descriptor.vertex.bufferCount = buffers.size();
    descriptor.vertex.buffers = buffers.data();

    const ValueHandle primitive = convert::property(s.realm, d, "primitive");
    if (present(s.realm, primitive)) {
        const ValueHandle p = convert::requireDictionary(s.realm, primitive, "primitive");
        descriptor.primitive.topology =
            optionalEnum(s, p, "topology", "GPUPrimitiveTopology", WGPUPrimitiveTopology_TriangleList);
        descriptor.primitive.stripIndexFormat =
            optionalEnum(s, p, "stripIndexFormat", "GPUIndexFormat", WGPUIndexFormat_Undefined);
        descriptor.primitive.frontFace = optionalEnum(s, p, "frontFace", "GPUFrontFace", WGPUFrontFace_CCW);
        descriptor.primitive.cullMode = optionalEnum(s, p, "cullMode", "GPUCullMode", WGPUCullMode_None);
        descriptor.primitive.unclippedDepth = convert::optionalBoolean(s.realm, p, "unclippedDepth", false);
    }
    const ValueHandle multisample = convert::property(s.realm, d, "multisample");
    if (present(s.realm, multisample)) {
        const ValueHandle m = convert::requireDictionary(s.realm, multisample, "multisample");
        descriptor.multisample.count = convert::optionalSize32(s.realm, m, "count", 1, "multisample.count");
        descriptor.multisample.mask = convert::optionalSize32(s.realm, m, "mask", 0xFFFFFFFFu, "multisample.mask");
        descriptor.multisample.alphaToCoverageEnabled =
            convert::optionalBoolean(s.realm, m, "alphaToCoverageEnabled", false);
    }
    WGPUDepthStencilState depthStencil = WGPU_DEPTH_STENCIL_STATE_INIT;
    const ValueHandle depth = convert::property(s.realm, d, "depthStencil");
    if (present(s.realm, depth)) {
        const ValueHandle ds = convert::requireDictionary(s.realm, depth, "depthStencil");
        depthStencil.format = requiredEnum<WGPUTextureFormat>(s, ds, "format", "GPUTextureFormat");
        const ValueHandle write = convert::property(s.realm, ds, "depthWriteEnabled");
        depthStencil.depthWriteEnabled = !present(s.realm, write) ? WGPUOptionalBool_Undefined
                                         : s.realm.toBoolean(write) ? WGPUOptionalBool_True
                                                                    : WGPUOptionalBool_False;
        depthStencil.depthCompare =
            optionalEnum(s, ds, "depthCompare", "GPUCompareFunction", WGPUCompareFunction_Undefined);
        descriptor.depthStencil = &depthStencil;
    }
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    std::vector<WGPUColorTargetState> targets;
    std::deque<WGPUBlendState> blends;
    const ValueHandle fragmentValue = convert::property(s.realm, d, "fragment");
    if (present(s.realm, fragmentValue)) {
        const ValueHandle fd = convert::requireDictionary(s.realm, fragmentValue, "fragment");
        fragment.module = stageModule(s, keep, fd, "fragment", fragment).get();
        for (const ValueHandle& t :
             convert::sequence(s, convert::requiredProperty(s.realm, fd, "targets", "fragment.targets"),
                               "fragment.targets")) {
            WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
            if (s.realm.kind(t) == ValueKind::Null) {
                targets.push_back(target);
                continue;
            }
            const ValueHandle td = convert::requireDictionary(s.realm, t, "fragment.targets");
            target.format = requiredEnum<WGPUTextureFormat>(s, td, "format", "GPUTextureFormat");
            target.writeMask = convert::optionalSize32(s.realm, td, "writeMask", 0xF, "writeMask");
            const ValueHandle blend = convert::property(s.realm, td, "blend");
            if (present(s.realm, blend)) {
                const ValueHandle bd = convert::requireDictionary(s.realm, blend, "blend");
                WGPUBlendState& state = blends.emplace_back();
                auto component = [&](const char* member, WGPUBlendComponent& out) {
                    const ValueHandle c = convert::requireDictionary(
                        s.realm, convert::requiredProperty(s.realm, bd, member, member), member);
                    out.operation = optionalEnum(s, c, "operation", "GPUBlendOperation", WGPUBlendOperation_Add);
                    out.srcFactor = optionalEnum(s, c, "srcFactor", "GPUBlendFactor", WGPUBlendFactor_One);
                    out.dstFactor = optionalEnum(s, c, "dstFactor", "GPUBlendFactor", WGPUBlendFactor_Zero);
                };
                component("color", state.color);
                component("alpha", state.alpha);
                target.blend = &state;
            }
            targets.push_back(target);
        }
        fragment.targetCount = targets.size();
        fragment.targets = targets.data();
        descriptor.fragment = &fragment;
    }
    return use(descriptor, convert::optionalString(s, d, Atom::label, ""));
}

void pipelineHandlers(Handlers& h) {
    h["GPUDevice.createRenderPipeline"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createRenderPipeline");
        return withRenderPipeline(s, convert::requireDictionary(f, 0, "descriptor"),
                                  [&s](const WGPURenderPipelineDescriptor& descriptor, std::string label) {
                                      return wrapped(s, s.session->createRenderPipeline(descriptor, std::move(label)),
                                                     InterfaceTag::RenderPipeline);
                                  });
    };
    h["GPUDevice.createRenderPipelineAsync"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createRenderPipelineAsync");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        js_runtime::Promise promise = s.realm.createPromise();
        (void)withRenderPipeline(s, d, [&](const WGPURenderPipelineDescriptor& descriptor, std::string label) {
            s.session->createRenderPipelineAsync(
                descriptor, std::move(label), convert::pipelineCompletion<RenderPipelineAsyncResult>(s, promise.resolver));
            return NativeValue();
        });
        return promise.value;
    };
    h["GPURenderPipeline.getBindGroupLayout"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pipeline = s.receiver(f, InterfaceTag::RenderPipeline, "getBindGroupLayout");
        if (f.size() < 1) {
            convert::fail("index", " is required");
        }
        return wrapped(s,
                       s.session->renderPipelineGetBindGroupLayout(
                           pipeline, convert::size32(s.realm, convert::argument(f, 0), "index")),
                       InterfaceTag::BindGroupLayout);
    };
}

void renderPassHandlers(Handlers& h) {
    h["GPUCommandEncoder.beginRenderPass"] = [](State& s, const CallFrame& f) -> NativeValue {
        using js_runtime::ScopedValue;
        using js_runtime::ValueView;
        auto [encoder, retired] = s.nativeReceiver(f, InterfaceTag::CommandEncoder, "beginRenderPass");
        if (f.size() < 1) {
            convert::fail("descriptor", " is required");
        }
        const ValueView d = f.argument(0);
        convert::requireDictionary(d, "descriptor");
        if (retired) {
            s.session->injectValidationError("WebGPU object is no longer usable");
            return s.wrapRetired(InterfaceTag::RenderPassEncoder);
        }
        // Names for error texts, made once rather than at every pass.
        static const std::string kColorAttachments = "colorAttachments", kColorView = "colorAttachments.view",
                                 kResolveTarget = "colorAttachments.resolveTarget",
                                 kDepthSlice = "colorAttachments.depthSlice", kClearValue = "clearValue",
                                 kDepthStencil = "depthStencilAttachment", kDepthView = "depthStencilAttachment.view",
                                 kDepthClearValue = "depthClearValue", kStencilClearValue = "stencilClearValue",
                                 kOcclusion = "occlusionQuerySet";
        Keep keep;
        std::vector<WGPURenderPassColorAttachment> colors;
        const ScopedValue list = convert::requiredProperty(s, d, Atom::colorAttachments, kColorAttachments);
        for (const ScopedValue& item : convert::sequence(s, list.view(), kColorAttachments)) {
            const ValueView a = item.view();
            WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
            if (a.kind() == ValueKind::Null) {
                colors.push_back(attachment);
                continue;
            }
            convert::requireDictionary(a, kColorAttachments);
            const NativeObjectToken view = convert::requireObject(
                s, convert::requiredProperty(s, a, Atom::view, kColorView).view(), InterfaceTag::TextureView, kColorView);
            s.session->commandEncoderUseTexture(encoder, view);
            keep.views.push_back(s.session->textureViewHandle(view));
            attachment.view = keep.views.back().get();
            const ScopedValue resolve = convert::property(s, a, Atom::resolveTarget);
            if (resolve.view().kind() != ValueKind::Undefined) {
                const NativeObjectToken target =
                    convert::requireObject(s, resolve.view(), InterfaceTag::TextureView, kResolveTarget);
                s.session->commandEncoderUseTexture(encoder, target);
                keep.views.push_back(s.session->textureViewHandle(target));
                attachment.resolveTarget = keep.views.back().get();
            }
            const ScopedValue slice = convert::property(s, a, Atom::depthSlice);
            if (slice.view().kind() != ValueKind::Undefined) {
                attachment.depthSlice = convert::size32(slice.view(), kDepthSlice);
            }
            const ScopedValue clear = convert::property(s, a, Atom::clearValue);
            if (clear.view().kind() != ValueKind::Undefined) {
                attachment.clearValue = color(s, clear.view(), kClearValue);
            }
            attachment.loadOp = requiredEnum<WGPULoadOp>(s, a, Atom::loadOp, "GPULoadOp");
            attachment.storeOp = requiredEnum<WGPUStoreOp>(s, a, Atom::storeOp, "GPUStoreOp");
            colors.push_back(attachment);
        }
        WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        descriptor.colorAttachmentCount = colors.size();
        descriptor.colorAttachments = colors.data();
        WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
        const ScopedValue depthValue = convert::property(s, d, Atom::depthStencilAttachment);
        if (depthValue.view().kind() != ValueKind::Undefined) {
            const ValueView a = depthValue.view();
            convert::requireDictionary(a, kDepthStencil);
            const NativeObjectToken view = convert::requireObject(
                s, convert::requiredProperty(s, a, Atom::view, kDepthView).view(), InterfaceTag::TextureView, kDepthView);
            s.session->commandEncoderUseTexture(encoder, view);
            keep.views.push_back(s.session->textureViewHandle(view));
            depth.view = keep.views.back().get();
            depth.depthLoadOp = optionalEnum(s, a, Atom::depthLoadOp, "GPULoadOp", WGPULoadOp_Undefined);
            depth.depthStoreOp = optionalEnum(s, a, Atom::depthStoreOp, "GPUStoreOp", WGPUStoreOp_Undefined);
            const ScopedValue clear = convert::property(s, a, Atom::depthClearValue);
            if (clear.view().kind() != ValueKind::Undefined) {
                depth.depthClearValue = static_cast<float>(convert::number(clear.view(), kDepthClearValue));
            }
            depth.depthReadOnly = convert::optionalBoolean(s, a, Atom::depthReadOnly, false);
            depth.stencilLoadOp = optionalEnum(s, a, Atom::stencilLoadOp, "GPULoadOp", WGPULoadOp_Undefined);
            depth.stencilStoreOp = optionalEnum(s, a, Atom::stencilStoreOp, "GPUStoreOp", WGPUStoreOp_Undefined);
            depth.stencilClearValue = convert::optionalSize32(s, a, Atom::stencilClearValue, 0, kStencilClearValue);
            depth.stencilReadOnly = convert::optionalBoolean(s, a, Atom::stencilReadOnly, false);
            descriptor.depthStencilAttachment = &depth;
        }
        const ScopedValue occlusion = convert::property(s, d, Atom::occlusionQuerySet);
        wgpu::QuerySet occlusionSet;
        if (occlusion.view().kind() != ValueKind::Undefined) {
            occlusionSet = s.session->querySetHandle(
                convert::requireObject(s, occlusion.view(), InterfaceTag::QuerySet, kOcclusion));
            descriptor.occlusionQuerySet = occlusionSet.get();
        }
        return wrapped(s, s.session->beginRenderPass(encoder, descriptor, convert::optionalString(s, d, Atom::label, "")),
                       InterfaceTag::RenderPassEncoder);
    };
    h["GPUCommandEncoder.copyTextureToBuffer"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken encoder = s.receiver(f, InterfaceTag::CommandEncoder, "copyTextureToBuffer");
        if (f.size() < 3) {
            convert::fail(f.size() < 1 ? "source" : f.size() < 2 ? "destination" : "copySize", " is required");
        }
        const GuestTexelCopyTextureInfo source = texelTexture(s, convert::argument(f, 0), "source");
        const GuestTexelCopyBufferInfo destination = texelBuffer(s, convert::argument(f, 1), "destination");
        s.session->commandEncoderCopyTextureToBuffer(encoder, source, destination,
                                                     extent(s, convert::argument(f, 2), "copySize"));
        return {};
    };
    h["GPUQueue.writeTexture"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken queue = s.receiver(f, InterfaceTag::Queue, "writeTexture");
        if (f.size() < 4) {
            convert::fail(f.size() < 1 ? "destination" : f.size() < 2 ? "data" : f.size() < 3 ? "dataLayout" : "size",
                          " is required");
        }
        const GuestTexelCopyTextureInfo destination = texelTexture(s, convert::argument(f, 0), "destination");
        const js_runtime::ValueView data = f.argument(1);
        if (data.kind() != ValueKind::Object && data.kind() != ValueKind::ArrayBuffer) {
            convert::fail("data", " must be an ArrayBuffer or ArrayBufferView");
        }
        const WGPUTexelCopyBufferLayout dataLayout =
            layout(s, convert::requireDictionary(s.realm, convert::argument(f, 2), "dataLayout"), "dataLayout");
        const WGPUExtent3D size = extent(s, convert::argument(f, 3), "size");
        const js_runtime::BorrowedBytes bytes = data.borrowBytes();
        s.session->writeTexture(queue, destination.texture, destination.mipLevel, destination.origin, destination.aspect,
                                {reinterpret_cast<const std::byte*>(bytes.data), bytes.byteLength}, dataLayout, size);
        static const generated::OperationId writeTexture = listedOperation("GPUQueue.writeTexture");
        s.addBytes(writeTexture, bytes.byteLength);
        return {};
    };
    // The commands render passes and render bundle encoders share.
    struct Encoder {
        const char* interface;
        InterfaceTag tag;
        void (GuestGpuSession::*setPipeline)(NativeObjectToken, NativeObjectToken);
        void (GuestGpuSession::*setBindGroup)(NativeObjectToken, std::uint32_t, std::optional<NativeObjectToken>,
                                              std::span<const std::uint32_t>);
        void (GuestGpuSession::*setVertexBuffer)(NativeObjectToken, std::uint32_t, std::optional<NativeObjectToken>,
                                                 std::uint64_t, std::uint64_t);
        void (GuestGpuSession::*setIndexBuffer)(NativeObjectToken, NativeObjectToken, WGPUIndexFormat, std::uint64_t,
                                                std::uint64_t);
        void (GuestGpuSession::*draw)(NativeObjectToken, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
        void (GuestGpuSession::*drawIndexed)(NativeObjectToken, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t,
                                             std::uint32_t);
    };
    const Encoder encoders[] = {
        {"GPURenderPassEncoder", InterfaceTag::RenderPassEncoder, &GuestGpuSession::renderPassSetPipeline,
         &GuestGpuSession::renderPassSetBindGroup, &GuestGpuSession::renderPassSetVertexBuffer,
         &GuestGpuSession::renderPassSetIndexBuffer, &GuestGpuSession::renderPassDraw,
         &GuestGpuSession::renderPassDrawIndexed},
        {"GPURenderBundleEncoder", InterfaceTag::RenderBundleEncoder, &GuestGpuSession::renderBundleSetPipeline,
         &GuestGpuSession::renderBundleSetBindGroup, &GuestGpuSession::renderBundleSetVertexBuffer,
         &GuestGpuSession::renderBundleSetIndexBuffer, &GuestGpuSession::renderBundleDraw,
         &GuestGpuSession::renderBundleDrawIndexed},
    };
    for (const Encoder& e : encoders) {
        const std::string name = e.interface;
        h[name + ".setPipeline"] = [e](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, e.tag, "setPipeline");
            ((*s.session).*e.setPipeline)(pass,
                                          convert::requiredObjectArgument(s, f, InterfaceTag::RenderPipeline, "pipeline"));
            return {};
        };
        h[name + ".setBindGroup"] = [e](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, e.tag, "setBindGroup");
            const convert::BindGroupArguments a = convert::bindGroupArguments(s, f);
            ((*s.session).*e.setBindGroup)(pass, a.index, a.group, a.offsets);
            return {};
        };
        h[name + ".setVertexBuffer"] = [e](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, e.tag, "setVertexBuffer");
            if (f.size() < 2) {
                convert::fail(f.size() < 1 ? "slot" : "buffer", " is required");
            }
            const std::uint32_t slot = convert::size32(f.argument(0), "slot");
            std::optional<NativeObjectToken> buffer;
            if (f.argument(1).kind() != ValueKind::Null) {
                buffer = convert::requireObject(s, f.argument(1), InterfaceTag::Buffer, "buffer");
            }
            const std::uint64_t offset = convert::optionalUnsigned(f, 2, 0, "offset");
            const std::uint64_t size = convert::optionalUnsigned(f, 3, WGPU_WHOLE_SIZE, "size");
            ((*s.session).*e.setVertexBuffer)(pass, slot, buffer, offset, size);
            return {};
        };
        h[name + ".setIndexBuffer"] = [e](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, e.tag, "setIndexBuffer");
            if (f.size() < 2) {
                convert::fail(f.size() < 1 ? "buffer" : "indexFormat", " is required");
            }
            const NativeObjectToken buffer = convert::requireObject(s, f.argument(0), InterfaceTag::Buffer, "buffer");
            const auto format =
                static_cast<WGPUIndexFormat>(convert::enumeration(f.argument(1), "GPUIndexFormat", "indexFormat"));
            const std::uint64_t offset = convert::optionalUnsigned(f, 2, 0, "offset");
            const std::uint64_t size = convert::optionalUnsigned(f, 3, WGPU_WHOLE_SIZE, "size");
            ((*s.session).*e.setIndexBuffer)(pass, buffer, format, offset, size);
            return {};
        };
        h[name + ".draw"] = [e](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, e.tag, "draw");
            if (f.size() < 1) {
                convert::fail("vertexCount", " is required");
            }
            const std::uint32_t count = convert::size32(f.argument(0), "vertexCount");
            const std::uint32_t instances = convert::optionalSize32(f, 1, 1, "instanceCount");
            const std::uint32_t first = convert::optionalSize32(f, 2, 0, "firstVertex");
            ((*s.session).*e.draw)(pass, count, instances, first, convert::optionalSize32(f, 3, 0, "firstInstance"));
            return {};
        };
        h[name + ".drawIndexed"] = [e](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, e.tag, "drawIndexed");
            if (f.size() < 1) {
                convert::fail("indexCount", " is required");
            }
            const std::uint32_t count = convert::size32(f.argument(0), "indexCount");
            const std::uint32_t instances = convert::optionalSize32(f, 1, 1, "instanceCount");
            const std::uint32_t first = convert::optionalSize32(f, 2, 0, "firstIndex");
            std::int32_t baseVertex = 0;
            if (f.size() > 3 && f.argument(3).kind() != ValueKind::Undefined) {
                const double v = convert::number(f.argument(3), "baseVertex");
                if (v < -2147483648.0 || v > 2147483647.0) {
                    convert::fail("baseVertex", " is outside the signed integer range");
                }
                baseVertex = static_cast<std::int32_t>(v);
            }
            ((*s.session).*e.drawIndexed)(pass, count, instances, first, baseVertex,
                                          convert::optionalSize32(f, 4, 0, "firstInstance"));
            return {};
        };
    }
    h["GPUDevice.createRenderBundleEncoder"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createRenderBundleEncoder");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        std::vector<WGPUTextureFormat> formats;
        for (const ValueHandle& v :
             convert::sequence(s, convert::requiredProperty(s.realm, d, "colorFormats", "colorFormats"),
                               "colorFormats")) {
            formats.push_back(s.realm.kind(v) == ValueKind::Null
                                  ? WGPUTextureFormat_Undefined
                                  : static_cast<WGPUTextureFormat>(
                                        convert::enumeration(s.realm, v, "GPUTextureFormat", "colorFormats")));
        }
        WGPURenderBundleEncoderDescriptor descriptor = WGPU_RENDER_BUNDLE_ENCODER_DESCRIPTOR_INIT;
        descriptor.colorFormatCount = formats.size();
        descriptor.colorFormats = formats.data();
        descriptor.depthStencilFormat =
            optionalEnum(s, d, "depthStencilFormat", "GPUTextureFormat", WGPUTextureFormat_Undefined);
        descriptor.sampleCount = convert::optionalSize32(s.realm, d, "sampleCount", 1, "sampleCount");
        descriptor.depthReadOnly = convert::optionalBoolean(s, d, Atom::depthReadOnly, false);
        descriptor.stencilReadOnly = convert::optionalBoolean(s, d, Atom::stencilReadOnly, false);
        return wrapped(s, s.session->createRenderBundleEncoder(descriptor, convert::optionalString(s, d, Atom::label, "")),
                       InterfaceTag::RenderBundleEncoder);
    };
    h["GPURenderBundleEncoder.finish"] = [](State& s, const CallFrame& f) -> NativeValue {
        auto [encoder, retired] = s.nativeReceiver(f, InterfaceTag::RenderBundleEncoder, "finish");
        const std::optional<ValueHandle> d = convert::optionalDictionary(f, 0, "descriptor");
        if (retired) {
            s.session->injectValidationError("WebGPU object is no longer usable");
            return s.wrapRetired(InterfaceTag::RenderBundle);
        }
        const NativeObjectToken bundle = s.session->finishRenderBundle(
            encoder, WGPU_RENDER_BUNDLE_DESCRIPTOR_INIT, d ? convert::optionalString(s, *d, Atom::label, "") : "");
        s.retireWrapper(f.thisValue().root());
        return wrapped(s, bundle, InterfaceTag::RenderBundle);
    };
    h["GPURenderPassEncoder.executeBundles"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "executeBundles");
        if (f.size() < 1) {
            convert::fail("bundles", " is required");
        }
        std::vector<WGPURenderBundle> bundles;
        for (const ValueHandle& v : convert::sequence(s, convert::argument(f, 0), "bundles")) {
            WGPURenderBundle native = nullptr;
            if (!s.session->renderBundleForExecute(
                    convert::requireObject(s, v, InterfaceTag::RenderBundle, "bundles"), native)) {
                throw State::ValidationAbort{};
            }
            bundles.push_back(native);
        }
        s.session->renderPassExecuteBundles(pass, bundles);
        return {};
    };
    h["GPURenderPassEncoder.setViewport"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "setViewport");
        const char* names[] = {"x", "y", "width", "height", "minDepth", "maxDepth"};
        float v[6];
        for (int i = 0; i < 6; ++i) {
            if (static_cast<std::size_t>(i) >= f.size()) {
                convert::fail(names[i], " is required");
            }
            v[i] = static_cast<float>(convert::number(s.realm, convert::argument(f, i), names[i]));
        }
        s.session->renderPassSetViewport(pass, v[0], v[1], v[2], v[3], v[4], v[5]);
        return {};
    };
    h["GPURenderPassEncoder.setScissorRect"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "setScissorRect");
        const char* names[] = {"x", "y", "width", "height"};
        std::uint32_t v[4];
        for (int i = 0; i < 4; ++i) {
            if (static_cast<std::size_t>(i) >= f.size()) {
                convert::fail(names[i], " is required");
            }
            v[i] = convert::size32(s.realm, convert::argument(f, i), names[i]);
        }
        s.session->renderPassSetScissorRect(pass, v[0], v[1], v[2], v[3]);
        return {};
    };
    h["GPURenderPassEncoder.end"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "end");
        s.session->endRenderPass(pass);
        s.retireWrapper(f.thisValue().root());
        return {};
    };
}

void layoutHandlers(Handlers& h) {
    h["GPUDevice.createSampler"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createSampler");
        const std::optional<ValueHandle> d = convert::optionalDictionary(f, 0, "descriptor");
        WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
        std::string label;
        if (d) {
            descriptor.addressModeU = optionalEnum(s, *d, "addressModeU", "GPUAddressMode", WGPUAddressMode_ClampToEdge);
            descriptor.addressModeV = optionalEnum(s, *d, "addressModeV", "GPUAddressMode", WGPUAddressMode_ClampToEdge);
            descriptor.addressModeW = optionalEnum(s, *d, "addressModeW", "GPUAddressMode", WGPUAddressMode_ClampToEdge);
            descriptor.magFilter = optionalEnum(s, *d, "magFilter", "GPUFilterMode", WGPUFilterMode_Nearest);
            descriptor.minFilter = optionalEnum(s, *d, "minFilter", "GPUFilterMode", WGPUFilterMode_Nearest);
            descriptor.mipmapFilter =
                optionalEnum(s, *d, "mipmapFilter", "GPUMipmapFilterMode", WGPUMipmapFilterMode_Nearest);
            const ValueHandle lodMin = convert::property(s.realm, *d, "lodMinClamp");
            if (present(s.realm, lodMin)) {
                descriptor.lodMinClamp = static_cast<float>(convert::number(s.realm, lodMin, "lodMinClamp"));
            }
            const ValueHandle lodMax = convert::property(s.realm, *d, "lodMaxClamp");
            if (present(s.realm, lodMax)) {
                descriptor.lodMaxClamp = static_cast<float>(convert::number(s.realm, lodMax, "lodMaxClamp"));
            }
            descriptor.compare = optionalEnum(s, *d, "compare", "GPUCompareFunction", WGPUCompareFunction_Undefined);
            const ValueHandle anisotropy = convert::property(s.realm, *d, "maxAnisotropy");
            if (present(s.realm, anisotropy)) {
                const std::uint64_t v = convert::unsignedInteger(s.realm, anisotropy, "maxAnisotropy");
                if (v > 65535) {
                    convert::fail("maxAnisotropy", " is outside the unsigned integer range");
                }
                descriptor.maxAnisotropy = static_cast<std::uint16_t>(v);
            }
            label = convert::optionalString(s, *d, Atom::label, "");
        }
        return wrapped(s, s.session->createSampler(descriptor, std::move(label)), InterfaceTag::Sampler);
    };
    h["GPUDevice.createBindGroupLayout"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createBindGroupLayout");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        const std::vector<ValueHandle> values =
            convert::sequence(s, convert::requiredProperty(s.realm, d, "entries", "entries"), "entries");
        std::vector<WGPUBindGroupLayoutEntry> entries(values.size(), WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const ValueHandle e = convert::requireDictionary(s.realm, values[i], "entries");
            WGPUBindGroupLayoutEntry& entry = entries[i];
            entry.binding = convert::size32(s.realm, convert::requiredProperty(s.realm, e, "binding", "binding"), "binding");
            entry.visibility =
                convert::size32(s.realm, convert::requiredProperty(s.realm, e, "visibility", "visibility"), "visibility");
            // A present member takes the dictionary's defaults (as a browser fills them: this Dawn refuses
            // "undefined" kinds); an absent one binds nothing.
            const ValueHandle buffer = convert::property(s, e, Atom::buffer);
            if (present(s.realm, buffer)) {
                const ValueHandle b = convert::requireDictionary(s.realm, buffer, "buffer");
                entry.buffer.type = optionalEnum(s, b, "type", "GPUBufferBindingType", WGPUBufferBindingType_Uniform);
                entry.buffer.hasDynamicOffset = convert::optionalBoolean(s.realm, b, "hasDynamicOffset", false);
                const ValueHandle size = convert::property(s.realm, b, "minBindingSize");
                if (present(s.realm, size)) {
                    entry.buffer.minBindingSize = convert::unsignedInteger(s.realm, size, "minBindingSize");
                }
            }
            const ValueHandle sampler = convert::property(s.realm, e, "sampler");
            if (present(s.realm, sampler)) {
                entry.sampler.type = optionalEnum(s, convert::requireDictionary(s.realm, sampler, "sampler"), "type",
                                                  "GPUSamplerBindingType", WGPUSamplerBindingType_Filtering);
            }
            const ValueHandle texture = convert::property(s, e, Atom::texture);
            if (present(s.realm, texture)) {
                const ValueHandle t = convert::requireDictionary(s.realm, texture, "texture");
                entry.texture.sampleType =
                    optionalEnum(s, t, "sampleType", "GPUTextureSampleType", WGPUTextureSampleType_Float);
                entry.texture.viewDimension = optionalEnum(s, t, "viewDimension", "GPUTextureViewDimension",
                                                           WGPUTextureViewDimension_2D);
                entry.texture.multisampled = convert::optionalBoolean(s.realm, t, "multisampled", false);
            }
            const ValueHandle storage = convert::property(s.realm, e, "storageTexture");
            if (present(s.realm, storage)) {
                const ValueHandle t = convert::requireDictionary(s.realm, storage, "storageTexture");
                entry.storageTexture.access = optionalEnum(s, t, "access", "GPUStorageTextureAccess",
                                                           WGPUStorageTextureAccess_WriteOnly);
                entry.storageTexture.format = requiredEnum<WGPUTextureFormat>(s, t, "format", "GPUTextureFormat");
                entry.storageTexture.viewDimension = optionalEnum(s, t, "viewDimension", "GPUTextureViewDimension",
                                                                  WGPUTextureViewDimension_2D);
            }
        }
        WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        return wrapped(s, s.session->createBindGroupLayout(descriptor, convert::optionalString(s, d, Atom::label, "")),
                       InterfaceTag::BindGroupLayout);
    };
    h["GPUDevice.createPipelineLayout"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createPipelineLayout");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        std::vector<wgpu::BindGroupLayout> layouts;
        std::vector<WGPUBindGroupLayout> native;
        for (const ValueHandle& v : convert::sequence(
                 s, convert::requiredProperty(s.realm, d, "bindGroupLayouts", "bindGroupLayouts"), "bindGroupLayouts")) {
            if (s.realm.kind(v) == ValueKind::Null || s.realm.kind(v) == ValueKind::Undefined) {
                native.push_back(nullptr);
                continue;
            }
            layouts.push_back(s.session->bindGroupLayoutHandle(
                convert::requireObject(s, v, InterfaceTag::BindGroupLayout, "bindGroupLayouts")));
            native.push_back(layouts.back().get());
        }
        WGPUPipelineLayoutDescriptor descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
        descriptor.bindGroupLayoutCount = native.size();
        descriptor.bindGroupLayouts = native.data();
        const ValueHandle immediateSize = convert::property(s.realm, d, "immediateSize");
        if (s.realm.kind(immediateSize) != ValueKind::Undefined) {
            descriptor.immediateSize = convert::size32(s.realm, immediateSize, "immediateSize");
        }
        return wrapped(s, s.session->createPipelineLayout(descriptor, convert::optionalString(s, d, Atom::label, "")),
                       InterfaceTag::PipelineLayout);
    };
    h["GPUCommandEncoder.copyBufferToTexture"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken encoder = s.receiver(f, InterfaceTag::CommandEncoder, "copyBufferToTexture");
        if (f.size() < 3) {
            convert::fail(f.size() < 1 ? "source" : f.size() < 2 ? "destination" : "copySize", " is required");
        }
        const GuestTexelCopyBufferInfo source = texelBuffer(s, convert::argument(f, 0), "source");
        const GuestTexelCopyTextureInfo destination = texelTexture(s, convert::argument(f, 1), "destination");
        s.session->commandEncoderCopyBufferToTexture(encoder, source, destination,
                                                     extent(s, convert::argument(f, 2), "copySize"));
        return {};
    };
    h["GPUCommandEncoder.copyTextureToTexture"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken encoder = s.receiver(f, InterfaceTag::CommandEncoder, "copyTextureToTexture");
        if (f.size() < 3) {
            convert::fail(f.size() < 1 ? "source" : f.size() < 2 ? "destination" : "copySize", " is required");
        }
        const GuestTexelCopyTextureInfo source = texelTexture(s, convert::argument(f, 0), "source");
        const GuestTexelCopyTextureInfo destination = texelTexture(s, convert::argument(f, 1), "destination");
        s.session->commandEncoderCopyTextureToTexture(encoder, source, destination,
                                                      extent(s, convert::argument(f, 2), "copySize"));
        return {};
    };
}

// Debug groups, markers and the remaining pass commands of encoders and passes.
void commandHandlers(Handlers& h) {
    struct Debug {
        const char* interface;
        InterfaceTag tag;
        void (GuestGpuSession::*push)(NativeObjectToken, std::string_view);
        void (GuestGpuSession::*pop)(NativeObjectToken);
        void (GuestGpuSession::*marker)(NativeObjectToken, std::string_view);
    };
    const Debug debug[] = {
        {"GPUCommandEncoder", InterfaceTag::CommandEncoder, &GuestGpuSession::commandEncoderPushDebugGroup,
         &GuestGpuSession::commandEncoderPopDebugGroup, &GuestGpuSession::commandEncoderInsertDebugMarker},
        {"GPUComputePassEncoder", InterfaceTag::ComputePassEncoder, &GuestGpuSession::computePassPushDebugGroup,
         &GuestGpuSession::computePassPopDebugGroup, &GuestGpuSession::computePassInsertDebugMarker},
        {"GPURenderPassEncoder", InterfaceTag::RenderPassEncoder, &GuestGpuSession::renderPassPushDebugGroup,
         &GuestGpuSession::renderPassPopDebugGroup, &GuestGpuSession::renderPassInsertDebugMarker},
        {"GPURenderBundleEncoder", InterfaceTag::RenderBundleEncoder, &GuestGpuSession::renderBundlePushDebugGroup,
         &GuestGpuSession::renderBundlePopDebugGroup, &GuestGpuSession::renderBundleInsertDebugMarker},
    };
    for (const Debug& d : debug) {
        auto labelled = [d](const char* member, const char* argument,
                            void (GuestGpuSession::*call)(NativeObjectToken, std::string_view)) {
            return [d, member, argument, call](State& s, const CallFrame& f) -> NativeValue {
                const NativeObjectToken token = s.receiver(f, d.tag, member);
                if (f.size() < 1) {
                    convert::fail(argument, " is required");
                }
                ((*s.session).*call)(token, s.realm.toString(convert::argument(f, 0)));
                return {};
            };
        };
        h[std::string(d.interface) + ".pushDebugGroup"] = labelled("pushDebugGroup", "groupLabel", d.push);
        h[std::string(d.interface) + ".insertDebugMarker"] = labelled("insertDebugMarker", "markerLabel", d.marker);
        h[std::string(d.interface) + ".popDebugGroup"] = [d](State& s, const CallFrame& f) -> NativeValue {
            ((*s.session).*d.pop)(s.receiver(f, d.tag, "popDebugGroup"));
            return {};
        };
    }
    auto indirect = [](const char* member, InterfaceTag tag,
                       void (GuestGpuSession::*call)(NativeObjectToken, NativeObjectToken, std::uint64_t)) {
        return [member, tag, call](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken pass = s.receiver(f, tag, member);
            if (f.size() < 2) {
                convert::fail(f.size() < 1 ? "indirectBuffer" : "indirectOffset", " is required");
            }
            const NativeObjectToken buffer =
                convert::requireObject(s, convert::argument(f, 0), InterfaceTag::Buffer, "indirectBuffer");
            ((*s.session).*call)(pass, buffer, convert::unsignedInteger(s.realm, convert::argument(f, 1), "indirectOffset"));
            return {};
        };
    };
    h["GPUComputePassEncoder.dispatchWorkgroupsIndirect"] = indirect(
        "dispatchWorkgroupsIndirect", InterfaceTag::ComputePassEncoder, &GuestGpuSession::computePassDispatchWorkgroupsIndirect);
    h["GPURenderPassEncoder.drawIndirect"] =
        indirect("drawIndirect", InterfaceTag::RenderPassEncoder, &GuestGpuSession::renderPassDrawIndirect);
    h["GPURenderPassEncoder.drawIndexedIndirect"] =
        indirect("drawIndexedIndirect", InterfaceTag::RenderPassEncoder, &GuestGpuSession::renderPassDrawIndexedIndirect);
    h["GPURenderBundleEncoder.drawIndirect"] =
        indirect("drawIndirect", InterfaceTag::RenderBundleEncoder, &GuestGpuSession::renderBundleDrawIndirect);
    h["GPURenderBundleEncoder.drawIndexedIndirect"] = indirect("drawIndexedIndirect", InterfaceTag::RenderBundleEncoder,
                                                              &GuestGpuSession::renderBundleDrawIndexedIndirect);
    h["GPURenderPassEncoder.setBlendConstant"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "setBlendConstant");
        if (f.size() < 1) {
            convert::fail("color", " is required");
        }
        s.session->renderPassSetBlendConstant(pass, color(s, convert::argument(f, 0), "color"));
        return {};
    };
    h["GPURenderPassEncoder.setStencilReference"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::RenderPassEncoder, "setStencilReference");
        if (f.size() < 1) {
            convert::fail("reference", " is required");
        }
        s.session->renderPassSetStencilReference(pass, convert::size32(s.realm, convert::argument(f, 0), "reference"));
        return {};
    };
}

} // namespace

void registerRenderHandlers(Handlers& handlers) {
    commandHandlers(handlers);
    layoutHandlers(handlers);
    textureHandlers(handlers);
    pipelineHandlers(handlers);
    renderPassHandlers(handlers);
}

} // namespace tovarin::webgpu

namespace tovarin::webgpu::convert {

GuestTexelCopyTextureInfo texelCopyTexture(WebGpuBinding::State& state, const ValueHandle& value,
                                           const std::string& name) {
    return texelTexture(state, value, name);
}

WGPUExtent3D extent3D(State& s, const ValueHandle& value, const std::string& name) {
    return extent(s, value, name);
}

} // namespace tovarin::webgpu::convert
