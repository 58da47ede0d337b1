/*
 * Hands one slot of a shared image pool from the guest to the compositor and back. A
 * PresentedFrame stands for a presented slot; consumePresentedFrame turns it into a
 * CompositorFrameLease holding the texture, and releasing that lease, or discarding an unused
 * frame, returns the slot. The slot thus goes from Presented through CompositorHeld to Available,
 * and fences passed along at both steps order the GPU work of the two devices. Slot state is read
 * and changed under the pool's mutex, while a failed step is reported to failPool after that lock
 * is dropped.
 */
#include "rhi/PresentedFrame.h"

#include "SharedImagePoolState.h"

#include <utility>

namespace rhi {

namespace {

using detail::PoolLifecycle;
using detail::SharedImageSlotState;
using detail::sharedImageFailure;

// The numbers that together name one presentation. A pool slot is used again and again, so its
// index alone proves nothing: the frame number tells its uses apart, and backingId tells whether
// it still has the same memory.
struct FrameKey {
    std::uint64_t generation = 0;
    std::uint64_t sessionId = 0;
    std::uint64_t poolId = 0;
    std::uint64_t backingId = 0;
    std::uint32_t slot = 0;
    std::uint64_t frame = 0;
};

// Lock held.
bool matchesLocked(const detail::SharedImagePoolState& state, const FrameKey& key) {
    if (state.lifecycle == PoolLifecycle::Revoked || key.generation != state.generation ||
        key.sessionId != state.descriptor.sessionId || key.poolId != state.poolId ||
        key.slot >= state.slots.size()) {
        return false;
    }
    // Indexing is allowed here because the slot number was checked against the size above.
    const detail::SharedImageSlot& slot = state.slots[key.slot];
    return slot.state == SharedImageSlotState::Presented && slot.frame == key.frame &&
           slot.backendSlot.backingId == key.backingId;
}

} // namespace

namespace detail {

SharedImageResult<void> beginCompositorAccessLocked(SharedImagePoolState& state, std::uint64_t generation,
                                                    std::uint32_t index, std::uint64_t frame) {
    // The caller holds the mutex. The index is checked before use, and a slot in the wrong state
    // gives an error without being changed.
    if (state.lifecycle == PoolLifecycle::Revoked || generation != state.generation ||
        index >= state.slots.size()) {
        return sharedImageFailure("PresentedFrame lease has been revoked");
    }
    SharedImageSlot& slot = state.slots[index];
    if (slot.state != SharedImageSlotState::Presented || slot.frame != frame) {
        return sharedImageFailure("PresentedFrame lease is stale or has already been consumed");
    }
    // These are borrowed handles, so presentFences must keep its references until beginAccess has
    // returned; that is why it is cleared further down.
    const std::vector<WGPUSharedFence> fences = slot.presentFences.raw();
    auto begun = state.backend->beginAccess(slot.backendSlot, slot.backendSlot.compositorMemory,
                                            slot.compositorTexture,
                                            beginDescriptor(slot.initialized, fences, slot.presentFences.values));
    // On failure the slot stays Presented and keeps its fences.
    if (!begun) {
        return begun;
    }
    slot.presentFences.clear();
    // From here on matchesLocked rejects the frame, so the same presentation can't be consumed
    // twice.
    slot.state = SharedImageSlotState::CompositorHeld;
    return {};
}

SharedImageResult<void> endCompositorAccessLocked(SharedImagePoolState& state, std::uint64_t generation,
                                                  std::uint32_t index, std::uint64_t frame) {
    if (state.lifecycle == PoolLifecycle::Revoked || generation != state.generation ||
        index >= state.slots.size()) {
        return sharedImageFailure("Compositor frame lease has been revoked");
    }
    SharedImageSlot& slot = state.slots[index];
    // Accepts just the state that beginCompositorAccessLocked leaves behind, so a second end for
    // the same frame fails here.
    if (slot.state != SharedImageSlotState::CompositorHeld || slot.frame != frame) {
        return sharedImageFailure("Compositor frame lease is stale or has already ended");
    }
    auto ended =
        state.backend->endAccess(slot.backendSlot, slot.backendSlot.compositorMemory, slot.compositorTexture);
    if (!ended) {
        return sharedImageFailure(std::move(ended).error());
    }
    // The compositor's end fences are brought over to the guest's device and kept in the slot for
    // its next use by the guest. If that fails, the slot remains CompositorHeld.
    if (auto bridged = importFences(*state.backend, state.guestDevice, *ended, slot.returnFences); !bridged) {
        return bridged;
    }
    // Without a fence the guest could not wait for the compositor's GPU work and might write while
    // the image is still being read, so the slot is not given back.
    if (slot.returnFences.empty()) {
        return sharedImageFailure("Compositor access returned no shared fence to the guest");
    }
    slot.state = SharedImageSlotState::Available;
    slot.initialized = ended->initialized();
    // Comes after the state change and under the same mutex, so a woken waiter finds the slot
    // already Available.
    state.availability.notify_all();
    return {};
}

} // namespace detail

PresentedFrame::PresentedFrame(std::shared_ptr<detail::SharedImagePoolState> pool, std::uint64_t generation,
                               std::uint64_t sessionId, std::uint64_t poolId, std::uint64_t backingId,
                               std::uint32_t slot, std::uint64_t frame, std::uint64_t fenceCount,
                               SharedImageTransport transport, SharedImageDescription image)
    : pool_(std::move(pool)), generation_(generation), sessionId_(sessionId), poolId_(poolId),
      backingId_(backingId), slot_(slot), frame_(frame), fenceCount_(fenceCount), transport_(transport),
      image_(image) {}

PresentedFrame::~PresentedFrame() {
    discard();
}

// An empty frame has nothing to discard, so the assignment does the whole move.
PresentedFrame::PresentedFrame(PresentedFrame&& other) noexcept {
    *this = std::move(other);
}

PresentedFrame& PresentedFrame::operator=(PresentedFrame&& other) noexcept {
    if (this != &other) {
        // The frame held so far must go back first, or its slot would stay Presented with nobody
        // left to return it. The self-assignment check keeps a frame from discarding itself.
        discard();
        pool_ = std::move(other.pool_);
        generation_ = other.generation_;
        sessionId_ = other.sessionId_;
        poolId_ = other.poolId_;
        backingId_ = other.backingId_;
        slot_ = other.slot_;
        frame_ = other.frame_;
        guestFrameSequence_ = other.guestFrameSequence_;
        inputSequence_ = other.inputSequence_;
        inputTimestampMilliseconds_ = other.inputTimestampMilliseconds_;
        fenceCount_ = other.fenceCount_;
        transport_ = other.transport_;
        image_ = other.image_;
        // Resets the source's plain numbers too, so that it reads as an empty frame.
        other.clear();
    }
    return *this;
}

// Forgets the frame without returning its slot, so it is meant for a frame whose claim has already
// passed to another object.
void PresentedFrame::clear() {
    pool_.reset();
    generation_ = 0;
    sessionId_ = 0;
    poolId_ = 0;
    backingId_ = 0;
    slot_ = 0;
    frame_ = 0;
    guestFrameSequence_ = 0;
    inputSequence_ = 0;
    inputTimestampMilliseconds_ = 0;
    fenceCount_ = 0;
    transport_ = SharedImageTransport{};
    image_ = SharedImageDescription{};
}

// The answer can be out of date as soon as the lock is released; consumePresentedFrame therefore
// checks again under its own lock.
bool PresentedFrame::valid() const {
    const std::shared_ptr<detail::SharedImagePoolState> state = pool_;
    if (!state) {
        return false;
    }
    std::lock_guard lock(state->mutex);
    return matchesLocked(*state, {generation_, sessionId_, poolId_, backingId_, slot_, frame_});
}

void PresentedFrame::discard() {
    // Inert from here on, whatever happens below.
    const std::shared_ptr<detail::SharedImagePoolState> state = std::exchange(pool_, nullptr);
    if (!state) {
        return;
    }
    const FrameKey key{generation_, sessionId_, poolId_, backingId_, slot_, frame_};
    std::string error;
    {
        std::lock_guard lock(state->mutex);
        // A frame already consumed or revoked ends here quietly: the slot no longer belongs to it,
        // and the pool must not fail because of that.
        if (!matchesLocked(*state, key)) {
            return;
        }
        // Through the compositor device all the same: the guest's fences are consumed there and the
        // compositor's end fences become what the guest waits on next.
        try {
            auto begun = detail::beginCompositorAccessLocked(*state, key.generation, key.slot, key.frame);
            if (!begun) {
                // If the access could not begin there is none to end, so the end call is skipped.
                error = begun.error();
            } else if (auto ended =
                           detail::endCompositorAccessLocked(*state, key.generation, key.slot, key.frame);
                       !ended) {
                error = ended.error();
            }
        } catch (const std::exception& exception) {
            // Exceptions become an error text because the destructor and the noexcept move
            // assignment call this, and one escaping there would end the program.
            error = exception.what();
        } catch (...) {
            error = "Could not discard PresentedFrame lease";
        }
    }
    // The text is carried out of the locked block so that failPool runs with the mutex free.
    if (!error.empty()) {
        detail::failPool(state, std::move(error));
    }
}

// Takes the frame by value, so the caller's token is used up even when this fails. The parameter
// outlives the lock guard below, so the discard in its destructor can lock the same mutex without
// a deadlock.
os::Expected<CompositorFrameLease, std::string> consumePresentedFrame(PresentedFrame frame) {
    const std::shared_ptr<detail::SharedImagePoolState> state = frame.pool_;
    if (!state) {
        return sharedImageFailure("PresentedFrame lease has expired");
    }
    const FrameKey key{frame.generation_, frame.sessionId_, frame.poolId_,
                       frame.backingId_,  frame.slot_,      frame.frame_};
    std::string error;
    wgpu::Texture texture;
    {
        std::lock_guard lock(state->mutex);
        // A token that no longer matches is the caller's stale copy; the pool stays as it is.
        if (!matchesLocked(*state, key)) {
            return sharedImageFailure("PresentedFrame lease is stale or has been revoked");
        }
        try {
            auto begun = detail::beginCompositorAccessLocked(*state, key.generation, key.slot, key.frame);
            if (begun) {
                // Taken while the lock still protects the slot, so the lease has its own handle
                // and need not look into the slot for it.
                texture = state->slots[key.slot].compositorTexture;
            } else {
                error = begun.error();
            }
        } catch (const std::exception& exception) {
            error = exception.what();
        } catch (...) {
            error = "PresentedFrame lease has been revoked";
        }
    }
    if (!error.empty()) {
        detail::failPool(state, error);
        return sharedImageFailure(std::move(error));
    }
    // Must come before the clear below, which zeroes the guest frame sequence read here.
    CompositorFrameLease lease(state, key.generation, key.sessionId, key.backingId, key.slot, key.frame,
                               frame.guestFrameSequence_, std::move(texture));
    // The slot now belongs to the lease, so the frame's destructor has nothing left to discard.
    frame.clear();
    return lease;
}

CompositorFrameLease::CompositorFrameLease(std::shared_ptr<detail::SharedImagePoolState> pool,
                                           std::uint64_t generation, std::uint64_t sessionId,
                                           std::uint64_t backingId, std::uint32_t slot, std::uint64_t frame,
                                           std::uint64_t guestFrameSequence, wgpu::Texture texture)
    : pool_(std::move(pool)), generation_(generation), sessionId_(sessionId), backingId_(backingId),
      slot_(slot), frame_(frame), guestFrameSequence_(guestFrameSequence), texture_(std::move(texture)) {}

CompositorFrameLease::~CompositorFrameLease() {
    release();
}

// An empty lease has nothing to release, so the assignment does the whole move.
CompositorFrameLease::CompositorFrameLease(CompositorFrameLease&& other) noexcept {
    *this = std::move(other);
}

CompositorFrameLease& CompositorFrameLease::operator=(CompositorFrameLease&& other) noexcept {
    if (this != &other) {
        // Returns the slot held so far before the fields are overwritten. Its result is dropped,
        // though a failure still reaches failPool.
        release();
        pool_ = std::move(other.pool_);
        generation_ = other.generation_;
        sessionId_ = other.sessionId_;
        backingId_ = other.backingId_;
        slot_ = other.slot_;
        frame_ = other.frame_;
        guestFrameSequence_ = other.guestFrameSequence_;
        texture_ = std::move(other.texture_);
        other.clear();
    }
    return *this;
}

void CompositorFrameLease::clear() {
    pool_.reset();
    generation_ = 0;
    sessionId_ = 0;
    backingId_ = 0;
    slot_ = 0;
    frame_ = 0;
    guestFrameSequence_ = 0;
    texture_.reset();
}

// True means that nothing is left to return, so an empty lease gives true as well. After a failed
// call the lease is empty too, so a second call gives true and the first result is the one that
// counts.
bool CompositorFrameLease::release() {
    if (!pool_) {
        return true;
    }
    const std::shared_ptr<detail::SharedImagePoolState> state = std::exchange(pool_, nullptr);
    // The lease's texture reference goes before the access ends, so the holder can't go on using
    // the image through it.
    texture_.reset();
    // Copied because the clear that follows sets the fields to 0.
    const std::uint64_t generation = generation_;
    const std::uint32_t slot = slot_;
    const std::uint64_t frame = frame_;
    clear();
    std::string error;
    bool returned = false;
    {
        std::lock_guard lock(state->mutex);
        // A revoked or renewed pool no longer knows this slot use. That is reported as false but
        // not as a new pool failure.
        if (state->lifecycle == PoolLifecycle::Revoked || generation != state->generation) {
            return false;
        }
        try {
            auto ended = detail::endCompositorAccessLocked(*state, generation, slot, frame);
            if (ended) {
                returned = true;
            } else {
                error = ended.error();
            }
        } catch (const std::exception& exception) {
            error = exception.what();
        } catch (...) {
            error = "Could not return compositor frame lease";
        }
    }
    // A failed end leaves the slot out of circulation, so the whole pool is failed, again after
    // the lock has been released.
    if (!error.empty()) {
        detail::failPool(state, std::move(error));
    }
    return returned;
}

} // namespace rhi
