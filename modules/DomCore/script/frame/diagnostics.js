// Counters for tests and the debug snapshot; nothing reads them to decide anything (counters that do
// decide, such as the paint list build serial, are in the state of their concern).
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const diagnostics = {
  // layout/LayoutDriver.js
  layoutSolveCount: 0,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  memoizedLayoutCount: 0,
  // layout/LayoutDriver.js: leaves whose measure keys were made (a kept leaf keeps its key)
  layoutLeavesKeyedCount: 0,
  // layout/LayoutBoxes.js
  layoutBoxesAppliedCount: 0,
  // layout/LayoutBoxes.js
  layoutBoxesShiftedCount: 0,
  // layout/LayoutBoxes.js
  layoutMovesHeldCount: 0,
  // layout/LayoutBoxes.js: kept children whose reach into their parent's scroll extent was
  // measured again from their boxes in a relayout over the kept boxes
  layoutChildReachRemeasured: 0,
  // layout/LayoutBoxes.js
  layoutBoxesResizedCount: 0,
  // text/TextMeasuring.js
  paragraphShapeCount: 0,
  // layout/LayoutPass.js
  layoutFlushCount: 0,
  // layout/LayoutPass.js
  layoutCollectCount: 0,
  // layout/LayoutPass.js
  layoutEntriesEncodedCount: 0,
  // layout/LayoutPass.js
  treeRelayoutCount: 0,
  // layout/LayoutPass.js
  childListSpliceCount: 0,
  // layout/LayoutPass.js: child-list splices refused, by reason (see planChildListSplices): a parent
  // that holds text, lines or generated boxes of its own or stands inside an atom; a child that is
  // no box of its own; a new child that moved from another list or holds floats, wrapping rows,
  // grid tracks, static anchors or inline proxies; a restyled element outside the new children
  spliceRefusedParentCount: 0,
  spliceRefusedChildCount: 0,
  spliceRefusedNewChildCount: 0,
  spliceRefusedRestyledCount: 0,
  // layout/LayoutPass.js: tree changes laid out over the whole page as an element with a kept entry
  // was given other pseudo-element rows since the last layout
  pseudoRowsRefusedCount: 0,
  // layout/LayoutPass.js
  boxlessTreeChangeCount: 0,
  restyleRelayoutCount: 0,
  // layout/LayoutPass.js: relayouts over the kept entries refused as an atom they reached resized
  atomRelayoutRefusedCount: 0,
  // layout/LayoutPass.js: relayouts over the kept entries refused by a static anchor (one in a
  // subtree collected again or in a list spliced, or a new child holding one)
  staticAnchorRelayoutRefusedCount: 0,
  // layout/LayoutPass.js: relayouts that met no kept pass as the last pass widened a content-sized
  // wrapping row after its solve
  wrapWidenedRelayoutRefusedCount: 0,
  // layout/LayoutPass.js
  animationPatchCount: 0,
  // layout/LayoutPass.js
  attributeChangeCauseCount: 0,
  // layout/LayoutPass.js
  scopedLayoutNodeCount: 0,
  // images/HTMLImageElement.js
  imageElementsConstructed: 0,
  // canvas/CanvasSurfaces.js; also written by canvas/CanvasElement.js
  canvasRastersConstructed: 0,
  // paint/PaintState.js; also written by paint/PaintWalk.js
  paintNodeVisitCount: 0,
  // paint/PaintState.js; also written by paint/RetainedPaint.js
  nodeOnlyPaintCount: 0,
  // paint/PaintState.js; also written by paint/RetainedPaint.js
  retainedPaintPatchCount: 0,
  // paint/PaintState.js; also written by paint/RetainedPaint.js
  opacityPatchCount: 0,
  // paint/PaintState.js; also written by paint/RetainedPaint.js
  transformPatchCount: 0,
  viewportScrollPatchCount: 0,
  // paint/PaintState.js; also written by paint/DisplayListWriter.js
  displayItemRecordWrites: 0,
  // paint/PaintState.js; also written by paint/DisplayListWriter.js
  retainedScalarWrites: 0,
  // paint/PaintState.js; also written by paint/DisplayListWriter.js
  transformRecordWrites: 0,
  // paint/PaintState.js; also written by paint/DisplayListWriter.js
  effectRecordWrites: 0,
  // paint/PaintState.js; also written by paint/DisplayListWriter.js
  clipRecordWrites: 0,
  // paint/Transforms.js; also written by paint/PaintWalk.js
  deferredClipMapsMade: 0,
  // paint/Effects.js; also written by paint/DisplayListWriter.js
  filterOperationCount: 0,
  // paint/Effects.js
  effectOperationTotal: 0,
  // paint/TextControlPaint.js
  textControlDecorationCandidateCount: 0,
  // svg/SvgLayers.js
  svgPaintRevisionTotal: 0,
  // svg/SvgLayers.js; also written by svg/SvgRaster.js
  svgContentRevisionTotal: 0,
  // paint/RetainedPaint.js
  heldRunsShiftedCount: 0,
  // paint/RetainedPaint.js: restyled table cells whose backgrounds a patch made again in their table's run
  restyledCellLayersCount: 0,
  restyledRowLayersCount: 0,
  // paint/RetainedPaint.js
  shiftedSubtreePatchCount: 0,
  // paint/RetainedPaint.js: shifted subtrees whose kept items and hits moved
  subtreesShiftedCount: 0,
  // paint/RetainedPaint.js: shifted subtrees whose move paint refused, painted again in the kept lists
  shiftsRepaintedCount: 0,
  // paint/RetainedPaint.js: subtrees taken out of the document whose items a patch dropped
  paintSubtreesDroppedCount: 0,
  // paint/RetainedPaint.js: entries of the item and hit lists read to find what the subtrees taken
  // out painted
  paintRemovalEntriesRead: 0,
  paintSubtreesInsertedCount: 0,
  // paint/RetainedPaint.js
  recolorPatchCount: 0,
  // paint/RetainedPaint.js: repaints refused as a root that gained or lost a stacking context (a
  // transform set or removed) paints in another order: a box in flow, whose items change layer
  contextChangeInFlowRefusedCount: 0,
  // paint/RetainedPaint.js: the same for a positioned root holding a positioned, z-indexed,
  // fixed or transformed descendant, which changes contexts with it
  contextChangeDescendantRefusedCount: 0,
  // paint/RetainedPaint.js: patches refused as a space made or lost (a transform set or removed)
  // lies outside what they paint again, or something kept names a lost one
  transformSpaceRefusedCount: 0,
  // paint/Transforms.js: boxes and spaces the transform refreshes read (a build's walk reads every
  // box; a patch's its changed boxes, their ancestors and the spaces those feed)
  transformRefreshVisits: 0,
  // paint/Transforms.js: patch refreshes that kept every space in place, and those that walked the tree
  transformRefreshesInPlace: 0,
  // paint/Transforms.js: spaces a patch's refresh made, lost or numbered anew in place (an element's
  // transform set or removed inside a subtree read box by box)
  transformSpacesChangedInPlace: 0,
  // paint/Transforms.js: patch refreshes that walked the tree, by reason: an SVG layer's space, the
  // scroll-space budget (or a sticky box past it), a document that starts or stops scrolling, a
  // space made, lost or moved outside the subtrees read box by box (or a scroller's or a sticky
  // box's, or past the unused spaces kept), a changed box the refresh could not reach
  transformRefreshWalkedForSvg: 0,
  transformRefreshWalkedForBudget: 0,
  transformRefreshWalkedForDocumentScroll: 0,
  transformRefreshWalkedForSpaceChange: 0,
  transformRefreshWalkedForUnreached: 0,
  // paint/RetainedPaint.js: subtree patches refused, by reason: the text controls' decorations
  // shared out by the budget or given up by a reservoir, decorations a move or a transform would
  // leave off the device grid, touch selection handles, a subtree that moves between paint orders
  // (it starts or stops being a stacking context), new entries with no place found in the kept lists
  paintPatchRefusedByDecorationBudget: 0,
  paintPatchRefusedByDecorationMove: 0,
  paintPatchRefusedBySelectionHandles: 0,
  paintPatchRefusedByPaintOrder: 0,
  paintPatchRefusedByUnplacedEntries: 0,
  // paint/StylePatch.js
  styleRowListChanges: 0,
  // paint/StylePatch.js
  styleRowSharedChanges: 0,
  // paint/StylePatch.js
  relayoutPaintPatchCount: 0,
  // paint/DisplayListWriter.js
  writtenDisplayItemCount: 0,
  // paint/DisplayListWriter.js
  displayListBuildCount: 0,
};

export { diagnostics };
