// Colour management of decoded pixels through Little CMS 2: an embedded ICC profile, or a PNG's
// gAMA (with its cHRM chromaticities, else sRGB's), converted to sRGB as browsers show it.

#include "ColourProfiles.h"

#include <lcms2.h>

#include <memory>

namespace tovarin::image_loader::detail {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};

// Converts every RGBA texel in place; alpha is kept.
void convert(const Profile& source, DecodedImage& image) {
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) {
        return;
    }
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) {
        return;
    }
    const std::unique_ptr<void, TransformDeleter> transform(
        cmsCreateTransform(source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL,
                           cmsFLAGS_COPY_ALPHA | cmsFLAGS_HIGHRESPRECALC));
    if (!transform) {
        return;
    }
    const std::size_t texels = std::size_t{image.width} * image.height;
    cmsDoTransform(transform.get(), image.pixels.data(), image.pixels.data(), static_cast<cmsUInt32Number>(texels));
}

} // namespace

void applyIccProfile(std::span<const std::uint8_t> profile, DecodedImage& image) {
    if (profile.empty() || profile.size() > (64u << 20)) {
        return;
    }
    convert(Profile(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()))), image);
}

void applyGamma(double fileGamma, const Chromaticities* chromaticities, DecodedImage& image) {
    if (!(fileGamma > 0.0 && fileGamma < 100.0)) {
        return;
    }
    // Files store value = linear ^ gamma: decoding raises to 1 / gamma.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / fileGamma);
    if (curve == nullptr) {
        return;
    }
    const Chromaticities srgb{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    const Chromaticities& c = chromaticities != nullptr ? *chromaticities : srgb;
    const cmsCIExyY white{c.whiteX, c.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    convert(profile, image);
}

} // namespace tovarin::image_loader::detail
