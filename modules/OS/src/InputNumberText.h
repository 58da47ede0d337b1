#pragma once

// Shortest round-trip text of a number, for values quoted in validation messages.

#include <charconv>
#include <string>

namespace os::detail {

inline std::string numberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace os::detail
