// Canvas contexts: the frame-target pool of each GPUCanvasContext, its three backings, the current
// texture of a frame with its size rollover, and the end of every context's frame.

#include "GuestGpuSessionImpl.h"
#include "rhi/SharedImagePool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;

namespace {

// The pool steps through slots 0, 1, 2 and back to 0. The offscreen backing sizes its texture
// array by this number and refuses any other, and the slot statistics multiply by it, so these
// places change together.
constexpr unsigned kSlotCount = 3;
// COPY_SRC, COPY_DST, TEXTURE_BINDING, STORAGE_BINDING and RENDER_ATTACHMENT.
constexpr std::uint64_t kCanvasUsage = 0x1F;

// Adapts a pool of images shared between the guest's device and the compositor's to the backing
// interface. The frame that ending a guest access yields waits in `pending_` until it is taken.
class SharedFrameTargetBacking final : public GuestFrameTargetBacking {
public:
    SharedFrameTargetBacking(rhi::GpuHost& host, const wgpu::Device& compositor, std::uint64_t owner,
                             std::function<void(std::string)> sink)
        : host_(host), compositor_(compositor), owner_(owner), sink_(std::move(sink)) {}
    // The qualified name states that no virtual dispatch happens in a destructor; it also revokes
    // the pool before the members go.
    ~SharedFrameTargetBacking() override { SharedFrameTargetBacking::unconfigure(); }

    void configure(const wgpu::Device& guest, const GuestFrameTargetCapabilities& caps, unsigned slotCount) override {
        // The old pool is revoked before a new one is made. If making the new one throws, `pool_`
        // stays null: `acquire` then gives an empty texture and `endFrame` does nothing.
        unconfigure();
        rhi::SharedImagePoolDescriptor descriptor;
        descriptor.sessionId = owner_;
        descriptor.image.width = caps.extent.width;
        descriptor.image.height = caps.extent.height;
        descriptor.image.format = caps.format;
        descriptor.image.usage = static_cast<WGPUTextureUsage>(caps.usage);
        descriptor.slotCount = slotCount;
        pool_ = host_.createSharedImagePool(guest, compositor_, descriptor, sink_);
    }
    void unconfigure() override {
        // The untaken frame is let go before the pool it came from is revoked.
        pending_.reset();
        if (pool_) {
            pool_->revoke();
            pool_.reset();
        }
    }
    wgpu::Texture acquire(unsigned slot, unsigned long frame) override {
        return pool_ ? pool_->acquireGuestTexture(slot, frame) : wgpu::Texture{};
    }
    void endFrame(const GuestFrameEnd& end) override {
        if (!pool_ || !end.acquired) {
            return;
        }
        // A frame that was acquired but not submitted, or that ends through a reconfiguration,
        // still goes through `endGuestAccess` so that the slot's guest access is closed; it is
        // only marked as not presentable.
        const bool presentable = end.submitted && end.reason == GuestFrameTargetEndReason::FrameEnded;
        std::optional<rhi::PresentedFrame> frame = pool_->endGuestAccess(end.slot, end.frame, presentable);
        pending_ = std::move(frame);
    }
    // The exchange leaves nothing behind, so one ended frame is handed out at most once.
    std::optional<rhi::PresentedFrame> takePresentedFrame() override { return std::exchange(pending_, std::nullopt); }

private:
    rhi::GpuHost& host_;
    wgpu::Device compositor_;
    std::uint64_t owner_ = 0;
    std::function<void(std::string)> sink_;
    std::unique_ptr<rhi::SharedImagePool> pool_;
    std::optional<rhi::PresentedFrame> pending_;
};

// Three plain textures on the guest's own device, with nothing presented. It is also the base of
// the read-back backing, which adds a usage through `extraUsage`, does its copying in `endFrame`
// and frees its buffers through `release`.
class OffscreenFrameTargetBacking : public GuestFrameTargetBacking {
public:
    // In this destructor the call reaches this class's own `release` even for a derived object, so
    // a derived class with resources of its own has to free them in its own destructor.
    ~OffscreenFrameTargetBacking() override { release(); }

    void configure(const wgpu::Device& device, const GuestFrameTargetCapabilities& caps, unsigned slotCount) override {
        if (slotCount != kSlotCount) {
            throw std::invalid_argument("Offscreen frame-target slot count is fixed");
        }
        // The call is virtual: on a reconfiguration the read-back class drops its buffers here
        // together with the textures, so nothing of the old size or format survives into the new
        // one.
        release();
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = rhi::toStringView("Guest canvas offscreen frame target");
        // The extra usage goes only into the texture itself. `caps_` keeps the usage the game
        // asked for.
        d.usage = static_cast<WGPUTextureUsage>(caps.usage | extraUsage());
        d.size = {caps.extent.width, caps.extent.height, 1};
        d.format = caps.format;
        for (wgpu::Texture& texture : textures_) {
            texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
        }
        device_ = device;
        caps_ = caps;
    }
    void unconfigure() override { release(); }
    wgpu::Texture acquire(unsigned slot, unsigned long) override {
        // The frame number plays no part here: a slot gives the same texture each time its turn
        // comes, so its old content is still there three frames later.
        return slot < textures_.size() ? textures_[slot] : wgpu::Texture{};
    }
    void endFrame(const GuestFrameEnd&) override {}
    std::optional<rhi::PresentedFrame> takePresentedFrame() override { return std::nullopt; }

protected:
    virtual WGPUTextureUsage extraUsage() const { return WGPUTextureUsage_None; }
    virtual void release() {
        for (wgpu::Texture& texture : textures_) {
            if (texture) {
                // Destroying frees the GPU memory at once, even while other references to the
                // texture object remain; dropping the handle alone would wait for the last of
                // them.
                wgpuTextureDestroy(texture.get());
            }
            texture = {};
        }
    }
    std::array<wgpu::Texture, kSlotCount> textures_;
    wgpu::Device device_;
    GuestFrameTargetCapabilities caps_;
};

// Widens an IEEE half float to a float: 1 sign bit, 5 exponent bits, 10 mantissa bits. For 0x3800
// the exponent is 14 and the mantissa 0, which gives 1024 * 2^(14-25) = 0.5.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15U) & 1U;
    const std::uint32_t exponent = (h >> 10U) & 0x1FU;
    const std::uint32_t mantissa = h & 0x3FFU;
    float value = 0;
    if (exponent == 0) {
        // Zero and the subnormals have no implicit leading one, so the mantissa counts steps of
        // 2^-24: 0x0001 becomes 2^-24 and 0x0000 becomes 0.
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa != 0 ? std::nanf("") : INFINITY;
    } else {
        // Adding 1024 restores the implicit leading one. The 25 is the exponent bias of 15 plus
        // the 10 mantissa bits, since the mantissa is taken as a whole number.
        value = std::ldexp(static_cast<float>(mantissa + 1024), static_cast<int>(exponent) - 25);
    }
    return sign != 0 ? -value : value;
}

// Each ended frame is copied into a read-back buffer and mapped; the newest mapped one is handed
// out as RGBA8 (half floats clamped to [0, 1]). The oldest read-backs on their way are never given
// up: with the GPU a few frames behind, frames that kept replacing the ones in flight would never
// be shown; and the newest frame is always read, so a scene that stops still shows its last frame.
class ReadbackFrameTargetBacking final : public OffscreenFrameTargetBacking {
public:
    ~ReadbackFrameTargetBacking() override { ReadbackFrameTargetBacking::release(); }

    void endFrame(const GuestFrameEnd& end) override {
        // A frame that was not drawn by submitted work, or that ends because the pool is reset,
        // starts no copy, so the host goes on showing the last pixels it took.
        if (!end.acquired || !end.submitted || end.reason != GuestFrameTargetEndReason::FrameEnded ||
            end.slot >= kSlotCount || !textures_[end.slot]) {
            return;
        }
        Readback& readback = freeReadback();
        // The entry may still belong to an earlier frame. A mapped buffer has to be unmapped
        // before the GPU may copy into it again, and can then be reused. For a pending or failed
        // map the handle is dropped instead, which makes the size check below create a new buffer.
        // The old callback holds its own reference to the state, so resetting it here does not
        // pull memory from under it.
        if (readback.state) {
            const int status = readback.state->status.load();
            if (status == 1) {
                wgpuBufferUnmap(readback.buffer.get());
            } else {
                readback.buffer = {}; // one on its way is left to finish on its own
            }
            readback.state.reset();
        }
        const std::uint32_t texel = caps_.format == WGPUTextureFormat_RGBA16Float ? 8 : 4;
        // WebGPU wants the row pitch of a texture-to-buffer copy to be a multiple of 256. A width
        // of 100 at 4 bytes is 400 bytes and becomes (400 + 255) & ~255 = 512; a width of 64 stays
        // at 256. `convert` has to step by this pitch, not by the width.
        const std::uint32_t rowBytes = (caps_.extent.width * texel + 255U) & ~255U;
        // Widened before the multiplication, so that a large canvas does not overflow 32 bits.
        const std::uint64_t size = std::uint64_t{rowBytes} * caps_.extent.height;
        // While the canvas keeps its size and format, the same buffer serves frame after frame.
        if (!readback.buffer || readback.size != size) {
            WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
            d.label = rhi::toStringView("Guest canvas read-back");
            d.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
            d.size = size;
            readback.buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device_.get(), &d));
            readback.size = size;
        }
        readback.rowBytes = rowBytes;
        readback.frame = end.frame;
        wgpu::CommandEncoder encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
        WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        from.texture = textures_[end.slot].get();
        WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
        to.buffer = readback.buffer.get();
        to.layout.bytesPerRow = rowBytes;
        to.layout.rowsPerImage = caps_.extent.height;
        const WGPUExtent3D extent{caps_.extent.width, caps_.extent.height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
        wgpu::CommandBuffer commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        wgpu::Queue queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(device_.get()));
        const WGPUCommandBuffer list[] = {commands.get()};
        // The copy is submitted now, before the slot comes round again, so later drawing into the
        // same texture cannot change what this frame reads. The map request has to follow the
        // submit, because a buffer may not be mapped or pending a map when work using it is
        // submitted.
        wgpuQueueSubmit(queue.get(), 1, list);
        // Each map gets a state of its own. Reusing the old object would let the late callback of
        // an abandoned map mark the new frame as landed.
        readback.state = std::make_shared<MapState>();
        WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
        // In this mode the callback may run at any time and on another thread, which is why it
        // touches nothing but the atomic status.
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* state, void*) {
            auto* held = static_cast<std::shared_ptr<MapState>*>(state);
            (*held)->status.store(status == WGPUMapAsyncStatus_Success ? 1 : 2);
            delete held;
        };
        // The callback gets its own heap-held reference and deletes it after storing the status.
        // It runs once for each map, also when the buffer is destroyed first, so the reference is
        // given back in that case too.
        info.userdata1 = new std::shared_ptr<MapState>(readback.state);
        wgpuBufferMapAsync(readback.buffer.get(), WGPUMapMode_Read, 0, size, info);
    }

    // Hands out at most one image per call: the newest landed frame that is newer than the last
    // one taken. With frames 5 and 6 mapped and 7 pending, frame 6 is converted, 5 and 6 are
    // recycled, `taken_` becomes 6, and 7 is left for a later call.
    std::optional<GuestCanvasPixels> takePresentedPixels() override {
        if (!device_) {
            return std::nullopt;
        }
        // Ticking lets the device finish maps whose GPU work is done; a frame can land within this
        // very call.
        wgpuDeviceTick(device_.get());
        Readback* newest = nullptr;
        for (Readback& readback : readbacks_) {
            // The comparison with `taken_` keeps the canvas from going back in time: if frame 4
            // lands after frame 6 was taken, it is not chosen here and the loop below recycles it.
            if (readback.state && readback.state->status.load() != 0 && readback.frame > taken_ &&
                (newest == nullptr || readback.frame > newest->frame)) {
                newest = &readback;
            }
        }
        std::optional<GuestCanvasPixels> pixels;
        // The pixels are copied out here, before the loop below unmaps the buffer and ends the
        // mapped range.
        if (newest != nullptr && newest->state->status.load() == 1) {
            pixels = convert(*newest);
        }
        // Older mapped frames are not shown; their buffers go back for the next frames.
        for (Readback& readback : readbacks_) {
            // Pending entries are left alone, and so is one that landed since the search and is
            // newer than the chosen frame: it waits for the next call.
            if (readback.state && readback.state->status.load() != 0 &&
                (newest == nullptr || readback.frame <= newest->frame)) {
                if (readback.state->status.load() == 1) {
                    wgpuBufferUnmap(readback.buffer.get());
                }
                readback.state.reset();
            }
        }
        if (newest != nullptr) {
            taken_ = std::max(taken_, newest->frame);
        }
        return pixels;
    }


private:
    // Allocated apart from its read-back, because the callback can outlive the entry, the vector's
    // storage and the whole backing.
    struct MapState {
        std::atomic<int> status{0}; // 0 pending, 1 mapped, 2 failed
    };
    // One buffer and the frame last copied into it. A null `state` means idle; otherwise the
    // buffer belongs to `frame` until its pixels are taken or the entry is reused.
    struct Readback {
        wgpu::Buffer buffer;
        std::uint64_t size = 0;
        std::uint32_t rowBytes = 0;
        std::uint64_t frame = 0;
        std::shared_ptr<MapState> state;
    };

    // Bounds the memory when the GPU falls behind. Past this many, a new frame takes over an
    // existing entry.
    static constexpr std::size_t kMaxReadbacks = 6;

    // The frame textures are the source of the copy in `endFrame`, which needs this usage even
    // when the game did not ask for it.
    WGPUTextureUsage extraUsage() const override { return WGPUTextureUsage_CopySrc; }

    // An idle read-back, a new one while there is room, else the youngest still on its way (the
    // older ones keep going), else the oldest landed. A landed one waiting for the host is never
    // taken while another could be: frames land while events are pumped, before the host takes
    // them after the frame's end.
    Readback& freeReadback() {
        // A failed map holds no pixels, so its entry counts as free; `endFrame` drops its buffer.
        for (Readback& readback : readbacks_) {
            if (!readback.state || readback.state->status.load() == 2) {
                return readback;
            }
        }
        if (readbacks_.size() < kMaxReadbacks) {
            // The reference holds only until the vector grows again; `endFrame` is done with it
            // before it can ask for another.
            return readbacks_.emplace_back();
        }
        Readback* youngestPending = nullptr;
        Readback* oldestLanded = nullptr;
        // The vector is full here and each entry has a state, so at least one of the two pointers
        // gets set. With frames 10 to 15 all pending, frame 16 takes the entry of 15 while 10 to
        // 14 go on to land.
        for (Readback& readback : readbacks_) {
            if (readback.state->status.load() == 0) {
                if (youngestPending == nullptr || readback.frame > youngestPending->frame) {
                    youngestPending = &readback;
                }
            } else if (oldestLanded == nullptr || readback.frame < oldestLanded->frame) {
                oldestLanded = &readback;
            }
        }
        return youngestPending != nullptr ? *youngestPending : *oldestLanded;
    }

    // Buffers go first, then the base frees the textures. The entries stay in the vector as idle
    // ones. Aborted callbacks may still run afterwards, on the state they hold themselves.
    void release() override {
        for (Readback& readback : readbacks_) {
            if (readback.buffer) {
                wgpuBufferDestroy(readback.buffer.get()); // a pending map ends as aborted
            }
            readback = Readback{};
        }
        OffscreenFrameTargetBacking::release();
    }

    // The size and format come from `caps_`, not from the read-back. That holds because a
    // reconfiguration releases all read-backs, so the ones still here were made with the current
    // capabilities.
    GuestCanvasPixels convert(const Readback& readback) const {
        GuestCanvasPixels out;
        out.width = caps_.extent.width;
        out.height = caps_.extent.height;
        out.frame = readback.frame;
        out.rgba.resize(std::size_t{out.width} * out.height * 4);
        const auto* bytes =
            static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(readback.buffer.get(), 0, readback.size));
        if (bytes == nullptr) {
            return out;
        }
        const bool bgra = caps_.format == WGPUTextureFormat_BGRA8Unorm;
        const bool half = caps_.format == WGPUTextureFormat_RGBA16Float;
        for (std::uint32_t y = 0; y < out.height; ++y) {
            // Source rows are `rowBytes` apart, padding included, while target rows are packed at
            // width * 4.
            const std::uint8_t* row = bytes + std::size_t{y} * readback.rowBytes;
            auto* target = reinterpret_cast<std::uint8_t*>(out.rgba.data()) + std::size_t{y} * out.width * 4;
            for (std::uint32_t x = 0; x < out.width; ++x) {
                if (half) {
                    for (std::uint32_t c = 0; c < 4; ++c) {
                        std::uint16_t h = 0;
                        // Copied bytewise, since the mapped bytes may not be read through a
                        // pointer of another type. For pixel 3, channel 1 the offset is 3 * 8 + 2
                        // = 26.
                        std::memcpy(&h, row + std::size_t{x} * 8 + c * 2, 2);
                        const float v = halfToFloat(h);
                        // NaN is turned to 0 first, because clamping would let it through and
                        // rounding it has no defined result. 0.5 gives 127.5 and rounds to 128;
                        // infinity clamps to 1 and gives 255.
                        target[x * 4 + c] = static_cast<std::uint8_t>(
                            std::lround(std::isnan(v) ? 0.0F : std::clamp(v, 0.0F, 1.0F) * 255.0F));
                    }
                    continue;
                }
                const std::uint8_t* texel = row + std::size_t{x} * 4;
                // BGRA stores blue first, so bytes 0 and 2 change places; green and alpha stay
                // where they are.
                target[x * 4 + 0] = texel[bgra ? 2 : 0];
                target[x * 4 + 1] = texel[1];
                target[x * 4 + 2] = texel[bgra ? 0 : 2];
                target[x * 4 + 3] = texel[3];
            }
        }
        return out;
    }

    std::vector<Readback> readbacks_;
    std::uint64_t taken_ = 0;
};

// Tracks the one open frame of a context over a replaceable backing. A frame is opened by
// `configure` or by the end of the one before, acquired when its texture is asked for, marked when
// work that uses it is submitted, and then ended. Frame numbers go on rising across resets, so a
// reference to a past frame does not match a later one in the same slot.
class FrameTargetPool {
public:
    explicit FrameTargetPool(std::unique_ptr<GuestFrameTargetBacking> backing) : backing_(std::move(backing)) {
        // The other methods use `backing_` without a null check, so a null one is refused at the
        // start.
        if (!backing_) {
            throw std::invalid_argument("Guest frame-target backing is required");
        }
    }
    ~FrameTargetPool() { unconfigure(); }

    void configure(const wgpu::Device& device, const GuestFrameTargetCapabilities& caps) {
        // Ends the open frame with a reason that keeps it from being presented, and frees the old
        // textures before new ones are made.
        reset(GuestFrameTargetEndReason::Reconfigured);
        backing_->configure(device, caps, kSlotCount); // an exception leaves the pool unconfigured
        caps_ = caps;
        slot_ = 0;
        frame_ = nextFrame_++;
        configured_ = true;
    }
    void unconfigure() noexcept { reset(GuestFrameTargetEndReason::Unconfigured); }
    // Shared by reconfiguration, unconfiguration and the destructor, hence no exception may leave
    // it. Only `endFrame` is inside the try, so a backing's `unconfigure` must not throw.
    void reset(GuestFrameTargetEndReason reason) noexcept {
        if (configured_) {
            try {
                backing_->endFrame(GuestFrameEnd{slot_, frame_, acquired_, submitted_, reason});
            } catch (const std::exception& error) {
                spdlog::warn("webgpu | canvas frame end failed | reason={}", error.what());
            }
        }
        // Runs even when the pool is not configured, so what a backing set up before its
        // `configure` threw is cleared as well.
        backing_->unconfigure();
        caps_ = {};
        slot_ = 0;
        frame_ = 0;
        configured_ = false;
        acquired_ = false;
        submitted_ = false;
    }
    wgpu::Texture acquire() {
        // Set even if the backing then returns no texture, so the end of the frame reports the
        // attempt and the backing can close the slot.
        acquired_ = true;
        return backing_->acquire(slot_, frame_);
    }
    [[nodiscard]] bool isCurrent(std::uint32_t slot, std::uint64_t frame) const {
        return configured_ && acquired_ && slot == slot_ && frame == frame_;
    }
    void markSubmitted(std::uint32_t slot, std::uint64_t frame) {
        // Work submitted for a past frame is ignored. If frame 7 in slot 0 has ended and frame 8
        // in slot 1 is open, a mark for (0, 7) changes nothing, so frame 8 is not presented on the
        // strength of it.
        if (isCurrent(slot, frame)) {
            submitted_ = true;
        }
    }
    // Only a frame whose texture was written by submitted work is presented; one merely acquired
    // leaves the canvas showing its previous frame.
    GuestFrameEnd endFrame() {
        GuestFrameEnd end{slot_, frame_, acquired_, submitted_, GuestFrameTargetEndReason::FrameEnded};
        if (!configured_) {
            return end;
        }
        backing_->endFrame(end);
        // The next frame gets another slot, so drawing can go on while the ended one is still
        // being shown or copied.
        slot_ = (slot_ + 1) % kSlotCount;
        frame_ = nextFrame_++;
        acquired_ = false;
        submitted_ = false;
        return end;
    }
    [[nodiscard]] bool configured() const { return configured_; }
    [[nodiscard]] const GuestFrameTargetCapabilities& capabilities() const { return caps_; }
    [[nodiscard]] std::uint32_t slot() const { return slot_; }
    [[nodiscard]] std::uint64_t frame() const { return frame_; }
    GuestFrameTargetBacking& backing() { return *backing_; }
    void replaceBacking(std::unique_ptr<GuestFrameTargetBacking> backing) {
        // The old backing hears the end of its frame before it is destroyed. The new one has no
        // textures until `configure` is called again.
        unconfigure();
        backing_ = std::move(backing);
    }

private:
    std::unique_ptr<GuestFrameTargetBacking> backing_;
    GuestFrameTargetCapabilities caps_;
    std::uint32_t slot_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t nextFrame_ = 1;
    bool configured_ = false;
    bool acquired_ = false;
    bool submitted_ = false;
};

} // namespace

// At most one of `configuration` and `rejectedConfiguration` is set. `extent` follows the canvas,
// while the extent inside `configuration` is the one the pool was last asked for; a difference
// between them calls for a rollover. `pool` is declared first and so destroyed last, after the
// presented frame that came from it.
struct Impl::CanvasContextState {
    std::unique_ptr<FrameTargetPool> pool;
    bool presentsToCompositor = false;
    bool readback = false; // presents by read-back
    GuestCanvasExtent extent;
    std::optional<GuestFrameTargetCapabilities> configuration;
    std::optional<GuestFrameTargetCapabilities> rejectedConfiguration;
    NativeObjectToken currentTexture;
    std::vector<NativeObjectToken> currentTextureViews; // end with the frame
    std::optional<rhi::PresentedFrame> presented;
    std::optional<GuestCanvasPixels> pixels;
};

std::unique_ptr<GuestFrameTargetBacking> createSharedFrameTargetBacking(rhi::GpuHost& host,
                                                                        const wgpu::Device& compositorDevice,
                                                                        std::uint64_t ownerId,
                                                                        std::function<void(std::string)> errorSink) {
    return std::make_unique<SharedFrameTargetBacking>(host, compositorDevice, ownerId, std::move(errorSink));
}

std::unique_ptr<GuestFrameTargetBacking> createOffscreenFrameTargetBacking() {
    return std::make_unique<OffscreenFrameTargetBacking>();
}

std::unique_ptr<GuestFrameTargetBacking> createReadbackFrameTargetBacking() {
    return std::make_unique<ReadbackFrameTargetBacking>();
}

namespace {

// The live slot a token names, without reporting a stale or foreign one.
Impl::Slot* quietSlot(Impl& s, NativeObjectToken token, InterfaceTag tag) {
    if (token.owner != s.sessionId || token.slot >= s.slots.size() || token.tag != static_cast<std::uint32_t>(tag)) {
        return nullptr;
    }
    Impl::Slot& slot = s.slots[token.slot];
    // The generation tells a reused slot from the one the token was made for.
    return slot.live && slot.generation == token.generation && slot.tag == tag ? &slot : nullptr;
}

Impl::CanvasContextState* canvasState(Impl& s, NativeObjectToken token, bool report = true) {
    // With `report` the lookup goes through `slotFor`, for calls made by the game; the quiet one
    // serves the host's queries, where a context that is gone is an ordinary case.
    Impl::Slot* slot = report ? s.slotFor(token, InterfaceTag::CanvasContext, "") : quietSlot(s, token, InterfaceTag::CanvasContext);
    auto* record = slot != nullptr ? std::get_if<Impl::CanvasContextRecord>(&slot->record) : nullptr;
    return record != nullptr ? record->state.get() : nullptr;
}

// A configuration change starts from the work so far on the queue.
Impl::CanvasContextState* beginCanvasChange(Impl& s, NativeObjectToken context) {
    // Recorded commands are replayed first, then flushed, so that work meant for the old frame
    // still reaches its texture. The context is looked up last, since the replay may change the
    // slot table.
    s.drainTapeIfPending();
    s.flush("surfaceRollover");
    return canvasState(s, context);
}

} // namespace

// What the context presented and its frame's texture go.
void Impl::dropCanvasFrames(CanvasContextState& state) {
    state.presented.reset();
    state.pixels.reset();
    expireCanvasTexture(state);
}

void Impl::noteCanvasTextureView(NativeObjectToken texture, NativeObjectToken view) {
    bool noted = false;
    forEachCanvasContext([&](std::uint32_t, CanvasContextState& state) {
        // Views of ordinary textures match no context and are left as they are. A view of a
        // current canvas texture is pinned and listed, so that it ends with the frame and not
        // before.
        if (!noted && state.currentTexture == texture) {
            slots[view.slot].pinned = true;
            state.currentTextureViews.push_back(view);
            noted = true;
        }
    });
}

void Impl::expireCanvasTexture(CanvasContextState& state) {
    // Views of a past frame would draw into a texture the canvas no longer shows.
    for (const NativeObjectToken& view : state.currentTextureViews) {
        // The view may have ended already and its slot may hold something else by now; the
        // generation check keeps that newcomer from being ended.
        if (quietSlot(*this, view, InterfaceTag::TextureView) != nullptr) {
            unindexSlot(view.slot);
            endSlot(view.slot);
        }
    }
    state.currentTextureViews.clear();
    if (state.currentTexture.owner == 0) {
        return;
    }
    if (Slot* slot = quietSlot(*this, state.currentTexture, InterfaceTag::Texture)) {
        if (auto* texture = std::get_if<TextureRecord>(&slot->record)) {
            // Marked before the slot's record goes, since afterwards the resource can no longer be
            // reached from here.
            texture->queueResource->invalidated = true;
        }
        unindexSlot(state.currentTexture.slot);
        endSlot(state.currentTexture.slot);
    }
    state.currentTexture = {};
}

void Impl::endCanvasFrames() {
    forEachCanvasContext([&](std::uint32_t, CanvasContextState& state) {
        expireCanvasTexture(state);
        // An unconfigured context can still have had an error texture, which is why the expiry
        // above comes before this check.
        if (!state.pool->configured()) {
            return;
        }
        // Caught per context, so one failing backing does not keep the others from ending their
        // frames.
        try {
            state.pool->endFrame();
            // One frame per context: a newer one replaces (and so gives back) the untaken one.
            if (std::optional<rhi::PresentedFrame> frame = state.pool->backing().takePresentedFrame()) {
                state.presented = std::move(frame);
            }
        } catch (const std::exception& error) {
            spdlog::warn("webgpu | canvas frame end failed | reason={}", error.what());
        }
    });
}

namespace {

// A dependency names its context by slot index and generation instead of by pointer. If the
// context is gone or its slot was reused, the answer is null, and the callers treat the frame as
// expired.
FrameTargetPool* dependencyPool(Impl& s, const Impl::FrameTargetDependency& dependency) {
    if (dependency.contextIndex >= s.slots.size()) {
        return nullptr;
    }
    Impl::Slot& slot = s.slots[dependency.contextIndex];
    if (!slot.live || slot.generation != dependency.contextGeneration || slot.tag != InterfaceTag::CanvasContext) {
        return nullptr;
    }
    auto* record = std::get_if<Impl::CanvasContextRecord>(&slot.record);
    return record != nullptr && record->state ? record->state->pool.get() : nullptr;
}

} // namespace

bool Impl::frameTargetCurrent(const FrameTargetDependency& dependency) {
    FrameTargetPool* pool = dependencyPool(*this, dependency);
    return pool != nullptr && pool->isCurrent(dependency.frameSlot, dependency.frame);
}

void Impl::markFrameTargetSubmitted(const std::optional<FrameTargetDependency>& dependency) {
    // Textures that do not belong to a canvas carry no dependency, so there is nothing to mark.
    if (!dependency) {
        return;
    }
    if (FrameTargetPool* pool = dependencyPool(*this, *dependency)) {
        pool->markSubmitted(dependency->frameSlot, dependency->frame);
    }
}

void Impl::trackFrameTarget(CommandEncoderRecord& encoder, const std::optional<FrameTargetDependency>& dependency) {
    if (!dependency) {
        return;
    }
    // Checked while recording, so that the error lands on the encoder that used the expired
    // texture, under its label.
    if (!frameTargetCurrent(*dependency)) {
        validation("GPUCanvasContext current texture has expired", encoder.label);
        return;
    }
    // Several passes into the same canvas texture list its frame once.
    if (std::find(encoder.frameTargets.begin(), encoder.frameTargets.end(), *dependency) == encoder.frameTargets.end()) {
        encoder.frameTargets.push_back(*dependency);
    }
}

void Impl::enqueuePresentationFailure(std::string message, std::uint64_t generation) {
    // Reported later, as a queued task, and only if the device generation is still the same, so a
    // failure of a replaced device is not blamed on its successor. The weak reference keeps a
    // queued task from holding the session alive.
    enqueue([weak = self, generation, message = std::move(message)](js_runtime::Realm&) {
        const std::shared_ptr<GuestGpuSession> session = weak.lock();
        if (!session || session->impl().deviceGeneration != generation) {
            return;
        }
        session->impl().emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::PresentationTransport,
                                                         WGPUErrorType_NoError, WGPUDeviceLostReason_Unknown, message,
                                                         ""});
    });
}

std::function<void(std::string)> Impl::presentationFailureSink() {
    // The generation is the one at the time the sink is made, not when it is called: messages of a
    // backing made for an earlier device are dropped when their task runs.
    return [weak = self, generation = deviceGeneration](std::string message) {
        if (const std::shared_ptr<GuestGpuSession> session = weak.lock()) {
            session->impl().enqueuePresentationFailure(std::move(message), generation);
        }
    };
}

bool GuestGpuSession::attachCompositorDevice(const wgpu::Device& device) {
    Impl& s = *impl_;
    if (s.state != GuestGpuSessionState::RecoveryPrepared) {
        return false;
    }
    // Every context that presents gets a backing on the new device; all are made before any is
    // swapped in, so a failure leaves the old ones.
    std::vector<std::pair<Impl::CanvasContextState*, std::unique_ptr<GuestFrameTargetBacking>>> replacements;
    for (Impl::Slot& slot : s.slots) {
        auto* record = slot.live ? std::get_if<Impl::CanvasContextRecord>(&slot.record) : nullptr;
        if (record == nullptr || !record->state || !record->state->presentsToCompositor) {
            continue;
        }
        // A null device fails only if some context presents to the compositor. Without such
        // contexts it is accepted and stored.
        if (!device) {
            return false;
        }
        try {
            replacements.emplace_back(record->state.get(), createSharedFrameTargetBacking(
                                                                s.host, device, s.sessionId, s.presentationFailureSink()));
        } catch (const std::exception& error) {
            s.enqueuePresentationFailure(error.what(), s.deviceGeneration);
            return false;
        }
    }
    // The contexts are unconfigured now; the game configures them again on its new device.
    for (auto& [state, backing] : replacements) {
        // Frames and textures go before the pool they came from. Clearing `readback` lets a
        // context that had fallen back try shared images again on the new device.
        s.dropCanvasFrames(*state);
        state->configuration.reset();
        state->rejectedConfiguration.reset();
        state->pool->unconfigure();
        state->pool->replaceBacking(std::move(backing));
        state->readback = false;
    }
    s.compositorDevice = device;
    // Slot 2 is the session's adapter. Making it live again lets the game request a device anew,
    // and the state is set only after the leftovers of the old device are cleared.
    s.makeReservedLive(2, InterfaceTag::Adapter);
    s.deviceRequested = false;
    s.destroyLoss = false;
    s.guestDeviceFeatures.clear();
    s.state = GuestGpuSessionState::NoDevice;
    // The realm's later sessions present through the new compositor device too.
    bool attached = true;
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        if (sibling->state() == GuestGpuSessionState::RecoveryPrepared) {
            // The call stands to the left of `&&` on purpose: the other way round, one failure
            // would skip the remaining siblings.
            attached = sibling->attachCompositorDevice(device) && attached;
        } else if (sibling->state() == GuestGpuSessionState::NoDevice) {
            sibling->impl_->compositorDevice = device;
        }
    }
    return attached;
}

NativeObjectToken GuestGpuSession::createCanvasContext(GuestCanvasExtent extent,
                                                       std::unique_ptr<GuestFrameTargetBacking> backing) {
    Impl& s = *impl_;
    auto state = std::make_shared<Impl::CanvasContextState>();
    // Read before `backing` is filled in below. A null backing from the caller means that the
    // context presents to the compositor, even if it starts out on read-back for want of a
    // compositor device.
    state->presentsToCompositor = !backing;
    if (!backing) {
        if (s.compositorDevice) {
            backing = createSharedFrameTargetBacking(s.host, s.compositorDevice, s.sessionId,
                                                     s.presentationFailureSink());
        } else {
            backing = createReadbackFrameTargetBacking();
            state->readback = true;
        }
    }
    state->pool = std::make_unique<FrameTargetPool>(std::move(backing));
    state->extent = extent;
    Impl::CanvasContextRecord record;
    record.state = std::move(state);
    const std::uint32_t index = s.allocateSlot(InterfaceTag::CanvasContext, std::move(record));
    // Pinned, so the context's slot stays until it is ended explicitly.
    s.slots[index].pinned = true;
    // The list stays sorted and free of duplicates: 6 goes into [4, 9] as [4, 6, 9]. A reused slot
    // index may be listed already and is then not added again.
    const auto at = std::lower_bound(s.canvasContextSlots.begin(), s.canvasContextSlots.end(), index);
    if (at == s.canvasContextSlots.end() || *at != index) {
        s.canvasContextSlots.insert(at, index);
    }
    return s.tokenFor(index);
}

void GuestGpuSession::updateCanvasExtent(NativeObjectToken context, GuestCanvasExtent extent) {
    // A zero width or height keeps the last usable size, since no texture can be made for it. The
    // new size is only stored here; the pool follows at the next `currentCanvasTexture`.
    if (Impl::CanvasContextState* state = canvasState(*impl_, context, false); state != nullptr && extent.width != 0 &&
                                                                         extent.height != 0) {
        state->extent = extent;
    }
    const NativeObjectToken standIn = canvasStandIn(context);
    if (GuestGpuSession* sibling = standIn.owner != 0 ? sessionById(standIn.owner) : nullptr) {
        sibling->updateCanvasExtent(standIn, extent);
    }
}

void GuestGpuSession::setCanvasStandIn(NativeObjectToken context, NativeObjectToken standIn) {
    auto& standIns = impl_->canvasStandIns;
    std::erase_if(standIns, [&](const auto& entry) { return entry.first == context; });
    if (standIn.owner != 0) {
        standIns.emplace_back(context, standIn);
    }
}

NativeObjectToken GuestGpuSession::canvasStandIn(NativeObjectToken context) const noexcept {
    for (const auto& [presented, standIn] : impl_->canvasStandIns) {
        if (presented == context) {
            return standIn;
        }
    }
    return {};
}

GuestCanvasExtent GuestGpuSession::canvasExtent(NativeObjectToken context) const {
    // The cast is needed because the reporting lookup may change the session; the quiet one used
    // here only reads.
    const Impl::CanvasContextState* state = canvasState(const_cast<Impl&>(*impl_), context, false);
    return state != nullptr ? state->extent : GuestCanvasExtent{};
}

bool GuestGpuSession::canvasContextConfigured(NativeObjectToken context) const {
    const Impl::CanvasContextState* state = canvasState(const_cast<Impl&>(*impl_), context, false);
    // A rejected configuration counts too: such a context answers with error textures, not as an
    // unconfigured one.
    return state != nullptr && (state->configuration.has_value() || state->rejectedConfiguration.has_value());
}

void GuestGpuSession::configureCanvasContext(NativeObjectToken context, const GuestCanvasConfiguration& configuration) {
    Impl& s = *impl_;
    Impl::CanvasContextState* state = beginCanvasChange(s, context);
    if (state == nullptr) {
        return;
    }
    const NativeObjectToken& d = configuration.device;
    // Slot 3 is the session's device. The order of the tests matters: the bounds check has to come
    // before `slots[3]` is read. A refused device leaves the earlier configuration in force,
    // because nothing has been dropped yet.
    if (d.owner != s.sessionId || d.slot != 3 || d.slot >= s.slots.size() || d.generation != s.slots[3].generation ||
        d.tag != static_cast<std::uint32_t>(InterfaceTag::Device) || !s.slots[3].live || !s.usableDevice()) {
        s.validation("GPUCanvasContext.configure requires this guest GPUDevice", "");
        return;
    }
    s.dropCanvasFrames(*state);
    state->rejectedConfiguration.reset();
    GuestFrameTargetCapabilities caps = configuration.capabilities;
    // A usage needs at least one bit and none outside the mask: 0x10 passes, 0 and 0x30 are
    // refused. The refused configuration is remembered, so that `currentCanvasTexture` can answer
    // with an error texture.
    if (caps.usage == 0 || (caps.usage & ~kCanvasUsage) != 0) {
        state->configuration.reset();
        state->pool->unconfigure();
        state->rejectedConfiguration = caps;
        s.validation("GPUCanvasConfiguration.usage " + std::to_string(caps.usage) +
                         " is not a valid canvas texture usage",
                     "");
        return;
    }
    caps.extent = state->extent;
    // Stored before the pool is configured, so the context counts as configured even if that
    // fails; `currentCanvasTexture` then returns an empty token because the pool is not.
    state->configuration = caps;
    const wgpu::Device& guest = s.guestDevice->getWGPUDevice();
    try {
        state->pool->configure(guest, caps);
        return;
    } catch (const std::exception& error) {
        // Falling back is possible once, and only for contexts that present to the compositor. A
        // backing given by the caller is not exchanged, and one already on read-back has nothing
        // further to fall back to.
        if (!state->presentsToCompositor || state->readback) {
            s.enqueuePresentationFailure(error.what(), s.deviceGeneration);
            return;
        }
        // The devices cannot share images here: the frames are read back instead, and the
        // context stays configured.
        if (!s.canvasFallbackLogged) {
            s.canvasFallbackLogged = true;
            spdlog::info("webgpu | canvas presents by read-back | reason={}", error.what());
        }
        ++s.canvasFallbacks;
        state->readback = true;
        state->pool->replaceBacking(createReadbackFrameTargetBacking());
    }
    try {
        state->pool->configure(guest, caps);
    } catch (const std::exception& error) {
        s.enqueuePresentationFailure(error.what(), s.deviceGeneration);
    }
}

void GuestGpuSession::unconfigureCanvasContext(NativeObjectToken context) {
    Impl& s = *impl_;
    Impl::CanvasContextState* state = beginCanvasChange(s, context);
    if (state == nullptr) {
        return;
    }
    s.dropCanvasFrames(*state);
    state->configuration.reset();
    state->rejectedConfiguration.reset();
    state->pool->unconfigure();
}

NativeObjectToken GuestGpuSession::currentCanvasTexture(NativeObjectToken context) {
    Impl& s = *impl_;
    Impl::CanvasContextState* state = canvasState(s, context);
    if (state == nullptr) {
        return {};
    }
    // Until the frame ends the same texture is returned, so one frame has one texture however
    // often it is asked for.
    if (state->currentTexture.owner != 0) {
        return state->currentTexture;
    }
    const auto makeTexture = [&](wgpu::Texture handle, const GuestFrameTargetCapabilities& caps, bool canvas) {
        Impl::TextureRecord record;
        record.handle = std::move(handle);
        record.width = state->extent.width;
        record.height = state->extent.height;
        record.depthOrArrayLayers = 1;
        record.mipLevelCount = 1;
        record.sampleCount = 1;
        record.dimension = WGPUTextureDimension_2D;
        record.format = caps.format;
        record.usage = caps.usage;
        record.textureBindingViewDimension = WGPUTextureViewDimension_2D;
        record.canvasFrameTarget = canvas;
        record.queueResource->canvasTexture = canvas;
        // Only a real canvas texture names its frame. An error texture has no dependency, so work
        // that uses it does not mark the frame as submitted and the canvas keeps its picture.
        if (canvas) {
            record.frameTarget = Impl::FrameTargetDependency{context.slot, context.generation, state->pool->slot(),
                                                             state->pool->frame()};
        }
        const std::uint32_t index = s.allocateSlot(InterfaceTag::Texture, std::move(record));
        s.slots[index].pinned = true;
        // The context's record may have moved with the table.
        Impl::CanvasContextState* again = canvasState(s, context, false);
        again->currentTexture = s.tokenFor(index);
        return again->currentTexture;
    };
    // The error is reported once per frame while the device is usable, because the error texture
    // becomes the current one and later calls return above.
    if (state->rejectedConfiguration) {
        const GuestFrameTargetCapabilities caps = *state->rejectedConfiguration;
        s.validation("GPUCanvasContext.getCurrentTexture: GPUCanvasConfiguration.usage " + std::to_string(caps.usage) +
                         " is not a valid canvas texture usage",
                     "");
        if (!s.usableDevice()) {
            return {};
        }
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.usage = static_cast<WGPUTextureUsage>(caps.usage);
        d.size = {state->extent.width, state->extent.height, 1};
        d.format = caps.format;
        return makeTexture(wgpu::Texture::acquire(wgpuDeviceCreateErrorTexture(s.device(), &d)), caps, false);
    }
    if (!state->pool->configured() || !state->configuration || !s.usableDevice()) {
        return {};
    }
    // If the pool was made for 800x600 and the canvas is now 1024x768, the work so far is flushed,
    // the old frames are dropped and the pool is made anew. The stored extent changes first, so
    // after a failure the sizes agree, the pool is unconfigured, and later calls return an empty
    // token until the context is configured again.
    if (!(state->configuration->extent == state->extent)) {
        // Rollover: the canvas changed size since the pool was made.
        s.flush("surfaceRollover");
        s.dropCanvasFrames(*state);
        state->configuration->extent = state->extent;
        try {
            state->pool->configure(s.guestDevice->getWGPUDevice(), *state->configuration);
        } catch (const std::exception& error) {
            s.enqueuePresentationFailure(error.what(), s.deviceGeneration);
            return {};
        }
    }
    wgpu::Texture texture = state->pool->acquire();
    const GuestFrameTargetCapabilities caps = state->pool->capabilities();
    if (!texture) {
        // A host limit, not the game's misuse: an error texture, and the reason for the host.
        spdlog::warn("webgpu | canvas frame lease could not be acquired");
        s.validation("Could not acquire the shared canvas frame lease", "");
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.usage = static_cast<WGPUTextureUsage>(caps.usage);
        d.size = {state->extent.width, state->extent.height, 1};
        d.format = caps.format;
        return makeTexture(wgpu::Texture::acquire(wgpuDeviceCreateErrorTexture(s.device(), &d)), caps, false);
    }
    return makeTexture(std::move(texture), caps, true);
}

std::vector<GuestCanvasFrame> GuestGpuSession::takeCanvasFrames() {
    Impl& s = *impl_;
    std::vector<GuestCanvasFrame> frames;
    s.forEachCanvasContext([&](std::uint32_t index, Impl::CanvasContextState& state) {
        if (state.readback) {
            try {
                // Read-backs land some time after their frame ended, so they are polled here and
                // not at the frame's end. Without a newer image, one stored earlier is kept.
                if (std::optional<GuestCanvasPixels> pixels = state.pool->backing().takePresentedPixels()) {
                    state.pixels = std::move(pixels);
                }
            } catch (const std::exception& error) {
                spdlog::warn("webgpu | canvas read-back failed | reason={}", error.what());
            }
        }
        // A context with nothing new is left out of the list, and the host keeps showing what it
        // has.
        if (!state.presented && !state.pixels) {
            return;
        }
        GuestCanvasFrame frame;
        frame.context = s.tokenFor(index);
        frame.frame = std::exchange(state.presented, std::nullopt);
        frame.pixels = std::exchange(state.pixels, std::nullopt);
        // An unconfigured context reports false.
        frame.premultipliedAlpha = state.configuration && state.configuration->premultipliedAlpha;
        frames.push_back(std::move(frame));
    });
    // A sibling's frames are presented as the contexts they stand in for.
    for (const std::shared_ptr<GuestGpuSession>& sibling : s.siblings) {
        for (GuestCanvasFrame& frame : sibling->takeCanvasFrames()) {
            // Frames of a sibling's context that stands in for none here are dropped. The break is
            // needed because the frame has been moved from.
            for (const auto& [presented, standIn] : s.canvasStandIns) {
                if (standIn == frame.context) {
                    frame.context = presented;
                    frames.push_back(std::move(frame));
                    break;
                }
            }
        }
    }
    return frames;
}

std::optional<rhi::PresentedFrame> GuestGpuSession::takePresentedFrame() {
    std::optional<rhi::PresentedFrame> newest;
    // Takes the frames of all contexts, so read-back pixels and all shared frames but the last one
    // listed are let go. It suits a host with a single canvas.
    for (GuestCanvasFrame& frame : takeCanvasFrames()) {
        if (frame.frame) {
            newest = std::move(frame.frame);
        }
    }
    return newest;
}

std::uint64_t GuestGpuSession::configuredFrameTargetSlotCount() const {
    std::uint64_t count = 0;
    for (const Impl::Slot& slot : impl_->slots) {
        const auto* record = slot.live ? std::get_if<Impl::CanvasContextRecord>(&slot.record) : nullptr;
        if (record != nullptr && record->state && record->state->pool->configured()) {
            // Counts slots, not contexts: two configured contexts give 6.
            count += kSlotCount;
        }
    }
    return count;
}

std::uint64_t GuestGpuSession::canvasPresentationFallbacks() const { return impl_->canvasFallbacks; }

} // namespace tovarin::webgpu
