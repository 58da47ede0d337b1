// SVG layer nodes: with the host's `svgLayerNodes` flag, elements of an inline SVG whose transform
// or opacity animates are drawn into rasters of their own, each under an effect node and a
// transform space of its own, so such frames patch node records instead of drawing the SVG again.

// A style row of an element below SVG root `root` changed: answers true when the layer code took
// the change into `patch` (its translation or opacity), false when the root must be drawn again.
function svgPaintRowPatch(patch, row, root) {
  return false;
}
// Whether an element waits to be given a layer: the next frame must rebuild paint to make it.
function svgLayerPromotionPending() {
  return false;
}
