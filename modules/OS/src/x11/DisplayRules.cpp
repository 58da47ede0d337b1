#include "DisplayRules.h"

#include <cmath>

namespace x11::detail {

namespace {

constexpr std::uint32_t kModeFlagInterlace = 16;
constexpr std::uint32_t kModeFlagDoubleScan = 32;

} // namespace

std::int32_t refreshRateOfMode(std::uint32_t dotClock, std::uint16_t horizontalTotal, std::uint16_t verticalTotal,
                               std::uint32_t modeFlags) {
    double lines = verticalTotal;
    if (modeFlags & kModeFlagDoubleScan) lines *= 2.0;
    if (modeFlags & kModeFlagInterlace) lines /= 2.0; // one field per refresh
    if (horizontalTotal == 0 || !(lines > 0.0)) return 0;
    // std::round takes halves away from zero.
    return static_cast<std::int32_t>(std::round(static_cast<double>(dotClock) / (lines * horizontalTotal)));
}

std::uint32_t opacityValue(float alpha) {
    const float scaled = alpha * 4294967296.0f; // 2^32: 1.0 is fully opaque
    if (!(scaled > 0.0f)) return 0;             // negative and NaN
    if (scaled >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(scaled));
}

std::array<char, 5> physicalKeyNameText(const char (&name)[4]) {
    std::array<char, 5> text{};
    int length = 0;
    for (int i = 0; i < 4; ++i) {
        // NUL and space both pad (byte AND 0xDF is 0); only trailing padding goes.
        if ((static_cast<unsigned char>(name[i]) & 0xDF) != 0) length = i + 1;
    }
    for (int i = 0; i < length; ++i) text[static_cast<std::size_t>(i)] = name[i];
    return text;
}

} // namespace x11::detail
