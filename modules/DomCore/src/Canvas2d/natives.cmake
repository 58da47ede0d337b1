# Canvas raster records, read policy, registration, capture, raster natives and the recording hand-off.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasCapture.cpp
  src/Canvas2d/CanvasRasterNatives.cpp
  src/Canvas2d/CanvasRasterRecords.cpp
  src/Canvas2d/CanvasReadPolicy.cpp
  src/Canvas2d/CanvasRecording.cpp
  src/Canvas2d/CanvasRegistration.cpp)
