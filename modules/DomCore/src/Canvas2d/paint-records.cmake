# Canvas paint records, clip masks and paint operations.
target_sources(tovarin_dom_core PRIVATE
  src/Canvas2d/CanvasPaintRecords.cpp)
