#pragma once

// GPU time of a frame's passes from two timestamp queries, read back through three asynchronous
// mappings so that the CPU never waits; a frame goes unmeasured while its slot is still mapping.

#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tovarin::dom_compositor::detail {

class GpuPassTimer : public std::enable_shared_from_this<GpuPassTimer> {
public:
    // On a CPU driver each timestamp makes the rasteriser threads draw what came before it (they
    // all wake, frame after frame), so the time is sampled rather than taken every frame.
    static constexpr std::uint32_t kFramesPerReading = 30;

    // Empty when the switch is off, the device lacks timestamp queries or an object is missing.
    static std::shared_ptr<GpuPassTimer> create(const wgpu::Device& device);
    ~GpuPassTimer();

    // Start mapping every slot that holds a resolved pair.
    void drain();
    // Asked once a frame: whether this frame is measured (one in `kFramesPerReading` from the
    // second, while its slot is free); then `beginPass` / `endPass` bracket its passes and
    // `collect` resolves into the current slot.
    [[nodiscard]] bool available();
    void beginPass(WGPUCommandEncoder encoder);
    void endPass(WGPUCommandEncoder encoder);
    void collect(WGPUCommandEncoder encoder);
    // The GPU was released: outstanding maps complete without reading.
    void close() noexcept;

    struct Reading {
        float milliseconds = 0.0f;
        bool valid = false;
    };
    [[nodiscard]] Reading reading() const;

    // The map callback's work, public for the callback adapter and for tests.
    void mapped(std::size_t slot, bool success);

private:
    void stamp(WGPUCommandEncoder encoder, bool begin);

    wgpu::QuerySet querySet_;
    wgpu::Buffer resolve_;
    std::array<wgpu::Buffer, 3> readback_;
    std::array<std::pair<GpuPassTimer*, std::size_t>, 3> pending_{};
    std::array<bool, 3> copied_{};
    std::array<bool, 3> mapPending_{};
    std::shared_ptr<GpuPassTimer> keepAlive_;
    std::size_t next_ = 0;
    // The first frame is the one a window waits for: timing it would put the driver's first
    // timestamp passes and the library's conversion of their stamps (a compute pipeline made
    // there and then) into it, so the first reading is the second frame's.
    std::uint32_t framesUntilReading_ = 1;
    mutable std::mutex mutex_; // the reading and the flags, touched by map callbacks
    Reading reading_;
    bool closed_ = false;
};

} // namespace tovarin::dom_compositor::detail
