/*
 * Turns a flat run of doubles into one checked record per next() call and throws at the first
 * value it refuses. A record starts with an opcode number, and a table of operand counts says how
 * far to move; text, gradient stops and dash lengths are sized by values in the stream itself.
 * Some state carries over between records: the current transform is folded into gradients, a dash
 * waits for the next stroke to take it, and layer pops must match pushes. The caller has to test
 * atEnd() before each next() and call finish() after the last one, which catches a dash or layer
 * left over.
 */
#include "Canvas2d/SvgCommandStream.h"

#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core::detail {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Infinity equals its own truncation, so only the finite test keeps it out. Opcodes and counts
// pass through here before they are cast to integers.
bool isIntegral(double v) { return std::isfinite(v) && std::trunc(v) == v; }

PathRasterColor readColor(const double* c) {
    return {svgColorByte(c[0]), svgColorByte(c[1]), svgColorByte(c[2]), svgColorByte(c[3])};
}

} // namespace

std::uint8_t svgColorByte(double channel) {
    if (!std::isfinite(channel))
        fail("SVG command stream colour channel is not finite");
    // Channels outside 0..1 are clamped, not refused: 1.2 gives 255 and -0.1 gives 0. Halfway, 0.5
    // * 255 = 127.5 rounds to 128.
    const double clamped = std::fmin(std::fmax(channel, 0.0), 1.0);
    return static_cast<std::uint8_t>(std::llround(clamped * 255.0));
}

void SvgCommandReader::require(std::size_t values) const {
    // Compares with what is left instead of adding to the position, so a large count cannot wrap
    // the sum.
    if (commands_.size() - position_ < values)
        fail("SVG command stream is truncated");
}

// Expects the read position to be past the record's fixed operands already, and leaves it after
// the last stop.
PathGradient SvgCommandReader::readGradientBlock() {
    require(kSvgGradientBlockValues);
    const double* v = commands_.data() + position_;
    for (std::size_t i = 0; i < kSvgGradientBlockValues; ++i)
        if (!std::isfinite(v[i]))
            fail("SVG gradient block is not finite");
    if ((v[0] != 0.0 && v[0] != 1.0) || (v[1] != 0.0 && v[1] != 1.0 && v[1] != 2.0))
        fail("SVG gradient kind or spread is invalid");
    PathGradient gradient;
    gradient.kind = v[0] == 1.0 ? PathGradientKind::Radial : PathGradientKind::Linear;
    // The check above leaves 0, 1 or 2, so this cast relies on PathGradientSpread numbering its
    // values in the stream's order.
    gradient.spread = static_cast<PathGradientSpread>(static_cast<int>(v[1]));
    gradient.x0 = v[2];
    gradient.y0 = v[3];
    gradient.r0 = v[4];
    gradient.x1 = v[5];
    gradient.y1 = v[6];
    gradient.r1 = v[7];
    // The gradient's own matrix is combined with the transform in force now; a Transform record
    // read later does not change this gradient.
    gradient.transform = composePathTransforms(transform_, PathTransform{v[8], v[9], v[10], v[11], v[12], v[13]});
    gradient.opacity = 1.0;
    // The count is bounded before it is multiplied: at most 256 stops of 5 values, 1,280 doubles.
    const double count = v[14];
    if (!isIntegral(count) || count < 0.0 || count > double(kSvgMaxGradientStops))
        fail("SVG gradient stop count is invalid");
    position_ += kSvgGradientBlockValues;
    const auto stops = static_cast<std::size_t>(count);
    require(stops * kSvgGradientStopValues);
    const double* s = commands_.data() + position_;
    position_ += stops * kSvgGradientStopValues;
    gradient.stops.reserve(stops);
    double previous = 0.0;
    for (std::size_t i = 0; i < stops; ++i, s += kSvgGradientStopValues) {
        const double offset = s[0];
        // Equal offsets pass, which allows a hard colour change: 0, 0.5, 0.5, 1 is accepted, 0.6
        // followed by 0.5 is not.
        if (!std::isfinite(offset) || offset < 0.0 || offset > 1.0 || offset < previous)
            fail("SVG gradient stops are unordered");
        previous = offset;
        gradient.stops.push_back({offset, readColor(s + 1)});
    }
    return gradient;
}

// Hands the pending dash to one stroke and forgets it, so the next stroke is solid unless another
// Dash record comes first.
PathStrokeStyle SvgCommandReader::takeStrokeStyle(double width, PathLineCap cap, PathLineJoin join,
                                                  double miterLimit) {
    PathStrokeStyle style;
    style.lineWidth = width;
    style.lineCap = cap;
    style.lineJoin = join;
    style.miterLimit = miterLimit;
    style.dashPattern = std::move(dash_);
    style.dashOffset = dashOffset_;
    // A moved-from vector has no specified content, so it is emptied explicitly.
    dash_.clear();
    dashOffset_ = 0.0;
    dashPending_ = false;
    return style;
}

SvgCommandRecord SvgCommandReader::next() {
    const double code = commands_[position_];
    if (!isIntegral(code) || code < 1.0 || code > 19.0)
        fail("SVG command stream opcode is unknown");
    ++position_;
    SvgCommandRecord record;
    record.opcode = static_cast<SvgOpcode>(static_cast<int>(code));
    if (record.opcode == SvgOpcode::Text) {
        record.text = decodeSvgText(commands_, position_);
        return record;
    }
    // Opcodes count from 1 and the table from 0: Stroke is 11, entry 10, 8 operands.
    const std::size_t fixed = kSvgRecordOperands[static_cast<std::size_t>(code) - 1];
    require(fixed);
    const double* v = commands_.data() + position_;
    // The position moves on before the switch, so gradient and dash blocks are read from position_
    // while v still points at the fixed operands.
    position_ += fixed;

    switch (record.opcode) {
    case SvgOpcode::Transform:
        for (std::size_t i = 0; i < 6; ++i)
            if (!std::isfinite(v[i]))
                fail("SVG command stream value is not finite");
        transform_ = PathTransform{v[0], v[1], v[2], v[3], v[4], v[5]};
        record.transform = transform_;
        break;
    case SvgOpcode::Begin:
    case SvgOpcode::Close:
    case SvgOpcode::PushLayer:
        if (record.opcode == SvgOpcode::PushLayer)
            ++openLayers_;
        break;
    case SvgOpcode::Move:
    case SvgOpcode::Line:
    case SvgOpcode::Cubic:
    case SvgOpcode::Quad:
    case SvgOpcode::ArcEndpoint:
    case SvgOpcode::ArcCenter:
        for (std::size_t i = 0; i < fixed; ++i)
            record.operands[i] = v[i];
        break;
    case SvgOpcode::Fill:
        // Plain fills and strokes fall back to a default on an unlisted rule, cap or join number;
        // the gradient versions refuse it.
        record.rule = v[0] == 1.0 ? PathFillRule::EvenOdd : PathFillRule::NonZero;
        record.color = readColor(v + 1);
        break;
    case SvgOpcode::Stroke: {
        const PathLineCap cap = v[1] == 1.0 ? PathLineCap::Round : v[1] == 2.0 ? PathLineCap::Square : PathLineCap::Butt;
        const PathLineJoin join = v[2] == 1.0 ? PathLineJoin::Round : PathLineJoin::Miter;
        record.color = readColor(v + 4);
        record.stroke = takeStrokeStyle(v[0], cap, join, v[3]);
        break;
    }
    case SvgOpcode::FillGradient: {
        const double opacity = v[1];
        if ((v[0] != 0.0 && v[0] != 1.0) || !std::isfinite(opacity) || opacity < 0.0 || opacity > 1.0)
            fail("SVG gradient fill arguments are invalid");
        record.rule = v[0] == 1.0 ? PathFillRule::EvenOdd : PathFillRule::NonZero;
        record.gradient = readGradientBlock();
        record.gradient->opacity = opacity;
        break;
    }
    case SvgOpcode::StrokeGradient: {
        record.gradient = readGradientBlock();
        const double width = v[0], cap = v[1], join = v[2], limit = v[3], opacity = v[4];
        for (std::size_t i = 0; i < 5; ++i)
            if (!std::isfinite(v[i]))
                fail("SVG gradient stroke arguments are invalid");
        if (width < 0.0 || limit < 0.0 || (cap != 0.0 && cap != 1.0 && cap != 2.0) || (join != 0.0 && join != 1.0) ||
            opacity < 0.0 || opacity > 1.0)
            fail("SVG gradient stroke arguments are invalid");
        record.gradient->opacity = opacity;
        record.stroke = takeStrokeStyle(width, static_cast<PathLineCap>(static_cast<int>(cap)),
                                        join == 1.0 ? PathLineJoin::Round : PathLineJoin::Miter, limit);
        break;
    }
    case SvgOpcode::PopLayer:
        // A pop without a push is refused before the decrement, since the unsigned counter would
        // wrap below zero.
        if (openLayers_ == 0 || !std::isfinite(v[0]) || v[0] < 0.0 || v[0] > 1.0)
            fail("SVG opacity layer is malformed");
        --openLayers_;
        record.alpha = v[0];
        break;
    case SvgOpcode::PopBlurredLayer:
        if (openLayers_ == 0 || !std::isfinite(v[0]) || v[0] < 0.0 || v[0] > 1.0 || !std::isfinite(v[1]) ||
            v[1] < 0.0)
            fail("SVG blurred layer is malformed");
        --openLayers_;
        record.alpha = v[0];
        record.deviation = v[1];
        break;
    case SvgOpcode::Image: {
        // index, destination x, y, width, height, clip x, y, width, height, opacity
        for (std::size_t i = 0; i < fixed; ++i)
            if (!std::isfinite(v[i]))
                fail("SVG image record is malformed");
        if (!isIntegral(v[0]) || v[0] < 0.0 || v[3] < 0.0 || v[4] < 0.0 || v[7] < 0.0 || v[8] < 0.0 ||
            v[9] < 0.0 || v[9] > 1.0)
            fail("SVG image record is malformed");
        for (std::size_t i = 0; i < fixed; ++i)
            record.operands[i] = v[i];
        break;
    }
    case SvgOpcode::Dash: {
        const double count = v[0], offset = v[1];
        const std::size_t left = commands_.size() - position_;
        // A second dash before a stroke has taken the first is refused, and so is a count larger
        // than the values left.
        if (dashPending_ || !isIntegral(count) || count < 1.0 || count > double(left) || !std::isfinite(offset))
            fail("SVG dash block is malformed");
        const auto n = static_cast<std::size_t>(count);
        const double* lengths = commands_.data() + position_;
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(lengths[i]) || lengths[i] < 0.0)
                fail("SVG dash block is malformed");
        position_ += n;
        dash_.assign(lengths, lengths + n);
        dashOffset_ = offset;
        dashPending_ = true;
        break;
    }
    // Text has returned before the switch; the case is here so that the switch names every opcode.
    case SvgOpcode::Text:
        break;
    }
    return record;
}

void SvgCommandReader::finish() const {
    if (dashPending_)
        fail("SVG dash block is malformed");
    if (openLayers_ != 0)
        fail("SVG opacity layer is unclosed");
}

} // namespace tovarin::dom_core::detail
