// CSS Animations and Transitions: timing functions and interpolation of computed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CSS/Values/ComputedValues.h"
#include "PropertyTable.generated.h"

namespace ui_web::css {

// The output progress of a timing function (its computed text) at input progress p.
double applyTimingFunction(std::string_view easing, double p, bool beforeFlag = false);

// Interpolate two computed value texts of a property at progress p: numbers, lengths, colours
// and lists of them interpolate piecewise; anything else flips at the midpoint.
std::string interpolateValue(generated::PropertyId id, const std::string& from, const std::string& to,
                             double p);

// A transform keyframe: its computed text and, for 2D lists, its functions.
struct TransformKeyframe {
    std::string text;
    std::optional<std::vector<TransformFunction>> functions;
};

// Transform lists interpolate function by function while their primitives match, the rest as
// matrices; "none" stands for the other list's identity functions. The result is computed text.
std::string interpolateTransform(const TransformKeyframe& from, const TransformKeyframe& to, double p);

// The i-th item of a comma-separated computed list, cycling.
std::string listItem(const std::string& list, size_t i);
size_t listLength(const std::string& list);

} // namespace ui_web::css
