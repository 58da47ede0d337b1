// Image and canvas texels into textures: decoded images, CPU canvas rasters and read-back canvas
// pixels, and the consumed frames of GPU canvases.

#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

// Guards the raw copies below: the byte count must equal width times height times the texel size
// of the format, since the upload code reads that many bytes without a check of its own. A zero
// width or height fails too. The product is taken in std::size_t, so it does not wrap in 32 bits.
bool DomCompositor::Impl::validImage(const image_loader::DecodedImage& image) {
    return image.width != 0 && image.height != 0 &&
           image.pixels.size() == std::size_t{image.width} * image.height * image.bytesPerTexel();
}

// Callers run validImage first, because the float loop reads width * height * 4 values straight
// from the pixel buffer. The target texture must already have the size of the image, as the whole
// of it is written from the origin.
void DomCompositor::Impl::uploadImageTexels(WGPUTexture texture, const image_loader::DecodedImage& image) {
    // Declared outside the branch because bytes may point into it until the upload call has
    // returned.
    std::vector<std::uint8_t> converted;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                        image.pixels.size());
    if (image.format == image_loader::DecodedPixelFormat::Rgba32Float) {
        converted.resize(std::size_t{image.width} * image.height * 4);
        const auto* values = reinterpret_cast<const float*>(image.pixels.data());
        for (std::size_t i = 0; i < converted.size(); ++i) {
            // Clamping comes before scaling so that out-of-range floats cannot wrap in the 8-bit
            // cast: 1.5 becomes 255 and -0.2 becomes 0. lround rounds halves away from zero, so
            // 0.5 gives 127.5 and then 128.
            converted[i] = static_cast<std::uint8_t>(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 255.0f));
        }
        bytes = converted;
    }
    // Staging is an attempt, not a promise. When it is off, the image is small, or no slot can be
    // had, control falls through to the direct write, so the texels arrive either way and just one
    // of the two counters goes up.
    if (imageStaging && bytes.size() > kDirectImageUploadBytes &&
        writeImageTexelsStaged(texture, bytes, image.width, image.height)) {
        ++imageUploads.stagedUploads;
        return;
    }
    writeTexture(texture, bytes.data(), image.width, image.height);
    ++imageUploads.directUploads;
}

// Expects tightly packed 4-byte texels, which is why uploadImageTexels converts float images
// before calling it. Returns false when stageTexels could not get a mapped buffer, and the texture
// is then unchanged.
bool DomCompositor::Impl::writeImageTexelsStaged(WGPUTexture texture, std::span<const std::uint8_t> pixels,
                                                 std::uint32_t width, std::uint32_t height) {
    const std::uint64_t rowBytes = std::uint64_t{width} * 4;
    return stageTexels(texture, 0, 0, width, height, [&](std::uint8_t* mapped, std::size_t bytesPerRow) {
        // The staging rows may be padded. A 64 texel row is 256 bytes and needs no padding, so one
        // memcpy covers the image; a 100 texel row is 400 bytes but starts every 512, so rows are
        // copied one by one.
        if (rowBytes == bytesPerRow) {
            std::memcpy(mapped, pixels.data(), pixels.size());
        } else {
            for (std::uint32_t row = 0; row < height; ++row) {
                std::memcpy(mapped + row * bytesPerRow, pixels.data() + row * rowBytes, rowBytes);
            }
        }
        return true;
    });
}

// Takes a mapped buffer from a small pool, lets fill write the rows into it, then submits a
// buffer-to-texture copy and asks for the buffer to be mapped again. A slot's ready flag is true
// while its buffer is mapped and free for the CPU. False means that nothing was submitted and the
// texture keeps its old texels.
bool DomCompositor::Impl::stageTexels(WGPUTexture texture, std::uint32_t x, std::uint32_t y,
                                      std::uint32_t width, std::uint32_t height,
                                      const std::function<bool(std::uint8_t*, std::size_t)>& fill) {
    const std::uint64_t rowBytes = std::uint64_t{width} * 4;
    // WebGPU wants bytesPerRow of a buffer-to-texture copy to be a multiple of 256. For 100 by 50
    // texels, 400 rounds up to 512 and the buffer takes 25600 bytes.
    const std::uint64_t bytesPerRow = (rowBytes + 255) / 256 * 256;
    const std::uint64_t size = bytesPerRow * height;
    ImageUploadSlot* slot = nullptr;
    // While uploadSlotsHeld is set, no existing slot counts as ready, though the pool may still
    // grow up to its limit. The acquire load pairs with the release store in the map callback.
    const auto ready = [this](const ImageUploadSlot& candidate) {
        return !uploadSlotsHeld && candidate.ready->load(std::memory_order_acquire);
    };
    for (auto& candidate : uploadSlots) {
        // The upper bound keeps a small upload from taking up a large buffer: a need of 25600
        // bytes accepts capacities from 25600 to 51200.
        if (ready(candidate) && size <= candidate.capacity && candidate.capacity <= 2 * size) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) {
        if (uploadSlots.size() < kImageUploadSlots) {
            slot = &uploadSlots.emplace_back();
        } else {
            // The pool is full and no ready buffer fits, so the first ready one is replaced,
            // whether it was too small or more than twice too large. Slots still waiting for their
            // map callback are passed over.
            for (auto& candidate : uploadSlots) {
                if (ready(candidate)) {
                    slot = &candidate;
                    break;
                }
            }
            // All slots are busy or held. The call does not wait for the GPU; uploadImageTexels
            // then writes through the queue instead.
            if (slot == nullptr) {
                return false;
            }
            wgpuBufferDestroy(slot->buffer.get());
            *slot = ImageUploadSlot{};
        }
        WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
        d.label = rhi::toStringView("dom-compositor-image-upload");
        d.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
        d.size = size;
        // A new buffer starts out mapped, so it can be filled at once and its ready flag can begin
        // as true. WebGPU requires the size to be a multiple of 4 for this, which the 256 byte
        // rows ensure.
        d.mappedAtCreation = true;
        slot->buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &d));
        slot->ready = std::make_shared<std::atomic<bool>>(true);
        if (!slot->buffer) {
            // An empty slot stays until it is replaced, so the pool never exceeds its size.
            slot->ready->store(true);
            slot->capacity = 0;
            return false;
        }
        slot->capacity = size;
    }
    auto* mapped = static_cast<std::uint8_t*>(wgpuBufferGetMappedRange(slot->buffer.get(), 0, size));
    if (mapped == nullptr) {
        return false;
    }
    // When fill gives up, the buffer is neither unmapped nor submitted. Its slot stays mapped and
    // ready, so the next upload can overwrite whatever was written.
    if (!fill(mapped, static_cast<std::size_t>(bytesPerRow))) {
        return false;
    }
    // WebGPU rejects a submit that uses a mapped buffer, so the unmap has to come before the copy
    // is submitted.
    wgpuBufferUnmap(slot->buffer.get());
    // Cleared before the map request below. The callback may run spontaneously on another thread,
    // and a later store here could overwrite its true and leave the slot busy for good.
    slot->ready->store(false, std::memory_order_release);

    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = rhi::toStringView("dom-compositor-image-upload");
    const wgpu::CommandEncoder encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), &ed));
    WGPUTexelCopyBufferInfo source = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    source.buffer = slot->buffer.get();
    source.layout.offset = 0;
    source.layout.bytesPerRow = static_cast<std::uint32_t>(bytesPerRow);
    source.layout.rowsPerImage = height;
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture;
    destination.origin = {x, y, 0};
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyBufferToTexture(encoder.get(), &source, &destination, &extent);
    const wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer buffers[] = {commands.get()};
    // The copy goes out in its own submit, ahead of any command buffer submitted later. Draws that
    // are recorded but not yet submitted will therefore sample the new texels.
    wgpuQueueSubmit(queue.get(), 1, buffers);

    // Mapping completes after the queue has finished with the buffer, so this callback also serves
    // as the signal that the copy no longer reads the slot.
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
        // Takes back the heap copy made for userdata1, so it is freed whatever the status. The
        // flag becomes true on success alone, because after a failed map there is no memory to
        // write to.
        std::unique_ptr<std::shared_ptr<std::atomic<bool>>> flag(
            static_cast<std::shared_ptr<std::atomic<bool>>*>(userdata1));
        if (status == WGPUMapAsyncStatus_Success) {
            (*flag)->store(true, std::memory_order_release);
        }
    };
    // The callback shares ownership of the flag and does not point at the slot, so it can still
    // run after the slot has been replaced or the pool is gone.
    info.userdata1 = new std::shared_ptr<std::atomic<bool>>(slot->ready);
    // The whole buffer, so that a later, larger upload that still fits can reuse it.
    wgpuBufferMapAsync(slot->buffer.get(), WGPUMapMode_Write, 0, slot->capacity, info);
    return true;
}

// Finds or makes the texture of a decoded image, keyed by the image's address. Unlike canvas
// rasters, the texels are uploaded before this returns. It throws on malformed data, on an image
// above the size limit and when the texture or view cannot be made.
CachedTextureResource&
DomCompositor::Impl::imageResource(const std::shared_ptr<const image_loader::DecodedImage>& image) {
    auto found = imageTextures.find(image.get());
    if (found != imageTextures.end()) {
        CachedTextureResource& entry = found->second;
        entry.lastUsed = frameNumber;
        if (entry.revision == image->revision) {
            return entry;
        }
        if (!validImage(*image)) {
            throw std::runtime_error("DOM image has invalid RGBA8 decoded data");
        }
        // Same size, new revision: the texels are replaced in place, so the identity, view and
        // bind groups stay valid. The changed revision is what tells the new content from the old.
        if (entry.uploadedWidth == image->width && entry.uploadedHeight == image->height) {
            uploadImageTexels(entry.resource.texture.get(), *image);
            entry.revision = image->revision;
            return entry;
        }
        // A texture cannot be resized, so an entry of another size is dropped and rebuilt below
        // under a new identity.
        imageTextures.erase(found);
    }
    if (!validImage(*image)) {
        throw std::runtime_error("DOM image has invalid RGBA8 decoded data");
    }
    if (image->width > maxSurfaceDimension || image->height > maxSurfaceDimension) {
        throw std::invalid_argument("DOM image is larger than the largest texture");
    }
    CachedTextureResource entry;
    TextureResource& resource = entry.resource;
    resource.texture = makeTexture("dom-compositor-decoded-image", image->width, image->height,
                                   WGPUTextureUsage_TextureBinding);
    if (resource.texture) {
        resource.view = wgpu::TextureView::acquire(wgpuTextureCreateView(resource.texture.get(), nullptr));
    }
    if (!resource.texture || !resource.view) {
        throw std::runtime_error("Could not create DOM decoded-image texture");
    }
    uploadImageTexels(resource.texture.get(), *image);
    resource.identity = text.identities().next();
    resource.defaultBindGroup =
        textureBindGroup("dom-compositor-image-bind-group", resource.view.get(), linearSampler.get());
    resource.source = image;
    resource.width = image->width;
    resource.height = image->height;
    entry.uploadedWidth = image->width;
    entry.uploadedHeight = image->height;
    entry.revision = image->revision;
    entry.lastUsed = frameNumber;
    // The entry is stored last, so a throw on the way leaves no half-built texture in the cache.
    return imageTextures.insert_or_assign(image.get(), std::move(entry)).first->second;
}

// Lets a newly published image take the place of the held one when their texels prove equal, which
// spares an upload and leaves the identity and revision as they are. Returns false without
// touching the texture if the two differ or cannot be compared.
bool DomCompositor::Impl::adoptUnchangedRaster(CanvasRasterTexture& slot,
                                               const dom_core::CanvasFrameBinding& binding) {
    const image_loader::DecodedImage* held = slot.image.get();
    const image_loader::DecodedImage* next = binding.image.get();
    // Equal bytes are not enough. The sRGB, premultiplied and opaque flags must match too, since
    // they change what the bytes mean. The differs pair remembers a failed comparison, so asking
    // again about the same binding, as heldRasterContent and then canvasRasterResource may do,
    // does not scan the pixels twice.
    if (!held || !next || held == next ||
        (next == slot.differs && binding.sequence == slot.differsSequence) || !slot.entry.resource.texture ||
        slot.owner != binding.owner || next->format != image_loader::DecodedPixelFormat::Rgba8Unorm ||
        held->format != next->format || held->width != next->width || held->height != next->height ||
        held->srgb != next->srgb || held->premultipliedAlpha != next->premultipliedAlpha ||
        held->opaque != next->opaque || !validImage(*held) || !validImage(*next)) {
        return false;
    }
    // Damage from the held publication bounds what may differ; otherwise every texel may.
    std::uint32_t x = 0, y = 0, w = next->width, h = next->height;
    const std::optional<dom_core::CanvasDamageSince> damage =
        binding.publication == slot.publication ? binding.damageSince(slot.sequence) : std::nullopt;
    // The sums are made in 64 bits because x = 4294967295 with width 2 would wrap to 1 and pass. A
    // rectangle that leaves the image is ignored and the whole image is compared.
    if (damage && std::uint64_t{damage->x} + damage->width <= next->width &&
        std::uint64_t{damage->y} + damage->height <= next->height) {
        x = damage->x;
        y = damage->y;
        w = damage->width;
        h = damage->height;
    }
    const std::size_t stride = std::size_t{next->width} * 4;
    // Empty damage compares nothing and counts as unchanged. Otherwise each row compares just the
    // damaged span: with a width of 100, row 3 and x = 5 start at byte 3 * 400 + 20 = 1220.
    for (std::uint32_t row = y; row < y + h && w != 0; ++row) {
        const std::size_t at = row * stride + std::size_t{x} * 4;
        if (std::memcmp(held->pixels.data() + at, next->pixels.data() + at, std::size_t{w} * 4) != 0) {
            slot.differs = next;
            slot.differsSequence = binding.sequence;
            return false;
        }
    }
    // Must run before slot.image changes. If the texture already holds the old image, it equally
    // holds the new one, so held moves along. If that upload is still outstanding, held stays as
    // it is and the texels remain owed.
    if (slot.held.image == slot.image) {
        slot.held = {binding.image, binding.publication, binding.sequence};
    }
    slot.image = binding.image;
    slot.publication = binding.publication;
    slot.sequence = binding.sequence;
    slot.entry.resource.source = binding.image;
    return true;
}

// Gives a number for the content a CPU canvas would draw, or nothing when its slot does not hold
// that content. It is not a pure query: through adoptUnchangedRaster it may move the slot on to
// the binding's image.
std::optional<std::uint64_t>
DomCompositor::Impl::heldRasterContent(const dom_core::CanvasFrameBinding& binding) {
    if (binding.kind != dom_core::CanvasFrameKind::Cpu || !binding.image) {
        return std::nullopt;
    }
    const auto found = canvasRasterTextures.find(binding.canvasId);
    if (found == canvasRasterTextures.end()) {
        return std::nullopt;
    }
    CanvasRasterTexture& slot = found->second;
    if (slot.image != binding.image && !adoptUnchangedRaster(slot, binding)) {
        return std::nullopt;
    }
    // The multiplication keeps identity and revision from cancelling out. With a plain XOR,
    // identity 1 at revision 2 and identity 2 at revision 1 would both give 3.
    return (slot.entry.resource.identity * 0x9e3779b97f4a7c15ull) ^ slot.entry.revision;
}

// Keeps one texture per canvas id and reuses it from frame to frame. The entry it returns may not
// hold the new texels yet: awaitTexels queues them, and writePendingCanvasRasters has to run
// before the texture is sampled.
CachedTextureResource&
DomCompositor::Impl::canvasRasterResource(const dom_core::CanvasFrameBinding& binding) {
    const std::shared_ptr<const image_loader::DecodedImage>& image = binding.image;
    // The comparison and partial upload work on 4-byte texels, so other formats go through the
    // image cache, which converts them and uploads at once.
    if (image->format != image_loader::DecodedPixelFormat::Rgba8Unorm) {
        return imageResource(image);
    }
    CanvasRasterTexture& slot = canvasRasterTextures[binding.canvasId];
    CachedTextureResource& entry = slot.entry;
    entry.lastUsed = frameNumber;
    // The owner counts as well as the size: the same canvas id under another owner gets a new
    // texture and identity.
    const bool fits = entry.resource.texture && entry.uploadedWidth == image->width &&
                      entry.uploadedHeight == image->height && slot.owner == binding.owner;
    if (fits && (slot.image == image || adoptUnchangedRaster(slot, binding))) {
        awaitTexels(slot, binding);
        return entry;
    }
    if (!validImage(*image)) {
        throw std::runtime_error("DOM image has invalid RGBA8 decoded data");
    }
    if (!fits) {
        if (image->width > maxSurfaceDimension || image->height > maxSurfaceDimension) {
            throw std::invalid_argument("DOM image is larger than the largest texture");
        }
        TextureResource& resource = entry.resource;
        // Resetting the whole resource also drops the bind groups that imageBindGroup made on
        // demand, which refer to the old view.
        resource = TextureResource{};
        resource.texture = makeTexture("dom-compositor-canvas-raster", image->width, image->height,
                                       WGPUTextureUsage_TextureBinding);
        if (resource.texture) {
            resource.view =
                wgpu::TextureView::acquire(wgpuTextureCreateView(resource.texture.get(), nullptr));
        }
        if (!resource.texture || !resource.view) {
            canvasRasterTextures.erase(binding.canvasId);
            throw std::runtime_error("Could not create DOM decoded-image texture");
        }
        resource.identity = text.identities().next();
        resource.defaultBindGroup =
            textureBindGroup("dom-compositor-image-bind-group", resource.view.get(), linearSampler.get());
        resource.width = image->width;
        resource.height = image->height;
        entry.uploadedWidth = image->width;
        entry.uploadedHeight = image->height;
        // The new texture has no texels, so clearing held makes the next write a full upload and
        // not a damage rectangle.
        slot.held = {};
    }
    entry.resource.source = image;
    // The texture and its identity can stay the same while the picture changes, so the revision
    // has to move for heldRasterContent to give another number.
    ++entry.revision;
    slot.image = image;
    slot.owner = binding.owner;
    slot.publication = binding.publication;
    slot.sequence = binding.sequence;
    awaitTexels(slot, binding);
    return entry;
}

// Queues a canvas whose texture does not yet hold slot.image. The id is listed once even if
// several bindings ask, and the last binding wins. The slot keeps a bare pointer, so the binding
// must outlive the call that writes or drops the queue.
void DomCompositor::Impl::awaitTexels(CanvasRasterTexture& slot,
                                      const dom_core::CanvasFrameBinding& binding) {
    if (slot.held.image == slot.image) {
        return;
    }
    if (slot.pending == nullptr) {
        pendingCanvasRasters.push_back(binding.canvasId);
    }
    slot.pending = &binding;
}

// Writes the queued texels, as a damage rectangle where the texture's present content allows it
// and as a whole image otherwise. The canvas named by blitted is left out, and an empty optional
// matches no id.
void DomCompositor::Impl::writePendingCanvasRasters(std::optional<std::uint64_t> blitted) {
    for (const std::uint64_t canvasId : pendingCanvasRasters) {
        // A slot can be gone by now, as canvasRasterResource erases it when it fails to make a
        // texture.
        const auto found = canvasRasterTextures.find(canvasId);
        if (found == canvasRasterTextures.end() || found->second.pending == nullptr) {
            continue;
        }
        CanvasRasterTexture& slot = found->second;
        const dom_core::CanvasFrameBinding& binding = *std::exchange(slot.pending, nullptr);
        // pending is already cleared here, but held is not advanced for a skipped canvas. If its
        // texture is needed later, awaitTexels still sees the texels as missing and queues them
        // again.
        if (canvasId == blitted || slot.held.image == slot.image || !slot.image) {
            continue;
        }
        const image_loader::DecodedImage& image = *slot.image;
        // Damage is measured from what the texture holds, not from the last image seen, so frames
        // that were never uploaded are covered too. It needs the same publication, as sequences
        // are compared within one.
        const std::optional<dom_core::CanvasDamageSince> damage =
            slot.held.image && binding.image == slot.image && binding.publication == slot.held.publication
                ? binding.damageSince(slot.held.sequence)
                : std::nullopt;
        if (damage && std::uint64_t{damage->x} + damage->width <= image.width &&
            std::uint64_t{damage->y} + damage->height <= image.height) {
            // Empty damage means the texture is already right. Nothing is written, yet it counts
            // as a partial upload and held moves forward below.
            if (damage->width != 0 && damage->height != 0) {
                WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
                destination.texture = slot.entry.resource.texture.get();
                destination.origin = {damage->x, damage->y, 0};
                WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
                // Rows are stepped over the full image width, so the rectangle is read in place.
                // Queue writes do not need the 256 byte row alignment that stageTexels applies.
                layout.bytesPerRow = image.width * 4;
                layout.rowsPerImage = damage->height;
                // With an image 100 wide and damage 4 by 3 at (10, 2), the source starts at (2 *
                // 100 + 10) * 4 = 840 and the byte counter grows by 48.
                const std::size_t offset = (std::size_t{damage->y} * image.width + damage->x) * 4;
                const WGPUExtent3D size{damage->width, damage->height, 1};
                wgpuQueueWriteTexture(queue.get(), &destination, image.pixels.data() + offset,
                                      image.pixels.size() - offset, &layout, &size);
                stats.canvasRasterUploadBytes += std::uint64_t{damage->width} * damage->height * 4;
            }
            ++stats.canvasRasterPartialUploads;
        } else {
            uploadImageTexels(slot.entry.resource.texture.get(), image);
            stats.canvasRasterUploadBytes += image.pixels.size();
        }
        ++stats.canvasRasterUploads;
        slot.held = {slot.image, slot.publication, slot.sequence};
    }
    pendingCanvasRasters.clear();
}

// Forgets the queue without writing it. Both halves must be cleared together: a pending pointer
// left behind would outlive its binding, and would also stop awaitTexels from listing the canvas
// again.
void DomCompositor::Impl::dropPendingCanvasRasters() noexcept {
    for (const std::uint64_t canvasId : pendingCanvasRasters) {
        if (const auto found = canvasRasterTextures.find(canvasId); found != canvasRasterTextures.end()) {
            found->second.pending = nullptr;
        }
    }
    pendingCanvasRasters.clear();
}

// Variant 0 is the default group made with the texture, 4 samples with the device grid sampler,
// and those between use the repeat samplers. Groups other than the default are made on first use
// and kept with the resource.
WGPUBindGroup DomCompositor::Impl::imageBindGroup(TextureResource& resource, std::size_t variant) {
    if (variant == 0) {
        return resource.defaultBindGroup.get();
    }
    // The groups are stored from index 0 but the samplers are indexed by the variant itself:
    // variant 2 uses repeatBindGroups[1] with repeatSamplers[2].
    wgpu::BindGroup& slot =
        variant == 4 ? resource.deviceGridBindGroup : resource.repeatBindGroups[variant - 1];
    if (!slot) {
        slot = variant == 4 ? textureBindGroup("dom-compositor-device-grid-bind-group", resource.view.get(),
                                               deviceGridSampler.get())
                            : textureBindGroup("dom-compositor-image-repeat-bind-group", resource.view.get(),
                                               repeatSamplers[variant].get());
    }
    return slot.get();
}

// Checks the device before consuming, so a frame is not turned into a lease when there is no
// working device to copy it with.
os::Expected<rhi::CompositorFrameLease, std::string> DomCompositor::Impl::leaseOf(rhi::PresentedFrame frame) {
    if (!attached() || renderDevice.isDeviceLost()) {
        return os::Unexpected(std::string("DOM compositor GPU resources are unavailable"));
    }
    return rhi::consumePresentedFrame(std::move(frame));
}

// Only records the copy. The source must stay valid until the caller submits the commands, and
// WebGPU needs both textures to have copy-compatible formats.
void DomCompositor::Impl::copyWholeTexture(rhi::CommandBuffer& commands, WGPUTexture source,
                                           WGPUTexture target, std::uint32_t width, std::uint32_t height) {
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = source;
    WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    to.texture = target;
    const WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToTexture(commands.getHandle(), &from, &to, &size);
}

// Makes sure the layer has a texture of this size and format, reusing the present one if all three
// match. On failure to make the texture or view, the whole layer is reset, including its alpha and
// any pending pixels.
bool DomCompositor::Impl::prepareLayer(CanvasLayer& layer, std::uint32_t width, std::uint32_t height,
                                       WGPUTextureFormat format) {
    if (layer.texture && layer.width == width && layer.height == height && layer.format == format) {
        return true;
    }
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    d.label = rhi::toStringView("dom-compositor-canvas-layer");
    d.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    d.size = {width, height, 1};
    d.format = format;
    wgpu::Texture texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
    wgpu::TextureView view = texture
                                 ? wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr))
                                 : wgpu::TextureView{};
    if (!texture || !view) {
        layer = CanvasLayer{};
        return false;
    }
    layer.texture = std::move(texture);
    // The view can be local because the bind group keeps its own reference to it.
    layer.bindGroup =
        textureBindGroup("dom-compositor-canvas-layer-bind-group", view.get(), linearSampler.get());
    layer.width = width;
    layer.height = height;
    layer.format = format;
    return static_cast<bool>(layer.bindGroup);
}

void DomCompositor::Impl::uploadCanvasPixels() {
    for (auto& [identity, layer] : canvasLayers) {
        // Taken out of the layer first, since prepareLayer may reset the layer while the image is
        // still being read. It also means that pixels are tried once and not again in the next
        // frame.
        std::shared_ptr<const image_loader::DecodedImage> image = std::move(layer.pendingPixels);
        layer.pendingPixels.reset();
        if (!image || !prepareLayer(layer, image->width, image->height, WGPUTextureFormat_RGBA8Unorm)) {
            continue;
        }
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = layer.texture.get();
        WGPUTexelCopyBufferLayout copy = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        copy.bytesPerRow = image->width * 4;
        copy.rowsPerImage = image->height;
        const WGPUExtent3D size{image->width, image->height, 1};
        wgpuQueueWriteTexture(queue.get(), &destination, image->pixels.data(), image->pixels.size(), &copy,
                              &size);
        ++stats.canvasLayerUploads;
    }
}

// Only stores the pixels; uploadCanvasPixels writes them later. A second call before that replaces
// the first image, so just the newest is uploaded.
void DomCompositor::Impl::presentCanvasPixels(std::uint64_t identity,
                                              std::shared_ptr<const image_loader::DecodedImage> image,
                                              std::uint64_t guestSequence) {
    // The 4 bytes per texel are checked here because uploadCanvasPixels computes its row size from
    // the width without looking at the format again.
    if (identity == 0 || !image || image->format != image_loader::DecodedPixelFormat::Rgba8Unorm ||
        image->width == 0 || image->height == 0 ||
        image->pixels.size() != std::size_t{image->width} * image->height * 4) {
        throw std::invalid_argument("Canvas layer pixels must be a non-empty RGBA8 image of a canvas");
    }
    CanvasLayer& layer = canvasLayers[identity];
    // Opaque takes precedence over premultiplied. The flags must be read before the image is moved
    // into the layer below.
    layer.alpha = image->opaque               ? CanvasLayerAlpha::Opaque
                  : image->premultipliedAlpha ? CanvasLayerAlpha::Premultiplied
                                              : CanvasLayerAlpha::Straight;
    layer.pendingPixels = std::move(image);
    layer.guestSequence = guestSequence;
    // Cleared on both routes that give a layer new content, here and in the layer form of consume,
    // so no digest from before the change survives it.
    repeatDigest.reset();
}

// Copies a GPU canvas frame into the layer of its identity. The lease is handed back because the
// copy is merely recorded and still has to read the source when the commands run.
os::Expected<rhi::CompositorFrameLease, std::string>
DomCompositor::Impl::consume(rhi::PresentedFrame frame, rhi::CommandBuffer& commands, std::uint64_t identity,
                             CanvasLayerAlpha alpha) {
    auto lease = leaseOf(std::move(frame));
    if (!lease.has_value()) {
        return lease;
    }
    WGPUTexture source = lease.value().texture().get();
    const std::uint32_t width = source ? wgpuTextureGetWidth(source) : 0;
    const std::uint32_t height = source ? wgpuTextureGetHeight(source) : 0;
    const WGPUTextureFormat format = source ? wgpuTextureGetFormat(source) : WGPUTextureFormat_Undefined;
    // Checked before the layer is looked up, so a rejected frame neither creates a layer nor
    // disturbs an existing one.
    if (!source || (format != WGPUTextureFormat_BGRA8Unorm && format != WGPUTextureFormat_RGBA8Unorm) ||
        width == 0 || height == 0) {
        return os::Unexpected(
            std::string("Canvas presentation requires a non-empty 8-bit RGBA or BGRA frame"));
    }
    CanvasLayer& layer = canvasLayers[identity];
    if (!prepareLayer(layer, width, height, format)) {
        // prepareLayer has already emptied the layer, so its entry goes as well. The layer
        // reference is invalid from here on.
        canvasLayers.erase(identity);
        return os::Unexpected(std::string("Could not create the canvas layer texture"));
    }
    // A frame that came before this one as pixels is older.
    layer.pendingPixels.reset();
    repeatDigest.reset();
    layer.alpha = alpha;
    layer.guestSequence = lease.value().guestFrameSequence();
    copyWholeTexture(commands, source, layer.texture.get(), width, height);
    return lease;
}

// Copies a frame into the single retained canvas texture, which is kept between calls and remade
// when the frame size changes.
os::Expected<rhi::CompositorFrameLease, std::string>
DomCompositor::Impl::consume(rhi::PresentedFrame frame, rhi::CommandBuffer& commands) {
    // Effect surfaces are dropped here because leaseOf is about to refuse the frame for the same
    // condition and the function returns early.
    if (!attached() || renderDevice.isDeviceLost()) {
        destroyEffectSurfaces();
    }
    auto lease = leaseOf(std::move(frame));
    if (!lease.has_value()) {
        return lease;
    }
    WGPUTexture source = lease.value().texture().get();
    const std::uint32_t width = source ? wgpuTextureGetWidth(source) : 0;
    const std::uint32_t height = source ? wgpuTextureGetHeight(source) : 0;
    // Stricter than the layer form: the retained texture is made as BGRA8Unorm, and a texture copy
    // cannot convert from RGBA.
    if (!source || wgpuTextureGetFormat(source) != WGPUTextureFormat_BGRA8Unorm || width == 0 ||
        height == 0) {
        return os::Unexpected(std::string("DOM presentation requires a non-empty BGRA8Unorm frame"));
    }
    if (!retainedTexture || retainedWidth != width || retainedHeight != height) {
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = rhi::toStringView("dom-compositor-retained-canvas");
        d.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
        d.size = {width, height, 1};
        d.format = WGPUTextureFormat_BGRA8Unorm;
        wgpu::Texture texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
        wgpu::TextureView view =
            texture ? wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr))
                    : wgpu::TextureView{};
        // The new objects are still locals at this point, so a failure leaves the earlier retained
        // texture, its size and its bind group as they were.
        if (!texture || !view) {
            return os::Unexpected(std::string("Could not create retained DOM canvas image"));
        }
        retainedTexture = std::move(texture);
        retainedView = std::move(view);
        retainedBindGroup = textureBindGroup("dom-compositor-retained-canvas-bind-group", retainedView.get(),
                                             linearSampler.get());
        retainedWidth = width;
        retainedHeight = height;
    }
    copyWholeTexture(commands, source, retainedTexture.get(), width, height);
    retainedGuestSequence = lease.value().guestFrameSequence();
    return lease;
}

} // namespace tovarin::dom_compositor
