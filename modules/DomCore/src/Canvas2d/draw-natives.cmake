# Canvas draw, path, text and PNG natives, and canvas text.
target_sources(tovarin_dom_core PRIVATE src/Canvas2d/CanvasDrawNatives.cpp)
