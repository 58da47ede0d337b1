#pragma once

#include "tovarin/dom_core/PathRaster.h"
#include "PathRaster/PathRasterTestHooks.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail::testing {

inline DecodedImage makeRaster(std::uint32_t w, std::uint32_t h, std::uint32_t fill = 0) {
    DecodedImage r;
    r.width = w;
    r.height = h;
    r.pixels.resize(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        for (int c = 0; c < 4; ++c)
            r.pixels[i * 4 + c] = static_cast<std::byte>(std::uint8_t(fill >> (8 * c)));
    return r;
}

inline std::uint32_t pixel(const DecodedImage& r, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p =
        reinterpret_cast<const std::uint8_t*>(r.pixels.data()) + (std::size_t(y) * r.width + x) * 4;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint8_t channel(const DecodedImage& r, std::uint32_t x, std::uint32_t y, int c) {
    return std::to_integer<std::uint8_t>(r.pixels[(std::size_t(y) * r.width + x) * 4 + c]);
}

inline PathPolyline rect(double x0, double y0, double x1, double y1) {
    return PathPolyline{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true};
}

constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (std::uint32_t(a) << 24);
}

template <class E, class F> std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

} // namespace tovarin::dom_core::detail::testing
