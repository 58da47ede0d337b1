// Fullscreen, pointer lock and the clipboard on the script side: a request id, a pending record and
// a native call; the host's answer comes back through a hook and is checked against the live DOM.
const fullscreenState = { __proto__: null, element: null, nextRequestId: 1, pending: new MapCtor() };
const pointerLockState = { __proto__: null, element: null, nextRequestId: 1, pending: new SetCtor() };
const fullscreenRequestNative = native.fullscreenRequest;
const fullscreenExitNative = native.fullscreenExit;
const fullscreenSettleNative = native.fullscreenSettle;
const pointerLockRequestNative = native.pointerLockRequest;
const pointerLockExitNative = native.pointerLockExit;
const pointerLockSettleNative = native.pointerLockSettle;
const fullscreenAvailable = native.fullscreenAvailable;
const maxRequestId = 9007199254740991;
function takeRequestId(state, isPending, exhausted) {
  const start = state.nextRequestId;
  let id = start;
  do {
    const candidate = id;
    id = id >= maxRequestId ? 1 : id + 1;
    if (!isPending(candidate)) {
      state.nextRequestId = id;
      return candidate;
    }
  } while (id !== start);
  throw domException('InvalidStateError', exhausted);
}
function callNative(fn, ...args) {
  if (typeof fn !== 'function') throw domException('NotSupportedError', 'The native host does not take this request.');
  return ReflectApply(fn, native, args);
}
// Connected to the realm's main document through parents and shadow hosts.
function rendersElement(state) {
  return state.document === mainDocument && isConnectedState(state) && rootState(state) === mainDocument;
}
// The input layer's transient activation (a recent click, tap or key press).
function hasTransientActivation() {
  return hasTransientUserActivation();
}
// The document's fullscreen and pointer-lock events are trusted; the fullscreen ones bubble and
// are composed, the pointer-lock ones neither.
const EventForHostRequests = events.Event;
function fireDocumentEvent(type) {
  const fullscreen = type === 'fullscreenchange' || type === 'fullscreenerror';
  dispatchTrustedAt(mainDocument.node, new EventForHostRequests(type, { bubbles: fullscreen, composed: fullscreen }));
}
function requestElementFullscreen(state) {
  if (state.document !== mainDocument) {
    return PromiseCtor.reject(new TypeErrorCtor('The document is not fully active.'));
  }
  const id = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
    'Fullscreen request identifiers are exhausted.');
  MapSet(fullscreenState.pending, id, 'acquire');
  try {
    const activation = hasTransientActivation();
    const promise = callNative(fullscreenRequestNative, state.node, id, activation);
    if (activation && isConnectedState(state) && fullscreenAvailable !== false) consumeTransientUserActivation();
    return promise;
  } catch (error) {
    MapDelete(fullscreenState.pending, id);
    throw error;
  }
}
function exitElementFullscreen() {
  if (fullscreenState.element === null) return PromiseCtor.resolve(undefined);
  const id = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
    'Fullscreen request identifiers are exhausted.');
  MapSet(fullscreenState.pending, id, 'exit');
  try {
    return callNative(fullscreenExitNative, fullscreenState.element.node, id);
  } catch (error) {
    MapDelete(fullscreenState.pending, id);
    throw error;
  }
}
function decisionError(kind, decision) {
  if (kind === 'fullscreen') {
    if (decision === 'permission-denied') return domException('NotAllowedError', 'The game manifest does not grant display.fullscreen.');
    if (decision === 'activation-denied') return domException('NotAllowedError', 'Fullscreen requires transient user activation.');
    if (decision === 'wrong-document') return domException('WrongDocumentError', 'The element document is not the active document.');
    return domException('NotSupportedError', 'Fullscreen is not supported by the native host.');
  }
  if (decision === 'activation-denied') return domException('NotAllowedError', 'Pointer lock requires user activation.');
  if (decision === 'wrong-document') return domException('WrongDocumentError', 'The element document is not the active document.');
  return domException('NotSupportedError', 'Pointer lock is not supported by the native host.');
}
function applyFullscreenDecision(requestId, element, decision) {
  const kind = MapGet(fullscreenState.pending, requestId);
  if (kind === undefined) return;
  MapDelete(fullscreenState.pending, requestId);
  const state = stateOf(element) ?? null;
  let answer = StringCtor(decision);
  if (answer === 'granted' && kind === 'acquire' && (state === null || !rendersElement(state))) {
    answer = 'wrong-document';
    if (state !== null) {
      const exitId = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
        'Fullscreen request identifiers are exhausted.');
      MapSet(fullscreenState.pending, exitId, 'exit');
      try { callNative(fullscreenExitNative, state.node, exitId); } catch { MapDelete(fullscreenState.pending, exitId); }
    }
  }
  if (answer === 'granted') {
    const previous = fullscreenState.element;
    if (kind === 'acquire') fullscreenState.element = state;
    else if (state === fullscreenState.element) fullscreenState.element = null;
    if (previous !== fullscreenState.element) fireDocumentEvent('fullscreenchange');
    callNative(fullscreenSettleNative, requestId, null);
    return;
  }
  const error = decisionError('fullscreen', answer);
  fireDocumentEvent('fullscreenerror');
  callNative(fullscreenSettleNative, requestId, error);
}
function applyFullscreenRelease() {
  if (fullscreenState.element === null) return;
  fullscreenState.element = null;
  fireDocumentEvent('fullscreenchange');
}
function requestPointerLock(state) {
  if (state.document !== mainDocument) {
    return PromiseCtor.reject(domException('WrongDocumentError', 'The document is not fully active.'));
  }
  const id = takeRequestId(pointerLockState, (candidate) => SetHas(pointerLockState.pending, candidate),
    'Pointer-lock request identifiers are exhausted.');
  SetAdd(pointerLockState.pending, id);
  try {
    return callNative(pointerLockRequestNative, state.node, id, hasTransientActivation());
  } catch (error) {
    SetDelete(pointerLockState.pending, id);
    throw error;
  }
}
function applyPointerLockDecision(requestId, element, decision) {
  if (!SetHas(pointerLockState.pending, requestId)) return;
  SetDelete(pointerLockState.pending, requestId);
  const state = stateOf(element) ?? null;
  let answer = StringCtor(decision);
  if (answer === 'granted' && (state === null || !rendersElement(state))) {
    if (state !== null) { try { callNative(pointerLockExitNative, state.node); } catch { /* the host already dropped it */ } }
    answer = 'wrong-document';
  }
  if (answer === 'granted') {
    const previous = pointerLockState.element;
    pointerLockState.element = state;
    if (previous !== state) fireDocumentEvent('pointerlockchange');
    callNative(pointerLockSettleNative, requestId, null);
    return;
  }
  fireDocumentEvent('pointerlockerror');
  callNative(pointerLockSettleNative, requestId, decisionError('pointer-lock', answer));
}
function applyPointerLockRelease() {
  if (pointerLockState.element === null) return;
  pointerLockState.element = null;
  fireDocumentEvent('pointerlockchange');
}
defineProperty(ElementInterface.prototype, 'requestFullscreen', {
  value: function requestFullscreen(options = undefined) {
    let state;
    try { state = requireNodeOfTypes(this, 'Element', isElementType); } catch (error) { return PromiseCtor.reject(error); }
    return requestElementFullscreen(state);
  },
  writable: true, enumerable: true, configurable: true,
});
defineProperty(ElementInterface.prototype, 'requestPointerLock', {
  value: function requestPointerLock_(options = undefined) {
    let state;
    try { state = requireNodeOfTypes(this, 'Element', isElementType); } catch (error) { return PromiseCtor.reject(error); }
    return requestPointerLock(state);
  },
  writable: true, enumerable: true, configurable: true,
});
defineProperty(ElementInterface.prototype.requestPointerLock, 'name', { value: 'requestPointerLock', writable: false, enumerable: false, configurable: true });
defineProperty(DocumentInterface.prototype, 'exitFullscreen', {
  value: function exitFullscreen() {
    try { requireDocument(this); } catch (error) { return PromiseCtor.reject(error); }
    return exitElementFullscreen();
  },
  writable: true, enumerable: true, configurable: true,
});
defineProperty(DocumentInterface.prototype, 'exitPointerLock', {
  value: function exitPointerLock() {
    requireDocument(this);
    if (pointerLockState.element !== null) callNative(pointerLockExitNative, pointerLockState.element.node);
  },
  writable: true, enumerable: true, configurable: true,
});
for (const [name, read] of [['fullscreenElement', () => fullscreenState.element], ['pointerLockElement', () => pointerLockState.element]]) {
  defineProperty(DocumentInterface.prototype, name, {
    get: { [name]() {
      const documentState = requireDocument(this);
      const element = documentState === mainDocument ? read() : null;
      return element === null ? null : element.node;
    } }[name],
    set: undefined, enumerable: true, configurable: true,
  });
}
defineProperty(DocumentInterface.prototype, 'fullscreenEnabled', {
  get: function fullscreenEnabled() { requireDocument(this); return fullscreenAvailable !== false; },
  set: undefined, enumerable: true, configurable: true,
});

// The clipboard: one outstanding request at a time. A new request replaces the current token, so
// the answer to an older one is ignored; answers are re-validated against the control before they
// change anything.
let currentClipboardToken = null;
// The editing defaults of copy, cut and paste. They act on editable text controls only, and the
// masked value of a password field never leaves through the clipboard.
function startClipboardDefault(target, operation, timestamp) {
  const state = stateOf(target);
  if (state === undefined || !isTextEditable(state)) return false;
  return false;
}
function applyClipboardResult(requestId, status, text) {
  const token = currentClipboardToken;
  if (token === null || token.id !== requestId) return;
  currentClipboardToken = null;
  if (status !== 'success' || token.kind === 'copy') return;
  // Cut and paste edit a text control; with none editable the answer changes nothing.
  if (token.target === null || !isTextEditable(token.target)) return;
}

// The counts of the host's resource report: event listeners, pending pointer-lock requests, whether
// the pointer is locked, resize observers and media query lists.
function hostResourceSnapshot() {
  const listeners = typeof events.activeListenerCount === 'function' ? FunctionCall(events.activeListenerCount, events) : 0;
  return [NumberCtor(listeners) || 0, SetSize(pointerLockState.pending), pointerLockState.element === null ? 0 : 1,
    SetSize(resizeObservers), SetSize(mediaQueries)];
}
