#pragma once

// The arithmetic of the X11 display layer, kept free of X headers so that it can be checked on its
// own.

#include <array>
#include <cstdint>

namespace x11::detail {

// Refresh rate in whole hertz of a RandR mode; 0 when a total is 0. modeFlags are RandR mode flags
// (interlaced modes count fields, double-scan modes draw every line twice).
std::int32_t refreshRateOfMode(std::uint32_t dotClock, std::uint16_t horizontalTotal,
                               std::uint16_t verticalTotal, std::uint32_t modeFlags);

// _NET_WM_WINDOW_OPACITY of an opacity: alpha × 2^32, clamped to 0 .. 0xFFFFFFFF (NaN gives 0).
std::uint32_t opacityValue(float alpha);

// An XKB key name (4 bytes, padded with NULs or spaces) as NUL-terminated text without the padding;
// inner spaces stay.
std::array<char, 5> physicalKeyNameText(const char (&name)[4]);

} // namespace x11::detail
