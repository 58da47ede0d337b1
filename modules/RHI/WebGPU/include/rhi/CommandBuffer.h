#pragma once

// The render layer's recorder over one WebGPU command encoder, with a Vulkan-like surface: render
// passes are opened and closed explicitly; compute passes open on the first dispatch and close on any
// operation that needs the plain encoder. Pipeline, bind groups, vertex and index buffers and push
// data are recorded as state and emitted only when a draw or dispatch needs them and they changed.
// Push constants are emulated through the device context's push-data ring.
//
// Threads: one thread at a time; no lock.

#include "rhi/Buffer.h"
#include "rhi/DescriptorSet.h"
#include "rhi/ImageTypes.h"
#include "rhi/Pipeline.h"
#include "rhi/PixelFormat.h"
#include "rhi/Texture.h"
#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace rhi {

namespace detail {
struct DeviceContext;
}

using ClearValue = std::variant<glm::vec4, glm::ivec4, glm::uvec4, float, std::uint32_t>;

struct AttachmentInfo {
    const Texture* texture = nullptr;
    std::optional<std::uint32_t> layer;
    std::optional<std::uint32_t> face;
    ClearValue clearValue = glm::vec4{0.0f};
    bool clear = false; // clear on load, else load the contents
};

struct FramebufferInfo {
    Rect2D area;
    std::uint32_t layers = 1; // not read by recording
    std::optional<AttachmentInfo> depthAttachment;
    bool depthReadOnly = false;
    std::optional<AttachmentInfo> stencilAttachment;
    bool stencilReadOnly = false;
    std::vector<AttachmentInfo> colorAttachments;
};

struct GeometryInfo {
    std::uint32_t topology = 0; // not read by drawing
    const Buffer* vertexBuffer = nullptr;
    std::uint32_t vertexOffset = 0; // first vertex
    std::uint32_t numVertices = 0;
    const IndexBuffer* indexBuffer = nullptr;
    std::uint32_t indexOffset = 0; // first index
    std::uint32_t numIndices = 0;
};

struct BufferCopy {
    std::uint64_t srcOffset = 0;
    std::uint64_t dstOffset = 0;
    std::uint64_t size = 0;
};

struct Offset3DExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
};

struct BufferImageCopy {
    std::uint64_t bufferOffset = 0;
    std::uint32_t bufferRowLength = 0;   // texels; 0 = tightly packed
    std::uint32_t bufferImageHeight = 0; // rows; 0 = tightly packed
    ImageSubresource imageSubresource;
    Offset3D imageOffset;
    Offset3DExtent imageExtent;
};

struct ImageCopy {
    ImageSubresource srcSubresource;
    Offset3D srcOffset;
    ImageSubresource dstSubresource;
    Offset3D dstOffset;
    Offset3DExtent extent;
};

// Barriers are tracked by WebGPU itself; the builder exists for callers written against it.
struct BarrierBuilder {};

class CommandBuffer {
public:
    enum class State : std::int32_t { Invalid = -1, Initial = 0, Recording = 1, Executable = 2, Pending = 3 };
    enum class MarkerTarget : std::uint8_t { Encoder = 0, RenderPass = 1, ComputePass = 2, Sealed = 3 };
    enum InvariantFlags : std::uint32_t {
        None = 0,
        PipelineBound = 2,
        GraphicsPipelineBound = 4,
        ComputePipelineBound = 8,
        InsideRenderPass = 16,
        OutsideRenderPass = 32,
    };

    static constexpr std::uint32_t kPushDataBytes = 64;
    static constexpr std::uint32_t kNoPushDataOffset = 0xFFFFFFFFu;

    CommandBuffer() = default;
    explicit CommandBuffer(detail::DeviceContext& context);
    CommandBuffer(CommandBuffer&& other) noexcept;
    CommandBuffer& operator=(CommandBuffer&& other) noexcept;
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;
    ~CommandBuffer();

    [[nodiscard]] State getState() const { return state_; }
    [[nodiscard]] WGPUCommandEncoder getHandle() const { return encoder_.get(); }
    [[nodiscard]] BarrierBuilder& getBarrierBuilder() { return barrierBuilder_; }
    [[nodiscard]] DescriptorSetBuilder createDescriptorSetBuilder();

    void begin();
    void end();
    void reset();

    void bindPipeline(const BasePipeline& pipeline);
    void bindDescriptorSet(std::uint32_t set, WGPUBindGroup bindGroup);
    void pushConstants(ShaderStages stages, std::uint32_t offset, std::uint32_t size, const void* data);

    void beginRendering(const FramebufferInfo& framebuffer);
    void endRendering();
    void setViewport(const Rect2D& rect);
    void setScissor(const Rect2D& rect);
    void draw(const GeometryInfo& geometry, std::uint32_t instanceCount = 1);
    void drawIndirect(const GeometryInfo& geometry, const Buffer& buffer, std::uint64_t offset);
    void drawFullScreenTriangle();
    void drawCube();

    void dispatch(const glm::uvec3& groupCount);
    void dispatch(const ComputePipeline& pipeline, const glm::uvec3& groupCount);

    // Clears and copies; outside a render pass.
    CommandBuffer& clear(const Buffer& buffer, const ClearValue& value = {});
    CommandBuffer& clear(const Texture& texture, const ClearValue& value);
    CommandBuffer& copyBuffer(const Buffer& source, const Buffer& destination, const BufferCopy& copy);
    CommandBuffer& copyBuffer(const Buffer& buffer, const Texture& texture, std::span<const BufferImageCopy> regions);
    CommandBuffer& copyBuffer(const Buffer& buffer, const Texture& texture);
    CommandBuffer& copyImage(const Texture& texture, const Buffer& buffer, ImageAspect aspect = ImageAspect::Color);
    CommandBuffer& copyImage(const Texture& source, const Texture& destination, const ImageCopy& copy);
    CommandBuffer& update(const Buffer& buffer, std::uint64_t offset, std::uint64_t size, const void* data);

    void blit(const Texture& source, const Texture& destination, TexelFilter filter);
    void blit(const Texture& source, const Texture& destination, const BlitRegion& region, TexelFilter filter);
    void generateMipmaps(const Texture& texture, TexelFilter filter);

    void insertFatBarrier() {}
    void flushBarriers() {}

    void _pushDebugGroup(std::string_view label);
    void _popDebugGroup();
    [[nodiscard]] bool _invariant(State state, std::uint32_t flags) const;
    void _destroy();
    // Set by the render device after the queue submit.
    void _setState(State state) { state_ = state; }
    [[nodiscard]] std::size_t _markerDepth() const { return markers_.size(); }

private:
    void endActivePass();
    void invalidatePassState();
    void sealPassMarkers(MarkerTarget target);
    void flushDeferredMarkerPops();
    bool preparePushData();
    template <typename SetBindGroup>
    void flushBindGroups(SetBindGroup&& setBindGroup);
    void flushRenderState();
    void flushComputeState();
    void bindEmptySets();
    void setVertexBuffer(const Buffer* buffer, std::uint64_t offset);
    void bindGeometryVertexBuffer(const Buffer* buffer);
    void setIndexBuffer(const IndexBuffer* buffer);
    void resetRecordingState();
    // A copy-source and copy-destination buffer handed to the deferred destruction.
    Buffer* paddedScratch(std::uint64_t size);

    detail::DeviceContext* context_ = nullptr;
    State state_ = State::Invalid;
    wgpu::CommandEncoder encoder_;
    wgpu::RenderPassEncoder renderPass_;
    wgpu::ComputePassEncoder computePass_;
    DescriptorSetAllocator allocator_;
    BarrierBuilder barrierBuilder_;
    const BasePipeline* pipeline_ = nullptr;
    bool pipelineDirty_ = false;
    const Buffer* vertexBuffer_ = nullptr;
    std::uint64_t vertexOffset_ = 0;
    const IndexBuffer* indexBuffer_ = nullptr;
    std::array<WGPUBindGroup, 4> bindGroups_{};
    std::uint32_t boundSets_ = 0;
    std::uint32_t dirtySets_ = 0;
    alignas(16) std::array<std::uint8_t, kPushDataBytes> pushData_{};
    bool pushWritten_ = false;
    bool pushDirty_ = false;
    std::uint32_t pushDataOffset_ = kNoPushDataOffset;
    std::vector<MarkerTarget> markers_;
    std::uint32_t deferredPops_ = 0;
    bool insideRenderPass_ = false;
};

// No operations: WebGPU tracks resource usage itself.
inline void prepareForAttachment(CommandBuffer&, const Texture&) {}
inline void prepareForReading(CommandBuffer&, const Texture&) {}

} // namespace rhi
