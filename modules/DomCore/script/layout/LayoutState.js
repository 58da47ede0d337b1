// The layout pass's shared state: the solve's tables and caches that the pass and the driver both change.
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const layoutState = {
  // layout/GridTracks.js; also written by layout/LayoutPass.js
  layoutTrackCalcPendings: undefined,
  // layout/GridTracks.js; also written by layout/LayoutPass.js
  trackCalcContainer: -1,
  // layout/LayoutBuffers.js; also written by layout/LayoutDriver.js, layout/LayoutPass.js
  layoutMemo: null,
  // layout/LayoutBuffers.js; also written by layout/LayoutPass.js
  layoutNodesDifferFromMemoAt: null,
  // layout/LayoutBuffers.js; also written by layout/LayoutDriver.js
  layoutNodesDifferFromSolvedAt: null,
  // layout/NodeEncoding.js; also written by layout/LayoutPass.js
  layoutCalcPendings: undefined,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  layoutTextLeaves: undefined,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  layoutMeasureCache: undefined,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  keptLeafKeysExcept: null,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  leafKeysKeptExcept: null,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  layoutSolveEntries: null,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  layoutSolveEntryToken: null,
  // layout/LayoutDriver.js; also written by layout/LayoutPass.js
  layoutInputsKnownChanged: false,
  // layout/LayoutPass.js; also written by layout/LayoutDriver.js
  layoutSplicePrevious: null,
  // layout/LayoutBoxes.js; also written by layout/LayoutPass.js
  appliedLayoutBoxes: null,
  // layout/LayoutPass.js; also written by paint/PaintWalk.js
  layoutRevision: 0,
  // layout/LayoutPass.js; also written by fonts/WebFonts.js
  layoutStyleRevision: 0,
  // paint/Transforms.js: what a box made again keeps of its last box's paint record (see setLayoutBox)
  carryPaintRecord: null,
};

export { layoutState };
