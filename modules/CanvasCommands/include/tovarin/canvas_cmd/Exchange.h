#pragma once

// The values the canvas executor, its back ends and their consumers exchange besides source
// bindings: presented canvases, export requests and outcomes, read-back rectangles and results,
// and the pixel difference the parity back end reports.

#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "os/Expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovarin::canvas_cmd {

// A result of shared-image work: the value, or why there is none.
template <typename T>
using ImageResult = os::Expected<T, ImageFailure>;

struct PresentedCanvas {
    std::uint64_t canvas = 0;
    std::shared_ptr<const image_loader::DecodedImage> pixels; // CPU pixels when handed over
    std::uint8_t flag = 1;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::optional<GpuSource> gpu;
    ImageFailure failure = ImageFailure::None;
    // With `pixels`: the texels that may differ from the pixels this canvas's present `damageBase`
    // handed over (x, y, width, height). Without it every texel counts as changed.
    bool damaged = false;
    std::uint64_t damageBase = 0;
    std::uint32_t damageX = 0, damageY = 0, damageWidth = 0, damageHeight = 0;

    PresentedCanvas() = default;
    PresentedCanvas(const PresentedCanvas&) = default;
    PresentedCanvas& operator=(const PresentedCanvas&) = default;
    PresentedCanvas(PresentedCanvas&& other) noexcept
        : canvas(other.canvas), pixels(std::move(other.pixels)), flag(other.flag), generation(other.generation),
          sequence(other.sequence), gpu(std::move(other.gpu)), failure(other.failure), damaged(other.damaged),
          damageBase(other.damageBase), damageX(other.damageX), damageY(other.damageY),
          damageWidth(other.damageWidth), damageHeight(other.damageHeight) {
        other.gpu.reset();
    }
    PresentedCanvas& operator=(PresentedCanvas&& other) noexcept {
        if (this != &other) {
            canvas = other.canvas;
            pixels = std::move(other.pixels);
            flag = other.flag;
            generation = other.generation;
            sequence = other.sequence;
            gpu = std::move(other.gpu);
            other.gpu.reset();
            failure = other.failure;
            damaged = other.damaged;
            damageBase = other.damageBase;
            damageX = other.damageX;
            damageY = other.damageY;
            damageWidth = other.damageWidth;
            damageHeight = other.damageHeight;
        }
        return *this;
    }
};

struct ExportRequest {
    std::uint64_t client = 0;
    std::uint64_t canvas = 0;
    CanvasIdentity identity;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
};

// status 0: nothing exported; 1: staged, completes at the next finishExports; 2: refused.
struct ExportOutcome {
    std::uint8_t status = 0;
    ImageFailure failure = ImageFailure::None;
};

struct Rect {
    double x = 0;
    double y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A read-back: exactly 4 x width x height bytes of straight RGBA8, row-major.
struct ReadResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ParityDifference {
    std::uint64_t canvas = 0;
    std::uint64_t pixels = 0;
    double percentOver = 0;
    std::uint32_t maxDifference = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace tovarin::canvas_cmd
