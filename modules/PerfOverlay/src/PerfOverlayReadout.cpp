#include "PerfOverlayReadout.h"

#include <fmt/format.h>

namespace tovarin::perf_overlay {

std::string readoutText(const PerfMetricSnapshot& metric, const PerfMetricDef& def, bool compact) {
    std::string text(def.label);
    if (!metric.hasValue) {
        text += metric.unavailable ? " n/a" : " ...";
        return text;
    }
    const int precision = def.precision < 0 ? 0 : def.precision;
    text += ' ';
    text += fmt::format("{:.{}f}", metric.current, precision);
    text += def.unit;
    if (!compact) {
        text += "  p95 ";
        text += fmt::format("{:.{}f}", metric.p95, precision);
    }
    return text;
}

std::string shortenedLabel(std::string_view label, std::size_t budget) {
    if (label.size() <= budget) {
        return std::string(label);
    }
    std::string kept;
    for (const char c : label) {
        const bool vowel = c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
        if (c == ' ' || (vowel && !kept.empty())) {
            continue;
        }
        kept += c;
    }
    if (kept.size() > budget) {
        kept.resize(budget);
    }
    return kept;
}

} // namespace tovarin::perf_overlay
