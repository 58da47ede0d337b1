#pragma once

// Descriptor sets described binding by binding and turned into WebGPU bind groups. Bind groups are
// immutable and costly to create, so the builder folds its bindings into a 64-bit key and reuses a
// group from the device context's cache; the cache forgets groups idle for more than 240 steps.
// The builder adds the push-data binding (900) to sets whose layout declares it, and puts the
// sampler of a combined image sampler at binding + 100.
//
// Threads: builders and the cache are used on the device's recording thread; nothing is locked.

#include "rhi/ImageTypes.h"
#include "rhi/PixelFormat.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <optional>
#include <tsl/robin_map.h>
#include <utility>
#include <variant>
#include <vector>

namespace rhi {

class Buffer;
class Texture;
namespace detail {
struct DeviceContext;
}

namespace bindings {
struct SeparateSampler {
    WGPUSampler sampler = nullptr; // not owned
};
struct CombinedImageSampler {
    const Texture* texture = nullptr;
    ImageAspect aspect = ImageAspect::None;
    std::optional<WGPUSampler> sampler;
};
struct SampledImage {
    const Texture* texture = nullptr;
    ImageAspect aspect = ImageAspect::None;
};
struct StorageImage {
    const Texture* texture = nullptr;
    ImageAspect aspect = ImageAspect::None;
    std::optional<std::uint32_t> mipLevel;
};
struct UniformBuffer {
    const Buffer* buffer = nullptr;
    std::uint64_t offset = 0;             // bytes
    std::optional<std::uint64_t> size;    // bytes; the whole rest when absent
};
struct StorageBuffer {
    const Buffer* buffer = nullptr;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size;
};
} // namespace bindings

using ResourceBinding = std::variant<bindings::SeparateSampler, bindings::CombinedImageSampler,
                                     bindings::SampledImage, bindings::StorageImage, bindings::UniformBuffer,
                                     bindings::StorageBuffer>;

[[nodiscard]] const char* toString(const ResourceBinding& binding);

// Bind groups are not pooled on this back end; the allocator only remembers its device context.
class DescriptorSetAllocator {
public:
    DescriptorSetAllocator() = default;
    explicit DescriptorSetAllocator(detail::DeviceContext& context) : context_(&context) {}
    DescriptorSetAllocator(DescriptorSetAllocator&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
    DescriptorSetAllocator& operator=(DescriptorSetAllocator&& other) noexcept {
        context_ = std::exchange(other.context_, nullptr);
        return *this;
    }
    void reset() {}

private:
    detail::DeviceContext* context_ = nullptr;
};

class DescriptorSetCache {
public:
    static constexpr std::uint32_t kMaxIdleSteps = 240;

    struct Entry {
        wgpu::BindGroup group;
        std::uint32_t lastUsed = 0; // step counter value
    };

    // Called once per frame by the render device's garbage step.
    void step();
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::uint32_t getStepCounter() const { return counter_; }

    // Borrowed; null when absent. A hit refreshes the entry's age.
    [[nodiscard]] WGPUBindGroup _find(std::uint64_t key);
    WGPUBindGroup _insert(std::uint64_t key, wgpu::BindGroup group);

private:
    tsl::robin_map<std::uint64_t, Entry> entries_;
    std::uint32_t counter_ = 0;
};

class DescriptorSetBuilder {
public:
    DescriptorSetBuilder(detail::DeviceContext& context, DescriptorSetAllocator& allocator, DescriptorSetCache& cache)
        : context_(context), allocator_(allocator), cache_(cache) {}

    DescriptorSetBuilder& bind(std::uint32_t binding, const ResourceBinding& value);
    DescriptorSetBuilder& bind(std::uint32_t binding, const bindings::SeparateSampler& value) {
        return bind(binding, ResourceBinding{value});
    }
    DescriptorSetBuilder& bind(std::uint32_t binding, const bindings::CombinedImageSampler& value) {
        return bind(binding, ResourceBinding{value});
    }
    DescriptorSetBuilder& bind(std::uint32_t binding, const bindings::SampledImage& value) {
        return bind(binding, ResourceBinding{value});
    }
    DescriptorSetBuilder& bind(std::uint32_t binding, const bindings::StorageImage& value) {
        return bind(binding, ResourceBinding{value});
    }
    DescriptorSetBuilder& bind(std::uint32_t binding, const bindings::UniformBuffer& value) {
        return bind(binding, ResourceBinding{value});
    }
    DescriptorSetBuilder& bind(std::uint32_t binding, const bindings::StorageBuffer& value) {
        return bind(binding, ResourceBinding{value});
    }

    // The group belongs to the cache (borrowed handle). The recorded bindings stay in place.
    [[nodiscard]] WGPUBindGroup build(WGPUBindGroupLayout layout);
    [[nodiscard]] WGPUBindGroup build(const wgpu::BindGroupLayout& layout) { return build(layout.get()); }
    void _clear() { bindings_.clear(); }

private:
    detail::DeviceContext& context_;
    DescriptorSetAllocator& allocator_;
    DescriptorSetCache& cache_;
    // Kept sorted by binding number, so equal sets of bindings fold to equal keys whatever the
    // order they were bound in.
    std::vector<std::pair<std::uint32_t, ResourceBinding>> bindings_;
    std::vector<WGPUBindGroupEntry> entries_; // reused between builds
};

} // namespace rhi
