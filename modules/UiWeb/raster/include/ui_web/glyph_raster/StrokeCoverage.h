#pragma once
// Coverage of canvas strokeText pieces (see StrokeCoverage.cpp).

#include <array>
#include <cstdint>
#include <span>

namespace ui_web::glyph_raster {

// The contrast table of a text colour 0xRRGGBBAA (alpha ignored).
std::array<std::uint8_t, 256> strokeContrastTable(std::uint32_t textColour);
// The table at mid luminance, where the contrast curve is the identity: a gradient's or pattern's.
std::array<std::uint8_t, 256> neutralStrokeContrastTable();

// pixmap: RGBA rows of 4w + 8 pixels (alpha is the stroke's coverage), h rows; output: w × h bytes.
void canvasStrokeCoverage(std::span<const std::uint8_t> pixmap, std::uint32_t w, std::uint32_t h,
                          std::uint32_t textColour, std::span<std::uint8_t> output);
void canvasStrokeCoverage(std::span<const std::uint8_t> pixmap, std::uint32_t w, std::uint32_t h,
                          const std::array<std::uint8_t, 256>& table, std::span<std::uint8_t> output);

} // namespace ui_web::glyph_raster
