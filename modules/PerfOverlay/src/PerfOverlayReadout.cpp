/*
 * Formats metric values as the short strings the overlay draws and grades a hitch rate. The
 * functions hold no state, so a layout can call them again on each pass.
 */
#include "PerfOverlayReadout.h"

#include <fmt/format.h>

namespace tovarin::perf_overlay {

std::string readoutText(const PerfMetricSnapshot& metric, const PerfMetricDef& def, bool compact) {
    std::string text(def.label);
    if (!metric.hasValue) {
        text += metric.unavailable ? " n/a" : " ...";
        return text;
    }
    // A negative precision is raised to 0, since fmt throws on one.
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
        // A leading vowel stays. "PRESENT" with a budget of 4 becomes "PRSNT", then "PRSN".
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

std::string chartScaleLabel(double maximum, std::string_view unit) {
    if (unit.empty() && maximum >= 1000000.0) {
        return fmt::format("{:.1f}M", maximum / 1000000.0);
    }
    // Only values without a unit are abbreviated: 16600 reads "17k", while 16600 with "ms" reads
    // "16600ms".
    if (unit.empty() && maximum >= 1000.0) {
        return fmt::format("{:.0f}k", maximum / 1000.0);
    }
    // From 10 up the decimal goes: 16.7 ms reads "17ms", 8.33 ms reads "8.3ms".
    if (maximum >= 10.0) {
        return fmt::format("{:.0f}{}", maximum, unit);
    }
    return fmt::format("{:.1f}{}", maximum, unit);
}

PerfHealth hitchHealth(double perMinute) {
    if (perMinute <= 1.6) {
        return PerfHealth::Ok;
    }
    return perMinute <= 5.0 ? PerfHealth::Slow : PerfHealth::Spike; // NaN lands on Spike
}

} // namespace tovarin::perf_overlay
