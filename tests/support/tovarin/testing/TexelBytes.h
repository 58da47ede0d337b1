/*
 * Converts both ways between integer lists and byte vectors, returning a new vector each time.
 */
#pragma once

// Decoded pixels are std::byte; tests write and compare them as small integers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tovarin::testing {

inline std::vector<std::byte> texelBytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    out.reserve(values.size());
    for (const int v : values) {
        // Keeps the low eight bits: 255 stays 255, 256 becomes 0 and -1 becomes 255.
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

inline std::vector<std::byte> texelBytes(const std::vector<std::uint8_t>& values) {
    const auto* begin = reinterpret_cast<const std::byte*>(values.data());
    // Pointers cannot become std::byte elements, so the braces select the iterator-range
    // constructor.
    return {begin, begin + values.size()};
}

inline std::vector<std::uint8_t> texelValues(const std::vector<std::byte>& bytes) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return {begin, begin + bytes.size()};
}

} // namespace tovarin::testing
