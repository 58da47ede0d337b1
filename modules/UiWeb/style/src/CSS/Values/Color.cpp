#include "CSS/Values/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "CSS/Syntax/Parser.h"
#include "CSS/Values/ComputedValues.h"

namespace ui_web::css {

namespace {

const std::unordered_map<std::string, uint32_t>& namedColors() {
  static const std::unordered_map<std::string, uint32_t> kColors = {
      {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
      {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
      {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
      {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
      {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
      {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
      {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
      {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
      {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
      {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3},
      {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
      {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0}, {"forestgreen", 0x228b22},
      {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700},
      {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xadff2f},
      {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c},
      {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa},
      {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
      {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3},
      {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a},
      {"lightseagreen", 0x20b2aa}, {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
      {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
      {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
      {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
      {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
      {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1},
      {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6},
      {"olive", 0x808000}, {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500},
      {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee},
      {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f},
      {"pink", 0xffc0cb}, {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080},
      {"rebeccapurple", 0x663399}, {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1},
      {"saddlebrown", 0x8b4513}, {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57},
      {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb},
      {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa},
      {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080},
      {"thistle", 0xd8bfd8}, {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee},
      {"wheat", 0xf5deb3}, {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00},
      {"yellowgreen", 0x9acd32},
      // System colours in the light scheme.
      {"canvas", 0xffffff}, {"canvastext", 0x000000}, {"linktext", 0x0000ee}, {"visitedtext", 0x551a8b},
      {"activetext", 0xff0000}, {"buttonface", 0xefefef}, {"buttontext", 0x000000}, {"buttonborder", 0x767676},
      {"field", 0xffffff}, {"fieldtext", 0x000000}, {"graytext", 0x6d6d6d}, {"highlight", 0xb5d5ff},
      {"highlighttext", 0x000000}, {"mark", 0xffff00}, {"marktext", 0x000000},
  };
  return kColors;
}

Rgba fromHex(uint32_t v, double a = 1) {
  return Rgba{double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255), a};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgba> parseHex(std::string_view h) {
  std::vector<int> d;
  for (char c : h) {
    int v = hexDigit(c);
    if (v < 0) return std::nullopt;
    d.push_back(v);
  }
  switch (d.size()) {
    case 3: return Rgba{double(d[0] * 17), double(d[1] * 17), double(d[2] * 17), 1};
    case 4: return Rgba{double(d[0] * 17), double(d[1] * 17), double(d[2] * 17), d[3] * 17 / 255.0};
    case 6: return Rgba{double(d[0] * 16 + d[1]), double(d[2] * 16 + d[3]), double(d[4] * 16 + d[5]), 1};
    case 8:
      return Rgba{double(d[0] * 16 + d[1]), double(d[2] * 16 + d[3]), double(d[4] * 16 + d[5]), (d[6] * 16 + d[7]) / 255.0};
    default: return std::nullopt;
  }
}

double hueToRgb(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
  return m1;
}

// Function arguments: either comma-separated (legacy) or space-separated with an optional "/ alpha".
struct ColorArgs {
  std::vector<const ComponentValue*> channels;
  const ComponentValue* alpha = nullptr;
  bool legacy = false;
  bool ok = true;
};

ColorArgs splitArgs(const ComponentValues& children) {
  ColorArgs args;
  std::vector<const ComponentValue*> items;
  bool commas = false, slash = false;
  for (const auto& c : children) {
    if (c.isWhitespace()) continue;
    if (c.isToken(TokenType::Comma)) {
      commas = true;
      items.push_back(nullptr);
      continue;
    }
    if (c.kind == ComponentValue::Kind::Token && c.token.isDelim('/')) {
      slash = true;
      items.push_back(reinterpret_cast<const ComponentValue*>(1));
      continue;
    }
    items.push_back(&c);
  }
  if (commas) {
    args.legacy = true;
    if (slash) return args.ok = false, args;
    // a, b, c[, d]
    std::vector<const ComponentValue*> values;
    bool expectValue = true;
    for (auto* i : items) {
      if (i == nullptr) {
        if (expectValue) return args.ok = false, args;
        expectValue = true;
      } else {
        if (!expectValue) return args.ok = false, args;
        values.push_back(i);
        expectValue = false;
      }
    }
    if (expectValue || values.size() < 3 || values.size() > 4) return args.ok = false, args;
    args.channels.assign(values.begin(), values.begin() + 3);
    if (values.size() == 4) args.alpha = values[3];
    return args;
  }
  size_t i = 0;
  for (; i < items.size() && items[i] != reinterpret_cast<const ComponentValue*>(1); ++i) args.channels.push_back(items[i]);
  if (i < items.size()) {
    if (i + 2 != items.size()) return args.ok = false, args;
    args.alpha = items[i + 1];
  }
  if (args.channels.size() != 3) args.ok = false;
  return args;
}

// Channels may be math functions (calc() over numbers, or over percentages).
std::optional<LengthValue> math(const ComponentValue* v) {
  if (!v || v->kind != ComponentValue::Kind::Function) return std::nullopt;
  ComputeContext c;
  return evaluateLength(*v, c, true);
}
std::optional<double> number(const ComponentValue* v) {
  if (v && v->isToken(TokenType::Number)) return v->token.number;
  if (auto m = math(v); m && m->isNumber) return m->px;
  return std::nullopt;
}
std::optional<double> percent(const ComponentValue* v) {
  if (v && v->isToken(TokenType::Percentage)) return v->token.number;
  if (auto m = math(v); m && !m->isNumber && m->hasPercent && !m->hasLength) return m->percent;
  return std::nullopt;
}
bool isNone(const ComponentValue* v) { return v && v->isToken(TokenType::Ident) && v->token.isIdent("none"); }

std::optional<double> alphaValue(const ComponentValue* v) {
  if (!v) return 1.0;
  if (isNone(v)) return 0.0;
  if (auto n = number(v)) return std::clamp(*n, 0.0, 1.0);
  if (auto p = percent(v)) return std::clamp(*p / 100, 0.0, 1.0);
  return std::nullopt;
}

std::optional<double> hueValue(const ComponentValue* v) {
  if (isNone(v)) return 0.0;
  if (auto n = number(v)) return *n;
  if (v && v->isToken(TokenType::Dimension)) {
    std::string unit = asciiLowercase(v->token.value);
    double x = v->token.number;
    if (unit == "deg") return x;
    if (unit == "rad") return x * 180 / M_PI;
    if (unit == "grad") return x * 0.9;
    if (unit == "turn") return x * 360;
  }
  return std::nullopt;
}

std::optional<Rgba> parseRgb(const ComponentValues& children) {
  ColorArgs args = splitArgs(children);
  if (!args.ok) return std::nullopt;
  double ch[3];
  bool pct = false, num = false;
  for (int i = 0; i < 3; ++i) {
    const ComponentValue* v = args.channels[static_cast<size_t>(i)];
    if (auto n = number(v)) ch[i] = *n, num = true;
    else if (auto p = percent(v)) ch[i] = *p * 2.55, pct = true;
    else if (!args.legacy && isNone(v)) ch[i] = 0;
    else return std::nullopt;
  }
  if (args.legacy && pct && num) return std::nullopt;
  auto a = alphaValue(args.alpha);
  if (!a) return std::nullopt;
  return Rgba{std::clamp(ch[0], 0.0, 255.0), std::clamp(ch[1], 0.0, 255.0), std::clamp(ch[2], 0.0, 255.0), *a};
}

std::optional<Rgba> parseHsl(const ComponentValues& children, bool hwb) {
  ColorArgs args = splitArgs(children);
  if (!args.ok || (hwb && args.legacy)) return std::nullopt;
  auto h = hueValue(args.channels[0]);
  if (!h) return std::nullopt;
  double sv[2];
  for (int i = 0; i < 2; ++i) {
    const ComponentValue* v = args.channels[static_cast<size_t>(i + 1)];
    if (auto p = percent(v)) sv[i] = *p;
    else if (!args.legacy && number(v)) sv[i] = *number(v);
    else if (!args.legacy && isNone(v)) sv[i] = 0;
    else return std::nullopt;
  }
  auto a = alphaValue(args.alpha);
  if (!a) return std::nullopt;
  double hue = std::fmod(*h, 360.0);
  if (hue < 0) hue += 360;
  if (hwb) {
    double w = std::clamp(sv[0] / 100, 0.0, 1.0), b = std::clamp(sv[1] / 100, 0.0, 1.0);
    if (w + b >= 1) {
      double gray = w / (w + b) * 255;
      return Rgba{gray, gray, gray, *a};
    }
    double rgb[3];
    double hh = hue / 360;
    double m2 = 1, m1 = 0;
    (void)m2;
    (void)m1;
    rgb[0] = hueToRgb(0, 1, hh + 1.0 / 3);
    rgb[1] = hueToRgb(0, 1, hh);
    rgb[2] = hueToRgb(0, 1, hh - 1.0 / 3);
    Rgba out;
    out.r = (rgb[0] * (1 - w - b) + w) * 255;
    out.g = (rgb[1] * (1 - w - b) + w) * 255;
    out.b = (rgb[2] * (1 - w - b) + w) * 255;
    out.a = *a;
    return out;
  }
  double s = std::clamp(sv[0] / 100, 0.0, 1.0), l = std::clamp(sv[1] / 100, 0.0, 1.0);
  double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  double m1 = l * 2 - m2;
  double hh = hue / 360;
  return Rgba{hueToRgb(m1, m2, hh + 1.0 / 3) * 255, hueToRgb(m1, m2, hh) * 255, hueToRgb(m1, m2, hh - 1.0 / 3) * 255, *a};
}

}  // namespace

std::optional<ParsedColor> parseColor(const ComponentValue& value) {
  ParsedColor out;
  if (value.kind == ComponentValue::Kind::Token) {
    const Token& t = value.token;
    if (t.type == TokenType::Hash) {
      auto c = parseHex(t.value);
      if (!c) return std::nullopt;
      out.rgba = *c;
      return out;
    }
    if (t.type == TokenType::Ident) {
      std::string name = asciiLowercase(t.value);
      if (name == "currentcolor") return out.currentColor = true, out;
      if (name == "transparent") return out.rgba = Rgba{0, 0, 0, 0}, out;
      auto it = namedColors().find(name);
      if (it == namedColors().end()) return std::nullopt;
      out.rgba = fromHex(it->second);
      return out;
    }
    return std::nullopt;
  }
  if (value.kind != ComponentValue::Kind::Function) return std::nullopt;
  std::string name = asciiLowercase(value.token.value);
  std::optional<Rgba> c;
  if (name == "rgb" || name == "rgba") c = parseRgb(value.children);
  else if (name == "hsl" || name == "hsla") c = parseHsl(value.children, false);
  else if (name == "hwb") c = parseHsl(value.children, true);
  if (!c) return std::nullopt;
  out.rgba = *c;
  return out;
}

std::optional<ParsedColor> parseColor(const ComponentValues& values) {
  ComponentValues trimmed = trimWhitespace(values);
  if (trimmed.size() != 1) return std::nullopt;
  return parseColor(trimmed[0]);
}

std::string serializeColor(const Rgba& c) {
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v + 1e-9, 0.0, 255.0))); };
  char buf[96];
  if (c.a >= 1) {
    std::snprintf(buf, sizeof buf, "rgb(%d, %d, %d)", channel(c.r), channel(c.g), channel(c.b));
    return buf;
  }
  // Alpha travels as 8 bits in legacy colours; print the shortest text that rounds back to them.
  // Alpha is kept in 8 bits; print the shortest text that maps back to the same byte.
  int a8 = static_cast<int>(std::lround(std::clamp(c.a, 0.0, 1.0) * 255));
  double a = a8 / 255.0;
  std::string alpha;
  for (int digits = 2; digits <= 4; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*f", digits, a);
    double back = std::strtod(buf, nullptr);
    if (std::lround(back * 255) == a8 || digits == 4) {
      alpha = buf;
      break;
    }
  }
  while (alpha.size() > 1 && alpha.back() == '0') alpha.pop_back();
  if (!alpha.empty() && alpha.back() == '.') alpha.pop_back();
  std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %s)", channel(c.r), channel(c.g), channel(c.b), alpha.c_str());
  return buf;
}

std::optional<Rgba> parseSerializedColor(std::string_view text) {
  auto parsed = parseColor(parseAListOfComponentValues(text));
  if (!parsed || parsed->currentColor) return std::nullopt;
  return parsed->rgba;
}

}  // namespace ui_web::css
