/*
 * Parses CSS colours, converts them between colour spaces, mixes them and writes them back as
 * text. Hex, names and plain rgb(), hsl() and hwb() go straight to an Rgba with channels from 0 to
 * 255. The newer functions, color-mix() and relative colours go through a Color4, which remembers
 * its space and its missing channels, and then give both a clipped Rgba and a serialised text. An
 * empty text in the result therefore marks a legacy colour or currentcolor, and
 * computedColorText() relies on that. Nested colours come back to parseColor4() with a growing
 * depth.
 */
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

// Keys are lowercase, so callers lowercase the name first. Values are 0xRRGGBB without alpha,
// which is why transparent is handled by the caller. The table is built on first use and shared.
const std::unordered_map<std::string, uint32_t>& namedColors() {
    static const std::unordered_map<std::string, uint32_t> kColors = {
        {"aliceblue", 0xf0f8ff},
        {"antiquewhite", 0xfaebd7},
        {"aqua", 0x00ffff},
        {"aquamarine", 0x7fffd4},
        {"azure", 0xf0ffff},
        {"beige", 0xf5f5dc},
        {"bisque", 0xffe4c4},
        {"black", 0x000000},
        {"blanchedalmond", 0xffebcd},
        {"blue", 0x0000ff},
        {"blueviolet", 0x8a2be2},
        {"brown", 0xa52a2a},
        {"burlywood", 0xdeb887},
        {"cadetblue", 0x5f9ea0},
        {"chartreuse", 0x7fff00},
        {"chocolate", 0xd2691e},
        {"coral", 0xff7f50},
        {"cornflowerblue", 0x6495ed},
        {"cornsilk", 0xfff8dc},
        {"crimson", 0xdc143c},
        {"cyan", 0x00ffff},
        {"darkblue", 0x00008b},
        {"darkcyan", 0x008b8b},
        {"darkgoldenrod", 0xb8860b},
        {"darkgray", 0xa9a9a9},
        {"darkgreen", 0x006400},
        {"darkgrey", 0xa9a9a9},
        {"darkkhaki", 0xbdb76b},
        {"darkmagenta", 0x8b008b},
        {"darkolivegreen", 0x556b2f},
        {"darkorange", 0xff8c00},
        {"darkorchid", 0x9932cc},
        {"darkred", 0x8b0000},
        {"darksalmon", 0xe9967a},
        {"darkseagreen", 0x8fbc8f},
        {"darkslateblue", 0x483d8b},
        {"darkslategray", 0x2f4f4f},
        {"darkslategrey", 0x2f4f4f},
        {"darkturquoise", 0x00ced1},
        {"darkviolet", 0x9400d3},
        {"deeppink", 0xff1493},
        {"deepskyblue", 0x00bfff},
        {"dimgray", 0x696969},
        {"dimgrey", 0x696969},
        {"dodgerblue", 0x1e90ff},
        {"firebrick", 0xb22222},
        {"floralwhite", 0xfffaf0},
        {"forestgreen", 0x228b22},
        {"fuchsia", 0xff00ff},
        {"gainsboro", 0xdcdcdc},
        {"ghostwhite", 0xf8f8ff},
        {"gold", 0xffd700},
        {"goldenrod", 0xdaa520},
        {"gray", 0x808080},
        {"green", 0x008000},
        {"greenyellow", 0xadff2f},
        {"grey", 0x808080},
        {"honeydew", 0xf0fff0},
        {"hotpink", 0xff69b4},
        {"indianred", 0xcd5c5c},
        {"indigo", 0x4b0082},
        {"ivory", 0xfffff0},
        {"khaki", 0xf0e68c},
        {"lavender", 0xe6e6fa},
        {"lavenderblush", 0xfff0f5},
        {"lawngreen", 0x7cfc00},
        {"lemonchiffon", 0xfffacd},
        {"lightblue", 0xadd8e6},
        {"lightcoral", 0xf08080},
        {"lightcyan", 0xe0ffff},
        {"lightgoldenrodyellow", 0xfafad2},
        {"lightgray", 0xd3d3d3},
        {"lightgreen", 0x90ee90},
        {"lightgrey", 0xd3d3d3},
        {"lightpink", 0xffb6c1},
        {"lightsalmon", 0xffa07a},
        {"lightseagreen", 0x20b2aa},
        {"lightskyblue", 0x87cefa},
        {"lightslategray", 0x778899},
        {"lightslategrey", 0x778899},
        {"lightsteelblue", 0xb0c4de},
        {"lightyellow", 0xffffe0},
        {"lime", 0x00ff00},
        {"limegreen", 0x32cd32},
        {"linen", 0xfaf0e6},
        {"magenta", 0xff00ff},
        {"maroon", 0x800000},
        {"mediumaquamarine", 0x66cdaa},
        {"mediumblue", 0x0000cd},
        {"mediumorchid", 0xba55d3},
        {"mediumpurple", 0x9370db},
        {"mediumseagreen", 0x3cb371},
        {"mediumslateblue", 0x7b68ee},
        {"mediumspringgreen", 0x00fa9a},
        {"mediumturquoise", 0x48d1cc},
        {"mediumvioletred", 0xc71585},
        {"midnightblue", 0x191970},
        {"mintcream", 0xf5fffa},
        {"mistyrose", 0xffe4e1},
        {"moccasin", 0xffe4b5},
        {"navajowhite", 0xffdead},
        {"navy", 0x000080},
        {"oldlace", 0xfdf5e6},
        {"olive", 0x808000},
        {"olivedrab", 0x6b8e23},
        {"orange", 0xffa500},
        {"orangered", 0xff4500},
        {"orchid", 0xda70d6},
        {"palegoldenrod", 0xeee8aa},
        {"palegreen", 0x98fb98},
        {"paleturquoise", 0xafeeee},
        {"palevioletred", 0xdb7093},
        {"papayawhip", 0xffefd5},
        {"peachpuff", 0xffdab9},
        {"peru", 0xcd853f},
        {"pink", 0xffc0cb},
        {"plum", 0xdda0dd},
        {"powderblue", 0xb0e0e6},
        {"purple", 0x800080},
        {"rebeccapurple", 0x663399},
        {"red", 0xff0000},
        {"rosybrown", 0xbc8f8f},
        {"royalblue", 0x4169e1},
        {"saddlebrown", 0x8b4513},
        {"salmon", 0xfa8072},
        {"sandybrown", 0xf4a460},
        {"seagreen", 0x2e8b57},
        {"seashell", 0xfff5ee},
        {"sienna", 0xa0522d},
        {"silver", 0xc0c0c0},
        {"skyblue", 0x87ceeb},
        {"slateblue", 0x6a5acd},
        {"slategray", 0x708090},
        {"slategrey", 0x708090},
        {"snow", 0xfffafa},
        {"springgreen", 0x00ff7f},
        {"steelblue", 0x4682b4},
        {"tan", 0xd2b48c},
        {"teal", 0x008080},
        {"thistle", 0xd8bfd8},
        {"tomato", 0xff6347},
        {"turquoise", 0x40e0d0},
        {"violet", 0xee82ee},
        {"wheat", 0xf5deb3},
        {"white", 0xffffff},
        {"whitesmoke", 0xf5f5f5},
        {"yellow", 0xffff00},
        {"yellowgreen", 0x9acd32},
        // System colours in the light scheme.
        {"canvas", 0xffffff},
        {"canvastext", 0x000000},
        {"linktext", 0x0000ee},
        {"visitedtext", 0x551a8b},
        {"activetext", 0xff0000},
        {"buttonface", 0xefefef},
        {"buttontext", 0x000000},
        {"buttonborder", 0x767676},
        {"field", 0xffffff},
        {"fieldtext", 0x000000},
        {"graytext", 0x6d6d6d},
        {"highlight", 0xb5d5ff},
        {"highlighttext", 0x000000},
        {"mark", 0xffff00},
        {"marktext", 0x000000},
    };
    return kColors;
}

// Unpacks 0xRRGGBB: 0xff7f50 gives 255, 127, 80.
Rgba fromHex(uint32_t v, double a = 1) {
    return Rgba{double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255), a};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes the digits without the #. One character that is not a hex digit makes the whole colour
// invalid.
std::optional<Rgba> parseHex(std::string_view h) {
    std::vector<int> d;
    for (char c : h) {
        int v = hexDigit(c);
        if (v < 0)
            return std::nullopt;
        d.push_back(v);
    }
    switch (d.size()) {
    // A single digit stands for itself doubled, which is a multiplication by 17: 8 gives 0x88, or
    // 136.
    case 3:
        return Rgba{double(d[0] * 17), double(d[1] * 17), double(d[2] * 17), 1};
    case 4:
        // Colour channels stay on the 0 to 255 scale but alpha goes to 0 to 1: in #0f08 the last
        // digit gives 136 / 255, about 0.533.
        return Rgba{double(d[0] * 17), double(d[1] * 17), double(d[2] * 17), d[3] * 17 / 255.0};
    case 6:
        return Rgba{double(d[0] * 16 + d[1]), double(d[2] * 16 + d[3]), double(d[4] * 16 + d[5]), 1};
    case 8:
        return Rgba{double(d[0] * 16 + d[1]), double(d[2] * 16 + d[3]), double(d[4] * 16 + d[5]),
                    (d[6] * 16 + d[7]) / 255.0};
    default:
        return std::nullopt;
    }
}

// One channel of an HSL colour, with the hue in turns and m1 and m2 as the lowest and highest
// channel values. It rises over the first sixth, holds m2 up to a half, falls until two thirds and
// then stays at m1. Only one turn is added or taken off, so h must lie between -1 and 2; callers
// pass a hue from 0 to 1, shifted by a third.
double hueToRgb(double m1, double m2, double h) {
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (h * 6 < 1)
        return m1 + (m2 - m1) * h * 6;
    if (h * 2 < 1)
        return m2;
    if (h * 3 < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    return m1;
}

// Function arguments: either comma-separated (legacy) or space-separated with an optional "/ alpha".
struct ColorArgs {
    // Points into the component values given to splitArgs(), so those must outlive this struct.
    std::vector<const ComponentValue*> channels;
    // Null when no alpha was written, which alphaValue() reads as opaque.
    const ComponentValue* alpha = nullptr;
    bool legacy = false;
    // When false, the other fields may be half filled and must not be used.
    bool ok = true;
};

ColorArgs splitArgs(const ComponentValues& children) {
    ColorArgs args;
    std::vector<const ComponentValue*> items;
    bool commas = false, slash = false;
    // Whitespace is dropped and a comma is recorded as a null entry, so the order of values and
    // separators can be checked afterwards.
    for (const auto& c : children) {
        if (c.isWhitespace())
            continue;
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
    // A single comma makes the whole list the legacy form, which has no slash: rgb(1, 2, 3 / 0.5)
    // is invalid.
    if (commas) {
        args.legacy = true;
        if (slash)
            return args.ok = false, args;
        // a, b, c[, d]
        std::vector<const ComponentValue*> values;
        // Values and commas must alternate. This rejects a leading, doubled or trailing comma as
        // well as two values without a comma between them, as in "1 2, 3".
        bool expectValue = true;
        for (auto* i : items) {
            if (i == nullptr) {
                if (expectValue)
                    return args.ok = false, args;
                expectValue = true;
            } else {
                if (!expectValue)
                    return args.ok = false, args;
                values.push_back(i);
                expectValue = false;
            }
        }
        // Still expecting a value here means that the list ended with a comma.
        if (expectValue || values.size() < 3 || values.size() > 4)
            return args.ok = false, args;
        args.channels.assign(values.begin(), values.begin() + 3);
        if (values.size() == 4)
            args.alpha = values[3];
        return args;
    }
    size_t i = 0;
    for (; i < items.size() && items[i] != reinterpret_cast<const ComponentValue*>(1); ++i)
        args.channels.push_back(items[i]);
    if (i < items.size()) {
        if (i + 2 != items.size())
            return args.ok = false, args;
        args.alpha = items[i + 1];
    }
    if (args.channels.size() != 3)
        args.ok = false;
    return args;
}

// Channels may be math functions (calc() over numbers, or over percentages).
std::optional<LengthValue> math(const ComponentValue* v) {
    // Plain tokens give nothing here; number() and percent() test those first and come here for
    // math functions.
    if (!v || v->kind != ComponentValue::Kind::Function)
        return std::nullopt;
    ComputeContext c;
    return evaluateLength(*v, c, true);
}
std::optional<double> number(const ComponentValue* v) {
    if (v && v->isToken(TokenType::Number))
        return v->token.number;
    // The result of a unitless math function is carried in the px field, with isNumber telling it
    // from a length.
    if (auto m = math(v); m && m->isNumber)
        return m->px;
    return std::nullopt;
}
std::optional<double> percent(const ComponentValue* v) {
    if (v && v->isToken(TokenType::Percentage))
        return v->token.number;
    // Accepts only a pure percentage; a calc() that also holds a length is not a valid channel.
    // The result is on the written scale, 50 for 50%.
    if (auto m = math(v); m && !m->isNumber && m->hasPercent && !m->hasLength)
        return m->percent;
    return std::nullopt;
}
bool isNone(const ComponentValue* v) {
    return v && v->isToken(TokenType::Ident) && v->token.isIdent("none");
}

// Gives alpha from 0 to 1, clamped, so 150% is opaque. A missing argument means 1, the keyword
// none means 0, and an empty result means that the argument is invalid, not that it is absent.
std::optional<double> alphaValue(const ComponentValue* v) {
    if (!v)
        return 1.0;
    if (isNone(v))
        return 0.0;
    if (auto n = number(v))
        return std::clamp(*n, 0.0, 1.0);
    if (auto p = percent(v))
        return std::clamp(*p / 100, 0.0, 1.0);
    return std::nullopt;
}

// Gives degrees without wrapping them, so callers bring the value into one turn. A bare number
// counts as degrees; 0.25turn and 100grad both give 90.
std::optional<double> hueValue(const ComponentValue* v) {
    if (isNone(v))
        return 0.0;
    if (auto n = number(v))
        return *n;
    if (v && v->isToken(TokenType::Dimension)) {
        std::string unit = asciiLowercase(v->token.value);
        double x = v->token.number;
        if (unit == "deg")
            return x;
        if (unit == "rad")
            return x * 180 / M_PI;
        if (unit == "grad")
            return x * 0.9;
        if (unit == "turn")
            return x * 360;
    }
    // Math functions of angles.
    if (v && v->kind == ComponentValue::Kind::Function)
        return evaluateAngleDegrees(*v);
    return std::nullopt;
}

std::optional<Rgba> parseRgb(const ComponentValues& children) {
    ColorArgs args = splitArgs(children);
    if (!args.ok)
        return std::nullopt;
    double ch[3];
    bool pct = false, num = false;
    for (int i = 0; i < 3; ++i) {
        const ComponentValue* v = args.channels[static_cast<size_t>(i)];
        // A number is taken as it is and a percentage is scaled by 2.55, so 50% is about 127.5.
        // Nothing is rounded here; that waits until serializeColor().
        if (auto n = number(v))
            ch[i] = *n, num = true;
        else if (auto p = percent(v))
            ch[i] = *p * 2.55, pct = true;
        else if (!args.legacy && isNone(v))
            ch[i] = 0;
        else
            return std::nullopt;
    }
    // The comma form must use one kind for all three channels. The space-separated form may mix
    // numbers and percentages.
    if (args.legacy && pct && num)
        return std::nullopt;
    auto a = alphaValue(args.alpha);
    if (!a)
        return std::nullopt;
    // Out of range channels are clamped, not rejected: 300 becomes 255.
    return Rgba{std::clamp(ch[0], 0.0, 255.0), std::clamp(ch[1], 0.0, 255.0), std::clamp(ch[2], 0.0, 255.0),
                *a};
}

// Shared by hsl() and hwb(), which have the same argument shape: a hue and two values from 0 to
// 100. These are saturation and lightness, or whiteness and blackness when hwb is true. hwb() has
// no comma form.
std::optional<Rgba> parseHsl(const ComponentValues& children, bool hwb) {
    ColorArgs args = splitArgs(children);
    if (!args.ok || (hwb && args.legacy))
        return std::nullopt;
    auto h = hueValue(args.channels[0]);
    if (!h)
        return std::nullopt;
    double sv[2];
    for (int i = 0; i < 2; ++i) {
        const ComponentValue* v = args.channels[static_cast<size_t>(i + 1)];
        // Without a percent sign a value is accepted only in the space-separated form: hsl(120 100
        // 50) is valid, hsl(120, 100, 50) is not.
        if (auto p = percent(v))
            sv[i] = *p;
        else if (!args.legacy && number(v))
            sv[i] = *number(v);
        else if (!args.legacy && isNone(v))
            sv[i] = 0;
        else
            return std::nullopt;
    }
    auto a = alphaValue(args.alpha);
    if (!a)
        return std::nullopt;
    // fmod keeps the sign of its first argument, so a negative hue needs another turn added: -30
    // becomes 330.
    double hue = std::fmod(*h, 360.0);
    if (hue < 0)
        hue += 360;
    if (hwb) {
        double w = std::clamp(sv[0] / 100, 0.0, 1.0), b = std::clamp(sv[1] / 100, 0.0, 1.0);
        // Whiteness and blackness that fill the whole range leave no room for the hue. The result
        // is a gray in their proportion: 60% and 60% give 0.5 * 255 = 127.5.
        if (w + b >= 1) {
            double gray = w / (w + b) * 255;
            return Rgba{gray, gray, gray, *a};
        }
        double rgb[3];
        double hh = hue / 360;
        double m2 = 1, m1 = 0;
        (void)m2;
        (void)m1;
        // Red, green and blue of the pure hue, read a third of a turn apart. Below they are scaled
        // by 1 - w - b and raised by w, so each ends up between w and 1 - b.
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
    // m2 is the highest channel and m1 the lowest, with lightness as their mean. For hsl(120 100%
    // 25%), m2 is 0.5 and m1 is 0, so green becomes 127.5 and the other two about 0.
    double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
    double m1 = l * 2 - m2;
    double hh = hue / 360;
    return Rgba{hueToRgb(m1, m2, hh + 1.0 / 3) * 255, hueToRgb(m1, m2, hh) * 255,
                hueToRgb(m1, m2, hh - 1.0 / 3) * 255, *a};
}

// Hex, names, rgb(), hsl() and hwb() in their plain forms.
std::optional<Rgba> parseLegacyColor(const ComponentValue& value) {
    if (value.kind == ComponentValue::Kind::Token) {
        const Token& t = value.token;
        // The hash type is not asked for, since a hex colour may start with a digit, as in #123.
        if (t.type == TokenType::Hash)
            return parseHex(t.value);
        if (t.type == TokenType::Ident) {
            std::string name = asciiLowercase(t.value);
            if (name == "transparent")
                return Rgba{0, 0, 0, 0};
            auto it = namedColors().find(name);
            // An identifier outside the table is no colour here. That includes currentcolor, which
            // the callers handle before they come to this function.
            if (it == namedColors().end())
                return std::nullopt;
            return fromHex(it->second);
        }
        return std::nullopt;
    }
    if (value.kind != ComponentValue::Kind::Function)
        return std::nullopt;
    // Relative forms such as rgb(from ...) are routed elsewhere before this point, so only
    // absolute arguments are expected.
    std::string name = asciiLowercase(value.token.value);
    if (name == "rgb" || name == "rgba")
        return parseRgb(value.children);
    if (name == "hsl" || name == "hsla")
        return parseHsl(value.children, false);
    if (name == "hwb")
        return parseHsl(value.children, true);
    return std::nullopt;
}

struct Color4;
std::optional<Color4> parseSerializedColor4(std::string_view text);

// Colour spaces of CSS Color 4: every colour converts through XYZ (D65).
enum class Space {
    Srgb,
    SrgbLinear,
    DisplayP3,
    A98,
    ProPhoto,
    Rec2020,
    XyzD50,
    XyzD65,
    Lab,
    Lch,
    Oklab,
    Oklch,
    Hsl,
    Hwb
};

struct Color4 {
    Space space = Space::Srgb;
    // The scale depends on the space. RGB channels run from 0 to 1, Lab and LCh lightness to 100,
    // Oklab and Oklch lightness to 1, and HSL and HWB percentages to 100; hues are in degrees. RGB
    // values beyond 0 to 1 are kept, so wide colours survive until toRgba() clips them.
    double c[3] = {0, 0, 0};
    // Marks channels written as none. Conversion reads such a channel as zero, while mixing within
    // the same space fills it from the other colour.
    bool none[3] = {false, false, false};
    double alpha = 1;
    bool alphaNone = false;
    bool legacy = false; // written as rgb()/hsl()/hwb(), hex or a name: serialises as rgb()/rgba()
};

using Mat3 = double[3][3];

// Multiplies a matrix by a column vector. The result is built in r first because callers pass the
// same array as input and output.
void mul(const Mat3& m, const double in[3], double out[3]) {
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
    for (int i = 0; i < 3; ++i)
        out[i] = r[i];
}

constexpr Mat3 kSrgbToXyz = {{0.41239079926595934, 0.357584339383878, 0.1804807884018343},
                             {0.21263900587151027, 0.715168678767756, 0.07219231536073371},
                             {0.01933081871559182, 0.11919477979462598, 0.9505321522496607}};
constexpr Mat3 kXyzToSrgb = {{3.2409699419045226, -1.537383177570094, -0.4986107602930034},
                             {-0.9692436362808796, 1.8759675015077202, 0.04155505740717559},
                             {0.05563007969699366, -0.20397695888897652, 1.0569715142428786}};
constexpr Mat3 kP3ToXyz = {{0.4865709486482162, 0.26566769316909306, 0.1982172852343625},
                           {0.2289745640697488, 0.6917385218365064, 0.079286914093745},
                           {0.0, 0.04511338185890264, 1.043944368900976}};
constexpr Mat3 kXyzToP3 = {{2.493496911941425, -0.9313836179191239, -0.40271078445071684},
                           {-0.8294889695615747, 1.7626640603183463, 0.023624685841943577},
                           {0.03584583024378447, -0.07617238926804182, 0.9568845240076872}};
// Linear A98 values go straight to D65 XYZ, with no change of white point. This matrix and the
// next undo each other, so they have to change together.
constexpr Mat3 kA98ToXyz = {{0.5766690429101305, 0.1855582379065463, 0.1882286462349947},
                            {0.29734497525053605, 0.6273635662554661, 0.07529145849399788},
                            {0.02703136138641234, 0.07068885253582723, 0.9913375368376388}};
constexpr Mat3 kXyzToA98 = {{2.0415879038107465, -0.5650069742788596, -0.34473135077832956},
                            {-0.9692436362808795, 1.8759675015077202, 0.04155505740717557},
                            {0.013444280632031142, -0.11836239223101838, 1.0151749943912054}};
// ProPhoto is defined against the D50 white, so toXyzD65() and fromXyzD65() pair these two
// matrices with an adaptation step.
constexpr Mat3 kProPhotoToXyzD50 = {{0.7977666449006423, 0.13518129740053308, 0.0313477341283922},
                                    {0.2880748288194013, 0.711835234241873, 0.00008993693872564},
                                    {0.0, 0.0, 0.8251046025104602}};
constexpr Mat3 kXyzD50ToProPhoto = {{1.3457868816471583, -0.25557208737979464, -0.05110186497554526},
                                    {-0.5446307051249019, 1.5082477428451468, 0.02052744743642139},
                                    {0.0, 0.0, 1.2119675456389452}};
constexpr Mat3 kRec2020ToXyz = {{0.6369580483012914, 0.14461690358620832, 0.1688809751641721},
                                {0.2627002120112671, 0.6779980715188708, 0.05930171646986196},
                                {0.0, 0.028072693049087428, 1.060985057710791}};
constexpr Mat3 kXyzToRec2020 = {{1.716651187971268, -0.355670783776392, -0.25336628137366},
                                {-0.666684351832489, 1.616481236634939, 0.0157685458139111},
                                {0.017639857445311, -0.042770613257809, 0.942103121235474}};
// Moves XYZ from the D65 white to D50; the matrix after it goes back. Conversions with a D50 leg
// use both, so they must stay inverses or each round trip would shift the colour.
constexpr Mat3 kD65ToD50 = {{1.0479298208405488, 0.022946793341019088, -0.05019222954313557},
                            {0.029627815688159344, 0.990434484573249, -0.01707382502938514},
                            {-0.009243058152591178, 0.015055144896577895, 0.7518742899580008}};
constexpr Mat3 kD50ToD65 = {{0.9554734527042182, -0.023098536874261423, 0.0632593086610217},
                            {-0.028369706963208136, 1.0099954580058226, 0.021041398966943008},
                            {0.012314001688319899, -0.020507696433477912, 1.3303659366080753}};
// Oklab takes XYZ to cone responses, takes their cube root, and only then applies kLmsToOklab. The
// two matrices after that serve the way back, with cubing in between.
constexpr Mat3 kXyzToLms = {{0.8190224379967030, 0.3619062600528904, -0.1288737815209879},
                            {0.0329836539323885, 0.9292868615863434, 0.0361446663506424},
                            {0.0481771893596242, 0.2642395317527308, 0.6335478284694309}};
// The first row sums to 1 and the other two to 0, so equal responses, a gray, give a and b of
// zero.
constexpr Mat3 kLmsToOklab = {{0.2104542683093140, 0.7936177747023054, -0.0040720430116193},
                              {1.9779985324311684, -2.4285922420485799, 0.4505937096174110},
                              {0.0259040424655478, 0.7827717124575296, -0.8086757549230774}};
constexpr Mat3 kOklabToLms = {{1.0, 0.3963377773761749, 0.2158037573099136},
                              {1.0, -0.1055613458156586, -0.0638541728258133},
                              {1.0, -0.0894841775298119, -1.2914855480194092}};
constexpr Mat3 kLmsToXyz = {{1.2268798758459243, -0.5578149944602171, 0.2813910456659647},
                            {-0.0405757452148008, 1.1122868032803170, -0.0717110580655164},
                            {-0.0763729366746601, -0.4214933324022432, 1.5869240198367816}};
// The reference browser goes from linear sRGB and display-p3 to XYZ through D50 with the
// primaries of its graphics library (fixed-point rounded), then adapts to D65.
constexpr Mat3 kSrgbToXyzD50 = {{0.436065674, 0.385147095, 0.143066406},
                                {0.222488403, 0.716873169, 0.060607910},
                                {0.013916016, 0.097076416, 0.714096069}};
constexpr Mat3 kP3ToXyzD50 = {
    {0.515102, 0.291965, 0.157153}, {0.241182, 0.692236, 0.0665819}, {-0.00104941, 0.0418818, 0.784378}};

// A struct around the array, since a function cannot return a plain array.
struct Mat {
    double m[3][3];
};
// Adjugate divided by the determinant. The determinant is not checked, so the matrix must be
// invertible.
Mat inverse(const Mat3& a) {
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Mat r;
    r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return r;
}
// Computed once from the forward matrix instead of being typed in, so sRGB to XYZ and back cancels
// out to within floating point error.
const Mat& xyzD50ToSrgb() {
    static const Mat m = inverse(kSrgbToXyzD50);
    return m;
}
const Mat& xyzD50ToP3() {
    static const Mat m = inverse(kP3ToXyzD50);
    return m;
}

// The white that Lab is measured against. The two Lab functions must use the same one, or gray
// would pick up a tint.
constexpr double kD50White[3] = {0.9642, 1.0, 0.8251};

// From encoded to linear light; 0.5 becomes about 0.214. Wide colours can have negative channels,
// so the curve works on the magnitude and puts the sign back, as pow of a negative base with a
// fractional exponent gives NaN.
double srgbDecode(double v) {
    double a = std::fabs(v);
    return a <= 0.04045 ? v / 12.92 : std::copysign(std::pow((a + 0.055) / 1.055, 2.4), v);
}
// The inverse of srgbDecode(). The threshold is the same breakpoint seen from the linear side:
// 0.04045 / 12.92 is about 0.0031308.
double srgbEncode(double v) {
    double a = std::fabs(v);
    return a > 0.0031308 ? std::copysign(1.055 * std::pow(a, 1 / 2.4) - 0.055, v) : 12.92 * v;
}
// A pure power curve with an exponent of about 2.2. It has no linear part near zero, so no
// threshold is needed.
double a98Decode(double v) {
    return std::copysign(std::pow(std::fabs(v), 563.0 / 256), v);
}
double a98Encode(double v) {
    return std::copysign(std::pow(std::fabs(v), 256.0 / 563), v);
}
// The linear part ends at 16/512 encoded. Divided by 16 that is 1/512, the threshold in
// proPhotoEncode().
double proPhotoDecode(double v) {
    double a = std::fabs(v);
    return a <= 16.0 / 512 ? v / 16 : std::copysign(std::pow(a, 1.8), v);
}
double proPhotoEncode(double v) {
    double a = std::fabs(v);
    return a >= 1.0 / 512 ? std::copysign(std::pow(a, 1 / 1.8), v) : 16 * v;
}
constexpr double kRecAlpha = 1.09929682680944, kRecBeta = 0.018053968510807;
// kRecBeta is the breakpoint in linear light, so the encoded side compares against 4.5 times it,
// about 0.081.
double rec2020Decode(double v) {
    double a = std::fabs(v);
    return a < kRecBeta * 4.5 ? v / 4.5
                              : std::copysign(std::pow((a + kRecAlpha - 1) / kRecAlpha, 1 / 0.45), v);
}
double rec2020Encode(double v) {
    double a = std::fabs(v);
    return a > kRecBeta ? std::copysign(kRecAlpha * std::pow(a, 0.45) - (kRecAlpha - 1), v) : 4.5 * v;
}

// Takes degrees and percentages and gives encoded sRGB from 0 to 1. Saturation and lightness are
// not clamped here.
void hslToSrgb(const double in[3], double out[3]) {
    double hue = std::fmod(in[0], 360.0);
    if (hue < 0)
        hue += 360;
    double s = in[1] / 100, l = in[2] / 100;
    // k is the channel's place on a wheel of twelve steps, and the offsets 0, 8 and 4 stand for
    // red, green and blue. At hue 120 green has k = fmod(8 + 4, 12) = 0, the inner term is -1, and
    // green gets the highest value, l + a.
    auto f = [&](double n) {
        double k = std::fmod(n + hue / 30, 12.0);
        double a = s * std::min(l, 1 - l);
        return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    out[0] = f(0), out[1] = f(8), out[2] = f(4);
}
void srgbToHsl(const double in[3], double out[3]) {
    double r = in[0], g = in[1], b = in[2];
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double h = 0, s = 0, l = (mn + mx) / 2, d = mx - mn;
    // A gray has no hue, so hue and saturation stay 0 and the divisions by d are avoided.
    if (d != 0) {
        // Lightness of exactly 0 or 1 would make the divisor zero.
        s = (l == 0 || l == 1) ? 0 : (mx - l) / std::min(l, 1 - l);
        // The hue is counted in sixths of a turn from the largest channel. Adding 6 keeps it from
        // going negative: 1, 0, 0.5 gives -0.5 + 6 = 5.5, or 330 degrees.
        if (mx == r)
            h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h *= 60;
    }
    out[0] = h, out[1] = s * 100, out[2] = l * 100;
}
void hwbToSrgb(const double in[3], double out[3]) {
    double w = in[1] / 100, b = in[2] / 100;
    // The same gray rule as in parseHsl(), but on a scale from 0 to 1. It also covers the case
    // where the factor 1 - w - b would turn negative.
    if (w + b >= 1) {
        double gray = w / (w + b);
        out[0] = out[1] = out[2] = gray;
        return;
    }
    // Full saturation at half lightness is the pure hue; the loop then squeezes it into the range
    // from w to 1 - b.
    double hsl[3] = {in[0], 100, 50};
    hslToSrgb(hsl, out);
    for (int i = 0; i < 3; ++i)
        out[i] = out[i] * (1 - w - b) + w;
}
// The hue is the one from HSL. Whiteness is the smallest channel and blackness is what the largest
// one lacks to reach 1.
void srgbToHwb(const double in[3], double out[3]) {
    double hsl[3];
    srgbToHsl(in, hsl);
    out[0] = hsl[0];
    out[1] = std::min({in[0], in[1], in[2]}) * 100;
    out[2] = (1 - std::max({in[0], in[1], in[2]})) * 100;
}

void labToXyzD50(const double in[3], double out[3]) {
    constexpr double kappa = 24389.0 / 27, epsilon = 216.0 / 24389;
    // f0, f1 and f2 belong to X, Y and Z. The cube holds above epsilon and a straight line below
    // it; for Y the same limit is tested on the lightness, where kappa * epsilon is 8. Everything
    // is read before out is written, as toXyzD65() passes one array for both.
    double f1 = (in[0] + 16) / 116, f0 = in[1] / 500 + f1, f2 = f1 - in[2] / 200;
    double x = f0 * f0 * f0 > epsilon ? f0 * f0 * f0 : (116 * f0 - 16) / kappa;
    double y = in[0] > kappa * epsilon ? f1 * f1 * f1 : in[0] / kappa;
    double z = f2 * f2 * f2 > epsilon ? f2 * f2 * f2 : (116 * f2 - 16) / kappa;
    out[0] = x * kD50White[0], out[1] = y * kD50White[1], out[2] = z * kD50White[2];
}
void xyzD50ToLab(const double in[3], double out[3]) {
    constexpr double kappa = 24389.0 / 27, epsilon = 216.0 / 24389;
    double f[3];
    for (int i = 0; i < 3; ++i) {
        double v = in[i] / kD50White[i];
        // The cube root is too steep near zero, so small and negative values take the straight
        // line instead.
        f[i] = v > epsilon ? std::cbrt(v) : (kappa * v + 16) / 116;
    }
    out[0] = 116 * f[1] - 16, out[1] = 500 * (f[0] - f[1]), out[2] = 200 * (f[1] - f[2]);
}
// The two arrays must be different: out[1] is written before in[1] is read again for out[2].
void polarToRect(const double in[3], double out[3]) {
    double h = in[2] * M_PI / 180;
    out[0] = in[0], out[1] = in[1] * std::cos(h), out[2] = in[1] * std::sin(h);
}
// Unlike polarToRect() this may work in place, since the angle is computed first and the radius is
// read and written in one step. With both axes at zero atan2 gives 0, so a gray gets hue 0.
void rectToPolar(const double in[3], double out[3]) {
    double h = std::atan2(in[2], in[1]) * 180 / M_PI;
    if (h < 0)
        h += 360;
    out[0] = in[0], out[1] = std::sqrt(in[1] * in[1] + in[2] * in[2]), out[2] = h;
}

// The usual order is polar to rectangular, decode to linear light, apply the matrix, then adapt to
// D65 where the matrix leads to D50. The matrices hold only for linear values, so decoding cannot
// move behind them. Cases that share a tail fall through to it.
void toXyzD65(Space s, const double in[3], double out[3]) {
    double t[3] = {in[0], in[1], in[2]};
    switch (s) {
    case Space::Hsl:
        hslToSrgb(in, t);
        [[fallthrough]];
    case Space::Srgb:
        for (double& v : t)
            v = srgbDecode(v);
        [[fallthrough]];
    case Space::SrgbLinear:
        mul(kSrgbToXyzD50, t, t);
        mul(kD50ToD65, t, out);
        return;
    case Space::Hwb:
        hwbToSrgb(in, t);
        for (double& v : t)
            v = srgbDecode(v);
        mul(kSrgbToXyzD50, t, t);
        mul(kD50ToD65, t, out);
        return;
    case Space::DisplayP3:
        for (double& v : t)
            v = srgbDecode(v);
        mul(kP3ToXyzD50, t, t);
        mul(kD50ToD65, t, out);
        return;
    case Space::A98:
        for (double& v : t)
            v = a98Decode(v);
        mul(kA98ToXyz, t, out);
        return;
    case Space::ProPhoto:
        for (double& v : t)
            v = proPhotoDecode(v);
        mul(kProPhotoToXyzD50, t, t);
        mul(kD50ToD65, t, out);
        return;
    case Space::Rec2020:
        for (double& v : t)
            v = rec2020Decode(v);
        mul(kRec2020ToXyz, t, out);
        return;
    case Space::XyzD50:
        mul(kD50ToD65, t, out);
        return;
    case Space::XyzD65:
        out[0] = t[0], out[1] = t[1], out[2] = t[2];
        return;
    case Space::Lch:
        // Lab and LCh differ only in this step, so LCh becomes Lab and falls through. Oklch does
        // the same with Oklab.
        polarToRect(in, t);
        [[fallthrough]];
    case Space::Lab:
        labToXyzD50(t, t);
        mul(kD50ToD65, t, out);
        return;
    case Space::Oklch:
        polarToRect(in, t);
        [[fallthrough]];
    case Space::Oklab:
        mul(kOklabToLms, t, t);
        for (double& v : t)
            v = v * v * v;
        mul(kLmsToXyz, t, out);
        return;
    }
}

// Undoes toXyzD65() step by step in the opposite order: adapt the white point, apply the matrix,
// then encode. The result is not clipped to the target's gamut.
void fromXyzD65(Space s, const double in[3], double out[3]) {
    double t[3] = {in[0], in[1], in[2]};
    switch (s) {
    case Space::Srgb:
    case Space::Hsl:
    case Space::Hwb:
        mul(kD65ToD50, t, t);
        mul(xyzD50ToSrgb().m, t, t);
        for (double& v : t)
            v = srgbEncode(v);
        // HSL and HWB are defined on encoded sRGB, so they are derived after the encoding loop.
        if (s == Space::Hsl)
            srgbToHsl(t, out);
        else if (s == Space::Hwb)
            srgbToHwb(t, out);
        else
            out[0] = t[0], out[1] = t[1], out[2] = t[2];
        return;
    case Space::SrgbLinear:
        mul(kD65ToD50, t, t);
        mul(xyzD50ToSrgb().m, t, out);
        return;
    case Space::DisplayP3:
        mul(kD65ToD50, t, t);
        mul(xyzD50ToP3().m, t, out);
        for (int i = 0; i < 3; ++i)
            out[i] = srgbEncode(out[i]);
        return;
    case Space::A98:
        mul(kXyzToA98, t, out);
        for (int i = 0; i < 3; ++i)
            out[i] = a98Encode(out[i]);
        return;
    case Space::ProPhoto:
        mul(kD65ToD50, t, t);
        mul(kXyzD50ToProPhoto, t, out);
        for (int i = 0; i < 3; ++i)
            out[i] = proPhotoEncode(out[i]);
        return;
    case Space::Rec2020:
        mul(kXyzToRec2020, t, out);
        for (int i = 0; i < 3; ++i)
            out[i] = rec2020Encode(out[i]);
        return;
    case Space::XyzD50:
        mul(kD65ToD50, t, out);
        return;
    case Space::XyzD65:
        out[0] = t[0], out[1] = t[1], out[2] = t[2];
        return;
    case Space::Lab:
    case Space::Lch:
        mul(kD65ToD50, t, t);
        xyzD50ToLab(t, out);
        if (s == Space::Lch)
            rectToPolar(out, out);
        return;
    case Space::Oklab:
    case Space::Oklch:
        mul(kXyzToLms, t, t);
        // cbrt takes negative values, which responses of wide colours can have; pow with 1/3 would
        // give NaN.
        for (double& v : t)
            v = std::cbrt(v);
        mul(kLmsToOklab, t, out);
        if (s == Space::Oklch)
            rectToPolar(out, out);
        return;
    }
}

bool isPolar(Space s) {
    return s == Space::Hsl || s == Space::Hwb || s == Space::Lch || s == Space::Oklch;
}
// Meaningful only for polar spaces. Other spaces get 2 as well, so isPolar() has to be asked
// first.
int hueIndex(Space s) {
    return s == Space::Hsl || s == Space::Hwb ? 0 : 2;
}

// Sorts a converted colour's channels into the target space; missing channels become zero.
Color4 convert(const Color4& from, Space to) {
    // Only this early return keeps the none flags and the legacy mark. After a real conversion
    // both are cleared, because a missing channel has no counterpart in another space.
    if (from.space == to)
        return from;
    double in[3];
    for (int i = 0; i < 3; ++i)
        in[i] = from.none[i] ? 0 : from.c[i];
    Color4 out;
    out.space = to;
    // Within sRGB and its cylinders, and between a Lab and its LCh, no round trip through XYZ.
    auto family = [](Space s) {
        if (s == Space::Srgb || s == Space::Hsl || s == Space::Hwb)
            return 1;
        if (s == Space::Lab || s == Space::Lch)
            return 2;
        if (s == Space::Oklab || s == Space::Oklch)
            return 3;
        return 0;
    };
    // Family 0 means that no shortcut exists, so two such spaces must not count as related.
    if (family(from.space) != 0 && family(from.space) == family(to)) {
        // Holds the family's rectangular form, sRGB or a Lab. It starts as a copy of the input
        // because a rectangular source needs no step of its own; HSL to HWB thus goes through
        // sRGB.
        double base[3] = {in[0], in[1], in[2]};
        if (from.space == Space::Hsl)
            hslToSrgb(in, base);
        else if (from.space == Space::Hwb)
            hwbToSrgb(in, base);
        else if (from.space == Space::Lch || from.space == Space::Oklch)
            polarToRect(in, base);
        if (to == Space::Hsl)
            srgbToHsl(base, out.c);
        else if (to == Space::Hwb)
            srgbToHwb(base, out.c);
        else if (to == Space::Lch || to == Space::Oklch)
            rectToPolar(base, out.c);
        else
            out.c[0] = base[0], out.c[1] = base[1], out.c[2] = base[2];
    } else {
        double xyz[3] = {0, 0, 0};
        toXyzD65(from.space, in, xyz);
        fromXyzD65(to, xyz, out.c);
    }
    // Alpha does not depend on the space and is carried over with its flag.
    out.alpha = from.alpha;
    out.alphaNone = from.alphaNone;
    return out;
}

// Clips each channel to 0 to 255 by itself, without rounding, so this is the place where wide
// colours lose what sRGB cannot show. A missing channel or a missing alpha counts as zero.
Rgba toRgba(const Color4& c) {
    Color4 s = convert(c, Space::Srgb);
    double ch[3];
    for (int i = 0; i < 3; ++i)
        ch[i] = std::clamp((s.none[i] ? 0 : s.c[i]) * 255, 0.0, 255.0);
    return Rgba{ch[0], ch[1], ch[2], c.alphaNone ? 0 : std::clamp(c.alpha, 0.0, 1.0)};
}

Color4 fromRgbaColor(const Rgba& c) {
    Color4 out;
    out.space = Space::Srgb;
    out.c[0] = c.r / 255, out.c[1] = c.g / 255, out.c[2] = c.b / 255;
    out.alpha = c.a;
    // Lets interpolateModernColors() recognise and turn down a pair of legacy colours.
    out.legacy = true;
    return out;
}

std::string number6(double v) {
    // Conversion noise (a channel a round trip leaves at 1e-16) reads as zero.
    if (std::fabs(v) < 1e-7)
        return "0";
    char buf[32];
    // Six significant digits, with trailing zeros dropped by the format: 0.5 prints as 0.5 and
    // 1000000 as 1e+06.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    std::string s = buf;
    // Exponents read as the reference browser writes them ("e-9", not "e-09").
    if (auto e = s.find('e'); e != std::string::npos) {
        // Strips padding zeros and a plus sign from the exponent but keeps at least one digit:
        // 1e+06 becomes 1e6.
        size_t d = e + 1;
        if (d < s.size() && (s[d] == '-' || s[d] == '+'))
            ++d;
        while (d + 1 < s.size() && s[d] == '0')
            s.erase(d, 1);
        if (s[e + 1] == '+')
            s.erase(e + 1, 1);
    }
    return s == "-0" ? "0" : s;
}

std::string serializeColor4(const Color4& c) {
    const char* prefix = nullptr;
    switch (c.space) {
    case Space::Lab:
        prefix = "lab(";
        break;
    case Space::Lch:
        prefix = "lch(";
        break;
    case Space::Oklab:
        prefix = "oklab(";
        break;
    case Space::Oklch:
        prefix = "oklch(";
        break;
    // HSL and HWB have no text form of their own here; they are written as sRGB, and their
    // channels are converted below.
    case Space::Srgb:
    case Space::Hsl:
    case Space::Hwb:
        prefix = "color(srgb ";
        break;
    case Space::SrgbLinear:
        prefix = "color(srgb-linear ";
        break;
    case Space::DisplayP3:
        prefix = "color(display-p3 ";
        break;
    case Space::A98:
        prefix = "color(a98-rgb ";
        break;
    case Space::ProPhoto:
        prefix = "color(prophoto-rgb ";
        break;
    case Space::Rec2020:
        prefix = "color(rec2020 ";
        break;
    case Space::XyzD50:
        prefix = "color(xyz-d50 ";
        break;
    case Space::XyzD65:
        prefix = "color(xyz-d65 ";
        break;
    }
    Color4 s = c;
    if (c.space == Space::Hsl || c.space == Space::Hwb)
        s = convert(c, Space::Srgb);
    std::string out = prefix;
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += ' ';
        // A missing channel is written as the keyword, so parsing the text again gives back the
        // same flag.
        out += s.none[i] ? std::string("none") : number6(s.c[i]);
    }
    // Alpha of 1 or more is left out, since a missing alpha parses as 1.
    if (c.alphaNone)
        out += " / none";
    else if (c.alpha < 1)
        out += " / " + number6(std::clamp(c.alpha, 0.0, 1.0));
    out += ')';
    return out;
}

// Declared ahead because the relative and color-mix() parsers call it for the colours inside them,
// each time with depth + 1.
std::optional<Color4> parseColor4(const ComponentValue& value, const CurrentColor* current, int depth);

// Channel keywords of a relative colour: their values from the origin colour.
struct Keywords {
    // The three channel names stay null until there is an origin colour, so each lookup tests for
    // null first. A name and its value share an index, with alpha last.
    const char* names[4] = {nullptr, nullptr, nullptr, "alpha"};
    double values[4] = {0, 0, 0, 1};
};

// A copy of a math function with channel keywords replaced by their numbers.
ComponentValue substituteKeywords(const ComponentValue& v, const Keywords& kw) {
    ComponentValue out = v;
    if (v.isToken(TokenType::Ident)) {
        for (int i = 0; i < 4; ++i) {
            // Matching ignores case. An identifier that is not a channel keyword is kept as it
            // was.
            if (kw.names[i] && v.token.isIdent(kw.names[i])) {
                out.token = Token{};
                out.token.type = TokenType::Number;
                out.token.number = kw.values[i];
                return out;
            }
        }
        return out;
    }
    // Goes down into nested functions and blocks, so keywords inside inner parentheses are
    // replaced too. Only the copy changes.
    for (auto& c : out.children)
        c = substituteKeywords(c, kw);
    return out;
}

// One channel: a number, a percentage of `full`, none, a hue (angle) or a keyword of the origin.
std::optional<double> channel(const ComponentValue* v, double full, bool hue, const Keywords* kw,
                              bool& none) {
    // Cleared on each call, so the flag tells about this channel alone. For none the value is 0
    // and the flag is set.
    none = false;
    if (!v)
        return std::nullopt;
    if (isNone(v))
        return none = true, 0.0;
    // Declared out here because v may point to it until the function returns.
    ComponentValue substituted;
    if (kw) {
        // In a relative colour a bare identifier must be one of the origin's keywords; anything
        // else makes the colour invalid.
        if (v->isToken(TokenType::Ident)) {
            for (int i = 0; i < 4; ++i)
                if (kw->names[i] && v->token.isIdent(kw->names[i]))
                    return kw->values[i];
            return std::nullopt;
        }
        if (v->kind == ComponentValue::Kind::Function) {
            substituted = substituteKeywords(*v, *kw);
            v = &substituted;
        }
    }
    if (hue)
        return hueValue(v);
    if (auto n = number(v))
        return *n;
    // A full value of 0 marks a channel that takes no percentage. With 125 for the a axis of
    // lab(), 50% gives 62.5.
    if (auto p = percent(v); p && full > 0)
        return *p / 100 * full;
    return std::nullopt;
}

struct SpaceInfo {
    Space space;
    double full[3]; // what 100% means for each channel (0: percentages not allowed)
    const char* keywords[3];
};

std::optional<SpaceInfo> predefinedSpace(std::string_view name) {
    static const std::pair<const char*, Space> kSpaces[] = {
        {"srgb", Space::Srgb},   {"srgb-linear", Space::SrgbLinear}, {"display-p3", Space::DisplayP3},
        {"a98-rgb", Space::A98}, {"prophoto-rgb", Space::ProPhoto},  {"rec2020", Space::Rec2020},
        {"xyz", Space::XyzD65},  {"xyz-d65", Space::XyzD65},         {"xyz-d50", Space::XyzD50}};
    for (auto& [n, s] : kSpaces) {
        if (!equalsIgnoringAsciiCase(name, n))
            continue;
        // xyz and xyz-d65 are the same space. The XYZ spaces name their channels x, y and z in a
        // relative colour, the others r, g and b.
        bool xyz = s == Space::XyzD50 || s == Space::XyzD65;
        return SpaceInfo{s, {1, 1, 1}, {xyz ? "x" : "r", xyz ? "y" : "g", xyz ? "z" : "b"}};
    }
    return std::nullopt;
}

// Splits "from <origin>" off a relative colour's arguments.
bool splitRelative(const ComponentValues& children, ComponentValues& rest, std::optional<Color4>& origin,
                   const CurrentColor* current, int depth) {
    size_t i = 0;
    while (i < children.size() && children[i].isWhitespace())
        ++i;
    // Without a leading from, the colour is absolute: all arguments are passed on, origin stays
    // empty, and the call still succeeds.
    if (i >= children.size() || !children[i].isToken(TokenType::Ident) ||
        !children[i].token.isIdent("from")) {
        rest = children;
        return true;
    }
    ++i;
    while (i < children.size() && children[i].isWhitespace())
        ++i;
    if (i >= children.size())
        return false;
    // The origin is a single component value, so a nested function counts as one. It is parsed one
    // level deeper.
    origin = parseColor4(children[i], current, depth + 1);
    if (!origin)
        return false;
    rest.assign(children.begin() + static_cast<std::ptrdiff_t>(i + 1), children.end());
    return true;
}

// lab(), lch(), oklab(), oklch(), color(), and rgb()/hsl()/hwb() in their relative form.
std::optional<Color4> parseSpaced(std::string_view name, const ComponentValues& children,
                                  const CurrentColor* current, int depth) {
    ComponentValues rest;
    std::optional<Color4> origin;
    if (!splitRelative(children, rest, origin, current, depth))
        return std::nullopt;
    std::optional<SpaceInfo> info;
    // Each entry gives the space, the value that 100% stands for in each channel, and the keywords
    // of the relative form. Hues have 0, as they take no percentage.
    if (name == "lab")
        info = SpaceInfo{Space::Lab, {100, 125, 125}, {"l", "a", "b"}};
    else if (name == "lch")
        info = SpaceInfo{Space::Lch, {100, 150, 0}, {"l", "c", "h"}};
    else if (name == "oklab")
        info = SpaceInfo{Space::Oklab, {1, 0.4, 0.4}, {"l", "a", "b"}};
    else if (name == "oklch")
        info = SpaceInfo{Space::Oklch, {1, 0.4, 0}, {"l", "c", "h"}};
    else if (name == "rgb" || name == "rgba")
        info = SpaceInfo{Space::Srgb, {255, 255, 255}, {"r", "g", "b"}};
    else if (name == "hsl" || name == "hsla")
        info = SpaceInfo{Space::Hsl, {0, 100, 100}, {"h", "s", "l"}};
    else if (name == "hwb")
        info = SpaceInfo{Space::Hwb, {0, 100, 100}, {"h", "w", "b"}};
    else if (name == "color") {
        // For color() the space name comes after the optional origin. It is removed from the list,
        // so that splitArgs() sees just the three channels and the alpha.
        size_t i = 0;
        while (i < rest.size() && rest[i].isWhitespace())
            ++i;
        if (i >= rest.size() || !rest[i].isToken(TokenType::Ident))
            return std::nullopt;
        info = predefinedSpace(rest[i].token.value);
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    // Reached with an unknown function name or an unknown space inside color().
    if (!info)
        return std::nullopt;
    ColorArgs args = splitArgs(rest);
    // These functions have no comma form, and that includes the relative form of rgb(), hsl() and
    // hwb().
    if (!args.ok || args.legacy)
        return std::nullopt;
    // rgb() counts channels up to 255 while a Color4 in sRGB holds 0 to 1. color(srgb ...) is
    // already on that scale and must not be divided.
    bool rgb = info->space == Space::Srgb && name != "color";
    Keywords kw;
    if (origin) {
        // The origin is converted to the function's own space first, so its keywords carry that
        // function's units. In rgb(from red r g b) the r stands for 255, which the division at the
        // end turns back into 1.
        Color4 o = convert(*origin, info->space);
        for (int i = 0; i < 3; ++i) {
            kw.names[i] = info->keywords[i];
            kw.values[i] = (o.none[i] ? 0 : o.c[i]) * (rgb ? 255 : 1);
        }
        kw.values[3] = o.alphaNone ? 0 : o.alpha;
    }
    Color4 out;
    out.space = info->space;
    bool polar = isPolar(info->space);
    for (int i = 0; i < 3; ++i) {
        bool hue = polar && i == hueIndex(info->space);
        bool none = false;
        auto v =
            channel(args.channels[static_cast<size_t>(i)], info->full[i], hue, origin ? &kw : nullptr, none);
        if (!v)
            return std::nullopt;
        out.none[i] = none;
        out.c[i] = *v;
        // Brings the hue into 0 to 360, including negative ones. A missing hue is left at 0.
        if (hue && !none) {
            out.c[i] = std::fmod(out.c[i], 360.0);
            if (out.c[i] < 0)
                out.c[i] += 360;
        }
    }
    if (args.alpha) {
        bool none = false;
        // A full value of 1 makes 50% read as 0.5. The keywords work here too, so alpha can be
        // computed from the origin's.
        auto a = channel(args.alpha, 1, false, origin ? &kw : nullptr, none);
        if (!a)
            return std::nullopt;
        out.alphaNone = none;
        out.alpha = std::clamp(*a, 0.0, 1.0);
    } else if (origin) {
        out.alpha = kw.values[3];
    }
    switch (info->space) {
    case Space::Lab:
    case Space::Lch:
    case Space::Oklab:
    case Space::Oklch: {
        // Lightness is limited to its range, which is 100 or 1 depending on the space, and chroma
        // cannot be negative. The a and b axes and the channels of color() stay unlimited.
        double top = info->full[0];
        if (!out.none[0])
            out.c[0] = std::clamp(out.c[0], 0.0, top);
        if ((info->space == Space::Lch || info->space == Space::Oklch) && !out.none[1])
            out.c[1] = std::max(out.c[1], 0.0);
        break;
    }
    case Space::Srgb:
        if (rgb)
            for (double& v : out.c)
                v /= 255;
        break;
    default:
        break;
    }
    return out;
}

enum class Hue { Shorter, Longer, Increasing, Decreasing };
Color4 mixColors(const Color4& first, const Color4& second, double p1, double p2, Space space, Hue hueMethod);

// color-mix(in <space> [<hue> hue], <color> [p], <color> [p]).
std::optional<Color4> parseColorMix(const ComponentValues& children, const CurrentColor* current, int depth) {
    // Splits the arguments at commas and drops whitespace. It starts with one empty part, so each
    // comma only opens the next.
    std::vector<std::vector<const ComponentValue*>> parts(1);
    for (const auto& c : children) {
        if (c.isWhitespace())
            continue;
        if (c.isToken(TokenType::Comma))
            parts.emplace_back();
        else
            parts.back().push_back(&c);
    }
    // Used when the part with the interpolation method is left out and only two colours are given.
    Space space = Space::Oklab;
    Hue hueMethod = Hue::Shorter;
    if (parts.size() == 3) {
        auto& in = parts[0];
        if (in.size() < 2 || !in[0]->isToken(TokenType::Ident) || !in[0]->token.isIdent("in") ||
            !in[1]->isToken(TokenType::Ident))
            return std::nullopt;
        std::string sp = asciiLowercase(in[1]->token.value);
        if (auto p = predefinedSpace(sp))
            space = p->space;
        else if (sp == "lab")
            space = Space::Lab;
        else if (sp == "lch")
            space = Space::Lch;
        else if (sp == "oklab")
            space = Space::Oklab;
        else if (sp == "oklch")
            space = Space::Oklch;
        else if (sp == "hsl")
            space = Space::Hsl;
        else if (sp == "hwb")
            space = Space::Hwb;
        else
            return std::nullopt;
        // Four items are the space with a hue method, as in "in hsl longer hue". A method is valid
        // only where the space has a hue.
        if (in.size() == 4) {
            if (!isPolar(space) || !in[3]->isToken(TokenType::Ident) || !in[3]->token.isIdent("hue") ||
                !in[2]->isToken(TokenType::Ident))
                return std::nullopt;
            std::string m = asciiLowercase(in[2]->token.value);
            if (m == "shorter")
                hueMethod = Hue::Shorter;
            else if (m == "longer")
                hueMethod = Hue::Longer;
            else if (m == "increasing")
                hueMethod = Hue::Increasing;
            else if (m == "decreasing")
                hueMethod = Hue::Decreasing;
            else
                return std::nullopt;
        } else if (in.size() != 2) {
            return std::nullopt;
        }
        parts.erase(parts.begin());
    }
    if (parts.size() != 2)
        return std::nullopt;
    Color4 colors[2];
    std::optional<double> pct[2];
    for (int i = 0; i < 2; ++i) {
        auto& part = parts[static_cast<size_t>(i)];
        std::optional<Color4> col;
        for (const ComponentValue* cv : part) {
            // The percentage may stand before or after its colour. Once one is stored, a second is
            // tried as a colour and fails.
            if (!pct[i]) {
                if (auto p = percent(cv)) {
                    if (*p < 0 || *p > 100)
                        return std::nullopt;
                    pct[i] = *p;
                    continue;
                }
            }
            if (col)
                return std::nullopt;
            col = parseColor4(*cv, current, depth + 1);
            if (!col)
                return std::nullopt;
        }
        if (!col)
            return std::nullopt;
        colors[i] = *col;
    }
    // A missing percentage is what the other leaves of 100: only 30% on the second gives 70 and
    // 30, and none at all gives 50 and 50. When both are written they are passed on even if they
    // do not add up to 100.
    double p1 = pct[0] ? *pct[0] : pct[1] ? 100 - *pct[1] : 50;
    return mixColors(colors[0], colors[1], p1, pct[1] ? *pct[1] : 100 - p1, space, hueMethod);
}

// Mixes p1 parts of one colour with p2 of another in a space, premultiplied, missing channels
// taking the other colour's.
Color4 mixColors(const Color4& first, const Color4& second, double p1, double p2, Space space,
                 Hue hueMethod) {
    double sum = p1 + p2, alphaScale = 1;
    // Two zero shares cannot be scaled to 100, so the colours are mixed evenly and the result is
    // fully transparent.
    if (sum == 0) {
        p1 = p2 = 50;
        alphaScale = 0;
    } else {
        // Shares are scaled to add up to 100, and a sum below that also lowers alpha: 30% and 30%
        // mix evenly with alpha times 0.6. A sum above 100 changes only the proportions.
        if (sum < 100)
            alphaScale = sum / 100;
        p1 /= sum, p2 /= sum;
        p1 *= 100, p2 *= 100;
    }
    double t = p2 / 100;
    // The conversion comes before the filling of missing channels, so a none survives only if the
    // colour was already in the mixing space.
    Color4 a = convert(first, space), b = convert(second, space);
    // Missing channels take the other colour's.
    for (int i = 0; i < 3; ++i) {
        if (a.none[i] && !b.none[i])
            a.c[i] = b.c[i], a.none[i] = false;
        else if (b.none[i] && !a.none[i])
            b.c[i] = a.c[i], b.none[i] = false;
    }
    if (a.alphaNone && !b.alphaNone)
        a.alpha = b.alpha, a.alphaNone = false;
    else if (b.alphaNone && !a.alphaNone)
        b.alpha = a.alpha, b.alphaNone = false;
    Color4 out;
    out.space = space;
    // Alpha missing on both sides counts as 1 for the arithmetic, and the result is flagged as
    // missing too.
    double aa = a.alphaNone ? 1 : a.alpha, ba = b.alphaNone ? 1 : b.alpha;
    double alpha = aa * (1 - t) + ba * t;
    int hi = isPolar(space) ? hueIndex(space) : -1;
    for (int i = 0; i < 3; ++i) {
        // After the loop above the flags of both colours agree, so testing one is enough: the
        // channel is missing in both.
        if (a.none[i]) {
            out.none[i] = true;
            continue;
        }
        // A hue is an angle and is not weighted by alpha. The method first moves one end by a
        // turn, and then the plain weighted mean goes the wanted way round.
        if (i == hi) {
            double h1 = a.c[i], h2 = b.c[i];
            double d = h2 - h1;
            switch (hueMethod) {
            // Takes the arc of at most half a turn: from 350 to 10 the second becomes 370, the
            // middle is 360, and that wraps to 0.
            case Hue::Shorter:
                if (d > 180)
                    h1 += 360;
                else if (d < -180)
                    h2 += 360;
                break;
            // Takes the other arc: from 10 to 50 the first becomes 370 and the middle is 210.
            // Equal hues go a full turn round.
            case Hue::Longer:
                if (d > 0 && d < 180)
                    h1 += 360;
                else if (d > -180 && d <= 0)
                    h2 += 360;
                break;
            // Makes sure the second hue is not below the first: from 300 to 60 it becomes 420,
            // with the middle at 360.
            case Hue::Increasing:
                if (d < 0)
                    h2 += 360;
                break;
            // The mirror case: from 60 to 300 the first becomes 420, so the hue falls from there
            // to 300.
            case Hue::Decreasing:
                if (d > 0)
                    h1 += 360;
                break;
            }
            double h = std::fmod(h1 * (1 - t) + h2 * t, 360.0);
            out.c[i] = h < 0 ? h + 360 : h;
            continue;
        }
        // Premultiplied, as interpolation is.
        double v = a.c[i] * aa * (1 - t) + b.c[i] * ba * t;
        // Dividing by the mixed alpha undoes the weighting: opaque red mixed evenly with a
        // transparent black gives 0.5 / 0.5 = 1, so it stays pure red. At zero alpha there is
        // nothing to divide by.
        out.c[i] = alpha == 0 ? v : v / alpha;
    }
    // The scale is applied last, because the channels above were divided by the unscaled alpha.
    out.alpha = alpha * alphaScale;
    out.alphaNone = a.alphaNone && b.alphaNone;
    return out;
}

// The two colours of light-dark(), each one component; nothing unless both are there.
std::optional<std::pair<const ComponentValue*, const ComponentValue*>>
lightDarkColors(const ComponentValue& value) {
    if (value.kind != ComponentValue::Kind::Function ||
        !equalsIgnoringAsciiCase(value.token.value, "light-dark"))
        return std::nullopt;
    std::vector<const ComponentValue*> picked;
    bool commaSeen = false;
    for (const auto& c : value.children) {
        if (c.isWhitespace())
            continue;
        if (c.isToken(TokenType::Comma)) {
            // The comma needs exactly one component before it, and there can be only one comma.
            if (commaSeen || picked.size() != 1)
                return std::nullopt;
            commaSeen = true;
            continue;
        }
        // Allows one component on each side. The pointers returned refer to the children of the
        // function, which must outlive them.
        if (picked.size() != (commaSeen ? 1u : 0u))
            return std::nullopt;
        picked.push_back(&c);
    }
    if (!commaSeen || picked.size() != 2)
        return std::nullopt;
    return std::make_pair(picked[0], picked[1]);
}

std::optional<Color4> parseColor4(const ComponentValue& value, const CurrentColor* current, int depth) {
    // Limits how deep colours may nest in one another, and with that the recursion. Anything
    // deeper is an invalid colour.
    if (depth > 16)
        return std::nullopt;
    if (value.kind == ComponentValue::Kind::Function) {
        std::string name = asciiLowercase(value.token.value);
        if (name == "color-mix")
            return parseColorMix(value.children, current, depth);
        if (auto pair = lightDarkColors(value)) {
            bool dark = current && current->dark;
            // The side that is not used is parsed too, since an invalid colour there makes the
            // whole function invalid. Without a current colour the light side, which is the first,
            // is used.
            if (!parseColor4(*(dark ? pair->first : pair->second), current, depth + 1))
                return std::nullopt;
            return parseColor4(*(dark ? pair->second : pair->first), current, depth + 1);
        }
        // Only the first argument that is not whitespace decides whether a function is relative.
        bool relative = false;
        for (const auto& c : value.children) {
            if (c.isWhitespace())
                continue;
            relative = c.isToken(TokenType::Ident) && c.token.isIdent("from");
            break;
        }
        if (name == "lab" || name == "lch" || name == "oklab" || name == "oklch" || name == "color" ||
            relative)
            return parseSpaced(name, value.children, current, depth);
    }
    if (value.isToken(TokenType::Ident) && value.token.isIdent("currentcolor")) {
        // The text is preferred because it keeps the space and full precision, while rgba is
        // clipped to sRGB. It is read back without a current colour, so this cannot loop.
        if (current && !current->text.empty())
            if (auto parsed = parseSerializedColor4(current->text))
                return parsed;
        return fromRgbaColor(current ? current->rgba : Rgba{});
    }
    auto legacy = parseLegacyColor(value);
    if (!legacy)
        return std::nullopt;
    return fromRgbaColor(*legacy);
}

// Exactly one component value may remain after trimming. With no current colour given,
// light-dark() takes its light side and currentcolor a default Rgba.
std::optional<Color4> parseSerializedColor4(std::string_view text) {
    ComponentValues v = trimWhitespace(parseAListOfComponentValues(text));
    if (v.size() != 1)
        return std::nullopt;
    return parseColor4(v[0], nullptr, 0);
}

// Decides which way parseColor() goes. rgb(), hsl() and hwb() count as modern only with from as
// their first argument; a function without arguments is decided by name alone.
bool isModernFunction(const ComponentValue& value) {
    if (value.kind != ComponentValue::Kind::Function)
        return false;
    std::string name = asciiLowercase(value.token.value);
    if (name == "lab" || name == "lch" || name == "oklab" || name == "oklch" || name == "color" ||
        name == "color-mix")
        return true;
    for (const auto& c : value.children) {
        if (c.isWhitespace())
            continue;
        return c.isToken(TokenType::Ident) && c.token.isIdent("from");
    }
    return false;
}

} // namespace

// Gives the text at a point between two serialised colours: progress 0 is the first and 1 the
// second. Values beyond that extrapolate, as 1.5 makes the shares -50 and 150.
std::optional<std::string> interpolateModernColors(std::string_view from, std::string_view to,
                                                   double progress) {
    auto a = parseSerializedColor4(from), b = parseSerializedColor4(to);
    // An empty result does not always mean a bad colour: two legacy colours also give none, and
    // the caller has to blend those itself.
    if (!a || !b || (a->legacy && b->legacy))
        return std::nullopt;
    // Colours other than legacy sRGB ones interpolate in Oklab.
    return serializeColor4(
        mixColors(*a, *b, (1 - progress) * 100, progress * 100, Space::Oklab, Hue::Shorter));
}

std::optional<ParsedColor> parseColor(const ComponentValue& value, const CurrentColor* current) {
    if (auto pair = lightDarkColors(value)) {
        // Both must be colours; the element's used scheme picks one.
        bool dark = current && current->dark;
        // Checks the side that is not chosen and drops its result. The chosen side keeps whatever
        // it parses to, be it currentcolor or a modern colour with text.
        if (!parseColor(*(dark ? pair->first : pair->second), current))
            return std::nullopt;
        return parseColor(*(dark ? pair->second : pair->first), current);
    }
    ParsedColor out;
    // Left unresolved: only the flag is set and rgba means nothing yet. computedColorText() puts
    // in the element's colour later.
    if (value.isToken(TokenType::Ident) && value.token.isIdent("currentcolor"))
        return out.currentColor = true, out;
    if (isModernFunction(value)) {
        auto c = parseColor4(value, current, 0);
        if (!c)
            return std::nullopt;
        // Both forms are kept, the clipped channels in rgba and the exact colour in the text.
        out.rgba = toRgba(*c);
        out.text = serializeColor4(*c);
        return out;
    }
    auto c = parseLegacyColor(value);
    if (!c)
        return std::nullopt;
    out.rgba = *c;
    return out;
}

// A colour must be the only component value apart from surrounding whitespace, so "red blue" is
// invalid.
std::optional<ParsedColor> parseColor(const ComponentValues& values, const CurrentColor* current) {
    ComponentValues trimmed = trimWhitespace(values);
    if (trimmed.size() != 1)
        return std::nullopt;
    return parseColor(trimmed[0], current);
}

std::string computedColorText(const ParsedColor& color, const CurrentColor& current) {
    // An empty text means that a legacy colour is current, so its rgba is written out instead.
    if (color.currentColor)
        return current.text.empty() ? serializeColor(current.rgba) : std::string(current.text);
    return color.text.empty() ? serializeColor(color.rgba) : color.text;
}

std::string serializeColor(const Rgba& c) {
    // The small addition makes up for floating point error: 50% times 2.55 can land a hair below
    // 127.5 and should still round to 128.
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
    // Tries two digits, then three, then four. An alpha of 0.5 is byte 128, or 0.50196; two digits
    // give 0.50, which rounds back to 128, so that is kept.
    for (int digits = 2; digits <= 4; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*f", digits, a);
        double back = std::strtod(buf, nullptr);
        if (std::lround(back * 255) == a8 || digits == 4) {
            alpha = buf;
            break;
        }
    }
    // Trims 0.50 to 0.5. For 0.00 the zeros go first and then the dot, which leaves a single 0.
    while (alpha.size() > 1 && alpha.back() == '0')
        alpha.pop_back();
    if (!alpha.empty() && alpha.back() == '.')
        alpha.pop_back();
    // The buffer is used again here, which works because alpha holds its own copy of the digits.
    std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %s)", channel(c.r), channel(c.g), channel(c.b),
                  alpha.c_str());
    return buf;
}

// Gives only the channels clipped to sRGB, without the exact text of a modern colour. currentcolor
// is refused because there is no element to take it from.
std::optional<Rgba> parseSerializedColor(std::string_view text) {
    auto parsed = parseColor(parseAListOfComponentValues(text));
    if (!parsed || parsed->currentColor)
        return std::nullopt;
    return parsed->rgba;
}

} // namespace ui_web::css
