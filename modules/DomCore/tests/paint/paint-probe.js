"use strict";
// The internals the paint tests reach, on a global of their own once the DOM script has run.
import '../../script/dom-core.js'; // the whole DOM script first, as when these lines ended it
import { stateOf } from '../../script/tree/node-state.js';
import { installPaintLayoutSource, markPaintDirty, notePaintStylePatch, paintSubtreeOf, paintValuesOf, setPaintUnsupportedSink } from '../../script/paint/PaintState.js';
import { ensurePaintLists, setPaintImageSource } from '../../script/paint/PaintWalk.js';
import { pointInPolygon, rawHitTest } from '../../script/paint/HitTest.js';
import { notePaintScroll, ownedEffectNode } from '../../script/paint/RetainedPaint.js';
import { paintDebugSnapshot } from '../../script/paint/DisplayListWriter.js';
import { encodedTransformIds, layoutTransform, transformNodes } from '../../script/paint/Transforms.js';
import { clipPolygonValue, cssFilterEffect, cssMaskEffect, effectNodes, filterReach, gradientValue } from '../../script/paint/Effects.js';
import { cssRadii } from '../../script/paint/PaintGeometry.js';
import { viewportState } from '../../script/window/globals.js';
import { installScrollbarSource } from '../../script/paint/OverlayScrollbars.js';
import { dispatchTextCharacter } from '../../script/input/TextInput.js';
import { recordTextControlHistory, textControlState } from '../../script/forms/TextControls.js';
import { scrollbarShownAt } from '../../script/input/ScrollEvents.js';
import { selectPicker, selectPickerGeometry } from '../../script/forms/SelectPicker.js';
import { overscrollOffsetFor } from '../../script/input/OverscrollBands.js';
import { MapForEach, WeakMapGet } from '../../script/frame/intrinsics.js';
import { reclampScrollers } from '../../script/input/Scrolling.js';
import { markTouchSelection, textInputDebugState } from '../../script/input/SelectionGestures.js';
import { inputPaintStyle, paintedSelectionHandles, prepareTextControlGeometry, textControlPixelGrid } from '../../script/paint/TextControlPaint.js';
import { measureTextWidth } from '../../script/text/TextMeasuring.js';
import { buildSvgSceneCommands } from '../../script/svg/SvgScene.js';
import { svgState } from '../../script/svg/SvgRaster.js';
import { paintState } from '../../script/paint/PaintShared.js';
globalThis.__paint = {
  stateOf, installPaintLayoutSource, ensurePaintLists, rawHitTest, notePaintStylePatch, markPaintDirty,
  ownedEffectNode, paintDebugSnapshot, layoutTransform, gradientValue, cssFilterEffect, filterReach, cssRadii,
  pointInPolygon, clipPolygonValue, cssMaskEffect,
  hitTestItems: () => paintState.hitTestItems, displayItems: () => paintState.displayItems, effectNodes: () => effectNodes,
  clipNodes: () => paintState.roundedClipNodes, transformNodes: () => transformNodes, transformIds: () => encodedTransformIds,
  setViewport(width, height) { viewportState.width = width; viewportState.height = height; markPaintDirty(); },
  setUnsupportedSink(sink) { setPaintUnsupportedSink(sink); },
  installScrollbarSource, notePaintScroll, dispatchTextCharacter, textControlState, recordTextControlHistory,
  scrollbarShownAt: () => scrollbarShownAt, scrollbarBars: () => paintState.overlayScrollbarBars.map((bar) => bar.item),
  selectPicker: () => selectPicker, selectPickerGeometry,
  overscrollOffsetFor,
  paintSubtreeOf: (state) => paintSubtreeOf(state),
  clipGeometryCount() { let n = 0; MapForEach(paintState.paintClipOwners, () => { n++; }); return n; },
  reclampScrollers,
  textInputDebugState, prepareTextControlGeometry, textControlPixelGrid,
  selectionHandles: () => paintedSelectionHandles,
  touchSelect(element) { const state = stateOf(element); markTouchSelection(state, textControlState(state)); markPaintDirty(); },
  setImagePaintSource(source) { setPaintImageSource(source); markPaintDirty(); },
  setRasterScale(scale) { viewportState.rasterScale = scale; markPaintDirty(); },
  inputTextWidth(element, text) { return measureTextWidth(text, inputPaintStyle(paintValuesOf(stateOf(element)))); },
  sealed(state) { const record = paintSubtreeOf(state); return record === undefined ? null : record.sealed; },
  buildSvgSceneCommands, svgRecordOf: (state) => WeakMapGet(svgState, state) ?? null,
};
