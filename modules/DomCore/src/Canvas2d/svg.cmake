# SVG command streams, their replay, the SVG raster store and SVG text.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/SvgCommandStream.cpp
  src/Canvas2d/SvgReplay.cpp
  src/Canvas2d/SvgCanvasTranslation.cpp
  src/Canvas2d/SvgCanvasStore.cpp
  src/Canvas2d/SvgTextRaster.cpp
  src/Canvas2d/SvgRasterNatives.cpp)

# Streams accepted and refused, replay pixels against recorded Chromium SVG scenes
# (tests/Canvas2d/record-svg/record.mjs), SVG text and its cache.
tovarin_test(dom_core_svg_raster_tests
  SOURCES
    tests/Canvas2d/SvgCommandStreamTests.cpp
    tests/Canvas2d/SvgReplayReferenceTests.cpp
    tests/Canvas2d/SvgCanvasTranslationTests.cpp
    tests/Canvas2d/SvgTextRasterTests.cpp
  DEPS tovarin_dom_core nlohmann_json::nlohmann_json ZLIB::ZLIB)
target_include_directories(dom_core_svg_raster_tests PRIVATE src tests/PathRaster tests/record-support)
target_compile_definitions(dom_core_svg_raster_tests PRIVATE
  TOVARIN_SVG_RECORD_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Canvas2d/record-svg")

# The SVG raster store and the private SVG image natives in a real realm, over hand-built streams.
tovarin_test(dom_core_svg_natives_tests
  SOURCES tests/Canvas2d/SvgRasterNativesTests.cpp
  DEPS tovarin_dom_core tovarin_js_runtime tovarin_web_workers)
target_include_directories(dom_core_svg_natives_tests PRIVATE src tests/Canvas2d)

# Replay throughput (not a test: run by hand, see the benchmark's header).
add_executable(dom_core_svg_replay_bench bench/SvgReplayBench.cpp)
target_compile_options(dom_core_svg_replay_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_svg_replay_bench PRIVATE src)
target_link_libraries(dom_core_svg_replay_bench PRIVATE tovarin_dom_core benchmark::benchmark)
