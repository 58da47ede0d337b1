#pragma once

// Layouts of shader resources, described the Vulkan way: up to four descriptor sets of numbered
// bindings. Explicit layouts come from `PipelineLayout::Builder`, reflected ones from the WGSL
// reflection. Both are cached in the device context under 64-bit keys, so equal descriptions share
// one WebGPU object. Push constants are emulated with a read-only storage buffer with a dynamic
// offset at group 0, binding 900, fed from the push-data ring.
//
// Threads: the caches belong to the device context and are used on the device's thread.

#include "rhi/DescriptorKind.h"
#include "rhi/PushConstantRange.h"
#include "rhi/ShaderStages.h"
#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace rhi {

class RenderDevice;
class ShaderReflection;
namespace detail {
struct DeviceContext;
}

struct LayoutBinding {
    std::uint32_t binding = 0;
    std::uint32_t kind = 0;  // rhi::DescriptorKind value
    std::uint32_t count = 1; // array size; 0 and 1 both mean one
    std::uint32_t stages = 0; // rhi::ShaderStages bits
};

struct PipelineLayoutInfo {
    std::array<std::vector<LayoutBinding>, 4> sets;
    std::vector<PushConstantRange> pushConstantRanges;
};

class PipelineLayout {
public:
    class Builder : public PipelineLayoutInfo {
    public:
        // Set indices are 0 to 3; others throw std::out_of_range.
        Builder& addImage(std::uint32_t set, std::uint32_t binding, ShaderStages stages);
        Builder& addImages(std::uint32_t set, std::uint32_t binding, std::uint32_t count, ShaderStages stages);
        Builder& addSampledImage(std::uint32_t set, std::uint32_t binding, ShaderStages stages);
        Builder& addSampledImages(std::uint32_t set, std::uint32_t binding, std::uint32_t count,
                                  ShaderStages stages);
        Builder& addUniformBuffer(std::uint32_t set, std::uint32_t binding, ShaderStages stages);
        Builder& addStorageBuffer(std::uint32_t set, std::uint32_t binding, ShaderStages stages);
        Builder& addResource(std::uint32_t set, const LayoutBinding& binding);
        Builder& addPushConstantRange(const PushConstantRange& range);
        [[nodiscard]] PipelineLayout build(RenderDevice& device) const;
    };

    PipelineLayout() = default;
    PipelineLayout(wgpu::PipelineLayout handle, std::vector<wgpu::BindGroupLayout> setLayouts,
                   std::uint32_t pushDataSize, std::uint32_t emptySetMask)
        : handle_(std::move(handle)), setLayouts_(std::move(setLayouts)), pushDataSize_(pushDataSize),
          emptySetMask_(emptySetMask) {}
    PipelineLayout(PipelineLayout&&) noexcept = default;
    PipelineLayout& operator=(PipelineLayout&&) noexcept = default;
    PipelineLayout(const PipelineLayout&) = delete;
    PipelineLayout& operator=(const PipelineLayout&) = delete;
    ~PipelineLayout() = default;

    explicit operator bool() const { return static_cast<bool>(handle_); }
    [[nodiscard]] WGPUPipelineLayout getHandle() const { return handle_.get(); }
    // A new reference; null when `set` is not below the set count.
    [[nodiscard]] wgpu::BindGroupLayout getDescriptorSet(std::uint32_t set) const;
    // Borrowed; null when `set` is not below the set count.
    [[nodiscard]] WGPUBindGroupLayout _getSetHandle(std::uint32_t set) const {
        return set < setLayouts_.size() ? setLayouts_[set].get() : nullptr;
    }
    [[nodiscard]] std::uint32_t getPushDataSize() const { return pushDataSize_; }
    [[nodiscard]] std::uint32_t getNumDescriptorSets() const { return static_cast<std::uint32_t>(setLayouts_.size()); }
    [[nodiscard]] std::uint32_t getEmptySetMask() const { return emptySetMask_; }

    // A copy holding new references; only the caches make copies.
    [[nodiscard]] PipelineLayout _clone() const {
        return PipelineLayout(handle_, setLayouts_, pushDataSize_, emptySetMask_);
    }

private:
    wgpu::PipelineLayout handle_;
    std::vector<wgpu::BindGroupLayout> setLayouts_;
    std::uint32_t pushDataSize_ = 0;
    std::uint32_t emptySetMask_ = 0;
};

// The reflected pipeline layout of a reflection's resources.
[[nodiscard]] PipelineLayout reflectPipelineLayout(RenderDevice& device, const ShaderReflection& reflection);

namespace detail {

// The fold of a binding's number, kind, count and stages.
[[nodiscard]] std::uint64_t bindingHash(const LayoutBinding& binding);
// Index of the last non-empty set + 1.
[[nodiscard]] std::uint32_t setCount(const PipelineLayoutInfo& info);

// Explicit set layout: (key, new reference).
[[nodiscard]] std::pair<std::uint64_t, wgpu::BindGroupLayout>
createDescriptorSetLayout(DeviceContext& context, const std::vector<LayoutBinding>& bindings);
[[nodiscard]] PipelineLayout createExplicitPipelineLayout(DeviceContext& context, const PipelineLayoutInfo& info);

// Reflected set layout (bindings sorted by number first); `reflection` may be null.
[[nodiscard]] std::pair<std::uint64_t, wgpu::BindGroupLayout>
createBindGroupLayout(DeviceContext& context, const std::vector<LayoutBinding>& bindings,
                      const ShaderReflection* reflection, std::uint32_t set);
[[nodiscard]] PipelineLayout createPipelineLayout(DeviceContext& context, const PipelineLayoutInfo& info,
                                                  const ShaderReflection* reflection);
[[nodiscard]] PipelineLayout reflectPipelineLayout(DeviceContext& context, const ShaderReflection& reflection);

void registerLayoutBindings(DeviceContext& context, WGPUBindGroupLayout layout,
                            const std::vector<WGPUBindGroupLayoutEntry>& entries);
void registerPushDataLayout(DeviceContext& context, WGPUBindGroupLayout layout, bool only);
// Cached per layout; borrowed handles valid while the context lives.
[[nodiscard]] WGPUBindGroup getEmptyBindGroup(DeviceContext& context, WGPUBindGroupLayout layout);
[[nodiscard]] WGPUBindGroup getPushDataOnlyBindGroup(DeviceContext& context, WGPUBindGroupLayout layout);

[[nodiscard]] inline std::uint64_t handleKey(const void* handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

} // namespace detail
} // namespace rhi
