#pragma once

// The decoded display list of a document: the items the compositor draws, in paint order, with
// the size of the document's viewport. Plain values.
//
// FIXME: Only the items the host draws itself exist (solid, border, text); the decoder of the
// DOM's display-list records arrives with the display list.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::dom_core {

struct CssRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const CssRect&, const CssRect&) = default;
};

struct CssColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 0.0;

    friend bool operator==(const CssColor&, const CssColor&) = default;
};

struct TextRunStyle {
    double fontSize = 16.0;
    double opticalSize = 0.0;
    double fontWeight = 400.0;
    double lineHeight = 19.2;
    double letterSpacing = 0.0;
    double fontStretch = 100.0;
    std::int32_t fontStyle = 0;
    double obliqueAngle = 0.0;
    std::uint8_t textAlign = 0; // 0 left or start, 1 center, 2 right or end
    std::string fontFamily = "'DejaVu Sans Mono', monospace";
    bool synthetic = false;

    friend bool operator==(const TextRunStyle&, const TextRunStyle&) = default;
};

enum class DisplayItemKind : std::uint8_t {
    Solid = 1,
    Border = 2,
    Text = 6,
};

struct DisplayItem {
    DisplayItemKind kind = DisplayItemKind::Solid;
    CssRect bounds;
    CssRect clip;
    std::array<double, 4> radii{};
    std::array<double, 4> verticalRadii{-1.0, -1.0, -1.0, -1.0}; // -1: as `radii`
    CssColor primaryColor;
    std::array<double, 4> borderWidths{};
    double opacity = 1.0;
    TextRunStyle textStyle;
    std::string text;
    std::uint32_t clipNode = 0;
    std::uint32_t transformNode = 0;
    std::uint32_t effectNode = 0;

    friend bool operator==(const DisplayItem&, const DisplayItem&) = default;
};

struct DisplayList {
    std::uint64_t revision = 0;
    double width = 0.0;
    double height = 0.0;
    std::vector<DisplayItem> items;
};

} // namespace tovarin::dom_core
