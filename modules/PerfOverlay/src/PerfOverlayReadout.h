#pragma once

// The texts the layouts draw for one metric.

#include "tovarin/perf_overlay/PerfOverlayStats.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarin::perf_overlay {

// "LABEL value+unit", then "  p95 value" unless compact; " n/a" or " ..." after the label
// without a value.
[[nodiscard]] std::string readoutText(const PerfMetricSnapshot& metric, const PerfMetricDef& def,
                                      bool compact);

// A label of more than `budget` characters loses its spaces and non-leading vowels, then is cut
// to `budget` characters.
[[nodiscard]] std::string shortenedLabel(std::string_view label, std::size_t budget);

// The full-scale label of a bar chart: "1.5M", "3k", "17ms", "8.3ms".
[[nodiscard]] std::string chartScaleLabel(double maximum, std::string_view unit);

// How the header colours a hitch rate: Ok up to 1.6 a minute, Slow up to 5, else Spike.
[[nodiscard]] PerfHealth hitchHealth(double perMinute);

} // namespace tovarin::perf_overlay
