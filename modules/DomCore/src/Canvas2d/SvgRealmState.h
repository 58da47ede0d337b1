#pragma once

// A realm's SVG rasters, kept in the realm record: stored scenes, image variants and consumers.

namespace tovarin::dom_core::detail {

struct SvgRealmState {};

} // namespace tovarin::dom_core::detail
