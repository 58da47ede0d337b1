#pragma once

// Paces the frames one render device draws into one swapchain over a small ring of frame slots:
// a command buffer each, with the future of its last submission. The slot count bounds how far the
// CPU runs ahead of the GPU. Main thread only; waits block it in 10 ms slices that pump the instance.
//
// One frame: `beginFrame` (null: skip the frame), record into the returned buffer, `endFrame`,
// then `present` or `presentGuarded`.

#include "rhi/CommandBuffer.h"
#include "rhi/ImageTypes.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace rhi {

class RenderDevice;
class Swapchain;
class Texture;

class FrameIndex {
public:
    FrameIndex() = default;
    explicit FrameIndex(std::uint8_t count) : count_(count) {}

    // Not allowed on a count of 0.
    FrameIndex& operator++() {
        previous_ = current_;
        current_ = static_cast<std::uint8_t>((current_ + 1) % count_);
        return *this;
    }
    [[nodiscard]] std::uint8_t getCurrentIndex() const { return current_; }
    [[nodiscard]] std::uint8_t getPreviousIndex() const { return previous_; }
    [[nodiscard]] std::uint8_t getCount() const { return count_; }
    explicit operator std::uint8_t() const { return current_; }

private:
    std::uint8_t count_ = 0;
    std::uint8_t current_ = 0;
    std::uint8_t previous_ = 0;
};

class FrameController {
public:
    struct Config {
        std::uint8_t framesInFlight = 2; // at least 1
        bool waitBeforePresent = false;  // wait for the current slot's work before each present
        bool pipelined = false;          // stored only
        bool retireAfterSubmit = false;  // poll every slot after each submission
    };

    using PresentFunction = std::function<bool()>;
    // Receives the present function; no value when it did not present, else its result.
    using PresentGuard = std::function<std::optional<bool>(const PresentFunction&)>;

    // "3" gives 3, "0" and "1" no value (serial), anything else (also null or empty) 2.
    [[nodiscard]] static std::optional<std::uint8_t> parseFramesInFlight(const char* text);
    [[nodiscard]] static Config pipelined(std::uint8_t framesInFlight);

    FrameController() = default;
    // Throws std::invalid_argument for a slot count of 0; a failure making a slot propagates after
    // the slots made so far are destroyed.
    FrameController(RenderDevice& device, Swapchain& swapchain, const Config& config);
    ~FrameController();

    FrameController(FrameController&& other) noexcept;
    FrameController& operator=(FrameController&& other) noexcept;
    FrameController(const FrameController&) = delete;
    FrameController& operator=(const FrameController&) = delete;

    // The current slot's command buffer, recording; null when no frame can be drawn now.
    [[nodiscard]] CommandBuffer* beginFrame();
    [[nodiscard]] std::pair<std::uint8_t, Texture*> getCurrentTarget();
    FrameController& endFrame();
    [[nodiscard]] bool present();
    // What the next present changes against the one before it (see Swapchain::setPresentDamage).
    void setPresentDamage(std::optional<Rect2D> changed);
    std::optional<bool> presentGuarded(const PresentGuard& guard);
    [[nodiscard]] bool nextSlotReady();
    void recreate();

    void releaseGpuResources() noexcept;
    void attachGpuDevice(RenderDevice& device, Swapchain& swapchain, const Config& config);

    [[nodiscard]] std::uint8_t size() const { return static_cast<std::uint8_t>(slots_.size()); }
    [[nodiscard]] std::uint8_t getCurrentIndex() const { return frameIndex_.getCurrentIndex(); }
    [[nodiscard]] std::uint64_t surfacePresentationCount() const { return presentations_; }
    [[nodiscard]] std::uint64_t submittedCount() const { return submissions_; }
    [[nodiscard]] std::uint64_t retiredSubmissionCount() const { return retired_; }

    explicit operator bool() const;

private:
    struct FrameSlot {
        CommandBuffer commandBuffer;
        wgpu::Future future{0};
    };

    [[nodiscard]] bool deviceLost() const;
    void _create(std::uint8_t count);
    void _destroy() noexcept;
    void _waitForSubmittedWork(wgpu::Future& future);
    void _pollRetiredSlots();
    // True when the future is absent or has completed (counting it retired and clearing it); never waits.
    bool _retireIfComplete(wgpu::Future& future);
    bool _presentSurface();
    void _recoverPresent(bool log);

    RenderDevice* device_ = nullptr;
    Swapchain* swapchain_ = nullptr;
    bool waitBeforePresent_ = false;
    bool pipelined_ = false;
    bool retireAfterSubmit_ = false;
    std::vector<FrameSlot> slots_;
    FrameIndex frameIndex_;
    std::uint64_t presentations_ = 0;
    std::uint64_t submissions_ = 0;
    std::uint64_t retired_ = 0;
};

} // namespace rhi
