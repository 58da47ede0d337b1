/*
 * Builds the ops, paints, paths, images and text runs that the tests hand to the encoder, the
 * trace writer and the back ends. The small builders return flat vectors of doubles in which
 * position carries the meaning, and everyKind combines them into a fixed list of 19 ops. Nothing
 * here keeps state or uses randomness, so equal arguments give equal data and tests can compare
 * bytes. Vector lengths and positions have to stay as they are when a value is changed.
 */
#pragma once

// Well-formed ops of every kind and small scene helpers shared by the command model tests.

#include "tovarin/canvas_cmd/Op.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace tovarin::canvas_cmd::samples {

// The text of what the call throws, or "" when it returns.
inline std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        // Only exceptions derived from std::exception become text; anything else passes through to
        // the caller.
        return error.what();
    }
    return "";
}

inline std::shared_ptr<const DecodedImage> pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
    auto image = std::make_shared<DecodedImage>();
    image->width = w;
    image->height = h;
    image->pixels.resize(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < image->pixels.size(); ++i) {
        // Bytes depend on position and seed and wrap at 256: with seed 0, byte 7 is 7 * 37 + 1 * 5
        // = 264, stored as 8.
        image->pixels[i] = static_cast<std::byte>((i * 37 + seed * 11 + (i / 4) * 5) & 0xff);
    }
    // The step of 8 bytes makes every second pixel opaque, starting with the first. The others
    // keep the alpha from the formula, so the images mix opaque and translucent pixels.
    for (std::size_t i = 3; i < image->pixels.size(); i += 8) {
        image->pixels[i] = static_cast<std::byte>(255);
    }
    image->revision = 3;
    return image;
}

// Solid fill paint, 8 values (shadow offsets present).
inline std::vector<double> fillPaint(double colour, double alpha = 1.0, double composite = 0) {
    return {0, colour, alpha, composite, 0, 0, 0, 0};
}

// Stroke paint, 17 values, identity transform.
inline std::vector<double> strokePaint(double colour, double width, double alpha = 1.0) {
    // Counting from 0, the width is value 5 and the identity transform fills values 9 to 14.
    return {colour, alpha, 0, 0, 0, width, 0, 0, 10, 1, 0, 0, 1, 0, 0, 0, 0};
}

// A 20-value image paint drawing at (x, y) with size (w, h).
inline std::vector<double> imagePaint(double x, double y, double w, double h, double alpha = 1.0) {
    return {x, y, w, h, 1, alpha, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
}

// Four corners, each led by a 1 or a 2, and a final 3 without coordinates make 13 values.
// rectPath(2, 2, 10, 9) goes through (2, 2), (12, 2), (12, 11) and (2, 11).
inline std::vector<double> rectPath(double x, double y, double w, double h) {
    return {1, x, y, 2, x + w, y, 2, x + w, y + h, 2, x, y + h, 3};
}

// One clip region over the rectangle (nonzero).
inline std::vector<double> rectClip(double x, double y, double w, double h) {
    std::vector<double> clip = rectPath(x, y, w, h);
    clip.push_back(5);
    clip.push_back(0);
    return clip;
}

inline Op op(std::uint64_t canvas, OpKind kind) { return Op{canvas, std::move(kind)}; }

// A text run of w x h coverage with a ramp.
inline Text textRun(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
    Text text;
    text.run.width = w;
    text.run.height = h;
    text.run.coverage.resize(std::size_t(w) * h);
    for (std::size_t i = 0; i < text.run.coverage.size(); ++i) {
        // The ramp wraps at 256: entry 8 is 232, entry 9 is 261 and is stored as 5.
        text.run.coverage[i] = std::uint8_t((i * 29) & 0xff);
    }
    text.run.originX = 0.5;
    text.run.metrics.width = double(w);
    text.result.run.width = w;
    text.result.run.height = h;
    text.result.originX = x;
    text.result.originY = y;
    text.result.available = true;
    text.paint = {16, 400, 0, double(x), double(y), 0, 0, double(0xff2040c0u), 1, 0, 0, 0, 100, 0, 16, 0, 0, 0, 2};
    return text;
}

// One op of every kind, each well-formed (canvas 7, source canvas 8).
inline std::vector<Op> everyKind() {
    // The first 14 ops are each of a different kind; the last five repeat kinds with a pattern, a
    // filter or both.
    std::vector<Op> ops;
    ops.push_back(op(7, Acquire{64, 48}));
    ops.push_back(op(7, Resize{32, 30}));
    ops.push_back(op(7, FillRect{1.5, 2, 10, 12.25, 0xff336699u}));
    ops.push_back(op(7, ClearRect{3, 3, 4, 5}));
    ops.push_back(op(7, ClearBounds{1, 2, 9, 10}));
    ops.push_back(op(7, StrokeRect{2, 3, 20, 10, 3, 0x80ff0000u}));
    ops.push_back(op(7, DrawCanvas{8, 4, 5, 4096}));
    ops.push_back(op(7, DrawImage{ImageRef{42, 5, pattern(3, 2)}, 1, 2}));
    Put put;
    put.width = 2;
    put.height = 3;
    // 2 x 3 pixels of four bytes take 24 bytes, so the size and this count change together.
    put.rgba.assign(24, 0x7f);
    put.x = 4;
    put.y = 1;
    ops.push_back(op(7, put));
    ops.push_back(op(7, FillPath{rectPath(2, 2, 10, 9), {}, fillPaint(double(0xff00ff00u))}));
    ops.push_back(op(7, StrokePath{rectPath(4, 4, 8, 8), {}, strokePaint(double(0xff0000ffu), 2), {3, 1}, 0.5}));
    ops.push_back(op(7, DrawCanvasScaled{8, {}, imagePaint(1, 1, 20, 10), 1024}));
    ops.push_back(op(7, DrawImageScaled{ImageRef{43, 1, pattern(4, 4, 2)}, rectClip(0, 0, 16, 16), imagePaint(0, 0, 12, 12)}));
    Text text = textRun(6, 4, 3, 5);
    // A triangle (0, 0), (30, 0), (30, 30) in rectPath's layout, ended by the same 5 and 0 that
    // rectClip appends.
    text.clip = {1, 0, 0, 2, 30, 0, 2, 30, 30, 3, 5, 0};
    ops.push_back(op(7, text));
    // Pattern paints from an image and from a canvas, and filters.
    FillPath tiled{rectPath(0, 0, 30, 20), {}, fillPaint(0)};
    tiled.pattern = PatternPaint{0, ImageRef{44, 2, pattern(4, 4, 3)}, {1, 0, 1, 2, 2, 0, 0, 2, 1, 1}};
    tiled.filter = {0, 2, 0, 0, 0, 9, 4, 3, 0, double(0xffff0000u)};
    ops.push_back(op(7, tiled));
    StrokePath outlined{rectPath(4, 4, 8, 8), {}, strokePaint(0, 3), {}, 0};
    // The source is canvas 8 here, so the ImageRef stays empty; the pattern above names an image
    // and gives canvas 0.
    outlined.pattern = PatternPaint{8, ImageRef{}, {1, 1, 0, 0, 1, 0, 0, 1, 0, 0}};
    ops.push_back(op(7, outlined));
    DrawImageScaled inverted{ImageRef{43, 1, pattern(4, 4, 2)}, {}, imagePaint(0, 0, 12, 12)};
    inverted.filter = {5, 1, 0, 0, 0};
    ops.push_back(op(7, inverted));
    DrawCanvasScaled greyed{8, {}, imagePaint(1, 1, 20, 10), 1024};
    greyed.filter = {3, 1, 0, 0, 0, 4, -90, 0, 0, 0};
    ops.push_back(op(7, greyed));
    Text patternedText = textRun(6, 4, 3, 5);
    patternedText.pattern = PatternPaint{8, ImageRef{}, {0, 1, 1, 1, 1, 0, 0, 1, 3, 0}};
    patternedText.filter = {1, 0.5, 0, 0, 0};
    ops.push_back(op(7, patternedText));
    return ops;
}

} // namespace tovarin::canvas_cmd::samples
