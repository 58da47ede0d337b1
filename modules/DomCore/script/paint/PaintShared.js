// Paint's shared state: the retained display items and the dirt the paint walk, retained paint and the display-list writer change.
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const paintState = {
  // paint/PaintState.js; also written by paint/DisplayListWriter.js
  layoutDirty: true,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/DisplayListWriter.js
  paintListDirty: true,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  pendingFullPaint: true,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  pendingPaintUpdate: null,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  controlRepaints: [],
  // paint/PaintState.js; also written by paint/PaintWalk.js
  explicitPaintDirt: true,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  independentPaintDirt: true,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  nonScrollPaintDirt: true,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  nodeOnlyPaint: false,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  paintDependencies: null,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  displayItems: undefined,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js, paint/DisplayListWriter.js
  displayItemsBeyondLimit: undefined,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/DisplayListWriter.js
  pendingItemSplices: undefined,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  hitTestItems: undefined,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  roundedClipNodes: undefined,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  paintSerial: 0,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  paintContextSerial: 0,
  // paint/PaintState.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  paintCell: undefined,
  // paint/PaintState.js; also written by paint/RetainedPaint.js, paint/DisplayListWriter.js
  paintCellsMoved: false,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  paintClipOwners: undefined,
  // paint/PaintState.js; also written by paint/Backgrounds.js, paint/RetainedPaint.js
  canvasBackgroundDonor: null,
  // paint/Transforms.js; also written by paint/PaintWalk.js, paint/DisplayListWriter.js
  pendingTransformRecords: undefined,
  // paint/Transforms.js; also written by svg/SvgLayers.js, paint/RetainedPaint.js
  propertyTreeRevision: 0,
  // paint/Transforms.js; also written by paint/RetainedPaint.js
  encodedTreeRevision: -1,
  // paint/Transforms.js; also written by paint/TextControlPaint.js, paint/PaintWalk.js, paint/RetainedPaint.js
  paintingPropertySpaces: false,
  // paint/Effects.js; also written by paint/DisplayListWriter.js
  pendingEffectRecords: undefined,
  // paint/Effects.js; also written by paint/DisplayListWriter.js
  pendingFilterRecords: undefined,
  // paint/Backgrounds.js; also written by paint/PaintWalk.js
  pendingBackgroundTextClips: undefined,
  // paint/Backgrounds.js; also written by paint/PaintWalk.js
  hasTextClippedBackground: false,
  // paint/OverlayScrollbars.js; also written by paint/PaintWalk.js, paint/RetainedPaint.js
  overlayScrollbarBars: undefined,
  // paint/OverlayScrollbars.js; also written by paint/DisplayListWriter.js
  pendingScalarItems: undefined,
  // paint/OverlayScrollbars.js; also written by paint/RetainedPaint.js
  scrollbarColors: undefined,
  // svg/SvgRaster.js; also written by paint/PaintWalk.js
  pendingSvgRasterRoots: undefined,
  // svg/SvgLayers.js; also written by paint/Effects.js
  svgPromotionPending: false,
  // svg/SvgLayers.js; also written by svg/SvgRaster.js
  svgChunkSerial: 0,
  // svg/SvgLayers.js; also written by paint/PaintWalk.js
  svgLayerIdentitiesReleased: false,
  // svg/SvgLayers.js; also written by svg/SvgRaster.js
  svgLayerCount: 0,
  // paint/PaintWalk.js; also written by paint/RetainedPaint.js
  paintSubtreeLog: null,
  // paint/PaintWalk.js; also written by paint/RetainedPaint.js
  paintRunTable: null,
  // paint/PaintWalk.js; also written by paint/DisplayListWriter.js
  paintListsWritten: false,
  // paint/RetainedPaint.js; also written by paint/PaintWalk.js
  deferredColorPaint: undefined,
  // paint/RetainedPaint.js; also written by paint/PaintWalk.js
  scrollPaintRoots: undefined,
  // paint/DisplayListWriter.js; also written by paint/Transforms.js
  encodedDisplayItems: undefined,
  // canvas/CanvasSurfaces.js; also written by canvas/CanvasElement.js
  canvasContextsCreated: 0,
  // canvas/CanvasSurfaces.js
  canvasSurfacesReleased: 0,
  // svg/SvgRaster.js
  svgRootsConstructed: 0,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  paintListBuildCount: 0,
};

export { paintState };
