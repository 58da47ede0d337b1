/*
 * Hands out pipelines whose compilation was started ahead of use, waiting for one that is still
 * being compiled.
 */
#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor::compositor_internal {

wgpu::RenderPipeline PipelineWarmUp::take(WGPUTextureFormat format,
                                          wgpu::RenderPipeline PipelineEntry::*field) {
    std::size_t index = kWarmedPipelines;
    for (std::size_t i = 0; i < kWarmedPipelines; ++i) {
        if (kPipelines[i].field == field) {
            index = i;
        }
    }
    // An empty handle tells the caller there is nothing to take: no warm-up state, another target
    // format, or a field that isn't in the warmed set.
    if (!state_ || state_->format != format || index == kWarmedPipelines) {
        return {};
    }
    // Completions come with the instance's events; a stuck compile falls back to the caller's own
    // creation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock lock(state_->mutex);
    while (state_->pending[index] && std::chrono::steady_clock::now() < deadline) {
        // Processing events can run completion callbacks on this thread, and one that takes this
        // mutex would deadlock if it were still held.
        lock.unlock();
        if (instance_ != nullptr) {
            wgpuInstanceProcessEvents(instance_);
        }
        lock.lock();
        // The short wait returns to event processing every millisecond, since no other thread need
        // be doing it.
        state_->changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return !state_->pending[index]; });
    }
    return std::move(state_->made[index]);
}


} // namespace tovarin::dom_compositor::compositor_internal
