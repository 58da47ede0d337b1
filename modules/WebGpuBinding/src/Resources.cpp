#include "GuestGpuSessionImpl.h"

#include "tovarin/js_runtime/Realm.h"

#include <algorithm>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;

namespace {

struct FormatBlock {
    WGPUTextureFormat format;
    std::uint32_t bytes;
    std::uint32_t width;
    std::uint32_t height;
};

// By name, so the table cannot drift from the linked header's numbering.
#define TOVARIN_FORMAT(name, bytes, w, h) FormatBlock{WGPUTextureFormat_##name, bytes, w, h}
#define TOVARIN_FORMAT_SRGB(name, bytes, w, h) TOVARIN_FORMAT(name##Unorm, bytes, w, h), TOVARIN_FORMAT(name##UnormSrgb, bytes, w, h)
constexpr FormatBlock kFormats[] = {
    TOVARIN_FORMAT(R8Unorm, 1, 1, 1), TOVARIN_FORMAT(R8Snorm, 1, 1, 1), TOVARIN_FORMAT(R8Uint, 1, 1, 1),
    TOVARIN_FORMAT(R8Sint, 1, 1, 1), TOVARIN_FORMAT(R16Unorm, 2, 1, 1), TOVARIN_FORMAT(R16Snorm, 2, 1, 1),
    TOVARIN_FORMAT(R16Uint, 2, 1, 1), TOVARIN_FORMAT(R16Sint, 2, 1, 1), TOVARIN_FORMAT(R16Float, 2, 1, 1),
    TOVARIN_FORMAT(RG8Unorm, 2, 1, 1), TOVARIN_FORMAT(RG8Snorm, 2, 1, 1), TOVARIN_FORMAT(RG8Uint, 2, 1, 1),
    TOVARIN_FORMAT(RG8Sint, 2, 1, 1), TOVARIN_FORMAT(R32Float, 4, 1, 1), TOVARIN_FORMAT(R32Uint, 4, 1, 1),
    TOVARIN_FORMAT(R32Sint, 4, 1, 1), TOVARIN_FORMAT(RG16Unorm, 4, 1, 1), TOVARIN_FORMAT(RG16Snorm, 4, 1, 1),
    TOVARIN_FORMAT(RG16Uint, 4, 1, 1), TOVARIN_FORMAT(RG16Sint, 4, 1, 1), TOVARIN_FORMAT(RG16Float, 4, 1, 1),
    TOVARIN_FORMAT_SRGB(RGBA8, 4, 1, 1), TOVARIN_FORMAT(RGBA8Snorm, 4, 1, 1), TOVARIN_FORMAT(RGBA8Uint, 4, 1, 1),
    TOVARIN_FORMAT(RGBA8Sint, 4, 1, 1), TOVARIN_FORMAT_SRGB(BGRA8, 4, 1, 1), TOVARIN_FORMAT(RGB10A2Uint, 4, 1, 1),
    TOVARIN_FORMAT(RGB10A2Unorm, 4, 1, 1), TOVARIN_FORMAT(RG11B10Ufloat, 4, 1, 1), TOVARIN_FORMAT(RGB9E5Ufloat, 4, 1, 1),
    TOVARIN_FORMAT(RG32Float, 8, 1, 1), TOVARIN_FORMAT(RG32Uint, 8, 1, 1), TOVARIN_FORMAT(RG32Sint, 8, 1, 1),
    TOVARIN_FORMAT(RGBA16Unorm, 8, 1, 1), TOVARIN_FORMAT(RGBA16Snorm, 8, 1, 1), TOVARIN_FORMAT(RGBA16Uint, 8, 1, 1),
    TOVARIN_FORMAT(RGBA16Sint, 8, 1, 1), TOVARIN_FORMAT(RGBA16Float, 8, 1, 1), TOVARIN_FORMAT(RGBA32Float, 16, 1, 1),
    TOVARIN_FORMAT(RGBA32Uint, 16, 1, 1), TOVARIN_FORMAT(RGBA32Sint, 16, 1, 1), TOVARIN_FORMAT(Stencil8, 1, 1, 1),
    TOVARIN_FORMAT(Depth16Unorm, 2, 1, 1), TOVARIN_FORMAT(Depth24Plus, 4, 1, 1), TOVARIN_FORMAT(Depth32Float, 4, 1, 1),
    TOVARIN_FORMAT(Depth24PlusStencil8, 5, 1, 1), TOVARIN_FORMAT(Depth32FloatStencil8, 5, 1, 1),
    TOVARIN_FORMAT_SRGB(BC1RGBA, 8, 4, 4), TOVARIN_FORMAT(BC4RUnorm, 8, 4, 4), TOVARIN_FORMAT(BC4RSnorm, 8, 4, 4),
    TOVARIN_FORMAT_SRGB(ETC2RGB8, 8, 4, 4), TOVARIN_FORMAT_SRGB(ETC2RGB8A1, 8, 4, 4), TOVARIN_FORMAT(EACR11Unorm, 8, 4, 4),
    TOVARIN_FORMAT(EACR11Snorm, 8, 4, 4), TOVARIN_FORMAT_SRGB(BC2RGBA, 16, 4, 4), TOVARIN_FORMAT_SRGB(BC3RGBA, 16, 4, 4),
    TOVARIN_FORMAT(BC5RGUnorm, 16, 4, 4), TOVARIN_FORMAT(BC5RGSnorm, 16, 4, 4), TOVARIN_FORMAT(BC6HRGBUfloat, 16, 4, 4),
    TOVARIN_FORMAT(BC6HRGBFloat, 16, 4, 4), TOVARIN_FORMAT_SRGB(BC7RGBA, 16, 4, 4), TOVARIN_FORMAT_SRGB(ETC2RGBA8, 16, 4, 4),
    TOVARIN_FORMAT(EACRG11Unorm, 16, 4, 4), TOVARIN_FORMAT(EACRG11Snorm, 16, 4, 4), TOVARIN_FORMAT_SRGB(ASTC4x4, 16, 4, 4),
    TOVARIN_FORMAT_SRGB(ASTC5x4, 16, 5, 4), TOVARIN_FORMAT_SRGB(ASTC5x5, 16, 5, 5), TOVARIN_FORMAT_SRGB(ASTC6x5, 16, 6, 5),
    TOVARIN_FORMAT_SRGB(ASTC6x6, 16, 6, 6), TOVARIN_FORMAT_SRGB(ASTC8x5, 16, 8, 5), TOVARIN_FORMAT_SRGB(ASTC8x6, 16, 8, 6),
    TOVARIN_FORMAT_SRGB(ASTC8x8, 16, 8, 8), TOVARIN_FORMAT_SRGB(ASTC10x5, 16, 10, 5), TOVARIN_FORMAT_SRGB(ASTC10x6, 16, 10, 6),
    TOVARIN_FORMAT_SRGB(ASTC10x8, 16, 10, 8), TOVARIN_FORMAT_SRGB(ASTC10x10, 16, 10, 10),
    TOVARIN_FORMAT_SRGB(ASTC12x10, 16, 12, 10), TOVARIN_FORMAT_SRGB(ASTC12x12, 16, 12, 12),
    TOVARIN_FORMAT(R8BG8Biplanar420Unorm, 6, 2, 2), TOVARIN_FORMAT(R10X6BG10X6Biplanar420Unorm, 12, 2, 2),
    TOVARIN_FORMAT(R8BG8A8Triplanar420Unorm, 10, 2, 2), TOVARIN_FORMAT(R8BG8Biplanar422Unorm, 4, 2, 1),
    TOVARIN_FORMAT(R8BG8Biplanar444Unorm, 3, 1, 1), TOVARIN_FORMAT(R10X6BG10X6Biplanar422Unorm, 8, 2, 1),
    TOVARIN_FORMAT(R10X6BG10X6Biplanar444Unorm, 6, 1, 1),
};
#undef TOVARIN_FORMAT_SRGB
#undef TOVARIN_FORMAT

// The linked library has no query for it: the binding view dimension follows the descriptor.
WGPUTextureViewDimension bindingViewDimension(const WGPUTextureDescriptor& descriptor) {
    switch (descriptor.dimension) {
    case WGPUTextureDimension_1D:
        return WGPUTextureViewDimension_1D;
    case WGPUTextureDimension_3D:
        return WGPUTextureViewDimension_3D;
    default:
        return descriptor.size.depthOrArrayLayers > 1 ? WGPUTextureViewDimension_2DArray : WGPUTextureViewDimension_2D;
    }
}

} // namespace

std::uint64_t guestTextureAllocationBytes(const WGPUTextureDescriptor& descriptor) noexcept {
    const auto row = std::find_if(std::begin(kFormats), std::end(kFormats),
                                  [&](const FormatBlock& f) { return f.format == descriptor.format; });
    if (row == std::end(kFormats)) {
        return 0;
    }
    const std::uint32_t levels = std::min<std::uint32_t>(std::max<std::uint32_t>(descriptor.mipLevelCount, 1), 32);
    const std::uint64_t samples = std::max<std::uint32_t>(descriptor.sampleCount, 1);
    const std::uint32_t depth = std::max<std::uint32_t>(descriptor.size.depthOrArrayLayers, 1);
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint64_t w = std::max<std::uint32_t>(descriptor.size.width >> level, 1);
        const std::uint64_t h = std::max<std::uint32_t>(descriptor.size.height >> level, 1);
        const std::uint64_t blocks = ((w + row->width - 1) / row->width) * ((h + row->height - 1) / row->height);
        const std::uint64_t layers = descriptor.dimension == WGPUTextureDimension_3D
                                         ? std::max<std::uint32_t>(descriptor.size.depthOrArrayLayers >> level, 1)
                                         : depth;
        total += blocks * row->bytes * samples * layers;
    }
    return total;
}

NativeObjectToken GuestGpuSession::createBuffer(GuestBufferDescriptor descriptor) {
    Impl& s = *impl_;
    if (!s.usableDevice()) {
        s.validation("GPUDevice is not active", descriptor.label);
        return {};
    }
    WGPUBufferDescriptor native = WGPU_BUFFER_DESCRIPTOR_INIT;
    native.label = WGPUStringView{descriptor.label.data(), descriptor.label.size()};
    native.usage = descriptor.usage;
    native.size = descriptor.size;
    native.mappedAtCreation = descriptor.mappedAtCreation ? 1U : 0U;
    Impl::BufferRecord record;
    record.handle = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(s.guestDevice->getWGPUDevice().get(), &native));
    record.label = std::move(descriptor.label);
    record.size = descriptor.size;
    record.usage = descriptor.usage;
    if (descriptor.mappedAtCreation) {
        record.mappedSize = descriptor.size;
        record.mappedMode = WGPUMapMode_Write;
    }
    const std::uint64_t charge = record.handle ? descriptor.size : 0;
    record.chargedBytes = charge;
    const std::uint32_t index = s.allocateSlot(InterfaceTag::Buffer, std::move(record));
    s.bufferBytes += charge; // after the allocation, which may throw
    return s.tokenFor(index);
}

NativeObjectToken GuestGpuSession::createTexture(const WGPUTextureDescriptor& descriptor, std::string label) {
    Impl& s = *impl_;
    if (!s.usableDevice()) {
        s.validation("GPUDevice is not active", label);
        return {};
    }
    WGPUTextureDescriptor native = descriptor;
    native.label = WGPUStringView{label.data(), label.size()};
    Impl::TextureRecord record;
    record.handle = wgpu::Texture::acquire(wgpuDeviceCreateTexture(s.guestDevice->getWGPUDevice().get(), &native));
    record.label = std::move(label);
    record.width = descriptor.size.width;
    record.height = descriptor.size.height;
    record.depthOrArrayLayers = descriptor.size.depthOrArrayLayers;
    record.mipLevelCount = descriptor.mipLevelCount;
    record.sampleCount = descriptor.sampleCount;
    record.dimension = descriptor.dimension;
    record.format = descriptor.format;
    record.usage = descriptor.usage;
    std::uint64_t charge = 0;
    if (record.handle) {
        record.textureBindingViewDimension = bindingViewDimension(descriptor);
        charge = guestTextureAllocationBytes(descriptor);
    }
    record.chargedBytes = charge;
    const std::uint32_t index = s.allocateSlot(InterfaceTag::Texture, std::move(record));
    s.textureBytes += charge;
    return s.tokenFor(index);
}

void GuestGpuSession::destroyBuffer(NativeObjectToken token) {
    Impl& s = *impl_;
    Impl::Slot* slot = s.slotFor(token, InterfaceTag::Buffer, "");
    auto* record = slot != nullptr ? std::get_if<Impl::BufferRecord>(&slot->record) : nullptr;
    if (record == nullptr || record->destroyed) {
        return;
    }
    s.bufferBytes -= std::min(s.bufferBytes, record->chargedBytes);
    record->chargedBytes = 0;
    for (js_runtime::ExternalArrayBuffer& range : record->mappedRanges) {
        s.realm.detach(range);
    }
    record->mappedRanges.clear();
    record->queueResource->destroyed = true;
    if (record->handle && !record->queueResource->arenaPacked) {
        wgpuBufferDestroy(record->handle.get());
    }
    record->destroyed = true;
    record->mappedOffset = 0;
    record->mappedSize = 0;
    record->mappedMode = 0;
    if (slot->releasePending && s.state == GuestGpuSessionState::Active) {
        s.collectSlot(token);
    }
}

void GuestGpuSession::destroyTexture(NativeObjectToken token) {
    Impl& s = *impl_;
    Impl::Slot* slot = s.slotFor(token, InterfaceTag::Texture, "");
    auto* record = slot != nullptr ? std::get_if<Impl::TextureRecord>(&slot->record) : nullptr;
    if (record == nullptr || record->destroyed) {
        return;
    }
    record->queueResource->destroyed = true;
    s.textureBytes -= std::min(s.textureBytes, record->chargedBytes);
    record->chargedBytes = 0;
    if (record->handle && !record->canvasFrameTarget) {
        wgpuTextureDestroy(record->handle.get());
    }
    record->destroyed = true;
}

} // namespace tovarin::webgpu
