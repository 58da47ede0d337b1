#pragma once

// The canvases presented with one display list: per canvas either CPU pixels or a version that a
// GPU producer published at the shared-image broker, held by its lease while the list is in use.
// The compositor reads the set; whoever builds the list fills it. Plain values.

#include "rhi/SharedImageBroker.h"
#include "tovarin/canvas_cmd/ImageDescriptor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::dom_core {

enum class CanvasFrameKind : std::uint8_t {
    Cpu = 0, // a decoded raster
    Gpu = 1, // a broker version, which must hold a lease
};

// The GPU version's description as the compositor checks it: only the colour space may vary.
struct GpuCanvasFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t format = 0;     // 0: the broker's own format
    std::uint8_t colorSpace = 0; // 0 sRGB, 1 Display P3
    std::uint8_t origin = 0;     // 0 top-left
    std::uint8_t alphaMode = 0;  // 0 premultiplied
    bool pinned = false;         // diagnostic text only
    rhi::VersionLease lease;
    canvas_cmd::ImageVersionRef ref;
};

struct CanvasFrameBinding {
    std::uint64_t canvasId = 0;
    CanvasFrameKind kind = CanvasFrameKind::Cpu;
    std::shared_ptr<const image_loader::DecodedImage> image; // CPU frames
    GpuCanvasFrame gpu;                                      // GPU frames
};

class CanvasFrameSet {
public:
    std::vector<CanvasFrameBinding> frames;
    std::uint64_t sequence = 0;
    // Receives `sequence` once a frame drawn from this set was submitted.
    std::shared_ptr<std::atomic<std::uint64_t>> acknowledgement;

    [[nodiscard]] const CanvasFrameBinding* find(std::uint64_t canvasId) const {
        for (const CanvasFrameBinding& frame : frames) {
            if (frame.canvasId == canvasId) {
                return &frame;
            }
        }
        return nullptr;
    }
};

} // namespace tovarin::dom_core
