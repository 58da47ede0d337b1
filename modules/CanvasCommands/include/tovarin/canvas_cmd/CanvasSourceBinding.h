#pragma once

// A canvas read as an image source: which canvas and version it is, and where its pixels are
// (CPU pixels, or a canvas version held at the shared-image broker with an optional CPU copy).
// Copied into image-bitmap records and texture uploads; copies share the references.

#include "tovarin/canvas_cmd/ImageDescriptor.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace rhi {
class VersionLease;
}

namespace tovarin::canvas_cmd {

struct CpuSource {
    std::shared_ptr<const image_loader::DecodedImage> pixels; // RGBA8
    bool straightAlpha = true; // false when the pixels are premultiplied
    bool flipped = false;
};

struct GpuSource {
    ImageDescriptor descriptor = defaultGpuDescriptor();
    // Keeps the version leased at the broker while any holder exists.
    std::shared_ptr<const void> pin;
    // A CPU copy of the version when the back end made one.
    std::shared_ptr<const image_loader::DecodedImage> pixels;
    // The version's lease at the shared-image broker, when it was published there: what a GPU
    // consumer begins its read on.
    std::shared_ptr<const rhi::VersionLease> lease;

    [[nodiscard]] static constexpr ImageDescriptor defaultGpuDescriptor() {
        ImageDescriptor d;
        d.kind = 1;
        d.producerUsage = ImageUsageCopyDestination;
        d.consumerUsage = ImageUsageSampled | ImageUsageCopySource;
        return d;
    }
};

struct CanvasSourceBinding {
    CanvasIdentity identity; // realm 0: the binding names no canvas at the broker
    std::uint64_t generation = 0;
    // 0: `sequence` is the executor's command sequence; 1: the revision of a CPU canvas raster the
    // DOM core holds itself.
    std::uint8_t sequenceKind = 0;
    std::uint64_t sequence = 0;
    std::variant<CpuSource, GpuSource> source;
};

// How long a captured GPU version must stay readable.
enum class CaptureLifetime : std::uint8_t { Transient = 0, Frame = Transient, Retained = 1 };

} // namespace tovarin::canvas_cmd
