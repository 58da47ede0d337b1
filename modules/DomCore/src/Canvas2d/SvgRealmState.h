#pragma once

// A realm's SVG rasters, kept in the realm record: the cache of SVG text runs, the metadata and
// variants of private SVG image sources, and the rasters stored for their other consumers.

#include "tovarin/dom_core/PrivateSvgImage.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_core::detail {

class SvgTextRasterCache;

// Consumer identities start far above image element identities, which start at 1, so one number
// space serves both in display-list sources.
inline constexpr std::uint64_t kFirstSvgConsumerIdentity = 1'099'511'627'776; // 2^40

// A source's metadata as the script reports it, in the form the host is handed it.
using SvgImageMetadata = PrivateSvgImageMetadata;

// The SVG side of one image element record, for the load generation it was recorded in; a newer
// load of the element makes it stale.
struct SvgImageElementState {
    std::uint64_t loadGeneration = 0;
    std::optional<SvgImageMetadata> metadata;
    std::uint64_t variant = 0; // the last stored variant's identity, 0 for none
    // The data: images inside the document, decoded once; each aliases the raster owner that holds
    // its share of the image budget.
    std::vector<std::shared_ptr<const image_loader::DecodedImage>> nestedImages;
};

struct SvgConsumerVariant {
    std::uint64_t element = 0;
    std::uint64_t loadGeneration = 0;
    // Aliases the raster owner that holds the pixels' budget reservation.
    std::shared_ptr<const image_loader::DecodedImage> pixels;
};

struct SvgRealmState {
    // Made by the first SVG raster store; handed to every replay of the realm's inline SVG.
    std::shared_ptr<SvgTextRasterCache> textCache;
    std::unordered_map<std::uint64_t, SvgImageElementState> elements;
    std::unordered_map<std::uint64_t, SvgConsumerVariant> consumers;
    std::uint64_t nextConsumerIdentity = kFirstSvgConsumerIdentity;
    std::uint64_t nextVariantIdentity = 1;
};

} // namespace tovarin::dom_core::detail
