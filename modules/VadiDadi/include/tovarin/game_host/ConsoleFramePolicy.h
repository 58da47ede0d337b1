#pragma once

// Drives one game host through one host frame per `advance`: the host's update and service, and,
// when a frame is wanted and presentable, prepare, compose, end frame, present or defer, complete.
// Owner thread only.

#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/VadiDadi.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace rhi {
class CommandBuffer;
class FrameController;
class RenderDevice;
} // namespace rhi

namespace tovarin::game_host {

class ConsoleFramePolicy {
public:
    struct Config {
        bool deferPresent = false;
        float deferredPresentFlushAfterMs = 250.0f;
        std::function<void()> onGuestFramePresented;
    };

    struct Hooks {
        std::function<void()> beforeFrame;
        std::function<void(bool)> afterFrame;
        std::function<void(rhi::CommandBuffer&, const dom_compositor::RenderTargetView&)> drawOverlay;
        std::function<void(const ConsoleSurfacePresentCall&)> onSurfacePresented;
    };

    ConsoleFramePolicy(VadiDadi& host, rhi::RenderDevice& device, rhi::FrameController& frames, const Config& config,
                       Hooks hooks = {});
    ~ConsoleFramePolicy();
    ConsoleFramePolicy(const ConsoleFramePolicy&) = delete;
    ConsoleFramePolicy& operator=(const ConsoleFramePolicy&) = delete;

    ConsoleFrameOutcome advance(const ConsoleFrameRequest& request);
    bool flushDeferredPresent();
    bool discardDeferredPresent();
    [[nodiscard]] bool presentPending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::game_host
