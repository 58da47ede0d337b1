#pragma once

// The fixed ring of images between a guest that renders frames and the compositor that samples
// them. Each slot is one native shared image, opened once as a texture on the guest device and once
// on the compositor device, with two fence hand-offs ordering the devices' work on it: what the
// next guest access waits for, and what the compositor waits for before it reads a presented frame.
//
// Guests: a WebGPU device of its own beside the compositor's (`acquireGuestTexture` /
// `endGuestAccess`), a GL guest on Vulkan that takes the image as Vulkan memory and semaphores
// (`acquireGuestVulkanImage` / `endGuestVulkanAccess`), and a D3D11 guest, which this platform
// cannot configure. Per frame the guest optionally waits for a free slot, acquires one, renders and
// submits, then ends the lease: submitted frames become `PresentedFrame`s, others return unseen.
//
// A pool can be retired (no new leases; frames and leases in flight finish) or revoked (every slot
// released at once, every token inert). Any failure inside the pool revokes it and hands one message
// to the error sink, never under the pool's lock.
//
// Threads: the guest, the compositor and the game host may call from different threads; every slot
// and lifecycle change runs under the pool mutex, including the back-end calls, so the Vulkan
// acquire's `access` callback runs with the lock held and must not call back into the pool.

#include "rhi/PresentedFrame.h"
#include "rhi/SharedImageBackend.h"
#include "rhi/SharedImageBackendSpecification.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace rhi {

struct SharedImagePoolDescriptor {
    std::uint64_t sessionId = 0;  // the caller's session; never 0
    SharedImageDescription image; // size, format and guest usage of every slot image
    std::uint32_t slotCount = 3;  // at least 2
    bool sameDevice = false;      // guest and compositor are one WebGPU device
    bool d3d11Guest = false;
    bool vulkanGuest = false; // a GL guest rendering through Vulkan
};

namespace detail {

struct SharedImagePoolState;

// Makes the platform back end of a pool; `createSharedImageBackend` in production.
using SharedImageBackendFactory = std::function<std::unique_ptr<SharedImageBackend>(
    wgpu::BackendType, const wgpu::Device& guest, const wgpu::Device& compositor)>;

// Slot states.
enum class SharedImageSlotState : std::uint32_t {
    Available = 0,
    GuestHeld = 1,
    Presented = 2,
    CompositorHeld = 3,
    Released = 4,
};

// What a test may see of one slot.
struct SharedImageSlotSnapshot {
    SharedImageSlotState state = SharedImageSlotState::Released;
    std::uint64_t frame = 0;
    bool initialized = false;
    std::size_t returnFenceCount = 0;
    std::size_t presentFenceCount = 0;
    std::vector<std::uint64_t> returnFenceValues;
};

} // namespace detail

class SharedImagePool {
public:
    // Builds every slot or throws (std::invalid_argument for a configuration it refuses,
    // std::runtime_error for a back-end or creation failure), leaving nothing behind. The sink is
    // called at most once, with the message of the failure that revoked the pool.
    SharedImagePool(const wgpu::Device& guest, const wgpu::Device& compositor, wgpu::BackendType backendType,
                    SharedImagePoolDescriptor descriptor, std::function<void(std::string)> errorSink);
    // The same with the platform back end made by `backendFactory`.
    SharedImagePool(const wgpu::Device& guest, const wgpu::Device& compositor, wgpu::BackendType backendType,
                    SharedImagePoolDescriptor descriptor, std::function<void(std::string)> errorSink,
                    const detail::SharedImageBackendFactory& backendFactory);
    // Retires the pool; its images live on while a presented frame or a lease holds them.
    ~SharedImagePool();

    SharedImagePool(const SharedImagePool&) = delete;
    SharedImagePool& operator=(const SharedImagePool&) = delete;

    // WebGPU guest lease of an available slot; empty when refused.
    [[nodiscard]] wgpu::Texture acquireGuestTexture(std::uint32_t slot, std::uint64_t frame);
    // GL guest lease: the back end opens the image for Vulkan after the slot's fences and calls
    // `access` (under the pool lock).
    [[nodiscard]] bool acquireGuestVulkanImage(std::uint32_t slot, std::uint64_t frame,
                                               const std::function<bool(const GuestVulkanAccess&)>& access);
    // D3D11 guest lease; always null on this platform.
    [[nodiscard]] void* acquireGuestD3D11Texture(std::uint32_t slot, std::uint64_t frame, void* device);

    // Ends a lease; a presented frame when `submitted` is true, the end succeeded and the pool is
    // still active.
    std::optional<PresentedFrame> endGuestAccess(std::uint32_t slot, std::uint64_t frame, bool submitted);
    std::optional<PresentedFrame> endGuestVulkanAccess(std::uint32_t slot, std::uint64_t frame,
                                                       bool submitted);
    std::optional<PresentedFrame> endGuestD3D11Access(std::uint32_t slot, std::uint64_t frame,
                                                      bool submitted);

    // Blocks until a slot is free, the pool leaves the active state, a stop is requested or the
    // bound passes (GpuWait::sharedImageSlot: a consumer that never releases its slots); true
    // exactly when no stop was requested, the pool is active and a slot is free.
    [[nodiscard]] bool waitForGuestAvailability(std::stop_token stopToken);

    void retire();
    void revoke();
    [[nodiscard]] bool retired() const;
    [[nodiscard]] bool revoked() const;

    [[nodiscard]] std::uint64_t sessionId() const;
    [[nodiscard]] std::uint64_t poolId() const;
    [[nodiscard]] SharedImageTransport transport() const;
    [[nodiscard]] std::uint32_t slotCount() const;
    // 0 for an index out of range.
    [[nodiscard]] std::uint64_t backingId(std::uint32_t slot) const;
    [[nodiscard]] std::optional<std::uint64_t> d3d11AdapterLuid() const;
    // All zero when the back end has no Vulkan device.
    [[nodiscard]] VulkanDeviceIdentity vulkanDeviceIdentity() const;

    // For tests: one slot as it stands (a released snapshot for an index out of range).
    [[nodiscard]] detail::SharedImageSlotSnapshot slotSnapshotForTesting(std::uint32_t slot) const;

private:
    std::shared_ptr<detail::SharedImagePoolState> state_;
};

} // namespace rhi
