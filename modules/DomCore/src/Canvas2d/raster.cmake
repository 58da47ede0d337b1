# Canvas raster operations, export encoding and recorded canvas commands.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasRaster.cpp)

tovarin_test(dom_core_canvas_raster_tests
  SOURCES
    tests/Canvas2d/CanvasRasterTests.cpp
  DEPS tovarin_dom_core)
target_include_directories(dom_core_canvas_raster_tests PRIVATE src tests/PathRaster)
