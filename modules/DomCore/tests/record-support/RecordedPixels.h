#pragma once

// Pixels recorded from Chromium (Base64, optionally deflated) and their comparison with ours, in
// premultiplied 8-bit units: the largest difference of alpha and of each colour channel times
// alpha. A pixel whose 3 x 3 neighbourhood is flat in both images is interior and must agree
// closely; the others are edges, where anti-aliasing differs (our rasteriser samples four
// sub-scanlines per row with exact horizontal coverage and flattens curves within 0.25 px, Skia
// samples its own way), and the mean difference over the image stays small.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tovarin::dom_core::test {

inline std::string readRecordedText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::uint8_t> base64Decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : in) {
        const auto p = chars.find(c);
        if (p == std::string::npos) {
            continue;
        }
        buffer = (buffer << 6) | std::uint32_t(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(buffer >> bits));
        }
    }
    return out;
}

// Deflated bytes of a known size; empty when they do not inflate to exactly that size.
inline std::vector<std::uint8_t> inflate(const std::vector<std::uint8_t>& in, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    uLongf length = uLongf(size);
    if (uncompress(out.data(), &length, in.data(), uLong(in.size())) != Z_OK || length != size) {
        return {};
    }
    return out;
}

struct PixelDifference {
    int interior = 0;  // largest difference of interior pixels
    int edge = 0;      // largest difference of edge pixels
    double mean = 0.0; // over all pixels
    int changed = 0;   // pixels the recording drew (alpha above 0)
};

inline std::vector<int> premultipliedPixels(const std::uint8_t* p, std::size_t pixels) {
    std::vector<int> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 4 + 3] = p[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            out[i * 4 + c] = int(std::lround(p[i * 4 + c] * p[i * 4 + 3] / 255.0));
        }
    }
    return out;
}

// Two straight RGBA images of `w` by `h`; a neighbourhood is flat when no channel of it moves by
// more than `flatness` from the centre.
inline PixelDifference comparePixels(const std::uint8_t* ours, const std::uint8_t* recorded, int w, int h,
                                     int flatness = 3) {
    const std::vector<int> a = premultipliedPixels(ours, std::size_t(w) * h);
    const std::vector<int> b = premultipliedPixels(recorded, std::size_t(w) * h);
    const auto flat = [&](const std::vector<int>& img, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                for (int c = 0; c < 4; ++c) {
                    if (std::abs(img[(ny * w + nx) * 4 + c] - img[(y * w + x) * 4 + c]) > flatness) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    PixelDifference d;
    double sum = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int worst = 0;
            for (int c = 0; c < 4; ++c) {
                worst = std::max(worst, std::abs(a[(y * w + x) * 4 + c] - b[(y * w + x) * 4 + c]));
            }
            sum += worst;
            d.changed += b[(y * w + x) * 4 + 3] != 0;
            int& slot = flat(a, x, y) && flat(b, x, y) ? d.interior : d.edge;
            slot = std::max(slot, worst);
        }
    }
    d.mean = sum / double(std::size_t(w) * h);
    return d;
}

inline PixelDifference comparePixels(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& recorded,
                                     int w, int h, int flatness = 3) {
    return comparePixels(ours.data(), recorded.data(), w, h, flatness);
}

inline PixelDifference comparePixels(const std::vector<std::byte>& ours,
                                     const std::vector<std::uint8_t>& recorded, int w, int h,
                                     int flatness = 3) {
    return comparePixels(reinterpret_cast<const std::uint8_t*>(ours.data()), recorded.data(), w, h, flatness);
}

} // namespace tovarin::dom_core::test
