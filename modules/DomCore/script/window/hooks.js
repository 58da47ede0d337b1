// The realm's rendering document and the frozen hook object native code keeps.
import './reaction-boundaries.js'; // evaluated before this module
import { layoutState } from '../layout/LayoutState.js';
import { HTML_NAMESPACE, ObjectCreate, ObjectFreeze, ReflectOwnKeys, WeakMapGet, defineProperty, publicArray,
  reflectDescriptor } from '../frame/intrinsics.js';
import { documentBaseURIFlag, native, svgLayerNodes } from '../frame/bootstrap.js';
import { diagnostics } from '../frame/diagnostics.js';
import { JSONStringify } from '../core/Intrinsics.js';
import { paintState } from '../paint/PaintShared.js';
import { stateOf } from '../tree/node-state.js';
import { insertNode } from '../tree/mutation.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { createElementState } from '../interfaces/element.js';
import { newDocument } from '../interfaces/document.js';
import { dispatchDocumentLoadEvents, markParserInsertedScript, markScriptStarted, setCurrentScript } from '../interfaces/document-scripts.js';
import { scriptHookImplementations } from '../components/scripts.js';
import { registerTreeMutationConsumer } from '../components/mutation-observers.js';
import { userAgentCascadeRewrite } from '../style/UserAgentSheet.js';
import { computedValuesOf, refreshBackgroundImageReferences, stylePassCounts } from '../style/StyleClient.js';
import { layoutAlwaysResolves } from '../layout/LayoutDriver.js';
import { layoutBoxOfState } from '../layout/LayoutBoxes.js';
import { flushLayout, layoutDebugSnapshotJson } from '../layout/LayoutPass.js';
import { captureWebFontFetch } from '../fonts/WebFontLoading.js';
import { dispatchNativeError, dispatchUncaughtException, hostOwnedGlobalNames, installWindowNamedItems,
  reportClassicError, resolveInitialFragment } from './window.js';
import { htmlTagIs } from '../forms/tables.js';
import { applyViewportQueued, deliverResizeObservers, dispatchPageHide } from './viewport.js';
import { imageHookImplementations, imageStates, releaseDetachedBackgroundImages } from '../images/HTMLImageElement.js';
import { imageBitmapStates } from '../images/ImageBitmap.js';
import { canvasSourceHandle } from '../canvas/CanvasSurfaces.js';
import { imageDataStates } from '../canvas/CanvasImages.js';
import { offscreenCanvasSurfaces } from '../canvas/CanvasElement.js';
import { applyClipboardResult, applyFullscreenDecision, applyFullscreenRelease, applyPointerLockDecision,
  applyPointerLockRelease, hostResourceSnapshot } from './host-requests.js';
import { installPaintLayoutSource, markPaintDirty } from '../paint/PaintState.js';
import { clearSvgOwnerDamage } from '../svg/SvgLayers.js';
import { svgImageHookImplementations } from '../svg/SvgImages.js';
import { buildDisplayList } from '../paint/DisplayListWriter.js';
import { hitTest, rawHitTest } from '../paint/HitTest.js';
import { inputHitTestSeam, inputHookImplementations } from '../input/InputHooks.js';
const mainDocument = newDocument('html', 'text/html');
mainDocument.rendering = true;
mainDocument.url = documentBaseURIFlag;
currentDocumentHolder.state = mainDocument;
{
  const html = createElementState(mainDocument, 'html', HTML_NAMESPACE, null);
  insertNode(mainDocument, html, null);
  insertNode(html, createElementState(mainDocument, 'head', HTML_NAMESPACE, null), null);
  insertNode(html, createElementState(mainDocument, 'body', HTML_NAMESPACE, null), null);
}
installWindowNamedItems();
// A method getter, as an attribute's is (named "get document", not a constructor): a bound
// function as the getter took the engine's slow global load on every read of `document`.
defineProperty(globalThis, 'document', {
  get: reflectDescriptor({ get document() { return mainDocument.node; } }, 'document').get,
  enumerable: true,
  configurable: false,
});

function noHook() {
  return undefined;
}
const hookNames = [
  'captureWebFontFetch', 'setStylesheetBaseUrl', 'applyViewport', 'markParserInsertedScript',
  'markScriptStarted', 'setCurrentScript', 'resolveInitialFragment', 'reportClassicError',
  'dispatchPageHide', 'resourceSnapshot', 'canvasSourceHandle', 'applyPointerLockDecision',
  'applyPointerLockRelease', 'applyFullscreenDecision', 'applyFullscreenRelease', 'applyClipboardResult',
  'flushLayout', 'buildDisplayList', 'clearSvgOwnerDamage', 'layoutDebugSnapshot', 'hitTest', 'rawHitTest',
  'rawHover', 'refreshHover', 'selectInputTargetForRecord', 'focus', 'clearFocus', 'releaseInputOwnership',
  'deliverResizeObservers', 'selectInputTarget', 'dispatchKeyboard', 'dispatchTextCharacter',
  'dispatchTextComposition', 'dispatchEditingCommand', 'dispatchMouse', 'dispatchPointer', 'dispatchWheel',
  'dispatchFocus', 'dispatchWindowPointerLeft', 'applyGamepad', 'applyImageResult', 'releaseImageSvgLease',
  'imageWeakDeref', 'bindSvgImageElementFromText', 'prepareSvgImageElement', 'svgImageDocumentStats',
  'refreshBackgroundImageReferences', 'dispatchNativeError', 'registerTreeMutationConsumer', 'imageSource',
  'userAgentCascadeRewrite', 'frameCounters',
];
// Paint reads the laid-out boxes and the style pass's computed values (layout's own defaults for an
// element the style pass has not reached).
installPaintLayoutSource({
  boxOf: (state) => layoutBoxOfState(state),
  valuesOf: (state) => computedValuesOf(state),
  flush: (site) => { flushLayout(site); },
  revision: () => layoutState.layoutRevision,
  alwaysResolves: layoutAlwaysResolves,
});
// Pointers go where paint's hit test finds an element.
inputHitTestSeam.hitTest = (x, y) => rawHitTest(x, y).element;
const hookImplementations = {
  __proto__: null,
  ...inputHookImplementations,
  ...imageHookImplementations,
  ...svgImageHookImplementations,
  applyViewport(width, height, devicePixelRatio, rasterScale, visibility, maxTouchPoints,
    safeTop, safeRight, safeBottom, safeLeft, keyboardTop, keyboardRight, keyboardBottom, keyboardLeft, regions) {
    applyViewportQueued([width, height, devicePixelRatio, rasterScale, visibility, maxTouchPoints,
      safeTop, safeRight, safeBottom, safeLeft, keyboardTop, keyboardRight, keyboardBottom, keyboardLeft, regions]);
    markPaintDirty();
  },
  dispatchPageHide,
  deliverResizeObservers,
  applyFullscreenDecision,
  applyFullscreenRelease,
  applyPointerLockDecision,
  applyPointerLockRelease,
  canvasSourceHandle,
  // What the host's texture uploads read of a value: an image element's identity once it is
  // decoded (0 before), an ImageData's [width, height, data], true for any other image source
  // (canvases, bitmaps), null for a value that is none.
  imageSource(value) {
    if (value === null || typeof value !== 'object') return null;
    const imageData = WeakMapGet(imageDataStates, value);
    if (imageData !== undefined) return [imageData.width, imageData.height, imageData.data];
    if (WeakMapGet(imageBitmapStates, value) !== undefined || WeakMapGet(offscreenCanvasSurfaces, value) !== undefined) {
      return true;
    }
    const state = stateOf(value);
    if (htmlTagIs(state, 'img')) {
      const record = WeakMapGet(imageStates, state);
      return record !== undefined && record.request === 'decoded' && !record.needsLoad ? record.identity : 0;
    }
    return htmlTagIs(state, 'canvas') ? true : null;
  },
  applyClipboardResult,
  buildDisplayList,
  clearSvgOwnerDamage,
  hitTest,
  rawHitTest,
  captureWebFontFetch(fetch) {
    captureWebFontFetch(fetch);
  },
  markParserInsertedScript(element) {
    markParserInsertedScript(element);
  },
  markScriptStarted(element) {
    markScriptStarted(element);
  },
  setCurrentScript(element) {
    setCurrentScript(element);
  },
  flushLayout() {
    return flushLayout('native-bridge');
  },
  layoutDebugSnapshot() {
    return layoutDebugSnapshotJson();
  },
  // The pipeline's counters alone, as JSON, without the snapshot's walk of the document: what a
  // frame restyled, laid out, painted and wrote is the difference of two of them.
  frameCounters() {
    const counters = { __proto__: null };
    const names = ReflectOwnKeys(diagnostics);
    for (let i = 0; i < names.length; i++) counters[names[i]] = diagnostics[names[i]];
    const style = ReflectOwnKeys(stylePassCounts);
    for (let i = 0; i < style.length; i++) counters['style.' + style[i]] = stylePassCounts[style[i]];
    counters.paintListBuildCount = paintState.paintListBuildCount;
    counters.layoutBoxesLaidOut = native != null && typeof native.layoutBoxesLaidOut === 'function' ? native.layoutBoxesLaidOut() : 0;
    return JSONStringify(counters);
  },
  refreshBackgroundImageReferences() {
    releaseDetachedBackgroundImages();
    refreshBackgroundImageReferences();
  },
  resourceSnapshot: hostResourceSnapshot,
  userAgentCascadeRewrite,
  document: mainDocument.node,
  reportClassicError,
  dispatchNativeError,
  registerTreeMutationConsumer,
  resolveInitialFragment() { resolveInitialFragment(mainDocument); },
};
{
  const names = ReflectOwnKeys(scriptHookImplementations);
  for (let i = 0; i < names.length; i++) hookImplementations[names[i]] = scriptHookImplementations[names[i]];
  // Scripts and web fonts load through the same captured fetch.
  const captureScriptFetch = scriptHookImplementations.captureWebFontFetch;
  hookImplementations.captureWebFontFetch = (fetch) => {
    captureScriptFetch(fetch);
    captureWebFontFetch(fetch);
  };
}
const hooks = ObjectCreate(null);
for (let i = 0; i < hookNames.length; i++) {
  const name = hookNames[i];
  if (name === 'clearSvgOwnerDamage' && !svgLayerNodes) continue;
  const implementation = hookImplementations[name];
  defineProperty(hooks, name, {
    value: implementation === undefined ? noHook : implementation, writable: false, enumerable: true, configurable: false,
  });
}
defineProperty(hooks, 'document', { value: mainDocument.node, writable: false, enumerable: true, configurable: false });
defineProperty(hooks, 'dispatchUncaughtException', {
  value: dispatchUncaughtException, writable: false, enumerable: true, configurable: false,
});
defineProperty(hooks, 'dispatchDocumentLoadEvents', {
  value: dispatchDocumentLoadEvents, writable: false, enumerable: true, configurable: false,
});
defineProperty(hooks, 'hostOwnedGlobals', { value: ObjectFreeze(publicArray(hostOwnedGlobalNames)), writable: false, enumerable: true, configurable: false });
const domCoreHooks = ObjectFreeze(hooks);

export { domCoreHooks, mainDocument };
