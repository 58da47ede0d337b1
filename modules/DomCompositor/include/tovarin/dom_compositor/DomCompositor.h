#pragma once

// The compositor of one game host: draws a guest display list with the host's shell items over it
// into the frame's render target, and keeps the last composited picture so a frame can be drawn
// again without the guest. Owner thread only.
//
// FIXME: Only solid and border items are drawn, as axis-aligned rectangles clipped to their clip
// rectangle; text, images, canvases, rounded corners, transforms and effects arrive with the
// compositor proper. A consumed guest image is leased and retained but not sampled.

#include "tovarin/dom_compositor/DomCompositorFrameStats.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"

#include "os/Expected.h"
#include "rhi/PresentedFrame.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rhi {
class CommandBuffer;
class RenderDevice;
class Texture;
} // namespace rhi

namespace tovarin::dom_compositor {

// The frame's target: the frame slot and the swapchain image.
using RenderTargetView = std::pair<std::uint8_t, rhi::Texture*>;

class DomCompositor {
public:
    explicit DomCompositor(rhi::RenderDevice& device, std::optional<bool> fastPath = std::nullopt);
    ~DomCompositor();
    DomCompositor(const DomCompositor&) = delete;
    DomCompositor& operator=(const DomCompositor&) = delete;

    // Drops the guest resources, the retained picture and the per-frame records.
    void reset() noexcept;
    void releaseGuestResources() noexcept;
    // Counts the font files (.ttf, .otf, .ttc) of one directory; 0 when it cannot be read.
    std::size_t registerFontDirectory(const std::filesystem::path& directory);
    void setConsoleGenericFontFamilies();

    [[nodiscard]] os::Expected<rhi::CompositorFrameLease, std::string> consume(rhi::PresentedFrame frame,
                                                                              rhi::CommandBuffer& commands);
    // The guest list, then the shell items over it; an error text on failure.
    [[nodiscard]] std::optional<std::string> encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                    const dom_core::DisplayList& list,
                                                    std::span<const dom_core::DisplayItem> shellItems, double width,
                                                    double height);
    // A host-only frame (the failure screen).
    [[nodiscard]] std::optional<std::string> encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                    const dom_core::DisplayList& list);
    [[nodiscard]] std::optional<std::string> encodeRetainedFrame(rhi::CommandBuffer& commands,
                                                                 RenderTargetView target);

    [[nodiscard]] bool hasOpaqueViewportCoverage(const dom_core::DisplayList& list) const;
    [[nodiscard]] bool hasVisibleWebGpuCanvas(const dom_core::DisplayList& list) const;
    [[nodiscard]] bool hasDrawableGuestContent(const dom_core::DisplayList& list) const;
    [[nodiscard]] bool hasCompositedImage() const;
    [[nodiscard]] std::optional<std::uint64_t> retainedSequence() const;
    [[nodiscard]] DomCompositorFrameStats latestFrameStats() const;
    [[nodiscard]] bool takeTextRelayoutRequest();

    void frameSubmitted();
    void canvasConsumerDeviceLost();
    void releaseGpuResources() noexcept;
    void attachGpuDevice();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A full-viewport diagnostic screen: title, message and, with a label, one button whose rectangle
// comes with the list.
struct DiagnosticFrame {
    dom_core::DisplayList list;
    std::optional<dom_core::CssRect> actionRect;
};

[[nodiscard]] DiagnosticFrame buildDiagnosticFrame(const DomCompositor& compositor, std::string_view title,
                                                   std::string_view message, const dom_core::ViewportState& viewport,
                                                   std::string_view actionLabel);

} // namespace tovarin::dom_compositor
