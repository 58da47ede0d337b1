#pragma once

// A canvas read as an image source: which canvas and version it is, and where its pixels are
// (a CPU image, or a canvas version held for the GPU with an optional CPU copy). Copied into
// image-bitmap records and texture uploads.

#include "tovarin/canvas_cmd/ImageDescriptor.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::canvas_cmd {

struct CpuSource {
    std::shared_ptr<const image_loader::DecodedImage> image;
    bool straightAlpha = true; // false when the pixels are premultiplied
    bool flipped = false;
};

struct GpuSource {
    ImageVersionRef version;
    std::shared_ptr<const image_loader::DecodedImage> cpuCopy; // may be empty
};

struct CanvasSourceBinding {
    std::uint64_t realm = 0;
    std::uint64_t canvas = 0;
    std::uint64_t generation = 0;
    std::uint8_t sourceKind = 0; // 1 a 2D canvas
    std::uint64_t revision = 0;
    std::variant<CpuSource, GpuSource> source;
};

// How long a captured GPU version must stay readable; passed through to the executor unchanged.
enum class CaptureLifetime : std::uint8_t { Frame = 0, Retained = 1 };

} // namespace tovarin::canvas_cmd
