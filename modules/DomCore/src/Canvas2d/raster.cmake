# Canvas raster operations, export encoding and recorded canvas commands.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasRaster.cpp
  src/Canvas2d/CanvasExport.cpp
  src/Canvas2d/RecordedCanvasCommands.cpp)

tovarin_test(dom_core_canvas_raster_tests
  SOURCES
    tests/Canvas2d/CanvasRasterTests.cpp
  DEPS tovarin_dom_core)
target_include_directories(dom_core_canvas_raster_tests PRIVATE src tests/PathRaster)

# Export encoding, against facts recorded from headless Chromium (tests/Canvas2d/record).
tovarin_test(dom_core_canvas_export_tests
  SOURCES
    tests/Canvas2d/CanvasExportTests.cpp
  DEPS tovarin_dom_core nlohmann_json::nlohmann_json)
target_include_directories(dom_core_canvas_export_tests PRIVATE src tests/PathRaster)
target_compile_definitions(dom_core_canvas_export_tests PRIVATE
  TOVARIN_CANVAS_RECORD_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Canvas2d/record")

# The recorded-draw queues: ordering, settling, budgets and concurrent drains; also under ThreadSanitizer.
tovarin_test(dom_core_recorded_canvas_commands_tests
  SOURCES
    tests/Canvas2d/RecordedCanvasCommandsTests.cpp
  DEPS tovarin_dom_core
  TSAN)
target_include_directories(dom_core_recorded_canvas_commands_tests PRIVATE src tests/PathRaster)
