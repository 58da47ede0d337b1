#pragma once

// Entries of the pipeline-cache probe's store mode, made again by the tests that check them.

#include <cstdint>
#include <string>

namespace rhi::test {

inline std::string syntheticKey(std::uint64_t i) { return "key " + std::to_string(i); }

// Bytes that differ from entry to entry and along the entry.
inline std::string syntheticValue(std::uint64_t i, std::uint64_t bytes) {
    std::string value(bytes, '\0');
    std::uint64_t state = i * 0x9e3779b97f4a7c15ull + 1;
    for (char& c : value) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state & 0xff);
    }
    return value;
}

} // namespace rhi::test
