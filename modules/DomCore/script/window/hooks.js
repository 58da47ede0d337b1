// The realm's rendering document and the frozen hook object native code keeps.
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
defineProperty(globalThis, 'document', {
  get: FunctionCall(FunctionPrototypeBind, function document() { return mainDocument.node; }, undefined),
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
  'imageWeakDeref', 'bindSvgImageElementFromBuffer', 'prepareSvgImageElement', 'svgImageDocumentStats',
  'refreshBackgroundImageReferences',
];
const hookImplementations = {
  __proto__: null,
  ...inputHookImplementations,
  applyViewport(width, height, devicePixelRatio, rasterScale, visibility, maxTouchPoints,
    safeTop, safeRight, safeBottom, safeLeft, keyboardTop, keyboardRight, keyboardBottom, keyboardLeft, regions) {
    viewportState.width = NumberCtor(width);
    viewportState.height = NumberCtor(height);
    viewportState.devicePixelRatio = NumberCtor(devicePixelRatio);
    viewportState.rasterScale = NumberCtor(rasterScale);
    viewportState.visibility = visibility === 'hidden' ? 'hidden' : 'visible';
    viewportState.maxTouchPoints = NumberCtor(maxTouchPoints);
    viewportState.revision++;
    invalidateNativeDisplayList();
  },
  buildDisplayList() {
    // The display-list writer is not here yet: a build only acknowledges the frame.
    resetNativeDisplayListDirty();
    return 0;
  },
  flushLayout() {
    styleLayoutSeam.flush('flush-layout');
    return undefined;
  },
  refreshBackgroundImageReferences,
  resourceSnapshot() {
    let nodes = 0;
    const walker = createWalker(mainDocument);
    for (let node = mainDocument; node !== undefined; node = walkNext(walker)) nodes++;
    return { nodes, treeRevision };
  },
  document: mainDocument.node,
};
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
return ObjectFreeze(hooks);
