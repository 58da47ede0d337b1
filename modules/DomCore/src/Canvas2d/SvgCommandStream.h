#pragma once

// SVG command streams: the flat arrays of doubles in which the DOM script hands a drawn SVG scene to
// native code. The reader walks a stream record by record, checks every record before it is acted
// on and keeps the state the checks depend on (the current transform, the pending dash and the
// number of open opacity layers). Every refusal is a std::runtime_error with a fixed text.

#include "Canvas2d/SvgTextRaster.h"
#include "tovarin/dom_core/PathRaster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovarin::dom_core::detail {

enum class SvgOpcode : std::uint8_t {
    Transform = 1,
    Begin = 2,
    Move = 3,
    Line = 4,
    Cubic = 5,
    Quad = 6,
    ArcEndpoint = 7,
    ArcCenter = 8,
    Close = 9,
    Fill = 10,
    Stroke = 11,
    FillGradient = 12,
    StrokeGradient = 13,
    PushLayer = 14,
    PopLayer = 15,
    Dash = 16,
    Text = 17,
    PopBlurredLayer = 18, // a layer blurred (Gaussian, its deviation in raster pixels), then composited
    Image = 19,           // a decoded image of the stream's owner: its index, place, clip and opacity
};

// Fixed operands of records 1 to 19 (record 17 is sized by its own header, 0 here).
inline constexpr std::array<std::size_t, 19> kSvgRecordOperands{6, 0, 2, 2, 6, 4, 7, 6, 0, 5,
                                                                8, 2, 5, 0, 1, 2, 0, 2, 10};
inline constexpr std::size_t kSvgGradientBlockValues = 15;
inline constexpr std::size_t kSvgGradientStopValues = 5;
inline constexpr std::size_t kSvgMaxGradientStops = 256;

// One checked record. Only the members of its opcode are meaningful.
struct SvgCommandRecord {
    SvgOpcode opcode = SvgOpcode::Begin;
    std::array<double, 10> operands{}; // records 3 to 8 and 19, as written
    PathTransform transform;          // record 1
    PathFillRule rule = PathFillRule::NonZero;
    PathRasterColor color;                // records 10, 11
    std::optional<PathGradient> gradient; // records 12, 13, already mapped to raster pixels
    std::optional<PathStrokeStyle> stroke; // records 11, 13, with the pending dash taken
    double alpha = 1.0;                    // records 15, 18
    double deviation = 0.0;                // record 18 (raster pixels)
    std::optional<SvgTextGeometry> text;   // record 17
};

// A colour channel on 0..1 as a byte, rounded half away from zero; "SVG command stream colour
// channel is not finite" when it is not finite.
[[nodiscard]] std::uint8_t svgColorByte(double channel);

class SvgCommandReader {
public:
    explicit SvgCommandReader(std::span<const double> commands) : commands_(commands) {}

    [[nodiscard]] bool atEnd() const { return position_ >= commands_.size(); }
    [[nodiscard]] std::size_t position() const { return position_; }
    // Reads the record at the read position, checks it and moves past it.
    SvgCommandRecord next();
    // The end-of-stream checks: no dash left pending, no layer left open.
    void finish() const;

    [[nodiscard]] const PathTransform& transform() const { return transform_; }
    [[nodiscard]] std::size_t openLayers() const { return openLayers_; }

private:
    void require(std::size_t values) const;
    PathGradient readGradientBlock();
    PathStrokeStyle takeStrokeStyle(double width, PathLineCap cap, PathLineJoin join, double miterLimit);

    std::span<const double> commands_;
    std::size_t position_ = 0;
    PathTransform transform_;
    bool dashPending_ = false;
    std::vector<double> dash_;
    double dashOffset_ = 0.0;
    std::size_t openLayers_ = 0;
};

} // namespace tovarin::dom_core::detail
