#pragma once

// The heads-up performance display drawn over frames. Main thread only; it lives on one render
// device and is rebuilt after a device loss.
//
// FIXME: Nothing is drawn yet and the overlay covers no pixels: it keeps its frame statistics,
// visibility, mode and refresh rate so that the shell's feed, routing and recovery already work.
// Positions are overlay pixels (window pixels times the raster scale).

#include "tovarin/perf_overlay/PerfOverlayFrameSample.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace rhi {
class CommandBuffer;
class RenderDevice;
class Texture;
} // namespace rhi

namespace tovarin::perf_overlay {

class PerfOverlayRenderer {
public:
    // Frames kept for the statistics.
    static constexpr std::size_t kHistoryFrames = 512;

    explicit PerfOverlayRenderer(rhi::RenderDevice& device);
    ~PerfOverlayRenderer();
    PerfOverlayRenderer(const PerfOverlayRenderer&) = delete;
    PerfOverlayRenderer& operator=(const PerfOverlayRenderer&) = delete;

    void setVisible(bool visible);
    [[nodiscard]] bool visible() const;
    void setInitialMode(PerfOverlayMode mode);
    [[nodiscard]] PerfOverlayMode mode() const;
    // Display refresh rate (hertz); 0 when unknown.
    void setRefreshRate(double hertz);
    [[nodiscard]] double refreshRate() const;

    // Records one frame, stamped with the steady clock.
    void noteFrame(const PerfOverlayFrameSample& sample);
    [[nodiscard]] std::size_t frameCount() const; // frames held, at most kHistoryFrames
    [[nodiscard]] std::optional<PerfOverlayFrameSample> latestFrame() const;

    // Draws into the target; nothing while hidden or while the game's system menu is open.
    void render(rhi::CommandBuffer& commands, rhi::Texture& target, double scale, bool systemMenuOpen);

    [[nodiscard]] bool hitTest(double x, double y) const;
    void setPointer(double x, double y, bool over);
    void handleClick(double x, double y);
    [[nodiscard]] bool scrollable() const;
    // True when the overlay took the scroll.
    bool scrollBy(double pixels);
    void scrollByPages(double pages);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::perf_overlay
