#pragma once

// A GPU image: one WebGPU texture classified into a texture type, with views created on first
// request and cached per aspect, per mip level and per layer. Views handed out are new references;
// the cached ones live as long as the texture. Used on the thread that owns the device; the caches
// fill lazily without locks, also from const operations.

#include "rhi/ImageTypes.h"
#include "rhi/PixelFormat.h"
#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace rhi {

class RenderDevice;
namespace detail {
struct DeviceContext;
}

enum class TextureType : std::uint32_t {
    Undefined = 0,
    Texture1D = 1,
    Texture1DArray = 2,
    Texture2D = 3,
    Texture2DArray = 4,
    Texture3D = 5,
    TextureCube = 6,
    TextureCubeArray = 7,
};

class Texture {
public:
    struct CreateInfo {
        Extent2D extent;                  // height 0: one-dimensional
        std::uint32_t depth = 0;          // 3D only
        PixelFormat pixelFormat = PixelFormat::Undefined;
        std::uint32_t numMipLevels = 1;   // 0: the full chain
        std::uint32_t numLayers = 0;      // 0: not an array
        std::uint32_t numFaces = 1;       // 6 for a cube map
        ImageUsage usageFlags = ImageUsage::Sampled;
    };

    struct AspectData {
        wgpu::TextureView view;                  // all mip levels and layers
        std::vector<wgpu::TextureView> mipLevels; // one per mip level
        std::vector<wgpu::TextureView> layers;    // one per layer
    };

    class Builder {
    public:
        Builder& setExtent(Extent2D extent, std::uint32_t depth = 0);
        Builder& setPixelFormat(PixelFormat format);
        Builder& setNumMipLevels(std::uint32_t count);
        Builder& setNumLayers(std::uint32_t count);
        Builder& setCubemap(bool cubemap);
        Builder& setUsageFlags(ImageUsage usage);
        Builder& setupOptimalSampler(bool enabled);
        // Empty (after an error line) when the format does not support the usages.
        [[nodiscard]] Texture build(RenderDevice& device) const;

    private:
        Extent2D extent_{1, 1};
        std::uint32_t depth_ = 0;
        PixelFormat pixelFormat_ = PixelFormat::RGBA8_UNorm;
        std::optional<std::uint32_t> numMipLevels_;
        std::optional<std::uint32_t> numLayers_;
        bool cubemap_ = false;
        ImageUsage usageFlags_ = ImageUsage::Sampled;
        bool optimalSampler_ = false;
    };

    static TextureType typeOf(const CreateInfo& info);

    Texture() = default;
    Texture(detail::DeviceContext& context, CreateInfo&& info);
    // Takes over `texture`: a 2D wrapper, one mip level and layer, copy, render and sample usages.
    Texture(detail::DeviceContext& context, wgpu::Texture texture, Extent2D extent, PixelFormat format);
    virtual ~Texture();

    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    explicit operator bool() const { return static_cast<bool>(handle_); }
    friend bool operator==(const Texture& a, const Texture& b) { return a.handle_ == b.handle_; }

    [[nodiscard]] TextureType getType() const { return type_; }
    [[nodiscard]] Extent2D getExtent() const { return extent_; }
    [[nodiscard]] std::uint32_t getDepth() const { return depth_; }
    [[nodiscard]] std::uint32_t getNumMipLevels() const { return numMipLevels_; }
    [[nodiscard]] std::uint32_t getNumLayers() const { return numLayers_; }
    [[nodiscard]] std::uint32_t getTotalLayers() const { return totalLayers_; }
    [[nodiscard]] PixelFormat getPixelFormat() const { return pixelFormat_; }
    [[nodiscard]] ImageUsage getUsageFlags() const { return usage_; }
    [[nodiscard]] WGPUTexture getImageHandle() const { return handle_.get(); }
    [[nodiscard]] ImageLayout getImageLayout() const { return layout_; }
    [[nodiscard]] const BarrierScope& getBarrierScope() const { return barrierScope_; }
    [[nodiscard]] WGPUSampler getSampler() const { return sampler_; }
    void setSampler(WGPUSampler sampler) { sampler_ = sampler; }
    void setExternalState(ImageLayout layout, const BarrierScope& scope) const {
        layout_ = layout;
        barrierScope_ = scope;
    }

    // Aspect 0 is the format's default; above 3 throws std::out_of_range.
    [[nodiscard]] wgpu::TextureView getImageView(ImageAspect aspect = ImageAspect::None) const;
    [[nodiscard]] std::span<const wgpu::TextureView> getMipLevels(ImageAspect aspect = ImageAspect::None) const;
    [[nodiscard]] wgpu::TextureView getMipLevel(std::uint32_t level, ImageAspect aspect = ImageAspect::None) const;
    // Only 2D arrays and cube maps have per-layer views.
    [[nodiscard]] std::span<const wgpu::TextureView> getLayers(ImageAspect aspect = ImageAspect::None) const;
    [[nodiscard]] wgpu::TextureView getLayer(std::uint32_t index, std::optional<CubeFace> face = std::nullopt,
                                             ImageAspect aspect = ImageAspect::None) const;
    // Bytes of all mip levels and layers.
    [[nodiscard]] std::uint64_t getSize() const;

    // Which image this is to a writer that draws into it frame after frame: the same nonzero value
    // means the same image, still holding what that writer last drew; 0 when unknown. Every wrapper
    // of one image shares it.
    [[nodiscard]] std::uint64_t getContentIdentity() const { return contentIdentity_ ? *contentIdentity_ : 0; }
    void setContentIdentity(std::shared_ptr<std::uint64_t> identity) { contentIdentity_ = std::move(identity); }
    // Another writer drew into the image: its identity changes, so the usual writer draws it whole next.
    void markOverdrawn() const;

    void _destroy();

private:
    AspectData& aspectData(ImageAspect aspect) const;
    WGPUTextureViewDimension viewDimension() const;

    detail::DeviceContext* context_ = nullptr;
    wgpu::Texture handle_;
    TextureType type_ = TextureType::Undefined;
    mutable ImageLayout layout_ = ImageLayout::Undefined;
    mutable BarrierScope barrierScope_ = kInitialBarrierScope;
    mutable std::array<std::optional<AspectData>, 4> aspects_;
    WGPUSampler sampler_ = nullptr; // not owned
    Extent2D extent_;
    std::uint32_t depth_ = 0;
    PixelFormat pixelFormat_ = PixelFormat::Undefined;
    std::uint32_t numMipLevels_ = 1;
    std::uint32_t numLayers_ = 0;
    std::uint32_t totalLayers_ = 0;
    ImageUsage usage_ = ImageUsage::Sampled;
    std::shared_ptr<std::uint64_t> contentIdentity_;
};

// A content identity no image has had before in this process.
[[nodiscard]] std::uint64_t newContentIdentity();

[[nodiscard]] bool isFormatSupported(const RenderDevice& device, PixelFormat format, ImageUsage usage);
[[nodiscard]] ImageAspect getAspectMask(const Texture& texture);
[[nodiscard]] bool isCubemap(const Texture& texture);
[[nodiscard]] std::uint32_t calcMipLevels(Extent2D extent);
[[nodiscard]] std::uint32_t calcMipLevels(std::uint32_t size);
[[nodiscard]] glm::uvec3 calcMipSize(const glm::uvec3& size, std::uint32_t level);

} // namespace rhi
