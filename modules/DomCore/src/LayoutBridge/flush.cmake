# The canvas paint flush, canvas publications and frame sets.
target_sources(tovarin_dom_core PRIVATE
  src/LayoutBridge/CanvasPaintFlush.cpp
  src/LayoutBridge/CanvasPublications.cpp
  src/LayoutBridge/CanvasPublicationPool.cpp)
# Frame sets carry GPU canvas versions by their broker leases; the flush logs its statistics.
target_link_libraries(tovarin_dom_core PUBLIC tovarin_rhi PRIVATE spdlog::spdlog)

tovarin_test(dom_core_canvas_flush_tests
  SOURCES
    tests/Canvas2d/CanvasDamageTests.cpp
    tests/Canvas2d/CanvasPublicationTests.cpp
    tests/Canvas2d/CanvasPublicationPoolTests.cpp
    tests/Canvas2d/CanvasPaintFlushTests.cpp
    tests/Canvas2d/CanvasPresentationTests.cpp
    tests/DisplayList/WireBuilder.cpp
  DEPS tovarin_dom_core tovarin_dom_core_display_list tovarin_js_runtime tovarin_web_workers spdlog::spdlog)
target_include_directories(dom_core_canvas_flush_tests PRIVATE src tests/DisplayList)

# Latched sets read and acknowledged on another thread while the canvas draws; also under
# ThreadSanitizer.
tovarin_test(dom_core_canvas_flush_concurrency_tests
  SOURCES tests/Canvas2d/CanvasFlushConcurrencyTests.cpp
  DEPS tovarin_dom_core
  TSAN)
target_include_directories(dom_core_canvas_flush_concurrency_tests PRIVATE src)

# The same road into the DOM compositor on the software Vulkan driver.
tovarin_test(dom_core_canvas_flush_gpu_tests
  SOURCES
    tests/Canvas2d/CanvasPresentationGpuTests.cpp
    tests/DisplayList/WireBuilder.cpp
    ${PROJECT_SOURCE_DIR}/modules/DomCompositor/tests/CompositorTestSupport.cpp
  DEPS tovarin_dom_compositor tovarin_dom_core_display_list tovarin_js_runtime tovarin_web_workers
       tovarin_asset_decoders nlohmann_json::nlohmann_json spdlog::spdlog
  LABELS gpu
  ENV VK_ICD_FILENAMES=${TOVARIN_LAVAPIPE_ICD})
target_include_directories(dom_core_canvas_flush_gpu_tests PRIVATE src tests/DisplayList
                           ${PROJECT_SOURCE_DIR}/modules/DomCompositor/tests)
target_compile_definitions(dom_core_canvas_flush_gpu_tests PRIVATE
  DOM_COMPOSITOR_REFERENCE_DIR="${PROJECT_SOURCE_DIR}/modules/DomCompositor/tests/reference")

# Flush cost with and without changed canvases (run by hand, not a test).
add_executable(dom_core_canvas_flush_bench bench/CanvasFlushBench.cpp)
target_compile_options(dom_core_canvas_flush_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_canvas_flush_bench PRIVATE src)
target_link_libraries(dom_core_canvas_flush_bench PRIVATE tovarin_dom_core benchmark::benchmark)

# CPU per presented frame of a canvas on the executor, small and whole changes (run by hand).
add_executable(dom_core_canvas_present_bench bench/CanvasPresentBench.cpp tests/DisplayList/WireBuilder.cpp)
target_compile_options(dom_core_canvas_present_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_canvas_present_bench PRIVATE src tests tests/DisplayList
                           ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(dom_core_canvas_present_bench PRIVATE tovarin_dom_core tovarin_dom_core_display_list
                      tovarin_js_runtime tovarin_web_workers spdlog::spdlog)
