# The canvas paint flush, canvas publications and frame sets.
target_sources(tovarin_dom_core PRIVATE
  src/LayoutBridge/CanvasPaintFlush.cpp
  src/LayoutBridge/CanvasPublications.cpp)
# Frame sets carry GPU canvas versions by their broker leases; the flush logs its statistics.
target_link_libraries(tovarin_dom_core PUBLIC tovarin_rhi PRIVATE spdlog::spdlog)

tovarin_test(dom_core_canvas_flush_tests
  SOURCES
    tests/Canvas2d/CanvasPublicationTests.cpp
    tests/Canvas2d/CanvasPaintFlushTests.cpp
    tests/Canvas2d/CanvasPresentationTests.cpp
    tests/DisplayList/WireBuilder.cpp
  DEPS tovarin_dom_core tovarin_dom_core_display_list tovarin_js_runtime tovarin_web_workers spdlog::spdlog)
target_include_directories(dom_core_canvas_flush_tests PRIVATE src tests/DisplayList)
