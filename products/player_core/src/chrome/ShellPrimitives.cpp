/*
 * Builds display items for solid boxes, one-pixel borders and text, and appends them to a shell
 * fragment in call order. Solids and borders start from boxItem(), as does textItem(), through
 * which both text entry points pass. The menu_draw functions are thinner entry points that fix
 * some of the style for their callers.
 */
#include "tovarin/player_core/ShellPrimitives.h"

#include <utility>

namespace tovarin::player_core {
namespace {

dom_core::DisplayItem boxItem(dom_core::DisplayItemKind kind, dom_core::CssRect rect, dom_core::CssColor colour,
                              double radius) {
    dom_core::DisplayItem item;
    item.kind = kind;
    item.bounds = rect;
    // The item is clipped to its own bounds, so text longer than its rectangle is cut off there,
    // not spilled over its neighbours.
    item.clip = rect;
    item.radii.horizontal = {radius, radius, radius, radius};
    item.primaryColor = colour;
    return item;
}

void textItem(game_host::ShellFragment& fragment, dom_core::CssRect rect, std::string text, dom_core::CssColor colour,
              double fontSize, double lineHeight, double fontWeight, TextAlign align) {
    dom_core::DisplayItem item = boxItem(dom_core::DisplayItemKind::Text, rect, colour, 0.0);
    item.textStyle.fontSize = fontSize;
    item.textStyle.lineHeight = lineHeight;
    item.textStyle.fontWeight = fontWeight;
    item.textStyle.align = align;
    item.text = std::move(text);
    fragment.append(std::move(item));
}

} // namespace

void pushSolid(game_host::ShellFragment& fragment, dom_core::CssRect rect, dom_core::CssColor colour, double radius) {
    fragment.append(boxItem(dom_core::DisplayItemKind::Solid, rect, colour, radius));
}

void pushBorder(game_host::ShellFragment& fragment, dom_core::CssRect rect, dom_core::CssColor colour, double radius) {
    dom_core::DisplayItem item = boxItem(dom_core::DisplayItemKind::Border, rect, colour, radius);
    item.borderWidths = {1.0, 1.0, 1.0, 1.0};
    fragment.append(std::move(item));
}

void pushText(game_host::ShellFragment& fragment, dom_core::CssRect rect, std::string_view text,
              dom_core::CssColor colour, double fontSize, double lineHeight, double fontWeight, TextAlign align) {
    // The view is copied into an owned string, so the caller's buffer need not outlive this call.
    textItem(fragment, rect, std::string(text), colour, fontSize, lineHeight, fontWeight, align);
}

namespace menu_draw {

void solid(game_host::ShellFragment& fragment, dom_core::CssRect rect, dom_core::CssColor colour, double radius) {
    pushSolid(fragment, rect, colour, radius);
}

void text(game_host::ShellFragment& fragment, dom_core::CssRect rect, std::string text, dom_core::CssColor colour,
          double fontSize) {
    // Line height follows the font size: a size of 20 gives lines of 28. Weight 600 and alignment
    // 0 are fixed here; use pushText() to choose them.
    textItem(fragment, rect, std::move(text), colour, fontSize, 1.4 * fontSize, 600.0, 0);
}

} // namespace menu_draw

} // namespace tovarin::player_core
