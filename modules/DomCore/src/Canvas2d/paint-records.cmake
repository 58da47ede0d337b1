# Canvas paint records, clip masks and paint operations.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasPaintRecords.cpp
  src/Canvas2d/CanvasClipMasks.cpp
  src/Canvas2d/CanvasPaintOps.cpp)

tovarin_test(dom_core_canvas_paint_tests
  SOURCES
    tests/Canvas2d/CanvasPaintRecordsTests.cpp
    tests/Canvas2d/CanvasClipMasksTests.cpp
    tests/Canvas2d/CanvasPaintOpsTests.cpp
  DEPS tovarin_dom_core)
target_include_directories(dom_core_canvas_paint_tests PRIVATE src tests/PathRaster)
