/*
 * Creates WebGPU textures, deriving type, usage and mip count from a creation request, and hands
 * out views of them. Views are built on first request and cached per aspect, so the const getters
 * fill a cache that lasts until the texture is destroyed or assigned over. The getters for one
 * level or one layer go through the list getters and clamp the index. The builder checks format
 * support, then has the device create the texture and, if asked, its sampler. A texture without a
 * handle is the empty state, and its view getters return nothing.
 */
#include "rhi/Texture.h"

#include "rhi/DeviceContext.h"
#include "rhi/RenderDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <utility>

namespace rhi {

namespace {

// Levels down to a single texel, floor(log2(size)) + 1: both 256 and 300 give 9. Zero is raised to
// 1 first, because log2(0) is minus infinity and has no integer value.
std::uint32_t fullChain(std::uint32_t size) {
    return static_cast<std::uint32_t>(std::floor(std::log2(static_cast<double>(std::max(size, 1u))))) + 1;
}

WGPUTextureViewDimension dimensionOf(TextureType type) {
    switch (type) {
    case TextureType::Texture1D: return WGPUTextureViewDimension_1D;
    case TextureType::Texture2D: return WGPUTextureViewDimension_2D;
    case TextureType::Texture2DArray: return WGPUTextureViewDimension_2DArray;
    case TextureType::Texture3D: return WGPUTextureViewDimension_3D;
    case TextureType::TextureCube: return WGPUTextureViewDimension_Cube;
    case TextureType::TextureCubeArray: return WGPUTextureViewDimension_CubeArray;
    default: return WGPUTextureViewDimension_Undefined;
    }
}

wgpu::TextureView createView(WGPUTexture texture, WGPUTextureFormat format, WGPUTextureViewDimension dimension,
                             std::uint32_t baseMip, std::uint32_t mipCount, std::uint32_t baseLayer,
                             std::uint32_t layerCount, ImageAspect aspect) {
    WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
    // A depth-only or stencil-only view of a combined depth-stencil texture must not name the
    // combined format; undefined lets the library take the aspect's own format.
    const bool combined =
        format == WGPUTextureFormat_Depth24PlusStencil8 || format == WGPUTextureFormat_Depth32FloatStencil8;
    descriptor.format =
        combined && (aspect == ImageAspect::Depth || aspect == ImageAspect::Stencil) ? WGPUTextureFormat_Undefined
                                                                                       : format;
    descriptor.dimension = dimension;
    descriptor.baseMipLevel = baseMip;
    descriptor.mipLevelCount = mipCount;
    descriptor.baseArrayLayer = baseLayer;
    descriptor.arrayLayerCount = layerCount;
    descriptor.aspect = detail::toWebGPU(aspect);
    return wgpu::TextureView::acquire(wgpuTextureCreateView(texture, &descriptor));
}

} // namespace

// The order of the tests settles overlapping requests: six faces win over depth, and depth wins
// over height. A layer count of 0 means no array, while 1 already gives an array type, so 6 faces
// with 1 layer is a TextureCubeArray. A volume with layers comes out Undefined.
TextureType Texture::typeOf(const CreateInfo& info) {
    if (info.numFaces == 6) {
        return info.numLayers == 0 ? TextureType::TextureCube : TextureType::TextureCubeArray;
    }
    if (info.depth != 0) {
        return info.numLayers == 0 ? TextureType::Texture3D : TextureType::Undefined;
    }
    if (info.extent.height == 0) {
        return info.numLayers == 0 ? TextureType::Texture1D : TextureType::Texture1DArray;
    }
    return info.numLayers == 0 ? TextureType::Texture2D : TextureType::Texture2DArray;
}

Texture::Texture(detail::DeviceContext& context, CreateInfo&& info) : context_(&context) {
    type_ = typeOf(info);
    // A count of 0 asks for the full chain of the larger side: 1024 by 256 gives 11 levels. It is
    // written back to info because the descriptor and numMipLevels_ read it from there.
    if (info.numMipLevels == 0) {
        info.numMipLevels = fullChain(std::max(info.extent.width, info.extent.height));
    }

    WGPUTextureUsage usage = detail::toWebGPU(info.usageFlags);
    // The flags added here reach only the WebGPU descriptor; usage_ keeps what the caller asked
    // for. WebGPU does not accept compressed formats as render attachments.
    if (!isCompressed(info.pixelFormat)) {
        // Blits and mipmap generation read from copy sources and draw into copy destinations.
        if (hasUsage(info.usageFlags, ImageUsage::TransferSrc)) {
            usage |= WGPUTextureUsage_TextureBinding;
        }
        if (hasUsage(info.usageFlags, ImageUsage::TransferDst) &&
            getAspectMask(info.pixelFormat) == ImageAspect::Color && isColorRenderable(info.pixelFormat)) {
            usage |= WGPUTextureUsage_RenderAttachment;
        }
    }

    // Faces count as layers, as in WebGPU: 2 cubes make 2 * 6 = 12, and a plain 2D texture with
    // numFaces 1 and numLayers 0 makes 1. numFaces must be at least 1, or no layers would remain.
    const std::uint32_t totalLayers = std::max(info.numLayers, 1u) * info.numFaces;
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.usage = usage;
    // The third size component is the depth of a 3D texture but the layer count of the others. A
    // cube is thus a 2D texture with 6 layers and becomes a cube only through its view dimension.
    if (type_ == TextureType::Texture3D) {
        descriptor.dimension = WGPUTextureDimension_3D;
        descriptor.size = {info.extent.width, std::max(info.extent.height, 1u), std::max(info.depth, 1u)};
    } else {
        descriptor.dimension = (type_ == TextureType::Texture1D || type_ == TextureType::Texture1DArray)
                                   ? WGPUTextureDimension_1D
                                   : WGPUTextureDimension_2D;
        descriptor.size = {info.extent.width, std::max(info.extent.height, 1u), totalLayers};
    }
    descriptor.format = detail::toWebGPU(info.pixelFormat);
    descriptor.mipLevelCount = info.numMipLevels;
    descriptor.sampleCount = 1;
    handle_ = wgpu::Texture::acquire(wgpuDeviceCreateTexture(context.device.get(), &descriptor));

    extent_ = info.extent;
    depth_ = info.depth;
    pixelFormat_ = info.pixelFormat;
    numMipLevels_ = info.numMipLevels;
    numLayers_ = info.numLayers;
    totalLayers_ = totalLayers;
    usage_ = info.usageFlags;
}

// Wraps an existing texture as a 2D one with one level and one layer. Extent, format and the usage
// flags set here are taken as given, so they have to match the handle.
Texture::Texture(detail::DeviceContext& context, wgpu::Texture texture, Extent2D extent, PixelFormat format)
    : context_(&context), handle_(std::move(texture)), type_(TextureType::Texture2D), extent_(extent),
      pixelFormat_(format), numMipLevels_(1), numLayers_(1), totalLayers_(1),
      usage_(ImageUsage::TransferSrc | ImageUsage::TransferDst | ImageUsage::RenderTarget | ImageUsage::Sampled) {}

Texture::~Texture() { _destroy(); }

// Numbers start at 1 and are shared by all textures. Relaxed order is enough: fetch_add alone
// keeps two threads from getting the same value, and no other memory is published through it.
std::uint64_t newContentIdentity() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Replaces the number in place, so an identity noted earlier no longer matches. A texture without
// an identity stays without one.
void Texture::markOverdrawn() const {
    if (contentIdentity_) {
        *contentIdentity_ = newContentIdentity();
    }
}

Texture::Texture(Texture&& other) noexcept { *this = std::move(other); }

// The final _destroy on the source is needed because plain fields such as type_ and extent_ are
// only copied: without it the source would still report its old type and size. Self-assignment is
// skipped, since the first _destroy would wipe the object.
Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        _destroy();
        context_ = other.context_;
        handle_ = std::move(other.handle_);
        type_ = other.type_;
        layout_ = other.layout_;
        barrierScope_ = other.barrierScope_;
        aspects_ = std::move(other.aspects_);
        sampler_ = other.sampler_;
        extent_ = other.extent_;
        depth_ = other.depth_;
        pixelFormat_ = other.pixelFormat_;
        numMipLevels_ = other.numMipLevels_;
        numLayers_ = other.numLayers_;
        totalLayers_ = other.totalLayers_;
        usage_ = other.usage_;
        contentIdentity_ = std::move(other.contentIdentity_);
        other._destroy();
    }
    return *this;
}

// Releases the views and the texture and also puts every field back to its empty value, so the
// object can be assigned again and a second call changes nothing.
void Texture::_destroy() {
    for (auto& aspect : aspects_) {
        aspect.reset();
    }
    handle_.reset();
    contentIdentity_.reset();
    context_ = nullptr;
    type_ = TextureType::Undefined;
    layout_ = ImageLayout::Undefined;
    barrierScope_ = kInitialBarrierScope;
    sampler_ = nullptr;
    extent_ = {};
    depth_ = 0;
    pixelFormat_ = PixelFormat::Undefined;
    numMipLevels_ = 1;
    numLayers_ = 0;
    totalLayers_ = 0;
    usage_ = ImageUsage::Sampled;
}

// One slot per aspect value from 0 to 3, created on first use. The reference is good until
// _destroy resets the slot.
Texture::AspectData& Texture::aspectData(ImageAspect aspect) const {
    const auto index = static_cast<std::uint32_t>(aspect);
    if (index > 3) {
        throw std::out_of_range("Texture aspect is out of range");
    }
    auto& slot = aspects_[index];
    if (!slot) {
        slot.emplace();
    }
    return *slot;
}

WGPUTextureViewDimension Texture::viewDimension() const { return dimensionOf(type_); }

namespace {
// Turns None into the format's own mask, so that None and that mask share one cache slot. The
// getters call this before they test the handle, so a bad aspect throws even on an empty texture.
ImageAspect resolve(ImageAspect aspect, PixelFormat format) {
    if (static_cast<std::uint32_t>(aspect) > 3) {
        throw std::out_of_range("Texture aspect is out of range");
    }
    return aspect == ImageAspect::None ? getAspectMask(format) : aspect;
}
} // namespace

wgpu::TextureView Texture::getImageView(ImageAspect aspect) const {
    aspect = resolve(aspect, pixelFormat_);
    if (!handle_) {
        return {};
    }
    AspectData& data = aspectData(aspect);
    if (!data.view) {
        // A view of a 3D texture must have exactly one array layer, as its slices are not layers.
        // For a single cube totalLayers_ is 6, the count a cube view requires.
        const std::uint32_t layers = type_ == TextureType::Texture3D ? 1 : std::max(totalLayers_, 1u);
        data.view = createView(handle_.get(), detail::toWebGPU(pixelFormat_), viewDimension(), 0, numMipLevels_, 0,
                               layers, aspect);
    }
    return data.view;
}

// Builds the views of all levels at once, one level each. The span points into the cache, so it
// must not be used after the texture is destroyed.
std::span<const wgpu::TextureView> Texture::getMipLevels(ImageAspect aspect) const {
    aspect = resolve(aspect, pixelFormat_);
    if (!handle_) {
        return {};
    }
    AspectData& data = aspectData(aspect);
    if (data.mipLevels.empty()) {
        WGPUTextureViewDimension dimension = viewDimension();
        // Storage bindings cannot be cube views.
        if (hasUsage(usage_, ImageUsage::Storage) &&
            (type_ == TextureType::TextureCube || type_ == TextureType::TextureCubeArray)) {
            // The cache has one list per aspect, so a cube with storage usage gets array views
            // here for its other uses too.
            dimension = WGPUTextureViewDimension_2DArray;
        }
        const std::uint32_t layers = type_ == TextureType::Texture3D ? 1 : std::max(totalLayers_, 1u);
        data.mipLevels.reserve(numMipLevels_);
        for (std::uint32_t level = 0; level < numMipLevels_; ++level) {
            data.mipLevels.push_back(createView(handle_.get(), detail::toWebGPU(pixelFormat_), dimension, level, 1,
                                                0, layers, aspect));
        }
    }
    return data.mipLevels;
}

wgpu::TextureView Texture::getMipLevel(std::uint32_t level, ImageAspect aspect) const {
    const auto levels = getMipLevels(aspect);
    if (levels.empty()) {
        return {};
    }
    // A level past the end gives the last one: level 9 of 5 returns view 4.
    return levels[std::min<std::size_t>(level, levels.size() - 1)];
}

// One 2D view per layer, of mip level 0 only. Types other than 2D arrays and cubes get an empty
// span, and getLayer then returns an empty view.
std::span<const wgpu::TextureView> Texture::getLayers(ImageAspect aspect) const {
    aspect = resolve(aspect, pixelFormat_);
    if (!handle_ || (type_ != TextureType::Texture2DArray && type_ != TextureType::TextureCube &&
                     type_ != TextureType::TextureCubeArray)) {
        return {};
    }
    AspectData& data = aspectData(aspect);
    if (data.layers.empty()) {
        data.layers.reserve(totalLayers_);
        for (std::uint32_t layer = 0; layer < totalLayers_; ++layer) {
            data.layers.push_back(createView(handle_.get(), detail::toWebGPU(pixelFormat_),
                                             WGPUTextureViewDimension_2D, 0, 1, layer, 1, aspect));
        }
    }
    return data.layers;
}

wgpu::TextureView Texture::getLayer(std::uint32_t index, std::optional<CubeFace> face, ImageAspect aspect) const {
    const auto layers = getLayers(aspect);
    if (layers.empty()) {
        return {};
    }
    // With a face, index counts cubes: cube 1, face 2 is layer 6 * 1 + 2 = 8. Without one, index
    // is the layer itself. The sum is made in 64 bits so that a huge index is clamped to the last
    // layer and does not wrap to a low one.
    const std::uint64_t layer = face ? static_cast<std::uint64_t>(*face) + 6ull * index : index;
    return layers[static_cast<std::size_t>(std::min<std::uint64_t>(layer, layers.size() - 1))];
}

// Sums the texels of the levels, no side going below 1, then multiplies by layers and bytes per
// pixel. A 4 by 2 texture with 3 levels has 8 + 2 + 1 = 11 texels, or 44 bytes at 4 bytes each.
std::uint64_t Texture::getSize() const {
    std::uint64_t texels = 0;
    for (std::uint32_t level = 0; level < numMipLevels_; ++level) {
        const float scale = std::pow(0.5f, static_cast<float>(level));
        const auto side = [scale](std::uint32_t value) {
            return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<float>(value) * scale));
        };
        texels += side(extent_.width) * side(std::max(extent_.height, 1u)) * side(std::max(depth_, 1u));
    }
    return texels * std::max(totalLayers_, 1u) * getBytesPerPixel(pixelFormat_);
}

Texture::Builder& Texture::Builder::setExtent(Extent2D extent, std::uint32_t depth) {
    extent_ = extent;
    depth_ = depth;
    return *this;
}
Texture::Builder& Texture::Builder::setPixelFormat(PixelFormat format) {
    pixelFormat_ = format;
    return *this;
}
Texture::Builder& Texture::Builder::setNumMipLevels(std::uint32_t count) {
    numMipLevels_ = count;
    return *this;
}
Texture::Builder& Texture::Builder::setNumLayers(std::uint32_t count) {
    numLayers_ = count;
    return *this;
}
Texture::Builder& Texture::Builder::setCubemap(bool cubemap) {
    cubemap_ = cubemap;
    return *this;
}
Texture::Builder& Texture::Builder::setUsageFlags(ImageUsage usage) {
    usageFlags_ = usage;
    return *this;
}
Texture::Builder& Texture::Builder::setupOptimalSampler(bool enabled) {
    optimalSampler_ = enabled;
    return *this;
}

// An unsupported format is logged and gives an empty Texture, so callers have to test the result.
// A cubemap wins over depth and uses only the width, as its faces are square; a volume ignores the
// layer count.
Texture Texture::Builder::build(RenderDevice& device) const {
    if (!isFormatSupported(device, pixelFormat_, usageFlags_)) {
        spdlog::error("[rhi] Texture::Builder: format {} unsupported for usage {:#x}.", toString(pixelFormat_),
                      static_cast<std::uint32_t>(usageFlags_));
        return {};
    }
    // An unset count becomes 0, which the Texture constructor reads as a full chain.
    const std::uint32_t mips = numMipLevels_.value_or(0);
    Texture texture;
    if (cubemap_) {
        texture = device.createCubemap(extent_.width, pixelFormat_, mips, numLayers_.value_or(0), usageFlags_);
    } else if (depth_ != 0) {
        texture = device.createTexture3D(extent_, depth_, pixelFormat_, mips, usageFlags_);
    } else {
        texture = device.createTexture2D(extent_, pixelFormat_, mips, numLayers_.value_or(0), usageFlags_);
    }
    // The level count comes from the finished texture, since the requested one may be unset or 0.
    // With 5 levels mipmapFilter is 1 and maxLod 5; with a single level they are 0 and 1.
    if (optimalSampler_ && texture) {
        SamplerInfo info;
        info.magFilter = 1;
        info.minFilter = 1;
        info.mipmapFilter = texture.getNumMipLevels() > 1 ? 1 : 0;
        info.addressModeU = static_cast<AddressMode>(0);
        info.addressModeV = static_cast<AddressMode>(0);
        info.addressModeW = static_cast<AddressMode>(0);
        info.maxAnisotropy = 16.0f;
        info.compareOp = std::nullopt;
        info.minLod = 0.0f;
        info.maxLod = static_cast<float>(texture.getNumMipLevels());
        info.tag = 1;
        device.setupSampler(texture, info);
    }
    return texture;
}

// The count test also catches numbers cast to PixelFormat from outside its range.
// Depth32F_Stencil8 is answered early because it is an optional WebGPU feature: the device
// decides, and without a context the answer is no.
bool isFormatSupported(const RenderDevice& device, PixelFormat format, ImageUsage usage) {
    if (format == PixelFormat::Depth16_Stencil8 || format == PixelFormat::Undefined ||
        static_cast<std::uint32_t>(format) >= kPixelFormatCount) {
        return false;
    }
    if (format == PixelFormat::Depth32F_Stencil8) {
        const detail::DeviceContext* context = device.getContext();
        return context != nullptr && context->features.depth32FloatStencil8 &&
               !hasUsage(usage, ImageUsage::Storage);
    }
    // Only colour formats have to be colour-renderable; a depth format used as a render target
    // passes this test.
    if (hasUsage(usage, ImageUsage::RenderTarget) && getAspectMask(format) == ImageAspect::Color &&
        !isColorRenderable(format)) {
        return false;
    }
    if (hasUsage(usage, ImageUsage::Storage) && !isStorageCapable(format)) {
        return false;
    }
    return true;
}

ImageAspect getAspectMask(const Texture& texture) { return getAspectMask(texture.getPixelFormat()); }

bool isCubemap(const Texture& texture) {
    return texture.getType() == TextureType::TextureCube || texture.getType() == TextureType::TextureCubeArray;
}

std::uint32_t calcMipLevels(Extent2D extent) { return fullChain(std::max(extent.width, extent.height)); }

std::uint32_t calcMipLevels(std::uint32_t size) { return fullChain(size); }

// Each level halves the sides and the fraction is cut off: a side of 5 gives 2 at level 1.
glm::uvec3 calcMipSize(const glm::uvec3& size, std::uint32_t level) {
    const double scale = std::pow(0.5, static_cast<double>(level));
    return {static_cast<std::uint32_t>(size.x * scale), static_cast<std::uint32_t>(size.y * scale),
            static_cast<std::uint32_t>(size.z * scale)};
}

} // namespace rhi
