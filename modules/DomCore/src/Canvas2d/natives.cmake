# Canvas raster records, read policy, registration, capture, raster natives and the recording hand-off.
target_sources(tovarin_dom_core PRIVATE src/Canvas2d/CanvasRasterNatives.cpp)
