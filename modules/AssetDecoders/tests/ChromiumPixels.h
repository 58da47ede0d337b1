#pragma once

// Decoded pixels against Chromium's getImageData read-back of the same file.

#include "tovarin/image_loader/DecodedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tovarin::image_loader::testing {

// Chromium keeps canvas pixels premultiplied: a straight channel `c` under alpha `a` reads back
// from getImageData as this.
inline int throughPremultipliedStore(int c, int a) {
    const int premultiplied = (c * a + 127) / 255;
    return std::min(255, (premultiplied * 255 + a / 2) / a);
}

// Opaque texels match within 2 (JPEG upsampling and IDCT rounding); translucent ones as the
// premultiplied store gives them back, within 2; under zero alpha only the alpha. Gives the worst
// difference: 0, 1 or 2, or 3 where only a translucent texel differs from the stored value.
inline int expectChromiumPixels(const DecodedImage& decoded, const std::vector<int>& rgba) {
    EXPECT_EQ(decoded.pixels.size(), rgba.size());
    if (decoded.pixels.size() != rgba.size()) {
        return 3;
    }
    int worst = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        const int alpha = rgba[i | 3];
        const int ours = std::to_integer<int>(decoded.pixels[i]);
        if ((i & 3) == 3 || alpha == 255) {
            EXPECT_LE(std::abs(ours - rgba[i]), 2) << "byte " << i;
            worst = std::max(worst, std::abs(ours - rgba[i]));
            continue;
        }
        if (alpha == 0) continue;
        EXPECT_LE(std::abs(throughPremultipliedStore(ours, alpha) - rgba[i]), 2) << "byte " << i;
        worst = std::max(worst, std::abs(ours - rgba[i]) > 2 ? 3 : std::abs(ours - rgba[i]));
    }
    return worst;
}

} // namespace tovarin::image_loader::testing
