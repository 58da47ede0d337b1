#pragma once

// What the DOM script's private SVG image pipeline answers when the host prepares an SVG document
// as an element's image: the document's sizing metadata and, unless it renders nothing, the
// stored variant's identity and pixels.

#include "tovarin/image_loader/ImageLoader.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tovarin::dom_core {

struct PrivateSvgImageMetadata {
    std::optional<double> intrinsicWidth;
    std::optional<double> intrinsicHeight;
    std::optional<double> ratio;
    double naturalWidth = 0.0;
    double naturalHeight = 0.0;
    bool emptyRender = false;

    friend bool operator==(const PrivateSvgImageMetadata&, const PrivateSvgImageMetadata&) = default;
};

struct PreparedPrivateSvgImage {
    PrivateSvgImageMetadata metadata;
    bool empty = false;
    std::uint64_t variant = 0; // 0 when empty
    std::shared_ptr<const image_loader::DecodedImage> pixels;
};

} // namespace tovarin::dom_core
