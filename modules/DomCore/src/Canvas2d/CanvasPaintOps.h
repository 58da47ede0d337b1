#pragma once

// The paint operations: the CPU back end's entry point for one decoded Canvas 2D command each. The
// canvas command executor's CPU replayer and the realm's recorded draws call them with the same
// arguments, prepared from the paint records by the shared decoders (CanvasPaintRecords.h). Each
// draws into the canvas raster and returns whether it wrote. A canvas is painted by one thread at a
// time; source images are immutable shared objects.

#include <functional>
#include "Canvas2d/CanvasClipMasks.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "tovarin/dom_core/PathGeometry.h"
#include "tovarin/dom_core/PathRaster.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tovarin::dom_core::detail {

struct PathLines;

bool paintCanvasFill(DecodedImage& raster, double x, double y, double width, double height,
                     const CanvasRasterColor& color);
bool paintCanvasStroke(DecodedImage& raster, double x, double y, double width, double height,
                       double lineWidth, const CanvasRasterColor& color);
bool paintCanvasClear(DecodedImage& raster, double x, double y, double width, double height);
bool paintCanvasClearBounds(DecodedImage& raster, double left, double top, double right, double bottom);
bool paintCanvasDraw(DecodedImage& raster, const std::shared_ptr<const DecodedImage>& source, double x,
                     double y);
bool paintCanvasDrawImage(DecodedImage& raster, const std::shared_ptr<const DecodedImage>& source, double x,
                          double y);
bool paintCanvasPut(DecodedImage& raster, std::span<const std::uint8_t> pixels, unsigned width,
                    unsigned height, double x, double y);

bool paintCanvasDrawScaled(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                           const std::shared_ptr<const DecodedImage>& source, const std::vector<double>& clip,
                           std::span<const double> paint);
bool paintCanvasDrawImageScaled(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                                const std::shared_ptr<const DecodedImage>& source,
                                const std::vector<double>& clip, std::span<const double> paint);

// `paint` is the fill paint block (its shadow blur is read from it); the other arguments are what
// decodeCanvasFillPaint and decodeCanvasPath give. `Path` is a PathBuilder or a path of lines only
// (PathLines, `decodePathStream`'s compact form, whose one-subpath point storage is left in `path`
// afterwards).
template <class Path>
bool paintCanvasFillPath(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                         const std::vector<double>& clip, const std::vector<double>& paint, Path& path,
                         PathFillRule rule, PathRasterColor fill, const std::optional<PathGradient>& gradient,
                         double shadowOffsetX, double shadowOffsetY, PathCompositeOp op,
                         PathRasterColor shadow, const PathPattern* pattern = nullptr);
// `paint` is the stroke paint block; the path is in device space and is stroked in user space
// through the inverse transform, so a non-uniform transform shapes the line.
template <class Path>
bool paintCanvasStrokePath(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                           const std::vector<double>& clip, const std::vector<double>& paint,
                           Path& path, const PathStrokeStyle& style, const PathTransform& transform,
                           const PathTransform& inverse, double maxScale, PathRasterColor stroke,
                           const std::optional<PathGradient>& gradient, double shadowOffsetX,
                           double shadowOffsetY, PathCompositeOp op, PathRasterColor shadow,
                           const PathPattern* pattern = nullptr);

// An image paint record of 6, 7, 11, 12, 17, 20, 21 or 24 values, drawn under a clip mask (empty for
// none). `quality` applies to the shorter shapes; 20- and 24-value records carry their own.
bool drawCanvasImagePaint(DecodedImage& raster, const DecodedImage& source, std::span<const double> paint,
                          std::span<const std::uint8_t> clip, int quality);
// Whether drawing a 20- or 24-value record of another image without a clip or filter reads and
// writes only its own rows (a transformed draw with a direct operation and no shadow), so queued
// draws of it may run in bands.
[[nodiscard]] bool canvasImagePaintBandable(const DecodedImage& source, std::span<const double> paint);

// The canvas drawing model in full, for a draw under a blend operation or a filter with a shadow:
// the shape drawn alone (source-over, no clip) into a layer and filtered, its shadow cast from the
// layer's alpha and composited under `op`, then the layer composited under `op`. The layer holds
// the global alpha, so `shadowWithoutAlpha` is the shadow colour without it.
bool paintThroughShadowLayers(DecodedImage& raster, PathCompositeOp op, std::span<const std::uint8_t> clip,
                              PathRasterColor shadowWithoutAlpha, double blur, double offsetX, double offsetY,
                              const std::function<bool(DecodedImage&)>& drawShape);

} // namespace tovarin::dom_core::detail
