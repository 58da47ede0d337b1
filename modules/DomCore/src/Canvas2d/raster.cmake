# Canvas raster operations, export encoding and recorded canvas commands.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasRaster.cpp)
