#include "GuestGpuSessionImpl.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <limits>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeObjectToken;

namespace {

// Library-owned memory; valid until the unmap, before which every buffer over it is detached. A
// transfer would move it out of reach of that detach, so it is refused (as in browsers).
class MappedRangeBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    MappedRangeBacking(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] std::uint8_t* data() override { return data_; }
    [[nodiscard]] std::size_t size() const override { return size_; }
    [[nodiscard]] bool transferable() const override { return false; }

private:
    std::uint8_t* data_;
    std::size_t size_;
};

[[noreturn]] void fail(const char* message) { throw NativeError(NativeErrorKind::OperationError, message); }

} // namespace

js_runtime::ValueHandle GuestGpuSession::getMappedRange(NativeObjectToken buffer, std::uint64_t offset,
                                                        std::optional<std::uint64_t> size) {
    Impl& s = *impl_;
    Impl::BufferRecord* record = s.bufferFor(buffer);
    if (record == nullptr) {
        fail("GPUBuffer is stale or destroyed");
    }
    if (!record->handle || wgpuBufferGetMapState(record->handle.get()) != WGPUBufferMapState_Mapped) {
        fail("GPUBuffer is not mapped");
    }
    if (record->mappedSize > std::numeric_limits<std::uint64_t>::max() - record->mappedOffset) {
        fail("GPUBuffer mapped range overflows");
    }
    const std::uint64_t end = record->mappedOffset + record->mappedSize;
    if (offset % 8 != 0) {
        fail("Mapped range offset is not aligned to 8 bytes");
    }
    if (offset < record->mappedOffset || offset > end) {
        fail("Mapped range offset is outside the active mapping");
    }
    const std::uint64_t remaining = end - offset;
    const std::uint64_t length = size.value_or(remaining);
    if (length % 4 != 0) {
        fail("Mapped range size is not aligned to 4 bytes");
    }
    if (length > remaining) {
        fail("Mapped range exceeds the active mapping");
    }
    for (const auto& [begin, finish] : record->mappedSpans) {
        if (offset < finish && begin < offset + length) {
            fail("Mapped range overlaps a range already handed out");
        }
    }
    void* data = nullptr;
    if (record->mappedMode == WGPUMapMode_Read) {
        data = const_cast<void*>(wgpuBufferGetConstMappedRange(record->handle.get(), offset, length));
    } else {
        data = wgpuBufferGetMappedRange(record->handle.get(), offset, length);
    }
    if (data == nullptr && length != 0) {
        fail("Could not acquire the mapped GPUBuffer range");
    }
    js_runtime::ValueHandle value =
        s.realm.createExternalArrayBuffer(std::make_shared<MappedRangeBacking>(static_cast<std::uint8_t*>(data), length));
    record->mappedRanges.emplace_back(value);
    record->mappedSpans.emplace_back(offset, offset + length);
    return value;
}

std::uint64_t GuestGpuSession::unmapBuffer(NativeObjectToken buffer) {
    Impl& s = *impl_;
    Impl::BufferRecord* record = s.bufferFor(buffer);
    if (record == nullptr) {
        return 0;
    }
    const std::uint64_t written = record->mappedMode == WGPUMapMode_Write ? record->mappedSize : 0;
    for (js_runtime::ExternalArrayBuffer& range : record->mappedRanges) {
        s.realm.detach(range);
    }
    record->mappedRanges.clear();
    record->mappedSpans.clear();
    if (record->handle) {
        wgpuBufferUnmap(record->handle.get());
    }
    record->mappedMode = 0;
    record->mappedOffset = 0;
    record->mappedSize = 0;
    if (s.slots[buffer.slot].releasePending && s.state == GuestGpuSessionState::Active) {
        s.collectSlot(buffer);
    }
    return written;
}

} // namespace tovarin::webgpu
