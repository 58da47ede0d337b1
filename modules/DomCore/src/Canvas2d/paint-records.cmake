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

# Recorded Chromium Canvas 2D pixels (tests/Canvas2d/reference/record.mjs) of calls replayed through
# the paint records and the paint operations.
tovarin_test(dom_core_canvas_paint_reference_tests
  SOURCES tests/Canvas2d/CanvasPaintReferenceTests.cpp
  DEPS tovarin_dom_core nlohmann_json::nlohmann_json ZLIB::ZLIB)
target_include_directories(dom_core_canvas_paint_reference_tests PRIVATE src tests/PathRaster)
target_compile_definitions(dom_core_canvas_paint_reference_tests PRIVATE
  TOVARIN_CANVAS_PAINT_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Canvas2d/reference")

# Costs of the clip caches and the clipped paint road (not a test: run by hand).
add_executable(dom_core_canvas_paint_bench bench/CanvasPaintBench.cpp)
target_compile_options(dom_core_canvas_paint_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_canvas_paint_bench PRIVATE src)
target_link_libraries(dom_core_canvas_paint_bench PRIVATE tovarin_dom_core benchmark::benchmark)

# Clip mask caches used from several threads; also run under ThreadSanitizer.
tovarin_test(dom_core_canvas_clip_threads_tests
  SOURCES tests/Canvas2d/CanvasClipThreadsTests.cpp
  DEPS tovarin_dom_core
  TSAN)
target_include_directories(dom_core_canvas_clip_threads_tests PRIVATE src tests/PathRaster)
