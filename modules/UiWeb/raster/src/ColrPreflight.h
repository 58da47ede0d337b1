/*
 * Declares the check that bounds a glyph's raw paint graph, using a cache entry the caller keeps
 * for each face.
 */
#pragma once

#include "ui_web/colr_raster/ColrRaster.h"

#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ui_web::colr_raster::detail {

// Returns nothing when the graph passes or the glyph has no record; may rebuild `entry`.
std::optional<ColrRasterError> preflightPaintGraph(std::span<const std::uint8_t> colr, std::uint32_t glyph,
                                                   std::size_t operationLimit, std::optional<PreflightCache>& entry,
                                                   std::uint64_t serial);

} // namespace ui_web::colr_raster::detail
