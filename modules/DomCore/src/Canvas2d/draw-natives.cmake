# Canvas draw, path, text and PNG natives, and canvas text.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasDrawNatives.cpp
  src/Canvas2d/CanvasText.cpp)
tovarin_test(dom_core_canvas_text_tests
  SOURCES tests/Canvas2d/CanvasTextTests.cpp
  DEPS tovarin_dom_core)
target_include_directories(dom_core_canvas_text_tests PRIVATE src)
