#pragma once

// The canvases presented with one display list: per canvas either CPU pixels or a version that a
// GPU producer published at the shared-image broker, held by its lease while the list is in use.
// The compositor reads the set; whoever builds the list fills it. Plain values.
//
// A realm's canvas paint flush builds the sets: each binding also says who published it and in
// which order, so a later publication can tell whether it supersedes the one in the set. A set is
// immutable once latched; the compositor only writes the acknowledgement.

#include "rhi/SharedImageBroker.h"
#include "tovarin/canvas_cmd/ImageDescriptor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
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

// Who produced a binding's content: the canvas executor presenting a canvas version, or the
// realm publishing a canvas record's own CPU raster.
enum class CanvasPublicationKind : std::uint8_t {
    Presentation = 0,
    Raster = 1,
};

// The texels (x, y, width, height) that changed since the publication whose sequence is `base`.
struct CanvasDamageSince {
    std::uint64_t base = 0;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// How many publications back a binding still names what changed.
inline constexpr std::size_t kCanvasDamageHistory = 6;

struct CanvasFrameBinding {
    std::uint64_t canvasId = 0;
    CanvasFrameKind kind = CanvasFrameKind::Cpu;
    std::shared_ptr<const image_loader::DecodedImage> image; // CPU frames
    GpuCanvasFrame gpu;                                      // GPU frames
    // The publishing canvas owner, and the binding's place in its canvas's history: a presentation
    // carries the presented version and sequence; a raster publication a version that only moves on
    // after a presentation, and the image's revision counter as its sequence.
    std::uint64_t owner = 0;
    std::uint64_t version = 0;
    CanvasPublicationKind publication = CanvasPublicationKind::Raster;
    std::uint64_t sequence = 0;
    // A raster publication may say which texels changed since the raster publication of the same
    // canvas and owner whose sequence is `damageBase`: the rectangle (x, y, width, height) holds
    // every texel that differs. Without it the whole image counts as changed.
    bool damaged = false;
    std::uint64_t damageBase = 0;
    std::uint32_t damageX = 0, damageY = 0, damageWidth = 0, damageHeight = 0;
    // With `damaged`: the texels changed since earlier publications of the same kind, nearest
    // first, each the union of every change since its base, so a compositor that never drew the
    // publications in between can still write only what changed since the one it holds.
    std::array<CanvasDamageSince, kCanvasDamageHistory> earlierDamage{};
    std::uint8_t earlierDamageCount = 0;

    // The rectangle of texels changed since publication `base`, when the binding knows it.
    [[nodiscard]] std::optional<CanvasDamageSince> damageSince(std::uint64_t base) const {
        if (!damaged) {
            return std::nullopt;
        }
        if (base == damageBase) {
            return CanvasDamageSince{damageBase, damageX, damageY, damageWidth, damageHeight};
        }
        for (std::uint8_t i = 0; i < earlierDamageCount && i < earlierDamage.size(); ++i) {
            if (earlierDamage[i].base == base) {
                return earlierDamage[i];
            }
        }
        return std::nullopt;
    }

    // Forgets every changed rectangle: the whole image counts as changed.
    void clearDamage() {
        damaged = false;
        earlierDamageCount = 0;
    }
};

class CanvasFrameSet {
public:
    std::vector<CanvasFrameBinding> frames;
    // The set's serial: 0 until latched, then the realm's next frame serial.
    std::uint64_t sequence = 0;
    // Receives `sequence` once a frame drawn from this set was submitted: the highest serial the
    // compositor has consumed. Shared by every set of one realm.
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
