#pragma once

// A guest frame on its way to the compositor. When a guest ends its lease on a pool slot with a
// submitted frame, the slot becomes a `PresentedFrame`: a move-only token naming the slot and frame
// that keeps the pool's state alive. The compositor turns it into a `CompositorFrameLease` with
// `consumePresentedFrame` (which makes the compositor device wait for the guest's fences) and
// samples the lease's texture; releasing the lease hands the compositor's fences back to the guest
// and frees the slot. A frame that is never consumed still passes through the compositor device when
// it is discarded, so the guest's next access waits on a compositor fence and no fence is lost.
//
// Both tokens check on every use that they still match their slot; after a revocation they are
// inert. Tokens may move between threads; their accessors and setters belong to the thread holding
// the token.

#include "os/Expected.h"
#include "rhi/SharedImageBackend.h"
#include "rhi/SharedImageBackendSpecification.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rhi {

namespace detail {
struct SharedImagePoolState;
}

class CompositorFrameLease;
class PresentedFrame;

// Begins the compositor's access to the frame's slot after the guest's fences. Fails with a text;
// a frame that no longer matches its slot fails without touching the pool, a failed access fails
// the pool as well.
[[nodiscard]] os::Expected<CompositorFrameLease, std::string> consumePresentedFrame(PresentedFrame frame);

class PresentedFrame {
public:
    PresentedFrame() = default;
    // Made by the pool's guest ends; the sequence and input fields start at 0.
    PresentedFrame(std::shared_ptr<detail::SharedImagePoolState> pool, std::uint64_t generation,
                   std::uint64_t sessionId, std::uint64_t poolId, std::uint64_t backingId, std::uint32_t slot,
                   std::uint64_t frame, std::uint64_t fenceCount, SharedImageTransport transport,
                   SharedImageDescription image);
    // Discards an unconsumed frame.
    ~PresentedFrame();

    PresentedFrame(PresentedFrame&& other) noexcept;
    PresentedFrame& operator=(PresentedFrame&& other) noexcept;
    PresentedFrame(const PresentedFrame&) = delete;
    PresentedFrame& operator=(const PresentedFrame&) = delete;

    [[nodiscard]] std::uint64_t sessionId() const { return sessionId_; }
    [[nodiscard]] std::uint64_t poolId() const { return poolId_; }
    [[nodiscard]] std::uint64_t backingId() const { return backingId_; }
    [[nodiscard]] std::uint32_t slot() const { return slot_; }
    [[nodiscard]] std::uint64_t frame() const { return frame_; }
    [[nodiscard]] std::uint64_t guestFrameSequence() const { return guestFrameSequence_; }
    [[nodiscard]] std::uint64_t inputSequence() const { return inputSequence_; }
    [[nodiscard]] double inputTimestampMilliseconds() const { return inputTimestampMilliseconds_; }
    [[nodiscard]] std::uint64_t fenceCount() const { return fenceCount_; }
    [[nodiscard]] SharedImageTransport transport() const { return transport_; }
    [[nodiscard]] const SharedImageDescription& image() const { return image_; }

    void setGuestFrameSequence(std::uint64_t sequence) { guestFrameSequence_ = sequence; }
    void setInputLineage(std::uint64_t inputSequence, double timestampMilliseconds) {
        inputSequence_ = inputSequence;
        inputTimestampMilliseconds_ = timestampMilliseconds;
    }

    // Whether the frame still matches its slot (pool not revoked, same generation, slot presented
    // with this frame and backing). Takes the pool's lock.
    [[nodiscard]] bool valid() const;
    explicit operator bool() const { return valid(); }
    [[nodiscard]] bool revoked() const { return !valid(); }

    // Gives an unconsumed frame back to the guest through the compositor device; the frame is inert
    // afterwards. A failure fails the pool.
    void discard();

private:
    friend os::Expected<CompositorFrameLease, std::string> consumePresentedFrame(PresentedFrame frame);
    void clear();

    std::shared_ptr<detail::SharedImagePoolState> pool_;
    std::uint64_t generation_ = 0;
    std::uint64_t sessionId_ = 0;
    std::uint64_t poolId_ = 0;
    std::uint64_t backingId_ = 0;
    std::uint32_t slot_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t guestFrameSequence_ = 0;
    std::uint64_t inputSequence_ = 0;
    double inputTimestampMilliseconds_ = 0;
    std::uint64_t fenceCount_ = 0;
    SharedImageTransport transport_{};
    SharedImageDescription image_;
};

class CompositorFrameLease {
public:
    CompositorFrameLease() = default;
    // Made by `consumePresentedFrame` only.
    CompositorFrameLease(std::shared_ptr<detail::SharedImagePoolState> pool, std::uint64_t generation,
                         std::uint64_t sessionId, std::uint64_t backingId, std::uint32_t slot,
                         std::uint64_t frame, std::uint64_t guestFrameSequence, wgpu::Texture texture);
    // Releases the lease.
    ~CompositorFrameLease();

    CompositorFrameLease(CompositorFrameLease&& other) noexcept;
    CompositorFrameLease& operator=(CompositorFrameLease&& other) noexcept;
    CompositorFrameLease(const CompositorFrameLease&) = delete;
    CompositorFrameLease& operator=(const CompositorFrameLease&) = delete;

    // Holds a pool state and a texture.
    explicit operator bool() const { return pool_ != nullptr && texture_; }

    // The slot's compositor texture (usage CopySrc | TextureBinding).
    [[nodiscard]] const wgpu::Texture& texture() const { return texture_; }
    [[nodiscard]] std::uint64_t sessionId() const { return sessionId_; }
    [[nodiscard]] std::uint64_t backingId() const { return backingId_; }
    [[nodiscard]] std::uint32_t slot() const { return slot_; }
    [[nodiscard]] std::uint64_t frame() const { return frame_; }
    [[nodiscard]] std::uint64_t guestFrameSequence() const { return guestFrameSequence_; }

    // Ends the compositor's access and gives the slot back to the guest with the compositor's
    // fences. True when the slot went back (or the lease was already empty); false when it could not
    // (the pool was revoked, or ending failed, which fails the pool).
    bool release();

private:
    void clear();

    std::shared_ptr<detail::SharedImagePoolState> pool_;
    std::uint64_t generation_ = 0;
    std::uint64_t sessionId_ = 0;
    std::uint64_t backingId_ = 0;
    std::uint32_t slot_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t guestFrameSequence_ = 0;
    wgpu::Texture texture_;
};

} // namespace rhi
