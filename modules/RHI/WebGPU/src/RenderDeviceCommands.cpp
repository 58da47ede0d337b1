// The render device's command buffers, submissions, layouts and compute pipelines.

#include "rhi/RenderDevice.h"

#include "rhi/ShaderModule.h"
#include "rhi/WgslReflection.h"

namespace rhi {

std::size_t RenderDevice::getBindGroupCacheSize() const {
    return context_ ? context_->descriptorSetCache.size() : 0;
}

CommandBuffer RenderDevice::createCommandBuffer() {
    // Without a context the result is an empty command buffer, so callers get no exception here.
    return context_ ? CommandBuffer(*context_) : CommandBuffer{};
}

void RenderDevice::execute(CommandBuffer& commandBuffer, bool wait) {
    if (!context_) return;
    // 1-2. Close recording; staging chunks written during it are unmapped before the submit.
    commandBuffer.flushBarriers();
    commandBuffer.end();
    // WebGPU refuses a submit that uses a mapped buffer, so this cannot move below the submit.
    context_->stagingRing.finish();
    // 3-5. Finish and submit under the queue lock.
    wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(commandBuffer.getHandle(), nullptr));
    {
        // The lock covers just the submit. The optional wait happens after it is released, so
        // other threads can submit meanwhile.
        std::lock_guard lock(context_->queueLock);
        const WGPUCommandBuffer handle = commands.get();
        wgpuQueueSubmit(context_->queue.get(), 1, &handle);
    }
    commandBuffer._setState(CommandBuffer::State::Pending);
    // 6.
    if (wait) {
        detail::waitForQueueIdle(*context_);
    }
}

// Records through the callback, submits, and waits for the queue before returning. Without a
// context the callback is not called at all.
void RenderDevice::execute(const std::function<void(CommandBuffer&)>& record) {
    if (!context_) return;
    CommandBuffer commandBuffer(*context_);
    commandBuffer.begin();
    record(commandBuffer);
    execute(commandBuffer, true);
}

// Compiles the source and builds a pipeline whose entry point must be called main. An explicit
// layout skips reflection; without one, the layout and the workgroup size are both derived from
// the source. Failed reflection or an empty module gives an empty pipeline.
ComputePipeline RenderDevice::createComputePipeline(std::string_view source, std::optional<PipelineLayout> layout) {
    if (!context_) return {};
    // 1-2. The module, from the source reflected first when no layout is given.
    ShaderReflection reflection;
    wgpu::ShaderModule module;
    if (layout) {
        module = detail::createShaderModule(*context_, source, "Compute");
    } else if (reflection.accumulate(ShaderStages::Compute, source)) {
        module = detail::createShaderModule(*context_, source, "Compute");
    }
    // 3.
    if (!module) return {};
    // 4.
    glm::uvec3 workGroupSize{0, 0, 0};
    PipelineLayout pipelineLayout;
    if (layout) {
        pipelineLayout = std::move(*layout);
    } else {
        pipelineLayout = detail::reflectPipelineLayout(*context_, reflection);
        // A shader without @workgroup_size is refused by the compiler, so the reflection has one.
        workGroupSize = reflection.workgroupSize;
    }
    // 5-6.
    WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    // The descriptor borrows this handle, so pipelineLayout may be moved into the result only
    // after the pipeline is created.
    descriptor.layout = pipelineLayout.getHandle();
    descriptor.compute.module = module.get();
    descriptor.compute.entryPoint = toStringView("main");
    wgpu::ComputePipeline pipeline =
        wgpu::ComputePipeline::acquire(wgpuDeviceCreateComputePipeline(context_->device.get(), &descriptor));
    return ComputePipeline(std::move(pipelineLayout), workGroupSize, std::move(pipeline));
}

std::pair<std::uint64_t, wgpu::BindGroupLayout>
RenderDevice::createDescriptorSetLayout(const std::vector<LayoutBinding>& bindings) {
    // Key 0 with an empty layout is the answer when there is no context.
    if (!context_) return {0, {}};
    return detail::createDescriptorSetLayout(*context_, bindings);
}

PipelineLayout RenderDevice::createPipelineLayout(const PipelineLayoutInfo& info) {
    if (!context_) return {};
    return detail::createExplicitPipelineLayout(*context_, info);
}

} // namespace rhi
