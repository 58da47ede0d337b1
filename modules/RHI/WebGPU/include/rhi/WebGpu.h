#pragma once

// Owning handles over the WebGPU C interface (<webgpu/webgpu.h>, generated from dawn.json).
//
// The linked library ships no C++ interface, so the render layer keeps its own small one: one
// reference-counted handle type per WebGPU object, and the names of the library's enumerations and
// structures under `wgpu::`. A handle owns one reference; copying adds a reference, moving leaves the
// source empty. Handles are as thread-safe as the library's reference counting (they may be passed
// between threads; one handle object is not shared between threads without a lock).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <webgpu/webgpu.h>

namespace wgpu {

template <typename CHandle, void (*AddRefFn)(CHandle), void (*ReleaseFn)(CHandle)> class Handle {
public:
    using CType = CHandle;

    Handle() = default;
    Handle(std::nullptr_t) {}
    ~Handle() { reset(); }

    Handle(const Handle& other) : handle_(other.handle_) {
        if (handle_) {
            AddRefFn(handle_);
        }
    }
    Handle& operator=(const Handle& other) {
        if (this != &other) {
            if (other.handle_) {
                AddRefFn(other.handle_);
            }
            reset();
            handle_ = other.handle_;
        }
        return *this;
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    // Takes over a reference the caller owns (what a create call or a callback hands over).
    [[nodiscard]] static Handle acquire(CHandle handle) {
        Handle result;
        result.handle_ = handle;
        return result;
    }
    // Adds a reference of its own to a handle the caller keeps.
    [[nodiscard]] static Handle share(CHandle handle) {
        if (handle) {
            AddRefFn(handle);
        }
        return acquire(handle);
    }

    CHandle get() const { return handle_; }
    // Gives the reference to the caller; the handle becomes empty.
    [[nodiscard]] CHandle detach() { return std::exchange(handle_, nullptr); }
    void reset() {
        if (CHandle old = std::exchange(handle_, nullptr)) {
            ReleaseFn(old);
        }
    }

    explicit operator bool() const { return handle_ != nullptr; }
    friend bool operator==(const Handle& a, const Handle& b) { return a.handle_ == b.handle_; }
    friend bool operator==(const Handle& a, std::nullptr_t) { return a.handle_ == nullptr; }

private:
    CHandle handle_ = nullptr;
};

using Adapter = Handle<WGPUAdapter, wgpuAdapterAddRef, wgpuAdapterRelease>;
using BindGroup = Handle<WGPUBindGroup, wgpuBindGroupAddRef, wgpuBindGroupRelease>;
using BindGroupLayout = Handle<WGPUBindGroupLayout, wgpuBindGroupLayoutAddRef, wgpuBindGroupLayoutRelease>;
using Buffer = Handle<WGPUBuffer, wgpuBufferAddRef, wgpuBufferRelease>;
using CommandBuffer = Handle<WGPUCommandBuffer, wgpuCommandBufferAddRef, wgpuCommandBufferRelease>;
using CommandEncoder = Handle<WGPUCommandEncoder, wgpuCommandEncoderAddRef, wgpuCommandEncoderRelease>;
using ComputePassEncoder =
    Handle<WGPUComputePassEncoder, wgpuComputePassEncoderAddRef, wgpuComputePassEncoderRelease>;
using ComputePipeline = Handle<WGPUComputePipeline, wgpuComputePipelineAddRef, wgpuComputePipelineRelease>;
using Device = Handle<WGPUDevice, wgpuDeviceAddRef, wgpuDeviceRelease>;
using ExternalTexture = Handle<WGPUExternalTexture, wgpuExternalTextureAddRef, wgpuExternalTextureRelease>;
using Instance = Handle<WGPUInstance, wgpuInstanceAddRef, wgpuInstanceRelease>;
using PipelineLayout = Handle<WGPUPipelineLayout, wgpuPipelineLayoutAddRef, wgpuPipelineLayoutRelease>;
using QuerySet = Handle<WGPUQuerySet, wgpuQuerySetAddRef, wgpuQuerySetRelease>;
using Queue = Handle<WGPUQueue, wgpuQueueAddRef, wgpuQueueRelease>;
using RenderBundle = Handle<WGPURenderBundle, wgpuRenderBundleAddRef, wgpuRenderBundleRelease>;
using RenderBundleEncoder =
    Handle<WGPURenderBundleEncoder, wgpuRenderBundleEncoderAddRef, wgpuRenderBundleEncoderRelease>;
using RenderPassEncoder =
    Handle<WGPURenderPassEncoder, wgpuRenderPassEncoderAddRef, wgpuRenderPassEncoderRelease>;
using RenderPipeline = Handle<WGPURenderPipeline, wgpuRenderPipelineAddRef, wgpuRenderPipelineRelease>;
using Sampler = Handle<WGPUSampler, wgpuSamplerAddRef, wgpuSamplerRelease>;
using ShaderModule = Handle<WGPUShaderModule, wgpuShaderModuleAddRef, wgpuShaderModuleRelease>;
using SharedBufferMemory =
    Handle<WGPUSharedBufferMemory, wgpuSharedBufferMemoryAddRef, wgpuSharedBufferMemoryRelease>;
using SharedFence = Handle<WGPUSharedFence, wgpuSharedFenceAddRef, wgpuSharedFenceRelease>;
using SharedTextureMemory =
    Handle<WGPUSharedTextureMemory, wgpuSharedTextureMemoryAddRef, wgpuSharedTextureMemoryRelease>;
using Surface = Handle<WGPUSurface, wgpuSurfaceAddRef, wgpuSurfaceRelease>;
using Texture = Handle<WGPUTexture, wgpuTextureAddRef, wgpuTextureRelease>;
using TextureView = Handle<WGPUTextureView, wgpuTextureViewAddRef, wgpuTextureViewRelease>;

// The library's enumerations and plain structures under the names the render layer uses.
using AdapterType = WGPUAdapterType;
using BackendType = WGPUBackendType;
using CompatibilityModeLimits = WGPUCompatibilityModeLimits;
using DeviceLostReason = WGPUDeviceLostReason;
using ErrorType = WGPUErrorType;
using FeatureName = WGPUFeatureName;
using Future = WGPUFuture;
using Limits = WGPULimits;
using RequestAdapterOptions = WGPURequestAdapterOptions;
using StringView = WGPUStringView;

} // namespace wgpu

namespace rhi {

// A view of `text` for the library; the text must outlive the call that reads the view.
inline WGPUStringView toStringView(std::string_view text) {
    return WGPUStringView{text.data(), text.size()};
}

// An owned copy of a library string; a null view (an absent string) gives the empty text.
inline std::string toString(WGPUStringView view) {
    if (view.data == nullptr) {
        return {};
    }
    if (view.length == WGPU_STRLEN) {
        return std::string(view.data);
    }
    return std::string(view.data, view.length);
}

} // namespace rhi
