// ArrayBuffers over native memory, bytes of script buffers lent to one native call, and the
// conversion scratch area.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {
namespace {

using facebook::jsi::Value;
using v8_engine::BufferSourceKind;
using v8_engine::BufferSourceSlots;

using detail::asValue;

// What the engine receives: it keeps the backing alive through this for as long as it holds the
// memory. Pointer and size are read once, here.
class ExternalMutableBuffer final : public facebook::jsi::MutableBuffer {
public:
    explicit ExternalMutableBuffer(std::shared_ptr<ExternalArrayBufferBacking> backing)
        : backing_(std::move(backing)) {
        // A null backing is accepted here and leaves data_ null and size_ 0. The constructor does
        // not throw; createExternalArrayBuffer tests hasBacking() right after making the wrapper.
        if (backing_) {
            data_ = backing_->data();
            size_ = backing_->size();
        }
    }

    [[nodiscard]] size_t size() const override { return static_cast<size_t>(size_); }
    [[nodiscard]] uint8_t* data() override { return data_; }
    [[nodiscard]] bool hasBacking() const noexcept { return backing_ != nullptr; }
    // Dereferences backing_, so it may be called only once hasBacking() has returned true.
    [[nodiscard]] bool transferable() const { return backing_->transferable(); }

private:
    std::shared_ptr<ExternalArrayBufferBacking> backing_;
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// Turns the engine's description of a buffer source into Bytes, which is BorrowedBytes or
// MutableBorrowedBytes. The order of the tests decides which error a value gets: a buffer that is
// both shared and detached is reported as shared. The pointer is lent and not owned: nothing here
// keeps the buffer alive or stops a later detach.
template <typename Bytes>
Bytes borrowChecked(detail::RealmState& state, const Value& value, bool withData) {
    const std::optional<BufferSourceSlots> slots = state.engine->bufferSourceSlots(value, withData);
    if (!slots) {
        throw NativeError(NativeErrorKind::TypeError, "Expected an ArrayBuffer or ArrayBufferView");
    }
    if (slots->shared) {
        throw NativeError(NativeErrorKind::TypeError, "SharedArrayBuffer is not supported");
    }
    if (slots->resizable) {
        throw NativeError(NativeErrorKind::TypeError, "Resizable ArrayBuffer is not supported");
    }
    // Detached is tested before missing memory, so a buffer with both flags gets the more exact
    // message. The kind only selects the wording; the default branch serves views that are not
    // typed arrays.
    if (slots->detached) {
        switch (slots->kind) {
        case BufferSourceKind::ArrayBuffer:
            throw NativeError(NativeErrorKind::TypeError, "ArrayBuffer is detached");
        case BufferSourceKind::TypedArray:
            throw NativeError(NativeErrorKind::TypeError, "TypedArray buffer is detached");
        default:
            throw NativeError(NativeErrorKind::TypeError, "ArrayBufferView buffer is detached");
        }
    }
    if (slots->noBackingMemory) {
        switch (slots->kind) {
        case BufferSourceKind::ArrayBuffer:
            throw NativeError(NativeErrorKind::TypeError, "ArrayBuffer has no backing memory");
        case BufferSourceKind::TypedArray:
            throw NativeError(NativeErrorKind::TypeError, "TypedArray has no backing memory");
        default:
            throw NativeError(NativeErrorKind::TypeError, "ArrayBufferView has no backing memory");
        }
    }
    Bytes bytes;
    bytes.data = slots->data;
    // A null pointer is always paired with length 0, whatever length the engine gave, so a caller
    // that loops over byteLength never reads through null.
    bytes.byteLength = slots->data != nullptr ? slots->byteLength : 0;
    bytes.elementSize = slots->elementSize;
    bytes.isArrayBuffer = slots->kind == BufferSourceKind::ArrayBuffer;
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// external buffers

ValueHandle Realm::createExternalArrayBuffer(std::shared_ptr<ExternalArrayBufferBacking> backing) {
    requireExecutionAllowed();
    auto buffer = std::make_shared<ExternalMutableBuffer>(std::move(backing));
    // This must come before the transferable() call below, which dereferences the backing. The
    // tests run on the wrapper because it holds the same pointer and size that the engine will be
    // given.
    if (!buffer->hasBacking()) {
        throw std::invalid_argument("External ArrayBuffer backing is required");
    }
    // Null data is accepted for a size of 0: an empty buffer needs no memory.
    if (buffer->size() != 0 && buffer->data() == nullptr) {
        throw std::invalid_argument("External ArrayBuffer backing has null data");
    }
    // Read now because the next step moves the wrapper into the engine, after which buffer is
    // null.
    const bool transferable = buffer->transferable();
    detail::RealmState& state = *state_;
    facebook::jsi::Runtime& rt = state.runtime();
    facebook::jsi::ArrayBuffer created = rt.createArrayBuffer(std::move(buffer));
    // The mark is set before the value is rooted and returned, so the caller never holds a
    // non-transferable buffer that is still unmarked.
    if (!transferable) {
        state.engine->refuseTransfer(created);
    }
    return state.root(Value(std::move(created)));
}

void Realm::detachArrayBuffer(const ValueHandle& buffer) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            facebook::jsi::Runtime& rt = state.runtime();
            const facebook::jsi::Object object = state.value(buffer).asObject(rt);
            if (!object.isArrayBuffer(rt)) {
                throw std::invalid_argument("JavaScript value is not an ArrayBuffer");
            }
            const facebook::jsi::ArrayBuffer arrayBuffer = object.getArrayBuffer(rt);
            // Detaching twice is not an error: a buffer that is already detached counts as done.
            if (arrayBuffer.detached(rt)) {
                return;
            }
            state.engine->detachArrayBuffer(arrayBuffer);
            // The engine leaves buffers it may not detach (WebAssembly memory) as they were; a
            // caller that detaches to take the bytes over must not go on as if it had.
            if (!arrayBuffer.detached(rt)) {
                throw std::invalid_argument("ArrayBuffer cannot be detached");
            }
        },
        true);
}

// The holder keeps its handle, which now names a detached buffer; rebind gives it a new one.
void Realm::detach(ExternalArrayBuffer& holder) {
    detachArrayBuffer(holder.value());
}

void Realm::rebind(ExternalArrayBuffer& holder, std::shared_ptr<ExternalArrayBufferBacking> backing) {
    requireExecutionAllowed();
    // The replacement is made before the old buffer is touched. If the new backing is null or
    // invalid this throws, and the holder still has its old buffer with the bytes attached.
    ValueHandle replacement = createExternalArrayBuffer(std::move(backing));
    // An empty holder has nothing to detach, so rebind also serves for the first binding. If the
    // detach throws, the assignment below is not reached and the holder keeps its old handle.
    if (!holder.value_.empty()) {
        detachArrayBuffer(holder.value_);
    }
    holder.value_ = std::move(replacement);
}

void Realm::setExternalMemoryPressure(const ValueHandle& object, std::size_t bytes) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    facebook::jsi::Runtime& rt = state.runtime();
    // A value that is not an object makes asObject throw, so no pressure is recorded for it.
    const facebook::jsi::Object target = state.value(object).asObject(rt);
    rt.setExternalMemoryPressure(target, bytes);
}

// ---------------------------------------------------------------------------------------------
// byte views

BorrowedBytes Realm::viewBorrowBytes(const void* value) const {
    requireOwnerThread();
    return borrowChecked<BorrowedBytes>(*state_, asValue(value), true);
}

MutableBorrowedBytes Realm::viewBorrowMutableBytes(const void* value) const {
    requireOwnerThread();
    return borrowChecked<MutableBorrowedBytes>(*state_, asValue(value), true);
}

// Applies the same refusals as the borrowing methods but asks the engine for no data. The result
// is dropped; a normal return is the whole answer.
void Realm::viewValidateBytes(const void* value) const {
    requireOwnerThread();
    (void)borrowChecked<BorrowedBytes>(*state_, asValue(value), false);
}

bool Realm::viewIsUint32Array(const void* value) const {
    requireOwnerThread();
    return state_->engine->isUint32Array(asValue(value));
}

// Goes straight to the engine and not through borrowChecked, so the checks and messages there do
// not apply to this path.
BorrowedBytes Realm::viewBorrowIntrinsicTypedArrayBytes(const void* value) const {
    requireOwnerThread();
    return state_->engine->borrowIntrinsicTypedArrayBytes(asValue(value));
}

std::string_view Realm::viewIntrinsicTypedArrayName(const void* value) const {
    requireOwnerThread();
    return state_->engine->intrinsicTypedArrayName(asValue(value));
}

namespace {

// Each ValueView method below passes through here, so a view without a realm throws before any
// member of Realm is entered.
Realm& viewRealm(Realm* realm) {
    if (realm == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    return *realm;
}

} // namespace

BorrowedBytes ValueView::borrowBytes() const {
    return viewRealm(realm_).viewBorrowBytes(value_);
}
MutableBorrowedBytes ValueView::borrowMutableBytes() const {
    return viewRealm(realm_).viewBorrowMutableBytes(value_);
}
void ValueView::validateBytes() const {
    viewRealm(realm_).viewValidateBytes(value_);
}
bool ValueView::isUint32Array() const {
    return viewRealm(realm_).viewIsUint32Array(value_);
}
BorrowedBytes ValueView::borrowIntrinsicTypedArrayBytes() const {
    return viewRealm(realm_).viewBorrowIntrinsicTypedArrayBytes(value_);
}
std::string_view ValueView::intrinsicTypedArrayName() const {
    return viewRealm(realm_).viewIntrinsicTypedArrayName(value_);
}

// ---------------------------------------------------------------------------------------------
// conversion scratch

ConversionScratchFrame Realm::conversionScratch() {
    requireOwnerThread();
    // The frame remembers the present offset as its mark and goes back to it when it ends. Frames
    // nest: with an outer mark of 0 and 40 bytes in use, an inner frame gets mark 40 and its end
    // frees only what came after.
    return ConversionScratchFrame(this, state_->scratchOffset);
}

std::uint64_t Realm::conversionScratchHighWater() const {
    requireOwnerThread();
    return state_->scratchHighWater;
}

// Hands out the next aligned piece of one shared area by moving scratchOffset forward. Pieces are
// not freed one by one; they go when a frame rewinds the offset.
void* Realm::allocateScratch(std::size_t size, std::size_t alignment) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    // A power of two has a single bit set, so 8 & 7 is 0 and passes, while 12 & 11 is 8 and is
    // refused. The rounding mask below works only for such values.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        throw std::invalid_argument("Conversion scratch alignment must be a power of two");
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t offset = state.scratchOffset;
    // Ensures that offset + alignment - 1 cannot wrap around in the rounding below.
    if (offset > kMax - alignment + 1) {
        throw std::range_error("Conversion scratch offset overflow");
    }
    // Rounds the offset up to the next multiple of the alignment: offset 13 with alignment 8 gives
    // 13 + 7 = 20, and clearing the low three bits gives 16.
    const std::uint64_t start = (offset + (alignment - 1)) & ~static_cast<std::uint64_t>(alignment - 1);
    if (size > kMax - start) {
        throw std::range_error("Conversion scratch allocation overflow");
    }
    const std::uint64_t end = start + size;
    if (end > state.scratch.size()) {
        if (offset != 0) {
            // Growing would move the live allocations under their users.
            throw std::range_error("Conversion scratch capacity exceeded during an active frame");
        }
        // Doubles until the request fits: from 1024 bytes, an end of 5000 passes through 2048 and
        // 4096 and stops at 8192. The max_size() / 2 test keeps the doubling from overflowing or
        // passing what the container can hold.
        std::uint64_t capacity = state.scratch.size();
        do {
            if (capacity > state.scratch.max_size() / 2) {
                throw std::bad_alloc();
            }
            capacity *= 2;
        } while (capacity < end);
        state.scratch.resize(static_cast<std::size_t>(capacity), 0);
    }
    state.scratchOffset = end;
    // Alignment padding counts too: 24 bytes placed at 16 after an offset of 13 give an end of 40.
    // Rewinding does not lower this peak.
    state.scratchHighWater = std::max(state.scratchHighWater, end);
    std::uint8_t* bytes = state.scratch.data() + start;
    // After a rewind the same bytes are handed out again with old contents, and resize zeroes only
    // newly added ones. Clearing here makes every allocation start as zeros.
    std::memset(bytes, 0, size);
    return bytes;
}

void Realm::rewindScratch(std::size_t offset) {
    requireOwnerThread();
    // The offset only ever moves back here. If an outer frame has already rewound to 16, an inner
    // frame with mark 40 ending later changes nothing.
    if (state_->scratchOffset >= offset) {
        state_->scratchOffset = offset;
    }
}

// The source loses its realm and becomes inactive, so one mark is not rewound by two frames.
ConversionScratchFrame::ConversionScratchFrame(ConversionScratchFrame&& other) noexcept
    : realm_(std::exchange(other.realm_, nullptr)), mark_(other.mark_) {}

ConversionScratchFrame& ConversionScratchFrame::operator=(ConversionScratchFrame&& other) noexcept {
    if (this != &other) {
        // This frame's own allocations are released first, because its mark is overwritten below.
        rewind();
        realm_ = std::exchange(other.realm_, nullptr);
        mark_ = other.mark_;
    }
    return *this;
}

ConversionScratchFrame::~ConversionScratchFrame() {
    rewind();
}

void* ConversionScratchFrame::allocate(std::size_t size, std::size_t alignment) {
    // A frame that has been moved from has no realm, and so no area to allocate in.
    if (realm_ == nullptr) {
        throw std::logic_error("Conversion scratch frame is inactive");
    }
    return realm_->allocateScratch(size, alignment);
}

void ConversionScratchFrame::rewind() noexcept {
    // A frame is a stack object of one native call on the owner thread; elsewhere there is nothing
    // it may touch.
    if (realm_ != nullptr && realm_->ownsCurrentThread()) {
        realm_->rewindScratch(mark_);
    }
}

} // namespace tovarin::js_runtime
