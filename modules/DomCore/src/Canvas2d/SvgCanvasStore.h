#pragma once

// SVG canvases on the canvas executor: an SVG raster store translated into executor commands
// instead of being drawn on the CPU, the reasons a store falls back to the CPU, the CPU redraw of
// an SVG canvas the executor lost, and the release of its layer canvases. Realm mutex held, on the
// owner thread.

#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/SvgCanvasTranslation.h"
#include "tovarin/dom_core/CanvasFrameSet.h"

#include <cstdint>
#include <memory>
#include <span>

namespace tovarin::dom_core::detail {

// SVG canvases take executor canvas ids above every canvas identity a realm issues.
inline constexpr std::uint64_t kFirstSvgCanvasId = std::uint64_t{1} << 53;

void countSvgGpuFallback(RealmControl& control, SvgGpuFallback reason);

// Records the stream on the executor as the record's SVG canvas; `raster` is a fresh transparent
// raster of the target extent, charged to the image budget, which the record adopts. False when
// the caller must draw the stream on the CPU (the reason counted). Needs an executor client.
bool storeSvgCanvas(RealmControl& control, std::uint64_t key, CanvasRasterRecord& record,
                    const std::shared_ptr<ChargedRaster>& raster, std::span<const double> commands,
                    std::uint64_t scratchBudget, SvgTextRasterCache* textCache);

// An executor-backed SVG canvas the executor lost is redrawn on the CPU and demoted; otherwise
// nothing. A failing redraw throws and leaves the record as it was.
void recoverSvgCanvas(RealmControl& control, std::uint64_t key, CanvasRasterRecord& record);

// Releases the record's executor canvases (its drawing and layer canvases) in one call.
void finishSvgCanvas(RealmControl& control, CanvasRasterRecord& record);

// Whether `candidate` replaces `current` as the published version of an SVG canvas.
[[nodiscard]] bool svgCanvasPublicationSupersedes(bool svgPublished, bool executorBacked, std::uint64_t generation,
                                                  const CanvasFrameBinding& candidate,
                                                  const CanvasFrameBinding& current);

} // namespace tovarin::dom_core::detail
