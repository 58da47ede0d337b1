/*
 * Lends a fixed set of shared GPU images to a guest, one frame per lease, and passes submitted
 * frames to a compositor with the fences it has to wait on. Acquiring moves a slot from Available
 * to GuestHeld; ending the lease with the same index and frame moves it to Presented, or back to
 * Available if the frame was not submitted or the pool has retired. Slot changes happen under the
 * state's mutex, and an error in a guest step revokes the whole pool. Retiring stops new leases
 * but lets a held one end, while revoking destroys the images at once.
 */
#include "rhi/SharedImagePool.h"

#include "SharedImagePoolState.h"
#include "rhi/GpuWaitBounds.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace rhi {

namespace {

// Atomic, so pools built on different threads still get different numbers. It starts at 1 because
// poolId() returns 0 when there is no state.
std::atomic<std::uint64_t> nextPoolId{1};

// Each slot has two textures over the same image: the guest's uses the descriptor's usage, the
// compositor's uses this one, which allows sampling and copying from but no writing.
constexpr WGPUTextureUsage CompositorUsage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;

// Textures go first, then the memory objects they were created from, then the platform backing. A
// second call on the same slot finds everything empty and does no harm, which matters because the
// state's destructor also visits slots that a revocation has released. `frame`, `initialized` and
// the backing id keep their last values.
void releaseSlot(detail::SharedImageSlot& slot) {
    slot.returnFences.clear();
    slot.presentFences.clear();
    // Destroyed, not just dropped: a guest or compositor still holding a reference must not reach
    // the image again.
    for (wgpu::Texture* texture : {&slot.guestTexture, &slot.compositorTexture}) {
        // Either texture can be null, for instance when construction made only one of the pair,
        // and there is then nothing to destroy.
        if (*texture) {
            wgpuTextureDestroy(texture->get());
            texture->reset();
        }
    }
    slot.backendSlot.guestMemory.reset();
    slot.backendSlot.compositorMemory.reset();
    slot.backendSlot.backing.reset();
    slot.d3d11Lease = false;
    slot.vulkanLease = false;
    slot.state = detail::SharedImageSlotState::Released;
}

// Rejects bad combinations with std::invalid_argument before a backend exists. The order decides
// which message wins: a Vulkan guest with the wrong format and a missing device gets the Vulkan
// text. Without a native guest, `sameDevice` must agree with whether the two devices are equal, in
// both directions.
void checkArrangement(const wgpu::Device& guest, const wgpu::Device& compositor,
                      wgpu::BackendType backendType, const SharedImagePoolDescriptor& descriptor) {
    constexpr const char* VulkanGuestText = "Vulkan GL guests require Vulkan BGRA8Unorm shared images";
    constexpr const char* DistinctText = "Shared images require two distinct WebGPU devices";
    constexpr const char* SameDeviceText =
        "Same-device presentation requires one WebGPU device and no native guest";
    const bool missingDevice = !guest || !compositor;
    if (descriptor.d3d11Guest || descriptor.vulkanGuest) {
        if (descriptor.d3d11Guest && descriptor.vulkanGuest) {
            throw std::invalid_argument(VulkanGuestText);
        }
        if (descriptor.vulkanGuest && (backendType != WGPUBackendType_Vulkan ||
                                       descriptor.image.format != WGPUTextureFormat_BGRA8Unorm)) {
            throw std::invalid_argument(VulkanGuestText);
        }
        if (missingDevice) {
            throw std::invalid_argument(DistinctText);
        }
        if (descriptor.sameDevice) {
            throw std::invalid_argument(SameDeviceText);
        }
    } else {
        if (missingDevice) {
            throw std::invalid_argument(DistinctText);
        }
        if (descriptor.sameDevice && guest != compositor) {
            throw std::invalid_argument(SameDeviceText);
        }
        if (!descriptor.sameDevice && guest == compositor) {
            throw std::invalid_argument(DistinctText);
        }
    }
    // At least two slots are needed because a Presented slot is not Available: with only one, the
    // guest would have nothing to draw into while its last frame is on show. Session 0 is refused
    // since sessionId() returns 0 for a pool without state.
    if (descriptor.sessionId == 0 || descriptor.slotCount < 2 || descriptor.image.width == 0 ||
        descriptor.image.height == 0 || descriptor.image.usage == WGPUTextureUsage_None) {
        throw std::invalid_argument("Shared-image pool descriptor is invalid");
    }
}

// `usage` is what sets the guest and compositor textures of a slot apart; size and format come
// from the same image description for both.
wgpu::Texture createSlotTexture(const wgpu::SharedTextureMemory& memory, const SharedImageDescription& image,
                                WGPUTextureUsage usage, const std::string& label) {
    WGPUTextureDescriptor info = WGPU_TEXTURE_DESCRIPTOR_INIT;
    info.label = toStringView(label);
    info.usage = usage;
    info.dimension = WGPUTextureDimension_2D;
    info.size = {image.width, image.height, 1};
    info.format = image.format;
    info.mipLevelCount = 1;
    info.sampleCount = 1;
    return wgpu::Texture::acquire(wgpuSharedTextureMemoryCreateTexture(memory.get(), &info));
}

// The caller must hold the pool's mutex. Presented, GuestHeld and Released slots all count as
// unavailable.
bool anyAvailable(const detail::SharedImagePoolState& state) {
    return std::any_of(state.slots.begin(), state.slots.end(), [](const detail::SharedImageSlot& slot) {
        return slot.state == detail::SharedImageSlotState::Available;
    });
}

// Fill `presentFences` before calling this, under the pool's mutex, because the frame records
// their number here. It also records the current generation, which revokeLocked() later moves on.
// The frame shares ownership of the state, so the slot's image can outlive the SharedImagePool
// object.
PresentedFrame presentSlot(const std::shared_ptr<detail::SharedImagePoolState>& state, std::uint32_t index,
                           std::uint64_t frame) {
    detail::SharedImageSlot& slot = state->slots[index];
    slot.state = detail::SharedImageSlotState::Presented;
    return PresentedFrame(state, state->generation, state->descriptor.sessionId, state->poolId,
                          slot.backendSlot.backingId, index, frame, slot.presentFences.fences.size(),
                          state->transport, state->descriptor.image);
}

// The guest now holds the slot for `frame`; what it waited on is spent.
void holdForGuest(detail::SharedImageSlot& slot, std::uint64_t frame) {
    // Call this only once the backend has begun the access with these fences; clearing them sooner
    // would lose the wait on the previous user.
    slot.returnFences.clear();
    slot.frame = frame;
    slot.state = detail::SharedImageSlotState::GuestHeld;
}

// Back in the pool for the guest's next access.
void makeAvailable(detail::SharedImagePoolState& state, detail::SharedImageSlot& slot) {
    // `returnFences` must be complete by now, since another thread may acquire the slot as soon as
    // the caller drops the lock.
    slot.state = detail::SharedImageSlotState::Available;
    state.availability.notify_all();
}

// The slot a native (Vulkan or D3D11) guest may open now, or null: not that kind of pool, not active,
// no such slot or not available are no errors.
detail::SharedImageSlot* availableNativeSlot(detail::SharedImagePoolState& state, std::uint32_t index,
                                             bool nativeGuest) {
    // The index is tested before the slot is read, so an index past the end never reaches `slots`.
    // A retired pool fails the Active test, so it gives out no new native leases.
    if (!nativeGuest || state.lifecycle != detail::PoolLifecycle::Active || index >= state.slots.size() ||
        state.slots[index].state != detail::SharedImageSlotState::Available) {
        return nullptr;
    }
    return &state.slots[index];
}

// Runs one guest lease step under the pool's lock. An error the step reports, or an exception it
// throws, fails the pool once the lock is released (failing takes it again), and the caller gets an
// empty result.
template <typename Step>
auto guestStep(const std::shared_ptr<detail::SharedImagePoolState>& state, const char* fallbackError,
               Step&& step) {
    using Result = std::invoke_result_t<Step&, std::string&>;
    std::string error;
    // Value-initialised, so a step that throws leaves false, a null pointer, an empty optional or
    // a null texture, depending on the caller.
    Result result{};
    {
        std::lock_guard lock(state->mutex);
        try {
            result = step(error);
        } catch (const std::exception& exception) {
            error = exception.what();
        } catch (...) {
            error = fallbackError;
        }
    }
    // The text in `error` is the only sign of failure. A step that returns an empty result without
    // setting it is merely refusing, as when a slot is busy, and the pool stays active.
    if (!error.empty()) {
        detail::failPool(state, std::move(error));
        return Result{};
    }
    return result;
}

// What tells one kind of native guest lease from another when it ends.
struct NativeLease {
    bool detail::SharedImageSlot::*held;
    detail::SharedImageResult<wgpu::SharedFence> (detail::SharedImageBackend::*end)(detail::BackendSlot&);
    const char* staleError;
    const char* noFenceError;
    const char* failedError;
};

// Gives a frame only if the work was submitted and the pool is still active. An empty result can
// therefore mean a normal return to the pool, a revoked pool, a bad index or a failure that has
// just revoked the pool. Unlike endGuestAccess, a bad index is no error here.
std::optional<PresentedFrame> endNativeGuestAccess(const std::shared_ptr<detail::SharedImagePoolState>& pool,
                                                   std::uint32_t index, std::uint64_t frame, bool submitted,
                                                   const NativeLease& lease) {
    if (!pool) {
        return std::nullopt;
    }
    return guestStep(pool, lease.failedError, [&](std::string& error) -> std::optional<PresentedFrame> {
        detail::SharedImagePoolState& state = *pool;
        if (state.lifecycle == detail::PoolLifecycle::Revoked || index >= state.slots.size()) {
            return std::nullopt;
        }
        detail::SharedImageSlot& slot = state.slots[index];
        // All three must match. If the slot is held for frame 7, a late call for frame 6 is an
        // error and costs the whole pool, because the caller's idea of who owns the image is no
        // longer right.
        if (slot.state != detail::SharedImageSlotState::GuestHeld || slot.frame != frame ||
            !(slot.*lease.held)) {
            error = lease.staleError;
            return std::nullopt;
        }
        auto fence = ((*state.backend).*lease.end)(slot.backendSlot);
        if (!fence) {
            error = fence.error();
            return std::nullopt;
        }
        if (!*fence) {
            error = lease.noFenceError;
            return std::nullopt;
        }
        // The native end call returns only a fence and no word on the contents, so the image
        // counts as initialised even if the guest did not submit. endGuestAccess takes this from
        // the backend instead.
        slot.initialized = true;
        slot.*lease.held = false;
        // A native guest's release fence is binary: signalled value 1.
        const bool present = submitted && state.lifecycle == detail::PoolLifecycle::Active;
        // The fence goes to whoever uses the image next: the compositor through `presentFences`,
        // or the next guest access through `returnFences`. In a retired pool a submitted frame
        // takes the second way and is not shown.
        detail::FenceHandoff& target = present ? slot.presentFences : slot.returnFences;
        target.clear();
        target.fences.push_back(std::move(*fence));
        target.values.push_back(1);
        if (present) {
            return presentSlot(pool, index, frame);
        }
        makeAvailable(state, slot);
        return std::nullopt;
    });
}

} // namespace

namespace detail {

// The handles keep the order of `fences`, so they still match `values` by index. The vector owns
// no references; use it while the handoff still holds its fences.
std::vector<WGPUSharedFence> FenceHandoff::raw() const {
    std::vector<WGPUSharedFence> handles;
    handles.reserve(fences.size());
    for (const wgpu::SharedFence& fence : fences) {
        handles.push_back(fence.get());
    }
    return handles;
}

// Runs when the last owner lets go, which may be a PresentedFrame rather than the pool, and also
// when construction throws halfway. After a revocation it repeats the same work, so the backend's
// reset() has to accept a second call.
SharedImagePoolState::~SharedImagePoolState() {
    for (SharedImageSlot& slot : slots) {
        releaseSlot(slot);
    }
    if (backend) {
        backend->reset();
    }
}

// The caller must hold the mutex. The early return makes a repeated revocation do nothing, so the
// generation rises once: if it was 4, frames presented before carry 4 while the state now says 5.
void revokeLocked(SharedImagePoolState& state) {
    if (state.lifecycle == PoolLifecycle::Revoked) {
        return;
    }
    state.lifecycle = PoolLifecycle::Revoked;
    ++state.generation;
    for (SharedImageSlot& slot : state.slots) {
        releaseSlot(slot);
    }
    if (state.backend) {
        state.backend->reset();
    }
    // Wakes threads in waitForGuestAvailability, which would otherwise sleep until their deadline
    // although no slot can come back.
    state.availability.notify_all();
}

// Must be called without the mutex held, as it locks it itself. Only the failure that actually
// revokes the pool is reported; later ones, and those after an explicit revoke(), return silently.
void failPool(const std::shared_ptr<SharedImagePoolState>& state, std::string message) {
    std::function<void(std::string)> sink;
    {
        std::lock_guard lock(state->mutex);
        if (state->lifecycle == PoolLifecycle::Revoked) {
            return;
        }
        revokeLocked(*state);
        // Taken out under the lock and called after it, so the sink can call back into the pool
        // without deadlock and can't run twice.
        sink = std::exchange(state->errorSink, nullptr);
    }
    if (sink) {
        try {
            sink(std::move(message));
        } catch (...) {
            // The pool is already revoked; a failing sink changes nothing.
        }
    }
}

// For fences that cross over to another device: each one is bridged to `device` before it is
// stored. The result is all or nothing, since a partly filled handoff would make the compositor
// wait on too little. Fences and values stay paired by index, so two exports with values 5 and 9
// give two bridged fences with 5 and 9.
SharedImageResult<void> importFences(SharedImageBackend& backend, const wgpu::Device& device,
                                     const EndAccessState& end, FenceHandoff& handoff) {
    handoff.clear();
    const auto fences = end.fences();
    const auto values = end.signaledValues();
    for (std::size_t i = 0; i < fences.size(); ++i) {
        auto bridged = backend.bridgeFence(device, wgpu::SharedFence::share(fences[i]));
        if (!bridged) {
            handoff.clear();
            return sharedImageFailure(std::move(bridged).error());
        }
        handoff.fences.push_back(std::move(*bridged));
        handoff.values.push_back(values[i]);
    }
    return {};
}

// For fences that stay with the guest device, so no bridging is needed. A null fence is an error
// and empties the handoff, but an export with no fences at all is a success that leaves it empty.
SharedImageResult<void> copyFences(const EndAccessState& end, FenceHandoff& handoff) {
    handoff.clear();
    const auto fences = end.fences();
    const auto values = end.signaledValues();
    handoff.fences.reserve(fences.size());
    handoff.values.reserve(fences.size());
    for (std::size_t i = 0; i < fences.size(); ++i) {
        if (fences[i] == nullptr) {
            handoff.clear();
            return sharedImageFailure("Shared texture access exported a null fence");
        }
        handoff.fences.push_back(wgpu::SharedFence::share(fences[i]));
        handoff.values.push_back(values[i]);
    }
    return {};
}

} // namespace detail

using detail::PoolLifecycle;
using detail::SharedImageSlotState;
using detail::sharedImageFailure;

// Uses the standard backend factory; the constructor below does the work and accepts another
// factory.
SharedImagePool::SharedImagePool(const wgpu::Device& guest, const wgpu::Device& compositor,
                                 wgpu::BackendType backendType, SharedImagePoolDescriptor descriptor,
                                 std::function<void(std::string)> errorSink)
    : SharedImagePool(guest, compositor, backendType, descriptor, std::move(errorSink),
                      detail::createSharedImageBackend) {}

SharedImagePool::SharedImagePool(const wgpu::Device& guest, const wgpu::Device& compositor,
                                 wgpu::BackendType backendType, SharedImagePoolDescriptor descriptor,
                                 std::function<void(std::string)> errorSink,
                                 const detail::SharedImageBackendFactory& backendFactory) {
    // A construction that fails still uses up its number.
    auto state = std::make_shared<detail::SharedImagePoolState>();
    state->poolId = nextPoolId.fetch_add(1);
    checkArrangement(guest, compositor, backendType, descriptor);
    state->guestDevice = guest;
    state->compositorDevice = compositor;

    state->backend = backendFactory(backendType, guest, compositor);
    if (!state->backend) {
        throw std::runtime_error("Could not create the shared-image backend");
    }
    // The native guest kind is set before the transport is read and before slots are created, so
    // the backend already knows it at both points.
    if (descriptor.vulkanGuest) {
        state->backend->configureVulkanGuest();
    }
    if (descriptor.d3d11Guest) {
        state->backend->configureD3D11Guest();
    }
    state->transport = state->backend->transport();
    state->descriptor = descriptor;
    // Construction reports its failures by throwing; the sink is used only for errors in later
    // guest steps.
    state->errorSink = std::move(errorSink);

    const SharedImageDescription& image = descriptor.image;
    state->slots.reserve(descriptor.slotCount);
    // If slot 2 fails, the exception drops the last reference to `state`, whose destructor
    // releases slots 0 and 1 and resets the backend. Labels join pool and slot number, so slot 1
    // of pool 3 becomes "Guest shared image 3:1".
    for (std::uint32_t i = 0; i < descriptor.slotCount; ++i) {
        const std::string guestLabel = fmt::format("Guest shared image {}:{}", state->poolId, i);
        const std::string compositorLabel = fmt::format("Compositor shared image {}:{}", state->poolId, i);
        detail::SharedImageSlot slot;
        slot.backendSlot = state->backend->createSlot(image, guestLabel, compositorLabel);
        if (!slot.backendSlot.backing) {
            throw std::runtime_error("Shared-image backend returned no platform backing");
        }
        // Each side's memory is checked against the usage its own texture will have, before that
        // texture is created.
        if (auto checked = detail::validateSharedImageMemory(slot.backendSlot.guestMemory, image, image.usage,
                                                             guestLabel);
            !checked) {
            throw std::runtime_error(checked.error());
        }
        if (auto checked = detail::validateSharedImageMemory(slot.backendSlot.compositorMemory, image,
                                                             CompositorUsage, compositorLabel);
            !checked) {
            throw std::runtime_error(checked.error());
        }
        slot.guestTexture = createSlotTexture(slot.backendSlot.guestMemory, image, image.usage, guestLabel);
        slot.compositorTexture =
            createSlotTexture(slot.backendSlot.compositorMemory, image, CompositorUsage, compositorLabel);
        if (!slot.guestTexture || !slot.compositorTexture) {
            // The slot is not in the state yet; release what it holds here.
            releaseSlot(slot);
            throw std::runtime_error("Could not create textures from shared-image memory");
        }
        state->slots.push_back(std::move(slot));
    }
    state_ = std::move(state);
}

// Retires rather than revokes, so frames already presented keep their images. These share the
// state, and the images are released when its last owner goes.
SharedImagePool::~SharedImagePool() {
    if (state_) {
        retire();
    }
}

// Returns a null texture without an error if the pool serves native guests, has retired, or the
// slot is busy. An index past the end is treated as misuse and revokes the pool. On a revoked pool
// the error has no further effect, as failPool returns early.
wgpu::Texture SharedImagePool::acquireGuestTexture(std::uint32_t index, std::uint64_t frame) {
    if (!state_ || state_->descriptor.vulkanGuest || state_->descriptor.d3d11Guest) {
        return {};
    }
    constexpr const char* Unavailable = "Shared-image guest lease is unavailable";
    return guestStep(state_, Unavailable, [&](std::string& error) -> wgpu::Texture {
        detail::SharedImagePoolState& state = *state_;
        if (state.lifecycle == PoolLifecycle::Revoked || index >= state.slots.size()) {
            error = Unavailable;
            return {};
        }
        if (state.lifecycle == PoolLifecycle::Retired ||
            state.slots[index].state != SharedImageSlotState::Available) {
            return {};
        }
        detail::SharedImageSlot& slot = state.slots[index];
        // A named local, so that the handle array lives until beginAccess has returned.
        const std::vector<WGPUSharedFence> fences = slot.returnFences.raw();
        auto begun =
            state.backend->beginAccess(slot.backendSlot, slot.backendSlot.guestMemory, slot.guestTexture,
                                       detail::beginDescriptor(slot.initialized, fences, slot.returnFences.values));
        if (!begun) {
            error = begun.error();
            return {};
        }
        holdForGuest(slot, frame);
        return slot.guestTexture;
    });
}

// Refuses with false, and leaves the pool alone, if it has no Vulkan guest, is not active, or the
// slot is missing or busy. If the backend runs `access` during the call, the pool's mutex is held,
// so the callback must not use pool methods that lock it.
bool SharedImagePool::acquireGuestVulkanImage(std::uint32_t index, std::uint64_t frame,
                                              const std::function<bool(const GuestVulkanAccess&)>& access) {
    if (!state_) {
        return false;
    }
    return guestStep(state_, "Could not open shared image on Vulkan", [&](std::string& error) {
        detail::SharedImagePoolState& state = *state_;
        detail::SharedImageSlot* slot = availableNativeSlot(state, index, state.descriptor.vulkanGuest);
        if (!slot) {
            return false;
        }
        // A slot no access has ended yet has nothing for the guest to wait on: one empty access on
        // the guest device gives it its first fences and a known layout.
        if (slot->returnFences.empty()) {
            auto begun =
                state.backend->beginAccess(slot->backendSlot, slot->backendSlot.guestMemory,
                                           slot->guestTexture, detail::beginDescriptor(slot->initialized, {}, {}));
            if (!begun) {
                // Throwing works the same as setting `error`: guestStep catches it and fails the
                // pool with this text.
                throw std::runtime_error(begun.error());
            }
            auto ended = state.backend->endAccess(slot->backendSlot, slot->backendSlot.guestMemory,
                                                  slot->guestTexture);
            if (!ended) {
                throw std::runtime_error(ended.error());
            }
            // The fences come from the guest device's own empty access and are stored as if a
            // guest had just returned the slot, so the call below needs no special case for the
            // first use.
            if (auto copied = detail::copyFences(*ended, slot->returnFences); !copied) {
                throw std::runtime_error(copied.error());
            }
        }
        auto begun = state.backend->beginVulkanAccess(slot->backendSlot, access, slot->returnFences.fences,
                                                      slot->returnFences.values);
        if (!begun) {
            error = begun.error();
            return false;
        }
        holdForGuest(*slot, frame);
        // endGuestVulkanAccess demands this flag, so a lease opened here can be closed only there.
        slot->vulkanLease = true;
        return true;
    });
}

// Null can mean a refusal or a failure; only the latter leaves revoked() true where it was false
// before. `device` is handed to the backend as it came.
void* SharedImagePool::acquireGuestD3D11Texture(std::uint32_t index, std::uint64_t frame, void* device) {
    if (!state_) {
        return nullptr;
    }
    return guestStep(state_, "Could not open shared image on D3D11", [&](std::string& error) -> void* {
        detail::SharedImagePoolState& state = *state_;
        detail::SharedImageSlot* slot = availableNativeSlot(state, index, state.descriptor.d3d11Guest);
        if (!slot) {
            return nullptr;
        }
        auto begun = state.backend->beginD3D11Access(slot->backendSlot, device, slot->returnFences.fences,
                                                     slot->returnFences.values);
        if (!begun) {
            error = begun.error();
            return nullptr;
        }
        holdForGuest(*slot, frame);
        slot->d3d11Lease = true;
        return *begun;
    });
}

// The counterpart of acquireGuestTexture. Returns a frame if the guest submitted and the pool is
// active; otherwise the slot goes back for reuse, or the pool fails. Vulkan pools are turned away
// quietly, whereas a D3D11 pool gets as far as the lease check and fails there if the slot is held
// natively.
std::optional<PresentedFrame> SharedImagePool::endGuestAccess(std::uint32_t index, std::uint64_t frame,
                                                              bool submitted) {
    if (!state_ || state_->descriptor.vulkanGuest) {
        return std::nullopt;
    }
    return guestStep(
        state_, "Shared-image guest handoff failed",
        [&](std::string& error) -> std::optional<PresentedFrame> {
            detail::SharedImagePoolState& state = *state_;
            if (state.lifecycle == PoolLifecycle::Revoked || index >= state.slots.size()) {
                error = "Shared-image guest lease has been revoked";
                return std::nullopt;
            }
            detail::SharedImageSlot& slot = state.slots[index];
            // A D3D11 lease was not begun with beginAccess, so ending it with endAccess would not
            // match; endGuestD3D11Access is its way out.
            if (slot.state != SharedImageSlotState::GuestHeld || slot.frame != frame || slot.d3d11Lease) {
                error = "Shared-image guest lease is stale or has already ended";
                return std::nullopt;
            }
            auto ended =
                state.backend->endAccess(slot.backendSlot, slot.backendSlot.guestMemory, slot.guestTexture);
            if (!ended) {
                error = ended.error();
                return std::nullopt;
            }
            // Kept for the next beginAccess, which is told whether the image has valid contents.
            slot.initialized = ended->initialized();
            // A submitted frame goes to the compositor's device, so its fences are bridged;
            // otherwise the guest device itself waits next and plain copies do. A pool that
            // retired during the lease takes the second path even for submitted work.
            if (submitted && state.lifecycle == PoolLifecycle::Active) {
                auto bridged =
                    detail::importFences(*state.backend, state.compositorDevice, *ended, slot.presentFences);
                if (!bridged) {
                    error = bridged.error();
                } else if (slot.presentFences.empty()) {
                    // Without a fence the compositor could read the image before the guest's work
                    // has finished, so an empty export is a failure here, though it is accepted
                    // when the slot merely returns to the pool.
                    error = "Submitted guest frame exported no shared fence";
                } else {
                    return presentSlot(state_, index, frame);
                }
            } else if (auto copied = detail::copyFences(*ended, slot.returnFences); !copied) {
                error = copied.error();
            } else {
                makeAvailable(state, slot);
            }
            return std::nullopt;
        });
}

// Does not check the kind of pool first. A slot held by another kind of guest lacks `vulkanLease`,
// so ending it here is a stale-lease error that revokes the pool.
std::optional<PresentedFrame> SharedImagePool::endGuestVulkanAccess(std::uint32_t index, std::uint64_t frame,
                                                                    bool submitted) {
    static constexpr NativeLease Vulkan{
        &detail::SharedImageSlot::vulkanLease, &detail::SharedImageBackend::endVulkanAccess,
        "Vulkan shared-image guest lease is stale or has already ended",
        "Vulkan guest frame exported no shared fence", "Vulkan shared-image guest handoff failed"};
    return endNativeGuestAccess(state_, index, frame, submitted, Vulkan);
}

// Needs the flag set by acquireGuestD3D11Texture; the steps are otherwise those of the Vulkan
// version.
std::optional<PresentedFrame> SharedImagePool::endGuestD3D11Access(std::uint32_t index, std::uint64_t frame,
                                                                   bool submitted) {
    static constexpr NativeLease D3D11{
        &detail::SharedImageSlot::d3d11Lease, &detail::SharedImageBackend::endD3D11Access,
        "D3D11 shared-image guest lease is stale or has already ended",
        "D3D11 guest frame exported no shared fence", "D3D11 shared-image guest handoff failed"};
    return endNativeGuestAccess(state_, index, frame, submitted, D3D11);
}

// Blocks until a slot is free, the pool stops being active, a stop is requested or the deadline
// passes. True reserves nothing: another thread may take the slot first, so the caller must still
// acquire it and cope with a refusal. The pool object must stay alive during the wait.
bool SharedImagePool::waitForGuestAvailability(std::stop_token stopToken) {
    if (!state_) {
        return false;
    }
    detail::SharedImagePoolState& state = *state_;
    std::unique_lock lock(state.mutex);
    (void)state.availability.wait_until(lock, stopToken, gpuWaitDeadline(GpuWait::sharedImageSlot), [&] {
        return state.lifecycle != PoolLifecycle::Active || anyAvailable(state);
    });
    // A stop request or a pool that is no longer active wins even if a slot happens to be free.
    if (stopToken.stop_requested() || state.lifecycle != PoolLifecycle::Active) {
        return false;
    }
    // Checked again because the wait can also end by timeout, which leaves no slot available and
    // gives false.
    return anyAvailable(state);
}

// Affects only an active pool, so it can't turn a revoked one back into a retired one. No slot is
// released here; a guest holding one can still end its lease. Waiters are woken because they give
// up once the pool is not active.
void SharedImagePool::retire() {
    if (!state_) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->lifecycle == PoolLifecycle::Active) {
        state_->lifecycle = PoolLifecycle::Retired;
        state_->availability.notify_all();
    }
}

// Does not call the error sink, and errors that arrive afterwards stay unreported too.
void SharedImagePool::revoke() {
    if (!state_) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    detail::revokeLocked(*state_);
}

// False after a revocation, because the lifecycle holds a single value: a pool that was retired
// and then revoked counts only as revoked.
bool SharedImagePool::retired() const {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->lifecycle == PoolLifecycle::Retired;
}

bool SharedImagePool::revoked() const {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->lifecycle == PoolLifecycle::Revoked;
}

// Read without the lock, like the pool id, transport and slot count below: the constructor sets
// these before the pool is usable and no method here changes them.
std::uint64_t SharedImagePool::sessionId() const {
    return state_ ? state_->descriptor.sessionId : 0;
}

std::uint64_t SharedImagePool::poolId() const {
    return state_ ? state_->poolId : 0;
}

SharedImageTransport SharedImagePool::transport() const {
    return state_ ? state_->transport : SharedImageTransport{};
}

// Stays the same after a revocation, which empties the slots but does not remove them from the
// vector.
std::uint32_t SharedImagePool::slotCount() const {
    return state_ ? static_cast<std::uint32_t>(state_->slots.size()) : 0;
}

// Still answers for a released slot, since releasing leaves the id in place. An index past the end
// gives 0.
std::uint64_t SharedImagePool::backingId(std::uint32_t index) const {
    if (!state_) {
        return 0;
    }
    std::lock_guard lock(state_->mutex);
    return index < state_->slots.size() ? state_->slots[index].backendSlot.backingId : 0;
}

// Works after a revocation as well: that resets the backend but keeps the object, so the pointer
// stays valid.
std::optional<std::uint64_t> SharedImagePool::d3d11AdapterLuid() const {
    return state_ ? state_->backend->d3d11AdapterLuid() : std::nullopt;
}

VulkanDeviceIdentity SharedImagePool::vulkanDeviceIdentity() const {
    return state_ ? state_->backend->vulkanDeviceIdentity() : VulkanDeviceIdentity{};
}

// Copies everything under one lock, so the fields belong to the same moment. Without state, or
// with an index past the end, the result is a default snapshot rather than an error.
detail::SharedImageSlotSnapshot SharedImagePool::slotSnapshotForTesting(std::uint32_t index) const {
    detail::SharedImageSlotSnapshot snapshot;
    if (!state_) {
        return snapshot;
    }
    std::lock_guard lock(state_->mutex);
    if (index >= state_->slots.size()) {
        return snapshot;
    }
    const detail::SharedImageSlot& slot = state_->slots[index];
    snapshot.state = slot.state;
    snapshot.frame = slot.frame;
    snapshot.initialized = slot.initialized;
    snapshot.returnFenceCount = slot.returnFences.fences.size();
    snapshot.presentFenceCount = slot.presentFences.fences.size();
    snapshot.returnFenceValues = slot.returnFences.values;
    return snapshot;
}

} // namespace rhi
