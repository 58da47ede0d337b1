#pragma once

// The only way the in-session chrome draws: each call appends one display item to the frame's
// shell fragment, or sets its overflow flag when the fragment is full. Nothing is measured,
// rounded or clamped; every item is clipped to its own rectangle.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/game_host/ShellFragment.h"

#include <string>
#include <string_view>

namespace tovarin::player_core {

// 0 left, 1 centre, 2 right.
using TextAlign = std::uint8_t;

void pushSolid(game_host::ShellFragment& fragment, dom_core::CssRect rect, dom_core::CssColor colour, double radius);
// A one-pixel outline of the same rounded rectangle.
void pushBorder(game_host::ShellFragment& fragment, dom_core::CssRect rect, dom_core::CssColor colour, double radius);
void pushText(game_host::ShellFragment& fragment, dom_core::CssRect rect, std::string_view text,
              dom_core::CssColor colour, double fontSize, double lineHeight, double fontWeight, TextAlign align);

namespace menu_draw {
void solid(game_host::ShellFragment& fragment, dom_core::CssRect rect, dom_core::CssColor colour, double radius);
// Semibold, line height 1.4 times the size, left-aligned.
void text(game_host::ShellFragment& fragment, dom_core::CssRect rect, std::string text, dom_core::CssColor colour,
          double fontSize);
} // namespace menu_draw

// A colour written as 8-bit channels and an alpha.
[[nodiscard]] constexpr dom_core::CssColor rgba(int red, int green, int blue, double alpha) {
    return dom_core::CssColor{red / 255.0, green / 255.0, blue / 255.0, alpha};
}

// The colours the session's menus and controls share.
namespace chrome_palette {
inline constexpr dom_core::CssColor Control = rgba(34, 30, 26, 1);
inline constexpr dom_core::CssColor Ink = rgba(241, 238, 233, 1);
inline constexpr dom_core::CssColor Accent = rgba(249, 124, 61, 1);
inline constexpr dom_core::CssColor Scrim = rgba(2, 2, 2, 0.72);
} // namespace chrome_palette

// Whether (x, y) falls in `r`, its right and bottom edges outside.
[[nodiscard]] constexpr bool inside(const dom_core::CssRect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

} // namespace tovarin::player_core
