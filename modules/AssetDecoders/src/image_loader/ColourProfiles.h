#pragma once

// Decoded RGBA8 pixels converted in place to sRGB from the colour space their file names. A
// profile that cannot be read, or that is not an RGB profile, leaves the pixels as they are.

#include "tovarin/image_loader/DecodedImage.h"

#include <cstdint>
#include <span>

namespace tovarin::image_loader::detail {

struct Chromaticities {
    double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

void applyIccProfile(std::span<const std::uint8_t> profile, DecodedImage& image);
// `fileGamma` as a PNG's gAMA gives it (0.45455 for 1/2.2); sRGB's primaries when none are given.
void applyGamma(double fileGamma, const Chromaticities* chromaticities, DecodedImage& image);

} // namespace tovarin::image_loader::detail
