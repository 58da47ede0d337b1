// The handlers of the implemented WebGPU members: receiver check, argument conversion, then one
// session operation with object tokens.

#include "BindingState.h"
#include "Conversion.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/webgpu/WebGpuGenerated.h"

#include <webgpu/webgpu.h>

#include <cstring>
#include <functional>
#include <limits>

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

// The view owns nothing, so the string must outlive the library call that reads it. Callers keep
// the text in a named local for this reason; a view of a temporary would dangle.
WGPUStringView view(const std::string& text) { return WGPUStringView{text.data(), text.size()}; }

using convert::present;
using convert::wrapped;

// Gives an empty label both when there is no descriptor and when the descriptor has no label, so
// callers need not tell the two apart.
std::string label(js_runtime::Realm& realm, const std::optional<ValueHandle>& descriptor) {
    return descriptor ? convert::optionalString(realm, *descriptor, "label", "") : std::string();
}


// The promise of a method and a completion that settles it while the binding lives.
struct PendingPromise {
    // The value of this promise goes back to script at once, while its resolver is copied into the
    // session callback. The state is held weakly, so a request still in flight does not keep the
    // binding alive; a callback that can't lock it returns without settling.
    js_runtime::Promise promise;
    std::weak_ptr<State> weak;
};
// weak_from_this yields a usable pointer only if the state is owned by a shared_ptr; otherwise
// each completion would find the binding gone and leave its promise unsettled.
PendingPromise pending(State& state) { return {state.realm.createPromise(), state.weak_from_this()}; }

// Builds the error object through the state, which is why callbacks must lock the state before
// they can reject.
void rejectWith(State& state, const js_runtime::PromiseResolver& resolver, NativeErrorKind kind,
                std::string_view message) {
    resolver.rejectOnOwner(state.realm, NativeValue(state.error(kind, message)));
}

// -- GPU and adapter


// Fills the limits named in `limits`; every other member keeps the library's undefined marker.
void readRequiredLimits(State& s, const ValueHandle& limits, wgpu::Limits& core,
                        std::optional<wgpu::CompatibilityModeLimits>& compatibility) {
    // Walks the names script supplied and not the table, so that an unknown name is noticed. The
    // value is converted before the name is looked up, so a bad value is reported first.
    for (const std::string& name : s.realm.ownEnumerablePropertyNames(limits)) {
        const std::uint64_t value = convert::unsignedInteger(s.realm, convert::property(s.realm, limits, name), name);
        const generated::LimitEntry* entry = nullptr;
        for (const generated::LimitEntry& limit : generated::limits()) {
            if (name == limit.name) {
                entry = &limit;
            }
        }
        if (entry == nullptr) {
            throw NativeError(NativeErrorKind::OperationError, "Unknown required WebGPU limit: " + name);
        }
        // Limits are read as 64-bit values but some fields are 32 bits wide. 4294967295 still fits
        // such a field; 4294967296 is refused here, where the narrowing below would store 0.
        if (entry->size == 4 && value > 4294967294ull) {
            throw NativeError(NativeErrorKind::OperationError, name + " exceeds Dawn's GPUSize32 representation");
        }
        unsigned char* base;
        if (entry->compatibility) {
            // The compatibility struct comes into being with the first compatibility limit named,
            // so a request without one leaves the optional empty. Starting from the library's
            // initializer keeps the members not named marked as undefined.
            if (!compatibility) {
                compatibility = wgpu::CompatibilityModeLimits(WGPU_COMPATIBILITY_MODE_LIMITS_INIT);
            }
            base = reinterpret_cast<unsigned char*>(&*compatibility);
        } else {
            base = reinterpret_cast<unsigned char*>(&core);
        }
        // The table gives each field's byte offset and width, so the copy must match that width
        // exactly: eight bytes into a four-byte field would overwrite its neighbour.
        if (entry->size == 8) {
            std::memcpy(base + entry->offset, &value, 8);
        } else {
            // Narrowing first makes the copy independent of byte order; copying four bytes
            // straight from the 64-bit value would take the high half on a big-endian machine.
            const auto narrow = static_cast<std::uint32_t>(value);
            std::memcpy(base + entry->offset, &narrow, 4);
        }
    }
}

// The members of a GPUDeviceDescriptor beyond what the session fills itself.
void readDeviceDescriptor(State& s, const ValueHandle& d, rhi::DeviceRequest& request) {
    // A null defaultQueue counts as absent here, unlike requiredFeatures and requiredLimits below,
    // where only undefined is skipped and null goes on to conversion.
    const ValueHandle queue = convert::property(s.realm, d, "defaultQueue");
    const ValueKind queueKind = s.realm.kind(queue);
    if (queueKind != ValueKind::Undefined && queueKind != ValueKind::Null) {
        request.defaultQueueLabel =
            convert::optionalString(s, convert::requireDictionary(s.realm, queue, "defaultQueue"), Atom::label, "");
    }
    request.label = convert::optionalString(s, d, Atom::label, "");
    const ValueHandle features = convert::property(s.realm, d, "requiredFeatures");
    if (s.realm.kind(features) != ValueKind::Undefined) {
        const generated::EnumEntries* table = nullptr;
        for (const generated::EnumEntries& e : generated::enumerations()) {
            // The generated tables are flat: an enumeration's entry holds the first row and the
            // row count of its values, which the subspan below cuts out.
            if (std::strcmp(e.name, "GPUFeatureName") == 0) {
                table = &e;
            }
        }
        for (const ValueHandle& value : convert::sequence(s, features, "requiredFeatures")) {
            const std::string name = s.realm.toString(value);
            const generated::EnumValueEntry* row = nullptr;
            for (const generated::EnumValueEntry& candidate :
                 generated::enumValues().subspan(table->firstValue, table->valueCount)) {
                // Rows that are not projected are passed over, so such a name is reported as
                // unknown even though the table has it.
                if (candidate.projected && name == candidate.name) {
                    row = &candidate;
                }
            }
            if (row == nullptr) {
                throw NativeError(NativeErrorKind::TypeError, "Unknown GPU feature name: " + name);
            }
            const auto feature = static_cast<wgpu::FeatureName>(row->value);
            // Checked against the adapter before the device is requested, so an unsupported
            // feature throws from requestDevice itself and no promise has been made yet.
            if (!s.session->adapterCapabilities().hasFeature(feature)) {
                throw NativeError(NativeErrorKind::TypeError, "Unsupported GPU feature: " + name);
            }
            request.requiredFeatures.push_back(feature);
        }
    }
    const ValueHandle limits = convert::property(s.realm, d, "requiredLimits");
    if (s.realm.kind(limits) != ValueKind::Undefined) {
        // Starts with each limit marked undefined, so the device request can tell limits that
        // script named from those left to the library's defaults.
        wgpu::Limits core = WGPU_LIMITS_INIT;
        readRequiredLimits(s, convert::requireDictionary(s.realm, limits, "requiredLimits"), core,
                           request.compatibilityLimits);
        request.requiredLimits = core;
    }
}

// The bytes of a buffer source argument at `index`, with the element offset and count after it
// (bytes for an ArrayBuffer); the count must come to whole four-byte words.
std::span<const std::byte> bufferSourceRange(const CallFrame& f, std::size_t index, std::string_view sizeName) {
    // Resolves up to three arguments starting at index: data, element offset, element count. For a
    // Uint16Array of 10 elements and dataOffset 2, an omitted count becomes 8, giving 16 bytes
    // from byte 4; a count of 3 gives 6 bytes and is refused. The returned span points into
    // script's own memory and must be used before script can run again or release it.
    const js_runtime::ValueView data = f.argument(index);
    if (data.kind() != ValueKind::Object && data.kind() != ValueKind::ArrayBuffer) {
        convert::fail("data", " must be an ArrayBuffer or ArrayBufferView");
    }
    // A detached buffer or typed array holds no bytes: nothing is written, as in browsers.
    js_runtime::BorrowedBytes bytes;
    if (data.kind() == ValueKind::ArrayBuffer || !data.intrinsicTypedArrayName().empty()) {
        js_runtime::Realm& realm = *data.realm();
        const js_runtime::ScopedValue length = data.property(realm.intern("byteLength"));
        // On a zero length nothing is borrowed and the default BorrowedBytes is used, so its
        // default elementSize must not be zero: the division below relies on it. An offset or
        // count above 0 is then out of range.
        if (length.view().kind() == ValueKind::Number && length.view().number() == 0) {
            bytes.byteLength = 0;
        } else {
            bytes = data.borrowBytes();
        }
    } else {
        bytes = data.borrowBytes();
    }
    const std::uint64_t elements = bytes.byteLength / bytes.elementSize;
    // The unit is elements, so for an ArrayBuffer, with its one-byte elements, offset and count
    // are plain byte numbers.
    const std::uint64_t dataOffset = convert::optionalUnsigned(f, index + 1, 0, "dataOffset");
    if (dataOffset > elements) {
        throw NativeError(NativeErrorKind::OperationError, "dataOffset is out of range");
    }
    const std::string name(sizeName);
    const std::uint64_t size = convert::optionalUnsigned(f, index + 2, elements - dataOffset, name);
    // Compares with the remainder instead of adding offset and size, because the sum of two large
    // script numbers could wrap. The subtraction can't go below zero after the dataOffset check.
    if (size > elements - dataOffset) {
        throw NativeError(NativeErrorKind::OperationError, name + " is out of range");
    }
    // Can't overflow, since size is at most the element count that was itself derived from
    // byteLength.
    const std::uint64_t byteSize = size * bytes.elementSize;
    if (byteSize % 4 != 0) {
        throw NativeError(NativeErrorKind::OperationError, name + " must be a multiple of 4 bytes");
    }
    return {reinterpret_cast<const std::byte*>(bytes.data) + dataOffset * bytes.elementSize, byteSize};
}

void gpuHandlers(Handlers& h) {
    h["GPU.requestAdapter"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Gpu, "requestAdapter");
        // Options are converted before the promise and any sibling session are made, so an
        // exception from the conversion leaves the state as it was.
        const std::optional<ValueHandle> options = convert::optionalDictionary(f, 0, "options");
        const bool fallback = options && convert::optionalBoolean(s.realm, *options, "forceFallbackAdapter", false);
        PendingPromise p = pending(s);
        // Every request answers an adapter of its own: after the first, each is a new session's.
        if (s.primaryAdapterGiven) {
            s.addSiblingSession();
        }
        // Set when the request is made, not when it is answered: a second requestAdapter gets a
        // session of its own even while the first is still pending or has ended in null.
        s.primaryAdapterGiven = true;
        // The callback holds the state weakly and the resolver by value; it must not capture the
        // call frame or the State reference, which may be gone when the answer arrives.
        s.session->requestAdapter(fallback, [weak = p.weak, resolver = p.promise.resolver](js_runtime::Realm& realm,
                                                                                            NativeObjectToken token) {
            std::shared_ptr<State> self = weak.lock();
            if (!self) {
                return;
            }
            // An incomplete token means that no adapter was found, which resolves with null and
            // does not reject.
            resolver.resolveOnOwner(realm, token.complete() ? NativeValue(self->wrap(token)) : NativeValue(nullptr));
        });
        return p.promise.value;
    };
    h["GPU.getPreferredCanvasFormat"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Gpu, "getPreferredCanvasFormat");
        return NativeValue("rgba8unorm"); // as browsers on Linux answer
    };
    h["GPUAdapter.requestDevice"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Adapter, "requestDevice");
        const std::optional<ValueHandle> descriptor = convert::optionalDictionary(f, 0, "GPUDeviceDescriptor");
        // Without a descriptor the request goes out with its default members, so no features or
        // limits are asked for.
        rhi::DeviceRequest request;
        if (descriptor) {
            readDeviceDescriptor(s, *descriptor, request);
        }
        PendingPromise p = pending(s);
        s.session->requestDevice(std::move(request), [weak = p.weak, resolver = p.promise.resolver](
                                                         js_runtime::Realm& realm, GuestDeviceRequestResult result) {
            std::shared_ptr<State> self = weak.lock();
            if (!self) {
                return;
            }
            // Both conditions are needed: a zero status without a complete device token is
            // rejected too, with a stock message if the result carries none.
            if (result.status == 0 && result.device.complete()) {
                resolver.resolveOnOwner(realm, NativeValue(self->wrap(result.device)));
            } else {
                rejectWith(*self, resolver, NativeErrorKind::OperationError,
                           result.message.empty() ? "WebGPU device request failed" : result.message);
            }
        });
        return p.promise.value;
    };
}

// -- device

using ComputePipelineUse = std::function<NativeValue(const WGPUComputePipelineDescriptor&, std::string)>;

// Converts a GPUComputePipelineDescriptor and hands it to `use` while what it points into lives.
NativeValue withComputePipeline(State& s, const ValueHandle& d, const ComputePipelineUse& use) {
    // The descriptor holds raw pointers to the layout, module, entry point and constants, which
    // are locals of this function. They live until use returns, so use must be done with the
    // descriptor by then and must not store it.
    WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    const ValueHandle layout = convert::requiredProperty(s.realm, d, "layout", "layout");
    wgpu::PipelineLayout pipelineLayout;
    // For "auto" the layout pointer stays null, which asks the library to derive the layout from
    // the shader. Any other value, other strings included, must be a pipeline layout object.
    if (!(s.realm.kind(layout) == ValueKind::String && s.realm.string(layout) == "auto")) {
        pipelineLayout = s.session->pipelineLayoutHandle(
            convert::requireObject(s, layout, InterfaceTag::PipelineLayout, "layout"));
        descriptor.layout = pipelineLayout.get();
    }
    const ValueHandle compute =
        convert::requireDictionary(s.realm, convert::requiredProperty(s.realm, d, "compute", "compute"), "compute");
    const wgpu::ShaderModule module = s.session->shaderModuleHandle(convert::requireObject(
        s, convert::requiredProperty(s.realm, compute, "module", "compute.module"), InterfaceTag::ShaderModule,
        "compute.module"));
    descriptor.compute.module = module.get();
    const ValueHandle entry = convert::property(s.realm, compute, "entryPoint");
    // Declared outside the branch because the descriptor's view points into it; inside, the text
    // would be destroyed before the pipeline is made. Without an entry point the field keeps its
    // initial value and the library chooses.
    std::string entryPoint;
    if (present(s.realm, entry)) {
        entryPoint = s.realm.toString(entry);
        descriptor.compute.entryPoint = view(entryPoint);
    }
    // The named local owns the constant entries whose data pointer goes into the descriptor;
    // reading them from a temporary would leave that pointer dangling.
    const convert::PipelineConstants constants = convert::pipelineConstants(s.realm, compute, "compute");
    descriptor.compute.constantCount = constants.entries.size();
    descriptor.compute.constants = constants.entries.data();
    return use(descriptor, convert::optionalString(s, d, Atom::label, ""));
}

// The generation is part of the key, so a later buffer in the same slot can't be mistaken for the
// one mapped. The tag is not part of it, so lostMappingOf checks that separately.
std::array<std::uint64_t, 3> lostMappingKey(const NativeObjectToken& token) {
    return {token.owner, token.slot, token.generation};
}

State::LostMapping* lostMappingOf(State& s, const CallFrame& f) {
    // Leaves early in the common case of no lost mappings, so ordinary buffer calls skip the token
    // lookup.
    if (s.lostMappings.empty()) {
        return nullptr;
    }
    const std::optional<NativeObjectToken> token = f.thisValue().nativeObjectToken();
    if (!token || token->tag != static_cast<std::uint32_t>(InterfaceTag::Buffer)) {
        return nullptr;
    }
    const auto found = s.lostMappings.find(lostMappingKey(*token));
    return found == s.lostMappings.end() ? nullptr : &found->second;
}

// The unmap or destroy of a lost device's buffer mapped at creation: its ranges are detached.
bool endLostMapping(State& s, const CallFrame& f) {
    // Returns true when the call was dealt with here, and the caller must then stop, since the
    // buffer belongs to a device that has ended. False means that the normal path applies.
    State::LostMapping* lost = lostMappingOf(s, f);
    if (lost == nullptr) {
        return false;
    }
    // Detaching gives script what a real unmap would: the ArrayBuffers it still holds drop to
    // length zero.
    for (const ValueHandle& range : lost->ranges) {
        s.realm.detachArrayBuffer(range);
    }
    // The token can be dereferenced because a mapping was found through that same token. The erase
    // comes last, as it destroys the entry lost points to.
    s.lostMappings.erase(lostMappingKey(*f.thisValue().nativeObjectToken()));
    return true;
}

void deviceHandlers(Handlers& h) {
    h["GPUDevice.queue:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        // A device that has ended still hands out its queue; the full receiver check runs only for
        // the other receivers.
        if (!s.endedReceiver(f, InterfaceTag::Device)) {
            (void)s.receiver(f, InterfaceTag::Device, "queue");
        }
        return wrapped(s, s.session->queueToken(), InterfaceTag::Queue);
    };
    h["GPUDevice.destroy"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "destroy");
        s.session->destroyDevice();
        return {};
    };
    h["GPUDevice.createBuffer"] = [](State& s, const CallFrame& f) -> NativeValue {
        // An ended device does not make createBuffer fail. The descriptor is converted and checked
        // in the same way, and only then do the two cases part.
        const bool ended = s.endedReceiver(f, InterfaceTag::Device);
        if (!ended) {
            (void)s.receiver(f, InterfaceTag::Device, "createBuffer");
        }
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        GuestBufferDescriptor descriptor;
        descriptor.size = convert::unsignedInteger(s.realm, convert::requiredProperty(s.realm, d, "size", "size"), "size");
        descriptor.usage = convert::size32(s.realm, convert::requiredProperty(s.realm, d, "usage", "usage"), "usage");
        descriptor.mappedAtCreation = convert::optionalBoolean(s.realm, d, "mappedAtCreation", false);
        descriptor.label = convert::optionalString(s, d, Atom::label, "");
        // Stands before the ended branch so that script gets the same RangeError on a live and a
        // lost device. A size of 10 mapped at creation is refused, 12 is accepted, and without the
        // mapping both pass this check.
        if (descriptor.mappedAtCreation && descriptor.size % 4 != 0) {
            throw NativeError(NativeErrorKind::RangeError, "A buffer mapped at creation needs a size that is a multiple of 4");
        }
        if (ended) {
            const ValueHandle wrapper = s.wrapRetired(InterfaceTag::Buffer); // an object of a lost device
            if (descriptor.mappedAtCreation) {
                // Script expects a buffer mapped at creation to be writable even if the device has
                // been lost, so its size is noted under the wrapper's token. getMappedRange serves
                // ranges from this note until unmap or destroy removes it.
                if (const std::optional<NativeObjectToken> token = s.realm.nativeObjectToken(wrapper)) {
                    s.lostMappings[lostMappingKey(*token)] = State::LostMapping{descriptor.size, {}};
                }
            }
            return NativeValue(wrapper);
        }
        return wrapped(s, s.session->createBuffer(std::move(descriptor)), InterfaceTag::Buffer);
    };
    h["GPUDevice.createShaderModule"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createShaderModule");
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        // Kept in a local because the WGSL struct only views the text; it must live through
        // createShaderModule.
        const std::string code = s.realm.toString(convert::requiredProperty(s.realm, d, "code", "code"));
        WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
        wgsl.code = view(code);
        WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
        // The library finds the source by following this chain, so the WGSL struct must also
        // outlive the call. It is a local of the handler for that reason.
        descriptor.nextInChain = &wgsl.chain;
        return wrapped(s, s.session->createShaderModule(descriptor, convert::optionalString(s, d, Atom::label, "")),
                       InterfaceTag::ShaderModule);
    };
    h["GPUDevice.createComputePipeline"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createComputePipeline");
        return withComputePipeline(s, convert::requireDictionary(f, 0, "descriptor"),
                                   [&s](const WGPUComputePipelineDescriptor& descriptor, std::string label) {
                                       return wrapped(s, s.session->createComputePipeline(descriptor, std::move(label)),
                                                      InterfaceTag::ComputePipeline);
                                   });
    };
    h["GPUDevice.createComputePipelineAsync"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createComputePipelineAsync");
        // The argument check comes before the promise is created, so a missing descriptor throws
        // out of the handler.
        const ValueHandle d = convert::requireDictionary(f, 0, "descriptor");
        js_runtime::Promise promise = s.realm.createPromise();
        (void)withComputePipeline(s, d, [&](const WGPUComputePipelineDescriptor& descriptor, std::string label) {
            // Runs before withComputePipeline returns, which makes the captures by reference
            // valid. The answer comes later and reaches script through the copied-in resolver, so
            // the empty value returned here is ignored.
            s.session->createComputePipelineAsync(descriptor, std::move(label),
                                                  convert::pipelineCompletion<ComputePipelineAsyncResult>(s, promise.resolver));
            return NativeValue();
        });
        return promise.value;
    };
    // Engines make many groups a frame: the descriptor is read through views, nothing rooted, and
    // the entries of a small group stay on the stack.
    h["GPUDevice.createBindGroup"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createBindGroup");
        if (f.size() < 1) {
            convert::fail("descriptor", " is required");
        }
        // The views own nothing, so they are valid only during this call; nothing here may be kept
        // for later use.
        const js_runtime::ValueView d = f.argument(0);
        convert::requireDictionary(d, "descriptor");
        const wgpu::BindGroupLayout layout = s.session->bindGroupLayoutHandle(convert::requireObject(
            s, convert::requiredProperty(s, d, Atom::layout, "layout").view(), InterfaceTag::BindGroupLayout,
            "layout"));
        const std::vector<js_runtime::ScopedValue> entries =
            convert::sequence(s, convert::requiredProperty(s, d, Atom::entries, "entries").view(), "entries");
        constexpr std::size_t kInline = 8;
        std::array<WGPUBindGroupEntry, kInline> inlineNative;
        std::array<NativeObjectToken, kInline> inlineTokens{};
        std::vector<WGPUBindGroupEntry> moreNative;
        std::vector<NativeObjectToken> moreTokens;
        // The handles are held until the group is made.
        struct Held {
            wgpu::Buffer buffer;
            wgpu::Sampler sampler;
            wgpu::TextureView view;
        };
        std::array<Held, kInline> inlineHeld;
        std::vector<Held> moreHeld;
        // Eight entries still fit the stack arrays; a ninth moves all of them, not just the
        // surplus, into the vectors.
        const bool small = entries.size() <= kInline;
        if (!small) {
            // The vectors get their final size before spans are taken over them. Growing them
            // later would move the storage and leave the spans pointing at freed memory.
            moreNative.resize(entries.size());
            moreTokens.resize(entries.size());
            moreHeld.resize(entries.size());
        }
        const std::span<Held> held = small ? std::span(inlineHeld.data(), entries.size()) : std::span(moreHeld);
        const std::span<WGPUBindGroupEntry> native =
            small ? std::span(inlineNative.data(), entries.size()) : std::span(moreNative);
        const std::span<NativeObjectToken> tokens =
            small ? std::span(inlineTokens.data(), entries.size()) : std::span(moreTokens);
        // The stack array starts uninitialized, and the initializer also carries the defaults for
        // offset and size. Without this fill, a buffer given without those members would pass
        // garbage to the library.
        std::fill(native.begin(), native.end(), WGPUBindGroupEntry(WGPU_BIND_GROUP_ENTRY_INIT));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const js_runtime::ValueView entry = entries[i].view();
            convert::requireDictionary(entry, "entries");
            native[i].binding = static_cast<std::uint32_t>(
                convert::unsignedInteger(convert::requiredProperty(s, entry, Atom::binding, "binding").view(), "binding"));
            const js_runtime::ScopedValue read = convert::requiredProperty(s, entry, Atom::resource, "resource");
            const js_runtime::ValueView resource = read.view();
            const std::optional<NativeObjectToken> direct = resource.nativeObjectToken();
            // Handles both ways of giving a buffer. A null binding means that the buffer itself
            // was the resource, so the default offset and size stand; otherwise they are read from
            // the dictionary, and undefined keeps the default.
            auto bindBuffer = [&](js_runtime::ValueView value, const js_runtime::ValueView* binding) {
                // Only buffer entries fill in their token; for samplers and texture views it stays
                // empty, so the token list keeps the positions of the entries.
                tokens[i] = convert::requireObject(s, value, InterfaceTag::Buffer, "resource.buffer");
                held[i].buffer = s.session->bufferHandle(tokens[i]);
                native[i].buffer = held[i].buffer.get();
                if (binding != nullptr) {
                    const js_runtime::ScopedValue offset = convert::property(s, *binding, Atom::offset);
                    if (offset.view().kind() != ValueKind::Undefined) {
                        native[i].offset = convert::unsignedInteger(offset.view(), "resource.offset");
                    }
                    const js_runtime::ScopedValue size = convert::property(s, *binding, Atom::size);
                    if (size.view().kind() != ValueKind::Undefined) {
                        native[i].size = convert::unsignedInteger(size.view(), "resource.size");
                    }
                }
            };
            // The brand is told from the token's tag before any conversion, so an unsuitable
            // object isn't refused by the first branch but passed on to the next.
            if (direct && direct->tag == static_cast<std::uint32_t>(InterfaceTag::Buffer)) {
                bindBuffer(resource, nullptr);
            } else if (direct && direct->tag == static_cast<std::uint32_t>(InterfaceTag::Sampler)) {
                held[i].sampler =
                    s.session->samplerHandle(convert::requireObject(s, resource, InterfaceTag::Sampler, "resource"));
                native[i].sampler = held[i].sampler.get();
            } else if (direct && direct->tag == static_cast<std::uint32_t>(InterfaceTag::TextureView)) {
                held[i].view = s.session->textureViewHandle(
                    convert::requireObject(s, resource, InterfaceTag::TextureView, "resource"));
                native[i].textureView = held[i].view.get();
            } else {
                // Anything else must be a dictionary with a buffer member, such as {buffer,
                // offset: 256, size: 64}; an object of another brand ends here as well and is then
                // refused for what it lacks.
                convert::requireDictionary(resource, "resource");
                const js_runtime::ScopedValue buffer =
                    convert::requiredProperty(s, resource, Atom::buffer, "resource.buffer");
                bindBuffer(buffer.view(), &resource);
            }
        }
        WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
        descriptor.layout = layout.get();
        descriptor.entryCount = native.size();
        descriptor.entries = native.data();
        // The tokens go along with the native descriptor so that the session knows which of its
        // buffers the group uses, which the raw handles alone would not tell it.
        return wrapped(s,
                       s.session->createBindGroup(descriptor, convert::optionalString(s, d, Atom::label, ""), tokens),
                       InterfaceTag::BindGroup);
    };
    h["GPUDevice.createCommandEncoder"] = [](State& s, const CallFrame& f) -> NativeValue {
        (void)s.receiver(f, InterfaceTag::Device, "createCommandEncoder");
        return wrapped(s,
                       s.session->createCommandEncoder(
                           WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT,
                           convert::optionalLabel(s, convert::optionalDescriptor(f, 0, "descriptor"))),
                       InterfaceTag::CommandEncoder);
    };
    h["GPUDevice.pushErrorScope"] = [](State& s, const CallFrame& f) -> NativeValue {
        const bool ended = s.endedReceiver(f, InterfaceTag::Device);
        if (!ended) {
            (void)s.receiver(f, InterfaceTag::Device, "pushErrorScope");
        }
        if (f.size() < 1) {
            convert::fail("filter", " is required");
        }
        // The filter is still converted for an ended device, so a wrong name throws there as it
        // does on a live one.
        if (ended) {
            (void)convert::enumeration(s.realm, convert::argument(f, 0), "GPUErrorFilter", "filter");
            return {}; // a lost device keeps no scopes
        }
        s.session->pushErrorScope(static_cast<WGPUErrorFilter>(
            convert::enumeration(s.realm, convert::argument(f, 0), "GPUErrorFilter", "filter")));
        return {};
    };
    h["GPUDevice.popErrorScope"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (s.endedReceiver(f, InterfaceTag::Device)) {
            // A lost device has no errors to report.
            js_runtime::Promise settledNull = s.realm.createPromise();
            // The promise is settled before it is returned, so no callback and no session
            // operation is involved.
            settledNull.resolver.resolveOnOwner(s.realm, NativeValue(nullptr));
            return settledNull.value;
        }
        (void)s.receiver(f, InterfaceTag::Device, "popErrorScope");
        PendingPromise p = pending(s);
        // On a lost session the result arrives as success without an error, so a pop that was
        // pending at the loss also resolves with null.
        s.session->popErrorScope([weak = p.weak, resolver = p.promise.resolver](js_runtime::Realm& realm,
                                                                               PopErrorScopeResult result) {
            std::shared_ptr<State> self = weak.lock();
            if (!self) {
                return;
            }
            // A failed status means that the pop itself did not work, for instance without a
            // usable device, and rejects. An error caught by the scope is a successful pop and is
            // resolved as a value below.
            if (result.status != WGPUPopErrorScopeStatus_Success) {
                rejectWith(*self, resolver, NativeErrorKind::OperationError,
                           result.message.empty() ? "popErrorScope failed" : result.message);
                return;
            }
            resolver.resolveOnOwner(realm, result.type == WGPUErrorType_NoError
                                               ? NativeValue(nullptr)
                                               : NativeValue(self->gpuError(result.type, result.message)));
        });
        return p.promise.value;
    };
}

// -- buffers

void bufferHandlers(Handlers& h) {
    h["GPUBuffer.size:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        // Numbers in script are doubles, so the 64-bit size is converted; the value is exact up to
        // 2 to the power of 53.
        return static_cast<double>(s.session->bufferInfo(s.receiver(f, InterfaceTag::Buffer, "size")).size);
    };
    h["GPUBuffer.usage:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        return static_cast<double>(s.session->bufferInfo(s.receiver(f, InterfaceTag::Buffer, "usage")).usage);
    };
    h["GPUBuffer.mapState:get"] = [](State& s, const CallFrame& f) -> NativeValue {
        // Asked before the receiver check, so that a buffer of an ended device can still report
        // its state. A token that is live in a lost session falls through to the ordinary path.
        if (f.thisValue().nativeObjectRetired() || s.session->state() == GuestGpuSessionState::DeviceLost) {
            const std::optional<NativeObjectToken> token = f.thisValue().nativeObjectToken();
            // The tag is compared first so that an object of another kind does not get an answer
            // here but meets the receiver check below.
            if (token && token->tag == static_cast<std::uint32_t>(InterfaceTag::Buffer) &&
                (f.thisValue().nativeObjectRetired() || !s.session->isObjectLive(*token))) {
                return NativeValue("unmapped"); // a buffer of an ended device maps no more
            }
        }
        switch (s.session->bufferInfo(s.receiver(f, InterfaceTag::Buffer, "mapState")).mapState) {
        case WGPUBufferMapState_Mapped:
            return NativeValue("mapped");
        case WGPUBufferMapState_Pending:
            return NativeValue("pending");
        default:
            return NativeValue("unmapped");
        }
    };
    h["GPUBuffer.mapAsync"] = [](State& s, const CallFrame& f) -> NativeValue {
        // A buffer that ended with the device gets a rejected promise here, ahead of the receiver
        // check and of argument conversion, so even a missing mode is not reported for it.
        if (s.session->state() == GuestGpuSessionState::DeviceLost) {
            const std::optional<NativeObjectToken> token = f.thisValue().nativeObjectToken();
            if (token && token->tag == static_cast<std::uint32_t>(InterfaceTag::Buffer) &&
                (f.thisValue().nativeObjectRetired() || !s.session->isObjectLive(*token))) {
                PendingPromise p = pending(s); // a lost device aborts its maps
                rejectWith(s, p.promise.resolver, NativeErrorKind::AbortError, "The buffer's device is lost");
                return p.promise.value;
            }
        }
        const NativeObjectToken buffer = s.receiver(f, InterfaceTag::Buffer, "mapAsync");
        if (f.size() < 1) {
            convert::fail("mode", " is required");
        }
        const std::uint32_t mode = convert::size32(s.realm, convert::argument(f, 0), "mode");
        const std::uint64_t offset = convert::optionalUnsigned(f, 1, 0, "offset");
        const std::uint64_t whole = s.session->bufferInfo(buffer).size;
        // An omitted size means the rest of the buffer: with 256 bytes and offset 64 it is 192.
        // With offset 300 the unsigned subtraction would wrap, so 0 is passed and the range is
        // left for the library to judge.
        const std::uint64_t size = convert::optionalUnsigned(f, 2, whole > offset ? whole - offset : 0, "size");
        PendingPromise p = pending(s);
        s.session->mapBufferAsync(buffer, static_cast<WGPUMapMode>(mode), offset, size,
                                  [weak = p.weak, resolver = p.promise.resolver](js_runtime::Realm& realm,
                                                                                 MapAsyncResult result) {
                                      std::shared_ptr<State> self = weak.lock();
                                      if (!self) {
                                          return;
                                      }
                                      // A successful map resolves with undefined; script fetches
                                      // the bytes through getMappedRange. Otherwise an aborted or
                                      // cancelled status, or a lost device whatever the status,
                                      // rejects with AbortError, and the rest with OperationError.
                                      if (result.status == WGPUMapAsyncStatus_Success) {
                                          resolver.resolveOnOwner(realm, NativeValue());
                                          return;
                                      }
                                      // A lost device aborts its maps.
                                      rejectWith(*self, resolver,
                                                 result.status == WGPUMapAsyncStatus_Aborted ||
                                                         result.status == WGPUMapAsyncStatus_CallbackCancelled ||
                                                         self->session->state() == GuestGpuSessionState::DeviceLost
                                                     ? NativeErrorKind::AbortError
                                                     : NativeErrorKind::OperationError,
                                                 result.message.empty() ? "mapAsync failed" : result.message);
                                  });
        return p.promise.value;
    };
    h["GPUBuffer.getMappedRange"] = [](State& s, const CallFrame& f) -> NativeValue {
        State::LostMapping* lost = lostMappingOf(s, f);
        // With a lost mapping the receiver check is skipped and the token stays empty, which is
        // fine because that path returns or throws before the token is used.
        const NativeObjectToken buffer = lost != nullptr ? NativeObjectToken{} : s.receiver(f, InterfaceTag::Buffer, "getMappedRange");
        const std::uint64_t offset = convert::optionalUnsigned(f, 0, 0, "offset");
        std::optional<std::uint64_t> size;
        // An explicit undefined counts as omitted. The size stays optional so that each path can
        // apply its own default for the rest of the buffer.
        if (f.size() > 1 && f.argument(1).kind() != ValueKind::Undefined) {
            size = convert::unsignedInteger(s.realm, convert::argument(f, 1), "size");
        }
        if (lost != nullptr) {
            // The order of the tests matters: offset > size ends the chain before size - offset
            // could wrap. For a 16-byte mapping, offset 8 without a size gives 8 bytes, offset 8
            // with size 12 is too long, and offset 4 is not aligned.
            if (offset % 8 != 0 || offset > lost->size || size.value_or(lost->size - offset) % 4 != 0 ||
                size.value_or(0) > lost->size - offset) {
                throw NativeError(NativeErrorKind::OperationError, "Mapped range is outside the buffer or not aligned");
            }
            // The factory is evaluated at the first need and kept, so later ranges only pay for
            // the call.
            if (s.makeArrayBuffer.empty()) {
                s.makeArrayBuffer = s.realm.evaluate("(function (n) { return new ArrayBuffer(n); })", "webgpu:lost-mapping");
            }
            const NativeValue length(static_cast<double>(size.value_or(lost->size - offset)));
            // Each range is a fresh ArrayBuffer with no device memory behind it: script can fill
            // it, but the bytes go nowhere. It is remembered so that unmap or destroy can detach
            // it.
            lost->ranges.push_back(s.realm.call(s.makeArrayBuffer, {&length, 1}));
            return NativeValue(lost->ranges.back());
        }
        return s.session->getMappedRange(buffer, offset, size);
    };
    h["GPUBuffer.unmap"] = [](State& s, const CallFrame& f) -> NativeValue {
        // A lost mapping has to be tried first, since its buffer belongs to no live device. Once
        // ended, its entry is gone and a second unmap takes the ordinary path.
        if (endLostMapping(s, f)) {
            return {};
        }
        (void)s.session->unmapBuffer(s.receiver(f, InterfaceTag::Buffer, "unmap"));
        return {};
    };
    h["GPUBuffer.destroy"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (endLostMapping(s, f)) {
            return {};
        }
        // No token comes back for a receiver that has been retired but is tolerated, so destroying
        // such a buffer again does nothing and does not throw.
        if (const std::optional<NativeObjectToken> token =
                s.retiredTolerantReceiver(f, InterfaceTag::Buffer, "destroy")) {
            s.session->destroyBuffer(*token);
        }
        return {};
    };
}

// -- queue

void queueHandlers(Handlers& h) {
    h["GPUQueue.submit"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken queue = s.receiver(f, InterfaceTag::Queue, "submit");
        if (f.size() < 1) {
            throw NativeError(NativeErrorKind::TypeError, "submit requires commandBuffers");
        }
        const std::vector<ValueHandle> values = convert::sequence(s, convert::argument(f, 0), "commandBuffers");
        std::vector<NativeObjectToken> tokens;
        tokens.reserve(values.size());
        // All values are checked before anything is submitted or retired. A wrong object in last
        // place therefore throws with the earlier command buffers still usable.
        for (const ValueHandle& value : values) {
            const std::optional<NativeObjectToken> token = s.realm.nativeObjectToken(value);
            if (!token || token->tag != static_cast<std::uint32_t>(InterfaceTag::CommandBuffer)) {
                convert::fail("commandBuffers", " has the wrong WebGPU brand");
            }
            tokens.push_back(*token);
        }
        std::vector<WGPUCommandBuffer> native(tokens.size(), nullptr);
        bool valid = true;
        // Stops at the first command buffer that can't be submitted; the remaining handles stay
        // null, which does no harm because the list is then not submitted.
        for (std::size_t i = 0; i < tokens.size() && valid; ++i) {
            valid = s.session->commandBufferForSubmit(tokens[i], native[i]);
        }
        // Submission is all or nothing. If the second of three is invalid, none of them runs, yet
        // all three are used up.
        if (valid) {
            s.session->submit(queue, tokens, native);
        } else {
            s.session->retireCommandBuffers(tokens);
        }
        // The wrappers are retired on both paths, as a command buffer can be submitted once,
        // whether or not that submission was valid.
        for (const ValueHandle& value : values) {
            s.retireWrapper(value);
        }
        return {};
    };
    h["GPUQueue.writeBuffer"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (s.endedReceiver(f, InterfaceTag::Queue)) {
            return {}; // a lost device writes nothing
        }
        const NativeObjectToken queue = s.receiver(f, InterfaceTag::Queue, "writeBuffer");
        if (f.size() < 3) {
            // Names the first argument missing: with one argument given, the error is about
            // bufferOffset.
            convert::fail(f.size() < 1 ? "buffer" : f.size() < 2 ? "bufferOffset" : "data", " is required");
        }
        const NativeObjectToken buffer = convert::requireObject(s, convert::argument(f, 0), InterfaceTag::Buffer, "buffer");
        const std::uint64_t bufferOffset = convert::unsignedInteger(s.realm, convert::argument(f, 1), "bufferOffset");
        // Data is argument 2, so the offset into it is read from argument 3 and the count from
        // argument 4. The span borrows script memory and is handed to the session at once, with no
        // script run in between.
        const std::span<const std::byte> bytes = bufferSourceRange(f, 2, "size");
        s.session->writeBuffer(queue, buffer, bufferOffset, bytes);
        // The operation id is looked up on the first call only and then shared by later ones.
        static const generated::OperationId writeBuffer = listedOperation("GPUQueue.writeBuffer");
        // Counted after the write, so a call that throws in conversion or in the session adds no
        // bytes.
        s.addBytes(writeBuffer, bytes.size());
        return {};
    };
    h["GPUQueue.onSubmittedWorkDone"] = [](State& s, const CallFrame& f) -> NativeValue {
        if (s.endedReceiver(f, InterfaceTag::Queue)) {
            // A lost device's work is as done as it will ever be.
            js_runtime::Promise done = s.realm.createPromise();
            done.resolver.resolveOnOwner(s.realm, NativeValue());
            return done.value;
        }
        const NativeObjectToken queue = s.receiver(f, InterfaceTag::Queue, "onSubmittedWorkDone");
        PendingPromise p = pending(s);
        s.session->onSubmittedWorkDone(queue, [weak = p.weak, resolver = p.promise.resolver](
                                                  js_runtime::Realm& realm, QueueWorkDoneResult result) {
            std::shared_ptr<State> self = weak.lock();
            if (!self) {
                return;
            }
            // Work cut short by the device's end counts as done, as browsers answer.
            if (result.status == WGPUQueueWorkDoneStatus_Success ||
                self->session->state() == GuestGpuSessionState::DeviceLost) {
                resolver.resolveOnOwner(realm, NativeValue());
            } else {
                rejectWith(*self, resolver, NativeErrorKind::OperationError,
                           result.message.empty() ? "onSubmittedWorkDone failed" : result.message);
            }
        });
        return p.promise.value;
    };
}

// -- encoders and compute passes

void encoderHandlers(Handlers& h) {
    // One body serves three encoder kinds; only the interface name in the key and the tag for the
    // receiver check differ.
    for (const auto& [interface, tag] : {std::pair{"GPURenderPassEncoder", InterfaceTag::RenderPassEncoder},
                                         std::pair{"GPUComputePassEncoder", InterfaceTag::ComputePassEncoder},
                                         std::pair{"GPURenderBundleEncoder", InterfaceTag::RenderBundleEncoder}}) {
        // The tag is captured by value because the list it comes from is gone once the loop ends,
        // long before a handler runs.
        h[std::string(interface) + ".setImmediates"] = [tag](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken encoder = s.receiver(f, tag, "setImmediates");
            if (f.size() < 2) {
                convert::fail(f.size() < 1 ? "rangeOffset" : "data", " is required");
            }
            const std::uint32_t rangeOffset = convert::size32(s.realm, convert::argument(f, 0), "rangeOffset");
            // Here data is argument 1, so dataOffset and dataSize are read from arguments 2 and 3,
            // and the same rule of whole four-byte words applies.
            s.session->setImmediates(encoder, rangeOffset, bufferSourceRange(f, 1, "dataSize"));
            return {};
        };
    }
    h["GPUCommandEncoder.beginComputePass"] = [](State& s, const CallFrame& f) -> NativeValue {
        auto [encoder, retired] = s.nativeReceiver(f, InterfaceTag::CommandEncoder, "beginComputePass");
        // Read before the retired check, so a descriptor of the wrong type throws even on an
        // encoder that has already been used up.
        const std::optional<ValueHandle> d = convert::optionalDictionary(f, 0, "descriptor");
        if (retired) {
            // Using a finished encoder is a validation error and not an exception. Script gets a
            // pass object that is retired from the start, so its code runs on while the error goes
            // the way of other validation errors.
            s.session->injectValidationError("WebGPU object is no longer usable");
            return s.wrapRetired(InterfaceTag::ComputePassEncoder);
        }
        return wrapped(s, s.session->beginComputePass(encoder, WGPU_COMPUTE_PASS_DESCRIPTOR_INIT, label(s.realm, d)),
                       InterfaceTag::ComputePassEncoder);
    };
    h["GPUCommandEncoder.copyBufferToBuffer"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken encoder = s.receiver(f, InterfaceTag::CommandEncoder, "copyBufferToBuffer");
        if (f.size() < 2) {
            convert::fail(f.size() < 1 ? "source" : "destination", " is required");
        }
        const NativeObjectToken source = convert::requireObject(s, convert::argument(f, 0), InterfaceTag::Buffer, "source");
        // The two call forms differ in the second argument: an object with a native token is the
        // destination, as in (source, destination, size), while a number is the source offset of
        // the five-argument form.
        const bool shortForm = f.argument(1).nativeObjectToken().has_value();
        std::uint64_t sourceOffset = 0;
        std::uint64_t destinationOffset = 0;
        NativeObjectToken destination;
        std::uint64_t size = 0;
        if (shortForm) {
            destination = convert::requireObject(s, convert::argument(f, 1), InterfaceTag::Buffer, "destination");
            const std::uint64_t whole = s.session->bufferInfo(source).size;
            // Without a size the whole source is copied; both offsets remain 0 in this form.
            size = convert::optionalUnsigned(f, 2, whole, "size");
        } else {
            if (f.size() < 5) {
                // With two arguments the long form lacks its destination, with three its
                // destinationOffset and with four its size, so the error names the first gap.
                convert::fail(f.size() < 3 ? "destination" : f.size() < 4 ? "destinationOffset" : "size", " is required");
            }
            sourceOffset = convert::unsignedInteger(s.realm, convert::argument(f, 1), "sourceOffset");
            destination = convert::requireObject(s, convert::argument(f, 2), InterfaceTag::Buffer, "destination");
            destinationOffset = convert::unsignedInteger(s.realm, convert::argument(f, 3), "destinationOffset");
            size = convert::unsignedInteger(s.realm, convert::argument(f, 4), "size");
        }
        s.session->commandEncoderCopyBufferToBuffer(encoder, source, sourceOffset, destination, destinationOffset, size);
        return {};
    };
    h["GPUCommandEncoder.clearBuffer"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken encoder = s.receiver(f, InterfaceTag::CommandEncoder, "clearBuffer");
        if (f.size() < 1) {
            convert::fail("buffer", " is required");
        }
        const NativeObjectToken buffer = convert::requireObject(s, convert::argument(f, 0), InterfaceTag::Buffer, "buffer");
        const std::uint64_t offset = convert::optionalUnsigned(f, 1, 0, "offset");
        // An omitted size is passed as the library's marker for "up to the end", so the buffer's
        // size need not be looked up here.
        const std::uint64_t size = convert::optionalUnsigned(f, 2, WGPU_WHOLE_SIZE, "size");
        s.session->commandEncoderClearBuffer(encoder, buffer, offset, size);
        return {};
    };
    h["GPUCommandEncoder.finish"] = [](State& s, const CallFrame& f) -> NativeValue {
        auto [encoder, retired] = s.nativeReceiver(f, InterfaceTag::CommandEncoder, "finish");
        const std::optional<js_runtime::ValueView> d = convert::optionalDescriptor(f, 0, "descriptor");
        // As in beginComputePass, a used encoder reports a validation error and yields a retired
        // object, here a command buffer.
        if (retired) {
            s.session->injectValidationError("WebGPU object is no longer usable");
            return s.wrapRetired(InterfaceTag::CommandBuffer);
        }
        const NativeObjectToken commands = s.session->finishCommandEncoder(
            encoder, WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT, convert::optionalLabel(s, d));
        // The encoder's wrapper is retired only after finishing has returned; if the session
        // throws, script still holds a working encoder. From here on, a further finish takes the
        // retired branch.
        s.retireWrapper(f.thisValue().root());
        return wrapped(s, commands, InterfaceTag::CommandBuffer);
    };
    h["GPUComputePassEncoder.setPipeline"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::ComputePassEncoder, "setPipeline");
        s.session->computePassSetPipeline(
            pass, convert::requiredObjectArgument(s, f, InterfaceTag::ComputePipeline, "pipeline"));
        return {};
    };
    h["GPUComputePassEncoder.setBindGroup"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::ComputePassEncoder, "setBindGroup");
        // Argument parsing is shared through bindGroupArguments, which also supplies the dynamic
        // offsets; they are passed on in the same call, while the parsed arguments are still
        // alive.
        const convert::BindGroupArguments a = convert::bindGroupArguments(s, f);
        s.session->computePassSetBindGroup(pass, a.index, a.group, a.offsets);
        return {};
    };
    h["GPUComputePassEncoder.dispatchWorkgroups"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::ComputePassEncoder, "dispatchWorkgroups");
        if (f.size() < 1) {
            convert::fail("workgroupCountX", " is required");
        }
        const std::uint32_t x = convert::size32(s.realm, convert::argument(f, 0), "workgroupCountX");
        // The second and third counts default to 1, not 0, so dispatchWorkgroups(8) runs 8 by 1 by
        // 1 groups; a default of 0 would run none.
        const auto y = static_cast<std::uint32_t>(convert::optionalUnsigned(f, 1, 1, "workgroupCountY"));
        const auto z = static_cast<std::uint32_t>(convert::optionalUnsigned(f, 2, 1, "workgroupCountZ"));
        s.session->computePassDispatchWorkgroups(pass, x, y, z);
        return {};
    };
    h["GPUComputePassEncoder.end"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pass = s.receiver(f, InterfaceTag::ComputePassEncoder, "end");
        s.session->endComputePass(pass);
        // Ended first and retired after, so the pass token is still valid for the session call.
        // Later calls on this wrapper meet a retired object.
        s.retireWrapper(f.thisValue().root());
        return {};
    };
    h["GPUComputePipeline.getBindGroupLayout"] = [](State& s, const CallFrame& f) -> NativeValue {
        const NativeObjectToken pipeline = s.receiver(f, InterfaceTag::ComputePipeline, "getBindGroupLayout");
        if (f.size() < 1) {
            convert::fail("index", " is required");
        }
        const std::uint32_t index = convert::size32(s.realm, convert::argument(f, 0), "index");
        // The layout gets a wrapper of its own, so script can use it in createBindGroup like one
        // it made itself.
        return wrapped(s, s.session->computePipelineGetBindGroupLayout(pipeline, index), InterfaceTag::BindGroupLayout);
    };
}

// -- labels of every interface with session objects

void labelHandlers(Handlers& h) {
    // Relies on the InterfaceTag values running from 1 to 22 without a gap. An interface added
    // beyond 22 gets no label accessors until this bound is raised.
    for (std::uint32_t raw = 1; raw <= 22; ++raw) {
        const auto tag = static_cast<InterfaceTag>(raw);
        const std::string name(interfaceName(tag));
        h[name + ".label:get"] = [tag](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken token = s.receiver(f, tag, "label");
            // The device and queue labels are kept by the session itself and not looked up by
            // token, so they have their own branches here and in the setter.
            if (tag == InterfaceTag::Device) {
                return NativeValue(std::string(s.session->deviceLabel()));
            }
            if (tag == InterfaceTag::Queue) {
                return NativeValue(std::string(s.session->queueLabel()));
            }
            return NativeValue(s.session->resourceLabel(token, tag));
        };
        h[name + ".label:set"] = [tag](State& s, const CallFrame& f) -> NativeValue {
            const NativeObjectToken token = s.receiver(f, tag, "label");
            // A setter called without an argument behaves as if undefined had been passed, which
            // script converts to the text "undefined".
            std::string text = f.size() > 0 ? s.realm.toString(convert::argument(f, 0)) : std::string("undefined");
            if (tag == InterfaceTag::Device) {
                s.session->setDeviceLabel(std::move(text));
            } else if (tag == InterfaceTag::Queue) {
                s.session->setQueueLabel(std::move(text));
            } else if (tag == InterfaceTag::Buffer) {
                // Buffers have a setter of their own in the session, although their label is read
                // through the general resourceLabel.
                s.session->setBufferLabel(token, std::move(text));
            } else {
                s.session->setResourceLabel(token, tag, std::move(text));
            }
            return {};
        };
    }
}

} // namespace

void registerHandlers(Handlers& handlers) {
    // Fills one map keyed by "Interface.member", with ":get" or ":set" added for accessors. The
    // groups here assign through operator[], so a key written twice silently keeps the later
    // handler.
    gpuHandlers(handlers);
    deviceHandlers(handlers);
    bufferHandlers(handlers);
    queueHandlers(handlers);
    encoderHandlers(handlers);
    labelHandlers(handlers);
    registerRenderHandlers(handlers);
    registerAdapterHandlers(handlers);
    registerCanvasHandlers(handlers);
    registerExternalImageHandlers(handlers);
}

} // namespace tovarin::webgpu
