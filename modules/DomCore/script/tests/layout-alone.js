"use strict";
// The layout half of the DOM script on its own, as the layout tests evaluate it: the same modules,
// with what lies outside the half given by the stand-ins under tests/layout-host, and the names the
// tests reach read (and three set) through the global. Each evaluation starts the modules afresh.
import '../layout/RenderedText.js'; // the whole half, in order
import { ObjectDefineProperty } from '../frame/intrinsics.js';
import { CSS_PX_LENGTH, cssLength, finiteLength, isPxLengthText, setUnsupportedCssSink } from '../style/CssValues.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_OUT_STRIDE, LAYOUT_SLOT, LAYOUT_TRACK_STRIDE, clearLayoutRecord, layoutLengthUnits } from '../layout/LayoutTables.js';
import { gridTrackEstimate, templateRecordEstimate, writeAutoTracks, writeTemplate } from '../layout/GridTracks.js';
import { adjustContentsDisplay, applyOverflowAxisPairing, generatesBox, innerDisplay, layoutOffsetInRect, layoutOverflowMode } from '../layout/BoxTreeHelpers.js';
import { ensureLayoutBuffers, layoutBoxesView, layoutIoCapacity, layoutMemoTracks, layoutNodesView, layoutTracksView, retainLayoutInputs, sameLayoutInputs, sameSlot, storeLayoutMemo } from '../layout/LayoutBuffers.js';
import { writeLength } from '../layout/NodeLengths.js';
import { encodeLayoutNode } from '../layout/NodeEncoding.js';
import { SOLVED_EDGE_STRIDE, computeTaffyLayout, layoutMeasureTrampoline, resetLayoutMeasurement, setFixedTextAdvance, solveLayoutTables, solvedTableEdges, solvedTableOrigins } from '../layout/LayoutDriver.js';
import { collectLayoutEntries, encodeTextLeaf, generatedContentText } from '../layout/LayoutCollection.js';
import { appliedLayoutLinks, applyLayoutBoxes, foldKidsReach, layoutBoxOf, newKidsReach, noteScrollExtentReach, resolveScrollExtents, tableCellAreasOf } from '../layout/LayoutBoxes.js';
import { layoutDebugSnapshot } from '../layout/LayoutDebugSnapshot.js';
import { renderedTextOf } from '../layout/RenderedText.js';
import { layoutState } from '../layout/LayoutState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { native, setStandInNative } from 'layout-host/frame/bootstrap.js';
import { viewportState } from 'layout-host/window/globals.js';

const reached = {
  native: () => native, viewportState: () => viewportState,
  LAYOUT_NODE_STRIDE: () => LAYOUT_NODE_STRIDE, LAYOUT_OUT_STRIDE: () => LAYOUT_OUT_STRIDE,
  LAYOUT_SLOT: () => LAYOUT_SLOT, LAYOUT_TRACK_STRIDE: () => LAYOUT_TRACK_STRIDE,
  SOLVED_EDGE_STRIDE: () => SOLVED_EDGE_STRIDE, adjustContentsDisplay: () => adjustContentsDisplay,
  appliedLayoutLinks: () => appliedLayoutLinks, applyLayoutBoxes: () => applyLayoutBoxes,
  applyOverflowAxisPairing: () => applyOverflowAxisPairing, clearLayoutRecord: () => clearLayoutRecord,
  collectLayoutEntries: () => collectLayoutEntries, computeTaffyLayout: () => computeTaffyLayout,
  CSS_PX_LENGTH: () => CSS_PX_LENGTH, isPxLengthText: () => isPxLengthText,
  cssLength: () => cssLength, encodeLayoutNode: () => encodeLayoutNode, encodeTextLeaf: () => encodeTextLeaf,
  ensureLayoutBuffers: () => ensureLayoutBuffers, finiteLength: () => finiteLength,
  foldKidsReach: () => foldKidsReach, generatedContentText: () => generatedContentText,
  generatesBox: () => generatesBox, gridTrackEstimate: () => gridTrackEstimate, innerDisplay: () => innerDisplay,
  layoutBoxOf: () => layoutBoxOf, layoutBoxesView: () => layoutBoxesView,
  layoutDebugSnapshot: () => layoutDebugSnapshot, layoutIoCapacity: () => layoutIoCapacity,
  layoutLengthUnits: () => layoutLengthUnits, layoutMeasureTrampoline: () => layoutMeasureTrampoline,
  layoutMemoTracks: () => layoutMemoTracks, layoutNodesView: () => layoutNodesView,
  layoutOffsetInRect: () => layoutOffsetInRect, layoutOverflowMode: () => layoutOverflowMode,
  layoutTracksView: () => layoutTracksView, newKidsReach: () => newKidsReach,
  noteScrollExtentReach: () => noteScrollExtentReach, renderedTextOf: () => renderedTextOf,
  resetLayoutMeasurement: () => resetLayoutMeasurement, resolveScrollExtents: () => resolveScrollExtents,
  retainLayoutInputs: () => retainLayoutInputs, sameLayoutInputs: () => sameLayoutInputs, sameSlot: () => sameSlot,
  solveLayoutTables: () => solveLayoutTables, solvedTableEdges: () => solvedTableEdges,
  solvedTableOrigins: () => solvedTableOrigins, storeLayoutMemo: () => storeLayoutMemo,
  tableCellAreasOf: () => tableCellAreasOf, templateRecordEstimate: () => templateRecordEstimate,
  writeAutoTracks: () => writeAutoTracks, writeLength: () => writeLength, writeTemplate: () => writeTemplate,
  layoutTextLeaves: () => layoutState.layoutTextLeaves, appliedLayoutBoxes: () => layoutState.appliedLayoutBoxes,
  layoutSolveCount: () => diagnostics.layoutSolveCount, memoizedLayoutCount: () => diagnostics.memoizedLayoutCount,
};
for (const name in reached) ObjectDefineProperty(globalThis, name, { get: reached[name], configurable: true });
ObjectDefineProperty(globalThis, 'native', { get: reached.native, set: setStandInNative, configurable: true });
ObjectDefineProperty(globalThis, 'unsupportedCssSink', { set: setUnsupportedCssSink, configurable: true });
ObjectDefineProperty(globalThis, 'fixedTextAdvance', { set: setFixedTextAdvance, configurable: true });
