#pragma once

// The non-finite values the path tests feed the rasteriser.

#include <limits>

namespace tovarin::dom_core::detail::non_finite {

inline const double NaN = std::numeric_limits<double>::quiet_NaN();
inline const double Inf = std::numeric_limits<double>::infinity();

} // namespace tovarin::dom_core::detail::non_finite
