# Canvas raster operations, export encoding and recorded canvas commands.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasRaster.cpp
  src/Canvas2d/CanvasExport.cpp
  src/Canvas2d/RecordedCanvasCommands.cpp)

tovarin_test(dom_core_canvas_raster_tests
  SOURCES
    tests/Canvas2d/CanvasRasterTests.cpp
    tests/Canvas2d/CanvasRasterReferenceTests.cpp
    tests/Canvas2d/BandedCanvasDrawTests.cpp
  DEPS tovarin_dom_core nlohmann_json::nlohmann_json ZLIB::ZLIB)
target_include_directories(dom_core_canvas_raster_tests PRIVATE src tests/PathRaster tests/record-support)
# Pixels recorded from headless Chromium by tests/Canvas2d/record/record-raster.mjs.
target_compile_definitions(dom_core_canvas_raster_tests PRIVATE
  TOVARIN_CANVAS_RECORD_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Canvas2d/record")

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

# Throughput of the raster operations, export and recorded draws (not a test: run by hand).
add_executable(dom_core_canvas_raster_bench bench/CanvasRasterBench.cpp)
target_compile_options(dom_core_canvas_raster_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_canvas_raster_bench PRIVATE src)
target_link_libraries(dom_core_canvas_raster_bench PRIVATE tovarin_dom_core benchmark::benchmark)
