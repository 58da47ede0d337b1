#pragma once

// The state a pool shares with its presented frames and compositor leases, and the slot steps both
// sides use. Everything here runs under `SharedImagePoolState::mutex` unless it says otherwise.

#include "rhi/SharedImageBackend.h"
#include "rhi/SharedImagePool.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rhi::detail {

// Fences and their signalled values, index for index.
struct FenceHandoff {
    std::vector<wgpu::SharedFence> fences;
    std::vector<std::uint64_t> values;

    void clear() {
        fences.clear();
        values.clear();
    }
    [[nodiscard]] bool empty() const { return fences.empty(); }
    // Raw handles for a begin-access descriptor (the hand-off keeps the references).
    [[nodiscard]] std::vector<WGPUSharedFence> raw() const;
};

// An exclusive access that waits for `fences` at `values`; the descriptor points into both.
[[nodiscard]] inline WGPUSharedTextureMemoryBeginAccessDescriptor
beginDescriptor(bool initialized, const std::vector<WGPUSharedFence>& fences, const std::vector<std::uint64_t>& values) {
    WGPUSharedTextureMemoryBeginAccessDescriptor descriptor = WGPU_SHARED_TEXTURE_MEMORY_BEGIN_ACCESS_DESCRIPTOR_INIT;
    descriptor.concurrentRead = 0;
    descriptor.initialized = initialized ? 1 : 0;
    descriptor.fenceCount = fences.size();
    descriptor.fences = fences.empty() ? nullptr : fences.data();
    descriptor.signaledValues = fences.empty() ? nullptr : values.data();
    return descriptor;
}

struct SharedImageSlot {
    BackendSlot backendSlot;
    wgpu::Texture guestTexture;
    wgpu::Texture compositorTexture;
    FenceHandoff returnFences;  // what the next guest access waits for
    FenceHandoff presentFences; // what the compositor waits for before reading a presented frame
    std::uint64_t frame = 0;
    bool initialized = false;
    bool d3d11Lease = false;
    bool vulkanLease = false;
    SharedImageSlotState state = SharedImageSlotState::Available;
};

enum class PoolLifecycle : std::uint32_t { Active = 0, Retired = 1, Revoked = 2 };

struct SharedImagePoolState {
    SharedImagePoolState() = default;
    // Releases every slot and resets the back end.
    ~SharedImagePoolState();
    SharedImagePoolState(const SharedImagePoolState&) = delete;
    SharedImagePoolState& operator=(const SharedImagePoolState&) = delete;

    std::mutex mutex;
    std::condition_variable_any availability;
    wgpu::Device guestDevice;
    wgpu::Device compositorDevice;
    std::unique_ptr<SharedImageBackend> backend;
    SharedImagePoolDescriptor descriptor;
    std::function<void(std::string)> errorSink;
    std::vector<SharedImageSlot> slots;
    SharedImageTransport transport{};
    std::uint64_t poolId = 0;
    std::uint64_t generation = 1;
    PoolLifecycle lifecycle = PoolLifecycle::Active;
};

// Revokes an active or retired pool: next generation, every slot released, back end reset, waiters
// woken. Lock held.
void revokeLocked(SharedImagePoolState& state);

// Revokes the pool and calls its sink once with `message`, after the lock is released; nothing when
// the pool is already revoked. Takes the lock itself.
void failPool(const std::shared_ptr<SharedImagePoolState>& state, std::string message);

// Bridges the end state's fences onto `device` into `handoff`; the first failure clears it.
[[nodiscard]] SharedImageResult<void> importFences(SharedImageBackend& backend, const wgpu::Device& device,
                                                   const EndAccessState& end, FenceHandoff& handoff);
// Copies the end state's fences unchanged into `handoff`.
[[nodiscard]] SharedImageResult<void> copyFences(const EndAccessState& end, FenceHandoff& handoff);

// The compositor's side of a slot, lock held; an error text on failure.
[[nodiscard]] SharedImageResult<void> beginCompositorAccessLocked(SharedImagePoolState& state,
                                                                  std::uint64_t generation,
                                                                  std::uint32_t slot, std::uint64_t frame);
[[nodiscard]] SharedImageResult<void> endCompositorAccessLocked(SharedImagePoolState& state,
                                                                std::uint64_t generation, std::uint32_t slot,
                                                                std::uint64_t frame);

} // namespace rhi::detail
