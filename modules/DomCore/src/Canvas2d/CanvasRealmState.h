#pragma once

// A realm's 2D canvases, kept in the realm record: raster records by identity, owners and charges.

namespace tovarin::dom_core::detail {

struct CanvasRealmState {};

} // namespace tovarin::dom_core::detail
