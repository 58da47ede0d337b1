// Computed values: lengths with calc(), min(), max() and clamp(), colours, keywords and the
// serialisation getComputedStyle gives, per value kind of the property table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CSS/Syntax/Token.h"
#include "CSS/Values/Color.h"
#include "PropertyTable.generated.h"

namespace ui_web::css {

using generated::PropertyId;
using generated::ValueKind;

struct ComputeContext {
    double fontSize = 16; // the element's font size (px); for font-size itself, the parent's
    double parentFontSize = 16;
    double rootFontSize = 16;
    double lineHeight = 19.2; // the element's computed line height (px), for lh
    double rootLineHeight = 19.2;
    double viewportWidth = 0, viewportHeight = 0;
    Rgba currentColor;                 // the element's color, for currentcolor
    std::string_view currentColorText; // and its computed text (oklch() and the like keep their form)
    std::string_view parentValue;      // parent's computed text of the property (bolder, lighter)
    std::string_view borderStyle;      // the matching border or outline style (border widths)
    bool parsingOnly = false;          // parse-time validation: units need not resolve
    std::string_view baseUrl;          // the declaring sheet's base URL (relative url() values)
    bool monospaceQuirk = false;       // font-family is exactly monospace (medium is 13px)
    bool darkScheme = false;           // the used colour scheme is dark (the device prefers light)
    // The nearest containers' content boxes for cqw/cqi (inline-size or size) and cqh/cqb (size);
    // negative without one, and the units then read the viewport.
    double containerWidth = -1, containerHeight = -1;
};

struct LengthValue {
    double px = 0;
    double percent = 0;
    bool hasPercent = false;
    bool hasLength = false;
    bool isNumber = false; // a plain number (line-height, flex factors)
    std::string text;      // min()/max()/clamp() over percentages keep their text
};

// One length-percentage (or number) value, including math functions.
std::optional<LengthValue> evaluateLength(const ComponentValue& value, const ComputeContext& context,
                                          bool allowNumber);
std::string serializeLength(const LengthValue& value);
// An angle (a dimension or a math function of angles) in degrees.
std::optional<double> evaluateAngleDegrees(const ComponentValue& value);

// The computed value text of a longhand, or nullopt when the value is invalid for it.
std::optional<std::string> computeValue(PropertyId id, const ComponentValues& value,
                                        const ComputeContext& context);
bool isValidValue(PropertyId id, const ComponentValues& value);

// One transform function in its primitive form: translate(x, y) in px, scale(x, y), rotate(a),
// skew(ax, ay), skewX(a) and skewY(a) in degrees, or matrix(a, b, c, d, e, f).
struct TransformFunction {
    enum class Kind : uint8_t { Translate, Scale, Rotate, Skew, SkewX, SkewY, Matrix };
    Kind kind = Kind::Matrix;
    std::vector<double> args;
};

// The functions of a 2D transform list without percentages, as animations interpolate them;
// nullopt for "none", invalid lists and lists that keep their text.
std::optional<std::vector<TransformFunction>> computeTransformFunctions(const ComponentValues& value,
                                                                        const ComputeContext& context);
std::array<double, 6> transformFunctionMatrix(const TransformFunction& function);
std::array<double, 6> multiplyTransforms(const std::array<double, 6>& left,
                                         const std::array<double, 6>& right);
std::string serializeMatrix(const std::array<double, 6>& m);
// The computed text of a function list: the product of its matrices.
std::string serializeTransformMatrix(const std::vector<TransformFunction>& functions);
// A function list as CSS text in px and degrees, and back.
std::string serializeTransformFunctions(const std::vector<TransformFunction>& functions);
std::optional<std::vector<TransformFunction>> parseTransformFunctions(std::string_view text);

// A URL resolved against a base URL (unchanged when either has no scheme).
std::string resolveUrl(std::string_view url, std::string_view base);

// A list's items at the top level (commas inside functions do not split), each without the spaces
// after its comma.
std::vector<std::string> splitTopLevelList(const std::string& text);

} // namespace ui_web::css
