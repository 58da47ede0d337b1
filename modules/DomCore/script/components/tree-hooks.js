// The seams the mutation code calls while some consumer of tree mutations exists: mutation
// records, transient observers, custom-element reactions, slot assignment, live ranges, node
// iterators and script elements.
// A replace (replaceChild, replace all) reports one record with both the removed and the added
// nodes: removals made inside it are held and merged into the insertion's record.
import './mutation-observers.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { treeState } from '../tree/TreeState.js';
import { newList } from '../frame/intrinsics.js';
import { isConnectedState, nextSiblingState, previousSiblingState, rootState } from '../tree/node-state.js';
import { autofocusAttributesSeen } from '../tree/attributes.js';
import { composedRootIsDocument, insertedScriptSteps, scriptElementCount, statesOf } from './scripts.js';
import { isShadowRootState } from './event-paths.js';
import { collectTransientObservers, installTransientObservers, mutationObserverCount, queueTreeMutationRecord,
  treeMutationConsumerCount } from './mutation-observers.js';
import { windowNamesActive, windowNamesInserted, windowNamesRemoved } from '../window/window.js';
import { customElementDefinitionCount, customElementInsertedSteps, customElementRemovedSteps,
  withOwnCustomElementReactions } from './custom-elements.js';
import { assignSlottablesOfHost, shadowTreeChanged } from './shadow.js';
import { nodeIteratorsRemovingSteps } from '../traversal/node-iterators.js';
import { rangesInsertedSteps, rangesRemovingAllSteps, rangesRemovingSteps } from '../traversal/ranges.js';
import { imageRenders, updateImageAttachmentsInSubtree } from '../images/HTMLImageElement.js';
import { reacquireCanvasRastersInSubtree, releaseCanvasRastersInSubtree } from '../canvas/CanvasSurfaces.js';
import { releaseSvgRastersInSubtree } from '../svg/SvgRaster.js';
import { autofocusInsertedSteps } from '../input/Focus.js';
let replaceRecordHold = null;
// Image elements registered with the native image side: while any exists, subtrees entering or
// leaving the document attach or detach their images.
function beginReplaceRecord(parent) {
  if (mutationObserverCount === 0) return null;
  const saved = replaceRecordHold;
  replaceRecordHold = { __proto__: null, parent, removed: null, previous: null, next: null, saved, used: false };
  return replaceRecordHold;
}
function endReplaceRecord(hold) {
  if (hold === null) return;
  replaceRecordHold = hold.saved;
  if (!hold.used && hold.removed !== null) queueTreeMutationRecord(hold.parent, null, hold.removed, hold.previous, hold.next);
}
function treeInsertedSteps(parent, inserted) {
  if (inserted.length === 0) return;
  if (treeMutationConsumerCount > 0) {
    if (mutationObserverCount > 0) {
      const first = inserted[0];
      const last = inserted[inserted.length - 1];
      const hold = replaceRecordHold !== null && replaceRecordHold.parent === parent && !replaceRecordHold.used ? replaceRecordHold : null;
      if (hold !== null) hold.used = true;
      queueTreeMutationRecord(parent, inserted, hold === null ? null : hold.removed,
        hold !== null && hold.removed !== null ? hold.previous : previousSiblingState(first) ?? null,
        hold !== null && hold.removed !== null ? hold.next : nextSiblingState(last) ?? null);
    }
    rangesInsertedSteps(parent, inserted);
  }
  shadowTreeChanged(parent);
  if (windowNamesActive()) windowNamesInserted(parent, inserted);
  if (customElementDefinitionCount > 0 && composedRootIsDocument(parent)) {
    withOwnCustomElementReactions(() => customElementInsertedSteps(inserted));
  }
  if (scriptElementCount > 0) insertedScriptSteps(parent, inserted);
  if (treeState.registeredImageCount > 0 && isConnectedState(parent)) {
    for (let i = 0; i < inserted.length; i++) updateImageAttachmentsInSubtree(inserted[i], true, imageRenders(inserted[i]));
  }
  if (paintState.canvasSurfacesReleased > 0 && isConnectedState(parent)) {
    for (let i = 0; i < inserted.length; i++) reacquireCanvasRastersInSubtree(inserted[i]);
  }
  if (autofocusAttributesSeen) autofocusInsertedSteps(parent, inserted);
}
// Before `node` leaves `parent` at `index`; the answer is handed to treeRemovedSteps.
function treeRemovingSteps(parent, node, index) {
  const removal = { __proto__: null, connected: false, transients: null };
  if (treeMutationConsumerCount === 0) return removal;
  const previous = previousSiblingState(node) ?? null;
  const next = nextSiblingState(node) ?? null;
  rangesRemovingSteps(parent, node, index);
  nodeIteratorsRemovingSteps(node);
  if (mutationObserverCount > 0) {
    const removedList = newList();
    removedList[0] = node;
    const hold = replaceRecordHold !== null && replaceRecordHold.parent === parent && replaceRecordHold.removed === null ? replaceRecordHold : null;
    if (hold !== null) {
      hold.removed = removedList;
      hold.previous = previous;
      hold.next = next;
    } else {
      queueTreeMutationRecord(parent, null, removedList, previous, next);
    }
    removal.transients = collectTransientObservers(parent);
  }
  removal.connected = customElementDefinitionCount > 0 && composedRootIsDocument(parent);
  return removal;
}
function treeRemovingAllSteps(parent, removed) {
  const removal = { __proto__: null, connected: false, transients: null };
  if (treeMutationConsumerCount === 0) return removal;
  for (let i = 0; i < removed.length; i++) nodeIteratorsRemovingSteps(removed[i]);
  rangesRemovingAllSteps(parent);
  if (mutationObserverCount > 0) {
    const hold = replaceRecordHold !== null && replaceRecordHold.parent === parent && replaceRecordHold.removed === null ? replaceRecordHold : null;
    if (hold !== null) hold.removed = removed;
    else queueTreeMutationRecord(parent, null, removed, null, null);
    removal.transients = collectTransientObservers(parent);
  }
  removal.connected = customElementDefinitionCount > 0 && composedRootIsDocument(parent);
  return removal;
}
function treeRemovedSteps(parent, removed, removal) {
  // 2D canvases leaving the document give their rasters back (their pixels stay in script).
  if (paintState.canvasContextsCreated > 0 && isConnectedState(parent)) {
    for (let i = 0; i < removed.length; i++) releaseCanvasRastersInSubtree(removed[i], false);
  }
  if (removal.transients !== null && removal.transients.length > 0) {
    for (let i = 0; i < removed.length; i++) installTransientObservers(removed[i], removal.transients);
  }
  shadowTreeChanged(parent);
  if (windowNamesActive()) windowNamesRemoved(parent, removed);
  for (let i = 0; i < removed.length; i++) {
    const node = removed[i];
    if (node.assignedSlot !== undefined && node.assignedSlot !== null) {
      const slot = node.assignedSlot;
      node.assignedSlot = null;
      const root = rootState(slot);
      if (isShadowRootState(root)) assignSlottablesOfHost(root.host);
    }
  }
  if (removal.connected) withOwnCustomElementReactions(() => customElementRemovedSteps(removed));
  if (treeState.registeredImageCount > 0 && isConnectedState(parent)) {
    for (let i = 0; i < removed.length; i++) updateImageAttachmentsInSubtree(removed[i], false, false);
  }
  if (paintState.svgRootsConstructed > 0 && isConnectedState(parent)) {
    for (let i = 0; i < removed.length; i++) releaseSvgRastersInSubtree(removed[i]);
  }
}
// The children a fragment gives up when it is inserted.
function treeRemovedFromFragmentSteps(fragment, taken) {
  if (mutationObserverCount > 0) queueTreeMutationRecord(fragment, null, statesOf(taken), null, null);
}

export { beginReplaceRecord, endReplaceRecord, treeInsertedSteps, treeRemovingSteps, treeRemovingAllSteps,
  treeRemovedSteps, treeRemovedFromFragmentSteps };
