# Canvas raster records, read policy, registration, capture, raster natives and the recording hand-off.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasCapture.cpp
  src/Canvas2d/CanvasRasterNatives.cpp
  src/Canvas2d/CanvasRasterRecords.cpp
  src/Canvas2d/CanvasReadPolicy.cpp
  src/Canvas2d/CanvasDamage.cpp
  src/Canvas2d/CanvasRecording.cpp
  src/Canvas2d/CanvasRegistration.cpp)

# The natives from script in a real realm, over CPU rasters and an executor over a scripted back end.
tovarin_test(dom_core_canvas_native_tests
  SOURCES tests/Canvas2d/CanvasNativeTests.cpp
  DEPS tovarin_dom_core tovarin_js_runtime tovarin_web_workers)
target_include_directories(dom_core_canvas_native_tests PRIVATE src tests/Canvas2d)
