/*
 * Creates and destroys the GPU objects of a guest session and gives the guest tokens in place of
 * native handles. A create method checks the device or the parent object, makes the native object,
 * moves it into a record and returns the token of the slot that holds it; an empty token means no
 * slot was taken. The methods share the slot table and the byte counters in Impl. Views and bind
 * groups also share the queue resources of what they use, which is how a destroy becomes visible
 * to them. Bind group layouts list their dynamic bindings, and createBindGroup uses that list to
 * decide whether a uniform buffer may stay in its shared page. Allocating a slot can move records,
 * so record pointers must not be used across it.
 */
#include "GuestGpuSessionImpl.h"
#include "WgslInlining.h"

#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <type_traits>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;

namespace {

// Size of one block of a format: bytes for the whole block, width and height in texels. An
// uncompressed format has a 1x1 block, so bytes is then the size of a texel; BC1 packs 4x4 texels
// into 8 bytes.
struct FormatBlock {
    WGPUTextureFormat format;
    std::uint32_t bytes;
    std::uint32_t width;
    std::uint32_t height;
};

// By name, so the table cannot drift from the linked header's numbering.
#define TOVARIN_FORMAT(name, bytes, w, h) FormatBlock{WGPUTextureFormat_##name, bytes, w, h}
// Adds two rows that differ only in the name: RGBA8 gives RGBA8Unorm and RGBA8UnormSrgb with the
// same block.
#define TOVARIN_FORMAT_SRGB(name, bytes, w, h) TOVARIN_FORMAT(name##Unorm, bytes, w, h), TOVARIN_FORMAT(name##UnormSrgb, bytes, w, h)
// A planar format counts its planes together over one block. For 8-bit biplanar 4:2:0 a 2x2 block
// has 4 luma bytes and one 2-byte chroma pair, so 6; the triplanar form adds 4 alpha bytes and
// gives 10. A format without a row is charged zero bytes and gets no copy block, so a newly
// supported format needs a row here.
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
    // A 2D texture with 6 layers yields 2DArray, not a cube, and one with a single layer yields
    // plain 2D. An undefined dimension takes the same path as 2D.
    switch (descriptor.dimension) {
    case WGPUTextureDimension_1D:
        return WGPUTextureViewDimension_1D;
    case WGPUTextureDimension_3D:
        return WGPUTextureViewDimension_3D;
    default:
        return descriptor.size.depthOrArrayLayers > 1 ? WGPUTextureViewDimension_2DArray : WGPUTextureViewDimension_2D;
    }
}

// Depth, stencil and planar formats have a row in kFormats for memory accounting, but their byte
// count does not describe a copy. A format without a row also returns true here, so the caller
// must check for the row as well.
bool hasCopyBlock(WGPUTextureFormat format) {
    switch (format) {
    case WGPUTextureFormat_Stencil8:
    case WGPUTextureFormat_Depth16Unorm:
    case WGPUTextureFormat_Depth24Plus:
    case WGPUTextureFormat_Depth32Float:
    case WGPUTextureFormat_Depth24PlusStencil8:
    case WGPUTextureFormat_Depth32FloatStencil8:
    case WGPUTextureFormat_R8BG8Biplanar420Unorm:
    case WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm:
    case WGPUTextureFormat_R8BG8A8Triplanar420Unorm:
    case WGPUTextureFormat_R8BG8Biplanar422Unorm:
    case WGPUTextureFormat_R8BG8Biplanar444Unorm:
    case WGPUTextureFormat_R10X6BG10X6Biplanar422Unorm:
    case WGPUTextureFormat_R10X6BG10X6Biplanar444Unorm:
        return false;
    default:
        return true;
    }
}

// The result points into the constant table and stays valid for the life of the program. It is
// null for a format without a row.
const FormatBlock* formatBlock(WGPUTextureFormat format) {
    const auto* row =
        std::find_if(std::begin(kFormats), std::end(kFormats), [&](const FormatBlock& f) { return f.format == format; });
    return row == std::end(kFormats) ? nullptr : row;
}

// Native handle of a resource kind, for the index lookups of layouts and bind groups.
template <typename R> const R* liveRecord(Impl& s, const void* address, InterfaceTag tag) {
    // The address is the raw native handle. A slot with another tag gives null, as does an unknown
    // address. The result points into the slot, so use it before the next allocateSlot.
    Impl::Slot* slot = s.indexedSlot(address);
    return slot != nullptr && slot->tag == tag ? std::get_if<R>(&slot->record) : nullptr;
}

// R must be named by the caller, while H is deduced. A null handle is stored like any other, so
// the guest still gets a token when the native call returned nothing.
template <typename R, typename H> NativeObjectToken allocateResource(Impl& s, InterfaceTag tag, H handle, std::string label) {
    R record;
    record.handle = std::move(handle);
    record.label = std::move(label);
    return s.tokenFor(s.allocateSlot(tag, std::move(record)));
}

} // namespace

// Zero bytes in the result means that the format has no copy block. BC1 gives {4, 4, 8};
// Depth32Float gives {1, 1, 0}, whose 1x1 extent still allows division by width and height.
GuestTextureCopyBlock guestTextureCopyBlock(WGPUTextureFormat format) noexcept {
    const FormatBlock* row = formatBlock(format);
    if (row == nullptr || !hasCopyBlock(format)) {
        return {1, 1, 0};
    }
    return {row->width, row->height, row->bytes};
}

// Estimates the memory of a texture by summing its mip levels. An RGBA8 2D texture of 4x4 with 3
// levels, one layer and one sample costs 64 + 16 + 4 = 84 bytes. A format without a row counts as
// 0.
std::uint64_t guestTextureAllocationBytes(const WGPUTextureDescriptor& descriptor) noexcept {
    const FormatBlock* row = formatBlock(descriptor.format);
    if (row == nullptr) {
        return 0;
    }
    // The upper limit keeps the shifts below at 31 or less, since shifting a 32-bit value by 32 is
    // undefined. A mip count, sample count or depth of zero is counted as one.
    const std::uint32_t levels = std::min<std::uint32_t>(std::max<std::uint32_t>(descriptor.mipLevelCount, 1), 32);
    const std::uint64_t samples = std::max<std::uint32_t>(descriptor.sampleCount, 1);
    const std::uint32_t depth = std::max<std::uint32_t>(descriptor.size.depthOrArrayLayers, 1);
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Small levels shrink to zero when shifted, but a mip level is at least one texel wide: 5
        // >> 3 is 0 and counts as 1.
        const std::uint64_t w = std::max<std::uint32_t>(descriptor.size.width >> level, 1);
        const std::uint64_t h = std::max<std::uint32_t>(descriptor.size.height >> level, 1);
        // Rounds up to whole blocks, because a partly covered block is still stored in full. A
        // 10x10 level with 4x4 blocks needs 3 * 3 = 9 blocks.
        const std::uint64_t blocks = ((w + row->width - 1) / row->width) * ((h + row->height - 1) / row->height);
        // The depth of a 3D texture halves with each level, while array layers do not: 8 deep goes
        // 8, 4, 2, 1, but 8 layers stay 8 at every level.
        const std::uint64_t layers = descriptor.dimension == WGPUTextureDimension_3D
                                         ? std::max<std::uint32_t>(descriptor.size.depthOrArrayLayers >> level, 1)
                                         : depth;
        total += blocks * row->bytes * samples * layers;
    }
    return total;
}

// Takes the descriptor by value so that its label can be moved into the record. When the native
// call returns null, the buffer still gets a slot and a token, but is charged nothing.
NativeObjectToken GuestGpuSession::createBuffer(GuestBufferDescriptor descriptor) {
    Impl& s = *impl_;
    if (!s.usableDevice()) {
        s.validation("GPUDevice is not active", descriptor.label);
        return {};
    }
    WGPUBufferDescriptor native = WGPU_BUFFER_DESCRIPTOR_INIT;
    // Borrows the characters of descriptor.label, so the label must not be moved away until the
    // native buffer has been created.
    native.label = WGPUStringView{descriptor.label.data(), descriptor.label.size()};
    native.usage = descriptor.usage;
    native.size = descriptor.size;
    native.mappedAtCreation = descriptor.mappedAtCreation ? 1U : 0U;
    Impl::BufferRecord record;
    // A small uniform buffer lives in a shared page, with its guest size charged.
    if (auto slice = s.allocateUniform(descriptor)) {
        // The handle now names the whole page, which other guest buffers may share. Code that
        // binds it must add slice->offset and limit the range to the guest's size, as
        // createBindGroup does.
        record.handle = slice->page->buffer;
        record.queueResource->uniformSlice = std::move(slice);
    } else {
        record.handle = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(s.device(), &native));
    }
    record.label = std::move(descriptor.label);
    record.size = descriptor.size;
    record.usage = descriptor.usage;
    // The guest may write at once, so the record starts out as if the full range had been mapped
    // for writing.
    if (descriptor.mappedAtCreation) {
        record.mappedSize = descriptor.size;
        record.mappedMode = WGPUMapMode_Write;
    }
    record.queueResource->buffer = record.handle;
    // The record keeps the amount charged so that destroyBuffer can give back the same number. It
    // must be set before the record is moved into its slot.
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
    // The view points into label, so the move into the record has to wait until after the native
    // call.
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
    // Without a native texture there is no memory to charge, and the binding view dimension keeps
    // its default.
    if (record.handle) {
        record.textureBindingViewDimension = bindingViewDimension(descriptor);
        charge = guestTextureAllocationBytes(descriptor);
    }
    record.chargedBytes = charge;
    const std::uint32_t index = s.allocateSlot(InterfaceTag::Texture, std::move(record));
    s.textureBytes += charge;
    return s.tokenFor(index);
}

// Calling this again on a destroyed buffer returns early, so its bytes are given back once. The
// drain and flush run before the lookup and before the buffer is marked, so neither of them sees
// it as destroyed by this call.
void GuestGpuSession::destroyBuffer(NativeObjectToken token) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.flush("buffer.destroy");
    Impl::Slot* slot = s.slotFor(token, InterfaceTag::Buffer, "");
    auto* record = slot != nullptr ? std::get_if<Impl::BufferRecord>(&slot->record) : nullptr;
    if (record == nullptr || record->destroyed) {
        return;
    }
    // The minimum keeps the unsigned counter from wrapping below zero.
    s.bufferBytes -= std::min(s.bufferBytes, record->chargedBytes);
    record->chargedBytes = 0;
    // Destroying a mapped buffer also unmaps it, so the script's array buffers must be detached
    // before the native memory behind them goes away.
    for (js_runtime::ExternalArrayBuffer& range : record->mappedRanges) {
        s.realm.detach(range);
    }
    record->mappedRanges.clear();
    record->mappedSpans.clear();
    const std::shared_ptr<QueueResource>& queued = record->queueResource;
    // Bind groups that use this buffer track the same queue resource, so the mark reaches them
    // without a search for them.
    queued->invalidated = true;
    // Must be read before uniformSlice is reset below; afterwards a packed buffer would look like
    // an ordinary one. The destroy check that follows needs the slice too.
    queued->arenaDestroyed = static_cast<bool>(queued->uniformSlice);
    // A packed buffer's native buffer is the shared page: only submission learns of the end.
    if (record->handle && (!queued->uniformSlice || queued->uniformSlice->unpacked)) {
        wgpuBufferDestroy(record->handle.get());
    }
    queued->uniformSlice.reset();
    record->destroyed = true;
    record->mappedOffset = 0;
    record->mappedSize = 0;
    record->mappedMode = 0;
    // A slot whose release was pending is collected now. This has to stay last, since slot and
    // record must not be used once the slot has been collected.
    if (slot->releasePending && s.state == GuestGpuSessionState::Active) {
        s.collectSlot(token);
    }
}

// Keeps the order of destroyBuffer: drain and flush first, then look up and mark. A second call
// finds the destroyed flag and returns before the counter is touched.
void GuestGpuSession::destroyTexture(NativeObjectToken token) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.flush("texture.destroy");
    Impl::Slot* slot = s.slotFor(token, InterfaceTag::Texture, "");
    auto* record = slot != nullptr ? std::get_if<Impl::TextureRecord>(&slot->record) : nullptr;
    if (record == nullptr || record->destroyed) {
        return;
    }
    record->queueResource->invalidated = true;
    s.textureBytes -= std::min(s.textureBytes, record->chargedBytes);
    record->chargedBytes = 0;
    // The texture behind a canvas frame is only marked as destroyed for the guest; its native
    // texture is left alone here.
    if (record->handle && !record->canvasFrameTarget) {
        wgpuTextureDestroy(record->handle.get());
    }
    record->destroyed = true;
}

// No destroyed flag is checked here, so a second call repeats both steps, which WebGPU permits.
// Query sets are not part of the byte counters, so there is nothing to give back.
void GuestGpuSession::destroyQuerySet(NativeObjectToken token) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.flush("querySet.destroy");
    auto* record = s.recordFor<Impl::QuerySetRecord>(token, InterfaceTag::QuerySet);
    if (record == nullptr) {
        return;
    }
    record->queueResource->invalidated = true;
    if (record->handle) {
        wgpuQuerySetDestroy(record->handle.get());
    }
}

NativeObjectToken GuestGpuSession::createTextureView(NativeObjectToken texture, const WGPUTextureViewDescriptor& descriptor,
                                                     std::string label) {
    Impl& s = *impl_;
    auto* record = s.recordFor<Impl::TextureRecord>(texture, InterfaceTag::Texture);
    if (record == nullptr) {
        return {};
    }
    Impl::TextureViewRecord view;
    // The view shares the queue resource of its texture rather than getting one of its own, so
    // destroying the texture invalidates the view too.
    view.queueResource = record->queueResource;
    view.frameTarget = record->frameTarget;
    if (record->handle) {
        view.handle = wgpu::TextureView::acquire(wgpuTextureCreateView(record->handle.get(), &descriptor));
    }
    view.label = std::move(label);
    // Copied out because allocateSlot below may move the texture's record and leave the pointer
    // dangling.
    const bool canvasFrame = record->canvasFrameTarget;
    const NativeObjectToken token = s.tokenFor(s.allocateSlot(InterfaceTag::TextureView, std::move(view)));
    if (canvasFrame) {
        s.noteCanvasTextureView(texture, token);
    }
    return token;
}

// The label goes into the record alone; the native descriptor is passed on as the caller filled it
// in.
NativeObjectToken GuestGpuSession::createSampler(const WGPUSamplerDescriptor& descriptor, std::string label) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    return allocateResource<Impl::ResourceRecord<wgpu::Sampler>>(
        s, InterfaceTag::Sampler, wgpu::Sampler::acquire(wgpuDeviceCreateSampler(s.device(), &descriptor)),
        std::move(label));
}

NativeObjectToken GuestGpuSession::createQuerySet(const WGPUQuerySetDescriptor& descriptor, std::string label) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    return allocateResource<Impl::QuerySetRecord>(
        s, InterfaceTag::QuerySet, wgpu::QuerySet::acquire(wgpuDeviceCreateQuerySet(s.device(), &descriptor)),
        std::move(label));
}

// Besides creating the module, this adds to the preparation statistics and remembers modules whose
// WGSL expands into too many inlined calls. Such a module is still created and returned as usual.
NativeObjectToken GuestGpuSession::createShaderModule(const WGPUShaderModuleDescriptor& descriptor, std::string label) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    // Times the native call alone; the scan of the source below is not included.
    const std::int64_t start = Impl::steadyNanoseconds();
    auto module = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(s.device(), &descriptor));
    const std::int64_t elapsed = Impl::steadyNanoseconds() - start;
    // Only WGSL sources in the chain are counted; other chained structs are passed over. With a
    // null module the loop does not run, as there would be no handle to use as a key.
    for (const WGPUChainedStruct* chain = descriptor.nextInChain; chain != nullptr && module; chain = chain->next) {
        if (chain->sType != WGPUSType_ShaderSourceWGSL) {
            continue;
        }
        const WGPUStringView code = reinterpret_cast<const WGPUShaderSourceWGSL*>(chain)->code;
        const std::uint64_t calls =
            code.data == nullptr ? 0 : wgslInlinedCallCount(std::string_view(code.data, code.length));
        // A count equal to the limit is still accepted. The map entry holds its own reference to
        // the module, so the address used as its key cannot be reused by another module while the
        // entry exists.
        if (calls > kMaxInlinedShaderCalls) {
            s.oversizedModules.emplace(module.get(), std::make_pair(module, calls));
        }
    }
    // The first value counts the modules, the second sums their creation time in nanoseconds, so
    // dividing them gives the average.
    s.preparation.values[0].fetch_add(1);
    s.preparation.values[1].fetch_add(static_cast<std::uint64_t>(elapsed));
    return allocateResource<Impl::ResourceRecord<wgpu::ShaderModule>>(s, InterfaceTag::ShaderModule, std::move(module),
                                                                      std::move(label));
}

NativeObjectToken GuestGpuSession::createBindGroupLayout(const WGPUBindGroupLayoutDescriptor& descriptor,
                                                         std::string label) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    Impl::ResourceRecord<wgpu::BindGroupLayout> record;
    record.handle = wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(s.device(), &descriptor));
    record.label = std::move(label);
    // Collects the binding numbers that take a dynamic offset: with entries 0, 1 and 3, where 0
    // and 3 are dynamic, the list is {0, 3}. The list is shared by pointer with the pipeline
    // layouts and bind groups made from this layout, so it must not change after this.
    auto dynamic = std::make_shared<std::vector<std::uint32_t>>();
    for (std::size_t i = 0; i < descriptor.entryCount; ++i) {
        if (descriptor.entries[i].buffer.hasDynamicOffset != 0U) {
            dynamic->push_back(descriptor.entries[i].binding);
        }
    }
    record.dynamicBindings = std::move(dynamic);
    return s.tokenFor(s.allocateSlot(InterfaceTag::BindGroupLayout, std::move(record)));
}

// Returns one list per bind group, in group order. A null layout, which WebGPU uses to ask for an
// automatic one, and a handle without a live record both give an empty vector.
std::vector<Impl::DynamicBindings> Impl::layoutDynamicBindings(WGPUPipelineLayout layout) const {
    if (layout == nullptr) {
        return {};
    }
    auto* self = const_cast<Impl*>(this);
    const auto* record = liveRecord<PipelineLayoutRecord>(*self, layout, InterfaceTag::PipelineLayout);
    return record != nullptr ? record->groupDynamicBindings : std::vector<DynamicBindings>{};
}

NativeObjectToken GuestGpuSession::createPipelineLayout(const WGPUPipelineLayoutDescriptor& descriptor,
                                                        std::string label) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    Impl::PipelineLayoutRecord record;
    for (std::size_t i = 0; i < descriptor.bindGroupLayoutCount; ++i) {
        const auto* layout = liveRecord<Impl::ResourceRecord<wgpu::BindGroupLayout>>(s, descriptor.bindGroupLayouts[i],
                                                                                     InterfaceTag::BindGroupLayout);
        // An unknown layout still adds a null entry, so that the position in the vector remains
        // the group index. Skipping it for group 1 would put the list of group 2 at index 1.
        record.groupDynamicBindings.push_back(layout != nullptr ? layout->dynamicBindings : nullptr);
    }
    record.handle = wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(s.device(), &descriptor));
    record.label = std::move(label);
    return s.tokenFor(s.allocateSlot(InterfaceTag::PipelineLayout, std::move(record)));
}

// Works in two ways. With resourceTokens, which run parallel to the entries, buffers are resolved
// from their tokens and may be rewritten; without them, the native handles in the entries are used
// as given. In both cases the queue resources found are retained with the group.
NativeObjectToken GuestGpuSession::createBindGroup(const WGPUBindGroupDescriptor& descriptor, std::string label,
                                                   std::span<const NativeObjectToken> resourceTokens) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    Impl::RetainedSet retained;
    Impl::DynamicBindings dynamic;
    if (const auto* layout = liveRecord<Impl::ResourceRecord<wgpu::BindGroupLayout>>(s, descriptor.layout,
                                                                                     InterfaceTag::BindGroupLayout)) {
        dynamic = layout->dynamicBindings;
    }
    // The caller's entries are const, so offsets, sizes and buffers are changed in this copy.
    std::vector<WGPUBindGroupEntry> entries(descriptor.entries, descriptor.entries + descriptor.entryCount);
    std::vector<wgpu::Buffer> substitutes; // kept alive across the creation
    std::vector<wgpu::Buffer> destroyedStandIns;
    if (!resourceTokens.empty()) {
        for (std::size_t i = 0; i < entries.size() && i < resourceTokens.size(); ++i) {
            const NativeObjectToken& token = resourceTokens[i];
            // Slot zero marks an entry that has no token, and the entry stays as the caller wrote
            // it.
            if (token.slot == 0) {
                continue;
            }
            // The entry already holds its native view, so a texture token serves only to retain
            // the texture's queue resource.
            if (token.tag == static_cast<std::uint32_t>(InterfaceTag::Texture)) {
                if (auto* texture = s.recordFor<Impl::TextureRecord>(token, InterfaceTag::Texture)) {
                    s.track(retained, texture->queueResource);
                }
                continue;
            }
            auto* buffer = s.recordFor<Impl::BufferRecord>(token, InterfaceTag::Buffer);
            if (buffer == nullptr) {
                continue;
            }
            WGPUBindGroupEntry& entry = entries[i];
            // This must come before the handle is read and before the slice is tested below: an
            // unpacked buffer no longer gets the slice offset added.
            if (dynamic && std::find(dynamic->begin(), dynamic->end(), entry.binding) != dynamic->end()) {
                s.unpackUniform(*buffer, "dynamicOffset"); // a dynamic offset could reach past the slice
            }
            entry.buffer = buffer->handle.get();
            s.track(retained, buffer->queueResource);
            // The range is checked against the guest's size, so a binding past its end fails in the library.
            const bool whole = entry.size == WGPU_WHOLE_SIZE;
            // Testing the offset first keeps the unsigned subtraction from wrapping. With a size
            // of 256 and an offset of 64, a binding of 192 bytes fits and one of 256 does not.
            if (buffer->destroyed && entry.offset <= buffer->size &&
                (whole || buffer->size - entry.offset >= entry.size)) {
                // A destroyed buffer still makes a valid group; a submit that uses the group fails.
                // The library refuses a destroyed buffer here, so the group holds a buffer of the
                // same size and usage that is destroyed once the group is made.
                WGPUBufferDescriptor stand = WGPU_BUFFER_DESCRIPTOR_INIT;
                stand.usage = buffer->usage;
                stand.size = buffer->size;
                substitutes.push_back(wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(s.device(), &stand)));
                destroyedStandIns.push_back(substitutes.back());
                entry.buffer = substitutes.back().get();
            } else if (buffer->destroyed || entry.offset > buffer->size ||
                       (!whole && buffer->size - entry.offset < entry.size)) {
                // An error buffer makes the library reject the group. The real handle would not do
                // for a packed buffer, because the page is larger than the guest's buffer and
                // could hide the overrun.
                WGPUBufferDescriptor error = WGPU_BUFFER_DESCRIPTOR_INIT;
                error.usage = buffer->usage;
                error.size = buffer->size;
                substitutes.push_back(wgpu::Buffer::acquire(wgpuDeviceCreateErrorBuffer(s.device(), &error)));
                entry.buffer = substitutes.back().get();
            } else if (const auto& slice = buffer->queueResource->uniformSlice; slice && !slice->unpacked) {
                // The whole size has to be worked out before the offset is shifted, or the binding
                // would run on to the end of the page. For a 256-byte buffer at slice offset 1024,
                // a whole binding at offset 64 becomes size 192 at offset 1088.
                if (whole) {
                    entry.size = buffer->size - entry.offset;
                }
                entry.offset += slice->offset;
            }
        }
    }
    WGPUBindGroupDescriptor native = descriptor;
    native.entries = entries.data();
    auto group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(s.device(), &native));
    for (const wgpu::Buffer& standIn : destroyedStandIns) {
        wgpuBufferDestroy(standIn.get());
    }
    // Reads the caller's entries, not the rewritten copy, so substitutes are never looked up.
    // Buffers were already tracked above when tokens were given; texture views are tracked either
    // way.
    for (std::size_t i = 0; i < descriptor.entryCount; ++i) {
        const WGPUBindGroupEntry& entry = descriptor.entries[i];
        if (resourceTokens.empty() && entry.buffer != nullptr) {
            s.track(retained, s.queueResourceFor(entry.buffer));
        }
        if (entry.textureView != nullptr) {
            s.track(retained, s.queueResourceFor(entry.textureView));
        }
    }
    Impl::ResourceRecord<wgpu::BindGroup> record;
    record.handle = std::move(group);
    record.label = std::move(label);
    record.retained = std::move(retained);
    return s.tokenFor(s.allocateSlot(InterfaceTag::BindGroup, std::move(record)));
}

namespace {

// Returns the same token for repeated calls with the same pipeline and index for as long as that
// layout's slot is live. P selects the record type and tag the slot kind, so the two must agree.
template <typename P>
NativeObjectToken getBindGroupLayout(Impl& s, NativeObjectToken pipeline, std::uint32_t index, InterfaceTag tag) {
    auto* record = s.recordFor<Impl::PipelineRecord<P>>(pipeline, tag);
    if (record == nullptr) {
        return {};
    }
    for (const Impl::LayoutCacheEntry& entry : record->bindGroupLayouts) {
        if (entry.groupIndex != index) {
            continue;
        }
        const NativeObjectToken& cached = entry.layout;
        // A cached token may outlive its layout. The bounds check comes before the slot is
        // indexed, and the generation shows whether the slot has been reused: a token of
        // generation 2 does not match a slot now at 3. A stale entry falls through and is replaced
        // below.
        if (cached.owner == s.sessionId && cached.slot < s.slots.size() && s.slots[cached.slot].live &&
            s.slots[cached.slot].generation == cached.generation &&
            s.slots[cached.slot].tag == InterfaceTag::BindGroupLayout &&
            cached.tag == static_cast<std::uint32_t>(InterfaceTag::BindGroupLayout)) {
            return cached;
        }
    }
    Impl::ResourceRecord<wgpu::BindGroupLayout> layout;
    if (!record->handle) {
        // The pipeline answered after a loss: its layouts are as unusable as it is.
    } else if constexpr (std::is_same_v<P, wgpu::ComputePipeline>) {
        layout.handle = wgpu::BindGroupLayout::acquire(wgpuComputePipelineGetBindGroupLayout(record->handle.get(), index));
    } else {
        layout.handle = wgpu::BindGroupLayout::acquire(wgpuRenderPipelineGetBindGroupLayout(record->handle.get(), index));
    }
    // For an index beyond the list the pointer stays null, which createBindGroup treats as having
    // no dynamic offsets.
    if (index < record->groupDynamicBindings.size()) {
        layout.dynamicBindings = record->groupDynamicBindings[index];
    }
    const NativeObjectToken token = s.tokenFor(s.allocateSlot(InterfaceTag::BindGroupLayout, std::move(layout)));
    // The table may have grown: resolve the pipeline again.
    record = std::get_if<Impl::PipelineRecord<P>>(&s.slots[pipeline.slot].record);
    // Overwriting a stale entry, rather than adding another, keeps one entry per group index.
    auto cached = std::find_if(record->bindGroupLayouts.begin(), record->bindGroupLayouts.end(),
                               [&](const Impl::LayoutCacheEntry& entry) { return entry.groupIndex == index; });
    if (cached != record->bindGroupLayouts.end()) {
        cached->layout = token;
    } else {
        record->bindGroupLayouts.push_back({index, token});
    }
    return token;
}

} // namespace

NativeObjectToken GuestGpuSession::computePipelineGetBindGroupLayout(NativeObjectToken pipeline, std::uint32_t index) {
    return getBindGroupLayout<wgpu::ComputePipeline>(*impl_, pipeline, index, InterfaceTag::ComputePipeline);
}

NativeObjectToken GuestGpuSession::renderPipelineGetBindGroupLayout(NativeObjectToken pipeline, std::uint32_t index) {
    return getBindGroupLayout<wgpu::RenderPipeline>(*impl_, pipeline, index, InterfaceTag::RenderPipeline);
}

} // namespace tovarin::webgpu
