// CSS Color: parsing colour values and their computed serialisation.
#pragma once

#include <optional>
#include <string>

#include "CSS/Syntax/Token.h"

namespace ui_web::css {

struct Rgba {
  double r = 0, g = 0, b = 0;  // 0..255
  double a = 1;                // 0..1
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct ParsedColor {
  bool currentColor = false;
  Rgba rgba;
};

std::optional<ParsedColor> parseColor(const ComponentValue& value);
std::optional<ParsedColor> parseColor(const ComponentValues& values);  // exactly one colour
// "rgb(r, g, b)" or "rgba(r, g, b, a)", as getComputedStyle gives it.
std::string serializeColor(const Rgba& c);
std::optional<Rgba> parseSerializedColor(std::string_view text);

}  // namespace ui_web::css
