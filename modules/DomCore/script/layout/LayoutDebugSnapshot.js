// The layout debug snapshot: every rendered element below the document element with its
// rectangle, scroll offset, a text excerpt and a fixed list of computed properties, plus the
// viewport and the layout counters, as one JSON text. Elements offer localName, id, children
// (element children in order), textContent, for a shadow host shadowRoot.children and, for an
// element with ::before or ::after boxes, generated (those boxes, each with its pseudo name).
// FIXME: svg shape boxes and matrix texts, canvas and textarea fields join with their subsystems.
import './LayoutBoxes.js'; // evaluated before this module
import { diagnostics } from '../frame/diagnostics.js';
import { StringSlice } from '../frame/intrinsics.js';
import { native } from 'layout-host/frame/bootstrap.js';
import { ArrayPush, JSONStringify, MathRound, StringTrim } from '../core/Intrinsics.js';
import { layoutBoxOf } from './LayoutBoxes.js';
import { viewportState } from 'layout-host/window/globals.js';

const layoutDebugStyleProperties = [
  'color', 'background-color', 'background-image', 'opacity', 'visibility', 'filter', 'backdrop-filter',
  'transform', 'font-family', 'font-size', 'font-weight', 'line-height', 'letter-spacing', 'text-decoration-line',
  'text-decoration-color', 'text-shadow', 'box-shadow', 'border-top-color', 'border-right-color',
  'border-bottom-color', 'border-left-color', 'border-top-width', 'border-right-width', 'border-bottom-width',
  'border-left-width', 'border-top-left-radius', 'border-top-right-radius', 'border-bottom-right-radius',
  'border-bottom-left-radius', '-webkit-text-stroke-width', '-webkit-text-stroke-color', 'background-clip',
  'mix-blend-mode', 'clip-path', 'mask', 'animation-name', 'transition-property',
];

function roundForSnapshot(value) {
  return MathRound(value * 100) / 100;
}

// The path part of `element` among its siblings: the local name, then #id, or :nth(i) when
// more than one sibling shares the local name.
function layoutDebugPathPart(element, siblings) {
  const name = element.localName;
  if (element.id !== undefined && element.id !== null && element.id !== '') return name + '#' + element.id;
  let same = 0;
  let position = 0;
  for (let i = 0; i < siblings.length; i++) {
    if (siblings[i].localName !== name) continue;
    if (siblings[i] === element) position = same;
    same++;
  }
  return same > 1 ? name + ':nth(' + position + ')' : name;
}

function layoutDebugTextExcerpt(element) {
  if (element.children.length > 0) return '';
  return StringSlice(StringTrim('' + (element.textContent || '')), 0, 40);
}

// `valuesOf(element)` gives an element's computed values (null when it has none); `counters`
// the pipeline's counters in their order; `boxOf(element)` its layout box (layoutBoxOf without);
// `screenRectOf(element, box)` maps the box onto the screen (unmapped without); `scrollOf(element)`
// gives the scroll offset accumulated above the element, mapped to the screen ({ x, y }), and
// `viewportScroll` the document's scroll offset (0 without either).
function layoutDebugSnapshot(documentElement, valuesOf, counters, textInput, boxOf, screenRectOf, scrollOf, viewportScroll) {
  const elements = [];
  const snapshotEntry = (element, values, path) => {
    const laidOut = boxOf === undefined ? layoutBoxOf(element) : boxOf(element);
    const box = laidOut === undefined || screenRectOf === undefined ? laidOut : screenRectOf(element, laidOut);
    const scroll = scrollOf === undefined ? null : scrollOf(element);
    const style = {};
    for (let p = 0; p < layoutDebugStyleProperties.length; p++) {
      const name = layoutDebugStyleProperties[p];
      style[name] = values[name] === undefined ? '' : '' + values[name];
    }
    return {
      path,
      x: box === undefined ? 0 : roundForSnapshot(box.x),
      y: box === undefined ? 0 : roundForSnapshot(box.y),
      w: box === undefined ? 0 : roundForSnapshot(box.width),
      h: box === undefined ? 0 : roundForSnapshot(box.height),
      sx: scroll === null ? 0 : roundForSnapshot(scroll.x),
      sy: scroll === null ? 0 : roundForSnapshot(scroll.y),
      text: layoutDebugTextExcerpt(element),
      fs: values['font-size'] === undefined ? '' : '' + values['font-size'],
      lh: values['line-height'] === undefined ? '' : '' + values['line-height'],
      style,
    };
  };
  const visit = (children, prefix) => {
    for (let i = 0; i < children.length; i++) {
      const element = children[i];
      const values = valuesOf(element);
      const path = prefix + layoutDebugPathPart(element, children);
      if (values !== null && values.display !== 'none') {
        ArrayPush(elements, snapshotEntry(element, values, path));
        // Its ::before and ::after boxes follow it, named by the pseudo-element.
        for (let g = 0; element.generated !== undefined && g < element.generated.length; g++) {
          const box = element.generated[g];
          const boxValues = valuesOf(box);
          if (boxValues !== null && boxValues.display !== 'none') {
            ArrayPush(elements, snapshotEntry(box, boxValues, path + '::' + box.pseudo));
          }
        }
        if (element.shadowRoot !== undefined && element.shadowRoot !== null) {
          visit(element.shadowRoot.children, path + '/#shadow/');
        }
      }
      // Undisplayed subtrees are walked but list nothing, their elements being undisplayed too.
      if (values === null || values.display !== 'none') visit(element.children, path + '>');
    }
  };
  visit(documentElement.children, '');
  const snapshot = {
    textInput: textInput === undefined ? null : textInput,
    viewport: {
      w: viewportState.width, h: viewportState.height, dpr: 1, rasterScale: 1,
      safeArea: { top: 0, right: 0, bottom: 0, left: 0 }, keyboardInsets: { top: 0, right: 0, bottom: 0, left: 0 },
      scrollX: viewportScroll === undefined ? 0 : roundForSnapshot(viewportScroll.x),
      scrollY: viewportScroll === undefined ? 0 : roundForSnapshot(viewportScroll.y),
    },
  };
  // The SVG layer statistics, when the host paints SVG layers.
  const svg = counters === undefined ? undefined : counters.svgStatistics;
  if (svg !== undefined && svg !== null) {
    const keys = ['svgTransformSpaceCount', 'svgPaintRevision', 'svgContentRevision', 'svgRasterLayers', 'svgOwnerGeneration',
      'svgRasterStoreArea', 'svgRasterStoreCount', 'svgOwnerLayers', 'svgOwnerDamageArea', 'svgChunkSerial'];
    for (let i = 0; i < keys.length; i++) snapshot[keys[i]] = svg[keys[i]] === undefined ? 0 : svg[keys[i]];
  }
  const names = ['unicodeBoundaryBuildSteps', 'animationPatchCount', 'transformPatchCount', 'opacityPatchCount',
    'retainedPaintPatchCount', 'paintListBuildCount', 'paintConsumerCounts', 'layoutFlushCount',
    'displayItemRecordWrites', 'retainedScalarWrites', 'transformRecordWrites', 'effectRecordWrites', 'clipRecordWrites',
    'nodeOnlyPaintCount', 'layoutCollectCount', 'layoutSolveCount', 'scopedLayoutNodeCount', 'paintNodeVisitCount',
    'backgroundImageReconciliationCount', 'relayoutPaintPatchCount', 'shiftedSubtreePatchCount', 'recolorPatchCount', 'styleRowListChanges', 'styleRowSharedChanges', 'paintIndexes'];
  for (let i = 0; i < names.length; i++) {
    const value = counters === undefined ? undefined : counters[names[i]];
    snapshot[names[i]] = value === undefined ? 0 : value;
  }
  snapshot.layoutSolveCount = diagnostics.layoutSolveCount;
  snapshot.layoutBoxesApplied = diagnostics.layoutBoxesAppliedCount;
  snapshot.layoutEntriesEncoded = diagnostics.layoutEntriesEncodedCount;
  snapshot.layoutLeavesKeyed = diagnostics.layoutLeavesKeyedCount;
  snapshot.treeRelayoutCount = diagnostics.treeRelayoutCount;
  snapshot.childListSpliceCount = diagnostics.childListSpliceCount;
  snapshot.spliceRefusedParentCount = diagnostics.spliceRefusedParentCount;
  snapshot.spliceRefusedChildCount = diagnostics.spliceRefusedChildCount;
  snapshot.spliceRefusedNewChildCount = diagnostics.spliceRefusedNewChildCount;
  snapshot.spliceRefusedRestyledCount = diagnostics.spliceRefusedRestyledCount;
  snapshot.pseudoRowsRefusedCount = diagnostics.pseudoRowsRefusedCount;
  snapshot.boxlessTreeChangeCount = diagnostics.boxlessTreeChangeCount;
  snapshot.restyleRelayoutCount = diagnostics.restyleRelayoutCount;
  snapshot.atomRelayoutRefusedCount = diagnostics.atomRelayoutRefusedCount;
  snapshot.contextChangeInFlowRefusedCount = diagnostics.contextChangeInFlowRefusedCount;
  snapshot.contextChangeDescendantRefusedCount = diagnostics.contextChangeDescendantRefusedCount;
  snapshot.transformSpaceRefusedCount = diagnostics.transformSpaceRefusedCount;
  snapshot.transformRefreshVisits = diagnostics.transformRefreshVisits;
  snapshot.transformRefreshesInPlace = diagnostics.transformRefreshesInPlace;
  snapshot.transformSpacesChangedInPlace = diagnostics.transformSpacesChangedInPlace;
  snapshot.transformRefreshWalkedForSvg = diagnostics.transformRefreshWalkedForSvg;
  snapshot.transformRefreshWalkedForBudget = diagnostics.transformRefreshWalkedForBudget;
  snapshot.transformRefreshWalkedForDocumentScroll = diagnostics.transformRefreshWalkedForDocumentScroll;
  snapshot.transformRefreshWalkedForSpaceChange = diagnostics.transformRefreshWalkedForSpaceChange;
  snapshot.transformRefreshWalkedForUnreached = diagnostics.transformRefreshWalkedForUnreached;
  snapshot.layoutBoxesShifted = diagnostics.layoutBoxesShiftedCount;
  snapshot.layoutBoxesResized = diagnostics.layoutBoxesResizedCount;
  snapshot.layoutMovesHeld = diagnostics.layoutMovesHeldCount;
  snapshot.layoutChildReachRemeasured = diagnostics.layoutChildReachRemeasured;
  snapshot.heldRunsShifted = diagnostics.heldRunsShiftedCount;
  snapshot.restyledCellLayers = diagnostics.restyledCellLayersCount;
  snapshot.restyledRowLayers = diagnostics.restyledRowLayersCount;
  snapshot.paintPatchRefusedByDecorationBudget = diagnostics.paintPatchRefusedByDecorationBudget;
  snapshot.paintPatchRefusedByDecorationMove = diagnostics.paintPatchRefusedByDecorationMove;
  snapshot.paintPatchRefusedBySelectionHandles = diagnostics.paintPatchRefusedBySelectionHandles;
  snapshot.paintPatchRefusedByPaintOrder = diagnostics.paintPatchRefusedByPaintOrder;
  snapshot.paintPatchRefusedByUnplacedEntries = diagnostics.paintPatchRefusedByUnplacedEntries;
  snapshot.subtreesShiftedCount = diagnostics.subtreesShiftedCount;
  snapshot.shiftsRepaintedCount = diagnostics.shiftsRepaintedCount;
  snapshot.paintSubtreesDroppedCount = diagnostics.paintSubtreesDroppedCount;
  snapshot.paintRemovalEntriesRead = diagnostics.paintRemovalEntriesRead;
  snapshot.paintSubtreesInsertedCount = diagnostics.paintSubtreesInsertedCount;
  snapshot.paragraphShapeCount = diagnostics.paragraphShapeCount;
  snapshot.layoutBoxesLaidOut = native != null && typeof native.layoutBoxesLaidOut === 'function' ? native.layoutBoxesLaidOut() : 0;
  snapshot.count = elements.length;
  snapshot.elements = elements;
  return JSONStringify(snapshot);
}

export { layoutDebugSnapshot };
