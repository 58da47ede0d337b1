#pragma once

// One Canvas 2D drawing call as native code receives it: fourteen kinds of command, each with the
// finished device-space geometry and one paint array. Commands are checked by the validators below
// when a back end draws them (or the op decoder reads them), never when they are recorded.

#include "tovarin/dom_core/TextRaster.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tovarin::canvas_cmd {

using image_loader::DecodedImage;

// A decoded image a draw refers to; the pixels are shared read-only.
struct ImageRef {
    std::uint64_t imageId = 0; // an integer in [0, 2^53 - 1]
    std::uint64_t imageRevision = 0;
    std::shared_ptr<const DecodedImage> image;
};

// An image repeated over the plane, painted in place of the paint array's colour or gradient:
// either a canvas of the same client (read when the command is drawn) or an image's pixels, with
// its block (repeat x, repeat y, smoothing, quality, then the matrix from the image's pixels to
// the canvas).
struct PatternPaint {
    std::uint64_t source = 0; // a canvas id, or 0 when `imageRef` holds the pixels
    ImageRef imageRef;
    std::vector<double> block;
};

// A command's `filter` is the context's filter as five-number steps (the kind, then four values);
// empty for none.

struct Acquire {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Resize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct FillRect {
    double x = 0, y = 0, width = 0, height = 0;
    std::uint32_t colour = 0; // 0xAARRGGBB
};
struct ClearRect {
    double x = 0, y = 0, width = 0, height = 0;
};
struct ClearBounds {
    double left = 0, top = 0, right = 0, bottom = 0;
};
struct StrokeRect {
    double x = 0, y = 0, width = 0, height = 0;
    double lineWidth = 0;
    std::uint32_t colour = 0;
};
struct DrawCanvas {
    std::uint64_t source = 0;
    double x = 0, y = 0;
    std::uint64_t sourceBytes = 0; // carried into traces only
};
struct DrawImage {
    ImageRef imageRef;
    double x = 0, y = 0;
};
struct Put {
    std::vector<std::uint8_t> rgba; // straight RGBA8, row-major
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x = 0, y = 0;
};
struct FillPath {
    std::vector<double> path;
    std::vector<double> clip;
    std::vector<double> paint;
    std::optional<PatternPaint> pattern;
    std::vector<double> filter;
};
struct StrokePath {
    std::vector<double> path;
    std::vector<double> clip;
    std::vector<double> paint;
    std::vector<double> dash;
    double dashOffset = 0;
    std::optional<PatternPaint> pattern;
    std::vector<double> filter;
};
struct DrawCanvasScaled {
    std::uint64_t source = 0;
    std::vector<double> clip;
    std::vector<double> paint;
    std::uint64_t sourceBytes = 0;
    std::vector<double> filter;
};
struct DrawImageScaled {
    ImageRef imageRef;
    std::vector<double> clip;
    std::vector<double> paint;
    std::vector<double> filter;
};
// A text run already rasterised by the canvas text provider. `result.run` carries no pixels (its
// extent only); the run's own planes travel in `run`, or in the result's packed pool.
struct Text {
    dom_core::CanvasTextRasterResult result;
    dom_core::TextRaster run;
    std::vector<double> clip;
    std::vector<double> paint;
    std::optional<PatternPaint> pattern;
    std::vector<double> filter;
};

// The alternative index is part of the trace format.
using OpKind = std::variant<Acquire, Resize, FillRect, ClearRect, ClearBounds, StrokeRect, DrawCanvas, DrawImage,
                            Put, FillPath, StrokePath, DrawCanvasScaled, DrawImageScaled, Text>;

struct Op {
    std::uint64_t canvas = 0;
    OpKind kind;
};

// Travels with every queued command. A generation goes only with Acquire or Resize; svgBatch marks
// the commands of one SVG rendering.
struct RecordMeta {
    std::optional<std::uint64_t> generation;
    bool svgBatch = false;
};

// The largest text run (and text layer), in texels.
inline constexpr std::uint64_t kTextTexelLimit = 8388608;

// Bytes of the command's variable-size data, as flow control counts them; referenced decoded
// images are not included.
[[nodiscard]] std::uint64_t payloadBytes(const Op& op);

// Throw std::runtime_error with a fixed text on the first broken rule.
void validateFillPath(const FillPath& op);
void validateStrokePath(const StrokePath& op);
void validateImagePaint(std::span<const double> paint);
void validateText(const Text& op);
// The pattern block and the filter steps (also called by the validators above).
void validatePattern(const PatternPaint& pattern);
void validateFilter(std::span<const double> filter);

} // namespace tovarin::canvas_cmd
