#pragma once

// The heads-up performance display drawn over frames. Main thread only; it lives on one render
// device and is rebuilt after a device loss.
//
// Positions are overlay pixels (window pixels times the raster scale), origin top left.

#include "rhi/ImageTypes.h"
#include "tovarin/perf_overlay/PerfOverlayFrameSample.h"
#include "tovarin/perf_overlay/PerfOverlayMetrics.h"
#include "tovarin/perf_overlay/PerfOverlayStats.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace os {
class Window;
}

namespace rhi {
class CommandBuffer;
class RenderDevice;
class Texture;
} // namespace rhi

namespace tovarin::perf_overlay {

enum class HitAction : std::uint8_t {
    ShowMini = 0,
    ShowDot = 1,
    ShowFull = 2,
    SelectMetric = 3,
    CycleChartWindow = 4,
};

struct HitRegion {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    HitAction action = HitAction::ShowMini;
    std::uint8_t argument = 0;
};

// A compositor layer above the window for platforms that draw the overlay there; on this
// platform every operation is inert and the overlay is drawn into the frame instead.
class PerfOverlayNativeLayer {
public:
    PerfOverlayNativeLayer() = default;
    ~PerfOverlayNativeLayer() = default;
    PerfOverlayNativeLayer(const PerfOverlayNativeLayer&) = delete;
    PerfOverlayNativeLayer& operator=(const PerfOverlayNativeLayer&) = delete;

    [[nodiscard]] bool ensureRaised(os::Window& window, double scale);
    void setHidden(bool hidden);
    void setPanelRect(std::array<double, 4> rect);
    [[nodiscard]] void* metalLayer() const { return handle_; }
    [[nodiscard]] rhi::Extent2D drawableExtent() const { return {0, 0}; }

private:
    void* handle_ = nullptr;
};

class PerfOverlayRenderer {
public:
    // Throws std::runtime_error "Could not create perf overlay resources".
    explicit PerfOverlayRenderer(rhi::RenderDevice& device);
    ~PerfOverlayRenderer();
    PerfOverlayRenderer(const PerfOverlayRenderer&) = delete;
    PerfOverlayRenderer& operator=(const PerfOverlayRenderer&) = delete;

    // Showing a hidden overlay restores the initial mode, scroll 0 and the first metric.
    void setVisible(bool visible);
    void toggleVisible();
    [[nodiscard]] bool visible() const;
    void setInitialMode(PerfOverlayMode mode);
    void cycleMode();
    [[nodiscard]] PerfOverlayMode mode() const;
    [[nodiscard]] std::uint8_t selectedMetric() const;
    void cycleChartWindow();
    [[nodiscard]] PerfChartWindow chartWindow() const;
    // Display refresh rate (hertz); the frame budget follows it.
    void setRefreshRate(double hertz);
    // Where the panel fonts are; empty means console/fonts below the runtime root. Read at the next
    // registration.
    void setFontDirectory(std::filesystem::path directory);

    // Records one frame, stamped with the steady clock, and samples the host gauges when due;
    // also while hidden.
    void noteFrame(const PerfOverlayFrameSample& sample);
    // Values, percentiles and health as of now, for readers other than the layouts.
    [[nodiscard]] PerfOverlaySnapshot readoutSnapshot();

    // Draws into the target; nothing while hidden. Never throws: failures are logged once per run.
    void render(rhi::CommandBuffer& commands, rhi::Texture& target, double scale, bool systemMenuOpen);
    // The native-layer path: false once called while visible, since this platform has no layer;
    // the caller keeps drawing with render.
    bool renderToNativeOverlay(os::Window& window, double scale);

    [[nodiscard]] bool hitTest(double x, double y) const;
    void setPointer(double x, double y, bool over);
    // True when the click belongs to the overlay.
    bool handleClick(double x, double y);
    [[nodiscard]] bool scrollable() const;
    // True when the overlay took the scroll.
    bool scrollBy(double pixels);
    bool scrollByPages(double pages);

    // What the last layout pass registered and drew, for the shell's diagnostics and tests.
    [[nodiscard]] std::size_t hitRegionCount() const;
    [[nodiscard]] std::optional<HitRegion> hitRegion(std::size_t index) const;
    [[nodiscard]] std::size_t drawCount() const;
    [[nodiscard]] std::string_view tooltipTitle() const;
    [[nodiscard]] double scrollOffset() const;
    [[nodiscard]] double maximumScroll() const;
    // The snapshot the last layout pass drew.
    [[nodiscard]] const PerfOverlaySnapshot& layoutSnapshot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::perf_overlay
