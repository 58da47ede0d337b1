/*
 * Turns recorded resource bindings into WebGPU bind groups and caches the groups by a 64-bit key.
 * The builder keeps bindings sorted; build filters them by what the layout declares, folds each
 * accepted entry into the key while filling entries_, and asks the cache before creating a group.
 * The cache owns the groups and hands out borrowed handles. Its step call advances the idle
 * counter and evicts groups that have gone unused too long.
 */
#include "rhi/DescriptorSet.h"

#include "rhi/Buffer.h"
#include "rhi/DeviceContext.h"
#include "rhi/KeyFolding.h"
#include "rhi/PipelineLayout.h"
#include "rhi/PushDataRing.h"
#include "rhi/Texture.h"
#include "rhi/WgslReflection.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace rhi {
namespace {

// Merges several lambdas into one callable, so std::visit picks the one that takes the held
// alternative.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::uint64_t handleValue(const void* handle) { return detail::handleKey(handle); }

} // namespace

// kNames follows the order of the variant's alternatives, because index() picks the name; a
// reordered or added alternative needs the same change here.
const char* toString(const ResourceBinding& binding) {
    static constexpr const char* kNames[] = {"SeparateSampler", "CombinedImageSampler", "SampledImage",
                                             "StorageImage",    "UniformBuffer",        "StorageBuffer"};
    return kNames[binding.index()];
}

WGPUBindGroup DescriptorSetCache::_find(std::uint64_t key) {
    auto found = entries_.find(key);
    // An entry without a group counts as a miss, so build tries the creation again and _insert
    // overwrites the entry.
    if (found == entries_.end() || !found->second.group) return nullptr;
    found.value().lastUsed = counter_;
    return found->second.group.get();
}

WGPUBindGroup DescriptorSetCache::_insert(std::uint64_t key, wgpu::BindGroup group) {
    // Read before the move empties group. The cache keeps the reference; the caller's handle is
    // borrowed and must not be used after step evicts the entry.
    const WGPUBindGroup handle = group.get();
    Entry& entry = entries_[key];
    entry.group = std::move(group);
    entry.lastUsed = counter_;
    return handle;
}

void DescriptorSetCache::step() {
    ++counter_;
    std::size_t removed = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Unsigned 32-bit subtraction gives the idle time across a wrap of the counter: at counter
        // 2, an entry last used at 4294967294 has been idle for 4 steps. An entry idle for exactly
        // kMaxIdleSteps stays.
        if (static_cast<std::uint32_t>(counter_ - it->second.lastUsed) > kMaxIdleSteps) {
            it = entries_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed > 0) {
        spdlog::debug("[rhi] bind-group cache: evicted {} idle group(s), {} live.", removed, entries_.size());
    }
}

DescriptorSetBuilder& DescriptorSetBuilder::bind(std::uint32_t binding, const ResourceBinding& value) {
    // The list stays sorted by binding number with one entry per number: with 0 and 3 recorded,
    // binding 2 goes between them and a second 3 replaces the first. The order of bind calls for
    // different numbers thus does not affect the key that build computes.
    auto at = std::lower_bound(bindings_.begin(), bindings_.end(), binding,
                               [](const auto& entry, std::uint32_t number) { return entry.first < number; });
    if (at != bindings_.end() && at->first == binding) {
        at->second = value;
    } else {
        bindings_.insert(at, {binding, value});
    }
    return *this;
}

WGPUBindGroup DescriptorSetBuilder::build(WGPUBindGroupLayout layout) {
    // 1. The binding numbers the layout declares, when it was made by the layer.
    const std::vector<std::uint32_t>* declared = nullptr;
    if (auto found = context_.layoutBindings.find(detail::handleKey(layout)); found != context_.layoutBindings.end()) {
        declared = &found->second;
    }
    auto isDeclared = [&](std::uint32_t binding) {
        // A layout unknown to the context has no list, so each binding passes. The search needs
        // the list in ascending order.
        return declared == nullptr || std::binary_search(declared->begin(), declared->end(), binding);
    };

    // The key covers the layout and each accepted entry's number, handle and, for buffers, range;
    // what is left out of the group is left out of the key too.
    std::uint64_t key = handleValue(layout);
    entries_.clear();
    // The views and samplers are kept alive by their textures and caches while the group is made.
    auto bufferEntry = [&](std::uint32_t binding, const Buffer* buffer, std::uint64_t offset,
                           const std::optional<std::uint64_t>& size) {
        // Bindings the layout does not declare are dropped without a message, so one builder can
        // serve layouts that use different subsets of its bindings.
        if (!isDeclared(binding)) return;
        if (buffer == nullptr || !*buffer) {
            spdlog::error("[rhi] bind group: null buffer at binding {}.", binding);
            return;
        }
        const std::uint64_t bytes = size.value_or(WGPU_WHOLE_SIZE);
        key = detail::foldKey(key, binding);
        key = detail::foldKey(key, handleValue(buffer->getHandle()));
        key = detail::foldKey(key, offset);
        key = detail::foldKey(key, bytes);
        WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
        entry.binding = binding;
        entry.buffer = buffer->getHandle();
        entry.offset = offset;
        entry.size = bytes;
        entries_.push_back(entry);
    };
    auto viewEntry = [&](std::uint32_t binding, WGPUTextureView view) {
        if (!isDeclared(binding)) return;
        if (view == nullptr) {
            spdlog::error("[rhi] bind group: null texture view at binding {}.", binding);
            return;
        }
        key = detail::foldKey(key, binding);
        key = detail::foldKey(key, handleValue(view));
        WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
        entry.binding = binding;
        entry.textureView = view;
        entries_.push_back(entry);
    };
    auto samplerEntry = [&](std::uint32_t binding, WGPUSampler sampler) {
        if (!isDeclared(binding)) return;
        if (sampler == nullptr) {
            spdlog::error("[rhi] bind group: null sampler at binding {}.", binding);
            return;
        }
        key = detail::foldKey(key, binding);
        key = detail::foldKey(key, handleValue(sampler));
        WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
        entry.binding = binding;
        entry.sampler = sampler;
        entries_.push_back(entry);
    };
    // Views come from the textures' caches, which hold them for the textures' lives: borrowing
    // them here is safe for the duration of the build.
    auto viewOf = [](const Texture* texture, ImageAspect aspect) -> WGPUTextureView {
        return texture && *texture ? texture->getImageView(aspect).get() : nullptr;
    };

    // 2-3. Each recorded binding, in binding-number order.
    for (const auto& [binding, value] : bindings_) {
        std::visit(Overloaded{
                       [&](const bindings::SeparateSampler& s) { samplerEntry(binding, s.sampler); },
                       [&](const bindings::CombinedImageSampler& s) {
                           viewEntry(binding, viewOf(s.texture, s.aspect));
                           // An explicit sampler wins, then the texture's own; with neither,
                           // samplerEntry logs the null.
                           WGPUSampler sampler = s.sampler.value_or(s.texture ? s.texture->getSampler() : nullptr);
                           // Depth cannot be filtered: a depth read always uses the nearest sampler.
                           if (s.texture && s.aspect != ImageAspect::Stencil &&
                               getAspectMask(s.texture->getPixelFormat()) == ImageAspect::Depth) {
                               sampler = detail::getNearestClampSampler(context_);
                           }
                           // The sampler has its own slot and its own declared check: a texture at
                           // binding 2 puts its sampler at 2 + kSamplerBindingOffset, and a layout
                           // without that slot still gets the view.
                           samplerEntry(binding + ShaderReflection::kSamplerBindingOffset, sampler);
                       },
                       [&](const bindings::SampledImage& s) { viewEntry(binding, viewOf(s.texture, s.aspect)); },
                       [&](const bindings::StorageImage& s) {
                           WGPUTextureView view = nullptr;
                           if (s.texture && *s.texture) view = s.texture->getMipLevel(s.mipLevel.value_or(0), s.aspect).get();
                           viewEntry(binding, view);
                       },
                       [&](const bindings::UniformBuffer& b) { bufferEntry(binding, b.buffer, b.offset, b.size); },
                       [&](const bindings::StorageBuffer& b) { bufferEntry(binding, b.buffer, b.offset, b.size); },
                   },
                   value);
    }

    // 4. The push-data slot of a push-data layout.
    if (context_.pushDataLayouts.contains(detail::handleKey(layout))) {
        // Offset and size are constants here, so the ring's handle is the part of the key that
        // tells one push-data entry from another.
        const WGPUBuffer ring = context_.pushDataRing.getBuffer();
        key = detail::foldKey(key, ShaderReflection::kPushDataBinding);
        key = detail::foldKey(key, handleValue(ring));
        WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
        entry.binding = ShaderReflection::kPushDataBinding;
        entry.buffer = ring;
        entry.offset = 0;
        entry.size = detail::PushDataRing::kSliceBytes;
        entries_.push_back(entry);
    }

    // 5-6. A hit costs one lookup; a miss creates the group.
    if (WGPUBindGroup cached = cache_._find(key)) return cached;
    WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    descriptor.layout = layout;
    descriptor.entryCount = entries_.size();
    descriptor.entries = entries_.data();
    return cache_._insert(key, wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(context_.device.get(), &descriptor)));
}

} // namespace rhi
