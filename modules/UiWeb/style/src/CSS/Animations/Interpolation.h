// CSS Animations and Transitions: timing functions and interpolation of computed values.
#pragma once

#include <string>
#include <string_view>

#include "PropertyTable.generated.h"

namespace ui_web::css {

// The output progress of a timing function (its computed text) at input progress p.
double applyTimingFunction(std::string_view easing, double p, bool beforeFlag = false);

// Interpolate two computed value texts of a property at progress p: numbers, lengths, colours
// and lists of them interpolate piecewise; anything else flips at the midpoint.
std::string interpolateValue(generated::PropertyId id, const std::string& from, const std::string& to, double p);

// The i-th item of a comma-separated computed list, cycling.
std::string listItem(const std::string& list, size_t i);
size_t listLength(const std::string& list);

}  // namespace ui_web::css
