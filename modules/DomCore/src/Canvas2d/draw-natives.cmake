# Canvas draw, path, text and PNG natives, and canvas text.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasDrawNatives.cpp
  src/Canvas2d/CanvasPathNatives.cpp
  src/Canvas2d/CanvasPatternPaint.cpp
  src/Canvas2d/CanvasPngNatives.cpp
  src/Canvas2d/CanvasTextNative.cpp
  src/Canvas2d/CanvasText.cpp)
tovarin_test(dom_core_canvas_text_tests
  SOURCES tests/Canvas2d/CanvasTextTests.cpp
  DEPS tovarin_dom_core)
target_include_directories(dom_core_canvas_text_tests PRIVATE src)
tovarin_test(dom_core_canvas_draw_tests
  SOURCES
    tests/Canvas2d/CanvasDrawNativesTests.cpp
    tests/Canvas2d/CanvasPngNativesTests.cpp
    tests/Canvas2d/CanvasTextNativeTests.cpp
  DEPS tovarin_dom_core tovarin_js_runtime tovarin_web_workers nlohmann_json::nlohmann_json)
target_include_directories(dom_core_canvas_draw_tests PRIVATE src tests/Canvas2d tests/record-support)
target_compile_definitions(dom_core_canvas_draw_tests PRIVATE
  TOVARIN_CANVAS_DRAW_RECORD_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Canvas2d/record")

# The draw natives end to end from script (not a test: run by hand).
if(TARGET benchmark::benchmark)
  add_executable(dom_core_canvas_draw_bench bench/CanvasDrawNativesBench.cpp)
  target_compile_options(dom_core_canvas_draw_bench PRIVATE ${TOVARIN_WARNINGS})
  target_include_directories(dom_core_canvas_draw_bench PRIVATE src tests/Canvas2d ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(dom_core_canvas_draw_bench PRIVATE tovarin_dom_core tovarin_js_runtime tovarin_web_workers
                        benchmark::benchmark)
endif()
