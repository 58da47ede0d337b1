// CSS Color: parsing colour values and their computed serialisation.
#pragma once

#include <optional>
#include <string>

#include "CSS/Syntax/Token.h"

namespace ui_web::css {

struct Rgba {
    double r = 0, g = 0, b = 0; // 0..255
    double a = 1;               // 0..1
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct ParsedColor {
    bool currentColor = false;
    Rgba rgba;        // in sRGB, for painting and interpolation
    std::string text; // the computed text of colours that do not serialise as rgb()/rgba()
};

// What currentcolor means inside color-mix() and relative colours (black when absent).
struct CurrentColor {
    Rgba rgba;
    std::string_view text;
    bool dark = false; // the element's used colour scheme is dark (light-dark() takes its second colour)
};

std::optional<ParsedColor> parseColor(const ComponentValue& value, const CurrentColor* current = nullptr);
std::optional<ParsedColor> parseColor(const ComponentValues& values,
                                      const CurrentColor* current = nullptr); // exactly one colour
// The computed text of a parsed colour: currentcolor resolves to the current colour.
std::string computedColorText(const ParsedColor& color, const CurrentColor& current);
// "rgb(r, g, b)" or "rgba(r, g, b, a)", as getComputedStyle gives it.
std::string serializeColor(const Rgba& c);
std::optional<Rgba> parseSerializedColor(std::string_view text);
// Between two computed colours of which one is not a legacy sRGB colour: the Oklab mix at progress.
std::optional<std::string> interpolateModernColors(std::string_view from, std::string_view to,
                                                   double progress);

} // namespace ui_web::css
