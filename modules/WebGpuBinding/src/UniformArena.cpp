#include "GuestGpuSessionImpl.h"

#include <algorithm>
#include <cstring>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;

namespace {

constexpr std::uint64_t kPageBytes = 4'194'304;
constexpr std::uint64_t kLargestSlice = 65'536;
// Pages grow from one largest slice to kPageBytes, so that a device with a few uniforms (made and
// destroyed as games do) neither clears nor mirrors megabytes it never uses.
constexpr std::uint64_t kFirstPageBytes = kLargestSlice;
constexpr std::uint64_t kBlock = UniformPage::kBlock;

constexpr std::uint64_t alignArena(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

std::shared_ptr<UniformSlice> Impl::allocateUniform(const GuestBufferDescriptor& descriptor) {
    const char* refusal = nullptr;
    if (!arenaEnabled) {
        refusal = "disabled";
    } else if (descriptor.usage != (WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst)) {
        refusal = "usage";
    } else if (descriptor.mappedAtCreation) {
        refusal = "mappedAtCreation";
    } else if (descriptor.size == 0 || descriptor.size > kLargestSlice || descriptor.size % 4 != 0 ||
               descriptor.size > deviceLimits.maxBufferSize) {
        refusal = "size";
    }
    if (refusal != nullptr) {
        ++uniformFallbacks[refusal];
        return nullptr;
    }
    const std::uint64_t alignment = arenaAlignment();
    const std::uint64_t rounded = alignArena(descriptor.size, alignment);
    const std::uint64_t blocks = rounded / kBlock;
    const std::uint64_t step = alignment / kBlock;
    const auto take = [&](const std::shared_ptr<UniformPage>& page, std::uint64_t first) {
        std::fill_n(page->occupied.begin() + static_cast<std::ptrdiff_t>(first), blocks, std::uint8_t{1});
        page->markDirty(first, first + blocks);
        std::fill_n(page->cpu.begin() + static_cast<std::ptrdiff_t>(first * kBlock), rounded, std::byte{0});
        ++page->liveSlices;
        return std::make_shared<UniformSlice>(page, first * kBlock, rounded);
    };
    for (const std::shared_ptr<UniformPage>& page : uniformPages) {
        const std::uint64_t count = page->occupied.size();
        for (std::uint64_t first = 0; first + blocks <= count; first += step) {
            const auto begin = page->occupied.begin() + static_cast<std::ptrdiff_t>(first);
            if (std::all_of(begin, begin + static_cast<std::ptrdiff_t>(blocks), [](std::uint8_t b) { return b == 0; })) {
                return take(page, first);
            }
        }
    }
    const std::uint64_t grown = kFirstPageBytes << std::min<std::size_t>(uniformPages.size(), 6);
    const std::uint64_t pageBytes =
        std::min<std::uint64_t>({deviceLimits.maxBufferSize, grown, kPageBytes}) / alignment * alignment;
    if (pageBytes < rounded) {
        ++uniformFallbacks["deviceLimit"];
        return nullptr;
    }
    WGPUBufferDescriptor native = WGPU_BUFFER_DESCRIPTOR_INIT;
    constexpr std::string_view label = "Guest uniform arena";
    native.label = WGPUStringView{label.data(), label.size()};
    native.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    native.size = pageBytes;
    auto page = std::make_shared<UniformPage>();
    page->buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device(), &native));
    if (!page->buffer || dawn::native::CheckIsErrorForTesting(page->buffer.get())) {
        ++uniformFallbacks["allocation"];
        return nullptr;
    }
    page->cpu.resize(pageBytes);
    page->occupied.assign(pageBytes / kBlock, 0);
    page->dirty.assign(pageBytes / kBlock, 0);
    page->detached.assign(pageBytes / kBlock, 0);
    uniformPages.push_back(page);
    return take(page, 0);
}

void Impl::unpackUniform(BufferRecord& record, const char* reason) {
    const std::shared_ptr<UniformSlice> slice = record.queueResource->uniformSlice;
    if (!slice || slice->unpacked) {
        return;
    }
    const std::uint32_t index = record.slotIndex;
    flush("uniformFallback");
    WGPUBufferDescriptor native = WGPU_BUFFER_DESCRIPTOR_INIT;
    native.label = WGPUStringView{record.label.data(), record.label.size()};
    native.usage = record.usage | WGPUBufferUsage_CopySrc;
    native.size = record.size;
    wgpu::Buffer own = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device(), &native));
    unindexSlot(index);
    record.handle = own;
    record.queueResource->buffer = own;
    indexSlot(index);
    wgpuQueueWriteBuffer(queue(), own.get(), 0, slice->page->cpu.data() + slice->offset, record.size);
    pendingWrites = true;
    slice->unpacked = true;
    if (slice->page->liveSlices > 0) {
        --slice->page->liveSlices;
    }
    for (std::uint64_t block = slice->offset / kBlock; block < (slice->offset + slice->size) / kBlock; ++block) {
        slice->page->detached[block] = 1;
    }
    ++uniformFallbacks[reason];
}

void Impl::flushUniforms() {
    if (arenaFlushing) {
        return;
    }
    arenaFlushing = true;
    for (const std::shared_ptr<UniformPage>& page : uniformPages) {
        const std::size_t count = page->dirtyEnd;
        const std::size_t start = page->dirtyFirst;
        page->dirtyFirst = page->dirtyEnd = 0;
        for (std::size_t block = start; block < count; ++block) {
            if (page->dirty[block] == 0) {
                continue;
            }
            std::size_t end = block + 1;
            while (end < count && page->detached[end] == 0) {
                if (page->dirty[end] != 0) {
                    ++end;
                } else if (end + 1 < count && page->dirty[end + 1] != 0 && page->detached[end + 1] == 0) {
                    end += 2; // one clean block costs less than a second upload
                } else {
                    break;
                }
            }
            std::fill(page->dirty.begin() + static_cast<std::ptrdiff_t>(block),
                      page->dirty.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
            const std::span<const std::byte> run(page->cpu.data() + block * kBlock, (end - block) * kBlock);
            if (!pendingBatch.empty() || copyEncoder) {
                copyStagedBuffer(stageWrite(run, 4), page->buffer, block * kBlock, run.size());
            } else {
                wgpuQueueWriteBuffer(queue(), page->buffer.get(), block * kBlock, run.data(), run.size());
                pendingWrites = true;
            }
            ++uniformRuns;
            block = end - 1;
        }
    }
    arenaFlushing = false;
}

void Impl::mirrorIntoArena(WGPUCommandEncoder encoder, const BufferRecord& record) {
    const std::shared_ptr<UniformSlice>& slice = record.queueResource->uniformSlice;
    if (slice && record.handle) {
        wgpuCommandEncoderCopyBufferToBuffer(encoder, record.handle.get(), 0, slice->page->buffer.get(), slice->offset,
                                             record.size);
    }
}

void GuestGpuSession::setUniformArenaEnabled(bool enabled) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.flush("uniformArenaSetting");
    s.arenaEnabled = enabled;
}

UniformArenaTelemetry GuestGpuSession::uniformArenaTelemetry() const noexcept {
    const Impl& s = *impl_;
    UniformArenaTelemetry telemetry{0, s.uniformPages.size(), s.uniformRuns, s.uniformRunsLastFrame};
    for (const auto& page : s.uniformPages) {
        telemetry.liveSlices += page->liveSlices;
    }
    return telemetry;
}

std::map<std::string, std::uint64_t> GuestGpuSession::uniformArenaFallbacks() const { return impl_->uniformFallbacks; }

} // namespace tovarin::webgpu
