/*
 * Turns per-set lists of bindings into WebGPU bind group layouts and pipeline layouts, and keeps
 * both in caches on the DeviceContext under folded 64-bit keys. There are two routes: the explicit
 * one maps a binding's kind to fixed defaults, while the reflected one asks the ShaderReflection
 * for sample types, view dimensions and storage formats. Both build the set layouts first and then
 * meet in findOrCreate. A newly made set layout is also recorded in side tables under its handle,
 * and the bind group getters at the end create a group on first request and keep it in the
 * context.
 */
#include "rhi/PipelineLayout.h"

#include "rhi/DeviceContext.h"
#include "rhi/KeyFolding.h"
#include "rhi/PushDataRing.h"
#include "rhi/RenderDevice.h"
#include "rhi/WgslReflection.h"

#include <algorithm>
#include <stdexcept>

namespace rhi {
namespace {

// WebGPU has no combined image sampler, so one such binding becomes two entries: the texture at
// its own number and the sampler this far above it.
constexpr std::uint32_t kSamplerOffset = ShaderReflection::kSamplerBindingOffset;

// The range check comes before the indexing, so a bad set number throws and leaves the lists as
// they were. The returned reference points into `info` and lives no longer than it.
std::vector<LayoutBinding>& setList(PipelineLayoutInfo& info, std::uint32_t set) {
    if (set >= info.sets.size()) {
        throw std::out_of_range("Descriptor set index must be below 4");
    }
    return info.sets[set];
}

// The result keeps the bits as given; the cut down to WebGPU's three stages happens in baseEntry.
std::uint32_t toU32(ShaderStages stages) { return static_cast<std::uint32_t>(stages); }

WGPUBindGroupLayoutEntry baseEntry(std::uint32_t binding, std::uint32_t stages, std::uint32_t count) {
    WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    entry.binding = binding;
    // WebGPU knows three stage bits, vertex 1, fragment 2 and compute 4, so the mask drops the
    // rest: stages of 0x13 leave 3, vertex and fragment.
    entry.visibility = static_cast<WGPUShaderStage>(stages & 7u);
    // A size of 0 marks a plain binding, not an array. Counts of 0 and 1 both end as 0, while a
    // count of 4 stays 4.
    entry.bindingArraySize = count > 1 ? count : 0;
    return entry;
}

// The array size stays 0 here, so a caller that wants an array of samplers has to set it on the
// entry afterwards.
WGPUBindGroupLayoutEntry samplerEntry(std::uint32_t binding, std::uint32_t stages, WGPUSamplerBindingType type) {
    WGPUBindGroupLayoutEntry entry = baseEntry(binding, stages, 0);
    entry.sampler.type = type;
    return entry;
}

WGPUBindGroupLayoutEntry bufferEntry(const LayoutBinding& b, WGPUBufferBindingType type, bool dynamic) {
    WGPUBindGroupLayoutEntry entry = baseEntry(b.binding, b.stages, b.count);
    entry.buffer.type = type;
    entry.buffer.hasDynamicOffset = dynamic ? 1u : 0u;
    // With 0 the layout states no minimum, and WebGPU checks the bound size against the shader at
    // draw or dispatch time instead of at pipeline creation.
    entry.buffer.minBindingSize = 0;
    return entry;
}

WGPUTextureSampleType sampleTypeOf(std::uint32_t code) {
    switch (code) {
    case ShaderReflection::kSampleUnfilterableFloat: return WGPUTextureSampleType_UnfilterableFloat;
    case ShaderReflection::kSampleDepth: return WGPUTextureSampleType_Depth;
    case ShaderReflection::kSampleSint: return WGPUTextureSampleType_Sint;
    case ShaderReflection::kSampleUint: return WGPUTextureSampleType_Uint;
    // Codes not listed above, plain float among them, count as filterable float, the type that a
    // filtering sampler may read.
    default: return WGPUTextureSampleType_Float;
    }
}

// Codes 2 and 4 both give a 2D array. Code 0 and codes above 7 fall back to plain 2D, so an
// unknown code yields a usable dimension and not an error.
WGPUTextureViewDimension viewDimensionOf(std::uint32_t code) {
    switch (code) {
    case 1: return WGPUTextureViewDimension_1D;
    case 2: return WGPUTextureViewDimension_2DArray;
    case 3: return WGPUTextureViewDimension_2D;
    case 4: return WGPUTextureViewDimension_2DArray;
    case 5: return WGPUTextureViewDimension_3D;
    case 6: return WGPUTextureViewDimension_Cube;
    case 7: return WGPUTextureViewDimension_CubeArray;
    default: return WGPUTextureViewDimension_2D;
    }
}

// The explicit column of the kind table. Push data (10) has no explicit mapping: it is skipped.
void appendExplicitEntries(const LayoutBinding& b, std::vector<WGPUBindGroupLayoutEntry>& out) {
    // The switch has no default: a kind number that matches no case adds no entry, and the binding
    // is then absent from the layout without an error.
    switch (static_cast<DescriptorKind>(b.kind)) {
    case DescriptorKind::Sampler:
        out.push_back(samplerEntry(b.binding, b.stages, WGPUSamplerBindingType_Filtering));
        // samplerEntry leaves the array size at 0, so the count is applied here by the same rule
        // as in baseEntry. The next two sampler kinds do likewise.
        out.back().bindingArraySize = b.count > 1 ? b.count : 0;
        break;
    case DescriptorKind::ComparisonSampler:
        out.push_back(samplerEntry(b.binding, b.stages, WGPUSamplerBindingType_Comparison));
        out.back().bindingArraySize = b.count > 1 ? b.count : 0;
        break;
    case DescriptorKind::NonFilteringSampler:
        out.push_back(samplerEntry(b.binding, b.stages, WGPUSamplerBindingType_NonFiltering));
        out.back().bindingArraySize = b.count > 1 ? b.count : 0;
        break;
    // The one kind that adds two entries. Binding 2 with a count of 4 gives a texture array of 4
    // at binding 2 and a single sampler at 2 + kSamplerOffset.
    case DescriptorKind::CombinedImageSampler: {
        WGPUBindGroupLayoutEntry texture = baseEntry(b.binding, b.stages, b.count);
        texture.texture.sampleType = WGPUTextureSampleType_Float;
        texture.texture.viewDimension = WGPUTextureViewDimension_2D;
        texture.texture.multisampled = 0;
        out.push_back(texture);
        out.push_back(samplerEntry(b.binding + kSamplerOffset, b.stages, WGPUSamplerBindingType_Filtering));
        break;
    }
    case DescriptorKind::SampledImage: {
        WGPUBindGroupLayoutEntry texture = baseEntry(b.binding, b.stages, b.count);
        texture.texture.sampleType = WGPUTextureSampleType_Float;
        texture.texture.viewDimension = WGPUTextureViewDimension_2D;
        out.push_back(texture);
        break;
    }
    case DescriptorKind::StorageImage: {
        WGPUBindGroupLayoutEntry storage = baseEntry(b.binding, b.stages, b.count);
        // Without reflection the access and format are fixed, so this layout fits only shaders
        // that declare a write-only rgba16float 2D storage texture.
        storage.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
        storage.storageTexture.format = WGPUTextureFormat_RGBA16Float;
        storage.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        out.push_back(storage);
        break;
    }
    case DescriptorKind::UniformBuffer: out.push_back(bufferEntry(b, WGPUBufferBindingType_Uniform, false)); break;
    // Differs from UniformBuffer just in the dynamic flag, which obliges the code that sets the
    // bind group to pass an offset for this binding.
    case DescriptorKind::DynamicUniformBuffer:
        out.push_back(bufferEntry(b, WGPUBufferBindingType_Uniform, true));
        break;
    case DescriptorKind::StorageBuffer: out.push_back(bufferEntry(b, WGPUBufferBindingType_Storage, false)); break;
    case DescriptorKind::ReadOnlyStorageBuffer:
        out.push_back(bufferEntry(b, WGPUBufferBindingType_ReadOnlyStorage, false));
        break;
    case DescriptorKind::PushData:
        break;
    }
}

const ShaderReflection::Descriptor* findDescriptor(const ShaderReflection* reflection, std::uint32_t set,
                                                   std::uint32_t binding) {
    // A null result covers three cases: no reflection, a set out of range, and a binding the
    // shader doesn't declare. Callers take it as a sign to use defaults. A non-null result points
    // into the reflection's table.
    if (reflection == nullptr || set >= ShaderReflection::kMaxSets) return nullptr;
    const auto& table = reflection->descriptorSets[set];
    const auto found = table.find(binding);
    return found == table.end() ? nullptr : &found->second;
}

// The reflected column of the kind table.
void appendReflectedEntries(const LayoutBinding& b, const ShaderReflection* reflection, std::uint32_t set,
                            std::vector<WGPUBindGroupLayoutEntry>& out) {
    // May be null, so each use of `d` below carries its own fallback.
    const ShaderReflection::Descriptor* d = findDescriptor(reflection, set, b.binding);
    const auto kind = static_cast<DescriptorKind>(b.kind);
    // Shared by the combined and the sampled case. With `d` null it gives the same float, 2D,
    // single-sampled texture as the explicit route.
    auto textureEntry = [&] {
        WGPUBindGroupLayoutEntry texture = baseEntry(b.binding, b.stages, b.count);
        texture.texture.sampleType = d ? sampleTypeOf(d->sampleType) : WGPUTextureSampleType_Float;
        texture.texture.viewDimension = d ? viewDimensionOf(d->viewDimension) : WGPUTextureViewDimension_2D;
        texture.texture.multisampled = (d && d->multisampled) ? 1u : 0u;
        return texture;
    };
    switch (kind) {
    case DescriptorKind::CombinedImageSampler: {
        out.push_back(textureEntry());
        // The sampler type is first guessed from the texture: depth gives comparison, unfilterable
        // float gives non-filtering, and the rest stay filtering, since WebGPU refuses to pair a
        // filtering sampler with an unfilterable texture.
        WGPUSamplerBindingType type = WGPUSamplerBindingType_Filtering;
        if (d && d->sampleType == ShaderReflection::kSampleDepth) {
            type = WGPUSamplerBindingType_Comparison;
        } else if (d && d->sampleType == ShaderReflection::kSampleUnfilterableFloat) {
            type = WGPUSamplerBindingType_NonFiltering;
        }
        // AD-HOC: the library refuses a comparison entry for a WGSL plain `sampler`; when the shader
        // declares the partner sampler, its own kind decides.
        if (const ShaderReflection::Descriptor* partner = findDescriptor(reflection, set, b.binding + kSamplerOffset)) {
            // A declared comparison sampler wins whatever the texture's type is, so a float
            // texture with such a partner still gets a comparison entry.
            if (partner->kind == DescriptorKind::ComparisonSampler) {
                type = WGPUSamplerBindingType_Comparison;
            } else if (type == WGPUSamplerBindingType_Comparison) {
                // A depth texture read through a plain sampler lands here: the guess was
                // comparison, the partner is not one, and non-filtering is what WebGPU accepts
                // beside a depth texture.
                type = WGPUSamplerBindingType_NonFiltering;
            }
        }
        out.push_back(samplerEntry(b.binding + kSamplerOffset, b.stages, type));
        break;
    }
    case DescriptorKind::SampledImage: out.push_back(textureEntry()); break;
    case DescriptorKind::StorageImage: {
        WGPUBindGroupLayoutEntry storage = baseEntry(b.binding, b.stages, b.count);
        // Access, format and dimension must agree with the shader's declaration, hence the lookup.
        // The fallback format is Undefined here, unlike the explicit route's RGBA16Float.
        storage.storageTexture.access = d ? d->storageAccess : WGPUStorageTextureAccess_WriteOnly;
        storage.storageTexture.format = d ? d->storageFormat : WGPUTextureFormat_Undefined;
        storage.storageTexture.viewDimension = d ? viewDimensionOf(d->viewDimension) : WGPUTextureViewDimension_2D;
        out.push_back(storage);
        break;
    }
    case DescriptorKind::PushData:
        // Push data is a read-only storage buffer with a dynamic offset, so one bind group can
        // serve many slices of the ring and just the offset changes between draws.
        out.push_back(bufferEntry(b, WGPUBufferBindingType_ReadOnlyStorage, true));
        break;
    // The remaining kinds, separate samplers and buffers, need nothing from reflection, so both
    // routes share one mapping for them.
    default: appendExplicitEntries(b, out); break;
    }
}

// Folds the entry fields that this code varies. If another field starts to vary, add it here, or
// two different layouts will get one key and the cache will hand out the wrong one. minBindingSize
// is left out because bufferEntry sets it to 0 throughout.
std::uint64_t entryKey(std::uint64_t key, const WGPUBindGroupLayoutEntry& e) {
    using detail::foldKey;
    key = foldKey(key, e.binding);
    key = foldKey(key, static_cast<std::uint64_t>(e.visibility));
    key = foldKey(key, e.bindingArraySize);
    key = foldKey(key, static_cast<std::uint64_t>(e.buffer.type));
    key = foldKey(key, e.buffer.hasDynamicOffset ? 1u : 0u);
    key = foldKey(key, static_cast<std::uint64_t>(e.sampler.type));
    key = foldKey(key, static_cast<std::uint64_t>(e.texture.sampleType));
    key = foldKey(key, static_cast<std::uint64_t>(e.texture.viewDimension));
    key = foldKey(key, e.texture.multisampled ? 1u : 0u);
    key = foldKey(key, static_cast<std::uint64_t>(e.storageTexture.access));
    key = foldKey(key, static_cast<std::uint64_t>(e.storageTexture.format));
    key = foldKey(key, static_cast<std::uint64_t>(e.storageTexture.viewDimension));
    return key;
}

wgpu::BindGroupLayout makeLayout(detail::DeviceContext& context, const std::vector<WGPUBindGroupLayoutEntry>& entries) {
    // The descriptor borrows the entry array, which therefore has to stay unchanged until the
    // create call returns. An empty list gives a layout without entries.
    WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(context.device.get(), &descriptor));
}

// Takes the furthest end of the ranges, not their sum, so overlaps count once: offset 0 size 64
// with offset 32 size 48 gives 80. No ranges give 0.
std::uint32_t pushDataSizeOf(const std::vector<PushConstantRange>& ranges) {
    std::uint32_t size = 0;
    for (const PushConstantRange& r : ranges) size = std::max(size, r.offset + r.size);
    return size;
}

PipelineLayout findOrCreate(detail::DeviceContext& context, std::uint64_t key,
                            std::vector<wgpu::BindGroupLayout> setLayouts, std::uint32_t pushDataSize,
                            std::uint32_t emptyMask) {
    // On a hit the other arguments are dropped unread, so the key has to stand for the set
    // layouts, the push data size and the empty mask together.
    if (auto found = context.pipelineLayoutCache.find(key); found != context.pipelineLayoutCache.end()) {
        return found->second._clone();
    }
    // WebGPU wants a plain array of handles. They are borrowed from `setLayouts`; moving that
    // vector into the new object below keeps its references alive, so the handles hold during the
    // create call whichever argument is evaluated first.
    std::vector<WGPUBindGroupLayout> raw;
    raw.reserve(setLayouts.size());
    for (const auto& layout : setLayouts) raw.push_back(layout.get());
    WGPUPipelineLayoutDescriptor descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    descriptor.bindGroupLayoutCount = raw.size();
    descriptor.bindGroupLayouts = raw.data();
    PipelineLayout layout(
        wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(context.device.get(), &descriptor)),
        std::move(setLayouts), pushDataSize, emptyMask);
    // The cache keeps a clone of its own, so the caller may move or destroy the returned object
    // without touching the cached one.
    context.pipelineLayoutCache.emplace(key, layout._clone());
    return layout;
}

} // namespace

// A set past the end gives an empty handle and no exception, unlike the Builder's adders. A gap
// between used sets does have a layout, one without entries.
wgpu::BindGroupLayout PipelineLayout::getDescriptorSet(std::uint32_t set) const {
    return set < setLayouts_.size() ? setLayouts_[set] : wgpu::BindGroupLayout{};
}

PipelineLayout::Builder& PipelineLayout::Builder::addImage(std::uint32_t set, std::uint32_t binding, ShaderStages stages) {
    // The second value is the kind number that the entry builders later cast to DescriptorKind.
    // Nothing looks for duplicates, so adding the same binding twice leaves two records in the
    // list.
    setList(*this, set).push_back({binding, 5, 1, toU32(stages)});
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addImages(std::uint32_t set, std::uint32_t binding,
                                                            std::uint32_t count, ShaderStages stages) {
    // A count of 1 stores the same record as addImage and so leads to the same cached layout.
    setList(*this, set).push_back({binding, 5, count, toU32(stages)});
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addSampledImage(std::uint32_t set, std::uint32_t binding,
                                                                  ShaderStages stages) {
    setList(*this, set).push_back({binding, 3, 1, toU32(stages)});
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addSampledImages(std::uint32_t set, std::uint32_t binding,
                                                                   std::uint32_t count, ShaderStages stages) {
    // The count describes one binding holding an array; it does not take up the following binding
    // numbers.
    setList(*this, set).push_back({binding, 3, count, toU32(stages)});
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addUniformBuffer(std::uint32_t set, std::uint32_t binding,
                                                                   ShaderStages stages) {
    // This kind has no dynamic offset. A dynamic uniform buffer goes in through addResource.
    setList(*this, set).push_back({binding, 6, 1, toU32(stages)});
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addStorageBuffer(std::uint32_t set, std::uint32_t binding,
                                                                   ShaderStages stages) {
    // Gives a read-write storage buffer; the read-only kind is likewise reached through
    // addResource.
    setList(*this, set).push_back({binding, 8, 1, toU32(stages)});
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addResource(std::uint32_t set, const LayoutBinding& binding) {
    // Takes the record as it is, so it can carry the kinds that have no adder of their own, such
    // as samplers and push data. The kind number is not checked until the entries are built.
    setList(*this, set).push_back(binding);
    return *this;
}
PipelineLayout::Builder& PipelineLayout::Builder::addPushConstantRange(const PushConstantRange& range) {
    // A range adds no binding to a set. It counts toward the push data size and the cache key; the
    // buffer entry itself comes from a PushData binding.
    pushConstantRanges.push_back(range);
    return *this;
}
// The Builder passes itself as the layout info and is not changed, so it can be extended and built
// again.
PipelineLayout PipelineLayout::Builder::build(RenderDevice& device) const { return device.createPipelineLayout(*this); }

PipelineLayout reflectPipelineLayout(RenderDevice& device, const ShaderReflection& reflection) {
    detail::DeviceContext* context = device.getContext();
    // A device without a context yields a default-constructed layout, not an exception, so callers
    // have to check for an empty result.
    if (context == nullptr) return {};
    return detail::reflectPipelineLayout(*context, reflection);
}

namespace detail {

// Hashes the raw record, before baseEntry evens it out. Counts of 0 and 1 may thus get separate
// keys for equal layouts, which costs a second cached object and nothing else.
std::uint64_t bindingHash(const LayoutBinding& b) {
    std::uint64_t key = 0;
    key = foldKey(key, b.binding);
    key = foldKey(key, b.kind);
    key = foldKey(key, b.count);
    key = foldKey(key, b.stages);
    return key;
}

// Gives the highest used set plus one, so gaps below it are counted: with just set 2 filled the
// result is 3. Counting from 4 down to 1 and indexing with i - 1 keeps the unsigned counter from
// wrapping.
std::uint32_t setCount(const PipelineLayoutInfo& info) {
    for (std::uint32_t i = 4; i > 0; --i) {
        if (!info.sets[i - 1].empty()) return i;
    }
    return 0;
}

std::pair<std::uint64_t, wgpu::BindGroupLayout> createDescriptorSetLayout(DeviceContext& context,
                                                                          const std::vector<LayoutBinding>& bindings) {
    // The key follows the list's order, as this route does not sort. An empty list keeps key 0,
    // the same as in createBindGroupLayout, and both then mean a layout without entries, so they
    // can share it.
    std::uint64_t key = 0;
    for (const LayoutBinding& b : bindings) key = foldKey(key, bindingHash(b));
    if (auto found = context.bindGroupLayoutCache.find(key); found != context.bindGroupLayoutCache.end()) {
        return {key, found->second};
    }
    std::vector<WGPUBindGroupLayoutEntry> entries;
    // The extra place is for the sampler half of a combined image sampler; with several of them
    // the vector simply grows.
    entries.reserve(bindings.size() + 1);
    for (const LayoutBinding& b : bindings) appendExplicitEntries(b, entries);
    wgpu::BindGroupLayout layout = makeLayout(context, entries);
    // Done once, when the layout is new. A cache hit relies on this record, which stays true
    // because the cache's reference keeps the handle from being reused.
    registerLayoutBindings(context, layout.get(), entries);
    context.bindGroupLayoutCache.emplace(key, layout);
    return {key, std::move(layout)};
}

PipelineLayout createExplicitPipelineLayout(DeviceContext& context, const PipelineLayoutInfo& info) {
    const std::uint32_t count = setCount(info);
    std::uint64_t key = 0;
    std::uint32_t emptyMask = 0;
    std::vector<wgpu::BindGroupLayout> setLayouts;
    setLayouts.reserve(count);
    for (std::uint32_t j = 0; j < count; ++j) {
        if (info.sets[j].empty()) {
            // Records the gaps by set number. With sets 0 and 2 used, the count is 3 and the mask
            // is binary 010. The gap still gets a layout below, so that set 2 keeps its index.
            emptyMask |= 1u << j;
        }
        for (const LayoutBinding& b : info.sets[j]) {
            // The set number goes in with each binding, so that the same binding in set 0 and in
            // set 1 makes two different keys.
            key = foldKey(key, j);
            key = foldKey(key, bindingHash(b));
        }
        setLayouts.push_back(createDescriptorSetLayout(context, info.sets[j]).second);
    }
    // This route folds each range's stages, offset and size, so two lists with an equal total size
    // can still get separate cache entries.
    for (const PushConstantRange& r : info.pushConstantRanges) {
        std::uint64_t rangeKey = 0;
        rangeKey = foldKey(rangeKey, static_cast<std::uint64_t>(r.stages));
        rangeKey = foldKey(rangeKey, r.offset);
        rangeKey = foldKey(rangeKey, r.size);
        key = foldKey(key, rangeKey);
    }
    return findOrCreate(context, key, std::move(setLayouts), pushDataSizeOf(info.pushConstantRanges), emptyMask);
}

std::pair<std::uint64_t, wgpu::BindGroupLayout> createBindGroupLayout(DeviceContext& context,
                                                                      const std::vector<LayoutBinding>& bindings,
                                                                      const ShaderReflection* reflection,
                                                                      std::uint32_t set) {
    // Works on a sorted copy, so the order in which bindings were added does not split the cache
    // and the caller's list stays as it was.
    std::vector<LayoutBinding> sorted = bindings;
    std::sort(sorted.begin(), sorted.end(),
              [](const LayoutBinding& a, const LayoutBinding& b) { return a.binding < b.binding; });
    std::vector<WGPUBindGroupLayoutEntry> entries;
    entries.reserve(sorted.size() + 1);
    for (const LayoutBinding& b : sorted) appendReflectedEntries(b, reflection, set, entries);
    // The key comes from the finished entries, not from the bindings: reflection can give the same
    // binding another sample type or format, and those layouts must not be shared.
    std::uint64_t key = 0;
    for (const WGPUBindGroupLayoutEntry& e : entries) key = entryKey(key, e);
    if (auto found = context.bindGroupLayoutCache.find(key); found != context.bindGroupLayoutCache.end()) {
        return {key, found->second};
    }
    wgpu::BindGroupLayout layout = makeLayout(context, entries);
    registerLayoutBindings(context, layout.get(), entries);
    const bool hasPushData = std::any_of(sorted.begin(), sorted.end(), [](const LayoutBinding& b) {
        return b.kind == static_cast<std::uint32_t>(DescriptorKind::PushData);
    });
    // A hit above can skip this step, because push data gives the one read-only storage entry with
    // a dynamic offset, so its key differs from that of other kinds. A size of 1 means that the
    // set holds push data and nothing else.
    if (hasPushData) registerPushDataLayout(context, layout.get(), sorted.size() == 1);
    context.bindGroupLayoutCache.emplace(key, layout);
    return {key, std::move(layout)};
}

PipelineLayout createPipelineLayout(DeviceContext& context, const PipelineLayoutInfo& info,
                                    const ShaderReflection* reflection) {
    const std::uint32_t pushDataSize = pushDataSizeOf(info.pushConstantRanges);
    const std::uint32_t count = setCount(info);
    std::uint64_t seed = 0;
    std::uint32_t emptyMask = 0;
    std::vector<wgpu::BindGroupLayout> setLayouts;
    setLayouts.reserve(count);
    for (std::uint32_t j = 0; j < count; ++j) {
        if (info.sets[j].empty()) emptyMask |= 1u << j;
        auto [k, layout] = createBindGroupLayout(context, info.sets[j], reflection, j);
        // Empty sets take part too, through the key of their entry-less layout.
        seed = foldKey(seed, k);
        setLayouts.push_back(std::move(layout));
    }
    // Just the total push data size enters the key, since the ranges themselves leave no other
    // trace in the finished layout.
    const std::uint64_t key = foldKey(foldKey(seed, count), pushDataSize);
    return findOrCreate(context, key, std::move(setLayouts), pushDataSize, emptyMask);
}

PipelineLayout reflectPipelineLayout(DeviceContext& context, const ShaderReflection& reflection) {
    PipelineLayoutInfo info;
    for (std::uint32_t set = 0; set < ShaderReflection::kMaxSets; ++set) {
        for (const auto& [binding, d] : reflection.descriptorSets[set]) {
            // Entries are written by index without setList's check, so kMaxSets must not exceed
            // the number of sets in PipelineLayoutInfo.
            info.sets[set].push_back(
                {binding, static_cast<std::uint32_t>(d.kind), d.count, static_cast<std::uint32_t>(d.stages)});
        }
    }
    info.pushConstantRanges = reflection.pushConstantRanges;
    // The reflection is passed along as well, because a LayoutBinding has no room for sample type,
    // view dimension or storage format.
    return createPipelineLayout(context, info, &reflection);
}

void registerLayoutBindings(DeviceContext& context, WGPUBindGroupLayout layout,
                            const std::vector<WGPUBindGroupLayoutEntry>& entries) {
    std::vector<std::uint32_t>& list = context.layoutBindings[handleKey(layout)];
    // The lookup may return a list recorded earlier under the same handle, so it is emptied before
    // filling.
    list.clear();
    // Lists WebGPU entries, not source bindings, so a combined image sampler contributes both its
    // numbers. Sorting is needed because its sampler number can exceed those of later bindings.
    for (const WGPUBindGroupLayoutEntry& e : entries) list.push_back(e.binding);
    std::sort(list.begin(), list.end());
}

void registerPushDataLayout(DeviceContext& context, WGPUBindGroupLayout layout, bool only) {
    context.pushDataLayouts.insert(handleKey(layout));
    // Layouts in this second set are in the first one too.
    if (only) context.pushDataOnlyLayouts.insert(handleKey(layout));
}

WGPUBindGroup getEmptyBindGroup(DeviceContext& context, WGPUBindGroupLayout layout) {
    const std::uint64_t key = handleKey(layout);
    if (auto found = context.emptyBindGroups.find(key); found != context.emptyBindGroups.end()) {
        return found->second.get();
    }
    WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    // No entries are given, so WebGPU accepts this just for a layout that has none.
    descriptor.layout = layout;
    wgpu::BindGroup group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(context.device.get(), &descriptor));
    // Read before the move, which leaves `group` without it. The caller gets a borrowed handle;
    // the cache owns the reference.
    const WGPUBindGroup handle = group.get();
    context.emptyBindGroups.emplace(key, std::move(group));
    return handle;
}

WGPUBindGroup getPushDataOnlyBindGroup(DeviceContext& context, WGPUBindGroupLayout layout) {
    const std::uint64_t key = handleKey(layout);
    if (auto found = context.pushDataOnlyBindGroups.find(key); found != context.pushDataOnlyBindGroups.end()) {
        return found->second.get();
    }
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = ShaderReflection::kPushDataBinding;
    // The group stays bound to the buffer the ring has at this moment, and later calls return that
    // same group.
    entry.buffer = context.pushDataRing.getBuffer();
    // Covers one slice from the start of the buffer. The dynamic offset given when the group is
    // set is added to this 0 and picks the actual slice.
    entry.offset = 0;
    entry.size = PushDataRing::kSliceBytes;
    WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    descriptor.label = toStringView("PushDataOnly");
    descriptor.layout = layout;
    descriptor.entryCount = 1;
    descriptor.entries = &entry;
    wgpu::BindGroup group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(context.device.get(), &descriptor));
    const WGPUBindGroup handle = group.get();
    context.pushDataOnlyBindGroups.emplace(key, std::move(group));
    return handle;
}

} // namespace detail
} // namespace rhi
