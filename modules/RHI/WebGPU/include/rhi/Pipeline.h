#pragma once

// Pipelines paired with the layout they were made with, so that recording can find the push-data
// size, the set layouts and the empty-set mask of whatever is bound.

#include "rhi/PipelineLayout.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <variant>

namespace rhi {

enum class BindPoint : std::uint32_t { Graphics = 0, Compute = 1 };

class BasePipeline {
public:
    using Handle = std::variant<std::monostate, wgpu::RenderPipeline, wgpu::ComputePipeline>;

    BasePipeline(PipelineLayout layout, Handle handle) : layout_(std::move(layout)), handle_(std::move(handle)) {}
    BasePipeline(BasePipeline&& other) noexcept = default;
    BasePipeline& operator=(BasePipeline&& other) noexcept = default;
    BasePipeline(const BasePipeline&) = delete;
    BasePipeline& operator=(const BasePipeline&) = delete;
    virtual ~BasePipeline() = default;

    [[nodiscard]] virtual BindPoint getBindPoint() const = 0;

    // A render or compute pipeline alternative is held (possibly emptied by a move).
    explicit operator bool() const { return handle_.index() != 0; }
    [[nodiscard]] const PipelineLayout& getLayout() const { return layout_; }
    [[nodiscard]] wgpu::BindGroupLayout getDescriptorSetLayout(std::uint32_t set) const {
        return layout_.getDescriptorSet(set);
    }
    [[nodiscard]] const Handle& _getHandle() const { return handle_; }

private:
    PipelineLayout layout_;
    Handle handle_;
};

class ComputePipeline final : public BasePipeline {
public:
    ComputePipeline() : BasePipeline(PipelineLayout{}, Handle{}) {}
    ComputePipeline(PipelineLayout layout, glm::uvec3 workGroupSize, wgpu::ComputePipeline pipeline)
        : BasePipeline(std::move(layout), Handle{std::in_place_index<2>, std::move(pipeline)}),
          workGroupSize_(workGroupSize) {}
    ComputePipeline(ComputePipeline&&) noexcept = default;
    ComputePipeline& operator=(ComputePipeline&&) noexcept = default;

    [[nodiscard]] BindPoint getBindPoint() const override { return BindPoint::Compute; }
    [[nodiscard]] glm::uvec3 getWorkGroupSize() const { return workGroupSize_; }

private:
    glm::uvec3 workGroupSize_{0, 0, 0};
};

// Work groups that cover a 2D extent.
[[nodiscard]] constexpr glm::uvec2 calcNumWorkGroups(glm::uvec2 extent, glm::uvec2 groupSize) {
    return {(extent.x + groupSize.x - 1) / groupSize.x, (extent.y + groupSize.y - 1) / groupSize.y};
}

} // namespace rhi
