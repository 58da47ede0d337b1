// The style client: keeps every element's computed values current. Before layout it picks the
// pass: full (the whole tree), delta (only elements whose inputs changed) or time-only (animations
// advance, nothing else changed), sends it through the host to the style engine, checks the answer
// and adopts it, and falls back to a full pass on any failure.
import './CssomSheets.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { styleState } from './StyleState.js';
import { ArrayJoin, ArrayPop, ArraySort, ErrorCtor, FunctionCall, FunctionPrototypeBind, HTML_NAMESPACE, MapCtor, MapForEach, MapGet,
  MapSet, ObjectCreate, ObjectHasOwn, SetAdd, SetClear, SetCtor, SetDelete, SetForEach, SetHas, SetSize, WeakMapCtor,
  WeakMapGet, WeakMapSet, mutationArraySlice, newList } from '../frame/intrinsics.js';
import { consoleWarnInternal, invalidateNativeDisplayList, native, svgLayerNodes } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, ELEMENT_NODE, documentElementState, isConnectedState, rootState, stateOf } from '../tree/node-state.js';
import { styleArrayIsArray, styleJsonParse, styleJsonStringify, styleListPush, styleMathRound,
  styleNumberIsSafeInteger, styleObjectKeys, styleStartsWith, styleWeakMapDelete } from './StyleIntrinsics.js';
import { shimmedCssComputedValue, shimmedCssProperties } from './CssShim.js';
import { enginePropertyNames } from './UserAgentSheet.js';
import { adoptStyleResponse, computedValuesRecord, copyComputedValues, engineValuesFromRepeatedRow,
  parsedSparseStyleReply, safeIntegerAbove, styleResponseNeedsFull, textStrokeLonghands, validatedSparseStyleRows,
  validatedStyleResponse, validatedStyleRow } from './StyleRows.js';
import { beginStyleInputs, buildStyleSnapshot, computeInteractiveStateBits, releaseStyleNodeRecords,
  styleContainerStates, styleElementHasText, styleNodeSlotCount, styleNodeSlots, styleNodeStringTable, beginStyleUpdateRecords,
  styleSheetOwners, styleIdFor, styleStateFollowsTree, childListDisablednessReach, writeStyleChildListRecord, documentStyleSheets,
  commitSentSheetTexts, forgetSentSheetTexts, styleScopedSheetsSent, writeStyleInsertedRecord, writeStyleUpdateRecord,
  insertedShadowTreeSheets, writeStyleInsertedShadowRoot } from './StyleSnapshot.js';
import { viewportState } from '../window/globals.js';
import { ArrayIsArray } from '../storage/web-storage.js';
import { noteSvgAnimatedChange } from '../svg/SvgLayers.js';
import { mainDocument } from '../window/hooks.js';
import { precedesInTreeOrder } from '../interfaces/node.js';
import { isShadowRootState } from '../components/event-paths.js';
const styleComputeNative = typeof native.styleCompute === 'function' ? native.styleCompute : null;
const styleResolveUndisplayedNative = typeof native.styleResolveUndisplayed === 'function' ? native.styleResolveUndisplayed : null;
const styleClientChangedNative = typeof native.styleClientChanged === 'function' ? native.styleClientChanged : null;
const styleDiffLogKnob = native.styleDiffLog === true;
const styleInvalidationKnob = native.styleInvalidation === true;
const styleSnapshotsKnob = native.styleSnapshots === true;
const styleDeltaKnob = native.styleDelta === true;
const performanceNowInternal = (() => {
  const performance = globalThis.performance;
  if (performance !== undefined && performance !== null && typeof performance.now === 'function') {
    return FunctionCall(FunctionPrototypeBind, performance.now, performance);
  }
  const DateNow = Date.now;
  return () => DateNow();
})();
let styleClient = 0;
let styleToken = 0;
let styleTokenGeneration = -1;
let styleRowElements = newList();
let styleDeltaDirty = null;
let styleTreeSparsePending = false;
let styleRecoveryRequired = false;
let styleTreeConnected = false;
let styleDeltaGate = 'open';
// Each element state's kept record is its `computedRecord` (undefined when the last pass gave it
// none): a property beside its other style fields rather than an entry of a weak map, which on a
// large page grew by rehashing and cost every collection its ephemeron passes.
// The engine's pseudo-element rows of the last reply, by origin element state.
let pseudoStyleRows = new WeakMapCtor();
styleState.resolvedUndisplayedRows = new WeakMapCtor();
let undisplayedRecoveryLatch = new WeakMapCtor();
let styleRecoveries = 0;
let lastTimeOnlyRows = null;
let pendingLayoutStyleRows = undefined;
let captureTimeOnlyRows = false;
let captureFullStyleRows = false;
styleState.frameAnimationTime = performanceNowInternal();
let contentsStylesPresent = false;
// Pass counters, kept always (the dirty statistics window below only with the diff-log knob): the
// passes by kind, the elements each pass sent the engine (a full pass's snapshot, a delta's update
// records) and the rows whose values the engine changed.
const stylePassCounts = { __proto__: null, full: 0, treeSparse: 0, delta: 0, timeOnly: 0, refusals: 0, recoveries: 0,
  elementsSent: 0, rowsChanged: 0, treeDeltas: 0 };
function newStyleDirtyStats() {
  return { __proto__: null, frames: 0, windowStart: performanceNowInternal(), cleanEdges: 0, coalesced: 0, liveRearm: 0,
    deltas: 0, deltaRefusals: 0, timeOnlyFallbacks: 0, fullPasses: 0, causes: new MapCtor(), flushSites: new MapCtor() };
}
let styleDirtyStats = styleDiffLogKnob ? newStyleDirtyStats() : null;
function countStyleStat(name) {
  if (styleDirtyStats !== null) styleDirtyStats[name]++;
}
function countStyleLabel(map, label) {
  if (styleDirtyStats !== null) MapSet(styleDirtyStats[map], label, (MapGet(styleDirtyStats[map], label) ?? 0) + 1);
}
// What style needs of layout; the layout driver replaces these when it lands.
const styleLayoutSeam = {
  __proto__: null,
  // Marks layout dirty: (explicit, styleOnly).
  markDirty(explicit, styleOnly) { styleLayoutDirty = true; },
  // Layout's flush for a query site; without a layout driver the style pass alone runs.
  flush(site) { countStyleLabel('flushSites', site); flushStyle(); },
  // The element's layout box (see resolvedBoxValues), or null.
  boxFor: null,
  adjustContentsDisplay(state, values) {},
  // The pseudo-element rows of a reply: all of them, or (with `origins`) those of the listed elements.
  adoptGeneratedContent(pseudos, origins) { return false; },
};
let styleLayoutDirty = true;
function styleRequestEnvelope(inputs, sparse) {
  const request = { __proto__: null };
  const device = () => {
    request.viewportWidth = viewportState.width;
    request.viewportHeight = viewportState.height;
    request.devicePixelRatio = viewportState.devicePixelRatio;
    request.maxTouchPoints = viewportState.maxTouchPoints;
  };
  if (!sparse) device();
  const keys = styleObjectKeys(inputs);
  for (let i = 0; i < keys.length; i++) request[keys[i]] = inputs[keys[i]];
  if (sparse) device();
  request.client = styleClient;
  if (styleRecoveryRequired || (sparse && styleDeltaKnob)) request.adopted = styleToken;
  return styleJsonStringify(request);
}
function sendStyleRequest(text) {
  if (styleComputeNative === null) throw new ErrorCtor('DOM style computation failed');
  return FunctionCall(styleComputeNative, native, text, styleState.frameAnimationTime);
}
// A request with its records apart from its JSON: a full pass's node records, a delta's update
// records.
function sendStyleTreeRequest(text) {
  if (styleComputeNative === null) throw new ErrorCtor('DOM style computation failed');
  const reply = FunctionCall(styleComputeNative, native, text, styleState.frameAnimationTime, styleNodeSlots, styleNodeSlotCount,
    styleNodeStringTable());
  releaseStyleNodeRecords();
  return reply;
}
function reportStyleRecovery(reason) {
  styleRecoveries++;
  stylePassCounts.recoveries++;
  if (consoleWarnInternal !== null && (styleRecoveries <= 8 || styleRecoveries % 1000 === 0)) {
    consoleWarnInternal('[dom-style] ' + reason + '; recovering with a full style pass (recoveries=' + styleRecoveries + ')');
  }
}
function recoverUnadoptedStyleResponse() {
  forgetSentSheetTexts();
  pendingLayoutStyleRows = undefined;
  styleState.resolvedUndisplayedRows = new WeakMapCtor();
  styleRecoveryRequired = true;
  styleDeltaDirty = null;
  styleTreeSparsePending = false;
  styleTreeDeltaParents = null;
  styleTreeDeltaInserted = null;
  styleTreeDeltaScopedSheets = null;
  styleShadowSheetHosts = null;
  styleSheetsChanged = false;
  styleTokenGeneration = -1;
  lastTimeOnlyRows = null;
  styleLayoutSeam.markDirty(true, false);
  invalidateNativeDisplayList();
}
function requireFullStyleSnapshot() {
  styleDeltaDirty = null;
  styleTreeSparsePending = false;
  styleTreeDeltaParents = null;
  styleTreeDeltaInserted = null;
  styleTreeDeltaScopedSheets = null;
  styleShadowSheetHosts = null;
  styleSheetsChanged = false;
  SetClear(styleChildListDirty);
}
const styleChildListDirty = new SetCtor();
function styleIsRowElement(state) {
  return state.styleRowOrdinal !== undefined && styleRowElements[state.styleRowOrdinal] === state;
}
// Whether an element's element children are still, in order, those last sent (each child keeps
// its parent and place in the list last sent that held it), and its text presence unchanged.
function styleChildrenUnchanged(state) {
  if (!styleIsRowElement(state) || styleElementHasText(state) !== state.styleHasText) return false;
  const children = state.children;
  let count = 0;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type !== ELEMENT_NODE) continue;
    if (!styleIsRowElement(child) || child.styleSentParent !== state || child.styleSentPlace !== count) return false;
    count++;
  }
  return count === state.styleElementChildren;
}
// Notes each element child's parent and place, as a list sent holds them.
function noteSentChildren(state) {
  const children = state.children;
  let count = 0;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type !== ELEMENT_NODE) continue;
    child.styleSentParent = state;
    child.styleSentPlace = count++;
  }
  state.styleElementChildren = count;
}
// The elements whose child lists go with the next delta, and the elements it inserts (each with
// its parent's node id), in tree order.
let styleTreeDeltaParents = null;
// The hover, press and focus bits the last pass sent, by element.
let sentInteractiveBits = null;
let styleTreeDeltaInserted = null;
// The sheets of the shadow trees the next delta inserts (null for none).
let styleTreeDeltaScopedSheets = null;
// The hosts whose shadow trees' sheets were edited since the last pass (null for none).
let styleShadowSheetHosts = null;
// A document sheet changed (a <style> element in or out, its text or its rules): the next delta
// carries every sheet.
let styleSheetsChanged = false;
// Stands in the row list for an element a delta took out of the tree (until the next full pass).
const styleRemovedRow = { __proto__: null, computedRecord: undefined, computedDisplayContents: false, styleId: 0 };
// What a tree delta can carry: child lists of document-tree elements (a host taken out takes its
// shadow tree), new elements that are plain (no SVG <style> or custom states) holding no element a
// pass has sent, with the shadow trees they host (each shadow root after its host, before the host's children, so that a slot goes before
// what is assigned to it) and those trees' <style> sheets, scoped to their hosts. A document
// <style> element in, out or moved makes it carry the sheets too, when no shadow tree's sheet was
// sent. Null sends the caller to a full pass.
function collectTreeDelta(parents) {
  if (styleStateFollowsTree()) return null;
  let sheets = false;
  for (let i = 0; i < styleSheetOwners.length; i++) {
    const owner = styleSheetOwners[i];
    if (isConnectedState(owner)) continue;
    // A shadow tree's sheet that left with its host goes with the host's tree.
    const root = rootState(owner);
    if (isShadowRootState(root) && !isConnectedState(root.host)) continue;
    if (styleScopedSheetsSent()) return null;
    sheets = true;
  }
  const kept = newList();
  const inserted = newList();
  const restyled = newList();
  // [<style>, host] pairs of the new shadow trees.
  const scoped = newList();
  const seen = new SetCtor();
  const sheetElement = (state) => state.localName === 'style' && state.namespace === HTML_NAMESPACE;
  const plain = (state) => (state.localName !== 'style' || state.namespace === HTML_NAMESPACE) &&
    (state.customStates === undefined || SetSize(state.customStates) === 0);
  const shadowOf = (state) => state.shadowRootState === undefined ? null : state.shadowRootState;
  // A host's light child, or an element under one, is slotted or out of the flat tree: its list
  // goes with a full pass.
  const underHostChild = (state) => {
    for (let node = state; node.parent !== null && node.parent.type === ELEMENT_NODE; node = node.parent) {
      if (shadowOf(node.parent) !== null) return true;
    }
    return false;
  };
  for (let i = 0; i < parents.length; i++) {
    const parent = parents[i];
    // A parent out of the tree left with its own parent's list.
    if (!isConnectedState(parent)) continue;
    if (rootState(parent).type !== DOCUMENT_NODE || !plain(parent) || shadowOf(parent) !== null ||
        underHostChild(parent) || SetHas(seen, parent)) return null;
    // A parent made since the last pass comes whole with the list that holds it.
    if (!styleIsRowElement(parent)) continue;
    const turned = childListDisablednessReach(parent);
    if (turned !== null) SetForEach(turned, (state) => styleListPush(restyled, state));
    SetAdd(seen, parent);
    styleListPush(kept, parent);
    const stack = newList();
    const children = parent.children;
    for (let k = children.length - 1; k >= 0; k--) {
      const child = stateOf(children[k]);
      if (child.type !== ELEMENT_NODE) continue;
      // A sheet's element moved changes the sheets' order.
      if (sheetElement(child)) sheets = true;
      if (!styleIsRowElement(child)) styleListPush(stack, child);
    }
    while (stack.length > 0) {
      const state = ArrayPop(stack);
      const shadow = isShadowRootState(state);
      if (!shadow && (styleIsRowElement(state) || !plain(state))) return null;
      if (!shadow && sheetElement(state)) {
        const root = rootState(state);
        if (isShadowRootState(root)) {
          styleListPush(scoped, state);
          styleListPush(scoped, root.host);
        } else {
          sheets = true;
        }
      }
      styleListPush(inserted, state);
      const below = state.children;
      for (let k = below.length - 1; k >= 0; k--) {
        const child = stateOf(below[k]);
        if (child.type === ELEMENT_NODE) styleListPush(stack, child);
      }
      // Popped before the light children above.
      if (!shadow && shadowOf(state) !== null) styleListPush(stack, shadowOf(state));
    }
  }
  if (sheets && styleScopedSheetsSent()) return null;
  let scopedSheets = null;
  if (scoped.length > 0) {
    // The document's sheets would go without the scoped ones the engine keeps: not both at once.
    if (sheets) return null;
    scopedSheets = insertedShadowTreeSheets(scoped);
    if (scopedSheets === null) return null;
  }
  return { __proto__: null, parents: kept, inserted, restyled, sheets, scopedSheets };
}
function settleChildListChanges() {
  if (SetSize(styleChildListDirty) === 0) return;
  const changed = newList();
  SetForEach(styleChildListDirty, (state) => {
    if (!styleChildrenUnchanged(state)) styleListPush(changed, state);
  });
  SetClear(styleChildListDirty);
  if (changed.length === 0) return;
  const open = styleInvalidationKnob && styleDeltaKnob && !styleRecoveryRequired && styleDeltaDirty !== null;
  const delta = open ? collectTreeDelta(changed) : null;
  if (delta !== null) {
    styleTreeDeltaParents = delta.parents;
    styleTreeDeltaInserted = delta.inserted;
    styleTreeDeltaScopedSheets = delta.scopedSheets;
    if (delta.sheets) styleSheetsChanged = true;
    // Elements that stayed whose states the change turned go as updates (new ones are no rows yet).
    for (let i = 0; i < delta.restyled.length; i++) {
      if (isConnectedState(delta.restyled[i])) layoutElementInputChanged(delta.restyled[i], 'interactive-state');
    }
    return;
  }
  const sparse = open && SetSize(styleDeltaDirty) === 0;
  requireFullStyleSnapshot();
  styleTreeSparsePending = sparse;
}
// Writes the tree delta's records and enters its new elements in the row list; their rows come
// with the reply.
function writeTreeDeltaRecords(bits) {
  const parents = styleTreeDeltaParents;
  const inserted = styleTreeDeltaInserted;
  styleTreeDeltaParents = null;
  styleTreeDeltaInserted = null;
  if (parents === null) return null;
  const elements = newList();
  for (let i = 0; i < inserted.length; i++) {
    const state = inserted[i];
    if (isShadowRootState(state)) {
      writeStyleInsertedShadowRoot(state);
      continue;
    }
    state.styleHasText = writeStyleInsertedRecord(state, styleIdFor(state.parent), bits);
    noteSentChildren(state);
    state.styleRowOrdinal = styleRowElements.length;
    styleListPush(styleRowElements, state);
    styleListPush(elements, state);
  }
  for (let i = 0; i < parents.length; i++) {
    const parent = parents[i];
    const ids = newList();
    const children = parent.children;
    for (let k = 0; k < children.length; k++) {
      const child = stateOf(children[k]);
      if (child.type === ELEMENT_NODE) styleListPush(ids, styleIdFor(child));
    }
    writeStyleChildListRecord(parent, ids);
    parent.styleHasText = styleElementHasText(parent);
    noteSentChildren(parent);
  }
  stylePassCounts.elementsSent += elements.length;
  return elements;
}
// Lets go of the elements a tree delta took out: the reply's ordinals, each naming an element
// that is no longer in the tree.
function releaseRemovedRows(removed, released) {
  if (!styleArrayIsArray(removed)) return false;
  for (let i = 0; i < removed.length; i++) {
    const ordinal = removed[i];
    const state = safeIntegerAbove(ordinal, -1) ? styleRowElements[ordinal] : undefined;
    if (state === undefined || state === styleRemovedRow || state.styleRowOrdinal !== ordinal || isConnectedState(state)) return false;
  }
  for (let i = 0; i < removed.length; i++) {
    const state = styleRowElements[removed[i]];
    styleListPush(released, state);
    state.computedRecord = undefined;
    state.computedDisplayContents = false;
    state.styleSentParent = undefined;
    if (SetHas(styleContainerStates, state)) {
      SetDelete(styleContainerStates, state);
      state.styleContainerBox = undefined;
    }
    styleRowElements[removed[i]] = styleRemovedRow;
  }
  return true;
}
// Chooses and runs the pass.
function computeStyleTree() {
  settleChildListChanges();
  if (styleComputeNative === null) {
    // A host without the style engine: elements answer from the script's own cascade.
    forgetStyleRows();
    styleTokenGeneration = styleState.styleGeneration;
    return;
  }
  const root = documentElementState(mainDocument);
  if (root === undefined) {
    computeStyleTreeFull();
    return;
  }
  if (styleTokenGeneration === styleState.styleGeneration) {
    if (computeStyleTreeSparse(false)) return;
  } else if (styleDeltaDirty !== null) {
    const bits = computeInteractiveStateBits();
    beginStyleInputs();
    let sheets = null;
    if (styleSheetsChanged) {
      styleSheetsChanged = false;
      const owners = documentSheetOwners(styleTreeDeltaInserted);
      sheets = owners === null ? null : documentStyleSheets(owners);
      if (sheets === null) {
        requireFullStyleSnapshot();
        computeStyleTreeFull();
        return;
      }
    }
    // Each edited shadow tree's sheets, all of them in its tree order, by its host.
    let shadowSheets = null;
    if (styleShadowSheetHosts !== null) {
      const pairs = newList();
      const hosts = newList();
      SetForEach(styleShadowSheetHosts, (host) => {
        if (!isConnectedState(host) || !styleIsRowElement(host)) return;
        styleListPush(hosts, styleIdFor(host));
        const walk = (node) => {
          const children = node.children;
          for (let i = 0; i < children.length; i++) {
            const child = stateOf(children[i]);
            if (child.type !== ELEMENT_NODE) continue;
            if (child.localName === 'style' && child.namespace === HTML_NAMESPACE) {
              styleListPush(pairs, child);
              styleListPush(pairs, host);
            }
            walk(child);
          }
        };
        walk(host.shadowRootState);
      });
      styleShadowSheetHosts = null;
      const list = hosts.length === 0 ? null : insertedShadowTreeSheets(pairs, false);
      if (hosts.length > 0 && list === null) {
        requireFullStyleSnapshot();
        computeStyleTreeFull();
        return;
      }
      if (list !== null) shadowSheets = { __proto__: null, hosts, sheets: list };
    }
    // The changed elements' records, written before the pass is sent (none: a time-only pass),
    // and the tree's changes.
    const tree = styleTreeDeltaParents !== null;
    const delta = SetSize(styleDeltaDirty) > 0 || tree || sheets !== null || shadowSheets !== null;
    let inserted = null;
    if (delta) {
      beginStyleUpdateRecords();
      SetForEach(styleDeltaDirty, (state) => {
        // An element out of the tree left with its parent's list.
        if (tree && !isConnectedState(state)) return;
        stylePassCounts.elementsSent++;
        writeStyleUpdateRecord(state, bits);
      });
      // A tree change can move the hover, press or focus chain (its element taken out or moved):
      // the elements whose bits differ from those last sent go as updates.
      if (tree && sentInteractiveBits !== null) {
        const differs = (from, to) => MapForEach(from, (value, state) => {
          if ((MapGet(to, state) ?? 0) !== value && !SetHas(styleDeltaDirty, state) && styleIsRowElement(state) &&
              isConnectedState(state)) {
            SetAdd(styleDeltaDirty, state);
            stylePassCounts.elementsSent++;
            writeStyleUpdateRecord(state, bits);
          }
        });
        differs(sentInteractiveBits, bits);
        differs(bits, sentInteractiveBits);
      }
      inserted = writeTreeDeltaRecords(bits);
    }
    sentInteractiveBits = bits;
    styleDeltaDirty = new SetCtor();
    const scopedSheets = styleTreeDeltaScopedSheets;
    styleTreeDeltaScopedSheets = null;
    if (computeStyleTreeSparse(delta, inserted, sheets, scopedSheets, shadowSheets)) return;
  }
  computeStyleTreeFull();
}
function computeStyleTreeFull() {
  try {
    computeStyleTreeFullPass();
  } catch (error) {
    recoverUnadoptedStyleResponse();
    throw error;
  }
}
function forgetStyleRows() {
  for (let i = 0; i < styleRowElements.length; i++) {
    styleRowElements[i].computedRecord = undefined;
    styleRowElements[i].computedDisplayContents = false;
  }
  styleRowElements = newList();
}
function storeStyleRecord(state, record) {
  state.computedRecord = record;
  const containerType = record.values['container-type'];
  if (containerType === 'size' || containerType === 'inline-size') SetAdd(styleContainerStates, state);
  else if (SetHas(styleContainerStates, state)) {
    SetDelete(styleContainerStates, state);
    state.styleContainerBox = undefined;
  }
  styleLayoutSeam.adjustContentsDisplay(state, record.values);
  state.computedDisplayContents = record.values.display === 'contents';
  if (state.computedDisplayContents) contentsStylesPresent = true;
}
function computeStyleTreeFullPass() {
  const treeSparseCandidate = styleTreeSparsePending && !styleRecoveryRequired;
  styleTreeSparsePending = false;
  styleDeltaDirty = null;
  styleTreeDeltaParents = null;
  styleTreeDeltaInserted = null;
  styleTreeDeltaScopedSheets = null;
  styleShadowSheetHosts = null;
  styleSheetsChanged = false;
  SetClear(styleChildListDirty);
  countStyleStat('fullPasses');
  lastTimeOnlyRows = null;
  const generation = styleState.styleGeneration;
  const snapshot = buildStyleSnapshot();
  sentInteractiveBits = computeInteractiveStateBits();
  if (snapshot.count === 0 || styleComputeNative === null) {
    forgetStyleRows();
    contentsStylesPresent = false;
    styleTreeConnected = false;
    styleToken = 0;
    styleTokenGeneration = generation;
    styleRecoveryRequired = true;
    styleState.styleIsLive = false;
    return;
  }
  const elements = snapshot.elements;
  let sameOrder = elements.length === styleRowElements.length;
  for (let i = 0; sameOrder && i < elements.length; i++) if (elements[i] !== styleRowElements[i]) sameOrder = false;
  const askTreeSparse = treeSparseCandidate && !sameOrder;
  const inputs = { __proto__: null, sheets: snapshot.sheets };
  if (askTreeSparse) inputs.treeSparse = true;
  if (styleDiffLogKnob) inputs.diffLog = true;
  if (styleInvalidationKnob) inputs.invalidate = true;
  // Snapshots refine invalidation; without it the engine refuses them.
  if (styleInvalidationKnob && styleSnapshotsKnob) inputs.snapshots = true;
  // Rows repeated within the reply come as the index of their first entry.
  inputs.rowReferences = true;
  const recovering = styleRecoveryRequired;
  const reply = styleJsonParse(sendStyleTreeRequest(styleRequestEnvelope(inputs, false)));
  stylePassCounts.full++;
  stylePassCounts.elementsSent += elements.length;
  if (reply !== null && typeof reply === 'object' && !styleArrayIsArray(reply) && !ObjectHasOwn(reply, 'needFull') &&
      safeIntegerAbove(reply.client, 0) && reply.client !== styleClient && (reply.reset === true || styleClient === 0)) {
    if (styleClientChangedNative !== null) FunctionCall(styleClientChangedNative, native, reply.client);
    styleClient = reply.client;
    styleToken = 0;
  }
  const validUrl = validatedStyleResponse(reply);
  const treeSparse = validUrl !== null && reply.treeSparse === true && reply.sparse === true && reply.reset === false;
  if (validUrl === null || (treeSparse && !askTreeSparse) || (reply.sparse === true && !treeSparse) ||
      typeof reply.deltas !== 'boolean' || (reply.treeSparse === true && !treeSparse) || reply.delta === true ||
      (!treeSparse && reply.rows.length !== elements.length) || reply.client !== styleClient) {
    throw new ErrorCtor('DOM style engine returned an invalid full response');
  }
  commitSentSheetTexts();
  if (treeSparse) stylePassCounts.treeSparse++;
  const changes = newList();
  // Where nothing reads the rows' changes (no time-only capture of them: a first pass, one whose
  // element order changed), each element's record goes in a list in element order instead of a
  // change object an element.
  const records = treeSparse || (captureFullStyleRows && sameOrder && !recovering) ? null : newList();
  let anyChanged = false;
  let recordsChanged = 0;
  const repeatedRows = new MapCtor();
  if (treeSparse) {
    const seen = new SetCtor();
    for (let i = 0; i < reply.rows.length; i++) {
      const entry = reply.rows[i];
      if (!styleArrayIsArray(entry) || entry.length !== 3 || !safeIntegerAbove(entry[0], -1) || entry[0] >= elements.length ||
          SetHas(seen, entry[0]) || entry[1] !== elements[entry[0]].styleId) {
        throw new ErrorCtor('DOM style engine returned an invalid tree sparse row');
      }
      SetAdd(seen, entry[0]);
      let next;
      if (styleArrayIsArray(entry[2])) {
        next = validatedStyleRow(entry[2], validUrl);
      } else {
        const earlier = referencedStyleRow(reply.rows, entry[2], i);
        if (earlier === null || !styleArrayIsArray(earlier[2])) throw new ErrorCtor('DOM style engine returned an invalid tree sparse row');
        next = engineValuesFromRepeatedRow(earlier[2], changes[entry[2]].next, repeatedRows);
      }
      if (next === null) throw new ErrorCtor('DOM style engine returned an invalid full row');
      const previous = elements[entry[0]].computedRecord;
      styleListPush(changes, { __proto__: null, element: elements[entry[0]], previous: previous ?? null, next, ordinal: entry[0], changed: true });
    }
    for (let i = 0; i < elements.length; i++) {
      if (!SetHas(seen, i) && elements[i].computedRecord === undefined) {
        throw new ErrorCtor('DOM style engine returned an invalid full row');
      }
    }
  } else {
    const rows = reply.rows;
    const reset = reply.reset;
    // A run of entries naming one earlier row whose record they share takes it without the
    // reference's checks again.
    let sharedReference = -1;
    let sharedRecord = null;
    for (let i = 0; i < elements.length; i++) {
      const row = rows[i];
      const previous = reset ? undefined : elements[i].computedRecord;
      let next;
      if (row === null) {
        next = previous;
      } else if (typeof row === 'number') {
        if (row === sharedReference) {
          next = sharedRecord;
        } else {
          // A row validated at its own entry.
          const earlier = referencedStyleRow(rows, row, i);
          const built = earlier === null ? null : records !== null ? records[row] : changes[row].next;
          next = earlier !== null && styleArrayIsArray(earlier) ? engineValuesFromRepeatedRow(earlier, built, repeatedRows) : null;
          if (next !== null && next === built) {
            sharedReference = row;
            sharedRecord = next;
          }
        }
      } else {
        next = validatedStyleRow(row, validUrl);
      }
      if (next === undefined || next === null) throw new ErrorCtor('DOM style engine returned an invalid full row');
      if (records === null) {
        styleListPush(changes, new FullPassRowChange(elements[i], previous ?? null, next, i, row !== null));
      } else {
        styleListPush(records, next);
        if (row !== null) {
          anyChanged = true;
          recordsChanged++;
        }
      }
    }
  }
  adoptStyleResponse(reply);
  if (!sameOrder) {
    // Only elements that left the tree lose their records: a tree-sparse reply does not resend
    // the unchanged rows of elements that merely moved. A set is made of the shorter list: a
    // page's first pass follows one of a few elements, and a set of every new element cost it
    // a hash entry each.
    const forget = (old) => {
      old.computedRecord = undefined;
      old.computedDisplayContents = false;
      old.styleSentParent = undefined;
    };
    if (styleRowElements.length <= elements.length) {
      const moved = new SetCtor();
      for (let i = 0; i < styleRowElements.length; i++) if (elements[i] !== styleRowElements[i]) SetAdd(moved, styleRowElements[i]);
      for (let i = 0; i < elements.length && SetSize(moved) > 0; i++) SetDelete(moved, elements[i]);
      SetForEach(moved, forget);
    } else {
      const present = new SetCtor();
      for (let i = 0; i < elements.length; i++) SetAdd(present, elements[i]);
      for (let i = 0; i < styleRowElements.length; i++) {
        const old = styleRowElements[i];
        if (elements[i] !== old && !SetHas(present, old)) forget(old);
      }
    }
  }
  contentsStylesPresent = false;
  for (let i = 0; i < elements.length; i++) {
    elements[i].styleRowOrdinal = i;
    if (treeSparse && elements[i].computedDisplayContents) contentsStylesPresent = true;
  }
  const collected = newList();
  for (let i = 0; i < changes.length; i++) {
    const change = changes[i];
    if (change.changed || !treeSparse) storeStyleRecord(change.element, change.next);
    if (change.changed) styleListPush(collected, change);
  }
  if (records !== null) for (let i = 0; i < records.length; i++) storeStyleRecord(elements[i], records[i]);
  styleRowElements = elements;
  const inherited = resolveInheritedShimmedRows(null);
  if (captureFullStyleRows && sameOrder && !recovering) {
    lastTimeOnlyRows = mergeStyleRows(collected, inherited);
  }
  adoptPseudoStyleRows(reply.pseudos);
  if (styleLayoutSeam.adoptGeneratedContent(reply.pseudos)) lastTimeOnlyRows = null;
  styleTreeConnected = isConnectedState(elements[0]);
  styleToken = reply.token;
  styleTokenGeneration = generation;
  styleRecoveryRequired = false;
  styleDeltaDirty = styleDeltaKnob && reply.deltas === true && styleState.styleGeneration === generation ? new SetCtor() : null;
  styleDeltaGate = reply.deltas === true ? 'open' : '' + reply.deltaGate;
  stylePassCounts.rowsChanged += collected.length + recordsChanged;
  if (collected.length > 0 || anyChanged) styleLayoutSeam.markDirty(false, true);
}
// A full pass's row change, one an element: made by a constructor over a prototype of its own
// without one, so that it holds fast properties (a literal with a null prototype is a dictionary)
// and still reads nothing a page defined.
function FullPassRowChange(element, previous, next, ordinal, changed) {
  this.element = element;
  this.previous = previous;
  this.next = next;
  this.ordinal = ordinal;
  this.changed = changed;
}
FullPassRowChange.prototype = ObjectCreate(null);
// The earlier entry a row reference names (an index below the referring entry's), or null. The row
// was checked at its own entry; each element gets its own record of it (records change with their
// element).
function referencedStyleRow(rows, reference, at) {
  return typeof reference === 'number' && styleNumberIsSafeInteger(reference) && reference >= 0 && reference < at
    ? rows[reference] : null;
}
// A time-only pass, or with `delta` a delta pass of the update records written; false sends the
// caller on to a full pass.
function computeStyleTreeSparse(delta, inserted = null, sheets = null, scopedSheets = null, shadowSheets = null) {
  lastTimeOnlyRows = null;
  const token = styleToken;
  const generation = styleState.styleGeneration;
  const inputs = { __proto__: null };
  if (delta) inputs.delta = true;
  inputs.token = token;
  if (sheets !== null) inputs.sheets = sheets;
  if (scopedSheets !== null) inputs.insertedSheets = scopedSheets;
  if (shadowSheets !== null) {
    inputs.shadowSheetHosts = shadowSheets.hosts;
    inputs.shadowSheets = shadowSheets.sheets;
  }
  // A delta's repeated rows come as the index of their first entry, and a row that changed in a
  // few columns as those columns; a time-only pass's animated columns as patches.
  if (delta) inputs.rowReferences = true;
  inputs.rowPatches = true;
  if (delta && styleDirtyStats !== null) inputs.diffLog = true;
  try {
    const envelope = styleRequestEnvelope(inputs, true);
    const reply = parsedSparseStyleReply(delta ? sendStyleTreeRequest(envelope) : sendStyleRequest(envelope));
    if (styleResponseNeedsFull(reply)) {
      styleRecoveryRequired = true;
      stylePassCounts.refusals++;
      forgetSentSheetTexts();
      countStyleStat(delta ? 'deltaRefusals' : 'timeOnlyFallbacks');
      return false;
    }
    const changes = validatedSparseStyleRows(reply, token, delta);
    if (changes === null || styleState.styleGeneration !== generation) {
      recoverUnadoptedStyleResponse();
      reportStyleRecovery(changes === null ? 'DOM style engine returned an invalid sparse response'
        : 'DOM style inputs changed during a sparse style request');
      return false;
    }
    // The elements whose pseudo-element rows the reply replaces, when it lists only some.
    const pseudoOrigins = pseudoRowOrigins(reply);
    if (pseudoOrigins === undefined) {
      recoverUnadoptedStyleResponse();
      reportStyleRecovery('DOM style engine returned invalid pseudo-element rows');
      return false;
    }
    // A tree delta's reply lists what left the tree, and gives every new element its row.
    if (inserted !== null && !releaseRemovedRows(reply.removed, pseudoOrigins ?? newList())) {
      recoverUnadoptedStyleResponse();
      reportStyleRecovery('DOM style engine returned an invalid tree delta');
      return false;
    }
    if (delta) {
      stylePassCounts.delta++;
      if (sheets !== null) commitSentSheetTexts();
    } else {
      stylePassCounts.timeOnly++;
    }
    if (inserted !== null) stylePassCounts.treeDeltas++;
    stylePassCounts.rowsChanged += changes.length;
    adoptStyleResponse(reply);
    let stoppedContents = false;
    for (let i = 0; i < changes.length; i++) {
      const change = changes[i];
      const wasContents = change.element.computedDisplayContents === true;
      storeStyleRecord(change.element, change.next);
      if (wasContents && !change.element.computedDisplayContents) stoppedContents = true;
    }
    if (inserted !== null) {
      for (let i = 0; i < inserted.length; i++) {
        if (inserted[i].computedRecord === undefined) throw new ErrorCtor('DOM style engine gave a new element no row');
      }
    }
    if (stoppedContents) {
      contentsStylesPresent = false;
      for (let i = 0; i < styleRowElements.length; i++) if (styleRowElements[i].computedDisplayContents) contentsStylesPresent = true;
    }
    const inherited = resolveInheritedShimmedRows(changes);
    const merged = mergeStyleRows(changes, inherited);
    adoptPseudoStyleRows(reply.pseudos, pseudoOrigins);
    const generated = styleLayoutSeam.adoptGeneratedContent(reply.pseudos, pseudoOrigins);
    lastTimeOnlyRows = captureTimeOnlyRows && !generated ? merged : null;
    styleToken = reply.token;
    styleTokenGeneration = generation;
    styleRecoveryRequired = false;
    if (delta) countStyleStat('deltas');
    if (changes.length > 0) styleLayoutSeam.markDirty(false, true);
    return true;
  } catch (error) {
    recoverUnadoptedStyleResponse();
    throw error;
  }
}
const shimmedInheritedEntries = (() => {
  const list = newList();
  for (let i = 0; i < shimmedCssProperties.length; i++) if (shimmedCssProperties[i].inherited) styleListPush(list, shimmedCssProperties[i]);
  return list;
})();
// Whether a record's inheriting shimmed values are their initial values with none declared on it
// (kept on the record: its values never change once adopted).
function shimmedInheritanceAtInitial(record) {
  if (record.shimInherited === 0) {
    let plain = true;
    const declared = record.shimmedDeclared;
    for (let i = 0; plain && i < shimmedInheritedEntries.length; i++) {
      const entry = shimmedInheritedEntries[i];
      if (record.values[entry.property] !== entry.initial || (declared !== null && declared[entry.carrier] !== undefined)) plain = false;
    }
    record.shimInherited = plain ? 1 : 2;
  }
  return record.shimInherited === 1;
}
// Recomputes shimmed properties that inherit, whose carriers fall back to the parent's value.
function resolveInheritedShimmedRows(changes) {
  const out = newList();
  const visit = (state, force) => {
    const record = state.computedRecord;
    if (record === undefined || record.fallback) return;
    const parent = state.parent !== null && state.parent.type === ELEMENT_NODE ? state.parent.computedRecord : undefined;
    // OPTIMIZATION: nothing declared here and initial values on both sides: nothing to inherit.
    if (shimmedInheritanceAtInitial(record) && (parent === undefined || shimmedInheritanceAtInitial(parent))) return force;
    let copy = null;
    let inheritedChanged = false;
    for (let i = 0; i < shimmedCssProperties.length; i++) {
      const entry = shimmedCssProperties[i];
      if (!entry.inherited) continue;
      const declared = record.shimmedDeclared === null ? undefined : record.shimmedDeclared[entry.carrier];
      const parentValue = parent === undefined ? entry.initial : parent.values[entry.property];
      const value = shimmedCssComputedValue(entry, declared, parentValue);
      if (value !== record.values[entry.property]) {
        if (copy === null) {
          copy = computedValuesRecord(copyComputedValues(record.values), record.customProperties,
            { shimmedDeclared: record.shimmedDeclared, nativeBackgroundClip: record.nativeBackgroundClip, nativeFilter: record.nativeFilter });
        }
        copy.values[entry.property] = value;
        inheritedChanged = true;
      }
    }
    if (copy !== null) {
      textStrokeLonghands(copy.values);
      state.computedRecord = copy;
      styleListPush(out, { __proto__: null, element: state, previous: record, next: copy, changed: true });
    }
    return inheritedChanged || force;
  };
  if (changes === null) {
    for (let i = 0; i < styleRowElements.length; i++) visit(styleRowElements[i], false);
    return out;
  }
  const stack = newList();
  for (let i = changes.length - 1; i >= 0; i--) {
    const change = changes[i];
    if (change.changedProperties !== null && change.changedProperties !== undefined) continue;
    styleListPush(stack, change.element);
  }
  const seen = new SetCtor();
  while (stack.length > 0) {
    const state = ArrayPop(stack);
    if (SetHas(seen, state)) continue;
    SetAdd(seen, state);
    if (visit(state, false) !== true) continue;
    const children = state.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child.type === ELEMENT_NODE) styleListPush(stack, child);
    }
  }
  return out;
}
function mergeStyleRows(earlier, later) {
  if (earlier === undefined) return later;
  if (earlier === null || later === null) return null;
  if (later.length === 0) return earlier;
  const byElement = new MapCtor();
  const out = newList();
  const add = (change) => {
    const known = MapGet(byElement, change.element);
    if (known === undefined) {
      const copy = { __proto__: null, element: change.element, previous: change.previous, next: change.next,
        changedProperties: change.changedProperties ?? null, touchedNames: change.touchedNames ?? null };
      MapSet(byElement, change.element, copy);
      styleListPush(out, copy);
      return;
    }
    known.next = change.next;
    // Two changes of one element are diffed whole (rare: each layout flush takes its rows).
    known.touchedNames = null;
    if (known.changedProperties !== null && change.changedProperties !== null && change.changedProperties !== undefined) {
      const names = mutationArraySlice(known.changedProperties);
      for (let i = 0; i < change.changedProperties.length; i++) styleListPush(names, change.changedProperties[i]);
      known.changedProperties = names;
    } else {
      known.changedProperties = null;
    }
  };
  for (let i = 0; i < earlier.length; i++) add(earlier[i]);
  for (let i = 0; i < later.length; i++) add(later[i]);
  return out;
}
function styleTreeCurrent() {
  return styleTokenGeneration === styleState.styleGeneration && !styleRecoveryRequired;
}
// Brings styles up to date outside a layout flush, collecting the row changes for layout.
function flushStyle() {
  if (styleTreeCurrent() && !styleState.styleIsLive) return;
  styleState.frameAnimationTime = performanceNowInternal();
  // Layout is owed only by the rows that changed (the passes mark it).
  captureTimeOnlyRows = true;
  captureFullStyleRows = true;
  try {
    computeStyleTree();
    pendingLayoutStyleRows = mergeStyleRows(pendingLayoutStyleRows, lastTimeOnlyRows);
  } finally {
    captureTimeOnlyRows = false;
    captureFullStyleRows = false;
    lastTimeOnlyRows = null;
  }
}
function refreshBackgroundImageReferences() {
  if (styleTreeCurrent() && !styleState.styleIsLive) return;
  styleState.frameAnimationTime = performanceNowInternal();
  computeStyleTreeFull();
  styleLayoutSeam.markDirty(true, false);
}
function invalidateStyleInputs(state, cause) {
  countStyleLabel('causes', cause);
  styleState.styleGeneration++;
  styleLayoutSeam.markDirty(false, true);
  invalidateNativeDisplayList();
}
function styleRenders(state) {
  return state !== null && state.document !== null && state.document.rendering === true && isConnectedState(state);
}
// The <style> elements of the document's tree once a delta's changes are in, in tree order: those
// the last pass sent that are still there, and the new ones among `inserted`; null when the kept
// ones changed their order.
function documentSheetOwners(inserted) {
  const owners = newList();
  for (let i = 0; i < styleSheetOwners.length; i++) {
    const owner = styleSheetOwners[i];
    if (isConnectedState(owner)) styleListPush(owners, owner);
  }
  // Sheets kept in another order cascade differently everywhere: the full pass.
  for (let i = 1; i < owners.length; i++) if (!precedesInTreeOrder(owners[i - 1], owners[i])) return null;
  for (let i = 0; inserted !== null && i < inserted.length; i++) {
    const state = inserted[i];
    if (state.localName === 'style' && state.namespace === HTML_NAMESPACE) styleListPush(owners, state);
  }
  ArraySort(owners, (a, b) => precedesInTreeOrder(a, b) ? -1 : 1);
  return owners;
}
// A document sheet's text or rules changed: with deltas open the next one carries the sheets, and
// the engine restyles what the changed rules can reach; else the full pass. (An element not sent
// yet came in with a child list the delta carries.)
function styleSheetChanged(state, cause) {
  const open = styleInvalidationKnob && styleDeltaKnob && !styleRecoveryRequired && styleDeltaDirty !== null;
  if (open && !styleScopedSheetsSent() && styleRenders(state) && rootState(state).type === DOCUMENT_NODE) {
    styleSheetsChanged = true;
    invalidateStyleInputs(state, cause);
    return;
  }
  // A shadow tree's sheet edited in place: the next delta carries that tree's sheets, and its host
  // restyles with what it holds.
  const root = rootState(state);
  if (open && isShadowRootState(root) && styleIsRowElement(root.host) && styleIsRowElement(state) &&
      styleRenders(state)) {
    if (styleShadowSheetHosts === null) styleShadowSheetHosts = new SetCtor();
    SetAdd(styleShadowSheetHosts, root.host);
    invalidateStyleInputs(state, cause);
    return;
  }
  // One made since the last pass, in a shadow tree of the document, goes with its tree as it is
  // then (a new host's, with the delta; one put into a kept tree already asked for a full pass).
  if (open && isShadowRootState(root) && !styleIsRowElement(state) && isConnectedState(state)) {
    invalidateStyleInputs(state, cause);
    return;
  }
  layoutTreeChanged(state, cause);
}
// A change of the tree's shape: closes deltas; the next full pass may be tree-sparse.
function layoutTreeChanged(state, cause) {
  // OPTIMIZATION: with a full pass already due nothing changes; this also keeps the connectedness
  // walk to once per frame for deep detached subtrees.
  if (styleDeltaDirty === null && !styleTreeSparsePending && styleTokenGeneration !== styleState.styleGeneration) {
    if (styleDirtyStats !== null) styleDirtyStats.coalesced++;
    return;
  }
  if (state !== null && !styleRenders(state)) return;
  const sparse = styleInvalidationKnob && styleDeltaKnob && !styleRecoveryRequired &&
    (styleStartsWith(cause, 'tree-') || cause === 'interactive-state') &&
    (styleTreeSparsePending || (styleDeltaDirty !== null && SetSize(styleDeltaDirty) === 0));
  requireFullStyleSnapshot();
  styleTreeSparsePending = sparse;
  invalidateStyleInputs(state, cause);
}
// A change of one element's inputs (attributes, inline style): joins the delta set when open.
// Only row elements matter: any other element of the styled tree arrived by a tree change, which
// has already asked for a full pass.
function layoutElementInputChanged(state, cause) {
  if (state.styleRowOrdinal === undefined || styleRowElements[state.styleRowOrdinal] !== state) return;
  styleTreeSparsePending = false;
  if (styleDeltaDirty !== null) SetAdd(styleDeltaDirty, state);
  invalidateStyleInputs(state, cause);
}
function reportStyleDirtyWindow() {
  const stats = styleDirtyStats;
  if (stats === null) return;
  stats.frames++;
  if (stats.frames < 120) return;
  const console = globalThis.console;
  const log = console !== undefined && console !== null ? console.log : undefined;
  if (typeof log !== 'function') return;
  const entries = (map) => {
    const list = newList();
    MapForEach(map, (count, label) => styleListPush(list, [label, count]));
    ArraySort(list, (a, b) => b[1] - a[1]);
    const parts = newList();
    for (let i = 0; i < list.length; i++) styleListPush(parts, list[i][0] + '=' + list[i][1]);
    return ArrayJoin(parts, ' ');
  };
  let flushes = 0;
  MapForEach(stats.flushSites, (count) => { flushes += count; });
  const line = '[style-dirty] frames=' + stats.frames + ' windowMs=' + styleMathRound(performanceNowInternal() - stats.windowStart) +
    ' flushes=' + flushes + ' animationPatches=0 transformPatches=0 opacityPatches=0 deltas=' + stats.deltas +
    ' deltaGate=' + (styleDeltaKnob ? styleDeltaGate : 'off') + ' deltaRefusals=' + stats.deltaRefusals +
    ' timeOnlyFallbacks=' + stats.timeOnlyFallbacks + ' fullPasses=' + stats.fullPasses + ' cleanEdges=' + stats.cleanEdges +
    ' coalesced=' + stats.coalesced + ' liveRearm=' + stats.liveRearm + ' causes[' + entries(stats.causes) + ']' +
    ' flushSites[' + entries(stats.flushSites) + ']';
  FunctionCall(log, console, line);
  styleDirtyStats = newStyleDirtyStats();
}
// Counts the replies that gave or took pseudo-element rows: layout reads them again only when it
// moved since it last looked.
let pseudoStyleRowRevision = 0;
let pseudoStyleRowsHeld = false;
function pseudoStyleRowsAdopted() {
  return pseudoStyleRowRevision;
}
// The elements whose pseudo-element rows sparse replies gave or took since layout last took them,
// from revision `pseudoRowOriginsFrom` on (null once a reply listed all rows, or past the most kept).
const PSEUDO_ROW_ORIGIN_LIMIT = 1024;
let pseudoRowOriginsSince = [];
let pseudoRowOriginsFrom = 0;
function notePseudoRowOrigins(origins) {
  const list = pseudoRowOriginsSince;
  if (list === null) return;
  if (origins === null || list.length + origins.length > PSEUDO_ROW_ORIGIN_LIMIT) {
    pseudoRowOriginsSince = null;
    return;
  }
  for (let i = 0; i < origins.length; i++) styleListPush(list, origins[i]);
}
// What layout takes at a flush: { from, list } (list null when unknown), the notes starting again.
function takePseudoStyleRowOrigins() {
  const taken = { from: pseudoRowOriginsFrom, list: pseudoRowOriginsSince };
  pseudoRowOriginsFrom = pseudoStyleRowRevision;
  pseudoRowOriginsSince = [];
  return taken;
}
// A sparse reply lists only the restyled elements' pseudo-element rows and, in `pseudosGone`, the
// elements that lost theirs: the elements whose rows it replaces (a tree delta's removed ones join
// them), null for a reply listing all, undefined for one that names elements it has no row for.
function pseudoRowOrigins(reply) {
  const gone = reply.pseudosGone;
  if (gone === undefined) return null;
  if (!ArrayIsArray(gone) || !ArrayIsArray(reply.pseudos)) return undefined;
  const origins = newList();
  const seen = new SetCtor();
  const add = (ordinal) => {
    const state = typeof ordinal === 'number' ? styleRowElements[ordinal] : undefined;
    if (state === undefined || state === styleRemovedRow) return false;
    if (!SetHas(seen, state)) {
      SetAdd(seen, state);
      styleListPush(origins, state);
    }
    return true;
  };
  for (let i = 0; i < gone.length; i++) if (!add(gone[i])) return undefined;
  for (let i = 0; i < reply.pseudos.length; i++) {
    const entry = reply.pseudos[i];
    if (!ArrayIsArray(entry) || !add(entry[0])) return undefined;
  }
  return origins;
}
// Layout checks the rows' shape, so a malformed entry is only skipped here.
function adoptPseudoStyleRows(pseudos, origins = null) {
  const count = ArrayIsArray(pseudos) ? pseudos.length : 0;
  let next = pseudoStyleRows;
  if (origins === null) {
    next = new WeakMapCtor();
    if (count > 0 || pseudoStyleRowsHeld) {
      pseudoStyleRowRevision++;
      notePseudoRowOrigins(null);
    }
    pseudoStyleRowsHeld = count > 0;
  } else {
    // An element restyled beside a change that moved none of its rows (a sibling put in before it
    // under a sheet of sibling-position selectors) is given its rows again as they were: that is no
    // change, and its kept rows stand.
    const given = new MapCtor();
    for (let i = 0; i < count; i++) {
      const entry = wellFormedPseudoRow(pseudos[i]);
      if (entry === null) continue;
      let rows = MapGet(given, entry.origin);
      if (rows === undefined) {
        rows = { __proto__: null };
        MapSet(given, entry.origin, rows);
      }
      rows[entry.name] = entry.row;
    }
    const moved = newList();
    for (let i = 0; i < origins.length; i++) {
      const origin = origins[i];
      const rows = MapGet(given, origin);
      if (samePseudoRows(WeakMapGet(next, origin), rows)) continue;
      styleListPush(moved, origin);
      if (rows === undefined) styleWeakMapDelete(next, origin);
      else WeakMapSet(next, origin, rows);
    }
    if (moved.length > 0) {
      pseudoStyleRowRevision++;
      notePseudoRowOrigins(moved);
    }
    if (count > 0) pseudoStyleRowsHeld = true;
    pseudoStyleRows = next;
    return;
  }
  for (let i = 0; i < count; i++) {
    const entry = wellFormedPseudoRow(pseudos[i]);
    if (entry === null) continue;
    let rows = WeakMapGet(next, entry.origin);
    if (rows === undefined) {
      rows = { __proto__: null };
      WeakMapSet(next, entry.origin, rows);
    }
    rows[entry.name] = entry.row;
  }
  pseudoStyleRows = next;
}
// A reply's pseudo-element row ([row ordinal, name, row, ...]) as { origin, name, row }, or null
// when malformed.
function wellFormedPseudoRow(entry) {
  if (!ArrayIsArray(entry) || typeof entry[0] !== 'number' || typeof entry[1] !== 'string') return null;
  const origin = styleRowElements[entry[0]];
  const row = entry[2];
  if (origin === undefined || !ArrayIsArray(row) || row.length !== enginePropertyNames.length + 1) return null;
  return { origin, name: entry[1], row };
}
// Whether two elements' pseudo-element rows (by name, or undefined for none) hold the same values:
// each property's, then the custom properties (an object of names to texts, the row's last).
function samePseudoRows(a, b) {
  if (a === undefined || b === undefined) return a === b;
  const names = styleObjectKeys(a);
  if (names.length !== styleObjectKeys(b).length) return false;
  for (let n = 0; n < names.length; n++) {
    const x = a[names[n]];
    const y = b[names[n]];
    if (y === undefined || x.length !== y.length) return false;
    const last = x.length - 1;
    for (let i = 0; i < last; i++) if (x[i] !== y[i]) return false;
    if (x[last] === y[last]) continue;
    if (x[last] === null || y[last] === null || typeof x[last] !== 'object' || typeof y[last] !== 'object') return false;
    const keys = styleObjectKeys(x[last]);
    if (keys.length !== styleObjectKeys(y[last]).length) return false;
    for (let k = 0; k < keys.length; k++) {
      if (!ObjectHasOwn(y[last], keys[k]) || x[last][keys[k]] !== y[last][keys[k]]) return false;
    }
  }
  return true;
}
function pseudoStyleRowOf(state, pseudo) {
  const rows = WeakMapGet(pseudoStyleRows, state);
  return rows === undefined ? undefined : rows[pseudo];
}
// What layout and paint read: the kept record (or values) of an element state, undefined/null
// when the last pass gave it none.
function computedStyleRecordOf(state) {
  return state === undefined || state === null ? undefined : state.computedRecord;
}
function computedValuesOf(state) {
  const record = state === undefined || state === null ? undefined : state.computedRecord;
  return record === undefined ? null : record.values;
}
// The row changes collected for layout since it last took them.
function takePendingLayoutStyleRows() {
  const rows = pendingLayoutStyleRows;
  pendingLayoutStyleRows = undefined;
  // Elements of an inline SVG whose transform or opacity changed may want layers of their own.
  if (svgLayerNodes && paintState.svgRootsConstructed > 0 && rows !== undefined && rows !== null) {
    for (let i = 0; i < rows.length; i++) noteSvgAnimatedChange(rows[i].element, rows[i].previous, rows[i].next);
  }
  return rows;
}

export { stylePassCounts, styleComputeNative, styleResolveUndisplayedNative, styleDeltaKnob, performanceNowInternal, styleClient,
  styleToken, styleRowElements, styleDeltaDirty, pseudoStyleRows, undisplayedRecoveryLatch, countStyleLabel,
  styleLayoutSeam, recoverUnadoptedStyleResponse, styleChildListDirty, styleIsRowElement, referencedStyleRow,
  flushStyle, refreshBackgroundImageReferences, invalidateStyleInputs, styleRenders, layoutTreeChanged, styleSheetChanged,
  layoutElementInputChanged, pseudoStyleRowsAdopted, takePseudoStyleRowOrigins, pseudoStyleRowOf, computedValuesOf, takePendingLayoutStyleRows };
