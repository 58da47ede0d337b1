#pragma once

// How a recorded call answer is compared with Chromium's.

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tovarin::webgl::test {

// Numbers match when equal, or for fractions within float precision; read-back bytes may differ
// by one step of 8-bit rounding between rasterisers.
inline bool sameAnswer(const nlohmann::json& ours, const nlohmann::json& theirs, bool pixels) {
    if (ours.is_number() && theirs.is_number()) {
        const double a = ours.get<double>();
        const double b = theirs.get<double>();
        return a == b || std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b)) || (pixels && std::abs(a - b) <= 1);
    }
    if (ours.is_array() && theirs.is_array()) {
        if (ours.size() != theirs.size()) {
            return false;
        }
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!sameAnswer(ours[i], theirs[i], pixels)) {
                return false;
            }
        }
        return true;
    }
    if (ours.is_object() && theirs.is_object()) {
        for (const auto& [key, value] : theirs.items()) {
            if (!ours.contains(key) || !sameAnswer(ours[key], value, pixels)) {
                return false;
            }
        }
        return ours.size() == theirs.size();
    }
    return ours == theirs;
}

} // namespace tovarin::webgl::test
