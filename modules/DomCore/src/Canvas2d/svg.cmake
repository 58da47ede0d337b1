# SVG command streams, their replay, the SVG raster store and SVG text.
target_sources(tovarin_dom_core PRIVATE src/Canvas2d/SvgRasterNatives.cpp)
