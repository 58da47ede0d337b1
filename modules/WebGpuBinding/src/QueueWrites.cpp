#include "GuestGpuSessionImpl.h"

#include <algorithm>
#include <cstring>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;

namespace {

constexpr std::uint64_t kStagingBudget = 33'554'432;
constexpr std::uint64_t kFirstPageCapacity = 262'144;
constexpr std::uint64_t kRowPitchAlignment = 256;

constexpr std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

Impl::StagingSlice Impl::stageWrite(std::span<const std::byte> bytes, std::uint64_t alignment) {
    const std::uint64_t aligned = alignUp(bytes.size(), alignment);
    const std::uint64_t padding = currentStagingPage < stagingPages.size()
                                      ? alignUp(stagingPages[currentStagingPage].used, alignment) -
                                            stagingPages[currentStagingPage].used
                                      : 0;
    if (pendingUploadBytes + padding + aligned > kStagingBudget) {
        flush("stagingBudget");
    }
    std::size_t index = currentStagingPage;
    while (index < stagingPages.size() && stagingPages[index].used != 0 &&
           alignUp(stagingPages[index].used, alignment) + aligned > stagingPages[index].capacity) {
        ++index;
    }
    if (index == stagingPages.size()) {
        stagingPages.emplace_back();
    }
    currentStagingPage = index;
    StagingPage& page = stagingPages[index];
    if (page.capacity < aligned) {
        const std::uint64_t capacity =
            std::min(std::max({2 * page.capacity, kFirstPageCapacity, aligned}), kStagingBudget);
        WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        constexpr std::string_view label = "Guest queue write staging";
        descriptor.label = WGPUStringView{label.data(), label.size()};
        descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
        descriptor.size = capacity;
        page.buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device(), &descriptor));
        page.capacity = capacity;
        page.cpu.resize(capacity);
    }
    const std::uint64_t offset = alignUp(page.used, alignment);
    std::memcpy(page.cpu.data() + offset, bytes.data(), bytes.size());
    std::fill(page.cpu.begin() + static_cast<std::ptrdiff_t>(offset + bytes.size()),
              page.cpu.begin() + static_cast<std::ptrdiff_t>(offset + aligned), std::byte{0});
    pendingUploadBytes += (offset - page.used) + aligned;
    page.used = offset + aligned;
    staging.bytesStaged += bytes.size();
    pendingWrites = true;
    return {page.buffer, offset};
}

void Impl::finishBufferCopy() {
    if (pendingCopy.size == 0) {
        return;
    }
    if (!copyEncoder) {
        copyEncoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device(), nullptr));
    }
    wgpuCommandEncoderCopyBufferToBuffer(copyEncoder.get(), pendingCopy.source.get(), pendingCopy.sourceOffset,
                                         pendingCopy.destination.get(), pendingCopy.destinationOffset,
                                         pendingCopy.size);
    ++staging.bufferCopies;
    pendingCopy = {};
}

void Impl::copyStagedBuffer(const StagingSlice& slice, const wgpu::Buffer& destination,
                            std::uint64_t destinationOffset, std::uint64_t size) {
    if (pendingCopy.size != 0 && pendingCopy.source.get() == slice.buffer.get() &&
        pendingCopy.destination.get() == destination.get() &&
        pendingCopy.sourceOffset + pendingCopy.size == slice.offset &&
        pendingCopy.destinationOffset + pendingCopy.size == destinationOffset) {
        pendingCopy.size += size;
        return;
    }
    finishBufferCopy();
    if (!copyEncoder) {
        copyEncoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device(), nullptr));
    }
    pendingCopy = {slice.buffer, destination, slice.offset, destinationOffset, size};
}

void Impl::finishWrites() {
    flushUniforms();
    finishBufferCopy();
    if (!copyEncoder) {
        return;
    }
    wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(copyEncoder.get(), nullptr));
    copyEncoder = nullptr;
    if (commands && !dawn::native::CheckIsErrorForTesting(commands.get())) {
        pendingBatch.push_back(std::move(commands));
    }
}

void Impl::releaseStaging() {
    pendingCopy = {};
    copyEncoder = nullptr;
    stagingPages.clear();
    currentStagingPage = 0;
    pendingUploadBytes = 0;
}

void GuestGpuSession::writeBuffer(NativeObjectToken queue, NativeObjectToken buffer, std::uint64_t offset,
                                  std::span<const std::byte> data) {
    Impl& s = *impl_;
    if (s.slotFor(queue, InterfaceTag::Queue, "") == nullptr) {
        return;
    }
    Impl::BufferRecord* record = s.bufferFor(buffer);
    if (record == nullptr || !s.guestDevice) {
        return;
    }
    if (const std::shared_ptr<UniformSlice> slice = record->queueResource->uniformSlice) {
        if (offset % 4 != 0 || data.size() % 4 != 0 || offset > record->size || data.size() > record->size - offset) {
            s.validation("writeBuffer range exceeds the guest buffer or is not aligned", record->label);
            return;
        }
        if (data.empty()) {
            return;
        }
        UniformPage& page = *slice->page;
        const std::uint64_t at = slice->offset + offset;
        if (!slice->unpacked) {
            std::memcpy(page.cpu.data() + at, data.data(), data.size());
            page.markDirty(at / UniformPage::kBlock, (at + data.size() + UniformPage::kBlock - 1) / UniformPage::kBlock);
            s.flushIfOverBudget();
            return;
        }
        // Unpacked: its old region is still written, for copies recorded against it.
        if (s.writesStaged()) {
            s.copyStagedBuffer(s.stageWrite(data, 4), page.buffer, at, data.size());
        } else {
            wgpuQueueWriteBuffer(s.queue(), page.buffer.get(), at, data.data(), data.size());
            s.pendingWrites = s.frameSubmitEnabled;
        }
    }
    const wgpu::Buffer native = record->handle;
    const auto direct = [&] {
        wgpuQueueWriteBuffer(s.queue(), native.get(), offset, data.data(), data.size());
        s.pendingWrites = s.frameSubmitEnabled;
    };
    if (!s.writesStaged()) {
        direct();
        return;
    }
    const bool fits = offset <= record->size && data.size() <= record->size - offset;
    if (!native || dawn::native::CheckIsErrorForTesting(native.get()) || (record->usage & WGPUBufferUsage_CopyDst) == 0 ||
        wgpuBufferGetMapState(native.get()) != WGPUBufferMapState_Unmapped || offset % 4 != 0 || data.size() % 4 != 0 ||
        !fits) {
        s.flush("writeBufferValidation"); // the library reports the error in order
        direct();
        return;
    }
    if (data.size() > kStagingBudget) {
        s.flush("stagingBudget");
        direct();
        return;
    }
    if (data.empty()) {
        return;
    }
    const Impl::StagingSlice slice = s.stageWrite(data, 4);
    s.copyStagedBuffer(slice, native, offset, data.size());
    s.flushIfOverBudget();
}

void GuestGpuSession::writeTexture(NativeObjectToken queue, NativeObjectToken texture, std::uint32_t mipLevel,
                                   WGPUOrigin3D origin, WGPUTextureAspect aspect, std::span<const std::byte> data,
                                   WGPUTexelCopyBufferLayout layout, WGPUExtent3D size) {
    Impl& s = *impl_;
    if (s.slotFor(queue, InterfaceTag::Queue, "") == nullptr) {
        return;
    }
    Impl::TextureRecord* record = s.textureFor(texture);
    if (record == nullptr || !s.guestDevice) {
        return;
    }
    // Whichever road the write takes, it is on the queue before the frame ends.
    s.markFrameTargetSubmitted(record->frameTarget);
    const auto direct = [&] {
        WGPUTexelCopyTextureInfo destination{record->handle.get(), mipLevel, origin, aspect};
        wgpuQueueWriteTexture(s.queue(), &destination, data.data(), data.size(), &layout, &size);
        s.pendingWrites = s.frameSubmitEnabled;
    };
    if (!s.writesStaged()) {
        direct();
        s.flushIfOverBudget();
        return;
    }
    // The staged road only for a copy the library is sure to accept; anything else goes direct.
    const GuestTextureCopyBlock block = guestTextureCopyBlock(record->format);
    bool staged = block.bytesPerBlock != 0 && aspect == WGPUTextureAspect_All && mipLevel < record->mipLevelCount &&
                  mipLevel <= 31 && record->sampleCount == 1 && (record->usage & WGPUTextureUsage_CopyDst) != 0 &&
                  record->handle && !dawn::native::CheckIsErrorForTesting(record->handle.get()) && size.width != 0 &&
                  size.height != 0 && size.depthOrArrayLayers != 0 && origin.x % block.blockWidth == 0 &&
                  origin.y % block.blockHeight == 0 && size.width % block.blockWidth == 0 &&
                  size.height % block.blockHeight == 0;
    std::uint64_t blockRow = 0;
    std::uint64_t blockRows = 0;
    std::uint64_t bytesPerRow = 0;
    std::uint64_t rowsPerImage = 0;
    std::uint64_t pitch = 0;
    if (staged) {
        const auto level = [&](std::uint32_t extent, std::uint32_t blockSize) {
            const std::uint64_t shifted = std::max<std::uint64_t>(extent >> mipLevel, 1);
            return alignUp(shifted, blockSize);
        };
        const std::uint64_t levelDepth = record->dimension == WGPUTextureDimension_3D
                                             ? std::max<std::uint64_t>(record->depthOrArrayLayers >> mipLevel, 1)
                                             : record->depthOrArrayLayers;
        staged = std::uint64_t{origin.x} + size.width <= level(record->width, block.blockWidth) &&
                 std::uint64_t{origin.y} + size.height <= level(record->height, block.blockHeight) &&
                 std::uint64_t{origin.z} + size.depthOrArrayLayers <= levelDepth;
        blockRow = std::uint64_t{size.width} / block.blockWidth * block.bytesPerBlock;
        blockRows = size.height / block.blockHeight;
        const bool rowGiven = layout.bytesPerRow != WGPU_COPY_STRIDE_UNDEFINED;
        const bool imageGiven = layout.rowsPerImage != WGPU_COPY_STRIDE_UNDEFINED;
        bytesPerRow = rowGiven ? layout.bytesPerRow : blockRow;
        rowsPerImage = imageGiven ? layout.rowsPerImage : blockRows;
        staged = staged && (!rowGiven || (layout.bytesPerRow >= blockRow && layout.bytesPerRow % block.bytesPerBlock == 0)) &&
                 (!imageGiven || layout.rowsPerImage >= blockRows) && (rowGiven || (blockRows == 1 && size.depthOrArrayLayers == 1)) &&
                 (imageGiven || size.depthOrArrayLayers == 1);
        pitch = alignUp(blockRow, kRowPitchAlignment);
        const std::uint64_t needed = layout.offset + (size.depthOrArrayLayers - 1) * rowsPerImage * bytesPerRow +
                                     (blockRows - 1) * bytesPerRow + blockRow;
        const std::uint64_t repacked = size.depthOrArrayLayers * blockRows * pitch;
        staged = staged && layout.offset <= data.size() && needed <= data.size() && repacked <= kStagingBudget &&
                 repacked <= s.deviceLimits.maxBufferSize;
    }
    if (!staged) {
        s.flush("writeTextureFallback");
        direct();
        s.flushIfOverBudget();
        return;
    }
    s.textureRows.assign(size.depthOrArrayLayers * blockRows * pitch, std::byte{0});
    for (std::uint64_t image = 0; image < size.depthOrArrayLayers; ++image) {
        for (std::uint64_t row = 0; row < blockRows; ++row) {
            std::memcpy(s.textureRows.data() + (image * blockRows + row) * pitch,
                        data.data() + layout.offset + image * rowsPerImage * bytesPerRow + row * bytesPerRow, blockRow);
        }
    }
    const Impl::StagingSlice slice = s.stageWrite(s.textureRows, kRowPitchAlignment);
    s.finishBufferCopy();
    if (!s.copyEncoder) {
        s.copyEncoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(s.device(), nullptr));
    }
    WGPUTexelCopyBufferInfo source{{slice.offset, static_cast<std::uint32_t>(pitch), static_cast<std::uint32_t>(blockRows)},
                                   slice.buffer.get()};
    WGPUTexelCopyTextureInfo destination{record->handle.get(), mipLevel, origin, aspect};
    wgpuCommandEncoderCopyBufferToTexture(s.copyEncoder.get(), &source, &destination, &size);
    s.flushIfOverBudget();
}

QueueStagingTelemetry GuestGpuSession::queueStagingTelemetry() const noexcept { return impl_->staging; }
QueueStagingTelemetry GuestGpuSession::lastFrameQueueStagingTelemetry() const noexcept {
    return impl_->stagingLastFrame;
}

} // namespace tovarin::webgpu
